// The schema table of QVDjnlSchema.h: pinned once to the numbers of the
// format document (stored files depend on them), and checked against the
// bytes the writer lays down. Every other test takes the schema from the
// table.
#include "JournalTestSupport.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Member = QVClaFeatureIdToIndex QVDjnlFeatureIndices::*;

// One row of the table in docs/format.md, "The device event log on the
// archive", written out by hand.
struct DocumentedFeature {
    // The rows below are filled by position, so the order of these members must match the order of
    // the columns in aDocumented.
    const wchar_t* m_pszWideName;
    const char* m_pszName;
    int32_t m_nId;
    int32_t m_nType;
    int32_t m_nSize;
    int32_t m_nAttribute;
    uint32_t m_nWidth;
    bool m_bGlobal;
    size_t m_nCount;
    // The member of the index table that belongs to the feature, null for DeviceInfo, which has
    // none.
    Member m_pIndex;
    // Byte offset from the start of an event's row, or -1 for a file-wide feature, which has no
    // place in the row.
    int32_t m_nRowOffset;
};

// The contract check: the one place in the tests that states these numbers.
TEST(QVDjnlSchemaTest, TableHoldsTheNumbersOfTheFormatDocument) {
    using Ix = QVDjnlFeatureIndices;
    // Rows are matched to the schema table by position, so their order counts. The row offsets are
    // packed without padding, each being the previous offset plus the previous width:
    // SignalValueType at 21 is 4 wide, so SignalValueBoolean lies at 25.
    const DocumentedFeature aDocumented[] = {
        {L"StartTime", "StartTime", 10, 20, 0, 0, 64, true, 1, &Ix::m_StartTime, -1},
        {L"Duration", "Duration", 16, 21, 0, 23, 8, true, 1, &Ix::m_Duration, -1},
        {L"DeviceInfo", "DeviceInfo", 6016, 100, 12, 12, 12, true, 1024, nullptr, -1},
        {L"Time", "Time", 6000, 21, 0, 23, 8, false, 1, &Ix::m_Time, 0},
        {L"DeviceId", "DeviceId", 6001, 5, 0, 12, 4, false, 1, &Ix::m_DeviceId, 8},
        {L"CommandId", "CommandId", 6002, 5, 0, 12, 4, false, 1, &Ix::m_CommandId, 12},
        {L"SignalId", "SignalId", 6003, 5, 0, 12, 4, false, 1, &Ix::m_SignalId, 16},
        {L"SignalValueValid", "SignalValueValid", 6017, 9, 0, 12, 1, false, 1, &Ix::m_SignalValueValid, 20},
        {L"SignalValueType", "SignalValueType", 6011, 5, 0, 12, 4, false, 1, &Ix::m_SignalValueType, 21},
        {L"SignalValueBoolean", "SignalValueBoolean", 6012, 9, 0, 12, 1, false, 1, &Ix::m_SignalValueBoolean, 25},
        {L"SignalValueLongLong", "SignalValueLongLong", 6013, 10, 0, 12, 8, false, 1, &Ix::m_SignalValueLongLong,
         26},
        {L"SignalValueDouble", "SignalValueDouble", 6014, 8, 0, 12, 8, false, 1, &Ix::m_SignalValueDouble, 34},
        {L"SignalValueDuration", "SignalValueDuration", 6015, 21, 0, 12, 8, false, 1, &Ix::m_SignalValueDuration,
         42},
    };
    EXPECT_EQ(Djnl::g_nContentType, 553);
    EXPECT_EQ(Djnl::g_nContentVersion, 3);
    EXPECT_EQ(Djnl::g_nFirstVersionWithSignalValueValid, 3);
    // The sum of the sample widths, which is also where the last value ends: 42 + 8 = 50. The
    // stride of 54 leaves 4 more bytes in each row after the values.
    EXPECT_EQ(Djnl::g_nRowValueBytes, 50u);
    EXPECT_EQ(Djnl::g_nRowStride, 54u);

    // Must stop the test on a mismatch, because the loop runs to the schema table's size and would
    // read past the end of aDocumented if that table were longer.
    ASSERT_EQ(std::size(aDocumented), Djnl::g_aSchemaFeatures.size());
    for (size_t i = 0; i < Djnl::g_aSchemaFeatures.size(); ++i) {
        const DocumentedFeature& d = aDocumented[i];
        const Djnl::SchemaFeature& f = Djnl::g_aSchemaFeatures[i];
        SCOPED_TRACE(d.m_pszName);
        // Wrapped in strings so that the text is compared and not the pointers.
        EXPECT_EQ(std::wstring(f.m_Setup.m_pszName), std::wstring(d.m_pszWideName));
        EXPECT_EQ(std::string(f.m_pszName), std::string(d.m_pszName));
        EXPECT_EQ(f.m_Setup.m_nId, d.m_nId);
        EXPECT_EQ(f.m_Setup.m_nType, d.m_nType);
        EXPECT_EQ(f.m_Setup.m_nSize, d.m_nSize);
        EXPECT_EQ(f.m_Setup.m_nAttribute, d.m_nAttribute);
        EXPECT_EQ(f.m_nWidth, d.m_nWidth);
        EXPECT_EQ(f.m_bGlobal, d.m_bGlobal);
        EXPECT_EQ(f.m_nCount, d.m_nCount);
        EXPECT_TRUE(f.m_pIndex == d.m_pIndex) << "index-table member";
        EXPECT_EQ(f.m_nRowOffset, d.m_nRowOffset);
    }
}

