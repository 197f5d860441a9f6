// The audio decode task and its state machine.
#include "src/audio/dec/adec_task.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_obj.h"
#include "src/audio/dec/adec_sync.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_task.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
#include "src/iav/iavobj.h"

namespace {

constexpr uint8_t X = 0xff;
// Next state by [state][command] for each sender.
constexpr uint8_t kCtrl[7][11] = {{1, X, X, X, X, X, X, X, X, X, 0}, {1, 2, X, 0, X, X, X, X, X, 5, 0},
                                  {X, X, X, X, 2, 2, 2, 2, 2, X, 0}, {X, X, X, X, 3, 3, 3, 3, 3, X, 0},
                                  {X, X, X, X, X, X, X, X, X, X, X}, {X, X, X, X, 5, 5, 5, 5, 5, X, 0},
                                  {X, X, X, 0, X, X, 2, X, X, X, 0}};
constexpr uint8_t kOut[7][7] = {{X, X, X, X, X, X, X}, {X, X, X, X, X, X, X}, {3, 4, 1, 5, X, 2, 6},
                                {3, 4, 1, 3, 3, 3, 6}, {X, X, X, X, X, X, X}, {3, 4, 1, X, 2, 5, 6},
                                {X, X, X, X, X, X, X}};
constexpr uint8_t kClock[7] = {X, X, 2, 3, X, 5, X};

adec_ctx_t g_c;
uint8_t* g_ring[ADEC_RING_FRAMES];
uint32_t g_last_seen_pts;
aenc_bits_t* g_bits[16];

uint32_t* err() { return audio_task_err(AUDIO_TASK_DEC); }
ID mtx() { return audio_task_ids(AUDIO_TASK_DEC)->mutex; }
void lock() {
  if (mtx() > 0) loc_mtx(mtx());
}
void unlock() {
  if (mtx() > 0) unl_mtx(mtx());
}

void to_out(uint16_t code) {
  const audio_task_ids_t* o = audio_task_ids(AUDIO_TASK_AOUT);
  if (o->queue > 0) audio_msg_send(o->queue, o->pool, code, 0, 0);
}

aenc_bits_t* bits() { return g_c.bits; }
// A frame of the IAV decode object that wraps at its ring's end is read
// whole from a copy, as large as a piece of a sound file (stream mode).
uint8_t g_wrapped[ADEC_STREAM_RESERVE > 8192u ? ADEC_STREAM_RESERVE : 8192u];
uint8_t* frame_bytes(const adec_frame_desc_t& f) {
  if (f.start == 0xffffffffu) return nullptr;
  if (!g_c.bits && g_c.iav_obj && f.size != 0xffffffffu && f.size <= sizeof g_wrapped) {
    const uint32_t base = get_bitbuffer_base(g_c.iav_obj), limit = get_bitbuffer_limit(g_c.iav_obj);
    if (base != 0xffffffffu && f.start <= limit && f.size > limit - f.start + 1) {
      const uint32_t first = limit - f.start + 1;
      memcpy(g_wrapped, dram_ptr(f.start), first);
      memcpy(g_wrapped + first, dram_ptr(base), f.size - first);
      return g_wrapped;
    }
  }
  return static_cast<uint8_t*>(dram_ptr(f.start));
}

// Builds the frame-information record of the completed frame and sends it
// on the frame channel; an exhausted pool sets bit 0x80000.
void adec_send_frame_info() {
  const audio_task_ids_t* d = audio_task_ids(AUDIO_TASK_DEC);
  VP blk = nullptr;
  if (d->frame_pool <= 0 || pget_mpl(d->frame_pool, sizeof(audio_frame_info_t), &blk) != E_OK || !blk) {
    *err() |= AUDIO_ERR_FRAME_SEND;
    return;
  }
  audio_frame_info_t* fi = static_cast<audio_frame_info_t*>(blk);
  fi->w[0] = g_c.cur.word0;
  fi->w[1] = g_c.frame_pts;
  fi->w[2] = g_c.cur.start;
  fi->w[3] = dram_bus(g_c.pcm);
  fi->w[4] = g_c.cur.size;
  fi->w[5] = g_c.cur.type;
  fi->eos = g_c.cur.eos;
  if (snd_dtq(d->frame_queue, reinterpret_cast<VP_INT>(blk)) != E_OK) {
    rel_mpl(d->frame_pool, blk);
    *err() |= AUDIO_ERR_FRAME_SEND;
  }
}

void complete_frame() {
  ++g_c.frames_decoded;
  ++g_c.ring_count;
  if (g_c.repeated) {
    g_c.repeated = 0;
    g_c.cur.type = 1;
  }
  adec_send_frame_info();
  g_c.ring_wr = static_cast<uint8_t>((g_c.ring_wr + 1u) % ADEC_RING_FRAMES);
  g_c.pcm = g_ring[g_c.ring_wr];
  g_c.samples_in_frame = 0;
  to_out(0x1400);
}

// Pads the frame being filled with zeros from the samples already in it.
void pad_frame() {
  const uint32_t per = g_c.out_format == 3 ? 4u * g_c.out_channels : 4u;
  const uint32_t from = g_c.frame_partial ? g_c.samples_in_frame : 0;
  if (from < g_c.frame_samples && g_c.pcm) memset(g_c.pcm + from * per, 0, (g_c.frame_samples - from) * per);
  clean_d_cache(dram_bus(g_c.pcm), g_c.frame_samples * per);
}

void set_eos_word(uint32_t v) { *audio_dec_eos_word() = v; }

// The stream buffer takes a slice: the unread bytes move to its start and
// the slice goes behind them.
void append_slice() {
  uint8_t* sb = g_c.stream_buf;
  if (!sb) return;
  if (g_c.coded_bytes && g_c.rd != sb) memmove(sb, g_c.rd, g_c.coded_bytes);
  g_c.rd = sb;
  const uint8_t* src = frame_bytes(g_c.cur);
  if (src && g_c.cur.size) memcpy(sb + g_c.coded_bytes, src, g_c.cur.size);
  g_c.coded_bytes += g_c.cur.size;
}

// Room for the slice just fetched: a slice is appended only when it fits
// whole (the room test of the frame reserve alone would let a large slice
// run past the buffer's end). One that can never fit is dropped.
bool slice_fits() {
  const uint32_t room = ADEC_STREAM_BYTES - g_c.coded_bytes;
  if (g_c.cur.size <= room) return true;
  if (g_c.cur.size > ADEC_STREAM_BYTES) {
    printk("[ADEC] stream slice of %u bytes dropped", static_cast<unsigned>(g_c.cur.size));
    adec_frame_consume(bits());
    g_c.cur.size = 0;
    return true;
  }
  g_c.slice_held = 1;  // kept at the read pointer, appended when room is there
  return false;
}

// Stream mode: the consumed descriptor is released and the next slice is
// fetched and appended.
void stream_fetch() {
  if (g_c.slice_held) {
    // The slice at the read pointer is still to be appended.
    g_c.slice_held = 0;
  } else if (g_c.source_healthy && adec_frame_consume(bits()) != 0) {
    *err() |= ADEC_ERR_CONSUME;
  }
  if (adec_get_sync_frame(bits(), &g_c.cur) != 0) {
    *err() |= ADEC_ERR_FETCH;
    g_c.source_healthy = 0;
    if (g_c.coded_bytes < g_c.frame_reserve) g_c.data_present = g_c.coded_bytes ? 1 : 0;
    // The failed fetch consumed nothing: nothing to release next time.
    return;
  }
  g_c.source_healthy = 1;
  g_c.data_present = 1;
  if (slice_fits()) append_slice();
}

// Frame mode, linear PCM: a descriptor is a chunk of the file, of any
// number of samples; the decoder fills one whole frame per call. A chunk
// may hold several frames (each taken in turn from the read position) or
// end inside one (its rest and the next chunk's first samples gathered
// into one frame). g_chunk_taken: the samples taken from the current
// descriptor; g_staged: the bytes gathered for the frame under way.
uint32_t g_chunk_taken;
uint8_t g_stage[ADEC_STREAM_RESERVE];
uint32_t g_staged;
uint32_t g_stage_pts;

bool chunked_pcm() {
  const uint32_t idx = g_c.type >> 4u;
  return g_c.mode == 0 && g_c.out_format != 3 && (idx == 7 || (idx == 0 && (g_c.pcm_bits == 16 || g_c.pcm_bits == 24)));
}

// Bytes of one sample of every channel, and of a whole frame.
uint32_t pcm_sample_bytes() {
  const uint32_t k = g_c.stream_channels ? g_c.stream_channels : 1;
  return (g_c.type >> 4u) == 7 ? 2u * k : (g_c.pcm_bits / 8u) * k;
}
uint32_t pcm_frame_bytes() { return g_c.frame_samples * pcm_sample_bytes(); }

// The time of the next sample of the current chunk.
uint32_t chunk_pts() {
  return g_c.cur.pts + (g_chunk_taken && g_c.sample_rate
                            ? static_cast<uint32_t>(uint64_t(g_chunk_taken) * 90000u / g_c.sample_rate)
                            : 0u);
}

// After a decode from the chunk itself: the read position moves past what
// the call took; true when the chunk holds further whole samples, which go
// into the next frame before the next descriptor is fetched.
bool chunk_goes_on() {
  const uint32_t used = g_c.consumed < g_c.coded_bytes ? g_c.consumed : g_c.coded_bytes;
  g_c.rd += used;
  g_c.coded_bytes -= used;
  const uint32_t per = pcm_sample_bytes();
  g_chunk_taken += per ? used / per : 0;
  return used != 0 && g_c.coded_bytes >= per;
}

// The output's wish to play a frame twice or to drop one (to keep the
// sound with the pictures) is met inside the chunk, one frame at a time; a
// whole chunk repeated or dropped would throw the sound a chunk off. At a
// chunk's end the wish waits for the next frame.
void sync_in_chunk() {
  const uint32_t fb = pcm_frame_bytes();
  if (g_c.repeat_req && g_chunk_taken >= g_c.frame_samples) {
    g_c.rd -= fb;
    g_c.coded_bytes += fb;
    g_chunk_taken -= g_c.frame_samples;
    g_c.repeat_req = 0;
    g_c.repeated = 1;
  } else if (g_c.skip_req && g_c.coded_bytes >= 2u * fb) {
    g_c.rd += fb;
    g_c.coded_bytes -= fb;
    g_chunk_taken += g_c.frame_samples;
    g_c.skip_req = 0;
  }
}

// Frame mode: the next descriptor.
void frame_fetch() {
  g_chunk_taken = 0;
  if (chunked_pcm()) g_c.skip_req = g_c.repeat_req = 0;
  g_c.data_present = 1;
  if (g_c.source_healthy && !g_c.repeat_req && adec_frame_consume(bits()) != 0) {
    *err() |= ADEC_ERR_CONSUME;
    g_c.data_present = 0;
  }
  if (adec_get_sync_frame(bits(), &g_c.cur) == 0) {
    g_c.source_healthy = 1;
  } else {
    g_c.source_healthy = 0;
    *err() |= ADEC_ERR_FETCH;
    g_c.data_present = 0;
  }
  g_c.coded_bytes = g_c.cur.size == 0xffffffffu ? 0 : g_c.cur.size;
  g_c.rd = frame_bytes(g_c.cur);
}

void after_end() {
  g_c.data_present = 0;
  if (g_c.steps_after_end >= 2) audio_clk_dec_stop();
  ++g_c.steps_after_end;
}

void reach_end() {
  g_c.eos = 1;
  g_c.cur.eos = 1;
  set_eos_word(1);
  adec_beep_flag_clear_released();
}

void decode_step_frame() {
  while (g_c.samples_in_frame < g_c.frame_samples && g_c.step_iter < 3) {
    ++g_c.step_iter;
    if (g_c.ring_count >= ADEC_RING_FRAMES) {
      *err() |= ADEC_ERR_RING_FULL;
      continue;
    }
    if (!g_c.data_present) {
      if (g_c.eos) {
        after_end();
      } else {
        *err() |= ADEC_ERR_NO_DATA;
        frame_fetch();
      }
      continue;
    }
    const bool chunked = chunked_pcm();
    bool staged = false;
    if (chunked) {
      const uint32_t fb = pcm_frame_bytes(), per = pcm_sample_bytes();
      if (g_staged == 0) sync_in_chunk();
      if (g_staged == 0 && g_c.coded_bytes < fb && g_c.cur.type == 0 && fb <= sizeof g_stage) {
        // The chunk ends inside the frame: its rest starts the frame, the
        // next chunk fills it.
        if (g_c.rd && g_c.coded_bytes) memcpy(g_stage, g_c.rd, g_c.coded_bytes);
        g_staged = g_c.coded_bytes;
        g_stage_pts = chunk_pts();
        frame_fetch();
        continue;
      }
      if (g_staged != 0) {
        uint32_t t = fb - g_staged < g_c.coded_bytes ? fb - g_staged : g_c.coded_bytes;
        t -= per ? t % per : 0;
        if (t && g_c.rd) memcpy(g_stage + g_staged, g_c.rd, t);
        g_staged += t;
        g_c.rd += t;
        g_c.coded_bytes -= t;
        g_chunk_taken += per ? t / per : 0;
        if (g_staged < fb && g_c.cur.type == 0) {
          frame_fetch();
          continue;
        }
        staged = true;
      }
    }
    // A frame that starts inside a PCM chunk is stamped with the time of
    // its first sample.
    const uint32_t pts = staged ? g_stage_pts : chunked ? chunk_pts() : g_c.cur.pts;
    if (((pts - g_last_seen_pts) & 0x7fffffffu) > g_c.frame_ticks) printk("ADEC APTS Drift");
    g_last_seen_pts = pts;
    if (!g_c.frame_partial) g_c.frame_pts = pts;
    g_c.frame_output = 0;
    uint8_t* const chunk_rd = g_c.rd;
    const uint32_t chunk_bytes = g_c.coded_bytes;
    if (staged) {
      g_c.rd = g_stage;
      g_c.coded_bytes = g_staged;
    }
    adec_op(&g_c, ADEC_OP_DECODE);
    g_c.frame_partial = g_c.samples_in_frame < g_c.frame_samples;
    bool chunk_more = false;
    if (staged) {
      g_c.rd = chunk_rd;
      g_c.coded_bytes = chunk_bytes;
      g_staged = 0;
      chunk_more = chunk_bytes >= pcm_sample_bytes();
    } else if (chunked) {
      chunk_more = chunk_goes_on();
    }
    if (g_c.dec_error) adec_notify_player();
    if (g_c.cur.type != 0 && !chunk_more) reach_end();
    if (g_c.frame_output && !g_c.frame_partial) {
      // The mark of a repeated frame goes with that frame only: the rest
      // of its chunk keeps the chunk's end marker.
      const uint32_t chunk_type = g_c.cur.type;
      complete_frame();
      if (chunk_more) {
        g_c.cur.type = chunk_type;
        continue;
      }
      if (!g_c.eos) {
        frame_fetch();
        continue;
      }
      if (g_c.prefill_done) {
        to_out(0x1403);
        g_c.next = ADEC_END;
      }
      after_end();
      continue;
    }
    if (!g_c.eos) {
      frame_fetch();
      continue;
    }
    pad_frame();
    complete_frame();
    if (g_c.prefill_done) {
      to_out(0x1403);
      g_c.next = ADEC_END;
    }
    after_end();
  }
  g_c.step_iter = 0;
  // A frame filled by more than one decoder call (two core AAC frames, two
  // short MPEG frames) keeps its samples for the next step.
  if (!g_c.frame_partial) g_c.samples_in_frame = 0;
}

// Coded bytes one decoder call of the linear types needs for a whole frame
// (0: the decoder itself asks for more input).
uint32_t whole_frame_bytes() {
  const uint32_t k = g_c.stream_channels ? g_c.stream_channels : 1, n = g_c.frame_samples;
  switch (g_c.type >> 4) {
    case 0: return n * k * (g_c.pcm_bits == 24 ? 3u : 2u);
    case 1: return n * k;
    case 6: return k == 2 ? n + 7u : 4u + (n ? (n - 1u) / 2u : 0u);
    case 7: return n * 4u;
    default: return 0;
  }
}

void decode_step_stream() {
  if (g_c.eos) return;
  while (g_c.samples_in_frame < g_c.frame_samples && g_c.step_iter < 3) {
    ++g_c.step_iter;
    if (g_c.ring_count >= ADEC_RING_FRAMES) continue;
    // A linear type is decoded from whole frames until the last slice is
    // in: a short frame would be padded with silence in mid-stream.
    while (g_c.cur.type != 1 && g_c.coded_bytes < whole_frame_bytes() &&
           ADEC_STREAM_BYTES - g_c.coded_bytes >= g_c.frame_reserve) {
      const uint32_t before = g_c.coded_bytes;
      stream_fetch();
      if (g_c.coded_bytes == before) break;
    }
    if (!g_c.data_present) {
      *err() |= ADEC_ERR_NO_DATA;
    } else if (g_c.cur.type != 1 && g_c.coded_bytes < whole_frame_bytes()) {
      // Not yet a whole frame: waits for the next slices.
    } else {
      g_c.frame_output = 0;
      adec_op(&g_c, ADEC_OP_DECODE);
      g_c.frame_partial = g_c.samples_in_frame < g_c.frame_samples;
      const uint32_t used = g_c.consumed < g_c.coded_bytes ? g_c.consumed : g_c.coded_bytes;
      g_c.coded_bytes -= used;
      g_c.rd += used;
      if (g_c.cur.type == 1) {
        // The MPEG audio decoder takes input into a buffer of its own: its
        // stream ends when it asks for more, not when the buffer here runs dry.
        const bool own_buffer = (g_c.type >> 4) == 3;
        if ((!own_buffer && g_c.coded_bytes <= 8) || g_c.input_exhausted) {
          g_c.eos = 1;
          g_c.cur.eos = 1;
          g_c.data_present = 0;
        } else {
          g_c.eos = 0;
          g_c.data_present = 1;
        }
      }
      if (g_c.frame_output && !g_c.frame_partial) {
        complete_frame();
      } else if (g_c.eos) {
        pad_frame();
        complete_frame();
      }
    }
    if (g_c.cur.type != 1 && ADEC_STREAM_BYTES - g_c.coded_bytes >= g_c.frame_reserve) stream_fetch();
    if (g_c.eos) break;
  }
  g_c.step_iter = 0;
  // A frame filled by more than one decoder call (two core AAC frames, two
  // short MPEG frames) keeps its samples for the next step.
  if (!g_c.frame_partial) g_c.samples_in_frame = 0;
}

void decode_step() {
  if (g_c.mode == 0)
    decode_step_frame();
  else
    decode_step_stream();
}

void drain_queue() {
  const audio_task_ids_t* d = audio_task_ids(AUDIO_TASK_DEC);
  for (int i = 0; i < 64 && d->queue > 0; ++i) {
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    if (audio_msg_trecv(d->queue, &m, &w, TMO_POL) != 0) break;
    audio_msg_release(d->pool, m);
  }
}

void clear_run_words() {
  g_c.ring_count = 0;
  g_c.frames_decoded = 0;
  g_c.eos = 0;
  g_c.data_present = 0;
  g_c.consumed = 0;
  g_c.coded_bytes = 0;
  g_c.ring_wr = g_c.ring_rd = 0;
  g_c.frame_partial = 0;
  g_c.frame_output = 0;
  g_c.source_healthy = 0;
  g_c.slice_held = 0;
  g_c.samples_in_frame = 0;
  g_c.pcm = g_ring[0];
}

void stream_notify() {
  if (g_c.mode == 1) {
    adec_notify_mw();
    adec_mw_event(0x200);
  }
}

// The full reset of going idle.
void go_idle(bool close) {
  if (close) adec_op(&g_c, ADEC_OP_CLOSE);
  audio_clk_dec_stop();
  clear_run_words();
  g_c.av_started = 0;
  g_c.skip_req = g_c.repeat_req = g_c.repeated = 0;
  g_c.dec_error = 0;
  g_c.input_exhausted = 0;
  g_c.prefill_done = 0;
  g_c.steps_after_end = 0;
  g_c.first_video_pts = -1;
  set_eos_word(0);
  audio_clk_dec_clear_count();
  g_last_seen_pts = 0;
  g_chunk_taken = g_staged = 0;
  drain_queue();
  if (g_c.mode == 1) {
    if (g_c.notify_on_idle) adec_notify_mw();
    adec_mw_event(0x200);
  }
  g_c.notify_on_idle = 0;
}

void do_open() {
  adec_op(&g_c, ADEC_OP_OPEN);
  adec_op(&g_c, ADEC_OP_RESET);
  g_c.ring_count = 0;
  g_c.consumed = 0;
  g_c.eos = 0;
  // The frame record's end mark of the stream played before goes too: the
  // first frame of the next start would else carry it and end the output.
  g_c.cur.eos = 0;
  g_c.data_present = 0;
  g_c.coded_bytes = 0;
  g_c.frame_partial = 0;
  g_c.frame_output = 0;
  g_c.source_healthy = 0;
  g_c.prefill_done = 0;
  g_c.frames_decoded = 0;
  g_c.samples_in_frame = 0;
  g_c.step_iter = 0;
  g_c.slice_held = 0;
  g_c.pcm = g_ring[g_c.ring_wr];
}

void do_stop() {
  clear_run_words();
  set_eos_word(0);
  g_c.prefill_done = 0;
  g_c.steps_after_end = 0;
  audio_clk_dec_stop();
  audio_clk_dec_clear_count();
  stream_notify();
}

void do_pause() {
  g_c.data_present = 0;
  g_c.consumed = 0;
  g_c.frame_partial = 0;
  g_c.frame_output = 0;
  set_eos_word(0);
  g_c.prefill_done = 0;
  g_c.steps_after_end = 0;
  audio_clk_dec_stop();
  audio_clk_dec_clear_count();
  stream_notify();
}

void do_pause_drain() {
  // As the full reset, keeping the ring and the coded data.
  const uint32_t rc = g_c.ring_count, fd = g_c.frames_decoded, cb = g_c.coded_bytes;
  const uint8_t eos = g_c.eos, wr = g_c.ring_wr, rd = g_c.ring_rd, sh = g_c.source_healthy;
  go_idle(false);
  g_c.ring_count = rc;
  g_c.frames_decoded = fd;
  g_c.coded_bytes = cb;
  g_c.eos = eos;
  g_c.ring_wr = wr;
  g_c.ring_rd = rd;
  g_c.source_healthy = sh;
  g_c.pcm = g_ring[wr];
}

void frame_consumed(const audio_msg_t* m) {
  if (g_c.ring_count) {
    --g_c.ring_count;
    g_c.ring_rd = static_cast<uint8_t>((g_c.ring_rd + 1u) % ADEC_RING_FRAMES);
  }
  if (m->param) g_c.skip_req = 1;
  if (m->ptr) g_c.repeat_req = 1;
  g_c.next = g_c.state;
}

// The start failed: back to ready.
void start_failed(uint32_t event) {
  set_eos_word(0);
  g_c.next = ADEC_READY;
  adec_mw_event(event);
  adec_set_wakeup_flag();
  g_c.notify_on_idle = 0;
}

void first_fetch() {
  if (g_c.mode == 0) {
    g_chunk_taken = g_staged = 0;
    if (adec_get_sync_frame(bits(), &g_c.cur) == 0) {
      g_c.frame_pts = g_c.cur.pts;
      g_c.coded_bytes = g_c.cur.size;
      g_c.rd = frame_bytes(g_c.cur);
      g_c.data_present = 1;
      g_c.source_healthy = 1;
      g_c.pcm = g_ring[g_c.ring_wr];
    } else {
      g_c.data_present = 0;
      g_c.source_healthy = 0;
      *err() |= ADEC_ERR_FETCH;
    }
    return;
  }
  g_c.pcm = g_ring[g_c.ring_wr];
  if (adec_get_sync_frame(bits(), &g_c.cur) != 0) {
    g_c.data_present = 0;
    g_c.source_healthy = 0;
    *err() |= ADEC_ERR_FETCH;
    return;
  }
  if (slice_fits()) append_slice();
  g_c.data_present = 1;
  g_c.source_healthy = 1;
}

// Steps 2 to 5 of a start or resume, after the first fetch.
void prefill_and_start(uint16_t code, bool count_ring) {
  if (!g_c.av_started) {
    start_failed(0x10);
    return;
  }
  auto filled = [count_ring] {
    return (count_ring ? g_c.ring_count >= ADEC_RING_FRAMES : g_c.frames_decoded == ADEC_RING_FRAMES) || g_c.eos;
  };
  SYSTIM t0{};
  get_tim(&t0);
  for (int i = 0; i < 32; ++i) {
    decode_step();
    if (filled()) {
      g_c.prefill_done = 1;
      break;
    }
    if (!g_c.source_healthy) break;
  }
  if (g_c.mode == 0) g_c.prefill_done = 1;
  while (!g_c.prefill_done) {
    decode_step();
    dly_tsk(5);
    SYSTIM t{};
    get_tim(&t);
    const uint32_t ms = static_cast<uint32_t>(t.ltime) - static_cast<uint32_t>(t0.ltime);
    if (filled()) {
      g_c.prefill_done = 1;
    } else if (ms > g_c.prefill_ms) {
      printk("Audio: Not enough decoded frames in %dmsec", static_cast<int>(ms));
      set_eos_word(0);
      go_idle(false);
      g_c.next = ADEC_READY;
      g_c.av_started = 0;
      adec_mw_event(g_c.mode == 0 ? 0x10 : 0x100);
      adec_notify_mw();
      adec_mw_event(0x200);
      aout_reset_pts_queue();
      adec_set_wakeup_flag();
      g_c.notify_on_idle = 0;
      return;
    }
  }
  to_out(code);
  if (g_c.eos) {
    if (g_c.mode == 0) {
      to_out(0x1403);
      g_c.next = ADEC_END;
    }
    set_eos_word(0);
  }
  g_c.notify_on_idle = 0;
}

void do_start(uint16_t code) {
  g_c.prefill_done = 0;
  first_fetch();
  prefill_and_start(code, false);
}

void do_resume() {
  g_c.first_video_pts = 1;
  g_c.av_started = 1;
  aout_enable_dispatch();
  if (g_c.eos) {
    g_c.prefill_done = 1;
    to_out(0x1404);
    to_out(0x1403);
    g_c.next = ADEC_END;
    set_eos_word(0);
    g_c.notify_on_idle = 0;
    return;
  }
  g_c.prefill_done = 0;
  if (ADEC_STREAM_BYTES - g_c.coded_bytes >= g_c.frame_reserve) {
    if (g_c.source_healthy && !g_c.slice_held && adec_frame_consume(bits()) != 0) {
      *err() |= ADEC_ERR_CONSUME;
      printk("[ADEC] Update IAV descriptor error in first frame");
    }
    g_c.slice_held = 0;
    g_c.pcm = g_ring[g_c.ring_wr];
    if (adec_get_sync_frame(bits(), &g_c.cur) != 0) {
      g_c.source_healthy = 0;
      *err() |= ADEC_ERR_FETCH;
      g_c.data_present = g_c.coded_bytes ? 1 : 0;
    } else {
      if (slice_fits()) append_slice();
      g_c.data_present = 1;
      g_c.source_healthy = 1;
    }
  } else {
    g_c.data_present = 1;
  }
  prefill_and_start(0x1404, true);
}

void action(uint8_t from, uint8_t to, const audio_msg_t* m) {
  switch (from * 8 + to) {
    case 0 * 8 + 0: go_idle(false); break;
    case 0 * 8 + 1:
    case 1 * 8 + 1: do_open(); break;
    case 1 * 8 + 0:
    case 6 * 8 + 0: go_idle(true); break;
    case 1 * 8 + 2: do_start(0x1401); break;
    case 1 * 8 + 5: do_start(0x1402); break;
    case 2 * 8 + 0:
    case 3 * 8 + 0:
    case 5 * 8 + 0: go_idle(false); break;
    case 2 * 8 + 1:
    case 5 * 8 + 1: do_stop(); break;
    case 3 * 8 + 1: go_idle(false); break;
    case 2 * 8 + 2: decode_step(); break;
    case 5 * 8 + 5:
      decode_step();
      decode_step();
      break;
    case 2 * 8 + 3:
    case 5 * 8 + 3: adec_op(&g_c, ADEC_OP_FLUSH); break;
    case 2 * 8 + 4:
    case 3 * 8 + 4:
    case 5 * 8 + 4: frame_consumed(m); break;
    case 2 * 8 + 6:
    case 5 * 8 + 6: do_pause(); break;
    case 3 * 8 + 6: do_pause_drain(); break;
    case 6 * 8 + 2: do_resume(); break;
    default: break;
  }
}

}  // namespace

