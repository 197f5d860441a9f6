// The video player's controller: initialisation, the flow entry, the
// playback commands, open, close, the trick-play executor and the queries.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/base/printk.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/mw/formats/ts/avchddemux.h"
#include "src/mw/formats/ts/tsdemux.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_out.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/system/display.h"

namespace {

// The format module's answer: pictures the demultiplexer keeps for a scan
// speed (every picture at normal speed, one in speed/256 above it).
int default_demux_speed(uint32_t, uint32_t speed) { return speed > PLYR_SPEED_NORMAL ? int(speed >> 8) : 1; }

void release_name(plyr_open_params_t& o) {
  plyr_mpl_free(plyr_block_of(o.name));
  o.name = 0;
}

const char16_t* open_name(const plyr_video_t* p) { return static_cast<const char16_t*>(plyr_block_of(p->open.name)); }

// Channel modes of the media's channel code.
uint32_t channel_mode(uint32_t code) {
  switch (code) {
    case 1: return 1;
    case 3: return 3;
    case 4: return 6;
    case 5: return 0x16;
    case 6: return 0x17;
    default: return 2;
  }
}

// The codec's rate code to the audio output's rate number.
uint32_t out_rate_number(uint32_t code) {
  static const uint8_t kMap[][2] = {{7, 6},  {8, 7},   {11, 1},  {12, 8},  {13, 9}, {14, 10}, {15, 2},
                                    {16, 3}, {17, 11}, {18, 12}, {19, 13}, {20, 4}, {21, 5},  {22, 14}};
  for (const auto& e : kMap)
    if (e[0] == code) return e[1];
  return 0;
}

}  // namespace

void plyr_video_hdmi_rate(uint32_t rate, plyr_video_t* p) {
  if (!plyr_hdmi_channel()) {
    p->hdmi_rate = 48000;
    return;
  }
  if (p->hdmi_rate == rate) return;
  plyr_chan_notify(1, plyr_routing_notice(p->aset.routing), rate);
  p->hdmi_rate = rate;
}

fmt_movie_t* plyr_movie_of(const FMT_MOVIE_CTX* mc) {
  if (mc == nullptr) return nullptr;
  // Each demuxer keeps records by context; a context the cache gave to
  // another file since names that file, so the record must name it too.
  auto names_it = [mc](const fmt_movie_t* m) {
    return m != nullptr && std::memcmp(m->name, mc->name, sizeof m->name) == 0;
  };
  if (fmt_movie_t* m = fmt_isodemux_movie(mc); names_it(m)) return m;
  if (fmt_movie_t* m = fmt_avidemux_movie(mc); names_it(m)) return m;
  if (fmt_movie_t* m = fmt_tsdemux_movie(mc); names_it(m)) return m;
  if (fmt_movie_t* m = fmt_avchddemux_movie(mc); names_it(m)) return m;
  return nullptr;
}

fmt_movie_t* plyr_video_movie(plyr_video_t* p) { return plyr_movie_of(p->media); }

uint32_t plyr_video_state(plyr_video_t* p) {
  mw_flag_wait_clear(PLYR_FLG_VSTATE);
  const uint32_t s = p->play.state;
  mw_flag_set(PLYR_FLG_VSTATE);
  return s;
}

void plyr_video_set_state(plyr_video_t* p, uint32_t s) {
  mw_flag_wait_clear(PLYR_FLG_VSTATE);
  p->play.state = s;
  mw_flag_set(PLYR_FLG_VSTATE);
}

uint32_t plyr_video_direction(plyr_video_t* p) {
  mw_flag_wait_clear(PLYR_FLG_VDIR);
  const uint32_t d = p->play.direction;
  mw_flag_set(PLYR_FLG_VDIR);
  return d;
}

void plyr_video_set_direction(plyr_video_t* p, uint32_t d) {
  mw_flag_wait_clear(PLYR_FLG_VDIR);
  p->play.direction = d;
  mw_flag_set(PLYR_FLG_VDIR);
}

