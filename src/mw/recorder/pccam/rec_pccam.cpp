// The PC-camera recorder kind: its start-up, its table of operations and
// its command operation.
#include "src/mw/recorder/pccam/rec_pccam.h"

#include <cstring>

#include "kernel.h"
#include "src/audio/enc/aenc_task.h"
#include "src/base/mem_as.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/jpgbrc.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/av/rec_sound.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/core/rec_vin.h"

namespace {

// Bytes of the IAV pool held back from callers: the free-size query and the buffer size checks
// take it off first. A pool at or below 0xc0000 bytes counts as having 0 free, as the unsigned
// subtraction would wrap.
constexpr uint32_t kIavReserve = 0xc0000;
constexpr uint32_t kNoncachedReserve = 0x8000;
constexpr uint32_t kPoolNoncached = 2;

int transit_init() { return 0; }
int transit_second() { return -1; }
int transit_third(uint32_t one) { return one == 1 ? 0 : -1; }
int mux_init() { return 0; }

const rec_transit_ops_t kTransit = {transit_init, transit_second, transit_third, rec_pccam_fctl};
const rec_mux_ops_t kMux = {mux_init, rec_pccam_mux_handler};

// Adapters that bind the shared kind functions to rec_pccam_kind, so that the operation table can
// hold plain function pointers. Set and get drop all their arguments.
int pc_create(uint32_t pipe_id) { return rec_kind_create(&rec_pccam_kind, pipe_id); }
int pc_release(int handle) { return rec_kind_release(&rec_pccam_kind, handle); }
int pc_set(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_pccam_kind); }
int pc_get(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_pccam_kind); }
int pc_mux(uint32_t code, uint32_t param, void* slot) { return rec_kind_mux(&rec_pccam_kind, code, param, slot); }
int pc_transit(uint32_t code, uint32_t param, int handle) {
  return rec_kind_transit(&rec_pccam_kind, code, param, handle);
}
int pc_wait(int h, uint32_t mask, int32_t tmo) { return rec_kind_wait_flag(&rec_pccam_kind, h, mask, tmo); }
int pc_signal(int h, uint32_t mask) { return rec_kind_signal_flag(&rec_pccam_kind, h, mask); }

// Word i of a parameter record. The copy by bytes asks no alignment of the caller's record, and a
// null record reads as all zeros, so the command cases may read fields before they test the
// pointer.
uint32_t pw(mw_arg p, int i) {
  uint32_t v = 0;
  if (p != 0) std::memcpy(&v, mw_ptr<const uint8_t>(p) + 4 * i, 4);
  return v;
}
uint8_t pb(mw_arg p, int i) { return p != 0 ? mw_ptr<const uint8_t>(p)[i] : 0; }

template <typename T>
T* alloc(const char* fail, uint32_t n = 1) {
  return static_cast<T*>(rec_alloc(n * static_cast<uint32_t>(sizeof(T)), fail));
}

