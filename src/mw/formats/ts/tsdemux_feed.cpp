// The TS demuxer's feeding: the packet walk that frames pictures into the
// video decode ring and audio frames and misc samples into their objects,
// normal play, fast forward, backward play over the table of I pictures,
// the first picture, time search, resume and the end of the stream.
#include <cstring>
#include <initializer_list>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/h264/h264_hdr.h"
#include "src/mw/formats/ts/tsdemux.h"

namespace {

// Room kept free behind a picture: its control NAL unit and an end of sequence.
constexpr uint32_t kReserve = FMT_CTRL_NAL_SIZE + FMT_EOS_NAL_SIZE;

// An object's bits ring as host pointers.
struct Ring {
  uint32_t base, limit, next;  // bus addresses; next: where the next byte goes
  uintptr_t start, end;
  bool ok;
};

Ring ring_of(const MW_FEED_OPS* f, uint32_t obj) {
  Ring r{};
  if (f == nullptr || obj == 0) return r;
  const uint32_t len = f->bits_length(obj);
  if (len == 0 || len == uint32_t(-1)) return r;
  r.base = f->bits_base(obj);
  r.limit = f->bits_limit(obj);
  const uint32_t wp = f->bits_wp(obj);
  auto* p = static_cast<uint8_t*>(dram_ptr(r.base));
  if (p == nullptr || dram_ptr(r.limit) == nullptr || wp < r.base || wp > r.limit) return r;
  r.next = wp == r.limit ? r.base : wp + 1;
  r.start = reinterpret_cast<uintptr_t>(p);
  r.end = r.start + len;
  r.ok = true;
  return r;
}
uintptr_t host_of(const Ring& r, uint32_t bus) { return r.start + (bus - r.base); }

const MW_FEED_OPS* feed_of(const tsdemux_movie_t* m) { return mw_feed_of(m->feed); }

FMT_DEMUX_CTX nal_ctx(const tsdemux_movie_t* m) {
  FMT_DEMUX_CTX d{};
  d.feed = feed_of(m);
  d.obj = m->video_obj;
  d.time_scale = m->rate;
  d.ticks_per_frame = m->scale;
  d.no_fifo_end = m->entropy != 0 ? 1 : 0;
  return d;
}

// True when the 5 bytes in front of the video ring's write pointer are the
// end-of-sequence NAL unit.
bool ring_ends_with_eos(const tsdemux_movie_t* m) {
  const Ring r = ring_of(feed_of(m), m->video_obj);
  if (!r.ok) return false;
  static const uint8_t kEos[] = {0, 0, 0, 1, 0x0a};
  uintptr_t p = host_of(r, r.next);
  for (int i = 4; i >= 0; --i) {
    p = fmt_ring_ptr_sub(1, p, r.start, r.end);
    if (*reinterpret_cast<const uint8_t*>(p) != kEos[i]) return false;
  }
  return true;
}

void put_eos(tsdemux_movie_t* m) {
  FMT_DEMUX_CTX d = nal_ctx(m);
  fmt_demux_put_eos_nal(&d);
}

// Waits (asking again) until the video ring has n free bytes; false when
// the object answers no room at all for a long time.
bool wait_space(tsdemux_movie_t* m, uint32_t n) {
  for (int i = 0; i < 1000; ++i) {
    const uint32_t s = feed_of(m)->bits_space(m->video_obj);
    if (s != uint32_t(-1) && s >= n) return true;
  }
  return false;
}

// The end mark on the last descriptor put of a track.
void mark_end(tsdemux_track_t& t) {
  if (t.slot == 0 || t.ended) return;
  if (auto* d = static_cast<bits_info_t*>(dram_ptr(t.slot))) {
    d->info = (d->info & ~7u) | FMT_FRAME_FINAL;
    t.ended = 1;
  }
}

// What a walk does with the pictures it meets and the other tracks.
struct Walk {
  uint32_t count;
  uint32_t step;     // 0: every picture (normal play)
  bool audio, misc;  // audio frames and misc samples fed
  bool count_audio;  // audio PES starts only counted (fast forward step 1)
  bool window;       // stop behind the window's last frame
  bool first;        // the first picture: its size recorded
  bool sync_check;   // "Not SYNC byte!" for each packet that lacks it
};

// The picture type of a video PES start's delimiter at payload offset at
// (0x10 I, 0x30 P, 0x50 B as the muxer writes them); 0xff when the packet
// does not show it.
uint32_t picture_type(const uint8_t* pkt, uint32_t at) {
  if (at + 9 > TSDEMUX_PACKET || pkt[at] != 0 || pkt[at + 1] != 0 || pkt[at + 2] != 1) return 0xffu;
  const uint32_t body = at + 9u + pkt[at + 8];
  if (body + 6 > TSDEMUX_PACKET || pkt[body + 3] != 1 || (pkt[body + 4] & 0x1f) != 9) return 0xffu;
  const uint32_t type = pkt[body + 5];
  return type == 0x10 || type == 0x30 || type == 0x50 ? type : 0xffu;
}

// The low 32 bits of a video PES start's PTS; false when it has none.
bool pes_pts(const uint8_t* pkt, uint32_t at, uint32_t* pts) {
  const uint8_t* p = pkt + at;
  if (at + 14 > TSDEMUX_PACKET || p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[7] >> 6) < 2) return false;
  *pts = (uint32_t(p[9] >> 1) << 30) + (((uint32_t(p[10]) << 8 | p[11]) >> 1) << 15) +
         ((uint32_t(p[12]) << 8 | p[13]) >> 1);
  return true;
}

