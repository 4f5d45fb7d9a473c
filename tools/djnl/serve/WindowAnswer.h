// The answer of `djnl serve` for what a page shows (docs/view.md, "The
// protocol"): a data object of `djnl view`'s format, version 1, for one
// view of a log at one width, made from the log's index. Its lanes and
// series are the whole log's (as far as it is indexed), so that every
// answer of one log draws into the same charts; its window is the whole
// log's, so that the page's zoom-out limits stay; and it holds either
//   - every event of the view (raw), when the index's blocks that overlap
//     the view hold at most g_nServeRawEvents rows: exactly the events
//     `djnl dump` lists, or
//   - the summary level whose buckets (of the whole window, as in `djnl
//     view`) are at most 2 a pixel across the view and, for a page that
//     zoomed out meanwhile, the level before it, with the buckets that
//     overlap the view only.
// The work is in proportion to the view: a pass over the blocks' time
// spans, the entries of the blocks that overlap it, and the rows of those
// blocks only that straddle a bucket border (at most about one a border),
// read in parts on several readers at once.
#pragma once

#include "serve/LogIndex.h"
#include "view/ViewData.h"

#include <QVDjnlDeviceJournal.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Djnl::Tool {

constexpr size_t g_nServeRawEvents = 200000;     // rows read for a raw answer at most (about 7 MB of JSON)
constexpr uint64_t g_nServeMaxWidth = 4096;      // css px an answer is made for at most (its columns: 2 buckets a px)
constexpr uint64_t g_nServeDefaultWidth = 1200;  // when the request names none (the page's first answer)
constexpr size_t g_nServeReaders = 4;            // readers (and threads) an answer reads straddling blocks with at most
constexpr uint64_t g_nServeRowsAThread = 16384;  // rows a thread of an answer reads at least (a thread costs some 50 us)

struct WindowAsk {
    std::optional<double> m_dFrom;  // the view, seconds since the start; the whole window when unset
    std::optional<double> m_dTo;
    uint64_t m_nWidth = g_nServeDefaultWidth;  // 1 to g_nServeMaxWidth
    std::vector<int32_t> m_anDevices;  // only these lanes; all when empty
    std::vector<int32_t> m_anSignals;  // only series of these ids (the lanes' marks still count every event); all when empty
};

// apReaders: one to g_nServeReaders readers of the index's log, none in
// use elsewhere during the call: raw answers are read through the first,
// straddling blocks in parts through as many as there are, each on a
// thread of its own (the first on the caller's). A row that cannot be read
// ends the answer's rows there (what lies after it in the log is left out)
// and the answer says the log is damaged.
ViewData WindowAnswer(const LogIndex& index, const std::vector<const QVDjnlDeviceJournal*>& apReaders,
                      const WindowAsk& ask);

}  // namespace Djnl::Tool
