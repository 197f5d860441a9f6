// The photo player on the camcorder core: JPEGs made by cjpeg on the card,
// read through the EXIF demultiplexer into the bitstream object, decoded by
// the DSP model and placed on the LCD. The screen (the model's PNG of the
// video plane) is compared with ffmpeg's scaling of the same picture; zoom,
// pan, rotation, the cross fade, the navigator, freeze and thaw, stops,
// damaged pictures and the multi-scene set-up go through the player's
// commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/photo_unit.h"
#include "sim/dsp/vout.h"
#include "src/arch/arch.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/exif/exifdemux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/system/display.h"
#include "tests/mw/player/plyr_rig.h"
#include "tests/support/shell_out.h"

namespace {

std::string tmp(const std::string& name) { return plyrig::tmp("photo_" + name); }
std::string sh(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

// A JPEG of ffmpeg's test picture coded by cjpeg (standard tables); "" when
// the tools failed (why in *why).
std::string make_jpeg(const std::string& name, unsigned w, unsigned h, std::string* why,
                      const std::string& source = "testsrc2=") {
  const std::string ppm = tmp(name + ".ppm"), jpg = tmp(name + ".jpg");
  int rc = 0;
  std::string out = sh("ffmpeg -v error -y -f lavfi -i " + source + "size=" + std::to_string(w) + "x" +
                           std::to_string(h) + " -frames:v 1 '" + ppm + "' 2>&1",
                       &rc);
  if (rc != 0) {
    *why = "ffmpeg (Debian package ffmpeg): " + out;
    return "";
  }
  out = sh("cjpeg -quality 90 -outfile '" + jpg + "' '" + ppm + "' 2>&1", &rc);
  std::remove(ppm.c_str());
  if (rc != 0) {
    *why = "cjpeg (Debian package libjpeg-turbo-progs): " + out;
    return "";
  }
  return jpg;
}

uint32_t g_pipe;

// The photo pipe in PLAY with the LCD's video plane showing the decoder.
void photo_up() {
  plyrig::display_up();
  if (::testing::Test::HasFatalFailure()) return;
  int type = -1;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_photo_pipe_ops), mw_arg_of(&type)), 0);
  int32_t inst = -1;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(type), mw_arg_of(&inst)), 0);
  g_pipe = uint32_t(inst);
  ASSERT_EQ(QMV_player_cmd(PLYR_TO_PHOTO, g_pipe, PLYR_PARAM_WAIT), 0) << plyrig::log();
  plyrig::lcd_shows_decoder();
}

// A queued photo command with its block from the message pool; waits
// until the FLOW CTRL Manager ran it.
void queue(uint32_t code, const std::vector<uint32_t>& words) {
  void* b = nullptr;
  if (!words.empty()) {
    ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, uint32_t(words.size() * 4), mw_arg_of(&b)), 0);
    std::memcpy(b, words.data(), words.size() * 4);
  }
  QMV_player_cmd(code | uint32_t(PLYR_CODE_WAIT), g_pipe, b ? mw_arg_of(b) : 0);
}
void queue_word(uint32_t code, uint32_t word) { QMV_player_cmd(code | uint32_t(PLYR_CODE_WAIT), g_pipe, word); }

void open(const std::string& name, uint32_t mode) {
  void* n = nullptr;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, 128, mw_arg_of(&n)), 0);
  auto* w = static_cast<char16_t*>(n);
  size_t i = 0;
  for (; i < name.size() && i < 63; ++i) w[i] = char16_t(name[i]);
  w[i] = 0;
  const uint32_t s = uint32_t(plyrig::stream_id());
  queue(PLYR_PHOTO_OPEN, {dram_bus(n), mode, s, s, s, uint32_t(plyrig::exif_format_id()), 2});
}

int32_t state() { return QMV_player_cmd(PLYR_PHOTO_STATE, g_pipe, 0); }
plyr_photo_t* rec() { return plyr_photo_rec(0); }

void run_photo(const std::vector<plyrig::CardFile>& files, const std::function<void()>& body) {
  plyrig::Options o;
  o.files = files;
  o.pipe = false;
  plyrig::run(o, [&] {
    photo_up();
    if (::testing::Test::HasFatalFailure()) return;
    body();
    QMV_player_cmd(PLYR_TO_IDLE, g_pipe, PLYR_PARAM_WAIT);
  });
}

