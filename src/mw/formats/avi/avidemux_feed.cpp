// The AVI demuxer's feeding: normal and fast forward play, key-frame-only
// play, the time search, the step back to a frame type, the resume of audio
// and the thumbnail frame. Video frames go into the decode ring (key and
// starting I frames behind the private control NAL), audio chunks and data
// samples into descriptors of their objects, in file order.
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/mw/formats/avi/avidemux_int.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_stream.h"

namespace {

// Moves the items named by the AVI index from the source into the decoder's rings. The movie
// struct carries the position between calls: vno, ano and mno are the next frame, chunk and data
// samples, k tracks the key frames passed, and trick and level_run decide which P and B frames are
// kept. Forward play writes a frame at the ring's next free byte, commits it and then advances the
// counters, so a call that stops for lack of room can be repeated from the same item. The time
// search and the step back feed nothing; they set counters and the source position for the play
// calls that follow.
constexpr uint32_t kReserve = FMT_CTRL_NAL_SIZE + FMT_EOS_NAL_SIZE;  // 27

// Holds one ring in two views: base and next are DRAM addresses for the feed calls and
// descriptors, while start, end and ptr are pointers for writing the data. next and ptr name the
// same byte, the first one to be written, and end lies one past the last.
struct ring_t {
  uint32_t base, next;
  uintptr_t start, end, ptr;
};

// The result is a snapshot that goes stale with the next commit, so each feeder takes its own. On
// false, r is not filled in.
bool ring_of(const avidemux_movie_t* m, uint32_t obj, ring_t* r) {
  const MW_FEED_OPS* f = avidemux_feed(m);
  const uint32_t len = f->bits_length(obj);
  if (obj == 0 || len == 0 || len == uint32_t(-1)) return false;
  const uint32_t base = f->bits_base(obj), limit = f->bits_limit(obj), wp = f->bits_wp(obj);
  auto* p = static_cast<uint8_t*>(dram_ptr(base));
  if (p == nullptr || wp < base || wp > limit) return false;
  r->base = base;
  // wp is the last byte written and limit the last byte of the ring, hence the wrap on equality.
  // With base 0x1000 and limit 0x10ff, wp 0x1020 gives 0x1021 and wp 0x10ff gives 0x1000.
  r->next = wp == limit ? base : wp + 1;
  r->start = reinterpret_cast<uintptr_t>(p);
  r->end = r->start + len;
  r->ptr = r->start + (r->next - base);
  return true;
}

int free_descs(const avidemux_movie_t* m, uint32_t obj) { return mw_feed_free_descs(avidemux_feed(m), obj); }

// An index word packs the size in bits 0 to 25, the level in bits 26 and 27 and the type in bits
// 29 to 31. For example 0x24000400 is size 0x400, level 1, type 1.
uint32_t v_size(uint32_t info) { return info & 0x03ffffffu; }
uint32_t v_type(uint32_t info) { return info >> 29; }
uint32_t v_level(uint32_t info) { return (info >> 26) & 3u; }

// A frame at the write pointer (behind a control NAL when ctrl is set).
int feed_frame(avidemux_movie_t* m, uint32_t size, bool ctrl, uint32_t flag, uint64_t pts, bool fifo,
               const char* what) {
  ring_t r;
  if (!ring_of(m, m->video_obj, &r)) return -1;
  uintptr_t p = r.ptr;
  uint32_t n = size;
  if (ctrl) {
    const uint32_t tpf = m->scale, ts = m->rate;
    fmt_put_ctrl_nal(p, r.start, r.end, 0, flag, m->M, m->N, pts, tpf, ts);
    p = fmt_ring_ptr_add(FMT_CTRL_NAL_SIZE, p, r.start, r.end);
    // The single commit below must cover the NAL as well as the frame behind it.
    n += FMT_CTRL_NAL_SIZE;
  }
  // The bytes land beyond the write pointer and count only once committed, so a failed read leaves
  // the write pointer where it was.
  if (fmt_read_stream(m->src, m->src_h, size, p, r.start, r.end) == 0) {
    printk("AVIDEMUX %s(): Detect error in read frame", what);
    return -1;
  }
  if (avidemux_feed(m)->commit_bits(m->video_obj, n) != 0) return -1;
  // Must come after the commit: the entry runs from the first byte written, which is the control
  // NAL if there is one, to the write pointer the commit has moved.
  if (fifo && m->entropy == 0) avidemux_feed(m)->fifo_put(r.next, avidemux_feed(m)->bits_wp(m->video_obj), 1);
  return 0;
}

// Checks for room itself and returns -1 with nothing written when the ring is full. Right after a
// frame fed by the play loops the room is there, because they ask for kReserve bytes on top of the
// frame.
int put_eos(avidemux_movie_t* m) {
  ring_t r;
  if (!ring_of(m, m->video_obj, &r) || avidemux_feed(m)->bits_space(m->video_obj) < FMT_EOS_NAL_SIZE) return -1;
  fmt_put_eos_nal(r.ptr, r.start, r.end);
  if (avidemux_feed(m)->commit_bits(m->video_obj, FMT_EOS_NAL_SIZE) != 0) return -1;
  if (m->entropy == 0) avidemux_feed(m)->fifo_put(r.next, avidemux_feed(m)->bits_wp(m->video_obj), 1);
  return 0;
}

bool wide_at_n(const avidemux_movie_t* m, uint32_t s) { return s == m->N && m->strh_w == 1920; }

void video_end(avidemux_movie_t* m, const char* line) {
  m->next_vts = AVIDEMUX_ENDED;
  printk(line, static_cast<int>(m->vno));
}

// Computed from the chunk number instead of summed up, so rounding does not accumulate. With
// audio_start 0, adelta 2048 and vdelta 3000, chunk 5 gets 10240 + 1500 = 11740.
uint64_t audio_time(const avidemux_movie_t* m) {
  return static_cast<uint64_t>(static_cast<double>(m->audio_start) + m->ano * m->adelta + m->vdelta / 2);
}

// The drop rule of fast play for P and B frames.
bool keep_pb(const avidemux_movie_t* m, uint32_t level, uint32_t s) {
  if (s > m->M) return false;
  // Without a GOP structure the frames are thinned by their distance from the last level 0 frame:
  // s = 2 keeps level_run 0, 2, 4. The test for s != 0 guards the modulo.
  if (m->gop_struct == 0) return s != 0 && m->level_run % static_cast<int32_t>(s) == 0;
  int32_t lg = 0;
  for (uint32_t v = s; v > 1; v >>= 1) ++lg;
  // Each doubling of s drops one more level from the top. If gop_struct >> 5 is 3, s = 1 keeps
  // levels 0 to 2, s = 2 keeps 0 and 1, and s = 4 keeps level 0 alone.
  return static_cast<int32_t>(level) <= static_cast<int32_t>((m->gop_struct >> 5) - 1) - lg;
}

// Returns 0 when the chunk was fed or skipped, 1 when the ring has no room and ano stays put, and
// -1 on failure. A failed seek also returns 0 but sets m->error, so the caller has to look at
// both.
int audio_chunk(avidemux_movie_t* m, bool feed, uint32_t* cpos) {
  const uint32_t size = avidemux_a_size(m, m->ano), pos = avidemux_a_pos(m, m->ano);
  // cpos mirrors the source position, which saves the seek when chunks lie back to back in the
  // file.
  if (pos != *cpos && m->src->seek(m->src_h, pos, 0) < 0) {
    printk("fmt_avidemux_forward() p_source->seek fail %d", -1);
    m->error = 1;
    return 0;
  }
  *cpos = pos;
  // The sum is widened to 64 bits so that a large position plus size cannot wrap and slip under
  // fsize.
  if (static_cast<uint64_t>(*cpos) + size > m->fsize) {
    printk("AVIDEMUX forward(): cpos %d + asize %d > fsize %d. ano %d", static_cast<int>(*cpos), static_cast<int>(size),
           static_cast<int>(m->fsize), static_cast<int>(m->ano));
    return -1;
  }
  if (feed) {
    ring_t r;
    // Leaving here is harmless for a retry: cpos already equals the position sought to, and no
    // counter has moved.
    if (!ring_of(m, m->audio_obj, &r) || avidemux_feed(m)->bits_space(m->audio_obj) < size) return 1;
    if (fmt_read_stream(m->src, m->src_h, size, r.ptr, r.start, r.end) == 0) {
      printk("AVIDEMUX feed_audio(): Detected run time err when feeding audio. ptr %x", static_cast<unsigned>(r.next));
      m->error = 1;
      printk("AVIDEMUX forward(): cannot feed audio");
      return -1;
    }
    bool eos = false;
    // Only the last chunk gets the final flag, and only for segment types 0, 2 and 3; with any
    // other type the audio runs out without the mark.
    if (m->ano + 1 >= m->acount && (m->seg_type == 0 || m->seg_type == 2 || m->seg_type == 3)) {
      printk("AVIDEMUX feed_audio(): feed audio eos!!");
      eos = true;
      m->audio_done = 1;
    }
    // The descriptor takes the time of this chunk, so it has to be built before ano and next_ats
    // advance below. The time is cut to its low 31 bits.
    const bits_info_t d = bits_info_t::make(m->ano, static_cast<uint32_t>(m->next_ats & 0x7fffffffu), r.next,
                                            eos ? uint32_t{FMT_FRAME_FINAL} : 0u, size);
    if (avidemux_feed(m)->commit_bits(m->audio_obj, size) != 0 || avidemux_feed(m)->put_desc(m->audio_obj, &d) != 0)
      return -1;
  } else if (m->src->seek(m->src_h, size, 1) < 0) {
    m->error = 1;
    return 0;
  }
  *cpos += size;
  ++m->ano;
  m->next_ats = audio_time(m);
  if (m->ano >= m->acount) {
    m->next_ats = AVIDEMUX_ENDED;
    printk("audio end");
  }
  return 0;
}

// Works like audio_chunk but has no code for a lack of room: the callers check for a free
// descriptor before they ask for a feed. A failed seek again returns 0 with m->error set.
int misc_sample(avidemux_movie_t* m, uint32_t i, bool feed, uint32_t* cpos) {
  const uint32_t size = avidemux_m_size(m, i, m->mno[i]), pos = avidemux_m_pos(m, i, m->mno[i]);
  if (pos != *cpos && m->src->seek(m->src_h, pos, 0) < 0) {
    m->error = 1;
    return 0;
  }
  *cpos = pos;
  if (static_cast<uint64_t>(*cpos) + size > m->fsize) {
    printk("AVIDEMUX forward(): (cpos %x + msize %x) > p_movie->fsize %x", static_cast<unsigned>(*cpos),
           static_cast<unsigned>(size), static_cast<unsigned>(m->fsize));
    return -1;
  }
  if (feed) {
    // The shared feeder expects a demuxer context, so a temporary one is filled with just this
    // track's object, counter and time.
    FMT_DEMUX_CTX dc{};
    dc.feed = m->feed;
    dc.obj = m->video_obj;
    dc.tracks[i].obj = m->misc_obj[i];
    dc.tracks[i].counter = m->mno[i];
    dc.tracks[i].time = m->next_mts[i];
    uint32_t desc[FMT_DESC_WORDS] = {};
    if (fmt_demux_feed_misc(&dc, m->src, m->src_h, size, desc, i) != 0) {
      printk("AVIDEMUX forward(): cannot feed misc");
      m->error = 1;
      return -1;
    }
  } else if (m->src->seek(m->src_h, size, 1) < 0) {
    m->error = 1;
    return 0;
  }
  *cpos += size;
  ++m->mno[i];
  // Derived from the sample number, so it stays right when forward_idr or the time search makes
  // mno jump.
  m->next_mts[i] = m->misc_start[i] + static_cast<uint64_t>(m->mno[i]) * m->misc_scale[i];
  if (m->mno[i] >= m->misc_samples[i]) {
    m->next_mts[i] = AVIDEMUX_ENDED;
    printk("misc[%u] end", static_cast<unsigned>(i));
  }
  return 0;
}

}  // namespace

