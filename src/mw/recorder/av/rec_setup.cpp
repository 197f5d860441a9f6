// Movie set-up computations.
#include "src/mw/recorder/av/rec_setup.h"

#include <cstring>
#include <initializer_list>

#include "src/audio/enc/aenc_task.h"
#include "src/audio/audio_task.h"
#include "src/base/printk.h"
#include "src/img/manager/img_algo.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/mw/recorder/core/rec_vin.h"

namespace {

// Predeclared helpers.
uint32_t coded_height(uint32_t h);                             // 1088 -> 1080, 816 -> 810
uint32_t stored_height(uint32_t h);                            // 1080 -> 1088, 810 -> 816
bool muxer_takes_pcm(uint32_t format_id, uint8_t pcm_format);  // the muxer's files hold that PCM
bool rate_conversion_ok(uint32_t vin, uint32_t vout, uint32_t scan);

uint32_t coded_height(uint32_t h) { return h == 1088 ? 1080 : h == 816 ? 810 : h; }
uint32_t stored_height(uint32_t h) { return h == 1080 ? 1088 : h == 810 ? 816 : h; }

// MOV files hold PCM of either byte order; the transport streams (.MTS
// and .TS) the big-endian LPCM of 240-sample frames.
bool muxer_takes_pcm(uint32_t format_id, uint8_t pcm_format) {
  const FMT_DESC* d = nullptr;
  if (QMV_format_cmd(MW_FMT_GET, format_id, mw_arg_of(&d)) != 0 || d == nullptr || d->func == nullptr) return false;
  auto writes = [d](const char16_t* name) { return d->func(nullptr, MW_FMT_CHECK_EXT, mw_arg_of(name)) >= 0; };
  if (writes(u"CLIP.MOV")) return true;
  return pcm_format == REC_AUDIO_FMT_PCM_BE && (writes(u"CLIP.MTS") || writes(u"CLIP.TS"));
}

bool rate_conversion_ok(uint32_t vin, uint32_t vout, uint32_t scan) {
  const bool fields = scan == 2;
  switch (vin) {
    case 3: return vout == 0;
    case 1: return vout == 3 || vout == 0;
    case 30: return vout == 60 || (vout == 30 && fields);
    case 24: return vout == 24;
    case 50: return vout == 0 || vout == 3 || (vout == 25 && fields);
    case 25: return vout == 0 || vout == 3 || vout == 50 || (vout == 25 && fields);
    default: return false;
  }
}

// Rate and scale of a frame-rate code (step 6 of rec_movie_setup).
void rate_scale_of(uint32_t code, uint32_t* rate, uint32_t* scale) {
  *rate = 180000;
  if (code < 61) {
    *scale = rec_scale_of(code);
    return;
  }
  *scale = 3000;
  switch (code) {
    case 100: *scale = 1800; break;
    case 120: *rate = 360000; break;
    case 180: *rate = 540000; break;
    case 200: *scale = 900; break;
    case 240: *rate = 720000; break;
    case 300: *rate = 900000; break;
    default: printk("rec_movie_setup: Unsupported frame rate"); break;
  }
}

}  // namespace

double rec_frame_rate_of(uint32_t code) {
  if (code <= 1) return 30000.0 / 1001.0;
  if (code <= 3) return 60000.0 / 1001.0;
  return static_cast<double>(code);
}

double rec_stream_frame_rate(const rec_stream_cfg_t* s) { return rec_frame_rate_of(s->rate_code); }

uint32_t rec_scale_of(uint32_t code) {
  if (code <= 1) return 6006;
  if (code <= 3) return 3003;
  return 180000 / code;
}

void rec_av_defaults(rec_av_ctx_t* c) {
  for (rec_stream_cfg_t* s : c->stream) {
    s->scan = 1;
    s->M = 3;
    s->N = 15;
    s->H = 0;
    s->idr_interval = 4;
    s->bitrate = 15000000;
    s->in_rate_code = 3;
    s->rate_code = 3;
  }
  rec_enc_cfg_t* e = c->enc;
  e->win_w = 1440;
  e->win_h = 1080;
  e->obj[0] = e->obj[1] = -1;
  e->opt[0] = 0;
  e->opt[1] = 0;
  e->flags = 0x0002;
  e->b10[0] = e->b10[1] = 0x10;
  e->b1 = 1;
  for (rec_preview_t& p : c->preview->preview) {
    p.w = 720;
    p.h = 480;
  }
}

