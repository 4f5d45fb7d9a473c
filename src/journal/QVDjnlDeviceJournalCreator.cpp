#include <QVDjnlDeviceJournalCreator.h>

#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVDjnlFeatureIndices.h>
#include <QVDjnlInvalidTime.h>

#include "CreatorRows.h"
#include "InvalidTimeDiff.h"
#include "EventRow.h"
#include "QVDjnlFeatureSetups.h"

#include <algorithm>
#include <array>

namespace {

// Rows of the log's own layout, filled in place from events: one event
// (AppendRowInPlace), or eventAt(i) of an EventAt (AppendRowsInPlace).
void FillEventRow(const void* pContext, uint8_t* pRow) {
    Djnl::PackEvent(*static_cast<const QVDjnlEvent*>(pContext), pRow);
}

template <class EventAt>
void FillEventRows(const void* pContext, size_t nFirst, size_t nRows, uint8_t* pRows, size_t nStride) {
    const EventAt& eventAt = *static_cast<const EventAt*>(pContext);
    for (size_t i = 0; i < nRows; ++i) Djnl::PackEvent(eventAt(nFirst + i), pRows + i * nStride);
}

}  // namespace

struct QVDjnlDeviceJournalCreator::Impl {
    explicit Impl(const std::filesystem::path& path) : m_File(path, Djnl::g_nContentType, Djnl::g_nContentVersion, 0) {}

    bool SetDeviceInfo(size_t nPosition, const QVDjnlDeviceInfo& deviceInfo);
    void UpgradeToCurrentVersion();
    void AddGlobalFeature(const QVClaFeature& feature, QVClaFeatureIdToIndex* pIndex);
    void AddGlobalFeatures(const QVClaFeature& feature,
                           std::array<QVClaFeatureIdToIndex, QVDjnlFeatureIndices::ms_nDeviceInfoCount>* paIndices);
    void AddSampleFeature(const QVClaFeature& feature, QVClaFeatureIdToIndex* pIndex);
    int64_t AddEventByValues(const QVDjnlEvent& event);
    template <class EventAt>
    size_t AddEventsFrom(size_t nCount, QVClaRowFill pfnFill, const void* pContext, const EventAt& eventAt);

    QVClaFile m_File;
    QVDjnlFeatureIndices m_Indices;
    bool m_bOwnLayout = false;  // rows are the log's own: events go as whole rows
};

QVDjnlDeviceJournalCreator::QVDjnlDeviceJournalCreator(const std::filesystem::path& path)
    : m_pImpl(std::make_unique<Impl>(path)) {
    m_pImpl->UpgradeToCurrentVersion();
    m_pImpl->m_bOwnLayout = Djnl::LayoutOf(m_pImpl->m_File, m_pImpl->m_Indices).m_bOwn;
}

// The file object keeps every write when it is destroyed; the writer adds nothing.
QVDjnlDeviceJournalCreator::~QVDjnlDeviceJournalCreator() = default;

int64_t QVDjnlDeviceJournalCreator::AddEvent(const QVDjnlEvent& event) {
    if (!m_pImpl->m_bOwnLayout) return m_pImpl->AddEventByValues(event);
    // The file places the row, the event is packed there, and the file
    // seals and counts it: the row's index comes back with it.
    return m_pImpl->m_File.AppendRowInPlace(Djnl::g_nOwnRowBytes, &FillEventRow, &event);
}

