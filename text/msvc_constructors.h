// Windows only. Microsoft-ABI constructors return `this` in EAX, and callers
// built with Microsoft's compiler use it; GCC's constructors return nothing.
// The Windows libraries therefore export these thiscall functions, which
// construct in place and return `this`, under the constructors' Microsoft
// names (builds/gen3.def). Destructors need no wrapper: a Microsoft-ABI
// destructor returns nothing either.
#pragma once

#include "text/fixed_string.h"

#define JN_THISCALL __attribute__((thiscall))

namespace jn_msvc {

JNFixedStringBase* JN_THISCALL construct_base(JNFixedStringBase* self, char* const buffer, unsigned int capacity);
JNFixedString<4>* JN_THISCALL construct_default(JNFixedString<4>* self);
JNFixedString<4>* JN_THISCALL construct_copy(JNFixedString<4>* self, const JNFixedString<4>& other);

}  // namespace jn_msvc
