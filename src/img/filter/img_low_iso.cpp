// Low-ISO still parameters of the image-DSP filter layer: the preparation
// before a low-ISO capture, the pass A / pass C colour-table merge, the
// raw input format and the debug dumps (see img_iso.h).
#include <cstdio>
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_int.h"
#include "src/img/filter/img_iso.h"

namespace {

// Fills the low-ISO record that the image DSP reads, together with the tables its slots point to,
// and writes both out again for debugging. The raw input size is set into the shared record first;
// img_low_iso_prepare then adds the filter enables and colour tables and cleans the data cache, so
// it has to come last before a capture. The merge takes luma from the pass A table and chroma from
// the pass C table. The dump functions read the same record and go through the shared card-file
// helpers, which skip areas outside the DSP memory.
constexpr uint32_t kTableSize[IMG_LOW_ISO_TABLES] = {2304, 16384, 2304, 16384, 48, 48, 256, 256, 256, 512, 528, 512};
// Same slot order as kTableSize and as the address words at kTables, so an entry moved in one has
// to move in the others.
const char* const kTableName[IMG_LOW_ISO_TABLES] = {"cc_reg_A",
                                                    "cc_3d_A",
                                                    "cc_reg_C",
                                                    "cc_3d_C",
                                                    "chroma_median_table_A",
                                                    "chroma_median_table_C",
                                                    "coring_A",
                                                    "fir1_A",
                                                    "fir1_C",
                                                    "alpha_A",
                                                    "mctf_C",
                                                    "zero"};

// idsp_config offsets.
enum : unsigned {
  kWidth = 0,
  kHeight = 2,
  kBayer = 4,
  kUseCcA = 8,
  kUseCcC = 9,
  kTables = 24,
  kBlo = 136,
  kUseCfaNoise = 144,
  kUseLeakage = 145,
  kUseStaticBpc = 146,
  kUseDynamicBpc = 147,
  kArtMatrix = 156,
  kArtFlag = 180,
  kCfgAddr = 188,
  kDebugAddr = 200,
  kDebugPitch = 208,
  kDebugWidth = 212,
  kDebugHeight = 216,
};

// The slot holds a 32-bit little-endian bus address at 24 + 4 * slot: slot 3 is read from offset
// 36. The slot is not range-checked here.
uint8_t* table_of(uint8_t* rec, unsigned slot) {
  return static_cast<uint8_t*>(dram_ptr(load_le32(rec + kTables + 4 * slot)));
}

// Empty slots are passed over, so callers can run through the whole slot list without testing each
// pointer.
void clean(const void* p, uint32_t n) {
  if (p != nullptr) clean_d_cache(dram_bus(p), n);
}

// Division rounded to nearest, halves away from zero: 5/2 gives 3 and -5/2 gives -3. This holds
// only for a positive d, which the determinant test in img_low_iso_invert_matrix ensures.
int64_t q_round(int64_t n, int64_t d) { return n > 0 ? (n + d / 2) / d : (n - d / 2) / d; }

// A curve of the stored tone curve, as u16 values.
void tone_channels(const uint8_t* kept, uint16_t out[768]) {
  for (unsigned i = 0; i < 768; ++i) out[i] = load_le16(kept + 2 * i);
}

// Splits a table word into its three 10-bit channels, lowest bits first. The top two bits are
// dropped here; the merge keeps those of its output word separately.
void unpack(uint32_t w, int32_t v[3]) {
  v[0] = static_cast<int32_t>(w & 0x3ffu);
  v[1] = static_cast<int32_t>((w >> 10) & 0x3ffu);
  v[2] = static_cast<int32_t>((w >> 20) & 0x3ffu);
}

int32_t clamp1023(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > 1023 ? 1023 : v)); }

// Divides by 64 with halves away from zero, the same for both signs: 32 gives 1, -32 gives -1 and
// -31 gives 0. A plain shift would pull negative chroma downwards.
int32_t round64(int64_t s) { return static_cast<int32_t>(s > 0 ? (s + 32) >> 6 : -((32 - s) >> 6)); }

