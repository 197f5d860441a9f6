// Playback A/V synchronisation: the decode task's fetches.
#include "src/audio/dec/adec_sync.h"

#include "src/arch/arch.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/audio_task.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/iav/iav_audio_obj.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mqueue.h"

namespace {

uint32_t g_last_iav_pts, g_last_valid_pts;
uint32_t g_av_offset;
uint32_t g_dec_eos;

ID dec_mtx() { return audio_task_ids(AUDIO_TASK_DEC)->mutex; }

// Without an attached bitstream object the decoder reads the IAV decode
// object of its set-up (the player's audio object): its oldest descriptor.
uint32_t iav_desc_at() {
  const uint32_t id = adec_ctx()->iav_obj;
  return id ? iavobj_get_desc_rp(id) : 0xffffffffu;
}

// One bitstream descriptor at the read pointer into f: 1, or 0 when none.
bool read_desc(aenc_bits_t* obj, adec_frame_desc_t* f) {
  if (!obj) {
    const uint32_t at = iav_desc_at();
    if (at == 0xffffffffu) return false;
    uint32_t d[8];
    const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(at));
    for (int i = 0; i < 8; ++i) d[i] = load_le32(p + 4 * i);
    adec_desc_to_frame(f, d);
    return true;
  }
  const uint32_t* d = aenc_bits_peek(obj);
  if (!d) return false;
  adec_desc_to_frame(f, d);
  return true;
}

// A zero-size descriptor: logged, dropped after 1 ms, the record invalid.
bool drop_if_empty(aenc_bits_t* obj, adec_frame_desc_t* f) {
  if (f->size != 0) return false;
  printk("Error Audio Bitstream Size !!!!");
  dly_tsk(1);
  adec_frame_invalidate(f);
  adec_frame_consume(obj);
  return true;
}

// Descriptor times are 31 bits wide and wrap: a frame a demultiplexer puts
// before the start of its time line (the coder's delay its edit list
// leaves out) carries a time just below 2^31. True when pts lies before
// `at` on that circle (within half of it).
bool pts_before(uint32_t pts, uint32_t at) {
  const uint32_t d = (at - pts) & 0x7fffffffu;
  return d != 0 && d < 0x40000000u;
}

void empty_log(const char* text) {
  if (adec_ctx()->ring_count == 0) printk("%s", text);
}

}  // namespace

