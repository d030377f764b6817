/* Declarations only (see ctype.h). */
#pragma once
/* Takes the target compiler's own size type; C++ allows the identical typedef in stdio.h to appear
   in the same translation unit. */
typedef decltype(sizeof 0) size_t;
extern "C" size_t __cdecl strlen(const char*);
extern "C" size_t __cdecl strspn(const char*, const char*);
extern "C" size_t __cdecl strcspn(const char*, const char*);
extern "C" int __cdecl memcmp(const void*, const void*, size_t);
extern "C" void* __cdecl memmove(void*, const void*, size_t);
extern "C" void* __cdecl memcpy(void*, const void*, size_t);
