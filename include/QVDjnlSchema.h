// The schema of the device event log, defined once: content identity, the
// thirteen features and where each value lies in a row.
#pragma once

#include <QVClaFeatureIdToIndex.h>
#include <QVClaFeatureSetupCt.h>
#include <QVClaTypeCodes.h>
#include <QVClaTypeTraits.h>
#include <QVCmnTime.h>
#include <QVCmnTimeDiff.h>
#include <QVDjnlDeviceInfo.h>
#include <QVDjnlFeatureIndices.h>

#include <array>
#include <cstddef>
#include <cstdint>

// These numbers are the contract with every log ever written: ids, type
// codes, sizes and attribute codes go into each file's feature lists, and
// readers find features by id. Never change one; a new feature gets a new
// id. docs/format.md ("The device event log on the archive") prints this
// table, generated from it by tools/schema-doc.
//
// Everything here is constexpr data in the header, usable in constant
// expressions; nothing is exported, so every module (the library, a program,
// another DLL) holds its own copy of the same values. Compare entries by
// value or by position, never by address across modules.
namespace Djnl {

// Content identity stamped on every log at creation.
inline constexpr uint16_t g_nContentType = 553;
inline constexpr uint16_t g_nContentVersion = 3;
// Files of content versions below this one have no "SignalValueValid";
// readers leave that value false there. Later versions read like version 3.
inline constexpr uint16_t g_nFirstVersionWithSignalValueValid = 3;

// Positions in g_aSchemaFeatures, in schema order: the three global
// features, then the ten sample features in the order of a row. The order
// is not the order of the ids ("SignalValueValid", 6017, came later and
// stands eighth); ids 6004 to 6010 belong to no feature.
enum ESchemaFeature : size_t {
    eStartTime,
    eDuration,
    eDeviceInfo,
    eTime,
    eDeviceId,
    eCommandId,
    eSignalId,
    eSignalValueValid,
    eSignalValueType,
    eSignalValueBoolean,
    eSignalValueLongLong,
    eSignalValueDouble,
    eSignalValueDuration,
    eSchemaFeatureCount
};

// One feature of the schema.
struct SchemaFeature {
    QVClaFeatureSetupCt m_Setup;  // the feature as the writer adds it: wide name, id, type code, size, attribute
    const char* m_pszName;        // the same name in ASCII, for tools and documents
    uint32_t m_nWidth;            // bytes per value, as the writer and the reader pass it to the archive
    bool m_bGlobal;               // global (one file-wide value) or sample (one value per row)
    size_t m_nCount;              // features of it the writer adds: 1, or 1024 for "DeviceInfo"
    // The entry of QVDjnlFeatureIndices that holds the feature's position in
    // its list; nullptr for "DeviceInfo", whose positions fill m_aDeviceInfo.
    QVClaFeatureIdToIndex QVDjnlFeatureIndices::*m_pIndex;
    // Sample features: the first byte of the value in a row's values (the
    // archive stores a row as its sample values in list order, no padding,
    // then its CRC); -1 for global features.
    int32_t m_nRowOffset;
};

namespace SchemaDetail {
// Widths come from the stored form of the C++ type each value is passed as.
template <class T>
inline constexpr uint32_t g_nWidthOf = static_cast<uint32_t>(QVClaTypeTraits<T>::ms_nSize);

template <class T>
constexpr SchemaFeature Global(const wchar_t* pszWide, const char* pszName, int32_t nId, int32_t nType,
                               int32_t nAttribute, QVClaFeatureIdToIndex QVDjnlFeatureIndices::*pIndex) {
    return {{pszWide, nId, nType, 0, nAttribute}, pszName, g_nWidthOf<T>, true, 1, pIndex, -1};
}

template <class T>
constexpr SchemaFeature Sample(const wchar_t* pszWide, const char* pszName, int32_t nId, int32_t nType,
                               int32_t nAttribute, QVClaFeatureIdToIndex QVDjnlFeatureIndices::*pIndex) {
    return {{pszWide, nId, nType, 0, nAttribute}, pszName, g_nWidthOf<T>, false, 1, pIndex, -1};
}

// Each entry is put at its own position, so no entry can slip to another
// name's place; the row offsets are then summed from the widths.
constexpr std::array<SchemaFeature, eSchemaFeatureCount> MakeSchemaFeatures() {
    using Ix = QVDjnlFeatureIndices;
    constexpr uint32_t nDeviceInfoSize = static_cast<uint32_t>(QVDjnlDeviceInfo::ms_nDeviceInfoSize);
    std::array<SchemaFeature, eSchemaFeatureCount> a{};
    a[eStartTime] = Global<QVCmnTime>(L"StartTime", "StartTime", 10, Cla::g_nTypeTime, 0, &Ix::m_StartTime);
    a[eDuration] = Global<QVCmnTimeDiff>(L"Duration", "Duration", 16, Cla::g_nTypeTimeDiff, 23, &Ix::m_Duration);
    a[eDeviceInfo] = {{L"DeviceInfo", 6016, Cla::g_nTypeRaw, static_cast<int32_t>(nDeviceInfoSize), 12},
                      "DeviceInfo",
                      nDeviceInfoSize,
                      true,
                      QVDjnlFeatureIndices::ms_nDeviceInfoCount,
                      nullptr,
                      -1};
    a[eTime] = Sample<QVCmnTimeDiff>(L"Time", "Time", 6000, Cla::g_nTypeTimeDiff, 23, &Ix::m_Time);
    a[eDeviceId] = Sample<int32_t>(L"DeviceId", "DeviceId", 6001, Cla::g_nTypeInt32, 12, &Ix::m_DeviceId);
    a[eCommandId] = Sample<int32_t>(L"CommandId", "CommandId", 6002, Cla::g_nTypeInt32, 12, &Ix::m_CommandId);
    a[eSignalId] = Sample<int32_t>(L"SignalId", "SignalId", 6003, Cla::g_nTypeInt32, 12, &Ix::m_SignalId);
    a[eSignalValueValid] = Sample<bool>(L"SignalValueValid", "SignalValueValid", 6017, Cla::g_nTypeBool, 12,
                                        &Ix::m_SignalValueValid);
    a[eSignalValueType] = Sample<int32_t>(L"SignalValueType", "SignalValueType", 6011, Cla::g_nTypeInt32, 12,
                                          &Ix::m_SignalValueType);
    a[eSignalValueBoolean] = Sample<bool>(L"SignalValueBoolean", "SignalValueBoolean", 6012, Cla::g_nTypeBool, 12,
                                          &Ix::m_SignalValueBoolean);
    a[eSignalValueLongLong] = Sample<int64_t>(L"SignalValueLongLong", "SignalValueLongLong", 6013,
                                              Cla::g_nTypeInt64, 12, &Ix::m_SignalValueLongLong);
    a[eSignalValueDouble] = Sample<double>(L"SignalValueDouble", "SignalValueDouble", 6014, Cla::g_nTypeDouble, 12,
                                           &Ix::m_SignalValueDouble);
    // Attribute code 12, unlike the 23 of the other two time-difference features.
    a[eSignalValueDuration] = Sample<QVCmnTimeDiff>(L"SignalValueDuration", "SignalValueDuration", 6015,
                                                    Cla::g_nTypeTimeDiff, 12, &Ix::m_SignalValueDuration);
    int32_t nOffset = 0;
    for (SchemaFeature& feature : a) {
        if (feature.m_bGlobal) continue;
        feature.m_nRowOffset = nOffset;
        nOffset += static_cast<int32_t>(feature.m_nWidth);
    }
    return a;
}
}  // namespace SchemaDetail

// The thirteen features, in schema order (indexed by ESchemaFeature). The
// writer adds them in this order: the global ones (StartTime at global
// position 0, Duration at 1, the 1024 "DeviceInfo" at 2 .. 1025), and the
// sample ones at sample positions 0 .. 9.
inline constexpr std::array<SchemaFeature, eSchemaFeatureCount> g_aSchemaFeatures =
    SchemaDetail::MakeSchemaFeatures();

inline constexpr size_t g_nGlobalSchemaFeatures = eTime;                        // 3
inline constexpr size_t g_nSampleSchemaFeatures = eSchemaFeatureCount - eTime;  // 10

// Bytes of a row's values: the end of the last sample value.
inline constexpr uint32_t g_nRowValueBytes =
    static_cast<uint32_t>(g_aSchemaFeatures[eSignalValueDuration].m_nRowOffset) +
    g_aSchemaFeatures[eSignalValueDuration].m_nWidth;
// The archive's row stride for a log: the values and the 4-byte row CRC.
inline constexpr uint32_t g_nRowStride = g_nRowValueBytes + 4 /* row CRC */;

// The raw 12-byte form of one device-table entry.
using DeviceInfoBytes = std::array<uint8_t, QVDjnlDeviceInfo::ms_nDeviceInfoSize>;

namespace SchemaDetail {
constexpr bool IsLaidOut() {
    // Globals first, then samples; every sample value right after the one before.
    uint32_t nEnd = 0;
    for (size_t i = 0; i < g_aSchemaFeatures.size(); ++i) {
        const SchemaFeature& feature = g_aSchemaFeatures[i];
        if (feature.m_bGlobal != (i < g_nGlobalSchemaFeatures)) return false;
        if (feature.m_bGlobal) {
            if (feature.m_nRowOffset != -1) return false;
            continue;
        }
        if (feature.m_nRowOffset != static_cast<int32_t>(nEnd) || feature.m_pIndex == nullptr) return false;
        nEnd += feature.m_nWidth;
    }
    return nEnd == g_nRowValueBytes;
}

constexpr bool HasDistinctIds() {
    for (size_t i = 0; i < g_aSchemaFeatures.size(); ++i) {
        for (size_t j = i + 1; j < g_aSchemaFeatures.size(); ++j) {
            if (g_aSchemaFeatures[i].m_Setup.m_nId == g_aSchemaFeatures[j].m_Setup.m_nId) return false;
        }
    }
    return true;
}

// The ASCII name spells the wide one.
constexpr bool HasMatchingNames() {
    for (const SchemaFeature& feature : g_aSchemaFeatures) {
        const wchar_t* pszWide = feature.m_Setup.m_pszName;
        const char* pszName = feature.m_pszName;
        size_t i = 0;
        for (; pszWide[i] != L'\0' && pszName[i] != '\0'; ++i) {
            const unsigned char c = static_cast<unsigned char>(pszName[i]);
            if (c >= 0x80 || static_cast<wchar_t>(c) != pszWide[i]) return false;
        }
        if (pszWide[i] != L'\0' || pszName[i] != '\0' || i == 0) return false;
    }
    return true;
}
}  // namespace SchemaDetail

static_assert(SchemaDetail::IsLaidOut(), "global features first, sample values packed in schema order");
static_assert(SchemaDetail::HasDistinctIds(), "every feature has an id of its own");
static_assert(SchemaDetail::HasMatchingNames(), "ASCII and wide names agree");
static_assert(g_nGlobalSchemaFeatures == 3 && g_nSampleSchemaFeatures == 10, "3 global and 10 sample features");
static_assert(g_nRowValueBytes == 50, "a row's values are 50 bytes, ending after \"SignalValueDuration\"");
static_assert(g_nRowStride == 54, "a log's row stride is 54 bytes");

}  // namespace Djnl
