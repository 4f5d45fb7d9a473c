// The custom mutator of the structured fuzz target: it changes a column
// archive file where the format has meaning (a header word, a feature
// entry, a slot, a row, the committed count, the state) and then reseals
// some or all of its checksums, so that most mutations reach the checks
// behind the CRCs while broken-checksum cases still occur.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QVFuzz {

// The fuzzer's own byte mutator (LLVMFuzzerMutate's signature): mutates
// the nSize bytes at pData in place, returns the new size (<= nMaxSize).
using ByteMutator = size_t (*)(uint8_t* pData, size_t nSize, size_t nMaxSize);

// Mutates the nSize bytes at pData (room for nMaxSize) and returns the new
// size. The same seed on the same bytes gives the same result.
size_t MutateStructured(uint8_t* pData, size_t nSize, size_t nMaxSize, unsigned nSeed, ByteMutator mutate);

}  // namespace QVFuzz
