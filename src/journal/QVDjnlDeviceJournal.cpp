#include <QVDjnlDeviceJournal.h>

#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVDjnlFeatureIndices.h>
#include <QVDjnlInvalidTime.h>

#include "InvalidTimeDiff.h"
#include "EventRow.h"
#include "JournalAccess.h"
#include "QVDjnlFeatureSetups.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

// Events read per run, so that memory for rows stays small however many are asked for.
constexpr size_t g_nReadRun = 4096;

bool UpgradeToCurrentVersion(QVClaFile& file, QVDjnlFeatureIndices* pIndices);

}  // namespace

struct QVDjnlDeviceJournal::Impl {
    explicit Impl(const std::filesystem::path& path) : m_File(path, 0) {}

    // A row in range that could not be read failed its check (or the disk
    // failed: the file's status tells which).
    void NoteFailedRead(int64_t nIndex) const {
        if (nIndex >= 0 && nIndex < m_File.GetNrOfSamples() && m_File.GetStatus() == QVClaStatus::eDamaged) {
            m_bDamaged = true;
        }
    }

    QVClaFile m_File;
    QVDjnlFeatureIndices m_Indices;
    // Fixed at the open: where the ten values lie in a row of this file.
    Djnl::EventRowLayout m_Layout;
    bool m_bWithValid = false;  // the content version has "SignalValueValid"
    bool m_bOwnRow = false;     // the log's own layout, with "SignalValueValid": unpacked inline
    mutable bool m_bDamaged = false;
    mutable std::vector<uint8_t> m_aRow;   // one row and the zero bytes after it

    // Rows checked in place, unpacked into records (the context's).
    struct EventSink {
        const Impl* m_pImpl;
        QVDjnlEvent* m_pEvents;
    };
    static void UnpackOwn(void* pContext, size_t nFirst, size_t nRows, const uint8_t* pRows, size_t nStride) {
        QVDjnlEvent* const pEvents = static_cast<EventSink*>(pContext)->m_pEvents + nFirst;
        for (size_t i = 0; i < nRows; ++i) Djnl::UnpackOwnEvent(pRows + i * nStride, pEvents + i);
    }
    static void UnpackOther(void* pContext, size_t nFirst, size_t nRows, const uint8_t* pRows, size_t nStride) {
        const EventSink& sink = *static_cast<EventSink*>(pContext);
        const Impl& impl = *sink.m_pImpl;
        const Djnl::EventRowLayout& layout = impl.m_Layout;
        for (size_t i = 0; i < nRows; ++i) {
            const uint8_t* pRow = pRows + i * nStride;
            if (!layout.m_bComplete) {  // values the file lacks read from the zero bytes after a row
                std::memcpy(impl.m_aRow.data(), pRow, layout.m_nRowBytes);
                pRow = impl.m_aRow.data();
            }
            Djnl::UnpackEvent(pRow, layout.m_anOffset, impl.m_bWithValid, sink.m_pEvents + nFirst + i);
        }
    }
    // Rows llFirst .. into pEvents (the journal's GetEvents for one run).
    size_t Unpack(int64_t llFirst, size_t nCount, QVDjnlEvent* pEvents) const {
        EventSink sink{this, pEvents};
        return VisitRows(llFirst, nCount, m_bOwnRow ? &UnpackOwn : &UnpackOther, &sink);
    }
    // GetEvent of a row in another layout, through the visitor; out of
    // line, so the own layout's path needs no frame for it.
    [[gnu::noinline]] bool GetOtherEvent(int64_t nIndex, QVDjnlEvent* pEvent) const {
        if (Unpack(nIndex, 1, pEvent) == 1) return true;
        pEvent->Clear();
        return false;
    }
    // A run of checked rows; a short one notes damage.
    size_t VisitRows(int64_t llFirst, size_t nCount, QVClaRowVisitor pfnVisit, void* pContext) const {
        const size_t nRead = m_File.VisitSampleRows(llFirst, nCount, m_Layout.m_nRowBytes, pfnVisit, pContext);
        if (nRead < nCount) NoteFailedRead(llFirst + static_cast<int64_t>(nRead));
        return nRead;
    }
};