void plyr_video_pbmgr_init(plyr_video_t* p) {
  p->pipe_state = 0;
  p->change_count = 0;
  p->open_during_change = 0;
  printk("Player video pipeline controller ready");
  printk("Playback video manager ready");
  p->vobj = p->aobj = -1;
  p->budget = 0xffffffffu;
  std::memset(p->reserve, 1, sizeof p->reserve);
  p->pip_streams = 0;
  p->extra_reserve = 0;
  p->demux_speed = default_demux_speed;
  p->arm_dec = 0;
  p->aset.cfg_b[0] = 3;
  p->aset.cfg_b[1] = p->aset.cfg_b[2] = p->aset.cfg_b[3] = 0;
  p->aset.cfg_w[0] = p->aset.cfg_w[1] = 0;
  p->aset.cfg_w[2] = 0x7fffffff;
  p->aset.cfg_last = 1;
  p->aset.routing = 2;
  p->aset.out_mode = 2;
  p->audio_out = 2;
  std::memset(&p->open, 0, sizeof p->open);
  p->disp_limit[0] = 50;
  p->disp_limit[1] = 4;
  p->hdmi_rate = 48000;
  p->align[0] = p->align[1] = 1;
  p->pip_buf[0] = p->pip_buf[1] = -1;
  p->pip_obj[0] = p->pip_obj[1] = -1;
  mw_flag_set(PLYR_FLG_LOCK | PLYR_FLG_VSTATE | PLYR_FLG_VDIR | PLYR_FLG_SSTATE);
}

int plyr_video_flow(uint32_t code, uint32_t param, plyr_video_t* p) {
  code &= ~0x00ff0000u;
  if (code & PLYR_CODE_TRANSIT)
    plyr_video_pipe_control(code, param, p);
  else
    plyr_video_pbmgr_cmd(code, param, p);
  return 0;
}

namespace {

void cmd_open(uint32_t param, plyr_video_t* p) {
  auto* blk = static_cast<uint32_t*>(plyr_block_of(param));
  plyr_open_params_t o{};
  if (blk) {
    std::memcpy(&o, blk, sizeof o);
    plyr_mpl_free(blk);
  }
  const uint32_t s = plyr_video_state(p);
  if (s == PLYR_V_IDLE) {
    dly_tsk(100);
    release_name(o);
    return;
  }
  p->open_during_change = 1;
  if (s == PLYR_V_CLOSED) {
    plyr_stop_dec_wait_idle();
    plyr_video_alloc_bufs(p);
    std::memset(&p->play, 0, sizeof p->play);
    std::memset(&p->saved, 0, sizeof p->saved);
    std::memset(p->disp, 0, sizeof p->disp);
    p->play.state = PLYR_V_CLOSED;
  } else if (p->change_count) {
    const uint32_t keep = p->play.state;
    std::memset(&p->play, 0, sizeof p->play);
    std::memset(&p->saved, 0, sizeof p->saved);
    std::memset(p->disp, 0, sizeof p->disp);
    p->play.state = keep;
  }
  p->open = o;
  plyr_video_open(p);
  release_name(p->open);
  std::memset(&p->open, 0, sizeof p->open);
}

}  // namespace

