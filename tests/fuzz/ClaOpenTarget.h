// One fuzz input: the bytes become a file that is opened and read in every
// way a reader can. Shared by the libFuzzer target and the corpus replay.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QVFuzz {

// Opens the bytes as a column archive file and reads all it offers; true
// when the file opened as valid. Must never crash, hang or leak.
bool OpenAndReadAll(const uint8_t* pData, size_t nSize);

}  // namespace QVFuzz
