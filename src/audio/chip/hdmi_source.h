// The audio core as the HDMI transmitter's I2S source: the first codec's
// master-clock ratio and the DAI's format registers (their power-on values
// before the DAI is set up). The start-up hands it to the HDMI audio set-up
// (hdmi_audio_set_core_source).
#pragma once

#include "src/drivers/video/hdmi_audio.h"

extern const hdmi_i2s_source_t audio_hdmi_source;
