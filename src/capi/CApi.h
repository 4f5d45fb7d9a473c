// What the C interface's calls share: status codes from the C++ results,
// the exception barrier, UTF-8 paths and the event record in both forms.
#pragma once

#include <qvdjnl_c.h>

#include <QVClaStatus.h>
#include <QVDjnlEvent.h>

#include <filesystem>
#include <new>

namespace Djnl {

// The C code of a column archive reason (QVDJNL_OK for eOk).
int CStatusOf(QVClaStatus eStatus);
// The C code of a failed C++ call: its object's status, or nFallback when
// that still says eOk (the call failed without the file noting why).
int CFailureOf(QVClaStatus eStatus, int nFallback);

// What qvdjnl_last_os_error gives on the calling thread. Every call that
// takes a path or a handle clears it first, so it speaks of that call only.
void SetLastOsError(int nCode);
int LastOsError();
inline void ClearLastOsError() { SetLastOsError(0); }
constexpr bool IsOsStatus(int nStatus) { return nStatus == QVDJNL_OPEN_FAILED || nStatus == QVDJNL_IO_ERROR; }

// CFailureOf for a failed call on a C++ writer or reader: also notes the
// OS's error number behind it, when its status is the OS's refusal.
template <class Object>
int CFailureFrom(const Object& object, int nFallback) {
    const int nStatus = CFailureOf(object.GetStatus(), nFallback);
    SetLastOsError(IsOsStatus(nStatus) ? object.GetOsError() : 0);
    return nStatus;
}

// A UTF-8 path as the file system's path (wide on Windows); false when the
// bytes are not UTF-8 the platform accepts.
bool PathFromUtf8(const char* pszPath, std::filesystem::path* pPath);

void EventFromC(const qvdjnl_event& in, QVDjnlEvent* pOut);
void EventToC(const QVDjnlEvent& in, qvdjnl_event* pOut);

// Runs a call body and turns anything it throws into a status: nothing
// leaves the C interface as an exception.
template <class Body>
int CallGuarded(Body body) noexcept {
    ClearLastOsError();
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return QVDJNL_NO_MEMORY;
    } catch (...) {
        return QVDJNL_INTERNAL_ERROR;
    }
}

}  // namespace Djnl
