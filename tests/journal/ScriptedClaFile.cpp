/*
 * Stands in for the real file class by implementing the QVClaFile members over plain memory, so
 * that code using a file can be run against scripted contents and failures. Everything about a
 * file lives in a PathState kept per path; a QVClaFile only holds a FileCore pointing at it.
 * Contents and the call log therefore outlive the file object, and two objects on the same path
 * share them. A test sets failure switches through StateOf before the calls they affect, reads the
 * logged calls afterwards and starts afresh with ResetAll. Losing the FileCore, by a failed open
 * or by Close, is what turns an object invalid.
 */
#include "ScriptedClaFile.h"

#include <QVClaFeatureSetupCt.h>
#include <QVClaFile.h>
#include <QVClaTypeCodes.h>
#include <QVClaTypeTraits.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace DjnlScripted {

// Matches the operation name exactly and keeps the order of the log. The result holds copies, so
// it stays usable after more calls are logged or the states are reset.
std::vector<Call> PathState::CallsOf(const std::string& strOp) const {
    std::vector<Call> calls;
    for (const Call& call : m_aCalls) {
        if (call.m_strOp == strOp) calls.push_back(call);
    }
    return calls;
}

namespace {
// Built on first use. A std::map leaves its elements in place when others are added, which the raw
// PathState pointers held by open files depend on.
std::map<std::string, PathState>& States() {
    static std::map<std::string, PathState> ms_aStates;
    return ms_aStates;
}
}  // namespace

// An unknown path gets a default state here, so a test can script a file before anything opens it.
// The key is the path's text: two spellings of one location are two separate states.
PathState& StateOf(const std::string& strPath) {
    return States()[strPath];
}

// Ends the life of every PathState, so references from StateOf and the pointers inside open files
// dangle afterwards. Close or destroy the file objects first: even the destructor of an open one
// logs through its pointer.
void ResetAll() {
    States().clear();
}

// Row size, column offsets and the length check of each value written on its own rest on this
// width. Raw features carry their own size, with zero or less counting as 0. A type without a case
// here also gets 0 and so takes no room in a row.
size_t WidthOf(const QVClaFeature& feature) {
    switch (feature.m_nType) {
    case Cla::g_nTypeInt32: return QVClaTypeTraits<int32_t>::ms_nSize;
    case Cla::g_nTypeDouble: return QVClaTypeTraits<double>::ms_nSize;
    case Cla::g_nTypeBool: return QVClaTypeTraits<bool>::ms_nSize;
    case Cla::g_nTypeInt64: return QVClaTypeTraits<int64_t>::ms_nSize;
    case Cla::g_nTypeTime: return QVClaTypeTraits<QVCmnTime>::ms_nSize;
    case Cla::g_nTypeTimeDiff: return QVClaTypeTraits<QVCmnTimeDiff>::ms_nSize;
    case Cla::g_nTypeRaw: return feature.m_nSize > 0 ? static_cast<size_t>(feature.m_nSize) : 0;
    default: return 0;
    }
}

}  // namespace DjnlScripted

namespace Cla {
// The scripted file object: a view of its path's state.
class FileCore {
public:
    // The state is borrowed, not owned: it belongs to the map behind StateOf and must outlive this
    // object.
    explicit FileCore(DjnlScripted::PathState* pState) : m_pState(pState) {}
    DjnlScripted::PathState& State() const { return *m_pState; }
    // The bytes are copied, so the record does not depend on the caller's buffer. The number
    // fields are reused where a call has no feature or row: Create puts the content type in
    // nIndex, the content version in llRow and the reserved size in nBytes, and SetSampleRows puts
    // its row count in nIndex. Const members can log because only the pointed-to state changes.
    void Log(const char* pszOp, int32_t nIndex = -1, int64_t llRow = 0, size_t nBytes = 0,
             const uint8_t* pBytes = nullptr) const {
        DjnlScripted::Call call;
        call.m_strOp = pszOp;
        call.m_nIndex = nIndex;
        call.m_llRow = llRow;
        call.m_nBytes = nBytes;
        if (pBytes != nullptr) call.m_aBytes.assign(pBytes, pBytes + nBytes);
        m_pState->m_aCalls.push_back(call);
    }

