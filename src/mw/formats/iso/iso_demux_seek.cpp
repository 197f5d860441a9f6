// The ISO demuxer's read-position moves: the time search (the GOP whose
// display span holds the target, then the first window entry within one
// frame of it, and the audio and misc samples that play there), the audio
// resume after trick play and the step back to a frame decoding can start
// from. Divisions by the file's durations are guarded.
#include "src/base/printk.h"
#include "src/mw/formats/iso/iso_demux.h"

// Finds the GOP by estimate and correction, makes sure the window covers it, then picks the entry
// nearest enough to the target and aligns audio and misc tracks to that entry's time. It needs a
// window, so init_mem must have succeeded.
int time_search(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx, uint64_t target,
                uint32_t direction) {
  const double d = m->vframe_dur;
  const uint64_t dq = c->vframe_dur_q24;
  const uint32_t M = m->M ? m->M : 1;
  const uint32_t gop = uint32_t(m->N) * m->idr_interval;
  if (d <= 0 || dq == 0 || m->win == nullptr || m->vcount == 0) return -1;
  const uint64_t rel = target > uint64_t(m->vdts_off) ? target - uint64_t(m->vdts_off) : 0;
  const double reld = double(rel);
  // The duration carries 24 fraction bits, hence the shift. At 3000 units a frame, a distance of
  // 270000 is frame 90, and with a GOP of 30 the search starts at k = 3. Without a known GOP
  // length it starts at 0 and walks.
  uint32_t k = gop ? uint32_t(((rel << 24) / dq) / gop) : 0;
  const uint32_t K = c->stss_cnt;
  uint32_t lo = 0, hi = 0;
  // Each round moves k by at most one. The guard ends the walk even if the two tests below keep
  // sending k back and forth.
  for (uint32_t guard = 0; guard <= K + 2; ++guard) {
    bool last = false;
    if (k >= K) {
      k = K;
      last = true;
    }
    uint32_t hi2 = 0, h1 = 0;
    fmt_isodemux_gop_bounds(c, m, k, &lo, &hi);
    fmt_isodemux_gop_bounds(c, m, k + 1, &h1, &hi2);
    // A GOP whose length is a multiple of M is taken to start M - 1 frames later on display. With
    // M 3, lo 30 and hi 60 the start is 32 frames; with hi 61 it is 30.
    const double start_k = hi - lo == 1 ? 0 : (hi - lo) % M ? lo * d : (M + lo - 1) * d;
    const double start_k1 = (hi2 - hi) % M ? hi * d : (M + hi - 1) * d;
    if (last) break;
    if (start_k1 + d / 2 < reld) {
      ++k;
      continue;
    }
    if (start_k + d / 2 >= reld && k > 0) {
      --k;
      continue;
    }
    break;
  }
  c->k = k;
  // The bounds count entries from 1, while vno counts from 0.
  c->vno = lo > 0 ? lo - 1 : 0;
  // For lo 30, hi 60 and M 3 this is entry 61, so the window must hold entries 29 to 61 or it is
  // reloaded.
  const uint32_t last_shown = (hi - lo) % M ? hi - 1 : M + hi - 2;
  const bool in = fmt_isodemux_v_in_window(c) && c->vno < c->off_v + c->n_v && last_shown >= c->off_v &&
                  last_shown < c->off_v + c->n_v;
  if (!in) {
    const int r = direction == 1 ? fmt_isodemux_fw_load_v(c, m, ops, p_idx, 0) : bw_load_v(c, m, ops, p_idx, 0);
    if (r < 0) {
      printk(direction == 1 ? "ISODEMUX time_search(): cannot fw load v" : "ISODEMUX time_search(): cannot bw load v");
      return -1;
    }
  }
  // ISODEMUX_WIN stands for not found during the scan.
  uint32_t found = ISODEMUX_WIN;
  for (uint32_t j = 0; j < c->n_v; ++j) {
    const double pts = double(fmt_isodemux_v_pts(c, m, j));
    const double diff = pts > double(target) ? pts - double(target) : double(target) - pts;
    // Within a frame of the target; a target before the movie's first
    // picture (the start, time 0) finds that picture.
    const bool before_first = c->off_v + j == 0 && pts >= double(target);
    // The last entry of the movie is accepted at whatever distance, so a target past the end lands
    // on the last frame instead of failing.
    if (diff < d || before_first || c->off_v + j + 1 == m->vcount) {
      found = j;
      break;
    }
  }
  if (found == ISODEMUX_WIN) {
    printk("ISODEMUX time_search(): Time search not found. target_vpts %llu, off_v %u", (unsigned long long)target,
           unsigned(c->off_v));
    return -1;
  }
  c->vno = c->off_v + found;
  m->next_vts = 0;
  fmt_isodemux_match_k_v(c, m, ops, p_idx, 0);
  const uint64_t pts = fmt_isodemux_v_pts(c, m, found);
  const double a = m->aframe_dur;
  if (a > 0) {
    const int64_t o = fmt_isodemux_a_origin(m);
    // Picks the first audio sample starting after the picture. With origin 0, 1920 units a sample
    // and a picture at 90000, the quotient 46.875 plus 1 truncates to 47, which starts at 90240.
    m->ano = int64_t(pts) <= o ? 0 : uint32_t(double(int64_t(pts) - o) / a + 1);
    m->next_ats = fmt_isodemux_a_due(int64_t(double(o) + m->ano * a + d / 2));
  }
  for (uint32_t i = 0; i < m->misc_count && i < FMT_MOVIE_MISC_MAX; ++i) {
    fmt_misc_track_t& t = m->misc[i];
    // A zero delta would divide by zero, and a zero count would make the clamp to count - 1 wrap.
    if (t.delta == 0 || t.count == 0) continue;
    // Misc samples round down, unlike audio: with delta 3000 and offset 0, a picture at 10000
    // selects sample 3, due at 9000.
    t.mno = int64_t(pts) <= t.dts_off ? 0 : uint32_t((int64_t(pts) - t.dts_off) / t.delta);
    if (t.mno >= t.count) t.mno = t.count - 1;
    t.next_ts = uint64_t(t.dts_off + int64_t(t.mno) * t.delta);
  }
  return 0;
}

