// Test verbs on archive files: read, cut, flip and re-seal bytes, and a
// small schema with every type code.
#pragma once

#include "Crc32c.h"
#include "Format.h"
#include "Platform.h"

#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVClaTypeTraits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace QVTest {
// N raw bytes as a typed value, so tests reach the sample operations with
// any byte count (the typed accessors are the public way in).
template <size_t N>
struct RawBytes {
    std::array<uint8_t, N> m_a{};
};
}  // namespace QVTest

template <size_t N>
struct QVClaTypeTraits<QVTest::RawBytes<N>> {
    static constexpr size_t ms_nSize = N;
    using Bytes = std::array<uint8_t, N>;
    static void Convert2Bytes(Bytes* pBytes, const QVTest::RawBytes<N>& raw) { *pBytes = raw.m_a; }
    static void Convert2Type(QVTest::RawBytes<N>* pRaw, const Bytes* pBytes) { pRaw->m_a = *pBytes; }
};

namespace QVTest {

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& aBytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// True when the file system keeps the file's tail past nData as a hole,
// as the platform's own query tells.
inline bool HasHoleAfter(const std::filesystem::path& path, uint64_t nData) {
    Plat::Platform& platform = Plat::Native();
    Plat::FileHandle hFile = Plat::g_hInvalidFile;
    if (!platform.OpenRead(path, &hFile, nullptr)) return false;
    uint64_t nStart = 0, nEnd = 0, nSize = 0;
    const bool bOk = platform.GetSize(hFile, &nSize, nullptr) && platform.FindData(hFile, 0, &nStart, &nEnd, nullptr);
    platform.Close(hFile);
    return bOk && nEnd < nSize && nEnd < nData + (uint64_t{1} << 20);
}

inline void CutAt(const std::filesystem::path& path, size_t nLength) {
    std::filesystem::resize_file(path, nLength);
}

inline void FlipByte(const std::filesystem::path& path, size_t nOffset, uint8_t nMask = 0x01) {
    std::vector<uint8_t> aBytes = ReadBytes(path);
    ASSERT_LT(nOffset, aBytes.size());
    aBytes[nOffset] ^= nMask;
    WriteBytes(path, aBytes);
}

// Recomputes the header CRC after a deliberate change to a header field,
// to reach the checks behind it.
inline void FixHeaderChecksum(std::vector<uint8_t>* pBytes) {
    Cla::PutLe32(pBytes->data() + Cla::g_nOffHeaderCrc, Cla::Crc32c(pBytes->data(), Cla::g_nOffHeaderCrc));
}

// The schema of most tests: globals of every width class, samples of
// several widths.
struct SmallSchema {
    int32_t m_nGlobalRaw = -1, m_nGlobalTime = -1, m_nGlobalDiff = -1;
    int32_t m_nInt = -1, m_nBool = -1, m_nDouble = -1, m_nRaw = -1;

