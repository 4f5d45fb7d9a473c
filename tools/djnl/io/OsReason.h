// The OS's reason for a failed file operation, in the plain words every
// djnl message uses ("permission denied", "no such file", "is a folder"),
// never a raw error number.
#pragma once

#include <QVClaStatus.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace Djnl::Tool {

// The words for an errno value; 0 gives "failed".
std::string ErrnoReason(int nErrno);
// The words for an error code of std::filesystem.
std::string ErrorCodeReason(const std::error_code& ec);
// The words for the OS error number the library's GetOsError gives: errno
// on POSIX, a system error code (GetLastError) on Windows; 0 gives "failed".
std::string OsErrorReason(int nOsError);
// The OS's words when it refused (nOsError not 0: "no space left on the
// device"), else the library's reason for the status (StatusReason).
std::string FailureReason(QVClaStatus eStatus, int nOsError);
// Why the path cannot be opened for reading, as the OS tells it; empty
// when it can be.
std::string ReadOpenReason(const std::filesystem::path& path);
// Why a file cannot be created in the folder of the path, found by
// creating (and removing) a probe file beside it; empty when it can be.
std::string CreateReason(const std::filesystem::path& path);

}  // namespace Djnl::Tool