    // The row PeekSampleRow hands out, until the next peek.
    mutable std::vector<uint8_t> m_aPeeked;

private:
    DjnlScripted::PathState* m_pState;
};
}  // namespace Cla

// Every typed access, row call, row count and content info reaches the
// scripted calls below and is logged.
QVClaFile::QVClaFile(const std::filesystem::path& path, size_t /*nReserved*/) {
    DjnlScripted::PathState& state = DjnlScripted::StateOf(path.string());
    m_pCore = std::make_unique<Cla::FileCore>(&state);
    // Logged before the outcome is decided, so a refused open still shows in the log.
    m_pCore->Log("Open");
    // A path can be opened only if the script marked it as existing or an earlier create did.
    if (state.m_bFailOpen || !state.m_bExists) m_pCore.reset();
}

QVClaFile::QVClaFile(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
                     size_t nReserved)
    {
    DjnlScripted::PathState& state = DjnlScripted::StateOf(path.string());
    m_pCore = std::make_unique<Cla::FileCore>(&state);
    m_pCore->Log("Create", nContentType, nContentVersion, nReserved);
    if (state.m_bFailOpen) {
        m_pCore.reset();
        return;
    }
    // Only existence and content info are set. Features, values and rows already scripted for the
    // path stay until ClearData.
    state.m_bExists = true;
    state.m_nContentType = nContentType;
    state.m_nContentVersion = nContentVersion;
}

namespace {
// The outcome of each scripted file's close, so that a second Close gives
// the first one's, as the real file does (a file never opened: false).
std::map<const QVClaFile*, bool>& CloseOutcomes() {
    // Keyed by the object's address, because the core that could have held the outcome is gone
    // once the file is closed.
    static std::map<const QVClaFile*, bool> ms_aOutcomes;
    return ms_aOutcomes;
}
}  // namespace

QVClaFile::~QVClaFile() {
    // A later file object may be placed at the same address and must not inherit this one's
    // outcome.
    CloseOutcomes().erase(this);
    // A closed file has no core, so a "Destroy" entry means that the object was dropped without
    // Close.
    if (m_pCore) m_pCore->Log("Destroy");
}

// The first call takes its result from the script and drops the core even when the close fails, so
// the object is invalid either way. Later calls log nothing and repeat the remembered result.
bool QVClaFile::Close() {
    if (!m_pCore) {
        const auto it = CloseOutcomes().find(this);
        return it != CloseOutcomes().end() && it->second;
    }
    m_pCore->Log("Close");
    // Read before the reset, since the state is reached through the core.
    const bool bClosed = !m_pCore->State().m_bFailClose;
    m_pCore.reset();
    CloseOutcomes()[this] = bClosed;
    return bClosed;
}

bool QVClaFile::IsValid() const {
    return m_pCore != nullptr;
}

QVClaStatus QVClaFile::GetStatus() const {
    // A file that was closed reports this too, as it no longer has a core.
    if (!m_pCore) return QVClaStatus::eOpenFailed;
    // The damage mark is set by GetSampleRow and kept with the path, so it also shows in other
    // objects on that path and no later good read takes it back.
    return m_pCore->State().m_bDamageMet ? QVClaStatus::eDamaged : QVClaStatus::eOk;
}

int QVClaFile::GetOsError() const {
    return 0;  // the scripted file never meets the OS
}

// Row by row: the script's files are small.
int64_t QVClaFile::FindSoundRow(int64_t nFrom) const {
    if (!m_pCore) return -1;
    // A row count forced to -1 skips the loop and is returned as it is.
    const int64_t llRows = GetNrOfSamples();
    std::vector<uint8_t> aRow(GetRowSize());
    // With 5 rows of which 2 and 3 are damaged, a search from 2 logs reads of rows 2, 3 and 4 and
    // returns 4. If no row from nFrom on can be read, the result is the row count. Damaged rows
    // tried on the way set the damage mark.
    for (int64_t ll = nFrom < 0 ? 0 : nFrom; ll < llRows; ++ll) {
        if (GetSampleRow(ll, aRow.data(), aRow.size())) return ll;
    }
    return llRows;
}

