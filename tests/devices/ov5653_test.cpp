// OV5653 driver on the sensor model: the register writes of a mode start
// (read back from the model's write log), frame timing measured from the
// start-of-frame interrupts, exposure and gain programming and their frame
// latencies, the command entry's checks and the test command's parser,
// and the sensor-image component starting the sensor's mode at a video
// source selection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "src/devices/ov5653.h"
#include "src/devices/sensor.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"
#include "src/comsvc/testcmd/sensor_test.h"
#include "tests/devices/sensor_rig.h"

namespace {

using Pair = std::pair<uint16_t, uint8_t>;

// Reduces the model's log to register and value, in write order, which is the form of the expected
// tables.
std::vector<Pair> writes_of(const sim::Ov5653& s) {
  std::vector<Pair> w;
  for (const auto& e : s.writes()) w.push_back({e.reg, e.value});
  return w;
}

// Turns a write list into text so that a failed comparison prints readable registers. An entry
// such as "3008=02 " takes eight characters and a terminator, well within the buffer.
std::string text(const std::vector<Pair>& v) {
  std::string s;
  char b[24];
  for (const Pair& p : v) {
    std::snprintf(b, sizeof b, "%04x=%02x ", p.first, p.second);
    s += b;
  }
  return s;
}

// The fixed set after the revision check and the 1080p29.97 column of the
// 60 Hz register table, as the sensor maker's settings give them.
const std::vector<Pair> kFixed = {
    {0x3103, 0x93}, {0x300f, 0x8e}, {0x3010, 0x10}, {0x3011, 0x10}, {0x3012, 0x02}, {0x3016, 0x00}, {0x3017, 0x7f},
    {0x3018, 0xfc}, {0x301c, 0x00}, {0x301d, 0x00}, {0x301e, 0x00}, {0x4000, 0x01}, {0x4006, 0x00}, {0x4007, 0x04},
    {0x401c, 0x48}, {0x401d, 0x08}, {0x5000, 0x06}, {0x5001, 0x00}, {0x5002, 0x00}, {0x503d, 0x00}, {0x5046, 0x01},
    {0x4704, 0x01}, {0x4708, 0x07}, {0x3503, 0x07}, {0x5901, 0x00}, {0x3500, 0x00}, {0x3501, 0x30}, {0x3502, 0x00},
    {0x3600, 0x50}, {0x3601, 0x0d}, {0x3603, 0xa7}, {0x3604, 0x40}, {0x3605, 0x04}, {0x3606, 0x3f}, {0x3612, 0x1a},
    {0x3615, 0x50}, {0x3620, 0x56}, {0x3630, 0x22}, {0x3631, 0x36}, {0x3632, 0x5f}, {0x3702, 0x3a}, {0x3704, 0x18},
    {0x3705, 0xda}, {0x3706, 0x41}, {0x370a, 0x80}, {0x370b, 0x40}, {0x370e, 0x00}, {0x3710, 0x28}, {0x3711, 0x24},
    {0x3712, 0x13}, {0x3810, 0x00}, {0x3815, 0x82}, {0x3830, 0x50}, {0x3836, 0x41}, {0x401f, 0x03},
};
// Order matters: 0x370c is written twice, first 0x00 and then 0xa0, and 0x401c replaces the 0x48
// of the fixed set with 0x46. The timing pairs are high byte first: 0x0a84 is 2692 clocks per line
// and 0x04a4 is 1188 lines per frame.
const std::vector<Pair> kColumn2 = {
    {0x3800, 0x02}, {0x3801, 0x54}, {0x3802, 0x00}, {0x3803, 0x0e}, {0x3804, 0x07}, {0x3805, 0x80}, {0x3806, 0x04},
    {0x3807, 0x40}, {0x3808, 0x07}, {0x3809, 0x80}, {0x380a, 0x04}, {0x380b, 0x40}, {0x380c, 0x0a}, {0x380d, 0x84},
    {0x380e, 0x04}, {0x380f, 0xa4}, {0x3818, 0xc0}, {0x381a, 0x1c}, {0x381c, 0x31}, {0x381d, 0xb6}, {0x381e, 0x04},
    {0x381f, 0x50}, {0x3820, 0x03}, {0x3821, 0x1a}, {0x3824, 0x22}, {0x3825, 0x90}, {0x3613, 0x44}, {0x3621, 0x2f},
    {0x3703, 0xe6}, {0x370c, 0x00}, {0x370d, 0x04}, {0x3713, 0x22}, {0x3714, 0x27}, {0x350c, 0x00}, {0x350d, 0x00},
    {0x5002, 0x00}, {0x5901, 0x00}, {0x3010, 0x10}, {0x3011, 0x10}, {0x3705, 0xda}, {0x370a, 0x80}, {0x370c, 0xa0},
    {0x401c, 0x46},
};

// Returns void because gtest's ASSERT macros need it. A failure here ends this helper and marks
// the test failed, but does not return from the calling test.
void init_driver() { ASSERT_EQ(sensor_driver_init(), 0); }

TEST(Ov5653, Mode1WritesTheFixedSetAndItsTableColumnInOrder) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    // Discards what the driver's init logged, so that the exact comparison below starts with the
    // first write of sensor_init.
    b.sensor->clear_log();
    ASSERT_EQ(sensor_init(1), 0);
    std::vector<Pair> want = {{0x3008, 0x82}, {0x3d00, 0xfd}, {0x3008, 0x42}};
    want.insert(want.end(), kFixed.begin(), kFixed.end());
    want.insert(want.end(), kColumn2.begin(), kColumn2.end());
    // The value that starts streaming comes last, after the whole table. Until then 0x3008 stays
    // at 0x42, the value that the command test below finds while the sensor is not streaming.
    want.push_back({0x3008, 0x02});
    EXPECT_EQ(text(writes_of(*b.sensor)), text(want));
    EXPECT_TRUE(b.sensor->streaming());
    EXPECT_EQ(sensorrig::log_count("[OV5653] Sensor revision number R1C"), 1);
    EXPECT_EQ(sensorrig::log_count("[OV5653] sensor_init, mode = 1"), 1);
    // The video input gets the capture window of the mode.
    const auto& img = sensorrig::vin_image();
    EXPECT_EQ(img.cap[0], 0u);
    EXPECT_EQ(img.cap[2], 1919u);
    EXPECT_EQ(img.cap[3], 1087u);
    EXPECT_EQ(img.frame_length, 1188u);
    EXPECT_EQ(img.ctrl & 0xfff9u, 0x0818u);
    EXPECT_EQ(img.ctrl & 0x6u, 0x6u);
    EXPECT_EQ(img.inp_cfg, 0x2020u);
  });
}

