/*
 * Keeps one static encoder context and hands out its address.
 */
#include "src/iav/cavlc_enc.h"

namespace {

CAVLC_ENC_CTX g_ctx = {0, 0, -1, {}};

}  // namespace

CAVLC_ENC_CTX* cavlc_enc_ctx(void) { return &g_ctx; }