// The file name of a dump with its drive letter in front, in the caller's
// path encoding.
struct DumpPath {
  // Both encodings are kept side by side and path() picks one at the time of the call. The pointer
  // it returns lies inside this object, so the object has to outlive the use of the path.
  char narrow[64];
  uint16_t wide[64];
  const void* path() const { return fs_get_codemode() == 1 ? static_cast<const void*>(wide) : narrow; }
};
DumpPath dump_path(char drive, const char* rest) {
  DumpPath p{};
  snprintf(p.narrow, sizeof p.narrow, "%c%s", drive, rest);
  // Widens byte by byte. snprintf leaves at most 63 characters, so the zeroed wide array keeps its
  // terminator.
  for (unsigned i = 0; i < sizeof p.narrow && p.narrow[i]; ++i) p.wide[i] = static_cast<uint8_t>(p.narrow[i]);
  return p;
}

}  // namespace

// ---- shared by both dumps ------------------------------------------------------

char img_dsp_debug_drive(void) {
  scardmgr_slot_info list[26];
  const int n = scardmgr_get_slot_list(list, 26);
  // Entry 0 of the slot list is passed over. The first attached slot after it wins, and its letter
  // is returned in lower case; 'z' is the answer for no card, which img_low_iso_dump_debug tests
  // for.
  for (int i = 1; i < n; ++i)
    if (scardmgr_is_attached(list[i].slot) == 1) {
      const char d = list[i].drive;
      return d >= 'A' && d <= 'Z' ? static_cast<char>(d - 'A' + 'a') : d;
    }
  return 'z';
}

int img_dsp_debug_range_ok(uint32_t addr, uint32_t len) {
  // Setting the top two bits turns the address into its uncached form, so cached and uncached
  // spellings of one place are judged alike.
  const uint32_t start = addr | 0xc0000000u;
  const mem_region_t& r = mem_map.dsp;
  if (r.size == 0 || len == 0) return 0;
  if (start < r.start || start > r.end) return 0;
  // The end of the region is inclusive. Comparing the room left with len - 1 avoids start + len,
  // which could wrap past 32 bits: at start == r.end a length of 1 passes and 2 fails. The earlier
  // tests keep both subtractions from going below zero.
  return r.end - start >= len - 1u;
}

// Writes [data, data + len) to the card file; 0, -1 when it could not.
int img_iso_dump_file(char drive, const char* rest, const void* data, uint32_t len) {
  const DumpPath p = dump_path(drive, rest);
  FF_FILE* f = ff_fopen(p.path(), "w");
  if (f == nullptr) {
    printk("Cannot create %s", p.narrow);
    return -1;
  }
  // The data goes out as one item of len bytes, so a full write returns 1. With len 0 nothing is
  // written, and the empty file counts as success.
  const uint32_t n = len ? ff_fwrite(data, len, 1, f) : 1;
  ff_fclose(f);
  return n == 1 ? 0 : -1;
}

// Dumps len bytes the DSP wrote at addr (used uncached), or skips them with
// a line when the range is not the DSP's.
void img_iso_dump_dsp_area(char drive, const char* rest, uint32_t addr, uint32_t len) {
  if (!img_dsp_debug_range_ok(addr, len)) {
    printk("Skip dumpping %s: 0x%x, size %d is outside the DSP memory", rest, static_cast<unsigned>(addr),
           static_cast<int>(len));
    return;
  }
  // Reading through the uncached alias gets what the DSP left in memory rather than older lines
  // from the CPU's cache.
  const uint32_t uncached = addr | 0xc0000000u;
  img_iso_dump_file(drive, rest, dram_ptr(uncached), len);
}

// ---- low ISO ------------------------------------------------------------------------

uint32_t img_low_iso_table_size(unsigned slot) { return slot < IMG_LOW_ISO_TABLES ? kTableSize[slot] : 0; }

// Interpolates a 256-node curve with a node at each fourth input value. With t[2] = 20 and t[3] =
// 30, x = 10 gives j = 2 and 20 + ((10 * 2 + 2) >> 2) = 25. From x = 1020 on there is no next
// node, so the last one is returned. x must not be negative.
int32_t img_low_iso_curve(const uint16_t* t, int32_t x) {
  const int32_t j = x >> 2;
  if (j >= 255) return t[255];
  return t[j] + (((static_cast<int32_t>(t[j + 1]) - static_cast<int32_t>(t[j])) * (x - 4 * j) + 2) >> 2);
}

