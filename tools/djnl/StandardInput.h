// `-` as FILE: standard input copied whole into a temporary file, for the
// commands that read a log at random (info, dump, verify, plot).
#pragma once

#include <filesystem>
#include <string>

namespace Djnl::Tool {

// The copy, `.djnl-stdin.tmpPID` in the folder for temporary files, is
// removed when this object goes (or an interrupt ends the process);
// messages call it "'-' (standard input)" (SetStandardInputCopy).
//
// Standard input may never end (`djnl dump - < /dev/zero`), so the copy
// does not wait for the end to look at it: as soon as the header has
// arrived, and again each time the copy has doubled in size, the copy so
// far is opened as a log; the first answer that it is none (a bad magic,
// a bad header, another content type) stops the copy, as a file would be
// refused. A copy that cannot be written (the folder for temporary files
// is full) stops at once and is removed.
class StandardInputCopy {
public:
    StandardInputCopy() = default;
    StandardInputCopy(const StandardInputCopy&) = delete;
    StandardInputCopy& operator=(const StandardInputCopy&) = delete;
    ~StandardInputCopy();
    // False with the reason said on standard error when the copy failed.
    [[nodiscard]] bool Make();
    const std::filesystem::path& Path() const { return m_path; }
    // After a failed Make: the command cannot open its input (exit 2):
    // standard input itself could not be read, or what it gave is no log;
    // not the copy written.
    bool InputRefused() const { return m_bInputRefused; }

private:
    // Why the copy so far is no log, empty while it may still be one (a
    // sound header whose layout has not all arrived yet); *pbLayoutSound
    // tells that the layout of a log has all arrived.
    std::string NoLogReason(bool* pbLayoutSound) const;

    std::filesystem::path m_path;
    bool m_bInputRefused = false;
};

}  // namespace Djnl::Tool
