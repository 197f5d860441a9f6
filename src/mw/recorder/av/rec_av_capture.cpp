// The AV recorder's still capture on the state side: the capture (state 4),
// which makes the still bitstream object, arms the mux side's image context
// and starts the DSP's capture; the return to preview after it; and the
// post-processing stages 11 to 13.
//
// Counted single shots (capture flags bit 3, the count in the module's
// capture option word): each capture takes one frame, the shot the running
// shot index names. A bracketed set is such a set: the still AE keeps one
// still exposure record per shot, and each shot is exposed with its own,
// has the EXIF information of its own record computed and its file writes
// that record.
//
// Runs on the State Transition Manager's task. Every wait is bounded.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_exif.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/core/rec_still.h"
#include "src/mw/recorder/core/rec_stm.h"

namespace {

constexpr uint32_t kResCapture = 0xb8001013;
constexpr int32_t kTimerModeWaitMs = 5000;
constexpr uint32_t kMaxStillObject = 0x4cfc000u;  // the largest still bitstream (16 KiB steps)
constexpr uint32_t kStillDescriptors = 0x1000;

bool sensor() { return rec_module.vin_source != 1; }

uint32_t tick_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// Monitors 2 and 1, in that order.
void monitors(const rec_av_ctx_t* c, uint32_t code) {
  if (c->module_id[1] != 0) mw_module_cmd(code, c->module_id[1], 0);
  if (c->module_id[0] != 0) mw_module_cmd(code, c->module_id[0], 0);
}

void release_capture(rec_av_ctx_t* c) {
  mw_stmgr_cmd(0xb8001006, kResCapture, 0);
  QMV_display_cmd(0xb7001023, 0, 0);
  monitors(c, 0xb1001006);
}

// The still bitstream object from the capture's buffer sizes (MW_REC_SET_
// BUFFER_SIZE type 4), or as large as the IAV buffer allows. 0 when none.
uint32_t make_still_object(rec_av_ctx_t* c) {
  uint32_t size = c->bs[2].w[0];
  if (size == 0) {
    size = mw_mpl_chk(MW_POOL_IAV) & ~0x3fffu;
    if (size > kMaxStillObject) size = kMaxStillObject;
  }
  const uint32_t desc = c->bs[2].w[2] != 0 ? c->bs[2].w[2] : kStillDescriptors;
  const uint32_t obj = size >= 0x4000 ? iavobj_create(size, desc) : 0;
  return obj > 9 ? 0 : obj;
}

// The room the capture's pictures need on the card (KiB): two bytes a
// pixel of every frame, and the mux side's 1 MiB margin.
uint64_t room_needed_kb(const rec_av_ctx_t* c) {
  const dsp_still_capture_rec* s = c->capture;
  const uint32_t w = s->encode_w != 0 ? s->encode_w : c->preview->vin_w;
  const uint32_t h = s->encode_h != 0 ? s->encode_h : c->preview->vin_h;
  const uint32_t frames = s->number_frames_to_capture != 0 ? s->number_frames_to_capture : 1;
  return uint64_t{w} * h * 2 * frames / 1024 + 1024;
}

// A capture of the loaded source (PHOTO_CF_FROM_MEM): the DSP in timer
// mode, the source loaded into memory and coded from there. 0, or -1.
int still_from_memory(rec_av_ctx_t* c) {
  IAV_TIMER_MODE tm{3, 1, 1, {0, 0}, 0, 0};
  if (set_video_timer_mode(&tm) != 0) return -1;
  if (rec_av_load_still_src(c) != 0) return -1;
  return rec_av_still_from_mem(c);
}

bool from_memory(const rec_av_ctx_t* c) { return (c->capture_flags & PHOTO_CF_FROM_MEM) != 0; }

bool counted(const rec_av_ctx_t* c) {
  return (c->capture_flags & PHOTO_CF_COUNTED) != 0 && rec_module.capture_option != 0;
}

// The shot of a counted set this capture takes, the running index moved on
// to the next (back to 0 after the set's last shot, so the next set starts
// again with its first record). Outside counted shots, 0.
uint32_t take_shot(const rec_av_ctx_t* c) {
  if (!counted(c)) {
    rec_module.shot_index = 0;
    return 0;
  }
  const uint32_t count = rec_module.capture_option;
  const uint32_t shot = rec_module.shot_index < count ? rec_module.shot_index : 0;
  rec_module.shot_index = shot + 1 < count ? shot + 1 : 0;
  return shot;
}

// A shot that was not taken is the set's next one again.
void give_back_shot(const rec_av_ctx_t* c, uint32_t shot) {
  if (counted(c)) rec_module.shot_index = shot;
}

// The frames the sensor takes to expose with an exposure written now (its
// shutter and gain land two frames later), and one more for the frame that
// shows it.
constexpr uint32_t kShotSettleFrames = 3;
constexpr int32_t kFrameWaitMs = 500;

// The preview's exposure while a shot's own is on the sensor.
struct shot_exposure_t {
  bool applied;
  int32_t preview[4];  // shutter, AGC, iris, digital gain
};
shot_exposure_t g_shot;

void exposure_words(const ae_info& ae, int32_t* w) {
  w[0] = ae.shutter_index;
  w[1] = ae.agc_index;
  w[2] = ae.iris_index;
  w[3] = ae.dgain;
}

// A counted shot is exposed with its own still exposure record (a
// bracketed set's records lie its offsets apart): the record applied at
// once, then the frames the sensor needs for it.
void expose_shot(uint32_t shot) {
  ae_info still{}, video{};
  if (QMV_img_algo_cmd(MW_IA_GET_PREDICTED_AE, shot, mw_arg_of(&still)) < 0 ||
      QMV_img_algo_cmd(MW_IA_GET_AE_INFO, 0, mw_arg_of(&video)) < 0 || still.shutter_index == 0) {
    printk("REC_state: shot %d has no still exposure of its own", static_cast<int>(shot));
    return;
  }
  exposure_words(video, g_shot.preview);
  int32_t words[4];
  exposure_words(still, words);
  if (QMV_img_algo_cmd(MW_IA_EXPOSURE_REQUEST, 1, mw_arg_of(words)) < 0) return;
  g_shot.applied = true;
  for (uint32_t f = 0; f < kShotSettleFrames; ++f) iav_wait_event_c(1, kFrameWaitMs);
}

// The preview's exposure back on the sensor after a shot of its own.
void restore_preview_exposure() {
  if (!g_shot.applied) return;
  g_shot.applied = false;
  QMV_img_algo_cmd(MW_IA_EXPOSURE_REQUEST, 1, mw_arg_of(g_shot.preview));
}

}  // namespace

