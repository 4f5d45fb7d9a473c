/*
 * Puts one input's bytes into a per-process temporary file, lets the library open it, and compares
 * the library's answers with what FormatOracle works out from the same bytes in memory.
 * CompareWithOracle drives this: validity first, then content info, feature lists, rows, globals
 * and status, and, if nothing differed, the verification report and a read back of the file. The
 * checks of each stage share one Comparison, which keeps the first disagreement and ignores later
 * ones, so their order decides what is reported. The status check has to follow the reads, because
 * the status it expects depends on the damage they met.
 */
#include "ClaOracleTarget.h"

#include "DocFormat.h"
#include "RawValue.h"

#include <QVClaFeature.h>
#include <QVClaFile.h>
#include <QVClaVerify.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define QV_GETPID _getpid
#else
#include <unistd.h>
#define QV_GETPID getpid
#endif

namespace QVFuzz {

namespace {

// Rows compared at each end of the row range.
constexpr int64_t g_llEdgeRows = 64;
// Features compared per list (the rest only counted).
constexpr size_t g_nFeaturesCompared = 256;

using SampleReader = bool (*)(const QVClaFile&, int32_t, int64_t, uint8_t*);

// Hides the value type behind a plain function signature, so that readers of different widths fit
// into one table of SampleReader pointers.
template <size_t N>
bool ReadSampleAs(const QVClaFile& file, int32_t nIndex, int64_t llRow, uint8_t* pOut) {
    RawValue<N> value;
    // Row expects zeros after a failed read. Starting from 0xA5 tells a value the library cleared
    // from one it left untouched.
    std::fill(value.m_a.begin(), value.m_a.end(), uint8_t{0xA5});
    const bool bOk = file.GetSampleData<RawValue<N>>(nIndex, llRow, &value);
    // Copied after a failed read too, because Row also checks what such a read leaves behind. pOut
    // must have room for N bytes.
    std::memcpy(pOut, value.m_a.data(), N);
    return bOk;
}

// Turns the indices 0 .. 71 into readers for the widths 1 .. 72: entry i reads i + 1 bytes, so the
// reader for 8 bytes is entry 7.
template <size_t... I>
constexpr std::array<SampleReader, sizeof...(I)> SmallReaders(std::index_sequence<I...>) {
    return {&ReadSampleAs<I + 1>...};
}

// The widths the typed accessor is instantiated for: 1 .. 72 and a few
// larger ones the mutator picks; a sample feature of another width is
// compared through its row's other features only.
SampleReader ReaderFor(uint32_t nWidth) {
    static constexpr auto s_aSmall = SmallReaders(std::make_index_sequence<72>());
    // Width 72 takes the last entry, 71; width 73 falls through to the switch. Testing for 0 first
    // keeps nWidth - 1 from wrapping.
    if (nWidth >= 1 && nWidth <= s_aSmall.size()) return s_aSmall[nWidth - 1];
    switch (nWidth) {
        case 100: return &ReadSampleAs<100>;
        case 128: return &ReadSampleAs<128>;
        case 255: return &ReadSampleAs<255>;
        case 256: return &ReadSampleAs<256>;
        case 1000: return &ReadSampleAs<1000>;
        case 4096: return &ReadSampleAs<4096>;
        // A null reader makes Row skip the value comparison for this feature, and ReadMetDamage
        // does not count on the feature to reach a damaged row.
        default: return nullptr;
    }
}

// The process id keeps fuzzing processes that run side by side off each other's file. The path is
// built on the first call and reused for later inputs, so two threads of one process would share
// it. If there is no temporary directory, the path is empty before the file name is added and the
// file lands in the working directory.
std::filesystem::path InputPath() {
    std::error_code error;
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path(error) / ("qv-fuzz-cla-oracle-" + std::to_string(QV_GETPID()) + ".cla");
    return path;
}

// A file that cannot be opened gives an empty vector, which the caller sees as changed content
// unless the input was empty too.
std::vector<uint8_t> ReadBack(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The name as the library hands it out: one wchar_t per UTF-16 unit where
// wchar_t is 2 bytes, one per code point (a surrogate pair joined) where it
// is 4. The format document does not say what a lone surrogate reads as;
// it is taken to stay one wchar_t holding its unit, as on a 2-byte wchar_t.
std::wstring DecodeName(const std::vector<uint16_t>& aUnits) {
    std::wstring str;
    for (size_t i = 0; i < aUnits.size(); ++i) {
        const uint32_t u = aUnits[i];
        const bool bPair = u >= 0xD800 && u <= 0xDBFF && i + 1 < aUnits.size() && aUnits[i + 1] >= 0xDC00 &&
                           aUnits[i + 1] <= 0xDFFF;
        if (bPair && sizeof(wchar_t) == 4) {
            // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
            // i skips the low surrogate, which would otherwise be added a second time.
            str.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (aUnits[i + 1] - 0xDC00u)));
            ++i;
        } else {
            str.push_back(static_cast<wchar_t>(u));
        }
    }
    return str;
}

// Gives Equal something it can print. Callers wrap the other side in std::string, because == on
// two char pointers would compare addresses instead of text.
const char* StatusName(QVClaStatus e) {
    switch (e) {
        case QVClaStatus::eOk: return "eOk";
        case QVClaStatus::eOpenFailed: return "eOpenFailed";
        case QVClaStatus::eNotRegularFile: return "eNotRegularFile";
        case QVClaStatus::eLocked: return "eLocked";
        case QVClaStatus::eTooSmall: return "eTooSmall";
        case QVClaStatus::eBadMagic: return "eBadMagic";
        case QVClaStatus::eUnknownVersion: return "eUnknownVersion";
        case QVClaStatus::eBadHeader: return "eBadHeader";
        case QVClaStatus::eBadFeatureTable: return "eBadFeatureTable";
        case QVClaStatus::eDamaged: return "eDamaged";
        case QVClaStatus::eIoError: return "eIoError";
    }
    return "?";
}

// Shows at most 16 bytes to keep the message on one short line: 20 bytes give 32 digits and then
// "...".
std::string Hex(const uint8_t* p, size_t n) {
    static const char s_aDigits[] = "0123456789abcdef";
    std::string str;
    for (size_t i = 0; i < std::min<size_t>(n, 16); ++i) {
        str += s_aDigits[p[i] >> 4];
        str += s_aDigits[p[i] & 15];
    }
    if (n > 16) str += "...";
    return str;
}

// Collects the first disagreement; later checks are skipped once one is found.
class Comparison {
public:
    explicit Comparison(const FormatOracle& oracle) : m_oracle(oracle) {}