int plyr_video_pbmgr_cmd(uint32_t code, uint32_t param, plyr_video_t* p) {
  mw_flag_wait_clear(PLYR_FLG_LOCK);
  switch (code) {
    case MW_PLYR_VOUT_PRE_CHANGE_CHANGED:
      if ((param >> 16) == 1) {
        printk("MW_PLYR_VOUT_PRE_CHANGE_CHANGED: lcd_rotate");
      } else {
        dly_tsk(200);
        p->open_during_change = 0;
        plyr_stmgr_send(PLYR_VOUT_CHANGED_STEP, p->instance, param);
      }
      break;
    case PLYR_VOUT_CHANGED_STEP:
    case PLYR_VOUT_CHANGE_DONE: plyr_video_vout_step(code, param, p); break;
    case PLYR_CMD_OPEN: cmd_open(param, p); break;
    case PLYR_CMD_TRICK: plyr_video_trickplay(PLYR_SUB_TRICK, param, p); break;
    case PLYR_CMD_FWD: plyr_video_trickplay(PLYR_SUB_FWD, param, p); break;
    case PLYR_CMD_BWD: plyr_video_trickplay(PLYR_SUB_BWD, param, p); break;
    case PLYR_CMD_PAUSE: plyr_video_trickplay(PLYR_SUB_PAUSE, param, p); break;
    case PLYR_CMD_STEP: plyr_video_trickplay(PLYR_SUB_STEP, param, p); break;
    case PLYR_CMD_STOP: plyr_video_trickplay(PLYR_SUB_STOP, param, p); break;
    case PLYR_CMD_SEEK: plyr_video_trickplay(PLYR_SUB_SEEK, param, p); break;
    case PLYR_CMD_SEEK_SEG: plyr_video_trickplay(PLYR_SUB_SEEK_SEG, param, p); break;
    case PLYR_CMD_PAN_ZOOM: {
      auto* b = static_cast<uint32_t*>(plyr_block_of(param));
      const uint32_t pan = b ? b[0] : 0, factor = b ? b[1] : 100;
      plyr_mpl_free(b);
      plyr_video_pan_zoom(pan, factor, p);
      break;
    }
    case PLYR_CMD_EOS:
    case PMSG_VIDEO_PLIST_EOS: {
      auto* b = static_cast<uint32_t*>(plyr_block_of(param));
      const uint64_t t = b ? b[0] : 0;
      const uint32_t kind = b ? b[1] : 0;
      plyr_mpl_free(b);
      if (code == PLYR_CMD_EOS)
        plyr_video_eos(t, kind, p);
      else
        plyr_video_iav_plist_eos(t, kind, p);
      break;
    }
    case DSP_RUN_TIME_ERROR:
    case PLYR_AUDIO_RUN_TIME_ERROR: plyr_video_error_force_stop(p); break;
    default: break;
  }
  mw_flag_set(PLYR_FLG_LOCK);
  return 0;
}

