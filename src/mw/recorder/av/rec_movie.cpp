// Movie start and the encoder's set-up and start; movie stop, pause,
// resume and the live bit-rate change.
//
// They run on the State Transition Manager's task (state functions) or on
// the application's task (parameter commands). Every wait is bounded: the
// GOP end, the DSP events, the mux side's flag bits.
#include <cstring>

#include "kernel.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/mw_audio.h"
#include "src/base/cmdline.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/cavlc/cavlc_task.h"
#include "src/audio/iav_audio.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/core/rec_audio.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/core/rec_vin.h"

namespace {

// Ring sizes of a recording whose application set none.
constexpr uint32_t kVideoBits = 3u << 20, kVideoDesc = 1024 * 32;
constexpr uint32_t kAudioBits = 256u << 10, kAudioDesc = 512 * 32;
constexpr uint32_t kH264 = 0x48323634;  // "H264"
constexpr uint32_t kCavlcHeaderBits = 256u << 10;

// The EXT module's commands (value, channel) for the extra tracks
// (0xc6001002 is the movie start's, with no meaning the module gives it).
enum : uint32_t {
  kExtPrepare = 0xc6001002,
  kExtPeriod = 0xc6001006,
  kExtEncode = 0xc6001008,
  kExtStopped = 0xc6001009,
  kExtStart = 0xc600100a,
  kExtPause = 0xc600100b,
  kExtStop = 0xc600100c,
  kExtObject = 0xc600100d,
  kExtSource = 0xc600100e,
  kExtCreate = 0xc6001011,
  kExtDelete = 0xc6001012,
};

uint8_t g_running;
int g_main_slot = -1;
// 1 while the recording being set up or running is coded through the
// ARM-side CAVLC encoder (state 6).
uint8_t g_cavlc;
uint8_t g_first_start = 1;

void monitor(const rec_av_ctx_t* c, int which, uint32_t code, mw_arg p = 0) {
  if (c->module_id[which] != 0) mw_module_cmd(code, c->module_id[which], p);
}

uint32_t gop_len(const rec_av_ctx_t* c) { return c->stream[0]->N != 0 ? c->stream[0]->N : 1; }

// Waits, one DSP event of at most 100 ms at a time and at most `total` ms
// in all, until stream 0's GOP picture counter reaches the GOP length. 0,
// or -1 when the encoder did not get there.
int wait_gop_end(const rec_av_ctx_t* c, int32_t total) {
  const uint32_t n = gop_len(c);
  for (int32_t waited = 0; waited < total; waited += REC_DSP_EVENT_MS) {
    if (iav_get_enc_word60() >= n) return 0;
    iav_wait_event_b(1, REC_DSP_EVENT_MS);
  }
  if (iav_get_enc_word60() >= n) return 0;
  printk("REC: the GOP did not end in %d ms", static_cast<int>(total));
  return -1;
}

// Lets the encoder code the rest of the current GOP and stop there (the
// DSP's interval capture of the remaining pictures; refused requests are
// tried again every 17 ms). Without the interval capture it waits for the
// GOP end. 0, or -1 when the encoder did not get there.
int finish_gop(const rec_av_ctx_t* c) {
  const uint32_t n = gop_len(c), k = iav_get_enc_word60();
  const uint32_t rest = k < n ? n - k : n;
  int r = -1;
  SYSTIM t0{}, t{};
  get_tim(&t0);
  for (int i = 0; i < REC_INTERVAL_TRIES && r < 0; ++i) {
    r = start_interval_capture(rest);
    if (r >= 0) break;
    get_tim(&t);
    if (static_cast<int32_t>(t.ltime - t0.ltime) >= REC_GOP_WAIT_MS) {
      printk("REC: the encoder does not take the rest of its GOP");
      return -1;
    }
    dly_tsk(17);
  }
  if (r < 0) return wait_gop_end(c, REC_GOP_WAIT_MS);
  for (int32_t waited = 0; waited < REC_GOP_WAIT_MS; waited += REC_DSP_EVENT_MS) {
    if (iav_get_capture_state() == 0 && iav_get_enc_state() == ENC_PAUSE_STATE) return 0;
    iav_wait_event_b(1, REC_DSP_EVENT_MS);
  }
  printk("REC: the encoder did not end its GOP in %d ms", static_cast<int>(REC_GOP_WAIT_MS));
  return -1;
}

int encoder_stop(uint8_t streams) {
  IAV_H264_STOP stop[2] = {{1, 0, 0, streams}, {1, 0, 1, 0}};
  return iav_h264_encode_stop(stop);
}

void delete_objects(rec_av_ctx_t* c) {
  mmgr_movie_par_t& m = c->movie[0];
  if (m.video_obj != 0) iavobj_delete(m.video_obj);
  if (c->stream[0]->iav_obj != 0 && c->stream[0]->iav_obj != m.video_obj) iavobj_delete(c->stream[0]->iav_obj);
  c->stream[0]->iav_obj = 0;
  c->stream[0]->iav_obj2 = 0;
  c->stream[0]->second_obj = 0;
  m.video_obj = 0;
  if (c->video_only == 0 && c->audio_obj != 0) {
    iavobj_delete(c->audio_obj);
    c->audio_obj = 0;
    m.audio_obj = 0;
  }
}

void audio_stop(const rec_av_ctx_t* c, const char* who) {
  if (c->video_only != 0) return;
  mw_wait_beep_done();
  iav_audio_enc_stop();
  if (audio_encode_chksta_rdy() != 0) printk("%s: audio_encode_chksta_rdy() failed!", who);
  aenc_ain_stop_release();
}

int audio_encoder_setup(rec_av_ctx_t* c);

// Both rings of an IAV object were allocated.
bool rings_ok(uint32_t obj) {
  uint32_t info[6] = {};
  return iavobj_get_bits_buf_info(obj, info) == 0 && info[1] != 0 && info[4] != 0;
}

// The audio object with the sizes of the request's audio group (else the
// context's), and the audio encoder on it.
int audio_setup(rec_av_ctx_t* c, const rec_bs_group_t* g) {
  rec_audio_cfg_t* a = c->audio;
  if (g == nullptr) g = &c->bs[1];
  uint32_t bs = g->w[0] != 0 ? g->w[0] : kAudioBits;
  const uint32_t desc = g->w[2] != 0 ? g->w[2] : kAudioDesc;
  // The encoder writes whole frame slots: the ring holds a whole number.
  const uint32_t slot = audio_get_enc_frame_size(a->format);
  if (slot != 0) bs = (bs / slot) * slot;
  c->audio_obj = iavobj_create(bs, desc);
  if (c->audio_obj != 0 && !rings_ok(c->audio_obj)) {
    iavobj_delete(c->audio_obj);
    c->audio_obj = 0;
  }
  if (c->audio_obj == 0) {
    printk("REC_state: no audio IAV object");
    return -1;
  }
  if (audio_encoder_setup(c) != 0) {
    iavobj_delete(c->audio_obj);
    c->audio_obj = 0;
    return -1;
  }
  return 0;
}

// The audio encoder on the recording's audio object, between a stop and a
// start of the first monitor.
int audio_encoder_setup(rec_av_ctx_t* c) {
  rec_audio_cfg_t* a = c->audio;
  monitor(c, 0, 0xb1001007);
  mw_wait_beep_done();
  aenc_setup_t s{};
  s.type = a->format;
  s.rate = a->rate;
  s.in_chmode = s.capture_chmode = s.enc_chmode = a->chmode;
  s.self_start = 1;
  s.notify_interval = 1;
  s.sample_bits = a->bits != 0 && (a->format == 0x70 || a->format == 0x00) ? a->bits : 16;
  s.aac_bitrate = a->bitrate;
  s.iav_obj = c->audio_obj;
  if (a->format == 0x50) rec_audio_ac3_coding(a->chmode, &s);
  if (iav_audio_enc_setup(&s) != 0) {
    printk("REC_state: audio encoder set-up refused");
    return -1;
  }
  c->movie[0].audio_bits = static_cast<uint8_t>(s.sample_bits);
  if (a->format == 0x22) c->movie[0].audio_bitrate = a->bitrate;
  monitor(c, 0, 0xb1001006);
  return 0;
}

void piv_jpeg_setup(rec_av_ctx_t* c, uint32_t obj) {
  static dsp_jpeg_encode_setup_rec js;
  js = dsp_jpeg_encode_setup_rec{};
  std::memcpy(js.quant, c->jpeg_piv->quant, sizeof js.quant);
  js.tolerance = c->jpeg_piv->tolerance;
  js.obj_id = obj;
  if (iav_jpeg_encode_setup(&js, 0) < 0) printk("REC_state: no JPEG set-up for pictures in video");
}

}  // namespace

