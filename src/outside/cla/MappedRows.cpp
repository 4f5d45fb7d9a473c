/*
 * Releases a row mapping with the object that took it over.
 */
#include "MappedRows.h"

QVClaMappedRows::~QVClaMappedRows() = default;

namespace Cla {

MappedRows::~MappedRows() {
    if (m_mapping.m_pData != nullptr) m_platform.Unmap(&m_mapping);
}

}  // namespace Cla