// Whether the picture d pictures after the window's first frame is taken.
// Above the reorder depth only pictures that decode without the ones
// passed over are taken: at speed M the anchors (every picture but the B
// pictures, wherever the GOP puts them), above it the I pictures alone.
bool take_picture(const tsdemux_ctx* c, const tsdemux_movie_t* m, const Walk& w, uint32_t type, bool pts_known,
                  uint32_t pts) {
  const uint32_t M = m->M != 0 ? m->M : 1;
  const uint32_t d = m->vno - c->win_first;
  const uint32_t S = w.step;
  const bool known = type != 0xffu;
  if (S == 0) return true;
  if (S == 1) {
    if (!(m->skip != 0 && m->gop_order == 0 && d > 0 && d < M)) return true;
    // After a jump only the pictures shown before the entry picture (an
    // open GOP's leading B pictures, whose references lie in the GOP
    // before) are dropped; a closed GOP's P picture and the B pictures
    // behind it decode from the entry picture.
    return c->entry_known && pts_known && static_cast<int32_t>(pts - c->entry_pts) > 0;
  }
  if (S == 0x10000u) return true;  // backward: every picture of the window
  if (S >= 0x20000u) {             // backward levels 0..2
    if (d == 1 && m->gop_order) return true;
    const uint32_t level = S - 0x20000u, r = d % M;
    return r == 0 || (r == 2 && level >= 1) || ((r == 4 || r == 6) && level == 2);
  }
  if (S == M) return known ? type != 0x50 : (d % M == 0 || (d == 1 && m->gop_order));
  if (S > M && m->N != 0) {
    if (S >= m->N && S % m->N == 0 && S != m->N) return d % S == 0 && (!known || type == 0x10);
    return known ? type == 0x10 : d % m->N == 0;
  }
  if (d == 1 && m->gop_order) return true;
  const uint32_t q = M / S, r = d % M;
  if (q == 2 || q == 3) {
    if (m->gop_struct != 0) return r == 0 || (r == 1 && S <= 2) || ((r == 2 || r == 5) && S == 2);
    return r == 0 || (r == 2 && S <= 2) || ((r == 4 || r == 6) && S == 2);
  }
  return false;
}

// 1 when the bytes behind a delimiter (at most n) begin an IDR picture: the
// first slice met is an IDR slice, or no slice is met in them but a
// sequence parameter set is (long SEI messages can push the slice into the
// next packet; the camcorder's pictures carry the parameter sets at IDR
// pictures only); 0 for another slice first; -1 when the NAL units cannot
// be walked.
int idr_check(const uint8_t* p, uint32_t n) {
  uint8_t first = 1;
  bool sps = false;
  for (uint32_t at = 0; at < n;) {
    h264_nal_info_t info{};
    const int32_t next = h264_nalu_parse(p + at, n - at, &info, &first);
    if (next < 0) {
      printk("h264_nalu_parse fail");
      return -1;
    }
    if (info.nal_unit_type == 5) return 1;
    if (info.nal_unit_type == 1) return 0;
    if (info.nal_unit_type == 7) sps = true;
    if (next == 0) break;
    at += static_cast<uint32_t>(next);
  }
  return sps ? 1 : 0;
}

// Commits the picture being copied.
void commit_picture(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t n, uint32_t* fed, bool first) {
  const MW_FEED_OPS* f = feed_of(m);
  c->v_resume = n;
  if (c->pending != 0) {
    f->commit_bits(m->video_obj, c->pending);
    if (m->entropy == 0) {
      const Ring r = ring_of(f, m->video_obj);
      if (r.ok) f->fifo_put(c->vstart, f->bits_wp(m->video_obj), static_cast<uint32_t>(m->vpts & 0x7fffffffu));
    }
  }
  if (first && m->vno == 0) m->first_size = c->pending;
  c->pending = 0;
  ++m->vno;
  ++*fed;
  c->vstate = 0;
}

// The start of a taken picture at packet n (stream at the PES header): -1
// when the ring has no room (picture abandoned), 0 when it was framed.
int start_picture(tsdemux_ctx* c, tsdemux_movie_t* m, const uint8_t* pkt, uint32_t n, uint32_t at) {
  const MW_FEED_OPS* f = feed_of(m);
  const uint32_t used = tsdemux_read_pes_header(c, m, 1);
  uint32_t body = at + used + c->delim_len;
  if (body > TSDEMUX_PACKET) body = TSDEMUX_PACKET;
  const bool has_delim = at + used + 5 < TSDEMUX_PACKET && pkt[at + used + 3] == 1 && pkt[at + used + 4] == 9;
  if (!has_delim) body = at + used < TSDEMUX_PACKET ? at + used : TSDEMUX_PACKET;
  const uint32_t type = has_delim ? pkt[at + used + 5] : 0xffu;
  bool intra = type == 0x10;
  if (type != 0x10 && type != 0x30 && type != 0x50) intra = idr_check(pkt + body, TSDEMUX_PACKET - body) == 1;
  bool ctrl = false;
  const uint32_t interval = m->idr_interval != 0 ? m->idr_interval : 1;
  if (intra) {
    // A clip's entry points are all known from its EP map: the table
    // keeps them as the map gives them.
    const bool fresh = c->itotal == 0 && (c->idx == 0 || c->ipkt[(c->idx - 1) % TSDEMUX_ITABLE] < n);
    // An AVCHD clip's IDR pictures are known by their slices, a plain
    // stream's by counting I pictures against the IDR interval.
    const bool idr = tsdemux_unit(m) != TSDEMUX_PACKET ? idr_check(pkt + body, TSDEMUX_PACKET - body) == 1
                                                       : c->icount % interval == 0;
    // An I picture fed by itself starts a decode of its own, IDR or not.
    // So does the first behind a search: the decoder starts there with the
    // picture's own time.
    if (idr || c->ctrl_each || c->ctrl_next) ctrl = true;
    c->last_idr = idr ? 1 : 0;
    c->ctrl_next = 0;
    if (idr) {
      if (c->gop_check) {
        m->gop_order = tsdemux_gop_check(m);
        c->gop_check = 0;
      }
    } else {
      m->gop_order = 0;
      c->gop_check = 0;
    }
    if (fresh) {
      const uint32_t k = c->idx % TSDEMUX_ITABLE;
      c->ipkt[k] = n;
      c->ipts[k] = static_cast<uint32_t>(m->vpts);
      c->ivno[k] = m->vno;
      ++c->idx;
      ++c->icount;
      if (c->idx - c->win_start > TSDEMUX_ITABLE) c->win_start = c->idx - TSDEMUX_ITABLE;
    }
  }
  const uint32_t bytes = TSDEMUX_PACKET - body;
  const Ring r = ring_of(f, m->video_obj);
  const uint32_t space = f->bits_space(m->video_obj);
  if (!r.ok || space == uint32_t(-1) || space < bytes + kReserve) {
    c->pending = 0;
    c->v_resume = n;
    c->vstate = 0;
    c->requery = 1;
    return -1;
  }
  c->vstart = r.next;
  c->vwp = host_of(r, r.next);
  c->pending = 0;
  if (ctrl) {
    FMT_DEMUX_CTX d = nal_ctx(m);
    fmt_demux_put_ctrl_nal(&d, 0, 0, m->M, m->N, m->vpts);
    c->vwp = fmt_ring_ptr_add(FMT_CTRL_NAL_SIZE, c->vwp, r.start, r.end);
    c->pending = FMT_CTRL_NAL_SIZE;
  }
  c->vwp = fmt_ring_write(pkt + body, bytes, c->vwp, r.start, r.end);
  c->pending += bytes;
  c->vstate = 1;
  c->requery = 0;
  return 0;
}

