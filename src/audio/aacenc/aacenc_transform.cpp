/*
 * Block switching and windowed MDCT of the AAC encoder.
 */
#include "aacenc_transform.h"

#include "aacenc_fft.h"
#include "aacenc_tables.h"
#include "fixpt.h"

namespace {

/* Window shape 1 (Kaiser-Bessel derived) for every frame: the decoder
 * pairs each window half with the shape bit of its frame, so long and
 * short windows must be of one family. */
const int16_t* const kLongWindow = aacenc_kbd_long;
const int16_t* const kShortWindow = aacenc_kbd_short;

const int16_t kHpC0 = -16695; /* -0.5095 */
const int16_t kHpC1 = 24733;  /* 0.7548 */

/* Group lengths of an eight-short frame by the sub-window of the attack. */
const int8_t kGroupTable[8][4] = {{1, 3, 3, 1}, {1, 1, 3, 3}, {2, 1, 3, 2}, {3, 1, 3, 1},
                                  {3, 1, 1, 3}, {3, 2, 1, 2}, {3, 3, 1, 1}, {3, 3, 1, 1}};

/* Common window sequence of a pair: [left][right]. */
const int8_t kSyncTable[4][4] = {{0, 1, 2, 3}, {1, 1, 2, 2}, {2, 2, 2, 2}, {3, 2, 2, 3}};

/* a x f with a normalised first (f a Q31 factor below one). */
int32_t norm_mul(int32_t a, int32_t f) {
  if (a == 0) return 0;
  int n = fx_norm(a);
  return fx_mul_q31(a << n, f) >> n;
}

/* Shifts n lines left by the headroom their energy leaves, at most cap - s;
 * returns the block's scale. The energy E is the saturating double of the
 * saturating sum of the lines' squares (high words): the terms are never
 * negative, so a wide sum clipped once is the same. No line can overflow:
 * a shift k needs E < 2^(31 - 2k), so every |x|^2 / 2^32 < 2^(30 - 2k) and
 * |x| < 2^(31 - k). */
int32_t scale_output(int32_t* x, int n, int cap, int s) {
  int64_t sum = 0;
  for (int i = 0; i < n; i++) sum += fx_high32(x[i], x[i]);
  int32_t e = sum > INT32_MAX / 2 ? INT32_MAX : (int32_t)(2 * sum);
  int k = fx_norm(e) / 2;
  if (k > cap - s) k = cap - s;
  if (k < 0) k = 0;
  if (k > 0)
    for (int i = 0; i < n; i++) x[i] = (int32_t)((uint32_t)x[i] << k);
  return cap - s - k;
}

/* OR of the sign-bit words (x << 16) ^ (x >> 15) of n samples: its
 * fx_norm is their headroom (fx_headroom_s16), and the word of a longer
 * stretch is the OR of its parts' words. */
int32_t sign_bits(const int16_t* v, int n) {
  int32_t acc = 0;
  for (int i = 0; i < n; i++) {
    int32_t x = v[i];
    acc |= (int32_t)((uint32_t)x << 16) ^ (x >> 15);
  }
  return acc;
}

/* Folding of a window's falling side: u[i] = -(a[-i] wa[i] + b[i] wb[-i])
 * << s. Samples shifted by their headroom times Q15 window values stay
 * below 2^30 in magnitude, so the sums need no saturation. */
void fold_falling(int32_t* u, const int16_t* a, const int16_t* b, const int16_t* wa, const int16_t* wb, int n, int s) {
  for (int i = 0; i < n; i++) {
    int32_t v = (int32_t)a[-i] * wa[i] + (int32_t)b[i] * wb[-i];
    u[i] = -(int32_t)((uint32_t)v << s);
  }
}

/* Folding of a window's rising side: u[i] = (a[i] wa[i] - b[-i] wb[-i]) << s. */
void fold_rising(int32_t* u, const int16_t* a, const int16_t* b, const int16_t* wa, const int16_t* wb, int n, int s) {
  for (int i = 0; i < n; i++) {
    int32_t v = (int32_t)a[i] * wa[i] - (int32_t)b[-i] * wb[-i];
    u[i] = (int32_t)((uint32_t)v << s);
  }
}

/* A stretch of weight one against one of weight zero: u[i] = -a[-i] << (s + 15). */
void fold_unit(int32_t* u, const int16_t* a, int n, int s) {
  for (int i = 0; i < n; i++) u[i] = -(int32_t)((uint32_t)(int32_t)a[-i] << (s + 15));
}

}  // namespace

void aacenc_block_switching_init(aacenc_block_switch_state* control) {
  *control = aacenc_block_switch_state{};
  control->prev_window_sequence = AACENC_LONG;
  control->window_sequence = AACENC_LONG;
  control->next_window_sequence = AACENC_LONG;
  control->no_of_groups = 1;
  control->group_len[0] = 1;
}

