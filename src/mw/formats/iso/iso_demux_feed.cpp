// The ISO demuxer's frame feeding: video samples into the decode ring in
// Annex B form (IDR and starting I frames behind the private control NAL
// and the parameter sets) with one decode-FIFO entry each, audio frames
// into descriptors of the audio object, served in file order; the P/B rule
// of fast forward, the dry run that finds the end of the video early, and
// the IDR-only play of the highest forward speeds.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_demux.h"

namespace {

// Two views of one ring: base and next are addresses as the feed operations count them, while
// start, end and ptr are the same places as pointers for the copying helpers. next and ptr both
// name the first byte to be written, and end lies one past the last byte.
struct ring_t {
  uint32_t base, next;
  uintptr_t start, end, ptr;
};

// Fills r from the object's current write state, so it must be called anew for each unit: a commit
// moves the write position and makes an older ring_t stale. False for a missing or empty buffer,
// an address that does not map, or a write position outside base..limit, and r is then left
// untouched.
bool ring_of(const MW_FEED_OPS* f, uint32_t obj, ring_t* r) {
  const uint32_t len = f->bits_length(obj);
  if (len == 0 || len == uint32_t(-1)) return false;
  const uint32_t base = f->bits_base(obj), limit = f->bits_limit(obj), wp = f->bits_wp(obj);
  auto* p = static_cast<uint8_t*>(dram_ptr(base));
  if (p == nullptr || wp < base || wp > limit) return false;
  r->base = base;
  // bits_wp is the last byte written, not the first free one, and limit is the last byte of the
  // ring. With base 0x1000 and limit 0x1fff, wp 0x10ff gives next 0x1100, and wp 0x1fff wraps to
  // next 0x1000.
  r->next = wp == limit ? base : wp + 1;
  r->start = reinterpret_cast<uintptr_t>(p);
  r->end = r->start + len;
  r->ptr = r->start + (r->next - base);
  return true;
}

}  // namespace

// Rewrites a length-prefixed sample as Annex B: every 4-byte length gives way to a 4-byte start
// code, so the sample takes exactly size bytes in the ring and the caller can commit size without
// counting NALs. A sample of 32 bytes may hold NALs of 8 and 16: 4 + 8 + 4 + 16. Returns the next
// write pointer, or 0 with the invalid flag set.
uintptr_t read_frame(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size,
                     uintptr_t p, uintptr_t start, uintptr_t end) {
  static const uint8_t sc[4] = {0, 0, 0, 1};
  uint32_t left = size;
  while (left > 0) {
    // Fewer than 4 bytes left cannot hold a length, so len becomes 0 and takes the error path
    // below, together with a stored length of 0. This also keeps left - 4 in the next test from
    // wrapping, since it is evaluated just for a nonzero len.
    const uint32_t len = left >= 4 ? get_be32(s, h) : 0;
    if (len == 0 || len > left - 4) {
      printk(
          "ISODEMUX read_frame(): Detected run time err when reading frame. vno %u, slice size %x, remained frm "
          "size %x, ptr %x",
          unsigned(c->vno), unsigned(len), unsigned(left), unsigned(p));
      m->invalid = 1;
      return 0;
    }
    // Nothing is committed here. When a later NAL of the sample fails, the bytes already copied
    // lie beyond the write position and the next unit overwrites them.
    p = fmt_ring_write(sc, 4, p, start, end);
    p = fmt_read_stream(s, h, len, p, start, end);
    if (p == 0) {
      m->invalid = 1;
      return 0;
    }
    left -= 4 + len;
  }
  return p;
}

namespace {

// A stream treated like a 1920-pixel-wide one by the end-of-sequence rules.
bool wide_rules(const fmt_movie_t* m) { return m->width == 1920 || m->relax; }

// The GOP values of feed_idr and feed_i (halved, rounding up, for one field
// per sample).
struct gop_view_t {
  // hi and hi2 are the exclusive ends of GOP k and GOP k + 1, so hi2 - hi is the length of GOP k +
  // 1 and hi - vno the distance from the current frame to the end of GOP k.
  uint32_t hi, hi2, vno, count;
};
// The result depends on c->k, so the callers must have k at the right GOP before they feed:
// forward play counts an IDR frame after feeding it, backward play before.
gop_view_t gop_view(const isodemux_ctx_t* c, const fmt_movie_t* m) {
  uint32_t lo, hi, h1, hi2;
  fmt_isodemux_gop_bounds(c, m, c->k, &lo, &hi);
  fmt_isodemux_gop_bounds(c, m, c->k + 1, &h1, &hi2);
  gop_view_t g{hi, hi2, c->vno, m->vcount};
  // Two samples make one picture here, so all four values are turned into pictures together: hi 31
  // becomes 16 and vno 7 becomes 4. Mixing halved and unhalved values would break the comparisons
  // with M and N.
  if (m->itlc == 1) g = {(hi + 1) / 2, (hi2 + 1) / 2, (c->vno + 1) / 2, (m->vcount + 1) / 2};
  return g;
}

}  // namespace

// Writes sps_len + pps_len + 8 bytes, the 8 being the two start codes, and returns the pointer
// behind them. fmt_isodemux_feed_frame counts these bytes in its commit.
uintptr_t fmt_isodemux_put_sps_pps(const isodemux_ctx_t* c, uintptr_t p, uintptr_t start, uintptr_t end) {
  static const uint8_t sc[4] = {0, 0, 0, 1};
  p = fmt_ring_write(sc, 4, p, start, end);
  p = fmt_ring_write(c->sps, c->sps_len, p, start, end);
  p = fmt_ring_write(sc, 4, p, start, end);
  return fmt_ring_write(c->pps, c->pps_len, p, start, end);
}