QVDjnlDeviceJournal::QVDjnlDeviceJournal(const std::filesystem::path& path) : m_pImpl(std::make_unique<Impl>(path)) {
    Impl& impl = *m_pImpl;
    // Whether every feature could be fetched is not kept: features that
    // were not found keep -1 and read as zero bytes.
    UpgradeToCurrentVersion(impl.m_File, &impl.m_Indices);
    impl.m_Layout = Djnl::LayoutOf(impl.m_File, impl.m_Indices);
    impl.m_bWithValid = impl.m_File.GetContentInfo().second >= Djnl::g_nFirstVersionWithSignalValueValid;
    impl.m_bOwnRow = impl.m_Layout.m_bOwn && impl.m_bWithValid;
    impl.m_aRow.assign(impl.m_Layout.m_nRowBytes + Djnl::g_nRowPad, 0);
    // Damage the open found (a cleanly closed log cut short, a count that
    // fails its check, a damaged copy in the head) is known from the start.
    impl.m_bDamaged = impl.m_File.GetStatus() == QVClaStatus::eDamaged;
}

QVDjnlDeviceJournal::~QVDjnlDeviceJournal() = default;

bool QVDjnlDeviceJournal::GetEvent(int64_t nIndex, QVDjnlEvent* pEvent) const {
    // The row is checked as a whole where it lies; its values then go into
    // every field of the record.
    const Impl& impl = *m_pImpl;
    if (impl.m_bOwnRow) {
        const uint8_t* const pRow = impl.m_File.PeekSampleRow(nIndex, impl.m_Layout.m_nRowBytes);
        if (pRow != nullptr) {
            Djnl::UnpackOwnEvent(pRow, pEvent);
            if (impl.m_File.HoldsSampleRow(nIndex)) return true;  // else a cut took the row under the read
        }
        impl.NoteFailedRead(nIndex);
        pEvent->Clear();
        return false;
    }
    return impl.GetOtherEvent(nIndex, pEvent);
}

size_t QVDjnlDeviceJournal::GetEvents(int64_t nFirst, size_t nCount, std::vector<QVDjnlEvent>* pEvents) const {
    // Straight into the vector, a run at a time, grown only as far as the
    // log has rows: a count far past the log costs nothing. Every field of
    // a record read is written, so records the vector held before are
    // reused, not built again.
    size_t nDone = 0;
    while (nDone < nCount) {
        const int64_t llAt = nFirst + static_cast<int64_t>(nDone);
        const int64_t llLeft = GetNrOfEvents() - llAt;
        if (llLeft <= 0) break;
        const size_t nAsk = std::min({g_nReadRun, nCount - nDone, static_cast<size_t>(llLeft)});
        if (pEvents->size() < nDone + nAsk) pEvents->resize(nDone + nAsk);
        const size_t nRead = GetEvents(llAt, nAsk, pEvents->data() + nDone);
        nDone += nRead;
        if (nRead < nAsk) break;
    }
    pEvents->resize(nDone);
    return nDone;
}

size_t QVDjnlDeviceJournal::GetEvents(int64_t nFirst, size_t nCount, QVDjnlEvent* pEvents) const {
    const Impl& impl = *m_pImpl;
    // A run at a time, so that a sequential scan hands back the pages it
    // passed as it goes.
    size_t nDone = 0;
    while (nDone < nCount) {
        const size_t nAsk = std::min(g_nReadRun, nCount - nDone);
        const size_t nRead = impl.Unpack(nFirst + static_cast<int64_t>(nDone), nAsk, pEvents + nDone);
        nDone += nRead;
        if (nRead < nAsk) break;
    }
    return nDone;
}

bool Djnl::JournalAccess::OwnRows(const QVDjnlDeviceJournal& journal) {
    return journal.m_pImpl->m_bOwnRow;
}

size_t Djnl::JournalAccess::VisitRows(const QVDjnlDeviceJournal& journal, int64_t llFirst, size_t nCount,
                                      QVClaRowVisitor pfnVisit, void* pContext) {
    return journal.m_pImpl->VisitRows(llFirst, nCount, pfnVisit, pContext);
}

const QVClaFile& Djnl::JournalAccess::File(const QVDjnlDeviceJournal& journal) {
    return journal.m_pImpl->m_File;
}