void rec_audio_defaults(rec_audio_cfg_t* a) {
  a->format = 0x20;
  a->rate = a->rate2 = a->rate3 = 48000;
  a->duration[0] = a->duration[1] = 10;
  a->b5 = 5;
  a->rate_code[0] = a->rate_code[1] = 0x17;
  a->out_rate = 384000;
  a->out_byte = 7;
  a->bits = 16;
  a->bitrate = 128000;
}

rec_audio_kind_t rec_audio_kind_of(uint8_t format) {
  switch (format) {
    case REC_AUDIO_FMT_PCM: return {1024, 0, 0, 1};
    case REC_AUDIO_FMT_HE_AAC: return {1024, 1, 0, 0xff};
    case REC_AUDIO_FMT_HE_AAC_V2: return {1024, 1, 1, 0xff};
    case REC_AUDIO_FMT_AC3: return {1536, 0, 0, 0x2000};
    case REC_AUDIO_FMT_IMA_ADPCM: return {2041, 0, 0, 0x11};
    case REC_AUDIO_FMT_PCM_BE: return {240, 0, 0, 1};
    default: return {1024, 0, 0, 0xff};
  }
}

uint32_t rec_audio_type_of(uint8_t format) {
  switch (format) {
    case REC_AUDIO_FMT_IMA_ADPCM: return 0x11;
    case REC_AUDIO_FMT_HE_AAC_V2: return 0xff;
    case REC_AUDIO_FMT_AC3: return 0x2000;
    case REC_AUDIO_FMT_PCM_BE:
    case REC_AUDIO_FMT_PCM: return 1;
    default: return 0xff;
  }
}

int rec_movie_setup(uint32_t audio_type, uint32_t video_type, rec_av_ctx_t* c, const rec_conv_t* conv,
                    uint32_t stream) {
  mmgr_movie_par_t* m = &c->movie[stream & 1];
  const rec_stream_cfg_t* s = c->stream[stream & 1];
  if (audio_type == 1 && !muxer_takes_pcm(m->format_id, c->audio->format)) {
    printk("rec_movie_setup: PCM audio is written only into MOV files and, big-endian, into transport streams");
    return -1;
  }
  const uint32_t opt = c->enc_option != nullptr ? *c->enc_option : 0;
  if ((opt & 0x4) != 0 && (opt & 0x8) == 0) {
    const uint16_t x = m->aspect_x;
    m->aspect_x = m->aspect_y;
    m->aspect_y = x;
  }
  std::memcpy(m->vin_config, rec_module.vin_config_applied, sizeof m->vin_config);
  m->audio_type = audio_type;
  m->role = stream;
  if (audio_type != 0) {
    uint32_t ch = 0;
    audio_chmode_to_count(c->audio->chmode, &ch, nullptr, nullptr, 0);
    const rec_audio_kind_t k = rec_audio_kind_of(c->audio->format);
    m->audio_channels = k.mono ? 1 : ch;
    m->audio_rate = k.half_rate ? c->audio->rate / 2 : c->audio->rate;
    m->audio_spf = static_cast<uint16_t>(k.spf);
    m->audio_obj = c->audio_obj;
  }
  m->video_type = video_type;
  if (video_type == 0) return 0;
  m->width = c->preview->enc_w;
  m->height = coded_height(c->preview->enc_h);
  m->mode = s->scan;
  m->H = s->H;
  m->M = s->M;
  m->N = s->N;
  m->idr_interval = s->idr_interval;
  m->pixel_h = c->enc->sar_w;
  m->pixel_v = c->enc->sar_h;
  rate_scale_of(s->rate_code, &m->rate, &m->scale);
  m->dsp_vdelta = static_cast<double>(m->scale) * 90000.0 / static_cast<double>(m->rate);
  printk("movie_info->dsp_vdelta=%f movie_info->scale %d  movie_info->rate %d tmp %d %d", m->dsp_vdelta,
         static_cast<int>(m->scale), static_cast<int>(m->rate), conv != nullptr ? conv->out : 0,
         conv != nullptr ? conv->in : 0);
  if (conv != nullptr && conv->in != 0) {
    m->conv[0] = conv->out;
    m->conv[1] = conv->in;
    m->scale = conv->out * m->scale / conv->in;
  }
  if (s->second_obj == 0) {
    m->video_obj = s->iav_obj;
  } else {
    m->video_obj = s->iav_obj2;
    if (s->second_is_buf == 0) m->video_buf_obj = s->iav_obj;
  }
  c->enc->module_byte = rec_module.enc_flag_byte;
  m->module_byte = rec_module.enc_flag_byte;
  uint32_t word = 0;
  if (c->preview->mode != 0 || QMV_img_algo_cmd(MW_IA_GET_COLOR_BASE, mw_arg_of(&word), 0) < 0) word = 0;
  m->img_algo_word = word;
  return 0;
}

