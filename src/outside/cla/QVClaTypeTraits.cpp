#include <QVClaTypeTraits.h>

#include <algorithm>

namespace Cla {
namespace {
// Layout of the 64-byte stored form of a QVCmnTime.
constexpr size_t g_nTimeVersionOffset = 0;                                       // 1 byte
constexpr size_t g_nTimeValidOffset = g_nTimeVersionOffset + 1 /* version */;    // 1 byte
constexpr size_t g_nTimeCountOffset = g_nTimeValidOffset + 1 /* valid */ + 6 /* zero */;  // 8 bytes
constexpr size_t g_nTimeUsedSize = g_nTimeCountOffset + 8 /* nanoseconds */;    // rest reserved
static_assert(g_nTimeCountOffset == 8, "the count starts at byte 8");
static_assert(g_nTimeUsedSize <= QVClaTypeTraits<QVCmnTime>::ms_nSize, "layout fits the stored form");

// The layout written today; version 0 is what a never-written, zero-filled
// array holds.
constexpr uint8_t g_nTimeVersionCurrent = 1;
}  // namespace
}  // namespace Cla

void QVClaTypeTraits<QVCmnTime>::Convert2Bytes(Bytes* pBytes, const QVCmnTime& tm) {
    // Every byte is set, so what the array held before never reaches the file.
    std::fill(pBytes->begin(), pBytes->end(), uint8_t{0});
    uint8_t* p = pBytes->data();
    p[Cla::g_nTimeVersionOffset] = Cla::g_nTimeVersionCurrent;
    p[Cla::g_nTimeValidOffset] = tm.IsValid() ? 1 : 0;
    Cla::PutLe64(p + Cla::g_nTimeCountOffset, static_cast<uint64_t>(tm.GetNanosecondsSinceEpoch()));
}

void QVClaTypeTraits<QVCmnTime>::Convert2Type(QVCmnTime* pTm, const Bytes* pBytes) {
    const uint8_t* p = pBytes->data();
    // Unknown versions, and version 0, read as the invalid time: a later
    // layout that moves the count must not be read as some other time.
    if (p[Cla::g_nTimeVersionOffset] != Cla::g_nTimeVersionCurrent || p[Cla::g_nTimeValidOffset] == 0) {
        *pTm = QVCmnTime(QVCmnTime::eInitInvalid);
        return;
    }
    *pTm = QVCmnTime::FromNanosecondsSinceEpoch(static_cast<int64_t>(Cla::GetLe64(p + Cla::g_nTimeCountOffset)));
}
