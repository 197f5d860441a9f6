// The AV recorder's command and parameter switch.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_task.h"
#include "src/audio/mw_audio.h"
#include "src/base/printk.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/jpgbrc.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/av/rec_sound.h"
#include "src/mw/recorder/core/rec_vin.h"
#include "src/base/mem_as.h"

namespace {

constexpr uint32_t kMaxSizeLimit = 3750;  // MiB
constexpr int kPivBusyWaitMs = 1000;
constexpr uint32_t kIavKeep = 256u << 10, kIavReserve = 512u << 10;

// Words and bytes of the caller's parameter record.
uint32_t pw(mw_arg p, int i) {
  uint32_t v = 0;
  if (p != 0) std::memcpy(&v, mw_ptr<const uint8_t>(p) + 4 * i, 4);
  return v;
}
uint8_t pb(mw_arg p, int i) { return p != 0 ? mw_ptr<const uint8_t>(p)[i] : 0; }

// Predeclared command helpers.
int set_bitrate(rec_av_ctx_t* c, mw_arg p, bool rates);
int set_file_format(rec_av_ctx_t* c, mw_arg p);
int get_file_format(const rec_av_ctx_t* c, uint32_t type);
int set_stream(rec_av_ctx_t* c, mw_arg p);
int set_buffer_size(rec_av_ctx_t* c, mw_arg p);
int set_audio_encode(rec_av_ctx_t* c, mw_arg p);
int set_output_size(rec_av_ctx_t* c, mw_arg p);
int get_prerecord_time(rec_av_ctx_t* c, uint32_t* out);
int video_format_id(const rec_av_ctx_t* c);
uint32_t iav_free(const rec_av_ctx_t* c);
int track_index(uint32_t type);  // 2, 7, 4, 8, 9 -> 0..4
int not_there(uint32_t code);
uint32_t sensor_rate(uint32_t code) { return code < 2 ? 30 : code < 4 ? 60 : code; }

int not_there(uint32_t code) {
  printk("AV_REC: cmd %x belongs to the movie recording, not there yet", static_cast<unsigned>(code));
  return -1;
}

int track_index(uint32_t type) {
  switch (type) {
    case 2: return 0;
    case 7: return 1;
    case 4: return 2;
    case 8: return 3;
    case 9: return 4;
    default: return -1;
  }
}

uint32_t iav_free(const rec_av_ctx_t* c) {
  const uint32_t f = mw_mpl_chk(MW_POOL_IAV);
  const uint32_t keep = kIavKeep + (c->iav_reserve ? kIavReserve : 0);
  return f > keep ? f - keep : 0;
}

int set_bitrate(rec_av_ctx_t* c, mw_arg p, bool rates) {
  if (c->blk.recording != 0) return 0;  // a running encoder keeps its rates
  rec_brate_rec_t r{};
  uint32_t stream = 0, packed = 0;
  if (!rates) {
    r.req.mode = pb(p, 0);
    r.req.avg = pw(p, 1);
    packed = pw(p, 2);
    stream = pb(p, 13);
    r.req.max = static_cast<uint32_t>(static_cast<uint64_t>(r.req.avg) * (packed >> 23) / 64);
    r.req.min = static_cast<uint32_t>(static_cast<uint64_t>(r.req.avg) * ((packed >> 16) & 0x7f) / 100);
  } else {
    r.req.mode = pb(p, 0);
    stream = pb(p, 1);
    r.req.avg = pw(p, 1);
    r.req.max = pw(p, 2);
    r.req.min = pw(p, 3);
    const uint32_t avg = r.req.avg != 0 ? r.req.avg : 1;
    packed = 50u | 50u << 8 | (static_cast<uint32_t>(100ull * r.req.min / avg) & 0x7f) << 16 |
             static_cast<uint32_t>(64ull * r.req.max / avg) << 23;
  }
  if (stream > 1) {
    printk("MW_REC_VIDEO_SET_BITRATE: unsupport stream_id %d", static_cast<int>(stream));
    return 0;
  }
  c->brate_form = rates ? 1 : 0;
  r.req.stream = static_cast<uint8_t>(stream);
  r.packed = packed;
  r.movie = &c->movie[stream];
  r.stream = c->stream[stream];
  r.enc = c->enc;
  r.monitor = c->module_id[4];
  return rec_set_brate_limits(&r);
}

int set_file_format(rec_av_ctx_t* c, mw_arg p) {
  const rec_file_format_req_t* r = mw_ptr<const rec_file_format_req_t>(p);
  if (r == nullptr) return -1;
  if (r->type == 1) {
    if (r->stream > 1) {
      printk("MW_REC_SET_FILE_FORMAT: unsupport stream_id %d", static_cast<int>(r->stream));
      return 0;
    }
    c->movie[r->stream].format_id = r->format;
    if (r->name != nullptr) std::memcpy(c->movie[r->stream].name, r->name, 10);
  }
  const int t = track_index(r->type == 1 ? 2 : r->type);
  if (t < 0) {
    printk("MW_REC_SET_FILE_FORMAT no support this type");
    return 0;
  }
  c->track[t].format = r->format;
  if (r->name != nullptr) std::memcpy(c->track[t].name, r->name, 10);
  return 0;
}

int get_file_format(const rec_av_ctx_t* c, uint32_t type) {
  const int t = track_index(type == 1 ? 2 : type);
  if (t < 0) {
    printk("MW_REC_SET_FILE_FORMAT no support this type");
    return 0;
  }
  return static_cast<int>(c->track[t].format);
}

int set_stream(rec_av_ctx_t* c, mw_arg p) {
  const uint32_t type = pw(p, 0), value = pw(p, 1), stream = pw(p, 2), value2 = pw(p, 3);
  if (type == 1) {
    if (stream > 1) {
      printk("MW_REC_SET_STREAM: unsupport stream_id %d", static_cast<int>(stream));
      return -1;
    }
    c->movie[stream].sink_stream = value;
    c->movie[stream].index_stream = value2;
    return 0;
  }
  const int t = track_index(type);
  if (t < 0) {
    printk("MW_REC_SET_STREAM no support this type");
    return -1;
  }
  c->track[t].stream = value;
  return 0;
}

int set_buffer_size(rec_av_ctx_t* c, mw_arg p) {
  if (c->blk.recording != 0) return 0;
  const uint32_t type = pw(p, 0), size = pw(p, 1), desc = pw(p, 3);
  const uint32_t heap = iav_free(c), whole = mw_mpl_chk(MW_POOL_IAV), nc = mw_mpl_chk(2);
  struct check {
    const char* size_text;
    const char* desc_text;
    uint32_t limit;
  };
  check k{};
  switch (type) {
    case 0:
    case 1:
      k = {"SET_VIDEO_ENCODE_SIZE over IAV buffer", "SET_VIDEO_ENCODE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer",
           heap};
      break;
    case 2:
      k = {"SET_AUDIO_ENCODE_SIZE over IAV buffer", "SET_AUDIO_ENCODE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer",
           heap};
      break;
    case 3:
      k = {"SET_MJPEG_ENCODE_SIZE over IAV buffer", "SET_MJPEG_ENCODE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer",
           heap};
      break;
    case 4:
    case 5:
      k = {"SET_CAPTURE_BITSTREAM_SIZE over IAV buffer", "SET_CAPTURE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer",
           whole};
      break;
    default: printk("REC_AV_PIPE: No such BS_type!"); return -1;
  }
  const uint32_t track = pw(p, 6);
  if (type == 5 && track >= 2) {
    printk("track amount is out of define");
    return -1;
  }
  // A size that does not fit is refused with -1 (the caller learns the room
  // from MW_REC_GET_IAV_FREE and MW_REC_GET_NONCACHED_FREE).
  if (size > k.limit) {
    printk("%s", k.size_text);
    return -1;
  }
  if (desc > nc) {
    printk("%s", k.desc_text);
    return -1;
  }
  switch (type) {
    case 0:
    case 1: {
      rec_bs_group_t& g = c->bs[type == 0 ? 0 : 3];
      for (int i = 0; i < 5; ++i) g.w[i] = pw(p, 1 + i);
      break;
    }
    case 2:
      for (int i = 0; i < 5; ++i) c->bs[1].w[i] = pw(p, 1 + i);
      break;
    case 3:
      for (int i = 0; i < 3; ++i) c->bs[0].w[i] = pw(p, 1 + i);
      break;
    case 4:
      for (int i = 0; i < 3; ++i) c->bs[2].w[i] = pw(p, 1 + i);
      break;
    case 5:
      if (!c->ext[track].used) {
        printk("track id  number not yet registor");
        return -1;
      }
      for (int i = 0; i < 4; ++i) c->ext[track].sizes[i] = pw(p, 1 + i);
      break;
    default: break;
  }
  return static_cast<int>(nc < k.limit ? nc : k.limit);
}

int set_audio_encode(rec_av_ctx_t* c, mw_arg p) {
  const uint32_t old_rate = c->audio->rate;
  rec_audio_req_t req{pw(p, 0), pw(p, 1), pw(p, 2), pw(p, 3), pw(p, 4), pw(p, 5)};
  rec_audio_cfg_set(c->audio, &req);
  if (c->audio->rate != old_rate) {
    mw_wait_beep_done();
    c->stream[0]->audio_rate_code = static_cast<uint8_t>(c->audio->rate_code[0]);
    if (c->blk.state == 1) {
      IAV_TIMER_MODE tm{};
      mw_module_cmd(0xb1001007, c->module_id[0], 0);
      set_video_timer_mode(&tm);
      iav_wait_event_c(1, 2000);
    }
    audio_set_sample_rate(c->audio->rate, 0);
    mw_audio_adec_wakeup();
    dly_tsk(10);
    if (c->blk.state == 1 && rec_module.vin_mode != 0 && rec_module.vin_mode != 11 && rec_module.vin_mode != 12) {
      mw_module_cmd(0xb1001006, c->module_id[0], 0);
    }
  }
  mw_module_cmd(0xb1001015, c->module_id[2], c->audio->rate);
  return 0;
}

int set_output_size(rec_av_ctx_t* c, mw_arg p) {
  const uint8_t kind = pb(p, 0);
  const uint32_t w = pw(p, 1), h = pw(p, 2), word = pw(p, 3);
  const uint8_t rate = static_cast<uint8_t>(pb(p, 16) & 0x7f), stream = pb(p, 17);
  if (kind == 1) {
    rec_enc_req_t e{stream, static_cast<uint16_t>(w), static_cast<uint16_t>(h), word, rate, 0};
    return rec_set_enc_config(&e, c);
  }
  if (kind == 2) {
    c->capture->encode_w = static_cast<uint16_t>(w);
    c->capture->encode_h = static_cast<uint16_t>(h);
    rec_module.still_aspect = word;
  } else if (kind == 4) {
    c->still_src->src_w = c->still_src->main_w = static_cast<uint16_t>(w);
    c->still_src->src_h = c->still_src->main_h = static_cast<uint16_t>(h);
    c->still_src->size_q15[0] = w << 15;
    c->still_src->size_q15[1] = h << 15;
    rec_module.thumb_aspect = word;
  }
  return 0;
}

int video_format_id(const rec_av_ctx_t* c) {
  const uint32_t h = c->preview->enc_h, w = c->preview->enc_w, scan = c->stream[0]->scan;
  switch (h) {
    case 720: return 5;
    case 480: return scan == 2 ? 1 : (scan == 1 || w == 848) ? 3 : 0xffff;
    case 576: return 2;
    case 1080:
    case 1088: return scan == 2 ? 4 : scan == 1 ? 6 : 0xffff;
    default: return 0xffff;
  }
}

int get_prerecord_time(rec_av_ctx_t* c, uint32_t* out) {
  if (out == nullptr) return -1;
  if (c->prerecord_mode != 0x11) {
    *out = 0;
    return 0;
  }
  const mmgr_movie_par_t& m = c->movie[0];
  const uint32_t obj = m.video_obj;
  uint32_t frames = 0;
  bool seen_i = false;
  const int32_t n = obj != 0 ? iavobj_get_avail_desc_count(obj) : 0;
  for (int32_t i = 1; i <= n; ++i) {
    const uint32_t d = iavobj_peek_next_frame(obj, static_cast<uint32_t>(i));
    if (d == IAVOBJ_PEEK_REFUSED) break;
    const auto* desc = static_cast<const bits_info_t*>(dram_ptr(d));
    if (desc->taken()) continue;
    const uint32_t type = desc->type();
    if (type == BITS_TYPE_IDR || type == BITS_TYPE_I) seen_i = true;
    if (seen_i) ++frames;
  }
  const uint32_t f1 = m.conv[0] != 0 ? m.conv[0] : 1, f2 = m.conv[1] != 0 ? m.conv[1] : 1;
  const uint32_t tick = m.scale * f2 / f1;
  const uint32_t clock = m.mode == 2 ? m.rate * 2 : m.rate;
  const uint32_t F = tick != 0 ? clock / tick + 1 : 1;
  uint32_t time = frames * 1000 / F;
  printk("The prerecorded time %u", static_cast<unsigned>(time));
  const uint32_t L = c->prerecord_limit;
  if (L != 0) {
    if (time < L) {
      printk("The prerecorded time %u is not more than %u", static_cast<unsigned>(time), static_cast<unsigned>(L));
    } else {
      const uint32_t D = m.N * m.idr_interval * (m.mode == 2 ? 2000u : 1000u) / F;
      while (D != 0 && time >= D && time - D >= L) time -= D;
    }
  }
  *out = time;
  return 0;
}

int set_ext_period(rec_av_ctx_t* c, mw_arg p) {
  const uint32_t track = pw(p, 0);
  if (track >= 2 || !c->ext[track].used) {
    printk("The EXT_TRACK_id not yet register ");
    return -1;
  }
  uint32_t period = pw(p, 2);
  if (period < 500) {
    printk("MW_REC_SET_EXT_PERIOD: Period must >= 500ms");
    period = 500;
  }
  c->ext[track].mode = static_cast<uint8_t>(pw(p, 1));
  c->ext[track].period = period;
  c->ext[track].word = pw(p, 3);
  return 0;
}

int register_ext(rec_av_ctx_t* c) {
  for (int t = 0; t < 2; ++t) {
    if (!c->ext[t].used) {
      c->ext[t].used = 1;
      return t;
    }
  }
  printk("MW_REC_REGISTER_EXT: no free extra track");
  return -1;  // both taken: not the first track's index
}

int set_gps(rec_av_ctx_t* c, mw_arg p) {
  const rec_gps_req_t* r = mw_ptr<const rec_gps_req_t>(p);
  if (r == nullptr) return -1;
  rec_gps_param_t* g = c->gps;
  g->w[0] = 0;
  for (int i = 1; i < 6; ++i) g->w[i] = r->w[i];
  g->pict_select = r->pict_select;
  if (r->block != nullptr) std::memcpy(g->block, r->block, 8);
  switch (g->pict_select) {
    case 1:
      c->pict_select[0] = static_cast<uint16_t>(r->w[1]);
      c->pict_select[1] = static_cast<uint16_t>(r->w[1] >> 16);
      break;
    case 2:
    case 3: printk("hold this feature setting"); break;
    default: printk("out of range for pict_select"); break;
  }
  return 0;
}

int refresh_vin_size(rec_av_ctx_t* c) {
  if (c->blk.state == 0) return 0;
  for (int ms = 0; c->piv_busy != 0; ++ms) {
    if (ms >= kPivBusyWaitMs) {
      printk("MW_REC_REFRESH_VIN_SIZE: PIV still busy after %d ms", ms);
      return -1;
    }
    dly_tsk(1);
  }
  img_sensor_mode_info_t info{};
  const int r = rec_module.vin_source == 1 ? QMV_yuv_img_cmd(0xb6001125, mw_arg_of(&info), 0)
                                           : QMV_sensor_img_cmd(0xb6001010, mw_arg_of(&info), 0);
  if (r >= 0) {
    c->preview->vin_w = info.width;
    c->preview->vin_h = static_cast<uint16_t>(info.field ? info.height * 2 : info.height);
  }
  c->preview->flags |= 0x80;
  rec_apply_vin(c);
  return 0;
}

int get_aspect(const rec_av_ctx_t* c) {
  const uint32_t x = c->movie[0].aspect_x, y = c->movie[0].aspect_y;
  if (x == 16 && y == 9) return 0x1009;
  if (x == 4 && y == 3) return 0x403;
  if (x == 3 && y == 2) return 0x302;
  if (x == 1 && y == 1) return 0x101;
  printk("ar_x = %d  , ar_y = %d", static_cast<int>(x), static_cast<int>(y));
  return 0;
}

int set_time_lapse(rec_av_ctx_t* c, mw_arg p) {
  uint32_t* t = mem_as<uint32_t>(c->time_lapse);
  const uint32_t period = pw(p, 0), interval = pw(p, 1);
  if (interval == 0) {
    t[0] = 0xffffffffu, t[1] = 0, t[2] = 1;
    return 0;
  }
  uint32_t div = sensor_rate(c->stream[0]->in_rate_code) / interval;
  if (div < 1) div = 1;
  t[0] = period, t[1] = div, t[2] = 1;
  return 0;
}

int update_display_window(rec_av_ctx_t* c, uint32_t ch) {
  if (iav_get_dsp_mode() != 0 || c->blk.state == 0 || ch > 1) return 0;
  const uint32_t other = ch ^ 1u;
  if ((c->blk.disp_out[other] >> 4) == 1 && (rec_module.setting[0x05] & 1) != 0) return 0;
  rec_display_window(c, ch, 0);
  return 0;
}

int restart_pipe(rec_av_ctx_t* c) {
  if (c->blk.recording != 1 || c->bitstream_mode < 3) return 0;
  if (QMV_display_cmd(0xb7001008, 1, 0x10) <= 0 || QMV_display_cmd(0xb7001025, 1, 0) <= 0 ||
      QMV_display_cmd(0xb7001008, 0, 0x10) <= 0 || QMV_display_cmd(0xb7001025, 0, 0) <= 0)
    return 0;
  return rec_pipe_transit(MW_REC_TO_STATE_1, c->hdr.pipe_id);
}

// Commands that store one value (code, what) without further work.
int store_simple(rec_av_ctx_t* c, uint32_t code, mw_arg p) {
  const uint8_t b = static_cast<uint8_t>(p);
  const uint32_t w = static_cast<uint32_t>(p);
  switch (code) {
    case MW_REC_SET_VIDEO_ONLY: c->video_only = b; return 0;
    case MW_REC_SET_PIV_ENABLE: c->piv_enable = b; return 0;
    case MW_REC_SET_STREAM_LIMIT_A: c->movie[0].split_mode = c->movie[1].split_mode = w; return 0;
    case MW_REC_SET_CAPTURE_NUM: c->capture->number_frames_to_capture = w; return 0;
    case MW_REC_SET_START_WORD: c->start_word = w; return 0;
    case MW_REC_SET_RESERVED: return 0;
    case MW_REC_SET_BRC_FLAG:
      c->brc_flag = b;
      c->enc->brc[0] = c->enc->brc[1] = b;
      return 0;
    case MW_REC_SET_ISO_MODE: c->capture->still_process_mode = c->still_src->still_process_mode = b; return 0;
    case MW_REC_SET_SETUP_BYTE_A: c->setup_byte_a = b; return 0;
    case MW_REC_SET_SETUP_BYTE_B: c->setup_byte_b = b; return 0;
    case MW_REC_SET_BRC_FUNC: c->rc_func = mw_ptr<void>(p); return 0;
    case MW_REC_SET_BRC_TARGET: c->brc_target = static_cast<uint16_t>(p); return 0;
    case MW_REC_SET_JPEG_OPTION: c->jpeg_main->tolerance = b; return 0;
    case MW_REC_SET_BRC_QUALITY: c->max_recode_lp = b; return 0;
    case MW_REC_SET_BLEND_ENABLE: c->blend_enable = b; return 0;
    case MW_REC_SET_SETUP_WORD: c->setup_word = w; return 0;
    case MW_REC_SET_CAPTURE_BYTE: c->capture_byte = b; return 0;
    case MW_REC_SET_PRERECORD_LIMIT: c->prerecord_limit = w; return 0;
    case MW_REC_SET_BITSTREAM_MODE: c->bitstream_mode = b; return 0;
    case MW_REC_SET_REC_CALLBACK: c->rc_callback = mw_ptr<void>(p); return 0;
    case MW_REC_SET_SNAPSHOT_FUNC: c->snapshot_func = mw_ptr<void>(p); return 0;
    case MW_REC_SET_MUX_OPTION: c->mux_option = b; return 0;
    case MW_REC_SET_SENSOR_OPTION: c->sensor_option = b; return 0;
    case MW_REC_SET_BRC_ENABLE: c->brc_enable = b; return 0;
    case MW_REC_SET_MSHUTTER_HALT_EXP_THR: c->mshutter_thr = w; return 0;
    case MW_REC_SET_MUX_BYTE: c->mux_byte = b; return 0;
    case MW_REC_SET_PREVIEW_BYTE_2: c->preview->bytes[1] = b; return 0;
    case MW_REC_SET_PREVIEW_WORD: c->preview->word = w; return 0;
    case MW_REC_SET_ENCODE_OPTION_BITS: *c->enc_option = (*c->enc_option & ~0xfffu) | (w & 0xfff); return 0;
    case MW_REC_SET_PREVIEW_CHANGED:
      c->preview->flags = static_cast<uint8_t>((c->preview->flags & 0x7f) | (w & 1) << 7);
      return 0;
    default: return 1;  // not a simple store
  }
}

}  // namespace

