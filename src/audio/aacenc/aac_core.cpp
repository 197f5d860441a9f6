/*
 * AAC-LC core encoder: configuration, frame flow and rate control.
 */
#include "aac_core.h"

#include "aac_steps.h"

#include "fixpt.h"
#include "src/base/mem_as.h"

namespace {

/* The widest bandwidth a request gets (Hz): the whole band of 48 kHz. */
constexpr int32_t kMaxRequestedHz = 24000;

const int32_t kCoreRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};

/* Bandwidth by bit rate per channel (request 0). */
const struct {
  int32_t from, to, mono, stereo;
} kBandwidthTable[] = {
    {0, 11999, 3700, 5000},       {12000, 19999, 5000, 6400},    {20000, 27999, 6900, 8200},
    {28000, 39999, 9600, 11000},  {40000, 55999, 13500, 15500},  {56000, 71999, 15500, 16000},
    {72000, 95999, 17600, 17600}, {96000, 199999, 48000, 48000}, {200000, 0, 0, 0},
};

/* The cutoff an AAC-LC stream of a bit rate per channel carries (Hz): the
 * band grows with the bits a channel has, from 15.3 kHz at 32 kb/s to
 * 17 kHz at 64 kb/s and 22 kHz (the whole audible band) from 128 kb/s
 * on. Points between the rows are interpolated. */
const struct { int32_t bpc, hz; } kNaturalCutoff[] = {{32000, 15300}, {64000, 17000}, {96000, 19500}, {128000, 22000}};

/* Largest quantiser gain the 8-bit scale factors carry. */
int32_t max_gain(int32_t scale) { return 211 - 4 * scale; }

/* Codes one channel of an element within max_bits: raises the global gain
 * until the spectrum fits. At the largest gain the syntax carries the
 * channel's bands are dropped (max_sfb 0). Returns the bits used. */
int32_t fit_channel(aacenc_psy_out_channel* p, aacenc_qc_out_channel* q, int32_t max_bits) {
  int32_t top = max_gain(p->mdct_scale);
  for (;;) {
    int32_t mx = aac_quantize(p, q->global_gain, q->scf, q->quant_spec, q->max_value_in_sfb);
    int32_t bits = aac_dyn_bit_count(q->quant_spec, q->max_value_in_sfb, q->scf, p, &q->section_data);
    if (mx <= AACENC_MAX_QUANT && bits < max_bits) return bits;
    if (q->global_gain >= top) break;
    /* Large overshoots move faster: bits fall by about 1/4 per gain step
     * of 4 at the high end. */
    int step = bits > 2 * max_bits ? 4 : bits > max_bits + max_bits / 4 ? 2 : 1;
    if (mx > AACENC_MAX_QUANT) step = step > 2 ? step : 2;
    q->global_gain += step;
    if (q->global_gain > top) q->global_gain = top;
  }
  /* Not even the coarsest quantisation fits: send nothing of this channel. */
  p->max_sfb_per_group = 0;
  for (int i = 0; i < 1024; i++) q->quant_spec[i] = 0;
  for (int i = 0; i < p->sfb_count; i++) q->max_value_in_sfb[i] = 0;
  return aac_dyn_bit_count(q->quant_spec, q->max_value_in_sfb, q->scf, p, &q->section_data);
}

/* Band gains of a channel whose bits are spent down to a ceiling: every
 * band keeps its gain from the thresholds (gain0) when that is finer than
 * the ceiling, else takes the ceiling, never finer than its own floor (at
 * most its gain0) or the finest gain; the global gain is the coarsest band
 * gain and each scale factor its distance from it. The ceiling stays
 * within 60 of the highest floor, so that the gains stay within the 60
 * steps the scale-factor deltas can code, as the estimation left them. */
void cap_gains(aacenc_qc_out_channel* q, int n, const int16_t* gain0, const int16_t* floor_gain, int32_t ceiling,
               int32_t finest) {
  int32_t g[AACENC_MAX_GROUPED_SFB], top = finest;
  for (int i = 0; i < n; i++)
    if (floor_gain[i] - 60 > ceiling) ceiling = floor_gain[i] - 60;
  for (int i = 0; i < n; i++) {
    int32_t v = gain0[i] < ceiling ? gain0[i] : ceiling;
    if (v < floor_gain[i]) v = floor_gain[i];
    if (v < finest) v = finest;
    g[i] = v;
    if (v > top) top = v;
  }
  q->global_gain = top;
  for (int i = 0; i < n; i++) q->scf[i] = (int16_t)(top - g[i]);
}

