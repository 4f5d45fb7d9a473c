// QVClaFile forwards to Cla::FileCore; a null core (moved-from) answers as
// an invalid object.
#include <QVClaFile.h>

#include "FileCore.h"

QVClaFile::QVClaFile(const std::filesystem::path& path, size_t /*nReserved: no meaning for an open*/)
    : m_pCore(std::make_unique<Cla::FileCore>(m_view)) {
    m_pCore->Open(path);
}

QVClaFile::QVClaFile(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
                     size_t nReserved)
    : m_pCore(std::make_unique<Cla::FileCore>(m_view)) {
    m_pCore->Create(path, nContentType, nContentVersion, nReserved);
}

QVClaFile::~QVClaFile() = default;

bool QVClaFile::IsValid() const {
    return m_pCore != nullptr && m_pCore->IsValid();
}

QVClaStatus QVClaFile::GetStatus() const {
    return m_pCore != nullptr ? m_pCore->GetStatus() : QVClaStatus::eOpenFailed;
}

bool QVClaFile::ReadHeaderAndFeatures() {
    return m_pCore != nullptr && m_pCore->ReadHeaderAndFeatures();
}

std::pair<uint16_t, uint16_t> QVClaFile::GetContentInfoImpl() const {
    return m_pCore != nullptr ? m_pCore->GetContentInfo() : std::pair<uint16_t, uint16_t>{0, 0};
}

size_t QVClaFile::GetNrOfGlobalFeatures() const {
    return m_pCore != nullptr ? m_pCore->GetNrOfGlobalFeatures() : 0;
}

size_t QVClaFile::GetNrOfSampleFeatures() const {
    return m_pCore != nullptr ? m_pCore->GetNrOfSampleFeatures() : 0;
}

bool QVClaFile::GetGlobalFeature(size_t nPosition, QVClaFeature* pFeature) const {
    return m_pCore != nullptr && m_pCore->GetGlobalFeature(nPosition, pFeature);
}

bool QVClaFile::GetSampleFeature(size_t nPosition, QVClaFeature* pFeature) const {
    return m_pCore != nullptr && m_pCore->GetSampleFeature(nPosition, pFeature);
}

void QVClaFile::ClearData() {
    if (m_pCore != nullptr) m_pCore->ClearData();
}

int32_t QVClaFile::AddGlobalFeature(const QVClaFeature& feature) {
    return m_pCore != nullptr ? m_pCore->AddGlobalFeature(feature) : -1;
}

int32_t QVClaFile::AddSampleFeature(const QVClaFeature& feature) {
    return m_pCore != nullptr ? m_pCore->AddSampleFeature(feature) : -1;
}

void QVClaFile::WriteHeaderAndFeatures() {
    if (m_pCore != nullptr) m_pCore->WriteHeaderAndFeatures();
}

int64_t QVClaFile::GetNrOfSamplesImpl() const {
    return m_pCore != nullptr ? m_pCore->GetNrOfSamples() : -1;
}

double QVClaFile::GetSampleRate() const {
    return m_pCore != nullptr ? m_pCore->GetSampleRate() : 0.0;
}

bool QVClaFile::SetSampleRate(double dRate) {
    return m_pCore != nullptr && m_pCore->SetSampleRate(dRate);
}

bool QVClaFile::GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    return m_pCore != nullptr && m_pCore->GetGlobalData(nIndex, pBuffer, nBytes);
}

bool QVClaFile::SetGlobalData(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes) {
    return m_pCore != nullptr && m_pCore->SetGlobalData(nIndex, pBuffer, nBytes);
}

bool QVClaFile::Flush() {
    return m_pCore != nullptr && m_pCore->Flush();
}

bool QVClaFile::GetGlobalDataImpl(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    return m_pCore != nullptr && m_pCore->GetGlobalData(nIndex, pBuffer, nBytes);
}

bool QVClaFile::SetGlobalDataImpl(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes) {
    return m_pCore != nullptr && m_pCore->SetGlobalData(nIndex, pBuffer, nBytes);
}

bool QVClaFile::GetSampleDataImpl(int32_t nIndex, int64_t nRow, uint8_t* pBuffer, size_t nBytes) const {
    return m_pCore != nullptr && m_pCore->GetSampleData(nIndex, nRow, pBuffer, nBytes);
}

bool QVClaFile::SetSampleDataImpl(int32_t nIndex, int64_t nRow, const uint8_t* pBuffer, size_t nBytes) {
    return m_pCore != nullptr && m_pCore->SetSampleData(nIndex, nRow, pBuffer, nBytes);
}
