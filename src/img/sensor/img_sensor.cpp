// The sensor-image component: its store, locks, module operations and the
// command handler (see img_sensor.h); the video source selection and the
// debug dumps are in img_sensor_src.cpp.
#include "src/img/sensor/img_sensor.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_sharp.h"
#include "src/img/filter/img_iso.h"
#include "src/img/filter/img_dsp_vin.h"
#include "src/img/sensor/img_sensor_int.h"
#include "src/img/sensor/img_vignette_core.h"

// The one instance of the component's state: kept settings, lock ids, buffers, hooks and
// operations. is2_init and img_sensor_reset clear it as a whole, so a pointer or id taken from it
// earlier must not be used after either of them.
is2_store_t is2_store;

namespace {

is2_store_t& g = is2_store;

// Resource bits: lock_a holds the filter settings, lock_b (a lock word with
// bit 31 set) the statistics, windows and the others.
constexpr uint32_t kLockB = 0x80000000u;
// Bit 31 only selects the event flag and is masked off before the kernel sees the pattern, which
// leaves 31 resources for each flag. 0x80010000 is bit 16 of lock_b, while 0x10000 alone is bit 16
// of lock_a.
constexpr uint32_t kAllBits = 0x7fffffffu;
constexpr uint32_t kLockAaaOn = kLockB | 0x10000;
constexpr uint32_t kLockStatInfo = kLockB | 0x20000;
constexpr uint32_t kLockAfFilter = kLockB | 0x40000;
constexpr uint32_t kLockColour = 0x400;
constexpr uint32_t kLockVignette = 0x40;
constexpr uint32_t kLockCcReg = 0x10000000;
// The same bit as the set_mctf_gmv row of the table, so the two settings wait for each other
// although they are kept in different fields.
constexpr uint32_t kLockMctfB1 = kLockB | 0x100000;
constexpr uint32_t kLockMctfB2 = kLockB | 0x200000;
// Shared with the set_sharpening_fir row: a change of the switch waits for a copy of the
// coefficients in progress.
constexpr uint32_t kLockFirMode = 0x40000;
// Copied into the store by is2_init; the waits read the store's value, not this constant.
constexpr TMO kLockWaitMs = 10000;

// Where a setting's copy lives: one per mode, one for all, or mode 3 only.
enum Scope : uint8_t { kPerMode, kSingle, kMode3 };
// How p2 carries the setting: a record, or the value itself.
enum Arg : uint8_t { kRecord, kValue, kRecordP1 };

// One set/get pair: the set code (the get code is set + 1), the names in
// the mode messages, the resource bit, the copy's place and size, and
// whether mode 3 is refused (the sharpening group).
struct Pair {
  // The code the row is found by. find_pair also accepts set + 1, so the code after it must be the
  // matching get and must not be given to anything else.
  uint32_t set;
  const char* name;
  const char* get_name;
  uint32_t lock;
  Scope scope;
  Arg arg;
  // Byte offset inside is2_mode_copy for kPerMode rows and inside is2_single_copy for the other
  // scopes. A row that mixes a scope with the wrong macro would address a different field.
  uint16_t off;
  uint16_t size;
  bool no_high_iso;
};

// Expands to two initialisers, the offset and the size of one field, so that a row follows the
// store's layout when a field moves or grows.
#define PM(f) static_cast<uint16_t>(offsetof(is2_mode_copy, f)), static_cast<uint16_t>(sizeof(is2_mode_copy::f))
#define SG(f) static_cast<uint16_t>(offsetof(is2_single_copy, f)), static_cast<uint16_t>(sizeof(is2_single_copy::f))
// A new row needs a size of at most IS2_SLOT_MAX, because pair_op copies it through a stack buffer
// of that length. It also needs a case in filter_call, and one in takes_mode if the filter layer
// keeps it per image mode.
constexpr Pair kPairs[] = {
    {IS2_SET_SENSOR_INPUT, "set_sensor_input", "get_sensor_input", kLockB | 0x1000000, kSingle, kRecordP1,
     SG(sensor_input), false},
    {IS2_SET_STATIC_BLACK_LEVEL, "set_static_black_level", "get_static_black_level", 0x1, kPerMode, kRecord,
     PM(black_level), false},
    {IS2_CONFIG_FPN_LEVEL, "config_fpn_level", "get_fpn_level", 0x2, kPerMode, kRecord, PM(fpn), false},
    {IS2_SET_AUTO_BAD_PIXEL_CORRECTION, "set_auto_bad_pixel_correction", "get_auto_bad_pixel_correction", 0x4, kPerMode,
     kRecord, PM(bad_pixel), false},
    {IS2_SET_CFA_LEAKAGE_FILTER, "set_cfa_leakage_filter", "get_cfa_leakage_filter", 0x8, kPerMode, kRecord,
     PM(cfa_leakage), false},
    {IS2_SET_CFA_NOISE_FILTER, "set_cfa_noise_filter", "get_cfa_noise_filter", 0x10, kPerMode, kRecord, PM(cfa_noise),
     false},
    {IS2_SET_ANTI_ALIASING, "set_anti_aliasing", "get_anti_aliasing", 0x20, kPerMode, kValue, PM(anti_aliasing), false},
    {IS2_SET_WB_GAIN, "set_wb_gain", "get_wb_gain", 0x80, kPerMode, kRecord, PM(wb_gain), false},
    {IS2_SET_DGAIN_SATURATION, "set_digital_gain_saturation", "get_digital_gain_saturation", 0x100, kSingle, kRecord,
     SG(dgain_saturation), false},
    {IS2_SET_LOCAL_EXPOSURE, "set_local_exposure", "get_local_exposure", 0x200, kPerMode, kRecord, PM(local_exposure),
     false},
    {IS2_SET_TONE_CURVE, "set_tone_curve", "get_tone_curve", 0x800, kPerMode, kRecord, PM(tone_curve), false},
    {IS2_SET_RGB_TO_YUV_MATRIX, "set_rgb_to_yuv_matrix", "get_rgb_to_yuv_matrix", 0x1000, kPerMode, kRecord,
     PM(rgb_to_yuv), false},
    {IS2_SET_CHROMA_SCALE, "set_chroma_scale", "get_chroma_scale", 0x2000, kPerMode, kRecord, PM(chroma_scale), false},
    {IS2_SET_CHROMA_MEDIAN_FILTER, "set_chroma_median_filter", "get_chroma_median_filte", 0x4000, kPerMode, kRecord,
     PM(chroma_median), false},
    {IS2_SET_MCTF_GMV, "set_mctf_gmv", "get_mctf_gmv", kLockB | 0x100000, kSingle, kRecord, SG(mctf_gmv), false},
    {IS2_SET_LUMA_HF_NOISE_REDUCTION, "set_luma_high_freq_noise_reduction", "get_luma_high_freq_noise_reduction",
     0x20000, kPerMode, kValue, PM(luma_hf_strength), false},
    {IS2_SET_SHARPENING_FIR, "set_sharpening_fir", "get_sharpening_fir", 0x40000, kPerMode, kRecord, PM(sharpening_fir),
     true},
    {IS2_SET_SHARPENING_CORING, "set_sharpening_coring", "get_sharpening_coring", 0x80000, kPerMode, kRecord,
     PM(coring), true},
    {IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL, "set_sharpen_signal_retain_level", "get_sharpen_signal_retain_level",
     0x100000, kPerMode, kValue, PM(retain_level), true},
    {IS2_SET_SHARPENING_LEVEL_MINIMUM, "set_sharpening_level_minimum", "get_sharpening_level_minimum", 0x200000,
     kPerMode, kRecord, PM(level_minimum), true},
    {IS2_SET_SHARPENING_LEVEL_OVERALL, "set_sharpening_level_overall", "get_sharpening_level_overall", 0x400000,
     kPerMode, kRecord, PM(level_overall), true},
    {IS2_SET_SPATIAL_FILTER, "set_spatial_filter", "get_spatial_filter", 0x800000, kPerMode, kRecord, PM(spatial),
     true},
    {IS2_SET_VIDEO_MCTF_ENABLE, "set_video_mctf_enable", "get_video_mctf_enable", 0x1000000, kSingle, kRecord,
     SG(mctf_enable), false},
    {IS2_SET_VIDEO_MCTF_SIMPLE, "set_video_mctf_simple", "get_video_mctf_simple", 0x2000000, kSingle, kRecord,
     SG(mctf_simple), false},
    {IS2_SET_SHARPENING_MAX_CHANGE, "set_sharpening_max_change", "get_sharpening_max_change", 0x8000000, kPerMode,
     kRecord, PM(max_change), false},
    {IS2_SET_LOW_ISO_CHROMA_NOISE, "set_low_iso_chroma_noise_reduction", "get_low_iso_chroma_noise_reduction",
     kLockB | 0x1, kSingle, kRecord, SG(chroma_noise), false},
    {IS2_SET_SHARPENING_ALPHA, "set_sharpening_alpha", "get_sharpening_alpha", kLockB | 0x200, kMode3, kRecord,
     SG(sharpening_alpha), false},
    // The high-ISO tuning settings, each kept once and handed to its
    // converter.
    {IS2_SET_HIGH_ISO_COLOR_CORRECTION, "set_high_iso_color_correction", "get_high_iso_color_correction", kLockB | 0x8,
     kSingle, kRecord, SG(high_iso_color_correction), false},
    {IS2_SET_LUMA_CONTROL, "set_luma_control", "get_luma_control", kLockB | 0x10, kSingle, kRecord, SG(luma_control),
     false},
    {IS2_SET_LUMA_LEVEL_BASED_NR, "set_luma_level_based_noise_reduction", "get_luma_level_based_noise_reduction",
     kLockB | 0x20, kSingle, kRecord, SG(luma_level_based_noise_reduction), false},
    {IS2_SET_LUMA_FREQ_SEPARATION, "set_luma_freq_separation", "get_luma_freq_separation", kLockB | 0x40, kSingle,
     kRecord, SG(luma_freq_separation), false},
    {IS2_SET_LUMA_DETAIL_PRESERVATION, "set_luma_detail_preservation", "get_luma_detail_preservation", kLockB | 0x80,
     kSingle, kRecord, SG(luma_detail_preservation), false},
    {IS2_SET_CHROMA_LEVEL_BASED_NR, "set_chroma_level_based_noise_reduction", "get_chroma_level_based_noise_reduction",
     kLockB | 0x100, kSingle, kRecord, SG(chroma_level_based_noise_reduction), false},
    {IS2_SET_LUMA_VERY_LOW_FREQ_FILTER, "set_luma_very_low_freq_filter", "get_luma_very_low_freq_filter",
     kLockB | 0x800, kSingle, kRecord, SG(luma_very_low_freq_filter), false},
    {IS2_SET_FIRST_CHROMA_FILTER, "set_first_chroma_filter", "get_first_chroma_filter", kLockB | 0x1000, kSingle,
     kRecord, SG(first_chroma_filter), false},
    {IS2_SET_SECOND_CHROMA_FILTER, "set_second_chroma_filter", "get_second_chroma_filter", kLockB | 0x2000, kSingle,
     kRecord, SG(second_chroma_filter), false},
    {IS2_SET_HISO_SPECIAL_R2Y_FIX, "set_hiso_special_r2y_fix", "get_hiso_special_r2y_fix", kLockB | 0x4000, kSingle,
     kValue, SG(hiso_special_r2y_fix), false},
};
#undef PM
#undef SG

// Codes whose operations belong to parts of the pipeline not in this
// firmware (the DSP layer's raw-capture and set-up helpers): refused after
// the cannot-handle line. Every
// other code without an action is answered 0.
struct Range {
  // Both ends are inclusive and are compared with the low 12 bits of a command code.
  uint16_t lo, hi;
};
constexpr Range kNotHere[] = {{0x038, 0x038}, {0x040, 0x045}, {0x12b, 0x12b}};
bool not_here(uint32_t code) {
  // 0xb6001042 leaves 0x042, which lies in the second range, so is2_func answers it with -1
  // instead of 0.
  const uint32_t n = code & 0xfffu;
  for (const Range& r : kNotHere) {
    if (n >= r.lo && n <= r.hi) return true;
  }
  return false;
}

// A linear search in which the first matching row wins. A null result is no error: it sends
// is2_func on to its switch.
const Pair* find_pair(uint32_t code) {
  for (const Pair& p : kPairs) {
    if (code == p.set || code == p.set + 1) return &p;
  }
  return nullptr;
}

bool mode_in_range(mw_arg p1, const char* name) {
  // The result is used as an index into the per-mode copies, so this check has to come before
  // copy_of or any other use of the mode.
  if (p1 < IMG_MODE_NUMBER) return true;
  printk_color(1, "IS2 %s(): mode %d >= IMG_MODE_NUMBER %d", name, static_cast<int>(p1), IMG_MODE_NUMBER);
  return false;
}

// The mode counts only for kPerMode rows; the other scopes give the same address for any mode. The
// pointer leads straight into the shared store, so it may be read or written only while the row's
// lock bit is held.
uint8_t* copy_of(const Pair& p, uint32_t mode) {
  return p.scope == kPerMode ? reinterpret_cast<uint8_t*>(&g.mode[mode]) + p.off
                             : reinterpret_cast<uint8_t*>(&g.single) + p.off;
}

// Copies n bytes between the caller's record and a kept one under a lock.
int locked_copy(uint32_t lock, void* to, const void* from, uint32_t n) {
  // When the wait fails nothing is copied and the bit is not released, since it was never taken.
  // The kernel's error goes back to the caller unchanged.
  const int er = is2_wait_flags(lock);
  if (er != 0) return er;
  std::memcpy(to, from, n);
  is2_release_flags(lock);
  return 0;
}

// The filter-layer operation of a set code, given the setting as kept (a
// copy taken under the lock) and the mode.
int filter_call(uint32_t set, uint32_t mode, const uint8_t* s) {
  // Takes set codes only. The bytes at s are the caller's local copy, so the filter layer can work
  // on them without the lock.
  switch (set) {
    case IS2_SET_SENSOR_INPUT: return img_dsp_set_sensor_input_cfg(s);
    case IS2_SET_STATIC_BLACK_LEVEL: {
      // The setting arrives as plain bytes with no promise of 16-bit alignment, so it is copied
      // into typed storage instead of being cast.
      int16_t levels[4];
      std::memcpy(levels, s, sizeof levels);
      return img_dsp_set_static_black_level(levels);
    }
    case IS2_CONFIG_FPN_LEVEL: return img_dsp_set_fpn(s);
    case IS2_SET_AUTO_BAD_PIXEL_CORRECTION: return img_dsp_set_dynamic_bad_pixel_correction(s);
    case IS2_SET_CFA_LEAKAGE_FILTER: return img_dsp_set_cfa_leakage_filter(s);
    case IS2_SET_CFA_NOISE_FILTER: return img_dsp_set_cfa_noise_filter(s);
    case IS2_SET_ANTI_ALIASING: return img_dsp_set_anti_aliasing(s[0]);
    case IS2_SET_WB_GAIN: return img_dsp_set_rgb_gain(s);
    case IS2_SET_DGAIN_SATURATION: return img_dsp_set_digital_gain_saturation(s);
    case IS2_SET_LOCAL_EXPOSURE: return img_dsp_set_local_exposure(s);
    case IS2_SET_TONE_CURVE: return img_dsp_set_tone_curve(s);
    case IS2_SET_RGB_TO_YUV_MATRIX: return img_dsp_set_rgb2yuv_art(s);
    case IS2_SET_CHROMA_SCALE: return img_dsp_set_chroma_scale(s);
    case IS2_SET_CHROMA_MEDIAN_FILTER: return img_dsp_set_chroma_median_filter(s);
    case IS2_SET_MCTF_GMV: return img_dsp_set_mctf_gmv(s);
    case IS2_SET_LUMA_HF_NOISE_REDUCTION: return img_dsp_set_luma_high_freq_noise_reduction(mode, s[0]);
    case IS2_SET_SHARPENING_FIR: {
      // Copied into the typed structure for the same reason as the black levels: s is only a byte
      // buffer.
      img_fir_input in;
      std::memcpy(&in, s, sizeof in);
      return img_dsp_set_sharpening_fir(mode, &in);
    }
    case IS2_SET_SHARPENING_CORING: return img_dsp_set_sharpening_coring(mode, s);
    case IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL: return img_dsp_set_sharpening_signal_retain_level(mode, s[0]);
    case IS2_SET_SHARPENING_LEVEL_MINIMUM: return img_dsp_config_level_control_for_minimum_sharpeness(mode, s);
    case IS2_SET_SHARPENING_LEVEL_OVERALL: return img_dsp_config_level_control_for_overall_sharpeness(mode, s);
    case IS2_SET_SPATIAL_FILTER: return img_dsp_set_spatial_filter(mode, s);
    // The setting is kept as a record, but the filter operation takes only its first byte.
    case IS2_SET_VIDEO_MCTF_ENABLE: return img_dsp_set_video_mctf_enable(s[0]);
    case IS2_SET_VIDEO_MCTF_SIMPLE: return img_dsp_set_video_mctf_simple(s);
    case IS2_SET_SHARPENING_MAX_CHANGE: return img_dsp_set_sharpening_max_change(mode, s);
    case IS2_SET_LOW_ISO_CHROMA_NOISE: return img_low_iso_set_chroma_noise_reduction(s);
    case IS2_SET_SHARPENING_ALPHA: return img_high_iso_set_sharpening_alpha(mode, s);
    case IS2_SET_HIGH_ISO_COLOR_CORRECTION: return img_high_iso_set_color_correction(s);
    case IS2_SET_LUMA_CONTROL: return img_high_iso_set_luma_control(s);
    case IS2_SET_LUMA_LEVEL_BASED_NR: return img_high_iso_set_luma_level_based_nr(s);
    case IS2_SET_LUMA_FREQ_SEPARATION: return img_high_iso_set_luma_freq_separation(s);
    case IS2_SET_LUMA_DETAIL_PRESERVATION: return img_high_iso_set_luma_detail_preservation(s);
    case IS2_SET_CHROMA_LEVEL_BASED_NR: return img_high_iso_set_chroma_level_based_nr(s);
    case IS2_SET_LUMA_VERY_LOW_FREQ_FILTER: return img_high_iso_set_luma_very_low_freq_filter(s);
    case IS2_SET_FIRST_CHROMA_FILTER: return img_high_iso_set_first_chroma_filter(s);
    case IS2_SET_SECOND_CHROMA_FILTER: return img_high_iso_set_second_chroma_filter(s);
    case IS2_SET_HISO_SPECIAL_R2Y_FIX: return img_high_iso_set_r2y_fix(s[0]);
    // A table row without a case here would still be stored by pair_op, and the command would then
    // answer -1.
    default: return -1;
  }
}

// The filter operations that keep a setting per image mode themselves.
bool takes_mode(uint32_t set) {
  // The list holds the same codes to which filter_call passes the mode. A per-mode setting left
  // out of it would have its still-mode values kept but not sent.
  switch (set) {
    case IS2_SET_LUMA_HF_NOISE_REDUCTION:
    case IS2_SET_SHARPENING_FIR:
    case IS2_SET_SHARPENING_CORING:
    case IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL:
    case IS2_SET_SHARPENING_LEVEL_MINIMUM:
    case IS2_SET_SHARPENING_LEVEL_OVERALL:
    case IS2_SET_SPATIAL_FILTER:
    case IS2_SET_SHARPENING_MAX_CHANGE:
    case IS2_SET_SHARPENING_ALPHA: return true;
    default: return false;
  }
}

// A setting goes to the DSP at once when it is the running video
// pipeline's (or kept once, or kept per mode by the filter layer itself); a
// still mode's copy of a setting the DSP holds only once is kept for that
// mode, so that it does not replace the preview's.
bool reaches_dsp(const Pair& pr, uint32_t mode) {
  // A tone curve for the low-ISO still mode is only kept, the same curve for video is sent, and a
  // spatial filter is sent for either because its operation receives the mode. Settings kept once
  // are sent whatever the mode.
  return pr.scope != kPerMode || mode == IMG_MODE_VIDEO || takes_mode(pr.set);
}

// The common shape of a setting pair: mode and further checks, the copy
// under its bit, then the filter layer (set) or the copy out (get).
int pair_op(const Pair& pr, uint32_t code, mw_arg p1, mw_arg p2) {
  // find_pair has already matched the row, so a code that is not the set code can only be its get.
  const bool set = code == pr.set;
  const char* name = set ? pr.name : pr.get_name;
  uint32_t mode = 0;
  mw_arg rec = p2;
  if (pr.arg == kRecordP1) {
    // The record comes in p1, which leaves no argument for a mode: no range check is made and the
    // mode stays 0.
    rec = p1;
  } else {
    if (!mode_in_range(p1, name)) return -1;
    mode = static_cast<uint32_t>(p1);
  }
  // The copy is single, but the command still names a mode, and only the high-ISO still mode is
  // accepted, for the get as well as the set.
  if (pr.scope == kMode3 && mode != IMG_MODE_HIGH_ISO_STILL) {
    printk_color(1, "IS2 %s(): Not support mode %d", name, static_cast<int>(mode));
    return -1;
  }
  if (pr.no_high_iso && mode == IMG_MODE_HIGH_ISO_STILL) {
    printk_color(1, "IS2 %s(): Not support IMG_MODE_HIGH_ISO_STILL mode", name);
    return -1;
  }
  uint8_t* slot = copy_of(pr, mode);
  // A get answers from the kept copy and does not ask the filter layer. The caller's record must
  // have room for pr.size bytes, also for settings that are set by value.
  if (!set) {
    if (rec == 0) return -1;
    const int er = locked_copy(pr.lock, mw_ptr<void>(rec), slot, pr.size);
    return er;
  }
  // The caller's data is taken once into this buffer. The same bytes are then kept and sent, and
  // the lock need not be held during the call to the filter layer.
  uint8_t in[IS2_SLOT_MAX] = {};
  if (pr.arg == kValue) {
    // Only the low byte of the value survives, so 256 is kept and sent as 0.
    in[0] = static_cast<uint8_t>(p2);
  } else {
    if (rec == 0) return -1;
    std::memcpy(in, mw_ptr<const void>(rec), pr.size);
  }
  // Strengths from 0 to 10 pass. The check stands before the copy so that a refused record leaves
  // the kept setting as it was.
  if (pr.set == IS2_SET_AUTO_BAD_PIXEL_CORRECTION && (in[1] > 10 || in[2] > 10)) {
    printk_color(1, "IS2 set_auto_bad_pixel_correction(): invalid hot/dark pixel strength %d, %d", in[1], in[2]);
    return -1;
  }
  // The setting is kept before it is sent, so a later get returns it even when the filter layer
  // answers with an error.
  const int er = locked_copy(pr.lock, slot, in, pr.size);
  if (er != 0) return er;
  // A registered apply operation takes the place of the filter layer altogether. It receives the
  // still modes' settings too, because reaches_dsp is asked only after this line.
  if (g.ops != nullptr && g.ops->apply != nullptr) return g.ops->apply(pr.set, mode, in, pr.size);
  // Kept without being sent counts as success.
  if (!reaches_dsp(pr, mode)) return 0;
  return filter_call(pr.set, mode, in);
}

// ---- the statistics set-up ----------------------------------------------------

int stat_op(uint32_t code, mw_arg p1, mw_arg p2) {
  is2_stat_copy& st = g.stat;
  // Sets and gets alike carry their data at p2, so one check serves all the codes below.
  if (p2 == 0) return -1;
  void* out = mw_ptr<void>(p2);
  const void* in = mw_ptr<const void>(p2);
  switch (code) {
    case IS2_SET_AAA_ENABLE: {
      const uint32_t* w = mw_ptr<const uint32_t>(p2);
      // The caller passes three 32-bit words and only their low bytes are kept, so a word of 256
      // counts as 0. Only the first of the three is handed to the DSP.
      const uint8_t on[3] = {static_cast<uint8_t>(w[0]), static_cast<uint8_t>(w[1]), static_cast<uint8_t>(w[2])};
      const int er = locked_copy(kLockAaaOn, st.aaa_on, on, 3);
      if (er != 0) return er;
      return img_dsp_aaa_sc_enable(on[0]);
    }
    // Writes three bytes, although the set took three words; the caller must read the answer as
    // bytes.
    case IS2_GET_AAA_ENABLE: return locked_copy(kLockAaaOn, out, st.aaa_on, 3);
    case IS2_SET_AAA_STAT_INFO: {
      if (!mode_in_range(p1, "config_aaa_statistics_info")) return -1;
      int er = is2_wait_flags(kLockStatInfo);
      if (er != 0) return er;
      // The 56-byte record is kept whole and also split: bytes 0-23 go to AWB, 24-39 to AE and
      // 40-55 to AF. Doing this under one lock keeps the four copies in step for readers that use
      // the same bit.
      std::memcpy(st.info, in, sizeof st.info);
      std::memcpy(st.awb, st.info, 24);
      std::memcpy(st.ae, st.info + 24, 16);
      std::memcpy(st.af, st.info + 40, 16);
      is2_release_flags(kLockStatInfo);
      uint8_t info[56];
      std::memcpy(info, st.info, sizeof info);
      (void)img_dsp_set_all_tile_configs(info);
      uint8_t rec[76];
      // The AF filter record has a lock bit of its own, so it is fetched separately. It is sent
      // again after the tiles, and the results of both DSP calls are dropped: once the copies are
      // made the answer is 0.
      er = locked_copy(kLockAfFilter, rec, st.af_filter, sizeof rec);
      if (er != 0) return er;
      (void)img_dsp_set_af_filter(rec, 1);
      return 0;
    }
    case IS2_GET_AAA_STAT_INFO:
      if (!mode_in_range(p1, "get_aaa_statistics_info")) return -1;
      return locked_copy(kLockStatInfo, out, st.info, sizeof st.info);
    case IS2_SET_AE_TILE_CONFIG: {
      uint8_t v[16];
      std::memcpy(v, in, sizeof v);
      // Only the AE part is replaced. The whole record in st.info stays as the last
      // IS2_SET_AAA_STAT_INFO or the defaults left it.
      const int er = locked_copy(kLockStatInfo, st.ae, v, sizeof v);
      return er != 0 ? er : img_dsp_set_ae_tile_config(v);
    }
    case IS2_GET_AE_TILE_CONFIG: return locked_copy(kLockStatInfo, out, st.ae, sizeof st.ae);
    case IS2_SET_AWB_TILE_CONFIG: {
      uint8_t v[24];
      std::memcpy(v, in, sizeof v);
      // As with AE, the 24 bytes replace the AWB part alone and go to the DSP only if the lock was
      // obtained.
      const int er = locked_copy(kLockStatInfo, st.awb, v, sizeof v);
      return er != 0 ? er : img_dsp_set_awb_tile_config(v);
    }
    case IS2_GET_AWB_TILE_CONFIG: return locked_copy(kLockStatInfo, out, st.awb, sizeof st.awb);
    case IS2_SET_AF_TILE_CONFIG: {
      // {u16 col_start, row_start, width, height, columns, rows,
      // active_width, active_height; byte 18 filter mode; u16 fv1 and fv2
      // horizontal and vertical shifts at 20-26}.
      uint8_t v[28];
      std::memcpy(v, in, sizeof v);
      const int er = is2_wait_flags(kLockAfFilter);
      if (er != 0) return er;
      // Entry i names the caller's 16-bit field that lands in position i of the kept tile input.
      // The caller's column count, field 4 at bytes 8-9, becomes position 0, and its column start,
      // field 0, becomes position 2.
      const unsigned order[8] = {4, 5, 0, 1, 2, 3, 6, 7};  // the tile input's order
      for (unsigned i = 0; i < 8; ++i) std::memcpy(st.af + 2 * i, v + 2 * order[i], 2);
      // The record holds two filters, the second starting at 0x1e, and the one mode byte is
      // written to both.
      st.af_filter[0] = st.af_filter[0x1e] = v[18];
      // Four bytes are the two shifts alone. The weights that follow them, at 0x40 for fv1 and
      // 0x48 for fv2, keep their values.
      std::memcpy(st.af_filter + 0x3c, v + 20, 4);
      std::memcpy(st.af_filter + 0x44, v + 24, 4);
      // Copies taken while the lock is held, so that tiles and filter sent below belong together
      // and the lock is free during the DSP calls.
      uint8_t af[16], rec[76];
      std::memcpy(af, st.af, sizeof af);
      std::memcpy(rec, st.af_filter, sizeof rec);
      is2_release_flags(kLockAfFilter);
      (void)img_dsp_set_af_tile_config(af);
      (void)img_dsp_set_af_filter(rec, 1);
      return 0;
    }
    case IS2_GET_AF_TILE_CONFIG: {
      // Bytes 16, 17 and 19 have no kept counterpart, so clearing the buffer first makes them read
      // as 0.
      uint8_t v[28] = {};
      const int er = is2_wait_flags(kLockAfFilter);
      if (er != 0) return er;
      // Must stay identical to the order in the set. Here it is applied the other way round, from
      // position i back to field order[i], so a set followed by a get returns the same fields.
      const unsigned order[8] = {4, 5, 0, 1, 2, 3, 6, 7};
      for (unsigned i = 0; i < 8; ++i) std::memcpy(v + 2 * order[i], st.af + 2 * i, 2);
      // The first filter's mode stands for both, because a set writes them alike.
      v[18] = st.af_filter[0];
      std::memcpy(v + 20, st.af_filter + 0x3c, 4);
      std::memcpy(v + 24, st.af_filter + 0x44, 4);
      is2_release_flags(kLockAfFilter);
      std::memcpy(out, v, sizeof v);
      return 0;
    }
    default: return -1;
  }
}

// Start-up defaults of the statistics set-up.
void stat_defaults() {
  // Takes no lock: is2_init calls it before it marks the component as initialised. The kept copies
  // are filled here, but nothing is sent to the DSP.
  is2_stat_copy& st = g.stat;
  std::memset(&st, 0, sizeof st);
  const uint16_t awb[8] = {32, 32, 0, 0, 128, 128, 128, 128};
  // Stored little-endian byte by byte, the form in which the tile records are kept. The eight
  // fields fill bytes 0-15 and the two words after them complete the 24.
  for (unsigned i = 0; i < 8; ++i) store_le16(st.awb + 2 * i, awb[i]);
  store_le32(st.awb + 16, 100);
  store_le32(st.awb + 20, 16300);
  const uint16_t ae[8] = {12, 8, 0, 0, 340, 512, 0, 16100};
  for (unsigned i = 0; i < 8; ++i) store_le16(st.ae + 2 * i, ae[i]);
  const uint16_t af[8] = {8, 5, 0, 0, 512, 819, 512, 819};
  for (unsigned i = 0; i < 8; ++i) store_le16(st.af + 2 * i, af[i]);
  // The whole record is put together from the three parts, at the same offsets at which
  // IS2_SET_AAA_STAT_INFO splits it, so a get before the first set agrees with the parts.
  std::memcpy(st.info, st.awb, 24);
  std::memcpy(st.info + 24, st.ae, 16);
  std::memcpy(st.info + 40, st.af, 16);
  // AF statistics filters: filter 1 mode 0, stages (0, 1, 0); filter 2
  // mode 0, stages (1, 1, 1); fv1 shifts 8, 8, weights 168, 87; fv2
  // shifts 8, 8, weights 123, 132.
  uint8_t* r = st.af_filter;
  r[1] = 0, r[2] = 1, r[3] = 0;
  // Seven signed 16-bit values for each filter. The cast on storing keeps the two's complement
  // pattern, so -55 is stored as 0xffc9.
  const int16_t g1[7] = {200, 0, 0, 0, -55, 0, 0}, g2[7] = {188, 476, -235, 375, -184, 276, -206};
  const uint16_t s1[4] = {6, 0, 0, 0}, s2[4] = {7, 2, 2, 0};
  for (unsigned i = 0; i < 7; ++i) {
    store_le16(r + 4 + 2 * i, static_cast<uint16_t>(g1[i]));
    // The second filter repeats the first one's layout 0x1e bytes further on: 0x04 becomes 0x22
    // here, and 0x12 becomes 0x30 in the next loop.
    store_le16(r + 0x22 + 2 * i, static_cast<uint16_t>(g2[i]));
  }
  for (unsigned i = 0; i < 4; ++i) {
    store_le16(r + 0x12 + 2 * i, s1[i]);
    store_le16(r + 0x30 + 2 * i, s2[i]);
  }
  r[0x1f] = r[0x20] = r[0x21] = 1;
  // Two shifts and two weights for fv1, then the same for fv2. The loop puts the first four at
  // 0x3c-0x43 and the others at 0x44-0x4b, which ends the 76-byte record.
  const uint16_t fv[8] = {8, 8, 168, 87, 8, 8, 123, 132};
  for (unsigned i = 0; i < 4; ++i) {
    store_le16(r + 0x3c + 2 * i, fv[i]);
    store_le16(r + 0x44 + 2 * i, fv[4 + i]);
  }
}

// ---- colour correction, vignette --------------------------------------------

uint8_t* bus_ptr(uint32_t addr) { return addr ? static_cast<uint8_t*>(dram_ptr(addr | 0xc0000000u)) : nullptr; }

// The 3D table file (17,536 bytes) whose address the word at p2 holds,
// copied into the mode's own buffer.
int color_correction(uint32_t code, mw_arg p1, mw_arg p2) {
  const bool set = code == IS2_SET_COLOR_CORRECTION;
  if (!mode_in_range(p1, set ? "set_color_correction" : "get_color_correction")) return -1;
  // is2_init gives buffers to modes 0 to 3 only, so mode 4 has to be turned away before the buffer
  // is looked up.
  if (p1 == 4) {
    printk_color(1, set ? "IS2 set_color_correction(): NOT support PIV mode"
                        : "IS2 get_color_correction(): NOT support PIV mode");
    return -1;
  }
  if (p2 == 0) return -1;
  // Null when the pool had no room at start-up. The get then reports address 0 and the set is
  // refused.
  uint8_t* buf = g.cc3d[p1];
  if (!set) {
    *mw_ptr<uint32_t>(p2) = buf ? dram_bus(buf) : 0;
    return 0;
  }
  // bus_ptr sets the top two address bits, so 0x00100000 and 0xc0100000 name the same place. An
  // address of 0 gives null and the set fails before anything is copied.
  const uint8_t* file = bus_ptr(*mw_ptr<const uint32_t>(p2));
  if (file == nullptr || buf == nullptr) return -1;
  const int er = is2_wait_flags(kLockColour);
  if (er != 0) return er;
  // A caller may fill the mode's own buffer through the address the get returns and then set that
  // same address. The data is already in place, and memcpy must not be given overlapping areas.
  if (file != buf) std::memcpy(buf, file, IS2_CC3D_SIZE);
  is2_release_flags(kLockColour);
  if (p1 != IMG_MODE_VIDEO) return 0;  // kept for its still mode
  return img_dsp_set_color_correction(mw_ptr<const uint32_t>(p2));
}

// The vignette record (20 bytes: enable, gain shift, u16, four table
// addresses) and its four gain tables: one copy for video, one for the
// still modes.
int vignette(uint32_t code, mw_arg p1, mw_arg p2) {
  const bool set = code == IS2_SET_VIGNETTE;
  if (!mode_in_range(p1, set ? "set_vignette" : "get_vignette")) return -1;
  if (p1 == 4) {
    printk_color(1, set ? "IS2 set_vignette(): NOT support PIV mode" : "IS2 get_vignette(): NOT support PIV mode");
    return -1;
  }
  if (p2 == 0) return -1;
  is2_vignette_copy& v = g.vignette[p1 == 0 ? 0 : 1];
  if (!set) {
    // The record names the copy's own tables, also before the first set.
    uint8_t rec[20];
    // The lock covers only the 20-byte record. The addresses are then replaced in the local copy,
    // so the kept record is not changed by a get.
    const int er = locked_copy(kLockVignette, rec, v.record, sizeof rec);
    if (er != 0) return er;
    for (unsigned i = 0; i < 4; ++i) {
      // Table i's address sits at byte 4 + 4 * i, so the third is at bytes 12-15. A table without
      // a buffer leaves whatever the record held.
      if (v.table[i] != nullptr) store_le32(rec + 4 + 4 * i, dram_bus(v.table[i]));
    }
    std::memcpy(mw_ptr<void>(p2), rec, sizeof rec);
    return 0;
  }
  uint8_t rec[20];
  // Work is done on a local copy, so the caller's record keeps its own table addresses.
  std::memcpy(rec, mw_ptr<const void>(p2), sizeof rec);
  const int er = is2_wait_flags(kLockVignette);
  if (er != 0) return er;
  for (unsigned i = 0; i < 4; ++i) {
    uint8_t* own = v.table[i];
    const uint8_t* t = bus_ptr(load_le32(rec + 4 + 4 * i));
    // A zero address leaves the earlier contents of that table in place, so a caller can change
    // the enable or gain shift without supplying gains again. A table given by the component's own
    // address is not copied onto itself.
    if (own != nullptr && t != nullptr && t != own) std::memcpy(own, t, IS2_VIGNETTE_TABLE);
    // From here on the record names the component's table, so the caller may reuse its memory once
    // the command returns. Without an own buffer the caller's address stays in the record.
    store_le32(rec + 4 + 4 * i, own != nullptr ? dram_bus(own) : load_le32(rec + 4 + 4 * i));
  }
  std::memcpy(v.record, rec, sizeof rec);
  is2_release_flags(kLockVignette);
  if (p1 != IMG_MODE_VIDEO) return 0;  // the still copy, kept for the still modes
  // The DSP reads the tables later: it is handed the copy, whose tables
  // stay the component's own.
  return img_dsp_set_vignette(rec);
}

// The register file as the colour layer takes it: major 1, minor 1, size.
int set_cc_reg(mw_arg p2) {
  if (p2 == 0) return -1;
  const uint32_t bus = *mw_ptr<const uint32_t>(p2);
  const uint8_t* file = static_cast<const uint8_t*>(dram_ptr(bus));
  if (file == nullptr) return -1;
  // The address is kept before the header is looked at, so img_sensor_cc_reg_file also reports a
  // file that is refused below.
  const int er = locked_copy(kLockCcReg, &g.cc_file, &bus, sizeof bus);
  if (er != 0) return er;
  // Three little-endian words open the file. All of them must match before its contents go any
  // further.
  if (load_le32(file) != 1 || load_le32(file + 4) != 1 || load_le32(file + 8) != IS2_CC_REG_SIZE) {
    printk_color(1, "IS2 color correction register file: wrong version or size");
    return -1;
  }
  // The filter operations take precedence over the hooks. With neither registered there is nobody
  // to load the file and the answer is -1.
  if (g.ops != nullptr && g.ops->cc_reg != nullptr) return g.ops->cc_reg(file, IS2_CC_REG_SIZE);
  if (g.hooks == nullptr || g.hooks->cc_reg == nullptr) return -1;
  return g.hooks->cc_reg(file, IS2_CC_REG_SIZE);
}

// 0x1091 / 0x1092: a byte kept and an operation this chip does not have.
int mctf_byte(uint32_t code, mw_arg p1, mw_arg p2) {
  // Only the second byte can be read back, and this get takes no mode, so p1 is not checked.
  if (code == IS2_GET_MCTF_BYTE2) {
    if (p2 == 0) return -1;
    return locked_copy(kLockMctfB2, mw_ptr<void>(p2), &g.single.mctf_bytes[1], 1);
  }
  const bool first = code == IS2_SET_MCTF_BYTE1;
  if (!mode_in_range(p1, first ? "set_3d_noise_reduction" : "set_strong_3d_noise_reduction")) return -1;
  // The low byte of p2 is the value itself. Keeping it in a local gives the copy and the filter
  // call the same byte, with no lock held during the call.
  const uint8_t b = static_cast<uint8_t>(p2);
  const int er = locked_copy(first ? kLockMctfB1 : kLockMctfB2, &g.single.mctf_bytes[first ? 0 : 1], &b, 1);
  if (er != 0) return er;
  return first ? img_dsp_set_3d_noise_reduction(&b) : img_dsp_set_strong_3d_noise_reduction(&b);
}

// 0x103a: its sub-commands.
int sub_command(mw_arg p1, mw_arg p2) {
  switch (p1) {
    case 3: {
      // The three amounts are fixed at -512; the caller chooses only the first argument, through
      // the low byte of p2.
      const int16_t amounts[3] = {-512, -512, -512};
      return img_dsp_set_def_blc(static_cast<uint8_t>(p2), amounts);
    }
    // Only records the option in the filter layer's state; no command is issued here.
    case 4: img_dsp_misc_state.option = 4; return 0;
    case 1:
    case 2: {
      // The high-ISO reduced size, or its debug step ids: two words at p2.
      if (p2 == 0) return -1;
      const uint32_t* w = mw_ptr<const uint32_t>(p2);
      return p1 == 1 ? img_high_iso_set_reduced_size(w[0], w[1]) : img_high_iso_set_debug_step(w[0], w[1]);
    }
    // An unknown sub-command holds the calling task for 10 ms before it fails, so this may run in
    // task context only.
    default: dly_tsk(10); return -1;
  }
}

// The 7x7 FIR switch and its state.
int fir_mode(uint32_t code, mw_arg p2) {
  if (code == IS2_GET_SHARPENING_FIR_MODE) {
    if (p2 == 0) return -1;
    // The mode is read from the filter layer's own shadow, since this component keeps no copy. One
    // byte is written to the caller.
    return locked_copy(kLockFirMode, mw_ptr<void>(p2), &img_dsp_sharp_shadow.fir_7x7_mode, 1);
  }
  // The bit is taken and given back at once: this waits for a copy in progress to end, and the bit
  // is free again before the filter layer is called.
  const int er = is2_wait_flags(kLockFirMode);
  if (er != 0) return er;
  is2_release_flags(kLockFirMode);
  return img_dsp_set_sharpening_fir_mode(static_cast<uint32_t>(p2));
}

// Adapts the module interface to is2_set_param; the first argument is not used.
int module_set(mw_arg, mw_arg id, mw_arg value) {
  return is2_set_param(static_cast<uint32_t>(id), mw_ptr<const void>(value));
}
int module_get(mw_arg, mw_arg id, mw_arg out) { return is2_get_param(static_cast<uint32_t>(id), mw_ptr<void>(out)); }
int module_status(void*) {
  printk("TSRA_IMG_SENSOR didn't implement status()");
  return -1;
}

// Returns the 32-byte aligned address, or null if the pool cannot supply it; raw points to the
// store's matching raw field. Callers keep a null as it is, and each user of a buffer checks for
// it.
void* pool_buf(void** raw, uint32_t size) {
  void* aligned = nullptr;
  if (get_align_buf(&aligned, raw, size, 32, ALIGN_BUF_POOL_GENERAL) != 0) return nullptr;
  return aligned;
}

}  // namespace