int rec_set_enc_config(const rec_enc_req_t* req, rec_av_ctx_t* c) {
  const uint32_t st = req->stream & 1;
  rec_stream_cfg_t* s = c->stream[st];
  rec_preview_cfg_t* pv = c->preview;
  const uint32_t scan = req->scan != 0 ? req->scan : (rec_module.field_byte == 1 ? 2u : 1u);
  if (st == 0) {
    rec_module.enc_applied[0] = req->w;
    rec_module.enc_applied[1] = req->h;
    rec_module.enc_applied[2] = req->word;
    rec_module.enc_applied[3] = req->rate_code;
    if (req->w == pv->enc_w && stored_height(req->h) == stored_height(pv->enc_h) &&
        req->word == rec_module.device_aspect && req->rate_code == s->rate_code && scan == s->scan) {
      return 0;
    }
    if (req->rate_code != s->rate_code && !rate_conversion_ok(pv->vin_rate_code, req->rate_code, scan)) {
      printk(" REC: Unsupported Finch framerate conversion[%d] vin %d, vout %d, config %d", 0, pv->vin_rate_code,
             req->rate_code, s->rate_code);
      return 0;
    }
  }
  return rec_apply_enc_config(req, c);
}

int rec_apply_enc_config(const rec_enc_req_t* req, rec_av_ctx_t* c) {
  const uint32_t st = req->stream & 1;
  rec_stream_cfg_t* s = c->stream[st];
  rec_preview_cfg_t* pv = c->preview;
  const uint32_t scan = req->scan != 0 ? req->scan : (rec_module.field_byte == 1 ? 2u : 1u);
  uint32_t code = req->rate_code;
  if (scan == 2 && s->scan != 2) {
    if (code < 10) code = 0;
    s->scan = 2;
  } else if (scan == 1 && s->scan == 2) {
    if (code < 10) code = 3;
    s->scan = 1;
  }
  // A photo pipe has no movie records: only its preview follows.
  if (c->movie != nullptr) {
    mmgr_movie_par_t* m = &c->movie[st];
    m->rate = 180000;
    m->scale = rec_scale_of(code < 61 ? code : 3);
  }
  if (st == 1) {
    std::memcpy(c->rec16, &req->w, 2);
    std::memcpy(c->rec16 + 2, &req->h, 2);
    s->rate_code = static_cast<uint16_t>(code);
    return 0;
  }
  s->rate_code = static_cast<uint16_t>(code);
  pv->enc_w = req->w;
  pv->enc_h = static_cast<uint16_t>(stored_height(req->h));
  rec_calc_capture_window(c, req->w, pv->enc_h);
  c->blk.cap_w = pv->cap_w;
  c->blk.cap_h = pv->cap_h;
  rec_set_preview(c);
  return 0;
}

