// A constant feature definition, usable as constexpr data.
#pragma once

#include <QVClaExport.h>
#include <QVClaFeature.h>

#include <cstdint>

// An aggregate so that schemas can be tables of constants; m_pszName points
// to a null-terminated wide string that outlives the record.
struct QVClaFeatureSetupCt {
    const wchar_t* m_pszName;
    int32_t m_nId;
    int32_t m_nType;
    int32_t m_nSize;
    int32_t m_nAttribute;

    // The feature with these five values (an empty name for a null pointer).
    QVCLA_API QVClaFeature GetAsFeature() const;
};
