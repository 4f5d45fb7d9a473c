// The fault-injecting platform fails exactly the calls it was told to and
// forwards all others unchanged.
#include "FaultPlatform.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Plat::CallKind;
using Plat::FaultPlatform;
using Plat::FileHandle;
using Plat::OsError;

// Checks FaultPlatform, a wrapper that counts calls by CallKind, fails chosen ones and passes the
// rest on to the platform it wraps. A test arms a fault with FailNth, makes calls directly or
// through CallOnce, and then compares the results with the errors, the counters and the state of
// the file. The fixture's own setup goes through the same wrapper, so counts for some kinds are
// not zero when a test starts. Further cases cover a simulated disk limit, forced copy-on-write
// answers, and the nesting of installed platforms.
class FaultPlatformTest : public ::testing::Test {
protected:
    FaultPlatformTest() {
        // A one-page file with a handle and a mapping, so every kind has a
        // call that succeeds when no fault is injected.
        EXPECT_TRUE(m_fault.OpenWrite(m_file, &m_hFile, nullptr));
        EXPECT_TRUE(m_fault.Reserve(m_hFile, 0, m_fault.MapGranularity(), nullptr));
        EXPECT_TRUE(m_fault.Map(m_hFile, 0, m_fault.MapGranularity(), true, &m_mapping, nullptr));
    }
    ~FaultPlatformTest() override {
        // A test may have unmapped m_mapping already; Unmap leaves an emptied mapping alone. The
        // body runs before m_dir is destroyed, so nothing holds the file when its folder is
        // removed.
        m_fault.Unmap(&m_mapping);
        m_fault.Close(m_hFile);
    }

    // One call of the kind, through the wrapper; opened handles are closed.
    // ReleasePages has no result to fail: its call is true.
    bool CallOnce(CallKind eKind, OsError* pError) {
        // These locals only give the calls somewhere to write. CallOnce reports success or failure
        // and drops the data.
        char aBuffer[4] = {};
        uint64_t nSize = 0;
        uint64_t nStart = 0;
        uint64_t nEnd = 0;
        bool bCow = false;
        // There is no default case, so a compiler that checks enum switches can point out a kind
        // added later. The return after the switch covers values outside the enum.
        switch (eKind) {
            case CallKind::eOpen: {
                FileHandle hFile = Plat::g_hInvalidFile;
                const bool bOk = m_fault.OpenRead(m_file, &hFile, pError);
                // After an injected failure hFile is the invalid handle, so Close is called with
                // it here too.
                m_fault.Close(hFile);
                return bOk;
            }
            case CallKind::eLock: return m_fault.TryLock(m_hFile, Plat::Lock::eReader, pError);
            case CallKind::eSize: return m_fault.GetSize(m_hFile, &nSize, pError);
            case CallKind::eReserve: return m_fault.Reserve(m_hFile, 0, m_fault.MapGranularity(), pError);
            // Reserve and Truncate ask for the one-granule size the file already has, and the
            // write stays inside it. CallOnce can therefore be repeated in any order without
            // changing the size or disturbing m_mapping.
            case CallKind::eTruncate: return m_fault.Truncate(m_hFile, m_fault.MapGranularity(), pError);
            case CallKind::eRead: return m_fault.ReadAt(m_hFile, 0, aBuffer, sizeof aBuffer, pError);
            case CallKind::eWrite: return m_fault.WriteAt(m_hFile, 0, "abcd", 4, pError);
            case CallKind::eMap: {
                Plat::Mapping mapping;
                const bool bOk = m_fault.Map(m_hFile, 0, m_fault.MapGranularity(), false, &mapping, pError);
                m_fault.Unmap(&mapping);
                return bOk;
            }
            case CallKind::eSync: return m_fault.SyncFile(m_hFile, pError);
            case CallKind::eFindData: return m_fault.FindData(m_hFile, 0, &nStart, &nEnd, pError);
            case CallKind::eCopyOnWrite: return m_fault.IsCopyOnWrite(m_hFile, &bCow, pError);
            case CallKind::eRelease: m_fault.ReleasePages(m_mapping, 0, m_mapping.m_nSize); return true;
        }
        return false;
    }

    // Goes through the wrapper, so it counts as an eSize call and would be hit by a fault armed
    // for that kind.
    uint64_t Size() {
        uint64_t nSize = 0;
        EXPECT_TRUE(m_fault.GetSize(m_hFile, &nSize, nullptr));
        return nSize;
    }

    QVTest::TempDir m_dir{"fault"};
    std::filesystem::path m_file = m_dir.File("archive.bin");
    FaultPlatform m_fault;
    FileHandle m_hFile = Plat::g_hInvalidFile;
    Plat::Mapping m_mapping;
};

