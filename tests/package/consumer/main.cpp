// Uses the library as a caller would, through <QVDjnl.h> and the C
// interface <qvdjnl_c.h>, and prints one line per finished check; any
// failed check prints it and exits 1.
#include <QVDjnl.h>
#include <qvdjnl_c.h>

#include <array>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

// The consumer's build asks for C++14; the library's targets raise it.
static_assert(__cplusplus >= 201703L, "the library's targets bring C++17");

// Raised by Check and read once, after the last check in main, so a failed check is counted but
// does not stop the ones after it.
int g_nFailures = 0;

// Returns nothing and does not stop the run, so code after a call goes on whether the check passed
// or failed.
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
    // A value marked valid needs a type other than -1; with the default type the event would not
    // be valid.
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
    // Values are stored least significant byte first, four bytes each: 258 is 0x0102, so byte 8
    // holds 0x02 and byte 9 holds 0x01, while -1 fills bytes 4 to 7 with 0xFF. The record is valid
    // because the first value is set and exactly one of the other two is -1.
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
    // Starts out invalid, so the equality below can hold only if Convert2Type really filled it in.
    QVCmnTime back(QVCmnTime::eInitInvalid);
    QVClaTypeTraits<QVCmnTime>::Convert2Type(&back, &aTime);
    Check(now.IsValid() && back == now, "time stored form round trip");
}

// Writes a three-event log to the path, closes it and reads it all back. The file stays in place
// afterwards: CheckSchema and CheckCInterface read the same log, so this has to run before them.
void CheckLogRoundTrip(const std::filesystem::path& path) {
    std::vector<QVDjnlEvent> aEvents(3);
    aEvents[0].m_tdTime = QVCmnTimeDiff(0);
    aEvents[0].m_nDeviceId = 0;
    aEvents[0].m_nCommandId = 7;
    aEvents[1].m_tdTime = QVCmnTimeDiff::FromDuration(std::chrono::microseconds(1500));
    aEvents[1].m_nDeviceId = 1;
    aEvents[1].m_nSignalId = 3;
    aEvents[1].m_SignalValue.m_bValid = true;
    aEvents[1].m_SignalValue.m_nType = 2;
    aEvents[1].m_SignalValue.m_dValue = -0.25;
    // Filled as well as m_dValue, because event equality compares all value slots whatever the
    // type; the log has to bring back both. The number needs more than 32 bits.
    aEvents[1].m_SignalValue.m_llValue = -9000000000LL;
    aEvents[2].m_tdTime = QVCmnTimeDiff::FromDuration(std::chrono::seconds(2));
    aEvents[2].m_nDeviceId = 1;
    aEvents[2].m_nSignalId = 4;
    aEvents[2].m_SignalValue.m_bValid = true;
    aEvents[2].m_SignalValue.m_nType = 3;
    aEvents[2].m_SignalValue.m_tdValue = QVCmnTimeDiff(123456789);
    const std::vector<QVDjnlDeviceInfo> aDevices = {QVDjnlDeviceInfo(10, 20, -1), QVDjnlDeviceInfo(11, -1, 21)};
    const QVCmnTime tmStart(std::chrono::system_clock::now());
    const QVCmnTimeDiff tdDuration = QVCmnTimeDiff::FromDuration(std::chrono::minutes(3));

    {
        // The block destroys the writer before the reader below opens the same path.
        QVDjnlDeviceJournalCreator writer(path);
        bool bRows = true;
        for (size_t i = 0; i < aEvents.size(); ++i) {
            // AddEvent returns the row the event got, counted from 0. After the first wrong row
            // the && skips the remaining AddEvent calls, and the event count check fails too.
            bRows = bRows && writer.AddEvent(aEvents[i]) == static_cast<int64_t>(i);
        }
        Check(bRows, "log events added as rows 0, 1, 2");
        Check(writer.SetDevicesInfo(aDevices), "log device table set");
        Check(writer.SetStartTime(tmStart), "log start time set");
        Check(writer.SetDuration(tdDuration), "log duration set");
        Check(writer.SetSampleRate(250.0), "log sample rate set");
    }

    const QVDjnlDeviceJournal reader(path);
    Check(reader.IsValid(), "log opened");
    Check(reader.GetNrOfEvents() == static_cast<int64_t>(aEvents.size()), "log event count");
    bool bSame = true;
    for (size_t i = 0; i < aEvents.size(); ++i) {
        // A fresh record per row, so values left from the row before can't pass for a successful
        // read.
        QVDjnlEvent ev;
        bSame = bSame && reader.GetEvent(static_cast<int64_t>(i), &ev) && ev == aEvents[i];
    }
    Check(bSame, "log events read back equal");
    Check(reader.GetDevicesInfo() == aDevices, "log device table read back");
    Check(reader.GetStartTime() == tmStart, "log start time read back");
    Check(reader.GetDuration() == tdDuration, "log duration read back");
    Check(reader.GetSampleRate() == 250.0, "log sample rate read back");
}

