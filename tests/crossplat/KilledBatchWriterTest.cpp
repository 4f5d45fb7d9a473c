// A log writer killed (SIGKILL) while it adds events in batches, through
// the C++ writer or the C interface: each batch is committed as one, so
// the log opens with every event of a batch the call reported stored, and
// with either none or all of the batch it was adding when it died, never a
// part of it or rows past the committed count. A reader following the log
// meanwhile sees only whole batches. Batches reach tens of thousands of
// events, past any run the writer fills at once. The POSIX counterpart of
// TerminatedWriterTest.
#include "CrossPlatformLog.h"
#include "TempDir.h"
#include "TrialSeed.h"

#include <QVClaVerify.h>
#include <QVDjnl.h>
#include <qvdjnl_c.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The event of row nRow: the sample's kinds in turn, the row in the time.
QVDjnlEvent EventOfRow(int64_t nRow) {
    QVDjnlEvent event = QVCross::SampleEvent(static_cast<int>(nRow % QVCross::g_nSampleEvents));
    event.m_tdTime = QVCmnTimeDiff(nRow);
    return event;
}

// Events in batch n (0-based): 1 to 30000, known to parent and child alike.
size_t BatchSize(uint32_t nSeed, uint64_t n) {
    return 1 + static_cast<size_t>((n * 2654435761u + nSeed) % 30000);
}

enum class Door { eCpp, eC };

bool WriteAll(int nFd, const void* p, size_t n) {
    const auto* pByte = static_cast<const uint8_t*>(p);
    while (n > 0) {
        const ssize_t nDone = ::write(nFd, pByte, n);
        if (nDone < 0 && errno == EINTR) continue;
        if (nDone <= 0) return false;
        pByte += nDone;
        n -= static_cast<size_t>(nDone);
    }
    return true;
}

// The C form of an event, field for field.
qvdjnl_event CEventOf(const QVDjnlEvent& event) {
    qvdjnl_event c{};
    c.time_ns = event.m_tdTime.GetTimeDiff();
    c.device = event.m_nDeviceId;
    c.command = event.m_nCommandId;
    c.signal = event.m_nSignalId;
    c.value_valid = event.m_SignalValue.m_bValid ? 1 : 0;
    c.value_type = event.m_SignalValue.m_nType;
    c.value_bool = event.m_SignalValue.m_bValue ? 1 : 0;
    c.value_int = event.m_SignalValue.m_llValue;
    c.value_double = event.m_SignalValue.m_dValue;
    c.value_duration_ns = event.m_SignalValue.m_tdValue.GetTimeDiff();
    return c;
}

// Child: adds batches until killed; after each completed call it reports
// the number of events stored so far.
[[noreturn]] void AddBatchesAndReport(const std::filesystem::path& path, int nFd, uint32_t nSeed, Door eDoor) {
    std::unique_ptr<QVDjnlDeviceJournalCreator> pWriter;
    qvdjnl_writer* pC = nullptr;
    if (eDoor == Door::eCpp) {
        pWriter = std::make_unique<QVDjnlDeviceJournalCreator>(path);
    } else if (qvdjnl_writer_create(path.string().c_str(), &pC) != QVDJNL_OK) {
        ::_exit(2);
    }
    int64_t llStored = 0;
    std::vector<QVDjnlEvent> events;
    std::vector<qvdjnl_event> cEvents;
    for (uint64_t nBatch = 0;; ++nBatch) {
        const size_t nSize = BatchSize(nSeed, nBatch);
        events.clear();
        cEvents.clear();
        for (size_t i = 0; i < nSize; ++i) events.push_back(EventOfRow(llStored + static_cast<int64_t>(i)));
        if (eDoor == Door::eCpp) {
            if (pWriter->AddEvents(events) != nSize) ::_exit(3);
        } else {
            for (const QVDjnlEvent& event : events) cEvents.push_back(CEventOf(event));
            size_t nStored = 0;
            if (qvdjnl_writer_add_events(pC, cEvents.data(), nSize, &nStored) != QVDJNL_OK || nStored != nSize) {
                ::_exit(3);
            }
        }
        llStored += static_cast<int64_t>(nSize);
        if (!WriteAll(nFd, &llStored, sizeof llStored)) ::_exit(4);
    }
}

