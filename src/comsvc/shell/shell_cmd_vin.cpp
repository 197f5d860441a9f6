// The vin command: the video-input controller's registers (raw or
// decoded), the video-input and video-output frame rates from interrupt
// counts, and the mode of the LVDS/LVCMOS pad receiver.
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/arch/soc_map.h"

namespace {

constexpr uint32_t kWords = 64;
constexpr uint32_t kBlockOld = SOC_VIN_OLD_BASE;        // series 1, 2 and 5 revision 5
constexpr uint32_t kBlockNew = SOC_PHYS(SOC_VIN_BASE);  // series 3, 5 and 6
constexpr uint32_t kBlockGate = SOC_PHYS(SOC_VIN_GATE);
constexpr uint32_t kPadStatus = SOC_RCT_BASE;
constexpr int kStatLines = 63;

struct Hal {
  uint32_t series, revision;
};

Hal hal() {
  uint32_t s = 0, r = 0, third = 0;
  rct_get_hal_version(&s, &r, &third);
  return Hal{s, r};
}

int usage(tsrsh_env* env, const char* name, const char* text) {
  shell_printf(env, text, name);
  return -1;
}

// Reads the register block for the HAL's series into regs; false when the
// series has none.
bool read_block(const Hal& h, uint32_t* regs) {
  uint32_t base = 0;
  if (h.series == 1 || h.series == 2 || (h.series == 5 && h.revision == 5)) {
    base = kBlockOld;
  } else if (h.series == 3) {
    base = kBlockNew;
  } else if (h.series == 5 || h.series == 6) {
    reg_write32(kBlockGate, 0x100u);
    base = kBlockNew;
  } else {
    return false;
  }
  for (uint32_t i = 0; i < kWords; ++i) regs[i] = reg_read32(base + 4 * i);
  return true;
}

uint32_t field(uint32_t w, unsigned lo, unsigned n) { return (w >> lo) & ((1u << n) - 1u); }

void bit_text(tsrsh_env* env, uint32_t w, unsigned bit, const char* set, const char* clear) {
  shell_printf(env, "%s", (w >> bit) & 1u ? set : clear);
}

// Texts printed for each set bit of w, from bit first on (null: skipped).
void flags(tsrsh_env* env, uint32_t w, unsigned first, const char* const* texts, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    if (texts[i] && ((w >> (first + i)) & 1u)) shell_printf(env, "%s", texts[i]);
  }
}

void parse_control(tsrsh_env* env, uint32_t w) {
  shell_printf(env, "S_Control:\t\t0x%x\n", static_cast<unsigned>(w));
  bit_text(env, w, 1, "enable:\t\t\tenable_video_in\n", "enalbe:\t\t\tidle\n");
  bit_text(env, w, 2, "win_en:\t\t\tenable\n", "win_en:\t\t\tdisable\n");
  bit_text(env, w, 3, "data_edge:\t\tfalling\n", "data_edge:\t\trising\n");
  static const char* const kMode[4] = {"mode:\t\t\tundefined\n", "mode:\t\t\tslave\n", "mode:\t\t\tmaster\n",
                                       "mode:\t\t\tundefined\n"};
  shell_printf(env, "%s", kMode[field(w, 4, 2)]);
  bit_text(env, w, 6, "emb_sync:\t\t656\n", "emb_sync:\t\t601\n");
  shell_printf(env, "emb_sync_mode:\t\t%d\n", static_cast<int>(w & 0x80u));
  static const char* const kLoc[4] = {"emb_sync_loc:\t\tlower pixel\n", "emb_sync_loc:\t\tupper pixel\n",
                                      "emb_sync_loc:\t\tboth pixels\n", "emb_sync_loc:\t\tboth pixels\n"};
  shell_printf(env, "%s", kLoc[field(w, 8, 2)]);
  bit_text(env, w, 10, "vs_pol:\t\t\tactive low\n", "vs_pol:\t\t\tactive high\n");
  bit_text(env, w, 11, "hs_pol:\t\t\tactive low\n", "hs_pol:\t\t\tactive high\n");
  bit_text(env, w, 12, "field0_pol:\t\tID 1\n", "field0_pol:\t\tID 0\n");
  bit_text(env, w, 13, "sony_field_mode:\tsony\n", "sony_field_mode:\tnormal\n");
  bit_text(env, w, 14, "656_ecc_enable:\t\tenable\n", "656_ecc_enable:\t\tdisable\n");
  bit_text(env, w, 15, "hsync_mask:\t\tno hsync toggle during vertical blanking\n",
           "hsync_mask:\t\ttoggle hsync during vertical blanking\n");
  shell_printf(env, "\n");
}