// The common path of all video samples: write behind the write position, commit, then announce the
// unit in the FIFO. Room is not tested here; the play loops do that before they call, for the
// header, the sample and its second field together. flag and pts go into the control NAL alone and
// have no effect when head is 0.
int fmt_isodemux_feed_frame(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size,
                            int head, uint32_t flag, uint64_t pts, const char* what) {
  ring_t r;
  if (!ring_of(fmt_movie_feed(m), m->video_obj, &r)) return -1;
  uintptr_t p = r.ptr;
  uint32_t n = size;
  if (head) {
    fmt_put_ctrl_nal(p, r.start, r.end, 0, flag, m->M, m->N, pts, m->frame_tick, m->clock);
    p = fmt_ring_ptr_add(FMT_CTRL_NAL_SIZE, p, r.start, r.end);
    p = fmt_isodemux_put_sps_pps(c, p, r.start, r.end);
    // The 30 stands for the control NAL and the two start codes of the parameter sets, so it has
    // to follow a change in either. A count that differs from the bytes written would misplace the
    // next unit.
    n += c->sps_len + c->pps_len + 30;
  }
  if (read_frame(c, m, s, h, size, p, r.start, r.end) == 0) {
    printk("ISODEMUX %s(): Detect error in read frame", what);
    return -1;
  }
  if (fmt_movie_feed(m)->commit_bits(m->video_obj, n) != 0) return -1;
  // The entry runs from the first byte of this unit to the write position after the commit, so
  // bits_wp has to be read after commit_bits. When no_fifo is set the data is committed without an
  // entry.
  if (!m->no_fifo) fmt_movie_feed(m)->fifo_put(r.next, fmt_movie_feed(m)->bits_wp(m->video_obj), 1);
  return 0;
}

// Checks the time of the IDR frame in FW_AV mode, chooses the control NAL's flag in FW_V mode, and
// feeds the sample with the header in both. It reads k and feed_state but moves neither; that is
// left to the caller.
int feed_idr(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size, uint64_t pts,
             uint32_t mode, uint32_t speed) {
  const gop_view_t g = gop_view(c, m);
  const uint32_t M = m->M, N = m->N;
  // The flag starts as 1 for FW_V below speed N and can just be cleared afterwards. Forward play
  // passes FW_AV for its IDR frames even when it runs video alone, so it gets flag 0 and the time
  // check.
  uint32_t flag = mode == ISODEMUX_FW_V && speed < N ? 1 : 0;
  if (mode == ISODEMUX_FW_AV && m->vframe_dur > 0) {
    // The IDR ends GOP k: its time lies between its own frame slot and M
    // frames behind it.
    const double rel = double(int64_t(pts) - m->vdts_off);
    // With hi 31, M 3 and 3000 ticks a frame, times from 90000 to 102000 are accepted, both ends
    // included. A time outside means that k and the sample table no longer agree, and the movie is
    // marked invalid before anything is written.
    const double lower = (double(g.hi) - 1) * m->vframe_dur, upper = (double(g.hi) + M) * m->vframe_dur;
    if (rel < lower || rel > upper) {
      printk("ISODEMUX feed_idr(): pts %llu - vdts_off %llu exceeds bounding check. lower %llu, upper: %llu",
             (unsigned long long)pts, (unsigned long long)m->vdts_off, (unsigned long long)lower,
             (unsigned long long)upper);
      printk("ISODEMUX feed_idr(): M %u, N %u, nxt_idr_frmnum_p %u", unsigned(M), unsigned(N), unsigned(g.hi));
      m->invalid = 1;
      return -1;
    }
  }
  // Applies at the start of a run, where feed_state is 0. M is tested first because the length of
  // the next GOP is taken modulo M.
  if (flag == 1 && m->feed_state == 0 && M != 0) {
    const bool next_regular = (g.hi2 - g.hi) % M == 0;
    const uint32_t d = g.hi - g.vno;
    // An irregular next GOP, one whose length is no multiple of M, keeps the flag just when more
    // than N frames lie between this one and the end of GOP k. The conditions below then clear it
    // near the end of the file: for a regular stream with N 15 and M 3, 18 frames left clear it
    // (18 - 3 is not above 15) and 19 leave this condition met.
    bool keep = next_regular || g.hi - g.vno - 1 > N;
    if (m->gop_irregular)
      keep = keep && d - N != 2 && g.count - g.vno - 1 > N;
    else
      keep = keep && d != N + M + 1 && g.count > g.vno + M && g.count - g.vno - M > N;
    if (!keep) flag = 0;
  }
  if (fmt_isodemux_feed_frame(c, m, s, h, size, 1, flag, pts, "feed_idr") < 0) {
    printk("ISODEMUX feed_idr(): Detect error in read frame");
    return -1;
  }
  return 0;
}

int feed_i(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size, uint64_t pts,
           uint32_t mode, uint32_t speed) {
  const uint32_t M = m->M, N = m->N;
  bool head = false;
  uint32_t flag = 0;
  if (m->feed_state == 0) {
    const gop_view_t g = gop_view(c, m);
    head = true;
    flag = mode == ISODEMUX_FW_V && speed < N ? 1 : 0;
    const bool next_irregular = M != 0 && (g.hi2 - g.hi) % M != 0;
    // Distances that clear the flag: with N 15 and M 3, a GOP end exactly 19 frames ahead (this
    // GOP's or the next one's), an irregular next GOP with at most 15 frames in between, or 18 or
    // fewer frames to the end of the file.
    if (g.hi - g.vno == N + M + 1 || g.hi2 - g.vno == N + M + 1 || (next_irregular && g.hi - g.vno - 1 <= N) ||
        g.count - g.vno <= M + N)
      flag = 0;
  } else if (mode == ISODEMUX_FW_AV && speed == N && wide_rules(m)) {
    head = true;
  }
  return fmt_isodemux_feed_frame(c, m, s, h, size, head ? 1 : 0, flag, pts, "feed_i");
}

int feed_p_b(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size) {
  return fmt_isodemux_feed_frame(c, m, s, h, size, 0, 0, 0, "feed_p_b");
}

// The NAL gets a FIFO entry of its own, like a frame. Without room for it the ring is left as it
// was and -1 comes back.
int fmt_isodemux_put_eos(fmt_movie_t* m) {
  ring_t r;
  if (!ring_of(fmt_movie_feed(m), m->video_obj, &r) || fmt_movie_feed(m)->bits_space(m->video_obj) < FMT_EOS_NAL_SIZE)
    return -1;
  fmt_put_eos_nal(r.ptr, r.start, r.end);
  if (fmt_movie_feed(m)->commit_bits(m->video_obj, FMT_EOS_NAL_SIZE) != 0) return -1;
  if (!m->no_fifo) fmt_movie_feed(m)->fifo_put(r.next, fmt_movie_feed(m)->bits_wp(m->video_obj), 1);
  return 0;
}

