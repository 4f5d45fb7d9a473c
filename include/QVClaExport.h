// Export macro of the QVCla library: dllexport while building it, dllimport
// when a caller uses it on Windows, default visibility elsewhere. Every other
// symbol of the library is hidden (the build compiles with hidden visibility).
#pragma once

#if defined(_WIN32)
#  if defined(QVCLA_BUILDING)
#    define QVCLA_API __declspec(dllexport)
#  else
#    define QVCLA_API __declspec(dllimport)
#  endif
#else
#  define QVCLA_API __attribute__((visibility("default")))
#endif
