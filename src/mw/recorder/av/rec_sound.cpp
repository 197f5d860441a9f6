// The sound recorder kind.
#include "src/mw/recorder/av/rec_sound.h"

#include <cstring>

#include "kernel.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/audio_task.h"
#include "src/audio/mw_audio.h"
#include "src/base/printk.h"
#include "src/audio/iav_audio.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/core/rec_audio.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/streams/mw_stream.h"
#include "src/base/mem_as.h"

namespace {

constexpr uint32_t kMaxSizeLimit = 3750;
constexpr uint32_t kSoundMuxContexts = 2;

// Predeclared helpers.
int sound_state(rec_sound_ctx_t* c, uint32_t target, uint32_t flags);
int sound_start(rec_sound_ctx_t* c);
int sound_stop(rec_sound_ctx_t* c);
int encoder_setup(rec_sound_ctx_t* c);
int mux_setup(rec_sound_ctx_t* c);
void mux_release(rec_sound_ctx_t* c, mmgr_ctx_t* m);
int sound_mux_handler(uint32_t code, uint32_t param, void* slot);
int sound_transit_handler(uint32_t code, uint32_t param, int index);

int transit_init() { return 0; }
int transit_second() { return -1; }
int transit_third(uint32_t one) { return one == 1 ? 0 : -1; }
int mux_init() { return 0; }

const rec_transit_ops_t kTransit = {transit_init, transit_second, transit_third, sound_transit_handler};
const rec_mux_ops_t kMux = {mux_init, sound_mux_handler};

int sound_init();
int sound_create(uint32_t pipe_id) { return rec_kind_create(&rec_sound_kind, pipe_id); }
int sound_release(int handle) { return rec_kind_release(&rec_sound_kind, handle); }
int sound_set(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_sound_kind); }
int sound_get(int, uint32_t, mw_arg) { return rec_kind_setget(&rec_sound_kind); }
int sound_mux(uint32_t code, uint32_t param, void* slot) { return rec_kind_mux(&rec_sound_kind, code, param, slot); }
int sound_transit(uint32_t code, uint32_t param, int handle) {
  return rec_kind_transit(&rec_sound_kind, code, param, handle);
}
int sound_wait(int h, uint32_t mask, int32_t tmo) { return rec_kind_wait_flag(&rec_sound_kind, h, mask, tmo); }
int sound_signal(int h, uint32_t mask) { return rec_kind_signal_flag(&rec_sound_kind, h, mask); }

int sound_init() {
  rec_kind_t* k = &rec_sound_kind;
  if (k->initialised) {
    printk("mw_recorder_init: Already initialized");
    return -1;
  }
  if (rec_kind_startup(k, "mw_recorder_init: can't create mutex", "mw_sound_recorder_init: allocate context fail") != 0)
    return -1;
  const char* fail = "mw_sound_recorder_init: allocate context fail";
  for (int i = 0; i < k->max_inst; ++i) {
    rec_sound_ctx_t* c = rec_sound_ctx(i);
    c->audio = static_cast<rec_audio_cfg_t*>(rec_alloc(sizeof(rec_audio_cfg_t), fail));
    if (c->audio == nullptr) return -1;
    rec_audio_defaults(c->audio);
    const char16_t ext[5] = {u'W', u'A', u'V', 0, 0};
    std::memcpy(c->ext, ext, sizeof ext);
    c->words[0] = c->words[1] = 0;
    c->mux =
        static_cast<rec_sound_mux_t*>(rec_alloc(sizeof(rec_sound_mux_t), "mw_av_recorder_init: allocate context fail"));
    if (c->mux == nullptr) return -1;
    c->mux->count = kSoundMuxContexts;
    c->mux->ctx = static_cast<mmgr_ctx_t*>(
        rec_alloc(kSoundMuxContexts * sizeof(mmgr_ctx_t), "mw_mmgr_init: allocating context of mmgr failed"));
    c->mux->rec = static_cast<fmt_sound_t*>(
        rec_alloc(kSoundMuxContexts * sizeof(fmt_sound_t), "mw_mmgr_init: allocating context of sound failed"));
    if (c->mux->ctx == nullptr || c->mux->rec == nullptr) return -1;
    c->word1850 = 1850;
    c->size_limit = kMaxSizeLimit;
    c->slot = -1;
  }
  k->initialised = 1;
  return 0;
}

