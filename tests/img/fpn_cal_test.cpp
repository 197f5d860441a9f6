// FPN calibration: the buffers of the modes (allocation, the command line's
// size, the loading on a sensor mode, rotation), the site's pages and
// commands, the bad-pixel detection from raw captures into a page and back
// into the buffers, the cluster check, the bad-column detection, and the
// BMP file read back by PIL on a FAT volume.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/cmdline.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/filter/fpn_ia.h"
#include "src/img/manager/img_algo.h"
#include "src/img/params/calib_af.h"
#include "src/img/params/fpn_cal.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

// Mode geometries: FPN mode m is the sensor's calibration configuration
// m + 1; the current window's binning picks the mode.
struct Geo {
  bool valid;
  sensor_geometry g;
};
Geo g_cal[6];
Geo g_cur;
int g_selected = -2;

int fake_get_geometry(uint32_t index, void* out) {
  if (index >= 6 || !g_cal[index].valid) return -1;
  sensor_geometry_store(out, &g_cal[index].g);
  return 0;
}
int fake_cur(void* out) {
  if (!g_cur.valid) return -1;
  sensor_geometry_store(out, &g_cur.g);
  return 0;
}
int fake_select(int32_t i) {
  g_selected = i;
  return 0;
}

// The raw captures: a dark frame of the selected mode's size with planted
// hot pixels and a noisy column.
struct Pix {
  uint32_t x, y;
};
std::vector<Pix> g_hot;
int32_t g_noisy_column = -1;
std::vector<uint16_t> g_raw;
unsigned g_captures, g_releases;
int fake_capture(uint32_t w, uint32_t h, fpn_raw_picture* out) {
  ++g_captures;
  std::mt19937 rng(7 + g_captures);
  const uint32_t pitch = (w * 2 + 31) & ~31u;
  g_raw.assign(size_t(pitch / 2) * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      int v = 1024 + int(rng() % 41) - 20;
      if (int32_t(x) == g_noisy_column) v = 1024 + int(rng() % 1601) - 800;
      g_raw[size_t(y) * (pitch / 2) + x] = uint16_t(v);
    }
  for (const Pix& p : g_hot) g_raw[size_t(p.y) * (pitch / 2) + p.x] = 15000;
  *out = {g_raw.data(), pitch, w, h};
  return 0;
}
void fake_release() { ++g_releases; }

void setup_sensor() {
  for (Geo& g : g_cal) g = Geo{};
  g_cal[1] = {true, {128, 96, 256, 64, 0, 1}};  // mode 0: 1x
  g_cal[2] = {true, {128, 96, 128, 32, 0, 2}};  // mode 1: 2x
  g_cal[3] = {true, {128, 96, 64, 16, 0, 4}};   // mode 2: 4x
  g_cur = {true, {128, 96, 256, 64, 0, 1}};
  SENSOR_OPS ops{};
  ops.get_geometry = fake_get_geometry;
  ops.get_cur_geometry = fake_cur;
  ops.select_cal_config = fake_select;
  ASSERT_EQ(sensor_register(&ops), 0);
  const fpn_capture_ops cap{fake_capture, fake_release};
  fpn_set_capture_ops(&cap);
  g_hot.clear();
  g_noisy_column = -1;
  g_captures = g_releases = 0;
}

std::vector<uint8_t> g_site;

void set_cmdline(const std::string& text) {
  constexpr uint32_t kTags = 0xc0000100u;
  auto put32 = [](uint32_t at, uint32_t v) { std::memcpy(dram_ptr(at), &v, 4); };
  uint32_t p = kTags;
  put32(p, 5);
  put32(p + 4, BOOT_TAG_CORE);
  put32(p + 8, 0);
  put32(p + 12, 0);
  put32(p + 16, 0);
  p += 20;
  put32(p, static_cast<uint32_t>(text.size()) + 4);
  put32(p + 4, BOOT_TAG_CMDLINE);
  std::memcpy(dram_ptr(p + 8), text.c_str(), text.size() + 1);
  p += 8 + static_cast<uint32_t>((text.size() + 4) & ~3u);
  put32(p, 0);
  put32(p + 4, BOOT_TAG_NONE);
  cmdline_reset();
  boot_tag_list = kTags;
  cmdline_capture();
}

