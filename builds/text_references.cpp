// Every exported member of the string class, referenced once, under a label.
//
// Not part of any library: tools/msvc_exports/msvc_exports.py compiles this
// file twice, with clang for the Microsoft ABI (i686-pc-windows-msvc) and with
// the mingw g++ that builds the Windows libraries (both at -O0 with
// -fno-access-control, so that the protected destructor can be named), reads
// which symbol each jn_ref_<label> refers to in each object, and so pairs
// every Microsoft-decorated name with GCC's name for the same member. From
// those pairs it writes builds/gen3.def, builds/gen3_mingw.def and
// builds/gen3_exports.inc. Where the library exports something else than
// GCC's member under the Microsoft name (the constructors, see
// text/msvc_constructors.h), jn_def_<label> names it in the GCC compile.
//
// The local table of append_hex_binary (hexdigits) cannot be named from
// here; the tool finds it as the static local of that function in both
// objects. The tool also checks that these references cover exactly what a
// Microsoft compiler exports for a __declspec(dllexport) class: add a member
// to the class and the check fails until it is listed here.
#include "text/fixed_string.h"

#if defined(_MSC_VER)
// No Microsoft headers here: the placement form is all that is needed.
inline void* operator new(decltype(sizeof 0), void* where) noexcept { return where; }
#else
#include <new>

#include "text/msvc_constructors.h"
#endif

template <class T>
using jn_type = T;

// One member function, by its exact type (so each overload is one entry).
#define JN_MEMBER(label, member, ...) extern "C" jn_type<__VA_ARGS__> const jn_ref_##label = &member;

using Base = JNFixedStringBase;
using Four = JNFixedString<4>;

// Construction, assignment and destruction.
extern "C" void jn_ref_base_constructor(void* where) { ::new (where) Base(nullptr, 0); }
extern "C" void jn_ref_base_destructor(Base* s) { s->~Base(); }
JN_MEMBER(assign_base, Base::operator=, Base& (Base::*)(const Base&))
JN_MEMBER(assign_c_string, Base::operator=, Base& (Base::*)(const char*))
JN_MEMBER(assign_char, Base::operator=, Base& (Base::*)(char))
JN_MEMBER(assign, Base::assign, void (Base::*)(const char*))
JN_MEMBER(assign_counted, Base::assign, void (Base::*)(const char*, unsigned int))
JN_MEMBER(clear, Base::clear, void (Base::*)())

// Access and size.
JN_MEMBER(size, Base::size, unsigned int (Base::*)() const)
JN_MEMBER(length, Base::length, unsigned int (Base::*)() const)
JN_MEMBER(empty, Base::empty, bool (Base::*)() const)
JN_MEMBER(capacity, Base::capacity, unsigned int (Base::*)())
JN_MEMBER(max_size, Base::max_size, unsigned int (Base::*)())
JN_MEMBER(c_str, Base::c_str, const char* (Base::*)() const)
JN_MEMBER(peek, Base::peek, char* (Base::*)())
JN_MEMBER(index_const, Base::operator[], char (Base::*)(unsigned int) const)
JN_MEMBER(index, Base::operator[], char& (Base::*)(unsigned int))
JN_MEMBER(resize, Base::resize, unsigned int (Base::*)(unsigned int))

