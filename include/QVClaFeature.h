// One feature definition of a column archive file.
#pragma once

#include <QVClaExport.h>

#include <cstdint>
#include <string>

// A feature: a named, typed column. A global feature holds one value per
// file, a sample feature one value per row. The type code fixes the width
// of every value (see the format document); the size is the width for
// type code 100 (a block of raw bytes) and is kept unchanged otherwise; the
// attribute code is kept unchanged and means nothing to the archive.
class QVCLA_API QVClaFeature {
public:
    QVClaFeature();  // id -1, empty name, type code -1, size 0, attribute 0
    QVClaFeature(std::wstring strName, int32_t nId, int32_t nType, int32_t nSize, int32_t nAttribute);
    QVClaFeature(const QVClaFeature&);
    QVClaFeature(QVClaFeature&&) noexcept;
    QVClaFeature& operator=(const QVClaFeature&);
    QVClaFeature& operator=(QVClaFeature&&) noexcept;
    virtual ~QVClaFeature();

    int32_t m_nId;
    std::wstring m_strName;
    int32_t m_nType;
    int32_t m_nSize;
    int32_t m_nAttribute;
};

// Equal when id, name, type code, size and attribute code are all equal.
QVCLA_API bool operator==(const QVClaFeature& a, const QVClaFeature& b);
QVCLA_API bool operator!=(const QVClaFeature& a, const QVClaFeature& b);
