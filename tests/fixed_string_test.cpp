// The fixed-capacity string class, as tables of cases. The same
// tables run natively, as 32-bit Linux and under wine against msvcrt.
#include "text/fixed_string.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// Short name for the search tables below, where it is the expected result of a search that finds
// nothing.
constexpr unsigned npos = JNFixedStringBase::npos;

// A buffer whose bytes start as '~', so that bytes a string exposes without
// having written them show as such.
struct Storage {
    Storage() { std::memset(bytes, '~', sizeof bytes); }
    // A string of capacity n also needs the byte bytes[n] for its terminator, so 96 bytes allow a
    // capacity of 95. The widest string the tables ask for has capacity 80.
    char bytes[96];
};

// A string of any capacity up to 95 over that buffer, as a host would make
// one: the base class over a buffer the host supplies.
class Text : public Storage, public JNFixedStringBase {
public:
    // Storage comes first in the list of bases, so its fill with '~' is done before
    // JNFixedStringBase gets the buffer. In the other order the fill would wipe out the terminator
    // that the base writes at byte 0.
    explicit Text(unsigned capacity, std::string_view initial = {}) : JNFixedStringBase(bytes, capacity) {
        // The counted append keeps NUL bytes, so "ab\0cd"sv arrives with all five bytes, and
        // anything beyond the capacity is cut. With the default argument the pointer is null and
        // the count 0, which leaves the string empty.
        append(initial.data(), static_cast<unsigned>(initial.size()));
    }
    // The base refers to this object's own bytes, so a Text stays where it was made and the cases
    // take it by reference. The using-declaration below is needed because the assignment operator
    // that the compiler declares for Text hides those of the base.
    Text(const Text&) = delete;
    using JNFixedStringBase::operator=;
};

// The content, NUL bytes included, read without terminating.
std::string content(JNFixedStringBase& s) { return std::string(s.peek(), s.size()); }

// What the platform's C library makes of "%.*f", uncut.
std::string formatted(double value, int precision) {
    // Ample for the values used here: 1e40 with ten decimals takes 52 characters.
    char text[512];
#if defined(_WIN32)
    // _snprintf writes no terminator when the text fills the count it was given, so the last byte
    // is held back and set by hand.
    _snprintf(text, sizeof text - 1, "%.*f", precision, value);
    text[sizeof text - 1] = '\0';
#else
    // snprintf counts the terminator within the size and writes it itself, so it can have the
    // whole buffer.
    snprintf(text, sizeof text, "%.*f", precision, value);
#endif
    return text;
}

// Touches ASCII letters alone. It is needed because std::to_chars gives lower-case digits, while
// append_uint is expected to give upper-case ones.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Expected text for append_uint from an independent conversion. std::to_chars takes bases 2 to 36,
// so the rows for bases 37 and 128 carry hand-written results instead.
std::string in_base(unsigned long long value, int base) {
    // The longest result is ULLONG_MAX in base 2, which has 64 digits.
    char digits[80];
    // std::to_chars writes no terminator; the pointer it returns marks the end of the digits.
    const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    return upper(std::string(digits, end));
}

// --- Layout and special members -------------------------------------------------

struct Derived : JNFixedStringBase {
    using JNFixedStringBase::JNFixedStringBase;
};
// The trait is asked of a derived class because its implicit copy constructor becomes deleted as
// soon as the base's cannot be used.
static_assert(!std::is_copy_constructible_v<Derived>, "JNFixedStringBase's copy constructor is deleted");
static_assert(std::is_copy_constructible_v<JNFixedString<4>>);
static_assert(std::is_copy_assignable_v<JNFixedString<4>>);
// A virtual function would add a table pointer to the object, and the sizes checked below would no
// longer hold.
static_assert(!std::is_polymorphic_v<JNFixedStringBase>);
static_assert(JNFixedStringBase::npos == 0xFFFFFFFFu);
#if defined(__i386__)
// Three fields of four bytes each on 32-bit x86.
static_assert(sizeof(JNFixedStringBase) == 12, "buffer_begin, buffer_capacity, string_end");
// 12 bytes of base and 5 inline ones make 17, rounded up to the alignment of 4. The fifth inline
// byte holds the terminator of a full string.
static_assert(sizeof(JNFixedString<4>) == 20, "the base and five inline bytes, padded to 4");
#endif

TEST(FixedStringConstruction, DefaultFour) {
    JNFixedString<4> s;
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.length(), 0u);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_EQ(s.max_size(), 4u);
    EXPECT_STREQ(s.c_str(), "");
    // Index 0 of an empty string is its terminator, which may be read.
    EXPECT_EQ(s[0], '\0');
}

// The '~' left at byte 1 shows that construction writes the terminator and does not clear the rest
// of the buffer. Both accessors must return the supplied buffer itself, not a copy of it.
TEST(FixedStringConstruction, BaseWritesOnlyTheFirstByte) {
    Text t(8);
    EXPECT_EQ(t.bytes[0], '\0');
    EXPECT_EQ(t.bytes[1], '~');
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.capacity(), 8u);
    EXPECT_EQ(t.peek(), t.bytes);
    EXPECT_EQ(t.c_str(), t.bytes);
}

// Even a string of capacity 0 owns one byte, for the terminator. Each kind of write is tried, and
// the '~' at byte 1 proves that none of them went beyond it.
TEST(FixedStringConstruction, CapacityZeroHoldsNothing) {
    Text t(0);
    t << 'x';
    t.append("abc");
    t = 'y';
    t << 12;
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.bytes[0], '\0');
    EXPECT_EQ(t.bytes[1], '~');
}

TEST(FixedStringConstruction, CopyConstructorCopiesTheCStringOnly) {
    JNFixedString<4> source;
    source.assign("abcd");
    source.resize(2);  // bytes a b NUL d NUL
    // Raw storage filled with 'z' makes bytes the constructor leaves alone recognisable. An
    // ordinary local variable would hold unknown values there. The alignment is required for the
    // placement new that follows.
    alignas(JNFixedString<4>) unsigned char raw[sizeof(JNFixedString<4>)];
    std::memset(raw, 'z', sizeof raw);
    auto* copy = ::new (raw) JNFixedString<4>(source);
    EXPECT_EQ(content(*copy), "ab");
    EXPECT_EQ((*copy)[2], '\0');
    EXPECT_EQ((*copy)[3], 'z');  // beyond the source's terminator: not copied
    EXPECT_EQ(copy->capacity(), 4u);
    // An object made by placement new has to be destroyed by hand; its storage is the local array.
    copy->~JNFixedString<4>();
}

// The copy reads its source as a C string, so the terminator has to be put back first. The size of
// the source is still 3, which tells where that terminator belongs, and the 'X' does not get into
// the copy.
TEST(FixedStringConstruction, CopyConstructorRewritesTheSourceTerminator) {
    JNFixedString<4> source;
    source.assign("abc");
    source.peek()[3] = 'X';  // the terminator overwritten
    JNFixedString<4> copy(source);
    EXPECT_EQ(content(copy), "abc");
    EXPECT_EQ(source[3], '\0');
}

