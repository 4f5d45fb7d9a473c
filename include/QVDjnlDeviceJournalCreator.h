// The writer of a device event log.
#pragma once

#include <QVDjnlExport.h>
#include <QVDjnlDeviceInfo.h>
#include <QVDjnlEvent.h>
#include <QVDjnlFeatureIndices.h>
#include <QVClaFeature.h>
#include <QVClaFile.h>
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
class QVDJNL_API QVDjnlDeviceJournalCreator : public boost::noncopyable {
public:
    explicit QVDjnlDeviceJournalCreator(const std::filesystem::path& path);
    virtual ~QVDjnlDeviceJournalCreator();

    // Appends the event as the next row and returns that row (its event
    // index); -1 when the file has no row count or none of the event's
    // values could be stored (a full disk, an invalid file).
    int64_t AddEvent(const QVDjnlEvent& event);
    // AddEvent for each element in order; the number of elements stored.
    size_t AddEvents(const std::vector<QVDjnlEvent>& events);
    // Writes entries 0 .. min(size, 1024) - 1 of the device table; later
    // entries keep what the file holds. True when every write succeeded.
    bool SetDevicesInfo(const std::vector<QVDjnlDeviceInfo>& devicesInfo);
    bool SetStartTime(const QVCmnTime& tmStart);
    bool SetDuration(const QVCmnTimeDiff& tdDuration);
    bool SetSampleRate(double dSampleRate);  // any value, NaN included, unchanged

    // Whether the schema defines a feature with this id equal to it.
    static bool IsFeatureDefined(const QVClaFeature& feature);

private:
    bool SetDeviceInfo(size_t nPosition, const QVDjnlDeviceInfo& deviceInfo);
    void UpgradeToCurrentVersion();
    void AddGlobalFeature(const QVClaFeature& feature, QVClaFeatureIdToIndex* pIndex);
    void AddGlobalFeatures(const QVClaFeature& feature,
                           std::array<QVClaFeatureIdToIndex, QVDjnlFeatureIndices::ms_nDeviceInfoCount>* paIndices);
    void AddSampleFeature(const QVClaFeature& feature, QVClaFeatureIdToIndex* pIndex);

    QVClaFile m_File;
    QVDjnlFeatureIndices m_Indices;
};