uint8_t* rec_av_running(rec_av_ctx_t*) { return &g_running; }

// ---- extra tracks ------------------------------------------------------------------------

void rec_ext_tracks_create(rec_av_ctx_t* c) {
  for (uint32_t t = 0; t < 2; ++t) {
    rec_ext_track_t& e = c->ext[t];
    e.obj = 0;
    e.task = -1;
  }
  for (uint32_t t = 0; t < 2; ++t) {
    rec_ext_track_t& e = c->ext[t];
    if (e.used == 0) continue;
    const int id = mw_ext_cmd(kExtCreate, 0, 0);
    if (id < 0) {
      printk("ext track task creat fail");
      return;
    }
    uint32_t obj = iavobj_create(e.sizes[0], e.sizes[1]);
    if (obj != 0 && !rings_ok(obj)) {
      iavobj_delete(obj);
      obj = 0;
    }
    if (obj == 0) {
      printk("ext track task creat iav_id fail");
      mw_ext_cmd(kExtDelete, 0, static_cast<mw_arg>(id));
      return;
    }
    e.task = id;
    e.obj = obj;
    const mw_arg ch = static_cast<mw_arg>(id);
    mw_ext_cmd(kExtPeriod, e.period, ch);
    mw_ext_cmd(kExtSource, e.word, ch);
    mw_ext_cmd(kExtStopped, 0, ch);
    mw_ext_cmd(kExtPrepare, 0, ch);
    mw_ext_cmd(kExtObject, obj, ch);
  }
}