// Expects m->k not yet advanced for this key frame: the bracket of k then ends at b, the frame's
// own number counted from one, and the bracket of k + 1 ends at c, the key frame after it. The
// caller moves k after the feed.
int feed_idr(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t size, uint32_t direction, uint32_t s, uint64_t P) {
  uint32_t a = 0, b = 0, b2 = 0, c = 0;
  avidemux_bracket(lc, m, m->k, &a, &b);
  avidemux_bracket(lc, m, m->k + 1, &b2, &c);
  const uint32_t M = m->M ? m->M : 1, N = m->N;
  const uint32_t r1 = (c - b) % M, r2 = (b - a) % M;
  uint32_t g = direction == 2 && s < N ? 1 : 0;
  if (direction == 1) {
    const uint64_t t = P - m->vdts_off;
    // The time must lie between the frame's own place and M + 1 frames later, which leaves room
    // for reordering. With vdelta 3000, M = 3 and b = 31 the range is 90000 to 102000.
    const uint64_t lower = static_cast<uint64_t>((b >= 1 ? b - 1 : 0) * m->vdelta);
    const uint64_t upper = static_cast<uint64_t>((b + M) * m->vdelta);
    if (t < lower || t > upper) {
      printk("AVIDEMUX feed_idr(): pts %llu - vdts_off %llu exceeds bounding check. lower %llu, upper: %llu",
             static_cast<unsigned long long>(P), static_cast<unsigned long long>(m->vdts_off),
             static_cast<unsigned long long>(lower), static_cast<unsigned long long>(upper));
      printk("AVIDEMUX feed_idr(): M %u, N %u, nxt_idr_frmnum_p %u", static_cast<unsigned>(M), static_cast<unsigned>(N),
             static_cast<unsigned>(b));
      m->error = 1;
      return -1;
    }
  }
  // Only backward play with s below N gets here with the flag set, and it survives only if both
  // tests pass. They measure the distance from the current frame to key frame b and to the end of
  // the movie, with other limits when an interval is not a multiple of M.
  if (g == 1 && m->trick == 0) {
    const int64_t v = m->vno, bb = b, frames = m->vcount;
    const bool first = r1 == 0 || bb - v - 1 > N;
    const bool second =
        r2 == 0 ? (bb - v - (N + M) != 1 && frames - v - M > N) : (bb - v - N != 2 && frames - v - 1 > N);
    if (!(first && second)) g = 0;
  }
  return feed_frame(m, size, true, g, P, true, "feed_idr");
}