// ---- state function ----------------------------------------------------------------

int encoder_setup(rec_sound_ctx_t* c) {
  rec_audio_cfg_t* a = c->audio;
  const uint32_t frame_bytes = audio_get_enc_frame_size(a->format);
  const uint32_t fs = a->mode ? a->frame_size : audio_get_enc_frame_samples(a->format);
  const uint32_t rate = a->format == 0x22 ? 24 : 48;
  const uint32_t notify = a->mode ? 1 : (a->rate / 1024 != 0 ? a->rate / 1024 : 1);
  uint32_t bs = rate * fs * 5;
  uint32_t desc = rate * 160;
  // The encoder reports every `notify` frames: the ring holds three
  // reports' worth of its largest frames (linear PCM frames are far larger
  // than the coded ones the sizes above are made for), in whole slots.
  if (frame_bytes != 0) {
    if (bs < 3 * notify * frame_bytes) bs = 3 * notify * frame_bytes;
    bs = (bs / frame_bytes) * frame_bytes;
    if (desc < 3 * notify * 32) desc = 3 * notify * 32;
  }
  const uint32_t heap = mw_mpl_chk(MW_POOL_IAV);
  if (heap < bs + desc)
    printk("not enough freespace %d %d %d", static_cast<int>(heap), static_cast<int>(bs), static_cast<int>(desc));
  c->audio_obj = iavobj_create(bs, desc);
  if (c->audio_obj == 0) {
    printk("REC_state: no audio IAV object");
    return -1;
  }
  mw_wait_beep_done();
  uint32_t channels = 0;
  audio_chmode_to_count(a->chmode, &channels, nullptr, nullptr, 0);
  aenc_setup_t s{};
  s.type = a->format;
  s.rate = a->rate;
  s.in_chmode = s.capture_chmode = s.enc_chmode = a->chmode;
  s.self_start = 1;
  s.notify_interval = notify;
  s.sample_bits = a->bits != 0 ? a->bits : 16;
  s.aac_bitrate = a->bitrate;
  s.iav_obj = c->audio_obj;
  if (a->format == 0x50) rec_audio_ac3_coding(a->chmode, &s);
  if (iav_audio_enc_setup(&s) != 0) {
    printk("REC_state: audio encoder set-up refused");
    iavobj_delete(c->audio_obj);
    c->audio_obj = 0;
    return -1;
  }
  aenc_set_iav_obj(static_cast<uint32_t>(mmgr_queue), s.notify_interval);
  return 0;
}

