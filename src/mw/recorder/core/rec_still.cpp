// The still-capture helpers the photo and the AV kinds share.
#include "src/mw/recorder/core/rec_still.h"

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/core/rec_vin.h"

// Fills the DSP's still-capture and JPEG set-up records, and also ends a JPEG session and loads a
// source picture for the DSP. The helpers work on the caller's records and meet through
// rec_module: the capture preparation normally sets still_aspect, which the screennail's active
// area then follows, so it has to run first. The rate control counts the screennail's pixels only
// when both its sides are nonzero, which is what this test tells.
bool rec_still_screennail_on(const dsp_jpeg_encode_setup_rec* j) {
  return j->screen_thumbnail_w != 0 && j->screen_thumbnail_h != 0;
}

// Fits the still's aspect into the screennail, whose own shape is classed by height * 100 / width:
// 71 and up as 4:3, 61 to 70 as 3:2, below that as 16:9. A wider still keeps the width and loses
// height: 640x480 with 0x1009 gives 640x360. A narrower one keeps the height: 720x480 with 0x403
// gives 640x480. Width 0 returns before the division and leaves the active fields untouched.
void rec_still_screennail_active(dsp_jpeg_encode_setup_rec* j) {
  const uint32_t w = j->screen_thumbnail_w, h = j->screen_thumbnail_h;
  if (w == 0) return;
  const uint32_t r = h * 100 / w, a = rec_module.still_aspect;
  uint32_t aw = w, ah = h;
  if (r >= 71) {
    if (a == 0x302)
      ah = 2 * w / 3;
    else if (a == 0x1009)
      ah = 9 * w / 16;
  } else if (r >= 61) {
    if (a == 0x1009)
      ah = 9 * w / 16;
    else if (a != 0x302)
      aw = 4 * h / 3;
  } else {
    if (a == 0x302)
      aw = 3 * h / 2;
    else if (a != 0x1009)
      aw = 4 * h / 3;
  }
  j->screen_thumbnail_active_w = static_cast<uint16_t>(aw);
  j->screen_thumbnail_active_h = static_cast<uint16_t>(ah);
}

void rec_still_brc_fields(dsp_jpeg_encode_setup_rec* j, const dsp_still_capture_rec* s, const rec_still_brc_t& b) {
  if (b.enable == 0) {
    j->targ_bits_pp = 0;
    j->initial_ql = 0;
    j->max_recode_lp = 0;
    j->total_sample_pts = 0;
    j->rate_curve_dram_addr = 0;
    return;
  }
  const uint32_t main = uint32_t{s->encode_w} * s->encode_h;
  uint32_t all = main + uint32_t{s->thumbnail_w} * s->thumbnail_h;
  if (rec_still_screennail_on(j)) all += uint32_t{j->screen_thumbnail_w} * j->screen_thumbnail_h;
  // The main picture's share of all pixels, in 64ths. A 4000x3000 main with a 160x120 thumbnail
  // and a 640x480 screennail gives 62, so a target of 200 becomes 193. The product is 64-bit
  // because 32 bits overflow from 67108864 pixels on.
  const uint32_t share = all != 0 ? static_cast<uint32_t>(uint64_t{main} * 64 / all) : 64;
  const uint16_t target = static_cast<uint16_t>((uint32_t{b.target} * share) >> 6);
  uint8_t ql = 0, pts = 0;
  uint32_t curve = 0;
  if (b.func != nullptr) b.func(target, s->still_process_mode & 0x0f, &ql, &pts, &curve);
  j->initial_ql = ql;
  j->total_sample_pts = pts;
  j->rate_curve_dram_addr = curve;
  j->targ_bits_pp = target;
  j->max_recode_lp = (b.capture_flags & PHOTO_CF_RECODE) != 0 ? b.max_recode_lp : 255;
}

