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
    // After a failed Make: standard input itself could not be read (the
    // command cannot open its input), not the copy written.
    bool InputUnreadable() const { return m_bInputUnreadable; }

private:
    std::filesystem::path m_path;
    bool m_bInputUnreadable = false;
};

}  // namespace Djnl::Tool