// The kinds whose calls can report a failure (all but eRelease).
const CallKind g_aeKinds[] = {CallKind::eOpen,     CallKind::eLock,  CallKind::eSize,  CallKind::eReserve,
                              CallKind::eTruncate, CallKind::eRead,  CallKind::eWrite, CallKind::eMap,
                              CallKind::eSync,     CallKind::eFindData, CallKind::eCopyOnWrite};
// The table has 11 kinds, and eRelease makes 12. Adding a kind to the enum breaks the build here
// until the table is extended.
static_assert(sizeof(g_aeKinds) / sizeof(g_aeKinds[0]) + 1 == Plat::g_nCallKinds, "every failable kind is listed");

TEST_F(FaultPlatformTest, FailsExactlyTheNthCallOfTheKind) {
    // Four calls per round let the fault fall on the first, a middle and the last call.
    constexpr int nCalls = 4;
    for (const CallKind eKind : g_aeKinds) {
        for (uint64_t nNth = 1; nNth <= nCalls; ++nNth) {
            SCOPED_TRACE(std::string(Plat::CallKindName(eKind)) + " n=" + std::to_string(nNth));
            // Arming starts a new count: n refers to calls made from here on, not to the running
            // total in CallCount, which keeps growing over the rounds.
            m_fault.FailNth(eKind, nNth);
            // Both counters run on over all rounds and include the fixture's setup, so the checks
            // compare differences.
            const uint64_t nInjectedBefore = m_fault.InjectedCount();
            const uint64_t nCallsBefore = m_fault.CallCount(eKind);
            for (uint64_t nCall = 1; nCall <= nCalls; ++nCall) {
                OsError error;
                const bool bOk = CallOnce(eKind, &error);
                // With nNth = 2 the four results are true, false, true, true: a fault armed
                // without a repeat mode fires once and is then spent.
                EXPECT_EQ(bOk, nCall != nNth) << "call " << nCall;
                if (!bOk) {
                    EXPECT_EQ(error.m_nCode, Plat::g_nInjectedCode);
                    EXPECT_EQ(error.m_eKind, Plat::ErrorKind::eIo) << "the kind the real platform gives the code";
                    EXPECT_STREQ(error.m_pszCall, Plat::CallKindName(eKind));
                }
            }
            // The failed call is counted as well, so the total rises by all four calls.
            EXPECT_EQ(m_fault.CallCount(eKind), nCallsBefore + nCalls);
            EXPECT_EQ(m_fault.InjectedCount(), nInjectedBefore + 1);
        }
    }
}

TEST_F(FaultPlatformTest, FromThenOnFailsEveryLaterCallOfThatKindOnly) {
    // Call 1 passes and calls 2 to 5 fail, which gives the 4 injections checked after the loop.
    // The code passed here replaces the default g_nInjectedCode.
    m_fault.FailNth(CallKind::eWrite, 2, FaultPlatform::Repeat::eFromThenOn, ENOSPC);
    EXPECT_TRUE(CallOnce(CallKind::eWrite, nullptr));
    for (int nCall = 2; nCall <= 5; ++nCall) {
        SCOPED_TRACE(nCall);
        OsError error;
        EXPECT_FALSE(CallOnce(CallKind::eWrite, &error));
        EXPECT_EQ(error.m_nCode, ENOSPC);
        EXPECT_TRUE(CallOnce(CallKind::eRead, nullptr)) << "other kinds untouched";
    }
    EXPECT_EQ(m_fault.InjectedCount(CallKind::eWrite), 4u);
    m_fault.FailNth(CallKind::eWrite, 0);
    EXPECT_TRUE(CallOnce(CallKind::eWrite, nullptr)) << "n = 0 disarms";
    // Armed for the very next sync, so that sync can succeed only if DisarmAll really cleared the
    // fault.
    m_fault.FailNth(CallKind::eSync, 1, FaultPlatform::Repeat::eFromThenOn);
    m_fault.DisarmAll();
    EXPECT_TRUE(CallOnce(CallKind::eSync, nullptr));
}

