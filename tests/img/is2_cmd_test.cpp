// The `t is2` test command against the sensor-image component, the filter
// layer and the DSP model: each option's set reaches the DSP as the
// command and body bytes it should (the model's log), its report reads the
// component's copy back, and bad input gives a usage line, never an
// overrun.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/testcmd/is2_test.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/img_dsp_link.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_debug.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "tests/iav/iav_rig.h"

namespace {

std::string g_out;
int32_t out_putc(void*, uint8_t c, int32_t) {
  if (c != 0 && c != '\r') g_out.push_back(static_cast<char>(c));
  return 1;
}

// The DSP booted in encode mode, the filter layer linked, the component
// registered and started (which registers "is2").
void start() {
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  ASSERT_EQ(iav_wait_event_c(2, 200), 0);
  ASSERT_EQ(iav_buf_pool_init(0x100000), 0);
  img_dsp_reset();
  iav_img_dsp_link();
  mw_registry_reset();
  img_sensor_reset();
  is2_test_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
  ASSERT_EQ(is2_init(), 0);
  ASSERT_EQ(shell_init(), 0);
}

// "t is2 ..." in a shell context of the calling task: its output and result.
std::string t_is2(std::vector<std::string> words, int* status) {
  words.insert(words.begin(), "is2");
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  EXPECT_NE(e, nullptr);
  ID self = 0;
  get_tid(&self);
  const ID was = e->task;
  e->task = self;
  e->putc = out_putc;
  e->flush = nullptr;
  e->out_flags = TSRSH_IO_CONSOLE;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  g_out.clear();
  *status = test_is2(e, static_cast<int>(words.size()), argv.data());
  e->task = was;
  shell_job_destroy(e);
  return g_out;
}
int run_is2(std::vector<std::string> words) {
  int st = 0;
  (void)t_is2(std::move(words), &st);
  return st;
}

size_t mark() {
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  return iavrig::model().command_log().size();
}
// The blocks of a code the model took since `from`, bytes 4-127 each.
std::vector<std::vector<uint8_t>> bodies(uint16_t code, size_t from) {
  EXPECT_EQ(iav_wait_event_c(3, 200), 0);
  std::vector<std::vector<uint8_t>> out;
  const auto& log = iavrig::model().command_log();
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].code == code) out.emplace_back(log[i].block.begin() + 4, log[i].block.end());
  return out;
}
uint32_t w32(const std::vector<uint8_t>& b, unsigned off) { return load_le32(b.data() + off); }

// Each set option: its words, the DSP command it must send and words of
// the body it must carry.
TEST(Is2Cmd, SetsReachTheDspAsTheirCommands) {
  struct Word {
    unsigned off;
    uint32_t value;
  };
  struct Case {
    std::vector<std::string> words;
    uint16_t code;
    std::vector<Word> body;
  };
  const Case kCases[] = {
      // Gains 256 are 0x4000 in the DSP's unit.
      {{"-wb", "256", "256", "256"}, 0x2002, {{0, 0x4000}, {4, 0x4000}, {8, 0x4000}, {12, 0x4000}}},
      // Bad pixels on at strengths 10: mode 3.
      {{"-dpc", "1", "10", "10"}, 0x200a, {{0, 1}, {4, 3}}},
      // FPN enabled (3): pixel mode 3, height 16, width 64, pitch 8.
      {{"-fpn", "3", "255", "64", "16", "8"}, 0x2106, {{0, 3}, {12, 16}, {28, 3}}},
  };
  iavrig::run({}, [&] {
    start();
    for (const Case& c : kCases) {
      const size_t from = mark();
      ASSERT_EQ(run_is2(c.words), 0) << c.words[0];
      const auto b = bodies(c.code, from);
      ASSERT_EQ(b.size(), 1u) << c.words[0];
      for (const Word& w : c.body) EXPECT_EQ(w32(b[0], w.off), w.value) << c.words[0] << " +" << w.off;
    }
  });
}

