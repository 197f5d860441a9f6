// Photographs as their owner takes them, each journey a row of a table:
// vireo-sim driven by its keys, its LCD read from the control socket's
// screens, the card read back on the PC with mtools, ffmpeg and exiftool.
// Photos in a row before and after a movie are each on the card and valid
// in exiftool, and each shows the scene of its full press: the test
// scene's moving mark where the LCD showed it. Each photograph's
// description tells how the camera exposed and focused it, the zoom among
// them: it follows the zoom keys pressed between the photographs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// A grey picture: one byte a pixel, rows top down.
struct Grey {
  unsigned w = 0, h = 0;
  std::vector<uint8_t> px;
};

// The screen as grey: a pixel's smallest channel, so that only white (not
// the yellow or cyan bars) is bright.
Grey grey_of(const systest::Screen& s) {
  Grey g{s.w, s.h, std::vector<uint8_t>(size_t(s.w) * s.h)};
  for (unsigned y = 0; y < s.h; ++y)
    for (unsigned x = 0; x < s.w; ++x) {
      const uint8_t* p = s.at(x, y);
      g.px[size_t(y) * s.w + x] = std::min(p[0], std::min(p[1], p[2]));
    }
  return g;
}

// A JPEG's luma, decoded by ffmpeg.
Grey grey_of_jpeg(const std::string& file) {
  Grey g;
  int st = 0;
  std::istringstream dims(journey::output_of(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x " + file, &st));
  char x = 0;
  if (st != 0 || !(dims >> g.w >> x >> g.h) || x != 'x') return Grey{};
  const std::string raw = file + ".luma";
  if (!systest::sh("ffmpeg -v error -y -i " + file + " -f rawvideo -pix_fmt gray " + raw)) return Grey{};
  const std::string bytes = systest::read_file(raw);
  unlink(raw.c_str());
  if (bytes.size() != size_t(g.w) * g.h) return Grey{};
  g.px.assign(bytes.begin(), bytes.end());
  return g;
}

// The test scene's mark: a solid white rectangle over the colour bars
// (whose brightest bar is 75% grey), as fractions of the picture: its
// centre and its size.
struct Mark {
  double x = 0, y = 0, w = 0, h = 0;
};

// Which kw x kh blocks of a picture are all white: their top-left corners.
struct Blocks {
  unsigned kw = 0, kh = 0;
  std::vector<std::pair<unsigned, unsigned>> at;
};
Blocks white_blocks(const Grey& g, unsigned kw, unsigned kh) {
  Blocks b{kw, kh, {}};
  if (g.w < kw || g.h < kh || kw == 0 || kh == 0) return b;
  // Summed-area table of the white pixels.
  std::vector<uint32_t> s(size_t(g.w + 1) * (g.h + 1), 0);
  const auto S = [&](unsigned x, unsigned y) -> uint32_t& { return s[size_t(y) * (g.w + 1) + x]; };
  for (unsigned y = 0; y < g.h; ++y)
    for (unsigned x = 0; x < g.w; ++x)
      S(x + 1, y + 1) = (g.px[size_t(y) * g.w + x] >= 220 ? 1u : 0u) + S(x + 1, y) + S(x, y + 1) - S(x, y);
  for (unsigned y = 0; y + kh <= g.h; ++y)
    for (unsigned x = 0; x + kw <= g.w; ++x)
      if (S(x + kw, y + kh) - S(x + kw, y) - S(x, y + kh) + S(x, y) == kw * kh) b.at.push_back({x, y});
  return b;
}

// The rectangle the blocks cover (of a single rectangle: that rectangle).
std::optional<Mark> cover(const Blocks& b, const Grey& g) {
  if (b.at.empty()) return std::nullopt;
  unsigned x0 = g.w, y0 = g.h, x1 = 0, y1 = 0;
  for (const auto& [x, y] : b.at) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x + b.kw);
    y1 = std::max(y1, y + b.kh);
  }
  return Mark{(x0 + x1) / 2.0 / g.w, (y0 + y1) / 2.0 / g.h, double(x1 - x0) / g.w, double(y1 - y0) / g.h};
}

