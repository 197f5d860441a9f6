// The lens calibrations on a lens of the test's own whose sharpest focus
// lies a known offset away from its lens map (the offset grows with the
// zoom) and a focus measure that peaks there: the focus-offset calibration
// of lens types 4 and 7 finds each zoom point's peak and writes the lens
// map (header, offsets expanded to the map points, temperatures); the curve
// chosen by the request's code; a request without a buffer measures and
// writes nothing; a lens whose focus value never peaks fails and leaves the
// buffer; the ZPI offset store; the dispatch by lens type; and the AF and
// IRIS sites' calibrate hooks through the image-algorithm manager's lens
// calibration command (result texts and status records).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/app/calib/calib_cli.h"
#include "src/app/calib/calib_iris.h"
#include "src/app/calib/calib_lens.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/img/manager/img_algo.h"
#include "src/img/params/calib_af.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

struct TestLens {
  uint8_t id = 4;
  int32_t focus = 500, zoom = 0;
  bool flat = false;  // the focus value never changes
  uint16_t codes[2] = {65535, 300};
  unsigned inits = 0;
  uint8_t caps = 0;  // the lens information's capability byte
} g_lens;

// The map: curve c at zoom z.
int32_t map_at(uint32_t curve, int32_t zoom) { return 200 + zoom / 4 + 10 * static_cast<int32_t>(curve); }
// The unit's own offset from the map.
int32_t true_offset(int32_t zoom) { return 5 + zoom / 100; }
uint32_t g_true_curve = 0;
int32_t true_peak(int32_t zoom) { return map_at(g_true_curve, zoom) + true_offset(zoom); }

int info(LENS_INFO* o) {
  *o = LENS_INFO{};
  o->lens_id = g_lens.id;
  o->capability = g_lens.caps;
  o->iris_open = 2;
  o->iris_smallest = 100;
  o->focus_ustep = 1;
  o->focus_speed_max = 900;
  o->zoom_speed_max = 900;
  o->zoom_tele = 2851;
  return 0;
}
// The lens goes to its start position.
int init(const uint32_t*) {
  ++g_lens.inits;
  g_lens.focus = 300;
  g_lens.zoom = 0;
  return 0;
}
int zoom_status(lens_zoom_status* o) {
  *o = lens_zoom_status{};
  o->point = static_cast<uint32_t>(g_lens.zoom);
  return 0;
}
int focus_status(lens_focus_status* o) {
  *o = lens_focus_status{};
  o->point = static_cast<uint32_t>(g_lens.focus);
  return 0;
}
int zoom_in(uint32_t, uint32_t steps) {
  g_lens.zoom += static_cast<int32_t>(steps);
  return 0;
}
int zoom_out(uint32_t, uint32_t steps) {
  g_lens.zoom -= static_cast<int32_t>(steps);
  if (g_lens.zoom < 0) g_lens.zoom = 0;
  return 0;
}
int focus_near(uint32_t, uint32_t steps) {
  g_lens.focus += static_cast<int32_t>(steps);
  return 0;
}
int focus_far(uint32_t, uint32_t steps) {
  g_lens.focus -= static_cast<int32_t>(steps);
  if (g_lens.focus < 0) g_lens.focus = 0;
  return 0;
}
int af_calib(void* out) {
  auto* p = static_cast<uint8_t*>(out);
  p[0] = 2;
  for (int i = 0; i < 2; ++i) store_le16(p + 1 + 2 * i, g_lens.codes[i]);
  return 0;
}
int lookup(uint32_t curve, uint32_t zoom, uint32_t* out) {
  *out = static_cast<uint32_t>(map_at(curve, static_cast<int32_t>(zoom)));
  return 0;
}
int control(uint32_t selector, int32_t* v) {
  if (selector == 1) *v = 31;  // the lens temperature
  if (selector == 2) *v = 0;   // the map's base offset
  return 0;
}
int measure(uint32_t* fv, uint32_t* lv) {
  const int64_t d = g_lens.focus - true_peak(g_lens.zoom);
  const int64_t v = 1000000 - 20 * d * d;
  *fv = g_lens.flat ? 5000u : static_cast<uint32_t>(v > 0 ? v : 0);
  *lv = 100;
  return 0;
}

