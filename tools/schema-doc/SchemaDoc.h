// The schema tables of docs/format.md, printed from the library's table.
#pragma once

#include <string>

namespace Djnl::SchemaDoc {

// The block that docs/format.md holds under "The device event log on the
// archive": a marker line, the content identity, one row per schema feature
// (Djnl::g_aSchemaFeatures), the row size, and an end marker; every line
// ends in "\n". The document holds exactly this text, once
// (tests/tool/SchemaDocTest.cpp), so it cannot drift from the library.
std::string SchemaTablesMarkdown();

// The first and the last line of the block (without their "\n").
extern const char* const g_pszBeginMarker;
extern const char* const g_pszEndMarker;

}  // namespace Djnl::SchemaDoc
