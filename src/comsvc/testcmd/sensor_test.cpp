// The "sensor" test command and its number parser.
#include "src/comsvc/testcmd/sensor_test.h"

#include <limits.h>

#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/devices/ov5653.h"

namespace {

constexpr uint32_t kMaxReg = 0xffffu;
constexpr uint32_t kMaxValue = 0xffu;
constexpr uint32_t kMaxCount = 256u;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal as atol reads it, saturating at the 32-bit signed limits.
int32_t decimal(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > static_cast<int64_t>(INT32_MAX) + 1) v = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

void usage() { test_printf("t sensor [Addr(HEX)] [Value(HEX]) : Write specified register\n"); }

}  // namespace

extern "C" {

uint32_t t_sensor_parse_num(const char* s) {
  if (!s) return 0;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s += 2;
    while (*s == ' ' || *s == '\t') ++s;
    uint32_t v = 0;
    for (int d; (d = hex_digit(*s)) >= 0; ++s) v = v * 16u + static_cast<uint32_t>(d);
    return v;
  }
  return static_cast<uint32_t>(decimal(s));
}

int t_sensor(void*, int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    usage();
    return -1;
  }
  const uint32_t reg = t_sensor_parse_num(argv[1]);
  if (reg > kMaxReg) {
    test_printf("sensor: register 0x%x out of range (0 - 0xffff)\n", static_cast<unsigned>(reg));
    return -1;
  }
  if (argc == 2) {
    uint16_t v = 0;
    ov5653_reg_read(reg, &v);
    test_printf("sensor reg 0x%04x = 0x%02x\n", static_cast<unsigned>(reg), v);
    return 0;
  }
  const uint32_t n = t_sensor_parse_num(argv[2]);
  if (argc == 4) {
    if (argv[3][0] != 'r' || n == 0 || n > kMaxCount || reg + n - 1 > kMaxReg) {
      test_printf("sensor: count %u out of range (1 - %u, within 0 - 0xffff)\n", static_cast<unsigned>(n),
                  static_cast<unsigned>(kMaxCount));
      return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint16_t v = 0;
      ov5653_reg_read(reg + i, &v);
      test_printf("sensor reg 0x%04x = 0x%02x\n", static_cast<unsigned>(reg + i), v);
    }
    return 0;
  }
  if (n > kMaxValue) {
    test_printf("sensor: value 0x%x out of range (0 - 0xff)\n", static_cast<unsigned>(n));
    return -1;
  }
  ov5653_reg_write(reg, n);
  test_printf("sensor reg 0x%04x := 0x%02x\n", static_cast<unsigned>(reg), static_cast<unsigned>(n));
  return 0;
}

void sensor_test_register(void) { test_cmd_register("sensor", t_sensor); }

}  // extern "C"
