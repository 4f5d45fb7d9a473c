/*
 * Writes logs with QVDjnlDeviceJournalCreator, ends the writer's scope, then opens the same path
 * with QVDjnlDeviceJournal and compares what comes back with what went in. The log file in the
 * fixture's temporary folder carries the state from one to the other. Generated events are
 * repeatable, so a row is checked by making the event for its sequence number again. Besides these
 * round trips, the tests pin the return values of a writer that could not open its file and, in a
 * forked child process, of one whose file cannot grow.
 */
#include "JournalTestSupport.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using DjnlTest::SameEvent;

// GoogleTest builds a new fixture object for each test, so each one starts with its own empty
// folder and no log is carried over between tests.
class QVDjnlDeviceJournalCreatorTest : public ::testing::Test {
protected:
    std::filesystem::path Path() const { return m_Dir.File("log.qvdjnl"); }

    // Call it after the writer's scope has ended. It uses EXPECT because ASSERT cannot be used in
    // a function that returns a value; after a failed read the event is still appended, so
    // positions keep matching row numbers.
    std::vector<QVDjnlEvent> ReadAll() const {
        const QVDjnlDeviceJournal reader(Path());
        std::vector<QVDjnlEvent> events;
        for (int64_t i = 0; i < reader.GetNrOfEvents(); ++i) {
            QVDjnlEvent event;
            EXPECT_TRUE(reader.GetEvent(i, &event));
            events.push_back(event);
        }
        return events;
    }

    DjnlTest::TempDir m_Dir;
};

TEST_F(QVDjnlDeviceJournalCreatorTest, UntouchedLogHasNoEventsAndTheDefaults) {
    { QVDjnlDeviceJournalCreator writer(Path()); }
    const QVDjnlDeviceJournal reader(Path());
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetNrOfEvents(), 0);
    EXPECT_FALSE(reader.IsEventIndexValid(0));
    EXPECT_TRUE(reader.GetDevicesInfo().empty());
    EXPECT_TRUE(reader.GetStartTime() == Djnl::g_tmInvalid);
    EXPECT_EQ(reader.GetDuration().GetTimeDiff(), -1);
}

TEST_F(QVDjnlDeviceJournalCreatorTest, EventsTakeConsecutiveRows) {
    {
        QVDjnlDeviceJournalCreator writer(Path());
        EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), 0);
        EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(1)), 1);
        // An empty batch gives 0 and takes up no row: the next batch fills rows 2 to 4, and the
        // single event after it gets row 5. AddEvent returns a row number, AddEvents a count.
        EXPECT_EQ(writer.AddEvents({}), 0u);
        EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(2), DjnlTest::MakeEvent(3), DjnlTest::MakeEvent(4)}), 3u);
        EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(5)), 5);
    }
    const std::vector<QVDjnlEvent> events = ReadAll();
    ASSERT_EQ(events.size(), 6u);
    for (size_t i = 0; i < events.size(); ++i) EXPECT_TRUE(SameEvent(events[i], DjnlTest::MakeEvent(static_cast<int64_t>(i)))) << "row " << i;
}

TEST_F(QVDjnlDeviceJournalCreatorTest, EventsAreStoredAsTheyAreValidOrNot) {
    const std::vector<QVDjnlEvent> corners = DjnlTest::CornerEvents();
    {
        QVDjnlDeviceJournalCreator writer(Path());
        EXPECT_EQ(writer.AddEvents(corners), corners.size());
    }
    const std::vector<QVDjnlEvent> events = ReadAll();
    ASSERT_EQ(events.size(), corners.size());
    for (size_t i = 0; i < corners.size(); ++i) EXPECT_TRUE(SameEvent(events[i], corners[i])) << "row " << i;
    // The default-constructed event, not valid, comes back equal to a default one.
    EXPECT_TRUE(events.back() == QVDjnlEvent());
}

