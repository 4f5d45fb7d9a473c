// djnl info: what a log holds, from its file-wide values and feature lists,
// and whether every row of it is sound.
#include "LogSchema.h"
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "io/CommandOutput.h"
#include "io/EventRun.h"
#include "io/LogOpen.h"
#include "io/ReadProblem.h"
#include "text/IsoTime.h"
#include "text/TextFormat.h"

#include <QVDjnlDeviceJournal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace Djnl::Tool {

namespace {
constexpr size_t g_nDevicesListed = 32;  // device table entries printed; the rest are counted
// Only this exact tick count prints as "not set" for the duration; a recorded duration of 0 still
// prints as a number.
constexpr int64_t g_llTimeUnset = -1;

// Pads the label to 14 columns, so "size" gets 10 spaces before its value. An empty label becomes
// 14 spaces, which lines continuation rows up under the value above them. The buffer cuts a label
// at 31 characters, and one of 14 or more runs straight into its value.
std::string Line(const char* pszLabel, const std::string& strValue) {
    char aLabel[32];
    std::snprintf(aLabel, sizeof aLabel, "%-14s", pszLabel);
    return aLabel + strValue + "\n";
}

std::string FeatureName(const SchemaFeature& schema) {
    return std::string("\"") + schema.m_pszName + "\" (" + std::to_string(schema.m_Setup.m_nId) + ", " +
           (schema.m_bGlobal ? "global" : "sample") + ")";
}

// The "features" block: which schema features the file has, lacks or adds.
std::string FeaturesText(const SchemaComparison& comparison, uint16_t nContentVersion) {
    // With 3 global and 5 sample features this reads "8 (3 global, 5 sample)".
    std::string str = Line("features", std::to_string(comparison.m_nGlobalFeatures + comparison.m_nSampleFeatures) +
                                           " (" + std::to_string(comparison.m_nGlobalFeatures) + " global, " +
                                           std::to_string(comparison.m_nSampleFeatures) + " sample)");
    // Counts features with at least one definition in the file. One that is only partly there
    // counts here and is listed under "lacks" as well.
    size_t nHas = 0;
    std::vector<std::string> aLacks;
    std::vector<std::string> aAdds;
    std::vector<std::string> aDiffers;
    for (const SchemaComparison::Known& known : comparison.m_aKnown) {
        const SchemaFeature& schema = *known.m_pSchema;
        const std::string strName = FeatureName(schema);
        if (known.m_nInFile > 0) ++nHas;
        if (known.m_nInFile == 0) {
            std::string strWhy;
            // Only this one feature gets a reason for its absence, and only when the content
            // version is older than the first one that carries it. The version printed is the last
            // one without it, hence the minus 1.
            if (schema.m_Setup.m_nId == g_aSchemaFeatures[eSignalValueValid].m_Setup.m_nId &&
                nContentVersion < g_nFirstVersionWithSignalValueValid) {
                strWhy = " (as in every file of version " + std::to_string(g_nFirstVersionWithSignalValueValid - 1) +
                         " and below)";
            }
            aLacks.push_back(strName + strWhy);
        } else if (known.m_nInFile < schema.m_nCount) {
            // The first number is how many definitions are missing, not how many are there: 1
            // found where the schema has 3 gives "2 of 3".
            aLacks.push_back(strName + ": " + std::to_string(schema.m_nCount - known.m_nInFile) + " of " +
                             std::to_string(schema.m_nCount));
        } else if (known.m_nInFile > schema.m_nCount) {
            // Prints the surplus: 3 definitions where the schema has 1 gives "2 more than 1,
            // readers use the last".
            aAdds.push_back(strName + ": " + std::to_string(known.m_nInFile - schema.m_nCount) + " more than " +
                            std::to_string(schema.m_nCount) + (schema.m_nCount == 1 ? ", readers use the last" :
                                                                                       ", readers ignore them"));
        }
        // Stands apart from the chain above because a feature can have the wrong number of
        // definitions and also differing ones, and then appears in both lists.
        if (known.m_nDiffering > 0) {
            aDiffers.push_back(strName + ": " + std::to_string(known.m_nDiffering) +
                               (known.m_nDiffering == 1 ? " definition" : " definitions") +
                               " not the schema's (name, type, size or attribute)");
        }
    }
    for (const SchemaComparison::Extra& extra : comparison.m_aExtra) {
        aAdds.push_back("id " + std::to_string(extra.m_nId) + " \"" + extra.m_strName + "\" (" +
                        (extra.m_bGlobal ? "global" : "sample") + ", type " + std::to_string(extra.m_nType) + ")");
    }
    // m_nExtra is the full count, while m_aExtra may hold fewer entries. With 25 counted and 20
    // held, the last row is "... and 5 more".
    if (comparison.m_nExtra > comparison.m_aExtra.size()) {
        aAdds.push_back("... and " + std::to_string(comparison.m_nExtra - comparison.m_aExtra.size()) + " more");
    }
    str += Line("  has", std::to_string(nHas) + " of " + std::to_string(g_aSchemaFeatures.size()) + " schema features");
    const auto List = [&str](const char* pszLabel, const std::vector<std::string>& aItems) {
        if (aItems.empty()) {
            str += Line(pszLabel, "none");
            return;
        }
        // The label goes on the first row only; the rest get a blank one and stay in the same
        // column.
        for (size_t i = 0; i < aItems.size(); ++i) str += Line(i == 0 ? pszLabel : "", aItems[i]);
    };
    List("  lacks", aLacks);
    List("  adds", aAdds);
    // "lacks" and "adds" print "none" when empty, but "differs" is left out altogether.
    if (!aDiffers.empty()) List("  differs", aDiffers);
    return str;
}
}  // namespace