extern "C" {

adec_ctx_t* adec_ctx(void) { return &g_c; }
uint8_t* adec_ring_slot(uint32_t i) { return g_ring[i % ADEC_RING_FRAMES]; }
void adec_ring_set(uint8_t* base, uint32_t stride) {
  for (uint32_t i = 0; i < ADEC_RING_FRAMES; ++i) g_ring[i] = base ? base + i * stride : nullptr;
  g_c.pcm = g_ring[g_c.ring_wr];
}

void adec_attach_bits(uint32_t id, aenc_bits_t* b) {
  if (id < 16) g_bits[id] = b;
}
aenc_bits_t* adec_bits_of(uint32_t id) { return id < 16 ? g_bits[id] : nullptr; }

void adec_ctx_defaults(void) {
  void* objs[8];
  memcpy(objs, g_c.obj, sizeof(objs));
  g_c = adec_ctx_t{};
  memcpy(g_c.obj, objs, sizeof(objs));
  g_c.first_video_pts = -1;
  g_c.frame_reserve = ADEC_STREAM_RESERVE;
  g_last_seen_pts = 0;
  g_chunk_taken = g_staged = 0;
}

void adec_register_type(uint32_t index) {
  if (index > 7) {
    printk("Unsupport Audio Decoder Type");
    return;
  }
  // Types without a built-in object keep an empty slot.
  void* o = index == 1   ? static_cast<void*>(adec_g711_obj())
            : index == 2 ? static_cast<void*>(adec_aac_obj())
            : index == 3 ? static_cast<void*>(adec_mpa_obj())
            : index == 5 ? static_cast<void*>(adec_ac3_obj())
            : index == 6 ? static_cast<void*>(adec_adpcm_obj())
                         : nullptr;
  g_c.obj[index] = o;
}

void adec_register_external(void* obj) { g_c.obj[7] = obj; }

void adec_get_state(uint8_t* out) {
  lock();
  *out = g_c.state;
  unlock();
}

uint32_t adec_get_eos(void) {
  lock();
  const uint32_t v = *audio_dec_eos_word();
  unlock();
  return v;
}

void adec_get_ring_count(uint16_t* out) {
  lock();
  *out = static_cast<uint16_t>(g_c.ring_count);
  unlock();
}

void adec_dispatch(const void* msg) {
  const audio_msg_t* m = static_cast<const audio_msg_t*>(msg);
  const uint32_t sender = AUDIO_MSG_SENDER(m->code), cmd = AUDIO_MSG_COMMAND(m->code);
  const uint8_t s = g_c.state < 7 ? g_c.state : 0;
  uint8_t next = s;
  switch (sender) {
    case 0: next = cmd < 11 ? kCtrl[s][cmd] : X; break;
    case 4: next = cmd < 7 ? kOut[s][cmd] : X; break;
    case 6:
      next = cmd == 0 ? kClock[s] : X;
      audio_clk_dec_stop();
      break;
    case 2:
    case 3: next = 0; break;
    default: break;
  }
  if (next == X) {
    *err() |= AUDIO_ERR_NO_TRANSITION;
    return;
  }
  g_c.next = next;
  action(s, next, m);
  g_c.state = g_c.next;
}

void audio_decode_task(VP_INT) {
  const audio_task_ids_t* d = audio_task_ids(AUDIO_TASK_DEC);
  g_c.ring_wr = g_c.ring_rd = 0;
  g_c.av_started = 0;
  g_c.skip_req = g_c.repeat_req = g_c.repeated = 0;
  g_c.dec_error = 0;
  g_c.input_exhausted = 0;
  g_c.first_video_pts = -1;
  for (;;) {
    audio_msg_t* m = nullptr;
    VP_INT w = 0;
    if (audio_msg_recv(d->queue, &m, &w) != 0 || !m) {
      *err() |= AUDIO_ERR_RECV;
    } else {
      adec_dispatch(m);
      audio_msg_release(d->pool, m);
    }
    rot_rdq(AUDIO_TASK_PRI);
  }
}

}  // extern "C"
