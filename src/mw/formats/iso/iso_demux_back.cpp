// The ISO demuxer's backward play: short forward runs inside a GOP with a
// step back between them (speeds below N), every I and IDR frame newest
// first (speed N), one IDR frame in every jump gap (above N). Every run is
// closed by an end-of-sequence NAL so that the decoder takes it as a
// sequence of its own.
#include "src/base/printk.h"
#include "src/mw/formats/iso/iso_demux.h"

namespace {

bool in_window(const isodemux_ctx_t* c) { return fmt_isodemux_v_in_window(c) && c->vno < c->off_v + c->n_v; }

// vno back into the window (backward load) when it left it. 0 / -1.
int keep_in_window(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* io, STREAM_CONTEXT* idx, const char* who) {
  if (in_window(c)) return 0;
  printk("Oops, backward load v! v %u, off_v %u", unsigned(c->vno), unsigned(c->off_v));
  if (bw_load_v(c, m, io, idx, 0) < 0) {
    printk("%s", who);
    return -1;
  }
  return 0;
}

void video_end(isodemux_ctx_t* c, fmt_movie_t* m) {
  m->next_vts = ISODEMUX_ENDED;
  m->next_ats = ISODEMUX_ENDED;
  printk("video end, vno %u", unsigned(c->vno));
}

int jump(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* io, STREAM_CONTEXT* idx, uint32_t n, bool idr_only,
         const char* who) {
  int reloaded = 0;
  uint32_t seen = 0;
  if (c->vno > m->vcount) c->vno = m->vcount;
  while (seen < n && c->vno > 0) {
    --c->vno;
    if (!in_window(c)) {
      if (bw_load_v(c, m, io, idx, 0) < 0) {
        printk("%s", who);
        return -1;
      }
      reloaded = 1;
    }
    const uint32_t t = fmt_isodemux_v_type(c, m, c->vno - c->off_v);
    if (t == ISODEMUX_IDR || (!idr_only && t == ISODEMUX_I)) ++seen;
  }
  fmt_isodemux_match_k_v(c, m, io, idx, 0);
  return reloaded;
}

struct frame_t {
  uint32_t type, level, size, pos, size2, pos2;
  uint64_t pts;
};

frame_t frame_at(isodemux_ctx_t* c, fmt_movie_t* m) {
  const uint32_t j = c->vno - c->off_v;
  frame_t f{fmt_isodemux_v_type(c, m, j),
            fmt_isodemux_v_level(c, m, j),
            fmt_isodemux_v_size(c, m, j),
            fmt_isodemux_v_pos(c, m, j),
            0,
            0,
            fmt_isodemux_v_pts(c, m, j)};
  fmt_isodemux_second_field(c, m, &f.size2, &f.pos2);
  return f;
}

bool ring_room(const isodemux_ctx_t* c, const fmt_movie_t* m, const frame_t& f) {
  return fmt_movie_feed(m)->bits_space(m->video_obj) >= uint32_t(c->sps_len) + c->pps_len + f.size + f.size2 + 35;
}

// Positions the source at the frame. 1 on success, 0 after a failed seek
// (the invalid flag set), -1 for a sample past the file.
int position_at(fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, const frame_t& f, const char* size_msg,
                const char* seek_msg) {
  if (uint64_t(f.pos) + f.size + f.size2 > m->fsize) {
    printk(size_msg, unsigned(f.pos), unsigned(f.size), unsigned(f.size2), unsigned(m->fsize));
    return -1;
  }
  if (s->position(h) != f.pos && s->seek(h, f.pos, 0) < 0) {
    printk(seek_msg, -1);
    m->invalid = 1;
    return 0;
  }
  return 1;
}

// Feeds the frame (IDR or I behind the header, P and B alone) and its
// second field. 0 / -1.
int feed_one(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, const frame_t& f,
             uint32_t speed, const char* who) {
  int r;
  if (f.type == ISODEMUX_IDR)
    r = feed_idr(c, m, s, h, f.size, f.pts, ISODEMUX_FW_V, speed);
  else if (f.type == ISODEMUX_I)
    r = feed_i(c, m, s, h, f.size, f.pts, ISODEMUX_FW_V, speed);
  else
    r = feed_p_b(c, m, s, h, f.size);
  if (r < 0) return -1;
  uint64_t cpos = uint64_t(f.pos) + f.size;
  if (fmt_isodemux_feed_second(c, m, s, h, &cpos, who) < 0) return -1;
  return 0;
}

// What the rules of backward play do with one frame.
struct step_t {
  bool feed = false;
  uint32_t back = 0;    // I/IDR frames to step back
  bool advance = true;  // vno moves on by the step
  bool eos = false;     // an end-of-sequence NAL first
  bool end = false;     // the video ends
  bool start = false;   // a run starts here: an I frame behind the header
};

// Closed GOPs (another maker's files) have no leading frames: a run is one
// GOP from its IDR or I frame up to the next one, then two steps back to
// the GOP before; the run from the file's first frame is the last.
step_t bw_rule_closed(isodemux_ctx_t* c, fmt_movie_t* m, const frame_t& f, uint32_t speed) {
  uint32_t& F = m->feed_state;
  step_t st;
  if (f.type == ISODEMUX_IDR || f.type == ISODEMUX_I) {
    if (F == 0) {
      F = 1;
      m->bw_run_start = c->vno;
      st.feed = st.start = true;
      return st;
    }
    F = 0;
    st.eos = true;
    if (m->bw_run_start == 0)
      st.end = true;
    else
      st.back = 2;
    return st;
  }
  if (F != 0) st.feed = fmt_isodemux_feed_allowed(c, m, f.level, speed) != 0;
  return st;
}

// The rules below N for the frame f at vno; feed_state and k move as the
// rule says (the caller restores them in a dry run).
step_t bw_rule_open(isodemux_ctx_t* c, fmt_movie_t* m, const frame_t& f, uint32_t speed) {
  const uint32_t M = m->M ? m->M : 1, N = m->N;
  uint32_t& F = m->feed_state;
  const uint32_t v = m->itlc == 1 ? c->vno / 2 : c->vno;
  step_t st;
  uint32_t lo, hi;
  const auto gop_of_k = [&]() {
    fmt_isodemux_gop_bounds(c, m, c->k, &lo, &hi);
    return hi - lo;
  };
  switch (f.type) {
    case ISODEMUX_IDR: {
      ++c->k;
      const uint32_t len = gop_of_k();
      const bool regular = len % M == 0;
      if (m->gop_irregular) {
        if (F == M && M + 1 <= v && v + M <= N + 1) {
          st.eos = st.end = true;
          return st;
        }
      } else {
        if (F == 2 * M && v == M) {
          st.eos = st.end = true;
          return st;
        }
        if (!regular && F == M && 2 * M <= v && v <= N) {
          // Back to the file's first frame.
          st.eos = true;
          st.advance = false;
          F = M;
          c->vno = 0;
          c->k = 0;
          return st;
        }
      }
      if (F == 0) {
        if (!regular || len == 1) F = M;
        st.feed = true;
      } else if (F == M || F + 1 == M) {
        if (regular) {
          F = M + 1;
          st.feed = true;
        } else {
          F = 0;
          st.eos = true;
          if (c->k > 0) --c->k;
          st.back = 2;
        }
      } else if (F == 2 * M) {
        F = 0;
        st.eos = true;
        if (c->k > 0) --c->k;
        st.back = 3;
      } else {
        st.feed = true;
      }
      if (st.feed && speed >= N && v != 0 && F == M + 1) st.feed = false;
      return st;
    }
    case ISODEMUX_I:
      if (F == M) F = M + 1;
      gop_of_k();
      if (F == 0 && hi >= v + 1 && hi - v - 1 == M)
        st.back = 1;
      else
        st.feed = !(speed >= N && F == M + 1);
      return st;
    case ISODEMUX_P:
      if (F == 2 * M) {
        F = 0;
        st.eos = true;
        if (m->gop_irregular) {
          if (v > N + 1 || (v >= 1 && (v - 1) % M != 0))
            st.back = 3;
          else
            st.end = true;
        } else if (v == M) {
          st.end = true;
        } else if (v <= N + M && v % M == 0) {
          F = M;
          c->vno = 0;
          c->k = 0;
          st.advance = false;
        } else {
          st.back = 3;
        }
        return st;
      }
      if (F >= M + 1 || F < M) ++F;
      if (F >= M) st.feed = fmt_isodemux_feed_allowed(c, m, f.level, speed) != 0;
      return st;
    case ISODEMUX_B:
      if (F < M) {
        ++F;
        return st;
      }
      if (F >= M + 1) ++F;
      st.feed = fmt_isodemux_feed_allowed(c, m, f.level, speed) != 0;
      return st;
    default: return st;
  }
}

step_t bw_rule(isodemux_ctx_t* c, fmt_movie_t* m, const frame_t& f, uint32_t speed) {
  return c->closed_gop ? bw_rule_closed(c, m, f, speed) : bw_rule_open(c, m, f, speed);
}

// At the end of the file: the run ends and steps back into the GOPs before
// (closed GOPs: to the last GOP but one; otherwise 2 or 3 I/IDR frames as
// the phase says), or the video ends. True when it steps back.
bool end_of_file_back(isodemux_ctx_t* c, fmt_movie_t* m, uint32_t* back) {
  const uint32_t M = m->M ? m->M : 1, N = m->N;
  if (c->closed_gop) {
    const bool more = m->feed_state != 0 && m->bw_run_start != 0;
    *back = 2;
    m->feed_state = 0;
    return more;
  }
  if (m->vcount <= N + M) return false;
  *back = m->feed_state < M + 1 ? 2 : 3;
  m->feed_state = 0;
  return true;
}

}  // namespace

