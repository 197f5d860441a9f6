// The FPN buffer module (mask packing, map buffers, the conversion of an
// FPN set into the DSP's map, its operations) and the FPN core's command,
// on a sensor whose geometries the test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/filter/fpn_ia.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/manager/img_algo.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string s;
  s.swap(g_log);
  return s;
}
bool logged(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// Geometries of the sensor's calibration configurations 0..5 and of its
// current and still windows; valid false: not reported.
struct FakeGeo {
  bool valid;
  sensor_geometry g;
};
FakeGeo g_cal[6];
FakeGeo g_cur, g_still;
unsigned g_geo_reads;

int fake_get_geometry(uint32_t index, void* out) {
  ++g_geo_reads;
  if (index >= 6 || !g_cal[index].valid) return -1;
  sensor_geometry_store(out, &g_cal[index].g);
  return 0;
}
int fake_cur(void* out) {
  ++g_geo_reads;
  if (!g_cur.valid) return -1;
  sensor_geometry_store(out, &g_cur.g);
  return 0;
}
int fake_still(void* out) {
  ++g_geo_reads;
  if (!g_still.valid) return -1;
  sensor_geometry_store(out, &g_still.g);
  return 0;
}

void set_sensor() {
  for (FakeGeo& f : g_cal) f = FakeGeo{};
  g_cur = g_still = FakeGeo{};
  g_geo_reads = 0;
  SENSOR_OPS ops{};
  ops.get_geometry = fake_get_geometry;
  ops.get_cur_geometry = fake_cur;
  ops.get_cal_geometry = fake_still;
  ASSERT_EQ(sensor_register(&ops), 0);
}

// The geometry of FPN mode m (sensor configuration m + 1).
void mode_geo(uint32_t m, uint32_t w, uint32_t h, uint32_t ds = 1, uint32_t x = 0, uint32_t y = 0) {
  g_cal[m + 1] = {true, {x, y, w, h, 0, ds}};
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  const sim::RunResult res = rig.run_task([&] {
    printk_reset();
    printk_set_output(log_output);
    g_log.clear();
    img_fpn_reset();
    set_sensor();
    body();
  });
  ASSERT_EQ(res, sim::RunResult::Condition) << rig.report();
}

std::vector<uint8_t> pack(const std::vector<uint8_t>& mask, uint32_t* bad = nullptr) {
  uint32_t n = 0, b = 0;
  EXPECT_EQ(img_fpn_map_compress(mask.data(), uint32_t(mask.size()), nullptr, 0, &n, &b), 0);
  std::vector<uint8_t> out(n);
  uint32_t n2 = 0;
  EXPECT_EQ(img_fpn_map_compress(mask.data(), uint32_t(mask.size()), out.data(), 0, &n2, &b), 0);
  EXPECT_EQ(n2, n);
  if (bad) *bad = b;
  return out;
}

// A bad-pixel record of a mode's geometry with the mask packed behind it.
std::vector<uint8_t> badpixel_record(uint32_t mode, uint32_t w, uint32_t h, const std::vector<uint8_t>& mask) {
  uint32_t bad = 0;
  const std::vector<uint8_t> p = pack(mask, &bad);
  std::vector<uint8_t> r(64 + p.size() + 68, 0);
  store_le32(r.data(), FPN_BADPIXEL_MARK);
  store_le32(r.data() + 4, 1);
  store_le32(r.data() + 8, uint32_t(mask.size()));
  store_le32(r.data() + 12, uint32_t(p.size()));
  store_le32(r.data() + 16, mode);
  store_le32(r.data() + 20, w);
  store_le32(r.data() + 24, h);
  store_le32(r.data() + 28, bad);
  std::memcpy(r.data() + 64, p.data(), p.size());
  return r;
}

std::vector<uint8_t> column_record(uint32_t mark, uint32_t w, uint32_t h, const std::vector<uint16_t>& cols) {
  std::vector<uint8_t> r(64 + 2 * 256, 0);
  store_le32(r.data(), mark);
  store_le32(r.data() + 4, 1);
  store_le32(r.data() + 12, w);
  store_le32(r.data() + 16, h);
  store_le32(r.data() + 20, uint32_t(cols.size()));
  for (size_t i = 0; i < cols.size(); ++i) store_le16(r.data() + 64 + 2 * i, cols[i]);
  return r;
}

uint8_t* alloc_map(uint32_t size) {
  uint8_t* map = nullptr;
  fpn_alloc_rec a{&map, size};
  EXPECT_EQ(img_fpn_cmd(FPN_OP_ALLOC, reinterpret_cast<uintptr_t>(&a)), 0);
  return map;
}

uint32_t map_size(uint32_t mode, uint32_t four) {
  uint32_t size = 0;
  fpn_size_rec s{mode, four, &size};
  EXPECT_EQ(img_fpn_cmd(FPN_OP_MAP_SIZE, reinterpret_cast<uintptr_t>(&s)), 0);
  return size;
}

bool bit_at(const uint8_t* map, uint32_t pitch, uint32_t x, uint32_t y) {
  return (map[size_t(y) * pitch + x / 8] >> (x % 8)) & 1u;
}

TEST(FpnPack, PackedFormsOfMasks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> mask;
    std::vector<uint8_t> packed;
    uint32_t bad;
  };
  std::vector<uint8_t> all_good(1000, 0), all_good_255(255 * 2 / 8 + 1, 0);
  std::vector<uint8_t> good_1000_packed(31, 255);
  good_1000_packed.push_back(95);
  // 255 good pixels, then a bad one: 255 carries no bad pixel, 0 does.
  std::vector<uint8_t> run255(33, 0);
  run255[31] = 0x80;  // bit 255
  const Case kCases[] = {
      {"one bad pixel first", {0x01}, {0, 7}, 1},          {"one bad pixel last", {0x80}, {7, 0}, 1},
      {"all bad", {0xff}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 8}, {"1,000 good bytes", all_good, good_1000_packed, 0},
      {"a run of exactly 255", run255, {255, 0, 8}, 1},
  };
  run([&] {
    for (const Case& c : kCases) {
      uint32_t bad = 0;
      EXPECT_EQ(pack(c.mask, &bad), c.packed) << c.what;
      EXPECT_EQ(bad, c.bad) << c.what;
      std::vector<uint8_t> back(c.mask.size() + 4, 0xa5);
      uint32_t n = 0, b = 0;
      EXPECT_EQ(img_fpn_map_decompress(c.packed.data(), uint32_t(c.packed.size()), back.data(), uint32_t(c.mask.size()),
                                       &n, &b),
                0)
          << c.what;
      EXPECT_EQ(n, c.mask.size()) << c.what;
      EXPECT_EQ(b, c.bad) << c.what;
      EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + c.mask.size()), c.mask) << c.what;
      EXPECT_EQ(back[c.mask.size()], 0xa5) << c.what;
    }
    // Seeded masks of every density come back as they were.
    std::mt19937 rng(88);
    for (int density : {0, 1, 50, 200, 255}) {
      std::vector<uint8_t> m(4096);
      for (uint8_t& v : m) {
        v = 0;
        for (int k = 0; k < 8; ++k)
          if (int(rng() % 256) < density) v = uint8_t(v | (1 << k));
      }
      const std::vector<uint8_t> p = pack(m);
      std::vector<uint8_t> back(m.size());
      uint32_t n = 0, b = 0;
      ASSERT_EQ(img_fpn_map_decompress(p.data(), uint32_t(p.size()), back.data(), uint32_t(back.size()), &n, &b), 0);
      EXPECT_EQ(back, m) << density;
    }
  });
}