int plyr_video_open(plyr_video_t* p) {
  const char16_t* name = open_name(p);
  if (name == nullptr) return -1;
  const bool decoding = iav_get_dec_state_locked() == 1;
  std::memset(p->dmx_counter, 0, sizeof p->dmx_counter);
  // A play list: its first entry is the file; the sample rate is that of
  // the first entry with audio.
  int kind = 0;
  QMV_format_cmd(MW_FMT_MEDIA_TYPE, mw_arg_of(&kind), mw_arg_of(name));
  char16_t first[64] = {};
  uint32_t plist_rate = 0;
  const char16_t* file = name;
  if (kind == MEDIA_TYPE_PLAYLIST) {
    QMV_plist_cmd(0xbd001027, mw_arg_of(name), p->open.stream);
    // The entries are the list's marks: {name out, 64, index out}.
    int32_t mark = 0;
    const mw_arg rq[3] = {mw_arg_of(first), 64, mw_arg_of(&mark)};
    QMV_plist_cmd(0xbd00101a, mw_arg_of(rq), 0);
    const int count = QMV_plist_cmd(0xbd00102e, 0, 0);
    char16_t entry[64] = {};
    std::memcpy(entry, first, sizeof entry);
    for (int i = 0; i < count && plist_rate == 0; ++i) {
      FMT_MOVIE_CTX* mc = nullptr;
      if (QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&mc), mw_arg_of(entry)) == 0 && mc && mc->parsed) {
        if (fmt_movie_t* m = plyr_movie_of(mc); m && m->audio_rate) plist_rate = m->audio_rate;
      }
      const mw_arg nx[3] = {mw_arg_of(entry), 64, mw_arg_of(&mark)};
      if (i + 1 >= count || QMV_plist_cmd(0xbd00101e, mw_arg_of(nx), 0) < 0) break;
    }
    QMV_plist_cmd(0xbd00101a, mw_arg_of(rq), 0);
    QMV_plist_cmd(0xbd001028, mw_arg_of(name), 1);
    file = first;
  }
  FMT_MOVIE_CTX* mc = nullptr;
  if (QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&mc), mw_arg_of(file)) != 0 || mc == nullptr) {
    printk("PLYR_VIDEO: cannot get the media of the file");
    return -1;
  }
  if (!mc->parsed) {
    const FMT_DESC* fmt = nullptr;
    QMV_format_cmd(MW_FMT_GET, p->open.format, mw_arg_of(&fmt));
    FMT_MEDIA_INFO_REQ rq{fmt, mc, p->open.stream, p->open.stream};
    QMV_format_cmd(MW_FMT_MEDIA_INFO, mw_arg_of(&rq), 0);
    QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&fmt), 0);
  }
  p->media = mc;
  fmt_movie_t* m = plyr_video_movie(p);
  const int32_t w = m ? int32_t(m->width) : int32_t(mc->info.width);
  const int32_t h = m ? int32_t(m->height) : int32_t(mc->info.height);
  if (!decoding || w != p->src_w || h != p->src_h) {
    p->src_w = w;
    p->src_h = h;
    p->zoom_cx = w / 2;
    p->zoom_cy = h / 2;
    p->zoom = 100;
  }
  // Error counters and the decode set-ups.
  p->dm.error_events = 0;
  p->dm.error_reported = 0;
  std::memset(p->vdec_setup, 0, sizeof p->vdec_setup);
  p->vdec_setup[0] = 6;
  p->vdec_setup[1] = uint32_t(p->vobj);
  const uint32_t akind = m ? m->audio_type : 0;
  p->aset.obj = uint32_t(p->aobj);
  // PCM goes to the decoder of its sample order: big-endian 16-bit samples
  // (a QuickTime 'twos' track) to the big-endian one, all others (AVI,
  // 'sowt', the camera's own) to the little-endian one. IMA ADPCM takes
  // its block's sample count from the media.
  const bool pcm_be = akind == 1 && m && m->audio_be && m->audio_bits == 16;
  p->aset.type = akind == 0x11 ? 0x60 : akind == 1 ? (pcm_be ? 0x70 : 0) : 0x20;
  p->aset.block_samples = akind == 0x11 && m ? m->frmsz_a : 0;
  // The decoded frame of the type (the stream reserve, flag 1, is the
  // decoder's input room for every type and always above the limit).
  const uint32_t fsize = audio_get_dec_frame_size(uint8_t(p->aset.type), 0);
  if (fsize > 8192) printk("plyr_video_open(): !!!AUDIO_FRAME_SIZE %u is not enough!!!", 8192u);
  p->audio_rate = plist_rate ? plist_rate : (m && m->audio_rate && akind) ? m->audio_rate : 48000;
  p->aset.rate = p->aset.rate2 = p->audio_rate;
  p->aset.bitrate = m && m->audio_bitrate ? m->audio_bitrate : 128000;
  p->aset.bits = m && m->audio_bits ? m->audio_bits : 16;
  p->aset.chmode = channel_mode(m ? m->audio_channels : 2);
  // AC-3 goes to its own decoder, routed and mixed as the audio output
  // setting says; every other sound plays in stereo (the routing and mode
  // an AC-3 file before left are not kept).
  if (akind == 0x2000) {
    p->aset.type = 0x50;
    p->aset.routing = p->audio_out & 0xfu;
    if (p->audio_out != 0) p->aset.routing_set = 1;
    p->aset.out_mode = plyr_audio_type_to_mode(p->audio_out);
  } else {
    p->aset.routing = p->aset.out_mode = 2;
  }
  if (p->vobj > 0) iavobj_flush(uint32_t(p->vobj));
  if (p->aobj > 0) iavobj_flush(uint32_t(p->aobj));
  if (m) {
    m->video_obj = uint32_t(p->vobj);
    m->audio_obj = uint32_t(p->aobj);
    m->feed = iavobj_feed_ops();
  }
  plyr_video_read_channels(p);
  std::memset(&p->rescale, 0, sizeof p->rescale);
  plyr_video_setup_channels(0, p);
  if (adec_aout_is_active()) adec_aout_stop_release();
  if (!p->capture[0] && p->vobj > 0) {
    dsp_h264_decode_setup_rec s{};
    s.obj_id1 = uint32_t(p->vobj);
    s.selector = 1;
    iav_h264_decode_setup(&s);
  }
  // The audio decoder set up with the audio object, so the demultiplexer
  // can fill that object before play starts.
  if (p->aobj > 0 && akind) plyr_audio_setup(p);
  plyr_video_hdmi_rate(p->audio_rate, p);
  (void)out_rate_number;
  std::memset(p->dec_desc, 0, sizeof p->dec_desc);
  p->dec_desc[0] = 0xffffffffu;
  std::memset(&p->speed_rec, 0, sizeof p->speed_rec);
  // The DeMux Manager opens the file (or play list) as one time line.
  void* blk = nullptr;
  if (mw_plyr_mpl_hdlr(8, &blk) == 0) {
    auto* b = static_cast<uint32_t*>(blk);
    b[0] = p->open.name;  // the name block stays ours until the open returns
    b[1] = p->open.format;
    plyr_video_demux_request(PLYR_DMX_OPEN, dram_bus(blk), p);
  }
  plyr_video_set_state(p, PLYR_V_READY);
  if (p->pip_enable) plyr_post(PLYR_MSG_WINDOWS);
  p->play.target = 0;
  p->play.frame_dur = uint32_t(QMV_format_cmd(MW_FMT_FRAME_TICKS, 0, mw_arg_of(mc)));
  p->audio_active = 0;
  // Only an audio decoder that was set up has a stop to wait for (a movie
  // without sound would wait out the whole time-out at every open).
  if (adec_aout_is_active()) adec_aout_wait_stopped();
  return 0;
}

