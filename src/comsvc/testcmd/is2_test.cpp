// The `t is2` command: its dispatcher, option table and the options that
// read a setting block, print it or change it (see is2_test.h); the
// sharpening, statistics, IDSP, MCTF and ISO options are in
// is2_test_diag.cpp.
#include "src/comsvc/testcmd/is2_test.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/is2_test_int.h"
#include "src/fio/fs/ff.h"

namespace is2t {

Is2State is2_state;
uint8_t is2_sharpening_mode;

namespace {

const is2_test_ops* g_ops;

// Sizes of the blocks the component keeps.
constexpr uint32_t kCc3dSize = 17536, kCcRegSize = 18752, kToneSize = 1540;
// The largest FPN test map the command gives the pipeline (a 1-bit map of
// a 4096 x 3072 picture is 1.5 MiB).
constexpr uint32_t kFpnMapMax = 0x200000;

}  // namespace

const is2_test_ops* ops() { return g_ops; }

const char* arg(int argc, char** argv, int i) {
  if (argv == nullptr || i < 0 || i >= argc || argv[i] == nullptr) return "";
  return argv[i];
}

bool is_number(const char* s) {
  if (*s == '-') ++s;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

int32_t to_long(const char* s) {
  const long v = std::strtol(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool is_help(const char* s) { return std::strcmp(s, "--help") == 0 || std::strcmp(s, "help") == 0; }

int cmd(uint32_t code, uintptr_t p1, uintptr_t p2) {
  if (g_ops == nullptr || g_ops->cmd == nullptr) return -1;
  return g_ops->cmd(code, p1, p2);
}

int32_t read_file(const char* path, void* dst, uint32_t n) {
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) {
    test_printf("Can't read the file %s \n", path);
    return -1;
  }
  const uint32_t got = ff_fread(dst, 1, n, f);
  ff_fclose(f);
  return static_cast<int32_t>(got);
}

int write_file(const char* path, const void* src, uint32_t n) {
  FF_FILE* f = ff_fopen(path, "w");
  if (f == nullptr) {
    test_printf("ff_fopen %s fail.\n", path);
    return -1;
  }
  int r = 0;
  if (ff_fwrite(src, 1, n, f) != n) {
    test_printf("ff_fwrite %s fail.\n", path);
    r = -1;
  }
  if (ff_fclose(f) != 0) r = -1;
  return r;
}

void put8(uint8_t* b, unsigned off, int32_t v) { b[off] = static_cast<uint8_t>(v); }
void put16(uint8_t* b, unsigned off, int32_t v) { store_le16(b + off, static_cast<uint16_t>(v)); }
void put32(uint8_t* b, unsigned off, int32_t v) { store_le32(b + off, static_cast<uint32_t>(v)); }
int s16(const uint8_t* b, unsigned off) { return static_cast<int16_t>(load_le16(b + off)); }
unsigned u16(const uint8_t* b, unsigned off) { return load_le16(b + off); }
unsigned u32(const uint8_t* b, unsigned off) { return load_le32(b + off); }

namespace {

// The block of the current option (one shell command runs at a time).
uint8_t g_blk[kToneSize];

// The FPN test map the -fpn option hands to the pipeline: a buffer of its
// own, as large as the map the values describe (never a few bytes of the
// command's own that the pipeline would read past).
struct FpnMap {
  void* raw;
  uint8_t* map;
  uint32_t size;
} is2_fpn_test_map;

// ---- the common option pattern ------------------------------------------------

// One option of the common pattern: its codes, block size, values, usage,
// report and how the values fill the block.
struct Common {
  uint32_t get, set;
  uint16_t size;
  bool value;  // the set passes the value's low 8 bits as p2 itself
  const char* usage;
  void (*report)(const uint8_t* b);
  int (*fill)(uint8_t* b, int argc, char** argv);  // 0, or -1: usage
};

int common(const Common& o, int argc, char** argv) {
  const char* a2 = arg(argc, argv, 2);
  std::memset(g_blk, 0, sizeof g_blk);
  if (!o.value) (void)cmd(o.get, 0, reinterpret_cast<uintptr_t>(g_blk));
  if (is_help(a2)) {
    test_printf(o.usage, arg(argc, argv, 0));
    return -1;
  }
  if (*a2 == '\0') {
    if (o.value) (void)cmd(o.get, 0, reinterpret_cast<uintptr_t>(g_blk));
    o.report(g_blk);
    return 0;
  }
  if (!is_number(a2)) {
    test_printf(o.usage, arg(argc, argv, 0));
    return -1;
  }
  if (o.fill(g_blk, argc, argv) != 0) {
    test_printf(o.usage, arg(argc, argv, 0));
    return -1;
  }
  if (o.value)
    (void)cmd(o.set, 0, g_blk[0]);
  else
    (void)cmd(o.set, 0, reinterpret_cast<uintptr_t>(g_blk));
  return 0;
}

int32_t v(int argc, char** argv, int i) { return to_long(arg(argc, argv, i)); }

// Reads a file into a table of the pipeline whose address the get gave.
int load_table(uint32_t get, uint32_t set, uint32_t size, const char* report, const char* usage, int argc,
               char** argv) {
  const char* a2 = arg(argc, argv, 2);
  uint32_t addr = 0;
  (void)cmd(get, 0, reinterpret_cast<uintptr_t>(&addr));
  if (*a2 == '\0') {
    test_printf(report, static_cast<unsigned>(addr));
    return 0;
  }
  if (std::strcmp(a2, "load") != 0) {
    test_printf(usage, arg(argc, argv, 0));
    return -1;
  }
  uint8_t* table = static_cast<uint8_t*>(dram_ptr(addr));
  if (table == nullptr) {
    test_printf("no table to load into\n");
    return -1;
  }
  if (read_file(arg(argc, argv, 3), table, size) < 0) return -1;
  clean_d_cache(addr, size);
  (void)cmd(set, 0, reinterpret_cast<uintptr_t>(&addr));
  return 0;
}

// ---- the options ---------------------------------------------------------------

int opt_blc(void*, int argc, char** argv) {
  static const Common o = {0xb6001051,
                           0xb6001050,
                           8,
                           false,
                           "Usage: t %s -blc [r_black] [g_black] [b_black]\n",
                           [](const uint8_t* b) {
                             test_printf("current black level: %d %d %d %d\n", s16(b, 6), s16(b, 4), s16(b, 2),
                                         s16(b, 0));
                           },
                           [](uint8_t* b, int c, char** a) {
                             put16(b, 0, v(c, a, 2));
                             put16(b, 2, v(c, a, 3));
                             put16(b, 4, v(c, a, 3));
                             put16(b, 6, v(c, a, 4));
                             return 0;
                           }};
  return common(o, argc, argv);
}

int opt_wb(void*, int argc, char** argv) {
  static const Common o = {
      0xb600105f,
      0xb600105e,
      6,
      false,
      "Usage: t %s -wb [r_gain] [g_gain] [b_gain]\n",
      [](const uint8_t* b) { test_printf("current wb gain: R:%d G:%d B:%d\n", u16(b, 0), u16(b, 2), u16(b, 4)); },
      [](uint8_t* b, int c, char** a) {
        for (int i = 0; i < 3; ++i) put16(b, 2 * i, v(c, a, 2 + i));
        return 0;
      }};
  return common(o, argc, argv);
}

int opt_r2y(void*, int argc, char** argv) {
  static const Common o = {0xb6001069,
                           0xb6001068,
                           28,
                           false,
                           "Usage: t %s -r2y [r2y_mat_0]...[r2y_mat_8] [y_off] [u_off] [v_off]\n",
                           [](const uint8_t* b) {
                             test_printf("current R2Y Matrix: %4d %4d %4d\n", s16(b, 0), s16(b, 2), s16(b, 4));
                             for (unsigned r = 1; r < 3; ++r)
                               test_printf("                    %4d %4d %4d\n", s16(b, 6 * r), s16(b, 6 * r + 2),
                                           s16(b, 6 * r + 4));
                             test_printf("current YUV offset: Y:%4d U:%4d V:%4d\n", s16(b, 18), s16(b, 20), s16(b, 22));
                           },
                           [](uint8_t* b, int c, char** a) {
                             for (int i = 0; i < 12; ++i) put16(b, 2 * i, v(c, a, 2 + i));
                             return 0;
                           }};
  return common(o, argc, argv);
}

int opt_cc(void*, int argc, char** argv) {
  return load_table(0xb6001065, 0xb6001064, kCc3dSize, "current cc 3d table addr:0x%8x\n",
                    "Usage: t %s -cc load [cc_3d_path]\n", argc, argv);
}

int opt_cc_reg(void*, int argc, char** argv) {
  return load_table(0xb6001107, 0xb6001106, kCcRegSize, "current cc reg table addr:0x%8x\n",
                    "Usage: t %s -cc_reg load [cc_reg_path]\n", argc, argv);
}

int opt_tone(void*, int argc, char** argv) {
  const char* usage = "Usage: t %s -tone load [tone_path], or set_linear\n";
  const char* a2 = arg(argc, argv, 2);
  std::memset(g_blk, 0, sizeof g_blk);
  (void)cmd(0xb6001067, 0, reinterpret_cast<uintptr_t>(g_blk));
  if (*a2 == '\0') {
    static const char* const kLabel[3] = {"RED  ", "GREEN", "BLUE "};
    for (unsigned c = 0; c < 3; ++c) {
      test_printf("Current tone curve %s\n", kLabel[c]);
      for (unsigned l = 0; l < 16; ++l) {
        for (unsigned i = 0; i < 16; ++i) test_printf("%4d ", u16(g_blk, 512 * c + 2 * (16 * l + i)));
        test_printf("\n");
      }
    }
    return 0;
  }
  if (std::strcmp(a2, "load") == 0) {
    if (read_file(arg(argc, argv, 3), g_blk, kToneSize) < 0) return -1;
  } else if (std::strcmp(a2, "set_linear") == 0) {
    for (unsigned c = 0; c < 3; ++c)
      for (unsigned i = 0; i < 256; ++i) put16(g_blk, 512 * c + 2 * i, static_cast<int32_t>(4 * i));
  } else {
    test_printf(usage, arg(argc, argv, 0));
    return -1;
  }
  (void)cmd(0xb6001066, 0, reinterpret_cast<uintptr_t>(g_blk));
  return 0;
}

int opt_dpc(void*, int argc, char** argv) {
  static const Common o = {0xb6001055,
                           0xb6001054,
                           3,
                           false,
                           "Usage: t %s -dpc [enable] [hot_str] [dark_str]\n",
                           [](const uint8_t* b) {
                             test_printf(
                                 "current dynamic bad pixel correction setting: enable:%d hot_str:%d dark_str:%d\n",
                                 b[0], b[1], b[2]);
                           },
                           [](uint8_t* b, int c, char** a) {
                             for (int i = 0; i < 3; ++i) put8(b, static_cast<unsigned>(i), v(c, a, 2 + i));
                             return 0;
                           }};
  return common(o, argc, argv);
}

// The FPN map: width, height and pitch describe a 1-bit map of pitch bytes
// a row, which the pipeline reads whole; the command gives it a buffer of
// that size filled with the value (never a few bytes of its own).
int fpn_fill(uint8_t* b, int c, char** a) {
  const int32_t enable = v(c, a, 2), val = v(c, a, 3);
  const int32_t w = v(c, a, 4), h = v(c, a, 5), pitch = v(c, a, 6);
  put8(b, 0, enable);
  put16(b, 2, w);
  put16(b, 4, h);
  put16(b, 6, pitch);
  if (enable == 0) return 0;
  if (w <= 0 || h <= 0 || pitch <= 0 || w > 0xffff || h > 0xffff || pitch > 0xffff || pitch < (w + 7) / 8 ||
      static_cast<uint32_t>(pitch) * static_cast<uint32_t>(h) > kFpnMapMax) {
    test_printf("FPN map %d x %d, pitch %d: not a map this command can give (pitch >= width / 8, at most %u bytes)\n",
                static_cast<int>(w), static_cast<int>(h), static_cast<int>(pitch), static_cast<unsigned>(kFpnMapMax));
    return -1;
  }
  const uint32_t size = static_cast<uint32_t>(pitch) * static_cast<uint32_t>(h);
  if (is2_fpn_test_map.map != nullptr && is2_fpn_test_map.size != size) {
    (void)rel_align_buf(is2_fpn_test_map.raw, ALIGN_BUF_POOL_GENERAL);
    is2_fpn_test_map = {};
  }
  if (is2_fpn_test_map.map == nullptr) {
    void* aligned = nullptr;
    if (get_align_buf(&aligned, &is2_fpn_test_map.raw, size, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
      test_printf("no memory for an FPN map of %u bytes\n", static_cast<unsigned>(size));
      return -1;
    }
    is2_fpn_test_map.map = static_cast<uint8_t*>(aligned);
    is2_fpn_test_map.size = size;
  }
  std::memset(is2_fpn_test_map.map, static_cast<uint8_t>(val), size);
  clean_d_cache(dram_bus(is2_fpn_test_map.map), size);
  put32(b, 8, static_cast<int32_t>(dram_bus(is2_fpn_test_map.map)));
  return 0;
}

int opt_fpn(void*, int argc, char** argv) {
  static const Common o = {0xb6001053,
                           0xb6001052,
                           16,
                           false,
                           "Usage: t %s -fpn [enable] [val] [w] [h] [pitch]\n"
                           "\tenable: 0 disable, 3 enable; val: the map's bytes; pitch: bytes a row\n",
                           [](const uint8_t* b) {
                             test_printf(
                                 "current FPN setting: enable:%d FPN map address:0x%x width:%d height:%d "
                                 "pitch:%d\n",
                                 b[0], static_cast<unsigned>(u32(b, 8)), u16(b, 2), u16(b, 4), u16(b, 6));
                           },
                           fpn_fill};
  return common(o, argc, argv);
}

int opt_aa(void*, int argc, char** argv) {
  static const Common o = {0xb600105b,
                           0xb600105a,
                           4,
                           true,
                           "Usage: t %s -aa [str]\n",
                           [](const uint8_t* b) { test_printf("current antialiasing strength: %d\n", b[0]); },
                           [](uint8_t* b, int c, char** a) {
                             put8(b, 0, v(c, a, 2));
                             return 0;
                           }};
  return common(o, argc, argv);
}

int opt_hfnr(void*, int argc, char** argv) {
  static const Common o = {
      0xb60010f1,
      0xb60010f0,
      4,
      true,
      "Usage: t %s -hfnr [str]\n",
      [](const uint8_t* b) { test_printf("current luma high frequency noise reduction: strength %d\n", b[0]); },
      [](uint8_t* b, int c, char** a) {
        put8(b, 0, v(c, a, 2));
        return 0;
      }};
  return common(o, argc, argv);
}

int opt_lk(void*, int argc, char** argv) {
  static const Common o = {0xb6001057,
                           0xb6001056,
                           8,
                           false,
                           "Usage: t %s -lk [enable] [rr] [rb] [br] [bb] [sat_lvl]\n",
                           [](const uint8_t* b) {
                             test_printf(
                                 "current leakage filter settings: enable:%d alpha_rr:%d alpha_rb:%d "
                                 "alpha_br:%d alpha_bb:%d sat_level:%d\n",
                                 b[0], b[1], b[2], b[3], b[4], u16(b, 6));
                           },
                           [](uint8_t* b, int c, char** a) {
                             for (int i = 0; i < 5; ++i) put8(b, static_cast<unsigned>(i), v(c, a, 2 + i));
                             put16(b, 6, v(c, a, 7));
                             return 0;
                           }};
  return common(o, argc, argv);
}

// CFA noise filter presets: iso centre weights, iso k0 (R, G, B, Close),
// iso k1, direct centre weights, direct k0, direct k1, gradient threshold.
struct CnfPreset {
  const char* name;
  uint8_t iso_w[3];
  uint16_t iso_k0[4];
  uint8_t iso_k1[3];
  uint32_t dir_w[3], dir_k0[3], dir_k1[3], grad;
};
constexpr CnfPreset kCnf[3] = {
    {"weak", {10, 10, 10}, {1600, 1600, 1600, 1600}, {0, 0, 0}, {10, 10, 10}, {1600, 1600, 1600}, {0, 0, 0}, 341},
    {"mid", {4, 6, 4}, {90, 50, 60, 60}, {6, 6, 6}, {4, 6, 4}, {90, 90, 90}, {6, 6, 6}, 341},
    {"strong", {1, 1, 1}, {10000, 10000, 10000, 60}, {6, 6, 6}, {1, 1, 1}, {10000, 10000, 10000}, {6, 6, 6}, 341},
};

int opt_cnf(void*, int argc, char** argv) {
  static const Common o = {0xb6001059,
                           0xb6001058,
                           56,
                           false,
                           "Usage: t %s -cnf [enable] [weak/mid/strong]\n",
                           [](const uint8_t* b) {
                             test_printf("current CFA noise filter settings:\nenable:%d \n", b[0]);
                             test_printf("iso_center_weights R:%d G:%d B:%d \n", b[1], b[2], b[3]);
                             test_printf("iso_thresh_k0 R:%d G:%d B:%d Close:%d \n", u16(b, 4), u16(b, 6), u16(b, 8),
                                         u16(b, 10));
                             test_printf("iso_thresh_k1 R:%d G:%d B:%d \n", b[12], b[13], b[14]);
                             test_printf("direct_center_weights R:%d G:%d B:%d \n", u32(b, 16), u32(b, 20), u32(b, 24));
                             test_printf("direct_thresh_k0 R:%d G:%d B:%d \n", u32(b, 28), u32(b, 32), u32(b, 36));
                             test_printf("direct_thresh_k1 R:%d G:%d B:%d \n", u32(b, 40), u32(b, 44), u32(b, 48));
                             test_printf("direct_grad_thresh:%d\n", u32(b, 52));
                           },
                           [](uint8_t* b, int c, char** a) {
                             put8(b, 0, v(c, a, 2));
                             const char* name = arg(c, a, 3);
                             for (const CnfPreset& p : kCnf) {
                               if (std::strcmp(name, p.name) != 0) continue;
                               for (unsigned i = 0; i < 3; ++i) {
                                 put8(b, 1 + i, p.iso_w[i]);
                                 put8(b, 12 + i, p.iso_k1[i]);
                                 put32(b, 16 + 4 * i, static_cast<int32_t>(p.dir_w[i]));
                                 put32(b, 28 + 4 * i, static_cast<int32_t>(p.dir_k0[i]));
                                 put32(b, 40 + 4 * i, static_cast<int32_t>(p.dir_k1[i]));
                               }
                               for (unsigned i = 0; i < 4; ++i) put16(b, 4 + 2 * i, p.iso_k0[i]);
                               put32(b, 52, static_cast<int32_t>(p.grad));
                             }
                             return 0;
                           }};
  return common(o, argc, argv);
}

// ---- vignette test patterns ----------------------------------------------------

// The four gain tables of the vignette block (red, green even, green odd,
// blue), 33 x 33 u16 each, row by row.
constexpr unsigned kVigSide = 33, kVigTable = kVigSide * kVigSide * 2;

const char kVncUsage[] =
    "Usage: t %s -vnc [enable] [gain_shift] [pattern]\n"
    "\tgain_shift: 0:3.7, 1:2.8, 2:1.9, 3:0.10\n"
    "\tpattern: 0: black line test pattern, 1: horizontal test pattern, 2: vertical test pattern, 3: all black test "
    "pattern, other: unity gain\n";

int opt_vnc(void*, int argc, char** argv) {
  const char* a2 = arg(argc, argv, 2);
  std::memset(g_blk, 0, sizeof g_blk);
  (void)cmd(0xb600105d, 0, reinterpret_cast<uintptr_t>(g_blk));
  if (*a2 == '\0') {
    test_printf(
        "current vignette settings: enable:%d gain_shift:%d\nvignette_red_gain_addr:0x%8x\n"
        "vignette_green_even_gain_addr:0x%8x\nvignette_green_odd_gain_addr:0x%8x\nvignette_blue_gain_addr:0x%8x\n",
        g_blk[0], g_blk[1], u32(g_blk, 4), u32(g_blk, 8), u32(g_blk, 12), u32(g_blk, 16));
    return 0;
  }
  // A gain shift beyond 3 has no unity gain in 16 bits (and is none the
  // pipeline takes): refused before a table is written.
  const int32_t shift = v(argc, argv, 3);
  if (is_help(a2) || !is_number(a2) || shift < 0 || shift > 3) {
    test_printf(kVncUsage, arg(argc, argv, 0));
    return -1;
  }
  uint16_t* t[4];
  for (unsigned i = 0; i < 4; ++i) {
    t[i] = static_cast<uint16_t*>(dram_ptr(u32(g_blk, 4 + 4 * i)));
    if (t[i] == nullptr) {
      test_printf("no vignette gain table to write\n");
      return -1;
    }
  }
  put8(g_blk, 0, v(argc, argv, 2));
  put8(g_blk, 1, shift);
  const uint16_t unity = static_cast<uint16_t>(1u << (shift + 7));
  const int32_t pattern = v(argc, argv, 4);
  auto set = [&](unsigned r, unsigned c, uint16_t g) {
    for (uint16_t* table : t) store_le16(reinterpret_cast<uint8_t*>(table + r * kVigSide + c), g);
  };
  for (unsigned r = 0; r < kVigSide; ++r)
    for (unsigned c = 0; c < kVigSide; ++c) set(r, c, unity);
  switch (pattern) {
    case 0:  // black line test pattern: a black cross
      for (unsigned i = 0; i < kVigSide; ++i) {
        set(16, i, 0);
        set(i, 16, 0);
      }
      break;
    case 1:  // horizontal test pattern: a ramp from 0 to 1023 over the columns
    case 2:  // vertical test pattern: the same over the rows
      for (unsigned k = 0; k < kVigSide; ++k) {
        const uint16_t g = static_cast<uint16_t>((1023 * k + 16) >> 5);
        printk(pattern == 1 ? "column %d gain = %d" : "row %d gain = %d", static_cast<int>(k), g);
        for (unsigned j = 0; j < kVigSide; ++j) {
          if (pattern == 1)
            set(j, k, g);
          else
            set(k, j, g);
        }
      }
      break;
    case 3:  // all black test pattern
      for (unsigned r = 0; r < kVigSide; ++r)
        for (unsigned c = 0; c < kVigSide; ++c) set(r, c, 0);
      break;
    default: break;
  }
  for (unsigned i = 0; i < 4; ++i) clean_d_cache(u32(g_blk, 4 + 4 * i), kVigTable);
  (void)cmd(0xb6001125, 0, reinterpret_cast<uintptr_t>(g_blk));
  (void)cmd(0xb6001127, 0, 0);
  (void)cmd(0xb6001125, 1, reinterpret_cast<uintptr_t>(g_blk));
  return 0;
}

// A gain-curve table of n u16 read from a file into the block at off.
int curve_from_file(uint8_t* b, unsigned off, unsigned n, const char* path) {
  uint8_t raw[512];
  const int32_t got = read_file(path, raw, 2 * n);
  if (got < 0) return -1;
  if (static_cast<uint32_t>(got) < 2 * n) {
    test_printf("gain curve %s: %d of %u bytes\n", path, static_cast<int>(got), 2 * n);
    return -1;
  }
  std::memcpy(b + off, raw, 2 * n);
  return 0;
}

void print_curve(const uint8_t* b, unsigned off, unsigned lines) {
  test_printf("Current gain_curve_table\n");
  for (unsigned l = 0; l < lines; ++l) {
    for (unsigned i = 0; i < 16; ++i) test_printf("%4d ", u16(b, off + 2 * (16 * l + i)));
    test_printf("\n");
  }
}

int opt_le(void*, int argc, char** argv) {
  static const Common o = {0xb6001063,
                           0xb6001062,
                           518,
                           false,
                           "Usage: t %s -le [enable] [rad] [lum_wgt_r] [lum_wgt_g] [lum_wgt_b] [lum_wgt_shift] "
                           "[gain_curve_path]\n",
                           [](const uint8_t* b) {
                             test_printf(
                                 "current local exposure settings: enable:%d radius:%d\nluma_weight_red:%d\n"
                                 "luma_weight_green:%d\nluma_weight_blue:%d\nluma_weight_shift:%d\n",
                                 b[0], b[1], b[2], b[3], b[4], b[5]);
                             print_curve(b, 6, 16);
                           },
                           [](uint8_t* b, int c, char** a) {
                             for (int i = 0; i < 6; ++i) put8(b, static_cast<unsigned>(i), v(c, a, 2 + i));
                             return curve_from_file(b, 6, 256, arg(c, a, 8));
                           }};
  return common(o, argc, argv);
}

int opt_cs(void*, int argc, char** argv) {
  static const Common o = {0xb600106b,
                           0xb600106a,
                           258,
                           false,
                           "Usage: t %s -cs [enable] [gain_curve_path]\n",
                           [](const uint8_t* b) {
                             test_printf("current chroma scale settings: enable:%d\n", b[0]);
                             print_curve(b, 2, 8);
                           },
                           [](uint8_t* b, int c, char** a) {
                             put8(b, 0, v(c, a, 2));
                             return curve_from_file(b, 2, 128, arg(c, a, 3));
                           }};
  return common(o, argc, argv);
}

int opt_cmf(void*, int argc, char** argv) {
  static const Common o = {0xb600106d,
                           0xb600106c,
                           8,
                           false,
                           "Usage: t %s -cmf [enable] [cb_str] [cr_str]\n",
                           [](const uint8_t* b) {
                             test_printf(
                                 "current chroma median filter settings: enable:%d cb_strength:%d "
                                 "cr_strength:%d\n",
                                 u32(b, 0), u16(b, 4), u16(b, 6));
                           },
                           [](uint8_t* b, int c, char** a) {
                             put32(b, 0, v(c, a, 2));
                             put16(b, 4, v(c, a, 3));
                             put16(b, 6, v(c, a, 4));
                             return 0;
                           }};
  return common(o, argc, argv);
}

int opt_cnr(void*, int argc, char** argv) {
  static const Common o = {0xb6001111,
                           0xb6001110,
                           6,
                           false,
                           "Usage: t %s -cnr [str] [rad] [adap]\n",
                           [](const uint8_t* b) {
                             test_printf(
                                 "current chroma noise reduction setting:\nchroma_strength: %d chroma_radius: "
                                 "%d chroma_adaptation: %d\n",
                                 u16(b, 0), u16(b, 2), b[4]);
                           },
                           [](uint8_t* b, int c, char** a) {
                             put16(b, 0, v(c, a, 2));
                             put16(b, 2, v(c, a, 3));
                             put8(b, 4, v(c, a, 4));
                             return 0;
                           }};
  return common(o, argc, argv);
}

int opt_defblc(void*, int argc, char** argv) {
  const char* a2 = arg(argc, argv, 2);
  if (*a2 == '\0') {
    test_printf("current def blc setting : Not implemented in IS2 yet\n");
    return 0;
  }
  if (!is_number(a2) || g_ops == nullptr || g_ops->def_blc == nullptr) {
    test_printf("Usage: t %s -defblc [enable]\n", arg(argc, argv, 0));
    return -1;
  }
  return g_ops->def_blc(static_cast<uint32_t>(to_long(a2)) & 0xffu);
}

int opt_art(void*, int argc, char** argv) {
  const char* a2 = arg(argc, argv, 2);
  if (*a2 == '\0') {
    test_printf("current ART effect setting : Not implemented in IS2 yet\n");
    return 0;
  }
  if (!is_number(a2) || g_ops == nullptr || g_ops->art_strength == nullptr) {
    test_printf("Usage: t %s -art [str]\n", arg(argc, argv, 0));
    return -1;
  }
  return g_ops->art_strength(static_cast<uint32_t>(to_long(a2)) & 0xffu);
}

// The option table: handler, hidden (non-zero: left out of the list, still
// called when named), name, help; ended by a null handler.
struct Is2Option {
  int (*handler)(void*, int, char**);
  uint32_t hidden;
  const char* name;
  const char* help;
};
const Is2Option IS2_OPTION[] = {
    {opt_blc, 0, "-blc", "black level correction setup"},
    {opt_wb, 0, "-wb", "wb gain setup"},
    {opt_r2y, 0, "-r2y", "RGB to YUV setup"},
    {opt_cc, 0, "-cc", "color correction setup"},
    {opt_tone, 0, "-tone", "tone curve setup"},
    {opt_dpc, 0, "-dpc", "dynamic bad pixel correction setup"},
    {opt_fpn, 0, "-fpn", "FPN correction setup"},
    {opt_aa, 0, "-aa", "Antialising setup"},
    {opt_lk, 0, "-lk", "Leakage filter setup"},
    {opt_cnf, 0, "-cnf", "CFA noise filter setup"},
    {opt_vnc, 0, "-vnc", "Vignette compensation setup"},
    {opt_le, 0, "-le", "local exposure setup"},
    {opt_cs, 0, "-cs", "chroma scale setup"},
    {opt_cmf, 0, "-cmf", "chroma median filter setup"},
    {opt_cc_reg, 0, "-cc_reg", "color correction register setup"},
    {opt_shp, 0, "-shp", "harpening filter setup"},
    {opt_hfnr, 0, "-hfnr", "luma high frequency noise reduction setup"},
    {opt_mctf_ext, 1, "-mctf_ext", ""},
    {opt_mctf, 0, "-mctf", "MCTF configuration setup (video)"},
    {opt_cnr, 0, "-cnr", "chroma noise reduction setup (low ISO still)"},
    {opt_lowiso, 0, "-lowiso", "low iso verification function"},
    {opt_highiso, 0, "-highiso", "high iso verification function"},
    {opt_defblc, 1, "-defblc", ""},
    {opt_art, 0, "-art", "ART effect setup"},
    {opt_stat, 0, "-stat", "aaa statistics setup"},
    {opt_idsp, 0, "-idsp", "idsp debug utilities"},
    {opt_filter_sw, 0, "-filter_sw", "noise filter setup"},
    {opt_dzoom, 0, "-dzoom", "dzoom setup"},
    {opt_warp, 0, "-warp", "warp setup"},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace
}  // namespace is2t

using namespace is2t;

extern "C" {

void is2_test_set_ops(const is2_test_ops* ops) { g_ops = ops; }

int test_is2(void* ctx, int argc, char** argv) {
  if (is2_state.initialised == 0) {
    for (Is2WarpFile& w : is2_state.warp) {
      w.buf = nullptr;
      w.size = 0;
    }
    is2_state.initialised = 1;
    printk("test_is2 init");
  }
  const char* name0 = arg(argc, argv, 0);
  if (argc >= 2) {
    const char* opt = arg(argc, argv, 1);
    for (const Is2Option* o = IS2_OPTION; o->handler != nullptr; ++o)
      if (std::strcmp(opt, o->name) == 0) return o->handler(ctx, argc, argv);
  }
  test_printf("Usage: t %s [OPTION] VALUE...\nSupported options:\n", name0);
  for (const Is2Option* o = IS2_OPTION; o->handler != nullptr; ++o)
    if (o->hidden == 0) test_printf("\t%s\t: %s\n", o->name, o->help);
  return test_printf("Try 't %s [OPTION] --help' for more information.\n", name0);
}

void is2_test_reset(void) {
  std::memset(&is2_state, 0, sizeof is2_state);
  is2_fpn_test_map = {};
  diag_reset();
  warp_reset();
}

}  // extern "C"
