// One structured fuzz input: the bytes become a file that the library opens
// and verifies, and every answer is compared with the independent reader
// of the format (FormatOracle). Shared by the libFuzzer target and its
// corpus replay.
#pragma once

#include "FormatOracle.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace QVFuzz {

// The first disagreement between the library and the oracle, in one line
// for people; empty when they agree on everything compared.
std::string CompareWithOracle(const uint8_t* pData, size_t nSize, OracleRules rules = OracleRules{});

}  // namespace QVFuzz