// --- Tables of operations on a string -------------------------------------------

struct Case {
    // Becomes the last part of the test's name, so it has to be unique within its table and made
    // of letters, digits and underscores.
    std::string name;
    // At most 95, the limit set by Storage.
    unsigned capacity;
    // A view, so the characters must outlive the case. The tables use string literals; a temporary
    // std::string here would dangle.
    std::string_view initial;
    // Acts on the string after it has been given the initial content, and may contain checks of
    // its own.
    std::function<void(Text&)> operation;
    // Owns its text and can hold NUL bytes, which the rows write with the s suffix, as in "a\0b"s.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case, in
// place of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Shared by the Assignment, Append, Numbers, Floating, Hex and Erase tables. A new row in one of
// them needs no new test body.
class FixedStringOperation : public ::testing::TestWithParam<Case> {};

// Holds each operation to the same rules: the expected bytes, a size within the capacity, a
// terminator right after the content and an unchanged capacity.
TEST_P(FixedStringOperation, GivesTheContentAndTerminates) {
    const Case& c = GetParam();
    Text t(c.capacity, c.initial);
    c.operation(t);
    EXPECT_EQ(content(t), c.expected);
    EXPECT_LE(t.size(), c.capacity);
    // Read straight from the buffer, since c_str() would write the missing terminator and hide its
    // absence. For the same reason content() goes through peek().
    EXPECT_EQ(t.bytes[t.size()], '\0');
    EXPECT_EQ(t.capacity(), c.capacity);
}

// Makes an operation that puts one value with operator<<. T chooses the overload: put<short>(-1)
// tests the one for short, whereas put(-1) would deduce int.
template <class T>
std::function<void(Text&)> put(T value) {
    return [value](Text& t) { t << value; };
}

// Construction is covered above; assignment here.
const Case assignments[] = {
    {"c_string", 8, "old", [](Text& t) { t = "new"; }, "new"},
    {"c_string_cut", 4, "", [](Text& t) { t = "abcdef"; }, "abcd"},
    {"c_string_null", 8, "old", [](Text& t) { t = static_cast<const char*>(nullptr); }, ""},
    {"c_string_empty", 8, "old", [](Text& t) { t = ""; }, ""},
    {"assign", 8, "old", [](Text& t) { t.assign("xy"); }, "xy"},
    {"assign_null", 8, "old", [](Text& t) { t.assign(nullptr); }, ""},
    {"assign_counted_with_nul", 8, "old", [](Text& t) { t.assign("a\0b", 3); }, "a\0b"s},
    {"assign_counted_cut", 2, "", [](Text& t) { t.assign("abc", 3); }, "ab"},
    {"assign_counted_zero", 8, "old", [](Text& t) { t.assign("abc", 0); }, ""},
    {"char", 8, "old", [](Text& t) { t = 'c'; }, "c"},
    {"char_nul", 8, "old", [](Text& t) { t = '\0'; }, "\0"s},
    {"clear", 8, "old", [](Text& t) { t.clear(); }, ""},
    {"base", 8, "old",
     [](Text& t) {
         Text source(8, "src");
         // The cast selects the base's own assignment. Without it, Text's implicit copy assignment
         // would be chosen, and that copies the 96 bytes of Storage as well.
         t = static_cast<const JNFixedStringBase&>(source);
     },
     "src"},
    {"base_from_longer_source", 4, "",
     [](Text& t) {
         // Six characters go into a target of capacity 4, so the last two are dropped.
         Text source(8, "abcdef");
         t = static_cast<const JNFixedStringBase&>(source);
     },
     "abcd"},
    {"base_source_stops_at_nul", 8, "old",
     [](Text& t) {
         // The source has size 5, but assignment from another string ends at the first NUL, so the
         // target gets size 2. The counted assign above keeps such bytes.
         Text source(8, "ab\0cd"sv);
         t = static_cast<const JNFixedStringBase&>(source);
     },
     "ab"},
    {"base_rewrites_source_terminator", 8, "",
     [](Text& t) {
         Text source(8, "abc");
         // Overwrites the terminator of a string of size 3. The assignment must restore it before
         // reading, or the 'X' would be taken for content.
         source.bytes[3] = 'X';
         t = static_cast<const JNFixedStringBase&>(source);
         EXPECT_EQ(source.bytes[3], '\0');
     },
     "abc"},
    {"base_self", 8, "same",
     [](Text& t) {
         // A reference to the base makes the next statement use the base's assignment, not the
         // implicit one of Text.
         JNFixedStringBase& self = t;
         self = self;
     },
     "same"},
    {"c_string_of_itself_is_emptied_first", 8, "abc", [](Text& t) { t = t.c_str(); }, ""},
    {"c_string_from_own_tail", 8, "abcd", [](Text& t) { t = t.c_str() + 1; }, "bcd"},
};
// The two rows that assign from the string's own text show the order of steps. The target is
// emptied first, which puts a NUL at byte 0: t.c_str() then reads as empty, while t.c_str() + 1
// starts behind that NUL and still gives "bcd".
INSTANTIATE_TEST_SUITE_P(Assignment, FixedStringOperation, ::testing::ValuesIn(assignments), case_name);

// The content would be the same whether or not the terminator was rewritten, so the 'X' left in
// place is what proves the early return.
TEST(FixedStringAssignment, BaseSelfAssignmentWritesNothing) {
    Text t(8, "abc");
    t.bytes[3] = 'X';  // a terminator that self-assignment must not restore
    JNFixedStringBase& self = t;
    self = self;
    EXPECT_EQ(t.bytes[3], 'X');
    EXPECT_EQ(t.size(), 3u);
}

// Assignment between two JNFixedString<4> carries over the bytes behind the terminator too, unlike
// the copy constructor tested above, which leaves them alone.
TEST(FixedStringAssignment, TemplateCopiesAllFiveBytes) {
    JNFixedString<4> source;
    source.assign("abcd");
    // Puts a NUL over the 'c' and leaves the 'd', so the five bytes are a, b, NUL, d, NUL.
    EXPECT_EQ(source.resize(2), 2u);
    JNFixedString<4> target;
    target.assign("wxyz");
    target = source;
    EXPECT_EQ(target.size(), 2u);
    EXPECT_STREQ(target.c_str(), "ab");
    EXPECT_EQ(target[2], '\0');
    EXPECT_EQ(target[3], 'd');
    EXPECT_EQ(target[4], '\0');
    // Growing again brings the copied 'd' back into the content, as it would in the source.
    EXPECT_EQ(target.resize(4), 4u);
    EXPECT_EQ(std::string(target.peek(), 4), "ab\0d"s);
}

TEST(FixedStringAssignment, TemplateFromLongerPeekedContent) {
    // Bytes after an embedded NUL are copied by the second step, but the size
    // is the source's length up to its first NUL.
    JNFixedString<4> source;
    source.assign("abcd");
    // A write through the index does not change the size: the source still counts 4 while its
    // bytes read a, NUL, c, d.
    source[1] = '\0';
    JNFixedString<4> target;
    target = source;
    EXPECT_EQ(target.size(), 1u);
    EXPECT_EQ(target[2], 'c');
    EXPECT_EQ(target[3], 'd');
}

TEST(FixedStringAssignment, TemplateSelfAssignmentKeepsEverything) {
    JNFixedString<4> s;
    s.assign("abcd");
    s.resize(1);
    // Had the target been emptied before the source was read, the size would come out as 0 here.
    s = s;
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s[1], '\0');
    EXPECT_EQ(s[2], 'c');
    EXPECT_EQ(s[3], 'd');
}