TEST(Ov5653, UnknownRevisionSkipsTheFixedSetButStartsTheMode) {
  sensorrig::Options o;
  o.revision = 0x44;
  sensorrig::run(
      [](sensorrig::Board& b) {
        init_driver();
        b.sensor->clear_log();
        ASSERT_EQ(sensor_init(1), 0);
        const auto w = writes_of(*b.sensor);
        // Only the total is checked: two opening writes, the table column and the streaming write.
        // The opening has one write fewer than with a known revision, and the fixed set is absent.
        ASSERT_EQ(w.size(), 2u + kColumn2.size() + 1u);
        EXPECT_EQ(sensorrig::log_count("[OV5653] Invalid sensor revision number"), 1);
        EXPECT_TRUE(b.sensor->streaming());
      },
      o);
}

TEST(Ov5653, UnofferedModeIsRefusedWithoutTouchingTheSensor) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    b.sensor->clear_log();
    sensor_status st{};
    // A value that no mode has, so that the 0 read back proves the record was overwritten although
    // the call returned -1.
    st.mode = 0x77;
    EXPECT_EQ(sensor_get_status(&st), -1);  // no mode yet; the record is still copied
    EXPECT_EQ(st.mode, 0);
    for (uint32_t mode : {0u, 5u, 14u, 17u, 24u, 25u, 1000u}) EXPECT_EQ(sensor_init(mode), -1) << mode;
    EXPECT_TRUE(b.sensor->writes().empty());
    EXPECT_GE(sensorrig::log_count("[OV5653] sensor mode 0 not supported !!"), 1);
  });
}

// Every video mode streams at the frame period its line and frame length
// give at four times its input clock.
struct ModeCase {
  uint32_t mode;
  // Line length is in pixel clocks, frame length in lines and input clock in Hz. For mode 1, 2692
  // x 1188 / (4 x 23,961,758) gives about 33,367 us, or 29.97 frames per second.
  uint32_t line_length, frame_length, input_clock;
  uint32_t capture_w, capture_h;
};

// Modes 2 and 3 share line length and clock; doubling the frame length from 760 to 1520 lines is
// what halves the rate from 59.94 to 29.97.
const ModeCase kModes[] = {
    {1, 2692, 1188, 23961758, 1920, 1088}, {2, 2106, 760, 23984415, 1280, 720},   {3, 2106, 1520, 23984415, 1280, 720},
    {4, 3200, 1000, 23976023, 1152, 864},  {6, 2692, 1425, 23975625, 1920, 1088}, {7, 2106, 910, 23955750, 1280, 720},
    {8, 2106, 1820, 23955750, 1152, 624},  {9, 3200, 1200, 24000000, 1152, 864},  {12, 2106, 760, 23984415, 1280, 720},
    {13, 2106, 910, 23955750, 1280, 720},  {15, 2150, 372, 23994000, 544, 306},   {16, 2150, 446, 23972500, 544, 306},
};