void rec_ext_tracks_run(const rec_av_ctx_t* c) {
  for (uint32_t t = 0; t < 2; ++t) {
    const rec_ext_track_t& e = c->ext[t];
    if (e.task < 0) continue;
    mw_ext_cmd(kExtEncode, 0, static_cast<mw_arg>(e.task));
    mw_ext_cmd(kExtStart, 0, static_cast<mw_arg>(e.task));
  }
}

void rec_ext_tracks_pause(const rec_av_ctx_t* c) {
  for (uint32_t t = 0; t < 2; ++t)
    if (c->ext[t].task >= 0) mw_ext_cmd(kExtPause, 0, static_cast<mw_arg>(c->ext[t].task));
}

// The channel stops before its object goes (its task would write its next
// frame into a deleted object), then the channel goes.
void rec_ext_tracks_delete(rec_av_ctx_t* c) {
  for (uint32_t t = 0; t < 2; ++t) {
    rec_ext_track_t& e = c->ext[t];
    if (e.task >= 0) mw_ext_cmd(kExtStop, 0, static_cast<mw_arg>(e.task));
    if (e.obj != 0) iavobj_delete(e.obj);
    e.obj = 0;
    if (e.task >= 0) mw_ext_cmd(kExtDelete, 0, static_cast<mw_arg>(e.task));
    e.task = -1;
  }
}

// ---- encoder set-up and start ----------------------------------------------------------

