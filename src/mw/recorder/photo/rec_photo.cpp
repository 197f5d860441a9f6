// The photo recorder kind: its start-up, its table of operations and the
// photo pipe's command switch (photo_set_param) with the still capture
// command.
#include "src/mw/recorder/photo/rec_photo.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_capture_seq.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/jpgbrc.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/photo/rec_postproc.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/core/rec_still.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/core/rec_vin.h"
#include "src/base/mem_as.h"

namespace {

constexpr uint32_t kMuxContexts = 10;

int transit_init() { return 0; }
int transit_second() { return -1; }
int transit_third(uint32_t one) { return one == 1 ? 0 : -1; }
int mux_init() { return 0; }

const rec_transit_ops_t kTransit = {transit_init, transit_second, transit_third, rec_photo_fctl};
const rec_mux_ops_t kMux = {mux_init, rec_photo_mux_handler};

int photo_create(uint32_t pipe_id) { return rec_kind_create(&rec_photo_kind, pipe_id); }
int photo_release(int handle) { return rec_kind_release(&rec_photo_kind, handle); }
int photo_set(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_photo_kind); }
int photo_get(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_photo_kind); }
int photo_mux(uint32_t code, uint32_t param, void* slot) { return rec_kind_mux(&rec_photo_kind, code, param, slot); }
int photo_transit(uint32_t code, uint32_t param, int handle) {
  return rec_kind_transit(&rec_photo_kind, code, param, handle);
}
int photo_wait(int h, uint32_t mask, int32_t tmo) { return rec_kind_wait_flag(&rec_photo_kind, h, mask, tmo); }
int photo_signal(int h, uint32_t mask) { return rec_kind_signal_flag(&rec_photo_kind, h, mask); }

// Words and bytes of the caller's parameter record.
uint32_t pw(mw_arg p, int i) {
  uint32_t v = 0;
  if (p != 0) std::memcpy(&v, mw_ptr<const uint8_t>(p) + 4 * i, 4);
  return v;
}
uint8_t pb(mw_arg p, int i) { return p != 0 ? mw_ptr<const uint8_t>(p)[i] : 0; }
uint16_t ph(mw_arg p, int i) {
  uint16_t v = 0;
  if (p != 0) std::memcpy(&v, mw_ptr<const uint8_t>(p) + 2 * i, 2);
  return v;
}

void monitor(const photo_private_context* c, uint32_t id, uint32_t code, mw_arg arg = 0) {
  if (id != 0) mw_module_cmd(code, id, arg);
  (void)c;
}

// The default JPEG bit-rate control: the quality of the target from the
// bit-rate control's table; the DSP then re-codes from that quality.
int default_brc(uint32_t target, uint32_t iso_mode, uint8_t* initial_ql, uint8_t* total_sample_pts,
                uint32_t* rate_curve) {
  uint8_t q = 0;
  uint32_t count = 0;
  const JPGBRC_TABLES* t = nullptr;
  if (jpgbrc_get_quality(target, iso_mode, &q, &count, &t) != 0) return -1;
  if (initial_ql != nullptr) *initial_ql = q;
  if (total_sample_pts != nullptr) *total_sample_pts = static_cast<uint8_t>(count);
  if (rate_curve != nullptr) *rate_curve = t != nullptr ? dram_bus(t) : 0;
  return 0;
}

// ---- start-up ------------------------------------------------------------------------

bool alloc_records(photo_private_context* c) {
  const char* fail = "mw_photo_recorder_init: allocate context fail";
  c->pipe = static_cast<rec_av_ctx_t*>(rec_alloc(sizeof(rec_av_ctx_t), fail));
  if (c->pipe == nullptr) return false;
  rec_av_ctx_t* v = c->pipe;
  v->preview = static_cast<rec_preview_cfg_t*>(rec_alloc(sizeof(rec_preview_cfg_t), fail));
  v->stream[0] = static_cast<rec_stream_cfg_t*>(rec_alloc(2 * sizeof(rec_stream_cfg_t), fail));
  if (v->stream[0] != nullptr) v->stream[1] = v->stream[0] + 1;
  v->enc = static_cast<rec_enc_cfg_t*>(rec_alloc(sizeof(rec_enc_cfg_t), fail));
  v->capture = static_cast<dsp_still_capture_rec*>(rec_alloc(sizeof(dsp_still_capture_rec), fail));
  v->blend = static_cast<rec_blend_area_t*>(rec_alloc(3 * sizeof(rec_blend_area_t), fail));
  c->jpeg_enc_setup = static_cast<dsp_jpeg_encode_setup_rec*>(rec_alloc(sizeof(dsp_jpeg_encode_setup_rec), fail));
  c->still_capture_cmd = static_cast<dsp_still_capture_rec*>(rec_alloc(sizeof(dsp_still_capture_rec), fail));
  c->stillproc_src_cfg =
      static_cast<dsp_still_processing_from_memory_rec*>(rec_alloc(sizeof(dsp_still_processing_from_memory_rec), fail));
  c->option = static_cast<uint32_t*>(rec_alloc(4, fail));
  if (!v->preview || !v->stream[0] || !v->enc || !v->capture || !v->blend || !c->jpeg_enc_setup ||
      !c->still_capture_cmd || !c->stillproc_src_cfg || !c->option)
    return false;
  c->mux = static_cast<photo_mux_pool_t*>(rec_alloc(sizeof(photo_mux_pool_t), fail));
  if (c->mux == nullptr) return false;
  c->mux->ctx = static_cast<mmgr_ctx_t*>(
      rec_alloc(kMuxContexts * sizeof(mmgr_ctx_t), "mw_mmgr_init: allocating context of mmgr failed"));
  c->mux->image = static_cast<mmgr_image_ctx_t*>(
      rec_alloc(kMuxContexts * sizeof(mmgr_image_ctx_t), "mw_mmgr_init: allocating context of image failed"));
  if (c->mux->ctx == nullptr || c->mux->image == nullptr) return false;
  c->mux->count = kMuxContexts;
  for (uint32_t i = 0; i < kMuxContexts; ++i) c->mux->ctx[i].slot = -1;
  return true;
}

