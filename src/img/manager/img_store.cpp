// The image parameter store: hand-over of the parameter records, the
// adjust-state blocks, white-balance gains, shift-dependent filters and
// scene indices.
#include "src/img/manager/img_store.h"

#include <cstddef>
#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/manager/img_algo.h"
#include "src/img/aaa/img_color.h"
#include "src/img/manager/img_mode.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

// img_apply_video_pending walks the video block as raw bytes with the VB_* offsets, which count
// from the start of the struct. Any field added before filters, or any padding the compiler
// inserts, would shift those offsets, so both the total size and the start of filters are pinned
// at build time.
static_assert(sizeof(img_video_block) == IMG_VIDEO_BLOCK_SIZE, "the video block's layout");
static_assert(offsetof(img_video_block, filters) == IMG_VIDEO_PENDING_START, "the video block's layout");

img_store_t img_store;

namespace {

// Sensor-image codes used by the store.
enum : uint32_t {
  SENSOR_IMG_SET_WB_GAIN = 0xb600105e,
  SENSOR_IMG_SET_CFA_NOISE = 0xb6001058,
  SENSOR_IMG_SET_LUMA_HF_NOISE = 0xb60010f0,
  SENSOR_IMG_SET_SHARPEN_FIR = 0xb60010f2,
  SENSOR_IMG_SET_LEVEL_MINIMUM = 0xb60010f8,
  SENSOR_IMG_SET_LEVEL_OVERALL = 0xb60010fa,
  SENSOR_IMG_SET_SPATIAL = 0xb60010fc,
  SENSOR_IMG_MAP_REGION = 0xb600112b,
};

constexpr uint16_t kUnity = 1024;
constexpr uint16_t kSceneNone = 0xffff;

// One row per shift-dependent filter: which values of its record the shift
// adjusts, their limit and the code that sends it.
struct FilterRow {
  uint32_t code;
  // Must not exceed IMG_FILTER_RECORD_MAX, the size of both the kept record and the stack copy it
  // is loaded into.
  uint8_t size;       // bytes of the record kept and sent
  uint8_t first_u32;  // 1: the adjusted value is the record's first u32
  uint8_t bytes[3];   // else the adjusted byte offsets (0xff = unused)
  int limit;
};
// Indexed directly by the IMG_FILTER_* number, so the rows have to stay in that order: CFA noise,
// luma noise, spatial, level minimum, level overall, FIR.
constexpr FilterRow kFilters[IMG_FILTER_COUNT] = {
    {SENSOR_IMG_SET_CFA_NOISE, 56, 0, {0, 1, 2}, 255},    {SENSOR_IMG_SET_LUMA_HF_NOISE, 1, 0, {0, 0xff, 0xff}, 255},
    {SENSOR_IMG_SET_SPATIAL, 2, 0, {0, 1, 0xff}, 192},    {SENSOR_IMG_SET_LEVEL_MINIMUM, 7, 0, {2, 3, 6}, 255},
    {SENSOR_IMG_SET_LEVEL_OVERALL, 7, 0, {2, 3, 6}, 255}, {SENSOR_IMG_SET_SHARPEN_FIR, 24, 1, {0xff, 0xff, 0xff}, 192},
};

// Logs the two lines of a version mismatch; the caller copies anyway.
void check_version(const void* rec, uint32_t expected, const char* api, const char* name) {
  // The version word is the first little-endian u32 of the record, so the caller's pointer must be
  // non-null before this runs.
  const uint32_t given = load_le32(rec);
  if (given == expected) return;
  printk_color(1, "Error: In API %s struct %s version mismatch!!! Current MW version %08x Current App version %08x",
               api, name, static_cast<unsigned>(expected), static_cast<unsigned>(given));
  printk_color(1, "Please check and update %s to latest MW implementation", name);
}

// The length comes from the store's own constant and not from the record, so src must have that
// many readable bytes whatever version it announces.
void copy_checked(void* dst, const void* src, uint32_t size, uint32_t version, const char* api, const char* name) {
  check_version(src, version, api, name);
  std::memcpy(dst, src, size);
}

uint16_t aaa_u16(uint32_t off) { return load_le16(img_store.aaa_param + off); }
void aaa_set_u16(uint32_t off, uint16_t v) { store_le16(img_store.aaa_param + off, v); }

// The sensor-image codes whose second argument is the value itself: the
// store keeps a byte for each, and the component takes that byte, not its
// address.
bool takes_value(uint32_t code) {
  return code == IS2_SET_ANTI_ALIASING || code == IS2_SET_LUMA_HF_NOISE_REDUCTION ||
         code == IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL;
}

int send_sensor(uint32_t code, uint32_t mode, const void* rec) {
  // For the other codes the record's address is passed. Several callers hand in a stack buffer, so
  // that address holds good only until the call returns.
  const mw_arg p2 = takes_value(code) ? *static_cast<const uint8_t*>(rec) : mw_arg_of(rec);
  return QMV_sensor_img_cmd(code, mode, p2);
}

}  // namespace