int feed_i(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t size, uint32_t direction, uint32_t s, uint64_t P) {
  uint32_t a = 0, b = 0, b2 = 0, c = 0;
  avidemux_bracket(lc, m, m->k, &a, &b);
  avidemux_bracket(lc, m, m->k + 1, &b2, &c);
  const uint32_t M = m->M ? m->M : 1, N = m->N;
  const int64_t v = m->vno, frames = m->vcount;
  if (m->trick == 0) {
    uint32_t g = direction == 2 && s < N ? 1 : 0;
    const uint32_t r = (c - b) % M;
    // Clears the flag close to a key frame or to the end of the movie. With N = 15 and M = 3, a
    // key frame number exactly 19 above vno clears it.
    if (int64_t(b) - v - (N + M) == 1 || int64_t(c) - v - (N + M) == 1 || (r != 0 && int64_t(b) - v - 1 <= N) ||
        frames - v - M <= N)
      g = 0;
    return feed_frame(m, size, true, g, P, true, "feed_i");
  }
  if (direction == 1 && wide_at_n(m, s)) return feed_frame(m, size, true, 0, P, true, "feed_i");
  return feed_frame(m, size, false, 0, P, true, "feed_i");
}

// The zero flag and time are never written, since they would go into the control NAL that these
// frames do not get.
int feed_p_b(avidemux_movie_t* m, uint32_t size) { return feed_frame(m, size, false, 0, 0, true, "feed_p_b"); }

