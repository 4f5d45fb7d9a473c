// The schema of the device event log: content identity, the thirteen
// feature setup records and the byte width of every value.
//
// These numbers are the contract with every log ever written: ids, type
// codes, sizes and attribute codes go into each file's feature lists, and
// readers find features by id. Never change one; a new feature gets a new id.
#pragma once

#include <QVClaFeatureIdToIndex.h>
#include <QVClaFeatureSetupCt.h>
#include <QVClaTypeTraits.h>
#include <QVCmnTime.h>
#include <QVCmnTimeDiff.h>
#include <QVDjnlDeviceInfo.h>
#include <QVDjnlFeatureIndices.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Djnl {

// Content identity stamped on every log at creation.
inline constexpr uint16_t g_nContentType = 553;
inline constexpr uint16_t g_nContentVersion = 3;
// Files of content versions below this one have no "SignalValueValid";
// readers leave that value false there. Later versions read like version 3.
inline constexpr uint16_t g_nFirstVersionWithSignalValueValid = 3;

// Feature type codes of the schema (what the archive stores under them).
inline constexpr int32_t g_nTypeInt32 = 5;
inline constexpr int32_t g_nTypeDouble = 8;
inline constexpr int32_t g_nTypeBool = 9;
inline constexpr int32_t g_nTypeInt64 = 10;
inline constexpr int32_t g_nTypeTime = 20;
inline constexpr int32_t g_nTypeTimeDiff = 21;
inline constexpr int32_t g_nTypeBytes = 100;

// Setup records in the order of the schema: name, id, type code, size,
// attribute code. The order is not the order of the ids ("SignalValueValid",
// 6017, came later and stands eighth); ids 6004 to 6010 belong to no feature.
inline constexpr QVClaFeatureSetupCt g_StartTimeSetup{L"StartTime", 10, g_nTypeTime, 0, 0};
inline constexpr QVClaFeatureSetupCt g_DurationSetup{L"Duration", 16, g_nTypeTimeDiff, 0, 23};
inline constexpr QVClaFeatureSetupCt g_DeviceInfoSetup{L"DeviceInfo", 6016, g_nTypeBytes, 12, 12};
inline constexpr QVClaFeatureSetupCt g_TimeSetup{L"Time", 6000, g_nTypeTimeDiff, 0, 23};
inline constexpr QVClaFeatureSetupCt g_DeviceIdSetup{L"DeviceId", 6001, g_nTypeInt32, 0, 12};
inline constexpr QVClaFeatureSetupCt g_CommandIdSetup{L"CommandId", 6002, g_nTypeInt32, 0, 12};
inline constexpr QVClaFeatureSetupCt g_SignalIdSetup{L"SignalId", 6003, g_nTypeInt32, 0, 12};
inline constexpr QVClaFeatureSetupCt g_SignalValueValidSetup{L"SignalValueValid", 6017, g_nTypeBool, 0, 12};
inline constexpr QVClaFeatureSetupCt g_SignalValueTypeSetup{L"SignalValueType", 6011, g_nTypeInt32, 0, 12};
inline constexpr QVClaFeatureSetupCt g_SignalValueBooleanSetup{L"SignalValueBoolean", 6012, g_nTypeBool, 0, 12};
inline constexpr QVClaFeatureSetupCt g_SignalValueLongLongSetup{L"SignalValueLongLong", 6013, g_nTypeInt64, 0,
                                                                12};
inline constexpr QVClaFeatureSetupCt g_SignalValueDoubleSetup{L"SignalValueDouble", 6014, g_nTypeDouble, 0, 12};
// Attribute code 12, unlike the 23 of the other two time-difference features.
inline constexpr QVClaFeatureSetupCt g_SignalValueDurationSetup{L"SignalValueDuration", 6015, g_nTypeTimeDiff, 0,
                                                                12};

inline constexpr size_t g_nFeatureSetupCount = 2 /* file-wide */ + 1 /* device info */ + 10 /* per event */;

