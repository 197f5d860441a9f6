// t is2 -filter_sw, -dzoom and -warp: the pipeline's filter switches, a
// digital zoom ratio, and warp tables from files for the warp engine (see
// is2_test.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/is2_test_int.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/fio/fs/ff.h"

namespace is2t {
namespace {

constexpr ID kWarpPool = 1;
constexpr uint32_t kQ16One = 0x10000;
constexpr uint32_t kSetZoom = 0xb60010a0u, kApplyZoom = 0xb60010a1u, kSetWarp = 0xb60010e2u;
constexpr unsigned kNameBytes = sizeof(Is2WarpFile::name), kHeadBytes = 52;

// The record handed to the warp engine: the file's first 52 bytes, 12
// bytes left unset, the address of the file's data behind the 52.
struct WarpRecord {
  uint8_t head[kHeadBytes];
  uint8_t unset[12];
  uint32_t data;
};
static_assert(sizeof(WarpRecord) == 68, "warp table record");
// The two records, in pool 1 (the engine reads them by bus address);
// taken with the first record built.
WarpRecord* g_rec;

const char kDzoomUsage[] =
    "Usage: t is2 -dzoom [zoom ratio]:                 set digital zoom ratio\n"
    "                    zoom ratio: digital zoom ratio > 1\n\n";

void warp_usage(const char* me) {
  test_printf(
      "Usage: t %s -warp [en]: the loaded warp tables on (1) or off (0)\n"
      "       t %s -warp [warp1_fn] [warp2_fn] [blend] [grid_w] [grid_h]: load two warp tables, blend 0.0 - 1.0\n",
      me, me);
}

// A decimal fraction in Q16.16, truncated; false for anything else.
bool q16(const char* s, uint32_t* out) {
  uint64_t whole = 0, frac = 0, scale = 1;
  bool any = false;
  for (; *s >= '0' && *s <= '9'; ++s, any = true) {
    whole = whole * 10 + static_cast<uint64_t>(*s - '0');
    if (whole > 0xffff) return false;
  }
  if (*s == '.') {
    for (++s; *s >= '0' && *s <= '9'; ++s, any = true) {
      if (scale >= 1000000000ull) continue;
      frac = frac * 10 + static_cast<uint64_t>(*s - '0');
      scale *= 10;
    }
  }
  if (*s != '\0' || !any) return false;
  *out = static_cast<uint32_t>((whole << 16) + (frac << 16) / scale);
  return true;
}

// Loads warp file n (0 or 1): 0, -1 after "ff_fopen %s fail." when it
// cannot be read. A name its 64-byte slot cannot hold, or a file shorter
// than a table record's head, is refused the same way.
int load(int n, const char* name) {
  Is2WarpFile& w = is2_state.warp[n];
  FF_STAT st{};
  const bool fits = std::strlen(name) < kNameBytes;
  if (!fits || ff_fstat(name, &st) != 0 || st.size < kHeadBytes || st.size > 0x7fffffffu) {
    printk("ff_fopen %s fail.", name);
    return -1;
  }
  const uint32_t size = static_cast<uint32_t>(st.size);
  if (w.buf != nullptr && w.size == size && std::strcmp(w.name, name) == 0) {
    printk("Warp %d %s remains the same. No need to reload.", n + 1, name);
    return 0;
  }
  if (w.buf != nullptr && w.size != size) {
    (void)rel_mpl(kWarpPool, w.buf);
    w = Is2WarpFile{};
  }
  if (w.buf == nullptr) {
    VP blk = nullptr;
    if (pget_mpl(kWarpPool, size, &blk) != E_OK) {
      printk("ff_fopen %s fail.", name);
      return -1;
    }
    w.buf = static_cast<uint8_t*>(blk);
    w.size = size;
  }
  w.name[0] = '\0';  // not a whole file until read
  FF_FILE* f = ff_fopen(name, "r");
  if (f == nullptr) {
    printk("ff_fopen %s fail.", name);
    return -1;
  }
  const uint32_t got = ff_fread(w.buf, 1, size, f);
  ff_fclose(f);
  if (got != size) {
    printk("ff_fopen %s fail.", name);
    return -1;
  }
  std::memcpy(w.name, name, std::strlen(name) + 1);
  return 0;
}

// The record of a loaded file; 0 (no record) when none was loaded.
uint32_t record_of(int rec, int file) {
  const Is2WarpFile& w = is2_state.warp[file];
  if (w.buf == nullptr || w.name[0] == '\0') return 0;
  if (g_rec == nullptr) {
    VP blk = nullptr;
    if (pget_mpl(kWarpPool, 2 * sizeof(WarpRecord), &blk) != E_OK) return 0;
    g_rec = static_cast<WarpRecord*>(blk);
    std::memset(g_rec, 0, 2 * sizeof(WarpRecord));
  }
  std::memcpy(g_rec[rec].head, w.buf, kHeadBytes);
  g_rec[rec].data = dram_bus(w.buf + kHeadBytes);
  return dram_bus(&g_rec[rec]);
}

bool delimiter(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; }

uint32_t hex_digits(const char* s, const char* end) {
  uint32_t v = 0;
  for (; s < end; ++s) {
    const char c = *s;
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      printk("%c is not a dec or hex number ", c);
      d = static_cast<uint32_t>(c - '0');
    }
    v = v * 16 + d;
  }
  return v;
}

void filter_usage(const char* me) {
  static const char* const kBits[17] = {"bad_pixel_correction_enable",
                                        "leakage_filter_enable",
                                        "CFA noise_filter_enable",
                                        "local_exposure_filter_enable",
                                        "demosaic_filter_enable",
                                        "jagged_filter_enable (Not applicable in GANNET)",
                                        "rgb_directional_filter_enable (Not applicable in GANNET)",
                                        "speckle_filter_enable (Not applicable in GANNET)",
                                        "reinterpolate_filter_enable (Not applicable in GANNET)",
                                        "luma_sharpening_filter_enable",
                                        "chroma_scale_filter_enable",
                                        "chroma_median_filter_enable",
                                        "black_level_enable",
                                        "fpn_enable",
                                        "color correction",
                                        "3a stats",
                                        "amplifier_linearization"};
  test_printf("Usage: t %s -filter_sw [mask]: switch the pipeline's filters, Bits 0-16\n", me);
  for (unsigned i = 0; i < 17; ++i) test_printf("\t0x%08x: %s\n", 1u << i, kBits[i]);
}

}  // namespace

