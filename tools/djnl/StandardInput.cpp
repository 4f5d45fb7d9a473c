#include "StandardInput.h"

#include "Commands.h"
#include "LogOpen.h"
#include "OsReason.h"
#include "OutputFile.h"

#include <Platform.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Djnl::Tool {

StandardInputCopy::~StandardInputCopy() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
    Plat::KeepOnInterrupt(m_path);
}

bool StandardInputCopy::Make() {
    std::error_code ec;
    const std::filesystem::path pathFolder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        PrintError("djnl: cannot copy standard input: no folder for temporary files: " + ErrorCodeReason(ec));
        return false;
    }
    // Named after this process, like a temporary output file.
    const std::filesystem::path pathCopy = OutputFile::TemporaryPathFor(pathFolder / "djnl-stdin");
    OutputFile file;
    std::string strError;
    if (!file.Open(pathCopy, &strError, false)) {
        PrintError("djnl: cannot copy standard input: " + strError);
        return false;
    }
    // Byte for byte: main made the standard streams binary.
    std::vector<char> aBuffer(1 << 16);
    for (;;) {
        const size_t nRead = std::fread(aBuffer.data(), 1, aBuffer.size(), stdin);
        if (nRead > 0) file.Write(std::string_view(aBuffer.data(), nRead));
        if (nRead < aBuffer.size()) break;
    }
    if (std::ferror(stdin) != 0) {
        PrintError("djnl: cannot read standard input");
        return false;
    }
    // Kept for removal before the rename that makes it: an interrupt right
    // after the rename must not leave the copy behind.
    static_cast<void>(Plat::RemoveOnInterrupt(pathCopy));
    if (!file.Commit(&strError)) {
        Plat::KeepOnInterrupt(pathCopy);
        PrintError("djnl: cannot copy standard input: " + strError);
        return false;
    }
    m_path = pathCopy;
    SetStandardInputCopy(m_path);
    return true;
}

}  // namespace Djnl::Tool