int fmt_isodemux_backward_misc(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                               uint32_t speed) {
  uint64_t cpos = s->position(h);
  for (uint32_t i = 0; i < m->misc_count && i < ISODEMUX_MISC_MAX; ++i) {
    fmt_misc_track_t& t = m->misc[i];
    if (t.obj == 0 || int32_t(t.obj) <= 0 || t.delta == 0 || t.count == 0 || t.next_ts == ISODEMUX_ENDED) continue;
    const uint32_t target = uint32_t(double(c->vno) * m->vframe_dur / t.delta);
    if (t.mno >= t.count) t.mno = t.count - 1;
    uint64_t div = 1;
    if (m->mode == 1 || m->mode == 2)
      div = ((c->vframe_dur_q24 * speed * (m->mode == 2 ? 2u : 1u) / t.delta) >> 24) + 1;
    while (t.mno > target) {
      if (t.mno % div == 0) {
        const int r = fmt_isodemux_feed_misc(c, m, s, h, m->idx_ops, m->p_idx, i, &cpos, "fmt_isodemux_backward_misc");
        if (r < 0) {
          printk("fmt_isodemux_backward_misc(): cannot feed misc");
          return -1;
        }
        if (r == 1) break;  // no free descriptor: the track waits
      }
      if (fmt_isodemux_misc_step(m, i, 1)) break;
    }
  }
  return 0;
}

