// Auto-focus algorithm: the shared records and the two parts the lens hooks
// use (see the header).
#include "src/img/aaa/af_algo.h"

extern "C" {

AF_CTX af_ctx = {};
AF_TUNING af_tuning = {};

void af_range_hook_default(uint32_t mode) {
  (void)mode;
  af_ctx.b1 = af_ctx.range_start = af_ctx.p1;
  af_ctx.b2 = af_ctx.range_end = af_ctx.p2;
}

void af_lens_setup_0e(AF_LENS_HOOKS* hooks, AF_ALGO_OPS* ops) {
  (void)hooks;
  (void)ops;
}

}  // extern "C"