// All thirteen records, in schema order.
inline constexpr std::array<const QVClaFeatureSetupCt*, g_nFeatureSetupCount> g_apFeatureSetups{
    &g_StartTimeSetup,          &g_DurationSetup,          &g_DeviceInfoSetup,
    &g_TimeSetup,               &g_DeviceIdSetup,          &g_CommandIdSetup,
    &g_SignalIdSetup,           &g_SignalValueValidSetup,  &g_SignalValueTypeSetup,
    &g_SignalValueBooleanSetup, &g_SignalValueLongLongSetup, &g_SignalValueDoubleSetup,
    &g_SignalValueDurationSetup,
};

// A sample feature and the index-table entry that holds its position.
struct SampleFeature {
    const QVClaFeatureSetupCt* m_pSetup;
    QVClaFeatureIdToIndex QVDjnlFeatureIndices::*m_pIndex;
};

inline constexpr size_t g_nSampleFeatureCount = 10;

// The ten sample features in schema order, which is the order of a row's
// writes and reads and of the index-table members.
inline constexpr std::array<SampleFeature, g_nSampleFeatureCount> g_aSampleFeatures{{
    {&g_TimeSetup, &QVDjnlFeatureIndices::m_Time},
    {&g_DeviceIdSetup, &QVDjnlFeatureIndices::m_DeviceId},
    {&g_CommandIdSetup, &QVDjnlFeatureIndices::m_CommandId},
    {&g_SignalIdSetup, &QVDjnlFeatureIndices::m_SignalId},
    {&g_SignalValueValidSetup, &QVDjnlFeatureIndices::m_SignalValueValid},
    {&g_SignalValueTypeSetup, &QVDjnlFeatureIndices::m_SignalValueType},
    {&g_SignalValueBooleanSetup, &QVDjnlFeatureIndices::m_SignalValueBoolean},
    {&g_SignalValueLongLongSetup, &QVDjnlFeatureIndices::m_SignalValueLongLong},
    {&g_SignalValueDoubleSetup, &QVDjnlFeatureIndices::m_SignalValueDouble},
    {&g_SignalValueDurationSetup, &QVDjnlFeatureIndices::m_SignalValueDuration},
}};

// Byte widths with which both writer and reader pass each value to the file.
// The typed accessors of the archive take them from QVClaTypeTraits, so the
// asserts tie the schema to those stored forms.
inline constexpr size_t g_nStartTimeWidth = 64;
inline constexpr size_t g_nTimeDiffWidth = 8;  // "Duration", "Time", "SignalValueDuration"
inline constexpr size_t g_nInt32Width = 4;     // the three ids, "SignalValueType"
inline constexpr size_t g_nBoolWidth = 1;      // "SignalValueValid", "SignalValueBoolean"
inline constexpr size_t g_nInt64Width = 8;     // "SignalValueLongLong"
inline constexpr size_t g_nDoubleWidth = 8;    // "SignalValueDouble"
inline constexpr size_t g_nDeviceInfoWidth = 12;

static_assert(QVClaTypeTraits<QVCmnTime>::ms_nSize == g_nStartTimeWidth, "start time width");
static_assert(QVClaTypeTraits<QVCmnTimeDiff>::ms_nSize == g_nTimeDiffWidth, "time difference width");
static_assert(QVClaTypeTraits<int32_t>::ms_nSize == g_nInt32Width, "32-bit integer width");
static_assert(QVClaTypeTraits<bool>::ms_nSize == g_nBoolWidth, "boolean width");
static_assert(QVClaTypeTraits<int64_t>::ms_nSize == g_nInt64Width, "64-bit integer width");
static_assert(QVClaTypeTraits<double>::ms_nSize == g_nDoubleWidth, "double width");
static_assert(QVDjnlDeviceInfo::ms_nDeviceInfoSize == g_nDeviceInfoWidth, "device info width");
static_assert(g_DeviceInfoSetup.m_nSize == static_cast<int32_t>(g_nDeviceInfoWidth), "device info size");

// The raw 12-byte form of one device-table entry.
using DeviceInfoBytes = std::array<uint8_t, g_nDeviceInfoWidth>;

}  // namespace Djnl