// The script holds no head damage: a scripted file's head is sound.
QVClaHealth QVClaFile::GetHealth() const {
    return QVClaHealth();
}

bool QVClaFile::ReadHeaderAndFeatures() {
    if (!m_pCore) return false;
    m_pCore->Log("ReadHeaderAndFeatures");
    return true;
}

std::pair<uint16_t, uint16_t> QVClaFile::GetContentInfo() const {
    if (!m_pCore) return {0, 0};
    m_pCore->Log("GetContentInfo");
    return {m_pCore->State().m_nContentType, m_pCore->State().m_nContentVersion};
}

size_t QVClaFile::GetNrOfGlobalFeatures() const {
    return m_pCore ? m_pCore->State().m_aGlobals.size() : 0;
}

size_t QVClaFile::GetNrOfSampleFeatures() const {
    return m_pCore ? m_pCore->State().m_aSamples.size() : 0;
}

bool QVClaFile::GetGlobalFeature(size_t nPosition, QVClaFeature* pFeature) const {
    if (!m_pCore) return false;
    m_pCore->Log("GetGlobalFeature", static_cast<int32_t>(nPosition));
    const DjnlScripted::PathState& state = m_pCore->State();
    // The scripted failure is chosen by position, not by feature id, and holds for
    // GetGlobalFeatureId as well. The output is left untouched on failure.
    if (nPosition >= state.m_aGlobals.size() || state.m_aFailGlobalFetches.count(nPosition) != 0) return false;
    *pFeature = state.m_aGlobals[nPosition];
    return true;
}

bool QVClaFile::GetSampleFeature(size_t nPosition, QVClaFeature* pFeature) const {
    if (!m_pCore) return false;
    m_pCore->Log("GetSampleFeature", static_cast<int32_t>(nPosition));
    const DjnlScripted::PathState& state = m_pCore->State();
    if (nPosition >= state.m_aSamples.size()) return false;
    *pFeature = state.m_aSamples[nPosition];
    return true;
}

bool QVClaFile::GetGlobalFeatureId(size_t nPosition, int32_t* pnId) const {
    if (!m_pCore) return false;
    m_pCore->Log("GetGlobalFeatureId", static_cast<int32_t>(nPosition));
    const DjnlScripted::PathState& state = m_pCore->State();
    if (nPosition >= state.m_aGlobals.size() || state.m_aFailGlobalFetches.count(nPosition) != 0) return false;
    *pnId = state.m_aGlobals[nPosition].m_nId;
    return true;
}

bool QVClaFile::GetSampleFeatureId(size_t nPosition, int32_t* pnId) const {
    if (!m_pCore) return false;
    m_pCore->Log("GetSampleFeatureId", static_cast<int32_t>(nPosition));
    const DjnlScripted::PathState& state = m_pCore->State();
    if (nPosition >= state.m_aSamples.size()) return false;
    *pnId = state.m_aSamples[nPosition].m_nId;
    return true;
}

// Values are keyed by feature position, so they have to go together with the features; otherwise a
// new feature at the same position would take over old values. Sample rate, content info, failure
// switches and the call log are kept.
void QVClaFile::ClearData() {
    if (!m_pCore) return;
    m_pCore->Log("ClearData");
    DjnlScripted::PathState& state = m_pCore->State();
    state.m_aGlobals.clear();
    state.m_aSamples.clear();
    state.m_aGlobalData.clear();
    state.m_aSampleData.clear();
    state.m_llRows = 0;
}