TEST(FpnPack, LimitsStopWithoutWritingPastThem) {
  run([&] {
    // Packing: 1,000 good bytes need 32; a limit of 20 stops at 20.
    std::vector<uint8_t> mask(1000, 0), out(40, 0xa5);
    uint32_t n = 0, bad = 0;
    EXPECT_EQ(img_fpn_map_compress(mask.data(), 1000, out.data(), 20, &n, &bad), -1);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(out[19], 255);
    EXPECT_EQ(out[20], 0xa5);
    EXPECT_TRUE(logged(log_take(), "[FPN-IA] compression exceed limitation"));
    EXPECT_EQ(img_fpn_map_compress(mask.data(), 1000, out.data(), 32, &n, &bad), 0);
    EXPECT_EQ(n, 32u);
    // Unpacking into less room than the mask.
    const uint8_t packed[] = {0, 7, 3, 40};
    std::vector<uint8_t> room(8, 0xa5);
    EXPECT_EQ(img_fpn_map_decompress(packed, sizeof packed, room.data(), 2, &n, &bad), -1);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(room[2], 0xa5);
    EXPECT_TRUE(logged(log_take(), "[FPN-IA] decompression exceed limitation"));
    // No output: refused.
    EXPECT_EQ(img_fpn_map_decompress(packed, sizeof packed, nullptr, 8, &n, &bad), -1);
  });
}