// Takes and fills a mux context for the recording; 0 or -1.
int mux_setup(rec_sound_ctx_t* c) {
  rec_sound_mux_t* d = c->mux;
  mmgr_ctx_t* m = nullptr;
  for (uint8_t i = 0; i < d->count; ++i) {
    if (!d->ctx[i].used) {
      m = &d->ctx[i];
      std::memset(m, 0, sizeof *m);
      m->used = 1;
      m->index = m->priv_index = i;
      break;
    }
  }
  if (m == nullptr) {
    printk("mw_mmgr_get_context: too many instances");
    return -1;
  }
  fmt_sound_t* r = &d->rec[m->priv_index];
  std::memset(r, 0, sizeof *r);
  m->type = MMGR_CTX_SOUND;
  r->type = MMGR_CTX_SOUND;
  m->priv = r;
  m->handle = c->hdr.index;
  const int slot = mw_mmgr_mark(c->hdr.pipe_id, c->hdr.index, m);
  if (slot < 0) {
    printk("mw_mmgr_get_mmgrmgr_context: too many instances");
    std::memset(m, 0, sizeof *m);
    return -1;
  }
  m->slot = slot;
  c->slot = slot;
  c->run = m;
  // The handshake with the mux side: the slot's last recording is over.
  recorder_wait_flags(MMGR_FLG_IDLE, rec_module.state_timeout, slot);
  recorder_set_flags(MMGR_FLG_IDLE, slot);
  r->format_param = c->format;
  r->size_limit_kb = c->size_limit * 1024;
  std::memcpy(r->ext, c->ext, sizeof r->ext);
  r->sink_ctx = stream_context_get();
  if (r->sink_ctx == nullptr || mw_stream_cmd(MW_STREAM_GET, c->stream, mw_arg_of(&r->sink)) != 0) return -1;
  if (QMV_format_cmd(MW_FMT_GET, c->format, mw_arg_of(&m->fmt)) != 0) return -1;
  if (QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&m->inst), 0) != 0 || m->inst == nullptr) return -1;
  m->inst->kind = MMGR_CTX_SOUND;
  m->inst->media = r;
  m->inst->inst = nullptr;
  const rec_audio_cfg_t* a = c->audio;
  uint32_t channels = 0;
  audio_chmode_to_count(a->chmode, &channels, nullptr, nullptr, 0);
  r->channels = channels;
  r->sample_rate = a->rate;
  r->bits = a->bits != 0 ? a->bits : 16;
  r->block_samples = 1024;
  r->rate_value = a->rate_code[0];
  switch (a->format) {
    case 0x00:
      r->wav_tag = FMT_WAV_TAG_PCM;
      r->byte_rate = r->sample_rate * channels * r->bits / 8;
      break;
    case 0x60:
      r->wav_tag = FMT_WAV_TAG_IMA_ADPCM;
      r->block_samples = 2041;
      r->byte_rate = channels * 1024 * r->sample_rate / 2041;
      break;
    case 0x21:
    case 0x22:
      r->wav_tag = FMT_WAV_TAG_NONE;
      r->sample_rate /= 2;
      r->byte_rate = a->bitrate / 8;
      break;
    default:
      r->wav_tag = FMT_WAV_TAG_NONE;
      r->byte_rate = a->bitrate / 8;
      break;
  }
  r->iav_obj = c->audio_obj;
  r->frames = iavobj_frame_ops();
  r->bits_base = get_bitbuffer_base(c->audio_obj);
  r->bits_limit = get_bitbuffer_limit(c->audio_obj);
  r->size_word = (get_descbuffer_length(c->audio_obj) / 32) * 3 / 4;
  return 0;
}

void mux_release(rec_sound_ctx_t* c, mmgr_ctx_t* m) {
  if (m == nullptr || !m->used) return;
  if (m->type != MMGR_CTX_SOUND) {
    printk("ctx_type error at rel_movie_context");
    return;
  }
  auto* r = static_cast<fmt_sound_t*>(m->priv);
  if (r != nullptr && r->sink_ctx != nullptr) {
    stream_context_release(r->sink_ctx);
    r->sink_ctx = nullptr;
  }
  if (m->inst != nullptr) QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(m->inst), 0);
  if (m->slot >= 0) mw_mmgr_unmark(m->slot);
  std::memset(m, 0, sizeof *m);
  m->slot = -1;
  if (c->run == m) c->run = nullptr;
}

int sound_start(rec_sound_ctx_t* c) {
  if (mw_stmgr_cmd(0xb8001005, 0xb8001011, static_cast<mw_arg>(rec_module.state_timeout)) != 0)
    printk("REC_state: Can't get resource to audio record");
  rec_audio_path_on();
  if (encoder_setup(c) != 0 || mux_setup(c) != 0) {
    if (c->run != nullptr) mux_release(c, c->run);
    if (c->audio_obj != 0) {
      aenc_ain_stop_release();
      iavobj_delete(c->audio_obj);
      c->audio_obj = 0;
    }
    rec_audio_path_off();
    mw_stmgr_cmd(0xb8001006, 0xb8001011, 0);
    return -1;
  }
  mw_mmgr_post(RMSG_START_SOUND, c->size_limit, 0);
  iavobj_set_mem_out_type(rec_stm_queue, c->audio_obj, 2, static_cast<fmt_sound_t*>(c->run->priv)->size_word);
  iav_audio_enc_start();
  return 0;
}