// A continuation packet of the picture being copied: false when the ring
// is short of room (the packet is read again on the next call).
bool continue_picture(tsdemux_ctx* c, tsdemux_movie_t* m, const uint8_t* pkt, uint32_t n, uint32_t at) {
  const MW_FEED_OPS* f = feed_of(m);
  uint32_t body = at;
  // The second field's delimiter does not reach the ring.
  if (TSDEMUX_PACKET - at >= 9 && pkt[at] == 0 && pkt[at + 1] == 0 && pkt[at + 2] == 0 && pkt[at + 3] == 1 &&
      pkt[at + 4] == 9)
    body += TSDEMUX_DELIMITER;
  const uint32_t bytes = TSDEMUX_PACKET - body;
  const Ring r = ring_of(f, m->video_obj);
  const uint32_t space = f->bits_space(m->video_obj);
  if (!r.ok || space == uint32_t(-1) || space < c->pending + bytes + kReserve) {
    c->v_resume = n;
    c->requery = 1;
    return false;
  }
  c->vwp = fmt_ring_write(pkt + body, bytes, c->vwp, r.start, r.end);
  c->pending += bytes;
  c->requery = 0;
  return true;
}

// One packet of the audio or a misc track (normal play): false when no
// descriptor or room is free (the walk returns).
bool track_packet(tsdemux_ctx* c, tsdemux_movie_t* m, tsdemux_track_t& t, bool audio, const uint8_t* pkt, uint32_t n,
                  uint32_t at, bool pusi) {
  const MW_FEED_OPS* f = feed_of(m);
  if (n < t.resume || t.obj == 0) return true;
  if (!pusi && (!t.active || n <= t.last)) return true;
  const Ring r = ring_of(f, t.obj);
  if (!r.ok) return true;
  uint32_t body = at;
  if (pusi) {
    t.active = 0;
    t.copied = 0;
    if (mw_feed_free_descs(f, t.obj) <= 0) {
      if (n > c->v_resume && c->vstate == 0) c->v_resume = n;
      return false;
    }
    if (m->src->seek(m->src_h, tsdemux_pos(m, n) + at, 0) < 0) return true;
    const uint32_t used = audio ? tsdemux_read_pes_header(c, m, 0) : tsdemux_read_misc_pes_header(m, &t);
    if (used < 14) return true;  // no PES header to frame
    const uint32_t space = f->bits_space(t.obj);
    if (space == uint32_t(-1) || space < static_cast<uint32_t>(t.payload) + 32) {
      if (n > c->v_resume && c->vstate == 0) c->v_resume = n;
      return false;
    }
    t.resume = n;
    t.start = r.next;
    t.active = 1;
    body = at + used;
  }
  t.last = n;
  const uint32_t left = static_cast<uint32_t>(t.payload) - t.copied;
  uint32_t bytes = body < TSDEMUX_PACKET ? TSDEMUX_PACKET - body : 0;
  if (bytes > left) bytes = left;
  // The bytes go behind those copied so far.
  const uintptr_t dst = fmt_ring_ptr_add(t.copied, host_of(r, t.start), r.start, r.end);
  fmt_ring_write(pkt + body, bytes, dst, r.start, r.end);
  t.copied += bytes;
  if (t.copied >= static_cast<uint32_t>(t.payload)) {
    bits_info_t d;
    if (audio)
      tsdemux_fill_audio_desc(m, &d);
    else
      tsdemux_fill_misc_desc(&t, &d);
    const uint32_t slot = f->next_desc(t.obj);
    if (f->commit_bits(t.obj, static_cast<uint32_t>(t.payload)) == 0 && f->put_desc(t.obj, &d) == 0) {
      t.slot = slot != 0xffffffffu ? slot : 0;
      t.ended = 0;
      if (audio)
        ++m->ano;
      else
        ++t.counter;
    }
    t.resume = n + 1;
    t.copied = 0;
    t.active = 0;
  }
  return true;
}

