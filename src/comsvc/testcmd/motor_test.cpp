// The "stepper_motor" and "lens" test commands.
#include "src/comsvc/testcmd/motor_test.h"

#include <stdint.h>
#include <string.h>

#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/devices/lens.h"
#include "src/devices/lens_motor.h"
#include "src/devices/lens_tables.h"
#include "src/drivers/stepper.h"

namespace {

uint32_t g_pins[STEPPER_PINS][2] = {{0xaaaaaaaau, 0xaaaaaaaau},
                                    {0xccccccccu, 0xccccccccu},
                                    {0xf0f0f0f0u, 0xf0f0f0f0u},
                                    {0xff00ff00u, 0xff00ff00u},
                                    {0xffff0000u, 0xffff0000u}};

// A decimal number no larger than max: true and *out, else false.
bool number(const char* s, uint32_t max, uint32_t* out) {
  if (!s || !*s) return false;
  uint64_t v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > max) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// A 32-bit number, 0x-prefixed hexadecimal or decimal.
bool word(const char* s, uint32_t* out) {
  if (s && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t v = 0;
    const char* p = s + 2;
    if (!*p) return false;
    for (; *p; ++p) {
      const char c = *p;
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
      if (v > 0xffffffffull) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  }
  return number(s, 0xffffffffu, out);
}

int bad(const char* what, const char* text) {
  test_printf("stepper_motor: bad %s '%s'\n", what, text ? text : "");
  return -1;
}

void stepper_usage(const char* name) {
  test_printf(
      "Usage: %s [id] stop\n\t[id] set [count]\n\tconfig_pat [0~4(pin_num)] [0(upper)/1(bottom)] [pattern]\n\t[id] "
      "config "
      "[bitlen] [pulse_rate] [set_last 0:low|1:high] [hold_last 0:hold|1:set]\n\t\t[repeat_first] [rewind] "
      "[repeat_last]\n\t[id] ms_stop\n\t[id] ms_set [count] [rewind]\n\t[id] ms_config [ms3_en] [ms1_en] [con_rpt] "
      "\n\t\t[set_last 0:low|1:high] [hold_last 0:hold|1:set] [pwm_inv]\n\t\t[repeat_first] [repeat_last] [pulse_rate] "
      "[pwm_period] [pwm_number]\n\t[id] status\n\t[id] config_acc_mode [type] [count] [clkdiv0] [clkdiv1][clkdiv2] "
      "[clkdiv3]\n\tshow_pin_pattern\n default pattern:\n\t\t0xaaaaaaaa, 0xaaaaaaaa\n\t\t0xcccccccc, "
      "0xcccccccc\n\t\t0xf0f0f0f0, 0xf0f0f0f0\n\t\t0xff00ff00, 0xff00ff00\n\t\t0xffff0000, 0xffff0000\n",
      name);
}

// Parses n decimal words of argv from index first, each within its bound.
bool words(char** argv, int first, int n, const uint32_t* max, uint32_t* out) {
  for (int i = 0; i < n; ++i) {
    if (!number(argv[first + i], max[i], &out[i])) {
      bad("number", argv[first + i]);
      return false;
    }
  }
  return true;
}

int stepper_config_form(uint32_t id, char** argv) {
  static const uint32_t kMax[7] = {32, 0xffffffffu, 1, 1, 1, 1, 1};
  uint32_t v[7];
  if (!words(argv, 3, 7, kMax, v)) return -1;
  if (v[0] == 0) return bad("bit length", argv[3]);
  if (v[1] == 0) return bad("pulse rate", argv[4]);
  STEPPER_PATTERN pat{};
  pat.bit_length = static_cast<uint8_t>(v[0]);
  memcpy(pat.pins, g_pins, sizeof g_pins);
  STEPPER_CONFIG cfg{};
  cfg.pulse_rate = v[1];
  cfg.set_last = static_cast<uint8_t>(v[2]);
  cfg.hold_last = static_cast<uint8_t>(v[3]);
  cfg.repeat_first = static_cast<uint8_t>(v[4]);
  cfg.rewind = static_cast<uint8_t>(v[5]);
  cfg.repeat_last = static_cast<uint8_t>(v[6]);
  return stepper_config(id, &pat, &cfg);
}

int stepper_ms_config_form(uint32_t id, char** argv) {
  static const uint32_t kMax[11] = {1, 1, 1, 1, 1, 1, 255, 255, 0xffffffffu, 0xffff, 0xffff};
  uint32_t v[11];
  if (!words(argv, 3, 11, kMax, v)) return -1;
  if (v[8] == 0) return bad("pulse rate", argv[11]);
  if (v[9] == 0 || v[10] == 0) return bad("pwm value", v[9] == 0 ? argv[12] : argv[13]);
  static uint32_t table[STEPPER_MS_WORDS];
  memset(table, 0, sizeof table);
  static const uint32_t kHead[3] = {0x1f3f7fffu, 0x0f1f3f7fu, 0x7f7f7f7fu};
  memcpy(table, kHead, sizeof kHead);
  memcpy(table + 64, kHead, sizeof kHead);
  STEPPER_MS_CONFIG c{};
  c.ms3_en = static_cast<uint8_t>(v[0]);
  c.ms1_en = static_cast<uint8_t>(v[1]);
  c.con_rpt = static_cast<uint8_t>(v[2]);
  c.set_last = static_cast<uint8_t>(v[3]);
  c.hold_last = static_cast<uint8_t>(v[4]);
  c.pwm_inv = static_cast<uint8_t>(v[5]);
  c.repeat_first = static_cast<uint8_t>(v[6]);
  c.repeat_last = static_cast<uint8_t>(v[7]);
  c.pulse_rate = v[8];
  c.pwm_period = static_cast<uint16_t>(v[9]);
  c.pwm_number = static_cast<uint16_t>(v[10]);
  return stepper_ms_config(id, table, &c);
}

int stepper_id_form(uint32_t id, int argc, char** argv) {
  const char* op = argv[2];
  const bool ms = strncmp(op, "ms_", 3) == 0;
  if (id >= (ms ? STEPPER_MS_CHANNELS : STEPPER_CHANNELS)) {
    test_printf("stepper_motor: no %s channel %u (0 - %u)\n", ms ? "waveform" : "pattern", static_cast<unsigned>(id),
                static_cast<unsigned>((ms ? STEPPER_MS_CHANNELS : STEPPER_CHANNELS) - 1u));
    return -1;
  }
  if (strcmp(op, "stop") == 0) return stepper_stop(id);
  if (strcmp(op, "ms_stop") == 0) return stepper_ms_stop(id);
  // The forms with a fixed word count do nothing with another count.
  struct Fixed {
    const char* op;
    int argc;
  };
  static const Fixed kFixed[] = {{"set", 4}, {"config", 10}, {"config_acc_mode", 9}, {"ms_config", 14}, {"ms_set", 5}};
  for (const Fixed& f : kFixed) {
    if (strcmp(op, f.op) == 0 && argc != f.argc) return 0;
  }
  if (strcmp(op, "set") == 0 && argc == 4) {
    uint32_t n = 0;
    if (!number(argv[3], 0x10000, &n) || n == 0) return bad("count", argv[3]);
    return stepper_set(id, n);
  }
  if (strcmp(op, "config") == 0 && argc == 10) return stepper_config_form(id, argv);
  if (strcmp(op, "ms_config") == 0 && argc == 14) return stepper_ms_config_form(id, argv);
  if (strcmp(op, "ms_set") == 0 && argc == 5) {
    uint32_t n = 0, r = 0;
    if (!number(argv[3], 0x1000000, &n)) return bad("count", argv[3]);
    if (!number(argv[4], 1, &r)) return bad("rewind", argv[4]);
    return stepper_ms_set(id, n, r);
  }
  if (strcmp(op, "status") == 0) {
    STEPPER_STATUS st{};
    stepper_status(id, &st);
    test_printf(
        "stepper %u status\n\tprecount :%u\n\tactive_flg :%u\n\trepeat_flg :%u\n\trepeat_count :%u\n\trepeat_first_flg "
        ":%u\n\trepeat_last_flg :%u\n",
        static_cast<unsigned>(id), static_cast<unsigned>(st.precount), static_cast<unsigned>(st.active_flg),
        static_cast<unsigned>(st.repeat_flg), static_cast<unsigned>(st.repeat_count),
        static_cast<unsigned>(st.repeat_first_flg), static_cast<unsigned>(st.repeat_last_flg));
    return 0;
  }
  if (strcmp(op, "config_acc_mode") == 0 && argc == 9) {
    static const uint32_t kMax[6] = {0xffff, 0x10000, 0xffff, 0xffff, 0xffff, 0xffff};
    uint32_t v[6];
    if (!words(argv, 3, 6, kMax, v)) return -1;
    if (v[1] == 0) return bad("count", argv[4]);
    const STEPPER_ACC acc{v[0], v[1], v[2], v[3], v[4], v[5]};
    return stepper_config_acc_mode(id, &acc);
  }
  stepper_usage(argv[0]);
  return 0;
}

// ---- lens ------------------------------------------------------------------------------------

void lens_usage() {
  test_printf(
      "Usage: lens init [zoom 0-2851] [focus 0-2066]\n\tlens zoom_in|zoom_out|focus_near|focus_far [speed] "
      "[steps]\n\tlens "
      "stop\n\tlens status\n\tlens pos [distance 0-18] [zoom]\n");
}

int lens_bad(const char* what, const char* text) {
  test_printf("lens: bad %s '%s'\n", what, text ? text : "");
  return -1;
}

int lens_move_form(const char* op, char** argv) {
  uint32_t speed = 0, steps = 0;
  if (!number(argv[2], LENS_SPEED_MAX, &speed) || speed == 0) return lens_bad("speed", argv[2]);
  if (!number(argv[3], LENS_ZOOM_TELE, &steps)) return lens_bad("steps", argv[3]);
  int r = -1;
  if (strcmp(op, "zoom_in") == 0) r = lens_zoom_in(speed, steps);
  if (strcmp(op, "zoom_out") == 0) r = lens_zoom_out(speed, steps);
  if (strcmp(op, "focus_near") == 0) r = lens_focus_near(speed, steps);
  if (strcmp(op, "focus_far") == 0) r = lens_focus_far(speed, steps);
  if (r < 0) test_printf("lens: %s refused (lens not ready, busy, or speed below the frame rate)\n", op);
  return r;
}

}  // namespace

extern "C" {

int stepper_motor_test(void*, int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "show_pin_pattern") == 0) {
    test_printf("Pin Pattern:\n");
    for (unsigned p = 0; p < STEPPER_PINS; ++p) {
      test_printf("Pin[%u][0]:0x%x\n", p, static_cast<unsigned>(g_pins[p][0]));
      test_printf("Pin[%u][1]:0x%x\n", p, static_cast<unsigned>(g_pins[p][1]));
    }
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "config_pat") == 0) {
    uint32_t pin = 0, pat = 0;
    if (!number(argv[2], STEPPER_PINS - 1u, &pin)) return bad("pin", argv[2]);
    if (argv[3][0] != '0' && argv[3][0] != '1') return bad("side", argv[3]);
    if (!word(argv[4], &pat)) return bad("pattern", argv[4]);
    g_pins[pin][argv[3][0] - '0'] = pat;
    return 0;
  }
  if (argc >= 3) {
    uint32_t id = 0;
    if (!number(argv[1], 0xff, &id)) return bad("id", argv[1]);
    return stepper_id_form(id, argc, argv);
  }
  stepper_usage(argc > 0 ? argv[0] : "stepper_motor");
  return 0;
}