TEST_F(QVDjnlDeviceJournalCreatorTest, DeviceTableKeepsTheFirst1024AndLaterEntriesOfEarlierCalls) {
    std::vector<QVDjnlDeviceInfo> many;
    // The third value runs from 1030 down to 1 and so never meets the -1 that marks an unset
    // value. Each entry therefore has exactly one optional value set and cannot end the table
    // early.
    for (int32_t i = 0; i < 1030; ++i) many.emplace_back(i, -1, 1030 - i);
    {
        QVDjnlDeviceJournalCreator writer(Path());
        EXPECT_TRUE(writer.SetDevicesInfo({}));
        // The call gives true although the last six of the 1030 entries are not kept.
        EXPECT_TRUE(writer.SetDevicesInfo(many));
    }
    {
        const QVDjnlDeviceJournal reader(Path());
        const std::vector<QVDjnlDeviceInfo> table = reader.GetDevicesInfo();
        // This must be an ASSERT: the comparison below walks the table's length through many,
        // which is long enough only while the table is no larger.
        ASSERT_EQ(table.size(), 1024u);
        EXPECT_TRUE(std::equal(table.begin(), table.end(), many.begin()));
    }

    const std::vector<QVDjnlDeviceInfo> five{{1, 2, -1}, {3, -1, 4}, {5, 6, -1}, {7, -1, 8}, {9, 10, -1}};
    const std::vector<QVDjnlDeviceInfo> three{{11, 12, -1}, {13, -1, 14}, {15, 16, -1}};
    {
        QVDjnlDeviceJournalCreator writer(Path());
        EXPECT_TRUE(writer.SetDevicesInfo(five));
        // A shorter second call replaces slots 0 to 2 and does not clear the rest, so entries 3
        // and 4 of the first call stay in the table.
        EXPECT_TRUE(writer.SetDevicesInfo(three));
    }
    const QVDjnlDeviceJournal reader(Path());
    const std::vector<QVDjnlDeviceInfo> expected{three[0], three[1], three[2], five[3], five[4]};
    EXPECT_EQ(reader.GetDevicesInfo(), expected);
}

TEST_F(QVDjnlDeviceJournalCreatorTest, InvalidDeviceInfoIsStoredAndEndsTheTable) {
    const QVDjnlDeviceInfo invalid(1, 2, 3);  // both optional values set
    ASSERT_FALSE(invalid.IsValid());
    {
        QVDjnlDeviceJournalCreator writer(Path());
        // Storing an invalid entry is not reported as a failure. Reading stops at it, so the valid
        // third entry is hidden as well.
        EXPECT_TRUE(writer.SetDevicesInfo({{1, 2, -1}, invalid, {3, -1, 4}}));
    }
    const QVDjnlDeviceJournal reader(Path());
    EXPECT_EQ(reader.GetDevicesInfo(), (std::vector<QVDjnlDeviceInfo>{{1, 2, -1}}));
    // The invalid entry itself is in the file, byte for byte.
    QVClaFile file(Path(), 0);
    std::array<uint8_t, 12> aBytes{};
    // Start time and duration are globals 0 and 1, so the device slots begin at 2; the invalid
    // entry is the second one, hence 2 + 1.
    ASSERT_TRUE(file.GetGlobalData(2 + 1, aBytes.data(), aBytes.size()));
    QVDjnlDeviceInfo stored;
    stored.Read(aBytes);
    EXPECT_EQ(stored, invalid);
}

TEST_F(QVDjnlDeviceJournalCreatorTest, FileWideValuesKeepTheLastWrite) {
    const QVCmnTime tmFirst = QVCmnTime::FromNanosecondsSinceEpoch(1);
    const QVCmnTime tmSecond = QVCmnTime::FromNanosecondsSinceEpoch(1'700'000'000'123'456'789);
    {
        QVDjnlDeviceJournalCreator writer(Path());
        EXPECT_TRUE(writer.SetStartTime(tmFirst));
        EXPECT_TRUE(writer.SetDuration(QVCmnTimeDiff(5)));
        // The event between the two rounds of setters shows that file-wide values can still be
        // replaced once rows exist, without changing the row count.
        writer.AddEvent(DjnlTest::MakeEvent(0));
        EXPECT_TRUE(writer.SetStartTime(tmSecond));
        EXPECT_TRUE(writer.SetDuration(QVCmnTimeDiff(-42)));
        EXPECT_TRUE(writer.SetSampleRate(1000.0));
        EXPECT_TRUE(writer.SetSampleRate(-250.5));
    }
    const QVDjnlDeviceJournal reader(Path());
    EXPECT_TRUE(reader.GetStartTime() == tmSecond);
    EXPECT_EQ(reader.GetDuration().GetTimeDiff(), -42);
    EXPECT_EQ(reader.GetSampleRate(), -250.5);
    EXPECT_EQ(reader.GetNrOfEvents(), 1);
}