bool alloc_records(pccam_private_context* c) {
  const char* fail = "mw_pccam_recorder_init: allocate context fail";
  c->pipe = alloc<rec_av_ctx_t>(fail);
  if (c->pipe == nullptr) return false;
  rec_av_ctx_t* v = c->pipe;
  v->preview = alloc<rec_preview_cfg_t>(fail);
  // Both stream records come from one allocation: stream[1] points into the block of stream[0] and
  // is no allocation of its own.
  v->stream[0] = alloc<rec_stream_cfg_t>(fail, 2);
  if (v->stream[0] != nullptr) v->stream[1] = v->stream[0] + 1;
  v->enc = alloc<rec_enc_cfg_t>(fail);
  v->rec4 = alloc<uint8_t>(fail, 8);
  c->mjpeg_q = alloc<pccam_mjpeg_q_t>(fail);
  c->mjpeg_enable = alloc<uint32_t>(fail);
  c->audio = alloc<rec_audio_cfg_t>(fail);
  v->time_lapse = alloc<uint8_t>(fail, 20);
  c->jpeg_enc_setup = alloc<dsp_jpeg_encode_setup_rec>(fail);
  c->enc_option = alloc<uint32_t>(fail);
  // Two movie records, as the video-input set-up shared with the movie
  // recorder writes both streams' aspect: the run's record is the first.
  c->movie_par = alloc<mmgr_movie_par_t>(fail, 2);
  if (!v->preview || !v->stream[0] || !v->enc || !v->rec4 || !c->mjpeg_q || !c->mjpeg_enable || !c->audio ||
      !v->time_lapse || !c->jpeg_enc_setup || !c->enc_option || !c->movie_par)
    return false;
  // The AV-shaped record and the context share these three records: a change through c->audio,
  // c->enc_option or c->movie_par is seen by the AV routines through v, and the other way round.
  v->audio = c->audio;
  v->enc_option = c->enc_option;
  v->movie = c->movie_par;
  c->mux = alloc<pccam_mux_pool_t>("mw_av_recorder_init: allocate context fail");
  if (c->mux == nullptr) return false;
  // One context serves the whole recorder, so a second run cannot be prepared until the first has
  // given it back.
  c->mux->count = 1;
  c->mux->ctx = alloc<mmgr_ctx_t>("mw_mmgr_init: allocating context of mmgr failed");
  c->mux->movie = alloc<fmt_movie_t>("mw_mmgr_init: allocating context of image failed");
  c->mux->sound = alloc<fmt_sound_t>("mw_mmgr_init: allocating context of image failed");
  if (c->mux->ctx == nullptr || c->mux->movie == nullptr || c->mux->sound == nullptr) return false;
  // Allocated once for all runs: take_context saves this pointer when it clears the movie record
  // between runs.
  c->mux->movie->index_buffer =
      static_cast<uint8_t*>(rec_alloc(INDEX_BUFFER_SIZE, "mw_mmgr_init: allocating context of image failed"));
  if (c->mux->movie->index_buffer == nullptr) return false;
  // -1 stands for no handler slot; 0 is a valid slot, so a cleared context would look as if it
  // held one.
  c->mux->ctx->slot = -1;
  return true;
}

// Power-on values of one instance. The common AV defaults go in first, since the lines after them
// replace some with the PC camera's own; alloc_records must have succeeded, as no pointer is
// tested here.
void defaults(pccam_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  rec_av_defaults(v);
  v->hdr = c->hdr;
  v->stream[0]->scan = 1;
  // Rate code 3 with scan 1 makes frame_rate answer 60, and gives a movie frame duration of 3003
  // in set_vin_mode.
  v->stream[0]->rate_code = v->stream[0]->in_rate_code = 3;
  v->blk.disp_out[0] = v->blk.disp_out[1] = 1;
  jpeg_make_qtables(c->mjpeg_q->table, 85);
  c->mjpeg_q->frame_rate = 30;
  c->mjpeg_q->word = -1;
  rec_audio_cfg_t* a = c->audio;
  a->rate = a->rate2 = a->rate3 = 48000;
  std::memset(v->time_lapse, 0, 20);
  // The time-lapse record is held as plain bytes, so the -1 is copied into bytes 4 to 7 instead of
  // being stored through a cast pointer.
  const int32_t off = -1;
  std::memcpy(v->time_lapse + 4, &off, 4);
  dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  j->chroma_format = 1;
  j->is_mjpeg = 1;
  j->frame_rate = 30;
  jpeg_make_qtables(j->quant[0], 95);
  jpeg_make_qtables(j->quant[1], 60);
  jpeg_make_qtables(j->quant[2], 60);
  j->screen_thumbnail_w = j->screen_thumbnail_active_w = 320;
  j->screen_thumbnail_h = j->screen_thumbnail_active_h = 240;
  c->select = 0;
  c->kind = PCCAM_KIND_MJPEG_AUDIO;
  c->stream = 0;
  c->out_rate = 30;
}

bool capturing(const pccam_private_context* c) { return c->pipe->blk.recording != 0; }

// Record: width in word 1, height in word 2, aspect in word 3, output rate in byte 16. A nonzero
// byte 17 makes the request succeed without any change. An aspect of 0 keeps the module's present
// one, which is shared by the whole recorder module and not private to this instance.
int set_output_size(pccam_private_context* c, mw_arg p) {
  if (pb(p, 17) != 0) return 0;
  rec_av_ctx_t* v = c->pipe;
  const uint16_t w = static_cast<uint16_t>(pw(p, 1)), h = static_cast<uint16_t>(pw(p, 2));
  // Both size pairs: the encode size and the capture window that gives it.
  rec_calc_capture_window(v, w, h);
  v->preview->enc_w = w;
  v->preview->enc_h = h;
  rec_module.device_aspect = pw(p, 3) != 0 ? pw(p, 3) : rec_module.device_aspect;
  c->out_rate = pb(p, 16);
  return 0;
}

