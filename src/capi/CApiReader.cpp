// qvdjnl_reader: a QVDjnlDeviceJournal behind a lock.
#include "CApi.h"
#include "CApiReaderHandle.h"

#include <QVDjnlDeviceJournal.h>
#include <QVDjnlFeatureIndices.h>
#include <QVDjnlInvalidTime.h>
#include <QVDjnlSchema.h>
#include <QVDjnlVerify.h>

#include "EventRow.h"
#include "JournalAccess.h"

#include <cstring>
#include <string>

#include <algorithm>
#include <array>
#include <cassert>
#include <memory>
#include <mutex>
#include <vector>

// A caller who passes room for QVDJNL_MAX_DEVICES entries to qvdjnl_reader_devices must get the
// whole table. The C header states that number on its own, so the build stops if the schema's
// count moves away from it.
static_assert(QVDJNL_MAX_DEVICES == QVDjnlFeatureIndices::ms_nDeviceInfoCount, "the device table's entries");


namespace {

// Events read per journal call: the journal's own run length, so the copy
// stays small however many events are asked for.
constexpr size_t g_nReadRun = 4096;

// The widths of the row values the C record takes with GetLe32/GetLe64.
constexpr uint32_t WidthOf(Djnl::ESchemaFeature eValue) {
    return Djnl::RowDetail::ValueFeature(Djnl::RowDetail::ValueOf(eValue)).m_nWidth;
}
// GetLe32 and GetLe64 take 4 or 8 bytes whatever the schema says, so a value whose width changed
// would be read together with its neighbour's bytes, or only in part. The double is not listed
// because UnpackOwnRows reads it through the typed Get, and the two flags are read as single
// bytes.
static_assert(WidthOf(Djnl::eTime) == 8 && WidthOf(Djnl::eDeviceId) == 4 && WidthOf(Djnl::eCommandId) == 4 &&
                  WidthOf(Djnl::eSignalId) == 4 && WidthOf(Djnl::eSignalValueType) == 4 &&
                  WidthOf(Djnl::eSignalValueLongLong) == 8 && WidthOf(Djnl::eSignalValueDuration) == 8,
              "the widths the C record's fields are read with");

// A row of the log's own layout, straight into the C record: the fields of
// Djnl::UnpackOwnEvent, with no QVDjnlEvent between.
void UnpackOwnRows(void* pContext, size_t nFirst, size_t nRows, const uint8_t* pRows, size_t nStride) {
    using namespace Djnl::RowDetail;
    using Cla::GetLe32;
    using Cla::GetLe64;
    constexpr const std::array<uint32_t, Djnl::g_nEventValues>& anAt = g_anOwnOffset;
    // nFirst is an index into the output array, not a row number of the log: ReadRun passes a pOut
    // that already stands for its llFirst.
    qvdjnl_event* const pOut = static_cast<qvdjnl_event*>(pContext) + nFirst;
    for (size_t i = 0; i < nRows; ++i) {
        const uint8_t* pRow = pRows + i * nStride;
        qvdjnl_event& event = pOut[i];
        // The bytes are put together as an unsigned number and the cast brings the sign back:
        // eight bytes of 0xFF become -1. The 32-bit fields below work the same way.
        event.time_ns = static_cast<int64_t>(GetLe64(pRow + anAt[ValueOf(Djnl::eTime)]));
        event.device = static_cast<int32_t>(GetLe32(pRow + anAt[ValueOf(Djnl::eDeviceId)]));
        event.command = static_cast<int32_t>(GetLe32(pRow + anAt[ValueOf(Djnl::eCommandId)]));
        event.signal = static_cast<int32_t>(GetLe32(pRow + anAt[ValueOf(Djnl::eSignalId)]));
        event.value_type = static_cast<int32_t>(GetLe32(pRow + anAt[ValueOf(Djnl::eSignalValueType)]));
        event.value_int = static_cast<int64_t>(GetLe64(pRow + anAt[ValueOf(Djnl::eSignalValueLongLong)]));
        Get<Djnl::eSignalValueDouble>(pRow, anAt, &event.value_double);
        event.value_duration_ns = static_cast<int64_t>(GetLe64(pRow + anAt[ValueOf(Djnl::eSignalValueDuration)]));
        // Any byte other than 0 is true (QVClaTypeTraits<bool>).
        event.value_valid = pRow[anAt[ValueOf(Djnl::eSignalValueValid)]] != 0 ? 1 : 0;
        event.value_bool = pRow[anAt[ValueOf(Djnl::eSignalValueBoolean)]] != 0 ? 1 : 0;
        // The caller's array may hold anything before the call. EventToC clears these bytes too,
        // so a record looks the same whichever way ReadRun took.
        std::memset(event.reserved, 0, sizeof event.reserved);
    }
}

// Events [llFirst, llFirst + nCount) into pOut, as QVDjnlDeviceJournal::GetEvents:
// the log's own rows straight from the mapping, other layouts through the journal.
size_t ReadRun(qvdjnl_reader& reader, int64_t llFirst, size_t nCount, qvdjnl_event* pOut) {
    const QVDjnlDeviceJournal& journal = reader.m_Journal;
    // Both branches must give the same record for the same event, so a field added to
    // UnpackOwnRows has to be added to EventToC as well.
    if (Djnl::JournalAccess::OwnRows(journal)) {
        return Djnl::JournalAccess::VisitRows(journal, llFirst, nCount, &UnpackOwnRows, pOut);
    }
    // The buffer takes the size of a full run, not of nCount, so it is allocated once and then
    // reused. GetEvents writes up to nCount events into it, so nCount must not exceed g_nReadRun;
    // the caller must also hold the reader's lock.
    reader.m_aEvents.resize(g_nReadRun);
    const size_t nGot = journal.GetEvents(llFirst, nCount, reader.m_aEvents.data());
    for (size_t i = 0; i < nGot; ++i) Djnl::EventToC(reader.m_aEvents[i], &pOut[i]);
    return nGot;
}

// A file-wide value the reader could not read: damaged slots, or a reader
// that has become unusable.
int UnreadableValue(const qvdjnl_reader& reader) {
    // QVDJNL_DAMAGED is the answer when the journal's own status still says eOk although the value
    // could not be read.
    return Djnl::CFailureFrom(reader.m_Journal, QVDJNL_DAMAGED);
}

// Text out through a caller's buffer: as much as fits with its NUL, and the whole length.
void CopyText(const std::string& str, char* pText, size_t nCapacity, size_t* pnLength) {
    *pnLength = str.size();
    // With no capacity pText may be null, so nothing is written. The length is already set, which
    // lets a caller ask for the size first and come back with a buffer of length + 1 bytes.
    if (nCapacity == 0) return;
    // One byte is kept for the NUL. With a capacity of 5 and the text "damaged", 4 bytes "dama"
    // and the NUL are written, while the length given is 7; a length at or above the capacity thus
    // tells of a cut text.
    const size_t nCopy = std::min(nCapacity - 1, str.size());
    std::memcpy(pText, str.data(), nCopy);
    pText[nCopy] = '\0';
}

}  // namespace

