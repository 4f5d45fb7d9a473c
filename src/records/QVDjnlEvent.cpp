#include <QVDjnlEvent.h>

#include "InvalidTimeDiff.h"

QVDjnlEvent::QVDjnlEvent()
    : m_tdTime(Djnl::g_tdInvalid), m_nDeviceId(-1), m_nCommandId(-1), m_nSignalId(-1), m_SignalValue() {}

QVDjnlEvent& QVDjnlEvent::operator=(const QVDjnlEvent& other) {
    m_tdTime = other.m_tdTime;
    m_nDeviceId = other.m_nDeviceId;
    m_nCommandId = other.m_nCommandId;
    m_nSignalId = other.m_nSignalId;
    m_SignalValue = other.m_SignalValue;
    return *this;
}

// The record owns nothing, so a move is a copy and the source is left as it was.
QVDjnlEvent& QVDjnlEvent::operator=(QVDjnlEvent&& other) {
    return *this = static_cast<const QVDjnlEvent&>(other);
}

void QVDjnlEvent::Clear() {
    m_tdTime = Djnl::g_tdInvalid;
    m_nDeviceId = -1;
    m_nCommandId = -1;
    m_nSignalId = -1;
    m_SignalValue.Clear();
}

bool QVDjnlEvent::IsValid() const {
    if (m_tdTime.GetTimeDiff() == Djnl::g_tdInvalid.GetTimeDiff() || m_nDeviceId == -1) return false;
    const bool bCommand = m_nCommandId != -1 && m_nSignalId == -1 && m_SignalValue.m_nType == -1;
    // A signal may carry no value, or a value of some kind; a value marked
    // valid without a kind is the one contradiction.
    const bool bSignal = m_nCommandId == -1 && m_nSignalId != -1 &&
                         !(m_SignalValue.m_bValid && m_SignalValue.m_nType == -1);
    return bCommand || bSignal;
}

bool operator==(const QVDjnlEvent& a, const QVDjnlEvent& b) {
    return a.m_tdTime.GetTimeDiff() == b.m_tdTime.GetTimeDiff() && a.m_nDeviceId == b.m_nDeviceId &&
           a.m_nCommandId == b.m_nCommandId && a.m_nSignalId == b.m_nSignalId &&
           a.m_SignalValue == b.m_SignalValue;
}
