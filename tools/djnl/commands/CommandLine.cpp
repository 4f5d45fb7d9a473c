/*
 * Checks command arguments and runs a command's work on its log. Each parser reports bad text
 * itself through PrintError and returns false with the caller's value untouched, so a caller only
 * has to stop. RunOnLog turns the FILE argument into a path, first copying standard input for '-',
 * and maps failures to exit codes.
 */
#include "commands/CommandLine.h"

#include "commands/Commands.h"
#include "io/LogOpen.h"
#include "io/StandardInput.h"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

namespace Djnl::Tool {

void AddLogArgument(CLI::App* pCommand, std::string* pstrPath) {
    pCommand->add_option("FILE", *pstrPath, "The log ('-': read it whole from standard input)")->required();
}

int RunOnLog(const std::string& strPath, const std::function<int(const std::filesystem::path&)>& run) {
    const bool bStandardInput = strPath == "-";
    // Declared outside the try so that the temporary copy outlives run and the catch; its
    // destructor removes it on every return.
    StandardInputCopy copy;
    if (bStandardInput && !copy.Make()) return copy.InputRefused() ? g_nExitCannotOpen : g_nExitFailure;
    const std::filesystem::path path = bStandardInput ? copy.Path() : std::filesystem::u8path(strPath);
    try {
        return run(path);
    } catch (const std::exception& e) {
        PrintError("djnl: " + Quoted(path) + ": " + e.what());
        return g_nExitFailure;
    }
}

bool OutputNamed(const CLI::App& command, const std::string& strOutput) {
    // A count of 0 means the option was not given, so an empty strOutput is then accepted.
    if (command.count("--output") == 0 || !strOutput.empty()) return true;
    PrintError("djnl: --output: an empty path names no file; give a file name, or '-' for standard output");
    return false;
}

bool ParseWhole(const std::string& strOption, const std::string& strText, int64_t llMin, int64_t llMax,
                int64_t* pllValue) {
    size_t nEnd = 0;
    long long ll = 0;
    try {
        ll = std::stoll(strText, &nEnd, 10);
    } catch (const std::out_of_range&) {
        // Caught before std::exception, its base class, so that too many digits are not reported
        // as "not a number".
        PrintError("djnl: " + strOption + ": out of range: " + strText);
        return false;
    } catch (const std::exception&) {
        nEnd = 0;
    }
    // stoll stops at the first character it cannot use: "12x" gives nEnd 2 against size 3 and is
    // refused.
    if (nEnd == 0 || nEnd != strText.size()) {
        PrintError("djnl: " + strOption + ": not a number: " + strText);
        return false;
    }
    if (ll < llMin) {
        PrintError("djnl: " + strOption + ": must be " + std::to_string(llMin) + " or more");
        return false;
    }
    if (ll > llMax) {
        PrintError("djnl: " + strOption + ": must be " + std::to_string(llMax) + " or less");
        return false;
    }
    *pllValue = ll;
    return true;
}

bool ParseDevice(const std::string& strOption, const std::string& strText, int32_t* pnValue) {
    int64_t ll = 0;
    // The int32_t limits make the narrowing cast below lossless.
    if (!ParseWhole(strOption, strText, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    &ll)) {
        return false;
    }
    *pnValue = static_cast<int32_t>(ll);
    return true;
}

bool ParseSeconds(const std::string& strOption, const std::string& strText, bool bNonNegative, double* pdValue) {
    size_t nEnd = 0;
    double d = 0.0;
    try {
        d = std::stod(strText, &nEnd);
    } catch (const std::out_of_range&) {
        PrintError("djnl: " + strOption + ": out of range: " + strText);
        return false;
    } catch (const std::exception&) {
        nEnd = 0;
    }
    // stod reads "nan" and "inf" whole, so only isfinite refuses them; "1e3" passes as 1000.
    if (nEnd == 0 || nEnd != strText.size() || !std::isfinite(d)) {
        PrintError("djnl: " + strOption + ": not a number: " + strText);
        return false;
    }
    if (bNonNegative && d < 0.0) {
        PrintError("djnl: " + strOption + ": must be 0 or more");
        return false;
    }
    *pdValue = d;
    return true;
}

}  // namespace Djnl::Tool