void aacenc_lead_into_short(aacenc_block_switch_state* c) {
  if (c->window_sequence == AACENC_LONG) {
    c->window_sequence = AACENC_START;
  } else if (c->window_sequence == AACENC_STOP) {
    c->window_sequence = AACENC_SHORT;
    c->no_of_groups = 3;
    c->group_len[0] = 3;
    c->group_len[1] = 3;
    c->group_len[2] = 2;
    c->group_len[3] = 0;
  }
}

int aacenc_block_switching(aacenc_block_switch_state* c, const int16_t* x, int inc) {
  c->prev_window_sequence = c->window_sequence;
  for (int i = 0; i < 8; i++) c->group_len[i] = 0;
  c->max_window_nrg = c->window_nrg[1][0];
  for (int w = 1; w < 8; w++)
    if (c->window_nrg[1][w] > c->max_window_nrg) c->max_window_nrg = c->window_nrg[1][w];
  c->attack_index = c->last_attack_index;
  c->no_of_groups = 4;
  for (int g = 0; g < 4; g++) c->group_len[g] = kGroupTable[c->attack_index][g];
  for (int w = 0; w < 8; w++) {
    c->window_nrg[0][w] = c->window_nrg[1][w];
    c->window_nrg_f[0][w] = c->window_nrg_f[1][w];
  }
  int32_t x1 = 0, y1 = 0;
  for (int w = 0; w < 8; w++) {
    int32_t nrg = 0, nrg_f = 0;
    for (int n = 0; n < 128; n++) {
      int32_t s = x[(128 * w + n) * inc];
      int64_t v = (int64_t)kHpC1 * s - (int64_t)kHpC1 * x1 - (((int64_t)y1 * kHpC0) >> 16);
      v *= 2;
      int32_t y = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
      x1 = s;
      y1 = y;
      nrg += (s * s) >> 7;
      nrg_f += (int32_t)((((int64_t)y * (y >> 16)) >> 16) >> 7);
    }
    c->window_nrg[1][w] = nrg;
    c->window_nrg_f[1][w] = nrg_f;
  }
  int attack = 0;
  int32_t en_m1 = c->window_nrg_f[0][7], en_max = 0;
  for (int w = 0; w < 8; w++) {
    c->acc_window_nrg = fx_add_sat(norm_mul(c->acc_window_nrg, 0x59999980), norm_mul(en_m1, 0x26666680));
    if (norm_mul(c->window_nrg_f[1][w], 0x0cccccd0) > c->acc_window_nrg) {
      attack = 1;
      c->last_attack_index = w;
    }
    en_m1 = c->window_nrg_f[1][w];
    if (en_m1 > en_max) en_max = en_m1;
  }
  if (en_max < 1953) attack = 0;
  if (!attack && c->last_attack) {
    if (c->attack_index == 7) attack = 1;
    c->last_attack = 0;
  } else {
    c->last_attack = attack;
  }
  c->attack = attack;
  c->window_sequence = c->next_window_sequence;
  c->next_window_sequence = attack ? AACENC_SHORT : AACENC_LONG;
  if (c->next_window_sequence == AACENC_SHORT) {
    aacenc_lead_into_short(c);
  } else if (c->window_sequence == AACENC_SHORT) {
    c->next_window_sequence = AACENC_STOP;
  }
  return 1;
}

/* One group of one window for a channel that is not eight-short. */
static void single_group(aacenc_block_switch_state* c) {
  if (c->window_sequence == AACENC_SHORT) return;
  c->no_of_groups = 1;
  c->group_len[0] = 1;
  for (int i = 1; i < 8; i++) c->group_len[i] = 0;
}

int aacenc_sync_block_switching(aacenc_block_switch_state* l, aacenc_block_switch_state* r, int n_channels,
                                int common) {
  if (n_channels == 1 || !common) {
    single_group(l);
    if (n_channels == 2) single_group(r);
    return 1;
  }
  int seq = kSyncTable[l->window_sequence][r->window_sequence];
  l->window_sequence = seq;
  r->window_sequence = seq;
  if (seq != AACENC_SHORT) {
    single_group(l);
    single_group(r);
    return 1;
  }
  aacenc_block_switch_state* from = l->max_window_nrg > r->max_window_nrg ? l : r;
  aacenc_block_switch_state* to = from == l ? r : l;
  to->no_of_groups = from->no_of_groups;
  for (int i = 0; i < 8; i++) to->group_len[i] = from->group_len[i];
  return 1;
}

