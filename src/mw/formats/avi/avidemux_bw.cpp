// The AVI demuxer's backward play: short forward runs from an I or key
// frame closed by an end-of-sequence NAL (below speed N), every I and key
// frame (speed N), one key frame in J (above N), with the data samples of
// the key frames delivered.
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/mw/formats/avi/avidemux_int.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_stream.h"

namespace {

// Space frame_step wants free in the ring beyond the frame itself, sized for one control NAL and
// one end-of-sequence NAL.
constexpr uint32_t kReserve = FMT_CTRL_NAL_SIZE + FMT_EOS_NAL_SIZE;

// An info word packs the size in bits 0 to 25, the level in bits 26 and 27 and the type from bit
// 29 up. For example 0x64001000 is type 3 (P), level 1, 4096 bytes.
uint32_t v_size(uint32_t info) { return info & 0x03ffffffu; }
uint32_t v_type(uint32_t info) { return info >> 29; }
uint32_t v_level(uint32_t info) { return (info >> 26) & 3u; }

// Writes one end-of-sequence NAL behind the last byte in the video ring. Without a usable ring
// length or enough space it returns -1 before anything is written; the callers here go on
// regardless.
int put_eos(avidemux_movie_t* m) {
  const uint32_t len = avidemux_feed(m)->bits_length(m->video_obj);
  if (len == 0 || len == uint32_t(-1) || avidemux_feed(m)->bits_space(m->video_obj) < FMT_EOS_NAL_SIZE) return -1;
  const uint32_t base = avidemux_feed(m)->bits_base(m->video_obj), wp = avidemux_feed(m)->bits_wp(m->video_obj);
  // The write pointer names the last byte written and the limit is the ring's last byte, so the
  // next free byte is wp + 1, or the base after a wrap.
  const uint32_t next = wp == avidemux_feed(m)->bits_limit(m->video_obj) ? base : wp + 1;
  const uintptr_t start = reinterpret_cast<uintptr_t>(dram_ptr(base));
  fmt_put_eos_nal(start + (next - base), start, start + len);
  if (avidemux_feed(m)->commit_bits(m->video_obj, FMT_EOS_NAL_SIZE) != 0) return -1;
  // bits_wp is read again after the commit, so the entry spans from the NAL's first byte to the
  // new write pointer.
  if (m->entropy == 0) avidemux_feed(m)->fifo_put(next, avidemux_feed(m)->bits_wp(m->video_obj), 1);
  return 0;
}

// Both times must be set: the speed N and key-frame loops stop on next_vts alone, while the run
// regime tests next_vts and next_ats together.
void video_end(avidemux_movie_t* m) {
  m->next_vts = m->next_ats = AVIDEMUX_ENDED;
  printk("video end, vno %d", static_cast<int>(m->vno));
}

// Decides whether a P or B frame is fed at speed s. Without a GOP structure, one frame in s of the
// current level run stays. Otherwise the highest level kept drops by one for each doubling of s:
// with gop_struct >> 5 equal to 3, speed 2 keeps levels 0 and 1, speed 4 keeps level 0.
bool keep_pb(const avidemux_movie_t* m, uint32_t level, uint32_t s) {
  if (s > m->M) return false;
  if (m->gop_struct == 0) return s != 0 && m->level_run % static_cast<int32_t>(s) == 0;
  int32_t lg = 0;
  for (uint32_t v = s; v > 1; v >>= 1) ++lg;
  // The comparison is signed, so a limit below zero drops all levels instead of wrapping to a huge
  // unsigned value.
  return static_cast<int32_t>(level) <= static_cast<int32_t>((m->gop_struct >> 5) - 1) - lg;
}

// What one delivered frame adds to the count. A field pair counts 2 and the quota doubles with it,
// so a request for 3 becomes 6 and is still met after 3 frames. Weight 0 means the callers apply
// no quota.
uint32_t weight(const avidemux_movie_t* m, uint32_t* count) {
  if (m->mode == 1) return 1;
  if (m->mode == 2) {
    *count *= 2;
    return 2;
  }
  return 0;
}

// Seeks to the frame at vno and checks it against the file: 0 ready, 1
// the ring is full, -1 a size failure, -2 a seek failure (error flag set).
int frame_step(avidemux_movie_t* m, uint32_t* size, const char* seek_line, const char* size_line) {
  const uint32_t info = avidemux_v_info(m, m->vno);
  *size = v_size(info);
  // Tested before anything changes, so a full ring leaves position and level run as they were and
  // the same frame can be tried again on the next call.
  if (avidemux_feed(m)->bits_space(m->video_obj) < *size + kReserve) return 1;
  const uint32_t pos = avidemux_v_pos(m, m->vno);
  if (m->src->seek(m->src_h, pos, 0) < 0) {
    printk(seek_line, -1);
    m->error = 1;
    return -2;
  }
  // The sum is taken in 64 bits, since a position and size near 4 GiB would wrap in 32 and pass
  // the check.
  if (static_cast<uint64_t>(pos) + *size > m->fsize) {
    printk(size_line, static_cast<unsigned>(pos), static_cast<unsigned>(*size), static_cast<unsigned>(m->fsize));
    return -1;
  }
  // Counts the frames since the last one of level 0, which keep_pb divides by the speed.
  m->level_run = v_level(info) == 0 ? 0 : m->level_run + 1;
  return 0;
}

// The data samples that belong to the current video time, from mno down.
int backward_misc(avidemux_movie_t* m, uint32_t s) {
  for (uint32_t i = 0; i < m->misc_count; ++i) {
    if (m->misc_obj[i] == 0) continue;
    // The sample index at the current video time. With vdelta 3000, misc_scale 90000 and vno 300
    // it is 10, and samples from mno down to 10 are visited.
    const uint32_t at = static_cast<uint32_t>(m->vno * m->vdelta / m->misc_scale[i]);
    if (!(at < m->mno[i] && at < m->misc_samples[i])) continue;
    // The sample stride at this speed: with the same numbers and speed 60 it is 60 * 3000 / 90000
    // + 1 = 3, so samples whose index is a multiple of 3 are fed.
    const uint32_t p = static_cast<uint32_t>(s * m->vdelta / m->misc_scale[i] + 1);
    while (m->mno[i] >= at && m->next_mts[i] != AVIDEMUX_ENDED) {
      if (m->mno[i] < m->misc_samples[i] && (p == 0 || m->mno[i] % p == 0)) {
        const uint32_t size = avidemux_m_size(m, i, m->mno[i]), pos = avidemux_m_pos(m, i, m->mno[i]);
        const int32_t used = avidemux_feed(m)->desc_waiting(m->misc_obj[i]);
        // A busy descriptor queue ends the walk for this stream with mno and next_mts untouched,
        // so a later call resumes at the same sample.
        if (used < 0 || static_cast<uint32_t>(used) >= avidemux_feed(m)->desc_length(m->misc_obj[i]) / 32u) break;
        if (m->src->seek(m->src_h, pos, 0) < 0) {
          printk("fmt_avidemux_backward_misc() p_source->seek fail %d", -1);
          // A failed seek is told by the error flag with return 0; -1 stands for a sample beyond
          // the file's end or a failed feed.
          m->error = 1;
          return 0;
        }
        if (static_cast<uint64_t>(pos) + size > m->fsize) {
          printk("fmt_avidemux_backward_misc(): (mpos %x + msize %x) > p_movie->fsize %x", static_cast<unsigned>(pos),
                 static_cast<unsigned>(size), static_cast<unsigned>(m->fsize));
          return -1;
        }
        FMT_DEMUX_CTX dc{};
        dc.feed = m->feed;
        dc.obj = m->video_obj;
        dc.tracks[i].obj = m->misc_obj[i];
        dc.tracks[i].counter = m->mno[i];
        dc.tracks[i].time = m->next_mts[i];
        uint32_t desc[FMT_DESC_WORDS] = {};
        if (fmt_demux_feed_misc(&dc, m->src, m->src_h, size, desc, i) != 0) {
          printk("fmt_avidemux_backward_misc(): cannot feed misc");
          return -1;
        }
      }
      // mno is unsigned: going below 0 would wrap, and with at equal to 0 the loop's index test
      // could not stop it. The ended mark does, and also keeps later calls from feeding this
      // stream.
      if (m->mno[i] == 0) {
        m->next_mts[i] = AVIDEMUX_ENDED;
        printk("misc[%u] end", static_cast<unsigned>(i));
        break;
      }
      --m->mno[i];
      m->next_mts[i] = m->misc_start[i] + static_cast<uint64_t>(m->mno[i]) * m->misc_scale[i];
    }
  }
  return 0;
}

// Moves vno back until n frames of type key or I were met (vno itself not
// counted); 0, 1 when a window was loaded, -1 on a failed load.
int bw_jump(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t n, bool key_only = false) {
  // Reaching frame 0 before n frames were met is no failure: vno stays at 0 and the result is the
  // same as for a full jump.
  int loaded = 0;
  uint32_t met = 0;
  while (met < n && m->vno > 0) {
    --m->vno;
    // The info lookup holds only for frames inside the window, so the window is checked after vno
    // has moved and before the frame is read.
    if (!avidemux_v_in_window(m, m->vno)) {
      if (bw_load_v(lc, m) != 0) {
        printk("AVIDEMUX bw_jump(): cannot bw load v");
        return -1;
      }
      loaded = 1;
    }
    const uint32_t t = v_type(avidemux_v_info(m, m->vno));
    if (t == AVIDEMUX_IDR) {
      // k counts the key frames that lie before vno. Playing a key frame raises it and stepping
      // back onto one lowers it, which keeps avidemux_bracket on the right group.
      if (m->k > 0) --m->k;
      ++met;
    } else if (t == AVIDEMUX_I && !key_only) {
      ++met;
    }
  }
  return loaded;
}

// kPassed: position moved or the frame was dropped; kDelivered: a frame was fed, or would be in
// the look-ahead; kFull: no ring space, nothing changed.
enum Step { kPassed, kDelivered, kEnded, kFull, kFail };

// One frame of the run regime. With deliver false nothing is fed and no
// end-of-sequence NAL is written; *eos tells where one would be.
Step run_step(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t s, bool deliver, bool* eos, uint32_t* delivered,
              uint32_t w) {
  const int32_t M = m->M ? m->M : 1, N = m->N;
  int32_t& c = m->trick;
  const uint32_t info = avidemux_v_info(m, m->vno);
  const uint32_t type = v_type(info), level = v_level(info);
  uint32_t size = v_size(info);
  const int64_t v = m->vno;
  auto mark_eos = [&] {
    *eos = true;
    if (deliver) put_eos(m);
  };
  // bw_jump's 0 and 1 both mean the position is good; a loaded window makes no difference here.
  auto jump = [&](uint32_t n) { return bw_jump(lc, m, n) < 0 ? kFail : kPassed; };
  if (deliver) {
    const int r = frame_step(m, &size, "fmt_avidemux_backward() p_source->seek fail %d",
                             "AVIDEMUX backward(): (vpos %x + vsize %x) > p_movie->fsize %x");
    if (r == 1) return kFull;
    if (r < 0) return kFail;
  } else {
    // The look-ahead skips frame_step, so it repeats the level-run update; otherwise keep_pb would
    // judge the coming frames differently from the real pass.
    m->level_run = level == 0 ? 0 : m->level_run + 1;
  }
  const uint64_t P = avidemux_v_pts(m, m->vno);
  bool fed = false;
  if (type == AVIDEMUX_IDR) {
    ++m->k;
    uint32_t b0 = 0, b1 = 0;
    avidemux_bracket(lc, m, m->k, &b0, &b1);
    // A group whose length is not a multiple of M cannot be counted through in steps of M, so its
    // key frame starts or closes a run by itself.
    const bool irregular = (b1 - b0) % static_cast<uint32_t>(M) != 0;
    if (m->gop_align == 1) {
      if (c == M && M + 1 <= v && v <= N - M + 1) {
        mark_eos();
        video_end(m);
        return kEnded;
      }
    } else {
      if (c == 2 * M && v == M) {
        mark_eos();
        video_end(m);
        return kEnded;
      }
      if (irregular && c == M && 2 * M <= v && v <= N) {
        // The last run, at the start of the file, plays from frame 0
        // (no end-of-sequence NAL counted for the look-ahead).
        if (deliver) put_eos(m);
        c = M;
        m->vno = 0;
        m->k = 0;
        return kPassed;
      }
    }
    if (c == 0) {
      // Starting at M skips the count-up, so the first P or B frame after this key frame may
      // already be fed.
      if (irregular || b1 - b0 == 1) c = M;
    } else if (c == M || c == M - 1) {
      if (!irregular) {
        c = M + 1;
      } else {
        c = 0;
        mark_eos();
        if (m->k > 0) --m->k;
        return jump(2);
      }
    } else if (c == 2 * M) {
      c = 0;
      mark_eos();
      if (m->k > 0) --m->k;
      return jump(3);
    }
    // At speed N or above the frame that opens a run's tail is passed over; frame 0 is exempt, so
    // the start of the file is still shown.
    if (!(s >= static_cast<uint32_t>(N) && v != 0 && c == M + 1)) {
      if (deliver) {
        if (feed_idr(lc, m, size, 2, s, P) != 0) {
          printk("AVIDEMUX backward(): cannot feed idr");
          return kFail;
        }
        *delivered += w;
        // Comes after the frame is fed, because backward_misc seeks the same source stream and
        // would undo frame_step's seek.
        if (m->misc_count > 0 && backward_misc(m, s) != 0) {
          printk("AVIDEMUX backward(): cannot feed misc");
          return kFail;
        }
      }
      fed = true;
    }
  } else if (type == AVIDEMUX_I) {
    if (c == M) c = M + 1;
    uint32_t b0 = 0, b1 = 0;
    avidemux_bracket(lc, m, m->k, &b0, &b1);
    if (c == 0 && static_cast<int64_t>(b1) - v - 1 == M) return jump(1);
    if (!(s >= static_cast<uint32_t>(N) && c == M + 1)) {
      if (deliver) {
        if (feed_i(lc, m, size, 2, s, P) != 0) {
          printk("AVIDEMUX backward(): cannot feed i");
          return kFail;
        }
        *delivered += w;
      }
      fed = true;
    }
  } else if (type == AVIDEMUX_P) {
    if (c == 2 * M) {
      c = 0;
      mark_eos();
      if (m->gop_align == 1) {
        if (v > N + 1 || (v - 1) % M != 0) return jump(3);
        video_end(m);
        return kEnded;
      }
      if (v == M) {
        video_end(m);
        return kEnded;
      }
      // Near the start of the file the last run begins at frame 0 with c = M. If that group is
      // regular and M is 3, frame 0 sets c to 4, frames 1 and 2 bring it to 6, and the P at frame
      // 3 ends the play.
      if (v <= N + M && v % M == 0) {
        c = M;
        m->vno = 0;
        m->k = 0;
        return kPassed;
      }
      return jump(3);
    }
    // c stands still at M, so the body of a run can have any length; past M it counts on towards
    // 2M.
    if (c != M) ++c;
    if (c >= M && keep_pb(m, level, s)) {
      if (deliver) {
        if (feed_p_b(m, size) != 0) {
          printk("AVIDEMUX backward(): cannot feed p");
          return kFail;
        }
        *delivered += w;
      }
      fed = true;
    }
  } else if (type == AVIDEMUX_B) {
    if (c < M) {
      ++c;
    } else {
      if (c >= M + 1) ++c;
      if (keep_pb(m, level, s)) {
        if (deliver) {
          if (feed_p_b(m, size) != 0) {
            printk("AVIDEMUX backward(): cannot feed b");
            return kFail;
          }
          *delivered += w;
        }
        fed = true;
      }
    }
  }
  // Reached by fed and dropped frames alike. The early returns skip it, since a jump or restart
  // has already set vno.
  ++m->vno;
  return fed ? kDelivered : kPassed;
}

// End check 2 of the run regime: the last frame of the file passed.
Step end_of_file(avidemux_local_ctx_t* lc, avidemux_movie_t* m, bool deliver, bool* eos) {
  if (m->vno < m->vcount) return kPassed;
  *eos = true;
  if (deliver) put_eos(m);
  const uint32_t M = m->M ? m->M : 1;
  if (m->vcount > static_cast<uint32_t>(m->N) + M) {
    const int r = bw_jump(lc, m, m->trick < static_cast<int32_t>(M) + 1 ? 2 : 3);
    m->trick = 0;
    return r < 0 ? kFail : kPassed;
  }
  video_end(m);
  return kEnded;
}

// The look-ahead: 1 when an end-of-sequence NAL is due before the next
// frame to deliver, 0 otherwise, -1 on a failure.
int bw_chk_eos(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t s) {
  if (m->next_vts == AVIDEMUX_ENDED && m->next_ats == AVIDEMUX_ENDED) return 0;
  bool eos = false;
  uint32_t unused = 0;
  for (int guard = 0; guard < 1000000 && m->next_vts != AVIDEMUX_ENDED; ++guard) {
    if (!avidemux_v_in_window(m, m->vno)) {
      printk("Oops, backward load v! v %d, off_v %d", static_cast<int>(m->vno), static_cast<int>(m->off_v));
      if (bw_load_v(lc, m) != 0) {
        printk("AVIDEMUX bw_chk_eos(): Cannot bw load v");
        return -1;
      }
    }
    // Taken before each trial step and put back when that step would feed a frame, so the real
    // pass still finds it. Steps that only passed frames or jumped stay done, and since the NAL
    // they called for is not written again, the caller must write it on a return of 1.
    const int32_t c = m->trick, k = m->k, run = m->level_run;
    const uint32_t vno = m->vno;
    const uint64_t nv = m->next_vts, na = m->next_ats;
    bool step_eos = false;
    const Step st = run_step(lc, m, s, false, &step_eos, &unused, 0);
    if (st == kFail) {
      printk("AVIDEMUX bw_chk_eos(): cannot bw jump");
      return -1;
    }
    if (st == kDelivered) {
      m->trick = c, m->k = k, m->level_run = run, m->vno = vno, m->next_vts = nv, m->next_ats = na;
      return eos ? 1 : 0;
    }
    eos = eos || step_eos;
    if (st == kEnded) return eos ? 1 : 0;
    const Step e = end_of_file(lc, m, false, &eos);
    if (e == kFail) return -1;
    if (e == kEnded) return 1;
  }
  return eos ? 1 : 0;
}

}  // namespace