// The schema table as a caller sees it: constant data of the headers that
// agrees with the log the library wrote.
void CheckSchema(const std::filesystem::path& path) {
    // The duration slot has to end exactly where the row's value bytes end: offset plus width
    // equals g_nRowValueBytes. A change to the row layout that breaks this stops the build.
    static_assert(Djnl::g_aSchemaFeatures[Djnl::eSignalValueDuration].m_nRowOffset +
                          static_cast<int32_t>(Djnl::g_aSchemaFeatures[Djnl::eSignalValueDuration].m_nWidth) ==
                      static_cast<int32_t>(Djnl::g_nRowValueBytes),
                  "the schema is usable in constant expressions");
    const QVClaFile file(path, 0);
    bool bSame = file.IsValid() && file.GetContentInfo() == std::pair<uint16_t, uint16_t>(Djnl::g_nContentType,
                                                                                          Djnl::g_nContentVersion);
    // Global and sample features are numbered separately, each from 0 in table order, and an entry
    // with m_nCount of n takes n positions in a row. A global entry, then a sample entry of count
    // 2, then another global one get global 0, sample 0 and 1, and global 1.
    size_t nGlobal = 0;
    size_t nSample = 0;
    QVDjnlFeatureIndices indices;
    for (const Djnl::SchemaFeature& schema : Djnl::g_aSchemaFeatures) {
        for (size_t i = 0; i < schema.m_nCount; ++i) {
            QVClaFeature feature;
            // The counter moves on even when the lookup fails, so one mismatch does not shift the
            // positions of later features.
            const size_t nPosition = schema.m_bGlobal ? nGlobal++ : nSample++;
            const bool bGot = schema.m_bGlobal ? file.GetGlobalFeature(nPosition, &feature)
                                               : file.GetSampleFeature(nPosition, &feature);
            bSame = bSame && bGot && feature == schema.m_Setup.GetAsFeature() &&
                    QVDjnlDeviceJournalCreator::IsFeatureDefined(feature);
            // m_pIndex is a pointer to a member of QVDjnlFeatureIndices, null for entries without
            // an index there. With a count above 1 the last position is the one kept.
            if (schema.m_pIndex != nullptr) (indices.*schema.m_pIndex).m_nIndex = static_cast<int32_t>(nPosition);
        }
    }
    // The loop only proves that the table's features are in the file; equal totals prove that the
    // file has no others.
    bSame = bSame && nGlobal == file.GetNrOfGlobalFeatures() && nSample == file.GetNrOfSampleFeatures();
    Check(bSame, "schema table is the written log's feature lists");
    Check(indices.IsValid(), "schema index members fill the index table");
}

// The headers this program compiled with and the library it runs with.
void CheckVersion() {
    // The macro was fixed when this program was compiled, while both functions answer from the
    // library it is linked with, so a mix of old headers and new library shows up here.
    Check(std::strcmp(QVDjnlLibraryVersion(), QVDJNL_VERSION_STRING) == 0 &&
              std::strcmp(qvdjnl_version(), QVDJNL_VERSION_STRING) == 0,
          "library version is the headers' version");
}

}  // namespace

// The C interface reads what the C++ writer wrote (CheckLogRoundTrip's log).
void CheckCInterface(const std::filesystem::path& path) {
    const QVDjnlDeviceJournal cxxReader(path);
    qvdjnl_reader* pReader = nullptr;
    const int nStatus = qvdjnl_reader_open(path.u8string().c_str(), &pReader);
    // The status text serves as the label, so a failed open prints its reason.
    Check(nStatus == QVDJNL_OK && pReader != nullptr, qvdjnl_status_text(nStatus));
    QVDjnlEvent first;
    qvdjnl_event back{};
    size_t nRead = 0;
    // The && order matters: first is filled before its fields are compared, and back and nRead are
    // looked at only after the read returned QVDJNL_OK.
    Check(cxxReader.GetEvent(0, &first) && qvdjnl_reader_count(pReader) == cxxReader.GetNrOfEvents() &&
              qvdjnl_reader_read_events(pReader, 0, 1, &back, &nRead) == QVDJNL_OK && nRead == 1 &&
              back.time_ns == first.m_tdTime.GetTimeDiff() && back.device == first.m_nDeviceId &&
              back.value_int == first.m_SignalValue.m_llValue,
          "C interface reads the log");
    Check(qvdjnl_reader_close(pReader) == QVDJNL_OK && qvdjnl_version()[0] != '\0', "C interface closes");
}

// Exits with 2 for a wrong argument count, 1 if any check failed and 0 otherwise. The log checks
// come in a fixed order, since the first of them creates the file that the other two open.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvdjnl_consumer LOG-PATH\n");
        return 2;
    }
    CheckVersion();
    CheckRecords();
    CheckTimes();
    CheckLogRoundTrip(argv[1]);
    CheckSchema(argv[1]);
    CheckCInterface(argv[1]);
    if (g_nFailures != 0) return 1;
    std::printf("consumer passed\n");
    return 0;
}