// Boots a core with the file API (D: on `image` when given), the FPN
// module behind the manager, the fake sensor and a fresh site.
void run(const std::function<void()>& body, const std::string& image = "", const std::string& cmdline = "") {
  ffrig::reset();
  if (!image.empty()) ffrig::add_image('D', image);
  ffrig::boot([&] {
    if (!cmdline.empty()) set_cmdline(cmdline);
    img_fpn_reset();
    fpn_cal_reset();
    calib_af_reset();
    img_algo_ctx.fpn_cmd = img_fpn_cmd;
    setup_sensor();
    g_site.assign(FPN_SITE_BYTES, 0);
    body();
    printk_flush();
    if (!cmdline.empty()) cmdline_reset();
  });
}

// An FPN sub-command as the calibration manager runs it: its text and
// result.
struct Answer {
  int result;
  std::string text;
};
Answer fpn(std::vector<std::string> words, uint8_t* status = nullptr) {
  words.insert(words.begin(), "FPN");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  char text[256] = {};
  uint8_t st[128] = {};
  CAL_SITE site{};
  site.buffer = g_site.data();
  site.size = FPN_SITE_BYTES;
  const int r = fpn_cal_command(int(argv.size()), argv.data(), text, status ? status : st, &site);
  return {r, text};
}

uint8_t* page_data(uint32_t page) { return g_site.data() + 256 + load_le32(g_site.data() + 16 * page + 8); }

bool map_bit(uint32_t buffer, uint32_t x, uint32_t y, uint32_t pitch) {
  uint8_t* m = nullptr;
  EXPECT_EQ(fpn_buffer_address(buffer, &m), 0);
  return m != nullptr && ((m[size_t(y) * pitch + x / 8] >> (x % 8)) & 1u);
}

TEST(FpnBuffers, InitAllocatesTheModesBuffersAndLoadsTheirSets) {
  run(
      [] {
        ASSERT_EQ(fpn_init(g_site.data()), 0);
        // Modes 0..2 have their sizes (pitch x height); buffer 0 the command
        // line's larger size; modes 3 and 4 no buffer.
        EXPECT_EQ(fpn_buffer_size(0), 10000u);
        EXPECT_EQ(fpn_buffer_size(1), 32u * 32);
        EXPECT_EQ(fpn_buffer_size(2), 32u * 16);
        EXPECT_EQ(fpn_buffer_size(3), 0u);
        uint8_t* m = nullptr;
        EXPECT_EQ(fpn_buffer_address(3, &m), -1);
        EXPECT_EQ(fpn_buffer_address(9, &m), -1);
        EXPECT_EQ(fpn_buffer_clear(3), -1);
        uint32_t w = 0, h = 0;
        EXPECT_EQ(fpn_get_mode_geometry(3, &w, &h), -1);
        EXPECT_EQ(fpn_get_mode_geometry(1, &w, &h), 0);
        EXPECT_EQ(w, 128u);
        // The active maps reach the module; without data the core sends FPN
        // off for them.
        EXPECT_NE(img_fpn_active_map(0), nullptr);
        EXPECT_EQ(img_fpn_active_map(3), nullptr);
        // A binning no mode has: mode 0.
        g_cur.g.downsample = 8;
        printk_flush();
        EXPECT_EQ(fpn_map_update(), 0);
        EXPECT_EQ(fpn_current_mode(), 0u);
      },
      "", "fpn_size=10000");
  EXPECT_NE(ffrig::log().find("[FPN APP]downsample num is invalid for all fpn_modes"), std::string::npos);
}