TEST(Ov5653, EveryModeStreamsAtThePeriodItsRegistersGive) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    // The modes run one after another on the same board, so each start after the first also tests
    // a switch from a streaming mode.
    for (const ModeCase& c : kModes) {
      SCOPED_TRACE("mode " + std::to_string(c.mode));
      ASSERT_EQ(sensor_init(c.mode), 0);
      const uint32_t hts = uint32_t(b.sensor->reg(0x380c)) << 8 | b.sensor->reg(0x380d);
      const uint32_t vts = uint32_t(b.sensor->reg(0x380e)) << 8 | b.sensor->reg(0x380f);
      EXPECT_EQ(hts, c.line_length);
      EXPECT_EQ(vts, c.frame_length);
      const double period_us = double(c.line_length) * c.frame_length * 1e6 / (4.0 * c.input_clock);
      // The interrupt log keeps growing across modes, so this index marks the first entry that
      // belongs to the current one. The wait that follows spans eight frame periods, of which at
      // least six interrupts must arrive.
      const size_t first = sensorrig::sof_times_us().size();
      dly_tsk(static_cast<RELTIM>(period_us * 8 / 1000) + 1);
      const auto& t = sensorrig::sof_times_us();
      ASSERT_GE(t.size() - first, 6u);
      // Starts at the second interrupt of the mode, because the gap before the first one reaches
      // back into the previous mode.
      for (size_t i = first + 1; i < t.size(); ++i) EXPECT_NEAR(double(t[i] - t[i - 1]), period_us, 3.0);
      // The mean uses only the first and last times, so the jitter of single interrupts between
      // them cancels and a tighter limit can hold than for each gap.
      const double mean = double(t.back() - t[first]) / double(t.size() - 1 - first);
      EXPECT_NEAR(mean, period_us, 1.0);
      sensor_frame_timing ft{};
      ASSERT_EQ(sensor_get_frame_timing(&ft), 0);
      // The row time is cut to whole nanoseconds, not rounded: mode 1 gives 28,086.4 and reports
      // 28086.
      EXPECT_EQ(ft.row_time_ns, uint32_t(double(c.line_length) * 1e9 / (4.0 * c.input_clock)));
      EXPECT_EQ(ft.pixel_rate[0], 4 * c.input_clock);
      EXPECT_EQ(ft.info.cap_w, c.capture_w);
      EXPECT_EQ(ft.info.cap_h, c.capture_h);
    }
  });
}

TEST(Ov5653, RowTimeAndExposureOf1080At2997) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    ASSERT_EQ(sensor_init(1), 0);
    sensor_frame_timing ft{};
    ASSERT_EQ(sensor_get_frame_timing(&ft), 0);
    EXPECT_EQ(ft.row_time_ns, 28086u);
    EXPECT_EQ(ft.pixel_rate[3], 95847032u);
    b.sensor->clear_log();
    // Index 1012 stands for 1/30 s, about 1186 row times, yet the registers get 1181 lines, seven
    // below the frame length of 1188. Exposure is written in sixteenths of a line over three
    // registers: 1181 x 16 = 18,896 = 0x0049d0. The two leading zero writes ask for no extra
    // lines.
    ASSERT_EQ(sensor_set_shutter(0, 1012), 0);
    EXPECT_EQ(text(writes_of(*b.sensor)),
              text({{0x350c, 0}, {0x350d, 0}, {0x3500, 0x00}, {0x3501, 0x49}, {0x3502, 0xd0}}));
    uint16_t cur = 0;
    ASSERT_EQ(sensor_get_shutter(&cur), 0);
    EXPECT_EQ(cur, 1012);
    // Unchanged and no force: no traffic.
    b.sensor->clear_log();
    ASSERT_EQ(sensor_set_shutter(0, 1012), 0);
    EXPECT_TRUE(b.sensor->writes().empty());
    // The table has indices 0 to 2047. Index 0 can be looked up with sensor_get_info5 below, but
    // it is refused as a shutter setting.
    for (uint32_t bad : {0u, 2048u, 0xffffffffu}) EXPECT_EQ(sensor_set_shutter(0, bad), -1);
    EXPECT_TRUE(b.sensor->writes().empty());
    // An exposure longer than the frame lengthens it by the extra lines.
    ASSERT_EQ(sensor_set_shutter(0, 884), 0);  // 1/15 s: 34,133,333 / 14,380 = 2373 lines
    EXPECT_EQ(uint32_t(b.sensor->reg(0x350c)) << 8 | b.sensor->reg(0x350d), 2373u - 1188u);
    sensor_shutter_entry e{};
    ASSERT_EQ(sensor_get_info5(1012, &e), 0);
    // Entry times count 512 per microsecond, so 17,066,667 is 1/30 s. A higher index means a
    // shorter exposure: index 0 is 8 s, or 4,096,000,000, which fits in 32 unsigned bits but not
    // in a signed value.
    EXPECT_EQ(e.time, 17066667u);
    EXPECT_EQ(e.num, 10);
    EXPECT_EQ(e.den, 299);
    ASSERT_EQ(sensor_get_info5(0, &e), 0);
    EXPECT_EQ(e.time, 4096000000u);
    EXPECT_EQ(e.num, 80);
    ASSERT_EQ(sensor_get_info5(2047, &e), 0);
    EXPECT_EQ(e.time, 62839u);
    EXPECT_EQ(sensor_get_info5(2048, &e), -1);
  });
}

