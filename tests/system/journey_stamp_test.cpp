// Date printing as its owner uses it, each journey a row of a table: the
// menu's Setting -> Date printing -> On and a photo resolution chosen with
// the keys, a photograph taken with the shutter, the card read back on the
// PC. The photograph shows the camcorder's date and, one line below, its
// time, in the stamp's orange, with their bottom right corner a fifteenth
// of the picture's height above its bottom edge and a fifteenth of its
// width left of its right edge (the vertical margin for a picture under
// 848 pixels wide), one line 56 rows of the stamp's font scaled for the
// picture's width: tesseract reads the two lines in the decoded JPEG, and
// no orange is anywhere else in the picture. With date printing off the
// next photograph shows no stamp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// A photo resolution of the menu: the key that moves from the choice the
// menu opens on (the power-on preference, the second) to it, the picture's
// size and the stamp's scale for that width.
struct StampRow {
  const char* name;
  const char* key;  // "" for the choice the menu opens on
  unsigned w, h;
  float factor;
};

const StampRow kRows[] = {
    {"SixteenMegapixels", "UP", 4608, 3456, 1.6f},
    {"FiveMegapixels", "", 2592, 1944, 1.285f},
    {"ThreeMegapixels", "DOWN", 2048, 1536, 1.0f},
};

void PrintTo(const StampRow& r, std::ostream* os) { *os << r.name; }

// A decoded picture, three bytes a pixel, rows top down.
struct Rgb {
  unsigned w = 0, h = 0;
  std::string px;
  const uint8_t* at(unsigned x, unsigned y) const {
    return reinterpret_cast<const uint8_t*>(px.data()) + (size_t(y) * w + x) * 3;
  }
};