    // The empty string stands for "no disagreement yet". Fail adds the oracle's view to each
    // message, so a recorded failure cannot be empty.
    bool Failed() const { return !m_strFirst.empty(); }
    std::string Result() const { return m_strFirst; }

    // True means that this check ran and agreed; after an earlier failure the result is false
    // without a comparison. Both types need == with each other and << to a narrow stream.
    template <class A, class B>
    bool Equal(const char* pszWhat, const A& library, const B& oracle) {
        if (Failed()) return false;
        if (library == oracle) return true;
        std::ostringstream out;
        out << pszWhat << ": library " << library << ", oracle " << oracle;
        Fail(out.str());
        return false;
    }
    // Keeps the first message and adds the oracle's view of the input. For an invalid file that is
    // just the reason of the refusal, since the oracle stops before it computes counts and state.
    void Fail(const std::string& str) {
        if (Failed()) return;
        std::ostringstream out;
        out << str << " [oracle: " << (m_oracle.IsValid() ? "valid" : "invalid, " + m_oracle.GetReason());
        if (m_oracle.IsValid()) {
            out << ", " << m_oracle.GetGlobalFeatures().size() << " global, " << m_oracle.GetSampleFeatures().size()
                << " sample features, committed " << m_oracle.GetCommittedWord() << ", held "
                << m_oracle.GetRowsHeld() << ", durable " << m_oracle.GetDurableRows()
                << (m_oracle.IsStateSound() ? "" : " (state damaged)") << ", rows " << m_oracle.GetRowCount()
                << (m_oracle.IsCleanClose() ? ", clean close" : "")
                << (m_oracle.IsCountCheckFailed() ? ", count check fails" : "");
        }
        out << "]";
        m_strFirst = out.str();
    }