int rec_set_brate_limits(rec_brate_rec_t* r) {
  rec_brate_req_t& q = r->req;
  if (q.max < q.avg) {
    printk("max_brate %d < average_bitrate %d. be set equal", static_cast<int>(q.max), static_cast<int>(q.avg));
    q.max = q.avg;
  } else if (q.min > q.avg) {
    printk("min_brate %d > average_bitrate %d. be set equal", static_cast<int>(q.min), static_cast<int>(q.avg));
    q.min = q.avg;
  }
  r->stream->brate_mode = q.mode;
  r->stream->packed = r->packed;
  r->stream->bitrate = q.avg;
  r->stream->brate_extra = 0;
  r->enc->rate_byte = 0;
  r->movie->brc_mode = q.mode;
  if (q.mode == 3 || q.mode == 2) {
    r->movie->avg_brate = q.avg;
    r->movie->min_brate = q.min;
    r->movie->max_brate = q.max;
    r->stream->peak = static_cast<uint32_t>(static_cast<double>(q.max) / 1000.0 * 1.1);
    printk(q.mode == 3 ? "VBR min=%d  max =%d avg=%d" : "PCBR min=%d  max =%d avg=%d", static_cast<int>(q.min),
           static_cast<int>(q.max), static_cast<int>(q.avg));
    if (q.mode == 2) mw_module_cmd(0xb1001017, r->monitor, q.avg);
  } else {
    r->movie->avg_brate = r->movie->min_brate = r->movie->max_brate = q.avg;
    r->stream->peak = q.avg / 1000;
  }
  return 0;
}

rec_sar_t rec_calc_sar(uint32_t width, uint32_t height) {
  rec_sar_t r{1, 1, 1, static_cast<uint16_t>(width), static_cast<uint16_t>(coded_height(height))};
  if (rec_module.device_aspect != 0x1009) return r;
  if ((width == 720 && height == 480) || (width == 640 && height == 480)) {
    r = {0xff, 32, 27, 854, static_cast<uint16_t>(height)};
  } else if (width == 720 && height == 576) {
    r = {0xff, 64, 45, 1024, 576};
  } else if (width == 1440 && height == 1088) {
    r = {0xff, 4, 3, 1920, 1080};
  }
  return r;
}

void rec_set_vui(uint32_t flag, rec_enc_cfg_t* e, const rec_preview_cfg_t* pv, const rec_stream_cfg_t* s) {
  const uint32_t w = pv->enc_w, h = pv->enc_h;
  const bool fields = s->scan == 2;
  e->vui_flags = static_cast<uint16_t>((e->vui_flags & ~1u) | (flag & 1u));
  const rec_sar_t sar = rec_calc_sar(w, h);
  e->aspect_present = 1;
  e->aspect_idc = sar.indicator;
  e->sar_w = sar.indicator >= 2 ? sar.sar_w : 0;
  e->sar_h = sar.indicator >= 2 ? sar.sar_h : 0;
  e->disp_w = sar.disp_w;
  e->disp_h = sar.disp_h;
  const uint8_t alt = e->b25 != 0 ? 3 : 4;
  if (h == 1088 || h == 816) {
    e->video_format = 0, e->vui_a = 1, e->vui_b = 4;
  } else if (h == 720) {
    e->video_format = 0, e->vui_a = 1, e->vui_b = 6;
  } else if (w == 848 && h == 480) {
    e->video_format = 0, e->vui_a = 1, e->vui_b = e->b25 != 0 ? 6 : 4;
  } else {
    e->video_format = 2, e->vui_a = 1, e->vui_b = alt;
  }
  const uint8_t colour = h == 576 && fields ? 5 : h == 480 && fields ? 6 : 1;
  e->colour_primaries = e->transfer = e->matrix = colour;
  if (h == 1088 || h == 368) {
    e->crop_on = 1;
    e->crop_bottom = fields ? 2 : 4;
  } else if (h == 816) {
    e->crop_on = 1;
    e->crop_bottom = fields ? 1 : 3;
  } else {
    e->crop_on = 0;
    e->crop_bottom = 0;
  }
}

