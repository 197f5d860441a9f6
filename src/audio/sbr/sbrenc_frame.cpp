/*
 * SBR encoder time analysis: transient detector, frame splitter and frame
 * generator (see sbrenc_frame.h).
 */
#include "sbrenc_frame.h"

#include "sbr_tables.h"

namespace {

/* Equal divisions of a FIXFIX frame with 1, 2 or 4 envelopes. */
void fixfix_borders(int slots, int n_env, uint8_t* b) {
  b[0] = 0;
  b[n_env] = (uint8_t)slots;
  if (n_env == 2) {
    b[1] = (uint8_t)((slots + 1) / 2);
  } else if (n_env == 4) {
    // An odd slot count leaves the longer part in front: 15 slots give borders 0, 4, 8, 12, 15. A
    // count of 1 needs nothing beyond the two ends set above.
    int h = (slots + 1) / 2;
    b[2] = (uint8_t)h;
    b[1] = (uint8_t)((h + 1) / 2);
    b[3] = (uint8_t)(h + (slots - h + 1) / 2);
  }
}

/* Transient tuning: segment lengths and resolutions after the transient. */
const int kTranLen[3] = {0, 2, 4};
// Together with the lengths above this produces borders at t, t + 2 and t + 6. The generator later
// sets the resolution of the third to 1, so only the two short segments after the transient keep
// 0.
const int kTranRes[3] = {0, 0, 0};

/* The working lists of borders and resolutions grow together; their
 * capacity is SBR_MAX_BORDERS (the generator's rules stay well below it,
 * a border past it is dropped). */
void border_append(sbr_frame_gen_t* g, int32_t bord, int32_t res) {
  if (g->n_bord >= SBR_MAX_BORDERS) return;
  // sbr_append advances the count it is given. Working on a copy for the resolutions makes n_bord
  // grow once per border and keeps both lists at the same index.
  int32_t m = g->n_bord;
  sbr_append(g->res, &m, res);
  sbr_append(g->bord, &g->n_bord, bord);
}

void border_insert_front(sbr_frame_gen_t* g, int32_t bord, int32_t res) {
  if (g->n_bord >= SBR_MAX_BORDERS) return;
  int32_t m = g->n_bord;
  sbr_insert_front(g->res, &m, res);
  sbr_insert_front(g->bord, &g->n_bord, bord);
}

/* S and w of the filling rules. */
int fill_width(int rest, int parts, int cap) {
  // Yields the largest even width not above rest / parts, but at least 2: rest 15 in 2 parts gives
  // 7 and so 6. The callers pass even caps, so the distances between fill borders stay even.
  int s = (rest / parts - 2) / 2;
  int w = 2 * s + 2;
  return w < cap ? w : cap;
}

/* Borders before bmin (FIXVAR, and the VARVAR gap). */
void fill_before(sbr_frame_gen_t* g, int rest) {
  int bmin = g->bord[0];
  if (rest <= g->dmax) return;
  int parts = 2;
  int w = fill_width(rest, parts, 8);
  // Adds parts until the first segment, which takes whatever the equal widths leave over, fits
  // into dmax. With dmax 12 and rest 15 one border at bmin - 6 is enough and the first segment is
  // 9 long.
  while (rest - (parts - 1) * w > g->dmax) {
    parts++;
    w = fill_width(rest, parts, 8);
  }
  // bmin was saved beforehand because each insertion changes bord[0]. Walking away from bmin while
  // inserting in front keeps the list ascending.
  for (int i = 1; i < parts; i++) border_insert_front(g, bmin - i * w, 1);
}

/* Borders after bmax up to the end of the next frame. */
void fill_after(sbr_frame_gen_t* g, int fmax) {
  int bmax = g->bord[g->n_bord - 1];
  int rest = g->b0 + 2 * g->slots - bmax;
  // Set before the early return because split_at_end uses parts in either case to tell fill
  // borders from transient borders.
  g->parts = 1;
  if (rest <= 0) {
    g->n_bord--;
    return;
  }
  // Here the leftover d lies at the far end. With 16 slots and bmax 18 the rest is 14; two parts
  // of width 6 leave 8, so one border goes to 24.
  int d = rest, parts = 1, w = 0;
  while (d > g->dmax) {
    parts++;
    w = fill_width(rest, parts, fmax);
    d = rest - (parts - 1) * w;
  }
  for (int i = 1; i < parts; i++) border_append(g, bmax + i * w, 1);
  g->parts = parts;
  // The tail is too short for an envelope of its own. If spreading is allowed, a border 8 slots
  // further on is added and the next frame becomes VARVAR unless a new transient replaces it.
  // Otherwise the last border is dropped, or moved back by 2 where the segment before it is longer
  // than 2.
  if (parts == 1 && d < g->dmin) {
    if (g->spread_allowed) {
      g->spread = 1;
      border_append(g, g->bord[g->n_bord - 1] + 8, 1);
      g->parts++;
    } else if (d == 1) {
      g->n_bord--;
    } else if (g->n_bord >= 2 && g->bord[g->n_bord - 1] - g->bord[g->n_bord - 2] > 2) {
      g->bord[g->n_bord - 1] -= 2;
      g->res[g->n_bord - 1] = 0;
    }
  }
}

/* Moves the borders from the frame end on into the follow-up lists. */
void split_at_end(sbr_frame_gen_t* g, int tran) {
  int i_cmon = g->n_bord;
  for (int i = 0; i < g->n_bord; i++)
    if (g->bord[i] >= g->b0 + g->slots) {
      i_cmon = i;
      break;
    }
  int i_tran = -99;
  for (int i = 0; i < g->n_bord; i++)
    if (g->bord[i] >= tran) {
      i_tran = i;
      break;
    }
  g->n_follow = 0;
  for (int i = i_cmon; i < g->n_bord; i++) {
    // The border at i_cmon ends this frame and, moved back by one frame length, also starts the
    // next one, so the frames join without a gap. With 16 slots, borders 12, 14, 18, 24 leave the
    // follow-up list 2, 8.
    g->follow_bord[g->n_follow] = g->bord[i] - g->slots;
    g->follow_res[g->n_follow] = g->res[i];
    g->n_follow++;
  }
  g->follow_tran = i_tran == -99 ? -99 : i_tran - i_cmon;
  // Counts the follow-up borders that belong to the transient rather than to the filling. For 12,
  // 14, 18, 24 with parts 2 and i_cmon 2 it is 4 - 2 - 2 + 1 = 1, so a later transient may discard
  // all but the first.
  g->follow_fill = g->n_bord - g->parts - i_cmon + 1;
  g->i_cmon = i_cmon;
  g->i_tran = i_tran;
}

void grid_fixvar(sbr_frame_gen_t* g) {
  sbr_grid_t* gr = &g->grid;
  int ic = g->i_cmon;
  gr->frame_class = SBR_FIXVAR;
  gr->n_env = (uint8_t)ic;
  gr->abs_bord_1 = (uint8_t)(g->bord[ic] - g->slots);
  gr->n_rel_1 = (uint8_t)(ic - 1);
  // Distances run backwards from the trailing border, the order in which sbr_grid_to_info rebuilds
  // them. Borders 0, 12, 14, 18 with 16 slots give abs_bord_1 = 2 and rel_1 = {4, 2}.
  for (int i = 0; i < ic - 1; i++) gr->rel_1[i] = (uint8_t)(g->bord[ic - i] - g->bord[ic - i - 1]);
  for (int i = 0; i < ic; i++) gr->freq_res[i] = (uint8_t)g->res[i];
  // The pointer counts from the end, with 0 for no transient inside the frame: 3 envelopes and a
  // transient at border 1 give 3, which sbr_grid_to_info turns back into 3 + 1 - 3 = 1.
  gr->pointer = (uint8_t)(g->i_tran >= 0 && g->i_tran <= ic ? ic - g->i_tran + 1 : 0);
}

void grid_varfix(sbr_frame_gen_t* g) {
  sbr_grid_t* gr = &g->grid;
  int n = g->n_follow;
  gr->frame_class = SBR_VARFIX;
  gr->n_env = (uint8_t)(n);
  gr->abs_bord_0 = (uint8_t)g->follow_bord[0];
  gr->n_rel_0 = (uint8_t)(n - 1);
  // Distances run forwards from the leading border, since the trailing one is fixed at the frame
  // end. The follow-up list 2, 8 in a 16-slot frame gives one distance of 6 and envelopes 2..8 and
  // 8..16.
  for (int i = 0; i < n - 1; i++) gr->rel_0[i] = (uint8_t)(g->follow_bord[i + 1] - g->follow_bord[i]);
  for (int i = 0; i < n; i++) gr->freq_res[i] = (uint8_t)g->follow_res[i];
  gr->pointer = (uint8_t)(g->follow_tran >= 0 ? g->follow_tran + 1 : 0);
}

void grid_varvar(sbr_frame_gen_t* g) {
  sbr_grid_t* gr = &g->grid;
  int ic = g->i_cmon;
  gr->frame_class = SBR_VARVAR;
  gr->n_env = (uint8_t)ic;
  gr->abs_bord_0 = (uint8_t)g->bord[0];
  gr->abs_bord_1 = (uint8_t)(g->bord[ic] - g->slots);
  int nl = g->n_left;
  // The ic - 1 inner borders are shared out: those inherited from the previous frame are coded
  // from the left, the others from the right. The limit keeps the right-hand count from going
  // negative.
  if (nl > ic - 1) nl = ic - 1;
  gr->n_rel_0 = (uint8_t)nl;
  for (int i = 0; i < nl; i++) gr->rel_0[i] = (uint8_t)(g->bord[i + 1] - g->bord[i]);
  gr->n_rel_1 = (uint8_t)(ic - 1 - nl);
  for (int i = 0; i < ic - 1 - nl; i++) gr->rel_1[i] = (uint8_t)(g->bord[ic - i] - g->bord[ic - i - 1]);
  for (int i = 0; i < ic; i++) gr->freq_res[i] = (uint8_t)g->res[i];
  gr->pointer = (uint8_t)(g->i_tran >= 0 && g->i_tran <= ic ? ic - g->i_tran + 1 : 0);
}

/* VARVAR with spreading: the grid from the follow-up lists. */
void grid_varvar_spread(sbr_frame_gen_t* g) {
  sbr_grid_t* gr = &g->grid;
  int k = g->n_follow;
  gr->frame_class = SBR_VARVAR;
  gr->n_env = (uint8_t)(k - 1);
  gr->abs_bord_0 = (uint8_t)g->follow_bord[0];
  gr->abs_bord_1 = (uint8_t)(g->follow_bord[k - 1] - g->slots);
  // k borders enclose k - 1 envelopes and leave k - 2 inner borders. Up to two are coded from the
  // left and the remainder from the right, so each appears exactly once.
  int rel = k - 2, left = rel < 2 ? rel : 2;
  gr->n_rel_0 = (uint8_t)left;
  for (int i = 0; i < left; i++) gr->rel_0[i] = (uint8_t)(g->follow_bord[i + 1] - g->follow_bord[i]);
  gr->n_rel_1 = (uint8_t)(rel - left);
  for (int i = 0; i < rel - left; i++) gr->rel_1[i] = (uint8_t)(g->follow_bord[k - 1 - i] - g->follow_bord[k - 2 - i]);
  for (int i = 0; i < k - 1; i++) gr->freq_res[i] = (uint8_t)g->follow_res[i];
  gr->pointer = (uint8_t)(g->follow_tran > 0 ? k - g->follow_tran : 0);
}

/* Front part of a VARVAR frame from the follow-up lists (step 11). */
void varvar_front(sbr_frame_gen_t* g) {
  // The fill borders planned for a quiet continuation are discarded, as the new transient gets its
  // own filling. Borders beyond bmin go next, but the first entry must survive because the
  // previous frame ended there.
  if (g->follow_fill >= 1 && g->follow_fill < g->n_follow) g->n_follow = g->follow_fill;
  int bmin = g->bord[0];
  while (g->n_follow > 1 && g->follow_bord[g->n_follow - 1] > bmin) g->n_follow--;
  if (g->n_follow < 1) g->n_follow = 1;
  int d = bmin - g->follow_bord[g->n_follow - 1];
  if (d > g->dmax) {
    fill_before(g, d);
  } else if (d < g->dmin) {
    if (g->n_follow > 1) {
      g->n_follow--;
    } else {
      // Only the leading border is left and it cannot move, so the first transient border gives
      // way. With follow-up border 2 and new borders 4, 6, 10 the gap of 2 is below dmin 4, and
      // the result is 2, 6, 10.
      for (int i = 0; i + 1 < g->n_bord; i++) {
        g->bord[i] = g->bord[i + 1];
        g->res[i] = g->res[i + 1];
      }
      g->n_bord--;
    }
  }
  // Must be taken before the lists are merged, because it tells grid_varvar how many inner borders
  // come from the inherited part.
  g->n_left = g->n_follow - 1;
  /* The follow-up lists go in front (as many of their last entries as
   * the lists hold). */
  int32_t k = SBR_MAX_BORDERS - g->n_bord;
  if (k > g->n_follow) k = g->n_follow;
  int32_t m = g->n_bord;
  sbr_insert_many(g->res, &m, g->follow_res + g->n_follow - k, k);
  sbr_insert_many(g->bord, &g->n_bord, g->follow_bord + g->n_follow - k, k);
}

}  // namespace

