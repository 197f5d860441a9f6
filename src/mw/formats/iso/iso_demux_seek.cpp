// The ISO demuxer's time search: the GOP whose display span holds the
// target, then the first window entry within one frame of it, and the
// audio frame that plays there. Divisions by the file's durations are
// guarded.
#include "src/base/printk.h"
#include "src/mw/formats/iso/iso_demux.h"

int time_search(isodemux_ctx_t* c, isodemux_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx,
                uint64_t target, uint32_t direction) {
  const double d = m->vframe_dur;
  const uint64_t dq = c->vframe_dur_q24;
  const uint32_t M = m->M ? m->M : 1;
  const uint32_t gop = uint32_t(m->N) * m->idr_interval;
  if (d <= 0 || dq == 0 || m->win == nullptr || m->vcount == 0) return -1;
  const uint64_t rel = target > uint64_t(m->vdts_off) ? target - uint64_t(m->vdts_off) : 0;
  const double reld = double(rel);
  uint32_t k = gop ? uint32_t(((rel << 24) / dq) / gop) : 0;
  const uint32_t K = c->stss_cnt;
  uint32_t lo = 0, hi = 0;
  for (uint32_t guard = 0; guard <= K + 2; ++guard) {
    bool last = false;
    if (k >= K) {
      k = K;
      last = true;
    }
    uint32_t hi2 = 0, h1 = 0;
    fmt_isodemux_gop_bounds(c, m, k, &lo, &hi);
    fmt_isodemux_gop_bounds(c, m, k + 1, &h1, &hi2);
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
  c->vno = lo > 0 ? lo - 1 : 0;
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
  uint32_t found = ISODEMUX_WIN;
  for (uint32_t j = 0; j < c->n_v; ++j) {
    const double pts = double(fmt_isodemux_v_pts(c, m, j));
    const double diff = pts > double(target) ? pts - double(target) : double(target) - pts;
    if (diff < d || c->off_v + j + 1 == m->vcount) {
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
    m->ano = int64_t(pts) <= m->adts_off ? 0 : uint32_t(double(int64_t(pts) - m->adts_off) / a + 1);
    m->next_ats = uint64_t(double(m->adts_off) + m->ano * a + d / 2);
  }
  return 0;
}
