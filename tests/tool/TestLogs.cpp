// Writes the logs that the djnl process tests run the tool on. The events
// follow a formula that djnl_test.py computes again to check the tool's
// output field for field:
//   time_ns   i * 1000000 + (i % 7) * 1000
//   device    i % 4
//   i % 6 == 0  command 100 + i % 5
//   i % 6 == 1  signal 1, boolean (type 0), value i % 4 == 1
//   i % 6 == 2  signal 2, integer (type 1), value (i - 500) * 1000003; INT64_MAX for i == 2
//   i % 6 == 3  signal 3, double (type 2), value i * 0.25 - 3.1; NaN, +inf, -inf,
//               -0.0, 1e300 for i == 3, 9, 15, 21, 27
//   i % 6 == 4  signal 4, duration (type 3), value i * 1000000 + 1 ns
//   i % 6 == 5  signal 5 with a value marked not valid, type -1, integer slot 42
//   i == 10     a default-constructed event (nothing set)
//   i == n / 2  integer slot g_llMarker, so a test can find the row's bytes
//
// Usage: djnl_test_logs write PATH N | kill PATH N | custom PATH | torn PATH | foreign PATH
//                      | odd PATH | live PATH [unstarted | unlaid]
//
// odd: the eleven events of the text forms' example in docs/djnl.md (NaN,
// both infinities, -0.0, an unset time, a value not marked valid).
//
// live: a writer that stays open and takes its orders line by line from
// standard input, so that a test decides when rows appear: "add K" appends
// the next K formula events (n taken as 2^40, so no marker row) and
// answers "added TOTAL"; "start" sets the start time and answers
// "started"; "close" destroys the writer (a clean close); "kill" ends the
// process as a crash would. It answers "ready" once the log is created
// (with the device table and the start time), or "failed" and exits 1.
//   unstarted: the start time stays unset until "start".
//   unlaid: the log is created through the archive, whose create writes
//   a layout without any feature first; the writer stops there, holding
//   the file, until "lay" writes the log's features, device table and
//   start time (answered "laid"). Events then go in value by value.
#include <QVDjnl.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int64_t g_llMarker = 0x0123456789ABCDEF;
constexpr int64_t g_llStartNanoseconds = 1709210096789000000;  // 2024-02-29T12:34:56.789Z

QVDjnlEvent FormulaEvent(int64_t i, int64_t n) {
    QVDjnlEvent event;
    if (i == 10) return event;
    event.m_tdTime = QVCmnTimeDiff(i * 1000000 + (i % 7) * 1000);
    event.m_nDeviceId = static_cast<int32_t>(i % 4);
    QVDjnlSignalValue& value = event.m_SignalValue;
    switch (i % 6) {
        case 0: event.m_nCommandId = static_cast<int32_t>(100 + i % 5); break;
        case 1:
            event.m_nSignalId = 1;
            value.m_bValid = true;
            value.m_nType = 0;
            value.m_bValue = i % 4 == 1;
            break;
        case 2:
            event.m_nSignalId = 2;
            value.m_bValid = true;
            value.m_nType = 1;
            value.m_llValue = i == 2 ? std::numeric_limits<int64_t>::max() : (i - 500) * 1000003;
            break;
        case 3: {
            event.m_nSignalId = 3;
            value.m_bValid = true;
            value.m_nType = 2;
            value.m_dValue = static_cast<double>(i) * 0.25 - 3.1;
            if (i == 3) value.m_dValue = std::numeric_limits<double>::quiet_NaN();
            if (i == 9) value.m_dValue = std::numeric_limits<double>::infinity();
            if (i == 15) value.m_dValue = -std::numeric_limits<double>::infinity();
            if (i == 21) value.m_dValue = -0.0;
            if (i == 27) value.m_dValue = 1e300;
            break;
        }
        case 4:
            event.m_nSignalId = 4;
            value.m_bValid = true;
            value.m_nType = 3;
            value.m_tdValue = QVCmnTimeDiff(i * 1000000 + 1);
            break;
        default:
            event.m_nSignalId = 5;
            value.m_llValue = 42;
            break;
    }
    if (i == n / 2) value.m_llValue = g_llMarker;
    return event;
}