int plyr_video_close(plyr_video_t* p) {
  const uint32_t s = plyr_video_state(p);
  if (s <= PLYR_V_CLOSED || s == PLYR_V_FILE_CLOSED) return 0;
  if (s != PLYR_V_READY && s != PLYR_V_STOPPED && s != PLYR_V_OUTPUT_CHANGE)
    printk("PLYR_VIDEO: Close at error state %d", int(s));
  if (p->vobj > 0) {
    iavobj_clr_frame_thresh(uint32_t(p->vobj));
  }
  mw_flag_wait_clear(PLYR_FLG_DMGR);
  mw_flag_set(PLYR_FLG_DMGR);
  plyr_video_demux_request(PLYR_DMX_CLOSE, 0, p);
  if (p->hdmi_rate != 48000) {
    if (plyr_hdmi_channel()) plyr_chan_notify(1, plyr_routing_notice(p->aset.routing), 48000);
    adec_set_wakeup_flag();
  }
  p->hdmi_rate = 48000;
  plyr_video_set_state(p, PLYR_V_FILE_CLOSED);
  return 0;
}

int plyr_video_trickplay(uint32_t sub, uint32_t param, plyr_video_t* p) {
  p->result = 0;
  uint32_t s = plyr_video_state(p);
  if (sub == PLYR_SUB_FWD || sub == PLYR_SUB_BWD) {
    if (p->play.speed > PLYR_SPEED_NORMAL && param <= PLYR_SPEED_NORMAL) p->slowed = 1;
    if (param != p->play.speed) {
      p->play.speed = param;
      p->same_speed = 0;
    } else {
      p->same_speed = 1;
    }
  }
  if (s == PLYR_V_END_WAIT) s = p->saved.state;
  if (s == PLYR_V_STOPPED) {
    const uint32_t dir = plyr_video_direction(p);
    if ((sub == PLYR_SUB_BWD && dir == 0) || (sub == PLYR_SUB_FWD && dir == 1)) {
      plyr_post(PLYR_MSG_NOT_PLAYING);
      s = p->saved.state;
    } else if (sub == PLYR_SUB_SEEK || sub == PLYR_SUB_SEEK_SEG || sub == PLYR_SUB_STEP) {
      plyr_post(PLYR_MSG_NOT_PLAYING);
      s = PLYR_V_PAUSE;
    } else if (sub == PLYR_SUB_PAUSE) {
      p->result = -1;
    }
  }
  switch (s) {
    case PLYR_V_READY: p->result = plyr_video_ready_hdlr(sub, param, p); break;
    case PLYR_V_PLAY: p->result = plyr_video_play_hdlr(sub, param, p); break;
    case PLYR_V_PAUSE: p->result = plyr_video_pause_hdlr(sub, param, p); break;
    case PLYR_V_FWD_SCAN:
    case PLYR_V_BWD_SCAN: p->result = plyr_video_scan_hdlr(sub, param, p); break;
    case PLYR_V_STOPPED:
      if (sub == PLYR_SUB_STOP) break;
      if (sub == PLYR_SUB_PAUSE) break;
      dly_tsk(50);
      break;
    default: dly_tsk(50); break;
  }
  if (sub == PLYR_SUB_STOP) {
    plyr_video_close(p);
    if (param == 0) {
      plyr_stop_dec_wait_idle();
      for (int32_t* o : {&p->vobj, &p->aobj, &p->pip_obj[0], &p->pip_obj[1]})
        if (*o > 0) {
          iavobj_delete(uint32_t(*o));
          *o = -1;
        }
      plyr_video_set_state(p, PLYR_V_CLOSED);
    }
  }
  return p->result;
}

