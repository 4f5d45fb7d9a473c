// The reader of a device event log.
#pragma once

#include <QVDjnlExport.h>
#include <QVDjnlDeviceInfo.h>
#include <QVDjnlEvent.h>
#include <QVClaFeature.h>
#include <QVClaHealth.h>
#include <QVClaStatus.h>
#include <QVCmnTime.h>
#include <QVCmnTimeDiff.h>

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace Djnl {
struct JournalAccess;
}

// Opens a device event log (or any column archive file) and finds its
// features by id, so files with features in another order or missing still
// open; a file of content version 2 or below has no "SignalValueValid".
// Every query reads the file afresh, so a log still being written shows
// each row once it is committed. A file that cannot be opened gives a
// reader whose IsValid() is false and whose GetNrOfEvents() is -1.
//
// One thread per object: the reader keeps read buffers and its damage
// finding without a lock, so two threads must not use one reader at once
// (two readers of one file are fine). To share one reader between threads,
// use the C interface's qvdjnl_reader (qvdjnl_c.h), which serializes calls.
class QVDJNL_API QVDjnlDeviceJournal : public boost::noncopyable {
public:
    explicit QVDjnlDeviceJournal(const std::filesystem::path& path);
    virtual ~QVDjnlDeviceJournal();

    // Clears *pEvent, then fills it from row nIndex (read and checked as one
    // row); false when nIndex is out of range or the row fails its checksum
    // (the event stays cleared; GetStatus is then eDamaged). A value the file
    // lacks arrives as zero bytes: that is no damage.
    bool GetEvent(int64_t nIndex, QVDjnlEvent* pEvent) const;
    // Up to nCount events from nFirst on into *pEvents (replacing what it
    // held), stopping at the end of the log or before a damaged row; the
    // number read (the size of *pEvents afterwards).
    size_t GetEvents(int64_t nFirst, size_t nCount, std::vector<QVDjnlEvent>* pEvents) const;
    // The same into pEvents[0 .. nCount - 1], which the caller provides; the
    // number read. The records after it are left as they were, except in a
    // log cut or rewritten under the call: there records of rows read
    // before that was found may have been written, and hold no result.
    size_t GetEvents(int64_t nFirst, size_t nCount, QVDjnlEvent* pEvents) const;
    // The first event at or after nFirst whose row passes its check,
    // GetNrOfEvents() when none does: where a read that leaves damaged rows
    // out goes on. Its time goes with the rows the file really holds (the
    // holes of a sparse file are passed unread); -1 for an invalid reader.
    int64_t FindReadableEvent(int64_t nFirst) const;
    // eOk for a sound log; eDamaged once damage is known (found at the open,
    // such as a cleanly closed log cut short or a file-wide value with a
    // damaged copy, or met by a read); otherwise
    // what the file says (why it could not be opened, an I/O failure).
    QVClaStatus GetStatus() const;
    // The OS's error number (errno; on Windows the system error code)
    // behind a GetStatus of eOpenFailed or eIoError; 0 otherwise.
    int GetOsError() const;
    // What the open found in the log's head (QVClaFile::GetHealth): a log
    // that is not sound has GetStatus eDamaged from its open on, while its
    // values and rows read from their sound copies.
    QVClaHealth GetHealth() const;
    // (content type, content version) of the file, as the file states them
    // ((0, 0) for an invalid reader); a device event log has content type 553.
    std::pair<uint16_t, uint16_t> GetContentInfo() const;
    // The file's global and sample features, in the order of its feature
    // table (empty for an invalid reader): for a caller that measures the
    // file against the schema or tells a log whose writer has laid out
    // none yet.
    std::vector<QVClaFeature> GetGlobalFeatures() const;
    std::vector<QVClaFeature> GetSampleFeatures() const;
    int64_t GetNrOfEvents() const;  // -1 when the file has no row count
    bool IsEventIndexValid(int64_t nIndex) const;
    // The valid device infos that lead the table, up to the first invalid one.
    std::vector<QVDjnlDeviceInfo> GetDevicesInfo() const;
    // The same into *pDevices; false when an entry could not be read (its
    // slots fail their checks, GetStatus is then eDamaged): *pDevices holds
    // the entries before it, which are no whole table.
    bool GetDevicesInfo(std::vector<QVDjnlDeviceInfo>* pDevices) const;
    QVCmnTime GetStartTime() const;
    QVCmnTimeDiff GetDuration() const;
    double GetSampleRate() const;
    // The same three, false when the value cannot be read: an invalid
    // reader, or its slots fail their checks (GetStatus is then eDamaged);
    // the value is then what the getters above give for it. A value never
    // set reads as such (true).
    bool GetStartTime(QVCmnTime* ptmStart) const;
    bool GetDuration(QVCmnTimeDiff* ptdDuration) const;
    bool GetSampleRate(double* pdRate) const;
    bool IsValid() const;
    bool Flush();

private:
    friend struct Djnl::JournalAccess;  // the library's own C interface
    // The open file, its feature map, its row layout and the read buffers.
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};