int bw_jump(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* io, STREAM_CONTEXT* idx, uint32_t n) {
  return jump(c, m, io, idx, n, false, "ISODEMUX bw_jump(): cannot bw load v");
}

int bw_jump_idr(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* io, STREAM_CONTEXT* idx, uint32_t n) {
  return jump(c, m, io, idx, n, true, "ISODEMUX bw_jump_idr(): cannot bw load v");
}

int bw_i_idr(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, const STREAM_DESC* io,
             STREAM_CONTEXT* idx, uint32_t budget, uint32_t speed) {
  if (m->win == nullptr || speed == 0) return -1;
  const uint32_t unit = m->mode == 2 ? 2 : 1, step = m->itlc == 1 ? 2 : 1;
  budget *= unit;
  uint32_t fed = 0;
  if (c->vno >= m->vcount && bw_jump(c, m, io, idx, 1) < 0) return -1;
  while (fed < budget && m->next_vts != ISODEMUX_ENDED) {
    if (keep_in_window(c, m, io, idx, "ISODEMUX bw_i_idr(): cannot bw load v") < 0) return -1;
    const frame_t f = frame_at(c, m);
    if (f.type != ISODEMUX_IDR && f.type != ISODEMUX_I) {
      // Not a frame decoding can start from: on to the one before it
      // rather than feeding nothing for ever.
      printk("test error!");
      if (bw_jump(c, m, io, idx, 1) < 0) return -1;
      if (c->vno == 0 && fmt_isodemux_v_type(c, m, 0) != ISODEMUX_IDR) break;
      continue;
    }
    if (!ring_room(c, m, f)) break;
    const int p = position_at(m, s, h, f, "ISODEMUX bw_i_idr(): (vpos %x + vsize %x + vsize2 %x) > p_movie->fsize %x",
                              "ISODEMUX bw_i_idr() p_source->seek fail %d");
    if (p <= 0) return p < 0 ? -1 : 0;
    m->feed_state = 0;
    if (f.type == ISODEMUX_IDR) ++c->k;
    if (feed_one(c, m, s, h, f, speed, "bw_i_idr") < 0) {
      printk(f.type == ISODEMUX_IDR ? "ISODEMUX bw_i_idr(): cannot feed idr" : "ISODEMUX backward(): cannot feed i");
      return -1;
    }
    fmt_isodemux_put_eos(m);
    if (f.type == ISODEMUX_IDR && fmt_isodemux_backward_misc(c, m, s, h, speed) < 0) {
      printk("ISODEMUX backward_idr(): cannot feed misc");
      return -1;
    }
    fed += unit;
    m->feed_state = 0;
    m->next_vts = f.pts;
    if (c->vno == 0) {
      video_end(c, m);
      break;
    }
    c->vno += step;
    if (bw_jump(c, m, io, idx, 2) < 0) {
      printk("ISODEMUX bw_i_idr(): cannot bw jump idr");
      return -1;
    }
  }
  return int(fed);
}