// Appending.
JN_MEMBER(append_repeated, Base::append, void (Base::*)(char, unsigned int))
JN_MEMBER(append_c_string, Base::append, void (Base::*)(const char*))
JN_MEMBER(append_range, Base::append, void (Base::*)(const char*, const char*))
JN_MEMBER(append_counted, Base::append, void (Base::*)(const char*, unsigned int))
JN_MEMBER(append_uint, Base::append_uint, void (Base::*)(unsigned long long, int))
JN_MEMBER(append_double_with_precision, Base::append_double_with_precision, void (Base::*)(double, int))
JN_MEMBER(append_hex_binary, Base::append_hex_binary, void (Base::*)(const unsigned char*, unsigned int))
JN_MEMBER(put_char, Base::operator<<, Base& (Base::*)(char))
JN_MEMBER(put_c_string, Base::operator<<, Base& (Base::*)(const char* const))
JN_MEMBER(put_base, Base::operator<<, Base& (Base::*)(const Base&))
JN_MEMBER(put_short, Base::operator<<, Base& (Base::*)(short))
JN_MEMBER(put_int, Base::operator<<, Base& (Base::*)(int))
JN_MEMBER(put_long, Base::operator<<, Base& (Base::*)(long))
JN_MEMBER(put_long_long, Base::operator<<, Base& (Base::*)(long long))
JN_MEMBER(put_unsigned_int, Base::operator<<, Base& (Base::*)(unsigned int))
JN_MEMBER(put_unsigned_long, Base::operator<<, Base& (Base::*)(unsigned long))
JN_MEMBER(put_unsigned_long_long, Base::operator<<, Base& (Base::*)(unsigned long long))
JN_MEMBER(put_float, Base::operator<<, Base& (Base::*)(float))
JN_MEMBER(put_double, Base::operator<<, Base& (Base::*)(double))
JN_MEMBER(put_bool, Base::operator<<, Base& (Base::*)(bool))

// Comparison.
JN_MEMBER(compare_c_string, Base::compare, int (Base::*)(const char*) const)
JN_MEMBER(compare_base, Base::compare, int (Base::*)(const Base&) const)
JN_MEMBER(case_insensitive_compare_c_string, Base::case_insensitive_compare, int (Base::*)(const char*) const)
JN_MEMBER(case_insensitive_compare_base, Base::case_insensitive_compare, int (Base::*)(const Base&) const)

// Search.
JN_MEMBER(find_char, Base::find, unsigned int (Base::*)(char) const)
JN_MEMBER(find_c_string, Base::find, unsigned int (Base::*)(const char*) const)
JN_MEMBER(find_first_of, Base::find_first_of, unsigned int (Base::*)(const char*, unsigned int) const)
JN_MEMBER(find_last_of, Base::find_last_of, unsigned int (Base::*)(const char*, unsigned int) const)
JN_MEMBER(find_first_not_of, Base::find_first_not_of, unsigned int (Base::*)(const char*, unsigned int) const)
JN_MEMBER(find_last_not_of, Base::find_last_not_of, unsigned int (Base::*)(const char*, unsigned int) const)

// Erasing and transforming.
JN_MEMBER(erase, Base::erase, void (Base::*)(unsigned int, unsigned int))
JN_MEMBER(erase_all_of, Base::erase_all_of, void (Base::*)(const char*))
JN_MEMBER(erase_all_not_of, Base::erase_all_not_of, void (Base::*)(const char*))
JN_MEMBER(reverse, Base::reverse, void (Base::*)())
JN_MEMBER(reverse_range, Base::reverse, void (Base::*)(char*, char*))
JN_MEMBER(to_lower, Base::to_lower, void (Base::*)())
JN_MEMBER(to_upper, Base::to_upper, void (Base::*)())

// Constants.
extern "C" const unsigned int* const jn_ref_npos = &Base::npos;

// The instance JNFixedString<4>.
extern "C" void jn_ref_four_constructor(void* where) { ::new (where) Four(); }
extern "C" void jn_ref_four_copy_constructor(void* where, const Four* other) { ::new (where) Four(*other); }
JN_MEMBER(four_assign, Four::operator=, Four& (Four::*)(const Four&))
extern "C" void jn_ref_four_destructor(Four* s) { s->~Four(); }

#if !defined(_MSC_VER)
// What the Windows libraries export under the constructors' names.
extern "C" auto* const jn_def_base_constructor = &jn_msvc::construct_base;
extern "C" auto* const jn_def_four_constructor = &jn_msvc::construct_default;
extern "C" auto* const jn_def_four_copy_constructor = &jn_msvc::construct_copy;
#endif