TEST(FpnMap, SizesAndBuffers) {
  run([&] {
    mode_geo(0, 2592, 1944);
    mode_geo(1, 1296, 972, 2);
    // One bit: round256(2592) / 8 = 352 a row; four bits: 1,312.
    EXPECT_EQ(map_size(0, 0), 352u * 1944);
    EXPECT_EQ(map_size(0, 1), 1312u * 1944);
    EXPECT_EQ(map_size(1, 0), 192u * 972);
    uint32_t size = 0;
    fpn_size_rec s{3, 0, &size};
    EXPECT_EQ(img_fpn_cmd(FPN_OP_MAP_SIZE, reinterpret_cast<uintptr_t>(&s)), -1);  // no geometry
    uint8_t* map = alloc_map(4096);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(map) % 32, 0u);
    EXPECT_NE(dram_bus(map), 0u);
    EXPECT_EQ(load_le32(map - 256), FPN_ALLOC_MARK);
    EXPECT_EQ(load_le32(map - 252), 0u);
    EXPECT_EQ(load_le32(map - 248), 4096u);
    // Unknown operations.
    EXPECT_EQ(img_fpn_cmd(11, 0), -1);
    EXPECT_EQ(img_fpn_cmd(0xffffffff, 0), -1);
  });
}

TEST(FpnMap, ConversionOfSets) {
  // Mode 0 is 2592 x 6 pixels: pitches 352 and 1,312.
  const uint32_t W = 2592, H = 6;
  struct Pix {
    uint32_t x, y;
  };
  const std::vector<Pix> kPixels = {{0, 0}, {7, 0}, {8, 1}, {2591, 2}, {1000, 5}, {2591, 5}};
  run([&] {
    mode_geo(0, W, H);
    std::vector<uint8_t> mask(W * H / 8, 0);
    for (const Pix& p : kPixels) mask[(p.y * W + p.x) / 8] |= uint8_t(1u << ((p.y * W + p.x) % 8));
    const std::vector<uint8_t> bp = badpixel_record(0, W, H, mask);
    const std::vector<uint8_t> bc = column_record(FPN_BADCOLUMN_MARK, W, H, {13, 2600, 2590});
    const std::vector<uint8_t> bad_mark = column_record(0x12345678, W, H, {13});

    // One bit a pixel, with bad columns (2600 lies outside the picture).
    uint8_t* map = alloc_map(map_size(0, 0));
    ASSERT_EQ(img_fpn_hw_conv(map, bp.data(), bc.data(), nullptr), 0);
    EXPECT_EQ(load_le32(map - 252), FPN_DATA_MARK);
    EXPECT_EQ(load_le32(map - 244), uint32_t(FPN_MAP_ONE_BIT));
    EXPECT_EQ(load_le32(map - 256 + 28), W);
    unsigned set = 0;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < 352 * 8; ++x) set += bit_at(map, 352, x, y);
    EXPECT_EQ(set, kPixels.size() + 2 * H);
    for (const Pix& p : kPixels) EXPECT_TRUE(bit_at(map, 352, p.x, p.y)) << p.x << "," << p.y;
    for (uint32_t y = 0; y < H; ++y) {
      EXPECT_TRUE(bit_at(map, 352, 13, y));
      EXPECT_TRUE(bit_at(map, 352, 2590, y));
      EXPECT_FALSE(bit_at(map, 352, 2600, y));  // the row's padding stays clear
    }

    // A bad-column record with a wrong mark: the bad pixels stay, result 0.
    uint8_t* map2 = alloc_map(map_size(0, 0));
    log_take();
    img_fpn_set_debug(1);
    EXPECT_EQ(img_fpn_hw_conv(map2, bp.data(), bad_mark.data(), nullptr), 0);
    EXPECT_TRUE(logged(log_take(), "[FPN-IA] [HW-CONV] Bad column: page magic number error"));
    EXPECT_TRUE(bit_at(map2, 352, 2591, 5));
    EXPECT_FALSE(bit_at(map2, 352, 13, 3));

    // Four bits a pixel: the complex columns' two rows alternate, bad pixels
    // and columns are 0xF.
    std::vector<uint8_t> cc(64 + W, 0);
    store_le32(cc.data(), FPN_COMPLEX_MARK);
    store_le32(cc.data() + 4, 1);
    store_le32(cc.data() + 12, W);
    store_le32(cc.data() + 16, H);
    cc[64 + 100] = 0x21;       // even rows: pixels 200, 201
    cc[64 + W / 2 + 3] = 0x4;  // odd rows: pixel 6
    uint8_t* map4 = alloc_map(map_size(0, 1));
    ASSERT_EQ(img_fpn_hw_conv(map4, bp.data(), bc.data(), cc.data()), 0);
    EXPECT_EQ(load_le32(map4 - 244), uint32_t(FPN_MAP_FOUR_BITS));
    auto nib = [&](uint32_t x, uint32_t y) { return (map4[y * 1312 + x / 2] >> (4 * (x & 1))) & 0xf; };
    EXPECT_EQ(nib(200, 0), 1u);
    EXPECT_EQ(nib(201, 4), 2u);
    EXPECT_EQ(nib(6, 1), 4u);
    EXPECT_EQ(nib(6, 0), 0u);
    for (const Pix& p : kPixels) EXPECT_EQ(nib(p.x, p.y), 0xfu) << p.x << "," << p.y;
    EXPECT_EQ(nib(13, 2), 0xfu);
    EXPECT_EQ(nib(1, 0), 0u);
    EXPECT_EQ(map4[5 * 1312 + 1296], 0);  // padding of the last row
  });
}