bool WriteFormulaLog(const char* pszPath, int64_t n, bool bKill) {
    QVDjnlDeviceJournalCreator writer(pszPath);
    bool bOk = writer.SetDevicesInfo({QVDjnlDeviceInfo(0, 10, -1), QVDjnlDeviceInfo(1, 11, -1),
                                      QVDjnlDeviceInfo(2, -1, 12), QVDjnlDeviceInfo(3, 13, -1)});
    bOk = writer.SetStartTime(QVCmnTime::FromNanosecondsSinceEpoch(g_llStartNanoseconds)) && bOk;
    bOk = writer.SetDuration(QVCmnTimeDiff(n * 1000000 + 500000)) && bOk;
    bOk = writer.SetSampleRate(250.0) && bOk;
    for (int64_t i = 0; i < n && bOk; ++i) bOk = writer.AddEvent(FormulaEvent(i, n)) == i;
    if (bKill && bOk) {
        // What a crash leaves: no destructor runs, nothing is closed.
        std::fflush(stdout);
        std::raise(SIGKILL);
    }
    return bOk;
}

// A version 2 log written straight through the archive: three device-info
// features, no "SignalValueValid", one feature the schema does not have,
// and the sample features in another order.
// With bTorn, the writer then starts a fourth row, sets two of its values
// and is killed: the tail a crash in the middle of an event leaves.
bool WriteCustomLog(const char* pszPath, bool bTorn) {
    QVClaFile file(pszPath, Djnl::g_nContentType, Djnl::g_nFirstVersionWithSignalValueValid - 1, 0);
    file.ClearData();
    const auto Feature = [](Djnl::ESchemaFeature e) { return Djnl::g_aSchemaFeatures[e].m_Setup.GetAsFeature(); };
    const int32_t nStart = file.AddGlobalFeature(Feature(Djnl::eStartTime));
    file.AddGlobalFeature(Feature(Djnl::eDuration));
    int32_t anDevice[3];
    for (int32_t& nDevice : anDevice) nDevice = file.AddGlobalFeature(Feature(Djnl::eDeviceInfo));
    const int32_t nSignal = file.AddSampleFeature(Feature(Djnl::eSignalId));
    const int32_t nTime = file.AddSampleFeature(Feature(Djnl::eTime));
    const int32_t nDevice = file.AddSampleFeature(Feature(Djnl::eDeviceId));
    const int32_t nCommand = file.AddSampleFeature(Feature(Djnl::eCommandId));
    const int32_t nType = file.AddSampleFeature(Feature(Djnl::eSignalValueType));
    const int32_t nBool = file.AddSampleFeature(Feature(Djnl::eSignalValueBoolean));
    const int32_t nInt = file.AddSampleFeature(Feature(Djnl::eSignalValueLongLong));
    const int32_t nDouble = file.AddSampleFeature(Feature(Djnl::eSignalValueDouble));
    const int32_t nDuration = file.AddSampleFeature(Feature(Djnl::eSignalValueDuration));
    const int32_t nExtra = file.AddSampleFeature(QVClaFeature(L"Temperature", 7000, Cla::g_nTypeDouble, 0, 0));
    file.WriteHeaderAndFeatures();
    bool bOk = file.IsValid() && file.SetGlobalData(nStart, QVCmnTime(QVCmnTime::eInitInvalid));
    for (size_t i = 0; i < 3; ++i) {
        Djnl::DeviceInfoBytes aBytes{};
        QVDjnlDeviceInfo(static_cast<int32_t>(i + 1), 5, -1).Write(&aBytes);
        bOk = file.SetGlobalData(anDevice[i], aBytes.data(), aBytes.size()) && bOk;
    }
    for (int64_t llRow = 0; llRow < 3; ++llRow) {
        bOk = file.SetSampleData(nTime, llRow, QVCmnTimeDiff(llRow * 1000)) && bOk;
        bOk = file.SetSampleData(nDevice, llRow, static_cast<int32_t>(7)) && bOk;
        bOk = file.SetSampleData(nCommand, llRow, static_cast<int32_t>(-1)) && bOk;
        bOk = file.SetSampleData(nSignal, llRow, static_cast<int32_t>(9)) && bOk;
        bOk = file.SetSampleData(nType, llRow, static_cast<int32_t>(2)) && bOk;
        bOk = file.SetSampleData(nBool, llRow, false) && bOk;
        bOk = file.SetSampleData(nInt, llRow, static_cast<int64_t>(0)) && bOk;
        bOk = file.SetSampleData(nDouble, llRow, 20.5 + static_cast<double>(llRow)) && bOk;
        bOk = file.SetSampleData(nDuration, llRow, QVCmnTimeDiff(-1)) && bOk;
        bOk = file.SetSampleData(nExtra, llRow, 1.5) && bOk;
    }
    if (bTorn && bOk) {
        bOk = file.SetSampleData(nTime, 3, QVCmnTimeDiff(3000)) && file.SetSampleData(nDevice, 3, static_cast<int32_t>(7));
        if (bOk) {
            std::fflush(stdout);
            std::raise(SIGKILL);
        }
    }
    return bOk && file.Flush();
}

