// Export macro of the QVCmn library: dllexport while building it, dllimport
// when a caller uses it on Windows, default visibility elsewhere. Every other
// symbol of the library is hidden (the build compiles with hidden visibility).
#pragma once

#if defined(_WIN32)
#  if defined(QVCMN_BUILDING)
#    define QVCMN_API __declspec(dllexport)
#  else
#    define QVCMN_API __declspec(dllimport)
#  endif
#else
#  define QVCMN_API __attribute__((visibility("default")))
#endif