int rec_movie_enc_setup(rec_movie_req_t* req, rec_av_ctx_t* c, const rec_conv_t* conv) {
  rec_enc_cfg_t* e = c->enc;
  e->b25 = rec_module.enc_flag_byte;
  e->flags = static_cast<uint16_t>((e->flags | 0x0002 | 0x0f00 | 0xe000) & ~0x0004u);
  rec_restart_vin(c);
  recorder_wait_all_flags();
  const uint32_t audio_type = req->video_only != 0 ? 0 : rec_audio_type_of(c->audio->format);
  rec_stream_cfg_t* s = c->stream[0];
  const uint32_t bits = req->bs[0]->w[0] != 0 ? req->bs[0]->w[0] : kVideoBits;
  const uint32_t desc = req->bs[0]->w[2] != 0 ? req->bs[0]->w[2] : kVideoDesc;
  // Through the CAVLC encoder the DSP leaves only its picture headers in
  // the encode object (the coefficients go through its pjpeg FIFO).
  s->iav_obj = iavobj_create(g_cavlc != 0 ? kCavlcHeaderBits : bits, desc);
  s->second_obj = 0;
  // An object whose rings could not be allocated is no object to encode
  // into (the DSP would refuse the encode while the start looked taken).
  if (s->iav_obj != 0 && !rings_ok(s->iav_obj)) {
    iavobj_delete(s->iav_obj);
    s->iav_obj = 0;
  }
  if (s->iav_obj == 0) {
    printk("REC_state: no video IAV object (%u bytes)", static_cast<unsigned>(bits));
    return -1;
  }
  // Pictures in video come through the movie's object: the DSP's JPEG
  // encoder is set up on it first (the H.264 set-up then takes it as the
  // video object again).
  if (c->piv_enable == 1 || (c->setup_byte_b != 0 && g_cavlc == 0)) piv_jpeg_setup(c, s->iav_obj);
  iavobj_set_purpose(1, s->iav_obj);
  // Through the ARM-side CAVLC encoder the DSP's frames land in the
  // encode object and the coder writes the recorded stream into a second
  // object of the same sizes, the one the muxer reads.
  uint32_t cavlc_out = 0;
  if (g_cavlc != 0) {
    cavlc_out = iavobj_create(bits, desc);
    if (cavlc_out != 0 && !rings_ok(cavlc_out)) {
      iavobj_delete(cavlc_out);
      cavlc_out = 0;
    }
    if (cavlc_out == 0) {
      printk("REC_state: no CAVLC bitstream object (%u bytes)", static_cast<unsigned>(bits));
      iavobj_delete(s->iav_obj);
      s->iav_obj = 0;
      return -1;
    }
    s->iav_obj2 = cavlc_out;
    s->second_obj = 1;
    s->second_is_buf = 1;
  }
  auto drop_cavlc = [&] {
    if (cavlc_out == 0) return;
    iavobj_delete(cavlc_out);
    s->iav_obj2 = 0;
    s->second_obj = 0;
  };
  if (req->video_only == 0 && audio_setup(c, req->bs[2]) != 0) {
    drop_cavlc();
    iavobj_delete(s->iav_obj);
    s->iav_obj = 0;
    return -1;
  }
  // The H.264 set-up of the primary stream.
  IAV_H264_SETUP h{};
  h.enc.M = static_cast<uint8_t>(s->M != 0 ? s->M : 1);
  h.enc.N = static_cast<uint8_t>(gop_len(c));
  h.enc.idr_interval = s->idr_interval != 0 ? s->idr_interval : 1;
  h.enc.average_bitrate = s->bitrate;
  h.enc.numRef_P = 1;
  h.enc.vin_rate_code = c->preview->vin_rate_code != 0 ? c->preview->vin_rate_code : s->in_rate_code;
  h.enc.enc_rate_code = s->rate_code;
  h.enc.enc_mode = e->mode;
  h.enc.stream = 0;
  h.enc.obj_id = s->iav_obj;
  h.enc.pjpg = cavlc_out != 0 ? 1 : 0;
  h.cavlc_obj = cavlc_out;
  h.count = 1;
  if (iav_h264_encode_setup(&h) < 0) {
    printk("REC_state: the DSP refused the H.264 set-up");
    if (c->audio_obj != 0) {
      aenc_ain_stop_release();
      iavobj_delete(c->audio_obj);
      c->audio_obj = 0;
    }
    drop_cavlc();
    iavobj_delete(s->iav_obj);
    s->iav_obj = 0;
    return -1;
  }
  g_first_start = 0;
  rec_set_vui(0, e, c->preview, s);
  const rec_sar_t sar = rec_calc_sar(c->preview->enc_w, c->preview->enc_h);
  c->movie[0].pixel_h = sar.sar_w;
  c->movie[0].pixel_v = sar.sar_h;
  c->movie[0].disp_w = sar.disp_w;
  c->movie[0].disp_h = sar.disp_h;
  if (rec_movie_setup(audio_type, kH264, c, conv, 0) != 0) return -1;
  c->movie[0].audio_obj = c->audio_obj;
  c->movie[0].coded_w = c->movie[0].width;
  c->movie[0].coded_h = c->movie[0].height;
  return 0;
}