// An audio frame needs both a free descriptor and its bytes in the ring. Testing both before the
// source is moved lets a full decoder end the pass with the same frame still to come.
int fmt_isodemux_audio_room(const fmt_movie_t* m, uint32_t size) {
  return mw_feed_free_descs(m->feed, m->audio_obj) > 0 && fmt_movie_feed(m)->bits_space(m->audio_obj) >= size ? 1 : 0;
}

// Feeds frame ano without moving ano; the play loops call audio_step afterwards. Size 0 is allowed
// and queues a descriptor without data, which is how feed_audio_eos marks the end.
int feed_audio(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size, int eos) {
  ring_t r;
  if (!ring_of(fmt_movie_feed(m), m->audio_obj, &r) || fmt_movie_feed(m)->bits_space(m->audio_obj) < size) return -1;
  if (size != 0 && fmt_read_stream(s, h, size, r.ptr, r.start, r.end) == 0) {
    printk("ISODEMUX feed_audio(): Detected run time err when feeding audio. ptr %x", unsigned(r.next));
    m->invalid = 1;
    return -1;
  }
  // The last frame carries the final mark by itself when seg_mode is 0, 2 or 3. With another
  // seg_mode the mark comes just from the eos argument.
  if (m->ano + 1 >= m->acount && (m->seg_mode == 0 || m->seg_mode == 2 || m->seg_mode == 3)) {
    printk("ISODEMUX feed_audio(): feed audio eos!!");
    eos = 1;
  }
  const int64_t origin = fmt_isodemux_a_origin(m);
  uint64_t pts = uint64_t(origin + int64_t(double(m->ano) * m->aframe_dur));
  // A PCM chunk starts at its first sample's time: chunks of different
  // lengths do not all last the mean.
  const uint32_t bps = uint32_t(m->audio_bits / 8u) * m->audio_channels;
  // Counting samples needs the sizes of all chunks from the window's start up to this one, so it
  // works just while ano lies in the window; otherwise the mean duration above stands. The test of
  // bps and the rate also guards the divisions.
  if (m->audio_type == 1 && bps && m->audio_rate && m->ano >= c->off_a && m->ano - c->off_a < c->n_a) {
    // a_win_samples is the count at the window's first chunk. With 16-bit stereo (4 bytes a
    // sample) at 48000 Hz, a count of 0 and earlier chunks of 4096 and 2048 bytes give 1024 + 512
    // = 1536 samples, or 2880 ticks of the 90 kHz clock.
    uint64_t n = m->a_win_samples;
    for (uint32_t j = 0; j < m->ano - c->off_a; ++j) n += fmt_isodemux_a_size(c, m, j) / bps;
    pts = uint64_t(origin + int64_t(n * 90000u / m->audio_rate));
  }
  const MW_FEED_OPS* f = fmt_movie_feed(m);
  const bits_info_t d =
      bits_info_t::make(m->ano, uint32_t(pts & 0x7fffffffu), r.next, eos ? uint32_t{FMT_FRAME_FINAL} : 0u, size);
  // The data is committed before its descriptor is queued, so a descriptor does not point at bytes
  // the ring has not taken over. An empty frame skips the commit.
  if ((size != 0 && f->commit_bits(m->audio_obj, size) != 0) || f->put_desc(m->audio_obj, &d) != 0) return -1;
  return 0;
}

int feed_audio_eos(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h) {
  // The decoder frees descriptors as it plays: wait for one, at most 5 s.
  for (int i = 0; i < 500 && mw_feed_free_descs(m->feed, m->audio_obj) == 0; ++i) dly_tsk(10);
  // The wait can end by running out, so the free count is asked for again before the empty
  // descriptor is queued.
  if (mw_feed_free_descs(m->feed, m->audio_obj) <= 0 || feed_audio(c, m, s, h, 0, 1) < 0) {
    printk("ISODEMUX feed_audio_eos(): cannot feed audio");
    return -1;
  }
  return 0;
}

// True while track i still has a sample to give. The object is also compared as a signed value, so
// a number with the top bit set counts as no object. i is tested before the track's fields are
// read.
int fmt_isodemux_misc_live(const fmt_movie_t* m, uint32_t i) {
  const fmt_misc_track_t& t = m->misc[i];
  return i < m->misc_count && t.obj != 0 && int32_t(t.obj) > 0 && t.mno < t.count && t.next_ts != ISODEMUX_ENDED ? 1
                                                                                                                 : 0;
}

// Moves the track one sample on (down 0) or back and sets the time of the new one. Returns 1 once
// the track has ended: going down from sample 0, where mno stays 0, or going up to count, where
// the computed time is replaced by the end mark.
int fmt_isodemux_misc_step(fmt_movie_t* m, uint32_t i, int down) {
  fmt_misc_track_t& t = m->misc[i];
  if (down) {
    if (t.mno == 0) {
      t.next_ts = ISODEMUX_ENDED;
      printk("misc[%u] end", unsigned(i));
      return 1;
    }
    --t.mno;
  } else {
    ++t.mno;
  }
  t.next_ts = uint64_t(int64_t(t.mno) * t.delta + t.dts_off);
  if (!down && t.mno >= t.count) {
    t.next_ts = ISODEMUX_ENDED;
    printk("misc[%u] end", unsigned(i));
    return 1;
  }
  return 0;
}