int rec_av_capture(rec_av_ctx_t* c) {
  dsp_still_capture_rec* s = c->capture;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_main;
  // No card or too little room for the pictures: nothing is exposed, the
  // application is told (the mux side keeps its own checks for a card
  // pulled during the capture).
  const int root = mw_get_root();
  const int free_kb = root < 0 ? -1 : mw_get_free_space('A' + root);
  if (root < 0 || free_kb < 0 || static_cast<uint64_t>(free_kb) < room_needed_kb(c)) {
    printk(root < 0 ? "REC_state: no card for the still capture" : "REC_state: not enough room for the still (%d KiB)",
           free_kb);
    mw_msgmgr_post(REC_EVT_NO_SPACE, 0, 0);
    return -1;
  }
  if (!rec_still_poll_capture_state(0, 0)) printk("REC_state: the DSP's capture state did not come back to idle");
  if (mw_stmgr_cmd(0xb8001005, kResCapture, static_cast<mw_arg>(rec_module.state_timeout)) != 0)
    printk("REC_state: Can't get resource to do still capture");
  monitors(c, 0xb1001007);
  QMV_display_cmd(0xb7001023, 1, 0);
  const uint32_t obj = make_still_object(c);
  if (obj == 0) {
    printk("REC_state: no still bitstream object (%d bytes free)", static_cast<int>(mw_mpl_chk(MW_POOL_IAV)));
    release_capture(c);
    return -1;
  }
  j->obj_id = obj;
  j->chroma_format = rec_module.still_chroma;
  wait_load_ucode_done(1);
  // The image context of the capture's files.
  mmgr_image_req_t req{};
  req.iav_obj = obj;
  const bool swap = (*c->enc_option & 4) != 0;
  // A picture from memory has the source's output size.
  const uint16_t pic_w = from_memory(c) ? c->still_src->main_w : s->encode_w;
  const uint16_t pic_h = from_memory(c) ? c->still_src->main_h : s->encode_h;
  req.width = swap ? pic_h : pic_w;
  req.height = swap ? pic_w : pic_h;
  req.thumb_w = s->thumbnail_w;
  req.thumb_h = s->thumbnail_h;
  req.av_handle = c->hdr.index;
  req.single_shot = (c->capture_flags & 0xffff) == 2 ? 1 : 0;
  req.format_id = static_cast<uint16_t>(c->track[0].format);
  req.stream_id = static_cast<uint8_t>(c->track[0].stream);
  req.mode = c->mux_byte;
  const uint32_t shot = take_shot(c);
  req.pictures = static_cast<uint8_t>(
      !from_memory(c) && !counted(c) && s->number_frames_to_capture != 0 ? s->number_frames_to_capture : 1);
  req.algo_index = static_cast<uint16_t>(shot);
  std::memcpy(req.name_par, c->track[0].name, sizeof req.name_par);
  if (mmgr_init_photo(c->mux, c->hdr.pipe_id, &req) != 0) {
    give_back_shot(c, shot);
    iavobj_delete(obj);
    j->obj_id = 0;
    release_capture(c);
    return -1;
  }
  mw_mmgr_post(RMSG_START_IMAGE, 0, 0);
  if (sensor() && c->still_mark != 0) QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 8, 0);
  iav_jpeg_encode_setup(j, c->setup_opt);
  if (sensor()) {
    QMV_img_algo_cmd(MW_IA_SET_CAMERA_MODE, 1, c->capture_flags & 0xffff);
    if (c->still_mark != 0) QMV_img_algo_cmd(MW_IA_WAIT_FLAG, 8, rec_module.state_timeout);
  }
  clr_flg(c->hdr.flag, ~FLGPTN{REC_FLG_EVENT});
  c->still_start_ms = tick_ms();
  // The capture: through the snapshot function when one is registered
  // (it exposes the frame and sends MW_REC_STILL_CAPTURE), else at once.
  int r = -1;
  if (from_memory(c)) {
    r = still_from_memory(c);
  } else if (c->snapshot_func != nullptr) {
    const auto fn = reinterpret_cast<photo_snapshot_fn>(reinterpret_cast<uintptr_t>(c->snapshot_func));
    r = fn(c->capture_flags, shot);
  } else {
    // As the snapshot function does before it exposes: the shot's own
    // exposure, and the image pipeline's EXIF information of the still
    // into the record of the shot, the one its file reads.
    if (sensor() && counted(c)) expose_shot(shot);
    if (sensor()) QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 0, shot);
    const uint8_t cap[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    r = rec_av_still_capture(c, mw_arg_of(cap));
  }
  if (r < 0 || c->blk.recording == 0) {
    // The DSP took nothing: the armed context is drained and given back,
    // the pipeline stays where it was.
    printk("REC_state: the still capture did not start (%d)", r);
    iav_show_dsp_msg();
    c->blk.recording = 0;
    give_back_shot(c, shot);
    restore_preview_exposure();
    mw_mmgr_post(RMSG_FLUSH_IMAGE, 0, 0);
    release_capture(c);
    return -1;
  }
  return 0;
}