// A file whose layout is not the log's own (its schema could not be
// defined in full): each value goes on its own.
int64_t QVDjnlDeviceJournalCreator::Impl::AddEventByValues(const QVDjnlEvent& event) {
    // Asked once: all ten values go to the row that this query names.
    const int64_t llRow = m_File.GetNrOfSamples();
    const QVDjnlSignalValue& value = event.m_SignalValue;

    // Every write is made whatever the earlier ones gave. An event of which
    // no value reached the file (a full disk, an invalid file) was not
    // stored, and its row must not be reported; a partly stored event keeps
    // its row.
    bool bAnyStored = false;
    bAnyStored |= m_File.SetSampleData<QVCmnTimeDiff>(m_Indices.m_Time.m_nIndex, llRow, event.m_tdTime);
    bAnyStored |= m_File.SetSampleData<int32_t>(m_Indices.m_DeviceId.m_nIndex, llRow, event.m_nDeviceId);
    bAnyStored |= m_File.SetSampleData<int32_t>(m_Indices.m_CommandId.m_nIndex, llRow, event.m_nCommandId);
    bAnyStored |= m_File.SetSampleData<int32_t>(m_Indices.m_SignalId.m_nIndex, llRow, event.m_nSignalId);
    bAnyStored |= m_File.SetSampleData<bool>(m_Indices.m_SignalValueValid.m_nIndex, llRow, value.m_bValid);
    bAnyStored |= m_File.SetSampleData<int32_t>(m_Indices.m_SignalValueType.m_nIndex, llRow, value.m_nType);
    bAnyStored |= m_File.SetSampleData<bool>(m_Indices.m_SignalValueBoolean.m_nIndex, llRow, value.m_bValue);
    bAnyStored |= m_File.SetSampleData<int64_t>(m_Indices.m_SignalValueLongLong.m_nIndex, llRow, value.m_llValue);
    bAnyStored |= m_File.SetSampleData<double>(m_Indices.m_SignalValueDouble.m_nIndex, llRow, value.m_dValue);
    bAnyStored |=
        m_File.SetSampleData<QVCmnTimeDiff>(m_Indices.m_SignalValueDuration.m_nIndex, llRow, value.m_tdValue);
    return bAnyStored ? llRow : -1;
}

// One batch of nCount events: packed by pfnFill from pContext into rows of
// the log's own layout, or, for a file of another layout, event i given by
// eventAt(i) value by value. A template, so that a vector's events are had
// straight from it, with no call through a std::function per event.
template <class EventAt>
size_t QVDjnlDeviceJournalCreator::Impl::AddEventsFrom(size_t nCount, QVClaRowFill pfnFill, const void* pContext,
                                                       const EventAt& eventAt) {
    if (!m_bOwnLayout) {
        size_t nStored = 0;
        for (size_t i = 0; i < nCount; ++i) {
            if (AddEventByValues(eventAt(i)) != -1) ++nStored;
        }
        return nStored;
    }
    if (nCount == 0) return 0;
    // Packed straight into the file a bounded part at a time as it places
    // them, and committed once: no copy, and the rows of an unfinished
    // batch lie past the count.
    return m_File.AppendRowsInPlace(nCount, Djnl::g_nOwnRowBytes, pfnFill, pContext);
}

size_t QVDjnlDeviceJournalCreator::AddEvents(const std::vector<QVDjnlEvent>& events) {
    const QVDjnlEvent* const pEvents = events.data();
    const auto eventAt = [pEvents](size_t nIndex) -> const QVDjnlEvent& { return pEvents[nIndex]; };
    return m_pImpl->AddEventsFrom(events.size(), &FillEventRows<decltype(eventAt)>, &eventAt, eventAt);
}

size_t QVDjnlDeviceJournalCreator::AddEvents(size_t nCount, const std::function<QVDjnlEvent(size_t)>& eventAt) {
    using EventAt = std::function<QVDjnlEvent(size_t)>;
    return m_pImpl->AddEventsFrom(nCount, &FillEventRows<EventAt>, &eventAt, eventAt);
}

size_t Djnl::CreatorRows::AddRows(QVDjnlDeviceJournalCreator& creator, size_t nCount, QVClaRowFill pfnFill,
                                  const void* pContext, const std::function<QVDjnlEvent(size_t)>& eventAt) {
    return creator.m_pImpl->AddEventsFrom(nCount, pfnFill, pContext, eventAt);
}

bool QVDjnlDeviceJournalCreator::Close() {
    return m_pImpl->m_File.Close();
}

bool QVDjnlDeviceJournalCreator::Flush() {
    return m_pImpl->m_File.Flush();
}

bool QVDjnlDeviceJournalCreator::IsValid() const {
    return m_pImpl->m_File.IsValid();
}

QVClaStatus QVDjnlDeviceJournalCreator::GetStatus() const {
    return m_pImpl->m_File.GetStatus();
}

int QVDjnlDeviceJournalCreator::GetOsError() const {
    return m_pImpl->m_File.GetOsError();
}

