// The sensor-image manager on the camcorder ("TSRA_IMG_SENSOR2", module
// byte 0xb6): the video-input mode record, the encode size and the
// programming of the DSP's video input for it are kept here (the image
// pipeline sits below the IAV layer and so cannot program the video input
// itself); every other code goes to the image pipeline's sensor-image
// manager (the per-mode filter store, the tile configurations, the
// colour-correction register buffer). Registered at start-up with system
// command 0xb000112e.
#pragma once

#include "src/mwcore/mw_types.h"

extern const MW_MODULE app_sensor_img_module;
// Back to the power-on state (tests).
void app_sensor_img_reset();
