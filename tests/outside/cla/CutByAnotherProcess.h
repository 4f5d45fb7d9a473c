// A file cut under the library by another process, as truncate(1) cuts
// it: the cut comes from outside this process, as it does in the field.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace QVTest {

inline bool CutByAnotherProcess(const std::filesystem::path& path, uint64_t nLength) {
    const pid_t nPid = ::fork();
    if (nPid == 0) ::_exit(::truncate(path.c_str(), static_cast<off_t>(nLength)) == 0 ? 0 : 1);
    int nStatus = 0;
    while (::waitpid(nPid, &nStatus, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

}  // namespace QVTest
#endif
