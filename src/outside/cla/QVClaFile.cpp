// QVClaFile forwards to Cla::FileCore, which every constructed object has
// (the class cannot be copied or moved).
#include <QVClaFile.h>

#include "FileCore.h"

QVClaFile::QVClaFile(const std::filesystem::path& path, size_t /*nReserved: no meaning for an open*/)
    : m_pCore(std::make_unique<Cla::FileCore>()) {
    // A constructor returns nothing, so how the open went has to be asked afterwards through
    // IsValid or GetStatus.
    m_pCore->Open(path);
}

QVClaFile::QVClaFile(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
                     size_t nReserved)
    : m_pCore(std::make_unique<Cla::FileCore>()) {
    m_pCore->Create(path, nContentType, nContentVersion, nReserved);
}

// Defaulted here, where FileCore.h makes the core a complete type, as deleting it needs. A
// destructor has no result: a caller who must know how the close went calls Close first.
QVClaFile::~QVClaFile() = default;

bool QVClaFile::Close() {
    // The core is kept after the close, not reset, so the status and the other getters still have
    // an object to ask.
    return m_pCore->Close();
}

bool QVClaFile::IsValid() const {
    return m_pCore->IsValid();
}

QVClaStatus QVClaFile::GetStatus() const {
    return m_pCore->GetStatus();
}

int QVClaFile::GetOsError() const {
    // The OS code is given for two statuses only, and not for a cut file. With eIoError and a
    // stored code of 5 the result is 5; with the same status on a cut file it is 0.
    const QVClaStatus eStatus = m_pCore->GetStatus();
    // A file cut by another process is no failure of the OS, whatever call
    // failed on the way to finding it (a mapping past the new end, say).
    if ((eStatus != QVClaStatus::eOpenFailed && eStatus != QVClaStatus::eIoError) || m_pCore->WasCut()) return 0;
    return m_pCore->GetOsError().m_nCode;
}

int64_t QVClaFile::FindSoundRow(int64_t nFrom) const {
    return m_pCore->NextSoundRow(nFrom);
}

QVClaHealth QVClaFile::GetHealth() const {
    // ComputeHealth fills in findings for a reader only. With 90 rows left and 10 missing after a
    // clean close, it reports 100 rows closed with and 90 remaining.
    return m_pCore->GetHealth();
}

bool QVClaFile::ReadHeaderAndFeatures() {
    return m_pCore->ReadHeaderAndFeatures();
}

std::pair<uint16_t, uint16_t> QVClaFile::GetContentInfo() const {
    return m_pCore->GetContentInfo();
}

size_t QVClaFile::GetNrOfGlobalFeatures() const {
    return m_pCore->GetNrOfGlobalFeatures();
}

size_t QVClaFile::GetNrOfSampleFeatures() const {
    return m_pCore->GetNrOfSampleFeatures();
}

bool QVClaFile::GetGlobalFeature(size_t nPosition, QVClaFeature* pFeature) const {
    return m_pCore->GetGlobalFeature(nPosition, pFeature);
}

bool QVClaFile::GetSampleFeature(size_t nPosition, QVClaFeature* pFeature) const {
    return m_pCore->GetSampleFeature(nPosition, pFeature);
}

bool QVClaFile::GetGlobalFeatureId(size_t nPosition, int32_t* pnId) const {
    return m_pCore->GetGlobalFeatureId(nPosition, pnId);
}

bool QVClaFile::GetSampleFeatureId(size_t nPosition, int32_t* pnId) const {
    return m_pCore->GetSampleFeatureId(nPosition, pnId);
}

// Starts a new life of the file: the features, the staged values and the rows are gone, so
// features must be added again and WriteHeaderAndFeatures called. It does nothing when the core is
// not writable, and a failure shows in the status only.
void QVClaFile::ClearData() {
    m_pCore->ClearData();
}

// The result is the feature's position, 0 for the first one accepted. A refused feature gives -1
// and takes no position.
int32_t QVClaFile::AddGlobalFeature(const QVClaFeature& feature) {
    return m_pCore->AddGlobalFeature(feature);
}

// The row's checksum counts towards the stride limit but not towards the row bytes: widths 8 and 4
// make 12 row bytes.
int32_t QVClaFile::AddSampleFeature(const QVClaFeature& feature) {
    return m_pCore->AddSampleFeature(feature);
}

// Does nothing once the layout is fixed. If writing the layout fails, the staged values stay and
// the call may be repeated; new values are refused until one succeeds.
void QVClaFile::WriteHeaderAndFeatures() {
    m_pCore->WriteHeaderAndFeatures();
}

int64_t QVClaFile::GetNrOfSamples() const {
    return m_pCore->GetNrOfSamples();
}

// A failed read is meant to come out as 0.0, which is also what the layout stores when no rate was
// staged. Use the overload with a bool to tell the two apart.
double QVClaFile::GetSampleRate() const {
    double dRate = 0.0;
    static_cast<void>(m_pCore->GetSampleRate(&dRate));
    return dRate;
}

