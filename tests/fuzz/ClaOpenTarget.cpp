/*
 * Writes the fuzz bytes to a temporary file, opens it as a QVClaFile and calls the reading
 * interface on it whether or not it opened as valid, so that a crash or hang in a call shows up.
 * What the calls return is mostly thrown away; only IsValid is passed on to the caller. The file
 * object lives in its own block, so it is gone before QVClaVerifyFile reads the same path and
 * before the file is removed.
 */
#include "ClaOpenTarget.h"

#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVClaVerify.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define QV_GETPID _getpid
#else
#include <unistd.h>
#define QV_GETPID getpid
#endif

namespace QVFuzz {

namespace {

// The name is fixed for the life of the process: the id keeps parallel processes apart, but two
// calls at once in one process would write the same file.
std::filesystem::path InputPath() {
    std::error_code error;
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path(error) / ("qv-fuzz-cla-" + std::to_string(QV_GETPID()) + ".cla");
    return path;
}

// Reads every value of one row through raw byte counts of each width.
void ReadRow(const QVClaFile& file, int64_t llRow, const std::vector<QVClaFeature>& aFeatures) {
    for (size_t i = 0; i < aFeatures.size(); ++i) {
        // The public typed path: 8 bytes fits the common widths; others fail cleanly.
        int64_t ll = 0;
        (void)file.GetSampleData<int64_t>(static_cast<int32_t>(i), llRow, &ll);
        int32_t n = 0;
        (void)file.GetSampleData<int32_t>(static_cast<int32_t>(i), llRow, &n);
        bool b = false;
        (void)file.GetSampleData<bool>(static_cast<int32_t>(i), llRow, &b);
    }
}

}  // namespace

bool OpenAndReadAll(const uint8_t* pData, size_t nSize) {
    const std::filesystem::path path = InputPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
        if (!out.good()) return false;
    }
    bool bValid = false;
    {
        QVClaFile file(path, 0);
        bValid = file.IsValid();
        (void)file.ReadHeaderAndFeatures();
        (void)file.GetContentInfo();
        (void)file.GetSampleRate();
        // The feature counts come from the input, so the cap of 64 bounds the work one input can
        // cause.
        std::vector<QVClaFeature> aSample(std::min<size_t>(file.GetNrOfSampleFeatures(), 64));
        for (size_t i = 0; i < aSample.size(); ++i) (void)file.GetSampleFeature(i, &aSample[i]);
        const size_t nGlobals = std::min<size_t>(file.GetNrOfGlobalFeatures(), 64);
        for (size_t i = 0; i < nGlobals; ++i) {
            QVClaFeature feature;
            (void)file.GetGlobalFeature(i, &feature);
            // For a stated size of 100 the buffer has 100 bytes and all the counts below are
            // tried; for a negative size it has 64 and the last count is 0.
            std::vector<uint8_t> aBuffer(std::max(feature.m_nSize, 64), 0);
            for (size_t nBytes : {size_t{1}, size_t{4}, size_t{8}, size_t{12}, size_t{64},
                                  static_cast<size_t>(std::max(feature.m_nSize, 0))}) {
                if (nBytes <= aBuffer.size()) (void)file.GetGlobalData(static_cast<int32_t>(i), aBuffer.data(), nBytes);
            }
        }
        const int64_t llRows = file.GetNrOfSamples();
        for (int64_t r = 0; r < std::min<int64_t>(llRows, 256); ++r) ReadRow(file, r, aSample);
        if (llRows > 256) ReadRow(file, llRows - 1, aSample);
        // The first index past the end and a negative one, where there is no row to read.
        ReadRow(file, llRows, aSample);
        ReadRow(file, -1, aSample);
        // Writes to an opened file must all be refused.
        (void)file.SetSampleRate(1.0);
        (void)file.SetSampleData<int32_t>(0, 0, 1);
    }
    (void)QVClaVerifyFile(path);
    std::error_code error;
    std::filesystem::remove(path, error);
    return bValid;
}

}  // namespace QVFuzz