int lens_test(void*, int argc, char** argv) {
  if (argc < 2) {
    lens_usage();
    return -1;
  }
  const char* op = argv[1];
  if (strcmp(op, "init") == 0 && argc <= 4) {
    uint32_t t[2] = {0, 0};
    if (argc > 2 && !number(argv[2], LENS_ZOOM_TELE, &t[0])) return lens_bad("zoom", argv[2]);
    if (argc > 3 && !number(argv[3], LENS_FOCUS_RANGE, &t[1])) return lens_bad("focus", argv[3]);
    return lens_init(t);
  }
  if (argc == 4 && (strcmp(op, "zoom_in") == 0 || strcmp(op, "zoom_out") == 0 || strcmp(op, "focus_near") == 0 ||
                    strcmp(op, "focus_far") == 0))
    return lens_move_form(op, argv);
  if (strcmp(op, "stop") == 0 && argc == 2) {
    lens_zoom_stop();
    return lens_focus_stop();
  }
  if (strcmp(op, "status") == 0 && argc == 2) {
    lens_zoom_status z{};
    lens_focus_status f{};
    lens_get_zoom_status(&z);
    lens_get_focus_status(&f);
    test_printf("lens state %d zoom %u (%u) focus %u (%u)\n", lens_motor_state(), static_cast<unsigned>(z.point),
                z.status, static_cast<unsigned>(f.point), f.status);
    return 0;
  }
  if (strcmp(op, "pos") == 0 && argc == 4) {
    uint32_t d = 0, z = 0, pos = 0;
    if (!number(argv[2], LENS_DISTANCES - 1u, &d)) return lens_bad("distance", argv[2]);
    if (!number(argv[3], 0xffffffffu, &z)) return lens_bad("zoom", argv[3]);
    const int r = lens_get_focus_pos(d, z, &pos);
    test_printf("focus position %u\n", static_cast<unsigned>(pos));
    return r;
  }
  lens_usage();
  return -1;
}

void lens_test_register(void) { test_cmd_register("lens", lens_test); }

}  // extern "C"