    void Features(const QVClaFile& file);
    void Rows(const QVClaFile& file);
    void Globals(const QVClaFile& file);

private:
    void Feature(const char* pszList, size_t i, const QVClaFeature& got, const OracleFeature& want);
    void Row(const QVClaFile& file, int64_t llRow);

    // Held by reference, so the oracle must outlive the comparison, as it does in
    // CompareWithOracle.
    const FormatOracle& m_oracle;
    std::string m_strFirst;
};

void Comparison::Feature(const char* pszList, size_t i, const QVClaFeature& got, const OracleFeature& want) {
    const std::string strWhere = std::string(pszList) + " feature " + std::to_string(i);
    Equal((strWhere + " id").c_str(), got.m_nId, want.m_nId);
    Equal((strWhere + " type").c_str(), got.m_nType, want.m_nType);
    Equal((strWhere + " size").c_str(), got.m_nSize, want.m_nSize);
    Equal((strWhere + " attribute").c_str(), got.m_nAttribute, want.m_nAttribute);
    const std::wstring strName = DecodeName(want.m_aName);
    // Equal cannot take the names, because a std::wstring does not go into its narrow stream. The
    // message gives the two lengths; if they match, the difference is in the characters.
    if (!Failed() && got.m_strName != strName) {
        Fail(strWhere + " name differs (" + std::to_string(got.m_strName.size()) + " wchar_t, oracle " +
             std::to_string(strName.size()) + ")");
    }
}

void Comparison::Features(const QVClaFile& file) {
    const auto& aGlobals = m_oracle.GetGlobalFeatures();
    const auto& aSamples = m_oracle.GetSampleFeatures();
    Equal("global feature count", file.GetNrOfGlobalFeatures(), aGlobals.size());
    Equal("sample feature count", file.GetNrOfSampleFeatures(), aSamples.size());
    // The loops below take their index range from the oracle's lists, which fits the library's
    // lists only if the counts agree.
    if (Failed()) return;
    for (size_t i = 0; i < std::min(aGlobals.size(), g_nFeaturesCompared); ++i) {
        QVClaFeature feature;
        // The feature is still handed on after a failure, but the checks in Feature then report
        // nothing, so this message stands.
        if (!file.GetGlobalFeature(i, &feature)) Fail("GetGlobalFeature " + std::to_string(i) + " false");
        Feature("global", i, feature, aGlobals[i]);
    }
    for (size_t i = 0; i < std::min(aSamples.size(), g_nFeaturesCompared); ++i) {
        QVClaFeature feature;
        if (!file.GetSampleFeature(i, &feature)) Fail("GetSampleFeature " + std::to_string(i) + " false");
        Feature("sample", i, feature, aSamples[i]);
    }
    QVClaFeature feature;
    // The size is the first index past the list; for an empty list this asks for feature 0.
    if (file.GetGlobalFeature(aGlobals.size(), &feature)) Fail("GetGlobalFeature past the list is true");
    if (file.GetSampleFeature(aSamples.size(), &feature)) Fail("GetSampleFeature past the list is true");
}

// One CRC covers the whole row, so a single RowReadable answer holds for all its features. llRow
// may be -1 or past the last row, where each read is expected to fail.
void Comparison::Row(const QVClaFile& file, int64_t llRow) {
    const auto& aSamples = m_oracle.GetSampleFeatures();
    const bool bReadable = m_oracle.RowReadable(llRow);
    std::vector<uint8_t> aGot;
    for (size_t i = 0; i < std::min(aSamples.size(), g_nFeaturesCompared) && !Failed(); ++i) {
        const std::string strWhere = "row " + std::to_string(llRow) + " feature " + std::to_string(i);
        const uint32_t nWidth = aSamples[i].m_nWidth;
        const auto nIndex = static_cast<int32_t>(i);
        if (SampleReader read = ReaderFor(nWidth)) {
            aGot.assign(nWidth, 0);
            const bool bOk = read(file, nIndex, llRow, aGot.data());
            if (bOk != bReadable) {
                Fail(strWhere + " read " + (bOk ? "succeeds" : "fails") + ", oracle: row " +
                     (bReadable ? "readable" : "not readable"));
                return;
            }
            if (bOk) {
                // bOk equals bReadable here, so llRow is a counted row: the cast cannot turn -1
                // into a huge number, and SampleValue's assertion holds.
                const uint8_t* pWant = m_oracle.SampleValue(static_cast<uint64_t>(llRow), i);
                if (std::memcmp(aGot.data(), pWant, nWidth) != 0) {
                    Fail(strWhere + " bytes " + Hex(aGot.data(), nWidth) + ", oracle " + Hex(pWant, nWidth));
                }
            } else if (std::any_of(aGot.begin(), aGot.end(), [](uint8_t n) { return n != 0; })) {
                Fail(strWhere + " failed read gives " + Hex(aGot.data(), nWidth) + ", not the zeroed buffer");
            }
        }
        // A byte count other than the width is refused.
        uint8_t aWrong[2];
        // Width 1 is asked for as 2 bytes and any other width as 1, so the request never matches.
        // This also runs for widths that have no typed reader.
        const bool bWrong = nWidth == 1 ? ReadSampleAs<2>(file, nIndex, llRow, aWrong)
                                        : ReadSampleAs<1>(file, nIndex, llRow, aWrong);
        if (bWrong) Fail(strWhere + " read with a wrong byte count succeeds");
    }
    uint8_t aOne[1];
    if (ReadSampleAs<1>(file, -1, llRow, aOne)) Fail("sample index -1 read succeeds");
    // The oracle accepts at most 65536 features per list, so the cast cannot overflow. Without
    // sample features this asks for index 0.
    if (ReadSampleAs<1>(file, static_cast<int32_t>(aSamples.size()), llRow, aOne)) {
        Fail("sample index past the list read succeeds");
    }
}

void Comparison::Rows(const QVClaFile& file) {
    const int64_t llRows = m_oracle.GetRowCount();
    Equal("GetNrOfSamples", file.GetNrOfSamples(), llRows);
    // A second call must give the same answer, whatever the first one computed or stored.
    Equal("GetNrOfSamples again", file.GetNrOfSamples(), llRows);
    if (Failed()) return;
    // A set, because the two ends overlap in short files. With 100 rows they are 0 .. 63 and 36 ..
    // 99, which leaves each row once, 103 entries with -1, 100 and 101. With no rows just -1, 0
    // and 1 remain, and all of them must fail.
    std::set<int64_t> aRows = {-1, llRows, llRows + 1};
    for (int64_t r = 0; r < std::min(llRows, g_llEdgeRows); ++r) aRows.insert(r);
    for (int64_t r = std::max<int64_t>(0, llRows - g_llEdgeRows); r < llRows; ++r) aRows.insert(r);
    for (int64_t r : aRows) Row(file, r);
    // Once more, back to front: a reader's cached row must not leak into another.
    for (auto it = aRows.rbegin(); it != aRows.rend() && !Failed(); ++it) Row(file, *it);
}

void Comparison::Globals(const QVClaFile& file) {
    const auto& aGlobals = m_oracle.GetGlobalFeatures();
    for (size_t i = 0; i < std::min(aGlobals.size(), g_nFeaturesCompared) && !Failed(); ++i) {
        const std::string strWhere = "global " + std::to_string(i);
        const uint32_t nWidth = aGlobals[i].m_nWidth;
        // Empty if neither slot is sound. Under the rule m_bCleanCloseSlotsWhole it is also empty
        // if the file was closed cleanly and one slot of the pair is damaged, even though the
        // other could be read.
        const auto& want = m_oracle.GetGlobalValue(i);
        // Unlike a failed sample read, which must zero the value, a failed global read must leave
        // the caller's buffer alone, so this filling has to survive it.
        std::vector<uint8_t> aGot(nWidth, 0xA5);
        const bool bOk = file.GetGlobalData(static_cast<int32_t>(i), aGot.data(), nWidth);
        if (bOk != want.has_value()) {
            Fail(strWhere + " read " + (bOk ? "succeeds" : "fails") + ", oracle: " +
                 (want ? "a sound slot" : "no sound slot"));
        } else if (bOk && aGot != *want) {
            Fail(strWhere + " bytes " + Hex(aGot.data(), nWidth) + ", oracle " + Hex(want->data(), nWidth));
        } else if (!bOk && std::any_of(aGot.begin(), aGot.end(), [](uint8_t n) { return n != 0xA5; })) {
            Fail(strWhere + " failed read changed the caller's buffer");
        }
        // The buffer really holds the extra byte, so a library that accepts the wrong size gets
        // reported here instead of writing past the end.
        std::vector<uint8_t> aWrong(nWidth + 1, 0);
        if (file.GetGlobalData(static_cast<int32_t>(i), aWrong.data(), aWrong.size())) {
            Fail(strWhere + " read with a wrong byte count succeeds");
        }
    }
    uint8_t aOne[1];
    if (file.GetGlobalData(-1, aOne, 1)) Fail("global index -1 read succeeds");
    if (file.GetGlobalData(static_cast<int32_t>(aGlobals.size()), aOne, 1)) Fail("global index past the list read succeeds");

    const double dRate = file.GetSampleRate();
    uint64_t nBits = 0;
    // Compared as bits because == on doubles would call two equal NaNs different and would not
    // tell -0.0 from 0.0.
    std::memcpy(&nBits, &dRate, sizeof nBits);
    const auto& rate = m_oracle.GetSampleRateBits();
    // No sound slot: the value is damaged and never returned; 0.0 is all
    // the interface has to say so (beside the status).
    Equal("sample rate bits", nBits, rate ? *rate : uint64_t{0});
    // Starts at a value other than 0.0, so the last check shows whether a failed read really sets
    // the result to 0.0, whose bits are all zero.
    double dChecked = -1.0;
    Equal("sample rate read succeeds", file.GetSampleRate(&dChecked), rate.has_value());
    std::memcpy(&nBits, &dChecked, sizeof nBits);
    Equal("sample rate bits of the checked read", nBits, rate ? *rate : uint64_t{0});
}

// A file object that met no damage keeps eOk; one that read a damaged row
// or value, or whose open found damage (a count that fails its check, rows
// a clean close counted that are gone), says eDamaged. Damage it never
// read may be either.
void CompareStatus(Comparison* pCmp, const FormatOracle& oracle, const QVClaFile& file, bool bMetDamage) {
    const QVClaStatus eStatus = file.GetStatus();
    // Under the rules that walk back after a clean close, the oracle can also mark rows at or past
    // the row count. No successful read reaches those, so they do not count here.
    const bool bAnyDamage = oracle.GetFirstDamagedRow() >= 0 && oracle.GetFirstDamagedRow() < oracle.GetRowCount();
    const bool bGlobalDamage = oracle.GetFirstDamagedGlobal() >= 0 || oracle.IsRateDamaged();
    // Tested first, because damage found by the open settles the status whatever was read
    // afterwards.
    if (oracle.IsDamagedAtOpen()) {
        pCmp->Equal("GetStatus after an open that found damage", StatusName(eStatus), std::string("eDamaged"));
    } else if (bMetDamage) {
        pCmp->Equal("GetStatus after reading damage", StatusName(eStatus), std::string("eDamaged"));
    } else if (!bAnyDamage && !bGlobalDamage) {
        pCmp->Equal("GetStatus of a file without damage", StatusName(eStatus), std::string("eOk"));
    } else if (eStatus != QVClaStatus::eOk && eStatus != QVClaStatus::eDamaged) {
        // What is left is damage the reads may have missed, such as row 100 of 300 when rows 0 ..
        // 63 and 236 .. 299 were compared. Either status is accepted then, but no other.
        pCmp->Fail(std::string("GetStatus ") + StatusName(eStatus) + " on a valid file");
    }
}

// Works out from the oracle alone whether Rows and Globals must have run into damage. It repeats
// their limits on rows and features, so a change to those limits has to be made here as well.
bool ReadMetDamage(const FormatOracle& oracle) {
    const int64_t llRows = oracle.GetRowCount();
    const auto& aSamples = oracle.GetSampleFeatures();
    const size_t nCompared = std::min(aSamples.size(), g_nFeaturesCompared);
    // Only a read of the feature's own width is sure to reach the row.
    if (std::any_of(aSamples.begin(), aSamples.begin() + static_cast<std::ptrdiff_t>(nCompared),
                    [](const OracleFeature& f) { return ReaderFor(f.m_nWidth) != nullptr; })) {
        for (int64_t r = 0; r < llRows; ++r) {
            // The same rows as in Rows: of 200 rows, 0 .. 63 and 136 .. 199. The range test comes
            // first, so the CRC is computed just for these.
            if ((r < g_llEdgeRows || r >= llRows - g_llEdgeRows) && !oracle.RowPasses(static_cast<uint64_t>(r))) {
                return true;
            }
        }
    }
    const size_t nGlobals = std::min(oracle.GetGlobalFeatures().size(), g_nFeaturesCompared);
    for (size_t i = 0; i < nGlobals; ++i) {
        if (!oracle.GetGlobalValue(i).has_value()) return true;
    }
    // Globals reads the rate for each valid file, so a damaged rate is met regardless of the
    // feature lists.
    return oracle.IsRateDamaged();
}

void CompareVerify(Comparison* pCmp, const FormatOracle& oracle, const QVClaVerifyReport& report, uint64_t nSize) {
    if (!oracle.IsValid()) {
        pCmp->Equal("verify status of an invalid file", StatusName(report.m_eStatus),
                    std::string(StatusName(oracle.GetOpenStatus())));
        return;
    }
    // The pass is expected to find damage anywhere in the file, so there is one right answer here,
    // without the leeway CompareStatus gives.
    pCmp->Equal("verify status", StatusName(report.m_eStatus), std::string(oracle.IsDamaged() ? "eDamaged" : "eOk"));
    pCmp->Equal("verify content type", report.m_nContentType, oracle.GetContentType());
    pCmp->Equal("verify content version", report.m_nContentVersion, oracle.GetContentVersion());
    // Major in the upper 16 bits, minor in the lower: version 1.2 is 65538.
    pCmp->Equal("verify format version", report.m_nFormatVersion,
                uint32_t{oracle.GetMajor()} * 65536 + oracle.GetMinor());
    pCmp->Equal("verify file size", report.m_nFileSize, nSize);
    // Above INT64_MAX the cast would give a negative number, so such a word is left out of the
    // comparison. The durable count below is treated the same way.
    if (oracle.GetCommittedWord() <= uint64_t{INT64_MAX}) {
        pCmp->Equal("verify rows in header", report.m_llRowsInHeader, static_cast<int64_t>(oracle.GetCommittedWord()));
    }
    if (oracle.GetDurableRows() <= uint64_t{INT64_MAX}) {
        pCmp->Equal("verify durable rows", report.m_llRowsDurable, static_cast<int64_t>(oracle.GetDurableRows()));
    }
    pCmp->Equal("verify committed rows", report.m_llRowsCommitted, oracle.GetRowCount());
    pCmp->Equal("verify clean close", report.m_bCleanClose, oracle.IsCleanClose());
    pCmp->Equal("verify first damaged row", report.m_llFirstDamagedRow, oracle.GetFirstDamagedRow());
    pCmp->Equal("verify damaged rows", report.m_llDamagedRows, oracle.GetDamagedRows());
    pCmp->Equal("verify first damaged global", report.m_nFirstDamagedGlobal, oracle.GetFirstDamagedGlobal());
    // A committed word above INT64_MAX has no exact int64 count of missing rows.
    if (oracle.IsCleanClose() && oracle.GetCommittedWord() <= uint64_t{INT64_MAX}) {
        pCmp->Equal("verify rows missing", report.m_llRowsMissing, oracle.GetRowsMissing());
    }
}

}  // namespace