// The type codes of docs/format.md, "Type codes", and the width each gives.
TEST(QVDjnlSchemaTest, ArchiveTypeCodesAreTheDocumentedNumbers) {
    EXPECT_EQ(Cla::g_nTypeInt32, 5);
    EXPECT_EQ(Cla::g_nTypeDouble, 8);
    EXPECT_EQ(Cla::g_nTypeBool, 9);
    EXPECT_EQ(Cla::g_nTypeInt64, 10);
    EXPECT_EQ(Cla::g_nTypeTime, 20);
    EXPECT_EQ(Cla::g_nTypeTimeDiff, 21);
    EXPECT_EQ(Cla::g_nTypeRaw, 100);

    struct CodeWidth {
        int32_t m_nType;
        uint32_t m_nWidth;
    };
    // Widths in bytes by type code. The raw code is absent because its width comes from the
    // feature's own size, 12 for DeviceInfo, and is checked separately in the loop.
    const CodeWidth aWidths[] = {{5, 4}, {8, 8}, {9, 1}, {10, 8}, {20, 64}, {21, 8}};
    for (const Djnl::SchemaFeature& f : Djnl::g_aSchemaFeatures) {
        SCOPED_TRACE(f.m_pszName);
        if (f.m_Setup.m_nType == Cla::g_nTypeRaw) {
            EXPECT_EQ(f.m_nWidth, static_cast<uint32_t>(f.m_Setup.m_nSize)) << "a raw feature is its size wide";
            continue;
        }
        bool bKnown = false;
        for (const CodeWidth& c : aWidths) {
            if (c.m_nType != f.m_Setup.m_nType) continue;
            bKnown = true;
            EXPECT_EQ(f.m_nWidth, c.m_nWidth);
            // The type code alone fixes the width here, so the size stays 0: Duration has type 21,
            // width 8 and size 0.
            EXPECT_EQ(f.m_Setup.m_nSize, 0) << "the size of a typed feature";
        }
        // Without this, a feature with a type code missing from aWidths would pass with its width
        // never compared.
        EXPECT_TRUE(bKnown) << "type code " << f.m_Setup.m_nType;
    }
}