// The FPN map the pipeline gets is a buffer of the size the values
// describe (pitch x height bytes), filled with the value; maps the command
// cannot give are refused before anything is sent.
TEST(Is2Cmd, FpnMapIsARealBufferOrRefused) {
  iavrig::run({}, [] {
    start();
    size_t from = mark();
    ASSERT_EQ(run_is2({"-fpn", "3", "90", "64", "16", "8"}), 0);
    auto b = bodies(0x2106, from);
    ASSERT_EQ(b.size(), 1u);
    const uint8_t* map = iavrig::at(w32(b[0], 20) | 0xc0000000u);
    ASSERT_NE(map, nullptr);
    for (unsigned i = 0; i < 8 * 16; ++i) ASSERT_EQ(map[i], 90) << i;
    int st = 0;
    const std::string report = t_is2({"-fpn"}, &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(report.find("current FPN setting: enable:3 FPN map address:0x"), std::string::npos) << report;
    EXPECT_NE(report.find(" width:64 height:16 pitch:8"), std::string::npos) << report;
    // A pitch too small for the width, a map beyond the limit, no size.
    for (const std::vector<std::string>& w : std::vector<std::vector<std::string>>{
             {"-fpn", "3", "1", "64", "16", "4"}, {"-fpn", "3", "1", "4096", "4096", "4096"}, {"-fpn", "3", "1"}}) {
      from = mark();
      const std::string out = t_is2(w, &st);
      EXPECT_EQ(st, -1) << w[3];
      EXPECT_NE(out.find("Usage: t is2 -fpn"), std::string::npos) << out;
      EXPECT_TRUE(bodies(0x2106, from).empty()) << w[3];
    }
  });
}

// Reports read the component's copy: the black level in the order B, Gb,
// Gr, R; white-balance words that are not numbers give the usage, '-'
// counts as a number.
TEST(Is2Cmd, ReportsAndUsage) {
  iavrig::run({}, [] {
    start();
    int st = 0;
    EXPECT_EQ(run_is2({"-blc", "64", "60", "70"}), 0);
    EXPECT_EQ(t_is2({"-blc"}, &st), "current black level: 70 60 60 64\n");
    EXPECT_EQ(st, 0);
    EXPECT_EQ(t_is2({"-wb", "abc"}, &st), "Usage: t is2 -wb [r_gain] [g_gain] [b_gain]\n");
    EXPECT_EQ(st, -1);
    EXPECT_EQ(run_is2({"-wb", "-"}), 0);
    EXPECT_EQ(t_is2({"-wb"}, &st), "current wb gain: R:0 G:0 B:0\n");
    EXPECT_EQ(run_is2({"-cnf", "1", "foo"}), 0);
    const std::string cnf = t_is2({"-cnf"}, &st);
    EXPECT_EQ(cnf.rfind("current CFA noise filter settings:\nenable:1 \niso_center_weights R:0 G:0 B:0 \n", 0), 0u)
        << cnf;
    EXPECT_EQ(run_is2({"-cnf", "1", "mid"}), 0);
    EXPECT_NE(t_is2({"-cnf"}, &st).find("iso_thresh_k0 R:90 G:50 B:60 Close:60 \n"), std::string::npos);
    EXPECT_EQ(run_is2({"-tone", "set_linear"}), 0);
    const std::string tone = t_is2({"-tone"}, &st);
    EXPECT_NE(tone.find("Current tone curve GREEN\n   0    4    8   12 "), std::string::npos) << tone.substr(0, 200);
    EXPECT_NE(tone.find("1008 1012 1016 1020 \n"), std::string::npos);
    // The option list: the visible options and the closing hint.
    const std::string list = t_is2({}, &st);
    EXPECT_EQ(
        list.rfind("Usage: t is2 [OPTION] VALUE...\nSupported options:\n\t-blc\t: black level correction setup\n", 0),
        0u);
    size_t visible = 0;
    for (size_t at = list.find("\n\t-"); at != std::string::npos; at = list.find("\n\t-", at + 1)) ++visible;
    EXPECT_EQ(visible, 27u) << list;
    EXPECT_NE(list.find("\t-vnc\t: Vignette compensation setup\n"), std::string::npos);
    EXPECT_EQ(list.find("-mctf_ext"), std::string::npos);
    EXPECT_EQ(list.find("-defblc"), std::string::npos);
    EXPECT_NE(list.find("Try 't is2 [OPTION] --help' for more information.\n"), std::string::npos);
    EXPECT_EQ(t_is2({"-nosuch"}, &st), list);
  });
}

// Sharpening parts pass the mode set with "mode" as p1; the high-ISO mode
// refuses the FIR, which reaches the DSP in the video mode.
TEST(Is2Cmd, SharpeningTakesItsMode) {
  iavrig::run({}, [] {
    start();
    int st = 0;
    EXPECT_EQ(run_is2({"-shp", "spat", "100", "50", "30"}), 0);
    EXPECT_EQ(t_is2({"-shp", "spat"}, &st),
              "current sharpening spatial filter settings:\n\tisotropic_strength: 100 directional_strength: 50 "
              "edge_threshold: 30\n");
    EXPECT_EQ(run_is2({"-shp", "mode", "3"}), 0);
    printk_flush();
    iavrig::take();
    EXPECT_EQ(run_is2({"-shp", "spat", "10", "5", "3"}), 0);
    printk_flush();
    EXPECT_TRUE(iavrig::has("IS2 set_spatial_filter(): Not support IMG_MODE_HIGH_ISO_STILL mode"));
    EXPECT_EQ(run_is2({"-shp", "mode", "0"}), 0);
    EXPECT_NE(t_is2({"-shp", "spat"}, &st).find("isotropic_strength: 100"), std::string::npos);
    EXPECT_EQ(run_is2({"-shp"}), -1);
  });
}

// Comma lists: the simple MCTF's seven values reach the DSP's MCTF
// command; the extended record's edge of 64 is refused by the filter layer.
TEST(Is2Cmd, MctfCommaLists) {
  iavrig::run({}, [] {
    start();
    size_t from = mark();
    ASSERT_EQ(run_is2({"-mctf", "1,2,3,4,5,6,7"}), 0);
    auto b = bodies(0x200d, from);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0][0], 1u);
    int st = 0;
    EXPECT_EQ(t_is2({"-mctf"}, &st),
              "current MCTF setting: \nenable: 1 alpha: 2 padding: 0\nthreshold_1: 3 threshold_2: 4\n"
              "y_max_change: 5 u_max_change: 6 v_max_change: 7\n");
    EXPECT_EQ(run_is2({"-mctf", "1,2,3"}), -1);
    from = mark();
    printk_flush();
    iavrig::take();
    ASSERT_EQ(run_is2({"-mctf_ext", "1,0,1,1,1,1,2,2,2,2,3,3,3,3,64,0,0,0,5,5,5"}), 0);
    printk_flush();
    EXPECT_TRUE(iavrig::has("Error: img_dsp_set_video_mctf edge[0-4] should < 64"));
    EXPECT_TRUE(bodies(0x200d, from).empty());
  });
}

