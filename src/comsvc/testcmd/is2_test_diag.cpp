// The `t is2` command's sharpening, MCTF, statistics, IDSP and ISO
// verification options (see is2_test.h).
#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/is2_test_int.h"
#include "src/fio/fs/ff.h"

namespace is2t {

namespace {

// The statistics copies of -stat show and dump.
constexpr uint32_t kRgbStat = sizeof is2_state.rgb_stat, kCfaStat = sizeof is2_state.cfa_stat;

int32_t v(int argc, char** argv, int i) { return to_long(arg(argc, argv, i)); }
const char* name0(int argc, char** argv) { return arg(argc, argv, 0); }

// The next token of *p between any of the delimiters (cut in place), or
// NULL at the end.
char* next_token(char** p, const char* delims) {
  char* s = *p;
  while (*s != '\0' && std::strchr(delims, *s) != nullptr) ++s;
  if (*s == '\0') {
    *p = s;
    return nullptr;
  }
  char* t = s;
  while (*s != '\0' && std::strchr(delims, *s) == nullptr) ++s;
  if (*s != '\0') *s++ = '\0';
  *p = s;
  return t;
}

// ---- sharpening -------------------------------------------------------------------

void shp_usage(const char* n) {
  test_printf("Usage: t %s -shp mode [mode]\n\tmode: 0 - video, 1 - fast still, 2 - lowISO still, 3 - highISO still\n",
              n);
  test_printf("Usage: t %s -shp [alpha|max_change|fir_mode|fir|spat] [values]\n", n);
  test_printf("Usage: t %s -shp [cor|sig_retain|level_min|level_all] [values]\n", n);
}

// One part of -shp read with its get, printed or set from the values.
struct ShpPart {
  const char* name;
  uint32_t get, set;
  uint8_t values;  // byte values taken from argv[3] on
};
constexpr ShpPart kByteParts[] = {
    {"alpha", 0xb6001113, 0xb6001112, 6},      {"max_change", 0xb6001105, 0xb6001104, 2},
    {"sig_retain", 0xb60010f7, 0xb60010f6, 1}, {"level_min", 0xb60010f9, 0xb60010f8, 7},
    {"level_all", 0xb60010fb, 0xb60010fa, 7},
};

void shp_report(const char* part, const uint8_t* b) {
  if (std::strcmp(part, "alpha") == 0) {
    test_printf(
        "current sharpening alpha settings:\n\talpha_plus: %d alpha_minus: %d\n\tsmooth_adaptation: %d "
        "smooth_edge_adaptation: %d\n\tt0: %d t1: %d\n",
        b[0], b[1], b[2], b[3], b[4], b[5]);
  } else if (std::strcmp(part, "max_change") == 0) {
    test_printf("current sharpening max_change settings:\n\tmax_change_up: %d max_change_down: %d\n", b[0], b[1]);
  } else if (std::strcmp(part, "sig_retain") == 0) {
    test_printf("current signal retain level strength: %d\n", b[0]);
  } else {
    const bool min = std::strcmp(part, "level_min") == 0;
    test_printf(min ? "current level control for minimum sharpness:\n"
                    : "current level control for overall sharpness:\n");
    test_printf("low: %d low_delta: %d low_strength: %d\nmid_strength: %d\nhigh: %d high_delta: %d high_strength: %d\n",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
  }
}

// The coring table from a text file: every decimal token of each line is
// the next entry, up to 256; a line of 4,096 characters ends the reading.
int shp_coring_file(const char* path, uint8_t table[256]) {
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) {
    test_printf("Can't read the file %s \n", path);
    return -1;
  }
  void* raw = nullptr;
  void* aligned = nullptr;
  if (get_align_buf(&aligned, &raw, 4096, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    ff_fclose(f);
    return -1;
  }
  char* line = static_cast<char*>(aligned);
  unsigned n = 0;
  bool end = false;
  while (!end && n < 256) {
    unsigned len = 0;
    for (;;) {
      char c = 0;
      if (ff_fread(&c, 1, 1, f) != 1) {
        end = true;
        break;
      }
      if (c == '\n') break;
      if (len + 1 >= 4096) {
        printk("line buffer overflow!");
        end = true;
        break;
      }
      line[len++] = c;
    }
    line[len] = '\0';
    char* at = line;
    for (char* t; n < 256 && (t = next_token(&at, " :\t\n${}[]();\r")) != nullptr;)
      if (is_number(t)) table[n++] = static_cast<uint8_t>(to_long(t));
  }
  ff_fclose(f);
  (void)rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  if (n < 256) printk("Error: coring table entries %d not enough!!!", static_cast<int>(n));
  return 0;
}

}  // namespace

int opt_shp(void*, int argc, char** argv) {
  const char* part = arg(argc, argv, 2);
  const char* a3 = arg(argc, argv, 3);
  const uintptr_t mode = is2_sharpening_mode;
  uint8_t b[256] = {};
  auto bad = [&] {
    shp_usage(name0(argc, argv));
    return -1;
  };
  if (*part == '\0' || is_help(part)) return bad();
  if (std::strcmp(part, "mode") == 0) {
    if (*a3 == '\0') {
      test_printf("current sharpening mode: %d\n", is2_sharpening_mode);
      return 0;
    }
    if (!is_number(a3)) return bad();
    is2_sharpening_mode = static_cast<uint8_t>(to_long(a3));
    return 0;
  }
  for (const ShpPart& p : kByteParts) {
    if (std::strcmp(part, p.name) != 0) continue;
    (void)cmd(p.get, mode, reinterpret_cast<uintptr_t>(b));
    if (*a3 == '\0') {
      shp_report(p.name, b);
      return 0;
    }
    if (!is_number(a3)) return bad();
    for (unsigned i = 0; i < p.values; ++i) put8(b, i, v(argc, argv, 3 + static_cast<int>(i)));
    (void)cmd(p.set, mode, reinterpret_cast<uintptr_t>(b));
    return 0;
  }
  if (std::strcmp(part, "fir_mode") == 0) {
    if (*a3 == '\0') {
      test_printf("Current sharpening FIR mode: not implemented yet\n");
      return 0;
    }
    if (!is_number(a3)) return bad();
    const int r = cmd(0xb6001108, mode, static_cast<uint8_t>(to_long(a3)));
    if (r == -1) return bad();
    return r;
  }
  if (std::strcmp(part, "fir") == 0) {
    (void)cmd(0xb60010f3, mode, reinterpret_cast<uintptr_t>(b));
    if (*a3 == '\0') {
      test_printf("current sharpening FIR settings: strength: %d\n\tFIR coefficient: %d %d %d %d %d %d\n",
                  static_cast<int>(u32(b, 0)), s16(b, 4), s16(b, 6), s16(b, 8), s16(b, 10), s16(b, 12), s16(b, 14));
      return 0;
    }
    if (!is_number(a3)) return bad();
    const int32_t strength = to_long(a3);
    put32(b, 0, strength);
    if (strength == -1)
      for (int i = 0; i < 10; ++i) put16(b, 4 + 2 * static_cast<unsigned>(i), v(argc, argv, 4 + i));
    (void)cmd(0xb60010f2, mode, reinterpret_cast<uintptr_t>(b));
    return 0;
  }
  if (std::strcmp(part, "spat") == 0) {
    (void)cmd(0xb60010fd, mode, reinterpret_cast<uintptr_t>(b));
    if (*a3 == '\0') {
      test_printf(
          "current sharpening spatial filter settings:\n\tisotropic_strength: %d directional_strength: %d "
          "edge_threshold: %d\n",
          b[0], b[1], u16(b, 2));
      return 0;
    }
    if (!is_number(a3)) return bad();
    put8(b, 0, to_long(a3));
    put8(b, 1, v(argc, argv, 4));
    put16(b, 2, v(argc, argv, 5));
    (void)cmd(0xb60010fc, mode, reinterpret_cast<uintptr_t>(b));
    return 0;
  }
  if (std::strcmp(part, "cor") == 0) {
    (void)cmd(0xb60010f5, mode, reinterpret_cast<uintptr_t>(b));
    if (*a3 == '\0') {
      test_printf("current sharpening coring settings:\n");
      for (unsigned i = 0; i < 256; ++i) test_printf("%d ", b[i]);
      test_printf("\n");
      return 0;
    }
    if (is_number(a3)) return bad();
    if (shp_coring_file(a3, b) != 0) return -1;
    (void)cmd(0xb60010f4, mode, reinterpret_cast<uintptr_t>(b));
    return 0;
  }
  return bad();
}

// ---- MCTF ---------------------------------------------------------------------------

namespace {

// Splits a comma list into up to n values: the count taken.
unsigned comma_values(const char* text, int32_t* out, unsigned n) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s", text);
  unsigned k = 0;
  char* at = buf;
  for (char* t; k < n && (t = next_token(&at, " :\t\n${}[]();,")) != nullptr;) out[k++] = to_long(t);
  return k;
}

}  // namespace

int opt_mctf(void*, int argc, char** argv) {
  const char* a2 = arg(argc, argv, 2);
  if (is_help(a2)) {
    test_printf("Usage: t %s -mctf enable,alpha,threshold_1,threshold_2,y_max_change,u_max_change,v_max_change\n",
                name0(argc, argv));
    return -1;
  }
  uint8_t b[8] = {};
  if (*a2 == '\0') {
    (void)cmd(0xb6001101, 0, reinterpret_cast<uintptr_t>(b));
    test_printf(
        "current MCTF setting: \nenable: %d alpha: %d padding: %d\nthreshold_1: %d threshold_2: %d\n"
        "y_max_change: %d u_max_change: %d v_max_change: %d\n",
        b[0], b[1], b[7], b[2], b[3], b[4], b[5], b[6]);
    return 0;
  }
  int32_t vals[7] = {};
  const unsigned n = comma_values(a2, vals, 7);
  if (n < 7) {
    test_printf("Usage: t %s -mctf: seven values, %u given\n", name0(argc, argv), n);
    return -1;
  }
  for (unsigned i = 0; i < 7; ++i) put8(b, i, vals[i]);
  (void)cmd(0xb6001100, 0, reinterpret_cast<uintptr_t>(b));
  return 0;
}

int opt_mctf_ext(void*, int argc, char** argv) {
  const char* a2 = arg(argc, argv, 2);
  if (is_help(a2)) {
    test_printf("Usage: t %s -mctf_ext enable,mctf_mode,alpha0-3,thres1_0-3,thres2_0-3,edge0-3,y,u,v_max_change\n",
                name0(argc, argv));
    return -1;
  }
  if (*a2 == '\0') {
    test_printf("current MCTF_ext setting: Not implemented in IS2 yet\n");
    return 0;
  }
  int32_t vals[21] = {};
  const unsigned n = comma_values(a2, vals, 21);
  if (n < 21 || ops() == nullptr || ops()->video_mctf == nullptr) {
    test_printf("Usage: t %s -mctf_ext: 21 values, %u given\n", name0(argc, argv), n);
    return -1;
  }
  uint8_t rec[21];
  for (unsigned i = 0; i < 21; ++i) rec[i] = static_cast<uint8_t>(vals[i]);
  (void)ops()->video_mctf(rec);
  return 0;
}

// ---- 3A statistics ------------------------------------------------------------------

namespace {

void grid(const uint8_t* b, unsigned at, unsigned stride, unsigned cols, unsigned rows) {
  for (unsigned r = 0; r < rows; ++r) {
    for (unsigned c = 0; c < cols; ++c) test_printf("%6d ", u16(b, at + stride * (r * cols + c)));
    test_printf("\n");
  }
}
void hist(const char* title, const uint8_t* b, unsigned at) {
  test_printf("%s", title);
  for (unsigned l = 0; l < 8; ++l) {
    for (unsigned i = 0; i < 8; ++i) test_printf("%12d ", u32(b, at + 4 * (8 * l + i)));
    test_printf("\n");
  }
}

void stat_show(const char* what) {
  const uint8_t* c = is2_state.cfa_stat;
  const uint8_t* r = is2_state.rgb_stat;
  // Every grid's size from the CFA block's counts, bounded by its tiles.
  const unsigned awb_c = c[46] > 32 ? 32 : c[46], awb_r = c[47] > 32 ? 32 : c[47];
  const unsigned ae_c = c[48] > 12 ? 12 : c[48], ae_r = c[49] > 8 ? 8 : c[49];
  const unsigned af_c = c[50] > 8 ? 8 : c[50], af_r = c[51] > 5 ? 5 : c[51];
  if (std::strcmp(what, "ae") == 0) {
    const unsigned at = 10368;
    test_printf("Current CFA AE statistics\n");
    grid(c, at, 6, ae_c, ae_r);
    test_printf("Current CFA AE Count_min\n");
    grid(c, at + 2, 6, ae_c, ae_r);
    test_printf("Current CFA AE Count_max\n");
    grid(c, at + 4, 6, ae_c, ae_r);
    test_printf("Current CFA AE tile width: %d\n", u16(c, 22));
    test_printf("Current CFA AE tile height: %d\n", u16(c, 24));
    test_printf("Current CFA AE lin_Y shift: %d\n\n", u16(c, 28));
    test_printf("Current RGB AE statistics\n");
    grid(r, 368, 2, ae_c, ae_r);
    test_printf("Current RGB AE tile width: %d\n", u16(r, 22));
    test_printf("Current RGB AE tile height: %d\n", u16(r, 24));
    test_printf("Current RGB AE Y shift: %d\n\n", u16(r, 26));
  } else if (std::strcmp(what, "awb") == 0) {
    static const char* const kHead[5] = {"---  Red statistics   ---\n", "---  Green statistics   ---\n",
                                         "---  Blue statistics   ---\n", "---  Count_min   ---\n",
                                         "---  Count_max   ---\n"};
    test_printf("Current CFA AWB statistics\n");
    for (unsigned k = 0; k < 5; ++k) {
      test_printf("%s", kHead[k]);
      grid(c, 128 + 2 * k, 10, awb_c, awb_r);
    }
    test_printf("Current CFA AWB tile act_width: %d\n", u16(c, 8));
    test_printf("Current CFA AWB tile act_height: %d\n", u16(c, 10));
    test_printf("Current CFA AWB RGB shift: %d\n\n", u16(c, 12));
  } else if (std::strcmp(what, "af") == 0) {
    static const char* const kHead[3] = {"---  Y statistics   ---\n", "---  FV1 statistics   ---\n",
                                         "---  FV2 statistics   ---\n"};
    test_printf("Current CFA AF statistics\n");
    for (unsigned k = 0; k < 3; ++k) {
      test_printf("%s", kHead[k]);
      grid(c, 10944 + 2 * k, 6, af_c, af_r);
    }
    test_printf("Current CFA AF tile act_width: %d\n", u16(c, 38));
    test_printf("Current CFA AF tile act_height: %d\n", u16(c, 40));
    test_printf("Current CFA AF Y shift: %d\n\n", u16(c, 44));
    test_printf("Current RGB AF statistics\n");
    for (unsigned k = 0; k < 3; ++k) {
      test_printf("%s", kHead[k]);
      grid(r, 128 + 2 * k, 6, af_c, af_r);
    }
    test_printf("Current RGB AF tile act_width: %d\n", u16(r, 38));
    test_printf("Current RGB AF tile act_height: %d\n", u16(r, 40));
    test_printf("Current RGB AF Y shift: %d\n\n", u16(r, 42));
  } else if (std::strcmp(what, "hist") == 0) {
    test_printf("Current CFA Histogram statistics\n");
    hist("---  R Histogram   ---\n", c, 11184);
    hist("---  G Histogram   ---\n", c, 11440);
    hist("---  B Histogram   ---\n", c, 11696);
    hist("---  Y Histogram   ---\n", c, 11952);
    test_printf("Current RGB Histogram statistics\n");
    hist("---  Y Histogram   ---\n", r, 560);
    hist("---  R Histogram   ---\n", r, 816);
    hist("---  G Histogram   ---\n", r, 1072);
    hist("---  B Histogram   ---\n", r, 1328);
  }
}

int stat_copy() {
  if (ops() == nullptr || ops()->aaa_stat_setup == nullptr) return -1;
  return ops()->aaa_stat_setup(is2_state.rgb_stat, is2_state.cfa_stat);
}

}  // namespace

int opt_stat(void*, int argc, char** argv) {
  uint8_t b[56] = {};
  (void)cmd(0xb6001085, 0, reinterpret_cast<uintptr_t>(b));
  const char* a2 = arg(argc, argv, 2);
  const char* a3 = arg(argc, argv, 3);
  if (*a2 == '\0') {
    test_printf(
        "current AWB statistics tile settings:\nawb_tile_num_col:%d\nawb_tile_num_row:%d\n"
        "awb_tile_col_start:%d\nawb_tile_row_start:%d\nawb_tile_width:%d\nawb_tile_height:%d\n"
        "awb_tile_active_width:%d\nawb_tile_active_height:%d\nawb_pix_min_value:%d\nawb_pix_max_value:%d\n",
        u16(b, 0), u16(b, 2), u16(b, 4), u16(b, 6), u16(b, 8), u16(b, 10), u16(b, 12), u16(b, 14), u32(b, 16),
        u32(b, 20));
    test_printf(
        "current AE statistics tile settings:\nae_tile_num_col:%d\nae_tile_num_row:%d\nae_tile_col_start:%d\n"
        "ae_tile_row_start:%d\nae_tile_width:%d\nae_tile_height:%d\nae_pix_min_value:%d\n"
        "ae_pix_max_value:%d\n",
        u16(b, 24), u16(b, 26), u16(b, 28), u16(b, 30), u16(b, 32), u16(b, 34), u16(b, 36), u16(b, 38));
    test_printf(
        "current AF statistics tile settings:\naf_tile_num_col:%d\naf_tile_num_row:%d\naf_tile_col_start:%d\n"
        "af_tile_row_start:%d\naf_tile_width:%d\naf_tile_height:%d\naf_tile_active_width:%d\n"
        "af_tile_active_height:%d\n",
        u16(b, 40), u16(b, 42), u16(b, 44), u16(b, 46), u16(b, 48), u16(b, 50), u16(b, 52), u16(b, 54));
    return 0;
  }
  if (std::strcmp(a2, "config") == 0) {
    if (std::strcmp(a3, "ae") == 0) {
      for (int i = 0; i < 8; ++i) put16(b, 24 + 2 * static_cast<unsigned>(i), v(argc, argv, 4 + i));
    } else if (std::strcmp(a3, "awb") == 0) {
      for (int i = 0; i < 8; ++i) put16(b, 2 * static_cast<unsigned>(i), v(argc, argv, 4 + i));
      put32(b, 16, v(argc, argv, 12));
      put32(b, 20, v(argc, argv, 13));
    } else if (std::strcmp(a3, "af") == 0) {
      for (int i = 0; i < 8; ++i) put16(b, 40 + 2 * static_cast<unsigned>(i), v(argc, argv, 4 + i));
    }
    (void)cmd(0xb6001084, 0, reinterpret_cast<uintptr_t>(b));
    return 0;
  }
  if (std::strcmp(a2, "show") == 0) {
    if (stat_copy() != 0) {
      test_printf("no 3A statistics available\n");
      return -1;
    }
    stat_show(a3);
    return 0;
  }
  if (std::strcmp(a2, "dump") == 0) {
    const char* cfa_name = arg(argc, argv, 4);
    if (*a3 == '\0' || *cfa_name == '\0') {
      test_printf("Usage: t %s -stat dump [rgb_file] [cfa_file]\n", name0(argc, argv));
      return -1;
    }
    if (stat_copy() != 0) {
      test_printf("no 3A statistics available\n");
      return -1;
    }
    printk("Write RGB statistics to %s", a3);
    if (write_file(a3, is2_state.rgb_stat, kRgbStat) != 0) return -1;
    printk("Write CFA statistics to %s", cfa_name);
    return write_file(cfa_name, is2_state.cfa_stat, kCfaStat) != 0 ? -1 : 0;
  }
  test_printf("Usage: t %s -stat [config ae|awb|af values...] [show ae|awb|af|hist] [dump rgb_file cfa_file]\n",
              name0(argc, argv));
  return -1;
}

// ---- IDSP utilities -----------------------------------------------------------------

namespace {

// The record of the component's IDSP dump: the UTF-16 name and the id.
struct DumpArg {
  const uint16_t* name;
  uint32_t id;
};

// One IDSP output dumped to "<drv>:\<prefix>_<id>.bin" (15 characters at
// most): the component's answer, -2 for a longer name (nothing sent).
int idsp_dump_one(const char* drv, const char* prefix, uint32_t id) {
  char name[16];
  const int n = std::snprintf(name, sizeof name, "%s:\\%s_%u.bin", drv, prefix, static_cast<unsigned>(id));
  if (n < 0 || static_cast<unsigned>(n) >= sizeof name) {
    test_printf("IDSP dump name %s:\\%s_%u.bin is longer than 15 characters\n", drv, prefix, static_cast<unsigned>(id));
    return -2;
  }
  uint16_t wide[16];
  for (int i = 0; i <= n; ++i) wide[i] = static_cast<uint8_t>(name[i]);
  DumpArg rec = {wide, id};
  return cmd(0xb6001037, reinterpret_cast<uintptr_t>(wide), reinterpret_cast<uintptr_t>(&rec));
}

void idsp_usage(const char* n) {
  test_printf(
      "Usage: t %s -idsp dump [drv] [prefix] [id]\n"
      "       t %s -idsp debug [module] [level] [thread_disable_mask]\n"
      "\tmodule: 0:ALL, 1:ENCODER, 2:DECODER, 3:IDSP, 4:VOUT, 5:API\n"
      "\tlevel: 0:OFF, 1:NORMAL, 2:VERBOSE, 3:DEBUG\n"
      "       t %s -idsp update [filename] [section id]\n"
      "       t %s -idsp evaluate [mode] [param1] ... [param8]\n",
      n, n, n, n);
}

// One IDSP section from a file: the file read whole into a 32-byte aligned
// buffer of pool 1, the section updated from it, a second for the DSP to
// take it, the buffer released. A file that does not open or read whole
// sends nothing.
int idsp_update(const char* path, uint32_t section) {
  FF_STAT st{};
  FF_FILE* f = nullptr;
  if (ff_fstat(path, &st) != 0 || st.size == 0 || st.size > 0x7fffffffu || (f = ff_fopen(path, "rb")) == nullptr) {
    test_printf("Can't read the file %s \n", path);
    return -1;
  }
  const uint32_t size = static_cast<uint32_t>(st.size);
  void* raw = nullptr;
  void* buf = nullptr;
  if (get_align_buf(&buf, &raw, size, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    ff_fclose(f);
    test_printf("no memory for the %u bytes of %s\n", static_cast<unsigned>(size), path);
    return -1;
  }
  const uint32_t got = ff_fread(buf, 1, size, f);
  ff_fclose(f);
  int r = -1;
  if (got != size) {
    test_printf("Can't read the file %s \n", path);
  } else {
    uint8_t rec[12];
    put16(rec, 0, static_cast<int32_t>(section & 0xffu));
    rec[2] = 0xff;
    rec[3] = 0xff;
    put32(rec, 4, static_cast<int32_t>(dram_bus(buf)));
    put32(rec, 8, static_cast<int32_t>(size));
    if (ops() != nullptr && ops()->idsp_update_section != nullptr) r = ops()->idsp_update_section(rec);
    dly_tsk(1000);
  }
  (void)rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return r;
}

}  // namespace

int opt_idsp(void*, int argc, char** argv) {
  const char* sub = arg(argc, argv, 2);
  if (argc < 3 || is_help(sub)) {
    idsp_usage(name0(argc, argv));
    return -1;
  }
  if (std::strcmp(sub, "dump") == 0) {
    const char* drv = arg(argc, argv, 3);
    const char* prefix = arg(argc, argv, 4);
    if (*drv == '\0' || *prefix == '\0') {
      idsp_usage(name0(argc, argv));
      return -1;
    }
    ID tid = 0;
    (void)get_tid(&tid);
    const int was = fs_get_task_codemode(tid);
    (void)fs_set_task_codemode(tid, 1);
    if (argc == 6) {
      const uint32_t id = static_cast<uint32_t>(v(argc, argv, 5)) & 0xffu;
      if (id <= 7 || id == 100)
        (void)idsp_dump_one(drv, prefix, id);
      else
        printk("Warning: output_id %d is not supported!!!", static_cast<int>(id));
    } else {
      for (uint32_t id = 1; id <= 5; ++id) {
        if (idsp_dump_one(drv, prefix, id) == -2) break;
        dly_tsk(2000);
      }
    }
    (void)fs_set_task_codemode(tid, was);
    return 0;
  }
  if (std::strcmp(sub, "debug") == 0) {
    const uint32_t rec[3] = {static_cast<uint32_t>(v(argc, argv, 3)) & 0xffu,
                             static_cast<uint32_t>(v(argc, argv, 4)) & 0xffu,
                             static_cast<uint32_t>(v(argc, argv, 5)) & 0xffu};
    return cmd(0xb6001039, reinterpret_cast<uintptr_t>(rec), 0);
  }
  if (std::strcmp(sub, "update") == 0) return idsp_update(arg(argc, argv, 3), static_cast<uint32_t>(v(argc, argv, 4)));
  if (std::strcmp(sub, "evaluate") == 0) {
    // The mode when it is a number; the parameters while each is one, those
    // not given 0.
    int32_t rec[9] = {};
    if (is_number(arg(argc, argv, 3))) rec[0] = v(argc, argv, 3);
    for (int i = 0; i < 8; ++i) {
      const char* p = arg(argc, argv, 4 + i);
      if (*p == '\0' || !is_number(p)) break;
      rec[1 + i] = to_long(p);
    }
    if (ops() == nullptr || ops()->idsp_evaluate == nullptr) return -1;
    return ops()->idsp_evaluate(rec);
  }
  idsp_usage(name0(argc, argv));
  return -1;
}

// ---- low- and high-ISO verification -------------------------------------------------

namespace {

// Runs fn with the calling task on UTF-16 paths, the path mode restored.
template <typename Fn>
void utf16_paths(Fn fn) {
  ID tid = 0;
  (void)get_tid(&tid);
  const int was = fs_get_task_codemode(tid);
  (void)fs_set_task_codemode(tid, 1);
  fn();
  (void)fs_set_task_codemode(tid, was);
}

}  // namespace

int opt_lowiso(void*, int argc, char** argv) {
  const char* w = arg(argc, argv, 2);
  const is2_test_ops* o = ops();
  if (o != nullptr && o->lowiso_dump && o->lowiso_exec && o->lowiso_debug) {
    if (std::strcmp(w, "dump") == 0) {
      utf16_paths([&] { o->lowiso_dump(); });
      return 0;
    }
    if (std::strcmp(w, "exec") == 0) {
      utf16_paths([&] { (void)o->lowiso_exec(); });
      return 0;
    }
    if (std::strcmp(w, "debug") == 0) {
      utf16_paths([&] { o->lowiso_debug(static_cast<uint8_t>(v(argc, argv, 3))); });
      return 0;
    }
  }
  test_printf("Usage: t %s -lowiso dump, exec, or debug [mode]\n", name0(argc, argv));
  return -1;
}

int opt_highiso(void*, int argc, char** argv) {
  const char* w = arg(argc, argv, 2);
  const is2_test_ops* o = ops();
  if (o != nullptr && o->highiso_dump && o->highiso_prepare && o->highiso_exec && o->highiso_debug) {
    if (std::strcmp(w, "dump") == 0) {
      utf16_paths([&] { o->highiso_dump(); });
      return 0;
    }
    if (std::strcmp(w, "exec") == 0) {
      utf16_paths([&] {
        (void)o->highiso_prepare();
        (void)o->highiso_exec();
      });
      return 0;
    }
    if (std::strcmp(w, "debug") == 0) {
      utf16_paths([&] {
        (void)o->highiso_debug(static_cast<uint32_t>(v(argc, argv, 3)), static_cast<uint32_t>(v(argc, argv, 4)));
      });
      return 0;
    }
  }
  test_printf("Usage: t %s -highiso dump, exec, or debug [mode_maj] [mode_min]\n", name0(argc, argv));
  return -1;
}

void diag_reset() { is2_sharpening_mode = 0; }

}  // namespace is2t
