// The version of the headers a program was compiled with, and the call that
// tells the version of the QVDjnl library it runs with: a program built
// against one version and run with another can tell by comparing the two.
// Kept equal to the CMake project version (the configure step refuses a
// mismatch). The macros are plain C too, for callers of <qvdjnl_c.h>, whose
// qvdjnl_version() returns the same string as QVDjnlLibraryVersion().
#pragma once

#define QVDJNL_VERSION_MAJOR 1
#define QVDJNL_VERSION_MINOR 0
#define QVDJNL_VERSION_PATCH 0
#define QVDJNL_VERSION_STRING "1.0.0"

#ifdef __cplusplus
#include <QVDjnlExport.h>

// "major.minor.patch" of the library itself, a static string.
QVDJNL_API const char* QVDjnlLibraryVersion();
#endif