// The returned position is the index that SetGlobalData and GetGlobalData expect. A refused id
// takes no position: adding ids 1, 2 and 3 with 2 refused gives positions 0, -1 and 1.
int32_t QVClaFile::AddGlobalFeature(const QVClaFeature& feature) {
    if (!m_pCore) return -1;
    m_pCore->Log("AddGlobalFeature", feature.m_nId);
    DjnlScripted::PathState& state = m_pCore->State();
    if (state.m_aFailAddIds.count(feature.m_nId) != 0) return -1;
    state.m_aGlobals.push_back(feature);
    return static_cast<int32_t>(state.m_aGlobals.size() - 1);
}

// Each feature added lengthens the row by its width, and rows already stored read as zero bytes in
// the new column.
int32_t QVClaFile::AddSampleFeature(const QVClaFeature& feature) {
    if (!m_pCore) return -1;
    m_pCore->Log("AddSampleFeature", feature.m_nId);
    DjnlScripted::PathState& state = m_pCore->State();
    if (state.m_aFailAddIds.count(feature.m_nId) != 0) return -1;
    state.m_aSamples.push_back(feature);
    return static_cast<int32_t>(state.m_aSamples.size() - 1);
}

void QVClaFile::WriteHeaderAndFeatures() {
    if (m_pCore) m_pCore->Log("WriteHeaderAndFeatures");
}

int64_t QVClaFile::GetNrOfSamples() const {
    if (!m_pCore) return -1;
    m_pCore->Log("GetNrOfSamples");
    // The forced -1 only hides the count from the caller; m_llRows keeps the true number.
    return m_pCore->State().m_bForceRowsMinusOne ? -1 : m_pCore->State().m_llRows;
}

double QVClaFile::GetSampleRate() const {
    return m_pCore ? m_pCore->State().m_dSampleRate : 0.0;
}

// The return value tells a rate of 0.0 in an open file from the 0.0 written when there is no open
// file.
bool QVClaFile::GetSampleRate(double* pdRate) const {
    if (pdRate == nullptr) return false;
    *pdRate = GetSampleRate();
    return m_pCore != nullptr;
}

bool QVClaFile::SetSampleRate(double dRate) {
    if (!m_pCore) return false;
    m_pCore->Log("SetSampleRate");
    m_pCore->State().m_dSampleRate = dRate;
    return true;
}

bool QVClaFile::GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    return GetGlobalDataImpl(nIndex, pBuffer, nBytes);
}

bool QVClaFile::SetGlobalData(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes) {
    return SetGlobalDataImpl(nIndex, pBuffer, nBytes);
}

bool QVClaFile::Flush() {
    if (!m_pCore) return false;
    m_pCore->Log("Flush");
    return true;
}

bool QVClaFile::GetGlobalDataImpl(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    if (!m_pCore) return false;
    m_pCore->Log("GetGlobalData", nIndex, 0, nBytes);
    const DjnlScripted::PathState& state = m_pCore->State();
    const auto it = state.m_aGlobalData.find(nIndex);
    // A global value never set fails to read, unlike a missing value in GetSampleRow, which reads
    // as zeros. The length must match exactly; a larger buffer is refused too.
    if (it == state.m_aGlobalData.end() || it->second.size() != nBytes) return false;
    std::memcpy(pBuffer, it->second.data(), nBytes);
    return true;
}

bool QVClaFile::SetGlobalDataImpl(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes) {
    if (!m_pCore) return false;
    // The bytes are logged ahead of the checks, so a test can see what a refused write tried to
    // store.
    m_pCore->Log("SetGlobalData", nIndex, 0, nBytes, pBuffer);
    DjnlScripted::PathState& state = m_pCore->State();
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= state.m_aGlobals.size()) return false;
    if (DjnlScripted::WidthOf(state.m_aGlobals[static_cast<size_t>(nIndex)]) != nBytes) return false;
    if (state.m_aFailGlobalIndices.count(nIndex) != 0) return false;
    state.m_aGlobalData[nIndex].assign(pBuffer, pBuffer + nBytes);
    return true;
}