TEST(FpnPages, CreateAndResetChecks) {
  struct Case {
    std::vector<std::string> words;
    int result;
    const char* text;
  };
  const Case kCases[] = {
      {{"page_create", "0", "4096", "0", "BADPIXEL"}, 0, "page_create, page=0, size=4096, offset=0, type=1"},
      {{"page_create", "1", "1024", "4095", "BADCOLUMN"}, -1, "Error !!! Page Overlapping"},
      {{"page_create", "1", "1024", "4096", "BADCOLUMN"}, 0, "page_create, page=1, size=1024, offset=4096, type=2"},
      {{"page_create", "2", "64", "8192", "PIXELS"}, -1, "Unsupport page type: PIXELS"},
      // Pages lie inside the site: 16 pages, 132,864 bytes of data.
      {{"page_create", "16", "64", "9000", "BADPIXEL"}, -1, "Error !!! Page outside the FPN site"},
      {{"page_create", "3", "2000", "131000", "BADPIXEL"}, -1, "Error !!! Page outside the FPN site"},
      {{"page_create", "3", "1864", "131000", "COMPLEXCOLUMN"},
       0,
       "page_create, page=3, size=1864, offset=131000, type=3"},
      {{"page_create", "2"}, -1, "ERROR !!! Argument number error"},
      {{"page_reset", "1"}, 0, "page_reset, page=1"},
      {{"page_reset", "40"}, -1, "Error !!! Page outside the FPN site"},
      {{"no_such_command"}, 0, ""},
  };
  run([&] {
    ASSERT_EQ(fpn_init(g_site.data()), 0);
    for (const Case& c : kCases) {
      const Answer a = fpn(c.words);
      EXPECT_EQ(a.result, c.result) << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "");
      EXPECT_EQ(a.text, c.text);
    }
    EXPECT_EQ(load_le32(g_site.data() + 16), 0u);  // page 1's record is gone
    EXPECT_EQ(load_le32(g_site.data() + 48 + 12), 3u);
  });
}

TEST(FpnBadPixel, DetectionMarksBlocksOutliers) {
  run([] {
    // A 4 x 2 picture with pixels (1, 0) and (2, 1) bright: bits 1 and 6.
    std::vector<uint16_t> raw = {100, 900, 100, 100, 100, 100, 900, 100};
    uint8_t map[1] = {};
    const fpn_detect_param p{0, 100, 100, 0, 4, 2, 4, 4, 2};
    EXPECT_EQ(fpn_detect_badpixel(map, raw.data(), &p), 2u);
    EXPECT_EQ(map[0], 0x42);
    // Dark pixels (8 x 2, four samples a Bayer position): the lower limit
    // only; the bright detection keeps them.
    std::vector<uint16_t> dark(16, 1000);
    dark[2] = 100;
    uint8_t dm[2] = {};
    const fpn_detect_param d{1, 100, 100, 0, 8, 2, 8, 8, 2};
    EXPECT_EQ(fpn_detect_badpixel(dm, dark.data(), &d), 1u);
    EXPECT_EQ(dm[0], 0x04);
    EXPECT_EQ(dm[1], 0x00);
    uint8_t bm[2] = {};
    const fpn_detect_param b{0, 100, 100, 0, 8, 2, 8, 8, 2};
    EXPECT_EQ(fpn_detect_badpixel(bm, dark.data(), &b), 0u);
  });
}

