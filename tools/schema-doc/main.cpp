// schema-doc: prints the schema tables of docs/format.md from the library's
// table. Paste the output over the block between the document's markers.
#include "SchemaDoc.h"

#include <cstdio>

int main(int argc, char** /*argv*/) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: schema-doc (prints the schema tables of docs/format.md)\n");
        return 64;
    }
    const std::string str = Djnl::SchemaDoc::SchemaTablesMarkdown();
    if (std::fwrite(str.data(), 1, str.size(), stdout) != str.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "schema-doc: cannot write to standard output\n");
        return 1;
    }
    return 0;
}