// Looks up one stored value and fails if it was never set. Scripted row damage plays no part here;
// it is met in GetSampleRow.
bool QVClaFile::GetSampleDataImpl(int32_t nIndex, int64_t nRow, uint8_t* pBuffer, size_t nBytes) const {
    if (!m_pCore) return false;
    m_pCore->Log("GetSampleData", nIndex, nRow, nBytes);
    const DjnlScripted::PathState& state = m_pCore->State();
    const auto it = state.m_aSampleData.find({nIndex, nRow});
    if (it == state.m_aSampleData.end() || it->second.size() != nBytes) return false;
    std::memcpy(pBuffer, it->second.data(), nBytes);
    return true;
}

bool QVClaFile::SetSampleDataImpl(int32_t nIndex, int64_t nRow, const uint8_t* pBuffer, size_t nBytes) {
    if (!m_pCore) return false;
    m_pCore->Log("SetSampleData", nIndex, nRow, nBytes, pBuffer);
    DjnlScripted::PathState& state = m_pCore->State();
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= state.m_aSamples.size()) return false;
    if (DjnlScripted::WidthOf(state.m_aSamples[static_cast<size_t>(nIndex)]) != nBytes) return false;
    // A row equal to the count is allowed, as that is how a new row begins.
    if (nRow < 0 || nRow > state.m_llRows) return false;
    if (state.m_bFailAllSampleWrites || state.m_aFailSampleIndices.count(nIndex) != 0) return false;
    state.m_aSampleData[{nIndex, nRow}].assign(pBuffer, pBuffer + nBytes);
    // The first value set in a new row makes the row count. With 3 rows, a write to row 3 raises
    // the count to 4; the other columns of row 3 then find it existing and leave the count at 4,
    // while row 5 would be refused.
    if (nRow == state.m_llRows) ++state.m_llRows;
    return true;
}

// Rows: the sample features' values in position order; a value never set
// reads as zero bytes, a scripted damaged row fails whole.
size_t QVClaFile::GetRowSize() const {
    // Columns are packed without padding: widths of 4, 8 and 1 make a row of 13 bytes.
    if (!m_pCore) return 0;
    size_t nBytes = 0;
    for (const QVClaFeature& feature : m_pCore->State().m_aSamples) nBytes += DjnlScripted::WidthOf(feature);
    return nBytes;
}

bool QVClaFile::GetSampleLayout(size_t nPosition, size_t* pnOffset, size_t* pnWidth) const {
    if (!m_pCore) return false;
    const DjnlScripted::PathState& state = m_pCore->State();
    if (nPosition >= state.m_aSamples.size()) return false;
    // The offset is the sum of the widths before the position: with widths 4, 8 and 1, position 2
    // lies at offset 12 with width 1.
    size_t nOffset = 0;
    for (size_t k = 0; k < nPosition; ++k) nOffset += DjnlScripted::WidthOf(state.m_aSamples[k]);
    *pnOffset = nOffset;
    *pnWidth = DjnlScripted::WidthOf(state.m_aSamples[nPosition]);
    return true;
}

bool QVClaFile::GetSampleRow(int64_t nRow, uint8_t* pBuffer, size_t nRowBytes) const {
    if (!m_pCore) return false;
    m_pCore->Log("GetSampleRow", -1, nRow, nRowBytes);
    const DjnlScripted::PathState& state = m_pCore->State();
    if (nRowBytes != GetRowSize() || nRow < 0 || nRow >= state.m_llRows) return false;
    if (state.m_aDamagedRows.count(nRow) != 0) {
        // Remembered for GetStatus. The range check comes first, so damage scripted for a row that
        // does not exist yet is not met.
        m_pCore->State().m_bDamageMet = true;
        return false;
    }
    size_t nOffset = 0;
    for (size_t k = 0; k < state.m_aSamples.size(); ++k) {
        const size_t nWidth = DjnlScripted::WidthOf(state.m_aSamples[k]);
        const auto it = state.m_aSampleData.find({static_cast<int32_t>(k), nRow});
        if (it != state.m_aSampleData.end()) {
            // Copying the column's width is right because the setters store a value only at
            // exactly that width.
            std::memcpy(pBuffer + nOffset, it->second.data(), nWidth);
        } else {
            std::memset(pBuffer + nOffset, 0, nWidth);
        }
        nOffset += nWidth;
    }
    return true;
}

