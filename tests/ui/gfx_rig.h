// The graphics module on the simulated core with the DSP model: both VOUT
// channels set up (LCD on display channel 0, TV on display channel 1,
// background colour only), the display module and the graphics module
// registered, the OSD colour table of the test palette loaded, and the
// screens composed by the DSP model as the simulator's `screen` writes them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/dsp/dsp.h"
#include "src/ui/gobj.h"

namespace gfxrig {

struct Options {
  uint16_t lcd_w = 960, lcd_h = 240;  // display channel 0
  uint16_t tv_w = 720, tv_h = 480;    // display channel 1
  bool double_buffer = true;
  uint32_t osd_mode = 1;  // the module's default (software scaling)
};

// The test palette: RGB triplets and 4-bit alpha; index 0xFF transparent.
const uint8_t* palette_rgb();
const uint8_t* palette_alpha();
enum : uint8_t {
  C_BLACK = 0x00,
  C_WHITE = 0x01,
  C_RED = 0x02,
  C_GREEN = 0x03,
  C_BLUE = 0x04,
  C_YELLOW = 0x05,
  C_GREY = 0x06,
  C_DATE = 0x31,
  C_DATE_OUTLINE = 0x36,
  C_CLEAR = 0xFF,
};

// Runs body in a task after the set-up (display and graphics registered,
// channels on, palette loaded; no resources and no layouts yet).
void run(const Options& o, const std::function<void()>& body);
inline void run(const std::function<void()>& body) { run(Options{}, body); }
dsp::Dsp& model();
bool has(const std::string& text);  // console text
std::string take();                 // console text since the last call

// Lets the DSP take the last VOUT commands.
void settle();
// The composed screen of a display channel written as a PNG; compared with
// tests/ui/golden/<name>.png (VIREO_UPDATE_GOLDEN=1 writes the golden).
void expect_screen(unsigned display_ch, const std::string& name);

// A layout built in the test: object 0 is the screen (480 x 240, font
// height 28, substitute '?').
struct Layout {
  std::vector<GOBJ> objs;
  std::vector<GOBJ*> table;
  GOBJ_LAYOUT layout{};
  explicit Layout(uint32_t count, int16_t w = 480, int16_t h = 240);
  GOBJ& at(uint32_t id) { return objs[id]; }
  const GOBJ_LAYOUT* get() { return &layout; }
};
GOBJ string_obj(uint32_t layer, uint32_t align, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t sid, uint8_t text,
                uint8_t outline);
GOBJ bitmap_obj(uint32_t layer, uint32_t src, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t bid);
GOBJ shape_obj(uint32_t layer, uint32_t kind, uint32_t style, int16_t x, int16_t y, int16_t w, int16_t h,
               uint32_t line_width, uint8_t line, uint8_t fill, uint32_t extra = 0);

// Bitmap bytes (16-byte header and run-length data) of rows of indices.
std::vector<uint8_t> rle_bitmap(const std::vector<std::vector<uint8_t>>& rows, bool keyed, uint8_t key);

// The OSD buffers of a display channel (both, double buffering).
std::vector<uint8_t> osd_buffer(unsigned display_ch, unsigned which);

// Path of a build artefact or source file.
std::string source_path(const std::string& rel);
std::string build_path(const std::string& rel);
std::string tmp_path(const std::string& name);

}  // namespace gfxrig