TEST(FixedStringAssignment, AssigningSixCharactersToFour) {
    JNFixedString<4> s;
    s.assign("abcdef");
    EXPECT_STREQ(s.c_str(), "abcd");
    // The string is full from here on, so each further append must leave both the text and the
    // terminator at index 4 as they are.
    s.append("x");
    s << 'y' << 7 << true;
    s.append('z', 3);
    EXPECT_STREQ(s.c_str(), "abcd");
    EXPECT_EQ(s[4], '\0');
    // An index beyond the capacity is brought down to the capacity, so this reads the byte at
    // index 4 again.
    EXPECT_EQ(s[100], '\0');
}

// --- Appending ------------------------------------------------------------------

const Case appends[] = {
    {"repeated", 8, "ab", [](Text& t) { t.append('x', 3); }, "abxxx"},
    {"repeated_cut", 4, "ab", [](Text& t) { t.append('x', 3); }, "abxx"},
    {"repeated_zero", 8, "ab", [](Text& t) { t.append('x', 0); }, "ab"},
    {"repeated_nul", 8, "ab", [](Text& t) { t.append('\0', 2); }, "ab\0\0"s},
    {"c_string", 8, "ab", [](Text& t) { t.append("cd"); }, "abcd"},
    {"c_string_cut", 4, "ab", [](Text& t) { t.append("cdef"); }, "abcd"},
    {"c_string_onto_full", 4, "abcd", [](Text& t) { t.append("e"); }, "abcd"},
    {"range", 8, "ab",
     [](Text& t) {
         const char source[] = "c\0d";
         // The end pointer is one past the last character taken, so three bytes are appended, the
         // NUL among them.
         t.append(source, source + 3);
     },
     "abc\0d"s},
    {"range_cut", 3, "",
     [](Text& t) {
         const char* source = "wxyz";
         t.append(source, source + 4);
     },
     "wxy"},
    {"range_reversed", 8, "ab",
     [](Text& t) {
         const char* source = "wxyz";
         // The start lies behind the end, which must count as an empty range. Taken as an unsigned
         // length, the difference of -2 would be 4294967294 and fill the string.
         t.append(source + 2, source);
     },
     "ab"},
    {"counted", 8, "ab", [](Text& t) { t.append("c\0d", 3); }, "abc\0d"s},
    {"counted_cut", 3, "ab", [](Text& t) { t.append("cd", 2); }, "abc"},
    {"put_char", 8, "ab", put('c'), "abc"},
    {"put_nul_char", 8, "ab", put('\0'), "ab\0"s},
    {"put_char_onto_full", 2, "ab", put('c'), "ab"},
    {"put_c_string", 8, "ab", put<const char*>("cd"), "abcd"},
    {"put_null_c_string", 8, "ab", put<const char*>(nullptr), "ab"},
    {"put_base", 8, "ab",
     [](Text& t) {
         Text other(8, "cd");
         t << other;
     },
     "abcd"},
    {"put_base_cut", 3, "ab",
     [](Text& t) {
         // Only one of the two characters has room.
         Text other(8, "cd");
         t << other;
     },
     "abc"},
    {"put_base_stops_at_nul", 8, "",
     [](Text& t) {
         // The size of the other string is 3, but putting a string appends its text up to the
         // first NUL.
         Text other(8, "c\0d"sv);
         t << other;
     },
     "c"},
    {"put_base_rewrites_its_terminator", 8, "",
     [](Text& t) {
         Text other(8, "cd");
         // The string being read gets its terminator back as well, so operator<< writes to its
         // right-hand operand's buffer.
         other.bytes[2] = 'X';
         t << other;
         EXPECT_EQ(other.bytes[2], '\0');
     },
     "cd"},
    {"chained", 16, "", [](Text& t) { t << 'a' << "bc" << 12 << true; }, "abc12true"},
    {"bool_true", 8, "", put(true), "true"},
    {"bool_false", 8, "", put(false), "false"},
    {"bool_false_cut", 4, "", put(false), "fals"},
    // The mend: a string appended to itself appends what it held before the call.
    {"self_put", 8, "ab", [](Text& t) { t << t; }, "abab"},
    {"self_put_cut", 3, "ab", [](Text& t) { t << t; }, "aba"},
    {"self_append_c_str", 8, "ab", [](Text& t) { t.append(t.c_str()); }, "abab"},
    {"self_put_c_str", 8, "abc", [](Text& t) { t << t.c_str(); }, "abcabc"},
    {"self_append_tail", 8, "abc", [](Text& t) { t.append(t.c_str() + 1); }, "abcbc"},
    {"self_append_counted", 8, "abc", [](Text& t) { t.append(t.c_str(), 3); }, "abcabc"},
    {"self_append_range", 8, "abc", [](Text& t) { t.append(t.c_str(), t.c_str() + 3); }, "abcabc"},
    {"self_twice", 16, "ab", [](Text& t) { t << t << t; }, "abababab"},
};
// Text that does not fit loses its end: false on capacity 4 becomes "fals". Integers, in the
// Numbers table, lose their leading digits instead.
INSTANTIATE_TEST_SUITE_P(Append, FixedStringOperation, ::testing::ValuesIn(appends), case_name);

// The 'X' stands where the terminator belongs. It survives both calls, so a null pointer makes
// them return before anything is written.
TEST(FixedStringAppend, NullCStringWritesNothingAtAll) {
    Text t(8, "ab");
    t.bytes[2] = 'X';
    t.append(nullptr);
    EXPECT_EQ(t.bytes[2], 'X');
    t << static_cast<const char*>(nullptr);
    EXPECT_EQ(t.bytes[2], 'X');
}

// In contrast to the null pointer, a count of zero still writes the terminator, and so does an
// append to a string that has no room left.
TEST(FixedStringAppend, CountZeroStillTerminates) {
    Text t(8, "ab");
    t.bytes[2] = 'X';
    t.append('x', 0);
    EXPECT_EQ(t.bytes[2], '\0');
    Text full(2, "ab");
    full.bytes[2] = 'X';
    full.append('x', 5);
    EXPECT_EQ(full.bytes[2], '\0');
    EXPECT_EQ(full.size(), 2u);
}