extern "C" {

void img_store_reset(void) {
  // Clearing the whole store also drops image_given and aaa_given, which lets the two one-time
  // hand-overs run again. The non-zero defaults have to follow this line.
  std::memset(&img_store, 0, sizeof img_store);
  img_gain_rec& g = img_store.gain;
  g.gain = kUnity;
  g.global_gain = kUnity;
  // Base 64 and level 3 together are the neutral setting: img_set_filter_shifted computes 3 * 64 /
  // 3 = 64, a shift at which img_filter_adjust leaves the value alone.
  for (uint16_t& b : g.base) b = 64;
  for (uint16_t& l : g.level) l = 3;
  img_store.aaa.bracket[0] = 1;
  std::memset(img_store.aaa.ae_speed, 0x80, sizeof img_store.aaa.ae_speed);
}

int QMV_init_image_params(const void* param) {
  // Only the first non-null record is taken. A NULL call returns before the flag is set, so a real
  // record can still follow it.
  if (img_store.image_given) return -1;
  if (param == nullptr) return 0;
  copy_checked(img_store.img_param, param, IMG_PARAM_SIZE, IMG_PARAM_VERSION, "QMV_init_image_params", "img_param_t");
  // The second copy supplies the still tone curve, RGB-to-YUV and colour correction that
  // img_apply_still_params sends while image adjust is off.
  std::memcpy(img_store.img_param_backup, param, IMG_PARAM_SIZE);
  img_store.image_given = 1;
  return 0;
}

int QMV_init_aaa_params(const void* param) {
  if (img_store.aaa_given) return -1;
  if (param == nullptr) return 0;
  img_store.aaa_given = 1;
  copy_checked(img_store.aaa_param, param, AAA_PARAM_SIZE, AAA_PARAM_VERSION, "QMV_init_aaa_params", "aaa_param_t");
  // The AE and adjust configurations get working copies in the AAA state, separate from the record
  // they came from. Later changes to one side do not reach the other by themselves.
  std::memcpy(img_store.aaa.ae_cfg, img_store.aaa_param + AAA_OFF_AE_CFG, IMG_AE_CFG_SIZE);
  std::memcpy(img_store.aaa.adj_cfg, img_store.aaa_param + AAA_OFF_ADJ_CFG, IMG_ADJ_CFG_SIZE);
  img_aaa_ctrl ctrl;
  // The control record sits at a byte offset inside a byte array, so it is copied into a properly
  // typed local instead of being read through a cast pointer.
  std::memcpy(&ctrl, img_store.aaa_param + AAA_OFF_CTRL, sizeof ctrl);
  img_set_aaa_ctrl(&ctrl);
  return 0;
}

// For both accepted types, records must point to four entries. A null entry leaves its destination
// as it was, and no given flag is kept, so the call can be repeated to replace single records.
int QMV_init_adj_still_params(uint32_t type, const void* const* records) {
  if (records == nullptr) {
    printk("Unknown param: NULL");
    return -1;
  }
  if (type == 1) {
    for (unsigned i = 0; i < ADJ_PARAM_COUNT; ++i) {
      if (records[i] == nullptr) continue;
      copy_checked(img_store.adj_param[i], records[i], ADJ_PARAM_SIZE, ADJ_PARAM_VERSION, "QMV_init_adj_params",
                   "adj_param_t");
    }
    // The adjust algorithm is initialised after the copies, so that it starts with the new records
    // in place. Type 2 has no such step.
    img_algo_aaa_init(IMG_AAA_INIT_ADJ);
    return 0;
  }
  if (type == 2) {
    struct Dest {
      uint8_t* dst;
      uint32_t size;
      const char* name;
    };
    const Dest dests[4] = {
        {img_store.still_awbae, ADJ_STILL_AWBAE_SIZE, "adj_still_awbae_param_t"},
        {img_store.still_fast, ADJ_STILL_FAST_SIZE, "adj_still_fast_param_t"},
        {img_store.still_low_iso, ADJ_STILL_LOW_ISO_SIZE, "adj_still_low_iso_param_t"},
        {img_store.still_high_iso, ADJ_STILL_HIGH_ISO_SIZE, "adj_still_high_iso_param_t"},
    };
    for (unsigned i = 0; i < 4; ++i) {
      if (records[i] == nullptr) continue;
      copy_checked(dests[i].dst, records[i], dests[i].size, ADJ_STILL_VERSION, "QMV_init_adj_still_params",
                   dests[i].name);
    }
    return 0;
  }
  printk("unknown ADJ type");
  return -1;
}

int img_set_wb_gain(uint32_t mode, const uint16_t* gains) {
  if (gains == nullptr) return -1;
  img_gain_rec& g = img_store.gain;
  // Read again from the 3A record at each call, so a change to that field takes effect with the
  // next white-balance update.
  g.global_gain = aaa_u16(AAA_OFF_AE_LIMITS);
  if (gains[0] == 0 || gains[1] == 0 || gains[2] == 0) {
    printk("incorrect wb gain!");
    return -1;
  }
  // The stored gain stays 0 here and only this call works with 1024, so the message comes back
  // until a real gain is stored. The global gain below is handled differently and is repaired in
  // both places.
  if (g.gain == 0) {
    printk("incorrect dgain!, reset to 1x");
  }
  if (g.global_gain == 0) {
    // Reset where it is kept too: said once, not at every frame's gains.
    printk("incorrect global_dgain!, reset to 1x");
    g.global_gain = kUnity;
    aaa_set_u16(AAA_OFF_AE_LIMITS, kUnity);
  }
  const uint32_t gain = g.gain == 0 ? kUnity : g.gain;
  uint16_t* stored = nullptr;
  if (mode == 0) {
    stored = img_store.video.wb;
  } else if (mode >= 1 && mode <= 3) {
    // Modes 1 to 3 share a single set of still gains, so the last one written is what
    // img_get_wb_gain returns for any of them.
    stored = img_store.still.wb;
  } else {
    if (mode == 4) printk("PIV mode is not completed yet");
    printk("Set WB gain @ neither video/still mode");
    return -1;
  }
  // The gains are kept as requested, before scaling. That lets img_apply_still_params pass the
  // stored still gains back in without multiplying the digital gain into them a second time.
  std::memcpy(stored, gains, 3 * sizeof(uint16_t));
  // Everything is fixed point with 1024 as x1. With gain 2048 and global gain 1024, k is 2048, and
  // a channel gain of 1536 goes out as (1536 * 2048) >> 10 = 3072. The combined gain and each
  // applied gain have to stay below 65536 (x64), because the casts keep 16 bits.
  const uint32_t k = static_cast<uint16_t>((gain * g.global_gain) >> 10);
  uint16_t applied[3];
  for (unsigned i = 0; i < 3; ++i) applied[i] = static_cast<uint16_t>((gains[i] * k) >> 10);
  return send_sensor(SENSOR_IMG_SET_WB_GAIN, mode, applied);
}

int img_get_wb_gain(uint32_t mode, uint16_t* out) {
  if (out == nullptr) return -1;
  if (mode == 0) {
    std::memcpy(out, img_store.video.wb, sizeof img_store.video.wb);
    return 0;
  }
  if (mode >= 1 && mode <= 3) {
    std::memcpy(out, img_store.still.wb, sizeof img_store.still.wb);
    return 0;
  }
  if (mode == 4) printk("PIV mode is not completed yet");
  printk("Get WB gain @ neither video/still mode");
  return -1;
}

ae_info* img_store_video_ae(void) { return &img_store.video.ae; }
// An index outside the array yields record 0, the one that drives the still adjust, so the result
// is a valid pointer for any argument.
ae_info* img_store_still_ae(unsigned index) { return &img_store.still.ae[index < IMG_STILL_AE_COUNT ? index : 0]; }

int img_filter_adjust(int v, int s, int limit) {
  // The division truncates, so the shift works in steps of 8 and values from 57 to 71 change
  // nothing. At s = 128 a value of 100 becomes 100 + 8 * 10 = 180; at s = 32 a value of 200
  // becomes 200 - 4 * 32 = 72. The steps are uneven on purpose of the formula: 10 upwards, 32
  // downwards.
  int r = s >= 64 ? v + ((s - 64) / 8) * 10 : v - ((64 - s) / 8) * 32;
  if (r > limit) r = limit;
  if (r < 0) r = 0;
  return r;
}

int img_set_filter_shifted(unsigned filter, uint32_t pipe, const void* record) {
  if (filter >= IMG_FILTER_COUNT || pipe > 1 || record == nullptr) return -1;
  const FilterRow& row = kFilters[filter];
  uint8_t* kept = img_store.filter_record[filter];
  // img_level_set passes the kept record itself to re-send it, and in that case there is nothing
  // to copy.
  if (record != kept) std::memcpy(kept, record, row.size);
  const img_gain_rec& g = img_store.gain;
  // The level counts in thirds of the base, so level 3 gives the base itself. With base 64, level
  // 6 gives 128 and level 1 gives 21. Levels are shared by both pipes, while each pipe has its own
  // six bases.
  const int s = (g.level[filter] * g.base[pipe * IMG_FILTER_COUNT + filter]) / 3;
  if (pipe == 1 && img_store.aaa.debug && filter == IMG_FILTER_SHARPEN_FIR) printk("\n sharpening_fir_shift : %d", s);
  uint8_t sent[IMG_FILTER_RECORD_MAX];
  // The adjustment is made on a copy, so the kept record retains the unadjusted strengths.
  // Adjusting it in place would add up the shifts each time a level change re-applies the filter.
  std::memcpy(sent, kept, row.size);
  if (row.first_u32) {
    const int v = static_cast<int>(load_le32(sent));
    store_le32(sent, static_cast<uint32_t>(img_filter_adjust(v, s, row.limit)));
  } else {
    for (uint8_t off : row.bytes) {
      if (off != 0xff) sent[off] = static_cast<uint8_t>(img_filter_adjust(sent[off], s, row.limit));
    }
  }
  // The pipe number doubles as the sensor-image mode here, 0 for video and 1 for still.
  return send_sensor(row.code, pipe, sent);
}

namespace {
// Writes only the multipliers and sends nothing; they count from the next time a filter is
// applied. An index above 7 is ignored and still returns 0.
int strength_set(unsigned group, uint32_t index, uint16_t value) {
  uint16_t* base = img_store.gain.base;
  if (index == 0) {
    for (unsigned i = 0; i < IMG_FILTER_COUNT; ++i) base[group * IMG_FILTER_COUNT + i] = value;
    // Element 12 lies behind both groups of six, so set a and set b write the same global
    // multiplier.
    base[2 * IMG_FILTER_COUNT] = value;
  } else if (index <= IMG_FILTER_COUNT) {
    base[group * IMG_FILTER_COUNT + index - 1] = value;
  } else if (index == 7) {
    base[2 * IMG_FILTER_COUNT] = value;
  }
  return 0;
}
}  // namespace

int img_strength_set_a(uint32_t index, uint16_t value) { return strength_set(0, index, value); }
int img_strength_set_b(uint32_t index, uint16_t value) { return strength_set(1, index, value); }

int img_level_set(uint32_t level) {
  img_gain_rec& g = img_store.gain;
  // Noise reduction runs opposite to the level while sharpening follows it, and level 3 leaves
  // both at the neutral 3. Level 5 gives noise levels of 1, an FIR level of 15 and 5 for the two
  // sharpening levels. The subtraction stays non-negative for levels 0 to 6.
  const uint16_t noise = static_cast<uint16_t>(6 - level);
  g.level[IMG_FILTER_CFA_NOISE] = noise;
  g.level[IMG_FILTER_LUMA_HF_NOISE] = noise;
  g.level[IMG_FILTER_SPATIAL] = noise;
  g.level[IMG_FILTER_SHARPEN_FIR] = static_cast<uint16_t>(level <= 3 ? level : 3 * level);
  g.level[IMG_FILTER_LEVEL_MINIMUM] = static_cast<uint16_t>(level);
  g.level[IMG_FILTER_LEVEL_OVERALL] = static_cast<uint16_t>(level);
  int last = 0;
  for (unsigned f = 0; f < IMG_FILTER_COUNT; ++f) {
    // Only pipe 0 is re-sent. The still pipe picks up the new levels when its next filter setting
    // is applied. A failure does not stop the loop, so the remaining filters are still updated.
    const int r = img_set_filter_shifted(f, 0, img_store.filter_record[f]);
    if (r < 0) last = r;
  }
  return last;
}

int img_set_scene(uint32_t pipe, uint32_t index) {
  if (pipe > 1) return -1;
  uint16_t stored = kSceneNone;
  if (index != kSceneNone) {
    const uint16_t count = aaa_u16(AAA_OFF_SCENE_COUNT);
    // The empty case is split off because count - 1 would wrap at 0. With a count of 5, index 9
    // becomes 4; with a count of 0 any index becomes 0.
    const uint32_t last = count == 0 ? 0 : count - 1u;
    stored = static_cast<uint16_t>(index > last ? last : index);
  }
  // The two u16 indices are adjacent, video first. The 3A record keeps the 0xffff marker, while
  // the AAA state keeps a byte with 0 in its place.
  aaa_set_u16(AAA_OFF_SCENE_INDEX + 2 * pipe, stored);
  img_store.aaa.scene[pipe] = static_cast<uint8_t>(stored == kSceneNone ? 0 : stored);
  // The three algorithms are re-initialised after both copies of the index are written, so none of
  // them starts from the previous scene.
  img_algo_aaa_init(IMG_AAA_INIT_AE);
  img_algo_aaa_init(IMG_AAA_INIT_AWB);
  img_algo_aaa_init(IMG_AAA_INIT_ADJ);
  return 0;
}

int img_get_scene(uint32_t pipe, uint16_t* out) {
  if (pipe > 1 || out == nullptr) return -1;
  *out = aaa_u16(AAA_OFF_SCENE_INDEX + 2 * pipe);
  return 0;
}

void img_get_ae_target_cfg(uint8_t out[IMG_AE_TARGET_CFG_SIZE]) {
  std::memcpy(out, img_store.aaa.aeawb_target, IMG_AE_TARGET_CFG_SIZE);
}

void img_get_preflash_info(uint8_t out[IMG_PREFLASH_INFO_SIZE]) {
  std::memcpy(out, img_store.aaa.preflash_info, IMG_PREFLASH_INFO_SIZE);
}

void* img_get_adj_param(uint32_t binning) {
  unsigned slot = 1;
  if (binning <= 7) {
    slot = binning / 2;
  } else {
    printk("unknown binning status, use 2xbin");
  }
  // This is a pointer into the store, not a copy: writing through it changes the record, and a
  // later type 1 hand-over replaces what it points to.
  return img_store.adj_param[slot];
}

int img_apply_exposure(uint32_t mode_bits, const ae_info* ae) {
  if (ae == nullptr) return -1;
  const bool video = (mode_bits & 0x01) != 0;
  const bool other = (mode_bits & 0x0e) != 0;
  uint32_t shutter_mode = 0;
  // The shutter mode leaves 0 only for a request with bit 0 and none of bits 1 to 3. Request 0x01
  // gives 1 or 2, while 0x03 gives 0.
  if (video && !other) shutter_mode = (img_mode.mode6_param & 0x10) != 0 ? 2 : 1;
  int first = 0;
  // Elements of a braced initialiser are evaluated left to right, so the drivers are called in the
  // order AGC, shutter, iris. A failure in one does not hold back the next. The casts through
  // int32_t sign-extend, so an index of -1 arrives as 0xffffffff.
  const int results[3] = {
      sensor_set_agc(static_cast<uint32_t>(static_cast<int32_t>(ae->agc_index))),
      sensor_set_shutter(shutter_mode, static_cast<uint32_t>(static_cast<int32_t>(ae->shutter_index))),
      lens_set_iris(static_cast<uint32_t>(static_cast<int32_t>(ae->iris_index))),
  };
  for (int r : results)
    if (r < 0 && first == 0) first = r;
  // Set even when a driver call failed. It reaches the sensor with the next img_set_wb_gain, which
  // multiplies it into the channel gains.
  img_store.gain.gain = static_cast<uint16_t>(ae->dgain);
  // Bit 0 wins when both kinds are requested, so 0x03 updates only the first copy. A request with
  // none of the four bits updates neither.
  if (video) {
    img_store.aaa.last_exposure[0] = *ae;
  } else if (other) {
    img_store.aaa.last_exposure[1] = *ae;
  }
  return first;
}

namespace {

// The pending video settings in the order they are applied: the changed
// byte's and the data's offsets in the block and the sensor-image code (0
// for the two that pass through the colour layer).
struct Pending {
  uint16_t changed, data;
  uint32_t code;
};
// The two rows with code 0 are recognised in the apply loop by their data offset, not by the code.
// Another row with code 0 would need its own branch there, or the 0 would be sent to the sensor.
constexpr Pending kVideoPending[] = {
    {VB_BLACK_LEVEL, VB_BLACK_LEVEL_DATA, IS2_SET_STATIC_BLACK_LEVEL},
    {VB_BAD_PIXEL, VB_BAD_PIXEL_DATA, IS2_SET_AUTO_BAD_PIXEL_CORRECTION},
    {VB_CHROMA_MEDIAN, VB_CHROMA_MEDIAN_DATA, IS2_SET_CHROMA_MEDIAN_FILTER},
    {VB_RGB_TO_YUV, VB_RGB_TO_YUV_DATA, 0},
    {VB_COLOR_CORRECTION, VB_COLOR_CORRECTION_DATA, IS2_SET_COLOR_CORRECTION},
    {VB_LOCAL_EXPOSURE, VB_LOCAL_EXPOSURE_DATA, IS2_SET_LOCAL_EXPOSURE},
    {VB_CHROMA_SCALE, VB_CHROMA_SCALE_DATA, IS2_SET_CHROMA_SCALE},
    {VB_ANTI_ALIASING, VB_ANTI_ALIASING_DATA, IS2_SET_ANTI_ALIASING},
    {VB_TONE_CURVE, VB_TONE_CURVE_DATA, 0},
    {VB_CFA_NOISE, VB_CFA_NOISE_DATA, IS2_SET_CFA_NOISE_FILTER},
    {VB_LUMA_HF_NOISE, VB_LUMA_HF_NOISE_DATA, IS2_SET_LUMA_HF_NOISE_REDUCTION},
    {VB_SETTING_1100, VB_SETTING_1100_DATA, 0xb6001100},
    {VB_SPATIAL, VB_SPATIAL_DATA, IS2_SET_SPATIAL_FILTER},
    {VB_LEVEL_MINIMUM, VB_LEVEL_MINIMUM_DATA, IS2_SET_SHARPENING_LEVEL_MINIMUM},
    {VB_LEVEL_OVERALL, VB_LEVEL_OVERALL_DATA, IS2_SET_SHARPENING_LEVEL_OVERALL},
    {VB_RETAIN, VB_RETAIN_DATA, IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL},
    {VB_MAX_CHANGE, VB_MAX_CHANGE_DATA, IS2_SET_SHARPENING_MAX_CHANGE},
    {VB_FIR, VB_FIR_DATA, IS2_SET_SHARPENING_FIR},
    {VB_CORING, VB_CORING_DATA, IS2_SET_SHARPENING_CORING},
};

// The pending still settings in the order they are applied, with the
// heading the debug switch prints: code 0 goes through the colour layer,
// a filter number below IMG_FILTER_COUNT through the pipe's shift.
struct StillPending {
  uint16_t changed, data;
  uint32_t code;
  int filter;
  const char* heading;
};
// img_clear_still_flags walks this table too, so a new row is both applied and cleared. A row
// needs a code, a filter number, or a branch of its own in img_apply_still_params.
constexpr StillPending kStillPending[] = {
    {SB_TONE_CURVE, SB_TONE_CURVE_DATA, 0, -1, "gamma_table"},
    {SB_RGB_TO_YUV, SB_RGB_TO_YUV_DATA, 0, -1, "rgb_to_yuv"},
    {SB_BLACK_LEVEL, SB_BLACK_LEVEL_DATA, IS2_SET_STATIC_BLACK_LEVEL, -1, "black_level"},
    {SB_BAD_PIXEL, SB_BAD_PIXEL_DATA, IS2_SET_AUTO_BAD_PIXEL_CORRECTION, -1, "bad_pixel"},
    {SB_CHROMA_MEDIAN, SB_CHROMA_MEDIAN_DATA, IS2_SET_CHROMA_MEDIAN_FILTER, -1, "chroma_median"},
    {SB_LOCAL_EXPOSURE, SB_LOCAL_EXPOSURE_DATA, IS2_SET_LOCAL_EXPOSURE, -1, "local_exposure"},
    {SB_CHROMA_SCALE, SB_CHROMA_SCALE_DATA, IS2_SET_CHROMA_SCALE, -1, "chroma_scale"},
    {SB_ANTI_ALIASING, SB_ANTI_ALIASING_DATA, IS2_SET_ANTI_ALIASING, -1, "anti_aliasing"},
    {SB_CFA_NOISE, SB_CFA_NOISE_DATA, 0, IMG_FILTER_CFA_NOISE, "cfa"},
    {SB_HIGH_FREQ, SB_HIGH_FREQ_DATA, 0, IMG_FILTER_LUMA_HF_NOISE, "high_freq"},
    {SB_SPATIAL, SB_SPATIAL_DATA, 0, IMG_FILTER_SPATIAL, "spatial_filter"},
    {SB_LEVEL_MINIMUM, SB_LEVEL_MINIMUM_DATA, 0, IMG_FILTER_LEVEL_MINIMUM, "level_minimum"},
    {SB_LEVEL_OVERALL, SB_LEVEL_OVERALL_DATA, 0, IMG_FILTER_LEVEL_OVERALL, "sharp_level_overall"},
    {SB_RETAIN, SB_RETAIN_DATA, IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL, -1, "sharp_retain"},
    {SB_MAX_CHANGE, SB_MAX_CHANGE_DATA, IS2_SET_SHARPENING_MAX_CHANGE, -1, "sharp_max_change"},
    {SB_FIR, SB_FIR_DATA, 0, IMG_FILTER_SHARPEN_FIR, "fir"},
    {SB_CORING, SB_CORING_DATA, IS2_SET_SHARPENING_CORING, -1, "coring"},
    {SB_CHROMA_NOISE, SB_CHROMA_NOISE_DATA, IS2_SET_LOW_ISO_CHROMA_NOISE, -1, "chroma_noise_redu"},
    {SB_LUMA_CONTROL, SB_LUMA_CONTROL_DATA, IS2_SET_LUMA_CONTROL, -1, "luma_control_global"},
    {SB_LUMA_LBNR, SB_LUMA_LBNR_DATA, IS2_SET_LUMA_LEVEL_BASED_NR, -1, "luma_level_based_noise_reduction"},
    {SB_LUMA_DETAIL, SB_LUMA_DETAIL_DATA, IS2_SET_LUMA_DETAIL_PRESERVATION, -1, "luma_detail_preservation"},
    {SB_LUMA_VLF, SB_LUMA_VLF_DATA, IS2_SET_LUMA_VERY_LOW_FREQ_FILTER, -1, "luma_very_low_freq_filter"},
    {SB_LUMA_FREQ_SEP, SB_LUMA_FREQ_SEP_DATA, IS2_SET_LUMA_FREQ_SEPARATION, -1, "luma_freq_separation"},
    {SB_CHROMA_LBNR, SB_CHROMA_LBNR_DATA, IS2_SET_CHROMA_LEVEL_BASED_NR, -1, "chroma_level_based_noise_reduction"},
    {SB_CHROMA_FIRST, SB_CHROMA_FIRST_DATA, IS2_SET_FIRST_CHROMA_FILTER, -1, "chroma_first_filter"},
    {SB_CHROMA_SECOND, SB_CHROMA_SECOND_DATA, IS2_SET_SECOND_CHROMA_FILTER, -1, "chroma_second_filter"},
    {SB_REDUCED_CC, SB_REDUCED_CC_DATA, IS2_SET_HIGH_ISO_COLOR_CORRECTION, -1, "reduced_color_correction"},
};

// Offsets of the backup image parameters' still defaults.
enum : uint32_t {
  kParamStillColorCorrection = 1300,
  kParamStillToneCurve = 2848,
  kParamStillRgbToYuv = 4416,
};

bool image_adjust_enabled() {
  img_aaa_ctrl ctrl{};
  // Failure to read the control record counts as disabled, and so does any adj value other than 1.
  return img_get_aaa_ctrl(&ctrl) == 0 && ctrl.adj == 1;
}

// The colour layer's bases from a setting's record: the 28-byte matrix and
// the tone curve (3 x 256 u16, then a word).
void matrix_base(uint32_t pipe, const uint8_t* rec) {
  img_color_matrix& m = img_color.matrix[pipe == 0 ? 0 : 1];
  // Nine signed coefficients fill bytes 0 to 17 and three signed offsets bytes 18 to 23; the last
  // four bytes of the record are not used. The byte-wise loads matter because these records start
  // at odd offsets in some blocks.
  for (unsigned i = 0; i < 9; ++i) m.coef[i] = static_cast<int16_t>(load_le16(rec + 2 * i));
  for (unsigned i = 0; i < 3; ++i) m.offset[i] = static_cast<int16_t>(load_le16(rec + 18 + 2 * i));
}
void tone_base(uint32_t pipe, const uint8_t* rec) {
  img_tone_curve& t = img_color.tone[pipe == 0 ? 0 : 1];
  for (unsigned c = 0; c < 3; ++c)
    for (unsigned i = 0; i < IMG_TONE_POINTS; ++i) t.curve[c][i] = load_le16(rec + 2 * (c * IMG_TONE_POINTS + i));
  // The word follows the three curves of 512 bytes each, at byte 1536.
  t.word = load_le32(rec + 2 * 3 * IMG_TONE_POINTS);
}

}  // namespace

int img_apply_video_pending(void) {
  // The changed bytes are left as they are, so settings queued while image adjust is off stay
  // pending and go out on the first call after it is enabled.
  if (!image_adjust_enabled()) return 0;
  uint8_t* block = reinterpret_cast<uint8_t*>(&img_store.video);
  for (const Pending& p : kVideoPending) {
    if (block[p.changed] != 1) continue;
    const uint8_t* data = block + p.data;
    if (p.data == VB_BLACK_LEVEL_DATA) {
      uint8_t black[8];
      for (unsigned i = 0; i < 4; ++i)
        store_le16(black + 2 * i, static_cast<uint16_t>(load_le16(data + 2 * i) + img_store.aaa.black_offset[i]));
      QMV_sensor_img_cmd(p.code, 0, mw_arg_of(black));
    } else if (p.data == VB_RGB_TO_YUV_DATA) {
      // The base must be loaded before the apply call, which takes no record here. The tone curve
      // below follows the same two steps.
      matrix_base(0, data);
      img_matrix_apply(0, nullptr);
    } else if (p.data == VB_TONE_CURVE_DATA) {
      tone_base(0, data);
      img_tone_curve_apply(0, nullptr);
    } else {
      send_sensor(p.code, 0, data);
    }
    // Cleared whatever the send returned, so a failed setting is not retried until something marks
    // it pending again.
    block[p.changed] = 0;
  }
  return 0;
}

int img_apply_still_params(void) {
  img_still_block& st = img_store.still;
  const uint32_t mode = st.is2_mode;
  const bool debug = img_store.aaa.debug == 1;
  // Neither this flag nor the white-balance one is cleared in this function; that is left to
  // img_clear_still_flags.
  if (st.ae_changed == 1) {
    const ae_info& ae = st.ae[0];
    // Has to come before img_set_wb_gain, which reads this word. It is also why a changed AE alone
    // re-sends the white balance: the digital gain travels inside the channel gains.
    img_store.gain.gain = static_cast<uint16_t>(ae.dgain);
    if (debug)
      printk("\n still ae : mode:%d ev_index:%d nf_index:%d agc:%d dgain:%d sht:%d iris:%d ISO:%d flash:%d", ae.kind,
             ae.ev_index, ae.nf_index, ae.agc_index, ae.dgain, ae.shutter_index, ae.iris_index, ae.iso, ae.flash);
  }
  if (st.wb_changed == 1 || st.ae_changed == 1) {
    img_set_wb_gain(mode, st.wb);
    if (debug) printk(" still awb : %d %d %d", st.wb[0], st.wb[1], st.wb[2]);
  }
  // The still filter settings come from the still adjust of the 3A; with
  // image adjust off the still defaults of the backup parameters apply.
  if (!image_adjust_enabled()) {
    const uint8_t* backup = img_store.img_param_backup;
    // These defaults go straight to the sensor and leave the colour layer's still bases untouched.
    // The filter area's changed bytes are not cleared on this path, so those settings remain
    // pending.
    QMV_sensor_img_cmd(IS2_SET_TONE_CURVE, mode, mw_arg_of(backup + kParamStillToneCurve));
    if (debug) printk("gamma_table");
    QMV_sensor_img_cmd(IS2_SET_RGB_TO_YUV_MATRIX, mode, mw_arg_of(backup + kParamStillRgbToYuv));
    if (debug) printk("rgb_to_yuv");
    QMV_sensor_img_cmd(IS2_SET_COLOR_CORRECTION, mode, mw_arg_of(backup + kParamStillColorCorrection));
    return 0;
  }
  // Image adjust on: the still adjust's settings, each pending one once.
  for (const StillPending& p : kStillPending) {
    uint8_t* changed = st.filters + p.changed;
    if (*changed != 1) continue;
    const uint8_t* data = st.filters + p.data;
    if (p.data == SB_TONE_CURVE_DATA) {
      tone_base(1, data);
      img_tone_curve_apply(1, nullptr);
    } else if (p.data == SB_RGB_TO_YUV_DATA) {
      matrix_base(1, data);
      img_matrix_apply(1, nullptr);
    } else if (p.filter >= 0) {
      img_set_filter_shifted(static_cast<unsigned>(p.filter), 1, data);
    } else {
      send_sensor(p.code, mode, data);
    }
    *changed = 0;
    if (debug) printk(" %s", p.heading);
  }
  return 0;
}

int lens_calibrate(uint8_t mode, const lens_cal_param* param) {
  // The record's address travels as an integer argument, so the record must stay alive at least
  // until the call returns.
  return lens_af_calib2(mode, reinterpret_cast<uintptr_t>(param), 0);
}

int lens_find_nearest_step(uint32_t fno, uint16_t* out_fno, uint32_t* out_index) {
  LENS_INFO info{};
  if (lens_get_info(&info) != 0) return -1;
  bool found = false;
  uint16_t best_fno = 0;
  uint32_t best = 0, best_diff = 0;
  // The range is inclusive, so iris_range is itself the last index tried. An index whose F-number
  // cannot be read is skipped without ending the search.
  for (uint32_t i = 0; i <= info.iris_range; ++i) {
    uint16_t f = 0;
    if (lens_get_fno(i, &f) != 0) continue;
    // Both operands are unsigned, so the smaller is subtracted from the larger to avoid a wrap.
    const uint32_t diff = f > fno ? f - fno : fno - f;
    // The strict comparison keeps the first of two equal distances. With steps 280, 400 and 560
    // and a wanted 340, both 280 and 400 are 60 away, and index 0 is returned.
    if (!found || diff < best_diff) {
      found = true;
      best = i;
      best_fno = f;
      best_diff = diff;
    }
  }
  if (!found) return -1;
  if (out_fno != nullptr) *out_fno = best_fno;
  if (out_index != nullptr) *out_index = best;
  return 0;
}

void img_clear_still_flags(void) {
  img_still_block& st = img_store.still;
  st.ready = 0;
  // Mode 0 is the video mode for img_set_wb_gain, so the still mode has to be set again before the
  // next img_apply_still_params.
  st.is2_mode = 0;
  st.wb_changed = 0;
  st.ae_changed = 0;
  for (const StillPending& p : kStillPending) st.filters[p.changed] = 0;
}

void* img_get_adj_state(uint32_t pipe) {
  // The blocks are handed out live, so what a caller writes here is what the apply functions see,
  // including the changed bytes.
  if (pipe == 0) return &img_store.video;
  if (pipe == 1) return &img_store.still;
  return nullptr;
}

int img_get_ev_table_entry(int32_t index, void* out) {
  if (out == nullptr) return -1;
  const uint16_t count = aaa_u16(AAA_OFF_SCENE_COUNT);
  // The number of whole entries that fit behind the offset: (95272 - 14056) / 2256 = 36. The count
  // comes from the application's record, so it is capped by this as well, which keeps the copy
  // inside the record with a highest index of 35.
  constexpr int32_t kRoom =
      (static_cast<int32_t>(AAA_PARAM_SIZE) - static_cast<int32_t>(AAA_OFF_SCENE_ENTRIES)) / IMG_SCENE_ENTRY_SIZE;
  int32_t last = count == 0 ? 0 : count - 1;
  if (last >= kRoom) last = kRoom - 1;
  if (index < 0) index = 0;
  if (index > last) index = last;
  std::memcpy(out, img_store.aaa_param + AAA_OFF_SCENE_ENTRIES + index * IMG_SCENE_ENTRY_SIZE, IMG_SCENE_ENTRY_SIZE);
  return 0;
}

namespace {

// Maps the stored list `list` into its mapped copy; with `drop` a region
// whose conversion fails is removed and the count shortened.
void map_regions(uint32_t list, bool drop) {
  const uint8_t* src = img_store.aaa.regions[list];
  uint8_t* dst = img_store.aaa.regions_mapped[list];
  // The whole list is copied first so that the header fields are carried over. For a disabled list
  // the mapped copy is then simply identical to the stored one.
  std::memcpy(dst, src, IMG_REGION_LIST_SIZE);
  if (src[IMG_REGION_OFF_ENABLE] == 0) return;
  uint32_t count = load_le16(src + IMG_REGION_OFF_COUNT);
  // 28 regions fit: (784 - 92) / 24, rounded down. A larger count from the application is cut to
  // this, and the shorter count is written back below.
  if (count > IMG_REGION_MAX) count = IMG_REGION_MAX;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = src + IMG_REGION_OFF_FIRST + i * IMG_REGION_BYTES;
    // Only x, y, width and height are taken. The two end coordinates in between are skipped, since
    // they are computed anew from the converted rectangle.
    uint32_t rect[4] = {load_le32(r), load_le32(r + 4), load_le32(r + 16), load_le32(r + 20)};
    const int res = send_sensor(SENSOR_IMG_MAP_REGION, list, rect);
    // The output slot follows kept and not i, so surviving regions close up over dropped ones.
    // Reading from src keeps the input intact while dst is being packed.
    uint8_t* out = dst + IMG_REGION_OFF_FIRST + kept * IMG_REGION_BYTES;
    if (res < 0) {
      if (drop) continue;
      std::memmove(out, r, IMG_REGION_BYTES);
      ++kept;
      continue;
    }
    // End coordinates are inclusive: a converted x of 100 with width 200 ends at 299, and a y of
    // 50 with height 80 ends at 129.
    const uint32_t fields[6] = {rect[0], rect[1], rect[0] + rect[2] - 1, rect[1] + rect[3] - 1, rect[2], rect[3]};
    for (unsigned f = 0; f < 6; ++f) store_le32(out + 4 * f, fields[f]);
    ++kept;
  }
  // Clears the slots left over from the initial copy. If 3 of 5 regions were kept, the 48 bytes of
  // slots 3 and 4 become zero; if none was dropped the length is 0.
  std::memset(dst + IMG_REGION_OFF_FIRST + kept * IMG_REGION_BYTES, 0, (count - kept) * IMG_REGION_BYTES);
  store_le16(dst + IMG_REGION_OFF_COUNT, static_cast<uint16_t>(kept));
}

}  // namespace

int img_set_regions(uint32_t list, const void* regions) {
  if (list > 1 || regions == nullptr) return -1;
  // The list is kept as given, so that each remap starts from the application's coordinates and
  // not from values already converted.
  std::memcpy(img_store.aaa.regions[list], regions, IMG_REGION_LIST_SIZE);
  map_regions(list, false);
  return 0;
}

int img_get_regions(uint32_t list, void* out) {
  if (list > 1 || out == nullptr) return -1;
  // Returns the mapped list, so the regions can differ in position, size and number from what
  // img_set_regions was given.
  std::memcpy(out, img_store.aaa.regions_mapped[list], IMG_REGION_LIST_SIZE);
  return 0;
}

void img_remap_regions(void) {
  // Dropping affects only the mapped copy. A region lost for one sensor geometry comes back at a
  // later remap if its conversion succeeds then.
  for (uint32_t list = 0; list < 2; ++list) map_regions(list, true);
}

}  // extern "C"
