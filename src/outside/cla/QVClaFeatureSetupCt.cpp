/*
 * Turns a setup record into a QVClaFeature, a null name becoming empty.
 */
#include <QVClaFeatureSetupCt.h>

QVClaFeature QVClaFeatureSetupCt::GetAsFeature() const {
    return QVClaFeature(m_pszName != nullptr ? std::wstring(m_pszName) : std::wstring(), m_nId, m_nType, m_nSize,
                        m_nAttribute);
}