/* A channel that fits with room to spare below its share of the frame's
 * average bits is quantised finer while it still fits that share: the
 * bits go into the signal rather than into fill elements. They go to the
 * coarsest bands first: a ceiling on the band gains is lowered, so the
 * loudest noise falls first (the noise of the whole band spectrum falls
 * fastest that way, and bands already finer than the ceiling keep their
 * gains). A band whose largest value would leave the quantiser's range
 * gets a floor and the same ceiling is tried again. The search keeps the
 * finest ceiling known to fit and the coarsest known not to; the next
 * ceiling tried comes from the bits each step added so far (3 dB at
 * first), or halves the interval once both ends are known. It stops within
 * 1/16 of the share, at one step of resolution, or after four tries (the
 * later ones buy little: the wide band of the high rates costs their time).
 * Returns the bits used. */
int32_t spend_surplus(aacenc_psy_out_channel* p, aacenc_qc_out_channel* q, int32_t bits, int32_t target) {
  int32_t near = target - target / 16;
  if (p->max_sfb_per_group == 0 || bits >= near) return bits;
  int n = p->sfb_count;
  int16_t gain0[AACENC_MAX_GROUPED_SFB], floor_gain[AACENC_MAX_GROUPED_SFB];
  for (int i = 0; i < n; i++) {
    gain0[i] = (int16_t)(q->global_gain - q->scf[i]);
    floor_gain[i] = INT16_MIN;
  }
  int32_t lowest = -44 - 4 * p->mdct_scale;
  int32_t good = q->global_gain, good_bits = bits;
  int32_t bad = lowest - 1; /* finest ceiling known not to fit (none yet) */
  int held = 1;             /* the quantised spectrum is the one at good */
  /* A band with values of half the quantiser's range already keeps its
   * gain. The first ceiling: 4 steps under the coarsest other band that
   * codes any value (a ceiling over the empty or kept ones buys nothing). */
  int32_t top_coded = lowest;
  for (int i = 0; i < n; i++) {
    int32_t v = q->max_value_in_sfb[i];
    if (v >= AACENC_MAX_QUANT / 2)
      floor_gain[i] = gain0[i];
    else if (v > 0 && gain0[i] > top_coded)
      top_coded = gain0[i];
  }
  int32_t g = top_coded - 4;
  int retries = 0;
  /* Only the bands whose gain a ceiling changed are quantised again: the
   * spectrum comes quantised with gain0 (by the fitting or the search
   * before), the bands past the highest coded one all zero. */
  int16_t band_gain[AACENC_MAX_GROUPED_SFB];
  for (int i = 0; i < n; i++) band_gain[i] = gain0[i];
  for (int tries = 0; tries < 4;) {
    if (g >= good) g = good - 1;
    if (g <= bad) g = bad + 1;
    if (g >= good || g < lowest) break;
    cap_gains(q, n, gain0, floor_gain, g, lowest);
    int32_t mx =
        aacenc_requantize_spectrum(p, q->global_gain, q->scf, q->quant_spec, q->max_value_in_sfb, band_gain, 0);
    if (mx > AACENC_MAX_QUANT && retries < 3) {
      /* Floors for the bands out of range: a gain step scales the values
       * by 2^(-3/16), about 1/1.139. */
      for (int i = 0; i < n; i++) {
        int32_t v = q->max_value_in_sfb[i];
        if (v <= AACENC_MAX_QUANT) continue;
        int32_t lim = AACENC_MAX_QUANT, st = 1;
        while (v > lim && st < 12) {
          lim = lim * 1139 / 1000;
          st++;
        }
        int32_t f = q->global_gain - q->scf[i] + st;
        floor_gain[i] = (int16_t)(f < gain0[i] ? f : gain0[i]);
      }
      retries++;
      held = 0;
      continue;
    }
    tries++;
    int32_t b = aac_dyn_bit_count(q->quant_spec, q->max_value_in_sfb, q->scf, p, &q->section_data);
    if (mx > AACENC_MAX_QUANT || b >= target) {
      held = 0;
      bad = g;
    } else {
      int32_t per_step = (b - good_bits) / (good - g);
      held = 1;
      good_bits = b;
      good = g;
      bits = b;
      if (b >= near) break;
      if (bad < lowest) {
        /* Aim at the middle of the last sixteenth. */
        int32_t want = target - target / 32 - b;
        int32_t step = per_step > 0 ? want / per_step : 8;
        if (step < 1) step = 1;
        if (step > 16) step = 16;
        g = good - step;
        continue;
      }
    }
    if (good - bad <= 1) break;
    g = (good + bad) / 2;
  }
  if (!held) {
    cap_gains(q, n, gain0, floor_gain, good, lowest);
    aacenc_requantize_spectrum(p, q->global_gain, q->scf, q->quant_spec, q->max_value_in_sfb, band_gain, 0);
    bits = aac_dyn_bit_count(q->quant_spec, q->max_value_in_sfb, q->scf, p, &q->section_data);
  }
  return bits;
}