int64_t QVDjnlDeviceJournal::FindReadableEvent(int64_t nFirst) const {
    return m_pImpl->m_File.FindSoundRow(nFirst);
}

std::pair<uint16_t, uint16_t> QVDjnlDeviceJournal::GetContentInfo() const {
    return m_pImpl->m_File.GetContentInfo();
}

std::vector<QVClaFeature> QVDjnlDeviceJournal::GetGlobalFeatures() const {
    const QVClaFile& file = m_pImpl->m_File;
    std::vector<QVClaFeature> aFeatures(file.GetNrOfGlobalFeatures());
    for (size_t i = 0; i < aFeatures.size(); ++i) file.GetGlobalFeature(i, &aFeatures[i]);
    return aFeatures;
}

std::vector<QVClaFeature> QVDjnlDeviceJournal::GetSampleFeatures() const {
    const QVClaFile& file = m_pImpl->m_File;
    std::vector<QVClaFeature> aFeatures(file.GetNrOfSampleFeatures());
    for (size_t i = 0; i < aFeatures.size(); ++i) file.GetSampleFeature(i, &aFeatures[i]);
    return aFeatures;
}

QVClaStatus QVDjnlDeviceJournal::GetStatus() const {
    if (m_pImpl->m_bDamaged) return QVClaStatus::eDamaged;
    return m_pImpl->m_File.GetStatus();
}

int QVDjnlDeviceJournal::GetOsError() const {
    return m_pImpl->m_bDamaged ? 0 : m_pImpl->m_File.GetOsError();
}

QVClaHealth QVDjnlDeviceJournal::GetHealth() const {
    return m_pImpl->m_File.GetHealth();
}

int64_t QVDjnlDeviceJournal::GetNrOfEvents() const {
    return m_pImpl->m_File.GetNrOfSamples();
}

bool QVDjnlDeviceJournal::IsEventIndexValid(int64_t nIndex) const {
    // An invalid file reports -1 rows, so no index is valid there.
    return nIndex >= 0 && nIndex < m_pImpl->m_File.GetNrOfSamples();
}

std::vector<QVDjnlDeviceInfo> QVDjnlDeviceJournal::GetDevicesInfo() const {
    std::vector<QVDjnlDeviceInfo> devicesInfo;
    static_cast<void>(GetDevicesInfo(&devicesInfo));
    return devicesInfo;
}

bool QVDjnlDeviceJournal::GetDevicesInfo(std::vector<QVDjnlDeviceInfo>* pDevices) const {
    if (pDevices == nullptr) return false;
    pDevices->clear();
    // The table is the run of valid entries from slot 0; the first absent,
    // unreadable or invalid entry ends it, an unreadable one as damage.
    for (const QVClaFeatureIdToIndex& index : m_pImpl->m_Indices.m_aDeviceInfo) {
        if (index.m_nIndex == -1) break;
        Djnl::DeviceInfoBytes aBytes{};
        if (!m_pImpl->m_File.GetGlobalData(index.m_nIndex, aBytes.data(), aBytes.size())) return false;
        QVDjnlDeviceInfo deviceInfo;
        deviceInfo.Read(aBytes);
        if (!deviceInfo.IsValid()) break;
        pDevices->push_back(deviceInfo);
    }
    return true;
}

QVCmnTime QVDjnlDeviceJournal::GetStartTime() const {
    QVCmnTime tmStart = Djnl::g_tmInvalid;
    static_cast<void>(GetStartTime(&tmStart));
    return tmStart;
}

bool QVDjnlDeviceJournal::GetStartTime(QVCmnTime* ptmStart) const {
    if (ptmStart == nullptr) return false;
    // The result is the conversion of the buffer whatever the read gave; a
    // buffer left all zero converts to the invalid time. An absent feature
    // is a value never set.
    *ptmStart = Djnl::g_tmInvalid;
    const int32_t nIndex = m_pImpl->m_Indices.m_StartTime.m_nIndex;
    return m_pImpl->m_File.GetGlobalData<QVCmnTime>(nIndex, ptmStart) || (nIndex == -1 && m_pImpl->m_File.IsValid());
}