std::string CompareWithOracle(const uint8_t* pData, size_t nSize, OracleRules rules) {
    const std::filesystem::path path = InputPath();
    {
        // Truncating drops the tail of a longer earlier input under the same name. The block
        // closes the stream, and so flushes it, before the library opens the path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
        if (!out.good()) return "cannot write the input file " + path.string();
    }
    const FormatOracle oracle(pData, nSize, rules);
    std::string strResult;
    {
        // The inner block destroys the file object before the file is verified and removed; an
        // open handle could stand in the way of the removal on Windows.
        const QVClaFile file(path, 0);
        Comparison cmp(oracle);
        cmp.Equal("IsValid", file.IsValid(), oracle.IsValid());
        if (!cmp.Failed() && !oracle.IsValid()) {
            cmp.Equal("GetStatus of an invalid file", StatusName(file.GetStatus()),
                      std::string(StatusName(oracle.GetOpenStatus())));
            // -1 keeps "no count" apart from the 0 of a valid file without rows.
            cmp.Equal("GetNrOfSamples of an invalid file", file.GetNrOfSamples(), int64_t{-1});
            cmp.Equal("global features of an invalid file", file.GetNrOfGlobalFeatures(), size_t{0});
            cmp.Equal("sample features of an invalid file", file.GetNrOfSampleFeatures(), size_t{0});
            cmp.Equal("sample rate of an invalid file", file.GetSampleRate(), 0.0);
        } else if (!cmp.Failed()) {
            const auto content = file.GetContentInfo();
            cmp.Equal("content type", content.first, oracle.GetContentType());
            cmp.Equal("content version", content.second, oracle.GetContentVersion());
            cmp.Features(file);
            cmp.Rows(file);
            cmp.Globals(file);
            CompareStatus(&cmp, oracle, file, ReadMetDamage(oracle));
        }
        strResult = cmp.Result();
    }
    if (strResult.empty()) {
        const QVClaVerifyReport report = QVClaVerifyFile(path);
        Comparison cmp(oracle);
        CompareVerify(&cmp, oracle, report, nSize);
        // Done last, so that it covers the reads through QVClaFile as well as the verification
        // pass.
        if (!cmp.Failed() && ReadBack(path) != std::vector<uint8_t>(pData, pData + nSize)) {
            cmp.Fail("reading or verifying changed the file");
        }
        strResult = cmp.Result();
    }
    std::error_code error;
    // The error_code overload does not throw. A file that cannot be removed does no harm to the
    // next input, which truncates it.
    std::filesystem::remove(path, error);
    return strResult;
}

}  // namespace QVFuzz