int opt_filter_sw(void*, int argc, char** argv) {
  const char* me = arg(argc, argv, 0);
  if (argc < 3) {
    filter_usage(me);
    return 0;
  }
  const char* a2 = arg(argc, argv, 2);
  uint32_t pos = 0;
  const uint32_t mask = is_number(a2) ? static_cast<uint32_t>(to_long(a2)) : parse_dec_hex_number(a2, &pos);
  if (mask == 0xffffffffu) {
    filter_usage(me);
    return 0;
  }
  printk("Set filter mask to 0x%x", static_cast<unsigned>(mask));
  const is2_test_ops* o = ops();
  const uint32_t stats = (mask >> 15) & 1u;
  if (o != nullptr && o->enable_aaa_sc != nullptr) (void)o->enable_aaa_sc(stats, stats, stats);
  if (o != nullptr && o->set_filter_mask != nullptr) (void)o->set_filter_mask(mask);
  return 0;
}

int opt_dzoom(void*, int argc, char** argv) {
  printk("%d", argc);
  if (argc == 3) {
    // The ratio in Q16.16 by fixed-point parsing (the core has no FPU); a
    // text that is no ratio, or one below 1, zooms to 1.
    uint32_t q = 0;
    if (!q16(arg(argc, argv, 2), &q) || q < kQ16One) q = kQ16One;
    (void)cmd(kSetZoom, q, q);
    const int r = cmd(kApplyZoom, 0, 0);
    if (r != -1) return r;
  }
  test_printf("%s", kDzoomUsage);
  return -1;
}