TEST(FpnBadPixel, CalibrationStoresThePageAndTheMapLoads) {
  run([] {
    ASSERT_EQ(fpn_init(g_site.data()), 0);
    g_hot = {{0, 0}, {37, 5}, {255, 63}, {128, 32}};
    ASSERT_EQ(fpn({"page_create", "0", "2048", "0", "BADPIXEL"}).result, 0);
    uint8_t status[128] = {};
    // page, buffer, mode, type, pictures, threshold, AGC step, shutter,
    // block w, block h, no reload, dump, maximum, dump name
    Answer a = fpn({"badpixel", "0", "0", "0", "0", "2", "100", "0", "1012", "32", "32", "1", "0", "10", "bp"}, status);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "1x badpixel, num_badpixel=4");
    EXPECT_EQ(g_captures, 2u);
    EXPECT_EQ(g_releases, 2u);
    EXPECT_EQ(g_selected, -1);  // the calibration configuration is released
    EXPECT_EQ(load_le32(status + 4), CAL_STATUS_OK);
    EXPECT_EQ(load_le32(status + 8), CAL_STATUS_OK);
    EXPECT_EQ(status[40], 0);
    EXPECT_EQ(status[41], 4);
    const uint8_t* rec = page_data(0);
    EXPECT_EQ(load_le32(rec), FPN_BADPIXEL_MARK);
    EXPECT_EQ(load_le32(rec + 8), 256u * 64 / 8);
    EXPECT_EQ(load_le32(rec + 28), 4u);
    EXPECT_EQ(fpn({"status"}).text, "FPN correction result: 1x:4, 2x:0, 4x:0, custom 1:0, custom 2:0");
    // Too many: the page keeps what it held.
    g_hot.push_back({3, 3});
    a = fpn({"badpixel", "0", "0", "0", "0", "1", "100", "0", "1012", "32", "32", "1", "0", "4", "bp"});
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "ERROR !!! num_badpixel=5 exceeds threshold=4");
    EXPECT_EQ(load_le32(page_data(0) + 28), 4u);  // the page keeps its record
    g_hot.pop_back();
    EXPECT_EQ(fpn({"badpixel", "0", "0", "0", "1", "1", "201", "0", "1012", "32", "32", "1", "0", "4", "bp"}).text,
              "ERROR !!! Dark Badpixel Calibration Threshold Need to <200");
    EXPECT_EQ(fpn({"badpixel", "0", "0", "0"}).text, "ERROR !!! Argument number error");

    // The reload puts the page's map into buffer 0 at the DSP's pitch (256
    // pixels: 32 bytes a row).
    EXPECT_EQ(fpn({"reload"}).text, "Reload FPN map");
    uint8_t* m = nullptr;
    ASSERT_EQ(fpn_buffer_address(0, &m), 0);
    EXPECT_EQ(load_le32(m - 252), FPN_DATA_MARK);
    for (const Pix& p : {Pix{0, 0}, Pix{37, 5}, Pix{255, 63}, Pix{128, 32}}) EXPECT_TRUE(map_bit(0, p.x, p.y, 32));
    EXPECT_FALSE(map_bit(0, 3, 3, 32));
    // A second update with the same sets does not unpack again.
    m[100] = 0xaa;
    EXPECT_EQ(fpn_map_update(), 0);
    EXPECT_EQ(m[100], 0xaa);
    EXPECT_EQ(fpn_reload(), 0);
    EXPECT_EQ(m[100], 0);

    // Rotation by 180 degrees, twice: back as it was; the padding stays.
    EXPECT_EQ(fpn_map_rotation(), 0);
    EXPECT_TRUE(map_bit(0, 255, 63, 32));  // (0, 0) <-> (255, 63)
    EXPECT_TRUE(map_bit(0, 218, 58, 32));  // from (37, 5)
    EXPECT_TRUE(map_bit(0, 127, 31, 32));  // from (128, 32)
    EXPECT_FALSE(map_bit(0, 37, 5, 32));
    EXPECT_EQ(fpn_map_rotation(), 0);
    EXPECT_TRUE(map_bit(0, 37, 5, 32));
    EXPECT_FALSE(map_bit(0, 218, 58, 32));

    // A fresh start on the same site loads the map again.
    img_fpn_reset();
    fpn_cal_reset();
    ASSERT_EQ(fpn_init(g_site.data()), 0);
    EXPECT_TRUE(map_bit(0, 37, 5, 32));
  });
}

TEST(FpnBadPixel, RotationTurnsThePicturePartOfEachRow) {
  run([] {
    ASSERT_EQ(fpn_init(g_site.data()), 0);
    // Mode 1 (binning 2): 128 pixels in rows of 32 bytes, 16 of them
    // padding.
    g_cur.g.downsample = 2;
    g_hot = {{0, 0}, {5, 3}, {127, 31}, {64, 10}};
    ASSERT_EQ(fpn({"page_create", "0", "1024", "0", "BADPIXEL"}).result, 0);
    ASSERT_EQ(fpn({"page_create", "1", "1024", "1024", "BADPIXEL"}).result, 0);
    ASSERT_EQ(fpn({"badpixel", "1", "1", "1", "0", "1", "100", "0", "1012", "32", "32", "1", "0", "9", "x"}).text,
              "2x badpixel, num_badpixel=4");
    ASSERT_EQ(fpn_reload(), 0);
    uint8_t* m = nullptr;
    ASSERT_EQ(fpn_buffer_address(1, &m), 0);
    ASSERT_TRUE(map_bit(1, 5, 3, 32));
    ASSERT_EQ(fpn_map_rotation(), 0);
    for (const Pix& p : {Pix{127, 31}, Pix{122, 28}, Pix{0, 0}, Pix{63, 21}})
      EXPECT_TRUE(map_bit(1, p.x, p.y, 32)) << p.x << "," << p.y;
    EXPECT_FALSE(map_bit(1, 5, 3, 32));
    unsigned padding = 0;
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t i = 16; i < 32; ++i) padding += m[y * 32 + i];
    EXPECT_EQ(padding, 0u) << "the padding stays at the rows' ends";
    // A locked buffer is not turned.
    fpn_buffer_lock(1);
    EXPECT_EQ(fpn_map_rotation(), -1);
    fpn_buffer_unlock(1);
    EXPECT_EQ(fpn_map_rotation(), 0);
    EXPECT_TRUE(map_bit(1, 5, 3, 32));
  });
}