int fmt_avidemux_backward(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t s) {
  uint32_t Q = count;
  const uint32_t w = weight(m, &Q);
  uint32_t delivered = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    bool eos = false;
    const Step st = run_step(lc, m, s, true, &eos, &delivered, w);
    if (st == kFail) {
      // A failed seek has set the error flag and is reported as 0; other failures give -1.
      if (m->error) return 0;
      printk("AVIDEMUX backward(): cannot bw jump");
      return -1;
    }
    bool full = st == kFull;
    if (!full && m->next_vts != AVIDEMUX_ENDED) {
      if (!avidemux_v_in_window(m, m->vno)) {
        printk("Oops, backward load v! v %d, off_v %d", static_cast<int>(m->vno), static_cast<int>(m->off_v));
        if (bw_load_v(lc, m) != 0) {
          printk("AVIDEMUX backward(): cannot bw load v");
          return -1;
        }
      }
      if (end_of_file(lc, m, true, &eos) == kFail) return -1;
    }
    const bool ended = m->next_vts == AVIDEMUX_ENDED && m->next_ats == AVIDEMUX_ENDED;
    if ((Q != 0 && w != 0 && delivered >= Q) || ended || full) {
      // Looking ahead before returning puts the closing NAL right behind the run's last frame in
      // this call, instead of leaving it for the next one.
      const int r = bw_chk_eos(lc, m, s);
      if (r < 0) return -1;
      if (r != 0) put_eos(m);
      return static_cast<int>(delivered);
    }
  }
  return static_cast<int>(delivered);
}