// The end of the file: the pending picture committed, the tracks marked
// ended, the end of sequence written.
void end_of_file(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t n, uint32_t* fed, const Walk& w) {
  if (c->vstate == 1) commit_picture(c, m, n, fed, w.first);
  if (c->vstate == 2) ++m->vno;
  c->vstate = 0;
  c->v_resume = n;
  const uint32_t space = feed_of(m)->bits_space(m->video_obj);
  if (space == uint32_t(-1) || space <= FMT_EOS_NAL_SIZE) return;  // marked on a later call
  if (m->audio_end_mode == 0 || m->audio_end_mode == 3) {
    if (m->audio.slot != 0 && !m->audio.ended) printk("audio eos");
    mark_end(m->audio);
  }
  if (m->vnext != TSDEMUX_ENDED) {
    printk("video eos");
    put_eos(m);
  }
  m->vnext = m->apts = TSDEMUX_ENDED;
}

// The packet walk from packet `from`: pictures fed.
int walk(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t from, const Walk& w) {
  uint8_t pkt[TSDEMUX_PACKET];
  uint32_t fed = 0;
  const uint32_t packets = m->fsize / tsdemux_unit(m);
  for (uint32_t n = from;; ++n) {
    m->pktcnt = n;
    if (n >= packets || !tsdemux_read_packet(m, n, pkt)) {
      end_of_file(c, m, n, &fed, w);
      return static_cast<int>(fed);
    }
    const tsdemux_hdr_t h = tsdemux_header(pkt);
    if (!h.sync_ok) {
      if (!w.sync_check) {
        m->error = 1;
        return 0;
      }
      printk("Not SYNC byte! %d", static_cast<int>(n));
    }
    if ((h.afc & 1u) == 0) continue;
    const uint32_t at = tsdemux_payload_at(pkt);
    if (at >= TSDEMUX_PACKET) continue;
    if (h.pid == TSDEMUX_PID_VIDEO) {
      if (n < c->v_resume) {
        m->catch_up = 0;
        continue;
      }
      m->catch_up = 1;
      if (h.pusi) {
        if (c->vstate == 1) {
          commit_picture(c, m, n, &fed, w.first);
        } else if (c->vstate == 2) {
          ++m->vno;
          c->vstate = 0;
        }
        if (fed >= w.count) {
          c->v_resume = n;
          return static_cast<int>(fed);
        }
        if (w.window && m->vno > c->win_last) {
          c->v_resume = n;
          return static_cast<int>(fed);
        }
        uint32_t pts = 0;
        const bool pts_known = pes_pts(pkt, at, &pts);
        if (m->vno == c->win_first) {
          c->entry_known = pts_known;
          c->entry_pts = pts;
        }
        if (take_picture(c, m, w, picture_type(pkt, at), pts_known, pts)) {
          if (m->src->seek(m->src_h, tsdemux_pos(m, n) + at, 0) < 0) {
            m->error = 1;
            return static_cast<int>(fed);
          }
          if (start_picture(c, m, pkt, n, at) != 0) return static_cast<int>(fed);
        } else {
          c->vstate = 2;
        }
      } else if (c->vstate == 1) {
        if (!continue_picture(c, m, pkt, n, at)) return static_cast<int>(fed);
      }
    } else if (h.pid == TSDEMUX_PID_AUDIO && m->audio_tag != 0) {
      if (w.audio) {
        if (!track_packet(c, m, m->audio, true, pkt, n, at, h.pusi != 0)) return static_cast<int>(fed);
      } else if (w.count_audio && h.pusi) {
        ++m->ano;
        m->apts = m->abase + uint64_t(tsdemux_audio_ticks(m)) * m->ano + tsdemux_frame_ticks(m) / 2;
      }
    } else if (w.misc) {
      for (uint32_t i = 0; i < m->misc_count && i < TSDEMUX_MISC_MAX; ++i)
        if (m->misc[i].pid == h.pid && m->misc[i].pid != 0) {
          if (!track_packet(c, m, m->misc[i], false, pkt, n, at, h.pusi != 0)) return static_cast<int>(fed);
          break;
        }
    }
  }
}

uint32_t fields(const tsdemux_movie_t* m, int fed) { return static_cast<uint32_t>(fed) * (m->mode == 2 ? 2u : 1u); }

// Drops what a walk had in progress (a search or a jump moves the position).
void drop_progress(tsdemux_ctx* c, tsdemux_movie_t* m) {
  c->pending = 0;
  c->vstate = 0;
  c->requery = 1;
  for (tsdemux_track_t* t : {&m->audio, &m->misc[0], &m->misc[1], &m->misc[2]}) {
    t->active = 0;
    t->copied = 0;
    t->last = 0;
  }
}

