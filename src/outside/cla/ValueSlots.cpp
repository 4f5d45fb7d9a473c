#include "ValueSlots.h"

#include <cstring>
#include <vector>

namespace Cla {

bool ValueSlots::Read(uint32_t nNumber, uint8_t* pBuffer) const {
    const size_t nWidth = m_file.m_layout.GlobalWidth(nNumber);
    const uint8_t* pPair = m_file.Head() + m_file.m_layout.GlobalSlotOffset(nNumber);
    const PairLook look = Look(pPair, nNumber, nWidth);
    // A damaged copy after a clean close may have been the newer value: the
    // sound one is then no value to hand out.
    if (look.m_nNewer < 0 || !look.m_bWhole) {
        m_file.Corrupt(QVClaStatus::eDamaged);
        return false;
    }
    std::memcpy(pBuffer, pPair + (look.m_nNewer == 0 ? 0 : nWidth + g_nSlotTrailerSize), nWidth);
    return true;
}

// With positional writes the slot goes out with a positional write; when
// that fails, the pair in memory is put back as the file has it.
bool ValueSlots::WriteGlobal(uint32_t nNumber, const uint8_t* pValue, size_t nWidth) {
    const uint64_t nPair = m_file.m_layout.GlobalSlotOffset(nNumber);
    uint8_t* pPair = m_file.Head() + nPair;
    const size_t nSlot = nWidth + g_nSlotTrailerSize;
    std::vector<uint8_t> aBefore;
    if (m_file.Positional()) aBefore.assign(pPair, pPair + 2 * nSlot);
    const size_t nAt = WriteSlot(m_file.m_nSaltCrc, pPair, nNumber, pValue, nWidth);
    // A value stored into a cut head is not in the file.
    if (m_file.Publish(nPair + nAt, nSlot)) return !m_writer.Cut();
    std::memcpy(pPair, aBefore.data(), aBefore.size());
    return false;
}

bool ValueSlots::WriteState(const StateValue& state) {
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

void ValueSlots::WriteFreshState(uint8_t* pHead) {
    std::memset(pHead + g_nOffStateSlots, 0, 2 * g_nStateSlotSize);
    m_state = StateValue{};
    uint8_t aState[g_nStateValueSize];
    EncodeState(m_state, aState);
    WriteSlot(m_file.m_nSaltCrc, pHead + g_nOffStateSlots, g_nStateNumber, aState, g_nStateValueSize);
}

ValueSlots::Health ValueSlots::GetHealth(uint32_t nNumber) const {
    const bool bState = nNumber == g_nStateNumber;
    if (!m_file.IsValid() ||
        (!bState && nNumber != g_nSampleRateNumber && nNumber >= m_file.m_layout.m_aGlobal.size())) {
        return Health::eNoSoundSlot;
    }
    const uint8_t* pPair = m_file.Head() + (bState ? g_nOffStateSlots : m_file.m_layout.GlobalSlotOffset(nNumber));
    const size_t nWidth = bState ? g_nStateValueSize : m_file.m_layout.GlobalWidth(nNumber);
    const PairLook look = Look(pPair, nNumber, nWidth);
    if (look.m_nNewer < 0) return Health::eNoSoundSlot;
    return look.m_bWhole ? Health::eSound : Health::eDamagedCopy;
}

// One pass over the global area, each pair at the offset and width the
// layout placed it (the same as GetHealth of each number in turn).
uint32_t ValueSlots::FirstUnsoundGlobal(Health* peHealth) const {
    *peHealth = Health::eSound;
    const std::vector<FeatureSlot>& aGlobal = m_file.m_layout.m_aGlobal;
    if (!m_file.IsValid()) return static_cast<uint32_t>(aGlobal.size());
    const uint8_t* pHead = m_file.Head();
    for (uint32_t n = 0; n < aGlobal.size(); ++n) {
        const PairLook look = Look(pHead + aGlobal[n].m_nOffset, n, aGlobal[n].m_nWidth);
        if (look.m_nNewer < 0 || !look.m_bWhole) {
            *peHealth = look.m_nNewer < 0 ? Health::eNoSoundSlot : Health::eDamagedCopy;
            return n;
        }
    }
    return static_cast<uint32_t>(aGlobal.size());
}

// Only a reader of a cleanly closed file can tell a damaged copy: before
// the close (and in the writer's own process) a failing slot is a write cut
// short, and the pair counts as whole.
PairLook ValueSlots::Look(const uint8_t* pPair, uint32_t nNumber, size_t nWidth) const {
    if (m_file.IsReader() && m_reader.CleanClose()) return LookAtPair(m_file.m_nSaltCrc, pPair, nNumber, nWidth);
    PairLook look;
    look.m_nNewer = NewerSlot(m_file.m_nSaltCrc, pPair, nNumber, nWidth, &look.m_nSeq);
    look.m_bWhole = true;
    return look;
}

}  // namespace Cla
