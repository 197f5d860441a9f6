// Digital zoom: the factor query (see img_dz.h).
#include "src/img/manager/img_dz.h"

uint32_t img_dz_get_factor(uint32_t pipe) {
  (void)pipe;
  return IMG_DZ_FACTOR_ONE;
}
