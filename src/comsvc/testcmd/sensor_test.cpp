// The "sensor" test command and its number parser.
#include "src/comsvc/testcmd/sensor_test.h"

#include <limits.h>
#include <string.h>

#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/devices/sensor.h"

namespace {

constexpr uint32_t kMaxReg = 0xffffu;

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

const char kUsage[] =
    "t sensor [Addr(HEX)] [Value(HEX]) : Write specified register\nt sensor -r [RegAddr(HEX16)] : Read specified "
    "register\nt sensor -r_range [Addr(HEX)] [Num_of_reg]\nt sensor -agc [index] : Set AGC with specified AGC "
    "index\nt sensor -sht [mode] [sht_index] : Set shutter with specified index\nt sensor -msg : Print sensor "
    "current status\nt sensor -reg_dump : Register dump provided by sensor\nt sensor -ss : Trigger slowshutter "
    "switch function\n";

constexpr uint32_t kCmdRead = 0x10001u, kCmdWrite = 0x10002u, kCmdEchoWrite = 0x10003u;
constexpr uint32_t kCmdDump = 0x10000001u, kCmdStatus = 0x10000002u, kCmdSlowShutter = 0x40001u;

int usage() {
  test_printf("%s", kUsage);
  return -1;
}

// Sensors whose registers are reached indirectly (no plain reads; writes
// go through the echoed write).
bool indirect_access() {
  sensor_name_info info;
  memset(&info, 0, sizeof info);
  if (sensor_get_name(&info) != 0) return false;
  switch (info.id) {
    case 3:
    case 10:
    case 12:
    case 15:
    case 25:
    case 36: return true;
    default: return false;
  }
}

// A 16-bit register address or value; false (after a message) beyond.
bool word16(const char* s, const char* what, uint32_t* out) {
  *out = parse_hex_or_dec(s);
  if (*out <= 0xffffu) return true;
  test_printf("sensor: %s 0x%x out of range (0 - 0xffff)\n", what, static_cast<unsigned>(*out));
  return false;
}

// The echoed write's request: the address, then where the echo goes, the
// value and the extra value.
struct EchoWrite {
  uint16_t addr;
  uint16_t* echo;
  uint16_t* value;
  uint32_t extra;
};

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

uint32_t parse_hex_or_dec(const char* s) { return t_sensor_parse_num(s); }

int t_sensor(void*, int argc, char** argv) {
  const bool indirect = indirect_access();
  if (argc < 2 || !argv || !argv[1]) return usage();
  const char* op = argv[1];
  uint32_t addr = 0, value = 0;
  if (strcmp(op, "-r") == 0) {
    if (argc < 3) return usage();
    if (indirect) {
      test_printf("This function not support by this sensor\n");
      return 0;
    }
    if (!word16(argv[2], "register", &addr)) return -1;
    uint16_t v = 0;
    sensor_cmd(kCmdRead, addr, reinterpret_cast<uintptr_t>(&v));
    test_printf("Read mode, addr = 0x%04X, value = 0x%04X (decimal=%d)\n", static_cast<unsigned>(addr), v, v);
    return 0;
  }
  if (strcmp(op, "-r_range") == 0) {
    if (argc < 4) return usage();
    if (indirect) {
      test_printf("This function not support by this sensor\n");
      return 0;
    }
    if (!word16(argv[2], "register", &addr)) return -1;
    const int32_t n = decimal(argv[3]);
    // The range stays within the 16-bit register space.
    if (n < 0 || static_cast<uint32_t>(n) > kMaxReg + 1u - addr) {
      test_printf("sensor: count %d out of range (0 - %u from 0x%04x)\n", static_cast<int>(n),
                  static_cast<unsigned>(kMaxReg + 1u - addr), static_cast<unsigned>(addr));
      return -1;
    }
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) {
      uint16_t v = 0;
      sensor_cmd(kCmdRead, addr + i, reinterpret_cast<uintptr_t>(&v));
      test_printf("Reg Addr = 0x%04X, Reg Val = 0x%04X\n", static_cast<unsigned>(addr + i), v);
    }
    return 0;
  }
  if (strcmp(op, "-agc") == 0) {
    if (argc < 3) return usage();
    sensor_set_agc(static_cast<uint32_t>(decimal(argv[2])));
    return 0;
  }
  if (strcmp(op, "-sht") == 0) {
    if (argc < 4) return usage();
    sensor_set_shutter(static_cast<uint32_t>(decimal(argv[2])) & 0xffu,
                       static_cast<uint32_t>(decimal(argv[3])) & 0xffffu);
    return 0;
  }
  if (strcmp(op, "-sensor_init") == 0) {
    if (argc < 3) return usage();
    sensor_init(static_cast<uint32_t>(decimal(argv[2])));
    return 0;
  }
  if (strcmp(op, "-msg") == 0) {
    sensor_cmd(kCmdStatus, 0, 0);
    return 0;
  }
  if (strcmp(op, "-reg_dump") == 0) {
    sensor_cmd(kCmdDump, 0, 0);
    return 0;
  }
  if (strcmp(op, "-ss") == 0) {
    if (argc < 3) return usage();
    sensor_cmd(kCmdSlowShutter, static_cast<uintptr_t>(decimal(argv[2])), 0);
    return 0;
  }
  if (argc < 3) return usage();
  if (!word16(op, "register", &addr) || !word16(argv[2], "value", &value)) return -1;
  if (indirect) {
    uint16_t echo = 0, v = static_cast<uint16_t>(value);
    EchoWrite req{static_cast<uint16_t>(addr), &echo, &v, argc > 3 ? parse_hex_or_dec(argv[3]) : 0u};
    sensor_cmd(kCmdEchoWrite, reinterpret_cast<uintptr_t>(&req), 0);
    test_printf("Write mode, addr = 0x%04X, val = 0x%04X,reg_val_echo = 0x%04X\n", static_cast<unsigned>(addr),
                static_cast<unsigned>(value), echo);
    return 0;
  }
  const int r = sensor_cmd(kCmdWrite, addr, value);
  test_printf("Write mode, addr = 0x%04X, val = 0x%04X\n", static_cast<unsigned>(addr), static_cast<unsigned>(value));
  if (r < 0) test_printf("sensor: the sensor refused the write (%d)\n", r);
  return 0;
}

void sensor_test_register(void) { test_cmd_register("sensor", t_sensor); }

}  // extern "C"
