// The still AE of a photograph: pre-capture, still exposure with bracketing
// and flash decision, pre-flash (see still_ae.h).
#include "src/img/aaa/still_ae.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/ae_ev.h"
#include "src/img/aaa/ae_region.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"

extern "C" {
// State carried between the steps of one photograph: ae_still_exposure leaves still_luma_idx here,
// and ae_preflash uses it later for the flash exposure.
ae_still_t ae_still;
}

namespace {

constexpr uint16_t kBracketBit = 1u << 3;  // of the mode-6 parameter
int (*g_flash_timing)(uint8_t*) = nullptr;
int (*g_preflash_step)(uint8_t*) = nullptr;
uint8_t g_entry[IMG_SCENE_ENTRY_SIZE];

// Exposure index steps per EV. A setup that holds 0 counts as 128, so the value can be used as a
// scale without a check.
int32_t S() { return ae_cur_setup.S ? ae_cur_setup.S : 128; }

// S x log2(luma / target): positive when the luma is above the target.
int32_t ev_step(uint32_t target, uint32_t luma) { return ev_diff(target, luma, static_cast<uint32_t>(S())); }

// All bracket records go to the store, but ae_state.still_info mirrors the first one only.
void store_infos() {
  memcpy(img_store.still.ae, ae_still.still_info, sizeof ae_still.still_info);
  img_store.still.ae_changed = 1;
  ae_state.still_info = ae_still.still_info[0];
}

void store_video() {
  img_store.video.ae = ae_state.video_info;
  img_store.video.ae_changed = 1;
}

// The still program row of ev (clamped to the still rows), in row form; an
// ev below 0 takes the rest from the gain index (not below 0).
void still_row(int32_t ev, int16_t* row) {
  // The index is limited before the cast to 16 bits. Below 0, row 0 is looked up and the rest
  // comes off the gain: ev -40 with a gain index of 100 leaves 60, and with 30 it leaves 0.
  row[0] = static_cast<int16_t>(ev < 0 ? 0 : ev > 0x7fff ? 0x7fff : ev);
  ae_lookup_exposure(1, row);
  if (ev < 0) {
    const int32_t g = row[2] + ev;
    row[2] = static_cast<int16_t>(g < 0 ? 0 : g);
  }
}

void load_scene(int32_t index) {
  img_get_ev_table_entry(index, g_entry);
  ae_still_load_scene(g_entry);
  ae_still_load_motion();
}

// Each format passed in must hold eight integer conversions in exactly this order of values.
void log_info(const char* fmt, const ae_info& i) {
  printk(fmt, i.ev_index, i.nf_index, i.agc_index, i.dgain, i.shutter_index, i.iris_index, i.iso, i.flash);
}

}  // namespace

