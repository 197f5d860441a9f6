// The board's audio-codec link (see board_codec.h).
#include "src/audio/chip/board_codec.h"

#include "src/base/app_log.h"

codec_desc_t bsp_codec_link;

extern "C" {

int bsp_link_codec(void) {
  app_dbg_printf(APP_DBG_DEVINIT, "bsp_link_codec(ENABLE_WM8978_CODEC)");
  bsp_codec_link = codec_desc_t{};
  bsp_codec_link.bus.if_type = AUCODEC_IF_I2C;
  bsp_codec_link.bus.i2c_bus = CODEC_WM8978_BUS;
  bsp_codec_link.bus.i2c_addr = CODEC_WM8978_BUS_ADDR;
  return codec_wm8978_link(&bsp_codec_link);
}

}  // extern "C"