int opt_warp(void*, int argc, char** argv) {
  uint32_t blk[6] = {};
  int r = -1;
  if (argc == 3) {
    if (to_long(arg(argc, argv, 2)) != 0) {
      blk[1] = record_of(0, 0);
      blk[2] = record_of(1, 1);
      blk[3] = is2_state.blend;
      blk[4] = is2_state.grid_w;
      blk[5] = is2_state.grid_h;
    }
    r = cmd(kSetWarp, 0, reinterpret_cast<uintptr_t>(blk));
  } else if (argc == 7) {
    uint32_t blend = 0;
    if (!q16(arg(argc, argv, 4), &blend)) {
      warp_usage(arg(argc, argv, 0));
      return -1;
    }
    is2_state.blend = blend;
    is2_state.grid_w = static_cast<uint32_t>(to_long(arg(argc, argv, 5)));
    is2_state.grid_h = static_cast<uint32_t>(to_long(arg(argc, argv, 6)));
    if (blend > kQ16One) {
      char shown[32];
      test_six_decimals(arg(argc, argv, 4), shown, sizeof shown);
      printk_color(1, "blend %s > 1", shown);
      warp_usage(arg(argc, argv, 0));
      return -1;
    }
    const char* n1 = arg(argc, argv, 2);
    const char* n2 = arg(argc, argv, 3);
    if (load(0, n1) != 0) {
      warp_usage(arg(argc, argv, 0));
      return -1;
    }
    const bool same = std::strcmp(n1, n2) == 0;
    if (!same && load(1, n2) != 0) {
      warp_usage(arg(argc, argv, 0));
      return -1;
    }
    blk[1] = record_of(0, 0);
    blk[2] = same ? blk[1] : record_of(1, 1);
    blk[3] = blend;
    blk[4] = is2_state.grid_w;
    blk[5] = is2_state.grid_h;
    (void)cmd(kSetWarp, 0, reinterpret_cast<uintptr_t>(blk));
    blk[0] = 1;
    blk[4] = 64;
    r = cmd(kSetWarp, 0, reinterpret_cast<uintptr_t>(blk));
  }
  if (r == -1) warp_usage(arg(argc, argv, 0));
  return r;
}

void warp_reset() { g_rec = nullptr; }

}  // namespace is2t

extern "C" uint32_t parse_dec_hex_number(const char* text, uint32_t* pos) {
  if (text == nullptr || pos == nullptr) return 0xffffffffu;
  const size_t len = std::strlen(text);
  size_t at = *pos < len ? *pos : len;
  while (at < len && is2t::delimiter(text[at])) ++at;  // a run of delimiters ends no token
  size_t end = at;
  while (end < len && !is2t::delimiter(text[end])) ++end;
  // The token as the 256-byte buffer holds it: 255 characters at most.
  char tok[256];
  const size_t n = end - at < sizeof tok - 1 ? end - at : sizeof tok - 1;
  std::memcpy(tok, text + at, n);
  tok[n] = '\0';
  *pos = static_cast<uint32_t>(end < len ? end + 1 : end);
  if (n == 0) return 0xffffffffu;
  if (n >= 2 && tok[1] == 'x') return is2t::hex_digits(tok + 2, tok + n);
  if (tok[n - 1] == 'h') return is2t::hex_digits(tok, tok + n - 1);
  return static_cast<uint32_t>(atol(tok));
}

void test_six_decimals(const char* s, char* out, unsigned size) {
  unsigned long whole = 0;
  unsigned long frac = 0;
  int digits = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    if (whole < 100000000ul) whole = whole * 10 + static_cast<unsigned>(*s - '0');
  if (*s == '.')
    for (++s; *s >= '0' && *s <= '9' && digits < 7; ++s, ++digits) frac = frac * 10 + static_cast<unsigned>(*s - '0');
  for (; digits < 7; ++digits) frac *= 10;
  frac = (frac + 5) / 10;
  if (frac >= 1000000) {
    frac -= 1000000;
    ++whole;
  }
  snprintf(out, size, "%lu.%06lu", whole, frac);
}