void install(uint8_t id) {
  g_lens = TestLens{};
  g_lens.id = id;
  g_true_curve = 0;
  LENS_OPS o{};
  o.get_info = info;
  o.init = init;
  o.get_zoom_status = zoom_status;
  o.get_focus_status = focus_status;
  o.zoom_in = zoom_in;
  o.zoom_out = zoom_out;
  o.focus_near = focus_near;
  o.focus_far = focus_far;
  o.af_calib = af_calib;
  o.get_focus_pos = lookup;
  ASSERT_EQ(lens_register(&o), 0);
  lens_cal_reset();
  lens_cal_set_measure(measure);
  lens_control_register(control);
}

// Runs body in a task of a fresh machine with the image-algorithm manager
// registered and the lens calibration bound to it.
void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  mw_registry_reset();
  img_algo_reset();
  bool done = false;
  const sim::RunResult res = rig.run_task(
      [&] {
        int id = -1;
        ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &img_algo_module, &id), 0);
        lens_cal_bind();
        body();
        printk_flush();
        done = true;
      },
      3600 * sim::kSec);
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
  img_algo_register_lens_cal(nullptr);
  lens_clear();
  lens_cal_reset();
}

int16_t entry(const std::vector<uint8_t>& b, unsigned i) { return static_cast<int16_t>(load_le16(&b[2 * i])); }

struct Points {
  const int32_t* zoom;
  unsigned map_points;
};

// The offsets of the 12 points and the map values a calibration of them
// gives at a few map points, by the rule of the lens type.
TEST(LensFocusOffsetCal, FindsEachPointsPeakAndWritesTheLensMap) {
  static const int32_t kZoom4[12] = {0, 96, 192, 288, 384, 480, 576, 672, 768, 864, 960, 1000};
  static const int32_t kZoom7[12] = {0, 120, 240, 360, 480, 600, 720, 840, 960, 1080, 1200, 1230};
  const struct {
    uint8_t lens;
    const int32_t* zoom;
    unsigned n;
  } cases[] = {{4, kZoom4, 126}, {7, kZoom7, 124}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.lens));
    std::vector<uint8_t> buf(LENS_CAL_AF_SITE_BYTES, 0xaa);
    lens_cal_req req{0x10000 | 65535, 0x12345, static_cast<uint16_t>(buf.size()), buf.data(), LENS_CAL_VERBOSE};
    int r = -2;
    run([&] {
      install(c.lens);
      r = lens_cal_dispatch(1, &req);
    });
    ASSERT_EQ(r, 0) << g_log.substr(g_log.size() > 2000 ? g_log.size() - 2000 : 0);
    EXPECT_EQ(req.verbose, LENS_CAL_DONE);
    EXPECT_EQ(load_le16(&buf[0]), 0xbeef);
    EXPECT_EQ(entry(buf, 1), 31);
    EXPECT_EQ(entry(buf, 2), 1);
    EXPECT_EQ(load_le16(&buf[6]), 0x2345);
    for (unsigned e = 4; e < 15; ++e) EXPECT_EQ(entry(buf, e), 0) << e;
    EXPECT_EQ(entry(buf, 15), int(2 * c.n));
    int32_t off[12];
    for (int i = 0; i < 12; ++i) off[i] = true_offset(c.zoom[i]);
    // Map points at the zoom points and between them.
    EXPECT_EQ(entry(buf, 16 + 0), off[0]);
    EXPECT_EQ(entry(buf, 16 + 12), off[1]);
    EXPECT_EQ(entry(buf, 16 + 6), off[0] + 6 * (off[1] - off[0]) / 12);
    EXPECT_EQ(entry(buf, 16 + 118), off[9] + 10 * (off[10] - off[9]) / 12);
    if (c.lens == 4) {
      EXPECT_EQ(entry(buf, 16 + 122), off[10] + 2 * (off[11] - off[10]) / 5);
      EXPECT_EQ(entry(buf, 16 + 125), off[11]);
    } else {
      EXPECT_EQ(entry(buf, 16 + 121), off[10] + 1 * (off[11] - off[10]) / 3);
      EXPECT_EQ(entry(buf, 16 + 123), true_peak(1230) - map_at(0, 1230));
    }
    for (unsigned j = 0; j < c.n; ++j) EXPECT_EQ(entry(buf, 16 + c.n + j), 31) << j;
    // Behind the map the buffer is cleared.
    EXPECT_EQ(entry(buf, 16 + 2 * c.n), 0);
    EXPECT_EQ(entry(buf, 1023), 0);
    EXPECT_NE(g_log.find("Find Peak(fine)(zp: " + std::to_string(c.zoom[11]) +
                         ", fp_max: " + std::to_string(true_peak(c.zoom[11])) + ", temp: 31)"),
              std::string::npos);
    EXPECT_NE(g_log.find("f_offset: " + std::to_string(c.zoom[11]) + " -> " + std::to_string(true_peak(c.zoom[11]))),
              std::string::npos);
  }
}

