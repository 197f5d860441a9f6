// The photo recorder's state machine: the state handler rec_photo_fctl
// (state requests, the DSP's still events, the mux side's reports), the
// transition function and the state functions (preview start and stop,
// still capture, capture end normal and through timer mode), with the
// post-processing stages.
//
// Runs on the State Transition Manager's task. Every wait is bounded.
#include <cstring>

#include "kernel.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/arch/arch.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/core/rec_still.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/core/rec_vin.h"

namespace {

constexpr uint32_t kResPreview = 0xb8001010, kResCapture = 0xb8001013;
constexpr int32_t kPollMs = 1500;           // the capture-state polls
constexpr int32_t kTimerModeWaitMs = 5000;  // the encoder's way into timer mode

bool sensor() { return rec_module.vin_source != 1; }

// Milliseconds of the kernel's system time.
uint32_t tick_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

void set_state(photo_private_context* c, uint8_t s) {
  c->pipe->blk.state = s;
  c->hdr.state = s;
}
uint8_t state_of(const photo_private_context* c) { return c->pipe->blk.state; }

void post_state(uint8_t s) { mw_msgmgr_post(REC_EVT_STATE + s, 0, 0); }

// Monitors 2 and 1, in that order.
void monitors(const photo_private_context* c, uint32_t code) {
  if (c->monitor[1] != 0) mw_module_cmd(code, c->monitor[1], 0);
  if (c->monitor[0] != 0) mw_module_cmd(code, c->monitor[0], 0);
}

bool poll_capture_state(uint16_t a, uint16_t b) { return rec_still_poll_capture_state(a, b); }

// The image pipeline's still 3A is done: it asks for state 3.
int still_done(mw_arg, mw_arg, mw_arg) { return rec_stm_post(PHOTO_STM_TO_STILL, 0, 0); }

void video_modes() {
  if (!sensor()) return;
  QMV_img_algo_cmd(0xc5001027, 2, 0);
  QMV_img_algo_cmd(0xc5001020, 2, 0);
  QMV_img_algo_cmd(0xc5001028, 2, rec_module.state_timeout);
}

// The sensor's output size into the preview configuration.
void read_vin_size(photo_private_context* c) {
  img_sensor_mode_info_t info{};
  const int r =
      sensor() ? QMV_sensor_img_cmd(0xb6001010, mw_arg_of(&info), 0) : QMV_yuv_img_cmd(0xb6001125, mw_arg_of(&info), 0);
  if (r < 0 || info.width == 0) return;
  rec_preview_cfg_t* pv = c->pipe->preview;
  pv->vin_w = info.width;
  pv->vin_h = static_cast<uint16_t>(info.field ? info.height * 2 : info.height);
  pv->vin_w_q15 = uint32_t{pv->vin_w} << 15;
  pv->vin_h_q15 = uint32_t{pv->vin_h} << 15;
}

void wait_dsp_periods(const photo_private_context* c) {
  const uint32_t n = c->pipe->preview->rate_class != 0 ? c->pipe->preview->rate_class : 1;
  iav_wait_event_c(n, 500);
}

void sensor_to_video(photo_private_context* c) {
  printk("//// %d //// Start of switching sensor mode", static_cast<int>(tick_ms()));
  if (sensor()) QMV_img_algo_cmd(0xc5001022, 0, 0);
  const uint32_t words[4] = {rec_module.vin_mode, rec_module.vin_submode, 0, 0};
  QMV_sensor_img_cmd(0xb600101a, mw_arg_of(words), 0);
  printk("//// %d //// End of switching sensor mode", static_cast<int>(tick_ms()));
  (void)c;
}

void stop_session() { rec_still_stop_session(); }

void clear_capture(photo_private_context* c) {
  c->pipe->blk.recording = 0;
  iav_raw_cap_monitor(0, 0);
  std::memset(c->blend, 0, sizeof c->blend);
  std::memset(c->blend_id, 0, sizeof c->blend_id);
  c->mux_mode = 0;
  c->locked = 0;
}

// The finishing budget: bit 0x80 is set and taken so that it starts clear,
// then polled (counting 2 ms a poll) for what is left of the budget.
void finishing_wait(photo_private_context* c, int index) {
  const int32_t elapsed = static_cast<int32_t>(tick_ms() - c->start_time);
  rec_kind_signal_flag(&rec_photo_kind, index, PHOTO_FLG_FINISH);
  FLGPTN got = 0;
  twai_flg(c->hdr.flag, PHOTO_FLG_FINISH, TWF_ORW, &got, rec_module.state_timeout);
  clr_flg(c->hdr.flag, ~FLGPTN{PHOTO_FLG_FINISH});
  int32_t left = static_cast<int32_t>(c->finish_budget_ms) - elapsed;
  while (left > 0) {
    if (rec_kind_refer(&rec_photo_kind, index, PHOTO_FLG_FINISH) == 0) break;
    dly_tsk(1);
    left -= 2;
  }
}

void release_capture(photo_private_context* c) {
  monitors(c, 0xb1001006);
  mw_stmgr_cmd(0xb8001006, kResCapture, 0);
  if (c->pipe->preview->mode != 10) QMV_display_cmd(0xb7001023, 0, 0);
}

// ---- state functions -----------------------------------------------------------------

// The preview: the DSP's preview and a JPEG IAV object as large as the IAV
// buffer allows. 0, or -1 when nothing could start.
int preview_start(photo_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  const uint8_t mode = iav_get_dsp_mode();
  if (mode != UNKNOWN_MODE && rec_module.vin_source == 1) {
    // Nothing starts for a YUV source: the request is refused, the state
    // stays where it was.
    printk("No process YUV source in photo pipe ");
    return -1;
  }
  if (mode == ENCODE_MODE && iav_get_enc_state() != TIMER_MODE) {
    IAV_TIMER_MODE tm{0, 1, 0, {0, 0}, 0, 0};
    set_video_timer_mode(&tm);
  }
  rec_set_preview(v);
  rec_apply_vin(v);
  mw_stmgr_cmd(0xb8001005, 0xb800100b, static_cast<mw_arg>(-1));
  mw_stmgr_cmd(0xb8001007, 0, 0);
  mw_stmgr_cmd(0xb8001006, 0xb800100b, 0);
  if (c->monitor6 != 0) mw_module_cmd(0xb1001008, c->monitor6, 0);
  iav_irq_release();
  wait_dsp_periods(c);
  if (sensor()) video_modes();
  QMV_img_algo_cmd(0xc5001007, 0, 0);
  QMV_img_algo_cmd(0xc5001019, mw_arg_of(&still_done), 0);
  monitors(c, 0xb1001006);
  // The still bitstream: the free IAV buffer in 16 KiB steps.
  uint32_t size = mw_mpl_chk(MW_POOL_IAV) & ~0x3fffu;
  if (size > 0x4d00000u) size = 0x4cfc000u;
  c->bs_size = c->bs_thresh = size;
  c->bs_desc = 0x1000;
  const uint32_t obj = size >= 0x4000 ? iavobj_create(size, c->bs_desc) : 0;
  if (obj == 0 || obj > 9) {
    printk("REC_state: no JPEG IAV object for the photo preview (%d bytes free)", static_cast<int>(size));
    c->jpeg_enc_setup->obj_id = 0;
  } else {
    c->jpeg_enc_setup->obj_id = obj;
  }
  c->setup_opt = 0;
  return 0;
}

int preview_stop(photo_private_context* c) {
  const int slot = c->mux->ctx[0].slot;
  if (slot >= 0) {
    recorder_wait_flags(MMGR_FLG_IDLE, rec_module.mux_timeout, slot);
    recorder_set_flags(MMGR_FLG_IDLE, slot);
  }
  if (c->jpeg_enc_setup->obj_id != 0) iavobj_delete(c->jpeg_enc_setup->obj_id);
  c->jpeg_enc_setup->obj_id = 0;
  monitors(c, 0xb1001007);
  c->bs_thresh = 0;
  aenc_ain_stop_release();
  if (sensor()) QMV_img_algo_cmd(0xc5001027, 1, 0);
  if (sensor()) {
    QMV_img_algo_cmd(0xc5001020, 0, 0);
    QMV_img_algo_cmd(0xc5001028, 1, rec_module.state_timeout);
  }
  QMV_img_algo_cmd(0xc5001008, 0, 0);
  const uint32_t zero[6] = {};
  QMV_sensor_img_cmd(0xb60010e2, mw_arg_of(zero), 0);
  return 0;
}

void lock_3a(photo_private_context* c) {
  if (sensor()) {
    QMV_img_algo_cmd(0xc5001027, 4, 0);
    QMV_img_algo_cmd(0xc5001027, 0x20, 0);
    QMV_img_algo_cmd(0xc5001020, 6, (c->capture_flags & PHOTO_CF_COUNTED) != 0 ? 8 : 0);
    QMV_img_algo_cmd(0xc5001028, 4, rec_module.state_timeout);
  }
  c->locked = 1;
}

int still_capture(photo_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  dsp_still_capture_rec* s = c->still_capture_cmd;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  if (j->obj_id == 0) {
    printk("REC_state: no JPEG IAV object, no still capture");
    return -1;
  }
  // No card or too little room for the capture's pictures: nothing is
  // exposed, the application is told (the mux side's own checks stay for
  // a card pulled during the capture).
  const int root = mw_get_root();
  const int free_kb = root < 0 ? -1 : mw_get_free_space('A' + root);
  const uint64_t need_kb =
      uint64_t{s->encode_w} * s->encode_h * 2 * (s->number_frames_to_capture ? s->number_frames_to_capture : 1) / 1024 +
      1024;
  if (root < 0 || free_kb < 0 || static_cast<uint64_t>(free_kb) < need_kb) {
    printk(
        root < 0 ? "REC_state: no card for the photograph" : "REC_state: not enough room for the photograph (%d KiB)",
        free_kb);
    mw_msgmgr_post(REC_EVT_NO_SPACE, 0, 0);
    return -1;
  }
  if (!poll_capture_state(0, 0)) printk("REC_state: the DSP's capture state did not come back to idle");
  if (mw_stmgr_cmd(0xb8001005, kResCapture, static_cast<mw_arg>(rec_module.state_timeout)) != 0)
    printk("REC_state: Can't get resource to do still capture");
  monitors(c, 0xb1001007);
  wait_load_ucode_done(1);
  if (v->preview->mode != 10) QMV_display_cmd(0xb7001023, 1, 0);
  c->capture_count = 0;
  const bool counted = (c->capture_flags & PHOTO_CF_COUNTED) != 0 && rec_module.capture_option != 0;
  if ((c->capture_flags & PHOTO_CF_COUNTED) == 0) rec_module.shot_index = 0;
  j->chroma_format = rec_module.still_chroma;
  if (c->locked && sensor()) QMV_img_algo_cmd(0xc5001027, 8, 0);
  iav_jpeg_encode_setup(j, c->setup_opt);
  // The image context of the capture's files.
  mmgr_image_req_t req{};
  req.iav_obj = j->obj_id;
  const bool swap = (*c->option & 4) != 0;
  req.width = swap ? s->encode_h : s->encode_w;
  req.height = swap ? s->encode_w : s->encode_h;
  req.thumb_w = s->thumbnail_w;
  req.thumb_h = s->thumbnail_h;
  req.av_handle = c->hdr.index;
  const bool single = (c->capture_flags & 0xffff) == 2;
  req.single_shot = single ? 1 : 0;
  req.format_id = static_cast<uint16_t>(c->stream[0].format);
  req.stream_id = static_cast<uint8_t>(c->stream[0].stream);
  req.mode = c->mux_mode;
  req.pictures = static_cast<uint8_t>(single || counted ? 1 : s->number_frames_to_capture);
  std::memcpy(req.name_par, c->stream[0].ext, sizeof req.name_par);
  if (counted) req.algo_index = static_cast<uint16_t>(rec_module.shot_index++);
  if (mmgr_init_pure_photo(&req) != 0) {
    release_capture(c);
    return -1;
  }
  mw_mmgr_post(RMSG_START_IMAGE, 0, 0);
  // Quick view.
  const uint8_t opt = c->still_opts[0];
  const uint8_t hdmi = (rec_module.setting[0x0f] != 0 && (opt & 1) != 0) ? 0 : 1;
  const uint8_t lcd = (opt & 2) != 0 ? 0 : 1;
  s->disable_quickview_HDMI = c->stillproc_src_cfg->disable_quickview_HDMI = hdmi;
  s->disable_quickview_LCD = c->stillproc_src_cfg->disable_quickview_LCD = lcd;
  if (sensor()) {
    QMV_img_algo_cmd(0xc5001020, 1, (counted ? 8u : 0u) | (c->capture_flags & 0xffff));
    if (c->locked) QMV_img_algo_cmd(0xc5001028, 8, rec_module.state_timeout);
  }
  const uint32_t index = counted ? ((rec_module.shot_index - 1) & 0xff) : 0;
  c->start_time = static_cast<uint32_t>(tick_ms());
  const int r = c->snapshot != nullptr ? c->snapshot(c->capture_flags, index) : -1;
  if (r < 0) iav_show_dsp_msg();
  c->locked = 0;
  c->event_posted = 0;
  return 0;
}

int still_capture_locked(photo_private_context* c, uint32_t flags) {
  if ((flags & (PHOTO_REQ_LOCK | PHOTO_REQ_NO_LOCK)) == 0) return -1;
  lock_3a(c);
  if (sensor()) QMV_img_algo_cmd(0xc5001028, 0x20, rec_module.state_timeout);
  printk("//// %d //// Rcv focus locked", static_cast<int>(tick_ms()));
  mw_msgmgr_post(REC_EVT_STATE + 3, 0, 0);
  return still_capture(c);
}

// The end of a capture (normal).
void capture_end(photo_private_context* c, int index) {
  set_state(c, PHOTO_STAGE_4);
  poll_capture_state(1, 1);
  if (c->pp_raw != 0 || c->pp_yuv != 0) {
    iav_still_capture_adv();
    iav_still_capture_adv();
  }
  stop_session();
  mw_mmgr_post(RMSG_FLUSH_IMAGE, 0, 0);
  finishing_wait(c, index);
  mw_msgmgr_post(0xba000015, 0, 0);
  poll_capture_state(0, 2);
  video_modes();
  poll_capture_state(0, 2);
  IAV_TIMER_MODE tm{0, 1, 0, {0, 0}, 0, 0};
  set_video_timer_mode(&tm);
  if ((c->capture_flags & PHOTO_CF_SENSOR_RESET) != 0) {
    sensor_to_video(c);
    if (sensor()) QMV_img_algo_cmd(0xc5001023, 0, 0);
  }
  if ((c->capture_flags & PHOTO_CF_MSHUTTER) != 0) QMV_sensor_img_cmd(0xb6001041, 1, 0);
  read_vin_size(c);
  rec_set_preview(c->pipe);
  wait_dsp_periods(c);
  clear_capture(c);
  release_capture(c);
}

// The end of a capture through timer mode, back to preview.
void capture_end_timer(photo_private_context* c, int index, uint32_t flags) {
  set_state(c, PHOTO_STAGE_4);
  if (sensor()) {
    QMV_img_algo_cmd(0xc5001027, 2, 0);
    QMV_img_algo_cmd(0xc5001020, 2, 0);
  }
  finishing_wait(c, index);
  mw_msgmgr_post(0xba000015, 0, 0);
  // The still session ends with its end-of-stream marker, which the mux
  // side waits for before it lets the capture's files go.
  stop_session();
  if (c->still_flag == 1) sensor_to_video(c);
  IAV_TIMER_MODE tm{2, 1, 1, {0, 0}, 1, 0};
  set_video_timer_mode(&tm);
  dsp_still_processing_from_memory_rec* m = c->stillproc_src_cfg;
  if (m->input_address != 0) {
    QMV_sensor_img_cmd(0xb6001032, REC_DSP_REGION_START, REC_DSP_REGION_SIZE);
    if (c->heap_src != nullptr) mw_mpl_rel(1, c->heap_src);
    c->heap_src = nullptr;
    m->input_address = 0;
  }
  if (sensor()) QMV_img_algo_cmd(0xc5001028, 2, rec_module.state_timeout);
  read_vin_size(c);
  for (int32_t ms = 0; iav_get_enc_state() != TIMER_MODE && ms < kTimerModeWaitMs; ++ms) dly_tsk(1);
  if (iav_get_enc_state() != TIMER_MODE) printk("REC_state: the DSP did not enter timer mode after the capture");
  rec_set_preview(c->pipe);
  set_state(c, PHOTO_PREVIEW);
  if ((flags & PHOTO_REQ_QUIET) == 0) post_state(PHOTO_PREVIEW);
  clear_capture(c);
  release_capture(c);
}

// ---- post-processing -----------------------------------------------------------------

void run_slots(photo_private_context* c, int list) {
  for (uint8_t id : c->pp_slot[list]) {
    if (id == 0xff || id > 7 || c->pp_impl[id] == nullptr || c->pp_impl[id]->run == nullptr) continue;
    c->pp_impl[id]->run(&c->info);
  }
}

void raw_stage(photo_private_context* c) {
  if ((c->capture_flags & 0xff) == 0xa0 || (c->capture_flags & 0xff) == 0xa1) {
    uint32_t r[4] = {};
    const uint32_t a = iav_get_raw_info(r) == 0 ? r[0] : 0xdeadbeefu;
    if (a != 0xdeadbeefu && c->info.raw_index < 16) c->info.raw_addr[c->info.raw_index++] = a;
  } else {
    c->info.raw_index = 0;
  }
  if (c->finishing == 0) run_slots(c, 0);
}

void read_raw(photo_private_context* c) {
  uint32_t r[4] = {};
  if (iav_get_raw_info(r) == 0) {
    c->info.raw_addr[0] = r[0];
    c->info.raw_pitch = r[1];
    c->info.raw_w = r[2];
    c->info.raw_h = r[3];
  }
  c->info.capture_count = c->capture_count;
}

void read_yuv(photo_private_context* c) {
  uint32_t e[5] = {};
  if (iav_get_enc_info(e) == 0) {
    c->info.main_y = e[0];
    c->info.main_uv = e[1];
    c->info.main_pitch = e[2];
    c->info.main_w = e[3];
    c->info.main_h = e[4];
  }
  c->info.chroma_format = c->jpeg_enc_setup->chroma_format;
}

// ---- the transition function ----------------------------------------------------------

int end_or_mark(photo_private_context* c, int index, uint8_t marker) {
  if (c->pp_any == 0) {
    capture_end(c, index);
    return 0;
  }
  c->finishing = marker;
  rec_module.shot_index = 0;
  return -3;
}

int transition(photo_private_context* c, int index, uint32_t t, uint32_t f) {
  const uint8_t from = state_of(c);
  switch (from) {
    case PHOTO_IDLE:
      if (t != PHOTO_PREVIEW) return -1;
      if (mw_stmgr_cmd(0xb8001005, kResPreview, static_cast<mw_arg>(rec_module.state_timeout)) != 0)
        printk("REC_state: Can't get resource to preview");
      if (preview_start(c) != 0) {
        // Nothing started: the resource is not kept for it.
        mw_stmgr_cmd(0xb8001006, kResPreview, 0);
        return -1;
      }
      return 0;
    case PHOTO_PREVIEW:
      if (t == PHOTO_IDLE) {
        preview_stop(c);
        mw_stmgr_cmd(0xb8001006, kResPreview, 0);
        return 0;
      }
      if (t == PHOTO_STILL_PREVIEW) {
        lock_3a(c);
        return 0;
      }
      if (t == PHOTO_STILL_CAPTURE) return still_capture_locked(c, f);
      return -1;
    case PHOTO_STILL_PREVIEW:
      if (t == PHOTO_PREVIEW) {
        video_modes();
        c->locked = 0;
        return 0;
      }
      if (t == PHOTO_STILL_PREVIEW || t == PHOTO_STILL_PREVIEW2) return 0;
      if (t == PHOTO_STILL_CAPTURE && (f & PHOTO_REQ_LOCK) != 0) {
        if (sensor()) QMV_img_algo_cmd(0xc5001028, 0x20, rec_module.state_timeout);
        mw_msgmgr_post(REC_EVT_STATE + 3, 0, 0);
        return still_capture(c);
      }
      if (t == PHOTO_STILL_CAPTURE && (f & PHOTO_REQ_NO_LOCK) != 0) return still_capture(c);
      // Anything else falls back to preview.
      video_modes();
      c->locked = 0;
      set_state(c, PHOTO_PREVIEW);
      return -4;
    case PHOTO_STILL_PREVIEW2:
      if (t == PHOTO_PREVIEW) {
        if (c->still_flag == 1 && c->locked == 0) {
          capture_end_timer(c, index, f | PHOTO_REQ_QUIET);
          return 0;
        }
        video_modes();
        return 0;
      }
      if (t == PHOTO_STILL_CAPTURE) return still_capture(c);
      return -1;
    case PHOTO_STILL_CAPTURE:
    case PHOTO_STAGE_1:
      if (t == PHOTO_PREVIEW) return end_or_mark(c, index, 1);
      if (from == PHOTO_STILL_CAPTURE && t == PHOTO_STAGE_1) {
        if (c->pp_any != 0) {
          if (c->capture_flags != 2) QMV_img_algo_cmd(0xc5001026, 0, 0);
          read_raw(c);
          run_slots(c, 2);
          clean_d_cache(dram_bus(&c->info) & ~31u, (sizeof c->info + 31) & ~31u);
          if (c->pp_raw == 2) raw_stage(c);
          if (c->pp_raw == 2 || (c->pp_raw == 0 && c->pp_yuv != 0)) rec_stm_post(PHOTO_STM_PP_DONE, 0, 0);
        }
        return 0;
      }
      if (from == PHOTO_STAGE_1 && t == PHOTO_STAGE_2) {
        if (c->pp_raw == 1) {
          raw_stage(c);
          rec_stm_post(PHOTO_STM_PP_DONE, 0, 0);
        }
        return 0;
      }
      return -1;
    case PHOTO_STAGE_2:
      if (t == PHOTO_PREVIEW) return end_or_mark(c, index, 2);
      if (t == PHOTO_STAGE_3) {
        if (c->still_flag == 0) QMV_img_algo_cmd(0xc5001023, 0, 0);
        if (c->pp_yuv != 0) {
          read_yuv(c);
          if (c->finishing == 0) run_slots(c, 1);
          rec_stm_post(PHOTO_STM_PP_DONE, 0, 0);
        }
        return 0;
      }
      return -1;
    case PHOTO_STAGE_3:
      if (t == PHOTO_PREVIEW) return end_or_mark(c, index, 3);
      return -1;
    case PHOTO_ERROR:
    case PHOTO_STATE_9:
      if (t == PHOTO_PREVIEW) return preview_start(c);
      return -1;
    default: return -5;  // no transition, no message
  }
}

// Runs one transition with the token held.
int transit(photo_private_context* c, int index, uint32_t target, uint32_t flags) {
  if (rec_kind_wait_flag(&rec_photo_kind, index, REC_FLG_IDLE, rec_module.state_timeout) != 0) {
    if ((flags & PHOTO_REQ_SIGNAL) != 0) set_flg(c->hdr.flag, REC_FLG_REACHED);
    return -1;
  }
  rec_photo_transit(c, target, flags);
  set_flg(c->hdr.flag, REC_FLG_IDLE);
  return 0;
}

// Still events the DSP can send before the frame's own end was handled
// (that end is posted behind the readout's report, or comes from the
// raw-capture monitor's next look, and the snapshot may hold the manager
// longer than a frame): they wait until the frame has ended.
enum : uint8_t { kLateCaptureDone = 1, kLateStillEnd = 2 };

void end_now(photo_private_context* c, int index) {
  capture_end(c, index);
  set_state(c, PHOTO_PREVIEW);
  post_state(PHOTO_PREVIEW);
}

// The sensor switch after the last frame.
void after_last_frame(photo_private_context* c) {
  if ((c->capture_flags & PHOTO_CF_SENSOR_RESET) != 0) sensor_to_video(c);
  if ((c->capture_flags & PHOTO_CF_MSHUTTER) != 0) QMV_sensor_img_cmd(0xb6001041, 1, 0);
}

}  // namespace