const std::vector<QVDjnlDeviceInfo> g_aLiveDevices = {QVDjnlDeviceInfo(0, 10, -1), QVDjnlDeviceInfo(1, 11, -1),
                                                       QVDjnlDeviceInfo(2, -1, 12), QVDjnlDeviceInfo(3, 13, -1)};

// The live writer's log, through the library's writer or the archive.
class LiveLog {
public:
    virtual ~LiveLog() = default;
    virtual bool IsValid() const = 0;
    virtual bool Lay() = 0;  // writes the features, if they are not there yet
    virtual bool SetDevices() = 0;
    virtual bool SetStartTime() = 0;
    virtual bool Add(const QVDjnlEvent& event, int64_t llRow) = 0;
};

class CreatorLog final : public LiveLog {
public:
    explicit CreatorLog(const char* pszPath) : m_writer(pszPath) {}
    bool IsValid() const override { return m_writer.IsValid(); }
    bool Lay() override { return true; }  // the create wrote them
    bool SetDevices() override { return m_writer.SetDevicesInfo(g_aLiveDevices); }
    bool SetStartTime() override {
        return m_writer.SetStartTime(QVCmnTime::FromNanosecondsSinceEpoch(g_llStartNanoseconds));
    }
    bool Add(const QVDjnlEvent& event, int64_t llRow) override { return m_writer.AddEvent(event) == llRow; }

private:
    QVDjnlDeviceJournalCreator m_writer;
};

