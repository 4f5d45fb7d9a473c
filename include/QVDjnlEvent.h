// One logged device event.
#pragma once

#include <QVDjnlExport.h>
#include <QVDjnlSignalValue.h>
#include <QVCmnTimeDiff.h>

#include <boost/operators.hpp>

#include <cstdint>

// A command (m_nCommandId set) or a signal (m_nSignalId set, with a value)
// of one device at a time offset. -1 marks every unset id; the time count
// -1 marks an unset time. Nothing enforces validity.
struct QVDJNL_API QVDjnlEvent : boost::equality_comparable<QVDjnlEvent> {
    QVDjnlEvent();
    QVDjnlEvent(const QVDjnlEvent&) = default;
    QVDjnlEvent(QVDjnlEvent&&) = default;
    QVDjnlEvent& operator=(const QVDjnlEvent& other);
    QVDjnlEvent& operator=(QVDjnlEvent&& other);  // the source keeps its values

    void Clear();
    // A valid time, a device, and exactly one of: a command without a typed
    // value, or a signal whose value is not marked valid without a kind.
    bool IsValid() const;

    QVCmnTimeDiff m_tdTime;         // default count -1
    int32_t m_nDeviceId;            // -1 = none
    int32_t m_nCommandId;           // -1 = not a command
    int32_t m_nSignalId;            // -1 = not a signal
    QVDjnlSignalValue m_SignalValue;
};

// Time count, the three ids, then the signal value; the first difference decides.
QVDJNL_API bool operator==(const QVDjnlEvent& a, const QVDjnlEvent& b);