int sound_stop(rec_sound_ctx_t* c) {
  mw_wait_beep_done();
  iav_audio_enc_stop();
  // The mux side closes the file on the end of the stream: wait for it.
  const int slot = c->slot;
  if (slot >= 0) {
    if (recorder_mmgr_poll_flags(MMGR_FLG_IDLE, slot, REC_SOUND_STOP_WAIT_MS) != 0) {
      printk("REC_state: sound file not closed in time");
    }
  }
  audio_encode_chksta_rdy();
  aenc_ain_stop_release();
  rec_audio_path_off();
  mw_stmgr_cmd(0xb8001006, 0xb8001011, 0);
  c->slot = -1;
  return 0;
}

int sound_state(rec_sound_ctx_t* c, uint32_t target, uint32_t flags) {
  int r = -1;
  if (c->hdr.state == REC_SOUND_IDLE && target == REC_SOUND_RECORDING) {
    r = sound_start(c);
  } else if (c->hdr.state == REC_SOUND_RECORDING && target == REC_SOUND_IDLE) {
    r = sound_stop(c);
  }
  if (r == 0) c->hdr.state = static_cast<uint8_t>(target);
  if ((flags & REC_FLAG_QUIET) == 0 && r != -3) mw_msgmgr_post(REC_EVT_STATE + c->hdr.state, 0, 0);
  if ((flags & REC_FLAG_SYNC) != 0) set_flg(c->hdr.flag, REC_FLG_REACHED);
  return r;
}

int sound_transit_handler(uint32_t code, uint32_t param, int index) {
  rec_sound_ctx_t* c = rec_sound_ctx(index);
  if (c == nullptr) return -1;
  switch (code) {
    case REC_STM_TRANSIT: {
      if (rec_kind_wait_flag(&rec_sound_kind, index, REC_FLG_IDLE, rec_module.state_timeout) != 0) return -1;
      const int r = sound_state(c, param & 0xffff, param & REC_FLAG_MASK);
      set_flg(c->hdr.flag, REC_FLG_IDLE);
      return r;
    }
    case MW_REC_STM_NO_SPACE:
      if (c->hdr.state != 1) {
        mw_msgmgr_post(REC_EVT_NO_SPACE, 0, 0);
        return sound_state(c, 1, 0x180000);
      }
      return 0;
    case IAV_MSG_UNSAVED_OVER: mw_msgmgr_post(REC_EVT_BUFFER_WARN, 0, 0); return sound_state(c, 0, REC_FLAG_QUIET);
    case MW_REC_STM_STORAGE_FULL: mw_msgmgr_post(REC_EVT_STORAGE_STOP, 0, 0); return sound_state(c, 0, REC_FLAG_QUIET);
    case MW_REC_STM_WRITE_FAIL: mw_msgmgr_post(REC_EVT_WRITE_FAIL, 0, 0); return 0;
    default: return -1;
  }
}

// ---- mux handler ---------------------------------------------------------------------

// The end of a sound file, whatever the reason: closed, released, idle.
void mux_finish(rec_sound_ctx_t* c, mmgr_ctx_t* m, bool close_format) {
  auto* r = static_cast<fmt_sound_t*>(m->priv);
  if (close_format && m->fmt != nullptr && m->fmt->close != nullptr && m->inst != nullptr) m->fmt->close(m->inst);
  if (r->sink != nullptr && r->sink_ctx != nullptr && m->state >= 2) r->sink->close(r->sink_ctx);
  c->busy = 0;
  if (r->iav_obj != 0) {
    iavobj_delete(r->iav_obj);
    if (c->audio_obj == r->iav_obj) c->audio_obj = 0;
    r->iav_obj = 0;
  }
  const int slot = m->slot;
  m->state = 0;
  mux_release(c, m);
  if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
}