extern "C" {

uint32_t audio_av_offset(void) { return g_av_offset; }
void audio_set_av_offset(uint32_t v) { g_av_offset = v; }
uint32_t* audio_dec_eos_word(void) { return &g_dec_eos; }
uint32_t adec_last_iav_pts(void) { return g_last_iav_pts; }
uint32_t adec_last_valid_pts(void) { return g_last_valid_pts; }
void adec_sync_clear_last(void) { g_last_iav_pts = g_last_valid_pts = 0; }

void adec_desc_to_frame(adec_frame_desc_t* f, const uint32_t* d) {
  f->word0 = d[0];
  f->pts = d[1];
  f->start = d[2];
  f->size = d[3] >> 8;
  f->type = d[3] & 7u;
  const uint32_t step = (f->pts - g_last_iav_pts) & 0x7fffffffu;
  if (step > adec_ctx()->frame_ticks)
    printk(" APTS from IAV Drift[%u,%u]", static_cast<unsigned>(f->pts), static_cast<unsigned>(g_last_iav_pts));
  g_last_iav_pts = f->pts;
}

void adec_frame_invalidate(adec_frame_desc_t* f) {
  f->word0 = f->pts = f->start = f->size = 0xffffffffu;
  f->type = 0;
}

int adec_frame_consume(aenc_bits_t* obj) {
  if (obj) return aenc_bits_remove(obj);
  // The IAV object: the descriptor and its frame's bytes given back.
  const uint32_t at = iav_desc_at(), id = adec_ctx()->iav_obj;
  if (at == 0xffffffffu) return -1;
  const uint32_t size = load_le32(static_cast<const uint8_t*>(dram_ptr(at)) + 12) >> 8;
  if (iavobj_update_desc_rp(id) != 0) return -1;
  if (size && iavobj_update_bits_rp(id, size) != 0) return -1;
  return 0;
}

int adec_sync_start(aenc_bits_t* obj, adec_frame_desc_t* f) {
  adec_ctx_t* c = adec_ctx();
  for (uint32_t reads = 0; reads < ADEC_SYNC_READS;) {
    if (!read_desc(obj, f)) {
      ++reads;
      continue;
    }
    g_last_valid_pts = f->pts;
    if (f->type != 0) {
      // The stream ends during the search.
      c->next = ADEC_READY;
      c->av_started = 0;
      g_dec_eos = 1;
      return 0;
    }
    if (pts_before(f->pts, static_cast<uint32_t>(c->first_video_pts))) {
      adec_frame_consume(obj);
      ++reads;
      continue;
    }
    g_av_offset = f->pts - static_cast<uint32_t>(c->first_video_pts);
    c->av_started = 1;
    return 0;
  }
  printk("audio can't sync with video in 100 audio frames ");
  return -1;
}

int SkipFrame(aenc_bits_t* obj, adec_frame_desc_t* f) {
  adec_ctx_t* c = adec_ctx();
  uint32_t dropped = 0;
  for (uint32_t reads = 0; reads < ADEC_SYNC_READS && !dropped; ++reads) {
    if (!read_desc(obj, f)) {
      adec_frame_invalidate(f);
      empty_log("ADEC PCM Empty, Get IAV Desc Error");
      continue;
    }
    // A zero-size descriptor is the frame dropped: one advance only, so
    // the good frame behind it is kept.
    if (drop_if_empty(obj, f)) {
      ++dropped;
      continue;
    }
    if (f->eos) {
      c->skip_req = 0;
      return 0;
    }
    adec_frame_consume(obj);
    ++dropped;
  }
  if (!dropped) {
    printk("[AVSYNC] ADEC Skip 100 Frames A/V Sync Failed");
    return -1;
  }
  c->skip_req = 0;
  if (!read_desc(obj, f)) {
    adec_frame_invalidate(f);
    empty_log("[SkipFrame]ADEC PCM Empty, Get IAV Desc Error");
    return -1;
  }
  if (drop_if_empty(obj, f)) return -1;
  g_last_valid_pts = f->pts;
  return 0;
}

int Repeat(aenc_bits_t* obj, adec_frame_desc_t* f) {
  adec_ctx_t* c = adec_ctx();
  for (uint32_t reads = 0; reads < ADEC_SYNC_READS; ++reads) {
    if (!read_desc(obj, f)) {
      adec_frame_invalidate(f);
      empty_log("[Repeat]ADEC PCM Empty, Get IAV Desc Error");
      continue;
    }
    // A zero-size descriptor is dropped and the next one is looked at.
    if (drop_if_empty(obj, f)) continue;
    if (f->eos) {
      c->repeat_req = 0;
      return 0;
    }
    g_last_valid_pts = f->pts;
    c->repeat_req = 0;
    c->repeated = 1;
    return 0;
  }
  printk("[AVSYNC] ADEC Repeat 100 Frames A/V Sync Failed");
  return -1;
}

int Normal(aenc_bits_t* obj, adec_frame_desc_t* f) {
  if (!read_desc(obj, f)) {
    adec_frame_invalidate(f);
    empty_log("[Normal]ADEC PCM Empty, Get IAV Desc Error");
    return -1;
  }
  if (drop_if_empty(obj, f)) return -1;
  g_last_valid_pts = f->pts;
  return 0;
}

int adec_get_sync_frame(aenc_bits_t* obj, adec_frame_desc_t* f) {
  adec_ctx_t* c = adec_ctx();
  if (c->first_video_pts == -1) {
    adec_frame_invalidate(f);
    printk("[ADEC] First Valid Video PTS unknown");
    return -1;
  }
  if (!c->av_started) return adec_sync_start(obj, f);
  if (c->skip_req) return SkipFrame(obj, f);
  if (c->repeat_req) return Repeat(obj, f);
  return Normal(obj, f);
}

void adec_notify_player(void) {
  const adec_ctx_t* c = adec_ctx();
  if (c->mw_queue) psnd_mqueue(static_cast<ID>(c->mw_queue), 0xc0001806u, 0, 0);
}

void adec_set_video_start_pts(uint32_t pts) {
  if (dec_mtx() > 0) loc_mtx(dec_mtx());
  adec_ctx()->first_video_pts = static_cast<int32_t>(pts);
  if (dec_mtx() > 0) unl_mtx(dec_mtx());
}

void adec_aout_dump_pts(void) {
  printk("[ADEC] Last Valid PTS = %x", static_cast<unsigned>(g_last_valid_pts));
  printk("[ADEC] Frame Count = %d", static_cast<int>(adec_ctx()->frames_decoded));
  printk("[AOUT] Last Valid PTS = %x", static_cast<unsigned>(aout_ctx()->cur.w[1]));
}

}  // extern "C"