void defaults(photo_private_context* c) {
  rec_av_defaults(c->pipe);
  c->pipe->hdr = c->hdr;
  dsp_still_capture_rec* s = c->still_capture_cmd;
  s->output_select = 5;
  s->input_format = 0xff;
  s->number_frames_to_capture = 1;
  s->preview_w = s->preview_w_B = 720;
  s->preview_h = s->preview_h_B = 480;
  s->thumbnail_w = 160;
  s->thumbnail_h = 120;
  s->thumbnail_active_h = 120;
  s->zoom_factor_x = s->zoom_factor_y = 0x10000;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  j->screen_thumbnail_w = j->screen_thumbnail_active_w = 320;
  j->screen_thumbnail_h = j->screen_thumbnail_active_h = 240;
  j->tolerance = 38;
  jpeg_make_qtables(j->quant[0], 95);
  std::memcpy(j->quant[1], j->quant[0], 128);
  std::memcpy(j->quant[2], j->quant[0], 128);
  dsp_still_processing_from_memory_rec* m = c->stillproc_src_cfg;
  m->thumbnail_w = 160;
  m->thumbnail_h = 120;
  m->thumbnail_active_h = 120;
  c->pipe->blk.mult[0] = c->pipe->blk.mult[1] = 1;
  c->capture_flags = 0x10001;
  c->max_recode_lp = 1;
  c->brc_func = default_brc;
  c->snapshot = rec_snapshot_default;
  for (auto& row : c->pp_slot) std::memset(row, 0xff, sizeof row);
  static const char16_t kJpg[5] = {u'J', u'P', u'G', 0, 0};
  for (photo_stream_t& t : c->stream) std::memcpy(t.ext, kJpg, sizeof kJpg);
  c->still_opts[0] = 0x03;
  c->finish_budget_ms = 0;
}

// ---- helpers of the commands -----------------------------------------------------------

// Bounds of what a capture takes: its frames are counted in a byte, its
// pictures are JPEG sizes the DSP codes, a quality is 1..100.
constexpr uint32_t kMaxFrames = 255;
constexpr uint32_t kMaxPicture = 8192;
constexpr uint32_t kMaxScreennailW = 1920, kMaxScreennailH = 1080;

bool picture_size_ok(uint32_t w, uint32_t h) {
  return w >= 16 && h >= 16 && w <= kMaxPicture && h <= kMaxPicture && (w & 1) == 0 && (h & 1) == 0;
}

bool quality_ok(uint32_t q) {
  if (q >= 1 && q <= 100) return true;
  printk("REC_PHOTO: JPEG quality %d is outside 1..100", static_cast<int>(q));
  return false;
}

// The quantisation table pair of a quality (-1 the base tables).
// (jpeg_make_qtables cleans the table from the data cache for the DSP).
void qtable(uint8_t* t, int quality) { jpeg_make_qtables(t, quality); }

// A block's range cleaned from the data cache for the DSP.
void clean(const void* p, uint32_t n) {
  const uint32_t bus = dram_bus(p);
  if (bus != 0) clean_d_cache(bus & ~31u, (n + 31u) & ~31u);
}

int enable_postproc(photo_private_context* c, mw_arg p) {
  rec_pp_summary_t sum{c->pp_any, c->pp_concur, c->pp_raw, c->pp_yuv};
  const int r = rec_pp_enable(c->pp_mode, c->pp_slot, &sum, pw(p, 0), pw(p, 1), pw(p, 2));
  c->pp_any = sum.any;
  c->pp_concur = sum.concur;
  c->pp_raw = sum.raw;
  c->pp_yuv = sum.yuv;
  return r;
}

int postproc_register(photo_private_context* c, mw_arg p) {
  return rec_pp_register(c->pp_impl, mw_ptr<const photo_postproc_impl_t>(p));
}

// An 80-byte blend slot: {id byte, kind byte, area count, 0, then three
// areas of 24 bytes: enable, kind, width, pitch, height, x, y (u16), Y, UV
// and alpha addresses (u32)} in little-endian order, the layout the DSP's
// OSD blend command takes.