void rec_venc_rotation_chk(rec_av_ctx_t* c) {
  const uint32_t opt = c->enc_option != nullptr ? *c->enc_option : 0;
  if ((opt & 0x4) == 0) return;
  struct row {
    uint16_t w, h_in, H, Wr;
    uint32_t factor;
  };
  static constexpr row kRows[] = {
      {320, 0, 240, 180, 0x15555},  {432, 0, 240, 144, 0x1cccc},   {640, 0, 480, 360, 0x15555},
      {720, 0, 480, 320, 0x18000},  {848, 0, 480, 272, 0x1c444},   {1280, 720, 720, 416, 0x1c71c},
      {1280, 1, 960, 720, 0x15555}, {1440, 0, 1088, 816, 0x152d2}, {1920, 0, 1088, 608, 0x1c3c3},
  };
  rec_preview_cfg_t* pv = c->preview;
  const row* hit = nullptr;
  for (const row& r : kRows) {
    if (r.w != pv->enc_w) continue;
    if (r.h_in == 720 && pv->enc_h != 720) continue;
    if (r.h_in == 1 && pv->enc_h == 720) continue;
    hit = &r;
    break;
  }
  if (hit == nullptr) {
    printk("rec_venc_rotation_chk: Unsupported Vireo resolution: %d x %d", pv->enc_w, pv->enc_h);
    return;
  }
  const uint16_t old_w = pv->enc_w, old_h = pv->enc_h;
  uint16_t sizes[3];
  if (rec_module.setting[0x11] == 1) {
    sizes[0] = sizes[1] = sizes[2] = hit->H;
  } else {
    sizes[0] = sizes[1] = hit->Wr;
    sizes[2] = hit->H;
  }
  if ((opt & 0x8) != 0) sizes[2] = static_cast<uint16_t>(sizes[2] + ((opt & 0xfff) >> 4) * 32);
  rec_rect_t& win = c->enc->window;
  win.x = static_cast<uint16_t>(win.x * sizes[0] / old_w);
  win.w = static_cast<uint16_t>(win.w * sizes[0] / old_w);
  win.y = static_cast<uint16_t>(win.y * sizes[2] / old_h);
  win.h = static_cast<uint16_t>(win.h * sizes[2] / old_h);
  pv->enc_w = sizes[0];
  pv->cap_w = sizes[1];
  pv->enc_h = sizes[2];
  const uint32_t factor[3] = {0, rec_module.setting[0x11] == 1 ? hit->factor : 0x10000u, 0x10000};
  QMV_sensor_img_cmd(0xb60010ed, mw_arg_of(factor), 0);
}

int rec_iav_reserve_calc(uint32_t free_bytes, uint8_t prerecord, uint8_t audio_format, uint32_t bitrate, uint32_t gop,
                         uint32_t rate_code, rec_reserve_t* out) {
  std::memset(out, 0, sizeof *out);
  uint32_t f = free_bytes;
  if (prerecord) f = f > 0x80000u ? f - 0x80000u : 0;
  const uint32_t d = audio_format == 0x22 ? 24 : audio_format == 0x50 ? 32 : 48;
  const uint32_t a = audio_get_enc_frame_samples(audio_format) * d;
  const uint64_t room = f > 0x40000u ? f - 0x40000u : 0;
  uint64_t t = room * 10 / (bitrate / 8 + 0x780u + a + d * 32);
  if (t > 600) t = 600;
  out->time = static_cast<uint32_t>(t);
  out->d = d;
  out->audio_frame = a;
  printk("IAV Video Reserved time (100ms) = %d", static_cast<int>(out->time));
  uint64_t vbs = t * (bitrate / 8) / 10;
  vbs &= ~static_cast<uint64_t>(0x3fff);
  if (vbs > 0x3fffffffu) vbs = 0x3fffbfffu;
  out->video_bs = static_cast<uint32_t>(vbs);
  out->runout = rate_code <= 1 ? gop / 3 : rate_code <= 3 ? gop / 6 : gop * 10 / rate_code;
  printk("MEM_RUN_OUT Threshold Reserved time (100ms) = %d", static_cast<int>(out->runout + 1));
  if (out->time < 30) {
    printk("IAV Reserved time two short");
    return -1;
  }
  const uint32_t rem = out->time > out->runout + 1 ? out->time - out->runout - 1 : 0;
  out->unsaved = static_cast<uint32_t>(static_cast<uint64_t>(rem) * (bitrate / 8) / 10);
  out->video_desc = (out->time * 1920 / 10 + 0x3fff) & ~0x3fffu;
  const uint32_t secs = (out->time + 9) / 10;
  out->audio_bs = secs * a;
  out->audio_desc = secs * d * 32;
  out->audio_thresh = d * (secs - 1);
  return 0;
}