// Feeds sample mno of track i but does not step the track. 0 means fed, -1 an error, and 1 that
// the object has no free descriptor; in that last case nothing was read and *cpos still holds, so
// the caller can try the same sample again later.
int fmt_isodemux_feed_misc(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                           const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t i, uint64_t* cpos,
                           const char* who) {
  fmt_misc_track_t& t = m->misc[i];
  if (!fmt_isodemux_m_in_window(c, m, i)) {
    printk("ASSERT! Miss misc[%u]. off_m %u, mno %u", unsigned(i), unsigned(c->off_m[i]), unsigned(t.mno));
    // The window is made to start at the wanted sample, so j below is 0 after a reload. The table
    // lookups must come after this, since a reload changes what index j means.
    c->off_m[i] = t.mno;
    if (fmt_isodemux_load_misc(c, m, idx_ops, p_idx, i) < 0) return -1;
  }
  const uint32_t j = t.mno - c->off_m[i];
  const uint32_t pos = fmt_isodemux_m_pos(c, m, i, j), size = fmt_isodemux_m_size(c, m, i, j);
  if (fmt_movie_feed(m)->next_desc(t.obj) == 0xffffffffu) return 1;  // the track's object is full
  if (uint64_t(pos) + size > m->fsize) {
    printk("ISODEMUX %s(): (cpos %x + msize %x) > p_movie->fsize %x", who, unsigned(pos), unsigned(size),
           unsigned(m->fsize));
    return -1;
  }
  // *cpos is the caller's record of where the source stands; samples that follow each other in the
  // file are read without a seek. It has to be kept right after each read, or the next sample is
  // read from the wrong place.
  if (pos != *cpos && s->seek(h, pos, 0) < 0) {
    printk("fmt_isodemux_%s() p_source->seek fail %d", who, -1);
    m->invalid = 1;
    return -1;
  }
  FMT_DEMUX_CTX d{};
  d.feed = m->feed;
  d.obj = m->video_obj;
  // The sample time is passed without dts_off, which travels beside it as a field of its own;
  // misc_step adds the two for next_ts.
  d.tracks[i] = {t.obj, t.mno, uint64_t(int64_t(t.mno) * t.delta), t.dts_off};
  uint32_t desc[FMT_DESC_WORDS];
  if (fmt_demux_feed_misc(&d, s, h, size, desc, i) < 0) {
    printk("ISODEMUX %s(): cannot feed misc", who);
    return -1;
  }
  *cpos = uint64_t(pos) + size;
  return 0;
}

// Chooses which P and B frames a speed shows; above M, none. Without H the count since the last
// level 0 frame decides: at speed 2, counts 0, 2 and 4 pass and 1 and 3 do not. So anchor_c must
// be up to date for the frame before this is called.
int fmt_isodemux_feed_allowed(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t level, uint32_t speed) {
  if (speed == 0 || speed > m->M) return 0;
  if (m->H == 0) return c->anchor_c % speed == 0 ? 1 : 0;
  uint32_t lg = 0;
  while ((2u << lg) <= speed) ++lg;
  // lg is the whole part of the base 2 logarithm of speed, so each doubling drops one more level.
  // H 0x60 gives 3: speed 1 passes levels 0 to 2, speed 2 levels 0 and 1, speed 4 level 0 alone.
  // The signed type matters, as top can fall below 0 and then no level passes.
  const int32_t top = int32_t(m->H >> 5) - 1 - int32_t(lg);
  return int32_t(level) <= top ? 1 : 0;
}

namespace {

// Forward play's decision for the frame at vno: whether speed S feeds it
// (and with the header of a decoding start), with feed_state and k moved
// as feeding it does. lead: the P/B frames in front of the first anchor
// count.
bool fw_decide(isodemux_ctx_t* c, fmt_movie_t* m, uint32_t type, uint32_t level, uint32_t speed, bool lead) {
  // The first M samples of the file may pass without the two anchors that are otherwise asked for,
  // still subject to the speed rule.
  const bool early = lead && c->vno < m->M;
  switch (type) {
    case ISODEMUX_IDR: return true;
    case ISODEMUX_I:
      if (speed > m->N) return false;
      return true;
    case ISODEMUX_P:
      // feed_state counts the anchors seen since the start, up to 2. A level 0 P frame after the
      // first anchor is the second one and opens the way for B frames. It counts even when the
      // speed rule then drops it.
      if (m->feed_state == 1 && level == 0) m->feed_state = 2;
      if ((m->feed_state == 1 && level != 0) || m->feed_state == 0)
        return early && fmt_isodemux_feed_allowed(c, m, level, speed) != 0;
      return fmt_isodemux_feed_allowed(c, m, level, speed) != 0;
    case ISODEMUX_B: return (m->feed_state == 2 || early) && fmt_isodemux_feed_allowed(c, m, level, speed) != 0;
    default: return false;
  }
}

// Must run exactly once for each frame passed, fed or not, and before fw_decide: levels 0, 1, 2, 0
// give counts 0, 1, 2, 0. A frame counted twice would shift the pattern of skipped frames.
void anchor_step(isodemux_ctx_t* c, uint32_t level) {
  if (level == 0)
    c->anchor_c = 0;
  else
    ++c->anchor_c;
}

// Moves on to the next audio frame whether or not the last one was read. Its due time comes from
// the mean frame length plus half a picture; at acount that time is replaced by the end mark, so
// the order of the two matters.
void audio_step(fmt_movie_t* m) {
  ++m->ano;
  m->next_ats =
      fmt_isodemux_a_due(fmt_isodemux_a_origin(m) + int64_t(double(m->ano) * m->aframe_dur + m->vframe_dur / 2));
  if (m->ano >= m->acount) {
    m->next_ats = ISODEMUX_ENDED;
    printk("audio end");
  }
}

// How far the sample at pos lies ahead of the read position; one behind it
// (the read went ahead for the other stream, after a resume) is due now.
uint64_t ahead_of(uint32_t pos, uint64_t cpos) { return uint64_t(pos) >= cpos ? uint64_t(pos) - cpos : 0; }

// The read position at the start of a pass: the file's start at the very
// beginning of play, else where the last pass stopped. False after a
// failed seek (the invalid flag set).
bool pass_start(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint64_t* cpos,
                const char* who) {
  // A pass that stopped before anything moved comes here again with all three still 0 and simply
  // rewinds once more. On a failed seek the play functions return 0, not -1, and leave the failure
  // to the invalid flag.
  if (m->ano == 0 && c->vno == 0 && c->k == 0) {
    c->gop_c = 0;
    if (s->seek(h, 0, 0) < 0) {
      printk("%s() p_source->seek fail %d", who, -1);
      m->invalid = 1;
      return false;
    }
    *cpos = 0;
  } else {
    *cpos = s->position(h);
  }
  return true;
}

}  // namespace

