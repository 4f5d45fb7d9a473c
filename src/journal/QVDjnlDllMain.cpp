// Entry point of the QVDjnl DLL. It only reports success: the library's
// globals are made by the C++ runtime's load-time initialisers, which run
// before this is called, and nothing is to be done per process or thread.
#ifdef _WIN32
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