// Takes the limits in either of two forms and hands on both. The packed word holds the maximum in
// 64ths of the average from bit 23 up, and the minimum in percent in bits 16 to 22. Average
// 8000000, maximum 12000000 and minimum 4000000 pack as 96 and 50; unpacking gives 8000000 * 96 /
// 64 = 12000000 and 8000000 * 50 / 100 = 4000000. During a capture the request is dropped, yet
// answers 0.
int set_bitrate(pccam_private_context* c, mw_arg p, bool absolute) {
  if (capturing(c)) return 0;
  rec_av_ctx_t* v = c->pipe;
  const uint32_t avg = pw(p, 1);
  uint32_t packed = pw(p, 2), max = 0, min = 0;
  if (absolute) {
    max = pw(p, 2);
    min = pw(p, 3);
    // An average of 0 cannot be divided by, so only the fixed low half remains.
    packed = avg != 0 ? (((max * 64u / avg) << 23) | ((min * 100u / avg) << 16) | 0x3232u) : 0x3232u;
  } else {
    // The product needs 64 bits: the field goes up to 511, and 10000000 * 511 already exceeds 32
    // bits.
    max = static_cast<uint32_t>(uint64_t{avg} * (packed >> 23) / 64u);
    min = static_cast<uint32_t>(uint64_t{avg} * ((packed & 0x7fffffu) >> 16) / 100u);
  }
  c->brate_form = absolute ? 1 : 0;
  rec_brate_rec_t r{c->movie_par, v->enc, v->stream[0], {pb(p, 0), 0, avg, max, min}, packed, c->monitor[4]};
  return rec_set_brate_limits(&r);
}

// Word 0 chooses audio (2) or MJPEG (3); words 1 to 3 are size, threshold and descriptor size.
// Both pool checks come before the first store, so a refused request leaves the earlier sizes
// whole. Nothing is allocated here: the sizes are only compared with what is free now. During a
// capture the request answers 0 and changes nothing.
int set_buffer_size(pccam_private_context* c, mw_arg p) {
  if (capturing(c)) return 0;
  const uint32_t type = pw(p, 0);
  const uint32_t iav = mw_mpl_chk(MW_POOL_IAV), nc = mw_mpl_chk(kPoolNoncached);
  const uint32_t iav_free = iav > kIavReserve ? iav - kIavReserve : 0;
  if (type == 2) {
    if (pw(p, 1) > iav_free) {
      printk("SET_AUDIO_ENCODE_SIZE over IAV buffer");
      return -1;
    }
    if (pw(p, 3) > nc) {
      printk("SET_AUDIO_ENCODE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer");
      return -1;
    }
    c->audio_size = pw(p, 1);
    c->audio_thresh = pw(p, 2);
    c->audio_desc = pw(p, 3);
    c->audio_words[0] = pw(p, 4);
    c->audio_words[1] = pw(p, 5);
    return 0;
  }
  if (type == 3) {
    if (pw(p, 1) > iav_free) {
      printk("SET_MJPEG_ENCODE_SIZE over IAV buffer");
      return -1;
    }
    if (pw(p, 3) > nc) {
      printk("SET_MJPEG_ENCODE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer");
      return -1;
    }
    c->mjpeg_size = pw(p, 1);
    c->mjpeg_thresh = pw(p, 2);
    c->mjpeg_desc = pw(p, 3);
    return 0;
  }
  printk("REC_PCCAM_PIPE: No such BS_type!");
  return -1;
}