int point_to_prev_frm_typ(isodemux_ctx_t* c, fmt_movie_t* m, uint32_t type) {
  if (m->win == nullptr || m->vcount == 0) return 0;
  const uint32_t M = m->M ? m->M : 1;
  const auto in = [&]() { return fmt_isodemux_v_in_window(c) && c->vno < c->off_v + c->n_v; };
  const auto type_at = [&]() { return fmt_isodemux_v_type(c, m, c->vno - c->off_v); };
  // The clamp also keeps the count of remaining frames, computed below, from wrapping.
  if (c->vno >= m->vcount) c->vno = m->vcount - 1;
  if (!in()) {
    printk("ISODEMUX point_to_prev_frm_typ(): ASSERT! Miss v. off_v %u, vno %u", unsigned(c->off_v), unsigned(c->vno));
    return 0;
  }
  // Close to the end an I frame leaves too few frames for a run.
  if (m->vcount - c->vno - 1 <= M && type_at() == ISODEMUX_I && c->vno >= M && c->vno - M >= c->off_v) c->vno -= M;
  if (type != 1 && type != 2) return 0;
  const auto wanted = [&](uint32_t t) { return t == ISODEMUX_IDR || (type == 2 && t == ISODEMUX_I); };
  if (wanted(type_at())) return 0;
  uint32_t steps = 0;
  while (c->vno > 0) {
    --c->vno;
    ++steps;
    if (!in()) {
      printk("ISODEMUX point_to_prev_frm_typ(): ASSERT! Miss v. off_v %u, vno %u", unsigned(c->off_v),
             unsigned(c->vno + 1));
      // Stepping off the front of the window is undone, leaving the window's first entry whatever
      // its type.
      ++c->vno;
      break;
    }
    // c->k must follow vno here, because the bounds below are looked up by it.
    fmt_isodemux_match_k_v(c, m, nullptr, nullptr, 0);
    if (!wanted(type_at())) continue;
    uint32_t lo, hi;
    fmt_isodemux_gop_bounds(c, m, c->k, &lo, &hi);
    const bool short_gop = m->gop_irregular && c->vno + 1 < lo + M;
    // A suitable frame fewer than M steps back is passed over and the search goes on. With M 3,
    // one found after 2 steps is skipped, unless it lies among the first M entries of an irregular
    // GOP or is entry 0.
    if (steps >= M || short_gop || c->vno == 0) break;
  }
  fmt_isodemux_match_k_v(c, m, nullptr, nullptr, 0);
  return 0;
}

