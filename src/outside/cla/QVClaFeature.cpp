/*
 * Builds, copies and compares feature descriptions, which are plain values that own their name.
 */
#include <QVClaFeature.h>

#include <utility>

QVClaFeature::QVClaFeature() : m_nId(-1), m_nType(-1), m_nSize(0), m_nAttribute(0) {}

QVClaFeature::QVClaFeature(std::wstring strName, int32_t nId, int32_t nType, int32_t nSize, int32_t nAttribute)
    : m_nId(nId), m_strName(std::move(strName)), m_nType(nType), m_nSize(nSize), m_nAttribute(nAttribute) {}

// The moves are noexcept, so a std::vector of features moves them when it grows instead of copying
// the names.
QVClaFeature::QVClaFeature(const QVClaFeature&) = default;
QVClaFeature::QVClaFeature(QVClaFeature&&) noexcept = default;
QVClaFeature& QVClaFeature::operator=(const QVClaFeature&) = default;
QVClaFeature& QVClaFeature::operator=(QVClaFeature&&) noexcept = default;
QVClaFeature::~QVClaFeature() = default;

// The id counts too: features alike but for ids 1 and 2 are unequal.
bool operator==(const QVClaFeature& a, const QVClaFeature& b) {
    return a.m_nId == b.m_nId && a.m_strName == b.m_strName && a.m_nType == b.m_nType && a.m_nSize == b.m_nSize &&
           a.m_nAttribute == b.m_nAttribute;
}

bool operator!=(const QVClaFeature& a, const QVClaFeature& b) {
    return !(a == b);
}