// An injected failure never reaches the real platform.
TEST_F(FaultPlatformTest, AFailedCallChangesNothing) {
    ASSERT_TRUE(m_fault.WriteAt(m_hFile, 0, "old!", 4, nullptr));

    // Each fault below is armed with n = 1 just before its call, so it is used up there and the
    // later calls of other kinds run normally.
    m_fault.FailNth(CallKind::eWrite, 1);
    EXPECT_FALSE(m_fault.WriteAt(m_hFile, 0, "new!", 4, nullptr));
    m_fault.FailNth(CallKind::eReserve, 1);
    EXPECT_FALSE(m_fault.Reserve(m_hFile, 0, 8 * m_fault.MapGranularity(), nullptr));
    m_fault.FailNth(CallKind::eTruncate, 1);
    EXPECT_FALSE(m_fault.Truncate(m_hFile, 0, nullptr));
    std::string text(4, '\0');
    ASSERT_TRUE(m_fault.ReadAt(m_hFile, 0, text.data(), 4, nullptr));
    EXPECT_EQ(text, "old!");
    uint64_t nSize = 0;
    ASSERT_TRUE(m_fault.GetSize(m_hFile, &nSize, nullptr));
    // One granule proves both refusals: the Reserve would have made it eight, and the Truncate
    // would have made it 0.
    EXPECT_EQ(nSize, m_fault.MapGranularity());

    const std::filesystem::path created = m_dir.File("created.bin");
    m_fault.FailNth(CallKind::eOpen, 1);
    // Starts with a value other than the invalid handle, so the check shows that an injected
    // failure also resets the output, as the real platform does.
    FileHandle hFile = 42;
    EXPECT_FALSE(m_fault.OpenWrite(created, &hFile, nullptr));
    EXPECT_EQ(hFile, Plat::g_hInvalidFile);
    EXPECT_FALSE(std::filesystem::exists(created));

    m_fault.FailNth(CallKind::eMap, 1);
    Plat::Mapping mapping;
    // A non-null pointer to begin with, so that the null found afterwards must have been stored by
    // the failed Map.
    mapping.m_pData = reinterpret_cast<uint8_t*>(&mapping);
    EXPECT_FALSE(m_fault.Map(m_hFile, 0, 1, false, &mapping, nullptr));
    EXPECT_EQ(mapping.m_pData, nullptr);
}

// ReleasePages reports nothing: a fault on it drops the hint, and only the
// counts tell. Dropped or not, the mapped bytes stay.
TEST_F(FaultPlatformTest, AFaultOnReleasePagesDropsTheHintUnseen) {
    std::memcpy(m_mapping.m_pData, "kept", 4);
    m_fault.FailNth(CallKind::eRelease, 2);
    for (int nCall = 1; nCall <= 3; ++nCall) {
        SCOPED_TRACE(nCall);
        m_fault.ReleasePages(m_mapping, 0, m_mapping.m_nSize);
        EXPECT_EQ(std::memcmp(m_mapping.m_pData, "kept", 4), 0);
        // The second call is the one dropped, so the count goes 0, 1, 1.
        EXPECT_EQ(m_fault.InjectedCount(CallKind::eRelease), nCall >= 2 ? 1u : 0u);
    }
    // An absolute count works here because the fixture's setup makes no ReleasePages call. The
    // dropped call is included.
    EXPECT_EQ(m_fault.CallCount(CallKind::eRelease), 3u);
    std::string text(4, '\0');
    ASSERT_TRUE(m_fault.ReadAt(m_hFile, 0, text.data(), 4, nullptr));
    EXPECT_EQ(text, "kept");
}