// The result of a request depends on the index set before it. From 100, a request for 1 is met
// exactly; from 600, the same request ends at 344, which is 256 entries away. Both starting points
// must therefore be set first.
TEST(Ov5653, RelativeExposureNearTheLongEndStaysInTheTable) {
  sensorrig::run([](sensorrig::Board&) {
    init_driver();
    ASSERT_EQ(sensor_init(1), 0);
    ASSERT_EQ(sensor_set_shutter(0, 100), 0);
    ASSERT_EQ(sensor_set_shutter(0, 1), 0);
    uint16_t cur = 0;
    sensor_get_shutter(&cur);
    EXPECT_EQ(cur, 1);
    ASSERT_EQ(sensor_set_shutter(0, 600), 0);
    ASSERT_EQ(sensor_set_shutter(0, 1), 0);
    sensor_get_shutter(&cur);
    EXPECT_EQ(cur, 344);
  });
}

// Gain on full-resolution and binned readouts: register values written
// inside a group hold, landing at the next frame start.
struct GainCase {
  const char* name;
  uint32_t mode, index;
  // The last two values form one gain code, with 0x350a holding the bits above the low eight.
  // 0x3613 and 0x3621 hold readout settings that also change with the gain index in binned modes.
  uint8_t r3613, r3621, r350a, r350b;
};

// Index 96 is the lowest gain and 0 the highest. In binned modes part of the gain moves into the
// readout registers: from 81 to 80, 0x3621 goes from 0xef to 0xaf and the code restarts at 0x00;
// from 65 to 64, 0x3613 goes from 0x44 to 0xc4 and it restarts again. Index 0 therefore needs code
// 0x7f there, against 0x1ff at full resolution.
const GainCase kGains[] = {
    {"full_64", 1, 64, 0x44, 0x2f, 0x00, 0x1f},   {"full_0", 1, 0, 0x44, 0x2f, 0x01, 0xff},
    {"full_96", 1, 96, 0x44, 0x2f, 0x00, 0x00},   {"binned_96", 2, 96, 0x44, 0xef, 0x00, 0x00},
    {"binned_81", 2, 81, 0x44, 0xef, 0x00, 0x0f}, {"binned_80", 2, 80, 0x44, 0xaf, 0x00, 0x00},
    {"binned_65", 2, 65, 0x44, 0xaf, 0x00, 0x0f}, {"binned_64", 2, 64, 0xc4, 0xaf, 0x00, 0x00},
    {"binned_0", 2, 0, 0xc4, 0xaf, 0x00, 0x7f},   {"hs_4to1_64", 15, 64, 0xc4, 0xaf, 0x00, 0x00},
};

class Ov5653Gain : public testing::TestWithParam<GainCase> {};

TEST_P(Ov5653Gain, CodesAndGroupHold) {
  const GainCase c = GetParam();
  sensorrig::run([&c](sensorrig::Board& b) {
    init_driver();
    ASSERT_EQ(sensor_init(c.mode), 0);
    b.sensor->clear_log();
    ASSERT_EQ(sensor_set_agc(c.index), 0);
    // The first write to 0x3212 opens the group, 0x10 closes it and 0xa0 asks for its launch. The
    // four registers between them thus change together, and no frame sees a new code with old
    // readout settings.
    const std::vector<Pair> want = {{0x3212, 0x00},    {0x3613, c.r3613}, {0x3621, c.r3621}, {0x350a, c.r350a},
                                    {0x350b, c.r350b}, {0x3212, 0x10},    {0x3212, 0xa0}};
    EXPECT_EQ(text(writes_of(*b.sensor)), text(want));
    dly_tsk(60);  // a frame start launches the group
    EXPECT_EQ(b.sensor->reg(0x350b), c.r350b);
    EXPECT_EQ(b.sensor->reg(0x3613), c.r3613);
    uint32_t idx = 0;
    ASSERT_EQ(sensor_get_op2(&idx), 0);
    EXPECT_EQ(idx, c.index);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, Ov5653Gain, testing::ValuesIn(kGains),
                         [](const testing::TestParamInfo<GainCase>& i) { return std::string(i.param.name); });

TEST(Ov5653, GainOutOfRangeWritesNothing) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    ASSERT_EQ(sensor_init(2), 0);
    b.sensor->clear_log();
    // 97 is the first index past the table's end at 96; the largest 32-bit value would pass a
    // signed comparison as -1.
    EXPECT_EQ(sensor_set_agc(97), -1);
    EXPECT_EQ(sensor_set_agc(0xffffffffu), -1);
    EXPECT_TRUE(b.sensor->writes().empty());
  });
}

