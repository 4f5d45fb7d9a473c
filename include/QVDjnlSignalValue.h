// The typed value of a signal event.
#pragma once

#include <QVDjnlExport.h>
#include <QVCmnTimeDiff.h>

#include <boost/operators.hpp>

#include <cstdint>

// One slot for each kind of value, side by side; all six fields are always
// stored and compared, whatever m_nType says. m_nType -1 means "no kind";
// every other code is the callers' convention and is stored unchanged.
struct QVDJNL_API QVDjnlSignalValue : boost::equality_comparable<QVDjnlSignalValue> {
    QVDjnlSignalValue();
    QVDjnlSignalValue(const QVDjnlSignalValue&) = default;
    QVDjnlSignalValue(QVDjnlSignalValue&&) = default;
    QVDjnlSignalValue& operator=(const QVDjnlSignalValue& other);
    QVDjnlSignalValue& operator=(QVDjnlSignalValue&& other);  // the source keeps its values

    void Clear();

    bool m_bValid;              // the value is present; default false
    int32_t m_nType;            // kind of value; -1 = no kind
    bool m_bValue;              // boolean slot; default false
    int64_t m_llValue;          // integer slot; default 0
    double m_dValue;            // floating-point slot; default 0.0
    QVCmnTimeDiff m_tdValue;    // duration slot; default count -1
};

// Field for field in declaration order; doubles by ==, so a NaN is unequal
// to everything and +0.0 equals -0.0.
QVDJNL_API bool operator==(const QVDjnlSignalValue& a, const QVDjnlSignalValue& b);
