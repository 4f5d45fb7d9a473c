// An in-memory stand-in for the column archive file that records every call
// and fails the calls a test chooses. It defines QVClaFile's members itself,
// so a program built with it must not link the column archive library.
#pragma once

#include <QVClaFeature.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace DjnlScripted {

// One call on a file object, with the arguments that matter for it.
struct Call {
    std::string m_strOp;          // the member function's name
    int32_t m_nIndex = -1;        // feature index, or the position of a feature fetch
    int64_t m_llRow = 0;          // sample calls only
    size_t m_nBytes = 0;          // data calls only
    std::vector<uint8_t> m_aBytes;  // what a set call was given
};

// Everything a path holds, and how calls on it are to fail. A created file
// resets the content and keeps the knobs.
struct PathState {
    // Content.
    uint16_t m_nContentType = 0;
    uint16_t m_nContentVersion = 0;
    std::vector<QVClaFeature> m_aGlobals;
    std::vector<QVClaFeature> m_aSamples;
    std::map<int32_t, std::vector<uint8_t>> m_aGlobalData;
    std::map<std::pair<int32_t, int64_t>, std::vector<uint8_t>> m_aSampleData;
    int64_t m_llRows = 0;
    double m_dSampleRate = 0.0;
    bool m_bExists = false;

    // Knobs.
    bool m_bFailOpen = false;                 // the object is invalid
    std::set<int32_t> m_aFailAddIds;          // adds of features with these ids give -1
    std::set<int32_t> m_aFailSampleIndices;   // sample writes at these indices fail
    bool m_bFailAllSampleWrites = false;      // as a full disk would
    std::set<int32_t> m_aFailGlobalIndices;   // global writes at these indices fail
    std::set<size_t> m_aFailGlobalFetches;    // GetGlobalFeature(Id) at these positions fails
    bool m_bForceRowsMinusOne = false;        // GetNrOfSamples gives -1
    std::set<int64_t> m_aDamagedRows;         // row reads of these rows fail (a checksum that fails)
    bool m_bDamageMet = false;                // a damaged row was read: GetStatus says eDamaged
    int64_t m_llRowLimit = -1;                // appends stop at this many rows (a full disk); -1: none
    bool m_bFailClose = false;                // Close cannot complete the file

    std::vector<Call> m_aCalls;

    // The calls named strOp, in order.
    std::vector<Call> CallsOf(const std::string& strOp) const;
};

// The state of a path; created empty on first use.
PathState& StateOf(const std::string& strPath);
void ResetAll();

// Width of a value of the feature, as the archive checks it.
size_t WidthOf(const QVClaFeature& feature);

}  // namespace DjnlScripted