void rec_still_capture_prep(dsp_still_capture_rec* s, bool swap) {
  img_sensor_mode_info_t info{};
  const int r = rec_module.vin_source == 1 ? QMV_yuv_img_cmd(0xb6001123, mw_arg_of(&info), 0)
                                           : QMV_sensor_img_cmd(0xb6001010, mw_arg_of(&info), 0);
  // A failed or empty answer keeps the caller's vidcap size. A field sensor's height is doubled,
  // as one field holds half the frame's lines.
  if (r >= 0 && info.width != 0 && info.height != 0) {
    s->vidcap_w = info.width;
    s->vidcap_h = static_cast<uint16_t>(info.field ? info.height * 2 : info.height);
  }
  // Capture and encode sizes stand in for each other when one is missing. If both are zero they
  // stay zero, and the ratio below defaults to 75, which is 4:3.
  if (s->vidcap_w == 0 || s->vidcap_h == 0) {
    s->vidcap_w = s->encode_w;
    s->vidcap_h = s->encode_h;
  }
  if (s->encode_w == 0 || s->encode_h == 0) {
    s->encode_w = s->vidcap_w;
    s->encode_h = s->vidcap_h;
  }
  const uint32_t ratio = s->encode_w != 0 ? uint32_t{s->encode_h} * 100 / s->encode_w : 75;
  const uint32_t aspect = ratio <= 60 ? 0x1009 : ratio <= 70 ? 0x302 : 0x403;
  rec_module.capture_aspect = aspect;
  // With bit 16 of piv_mode set, still_aspect keeps its earlier value, so the thumbnail height
  // below follows that and not this picture's ratio.
  if ((rec_module.piv_mode & 0x10000) == 0) rec_module.still_aspect = aspect;
  rec_window_rec_t w{};
  w.device_aspect = rec_module.device_aspect;
  w.in_aspect = aspect;
  w.in_w = s->vidcap_w;
  w.in_h = s->vidcap_h;
  w.cap_w = s->vidcap_w;
  w.cap_h = s->vidcap_h;
  rec_calc_window(&w);
  s->main_w = w.cap_w != 0 ? w.cap_w : s->vidcap_w;
  s->main_h = w.cap_h != 0 ? w.cap_h : s->vidcap_h;
  s->encode_x = w.x;
  s->encode_y = w.y;
  // Half the size in 16.16 fixed point: shifting by 15 is halving and then shifting by 16, so
  // width 4000 gives 2000 << 16.
  s->input_center_x = uint32_t{s->vidcap_w} << 15;
  s->input_center_y = uint32_t{s->vidcap_h} << 15;
  s->thumbnail_active_h = rec_module.still_aspect == 0x302 ? 106 : rec_module.still_aspect == 0x1009 ? 90 : 120;
  // The swap comes last because the aspect and the window above are worked out from the unswapped
  // size.
  if (swap) {
    const uint16_t t = s->encode_w;
    s->encode_w = s->encode_h;
    s->encode_h = t;
  }
}

// Refuses several frames in one request when the mode's low nibble is nonzero, unless
// output_select is exactly 2 or 0x82. rec_still_modes rewrites bit 1 of output_select, so the
// answer can differ after it.
bool rec_still_iso_burst_refused(const dsp_still_capture_rec* s) {
  const uint8_t iso = s->still_process_mode & 0x0f;
  if (s->output_select == 0x82 || s->output_select == 2 || s->number_frames_to_capture <= 1 || iso == 0) return false;
  printk(iso == 1 ? "ERROR! HiISO with capture_num > 1 !!" : "ERROR! LowISO with capture_num > 1 !!");
  return true;
}

// Rewrites the high nibble of the process mode and keeps the low one: 0x01 becomes 0xc1, 0x02
// becomes 0x42. With a zero low nibble the frame count decides, and raw_pp is ignored.
void rec_still_modes(dsp_still_capture_rec* s, bool raw_pp) {
  const uint8_t iso = s->still_process_mode & 0x0f;
  if (iso == 0) {
    if (s->number_frames_to_capture <= 1) {
      s->output_select |= 2;
      s->still_process_mode = 0;
    } else {
      s->output_select &= static_cast<uint8_t>(~2u);
      s->still_process_mode = 0x60;
    }
    return;
  }
  if (raw_pp)
    s->output_select |= 2;
  else
    s->output_select &= static_cast<uint8_t>(~2u);
  s->still_process_mode = static_cast<uint8_t>((s->still_process_mode & 0x0f) | (iso == 1 ? 0xc0 : 0x40));
}

