// High- and low-ISO still parameters: the pass geometry, the tuning
// converters, the pass A / pass C colour merge and its matrix inversion,
// the low-ISO preparation reached through the sensor-image component, and
// the debug dumps' check of the addresses the DSP wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_dsp_color.h"
#include "src/iav/img_dsp_link.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_int.h"
#include "src/img/filter/img_dsp_sharp.h"
#include "src/img/filter/img_iso.h"
#include "src/img/sensor/img_sensor.h"
#include "tests/iav/iav_rig.h"

namespace {

// Brings the layer up in dependency order: the DSP boots and reports its event, the buffer pool
// exists, and the link is made before img_dsp_init runs. A fatal assertion in here returns from
// this helper only, so the calling test body still goes on.
void start_layer() {
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  ASSERT_EQ(iav_wait_event_c(2, 200), 0);
  ASSERT_EQ(iav_buf_pool_init(0x100000), 0);
  img_dsp_reset();
  iav_img_dsp_link();
  img_dsp_init();
}

// Both readers fetch the block's address on every call and take byte offsets, not element indices:
// p16(2) is the second 16-bit field. in32 looks at the tuning input the setters fill, p16 at the
// parameter block built from it.
uint32_t in32(unsigned off) { return load_le32(img_high_iso_input() + off); }
uint16_t p16(unsigned off) { return load_le16(img_high_iso_params() + off); }

// ---- geometry ----------------------------------------------------------------------

TEST(HighIsoGeometry, ReducedSizes) {
  // One raw size, an optional requested reduced size, and the reduced size expected in the
  // parameter block.
  struct Case {
    uint16_t w, h;
    uint32_t req_w, req_h;  // 0: no request
    uint16_t wr, hr;
  };
  // Every expected size is a multiple of 16. In the last row the request is rounded to the nearest
  // one: 1500 / 16 = 93.75 gives 94 x 16 = 1504, and 900 / 16 = 56.25 gives 56 x 16 = 896.
  const Case cases[] = {
      {1920, 1080, 0, 0, 1504, 848},
      {4000, 3000, 0, 0, 2864, 2160},  // both caps
      {1920, 1080, 1500, 900, 1504, 896},
  };
  iavrig::run({}, [&] {
    start_layer();
    // The rows share one start-up, so state carries over from row to row. The raw size and the
    // request must both be in place before img_high_iso_get_params, which computes the block and
    // uses the request up.
    for (const Case& c : cases) {
      uint8_t raw[5];
      store_le16(raw, c.w);
      store_le16(raw + 2, c.h);
      raw[4] = 1;
      ASSERT_EQ(img_set_raw_input_size(raw), 0);
      if (c.req_w) {
        ASSERT_EQ(img_high_iso_set_reduced_size(c.req_w, c.req_h), 0);
      }
      uint32_t addr = 0;
      ASSERT_EQ(img_high_iso_get_params(&addr), 0);
      // The caller gets a bus address, and the block repeats that same address inside itself at
      // offset 692. iavrig::at turns it back into a pointer the test can read.
      EXPECT_EQ(addr, dram_bus(img_high_iso_params()));
      EXPECT_EQ(load_le32(iavrig::at(addr) + 692), addr);
      EXPECT_EQ(p16(0), c.w);
      EXPECT_EQ(p16(2), c.h);
      EXPECT_EQ(p16(4), c.wr) << c.w;
      EXPECT_EQ(p16(6), c.hr) << c.h;
      EXPECT_EQ(in32(0x8f0), 0u);  // a request is used once
      // The start-up radius 32 keeps the level-based size at the reduced one.
      EXPECT_EQ(p16(8), c.wr);
      // The reduced pass runs at the phase search's ratio of the two sizes.
      uint16_t ratio, inc;
      img_dsp_phase_search(c.w, c.wr, 1, &ratio, &inc);
      EXPECT_EQ(p16(624), ratio);
      EXPECT_EQ(p16(628), inc);
    }
    // A zero in one dimension is enough to refuse the request, even though the height of 900 is
    // valid.
    EXPECT_EQ(img_high_iso_set_reduced_size(0, 900), -1);
    EXPECT_TRUE(iavrig::has("Error: Reduced size = 0"));
  });
}

TEST(HighIsoGeometry, TwoTimesDownHalvesTheIncrement) {
  // 2864 -> 800: 800 * 3 < 2864, so 2x is used, the output doubles.
  const img_hiso_axis a = img_high_iso_resample_axis(2864, 800, 1);
  // The last argument permits the 2x step. With 0 the same sizes keep the requested output of 800,
  // although 800 x 3 = 2400 is still below 2864.
  const img_hiso_axis b = img_high_iso_resample_axis(2864, 800, 0);
  EXPECT_EQ(a.two_x, 1);
  EXPECT_EQ(a.out, 1600u);
  EXPECT_EQ(b.two_x, 0);
  EXPECT_EQ(b.out, 800u);
  uint16_t c2, u2;
  img_dsp_phase_search(2864, 800, 2, &c2, &u2);
  // The search runs with factor 2 against the undoubled output. Only the down step is then halved,
  // by integer division; the up step is taken as it is.
  EXPECT_EQ(a.down, c2 / 2);
  EXPECT_EQ(a.up, u2);
}

// ---- converters -------------------------------------------------------------------------

TEST(HighIsoConverters, LumaControlAndLevelBased) {
  // The strength s and the values derived from it, which are read back from the block at 0x60 of
  // the tuning input.
  struct Luma {
    uint16_t s;
    uint32_t base, dir, t0, t1, vfloor;
  };
  // In these rows dir is twice the strength, capped at 256: 100 gives 200 and 300 gives 256. t0 is
  // 22 hundredths of the strength, so 100 gives 22 and 300 gives 66, and t1 lies 37 above t0 even
  // at strength 0.
  const Luma luma[] = {{0, 0, 0, 0, 37, 1}, {300, 256, 256, 66, 103, 100}, {100, 128, 200, 22, 59, 9}};
  iavrig::run({}, [&] {
    start_layer();
    for (const Luma& l : luma) {
      uint8_t rec[2];
      store_le16(rec, l.s);
      ASSERT_EQ(img_high_iso_set_luma_control(rec), 0);
      EXPECT_EQ(in32(0x14) & 0xffff, l.s);
      EXPECT_EQ(in32(0x60 + 0), l.base) << l.s;
      EXPECT_EQ(in32(0x60 + 4), l.base) << l.s;
      EXPECT_EQ(in32(0x60 + 12), l.dir) << l.s;
      EXPECT_EQ(in32(0x60 + 20), l.t0) << l.s;
      EXPECT_EQ(in32(0x60 + 24), l.t1) << l.s;
      EXPECT_EQ(in32(0x60 + 52), l.vfloor) << l.s;
      EXPECT_EQ(in32(0x60 + 28), 90u);  // the default level low
    }
    uint8_t rec[2];
    store_le16(rec, 32);
    ASSERT_EQ(img_high_iso_set_luma_level_based_nr(rec), 0);
    // The strength of 32 arrives unchanged here, while the rest of the level-based block at 0x9c
    // is derived from it or holds defaults.
    EXPECT_EQ(in32(0xd8), 32u);
    EXPECT_EQ(in32(0xdc), 50u);
    EXPECT_EQ(in32(0xe0), 160u);
    EXPECT_EQ(in32(0x9c + 0), 200u);
    EXPECT_EQ(in32(0x9c + 4), 200u);
    EXPECT_EQ(in32(0x9c + 12), 128u);
    EXPECT_EQ(in32(0x9c + 52), 3u);
  });
}

TEST(HighIsoConverters, BandsDetailAndChroma) {
  iavrig::run({}, [] {
    start_layer();
    // Low band: noise_reduce 0 (ramp R0), sharpen up 256 -> u 23, down 0.
    uint8_t bands[24] = {};
    // The two leading bytes end up in swapped order in the block: byte 1 (9) goes to 0x134 and
    // byte 0 (7) to 0x138.
    bands[0] = 7, bands[1] = 9;
    store_le16(bands + 4, 256);
    ASSERT_EQ(img_high_iso_set_luma_freq_separation(bands), 0);
    // The table has 256 entries around a centre at 128, with the down side below it and the up
    // side above. Its values start from a base of 8, so an up strength of 23 tops out at 8 + 23 =
    // 31 and a down strength of 0 stays at 8.
    const uint8_t* t = img_high_iso_input() + 0x25c + 0x30;
    EXPECT_EQ(t[0], 8);
    EXPECT_EQ(t[255], 31);
    // The added 128 rounds before the shift: (256 x 31 + 128) >> 8 = 8064 >> 8 = 31, and (256 x 8
    // + 128) >> 8 = 8. The loop starts at 1 because both sides write the centre entry, which is
    // checked on its own.
    for (unsigned k = 1; k < 15; ++k) {
      EXPECT_EQ(t[128 + k], (256 * 31 + 128) >> 8) << k;
      EXPECT_EQ(t[128 - k], (256 * 8 + 128) >> 8) << k;
    }
    EXPECT_EQ(t[128], 8);  // the down value written last
    EXPECT_EQ(in32(0x25c + 0x134), 9u);
    EXPECT_EQ(in32(0x25c + 0x138), 7u);
    // Detail preservation: max_down 40, max_up 0.
    uint8_t detail[8] = {};
    store_le16(detail, 64);
    detail[2] = 40;
    ASSERT_EQ(img_high_iso_set_luma_detail_preservation(detail), 0);
    const uint8_t* hn = img_high_iso_input() + 0x15c;
    // The lower half carries max_down, where 40 shows up as 40 / 8 = 5 at the far end and never
    // more. The upper half carries max_up, which is 0 here, so it is 0 throughout.
    for (unsigned i = 0; i < 128; ++i) EXPECT_LE(hn[i], 5) << i;
    EXPECT_EQ(hn[0], 5);
    for (unsigned i = 128; i < 256; ++i) EXPECT_EQ(hn[i], 0) << i;
    EXPECT_EQ(in32(0x148), 3u);  // SEG(64) of the index low values
    EXPECT_EQ(in32(0x14c), 12u);
    EXPECT_EQ(in32(0x12c), 60u);
    // First chroma filter: strengths + 32, clamped; curve levels.
    uint8_t first[12] = {};
    store_le16(first, 300);
    store_le16(first + 2, 11);
    store_le16(first + 4, 10);
    first[8] = 5, first[9] = 6;
    ASSERT_EQ(img_high_iso_set_first_chroma_filter(first), 0);
    // 300 + 32 = 332 is clamped to 256, while 10 + 32 = 42 fits. The value 11 between them in the
    // record gets no offset and is stored as given at 0x860.
    EXPECT_EQ(in32(0x864), 256u);
    EXPECT_EQ(in32(0x870), 42u);
    EXPECT_EQ(in32(0x85c), 5u);
    EXPECT_EQ(in32(0x860), 11u);
    EXPECT_EQ(in32(0x868), 6u);
    EXPECT_EQ(in32(0x7e4 + 12), 192u);
    EXPECT_EQ(in32(0x820 + 56), 1u);
  });
}

// ---- low ISO: merge and inversion ----------------------------------------------------------

TEST(LowIsoMerge, CurveLookup) {
  // A 10-bit input selects entry input / 4 and interpolates with the remainder. Input 5 is entry 1
  // plus a quarter of the way to entry 2: 100 + (104 - 100) / 4 = 101. Input 1023 falls on entry
  // 255 with remainder 3, where no next entry exists, so the last entry is returned as it is. The
  // 3 in entry 254 makes a lookup of the wrong neighbour visible.
  std::vector<uint16_t> t(256, 0);
  t[1] = 100, t[2] = 104, t[255] = 777, t[254] = 3;
  EXPECT_EQ(img_low_iso_curve(t.data(), 1023), 777);
  EXPECT_EQ(img_low_iso_curve(t.data(), 5), 101);
  EXPECT_EQ(img_low_iso_curve(t.data(), 4), 100);
}

TEST(LowIsoMerge, IdentityTakesLumaFromAAndChromaFromC) {
  std::vector<uint32_t> a(4096), c(4096), out(4096);
  // Each component gets its own multiplier, so swapped components or a swapped source show up. The
  // top two bits differ as well: pass A has 10, pass C has 00, and the output starts with 01 or
  // 11, which must outlive the merge.
  for (unsigned i = 0; i < 4096; ++i) {
    a[i] = (i & 0x3ff) | ((i * 7 & 0x3ff) << 10) | ((i * 3 & 0x3ff) << 20) | 0x80000000u;
    c[i] = ((i * 5 + 1) & 0x3ff) | (((i * 11 + 2) & 0x3ff) << 10) | (((i * 13 + 3) & 0x3ff) << 20);
    out[i] = (i & 1) ? 0xc0000000u : 0x40000000u;
  }
  // 1024 stands for 1.0, so this is the identity and the merge passes the components through
  // unscaled: the low 10 bits from pass A, the two upper components from pass C.
  const int16_t m[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
  ASSERT_EQ(img_low_iso_merge_cc3d(a.data(), c.data(), out.data(), m, nullptr), 0);
  for (unsigned i = 0; i < 4096; ++i) {
    ASSERT_EQ(out[i] & 0x3ff, a[i] & 0x3ff) << i;
    ASSERT_EQ(out[i] & 0x3ffffc00u, c[i] & 0x3ffffc00u) << i;
    ASSERT_EQ(out[i] & 0xc0000000u, (i & 1) ? 0xc0000000u : 0x40000000u) << i;
  }
}

TEST(LowIsoMerge, DeterminantLimit) {
  // The expected result is 0 for a usable inverse, 1 for a refused determinant with the output
  // left alone, and 2 when the output was written but an entry is too large.
  struct Case {
    int16_t m[9];
    int result;
    bool written;
  };
  // The first two matrices sit on either side of the determinant limit, one unit apart. With 1024
  // as 1.0, the inverse of an entry of 1 is 1024 x 1024 = 1048576, which explains the result 2 of
  // the first row.
  const Case cases[] = {
      // 1024 x 1024 x 1 = 0x100000: passes the determinant check (its
      // inverse then exceeds the entry bound).
      {{1024, 0, 0, 0, 1024, 0, 0, 0, 1}, 2, true},
      // 1023 x 1025 x 1 = 0xfffff: refused, nothing written.
      {{1023, 0, 0, 0, 1025, 0, 0, 0, 1}, 1, false},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, false},
      {{-1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, 1, false},  // negative
      {{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, 0, true},
  };
  for (const Case& c : cases) {
    int32_t out[9];
    // The marker tells an untouched output from a written one. It works because no row that writes
    // yields 0x5a5a as its first entry; the written rows give 1024 there.
    for (int32_t& o : out) o = 0x5a5a;
    EXPECT_EQ(img_low_iso_invert_matrix(c.m, out), c.result) << c.m[0] << " " << c.m[4];
    EXPECT_EQ(out[0] != 0x5a5a, c.written);
    if (c.result == 0) {
      EXPECT_EQ(out[0], 1024);
    }
  }
}

// The preparation, reached through the sensor-image component's 0x1122:
// black level and enables taken over; a matrix of determinant 0xfffff
// falls back to pass A = pass C, the identity merges.
TEST(LowIsoPrepare, SensorCommandRunsThePreparation) {
  iavrig::run({}, [] {
    start_layer();
    img_dsp_cc_reset();
    void *areas[2], *raw[2];
    for (unsigned i = 0; i < 2; ++i)
      ASSERT_EQ(get_align_buf(&areas[i], &raw[i], 0x5000, 32, ALIGN_BUF_POOL_GENERAL), 0);
    uint8_t* reg = static_cast<uint8_t*>(areas[0]);
    uint8_t* file = static_cast<uint8_t*>(areas[1]);
    for (uint32_t i = 0; i < IMG_DSP_CC_REG_SIZE; ++i) reg[i] = static_cast<uint8_t>(i * 13 + 1);
    // The three header words go in after the pattern, which would otherwise overwrite them.
    store_le32(reg, 1), store_le32(reg + 4, 1), store_le32(reg + 8, IMG_DSP_CC_REG_SIZE);
    for (uint32_t i = 0; i < IMG_DSP_CC3D_SIZE; ++i) file[i] = static_cast<uint8_t>(i * 5 + 3);
    // The third word is 0 for this low-ISO 3D file; give_files below writes 1 there for the
    // high-ISO one.
    store_le32(file, 1), store_le32(file + 4, 1), store_le32(file + 8, 0);
    // The setters take a pointer to a word holding the bus address of the file, not a pointer to
    // the file itself.
    uint32_t rw = dram_bus(reg), word = dram_bus(file);
    ASSERT_EQ(img_dsp_set_color_correction_reg(&rw), 0);
    ASSERT_EQ(img_dsp_set_color_correction(&word), 0);
    const uint8_t sensor[16] = {0, 0, 0, 0};
    ASSERT_GE(img_dsp_set_sensor_input_cfg(sensor), 0);
    const int16_t levels[4] = {100, 110, 120, 130};
    ASSERT_GE(img_dsp_set_static_black_level(levels), 0);
    // The DSP configuration record holds bus addresses from offset 24 on: pass A's register table
    // at 24, its 3D table at 28 and pass C's 3D table at 36. They are resolved once and used for
    // both matrices.
    uint8_t* rec = img_dsp_shared.idsp_config;
    ASSERT_NE(rec, nullptr);
    uint8_t* cc3d_a = iavrig::at(load_le32(rec + 24 + 4));
    const uint8_t* cc3d_c = iavrig::at(load_le32(rec + 24 + 12));
    uint8_t* cc_reg_a = iavrig::at(load_le32(rec + 24));
    ASSERT_TRUE(cc3d_a && cc3d_c && cc_reg_a);
    struct Case {
      int16_t m[9];
      bool merged;
    };
    const Case cases[] = {{{1023, 0, 0, 0, 1025, 0, 0, 0, 1}, false}, {{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}, true}};
    for (const Case& c : cases) {
      uint8_t in[28] = {};
      // The nine coefficients take the first 18 of the 28 bytes; the rest stay zero.
      for (unsigned i = 0; i < 9; ++i) store_le16(in + 2 * i, static_cast<uint16_t>(c.m[i]));
      img_dsp_set_rgb2yuv_art(in);
      // Both targets are overwritten before each command. Without this, tables and black levels
      // left by the previous matrix could satisfy the comparisons below.
      memset(cc3d_a, 0x11, 16384);
      memset(rec + 136, 0, 8);
      ASSERT_EQ(img_sensor_cmd(0xb6001122, 0, 0), 0);
      // The global black levels are kept as 32-bit words and land in the record as four 16-bit
      // fields, hence the different strides of 4 and 2.
      for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<int16_t>(load_le16(rec + 136 + 2 * i)),
                  static_cast<int16_t>(load_le32(img_dsp_filter_cfg.black_level_global_offset + 4 * i)));
      // No tone curve yet: the output lookup is bypassed, neither pass uses it.
      EXPECT_EQ(rec[8], 0);
      EXPECT_EQ(rec[9], 0);
      if (c.merged) {
        EXPECT_NE(memcmp(cc3d_a, cc3d_c, 16384), 0);
        EXPECT_EQ(memcmp(cc_reg_a, reg + 0x3680, 2304), 0);  // near-black on
      } else {
        EXPECT_EQ(memcmp(cc3d_a, cc3d_c, 16384), 0);
        EXPECT_EQ(memcmp(cc_reg_a, reg + 0x3f80, 2304), 0);
      }
    }
  });
}

// ---- the dumps' address check -------------------------------------------------------------

TEST(IsoDumps, AddressesOutsideTheDspMemoryAreSkipped) {
  iavrig::run({}, [] {
    // The map must be set up before the window bounds are read. The address check needs nothing
    // else, so the DSP layer is not started here.
    mem_map_init();
    const uint32_t start = mem_map.dsp.start, end = mem_map.dsp.end;
    ASSERT_GT(mem_map.dsp.size, 0u);
    struct Case {
      uint32_t addr, len;
      int ok;
    };
    // The end of the window is inclusive. A read of length L starting at end + 1 - L has its last
    // byte exactly at end and passes; starting one byte later it would reach end + 1 and is
    // refused. A zero length is refused even at a valid address.
    const Case cases[] = {
        {start, IMG_ISO_DEBUG_CONFIG_READ, 1},
        {start & 0x3fffffffu, IMG_ISO_DEBUG_CONFIG_READ, 1},  // the DSP's own form
        {end + 1 - IMG_ISO_DEBUG_CONFIG_READ, IMG_ISO_DEBUG_CONFIG_READ, 1},
        {end + 2 - IMG_ISO_DEBUG_CONFIG_READ, IMG_ISO_DEBUG_CONFIG_READ, 0},  // no room
        {start - 64, IMG_ISO_DEBUG_CONFIG_READ, 0},                           // a zero-based address minus 64
        {0u - 64u, IMG_ISO_DEBUG_CONFIG_READ, 0},
        {start, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(img_dsp_debug_range_ok(c.addr, c.len), c.ok) << std::hex << c.addr;
    iavrig::settle(20);
    // A skipped area is not opened; an area inside is (the file system is
    // absent here, so the file cannot be made).
    iavrig::take();
    // The drive letter and the rest of the path are passed separately. The skip message prints
    // only the rest, while the failed creation below shows the joined x: path.
    img_iso_dump_dsp_area('x', ":\\bins\\L_idsp_2.bin", 0u - 64u, IMG_ISO_DEBUG_CONFIG_READ);
    iavrig::settle(20);
    std::string out = iavrig::take();
    EXPECT_NE(out.find("Skip dumpping :\\bins\\L_idsp_2.bin"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot create"), std::string::npos) << out;
    // The failed creation is the evidence that the address was accepted, since a skipped area
    // never gets as far as opening a file.
    img_iso_dump_dsp_area('x', ":\\bins\\L_idsp_2.bin", start + 64, IMG_ISO_DEBUG_CONFIG_READ);
    iavrig::settle(20);
    out = iavrig::take();
    EXPECT_EQ(out.find("Skip dumpping"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot create x:\\bins\\L_idsp_2.bin"), std::string::npos) << out;
  });
}

TEST(IsoDumps, NoCardWritesNothing) {
  iavrig::run({}, [] {
    start_layer();
    iavrig::take();
    img_low_iso_dump();
    EXPECT_TRUE(iavrig::has("No SD card present. Skip dumpping debug data"));
    EXPECT_TRUE(iavrig::has("cc_reg_A: 0x"));
    EXPECT_TRUE(iavrig::has("level_1->select: 10"));
    // Both dumps print the same no-card line, so the first one's output is taken away before the
    // second is checked.
    iavrig::take();
    img_high_iso_dump();
    EXPECT_TRUE(iavrig::has("-----   Dumping HighISO Params Start  ------"));
    EXPECT_TRUE(iavrig::has("No SD card present. Skip dumpping debug data"));
    EXPECT_FALSE(iavrig::has("Cannot create"));
  });
}

}  // namespace

// ---- high ISO: tables ------------------------------------------------------------------------

namespace {

TEST(HighIsoTables, ChromaCurveEdges) {
  // first_ramp is the index of the first entry expected to hold 32, and at0 is the value of entry
  // 0.
  struct Case {
    uint32_t s;
    unsigned first_ramp;  // 64: none
    uint16_t at0;
  };
  // The ramp start in these rows agrees with 64 - s / 3: strength 3 begins at entry 63 and 192 at
  // entry 0. Strengths 0 and 256 have no ramp, and the 64 entries are all 0 or all 255.
  const Case cases[] = {{0, 64, 0}, {192, 0, 32}, {256, 64, 255}, {3, 63, 0}};
  std::vector<uint8_t> rec(IMG_DSP_MCTF_CFG);
  for (const Case& c : cases) {
    img_high_iso_build_chroma_curve(c.s, 7, rec.data());
    EXPECT_EQ(load_le16(rec.data()), c.at0) << c.s;
    if (c.first_ramp < 64) {
      EXPECT_EQ(load_le16(rec.data() + 2 * c.first_ramp), 32u) << c.s;
    }
    const uint16_t all = c.s == 0 ? 0 : 255;
    if (c.s == 0 || c.s == 256) {
      for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(load_le16(rec.data() + 2 * i), all) << i;
    }
    // Entry 64, just past the strength-dependent part, is 255 even at strength 0.
    EXPECT_EQ(load_le16(rec.data() + 128), 255u);
    EXPECT_EQ(load_le32(rec.data() + 0x200), 0xffffffffu);
    EXPECT_EQ(rec[0x208], 7);
    EXPECT_EQ(rec[0x20b], 1);
  }
  // 224: m = (32 * 6 + 32) >> 6 = 3 leading entries 160, 192, 224.
  img_high_iso_build_chroma_curve(224, 0, rec.data());
  // Entries are two bytes wide, so offsets 0, 4 and 6 are entries 0, 2 and 3. Another step of 32
  // would take entry 3 to 256; it holds the full value 255.
  EXPECT_EQ(load_le16(rec.data() + 0), 160u);
  EXPECT_EQ(load_le16(rec.data() + 4), 224u);
  EXPECT_EQ(load_le16(rec.data() + 6), 255u);
}

TEST(HighIsoTables, GamutFitOfGreyAndOutOfGamut) {
  int32_t rgb[3];
  // Equal inputs at the chroma midpoint are grey, so the three outputs agree, at 16 times the
  // 10-bit level: 512 x 16 = 8192.
  img_high_iso_gamut_fit(512, 512, 512, rgb);
  EXPECT_EQ(rgb[0], 8192);
  EXPECT_EQ(rgb[1], 8192);
  EXPECT_EQ(rgb[2], 8192);
  // Full red chroma at bright luma leaves the gamut: pulled back inside.
  img_high_iso_gamut_fit(1000, 512, 1023, rgb);
  // The upper bound is 255 x 64 = 16320, not the 14-bit maximum of 16383.
  for (int32_t v : rgb) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 16320);
  }
}

struct HisoFiles {
  uint8_t* reg;
  uint8_t* hiso;
};
// A register file and a high-ISO 3D file given to the layer.
HisoFiles give_files(bool with_hiso) {
  void *areas[2], *raw[2];
  for (unsigned i = 0; i < 2; ++i) get_align_buf(&areas[i], &raw[i], 0x5000, 32, ALIGN_BUF_POOL_GENERAL);
  HisoFiles f{static_cast<uint8_t*>(areas[0]), static_cast<uint8_t*>(areas[1])};
  for (uint32_t i = 0; i < IMG_DSP_CC_REG_SIZE; ++i) f.reg[i] = static_cast<uint8_t>(i * 13 + 1);
  store_le32(f.reg, 1), store_le32(f.reg + 4, 1), store_le32(f.reg + 8, IMG_DSP_CC_REG_SIZE);
  for (uint32_t i = 0; i < IMG_DSP_CC3D_SIZE; ++i) f.hiso[i] = static_cast<uint8_t>(i * 5 + 3);
  store_le32(f.hiso, 1), store_le32(f.hiso + 4, 1), store_le32(f.hiso + 8, 1);
  uint32_t rw = dram_bus(f.reg), hw = dram_bus(f.hiso);
  EXPECT_EQ(img_dsp_set_color_correction_reg(&rw), 0);
  if (with_hiso) {
    EXPECT_EQ(img_dsp_set_color_correction(&hw), 0);
  }
  return f;
}

TEST(HighIsoTables, PreparationNeedsTheHighIsoFile) {
  iavrig::run({}, [] {
    start_layer();
    img_dsp_cc_reset();
    give_files(false);
    // A copy of table 26 taken before the run shows that a refused preparation leaves it
    // unwritten.
    const std::vector<uint8_t> before(img_high_iso_table(26), img_high_iso_table(26) + 256);
    EXPECT_EQ(img_high_iso_run_prepare(), -1);
    iavrig::settle(20);
    EXPECT_TRUE(iavrig::has("Please input VIREO highISO color correction 3D data before running highISO!!!"));
    EXPECT_EQ(std::vector<uint8_t>(img_high_iso_table(26), img_high_iso_table(26) + 256), before);
  });
}

// The once-only tables keep their first contents; the level values follow
// every input.
TEST(HighIsoTables, OnceOnlyTablesKeepTheirFirstContents) {
  iavrig::run({}, [] {
    start_layer();
    img_dsp_cc_reset();
    const HisoFiles f = give_files(true);
    uint8_t detail[8] = {};
    store_le16(detail, 64);
    ASSERT_EQ(img_high_iso_set_luma_detail_preservation(detail), 0);
    uint8_t luma[2];
    store_le16(luma, 100);
    ASSERT_EQ(img_high_iso_set_luma_control(luma), 0);
    ASSERT_EQ(img_high_iso_run_prepare(), 0);
    const uint8_t* p = img_high_iso_params();
    // The level blocks start at 368 and are 32 bytes each, so block 7 is at 592. Its byte 15 is 32
    // - (60 >> 3) = 32 - 7 = 25 with the default level of 60.
    const uint8_t* fine = p + 368 + 32 * 7;
    EXPECT_EQ(load_le32(fine), 0x2132u);
    EXPECT_EQ(load_le32(fine + 8), 7u);
    EXPECT_EQ(fine[12], 50);       // multiplier low
    EXPECT_EQ(fine[13], 50 + 64);  // low + 2^6
    EXPECT_EQ(fine[15], 32 - (60 >> 3));
    EXPECT_EQ(load_le32(p + 368 + 32 * 5 + 8), 10u);  // index level select
    EXPECT_EQ(p[22], 255);
    // Blend control of the Normal pass from its block.
    const uint8_t* blend = p + 248;
    EXPECT_EQ(load_le32(blend), 0x2131u);
    EXPECT_EQ(load_le16(blend + 8), 5u);
    // 22 and 59 are the two thresholds that luma strength 100 produces in the converter test
    // above, stored here times 8 as 176 and 472.
    EXPECT_EQ(load_le16(blend + 20), 8u * 22u);
    EXPECT_EQ(load_le16(blend + 22), 8u * 59u);
    // Constant slots: slot 31 is the packed all-8 coring table.
    const uint8_t* s31 = img_high_iso_table(31);
    // The coring values are packed as 5-bit fields, four of them in the low 20 bits. Comparing the
    // whole word also requires the bits above them to be zero.
    EXPECT_EQ(load_le32(s31), 8u + (8u << 5) + (8u << 10) + (8u << 15));
    // Slots 7 and 9 are register-file tables.
    EXPECT_EQ(memcmp(img_high_iso_table(7), f.reg + 0x1b80, 2304), 0);
    EXPECT_EQ(memcmp(img_high_iso_table(9), f.reg + 0x80, 2304), 0);
    // A changed multiplier level: the once-only head stays, the values move.
    img_high_iso_set_level_block(std::vector<uint8_t>(316, 0).data());
    // The level block is now all zero. Byte 12 keeps the 50 of the first run, but byte 15 is
    // worked out again as 32 - (0 >> 3) = 32.
    ASSERT_EQ(img_high_iso_run_prepare(), 0);
    EXPECT_EQ(fine[12], 50);
    EXPECT_EQ(fine[15], 32);
  });
}

TEST(HighIsoTables, TakeOverWithTheArtEffect) {
  iavrig::run({}, [] {
    start_layer();
    ASSERT_EQ(img_dsp_set_art_strength(4), 0);
    ASSERT_EQ(img_high_iso_take_over(), 0);
    const uint8_t* p = img_high_iso_params();
    EXPECT_EQ(load_le16(p + 730) & 1u, 1u);
    // A strength of 4 gives 1024 / 4 = 256. Strength 0 means the effect is off: the flag bit
    // clears and the element goes back to 1024 without a division.
    EXPECT_EQ(load_le16(p + 744), 1024u / 4u);  // no r2y fix: first element 1024 / art
    EXPECT_EQ(img_dsp_misc_state.art_strength, 4);
    EXPECT_EQ(memcmp(img_high_iso_table(41), img_dsp_sharp_cfg.alpha[0], 512), 0);
    ASSERT_EQ(img_dsp_set_art_strength(0), 0);
    ASSERT_EQ(img_high_iso_take_over(), 0);
    EXPECT_EQ(load_le16(p + 730) & 1u, 0u);
    EXPECT_EQ(load_le16(p + 744), 1024u);
  });
}

}  // namespace