TEST_F(QVDjnlDeviceJournalCreatorTest, SampleRateGoesToTheFileUnchanged) {
    const double aRates[] = {0.0, -0.0, -1.0, 48000.0, std::numeric_limits<double>::quiet_NaN(),
                             DjnlTest::DoubleFromBits(0xfff0000000000123ULL), std::numeric_limits<double>::infinity()};
    for (double dRate : aRates) {
        SCOPED_TRACE(DjnlTest::DoubleBits(dRate));
        {
            QVDjnlDeviceJournalCreator writer(Path());
            EXPECT_TRUE(writer.SetSampleRate(dRate));
        }
        const QVDjnlDeviceJournal reader(Path());
        // Compared by bits, because a NaN is unequal to itself and 0.0 == -0.0 would hide a lost
        // sign.
        EXPECT_EQ(DjnlTest::DoubleBits(reader.GetSampleRate()), DjnlTest::DoubleBits(dRate));
    }
}

TEST_F(QVDjnlDeviceJournalCreatorTest, NewWriterOnAnExistingLogDropsItsRows) {
    {
        QVDjnlDeviceJournalCreator writer(Path());
        EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(0), DjnlTest::MakeEvent(1)}), 2u);
        EXPECT_TRUE(writer.SetDevicesInfo({{1, 2, -1}}));
    }
    {
        QVDjnlDeviceJournalCreator writer(Path());
        // Row 0 again, not row 2: the second writer starts an empty log, and the device table of
        // the first is gone too.
        EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(7)), 0);
    }
    const QVDjnlDeviceJournal reader(Path());
    ASSERT_EQ(reader.GetNrOfEvents(), 1);
    QVDjnlEvent event;
    ASSERT_TRUE(reader.GetEvent(0, &event));
    EXPECT_TRUE(SameEvent(event, DjnlTest::MakeEvent(7)));
    EXPECT_TRUE(reader.GetDevicesInfo().empty());
}

// A writer whose file could not be created stores nothing and says so:
// it is invalid with the reason, every event gives -1 and is not counted,
// every setter gives false.
TEST_F(QVDjnlDeviceJournalCreatorTest, WriterWithoutAFileReportsEveryWriteAsFailed) {
    auto checkFailing = [](QVDjnlDeviceJournalCreator& writer, QVClaStatus eWhy) {
        EXPECT_FALSE(writer.IsValid());
        EXPECT_EQ(writer.GetStatus(), eWhy);
        EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), -1);
        // The batch call reports failure as a count of 0, not as -1.
        EXPECT_EQ(writer.AddEvents({DjnlTest::MakeEvent(1), QVDjnlEvent()}), 0u);
        EXPECT_FALSE(writer.SetDevicesInfo({{1, 2, -1}}));
        EXPECT_TRUE(writer.SetDevicesInfo({}));  // no write, nothing failed
        EXPECT_FALSE(writer.SetStartTime(QVCmnTime::FromNanosecondsSinceEpoch(5)));
        EXPECT_FALSE(writer.SetDuration(QVCmnTimeDiff(5)));
        EXPECT_FALSE(writer.SetSampleRate(10.0));
    };
    {
        SCOPED_TRACE("missing folder");
        const std::filesystem::path missing = m_Dir.File("no-such-folder") / "log.qvdjnl";
        {
            QVDjnlDeviceJournalCreator writer(missing);
            checkFailing(writer, QVClaStatus::eOpenFailed);
        }
        // The failed writer must not have created the missing folder or a file in it.
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    {
        SCOPED_TRACE("path held open by a reader");
        {
            QVDjnlDeviceJournalCreator writer(Path());
            EXPECT_TRUE(writer.IsValid());
            EXPECT_EQ(writer.GetStatus(), QVClaStatus::eOk);
            EXPECT_EQ(writer.AddEvent(DjnlTest::MakeEvent(0)), 0);
            EXPECT_EQ(writer.GetStatus(), QVClaStatus::eOk);
        }
        // The reader has to stay alive to the end of this block, since its hold on the file is
        // what makes the next writer fail with eLocked.
        const QVDjnlDeviceJournal reader(Path());
        {
            QVDjnlDeviceJournalCreator writer(Path());
            checkFailing(writer, QVClaStatus::eLocked);
        }
        // The log the reader holds is untouched.
        ASSERT_EQ(reader.GetNrOfEvents(), 1);
        QVDjnlEvent event;
        ASSERT_TRUE(reader.GetEvent(0, &event));
        EXPECT_TRUE(SameEvent(event, DjnlTest::MakeEvent(0)));
    }
}

