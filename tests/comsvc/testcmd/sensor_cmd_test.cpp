// The "sensor" bench test through the shell's "t" against a sensor driver
// of the test's own: the command codes and arguments it hands the driver,
// hex and decimal numbers, the read and range lines, and the refusal and
// echoed write of a sensor whose registers are reached indirectly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/comsvc/testcmd/sensor_test.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/devices/sensor.h"
#include "tests/comsvc/testcmd/test_cmd_rig.h"

namespace {

using tcrig::t;

// One driver command as fake_cmd() records it. For code 0x10003, a2 is not the argument passed but
// the register address taken out of the request, so the tests can compare a plain number.
struct Call {
  uint32_t code;
  uintptr_t a1, a2;
};
// Emptied by with_sensor() and filled by fake_cmd(); it outlives the rig, so the tests compare it
// after the run has ended.
std::vector<Call> g_calls;
uint8_t g_code = 28;
uint32_t g_agc = 0, g_sht_mode = 0, g_sht_index = 0;

int fake_name(sensor_name_info* out) {
  *out = sensor_name_info{};
  out->id = g_code;
  return 0;
}

// Register n reads as 0x100 + n; the echoed write echoes the value plus 1.
int fake_cmd(uint32_t code, uintptr_t a1, uintptr_t a2) {
  // Recorded before the code is acted on: the 0x10003 branch patches this entry through back().
  g_calls.push_back({code, a1, a2});
  if (code == 0x10001u) *reinterpret_cast<uint16_t*>(a2) = static_cast<uint16_t>(0x100u + a1);
  // Here a1 points at a request and the local struct mirrors its layout, so the field order and
  // widths must match what the sender builds, or the pointers below are read from the wrong place.
  if (code == 0x10003u) {
    struct Req {
      uint16_t addr;
      uint16_t* echo;
      uint16_t* value;
      uint32_t extra;
    };
    const Req* r = reinterpret_cast<const Req*>(a1);
    g_calls.back().a2 = r->addr;
    *r->echo = static_cast<uint16_t>(*r->value + 1u);
  }
  return 0;
}
int fake_agc(uint32_t index) {
  g_agc = index;
  return 0;
}
int fake_sht(uint32_t mode, uint32_t index) {
  g_sht_mode = mode;
  g_sht_index = index;
  return 0;
}

std::string lf(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

// Both registrations are undone before the rig ends, and ops stays alive until sensor_clear() has
// run. The code goes into g_code before the rig starts, because fake_name() reports it as the
// sensor's id.
void with_sensor(uint8_t code, const std::function<void()>& body) {
  g_calls.clear();
  g_code = code;
  tcrig::run([&](busrig::Board&) {
    SENSOR_OPS ops{};
    ops.get_name = fake_name;
    ops.cmd = fake_cmd;
    ops.set_agc = fake_agc;
    ops.set_shutter = fake_sht;
    sensor_register(&ops);
    test_cmd_register("sensor", t_sensor);
    body();
    test_cmd_unregister("sensor", t_sensor);
    sensor_clear();
  });
}

}  // namespace

TEST(SensorTestCmd, HexAndDecimalWritesReadsAndRanges) {
  std::vector<std::string> outs;
  std::vector<int32_t> sts;
  with_sensor(28, [&] {
    for (const std::vector<std::string>& w : std::vector<std::vector<std::string>>{
             {"sensor", "0x3012", "0x0100"},
             {"sensor", "3012", "100"},
             {"sensor", "-r", "0x10"},
             {"sensor", "-r_range", "0x3000", "3"},
             {"sensor", "-r_range", "0x3000", "0"},
             {"sensor", "-agc", "12"},
             {"sensor", "-sht", "257", "70000"},
             {"sensor", "-ss", "2"},
             {"sensor"},
             {"sensor", "0x10000", "1"},
             {"sensor", "-r_range", "0xfffe", "3"},
             {"sensor", "-r"},
         }) {
      int32_t st = -9;
      outs.push_back(lf(t(w, &st)));
      sts.push_back(st);
    }
  });
  ASSERT_EQ(outs.size(), 12u);
  EXPECT_EQ(outs[0], "Write mode, addr = 0x3012, val = 0x0100\n");
  // Digits without 0x are decimal: 3012 is 0x0BC4 and 100 is 0x0064.
  EXPECT_EQ(outs[1], "Write mode, addr = 0x0BC4, val = 0x0064\n");
  EXPECT_EQ(outs[2], "Read mode, addr = 0x0010, value = 0x0110 (decimal=272)\n");
  EXPECT_EQ(outs[3],
            "Reg Addr = 0x3000, Reg Val = 0x3100\nReg Addr = 0x3001, Reg Val = 0x3101\n"
            "Reg Addr = 0x3002, Reg Val = 0x3102\n");
  // A count of 0 is accepted: no lines, status 0 and no driver call.
  EXPECT_EQ(outs[4], "");
  EXPECT_EQ(sts[4], 0);
  EXPECT_EQ(g_agc, 12u);
  EXPECT_EQ(g_sht_mode, 1u);  // the low 8 bits of 257
  // 70000 is 0x11170, so 0x1170 (4464) arrives.
  EXPECT_EQ(g_sht_index, 70000u & 0xffffu);
  EXPECT_EQ(outs[8].rfind("t sensor [Addr(HEX)] [Value(HEX]) : Write specified register\nt sensor -r ", 0), 0u);
  EXPECT_EQ(sts[8], -1);
  EXPECT_EQ(outs[9], "sensor: register 0x10000 out of range (0 - 0xffff)\n");
  // Only 0xfffe and 0xffff are left from there, so 3 is refused whole; none of the range is read.
  EXPECT_EQ(outs[10], "sensor: count 3 out of range (0 - 2 from 0xfffe)\n");
  EXPECT_EQ(sts[11], -1);
  // The codes and arguments the driver got, in order.
  const std::vector<std::vector<uintptr_t>> want = {
      {0x10002u, 0x3012u, 0x100u}, {0x10002u, 3012u, 100u}, {0x10001u, 0x10u}, {0x10001u, 0x3000u},
      {0x10001u, 0x3001u},         {0x10001u, 0x3002u},     {0x40001u, 2u},
  };
  // Seven calls from twelve commands: the range of 3 makes three, -agc and -sht go through their
  // own hooks, and the refused ones make none. ASSERT keeps the loop from indexing past a shorter
  // list.
  ASSERT_EQ(g_calls.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(g_calls[i].code, want[i][0]) << i;
    EXPECT_EQ(g_calls[i].a1, want[i][1]) << i;
    // Rows of two leave a2 unchecked; for 0x10001 it is the address the value is stored at, which
    // no table could hold.
    if (want[i].size() > 2) {
      EXPECT_EQ(g_calls[i].a2, want[i][2]) << i;
    }
  }
}

class SensorIndirect : public ::testing::TestWithParam<int> {};

TEST_P(SensorIndirect, ReadsAreRefusedAndWritesEchoed) {
  std::string r, range, w;
  int32_t st_r = -9, st_w = -9;
  with_sensor(static_cast<uint8_t>(GetParam()), [&] {
    r = lf(t({"sensor", "-r", "0x10"}, &st_r));
    range = lf(t({"sensor", "-r_range", "0x10", "4"}, &st_w));
    w = lf(t({"sensor", "0x20", "0x33", "5"}, &st_w));
  });
  EXPECT_EQ(r, "This function not support by this sensor\n");
  EXPECT_EQ(st_r, 0);
  EXPECT_EQ(range, "This function not support by this sensor\n");
  EXPECT_EQ(w, "Write mode, addr = 0x0020, val = 0x0033,reg_val_echo = 0x0034\n");
  // Three commands, one call: neither read reached the driver.
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].code, 0x10003u);
  EXPECT_EQ(g_calls[0].a2, 0x20u);
}

INSTANTIATE_TEST_SUITE_P(Codes, SensorIndirect, ::testing::Values(3, 10, 12, 15, 25, 36));
