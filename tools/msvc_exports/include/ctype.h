/* Declarations only, for compiling text/ for the Microsoft ABI on a machine
 * without Microsoft's headers: the export check reads the object's export
 * directives and never links it. */
#pragma once
extern "C" int __cdecl tolower(int);
extern "C" int __cdecl toupper(int);