int rec_photo_transit(photo_private_context* c, uint32_t target, uint32_t flags) {
  const int index = c->hdr.index;
  const int r = transition(c, index, target, flags);
  if (r == 0) set_state(c, static_cast<uint8_t>(target));
  if (r == -1) {
    printk("REC_state: no photo transition from %d to %d", static_cast<int>(state_of(c)), static_cast<int>(target));
  }
  if ((flags & PHOTO_REQ_QUIET) == 0 && r != -5) {
    if (r == -2) {
      post_state(state_of(c) == PHOTO_ERROR ? PHOTO_PREVIEW : PHOTO_ERROR);
      set_state(c, PHOTO_ERROR);
    } else if (r == -1 && (flags & PHOTO_REQ_SIGNAL) == 0) {
      // A refused transition keeps the state; the request is told as an
      // error, the state it stayed in as before.
      mw_msgmgr_post(REC_ERR_COMMAND, 0, 0);
      post_state(state_of(c));
    } else if (r != -3) {
      post_state(state_of(c));
    }
  }
  if ((flags & PHOTO_REQ_SIGNAL) != 0) set_flg(c->hdr.flag, REC_FLG_REACHED);
  return 0;
}

int rec_photo_fctl(uint32_t code, uint32_t param, int index) {
  photo_private_context* c = rec_photo_ctx(index);
  if (c == nullptr) return -1;
  const uint8_t st = state_of(c);
  const bool capturing = c->pipe->blk.recording != 0;
  const dsp_still_capture_rec* s = c->still_capture_cmd;
  switch (code) {
    case REC_STM_TRANSIT: return transit(c, index, param & 0xffff, param & 0xffff0000u);
    case PHOTO_STM_TO_STILL: return transit(c, index, PHOTO_STILL_PREVIEW2, 0);
    case PHOTO_STM_PP_DONE: {
      const bool go = (st == PHOTO_STAGE_1 && (c->pp_raw == 2 || (c->pp_raw == 0 && c->pp_yuv != 0))) ||
                      (st == PHOTO_STAGE_2 && c->pp_raw != 0) || (st == PHOTO_STAGE_3 && c->pp_yuv != 0);
      if (go) iav_still_capture_adv();
      return 0;
    }
    case 0xa2000041:
    case 0xba00102e: printk(" sensor signal lose in photo pipe "); return -1;
    case IAV_MSG_RAW_START:
      printk("[PHOTO_FCTL] Rcv RAW_IMAGE_CAPTURE_START at %d ms", static_cast<int>(tick_ms()));
      mw_msgmgr_post(0xba000012, 0, 0);
      if (capturing) {
        if (c->finishing == 0) {
          c->stream_index = static_cast<uint8_t>(param);
          transit(c, index, PHOTO_STAGE_1, 0);
        } else if (c->finishing == 1) {
          QMV_img_algo_cmd(0xc5001026, 0, 0);
          end_now(c, index);
        }
      }
      c->event_posted = 0;
      return 0;
    case IAV_MSG_FRAME_DONE:
      if (st != PHOTO_STAGE_1 || !capturing) return 0;
      if (c->event_posted == 0) {
        mw_msgmgr_post(0xba000013, 0, 0);
        c->event_posted = 1;
      }
      if (c->frames_left > 0) c->frames_left -= 1;
      if (c->frames_left != 0) {
        set_state(c, PHOTO_STILL_CAPTURE);
        post_state(PHOTO_STILL_CAPTURE);
        return 0;
      }
      if (c->finishing == 0) {
        transit(c, index, PHOTO_STAGE_2, 0);
        if (s->output_select == 0x82) transit(c, index, PHOTO_STAGE_3, 0);
      } else if (c->finishing == 1) {
        end_now(c, index);
        return 0;
      }
      after_last_frame(c);
      if ((c->late & kLateCaptureDone) != 0) {
        c->late &= static_cast<uint8_t>(~kLateCaptureDone);
        return rec_photo_fctl(IAV_MSG_CAPTURE_DONE, 0, index);
      }
      if ((c->late & kLateStillEnd) != 0 && state_of(c) == PHOTO_STAGE_3) {
        c->late &= static_cast<uint8_t>(~kLateStillEnd);
        return rec_photo_fctl(IAV_MSG_STILL_END, 0, index);
      }
      return 0;
    case IAV_MSG_RAW_DONE:
      if (c->event_posted == 0) {
        mw_msgmgr_post(0xba000013, 0, 0);
        c->event_posted = 1;
      }
      if (!rec_still_monitored(s)) {
        rec_stm_post(IAV_MSG_FRAME_DONE, 0, 0);
        if (c->frames_left > 1) rec_stm_post(IAV_MSG_RAW_START, 0, 0);
      }
      return 0;
    case IAV_MSG_CAPTURE_DONE:
      if (st == PHOTO_STAGE_1 && capturing) {
        c->late |= kLateCaptureDone;
        return 0;
      }
      mw_msgmgr_post(0xba000014, 0, 0);
      c->start_time = static_cast<uint32_t>(tick_ms());
      if (st == PHOTO_STAGE_2 && capturing) {
        if (c->finishing == 0) {
          transit(c, index, PHOTO_STAGE_3, 0);
          if ((c->late & kLateStillEnd) != 0) {
            c->late &= static_cast<uint8_t>(~kLateStillEnd);
            return rec_photo_fctl(IAV_MSG_STILL_END, 0, index);
          }
        } else if (c->finishing == 2) {
          end_now(c, index);
        }
      }
      return 0;
    case IAV_MSG_STILL_END:
      if ((st == PHOTO_STAGE_1 || st == PHOTO_STAGE_2) && capturing) {
        c->late |= kLateStillEnd;
        return 0;
      }
      if (st == PHOTO_STAGE_3 && capturing) {
        if (c->finishing == 0) {
          set_state(c, PHOTO_STAGE_4);
          post_state(PHOTO_STAGE_4);
          if (c->still_flag == 0) {
            capture_end_timer(c, index, 0);
          } else {
            set_state(c, PHOTO_STILL_PREVIEW2);
            mw_stmgr_cmd(0xb8001006, kResCapture, 0);
            post_state(PHOTO_STILL_PREVIEW2);
          }
        } else if (c->finishing == 3) {
          end_now(c, index);
        }
        iav_raw_cap_monitor(0, 0);
        c->pipe->blk.recording = 0;
      }
      return 0;
    case 0xa200000a: mw_msgmgr_post(0xba00001a, 0, 0); return 0;
    case 0xa2000004:
    case PHOTO_STM_PIC_END: return 0;
    case MW_REC_STM_NO_SPACE: mw_msgmgr_post(REC_EVT_NO_SPACE, 0, 0); return 0;
    case MW_REC_STM_WRITE_FAIL: mw_msgmgr_post(REC_EVT_WRITE_FAIL, 0, 0); return 0;
    default: return -1;
  }
}