// The order is positional: init, enable, disable, set, get, command, status. The set and get
// entries have the same type, so the compiler would not notice if they were exchanged.
const MW_MODULE img_sensor_module = {
    is2_init, is2_enable, is2_disable, module_set, module_get, is2_func, module_status,
};

int is2_init(void) {
  // A repeated call changes nothing and counts as success. After a failed one the mark is still 0,
  // so the next call starts again from the clear.
  if (g.initialised) {
    printk("TSRA img sensor2 has been inited.");
    return 0;
  }
  // Hooks and filter operations may be registered before the start-up, so they are carried across
  // the clear.
  const is2_hooks* hooks = g.hooks;
  const is2_filter_ops* ops = g.ops;
  std::memset(&g, 0, sizeof g);
  g.hooks = hooks;
  g.ops = ops;
  // The filter layer's start-up and the statistics defaults.
  img_dsp_init();
  const T_CMTX cmtx{TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  // acre_mtx returns a positive id or a negative error, so only a value above 0 may be kept as the
  // mutex.
  if (mtx <= 0) {
    printk("TSRA_IS2 can't create mutex");
    return -1;
  }
  g.mutex = static_cast<ID>(mtx);
  for (ID* flag : {&g.lock_a, &g.lock_b}) {
    // TA_WMUL lets several tasks wait on one flag at the same time, which is needed because the
    // flag serves many separate resources.
    const T_CFLG cflg{TA_WMUL, 0};
    const ER_ID id = acre_flg(&cflg);
    if (id <= 0) return static_cast<int>(id);
    *flag = static_cast<ID>(id);
    // A set bit means the resource is free. The flag is created with no bits set, so without this
    // line each first wait would run into its timeout.
    set_flg(*flag, kAllBits);
  }
  // Must be in place before the first wait on a created flag, since is2_wait_flags takes its limit
  // from here.
  g.timeout = kLockWaitMs;
  g.video_source = 0;
  g.work = static_cast<uint8_t*>(pool_buf(&g.work_raw, IS2_WORK_BUF_SIZE));
  // Only the work buffer is cleared; the colour and vignette buffers keep what the pool memory
  // held until something is written to them.
  if (g.work != nullptr) std::memset(g.work, 0, IS2_WORK_BUF_SIZE);
  g.cc_buf = pool_buf(&g.cc_raw, IS2_CC_REG_SIZE);
  // A failed allocation does not stop the start-up: the commands that need the missing buffer are
  // refused later.
  for (unsigned m = 0; m < 4; ++m) g.cc3d[m] = static_cast<uint8_t*>(pool_buf(&g.cc3d_raw[m], IS2_CC3D_SIZE));
  for (unsigned c = 0; c < 2; ++c) {
    for (unsigned i = 0; i < 4; ++i)
      g.vignette[c].table[i] = static_cast<uint8_t*>(pool_buf(&g.vignette[c].table_raw[i], IS2_VIGNETTE_TABLE));
  }
  stat_defaults();
  (void)is2_test_register();
  // Marked last, so that an early return above leaves the component open to another attempt.
  g.initialised = 1;
  g.enabled = 1;
  return 0;
}

int is2_enable(void) {
  // Nothing is done when the state is already as wanted. The answer is 0 even if the mutex could
  // not be taken, so a caller that must be sure should ask is2_enabled.
  if (g.enabled == 0 && loc_mtx(g.mutex) == E_OK) {
    g.enabled = 1;
    unl_mtx(g.mutex);
  }
  return 0;
}

int is2_disable(void) {
  // Only the mark changes; is2_func itself does not test it before it serves a command.
  if (g.enabled == 1 && loc_mtx(g.mutex) == E_OK) {
    g.enabled = 0;
    unl_mtx(g.mutex);
  }
  return 0;
}

int is2_enabled(void) { return g.enabled; }

int is2_set_param(uint32_t id, const void* data) {
  // The AF filter record is the only parameter. An unknown id and a null pointer end in the same
  // message, so the message alone does not tell which it was.
  if (id != IS2_PARAM_AF_FILTER || data == nullptr) {
    printk("TSRA_IMG_SENSOR2 didn't have parameter %d", static_cast<int>(id));
    return -1;
  }
  // data must supply the full 76-byte record. It is only kept here and reaches the DSP with the
  // next AF tile or statistics set-up command. A lock error is reduced to -1.
  return locked_copy(kLockAfFilter, g.stat.af_filter, data, sizeof g.stat.af_filter) == 0 ? 0 : -1;
}

int is2_get_param(uint32_t id, void* out) {
  if (id != IS2_PARAM_AF_FILTER || out == nullptr) {
    printk("TSRA_IMG_SENSOR2 didn't have parameter %d", static_cast<int>(id));
    return -1;
  }
  // out must have room for the whole record, which is copied under the same bit the set uses.
  return locked_copy(kLockAfFilter, out, g.stat.af_filter, sizeof g.stat.af_filter) == 0 ? 0 : -1;
}

int is2_func(uint32_t code, mw_arg p1, mw_arg p2) {
  // The prefix is the upper 20 bits: 0xb6001102 >> 12 is 0xb6001. The low 12 bits choose the
  // command.
  if ((code >> 12) != SENSOR_IMG_CMD_PREFIX) {
    printk_color(3, "TSRA_IMG_SENSOR2: command ID wrong");
    return -1;
  }
  // The table is searched before the switch, so a code listed there, or the one after it, never
  // reaches a case below.
  if (const Pair* pair = find_pair(code)) return pair_op(*pair, code, p1, p2);
  switch (code) {
    case IS2_GET_VIN_STATUS:
    case IS2_SELECT_VIDEO_SOURCE:
    case IS2_GET_SOURCE_SENSOR_MODE:
    case IS2_SET_ENCODE_SIZE:
    case IS2_SET_PREVIEW_FLAG:
    case IS2_PROGRAM_VIN: return is2_warp_source_cmd(code, p1, p2);
    case IS2_CALC_WARP:
    case IS2_SET_ZOOM_FACTOR:
    case IS2_SET_WARP_INFO:
    case IS2_SET_CAP_GEO:
    case IS2_CHECK_CROP:
    case IS2_GET_OUTPUT_SIZE:
    case IS2_GET_ZOOM_FACTOR:
    case IS2_SET_EIS_SCALE:
    case IS2_SET_WARP_CONTROL:
    case IS2_GET_WARP_CONTROL:
    case IS2_SET_DEFAULT_ZF:
    case IS2_GET_TABLE_IN_USE:
    case IS2_SET_WARP_MARGIN: return is2_warp_cmd(code, p1, p2);
    case IS2_IDSP_DUMP: return is2_idsp_dump(p2);
    case IS2_SET_SLOW_SHUTTER: {
      // The value fills the first byte and the other three are 0.
      const uint8_t rate[4] = {static_cast<uint8_t>(p1)};
      return img_dsp_set_slow_shutter_upsampling(rate);
    }
    case IS2_SEND_VIN_CAPTURE_WINDOW: return img_vin_send_capture_window();
    case IS2_MODIFY_FRAME_BUFFER: {
      // The recorder's form: the region's start and size.
      uint8_t body[8];
      // The two arguments are packed into the 8-byte little-endian body that the filter operation
      // takes.
      store_le32(body, static_cast<uint32_t>(p1));
      store_le32(body + 4, static_cast<uint32_t>(p2));
      return img_dsp_modify_frame_buffer(body);
    }
    // This command and the next pass their record in p1, not in p2 as the setting pairs mostly do.
    case IS2_SET_ACT_WIN_CENTER: return img_dsp_set_act_win_center(mw_ptr<const void>(p1));
    case IS2_SET_ROLLING_SHUTTER: return img_dsp_set_rolling_shutter_compensation(mw_ptr<const void>(p1));
    case IS2_SUB_COMMAND: return sub_command(p1, p2);
    case IS2_SET_WORD: g.word = static_cast<uint32_t>(p1); return 0;
    // The word is the return value itself, so a kept 0xffffffff comes back as -1 and cannot be
    // told from an error.
    case IS2_GET_WORD: return static_cast<int>(g.word);
    case IS2_SET_VIGNETTE:
    case IS2_GET_VIGNETTE: return vignette(code, p1, p2);
    case IS2_VIGNETTE_CORE_SET: return vignette_core_set(static_cast<uint32_t>(p1), mw_ptr<const void>(p2));
    case IS2_VIGNETTE_CORE_GET: return vignette_core_get(static_cast<uint32_t>(p1), mw_ptr<void>(p2));
    case IS2_VIGNETTE_CORE_ISSUE: return vignette_core_issue(static_cast<uint32_t>(p1));
    case IS2_VIGNETTE_CORE_DUMP: return vignette_core_dump();
    // The record may come in either argument; p1 is used when both are given.
    case IS2_VIGNETTE_CORE_FULL_VIEW: return vignette_core_set_full_view(mw_ptr<const void>(p1 != 0 ? p1 : p2));
    case IS2_VIGNETTE_CORE_RESAMPLE: return vignette_core_resample(mw_ptr<void>(p1), mw_ptr<const void>(p2));
    case IS2_SET_COLOR_CORRECTION:
    case IS2_GET_COLOR_CORRECTION: return color_correction(code, p1, p2);
    case IS2_SET_AAA_ENABLE:
    case IS2_GET_AAA_ENABLE:
    case IS2_SET_AAA_STAT_INFO:
    case IS2_GET_AAA_STAT_INFO:
    case IS2_SET_AE_TILE_CONFIG:
    case IS2_GET_AE_TILE_CONFIG:
    case IS2_SET_AWB_TILE_CONFIG:
    case IS2_GET_AWB_TILE_CONFIG:
    case IS2_SET_AF_TILE_CONFIG:
    case IS2_GET_AF_TILE_CONFIG: return stat_op(code, p1, p2);
    case IS2_AAA_STAT_SETUP: return img_aaa_stat_setup(mw_ptr<void>(p1), mw_ptr<void>(p2));
    case IS2_GET_STILL_CFA_STAT: return img_dsp_get_still_cfa_stat(mw_ptr<void>(p1));
    case IS2_SET_MCTF_BYTE1:
    case IS2_SET_MCTF_BYTE2:
    case IS2_GET_MCTF_BYTE2: return mctf_byte(code, p1, p2);
    case IS2_SET_CC_REG: return set_cc_reg(p2);
    case IS2_GET_CC_REG_BUF:
      // The caller receives the register buffer's bus address, or an error if the pool could not
      // supply the buffer at start-up.
      if (p2 == 0 || g.cc_buf == nullptr) return -1;
      *mw_ptr<uint32_t>(p2) = dram_bus(g.cc_buf);
      return 0;
    case IS2_SET_SHARPENING_FIR_MODE:
    case IS2_GET_SHARPENING_FIR_MODE: return fir_mode(code, p2);
    case IS2_HIGH_ISO_SET_SHARPENING_FIR:
    case IS2_HIGH_ISO_GET_SHARPENING_FIR:
      printk("img_high_iso_set_sharpening_fir has not been implemented yet!");
      return 0;
    // These codes are accepted without any action. Listing them keeps the cannot-handle line out
    // of the log.
    case 0xb6001102:
    case 0xb6001103:
    case IS2_CMD_1120:
    case IS2_CMD_1121: return 0;
    case IS2_LOW_ISO_PREPARE: return img_low_iso_prepare();
    case IS2_HIGH_ISO_PREPARE: return img_high_iso_run_prepare();
    case IS2_HIGH_ISO_TAKE_OVER: return img_high_iso_take_over();
    case IS2_DSP_LOG: {
      // The low bytes of the three words at p1: module, level, thread mask.
      if (p1 == 0 || g.hooks == nullptr || g.hooks->dsp_log == nullptr) return -1;
      const uint32_t* w = mw_ptr<const uint32_t>(p1);
      return g.hooks->dsp_log(static_cast<uint8_t>(w[0]), static_cast<uint8_t>(w[1]), static_cast<uint8_t>(w[2]));
    }
    default: break;
  }
  printk("TSRA_IMG_SENSOR2 cannot handle cmd %d", static_cast<int>(code));
  // An unknown code with the right prefix is logged but still answered 0, so a 0 does not prove
  // that a command was carried out.
  return not_here(code) ? -1 : 0;
}

// Waits for a resource bit (lock_a, or lock_b when bit 31 is set) and
// takes it: 0, or the kernel's error after the wait message.
int is2_wait_flags(uint32_t lock) {
  // A lock word of 0x80100000 means bit 0x100000 of lock_b.
  const ID flag = (lock & kLockB) ? g.lock_b : g.lock_a;
  const FLGPTN bits = lock & kAllBits;
  // Until is2_init has created the flags the ids are 0, and the wait succeeds without locking. The
  // release skips the same case.
  if (flag == 0) return 0;
  FLGPTN got = 0;
  // TWF_ANDW waits until the named bits are all set, that is, free. Locks are not recursive: a
  // task that asks again for a bit it holds waits for the full timeout and gets an error.
  const ER er = twai_flg(flag, bits, TWF_ANDW, &got, static_cast<TMO>(g.timeout));
  if (er != E_OK) {
    printk("is2_wait_flags wait flag failed ErrorCode: %d %x", static_cast<int>(er), static_cast<unsigned>(bits));
    return static_cast<int>(er);
  }
  // clr_flg keeps the bits that are 1 in its argument, hence the complement. Passing bits itself
  // would take the other resources of the flag and leave this one free.
  clr_flg(flag, ~bits);
  return 0;
}
void is2_release_flags(uint32_t lock) {
  const ID flag = (lock & kLockB) ? g.lock_b : g.lock_a;
  // Setting the bit marks the resource free whoever took it, so only a caller whose wait returned
  // 0 may release.
  if (flag != 0) set_flg(flag, lock & kAllBits);
}

// Only the pointer is kept, so the table must stay in place while the component is in use. Null
// removes it.
void img_sensor_set_hooks(const is2_hooks* hooks) { g.hooks = hooks; }
// With null, sets go directly to the filter layer again.
void img_sensor_set_filter_ops(const is2_filter_ops* ops) { g.ops = ops; }
int img_sensor_init(void) { return is2_init(); }
int img_sensor_cmd(uint32_t code, mw_arg p1, mw_arg p2) { return is2_func(code, p1, p2); }

// Null before is2_init and when the pool could not supply the buffer.
void* img_sensor_cc_reg_buf(void) { return g.cc_buf; }
// The bus address last given to IS2_SET_CC_REG, or 0 if there has been none since the store was
// cleared.
uint32_t img_sensor_cc_reg_file(void) { return g.cc_file; }
// Modes from 4 on have no buffer and give null, so the result needs a check before use.
void* img_sensor_cc3d_buf(uint32_t mode) { return mode < 4 ? g.cc3d[mode] : nullptr; }

// Unlike is2_init, this drops the hooks and filter operations too, so they must be registered
// again. With the initialised mark at 0, the next is2_init runs in full.
void img_sensor_reset(void) {
  std::memset(&g, 0, sizeof g);
  vignette_core_reset();
}