TEST(Ov5653, ExposureAndGainReachTheFramesWithTheSensorsLatency) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    ASSERT_EQ(sensor_init(1), 0);
    ASSERT_EQ(sensor_set_agc(80), 0);
    ASSERT_EQ(sensor_set_shutter(0, 1012), 0);
    // Several frames pass here, so that the first gain and exposure are in effect before the
    // change is measured.
    dly_tsk(200);
    // The number of frames so far is also the index of the next one, so the writes below fall
    // within frame n0 - 1. This holds only while the model has not begun to drop old frames.
    const size_t n0 = b.sensor->frames().size();
    ASSERT_EQ(sensor_set_shutter(0, 1140), 0);  // 1/60 s: 8,533,333 / 14,380 = 593 lines
    ASSERT_EQ(sensor_set_agc(96), 0);
    dly_tsk(200);
    const auto& f = b.sensor->frames();
    ASSERT_GE(f.size(), n0 + 3);
    // Written during frame n0 - 1: gain from frame n0, exposure from n0 + 1.
    EXPECT_EQ(f[n0 - 1].exposure16, 1181u * 16);
    EXPECT_EQ(f[n0].exposure16, 1181u * 16);
    // Frame n0 already has the new gain but still the old exposure, as the sensor applies a new
    // exposure one frame later. Code that pairs frames with their settings must allow for this
    // offset.
    EXPECT_EQ(f[n0 + 1].exposure16, 593u * 16);
    EXPECT_EQ(f[n0 - 1].gain_code, 0x0f);
    EXPECT_EQ(f[n0].gain_code, 0x00);
  });
}

// A sensor streaming for long keeps a bounded log: the newest frames, in
// order and numbered on, and the newest writes.
TEST(Ov5653, LongStreamingKeepsTheNewestFramesAndWrites) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    ASSERT_EQ(sensor_init(1), 0);
    const size_t kept = sim::Ov5653::kKeptFrames;
    // Runs 40 frames past the limit so that old entries must be dropped. Taking the index modulo
    // 97 keeps it within 0 to 96 while it changes with the frame count, which keeps new writes
    // coming.
    while (b.sensor->frame_count() < kept + 40) {
      (void)sensor_set_agc(static_cast<uint32_t>(b.sensor->frame_count() % 97));
      dly_tsk(30);
    }
    const auto& f = b.sensor->frames();
    ASSERT_EQ(f.size(), kept);
    // Frames are numbered from 0, so the newest number plus one equals the total ever started,
    // even though fewer are kept.
    EXPECT_EQ(f.back().number + 1, b.sensor->frame_count());
    for (size_t i = 1; i < f.size(); ++i) ASSERT_EQ(f[i].number, f[i - 1].number + 1) << i;
    EXPECT_GT(f.back().start_ns, f.front().start_ns);
    EXPECT_LE(b.sensor->writes().size(), sim::Ov5653::kKeptWrites);
    EXPECT_FALSE(b.sensor->writes().empty());
  });
}

TEST(Ov5653, SlowShutterDoublesTheFramePeriod) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    ASSERT_EQ(sensor_init(1), 0);
    // Slow-shutter step 1 doubles the frame length from 1188 to 2376 lines and leaves the line
    // length alone. The period becomes 2692 x 2376 / 95,847,032 s, about 66.7 ms.
    ASSERT_EQ(sensor_cmd(0x00040001, 1, 0), 0);
    EXPECT_EQ(uint32_t(b.sensor->reg(0x380e)) << 8 | b.sensor->reg(0x380f), 2376u);
    // Lets the frame that was running at the change finish, so that the intervals measured below
    // all have the new length.
    dly_tsk(100);
    const size_t n0 = sensorrig::sof_times_us().size();
    dly_tsk(500);
    const auto& t = sensorrig::sof_times_us();
    ASSERT_GE(t.size(), n0 + 3);
    EXPECT_NEAR(double(t.back() - t[n0]) / double(t.size() - 1 - n0), 2692.0 * 2376 * 1e6 / 95847032.0, 0.5);
    sensor_status st{};
    ASSERT_EQ(sensor_get_status(&st), 0);
    EXPECT_EQ(st.ss_factor, 2);
    EXPECT_EQ(st.fps_code, 15);
    EXPECT_EQ(sensor_cmd(0x00040001, 2, 0), -1);  // mode 1 has no second step
    EXPECT_EQ(sensorrig::log_count("Sensor mode 1, window #0, SS=2 is not supported"), 1);
    EXPECT_EQ(sensor_cmd(0x00040001, 0xffffffffu, 0), -1);
  });
}