// IDSP dump names of more than 15 characters are refused with a line, not
// written past the name's buffer; the logging switch reaches the
// component.
TEST(Is2Cmd, IdspDumpNameIsBounded) {
  iavrig::run({}, [] {
    start();
    int st = 0;
    const std::string out = t_is2({"-idsp", "dump", "c", "a_prefix_far_too_long", "3"}, &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("is longer than 15 characters"), std::string::npos) << out;
    EXPECT_EQ(t_is2({"-idsp"}, &st).rfind("Usage: t is2 -idsp dump [drv] [prefix] [id]\n", 0), 0u);
    EXPECT_EQ(st, -1);
    // Without the IAV layer's hook the switch is refused by the component.
    EXPECT_EQ(run_is2({"-idsp", "debug", "3", "1", "0"}), -1);
  });
}

// The IDSP evaluation reaches the DSP as its debug parameter command
// (0xff08: the mode and eight parameters), a section update as its IDSP
// configuration update (0xff09: section id, the two 0xff bytes, the
// buffer's address and size), byte for byte; an update without a buffer
// sends nothing.
TEST(Is2Cmd, IdspEvaluateAndUpdateReachTheDsp) {
  iavrig::run({}, [] {
    start();
    size_t from = mark();
    ASSERT_EQ(run_is2({"-idsp", "evaluate", "3", "1", "-2", "65536", "no", "9"}), 0);
    auto b = bodies(0xff08, from);
    ASSERT_EQ(b.size(), 1u);
    std::vector<uint8_t> want(b[0].size(), 0);
    const uint32_t words[4] = {3, 1, 0xfffffffeu, 65536};
    for (unsigned i = 0; i < 4; ++i) store_le32(want.data() + 4 * i, words[i]);
    EXPECT_EQ(b[0], want);

    void* raw = nullptr;
    void* buf = nullptr;
    ASSERT_EQ(get_align_buf(&buf, &raw, 256, 32, ALIGN_BUF_POOL_GENERAL), 0);
    std::memset(buf, 0x5a, 256);
    uint8_t rec[12] = {0x07, 0x00, 0xff, 0xff};
    store_le32(rec + 4, dram_bus(buf));
    store_le32(rec + 8, 256);
    from = mark();
    ASSERT_EQ(img_idsp_update_section(rec), 0);
    b = bodies(0xff09, from);
    ASSERT_EQ(b.size(), 1u);
    want.assign(b[0].size(), 0);
    std::memcpy(want.data(), rec, sizeof rec);
    EXPECT_EQ(b[0], want);
    // The address the DSP was given holds the buffer.
    const uint8_t* seen = iavrig::at(w32(b[0], 4) | 0xc0000000u);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(seen, seen + 256), std::vector<uint8_t>(256, 0x5a));
    store_le32(rec + 4, 0);
    from = mark();
    EXPECT_EQ(img_idsp_update_section(rec), -1);
    EXPECT_TRUE(bodies(0xff09, from).empty());
    (void)rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  });
}