/* Fill bits of a whole frame in the sizes fill elements can have. */
int32_t fold_fill(int32_t f) {
  if (f <= 0) return 0;
  int32_t whole = (f - 1) / 2167;
  int32_t r = f - 2167 * whole;
  if (r < 7) r = 7;
  r = 7 + 8 * ((r - 7 + 7) / 8);
  return r + 2167 * whole;
}

}  // namespace

uint32_t aac_core_instance_bytes(void) { return (sizeof(aac_core) + 7) & ~7u; }

int aac_core_element_info(int mode, int anc, aac_element_info* info) {
  *info = aac_element_info{};
  info->channel_mode = (int8_t)mode;
  switch (mode) {
    case 1:
      info->n_channels = 1;
      info->n_elements = 1;
      info->element[0] = {AAC_ID_SCE, 0, 1, {0, 0}};
      break;
    case 2:
      info->n_channels = 2;
      info->n_elements = 2;
      info->element[0] = {AAC_ID_SCE, 0, 1, {0, 0}};
      info->element[1] = {AAC_ID_SCE, 1, 1, {1, 0}};
      break;
    case 3:
      info->n_channels = 2;
      info->n_elements = 1;
      info->element[0] = {AAC_ID_CPE, 0, 2, {0, 1}};
      break;
    default: return 1;
  }
  if (anc) info->element[info->n_elements++] = {AAC_ID_DSE, 0, 0, {0, 0}};
  return 0;
}

int32_t aac_core_natural_bandwidth(int32_t bit_rate, int32_t sample_rate, int32_t channels) {
  const int32_t bpc = bit_rate / (channels > 0 ? channels : 1);
  const int n = (int)(sizeof kNaturalCutoff / sizeof kNaturalCutoff[0]);
  int32_t hz = bpc <= kNaturalCutoff[0].bpc ? kNaturalCutoff[0].hz : kNaturalCutoff[n - 1].hz;
  for (int i = 1; i < n; i++) {
    if (bpc > kNaturalCutoff[i - 1].bpc && bpc < kNaturalCutoff[i].bpc) {
      const int32_t span = kNaturalCutoff[i].bpc - kNaturalCutoff[i - 1].bpc;
      hz = kNaturalCutoff[i - 1].hz + (int32_t)((int64_t)(kNaturalCutoff[i].hz - kNaturalCutoff[i - 1].hz) *
                                                (bpc - kNaturalCutoff[i - 1].bpc) / span);
    } else if (bpc == kNaturalCutoff[i].bpc) {
      hz = kNaturalCutoff[i].hz;
    }
  }
  return hz < sample_rate / 2 ? hz : sample_rate / 2;
}

int aac_core_set_bandwidth(int32_t* bw, int32_t requested, int32_t bit_rate, int32_t sample_rate,
                           const aac_element_info* info, int mode) {
  int32_t bpc = bit_rate / (info->n_channels > 0 ? info->n_channels : 1);
  int32_t result;
  if (requested) {
    int32_t k;
    switch (mode) {
      case 1: k = 0x129AD42C; break;
      case 2: k = 0x11C710CB; break;
      case 3: k = 0x10000000; break;
      default: return 1;
    }
    int32_t x = aac_div_q31_min(bpc, 8 * sample_rate);
    int32_t y = x > k ? INT32_MAX : aac_div_q31(x, k);
    int32_t limit = (int32_t)(((int64_t)y * (sample_rate / 2)) >> 31);
    result = requested;
    if (limit < result) result = limit;
    if (kMaxRequestedHz < result) result = kMaxRequestedHz;
  } else {
    result = -1;
    for (const auto& row : kBandwidthTable) {
      if (row.from >= 200000) break;
      if (bpc >= row.from && bpc <= row.to) {
        result = info->n_channels == 1 ? row.mono : row.stereo;
        break;
      }
    }
    if (result < 0) return 1;
  }
  if (result > sample_rate / 2) result = sample_rate / 2;
  *bw = result;
  return 0;
}