const std::string& big_jpeg(std::string* why) {
  static std::string why_s;
  static const std::string j = make_jpeg("big", 4000, 3000, &why_s);
  *why = why_s;
  return j;
}

const char kBig[] = "D:\\DCIM\\100MEDIA\\IMAG0001.JPG";

// ---- the geometry on the screen ----------------------------------------------------

struct GeoCase {
  const char* name;
  uint32_t mode;               // open mode word
  int32_t pan_x, pan_y, zoom;  // a pan and zoom after the open (zoom 0: none)
  const char* filter;          // ffmpeg's picture of the same view on the 960x540 LCD
  double luma_db;              // the bound of the luma PSNR (the turned picture is
                               // sampled through the turn, half a pixel apart)
};

class PlyrPhotoGeometry : public ::testing::TestWithParam<GeoCase> {};

// The 4000x3000 picture: fitted (720x540 in the middle), at zoom 200 (its
// middle 2000x1500 fills the same window), zoom 200 panned right by 500,
// and turned a quarter clockwise (3000x4000 fitted: 406x540).
TEST_P(PlyrPhotoGeometry, ScreenShowsFfmpegsScalingOfThePicture) {
  const GeoCase& c = GetParam();
  std::string why;
  const std::string& jpg = big_jpeg(&why);
  ASSERT_FALSE(jpg.empty()) << why;
  const std::string png = tmp(std::string(c.name) + ".png");
  int32_t st = -1;
  int opened = 0, zoomed = 0;
  run_photo({{jpg, "DCIM/100MEDIA/IMAG0001.JPG"}}, [&] {
    open(kBig, c.mode);
    opened = plyrig::count(PLYR_MSG_PHOTO_OPENED);
    if (c.zoom) {
      queue(PLYR_PHOTO_PAN_ZOOM, {uint32_t(c.pan_x) << 16 | uint32_t(c.pan_y & 0xffff), uint32_t(c.zoom)});
      zoomed = plyrig::count(PLYR_MSG_PHOTO_ZOOMED);
    }
    st = state();
    dly_tsk(40);
    ASSERT_TRUE(plyrig::model().write_png(0, png));
  });
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(zoomed, c.zoom ? 1 : 0);
  ASSERT_EQ(st, PLYR_PH_SHOWN) << plyrig::log();
  EXPECT_GT(plyrig::screen_psnr(jpg, png, c.filter, "gray", &why), c.luma_db) << why;
  EXPECT_GT(plyrig::screen_psnr(jpg, png, c.filter, "rgb24", &why), 25.0) << why;
  if (!std::getenv("PLYR_KEEP")) std::remove(png.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Views, PlyrPhotoGeometry,
    ::testing::Values(
        GeoCase{"fit", 0, 0, 0, 0, "scale=720:540:flags=area,pad=960:540:120:0:black", 37},
        GeoCase{"zoom200", 0, 0, 0, 200, "crop=2000:1500,scale=720:540:flags=area,pad=960:540:120:0:black", 37},
        GeoCase{"zoom200_right", 0, 500, 0, 200,
                "crop=2000:1500:1500:750,scale=720:540:flags=area,pad=960:540:120:0:black", 37},
        GeoCase{"turned", 0x1000, 0, 0, 0, "transpose=clock,scale=406:540:flags=area,pad=960:540:276:0:black", 32}),
    [](const ::testing::TestParamInfo<GeoCase>& i) { return std::string(i.param.name); });

// ---- commands and their states -------------------------------------------------------

const std::string& small_jpeg(std::string* why) {
  static std::string why_s;
  static const std::string j = make_jpeg("small", 640, 480, &why_s);
  *why = why_s;
  return j;
}
const char kSmall[] = "D:\\DCIM\\100MEDIA\\IMAG0002.JPG";

int func(uint32_t code, mw_arg param) { return QMV_player_cmd(code, g_pipe, param); }

// ---- a multi-picture layout ----------------------------------------------------------

struct LayoutCase {
  const char* name;
  uint32_t count, cell_w, cell_h, mode;  // the layout, the open mode word
  const char* picture;                   // ffmpeg's picture of one cell
  std::vector<std::pair<int, int>> at;   // where the cells' pictures stand on the LCD
};

class PlyrPhotoLayout : public ::testing::TestWithParam<LayoutCase> {};

// The 640x480 picture opened into a layout of cells: each cell shows the
// whole picture (turned as the output shows it) fitted into it, the cells
// in rows across the 960x540 LCD in reading order, the grid centred, the
// rest in the fill colour; against ffmpeg's picture of the same cells.
TEST_P(PlyrPhotoLayout, EveryCellShowsThePictureOnItsPlace) {
  const LayoutCase& c = GetParam();
  std::string why;
  const std::string& jpg = small_jpeg(&why);
  ASSERT_FALSE(jpg.empty()) << why;
  const std::string png = tmp(std::string("layout_") + c.name + ".png");
  const std::string redrawn = tmp(std::string("layout_") + c.name + "_zoom.png");
  int32_t st = -1;
  uint32_t index = 99;
  run_photo({{jpg, "DCIM/100MEDIA/IMAG0002.JPG"}}, [&] {
    const uint32_t layout[3] = {c.count, c.cell_w << 16 | c.cell_h, 0};
    ASSERT_EQ(func(PLYR_PHOTO_LAYOUT, mw_arg_of(layout)), 0);
    open(kSmall, c.mode);
    st = state();
    index = rec()->layout_index;
    dly_tsk(40);
    ASSERT_TRUE(plyrig::model().write_png(0, png));
    // A zoom redraws the whole layout, not its first cell alone.
    queue(PLYR_PHOTO_PAN_ZOOM, {0, 100});
    dly_tsk(40);
    ASSERT_TRUE(plyrig::model().write_png(0, redrawn));
  });
  ASSERT_EQ(st, PLYR_PH_SHOWN) << plyrig::log();
  EXPECT_EQ(index, 0u);
  // One cell's picture split and laid over a black 960x540 picture.
  std::string f = std::string(c.picture) + ",split=" + std::to_string(c.at.size());
  for (size_t i = 0; i < c.at.size(); ++i) f += "[c" + std::to_string(i) + "]";
  f += ";color=black:s=960x540,format=yuv420p[b0]";
  for (size_t i = 0; i < c.at.size(); ++i)
    f += ";[b" + std::to_string(i) + "][c" + std::to_string(i) + "]overlay=" + std::to_string(c.at[i].first) + ":" +
         std::to_string(c.at[i].second) +
         (i + 1 < c.at.size() ? ":shortest=1[b" + std::to_string(i + 1) + "]" : ":shortest=1");
  EXPECT_GT(plyrig::screen_psnr(jpg, png, f, "gray", &why), 30.0) << why << "\n" << f;
  EXPECT_GT(plyrig::screen_psnr(jpg, png, f, "rgb24", &why), 25.0) << why;
  EXPECT_GT(plyrig::screen_psnr(jpg, redrawn, f, "gray", &why), 30.0) << "after a zoom: " << why;
  if (!std::getenv("PLYR_KEEP")) {
    std::remove(png.c_str());
    std::remove(redrawn.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PlyrPhotoLayout,
    ::testing::Values(
        // Three columns of 320x240 hold four cells in two rows (960x480 at y 30).
        LayoutCase{"four", 4, 320, 240, 0, "scale=320:240:flags=area", {{0, 30}, {320, 30}, {640, 30}, {0, 270}}},
        // A quarter turn: the 480x640 picture fitted into 300x540 cells (300x400).
        LayoutCase{"turned",
                   3,
                   300,
                   540,
                   0x1000,
                   "transpose=clock,scale=300:400:flags=area",
                   {{30, 70}, {330, 70}, {630, 70}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST(PlyrPhotoFunc, RefusalsLeaveThePlayerAsItWas) {
  std::string why;
  const std::string& jpg = small_jpeg(&why);
  ASSERT_FALSE(jpg.empty()) << why;
  int budget = 0, budget_ok = -9, pip = 0, freeze = 0, thaw = 0, pan_idle = 0;
  uint32_t pip_on = 9, max = 0;
  run_photo({{jpg, "DCIM/100MEDIA/IMAG0002.JPG"}}, [&] {
    pan_idle = func(PLYR_PHOTO_PAN_CHECK, 0);
    const uint32_t small[3] = {0x80400, 0, 0x80000}, enough[3] = {0x80401, 0, 0x80000};
    budget = func(PLYR_PHOTO_IAV_BUDGET, mw_arg_of(small));
    max = rec()->budget_max;
    budget_ok = func(PLYR_PHOTO_IAV_BUDGET, mw_arg_of(enough));
    func(PLYR_PHOTO_IAV_BUDGET, 0);
    const uint32_t unlimited[3] = {0xffffffffu, 1, 0x80000};
    func(PLYR_PHOTO_IAV_BUDGET, mw_arg_of(unlimited));
    pip = func(PLYR_PHOTO_PIP_ENABLE, 1);
    pip_on = rec()->pip_enable;
    open(kSmall, 0);
    freeze = func(PLYR_PHOTO_FREEZE, 0);
    thaw = func(PLYR_PHOTO_THAW, 0);
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(pan_idle, -1);
  EXPECT_NE(log.find("PLYR_PHOTO: player is not is JPEG decode state"), std::string::npos);
  EXPECT_EQ(budget, -1) << "the maximum must exceed minimum + 0x400";
  EXPECT_EQ(max, 0xffffffffu);
  EXPECT_NE(log.find("PLYR_PHOTO_FUNC: iav max sz 525312 is smaller than min sz 524288 Bytes"), std::string::npos);
  EXPECT_EQ(budget_ok, 0);
  EXPECT_EQ(pip, -1);
  EXPECT_EQ(pip_on, 0u);
  EXPECT_NE(log.find("FATAL ERROR: PIP buffer not setted. Disable PIP"), std::string::npos);
  EXPECT_EQ(freeze, -1) << "a plain decode does not hold the picture";
  EXPECT_NE(log.find("plyr_photo_state_func(): Not in freeze mode 2."), std::string::npos);
  EXPECT_EQ(thaw, -1);
  EXPECT_NE(log.find("plyr_photo_state_func(): Not in PBMGR_PHOTO_STILL_CAPTURE state."), std::string::npos);
}

TEST(PlyrPhotoFunc, PlayToPlayChangesNothingAndStillPosts) {
  int32_t before = -1, after = -1;
  int posts = 0;
  run_photo({}, [&] {
    before = state();
    const int n = plyrig::count(PLYR_MSG_STATE + 1);
    QMV_player_cmd(PLYR_TO_PHOTO, g_pipe, PLYR_PARAM_WAIT);
    posts = plyrig::count(PLYR_MSG_STATE + 1) - n;
    after = state();
  });
  EXPECT_EQ(before, PLYR_PH_PLAY);
  EXPECT_EQ(after, PLYR_PH_PLAY);
  EXPECT_EQ(posts, 1);
}

TEST(PlyrPhotoOpen, NoOutputMeansNoDecode) {
  std::string why;
  const std::string& jpg = small_jpeg(&why);
  ASSERT_FALSE(jpg.empty()) << why;
  int32_t st = -1;
  int opened = 0;
  uint32_t decodes = 9;
  run_photo({{jpg, "DCIM/100MEDIA/IMAG0002.JPG"}}, [&] {
    plyrig::outputs().on[0] = false;
    open(kSmall, 0);
    st = state();
    opened = plyrig::count(PLYR_MSG_PHOTO_OPENED);
    decodes = plyrig::model().photo().decodes();
    plyrig::outputs().on[0] = true;
  });
  plyrig::outputs().on[0] = true;
  EXPECT_EQ(st, PLYR_PH_SHOWN);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(decodes, 0u);
  EXPECT_NE(plyrig::log().find("plyr_photo_open(): Vout_enable[0] 0, Vout_enable[1] 0, no Vout, no decode."),
            std::string::npos);
}

// A file that is no JPEG, and one whose picture data is cut short: the
// demultiplexer or the decoder refuses it, the application hears of it,
// the player stays usable.
TEST(PlyrPhotoOpen, DamagedPicturesAreReportedAndTheNextOneShows) {
  std::string why;
  const std::string& jpg = small_jpeg(&why);
  ASSERT_FALSE(jpg.empty()) << why;
  const std::string junk = tmp("junk.jpg"), cut = tmp("cut.jpg");
  {
    std::ofstream(junk, std::ios::binary) << std::string(5000, 'x');
    std::ifstream in(jpg, std::ios::binary);
    std::string b{std::istreambuf_iterator<char>(in), {}};
    // A 12-bit frame header, which the camera does not decode.
    const size_t sof = b.find("\xff\xc0");
    if (sof != std::string::npos) b[sof + 4] = 12;
    std::ofstream(cut, std::ios::binary) << b;
  }
  int32_t s_junk = -1, s_cut = -1, s_good = -1;
  int dmx_fail = 0;
  run_photo(
      {{junk, "DCIM/100MEDIA/IMAG0003.JPG"}, {cut, "DCIM/100MEDIA/IMAG0004.JPG"}, {jpg, "DCIM/100MEDIA/IMAG0002.JPG"}},
      [&] {
        open("D:\\DCIM\\100MEDIA\\IMAG0003.JPG", 0);
        s_junk = state();
        dmx_fail = plyrig::count(PLYR_MSG_PHOTO_DMX_FAIL);
        open("D:\\DCIM\\100MEDIA\\IMAG0004.JPG", 0);
        s_cut = state();
        open(kSmall, 0);
        s_good = state();
      });
  std::remove(junk.c_str());
  std::remove(cut.c_str());
  EXPECT_EQ(s_junk, PLYR_PH_DMX_FAIL);
  EXPECT_EQ(dmx_fail, 1);
  EXPECT_EQ(s_cut, PLYR_PH_DMX_FAIL) << "a picture the decoder does not show ends the open";
  EXPECT_EQ(plyrig::count(PLYR_MSG_PHOTO_DMX_FAIL), 2);
  EXPECT_EQ(s_good, PLYR_PH_SHOWN) << plyrig::log();
  EXPECT_EQ(plyrig::count(PLYR_MSG_PHOTO_OPENED), 3);
}

TEST(PlyrPhotoEffects, PanFollowsTheTurnAndStopReleasesTheObject) {
  std::string why;
  const std::string& jpg = small_jpeg(&why);
  ASSERT_FALSE(jpg.empty()) << why;
  int32_t cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0, obj = 0, obj_after = 9, st = -1;
  run_photo({{jpg, "DCIM/100MEDIA/IMAG0002.JPG"}}, [&] {
    open(kSmall, 0x1000);  // rotation 1
    queue(PLYR_PHOTO_PAN_ZOOM, {0, 400});
    cx0 = rec()->cx;
    cy0 = rec()->cy;
    queue(PLYR_PHOTO_PAN_ZOOM, {10u << 16, 400});
    cx1 = rec()->cx;
    cy1 = rec()->cy;
    obj = rec()->obj;
    queue_word(PLYR_PHOTO_STOP, 0);
    obj_after = rec()->obj;
    st = state();
  });
  EXPECT_EQ(cx1 - cx0, 0);
  EXPECT_EQ(cy1 - cy0, -10) << "a pan by (10, 0) with rotation 1 moves the centre by (0, -10)";
  EXPECT_GT(obj, 0);
  EXPECT_EQ(obj_after, -1);
  EXPECT_EQ(st, PLYR_PH_PLAY);
}

struct FadeCase {
  uint32_t duration, rate;
  uint32_t frames, step;
};
class PlyrPhotoFade : public ::testing::TestWithParam<FadeCase> {};

TEST_P(PlyrPhotoFade, FramesAndStepOfTheOutputRate) {
  const FadeCase& c = GetParam();
  EXPECT_EQ(plyr_photo_cross_frames(c.duration, c.rate), c.frames);
  const uint32_t step = c.frames ? 255 / c.frames : 0;
  EXPECT_EQ(step ? step : 1, c.step);
}

INSTANTIATE_TEST_SUITE_P(Rates, PlyrPhotoFade,
                         ::testing::Values(FadeCase{1000, 0, 29, 8}, FadeCase{1000, 1, 59, 4}, FadeCase{100, 0, 2, 127},
                                           FadeCase{10, 0, 0, 1}));

// The second picture fades in over the first in the steps of the set-up
// (255, 1000 ms at rate code 0: 29 frames of alpha step 8); (0, 0) ends it.
TEST(PlyrPhotoEffects, CrossFadeBlendsTheNextPicture) {
  std::string why;
  const std::string& a = small_jpeg(&why);
  ASSERT_FALSE(a.empty()) << why;
  static std::string why_b;
  static const std::string b = make_jpeg("grey", 640, 480, &why_b, "color=c=gray:");
  ASSERT_FALSE(b.empty()) << why_b;
  uint32_t frames = 0, step = 0, wait = 0, off = 9;
  uint32_t mid_y = 0, end_y = 0, old_y = 0;
  int32_t st = -1;
  auto centre_luma = [] {
    dsp::Plane pl;
    if (!plyrig::model().photo().output(0, pl)) return 0u;
    const uint8_t* y = static_cast<const uint8_t*>(dram_ptr((pl.y & 0x1fffffffu) | 0xc0000000u));
    return uint32_t(y[size_t(pl.height / 2) * pl.pitch + pl.width / 2 + 40]);
  };
  run_photo({{a, "DCIM/100MEDIA/IMAG0002.JPG"}, {b, "DCIM/100MEDIA/IMAG0005.JPG"}}, [&] {
    open(kSmall, 0);
    old_y = centre_luma();
    queue(PLYR_PHOTO_CROSS, {255, 1000});
    frames = rec()->frames;
    step = rec()->alpha_step;
    wait = rec()->cross_wait;
    open("D:\\DCIM\\100MEDIA\\IMAG0005.JPG", 0);
    mid_y = centre_luma();
    dly_tsk(1200);
    end_y = centre_luma();
    st = state();
    queue(PLYR_PHOTO_CROSS, {0, 0});
    off = rec()->frames;
  });
  EXPECT_EQ(frames, 29u);
  EXPECT_EQ(step, 8u);
  EXPECT_EQ(wait, 1000u);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(st, PLYR_PH_SHOWN);
  EXPECT_GT(end_y, old_y + 40) << "the grey picture is brighter there";
  EXPECT_GT(mid_y, old_y) << "just after the open the fade has begun";
  EXPECT_LT(mid_y, end_y) << "and the old picture still shows through";
}

// With PIP buffers the decode holds the picture (mode 2) and the navigator
// is drawn; the freeze releases the object for a capture and the thaw
// shows the picture again.
TEST(PlyrPhotoEffects, NavigatorHoldFreezeAndThaw) {
  std::string why;
  const std::string& jpg = small_jpeg(&why);
  ASSERT_FALSE(jpg.empty()) << why;
  int pip = -9, freeze = -9, thaw = -9, navs = 0;
  int32_t frozen = -1, thawed = -1, obj_frozen = 0;
  uint32_t mode = 0;
  uint8_t frame_y = 0, frame_colour = 0;
  run_photo({{jpg, "DCIM/100MEDIA/IMAG0002.JPG"}}, [&] {
    for (uint32_t ch = 0; ch < 2; ++ch) {
      func(PLYR_PHOTO_PIP_SIZE, ch << 28 | 240u << 12 | 180u);
      void* buf = nullptr;
      ASSERT_EQ(get_mpl(1, 240 * 180 * 2, &buf), E_OK);
      const uint32_t b[2] = {ch, dram_bus(buf)};
      ASSERT_EQ(func(PLYR_PHOTO_PIP_BUF, mw_arg_of(b)), 0);
    }
    pip = func(PLYR_PHOTO_PIP_ENABLE, 1);
    func(PLYR_PHOTO_PIP_POSITION, 1);
    open(kSmall, 0);
    queue(PLYR_PHOTO_PAN_ZOOM, {0, 200});
    navs = plyrig::count(PLYR_MSG_PHOTO_PIP);
    mode = rec()->dec_mode;
    // The frame's top edge inside the PIP (top left): the zoomed middle
    // of a 4:3 picture in a 240x180 window starts at x 60, y 45.
    dsp::Plane pl;
    if (plyrig::model().photo().output(0, pl)) {
      const uint8_t* y = static_cast<const uint8_t*>(dram_ptr((pl.y & 0x1fffffffu) | 0xc0000000u));
      frame_y = y[size_t(45) * pl.pitch + 120];
      frame_colour = 1;
    }
    freeze = func(PLYR_PHOTO_FREEZE, 0);
    frozen = state();
    obj_frozen = rec()->obj;
    thaw = func(PLYR_PHOTO_THAW, 0);
    thawed = state();
  });
  EXPECT_EQ(pip, 0);
  EXPECT_GE(navs, 2) << "the open and the zoom draw the navigator";
  EXPECT_EQ(mode, 2u);
  EXPECT_EQ(frame_colour, 1);
  EXPECT_EQ(frame_y, 0xeb) << "the frame in the navigator's first colour";
  EXPECT_EQ(freeze, 0);
  EXPECT_EQ(frozen, PLYR_PH_FROZEN);
  EXPECT_EQ(obj_frozen, -1);
  EXPECT_EQ(thaw, 0);
  EXPECT_EQ(thawed, PLYR_PH_SHOWN);
}

}  // namespace

namespace {

// ---- the multi-scene set-up ---------------------------------------------------

// The two scene windows ({selector, picture count, width, height}) and
// what the decode set-up of the next picture sends the DSP.
struct SceneCase {
  const char* name;
  std::vector<std::vector<uint32_t>> windows;
  bool sent;
  uint8_t save, total;
  uint16_t w, h;
  uint8_t save_large, total_large;
  uint16_t large_w, large_h;
  uint16_t extra;
};
class PlyrPhotoScenes : public ::testing::TestWithParam<SceneCase> {};

// The decode set-up of a picture sends the multi-scene set-up from the
// stored windows, the first scene's pictures as the DSP's kept thumbnails
// at the first window's size and the second's as its large ones, before
// the JPEG decode set-up; with no window holding pictures it sends none.
// The picture is decoded and shown either way and the DSP refuses nothing.
TEST_P(PlyrPhotoScenes, TheStoredWindowsSetTheDspsScenesUp) {
  const SceneCase& c = GetParam();
  std::string why;
  const std::string& jpg = small_jpeg(&why);
  ASSERT_FALSE(jpg.empty()) << why;
  std::vector<uint8_t> block;
  int32_t st = -1;
  uint32_t decodes = 0, dec_state = 0;
  uint64_t refused = 1;
  run_photo({{jpg, "DCIM/100MEDIA/IMAG0002.JPG"}}, [&] {
    for (const auto& w : c.windows) ASSERT_EQ(func(PLYR_PHOTO_SCENE_WIN, mw_arg_of(w.data())), 0);
    const uint64_t bad = plyrig::model().counters().bad_fields;
    open(kSmall, 0);
    st = state();
    decodes = plyrig::model().photo().decodes();
    dec_state = plyrig::model().state().dec_state;
    refused = plyrig::model().counters().bad_fields - bad;
    if (const uint8_t* b = plyrig::model().last_block(0x5014)) block.assign(b, b + 28);
  });
  EXPECT_EQ(st, PLYR_PH_SHOWN) << plyrig::log();
  EXPECT_EQ(decodes, 1u);
  EXPECT_EQ(dec_state & 0xffu, 5u) << "the JPEG set-up after the multi-scene one";
  EXPECT_EQ(refused, 0u);
  ASSERT_EQ(!block.empty(), c.sent);
  if (!c.sent) return;
  auto u16 = [&](unsigned at) { return uint16_t(block[at] | block[at + 1] << 8); };
  EXPECT_EQ(block[4], c.save);
  EXPECT_EQ(block[5], c.total);
  EXPECT_EQ(u16(6), c.w);
  EXPECT_EQ(u16(8), c.h);
  EXPECT_EQ(block[10], c.save_large);
  EXPECT_EQ(block[11], c.total_large);
  EXPECT_EQ(u16(12), c.large_w);
  EXPECT_EQ(u16(14), c.large_h);
  EXPECT_EQ(u16(24), c.extra);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PlyrPhotoScenes,
    ::testing::Values(
        SceneCase{"None", {}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        SceneCase{"Both", {{0, 12, 160, 120}, {1, 2, 480, 270}}, true, 1, 12, 160, 120, 1, 2, 480, 270, 0},
        SceneCase{"SecondOnly", {{7, 1, 240, 60}}, true, 0, 0, 0, 0, 1, 1, 240, 60, 0},
        SceneCase{"ManyInTheFirst", {{0, 300, 80, 60}}, true, 1, 0, 80, 60, 0, 0, 0, 0, 300},
        SceneCase{"EmptyWindows", {{0, 0, 160, 120}, {1, 0, 480, 270}}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<SceneCase>& i) { return std::string(i.param.name); });

}  // namespace