// A disk of nLimit bytes: growth past it fails as a full disk and leaves
// the file as it was; growth up to it, and calls that grow nothing, pass.
TEST_F(FaultPlatformTest, SpaceLimitRefusesGrowthPastItAsAFullDisk) {
    m_fault.Unmap(&m_mapping);  // Windows cuts no file under a view
    const uint64_t nPage = m_fault.MapGranularity();  // the fixture's file size
    const uint64_t nLimit = 4 * nPage;
    struct Case {
        const char* m_pszName;
        bool m_bReserve;    // else WriteAt
        uint64_t m_nEnd;    // the size asked for, or the end of the write
        bool m_bOk;
        uint64_t m_nSizeAfter;
    };
    // Rows that pass end at the size asked for; refused rows stay at nPage, the size set at the
    // start of each round.
    const Case aCases[] = {
        {"reserve below the limit", true, 2 * nPage, true, 2 * nPage},
        {"reserve to the limit", true, nLimit, true, nLimit},
        {"reserve a byte past the limit", true, nLimit + 1, false, nPage},
        {"reserve far past the limit", true, 10 * nLimit, false, nPage},
        {"write ending at the limit", false, nLimit, true, nLimit},
        {"write ending a byte past the limit", false, nLimit + 1, false, nPage},
        {"write wholly past the limit", false, 3 * nLimit, false, nPage},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        m_fault.SetSpaceLimit(nLimit);
        // The previous round ended with the limit lifted and the file grown, up to 40 pages after
        // the 10 * nLimit row. Cutting it back to one page gives each row the same start.
        ASSERT_TRUE(m_fault.Truncate(m_hFile, nPage, nullptr)) << "the limit never stops a truncate";
        const uint64_t nHitsBefore = m_fault.SpaceLimitHits();
        OsError error;
        // m_nEnd is where the request ends, so the write starts 4 bytes earlier. For nLimit + 1 it
        // starts at nLimit - 3: three of its bytes would fit, yet the whole write is refused and
        // the size does not move.
        const bool bOk = c.m_bReserve ? m_fault.Reserve(m_hFile, 0, c.m_nEnd, &error)
                                      : m_fault.WriteAt(m_hFile, c.m_nEnd - 4, "tail", 4, &error);
        EXPECT_EQ(bOk, c.m_bOk);
        EXPECT_EQ(Size(), c.m_nSizeAfter);
        EXPECT_EQ(m_fault.SpaceLimitHits(), nHitsBefore + (c.m_bOk ? 0 : 1));
        if (!c.m_bOk) {
            EXPECT_EQ(error.m_nCode, Plat::g_nDiskFullCode);
            EXPECT_EQ(error.m_eKind, Plat::ErrorKind::eDiskFull);
            EXPECT_NE(error.m_pszCall, nullptr);
        }
        // Lifted, the same call reaches the disk.
        m_fault.SetSpaceLimit(0);
        EXPECT_TRUE(c.m_bReserve ? m_fault.Reserve(m_hFile, 0, c.m_nEnd, nullptr)
                                 : m_fault.WriteAt(m_hFile, c.m_nEnd - 4, "tail", 4, nullptr));
        EXPECT_EQ(Size(), c.m_nEnd);
    }
    EXPECT_EQ(m_fault.InjectedCount(), 0u) << "the limit is no injected fault";
}

// A file already past the limit (made before it was set) needs no new
// space to be written inside or reserved to a size it has.
TEST_F(FaultPlatformTest, SpaceLimitLetsAFileLongerThanItBeUsedInPlace) {
    const uint64_t nPage = m_fault.MapGranularity();
    // The file is grown before the limit is set, which is how it comes to be longer than the
    // limit.
    ASSERT_TRUE(m_fault.Reserve(m_hFile, 0, 8 * nPage, nullptr));
    m_fault.SetSpaceLimit(2 * nPage);
    // The limit is about growth, not position: this write ends at 5 pages + 6 bytes, past the
    // 2-page limit but inside the 8-page file.
    EXPECT_TRUE(m_fault.WriteAt(m_hFile, 5 * nPage, "inside", 6, nullptr));
    EXPECT_TRUE(m_fault.Reserve(m_hFile, 0, 8 * nPage, nullptr));
    EXPECT_TRUE(m_fault.Reserve(m_hFile, 0, 3 * nPage, nullptr)) << "never shrinks, needs nothing";
    OsError error;
    // Starts on the last byte of the file and ends one byte past it. Together with the Reserve
    // below it makes up the 2 hits checked at the end.
    EXPECT_FALSE(m_fault.WriteAt(m_hFile, 8 * nPage - 1, "ab", 2, &error)) << "one byte of growth";
    EXPECT_EQ(error.m_nCode, Plat::g_nDiskFullCode);
    EXPECT_EQ(error.m_eKind, Plat::ErrorKind::eDiskFull);
    EXPECT_FALSE(m_fault.Reserve(m_hFile, 0, 8 * nPage + 1, nullptr));
    EXPECT_EQ(Size(), 8 * nPage);
    EXPECT_EQ(m_fault.SpaceLimitHits(), 2u);
}

// The forced answer stands for every file; without it the wrapped
// platform answers; an armed fault comes first either way.
TEST_F(FaultPlatformTest, CopyOnWriteCanBeForcedEitherWay) {
    bool bNative = false;
    // The real answer depends on the file system holding the temporary folder, so it is asked for
    // and not assumed. The wrapper's handle is passed straight to the native platform, so the
    // wrapper must hand out the native handles unchanged.
    ASSERT_TRUE(Plat::Native().IsCopyOnWrite(m_hFile, &bNative, nullptr));
    struct Case {
        std::optional<bool> m_obForced;
        bool m_bExpected;
    };
    const Case aCases[] = {{true, true}, {false, false}, {std::nullopt, bNative}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_obForced.has_value() ? (*c.m_obForced ? "forced true" : "forced false") : "not forced");
        m_fault.SetCopyOnWrite(c.m_obForced);
        // Starts as the opposite of the expected answer, so a call that succeeds without writing
        // its result is noticed.
        bool bCow = !c.m_bExpected;
        ASSERT_TRUE(m_fault.IsCopyOnWrite(m_hFile, &bCow, nullptr));
        EXPECT_EQ(bCow, c.m_bExpected);
        // Armed while the forced answer is still set, to show that forcing an answer does not
        // bypass the fault.
        m_fault.FailNth(CallKind::eCopyOnWrite, 1);
        OsError error;
        EXPECT_FALSE(m_fault.IsCopyOnWrite(m_hFile, &bCow, &error));
        EXPECT_EQ(error.m_nCode, Plat::g_nInjectedCode);
    }
}