// Needs a running pipeline that is already capturing, because the pictures are taken beside the
// H.264 movie. The enable word is passed as it stands, so MW_REC_SET_MJPEG_CAPTURE has to set it
// beforehand. The movie object's output types are set before the capture is requested.
int start_mjpeg_capture(pccam_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  if (v->blk.state == 0) return -1;
  if (!capturing(c)) {
    printk("Must start video recording first!");
    return -1;
  }
  const uint32_t obj = c->movie_par->video_obj;
  iav_obj_mem_out_type(static_cast<int16_t>(mmgr_queue), obj, 2);
  iavobj_set_mem_out_type(rec_stm_queue, obj, 1, c->mjpeg_thresh);
  return iav_mjpeg_with_h264_capture(c->mjpeg_enable);
}

int stop_mjpeg_capture(pccam_private_context* c) {
  if (c->pipe->blk.state == 0) return -1;
  *c->mjpeg_enable = 0;
  // The cleared enable word is what turns the capture off, through the same call that started it.
  // Only then does the movie object get back the output type of the movie's mode, in place of the
  // 2 set at the start.
  const int r = iav_mjpeg_with_h264_capture(c->mjpeg_enable);
  const uint32_t obj = c->movie_par->video_obj;
  const uint32_t mode = c->movie_par->mode;
  if (mode >= 1 && mode <= 3) iav_obj_mem_out_type(static_cast<int16_t>(mmgr_queue), obj, mode);
  iavobj_set_mem_out_type(rec_stm_queue, obj, 1, c->mjpeg_thresh);
  return r;
}

// Codes 0 and 1 mean 30, 2 and 3 mean 60, and higher codes are the rate itself. Scan 2 doubles the
// result: code 25 with scan 2 gives 50.
uint32_t frame_rate(const pccam_private_context* c) {
  const rec_stream_cfg_t* s = c->pipe->stream[0];
  const uint32_t code = s->rate_code;
  uint32_t r = code < 2 ? 30 : code < 4 ? 60 : code;
  if (s->scan == 2) r *= 2;
  return r;
}

// Copies the first three monitor ids into the AV record before the shared routines run on it. The
// result is that of rec_av_set_vin_mode; the set-up's own is not looked at. The rate code is read
// after both calls, so the movie timing follows the stream record as they leave it.
int set_vin_mode(pccam_private_context* c, mw_arg p) {
  const auto* req = mw_ptr<const rec_vin_request_t>(p);
  if (req == nullptr) return -1;
  rec_av_ctx_t* v = c->pipe;
  for (int i = 0; i < 3; ++i) v->module_id[i] = c->monitor[i];
  rec_vin_setup(v, req);
  const int r = rec_av_set_vin_mode(v, req);
  const uint32_t code = v->stream[0]->rate_code;
  c->movie_par->rate = 180000;
  // Frame duration in units of 1/180000 s: 6006 is 29.97 pictures a second, 3003 is 59.94, and
  // code 25 gives 7200.
  c->movie_par->scale = code < 2 ? 6006 : code < 4 ? 3003 : 180000 / (code != 0 ? code : 1);
  return r;
}

}  // namespace

// Not const, since start-up and rec_pccam_reset write to it. The context size is given so that the
// shared kind code can handle the instances without knowing their type.
rec_kind_t rec_pccam_kind = {
    0,
    0,
    1,
    &kTransit,
    &kMux,
    nullptr,
    sizeof(pccam_private_context),
    {"TSRA pccam_recorder has too many instances", "TSRA pccam private_context of recorder has NULL",
     "STM wait flag failed ErrorCode: %d", nullptr},
};

const rec_impl_t rec_pccam_impl = {
    mw_pccam_recorder_init, pc_create, pc_release, pc_set, pc_get, pc_mux, pc_transit, pc_wait, pc_signal,
    rec_pccam_cmd};

// The instance header is the first member of the context, so the header's address is also the
// context's.
pccam_private_context* rec_pccam_ctx(int handle) {
  return mem_as<pccam_private_context>(rec_kind_hdr(&rec_pccam_kind, handle));
}

int mw_pccam_recorder_init() {
  rec_kind_t* k = &rec_pccam_kind;
  if (k->initialised) {
    printk("mw_pccam_recorder_init: Already initialized");
    return -1;
  }
  if (rec_kind_startup(k, "mw_pccam_recorder_init: can't create mutex",
                       "mw_pccam_recorder_init: allocate context fail") != 0)
    return -1;
  for (int i = 0; i < k->max_inst; ++i) {
    pccam_private_context* c = rec_pccam_ctx(i);
    if (!alloc_records(c)) return -1;
    defaults(c);
  }
  // Set last, so that a start-up that failed halfway does not count as initialised.
  k->initialised = 1;
  return 0;
}