// Stops at the first row that cannot be read and returns how many came before it. Asked for 5 rows
// from row 2 with row 4 damaged, it fills rows 2 and 3, returns 2 and leaves three GetSampleRow
// entries in the log.
size_t QVClaFile::GetSampleRows(int64_t nFirst, size_t nRows, uint8_t* pBuffer, size_t nRowBytes) const {
    size_t nRead = 0;
    while (nRead < nRows && GetSampleRow(nFirst + static_cast<int64_t>(nRead), pBuffer + nRead * nRowBytes, nRowBytes)) {
        ++nRead;
    }
    return nRead;
}

// Row by row through GetSampleRow, so the script logs one row read per row.
size_t QVClaFile::VisitSampleRows(int64_t nFirst, size_t nRows, size_t nRowBytes, QVClaRowVisitor pfnVisit,
                                  void* pContext) const {
    std::vector<uint8_t> aRow(nRowBytes);
    size_t nRead = 0;
    while (nRead < nRows && GetSampleRow(nFirst + static_cast<int64_t>(nRead), aRow.data(), nRowBytes)) {
        // The visitor gets the position within the run, counted from 0, not the row number in the
        // file. The buffer is reused for the next row, so its bytes must be used or copied during
        // the call.
        pfnVisit(pContext, nRead, 1, aRow.data(), nRowBytes);
        ++nRead;
    }
    return nRead;
}

// The row read is logged as GetSampleRow: to the script a peek is a row
// read. Its confirm reads nothing and is not logged.
const uint8_t* QVClaFile::PeekSampleRow(int64_t nRow, size_t nRowBytes) const {
    if (!m_pCore) return nullptr;
    // One buffer serves every peek of this file object, so the pointer handed out goes stale with
    // the next peek or with Close.
    m_pCore->m_aPeeked.resize(nRowBytes);
    return GetSampleRow(nRow, m_pCore->m_aPeeked.data(), nRowBytes) ? m_pCore->m_aPeeked.data() : nullptr;
}

bool QVClaFile::HoldsSampleRow(int64_t nRow) const {
    // Tests the range only: a damaged row still counts as held, and a forced row count of -1 has
    // no effect here.
    return m_pCore && nRow >= 0 && nRow < m_pCore->State().m_llRows;
}

bool QVClaFile::SetSampleRow(int64_t nRow, const uint8_t* pBuffer, size_t nRowBytes) {
    if (!m_pCore) return false;
    m_pCore->Log("SetSampleRow", -1, nRow, nRowBytes, pBuffer);
    DjnlScripted::PathState& state = m_pCore->State();
    // Existing rows may be overwritten and the row just past the end appended. Failures scripted
    // for a single column apply to SetSampleDataImpl, not to whole rows.
    if (nRowBytes != GetRowSize() || nRow < 0 || nRow > state.m_llRows || state.m_bFailAllSampleWrites) return false;
    size_t nOffset = 0;
    for (size_t k = 0; k < state.m_aSamples.size(); ++k) {
        const size_t nWidth = DjnlScripted::WidthOf(state.m_aSamples[k]);
        state.m_aSampleData[{static_cast<int32_t>(k), nRow}].assign(pBuffer + nOffset, pBuffer + nOffset + nWidth);
        nOffset += nWidth;
    }
    if (nRow == state.m_llRows) ++state.m_llRows;
    return true;
}