void rec_gop_setup(const rec_gop_req_t* req, rec_stream_cfg_t* s) {
  static constexpr uint16_t kM[5] = {1, 2, 4, 8, 16};
  uint32_t pos = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    if (kM[i] == req->M) pos = i + 1;
  }
  s->M = req->M;
  s->H = req->mode == 1 ? 0 : static_cast<uint16_t>(pos << 5 | 4);
  const uint16_t m = req->M != 0 ? req->M : 1;
  s->N = static_cast<uint16_t>(req->N / m * m);
  const uint16_t n = s->N != 0 ? s->N : 1;
  const uint32_t idr = req->idr / n * n;
  s->idr_interval = idr / n;
  if (req->mode >= 2 && req->M == 1) {
    s->H = 0;
    s->rc_word[0] = 0x25u << 24;
    s->rc_word[1] = 15000000;
  } else {
    s->rc_word[0] = 0;
    s->rc_word[1] = 0;
  }
}

void rec_duration_to_frames(rec_av_ctx_t* c, int second, uint16_t value, uint16_t ms) {
  const int i = second ? 1 : 0;
  rec_stream_cfg_t* s = c->stream[0];
  s->duration[i] = value;
  c->audio->duration[i] = ms;
  double frames = ms / 1000.0 * rec_frame_rate_of(s->rate_code);
  if (!second && s->scan == 2) frames *= 2.0;
  c->duration[i] = static_cast<uint16_t>(frames);
}

void rec_audio_path_on() { rec_module.audio_path = 1; }
void rec_audio_path_off() { rec_module.audio_path = 0; }

int32_t rec_vblank_time(const uint32_t* t) {
  if (t == nullptr || t[0] == 0) return -1;
  return static_cast<int32_t>(static_cast<uint64_t>(t[0]) * (t[1] - t[2]) / 100000u);
}

void rec_enc_set_bytes(rec_enc_cfg_t* enc, const uint8_t* b) {
  enc->bytes3[0] = b[1];
  enc->bytes3[1] = b[2];
  enc->bytes3[2] = b[0];
}

int rec_apply_encode_option(rec_av_ctx_t* c, uint8_t b0, uint8_t b1) {
  c->enc->opt[0] = b0;
  c->enc->opt[1] = b1;
  for (int m : {1, 0, 2}) mw_module_cmd(0xb1001014, c->module_id[m], b1);
  const bool idle = c->blk.state == 0 || iav_get_enc_state() == ENC_UNKNOWN_STATE;
  if (idle) {
    QMV_sensor_img_cmd(0xb6001044, b1, 0);
    return 0;
  }
  QMV_sensor_img_cmd(0xb6001030, b1, 0);
  if (c->blk.recording && c->sensor_piv_count != 0 && c->sensor_piv_state == 2 &&
      QMV_img_algo_cmd(IMG_ALGO_DZ_GET_HRZ_BUSY, 0, 0) == 0) {
    const uint32_t piv[3] = {c->stream[0]->scan == 2 ? 2u : 1u, 2, 1};
    QMV_sensor_img_cmd(0xb6001038, mw_arg_of(piv), 0);
    c->sensor_piv_count -= 1;
  }
  return 0;
}

int rec_blend_area_send(rec_av_ctx_t* c, int slot, uint8_t stream, uint8_t still, uint32_t w, uint32_t h,
                        bool alone_check) {
  // The video's areas all sit in one picture and are checked together; a
  // capture's areas each in their own picture, on their own, and only
  // against its size: the 75 x 32 x 32 total is what the video streams'
  // blending takes, and a photograph's date and time at 2592 or 4608
  // pixels wide are larger.
  const rec_av_ctx_t* view = c;
  rec_av_ctx_t alone;
  rec_blend_area_t areas[3] = {};
  if (alone_check) {
    alone = *c;
    areas[slot] = c->blend[slot];
    alone.blend = areas;
    view = &alone;
  }
  if (rec_blend_check(view, 1, w, h) != 0 || (!alone_check && rec_blend_check(view, 2, w, h) != 0)) return -1;
  IAV_BLEND_AREA area{};
  area.stream = stream;
  area.still = still;
  for (int i = 0; i < 3; ++i) {
    const rec_blend_sub_t& s = c->blend[slot].sub[i];
    IAV_BLEND_LAYER& l = area.layer[i];
    l.enable = s.enabled;
    l.width = s.pitch;  // a layer's record gives its pitch only: its rows are full
    l.pitch = s.pitch;
    l.height = s.height;
    l.x = s.offset_x;
    l.y = s.offset_y;
    l.y_addr = s.addr[0];
    l.uv_addr = s.addr[1];
    l.alpha_addr = s.addr[2];
  }
  // A blend the DSP's command queue refuses has not been set up.
  return iav_blend_area_setup(&area) < 0 ? -1 : 0;
}