TEST(Ov5653, WindowsStillsAndCalibration) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    ASSERT_EQ(sensor_init(2), 0);
    sensor_window_list wl{};
    ASSERT_EQ(sensor_get_windows(2, &wl), 0);
    EXPECT_EQ(wl.readout[0], 0x10201u);
    EXPECT_EQ(wl.flag_b[0], 1u);
    EXPECT_EQ(wl.geometry[0].downsample, 2u);
    EXPECT_EQ(wl.geometry[1].start_x, 665u);
    // A width of 0 marks a window that the mode does not have, which is why selecting window 2 of
    // this mode fails below. Index 7 and mode 99 fail as well.
    EXPECT_EQ(wl.geometry[2].width, 0u);
    EXPECT_EQ(sensor_set_window(2, 2), -1);
    EXPECT_EQ(sensor_set_window(2, 7), -1);
    EXPECT_EQ(sensor_set_window(99, 0), -1);
    b.sensor->clear_log();
    ASSERT_EQ(sensor_apply_hrzoom(1), 0);
    // The window change is sent as a group too: it opens with 0x3212 and ends with the launch
    // value, so its registers take effect together.
    EXPECT_EQ(b.sensor->writes().front().reg, 0x3212);
    EXPECT_EQ(b.sensor->writes().back().value, 0xa0);
    EXPECT_EQ(sensor_set_hrzoom_vin(4), -1);
    EXPECT_EQ(sensorrig::log_count("Invalid HR-zoom window index"), 1);
    EXPECT_EQ(sensor_set_hrzoom_vin(1), 0);
    EXPECT_EQ(sensorrig::vin_image().cap[2], 1279u);

    sensor_mode_info before{}, after{};
    // Mode 21 is a still mode whose description follows the selected still configuration. Its
    // capture width is compared before and after the two refused selections to show that they
    // changed nothing.
    sensor_get_mode_info(21, &before);
    EXPECT_EQ(sensor_select_still_config(3), -1);
    EXPECT_EQ(sensor_select_still_config(16), -1);
    sensor_get_mode_info(21, &after);
    EXPECT_EQ(after.cap_w, before.cap_w);
    ASSERT_EQ(sensor_select_still_config(4), 0);
    sensor_get_mode_info(21, &after);
    EXPECT_EQ(after.cap_h, 1458);
    ASSERT_EQ(sensor_select_cal_config(3), 0);
    uint8_t geo[24];
    ASSERT_EQ(sensor_get_cal_geometry(geo), 0);
    // The geometry is a byte array, so the value is put together low byte first and does not
    // depend on alignment.
    EXPECT_EQ(geo[8] | geo[9] << 8, 576);
    EXPECT_EQ(sensor_select_still_config(2), 0);  // ignored while calibrating
    // -1 leaves calibration. The capture height is then still 1458 from configuration 4, which
    // shows that configuration 2 was dropped although its call returned 0.
    ASSERT_EQ(sensor_select_cal_config(-1), 0);
    sensor_get_mode_info(21, &after);
    EXPECT_EQ(after.cap_h, 1458);
    EXPECT_EQ(sensor_select_cal_config(6), -1);
    ASSERT_EQ(sensor_init(21), 0);  // still mode from the running sensor
    EXPECT_EQ(sensorrig::log_count("[OV5653] set_sensor_mode(), mode=21"), 1);
  });
}

