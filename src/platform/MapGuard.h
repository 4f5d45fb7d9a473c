// The guard of the POSIX mappings against a file cut under them.
//
// Another process may shorten a file that this one maps. Touching a mapped
// page past the new end raises SIGBUS, whose default action ends the
// process. The guard turns that fault into a flag: every mapping that
// PosixPlatform::Map makes is entered in a fixed table, and one
// process-wide SIGBUS handler puts anonymous zero pages in place of the
// faulting page and the rest of its mapping, raises that mapping's flag
// and returns, so the access completes (reading zeros, or storing into
// memory no file backs). The owner of the mapping looks at the flag
// (Plat::WasCut) after its accesses and before it hands out what it read or
// acknowledges what it stored.
//
// The handler is set once, at the first mapping, with SA_SIGINFO and
// SA_ONSTACK (a thread's alternate stack is used when it has one). A fault
// outside every guarded mapping, or a SIGBUS sent by a process (kill,
// sigqueue), goes to the action that was in place before: a handler is
// called as the OS would have called it; the default action or ignore
// puts the default action back, so the fault repeats (a sent signal is
// raised again) and the process ends as it would have without the guard.
// A program that sets its own SIGBUS handler after the first mapping
// replaces the guard and must pass on the faults it does not own to the
// action it replaced, as the guard does. When the library is unloaded or
// the process ends, the action found at the first mapping is put back
// (unless the program set another one since); mappings touched after that
// are unguarded again.
//
// Not compiled on Windows, where a mapped file cannot be shortened.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Plat::MapGuard {

// Mappings that can be guarded at once. A Map beyond them fails (ENOMEM):
// an unguarded mapping could end the process.
constexpr size_t g_nMaxMappings = 4096;

// Enters [pStart, pStart + nBytes), rounded up to whole pages, mapped with
// bWritable; sets the handler first when it is not set yet. The mapping's
// flag (0 = no fault yet), or null with *pnCode the errno (ENOMEM: the
// table is full; sigaction's code when the handler could not be set).
// Any thread.
std::atomic<uint32_t>* Enter(void* pStart, size_t nBytes, bool bWritable, int* pnCode);
// Takes a mapping out again; call it before the range is unmapped, so no
// fault of a later mapping at the same addresses is taken for this one's.
void Leave(const std::atomic<uint32_t>* pFlag);

}  // namespace Plat::MapGuard
