// The 3A enable record: storing it starts each enabled algorithm that has
// not been initialised yet.
#include "src/img/aaa/aaa_ctrl.h"

#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"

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
  const img_aaa_state& st = img_store.aaa;
  if (g_ctrl.ae == 1 && st.ae_ready == 0) img_algo_aaa_init(IMG_AAA_INIT_AE);
  if (g_ctrl.awb == 1 && st.awb_ready == 0) img_algo_aaa_init(IMG_AAA_INIT_AWB);
  if (g_ctrl.adj == 1 && st.adj_ready == 0) img_algo_aaa_init(IMG_AAA_INIT_ADJ);
  return 0;
}

void img_aaa_ctrl_reset(void) { g_ctrl = img_aaa_ctrl{}; }

}  // extern "C"