TEST(Ov5653, CommandEntryChecksItsArguments) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    ASSERT_EQ(sensor_init(1), 0);
    // Two codes of the same range behave differently: 0xffff0007 logs both messages and fails,
    // while 0xffff0001 returns 0 and is not reported as unsupported.
    EXPECT_EQ(sensor_cmd(0xffff0007u, 0, 0), -1);
    EXPECT_EQ(sensorrig::log_count("[OV5653] WARNING: Command code 0xFFFF0007 is obsolete"), 1);
    EXPECT_EQ(sensorrig::log_count("[OV5653] Unsupported command code 0xFFFF0007"), 1);
    EXPECT_EQ(sensor_cmd(0xffff0001u, 0, 0), 0);
    EXPECT_EQ(sensorrig::log_count("[OV5653] Unsupported command code 0xFFFF0001"), 0);
    EXPECT_EQ(sensor_cmd(0x00090001u, 0, 0), -1);
    b.sensor->clear_log();
    // Register writes take a 16-bit address and an 8-bit value. 0x10000 and 0x100 are the first
    // values past those ranges and must be refused, not cut down to 0.
    EXPECT_EQ(sensor_cmd(0x00010002, 0x10000, 1), -1);
    EXPECT_EQ(sensor_cmd(0x00010002, 0x3500, 0x100), -1);
    EXPECT_TRUE(b.sensor->writes().empty());
    ASSERT_EQ(sensor_cmd(0x00010002, 0x5000, 0x5a), 0);
    uint16_t v = 0;
    ASSERT_EQ(sensor_cmd(0x00010001, 0x5000, reinterpret_cast<uintptr_t>(&v)), 0);
    EXPECT_EQ(v, 0x5a);
    uint32_t us = 0;
    ASSERT_EQ(sensor_cmd(0x00020007, reinterpret_cast<uintptr_t>(&us), 0), 0);
    // The result is the time of the frame length plus eight lines, in whole microseconds: 1196 x
    // 28,086 ns gives 33,590.
    EXPECT_EQ(us, (1188u + 8u) * 28086u / 1000u);
    sensor_frame_timing ft{};
    sensor_frame_timing* out = &ft;
    // The words are mode, window and slow-shutter step. Step 2 means a factor of 4, so mode 2's
    // 760 lines become 3040. The result goes through a pointer to a pointer, hence &out. The two
    // bad selections below break the mode and the window in turn.
    int32_t sel[3] = {2, 1, 2};
    ASSERT_EQ(sensor_cmd(0x00070001, reinterpret_cast<uintptr_t>(sel), reinterpret_cast<uintptr_t>(&out)), 0);
    EXPECT_EQ(ft.frame_length, 3040u);
    EXPECT_EQ(ft.ss_factor, 4);
    int32_t bad[3] = {40, 0, 0};
    EXPECT_EQ(sensor_cmd(0x00070001, reinterpret_cast<uintptr_t>(bad), reinterpret_cast<uintptr_t>(&out)), -1);
    int32_t bad_w[3] = {2, 9, 0};
    EXPECT_EQ(sensor_cmd(0x00070001, reinterpret_cast<uintptr_t>(bad_w), reinterpret_cast<uintptr_t>(&out)), -1);
    EXPECT_EQ(sensor_cmd(0xffff0010u, 2, 0), -1);
    EXPECT_EQ(sensor_cmd(0x00080001u, 200, 0), -1);
    // This call puts the sensor in standby, which the register value and the stopped stream
    // confirm; the standby checks below start from that state.
    EXPECT_EQ(sensor_get_op24(), 0);
    EXPECT_EQ(b.sensor->reg(0x3008), 0x42);
    EXPECT_FALSE(b.sensor->streaming());
    // The standby switch: out of standby through the driver's command, into
    // it through slot 24.
    EXPECT_EQ(sensor_set_standby(0), 0);
    EXPECT_EQ(b.sensor->reg(0x3008), 0x02);
    EXPECT_EQ(sensor_set_standby(1), 0);
    EXPECT_EQ(b.sensor->reg(0x3008), 0x42);
  });
}

struct ParseCase {
  const char* name;
  const char* text;
  uint32_t value;
};

// Hex digits are gathered in 32 bits, so 0x123456789 loses its top digit, whereas decimals stop at
// the signed 32-bit limits. A blank is skipped after the 0x prefix, but one before it hides the
// prefix: " 0x10" is read as decimal, ends at the x and gives 0. Negative results are returned as
// their unsigned bit pattern.
const ParseCase kParse[] = {
    {"hex_lower", "0x1f", 31},
    {"hex_upper", "0X1F", 31},
    {"hex_blank", "0x 1f", 31},
    {"hex_empty", "0x", 0},
    {"hex_stops", "0x12g4", 18},
    {"no_octal", "010", 10},
    {"negative", "-5", 0xfffffffbu},
    {"blank_hex", " 0x10", 0},
    {"hex_wraps", "0x123456789", 0x23456789},
    {"dec_saturates", "99999999999", 0x7fffffffu},
    {"dec_low", "-99999999999", 0x80000000u},
};

class SensorParse : public testing::TestWithParam<ParseCase> {};