// ---- forward play -------------------------------------------------------------------

namespace {

// Would the forward rules deliver this frame (without side effects on the
// counters other than those the caller saves)?
bool fw_would_deliver(avidemux_movie_t* m, uint32_t type, uint32_t level, uint32_t s, bool look_ahead) {
  switch (type) {
    case AVIDEMUX_IDR: return true;
    case AVIDEMUX_I: return s <= m->N;
    case AVIDEMUX_P:
    case AVIDEMUX_B: {
      if (type == AVIDEMUX_P && m->trick == 1 && level == 0) m->trick = 2;
      const bool early = m->vno < m->M && (!look_ahead || m->seg_type == 1 || m->seg_type == 3);
      return (m->trick == 2 || early) && keep_pb(m, level, s);
    }
    default: return false;
  }
}

// Steps over the frames that the drop rules would discard, so that the end of the video is noticed
// in this call and not left for the next one. It stops in front of the first frame to be
// delivered, or at the end, where it writes the end NAL if the segment type asks for one.
int fw_chk_eos(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t stream_mode, uint32_t s) {
  while (m->next_vts != AVIDEMUX_ENDED) {
    if (!avidemux_v_in_window(m, m->vno) && fmt_avidemux_load_v(lc, m, 0) != 0) {
      printk("AVIDEMUX fw_chk_eos(): cannot fw load v");
      if ((m->seg_type == 0 || m->seg_type == 3) && !wide_at_n(m, s)) put_eos(m);
      return -1;
    }
    // Saved anew for each frame: skipped frames stay skipped, and only the changes made for the
    // deliverable frame are undone, because forward play will apply them itself.
    const int32_t trick = m->trick, k = m->k, run = m->level_run;
    const uint32_t vno = m->vno;
    const uint64_t nv = m->next_vts, na = m->next_ats;
    const uint32_t info = avidemux_v_info(m, m->vno);
    m->level_run = v_level(info) == 0 ? 0 : m->level_run + 1;
    if (fw_would_deliver(m, v_type(info), v_level(info), s, true)) {
      m->trick = trick, m->vno = vno, m->k = k, m->level_run = run, m->next_vts = nv, m->next_ats = na;
      return 0;
    }
    if (v_type(info) == AVIDEMUX_IDR) ++m->k;
    if (++m->vno >= m->vcount) {
      video_end(m, "AVIDEMUX fw_chk_eos(): video end, vno %d");
      if (stream_mode == AVIDEMUX_FW_V) {
        m->next_ats = AVIDEMUX_ENDED;
        printk("AVIDEMUX forward(): AVIDEMUX_FORWARD_V, audio end, ano %d", static_cast<int>(m->ano));
      }
      if ((m->seg_type == 0 || m->seg_type == 3) && !wide_at_n(m, s)) put_eos(m);
    }
  }
  return 0;
}

// Gives what one frame adds to the delivered total. In mode 2 both the count and the step double,
// so a count of 5 becomes 10 and still means five frames. Any other mode gives 0, which lifts the
// limit and makes the play calls return 0.
uint32_t weight(const avidemux_movie_t* m, uint32_t* count) {
  if (m->mode == 1) return 1;
  if (m->mode == 2) {
    *count *= 2;
    return 2;
  }
  return 0;
}

// Rewinds the source only when all counters stand at the very start. Otherwise the source's own
// position is taken over, which is why the search functions leave it at the frame they found.
bool start_position(avidemux_movie_t* m, uint32_t* cpos) {
  if (m->ano == 0 && m->vno == 0 && m->k == 0) {
    m->since_key = 0;
    if (m->src->seek(m->src_h, 0, 0) < 0) {
      printk("fmt_avidemux_forward() p_source->seek fail %d", -1);
      m->error = 1;
      return false;
    }
    *cpos = 0;
    return true;
  }
  *cpos = static_cast<uint32_t>(m->src->position(m->src_h));
  return true;
}

}  // namespace