// The mark of a photograph (nothing drawn over it): what its white blocks
// of a hundredth of the picture cover.
std::optional<Mark> photo_mark(const Grey& g) {
  return cover(white_blocks(g, std::max(2u, g.w / 100), std::max(2u, g.h / 100)), g);
}

// The mark on the LCD, of about the size of the photograph's: what its
// white blocks of 60% of that size cover, less those white also in a
// screen of half a second before (the on-screen display's white stays,
// the mark moves on by more than its size).
std::optional<Mark> lcd_mark(const Grey& now, const Grey& before, const Mark& size) {
  const unsigned kw = std::max(2u, unsigned(size.w * now.w * 0.6)), kh = std::max(2u, unsigned(size.h * now.h * 0.6));
  Blocks b = white_blocks(now, kw, kh);
  const Blocks old = white_blocks(before, kw, kh);
  std::vector<std::pair<unsigned, unsigned>> moved;
  for (const auto& p : b.at)
    if (!std::binary_search(old.at.begin(), old.at.end(), p, [](const auto& l, const auto& r) {
          return l.second != r.second ? l.second < r.second : l.first < r.first;
        }))
      moved.push_back(p);
  b.at = std::move(moved);
  return cover(b, now);
}

// A photo journey: a movie first or not, then full presses of the shutter.
struct PhotoRow {
  const char* name;
  bool movie_first;
  int photos;
};

const PhotoRow kPhotoRows[] = {
    {"TenAfterAMovie", true, 10},
    {"FiveBeforeAnyMovie", false, 5},
};

void PrintTo(const PhotoRow& r, std::ostream* os) { *os << r.name; }

class PhotoJourney : public ::testing::TestWithParam<PhotoRow> {};

// exiftool -validate on a photograph: no error and no warning.
void expect_valid_photo(const std::string& file) {
  int st = 0;
  const std::string v = journey::output_of("exiftool -validate -error -warning -a " + file, &st, true);
  std::istringstream lines(v);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_NE(line.rfind("Warning", 0), 0u) << file << "\n" << v;
    EXPECT_NE(line.rfind("Error", 0), 0u) << file << "\n" << v;
  }
  // The exposure index is the ISO speed the photo was exposed at.
  const std::string iso = journey::exif(file, "ISO");
  EXPECT_GT(std::atoi(iso.c_str()), 0) << file;
  EXPECT_EQ(journey::exif(file, "ExposureIndex"), iso) << file;
  EXPECT_EQ(journey::exif(file, "FileType"), "JPEG") << file;
}