size_t QVClaFile::SetSampleRows(int64_t nFirst, size_t nRows, const uint8_t* pBuffer, size_t nRowBytes) {
    if (!m_pCore) return 0;
    m_pCore->Log("SetSampleRows", static_cast<int32_t>(nRows), nFirst, nRowBytes);
    DjnlScripted::PathState& state = m_pCore->State();
    // Unlike SetSampleRow this only appends, so the first row must be the current row count. The
    // scripted row limit is not looked at here; the append calls shorten their fills to it
    // beforehand.
    if (nRowBytes != GetRowSize() || nFirst != state.m_llRows || state.m_bFailAllSampleWrites) return 0;
    size_t nStored = 0;
    for (; nStored < nRows; ++nStored) {
        const int64_t nRow = nFirst + static_cast<int64_t>(nStored);
        const uint8_t* pRow = pBuffer + nStored * nRowBytes;
        size_t nOffset = 0;
        for (size_t k = 0; k < state.m_aSamples.size(); ++k) {
            const size_t nWidth = DjnlScripted::WidthOf(state.m_aSamples[k]);
            state.m_aSampleData[{static_cast<int32_t>(k), nRow}].assign(pRow + nOffset, pRow + nOffset + nWidth);
            nOffset += nWidth;
        }
        ++state.m_llRows;
    }
    return nStored;
}

// The source fills at most g_nScriptedFill rows at a time, so a batch
// larger than that shows whether the caller counts its fills from the
// run's start.
size_t QVClaFile::AppendSampleRows(int64_t nFirst, size_t nRows, size_t nRowBytes, const QVClaRowSource& source) {
    constexpr size_t g_nScriptedFill = 1000;
    if (!m_pCore) return 0;
    m_pCore->Log("AppendSampleRows", static_cast<int32_t>(nRows), nFirst, nRowBytes);
    DjnlScripted::PathState& state = m_pCore->State();
    if (nRowBytes != GetRowSize() || nFirst != state.m_llRows || state.m_bFailAllSampleWrites) return 0;
    std::vector<uint8_t> aRows;
    size_t nStored = 0;
    while (nStored < nRows) {
        // A batch of 2500 rows is asked for as 1000, 1000 and 500, with the source told the starts
        // 0, 1000 and 2000.
        size_t nFill = std::min(g_nScriptedFill, nRows - nStored);
        if (state.m_llRowLimit >= 0) {
            // Clamped at 0 before the cast to an unsigned size, as a count already past the limit
            // would otherwise turn into a huge room. With a limit of 1200 on an empty file, 2500
            // rows are filled as 1000 and 200, and the call returns 1200.
            const int64_t llRoom = std::max<int64_t>(0, state.m_llRowLimit - state.m_llRows);
            nFill = std::min(nFill, static_cast<size_t>(llRoom));
        }
        // No room is left; without this the loop would go round for ever storing nothing.
        if (nFill == 0) break;
        aRows.assign(nFill * nRowBytes, 0);
        source(nStored, nFill, aRows.data());
        const size_t nDone = SetSampleRows(state.m_llRows, nFill, aRows.data(), nRowBytes);
        // Taking off one entry is enough, because SetSampleRows logs itself once and GetRowSize
        // logs nothing.
        state.m_aCalls.pop_back();  // that SetSampleRows is part of this call
        nStored += nDone;
    }
    return nStored;
}

// Rows filled in place are handed out with a stride longer than the row
// (as in a real file, where each row carries its checksum), filled with a
// marker first, so a fill that ignores the stride or leaves a value
// unwritten shows in the stored rows; a run is filled at most
// g_nScriptedFill rows at a time. A file without a row count appends
// nothing.
namespace {
constexpr size_t g_nScriptedFill = 1000;
constexpr size_t g_nScriptedGap = 4;
constexpr uint8_t g_nUnfilled = 0xA5;
}  // namespace

