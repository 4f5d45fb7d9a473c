#include "Staging.h"

#include <cassert>
#include <cstring>
#include <utility>

namespace Cla {

void Staging::Clear() {
    m_aValues.clear();
    m_llRows = 0;
    m_dRate = 0.0;
    m_bRateSet = false;
}

void Staging::SetGlobal(int32_t nIndex, const uint8_t* pBytes, size_t nBytes) {
    assert(nIndex >= 0);
    m_aValues.push_back(Value{false, nIndex, 0, std::vector<uint8_t>(pBytes, pBytes + nBytes)});
}

bool Staging::SetSample(int32_t nIndex, int64_t llRow, const uint8_t* pBytes, size_t nBytes) {
    assert(nIndex >= 0);
    if (llRow < 0 || llRow > m_llRows) return false;
    if (llRow == m_llRows) ++m_llRows;
    m_aValues.push_back(Value{true, nIndex, llRow, std::vector<uint8_t>(pBytes, pBytes + nBytes)});
    return true;
}

const Staging::Value* Staging::Find(bool bSample, int32_t nIndex, int64_t llRow) const {
    for (auto it = m_aValues.rbegin(); it != m_aValues.rend(); ++it) {
        if (it->m_bSample == bSample && it->m_nIndex == nIndex && it->m_llRow == llRow) return &*it;
    }
    return nullptr;
}

void Staging::CopyOrZero(bool bSample, int32_t nIndex, int64_t llRow, uint8_t* pTo, size_t nBytes) const {
    const Value* pValue = Find(bSample, nIndex, llRow);
    if (pValue != nullptr) {
        assert(pValue->m_aBytes.size() == nBytes);
        std::memcpy(pTo, pValue->m_aBytes.data(), nBytes);
    } else {
        std::memset(pTo, 0, nBytes);
    }
}

std::vector<Staging::Value> Staging::Take() {
    std::vector<Value> aValues;
    aValues.swap(m_aValues);
    Clear();
    return aValues;
}

}  // namespace Cla
