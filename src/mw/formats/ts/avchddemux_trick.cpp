// The AVCHD demuxer's trick play from its packet-count tables: above the
// reorder depth the I pictures alone, each read straight from the packet
// of its entry point (the forward table from the entry point at or after
// the play position on, the backward one up to the entry point at or
// before it), and the re-alignment of a table with the play position
// after a search. The slower speeds (every picture, the anchors, GOP
// windows backward) walk the packets as the TS demuxer does.
#include "src/base/printk.h"
#include "src/mw/formats/ts/avchddemux.h"

namespace {

uint32_t fields(const tsdemux_movie_t* m, int fed) { return static_cast<uint32_t>(fed) * (m->mode == 2 ? 2u : 1u); }

// The frame number of fine entry i (its picture's, as the EP map's times
// give it), else `fallback`.
uint32_t vno_of(const tsdemux_ctx* c, uint32_t i, uint32_t fallback) {
  return i < c->itotal && i < TSDEMUX_ITABLE ? c->ivno[i] : fallback;
}

// The entry points in the TS demuxer's table: the first whose packet is
// at or after packet n (forward), one more than the last at or before it
// (backward).
uint32_t entry_from(const tsdemux_ctx* c, uint32_t n) {
  const uint32_t total = c->itotal < TSDEMUX_ITABLE ? c->itotal : uint32_t{TSDEMUX_ITABLE};
  uint32_t i = 0;
  while (i < total && c->ipkt[i] < n) ++i;
  return i;
}
uint32_t entry_until(const tsdemux_ctx* c, uint32_t n) {
  const uint32_t total = c->itotal < TSDEMUX_ITABLE ? c->itotal : uint32_t{TSDEMUX_ITABLE};
  uint32_t i = 0;
  while (i < total && c->ipkt[i] <= n) ++i;
  return i;
}

// The end of the pictures in the direction of play.
void ended(tsdemux_movie_t* m) {
  if (m->vnext == TSDEMUX_ENDED) return;
  printk("video eos");
  if (tsdemux_wait_space(m, 6) && !tsdemux_ring_ends_with_eos(m)) tsdemux_put_eos(m);
  m->vnext = m->apts = TSDEMUX_ENDED;
}

// An end of sequence behind a picture, so that it decodes by itself.
void seal(tsdemux_movie_t* m) {
  if (tsdemux_wait_space(m, 6) && !tsdemux_ring_ends_with_eos(m)) tsdemux_put_eos(m);
}

uint32_t total_entries(const fmt_avchddemux_ctx* a, const tsdemux_ctx* c) {
  return a->info.n_ep != 0 ? a->info.ep[0].fine : c->itotal;
}

// The I pictures forward from the table: `skip` entry points a picture
// (1: every GOP's), an end of sequence behind each when `sealed`.
int forward_iframes(tsdemux_ctx* c, fmt_avchddemux_ctx* a, uint32_t count, uint32_t skip, bool sealed) {
  tsdemux_movie_t* m = &a->ts;
  const uint32_t N = m->N != 0 ? m->N : 1, interval = m->idr_interval != 0 ? m->idr_interval : 1;
  int fed = 0;
  while (static_cast<uint32_t>(fed) < count && m->vnext != TSDEMUX_ENDED && !m->error) {
    if (a->table_cursor >= a->table_fill) {
      if (a->table_complete) {
        ended(m);
        break;
      }
      // The window is used up: the next one from the entry point reached.
      a->iidr_cnt = a->table_start + a->table_cursor;
      if (fmt_avchddemux_build_fw_pktcnt_table(a, 0x6400) < 0 || m->error) break;
      continue;
    }
    const uint32_t i = a->table_start + a->table_cursor;
    const uint32_t vno = vno_of(c, i, m->vno);
    const int one = tsdemux_feed_iframe(c, m, a->table[a->table_cursor], vno, false);
    if (one <= 0) break;
    fed += one;
    if (c->last_idr) a->idr_mark = a->table_fill;
    // From IDR picture to IDR picture when skipping whole IDR periods.
    const uint32_t step = skip > 1 && c->last_idr ? skip * interval : 1;
    a->table_cursor += step;
    a->iidr_cnt = a->table_start + a->table_cursor;
    m->vno = vno + step * N;
    if (m->vnext == TSDEMUX_ENDED) break;  // the clip ended behind it
    if (sealed) seal(m);
  }
  m->skip = 1;
  return static_cast<int>(fields(m, fed));
}

// The I pictures backward from the table, `skip` entry points a picture.
int backward_iframes(tsdemux_ctx* c, fmt_avchddemux_ctx* a, uint32_t count, uint32_t skip) {
  tsdemux_movie_t* m = &a->ts;
  const uint32_t N = m->N != 0 ? m->N : 1, interval = m->idr_interval != 0 ? m->idr_interval : 1;
  int fed = 0;
  m->ano = 0;
  while (static_cast<uint32_t>(fed) < count && m->vnext != TSDEMUX_ENDED && !m->error) {
    if (a->table_fill == 0) {
      // The window before this one, up to the entry point to feed next
      // (iidr_cnt, exclusive).
      if (a->iidr_cnt == 0) {
        ended(m);
        break;
      }
      fmt_avchddemux_build_bw_pktcnt_table(a, 0x6400);
      if (m->error || a->table_fill == 0) {
        if (!m->error) ended(m);
        break;
      }
      continue;
    }
    const uint32_t i = a->table_start + a->table_fill - 1;
    const uint32_t vno = vno_of(c, i, m->vno >= N ? m->vno - N : 0);
    const int one = tsdemux_feed_iframe(c, m, a->table[a->table_fill - 1], vno, true);
    if (one <= 0) break;
    fed += one;
    if (c->last_idr) a->idr_mark = a->table_fill;
    const uint32_t step = skip > 1 && c->last_idr ? skip * interval : 1;
    m->vno = vno >= step * N ? vno - step * N : 0;
    if (i < step) {
      // The clip's first entry point went (no entry point lies further back).
      a->table_fill = a->table_cursor = 0;
      a->iidr_cnt = c->idx = 0;
      ended(m);
      break;
    }
    // The next entry point back: in this window, or the end of the one
    // before it.
    const uint32_t next = i - step;
    a->iidr_cnt = c->idx = next + 1;
    a->table_fill = a->table_cursor = next >= a->table_start ? next - a->table_start + 1 : 0;
    if (a->table_fill != 0) m->pktcnt = a->table[a->table_fill - 1];
    seal(m);
  }
  m->skip = N + (skip > 1 ? 3u : 2u);
  return static_cast<int>(fields(m, fed));
}

}  // namespace