TEST(KilledBatchWriterTest, EveryReportedBatchSurvivesAndNoPartOfAnother) {
    QVTest::TempDir dir("killed-batch");
    const uint32_t nSeed = QVTest::FreshTrialSeed();
    SCOPED_TRACE(QVTest::SeedTrace(nSeed));
    std::mt19937 random(nSeed);
    int nChecked = 0;
    int nFollowed = 0;
    for (int nTrial = 0; nTrial < 30; ++nTrial) {
        const Door eDoor = nTrial % 2 == 0 ? Door::eCpp : Door::eC;
        SCOPED_TRACE("trial " + std::to_string(nTrial) + (eDoor == Door::eCpp ? ", C++" : ", C"));
        const std::filesystem::path path = dir.File("log" + std::to_string(nTrial) + ".djnl");
        const uint32_t nBatchSeed = static_cast<uint32_t>(random());
        int aPipe[2];
        ASSERT_EQ(::pipe(aPipe), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(aPipe[0]);
            AddBatchesAndReport(path, aPipe[1], nBatchSeed, eDoor);
        }
        ::close(aPipe[1]);
        // A random number of reports (so the kill falls after some batch,
        // mostly inside the next one), then the kill without warning. From
        // the first report on, a reader follows the log and notes every
        // count it sees.
        const int nReports = static_cast<int>(random() % 40);
        int64_t llReported = 0;
        int64_t llValue = 0;
        std::unique_ptr<QVDjnlDeviceJournal> pFollower;
        std::vector<int64_t> aSeen;
        for (int n = 0; n < nReports && ::read(aPipe[0], &llValue, sizeof llValue) == sizeof llValue; ++n) {
            llReported = llValue;
            if (pFollower == nullptr) {
                pFollower = std::make_unique<QVDjnlDeviceJournal>(path);
                if (!pFollower->IsValid()) pFollower.reset();
            }
            for (int k = 0; pFollower != nullptr && k < 20; ++k) aSeen.push_back(pFollower->GetNrOfEvents());
        }
        // The follower's reads also let the writer get into its next batch.
        for (auto n = random() % 2000; pFollower != nullptr && n > 0; --n) aSeen.push_back(pFollower->GetNrOfEvents());
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int nStatus = 0;
        ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(nStatus)) << "the child stopped by itself, status " << nStatus;
        while (::read(aPipe[0], &llValue, sizeof llValue) == sizeof llValue) llReported = llValue;
        ::close(aPipe[0]);
        if (llReported == 0 && !std::filesystem::exists(path)) continue;  // killed before it began

        // The batch being added at the kill starts at llReported.
        size_t nNext = 0;
        int64_t llAt = 0;
        for (uint64_t nBatch = 0; llAt <= llReported; ++nBatch) {
            nNext = BatchSize(nBatchSeed, nBatch);
            if (llAt == llReported) break;
            llAt += static_cast<int64_t>(nNext);
        }
        ASSERT_EQ(llAt, llReported) << "reports fall on batch ends";
        SCOPED_TRACE("reported " + std::to_string(llReported) + ", next batch " + std::to_string(nNext));
        std::set<int64_t> aBatchEnds{0};
        for (uint64_t nBatch = 0, llEnd = 0; static_cast<int64_t>(llEnd) <= llReported; ++nBatch) {
            llEnd += BatchSize(nBatchSeed, nBatch);
            aBatchEnds.insert(static_cast<int64_t>(llEnd));
        }
        for (const int64_t llSeen : aSeen) {
            ASSERT_TRUE(aBatchEnds.count(llSeen) == 1) << "a reader following the log saw " << llSeen
                                                      << " events, inside a batch";
        }
        if (!aSeen.empty()) ++nFollowed;
        pFollower.reset();
        const QVDjnlDeviceJournal reader(path);
        if (!reader.IsValid()) {
            // Only a log whose layout never went out, before any report.
            EXPECT_EQ(llReported, 0);
            continue;
        }
        const int64_t llEvents = reader.GetNrOfEvents();
        EXPECT_TRUE(llEvents == llReported || llEvents == llReported + static_cast<int64_t>(nNext))
            << llEvents << " events: a batch is kept whole or not at all";
        for (int64_t n = 0; n < llEvents; ++n) {
            QVDjnlEvent event;
            ASSERT_TRUE(reader.GetEvent(n, &event)) << "event " << n << " of " << llEvents;
            const std::vector<std::string> diffs = QVCross::CompareEvent(n, event, EventOfRow(n));
            if (!diffs.empty()) {
                ADD_FAILURE() << diffs.front() << " (of " << llEvents << " events)";
                break;
            }
        }
        QVDjnlEvent past;
        EXPECT_FALSE(reader.GetEvent(llEvents, &past)) << "no event past the committed count";
        const QVClaVerifyReport report = QVClaVerifyFile(path);
        EXPECT_EQ(report.m_eStatus, QVClaStatus::eOk) << report.m_strDetail;
        EXPECT_FALSE(report.m_bCleanClose);
        ++nChecked;
    }
    EXPECT_GE(nChecked, 10) << "most trials kill a writer that has begun";
    EXPECT_GE(nFollowed, 5) << "most trials follow the log while it is written";
}

}  // namespace
