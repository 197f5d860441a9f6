// Codec-chip layer and audio PLL.
#include "src/audio/chip/codec_chip.h"

#include <string.h>

#include "kernel.h"
#include "src/audio/chip/dai.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/bus/spi.h"
#include "src/base/mem_as.h"

namespace {

constexpr uint32_t kRegPool = 2;  // the system's non-cacheable pool
constexpr uint32_t kHalAudioSource = 39, kHalAudioFreq = 40;
constexpr int kHalBusy = -2, kHalRefused = -1;

aucodec_t g_codec[AUCODEC_SLOTS];
void* g_regs_block[AUCODEC_SLOTS];
bool g_table_set = false;  // the table was reset once (a zeroed slot is not free)

constexpr uint32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
constexpr uint32_t kMclkRatio[9] = {128, 256, 384, 512, 768, 1024, 1152, 1536, 2304};
constexpr uint32_t kPllFreq[23] = {49152000, 45158400, 36864000, 33868800, 32768000, 24576000, 22579200, 18432000,
                                   16934400, 16384000, 12288000, 11289600, 9216000,  8467200,  8192000,  6144000,
                                   5644800,  4608000,  4233600,  4096000,  3072000,  2822400,  2048000};

bool installed(const aucodec_t& c) { return g_table_set && c.id >= 0; }

// Runs op on every installed codec, in slot order.
template <class F>
void each(F op) {
  for (aucodec_t& c : g_codec)
    if (installed(c)) op(c);
}

aucodec_t* first_installed() {
  for (aucodec_t& c : g_codec)
    if (installed(c)) return &c;
  return nullptr;
}

}  // namespace