int set_blend(photo_private_context* c, mw_arg p) {
  if (c->blend_on == 0) {
    printk("WARNING: Do G-blending failed! G-blending is not turned on.");
    return -1;
  }
  const auto* req = mw_ptr<const rec_blend_req_t>(p);
  if (req == nullptr) return -1;
  const uint32_t mode = req->mode, areas = req->count;
  if (areas == 0) {
    std::memset(c->blend[0], 0, 80);
    dsp_osd_blend_rec r{};
    iav_osd_blend(&r);
    return 0;
  }
  if (mode < 4 || mode > 6) {
    printk("ERR: blending mode %d in photo_pipeline is not allowed!", static_cast<int>(mode));
    return -1;
  }
  uint8_t* slot = c->blend[mode - 4];
  std::memset(slot, 0, 80);
  slot[0] = static_cast<uint8_t>(mode);
  slot[1] = static_cast<uint8_t>(mode - 3);
  const uint32_t n = areas > 3 ? 3 : areas;
  slot[2] = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The layer descriptors are pointers of this build, never 32-bit words.
    const mw_arg a = mw_arg_of(req->layer[i]);
    if (a == 0) continue;
    uint8_t* at = slot + 4 + 24 * i;
    at[0] = pb(a, 0);
    at[1] = static_cast<uint8_t>(mode - 3);
    // The record: enable byte, then u16 width, pitch, height, x, y from
    // offset 2, then the three addresses from offset 12.
    store_le16(at + 2, static_cast<uint16_t>(ph(a, 1)));
    store_le16(at + 4, static_cast<uint16_t>(ph(a, 2) & ~1u));
    store_le16(at + 6, static_cast<uint16_t>(ph(a, 3) & ~1u));
    store_le16(at + 8, static_cast<uint16_t>(ph(a, 4)));
    store_le16(at + 10, static_cast<uint16_t>(ph(a, 5)));
    store_le32(at + 12, pw(a, 3));
    store_le32(at + 16, pw(a, 4));
    store_le32(at + 20, pw(a, 5));
  }
  c->blend_id[mode - 4] = static_cast<uint8_t>(mode);
  return 0;
}

// The capture's blend areas: every slot that holds a mode goes to the still
// path's blend set-up with its layers, for the picture of the capture that
// its mode names (4 the primary picture, 5 the thumbnail, 6 the
// screennail). 0, or -1 when an area is refused.
int hand_blend_areas(photo_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  v->blend_enable = c->blend_on;
  for (int i = 0; i < 3; ++i) {
    v->blend[i] = rec_blend_area_t{};
    v->blend_mode[i] = 0;
    const uint8_t* slot = c->blend[i];
    if (c->blend_id[i] == 0) continue;
    rec_blend_area_t& a = v->blend[i];
    a.enabled = 1;
    a.kind = slot[1];
    for (uint32_t k = 0; k < slot[2] && k < 3; ++k) {
      const uint8_t* at = slot + 4 + 24 * k;
      rec_blend_sub_t& l = a.sub[k];
      l.enabled = at[0];
      l.kind = at[1];
      l.mode = c->blend_id[i];
      l.pitch = load_le16(at + 4);
      l.height = load_le16(at + 6);
      l.offset_x = load_le16(at + 8);
      l.offset_y = load_le16(at + 10);
      for (int p = 0; p < 3; ++p) l.addr[p] = load_le32(at + 12 + 4 * p);
    }
    v->blend_mode[i] = c->blend_id[i];
  }
  return rec_still_blend_setup(v, c->still_capture_cmd, c->jpeg_enc_setup);
}

int set_buffer_size(photo_private_context* c, mw_arg p) {
  if (c->pipe->blk.recording != 0 || pw(p, 0) != 4) return 0;
  const uint32_t obj = c->jpeg_enc_setup->obj_id;
  if (obj != 0) {
    if (pw(p, 2) > get_bitsbuffer_length(obj)) {
      printk("BS Threshold is greater than BS buffer");
      return -1;
    }
    c->bs_thresh = pw(p, 2);
    c->bs_word[0] = pw(p, 4);
    c->bs_word[1] = pw(p, 5);
    return 0;
  }
  if (pw(p, 1) > mw_mpl_chk(MW_POOL_IAV)) {
    printk("SET_STILL_ENCODE_SIZE over IAV buffer");
    return -1;
  }
  const uint32_t nc = mw_mpl_chk(2);
  if (pw(p, 3) > nc) {
    printk("SET_STILL_ENCODE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer");
    return -1;
  }
  c->bs_size = pw(p, 1);
  c->bs_thresh = pw(p, 2);
  c->bs_desc = pw(p, 3);
  c->bs_word[0] = pw(p, 4);
  c->bs_word[1] = pw(p, 5);
  return static_cast<int>(nc);
}