int aac_qc_init_element_bits(aac_element_bits_t* r, const aac_element_info* info, int32_t bit_rate,
                             int32_t average_bits, int32_t static_bits) {
  int32_t a = average_bits - static_bits;
  switch (info->channel_mode) {
    case 1:
      r[0].ch_bitrate = bit_rate;
      r[0].average_bits = a;
      r[0].max_bits = 6144;
      r[0].max_bitres_bits = r[0].bitres_level = (6144 - a) & ~7;
      r[0].relative_bits = 32767;
      return 0;
    case 2:
      for (int e = 0; e < 2; e++) {
        r[e].ch_bitrate = bit_rate / 2;
        r[e].average_bits = e == 0 ? a / 2 : a - a / 2;
        r[e].max_bits = 6144;
        r[e].max_bitres_bits = r[e].bitres_level = (6144 - a / 2) & ~7;
        r[e].relative_bits = 16384;
      }
      return 0;
    case 3:
      r[0].ch_bitrate = bit_rate / 2;
      r[0].average_bits = a;
      r[0].max_bits = 12288;
      r[0].max_bitres_bits = r[0].bitres_level = (12288 - a) & ~7;
      r[0].relative_bits = 32767;
      return 0;
    default: return 1;
  }
}

void aac_qc_frame_budget(aac_qc_state_t* qc, const aac_element_info* info, int32_t bit_rate, int32_t sample_rate,
                         int32_t anc_bits, int32_t header_bits, int32_t* avg) {
  int32_t num = bit_rate * 128; /* bytes x sample rate per frame of 1024 */
  int32_t bytes = num / sample_rate, rest = num % sample_rate;
  int32_t padding = 0;
  qc->padding_rest -= rest;
  if (qc->padding_rest <= 0) {
    qc->padding_rest += sample_rate;
    padding = 1;
  }
  qc->frame_bits = (bytes + padding) * 8;
  int32_t available = qc->frame_bits - anc_bits - header_bits - 3;
  int32_t sum = 0, first = -1;
  for (int e = 0; e < info->n_elements; e++) {
    avg[e] = 0;
    if (info->element[e].type == AAC_ID_DSE) continue;
    int32_t share = (int32_t)(((int64_t)qc->element_bits[e].relative_bits * available) >> 15);
    avg[e] = share;
    sum += share;
    if (first < 0) first = e;
  }
  if (first >= 0) avg[first] += available - sum;
}

int32_t aac_qc_fill_bits_of(int32_t f) {
  if (f == 0) return 0;
  return f >= 15 ? 8 * (f + 1) + 7 : 8 * f + 7;
}

int aac_qc_code_element(aac_qc_state_t* qc, int e, int n, int32_t avg, aacenc_psy_out_channel* p,
                        aac_psy_out_element_t* pe_out, aacenc_qc_out_channel* q, int32_t f, aac_element_result* res) {
  aac_element_bits_t* eb = &qc->element_bits[e];
  if (eb->bitres_level < 0 || eb->bitres_level > eb->max_bitres_bits) return -1;
  res->frame_avg_bits = avg;
  res->static_bits = aac_static_bits(p, n, pe_out);
  res->sbr_fill_bits = aac_qc_fill_bits_of(f);
  res->fill_bits = res->sbr_fill_bits;
  int32_t ff[2][AACENC_MAX_GROUPED_SFB], nl[2][AACENC_MAX_GROUPED_SFB];
  aac_form_factor(p, n, ff, nl);
  int32_t dist[2];
  res->pe = aac_adjust_thresholds(&qc->adj_thr[e], p, pe_out, nl, n, avg - res->static_bits - res->fill_bits,
                                  eb->bitres_level, eb->max_bitres_bits, qc->max_bit_fac,
                                  res->static_bits + res->fill_bits, dist);
  aac_estimate_scalefactors(p, q, ff, nl, n, qc->extra_mode);
  int32_t spend = avg + eb->bitres_level - res->static_bits - res->fill_bits - 7;
  int32_t dyn = 0, bits[2] = {0, 0}, max_bits[2] = {0, 0};
  int32_t element_share = avg - res->static_bits - res->fill_bits;
  for (int ch = 0; ch < n; ch++) {
    max_bits[ch] = (int32_t)((int64_t)dist[ch] * spend / 1000);
    bits[ch] = fit_channel(&p[ch], &q[ch], max_bits[ch]);
    int32_t share = (int32_t)((int64_t)dist[ch] * element_share / 1000);
    bits[ch] = spend_surplus(&p[ch], &q[ch], bits[ch], share < max_bits[ch] ? share : max_bits[ch]);
    dyn += bits[ch];
  }
  /* What one channel of a pair leaves of the element's share (a side
   * channel of almost nothing, say) goes to the other rather than into
   * fill bits. */
  for (int ch = 0; n == 2 && ch < 2; ch++) {
    int32_t left = element_share - dyn;
    if (left <= element_share / 16) break;
    int32_t target = bits[ch] + left < max_bits[ch] ? bits[ch] + left : max_bits[ch];
    int32_t b = spend_surplus(&p[ch], &q[ch], bits[ch], target);
    dyn += b - bits[ch];
    bits[ch] = b;
  }
  /* A pair codes both channels to the same highest band. */
  if (n == 2 && p[0].max_sfb_per_group != p[1].max_sfb_per_group) {
    int32_t m = p[0].max_sfb_per_group > p[1].max_sfb_per_group ? p[0].max_sfb_per_group : p[1].max_sfb_per_group;
    dyn = 0;
    for (int ch = 0; ch < 2; ch++) {
      p[ch].max_sfb_per_group = m;
      aac_quantize(&p[ch], q[ch].global_gain, q[ch].scf, q[ch].quant_spec, q[ch].max_value_in_sfb);
      if (p[ch].max_sfb_per_group == 0) {
        for (int i = 0; i < 1024; i++) q[ch].quant_spec[i] = 0;
      }
      dyn += aac_dyn_bit_count(q[ch].quant_spec, q[ch].max_value_in_sfb, q[ch].scf, &p[ch], &q[ch].section_data);
    }
    res->static_bits = aac_static_bits(p, n, pe_out);
  }
  res->dyn_bits = dyn;
  aac_adj_thr_set_dyn_bits(&qc->adj_thr[e], dyn);
  int32_t over = avg + eb->bitres_level - res->static_bits - dyn - res->fill_bits - eb->max_bitres_bits;
  if (over > 0) res->fill_bits += over;
  return 0;
}

