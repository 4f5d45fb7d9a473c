// The full check of a device event log in the words every door shows.
#pragma once

#include <QVDjnlExport.h>
#include <QVClaStatus.h>

#include <filesystem>
#include <string>

struct QVDjnlVerifyResult {
    // eOk for a sound log, eDamaged for a damaged one: m_strLines then
    // holds the findings. Otherwise why the file could not be checked
    // (eOpenFailed, eBadMagic ...; a column archive of another content type
    // is eBadMagic with m_nContentType set) and m_strLines is empty.
    QVClaStatus m_eStatus = QVClaStatus::eIoError;
    uint16_t m_nContentType = 0;
    // One finding a line, each ending in '\n': a label padded to 10
    // characters, then the finding; the last line is "result" with "sound"
    // or "damaged".
    std::string m_strLines;
};

// Checks every part of the log (QVClaVerifyFile) and words the findings;
// strShownName is the name the "file" line gives the log.
QVDJNL_API QVDjnlVerifyResult QVDjnlVerifyLog(const std::filesystem::path& path, const std::string& strShownName);
