// The part of a file object's state that QVClaFile answers inline, so that
// the common cases cost no call into the library: a value of the row the
// reader has just checked, a value of the row the writer is filling that
// does not complete it, a reader's row count while the writer has not
// changed it, and the content info. Everything else (a row to check or
// start, the value that completes a row, an argument to refuse, a count to
// take afresh) goes to the library, which decides it in full and keeps
// this state.
//
// Owned and kept by the library; callers of QVClaFile never touch it. One
// thread per file object, as for the object itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Cla {

// A sample feature's place in the row.
struct RowField {
    uint32_t m_nOffset;  // bytes from the start of the row
    uint32_t m_nWidth;
};

struct FastView {
    // Per sample feature; valid whenever m_nGetFields or m_nSetFields is not 0.
    const RowField* m_pFields = nullptr;

    // Reader. When m_nGetFields != 0: row m_llGetRow (>= 0) is committed,
    // passed its check and lies at m_pGetRow, and its first m_nGetFields
    // features may be copied from there.
    uint32_t m_nGetFields = 0;
    int64_t m_llGetRow = -1;
    const uint8_t* m_pGetRow = nullptr;

    // Writer. When m_nSetFields != 0 (at most 64): row m_llSetRow (>= 0) is
    // being filled at m_pSetRow; bit n of m_nSetMask = feature n is set, and
    // the row is complete when the mask equals m_nFullMask.
    uint32_t m_nSetFields = 0;
    int64_t m_llSetRow = -1;
    uint8_t* m_pSetRow = nullptr;
    uint64_t m_nSetMask = 0;
    uint64_t m_nFullMask = 0;

    // Row count. When m_bRowsInMemory (a writer): m_llRows.
    // Reader: when m_pRowsWord is not null, the file holds m_llRows rows
    // while the header's committed-count word (at m_pRowsWord) still holds
    // m_nRowsWord and its checksum word (at m_pLayoutWord) m_nLayoutWord, as
    // stored; a live writer that commits a row or rewrites the layout
    // changes one of them.
    bool m_bRowsInMemory = false;
    const std::atomic<uint64_t>* m_pRowsWord = nullptr;
    const std::atomic<uint32_t>* m_pLayoutWord = nullptr;
    uint64_t m_nRowsWord = 0;
    uint32_t m_nLayoutWord = 0;
    int64_t m_llRows = 0;

    // When m_bContentKnown: the content info, (0, 0) for an invalid object.
    bool m_bContentKnown = false;
    uint16_t m_nContentType = 0;
    uint16_t m_nContentVersion = 0;

    // True, with *ppFrom where the N-byte value of feature nIndex in row
    // llRow may be read inline; false when the library decides the read.
    template <size_t N>
    bool GetSlot(int32_t nIndex, int64_t llRow, const uint8_t** ppFrom) const {
        const auto nField = static_cast<uint32_t>(nIndex);
        if (nField >= m_nGetFields || llRow != m_llGetRow) return false;
        const RowField field = m_pFields[nField];
        if (field.m_nWidth != N) return false;
        *ppFrom = m_pGetRow + field.m_nOffset;
        return true;
    }

    // True, with *ppTo where the N-byte value of feature nIndex in row llRow
    // is to be stored inline, and the feature noted as set: the caller
    // stores the value at once. False when the library must decide the
    // write, and for the value that completes the row (the library seals it).
    template <size_t N>
    bool SetSlot(int32_t nIndex, int64_t llRow, uint8_t** ppTo) {
        const auto nField = static_cast<uint32_t>(nIndex);
        if (nField >= m_nSetFields || llRow != m_llSetRow) return false;
        const RowField field = m_pFields[nField];
        const uint64_t nMask = m_nSetMask | (uint64_t{1} << nField);
        if (field.m_nWidth != N || nMask == m_nFullMask) return false;
        m_nSetMask = nMask;
        *ppTo = m_pSetRow + field.m_nOffset;
        return true;
    }

    // True, with *pllRows, when the row count is known without the library.
    bool KnownRows(int64_t* pllRows) const {
        if (m_bRowsInMemory) {
            *pllRows = m_llRows;
            return true;
        }
        if (m_pRowsWord == nullptr) return false;
        // The count first (acquire: the rows it counts are then in place),
        // then the checksum word, in the order the writer changes them.
        if (m_pRowsWord->load(std::memory_order_acquire) != m_nRowsWord ||
            m_pLayoutWord->load(std::memory_order_relaxed) != m_nLayoutWord) {
            return false;
        }
        *pllRows = m_llRows;
        return true;
    }
};

// The header words are read in place in the file's mapping.
static_assert(sizeof(std::atomic<uint64_t>) == 8 && std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);

}  // namespace Cla