int rec_iav_reserve_setup(rec_movie_req_t* req, rec_av_ctx_t* c, const rec_conv_t* conv) {
  recorder_wait_all_flags();
  rec_reserve_t r{};
  const uint32_t format = req->video_only != 0 ? 0 : c->audio->format;
  const rec_stream_cfg_t* s = c->stream[0];
  if (rec_iav_reserve_calc(mw_mpl_chk(MW_POOL_IAV), c->movie[0].prerecord != 0, format, s->bitrate, gop_len(c),
                           s->rate_code, &r) != 0)
    return -1;  // "IAV Reserved time two short": nothing was created
  // The rings hold the reserved time; the thresholds are what may stay
  // unsaved before the PC-camera stream runs out.
  rec_bs_group_t video{}, audio{};
  video.w[0] = r.video_bs;
  video.w[1] = r.unsaved;
  video.w[2] = r.video_desc;
  audio.w[0] = r.audio_bs;
  audio.w[1] = r.audio_thresh;
  audio.w[2] = r.audio_desc;
  rec_movie_req_t sized = *req;
  sized.bs[0] = &video;
  sized.bs[2] = &audio;
  return rec_movie_enc_setup(&sized, c, conv);
}

int rec_movie_enc_start(rec_movie_req_t* req, rec_av_ctx_t* c, int mux_slot) {
  rec_movie_end_at(0xffffffffu);
  // The stop waits for the mux side of this slot to end the movie (the
  // PC-camera kind's movie runs on a slot of its own).
  g_main_slot = mux_slot;
  if (mux_slot >= 0) recorder_clr_flags(MMGR_FLG_PAUSED, mux_slot);
  const uint32_t vobj = c->movie[0].video_obj;
  iavobj_set_frame_thresh(mmgr_queue, vobj, 1);
  if (req->video_only == 0 && c->audio_obj != 0) aenc_set_iav_obj(static_cast<uint32_t>(mmgr_queue), 1);
  c->enc->b11 = rec_module.vin_source != 1 ? 1 : 0;
  std::memset(c->enc->counters, 0, sizeof c->enc->counters);
  c->enc->stream_count = 1;
  IAV_H264_START st{};
  st.enc.stream = 0;
  st.enc.en_loop_filter = 1;  // movies are coded with the in-loop deblocking filter
  st.count = 1;
  st.interval = 1;  // the stop and the pause end the GOP through the interval capture
  // The sound starts with the first picture, not before it: the DSP's
  // message side starts the audio input in the period the encoder takes
  // its start.
  st.sound = req->video_only == 0 && c->audio_obj != 0 ? 1 : 0;
  const int r = iav_h264_encode_start(&st);
  if (r < 0) {
    printk("REC_state: the DSP did not start encoding");
    return -1;
  }
  g_running = 1;
  if (mux_slot >= 0) recorder_clr_flags(MMGR_FLG_OPENED, mux_slot);
  return 0;
}

void rec_stream_report(const rec_av_ctx_t* c) {
  const mmgr_movie_par_t& p = c->movie[0];
  const mmgr_movie_par_t& q = c->movie[1];
  const int il0 = c->stream[0]->scan > 1 ? 1 : 0, il1 = c->stream[1]->scan > 1 ? 1 : 0;
  auto pri = [&](const char* kind) {
    printk("PriStream: %s, Width: %d, Height: %d, frate: (%d/%d)frm/sec, Interlace: %d", kind,
           static_cast<int>(p.width), static_cast<int>(p.height), static_cast<int>(p.rate), static_cast<int>(p.scale),
           il0);
  };
  auto sec = [&](const char* kind) {
    printk("SecStream: %s, Width: %d, Height: %d, frate: (%d/%d)frm/sec, Interlace: %d", kind,
           static_cast<int>(q.width), static_cast<int>(q.height), static_cast<int>(q.rate), static_cast<int>(q.scale),
           il1);
  };
  switch (c->bitstream_mode) {
    case 1: pri("CABAC"); break;
    case 2: pri("CAVLC"); break;
    case 3:
      pri("CABAC");
      sec("CAVLC");
      break;
    case 4:
      pri("CABAC");
      sec("CABAC");
      break;
    default: printk("Unknown Bitstream mode 0x%x", static_cast<unsigned>(c->bitstream_mode)); break;
  }
}

