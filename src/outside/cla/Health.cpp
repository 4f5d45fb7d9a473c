// FileCore: the health of a file's head, decided once at the open. The
// verification pass adds the rows to it; every reader reports it.
#include "FileCore.h"

#include <algorithm>
#include <string>

namespace Cla {

namespace {
void Add(std::string* pstrDetail, const std::string& strFinding) {
    if (!pstrDetail->empty()) *pstrDetail += "; ";
    *pstrDetail += strFinding;
}

const char* PairDamage(FileCore::PairHealth eHealth) {
    return eHealth == FileCore::PairHealth::eNoSoundSlot ? " has no sound slot" : ": a copy fails its checksum";
}
}  // namespace

QVClaHealth FileCore::ComputeHealth() const {
    QVClaHealth health;
    if (!m_file.IsReader()) return health;
    const CoreFacts facts = m_reader.GetFacts();
    const FileLayout& layout = m_file.m_layout;

    PairHealth eGlobal = PairHealth::eSound;
    const uint32_t nFirst = m_slots.FirstUnsoundGlobal(&eGlobal);
    if (nFirst < layout.m_aGlobal.size()) {
        health.m_nFirstDamagedGlobal = static_cast<int32_t>(nFirst);
        Add(&health.m_strDetail, "global value " + std::to_string(nFirst) + PairDamage(eGlobal));
    }
    const PairHealth eRate = GetPairHealth(g_nSampleRateNumber);
    if (eRate != PairHealth::eSound) Add(&health.m_strDetail, std::string("sample rate") + PairDamage(eRate));
    if (facts.m_bCountDamaged) Add(&health.m_strDetail, "committed count fails its check");
    if (!facts.m_bStateValid) Add(&health.m_strDetail, "state slots damaged");
    // Only after a clean close: before it, a slot may be a write cut short.
    if (facts.m_bStateValid && GetPairHealth(g_nStateNumber) == PairHealth::eDamagedCopy) {
        Add(&health.m_strDetail, "state: a copy fails its checksum");
    }
    const int64_t llRows = m_reader.Rows();
    if (facts.m_bCleanClose && facts.m_llRowsMissing > 0) {
        // The count a clean close stored may exceed int64: it is shown as stored.
        const uint64_t nClosedWith = static_cast<uint64_t>(llRows) + static_cast<uint64_t>(facts.m_llRowsMissing);
        health.m_llRowsClosedWith = static_cast<int64_t>(std::min<uint64_t>(nClosedWith, INT64_MAX));
        health.m_llRowsRemaining = llRows;
        Add(&health.m_strDetail, "file ends early: closed with " + std::to_string(nClosedWith) + " row(s), " +
                                     std::to_string(llRows) + " remain");
    } else if (llRows < facts.m_llRowsDurable) {
        Add(&health.m_strDetail, "file ends before its durable rows (" + std::to_string(facts.m_llRowsDurable) + ")");
    }
    health.m_bSound = health.m_strDetail.empty();
    return health;
}

}  // namespace Cla
