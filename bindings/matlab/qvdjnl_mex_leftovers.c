/* What a MEX function holds that MATLAB does not free for it: one malloc'd
   buffer and one open reader. An error raised, or an mx allocation that
   fails, leaves the function without running the code after it; what it
   held is released at its next call, or when it is unloaded. */
#include "qvdjnl_mex.h"

#include <assert.h>
#include <stdlib.h>

static void* g_pScratch = NULL;
static qvdjnl_reader* g_pReader = NULL;
static int g_bAtExit = 0;

void qvdjnl_mex_scratch_free(void) {
    free(g_pScratch);
    g_pScratch = NULL;
}

void qvdjnl_mex_close_reader(void) {
    qvdjnl_reader_close(g_pReader);
    g_pReader = NULL;
}

static void ReleaseAll(void) {
    qvdjnl_mex_close_reader();
    qvdjnl_mex_scratch_free();
}

void qvdjnl_mex_begin(void) {
    if (!g_bAtExit) {
        mexAtExit(ReleaseAll);
        g_bAtExit = 1;
    }
    ReleaseAll();
}

void* qvdjnl_mex_scratch(size_t bytes) {
    void* p = realloc(g_pScratch, bytes == 0 ? 1 : bytes);
    if (p == NULL) return NULL;
    g_pScratch = p;
    return p;
}

void qvdjnl_mex_hold_reader(qvdjnl_reader* r) {
    assert(g_pReader == NULL || g_pReader == r);
    g_pReader = r;
}
