// The writer of a device event log.
#pragma once

#include <QVDjnlExport.h>
#include <QVDjnlDeviceInfo.h>
#include <QVDjnlEvent.h>
#include <QVDjnlFeatureIndices.h>
#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVClaStatus.h>
#include <QVCmnTime.h>
#include <QVCmnTimeDiff.h>

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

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
    // The events in order as the next rows, committed as one batch; the
    // number of events stored (a full disk stops the batch: the events
    // before it are kept).
    size_t AddEvents(const std::vector<QVDjnlEvent>& events);
    // Writes entries 0 .. min(size, 1024) - 1 of the device table; later
    // entries keep what the file holds. True when every write succeeded.
    bool SetDevicesInfo(const std::vector<QVDjnlDeviceInfo>& devicesInfo);
    bool SetStartTime(const QVCmnTime& tmStart);
    bool SetDuration(const QVCmnTimeDiff& tdDuration);
    bool SetSampleRate(double dSampleRate);  // any value, NaN included, unchanged

    // True once everything added and set so far is on stable storage.
    bool Flush();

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
    bool SetDeviceInfo(size_t nPosition, const QVDjnlDeviceInfo& deviceInfo);
    void UpgradeToCurrentVersion();
    void AddGlobalFeature(const QVClaFeature& feature, QVClaFeatureIdToIndex* pIndex);
    void AddGlobalFeatures(const QVClaFeature& feature,
                           std::array<QVClaFeatureIdToIndex, QVDjnlFeatureIndices::ms_nDeviceInfoCount>* paIndices);
    void AddSampleFeature(const QVClaFeature& feature, QVClaFeatureIdToIndex* pIndex);

    int64_t AddEventByValues(const QVDjnlEvent& event);

    QVClaFile m_File;
    QVDjnlFeatureIndices m_Indices;
    bool m_bOwnLayout = false;  // rows are the log's own: events go as whole rows
    std::vector<uint8_t> m_aRows;  // a batch on its way out
};
