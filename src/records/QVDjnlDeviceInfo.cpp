/*
 * Keeps three 32-bit values together and converts them to and from a fixed byte form. The value -1
 * stands for unset: the default constructor and Clear put it in all three, and IsValid tests
 * against it. Read and Write use the same offsets, so the bytes Write produces give an equal
 * record after Read.
 */
#include <QVDjnlDeviceInfo.h>

#include <QVClaTypeTraits.h>

namespace Djnl {
namespace {
// The stored form: three 32-bit values, nothing else.
constexpr size_t g_nValue1Offset = 0;
// Each offset adds the width of the value before it, which gives 0, 4 and 8; the assertion then
// holds ms_nDeviceInfoSize to 12.
constexpr size_t g_nValue2Offset = g_nValue1Offset + 4 /* m_nValue1 */;
constexpr size_t g_nValue3Offset = g_nValue2Offset + 4 /* m_nValue2 */;
static_assert(g_nValue3Offset + 4 /* m_nValue3 */ == QVDjnlDeviceInfo::ms_nDeviceInfoSize,
              "the stored form is exactly the three values");
}  // namespace
}  // namespace Djnl

QVDjnlDeviceInfo::QVDjnlDeviceInfo() : m_nValue1(-1), m_nValue2(-1), m_nValue3(-1) {}

QVDjnlDeviceInfo::QVDjnlDeviceInfo(int32_t nValue1, int32_t nValue2, int32_t nValue3)
    : m_nValue1(nValue1), m_nValue2(nValue2), m_nValue3(nValue3) {}

QVDjnlDeviceInfo& QVDjnlDeviceInfo::operator=(const QVDjnlDeviceInfo& other) {
    m_nValue1 = other.m_nValue1;
    m_nValue2 = other.m_nValue2;
    m_nValue3 = other.m_nValue3;
    return *this;
}

// The record owns nothing, so a move is a copy and the source is left as it was.
QVDjnlDeviceInfo& QVDjnlDeviceInfo::operator=(QVDjnlDeviceInfo&& other) {
    return *this = static_cast<const QVDjnlDeviceInfo&>(other);
}

void QVDjnlDeviceInfo::Clear() {
    m_nValue1 = -1;
    m_nValue2 = -1;
    m_nValue3 = -1;
}

// The first value must be set, and exactly one of the other two: {1, 100, -1} passes, while {1,
// 100, 7} and {1, -1, -1} fail.
bool QVDjnlDeviceInfo::IsValid() const {
    return m_nValue1 != -1 && ((m_nValue2 != -1) != (m_nValue3 != -1));
}

void QVDjnlDeviceInfo::Read(const std::array<uint8_t, ms_nDeviceInfoSize>& aBytes) {
    m_nValue1 = static_cast<int32_t>(Cla::GetLe32(aBytes.data() + Djnl::g_nValue1Offset));
    m_nValue2 = static_cast<int32_t>(Cla::GetLe32(aBytes.data() + Djnl::g_nValue2Offset));
    m_nValue3 = static_cast<int32_t>(Cla::GetLe32(aBytes.data() + Djnl::g_nValue3Offset));
}

void QVDjnlDeviceInfo::Write(std::array<uint8_t, ms_nDeviceInfoSize>* pBytes) const {
    Cla::PutLe32(pBytes->data() + Djnl::g_nValue1Offset, static_cast<uint32_t>(m_nValue1));
    Cla::PutLe32(pBytes->data() + Djnl::g_nValue2Offset, static_cast<uint32_t>(m_nValue2));
    Cla::PutLe32(pBytes->data() + Djnl::g_nValue3Offset, static_cast<uint32_t>(m_nValue3));
}

bool operator==(const QVDjnlDeviceInfo& a, const QVDjnlDeviceInfo& b) {
    return a.m_nValue1 == b.m_nValue1 && a.m_nValue2 == b.m_nValue2 && a.m_nValue3 == b.m_nValue3;
}
