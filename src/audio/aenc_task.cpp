// The audio encode task's context (the record alone so far; the task is
// not there yet).
#include "src/audio/aenc_task.h"

namespace {
aenc_ctx_t g_aenc;
}  // namespace

extern "C" aenc_ctx_t* aenc_ctx(void) { return &g_aenc; }