TEST(FpnBadPixel, PageRoomForThePackedMask) {
  // An all-good 256 x 64 mask packs into 64 bytes of 255 and a last byte:
  // a page of the packed size + 67 bytes is too small, + 68 holds it.
  struct Case {
    uint32_t size;
    int result;
  };
  const uint32_t packed = 16384 / 255 + 1;
  const Case kCases[] = {{packed + 67, -1}, {packed + 68, 0}};
  for (const Case& c : kCases) {
    run([&] {
      ASSERT_EQ(fpn_init(g_site.data()), 0);
      ASSERT_EQ(fpn({"page_create", "0", std::to_string(c.size), "0", "BADPIXEL"}).result, 0);
      const Answer a = fpn({"badpixel", "0", "0", "0", "0", "1", "100", "0", "1012", "32", "32", "1", "0", "9", "x"});
      EXPECT_EQ(a.result, c.result) << c.size;
      EXPECT_EQ(load_le32(page_data(0)) == FPN_BADPIXEL_MARK, c.result == 0) << c.size;
    });
  }
}

TEST(FpnBadPixel, ClusterScores) {
  run([] {
    ASSERT_EQ(fpn_init(g_site.data()), 0);
    ASSERT_EQ(fpn({"page_create", "0", "4096", "0", "BADPIXEL"}).result, 0);
    // (0, 0) red: its in-picture same-colour neighbours (2, 0), (2, 2),
    // (0, 2) are bad too, the others lie outside: score 8.
    g_hot = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {100, 30}};
    ASSERT_EQ(fpn({"badpixel", "0", "0", "0", "0", "1", "100", "0", "1012", "32", "32", "1", "0", "9", "x"}).result, 0);
    Answer a = fpn({"badpixel_cluster_chk", "0", "0", "0", "1", "0", "1", "2"});
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "un-correctable 1 badpixel exceed threshold 0");
    a = fpn({"badpixel_cluster_chk", "0", "0", "0", "1", "1", "0", "0"});
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "NO un-correctable badpixel cluster found");
    EXPECT_EQ(fpn_cluster_check(5, 0, 0, 1, 0, 0), -1);  // no bad-pixel record
  });
  EXPECT_NE(ffrig::log().find("(0,0) score=8"), std::string::npos);
}

TEST(FpnBadColumn, NoisyColumnsAreListed) {
  run([] {
    ASSERT_EQ(fpn_init(g_site.data()), 0);
    ASSERT_EQ(fpn({"page_create", "0", "4096", "0", "BADPIXEL"}).result, 0);
    ASSERT_EQ(fpn({"page_create", "1", "1024", "4096", "BADCOLUMN"}).result, 0);
    g_noisy_column = 77;
    // page, mode, capture, clip %, threshold %, AGC step, shutter, clear, max
    Answer a = fpn({"badcolumn", "1", "0", "1", "400", "500", "0", "1012", "1", "3"});
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.text, "1x badcolumn, num_badcolumn=1");
    const uint8_t* rec = page_data(1);
    EXPECT_EQ(load_le32(rec), FPN_BADCOLUMN_MARK);
    EXPECT_EQ(load_le32(rec + 12), 256u);
    EXPECT_EQ(load_le32(rec + 20), 1u);
    EXPECT_EQ(load_le16(rec + 64), 77u);
    // The capture has the mode's own size.
    EXPECT_EQ(g_raw.size(), size_t(256) * 64);
    // A bad-pixel page is no bad-column page.
    a = fpn({"badcolumn", "0", "0", "1", "400", "500", "0", "1012", "1", "3"});
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.text, "ERROR !!! Badcolumn detection error");
  });
}

