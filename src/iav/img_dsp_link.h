// The DSP interface as the image-DSP filter layer reaches it: the port the
// IAV layer hands to the filter layer at start-up (src/img/filter). A
// command body from the filter layer is read through the command's field
// table and handed to the command's builder, so it reaches the DSP exactly
// as the builder would queue it.
//
// Contexts: task context.
#pragma once

#include "src/img/filter/img_dsp_port.h"

// The port (static, always the same).
const img_dsp_port* iav_img_dsp_port(void);
// Installs it in the filter layer (img_dsp_set_port).
void iav_img_dsp_link(void);