int mux_first_frames(rec_sound_ctx_t* c, mmgr_ctx_t* m) {
  auto* r = static_cast<fmt_sound_t*>(m->priv);
  m->state = 2;
  const int root = mw_get_root();
  if (root < 0) {
    printk("MMGR: No storage present");
    mux_finish(c, m, false);
    return REC_SOUND_NO_NAME;
  }
  DMF_ID_PARAM h{static_cast<uint32_t>(root), 1};
  const mw_arg req[5] = {1, mw_arg_of(r->ext), mw_arg_of(r->name), FMT_SOUND_NAME_UNITS, 0};
  if (mw_dmf_cmd(DMF_DCF_CREATE_FILE, mw_arg_of(&h), mw_arg_of(req)) < 0) {
    mux_finish(c, m, false);
    return REC_SOUND_NO_NAME;
  }
  char name[FMT_SOUND_NAME_UNITS + 1];
  for (uint32_t i = 0; i <= FMT_SOUND_NAME_UNITS; ++i) {
    name[i] = i < FMT_SOUND_NAME_UNITS ? static_cast<char>(r->name[i]) : 0;
    if (name[i] == 0) break;
  }
  printk("%s created", name);
  c->busy = 1;
  static const char16_t kWrite[] = u"w";
  if (r->sink->open(r->sink_ctx, r->name, kWrite) != 0) {
    const mw_arg del[2] = {1, mw_arg_of(r->name)};
    m->state = 1;  // nothing to close
    mux_finish(c, m, false);
    mw_dmf_cmd(DMF_DCF_DEL_FILE, mw_arg_of(&h), mw_arg_of(del));
    return REC_SOUND_NO_FILE;
  }
  if (m->fmt->open(m->inst) != 0) {
    mux_finish(c, m, false);
    return REC_SOUND_NO_FILE;
  }
  return 0;
}

int sound_mux_handler(uint32_t code, uint32_t param, void* slot_arg) {
  auto* slot = static_cast<mmgr_slot_t*>(slot_arg);
  rec_sound_ctx_t* c = rec_sound_ctx(slot->handle);
  if (c == nullptr || c->mux == nullptr || slot->ctx_index >= c->mux->count) return 0;
  mmgr_ctx_t* m = &c->mux->ctx[slot->ctx_index];
  if (!m->used || m->type != MMGR_CTX_SOUND) return 0;
  (void)param;
  if (code == RMSG_START_SOUND && m->state == 0) {
    m->command = code;
    recorder_wait_flags(MMGR_FLG_IDLE, rec_module.state_timeout, m->slot);
    m->state = 1;
    return 0;
  }
  if (code != IAV_MSG_AUDIO_READY || m->state == 0) return 0;
  if (m->state == 1) {
    const int r = mux_first_frames(c, m);
    if (r != 0) return r;
  }
  const int r = m->fmt->process(m->inst, FMT_OP_FORWARD, 0, 0);
  if (r == -6) {
    auto* rec = static_cast<fmt_sound_t*>(m->priv);
    rec->eos = 1;
    char name[FMT_SOUND_NAME_UNITS + 1];
    for (uint32_t i = 0; i <= FMT_SOUND_NAME_UNITS; ++i) {
      name[i] = i < FMT_SOUND_NAME_UNITS ? static_cast<char>(rec->name[i]) : 0;
      if (name[i] == 0) break;
    }
    mux_finish(c, m, true);
    printk("%s closed", name);
  } else if (r == -3) {
    QMV_recorder_cmd(MW_REC_STM_STORAGE_FULL, 0, 0);
  }
  return 0;
}

}  // namespace

rec_kind_t rec_sound_kind = {
    0,
    0,
    1,
    &kTransit,
    &kMux,
    nullptr,
    sizeof(rec_sound_ctx_t),
    {"TSRA av_recorder has too many instances", "TSRA av private_context of recorder has NULL",
     "STM wait flag failed ErrorCode: %d", nullptr},
};