void parse_input(tsrsh_env* env, const uint32_t* regs) {
  const uint32_t w = regs[1];
  const Hal h = hal();
  const bool mipi = h.series == 5 && h.revision == 1 && ((regs[26] >> 4) & 1u);
  shell_printf(env, "S_InputConfig:\t\t0x%x\n", static_cast<unsigned>(w));
  bit_text(env, w, 0, "Pad type:\t\tLVDS\n", "Pad type:\t\tLVCMOS\n");
  bit_text(env, w, 1, "Data rate:\t\t DDR\n", "Data rate:\t\tSDR\n");
  bit_text(env, w, 2, "Data width:\t\t2-pixel\n", "Data width:\t\t1-pixel\n");
  bit_text(env, w, 3, "Input source:\t\tGPIO\n", "Input source:\t\tLVDS\n");
  bit_text(env, w, 4, "RGB/YUV:\t\tYUV\n", "RGB/YUV:\t\tRGB\n");
  static const char* const kMipiType[4] = {"YUV 422, RAW, generic 8bit data type\n", "RAW 10 bit data type\n",
                                           "RAW 12 bit data type\n", "RAW 14 bit data type\n"};
  static const char* const kWidth[4] = {"Src pixel data width:\t8-bit\n", "Src pixel data width:\t10-bit\n",
                                        "Src pixel data width:\t12-bit\n", "Src pixel data width:\t14-bit\n"};
  shell_printf(env, "%s", (mipi ? kMipiType : kWidth)[field(w, 5, 2)]);
  static const char* const kOrder[4] = {"YUV input order:\tCr Y  Cb Y\n", "YUV input order:\tCb Y  Cr Y\n",
                                        "YUV input order:\tY  Cr Y  Cb\n", "YUV input order:\tY  Cb Y  Cr\n"};
  shell_printf(env, "%s", kOrder[field(w, 7, 2)]);
  if (h.series >= 5) {
    static const char* const kMipiLanes[4] = {"Number of MIPI lanes:\t1\n", "Number of MIPI lanes:\t2\n",
                                              "Number of MIPI lanes:\t3\n", "Number of MIPI lanes:\t4\n"};
    static const char* const kSlvsLanes[4] = {"Number of SLVS lanes:\t4\n", "Number of SLVS lanes:\t8\n",
                                              "Number of SLVS lanes:\t12\n", "Number of SLVS lanes:\t16\n"};
    shell_printf(env, "%s", (mipi ? kMipiLanes : kSlvsLanes)[field(w, 9, 2)]);
    bit_text(env, w, 11, "Sensor interface:\tserial\n", "Sensor interface:\tparallel\n");
    bit_text(env, w, 12, "Sony serial interface:\tSony\n", "Sony serial interface:\tMicorn\n");
    bit_text(env, w, 13, "VIN clock select:\tsensor bit clock\n",
             h.series == 5 && h.revision == 1 ? "VIN clock select:\tmipi clock\n" : "VIN clock select:\tgclk_vin\n");
  }
  shell_printf(env, "\n");
}

void parse_status(tsrsh_env* env, uint32_t w) {
  shell_printf(env, "S_Status:\t\t0x%x\n", static_cast<unsigned>(w));
  static const char* const kLow[6] = {"vsync: begin of frame detected\n",
                                      "trig0: triggerd\n",
                                      "trig1: triggerd\n",
                                      "FIFO overflow\n",
                                      "short line\n",
                                      "short frame\n"};
  flags(env, w, 0, kLow, 6);
  shell_printf(env, "current video field ID: %d\n", static_cast<int>(w & 0x1c0u));
  static const char* const kHigh[7] = {"no hsync detected\n",
                                       "no vsync detected\n",
                                       "frame end interrupt\n",
                                       "master mode frame end interrupt\n",
                                       "captured window end interrupt\n",
                                       "uncorrectable 656 errors\n",
                                       "illegal programming detected\n"};
  flags(env, w, 9, kHigh, 7);
  shell_printf(env, "\n");
}