// Ends the video, and in FW_V mode the audio with it. In FW_AV mode the audio goes on to its own
// end.
void fmt_isodemux_video_end(isodemux_ctx_t* c, fmt_movie_t* m, uint32_t mode) {
  m->next_vts = ISODEMUX_ENDED;
  printk("ISODEMUX forward(): video end, vno %u", unsigned(c->vno));
  if (mode == ISODEMUX_FW_V) {
    m->next_ats = ISODEMUX_ENDED;
    printk("ISODEMUX forward(): ISODEMUX_FORWARD_V, audio end, ano %u", unsigned(m->ano));
  }
}

// With itlc 1 the sample behind vno is the second field of the same picture. Both outputs are 0
// when there is none, so callers can add size2 to their room test without asking.
int fmt_isodemux_second_field(isodemux_ctx_t* c, fmt_movie_t* m, uint32_t* size2, uint32_t* pos2) {
  *size2 = *pos2 = 0;
  if (m->itlc != 1 || c->vno + 1 >= m->vcount) return 0;
  const uint32_t j = c->vno + 1 - c->off_v;
  if (j >= c->n_v) return 0;
  *size2 = fmt_isodemux_v_size(c, m, j);
  *pos2 = fmt_isodemux_v_pos(c, m, j);
  return 1;
}

// Finds the second field from vno, so it must run before vno moves on. It is fed bare, since the
// header in front of the first field serves both. Without a second field it returns 0 and leaves
// *cpos alone.
int fmt_isodemux_feed_second(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, uint64_t* cpos,
                             const char* who) {
  uint32_t size2, pos2;
  if (!fmt_isodemux_second_field(c, m, &size2, &pos2)) return 0;
  if (uint64_t(pos2) + size2 > m->fsize) return -1;
  if (pos2 != *cpos && s->seek(h, pos2, 0) < 0) {
    printk("%s() p_source->seek fail %d", who, -1);
    m->invalid = 1;
    return -1;
  }
  if (feed_p_b(c, m, s, h, size2) < 0) return -1;
  *cpos = uint64_t(pos2) + size2;
  return 0;
}

namespace {

// Makes the index window hold the audio frame `ano`: the window around the
// video frame that plays at it, then again the one of the next video
// frame when that one fell out. 0, or -1 when a window cannot be loaded.
int audio_window(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx) {
  if (fmt_isodemux_a_in_window(c, m)) return 0;
  const uint32_t keep = c->vno;
  // The loader works around vno, so vno is lent to it for the call and put back before the result
  // is looked at. Audio frame 100 at 1920 ticks, with pictures of 3000 ticks, lands on picture 64.
  // Sound that outlasts the pictures is held to the last one.
  c->vno = m->vframe_dur > 0 ? uint32_t(double(m->ano) * m->aframe_dur / m->vframe_dur) : 0;
  if (c->vno >= m->vcount) c->vno = m->vcount - 1;
  const int r = fmt_isodemux_fw_load_v(c, m, idx_ops, p_idx, 0);
  c->vno = keep;
  if (r < 0) {
    printk("fmt_isodemux_forward(): cannot fw load v");
    return -1;
  }
  // Loading for the sound may have dropped the picture that comes next, whose position the play
  // loop reads straight from the window. Once vno has reached vcount there is no such picture to
  // keep.
  if (!fmt_isodemux_v_in_window(c) && c->vno < m->vcount && fmt_isodemux_fw_load_v(c, m, idx_ops, p_idx, 0) < 0)
    return -1;
  return 0;
}

// After the pictures of a pass, the sound up to ISODEMUX_AUDIO_LEAD of play
// ahead of the next picture, read out of the file's order. The pictures
// reach the decoder just in time, while the sound's decoder and output
// hold about a second of play ahead of what is heard: sound stored behind
// its pictures in the file (a camcorder's chunk of frames after the
// pictures of the same half second) would come too late and the sound
// would break up. The source is left where the pass stopped. 0, or -1 on a
// failed read.
int feed_audio_lead(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                    const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint64_t* cpos) {
  // Only a movie played alone: a play list's or a split movie's crossing
  // moves its sound anew from the time it reached.
  if (!c->audio_present || m->next_vts == ISODEMUX_ENDED || m->seg_mode != 0) return 0;
  // back keeps the place of the file's order; the reads below move *cpos away from it. Frames fed
  // early are not fed again later, because ano has moved past them.
  const uint64_t until = m->next_vts + ISODEMUX_AUDIO_LEAD, back = *cpos;
  bool fed = false;
  // The last frame is left to the file's order, so that the sound does not
  // end before the samples stored in front of it.
  while (m->ano + 1 < m->acount && m->next_ats != ISODEMUX_ENDED && m->next_ats < until) {
    if (audio_window(c, m, idx_ops, p_idx) < 0) return -1;
    const uint32_t j = m->ano - c->off_a;
    const uint32_t pos = fmt_isodemux_a_pos(c, m, j), size = fmt_isodemux_a_size(c, m, j);
    if (uint64_t(pos) + size > m->fsize) {
      printk("ISODEMUX forward(): cpos %u + asize %u > fsize %u. ano %u", unsigned(pos), unsigned(size),
             unsigned(m->fsize), unsigned(m->ano));
      return -1;
    }
    // A full audio side is no error: the loop stops and ano still names the frame that did not
    // fit.
    if (!fmt_isodemux_audio_room(m, size)) break;
    if (pos != *cpos && s->seek(h, pos, 0) < 0) {
      printk("fmt_isodemux_forward() p_source->seek fail %d", -1);
      m->invalid = 1;
      return 0;
    }
    if (feed_audio(c, m, s, h, size, 0) < 0) {
      printk("ISODEMUX forward(): cannot feed audio");
      return -1;
    }
    *cpos = uint64_t(pos) + size;
    // Notes that the source was moved. When no frame was fed it still stands at back and needs no
    // seek.
    fed = true;
    audio_step(m);
  }
  // The next pass goes on in the file's order from where this one stopped.
  if (fed && s->seek(h, back, 0) < 0) {
    printk("fmt_isodemux_forward() p_source->seek fail %d", -1);
    m->invalid = 1;
    return 0;
  }
  *cpos = back;
  return 0;
}

}  // namespace