int aac_qc_finalize(const aac_element_info* info, aac_qc_state_t* qc, aac_element_result* results, int32_t anc_bits) {
  int32_t st = qc->global_static_bits, dy = 0, fi = 0;
  for (int e = 0; e < info->n_elements; e++) {
    const aac_element_result* r = &results[e];
    if (info->element[e].type == AAC_ID_DSE) continue;
    st += r->static_bits;
    dy += r->dyn_bits;
    fi += r->fill_bits;
  }
  int32_t sbr_fill = 0;
  for (int e = 0; e < info->n_elements; e++) sbr_fill += results[e].sbr_fill_bits;
  int32_t pad = fold_fill(fi - sbr_fill);
  int32_t align = 7 - ((dy + st + sbr_fill + pad - 1) % 8 + 8) % 8;
  if (align == 8) align = 0;
  if (align + pad - (fi - sbr_fill) >= 8 && pad > 8) pad -= 8;
  align = (8 - (dy + st + sbr_fill + pad + anc_bits) % 8) % 8;
  qc->frame_fill_bits = pad;
  qc->frame_align_bits = align;
  /* The extra bits (padding and alignment beyond the elements' fill) are
   * charged to the first element. */
  int32_t extra = pad + align - (fi - sbr_fill);
  results[0].fill_bits += extra;
  if ((int64_t)dy + st + sbr_fill + pad + anc_bits + align > qc->max_bits) return -1;
  return 0;
}

void aac_qc_update_reservoir(const aac_element_info* info, aac_qc_state_t* qc, const aac_element_result* results) {
  qc->bitres_total = 0;
  for (int e = 0; e < info->n_elements; e++) {
    if (info->element[e].type == AAC_ID_DSE) continue;
    const aac_element_result* r = &results[e];
    aac_element_bits_t* eb = &qc->element_bits[e];
    int32_t used = r->static_bits + r->dyn_bits + r->anc_bits + r->fill_bits + (e == 0 ? qc->global_static_bits : 0);
    eb->bitres_level += r->frame_avg_bits + (e == 0 ? qc->global_static_bits : 0) - used;
    if (eb->bitres_level < 0) eb->bitres_level = 0;
    if (eb->bitres_level > eb->max_bitres_bits) eb->bitres_level = eb->max_bitres_bits;
    qc->bitres_total += eb->bitres_level;
  }
}

/* Rate control of an open (again 0) or re-opened (again 1) core: a re-open
 * keeps the elements' reservoir levels (cut to their new limits). */
static int qc_setup(aac_qc_state_t* qc, const aac_qc_init_rec* init, int again) {
  const aac_element_info* info = init->element_info;
  int32_t levels[3] = {0, 0, 0};
  for (int e = 0; e < 3; e++) levels[e] = qc->element_bits[e].bitres_level;
  qc->max_bits = init->max_bits;
  qc->global_static_bits = 3;
  qc->n_channels = info->n_channels;
  qc->n_elements = info->n_elements;
  qc->extra_mode = init->extra_mode;
  qc->max_bit_fac = init->max_bit_fac;
  if (!again) {
    qc->padding_rest = init->sample_rate;
    qc->adif_written = 1;
  }
  if (aac_qc_init_element_bits(qc->element_bits, info, init->bit_rate, init->average_bits, 3)) return 1;
  for (int e = 0; e < info->n_elements; e++) {
    if (again) {
      int32_t lvl = levels[e];
      if (lvl > qc->element_bits[e].max_bitres_bits) lvl = qc->element_bits[e].max_bitres_bits;
      qc->element_bits[e].bitres_level = lvl;
    } else {
      aac_adj_thr_init(&qc->adj_thr[e], init->mean_pe, qc->element_bits[e].ch_bitrate);
    }
  }
  qc->bitres_total = 0;
  for (int e = 0; e < info->n_elements; e++) qc->bitres_total += qc->element_bits[e].bitres_level;
  return 0;
}