extern "C" {

void aucodec_reset_table(void) {
  g_table_set = true;
  for (int i = 0; i < AUCODEC_SLOTS; ++i) {
    memset(&g_codec[i], 0, sizeof(g_codec[i]));
    g_codec[i].id = -1;
    g_regs_block[i] = nullptr;
  }
}

int aucodec_install(aucodec_t** out, uint32_t reg_count) {
  if (!g_table_set) aucodec_reset_table();
  for (int i = 0; i < AUCODEC_SLOTS; ++i) {
    aucodec_t& c = g_codec[i];
    if (installed(c)) continue;
    memset(&c, 0, sizeof(c));
    c.id = static_cast<int8_t>(i);
    const T_CFLG cflg{TA_WMUL | TA_CLR, 1};
    const ER_ID f = acre_flg(&cflg);
    c.lock = static_cast<int16_t>(f > 0 ? f : 0);
    VP blk = nullptr;
    if (pget_mpl(kRegPool, 2 + 2 * reg_count, &blk) != E_OK || !blk) {
      printk("AUCODEC: allocate codec regs mem error ......");
    } else {
      g_regs_block[i] = blk;
      // The shadow starts 2 bytes into the block (even-aligned).
      c.regs = mem_as<uint16_t>(static_cast<uint8_t*>(blk) + 2);
      memset(c.regs, 0, 2 * reg_count);
    }
    c.reg_count = static_cast<uint8_t>(reg_count);
    if (out) *out = &c;
    return i;
  }
  printk("Too many CODEC to install");
  return -1;
}

void aucodec_uninstall(aucodec_t* rec) {
  if (!rec || !installed(*rec)) return;
  const int i = rec->id;
  if (rec->lock > 0) {
    clr_flg(rec->lock, 0);
    del_flg(rec->lock);
  }
  if (g_regs_block[i]) rel_mpl(kRegPool, g_regs_block[i]);
  g_regs_block[i] = nullptr;
  rec->regs = nullptr;
  rec->id = -1;
}

aucodec_t* aucodec_slot(uint32_t index) {
  return index < AUCODEC_SLOTS && installed(g_codec[index]) ? &g_codec[index] : nullptr;
}

int aucodec_write(aucodec_t* rec, uint32_t reg_byte, uint16_t value) {
  if (rec->bus.if_type == AUCODEC_IF_SPI) {
    const uint16_t word = static_cast<uint16_t>(reg_byte * 256u + (value & 0xffu));
    return spi_write(0, rec->bus.spi_cs, &word, rec->bus.spi_count);
  }
  const uint16_t v = value & 0xffu;
  return idc_write(rec->bus.i2c_bus, IDC_TYPE_A7_SUB8_D8, rec->bus.i2c_addr, static_cast<uint16_t>(reg_byte), &v, 1);
}

uint16_t aucodec_read(aucodec_t* rec, uint32_t reg_byte) {
  if (rec->bus.if_type == AUCODEC_IF_SPI) {
    uint16_t word = static_cast<uint16_t>((reg_byte * 256u) & 0xff00u);
    spi_read(0, rec->bus.spi_cs, &word, rec->bus.spi_count);
    return word;
  }
  uint16_t v = 0;
  idc_read(rec->bus.i2c_bus, IDC_TYPE_A7_SUB8_D8, static_cast<uint16_t>(rec->bus.i2c_addr + 1),
           static_cast<uint16_t>(reg_byte), &v, 1);
  return v;
}

int aucodec_spi_setup(aucodec_t* rec) {
  if (rec->bus.if_type != AUCODEC_IF_SPI) {
    printk("WARNING: Control IF of the CODEC is not SPI !!");
    return -1;
  }
  return spi_config(0, rec->bus.spi_cs, rec->bus.spi_mode, rec->bus.spi_frame, rec->bus.spi_baud);
}

void aucodec_init_all(void) {
  each([](aucodec_t& c) {
    if (c.bus.if_type == AUCODEC_IF_SPI) aucodec_spi_setup(&c);
    if (c.ops.init) c.ops.init(&c);
  });
}

void aucodec_set_rate_all(void) {
  const uint32_t rate = dai_cfg()->rate;
  each([rate](aucodec_t& c) {
    if (c.ops.set_sample_rate) c.ops.set_sample_rate(&c, rate);
  });
}

void aucodec_set_format_all(void) {
  const dai_cfg_t* d = dai_cfg();
  each([d](aucodec_t& c) {
    if (c.ops.set_dai_format) c.ops.set_dai_format(&c, d->mode, d->resolution);
  });
}

void aucodec_power_on_all(void) {
  each([](aucodec_t& c) {
    if (c.power.power_on) c.power.power_on(&c);
  });
}

void aucodec_power_off_all(void) {
  each([](aucodec_t& c) {
    if (c.power.power_off) c.power.power_off(&c);
  });
}

#define AUCODEC_BROADCAST(name, op) \
  void name(void) {                 \
    each([](aucodec_t& c) {         \
      if (c.ops.op) c.ops.op(&c);   \
    });                             \
  }
AUCODEC_BROADCAST(aucodec_mute_all, mute)
AUCODEC_BROADCAST(aucodec_unmute_all, unmute)
AUCODEC_BROADCAST(aucodec_hpf_off, hpf_off)
AUCODEC_BROADCAST(aucodec_loopback_on, loopback_on)
AUCODEC_BROADCAST(aucodec_loopback_off, loopback_off)
#undef AUCODEC_BROADCAST

void aucodec_select_output(uint32_t mask) {
  each([mask](aucodec_t& c) {
    if (c.ops.headphone_off) c.ops.headphone_off(&c);
    if (c.ops.out2_off) c.ops.out2_off(&c);
    if (c.ops.speaker_off) c.ops.speaker_off(&c);
    if ((mask & 4u) && c.ops.headphone_on) c.ops.headphone_on(&c);
    if ((mask & 2u) && c.ops.out2_on) c.ops.out2_on(&c);
    if ((mask & 1u) && c.ops.speaker_on) c.ops.speaker_on(&c);
  });
}

void aucodec_select_input(uint32_t sel) {
  each([sel](aucodec_t& c) {
    if (sel == 1) {
      if (c.ops.line_in_off) c.ops.line_in_off(&c);
      if (c.ops.mic_in_on) c.ops.mic_in_on(&c);
    } else if (sel == 2) {
      if (c.ops.mic_in_off) c.ops.mic_in_off(&c);
      if (c.ops.line_in_on) c.ops.line_in_on(&c);
    } else {
      if (c.ops.line_in_off) c.ops.line_in_off(&c);
      if (c.ops.mic_in_off) c.ops.mic_in_off(&c);
    }
  });
}

void aucodec_hpf_on(uint32_t arg) {
  each([arg](aucodec_t& c) {
    if (c.ops.hpf_on) c.ops.hpf_on(&c, arg);
  });
}

void aucodec_spare22(uint32_t arg) {
  each([arg](aucodec_t& c) {
    if (c.ops.spare22) c.ops.spare22(&c, arg);
  });
}

void aucodec_set_input_gain(uint32_t gain) {
  each([gain](aucodec_t& c) {
    if (c.ops.set_input_gain) c.ops.set_input_gain(&c, gain);
  });
}

int aucodec_spare5(uint32_t index) {
  aucodec_t* c = aucodec_slot(index);
  return c && c->ops.spare5 ? c->ops.spare5(c) : 0;
}

uint32_t aucodec_spare24(uint32_t index) {
  aucodec_t* c = aucodec_slot(index);
  return c && c->ops.spare24 ? c->ops.spare24(c, index) : 0;
}

int aucodec_read_reg(aucodec_req_t* req) {
  aucodec_t* c = req ? aucodec_slot(req->index) : nullptr;
  if (!c || !c->ops.read_reg || !req->value) return -1;
  *req->value = c->ops.read_reg(c, req->reg);
  return 0;
}

int aucodec_write_reg(aucodec_req_t* req) {
  aucodec_t* c = req ? aucodec_slot(req->index) : nullptr;
  if (!c || !c->ops.write_reg || !req->value) return -1;
  return c->ops.write_reg(c, req->reg, *req->value);
}

void aucodec_first_clock_config(uint32_t rate, uint8_t out[2]) {
  aucodec_t* c = first_installed();
  if (c && c->ops.get_clock_config) c->ops.get_clock_config(c, rate, out);
}

int aucodec_mclk_ratio(uint32_t rate) {
  uint8_t out[2] = {0xff, 0xff};
  aucodec_first_clock_config(rate, out);
  return out[1] < 9 ? static_cast<int>(kMclkRatio[out[1]]) : -1;
}

uint32_t aucodec_pll_hz(uint32_t rate) {
  uint8_t out[2] = {0xff, 0xff};
  aucodec_first_clock_config(rate, out);
  return audio_pll_freq(out[0]);
}

uint32_t aucodec_check_rate(uint32_t rate, uint8_t* out) {
  if (out) *out = 0;
  for (uint32_t r : kRates)
    if (r == rate) return rate;
  return 48000;
}

int tsr_set_audio_clock_source(uint32_t code, uint32_t ref, uint32_t a2, uint32_t a3) {
  return static_cast<int>(hal_call(kHalAudioSource, code, ref, a2, a3));
}

int tsr_set_audio_clock_frequency(uint32_t hz, uint32_t a1, uint32_t a2, uint32_t a3) {
  return static_cast<int>(hal_call(kHalAudioFreq, hz, a1, a2, a3));
}

void audio_pll_set_ref_clock(uint32_t source, uint32_t freq, uint32_t ref) {
  uint32_t code;
  switch (source) {
    case 1: code = 1; break;
    case 2: code = 2; break;
    case 3: code = 4; break;
    case 4: code = 3; break;
    default: code = 0; break;
  }
  const uint32_t r = (code == 2 || code == 3) ? ref : 0;
  if (tsr_set_audio_clock_source(code, r, 0, 0) != 0) {
    printk("new audio pll reference clock source is not supported");
    return;
  }
  if (code == 4) return;
  int res = tsr_set_audio_clock_frequency(freq, 0, 0, 0);
  for (int repeats = 0; res == kHalBusy; ++repeats) {
    if (repeats == 100) {
      printk("a previous audio pll frequency change request is still outstanding");
      break;
    }
    dly_tsk(4);
    res = tsr_set_audio_clock_frequency(freq, 0, 0, 0);
  }
  if (res == kHalRefused) printk("new audio pll frequency requested is not supported");
}

void audio_pll_set(uint32_t source, uint32_t index) {
  audio_pll_set_ref_clock(source, audio_pll_freq(index), get_ref_freq_hz());
}

uint32_t audio_pll_freq(uint32_t index) { return index < 23 ? kPllFreq[index] : 0; }

uint32_t aucodec_ext_status0(void) { return 0; }
uint32_t aucodec_ext_status1(void) { return 0; }
int codec_ext_rx_setup(void) { return 0; }

}  // extern "C"