// Records the I pictures from the last one recorded up to the first whose
// time is beyond T (so that a search may land where play has not been yet).
void scan_ahead(tsdemux_ctx* c, tsdemux_movie_t* m, uint64_t T) {
  if (c->itotal != 0) {  // every entry point is known
    if (c->idx < c->itotal) c->idx = c->itotal;
    return;
  }
  if (c->idx != 0 && c->ipts[(c->idx - 1) % TSDEMUX_ITABLE] > T) return;
  uint32_t n = c->idx != 0 ? c->ipkt[(c->idx - 1) % TSDEMUX_ITABLE] + 1 : 0;
  uint32_t vno = c->idx != 0 ? c->ivno[(c->idx - 1) % TSDEMUX_ITABLE] : 0;
  bool counted = c->idx != 0;  // the recorded picture is the one vno names
  uint8_t pkt[TSDEMUX_PACKET];
  const uint32_t D = tsdemux_frame_ticks(m);
  (void)D;
  for (; tsdemux_read_packet(m, n, pkt); ++n) {
    const tsdemux_hdr_t h = tsdemux_header(pkt);
    if (!h.sync_ok) {
      m->error = 1;
      return;
    }
    if (h.pid != TSDEMUX_PID_VIDEO || !h.pusi || (h.afc & 1u) == 0) continue;
    const uint32_t at = tsdemux_payload_at(pkt);
    if (at + 9 > TSDEMUX_PACKET) continue;
    const uint8_t* p = pkt + at;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[7] >> 6) < 2) continue;
    if (counted) ++vno;
    counted = true;
    const uint32_t body = at + 9u + p[8];
    if (body + 6 > TSDEMUX_PACKET) continue;
    const uint32_t type = pkt[body + 4] == 9 ? pkt[body + 5] : 0xffu;
    bool intra = type == 0x10;
    if (type != 0x10 && type != 0x30 && type != 0x50) intra = idr_check(pkt + body + 6, TSDEMUX_PACKET - body - 6) == 1;
    if (!intra) continue;
    const uint32_t pts = (uint32_t(p[9] >> 1) << 30) + (((uint32_t(p[10]) << 8 | p[11]) >> 1) << 15) +
                         ((uint32_t(p[12]) << 8 | p[13]) >> 1);
    const uint64_t vpts = m->vdts_off + (uint64_t(pts) - m->pts_off);
    const uint32_t k = c->idx % TSDEMUX_ITABLE;
    c->ipkt[k] = n;
    c->ipts[k] = static_cast<uint32_t>(vpts);
    c->ivno[k] = vno;
    ++c->idx;
    if (c->idx - c->win_start > TSDEMUX_ITABLE) c->win_start = c->idx - TSDEMUX_ITABLE;
    if (vpts > T) return;
  }
}

// One I picture from table entry e: 1 fed, 0 when the ring is full.
int one_iframe(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t e) {
  const uint32_t k = e % TSDEMUX_ITABLE;
  return tsdemux_feed_iframe(c, m, c->ipkt[k], c->ivno[k], true);
}

// The audio frames from packet n on into the audio object, up to frame
// `limit` or while descriptors and room last: the audio decoder finds them
// when it starts, before the pictures of the same time are fed. The video
// packets between are left to the next forward call. True when it read
// to the end of the file.
bool prefeed_audio(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t n, uint32_t limit) {
  bool end = false;
  while (m->ano < limit && tsdemux_read_audio_frame(c, m, &n, &end) != 0) {
  }
  return end;
}

}  // namespace

int tsdemux_feed_iframe(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t packet, uint32_t vno, bool keep_going) {
  drop_progress(c, m);
  m->vno = vno;
  c->win_first = m->vno;
  c->v_resume = packet;
  c->last_idr = 0;
  const uint32_t icount = c->icount;
  c->icount = 0;  // the picture gets its control NAL unit
  Walk w{};
  w.count = 1;
  w.step = 0x20000u;  // level 0: the I picture alone
  w.window = true;
  c->win_last = m->vno;
  const uint64_t vnext = m->vnext;
  m->vnext = 0;
  const uint32_t idx = c->idx;
  c->ctrl_each = 1;
  const int fed = walk(c, m, packet, w);
  c->ctrl_each = 0;
  c->idx = idx;
  c->icount = icount;
  // Fed backward, the clip's last I picture does not end the stream.
  if (vnext == TSDEMUX_ENDED || (keep_going && m->vnext == TSDEMUX_ENDED)) m->vnext = vnext;
  return fed;
}

bool tsdemux_ring_ends_with_eos(const tsdemux_movie_t* m) { return ring_ends_with_eos(m); }

void tsdemux_put_eos(tsdemux_movie_t* m) { put_eos(m); }

bool tsdemux_wait_space(tsdemux_movie_t* m, uint32_t n) { return wait_space(m, n); }

void tsdemux_fill_audio_desc(const tsdemux_movie_t* m, bits_info_t* d) {
  *d = bits_info_t::make(m->ano, static_cast<uint32_t>(m->apts & 0x7fffffffu), m->audio.start, 0,
                         static_cast<uint32_t>(m->audio.payload));
}

void tsdemux_fill_misc_desc(const tsdemux_track_t* t, bits_info_t* d) {
  *d = bits_info_t::make(t->counter, static_cast<uint32_t>(t->next_pts & 0x7fffffffu), t->start, 0,
                         static_cast<uint32_t>(t->payload));
}

uint32_t tsdemux_read_audio_frame(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t* start, bool* end) {
  const uint32_t v_resume = c->v_resume, ano = m->ano;
  uint8_t pkt[TSDEMUX_PACKET];
  uint32_t got = 0;
  for (uint32_t& n = *start;; ++n) {
    if (!tsdemux_read_packet(m, n, pkt)) {
      *end = true;
      break;
    }
    const tsdemux_hdr_t h = tsdemux_header(pkt);
    if (!h.sync_ok) {
      m->error = 1;
      break;
    }
    if (h.pid != TSDEMUX_PID_AUDIO || (h.afc & 1u) == 0) continue;
    const uint32_t at = tsdemux_payload_at(pkt);
    if (at >= TSDEMUX_PACKET) continue;
    if (!track_packet(c, m, m->audio, true, pkt, n, at, h.pusi != 0)) break;
    if (m->ano != ano) {
      got = static_cast<uint32_t>(m->audio.payload);
      ++n;
      break;
    }
  }
  c->v_resume = v_resume;
  return got;
}