// Each full press makes a photograph on the card, valid in exiftool, none
// of them lost to a wait of the image pipeline or a focus that never
// locks; each shows the test scene's mark where the LCD showed it at the
// press (within the way the mark moves between the press and the
// exposure, the still AE/AWB's frames among them) and of the same
// size relative to the picture, for the presses at which the LCD showed the
// mark clear of the on-screen display.
TEST_P(PhotoJourney, EachPressMakesAPhotoOfTheSceneTheLcdShowed) {
  const PhotoRow& row = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg", "exiftool"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (row.movie_first) {
    const std::size_t from = cam.mark();
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
    cam.run_for(4);
    const std::size_t stop = cam.mark();
    cam.key("RECORD", 0.2);
    ASSERT_TRUE(cam.wait_for(" closed (", stop, 20)) << cam.since(stop);
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 20)) << cam.since(stop);
    cam.run_for(2);
  }
  const std::size_t photos_from = cam.mark();
  // The LCD half a second before each press and at the press.
  std::vector<std::pair<Grey, Grey>> lcd;
  // The frames of each photograph's still AE/AWB, as the console tells
  // them: a "---- still  AE is processing ----" (AWB, AF) line for each
  // frame a still step is busy, then "---- G_pipe_still_ctrl : OK----" at
  // the frame that ends the still 3A.
  std::vector<int> still_frames;
  for (int i = 0; i < row.photos; ++i) {
    const Grey before = grey_of(cam.screen(0));
    cam.run_for(0.5);
    // The LCD at the instant of the full press, and the press.
    const std::size_t from = cam.mark();
    const std::string png = cam.home() + "/press" + std::to_string(i) + ".png";
    const std::vector<std::string> a = cam.control_together({"screen 0 " + png, "key press SHUT2"});
    ASSERT_EQ(a, (std::vector<std::string>{"ok", "ok"}));
    journey::Screen at_press;
    ASSERT_TRUE(dsp::read_png_rgb(png, at_press.w, at_press.h, at_press.rgb)) << png;
    lcd.emplace_back(before, grey_of(at_press));
    cam.run_for(0.2);
    ASSERT_TRUE(cam.ok("key release SHUT2"));
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Capture_Complete()", from, 15)) << cam.since(from);
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 10)) << cam.since(from);
    const std::string shot = cam.since(from);
    const std::size_t ok = shot.find("---- G_pipe_still_ctrl : OK----");
    ASSERT_NE(ok, std::string::npos) << "the still 3A never ended: " << shot;
    int busiest = 0;
    for (const char* step : {"---- still  AE is processing ----", "---- still AWB is processing ----",
                             "---- still  AF is processing ----"}) {
      int n = 0;
      for (std::size_t at = shot.find(step); at < ok; at = shot.find(step, at + 1)) ++n;
      busiest = std::max(busiest, n);
    }
    // The still AWB averages its frames before the still gains.
    EXPECT_GE(busiest, 1) << "the photograph's still 3A ran no frame of its own: " << shot;
    still_frames.push_back(busiest + 1);
    cam.run_for(1.5);
  }
  const std::string t = cam.since(photos_from);
  EXPECT_EQ(t.find("img_ia wait flag failed"), std::string::npos) << t;
  EXPECT_EQ(t.find("focus not locked in time"), std::string::npos) << t;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> jpgs = card.files("/DCIM/100MEDIA", "JPG");
  int compared = 0;
  ASSERT_EQ(jpgs.size(), std::size_t(row.photos)) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  for (int i = 0; i < row.photos; ++i) {
    const std::string file = cam.home() + "/" + jpgs[i];
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + jpgs[i], file)) << jpgs[i];
    expect_valid_photo(file);
    const Grey g = grey_of_jpeg(file);
    ASSERT_GT(g.w, 0u) << jpgs[i];
    const std::optional<Mark> m = photo_mark(g);
    ASSERT_TRUE(m.has_value()) << "no mark in " << jpgs[i];
    // The LCD's mark at the press: where the on-screen display (white
    // figures, the boxes at the corners) covers part of it, it shows
    // smaller than the photograph's and its place is not known.
    const std::optional<Mark> l = lcd_mark(lcd[i].second, lcd[i].first, *m);
    if (!l || std::fabs(l->w - m->w) > 0.25 * m->w || std::fabs(l->h - m->h) > 0.25 * m->h) continue;
    ++compared;
    // The mark moves an eighth of its size a frame (4 of its 32 pixels);
    // the exposure follows the full press within half a second (the press
    // alone focuses first), 15 frames, and the frames of the still AE/AWB
    // that follow it before the exposure.
    const double frames = 15 + still_frames[i];
    EXPECT_LE(std::fabs(l->x - m->x), frames * m->w / 8)
        << jpgs[i] << ": the mark at (" << m->x << ", " << m->y << ") of the picture, the LCD showed it at (" << l->x
        << ", " << l->y << ")";
    EXPECT_LE(std::fabs(l->y - m->y), frames * m->h / 8)
        << jpgs[i] << ": the mark at (" << m->x << ", " << m->y << ") of the picture, the LCD showed it at (" << l->x
        << ", " << l->y << ")";
  }
  // The mark is clear of the on-screen display most of the time.
  EXPECT_GE(compared, (row.photos + 1) / 2) << "photos whose mark the LCD showed whole at the press";
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoJourney, ::testing::ValuesIn(kPhotoRows),
                         [](const ::testing::TestParamInfo<PhotoRow>& i) { return std::string(i.param.name); });

