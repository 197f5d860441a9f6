// The AV recorder kind: its start-up, its table of operations and the
// accessors of its contexts.
#include "src/mw/recorder/av/rec_av.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/iav/jpgbrc.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/base/mem_as.h"

namespace {

constexpr uint32_t kAvMaxInst = 1;

int av_transit_init() { return 0; }
int av_transit_second() { return -1; }
int av_transit_third(uint32_t one) { return one == 1 ? 0 : -1; }
int av_mux_init() { return 0; }

const rec_transit_ops_t kAvTransit = {av_transit_init, av_transit_second, av_transit_third, rec_av_fctl};
const rec_mux_ops_t kAvMux = {av_mux_init, avrec_mux_handler};

int av_init();
int av_create(uint32_t pipe_id) { return rec_kind_create(&rec_av_kind, pipe_id); }
int av_release(int handle) { return rec_kind_release(&rec_av_kind, handle); }
int av_set(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_av_kind); }
int av_get(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_av_kind); }
int av_mux(uint32_t code, uint32_t param, void* slot) { return rec_kind_mux(&rec_av_kind, code, param, slot); }
int av_transit(uint32_t code, uint32_t param, int handle) {
  return rec_kind_transit(&rec_av_kind, code, param, handle);
}
int av_wait(int handle, uint32_t mask, int32_t tmo) { return rec_kind_wait_flag(&rec_av_kind, handle, mask, tmo); }
int av_signal(int handle, uint32_t mask) { return rec_kind_signal_flag(&rec_av_kind, handle, mask); }

// Allocates the sub-records of one context in start-up order.
bool av_alloc_records(rec_av_ctx_t* c) {
  const char* fail = "mw_av_recorder_init: allocate context fail";
  c->rec16 = static_cast<uint8_t*>(rec_alloc(16, fail));
  c->stream[0] = static_cast<rec_stream_cfg_t*>(rec_alloc(2 * sizeof(rec_stream_cfg_t), fail));
  if (c->stream[0] != nullptr) c->stream[1] = c->stream[0] + 1;
  c->enc = static_cast<rec_enc_cfg_t*>(rec_alloc(sizeof(rec_enc_cfg_t), fail));
  c->movie = static_cast<mmgr_movie_par_t*>(rec_alloc(2 * sizeof(mmgr_movie_par_t), fail));
  c->preview = static_cast<rec_preview_cfg_t*>(rec_alloc(sizeof(rec_preview_cfg_t), fail));
  c->duration = static_cast<uint16_t*>(rec_alloc(8, fail));
  c->jpeg_stream = static_cast<uint8_t*>(rec_alloc(136, fail));
  c->rec4 = static_cast<uint8_t*>(rec_alloc(4, fail));
  c->jpeg_main = static_cast<dsp_jpeg_encode_setup_rec*>(rec_alloc(sizeof(dsp_jpeg_encode_setup_rec), fail));
  c->audio = static_cast<rec_audio_cfg_t*>(rec_alloc(sizeof(rec_audio_cfg_t), fail));
  c->capture = static_cast<dsp_still_capture_rec*>(rec_alloc(sizeof(dsp_still_capture_rec), fail));
  c->still_src = static_cast<stillproc_src_cfg*>(rec_alloc(sizeof(stillproc_src_cfg), fail));
  c->time_lapse = static_cast<uint8_t*>(rec_alloc(20, fail));
  c->jpeg_piv = static_cast<dsp_jpeg_encode_setup_rec*>(rec_alloc(sizeof(dsp_jpeg_encode_setup_rec), fail));
  c->ext = static_cast<rec_ext_track_t*>(rec_alloc(2 * sizeof(rec_ext_track_t), fail));
  c->gps = static_cast<rec_gps_param_t*>(
      rec_alloc(sizeof(rec_gps_param_t), "mw_av_recorder_init: allocate rec_gps_param_t fail"));
  c->piv_rec = static_cast<uint8_t*>(rec_alloc(28, fail));
  c->blend = static_cast<rec_blend_area_t*>(rec_alloc(3 * sizeof(rec_blend_area_t), fail));
  c->enc_option = static_cast<uint32_t*>(rec_alloc(4, fail));
  c->pp_stats = static_cast<photo_postproc_info_t*>(rec_alloc(sizeof(photo_postproc_info_t), fail));
  return c->rec16 && c->stream[0] && c->enc && c->movie && c->preview && c->duration && c->jpeg_stream && c->rec4 &&
         c->jpeg_main && c->audio && c->capture && c->still_src && c->time_lapse && c->jpeg_piv && c->ext && c->gps &&
         c->piv_rec && c->blend && c->enc_option && c->pp_stats;
}