int rec_av_capture_end(rec_av_ctx_t* c, uint32_t flags) {
  (void)flags;
  if (!rec_still_poll_capture_state(0, 2)) printk("REC_state: the DSP's still is not done");
  if (c->pp_sum.raw != 0 || c->pp_sum.yuv != 0) {
    iav_still_capture_adv();
    iav_still_capture_adv();
  }
  rec_still_stop_session();
  restore_preview_exposure();
  rec_av_release_still_src(c);
  c->blk.recording = 0;
  iav_raw_cap_monitor(0, 0);
  mw_mmgr_post(RMSG_FLUSH_IMAGE, 0, 0);
  // The finishing budget: what is left of it after the capture, ended early
  // by MW_REC_SIGNAL_EVENT.
  int32_t left = static_cast<int32_t>(c->start_word) - static_cast<int32_t>(tick_ms() - c->still_start_ms);
  while (left > 0 && rec_kind_refer(&rec_av_kind, c->hdr.index, REC_FLG_EVENT) != 0) {
    dly_tsk(2);
    left -= 2;
  }
  if (iav_get_dsp_mode() == ENCODE_MODE && iav_get_enc_op_mode() != TIMER_MODE) {
    IAV_TIMER_MODE tm{2, 1, 1, {0, 0}, 1, 0};
    set_video_timer_mode(&tm);
    for (int32_t ms = 0; iav_get_enc_state() != TIMER_MODE && ms < kTimerModeWaitMs; ++ms) dly_tsk(1);
    if (iav_get_enc_state() != TIMER_MODE) printk("REC_state: the DSP did not enter timer mode after the still");
  }
  c->still_mark = 0;
  c->setup_opt = 0;
  c->pp_pending = 0;
  mw_stmgr_cmd(0xb8001006, kResCapture, 0);
  QMV_display_cmd(0xb7001023, 0, 0);
  return rec_av_enter_preview(c);
}

