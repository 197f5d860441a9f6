// WM8978 codec driver.
#include "src/audio/chip/codec_wm8978.h"

#include <string.h>

#include "kernel.h"
#include "src/base/printk.h"

namespace {

constexpr uint16_t kReset[WM8978_REGS] = {
    0x000, 0x000, 0x000, 0x000, 0x050, 0x000, 0x140, 0x000, 0x000, 0x000, 0x000, 0x0ff, 0x0ff, 0x000, 0x100,
    0x0ff, 0x0ff, 0x000, 0x12c, 0x02c, 0x02c, 0x02c, 0x02c, 0x000, 0x032, 0x000, 0x000, 0x000, 0x000, 0x000,
    0x000, 0x000, 0x038, 0x00b, 0x032, 0x000, 0x008, 0x00c, 0x093, 0x0e9, 0x000, 0x000, 0x000, 0x000, 0x033,
    0x014, 0x014, 0x100, 0x100, 0x002, 0x001, 0x001, 0x039, 0x039, 0x039, 0x039, 0x001, 0x001};

constexpr TMO kLockWait = 10;

void lock(aucodec_t* c) {
  FLGPTN p = 0;
  if (c->lock > 0) twai_flg(c->lock, 1, TWF_ANDW, &p, kLockWait);  // a time-out goes on
}

void unlock(aucodec_t* c) {
  if (c->lock > 0) set_flg(c->lock, 1);
}

// The power-management registers R1-R3: bias, VMID, PLL, microphone bias,
// the ADCs, PGAs, boost stages, DACs, mixers and every output driver.
constexpr uint32_t kPowerFirst = 1, kPowerLast = 3;
constexpr uint16_t kSleep = 0x040;  // R2 bit 6: the chip's sleep

bool power_reg(uint32_t reg) { return reg >= kPowerFirst && reg <= kPowerLast; }

void wire(aucodec_t* c, uint32_t reg, uint16_t v) { aucodec_write(c, reg * 2u + (v >> 8), v); }

// Shadow first, then the wire. While the chip is powered down its power
// registers change in the shadow only: the chip stays down, and power-on
// writes what was asked for.
void put(aucodec_t* c, uint32_t reg, uint16_t v) {
  if (reg >= WM8978_REGS) return;
  v &= 0x1ffu;
  if (c->regs) c->regs[reg] = v;
  if (c->powered_down && power_reg(reg)) return;
  wire(c, reg, v);
}

uint16_t get(const aucodec_t* c, uint32_t reg) { return c->regs && reg < WM8978_REGS ? c->regs[reg] : 0; }

void modify(aucodec_t* c, uint32_t reg, uint16_t keep, uint16_t set) {
  put(c, reg, static_cast<uint16_t>((get(c, reg) & keep) | set));
}

// One locked register change.
template <class F>
int locked(aucodec_t* c, F f) {
  lock(c);
  f();
  unlock(c);
  return 0;
}

int alc_on(aucodec_t* c) {
  return locked(c, [c] {
    put(c, 32, 0x1b0);
    put(c, 33, 0x00e);
    put(c, 34, 0x062);
    put(c, 35, 0x00c);
    put(c, 54, 0x13f);
    put(c, 55, 0x13f);
    modify(c, 49, 0x1ff, 0x004);
  });
}

int alc_off(aucodec_t* c) {
  return locked(c, [c] {
    put(c, 32, 0x038);
    put(c, 35, 0x000);
  });
}

int notch_on(aucodec_t* c) {
  return locked(c, [c] {
    put(c, 27, 0x040);
    put(c, 28, 0x06b);
    put(c, 29, 0x03f);
    put(c, 30, 0x105);
    put(c, 27, 0x0c0);
  });
}

int notch_off(aucodec_t* c) {
  return locked(c, [c] { put(c, 27, 0x000); });
}

int init(aucodec_t* c) {
  locked(c, [c] {
    for (uint32_t r = 0; r < WM8978_REGS; ++r) put(c, r, kReset[r]);
    modify(c, 43, 0x1ff, 0x010);
    put(c, 6, 0x000);  // clock slave, master clock undivided
    modify(c, 1, 0x1fc, 0x00d);
    modify(c, 2, 0x1ff, 0x030);
    modify(c, 2, 0x1ff, 0x00f);
    modify(c, 1, 0x1ff, 0x010);
    modify(c, 3, 0x1ff, 0x00f);
  });
  alc_on(c);
  return locked(c, [c] { put(c, 14, 0x1f0); });
}

uint16_t read_reg(aucodec_t* c, uint32_t reg) { return get(c, reg); }

int write_reg(aucodec_t* c, uint32_t reg, uint16_t value) {
  if (reg >= WM8978_REGS) return 0;
  return locked(c, [c, reg, value] { put(c, reg, value); });
}

int set_sample_rate(aucodec_t* c, uint32_t rate) {
  uint16_t code;
  switch (rate) {
    case 8000: code = 0x0a; break;
    case 11025:
    case 12000: code = 0x08; break;
    case 16000: code = 0x06; break;
    case 22050:
    case 24000: code = 0x04; break;
    case 32000: code = 0x02; break;
    case 44100:
    case 48000: code = 0x00; break;
    default:
      printk("not supported frequency");
      code = 0;
      break;
  }
  return locked(c, [c, code] { modify(c, 7, 0x1f1, code); });
}

int set_dai_format(aucodec_t* c, uint32_t mode, uint32_t resolution) {
  if (mode != 4) printk("not supported DAI mode now");
  uint16_t bits = 0;
  if (resolution == 3) {
    bits = 0x040;
  } else if (resolution != 0) {
    printk("not supported resolution now");
  }
  return locked(c, [c, bits] { modify(c, 4, 0x19f, bits); });
}

int nothing(aucodec_t*) { return 0; }
int nothing_arg(aucodec_t*, uint32_t) { return 0; }
uint32_t spare24(aucodec_t*, uint32_t arg) { return arg; }

int mute(aucodec_t* c) {
  return locked(c, [c] { modify(c, 10, 0x1ff, 0x040); });
}
int unmute(aucodec_t* c) {
  return locked(c, [c] { modify(c, 10, static_cast<uint16_t>(~0x040u), 0); });
}
int headphone_on(aucodec_t* c) {
  return locked(c, [c] { modify(c, 2, 0x1ff, 0x180); });
}
int headphone_off(aucodec_t* c) {
  return locked(c, [c] { modify(c, 2, static_cast<uint16_t>(~0x180u), 0); });
}
int speaker_on(aucodec_t* c) {
  return locked(c, [c] { modify(c, 3, 0x1ff, 0x060); });
}
int speaker_off(aucodec_t* c) {
  return locked(c, [c] { modify(c, 3, static_cast<uint16_t>(~0x060u), 0); });
}

int line_in_on(aucodec_t* c) {
  return locked(c, [c] {
    modify(c, 45, 0x1c0, 0x050);
    modify(c, 46, 0x1c0, 0x150);
    put(c, 44, 0x000);
    put(c, 47, 0x050);
    put(c, 48, 0x050);
  });
}

int mic_in_on(aucodec_t* c) {
  return locked(c, [c] {
    modify(c, 45, 0x180, 0x03f);
    modify(c, 46, 0x180, 0x03f);
    put(c, 44, 0x033);
    put(c, 47, 0x100);
    put(c, 48, 0x100);
  });
}

int hpf_on(aucodec_t* c, uint32_t) {
  return locked(c, [c] { put(c, 14, 0x1f0); });
}
int hpf_off(aucodec_t* c) {
  return locked(c, [c] { put(c, 14, 0x100); });
}
int loopback_on(aucodec_t* c) {
  return locked(c, [c] { modify(c, 5, 0x1ff, 0x001); });
}
int loopback_off(aucodec_t* c) {
  return locked(c, [c] { modify(c, 5, static_cast<uint16_t>(~0x001u), 0); });
}

int set_input_gain(aucodec_t* c, uint32_t g) {
  const uint16_t v = static_cast<uint16_t>(g & 0x3fu);
  return locked(c, [c, v] {
    modify(c, 45, 0x1c0, v);
    modify(c, 46, 0x1c0, static_cast<uint16_t>(v | 0x100u));
  });
}

// Power-down: every block off and the chip asleep; the shadow keeps the
// power words. A second power-down does nothing.
int power_off(aucodec_t* c) {
  return locked(c, [c] {
    if (c->powered_down) return;
    wire(c, 1, 0);
    wire(c, 3, 0);
    wire(c, 2, kSleep);
    c->powered_down = 1;
  });
}

// Power-up: bias and VMID first (R1), then the input and output blocks
// from the shadow.
int power_on(aucodec_t* c) {
  return locked(c, [c] {
    if (!c->powered_down) return;
    c->powered_down = 0;
    for (uint32_t r = kPowerFirst; r <= kPowerLast; ++r) wire(c, r, get(c, r));
  });
}

int get_clock_config(aucodec_t*, uint32_t rate, uint8_t out[2]) {
  struct Row {
    uint32_t rate;
    uint8_t pll;
  };
  static constexpr Row kRows[] = {{8000, 22},  {11025, 21}, {12000, 20}, {16000, 19}, {22050, 16},
                                  {24000, 15}, {32000, 14}, {44100, 11}, {48000, 10}};
  out[0] = out[1] = 0xff;
  for (const Row& r : kRows)
    if (r.rate == rate) {
      out[0] = r.pll;
      out[1] = 1;  // 256 x the sample rate
    }
  return 0;
}

}  // namespace