// Builds the whole report as one string. An empty result means the log could not be opened, and
// only then is *pstrError written; PrintInfo relies on this. Damage met while reading does not
// empty the text: it is returned through *pstrReadProblem, which is cleared first so that an old
// message cannot survive.
std::string InfoText(const std::filesystem::path& path, std::string* pstrError, std::string* pstrReadProblem) {
    pstrReadProblem->clear();
    const QVDjnlDeviceJournal reader(path);
    const std::string strProblem = ReaderProblem(reader, path);
    if (!strProblem.empty()) {
        *pstrError = CannotOpenMessage(path, strProblem);
        return std::string();
    }
    const std::pair<uint16_t, uint16_t> contentInfo = reader.GetContentInfo();
    const SchemaComparison comparison = CompareWithSchema(reader);
    const int64_t llEvents = reader.GetNrOfEvents();
    // Every row is read (in runs, so memory stays bounded), so that a row
    // that fails its checksum is known as well as damage the open found.
    int64_t llRead = 0;
    std::vector<QVDjnlEvent> aEvents;
    while (llRead < llEvents && reader.GetStatus() == QVClaStatus::eOk) {
        // The last run is cut to what remains: if a run were 1000 events, a log of 2500 would be
        // asked for 1000, 1000 and 500.
        const size_t nAsk = static_cast<size_t>(std::min(g_llEventRun, llEvents - llRead));
        const size_t nRead = reader.GetEvents(llRead, nAsk, &aEvents);
        llRead += static_cast<int64_t>(nRead);
        // A short run ends the scan even if the status is still good; a run of 0 events would
        // otherwise repeat forever. llRead then stays below llEvents, and ScanProblem below is
        // given both.
        if (nRead < nAsk) break;
    }

    std::string str = Line("file", ShownName(path));
    str += Line("content", ContentText(contentInfo));
    str += Line("events", std::to_string(llEvents));
    str += Line("sample rate", FormatDouble(reader.GetSampleRate()) + " Hz");

    const QVCmnTime tmStart = reader.GetStartTime();
    str += Line("start time", tmStart.IsValid() ? FormatIsoUtc(tmStart.GetNanosecondsSinceEpoch()) : "not set");
    const int64_t llDuration = reader.GetDuration().GetTimeDiff();
    str += Line("duration", llDuration == g_llTimeUnset ? "not set"
                                                        : FormatSeconds(llDuration) + " s (" +
                                                              std::to_string(llDuration) + " ns)");

    const std::vector<QVDjnlDeviceInfo> aDevices = reader.GetDevicesInfo();
    str += Line("devices", std::to_string(aDevices.size()) + (aDevices.size() == 1 ? " entry" : " entries") +
                               " in the device table (values 1, 2, 3)");
    for (size_t i = 0; i < aDevices.size() && i < g_nDevicesListed; ++i) {
        const QVDjnlDeviceInfo& device = aDevices[i];
        str += Line("", std::to_string(i) + ": " + std::to_string(device.m_nValue1) + ", " +
                            std::to_string(device.m_nValue2) + ", " + std::to_string(device.m_nValue3));
    }
    // With 40 entries, rows 0 to 31 are printed and this one says "... and 8 more".
    if (aDevices.size() > g_nDevicesListed) {
        str += Line("", "... and " + std::to_string(aDevices.size() - g_nDevicesListed) + " more");
    }

    // After every value is read: one whose slots fail their checks is
    // damage too, and the value shown for it ("not set", a shorter device
    // table) is no data.
    *pstrReadProblem = ScanProblem(path, reader.GetStatus(), llRead, llEvents);

    str += FeaturesText(comparison, contentInfo.second);

    std::error_code ec;
    // The error_code overload does not throw, so a failed size query costs only this line of the
    // report and not the values gathered before it.
    const uintmax_t nSize = std::filesystem::file_size(path, ec);
    if (ec) {
        str += Line("size", "unknown (" + ec.message() + ")");
    } else {
        std::string strSize = std::to_string(nSize) + " bytes";
        // Guards the division for a log without events. For example, 1000 bytes and 30 events give
        // "33.3 bytes per event".
        if (llEvents > 0) {
            char aPerEvent[64];
            std::snprintf(aPerEvent, sizeof aPerEvent, ", %.1f bytes per event",
                          static_cast<double>(nSize) / static_cast<double>(llEvents));
            strSize += aPerEvent;
        }
        str += Line("size", strSize);
    }
    return str;
}

