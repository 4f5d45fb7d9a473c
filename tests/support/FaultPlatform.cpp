/*
 * Wraps another Platform so that a test can make chosen calls fail. Most operations first pass
 * through ShouldFail, which counts the call under its kind and checks it against the fault armed
 * for that kind; only a call that gets through is forwarded to m_inner. Reserve and WriteAt then
 * face a second gate, ExceedsSpace, which compares the new end of the file with the simulated disk
 * size. ScopedPlatform makes such an object the current platform for the length of a scope.
 */
#include "FaultPlatform.h"

#include <cerrno>
#include <cstdint>

namespace Plat {

// Codes of the OS the test runs on, as the real platform reports them
// (winerror.h is for the platform layer only, hence the numbers).
#ifdef _WIN32
const int g_nInjectedCode = 29;   // ERROR_WRITE_FAULT
const int g_nDiskFullCode = 112;  // ERROR_DISK_FULL
#else
const int g_nInjectedCode = EIO;
const int g_nDiskFullCode = ENOSPC;
#endif

namespace {
// The enumerators carry no explicit values, so they run from 0 and index the per-kind arrays
// directly. Those arrays are sized from eRelease, so a new kind must go before it or g_nCallKinds
// must change too.
size_t IndexOf(CallKind eKind) {
    return static_cast<size_t>(eKind);
}
}  // namespace

const char* CallKindName(CallKind eKind) {
    switch (eKind) {
        case CallKind::eOpen: return "injected open";
        case CallKind::eLock: return "injected lock";
        case CallKind::eSize: return "injected size";
        case CallKind::eReserve: return "injected reserve";
        case CallKind::eTruncate: return "injected truncate";
        case CallKind::eRead: return "injected read";
        case CallKind::eWrite: return "injected write";
        case CallKind::eMap: return "injected map";
        case CallKind::eSync: return "injected sync";
        case CallKind::eFindData: return "injected find data";
        case CallKind::eCopyOnWrite: return "injected copy-on-write query";
        case CallKind::eRelease: return "injected release";
    }
    // Reached only by a value that is no enumerator. With no default case above, a compiler can
    // warn when a new kind has no name.
    return "injected";
}

// The wrapped platform is held by reference and not owned, so it must outlive this object.
FaultPlatform::FaultPlatform(Platform* pInner) : m_inner(pInner != nullptr ? *pInner : Native()) {}

void FaultPlatform::FailNth(CallKind eKind, uint64_t nNth, Repeat eRepeat, int nCode) {
    Plan& plan = m_aPlans[IndexOf(eKind)];
    // Stored as an absolute call number, since the counters are never reset: after 5 calls of a
    // kind, nNth = 2 gives 7. One object can thus be armed again between scenarios.
    plan.m_nFailAt = nNth == 0 ? 0 : m_anCalls[IndexOf(eKind)] + nNth;
    plan.m_bFromThenOn = eRepeat == Repeat::eFromThenOn;
    plan.m_nCode = nCode;
}

// Clears only the armed faults; the counters, the space limit and the two overrides stay as they
// are.
void FaultPlatform::DisarmAll() {
    m_aPlans.fill(Plan{});
}

uint64_t FaultPlatform::CallCount(CallKind eKind) const {
    return m_anCalls[IndexOf(eKind)];
}

uint64_t FaultPlatform::InjectedCount(CallKind eKind) const {
    return m_anInjected[IndexOf(eKind)];
}

uint64_t FaultPlatform::InjectedCount() const {
    uint64_t nTotal = 0;
    for (const uint64_t nInjected : m_anInjected) {
        nTotal += nInjected;
    }
    return nTotal;
}

void FaultPlatform::SetSpaceLimit(uint64_t nBytes) {
    m_nSpaceLimit = nBytes;
}

uint64_t FaultPlatform::SpaceLimitHits() const {
    return m_nSpaceLimitHits;
}

void FaultPlatform::SetCopyOnWrite(std::optional<bool> obCow) {
    m_obCopyOnWrite = obCow;
}

void FaultPlatform::SetSyncFileCoversUnmappedStores(std::optional<bool> obCovers) {
    m_obSyncCoversUnmapped = obCovers;
}

bool FaultPlatform::ExceedsSpace(FileHandle hFile, uint64_t nEnd, const char* pszCall, OsError* pError) {
    if (m_nSpaceLimit == 0 || nEnd <= m_nSpaceLimit) {
        return false;
    }
    // Past the limit, only growth is refused. A size that cannot be read
    // lets the call go on, to fail or not on its own.
    uint64_t nSize = 0;
    // Asks m_inner directly, so this probe neither counts as an eSize call nor sets off a fault
    // armed for one. With a limit of 4096 and a file already 8192 long, an end of 6000 passes and
    // an end of 9000 is refused.
    if (!m_inner.GetSize(hFile, &nSize, nullptr) || nEnd <= nSize) {
        return false;
    }
    ++m_nSpaceLimitHits;
    if (pError != nullptr) {
        pError->m_eKind = KindOfCode(g_nDiskFullCode);
        pError->m_nCode = g_nDiskFullCode;
        pError->m_pszCall = pszCall;
    }
    return true;
}

bool FaultPlatform::ShouldFail(CallKind eKind, OsError* pError) {
    const size_t nIndex = IndexOf(eKind);
    // Counted before the comparison, which makes call numbers 1-based. With m_nFailAt = 7, a
    // one-time fault hits call 7 alone and then stays behind the counter, while eFromThenOn also
    // hits 8, 9 and so on.
    const uint64_t nCall = ++m_anCalls[nIndex];
    const Plan& plan = m_aPlans[nIndex];
    const bool bFail =
        plan.m_nFailAt != 0 && (nCall == plan.m_nFailAt || (plan.m_bFromThenOn && nCall > plan.m_nFailAt));
    if (bFail) {
        ++m_anInjected[nIndex];
        if (pError != nullptr) {
            pError->m_eKind = KindOfCode(plan.m_nCode);
            pError->m_nCode = plan.m_nCode;
            pError->m_pszCall = CallKindName(eKind);
        }
    }
    return bFail;
}

bool FaultPlatform::OpenRead(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) {
    // The handle is overwritten on an injected failure, so the caller cannot go on with an old
    // value.
    if (ShouldFail(CallKind::eOpen, pError)) {
        *pFile = g_hInvalidFile;
        return false;
    }
    return m_inner.OpenRead(path, pFile, pError);
}

bool FaultPlatform::OpenWrite(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) {
    if (ShouldFail(CallKind::eOpen, pError)) {
        *pFile = g_hInvalidFile;
        return false;
    }
    return m_inner.OpenWrite(path, pFile, pError);
}

// Neither counted nor failable, so handles are still released while faults are armed.
void FaultPlatform::Close(FileHandle hFile) {
    m_inner.Close(hFile);
}

bool FaultPlatform::TryLock(FileHandle hFile, Lock eLock, OsError* pError) {
    // The order of the operands matters: were the inner call first, a lock could really be taken
    // and yet be reported as failed. The methods below written this way rely on the same short
    // circuit.
    return !ShouldFail(CallKind::eLock, pError) && m_inner.TryLock(hFile, eLock, pError);
}

bool FaultPlatform::NoOtherUsers(FileHandle hFile, OsError* pError) {
    return !ShouldFail(CallKind::eLock, pError) && m_inner.NoOtherUsers(hFile, pError);
}

bool FaultPlatform::ClaimSoleUse(FileHandle hFile, OsError* pError) {
    return !ShouldFail(CallKind::eLock, pError) && m_inner.ClaimSoleUse(hFile, pError);
}

bool FaultPlatform::GetSize(FileHandle hFile, uint64_t* pnSize, OsError* pError) {
    return !ShouldFail(CallKind::eSize, pError) && m_inner.GetSize(hFile, pnSize, pError);
}

bool FaultPlatform::FindData(FileHandle hFile, uint64_t nFrom, uint64_t* pnStart, uint64_t* pnEnd,
                             OsError* pError) {
    return !ShouldFail(CallKind::eFindData, pError) && m_inner.FindData(hFile, nFrom, pnStart, pnEnd, pError);
}

bool FaultPlatform::IsCopyOnWrite(FileHandle hFile, bool* pbCow, OsError* pError) {
    // Runs before the override is looked at, so calls are counted even when the answer is fixed.
    if (ShouldFail(CallKind::eCopyOnWrite, pError)) {
        return false;
    }
    if (m_obCopyOnWrite.has_value()) {
        *pbCow = *m_obCopyOnWrite;
        return true;
    }
    return m_inner.IsCopyOnWrite(hFile, pbCow, pError);
}

bool FaultPlatform::Reserve(FileHandle hFile, uint64_t nFrom, uint64_t nNewSize, OsError* pError) {
    // The limit looks at nNewSize only; nFrom plays no part in it.
    return !ShouldFail(CallKind::eReserve, pError) &&
           !ExceedsSpace(hFile, nNewSize, "space limit (reserve)", pError) &&
           m_inner.Reserve(hFile, nFrom, nNewSize, pError);
}

bool FaultPlatform::Truncate(FileHandle hFile, uint64_t nNewSize, OsError* pError) {
    return !ShouldFail(CallKind::eTruncate, pError) && m_inner.Truncate(hFile, nNewSize, pError);
}

bool FaultPlatform::ReadAt(FileHandle hFile, uint64_t nOffset, void* pBuffer, size_t nBytes, OsError* pError) {
    return !ShouldFail(CallKind::eRead, pError) && m_inner.ReadAt(hFile, nOffset, pBuffer, nBytes, pError);
}

bool FaultPlatform::WriteAt(FileHandle hFile, uint64_t nOffset, const void* pBuffer, size_t nBytes,
                            OsError* pError) {
    // In the limit check below, an empty write is exempt because it has no end to test. With a
    // limit of 4096, 200 bytes at offset 4000 end at 4200 and are refused if the file is shorter
    // than that.
    if (ShouldFail(CallKind::eWrite, pError)) {
        return false;
    }
    // An end that overflows is left to the wrapped platform to refuse.
    if (nBytes > 0 && nOffset <= UINT64_MAX - nBytes &&
        ExceedsSpace(hFile, nOffset + nBytes, "space limit (write)", pError)) {
        return false;
    }
    return m_inner.WriteAt(hFile, nOffset, pBuffer, nBytes, pError);
}

bool FaultPlatform::Map(FileHandle hFile, uint64_t nOffset, size_t nBytes, bool bWritable, Mapping* pMapping,
                        OsError* pError) {
    if (ShouldFail(CallKind::eMap, pError)) {
        *pMapping = Mapping{};
        return false;
    }
    return m_inner.Map(hFile, nOffset, nBytes, bWritable, pMapping, pError);
}

void FaultPlatform::Unmap(Mapping* pMapping) {
    m_inner.Unmap(pMapping);
}

void FaultPlatform::ReleasePages(const Mapping& mapping, size_t nOffset, size_t nBytes) {
    // There is no error to hand back, so a dropped call shows only in InjectedCount.
    if (!ShouldFail(CallKind::eRelease, nullptr)) {
        m_inner.ReleasePages(mapping, nOffset, nBytes);
    }
}

// All three sync methods advance one counter: if a scenario calls SyncMapping, SyncFile and
// SyncParentFolder in turn, FailNth(eSync, 2) hits SyncFile.
bool FaultPlatform::SyncMapping(const Mapping& mapping, size_t nOffset, size_t nBytes, OsError* pError) {
    return !ShouldFail(CallKind::eSync, pError) && m_inner.SyncMapping(mapping, nOffset, nBytes, pError);
}

bool FaultPlatform::SyncFile(FileHandle hFile, OsError* pError) {
    return !ShouldFail(CallKind::eSync, pError) && m_inner.SyncFile(hFile, pError);
}

bool FaultPlatform::SyncParentFolder(const std::filesystem::path& path, OsError* pError) {
    return !ShouldFail(CallKind::eSync, pError) && m_inner.SyncParentFolder(path, pError);
}

bool FaultPlatform::SyncFileCoversUnmappedStores() const {
    return m_obSyncCoversUnmapped.value_or(m_inner.SyncFileCoversUnmappedStores());
}

size_t FaultPlatform::MapGranularity() const {
    return m_inner.MapGranularity();
}

// The previous platform is read in the initialiser, before the body replaces it. The platform
// passed in must outlive the guard.
ScopedPlatform::ScopedPlatform(Platform& platform)
    : m_pPrevious(&Current() == &Native() ? nullptr : &Current()) {
    SetPlatformForTesting(&platform);
}

// Nested guards must end in reverse order of creation, or an outer one would remove a platform
// that an inner one still expects to be installed.
ScopedPlatform::~ScopedPlatform() {
    SetPlatformForTesting(m_pPrevious);
}

}  // namespace Plat