TEST(FpnMap, ConversionRefusals) {
  const uint32_t W = 64, H = 4;
  run([&] {
    mode_geo(0, W, H);
    mode_geo(2, 8200, 2);
    std::vector<uint8_t> mask(W * H / 8, 0);
    mask[3] = 0x10;
    const std::vector<uint8_t> good = badpixel_record(0, W, H, mask);
    img_fpn_set_debug(1);
    struct Case {
      const char* what;
      std::function<void(std::vector<uint8_t>&)> edit;
      uint32_t map_bytes;  // 0: the mode's size
      bool plain_map;      // a map that is not from the allocator
      const char* text;
    };
    const Case kCases[] = {
        {"no allocation mark", {}, 0, true, "use _img_fpn_buffer_allocate_wrapper() to allocate memory"},
        {"record not valid", [](auto& r) { store_le32(r.data() + 4, 0); }, 0, false,
         "Badpixel: no calibration data (page record not valid)"},
        {"wrong mark", [](auto& r) { store_le32(r.data(), 0x55ff55ff); }, 0, false,
         "Badpixel: page magic number error"},
        {"mode 5", [](auto& r) { store_le32(r.data() + 16, 5); }, 0, false, "Badpixel: page's fpn_mode=5 error"},
        {"mode without geometry", [](auto& r) { store_le32(r.data() + 16, 1); }, 0, false,
         "Badpixel: sensor didn't report geometry information"},
        {"width", [](auto& r) { store_le32(r.data() + 20, 72); }, 0, false,
         "Badpixel: page width(72) != sensor driver reported width(64)"},
        {"height", [](auto& r) { store_le32(r.data() + 24, 5); }, 0, false,
         "Badpixel: page height(5) != sensor driver reported height(4)"},
        // Width x height / 8 = 32 bytes, but the rows are 32 bytes apart: a
        // buffer of 32 bytes would be written past.
        {"buffer of width x height / 8", {}, 32, false, "Buffer: the assigned buffer size is too small to decompress"},
        {"rows wider than the row buffer",
         [](auto& r) {
           store_le32(r.data() + 16, 2);
           store_le32(r.data() + 20, 8200);
           store_le32(r.data() + 24, 2);
         },
         0, false, "exceeds the row buffer"},
        {"packed data short of the mask", [](auto& r) { store_le32(r.data() + 8, 40); }, 0, false,
         "[FPN] decompressed map size 32 != original map size 40 !!"},
    };
    for (const Case& c : kCases) {
      std::vector<uint8_t> rec = good;
      if (c.edit) c.edit(rec);
      std::vector<uint8_t> plain(512, 0);
      uint8_t* map = c.plain_map ? plain.data() + 256 : alloc_map(c.map_bytes ? c.map_bytes : 256 * H / 8 * 8);
      log_take();
      EXPECT_EQ(img_fpn_hw_conv(map, rec.data(), nullptr, nullptr), -1) << c.what;
      EXPECT_TRUE(logged(log_take(), c.text)) << c.what;
      EXPECT_NE(load_le32(map - 252), FPN_DATA_MARK) << c.what;
    }
    EXPECT_EQ(img_fpn_hw_conv(nullptr, good.data(), nullptr, nullptr), -1);
    uint8_t* map = alloc_map(256);
    EXPECT_EQ(img_fpn_hw_conv(map, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(img_fpn_hw_conv(map, good.data(), nullptr, nullptr), 0);
  });
}

int g_cb_arg = -1;
int reload_cb(uint32_t arg) {
  g_cb_arg = int(arg);
  return 42;
}

TEST(FpnModule, OperationsThroughTheManager) {
  run([&] {
    img_algo_ctx.fpn_cmd = img_fpn_cmd;
    uint32_t arg = 1;
    // No callback yet.
    EXPECT_EQ(img_algo_func(MW_IA_FPN_CMD, FPN_OP_CALLBACK, mw_arg_of(&arg)), -1);
    fpn_callback_rec cb{reload_cb};
    EXPECT_EQ(img_algo_func(MW_IA_FPN_CMD, FPN_OP_SET_CALLBACK, mw_arg_of(&cb)), 0);
    EXPECT_EQ(img_algo_func(MW_IA_FPN_CMD, FPN_OP_CALLBACK, mw_arg_of(&arg)), 42);
    EXPECT_EQ(g_cb_arg, 1);
    cb.fn = nullptr;
    EXPECT_EQ(img_algo_func(MW_IA_FPN_CMD, FPN_OP_SET_CALLBACK, mw_arg_of(&cb)), 0);
    EXPECT_EQ(img_algo_func(MW_IA_FPN_CMD, FPN_OP_CALLBACK, mw_arg_of(&arg)), -1);
    EXPECT_EQ(img_algo_func(MW_IA_FPN_CMD, 12, mw_arg_of(&arg)), -1);
  });
}

TEST(FpnCore, WindowOffsets) {
  struct Case {
    uint32_t cal_x, new_x, new_y, new_w, ds, bits;
    uint32_t offset;
    bool warn_x, warn_w;
  };
  // Calibration window 1296 pixels wide at binning 2 (rows of 192 bytes at
  // one bit, 672 at four bits).
  const Case kCases[] = {
      {0, 96, 0, 1280, 2, 1, 48 / 8, false, false},
      {0, 100, 0, 1280, 2, 1, 50 / 8, true, false},
      {0, 96, 4, 1280, 2, 1, 4 * 192 + 6, false, false},
      {0, 96, 0, 1290, 2, 1, 6, false, true},
      // Four bits a pixel: 48 pixels are 24 bytes into the row.
      {0, 96, 0, 1280, 2, 4, 24, false, false},
      {0, 96, 2, 1280, 2, 4, 2 * 672 + 24, false, false},
      {64, 64 + 16, 0, 1280, 1, 1, 2, false, false},
  };
  run([&] {
    for (const Case& c : kCases) {
      uint8_t cal[24], nw[24];
      const sensor_geometry cg{c.cal_x, 0, 1296, 972, 0, c.ds}, ng{c.new_x, c.new_y * c.ds, c.new_w, 960, 0, c.ds};
      sensor_geometry_store(cal, &cg);
      sensor_geometry_store(nw, &ng);
      log_take();
      EXPECT_EQ(img_fpn_core_window_offset(cal, nw, c.bits), c.offset) << c.new_x << " " << c.bits;
      const std::string log = log_take();
      EXPECT_EQ(logged(log, "offset_x must be multiple of 8"), c.warn_x) << c.new_x;
      EXPECT_EQ(logged(log, "Sensor window width must be multiple of 32"), c.warn_w) << c.new_w;
    }
  });
}

TEST(FpnCore, CommandsOfThePipes) {
  run([&] {
    // Calibration configuration 2 is the binning-2 window 1152 x 882 (rows
    // of 160 bytes); the video window starts 32 binned pixels right of it.
    g_cal[2] = {true, {128, 96, 1152, 882, 0, 2}};
    g_cur = {true, {128 + 64, 96, 1024, 720, 0, 2}};
    g_still = g_cal[2];
    const fpn_mode_entry table[FPN_IA_MODES] = {
        {1, 9, 9}, {2, 9, 9}, {4, 9, 9}, {0xffffffff, 9, 9}, {0xffffffff, 9, 9}};
    ASSERT_EQ(img_fpn_core_set_mode_table(table), 0);
    uint8_t cmd[16];

    // No buffers: off, with the default area's address (fallback).
    ASSERT_EQ(img_fpn_core_cmd_generator(0, cmd), 0);
    EXPECT_EQ(cmd[0], 0);
    EXPECT_EQ(load_le16(cmd + 6), 32u);
    EXPECT_NE(load_le32(cmd + 8), 0u);
    EXPECT_TRUE(logged(log_take(), "Something wrong, disable FPN, use default buffer"));

    // A buffer without calibration data: off, the buffer's address.
    uint8_t* map = alloc_map(map_size(1, 0));
    fpn_maps_rec mr{};
    mr.map[1] = map;
    ASSERT_EQ(img_fpn_cmd(FPN_OP_SET_MAPS, reinterpret_cast<uintptr_t>(&mr)), 0);
    img_fpn_core_set_debug(1);
    ASSERT_EQ(img_fpn_core_cmd_generator(0, cmd), 0);
    EXPECT_EQ(cmd[0], 0);
    EXPECT_EQ(load_le32(cmd + 8), dram_bus(map));
    std::string log = log_take();
    EXPECT_TRUE(logged(log, "[FPN CORE] The buffer didn't contain calibration data"));
    EXPECT_TRUE(logged(log, "use APP allocated buffer"));
    img_fpn_core_set_fallback(0);
    ASSERT_EQ(img_fpn_core_cmd_generator(0, cmd), 0);
    EXPECT_EQ(std::vector<uint8_t>(cmd, cmd + 16), std::vector<uint8_t>(16, 0));
    img_fpn_core_set_fallback(1);

    // With data: one bit a pixel, the window 32 pixels (4 bytes) in.
    std::vector<uint8_t> mask(1152 * 882 / 8, 0);
    const std::vector<uint8_t> bp = badpixel_record(1, 1152, 882, mask);
    ASSERT_EQ(img_fpn_hw_conv(map, bp.data(), nullptr, nullptr), 0);
    ASSERT_EQ(img_fpn_core_cmd_generator(0, cmd), 0);
    EXPECT_EQ(cmd[0], 3);
    EXPECT_EQ(load_le16(cmd + 2), 1024u);
    EXPECT_EQ(load_le16(cmd + 4), 720u);
    EXPECT_EQ(load_le16(cmd + 6), 160u);
    EXPECT_EQ(load_le32(cmd + 8), dram_bus(map) + 4);
    EXPECT_EQ(load_le32(cmd + 12), 160u * 882);
    // The still pipe's window is the readout the still comes from: a
    // photograph of the running readout gets the video window's map...
    ASSERT_EQ(img_fpn_core_cmd_generator(1, cmd), 0);
    EXPECT_EQ(cmd[0], 3);
    EXPECT_EQ(load_le32(cmd + 8), dram_bus(map) + 4);
    EXPECT_EQ(load_le16(cmd + 2), 1024u);
    // ...a still taken in the still configuration (the sensor runs it) the
    // calibration window itself, and so does the still configuration when
    // the sensor tells no current readout.
    const FakeGeo video = g_cur;
    for (const FakeGeo& cur : {g_still, FakeGeo{}}) {
      g_cur = cur;
      ASSERT_EQ(img_fpn_core_cmd_generator(1, cmd), 0);
      EXPECT_EQ(cmd[0], 3);
      EXPECT_EQ(load_le32(cmd + 8), dram_bus(map));
      EXPECT_EQ(load_le16(cmd + 2), 1152u);
    }
    g_cur = video;

    // Windows the calibrated map does not cover (the full-size still, one
    // that starts before it or reaches past it): off, with the buffer's
    // address, never an address outside the map.
    const sensor_geometry kOutside[] = {{0, 0, 2592, 1944, 0, 2},
                                        {64, 96, 1024, 720, 0, 2},
                                        {128 + 264, 96, 1024, 720, 0, 2},
                                        {128, 96 + 400, 1024, 720, 0, 2}};
    for (const sensor_geometry& g : kOutside) {
      g_cur = {true, g};
      ASSERT_EQ(img_fpn_core_cmd_generator(0, cmd), 0);
      EXPECT_EQ(cmd[0], 0) << g.start_x << "," << g.start_y << " " << g.width;
      EXPECT_EQ(load_le32(cmd + 8), dram_bus(map));
      EXPECT_TRUE(logged(log_take(), "is outside the calibration window"));
    }
    g_cur = {true, {128 + 256, 96 + 320, 1024, 720, 0, 2}};  // the last that fits
    ASSERT_EQ(img_fpn_core_cmd_generator(0, cmd), 0);
    EXPECT_EQ(cmd[0], 3);
    EXPECT_EQ(load_le32(cmd + 8), dram_bus(map) + 160 * 160 + 128 / 8);

    // A width that is no multiple of 32: off.
    g_cur.g.width = 1000;
    ASSERT_EQ(img_fpn_core_cmd_generator(0, cmd), 0);
    EXPECT_EQ(cmd[0], 0);
    // A binning no entry has: mode 0 (calibration configuration 0), whose
    // buffer is missing.
    g_cur = {true, {0, 0, 640, 480, 0, 8}};
    g_cal[0] = {true, {0, 0, 640, 480, 0, 8}};
    log_take();
    ASSERT_EQ(img_fpn_core_cmd_generator(0, cmd), 0);
    EXPECT_EQ(cmd[0], 0);
    log = log_take();
    EXPECT_TRUE(logged(log, "[FPN CORE]downsample num is invalid for all cal_modes"));
    EXPECT_TRUE(logged(log, "[FPN CORE] FPN buffer pointer is NULL"));

    // Manual: the stored command goes out and no geometry is read.
    uint8_t manual[16] = {3, 0, 0x40, 0, 0x20, 0, 0x10, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    img_fpn_core_set_manual_cmd(1, manual);
    img_fpn_core_set_manual(7);
    g_geo_reads = 0;
    log_take();
    ASSERT_EQ(img_fpn_core_send(1), 0);
    EXPECT_EQ(g_geo_reads, 0u);
    EXPECT_TRUE(logged(log_take(), "send FPN cmd, mode = Still, manual_fpn_cmd = Yes"));
    EXPECT_EQ(std::vector<uint8_t>(img_dsp_filter_shadow.fpn, img_dsp_filter_shadow.fpn + 16),
              std::vector<uint8_t>(manual, manual + 16));
  });
}

TEST(FpnCore, AStillWindowBeyondTheCalibrationWindowGetsAMapOfItsOwn) {
  // The sensor's 1x calibration window (configuration 1) is 2336 x 1756
  // at (137, 101); the stills are larger. The calibrated map marks its
  // corners and two pixels inside.
  struct Mark {
    uint32_t x, y;
  };
  const Mark kMarks[] = {{0, 0}, {2335, 1755}, {100, 50}, {1203, 777}};
  struct Case {
    const char* what;
    sensor_geometry still;
  };
  const Case kCases[] = {
      {"the full still", {9, 5, 2592, 1944, 0, 1}},
      {"the 16:9 still", {9, 125, 2592, 1458, 0, 1}},
      {"3 pixels before it (no whole byte)", {134, 101, 2336, 1752, 0, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    run([&] {
      const sensor_geometry cal{137, 101, 2336, 1756, 0, 1};
      g_cal[1] = {true, cal};
      g_still = {true, c.still};
      g_cur = {true, {345, 433, 1920, 1088, 0, 1}};
      const fpn_mode_entry table[FPN_IA_MODES] = {
          {1, 0, 1}, {0xffffffff, 9, 9}, {0xffffffff, 9, 9}, {0xffffffff, 9, 9}, {0xffffffff, 9, 9}};
      ASSERT_EQ(img_fpn_core_set_mode_table(table), 0);
      uint8_t* map = alloc_map(map_size(0, 0));
      ASSERT_NE(map, nullptr);
      std::vector<uint8_t> mask(2336 * 1756 / 8, 0);
      for (const Mark& m : kMarks) mask[(size_t(m.y) * 2336 + m.x) / 8] |= uint8_t(1u << (m.x % 8));
      const std::vector<uint8_t> bp = badpixel_record(0, 2336, 1756, mask);
      ASSERT_EQ(img_fpn_hw_conv(map, bp.data(), nullptr, nullptr), 0);
      fpn_maps_rec mr{};
      mr.map[0] = map;
      ASSERT_EQ(img_fpn_cmd(FPN_OP_SET_MAPS, reinterpret_cast<uintptr_t>(&mr)), 0);
      log_take();
      uint8_t cmd[16];
      // The still is taken in the still configuration: the sensor runs it.
      g_cur = g_still;
      ASSERT_EQ(img_fpn_core_cmd_generator(1, cmd), 0);
      g_cur = {true, {345, 433, 1920, 1088, 0, 1}};
      const uint32_t pitch = ((c.still.width + 255) & ~255u) / 8;
      EXPECT_EQ(cmd[0], 3);
      EXPECT_EQ(load_le16(cmd + 2), c.still.width);
      EXPECT_EQ(load_le16(cmd + 4), c.still.height);
      EXPECT_EQ(load_le16(cmd + 6), pitch);
      EXPECT_EQ(load_le32(cmd + 12), pitch * c.still.height);
      EXPECT_TRUE(logged(log_take(), "still window map of the calibration's"));
      // The still's map: the calibrated marks at their places of the
      // still window, nothing elsewhere.
      const uint8_t* own = static_cast<const uint8_t*>(dram_ptr(load_le32(cmd + 8)));
      ASSERT_NE(own, nullptr);
      unsigned expected = 0;
      for (const Mark& m : kMarks) {
        const int64_t x = int64_t(m.x) + 137 - c.still.start_x, y = int64_t(m.y) + 101 - c.still.start_y;
        if (x < 0 || y < 0 || x >= c.still.width || y >= c.still.height) continue;
        EXPECT_TRUE(bit_at(own, pitch, uint32_t(x), uint32_t(y))) << m.x << "," << m.y;
        ++expected;
      }
      unsigned set = 0;
      for (size_t i = 0; i < size_t(pitch) * c.still.height; ++i) set += unsigned(__builtin_popcount(own[i]));
      EXPECT_EQ(set, expected);
      // The video pipe's window lies inside: the calibrated map itself.
      ASSERT_EQ(img_fpn_core_cmd_generator(0, cmd), 0);
      EXPECT_EQ(cmd[0], 3);
      EXPECT_EQ(load_le32(cmd + 8), dram_bus(map) + (433 - 101) * 320 + (345 - 137) / 8);
      // A still window inside the calibration window points into its map.
      g_still = {true, {137 + 64, 101 + 32, 1920, 1080, 0, 1}};
      g_cur = g_still;
      ASSERT_EQ(img_fpn_core_cmd_generator(1, cmd), 0);
      EXPECT_EQ(load_le32(cmd + 8), dram_bus(map) + 32 * 320 + 64 / 8);
      // A photograph taken from the running 1080 readout: the video
      // window's own place in the map.
      g_cur = {true, {345, 433, 1920, 1088, 0, 1}};
      ASSERT_EQ(img_fpn_core_cmd_generator(1, cmd), 0);
      EXPECT_EQ(load_le32(cmd + 8), dram_bus(map) + (433 - 101) * 320 + (345 - 137) / 8);
    });
  }
}

}  // namespace
