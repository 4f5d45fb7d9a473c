// Where the locks of Platform::TryLock lie in a file: a fact of the
// library's layer that the program layer's writer probe reads as well, so
// it is written down once, here. Internal to the two layers.
#pragma once

#include "Platform.h"

#include <cstdint>

namespace Plat {

// POSIX: eWriter is an exclusive lock on byte 0, eReader a shared lock on
// byte 1. Lock bytes may lie past the end of the file; nothing is written
// there.
constexpr uint64_t g_nPosixWriterByte = 0;
constexpr uint64_t g_nPosixReaderByte = 1;

// Windows: byte-range locks are mandatory there (a locked byte can be
// neither read nor written through another handle), so the lock bytes lie
// far beyond any size a file reaches; locking past the end is allowed and
// never changes the size.
constexpr uint64_t g_nWin32LockBase = uint64_t{1} << 62;
constexpr uint64_t g_nWin32WriterByte = g_nWin32LockBase + 0;
constexpr uint64_t g_nWin32ReaderByte = g_nWin32LockBase + 1;

#if defined(_WIN32)
// True when hFile itself holds eWriter. Windows cannot say which handle
// holds a lock, and lets a handle take a shared lock over its own
// exclusive one (whose first unlock then drops the exclusive one), so the
// writer probe asks the layer's own record of the handle's locks first.
bool HoldsWriterLock(FileHandle hFile);
#endif

}  // namespace Plat
