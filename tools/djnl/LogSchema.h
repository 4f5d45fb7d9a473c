// The features a device event log should have, and how a file compares.
#pragma once

#include <QVDjnlDeviceJournal.h>
#include <QVDjnlSchema.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Djnl::Tool {

// The schema is the library's: Djnl::g_aSchemaFeatures (QVDjnlSchema.h).

// The file's features measured against the schema, matched by id within
// each list (global or sample), as the reader matches them.
struct SchemaComparison {
    struct Known {
        const SchemaFeature* m_pSchema;  // an entry of g_aSchemaFeatures
        size_t m_nInFile;     // features in the file with this id and scope
        size_t m_nDiffering;  // of those, whose definition is not the schema's
    };
    struct Extra {
        bool m_bGlobal;
        int32_t m_nId;
        std::string m_strName;  // UTF-8
        int32_t m_nType;
    };
    std::vector<Known> m_aKnown;  // one per schema feature, schema order
    std::vector<Extra> m_aExtra;  // features the schema does not have, the first ms_nMaxExtraListed
    size_t m_nExtra = 0;          // all of them
    size_t m_nGlobalFeatures = 0;
    size_t m_nSampleFeatures = 0;

    static constexpr size_t ms_nMaxExtraListed = 20;
};

// Compares the feature lists of an open log with the schema.
SchemaComparison CompareWithSchema(const QVDjnlDeviceJournal& reader);

// "device event log, content type 553, version 3" for (content type,
// content version), with a note for versions without "SignalValueValid".
std::string ContentText(std::pair<uint16_t, uint16_t> contentInfo);

// A feature name as UTF-8 (wchar_t holds UTF-16 on Windows, UTF-32
// elsewhere); a code unit that is no character becomes U+FFFD.
std::string WideToUtf8(const std::wstring& str);

}  // namespace Djnl::Tool
