// The fixed-capacity string class.
//
// Only the C library: character classification, string spans and printf-style
// formatting. In the Windows libraries that C library is the system's msvcrt,
// and the floating-point text is msvcrt's _snprintf, not mingw's own
// formatter (they differ, for example msvcrt writes an infinity as 1.#INF).
//
// The helpers are free functions over raw pointers, not members: every
// member of the class is exported, so the class has no members beyond those
// of its interface.
#if !defined(JN_TEXT_BUILD)
#define JN_TEXT_BUILD 1
#endif
#include "text/fixed_string.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {

// Stores up to count bytes from source at end, as far as limit (the last
// byte of the buffer, where a full string's terminator stands), and returns
// the new end. The bytes are counted before any is stored and moved as one
// block, so a source inside the destination's own buffer (a string appended
// to itself) is copied as it was before the call.
char* store_bytes(char* end, char* limit, const char* source, unsigned int count) {
    const unsigned int room = static_cast<unsigned int>(limit - end);
    const unsigned int n = count < room ? count : room;
    if (n != 0) memmove(end, source, n);
    return end + n;
}

// The length of the C string at source, counted no further than room.
unsigned int bounded_length(const char* source, unsigned int room) {
    unsigned int n = 0;
    while (n < room && source[n] != '\0') ++n;
    return n;
}

// Stores the C string at source (up to its NUL or until there is no room)
// and returns the new end; the caller terminates.
char* store_c_string(char* end, char* limit, const char* source) {
    return store_bytes(end, limit, source, bounded_length(source, static_cast<unsigned int>(limit - end)));
}

}  // namespace

const unsigned int JNFixedStringBase::npos;

JNFixedStringBase::JNFixedStringBase(char* const buffer, unsigned int capacity)
    : buffer_begin(buffer), buffer_capacity(capacity), string_end(buffer) {
    *buffer = '\0';
}

JNFixedStringBase::~JNFixedStringBase() {}

