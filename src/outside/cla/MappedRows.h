// QVClaMappedRows over a mapping of the platform layer.
#pragma once

#include "Platform.h"

#include <QVClaMappedRows.h>

namespace Cla {

class MappedRows final : public QVClaMappedRows {
public:
    // Takes over mapping (empty for no rows); the rows start nOffset bytes into it.
    MappedRows(Plat::Platform& platform, Plat::Mapping mapping, size_t nOffset, size_t nStride, size_t nRows)
        : m_platform(platform), m_mapping(mapping), m_nOffset(nOffset), m_nStride(nStride), m_nRows(nRows) {}
    MappedRows(const MappedRows&) = delete;
    MappedRows& operator=(const MappedRows&) = delete;
    ~MappedRows() override;

    const uint8_t* Data() const override { return m_nRows == 0 ? nullptr : m_mapping.m_pData + m_nOffset; }
    size_t Stride() const override { return m_nStride; }
    size_t Rows() const override { return m_nRows; }
    bool WasCut() const override { return Plat::WasCut(m_mapping); }

private:
    Plat::Platform& m_platform;
    Plat::Mapping m_mapping;
    size_t m_nOffset;
    size_t m_nStride;
    size_t m_nRows;
};

}  // namespace Cla