// Depending on the code, p is a plain value (its low 32 bits, u) or the address of a record. An
// answer of 0 does not prove that anything changed: unknown codes, several null records and
// settings refused during a capture give it too.
int rec_pccam_cmd(uint32_t code, int handle, mw_arg p) {
  pccam_private_context* c = rec_pccam_ctx(handle);
  if (c == nullptr || c->pipe == nullptr) return -1;
  rec_av_ctx_t* v = c->pipe;
  const uint32_t u = static_cast<uint32_t>(p);
  switch (code) {
    case MW_REC_SET_VIDEO_ONLY: c->select = static_cast<uint8_t>(u); return 0;
    case MW_REC_GET_STATE: return v->blk.state;
    case MW_REC_SET_OUTPUT_SIZE: return set_output_size(c, p);
    case MW_REC_VIDEO_SET_BITRATE: return set_bitrate(c, p, false);
    case MW_REC_VIDEO_SET_BITRATE_RATES: return set_bitrate(c, p, true);
    case MW_REC_APPLY_ENCODE_CONFIG:
      return rec_apply_encode_option(v, static_cast<uint8_t>(pw(p, 0)), static_cast<uint8_t>(pw(p, 1)));
    case MW_REC_SET_FILE_FORMAT: {
      const rec_file_format_req_t* r = mw_ptr<const rec_file_format_req_t>(p);
      if (r == nullptr) return 0;
      // Type 3 sets the PC-camera stream's format, type 1 the movie's; other types are ignored. A
      // null name keeps the old extension. The copy takes the full field and does not stop at a
      // terminator, so the caller's buffer must be at least that long.
      if (r->type == PCCAM_TRACK_TYPE) {
        c->format = r->format;
        if (r->name != nullptr) std::memcpy(c->ext, r->name, sizeof c->ext);
      } else if (r->type == 1) {
        c->movie_par->format_id = r->format;
        if (r->name != nullptr) std::memcpy(c->movie_par->name, r->name, sizeof c->movie_par->name);
      }
      return 0;
    }
    case MW_REC_SET_AUDIO_ENCODE: {
      const rec_audio_req_t req{pw(p, 0), pw(p, 1), pw(p, 2), pw(p, 3), pw(p, 4), pw(p, 5)};
      return p != 0 ? rec_audio_cfg_set(c->audio, &req) : 0;
    }
    case MW_REC_VIDEO_SET_GOP: {
      if ((pw(p, 1) & 0xff) != 0) return 0;
      rec_gop_req_t g{pb(p, 0), 0, static_cast<uint16_t>(pw(p, 2)), static_cast<uint16_t>(pw(p, 3)),
                      static_cast<uint16_t>(pw(p, 4))};
      rec_gop_setup(&g, v->stream[0]);
      return 0;
    }
    case MW_REC_SET_STREAM:
      if (pw(p, 0) == PCCAM_TRACK_TYPE) c->stream = pw(p, 1);
      if (pw(p, 0) == 1) c->movie_par->sink_stream = pw(p, 1);
      return 0;
    case MW_REC_SET_PIV_QUALITY: jpeg_make_qtables(c->jpeg_enc_setup->quant[0], static_cast<int>(u)); return 0;
    case MW_REC_SET_AUDIO_MODE: c->audio->mode = static_cast<uint8_t>(u); return 0;
    case MW_REC_SET_MJPEG_CAPTURE:
      *c->mjpeg_enable = pw(p, 0);
      v->enc->win_w = static_cast<uint16_t>(pw(p, 1));
      v->enc->win_h = static_cast<uint16_t>(pw(p, 2));
      return 0;
    case MW_REC_START_MJPEG_CAPTURE: return start_mjpeg_capture(c);
    case MW_REC_STOP_MJPEG_CAPTURE: return stop_mjpeg_capture(c);
    case MW_REC_SET_MJPEG_QUALITY: jpeg_make_qtables(c->mjpeg_q->table, static_cast<int>(u)); return 0;
    case MW_REC_GET_IAV_FREE: {
      const uint32_t f = mw_mpl_chk(MW_POOL_IAV);
      return static_cast<int>(f > kIavReserve ? f - kIavReserve : 0);
    }
    case MW_REC_GET_AUDIO_INFO: {
      uint32_t* out = mw_ptr<uint32_t>(p);
      if (out == nullptr) return 0;
      out[0] = c->audio->format, out[1] = c->audio->chmode, out[2] = c->audio->rate, out[3] = c->audio->bits;
      return 0;
    }
    case MW_REC_GET_NONCACHED_FREE: {
      const uint32_t f = mw_mpl_chk(kPoolNoncached);
      return static_cast<int>(f > kNoncachedReserve ? f - kNoncachedReserve : 0);
    }
    // In kHz, and derived from the format code alone, not from the configured rate.
    case MW_REC_GET_AUDIO_RATE_CODE: return c->audio->format == 0x22 ? 24 : c->audio->format == 0x50 ? 32 : 48;
    case MW_REC_GET_AUDIO_FRAME_SIZE: {
      const uint32_t s = audio_get_enc_frame_size(c->audio->format);
      printk("audio frame size: %d %d", static_cast<int>(s), static_cast<int>(c->audio->format));
      return static_cast<int>(s);
    }
    case MW_REC_GET_FRAME_RATE: return static_cast<int>(frame_rate(c));
    case MW_REC_SET_MODULE_ID_1:
    case MW_REC_SET_MODULE_ID_2:
    case MW_REC_SET_MODULE_ID_3:
    case MW_REC_SET_MODULE_ID_4:
    case MW_REC_SET_MODULE_ID_5:
    // The index is the distance from the first code, so the six codes must stay consecutive and in
    // step with the six entries of monitor.
    case MW_REC_SET_MODULE_ID_6: c->monitor[code - MW_REC_SET_MODULE_ID_1] = u; return 0;
    case MW_REC_GET_VIN_INFO_ID: return static_cast<int>(c->monitor[0]);
    case MW_REC_SET_VIN_MODE: return set_vin_mode(c, p);
    case MW_REC_SET_BUFFER_SIZE: return set_buffer_size(c, p);
    case MW_REC_SET_FIELD_MODE:
      // Two bits give each multiplier: the low one adds 1, the high one takes 1 away. Bits 0 and 1
      // as 0, 1, 2, 3 give 1, 2, 0, 1; bits 4 and 5 do the same for the second.
      v->blk.mult[0] = static_cast<uint8_t>(1 - ((u >> 1) & 1) + (u & 1));
      v->blk.mult[1] = static_cast<uint8_t>(1 - ((u >> 5) & 1) + ((u >> 4) & 1));
      return 0;
    case MW_REC_SET_ENC_BITS:
      v->preview->enc_bits = static_cast<uint8_t>(u & 7);
      QMV_img_algo_cmd(0xc5001097, u & 1, (u >> 1) & 1);
      return 0;
    // Replaces the low 12 bits only: 0x5123 with a request of 0xfabc becomes 0x5abc.
    case MW_REC_SET_ENCODE_OPTION_BITS: *c->enc_option = (*c->enc_option & ~0xfffu) | (pw(p, 0) & 0xfffu); return 0;
    case MW_REC_SET_PREVIEW_BYTE_2: v->preview->bytes[1] = static_cast<uint8_t>(u); return 0;
    case MW_REC_SET_PREVIEW_CHANGED:
      // Only bit 7 is replaced; the other flags stay.
      v->preview->flags = static_cast<uint8_t>((v->preview->flags & 0x7f) | ((u & 1) << 7));
      return 0;
    case MW_REC_UPDATE_DISPLAY_WINDOW:
      if (iav_get_dsp_mode() != ENCODE_MODE || v->blk.state == 0) return -1;
      rec_display_window(v, u, 0);
      return 0;
    case MW_REC_RESYNC: return rec_set_preview(v);
    default: return 0;
  }
}

// Lets mw_pccam_recorder_init run again. The mutex and the contexts are only forgotten here, not
// given back.
void rec_pccam_reset() {
  rec_pccam_kind.mutex = 0;
  rec_pccam_kind.initialised = 0;
  rec_pccam_kind.contexts = nullptr;
}