// The same detections in a full-resolution mode (2592 x 1944): exactly
// the planted pixels and the planted columns, and the map loads at the
// DSP's pitch of 352 bytes.
TEST(FpnFullResolution, DetectionFindsExactlyThePlantedDefects) {
  run([] {
    g_cal[1] = {true, {0, 0, 2592, 1944, 0, 1}};
    ASSERT_EQ(fpn_init(g_site.data()), 0);
    ASSERT_EQ(fpn_buffer_size(0), 352u * 1944);
    g_hot = {{0, 0}, {2591, 1943}, {1000, 999}, {1296, 972}, {7, 1900}, {2000, 3}};
    ASSERT_EQ(fpn({"page_create", "0", "32768", "0", "BADPIXEL"}).result, 0);
    ASSERT_EQ(fpn({"page_create", "1", "1024", "32768", "BADCOLUMN"}).result, 0);
    EXPECT_EQ(fpn({"badpixel", "0", "0", "0", "0", "1", "100", "0", "1012", "64", "64", "1", "0", "10", "x"}).text,
              "1x badpixel, num_badpixel=6");
    g_hot.clear();
    g_noisy_column = 2001;
    EXPECT_EQ(fpn({"badcolumn", "1", "0", "1", "400", "500", "0", "1012", "1", "3"}).text,
              "1x badcolumn, num_badcolumn=1");
    EXPECT_EQ(load_le16(page_data(1) + 64), 2001u);
    ASSERT_EQ(fpn_reload(), 0);
    for (const Pix& p : {Pix{0, 0}, Pix{2591, 1943}, Pix{1000, 999}, Pix{1296, 972}, Pix{7, 1900}, Pix{2000, 3}})
      EXPECT_TRUE(map_bit(0, p.x, p.y, 352)) << p.x << "," << p.y;
    EXPECT_FALSE(map_bit(0, 2001, 500, 352));  // sets 0..4 hold no column pages
  });
}

TEST(FpnBmp, WrittenMapReadsBackInPilAndIntoTheBuffer) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ASSERT_TRUE(fstest::have_tool("mcopy")) << "mcopy (mtools) is needed for this test";
  // Debian's python3 with its PIL.
  ASSERT_EQ(fstest::run("/usr/bin/python3 -c 'import PIL'").status, 0)
      << "the Debian package python3-pil is needed for this test";
  ffrig::reset();
  const std::string img = ffrig::mkfs("fpn_bmp.img", 40);
  const std::vector<Pix> hot = {{0, 0}, {9, 1}, {255, 63}, {100, 40}};
  int write_result = -1, read_result = -1, dump_total = -1;
  bool same = false;
  run(
      [&] {
        ASSERT_EQ(fpn_init(g_site.data()), 0);
        g_hot = hot;
        ASSERT_EQ(fpn({"page_create", "0", "4096", "0", "BADPIXEL"}).result, 0);
        ASSERT_EQ(fpn({"badpixel", "0", "0", "0", "0", "1", "100", "0", "1012", "32", "32", "1", "0", "9", "x"}).result,
                  0);
        write_result = fpn_bmp_write(0, "d:\\fpn.bmp");
        dump_total = fpn_buffer_dump(0, 1, "d:\\fpn.txt");
        uint8_t* m = nullptr;
        fpn_buffer_address(0, &m);
        const std::vector<uint8_t> before(m, m + 256 * 64 / 8);
        fpn_buffer_clear(0);
        read_result = fpn_bmp_read(0, "d:\\fpn.bmp");
        same = std::memcmp(before.data(), m, before.size()) == 0;
      },
      img);
  EXPECT_EQ(write_result, 0);
  EXPECT_EQ(read_result, 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(dump_total, 4);
  const std::string bmp = fstest::scratch("fpn.bmp"), txt = fstest::scratch("fpn.txt");
  ASSERT_EQ(fstest::run("mcopy -n -o -i " + img + " ::FPN.BMP " + bmp).status, 0);
  ASSERT_EQ(fstest::run("mcopy -n -o -i " + img + " ::FPN.TXT " + txt).status, 0);
  EXPECT_EQ(fstest::read_file(txt), "(0, 0)\n(9, 1)\n(100, 40)\n(255, 63)\nTotal badpixel = 4\n");
  const fstest::ToolResult r = fstest::run(
      "/usr/bin/python3 -c \"from PIL import Image; import struct, sys; im = Image.open('" + bmp +
      "'); h = struct.unpack('<i', open('" + bmp +
      "', 'rb').read()[22:26])[0]; print(im.mode, im.size, h, sorted((x, y) for y in range(im.size[1]) for x in "
      "range(im.size[0]) if im.getpixel((x, y))))\"");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "1 (256, 64) -64 [(0, 0), (9, 1), (100, 40), (255, 63)]\n");
}

}  // namespace
