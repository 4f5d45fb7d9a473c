/*
 * Forwards each call to the log; an append succeeds only if AddEvent returns nRow.
 */
#include "Adapters.h"

namespace Bench {

bool DjnlWriter::Append(const QVDjnlEvent& event, int64_t nRow) { return m_Writer.AddEvent(event) == nRow; }

bool DjnlReader::Get(int64_t nRow, QVDjnlEvent* pEvent) const { return m_Reader.GetEvent(nRow, pEvent); }

}  // namespace Bench