// The first process call: the stream's properties.
void tsdemux_first_use(tsdemux_ctx* c, tsdemux_movie_t* m) {
  m->vcfno = 0;
  m->pktcnt = 0;
  m->gop_order = tsdemux_gop_check(m);
  tsdemux_header_scan(m);
  printk("width=%d Height=%d mode =%d scale %d", static_cast<int>(m->width), static_cast<int>(m->height),
         static_cast<int>(m->mode), static_cast<int>(m->scale));
  if (!m->error && tsdemux_parse(c, m) == 1) {
    m->parsed = m->valid = 1;
    m->vdelta = m->rate != 0 ? double(m->scale) * 90000.0 / m->rate : 0;
    m->duration_ms = static_cast<uint32_t>(m->vcfno * m->vdelta / 90);
  }
  c->idx = 0;
  m->pktcnt = 0;
  if (m->srate != 0) {
    switch (m->audio_tag) {
      case TSDEMUX_TAG_AC3:
        m->adelta = 138240000u / m->srate;
        m->ascale = 1536;
        break;
      case TSDEMUX_TAG_AAC:
        m->adelta = 92160000u / m->srate;
        m->ascale = 1024;
        break;
      case TSDEMUX_TAG_LPCM:
        m->adelta = m->srate >= 240 ? 90000u / (m->srate / 240) : 0;
        m->ascale = 240;
        break;
      default: break;
    }
  }
  m->acfno = m->adelta > 0 ? static_cast<uint32_t>(m->vcfno * m->vdelta / m->adelta) : 0;
  m->nidr = uint32_t(m->N) * (m->idr_interval != 0 ? m->idr_interval : 1);
  printk("width=%d Height=%d mode =%d scale %d acfno %d vcfno %d p_movie->adelta %f", static_cast<int>(m->width),
         static_cast<int>(m->height), static_cast<int>(m->mode), static_cast<int>(m->scale), static_cast<int>(m->acfno),
         static_cast<int>(m->vcfno), m->adelta);
}

int tsdemux_forward(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t count) {
  const uint32_t from = c->a_resume != 0 && c->a_resume < c->v_resume && m->catch_up == 0 ? c->a_resume : c->v_resume;
  Walk w{};
  w.count = count;
  w.audio = w.misc = true;
  const int fed = walk(c, m, from, w);
  // The audio decoder reads ahead of the pictures: the audio frames up to
  // some 1.5 s beyond the last picture fed go in now (a resume's frames
  // ahead would otherwise run out before the pictures reach the packets of
  // the next ones).
  const uint32_t A = tsdemux_audio_ticks(m);
  if (fed > 0 && A != 0 && m->audio_tag != 0 && m->apts != TSDEMUX_ENDED && !m->audio.ended &&
      m->audio.resume > c->v_resume) {
    const uint64_t until = m->vpts + 135000;
    uint32_t limit = until > m->abase ? static_cast<uint32_t>((until - m->abase) / A) : 0;
    if (m->acfno != 0 && limit > m->acfno) limit = m->acfno;
    if (limit > m->ano && prefeed_audio(c, m, m->audio.resume, limit) &&
        (m->audio_end_mode == 0 || m->audio_end_mode == 3) && m->audio.slot != 0 && !m->audio.ended) {
      printk("audio eos");
      mark_end(m->audio);
    }
  }
  m->skip = 0;
  c->gop_check = 0;
  return static_cast<int>(fields(m, fed));
}

int tsdemux_fast_forward(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t count, uint32_t step) {
  const uint32_t M = m->M != 0 ? m->M : 1;
  Walk w{};
  w.count = count;
  w.step = step;
  if (step == 1) {
    w.misc = true;
    w.count_audio = true;
    w.sync_check = true;
  }
  // Above the reorder depth each I picture decodes by itself (the speeds
  // between M and N as N).
  const bool each_alone = m->N != 0 && step > M;
  const bool selective = step == M || each_alone || (step < M && (M / step == 2 || M / step == 3));
  if (step != 1 && !selective) return 0;
  int fed = 0;
  if (each_alone) {
    // Each I picture decodes by itself: an end of sequence behind it.
    for (uint32_t i = 0; i < count; ++i) {
      w.count = 1;
      const uint32_t icount = c->icount;
      c->icount = 0;  // every I picture gets its control NAL unit
      c->ctrl_each = 1;
      const int one = walk(c, m, c->v_resume, w);
      c->ctrl_each = 0;
      c->icount = icount;
      if (one <= 0) break;
      fed += one;
      if (m->vnext == TSDEMUX_ENDED) break;
      if (!wait_space(m, 6)) break;
      if (!ring_ends_with_eos(m)) put_eos(m);
    }
  } else {
    fed = walk(c, m, c->v_resume, w);
  }
  if (step != 1 && m->vnext != TSDEMUX_ENDED) {
    const uint32_t left = m->vcfno > m->vno ? m->vcfno - m->vno : 0;
    if (left < (step == M ? M : M - 1) && fed > 0 && !each_alone) {
      printk("video eos");
      put_eos(m);
      m->vnext = m->apts = TSDEMUX_ENDED;
    }
  }
  m->skip = 1;
  return static_cast<int>(fields(m, fed));
}