// With no bytes to dump, append_hex_binary leaves the terminator alone, unlike append with a count
// of zero.
TEST(FixedStringAppend, HexOfNothingDoesNotTerminate) {
    Text t(8, "ab");
    t.bytes[2] = 'X';
    const unsigned char data[] = {0x12};
    t.append_hex_binary(data, 0);
    EXPECT_EQ(t.bytes[2], 'X');
    EXPECT_EQ(t.size(), 2u);
}

TEST(FixedStringAppend, TheCopyDoesNotRunOnWhenAppendedToItself) {
    JNFixedString<4> s;
    s.assign("ab");
    s << s;
    EXPECT_STREQ(s.c_str(), "abab");
    // Here there is room to spare. A copy that looked for the terminator while overwriting it
    // would go on to "aaaa"; the expected "aa" shows that the length is settled before the first
    // byte is written.
    s.assign("a");
    s.append(s.c_str());
    EXPECT_STREQ(s.c_str(), "aa");
}

// --- Numbers --------------------------------------------------------------------

std::vector<Case> number_cases() {
    // A number that does not fit keeps its sign and its lowest-order digits: -345 gives "-45" on
    // capacity 3 and "-" on capacity 1. Digits above 9 continue from 'A' without a limit at 'Z',
    // so 36 in base 37 is '[' and 127 in base 128 is 'A' + 117, or 0xB6. That last literal is
    // written in two pieces because "\xB61" would be read as a single escape.
    std::vector<Case> cases = {
        {"int_zero", 8, "", put(0), "0"},
        {"int_zero_on_four", 4, "", put(0), "0"},
        {"int_cut", 2, "", put(345), "45"},
        {"int_negative_cut", 3, "", put(-345), "-45"},
        {"int_negative_only_sign_fits", 1, "", put(-345), "-"},
        {"int_after_content", 6, "ab", put(-12345), "ab-345"},
        {"int_onto_full", 2, "ab", put(7), "ab"},
        {"short_min", 16, "", put<short>(SHRT_MIN), "-32768"},
        {"short_max", 16, "", put<short>(SHRT_MAX), "32767"},
        {"short_minus_one", 16, "", put<short>(-1), "-1"},
        {"int_min", 16, "", put<int>(INT_MIN), "-2147483648"},
        {"int_max", 16, "", put<int>(INT_MAX), "2147483647"},
        {"long_min", 24, "", put<long>(LONG_MIN), std::to_string(LONG_MIN)},
        {"long_max", 24, "", put<long>(LONG_MAX), std::to_string(LONG_MAX)},
        {"long_long_min", 24, "", put<long long>(LLONG_MIN), "-9223372036854775808"},
        {"long_long_max", 24, "", put<long long>(LLONG_MAX), "9223372036854775807"},
        {"long_long_min_cut", 4, "", put<long long>(LLONG_MIN), "-808"},
        {"unsigned_int_max", 16, "", put<unsigned int>(UINT_MAX), "4294967295"},
        {"unsigned_int_zero", 16, "", put<unsigned int>(0u), "0"},
        {"unsigned_long_max", 24, "", put<unsigned long>(ULONG_MAX), std::to_string(ULONG_MAX)},
        {"unsigned_long_long_max", 24, "", put<unsigned long long>(ULLONG_MAX), "18446744073709551615"},
        {"unsigned_long_long_cut", 3, "", put<unsigned long long>(ULLONG_MAX), "615"},
        {"uint_255_base_16", 8, "", [](Text& t) { t.append_uint(255, 16); }, "FF"},
        {"uint_5_base_2", 8, "", [](Text& t) { t.append_uint(5, 2); }, "101"},
        {"uint_35_base_36", 8, "", [](Text& t) { t.append_uint(35, 36); }, "Z"},
        {"uint_zero_base_2", 8, "", [](Text& t) { t.append_uint(0, 2); }, "0"},
        {"uint_cut_keeps_lowest", 3, "", [](Text& t) { t.append_uint(0xABCDEF, 16); }, "DEF"},
        {"uint_base_37", 8, "", [](Text& t) { t.append_uint(36, 37); }, "["},
        {"uint_base_128", 8, "", [](Text& t) { t.append_uint(127 * 128 + 1, 128); },
         "\xB6"
         "1"},
    };
    // Every width at its extremes, against the C++ library's own conversion.
    const long long signed_values[] = {
        0, 1, -1, 9, -10, 99, -100, 32767, -32768, 2147483647, -2147483647 - 1, 1234567890123LL, LLONG_MIN, LLONG_MAX};
    // The rows are numbered because a minus sign is not allowed in a test name.
    int n = 0;
    for (long long v : signed_values) {
        // Taken once per value, so the rows for one value share a suffix across all the types.
        const std::string k = std::to_string(n++);
        cases.push_back({"signed_long_long_" + k, 24, "", put<long long>(v), std::to_string(v)});
        // A value goes to a type only if it fits. Otherwise the cast would change it, and the text
        // of v would be the wrong expectation.
        if (v >= SHRT_MIN && v <= SHRT_MAX)
            cases.push_back({"signed_short_" + k, 24, "", put<short>(static_cast<short>(v)), std::to_string(v)});
        if (v >= INT_MIN && v <= INT_MAX)
            cases.push_back({"signed_int_" + k, 24, "", put<int>(static_cast<int>(v)), std::to_string(v)});
        // The width of long depends on the platform: 32 bits on Windows and 32-bit Linux, 64 bits
        // on 64-bit Linux. The number of rows varies with it.
        if (v >= LONG_MIN && v <= LONG_MAX)
            cases.push_back({"signed_long_" + k, 24, "", put<long>(static_cast<long>(v)), std::to_string(v)});
        // Negative values have no unsigned counterpart with the same text.
        if (v >= 0) {
            const auto u = static_cast<unsigned long long>(v);
            cases.push_back({"unsigned_long_long_" + k, 24, "", put<unsigned long long>(u), std::to_string(u)});
            if (u <= UINT_MAX)
                cases.push_back(
                    {"unsigned_int_" + k, 24, "", put<unsigned int>(static_cast<unsigned int>(u)), std::to_string(u)});
            if (u <= ULONG_MAX)
                cases.push_back({"unsigned_long_" + k, 24, "", put<unsigned long>(static_cast<unsigned long>(u)),
                                 std::to_string(u)});
        }
    }
    // Bases 2 to 36, each with several values, and every capacity cut.
    const unsigned long long unsigned_values[] = {0,         1, 35, 36, 255, 4096, 0xDEADBEEF, 1234567890123456789ULL,
                                                  ULLONG_MAX};
    for (int base = 2; base <= 36; ++base) {
        int i = 0;
        for (unsigned long long v : unsigned_values) {
            const std::string digits = in_base(v, base);
            // Capacity 80 leaves room for the 64 digits of the largest value in base 2, so nothing
            // is cut here.
            cases.push_back({"base_" + std::to_string(base) + "_" + std::to_string(i++), 80, "",
                             [v, base](Text& t) { t.append_uint(v, base); }, digits});
        }
        const std::string digits = in_base(ULLONG_MAX, base);
        // Capacities go up in steps of five and stay below the full length, so each row must cut.
        // ULLONG_MAX has 13 digits in base 36, which gives capacities 0, 5 and 10, and the
        // expected text is the last that many digits.
        for (unsigned capacity = 0; capacity < digits.size(); capacity += 5) {
            cases.push_back({"base_" + std::to_string(base) + "_cut_" + std::to_string(capacity), capacity, "",
                             [base](Text& t) { t.append_uint(ULLONG_MAX, base); },
                             digits.substr(digits.size() - capacity)});
        }
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Numbers, FixedStringOperation, ::testing::ValuesIn(number_cases()), case_name);

// The most negative value has no positive counterpart in its own type, so a conversion that simply
// negated it would overflow.
TEST(FixedStringNumbers, MostNegativeOfEveryWidthAtEveryCapacity) {
    // The order has to match the cases of the switch, as width indexes both.
    const std::string texts[] = {"-32768", "-2147483648", std::to_string(LONG_MIN), "-9223372036854775808"};
    // The longest text, that of LLONG_MIN, has 20 characters. The range thus runs from no room at
    // all to one character more than is needed.
    for (unsigned capacity = 0; capacity <= 21; ++capacity) {
        for (int width = 0; width < 4; ++width) {
            Text t(capacity);
            switch (width) {
                case 0:
                    t << static_cast<short>(SHRT_MIN);
                    break;
                case 1:
                    t << static_cast<int>(INT_MIN);
                    break;
                case 2:
                    t << static_cast<long>(LONG_MIN);
                    break;
                case 3:
                    t << static_cast<long long>(LLONG_MIN);
                    break;
            }
            // For "-32768" on capacity 4, one place goes to the sign and three remain: the digits
            // "32768" are taken from index 5 - 3 = 2, giving "-768". Capacity 0 is handled apart
            // because capacity - 1 would wrap around.
            const std::string& full = texts[width];
            // The sign when it fits, then the lowest-order digits.
            const std::string want =
                capacity == 0
                    ? ""
                    : "-" + full.substr(1).substr(full.size() - 1 - std::min<size_t>(capacity - 1, full.size() - 1));
            EXPECT_EQ(content(t), want) << "width " << width << " capacity " << capacity;
        }
    }
}

// --- Floating-point text --------------------------------------------------------

std::vector<Case> floating_cases() {
    // operator<< gives ten decimals for a double and five for a float. A negative precision falls
    // back to printf's default of six. Two limits apply, the capacity and a length of 31
    // characters, and both keep the leading characters: "1." with 29 decimals just fits the
    // second, and with 30 it loses one. The long expectations are computed by formatted(), since
    // the digits of such large values depend on the platform's C library.
    std::vector<Case> cases = {
        {"double_one_and_a_half", 32, "", put(1.5), "1.5000000000"},
        {"float_one_and_a_half", 32, "", put(1.5f), "1.50000"},
        {"precision_2", 32, "", [](Text& t) { t.append_double_with_precision(3.14159, 2); }, "3.14"},
        {"precision_0", 32, "", [](Text& t) { t.append_double_with_precision(2.75, 0); }, "3"},
        {"negative_precision_is_six", 32, "", [](Text& t) { t.append_double_with_precision(3.14159, -1); }, "3.141590"},
        {"negative_value", 32, "", put(-0.25), "-0.2500000000"},
        {"float_rounding", 32, "", put(0.1f), "0.10000"},
        {"cut_to_capacity", 4, "", put(1.5), "1.50"},
        {"after_content", 16, "x=", put(2.0f), "x=2.00000"},
        // Longer than 31 characters: exactly the first 31, though there is room.
        {"cut_to_31", 63, "", [](Text& t) { t.append_double_with_precision(1e40, 10); },
         formatted(1e40, 10).substr(0, 31)},
        {"cut_to_31_float", 63, "", put(3e38f), formatted(static_cast<double>(3e38f), 5).substr(0, 31)},
        {"exactly_31", 63, "", [](Text& t) { t.append_double_with_precision(1.0, 29); }, "1." + std::string(29, '0')},
        {"exactly_32_is_cut", 63, "", [](Text& t) { t.append_double_with_precision(1.0, 30); },
         "1." + std::string(29, '0')},
#if defined(_WIN32)
        // msvcrt rounds a tie away from zero.
        {"precision_0_tie", 32, "", [](Text& t) { t.append_double_with_precision(2.5, 0); }, "3"},
        // msvcrt's own text for the values that are not numbers.
        {"infinity", 32, "", put(HUGE_VAL), "1.#INF000000"},
        {"minus_infinity", 32, "", put(-HUGE_VAL), "-1.#INF000000"},
        {"infinity_float", 32, "", put(HUGE_VALF), "1.#INF0"},
#else
        // The C library rounds the exact binary value, a tie to even.
        {"precision_0_tie", 32, "", [](Text& t) { t.append_double_with_precision(2.5, 0); }, "2"},
        {"infinity", 32, "", put(HUGE_VAL), "inf"},
        {"minus_infinity", 32, "", put(-HUGE_VAL), "-inf"},
        {"infinity_float", 32, "", put(HUGE_VALF), "inf"},
#endif
    };
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Floating, FixedStringOperation, ::testing::ValuesIn(floating_cases()), case_name);

TEST(FixedStringFloating, TheLongCaseIsLongerThan31) {
    // Guards the row cut_to_31: were the full text no longer than 31 characters, that row would
    // pass without any cut.
    EXPECT_EQ(formatted(1e40, 10).size(), 52u);  // 41 digits, the point, 10 decimals
    // Capacity 63 would hold the whole text, so the 31 below cannot come from the capacity.
    Text t(63);
    t.append_double_with_precision(1e40, 10);
    EXPECT_EQ(t.size(), 31u);
}

// --- Hexadecimal dump -----------------------------------------------------------

std::function<void(Text&)> hex(std::vector<unsigned char> bytes) {
    // The lambda owns a copy of the bytes, so they live as long as the case that holds it.
    return [bytes](Text& t) { t.append_hex_binary(bytes.data(), static_cast<unsigned>(bytes.size())); };
}

// The last byte is printed first, each byte with its high digit in front: 0F A0 becomes "A00F",
// the way a little-endian number is read. A dump that does not fit keeps its leading digits, so 0F
// A0 CB gives "CBA0" on capacity 4. append_uint keeps the lowest ones. The cut may fall inside a
// byte, as the row on capacity 3 shows.
const Case hex_cases[] = {
    {"two_bytes", 8, "", hex({0x0F, 0xA0}), "A00F"},
    {"keeps_leading_digits", 4, "", hex({0x0F, 0xA0, 0xCB}), "CBA0"},
    {"odd_cut", 3, "", hex({0x0F, 0xA0, 0xCB}), "CBA"},
    {"extremes", 16, "", hex({0x00, 0xFF, 0x7F, 0x80}), "807FFF00"},
    {"every_digit", 32, "", hex({0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}), "0123456789ABCDEF"},
    {"after_content", 8, "0x", hex({0x01}), "0x01"},
    {"nothing", 8, "ab", hex({}), "ab"},
};
INSTANTIATE_TEST_SUITE_P(Hex, FixedStringOperation, ::testing::ValuesIn(hex_cases), case_name);

// --- Erasing and transforming ---------------------------------------------------

const Case erasures[] = {
    {"erase_to_the_end", 8, "abcd", [](Text& t) { t.erase(1, 100); }, "a"},
    {"erase_middle", 8, "abcd", [](Text& t) { t.erase(1, 2); }, "ad"},
    {"erase_first", 8, "abcd", [](Text& t) { t.erase(0, 1); }, "bcd"},
    {"erase_all", 8, "abcd", [](Text& t) { t.erase(0, 4); }, ""},
    {"erase_max_count", 8, "abcd", [](Text& t) { t.erase(2, 0xFFFFFFFFu); }, "ab"},
    {"erase_at_size", 8, "abcd", [](Text& t) { t.erase(4, 1); }, "abcd"},
    {"erase_count_zero", 8, "abcd", [](Text& t) { t.erase(1, 0); }, "abcd"},
    {"erase_moves_nul", 8, "a\0bc"sv, [](Text& t) { t.erase(0, 1); }, "\0bc"s},
    {"erase_all_of", 8, "banana", [](Text& t) { t.erase_all_of("a"); }, "bnn"},
    {"erase_all_of_two", 8, "banana", [](Text& t) { t.erase_all_of("an"); }, "b"},
    {"erase_all_of_empty_set", 8, "banana", [](Text& t) { t.erase_all_of(""); }, "banana"},
    {"erase_all_of_stops_at_nul", 8, "a\0a"sv, [](Text& t) { t.erase_all_of("a"); }, "\0a"s},
    {"erase_all_not_of", 8, "banana", [](Text& t) { t.erase_all_not_of("an"); }, "anana"},
    {"erase_all_not_of_empty_set", 8, "banana", [](Text& t) { t.erase_all_not_of(""); }, ""},
    {"erase_all_not_of_removes_nul", 8, "a\0a"sv, [](Text& t) { t.erase_all_not_of("a"); }, "aa"},
    {"erase_all_not_of_keeps_all", 8, "aaa", [](Text& t) { t.erase_all_not_of("a"); }, "aaa"},
    {"reverse", 8, "abc", [](Text& t) { t.reverse(); }, "cba"},
    {"reverse_even", 8, "abcd", [](Text& t) { t.reverse(); }, "dcba"},
    {"reverse_empty", 8, "", [](Text& t) { t.reverse(); }, ""},
    {"reverse_with_nul", 8, "a\0b"sv, [](Text& t) { t.reverse(); }, "b\0a"s},
    {"to_lower", 16, "AbC\xE9Z9[", [](Text& t) { t.to_lower(); }, "abc\xE9z9["},
    {"to_upper", 16, "aBc\xE9z9{", [](Text& t) { t.to_upper(); }, "ABC\xE9Z9{"},
    {"to_upper_with_nul", 16, "a\0b"sv, [](Text& t) { t.to_upper(); }, "A\0B"s},
};
// The count is limited to what follows the position: adding 2 and 0xFFFFFFFF in 32 bits would wrap
// to 1, yet the row expects "ab". A NUL is treated differently by the two set erasures.
// erase_all_of stops at it and leaves the 'a' behind, while erase_all_not_of goes past it and
// removes it as a character outside the set. Case changes affect ASCII letters and leave 0xE9
// alone.
INSTANTIATE_TEST_SUITE_P(Erase, FixedStringOperation, ::testing::ValuesIn(erasures), case_name);

TEST(FixedStringErase, NothingHappensAtOrPastTheSize) {
    Text t(8, "abcd");
    // Marks the place of the terminator. It must survive all three calls, so an erase with nothing
    // to do returns without writing.
    t.bytes[4] = 'X';
    t.erase(4, 1);
    t.erase(9, 1);
    t.erase(1, 0);
    EXPECT_EQ(t.bytes[4], 'X');
    EXPECT_EQ(t.size(), 4u);
}

// The two-pointer reverse works on whatever characters it is given, not on the string it is called
// on, whose content must stay "keep".
TEST(FixedStringReverse, RangeOutsideTheObject) {
    Text t(8, "keep");
    char range[] = "12345";
    // The end pointer stands on the literal's NUL, which is excluded. Had it been included, the
    // text would begin with a NUL.
    t.reverse(range, range + 5);
    EXPECT_STREQ(range, "54321");
    t.reverse(range + 3, range + 1);  // first not below second: nothing
    t.reverse(range + 2, range + 2);
    EXPECT_STREQ(range, "54321");
    EXPECT_EQ(content(t), "keep");
}

// --- Access and size ------------------------------------------------------------

TEST(FixedStringAccess, ResizeExposesOldBytes) {
    JNFixedString<4> s;
    s.assign("abcd");
    // Shrinking overwrites the 'c' with a NUL and leaves the 'd' behind it untouched.
    EXPECT_EQ(s.resize(2), 2u);
    EXPECT_STREQ(s.c_str(), "ab");
    // Growing does not clear anything, so the old NUL at index 2 and the 'd' at index 3 become
    // content.
    EXPECT_EQ(s.resize(4), 4u);
    EXPECT_EQ(std::string(s.peek(), 4), "ab\0d"s);
    // A request beyond the capacity is cut to it, and the return value is the size actually set.
    EXPECT_EQ(s.resize(10), 4u);
    EXPECT_EQ(s.size(), 4u);
    EXPECT_EQ(s[4], '\0');
}

// Shows how a host fills the buffer directly: write through peek(), then call resize() to set the
// size and the terminator. Until that call the string still counts as empty.
TEST(FixedStringAccess, ResizeTakesWhatPeekWrote) {
    Text t(8);
    std::memcpy(t.peek(), "hello", 5);
    EXPECT_EQ(t.resize(5), 5u);
    EXPECT_EQ(content(t), "hello");
    EXPECT_EQ(t.bytes[5], '\0');
    // Two bytes join the content here. A caller that grows a string is responsible for having
    // written them.
    EXPECT_EQ(t.resize(7), 7u);
    EXPECT_EQ(content(t), "hello\0~"s);  // the terminator resize wrote, then a byte never written
    EXPECT_EQ(t.resize(0), 0u);
    EXPECT_TRUE(t.empty());
}

TEST(FixedStringAccess, IndexIsBoundedByTheCapacity) {
    JNFixedString<4> s;
    s.assign("ab");
    const JNFixedString<4>& c = s;
    EXPECT_EQ(c[0], 'a');
    EXPECT_EQ(c[2], '\0');
    s[3] = 'q';
    EXPECT_EQ(c[3], 'q');  // past the size, below the capacity
    // The index used is the smaller of the given one and the capacity, so 7 and 0xFFFFFFFF both
    // end at byte 4.
    EXPECT_EQ(&s[7], &s[4]);
    EXPECT_EQ(&s[0xFFFFFFFFu], &s[4]);
    s[7] = 'Z';  // the fifth byte: the terminator of a full string
    EXPECT_EQ(c[4], 'Z');
    EXPECT_EQ(c[100], 'Z');
    EXPECT_EQ(s.size(), 2u);  // writing never changes the size
    EXPECT_EQ(&s[0], s.peek());
}

// c_str() writes to the buffer although it is callable on a const string. Code that wants to see
// the bytes as they stand has to use peek() or the buffer.
TEST(FixedStringAccess, CStrRewritesTheTerminator) {
    Text t(8, "abc");
    t.bytes[3] = 'X';
    const JNFixedStringBase& c = t;
    EXPECT_STREQ(c.c_str(), "abc");
    EXPECT_EQ(t.bytes[3], '\0');
    t.bytes[3] = 'X';
    EXPECT_EQ(t.peek(), t.bytes);
    EXPECT_EQ(t.bytes[3], 'X');  // peek does not terminate
}

// The size is stored and not derived from the text, so it says 3 where a reader of the C string
// sees a single character.
TEST(FixedStringAccess, SizeCountsEmbeddedNul) {
    Text t(8);
    t << 'a' << '\0' << 'b';
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t.length(), 3u);
    EXPECT_FALSE(t.empty());
    EXPECT_STREQ(t.c_str(), "a");
}

