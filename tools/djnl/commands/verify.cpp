// djnl verify: the archive's full check of a log, one line per finding.
#include "commands/CommandLine.h"
#include "commands/Commands.h"
#include "io/LogOpen.h"
#include "LogSchema.h"
#include "io/OsReason.h"
#include "io/OutputFile.h"

#include <QVClaVerify.h>
#include <QVDjnlDeviceJournal.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace Djnl::Tool {

namespace {
// Pads the label to ten columns so that the values line up: "rows" is followed by six spaces. A
// longer label is not cut at ten, but anything past 31 characters is lost to the buffer size.
std::string Line(const char* pszLabel, const std::string& strValue) {
    char aLabel[32];
    std::snprintf(aLabel, sizeof aLabel, "%-10s", pszLabel);
    return aLabel + strValue + "\n";
}

std::string Rows(int64_t ll) { return std::to_string(ll) + (ll == 1 ? " row" : " rows"); }

// Schema features the file lacks: no damage, but a reader fills their
// values with zero bytes.
std::string SchemaFinding(const std::filesystem::path& path) {
    // Opens the log anew, after the archive check has finished, so this can fail even though the
    // check passed. The reason then becomes the text of the schema line; the exit code stays as it
    // was.
    const QVDjnlDeviceJournal reader(path);
    if (!reader.IsValid()) return "cannot be read: " + FailureReason(reader.GetStatus(), reader.GetOsError());
    const SchemaComparison comparison = CompareWithSchema(reader);
    std::string strLacks;
    for (const SchemaComparison::Known& known : comparison.m_aKnown) {
        // A feature counts as lacking when the file holds fewer values than the schema states.
        // With 4 in the schema, a file with 2 yields the name and "(2 of 4)", one with 0 the name
        // alone, and one with 4 or more nothing.
        if (known.m_nInFile >= known.m_pSchema->m_nCount) continue;
        if (!strLacks.empty()) strLacks += ", ";
        strLacks += std::string("\"") + known.m_pSchema->m_pszName + "\"";
        if (known.m_nInFile > 0) {
            strLacks += " (" + std::to_string(known.m_nInFile) + " of " + std::to_string(known.m_pSchema->m_nCount) + ")";
        }
    }
    if (strLacks.empty()) return "all " + std::to_string(g_aSchemaFeatures.size()) + " features of a device event log";
    return "lacks " + strLacks + " (not damage; readers see zero bytes there)";
}
}  // namespace

// Gathers the findings in one string and writes it at the end, so a log that cannot be opened
// leaves standard output empty and gives only a line on standard error.
int RunVerify(const std::filesystem::path& path) {
    const std::string strProblem = PathProblem(path);
    if (!strProblem.empty()) {
        PrintError(CannotOpenMessage(path, strProblem));
        return g_nExitCannotOpen;
    }
    const QVClaVerifyReport report = QVClaVerifyFile(path);
    // Damage is a finding to report, not a failure to open: only a status other than eOk and
    // eDamaged ends the command here. The reason is then looked up with OS error 0, which makes
    // OpenFailureReason probe the path itself if the open failed.
    const bool bDamaged = report.m_eStatus == QVClaStatus::eDamaged;
    if (report.m_eStatus != QVClaStatus::eOk && !bDamaged) {
        // The report's detail names the OS call and its error number; the
        // message gives the reason in words instead.
        const std::string strReason = OpenFailureReason(path, report.m_eStatus, 0);
        PrintError(CannotOpenMessage(path, strReason));
        return g_nExitCannotOpen;
    }
    // Tested for damaged archives too, so an archive of another kind is refused whatever its
    // state, before any line is built.
    if (report.m_nContentType != g_nContentType) {
        PrintError(CannotOpenMessage(path, "not a device event log (a column archive of content type " +
                                               std::to_string(report.m_nContentType) + ")"));
        return g_nExitCannotOpen;
    }

    std::string str = Line("file", ShownName(path) + " (" + std::to_string(report.m_nFileSize) + " bytes)");
    // The format version holds the major version in its upper 16 bits, the minor in the lower.
    str += Line("header", "ok: archive format " + std::to_string(report.m_nFormatVersion >> 16) + "." +
                              std::to_string(report.m_nFormatVersion & 0xFFFF) + ", content type " +
                              std::to_string(report.m_nContentType) + ", version " +
                              std::to_string(report.m_nContentVersion));
    std::string strRows = Rows(report.m_llRowsCommitted) + " committed";
    // A negative value leaves this part out; 0 is shown, as it says that no row was made durable.
    if (report.m_llRowsDurable >= 0) strRows += ", " + std::to_string(report.m_llRowsDurable) + " made durable by a flush";
    str += Line("rows", strRows);
    // Such rows are told for information only: they do not touch bDamaged, so the result can still
    // be "sound".
    if (report.m_llUnsealedRows > 0) {
        str += Line("tail", Rows(report.m_llUnsealedRows) +
                                " unsealed after the committed ones, left by a writer that did not finish them "
                                "(not damage; readers leave them out)");
    }
    str += Line("close", report.m_bCleanClose ? "the writer closed the file"
                                              : "the writer did not close the file (killed, crashed or still writing)");
    // Row 0 is a valid first damaged row, so the test is against 0 inclusive; a negative value
    // means that there is none.
    if (report.m_llFirstDamagedRow >= 0) {
        str += Line("damage", "row " + std::to_string(report.m_llFirstDamagedRow) + " is the first damaged row (" +
                                  Rows(report.m_llDamagedRows) + " damaged)");
    }
    // Compares what the writer stated with what is left: closed with 1000 rows and 900 committed
    // ones found, the line says that 900 rows remain.
    if (report.m_llRowsMissing > 0) {
        str += Line("damage", "the file ends early: the writer closed it with " + Rows(report.m_llRowsInHeader) +
                                  ", " + Rows(report.m_llRowsCommitted) + " remain (cut or truncated)");
    }
    if (report.m_nFirstDamagedGlobal >= 0) {
        str += Line("damage", "global value " + std::to_string(report.m_nFirstDamagedGlobal) +
                                  " is damaged (a file-wide value or device table entry)");
    }
    // Left out for a damaged log. Lacking features change neither the result line nor the exit
    // code.
    if (report.m_eStatus == QVClaStatus::eOk) str += Line("schema", SchemaFinding(path));
    if (!report.m_strDetail.empty()) str += Line("summary", report.m_strDetail);
    // Follows from the archive status alone, whichever lines were added above.
    str += Line("result", bDamaged ? "damaged" : "sound");

    OutputFile output;
    // No file is opened on output, so the text goes to standard output. Commit tells whether it
    // arrived; if not, even a sound log ends with g_nExitFailure.
    output.Write(str);
    std::string strError;
    if (!output.Commit(&strError)) {
        PrintError("djnl: cannot write to standard output: " + strError);
        return g_nExitFailure;
    }
    return bDamaged ? g_nExitFailure : g_nExitOk;
}

CommandRun AddVerifyCommand(CLI::App* pApp) {
    CLI::App* pCommand = pApp->add_subcommand(
        "verify", "Check the header, feature table and every checksum; exit 0 sound, 1 damaged, 2 cannot open");
    // Shared with the returned callable because the parser fills the string through a raw pointer
    // after this function has returned.
    auto pstrPath = std::make_shared<std::string>();
    AddLogArgument(pCommand, pstrPath.get());
    return [pstrPath] { return RunOnLog(*pstrPath, RunVerify); };
}

}  // namespace Djnl::Tool