extern "C" {

uint16_t wm8978_reset_value(uint32_t reg) { return reg < WM8978_REGS ? kReset[reg] : 0; }

int codec_wm8978_link(codec_desc_t* d) {
  d->reg_count = WM8978_REGS;
  d->ops = aucodec_ops_t{init,       read_reg,        write_reg,    set_sample_rate, set_dai_format, nothing,
                         mute,       unmute,          headphone_on, headphone_off,   nothing,        nothing,
                         speaker_on, speaker_off,     line_in_on,   nothing,         mic_in_on,      nothing,
                         hpf_on,     hpf_off,         loopback_on,  loopback_off,    nothing_arg,    set_input_gain,
                         spare24,    get_clock_config};
  d->notch_on = notch_on;
  d->notch_off = notch_off;
  d->alc_on = alc_on;
  d->alc_off = alc_off;
  d->power = aucodec_power_t{power_on, power_off};
  aucodec_t* rec = nullptr;
  const int id = aucodec_install(&rec, d->reg_count);
  if (id < 0 || !rec) return -1;
  d->id = rec->id;
  d->lock = rec->lock;
  d->regs = rec->regs;
  d->rec = rec;
  rec->bus = d->bus;
  rec->reg_count = d->reg_count;
  rec->ops = d->ops;
  rec->power = d->power;
  rec->powered_down = 0;
  return id;
}

}  // extern "C"
