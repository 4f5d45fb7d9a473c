// An event as one row of the log's ten sample features: where each value
// lies in the row's bytes, and packing and unpacking them.
#pragma once

#include <QVDjnlEvent.h>
#include <QVDjnlFeatureIndices.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class QVClaFile;

namespace Djnl {

// The ten values in schema order: "Time", "DeviceId", "CommandId",
// "SignalId", "SignalValueValid", "SignalValueType", "SignalValueBoolean",
// "SignalValueLongLong", "SignalValueDouble", "SignalValueDuration".
inline constexpr size_t g_nEventValues = 10;

struct EventRowLayout {
    // Byte offset of each value in a row; a value the file lacks (or holds
    // with another width) points at the zero bytes after the row.
    std::array<uint32_t, g_nEventValues> m_anOffset{};
    size_t m_nRowBytes = 0;    // the file's row size
    bool m_bOwn = false;       // the log's own layout: the writer may pack rows
    bool m_bComplete = false;  // every value is in the row: no pad needed
};

// Bytes of a row of the log's own layout.
inline constexpr size_t g_nOwnRowBytes = 50;
// Zero bytes a row buffer holds after the row, for the values a file lacks.
inline constexpr size_t g_nRowPad = 8;

// Where the file's features, as the index table maps them, lie in its rows.
EventRowLayout LayoutOf(const QVClaFile& file, const QVDjnlFeatureIndices& indices);

// A row of the log's own layout (g_nOwnRowBytes bytes).
void PackEvent(const QVDjnlEvent& event, uint8_t* pRow);
// From a row at pRow, the values at anOffset (an EventRowLayout's); unless
// the layout is complete, the row must be followed by g_nRowPad zero bytes.
// Without "SignalValueValid" (bWithValid false) m_bValid stays false.
void UnpackEvent(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& anOffset, bool bWithValid,
                 QVDjnlEvent* pEvent);

// The same for a row of the log's own layout, with "SignalValueValid".
void UnpackOwnEvent(const uint8_t* pRow, QVDjnlEvent* pEvent);

}  // namespace Djnl