void rec_still_buffer_counts(dsp_still_capture_rec* s) {
  uint32_t *raw_n = nullptr, *yuv_n = nullptr;
  iav_cavlc_msg_box(&raw_n, &yuv_n);
  if (raw_n != nullptr) s->num_raw_buffers = static_cast<uint8_t>(*raw_n);
  if (yuv_n != nullptr) s->num_yuv_buffers = static_cast<uint8_t>(*yuv_n);
}

void rec_still_proc_modes(dsp_still_capture_rec* s, const rec_pp_summary_t& pp) {
  if (!pp.any) {
    s->yuv_proc_mode = 0;
    s->jpg_enc_cntrl = 0;
  } else if (s->number_frames_to_capture <= 1) {
    s->yuv_proc_mode = pp.raw == 0 && pp.yuv == 0 ? 1 : 2;
    s->jpg_enc_cntrl = pp.yuv;
  } else {
    s->yuv_proc_mode = 1;
    s->jpg_enc_cntrl = 0;
  }
  // Comes last so that the module-wide setting overrides whichever mode was chosen above;
  // jpg_enc_cntrl keeps its value.
  if (rec_module.still_proc_mode != 0) s->yuv_proc_mode = 3;
}

namespace {
constexpr int32_t kPollMs = 1500;
}  // namespace

// Makes up to 750 reads, 2 ms apart. Each round reads the state once, so both comparisons see the
// same sample.
bool rec_still_poll_capture_state(uint16_t a, uint16_t b) {
  for (int32_t ms = 0; ms < kPollMs; ms += 2) {
    const uint16_t st = iav_get_capture_state();
    if (st == a || st == b) return true;
    dly_tsk(2);
  }
  return false;
}

void rec_still_stop_session() {
  if (iav_get_enc_op_mode() != RJPEG_MODE) return;
  iav_jpeg_stop();
  // The wait for idle is bounded by 1500 rounds; when it runs out the function goes on, and the
  // caller is not told.
  for (int32_t ms = 0; iav_get_enc_state() != ENC_IDLE_STATE && ms < kPollMs; ++ms) dly_tsk(1);
  iav_wait_event_c(1, 500);
}

// Returns the DSP address of the loaded picture, or 0 when no memory was found. *heap is set only
// for a block from the pool, so the caller can tell which source was used.
uint32_t rec_still_load_source(uint32_t size, int (*load)(uint32_t, uint32_t), void** heap, bool tell) {
  *heap = nullptr;
  uint32_t addr = 0;
  if (size > mw_mpl_chk(1)) {
    printk("MW_REC_STILLPROC_FROM_MEM_LOAD_SRC: Get from DSP");
    // The top of the DSP's working region, in the 32-bit DSP address space.
    if (size != 0 && size < REC_DSP_REGION_SIZE &&
        QMV_sensor_img_cmd(0xb6001032, REC_DSP_REGION_START, REC_DSP_REGION_SIZE - size) >= 0)
      addr = REC_DSP_REGION_START + REC_DSP_REGION_SIZE - size;
    if (tell && addr != 0)
      printk("DSP dramStart: 0x%08x, DSP dramSize: 0x%08x, raw data start addr: 0x%08x",
             static_cast<unsigned>(REC_DSP_REGION_START), static_cast<unsigned>(REC_DSP_REGION_SIZE - size),
             static_cast<unsigned>(addr));
  } else {
    printk("MW_REC_STILLPROC_FROM_MEM_LOAD_SRC: Get from HEAP");
    void *block = nullptr, *raw = nullptr;
    if (size != 0 && mw_mpl_get(1, &block, &raw, size) == 0 && dram_bus(block) != 0) {
      *heap = raw;
      addr = dram_bus(block);
    }
  }
  if (addr == 0) {
    printk("MW_REC_STILLPROC_FROM_MEM_LOAD_SRC get memory %d bytes fail!!", static_cast<int>(size));
    return 0;
  }
  // One buffer, two addresses: the low 29 bits go back to the caller for the DSP, while the loader
  // and the cache clean use them with 0xc0000000 set.
  const uint32_t dsp = addr & 0x1fffffffu;
  if (load != nullptr) load(dsp | 0xc0000000u, size);
  clean_d_cache((dsp | 0xc0000000u) & ~31u, (size + 31u) & ~31u);
  printk("MW_REC_STILLPROC_FROM_MEM_LOAD_SRC load complete");
  return dsp;
}
