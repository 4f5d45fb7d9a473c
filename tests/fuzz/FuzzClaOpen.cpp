// libFuzzer entry point: opening and reading arbitrary bytes as a column
// archive file.
#include "ClaOpenTarget.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    (void)QVFuzz::OpenAndReadAll(pData, nSize);
    return 0;
}