QVCmnTimeDiff QVDjnlDeviceJournal::GetDuration() const {
    QVCmnTimeDiff tdDuration = Djnl::g_tdInvalid;
    static_cast<void>(GetDuration(&tdDuration));
    return tdDuration;
}

bool QVDjnlDeviceJournal::GetDuration(QVCmnTimeDiff* ptdDuration) const {
    if (ptdDuration == nullptr) return false;
    // As GetStartTime; a buffer left all zero converts to count 0.
    *ptdDuration = Djnl::g_tdInvalid;
    const int32_t nIndex = m_pImpl->m_Indices.m_Duration.m_nIndex;
    return m_pImpl->m_File.GetGlobalData<QVCmnTimeDiff>(nIndex, ptdDuration) || (nIndex == -1 && m_pImpl->m_File.IsValid());
}

double QVDjnlDeviceJournal::GetSampleRate() const {
    return m_pImpl->m_File.GetSampleRate();
}

bool QVDjnlDeviceJournal::GetSampleRate(double* pdRate) const {
    return m_pImpl->m_File.GetSampleRate(pdRate);
}

bool QVDjnlDeviceJournal::IsValid() const {
    return m_pImpl->m_File.IsValid();
}

bool QVDjnlDeviceJournal::Flush() {
    return m_pImpl->m_File.Flush();
}

// Maps the features of the file by id, each in its own list. Names, type
// codes, sizes and attribute codes are not compared; unknown ids, and ids
// met in the other list, are skipped. For a repeated id the later position
// wins, except "DeviceInfo", whose features fill the slots in file order.
namespace {

void UpdateFeature(int32_t nIndex, QVClaFeatureIdToIndex* pIndex) {
    pIndex->m_nIndex = nIndex;
}

void UpdateFeatureArray(int32_t nIndex,
                        std::array<QVClaFeatureIdToIndex, QVDjnlFeatureIndices::ms_nDeviceInfoCount>* paIndices,
                        size_t nPosition) {
    // The table never grows: device infos beyond its slots are dropped.
    if (nPosition < paIndices->size()) (*paIndices)[nPosition].m_nIndex = nIndex;
}

bool UpgradeToCurrentVersion(QVClaFile& file, QVDjnlFeatureIndices* pIndices) {
    QVDjnlFeatureIndices& indices = *pIndices;
    bool bAllFetched = file.ReadHeaderAndFeatures();

    // A feature index is 32-bit: positions beyond its range cannot be named.
    constexpr size_t nMaxPositions = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;

    const size_t nGlobalFeatures = std::min(file.GetNrOfGlobalFeatures(), nMaxPositions);
    size_t nDeviceInfoSeen = 0;
    // Only ids are compared: no feature (and no name) is built for a
    // position. A position whose id cannot be fetched maps nothing.
    int32_t nId = -1;
    for (size_t i = 0; i < nGlobalFeatures; ++i) {
        if (!file.GetGlobalFeatureId(i, &nId)) {
            bAllFetched = false;
            continue;
        }
        const int32_t nIndex = static_cast<int32_t>(i);
        if (nId == Djnl::g_StartTimeSetup.m_nId) {
            UpdateFeature(nIndex, &indices.m_StartTime);
        } else if (nId == Djnl::g_DurationSetup.m_nId) {
            UpdateFeature(nIndex, &indices.m_Duration);
        } else if (nId == Djnl::g_DeviceInfoSetup.m_nId) {
            UpdateFeatureArray(nIndex, &indices.m_aDeviceInfo, nDeviceInfoSeen);
            ++nDeviceInfoSeen;
        }
    }

    const size_t nSampleFeatures = std::min(file.GetNrOfSampleFeatures(), nMaxPositions);
    for (size_t k = 0; k < nSampleFeatures; ++k) {
        if (!file.GetSampleFeatureId(k, &nId)) {
            bAllFetched = false;
            continue;
        }
        for (const Djnl::SampleFeature& sample : Djnl::g_aSampleFeatures) {
            if (nId == sample.m_pSetup->m_nId) {
                UpdateFeature(static_cast<int32_t>(k), &(indices.*sample.m_pIndex));
                break;
            }
        }
    }
    return bAllFetched;
}

}  // namespace