extern "C" {

int qvdjnl_reader_open(const char* path, qvdjnl_reader** reader) {
    // CallGuarded clears the error too, but the argument checks return before it runs and would
    // otherwise leave the number of an earlier call standing. The other calls start this way for
    // the same reason.
    Djnl::ClearLastOsError();
    if (reader == nullptr) return QVDJNL_INVALID_ARGUMENT;
    *reader = nullptr;
    if (path == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::filesystem::path fsPath;
        if (!Djnl::PathFromUtf8(path, &fsPath)) return QVDJNL_INVALID_ARGUMENT;
        // The unique_ptr owns the handle until release() below, so each early return and any
        // exception destroys the journal again and the caller's pointer stays null.
        auto pReader = std::make_unique<qvdjnl_reader>(fsPath);
        if (!pReader->m_Journal.IsValid()) {
            // The status and OS error are taken from the journal while it still exists; pReader is
            // destroyed only after the return value has been worked out.
            return Djnl::CFailureFrom(pReader->m_Journal, QVDJNL_OPEN_FAILED);
        }
        // The C++ reader maps any column archive by id; through this
        // interface only a device event log opens.
        if (pReader->m_Journal.GetContentInfo().first != Djnl::g_nContentType) return QVDJNL_NOT_A_LOG;
        *reader = pReader.release();
        return QVDJNL_OK;
    });
}

// The result is a count and not a status, so CallGuarded does not fit here; a null handle and any
// exception both give -1, which no log can have as its count.
int64_t qvdjnl_reader_count(qvdjnl_reader* r) {
    Djnl::ClearLastOsError();
    if (r == nullptr) return -1;
    try {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        return r->m_Journal.GetNrOfEvents();
    } catch (...) {
        return -1;
    }
}