// Walks the rest of the video with fw_decide, feeding nothing, to learn whether the speed will
// show another frame. If so, the counters are put back and 0 is returned. If not, the video ends
// now instead of after the skipped frames, and 1 asks the caller for an end-of-sequence NAL; with
// seg_mode other than 0 or 3 the result is 0 here too.
int fw_chk_eos(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, const STREAM_DESC* idx_ops,
               STREAM_CONTEXT* p_idx, uint32_t speed, uint32_t mode) {
  (void)s;
  (void)h;
  // fw_decide and anchor_step change feed_state and anchor_c as in real play, so these are saved
  // along with vno. Without the restore the next pass would start from the state of a frame it has
  // not reached.
  const uint32_t fs = m->feed_state, vno = c->vno, k = c->k, anchor = c->anchor_c;
  const uint64_t nv = m->next_vts, na = m->next_ats;
  const uint32_t step = m->itlc == 1 ? 2 : 1;
  const bool lead = m->seg_mode == 1 || m->seg_mode == 3;
  while (c->vno < m->vcount) {
    if (!fmt_isodemux_v_in_window(c) || c->vno >= c->off_v + c->n_v) {
      if (fmt_isodemux_fw_load_v(c, m, idx_ops, p_idx, 0) < 0) {
        printk("ISODEMUX fw_chk_eos(): cannot fw load v");
        return -1;
      }
    }
    const uint32_t j = c->vno - c->off_v;
    const uint32_t type = fmt_isodemux_v_type(c, m, j), level = fmt_isodemux_v_level(c, m, j);
    anchor_step(c, level);
    if (fw_decide(c, m, type, level, speed, lead)) {
      m->feed_state = fs;
      c->vno = vno;
      c->k = k;
      c->anchor_c = anchor;
      m->next_vts = nv;
      m->next_ats = na;
      return 0;
    }
    c->vno += step;
  }
  m->next_vts = ISODEMUX_ENDED;
  printk("ISODEMUX fw_chk_eos(): video end, vno %u", unsigned(c->vno));
  if (mode == ISODEMUX_FW_V) m->next_ats = ISODEMUX_ENDED;
  return m->seg_mode == 0 || m->seg_mode == 3 ? 1 : 0;
}