int rec_blend_setup(rec_av_ctx_t* c) {
  int result = 0;
  for (int slot = 0; slot < 3; ++slot) {
    const uint8_t mode = c->blend_mode[slot];
    if (mode == 0) continue;
    uint32_t w = 0, h = 0;
    if (mode == 1) {
      w = c->preview->enc_w, h = c->preview->enc_h;
    } else if (mode == 2) {
      uint16_t sw = 0, sh = 0;
      std::memcpy(&sw, c->rec16, 2);
      std::memcpy(&sh, c->rec16 + 2, 2);
      w = sw, h = sh;
    } else if (mode == 3) {
      const bool m15 = rec_module.sensor_word == 15;
      w = m15 ? 1920 : c->preview->vin_w;
      h = m15 ? 1080 : c->preview->vin_h;
    } else {
      printk("ERR: blending mode %d in av_pipeline is not allowed!", mode);
      result = -1;
      c->blend_mode[slot] = 0;
      continue;
    }
    // Mode 1 blends into the primary stream, 2 into the secondary one, 3
    // into the pictures taken during the movie.
    if (rec_blend_area_send(c, slot, mode == 2 ? 1 : 0, mode == 3 ? 1 : 0, w, h, false) != 0) result = -1;
    c->blend_mode[slot] = 0;
  }
  return result;
}

void rec_blend_clear(rec_av_ctx_t* c) {
  if (c->blend != nullptr)
    for (int a = 0; a < 3; ++a) c->blend[a] = rec_blend_area_t{};
  for (uint8_t& m : c->blend_mode) m = 0;
  c->blend_now = 0;
}

int rec_blend_check(const rec_av_ctx_t* c, int mode, uint32_t enc_w, uint32_t enc_h) {
  if (mode == 1) {
    if (c->blend_enable == 0) return -1;
    int bad = 0;
    for (int a = 0; a < 3; ++a) {
      const rec_blend_area_t& area = c->blend[a];
      if (!area.enabled) continue;
      for (const rec_blend_sub_t& s : area.sub) {
        if (!s.enabled) continue;
        if (static_cast<uint32_t>(s.offset_x) + s.pitch > enc_w) {
          printk("ERR: area[%d] offset_x %d + pitch %d > encode_w %d !", a, s.offset_x, s.pitch,
                 static_cast<int>(enc_w));
          bad = 1;
        }
        if (static_cast<uint32_t>(s.offset_y) + s.height > enc_h) {
          printk("ERR: area[%d] offset_y %d + height %d > encode_h %d !", a, s.offset_y, s.height,
                 static_cast<int>(enc_h));
          bad = 1;
        }
      }
    }
    return bad;
  }
  uint32_t total = 0;
  for (int a = 0; a < 3; ++a) {
    const rec_blend_area_t& area = c->blend[a];
    if (!area.enabled) continue;
    for (const rec_blend_sub_t& s : area.sub) {
      if (s.enabled) total += static_cast<uint32_t>(s.pitch) * s.height;
    }
  }
  if (total <= 75u * 32u * 32u) return 0;
  const int bm = c->blend_mode[0];
  printk(bm >= 3 ? "ERR: blending area %d under dual streams cannot exceed 75*32*32 !"
                 : "ERR: blending area %d under single stream cannot exceed 75*32*32 !",
         static_cast<int>(total));
  return 1;
}
