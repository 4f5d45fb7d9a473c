// The reader of a device event log.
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

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// Opens a device event log (or any column archive file) and finds its
// features by id, so files with features in another order or missing still
// open; a file of content version 2 or below has no "SignalValueValid".
// Every query reads the file afresh, so a log still being written shows
// each row once it is committed. A file that cannot be opened gives a
// reader whose IsValid() is false and whose GetNrOfEvents() is -1.
class QVDJNL_API QVDjnlDeviceJournal : public boost::noncopyable {
public:
    explicit QVDjnlDeviceJournal(const std::filesystem::path& path);
    virtual ~QVDjnlDeviceJournal();

    // Clears *pEvent, then fills it from row nIndex; false when nIndex is out
    // of range. A value the file lacks arrives as zero bytes.
    bool GetEvent(int64_t nIndex, QVDjnlEvent* pEvent) const;
    int64_t GetNrOfEvents() const;  // -1 when the file has no row count
    bool IsEventIndexValid(int64_t nIndex) const;
    // The valid device infos that lead the table, up to the first invalid one.
    std::vector<QVDjnlDeviceInfo> GetDevicesInfo() const;
    QVCmnTime GetStartTime() const;
    QVCmnTimeDiff GetDuration() const;
    double GetSampleRate() const;
    bool IsValid() const;
    bool Flush();

private:
    bool UpgradeToCurrentVersion();
    static void UpdateFeature(const QVClaFeature& feature, int32_t nIndex, QVClaFeatureIdToIndex* pIndex);
    static void UpdateFeatureArray(const QVClaFeature& feature, int32_t nIndex,
                                   std::array<QVClaFeatureIdToIndex, QVDjnlFeatureIndices::ms_nDeviceInfoCount>* paIndices,
                                   size_t nPosition);

    QVClaFile m_File;
    QVDjnlFeatureIndices m_Indices;
};