extern "C" {

void sbr_append(int32_t* list, int32_t* count, int32_t value) { list[(*count)++] = value; }

int32_t sbr_insert_front(int32_t* values, int32_t* count, int32_t value) {
  // Moves entries from the end towards the front so that none is overwritten before it is copied.
  // The array needs room for one more value.
  for (int32_t i = *count; i > 0; i--) values[i] = values[i - 1];
  values[0] = value;
  return ++*count;
}

void sbr_insert_many(int32_t* values, int32_t* count, const int32_t* src, int32_t n) {
  // Going backwards through src leaves the values in their original order: for {1, 2} first 2 and
  // then 1 is put in front.
  for (int32_t i = n - 1; i >= 0; i--) sbr_insert_front(values, count, src[i]);
}

void sbr_frame_gen_init(sbr_frame_gen_t* g, int spread_allowed, int static_env, int static_framing, int slots,
                        int fixfix_res) {
  uint8_t* p = (uint8_t*)g;
  for (unsigned i = 0; i < sizeof *g; i++) p[i] = 0;
  g->spread_allowed = spread_allowed;
  g->static_env = static_env;
  g->static_framing = static_framing;
  g->fixfix_res = fixfix_res;
  // The frame before the first one counts as ending on a fixed border, so the follow-up lists,
  // still empty here, are not used until a transient frame has filled them.
  g->prev_class = SBR_FIXFIX;
  g->slots = slots;
  switch (slots) {
    case 16: g->mid = 4, g->dmin = 4, g->dmax = 12; break;
    case 15: g->mid = 8, g->dmin = 4, g->dmax = 11; break;
    case 18: g->mid = 8, g->dmin = 4, g->dmax = 15; break;
    case 9: g->mid = 4, g->dmin = 2, g->dmax = 8; break;
    default: break;
  }
}

int sbr_grid_to_info(const sbr_grid_t* gr, int slots, sbr_frame_info_t* in) {
  int n = gr->n_env;
  if (n < 1 || n > SBR_MAX_ENV) return -1;
  in->n_env = (uint8_t)n;
  int lA = -1;
  switch (gr->frame_class) {
    case SBR_FIXFIX:
      if (n != 1 && n != 2 && n != 4) return -1;
      fixfix_borders(slots, n, in->borders);
      for (int i = 0; i < n; i++) in->freq_res[i] = gr->fixfix_res;
      break;
    case SBR_FIXVAR:
      in->borders[0] = 0;
      in->borders[n] = (uint8_t)(gr->abs_bord_1 + slots);
      // Each border depends on the one to its right, so borders[n] has to be set first. The
      // left-hand distances work the other way round from borders[0].
      for (int i = 1; i <= gr->n_rel_1; i++) in->borders[n - i] = (uint8_t)(in->borders[n - i + 1] - gr->rel_1[i - 1]);
      lA = gr->pointer ? n + 1 - gr->pointer : -1;
      break;
    case SBR_VARFIX:
      in->borders[0] = gr->abs_bord_0;
      in->borders[n] = (uint8_t)slots;
      for (int i = 1; i <= gr->n_rel_0; i++) in->borders[i] = (uint8_t)(in->borders[i - 1] + gr->rel_0[i - 1]);
      lA = gr->pointer > 1 ? gr->pointer - 1 : -1;
      break;
    default:
      in->borders[0] = gr->abs_bord_0;
      in->borders[n] = (uint8_t)(gr->abs_bord_1 + slots);
      for (int i = 1; i <= gr->n_rel_0; i++) in->borders[i] = (uint8_t)(in->borders[i - 1] + gr->rel_0[i - 1]);
      for (int i = 1; i <= gr->n_rel_1; i++) in->borders[n - i] = (uint8_t)(in->borders[n - i + 1] - gr->rel_1[i - 1]);
      lA = gr->pointer ? n + 1 - gr->pointer : -1;
      break;
  }
  if (gr->frame_class != SBR_FIXFIX)
    for (int i = 0; i < n; i++) in->freq_res[i] = gr->freq_res[i];
  in->tran_env = (int8_t)lA;
  in->noise_borders[0] = in->borders[0];
  if (n == 1) {
    in->n_noise = 1;
    in->noise_borders[1] = in->borders[1];
  } else {
    int mid;
    if (gr->frame_class == SBR_FIXFIX) {
      mid = n / 2;
    } else if (gr->frame_class == SBR_VARFIX) {
      // The middle noise border is the transient border if the pointer names one. Pointer 0 splits
      // after the first envelope and pointer 1 before the last; in the classes with a variable
      // end, 0 and 1 both split before the last.
      mid = gr->pointer == 0 ? 1 : gr->pointer == 1 ? n - 1 : gr->pointer - 1;
    } else {
      mid = gr->pointer > 1 ? n + 1 - gr->pointer : n - 1;
    }
    in->n_noise = 2;
    in->noise_borders[1] = in->borders[mid];
    in->noise_borders[2] = in->borders[n];
  }
  return 0;
}

// Chooses the frame class from how the previous frame ended, builds the border lists or takes the
// saved ones, and codes them as a grid that is finally expanded into g->info. A frame after FIXFIX
// or VARFIX starts on a fixed border; after FIXVAR or VARVAR it must continue from the follow-up
// lists. Calls therefore have to follow frame order, and the returned pointer refers to storage
// that the next call overwrites.
const sbr_frame_info_t* sbr_frame_gen(sbr_frame_gen_t* g, const sbr_transient_result* tr) {
  sbr_grid_t* gr = &g->grid;
  uint8_t* p = (uint8_t*)gr;
  for (unsigned i = 0; i < sizeof *gr; i++) p[i] = 0;
  gr->fixfix_res = (uint8_t)g->fixfix_res;
  int cls;
  if (g->static_framing) {
    cls = SBR_FIXFIX;
  } else {
    switch (g->prev_class) {
      case SBR_FIXFIX:
      case SBR_VARFIX: cls = tr->flag ? SBR_FIXVAR : SBR_FIXFIX; break;
      default:
        if (tr->flag) {
          cls = SBR_VARVAR;
          // A new transient replaces the planned spreading; fill_after may request it again for
          // this frame.
          g->spread = 0;
        } else {
          cls = g->spread ? SBR_VARVAR : SBR_VARFIX;
        }
        break;
    }
  }
  g->prev_class = cls;
  if (cls == SBR_FIXFIX) {
    gr->frame_class = SBR_FIXFIX;
    // Without a transient, pos carries the verdict of sbr_frame_splitter: nonzero asks for two
    // envelopes. Static framing ignores it and uses the configured count.
    gr->n_env = (uint8_t)(g->static_framing ? g->static_env : tr->pos ? 2 : 1);
  } else if (cls == SBR_VARFIX) {
    grid_varfix(g);
  } else if (cls == SBR_VARVAR && !tr->flag && g->spread) {
    grid_varvar_spread(g);
    g->spread = 0;
    // The spread frame ended past its nominal end, and that end is now the only border left for
    // the next frame. The negative markers make its pointer 0 and keep varvar_front from cutting
    // the list.
    g->follow_bord[0] = g->follow_bord[g->n_follow - 1] - g->slots;
    g->follow_res[0] = 1;
    g->n_follow = 1;
    g->follow_tran = -4711;
    g->follow_fill = -4711;
  } else {
    /* Border list around the transient. */
    int pos = tr->pos;
    int fmax = pos < 4 ? 6 : pos < 6 ? 4 : 8;
    int t = pos + g->mid + g->b0;
    g->n_bord = 0;
    int n = 0, at = t;
    for (int i = 0; i < 3; i++) {
      at += kTranLen[i];
      g->bord[n] = at;
      g->res[n] = kTranRes[i];
      n++;
    }
    g->res[n - 1] = 1;
    g->n_bord = n;
    g->n_left = 0;
    if (cls == SBR_FIXVAR) {
      fill_before(g, g->bord[0] - g->b0);
    } else {
      varvar_front(g);
    }
    fill_after(g, fmax);
    split_at_end(g, t);
    /* FIXVAR frames start at the fixed border b0. */
    if (cls == SBR_FIXVAR) {
      // Inserted only after the split, so the follow-up lists already hold their final positions
      // and just the two indices into bord need to move up by one.
      if (g->bord[0] != g->b0) {
        border_insert_front(g, g->b0, 1);
        g->i_cmon++;
        if (g->i_tran >= 0) g->i_tran++;
      }
      grid_fixvar(g);
    } else {
      grid_varvar(g);
    }
  }
  sbr_grid_to_info(gr, g->slots, &g->info);
  return &g->info;
}

int sbr_transient_init(sbr_transient_t* t, int frame_len, uint32_t rate, int32_t bit_rate, int channels,
                       int32_t std_bit_rate, int32_t threshold) {
  uint8_t* p = (uint8_t*)t;
  for (unsigned i = 0; i < sizeof *t; i++) p[i] = 0;
  // Frame duration in tenths of a millisecond, less 100. For example, 1024 samples at 48000 give
  // 213 - 100 = 113 and a threshold of 7500000 / 12769 = 587. The minimum of 1 avoids dividing by
  // zero for short frames.
  int32_t r = (int32_t)((int64_t)frame_len * 10000 / rate) - 100;
  if (r < 1) r = 1;
  int32_t split = 7500000 / (r * r);
  // A bit rate below the standard one raises the threshold and makes splits rarer. A rate of 0
  // leaves the threshold unscaled.
  if (bit_rate) split = (int32_t)((int64_t)split * channels * std_bit_rate / bit_rate);
  t->split_threshold = split;
  t->band_threshold = threshold / 64;
  t->rows = 16;
  t->measures = t->rows + 2;
  /* Look-ahead of four rows: a transient in row p is at time slot p - 4,
   * which the frame generator places back at row p (its middle slot is 4). */
  t->look_ahead = 4;
  int32_t y = (int32_t)(rate / 12000);
  t->window = y < t->look_ahead ? y : t->look_ahead;
  // The detector divides its variance by window - 1, so the window must hold at least two rows. At
  // 48000 it is 4, at 24000 it is 2.
  if (t->window < 2) t->window = 2;
  if (t->rows + 2 + t->look_ahead + 1 > SBR_ENERGY_ROWS) return 1;
  return 0;
}

/* Row values: mean energy over the bands, all rows on one scale (the
 * smallest exponent); a row too loud for that scale (a loud onset after
 * quiet rows) saturates. */
static void row_values(const uint32_t (*rows)[64], const int8_t* exp, int lo, int hi, int64_t* out) {
  int minexp = 127;
  for (int r = 0; r < SBR_ENERGY_ROWS; r++)
    if (exp[r] < minexp) minexp = exp[r];
  int n = hi - lo > 0 ? hi - lo : 1;
  const uint64_t top = (uint64_t)INT64_MAX;
  for (int r = 0; r < SBR_ENERGY_ROWS; r++) {
    uint64_t s = 0;
    for (int k = lo; k < hi; k++) s += rows[r][k];
    int d = exp[r] - minexp;
    // The limit is tested before shifting, so s << d cannot lose high bits. Exponents 3 and 5
    // bring the second row up by a factor of 4.
    uint64_t v = d >= 63 ? (s ? top : 0) : s > (top >> d) ? top : s << d;
    out[r] = (int64_t)(v / (uint64_t)n);
  }
}

/* Right shift of the row values that keeps the window statistics within
 * 64 bits: 0 when every window's squares of x >> 8 fit, else the shift
 * that brings the largest x >> 8 below 2^30. */
static int stats_shift(const int64_t* x, int first, int last, int window) {
  int fits = 1;
  for (int p = first; p < last && fits; p++) {
    uint64_t sq = 0;
    for (int i = p - window + 1; i <= p; i++) {
      int64_t v = x[i] >> 8;
      // Once v reaches 2^31 the sum of squares may wrap, so the window is rejected here without
      // relying on the sum. Below that, four squares stay under 2^64 and the later test against
      // 2^63 is reliable.
      if (v >= (1ll << 31)) fits = 0;
      sq += (uint64_t)v * (uint64_t)v;
    }
    if (sq >= (1ull << 63)) fits = 0;
  }
  if (fits) return 0;
  int64_t top = 0;
  for (int r = 0; r < SBR_ENERGY_ROWS; r++)
    if (x[r] > top) top = x[r];
  int sh = 0;
  while (((top >> sh) >> 8) >= (1ll << 30)) sh++;
  return sh;
}

static int64_t isqrt64(uint64_t v) {
  // Works out the root bit by bit from the largest power of four not above v, rounding down. For
  // 10 it starts at 4, leaves 6, then subtracts 5 and returns 3; for 0 the bit shrinks to 0 and so
  // does the result.
  uint64_t r = 0, bit = 1ull << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return (int64_t)r;
}

void sbr_transient_detect(sbr_transient_t* t, const uint32_t (*rows)[64], const int8_t* exp, int lo, int hi,
                          sbr_transient_result* res) {
  int64_t x[SBR_ENERGY_ROWS];
  row_values(rows, exp, lo, hi, x);
  int n = hi - lo > 0 ? hi - lo : 1;
  /* Measures in Q24: (x(p+1) - x(p-1)) / 64 over max(mean + deviation,
   * floor); thresholds 255 / (64 n) and 350 / (64 n). */
  const int64_t one = 1 << 24;
  int64_t t1 = 255 * one / (64 * n), t2 = 350 * one / (64 * n);
  int L = t->look_ahead, Y = t->window;
  int32_t m[SBR_ENERGY_ROWS + 2];
  // The last measure of the previous frame takes the place before the first new one, so a rise at
  // the very end of a frame can still become a candidate in the next.
  m[0] = t->prev_measure;
  int last = L + t->measures - 1 < SBR_ENERGY_ROWS - 1 ? L + t->measures - 1 : SBR_ENERGY_ROWS - 1;
  /* The measures are ratios: very loud rows are scaled down together,
   * the floor with them. */
  int sh = stats_shift(x, L, last, Y);
  for (int r = 0; sh && r < SBR_ENERGY_ROWS; r++) x[r] >>= sh;
  int64_t floor = sh < 6 ? 64 >> sh : 1;
  for (int p = L; p < last; p++) {
    int64_t sum = 0;
    uint64_t sq = 0;
    for (int i = p - Y + 1; i <= p; i++) {
      int64_t v = x[i] >> 8;
      sum += v;
      sq += (uint64_t)(v * v);
    }
    int64_t mean = sum / Y;
    int64_t var = ((int64_t)sq - Y * mean * mean) / (Y - 1);
    int64_t sd = var > 0 ? isqrt64((uint64_t)var) : 0;
    int64_t div = (mean + sd) << 8;
    // Near silence the mean and deviation approach zero. The floor prevents a division by zero and
    // keeps tiny changes from looking like onsets.
    if (div < floor) div = floor;
    int64_t d = (x[p + 1] - x[p - 1]) / 64;
    int64_t v = d >= div ? one : d <= -div ? -one : d * one / div;
    m[p - L + 1] = (int32_t)v;
  }
  int count = t->measures - 1;
  res->pos = 0;
  res->flag = 0;
  for (int i = 1; i <= 16 && i + 2 <= count; i++) {
    // The measure was above the first threshold and has started to fall, so a peak has just
    // passed. Both candidate and running_max live in the state, which lets a peak near the frame
    // end be confirmed in the next frame.
    if (m[i - 1] > t1 && m[i] < m[i - 1]) t->candidate = 1;
    if (m[i] > t->running_max) t->running_max = m[i];
    // Confirms the onset once the measure is below t2 and the next two stay under the peak.
    // Position i - 1 is the time slot of row look_ahead + i - 1. The break limits a frame to one
    // transient.
    if (t->candidate && m[i] < t2 && m[i + 1] < t->running_max && m[i + 2] < t->running_max) {
      res->pos = i - 1;
      res->flag = 1;
      t->candidate = 0;
      t->running_max = 0;
      break;
    }
  }
  t->prev_measure = m[16];
}

void sbr_frame_splitter(sbr_transient_t* t, const uint32_t (*rows)[64], const int8_t* exp, const uint8_t* f_high,
                        int n_high, sbr_transient_result* res) {
  // Must run after sbr_transient_detect, which sets flag and pos for the frame. If a transient was
  // found, its position has to stay in pos, so nothing is touched.
  if (res->flag) return;
  int minexp = 127;
  for (int r = 0; r < 16; r++)
    if (exp[r] < minexp) minexp = exp[r];
  /* Low band energy (below the SBR range) of the new rows. */
  uint64_t low = 0;
  for (int r = 8; r < 24; r++) {
    uint64_t s = 0;
    for (int k = 0; k < f_high[0]; k++) s += rows[r][k];
    low += (s << (exp[r] - minexp)) / 16;
  }
  uint64_t total = (low + (uint64_t)t->prev_low_energy) / 2;
  t->prev_low_energy = (int32_t)(low > 0x7fffffff ? 0x7fffffff : low);
  uint64_t nrg[2][SBR_MAX_BORDERS * 3];
  for (int b = 0; b < n_high && b < SBR_MAX_BORDERS * 3; b++) {
    for (int h = 0; h < 2; h++) {
      uint64_t s = 0;
      for (int r = 8 * h; r < 8 * h + 8; r++)
        for (int k = f_high[b]; k < f_high[b + 1]; k++) s += (uint64_t)rows[r][k] << (exp[r] - minexp);
      nrg[h][b] = s / 16;
      total += nrg[h][b];
    }
  }
  /* Weighted spread of the halves' log-energy differences. */
  int64_t acc = 0;
  for (int b = 0; b < n_high && b < SBR_MAX_BORDERS * 3; b++) {
    // Adding 8 keeps the logarithm defined for silent bands and damps ratios between very small
    // energies.
    int32_t a = sbr_log2_q16(8 + nrg[1][b]) - sbr_log2_q16(8 + nrg[0][b]);
    if (a < 0) a = -a;
    uint64_t num = nrg[0][b] + nrg[1][b];
    /* w = sqrt(share of the band), Q16 */
    uint64_t share = total ? (num << 32) / (total + 1) : 0;
    if (share > (1ull << 32)) share = 1ull << 32;
    int64_t w = isqrt64(share);
    // Only whole doublings count: a change by a factor of 1.9 adds nothing and one of 5 adds 2. A
    // band with a quarter of the energy has weight 0.5, so weak bands have little say.
    acc += (w * (a >> 16));
  }
  /* acc: sum of w * |log2 ratio| (Q16); the threshold scales with it. */
  int64_t measure = acc * 709783 / 65536 / 8192;
  res->pos = t->split_threshold < 2 * measure ? 1 : 0;
}

}  // extern "C"