const rec_impl_t rec_sound_impl = {sound_init, sound_create,  sound_release, sound_set,    sound_get,
                                   sound_mux,  sound_transit, sound_wait,    sound_signal, rec_sound_cmd};

rec_sound_ctx_t* rec_sound_ctx(int handle) { return mem_as<rec_sound_ctx_t>(rec_kind_hdr(&rec_sound_kind, handle)); }

int rec_audio_cfg_set(rec_audio_cfg_t* a, const rec_audio_req_t* req) {
  if (req == nullptr) return -1;
  a->format = static_cast<uint8_t>(req->type);
  a->chmode = req->type == 0x20 || req->type == 0x21 || req->type == 0x22 ? static_cast<uint8_t>(req->channels) : 0;
  // Linear PCM and ADPCM take the channel field as well: the file's
  // channel count comes from it.
  if (req->type == 0x00 || req->type == 0x60 || req->type == 0x70) a->chmode = static_cast<uint8_t>(req->channels);
  a->rate = a->rate2 = a->rate3 = req->rate;
  a->rate_code[0] = a->rate_code[1] = static_cast<uint8_t>(req->rate_code);
  a->rate_flag = (req->rate_code & 0x10) != 0 ? 1 : 0;
  if (req->rate == 48000) {
    a->out_rate = 384000;
    a->out_byte = 7;
  } else {
    a->out_rate = 192000;
    a->out_byte = 2;
  }
  a->bits = req->bits;
  a->bitrate = req->bitrate;
  return 0;
}

int rec_sound_cmd(uint32_t code, int handle, mw_arg p) {
  rec_sound_ctx_t* c = rec_sound_ctx(handle);
  if (c == nullptr || c->audio == nullptr) return -1;
  auto word = [&](int i) {
    uint32_t v = 0;
    if (p != 0) std::memcpy(&v, mw_ptr<const uint8_t>(p) + 4 * i, 4);
    return v;
  };
  switch (code) {
    case MW_REC_GET_STATE: return c->hdr.state;
    case MW_REC_SET_FILE_FORMAT: {
      const rec_file_format_req_t* r = mw_ptr<const rec_file_format_req_t>(p);
      if (r == nullptr) return -1;
      c->format = r->format;
      if (r->name != nullptr) std::memcpy(c->ext, r->name, sizeof c->ext);
      return -1;
    }
    case MW_REC_SET_AUDIO_ENCODE: {
      rec_audio_req_t req{word(0), word(1), word(2), word(3), word(4), word(5)};
      return rec_audio_cfg_set(c->audio, &req);
    }
    case MW_REC_SET_STREAM_LIMIT_B:
      c->size_limit = static_cast<uint32_t>(p) > kMaxSizeLimit ? kMaxSizeLimit : static_cast<uint32_t>(p);
      return -1;
    case MW_REC_SET_STREAM: c->stream = word(1); return -1;
    case MW_REC_SET_AUDIO_MODE: c->audio->mode = static_cast<uint8_t>(p); return -1;
    case MW_REC_SET_AUDIO_PARAM:
      c->audio->format = 0xf0;
      c->audio->mode = 1;
      c->audio->rate = c->audio->rate2 = word(0);
      std::memcpy(c->audio->opt, &c->audio->rate, 4);
      c->audio->opt[4] = 4;
      c->audio->opt[5] = 0xff;
      c->audio->opt[6] = static_cast<uint8_t>(word(1));
      c->audio->frame_size = 2048;
      c->audio->word = word(2);
      return 0;
    case MW_REC_GET_AUDIO_INFO: {
      uint32_t* out = mw_ptr<uint32_t>(p);
      if (out == nullptr) return -1;
      out[0] = c->audio->format, out[1] = c->audio->chmode, out[2] = c->audio->rate, out[3] = c->audio->bits;
      return -1;
    }
    case MW_REC_SET_STREAM_FLAGS:
      c->stream_flags[0] = static_cast<uint8_t>(word(0));
      c->stream_flags[1] = static_cast<uint8_t>(word(0) >> 8);
      return -1;
    default: return -1;
  }
}
