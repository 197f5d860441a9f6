// The external audio codec's context (the record alone so far).
#include "src/audio/extaud.h"

namespace {
extaud_ctx_t g_extaud;
}  // namespace

extern "C" extaud_ctx_t* extaud_ctx(void) { return &g_extaud; }