// Each turn of the loop handles one sample, the one lying nearest ahead in the file, until budget
// pictures are fed, a buffer is full or all streams end. Returns the fed count in units (2 a
// picture in mode 2), -1 on an error, or 0 with the invalid flag set after a failed seek.
int fmt_isodemux_forward(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                         const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t budget, uint32_t mode,
                         uint32_t speed) {
  if (m->win == nullptr || speed == 0) return -1;
  uint64_t cpos;
  if (!pass_start(c, m, s, h, &cpos, "fmt_isodemux_forward")) return 0;
  const bool fields = m->mode == 2;
  const uint32_t unit = fields ? 2 : 1;
  const uint32_t step = m->itlc == 1 ? 2 : 1;
  // In this case each fed anchor is a sequence of its own. feed_i tests the same condition to
  // repeat the header in FW_AV mode, so the two have to stay in step.
  const bool eos_after_anchor = speed == m->N && wide_rules(m);
  budget *= unit;
  uint32_t fed = 0;
  bool eos_written = false;
  uint64_t div[ISODEMUX_MISC_MAX];
  for (uint32_t i = 0; i < ISODEMUX_MISC_MAX; ++i) {
    const uint32_t d = m->misc[i].delta;
    // One text sample in div is fed. At speed 4, unit 1 and equal lengths of picture and text
    // sample, div is 5; with text samples 30 times as long at speed 1 the quotient is 0 and div 1,
    // so none is dropped. The + 1 also keeps the modulo below from dividing by 0.
    div[i] = d ? ((uint64_t(unit) * c->vframe_dur_q24 * speed / d) >> 24) + 1 : 1;
  }
  while (fed < budget) {
    const bool v_end = m->next_vts == ISODEMUX_ENDED || c->vno >= m->vcount;
    const bool a_end = !c->audio_present || m->next_ats == ISODEMUX_ENDED || m->ano >= m->acount;
    // Text samples behind the last video and audio sample still go out.
    bool misc_left = false;
    for (uint32_t i = 0; i < m->misc_count && i < ISODEMUX_MISC_MAX; ++i)
      misc_left |= fmt_isodemux_misc_live(m, i) != 0;
    if (v_end && a_end && !misc_left) break;
    // Has to come before the distances are taken, since it may reload the window and change off_v
    // and off_a.
    if (!a_end && audio_window(c, m, idx_ops, p_idx) < 0) return -1;
    // Larger than any distance in the file, so an ended stream loses to one still running. With
    // both ended, any live text sample is nearer and is handled before the video code is reached.
    const uint64_t far = ~0ull;
    const uint64_t dv = v_end ? far : ahead_of(fmt_isodemux_v_pos(c, m, c->vno - c->off_v), cpos);
    const uint64_t da = a_end ? far : ahead_of(fmt_isodemux_a_pos(c, m, m->ano - c->off_a), cpos);
    // A text sample strictly nearer than both goes first.
    int mi = -1;
    uint64_t dm = dv < da ? dv : da;
    for (uint32_t i = 0; i < m->misc_count && i < ISODEMUX_MISC_MAX; ++i) {
      if (!fmt_isodemux_misc_live(m, i)) continue;
      if (!fmt_isodemux_m_in_window(c, m, i)) {
        c->off_m[i] = m->misc[i].mno;
        if (fmt_isodemux_load_misc(c, m, idx_ops, p_idx, i) < 0) return -1;
      }
      const uint64_t d = ahead_of(fmt_isodemux_m_pos(c, m, i, m->misc[i].mno - c->off_m[i]), cpos);
      if (d < dm) {
        dm = d;
        mi = int(i);
      }
    }
    if (mi >= 0) {
      const uint32_t i = uint32_t(mi);
      // A skipped sample is stepped over without a read. When the object is full the break comes
      // before the step, so the next pass finds the same sample again.
      if (m->misc[i].mno % div[i] == 0) {
        const int r = fmt_isodemux_feed_misc(c, m, s, h, idx_ops, p_idx, i, &cpos, "forward");
        if (r < 0) return -1;
        if (r == 1) break;  // its object is full
      }
      fmt_isodemux_misc_step(m, i, 0);
      continue;
    }
    // At equal distance the sound goes before the picture. With the source at 1000, audio at 3000
    // goes before video at 5000, and a text sample at 2000 before both.
    if (!a_end && da <= dv) {
      const uint32_t j = m->ano - c->off_a;
      const uint32_t pos = fmt_isodemux_a_pos(c, m, j), size = fmt_isodemux_a_size(c, m, j);
      if (uint64_t(pos) + size > m->fsize) {
        printk("ISODEMUX forward(): cpos %u + asize %u > fsize %u. ano %u", unsigned(pos), unsigned(size),
               unsigned(m->fsize), unsigned(m->ano));
        return -1;
      }
      // In FW_V mode the sound is not read, but ano still moves on, so its samples do not stand in
      // the way of the pictures behind them.
      if (mode == ISODEMUX_FW_AV) {
        if (!fmt_isodemux_audio_room(m, size)) break;  // audio full
        if (pos != cpos && s->seek(h, pos, 0) < 0) {
          printk("fmt_isodemux_forward() p_source->seek fail %d", -1);
          m->invalid = 1;
          return 0;
        }
        if (feed_audio(c, m, s, h, size, 0) < 0) {
          printk("ISODEMUX forward(): cannot feed audio");
          return -1;
        }
        cpos = uint64_t(pos) + size;
      }
      audio_step(m);
      continue;
    }
    // Video.
    const uint32_t j = c->vno - c->off_v;
    const uint32_t type = fmt_isodemux_v_type(c, m, j), level = fmt_isodemux_v_level(c, m, j);
    const uint32_t size = fmt_isodemux_v_size(c, m, j), pos = fmt_isodemux_v_pos(c, m, j);
    const uint64_t pts = fmt_isodemux_v_pts(c, m, j);
    uint32_t size2, pos2;
    fmt_isodemux_second_field(c, m, &size2, &pos2);
    // Tested before anchor_step and fw_decide change any state, so that a frame taken up again is
    // counted once. The 35 covers the 30 header bytes that fmt_isodemux_feed_frame adds and leaves
    // 5 over; it is asked for even for frames that go without a header.
    if (fmt_movie_feed(m)->bits_space(m->video_obj) < uint32_t(c->sps_len) + c->pps_len + size + size2 + 35)
      break;  // ring full: the next pass resumes at this frame
    if (uint64_t(pos) + size > m->fsize) {
      printk("ISODEMUX forward(): cpos %u + vsize %u > fsize %u. vno %u", unsigned(pos), unsigned(size),
             unsigned(m->fsize), unsigned(c->vno));
      return -1;
    }
    anchor_step(c, level);
    if (fw_decide(c, m, type, level, speed, true)) {
      if (pos != cpos && s->seek(h, pos, 0) < 0) {
        printk("fmt_isodemux_forward() p_source->seek fail %d", -1);
        m->invalid = 1;
        return 0;
      }
      int r;
      const char* what;
      if (type == ISODEMUX_IDR) {
        r = feed_idr(c, m, s, h, size, pts, ISODEMUX_FW_AV, speed);
        if (m->feed_state < 2) ++m->feed_state;
        what = "idr";
      } else if (type == ISODEMUX_I) {
        r = feed_i(c, m, s, h, size, pts, mode, speed);
        if (m->feed_state == 0) m->feed_state = 1;
        what = "i";
      } else {
        r = feed_p_b(c, m, s, h, size);
        what = type == ISODEMUX_P ? "p" : "b";
      }
      if (r < 0) {
        printk("ISODEMUX forward(): cannot feed %s", what);
        return -1;
      }
      // Set before the second field is fed, which compares its own position with this one and
      // seeks if they differ.
      cpos = uint64_t(pos) + size;
      if (fmt_isodemux_feed_second(c, m, s, h, &cpos, "fmt_isodemux_forward") < 0) {
        printk("ISODEMUX forward(): cannot feed idr itlc");
        return -1;
      }
      if ((type == ISODEMUX_IDR || type == ISODEMUX_I) && eos_after_anchor) {
        // eos_written remembers that the last fed frame is already closed, so that the end of the
        // file below does not write a second NAL.
        fmt_isodemux_put_eos(m);
        eos_written = true;
      } else {
        eos_written = false;
      }
      fed += unit;
    }
    // Counted after the feeding, because feed_idr checks the time against the GOP that this frame
    // ends.
    if (type == ISODEMUX_IDR) ++c->k;
    c->vno += step;
    if (c->vno >= m->vcount) {
      if ((m->seg_mode == 0 || m->seg_mode == 3) && !eos_written) fmt_isodemux_put_eos(m);
      fmt_isodemux_video_end(c, m, mode);
    } else {
      // The next turn reads the position of vno straight from the window, so the window must hold
      // it before the loop goes round.
      if (!fmt_isodemux_v_in_window(c) || c->vno >= c->off_v + c->n_v) {
        if (fmt_isodemux_fw_load_v(c, m, idx_ops, p_idx, 0) < 0) {
          printk("ISODEMUX forward(): Cannot fw load v");
          return -1;
        }
      }
      m->next_vts = fmt_isodemux_v_pts(c, m, c->vno - c->off_v);
    }
  }
  // Runs after the loop so that next_vts names the next picture to come, and is left out once the
  // movie is invalid.
  if (mode == ISODEMUX_FW_AV && !m->invalid && feed_audio_lead(c, m, s, h, idx_ops, p_idx, &cpos) < 0) return -1;
  if (m->next_vts != ISODEMUX_ENDED && c->vno < m->vcount) {
    const int r = fw_chk_eos(c, m, s, h, idx_ops, p_idx, speed, mode);
    if (r < 0) return -1;
    // When anchors are closed one by one, the last fed one already has its NAL.
    if (r == 1 && !eos_after_anchor) fmt_isodemux_put_eos(m);
  }
  return int(fed);
}

