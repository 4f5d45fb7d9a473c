// Opening the log: from the constructor until the first GetEvent answered,
// across log sizes.
#include "Adapters.h"
#include "BenchBodies.h"

namespace Bench {

void RegisterOpenBenchmarks() { RegisterOpen("BM_Open", BM_Open<DjnlWriter, DjnlReader>); }

}  // namespace Bench
