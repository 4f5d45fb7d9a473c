// A visitor of checked rows where they lie in the mapping of a file.
#pragma once

#include <cstddef>
#include <cstdint>

// Called for a run of rows that passed their checks: nRows rows, the first
// of them the nFirst-th of the call (counted from the call's first row),
// at pRows, nStride bytes apart (at least the row size); each row's values
// in the file's row layout (QVClaFile::GetRowSize bytes). The rows are
// valid during the call only, must not be written, and the visitor must not
// call the file it visits nor throw.
using QVClaRowVisitor = void (*)(void* pContext, size_t nFirst, size_t nRows, const uint8_t* pRows, size_t nStride);
