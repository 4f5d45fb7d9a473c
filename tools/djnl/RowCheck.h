// Whether a row of a log is sound, asked of the archive directly.
#pragma once

#include <QVClaFile.h>

#include <cstdint>
#include <filesystem>

namespace Djnl::Tool {

// The reader hands out a row that fails its checksum as zero bytes without
// a word (its GetEvent answers false only for an index out of range). This
// check reads one value of the row straight from the archive, whose reads
// fail for a damaged row, so that dump can leave such rows out and say so.
class RowCheck {
public:
    explicit RowCheck(const std::filesystem::path& path);
    RowCheck(const RowCheck&) = delete;
    RowCheck& operator=(const RowCheck&) = delete;

    // False when the row's checked value cannot be read. True for every row
    // of a file that has none of the features checked by ("Time", "DeviceId",
    // "CommandId", "SignalId").
    bool IsRowSound(int64_t llRow) const;

private:
    QVClaFile m_File;
    int32_t m_nIndex = -1;  // sample feature read for the check
    bool m_bTime = false;   // it is "Time" (8 bytes), else a 4-byte id
};

}  // namespace Djnl::Tool