void parse_windows(tsrsh_env* env, const uint32_t* regs) {
  struct Row {
    const char* text;
    unsigned word;
  };
  static const Row kRows[] = {
      {"S_Vwidth:\t\t%d\n", 3},        {"S_Hwidth:\t\t%d\n", 4},      {"S_V:\t\t\t%d\n", 7},
      {"S_H:\t\t\t%d\n", 8},           {"S_MinV:\t\t\t%d\n", 9},      {"S_MinH:\t\t\t%d\n", 10},
      {"S_VoutStart0:\t\t%d\n", 15},   {"S_VoutStart1:\t\t%d\n", 16}, {"S_CapStartV:\t\t%d\n", 17},
      {"S_CapStartH:\t\t%d\n", 18},    {"S_CapEndV:\t\t%d\n", 19},    {"S_CapEndH:\t\t%d\n", 20},
      {"S_debugFifoCount:\t%d\n", 32},
  };
  for (const Row& r : kRows) shell_printf(env, r.text, static_cast<int>(regs[r.word]));
}

void parse_slvs(tsrsh_env* env, uint32_t w) {
  shell_printf(env, "S_slvsStatus:\t\t0x%x\n", static_cast<unsigned>(w));
  static const char* const kBits[7] = {"SLSV receiver reached LOCK stat\n", "Deteted sync code match on all 4 works\n",
                                       "Detected Start-Of-Frame\n",         "Detected VSYNC\n",
                                       "Detected Start-of-line\n",          "Generated valid pixel output\n",
                                       "Generated an End-of-line output\n"};
  flags(env, w, 0, kBits, 7);
}

