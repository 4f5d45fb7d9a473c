// Everything a writer sets comes back from a reader opened after the
// writer is gone, in this process and when another process wrote it.
#include "JournalTestSupport.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using DjnlTest::SameEvent;

// The one record of what a log should hold: WriteContent stores it and ExpectContent compares
// against the same object, so both sides must cover a field added here.
struct LogContent {
    std::vector<QVDjnlEvent> m_aEvents;
    std::vector<QVDjnlDeviceInfo> m_aDevices;
    // One day and one nanosecond below zero, so a loss of the sign or of single nanoseconds
    // changes the value.
    QVCmnTime m_tmStart = QVCmnTime::FromNanosecondsSinceEpoch(-86'400'000'000'001);  // before the epoch
    QVCmnTimeDiff m_tdDuration = QVCmnTimeDiff(std::numeric_limits<int64_t>::max());
    double m_dSampleRate = 0.0;
};

LogContent MakeContent(double dSampleRate) {
    LogContent content;
    content.m_aEvents = DjnlTest::CornerEvents();
    for (int64_t i = 0; i < 100; ++i) content.m_aEvents.push_back(DjnlTest::MakeEvent(i));
    constexpr int32_t nMin32 = std::numeric_limits<int32_t>::min();
    constexpr int32_t nMax32 = std::numeric_limits<int32_t>::max();
    // The ids are not in ascending order and the vectors are later compared element by element, so
    // the list must come back in the order given.
    content.m_aDevices = {{nMin32, -1, nMax32}, {nMax32, nMin32, -1}, {0, 0, -1}, {1, -1, 0}, {77, 65536, -1}};
    content.m_dSampleRate = dSampleRate;
    return content;
}

// Sets everything, with the file-wide values between the events; true when
// every call reported success.
bool WriteContent(const std::filesystem::path& path, const LogContent& content) {
    // The writer is a local, so it is destroyed on return, before any caller opens a reader on the
    // path.
    QVDjnlDeviceJournalCreator writer(path);
    bool bOk = writer.SetSampleRate(content.m_dSampleRate);
    const size_t nHalf = content.m_aEvents.size() / 2;
    // AddEvent reports the index of the new event, so the first must give 0. With bOk on the right
    // of &&, the call still runs after an earlier failure.
    for (size_t i = 0; i < nHalf; ++i) bOk = writer.AddEvent(content.m_aEvents[i]) == static_cast<int64_t>(i) && bOk;
    bOk = writer.SetDevicesInfo(content.m_aDevices) && bOk;
    bOk = writer.SetStartTime(content.m_tmStart) && bOk;
    bOk = writer.SetDuration(content.m_tdDuration) && bOk;
    const std::vector<QVDjnlEvent> rest(content.m_aEvents.begin() + static_cast<std::ptrdiff_t>(nHalf),
                                        content.m_aEvents.end());
    // Unlike AddEvent, AddEvents reports how many events it took. With 101 events, 50 go in singly
    // and this must return 51.
    bOk = writer.AddEvents(rest) == rest.size() && bOk;
    return bOk;
}

// A failed ASSERT leaves only this function, so the caller's loop still goes on to its next sample
// rate.
void ExpectContent(const std::filesystem::path& path, const LogContent& content) {
    const QVDjnlDeviceJournal reader(path);
    ASSERT_TRUE(reader.IsValid());
    ASSERT_EQ(reader.GetNrOfEvents(), static_cast<int64_t>(content.m_aEvents.size()));
    for (size_t i = 0; i < content.m_aEvents.size(); ++i) {
        const int64_t llIndex = static_cast<int64_t>(i);
        EXPECT_TRUE(reader.IsEventIndexValid(llIndex));
        QVDjnlEvent event;
        ASSERT_TRUE(reader.GetEvent(llIndex, &event));
        EXPECT_TRUE(SameEvent(event, content.m_aEvents[i])) << "event " << i;
    }
    EXPECT_FALSE(reader.IsEventIndexValid(static_cast<int64_t>(content.m_aEvents.size())));
    EXPECT_EQ(reader.GetDevicesInfo(), content.m_aDevices);
    EXPECT_TRUE(reader.GetStartTime() == content.m_tmStart);
    EXPECT_EQ(reader.GetDuration().GetTimeDiff(), content.m_tdDuration.GetTimeDiff());
    // Compared as bits because NaN is unequal to itself, so a correctly stored NaN rate would fail
    // a plain EXPECT_EQ.
    EXPECT_EQ(DjnlTest::DoubleBits(reader.GetSampleRate()), DjnlTest::DoubleBits(content.m_dSampleRate));
}

const double g_aSampleRates[] = {0.0, -1000.0, std::numeric_limits<double>::quiet_NaN(), 44100.0};

TEST(QVDjnlRoundTripTest, SameProcess) {
    DjnlTest::TempDir dir;
    for (double dRate : g_aSampleRates) {
        SCOPED_TRACE(dRate);
        const LogContent content = MakeContent(dRate);
        // Each rate reuses the same file name, so a new writer has to start an empty log: with old
        // events kept, the first AddEvent would not return 0.
        ASSERT_TRUE(WriteContent(dir.File("log.qvdjnl"), content));
        ExpectContent(dir.File("log.qvdjnl"), content);
    }
}

TEST(QVDjnlRoundTripTest, WrittenByAnotherProcess) {
#ifdef _WIN32
    GTEST_SKIP() << "needs fork";
#else
    DjnlTest::TempDir dir;
    for (double dRate : g_aSampleRates) {
        SCOPED_TRACE(dRate);
        const LogContent content = MakeContent(dRate);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // _exit skips the destructors of the child's copies, so its TempDir does not run cleanup
        // on the directory the parent still reads. The writer is already destroyed by then, inside
        // WriteContent.
        if (pid == 0) _exit(WriteContent(dir.File("log.qvdjnl"), content) ? 0 : 1);
        int nStatus = 0;
        // Blocks until the child has ended, so the reader never meets a half-written log.
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(nStatus));
        ASSERT_EQ(WEXITSTATUS(nStatus), 0) << "a write of the child failed";
        ExpectContent(dir.File("log.qvdjnl"), content);
    }
#endif
}

}  // namespace
