// Pictures of the camcorder's display channels as the control socket's
// `screen` command writes them, and their comparison with the graphics
// rig's goldens.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/dsp/png_io.h"
#include "sim/program/control.h"

namespace systest {

struct Screen {
  unsigned w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(unsigned x, unsigned y) const { return &rgb[(size_t(y) * w + x) * 3]; }
};

// The picture of display channel ch now.
inline Screen screen(simprog::Control& ctl, unsigned ch, const std::string& name) {
  const std::string path = ::testing::TempDir() + "screen_" + std::to_string(getpid()) + "_" + name + ".png";
  Screen s;
  EXPECT_EQ(ctl.execute("screen " + std::to_string(ch) + " " + path), "ok");
  EXPECT_TRUE(dsp::read_png_rgb(path, s.w, s.h, s.rgb)) << path;
  std::remove(path.c_str());
  return s;
}

// A golden of tests/ui/golden.
inline Screen golden(const std::string& name) {
  Screen g;
  EXPECT_TRUE(dsp::read_png_rgb(std::string(VIREO_SOURCE_DIR) + "/tests/ui/golden/" + name + ".png", g.w, g.h, g.rgb))
      << name;
  return g;
}

// Where a golden draws (its black is transparent in the rig, where the
// camcorder shows the video plane): how many pixels, and how many of them
// the screen has otherwise.
struct Match {
  size_t drawn = 0, differ = 0;
};
// A region of the screen left out of a comparison: x, y, width, height in
// the screen picture's pixels.
struct Region {
  unsigned x = 0, y = 0, w = 0, h = 0;
  bool has(unsigned px, unsigned py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
inline Match compare(const Screen& s, const Screen& g, Region skip = {}) {
  Match m;
  if (s.w != g.w || s.h != g.h) {
    ADD_FAILURE() << "screen " << s.w << "x" << s.h << " against golden " << g.w << "x" << g.h;
    m.differ = 1;
    return m;
  }
  for (unsigned y = 0; y < g.h; ++y)
    for (unsigned x = 0; x < g.w; ++x) {
      const uint8_t* a = g.at(x, y);
      const uint8_t* b = s.at(x, y);
      if ((a[0] == 0 && a[1] == 0 && a[2] == 0) || skip.has(x, y)) continue;
      ++m.drawn;
      m.differ += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    }
  return m;
}

}  // namespace systest
