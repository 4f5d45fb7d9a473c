// FileCore: the values kept in slot pairs: global features, the sample
// rate and the file's state.
#include "FileCore.h"

#include "SlotPair.h"

#include <QVClaTypeTraits.h>

#include <cstring>
#include <vector>

namespace Cla {

// ---- Slot pairs: globals, the sample rate, the state ---------------------------

bool FileCore::ReadSlot(uint32_t nNumber, uint8_t* pBuffer) const {
    const size_t nWidth = m_file.m_layout.GlobalWidth(nNumber);
    const uint8_t* pPair = m_file.Head() + m_file.m_layout.GlobalSlotOffset(nNumber);
    uint32_t nSeq = 0;
    const int nNewer = NewerSlot(m_file.m_nSaltCrc, pPair, nNumber, nWidth, &nSeq);
    // A damaged copy after a clean close may have been the newer value: the
    // sound one is then no value to hand out.
    if (nNewer < 0 || HasDamagedCopy(pPair, nNumber, nWidth)) {
        m_file.Corrupt(QVClaStatus::eDamaged);
        return false;
    }
    std::memcpy(pBuffer, pPair + (nNewer == 0 ? 0 : nWidth + g_nSlotTrailerSize), nWidth);
    return true;
}

// Without mappings the slot goes out with a positional write; when that
// fails, the pair in memory is put back as the file has it.
bool FileCore::WriteGlobal(uint32_t nNumber, const uint8_t* pValue, size_t nWidth) {
    const uint64_t nPair = m_file.m_layout.GlobalSlotOffset(nNumber);
    uint8_t* pPair = m_file.Head() + nPair;
    const size_t nSlot = nWidth + g_nSlotTrailerSize;
    std::vector<uint8_t> aBefore;
    if (m_file.m_bNoMapping) aBefore.assign(pPair, pPair + 2 * nSlot);
    const size_t nAt = WriteSlot(m_file.m_nSaltCrc, pPair, nNumber, pValue, nWidth);
    // A value stored into a cut head is not in the file.
    if (m_file.Publish(nPair + nAt, nSlot)) return !m_writer.Cut();
    std::memcpy(pPair, aBefore.data(), aBefore.size());
    return false;
}

bool FileCore::WriteState(const StateValue& state) {
    uint8_t aValue[g_nStateValueSize];
    EncodeState(state, aValue);
    uint8_t* pPair = m_file.Head() + g_nOffStateSlots;
    uint8_t aBefore[2 * g_nStateSlotSize];
    std::memcpy(aBefore, pPair, sizeof aBefore);
    const size_t nAt = WriteSlot(m_file.m_nSaltCrc, pPair, g_nStateNumber, aValue, g_nStateValueSize);
    if (!m_file.Publish(g_nOffStateSlots + nAt, g_nStateSlotSize)) {
        std::memcpy(pPair, aBefore, sizeof aBefore);
        return false;
    }
    m_state = state;
    return !m_writer.Cut();
}

bool FileCore::GetSampleRate(double* pdRate) const {
    *pdRate = 0.0;
    if (!m_file.m_bValid) return false;
    if (Staged()) {
        *pdRate = m_staging.Rate();
        return true;
    }
    QVClaTypeTraits<double>::Bytes aBytes{};
    if (!ReadSlot(g_nSampleRateNumber, aBytes.data())) return false;
    QVClaTypeTraits<double>::Convert2Type(pdRate, &aBytes);
    return true;
}

bool FileCore::SetSampleRate(double dRate) {
    if (!Writable()) return false;
    // Until the layout is written the rate is only staged, and WriteLayout puts it into its slot.
    // After a failed layout write new values are refused.
    if (!m_bLayoutFixed) {
        if (m_bLayoutFailed) return false;
        m_staging.SetRate(dRate);
        return true;
    }
    QVClaTypeTraits<double>::Bytes aBytes{};
    QVClaTypeTraits<double>::Convert2Bytes(&aBytes, dRate);
    return WriteGlobal(g_nSampleRateNumber, aBytes.data(), aBytes.size());
}

bool FileCore::GetGlobalData(int32_t nIndex, uint8_t* pBuffer, size_t nBytes) const {
    if (!m_file.m_bValid || pBuffer == nullptr || nIndex < 0 || static_cast<size_t>(nIndex) >= m_aGlobalWidths.size() ||
        nBytes != m_aGlobalWidths[static_cast<size_t>(nIndex)]) {
        return false;
    }
    if (Staged()) {
        const Staging::Value* pStaged = m_staging.Find(false, nIndex, 0);
        // A global not yet set reads as zeros, which is also what WriteLayout stores for it, so
        // the answer is the same before and after the layout is written.
        if (pStaged != nullptr) {
            std::memcpy(pBuffer, pStaged->m_aBytes.data(), nBytes);
        } else {
            std::memset(pBuffer, 0, nBytes);
        }
        return true;
    }
    return ReadSlot(static_cast<uint32_t>(nIndex), pBuffer);
}

// nBytes must equal the feature's width exactly: a 4-byte write to an 8-byte global is refused,
// not padded.
bool FileCore::SetGlobalData(int32_t nIndex, const uint8_t* pBuffer, size_t nBytes) {
    if (!Writable() || pBuffer == nullptr || nIndex < 0 || static_cast<size_t>(nIndex) >= m_aGlobalWidths.size() ||
        nBytes != m_aGlobalWidths[static_cast<size_t>(nIndex)]) {
        return false;
    }
    if (!m_bLayoutFixed) {
        if (m_bLayoutFailed) return false;
        m_staging.SetGlobal(nIndex, pBuffer, nBytes);
        return true;
    }
    return WriteGlobal(static_cast<uint32_t>(nIndex), pBuffer, nBytes);
}

FileCore::PairHealth FileCore::GetPairHealth(uint32_t nNumber) const {
    const bool bState = nNumber == g_nStateNumber;
    if (!m_file.m_bValid ||
        (!bState && nNumber != g_nSampleRateNumber && nNumber >= m_file.m_layout.m_aGlobal.size())) {
        return PairHealth::eNoSoundSlot;
    }
    const uint8_t* pPair = m_file.Head() + (bState ? g_nOffStateSlots : m_file.m_layout.GlobalSlotOffset(nNumber));
    const size_t nWidth = bState ? g_nStateValueSize : m_file.m_layout.GlobalWidth(nNumber);
    uint32_t nSeq = 0;
    if (NewerSlot(m_file.m_nSaltCrc, pPair, nNumber, nWidth, &nSeq) < 0) return PairHealth::eNoSoundSlot;
    return HasDamagedCopy(pPair, nNumber, nWidth) ? PairHealth::eDamagedCopy : PairHealth::eSound;
}

// Only a reader of a cleanly closed file can tell: before the close (and
// in the writer's own process) a failing slot is a write cut short.
bool FileCore::HasDamagedCopy(const uint8_t* pPair, uint32_t nNumber, size_t nWidth) const {
    return !m_file.m_bWriter && m_reader.CleanClose() && !IsPairWhole(m_file.m_nSaltCrc, pPair, nNumber, nWidth);
}

}  // namespace Cla