int fmt_isodemux_backward_idr(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                              const STREAM_DESC* io, STREAM_CONTEXT* idx, uint32_t budget, uint32_t speed) {
  if (m->win == nullptr || speed == 0) return -1;
  const uint32_t unit = m->mode == 2 ? 2 : 1, step = m->itlc == 1 ? 2 : 1;
  const uint32_t gop = uint32_t(m->N) * m->idr_interval;
  // Speeds between N and N x IDR interval show every IDR frame.
  const uint32_t jump_gap = gop && speed / gop ? speed / gop : 1;
  budget *= unit;
  uint32_t fed = 0;
  if (c->vno >= m->vcount && bw_jump_idr(c, m, io, idx, 1) < 0) return -1;
  while (fed < budget && m->next_vts != ISODEMUX_ENDED) {
    if (keep_in_window(c, m, io, idx, "ISODEMUX bw_idr(): cannot bw load v") < 0) return -1;
    const frame_t f = frame_at(c, m);
    if (f.type != ISODEMUX_IDR) {
      printk("test error!");
      if (bw_jump_idr(c, m, io, idx, 1) < 0) return -1;
      if (c->vno == 0 && fmt_isodemux_v_type(c, m, 0) != ISODEMUX_IDR) break;
      continue;
    }
    ++c->k;
    if (m->feed_state == 0) {
      if (!ring_room(c, m, f)) break;
      const int p = position_at(m, s, h, f, "ISODEMUX bw_idr(): (vpos %x + vsize %x + vsize2 %x) > p_movie->fsize %x",
                                "fmt_isodemux_forward() p_source->seek fail %d");
      if (p <= 0) return p < 0 ? -1 : 0;
      if (feed_one(c, m, s, h, f, speed, "bw_idr") < 0) {
        printk("ISODEMUX bw_idr(): cannot feed idr");
        return -1;
      }
      fmt_isodemux_put_eos(m);
      if (fmt_isodemux_backward_misc(c, m, s, h, speed) < 0) {
        printk("ISODEMUX backward_idr(): cannot feed misc");
        return -1;
      }
      fed += unit;
      m->next_vts = f.pts;
    }
    if (c->vno == 0) {
      video_end(c, m);
      break;
    }
    c->vno += step;
    if (bw_jump_idr(c, m, io, idx, 2) < 0) {
      printk("ISODEMUX bw_idr(): cannot bw jump idr");
      return -1;
    }
    m->feed_state = (m->feed_state + 1) % jump_gap;
  }
  return int(fed);
}

int bw_chk_eos(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h, const STREAM_DESC* io,
               STREAM_CONTEXT* idx, uint32_t speed) {
  (void)s;
  (void)h;
  const uint32_t fs = m->feed_state, vno = c->vno, k = c->k, anchor = c->anchor_c, run = m->bw_run_start;
  const uint64_t nv = m->next_vts, na = m->next_ats;
  const uint32_t step = m->itlc == 1 ? 2 : 1;
  const auto restore = [&]() {
    m->bw_run_start = run;
    m->feed_state = fs;
    c->vno = vno;
    c->k = k;
    c->anchor_c = anchor;
    m->next_vts = nv;
    m->next_ats = na;
  };
  // Every frame is looked at no more than a few times: a bound on the walk.
  for (uint32_t guard = 0; guard < 4 * m->vcount + 16; ++guard) {
    if (c->vno >= m->vcount) {
      uint32_t back = 0;
      if (!end_of_file_back(c, m, &back)) break;
      if (bw_jump(c, m, io, idx, back) < 0) {
        printk("ISODEMUX bw_chk_eos(): cannot bw jump");
        restore();
        return -1;
      }
      continue;
    }
    if (!in_window(c)) {
      printk("Oops, backward load v! v %u, off_v %u", unsigned(c->vno), unsigned(c->off_v));
      if (bw_load_v(c, m, io, idx, 0) < 0) {
        printk("ISODEMUX bw_chk_eos(): Cannot bw load v");
        restore();
        return -1;
      }
    }
    const frame_t f = frame_at(c, m);
    if (f.level == 0)
      c->anchor_c = 0;
    else
      ++c->anchor_c;
    const step_t st = bw_rule(c, m, f, speed);
    if (st.feed) {
      restore();
      return 0;
    }
    if (st.end) break;
    if (st.back) {
      if (bw_jump(c, m, io, idx, st.back) < 0) {
        printk("ISODEMUX bw_chk_eos(): cannot bw jump");
        restore();
        return -1;
      }
    } else if (st.advance) {
      c->vno += step;
    }
  }
  m->next_vts = ISODEMUX_ENDED;
  m->next_ats = ISODEMUX_ENDED;
  return 1;
}

