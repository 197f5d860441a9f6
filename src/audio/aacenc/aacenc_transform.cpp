/*
 * Block switching and windowed MDCT of the AAC encoder.
 */
#include "aacenc_transform.h"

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

/* Radix-2 complex FFT of n points in place (interleaved re, im), each
 * stage halved; twiddles from the 512-point table. */
void fft(int32_t* d, int n) {
  for (int i = 1, j = 0; i < n; i++) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      int32_t tr = d[2 * i], ti = d[2 * i + 1];
      d[2 * i] = d[2 * j];
      d[2 * i + 1] = d[2 * j + 1];
      d[2 * j] = tr;
      d[2 * j + 1] = ti;
    }
  }
  for (int len = 2; len <= n; len <<= 1) {
    int half = len / 2;
    int step = 512 / len;
    for (int i = 0; i < n; i += len) {
      for (int k = 0; k < half; k++) {
        int32_t c = aacenc_fft_twiddle[2 * k * step];
        int32_t s = aacenc_fft_twiddle[2 * k * step + 1];
        int32_t *a = d + 2 * (i + k), *b = d + 2 * (i + k + half);
        int32_t br = fx_high32(b[0], c) - fx_high32(b[1], s);
        int32_t bi = fx_high32(b[0], s) + fx_high32(b[1], c);
        int32_t ar = a[0] >> 1, ai = a[1] >> 1;
        a[0] = ar + br;
        a[1] = ai + bi;
        b[0] = ar - br;
        b[1] = ai - bi;
      }
    }
  }
}

/* Shifts n lines left by the headroom their energy leaves, at most cap - s;
 * returns the block's scale. */
int32_t scale_output(int32_t* x, int n, int cap, int s) {
  int32_t e = 0;
  for (int i = 0; i < n; i++) e = fx_add_sat(e, fx_high32(x[i], x[i]));
  e = fx_sat2(e);
  int k = fx_norm(e) / 2;
  if (k > cap - s) k = cap - s;
  if (k < 0) k = 0;
  if (k > 0)
    for (int i = 0; i < n; i++) x[i] = fx_shl_sat(x[i], k);
  return cap - s - k;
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
    if (c->window_sequence == AACENC_LONG) c->window_sequence = AACENC_START;
    if (c->window_sequence == AACENC_STOP) {
      c->window_sequence = AACENC_SHORT;
      c->no_of_groups = 3;
      c->group_len[0] = 3;
      c->group_len[1] = 3;
      c->group_len[2] = 2;
      c->group_len[3] = 0;
    }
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
  int h = n / 2;
  const int32_t* pre = n == 1024 ? aacenc_pre_twiddle_long : aacenc_pre_twiddle_short;
  int post_step = 1024 / n;
  for (int k = 0; k < h; k++) {
    int32_t ur = data[2 * k], ui = data[n - 1 - 2 * k];
    int32_t c = pre[2 * k], s = pre[2 * k + 1];
    work[2 * k] = fx_high32(ur, c) - fx_high32(ui, s);
    work[2 * k + 1] = fx_high32(ur, s) + fx_high32(ui, c);
  }
  fft(work, h);
  for (int k = 0; k < h; k++) {
    int32_t zr = work[2 * k], zi = work[2 * k + 1];
    int32_t c = aacenc_post_twiddle[2 * k * post_step], s = aacenc_post_twiddle[2 * k * post_step + 1];
    data[2 * k] = fx_high32(zr, c) - fx_high32(zi, s);
    data[n - 1 - 2 * k] = -(fx_high32(zr, s) + fx_high32(zi, c));
  }
}