// Restarts audio at time t and feeds up to the sample reached before, or 50 further if t is not
// behind it. Samples go in until the range ends or the feed has no room.
int fmt_isodemux_resume_a(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h,
                          const STREAM_DESC* ops, STREAM_CONTEXT* p_idx, uint64_t t) {
  const double a = m->aframe_dur;
  const int64_t o = fmt_isodemux_a_origin(m);
  if (a <= 0 || m->acount == 0) return 0;
  const uint32_t old = m->ano;
  m->ano = int64_t(t) > o ? uint32_t(double(int64_t(t) - o) / a + 1) : 0;
  uint32_t end = old;
  if (old <= m->ano) {
    printk("ISODEMUX resume_a(): Add ano from %u to %u + 50", unsigned(old), unsigned(m->ano));
    end = m->ano + 50;
  }
  const uint32_t last = m->acount - 1;
  if (end > last) end = last;
  if (m->ano > last) m->ano = last;
  // Both numbers were clamped with end not below ano, so the difference cannot wrap. Starting at
  // 100 with end 120, the range grows to 150, or stops at 129 when the track has 130 samples.
  if (end - m->ano < 50) {
    if (m->ano + 50 < m->acount) {
      printk("ISODEMUX resume_a(): resume A feed more data 1.");
      end = m->ano + 50;
    } else {
      printk("ISODEMUX resume_a(): resume A feed more data 2. ");
      end = last;
    }
  }
  // Recomputed after each fed sample, so that stopping early leaves the due time matching the next
  // unfed one.
  const auto next_time = [&]() {
    m->next_ats = fmt_isodemux_a_due(int64_t(double(o) + double(m->ano) * a + m->vframe_dur / 2));
  };
  next_time();
  while (m->ano <= end && m->ano < m->acount) {
    if (!fmt_isodemux_a_in_window(c, m) || m->ano >= c->off_a + c->n_a) {
      printk("ISODEMUX resume_a(): Miss a. off_a %u, ano %u. Reload it", unsigned(c->off_a), unsigned(m->ano));
      if (fmt_isodemux_load_a(c, m, ops, p_idx) < 0) {
        printk("ISODEMUX resume_a(): cannot load a");
        return -1;
      }
    }
    const uint32_t j = m->ano - c->off_a;
    const uint32_t pos = fmt_isodemux_a_pos(c, m, j), size = fmt_isodemux_a_size(c, m, j);
    // A full feed is not an error: ano stays on the sample that did not fit.
    if (!fmt_isodemux_audio_room(m, size)) break;
    if (uint64_t(pos) + size > m->fsize || s->seek(h, pos, 0) < 0) {
      printk("fmt_isodemux_backward() p_source->seek fail %d", -1);
      // The return value stays 0 here; process sees the invalid mark and reports the end.
      m->invalid = 1;
      return 0;
    }
    if (feed_audio(c, m, s, h, size, 0) < 0) {
      printk("ISODEMUX fmt_isodemux_resume_a(): cannot feed audio");
      return -1;
    }
    ++m->ano;
    next_time();
    if (m->ano >= m->acount) {
      m->next_ats = ISODEMUX_ENDED;
      printk("audio end");
    }
  }
  return 0;
}