// Feeds one IDR frame out of every jump_gap and closes it with an end-of-sequence NAL. feed_state
// is a counter of IDR frames here, from 0 to jump_gap - 1, and a frame is fed at 0; it does not
// have the meaning it has in fmt_isodemux_forward.
int fmt_isodemux_forward_idr(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                             const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t budget, uint32_t speed) {
  if (m->win == nullptr || speed == 0) return -1;
  uint64_t cpos;
  if (!pass_start(c, m, s, h, &cpos, "fmt_isodemux_forward_idr")) return 0;
  const uint32_t unit = m->mode == 2 ? 2 : 1;
  const uint32_t step = m->itlc == 1 ? 2 : 1;
  const uint32_t gop = uint32_t(m->N) * m->idr_interval;
  // With N 15 and an IDR frame every 2 GOPs, speed 60 gives 2, so every second IDR frame is shown.
  // Speed 20 gives 0, which is refused below, as the counter is taken modulo this value.
  const uint32_t jump_gap = gop ? speed / gop : 0;
  if (jump_gap == 0) {
    printk("fmt_isodemux_forward_idr(): jump_gap == 0!!");
    m->invalid = 1;
    return 0;
  }
  budget *= unit;
  uint32_t fed = 0;
  // Loads the window around vno when it lies outside; false just when that load fails. A reload
  // changes off_v, so indexes are worked out after this call.
  const auto in_window = [&]() -> bool {
    if (fmt_isodemux_v_in_window(c) && c->vno < c->off_v + c->n_v) return true;
    if (fmt_isodemux_fw_load_v(c, m, idx_ops, p_idx, 0) < 0) {
      printk("ISODEMUX bw_jump_idr(): cannot fw load v");
      return false;
    }
    return true;
  };
  while (fed < budget && c->vno < m->vcount) {
    if (!in_window()) return -1;
    const uint32_t j = c->vno - c->off_v;
    const uint32_t type = fmt_isodemux_v_type(c, m, j), level = fmt_isodemux_v_level(c, m, j);
    const uint32_t size = fmt_isodemux_v_size(c, m, j), pos = fmt_isodemux_v_pos(c, m, j);
    uint32_t size2, pos2;
    fmt_isodemux_second_field(c, m, &size2, &pos2);
    if (fmt_movie_feed(m)->bits_space(m->video_obj) < uint32_t(c->sps_len) + c->pps_len + size + size2 + 35) break;
    if (uint64_t(pos) + size > m->fsize) {
      printk("ISODEMUX forward(): cpos %u + vsize %u > fsize %u. vno %u", unsigned(pos), unsigned(size),
             unsigned(m->fsize), unsigned(c->vno));
      return -1;
    }
    anchor_step(c, level);
    // Play can begin between IDR frames. Such samples are stepped over one by one, without using
    // the budget, until an IDR frame comes up.
    if (type != ISODEMUX_IDR) {
      c->vno += step;
      continue;
    }
    if (m->feed_state == 0) {
      if (pos != cpos && s->seek(h, pos, 0) < 0) {
        printk("fmt_isodemux_forward_idr() p_source->seek fail %d", -1);
        m->invalid = 1;
        return 0;
      }
      if (feed_idr(c, m, s, h, size, fmt_isodemux_v_pts(c, m, j), ISODEMUX_FW_AV, speed) < 0) {
        printk("ISODEMUX fmt_isodemux_forward_idr(): cannot feed idr");
        return -1;
      }
      cpos = uint64_t(pos) + size;
      if (fmt_isodemux_feed_second(c, m, s, h, &cpos, "fmt_isodemux_forward_idr") < 0) {
        printk("ISODEMUX fmt_isodemux_forward_idr(): cannot feed idr itlc");
        return -1;
      }
      fmt_isodemux_put_eos(m);
      fed += unit;
      // The text sample that plays at this frame.
      for (uint32_t i = 0; i < m->misc_count && i < ISODEMUX_MISC_MAX; ++i) {
        fmt_misc_track_t& t = m->misc[i];
        if (!fmt_isodemux_misc_live(m, i) || t.delta == 0) continue;
        // Picture 300 at 3000 ticks with text samples of 90000 ticks gives sample 10. A sample
        // before mno was passed earlier and is not shown again; one ahead makes the track jump,
        // leaving out those between.
        const uint32_t at = uint32_t(double(c->vno) * m->vframe_dur / t.delta);
        if (at < t.mno || at >= t.count) continue;
        t.mno = at;
        const int r = fmt_isodemux_feed_misc(c, m, s, h, idx_ops, p_idx, i, &cpos, "forward idr");
        if (r < 0) {
          printk("ISODEMUX forward idr(): cannot feed misc");
          return -1;
        }
        // Leaves just the loop over the tracks; the picture is already fed, and the following fed
        // IDR frame works out its own text sample.
        if (r == 1) break;
        fmt_isodemux_misc_step(m, i, 0);
      }
    }
    m->feed_state = (m->feed_state + 1) % jump_gap;
    // Skipped IDR frames count as well, since the time check in feed_idr relies on k matching the
    // frame.
    ++c->k;
    // On to the next IDR frame.
    for (c->vno += step; c->vno < m->vcount; c->vno += step) {
      if (!in_window()) return -1;
      if (fmt_isodemux_v_type(c, m, c->vno - c->off_v) == ISODEMUX_IDR) break;
    }
    if (c->vno < m->vcount) m->next_vts = fmt_isodemux_v_pts(c, m, c->vno - c->off_v);
  }
  // Sound is not fed at these speeds, so FW_V is passed to end both streams together.
  if (c->vno >= m->vcount) fmt_isodemux_video_end(c, m, ISODEMUX_FW_V);
  return int(fed);
}