// The schema's features added in its order, as the library's writer adds
// them (with four device-table entries rather than 1024).
class ArchiveLog final : public LiveLog {
public:
    explicit ArchiveLog(const char* pszPath) : m_file(pszPath, Djnl::g_nContentType, Djnl::g_nContentVersion, 0) {}
    bool IsValid() const override { return m_file.IsValid(); }
    bool Lay() override {
        m_file.ClearData();
        for (size_t e = 0; e < Djnl::eSchemaFeatureCount; ++e) {
            const Djnl::SchemaFeature& schema = Djnl::g_aSchemaFeatures[e];
            const QVClaFeature feature = schema.m_Setup.GetAsFeature();
            if (e == Djnl::eDeviceInfo) {
                for (int32_t& nDevice : m_anDevice) nDevice = m_file.AddGlobalFeature(feature);
            } else {
                m_anPosition[e] = schema.m_bGlobal ? m_file.AddGlobalFeature(feature) : m_file.AddSampleFeature(feature);
            }
        }
        m_file.WriteHeaderAndFeatures();
        return m_file.IsValid() && m_file.GetNrOfSampleFeatures() == Djnl::g_nSampleSchemaFeatures;
    }
    bool SetDevices() override {
        bool bOk = true;
        for (size_t i = 0; i < m_anDevice.size(); ++i) {
            Djnl::DeviceInfoBytes aBytes{};
            g_aLiveDevices[i].Write(&aBytes);
            bOk = m_file.SetGlobalData(m_anDevice[i], aBytes.data(), aBytes.size()) && bOk;
        }
        return bOk;
    }
    bool SetStartTime() override {
        return m_file.SetGlobalData(m_anPosition[Djnl::eStartTime],
                                    QVCmnTime::FromNanosecondsSinceEpoch(g_llStartNanoseconds));
    }
    // The row is committed once its last value is set.
    bool Add(const QVDjnlEvent& event, int64_t llRow) override {
        const QVDjnlSignalValue& value = event.m_SignalValue;
        return m_file.GetNrOfSamples() == llRow && Set(Djnl::eTime, llRow, event.m_tdTime) &&
               Set(Djnl::eDeviceId, llRow, event.m_nDeviceId) && Set(Djnl::eCommandId, llRow, event.m_nCommandId) &&
               Set(Djnl::eSignalId, llRow, event.m_nSignalId) && Set(Djnl::eSignalValueValid, llRow, value.m_bValid) &&
               Set(Djnl::eSignalValueType, llRow, value.m_nType) &&
               Set(Djnl::eSignalValueBoolean, llRow, value.m_bValue) &&
               Set(Djnl::eSignalValueLongLong, llRow, value.m_llValue) &&
               Set(Djnl::eSignalValueDouble, llRow, value.m_dValue) &&
               Set(Djnl::eSignalValueDuration, llRow, value.m_tdValue);
    }

private:
    template <class T>
    bool Set(Djnl::ESchemaFeature e, int64_t llRow, const T& value) {
        return m_file.SetSampleData(m_anPosition[e], llRow, value);
    }

    QVClaFile m_file;
    std::array<int32_t, Djnl::eSchemaFeatureCount> m_anPosition{};
    std::array<int32_t, 4> m_anDevice{};
};

bool RunLiveWriter(const char* pszPath, const std::string& strHow) {
    constexpr int64_t llN = int64_t{1} << 40;
    std::unique_ptr<LiveLog> pLog;
    if (strHow == "unlaid") {
        pLog = std::make_unique<ArchiveLog>(pszPath);
    } else {
        pLog = std::make_unique<CreatorLog>(pszPath);
    }
    const auto LayOut = [&] { return pLog->Lay() && pLog->SetDevices() && pLog->SetStartTime(); };
    bool bOk = pLog->IsValid();
    if (strHow == "unstarted") {
        bOk = bOk && pLog->SetDevices();
    } else if (strHow != "unlaid") {
        bOk = bOk && LayOut();
    }
    std::printf("%s\n", bOk ? "ready" : "failed");
    std::fflush(stdout);
    int64_t llNext = 0;
    char aszLine[128];
    while (bOk && std::fgets(aszLine, sizeof aszLine, stdin) != nullptr) {
        const std::string strLine(aszLine);
        if (strLine.rfind("add ", 0) == 0) {
            const int64_t llAdd = std::strtoll(strLine.c_str() + 4, nullptr, 10);
            for (int64_t i = 0; i < llAdd && bOk; ++i, ++llNext) bOk = pLog->Add(FormulaEvent(llNext, llN), llNext);
            std::printf("added %lld\n", static_cast<long long>(llNext));
        } else if (strLine == "start\n") {
            bOk = pLog->SetStartTime();
            std::printf("started\n");
        } else if (strLine == "lay\n") {
            bOk = LayOut();
            std::printf("laid\n");
        } else if (strLine == "close\n") {
            return bOk;
        } else if (strLine == "kill\n") {
            std::fflush(stdout);
            std::raise(SIGKILL);
        } else {
            bOk = false;
        }
        std::fflush(stdout);
    }
    return bOk;
}