int bw_idr(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t s) {
  uint32_t Q = count;
  const uint32_t w = weight(m, &Q);
  // Key-frame distance in frames. With N = 15, idr_interval 2 and speed 60, G is 30 and J is 2, so
  // every second key frame is fed.
  const uint32_t G = static_cast<uint32_t>(m->N) * m->idr_interval;
  uint32_t delivered = 0;
  while ((Q == 0 || w == 0 || delivered < Q) && m->next_vts != AVIDEMUX_ENDED) {
    const uint32_t info = avidemux_v_info(m, m->vno);
    if (v_type(info) != AVIDEMUX_IDR) {
      // Not on a key frame (after a search that landed elsewhere): on to
      // the key frame before it, so the play moves on.
      printk("test error!");
      // bw_jump cannot move from frame 0, so without this exit the loop would spin.
      if (m->vno == 0) {
        video_end(m);
        break;
      }
      if (bw_jump(lc, m, 1, true) < 0) return -1;
      continue;
    }
    uint32_t size = 0;
    const int r = frame_step(m, &size, "fmt_avidemux_forward() p_source->seek fail %d",
                             "AVIDEMUX bw_idr(): (vpos %x + vsize %x) > p_movie->fsize %x");
    if (r == 1) break;
    if (r == -2) return 0;
    if (r < 0) return -1;
    const uint32_t J = G ? s / G : 0;
    if (J == 0) {
      printk("fmt_avidemux_backward_idr(): jump_gap == 0!!");
      m->error = 1;
      return static_cast<int>(delivered);
    }
    ++m->k;
    if (m->trick == 0) {
      if (feed_idr(lc, m, size, 2, s, avidemux_v_pts(m, m->vno)) != 0) {
        printk("AVIDEMUX bw_idr(): cannot feed idr");
        return -1;
      }
      put_eos(m);
      delivered += w;
      if (m->misc_count > 0 && backward_misc(m, s) != 0) {
        printk("AVIDEMUX backward_idr(): cannot feed misc");
        return -1;
      }
    }
    if (m->vno == 0) {
      video_end(m);
    } else {
      // One past the key frame, so that the first of the two met is this frame again, which takes
      // back the ++k, and the second is the key frame before it.
      ++m->vno;
      if (bw_jump(lc, m, 2, true) < 0) {
        printk("AVIDEMUX bw_jump_idr(): cannot bw load v");
        printk("AVIDEMUX bw_idr(): cannot bw jump idr");
        return -1;
      }
    }
    // trick runs from 0 to J - 1 and a key frame is fed at 0; the others are stepped over without
    // adding to the count.
    if (++m->trick >= static_cast<int32_t>(J)) m->trick = 0;
  }
  return static_cast<int>(delivered);
}

