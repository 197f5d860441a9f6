// The thumbnail player: the aspect fit and the segment choice of its
// helpers; the request ring, the file list, the layout and the budget of
// its commands; and pages of eight photographs (cjpeg JPEGs with EXIF
// thumbnails written by exiftool), of photographs and ffmpeg's movies, and
// of photographs and the camcorder's own recordings, preloaded into the
// DSP's picture store and composed by the multi-scene unit on the LCD,
// each against a golden PNG.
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
#include "sim/dsp/scene_unit.h"
#include "src/arch/arch.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_thumb.h"
#include "tests/mw/formats/iso/iso_rig.h"
#include "tests/mw/player/plyr_rig.h"
#include "tests/support/shell_out.h"

namespace {

// ---- the helpers ------------------------------------------------------------------------

struct FitCase {
  uint16_t frame_ar, pic_ar, width, height;
  uint32_t orientation;
  uint16_t w, h, x, y;
};

class ThumbFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ThumbFit, PlacesThePictureInTheFrame) {
  const FitCase& c = GetParam();
  thumb_fit_t r{};
  r.frame_ar = c.frame_ar;
  r.pic_ar = c.pic_ar;
  r.width = c.width;
  r.height = c.height;
  r.ratio_num = r.ratio_den = 1;
  EXPECT_EQ(plyr_thumb_fit_aspect(&r, c.orientation), 0);
  EXPECT_EQ(r.out_w, c.w);
  EXPECT_EQ(r.out_h, c.h);
  EXPECT_EQ(r.out_x, c.x);
  EXPECT_EQ(r.out_y, c.y);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThumbFit,
                         ::testing::Values(FitCase{0x403, 0x101, 160, 90, 0, 120, 90, 20, 0},
                                           FitCase{0x1009, 0x101, 160, 120, 0, 160, 90, 0, 15},
                                           FitCase{0x403, 0x101, 91, 51, 0, 68, 52, 12, 0},
                                           FitCase{0x1009, 0x101, 160, 120, 0x1000, 68, 120, 46, 0},
                                           FitCase{0x1009, 0x403, 1440, 1080, 0, 1440, 1080, 0, 0},
                                           FitCase{0, 0x403, 91, 51, 0, 92, 52, 0, 0},
                                           FitCase{0x403, 0, 91, 51, 0, 92, 52, 0, 0},
                                           FitCase{0x403, 0x101, 0, 51, 0, 0, 0, 0, 0}));

TEST(ThumbSegments, APositionPicksTheSegmentThatHoldsIt) {
  plyr_thumb_t p{};
  uint64_t vstart[3] = {0, 900000, 1800000}, astart[3] = {0, 0, 0};
  int32_t modes[3] = {1, 1, 3};
  fmt_movie_t* movies[3] = {nullptr, nullptr, nullptr};
  p.seg_vstart = vstart;
  p.seg_astart = astart;
  p.seg_modes = modes;
  p.seg_movies = movies;
  p.seg_count = 3;
  p.seg_cur = 1;
  struct Case {
    uint64_t at;
    int32_t seg;
    int changed;
  };
  for (const Case& c : {Case{900000 + 99, 1, 0}, Case{900000 + 100, 2, 1}, Case{5000000, 3, 1}, Case{50, 1, 1}}) {
    EXPECT_EQ(plyr_thumb_seg_select(c.at, &p), c.changed) << c.at;
    EXPECT_EQ(p.seg_cur, c.seg) << c.at;
  }
  p.seg_count = 1;
  p.seg_cur = 1;
  EXPECT_EQ(plyr_thumb_seg_select(5000000, &p), 0) << "one segment: nothing changes";
  EXPECT_EQ(p.seg_cur, 1);
}

// ---- the pipe ------------------------------------------------------------------------

std::string tmp(const std::string& name) { return plyrig::tmp("thumb_" + name); }
std::string sh(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

uint32_t g_pipe;

void thumb_up() {
  plyrig::display_up();
  if (::testing::Test::HasFatalFailure()) return;
  int type = -1;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_thumb_pipe_ops), mw_arg_of(&type)), 0);
  int32_t inst = -1;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(type), mw_arg_of(&inst)), 0);
  g_pipe = uint32_t(inst);
  ASSERT_EQ(QMV_player_cmd(PLYR_TO_THUMB, g_pipe, PLYR_PARAM_WAIT), 0) << plyrig::log();
  plyrig::lcd_shows_decoder();
}