// --- Searches -------------------------------------------------------------------

struct Search {
    std::string name;
    // May contain NUL bytes, which several rows use to show where a search stops.
    std::string_view content;
    // Takes the string as const, so a row can call const members alone.
    std::function<unsigned(const JNFixedStringBase&)> search;
    unsigned expected;
};

void PrintTo(const Search& c, std::ostream* os) { *os << c.name; }

class FixedStringSearch : public ::testing::TestWithParam<Search> {};

TEST_P(FixedStringSearch, FindTheIndex) {
    const Search& c = GetParam();
    // Capacity 16 exceeds the longest content in the table, so nothing is cut and the indices
    // refer to the text as written.
    Text t(16, c.content);
    EXPECT_EQ(c.search(t), c.expected);
    EXPECT_EQ(content(t), std::string(c.content));  // unchanged
}

std::vector<Search> search_cases() {
    // find() looks through the whole size, so it gets past a NUL and can find one, but the
    // terminator itself does not count as content. An empty key gives npos, where std::string
    // would give 0.
    std::vector<Search> cases = {
        {"find_substring", "abcab", [](const JNFixedStringBase& s) { return s.find("ca"); }, 2},
        {"find_substring_first", "abcab", [](const JNFixedStringBase& s) { return s.find("ab"); }, 0},
        {"find_substring_at_end", "abcab", [](const JNFixedStringBase& s) { return s.find("cab"); }, 2},
        {"find_whole", "abcab", [](const JNFixedStringBase& s) { return s.find("abcab"); }, 0},
        {"find_empty_key", "abcab", [](const JNFixedStringBase& s) { return s.find(""); }, npos},
        {"find_key_longer", "abc", [](const JNFixedStringBase& s) { return s.find("abcd"); }, npos},
        {"find_on_empty", "", [](const JNFixedStringBase& s) { return s.find("a"); }, npos},
        {"find_missing", "abcab", [](const JNFixedStringBase& s) { return s.find("ba"); }, npos},
        {"find_past_nul", "a\0bc"sv, [](const JNFixedStringBase& s) { return s.find("bc"); }, 2},
        {"find_char", "abcab", [](const JNFixedStringBase& s) { return s.find('b'); }, 1},
        {"find_char_missing", "abcab", [](const JNFixedStringBase& s) { return s.find('z'); }, npos},
        {"find_char_nul", "a\0b"sv, [](const JNFixedStringBase& s) { return s.find('\0'); }, 1},
        {"find_char_nul_terminator", "ab", [](const JNFixedStringBase& s) { return s.find('\0'); }, npos},
        {"find_char_on_empty", "", [](const JNFixedStringBase& s) { return s.find('a'); }, npos},
        {"find_char_past_nul", "a\0b"sv, [](const JNFixedStringBase& s) { return s.find('b'); }, 2},
        {"first_of", "abcab", [](const JNFixedStringBase& s) { return s.find_first_of("cb", 0); }, 1},
        {"first_of_from_start", "abcab", [](const JNFixedStringBase& s) { return s.find_first_of("ab", 2); }, 3},
        {"first_of_missing", "abcab", [](const JNFixedStringBase& s) { return s.find_first_of("xyz", 0); }, npos},
        {"first_of_empty_set", "abcab", [](const JNFixedStringBase& s) { return s.find_first_of("", 0); }, npos},
        {"first_of_stops_at_nul", "a\0a"sv, [](const JNFixedStringBase& s) { return s.find_first_of("a", 1); }, npos},
        {"last_of", "abcab", [](const JNFixedStringBase& s) { return s.find_last_of("ab", 0); }, 4},
        {"last_of_from_2", "abcab", [](const JNFixedStringBase& s) { return s.find_last_of("ab", 2); }, 4},
        {"last_of_scans_forward", "abcab", [](const JNFixedStringBase& s) { return s.find_last_of("c", 3); }, npos},
        {"last_of_c", "abcab", [](const JNFixedStringBase& s) { return s.find_last_of("c", 0); }, 2},
        {"last_of_at_last", "abcab", [](const JNFixedStringBase& s) { return s.find_last_of("b", 4); }, 4},
        {"last_of_stops_at_nul", "ab\0b"sv, [](const JNFixedStringBase& s) { return s.find_last_of("b", 0); }, 1},
        {"first_not_of", "abcab", [](const JNFixedStringBase& s) { return s.find_first_not_of("ab", 0); }, 2},
        {"first_not_of_at_start", "abcab", [](const JNFixedStringBase& s) { return s.find_first_not_of("c", 0); }, 0},
        {"first_not_of_reaches_size", "abab", [](const JNFixedStringBase& s) { return s.find_first_not_of("ab", 1); },
         npos},
        {"first_not_of_nul_is_outside", "a\0a"sv,
         [](const JNFixedStringBase& s) { return s.find_first_not_of("a", 0); }, 1},
        {"first_not_of_empty_set", "abc", [](const JNFixedStringBase& s) { return s.find_first_not_of("", 1); }, 1},
        {"last_not_of", "abcab", [](const JNFixedStringBase& s) { return s.find_last_not_of("ab", 0); }, 2},
        {"last_not_of_c", "abcab", [](const JNFixedStringBase& s) { return s.find_last_not_of("c", 0); }, 4},
        {"last_not_of_none", "abab", [](const JNFixedStringBase& s) { return s.find_last_not_of("ab", 0); }, npos},
        {"last_not_of_nul", "a\0a"sv, [](const JNFixedStringBase& s) { return s.find_last_not_of("a", 0); }, 1},
        {"last_not_of_past_nul", "a\0b"sv, [](const JNFixedStringBase& s) { return s.find_last_not_of("a", 0); }, 2},
    };
    // Every set search with a start at or past the size gives npos.
    const unsigned starts[] = {5, 6, 100, npos};
    // The content "abcab" has size 5, so 5 is the first start outside it. The largest unsigned
    // value is included because adding to it would wrap around.
    for (unsigned start : starts) {
        // Gives the largest start a readable name in place of its digits.
        const std::string k = start == npos ? "npos" : std::to_string(start);
        // From start 0 the set "abc" would match at once, so npos can come from the start alone.
        cases.push_back({"first_of_start_" + k, "abcab",
                         [start](const JNFixedStringBase& s) { return s.find_first_of("abc", start); }, npos});
        cases.push_back({"last_of_start_" + k, "abcab",
                         [start](const JNFixedStringBase& s) { return s.find_last_of("abc", start); }, npos});
        // The 'x' does not occur in the content, so each character would be a match for the two
        // "not of" searches if the start were accepted.
        cases.push_back({"first_not_of_start_" + k, "abcab",
                         [start](const JNFixedStringBase& s) { return s.find_first_not_of("x", start); }, npos});
        cases.push_back({"last_not_of_start_" + k, "abcab",
                         [start](const JNFixedStringBase& s) { return s.find_last_not_of("x", start); }, npos});
    }
    return cases;
}
// The start of the "last" searches is where a forward scan begins, not where a backward one does:
// in "abcab", find_last_of("c", 3) gives npos although the 'c' stands at 2, and std::string would
// find it. first_of and last_of end at a NUL, while the two "not of" searches go on and count it
// as a character outside the set.
INSTANTIATE_TEST_SUITE_P(Search, FixedStringSearch, ::testing::ValuesIn(search_cases()),
                         [](const ::testing::TestParamInfo<Search>& info) { return info.param.name; });