int aac_qc_init(aac_qc_state_t* qc, const aac_qc_init_rec* init) { return qc_setup(qc, init, 0); }

int aac_qc_reinit(aac_qc_state_t* qc, const aac_qc_init_rec* init) { return qc_setup(qc, init, 1); }

int aac_psy_init(aacenc_psy_config* pc, int32_t sample_rate, int32_t bit_rate, int32_t n_channels, int32_t tns,
                 int32_t bandwidth) {
  int32_t chrate = bit_rate / n_channels;
  if (aac_psy_conf_long(chrate, sample_rate, bandwidth, &pc->long_conf)) return 1;
  if (aac_psy_conf_short(chrate, sample_rate, bandwidth, &pc->short_conf)) return 1;
  if (aac_tns_conf_long(chrate, sample_rate, n_channels, &pc->tns_long, &pc->long_conf, tns)) return 1;
  return aac_tns_conf_short(chrate, sample_rate, n_channels, &pc->tns_short, &pc->short_conf, tns) ? 1 : 0;
}

void aac_psy_reinit(aacenc_psy_config* pc, int32_t sample_rate, int32_t bit_rate, int32_t n_channels,
                    int32_t bandwidth) {
  int32_t chrate = bit_rate / n_channels;
  pc->long_conf.lowpass_line = aacenc_lowpass_line(bandwidth, sample_rate, 0);
  pc->short_conf.lowpass_line = aacenc_lowpass_line(bandwidth, sample_rate, 1);
  aacenc_psy_config_long_update(chrate, sample_rate, &pc->long_conf);
  aacenc_psy_config_short_update(chrate, sample_rate, &pc->short_conf);
  aacenc_tns_config_long_update(chrate, sample_rate, n_channels, &pc->tns_long);
  aacenc_tns_config_short_update(chrate, sample_rate, n_channels, &pc->tns_short);
}

void aac_psy_set_buffers(int32_t* spectrum[2], int32_t** work, aac_mem_cursor* cur) {
  for (int ch = 0; ch < 2; ch++) spectrum[ch] = mem_as<int32_t>(cur->scratch_b + 4096 * ch);
  cur->scratch_b += 8192;
  *work = mem_as<int32_t>(cur->scratch_a);
  cur->scratch_a += 4096;
}

void aac_psy_init_buffers(aac_psy_data_t* data, int n_channels, int32_t* spectrum[2], int32_t** work,
                          aac_mem_cursor* cur) {
  for (int ch = 0; ch < n_channels; ch++) aacenc_psy_init_channel(&data[ch]);
  aac_psy_set_buffers(spectrum, work, cur);
  for (int ch = 0; ch < 2; ch++)
    for (int i = 0; i < 1024; i++) spectrum[ch][i] = 0;
  for (int i = 0; i < 1024; i++) (*work)[i] = 0;
}

int aac_psy_init_output(aacenc_psy_out_channel* out, aac_psy_out_element_t* out_element, aacenc_qc_out_channel* qc_out,
                        int n_channels, int n_elements) {
  for (int ch = 0; ch < n_channels; ch++) {
    out[ch] = aacenc_psy_out_channel{};
    qc_out[ch] = aacenc_qc_out_channel{};
  }
  for (int e = 0; e < n_elements; e++) out_element[e] = aac_psy_out_element_t{};
  return 0;
}

