/* Declarations only (see ctype.h). */
#pragma once
typedef decltype(sizeof 0) size_t;
extern "C" int __cdecl _snprintf(char*, size_t, const char*, ...);
extern "C" int __cdecl snprintf(char*, size_t, const char*, ...);
