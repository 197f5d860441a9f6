// The sensor-image manager's minimal form ("TSRA_IMG_SENSOR2", module byte
// 0xb6) that the recorder's video-input path needs on the camcorder: the
// video-input mode record, the encode size and the programming of the
// DSP's video input for it. The image pipeline's manager (the filter
// store, the AAA statistics set-up, warp and zoom windows) is not there
// yet; it belongs to the image pipeline, which sits below the IAV layer
// and so cannot program the video input itself. Registered at start-up
// with system command 0xb000112e.
#pragma once

#include "src/mw/core/mw_types.h"

extern const MW_MODULE app_sensor_img_module;
// Back to the power-on state (tests).
void app_sensor_img_reset();