// A photograph of a note journey: the zoom key held before it (nullptr:
// none) and how its zoom position compares with the photograph before.
struct NoteShot {
  const char* key;
  double seconds;
  int zoom_vs_before;  // +1 further in, -1 further out, 0 the same
};
struct NoteRow {
  const char* name;
  std::vector<NoteShot> shots;
};

const NoteRow kNoteRows[] = {
    {"WideThenZoomedInThenOut", {{nullptr, 0, 0}, {"TELE", 1.5, +1}, {"WIDE", 3, -1}}},
    {"TwoWithoutZoom", {{nullptr, 0, 0}, {nullptr, 0, 0}}},
};

void PrintTo(const NoteRow& r, std::ostream* os) { *os << r.name; }

class NoteJourney : public ::testing::TestWithParam<NoteRow> {};

// The description of every photograph (exiftool's ImageDescription) is
// the camera's note of its capture, eleven numbers: the firmware's
// preference version 833, five of the exposure, the lens's focus position
// and its far and near points, the focus statistics' sum and the zoom
// position; the zoom position and the focus points follow the zoom keys
// pressed between the photographs.
TEST_P(NoteJourney, EachPhotosDescriptionIsItsCapturesNote) {
  const NoteRow& row = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "exiftool"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // The start-up homes the lens: ready at the wide end.
  bool ready = false;
  for (int s = 0; s < 30 && !ready; ++s) {
    cam.run_for(1);
    ready = cam.shell("t lens status").find("lens state 3 ") != std::string::npos;
  }
  ASSERT_TRUE(ready) << cam.shell("t lens status");
  for (const NoteShot& shot : row.shots) {
    if (shot.key != nullptr) {
      cam.key(shot.key, shot.seconds);
      cam.run_for(1);
    }
    const std::size_t from = cam.mark();
    cam.key("SHUT2", 0.3);
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Capture_Complete()", from, 15)) << cam.since(from);
    ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 10)) << cam.since(from);
    cam.run_for(1.5);
  }
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const journey::Card card = cam.card();
  const std::vector<std::string> jpgs = card.files("/DCIM/100MEDIA", "JPG");
  ASSERT_EQ(jpgs.size(), row.shots.size()) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const std::regex note("833(,-?[0-9]+){10}");
  long before = 0;
  for (std::size_t i = 0; i < jpgs.size(); ++i) {
    const std::string file = cam.home() + "/" + jpgs[i];
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + jpgs[i], file)) << jpgs[i];
    expect_valid_photo(file);
    const std::string d = journey::exif(file, "ImageDescription");
    ASSERT_TRUE(std::regex_match(d, note)) << jpgs[i] << ": \"" << d << "\"";
    std::vector<long> n;
    for (std::size_t at = 0; at != std::string::npos;) {
      const std::size_t next = d.find(',', at);
      n.push_back(std::stol(d.substr(at, next == std::string::npos ? next : next - at)));
      at = next == std::string::npos ? next : next + 1;
    }
    EXPECT_GT(n[7], 0) << jpgs[i] << ": the far point of the lens's focus curve";
    EXPECT_GT(n[8], n[7]) << jpgs[i] << ": the near point beyond the far one";
    const long zoom = n[10];
    if (i > 0) {
      const int want = row.shots[i].zoom_vs_before;
      if (want > 0) {
        EXPECT_GT(zoom, before) << jpgs[i] << ": " << d;
      } else if (want < 0) {
        EXPECT_LT(zoom, before) << jpgs[i] << ": " << d;
      } else {
        EXPECT_EQ(zoom, before) << jpgs[i] << ": " << d;
      }
    }
    before = zoom;
    EXPECT_EQ(journey::exif(file, "Make"), "Tessarine") << jpgs[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Notes, NoteJourney, ::testing::ValuesIn(kNoteRows),
                         [](const ::testing::TestParamInfo<NoteRow>& i) { return std::string(i.param.name); });

}  // namespace