int fmt_avidemux_forward(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t stream_mode,
                         uint32_t s) {
  uint32_t cpos = 0;
  if (!start_position(m, &cpos)) return 0;
  uint32_t Q = count;
  const uint32_t w = weight(m, &Q);
  uint8_t period[AVIDEMUX_MISC_MAX] = {};
  // Data samples are thinned along with the video. With s = 4 and vdelta equal to misc_scale the
  // period is 5, so samples 0, 5, 10 are fed. The narrowing to 8 bits can give 0, which is tested
  // before the modulo further down.
  for (uint32_t i = 0; i < m->misc_count; ++i)
    period[i] = static_cast<uint8_t>(static_cast<uint32_t>(s * m->vdelta / m->misc_scale[i] + 1));
  uint32_t delivered = 0;
  bool stop = false;
  for (int guard = 0; !stop && (Q == 0 || w == 0 || delivered < Q) &&
                      (m->next_vts != AVIDEMUX_ENDED || m->next_ats != AVIDEMUX_ENDED) && guard < 1000000;
       ++guard) {
    if (m->next_vts != AVIDEMUX_ENDED && !avidemux_v_in_window(m, m->vno))
      printk("ASSERT! Miss v. off_v %d, vno %d", static_cast<int>(m->off_v), static_cast<int>(m->vno));
    // Each item competes by its signed distance from cpos, and 0x7fffffff stands for a stream with
    // nothing left. With cpos 1000, a chunk at 1000 and a frame at 5000 the distances are 0 and
    // 4000, so the audio goes first. An item behind cpos is negative and wins too.
    const int32_t dv =
        m->next_vts == AVIDEMUX_ENDED ? 0x7fffffff : static_cast<int32_t>(avidemux_v_pos(m, m->vno) - cpos);
    const bool have_a = m->audio_tag != 0 && m->ano < m->acount && m->next_ats != AVIDEMUX_ENDED;
    const int32_t da = have_a ? static_cast<int32_t>(avidemux_a_pos(m, m->ano) - cpos) : 0x7fffffff;
    int pick = da <= dv ? 1 : 0;
    int32_t best = pick == 1 ? da : dv;
    for (uint32_t i = 0; i < m->misc_count; ++i) {
      if (m->misc_obj[i] == 0 || m->mno[i] >= m->misc_samples[i] || m->next_mts[i] == AVIDEMUX_ENDED) continue;
      const int32_t dm = static_cast<int32_t>(avidemux_m_pos(m, i, m->mno[i]) - cpos);
      if (dm < best) best = dm, pick = 2 + static_cast<int>(i);
    }
    if (best == 0x7fffffff) break;
    if (pick == 0) {
      const uint32_t info = avidemux_v_info(m, m->vno);
      const uint32_t size = v_size(info), type = v_type(info), level = v_level(info);
      const uint64_t P = avidemux_v_pts(m, m->vno);
      // Asks for the frame plus a control NAL and an end NAL before anything changes, so the same
      // frame is tried again on the next call.
      if (avidemux_feed(m)->bits_space(m->video_obj) < size + kReserve) break;
      const uint32_t pos = avidemux_v_pos(m, m->vno);
      if (dv != 0 && m->src->seek(m->src_h, pos, 0) < 0) {
        printk("fmt_avidemux_forward() p_source->seek fail %d", -1);
        m->error = 1;
        return 0;
      }
      cpos = pos;
      if (static_cast<uint64_t>(cpos) + size > m->fsize) {
        printk("AVIDEMUX forward(): cpos %d + vsize %d > fsize %d. vno %d", static_cast<int>(cpos),
               static_cast<int>(size), static_cast<int>(m->fsize), static_cast<int>(m->vno));
        return -1;
      }
      // Has to be updated for dropped frames as well, since keep_pb counts from the last level 0
      // frame in the file and not from the last one fed.
      m->level_run = level == 0 ? 0 : m->level_run + 1;
      bool fed = false;
      switch (type) {
        case AVIDEMUX_IDR:
          if (feed_idr(lc, m, size, 1, s, P) != 0) {
            printk("AVIDEMUX forward(): cannot feed idr");
            return -1;
          }
          fed = true;
          if (m->trick < 2) ++m->trick;
          if (wide_at_n(m, s)) put_eos(m);
          // Comes after feed_idr, which looks up its brackets with the old k.
          ++m->k;
          break;
        case AVIDEMUX_I:
          if (s <= m->N) {
            if (feed_i(lc, m, size, 1, s, P) != 0) {
              printk("AVIDEMUX forward(): cannot feed i");
              return -1;
            }
            fed = true;
            if (m->trick == 0) m->trick = 1;
            if (wide_at_n(m, s)) put_eos(m);
          }
          break;
        case AVIDEMUX_P:
        case AVIDEMUX_B:
          if (type == AVIDEMUX_P && m->trick == 1 && level == 0) m->trick = 2;
          // The first M frames of the movie pass without waiting for trick to reach 2.
          if ((m->trick == 2 || m->vno < m->M) && keep_pb(m, level, s)) {
            if (feed_p_b(m, size) != 0) {
              printk(type == AVIDEMUX_P ? "AVIDEMUX forward(): cannot feed p" : "AVIDEMUX forward(): cannot feed b");
              return -1;
            }
            fed = true;
          }
          break;
        default: printk("AVIDEMUX forward(): no such frame type %d", static_cast<int>(type)); return -1;
      }
      // A dropped frame leaves cpos at its start, where the source still is, so the distance to
      // the next item stays true.
      if (fed) {
        delivered += w;
        cpos = pos + size;
      }
      if (++m->vno >= m->vcount) {
        if ((m->seg_type == 0 || m->seg_type == 3) && !wide_at_n(m, s)) put_eos(m);
        video_end(m, "AVIDEMUX forward(): video end, vno %d");
        // In video-only play the audio is merely skipped, so it is closed together with the video;
        // otherwise the loop would run on through the remaining chunks.
        if (stream_mode == AVIDEMUX_FW_V) {
          m->next_ats = AVIDEMUX_ENDED;
          printk("AVIDEMUX forward(): AVIDEMUX_FORWARD_V, audio end, ano %d", static_cast<int>(m->ano));
        }
      }
    } else if (pick == 1) {
      if (m->ano < static_cast<uint32_t>(m->off_a) || m->ano - static_cast<uint32_t>(m->off_a) >= avidemux_a_entries(m))
        printk("ASSERT! Miss a. off_a %d, ano %d", static_cast<int>(m->off_a), static_cast<int>(m->ano));
      const bool feed = stream_mode == AVIDEMUX_FW_AV;
      if (feed && free_descs(m, m->audio_obj) <= 0) break;
      const int r = audio_chunk(m, feed, &cpos);
      if (r < 0) return -1;
      if (r == 1 || m->error) break;
    } else {
      const uint32_t i = static_cast<uint32_t>(pick - 2);
      const bool feed = period[i] != 0 && m->mno[i] % period[i] == 0;
      if (feed && free_descs(m, m->misc_obj[i]) <= 0) break;
      if (misc_sample(m, i, feed, &cpos) < 0) return -1;
      if (m->error) break;
    }
    // Loads the next part of the index now, because the top of the loop reads the position of
    // frame vno from the window.
    if (m->next_vts != AVIDEMUX_ENDED && !avidemux_v_in_window(m, m->vno) && fmt_avidemux_load_v(lc, m, 0) != 0) {
      printk("AVIDEMUX forward(): Cannot fw load v");
      return -1;
    }
  }
  if (m->next_vts != AVIDEMUX_ENDED) fw_chk_eos(lc, m, stream_mode, s);
  return static_cast<int>(delivered);
}