int plyr_video_func(uint32_t code, mw_arg param, plyr_video_t* p) {
  switch (code) {
    case PLYR_FUNC_WAIT_VOUT: {
      for (uint32_t i = 0; i < 3000; ++i) {
        mw_flag_wait_clear(PLYR_FLG_LOCK);
        const uint32_t n = p->change_count;
        mw_flag_set(PLYR_FLG_LOCK);
        if (n == 0) return 0;
        dly_tsk(1);
      }
      printk("plyr_video_pbmgr_wait_vout_reset(): Cannot wait vout reset.");
      return 0;
    }
    case PLYR_FUNC_RESULT: {
      const int r = p->result;
      mw_flag_set(PLYR_FLG_RESULT_TAKEN);
      return r;
    }
    case PLYR_FUNC_ZOOM_CHECK: {
      const auto* b = mw_ptr<const int32_t>(param);
      if (b == nullptr) return -1;
      plyr_video_read_channels(p);
      const bool one = (p->ch0_active != 0) != (p->ch1_active != 0);
      if (one) return plyr_video_zoom(p->ch1_active ? 1u : 0u, b[0], b[1], b[2], p);
      const int a = plyr_video_zoom(1, b[0], b[1], b[2], p);
      const int c = plyr_video_zoom(0, b[0], b[1], b[2], p);
      if (a == -1 || c == -1) return -1;
      if (a == -2 || c == -2) return -2;
      return a | c;
    }
    case PLYR_FUNC_CAPTURE_READY: {
      const uint32_t s = plyr_video_state(p);
      if (s == PLYR_V_PAUSE) return p->dmx_counter[2] > 1 ? 1 : 0;
      if (s == PLYR_V_END_WAIT && p->saved.state == PLYR_V_PAUSE) {
        dly_tsk(50);
        return 1;
      }
      return 0;
    }
    case PLYR_FUNC_PLAY_TIME: {
      const uint32_t s = plyr_video_state(p);
      if (s == PLYR_V_STOPPED)
        return int(
            (plyr_video_direction(p) == 0 ? plyr_video_demux_last_video_end(p) : plyr_video_demux_first_video_end(p)) /
            90);
      if (s == PLYR_V_OUTPUT_CHANGE) return int(p->play.target / 90);
      if (iav_get_dec_state_locked() == 0) return 0;
      // Not a wait loop: the reading follows the DSP word's wrap count into
      // the wrap record, so the time goes on past 2^29 ticks.
      for (uint32_t i = 0; i < PLYR_WAIT_POLLS; ++i) {
        const uint64_t t = plyr_video_get_vpts(0, p);
        if (t != PLYR_NO_TIME) return int(t / 90);
        if (p->play.target != PLYR_NO_TIME) return int(p->play.target / 90);
        dly_tsk(17);
      }
      return 0;
    }
    case PLYR_FUNC_PIPE_STATE: {
      mw_flag_wait_clear(PLYR_FLG_LOCK);
      const int s = p->pipe_state;
      mw_flag_set(PLYR_FLG_LOCK);
      return s;
    }
    case PLYR_FUNC_STATE: return int(plyr_video_state(p));
    case PLYR_FUNC_CONST: return 0x180000;
    case PLYR_FUNC_DEMUX_SPEED: {
      auto fn = reinterpret_cast<int (*)(uint32_t, uint32_t)>(param);
      if (fn == nullptr) {
        printk("plyr_video_register_get_demux_speed_hdlr(): hdlr == NULL");
        return -1;
      }
      p->demux_speed = fn;
      return 0;
    }
    case PLYR_FUNC_PIP_ENABLE: p->pip_enable = uint32_t(param); return 0;
    case PLYR_FUNC_PIP_LAYOUT: p->pip_layout = uint32_t(param); return 0;
    case PLYR_FUNC_WIN_CH1:
    case PLYR_FUNC_WIN_CH0: {
      void* out = mw_ptr<void>(param);
      if (out == nullptr) return -1;
      std::memcpy(out, p->win_rec[code == PLYR_FUNC_WIN_CH1 ? 1 : 0], 32);
      return 0;
    }
    case PLYR_FUNC_AUDIO_CFG: {
      const auto* b = mw_ptr<const uint8_t>(param);
      if (b == nullptr) return -1;
      std::memcpy(p->aset.cfg_b, b, 4);
      std::memcpy(p->aset.cfg_w, b + 4, 8);
      p->aset.cfg_last = b[12];
      return 0;
    }
    case PLYR_FUNC_IAV_BUDGET: {
      const auto* b = mw_ptr<const uint8_t>(param);
      if (b == nullptr) return -1;
      uint32_t max = 0, extra = 0;
      std::memcpy(&max, b, 4);
      std::memcpy(&extra, b + 12, 4);
      static const uint32_t kRes[4] = {0x180000, 0x80000, 0x80000, 0x100000};
      uint32_t min = extra + 1024;
      for (int i = 0; i < 4; ++i)
        if (b[4 + i]) min += kRes[i];
      if (max <= min) {
        printk("PLYR_VIDEO_FUNC: iav max sz %d is smaller than min sz %d Bytes", int(max), int(min));
        return -1;
      }
      p->budget = max;
      std::memcpy(p->reserve, b + 4, 4);
      p->pip_streams = b[8];
      p->extra_reserve = extra;
      return 0;
    }
    case PLYR_FUNC_VOUT_CHANGE_A:
    case PLYR_FUNC_VOUT_CHANGE_B: return plyr_video_pbmgr_vout_change_invalid(uint32_t(param), p);
    case PLYR_FUNC_MEDIA_INFO: {
      void* out = mw_ptr<void>(param);
      if (out == nullptr) return -1;
      std::memset(out, 0, 128);
      if (p->media) std::memcpy(out, p->media, 128);
      return 0;
    }
    case PLYR_FUNC_MAX_ZOOM: {
      const auto* b = mw_ptr<const uint32_t>(param);
      return b ? plyr_video_max_zoom(b[0], b[1], p) : -1;
    }
    case PLYR_FUNC_AUDIO_OUT: p->audio_out = uint32_t(param); return 0;
    case PLYR_FUNC_ALIGN: plyr_video_set_align(uint32_t(param), p); return 0;
    case PLYR_FUNC_PIP_BUF: {
      const auto* b = mw_ptr<const uint32_t>(param);
      if (b == nullptr || b[0] > 1 || p->pip_buf[b[0]] < 0) return -1;
      mw_ext_cmd(0xc6001010, mw_arg(p->pip_buf[b[0]]), b[1]);
      mw_ext_cmd(0xc6001014, mw_arg(p->pip_buf[b[0]]), b[2]);
      return 0;
    }
    case PLYR_FUNC_3D: p->side_by_side = uint8_t(param); return 0;
    default: return 0;
  }
}
