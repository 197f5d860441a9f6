// The OSD colour table (see gui_palette.h).
#include "src/ui/gui_palette.h"

namespace {

struct Entry {
  uint8_t index, r, g, b, alpha;
};

constexpr Entry kColours[] = {
    {0x00, 0, 0, 0, 15},       {0x01, 255, 255, 255, 15}, {0x02, 220, 30, 30, 15},   {0x03, 30, 200, 60, 15},
    {0x04, 40, 60, 220, 15},   {0x05, 250, 220, 20, 15},  {0x06, 128, 128, 128, 15}, {0x07, 64, 64, 64, 15},
    {0x08, 255, 140, 0, 15},   {0x09, 0, 0, 0, 8},        {0x31, 255, 160, 0, 15},   {0x36, 20, 20, 20, 15},
    {0x94, 120, 170, 230, 15}, {0xc8, 120, 0, 0, 15},     {0xe8, 200, 40, 40, 15},   {0xfc, 255, 255, 120, 15},
    {0xff, 0, 0, 0, 0},
};

}  // namespace

extern "C" void gui_osd_palette(uint8_t rgb[768], uint8_t alpha[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(i);
    alpha[i] = 15;
  }
  for (const Entry& e : kColours) {
    rgb[3 * e.index] = e.r;
    rgb[3 * e.index + 1] = e.g;
    rgb[3 * e.index + 2] = e.b;
    alpha[e.index] = e.alpha;
  }
}