void run_thumb(const std::vector<plyrig::CardFile>& files, const std::function<void()>& body) {
  plyrig::Options o;
  o.files = files;
  o.pipe = false;
  plyrig::run(o, [&] {
    thumb_up();
    if (::testing::Test::HasFatalFailure()) return;
    body();
    QMV_player_cmd(PLYR_TO_IDLE, g_pipe, PLYR_PARAM_WAIT);
  });
}

int func(uint32_t code, mw_arg param) { return QMV_player_cmd(code, g_pipe, param); }

plyr_thumb_add_t add_req(const std::string& name, uint32_t number) {
  plyr_thumb_add_t a{};
  a.number = number;
  for (size_t i = 0; i < name.size() && i < 63; ++i) a.name[i] = char16_t(name[i]);
  a.source = 0;
  a.stream_a = a.stream_b = a.stream_id = uint32_t(plyrig::stream_id());
  a.format = uint32_t(plyrig::exif_format_id());
  a.media = 2;
  a.aspect = 1333;
  return a;
}

TEST(PlyrThumb, RingFileListLayoutAndBudgetRefusals) {
  int held = 0, full = 0, too_many = 0, first = -9, twice = 0, invalid_add = 0, budget = 0, budget_ok = -9;
  uint32_t mask = 0;
  run_thumb({}, [&] {
    static plyr_thumb_slot_t entries[41];
    plyr_thumb_req_t req{1, 1, 1, 0, entries};  // don't start: the requests stay queued
    for (int i = 0; i < 20; ++i) held += func(PLYR_THUMB_REQUEST, mw_arg_of(&req)) == 0;
    full = func(PLYR_THUMB_REQUEST, mw_arg_of(&req));
    func(PLYR_THUMB_VOUT_CHANGE_A, 0);  // resets the ring
    QMV_player_cmd(uint32_t(PLYR_VOUT_CHANGE_DONE) | uint32_t(PLYR_CODE_WAIT), g_pipe, 0);
    plyr_thumb_req_t big{1, 41, 1, 0, entries};
    too_many = func(PLYR_THUMB_REQUEST, mw_arg_of(&big));
    const plyr_thumb_add_t a = add_req("D:\\DCIM\\100MEDIA\\IMAG0001.JPG", 3);
    first = func(PLYR_THUMB_ADD_FILE, mw_arg_of(&a));
    twice = func(PLYR_THUMB_ADD_FILE, mw_arg_of(&a));
    const uint32_t quarter[4] = {1, 60, 320, 240};
    func(PLYR_THUMB_LAYOUT_WORD, mw_arg(200u << 22 | 160u << 11 | 120u));
    func(PLYR_THUMB_LAYOUT, mw_arg_of(quarter));  // refused: the list exists
    func(PLYR_THUMB_LAYOUT_WORD, mw_arg(3u << 30 | 60u << 22 | 320u << 11 | 240u));
    mask = plyr_thumb_rec(0)->valid_mask;
    invalid_add = func(PLYR_THUMB_ADD_FILE, mw_arg_of(&a));
    const uint32_t tight[4] = {1u << 20, 1, 0, 512u << 10}, room[4] = {4u << 20, 1, 0, 512u << 10};
    budget = func(PLYR_THUMB_BUDGET, mw_arg_of(tight));
    budget_ok = func(PLYR_THUMB_BUDGET, mw_arg_of(room));
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(held, 20) << "the ring holds 20 requests";
  EXPECT_EQ(full, -1) << "a 21st is refused";
  EXPECT_EQ(too_many, -1) << "41 entries do not fit a ring slot";
  EXPECT_EQ(first, 3);
  EXPECT_EQ(twice, -1);
  EXPECT_NE(log.find("plyr_thumb_add_file: file in list"), std::string::npos);
  EXPECT_EQ(mask, 0xffffffffu) << "200 + 60 files: the layout is invalid";
  EXPECT_EQ(invalid_add, -1);
  EXPECT_EQ(budget, -1);
  EXPECT_NE(log.find("PLYR_THUMB_FUNC: iav max sz 1048576 is smaller than min sz"), std::string::npos);
  EXPECT_EQ(budget_ok, 0);
}

// A 640 x 480 photograph with its own EXIF thumbnail (a 160 x 120 picture
// of the colour), on the card as DCIM/100MEDIA/IMAG000n.JPG.
void make_photo(int i, const char* colour, std::vector<plyrig::CardFile>* files, std::vector<std::string>* made) {
  const std::string main = tmp("main" + std::to_string(i) + ".jpg"), th = tmp("th" + std::to_string(i) + ".jpg");
  const std::string ppm = tmp("p.ppm"), tppm = tmp("t.ppm");
  int rc = 0;
  std::string out = sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480 -frames:v 1 '" + ppm +
                           "' && ffmpeg -v error -y -f lavfi -i color=c=" + colour +
                           ":size=160x120 -f lavfi -i testsrc2=size=80x60 -filter_complex '[0][1]overlay=40:30' "
                           "-frames:v 1 '" +
                           tppm + "' 2>&1",
                       &rc);
  ASSERT_EQ(rc, 0) << "ffmpeg (Debian package ffmpeg): " << out;
  out = sh("cjpeg -quality 90 -outfile '" + main + "' '" + ppm + "' && cjpeg -quality 90 -outfile '" + th + "' '" +
               tppm + "' 2>&1",
           &rc);
  ASSERT_EQ(rc, 0) << "cjpeg (Debian package libjpeg-turbo-progs): " << out;
  out = sh("exiftool -q -overwrite_original '-ThumbnailImage<=" + th + "' '" + main + "' 2>&1", &rc);
  ASSERT_EQ(rc, 0) << "exiftool (Debian package libimage-exiftool-perl): " << out;
  std::remove(ppm.c_str());
  std::remove(tppm.c_str());
  std::remove(th.c_str());
  files->push_back({main, "DCIM/100MEDIA/IMAG000" + std::to_string(i + 1) + ".JPG"});
  made->push_back(main);
}

// A cell of the page: its card name and whether it is a movie.
struct Cell {
  std::string name;
  bool movie;
};

// The cells added, preloaded and drawn as two rows of four, 2200 x 3300
// screen units each; the LCD's picture against the golden PNG.
void page_matches(const std::vector<plyrig::CardFile>& files, const std::vector<Cell>& cells, const char* golden_name) {
  const std::string png = tmp("page.png");
  int adds = 0, preloaded = 0, pages = 0;
  bool written = false;
  uint32_t status = 0;
  const uint32_t n = uint32_t(cells.size());
  std::vector<std::pair<uint32_t, uint32_t>> kept;
  run_thumb(files, [&] {
    for (uint32_t i = 0; i < n; ++i) {
      plyr_thumb_add_t a = add_req(cells[i].name, i);
      if (cells[i].movie) {
        a.format = uint32_t(plyrig::format_id());
        a.media = 1;
      }
      adds += func(PLYR_THUMB_ADD_FILE, mw_arg_of(&a)) == int(i);
    }
    // The decode list in three blocks of the message pool.
    void *l = nullptr, *nums = nullptr, *cls = nullptr;
    ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, 12, mw_arg_of(&l)), 0);
    ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, 72, mw_arg_of(&nums)), 0);
    ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, 72, mw_arg_of(&cls)), 0);
    std::memset(nums, 0, 72);
    std::memset(cls, 0, 72);
    for (uint8_t i = 0; i < n; ++i) static_cast<uint8_t*>(nums)[i] = i;
    auto* w = static_cast<uint32_t*>(l);
    w[0] = n;
    w[1] = dram_bus(nums);
    w[2] = dram_bus(cls);
    QMV_player_cmd(uint32_t(PLYR_THUMB_PRELOAD) | uint32_t(PLYR_CODE_WAIT), g_pipe, mw_arg_of(l));
    preloaded = plyrig::count(PLYR_MSG_THUMB_PRELOADED);
    // The DSP keeps each picture at the layout's cell size of its class
    // (class A's 160 x 120 by default).
    for (uint32_t i = 0; i < n; ++i) {
      const dsp::JpegYuv* k = plyrig::model().scenes().kept(0, i);
      kept.push_back(k ? std::pair<uint32_t, uint32_t>{k->width, k->height} : std::pair<uint32_t, uint32_t>{});
    }
    static plyr_thumb_slot_t e[8];
    for (uint32_t i = 0; i < n; ++i) {
      e[i] = plyr_thumb_slot_t{};
      e[i].thumb = i;
      plyr_thumb_key_t& k = e[i].key[0];
      k.x = int32_t(400 + 2400 * (i % 4));
      k.y = int32_t(1200 + 4000 * (i / 4));
      k.w = 2200;
      k.h = 3300;
      k.alpha = 0x80;
    }
    plyr_thumb_req_t req{0, uint8_t(n), 1, 0, e};
    func(PLYR_THUMB_REQUEST, mw_arg_of(&req));
    plyrig::wait_event(PLYR_MSG_THUMB_PAGE, 1, 5000);
    pages = plyrig::count(PLYR_MSG_THUMB_PAGE);
    status = uint32_t(func(PLYR_THUMB_STATUS, 0));
    dly_tsk(40);
    written = plyrig::model().write_png(0, png);
  });
  EXPECT_EQ(adds, int(n));
  EXPECT_EQ(preloaded, 1);
  const std::vector<std::pair<uint32_t, uint32_t>> cell_size(n, {160, 120});
  EXPECT_EQ(kept, cell_size);
  EXPECT_EQ(pages, 1) << plyrig::log();
  EXPECT_EQ(status, uint32_t{PLYR_THUMB_ST_DECODING});
  ASSERT_TRUE(written);
  const std::string golden = std::string(VIREO_SOURCE_DIR) + "/tests/mw/player/golden/" + golden_name;
  std::ifstream g(golden, std::ios::binary), s(png, std::ios::binary);
  const std::vector<char> want{std::istreambuf_iterator<char>(g), {}}, got{std::istreambuf_iterator<char>(s), {}};
  if (std::getenv("VIREO_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary).write(got.data(), long(got.size()));
  ASSERT_FALSE(want.empty()) << "golden file missing: " << golden;
  EXPECT_EQ(got, want) << "the page differs from " << golden << " (the screen: " << png << ")";
  EXPECT_EQ(plyrig::log().find("Cannot open"), std::string::npos) << plyrig::log();
}

// Eight photographs, each with its own EXIF thumbnail (a 160 x 120 picture
// of its own colour), preloaded and then drawn as two rows of four cells.
TEST(PlyrThumb, PageOfEightPhotographsMatchesTheGolden) {
  std::vector<plyrig::CardFile> files;
  std::vector<std::string> made;
  const char* colours[8] = {"red", "green", "blue", "yellow", "cyan", "magenta", "orange", "white"};
  std::vector<Cell> cells;
  for (int i = 0; i < 8; ++i) {
    make_photo(i, colours[i], &files, &made);
    if (::testing::Test::HasFatalFailure()) return;
    cells.push_back({"D:\\DCIM\\100MEDIA\\IMAG000" + std::to_string(i + 1) + ".JPG", false});
  }
  page_matches(files, cells, "thumb_page.png");
  for (const std::string& f : made) std::remove(f.c_str());
}

// Four photographs and four movies (H.264 MP4s of 16:9 and 4:3, the key
// frame of each, its parameter sets with it, decoded by the DSP in the
// page): each movie cell shows its first picture fitted into its cell.
TEST(PlyrThumb, PageOfPhotographsAndMoviesMatchesTheGolden) {
  std::vector<plyrig::CardFile> files;
  std::vector<std::string> made;
  const char* colours[4] = {"red", "green", "blue", "yellow"};
  std::vector<Cell> cells;
  for (int i = 0; i < 4; ++i) {
    make_photo(i, colours[i], &files, &made);
    if (::testing::Test::HasFatalFailure()) return;
    cells.push_back({"D:\\DCIM\\100MEDIA\\IMAG000" + std::to_string(i + 1) + ".JPG", false});
  }
  const char* sizes[4] = {"640x360", "320x240", "1280x720", "640x480"};
  const char* looks[4] = {"hflip", "vflip", "negate", "null"};
  for (int i = 0; i < 4; ++i) {
    const plyrig::Movie mv =
        plyrig::make_movie("cell" + std::to_string(i), sizes[i], "30000/1001", 0.5, std::string("-an -vf ") + looks[i]);
    ASSERT_EQ(mv.why, "");
    files.push_back({mv.path, "DCIM/100MEDIA/MOVI000" + std::to_string(i + 1) + ".MP4"});
    made.push_back(mv.path);
    cells.push_back({"D:\\DCIM\\100MEDIA\\MOVI000" + std::to_string(i + 1) + ".MP4", true});
  }
  page_matches(files, cells, "thumb_page_movies.png");
  for (const std::string& f : made) std::remove(f.c_str());
}

// Four photographs and four movies the camcorder recorded (the ISO
// muxer's MP4 and MOV files with their maker box, B pictures in the
// camera's open-GOP order, and AAC or PCM sound): each movie cell shows
// the movie's first picture fitted into its cell.
TEST(PlyrThumb, PageOfPhotographsAndRecordedMoviesMatchesTheGolden) {
  std::vector<plyrig::CardFile> files;
  std::vector<std::string> made;
  const char* colours[4] = {"red", "green", "blue", "yellow"};
  std::vector<Cell> cells;
  for (int i = 0; i < 4; ++i) {
    make_photo(i, colours[i], &files, &made);
    if (::testing::Test::HasFatalFailure()) return;
    cells.push_back({"D:\\DCIM\\100MEDIA\\IMAG000" + std::to_string(i + 1) + ".JPG", false});
  }
  struct Rec {
    uint32_t type, w, h, M, audio;
  };
  const Rec recs[4] = {{ISOMUX_MP4, 640, 360, 3, FMT_AUDIO_AAC},
                       {ISOMUX_MOV, 320, 240, 1, FMT_AUDIO_PCM},
                       {ISOMUX_MP4, 1280, 720, 3, FMT_AUDIO_AAC},
                       {ISOMUX_MP4, 640, 480, 1, FMT_AUDIO_AAC}};
  for (int i = 0; i < 4; ++i) {
    const Rec& k = recs[i];
    const std::string tag = "thumbrec" + std::to_string(i);
    const isorig::Video v = isorig::make_video(tag, 30, k.w, k.h, 12, k.M - 1, k.M > 1);
    ASSERT_EQ(v.frames.size(), 30u);
    const auto audio = k.audio == FMT_AUDIO_AAC ? isorig::make_aac(tag, 1.1, 48000, 1) : isorig::make_pcm(48, 1024, 1);
    isorig::Rec rec;
    rec.type = k.type;
    rec.video = &v;
    rec.M = k.M;
    rec.N = 12;
    rec.audio = &audio;
    rec.audio_type = k.audio;
    // The recorder's record of the stream: its picture size and shape; with
    // open GOPs one IDR picture for the whole recording.
    rec.setup = [k](fmt_movie_t& m) {
      m.width = m.disp_w = uint16_t(k.w);
      m.height = m.disp_h = uint16_t(k.h);
      m.aspect_x = k.w * 3 == k.h * 4 ? 4 : 16;
      m.aspect_y = k.w * 3 == k.h * 4 ? 3 : 9;
      if (k.M > 1) m.idr_interval = 3;
    };
    const isorig::Result res = isorig::record(rec);
    ASSERT_EQ(res.close_result, 0) << res.log;
    const std::string name = "MOVI000" + std::to_string(i + 1) + (k.type == ISOMUX_MOV ? ".MOV" : ".MP4");
    files.push_back({res.file, "DCIM/100MEDIA/" + name});
    made.push_back(res.file);
    made.push_back(res.image);
    cells.push_back({"D:\\DCIM\\100MEDIA\\" + name, true});
  }
  page_matches(files, cells, "thumb_page_recorded.png");
  for (const std::string& f : made) std::remove(f.c_str());
}

// Motion mode: a request of five key frames is moved through them in
// order by the VDSP task, one key frame every two video frames, and ends
// with one pass and one page message; a preload sent while it moves (a
// preload under motion) is done and the animation still runs to its end.
TEST(PlyrThumb, MotionTaskMovesThroughTheKeyFramesWhileAPreloadRuns) {
  std::vector<plyrig::CardFile> files;
  std::vector<std::string> made;
  for (int i = 0; i < 2; ++i) {
    make_photo(i, i ? "blue" : "red", &files, &made);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::vector<int> keys;
  int pages = 0, preloads = 0, passes = 0;
  uint32_t animated = 0;
  bool task = false;
  run_thumb(files, [&] {
    for (uint32_t i = 0; i < 2; ++i) {
      const plyr_thumb_add_t a = add_req("D:\\DCIM\\100MEDIA\\IMAG000" + std::to_string(i + 1) + ".JPG", i);
      ASSERT_EQ(func(PLYR_THUMB_ADD_FILE, mw_arg_of(&a)), int(i));
    }
    auto preload = [&](uint8_t number, bool wait) {
      void *l = nullptr, *nums = nullptr, *cls = nullptr;
      ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, 12, mw_arg_of(&l)), 0);
      ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, 72, mw_arg_of(&nums)), 0);
      ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, 72, mw_arg_of(&cls)), 0);
      std::memset(nums, 0, 72);
      std::memset(cls, 0, 72);
      static_cast<uint8_t*>(nums)[0] = number;
      auto* w = static_cast<uint32_t*>(l);
      w[0] = 1;
      w[1] = dram_bus(nums);
      w[2] = dram_bus(cls);
      QMV_player_cmd(uint32_t(PLYR_THUMB_PRELOAD) | (wait ? uint32_t(PLYR_CODE_WAIT) : 0u), g_pipe, mw_arg_of(l));
    };
    preload(0, true);
    static plyr_thumb_slot_t e[1];
    e[0] = plyr_thumb_slot_t{};
    e[0].thumb = 0;
    for (int32_t k = 0; k < 5; ++k) {
      plyr_thumb_key_t& kf = e[0].key[k];
      kf.x = 400 + 1000 * k;
      kf.y = 1200;
      kf.w = 2200;
      kf.h = 3300;
      kf.alpha = 0x80;
    }
    plyr_thumb_req_t req{0, 1, 5, 0, e};
    ASSERT_EQ(func(PLYR_THUMB_REQUEST, mw_arg_of(&req)), 0);
    bool sent = false;
    for (int t = 0; t < 600 && plyrig::count(PLYR_MSG_THUMB_PAGE) == 0; ++t) {
      const plyr_thumb_t* r = plyr_thumb_rec(0);
      if (r->anim_on && (keys.empty() || keys.back() != r->anim_key)) keys.push_back(r->anim_key);
      if (!sent && r->anim_on) {
        preload(1, false);
        sent = true;
      }
      dly_tsk(5);
    }
    dly_tsk(200);
    pages = plyrig::count(PLYR_MSG_THUMB_PAGE);
    passes = plyrig::count(PLYR_MSG_THUMB_PASS);
    preloads = plyrig::count(PLYR_MSG_THUMB_PRELOADED);
    animated = plyr_thumb_rec(0)->anim_passes;
    task = plyr_thumb_rec(0)->vdsp_task > 0;
  });
  for (const std::string& f : made) std::remove(f.c_str());
  EXPECT_TRUE(task) << "the VDSP task exists in motion mode";
  EXPECT_EQ(keys, (std::vector<int>{0, 1, 2, 3, 4})) << "every key frame in order";
  EXPECT_EQ(pages, 1) << plyrig::log();
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(animated, 1u);
  EXPECT_EQ(preloads, 2) << "the preload sent under motion was done";
  EXPECT_EQ(plyrig::log().find("lost VDSP"), std::string::npos);
}

}  // namespace