void av_jpeg_defaults(rec_av_ctx_t* c) {
  c->jpeg_stream[2] = 1;   // rate byte 1 at its third byte
  c->jpeg_stream[3] = 30;  // rate 30
  jpeg_make_qtables(c->jpeg_stream + 4, 85);
  const int32_t minus1 = -1;
  std::memcpy(c->jpeg_stream + 132, &minus1, 4);
  dsp_jpeg_encode_setup_rec* m = c->jpeg_main;
  m->screen_thumbnail_w = m->screen_thumbnail_active_w = 320;
  m->screen_thumbnail_h = m->screen_thumbnail_active_h = 240;
  jpeg_make_qtables(m->quant[0], 95);
  std::memcpy(m->quant[1], m->quant[0], 128);
  std::memcpy(m->quant[2], m->quant[0], 128);
  m->tolerance = 0x26;
  dsp_jpeg_encode_setup_rec* p = c->jpeg_piv;
  p->is_mjpeg = 1;
  p->screen_thumbnail_w = p->screen_thumbnail_active_w = 320;
  p->screen_thumbnail_h = p->screen_thumbnail_active_h = 240;
  jpeg_make_qtables(p->quant[0], 60);
  std::memcpy(p->quant[1], p->quant[0], 128);
  std::memcpy(p->quant[2], p->quant[0], 128);
  // Step 7 gives the PIV set-up its first word, a table for quality 95,
  // rate 30 and object 0.
  p->chroma_format = 1;
  jpeg_make_qtables(p->quant[0], 95);
  p->frame_rate = 30;
  p->obj_id = 0;
}

void av_capture_defaults(rec_av_ctx_t* c) {
  dsp_still_capture_rec* cap = c->capture;
  cap->output_select = 5;
  cap->input_format = 0xff;
  cap->number_frames_to_capture = 1;
  cap->preview_w = cap->preview_w_B = 720;
  cap->preview_h = cap->preview_h_B = 480;
  cap->thumbnail_w = 160;
  cap->thumbnail_h = 120;
  cap->thumbnail_active_h = 120;
  cap->zoom_factor_x = cap->zoom_factor_y = 0x10000;
  c->still_src->thumb_w = 160;
  c->still_src->thumb_h = 120;
  c->still_src->thumb_active_h = 120;
  uint32_t* lapse = mem_as<uint32_t>(c->time_lapse);
  lapse[0] = 0xffffffffu;  // period -1
}

bool av_context_startup(rec_av_ctx_t* c) {
  if (!av_alloc_records(c)) return false;
  rec_av_defaults(c);
  rec_audio_defaults(c->audio);
  av_jpeg_defaults(c);
  av_capture_defaults(c);
  for (int t = 0; t < 2; ++t) {
    c->ext[t].mode = 0xff;
    c->ext[t].sizes[0] = 0x4000;
    c->ext[t].sizes[1] = 0x400;
    c->ext[t].task = -1;
    printk("-----------------%x %d", 0x4000, 0x400);
  }
  c->word30 = 30;
  c->capture_flags = 0x10001;
  c->video_only = 0;
  c->piv_w = 160;
  c->piv_h = 120;
  c->movie[0].scale = 3003;  // the default frame-rate code 3
  c->movie[0].size_limit = 3750;
  c->movie[1].size_limit = 3750;
  c->mux = mmgr_pool_create(10, 2, 2, 1);
  if (c->mux == nullptr) return false;
  c->blk.trick[0] = c->blk.trick[1] = 1;
  c->bs[0].w[4] = 3;
  c->bs[1].w[4] = 1;
  c->bitstream_mode = 1;
  c->field_mode[0] = c->field_mode[1] = 1;
  c->capture_opts[0] = 0x03;
  c->max_recode_lp = 1;
  for (auto& row : c->pp_slots) std::memset(row, 0xff, sizeof row);
  return true;
}

int av_init() {
  rec_kind_t* k = &rec_av_kind;
  if (k->initialised) {
    printk("mw_av_recorder_init: Already initialized");
    return -1;
  }
  if (rec_kind_startup(k, "mw_av_recorder_init: can't create mutex", "mw_av_recorder_init: allocate context fail") != 0)
    return -1;
  for (int i = 0; i < k->max_inst; ++i) {
    if (!av_context_startup(rec_av_ctx(i))) return -1;
  }
  k->initialised = 1;
  return 0;
}

}  // namespace

rec_kind_t rec_av_kind = {
    0,
    0,
    kAvMaxInst,
    &kAvTransit,
    &kAvMux,
    nullptr,
    sizeof(rec_av_ctx_t),
    {"TSRA av_recorder has too many instances", "TSRA av private_context of recorder has NULL",
     "STM wait flag failed ErrorCode: %d %x", "mw_rec_av_refer: can't reference flag."},
};

const rec_impl_t rec_av_impl = {av_init, av_create,  av_release, av_set,    av_get,
                                av_mux,  av_transit, av_wait,    av_signal, rec_av_cmd};

rec_av_ctx_t* rec_av_ctx(int handle) { return mem_as<rec_av_ctx_t>(rec_kind_hdr(&rec_av_kind, handle)); }

int mw_rec_av_refer(int handle, uint32_t mask) { return rec_kind_refer(&rec_av_kind, handle, mask); }
