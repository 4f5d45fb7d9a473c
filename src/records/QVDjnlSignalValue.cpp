#include <QVDjnlSignalValue.h>

#include "InvalidTimeDiff.h"

QVDjnlSignalValue::QVDjnlSignalValue()
    : m_bValid(false), m_nType(-1), m_bValue(false), m_llValue(0), m_dValue(0.0),
      m_tdValue(Djnl::g_tdInvalid) {}

QVDjnlSignalValue& QVDjnlSignalValue::operator=(const QVDjnlSignalValue& other) {
    m_bValid = other.m_bValid;
    m_nType = other.m_nType;
    m_bValue = other.m_bValue;
    m_llValue = other.m_llValue;
    m_dValue = other.m_dValue;
    m_tdValue = other.m_tdValue;
    return *this;
}

// The record owns nothing, so a move is a copy and the source is left as it was.
QVDjnlSignalValue& QVDjnlSignalValue::operator=(QVDjnlSignalValue&& other) {
    return *this = static_cast<const QVDjnlSignalValue&>(other);
}

void QVDjnlSignalValue::Clear() {
    *this = QVDjnlSignalValue();
}

bool operator==(const QVDjnlSignalValue& a, const QVDjnlSignalValue& b) {
    // m_dValue by ==: a NaN equals nothing, +0.0 equals -0.0.
    return a.m_bValid == b.m_bValid && a.m_nType == b.m_nType && a.m_bValue == b.m_bValue &&
           a.m_llValue == b.m_llValue && a.m_dValue == b.m_dValue &&
           a.m_tdValue.GetTimeDiff() == b.m_tdValue.GetTimeDiff();
}