QVDjnlEvent SignalEvent(int64_t llTime, int32_t nDevice, int32_t nSignal, bool bValid, int8_t nType) {
    QVDjnlEvent event;
    event.m_tdTime = QVCmnTimeDiff(llTime);
    event.m_nDeviceId = nDevice;
    event.m_nSignalId = nSignal;
    event.m_SignalValue.m_bValid = bValid;
    event.m_SignalValue.m_nType = nType;
    return event;
}

bool WriteOddLog(const char* pszPath) {
    constexpr double dInf = std::numeric_limits<double>::infinity();
    std::vector<QVDjnlEvent> aEvents;
    for (const double dValue : {std::numeric_limits<double>::quiet_NaN(), 2.5, dInf, -dInf, -0.0}) {
        aEvents.push_back(SignalEvent(1000 * static_cast<int64_t>(aEvents.size() + 1), 2, 20, true, 2));
        aEvents.back().m_SignalValue.m_dValue = dValue;
    }
    for (int32_t i = 0; i < 4; ++i) {
        QVDjnlEvent command;
        command.m_tdTime = QVCmnTimeDiff(6000 + 1000 * i);
        command.m_nDeviceId = 3;
        command.m_nCommandId = 30 + i;
        aEvents.push_back(command);
    }
    aEvents.push_back(SignalEvent(-1, 4, 40, true, 3));
    aEvents.back().m_SignalValue.m_tdValue = QVCmnTimeDiff(-1500000000);
    aEvents.push_back(SignalEvent(-2, 1, 10, false, 7));
    aEvents.back().m_SignalValue.m_bValue = true;
    QVDjnlDeviceJournalCreator writer(pszPath);
    return writer.AddEvents(aEvents) == aEvents.size() && writer.IsValid();
}

// A sound column archive that is not a device event log.
bool WriteForeignArchive(const char* pszPath) {
    QVClaFile file(pszPath, 7, 1, 0);
    file.ClearData();
    const int32_t nValue = file.AddSampleFeature(QVClaFeature(L"Value", 1, Cla::g_nTypeDouble, 0, 0));
    file.WriteHeaderAndFeatures();
    return file.IsValid() && file.SetSampleData(nValue, 0, 3.25) && file.Flush();
}
}  // namespace

int main(int argc, char** argv) {
    const std::string strMode = argc >= 3 ? argv[1] : "";
    bool bOk = false;
    if ((strMode == "write" || strMode == "kill") && argc == 4) {
        bOk = WriteFormulaLog(argv[2], std::strtoll(argv[3], nullptr, 10), strMode == "kill");
    } else if ((strMode == "custom" || strMode == "torn") && argc == 3) {
        bOk = WriteCustomLog(argv[2], strMode == "torn");
    } else if (strMode == "live" && (argc == 3 || (argc == 4 && (std::string(argv[3]) == "unstarted" ||
                                                                std::string(argv[3]) == "unlaid")))) {
        bOk = RunLiveWriter(argv[2], argc == 4 ? argv[3] : "");
    } else if (strMode == "foreign" && argc == 3) {
        bOk = WriteForeignArchive(argv[2]);
    } else if (strMode == "odd" && argc == 3) {
        bOk = WriteOddLog(argv[2]);
    } else {
        std::fprintf(stderr, "usage: djnl_test_logs write PATH N | kill PATH N | custom PATH | torn PATH | foreign PATH"
                             " | odd PATH | live PATH [unstarted | unlaid]\n");
        return 2;
    }
    if (!bOk) std::fprintf(stderr, "djnl_test_logs: writing %s failed\n", argv[2]);
    return bOk ? 0 : 1;
}
