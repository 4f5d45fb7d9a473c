// The verification pass of the column archive library.
#pragma once

#include <QVClaExport.h>
#include <QVClaStatus.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What a full check of a file found. The file is only read.
struct QVClaVerifyReport {
    // eOk for a sound file (an unsealed tail is no damage); eDamaged when a
    // committed row or global value fails its checksum; otherwise why the
    // file could not be opened (header, feature table, I/O ...).
    QVClaStatus m_eStatus = QVClaStatus::eIoError;
    uint16_t m_nContentType = 0;
    uint16_t m_nContentVersion = 0;
    uint32_t m_nFormatVersion = 0;
    uint64_t m_nFileSize = 0;
    int64_t m_llRowsInHeader = -1;   // committed count the header states
    int64_t m_llRowsDurable = -1;    // rows made durable by the last successful flush
    int64_t m_llRowsCommitted = -1;  // whole rows a reader returns
    int64_t m_llUnsealedRows = 0;    // rows past the committed ones that a crash left unfinished
    int64_t m_llRowsMissing = 0;     // rows a clean close recorded that the file no longer holds (cut short)
    int64_t m_llFirstDamagedRow = -1;     // -1 when no row is damaged
    int64_t m_llDamagedRows = 0;
    // The first global value with no sound slot, or (after a clean close)
    // with a copy that fails its checksum; -1 when every global value is sound.
    int32_t m_nFirstDamagedGlobal = -1;
    bool m_bCleanClose = false;      // the writer closed the file normally
    // The ids of the file's global and sample features, in the order of its
    // feature table (empty when it could not be opened), so that a caller
    // measures the file against a schema without opening it again.
    std::vector<int32_t> m_anGlobalIds;
    std::vector<int32_t> m_anSampleIds;
    std::string m_strDetail;         // one line, English, for people
};

// Checks the header, the feature table, every global value and every row.
QVCLA_API QVClaVerifyReport QVClaVerifyFile(const std::filesystem::path& path);