namespace {

// The post-processes of a slot table (0 RAW, 1 YUV, 2 concurrent) on the
// statistics block, which is then cleaned from the data cache for the DSP.
void run_slots(rec_av_ctx_t* c, int list) {
  photo_postproc_info_t* info = c->pp_stats;
  for (uint8_t id : c->pp_slots[list]) {
    if (id > 7 || c->pp_reg[id] == nullptr) continue;
    const auto* impl = static_cast<const photo_postproc_impl_t*>(c->pp_reg[id]);
    if (impl->run != nullptr) impl->run(info);
  }
  const uint32_t bus = dram_bus(info);
  if (bus != 0) clean_d_cache(bus & ~31u, (sizeof *info + 31u) & ~31u);
}

void read_raw(rec_av_ctx_t* c) {
  photo_postproc_info_t* info = c->pp_stats;
  uint32_t r[4] = {};
  if (iav_get_raw_info(r) == 0) {
    info->raw_addr[0] = r[0];
    info->raw_pitch = r[1];
    info->raw_w = r[2];
    info->raw_h = r[3];
  }
  info->capture_count = c->capture_count;
}

// The encoder's three pictures of the capture (main, preview, thumbnail:
// their planes as the DSP reports them, their sizes those of the capture)
// into the statistics block.
void read_yuv(rec_av_ctx_t* c) {
  photo_postproc_info_t* info = c->pp_stats;
  const dsp_still_capture_rec* s = c->capture;
  uint32_t e[5] = {}, p[5] = {}, t[3] = {};
  if (iav_get_enc_info(e) == 0) {
    info->main_y = e[0];
    info->main_uv = e[1];
    info->main_pitch = e[2];
  }
  if (iav_get_enc_pic_info(p) == 0) {
    info->preview_y = p[0];
    info->preview_uv = p[1];
    info->preview_pitch = p[2];
  }
  if (iav_get_thumb_info(t) == 0) {
    info->thumb_y = t[0];
    info->thumb_uv = t[1];
    info->thumb_pitch = t[2];
  }
  // A picture from memory has the source's output size.
  info->main_w = from_memory(c) ? c->still_src->main_w : s->encode_w;
  info->main_h = from_memory(c) ? c->still_src->main_h : s->encode_h;
  info->preview_w = s->preview_w;
  info->preview_h = s->preview_h;
  info->thumb_w = s->thumbnail_w;
  info->thumb_h = s->thumbnail_h;
  info->chroma_format = c->jpeg_main->chroma_format;
}

// The six planes the YUV post-processes may have written, cleaned from the
// data cache for the DSP (a chroma plane of 4:2:0 has half the lines).
void clean_planes(const photo_postproc_info_t* info) {
  const uint32_t uv_div = info->chroma_format == 0 ? 1 : 2;
  const struct {
    uint32_t y, uv, pitch, h;
  } pics[3] = {{info->main_y, info->main_uv, info->main_pitch, info->main_h},
               {info->preview_y, info->preview_uv, info->preview_pitch, info->preview_h},
               {info->thumb_y, info->thumb_uv, info->thumb_pitch, info->thumb_h}};
  for (const auto& p : pics) {
    if (p.y != 0) clean_d_cache(p.y & ~31u, (p.pitch * p.h + 31u) & ~31u);
    if (p.uv != 0) clean_d_cache(p.uv & ~31u, (p.pitch * p.h / uv_div + 31u) & ~31u);
  }
}

// The RAW buffers of a RAW capture (a buffer marked 0xdeadbeef is none),
// then the RAW post-processes.
void raw_part(rec_av_ctx_t* c) {
  photo_postproc_info_t* info = c->pp_stats;
  const uint32_t f = c->capture_flags & 0xff;
  if (f == 0xa0 || f == 0xa1) {
    uint32_t r[4] = {};
    const uint32_t a = iav_get_raw_info(r) == 0 ? r[0] : 0xdeadbeefu;
    if (a != 0xdeadbeefu && info->raw_index < 16) info->raw_addr[info->raw_index++] = a;
  } else {
    info->raw_index = 0;
  }
  if (c->pp_pending == 0) run_slots(c, 0);
}

}  // namespace

int rec_av_pp_stage(rec_av_ctx_t* c, int stage) {
  if (c->pp_sum.any == 0) return 0;
  if (stage == 1) {
    if (c->capture_flags != 2) QMV_img_algo_cmd(MW_IA_CALC_WARP, 0, 0);
    read_raw(c);
    if (c->pp_pending == 0) run_slots(c, 2);
    if (c->pp_sum.raw == 2) raw_part(c);
    if (c->pp_sum.raw == 2 || (c->pp_sum.raw == 0 && c->pp_sum.yuv != 0))
      rec_stm_post(REC_STM_ADVANCE, 0, c->hdr.pipe_id);
  } else if (stage == 2) {
    if (c->pp_sum.raw == 1) {
      raw_part(c);
      rec_stm_post(REC_STM_ADVANCE, 0, c->hdr.pipe_id);
    }
  } else if (c->pp_sum.yuv != 0) {
    read_yuv(c);
    if (c->pp_pending == 0) {
      run_slots(c, 1);
      clean_planes(c->pp_stats);
    }
    rec_stm_post(REC_STM_ADVANCE, 0, c->hdr.pipe_id);
  }
  return 0;
}