int bw_i_idr(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint32_t count, uint32_t s) {
  uint32_t Q = count;
  const uint32_t w = weight(m, &Q);
  uint32_t delivered = 0;
  while ((Q == 0 || w == 0 || delivered < Q) && m->next_vts != AVIDEMUX_ENDED) {
    const uint32_t type = v_type(avidemux_v_info(m, m->vno));
    if (type != AVIDEMUX_IDR && type != AVIDEMUX_I) {
      printk("test error!");
      if (m->vno == 0) {
        video_end(m);
        break;
      }
      if (bw_jump(lc, m, 1) < 0) return -1;
      continue;
    }
    uint32_t size = 0;
    const int r = frame_step(m, &size, "AVIDEMUX bw_i_idr() p_source->seek fail %d",
                             "AVIDEMUX bw_i_idr(): (vpos %x + vsize %x) > p_movie->fsize %x");
    if (r == 1) break;
    if (r == -2) return 0;
    if (r < 0) return -1;
    const uint64_t P = avidemux_v_pts(m, m->vno);
    if (type == AVIDEMUX_IDR) {
      ++m->k;
      if (feed_idr(lc, m, size, 2, s, P) != 0) {
        printk("AVIDEMUX bw_i_idr(): cannot feed idr");
        return -1;
      }
      put_eos(m);
      if (m->misc_count > 0 && backward_misc(m, s) != 0) {
        printk("AVIDEMUX backward_idr(): cannot feed misc");
        return -1;
      }
    } else {
      if (feed_i(lc, m, size, 2, s, P) != 0) {
        printk("AVIDEMUX bw_i_idr(): cannot feed idr");
        return -1;
      }
      // The next frame fed lies earlier in the file, so each picture is closed as a sequence of
      // its own.
      put_eos(m);
    }
    if (m->vno == 0) {
      video_end(m);
    } else {
      ++m->vno;
      if (bw_jump(lc, m, 2) < 0) {
        printk("AVIDEMUX bw_i_idr(): cannot bw jump idr");
        return -1;
      }
    }
    delivered += w;
    // trick is also the run counter of run_step and the skip counter of bw_idr; 0 lets either
    // start afresh after a speed change.
    m->trick = 0;
  }
  return static_cast<int>(delivered);
}