namespace {

void build_request(rec_av_ctx_t* c, rec_movie_req_t* req) {
  *req = rec_movie_req_t{};
  req->index = c->hdr.index;
  req->video_only = c->video_only;
  req->bitstream_mode = c->bitstream_mode;
  req->brc = c->brc_flag;
  req->bs[0] = &c->bs[0];
  req->bs[1] = &c->bs[3];
  req->bs[2] = &c->bs[1];
  req->iav_reserve = c->iav_reserve;
  req->brate_form = c->brate_form;
  req->mux_cb = c->rc_callback;
  req->monitor = c->module_id[0];
  req->stream_mode = c->video_only != 0 ? 1 : 0;
}

// The common part of the movie and the pre-record start; -1 when the
// encoder could not be prepared (the state machine gives the resource back).
int start_common(rec_av_ctx_t* c, bool prerecord) {
  monitor(c, 0, 0xb1001007);
  rec_movie_req_t req;
  c->movie[0].prerecord = prerecord ? 1 : 0;
  if (cmdline_has_value("mwaudio", "disable")) {
    printk(" --> force video only record");
    c->video_only = 1;
  }
  // The blending areas the application configured go to the DSP with the
  // start; while the movie records, new stamps are applied as they come.
  if (c->blend_enable != 0) {
    rec_blend_setup(c);
    c->blend_now = 1;
  }
  build_request(c, &req);
  if (rec_module.vin_source != 1) QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 0x10, 0);
  wait_load_ucode_done(1);
  const rec_conv_t conv{c->movie[0].conv[0], c->movie[0].conv[1]};
  if (rec_movie_enc_setup(&req, c, &conv) != 0) return -1;
  req.rate_word = c->stream[0]->rate_code;
  if (c->brc_flag == 1) c->piv_in_capture = 1;
  if (rec_module.setting[7] == 1) {
    c->movie[0].scale = 10;
    c->movie[0].rate = 275;
    c->movie[0].conv[0] = 12000;
    c->movie[0].conv[1] = 11011;
  }
  if (prerecord) {
    const uint32_t v2 = c->bs[0].w[1];
    const uint32_t a2 = c->bs[1].w[1];
    const uint32_t rc = c->audio->format == 0x22 ? 24 : c->audio->format == 0x50 ? 32 : 48;
    const uint32_t vb = c->stream[0]->bitrate / 8;
    const uint32_t ab = rc * audio_get_enc_frame_size(c->audio->format) / 8;
    c->movie[0].pre_video = v2 > vb ? v2 - vb : 0;
    c->movie[0].pre_audio = a2 > ab ? a2 - ab : 0;
  }
  // The extra tracks' channels and objects, before the mux context that
  // reads them (the ARM-side CAVLC recording has none).
  if (g_cavlc == 0) rec_ext_tracks_create(c);
  if (mmgr_init_movie(&c->movie[0], c->ext, c->hdr.index) != 0) {
    printk("REC_state: no movie context");
    rec_ext_tracks_delete(c);
    return -1;
  }
  g_main_slot = c->movie[0].slot;
  if (!prerecord) {
    mw_mmgr_post(RMSG_START_MOVIE, 0, 0);
  } else {
    c->prerecord_mode = 0x10;
  }
  if (c->brc_flag == 0) monitor(c, 0, 0xb1001006);
  if (rec_module.vin_source != 1) {
    QMV_img_algo_cmd(MW_IA_SET_CAMERA_MODE, 4, 0);
    if (!prerecord) QMV_img_algo_cmd(MW_IA_WAIT_FLAG, 0x10, rec_module.state_timeout);
  }
  rec_stream_report(c);
  if (rec_movie_enc_start(&req, c, g_main_slot) != 0) {
    // Nothing was encoded: the mux side lets its context go.
    mw_mmgr_post(RMSG_DROP_MOVIE, 0, 0);
    rec_ext_tracks_delete(c);
    return -1;
  }
  rec_ext_tracks_run(c);
  if (c->video_only == 0) monitor(c, 2, 0xb1001006);
  // The movie's thumbnail companion from its first pictures.
  if (!prerecord && g_cavlc == 0) rec_thm_start(c);
  return 0;
}

}  // namespace

