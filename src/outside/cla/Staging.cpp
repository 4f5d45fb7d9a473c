/*
 * Global bytes lie end to end in one buffer, reached through an offset per index, while samples
 * form a log with a map to the newest entry per row and index. CopyOrZero reads through these
 * lookups; TakeSamples hands out the whole log, replaced values included.
 */
#include "Staging.h"

#include <cassert>
#include <cstring>

namespace Cla {

void Staging::Clear() {
    m_anGlobalAt.clear();
    m_aGlobalBytes.clear();
    m_aSamples.clear();
    m_aLatestSample.clear();
    m_llRows = 0;
    m_dRate = 0.0;
    m_bRateSet = false;
}

void Staging::SetGlobal(int32_t nIndex, const uint8_t* pBytes, size_t nBytes) {
    assert(nIndex >= 0);
    const auto nAt = static_cast<size_t>(nIndex);
    while (nAt >= m_anGlobalAt.size()) m_anGlobalAt.push_back(ms_nUnset);
    // Setting index 2 (8 bytes), then index 0, gives offsets {8, unset, 0}.
    if (m_anGlobalAt[nAt] == ms_nUnset) {
        m_anGlobalAt[nAt] = m_aGlobalBytes.size();
        m_aGlobalBytes.insert(m_aGlobalBytes.end(), pBytes, pBytes + nBytes);
        return;
    }
    assert(m_anGlobalAt[nAt] + nBytes <= m_aGlobalBytes.size());
    // The first offset stays, so a wider value would run into the global stored behind it.
    std::memcpy(m_aGlobalBytes.data() + m_anGlobalAt[nAt], pBytes, nBytes);
}

bool Staging::SetSample(int32_t nIndex, int64_t llRow, const uint8_t* pBytes, size_t nBytes) {
    assert(nIndex >= 0);
    if (llRow < 0 || llRow > m_llRows) return false;
    // With 3 rows, llRow 3 opens a fourth and 4 is refused.
    if (llRow == m_llRows) ++m_llRows;
    // Taken before the push_back, the size is the new entry's position.
    m_aLatestSample[{llRow, nIndex}] = m_aSamples.size();
    m_aSamples.push_back(Value{nIndex, llRow, std::vector<uint8_t>(pBytes, pBytes + nBytes)});
    return true;
}

void Staging::CopyOrZero(bool bSample, int32_t nIndex, int64_t llRow, uint8_t* pTo, size_t nBytes) const {
    assert(nIndex >= 0);
    const uint8_t* pFrom = nullptr;
    if (bSample) {
        const auto it = m_aLatestSample.find({llRow, nIndex});
        if (it != m_aLatestSample.end()) {
            const Value& value = m_aSamples[it->second];
            assert(value.m_aBytes.size() == nBytes);
            pFrom = value.m_aBytes.data();
        }
    } else {
        const auto nAt = static_cast<size_t>(nIndex);
        if (nAt < m_anGlobalAt.size() && m_anGlobalAt[nAt] != ms_nUnset) {
            assert(m_anGlobalAt[nAt] + nBytes <= m_aGlobalBytes.size());
            pFrom = m_aGlobalBytes.data() + m_anGlobalAt[nAt];
        }
    }
    if (pFrom != nullptr) {
        std::memcpy(pTo, pFrom, nBytes);
    } else {
        std::memset(pTo, 0, nBytes);
    }
}

std::vector<Staging::Value> Staging::TakeSamples() {
    std::vector<Value> aValues;
    // Swapped out first, because Clear would drop the samples.
    aValues.swap(m_aSamples);
    Clear();
    return aValues;
}

}  // namespace Cla