/* Sets up (or re-applies) everything that depends on the bit rate. */
static int core_setup(aac_core* c, const aac_core_config* cfg, int again) {
  c->config = *cfg;
  int32_t nch = c->element_info.n_channels;
  if (aac_core_set_bandwidth(&c->bandwidth, cfg->bandwidth, cfg->bit_rate, cfg->sample_rate, &c->element_info,
                             c->element_info.channel_mode))
    return 1;
  if (!again) {
    c->tns_active = cfg->tns != 0;
    if (aac_psy_init(&c->psy_config, cfg->sample_rate, cfg->bit_rate, nch, c->tns_active, c->bandwidth)) return 1;
  } else {
    aac_psy_reinit(&c->psy_config, cfg->sample_rate, cfg->bit_rate, nch, c->bandwidth);
  }
  const aacenc_psy_conf* lc = &c->psy_config.long_conf;
  int32_t avg_bits = (int32_t)((int64_t)cfg->bit_rate * 1024 / cfg->sample_rate);
  c->mean_pe = (int32_t)((int64_t)c->bandwidth * 10240 / (cfg->sample_rate / 2));
  aac_qc_init_rec init = {
      &c->element_info, avg_bits,        6144 * nch,    nch * 540000 / (avg_bits > 0 ? avg_bits : 1),
      c->mean_pe,       cfg->extra_mode, cfg->bit_rate, cfg->sample_rate};
  if (again ? aac_qc_reinit(&c->qc, &init) : aac_qc_init(&c->qc, &init)) return 1;
  /* Stereo pre-processing of the pairs at low rates per channel. */
  int32_t ratio = 100 * lc->sfb_active / (lc->sfb_cnt > 0 ? lc->sfb_cnt : 1);
  int32_t eff_bw = (int32_t)((int64_t)cfg->sample_rate * lc->lowpass_line / 2048);
  int32_t limit = cfg->sample_rate <= 24000 ? 60000 : 120000;
  for (int e = 0; e < c->element_info.n_elements; e++) {
    aac_stereo_prepro_t* sp = &c->stereo_prepro[e];
    int n = c->element_info.element[e].n_channels;
    if (c->element_info.element[e].type != AAC_ID_CPE || cfg->no_stereo_prepro || 2 * (cfg->bit_rate / nch) >= limit) {
      sp->active = 0;
    } else if (again && sp->active) {
      aac_stereo_prepro_reinit(sp, n, cfg->bit_rate, cfg->sample_rate, ratio, eff_bw);
    } else {
      aac_stereo_prepro_init(sp, n, cfg->bit_rate, cfg->sample_rate, ratio, eff_bw);
    }
  }
  return 0;
}

int aac_core_open(aac_core** handle, const aac_core_config* cfg, aac_mem_cursor* cur) {
  if (!handle) return 1;
  *handle = nullptr;
  aac_core* c = mem_as<aac_core>(cur->instance);
  cur->instance += aac_core_instance_bytes();
  uint8_t* z = (uint8_t*)c;
  for (uint32_t i = 0; i < sizeof(aac_core); i++) z[i] = 0;
  aac_psy_init_buffers(c->psy_data, 2, c->spectrum, &c->work, cur);
  if (cfg->in_channels < 1 || cfg->in_channels > 2 || cfg->core_channels < 1 || cfg->core_channels > 2) return 1;
  if (cfg->bit_rate) {
    int32_t bpc = cfg->bit_rate / cfg->core_channels;
    if (bpc < 8000 || bpc > 160000) return 1;
  }
  int rate_ok = 0;
  for (int32_t r : kCoreRates) rate_ok |= r == cfg->sample_rate;
  if (!rate_ok) return 1;
  if (cfg->bit_rate <= 0) return 1; /* constant bit rate only */
  if ((int64_t)cfg->bit_rate > (int64_t)cfg->sample_rate * cfg->core_channels * 5400 / 1024) return 1;
  if (cfg->anc_flag) {
    /* Ancillary rate: -1 the default share of the bit rate, 0 none. */
    if (cfg->anc_option != 0 || cfg->anc_rate < -1 || cfg->bit_rate == 0) return 1;
    int32_t rate = cfg->anc_rate;
    if (rate == -1)
      rate = cfg->bit_rate >= 192000 ? 19199 : cfg->bit_rate / 10;
    else if (rate != 0 && (rate >= 19200 || 20LL * rate > 3LL * cfg->bit_rate))
      return 1;
    if (cfg->core_adts_crc) return 1;
    c->anc.rate = rate;
    c->anc.frame_bits = (int32_t)((int64_t)rate * 1024 / cfg->sample_rate) & ~7;
  }
  int mode = cfg->core_channels == 1 ? 1 : cfg->dual_mono ? 2 : 3;
  if (aac_core_element_info(mode, cfg->anc_flag == 1, &c->element_info)) return 1;
  if (core_setup(c, cfg, 0)) return 1;
  aac_psy_init_output(c->psy_out, c->psy_out_element, c->qc_out, 2, 3);
  /* The core's own ADTS header and its CRC. */
  aac_crc_init(&c->crc, 0x8005, 0xffff);
  aac_crc_regions_clear(c->crc_regions);
  if (cfg->core_adts && aac_core_adts_init(&c->adts, cfg->sample_rate, mode, cfg->core_adts_crc)) return 1;
  c->adif =
      aac_core_adif{c->element_info.n_channels, cfg->bit_rate, cfg->sample_rate, {1, 1}, {cfg->adif[0], cfg->adif[1]}};
  c->stereo_to_mono = cfg->in_channels == 2 && cfg->core_channels == 1;
  c->input_stride = 2;
  *handle = c;
  return 0;
}