int rec_movie_start(rec_av_ctx_t* c, uint32_t) {
  c->enc->obj[0] = 0;
  return start_common(c, false);
}

int rec_prerecord_start(rec_av_ctx_t* c, uint32_t) { return start_common(c, true); }

int rec_cavlc_record_start(rec_av_ctx_t* c, uint32_t) {
  c->enc->obj[0] = 0;
  g_cavlc = 1;
  const int r = start_common(c, false);
  if (r != 0) g_cavlc = 0;
  return r;
}

int rec_cavlc_record_stop(rec_av_ctx_t* c) {
  if (rec_module.vin_source != 1) QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 2, 0);
  c->enc_stopped = 1;
  rec_stop_req_t req{};
  req.wait_gop_end = 1;
  req.stop_on_i = 1;
  req.streams = 1;
  // The DSP ends its GOP and stops; the coder forwards the end of the
  // stream, after which the file is closed and the objects go.
  const int r = rec_stop_movie_recorder(&req, c, &g_running);
  mw_wait_beep_done();
  cavlc_enable(0);
  g_cavlc = 0;
  c->enc_stopped = 0;
  c->blk.recording = 0;
  return r != 0 ? -2 : 0;
}

uint8_t rec_cavlc_recording() { return g_cavlc; }

// ---- stop, pause, resume ---------------------------------------------------------------

int rec_stop_pre_recording(const rec_stop_req_t* req, rec_av_ctx_t* c, uint8_t* running) {
  monitor(c, 1, 0xb1001007);
  wait_gop_end(c, REC_GOP_WAIT_MS);
  const int slot = g_main_slot;
  if (slot >= 0) recorder_clr_flags(MMGR_FLG_EOS_IDLE, slot);
  if (encoder_stop(req != nullptr && req->streams == 2 ? 2 : 1) < 0) return -1;
  if (slot >= 0) recorder_wait_flags(MMGR_FLG_EOS_IDLE, rec_module.state_timeout, slot);
  audio_stop(c, "rec_stop_pre_recording");
  *running = 0;
  delete_objects(c);
  return 0;
}

int rec_stop_movie_recorder(const rec_stop_req_t* req, rec_av_ctx_t* c, uint8_t* running) {
  monitor(c, 1, 0xb1001007);
  const bool paused = *running == 0;
  int result = 0;
  if (!paused) {
    // The file ends with a whole GOP.
    if (finish_gop(c) == 0) rec_movie_end_at(iav_get_total_pic_encoded());
    monitor(c, 0, 0xb1001007);
    // The third monitor follows the sound as it was started with it: the
    // stop ends its watch (and it reports the recording).
    if (c->video_only == 0) monitor(c, 2, 0xb1001007);
    if (encoder_stop(req->streams == 2 ? 2 : 1) < 0) {
      printk("rec_stop_movie_recorder: the encoder did not stop");
      result = -1;
    }
    audio_stop(c, "rec_stop_movie_recorder");
  } else {
    mw_mmgr_post(RMSG_STOP_MOVIE, 0, 0);
  }
  // The mux side closes the file at the end of the stream; when the end
  // does not come (a DSP that stopped answering), it is told the stream
  // ended and closes the file with what it holds.
  const int32_t wait = result == 0 ? rec_module.state_timeout : 0;
  if (g_main_slot >= 0 && recorder_mmgr_poll_flags(MMGR_FLG_IDLE, g_main_slot, wait) != 0) {
    printk("rec_stop_movie_recorder: no end of stream, the file ends with what it holds");
    mw_mmgr_post(IAV_MSG_VIDEO_READY, 0xffff, 0);
    if (recorder_mmgr_poll_flags(MMGR_FLG_IDLE, g_main_slot, rec_module.state_timeout) != 0) {
      printk("rec_stop_movie_recorder: the movie file was not closed in time");
      result = -1;
    }
  }
  *running = 0;
  delete_objects(c);
  g_main_slot = -1;
  rec_movie_end_at(0xffffffffu);
  return result;
}