void parse_mipi(tsrsh_env* env, const uint32_t* regs) {
  const uint32_t c = regs[26], d = regs[27];
  shell_printf(env, "s_mipi_cfg:\t\t%x\n", static_cast<unsigned>(c));
  shell_printf(env, "s_mipi_cfg:\t\t%x\n", static_cast<unsigned>(d));
  shell_printf(env, "virtual channel select : %d\n", static_cast<int>(field(c, 0, 2)));
  shell_printf(env, "virtual channel mask : %d\n", static_cast<int>(c & 0xcu));
  bit_text(env, c, 4, "mipi is enabled \n", "mipi is disable \n");
  shell_printf(env, "mipi S_HSSETTLE_ctl : %d\n", static_cast<int>(field(c, 5, 5)));
  bit_text(env, c, 10, "DPDN_SWAP_CLK is ON\n", "DPDN_SWAP_CLK is OFF\n");
  bit_text(env, c, 11, "DPDN_SWAP_DAT is ON\n", "DPDN_SWAP_DAT is OFF\n");
  shell_printf(env, "mipi S_CLKSETTLE_ctl : %d\n", static_cast<int>(field(c, 12, 2)));
  if ((d >> 15) & 1u) {
    static const char* const kPred[4] = {"\t(10-8-10) simple predictor\n", "\t(10-8-10) advanced predictor\n",
                                         "\t(12-8-12) simple predictor\n", "\t(12-8-12) advanced predictor\n"};
    shell_printf(env, "Decompression is enabled with\n");
    shell_printf(env, "%s", kPred[field(c, 14, 2)]);
  } else {
    shell_printf(env, "Decompression is disabled\n");
  }
  const uint32_t type = field(d, 0, 6);
  shell_printf(env, "Data type :\t0x%x\n", static_cast<unsigned>(type));
  struct TypeName {
    uint32_t code;
    const char* text;
  };
  static const TypeName kTypes[] = {
      {0x1e, "\t(YUV 422 8-bit mode)\n"},
      {0x2a, "\t(RAW 8-bit mode)\n"},
      {0x2b, "\t(RAW 10-bit mode)\n"},
      {0x2c, "\t(RAW 12-bit mode)\n"},
      {0x2d, "\t(RAW 14-bit mode)\n"},
      {0x10, "\t(GENERIC 8-bit NULL mode)\n"},
      {0x11, "\t(GENERIC 8-bit blanking mode)\n"},
      {0x12, "\t(GENERIC 8-bit embedded mode)\n"},
  };
  const char* name = "\t(unsupported mode)\n";
  for (const TypeName& t : kTypes) {
    if (t.code == type) name = t.text;
  }
  shell_printf(env, "%s", name);
  shell_printf(env, "Data type mask:\t0x%x\n", static_cast<unsigned>(d & 0x3f00u));
  if ((d >> 14) & 1u) {
    shell_printf(
        env, "%s",
        type == 0x1e ? "byte swapping is enabled \n" : "byte swapping is enabled,but data type need to be yuv 422 \n");
  } else {
    shell_printf(env, "byte swapping is disabled \n");
  }
  shell_printf(env, "s_mipi_error:\t\t%x\n", static_cast<unsigned>(regs[30]));
  static const char* const kErr[11] = {"[0]ERR0SotHS\n",
                                       "[1]ERR1SotHS\n",
                                       "[2]ERR2SotHS\n",
                                       "[3]ERR3SotHS\n",
                                       "[4]ErrEccDoubleShortPkt\n",
                                       "[5]ErrEccDoubleLongPkt\n",
                                       "[6]ErrEccCorrectedShortPkt\n",
                                       "[7]ErrEccCorrectedLongPkt\n",
                                       "[8]ErrCrc\n",
                                       "[9]ErrID, unknown packet recieved\n",
                                       "[10]ErrFrameSync, frame sync error\n"};
  flags(env, regs[30], 0, kErr, 11);
  shell_printf(env, "# of frames where got crc error : %d\n", static_cast<int>(regs[31]));
  shell_printf(env, "frame number :\t\t%d\n", static_cast<int>(regs[37]));
  shell_printf(env, "s_mipi_phy:\t\t%x\n", static_cast<unsigned>(regs[38]));
  static const char* const kPhy[12] = {"[0]RXCLKACTIVEHSCLK\n", "[1]RXULPSCLKNOT\n",    "[2]ULPSACTIVENOTCLK\n",
                                       "[3]STOPSTATECLK\n",     "[4]ULPSACTIVENOT0\n",  "[5]STOPSTATE0\n",
                                       "[6]ULPSACTIVENOT1\n",   "[7]STOPSTATE1\n",      "[8]ULPSACTIVENOT2\n",
                                       "[9]STOPSTATE2\n",       "[10]ULPSACTIVENOT3\n", "[10]STOPSTATE3\n"};
  flags(env, regs[38], 0, kPhy, 12);
}

int vin_info(tsrsh_env* env, int argc, char** argv) {
  static const char kUsage[] = "Usage: %s [dump|parse]\n";
  if (argc != 2) return usage(env, argv[0], kUsage);
  const bool dump = strcmp(argv[1], "dump") == 0, parse = strcmp(argv[1], "parse") == 0;
  uint32_t regs[kWords] = {};
  const Hal h = hal();
  if (!read_block(h, regs)) {
    shell_printf(env, "Unsupported\n");
    return dump || parse ? 0 : usage(env, argv[0], kUsage);
  }
  if (dump) {
    for (uint32_t i = 0; i < kWords; ++i) {
      if (i % 4 == 0) shell_printf(env, "%.8x: ", static_cast<unsigned>(i));
      shell_printf(env, "%.8x ", static_cast<unsigned>(regs[i]));
      if (i % 4 == 3 && i != kWords - 1) shell_printf(env, "\n");
    }
    shell_printf(env, "\n");
    return 0;
  }
  if (!parse) return usage(env, argv[0], kUsage);
  parse_control(env, regs[0]);
  parse_input(env, regs);
  parse_status(env, regs[2]);
  parse_windows(env, regs);
  parse_slvs(env, regs[36]);
  parse_mipi(env, regs);
  return 0;
}