// Inverts by the adjugate over the determinant, scaled by 2^20. A diagonal of 1024 has a
// determinant of 2^30 and comes back as a diagonal of 1024. Returns 0 on success, 1 for a
// determinant that is too small or negative, 2 when a coefficient leaves the +-5000 range.
int img_low_iso_invert_matrix(const int16_t m16[9], int32_t out[9]) {
  int64_t m[9];
  for (unsigned i = 0; i < 9; ++i) m[i] = m16[i];
  const int64_t det =
      m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7]) + m[6] * (m[1] * m[5] - m[2] * m[4]);
  // Leaves before out is written. It also rules out zero and negative divisors for q_round.
  if (det < 0x100000) return 1;
  // The minors stand in transposed order already, so entry k, with its sign, is entry k of the
  // inverse.
  const int64_t d[9] = {m[4] * m[8] - m[5] * m[7], m[1] * m[8] - m[2] * m[7], m[1] * m[5] - m[2] * m[4],
                        m[3] * m[8] - m[5] * m[6], m[0] * m[8] - m[2] * m[6], m[0] * m[5] - m[2] * m[3],
                        m[3] * m[7] - m[4] * m[6], m[0] * m[7] - m[1] * m[6], m[0] * m[4] - m[1] * m[3]};
  const int sign[9] = {1, -1, 1, -1, 1, -1, 1, -1, 1};
  int r = 0;
  for (unsigned k = 0; k < 9; ++k) {
    const int64_t v = sign[k] * q_round(d[k] * (int64_t{1} << 20), det);
    out[k] = static_cast<int32_t>(v);
    // The loop goes on after a coefficient is out of range, so with result 2 out is completely
    // filled.
    if (v > 5000 || v < -5000) r = 2;
  }
  return r;
}

// Builds each output colour from the luma of a and the chroma of c, then converts back to RGB. out
// may be the same array as a, since an entry is read before it is written. When the matrix cannot
// be inverted its code is returned and out stays untouched.
int img_low_iso_merge_cc3d(const uint32_t* a, const uint32_t* c, uint32_t* out, const int16_t m[9],
                           const uint16_t* tone) {
  int32_t inv[9];
  const int r = img_low_iso_invert_matrix(m, inv);
  if (r != 0) return r;
  for (unsigned i = 0; i < 4096; ++i) {
    int32_t e[3], f[3];
    unpack(a[i], e);
    unpack(c[i], f);
    // Both inputs go through the tone curves before the matrix, 256 nodes per channel, so luma and
    // chroma refer to the same toned colours.
    if (tone != nullptr)
      for (unsigned k = 0; k < 3; ++k) {
        e[k] = img_low_iso_curve(tone + 256 * k, e[k]);
        f[k] = img_low_iso_curve(tone + 256 * k, f[k]);
      }
    // Luma and chroma keep four fraction bits here. With a diagonal of 1024, a channel value of
    // 500 becomes 8000; the inverse gives 1024 * 8000, and the shift by 14 below returns 500.
    const int64_t y = (int64_t{e[0]} * m[0] + int64_t{e[1]} * m[1] + int64_t{e[2]} * m[2] + 32) >> 6;
    const int64_t u = round64(int64_t{f[0]} * m[3] + int64_t{f[1]} * m[4] + int64_t{f[2]} * m[5]);
    const int64_t v = round64(int64_t{f[0]} * m[6] + int64_t{f[1]} * m[7] + int64_t{f[2]} * m[8]);
    int32_t rgb[3];
    for (unsigned k = 0; k < 3; ++k)
      rgb[k] = clamp1023((inv[3 * k] * y + inv[3 * k + 1] * u + inv[3 * k + 2] * v + 8192) >> 14);
    // The top two bits of the word already in out are preserved; only the three 10-bit channels
    // are replaced.
    out[i] = (out[i] & 0xc0000000u) | static_cast<uint32_t>(rgb[0]) | static_cast<uint32_t>(rgb[1]) << 10 |
             static_cast<uint32_t>(rgb[2]) << 20;
  }
  return 0;
}