int set_still_param(photo_private_context* c, mw_arg p) {
  if (p == 0) return -1;
  // A record with a value out of range changes nothing.
  const uint32_t count = pw(p, 1);
  if ((pw(p, 0) & PHOTO_CF_COUNTED) == 0 && (count < 1 || count > kMaxFrames)) {
    printk("MW_REC_SET_STILL_PARAM: capture count %d is outside 1..%d", static_cast<int>(count),
           static_cast<int>(kMaxFrames));
    return -1;
  }
  if (!quality_ok(pb(p, 28)) || !quality_ok(pb(p, 29)) || !quality_ok(pb(p, 30))) return -1;
  if (!picture_size_ok(pw(p, 6) & 0xffff, pw(p, 6) >> 16)) {
    printk("MW_REC_SET_STILL_PARAM: %d x %d is not a picture size", static_cast<int>(pw(p, 6) & 0xffff),
           static_cast<int>(pw(p, 6) >> 16));
    return -1;
  }
  dsp_still_capture_rec* s = c->still_capture_cmd;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  dsp_still_processing_from_memory_rec* m = c->stillproc_src_cfg;
  rec_module.piv_mode |= 0x10000;
  const uint32_t sn = pw(p, 4), sna = pw(p, 5);
  rec_module.capture_word = (sn & 0xffff) != 0 || (sn >> 16) != 0 ? 1 : 0;
  c->still_flag = pb(p, 31);
  const uint32_t flags = pw(p, 0);
  s->output_select = (flags & PHOTO_CF_RAW) == PHOTO_CF_RAW ? 0x82 : 5;
  c->capture_flags = flags;
  if ((flags & PHOTO_CF_COUNTED) != 0) {
    rec_module.capture_option = pw(p, 1);
    s->number_frames_to_capture = 1;
  } else {
    rec_module.capture_option = 1;
    s->number_frames_to_capture = pw(p, 1);
  }
  qtable(j->quant[0], pb(p, 30));
  qtable(j->quant[1], pb(p, 28));
  qtable(j->quant[2], pb(p, 29));
  const uint32_t size = pw(p, 6), thumb = pw(p, 2);
  s->encode_w = m->main_w = static_cast<uint16_t>(size);
  s->encode_h = m->main_h = static_cast<uint16_t>(size >> 16);
  s->thumbnail_w = m->thumbnail_w = static_cast<uint16_t>(thumb);
  s->thumbnail_h = m->thumbnail_h = static_cast<uint16_t>(thumb >> 16);
  s->thumbnail_active_h = m->thumbnail_active_h = static_cast<uint16_t>(pw(p, 3) >> 16);
  j->screen_thumbnail_w = static_cast<uint16_t>(sn);
  j->screen_thumbnail_h = static_cast<uint16_t>(sn >> 16);
  j->screen_thumbnail_active_w = static_cast<uint16_t>(sna);
  j->screen_thumbnail_active_h = static_cast<uint16_t>(sna >> 16);
  return 0;
}

int set_still_src(photo_private_context* c, mw_arg p) {
  const auto* q = mw_ptr<const rec_still_src_req_t>(p);
  if (q == nullptr) return -1;
  dsp_still_processing_from_memory_rec* m = c->stillproc_src_cfg;
  m->input_format = q->format[0];
  m->bayer_pattern = q->format[1];
  m->resolution = q->format[2];
  // The load function is a pointer of this build: read as one, never as a
  // 32-bit word.
  c->load_func = q->load;
  c->load_size = q->size;
  m->input_pitch = q->pitch;
  m->input_chroma_pitch = q->chroma_pitch;
  m->input_h = q->height;
  m->input_w = q->width;
  const uint16_t out_h = q->out_h != 0 ? q->out_h : m->input_h;
  const uint16_t out_w = q->out_w != 0 ? q->out_w : m->input_w;
  m->main_w = m->encode_w = out_w;
  m->main_h = m->encode_h = out_h;
  m->encode_x = m->encode_y = 0;
  m->input_center_x = m->input_w / 2u;
  m->input_center_y = m->input_h / 2u;
  m->cap_cntl = q->cap_cntl;
  m->still_process_mode = q->mode;
  return 0;
}

// The still-process source in DSP memory or on the heap.
int load_src(photo_private_context* c) {
  if (c->pipe->blk.state == 0) return 0;
  if (iav_get_enc_state() != ENC_UNKNOWN_STATE) {
    printk("MW_REC_STILLPROC_FROM_MEM_LOAD_SRC: Not in timer mode");
    return 0;
  }
  dsp_still_processing_from_memory_rec* m = c->stillproc_src_cfg;
  if (c->heap_src != nullptr) {
    mw_mpl_rel(1, c->heap_src);
    c->heap_src = nullptr;
  }
  m->input_address = rec_still_load_source(c->load_size, c->load_func, &c->heap_src, false);
  if (m->input_address == 0) return -1;
  m->input_chroma_address = m->input_address + static_cast<uint32_t>(m->input_pitch) * m->input_h;
  return 0;
}

bool screennail_on(const photo_private_context* c) { return rec_still_screennail_on(c->jpeg_enc_setup); }

void brc_fields(photo_private_context* c) {
  const rec_still_brc_t b{c->brc_enable, c->brc_target, c->brc_func, c->capture_flags, c->max_recode_lp};
  rec_still_brc_fields(c->jpeg_enc_setup, c->still_capture_cmd, b);
}