int avchddemux_trick(tsdemux_ctx* c, fmt_avchddemux_ctx* a, uint32_t dir, uint32_t speed, uint32_t count) {
  tsdemux_movie_t* m = &a->ts;
  const uint32_t M = m->M != 0 ? m->M : 1, N = m->N;
  const uint32_t interval = m->idr_interval != 0 ? m->idr_interval : 1;
  // Up to the reorder depth the packets are walked (every picture, the
  // anchors, GOP windows backward).
  const uint32_t total = total_entries(a, c);
  if (N == 0 || speed <= M || (dir != 1 && dir != 2) || total == 0) {
    a->trick = dir == 1 ? 1u : uint32_t(N) + 1;
    return -1;
  }
  // The speeds between M and N as N; from N x IDR interval on whole IDR
  // periods are skipped, (speed / (N x IDR interval)) of them a picture.
  const uint32_t period = uint32_t(N) * interval;
  const bool skipping = speed >= period && speed != N;
  const uint32_t skip = skipping ? ((speed / period) & 0xffu) : 1;
  if (dir == 1) {
    const uint32_t state = skipping ? 3u : 2u;
    if (a->table == nullptr || (a->trick != 2 && a->trick != 3)) {
      // A new forward run: the table from the entry point at or after the
      // play position on.
      a->table_seg = 0;
      a->iidr_cnt = entry_from(c, c->v_resume);
      const int r = fmt_avchddemux_build_fw_pktcnt_table(a, avchddemux_fw_capacity(total));
      if (m->error) return 0;
      if (r < 0) {  // no CPI after all: the packets are walked
        a->trick = 1;
        return -1;
      }
    }
    a->trick = state;
    if (!skipping) m->ano = 0;
    return forward_iframes(c, a, count, skip, !skipping);
  }
  const uint32_t state = uint32_t(N) + (skipping ? 3u : 2u);
  if (a->table == nullptr || (a->trick != uint32_t(N) + 2 && a->trick != uint32_t(N) + 3)) {
    // A new backward run: the table up to the entry point at or before
    // the play position.
    a->table_seg = 0;
    m->gop_order = 0;
    a->iidr_cnt = entry_until(c, c->v_resume);
    if (a->iidr_cnt == 0) {
      // Before the first entry point: nothing to show backward.
      ended(m);
      a->trick = state;
      return 0;
    }
    fmt_avchddemux_build_bw_pktcnt_table(a, avchddemux_bw_capacity(total, a->iidr_cnt));
    if (m->error) return 0;
  }
  a->trick = state;
  return backward_iframes(c, a, count, skip);
}

int avchddemux_fw_table_sync(tsdemux_ctx* c, fmt_avchddemux_ctx* a) {
  tsdemux_movie_t* m = &a->ts;
  if (a->trick > 1 && a->table != nullptr) {
    uint32_t i = 0;
    while (i < a->table_fill && a->table[i] != m->pktcnt) ++i;
    a->table_cursor = i;
    // A position outside the window: the next run builds its table anew
    // (the cursor at the fill would end the clip there, or go on from the
    // window's end).
    if (i == a->table_fill) a->trick = 1;
  } else if (a->trick == 0) {
    a->trick = 1;
  }
  c->v_resume = c->a_resume = m->pktcnt;
  m->audio.resume = m->pktcnt;
  a->at_seg_start = 0;
  return 0;
}

int avchddemux_bw_table_sync(tsdemux_ctx* c, fmt_avchddemux_ctx* a) {
  tsdemux_movie_t* m = &a->ts;
  if (a->trick >= m->N && m->N != 0 && a->table != nullptr) {
    uint32_t i = 0;
    while (i < a->table_cursor && i < a->table_fill && a->table[i] != m->pktcnt) ++i;
    if (i < a->table_cursor && i < a->table_fill) {
      a->table_fill = a->table_cursor = i + 1;
      if (a->iidr_cnt > a->next_window + i + 1) a->iidr_cnt = a->next_window + i + 1;
    } else {
      a->trick = 1;  // outside the window: the next run builds its table anew
    }
  }
  c->v_resume = c->a_resume = m->pktcnt;
  m->audio.resume = m->pktcnt;
  a->at_seg_start = 0;
  return 0;
}