int fmt_isodemux_backward(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                          const STREAM_DESC* io, STREAM_CONTEXT* idx, uint32_t budget, uint32_t speed) {
  if (m->win == nullptr || speed == 0) return -1;
  const uint32_t unit = m->mode == 2 ? 2 : 1, step = m->itlc == 1 ? 2 : 1;
  budget *= unit;
  uint32_t fed = 0;
  // A bound on frames looked at in one pass (each is passed a few times).
  for (uint32_t guard = 0; fed < budget && m->next_vts != ISODEMUX_ENDED && guard < 4 * m->vcount + 16; ++guard) {
    if (c->vno >= m->vcount) {
      fmt_isodemux_put_eos(m);
      uint32_t back = 0;
      if (end_of_file_back(c, m, &back)) {
        if (bw_jump(c, m, io, idx, back) < 0) {
          printk("ISODEMUX backward(): cannot bw jump");
          return -1;
        }
      } else {
        video_end(c, m);
      }
      continue;
    }
    if (keep_in_window(c, m, io, idx, "ISODEMUX backward(): cannot bw load v") < 0) return -1;
    const frame_t f = frame_at(c, m);
    if (!ring_room(c, m, f)) break;
    if (uint64_t(f.pos) + f.size + f.size2 > m->fsize) {
      printk("ISODEMUX backward(): (vpos %x + vsize %x + vsize2 %x) > p_movie->fsize %x", unsigned(f.pos),
             unsigned(f.size), unsigned(f.size2), unsigned(m->fsize));
      return -1;
    }
    if (f.level == 0)
      c->anchor_c = 0;
    else
      ++c->anchor_c;
    const step_t st = bw_rule(c, m, f, speed);
    if (st.eos) fmt_isodemux_put_eos(m);
    if (st.end) {
      video_end(c, m);
      break;
    }
    if (st.feed) {
      const int p = position_at(m, s, h, f, "ISODEMUX backward(): (vpos %x + vsize %x + vsize2 %x) > p_movie->fsize %x",
                                "fmt_isodemux_backward() p_source->seek fail %d");
      if (p <= 0) return p < 0 ? -1 : 0;
      const uint32_t fs = m->feed_state;
      if (st.start) m->feed_state = 0;  // feed_i writes the header at a start
      const int fr = feed_one(c, m, s, h, f, speed, "fmt_isodemux_backward");
      m->feed_state = fs;
      if (fr < 0) {
        printk(f.type == ISODEMUX_IDR ? "ISODEMUX backward(): cannot feed idr"
               : f.type == ISODEMUX_I ? "ISODEMUX backward(): cannot feed i"
               : f.type == ISODEMUX_P ? "ISODEMUX backward(): cannot feed p"
                                      : "ISODEMUX backward(): cannot feed b");
        return -1;
      }
      if (f.type == ISODEMUX_IDR && fmt_isodemux_backward_misc(c, m, s, h, speed) < 0) {
        printk("ISODEMUX backward(): cannot feed misc");
        return -1;
      }
      fed += unit;
      m->next_vts = f.pts;
    }
    if (st.back) {
      if (bw_jump(c, m, io, idx, st.back) < 0) {
        printk("ISODEMUX backward(): cannot bw jump");
        return -1;
      }
    } else if (st.advance) {
      c->vno += step;
    }
  }
  if (m->next_vts != ISODEMUX_ENDED) {
    const int r = bw_chk_eos(c, m, s, h, io, idx, speed);
    if (r < 0) return -1;
    if (r == 1) {
      fmt_isodemux_put_eos(m);
      printk("video end, vno %u", unsigned(c->vno));
    }
  }
  return int(fed);
}
