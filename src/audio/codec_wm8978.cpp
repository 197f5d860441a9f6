#include "src/audio/codec_wm8978.h"

// The driver's operations are not there yet: the link keeps no operations.
int codec_wm8978_register(codec_link_t* link) {
  if (link) link->ops = nullptr;
  return 0;
}