int aacenc_transform(int16_t* delay, const int16_t* x, int inc, int32_t* spectrum, int32_t* mdct_scale, int block_type,
                     int32_t* work) {
  int16_t newest[448];
  for (int i = 0; i < 448; i++) newest[i] = x[i * inc];
  int h_new = fx_headroom_s16(newest, 448);
  int s;
  if (block_type == AACENC_SHORT) {
    s = fx_headroom_s16(delay + 448, AACENC_DELAY_LINE - 448);
    if (s > 8) s = 8;
  } else {
    int hd = block_type == AACENC_STOP ? fx_headroom_s16(delay + 448, AACENC_DELAY_LINE - 448)
                                       : fx_headroom_s16(delay, AACENC_DELAY_LINE);
    s = hd < h_new ? hd : h_new;
    if (s > 11) s = 11;
  }
  /* Windowed samples are formed while folding (no copy of the block);
   * work holds the FFT's 512 complex values. */
  if (block_type == AACENC_SHORT) {
    for (int w = 0; w < 8; w++) {
      int base = 448 + 128 * w;
      int32_t* u = spectrum + 128 * w;
      for (int n = 0; n < 128; n++) {
        /* z(k) = sample(base + k) x window(k) << s, k < 256 */
        int k1, k2, sg1;
        if (n < 64) {
          k1 = 191 - n;
          k2 = 192 + n;
          sg1 = -1;
        } else {
          k1 = n - 64;
          k2 = 191 - n;
          sg1 = 1;
        }
        int p1 = base + k1, p2 = base + k2;
        int32_t s1 = p1 < AACENC_DELAY_LINE ? delay[p1] : newest[p1 - AACENC_DELAY_LINE];
        int32_t s2 = p2 < AACENC_DELAY_LINE ? delay[p2] : newest[p2 - AACENC_DELAY_LINE];
        int32_t w1 = k1 < 128 ? kShortWindow[k1] : kShortWindow[255 - k1];
        int32_t w2 = k2 < 128 ? kShortWindow[k2] : kShortWindow[255 - k2];
        int32_t z1 = (s1 << s) * w1, z2 = (s2 << s) * w2;
        u[n] = sg1 < 0 ? fx_sub_sat(fx_neg(z1), z2) : fx_sub_sat(z1, z2);
      }
      aacenc_mdct(u, 128, 7, work);
    }
    *mdct_scale = scale_output(spectrum, 1024, 8, s);
  } else {
    /* Window value of position k (0..2047): the rising half (k < 1024)
     * and the falling half (its mirror m = 2047 - k); a stop block rises
     * and a start block falls through the short window's slope. */
    const int stop = block_type == AACENC_STOP, start = block_type == AACENC_START;
    auto rise = [&](int k) -> int32_t {
      if (!stop) return kLongWindow[k];
      return k < 448 ? 0 : k < 576 ? kShortWindow[k - 448] : 32768;
    };
    auto fall = [&](int m) -> int32_t {
      if (!start) return kLongWindow[m];
      return m < 448 ? 0 : m < 576 ? kShortWindow[m - 448] : 32768;
    };
    for (int n = 0; n < 1024; n++) {
      int k1, k2, sg1;
      if (n < 512) {
        k1 = 1535 - n;
        k2 = 1536 + n;
        sg1 = -1;
      } else {
        k1 = n - 512;
        k2 = 1535 - n;
        sg1 = 1;
      }
      int32_t s1 = k1 < AACENC_DELAY_LINE ? delay[k1] : newest[k1 - AACENC_DELAY_LINE];
      int32_t s2 = k2 < AACENC_DELAY_LINE ? delay[k2] : newest[k2 - AACENC_DELAY_LINE];
      int32_t w1 = k1 < 1024 ? rise(k1) : fall(2047 - k1), w2 = k2 < 1024 ? rise(k2) : fall(2047 - k2);
      int32_t z1 = (s1 << s) * w1, z2 = (s2 << s) * w2;
      spectrum[n] = sg1 < 0 ? fx_sub_sat(fx_neg(z1), z2) : fx_sub_sat(z1, z2);
    }
    aacenc_mdct(spectrum, 1024, 10, work);
    *mdct_scale = scale_output(spectrum, 1024, 11, s);
  }
  /* The delay line keeps its newest 576 samples and takes the frame. */
  for (int i = 0; i < AACENC_DELAY_LINE - 1024; i++) delay[i] = delay[i + 1024];
  for (int i = 0; i < 1024; i++) delay[AACENC_DELAY_LINE - 1024 + i] = x[i * inc];
  return 0;
}