// The filter switches send each filter the layer made again: as made for
// a set bit, with its enable cleared for a clear one; a mask beyond bit 16
// sends nothing.
TEST(Is2Cmd, FilterSwitchesResendTheFiltersMade) {
  iavrig::run({}, [] {
    start();
    size_t from = mark();
    ASSERT_EQ(run_is2({"-dpc", "1", "10", "10"}), 0);
    ASSERT_EQ(run_is2({"-cmf", "1", "20", "30"}), 0);
    const auto dpc = bodies(0x200a, from);
    const auto cmf = bodies(0x210d, from);
    ASSERT_EQ(dpc.size(), 1u);
    ASSERT_EQ(cmf.size(), 1u);
    ASSERT_NE(w32(dpc[0], 0), 0u);
    ASSERT_NE(w32(cmf[0], 0), 0u);
    const struct {
      const char* mask;
      bool bad_pixel, chroma_median;
    } kCases[] = {{"0x800", false, true}, {"1h", true, false}, {"131071", true, true}, {"0", false, false}};
    for (const auto& c : kCases) {
      from = mark();
      ASSERT_EQ(run_is2({"-filter_sw", c.mask}), 0) << c.mask;
      const auto b1 = bodies(0x200a, from);
      const auto b2 = bodies(0x210d, from);
      ASSERT_EQ(b1.size(), 1u) << c.mask;
      ASSERT_EQ(b2.size(), 1u) << c.mask;
      std::vector<uint8_t> want1 = dpc[0], want2 = cmf[0];
      if (!c.bad_pixel) std::memset(want1.data(), 0, 4);
      if (!c.chroma_median) std::memset(want2.data(), 0, 4);
      EXPECT_EQ(b1[0], want1) << c.mask;
      EXPECT_EQ(b2[0], want2) << c.mask;
    }
    from = mark();
    ASSERT_EQ(run_is2({"-filter_sw", "0x20000"}), 0);
    EXPECT_TRUE(bodies(0x200a, from).empty());
    EXPECT_TRUE(bodies(0x210d, from).empty());
    // The setting made stays: the report reads it back switched on.
    int st = 0;
    EXPECT_NE(t_is2({"-dpc"}, &st).find("enable:1 hot_str:10 dark_str:10"), std::string::npos);
  });
}

// The vignette test patterns: every entry of the four gain tables the DSP
// is given, as the pattern makes it at the unity gain of the shift; a
// gain shift without a unity gain in 16 bits is refused before a table is
// written.
TEST(Is2Cmd, VignetteTestPatterns) {
  iavrig::run({}, [] {
    start();
    // The expected gain of (row, column) for each pattern.
    const struct {
      const char* shift;
      const char* pattern;
      uint16_t (*gain)(unsigned r, unsigned c);
    } kCases[] = {
        {"0", "1", [](unsigned, unsigned c) { return static_cast<uint16_t>((1023 * c + 16) >> 5); }},
        {"1", "2", [](unsigned r, unsigned) { return static_cast<uint16_t>((1023 * r + 16) >> 5); }},
        {"2", "0", [](unsigned r, unsigned c) { return static_cast<uint16_t>(r == 16 || c == 16 ? 0 : 512); }},
        {"3", "3", [](unsigned, unsigned) { return uint16_t{0}; }},
        {"3", "7", [](unsigned, unsigned) { return uint16_t{1024}; }},
    };
    for (const auto& c : kCases) {
      const size_t from = mark();
      ASSERT_EQ(run_is2({"-vnc", "1", c.shift, c.pattern}), 0) << c.pattern;
      const auto b = bodies(0x2003, from);
      ASSERT_EQ(b.size(), 1u) << c.pattern;
      EXPECT_EQ(b[0][0], 1u);
      EXPECT_EQ(b[0][1], static_cast<uint8_t>(c.shift[0] - '0'));
      for (unsigned t = 0; t < 4; ++t) {
        const uint8_t* table = iavrig::at(w32(b[0], 4 + 4 * t) | 0xc0000000u);
        ASSERT_NE(table, nullptr);
        for (unsigned r = 0; r < 33; ++r)
          for (unsigned col = 0; col < 33; ++col)
            ASSERT_EQ(load_le16(table + 2 * (33 * r + col)), c.gain(r, col))
                << "pattern " << c.pattern << " table " << t << " row " << r << " column " << col;
      }
    }
    int st = 0;
    const std::string report = t_is2({"-vnc"}, &st);
    EXPECT_EQ(st, 0);
    // The report lists the component's video record and the tables the
    // patterns were written into.
    EXPECT_EQ(report.rfind("current vignette settings: enable:", 0), 0u) << report;
    EXPECT_NE(report.find("\nvignette_red_gain_addr:0x"), std::string::npos) << report;
    EXPECT_NE(report.find("\nvignette_blue_gain_addr:0x"), std::string::npos) << report;
    const size_t from = mark();
    const std::string out = t_is2({"-vnc", "1", "9", "1"}, &st);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(out.rfind("Usage: t is2 -vnc [enable] [gain_shift] [pattern]\n", 0), 0u) << out;
    EXPECT_TRUE(bodies(0x2003, from).empty());
  });
}

}  // namespace