int tsdemux_backward(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t count, uint32_t step) {
  if (c->step_found) {
    // Backward from a stepping search: from the I picture it found.
    ++c->idx;
    c->step_found = 0;
  }
  const uint32_t M = m->M != 0 ? m->M : 1, N = m->N != 0 ? m->N : 1;
  const uint32_t interval = m->idr_interval != 0 ? m->idr_interval : 1;
  const uint32_t q = step != 0 ? M / step : 0;
  const int32_t level = static_cast<int32_t>(q) - 1;
  int fed = 0;
  auto at_start = [c] { return c->idx <= c->win_start; };
  auto ended = [m] {
    printk("video eos");
    m->vnext = m->apts = TSDEMUX_ENDED;
  };
  // Above the reorder depth: the I pictures alone, one GOP back each (the
  // speeds between M and N as N), or one IDR period back from N x IDR
  // interval on.
  if (step > M && m->N != 0) {
    const uint32_t back = step >= N * interval && interval > 1 ? interval : 1;
    m->ano = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (at_start()) {
        if (m->vnext != TSDEMUX_ENDED) ended();
        break;
      }
      const int one = one_iframe(c, m, c->idx - 1);
      if (one <= 0) break;
      fed += one;
      c->idx = c->idx >= back + c->win_start ? c->idx - back : c->win_start;
      if (!wait_space(m, 6)) break;
      if (!ring_ends_with_eos(m)) put_eos(m);
    }
    m->skip = N + (back == 1 ? 2 : 3);
    return static_cast<int>(fields(m, fed));
  }
  if (level < 0 || (level > 2 && level != static_cast<int32_t>(M) - 1)) return 0;
  if (at_start()) {
    if (m->vnext != TSDEMUX_ENDED) ended();
    return 0;
  }
  // GOP windows: the pictures of one GOP that the speed keeps, ending with
  // an end of sequence so that the decoder shows them in reverse.
  while (static_cast<uint32_t>(fed) < count && !at_start()) {
    const uint32_t k = (c->idx - 1) % TSDEMUX_ITABLE;
    drop_progress(c, m);
    m->vno = c->ivno[k];
    c->win_first = m->vno;
    static const uint32_t kSpan[] = {0, 2, 6};
    c->win_last = c->win_first + (level <= 2 && level != static_cast<int32_t>(M) - 1 ? kSpan[level] : M - 1);
    c->v_resume = c->ipkt[k];
    Walk w{};
    w.count = count - static_cast<uint32_t>(fed);
    w.step = level == static_cast<int32_t>(M) - 1 ? 0x10000u : 0x20000u + static_cast<uint32_t>(level);
    w.window = true;
    const uint64_t vnext = m->vnext;
    const uint32_t idx = c->idx, icount = c->icount;
    c->icount = 0;
    m->vnext = 0;
    c->ctrl_each = 1;
    const int one = walk(c, m, c->ipkt[k], w);
    c->ctrl_each = 0;
    c->idx = idx;
    c->icount = icount;
    m->vnext = vnext;
    if (one <= 0) break;
    fed += one;
    if (!wait_space(m, 6)) break;
    printk("IDR I EOS");
    if (!ring_ends_with_eos(m)) put_eos(m);
    --c->idx;
  }
  if (at_start() && m->vnext != TSDEMUX_ENDED) ended();
  m->skip = N + 1;
  return static_cast<int>(fields(m, fed));
}

int tsdemux_first_picture(tsdemux_ctx* c, tsdemux_movie_t* m) {
  fmt_feed_align(feed_of(m), m->video_obj, 32);
  m->pktcnt = 0;
  Walk w{};
  w.count = 1;
  w.step = 0;
  w.first = true;
  const uint32_t a = m->audio_tag;
  m->audio_tag = 0;  // video only
  const int fed = walk(c, m, c->v_resume, w);
  m->audio_tag = a;
  uint32_t extra = 0;
  if (c->vstate == 1) commit_picture(c, m, m->pktcnt, &extra, true);
  fmt_feed_align(feed_of(m), m->video_obj, 32);
  c->v_resume = c->a_resume = 0;
  m->pktcnt = 0;
  c->idx = 0;
  c->icount = 0;
  drop_progress(c, m);
  (void)fed;
  return 0;
}

int tsdemux_time_search(tsdemux_ctx* c, tsdemux_movie_t* m, uint64_t T) {
  if (m->skip > m->N) c->idx = c->idx + 10 < c->saved_idx ? c->idx + 10 : c->saved_idx;
  m->resume_pts = T;
  printk("p_movie->pts_off = %lld", static_cast<long long>(T));
  scan_ahead(c, m, T);
  drop_progress(c, m);
  if (c->idx == 0) {
    m->pktcnt = 0;
    m->vno = 0;
  } else {
    m->pktcnt = tsdemux_find_iframe(c, static_cast<uint32_t>(T > 0xffffffffull ? 0xffffffffull : T));
    const uint32_t k = (c->idx - 1) % TSDEMUX_ITABLE;
    m->vpts = c->ipts[k];
    printk("after resume p_movie->vpts = %lld", static_cast<long long>(m->vpts));
    printk("after resume p_movie->pktcnt = %d", static_cast<int>(m->pktcnt));
    m->vno = c->ivno[k];
  }
  c->win_first = m->vno;
  c->win_last = m->vno + (m->N != 0 ? m->N - 1 : 0);
  c->v_resume = c->a_resume = m->pktcnt;
  m->audio.resume = m->pktcnt;
  for (tsdemux_track_t& t : m->misc) t.resume = m->pktcnt;
  m->gop_order = 0;
  c->gop_check = 1;
  c->ctrl_next = 1;
  if (c->idx) --c->idx;
  if (c->icount) --c->icount;
  c->icount = c->idx;
  m->vnext = tsdemux_frame_ticks(m) * uint64_t(m->vno) + m->vdts_off;
  m->apts = m->abase;
  m->audio.ended = 0;
  m->audio.slot = 0;
  printk(" p_temp->iidr_cnt=%d;", static_cast<int>(c->idx));
  return 0;
}

int tsdemux_step_search(tsdemux_ctx* c, tsdemux_movie_t* m, uint64_t T) {
  if (m->skip > m->N) c->idx = c->saved_idx;
  const uint32_t before = c->idx;
  const int r = tsdemux_time_search(c, m, T);
  c->saved_idx = c->idx;
  // The search leaves the index below the I picture it found, which play
  // from there records again; backward play starts at that picture.
  c->step_found = before != 0 && c->ipkt[c->idx % TSDEMUX_ITABLE] == m->pktcnt;
  return r;
}

