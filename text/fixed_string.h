// The fixed-capacity string class, exported by the third-generation
// libraries: JNFixedStringBase works on a buffer it is given, JNFixedString<N>
// carries its buffer inline. No heap, no exceptions, no errors: what does not
// fit is dropped silently.
//
// Every declaration below is part of the exported interface. On 32-bit
// Windows the libraries export these members under the names Microsoft's
// compiler gives them, so parameter types are written exactly as a host's
// header has them: `char* const` and `const char* const` differ from `char*`
// and `const char*` in a Microsoft-decorated name. Do not add members, not
// even private ones: a host that declares this class __declspec(dllimport)
// imports every member it sees.
//
// This one header serves the libraries and their hosts:
//   - a Windows host includes it as it is (the class is imported);
//   - the libraries and the tests define JN_TEXT_BUILD (the class is defined
//     here; the Windows libraries export it through builds/gen3.def);
//   - a includer may define JN_TEXT_API itself (the export check of
//     tools/msvc_exports defines it as __declspec(dllexport)).
#pragma once

#if !defined(JN_TEXT_API)
#if defined(_WIN32)
#if defined(JN_TEXT_BUILD)
#define JN_TEXT_API
#else
#define JN_TEXT_API __declspec(dllimport)
#endif
#else
#define JN_TEXT_API __attribute__((visibility("default")))
#endif
#endif

class JN_TEXT_API JNFixedStringBase {
public:
    // Returned by the searches when nothing is found.
    static const unsigned int npos = 0xFFFFFFFFu;

    // The buffer must have capacity + 1 writable bytes and outlive the object.
    JNFixedStringBase(char* const buffer, unsigned int capacity);
    // Not copy-constructible: a copy would share the buffer.
    JNFixedStringBase(const JNFixedStringBase&) = delete;

    JNFixedStringBase& operator=(const JNFixedStringBase& other);
    JNFixedStringBase& operator=(const char* text);
    JNFixedStringBase& operator=(char c);
    void assign(const char* text);
    void assign(const char* data, unsigned int count);
    void clear();

    unsigned int size() const;
    unsigned int length() const;
    bool empty() const;
    unsigned int capacity();
    unsigned int max_size();
    const char* c_str() const;
    char* peek();
    char operator[](unsigned int index) const;
    char& operator[](unsigned int index);
    unsigned int resize(unsigned int new_size);

    void append(char c, unsigned int count);
    void append(const char* text);
    void append(const char* first, const char* last);
    void append(const char* data, unsigned int count);
    void append_uint(unsigned long long value, int base);
    void append_double_with_precision(double value, int precision);
    // Inline so that its table is one object that a Windows library can export.
    void append_hex_binary(const unsigned char* data, unsigned int length) {
        static const char hexdigits[] = "0123456789ABCDEF";
        for (unsigned int i = length; i-- > 0;) {
            *this << hexdigits[data[i] >> 4];
            *this << hexdigits[data[i] & 0x0F];
        }
    }

    JNFixedStringBase& operator<<(char c);
    JNFixedStringBase& operator<<(const char* const text);
    JNFixedStringBase& operator<<(const JNFixedStringBase& other);
    JNFixedStringBase& operator<<(short value);
    JNFixedStringBase& operator<<(int value);
    JNFixedStringBase& operator<<(long value);
    JNFixedStringBase& operator<<(long long value);
    JNFixedStringBase& operator<<(unsigned int value);
    JNFixedStringBase& operator<<(unsigned long value);
    JNFixedStringBase& operator<<(unsigned long long value);
    JNFixedStringBase& operator<<(float value);
    JNFixedStringBase& operator<<(double value);
    JNFixedStringBase& operator<<(bool value);

    int compare(const char* text) const;
    int compare(const JNFixedStringBase& other) const;
    int case_insensitive_compare(const char* text) const;
    int case_insensitive_compare(const JNFixedStringBase& other) const;

    unsigned int find(char c) const;
    unsigned int find(const char* key) const;
    unsigned int find_first_of(const char* set, unsigned int start) const;
    unsigned int find_last_of(const char* set, unsigned int start) const;
    unsigned int find_first_not_of(const char* set, unsigned int start) const;
    unsigned int find_last_not_of(const char* set, unsigned int start) const;

    void erase(unsigned int position, unsigned int count);
    void erase_all_of(const char* set);
    void erase_all_not_of(const char* set);
    void reverse();
    void reverse(char* first, char* last);
    void to_lower();
    void to_upper();

protected:
    ~JNFixedStringBase();

    char* buffer_begin;
    unsigned int buffer_capacity;
    char* string_end;
};

template <unsigned int N>
class JNFixedString : public JNFixedStringBase {
public:
    JNFixedString();
    JNFixedString(const JNFixedString& other);
    JNFixedString& operator=(const JNFixedString& other);
    ~JNFixedString();

protected:
    char inline_buffer[N + 1];
};

// Not inline: the instance JNFixedString<4> is compiled once, into the
// libraries, and its members are exported from there.
template <unsigned int N>
JNFixedString<N>::JNFixedString() : JNFixedStringBase(inline_buffer, N) {}

template <unsigned int N>
JNFixedString<N>::JNFixedString(const JNFixedString& other) : JNFixedStringBase(inline_buffer, N) {
    *this << other;
}

template <unsigned int N>
JNFixedString<N>& JNFixedString<N>::operator=(const JNFixedString& other) {
    JNFixedStringBase::operator=(other);
    for (unsigned int i = 0; i < N + 1; ++i) inline_buffer[i] = other.inline_buffer[i];
    return *this;
}

template <unsigned int N>
JNFixedString<N>::~JNFixedString() {}

extern template class JN_TEXT_API JNFixedString<4>;
