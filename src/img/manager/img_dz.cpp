// Digital zoom: the factor query (see img_dz.h).
#include "src/img/manager/img_dz.h"

#include "src/img/dzoom/img_dzoom.h"

uint32_t img_dz_get_factor(uint32_t pipe) {
  (void)pipe;
  if (dzoom_ctx.state < DZ_IDLE || dzoom_ctx.zf == 0) return IMG_DZ_FACTOR_ONE;
  return uint32_t(dzoom_ctx.zf);
}