JNFixedStringBase& JNFixedStringBase::operator=(const JNFixedStringBase& other) {
    if (&other == this) return *this;
    clear();
    *other.string_end = '\0';
    if (other.buffer_begin == nullptr) return *this;
    string_end = store_c_string(string_end, buffer_begin + buffer_capacity, other.buffer_begin);
    *string_end = '\0';
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator=(const char* text) {
    clear();
    if (text == nullptr) return *this;
    string_end = store_c_string(string_end, buffer_begin + buffer_capacity, text);
    *string_end = '\0';
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator=(char c) {
    clear();
    return *this << c;
}

void JNFixedStringBase::assign(const char* text) { *this = text; }

void JNFixedStringBase::assign(const char* data, unsigned int count) {
    clear();
    append(data, count);
}

void JNFixedStringBase::clear() {
    string_end = buffer_begin;
    *string_end = '\0';
}

unsigned int JNFixedStringBase::size() const { return static_cast<unsigned int>(string_end - buffer_begin); }

unsigned int JNFixedStringBase::length() const { return size(); }

bool JNFixedStringBase::empty() const { return string_end == buffer_begin; }

unsigned int JNFixedStringBase::capacity() { return buffer_capacity; }

unsigned int JNFixedStringBase::max_size() { return buffer_capacity; }

const char* JNFixedStringBase::c_str() const {
    *string_end = '\0';
    return buffer_begin;
}

char* JNFixedStringBase::peek() { return buffer_begin; }

char JNFixedStringBase::operator[](unsigned int index) const {
    return buffer_begin[index < buffer_capacity ? index : buffer_capacity];
}

char& JNFixedStringBase::operator[](unsigned int index) {
    return buffer_begin[index < buffer_capacity ? index : buffer_capacity];
}

unsigned int JNFixedStringBase::resize(unsigned int new_size) {
    const unsigned int n = new_size < buffer_capacity ? new_size : buffer_capacity;
    string_end = buffer_begin + n;
    *string_end = '\0';
    return n;
}

void JNFixedStringBase::append(char c, unsigned int count) {
    char* const limit = buffer_begin + buffer_capacity;
    for (unsigned int i = 0; i < count && string_end < limit; ++i) *string_end++ = c;
    *string_end = '\0';
}

void JNFixedStringBase::append(const char* text) {
    if (text == nullptr) return;
    string_end = store_c_string(string_end, buffer_begin + buffer_capacity, text);
    *string_end = '\0';
}

void JNFixedStringBase::append(const char* first, const char* last) {
    const unsigned int count = first < last ? static_cast<unsigned int>(last - first) : 0u;
    append(first, count);
}

void JNFixedStringBase::append(const char* data, unsigned int count) {
    string_end = store_bytes(string_end, buffer_begin + buffer_capacity, data, count);
    *string_end = '\0';
}

void JNFixedStringBase::append_uint(unsigned long long value, int base) {
    const unsigned long long b = static_cast<unsigned long long>(base);
    char* const start = string_end;
    do {
        const unsigned int d = static_cast<unsigned int>(value % b);
        *this << static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        value /= b;
    } while (value != 0);
    reverse(start, string_end);
}

void JNFixedStringBase::append_double_with_precision(double value, int precision) {
    // At most 31 characters of the formatted text, always NUL-terminated.
    char scratch[32];
#if defined(_WIN32)
    // msvcrt's formatter; it leaves the buffer unterminated when it cuts.
    _snprintf(scratch, sizeof scratch - 1, "%.*f", precision, value);
    scratch[sizeof scratch - 1] = '\0';
#else
    snprintf(scratch, sizeof scratch, "%.*f", precision, value);
#endif
    append(scratch);
}

JNFixedStringBase& JNFixedStringBase::operator<<(char c) {
    if (string_end < buffer_begin + buffer_capacity) *string_end++ = c;
    *string_end = '\0';
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator<<(const char* const text) {
    append(text);
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator<<(const JNFixedStringBase& other) {
    *other.string_end = '\0';
    if (other.buffer_begin == nullptr) return *this;
    string_end = store_c_string(string_end, buffer_begin + buffer_capacity, other.buffer_begin);
    *string_end = '\0';
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator<<(short value) { return *this << static_cast<long long>(value); }

JNFixedStringBase& JNFixedStringBase::operator<<(int value) { return *this << static_cast<long long>(value); }

JNFixedStringBase& JNFixedStringBase::operator<<(long value) { return *this << static_cast<long long>(value); }

JNFixedStringBase& JNFixedStringBase::operator<<(long long value) {
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if (value < 0) {
        *this << '-';
        magnitude = 0ull - magnitude;
    }
    append_uint(magnitude, 10);
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator<<(unsigned int value) {
    append_uint(value, 10);
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator<<(unsigned long value) {
    append_uint(value, 10);
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator<<(unsigned long long value) {
    append_uint(value, 10);
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator<<(float value) {
    append_double_with_precision(static_cast<double>(value), 5);
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator<<(double value) {
    append_double_with_precision(value, 10);
    return *this;
}

JNFixedStringBase& JNFixedStringBase::operator<<(bool value) {
    append(value ? "true" : "false");
    return *this;
}

namespace {

int compare_c_strings(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != 0 && *x == *y) ++x, ++y;
    return *x < *y ? -1 : (*x > *y ? 1 : 0);
}

int fold_compare_c_strings(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        const int cx = tolower(*x);
        const int cy = tolower(*y);
        if (cx != cy || *x == 0) return cx - cy;
    }
}

}  // namespace

int JNFixedStringBase::compare(const char* text) const {
    if (text == nullptr) return 1;
    return compare_c_strings(c_str(), text);
}

int JNFixedStringBase::compare(const JNFixedStringBase& other) const {
    *other.string_end = '\0';
    if (other.buffer_begin == nullptr) return 1;
    return compare_c_strings(c_str(), other.buffer_begin);
}

int JNFixedStringBase::case_insensitive_compare(const char* text) const {
    if (text == nullptr) return 1;
    return fold_compare_c_strings(c_str(), text);
}

int JNFixedStringBase::case_insensitive_compare(const JNFixedStringBase& other) const {
    *other.string_end = '\0';
    if (other.buffer_begin == nullptr) return 1;
    return fold_compare_c_strings(c_str(), other.buffer_begin);
}

unsigned int JNFixedStringBase::find(char c) const {
    for (const char* p = buffer_begin; p < string_end; ++p)
        if (*p == c) return static_cast<unsigned int>(p - buffer_begin);
    return npos;
}

unsigned int JNFixedStringBase::find(const char* key) const {
    const unsigned int key_length = static_cast<unsigned int>(strlen(key));
    const unsigned int n = size();
    if (key_length == 0 || n == 0 || key_length > n) return npos;
    for (unsigned int i = 0; i <= n - key_length; ++i)
        if (memcmp(buffer_begin + i, key, key_length) == 0) return i;
    return npos;
}

unsigned int JNFixedStringBase::find_first_of(const char* set, unsigned int start) const {
    if (start >= size()) return npos;
    const char* const from = buffer_begin + start;
    const size_t run = strcspn(from, set);
    return from[run] == '\0' ? npos : start + static_cast<unsigned int>(run);
}

unsigned int JNFixedStringBase::find_last_of(const char* set, unsigned int start) const {
    unsigned int last = npos;
    for (unsigned int i = find_first_of(set, start); i != npos; i = find_first_of(set, i + 1)) {
        last = i;
        if (i + 1 >= size()) break;
    }
    return last;
}

unsigned int JNFixedStringBase::find_first_not_of(const char* set, unsigned int start) const {
    if (start >= size()) return npos;
    const unsigned int i = start + static_cast<unsigned int>(strspn(buffer_begin + start, set));
    return i >= size() ? npos : i;
}

unsigned int JNFixedStringBase::find_last_not_of(const char* set, unsigned int start) const {
    unsigned int last = npos;
    for (unsigned int i = find_first_not_of(set, start); i != npos; i = find_first_not_of(set, i + 1)) {
        last = i;
        if (i + 1 >= size()) break;
    }
    return last;
}

void JNFixedStringBase::erase(unsigned int position, unsigned int count) {
    const unsigned int n = size();
    if (position >= n || count == 0) return;
    const unsigned int k = count < n - position ? count : n - position;
    memmove(buffer_begin + position, buffer_begin + position + k, n - position - k);
    string_end -= k;
    *string_end = '\0';
}

void JNFixedStringBase::erase_all_of(const char* set) {
    for (unsigned int i = find_first_of(set, 0); i != npos; i = find_first_of(set, i)) erase(i, 1);
}

void JNFixedStringBase::erase_all_not_of(const char* set) {
    for (unsigned int i = find_first_not_of(set, 0); i != npos; i = find_first_not_of(set, i)) erase(i, 1);
}

void JNFixedStringBase::reverse() { reverse(buffer_begin, string_end); }

void JNFixedStringBase::reverse(char* first, char* last) {
    while (first < last) {
        --last;
        const char c = *first;
        *first = *last;
        *last = c;
        ++first;
    }
}

void JNFixedStringBase::to_lower() {
    for (char* p = buffer_begin; p < string_end; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

void JNFixedStringBase::to_upper() {
    for (char* p = buffer_begin; p < string_end; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
}

// The one instance that the libraries export. GCC has its visibility from the
// declaration in the header; a Microsoft-ABI compiler wants dllexport here.
#if defined(_MSC_VER)
template class JN_TEXT_API JNFixedString<4>;
#else
template class JNFixedString<4>;
#endif

// append_hex_binary is inline in the header, because the table it keeps is
// exported; the libraries hold one compiled copy of it, and with it the table.
[[gnu::used]] static void (JNFixedStringBase::*const keep_append_hex_binary)(const unsigned char*, unsigned int) =
    &JNFixedStringBase::append_hex_binary;
