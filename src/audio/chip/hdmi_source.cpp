// The audio core as the HDMI I2S source (see hdmi_source.h).
#include "src/audio/chip/hdmi_source.h"

#include <string.h>

#include "src/audio/chip/codec_chip.h"
#include "src/audio/chip/dai.h"

namespace {

uint32_t core_ratio(uint32_t rate) {
  const int r = aucodec_mclk_ratio(rate);
  // A negative ratio becomes 0, because cast to unsigned a -1 would read as 4294967295.
  return r < 0 ? 0u : uint32_t(r);
}
void core_format(hdmi_i2s_format_t* f) {
  // Cleared first because the early return below sets only mode and word_len; word_pos,
  // format_bits and clock_bits then stay 0.
  memset(f, 0, sizeof *f);
  const dai_cfg_t* c = dai_cfg();
  const dai_shadow_t* sh = c ? c->shadow : nullptr;
  if (!sh) {
    f->mode = 4;
    f->word_len = 15;
    return;
  }
  f->mode = sh->mode;
  f->word_len = sh->word_len;
  f->word_pos = sh->word_pos;
  f->format_bits = sh->fmt;
  f->clock_bits = sh->clock;
}

}  // namespace

const hdmi_i2s_source_t audio_hdmi_source = {core_ratio, core_format};
