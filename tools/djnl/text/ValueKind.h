// The tool's reading of the signal value's type code.
#pragma once

#include <cstdint>

namespace Djnl::Tool {

// The library stores m_nType of a signal value without giving it a meaning.
// The tool, and the logs that `djnl demo` records, read it as naming the
// slot that holds the value; any other code shows no value (the four raw
// slots are still printed by every format).
enum class ValueKind : int32_t {
    eBoolean = 0,   // m_bValue
    eInteger = 1,   // m_llValue
    eDouble = 2,    // m_dValue
    eDuration = 3,  // m_tdValue, nanoseconds
};

inline const char* ValueKindName(int32_t nType) {
    switch (nType) {
        case static_cast<int32_t>(ValueKind::eBoolean): return "bool";
        case static_cast<int32_t>(ValueKind::eInteger): return "int";
        case static_cast<int32_t>(ValueKind::eDouble): return "double";
        case static_cast<int32_t>(ValueKind::eDuration): return "duration";
        default: return nullptr;
    }
}

}  // namespace Djnl::Tool
