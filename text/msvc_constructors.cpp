// The this-returning constructors of the Windows libraries (see the header).
#if !defined(JN_TEXT_BUILD)
#define JN_TEXT_BUILD 1
#endif
#include "text/msvc_constructors.h"

#include <new>

namespace jn_msvc {

// The global placement new begins the object's lifetime in storage the caller provides, so `self`
// must be large enough and suitably aligned for the type; nothing is allocated here, and the
// pointer returned has the address that came in.
JNFixedStringBase* JN_THISCALL construct_base(JNFixedStringBase* self, char* const buffer, unsigned int capacity) {
    return ::new (static_cast<void*>(self)) JNFixedStringBase(buffer, capacity);
}

JNFixedString<4>* JN_THISCALL construct_default(JNFixedString<4>* self) {
    return ::new (static_cast<void*>(self)) JNFixedString<4>();
}

JNFixedString<4>* JN_THISCALL construct_copy(JNFixedString<4>* self, const JNFixedString<4>& other) {
    return ::new (static_cast<void*>(self)) JNFixedString<4>(other);
}

}  // namespace jn_msvc