int still_capture(photo_private_context* c, mw_arg p) {
  rec_av_ctx_t* v = c->pipe;
  if (v->blk.state == 0) return -1;
  dsp_still_capture_rec* s = c->still_capture_cmd;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  const uint32_t frames = s->number_frames_to_capture;
  // Refusals first: nothing changes for a capture that cannot run.
  if (rec_still_iso_burst_refused(s)) return -1;
  if ((c->custom_q & 1) == 0) std::memcpy(j->quant[1], j->quant[0], 128);
  if ((c->custom_q & 2) == 0) std::memcpy(j->quant[2], j->quant[0], 128);
  const uint32_t obj = j->obj_id;
  const bool raw = s->output_select == 0x82 || s->output_select == 2;
  if (raw) {
    s->raw_cap_cntl = 1;
    if (c->brc_enable != 0) qtable(j->quant[0], -1);
    brc_fields(c);
    iav_jpeg_encode_setup(j, c->setup_opt);
    iav_raw_capture_setup(obj);
    iav_obj_mem_out_type(static_cast<int16_t>(mmgr_queue), obj, 1);
  } else {
    bool two = false;
    for (uint8_t m : c->pp_mode) two = two || m == 2;
    rec_still_modes(s, two);
    if ((c->capture_flags & PHOTO_CF_BUFFER_COUNTS) != 0) rec_still_buffer_counts(s);
    if ((rec_module.piv_mode & 0x10000) == 0) {
      rec_still_screennail_active(j);
      // The mux side takes a screennail with every picture when there is one.
      rec_module.capture_word = screennail_on(c) ? 1 : 0;
    }
    brc_fields(c);
    iav_jpeg_encode_setup(j, c->setup_opt);
    iav_obj_mem_out_type(static_cast<int16_t>(mmgr_queue), obj, screennail_on(c) ? 3 : 2);
  }
  iavobj_set_mem_out_type(rec_stm_queue, obj, 1, c->bs_thresh);
  s->vsync_skip = pb(p, 0);
  rec_still_capture_prep(s, (*c->option & 4) != 0);
  s->obj_id = obj;
  rec_still_proc_modes(s, rec_pp_summary_t{c->pp_any, c->pp_concur, c->pp_raw, c->pp_yuv});
  if (rec_still_monitored(s)) {
    iav_raw_cap_monitor(1, rec_stm_queue);
  } else {
    rec_stm_post(IAV_MSG_RAW_START, 0, 0);
  }
  if (c->blend_on != 0) hand_blend_areas(c);
  // The capture runs through the still capture sequence, which sends the
  // still pipe's warp, FPN and vignette commands with it (the still
  // window's, not the preview's).
  iav_still_obj run{};
  run.warp_w = s->encode_w;
  run.warp_h = s->encode_h;
  run.cap = *s;
  const int r = iav_still_capture_run(&run, 0, 0, 0, nullptr);
  *s = run.cap;
  c->capture_count += 1;
  v->blk.recording = 1;
  c->frames_left = static_cast<uint8_t>(frames);
  c->finishing = 0;
  c->late = 0;
  c->setup_opt = 1;
  return r;
}

int still_from_mem(photo_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  if (v->blk.state == 0) return -1;
  dsp_still_processing_from_memory_rec* m = c->stillproc_src_cfg;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  const uint32_t obj = j->obj_id;
  m->obj_id = obj;
  m->output_select = 5;
  m->thumbnail_w = 160;
  m->thumbnail_h = 120;
  m->zoom_factor_x = m->zoom_factor_y = 0x10000;
  iav_jpeg_encode_setup(j, c->setup_opt);
  iav_obj_mem_out_type(static_cast<int16_t>(mmgr_queue), obj, screennail_on(c) ? 3 : 2);
  iavobj_set_mem_out_type(rec_stm_queue, obj, 1, c->bs_size);
  iav_still_processing_from_memory(m);
  c->frames_left = 1;
  v->blk.recording = 1;
  c->finishing = 0;
  rec_stm_post(IAV_MSG_RAW_START, 0, 0);
  rec_stm_post(IAV_MSG_FRAME_DONE, 0, 0);
  return 0;
}

int set_file_format(photo_private_context* c, mw_arg p) {
  const auto* r = mw_ptr<const rec_file_format_req_t>(p);
  if (r == nullptr) return -1;
  if (r->type != 2 && r->type != 4) {
    printk("MW_REC_SET_FILE_FORMAT no support this type");
    return 0;
  }
  photo_stream_t* t = r->type == 2 ? &c->stream[0] : &c->stream[2];
  t->format = r->format;
  if (r->name != nullptr) std::memcpy(t->ext, r->name, sizeof t->ext);
  if (r->type == 2) c->stream[1] = c->stream[0];
  return 0;
}

int set_vin_mode(photo_private_context* c, mw_arg p) {
  const auto* req = mw_ptr<const rec_vin_request_t>(p);
  if (req == nullptr) return -1;
  rec_av_ctx_t* v = c->pipe;
  for (int i = 0; i < 3; ++i) v->module_id[i] = c->monitor[i];
  rec_vin_setup(v, req);
  return rec_av_set_vin_mode(v, req);
}