extern "C" {

void ae_still_set_flash_timing_src(int (*get)(uint8_t* out16)) { g_flash_timing = get; }

void ae_still_set_preflash_step(int (*step)(uint8_t* stage)) { g_preflash_step = step; }

void ae_still_preflash_frame(void) {
  // The step gets the address of the mode's pre-flash byte, so it can change the stage in place.
  // Without a registered step the frame does nothing.
  if (g_preflash_step != nullptr) g_preflash_step(&img_mode.preflash_byte);
}

int ae_still_flash_timing(ae_flash_timing_t* out) {
  // Zeroed first, so bytes that the source leaves alone read as 0. A missing or failing source
  // gives the start values below, and the function returns 0 either way.
  uint8_t r[16] = {};
  if (g_flash_timing == nullptr || g_flash_timing(r) != 0) {
    // The record's start values: a strobe of 208 at 64 levels per EV.
    *out = ae_flash_timing_t{208, 64, 224, 64, 0};
    return 0;
  }
  *out = ae_flash_timing_t{load_le16(r + 4), load_le16(r + 6), load_le16(r + 8), load_le16(r + 10), r[14]};
  return 0;
}

void ae_still_reset(void) {
  ae_still = ae_still_t{};
  ae_still_limits_reset();
}

// A result of 0 selects the single exposure with flash decision in ae_still_exposure. The upper
// limit matters because that function uses the count to index still_info.
unsigned ae_still_bracket_count(void) {
  if ((img_mode.mode6_param & kBracketBit) == 0) return 0;
  const unsigned n = img_store.aaa.bracket[0];
  return n > AE_BRACKET_MAX ? static_cast<unsigned>(AE_BRACKET_MAX) : n;
}

// Returns 1 when another pre-capture frame is wanted, otherwise the result of the still exposure,
// which then runs within this call.
uint8_t ae_still_preae(uint32_t target, uint32_t luma, uint32_t max, uint8_t* skip, uint8_t still_busy) {
  ae_state_t& st = ae_state;
  int32_t ev = static_cast<int32_t>(st.ev_index) + ev_step(target, luma);
  if (ev < 0) ev = 0;
  const uint16_t now =
      ae_set_ev_index(static_cast<uint32_t>(ev), &st.video_info, static_cast<uint16_t>(target), luma, max);
  memcpy(ae_still.still_entry, st.entry, sizeof ae_still.still_entry);
  ae_still.still_info[0] = st.video_info;
  const int32_t moved = static_cast<int32_t>(now) - static_cast<int32_t>(st.ev_index);
  // Another frame is taken while the index moves by more than 32, a quarter EV at 128 steps, but
  // at most six times, so unsteady light cannot hold up the photograph. From 5000 to 5100 waits;
  // 5000 to 5032 goes on. A busy still forces one round at the start.
  if (((moved > 32 || moved < -32) && ae_still.pre_ae_count < 6) || (ae_still.pre_ae_count == 0 && still_busy)) {
    st.ev_index = now;
    store_video();
    store_infos();
    if (skip) *skip = 2;
    ++ae_still.pre_ae_count;
    printk("---- pre_ae_count = %d -----", ae_still.pre_ae_count);
    return 1;
  }
  // ev_index is deliberately not moved to now on this path: ae_still_exposure adds the step from
  // target to luma itself, and the luma belongs to the old index.
  const int r = ae_still_exposure(target, luma, max);
  if (skip) *skip = 0;
  // Cleared so that the next photograph has its full number of rounds.
  ae_still.pre_ae_count = 0;
  return static_cast<uint8_t>(r);
}

// The target depends on the exposure and the exposure on the target, so both are computed in turn
// until the target stops changing or 16 passes are done.
int ae_still_exposure(uint32_t target, uint32_t luma, uint32_t max) {
  const bool dbg = ae_still_cfg.debug_still == 1;
  const int32_t ev0 = static_cast<int32_t>(ae_state.ev_index);
  load_scene(img_store.aaa.scene[1]);
  const unsigned count = ae_still_bracket_count();
  img_aaa_ctrl ctrl{};
  img_get_aaa_ctrl(&ctrl);
  uint32_t t_prev = 0;
  ae_still.passes = 0;
  for (uint32_t i = 1; t_prev != target && i <= 16; ++i) {
    t_prev = target;
    ae_still.passes = static_cast<uint8_t>(i);
    // Each pass starts again from ev0, the index on entry, so the steps of earlier passes do not
    // add up.
    const int32_t ev = ev0 + ev_step(target, luma);
    int16_t row[4];
    still_row(ev, row);
    const uint32_t L = static_cast<uint32_t>(ae_row_sum(row));
    ae_still.still_luma_idx = L;
    if (dbg) printk("\n---- still_luma_idx : %d\n", static_cast<int>(L));
    ae_still_limits(0);
    if (count == 0) {
      // A flash decision ends the function before any exposure is composed; the final record is
      // then made by ae_preflash. With bracketing the decision is not asked for.
      if (ae_flash_decision(1, 0, row)) {
        ae_still.still_info[0].flash = 1;
        printk("---- enable pre_flash");
        store_infos();
        return 0;
      }
      ae_still_compose(L, row, &ae_still.still_info[0], max);
      memcpy(ae_still.still_entry, row, sizeof row);
    } else {
      for (unsigned j = 0; j < count; ++j) {
        const int8_t off = static_cast<int8_t>(img_store.aaa.bracket[1 + j]);
        // Bracket offsets are signed with 32 to the EV: at 128 steps, -32 gives -128 and 16 gives
        // 64. The offset goes into the gain index of a copy, so each frame starts from the same
        // row.
        const int32_t o = S() * off / 32;
        int16_t copy[4];
        memcpy(copy, row, sizeof copy);
        copy[2] = static_cast<int16_t>(copy[2] + o);
        const int32_t Lj = static_cast<int32_t>(L) + o;
        ae_still_compose(static_cast<uint32_t>(Lj < 0 ? 0 : Lj), copy, &ae_still.still_info[j], max);
        // The frame without an offset stands for the whole bracket in still_entry, and the row is
        // saved without any shift.
        if (off == 0) memcpy(ae_still.still_entry, row, sizeof row);
      }
    }
    // With the adjust control off the target stays the same, so the mix below returns it unchanged
    // and the loop ends after one pass.
    uint32_t new_target = target;
    if (ctrl.adj != 0) {
      // The target and luma of this frame again for the next pass.
      ae_get_target_and_luma(&new_target, &luma, &max);
      if (ae_state.state == AE_STATE_RUN && ae_region_enabled()) {
        ae_region_correct(img_algo_camera_mode(), &luma, &new_target, ae_state.region_reset);
        ae_state.region_reset = 0;
      }
    }
    // Later passes give the new target more weight, up to all of it at pass 16. In pass 1, 400 and
    // 480 give 405, while 400 and 410 give 400 after rounding down, which ends the loop.
    target = (i * new_target + (16 - i) * t_prev) / 16;
    if (dbg)
      printk("---- ev_index=%5d, ae_target=%5d, ae_luma_stat=%5d, still_count=%5d", ae_still.still_info[0].ev_index,
             static_cast<int>(target), static_cast<int>(luma), static_cast<int>(i));
  }
  // A count of 0 still means one record, still_info[0]. This must come before store_infos, because
  // it can replace nf_index.
  ae_still_finalize(ae_still.still_info, count > 1 ? count : 1);
  store_infos();
  if (dbg)
    log_info("---- ev_index=%5d, nf_index=%5d, agc=%5d, dgain=%5d, shutter=%5d, iris=%5d,ISO=%5d, flash=%5d",
             ae_still.still_info[0]);
  return 0;
}

void ae_still_finalize(ae_info* infos, unsigned count) {
  const uint32_t T = load_le32(img_store.still_high_iso + 4);
  if (T == 0) return;  // no high-ISO still parameters
  // Records at or above the ISO threshold get an nf_index counted from that threshold instead of
  // the composed one.
  for (unsigned k = 0; k < count && k < IMG_STILL_AE_COUNT; ++k)
    if (infos[k].iso >= T) infos[k].nf_index = static_cast<uint16_t>(ae_iso_gap(infos[k].iso, T));
}

// Returns 1 while pre-flash frames remain, each of which moves the video exposure, and 0 once the
// still exposure has been composed and stored.
uint8_t ae_preflash(uint32_t target, uint32_t luma, uint32_t max) {
  load_scene(1);
  // The target of the flash tables at this exposure.
  ae_get_target_and_luma_adj(IMG_MODE_PREFLASH, ae_state.video_info.ev_index, &target, &luma, &max);
  const uint8_t* cal = img_store.aaa_param + AAA_OFF_FLASH_CAL;
  uint32_t pt = target;
  if (load_le16(cal + FLASH_CAL_ENABLE) == 1) {
    const uint32_t ev = ae_state.video_info.ev_index;
    // k becomes the first curve point above ev, with points 1024 apart: ev 2500 gives k = 3, so
    // the factor is interpolated between points 2 and 3.
    uint32_t k = 0;
    while (k < 19 && !(ev < k * 1024u)) ++k;
    const uint8_t fm = ae_state.flicker_mode;
    const uint16_t fps = ae_cur_setup.fps;
    // The curve depends on frame rate and flicker mode. Any other pairing leaves -1, and the
    // factor stays at 128, which is 1.0; a factor of 160 would turn a target of 400 into 500.
    int curve = -1;
    if (fps == 30 || fps == 60) curve = fm == 1 ? 0 : fm == 2 ? 1 : -1;
    if (fps == 25 || fps == 50) curve = fm == 1 ? 2 : fm == 2 ? 3 : -1;
    int32_t f = 128;
    if (curve >= 0 && k >= 1) {
      const uint8_t* c = cal + FLASH_CAL_CURVES + FLASH_CAL_CURVE_BYTES * curve;
      f = adj_interp(static_cast<int32_t>(ev), static_cast<int32_t>((k - 1) * 1024), static_cast<int32_t>(k * 1024),
                     load_le16(c + 2 * (k - 1)), load_le16(c + 2 * k));
    }
    pt = static_cast<uint32_t>(static_cast<int32_t>(pt) * f / 128);
  }
  ae_still.preflash_target = pt;
  uint8_t preflash[IMG_PREFLASH_INFO_SIZE];
  img_get_preflash_info(preflash);
  const uint16_t remaining = load_le16(preflash + 10);
  if (remaining != 0) {
    int32_t d = ev_step(pt, luma);
    // One pre-flash frame moves the exposure by at most one EV either way: at 128 steps a
    // difference of 300 is cut to 128.
    if (d > S()) d = S();
    if (d < -S()) d = -S();
    int32_t ev = static_cast<int32_t>(ae_state.ev_index) + d;
    if (ev < 0) ev = 0;
    int16_t row[4] = {static_cast<int16_t>(ev > 0x7fff ? 0x7fff : ev), 0, 0, 0};
    ae_lookup_exposure(0, row);
    // The index is taken back from the row after the lookup, so the state matches the row in use
    // and not the index asked for.
    ae_state.ev_index = static_cast<uint32_t>(row[0]);
    ae_preflash_frame_shutter(row, &ae_state.video_info);
    img_apply_exposure(1, &ae_state.video_info);
    const ae_info& v = ae_state.video_info;
    if (ae_ctl.debug)
      printk("ae_luma_stat=%5d,ae_target=%5d, ev_index=%5d,nf_index=%5d,agc=%5d,shutter=%5d,dgain=%5d,iris=%5d",
             static_cast<int>(luma), static_cast<int>(pt), v.ev_index, v.nf_index, v.agc_index, v.shutter_index,
             v.dgain, v.iris_index);
    return 1;
  }
  // The last step is not limited to one EV, since no frame follows to make up the rest. A negative
  // sum is allowed, because still_row takes it off the gain.
  const int32_t d = ev_step(pt, luma);
  ae_preflash_compose(static_cast<int32_t>(ae_state.ev_index) + d, &ae_still.still_info[0], max,
                      ae_still.still_luma_idx);
  store_infos();
  if (ae_still_cfg.debug_still == 1)
    log_info("---- ev_index=%5d,nf_index=%5d,agc=%5d,dgain=%5d,shutter=%5d,iris=%5d,ISO=%5d,flash=%5d",
             ae_still.still_info[0]);
  ae_still.preflash_target = 0;
  return 0;
}

uint32_t ae_preflash_compose(int32_t ev, ae_info* info, uint32_t max, uint32_t L) {
  const uint32_t e = ev < 0 ? 0u : static_cast<uint32_t>(ev);
  int16_t* row = ae_still.scratch;
  still_row(ev, row);
  if (ae_still_cfg.debug_still == 1) printk("\n---- still_luma_idx : %d\n", static_cast<int>(L));
  ae_still_limits(1);
  ae_flash_timing_t ft{};
  ae_still_flash_timing(&ft);
  // A strobe is composed from its flash level, its timing and L, the row sum from before the
  // pre-flash. An LED is composed like an ordinary still, so the flash mark is set here
  // afterwards.
  if (ft.led_flash == 0) {
    ae_strobe_compose(ft.flash_level, row, info, max, L, &ft);
  } else {
    ae_still_compose(static_cast<uint32_t>(ae_row_sum(row)), row, info, max);
    info->flash = 1;
  }
  memcpy(ae_still.still_entry, row, sizeof ae_still.still_entry);
  return e;
}

uint8_t ae_still_run(uint32_t target, uint32_t luma, uint32_t max, uint8_t* skip, uint8_t still_busy) {
  const uint8_t next = img_get_next_mode();
  if (next == IMG_MODE_PREFLASH) return ae_preflash(target, luma, max);
  if (next != IMG_MODE_CAPTURE && next != IMG_MODE_CAPTURE_PREVIEW2) return 0;
  // With regions in use (region block 1 and a non-empty region list) the
  // still exposure runs at once.
  const uint8_t* lim = img_store.aaa_param + AAA_OFF_AE_LIMITS;
  const uint8_t* list = img_store.aaa.regions[0];
  if (lim[25] == 1 && list[IMG_REGION_OFF_ENABLE] != 0 && load_le16(list + IMG_REGION_OFF_COUNT) != 0) {
    if (skip) *skip = 0;
    return static_cast<uint8_t>(ae_still_exposure(target, luma, max));
  }
  return ae_still_preae(target, luma, max, skip, still_busy);
}

int awb_still_run(uint8_t* still_busy) {
  awb_gain g = awb_state.still;
  const int r = awb_compute_gains(img_get_next_mode(), &g);
  // The lock comes first: it takes the preset as it is, without bias or scaling. A result of -1
  // leaves the last still gains unchanged, while 1 takes the preset through the steps below.
  if (awb_param.lock_enable != 0 && awb_param.lock == 1) {
    g = awb_state.preset;
  } else if (r != -1) {
    if (r == 1) g = awb_state.preset;
    const uint8_t* t = img_store.aaa.aeawb_target;
    // If the first six target bytes are all 0 there is no bias to apply, and awb_bias gets a null
    // pointer instead of a table of zeros.
    bool set = false;
    for (unsigned i = 0; i < 6; ++i) set = set || t[i] != 0;
    awb_bias(set ? t : nullptr, &g);
    // Red and blue are scaled to the green gain already in use, with 1024 as 1.0: red 2000 at
    // green 512 becomes 1000. A green of 0 would wipe out all three gains, so 1024 takes its
    // place.
    const uint32_t green = awb_state.video.g != 0 ? awb_state.video.g : 1024;
    g = awb_gain{static_cast<uint16_t>(uint32_t(g.r) * green / 1024), static_cast<uint16_t>(green),
                 static_cast<uint16_t>(uint32_t(g.b) * green / 1024)};
  }
  // Video and still get the same gains, both here and in the store.
  awb_state.video = awb_state.still = g;
  const uint16_t wb[3] = {g.r, g.g, g.b};
  memcpy(img_store.video.wb, wb, sizeof wb);
  memcpy(img_store.still.wb, wb, sizeof wb);
  img_store.video.wb_changed = 1;
  img_store.still.wb_changed = 1;
  img_set_wb_gain(img_store.still.is2_mode != 0 ? img_store.still.is2_mode : 1, wb);
  if (awb_ctl.debug) printk("-----Still_AWB : %d,%d,%d", g.r, g.g, g.b);
  if (still_busy != nullptr) *still_busy = 2;
  return 0;
}

}  // extern "C"