// Walks every frame of the index but feeds only key frames, each followed by an end NAL. Here
// trick counts key frames since the last one fed, unlike in normal forward play.
int fmt_avidemux_forward_idr(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t s) {
  uint32_t cpos = 0;
  if (!start_position(m, &cpos)) return 0;
  uint32_t Q = count;
  const uint32_t w = weight(m, &Q);
  const uint32_t G = static_cast<uint32_t>(m->N) * m->idr_interval;
  uint32_t delivered = 0;
  while ((Q == 0 || w == 0 || delivered < Q) && m->next_vts != AVIDEMUX_ENDED) {
    if (!avidemux_v_in_window(m, m->vno) && fmt_avidemux_load_v(lc, m, 0) != 0) {
      printk("AVIDEMUX forward(): Cannot fw load v");
      return -1;
    }
    const uint32_t info = avidemux_v_info(m, m->vno);
    const uint32_t size = v_size(info);
    if (avidemux_feed(m)->bits_space(m->video_obj) < size + kReserve) break;
    const uint32_t pos = avidemux_v_pos(m, m->vno);
    if (m->src->seek(m->src_h, pos, 0) < 0) {
      printk("fmt_avidemux_forward() p_source->seek fail %d", -1);
      m->error = 1;
      return 0;
    }
    if (static_cast<uint64_t>(pos) + size > m->fsize) {
      printk("AVIDEMUX forward(): cpos %d + vsize %d > fsize %d. vno %d", static_cast<int>(pos), static_cast<int>(size),
             static_cast<int>(m->fsize), static_cast<int>(m->vno));
      return -1;
    }
    m->level_run = v_level(info) == 0 ? 0 : m->level_run + 1;
    if (v_type(info) == AVIDEMUX_IDR) {
      // G is the number of frames from one key frame to the next, and J tells that every J-th key
      // frame is shown. With N = 15, idr_interval 2 and s = 90, G is 30 and J is 3. An s below G
      // gives 0 and is refused as an error.
      const uint32_t J = G ? s / G : 0;
      if (J == 0) {
        printk("fmt_avidemux_forward_idr(): jump_gap == 0!!");
        m->error = 1;
        return static_cast<int>(delivered);
      }
      if (m->trick == 0) {
        if (feed_idr(lc, m, size, 1, s, avidemux_v_pts(m, m->vno)) != 0) {
          printk("AVIDEMUX forward(): cannot feed idr");
          return -1;
        }
        put_eos(m);
        delivered += w;
        for (uint32_t i = 0; i < m->misc_count; ++i) {
          if (m->misc_obj[i] == 0) continue;
          // Picks the data sample that belongs to the frame's time: frame 60 with vdelta 3003 and
          // misc_scale 6006 gives sample 30. Samples in between are passed over, and mno never
          // goes back.
          const uint32_t ms = static_cast<uint32_t>(m->vno * m->vdelta / m->misc_scale[i]);
          if (m->mno[i] <= ms && ms < m->misc_samples[i] && free_descs(m, m->misc_obj[i]) > 0) {
            m->mno[i] = ms;
            // Matches no real position, which forces misc_sample to seek from the frame to the
            // sample.
            uint32_t cp = 0xffffffffu;
            if (misc_sample(m, i, true, &cp) < 0) {
              printk("AVIDEMUX forward idr(): cannot feed misc");
              return -1;
            }
          }
        }
      }
      // Wraps to 0 after J key frames, so the next one is fed again.
      if (++m->trick >= static_cast<int32_t>(J)) m->trick = 0;
      ++m->k;
    }
    if (++m->vno >= m->vcount) {
      m->next_vts = m->next_ats = AVIDEMUX_ENDED;
      printk("AVIDEMUX forward(): video end, vno %d", static_cast<int>(m->vno));
      printk("AVIDEMUX forward(): AVIDEMUX_FORWARD_V, audio end, ano %d", static_cast<int>(m->ano));
    }
  }
  return static_cast<int>(delivered);
}