int tsdemux_resume(tsdemux_ctx* c, tsdemux_movie_t* m, uint64_t T) {
  m->skip = 0;
  m->resume_pts = T;
  printk("resume_pts = %lld", static_cast<long long>(T));
  const uint32_t A = tsdemux_audio_ticks(m);
  if (m->audio_tag == 0 || A == 0) return 0;
  // The audio frame of time T: the first audio PES whose frame number
  // reaches it. A muxer sends the audio ahead of the pictures of the same
  // time, so the scan starts at the entry picture some seconds before T.
  const uint32_t target = T > m->abase ? static_cast<uint32_t>((T - m->abase) / A) : 0;
  const uint32_t idx = c->idx, icount = c->icount;
  scan_ahead(c, m, T);
  const uint64_t early = T > 270000 ? T - 270000 : 0;
  uint32_t n = tsdemux_find_iframe(c, static_cast<uint32_t>(early > 0xffffffffull ? 0xffffffffull : early));
  if (early == 0) n = 0;
  c->idx = idx;
  c->icount = icount;
  uint8_t pkt[TSDEMUX_PACKET];
  bool found = false;
  for (; tsdemux_read_packet(m, n, pkt); ++n) {
    const tsdemux_hdr_t h = tsdemux_header(pkt);
    if (!h.sync_ok) {
      m->error = 1;
      return 0;
    }
    if (h.pid != TSDEMUX_PID_AUDIO || !h.pusi || (h.afc & 1u) == 0) continue;
    const uint32_t at = tsdemux_payload_at(pkt);
    const uint8_t* p = pkt + at;
    if (at + 14 > TSDEMUX_PACKET || p[0] != 0 || p[1] != 0 || p[2] != 1 || (p[7] >> 6) < 2) continue;
    const uint32_t pts = (uint32_t(p[9] >> 1) << 30) + (((uint32_t(p[10]) << 8 | p[11]) >> 1) << 15) +
                         ((uint32_t(p[12]) << 8 | p[13]) >> 1);
    const uint32_t k = (pts - m->first_apts + A / 2) / A;
    if (k >= target) {
      m->ano = k;
      found = true;
      break;
    }
  }
  if (!found) {
    // No audio from T on: the track has ended.
    if (m->audio_end_mode == 0 || m->audio_end_mode == 3) mark_end(m->audio);
    printk("audio eos");
    m->apts = TSDEMUX_ENDED;
  }
  c->a_resume = n;
  m->audio.resume = n;
  m->audio.active = 0;
  m->audio.copied = 0;
  m->audio.last = 0;
  if (found) {
    m->audio.ended = 0;
    m->audio.slot = 0;
    m->apts = m->abase + uint64_t(A) * m->ano;
  }
  printk("resume_a p_movie->ano=%d", static_cast<int>(m->ano));
  if (found) {
    // Some 64 frames ahead (two seconds of AC-3 at 48 kHz), within the track.
    uint32_t limit = m->ano + TSDEMUX_RESUME_FRAMES;
    if (m->acfno != 0 && limit > m->acfno) limit = m->acfno;
    prefeed_audio(c, m, n, limit);
    printk("resume_a feed ano=%d", static_cast<int>(m->ano));
  }
  m->catch_up = 0;
  return 0;
}

int tsdemux_eos(tsdemux_ctx* c, tsdemux_movie_t* m) {
  (void)c;
  put_eos(m);
  m->vnext = m->apts = TSDEMUX_ENDED;
  printk("FMT_OP_FEED_EOS");
  return 0;
}

void tsdemux_start(tsdemux_ctx* c, tsdemux_movie_t* m) {
  c->movie = m;
  m->vno = m->ano = m->pktcnt = 0;
  m->vpts = m->vnext = m->apts = 0;
  m->fsize = static_cast<uint32_t>(m->src->length(m->src_h));
  m->catch_up = 1;
  m->rate = TSDEMUX_RATE;
  m->skip = 0;
  m->gop_order = 0;
  m->nidr = uint32_t(m->N) * m->idr_interval;
  c->gop_check = 1;
  c->delim_len = TSDEMUX_DELIMITER;
  m->entropy = 1;
  m->audio.pid = TSDEMUX_PID_AUDIO;
  m->audio.obj = m->audio_obj;
}

int tsdemux_process(tsdemux_ctx* c, tsdemux_movie_t* m, uint32_t mode, uint32_t a, uint32_t b) {
  if (!m->parsed) tsdemux_first_use(c, m);
  if (m->error || !m->parsed) {
    m->vnext = m->apts = TSDEMUX_ENDED;
    return 0;
  }
  const uint64_t T = uint64_t(b) << 32 | a;
  const uint32_t dir = mode >> 16, step = mode & 0xffffu;
  // Only backward play takes the stepping search's I picture as its start.
  if (dir != 2 && mode != TSDEMUX_OP_BW_SYNC && mode != TSDEMUX_OP_STEP_SEARCH) c->step_found = 0;
  int r = 0;
  switch (mode) {
    case FMT_OP_PARSE:
    case TSDEMUX_OP_BW_SYNC: break;
    case TSDEMUX_OP_FIRST_PICTURE: r = tsdemux_first_picture(c, m); break;
    case FMT_OP_FORWARD: r = tsdemux_forward(c, m, a); break;
    case TSDEMUX_OP_RESUME: r = tsdemux_resume(c, m, T); break;
    case TSDEMUX_OP_LEAVE_TRICK:
      if (a == m->N || a == m->nidr) printk("No support");
      c->v_resume = c->a_resume = m->pktcnt;
      m->audio.resume = m->pktcnt;
      break;
    case FMT_OP_FW_TIME_SEARCH: r = tsdemux_time_search(c, m, T); break;
    case TSDEMUX_OP_STEP_SEARCH: r = tsdemux_step_search(c, m, T); break;
    case FMT_OP_FEED_EOS: r = tsdemux_eos(c, m); break;
    default:
      if (dir == 1 && step != 0)
        r = tsdemux_fast_forward(c, m, a, step);
      else if (dir == 2 && step != 0)
        r = tsdemux_backward(c, m, a, step);
      break;
  }
  if (m->error) {
    m->vnext = m->apts = TSDEMUX_ENDED;
    return 0;
  }
  return r;
}
