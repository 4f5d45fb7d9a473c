// Helpers of the journal tests: a temporary folder, events with every field
// set, exact comparison, and column archive files built feature by feature.
#pragma once

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <array>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace DjnlTest {

// A fresh folder per test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir() {
        static int ms_nCounter = 0;
        std::random_device random;
        const std::string strName = "qvdjnl-journal-" + std::to_string(random()) + "-" + std::to_string(++ms_nCounter);
        m_Path = std::filesystem::temp_directory_path() / strName;
        std::filesystem::create_directories(m_Path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    std::filesystem::path File(const std::string& strName) const { return m_Path / strName; }

private:
    std::filesystem::path m_Path;
};

// A feature as a test puts it into a file: one of the schema's, or one of
// its own (another id, type or list).
struct FeatureDef {
    const wchar_t* m_pszName;
    int32_t m_nId;
    int32_t m_nType;
    int32_t m_nSize;
    int32_t m_nAttribute;

    QVClaFeature AsFeature() const { return QVClaFeature(m_pszName, m_nId, m_nType, m_nSize, m_nAttribute); }
};

// The schema's features come from the library's table; its numbers are
// pinned once, against the format document, in QVDjnlSchemaTest.cpp.
constexpr FeatureDef SchemaDef(Djnl::ESchemaFeature e) {
    const QVClaFeatureSetupCt& setup = Djnl::g_aSchemaFeatures[e].m_Setup;
    return {setup.m_pszName, setup.m_nId, setup.m_nType, setup.m_nSize, setup.m_nAttribute};
}
constexpr int32_t SchemaId(Djnl::ESchemaFeature e) { return Djnl::g_aSchemaFeatures[e].m_Setup.m_nId; }

// Position of a sample feature in the sample list of a log the writer made.
constexpr size_t SamplePosition(Djnl::ESchemaFeature e) {
    assert(!Djnl::g_aSchemaFeatures[e].m_bGlobal);
    return e - Djnl::g_nGlobalSchemaFeatures;
}

constexpr std::array<FeatureDef, Djnl::g_nSampleSchemaFeatures> SampleDefs() {
    std::array<FeatureDef, Djnl::g_nSampleSchemaFeatures> a{};
    for (size_t k = 0; k < a.size(); ++k) {
        a[k] = SchemaDef(static_cast<Djnl::ESchemaFeature>(Djnl::g_nGlobalSchemaFeatures + k));
    }
    return a;
}

// The schema every log must carry, in order of definition.
inline constexpr FeatureDef g_StartTimeDef = SchemaDef(Djnl::eStartTime);
inline constexpr FeatureDef g_DurationDef = SchemaDef(Djnl::eDuration);
inline constexpr FeatureDef g_DeviceInfoDef = SchemaDef(Djnl::eDeviceInfo);
inline constexpr std::array<FeatureDef, Djnl::g_nSampleSchemaFeatures> g_aSampleDefs = SampleDefs();
constexpr size_t g_nDeviceInfoSlots = Djnl::g_aSchemaFeatures[Djnl::eDeviceInfo].m_nCount;

inline uint64_t DoubleBits(double d) {
    uint64_t u = 0;
    std::memcpy(&u, &d, sizeof u);
    return u;
}
inline double DoubleFromBits(uint64_t u) {
    double d = 0;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Exact comparison, doubles by their bits (NaN payloads, the sign of zero).
inline ::testing::AssertionResult SameEvent(const QVDjnlEvent& actual, const QVDjnlEvent& expected) {
    const QVDjnlSignalValue& a = actual.m_SignalValue;
    const QVDjnlSignalValue& e = expected.m_SignalValue;
    auto fail = [](const char* pszField, auto actualValue, auto expectedValue) {
        return ::testing::AssertionFailure() << pszField << " is " << actualValue << ", expected " << expectedValue;
    };
    if (actual.m_tdTime.GetTimeDiff() != expected.m_tdTime.GetTimeDiff())
        return fail("m_tdTime", actual.m_tdTime.GetTimeDiff(), expected.m_tdTime.GetTimeDiff());
    if (actual.m_nDeviceId != expected.m_nDeviceId) return fail("m_nDeviceId", actual.m_nDeviceId, expected.m_nDeviceId);
    if (actual.m_nCommandId != expected.m_nCommandId)
        return fail("m_nCommandId", actual.m_nCommandId, expected.m_nCommandId);
    if (actual.m_nSignalId != expected.m_nSignalId) return fail("m_nSignalId", actual.m_nSignalId, expected.m_nSignalId);
    if (a.m_bValid != e.m_bValid) return fail("m_bValid", a.m_bValid, e.m_bValid);
    if (a.m_nType != e.m_nType) return fail("m_nType", a.m_nType, e.m_nType);
    if (a.m_bValue != e.m_bValue) return fail("m_bValue", a.m_bValue, e.m_bValue);
    if (a.m_llValue != e.m_llValue) return fail("m_llValue", a.m_llValue, e.m_llValue);
    if (DoubleBits(a.m_dValue) != DoubleBits(e.m_dValue))
        return fail("m_dValue bits", DoubleBits(a.m_dValue), DoubleBits(e.m_dValue));
    if (a.m_tdValue.GetTimeDiff() != e.m_tdValue.GetTimeDiff())
        return fail("m_tdValue", a.m_tdValue.GetTimeDiff(), e.m_tdValue.GetTimeDiff());
    return ::testing::AssertionSuccess();
}

inline QVDjnlEvent MakeEventOf(int64_t llTime, int32_t nDevice, int32_t nCommand, int32_t nSignal, bool bValid,
                               int32_t nType, bool bValue, int64_t llValue, double dValue, int64_t llDuration) {
    QVDjnlEvent event;
    event.m_tdTime = QVCmnTimeDiff(llTime);
    event.m_nDeviceId = nDevice;
    event.m_nCommandId = nCommand;
    event.m_nSignalId = nSignal;
    event.m_SignalValue.m_bValid = bValid;
    event.m_SignalValue.m_nType = nType;
    event.m_SignalValue.m_bValue = bValue;
    event.m_SignalValue.m_llValue = llValue;
    event.m_SignalValue.m_dValue = dValue;
    event.m_SignalValue.m_tdValue = QVCmnTimeDiff(llDuration);
    return event;
}

// Events that reach every corner of each field: extreme integers, NaN
// (with a payload), infinities, both zeros, the smallest denormal, negative
// counts, a value marked not valid with its slots filled, and a
// default-constructed event.
inline std::vector<QVDjnlEvent> CornerEvents() {
    constexpr int32_t nMin32 = std::numeric_limits<int32_t>::min();
    constexpr int32_t nMax32 = std::numeric_limits<int32_t>::max();
    constexpr int64_t llMin64 = std::numeric_limits<int64_t>::min();
    constexpr int64_t llMax64 = std::numeric_limits<int64_t>::max();
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    const double dInf = std::numeric_limits<double>::infinity();
    return {
        MakeEventOf(llMax64, nMax32, nMin32, nMax32, true, nMin32, true, llMin64, dNaN, llMin64),
        MakeEventOf(llMin64, nMin32, nMax32, nMin32, true, nMax32, false, llMax64, -0.0, llMax64),
        MakeEventOf(0, 0, 0, 0, true, 0, true, 0, +0.0, 0),
        MakeEventOf(-5, 7, -1, 3, false, 3, true, 42, 1.5, -7),
        MakeEventOf(1, 1, 2, -1, false, -1, false, -1, dInf, -1),
        MakeEventOf(-1, -1, -1, 9, true, 2, true, 1, -dInf, 123456789),
        MakeEventOf(123, 4, -1, 5, true, 1, false, 0, DoubleFromBits(0x7ff4000000c0ffeeULL), 0),
        MakeEventOf(456, 4, -1, 5, true, 1, false, 0, std::numeric_limits<double>::denorm_min(), 0),
        QVDjnlEvent(),
    };
}

// A reproducible event for sequence number llSeq, every field varied.
inline QVDjnlEvent MakeEvent(int64_t llSeq) {
    std::mt19937_64 random(static_cast<uint64_t>(llSeq) * 0x9E3779B97F4A7C15ULL + 1);
    auto next32 = [&] { return static_cast<int32_t>(static_cast<uint32_t>(random())); };
    return MakeEventOf(static_cast<int64_t>(random()), next32(), next32(), next32(), (random() & 1) != 0, next32(),
                       (random() & 2) != 0, static_cast<int64_t>(random()), DoubleFromBits(random()),
                       static_cast<int64_t>(random()));
}

// Builds a column archive file feature by feature, as a program other than
// the writer could have made it.
class RawLog {
public:
    RawLog(const std::filesystem::path& path, uint16_t nContentType, uint16_t nContentVersion,
           const std::vector<FeatureDef>& globals, const std::vector<FeatureDef>& samples)
        : m_File(path, nContentType, nContentVersion, 0), m_aSamples(samples) {
        m_File.ClearData();
        for (const FeatureDef& def : globals) {
            if (m_File.AddGlobalFeature(def.AsFeature()) < 0) m_bOk = false;
        }
        for (const FeatureDef& def : samples) {
            if (m_File.AddSampleFeature(def.AsFeature()) < 0) m_bOk = false;
        }
        m_File.WriteHeaderAndFeatures();
        m_bOk = m_bOk && m_File.IsValid();
    }
    bool IsOk() const { return m_bOk; }
    QVClaFile& File() { return m_File; }

    // The next row: each sample feature of the schema's id and type code
    // gets the field its id names. Any other feature (an id the log does
    // not know, or a known id with another type) gets a recognisable filler
    // of its type's width, so that a reader mapping it by mistake shows.
    void AddEvent(const QVDjnlEvent& event) {
        const int64_t llRow = m_File.GetNrOfSamples();
        const QVDjnlSignalValue& value = event.m_SignalValue;
        for (size_t k = 0; k < m_aSamples.size(); ++k) {
            const FeatureDef& def = m_aSamples[k];
            const int32_t nIndex = static_cast<int32_t>(k);
            bool bOk = false;
            if (!IsSchemaSample(def)) {
                bOk = SetFiller(nIndex, llRow, def.m_nType);
            } else {
                switch (def.m_nId) {
                case SchemaId(Djnl::eTime):
                    bOk = m_File.SetSampleData<QVCmnTimeDiff>(nIndex, llRow, event.m_tdTime);
                    break;
                case SchemaId(Djnl::eDeviceId):
                    bOk = m_File.SetSampleData<int32_t>(nIndex, llRow, event.m_nDeviceId);
                    break;
                case SchemaId(Djnl::eCommandId):
                    bOk = m_File.SetSampleData<int32_t>(nIndex, llRow, event.m_nCommandId);
                    break;
                case SchemaId(Djnl::eSignalId):
                    bOk = m_File.SetSampleData<int32_t>(nIndex, llRow, event.m_nSignalId);
                    break;
                case SchemaId(Djnl::eSignalValueValid):
                    bOk = m_File.SetSampleData<bool>(nIndex, llRow, value.m_bValid);
                    break;
                case SchemaId(Djnl::eSignalValueType):
                    bOk = m_File.SetSampleData<int32_t>(nIndex, llRow, value.m_nType);
                    break;
                case SchemaId(Djnl::eSignalValueBoolean):
                    bOk = m_File.SetSampleData<bool>(nIndex, llRow, value.m_bValue);
                    break;
                case SchemaId(Djnl::eSignalValueLongLong):
                    bOk = m_File.SetSampleData<int64_t>(nIndex, llRow, value.m_llValue);
                    break;
                case SchemaId(Djnl::eSignalValueDouble):
                    bOk = m_File.SetSampleData<double>(nIndex, llRow, value.m_dValue);
                    break;
                case SchemaId(Djnl::eSignalValueDuration):
                    bOk = m_File.SetSampleData<QVCmnTimeDiff>(nIndex, llRow, value.m_tdValue);
                    break;
                default: break;  // IsSchemaSample lets through no other id
                }
            }
            if (!bOk) m_bOk = false;
        }
    }
    // Sets the sample feature at position k of the last row to an int64 / time difference.
    void OverwriteTimeDiff(size_t k, int64_t llRow, int64_t llCount) {
        if (!m_File.SetSampleData<QVCmnTimeDiff>(static_cast<int32_t>(k), llRow, QVCmnTimeDiff(llCount))) m_bOk = false;
    }
    void SetDeviceInfo(int32_t nGlobalIndex, const QVDjnlDeviceInfo& info) {
        std::array<uint8_t, QVDjnlDeviceInfo::ms_nDeviceInfoSize> aBytes{};
        info.Write(&aBytes);
        if (!m_File.SetGlobalData(nGlobalIndex, aBytes.data(), aBytes.size())) m_bOk = false;
    }
    void SetStartTime(int32_t nGlobalIndex, const QVCmnTime& tm) {
        if (!m_File.SetGlobalData<QVCmnTime>(nGlobalIndex, tm)) m_bOk = false;
    }
    void SetDuration(int32_t nGlobalIndex, const QVCmnTimeDiff& td) {
        if (!m_File.SetGlobalData<QVCmnTimeDiff>(nGlobalIndex, td)) m_bOk = false;
    }

    static constexpr int32_t ms_nFiller32 = 0x5A5A5A5A;
    static constexpr int64_t ms_llFiller64 = 0x5A5A5A5A5A5A5A5ALL;

private:
    static bool IsSchemaSample(const FeatureDef& def) {
        for (const FeatureDef& schema : g_aSampleDefs) {
            if (schema.m_nId == def.m_nId && schema.m_nType == def.m_nType) return true;
        }
        return false;
    }
    bool SetFiller(int32_t nIndex, int64_t llRow, int32_t nType) {
        switch (nType) {
        case Cla::g_nTypeInt32: return m_File.SetSampleData<int32_t>(nIndex, llRow, ms_nFiller32);
        case Cla::g_nTypeDouble: return m_File.SetSampleData<double>(nIndex, llRow, DoubleFromBits(ms_llFiller64));
        case Cla::g_nTypeBool: return m_File.SetSampleData<bool>(nIndex, llRow, true);
        case Cla::g_nTypeInt64: return m_File.SetSampleData<int64_t>(nIndex, llRow, ms_llFiller64);
        case Cla::g_nTypeTimeDiff:
            return m_File.SetSampleData<QVCmnTimeDiff>(nIndex, llRow, QVCmnTimeDiff(ms_llFiller64));
        default: return true;  // left to the file's zero bytes
        }
    }

    QVClaFile m_File;
    std::vector<FeatureDef> m_aSamples;
    bool m_bOk = true;
};

}  // namespace DjnlTest