int refresh_vin_size(photo_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  if (v->blk.state == 0) return -1;
  img_sensor_mode_info_t info{};
  const int r = rec_module.vin_source == 1 ? QMV_yuv_img_cmd(0xb6001125, mw_arg_of(&info), 0)
                                           : QMV_sensor_img_cmd(0xb6001010, mw_arg_of(&info), 0);
  if (r >= 0) {
    v->preview->vin_w = info.width;
    v->preview->vin_h = static_cast<uint16_t>(info.field ? info.height * 2 : info.height);
  }
  return rec_apply_vin(v);
}

}  // namespace

rec_kind_t rec_photo_kind = {
    0,
    0,
    1,
    &kTransit,
    &kMux,
    nullptr,
    sizeof(photo_private_context),
    {"TSRA photo_recorder has too many instances", "TSRA photo private_context of recorder has NULL",
     "STM wait flag %x failed ErrorCode: %d ", "mw_photo_refer: can't reference flag.", true},
};

const rec_impl_t rec_photo_impl = {mw_photo_init, photo_create,  photo_release, photo_set,    photo_get,
                                   photo_mux,     photo_transit, photo_wait,    photo_signal, photo_set_param};

int mw_photo_refer(int handle, uint32_t mask) { return rec_kind_refer(&rec_photo_kind, handle, mask); }

photo_private_context* rec_photo_ctx(int handle) {
  return mem_as<photo_private_context>(rec_kind_hdr(&rec_photo_kind, handle));
}

int mw_photo_init() {
  rec_kind_t* k = &rec_photo_kind;
  if (k->initialised) {
    printk("mw_photo_init: Already initialized");
    return -1;
  }
  if (rec_kind_startup(k, "mw_photo_init: can't create mutex", "mw_photo_init: allocate context fail") != 0) return -1;
  for (int i = 0; i < k->max_inst; ++i) {
    photo_private_context* c = rec_photo_ctx(i);
    if (!alloc_records(c)) return -1;
    defaults(c);
  }
  if (kTransit.init() != 0 || kMux.init() != 0) return -1;
  k->initialised = 1;
  return 0;
}