size_t QVClaFile::AppendRowsInPlace(size_t nRows, size_t nRowBytes, QVClaRowFill pfnFill, const void* pContext) {
    if (!m_pCore) return 0;
    DjnlScripted::PathState& state = m_pCore->State();
    m_pCore->Log("AppendRowsInPlace", static_cast<int32_t>(nRows), state.m_llRows, nRowBytes);
    // The caller passes no first row: the rows go to the end of the file, which cannot be told
    // when the count is forced to -1.
    if (nRowBytes != GetRowSize() || state.m_bForceRowsMinusOne || state.m_bFailAllSampleWrites) return 0;
    // Rows of 13 bytes are placed 17 apart, so the third row of a fill starts at byte 34.
    const size_t nStride = nRowBytes + g_nScriptedGap;
    std::vector<uint8_t> aPlaced;
    std::vector<uint8_t> aRows;
    size_t nStored = 0;
    while (nStored < nRows) {
        size_t nFill = std::min(g_nScriptedFill, nRows - nStored);
        if (state.m_llRowLimit >= 0) {
            const int64_t llRoom = std::max<int64_t>(0, state.m_llRowLimit - state.m_llRows);
            nFill = std::min(nFill, static_cast<size_t>(llRoom));
        }
        if (nFill == 0) break;
        // The whole buffer is marked anew for each fill, so bytes left from the previous one
        // cannot pass for written values.
        aPlaced.assign(nFill * nStride, g_nUnfilled);
        pfnFill(pContext, nStored, nFill, aPlaced.data(), nStride);
        aRows.clear();
        // Closes the gaps again, as SetSampleRows expects rows back to back. Whatever the fill
        // wrote into a gap is dropped.
        for (size_t k = 0; k < nFill; ++k) {
            const uint8_t* pRow = aPlaced.data() + k * nStride;
            aRows.insert(aRows.end(), pRow, pRow + nRowBytes);
        }
        const size_t nDone = SetSampleRows(state.m_llRows, nFill, aRows.data(), nRowBytes);
        state.m_aCalls.pop_back();  // that SetSampleRows is part of this call
        nStored += nDone;
    }
    return nStored;
}

// Runs a one-row fill through AppendRowsInPlace, so the stride, marker, limit and failure switches
// apply to it as well. Returns the new row's number, or -1 if nothing was stored.
int64_t QVClaFile::AppendRowInPlace(size_t nRowBytes, QVClaOneRowFill pfnFill, const void* pContext) {
    if (!m_pCore) return -1;
    DjnlScripted::PathState& state = m_pCore->State();
    // Taken before the append, which moves the count on.
    const int64_t llRow = state.m_llRows;
    const size_t nBefore = state.m_aCalls.size();
    struct OneRow {
        QVClaOneRowFill m_pfnFill;
        const void* m_pContext;
    } const one{pfnFill, pContext};
    // A plain function pointer cannot capture, so the caller's fill and context travel in the
    // OneRow passed as context. It may live on the stack because the fill runs before
    // AppendRowsInPlace returns.
    const QVClaRowFill pfnRun = [](const void* pOne, size_t, size_t, uint8_t* pRow, size_t) {
        static_cast<const OneRow*>(pOne)->m_pfnFill(static_cast<const OneRow*>(pOne)->m_pContext, pRow);
    };
    const size_t nStored = AppendRowsInPlace(1, nRowBytes, pfnRun, &one);
    // Drops the entry that AppendRowsInPlace logged, so the log shows the single-row call alone.
    state.m_aCalls.resize(nBefore);  // one call of its own
    const int64_t llStored = nStored == 1 ? llRow : -1;
    std::vector<uint8_t> aRow(nRowBytes);
    if (nStored == 1) {
        // Puts the row together again from the stored values, so the log holds what was really
        // kept, including marker bytes the fill left unwritten.
        for (size_t k = 0, nOffset = 0; k < state.m_aSamples.size(); ++k) {
            const std::vector<uint8_t>& aValue = state.m_aSampleData[{static_cast<int32_t>(k), llRow}];
            std::copy(aValue.begin(), aValue.end(), aRow.begin() + static_cast<std::ptrdiff_t>(nOffset));
            nOffset += aValue.size();
        }
    }
    // Logged after the append, since the bytes are known only then. A refused append is logged
    // without bytes.
    m_pCore->Log("AppendRowInPlace", -1, llRow, nRowBytes, nStored == 1 ? aRow.data() : nullptr);
    return llStored;
}