TEST(LensFocusOffsetCal, TheRequestsCodePicksTheCurveAndAnUnknownCodeTakesCurveZero) {
  const struct {
    int32_t param1;
    uint32_t truth;  // the chart's curve
    bool finds;      // the measured offsets are the unit's own
  } cases[] = {{300, 1, true}, {0x7777, 0, true}, {0x7777, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param1);
    std::vector<uint8_t> buf(LENS_CAL_AF_SITE_BYTES, 0);
    lens_cal_req req{c.param1, 0, static_cast<uint16_t>(buf.size()), buf.data(), 0};
    int r = -2;
    run([&] {
      install(4);
      g_true_curve = c.truth;
      r = lens_cal_dispatch(1, &req);
    });
    ASSERT_EQ(r, 0);
    if (c.finds)
      EXPECT_EQ(entry(buf, 16), true_offset(0));
    else
      EXPECT_EQ(entry(buf, 16), true_offset(0) + 10);  // measured against curve 0
    // Without the detailed log no step lines.
    EXPECT_EQ(g_log.find("(coarse)"), std::string::npos);
  }
}

TEST(LensFocusOffsetCal, WithoutABufferMeasuresAndWritesNothing) {
  lens_cal_req req{65535, 0, 2048, nullptr, 0};
  int r = -2;
  unsigned inits = 0;
  run([&] {
    install(7);
    r = lens_cal_dispatch(1, &req);
    inits = g_lens.inits;
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(req.verbose, 0);
  EXPECT_EQ(inits, 2u);  // at the start and at the end
}

TEST(LensFocusOffsetCal, AFocusValueThatNeverPeaksFailsAndLeavesTheBuffer) {
  std::vector<uint8_t> buf(LENS_CAL_AF_SITE_BYTES, 0x5a);
  lens_cal_req req{65535, 0, static_cast<uint16_t>(buf.size()), buf.data(), 0};
  int r = 0;
  run([&] {
    install(4);
    g_lens.flat = true;
    r = lens_cal_dispatch(1, &req);
  });
  EXPECT_EQ(r, -1);
  EXPECT_NE(g_log.find("Lens calibration fail(coarse)(zp: 0)"), std::string::npos) << g_log;
  EXPECT_EQ(buf, std::vector<uint8_t>(LENS_CAL_AF_SITE_BYTES, 0x5a));
}

TEST(LensCal, ZpiOffsetStoreAndTheDispatchByLensType) {
  std::vector<uint8_t> buf(LENS_CAL_AF_SITE_BYTES, 0);
  lens_cal_req quiet{-5, 0, static_cast<uint16_t>(buf.size()), buf.data(), 1000};
  lens_cal_req loud{-7, 0, static_cast<uint16_t>(buf.size()), buf.data(), LENS_CAL_VERBOSE};
  int r[6] = {};
  std::string quiet_log;
  run([&] {
    install(7);
    r[0] = lens_cal_dispatch(4, &quiet);
    printk_flush();
    quiet_log = g_log;
    r[1] = lens_cal_dispatch(4, &loud);
    r[2] = lens_cal_dispatch(3, &loud);  // no such calibration
    install(5);                          // a lens without a procedure
    r[3] = lens_cal_dispatch(1, &loud);
    r[4] = lens_cal_dispatch(1, nullptr);
    install(14);
    r[5] = lens_cal_dispatch(4, &quiet);
  });
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(quiet_log.find("zpi_offset"), std::string::npos);
  EXPECT_EQ(r[1], 0);
  EXPECT_NE(g_log.find("zpi_offset: -7 "), std::string::npos);
  EXPECT_EQ(entry(buf, LENS_CAL_ZPI_ENTRY), -5);
  EXPECT_EQ(r[2], -1);
  EXPECT_EQ(r[3], -1);
  EXPECT_EQ(r[4], -1);
  EXPECT_EQ(r[5], 0);
}

// ---- the sites' calibrate hooks ---------------------------------------------------------------

struct Site {
  std::vector<uint8_t> buf;
  CAL_SITE site{};
  CAL_STATUS status{};
  char text[CALIB_CLI_TEXT] = {};
  explicit Site(uint32_t size, uint32_t id, const char* name) : buf(size, 0) {
    site.id = id;
    site.size = size;
    site.buffer = buf.data();
    std::snprintf(site.name, sizeof site.name, "%s", name);
  }
  uint32_t word(uint32_t off) const { return calib_status_word(&status, off); }
};

int call(int (*hook)(int, char**, char*, void*, CAL_SITE*), Site& s, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  return hook(static_cast<int>(argv.size()), argv.data(), s.text, &s.status, &s.site);
}

TEST(CalibAfSite, TheResultByParam1AndAFailure) {
  const struct {
    std::vector<std::string> words;
    bool flat;
    const char* text;
    uint32_t status, op0, op1, op2;
    bool map;  // the site holds a new lens map
  } cases[] = {
      {{"AF", "1", "1", "0"}, false, "[OK]AF Calibration OK", CAL_STATUS_OK, CAL_STATUS_OK, CAL_STATUS_OK, 0, true},
      {{"AF", "4", "2", "0"}, false, "[OK]ZPI Calibration OK", CAL_STATUS_OK, CAL_STATUS_OK, 0, CAL_STATUS_OK, false},
      {{"AF", "4", "0", "0"}, false, "[NG]Invalid", CAL_STATUS_OK, 0, 0, 0, false},
      {{"AF", "1", "1", "0"}, true, "[NG]AF Calibration fail", 0, CAL_STATUS_OK, 0, 0, false},
      {{"AF", "9", "1", "0"}, false, "[NG]AF Calibration fail", 0, CAL_STATUS_OK, 0, 0, false},
      {{"AF", "2", "1", "0"}, false, "[OK]AF Calibration OK", CAL_STATUS_OK, CAL_STATUS_OK, CAL_STATUS_OK, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1] + " " + c.words[2]);
    Site s(LENS_CAL_AF_SITE_BYTES, CAL_SITE_AF, "AF");
    int r = -2;
    run([&] {
      install(4);
      g_lens.flat = c.flat;
      r = call(calib_af_calibrate, s, c.words);
    });
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(s.text, c.text);
    EXPECT_EQ(s.word(0), 0x20091005u);
    EXPECT_EQ(s.word(4), c.status);
    EXPECT_EQ(s.word(8), c.op0);
    EXPECT_EQ(s.word(12), c.op1);
    EXPECT_EQ(s.word(16), c.op2);
    EXPECT_EQ(load_le16(&s.buf[0]) == 0xbeef, c.map);
    // The RAM lens map follows the site.
    EXPECT_EQ(calib_lens_map[0], static_cast<int16_t>(load_le16(&s.buf[0])));
    EXPECT_NE(g_log.find("i=" + c.words[1] + ", param1=" + c.words[2] + ", param2=0"), std::string::npos);
  }
  // The default map: the mark, the driver's header entries and 133 steps.
  Site s(LENS_CAL_AF_SITE_BYTES, CAL_SITE_AF, "AF");
  run([&] {
    install(4);
    call(calib_af_calibrate, s, {"AF", "2", "1", "0"});
  });
  EXPECT_EQ(entry(s.buf, 2), 1);
  EXPECT_EQ(entry(s.buf, 11), -26);
  EXPECT_EQ(entry(s.buf, 12), -23);
  EXPECT_EQ(entry(s.buf, 15), 133);
  EXPECT_NE(g_log.find("reset lens data to default"), std::string::npos);
}

TEST(CalibIrisSite, ALensWithoutAnIrisCalibrationFails) {
  Site s(256, CAL_SITE_IRIS, "IRIS");
  int r = -2;
  run([&] {
    install(4);  // lens type 4 has no iris calibration (type 2)
    r = call(calib_iris_calibrate, s, {"IRIS", "2", "0", "0"});
  });
  EXPECT_EQ(r, 0);
  EXPECT_STREQ(s.text, "[NG]IRIS Calibration fail");
  EXPECT_EQ(s.word(4), 0u);
  EXPECT_EQ(s.word(8), CAL_STATUS_OK);
}

// ---- the gyro and the mechanical shutter -----------------------------------------------------

TEST(MshutterCalStep, ConvergesStepsAndRefuses) {
  const struct {
    int32_t target, measured, index, delay, last;
    int result;
    int32_t index_after, delay_after, last_after;
  } cases[] = {
      {1000, 1005, 0, 300, 0, 1, 0, 300, 0},    // within 1 %: converged
      {1000, 1400, 0, 100, 0, 0, 0, 900, 800},  // the first step, longer
      {1000, 1100, 0, 500, 0, 0, 2, 700, 200},  // a finer step for a closer light
      {1000, 3000, 0, 100, 0, -3, 0, 100, 0},   // twice the target or more
      {1000, 700, 0, 100, 0, -3, 0, 100, 0},    // a quarter below
      {1000, 850, 0, 100, 0, -3, 1, 100, 0},    // the delay would go below 0
      {1000, 1100, 5, 100, 0, -2, 5, 100, 0},   // past the last step
      {1000, 1040, 4, 100, 50, 1, 4, 100, 50},  // the last step again at the finest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.measured) + " " + std::to_string(c.index));
    int32_t block[5] = {c.target, c.measured, c.index, c.delay, c.last};
    int r = 99;
    run([&] { r = mshutter_cal_step(0, block); });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(block[2], c.index_after);
    EXPECT_EQ(block[3], c.delay_after);
    EXPECT_EQ(block[4], c.last_after);
  }
}

TEST(CalibMshutterSite, ArgumentsAndALensWithoutAShutter) {
  const struct {
    uint8_t caps;
    std::vector<std::string> words;
    int result;
    const char* text;
  } cases[] = {
      {0x08, {"MSHUTTER", "100", "0", "0"}, -1, "iris step should be more than 0!"},
      {0x08, {"MSHUTTER", "100", "0", "2", "5", "5", "10", "10"}, -1, "iris index is wrong"},
      {0x08, {"MSHUTTER", "100", "0", "2", "1", "5", "10", "10"}, -1, "iris index is wrong"},  // below full open
      {0x08, {"MSHUTTER", "100", "0", "2", "5", "6", "10"}, -1, "Not setting m-shutter delay time initial value"},
      {0x08, {"MSHUTTER", "100", "0", "1", "5", "10"}, -1, "M.shutter calibration NG !!!No M.shutter exists"},
      {0x00, {"MSHUTTER", "100", "0", "0"}, -1, "M.shutter calibration NG !!!No M.shutter exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Site s(256, CAL_SITE_MSHUTTER, "MSHUTTER");
    calib_status_set_word(&s.status, 4, CAL_STATUS_OK);
    int r = 0;
    run([&] {
      install(12);
      g_lens.caps = c.caps;
      r = call(calib_mshutter_calibrate, s, c.words);
    });
    EXPECT_EQ(r, c.result);
    EXPECT_STREQ(s.text, c.text);
    EXPECT_EQ(s.word(0), 0x20091005u);
    EXPECT_EQ(s.word(4), 0u);
    EXPECT_EQ(s.word(8), 0u);
  }
}

TEST(CalibGyroSite, ACamcorderWithoutAGyroClearsEverything) {
  Site s(256, CAL_SITE_GYRO, "GYRO");
  for (uint32_t i = 0; i < 8; ++i) calib_status_set_word(&s.status, 8 + 4 * i, CAL_STATUS_OK);
  calib_status_set_word(&s.status, 4, CAL_STATUS_OK);
  int r = 0;
  run([&] {
    install(12);
    r = call(calib_gyro_calibrate, s, {"GYRO", "1"});
  });
  EXPECT_EQ(r, -1);
  EXPECT_STREQ(s.text, "ERROR: NO GYRO DEVICE!!!");
  EXPECT_EQ(s.word(0), 0x20091005u);
  for (uint32_t off = 4; off < 40; off += 4) EXPECT_EQ(s.word(off), 0u) << off;
}

// ---- lens type 6: the iris calibration on a Hall-sensor iris ------------------------------------

// The iris of the test's lens: the Hall readings closed and open move with
// the amplifier's bias and the offset; the drive value opens the iris up
// to -8000, where it is fully open; the light grows as the opening's area.
struct TestIris {
  int32_t bias = 0, offset = 0, drive = -32768, state = 0;  // state 5 closed, 6 open, 0 driven
  uint32_t leak = 0;                                        // light of the closed iris
} g_iris;

int32_t opening(int32_t d) { return std::min(d, -8000) + 28672; }
int iris_control(uint32_t selector, int32_t* v) {
  switch (selector) {
    case 4: g_iris.state = 0; return 0;
    case 5:
    case 6: g_iris.state = int32_t(selector); return 0;
    case 7:
      if (g_iris.state == 5)
        *v = 0x9f00 + 300 * (g_iris.offset - 2) - 0x100 * (g_iris.bias + 120);
      else if (g_iris.state == 6)
        *v = 0x5940 + 300 * (g_iris.offset - 2) + 0x100 * (g_iris.bias + 120);
      else
        *v = 5000 + opening(g_iris.drive) * 5 / 2;
      return 0;
    case 8: g_iris.offset = *v; return 0;
    case 9: g_iris.bias = *v; return 0;
    case 10:
      g_iris.drive = *v;
      g_iris.state = 0;
      return 0;
    default: return 0;
  }
}
int iris_light(uint32_t* fv, uint32_t* lv) {
  const double o = std::clamp(opening(g_iris.drive) / 20672.0, 0.0, 1.0);
  *fv = 0;
  *lv = std::max(g_iris.leak, uint32_t(4096 * o * o));
  return 0;
}

TEST(IrisCal, TrimsBiasAndOffsetAndBuildsTheTable) {
  std::vector<uint8_t> buf(256, 0xaa);
  lens_cal_req req{0, 0, 256, buf.data(), LENS_CAL_VERBOSE};
  int r = 99;
  run([&] {
    install(6);
    g_iris = TestIris{};
    lens_control_register(iris_control);
    lens_cal_set_measure(iris_light);
    r = lens_cal_dispatch(2, &req);
  });
  ASSERT_EQ(r, 0) << g_log.substr(g_log.size() > 3000 ? g_log.size() - 3000 : 0);
  EXPECT_EQ(g_iris.bias, -120);
  EXPECT_EQ(g_iris.offset, 1);
  EXPECT_NE(g_log.find("iris_inx_max: 324 LV:  4096"), std::string::npos);
  EXPECT_NE(g_log.find("lv_r: 4096"), std::string::npos);
  EXPECT_EQ(req.verbose, 0);
  const int16_t header[16] = {int16_t(0xbeef), 0, 2, 0, 2, 187, 600, 128, 33, -120, 1, 0, 10, 324, 64, 0};
  for (unsigned e = 0; e < 16; ++e) EXPECT_EQ(entry(buf, e), header[e]) << e;
  // Level k is the light of the open iris halved k times: the opening's
  // area 2^-k, within one sweep step.
  for (unsigned k = 0; k < IRIS_TB_LEVELS; ++k) {
    const double want = -28672 + 20672 * std::pow(2.0, -double(k) / 2);
    EXPECT_NEAR(entry(buf, 16 + k), want, 64) << k;
    EXPECT_EQ(entry(buf, 16 + k), IRIS_tb[k]) << k;
    if (k > 0) {
      EXPECT_LT(entry(buf, 16 + k), entry(buf, 15 + k)) << k;
    }
  }
  // A closed iris that still lets light through: the darkest levels cannot
  // be reached and the stored buffer stays.
  std::vector<uint8_t> kept(256, 0x5a);
  lens_cal_req again{0, 0, 256, kept.data(), 0};
  run([&] {
    install(6);
    g_iris = TestIris{};
    g_iris.leak = 100;
    lens_control_register(iris_control);
    lens_cal_set_measure(iris_light);
    r = lens_cal_dispatch(2, &again);
  });
  EXPECT_EQ(r, -1);
  EXPECT_NE(g_log.find("build IRIS_tb error"), std::string::npos);
  EXPECT_EQ(kept, std::vector<uint8_t>(256, 0x5a));
}

TEST(IrisTests, SweepsLogTheLightAndLeaveVerboseZero) {
  const struct {
    uint16_t verbose;
    const char* first;
    const char* last;
  } cases[] = {{LENS_CAL_IRIS_TEST_1, "------------->>>Auto IRIS testing start 1<<<----------",
                "------------->>>Auto IRIS testing end 1<<<----------"},
               {LENS_CAL_IRIS_TEST_2, "------------->>>Auto IRIS testing start 2<<<----------",
                "------------->>>Auto IRIS testing end 2<<<----------"}};
  for (const auto& c : cases) {
    lens_cal_req req{0, 0, 0, nullptr, c.verbose};
    int r = 99;
    run([&] {
      install(6);
      g_iris = TestIris{};
      lens_control_register(iris_control);
      lens_cal_set_measure(iris_light);
      r = lens_cal_dispatch(2, &req);
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(req.verbose, 0);
    EXPECT_NE(g_log.find(c.last), std::string::npos) << c.verbose;
  }
}

}  // namespace