// The intended use: rerun a scenario with n = 1, 2, ... until a run
// injects nothing; every call of the kind then failed once.
TEST_F(FaultPlatformTest, LoopingOverNEndsAfterEveryCallFailedOnce) {
    // Makes four calls of kind eSync, three on the mapping and one on the parent folder, and
    // returns how many succeeded. Different methods share one kind and so one count.
    const auto scenario = [&] {
        int nOk = 0;
        for (int nCall = 0; nCall < 3; ++nCall) {
            nOk += m_fault.SyncMapping(m_mapping, 0, 1, nullptr) ? 1 : 0;
        }
        nOk += m_fault.SyncParentFolder(m_file, nullptr) ? 1 : 0;
        return nOk;
    };
    uint64_t nNth = 1;
    for (;; ++nNth) {
        // Stops the test if injections never run out; otherwise such an error would hang it.
        ASSERT_LT(nNth, 100u) << "the loop must end";
        const uint64_t nInjectedBefore = m_fault.InjectedCount();
        m_fault.FailNth(CallKind::eSync, nNth);
        const int nOk = scenario();
        // No new injection means n was larger than the number of calls in the scenario. Runs 1 to
        // 4 each lose one call and return 3; run 5 loses none and returns 4.
        if (m_fault.InjectedCount() == nInjectedBefore) {
            EXPECT_EQ(nOk, 4);
            break;
        }
        EXPECT_EQ(nOk, 3);
    }
    EXPECT_EQ(nNth, 5u) << "four sync calls, then one clean run";
}

TEST(ScopedPlatformTest, InstallsAndRestoresNested) {
    // Needs the native platform to be current at the start, so a test that left another one
    // installed would show up here.
    ASSERT_EQ(&Plat::Current(), &Plat::Native());
    {
        FaultPlatform outer;
        // Declared after the wrapper it installs, so it is destroyed first and Current() goes back
        // before the wrapper is gone.
        Plat::ScopedPlatform outerGuard(outer);
        EXPECT_EQ(&Plat::Current(), &outer);
        {
            FaultPlatform inner(&outer);
            Plat::ScopedPlatform innerGuard(inner);
            EXPECT_EQ(&Plat::Current(), &inner);
            // Calls through the inner wrapper pass the outer one too.
            EXPECT_TRUE(Plat::Current().SyncParentFolder(std::filesystem::temp_directory_path() / "x", nullptr));
            // One sync counted in each wrapper shows the path of the call: from inner to outer,
            // and from there to the platform outer wraps.
            EXPECT_EQ(inner.CallCount(CallKind::eSync), 1u);
            EXPECT_EQ(outer.CallCount(CallKind::eSync), 1u);
        }
        EXPECT_EQ(&Plat::Current(), &outer);
    }
    EXPECT_EQ(&Plat::Current(), &Plat::Native());
}

TEST(TempDirTest, FreshFoldersAreDistinctAndRemovedWithTheirContents) {
    std::filesystem::path first;
    {
        QVTest::TempDir a;
        QVTest::TempDir b;
        // The path is copied out because the TempDir object is gone when its folder is checked
        // after the block.
        first = a.Path();
        EXPECT_NE(a.Path(), b.Path());
        EXPECT_TRUE(std::filesystem::is_directory(a.Path()));
        EXPECT_TRUE(std::filesystem::is_empty(a.Path()));
        // Nested folders and a file are put inside so that the removal has to be recursive;
        // removing only an empty folder would fail.
        std::filesystem::create_directories(a.File("sub") / "deeper");
        Plat::FileHandle hFile = Plat::g_hInvalidFile;
        ASSERT_TRUE(Plat::Native().OpenWrite(a.File("sub") / "f.bin", &hFile, nullptr));
        // Closed before the block ends, since an open file can keep Windows from deleting its
        // folder.
        Plat::Native().Close(hFile);
    }
    EXPECT_FALSE(std::filesystem::exists(first));
}

}  // namespace
