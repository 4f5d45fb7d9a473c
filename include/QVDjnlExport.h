// Export macro of the QVDjnl library: dllexport while building it, dllimport
// when a caller uses it on Windows, default visibility elsewhere. Every other
// symbol of the library is hidden (the build compiles with hidden visibility).
#pragma once

#if defined(_WIN32)
#  if defined(QVDJNL_BUILDING)
#    define QVDJNL_API __declspec(dllexport)
#  else
#    define QVDJNL_API __declspec(dllimport)
#  endif
#else
#  define QVDJNL_API __attribute__((visibility("default")))
#endif