// Checks the path before a reader is made for it. A bad path and a log the reader cannot open both
// end with the same exit code.
int RunInfo(const std::filesystem::path& path) {
    const std::string strProblem = PathProblem(path);
    if (!strProblem.empty()) {
        PrintError(CannotOpenMessage(path, strProblem));
        return g_nExitCannotOpen;
    }
    return PrintInfo(path, g_nExitCannotOpen);
}

// The caller chooses the exit code for a log that cannot be opened. A log that opens but is
// damaged still has its text written, with the read problem handed on to WriteCommandOutput, whose
// result becomes the exit code.
int PrintInfo(const std::filesystem::path& path, int nExitUnreadable) {
    std::string strError;
    std::string strReadProblem;
    const std::string strText = InfoText(path, &strError, &strReadProblem);
    if (strText.empty()) {
        PrintError(strError);
        return nExitUnreadable;
    }
    return WriteCommandOutput(std::filesystem::path("-"), strText, strReadProblem);
}

// The path string is filled in by parsing, after this function has returned. The callback shares
// ownership of it, so the raw pointer given to AddLogArgument stays good only as long as a copy of
// that callback is kept.
CommandRun AddInfoCommand(CLI::App* pApp) {
    CLI::App* pCommand = pApp->add_subcommand(
        "info", "Show what a log holds: content, events, times, devices, features, size; a damaged or "
                "cut-short log also gets verify's summary in one line on stderr (exit 1)");
    auto pstrPath = std::make_shared<std::string>();
    AddLogArgument(pCommand, pstrPath.get());
    return [pstrPath] { return RunOnLog(*pstrPath, RunInfo); };
}

}  // namespace Djnl::Tool