int rec_av_cmd(uint32_t code, int handle, mw_arg p) {
  rec_av_ctx_t* c = rec_av_ctx(handle);
  if (c == nullptr || c->stream[0] == nullptr) return -1;
  const int simple = store_simple(c, code, p);
  if (simple != 1) return simple;
  switch (code) {
    case MW_REC_SET_CAPTURE_FLAGS:
      c->capture_flags = static_cast<uint32_t>(p);
      c->capture->output_select = (p & 0xa0) == 0xa0 ? 0x82 : 5;
      return 0;
    case MW_REC_GET_STATE: return c->blk.state;
    case MW_REC_SET_JPEG_SIZE:
      c->jpeg_main->screen_thumbnail_w = static_cast<uint16_t>(pw(p, 0));
      c->jpeg_main->screen_thumbnail_h = static_cast<uint16_t>(pw(p, 1));
      return 0;
    case MW_REC_GET_PIV_ENABLE: return c->piv_in_capture == 1 && c->blk.state != 0 ? 0 : c->piv_enable;
    case MW_REC_SET_OUTPUT_SIZE: return set_output_size(c, p);
    case MW_REC_VIDEO_SET_BITRATE: return set_bitrate(c, p, false);
    case MW_REC_VIDEO_SET_BITRATE_RATES: return set_bitrate(c, p, true);
    case MW_REC_APPLY_ENCODE_CONFIG:
      return rec_apply_encode_option(c, static_cast<uint8_t>(pw(p, 0)), static_cast<uint8_t>(pw(p, 1)));
    case MW_REC_SET_JPEG_QUALITY:
      c->brc_enable = static_cast<uint8_t>(p) == 0xff ? 1 : 0;
      c->jpeg_quality = static_cast<uint8_t>(p);
      jpeg_make_qtables(c->jpeg_main->quant[0], static_cast<uint8_t>(p) == 0xff ? 85 : static_cast<uint8_t>(p));
      return 0;
    case MW_REC_SET_FILE_FORMAT: return set_file_format(c, p);
    case MW_REC_SET_AUDIO_ENCODE: return set_audio_encode(c, p);
    case MW_REC_SET_DURATION_A:
    case MW_REC_SET_DURATION_B:
      rec_duration_to_frames(c, code == MW_REC_SET_DURATION_B, static_cast<uint16_t>(pw(p, 0)),
                             static_cast<uint16_t>(pw(p, 1)));
      return 0;
    case MW_REC_VIDEO_SET_GOP: {
      const uint32_t stream = pw(p, 1) & 0xff;
      if (stream > 1) {
        printk("MW_REC_VIDEO_SET_GOP: unsupport stream_id %d", static_cast<int>(stream));
        return -1;
      }
      rec_gop_req_t g{pb(p, 0), static_cast<uint8_t>(stream), static_cast<uint16_t>(pw(p, 2)),
                      static_cast<uint16_t>(pw(p, 3)), static_cast<uint16_t>(pw(p, 4))};
      rec_gop_setup(&g, c->stream[stream]);
      return 0;
    }
    case MW_REC_SET_STREAM_LIMIT_B: {
      const uint32_t v = static_cast<uint32_t>(p) > kMaxSizeLimit ? kMaxSizeLimit : static_cast<uint32_t>(p);
      c->movie[0].size_limit = c->movie[1].size_limit = v;
      return 0;
    }
    case MW_REC_SET_STREAM: return set_stream(c, p);
    case MW_REC_START_INTERVAL_CAPTURE: start_interval_capture(static_cast<uint32_t>(p)); return 0;
    case MW_REC_SET_THUMBNAIL_SIZE: {
      const uint32_t w = pw(p, 0), h = pw(p, 1);
      if (w % 32 == 0 && w <= 720 && w != 0) {
        c->capture->thumbnail_w = static_cast<uint16_t>(w);
        c->capture->thumbnail_h = static_cast<uint16_t>(h);
        return 0;
      }
      c->capture->thumbnail_w = 160;
      c->capture->thumbnail_h = 120;
      return -1;
    }
    case MW_REC_SET_PIV_SIZE:
      c->piv_w = static_cast<uint16_t>(pw(p, 0));
      c->piv_h = static_cast<uint16_t>(pw(p, 1));
      return 0;
    case MW_REC_SET_PIV_SRC_SIZE:
      c->piv_src_w = static_cast<uint16_t>(pw(p, 0));
      c->piv_src_h = static_cast<uint16_t>(pw(p, 1));
      return 0;
    case MW_REC_GET_VIDEO_FORMAT_ID: return video_format_id(c);
    case MW_REC_SET_PIV_QUALITY:
      jpeg_make_qtables(c->jpeg_piv->quant[0], static_cast<uint8_t>(p));
      std::memcpy(c->jpeg_piv->quant[1], c->jpeg_piv->quant[0], 128);
      std::memcpy(c->jpeg_piv->quant[2], c->jpeg_piv->quant[0], 128);
      return 0;
    case MW_REC_SET_TIME_LAPSE: return set_time_lapse(c, p);
    case MW_REC_GET_PIV_BUSY: return c->piv_busy;
    case MW_REC_GET_PRERECORD_TIME: return get_prerecord_time(c, mw_ptr<uint32_t>(p));
    case MW_REC_SIGNAL_EVENT: set_flg(c->hdr.flag, REC_FLG_EVENT); return 0;
    case MW_REC_GET_IAV_FREE: return static_cast<int>(iav_free(c));
    case MW_REC_GET_AUDIO_INFO: {
      uint32_t* out = mw_ptr<uint32_t>(p);
      if (out == nullptr) return -1;
      out[0] = c->audio->format, out[1] = c->audio->chmode, out[2] = c->audio->rate, out[3] = c->audio->bits;
      return 0;
    }
    case MW_REC_GET_NONCACHED_FREE: {
      const uint32_t f = mw_mpl_chk(2);
      return static_cast<int>(f > (32u << 10) ? f - (32u << 10) : 0);
    }
    case MW_REC_SET_TRICK_RECORD:
      c->blk.trick[0] = static_cast<uint16_t>(pw(p, 0));
      c->blk.trick[1] = static_cast<uint16_t>(pw(p, 1));
      printk("AV_REC: Set trick record factor %d/%d", c->blk.trick[0], c->blk.trick[1]);
      return 0;
    case MW_REC_GET_AUDIO_RATE_CODE: return c->audio->format == 0x22 ? 24 : c->audio->format == 0x50 ? 32 : 48;
    case MW_REC_GET_AUDIO_FRAME_SIZE: return static_cast<int>(audio_get_enc_frame_samples(c->audio->format));
    case MW_REC_GET_FRAME_RATE: {
      const uint32_t code2 = c->stream[0]->rate_code;
      const uint32_t r = sensor_rate(code2);
      return static_cast<int>(c->stream[0]->scan == 2 ? r * 2 : r);
    }
    case MW_REC_GET_FILE_FORMAT: return get_file_format(c, static_cast<uint32_t>(p));
    case MW_REC_SET_PIV_WINDOW:
      c->piv_w = static_cast<uint16_t>(pw(p, 0)), c->piv_h = static_cast<uint16_t>(pw(p, 1));
      c->piv_x2 = static_cast<uint16_t>(pw(p, 3)), c->piv_y2 = static_cast<uint16_t>(pw(p, 2));
      return 0;
    case MW_REC_GET_ASPECT: return get_aspect(c);
    case MW_REC_GET_VIN_INFO_ID: return static_cast<int>(c->module_id[0]);
    case MW_REC_SET_VIN_MODE: return rec_av_set_vin_mode(c, mw_ptr<const rec_vin_request_t>(p));
    case MW_REC_PRECORD: {
      const int64_t need = (static_cast<int64_t>(c->bs[0].w[1]) - c->movie[0].avg_brate / 8) / 1024;
      const int root = mw_get_root();
      const int64_t free_kb = root < 0 ? 0 : mw_get_free_space(static_cast<char>('A' + root));
      if (need < free_kb) return 0;
      printk(" MW_REC_PRECORD not premit ");
      return -1;
    }
    case MW_REC_SET_STREAM_FLAGS:
      c->movie[0].index_kind = pb(p, 0);
      c->movie[0].index_kind2 = pb(p, 1);
      return 0;
    case MW_REC_GET_STREAM_FLAG_2: return c->movie[0].index_kind2;
    case MW_REC_GET_STREAM_FLAG_1: return c->movie[0].index_kind;
    case MW_REC_SET_STREAM_TIMES:
      if (pw(p, 0) <= 1) {
        c->movie[pw(p, 0)].stream_set[0] = pw(p, 1);
        c->movie[pw(p, 0)].stream_set[1] = pw(p, 2);
      }
      return 0;
    case MW_REC_SET_BUFFER_SIZE: return set_buffer_size(c, p);
    case MW_REC_SET_FIELD_MODE: {
      const uint32_t bits = static_cast<uint32_t>(p);
      c->field_mode[0] = static_cast<uint8_t>(1 - ((bits >> 1) & 1) + (bits & 1));
      c->field_mode[1] = static_cast<uint8_t>(1 - ((bits >> 5) & 1) + ((bits >> 4) & 1));
      return 0;
    }
    case MW_REC_SET_CAPTURE_OPTIONS:
      if (p != 0) std::memcpy(c->capture_opts, mw_ptr<const uint8_t>(p), sizeof c->capture_opts);
      return 0;
    case MW_REC_GET_CAPTURE_STAT: {
      uint32_t lines = 0;
      get_curr_stat(c->capture_byte, &lines);
      return static_cast<int>(lines & 0xffff);
    }
    case MW_REC_GET_MUX_OPTION: return c->mux_option;
    case MW_REC_SET_EXT_PERIOD: return set_ext_period(c, p);
    case MW_REC_UNREGISTER_EXT:
      if (static_cast<uint32_t>(p) == 0xff) {
        c->ext[0].used = c->ext[1].used = 0;
      } else if (static_cast<uint32_t>(p) < 2) {
        c->ext[p].used = 0;
      }
      return 0;
    case MW_REC_GET_EXT_STATE:
    case MW_REC_GET_EXT_DATA_PERIOD:
      if (static_cast<uint32_t>(p) >= 2) {
        printk(code == MW_REC_GET_EXT_STATE ? "MW_REC_GET_EXT_STATE: No such track"
                                            : "MW_REC_GET_EXT_DATA_PERIOD: No such track");
        return -1;
      }
      return code == MW_REC_GET_EXT_STATE ? c->ext[p].mode : static_cast<int>(c->ext[p].period);
    case MW_REC_SET_GPS_PARAM: return set_gps(c, p);
    case MW_REC_REGISTER_EXT: return register_ext(c);
    case MW_REC_SET_ENC_BITS:
      c->preview->enc_bits = static_cast<uint8_t>(p & 7);
      QMV_img_algo_cmd(0xc5001097, p & 1, (p >> 1) & 1);
      return 0;
    case MW_REC_APPLY_SENSOR_WINDOW:
      if (c->blk.state == 0 || (c->capture->still_process_mode & 3) == 3) return 0;
      QMV_sensor_img_cmd(0xb60010e5, c->capture->encode_w, c->capture->encode_h);
      return QMV_sensor_img_cmd(0xb60010ea, 1, c->sensor_option ? 0 : 2);
    case MW_REC_SET_CROP:
      for (int i = 0; i < 4; ++i) {
        const uint32_t v = pw(p, i);
        uint16_t* f = (i < 2 ? &c->blk.crop[0].w : &c->blk.crop[1].w) + (i & 1) * 2;
        f[0] = static_cast<uint16_t>(v);
        f[1] = static_cast<uint16_t>(v >> 16);
      }
      return rec_set_preview(c);
    case MW_REC_SET_DISPLAY_OPTION: {
      uint32_t v = pw(p, 0);
      if ((v & 1) == 0) v &= ~(0xfffffu << 1);
      c->blk.display_option = v;
      rec_display_window(c, 0, 1);
      return 0;
    }
    case MW_REC_SET_AUDIO_OPTIONS:
      if (p != 0) std::memcpy(c->audio->opt, mw_ptr<const uint8_t>(p), sizeof c->audio->opt);
      return 0;
    case MW_REC_SET_THUMB_QUALITY:
    case MW_REC_SET_SCREENNAIL_QUALITY: {
      const int t = code == MW_REC_SET_THUMB_QUALITY ? 1 : 2;
      jpeg_make_qtables(c->jpeg_main->quant[t], static_cast<uint8_t>(p));
      c->custom_q |= static_cast<uint8_t>(1u << (t - 1));
      return 0;
    }
    case MW_REC_SET_QTABLE:
      if (p != 0) std::memcpy(c->jpeg_main->quant[0], mw_ptr<const uint8_t>(p), 128);
      return 0;
    case MW_REC_GET_MSHUTTER_HALT_EXP_THR:
      if (p != 0) *mw_ptr<uint32_t>(p) = c->mshutter_thr;
      return 0;
    case MW_REC_SET_ENC_CONFIG_BYTES:
      if (p != 0) rec_enc_set_bytes(c->enc, mw_ptr<const uint8_t>(p));
      return 0;
    case MW_REC_SET_PREVIEW_BYTES:
      c->preview->bytes[0] = pb(p, 0);
      c->preview->bytes[1] = pb(p, 1);
      return 0;
    case MW_REC_GET_PREVIEW_CONFIG:
      if (c->blk.state != 0 && p != 0) std::memcpy(mw_ptr<void>(p), c->preview, sizeof(rec_preview_cfg_t));
      return 0;
    case MW_REC_UPDATE_DISPLAY_WINDOW: return update_display_window(c, static_cast<uint32_t>(p));
    case MW_REC_RESYNC: return rec_set_preview(c);
    case MW_REC_RESTART_PIPE: return restart_pipe(c);
    case MW_REC_SET_MODULE_ID_1:
    case MW_REC_SET_MODULE_ID_2:
    case MW_REC_SET_MODULE_ID_3:
    case MW_REC_SET_MODULE_ID_4:
    case MW_REC_SET_MODULE_ID_5:
    case MW_REC_SET_MODULE_ID_6: c->module_id[code - MW_REC_SET_MODULE_ID_1] = static_cast<uint32_t>(p); return 0;
    case MW_REC_DO_PIV: return rec_av_do_piv(c);
    case MW_REC_STILL_CAPTURE: return rec_av_still_capture(c, p);
    case MW_REC_SET_STILL_SRC: return rec_av_set_still_src(c, p);
    case MW_REC_STILL_FROM_MEM: return rec_av_still_from_mem(c);
    case MW_REC_STILLPROC_FROM_MEM_LOAD_SRC: return rec_av_load_still_src(c);
    case mw_postproc_register: return rec_av_postproc_register(c, p);
    case MW_REC_ENABLE_POSTPROC_FUNC: return rec_av_enable_postproc(c, p);
    case MW_REC_SET_STILL_PARAM: return rec_av_set_still_param(c, p);
    case MW_REC_SET_BLEND: return rec_av_set_blend(c, p);
    case MW_REC_SENSOR_PIV:
    case MW_REC_SENSOR_PIV_2:
    case MW_REC_GET_SENSOR_PIV_COUNT: return not_there(code);
    case MW_REC_REFRESH_VIN_SIZE: return refresh_vin_size(c);
    case MW_REC_PAUSE: {
      const rec_stop_req_t req{0, 0, 1, static_cast<uint8_t>(p != 0 ? 1 : 0)};
      const int r = rec_pause_movie_recorder(&req, c, rec_av_running(c));
      rec_ext_tracks_pause(c);
      return r;
    }
    case MW_REC_RESUME: {
      const rec_stop_req_t req{0, 0, 1, 0};
      const int r = rec_resume_movie_recorder(&req, c, rec_av_running(c));
      // The extra tracks go on with the encoder (not while a refused resume
      // leaves the movie paused).
      if (*rec_av_running(c) != 0) rec_ext_tracks_run(c);
      return r;
    }
    case MW_REC_SET_BITRATE_REALTIME: {
      const uint32_t rate = pw(p, 0), stream = pw(p, 1) & 1;
      const int r = rec_set_video_brate_realtime(rate, c->stream[stream]->bitrate, *rec_av_running(c), stream);
      if (r == 0) c->stream[stream]->bitrate = rate;
      return r;
    }
    default: return -1;
  }
}
