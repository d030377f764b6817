// What a host program checks of a third-generation Windows library through
// its import library: every member of the string class called across the
// DLL boundary, the constructors' returned `this`, the two constants and the
// entry. Shared by the Microsoft-ABI client (clang, lld-link, no C library)
// and the mingw client; it uses nothing but the class, the records header
// and the three kernel32 functions the client passes in.
//
// The class comes in as a host sees it: text/fixed_string.h without
// JN_TEXT_BUILD, so every member is imported.
#pragma once

#include "kernel/mixer_records.h"
#include "text/fixed_string.h"

#if defined(_MSC_VER)
// The exported constructors and destructors are called below through plain function pointers, so
// the type has to say that the object's address travels in ECX, as in a 32-bit x86 member call.
#define JN_CLIENT_THISCALL __thiscall
#else
#define JN_CLIENT_THISCALL __attribute__((thiscall))
#endif

// The Microsoft-ABI client compiles this in a file of its own with inlining
// (msvc_inline.cpp); the mingw client calls the member.
void append_hex_inline(JNFixedStringBase& s, const unsigned char* data, unsigned int length);

namespace client {

// The checks look an export up by its label and hand the msvc spelling to GetProcAddress.
struct ExportName {
    const char* label;
    const char* msvc;
    int is_data;
};

// Every export of a third-generation library, as the generator wrote them.
#define JN_EXPORT(label, msvc, definition, gcc, is_data) {#label, msvc, is_data},
// The macro turns each row of the included list into one initializer: the label becomes a string,
// and the definition and gcc columns are dropped.
const ExportName exports[] = {
#include "builds/gen3_exports.inc"
};
#undef JN_EXPORT
const unsigned export_count = sizeof exports / sizeof exports[0];

// The loop stops at the first difference or at the end of a, so the last comparison is true only
// when both texts end together: "ab" against "abc" leaves 0 against 'c'.
inline bool same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

// Unlike same(), this goes on past a zero byte, so both sides need n readable bytes.
inline bool same_bytes(const char* a, const char* b, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

inline const char* msvc_name(const char* label) {
    for (unsigned i = 0; i < export_count; ++i)
        if (same(exports[i].label, label)) return exports[i].msvc;
    return nullptr;
}

// A host's string over its own buffer: the base class's constructor and
// destructor are the library's.
struct Host : JNFixedStringBase {
    explicit Host(unsigned capacity = 16) : JNFixedStringBase(storage, capacity) {}
    ~Host() {}
    using JNFixedStringBase::operator=;
    // A string of n characters also needs a place for its terminator, so a capacity of up to 31
    // fits. An initializer here would run after the base constructor and overwrite whatever that
    // had written.
    char storage[32];
};

// GetModuleHandleA and GetProcAddress, as each client reaches them.
struct Kernel32 {
    // These pointers have the compiler's default calling convention, whereas both kernel32
    // functions are stdcall on 32-bit x86.
    void* (*get_module)(const char*);
    void* (*get_proc)(void*, const char*);
};

// Report: void check(bool ok, const char* what, int line).
#define CHECK(r, condition) (r).check((condition), #condition, __LINE__)
// The comparison ends at the first zero byte; text with a zero inside needs same_bytes() or a
// check by index.
#define CHECK_TEXT(r, s, text) (r).check(same((s).c_str(), text), #s " holds " #text, __LINE__)

template <class Report>
void check_construction_and_assignment(Report& r) {
    Host h(8);
    CHECK(r, h.size() == 0);
    CHECK(r, h.length() == 0);
    CHECK(r, h.empty());
    CHECK(r, h.capacity() == 8);
    CHECK(r, h.max_size() == 8);
    CHECK_TEXT(r, h, "");
    CHECK(r, &(h = "hello") == &h);
    CHECK_TEXT(r, h, "hello");
    h = "too long for eight";
    // The source has 18 characters and the capacity is 8, so the first eight stay, blank included.
    CHECK_TEXT(r, h, "too long");
    h.assign("abc");
    CHECK_TEXT(r, h, "abc");
    h.assign("a\0b", 3);
    // The explicit length carries the zero byte into the string; CHECK_TEXT would see only "a".
    CHECK(r, h.size() == 3 && h[1] == '\0' && h[2] == 'b');
    CHECK(r, &(h = 'z') == &h);
    CHECK_TEXT(r, h, "z");
    h.clear();
    CHECK(r, h.empty());
    Host other(8);
    other = "other";
    // The cast picks the library's operator. Without it Host's implicit assignment would win and
    // also copy storage itself, hiding a library operator that failed to copy the text.
    CHECK(r, &(h = static_cast<const JNFixedStringBase&>(other)) == &h);
    CHECK_TEXT(r, h, "other");
    JNFixedStringBase& self = h;
    self = self;
    CHECK_TEXT(r, h, "other");
}

template <class Report>
void check_access(Report& r) {
    Host h(4);
    h = "abcd";
    CHECK(r, h.peek() == h.storage);
    const Host& c = h;
    CHECK(r, c[1] == 'b');
    // An index past the capacity is held to the terminator's place, here 7 to 4. The limit is the
    // capacity and not the size, as check_template() shows by reading c[3] in a string of size 2.
    CHECK(r, &h[7] == h.storage + 4);
    h[0] = 'A';
    CHECK_TEXT(r, h, "Abcd");
    CHECK(r, h.resize(2) == 2);
    CHECK(r, h.resize(10) == 4);
    // Shrinking to 2 put a terminator over the 'c'; growing again stopped at the capacity of 4 and
    // filled nothing in, so the old 'd' is back in view.
    CHECK(r, same_bytes(h.peek(), "Ab\0d", 4));
    CHECK(r, h.c_str() == h.storage);
}

template <class Report>
void check_appending(Report& r) {
    Host h(31);
    h.append('x', 2);
    h.append("yz");
    const char range[] = "0123";
    h.append(range + 1, range + 3);
    h.append("AB", 1);
    // The pieces are "xx", "yz", "12" from the half-open range, and "A", the first character of
    // "AB".
    CHECK_TEXT(r, h, "xxyz12A");
    h.clear();
    h.append_uint(255, 16);
    h.append_uint(5, 2);
    CHECK_TEXT(r, h, "FF101");
    h.clear();
    h.append_double_with_precision(3.14159, 2);
    CHECK_TEXT(r, h, "3.14");
    h.clear();
    const unsigned char bytes[] = {0x0F, 0xA0};
    h.append_hex_binary(bytes, 2);
    // The last byte is written first, as for a little-endian number: 0F A0 reads A00F.
    CHECK_TEXT(r, h, "A00F");

    h.clear();
    Host other(8);
    other = "<o>";
    CHECK(r, &(h << 'c') == &h);
    h << "s" << other;
    CHECK_TEXT(r, h, "cs<o>");
    h.clear();
    h << static_cast<short>(-32768) << ' ' << -7 << ' ' << -9L;
    CHECK_TEXT(r, h, "-32768 -7 -9");
    h.clear();
    // The lowest value is built by subtraction because 9223372036854775808 does not fit a long
    // long literal. It has no positive counterpart, so a conversion that simply negated it would
    // overflow.
    h << (-9223372036854775807LL - 1);
    CHECK_TEXT(r, h, "-9223372036854775808");
    h.clear();
    h << 4294967295u << ' ' << 8UL;
    CHECK_TEXT(r, h, "4294967295 8");
    h.clear();
    h << 18446744073709551615ULL;
    CHECK_TEXT(r, h, "18446744073709551615");
    h.clear();
    h << 1.5f << ' ' << 2.25;
    // The overload sets the number of decimals: five for float, ten for double.
    CHECK_TEXT(r, h, "1.50000 2.2500000000");
    h.clear();
    h << true << false;
    CHECK_TEXT(r, h, "truefalse");
    h = "ab";
    h << h;  // the mend: the string as it was before the call
    CHECK_TEXT(r, h, "abab");
}

template <class Report>
void check_comparison_and_search(Report& r) {
    Host h(8);
    Host other(8);
    h = "abc";
    other = "abd";
    CHECK(r, h.compare("abd") == -1);
    CHECK(r, h.compare("ab") == 1);
    CHECK(r, h.compare("abc") == 0);
    CHECK(r, h.compare(static_cast<const char*>(nullptr)) == 1);
    CHECK(r, h.compare(other) == -1);
    h = "ABC";
    CHECK(r, h.case_insensitive_compare("abc") == 0);
    // The result is the difference between the first unequal letters after case folding, here -23,
    // and not the -1, 0 or 1 of compare().
    CHECK(r, h.case_insensitive_compare("abz") == 'c' - 'z');
    CHECK(r, h.case_insensitive_compare(other) == 'c' - 'd');

    h = "abcab";
    CHECK(r, h.find('c') == 2);
    CHECK(r, h.find("ca") == 2);
    CHECK(r, h.find("") == JNFixedStringBase::npos);
    CHECK(r, h.find_first_of("cb", 0) == 1);
    // The position is where the searched part begins, also for the find_last functions, whereas
    // std::string takes it as the last place to look. From 0 the whole of "abcab" is searched and
    // the 'b' at 4 is found; from 3 the 'c' at 2 is out of reach.
    CHECK(r, h.find_last_of("ab", 0) == 4);
    CHECK(r, h.find_last_of("c", 3) == JNFixedStringBase::npos);
    CHECK(r, h.find_first_not_of("ab", 0) == 2);
    CHECK(r, h.find_last_not_of("c", 0) == 4);
    CHECK(r, h.find_first_of("a", 5) == JNFixedStringBase::npos);
}

template <class Report>
void check_erasing(Report& r) {
    Host h(8);
    h = "abcd";
    h.erase(1, 100);
    CHECK_TEXT(r, h, "a");
    h = "banana";
    h.erase_all_of("a");
    CHECK_TEXT(r, h, "bnn");
    h = "banana";
    h.erase_all_not_of("an");
    CHECK_TEXT(r, h, "anana");
    h = "abc";
    h.reverse();
    CHECK_TEXT(r, h, "cba");
    char range[] = "123";
    h.reverse(range, range + 3);
    CHECK(r, same(range, "321"));
    h = "MiXeD";
    h.to_lower();
    CHECK_TEXT(r, h, "mixed");
    h.to_upper();
    CHECK_TEXT(r, h, "MIXED");
}

template <class Report>
void check_template(Report& r) {
    JNFixedString<4> a;
    CHECK(r, a.capacity() == 4 && a.size() == 0);
    a.assign("abcdef");
    CHECK_TEXT(r, a, "abcd");
    CHECK(r, a.resize(2) == 2);
    JNFixedString<4> b(a);
    CHECK_TEXT(r, b, "ab");
    JNFixedString<4> c;
    CHECK(r, &(c = a) == &c);
    // The source was cut from "abcd" to size 2, so its bytes are "ab", a zero and 'd'; finding the
    // 'd' shows that the copy does not stop at the size.
    CHECK(r, c.size() == 2 && c[3] == 'd');  // all five bytes copied
    c << 'x' << 'y' << 'z';
    // Two places were free, so 'z' is dropped.
    CHECK_TEXT(r, c, "abxy");
}

template <class Report>
void check_constants(Report& r, const Kernel32& k, void* library) {
    // npos through the import, and the same object GetProcAddress finds.
    const unsigned* const volatile npos = &JNFixedStringBase::npos;
    // The pointer is volatile so that the compiler has to read it and cannot settle these
    // comparisons from what it knows of the constant.
    CHECK(r, *npos == 0xFFFFFFFFu);
    CHECK(r, npos == k.get_proc(library, msvc_name("npos")));
    const char* hexdigits = static_cast<const char*>(k.get_proc(library, msvc_name("append_hex_binary_hexdigits")));
    CHECK(r, hexdigits != nullptr && same_bytes(hexdigits, "0123456789ABCDEF", 16));
    Host h(8);
    const unsigned char bytes[] = {0x0F, 0xA0, 0xCB};
    append_hex_inline(h, bytes, 3);
    CHECK_TEXT(r, h, "CBA00F");
}

// Microsoft-ABI callers use the `this` that a constructor returns in EAX.
template <class Report>
void check_constructors_return_this(Report& r, const Kernel32& k, void* library) {
    // C++ gives no way to take a constructor's address, so each is typed as a function that takes
    // the object first and returns it.
    typedef void*(JN_CLIENT_THISCALL * BaseConstructor)(void*, char* const, unsigned int);
    typedef void*(JN_CLIENT_THISCALL * DefaultConstructor)(void*);
    typedef void*(JN_CLIENT_THISCALL * CopyConstructor)(void*, const void*);
    typedef void(JN_CLIENT_THISCALL * Destructor)(void*);
    const auto base = reinterpret_cast<BaseConstructor>(k.get_proc(library, msvc_name("base_constructor")));
    const auto base_destructor = reinterpret_cast<Destructor>(k.get_proc(library, msvc_name("base_destructor")));
    const auto four = reinterpret_cast<DefaultConstructor>(k.get_proc(library, msvc_name("four_constructor")));
    const auto copy = reinterpret_cast<CopyConstructor>(k.get_proc(library, msvc_name("four_copy_constructor")));
    const auto four_destructor = reinterpret_cast<Destructor>(k.get_proc(library, msvc_name("four_destructor")));
    CHECK(r, base && base_destructor && four && copy && four_destructor);
    // A failed check need not end the run, so the null pointers are kept from being called here.
    if (!(base && base_destructor && four && copy && four_destructor)) return;

    // Raw bytes keep the compiler from constructing or destroying anything itself; every
    // constructor call below is paired with a destructor call before the bytes are used again or
    // go out of scope.
    alignas(8) unsigned char raw[sizeof(JNFixedString<4>)];
    char buffer[8];
    CHECK(r, base(raw, buffer, 7) == raw);
    JNFixedStringBase& s = *reinterpret_cast<JNFixedStringBase*>(raw);
    CHECK(r, s.capacity() == 7 && s.peek() == buffer && s.empty());
    s = "0123456789";
    CHECK(r, s.size() == 7);
    base_destructor(raw);

    CHECK(r, four(raw) == raw);
    JNFixedString<4>& f = *reinterpret_cast<JNFixedString<4>*>(raw);
    // The characters lie directly behind the base part, a layout that host and library have to
    // share.
    CHECK(r, f.capacity() == 4 && f.peek() == reinterpret_cast<char*>(raw) + sizeof(JNFixedStringBase));
    f.assign("wxyz");
    alignas(8) unsigned char raw_copy[sizeof(JNFixedString<4>)];
    CHECK(r, copy(raw_copy, raw) == raw_copy);
    JNFixedString<4>& g = *reinterpret_cast<JNFixedString<4>*>(raw_copy);
    CHECK_TEXT(r, g, "wxyz");
    four_destructor(raw_copy);
    four_destructor(raw);
}

template <class Report>
void check_every_name(Report& r, const Kernel32& k, void* library) {
    unsigned found = 0;
    for (unsigned i = 0; i < export_count; ++i) {
        const bool ok = k.get_proc(library, exports[i].msvc) != nullptr;
        // The export's name serves as the message, since the text of the condition would be the
        // same for every row.
        r.check(ok, exports[i].msvc, __LINE__);
        found += ok;
    }
    // The fixed number catches a shortened table, which would still find all of its own rows.
    CHECK(r, export_count == 62 && found == 62);
}

template <class Report>
void check_entry(Report& r) {
    // Starting from -1 tells a reported 64 from a variable left alone. The null pointers also
    // require the entry to return before it touches buffers, coefficients or state.
    int32_t frames = -1;
    GuitarAirMixerProc(nullptr, 0, 64, nullptr, 1, &frames, nullptr, nullptr, nullptr);
    CHECK(r, frames == 64);  // one channel: only the frame count is reported
}

template <class Report>
void run_all(Report& r, const Kernel32& k, const char* library_name) {
    // GetModuleHandleA finds only modules already loaded, here through the import library, and
    // adds no reference, so nothing is released afterwards.
    void* const library = k.get_module(library_name);
    CHECK(r, library != nullptr);
    if (library == nullptr) return;
    check_construction_and_assignment(r);
    check_access(r);
    check_appending(r);
    check_comparison_and_search(r);
    check_erasing(r);
    check_template(r);
    check_constants(r, k, library);
    check_constructors_return_this(r, k, library);
    check_every_name(r, k, library);
    check_entry(r);
}

}  // namespace client