// Fills out in runs of at most g_nReadRun events: a count of 10000 is asked for as 4096, 4096 and
// 1808. *read is both the progress and the result, so when the call ends with a failure the first
// *read records are still good and the row that stopped it is first + *read.
int qvdjnl_reader_read_events(qvdjnl_reader* r, int64_t first, size_t count, qvdjnl_event* out, size_t* read) {
    Djnl::ClearLastOsError();
    if (read != nullptr) *read = 0;
    if (r == nullptr || read == nullptr || (out == nullptr && count != 0)) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        const QVDjnlDeviceJournal& journal = r->m_Journal;
        // A first equal to the count is allowed: it is the position after the last event, where a
        // caller following a growing log waits, and it reads as no events with QVDJNL_OK.
        if (first < 0 || first > journal.GetNrOfEvents()) return QVDJNL_OUT_OF_RANGE;
        while (*read < count) {
            const int64_t llAt = first + static_cast<int64_t>(*read);
            const size_t nAsk = std::min(g_nReadRun, count - *read);
            const size_t nGot = ReadRun(*r, llAt, nAsk, out + *read);
            assert(nGot <= nAsk);
            *read += nGot;
            if (nGot == nAsk) continue;
            // A short run ends at the log's end or before a row that cannot
            // be read. A live writer may have committed more rows since the
            // run stopped: then the next row reads, and the run goes on from it.
            const int64_t llNext = first + static_cast<int64_t>(*read);
            // Reaching the end is no failure, so a caller learns that fewer events came than it
            // asked for by comparing *read with count.
            if (llNext >= journal.GetNrOfEvents()) return QVDJNL_OK;
            QVDjnlEvent event;
            // Reading this one row by itself tells a damaged row from one that was committed late.
            // If it reads, it is kept and counted below, so each pass of the loop either returns
            // or moves on by at least one event.
            if (!journal.GetEvent(llNext, &event)) {
                return Djnl::CFailureFrom(journal, QVDJNL_DAMAGED);
            }
            Djnl::EventToC(event, &out[*read]);
            ++*read;
        }
        return QVDJNL_OK;
    });
}

// Serves to get past a row that stopped qvdjnl_reader_read_events: the search starts at first, and
// *next is written only on success.
int qvdjnl_reader_next_readable(qvdjnl_reader* r, int64_t first, int64_t* next) {
    Djnl::ClearLastOsError();
    if (r == nullptr || next == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        const QVDjnlDeviceJournal& journal = r->m_Journal;
        if (first < 0 || first > journal.GetNrOfEvents()) return QVDJNL_OUT_OF_RANGE;
        const int64_t llNext = journal.FindReadableEvent(first);
        // A negative index is the journal's sign of failure, so it must not reach *next.
        if (llNext < 0) return Djnl::CFailureOf(journal.GetStatus(), QVDJNL_IO_ERROR);
        *next = llNext;
        return QVDJNL_OK;
    });
}

int qvdjnl_reader_start_time(qvdjnl_reader* r, int64_t* unix_ns) {
    Djnl::ClearLastOsError();
    if (r == nullptr || unix_ns == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        // Starting from the invalid time keeps two cases apart: a value that cannot be read fails
        // in GetStartTime, and one that reads but is not valid gives QVDJNL_NOT_SET. Neither
        // writes *unix_ns.
        QVCmnTime tmStart = Djnl::g_tmInvalid;
        if (!r->m_Journal.GetStartTime(&tmStart)) return UnreadableValue(*r);
        if (!tmStart.IsValid()) return QVDJNL_NOT_SET;
        *unix_ns = tmStart.GetNanosecondsSinceEpoch();
        return QVDJNL_OK;
    });
}

int qvdjnl_reader_duration(qvdjnl_reader* r, int64_t* ns) {
    Djnl::ClearLastOsError();
    if (r == nullptr || ns == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        // Count -1 is the log's "never set" duration (the writer's default).
        QVCmnTimeDiff tdDuration;
        if (!r->m_Journal.GetDuration(&tdDuration)) return UnreadableValue(*r);
        const int64_t llCount = tdDuration.GetTimeDiff();
        // Only -1 exactly is taken as unset; any other count goes out unchanged with QVDJNL_OK.
        if (llCount == -1) return QVDJNL_NOT_SET;
        *ns = llCount;
        return QVDJNL_OK;
    });
}