    void Add(QVClaFile* pFile) {
        m_nGlobalRaw = pFile->AddGlobalFeature(QVClaFeature(L"Table", 1, 100, 12, 12));
        m_nGlobalTime = pFile->AddGlobalFeature(QVClaFeature(L"Start", 2, 20, 0, 0));
        m_nGlobalDiff = pFile->AddGlobalFeature(QVClaFeature(L"Length", 3, 21, 0, 23));
        m_nInt = pFile->AddSampleFeature(QVClaFeature(L"Id", 10, 5, 0, 12));
        m_nBool = pFile->AddSampleFeature(QVClaFeature(L"Flag", 11, 9, 0, 12));
        m_nDouble = pFile->AddSampleFeature(QVClaFeature(L"Value", 12, 8, 0, 12));
        m_nRaw = pFile->AddSampleFeature(QVClaFeature(L"Blob", 13, 100, 3, 0));
    }
    // Every sample of row n, derived from n so that any row can be checked.
    void SetRow(QVClaFile* pFile, int64_t n) const {
        ASSERT_TRUE(pFile->SetSampleData<int32_t>(m_nInt, n, static_cast<int32_t>(n * 7 - 3)));
        ASSERT_TRUE(pFile->SetSampleData<bool>(m_nBool, n, n % 2 == 0));
        ASSERT_TRUE(pFile->SetSampleData<double>(m_nDouble, n, static_cast<double>(n) * 0.5));
        ASSERT_TRUE(pFile->SetSampleData<RawBytes<3>>(m_nRaw, n, RawOf(n)));
    }
    static RawBytes<3> RawOf(int64_t n) {
        RawBytes<3> raw;
        raw.m_a = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0xA5};
        return raw;
    }
    // True when row n reads back as SetRow wrote it.
    bool RowIsIntact(const QVClaFile& file, int64_t n) const {
        int32_t nInt = 0;
        bool b = false;
        double d = 0;
        if (!file.GetSampleData<int32_t>(m_nInt, n, &nInt) || !file.GetSampleData<bool>(m_nBool, n, &b) ||
            !file.GetSampleData<double>(m_nDouble, n, &d)) {
            return false;
        }
        RawBytes<3> raw;
        if (!file.GetSampleData<RawBytes<3>>(m_nRaw, n, &raw)) return false;
        return nInt == static_cast<int32_t>(n * 7 - 3) && b == (n % 2 == 0) && d == static_cast<double>(n) * 0.5 &&
               raw.m_a == RawOf(n).m_a;
    }
    // Row n as the bytes of a whole-row call, laid out as pFile says.
    static std::vector<uint8_t> RowBytesOf(const QVClaFile& file, int64_t n) {
        std::vector<uint8_t> aRow(file.GetRowSize(), 0);
        const auto Put = [&](size_t nPosition, const uint8_t* pBytes, size_t nBytes) {
            size_t nOffset = 0, nWidth = 0;
            if (file.GetSampleLayout(nPosition, &nOffset, &nWidth) && nWidth == nBytes && nOffset + nWidth <= aRow.size()) {
                std::copy(pBytes, pBytes + nBytes, aRow.begin() + static_cast<std::ptrdiff_t>(nOffset));
            }
        };
        QVClaTypeTraits<int32_t>::Bytes aInt{};
        QVClaTypeTraits<int32_t>::Convert2Bytes(&aInt, static_cast<int32_t>(n * 7 - 3));
        QVClaTypeTraits<bool>::Bytes aBool{};
        QVClaTypeTraits<bool>::Convert2Bytes(&aBool, n % 2 == 0);
        QVClaTypeTraits<double>::Bytes aDouble{};
        QVClaTypeTraits<double>::Convert2Bytes(&aDouble, static_cast<double>(n) * 0.5);
        const RawBytes<3> raw = RawOf(n);
        Put(0, aInt.data(), aInt.size());
        Put(1, aBool.data(), aBool.size());
        Put(2, aDouble.data(), aDouble.size());
        Put(3, raw.m_a.data(), raw.m_a.size());
        return aRow;
    }
    // Rows nFirst .. nFirst + nRows - 1 as one buffer for SetSampleRows.
    static std::vector<uint8_t> RowsBytesOf(const QVClaFile& file, int64_t nFirst, size_t nRows) {
        std::vector<uint8_t> aRows;
        aRows.reserve(nRows * file.GetRowSize());
        for (size_t i = 0; i < nRows; ++i) {
            const std::vector<uint8_t> aRow = RowBytesOf(file, nFirst + static_cast<int64_t>(i));
            aRows.insert(aRows.end(), aRow.begin(), aRow.end());
        }
        return aRows;
    }
    // Row n with every value set, written by a writer whose schema is this.
    void WriteRows(QVClaFile* pFile, int64_t nFrom, int64_t nTo) const {
        for (int64_t n = nFrom; n < nTo; ++n) SetRow(pFile, n);
    }
    // The bytes of a file of this schema with nRows rows, written at path
    // (then removed), as a killed writer leaves them (no clean close: the
    // count is the writer's, no count check) or as a clean close leaves
    // them; cut to the rows either way.
    std::vector<uint8_t> RowsFile(const std::filesystem::path& path, int64_t nRows, bool bCleanClose) {
        std::vector<uint8_t> aBytes;
        {
            QVClaFile file(path, 1, 1, 0);
            Add(&file);
            file.WriteHeaderAndFeatures();
            WriteRows(&file, 0, nRows);
            if (!bCleanClose) aBytes = ReadBytes(path);  // what the page cache holds now
        }
        if (bCleanClose) aBytes = ReadBytes(path);
        std::filesystem::remove(path);
        const uint64_t nRowArea = Cla::GetLe64(aBytes.data() + Cla::g_nOffRowArea);
        const uint32_t nStride = Cla::GetLe32(aBytes.data() + Cla::g_nOffRowStride);
        aBytes.resize(static_cast<size_t>(nRowArea + static_cast<uint64_t>(nRows) * nStride));
        return aBytes;
    }
};

}  // namespace QVTest