int photo_set_param(uint32_t code, int handle, mw_arg p) {
  photo_private_context* c = rec_photo_ctx(handle);
  if (c == nullptr) return -1;
  rec_av_ctx_t* v = c->pipe;
  dsp_still_capture_rec* s = c->still_capture_cmd;
  dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  dsp_still_processing_from_memory_rec* m = c->stillproc_src_cfg;
  const uint32_t u = static_cast<uint32_t>(p);
  switch (code) {
    case MW_REC_SET_CAPTURE_FLAGS:
      c->capture_flags = u;
      s->output_select = (u & PHOTO_CF_RAW) == PHOTO_CF_RAW ? 0x82 : 5;
      return 0;
    case MW_REC_GET_STATE: return v->blk.state;
    case MW_REC_SET_JPEG_SIZE:
      if ((pw(p, 0) != 0 || pw(p, 1) != 0) &&
          (pw(p, 0) < 16 || pw(p, 1) < 16 || pw(p, 0) > kMaxScreennailW || pw(p, 1) > kMaxScreennailH)) {
        printk("MW_REC_SET_JPEG_SIZE: screennail %d x %d is outside 16..%d x 16..%d", static_cast<int>(pw(p, 0)),
               static_cast<int>(pw(p, 1)), static_cast<int>(kMaxScreennailW), static_cast<int>(kMaxScreennailH));
        return -1;
      }
      j->screen_thumbnail_w = static_cast<uint16_t>(pw(p, 0));
      j->screen_thumbnail_h = static_cast<uint16_t>(pw(p, 1));
      return 0;
    case MW_REC_SET_OUTPUT_SIZE:
      if (pw(p, 0) != 2) return 0;
      if (!picture_size_ok(pw(p, 1), pw(p, 2))) {
        printk("MW_REC_SET_OUTPUT_SIZE: %d x %d is not a picture size (16..%d x 16..%d, even)",
               static_cast<int>(pw(p, 1)), static_cast<int>(pw(p, 2)), static_cast<int>(kMaxPicture),
               static_cast<int>(kMaxPicture));
        return -1;
      }
      s->encode_w = static_cast<uint16_t>(pw(p, 1));
      s->encode_h = static_cast<uint16_t>(pw(p, 2));
      rec_module.still_aspect = pw(p, 3);
      return 0;
    case MW_REC_APPLY_ENCODE_CONFIG: {
      const uint8_t b = static_cast<uint8_t>(pw(p, 1));
      for (uint32_t id : c->monitor) monitor(c, id, 0xb1001014, b);
      const bool quiet = iav_get_enc_state() == ENC_UNKNOWN_STATE || v->blk.state == 0;
      return QMV_sensor_img_cmd(quiet ? 0xb6001044 : 0xb6001030, b, 0);
    }
    case MW_REC_SET_CAPTURE_NUM:
      // The frames of one capture are counted in a byte.
      if (u < 1 || u > kMaxFrames) {
        printk("MW_REC_SET_CAPTURE_NUM: capture count %d is outside 1..%d", static_cast<int>(u),
               static_cast<int>(kMaxFrames));
        return -1;
      }
      s->number_frames_to_capture = u;
      return 0;
    case MW_REC_SET_START_WORD: c->finish_budget_ms = u; return 0;
    case MW_REC_SET_JPEG_QUALITY:
      if (u != 0xff && !quality_ok(u)) return -1;
      if ((u & 0xff) == 0xff) {
        c->brc_enable = 1;
        qtable(j->quant[0], -1);
      } else {
        c->brc_enable = 0;
        qtable(j->quant[0], static_cast<int>(u & 0xff));
      }
      return 0;
    case MW_REC_SET_RESERVED: return 0;
    case MW_REC_SET_FILE_FORMAT: return set_file_format(c, p);
    case MW_REC_VIDEO_SET_GOP: {
      if ((pw(p, 1) & 0xff) != 0) return 0;
      rec_gop_req_t g{pb(p, 0), 0, static_cast<uint16_t>(pw(p, 2)), static_cast<uint16_t>(pw(p, 3)),
                      static_cast<uint16_t>(pw(p, 4))};
      rec_gop_setup(&g, v->stream[0]);
      return 0;
    }
    case MW_REC_SET_STREAM:
      if (pw(p, 0) == 2)
        c->stream[0].stream = c->stream[1].stream = pw(p, 1);
      else if (pw(p, 0) == 4)
        c->stream[2].stream = pw(p, 1);
      return 0;
    case MW_REC_SET_ISO_MODE:
      s->still_process_mode = static_cast<uint8_t>(u);
      m->still_process_mode = static_cast<uint8_t>(u);
      return 0;
    case MW_REC_SET_THUMBNAIL_SIZE: {
      const uint32_t w = pw(p, 0), h = pw(p, 1);
      if (w % 32 != 0 || w > 720 || w == 0 || h == 0 || h > 0xffff) {
        s->thumbnail_w = 160;
        s->thumbnail_h = 120;
        return -1;
      }
      s->thumbnail_w = static_cast<uint16_t>(w);
      s->thumbnail_h = static_cast<uint16_t>(h);
      return 0;
    }
    case MW_REC_STILL_CAPTURE: return still_capture(c, p);
    case MW_REC_STILL_FROM_MEM: return still_from_mem(c);
    case MW_REC_SET_BRC_FUNC: c->brc_func = reinterpret_cast<photo_brc_fn>(static_cast<uintptr_t>(p)); return 0;
    case MW_REC_SET_BRC_TARGET: c->brc_target = static_cast<uint16_t>(u); return 0;
    case MW_REC_SET_JPEG_OPTION: j->tolerance = static_cast<uint8_t>(u); return 0;
    case MW_REC_SET_STILL_SRC: return set_still_src(c, p);
    case MW_REC_STILLPROC_FROM_MEM_LOAD_SRC: return load_src(c);
    case MW_REC_SET_BRC_QUALITY: c->max_recode_lp = static_cast<uint8_t>(u); return 0;
    case MW_REC_SIGNAL_EVENT: return rec_kind_signal_flag(&rec_photo_kind, handle, PHOTO_FLG_FINISH);
    case mw_postproc_register: return postproc_register(c, p);
    case MW_REC_ENABLE_POSTPROC_FUNC: return enable_postproc(c, p);
    case MW_REC_SET_BLEND_ENABLE: c->blend_on = static_cast<uint8_t>(u); return 0;
    case MW_REC_SET_BLEND: return set_blend(c, p);
    case MW_REC_GET_IAV_FREE:
      return static_cast<int>(j->obj_id != 0 ? get_bitsbuffer_length(j->obj_id) : mw_mpl_chk(MW_POOL_IAV));
    case MW_REC_GET_NONCACHED_FREE:
      return static_cast<int>(j->obj_id != 0 ? get_descbuffer_length(j->obj_id) : mw_mpl_chk(2));
    case MW_REC_SET_MODULE_ID_1:
    case MW_REC_SET_MODULE_ID_2:
    case MW_REC_SET_MODULE_ID_3: c->monitor[code - MW_REC_SET_MODULE_ID_1] = u; return 0;
    case MW_REC_SET_MODULE_ID_6: c->monitor6 = u; return 0;
    case MW_REC_GET_VIN_INFO_ID: return static_cast<int>(c->monitor[0]);
    case MW_REC_SET_VIN_MODE: return set_vin_mode(c, p);
    case MW_REC_SET_BUFFER_SIZE: return set_buffer_size(c, p);
    case MW_REC_SET_FIELD_MODE:
      v->blk.mult[0] = static_cast<uint8_t>(1 - ((u >> 1) & 1) + (u & 1));
      v->blk.mult[1] = static_cast<uint8_t>(1 - ((u >> 5) & 1) + ((u >> 4) & 1));
      return 0;
    case MW_REC_SET_CAPTURE_OPTIONS:
      if (p != 0) std::memcpy(c->still_opts, mw_ptr<const uint8_t>(p), sizeof c->still_opts);
      return 0;
    case MW_REC_GET_CAPTURE_STAT: {
      uint32_t lines = 0;
      get_curr_stat(c->stream_index, &lines);
      return static_cast<int>(lines & 0xffff);
    }
    case MW_REC_SET_SNAPSHOT_FUNC:
      c->snapshot = reinterpret_cast<photo_snapshot_fn>(static_cast<uintptr_t>(p));
      return 0;
    case MW_REC_SET_MUX_OPTION: c->still_flag = static_cast<uint8_t>(u); return 0;
    case MW_REC_GET_MUX_OPTION: return c->still_flag;
    case MW_REC_SET_ENC_BITS:
      v->preview->enc_bits = static_cast<uint8_t>(u & 7);
      QMV_img_algo_cmd(0xc5001097, u & 1, (u >> 1) & 1);
      return 0;
    case MW_REC_APPLY_SENSOR_WINDOW:
      if (v->blk.state == 0 || (s->still_process_mode & 3) != 0) return 0;
      QMV_sensor_img_cmd(0xb60010e5, s->encode_w, s->encode_h);
      return QMV_sensor_img_cmd(0xb60010ea, 1, c->sensor_flag ? 0 : 2);
    case MW_REC_SET_CROP:
      for (int i = 0; i < 4; ++i) {
        const uint32_t w = pw(p, i);
        uint16_t* f = (i < 2 ? &v->blk.crop[0].w : &v->blk.crop[1].w) + (i & 1) * 2;
        f[0] = static_cast<uint16_t>(w);
        f[1] = static_cast<uint16_t>(w >> 16);
      }
      return rec_set_preview(v);
    case MW_REC_SET_DISPLAY_OPTION: {
      uint32_t w = pw(p, 0);
      if ((w & 1) == 0) w &= ~(0xfffffu << 1);
      c->display_word = v->blk.display_option = w;
      rec_display_window(v, 0, 1);
      return 0;
    }
    case MW_REC_SET_SENSOR_OPTION: c->sensor_flag = static_cast<uint8_t>(u); return 0;
    case MW_REC_SET_ENCODE_OPTION_BITS: *c->option = (*c->option & ~0xfffu) | (pw(p, 0) & 0xfffu); return 0;
    case MW_REC_SET_THUMB_QUALITY:
      if (!quality_ok(u)) return -1;
      qtable(j->quant[1], static_cast<int>(u & 0xff));
      c->custom_q |= 1;
      return 0;
    case MW_REC_SET_SCREENNAIL_QUALITY:
      if (!quality_ok(u)) return -1;
      qtable(j->quant[2], static_cast<int>(u & 0xff));
      c->custom_q |= 2;
      return 0;
    case MW_REC_SET_QTABLE:
      if (p != 0) {
        std::memcpy(j->quant[0], mw_ptr<const uint8_t>(p), 128);
        clean(j->quant[0], 128);
      }
      return 0;
    case MW_REC_SET_STILL_PARAM: return set_still_param(c, p);
    case MW_REC_SET_BRC_ENABLE: c->brc_enable = static_cast<uint8_t>(u); return 0;
    case MW_REC_SET_MSHUTTER_HALT_EXP_THR:
      c->mshutter_thr = u;
      printk("Set Mshutter halt exposure threshold = %d", static_cast<int>(u));
      return 0;
    case MW_REC_GET_MSHUTTER_HALT_EXP_THR:
      if (p != 0) *mw_ptr<uint32_t>(p) = c->mshutter_thr;
      return 0;
    case MW_REC_SET_PREVIEW_BYTE_2: v->preview->rate_class = static_cast<uint8_t>(u); return 0;
    case MW_REC_SET_PREVIEW_CHANGED:
      v->preview->flags = static_cast<uint8_t>((v->preview->flags & 0x7f) | ((u & 1) << 7));
      return 0;
    case MW_REC_REFRESH_VIN_SIZE: return refresh_vin_size(c);
    case MW_REC_SET_PREVIEW_BYTES:
      v->preview->bytes[0] = pb(p, 0);
      v->preview->bytes[1] = pb(p, 4);
      return 0;
    case MW_REC_GET_PREVIEW_CONFIG:
      if (v->blk.state != 0 && p != 0) std::memcpy(mw_ptr<void>(p), v->preview, sizeof(rec_preview_cfg_t));
      return 0;
    case MW_REC_SET_MUX_BYTE: c->mux_mode = static_cast<uint8_t>(u); return 0;
    case MW_REC_UPDATE_DISPLAY_WINDOW: {
      if (iav_get_dsp_mode() != ENCODE_MODE || v->blk.state == 0 || u > 1) return 0;
      const uint32_t other = u == 1 ? 0 : 1;
      if ((v->blk.disp_out[other] >> 4) == 1 && (rec_module.display_mode & 1) != 0) return 0;
      rec_display_window(v, u, 0);
      return 0;
    }
    case MW_REC_RESYNC: return rec_set_preview(v);
    case MW_REC_SET_PREVIEW_WORD: v->preview->word = u; return 0;
    default: return 0;
  }
}

void rec_photo_reset() {
  rec_snapshot_reset();
  rec_photo_kind.mutex = 0;
  rec_photo_kind.initialised = 0;
  rec_photo_kind.contexts = nullptr;
}