// --- Comparisons ----------------------------------------------------------------

struct Comparison {
    const char* name;
    std::string_view content;
    const char* other;  // nullptr: the null pointer
    // Expected from compare(), which is reduced to -1, 0 or 1 whatever the distance between the
    // bytes.
    int compare;
    // Expected from case_insensitive_compare(), which gives the difference of the first unequal
    // bytes after folding to lower case, not just its sign.
    int case_insensitive;
};

void PrintTo(const Comparison& c, std::ostream* os) { *os << c.name; }

class FixedStringComparison : public ::testing::TestWithParam<Comparison> {};

TEST_P(FixedStringComparison, GiveTheExactValues) {
    const Comparison& c = GetParam();
    Text t(16, c.content);
    // The row with a null pointer is checked here too; it ranks below any string, even an empty
    // one, and gives 1.
    EXPECT_EQ(t.compare(c.other), c.compare);
    EXPECT_EQ(t.case_insensitive_compare(c.other), c.case_insensitive);
    // The null row has to stay out of this part, because a string_view cannot be made from a null
    // pointer. For the others, the overloads taking a string must agree with those taking a C
    // string.
    if (c.other != nullptr) {
        Text other(16, c.other);
        EXPECT_EQ(t.compare(other), c.compare);
        EXPECT_EQ(t.case_insensitive_compare(other), c.case_insensitive);
    }
}