TEST_P(SensorParse, Value) { EXPECT_EQ(t_sensor_parse_num(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Cases, SensorParse, testing::ValuesIn(kParse),
                         [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

TEST(Ov5653, StatusOfAModeAndTheGeometryOfARecord) {
  sensorrig::run([](sensorrig::Board&) {
    init_driver();
    // A reference into the driver's own table, as r is a pointer to its record. The test edits
    // both in place, so it saves the old values and puts them back for whatever uses them next.
    ov5653_mode_entry& e = ov5653_mode_table[1];
    ov5653_mode_rec* r = ov5653_get_mode_info(1);
    const int8_t ss = e.ss;
    const uint8_t ds = r->downsample;
    // A negative slow-shutter index gives SS bit 0; downsampling 1 gives
    // binning mask 0, 4 gives 3.
    e.ss = -1;
    r->downsample = 1;
    EXPECT_EQ(ov5653_status_set_mode(1), 0);
    EXPECT_EQ(ov5653_drv.status.ss_factor, 0);
    EXPECT_EQ(ov5653_drv.status.downsample_code, 0);
    EXPECT_EQ(ov5653_drv.status.mode, 1);
    EXPECT_EQ(ov5653_drv.status_valid, 1);
    r->downsample = ds;
    e.ss = 2;  // the mode's record of slow-shutter step 2
    // The lookup follows e.ss, so the same mode number now yields another record with a downsample
    // value of its own to save. Step 2 gives a factor of 1 << 2 = 4.
    ov5653_mode_rec* r2 = ov5653_get_mode_info(1);
    const uint8_t ds2 = r2->downsample;
    r2->downsample = 4;
    EXPECT_EQ(ov5653_status_set_mode(1), 0);
    EXPECT_EQ(ov5653_drv.status.ss_factor, 4);
    EXPECT_EQ(ov5653_drv.status.downsample_code, 3);
    r2->downsample = ds2;
    e.ss = ss;
    // Computes the status again from the restored table, so that it no longer reflects the edited
    // values.
    ov5653_status_set_mode(1);

    // The geometry, written byte by byte at an odd address.
    ov5653_mode_record rec = *r;
    rec.valid = 1;
    rec.downsample = 2;
    rec.start_x = 10;
    rec.start_y = 20;
    rec.mode_info.cap_x = 3;
    rec.mode_info.cap_y = 4;
    rec.mode_info.cap_w = 1920;
    rec.mode_info.cap_h = 1080;
    rec.mode_info.aspect = 0x1009;
    uint8_t out[1 + 24];
    std::memset(out, 0xee, sizeof out);
    ASSERT_EQ(ov5653_fill_geometry(&rec, out + 1), 0);
    // The capture offset is scaled by the downsampling and added to the start: 10 + 2 x 3 = 16 and
    // 20 + 2 x 4 = 28. Width, height, aspect and downsampling are passed on unchanged.
    const uint32_t want[6] = {16, 28, 1920, 1080, 0x1009, 2};
    for (unsigned i = 0; i < 6; ++i) {
      uint32_t v = 0;
      // Rebuilds each 32-bit word from single bytes, lowest first, since reading a uint32_t
      // directly from this address could be misaligned.
      for (unsigned b = 0; b < 4; ++b) v |= uint32_t(out[1 + 4 * i + b]) << (8 * b);
      EXPECT_EQ(v, want[i]) << i;
    }
    rec.valid = 0;
    // Refills the buffer so that the loop below can tell that a record marked invalid leaves every
    // byte untouched.
    std::memset(out, 0xee, sizeof out);
    EXPECT_EQ(ov5653_fill_geometry(&rec, out + 1), -1);
    for (uint8_t b : out) EXPECT_EQ(b, 0xee);
  });
}

}  // namespace

namespace {

// The sensor-image component selecting video sources with the driver's
// init as its hook, as the camcorder gives it: source 2 (1080 lines at
// 29.97) starts sensor mode 1 streaming; source 1 names mode 0 (1080 at
// 60), which the sensor does not offer, and the selection fails before
// the sensor is touched.
TEST(Ov5653, VideoSourceSelectionStartsTheSensorsMode) {
  sensorrig::run([](sensorrig::Board& b) {
    init_driver();
    // The registry and the component hold state outside the board, so both are reset before the
    // module is registered and the hooks are set.
    mw_registry_reset();
    img_sensor_reset();
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
    const is2_hooks hooks = {nullptr, nullptr, nullptr, nullptr, sensor_init, nullptr};
    img_sensor_set_hooks(&hooks);
    // The first word is the source number and the third packs the size, with the width in the low
    // half and the height in the high half.
    const uint32_t hd30[4] = {2, 0, 1920u | 1080u << 16, 1};
    ASSERT_EQ(QMV_sensor_img_cmd(IS2_SELECT_VIDEO_SOURCE, 0, mw_arg_of(hd30)), 0);
    EXPECT_TRUE(b.sensor->streaming());
    sensor_status st{};
    ASSERT_EQ(sensor_get_status(&st), 0);
    EXPECT_EQ(st.mode, 1);
    EXPECT_EQ(sensorrig::log_count("[OV5653] sensor_init, mode = 1"), 1);
    dly_tsk(200);
    EXPECT_GE(b.sensor->frame_count(), 4u);
    b.sensor->clear_log();
    const uint32_t hd60[4] = {1, 0, 1920u | 1080u << 16, 3};
    EXPECT_EQ(QMV_sensor_img_cmd(IS2_SELECT_VIDEO_SOURCE, 0, mw_arg_of(hd60)), -1);
    // The still-configuration command of the selection and the init both
    // refuse the mode.
    EXPECT_EQ(sensorrig::log_count("[OV5653] sensor mode 0 not supported !!"), 2);
    EXPECT_TRUE(b.sensor->writes().empty());
    // The failed selection leaves the previous source, 2, in place.
    EXPECT_EQ(is2_video_source(), 2);
    // Detaches the component from sensor_init before the local hooks table goes out of scope.
    img_sensor_set_hooks(nullptr);
  });
}

}  // namespace