// The stored form of the event field that sample feature e holds.
std::vector<uint8_t> StoredField(Djnl::ESchemaFeature e, const QVDjnlEvent& event) {
    // Picks the conversion from the field's own C++ type, so the length of the result follows that
    // type and the caller can hold it against the table's width.
    const auto Stored = [](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // decltype of the parameter is a const reference, so T is decayed first to name the traits
        // of the plain type.
        typename QVClaTypeTraits<T>::Bytes aBytes{};
        QVClaTypeTraits<T>::Convert2Bytes(&aBytes, value);
        return std::vector<uint8_t>(aBytes.begin(), aBytes.end());
    };
    const QVDjnlSignalValue& value = event.m_SignalValue;
    switch (e) {
    case Djnl::eTime: return Stored(event.m_tdTime);
    case Djnl::eDeviceId: return Stored(event.m_nDeviceId);
    case Djnl::eCommandId: return Stored(event.m_nCommandId);
    case Djnl::eSignalId: return Stored(event.m_nSignalId);
    case Djnl::eSignalValueValid: return Stored(value.m_bValid);
    case Djnl::eSignalValueType: return Stored(value.m_nType);
    case Djnl::eSignalValueBoolean: return Stored(value.m_bValue);
    case Djnl::eSignalValueLongLong: return Stored(value.m_llValue);
    case Djnl::eSignalValueDouble: return Stored(value.m_dValue);
    case Djnl::eSignalValueDuration: return Stored(value.m_tdValue);
    // File-wide features have no event field and give no bytes. A sample feature without a case
    // above would also land here and fail the caller's width check.
    default: return {};
    }
}

// Reads an unsigned little-endian number, lowest byte first: 36 00 00 00 in hex gives 54. nBytes
// may be at most 8, as a longer shift would be undefined. Each byte is widened before the shift
// for the same reason, and at() throws if the file is too short.
uint64_t LeAt(const std::vector<uint8_t>& aFile, size_t nOffset, size_t nBytes) {
    uint64_t u = 0;
    for (size_t i = 0; i < nBytes; ++i) u |= static_cast<uint64_t>(aFile.at(nOffset + i)) << (8 * i);
    return u;
}

// The row offsets and widths are where the writer's values really lie: each
// value of row 1 is read back from the file's bytes at the table's place.
TEST(QVDjnlSchemaTest, WrittenRowsHoldEachValueAtItsRowOffset) {
    DjnlTest::TempDir dir;
    const std::filesystem::path path = dir.File("rows.qvdjnl");
    const std::vector<QVDjnlEvent> events{DjnlTest::MakeEvent(1), DjnlTest::MakeEvent(2)};
    {
        // The inner block destroys the writer before the file is read, which the exact size check
        // below depends on.
        QVDjnlDeviceJournalCreator writer(path);
        ASSERT_EQ(writer.AddEvents(events), events.size());
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> aFile((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Header fields of docs/format.md: row stride (u32 at 28), row area offset (u64 at 64).
    const uint64_t nStride = LeAt(aFile, 28, 4);
    const uint64_t nRowArea = LeAt(aFile, 64, 8);
    ASSERT_EQ(nStride, Djnl::g_nRowStride);
    // Two events take 2 * 54 = 108 bytes after the row area's offset. The check also keeps the
    // iterators below inside the file.
    ASSERT_EQ(aFile.size(), nRowArea + events.size() * nStride);  // closed cleanly: cut to its rows

    // Row 1 and not row 0, so that the stride takes part in the address: at row 0 a wrong stride
    // would be multiplied away. The row holds MakeEvent(2), the second event.
    const size_t nRow = 1;
    const size_t nRowStart = static_cast<size_t>(nRowArea + nRow * nStride);
    for (const Djnl::SchemaFeature& f : Djnl::g_aSchemaFeatures) {
        if (f.m_bGlobal) continue;
        SCOPED_TRACE(f.m_pszName);
        // The position in the table serves as the enum value, so ESchemaFeature must list the
        // features in table order. The loop variable has to stay a reference, since the address of
        // a copy would give no valid position.
        const auto e = static_cast<Djnl::ESchemaFeature>(&f - Djnl::g_aSchemaFeatures.data());
        const std::vector<uint8_t> expected = StoredField(e, events[nRow]);
        // Equal lengths first, so that a wrong width is reported as such and not as differing
        // bytes.
        ASSERT_EQ(expected.size(), f.m_nWidth);
        // For DeviceId, at row offset 8, this is the row area's offset + 54 + 8.
        const size_t nAt = nRowStart + static_cast<size_t>(f.m_nRowOffset);
        const auto itFrom = aFile.begin() + static_cast<std::ptrdiff_t>(nAt);
        EXPECT_EQ(std::vector<uint8_t>(itFrom, itFrom + f.m_nWidth), expected);
    }
}

}  // namespace