bool QVDjnlDeviceJournalCreator::SetDevicesInfo(const std::vector<QVDjnlDeviceInfo>& devicesInfo) {
    const size_t nCount = std::min(devicesInfo.size(), QVDjnlFeatureIndices::ms_nDeviceInfoCount);
    bool bAllStored = true;
    for (size_t i = 0; i < nCount; ++i) {
        // Later entries are written also after a failure.
        bAllStored = m_pImpl->SetDeviceInfo(i, devicesInfo[i]) && bAllStored;
    }
    return bAllStored;
}

bool QVDjnlDeviceJournalCreator::Impl::SetDeviceInfo(size_t nPosition, const QVDjnlDeviceInfo& deviceInfo) {
    if (nPosition >= m_Indices.m_aDeviceInfo.size()) return false;
    Djnl::DeviceInfoBytes aBytes{};
    deviceInfo.Write(&aBytes);
    return m_File.SetGlobalData(m_Indices.m_aDeviceInfo[nPosition].m_nIndex, aBytes.data(), aBytes.size());
}

bool QVDjnlDeviceJournalCreator::SetStartTime(const QVCmnTime& tmStart) {
    return m_pImpl->m_File.SetGlobalData<QVCmnTime>(m_pImpl->m_Indices.m_StartTime.m_nIndex, tmStart);
}

bool QVDjnlDeviceJournalCreator::SetDuration(const QVCmnTimeDiff& tdDuration) {
    return m_pImpl->m_File.SetGlobalData<QVCmnTimeDiff>(m_pImpl->m_Indices.m_Duration.m_nIndex, tdDuration);
}

bool QVDjnlDeviceJournalCreator::SetSampleRate(double dSampleRate) {
    return m_pImpl->m_File.SetSampleRate(dSampleRate);
}

bool QVDjnlDeviceJournalCreator::IsFeatureDefined(const QVClaFeature& feature) {
    const int32_t nId = feature.m_nId;
    for (const QVClaFeatureSetupCt* pSetup : Djnl::g_apFeatureSetups) {
        if (pSetup->m_nId == nId) return pSetup->GetAsFeature() == feature;
    }
    return false;
}

// Defines the schema on the freshly created file and writes its defaults.
// Nothing here is consulted: the constructor has no way to report, and a
// failed default write leaves zero bytes, which read back as the invalid
// start time and an empty device table.
void QVDjnlDeviceJournalCreator::Impl::UpgradeToCurrentVersion() {
    m_File.ClearData();

    AddGlobalFeature(Djnl::g_StartTimeSetup.GetAsFeature(), &m_Indices.m_StartTime);
    AddGlobalFeature(Djnl::g_DurationSetup.GetAsFeature(), &m_Indices.m_Duration);
    AddGlobalFeatures(Djnl::g_DeviceInfoSetup.GetAsFeature(), &m_Indices.m_aDeviceInfo);
    for (const Djnl::SampleFeature& sample : Djnl::g_aSampleFeatures) {
        AddSampleFeature(sample.m_pSetup->GetAsFeature(), &(m_Indices.*sample.m_pIndex));
    }

    m_File.SetGlobalData<QVCmnTime>(m_Indices.m_StartTime.m_nIndex, Djnl::g_tmInvalid);
    m_File.SetGlobalData<QVCmnTimeDiff>(m_Indices.m_Duration.m_nIndex, Djnl::g_tdInvalid);
    const QVDjnlDeviceInfo defaultDeviceInfo;
    for (size_t i = 0; i < m_Indices.m_aDeviceInfo.size(); ++i) {
        SetDeviceInfo(i, defaultDeviceInfo);
    }

    m_File.WriteHeaderAndFeatures();
}

void QVDjnlDeviceJournalCreator::Impl::AddGlobalFeature(const QVClaFeature& feature, QVClaFeatureIdToIndex* pIndex) {
    pIndex->m_nIndex = m_File.AddGlobalFeature(feature);
}

void QVDjnlDeviceJournalCreator::Impl::AddGlobalFeatures(
    const QVClaFeature& feature,
    std::array<QVClaFeatureIdToIndex, QVDjnlFeatureIndices::ms_nDeviceInfoCount>* paIndices) {
    for (QVClaFeatureIdToIndex& index : *paIndices) {
        index.m_nIndex = m_File.AddGlobalFeature(feature);
    }
}

void QVDjnlDeviceJournalCreator::Impl::AddSampleFeature(const QVClaFeature& feature, QVClaFeatureIdToIndex* pIndex) {
    pIndex->m_nIndex = m_File.AddSampleFeature(feature);
}
