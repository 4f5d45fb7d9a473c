// A platform for tests that forwards to a real one and fails chosen calls.
//
// Every call of a failable kind is counted. FailNth(kind, n) makes the
// n-th call of that kind after arming fail (once, or that call and all
// later ones) without reaching the wrapped platform, so a failure leaves
// the file exactly as it was. A test runs its scenario with n = 1, 2, 3 ...
// until InjectedCount() stays 0: then every call of the kind was failed
// once, with no list of failure points to keep up to date.
//
// Three knobs stand for conditions no test machine has at will: a disk of
// a chosen size (SetSpaceLimit), a copy-on-write file system
// (SetCopyOnWrite) and an OS whose file sync misses the stores of a
// mapping already gone (SetSyncFileCoversUnmappedStores), as Windows'.
//
// Install it with ScopedPlatform. Only code that calls Plat::Current() in
// the same binary sees it: link the object libraries (QVClaObjects ...),
// not the shared libraries, whose copy of the platform layer is hidden.
#pragma once

#include "Platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Plat {

enum class CallKind {
    eOpen,         // OpenRead, OpenWrite
    eLock,         // TryLock, NoOtherUsers, ClaimSoleUse
    eSize,         // GetSize
    eReserve,      // Reserve
    eTruncate,     // Truncate
    eRead,         // ReadAt
    eWrite,        // WriteAt
    eMap,          // Map
    eSync,         // SyncMapping, SyncFile, SyncParentFolder
    eFindData,     // FindData
    eCopyOnWrite,  // IsCopyOnWrite
    eRelease,      // ReleasePages: a hint, so a fault drops it and nobody sees it
};
constexpr size_t g_nCallKinds = static_cast<size_t>(CallKind::eRelease) + 1;

// The code an injected failure reports unless FailNth names another: a
// failed device, EIO on POSIX and ERROR_WRITE_FAULT on Windows (where a
// code is GetLastError's, and 5, EIO's number, is ERROR_ACCESS_DENIED). An
// injected failure's kind is KindOfCode of its code, as the real
// platform's is.
extern const int g_nInjectedCode;
// The code the real platform reports for a full disk: ENOSPC on POSIX,
// ERROR_DISK_FULL on Windows. The space limit reports it.
extern const int g_nDiskFullCode;

const char* CallKindName(CallKind eKind);

class FaultPlatform final : public Platform {
public:
    enum class Repeat {
        eOnce,        // only the n-th call fails
        eFromThenOn,  // the n-th call and every later one fail
    };

    // pInner: the platform calls are forwarded to; Native() when null.
    explicit FaultPlatform(Platform* pInner = nullptr);

    // Arms a fault for the n-th (1-based) call of eKind from now on,
    // replacing any fault armed for that kind. nNth == 0 disarms it. The
    // failed call reports nCode (ENOSPC for a full disk, say) and
    // CallKindName(eKind) as the call.
    void FailNth(CallKind eKind, uint64_t nNth, Repeat eRepeat = Repeat::eOnce, int nCode = g_nInjectedCode);
    void DisarmAll();

    // Calls of eKind since construction, failed ones included.
    uint64_t CallCount(CallKind eKind) const;
    // Faults injected since construction, of one kind or of all kinds.
    uint64_t InjectedCount(CallKind eKind) const;
    uint64_t InjectedCount() const;

    // A disk of nBytes (0 = no limit, the default), for the file as if it
    // had the disk to itself: a Reserve or WriteAt that would leave a file
    // longer than nBytes, and longer than it is, fails with g_nDiskFullCode
    // without reaching the wrapped platform (the file keeps its size and
    // bytes; a write is refused whole, where a real disk may store part of
    // it). Calls that do not grow a file, Truncate and stores into a
    // mapping pass; holes count as taken space. Checked after FailNth's
    // fault, and counted apart from it (SpaceLimitHits, not InjectedCount).
    void SetSpaceLimit(uint64_t nBytes);
    uint64_t SpaceLimitHits() const;  // calls refused by the limit since construction

    // The answer IsCopyOnWrite gives for every file (after FailNth's fault);
    // nullopt, the default, asks the wrapped platform.
    void SetCopyOnWrite(std::optional<bool> obCow);
    // The answer SyncFileCoversUnmappedStores gives; nullopt, the default,
    // asks the wrapped platform.
    void SetSyncFileCoversUnmappedStores(std::optional<bool> obCovers);

    bool OpenRead(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) override;
    bool OpenWrite(const std::filesystem::path& path, FileHandle* pFile, OsError* pError) override;
    void Close(FileHandle hFile) override;
    bool TryLock(FileHandle hFile, Lock eLock, OsError* pError) override;
    bool NoOtherUsers(FileHandle hFile, OsError* pError) override;
    bool ClaimSoleUse(FileHandle hFile, OsError* pError) override;
    bool GetSize(FileHandle hFile, uint64_t* pnSize, OsError* pError) override;
    bool FindData(FileHandle hFile, uint64_t nFrom, uint64_t* pnStart, uint64_t* pnEnd, OsError* pError) override;
    bool IsCopyOnWrite(FileHandle hFile, bool* pbCow, OsError* pError) override;
    bool Reserve(FileHandle hFile, uint64_t nFrom, uint64_t nNewSize, OsError* pError) override;
    bool Truncate(FileHandle hFile, uint64_t nNewSize, OsError* pError) override;
    bool ReadAt(FileHandle hFile, uint64_t nOffset, void* pBuffer, size_t nBytes, OsError* pError) override;
    bool WriteAt(FileHandle hFile, uint64_t nOffset, const void* pBuffer, size_t nBytes, OsError* pError) override;
    bool Map(FileHandle hFile, uint64_t nOffset, size_t nBytes, bool bWritable, Mapping* pMapping,
             OsError* pError) override;
    void Unmap(Mapping* pMapping) override;
    void ReleasePages(const Mapping& mapping, size_t nOffset, size_t nBytes) override;
    bool SyncMapping(const Mapping& mapping, size_t nOffset, size_t nBytes, OsError* pError) override;
    bool SyncFile(FileHandle hFile, OsError* pError) override;
    bool SyncParentFolder(const std::filesystem::path& path, OsError* pError) override;
    bool SyncFileCoversUnmappedStores() const override;
    size_t MapGranularity() const override;

private:
    struct Plan {
        uint64_t m_nFailAt = 0;  // absolute call number to fail; 0 = disarmed
        bool m_bFromThenOn = false;
        int m_nCode = 0;
    };

    // Counts the call; true when it is to fail, with *pError filled in.
    bool ShouldFail(CallKind eKind, OsError* pError);
    // True when growing the file to nEnd bytes would pass the space limit,
    // with *pError filled in as a full disk.
    bool ExceedsSpace(FileHandle hFile, uint64_t nEnd, const char* pszCall, OsError* pError);

    Platform& m_inner;
    std::array<uint64_t, g_nCallKinds> m_anCalls{};
    std::array<uint64_t, g_nCallKinds> m_anInjected{};
    std::array<Plan, g_nCallKinds> m_aPlans{};
    uint64_t m_nSpaceLimit = 0;  // bytes; 0 = none
    uint64_t m_nSpaceLimitHits = 0;
    std::optional<bool> m_obCopyOnWrite;
    std::optional<bool> m_obSyncCoversUnmapped;
};

// Installs a platform for its lifetime and restores the one in use before
// (the native one unless guards are nested). Not copyable.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& platform);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* m_pPrevious;  // null = native
};

}  // namespace Plat
