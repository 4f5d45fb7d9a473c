// The health of a column archive file as its open finds it: the file-wide
// findings that need no pass over the rows.
#pragma once

#include <QVClaStatus.h>

#include <cstdint>
#include <string>

// Damage in the head of a file: a global value, the sample rate or the
// state with no sound slot or (after a clean close) with a copy that fails
// its checksum, a committed count that fails its check, a cleanly closed
// file cut short. The value a reader hands out for a pair with one sound
// copy is still right, but the file has lost the redundancy that protects
// it, so such a file is damaged for every reader.
struct QVClaHealth {
    bool m_bSound = true;
    int32_t m_nFirstDamagedGlobal = -1;  // -1 when every global value is sound
    // A cleanly closed file cut short: the count it was closed with and the
    // whole rows that remain; both -1 when the file is not cut short.
    int64_t m_llRowsClosedWith = -1;
    int64_t m_llRowsRemaining = -1;
    // The findings in the words `djnl verify` uses in its summary, joined
    // by "; "; empty for a sound file.
    std::string m_strDetail;
};