// ---- time search and stepping back -----------------------------------------------

int time_search(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint64_t T, uint32_t direction) {
  const double vd = m->vdelta;
  const uint32_t G = static_cast<uint32_t>(m->N) * m->idr_interval;
  const uint64_t t = T > m->vdts_off ? T - m->vdts_off : 0;
  const uint32_t M = m->M ? m->M : 1;
  // A first guess that assumes evenly spaced key frames: t = 900900 with vdelta 3003 and G = 30
  // gives 10. The loop then corrects it one bracket at a time, and its guard ends it should the
  // guess swing between two neighbours.
  int32_t k = static_cast<int32_t>(t / vd / (G ? G : 1));
  for (int guard = 0; guard < 2 * lc->K + 4; ++guard) {
    if (k >= lc->K) {
      k = lc->K;
      break;
    }
    uint32_t s = 0, e = 0, e0 = 0, e2 = 0;
    avidemux_bracket(lc, m, k, &s, &e);
    avidemux_bracket(lc, m, k + 1, &e0, &e2);
    // T1 and T2 are the times of the first pictures of this bracket and the next, M frames late
    // when the bracket length is a multiple of M. With s = 31, e = 61, e2 = 91 and M = 3 they are
    // 33 and 63 frame times, so k holds for t above 33.5 and up to 63.5.
    const double T1 = e - s == 1 ? 0 : ((e - s) % M == 0 ? (s - 1) * vd + M * vd : (s - 1) * vd + vd);
    const double T2 = (e2 - e) % M == 0 ? (e - 1) * vd + M * vd : (e - 1) * vd + vd;
    if (t > static_cast<uint64_t>(T2) + vd / 2) {
      ++k;
    } else if (t <= static_cast<uint64_t>(T1) + vd / 2 && k > 0) {
      --k;
    } else {
      break;
    }
  }
  uint32_t s = 0, e = 0, e0 = 0, e2 = 0;
  avidemux_bracket(lc, m, k, &s, &e);
  avidemux_bracket(lc, m, k + 1, &e0, &e2);
  // Bracket numbers count from one and frame indexes from zero.
  const uint32_t key = s >= 1 ? s - 1 : 0;
  // With a multiple of M the pictures of this bracket reach past the next key frame in file order,
  // so the window has to hold M - 1 frames more.
  const uint32_t last = (e2 - e) % M == 0 ? e - 2 + M : e - 1;
  if (!avidemux_v_in_window(m, key) || !avidemux_v_in_window(m, last < m->vcount ? last : m->vcount - 1)) {
    m->vno = key;
    const int r = direction == 1 ? fmt_avidemux_load_v(lc, m, 0) : bw_load_v(lc, m);
    if (r != 0) {
      printk(direction == 1 ? "AVIDEMUX time_search(): cannot fw load v" : "AVIDEMUX time_search(): cannot bw load v");
      return -1;
    }
  }
  uint32_t found = 0xffffffffu;
  for (uint32_t v = key; v < m->vcount; ++v) {
    if (!avidemux_v_in_window(m, v)) {
      printk("AVIDEMUX time_search(): Time search not found. target_vpts %lld, off_v %d", static_cast<long long>(T),
             static_cast<int>(m->off_v));
      return -1;
    }
    const uint64_t P = avidemux_v_pts(m, v);
    const double diff = P > T ? static_cast<double>(P - T) : static_cast<double>(T - P);
    // A time at or before the key frame's own (the start of the movie: its
    // first picture is shown one frame into the time line) lands on it,
    // not past every later frame on the last one.
    if (diff < vd || v + 1 == m->vcount || (v == key && T <= P)) {
      found = v;
      break;
    }
  }
  if (found == 0xffffffffu) return -1;
  m->vno = found;
  // Reopens the video if an earlier play had marked it as ended.
  m->next_vts = 0;
  fmt_avidemux_match_k_v(lc, m, 0);
  const uint64_t P = avidemux_v_pts(m, found);
  // Takes the first chunk that starts after P: with audio_start 0, adelta 2048 and P = 10000 the
  // quotient is 4, so chunk 5 at 10240 is next. A P at or before the audio start gives chunk 0.
  m->ano = P > m->audio_start && m->adelta > 0 ? static_cast<uint32_t>((P - m->audio_start) / m->adelta + 1) : 0;
  m->next_ats = m->audio_tag != 0 && m->ano < m->acount ? audio_time(m) : AVIDEMUX_ENDED;
  for (uint32_t i = 0; i < m->misc_count; ++i) {
    // Rounds down, unlike the audio, so the sample already running at P is chosen, and never one
    // beyond the last.
    uint32_t n = P > m->misc_start[i] ? static_cast<uint32_t>((P - m->misc_start[i]) / m->misc_scale[i]) : 0;
    if (m->misc_samples[i] > 0 && n > m->misc_samples[i] - 1) n = m->misc_samples[i] - 1;
    m->mno[i] = n;
    m->next_mts[i] = m->misc_start[i] + static_cast<uint64_t>(n) * m->misc_scale[i];
  }
  // The source goes to the found frame (forward play continues from there).
  m->src->seek(m->src_h, avidemux_v_pos(m, found), 0);
  return 0;
}

