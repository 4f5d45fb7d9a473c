// The writer of a device event log.
#pragma once

#include <QVDjnlExport.h>
#include <QVDjnlDeviceInfo.h>
#include <QVDjnlEvent.h>
#include <QVClaFeature.h>
#include <QVClaStatus.h>
#include <QVCmnTime.h>
#include <QVCmnTimeDiff.h>

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace Djnl {
struct CreatorRows;
}

// Creates a device event log at a path (an existing log there loses its
// rows), defines the schema with its defaults, and appends one row per
// event. Every value set is in the file when the call returns (it survives
// a kill of the process); the file is complete once the writer is
// destroyed. The writer keeps no copy of anything it writes.
//
// One thread per object: no call locks, so two threads must not use one
// writer at once. To share one log between threads, use the C interface's
// qvdjnl_writer (qvdjnl_c.h), which serializes calls on its handle.
class QVDJNL_API QVDjnlDeviceJournalCreator : public boost::noncopyable {
public:
    explicit QVDjnlDeviceJournalCreator(const std::filesystem::path& path);
    virtual ~QVDjnlDeviceJournalCreator();

    // Appends the event as the next row and returns that row (its event
    // index); -1 when the file has no row count or none of the event's
    // values could be stored (a full disk, an invalid file).
    int64_t AddEvent(const QVDjnlEvent& event);
    // The events in order as the next rows, committed as one batch: a
    // reader, or a reopen after a kill inside the call, sees none of them
    // or all of them. The number of events stored: a full disk stops the
    // batch, and the events before it are committed together.
    size_t AddEvents(const std::vector<QVDjnlEvent>& events);
    // The same for nCount events that eventAt(0 .. nCount - 1) gives in
    // order, asked for a bounded part at a time, so that a large batch
    // needs no copy of its own. eventAt must not call this writer, nor throw.
    size_t AddEvents(size_t nCount, const std::function<QVDjnlEvent(size_t)>& eventAt);
    // Writes entries 0 .. min(size, 1024) - 1 of the device table; later
    // entries keep what the file holds. True when every write succeeded.
    bool SetDevicesInfo(const std::vector<QVDjnlDeviceInfo>& devicesInfo);
    bool SetStartTime(const QVCmnTime& tmStart);
    bool SetDuration(const QVCmnTimeDiff& tdDuration);
    bool SetSampleRate(double dSampleRate);  // any value, NaN included, unchanged

    // True once everything added and set so far is on stable storage.
    bool Flush();
    // Completes the file as the destructor does and says whether it could:
    // false when the log could not be closed cleanly (a full disk, as a
    // rule: it then reads as a log whose writer did not close it; every
    // event added before stays readable; or the file was cut under the
    // writer by another process). Every later call fails; a second Close
    // gives the first one's outcome. The destructor closes a writer not closed yet and
    // reports nothing.
    bool Close();

    // False when the file could not be created (GetStatus says why: the
    // path could not be opened, another writer or a reader has it open, a
    // write failed, on a full disk say). A file that a failed create made
    // is removed again.
    bool IsValid() const;
    // eOk, why the create failed, or the last I/O failure met.
    QVClaStatus GetStatus() const;
    // The OS's error number (errno; on Windows the system error code)
    // behind a GetStatus of eOpenFailed or eIoError (ENOSPC for a full
    // disk, say); 0 otherwise.
    int GetOsError() const;

    // Whether the schema defines a feature with this id equal to it.
    static bool IsFeatureDefined(const QVClaFeature& feature);

private:
    // The created file, its feature map and whether its rows are the log's own.
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    // The C interface's batches, packed from its own records.
    friend struct Djnl::CreatorRows;
};