// Completes the record for a low-ISO capture from the current filter settings. Returns 0 in each
// case, also when there is no record to fill.
int img_low_iso_prepare(void) {
  uint8_t* rec = img_dsp_shared.idsp_config;
  if (rec == nullptr) return 0;
  const img_dsp_filter_cfg_t& cfg = img_dsp_filter_cfg;
  const img_dsp_misc_state_t& misc = img_dsp_misc_state;
  // Black level and the filter enables of the video pipe.
  for (unsigned i = 0; i < 4; ++i)
    store_le16(rec + kBlo + 2 * i, static_cast<uint16_t>(load_le32(cfg.black_level_global_offset + 4 * i)));
  rec[kUseCfaNoise] = cfg.cfa_noise[0];
  rec[kUseLeakage] = cfg.cfa_leakage[0];
  rec[kUseStaticBpc] = load_le32(cfg.fpn) != 0 ? 1 : 0;
  rec[kUseDynamicBpc] = cfg.bad_pixel[0];
  // The art effect's matrix.
  rec[kArtFlag] = misc.art_strength != 0 ? 1 : 0;
  // The 24 bytes run from offset 156 right up to the flag at 180. With the flag at 0 the previous
  // matrix stays in the record.
  if (rec[kArtFlag]) memcpy(rec + kArtMatrix, img_dsp_rgb2yuv_current(), 24);
  // The colour tables of the two passes.
  const img_dsp_port* port = img_dsp_get_port();
  const uint8_t* reg = port && port->cc_reg ? port->cc_reg() : nullptr;
  const uint8_t bypass = img_dsp_cc_output_bypass() != 0;
  const uint8_t nb = misc.near_black_enable != 0;
  uint32_t* cc3d_a = static_cast<uint32_t*>(static_cast<void*>(table_of(rec, 1)));
  const uint32_t* cc3d_c = static_cast<const uint32_t*>(static_cast<void*>(table_of(rec, 3)));
  uint8_t* cc_reg_a = table_of(rec, 0);
  const uint8_t* out_table = img_dsp_cc_out_table();
  bool merged = false;
  // Merging needs the register block, the output curve and both 3D tables. If one is absent, or
  // the option is 0, the plain copy further down is used.
  if (misc.option != 0 && reg != nullptr && out_table != nullptr && cc3d_a != nullptr && cc3d_c != nullptr) {
    uint16_t curve[257], node[16];
    for (unsigned i = 0; i < 257; ++i) curve[i] = load_le16(out_table + 2 * i);
    for (unsigned i = 0; i < 16; ++i) node[i] = load_le16(reg + 0x48a0 + 2 * i);
    // Table A is first generated from the output curve, then serves as both luma input and
    // destination of the merge. If the merge fails, the fallback copies table C over it.
    img_dsp_cc3d_from_curve(cc3d_a, curve, node);
    int16_t m[9];
    const uint8_t* in = static_cast<const uint8_t*>(img_dsp_get_rgb2yuv_input());
    for (unsigned i = 0; i < 9; ++i) m[i] = static_cast<int16_t>(load_le16(in + 2 * i));
    uint16_t tone[768];
    const uint8_t* kept = img_dsp_cc_tone_curve();
    // The tone curve is applied only while the colour output is not bypassed; a null pointer tells
    // the merge to leave it out.
    const bool with_tone = bypass == 0 && kept != nullptr;
    if (with_tone) tone_channels(kept, tone);
    if (img_low_iso_merge_cc3d(cc3d_a, cc3d_c, cc3d_a, m, with_tone ? tone : nullptr) == 0) {
      // The register tables lie 2304 (0x900) bytes apart: 0x2d80 and 0x3680 serve the merged case,
      // 0x2480 and 0x3f80 the fallback. The near-black setting picks within each pair.
      if (cc_reg_a) memcpy(cc_reg_a, reg + (nb ? 0x3680 : 0x2d80), 2304);
      // After a merge the output table stays off for pass A and is used for pass C alone, unless
      // bypassed. The fallback gives both passes the same setting.
      rec[kUseCcA] = 0;
      rec[kUseCcC] = bypass == 0 ? 1 : 0;
      merged = true;
    }
  }
  if (!merged) {
    if (cc_reg_a && reg) memcpy(cc_reg_a, reg + (nb ? 0x3f80 : 0x2480), 2304);
    if (cc3d_a && cc3d_c) memcpy(cc3d_a, cc3d_c, 16384);
    rec[kUseCcA] = rec[kUseCcC] = bypass == 0 ? 1 : 0;
  }
  // Must follow the last write to the record and tables: the DSP reads memory, not the CPU's
  // cache.
  clean(rec, IDSP_CONFIG_SIZE);
  for (unsigned s = 0; s < IMG_LOW_ISO_TABLES; ++s) clean(table_of(rec, s), kTableSize[s]);
  return 0;
}

