// A column archive file taken apart into its pieces (header words, feature
// entries, slot pairs, row bytes) and put back together, for the structured
// mutator and the seed files. Taking apart is lenient: it needs only the
// pieces to lie inside the bytes, not the checksums to hold or the header
// to agree with itself. Putting together derives every count, size, offset
// and the stride from the pieces and leaves each checksum as it was in the
// pieces (Reseal recomputes them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace QVFuzz {

struct ModelFeature {
    int32_t m_nId = 0;
    int32_t m_nType = 0;
    int32_t m_nSize = 0;
    int32_t m_nAttribute = 0;
    uint32_t m_nWidth = 0;
    std::vector<uint16_t> m_aName;
};

struct FileModel {
    // Bytes 0-79 as they were: magic, versions, content, salt, reserved
    // word and header CRC are kept; Compose overwrites the derived words.
    std::array<uint8_t, 80> m_aStatic{};
    uint64_t m_nCommitted = 0;
    std::array<uint8_t, 48> m_aState{};  // state slots A and B
    std::vector<ModelFeature> m_aGlobals;
    std::vector<ModelFeature> m_aSamples;
    std::array<uint8_t, 4> m_aTableCrc{};             // as it was
    std::vector<uint8_t> m_aRatePair;                 // 32 bytes
    std::vector<std::vector<uint8_t>> m_aGlobalPairs; // 2 x (width + 8) bytes each
    std::vector<uint8_t> m_aRows;                     // the row area: whole rows, then any tail

    uint32_t Stride() const;
};

// False when the pieces cannot be found inside the bytes (or a list is
// longer than the mutator works with).
bool Decompose(const std::vector<uint8_t>& aBytes, FileModel* pModel);
std::vector<uint8_t> Compose(const FileModel& model);

// The slot of a pair (0 = A, 1 = B) set to a value and seq; its CRC is
// computed with the model's salt.
void SetSlot(const FileModel& model, std::vector<uint8_t>* pPair, int nSlot, const uint8_t* pValue, uint32_t nSeq,
             uint32_t nNumber);

// Which checksums Reseal recomputes.
enum class ResealMode { eAll, eNone, eSome };

// Recomputes the checksums of the file as its header describes it, as far
// as the pieces lie inside the bytes: header CRC, state slots, table CRC,
// global slots, row CRCs. eSome picks each at random from pRandom.
void Reseal(std::vector<uint8_t>* pBytes, ResealMode eMode, std::minstd_rand* pRandom);

}  // namespace QVFuzz
