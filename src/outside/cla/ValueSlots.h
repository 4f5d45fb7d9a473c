// The file-wide values kept in slot pairs (SlotPair.h): the global
// features, the sample rate and the file's state. Reads check the pair
// (and, in a cleanly closed file, that no copy is damaged); writes go to
// the older slot and, with positional writes, out to the file.
#pragma once

#include "FileState.h"
#include "RowReader.h"
#include "RowWriter.h"
#include "SlotPair.h"

#include <cstddef>
#include <cstdint>

namespace Cla {

class ValueSlots {
public:
    // The value of a slot pair as a reader takes it.
    enum class Health {
        eSound,
        eNoSoundSlot,  // neither slot passes its check
        eDamagedCopy,  // a cleanly closed file: one slot fails and is not zero
    };

    // reader: whether the file was closed cleanly, as its state said at the
    // open; writer: whether the head was cut under it.
    ValueSlots(FileState& file, const RowReader& reader, const RowWriter& writer)
        : m_file(file), m_reader(reader), m_writer(writer) {}

    // Pair nNumber (a global, or g_nSampleRateNumber) into pBuffer (its
    // width); false (eDamaged) when its value cannot be told.
    [[nodiscard]] bool Read(uint32_t nNumber, uint8_t* pBuffer) const;
    // nNumber as for Read, or g_nStateNumber.
    Health GetHealth(uint32_t nNumber) const;
    // The first global feature whose pair is not sound, its health in
    // *peHealth; the number of globals (and eSound) when every pair is.
    uint32_t FirstUnsoundGlobal(Health* peHealth) const;

    [[nodiscard]] bool WriteGlobal(uint32_t nNumber, const uint8_t* pValue, size_t nWidth);
    // The state as this writer last wrote it.
    const StateValue& State() const { return m_state; }
    [[nodiscard]] bool WriteState(const StateValue& state);
    // A new layout's state pair in pHead: cleared, slot A the empty state.
    void WriteFreshState(uint8_t* pHead);

private:
    // The pair at pPair as this object takes it: m_bWhole false only for a
    // pair with a slot neither sound nor zero, in a file read after a clean
    // close.
    PairLook Look(const uint8_t* pPair, uint32_t nNumber, size_t nWidth) const;

    FileState& m_file;
    const RowReader& m_reader;
    const RowWriter& m_writer;
    StateValue m_state;  // writer: as last written
};

}  // namespace Cla