void point_to_prev_frm_typ(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t type) {
  const uint32_t M = m->M ? m->M : 1;
  if (!avidemux_v_in_window(m, m->vno)) return;
  if (m->vcount - m->vno <= M && v_type(avidemux_v_info(m, m->vno)) == AVIDEMUX_I && m->vno >= M) m->vno -= M;
  if (type == 0) return;
  auto is_type = [&](uint32_t t) { return type == 1 ? t == AVIDEMUX_IDR : (t == AVIDEMUX_IDR || t == AVIDEMUX_I); };
  uint32_t n = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    if (!avidemux_v_in_window(m, m->vno)) {
      printk("AVIDEMUX point_to_prev_frm_typ(): ASSERT! Miss v. off_v %d, vno %d", static_cast<int>(m->off_v),
             static_cast<int>(m->vno));
      return;
    }
    const uint32_t t = v_type(avidemux_v_info(m, m->vno));
    // n counts the steps taken. A match on the starting frame counts, but after that matches less
    // than M steps back are passed over.
    if (is_type(t) && !(n > 0 && n < M)) break;
    if (m->vno == 0) break;
    ++n;
    --m->vno;
    uint32_t s = 0, e = 0;
    avidemux_bracket(lc, m, m->k, &s, &e);
    // Near the start of a bracket whose length is not a multiple of M the minimum distance is
    // lifted, so that its key frame can be accepted.
    if ((e - s) % M != 0 && m->vno + 1 < s + M) n = M + 1;
    // Stepping back onto a key frame undoes the increment that forward play made after feeding it,
    // so k fits when feed_idr gets this frame again.
    if (v_type(avidemux_v_info(m, m->vno)) == AVIDEMUX_IDR && m->k > 0) --m->k;
    if (m->vno == 0) n = M + 1;
  }
  // The source goes to the frame found.
  if (avidemux_v_in_window(m, m->vno)) m->src->seek(m->src_h, avidemux_v_pos(m, m->vno), 0);
}
