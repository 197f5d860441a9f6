// What the parts of the image-DSP filter layer share among themselves.
#pragma once

#include <stdint.h>

// The address of a buffer of the layer as the DSP takes it in a body whose
// command passes it on as given (the bad-pixel maps, the MCTF
// configuration, the chroma median kernels): its DRAM address with bits
// 29-31 cleared; 0 for none.
uint32_t img_dsp_dsp_addr(const void* p);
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
// The record last handed to the DSP layer's RGB-to-YUV setter (28 bytes,
// the luma row divided by the art strength).
const uint8_t* img_dsp_rgb2yuv_current(void);
// The stored tone curve (u16 red[256], green[256], blue[256]; NULL before
// one), the output table of the last normal 3D file (1024 bytes; NULL
// before one) and the colour-correction body's output_lookup_bypass.
const uint8_t* img_dsp_cc_tone_curve(void);
const uint8_t* img_dsp_cc_out_table(void);
uint32_t img_dsp_cc_output_bypass(void);
// Phase search of a resampler for source a, target b with candidates
// `step` apart: the Q13 ratio and its reciprocal increment.
void img_dsp_phase_search(uint32_t a, uint32_t b, uint32_t step, uint16_t* ratio_out, uint16_t* inc_out);
// The debug dumps' card files: a file "<drive><rest>" written whole (0, -1
// when it could not be made), and an area the DSP wrote, skipped with a
// line unless it lies inside the DSP's memory with room for len bytes.
int img_iso_dump_file(char drive, const char* rest, const void* data, uint32_t len);
void img_iso_dump_dsp_area(char drive, const char* rest, uint32_t addr, uint32_t len);

// Places in high_iso_input that the converters write and the geometry
// reads: the words after the Level_based pass block, the three band_block
// records of the luma frequency separation (472 bytes each: coring table
// at +0x30, max change down and up at +0x134 and +0x138) and the four
// chroma strengths.
namespace hiso {
enum : unsigned {
  level_radius = 0xd8,
  luma_stretch_low = 0xdc,
  luma_stretch_high = 0xe0,
  chroma_strength_bright_1 = 0x864,
  chroma_strength_dark_1 = 0x870,
  chroma_strength_bright_2 = 0x8cc,
  chroma_strength_dark_2 = 0x8d8,
};
struct band_block {
  static constexpr unsigned at[3] = {0x25c, 0x434, 0x60c};
  static constexpr unsigned size = 472, coring = 0x30, max_change_down = 0x134, max_change_up = 0x138;
};
}  // namespace hiso