int aac_core_reopen(aac_core* c, const aac_core_config* cfg) {
  if (!c || cfg->bit_rate <= 0) return 1;
  if ((int64_t)cfg->bit_rate > (int64_t)cfg->sample_rate * c->element_info.n_channels * 5400 / 1024) return 1;
  return core_setup(c, cfg, 1);
}

void aac_core_close(aac_core* core) { (void)core; }

void aac_core_set_ancillary(aac_core* core, const uint8_t* data, int32_t* count) {
  if (!core) return;
  core->anc.data = data;
  core->anc.count = count;
}

namespace {

/* Payload bits of this frame's data stream element (0: none, also for a
 * core whose layout has no such element). */
int32_t anc_payload_bits(const aac_core* c) {
  const aac_element_info* info = &c->element_info;
  if (info->n_elements == 0 || info->element[info->n_elements - 1].type != AAC_ID_DSE) return 0;
  if (!c->anc.data || !c->anc.count || *c->anc.count <= 0) return 0;
  int64_t avail = 8LL * *c->anc.count;
  return avail < c->anc.frame_bits ? (int32_t)avail : c->anc.frame_bits;
}

}  // namespace

int aac_core_encode_frame(aac_core* c, int16_t* pcm, const uint8_t* sbr, int32_t sbr_bytes, uint8_t* out,
                          int32_t start_bit, int32_t* bytes_out, int32_t header_bits) {
  aac_element_info* info = &c->element_info;
  aac_qc_state_t* qc = &c->qc;
  acodec_bitbuf* bb = &c->bb;
  aac_bs_init(bb, out, 1536 + (start_bit + 7) / 8, start_bit);
  /* Analysis of every element. */
  for (int e = 0; e < info->n_elements; e++) {
    aac_element* el = &info->element[e];
    if (el->type == AAC_ID_DSE) continue;
    const int16_t* ch_pcm[2] = {pcm + el->channel[0], pcm + el->channel[1]};
    int32_t* spec[2] = {c->spectrum[el->channel[0]], c->spectrum[el->n_channels > 1 ? el->channel[1] : 0]};
    if (el->n_channels == 2) aac_stereo_prepro_apply(&c->stereo_prepro[e], c->input_stride, pcm + el->channel[0], 1024);
    aac_psy_main(el->n_channels, c->input_stride, ch_pcm, &c->psy_data[el->channel[0]], &c->psy_config,
                 &c->psy_out_element[e], &c->psy_out[el->channel[0]], spec, c->work);
  }
  /* Ancillary data: its element's bits come off the frame's budget. */
  c->anc.payload_bits = anc_payload_bits(c);
  c->anc.overhead_bits = c->anc.payload_bits == 0 ? 0 : c->anc.payload_bits >= 2040 ? 24 : 16;
  int32_t anc_bits = c->anc.payload_bits + c->anc.overhead_bits;
  int32_t avg[3];
  aac_qc_frame_budget(qc, info, c->config.bit_rate, c->config.sample_rate, anc_bits,
                      header_bits + aac_core_adts_bits(&c->adts), avg);
  int32_t sbr_per_element = sbr_bytes / info->n_elements, sbr_left = sbr_bytes;
  for (int e = 0; e < info->n_elements; e++) {
    aac_element* el = &info->element[e];
    aac_element_result* res = &c->element_result[e];
    *res = aac_element_result{};
    if (el->type == AAC_ID_DSE) continue;
    int32_t f = sbr_left < sbr_per_element ? sbr_left : sbr_per_element;
    sbr_left -= f;
    aacenc_psy_out_channel* p = &c->psy_out[el->channel[0]];
    if (aac_qc_code_element(qc, e, el->n_channels, avg[e], p, &c->psy_out_element[e], &c->qc_out[el->channel[0]], f,
                            res))
      return -1;
    if (el->n_channels == 2)
      aac_stereo_prepro_update(&c->stereo_prepro[e], p, res->pe, c->psy_out_element[e].width_figure);
  }
  if (aac_qc_finalize(info, qc, c->element_result, anc_bits)) {
    *bytes_out = 0;
    return -1;
  }
  /* The raw_data_block. */
  if (aac_write_raw_data_block(bb, info, c->element_result, c->psy_out, c->qc_out, c->psy_out_element, qc,
                               c->crc_regions, &c->adif, &c->adts, &c->anc, sbr))
    c->write_mismatches++;
  aac_qc_update_reservoir(info, qc, c->element_result);
  *bytes_out = bb->fill / 8;
  if (c->adts.present && !c->adts.protection_absent) aac_adts_crc_compute(out, c->crc_regions, &c->crc);
  return 0;
}
