// Uses the library as a caller would, through <QVDjnl.h> alone, and prints
// one line per finished check; any failed check prints it and exits 1.
#include <QVDjnl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

int g_nFailures = 0;

void Check(bool bOk, const char* pszWhat) {
    std::printf("%s %s\n", bOk ? "ok" : "FAILED", pszWhat);
    if (!bOk) ++g_nFailures;
}

void CheckRecords() {
    QVDjnlEvent ev;
    Check(!ev.IsValid(), "default event invalid");
    ev.m_tdTime = QVCmnTimeDiff::FromDuration(std::chrono::milliseconds(5));
    ev.m_nDeviceId = 1;
    ev.m_nSignalId = 2;
    ev.m_SignalValue.m_bValid = true;
    ev.m_SignalValue.m_nType = 1;
    ev.m_SignalValue.m_llValue = 42;
    Check(ev.IsValid(), "signal event valid");
    QVDjnlEvent copy;
    copy = ev;
    Check(copy == ev && !(copy != ev), "event copy equal");
    copy.Clear();
    Check(copy == QVDjnlEvent(), "event clear");

    std::array<uint8_t, QVDjnlDeviceInfo::ms_nDeviceInfoSize> aBytes{};
    QVDjnlDeviceInfo(1, -1, 258).Write(&aBytes);
    QVDjnlDeviceInfo di;
    di.Read(aBytes);
    Check(aBytes[0] == 0x01 && aBytes[4] == 0xFF && aBytes[8] == 0x02 && aBytes[9] == 0x01 &&
              di == QVDjnlDeviceInfo(1, -1, 258) && di.IsValid(),
          "device info stored form");
}

void CheckTimes() {
    Check(!Djnl::g_tmInvalid.IsValid() && Djnl::g_tmInvalid == QVCmnTime(QVCmnTime::eInitInvalid),
          "invalid time constant");
    const QVCmnTime now(std::chrono::system_clock::now());
    QVClaTypeTraits<QVCmnTime>::Bytes aTime{};
    QVClaTypeTraits<QVCmnTime>::Convert2Bytes(&aTime, now);
    QVCmnTime back(QVCmnTime::eInitInvalid);
    QVClaTypeTraits<QVCmnTime>::Convert2Type(&back, &aTime);
    Check(now.IsValid() && back == now, "time stored form round trip");
}

}  // namespace

int main() {
    CheckRecords();
    CheckTimes();
    if (g_nFailures != 0) return 1;
    std::printf("consumer passed\n");
    return 0;
}