void aacenc_mdct(int32_t* data, int n, int log2n, int32_t* work) {
  (void)log2n;
  const int h = n / 2;
  const int32_t* pre = n == 1024 ? aacenc_pre_twiddle_long : aacenc_pre_twiddle_short;
  /* Pre-twiddle of the pairs taken from both ends (halved: Q31 factors and
   * a 32-bit shift), stored in the FFT's input order. */
  for (int k = 0; k < h; k++) {
    int64_t ur = data[2 * k], ui = data[n - 1 - 2 * k];
    int32_t c = pre[2 * k], s = pre[2 * k + 1];
    int j = aacenc_fft8_index(k, h);
    work[2 * j] = (int32_t)((ur * c - ui * s) >> 32);
    work[2 * j + 1] = (int32_t)((ur * s + ui * c) >> 32);
  }
  aacenc_fft8(work, h);
  /* Post-twiddle (halved again), written back interleaved from both ends. */
  const int post_step = 2048 / n;
  const int32_t* post = aacenc_post_twiddle;
  for (int k = 0; k < h; k++, post += post_step) {
    int64_t zr = work[2 * k], zi = work[2 * k + 1];
    int32_t c = post[0], s = post[1];
    data[2 * k] = (int32_t)((zr * c - zi * s) >> 32);
    data[n - 1 - 2 * k] = (int32_t)(-((zr * s + zi * c) >> 32));
  }
}

int aacenc_transform(int16_t* delay, const int16_t* x, int inc, int32_t* spectrum, int32_t* mdct_scale, int block_type,
                     int32_t* work) {
  int16_t newest[448];
  for (int i = 0; i < 448; i++) newest[i] = x[i * inc];
  /* Sign-bit words of the block's parts: delay samples 0..447 (long and
   * start only), 448..1599 and the newest 448 (all but short). */
  const int32_t acc_new = sign_bits(newest, 448);
  const int32_t acc_late = sign_bits(delay + 448, AACENC_DELAY_LINE - 448);
  int s;
  if (block_type == AACENC_SHORT) {
    s = fx_norm(acc_late);
    if (s > 8) s = 8;
  } else {
    int32_t acc = acc_late | acc_new;
    if (block_type != AACENC_STOP) acc |= sign_bits(delay, 448);
    s = fx_norm(acc);
    if (s > 11) s = 11;
  }
  if (block_type == AACENC_SHORT) {
    /* Window w covers delay samples 448 + 128 w .. + 255 (all in the
     * delay line); its 256 samples fold into 128 values. */
    for (int w = 0; w < 8; w++) {
      const int16_t* b = delay + 448 + 128 * w;
      int32_t* u = spectrum + 128 * w;
      fold_falling(u, b + 191, b + 192, kShortWindow + 64, kShortWindow + 63, 64, s);
      fold_rising(u + 64, b, b + 127, kShortWindow, kShortWindow + 127, 64, s);
      aacenc_mdct(u, 128, 7, work);
    }
    *mdct_scale = scale_output(spectrum, 1024, 8, s);
  } else {
    /* Block samples 1024..2047 fold into values 0..511 (samples from 1600
     * on are the newest 448), samples 0..1023 into values 512..1023. A
     * start block falls through the short window's slope after 448
     * samples of weight one and ends in 448 zeros; a stop block mirrors
     * it on the rising side. */
    const int16_t* L = kLongWindow;
    const int16_t* S = kShortWindow;
    if (block_type != AACENC_START) {
      fold_falling(spectrum, delay + 1535, delay + 1536, L + 512, L + 511, 64, s);
      fold_falling(spectrum + 64, delay + 1471, newest, L + 576, L + 447, 448, s);
    } else {
      fold_falling(spectrum, delay + 1535, delay + 1536, S + 64, S + 63, 64, s);
      fold_unit(spectrum + 64, delay + 1471, 448, s);
    }
    if (block_type != AACENC_STOP) {
      fold_rising(spectrum + 512, delay, delay + 1023, L, L + 1023, 512, s);
    } else {
      fold_unit(spectrum + 512, delay + 1023, 448, s);
      fold_rising(spectrum + 960, delay + 448, delay + 575, S, S + 127, 64, s);
    }
    aacenc_mdct(spectrum, 1024, 10, work);
    *mdct_scale = scale_output(spectrum, 1024, 11, s);
  }
  /* The delay line keeps its newest 576 samples and takes the frame. */
  for (int i = 0; i < AACENC_DELAY_LINE - 1024; i++) delay[i] = delay[i + 1024];
  int16_t* tail = delay + AACENC_DELAY_LINE - 1024;
  for (int i = 0; i < 448; i++) tail[i] = newest[i];
  for (int i = 448; i < 1024; i++) tail[i] = x[i * inc];
  return 0;
}
