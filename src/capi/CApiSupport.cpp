/*
 * Translates between the C++ side and the C interface: statuses to codes, UTF-8 bytes to paths,
 * and event records in both directions. A failed call passes its object's status through
 * CFailureOf, which builds on CStatusOf, and leaves the OS error number in a variable of the
 * calling thread for LastOsError to return. The functions keep no other state and need no lock of
 * their own.
 */
#include "CApi.h"

#include <cstring>
#include <string>

namespace Djnl {

namespace {
// Per thread: a handle shared between threads answers each with its own call.
thread_local int t_nLastOsError = 0;
}  // namespace

void SetLastOsError(int nCode) { t_nLastOsError = nCode; }
int LastOsError() { return t_nLastOsError; }

int CStatusOf(QVClaStatus eStatus) {
    switch (eStatus) {
    case QVClaStatus::eOk: return QVDJNL_OK;
    case QVClaStatus::eOpenFailed: return QVDJNL_OPEN_FAILED;
    case QVClaStatus::eNotRegularFile: return QVDJNL_NOT_REGULAR_FILE;
    case QVClaStatus::eLocked: return QVDJNL_LOCKED;
    case QVClaStatus::eTooSmall: return QVDJNL_TOO_SMALL;
    case QVClaStatus::eBadMagic: return QVDJNL_BAD_MAGIC;
    case QVClaStatus::eUnknownVersion: return QVDJNL_UNKNOWN_VERSION;
    case QVClaStatus::eBadHeader: return QVDJNL_BAD_HEADER;
    case QVClaStatus::eBadFeatureTable: return QVDJNL_BAD_FEATURE_TABLE;
    case QVClaStatus::eDamaged: return QVDJNL_DAMAGED;
    case QVClaStatus::eIoError: return QVDJNL_IO_ERROR;
    }
    // Reached only by a value that no case names; a status added to the enum needs its own case or
    // it ends up here.
    return QVDJNL_INTERNAL_ERROR;
}

// For a fallback of QVDJNL_DAMAGED, eLocked gives QVDJNL_LOCKED and eOk gives QVDJNL_DAMAGED, so a
// failed call does not report success.
int CFailureOf(QVClaStatus eStatus, int nFallback) {
    const int nStatus = CStatusOf(eStatus);
    return nStatus == QVDJNL_OK ? nFallback : nStatus;
}

bool PathFromUtf8(const char* pszPath, std::filesystem::path* pPath) {
    // u8path decodes UTF-8 on Windows too (a narrow std::string there
    // would be read in the ANSI code page); on POSIX the bytes pass as they are.
    try {
        *pPath = std::filesystem::u8path(std::string(pszPath));
        return true;
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the path's bytes: passed on, it becomes
        // QVDJNL_NO_MEMORY in CallGuarded rather than a false result, which callers turn into
        // QVDJNL_INVALID_ARGUMENT.
        throw;
    } catch (...) {
        return false;
    }
}

// The reserved bytes are not read, so what a caller leaves in them has no effect.
void EventFromC(const qvdjnl_event& in, QVDjnlEvent* pOut) {
    pOut->m_tdTime = QVCmnTimeDiff(in.time_ns);
    pOut->m_nDeviceId = in.device;
    pOut->m_nCommandId = in.command;
    pOut->m_nSignalId = in.signal;
    QVDjnlSignalValue& value = pOut->m_SignalValue;
    value.m_bValid = in.value_valid != 0;
    value.m_nType = in.value_type;
    value.m_bValue = in.value_bool != 0;
    value.m_llValue = in.value_int;
    value.m_dValue = in.value_double;
    value.m_tdValue = QVCmnTimeDiff(in.value_duration_ns);
}

void EventToC(const QVDjnlEvent& in, qvdjnl_event* pOut) {
    const QVDjnlSignalValue& value = in.m_SignalValue;
    pOut->time_ns = in.m_tdTime.GetTimeDiff();
    pOut->device = in.m_nDeviceId;
    pOut->command = in.m_nCommandId;
    pOut->signal = in.m_nSignalId;
    pOut->value_type = value.m_nType;
    pOut->value_int = value.m_llValue;
    pOut->value_double = value.m_dValue;
    pOut->value_duration_ns = value.m_tdValue.GetTimeDiff();
    pOut->value_valid = value.m_bValid ? 1 : 0;
    pOut->value_bool = value.m_bValue ? 1 : 0;
    std::memset(pOut->reserved, 0, sizeof pOut->reserved);
}

}  // namespace Djnl
