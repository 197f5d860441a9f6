// The 3A enable record (copy-out and store only so far).
#include "src/img/aaa_ctrl.h"

namespace {
img_aaa_ctrl g_ctrl;
}  // namespace

extern "C" {

int img_get_aaa_ctrl(img_aaa_ctrl* out) {
  if (!out) return -1;
  *out = g_ctrl;
  return 0;
}

int img_set_aaa_ctrl(const img_aaa_ctrl* in) {
  if (!in) return -1;
  g_ctrl = *in;
  return 0;
}

}  // extern "C"
