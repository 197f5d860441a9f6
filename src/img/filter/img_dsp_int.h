// What the parts of the image-DSP filter layer share among themselves.
#pragma once

#include <stdint.h>

// The statistics part back to power-on.
void img_dsp_stat_reset(void);
// Re-applies the three tile set-ups from their stored inputs (the
// near-black switch).
void img_dsp_reapply_tiles(void);
// Clamp of a statistics pixel limit by the green near-black offset.
uint32_t img_dsp_near_black_limit(uint32_t limit);
// The sharpening part back to power-on.
void img_dsp_sharp_reset(void);
// The colour-correction part back to power-on.
void img_dsp_cc_reset_state(void);
// Applies the last normal 3D table again (the near-black switch changes its
// input lookup table): its result, 0 when none was applied.
int img_dsp_reapply_color_correction(void);
