// One entry of a log's device table.
#pragma once

#include <QVDjnlExport.h>

#include <boost/operators.hpp>

#include <array>
#include <cstddef>
#include <cstdint>

// Three signed 32-bit values, -1 = not set. Stored as 12 bytes: the three
// values in order, each 32-bit two's complement little-endian, nothing else.
struct QVDJNL_API QVDjnlDeviceInfo : boost::equality_comparable<QVDjnlDeviceInfo> {
    static constexpr size_t ms_nDeviceInfoSize = 12;  // bytes of the stored form

    QVDjnlDeviceInfo();
    QVDjnlDeviceInfo(int32_t nValue1, int32_t nValue2, int32_t nValue3);
    QVDjnlDeviceInfo(const QVDjnlDeviceInfo&) = default;
    QVDjnlDeviceInfo(QVDjnlDeviceInfo&&) = default;
    QVDjnlDeviceInfo& operator=(const QVDjnlDeviceInfo& other);
    QVDjnlDeviceInfo& operator=(QVDjnlDeviceInfo&& other);  // the source keeps its values

    void Clear();
    // m_nValue1 set and exactly one of m_nValue2 and m_nValue3 set.
    bool IsValid() const;
    // Replaces all three fields from the stored form; any bytes are accepted.
    void Read(const std::array<uint8_t, ms_nDeviceInfoSize>& aBytes);
    // Sets all 12 bytes to the stored form.
    void Write(std::array<uint8_t, ms_nDeviceInfoSize>* pBytes) const;

    int32_t m_nValue1;
    int32_t m_nValue2;
    int32_t m_nValue3;
};

// All three fields equal.
QVDJNL_API bool operator==(const QVDjnlDeviceInfo& a, const QVDjnlDeviceInfo& b);