Rgb decode(const std::string& jpeg) {
  Rgb p;
  int st = 0;
  std::istringstream dims(journey::output_of(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x " + jpeg, &st));
  char x = 0;
  if (st != 0 || !(dims >> p.w >> x >> p.h) || x != 'x') return Rgb{};
  const std::string raw = jpeg + ".rgb";
  if (!systest::sh("ffmpeg -nostdin -v error -y -i " + jpeg + " -f rawvideo -pix_fmt rgb24 " + raw)) return Rgb{};
  p.px = systest::read_file(raw);
  unlink(raw.c_str());
  if (p.px.size() != size_t(p.w) * p.h * 3) return Rgb{};
  return p;
}

// The stamp's text colour (the OSD table's orange, 255 160 0) as a JPEG
// keeps it; none of the test scene's colour bars or its white mark is near.
bool ink(const uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  return r > 200 && g > 100 && g < 215 && b < 110 && r - g > 45 && g - b > 60;
}

struct Box {
  unsigned x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 past the end
  bool contains(unsigned x, unsigned y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The text in a box of the picture as tesseract reads one line of it: the
// ink black on white.
std::string read_line(const Rgb& p, const Box& b, const std::string& scratch) {
  const unsigned w = b.x1 - b.x0, h = b.y1 - b.y0, pad = 24;
  std::string pgm = "P5\n" + std::to_string(w + 2 * pad) + " " + std::to_string(h + 2 * pad) + "\n255\n";
  for (unsigned y = 0; y < h + 2 * pad; ++y)
    for (unsigned x = 0; x < w + 2 * pad; ++x) {
      const bool in = x >= pad && y >= pad && x < w + pad && y < h + pad;
      pgm += char(in && ink(p.at(b.x0 + x - pad, b.y0 + y - pad)) ? 0 : 255);
    }
  {
    std::ofstream out(scratch, std::ios::binary);
    out << pgm;
  }
  std::string text = journey::output_of("tesseract " + scratch + " - --psm 7");
  unlink(scratch.c_str());
  std::string keep;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ' && c != '\f') keep += c;
  return keep;
}

class StampJourney : public ::testing::TestWithParam<StampRow> {
 protected:
  // Setting -> Date printing: the menu opens on the page it was left on
  // (`pages` above the setting page) and a page on the item it was left on
  // (`items` above date printing); On is the first choice, Off the second.
  static void date_printing(Camcorder& cam, bool on, int pages, int items) {
    cam.key("KEY_1B");
    for (int i = 0; i < pages; ++i) cam.key("DOWN");
    cam.key("ENTER");
    for (int i = 0; i < items; ++i) cam.key("DOWN");
    for (const char* k : {on ? "LEFT" : "RIGHT", "KEY_1B", "KEY_1B"}) cam.key(k);
  }
  // From the setting page: Photo -> Resolution -> the row's choice.
  static void photo_resolution(Camcorder& cam, const char* key) {
    for (const char* k : {"KEY_1B", "UP", "UP", "ENTER", "ENTER"}) cam.key(k);
    if (*key) cam.key(key);
    for (const char* k : {"ENTER", "KEY_1B", "KEY_1B", "KEY_1B"}) cam.key(k);
  }
};

TEST_P(StampJourney, APhotoWithDatePrintingShowsTheDateAndTimeInItsCorner) {
  const StampRow& row = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "ffprobe", "ffmpeg"}), "");
  ASSERT_TRUE(systest::sh("command -v tesseract >/dev/null")) << "needs tesseract (Debian tesseract-ocr)";
  Camcorder cam;  // its clock set to 2026-01-01 09:00
  ASSERT_TRUE(cam.ready()) << cam.tail();
  date_printing(cam, true, 3, 4);
  photo_resolution(cam, row.key);
  cam.photo();
  // Date printing off again: the menu is back on the setting page, on
  // date printing.
  date_printing(cam, false, 2, 0);
  cam.photo();
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  const std::vector<std::string> jpgs = card.files("/DCIM/100MEDIA", "JPG");
  ASSERT_EQ(jpgs.size(), 2u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const std::string with = cam.home() + "/" + jpgs[0], without = cam.home() + "/" + jpgs[1];
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + jpgs[0], with));
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + jpgs[1], without));
  const Rgb p = decode(with);
  ASSERT_EQ(p.w, row.w) << with;
  ASSERT_EQ(p.h, row.h) << with;

  // Where the stamp's lines end: their bottom right corner, the margins in
  // from the picture's corner; each line's height.
  const unsigned mv = row.h / 15, mh = row.w < 848 ? mv : row.w / 15;
  const unsigned line = unsigned(56 * row.factor);
  const unsigned right = row.w - mh, bottom = row.h - mv;
  // The orange of the picture: where it lies.
  Box ink_box{row.w, row.h, 0, 0};
  size_t inked = 0;
  for (unsigned y = 0; y < p.h; ++y)
    for (unsigned x = 0; x < p.w; ++x) {
      if (!ink(p.at(x, y))) continue;
      ++inked;
      ink_box.x0 = std::min(ink_box.x0, x);
      ink_box.y0 = std::min(ink_box.y0, y);
      ink_box.x1 = std::max(ink_box.x1, x + 1);
      ink_box.y1 = std::max(ink_box.y1, y + 1);
    }
  ASSERT_GT(inked, size_t(line) * line) << "no stamp in " << with;
  // The lines' box: two lines high, ending where the margins say (the
  // text's last column a little inside the object's padding, its lowest
  // row above the line's bottom by the font's descent at most).
  EXPECT_LE(ink_box.x1, right) << "the stamp's right edge";
  EXPECT_GE(ink_box.x1 + line / 2, right) << "the stamp's right edge";
  EXPECT_LE(ink_box.y1, bottom) << "the stamp's bottom";
  EXPECT_GE(ink_box.y1 + line / 3, bottom) << "the stamp's bottom";
  EXPECT_GE(ink_box.y0, bottom - 2 * line) << "two lines high";
  EXPECT_LE(ink_box.y0, bottom - 2 * line + line / 3) << "two lines high";
  EXPECT_LT(ink_box.x0, right - 4 * line) << "a line of ten characters";

  // The date on the upper line, the time (a few seconds after the clock
  // was set) on the lower one.
  const unsigned left = ink_box.x0 > line / 2 ? ink_box.x0 - line / 2 : 0;
  const std::string date = read_line(p, Box{left, bottom - 2 * line, right, bottom - line}, cam.home() + "/date.pgm");
  const std::string time = read_line(p, Box{left, bottom - line, right, bottom}, cam.home() + "/time.pgm");
  EXPECT_EQ(date, "2026/01/01") << with;
  EXPECT_EQ(time.rfind("09:0", 0), 0u) << time << " in " << with;
  EXPECT_EQ(time.size(), 8u) << time << " in " << with;

  // The photograph without date printing has no orange.
  const Rgb q = decode(without);
  ASSERT_EQ(q.w, row.w) << without;
  size_t plain = 0;
  for (unsigned y = 0; y < q.h; ++y)
    for (unsigned x = 0; x < q.w; ++x) plain += ink(q.at(x, y));
  EXPECT_LT(plain, inked / 50) << without;
}

INSTANTIATE_TEST_SUITE_P(Resolutions, StampJourney, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<StampRow>& i) { return std::string(i.param.name); });

}  // namespace
