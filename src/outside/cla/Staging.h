// Values set on a created file before WriteHeaderAndFeatures fixes its
// layout: held in memory (the file still has its empty layout) and put into
// the file by the layout write (globals, the sample rate) and right after
// it (rows, set again in their order so the row rules apply as they did).
//
// Every lookup is by position (globals) or by place (samples), never a
// walk over what was set: a layout of thousands of globals, each set once,
// stages in time linear in their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Cla {

class Staging {
public:
    // A sample value, as set.
    struct Value {
        int32_t m_nIndex;
        int64_t m_llRow;
        std::vector<uint8_t> m_aBytes;
    };

    void Clear();
    bool IsEmpty() const { return m_aSamples.empty() && m_aGlobalBytes.empty() && !m_bRateSet; }

    // A global value at nIndex; nBytes is the width of that global (the
    // same on every call for one index).
    void SetGlobal(int32_t nIndex, const uint8_t* pBytes, size_t nBytes);
    // A sample value of row llRow: rows grow one at a time, as in the file,
    // so llRow is at most Rows(); false (nothing kept) beyond it.
    [[nodiscard]] bool SetSample(int32_t nIndex, int64_t llRow, const uint8_t* pBytes, size_t nBytes);
    // The value set last at that place into pTo (nBytes, its width), or
    // zero bytes when none was set (llRow is 0 for a global).
    void CopyOrZero(bool bSample, int32_t nIndex, int64_t llRow, uint8_t* pTo, size_t nBytes) const;
    int64_t Rows() const { return m_llRows; }

    void SetRate(double dRate) {
        m_dRate = dRate;
        m_bRateSet = true;
    }
    bool HasRate() const { return m_bRateSet; }
    double Rate() const { return m_dRate; }

    // Every sample value in the order it was set; the staging is empty
    // afterwards (globals and the rate went out with the layout).
    std::vector<Value> TakeSamples();

private:
    // Globals: the bytes of each index set so far, at m_anGlobalAt[index]
    // in m_aGlobalBytes (ms_nUnset where never set); a later set overwrites.
    static constexpr size_t ms_nUnset = SIZE_MAX;
    std::vector<size_t> m_anGlobalAt;
    std::vector<uint8_t> m_aGlobalBytes;
    // Samples in the order they were set, and the last one set at each
    // (row, index).
    std::vector<Value> m_aSamples;
    std::map<std::pair<int64_t, int32_t>, size_t> m_aLatestSample;
    int64_t m_llRows = 0;
    double m_dRate = 0.0;
    bool m_bRateSet = false;
};

}  // namespace Cla
