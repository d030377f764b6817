// The DLL entry point: every notification succeeds. The Pentium 4 builds'
// probe runs before this, among the runtime's static initialisers.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
