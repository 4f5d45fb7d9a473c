// The SIGBUS guard of the POSIX mappings (see MapGuard.h). Beside
// PlatformPosix.cpp the one file with OS headers on POSIX: the signal
// handler and its table are kept apart from the calls it guards.
//
// The handler touches only lock-free atomics of the table, the action
// saved before it was set and errno, and calls mmap, sigaction and raise.
// mmap is not on POSIX's list of async-signal-safe calls, but on Linux it
// is a plain system call that takes no lock of the C library, and it is
// called only for a fault in one of our own mappings, where the other
// choice is the death of the process.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "MapGuard.h"
#include "Platform.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace Plat::MapGuard {

namespace {


enum : uint32_t {
    eFree = 0,     // no mapping
    eEntering = 1, // taken by Enter, its range not written yet
    eLive = 2,     // the range is the mapping's: faults in it are ours
};

// One mapping. The handler reads m_nState first and the range only when
// it is eLive; Enter writes the range before it makes the slot live, Leave
// frees it before the range is unmapped.
struct Slot {
    std::atomic<uint32_t> m_nState{eFree};
    std::atomic<uintptr_t> m_nStart{0};  // page-aligned
    std::atomic<uintptr_t> m_nEnd{0};    // page-aligned, past the last byte
    std::atomic<uint32_t> m_nWritable{0};
};

Slot g_aSlots[g_nMaxMappings];
std::atomic<uint32_t> g_anFault[g_nMaxMappings];  // per slot: a page faulted since Enter
std::atomic<size_t> g_nNextSlot{0};              // where the search for a free slot starts
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the signal handler reads the table without locks");

// Set once, before the handler: the action it passes foreign faults to.
struct sigaction g_previous = {};
size_t g_nPageSize = 4096;

void PassOn(int nSignal, siginfo_t* pInfo, void* pContext) {
    const bool bSent = pInfo == nullptr || pInfo->si_code <= 0;  // kill, sigqueue, raise: no fault to repeat
    if ((g_previous.sa_flags & SA_SIGINFO) != 0) {
        if (g_previous.sa_sigaction != nullptr) g_previous.sa_sigaction(nSignal, pInfo, pContext);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(nSignal);
        return;
    }
    // A sent signal that was ignored stays ignored. A real fault is never
    // ignored by the OS (it takes the default action then), and neither is
    // it here.
    if (g_previous.sa_handler == SIG_IGN && bSent) return;
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(nSignal, &fallback, nullptr);
    // Blocked while the handler runs: pending, it ends the process as soon
    // as the handler returns. A fault ends it by repeating.
    if (bSent) raise(nSignal);
}

// A fault in a live mapping: from the faulting page to the mapping's end,
// anonymous pages (zeros, private) with the mapping's protection take the
// place of the file's, so this access and every later one complete. The
// file's pages before it stay as they are.
bool TakeOver(uintptr_t nAddress) {
    for (size_t i = 0; i < g_nMaxMappings; ++i) {
        Slot& slot = g_aSlots[i];
        if (slot.m_nState.load(std::memory_order_acquire) != eLive) continue;
        const uintptr_t nStart = slot.m_nStart.load(std::memory_order_relaxed);
        const uintptr_t nEnd = slot.m_nEnd.load(std::memory_order_relaxed);
        if (nAddress < nStart || nAddress >= nEnd) continue;
        const uintptr_t nPage = nAddress - (nAddress - nStart) % g_nPageSize;
        const int nProt = slot.m_nWritable.load(std::memory_order_relaxed) != 0 ? PROT_READ | PROT_WRITE : PROT_READ;
        void* pZero = ::mmap(reinterpret_cast<void*>(nPage), nEnd - nPage, nProt,
                             MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pZero == MAP_FAILED) return false;
        g_anFault[i].store(1, std::memory_order_release);
        g_nCutFaults.fetch_add(1, std::memory_order_release);  // after the flag: a moved count finds it raised
        return true;
    }
    return false;
}

extern "C" void OnBusError(int nSignal, siginfo_t* pInfo, void* pContext) {
    const int nErrno = errno;
    const bool bFault = pInfo != nullptr && pInfo->si_code > 0;
    if (!bFault || !TakeOver(reinterpret_cast<uintptr_t>(pInfo->si_addr))) PassOn(nSignal, pInfo, pContext);
    errno = nErrno;
}

// When the library is unloaded (or the process ends), the handler's code
// goes: the action found at the first mapping is put back, unless the
// program has set another one since.
struct Restore {
    std::atomic<bool> m_bInstalled{false};
    ~Restore() {
        if (!m_bInstalled.load()) return;
        struct sigaction now = {};
        if (sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
            now.sa_sigaction == OnBusError) {
            sigaction(SIGBUS, &g_previous, nullptr);
        }
    }
};
Restore g_restore;

// 0, or sigaction's errno. The signals the previous handler blocked are
// blocked while the guard runs, so a handler it passes a fault on to runs
// as it did before; its SA_RESTART is kept for a sent SIGBUS that stops a
// system call.
int Install() {
    const long nPage = ::sysconf(_SC_PAGESIZE);
    if (nPage > 0) g_nPageSize = static_cast<size_t>(nPage);
    struct sigaction old = {};
    if (sigaction(SIGBUS, nullptr, &old) != 0) return errno;
    g_previous = old;
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | (old.sa_flags & SA_RESTART);
    action.sa_mask = old.sa_mask;
    if (sigaction(SIGBUS, &action, nullptr) != 0) return errno;
    g_restore.m_bInstalled = true;
    return 0;
}

}  // namespace

std::atomic<uint32_t>* Enter(void* pStart, size_t nBytes, bool bWritable, int* pnCode) {
    static const int s_nInstalled = Install();  // once, thread-safe
    if (s_nInstalled != 0) {
        *pnCode = s_nInstalled;
        return nullptr;
    }
    const auto nStart = reinterpret_cast<uintptr_t>(pStart);
    const uintptr_t nEnd = nStart + nBytes + (g_nPageSize - nBytes % g_nPageSize) % g_nPageSize;
    const size_t nFirst = g_nNextSlot.load(std::memory_order_relaxed);
    for (size_t n = 0; n < g_nMaxMappings; ++n) {
        const size_t i = (nFirst + n) % g_nMaxMappings;
        uint32_t nFree = eFree;
        if (!g_aSlots[i].m_nState.compare_exchange_strong(nFree, eEntering, std::memory_order_acquire)) continue;
        g_aSlots[i].m_nStart.store(nStart, std::memory_order_relaxed);
        g_aSlots[i].m_nEnd.store(nEnd, std::memory_order_relaxed);
        g_aSlots[i].m_nWritable.store(bWritable ? 1 : 0, std::memory_order_relaxed);
        g_anFault[i].store(0, std::memory_order_relaxed);
        g_aSlots[i].m_nState.store(eLive, std::memory_order_release);
        g_nNextSlot.store((i + 1) % g_nMaxMappings, std::memory_order_relaxed);
        return &g_anFault[i];
    }
    *pnCode = ENOMEM;
    return nullptr;
}

void Leave(const std::atomic<uint32_t>* pFlag) {
    if (pFlag == nullptr) return;
    const auto i = static_cast<size_t>(pFlag - g_anFault);
    if (i >= g_nMaxMappings) return;
    g_aSlots[i].m_nState.store(eFree, std::memory_order_seq_cst);
}

}  // namespace Plat::MapGuard
