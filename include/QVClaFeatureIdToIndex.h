// The position of a feature in one of a file's feature lists.
#pragma once

#include <cstdint>

// A feature index: the position of a feature in the global or the sample
// feature list of an open file, counted from 0; -1 when the feature is absent.
struct QVClaFeatureIdToIndex {
    int32_t m_nIndex = -1;
};
