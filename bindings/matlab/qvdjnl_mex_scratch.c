/* The one malloc'd buffer of a MEX function, freed at its next call or
   when it is unloaded: an error raised, or an mx allocation that fails,
   leaves the function without running the code after it. */
#include "qvdjnl_mex.h"

#include <stdlib.h>

static void* g_pScratch = NULL;
static int g_bAtExit = 0;

void qvdjnl_mex_scratch_free(void) {
    free(g_pScratch);
    g_pScratch = NULL;
}

void qvdjnl_mex_begin(void) {
    if (!g_bAtExit) {
        mexAtExit(qvdjnl_mex_scratch_free);
        g_bAtExit = 1;
    }
    qvdjnl_mex_scratch_free();
}

void* qvdjnl_mex_scratch(size_t bytes) {
    void* p = realloc(g_pScratch, bytes == 0 ? 1 : bytes);
    if (p == NULL) return NULL;
    g_pScratch = p;
    return p;
}