void img_low_iso_dump(void) {
  uint8_t* rec = img_dsp_shared.idsp_config;
  if (rec == nullptr) return;
  flush_d_cache(dram_bus(rec), IDSP_CONFIG_SIZE);
  img_low_iso_dump_params(rec);
  img_low_iso_dump_debug(rec);
}

void img_low_iso_dump_params(const uint8_t* r) {
  if (r == nullptr) return;
  struct F {
    const char* name;
    unsigned off, size;
  };
  const F head[] = {{"width", 0, 2},
                    {"height", 2, 2},
                    {"bayer_patten", 4, 1},
                    {"debug_mode", 5, 1},
                    {"max_up", 6, 1},
                    {"max_down", 7, 1},
                    {"use_CC_output_table_A", 8, 1},
                    {"use_CC_output_table_C", 9, 1},
                    {"edge_thresh_A", 10, 2},
                    {"smooth_chroma_width", 12, 2},
                    {"smooth_chroma_height", 14, 2},
                    {"main_phase_inc_chroma_x_A", 16, 2},
                    {"main_phase_inc_chroma_y_A", 18, 2},
                    {"prevB_phase_inc_chroma_x_A", 20, 2},
                    {"prevB_phase_inc_chroma_y_A", 22, 2}};
  // Fields of size 2 are read as little-endian u16, the rest as single bytes.
  for (const F& f : head) printk("%s: %d", f.name, f.size == 2 ? load_le16(r + f.off) : r[f.off]);
  for (unsigned s = 0; s < IMG_LOW_ISO_TABLES; ++s)
    printk("%s: 0x%x", kTableName[s], static_cast<unsigned>(load_le32(r + kTables + 4 * s)));
  const char* const level_fields[] = {"low",    "low_0",      "low_delta", "low_val",  "high",
                                      "high_0", "high_delta", "high_val",  "base_val", "area"};
  const char* const clips[] = {"level_control_clip_low", "level_control_clip_low2", "level_control_clip_high",
                               "level_control_clip_high2"};
  // idsp_config's two level controls.
  enum : unsigned { level_0 = 72, level_1 = 104 };
  const unsigned level_at[2] = {level_0, level_1};
  for (unsigned l = 0; l < 2; ++l) {
    // A level control takes 32 bytes: three u32 words, ten bytes from 12, then four u16 clips from
    // 22. The second one ends at 136, where the black levels begin.
    const uint8_t* lv = r + level_at[l];
    printk("level_%u->cmd_code: 0x%x", l, static_cast<unsigned>(load_le32(lv)));
    printk("level_%u->group_index: %d", l, static_cast<int>(load_le32(lv + 4)));
    printk("level_%u->select: %d", l, static_cast<int>(load_le32(lv + 8)));
    for (unsigned i = 0; i < 10; ++i) printk("level_%u->%s: %d", l, level_fields[i], lv[12 + i]);
    for (unsigned i = 0; i < 4; ++i) printk("level_%u->%s: %d", l, clips[i], load_le16(lv + 22 + 2 * i));
  }
  const char* const blo[] = {"blo_ee", "blo_eo", "blo_oe", "blo_oo"};
  // Printed as signed, because prepare stores only the low 16 bits: 0xfff0 shows as -16.
  for (unsigned i = 0; i < 4; ++i) printk("%s: %d", blo[i], static_cast<int16_t>(load_le16(r + kBlo + 2 * i)));
  printk("use_CFA_noise_filter: %d", r[kUseCfaNoise]);
  printk("use_leakage_filter: %d", r[kUseLeakage]);
  printk("use_static_bad_pixel_correction: %d", r[kUseStaticBpc]);
  printk("use_dynamic_bad_pixel_correction: %d", r[kUseDynamicBpc]);
  printk("low_iso_data_addr: 0x%x", static_cast<unsigned>(load_le32(r + 184)));
  for (unsigned k = 0; k < 3; ++k)
    printk("idsp_cfg_addr[%u]: 0x%x", k, static_cast<unsigned>(load_le32(r + kCfgAddr + 4 * k)));
  for (unsigned k = 0; k < 2; ++k) {
    printk("debug_addr[%u]: 0x%x", k, static_cast<unsigned>(load_le32(r + kDebugAddr + 4 * k)));
    printk("debug_pitch[%u]: 0x%x", k, load_le16(r + kDebugPitch + 2 * k));
    printk("debug_width[%u]: 0x%x", k, load_le16(r + kDebugWidth + 2 * k));
    printk("debug_height[%u]: 0x%x", k, load_le16(r + kDebugHeight + 2 * k));
  }
}