int vin_sbrg(tsrsh_env* env, int, char**) {
  shell_printf(env, "S bridge driver is not available \n");
  return -1;
}

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// Under the CPU lock: the clock and the counts of the two lines.
void snapshot(unsigned vin_line, unsigned vout_line, uint32_t* ms, uint32_t* vin, uint32_t* vout) {
  static IRQ_STATS stats[64];
  loc_cpu();
  *ms = now_ms();
  irq_get_stats(stats, 64, 0, kStatLines);
  *vin = stats[vin_line].dispatch_lo;
  *vout = stats[vout_line].dispatch_lo;
  unl_cpu();
}

int vin_irq(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) return usage(env, argv[0], "Usage: %s [time_sec]\n");
  uint32_t sec = 0;
  shell_strtoul(argv[1], &sec);
  const Hal h = hal();
  unsigned vin_line = 39, vout_line = 42;
  if (h.series < 3) {
    vin_line = 2;
    vout_line = 1;
  } else if (h.series == 5 && h.revision == 1) {
    vout_line = 1;
  }
  uint32_t t0 = 0, vin0 = 0, vout0 = 0, t1 = 0, vin1 = 0, vout1 = 0;
  snapshot(vin_line, vout_line, &t0, &vin0, &vout0);
  dly_tsk(static_cast<RELTIM>(sec * 1000u));
  snapshot(vin_line, vout_line, &t1, &vin1, &vout1);
  const uint32_t elapsed = t1 - t0;
  // No time between the snapshots (a time of 0): no frames either.
  const float span = elapsed ? static_cast<float>(elapsed) : 1.0f;
  const float vin_rate = static_cast<float>((vin1 - vin0) * 1000u) / span;
  const float vout_rate = static_cast<float>((vout1 - vout0) * 1000u) / span;
  shell_printf(env, "Vin frame rate:\t\t%.3f\n", static_cast<double>(elapsed ? vin_rate : 0.0f));
  shell_printf(env, "Vout frame rate:\t%.3f\n", static_cast<double>(elapsed ? vout_rate : 0.0f));
  return 0;
}

int vin_rct(tsrsh_env* env, int argc, char** argv) {
  static const char kUsage[] = "Usage: %s [dump|parse]\n";
  if (argc != 2) return usage(env, argv[0], kUsage);
  const bool dump = strcmp(argv[1], "dump") == 0, parse = strcmp(argv[1], "parse") == 0;
  const Hal h = hal();
  uint32_t w[4] = {};
  const bool supported = h.series == 1 || h.series == 2 || h.series == 3 || h.series == 5 || h.series == 6;
  if (supported) {
    for (uint32_t i = 0; i < 4; ++i) w[i] = reg_read32(kPadStatus + 4 * i);
  } else {
    shell_printf(env, "Unsupported\n");
  }
  if (dump) {
    if (!supported) return 0;
    shell_printf(env, "%.8x: ", 0u);
    for (uint32_t v : w) shell_printf(env, "%.8x ", static_cast<unsigned>(v));
    shell_printf(env, "\n");
    return 0;
  }
  if (!parse) return usage(env, argv[0], kUsage);
  shell_printf(env, "LVDS_LVCMOS and LVDS_ASYNC Status: ");
  const char* mode = nullptr;
  if (supported && h.series == 3) {
    const uint32_t f = w[0] & 0x3fffffu;
    mode = f == 0x3fffffu ? "LVCMOS mode" : f == 0 ? "LVDS mode" : nullptr;
  } else if (supported && h.series == 5) {
    const uint32_t f = w[0] & 0xfffffu;
    const uint32_t g = field(w[1], 24, 4);
    if (f == 0xfffffu)
      mode = "LVCMOS mode";
    else if (f == 0)
      mode = g == 0xfu ? "LVDS mode" : g == 0 ? "SLVS mode" : nullptr;
  }
  if (!mode) return -1;
  shell_printf(env, "%s\n", mode);
  return 0;
}

const tsrsh_subcmd kSubs[] = {
    {"info", vin_info}, {"sbrg", vin_sbrg}, {"irq", vin_irq}, {"rct", vin_rct}, {nullptr, nullptr}};

}  // namespace

int32_t cmd_vin(tsrsh_env* env, int argc, char** argv) { return shell_run_subcmd(env, "vin", kSubs, argc, argv); }
