// Values set on a created file before WriteHeaderAndFeatures fixes its
// layout: held in memory (the file still has its empty layout) and put into
// the file by the layout write (globals, the sample rate) and right after
// it (rows, set again in their order so the row rules apply as they did).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Cla {

class Staging {
public:
    struct Value {
        bool m_bSample;
        int32_t m_nIndex;
        int64_t m_llRow;  // 0 for a global
        std::vector<uint8_t> m_aBytes;
    };

    void Clear();
    bool IsEmpty() const { return m_aValues.empty() && !m_bRateSet; }

    void SetGlobal(int32_t nIndex, const uint8_t* pBytes, size_t nBytes);
    // A sample value of row llRow: rows grow one at a time, as in the file,
    // so llRow is at most Rows(); false (nothing kept) beyond it.
    [[nodiscard]] bool SetSample(int32_t nIndex, int64_t llRow, const uint8_t* pBytes, size_t nBytes);
    // The value set last at that place, or null.
    const Value* Find(bool bSample, int32_t nIndex, int64_t llRow) const;
    // That value into pTo (nBytes, its width), or zero bytes when none was set.
    void CopyOrZero(bool bSample, int32_t nIndex, int64_t llRow, uint8_t* pTo, size_t nBytes) const;
    int64_t Rows() const { return m_llRows; }

    void SetRate(double dRate) {
        m_dRate = dRate;
        m_bRateSet = true;
    }
    bool HasRate() const { return m_bRateSet; }
    double Rate() const { return m_dRate; }

    // Every value in the order it was set; the staging is empty afterwards.
    std::vector<Value> Take();

private:
    std::vector<Value> m_aValues;
    int64_t m_llRows = 0;
    double m_dRate = 0.0;
    bool m_bRateSet = false;
};

}  // namespace Cla
