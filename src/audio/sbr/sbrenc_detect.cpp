/*
 * SBR encoder detectors: inverse filtering, missing harmonics, noise floor
 * (see sbrenc_detect.h).
 */
#include "sbrenc_detect.h"

#include "sbr_tables.h"

namespace {

// Turns per-channel tonality quotas into per-band decisions by one shared pattern: average the
// frame's estimates, compare the original channels with the source channels named by index_vector,
// then smooth or confirm the result against state kept from earlier frames. A create function
// zeroes a detector's state, a reset changes the band layout but carries history over, and the
// per-frame call both reads and advances that history, so frames must be passed once and in order.
// The noise-floor estimate takes the inverse-filtering modes and a missing-harmonics flag as
// inputs, so it runs after those two decisions. All arithmetic is integer, with logarithms in Q16
// and fractions in Q31.
const sbrenc_invf_params kInvfDefault = {
    {1, 10, 14, 19},
    {0, 3, 7, 10},
    {25, 30, 35, 40},
    4,
    4,
    4,
    {{2, 1, 0, 0, 0}, {2, 1, 0, 0, 0}, {3, 2, 1, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {{1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {-4, -3, -2, -1, 0},
};

// Shares its steps and borders with the default set and differs only in the region tables. No cell
// is lower than in the default set, and the transient table equals the normal one, so with these
// parameters the transient flag does not change the level.
const sbrenc_invf_params kInvfSpeech = {
    {1, 10, 14, 19},
    {0, 3, 7, 10},
    {25, 30, 35, 40},
    4,
    4,
    4,
    {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {{2, 2, 1, 0, 0}, {2, 2, 1, 0, 0}, {3, 2, 2, 0, 0}, {3, 3, 2, 0, 0}, {3, 3, 2, 0, 0}},
    {-4, -3, -2, -1, 0},
};

/* Smoothing of the inverse-filtering histories, oldest first (Q31). */
const int32_t kInvfFilter[3] = {0x10000000, 0x30000000, 0x40000000};
/* Smoothing of the noise levels over four frames, oldest first (Q31). */
const int32_t kNoiseFilter[4] = {125799592, 429496730, 733193867, 858993459};

const int32_t kQuotaOne = 2048;
// Ceiling for averaged quotas and their ratios. It leaves headroom in 64 bits, as the product of
// two clamped quotas is at most 2^60.
const int32_t kMaxQuota = 1 << 30;

int32_t mul_q31(int32_t a, int32_t b) { return (int32_t)(((int64_t)a * b) >> 31); }

/* a / b as a Q31 fraction, saturated at 1.0 (a, b >= 0). */
int32_t div_sat_q31(int64_t a, int64_t b) {
  // The test of b comes first, so 0 / 0 also gives 1.0. Past this line a < b holds, and with b a
  // quota mean below 2^31 the shift by 31 further down cannot overflow 64 bits.
  if (b <= 0 || a >= b) return 0x7fffffff;
  if (a <= 0) return 0;
  return (int32_t)((a << 31) / b);
}

/* v shifted left (right for negative n), saturating at 0x7fffffff. */
int32_t shift_sat(int32_t v, int n) {
  if (n < 0) return n <= -31 ? 0 : v >> -n;
  // A shift capped at 32 keeps a 31-bit value inside int64_t and is still enough to saturate any v
  // of 1 or more.
  int64_t r = (int64_t)v << (n > 32 ? 32 : n);
  return r > 0x7fffffff ? 0x7fffffff : (int32_t)r;
}

/* floor(4 log2 x) of a positive 64-bit value. */
int32_t ld4_int(uint64_t x) {
  int32_t l = sbr_log2_q16(x); /* Q16 */
  return (4 * l) >> 16;
}

/* Decibel-like units (3 x log2) of a quota relative to 1.0. */
int32_t quota_units(int32_t q) {
  if (q <= 0) return -128;
  // Quota 2048 is 2^11, so subtracting 11 makes it 0 units. A quota of 32768 is 16 times that,
  // which gives 4 x 3 = 12 units. Zero or negative quotas took the -128 exit and so fall below all
  // steps.
  int32_t l = sbr_log2_q16((uint64_t)q) - 11 * 65536;
  return (3 * l) >> 16;
}

/* (3 ld4(x) + 576) >> 3 of a Q31 fraction: 1.5 log2(x) + 72. */
int32_t nrg_units(int32_t x) {
  if (x <= 0) return -128;
  int32_t l = sbr_log2_q16((uint64_t)x) - 31 * 65536;
  // The offset of 72 keeps the result positive for small energies: x = 2^11 is 2^-20 of full scale
  // and gives -30 + 72 = 42, which lies above the last energy border of 40.
  return (3 * l / 2 + 72 * 65536) >> 16;
}

/* Region of a value against ascending steps. */
int region_of(int32_t v, const int32_t* steps, int n) {
  // n steps make n + 1 regions, and a value equal to a step belongs to the region above it. Four
  // steps therefore yield 0..4, matching the 5-entry dimensions of the parameter tables.
  if (v < steps[0]) return 0;
  for (int r = 1; r < n; r++)
    if (v < steps[r]) return r;
  return n;
}

/* Steps widened around the previous region (hysteresis). */
void widen(const int32_t* steps, int n, int prev, int32_t* out) {
  for (int i = 0; i < n; i++) out[i] = steps[i];
  // Leaving the previous region takes one unit more in either direction. With steps {1, 10, 14,
  // 19} and prev 1 the result is {0, 11, 14, 19}, so region 1 holds for 0..10 instead of 1..9. A
  // prev equal to n has no upper step to move. The steps lie at least 3 apart, so they stay
  // ascending.
  if (prev < n) out[prev] += 1;
  if (prev - 1 >= 0 && prev - 1 < n) out[prev - 1] -= 1;
}

void push3(int32_t* h, int32_t v) {
  h[0] = h[1];
  h[1] = h[2];
  h[2] = v;
}

int32_t filt3(const int32_t* h) {
  int64_t s = 0;
  // The weights are 1/8, 3/8 and 1/2 and add up to 1.0, so the sum cannot exceed the largest
  // history entry and fits 32 bits. After a create the history is zero, so the first frame yields
  // only half its own value.
  for (int i = 0; i < 3; i++) s += ((int64_t)h[i] * kInvfFilter[i]) >> 31;
  return (int32_t)s;
}

int32_t clamp_quota(int64_t v) { return v > kMaxQuota ? kMaxQuota : (int32_t)v; }

/* Mean over the frame's estimates of the quota of channel c. */
int32_t time_mean(const sbrenc_quota_view* q, int t0, int t1, int c) {
  int64_t s = 0;
  for (int t = t0; t < t1; t++) s += q->quota[t][c];
  return t1 > t0 ? (int32_t)(s / (t1 - t0)) : 0;
}

/* Spectral flatness (geometric / arithmetic mean, Q31) of n quotas; 1
 * (practically zero) when it cannot be formed. */
int32_t flatness(const int32_t* v, int n) {
  if (n < 2) return 1;
  int64_t sum = 0, lsum = 0;
  for (int i = 0; i < n; i++) {
    sum += v[i];
    // A quota of zero or less counts as 1 in the logarithm, which keeps the geometric mean defined
    // while still pulling it down strongly.
    lsum += sbr_log2_q16((uint64_t)(v[i] > 0 ? v[i] : 1));
  }
  int64_t arith = sum / n;
  if (arith <= 0) return 1;
  int32_t lgeo = (int32_t)(lsum / n);
  int32_t larith = sbr_log2_q16((uint64_t)arith);
  if (lgeo >= larith) return 1;
  /* 2^(lgeo - larith) in Q31: Q16 pow2 of the (negative) difference. */
  int32_t d = lgeo - larith;
  if (d <= -31 * 65536) return 1;
  // The exponent is split so that sbr_pow2_q16 gets a value in [0, 1). For d = -1.5 in Q16, sh is
  // 2 and the remainder 0.5, so m is about 1.414 and the result 1.414 / 4 = 0.354 in Q31.
  int sh = (-d + 65535) >> 16;               /* whole doublings, rounded up */
  uint32_t m = sbr_pow2_q16(d + sh * 65536); /* in [1, 2) x 2^16 */
  int64_t r = ((int64_t)m << 15) >> sh;      /* Q31 */
  if (r > 0x7fffffff) r = 0x7fffffff;
  return r < 1 ? 1 : (int32_t)r;
}

/* Compensation value of a band from its tonality difference. */
int32_t comp_of(int32_t diff) {
  int32_t l = diff > 0 ? ld4_int((uint64_t)diff) - 44 : -124; /* 4 log2(diff / 2048) */
  if (l < 0) l = -l;
  // Rounds quarter steps to whole doublings and caps them at 2. The sign is already dropped, so
  // callers supply it: diff 2048 gives 0, diff 4096 gives 48 - 44 = 4 and so 1, and diff 0 gives
  // 2.
  int32_t c = (l + 2) / 4;
  return c > 2 ? 2 : c;
}

}  // namespace

extern "C" {

// Sorts in place, ascending; the inverse-filtering detector relies on this by taking the strongest
// values from the end. The gaps follow 1, 4, 13, 40, and integer division by 3 walks back through
// the same sequence to 1, where a plain insertion sort finishes the job. Lengths 0 and 1 pass
// through untouched.
void sbrenc_shellsort(int32_t* in, int n) {
  int inc = 1;
  while (inc <= n / 3) inc = 3 * inc + 1;
  for (; inc > 0; inc /= 3)
    for (int i = inc; i < n; i++) {
      int32_t v = in[i];
      int j = i;
      while (j >= inc && in[j - inc] > v) {
        in[j] = in[j - inc];
        j -= inc;
      }
      in[j] = v;
    }
}

// Appends in source order and advances *length_dst for each value. No capacity is checked here, so
// dst must have room for length_src more entries.
void sbrenc_add_vec_right(int32_t* dst, int32_t* length_dst, const int32_t* src, int32_t length_src) {
  for (int i = 0; i < length_src; i++) sbr_append(dst, length_dst, src[i]);
}

int16_t sbrenc_log2_ratio(int a, int b) {
  // Limiting the edges to 1..64 bounds the result to 6 x 4096 = 24576 in magnitude, which fits
  // int16_t. An edge outside that range yields 0, the same as two equal edges.
  if (a < 1 || b < 1 || a > 64 || b > 64) return 0;
  int32_t la = sbr_log2_int_q16(a) >> 4, lb = sbr_log2_int_q16(b) >> 4;
  return (int16_t)(lb - la);
}

/* ---- Inverse filtering ---- */

void sbrenc_invf_create(sbrenc_invf_state* d, const int32_t* freq_band_table, int n_bands, int speech_flag) {
  uint8_t* p = (uint8_t*)d;
  for (uint32_t i = 0; i < sizeof *d; i++) p[i] = 0;
  // With a count of 1 the strongest-channel mean is simply the clamped maximum of the band. The
  // zeroed state also means that hysteresis starts from region 0.
  d->number_of_strongest = 1;
  d->params = speech_flag ? &kInvfSpeech : &kInvfDefault;
  sbrenc_invf_reset(d, freq_band_table, n_bands);
}

// Replaces only the band edges and their count. Smoothing histories and previous regions stay
// attached to the band index, even if that index now covers other channels. The table must hold
// n_bands + 1 edges, up to the limit of SBRENC_NOISE_BANDS bands.
void sbrenc_invf_reset(sbrenc_invf_state* d, const int32_t* freq_band_table, int n_bands) {
  if (n_bands > SBRENC_NOISE_BANDS) n_bands = SBRENC_NOISE_BANDS;
  for (int i = 0; i <= n_bands; i++) d->freq_band_table_inv_filt[i] = freq_band_table[i];
  d->no_detector_bands = n_bands;
}

void sbrenc_invf_detect(sbrenc_invf_state* d, const sbrenc_quota_view* q, int transient_flag, uint8_t* invf_modes) {
  const sbrenc_invf_params* p = d->params;
  int t0 = q->start_index, t1 = q->stop_index;
  int64_t nsum = 0;
  for (int t = t0; t < t1; t++) nsum += q->nrg[t];
  // One energy value serves all bands of the frame; later it can only lower the level, since the
  // energy factors run from -4 to 0.
  int32_t avg_nrg = t1 > t0 ? (int32_t)(nsum / (t1 - t0)) : 0;
  for (int k = 0; k < d->no_detector_bands; k++) {
    int c0 = d->freq_band_table_inv_filt[k], c1 = d->freq_band_table_inv_filt[k + 1];
    int32_t orig[64], sbr[64];
    int n_orig = 0, n_sbr = 0;
    for (int c = c0; c < c1 && c < 64; c++) {
      orig[n_orig++] = time_mean(q, t0, t1, c);
      int src = q->index_vector[c];
      // Channels without a source (-1) count for the original only, so n_sbr may be smaller than
      // n_orig or even 0. Both means are therefore divided by their own counts.
      if (src >= 0) sbr[n_sbr++] = time_mean(q, t0, t1, src);
    }
    int64_t so = 0, ss = 0;
    for (int i = 0; i < n_orig; i++) so += orig[i];
    for (int i = 0; i < n_sbr; i++) ss += sbr[i];
    int32_t orig_quota = n_orig ? clamp_quota(so / n_orig) : 0;
    int32_t sbr_quota = n_sbr ? clamp_quota(ss / n_sbr) : 0;
    // Sorting destroys the channel order, so it has to follow the collection above. Afterwards the
    // strongest values sit at the end of each array and the last element is the maximum.
    sbrenc_shellsort(orig, n_orig);
    sbrenc_shellsort(sbr, n_sbr);
    int ns = d->number_of_strongest;
    int32_t orig_strong = 0, sbr_strong = 0;
    if (n_orig) {
      int n = n_orig < ns ? n_orig : ns;
      int64_t s = 0;
      for (int i = n_orig - n; i < n_orig; i++) s += orig[i];
      orig_strong = clamp_quota(s / n);
    }
    if (n_sbr) {
      int n = n_sbr < ns ? n_sbr : ns;
      int64_t s = 0;
      for (int i = n_sbr - n; i < n_sbr; i++) s += sbr[i];
      sbr_strong = clamp_quota(s / n);
    }
    sbrenc_invf_values* v = &d->values[k];
    v->orig_quota_max = n_orig ? orig[n_orig - 1] : 0;
    v->sbr_quota_max = n_sbr ? sbr[n_sbr - 1] : 0;
    v->avg_nrg = avg_nrg;
    // The current value must enter the history before filt3 runs, because the newest entry carries
    // half of the weight.
    push3(v->orig_quota_mean, orig_quota);
    push3(v->sbr_quota_mean, sbr_quota);
    push3(v->orig_quota_mean_strongest, orig_strong);
    push3(v->sbr_quota_mean_strongest, sbr_strong);
    v->orig_quota_mean_filt = filt3(v->orig_quota_mean);
    v->sbr_quota_mean_filt = filt3(v->sbr_quota_mean);
    v->orig_quota_mean_strongest_filt = filt3(v->orig_quota_mean_strongest);
    v->sbr_quota_mean_strongest_filt = filt3(v->sbr_quota_mean_strongest);

    int32_t s_sbr = quota_units(v->sbr_quota_mean_filt);
    int32_t s_orig = quota_units(v->orig_quota_mean_filt);
    int32_t s_nrg = nrg_units(v->avg_nrg);
    int32_t steps_sbr[4], steps_orig[4];
    // The tonality steps are widened around last frame's regions so that a value hovering at a
    // border does not flip the level each frame. The energy region further down uses its borders
    // unchanged.
    widen(p->quant_steps_sbr, p->num_regions_sbr, d->prev_region_sbr[k], steps_sbr);
    widen(p->quant_steps_orig, p->num_regions_orig, d->prev_region_orig[k], steps_orig);
    int r_sbr = region_of(s_sbr, steps_sbr, p->num_regions_sbr);
    int r_orig = region_of(s_orig, steps_orig, p->num_regions_orig);
    int r_nrg = region_of(s_nrg, p->nrg_borders, p->num_regions_nrg);
    d->prev_region_sbr[k] = r_sbr;
    d->prev_region_orig[k] = r_orig;
    // In the tables the level rises with the tonality of the patched source and falls with that of
    // the original. With the default set and no transient, a source at 12 units (region 2) and an
    // original at 0 units (region 1) give level 2; an energy in region 3 adds -1 and leaves 1.
    // Negative sums become 0.
    int level = (transient_flag == 1 ? p->region_space_transient : p->region_space)[r_sbr][r_orig] +
                p->energy_comp_factor[r_nrg];
    invf_modes[k] = (uint8_t)(level < 0 ? 0 : level);
  }
}

/* ---- Missing harmonics ---- */

void sbrenc_mh_create(sbrenc_mh_state* d, int sample_freq, int n_sfb, int qmf_no_channels) {
  uint8_t* p = (uint8_t*)d;
  for (uint32_t i = 0; i < sizeof *d; i++) p[i] = 0;
  d->sample_freq = sample_freq;
  d->qmf_no_channels = qmf_no_channels;
  // With prev_detection zeroed, a stationary tone cannot be flagged in the first frame after this
  // call; only a transient frame can flag at once.
  d->n_sfb = n_sfb > SBRENC_MH_BANDS ? SBRENC_MH_BANDS : n_sfb;
}

void sbrenc_mh_reset(sbrenc_mh_state* d, int new_n_sfb) {
  if (new_n_sfb > SBRENC_MH_BANDS) new_n_sfb = SBRENC_MH_BANDS;
  // The shift maps a new index to the old one that lies equally far from the top. Going from 10 to
  // 8 bands gives -2, so new band 0 takes old band 2; going from 10 to 12 leaves bands 0 and 1 at
  // zero and band 2 takes old band 0.
  int old = d->n_sfb, shift = new_n_sfb - old;
  /* Keep the vectors aligned at the top: a shorter table keeps the top
   * entries, a longer one gets zeros below. */
  int32_t* v32[] = {d->guide_diff, d->guide_orig};
  uint8_t* v8[] = {d->guide_detected, d->prev_detection, d->prev_sines};
  for (int32_t* v : v32) {
    // The temporary copy is needed because with a longer table an in-place move would overwrite
    // entries that are still to be read.
    int32_t tmp[SBRENC_MH_BANDS];
    for (int b = 0; b < new_n_sfb; b++) {
      int src = b - shift;
      tmp[b] = src >= 0 && src < old ? v[src] : 0;
    }
    for (int b = 0; b < SBRENC_MH_BANDS; b++) v[b] = b < new_n_sfb ? tmp[b] : 0;
  }
  for (uint8_t* v : v8) {
    uint8_t tmp[SBRENC_MH_BANDS];
    for (int b = 0; b < new_n_sfb; b++) {
      int src = b - shift;
      tmp[b] = src >= 0 && src < old ? v[src] : 0;
    }
    for (int b = 0; b < SBRENC_MH_BANDS; b++) v[b] = b < new_n_sfb ? tmp[b] : 0;
  }
  int8_t tmp[SBRENC_MH_BANDS];
  for (int b = 0; b < new_n_sfb; b++) {
    int src = b - shift;
    tmp[b] = src >= 0 && src < old ? d->prev_comp[src] : 0;
  }
  for (int b = 0; b < SBRENC_MH_BANDS; b++) d->prev_comp[b] = b < new_n_sfb ? tmp[b] : 0;
  d->n_sfb = new_n_sfb;
}

void sbrenc_mh_detect(sbrenc_mh_state* d, const sbrenc_quota_view* q, int transient_flag, uint8_t* add_harmonics_flag,
                      uint8_t* add_harmonics_sfb, const uint8_t* freq_band_table, int n_sfb,
                      int8_t* envelope_compensation) {
  // The guides are indexed by band, so they must be realigned before any of them is used. The
  // count is then read back because the reset limits it to SBRENC_MH_BANDS.
  if (n_sfb != d->n_sfb) sbrenc_mh_reset(d, n_sfb);
  n_sfb = d->n_sfb;
  int t0 = q->start_index, t1 = q->stop_index;
  sbrenc_mh_input* in = &d->in;
  /* Per-channel time means of the original and of the patched quotas. */
  int32_t orig[64] = {0}, sbr[64] = {0};
  // The table needs n_sfb + 1 edges, none above 64: the band loops further down index orig and sbr
  // by channel without a check of their own.
  int lo = freq_band_table[0], hi = freq_band_table[n_sfb];
  for (int c = lo; c < hi && c < 64; c++) {
    orig[c] = time_mean(q, t0, t1, c);
    int src = q->index_vector[c];
    sbr[c] = src >= 0 ? time_mean(q, t0, t1, src) : 0;
  }
  /* 1. Detector input per band. */
  for (int b = 0; b < n_sfb; b++) {
    int c0 = freq_band_table[b], c1 = freq_band_table[b + 1];
    int32_t mo = 0, ms = 0;
    int peak = c0;
    for (int c = c0; c < c1; c++) {
      // The strict comparison keeps the lowest channel on a tie, and a band of all zeros reports
      // its first channel as the peak.
      if (orig[c] > mo) {
        mo = orig[c];
        peak = c;
      }
      if (sbr[c] > ms) ms = sbr[c];
    }
    // A patched maximum below 2048 is treated as 1.0, so a very noisy source does not inflate the
    // difference. For mo 40960, ms 8192 gives 10240 (a factor of 5), while ms 100 gives 40960.
    in->diff[b] = ms >= kQuotaOne ? clamp_quota((int64_t)mo * kQuotaOne / ms) : mo;
    in->peak_chan[b] = peak;
    in->sfm_orig[b] = flatness(orig + c0, c1 - c0);
    in->sfm_sbr[b] = flatness(sbr + c0, c1 - c0);
  }
  /* 2. Detection against the previous frame's guides. */
  uint8_t det[SBRENC_MH_BANDS] = {0};
  int32_t new_diff[SBRENC_MH_BANDS] = {0}, new_orig[SBRENC_MH_BANDS] = {0};
  for (int b = 0; b < n_sfb; b++) {
    int c0 = freq_band_table[b], c1 = freq_band_table[b + 1];
    int32_t guide_orig = d->guide_orig[b];
    /* a. Tonality difference. */
    int32_t thr = d->guide_diff[b] ? d->guide_diff[b] / 2 : 40960;
    // A band followed from the last frame needs only half of its old difference, whereas a new one
    // must exceed 40960, a factor of 20. For example, a guide of 20480 lowers the threshold to
    // 10240. The limits keep it between 2580 and 40960.
    if (thr < 2580) thr = 2580;
    if (thr > 40960) thr = 40960;
    if (in->diff[b] > thr) {
      det[b] = 1;
      new_diff[b] = in->diff[b];
    } else if (d->guide_diff[b]) {
      // The difference has dropped, but the tone may still be in the original, for instance
      // because the patch became tonal as well. The small guide makes step b test the original
      // against its lowest threshold, 2580.
      guide_orig = 2580;
    }
    /* b. Tonality of the original along its guide. */
    if (guide_orig) {
      // The factor is 0.3, so a guide of 51200 accepts channels above 15360. The limits below keep
      // the threshold from sinking towards noise or growing without bound behind a very strong
      // tone.
      int32_t t = mul_q31(guide_orig, 0x26666680);
      if (t < 2580) t = 2580;
      if (t > 30720) t = 30720;
      for (int c = c0; c < c1; c++)
        if (orig[c] > t) {
          det[b] = 1;
          if (orig[c] > new_orig[b]) new_orig[b] = orig[c];
        }
    }
    /* c. New tones. */
    if (c1 - c0 >= 2) {
      // The patched band must be fairly flat (above 0.3) and the original clearly peaked (below
      // 0.1) before a channel above 30720, a factor of 15, counts as a new tone. Flatness needs
      // two channels, so single-channel bands look at their neighbours instead.
      if (in->sfm_sbr[b] > 0x26666680 && in->sfm_orig[b] < 0x0cccccd0)
        for (int c = c0; c < c1; c++)
          if (orig[c] > 30720) {
            det[b] = 1;
            if (orig[c] > new_orig[b]) new_orig[b] = orig[c];
          }
    } else if (b < n_sfb - 1 && orig[c0] > 30720) {
      // A neighbour below 137 has a difference of about 1/15, so the tone stands out against it.
      // The top band is left out by the condition above because b + 1 is read here.
      int quiet_above = in->diff[b + 1] < 137;
      int quiet_below = b > 0 && in->diff[b - 1] < 137;
      if (quiet_above || quiet_below) {
        det[b] = 1;
        if (orig[c0] > new_orig[b]) new_orig[b] = orig[c0];
      }
    }
  }
  /* 3. With a transient, of two neighbouring flagged bands whose peaks
   * are less than two channels apart only the stronger stays. */
  if (transient_flag)
    for (int b = 0; b + 1 < n_sfb; b++) {
      if (!det[b] || !det[b + 1]) continue;
      int pa = in->peak_chan[b], pb = in->peak_chan[b + 1];
      if (pb - pa >= 2) continue;
      // On equal strength the lower band loses. Its new guides are cleared along with the
      // detection, so it does not enter the next frame with an eased threshold. Going upwards, a
      // band removed here is skipped in the next comparison.
      int lose = orig[pa] > orig[pb] ? b + 1 : b;
      det[lose] = 0;
      new_diff[lose] = new_orig[lose] = 0;
    }
  /* 4. Persistence: a band must be found in two frames in a row. */
  uint8_t flags[SBRENC_MH_BANDS];
  for (int b = 0; b < n_sfb; b++) flags[b] = (uint8_t)(det[b] && (transient_flag || d->prev_detection[b]));
  /* 5. Envelope compensation next to the sinusoids. */
  int8_t comp[SBRENC_MH_BANDS] = {0};
  for (int b = 0; b < n_sfb; b++) {
    if (!flags[b]) continue;
    int c0 = freq_band_table[b], c1 = freq_band_table[b + 1], pk = in->peak_chan[b];
    int64_t tenth = ((int64_t)orig[pk] * 0x0cccccd0) >> 31;
    // A peak on the band's edge channel leaks into the neighbour if the adjoining channel holds
    // more than a tenth of the peak's quota. Compensation is negative for the band below and
    // positive for the band above, and flagged neighbours are left alone.
    if (pk == c0 && b > 0 && !flags[b - 1] && pk - 1 >= 0 && tenth < orig[pk - 1])
      comp[b - 1] = (int8_t)-comp_of(in->diff[b - 1]);
    if (pk == c1 - 1 && b + 1 < n_sfb && !flags[b + 1] && pk + 1 < 64 && tenth < orig[pk + 1])
      comp[b + 1] = (int8_t)comp_of(in->diff[b + 1]);
    if (b > 0 && b + 1 < n_sfb) {
      // Written as ratios, the test is diff[b] x diff[neighbour] < 8/3. With diff[b] = 16384 (a
      // factor of 8) three_eighths is 6144, so a neighbour up to 682 qualifies; for 682 comp_of
      // gives 2.
      int64_t three_eighths = (int64_t)in->diff[b] * 3 / 8;
      if (!flags[b - 1] && three_eighths * in->diff[b - 1] < (int64_t)kQuotaOne * kQuotaOne)
        comp[b - 1] = (int8_t)-comp_of(in->diff[b - 1]);
      if (!flags[b + 1] && three_eighths * in->diff[b + 1] < (int64_t)kQuotaOne * kQuotaOne)
        comp[b + 1] = (int8_t)comp_of(in->diff[b + 1]);
    }
  }
  int any = 0;
  for (int b = 0; b < n_sfb; b++) {
    int8_t c = comp[b];
    // Without a transient a correction is passed on only if the previous frame wanted one for the
    // same band too. The comparison uses the ungated values, which is why comp and not c is stored
    // at the end.
    if (!transient_flag && !d->prev_comp[b]) c = 0;
    envelope_compensation[b] = c;
    add_harmonics_sfb[b] = flags[b];
    any |= flags[b];
  }
  // Both output arrays are filled up to SBRENC_MH_BANDS, so callers must provide that many entries
  // whatever n_sfb is.
  for (int b = n_sfb; b < SBRENC_MH_BANDS; b++) {
    envelope_compensation[b] = 0;
    add_harmonics_sfb[b] = 0;
  }
  *add_harmonics_flag = (uint8_t)any;
  /* 6. State for the next frame. */
  for (int b = 0; b < n_sfb; b++) {
    // Stores the raw detection, not the flag. Storing the flag would keep a steady tone from ever
    // passing the two-frame rule, since its first frame is never flagged without a transient.
    d->prev_detection[b] = det[b];
    d->prev_sines[b] = flags[b];
    d->prev_comp[b] = comp[b];
    d->guide_diff[b] = new_diff[b];
    // A band found only through its tonality difference has no new_orig, so the quota of its peak
    // channel becomes the guide. Undetected bands drop their guide to 0, which switches step b off
    // for them.
    d->guide_orig[b] = det[b] ? (new_orig[b] ? new_orig[b] : orig[in->peak_chan[b]]) : 0;
    d->guide_detected[b] = det[b];
  }
  d->previous_transient_flag = transient_flag;
}

/* ---- Noise floor ---- */

int sbrenc_nf_create(sbrenc_noise_floor_state* s, int ana_max_level, const uint8_t* freq_band_table, int n_sfb,
                     int noise_bands, int noise_floor_offset, int time_slots, int speech_flag) {
  uint8_t* p = (uint8_t*)s;
  for (uint32_t i = 0; i < sizeof *s; i++) p[i] = 0;
  s->weight_fac = speech_flag ? 0x7fffffff : 0x20000000;
  s->diff_thres = speech_flag ? 1 : 2;
  s->time_slots = time_slots;
  // The base is 0.25 and three units double it: 3 gives 0.5 and 6 reaches the saturated 1.0.
  // Integer division drops any remainder of the thirds.
  s->ana_max_level = shift_sat(0x20000000, ana_max_level / 3);
  for (int i = 0; i < SBRENC_NOISE_BANDS; i++) s->noise_floor_offset[i] = shift_sat(0x7fffffff, noise_floor_offset / 3);
  return sbrenc_nf_reset(s, freq_band_table, n_sfb, noise_bands);
}

int sbrenc_nf_reset(sbrenc_noise_floor_state* s, const uint8_t* freq_band_table, int n_sfb, int noise_bands) {
  if (n_sfb < 1) return 1;
  // The ratio is reduced to 1024 units per octave and adding 512 rounds the product. With 2 bands
  // per octave from channel 16 to 48 the ratio is 6492, reduced to 1623, and (3246 + 512) >> 10
  // gives 3 noise bands.
  int32_t n = (noise_bands * (sbrenc_log2_ratio(freq_band_table[0], freq_band_table[n_sfb]) >> 2) + 512) >> 10;
  if (n < 1) n = 1;
  if (n > SBRENC_NOISE_BANDS || n > n_sfb) return 1;
  int i = 0;
  s->freq_band_table_qmf[0] = freq_band_table[0];
  for (int g = 0; g < n; g++) {
    // Dividing what is left by the groups still to fill spreads the bands evenly, with larger
    // groups towards the top: 10 bands in 3 groups become 3, 3 and 4. The last group takes the
    // whole remainder, so the table ends on the upper SBR edge.
    int take = (n_sfb - i) / (n - g);
    if (take < 1) return 1;
    i += take;
    s->freq_band_table_qmf[g + 1] = freq_band_table[i];
  }
  if (i != n_sfb) return 1;
  s->no_noise_bands = n;
  return 0;
}

void sbrenc_nf_estimate(sbrenc_noise_floor_state* s, const sbr_frame_info_t* frame_info,
                        int32_t (*noise_levels)[SBRENC_NOISE_BANDS], const sbrenc_quota_view* q,
                        int missing_harmonics_flag, int transient_flag, const uint8_t* invf_modes) {
  (void)transient_flag;
  int n_env = frame_info->n_noise > 1 ? 2 : 1;
  for (int e = 0; e < n_env; e++) {
    // Two noise envelopes read one estimate each, while a single envelope averages the first two.
    // If the view holds only one estimate, the limits below make the second envelope reuse it. The
    // view must contain at least one.
    int t0 = q->start_index + (n_env == 2 ? e : 0);
    int t1 = n_env == 2 ? t0 + 1 : q->start_index + 2;
    if (t1 > q->stop_index) t1 = q->stop_index;
    if (t0 >= t1) t0 = t1 - 1;
    int32_t lev[SBRENC_NOISE_BANDS];
    for (int k = 0; k < s->no_noise_bands; k++) {
      int c0 = s->freq_band_table_qmf[k], c1 = s->freq_band_table_qmf[k + 1];
      int64_t mean_orig = 0, mean_sbr = 0;
      if (!missing_harmonics_flag) {
        int64_t so = 0, ss = 0;
        int no = 0, ns = 0;
        for (int t = t0; t < t1; t++)
          for (int c = c0; c < c1; c++) {
            so += q->quota[t][c];
            ++no;
            int src = q->index_vector[c];
            if (src >= 0) {
              ss += q->quota[t][src];
              ++ns;
            }
          }
        mean_orig = no ? so / no : 0;
        mean_sbr = ns ? ss / ns : 0;
      } else {
        // With a missing harmonic in the frame the strongest channel represents the band, because
        // an average over all channels would dilute the tone and so raise the noise level.
        for (int c = c0; c < c1; c++) {
          int32_t mo = time_mean(q, t0, t1, c);
          if (mo > mean_orig) mean_orig = mo;
          int src = q->index_vector[c];
          int32_t ms = src >= 0 ? time_mean(q, t0, t1, src) : 0;
          if (ms > mean_sbr) mean_sbr = ms;
        }
      }
      if (mean_orig < 3 && mean_sbr < 3) {
        mean_orig = mean_sbr = 208064;
      } else {
        // Lifting both means to 2048 rules out a zero divisor and limits the usual level to 512 /
        // 2048 = 0.25 before the offset.
        if (mean_orig < kQuotaOne) mean_orig = kQuotaOne;
        if (mean_sbr < kQuotaOne) mean_sbr = kQuotaOne;
      }
      int64_t dd = kQuotaOne;
      if (!missing_harmonics_flag) {
        // Only a source more tonal than the original raises dd above 2048. With mean_sbr 32768,
        // mean_orig 4096 and weight 0.25, r is 16384 / 4 = 4096; in mode 3 the numerator becomes
        // 1024 and the level 0.25, where the fixed 512 would give 0.125.
        int64_t r = ((mean_sbr * kQuotaOne / mean_orig) * s->weight_fac) >> 31;
        if (r > dd) dd = r;
      }
      int64_t num = invf_modes[k] == 3 && s->diff_thres < 3 ? dd / 4 : 512;
      int32_t level = mul_q31(div_sat_q31(num, mean_orig), s->noise_floor_offset[k]);
      if (level > s->ana_max_level) level = s->ana_max_level;
      lev[k] = level;
    }
    for (int k = 0; k < s->no_noise_bands; k++) {
      // The history advances once per noise envelope, so a frame with two of them moves it twice.
      // The weights add up to 1.0, hence the smoothed level stays within the range of the four
      // stored ones.
      for (int h = 0; h < 3; h++) s->prev_noise_levels[h][k] = s->prev_noise_levels[h + 1][k];
      s->prev_noise_levels[3][k] = lev[k];
      int64_t acc = 0;
      for (int h = 0; h < 4; h++) acc += ((int64_t)s->prev_noise_levels[h][k] * kNoiseFilter[h]) >> 31;
      noise_levels[e][k] = (int32_t)acc;
    }
  }
}

int32_t sbrenc_nf_value(int32_t level) {
  if (level <= 0) return 30;
  int32_t l4 = ld4_int((uint64_t)level) - 124; /* 4 log2 of the Q31 fraction */
  // Gives 6 - log2(level) rounded to the nearest integer, so a larger value means less noise:
  // level 0.25 has l4 = -8 and yields 34 >> 2 = 8. Zero or negative levels return 30, the quietest
  // value.
  int32_t v = (26 - l4) >> 2;
  return v < 0 ? 0 : v > 30 ? 30 : v;
}

}  // extern "C"
