// libFuzzer entry points of the structured target: a custom mutator that
// knows the column archive layout and reseals checksums, and a test that
// compares the library with the independent reader of the format. Any
// disagreement is printed and stops the run.
#include "ClaOracleTarget.h"
#include "StructuredMutator.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" size_t LLVMFuzzerMutate(uint8_t* pData, size_t nSize, size_t nMaxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* pData, size_t nSize, size_t nMaxSize, unsigned int nSeed) {
    return QVFuzz::MutateStructured(pData, nSize, nMaxSize, nSeed, &LLVMFuzzerMutate);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string strDisagreement = QVFuzz::CompareWithOracle(pData, nSize);
    if (!strDisagreement.empty()) {
        std::fprintf(stderr, "library and format oracle disagree: %s\n", strDisagreement.c_str());
        std::fflush(stderr);
        __builtin_trap();
    }
    return 0;
}