#ifndef _WIN32
// The file reported a row for an event that never reached it, so the
// caller was told a lost event was stored. Under a full disk, every row
// that AddEvent gives must read back intact, and the first -1 marks the
// first event lost.
TEST_F(QVDjnlDeviceJournalCreatorTest, FullDiskLosesNoEventThatWasReportedStored) {
    int aPipe[2];
    ASSERT_EQ(pipe(aPipe), 0);
    // The size limit applies to a whole process, and a lowered hard limit cannot normally be
    // raised again, so the writing is done in a child. The pipe carries each result of AddEvent
    // back to the parent.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(aPipe[0]);
        // By default SIGXFSZ kills the process when a write passes the limit; ignored, it lets the
        // write fail with an error the writer can report.
        signal(SIGXFSZ, SIG_IGN);
        int nExit = 0;
        {
            // The inner scope makes the writer's destructor run, still under the limit, before
            // _exit, which runs no destructors.
            QVDjnlDeviceJournalCreator writer(Path());
            // No growth beyond what the file holds now.
            std::error_code ec;
            // Measured once the writer has created its file, so creation itself is not limited and
            // the stored events have to fit into the space the file already has.
            const uintmax_t nSize = std::filesystem::file_size(Path(), ec);
            const rlimit limit{static_cast<rlim_t>(nSize), static_cast<rlim_t>(nSize)};
            if (ec || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                nExit = 2;
            } else {
                constexpr int64_t llMaxEvents = 1'000'000;
                for (int64_t i = 0; i < llMaxEvents; ++i) {
                    const int64_t llRow = writer.AddEvent(DjnlTest::MakeEvent(i));
                    if (write(aPipe[1], &llRow, sizeof llRow) != static_cast<ssize_t>(sizeof llRow)) {
                        nExit = 3;
                        break;
                    }
                    // The -1 is sent before the loop ends, so it is the last value the parent
                    // reads.
                    if (llRow == -1) break;
                }
            }
        }
        close(aPipe[1]);
        // A normal return would run the child's copy of the fixture's destructor and delete the
        // folder the parent still has to read.
        _exit(nExit);
    }
    // The parent must close its own write end, or the read loop below would never see the end of
    // the pipe.
    close(aPipe[1]);
    std::vector<int64_t> rows;
    int64_t llRow = 0;
    while (read(aPipe[0], &llRow, sizeof llRow) == static_cast<ssize_t>(sizeof llRow)) rows.push_back(llRow);
    close(aPipe[0]);
    int nStatus = 0;
    // Waiting comes after the pipe is drained: a child blocked on a full pipe would never exit.
    // Exit code 2 means the limit could not be set, 3 that a pipe write failed.
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(nStatus));
    ASSERT_EQ(WEXITSTATUS(nStatus), 0);

    // The disk filled up before the bound, after some events were stored.
    ASSERT_GE(rows.size(), 2u);
    // If the loop reached its bound without a failure, the last value would be 999999 instead of
    // -1.
    ASSERT_EQ(rows.back(), -1) << "the disk never filled up";
    rows.pop_back();
    RecordProperty("stored_events", std::to_string(rows.size()));
    // Rows run from 0 without gaps, so each row number is also the sequence number of its event,
    // which the comparison at the end relies on.
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], static_cast<int64_t>(i));

    const QVDjnlDeviceJournal reader(Path());
    ASSERT_TRUE(reader.IsValid());
    // The check is one-sided: the log may count more rows than were reported stored, but not
    // fewer.
    ASSERT_GE(reader.GetNrOfEvents(), static_cast<int64_t>(rows.size()));
    for (const int64_t llStored : rows) {
        QVDjnlEvent event;
        ASSERT_TRUE(reader.GetEvent(llStored, &event)) << "row " << llStored;
        ASSERT_TRUE(SameEvent(event, DjnlTest::MakeEvent(llStored))) << "row " << llStored;
    }
}
#endif

}  // namespace