int rec_pause_movie_recorder(const rec_stop_req_t*, rec_av_ctx_t* c, uint8_t* running) {
  for (int i = 0; c->blk.vin_busy != 0 && i < 1000; ++i) dly_tsk(1);
  if (c->enc_stopped != 0 || *running == 0) {
    printk("Recorder has stop encode in pause cmd");
    return 0;
  }
  for (int i = 0; i < 1000; ++i) {
    uint8_t st[4] = {};
    if (QMV_img_algo_cmd(0xc5001033, mw_arg_of(st), 0) < 0 || st[1] == 0) break;
    dly_tsk(1);
  }
  const int slot = g_main_slot;
  if (slot < 0) return -1;
  // The file is open before it can pause.
  if (recorder_mmgr_poll_flags(MMGR_FLG_OPENED, slot, rec_module.state_timeout) != 0) return -1;
  recorder_clr_flags(MMGR_FLG_PAUSED, slot);
  // The pause falls on the end of a GOP: the encoder's end of stream drains
  // the file, which then waits for the resume.
  if (finish_gop(c) == 0) rec_movie_end_at(iav_get_total_pic_encoded());
  mw_mmgr_post(RMSG_PAUSE_MOVIE, 0, 0);
  *running = 0;
  const int r = encoder_stop(1);
  audio_stop(c, "rec_pause_movie_recorder");
  if (recorder_mmgr_poll_flags(MMGR_FLG_PAUSED, slot, rec_module.state_timeout) != 0)
    printk("rec_pause_movie_recorder: the movie did not pause in time");
  return r < 0 ? -1 : 0;
}

int rec_resume_movie_recorder(const rec_stop_req_t*, rec_av_ctx_t* c, uint8_t* running) {
  if (c->enc_stopped != 0) {
    printk("Recorder has stop encode in resume_cmd");
    return 0;
  }
  if (*running != 0 || g_main_slot < 0) return 0;
  const uint32_t reserve = (c->stream[0]->bitrate >> 13) * 3 + 1000;
  const int root = mw_get_root();
  const int free_kib = root >= 0 ? mw_get_free_space('A' + root) : -1;
  if (free_kib >= 0 && static_cast<uint32_t>(free_kib) < reserve) {
    printk("rec_resume_movie_recorder reserve size %d freespace %d", static_cast<int>(reserve),
           static_cast<int>(free_kib));
    mw_msgmgr_post(REC_EVT_NO_SPACE, 0, 0);
    return 0;
  }
  rec_movie_end_at(0xffffffffu);
  mw_mmgr_post(RMSG_RESUME_MOVIE, 0, 0);
  if (c->video_only == 0 && c->audio_obj != 0) {
    mw_wait_beep_done();
    iavobj_flush(c->audio_obj);
    if (audio_encoder_setup(c) == 0) aenc_set_iav_obj(static_cast<uint32_t>(mmgr_queue), 1);
  }
  std::memset(c->enc->counters, 0, sizeof c->enc->counters);
  c->enc->stream_count = 1;
  IAV_H264_START st{};
  st.enc.en_loop_filter = 1;
  st.count = 1;
  st.interval = 1;
  st.sound = c->video_only == 0 && c->audio_obj != 0 ? 1 : 0;
  if (iav_h264_encode_start(&st) < 0) {
    printk("rec_resume_movie_recorder: the encoder did not start");
    return -1;
  }
  *running = 1;
  return 0;
}

int rec_set_video_brate_realtime(uint32_t new_rate, uint32_t old_rate, int encoding, uint32_t stream) {
  if (encoding == 0) {
    printk("rec_set_video_brate_realtime: VIDEO is not encoding!");
    return -1;
  }
  if (old_rate == 0) return -1;
  const uint32_t ratio = static_cast<uint32_t>((static_cast<uint64_t>(new_rate) << 8) / old_rate);
  return iav_set_rate_modify(ratio, stream);
}