bool QVClaFile::GetSampleRate(double* pdRate) const {
    // The null test comes first, so the core is never handed a null pointer.
    return pdRate != nullptr && m_pCore->GetSampleRate(pdRate);
}

bool QVClaFile::SetSampleRate(double dRate) {
    return m_pCore->SetSampleRate(dRate);
}

bool QVClaFile::GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    return m_pCore->GetGlobalData(nIndex, pBuffer, nBytes);
}

// A value staged before WriteHeaderAndFeatures goes out with the layout; a global without one is
// written as zeros.
bool QVClaFile::SetGlobalData(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes) {
    return m_pCore->SetGlobalData(nIndex, pBuffer, nBytes);
}

bool QVClaFile::Flush() {
    return m_pCore->Flush();
}

bool QVClaFile::GetGlobalDataImpl(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    return m_pCore->GetGlobalData(nIndex, pBuffer, nBytes);
}

bool QVClaFile::SetGlobalDataImpl(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes) {
    return m_pCore->SetGlobalData(nIndex, pBuffer, nBytes);
}

bool QVClaFile::GetSampleDataImpl(int32_t nIndex, int64_t nRow, uint8_t* pBuffer, size_t nBytes) const {
    return m_pCore->GetSampleData(nIndex, nRow, pBuffer, nBytes);
}

// A row value staged before the layout is set again by ReplayStaged, in the staged order. If it is
// refused then, the caller has long had its result, and only the status tells.
bool QVClaFile::SetSampleDataImpl(int32_t nIndex, int64_t nRow, const uint8_t* pBuffer, size_t nBytes) {
    return m_pCore->SetSampleData(nIndex, nRow, pBuffer, nBytes);
}

size_t QVClaFile::GetRowSize() const {
    return m_pCore->GetRowSize();
}

bool QVClaFile::GetSampleLayout(size_t nPosition, size_t* pnOffset, size_t* pnWidth) const {
    return m_pCore->GetSampleLayout(nPosition, pnOffset, pnWidth);
}

bool QVClaFile::GetSampleRow(int64_t nRow, uint8_t* pBuffer, size_t nRowBytes) const {
    return m_pCore->GetSampleRow(nRow, pBuffer, nRowBytes);
}

size_t QVClaFile::GetSampleRows(int64_t nFirst, size_t nRows, uint8_t* pBuffer, size_t nRowBytes) const {
    return m_pCore->GetSampleRows(nFirst, nRows, pBuffer, nRowBytes);
}

size_t QVClaFile::VisitSampleRows(int64_t nFirst, size_t nRows, size_t nRowBytes, QVClaRowVisitor pfnVisit,
                                  void* pContext) const {
    return m_pCore->VisitSampleRows(nFirst, nRows, nRowBytes, pfnVisit, pContext);
}

const uint8_t* QVClaFile::PeekSampleRow(int64_t nRow, size_t nRowBytes) const {
    return m_pCore->PeekSampleRow(nRow, nRowBytes);
}

bool QVClaFile::HoldsSampleRow(int64_t nRow) const {
    return m_pCore->HoldsSampleRow(nRow);
}

// The caller owns the result. Cla::MappedRows unmaps in its destructor through a reference to the
// platform, so the platform must outlive it; its Data is null when it has no rows.
std::unique_ptr<QVClaMappedRows> QVClaFile::MapSampleRows(int64_t nFirst, size_t nRows, size_t nRowBytes,
                                                          size_t* pnSound) const {
    return m_pCore->MapSampleRows(nFirst, nRows, nRowBytes, pnSound);
}

bool QVClaFile::SetSampleRow(int64_t nRow, const uint8_t* pBuffer, size_t nRowBytes) {
    return m_pCore->SetSampleRow(nRow, pBuffer, nRowBytes);
}

size_t QVClaFile::SetSampleRows(int64_t nFirst, size_t nRows, const uint8_t* pBuffer, size_t nRowBytes) {
    return m_pCore->SetSampleRows(nFirst, nRows, pBuffer, nRowBytes);
}

size_t QVClaFile::AppendSampleRows(int64_t nFirst, size_t nRows, size_t nRowBytes, const QVClaRowSource& source) {
    return m_pCore->AppendSampleRows(nFirst, nRows, nRowBytes, source);
}

int64_t QVClaFile::AppendRowInPlace(size_t nRowBytes, QVClaOneRowFill pfnFill, const void* pContext) {
    return m_pCore->AppendRowInPlace(nRowBytes, pfnFill, pContext);
}

// The function and its context are passed on as given, so the context must stay valid throughout
// the call.
size_t QVClaFile::AppendRowsInPlace(size_t nRows, size_t nRowBytes, QVClaRowFill pfnFill, const void* pContext) {
    return m_pCore->AppendRowsInPlace(nRows, nRowBytes, pfnFill, pContext);
}
