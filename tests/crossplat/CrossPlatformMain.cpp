// Writes or checks the sample log, so that a log written by one platform's
// build can be checked by another's:
//   QVCrossPlatformLog write FILE    exit 0 when every write succeeded
//   QVCrossPlatformLog check FILE    exit 0 when FILE holds exactly the sample
// Differences go to stderr, one per line; exit 1 on any, 2 on bad usage.
#include "CrossPlatformLog.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: %s write|check FILE\n", argc > 0 ? argv[0] : "QVCrossPlatformLog");
        return 2;
    }
    const std::filesystem::path path = std::filesystem::u8path(argv[2]);
    if (std::strcmp(argv[1], "write") == 0) {
        if (!QVCross::WriteSampleLog(path)) {
            std::fprintf(stderr, "%s: writing the sample log failed\n", argv[2]);
            return 1;
        }
        return 0;
    }
    const std::vector<std::string> diffs = QVCross::CheckSampleLog(path);
    for (const std::string& diff : diffs) std::fprintf(stderr, "%s: %s\n", argv[2], diff.c_str());
    if (!diffs.empty()) return 1;
    std::printf("%s: the sample log, every value as written\n", argv[2]);
    return 0;
}
