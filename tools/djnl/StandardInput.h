// `-` as FILE: standard input copied whole into a temporary file, for the
// commands that read a log at random (info, dump, verify, plot).
#pragma once

#include <filesystem>

namespace Djnl::Tool {

// The copy, `.djnl-stdin.tmpPID` in the folder for temporary files, is
// removed when this object goes (or an interrupt ends the process);
// messages call it "'-' (standard input)" (SetStandardInputCopy).
class StandardInputCopy {
public:
    StandardInputCopy() = default;
    StandardInputCopy(const StandardInputCopy&) = delete;
    StandardInputCopy& operator=(const StandardInputCopy&) = delete;
    ~StandardInputCopy();
    // False with the reason said on standard error when the copy failed.
    [[nodiscard]] bool Make();
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace Djnl::Tool