int qvdjnl_reader_sample_rate(qvdjnl_reader* r, double* hz) {
    Djnl::ClearLastOsError();
    if (r == nullptr || hz == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        // Unlike the start time and duration, the rate has no QVDJNL_NOT_SET answer: what the
        // journal gives is passed on as it is.
        return r->m_Journal.GetSampleRate(hz) ? QVDJNL_OK : UnreadableValue(*r);
    });
}

int qvdjnl_reader_devices(qvdjnl_reader* r, qvdjnl_device_info* out, size_t capacity, size_t* count) {
    Djnl::ClearLastOsError();
    if (count != nullptr) *count = 0;
    if (r == nullptr || count == nullptr || (out == nullptr && capacity != 0)) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        std::vector<QVDjnlDeviceInfo> devicesInfo;
        if (!r->m_Journal.GetDevicesInfo(&devicesInfo)) return UnreadableValue(*r);
        assert(devicesInfo.size() <= QVDJNL_MAX_DEVICES);
        // A short array is no error. With a capacity of 2 and 5 devices, 2 are copied and *count
        // is 5, so the caller has to compare the two; a null out with a capacity of 0 just asks
        // for the number.
        const size_t nCopy = std::min(capacity, devicesInfo.size());
        for (size_t i = 0; i < nCopy; ++i) {
            out[i] = qvdjnl_device_info{devicesInfo[i].m_nValue1, devicesInfo[i].m_nValue2, devicesInfo[i].m_nValue3};
        }
        *count = devicesInfo.size();
        return QVDJNL_OK;
    });
}

// Gives the status the journal holds now. It also clears the last OS error and does not set it
// again, so a caller who wants that number must fetch it before asking for the status.
int qvdjnl_reader_status(qvdjnl_reader* r) {
    Djnl::ClearLastOsError();
    if (r == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        return Djnl::CStatusOf(r->m_Journal.GetStatus());
    });
}

int qvdjnl_reader_damage(qvdjnl_reader* r, char* text, size_t capacity, size_t* length) {
    Djnl::ClearLastOsError();
    if (length != nullptr) *length = 0;
    if (r == nullptr || length == nullptr || (text == nullptr && capacity != 0)) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        CopyText(r->m_Journal.GetHealth().m_strDetail, text, capacity, length);
        return QVDJNL_OK;
    });
}

int qvdjnl_reader_closed_with(qvdjnl_reader* r, int64_t* rows) {
    Djnl::ClearLastOsError();
    if (r == nullptr || rows == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        const QVClaHealth health = r->m_Journal.GetHealth();
        // Zero is a real answer, a log closed with no rows; only a negative count means that no
        // closing count is known.
        if (health.m_llRowsClosedWith < 0) return QVDJNL_NOT_SET;
        *rows = health.m_llRowsClosedWith;
        return QVDJNL_OK;
    });
}

int qvdjnl_verify(const char* path, char* text, size_t capacity, size_t* length) {
    Djnl::ClearLastOsError();
    if (length != nullptr) *length = 0;
    if (path == nullptr || length == nullptr || (text == nullptr && capacity != 0)) return QVDJNL_INVALID_ARGUMENT;
    // The text is made empty up front, so that it is a valid string even when the call returns
    // before there is a report to copy.
    if (capacity != 0) text[0] = '\0';
    return Djnl::CallGuarded([&] {
        std::filesystem::path fsPath;
        if (!Djnl::PathFromUtf8(path, &fsPath)) return QVDJNL_INVALID_ARGUMENT;
        const QVDjnlVerifyResult result = QVDjnlVerifyLog(fsPath, path);
        // QVDjnlVerifyLog gives eBadMagic in two cases. A content type other than 0 shows that an
        // archive header was read but belongs to another kind of content; with 0 the status goes
        // out below as QVDJNL_BAD_MAGIC.
        if (result.m_eStatus == QVClaStatus::eBadMagic && result.m_nContentType != 0) return QVDJNL_NOT_A_LOG;
        CopyText(result.m_strLines, text, capacity, length);
        // A damaged log gives its full report together with QVDJNL_DAMAGED, so the text is worth
        // reading even when the status is not QVDJNL_OK.
        return Djnl::CStatusOf(result.m_eStatus);
    });
}

// No lock is taken, as the mutex is destroyed with the handle: the caller must see to it that no
// other call on this handle is running or follows. A null handle is accepted and does nothing.
int qvdjnl_reader_close(qvdjnl_reader* r) {
    return Djnl::CallGuarded([&] {
        delete r;
        return QVDJNL_OK;
    });
}

}  // extern "C"