// Bytes compare as unsigned: 0xE9 against 'z' is 233 - 122 = 111, where signed characters would
// make it negative. When one text ends early, its NUL takes part, so "abc" against "ab" gives 'c'
// - 0. Folding goes to lower case, which can turn the order round: 'A' is below '_' with 65
// against 95, but 'a' is above it with 97.
const Comparison comparisons[] = {
    {"equal", "abc", "abc", 0, 0},
    {"less", "abc", "abd", -1, 'c' - 'd'},
    {"longer", "abc", "ab", 1, 'c'},
    {"shorter", "ab", "abc", -1, -'c'},
    {"far_less", "a", "z", -1, 'a' - 'z'},
    {"unsigned_bytes", "\xE9", "z", 1, 0xE9 - 'z'},
    {"unsigned_bytes_other_way", "z", "\xE9", -1, 'z' - 0xE9},
    {"null", "abc", nullptr, 1, 1},
    {"empty_null", "", nullptr, 1, 1},
    {"both_empty", "", "", 0, 0},
    {"empty_first", "", "a", -1, -'a'},
    {"case_only", "ABC", "abc", -1, 0},
    {"case_folded_difference", "ABD", "abc", -1, 'd' - 'c'},
    {"upper_vs_symbol", "A", "_", -1, 'a' - '_'},
    {"stops_at_embedded_nul", "ab\0c"sv, "ab", 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Compare, FixedStringComparison, ::testing::ValuesIn(comparisons),
                         [](const ::testing::TestParamInfo<Comparison>& info) { return std::string(info.param.name); });

TEST(FixedStringCompare, WritesBothTerminators) {
    Text t(8, "ab");
    Text other(8, "ab");
    // Two different marks, so the strings would compare as unequal if the terminators were not put
    // back before the bytes are read.
    t.bytes[2] = 'X';
    other.bytes[2] = 'Y';
    EXPECT_EQ(t.compare(other), 0);
    EXPECT_EQ(t.bytes[2], '\0');
    EXPECT_EQ(other.bytes[2], '\0');
    t.bytes[2] = 'X';
    other.bytes[2] = 'Y';
    EXPECT_EQ(t.case_insensitive_compare(other), 0);
    EXPECT_EQ(t.bytes[2], '\0');
    EXPECT_EQ(other.bytes[2], '\0');
    // The overloads taking a C string have one terminator to restore, that of the string they are
    // called on.
    t.bytes[2] = 'X';
    EXPECT_EQ(t.compare("ab"), 0);
    EXPECT_EQ(t.bytes[2], '\0');
    t.bytes[2] = 'X';
    EXPECT_EQ(t.case_insensitive_compare("AB"), 0);
    EXPECT_EQ(t.bytes[2], '\0');
}

// Both operands share one buffer and one terminator, so rewriting it for either must leave the
// other's text intact.
TEST(FixedStringCompare, WithItself) {
    JNFixedString<4> s;
    s.assign("abc");
    EXPECT_EQ(s.compare(s), 0);
    EXPECT_EQ(s.case_insensitive_compare(s), 0);
}

}  // namespace