void img_low_iso_dump_debug(const uint8_t* r) {
  if (r == nullptr) return;
  const char drive = img_dsp_debug_drive();
  if (drive == 'z') {
    printk("No SD card present. Skip dumpping debug data");
    return;
  }
  for (unsigned s = 0; s < IMG_LOW_ISO_TABLES; ++s) {
    char name[32];
    // File numbers start at 1 while slots start at 0, so slot 0 becomes L01.bin.
    // img_low_iso_load_tables numbers its files the same way.
    snprintf(name, sizeof name, ":\\bins\\L%02u.bin", s + 1);
    const uint8_t* t = static_cast<const uint8_t*>(dram_ptr(load_le32(r + kTables + 4 * s)));
    if (t != nullptr) img_iso_dump_file(drive, name, t, kTableSize[s]);
  }
  // Only the first address decides whether there is debug data. The tables above have been written
  // by then.
  if (load_le32(r + kCfgAddr) == 0) {
    printk("Ucode debug data not exist");
    return;
  }
  const unsigned digit[3] = {2, 5, 6};
  for (unsigned k = 0; k < 3; ++k) {
    char name[32];
    snprintf(name, sizeof name, ":\\bins\\L_idsp_%u.bin", digit[k]);
    // The area starts 64 bytes before the address held in the record.
    img_iso_dump_dsp_area(drive, name, load_le32(r + kCfgAddr + 4 * k) - 64u, IMG_ISO_DEBUG_CONFIG_READ);
  }
  for (unsigned k = 0; k < 2; ++k) {
    char name[32];
    snprintf(name, sizeof name, ":\\bins\\L_dbg%u.bin", k);
    // Widening to uint32_t first keeps the product of two u16 values out of signed int, where
    // 65535 * 65535 would overflow. A zero pitch or height gives length 0, which the range check
    // refuses, so the area is skipped with a line.
    const uint32_t len = uint32_t{load_le16(r + kDebugPitch + 2 * k)} * load_le16(r + kDebugHeight + 2 * k);
    img_iso_dump_dsp_area(drive, name, load_le32(r + kDebugAddr + 4 * k), len);
  }
}

void img_low_iso_load_tables(uint8_t* rec) {
  if (rec == nullptr) return;
  for (unsigned s = 0; s < IMG_LOW_ISO_TABLES; ++s) {
    char name[32];
    snprintf(name, sizeof name, ":\\lowiso\\%02u.bin", s + 1);
    const DumpPath p = dump_path('l', name);
    FF_FILE* f = ff_fopen(p.path(), "r");
    // A missing file leaves the table of that slot as it was, so single tables can be replaced.
    if (f == nullptr) continue;
    uint8_t* t = table_of(rec, s);
    if (t != nullptr) ff_fread(t, kTableSize[s], 1, f);
    ff_fclose(f);
  }
}

// ---- the raw input format -------------------------------------------------------------

void img_update_phase_inc(uint16_t width, uint16_t height, uint16_t radius) {
  img_low_iso_chroma_resampler(width, height, radius);
}

// Takes five bytes: u16 width, u16 height, both little-endian, and the Bayer byte. 80 07 38 04 01
// means 1920 x 1080 with pattern 1. A null input changes nothing and still returns 0.
int img_set_raw_input_size(const void* in) {
  uint8_t v[6] = {};
  if (in == nullptr) return 0;
  memcpy(v, in, 5);
  const uint16_t w = load_le16(v), h = load_le16(v + 2);
  img_dsp_misc_state.main_width = w;
  img_dsp_misc_state.main_height = h;
  uint8_t* rec = img_dsp_shared.idsp_config;
  // The record is optional here; the size still reaches the shared state and the high-ISO input,
  // which holds the three values as 32-bit words.
  if (rec != nullptr) {
    store_le16(rec + kWidth, w);
    store_le16(rec + kHeight, h);
    rec[kBayer] = v[4];
  }
  img_update_phase_inc(w, h, img_dsp_misc_state.chroma_radius);
  uint8_t* hi = img_high_iso_input();
  store_le32(hi + 0x8e4, w);
  store_le32(hi + 0x8e8, h);
  store_le32(hi + 0x8ec, v[4]);
  return 0;
}
