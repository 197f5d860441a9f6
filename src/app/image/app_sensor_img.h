// The sensor-image component on the camcorder: what the IAV layer does for
// it (the DSP's video input for an encode size, the colour-correction
// register file) handed over as its hooks, and the image-DSP filter layer
// linked to the DSP command layer. The component itself
// (src/img/sensor/img_sensor.h) is registered at start-up with system
// command 0xb000112e.
#pragma once

// Installs the hooks and the filter layer's port; before the component's
// registration (whose initialisation starts the filter layer).
void app_sensor_img_install();
// Back to the power-on state (tests, a fresh simulated boot).
void app_sensor_img_reset();
