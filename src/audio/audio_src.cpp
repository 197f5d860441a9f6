// Up-sampling kernel of the output sample-rate converter.
#include "src/audio/audio_src.h"

#include <string.h>

extern "C" {

// Spreads each input sample, weighted by the filter, over T output positions, so that n samples
// per channel become F x n. Sums build up at one sixteenth of the output scale, and a position is
// scaled up once, after the last input that reaches it. The last 17 inputs go through a scratch
// tail, whose unfinished sums are kept in the history and seed the next frame. Calls share the two
// scratch arrays, so they must not overlap.
const int32_t audio_src_coef21[21] = {0,          0x001b8cce,
                                      0,          static_cast<int32_t>(0xff94e75au),
                                      0,          0x0120529a,
                                      0,          static_cast<int32_t>(0xfd3bfd6au),
                                      0,          0x09f5e04d,
                                      0x10000000, 0x09f5e04d,
                                      0,          static_cast<int32_t>(0xfd3bfd6au),
                                      0,          0x0120529a,
                                      0,          static_cast<int32_t>(0xff94e75au),
                                      0,          0x001b8cce,
                                      0};

// Entry 2k here equals entry k of the 21-tap filter. Entries a multiple of four away from the
// centre are zero and the centre is 1.0 in Q28, so every fourth output is an input sample passed
// through.
const int32_t audio_src_coef41[41] = {0,
                                      0x000c2cd3,
                                      0x001b8cce,
                                      0x001d0d4c,
                                      0,
                                      static_cast<int32_t>(0xffc7524fu),
                                      static_cast<int32_t>(0xff94e75au),
                                      static_cast<int32_t>(0xff9cebe8u),
                                      0,
                                      0x00a1fe4b,
                                      0x0120529a,
                                      0x00ff02d9,
                                      0,
                                      static_cast<int32_t>(0xfe725ddbu),
                                      static_cast<int32_t>(0xfd3bfd6au),
                                      static_cast<int32_t>(0xfd7fcdaau),
                                      0,
                                      0x0490b20f,
                                      0x09f5e04d,
                                      0x0e5326ad,
                                      0x10000000,
                                      0x0e5326ad,
                                      0x09f5e04d,
                                      0x0490b20f,
                                      0,
                                      static_cast<int32_t>(0xfd7fcdaau),
                                      static_cast<int32_t>(0xfd3bfd6au),
                                      static_cast<int32_t>(0xfe725ddbu),
                                      0,
                                      0x00ff02d9,
                                      0x0120529a,
                                      0x00a1fe4b,
                                      0,
                                      static_cast<int32_t>(0xff9cebe8u),
                                      static_cast<int32_t>(0xff94e75au),
                                      static_cast<int32_t>(0xffc7524fu),
                                      0,
                                      0x001d0d4c,
                                      0x001b8cce,
                                      0x000c2cd3,
                                      0};

}  // extern "C"

namespace {

int32_t g_in[AUDIO_SRC_MAX_WORDS];
// A channel uses 16 x F + T words of it: 53 for two-fold, 105 for four-fold.
int32_t g_tail[AUDIO_SRC_TAIL_WORDS];

// Q28 times a 16-bit sample, shifted down by 16, is Q12: the centre coefficient turns 1000 into
// 4096000. That leaves four bits of headroom for the sums.
int32_t product(int32_t coef, int32_t s) { return static_cast<int32_t>((static_cast<int64_t>(coef) * s) >> 16); }

// v x 16 with saturation: x 8 saturated, then doubled saturated.
int32_t finalise(int32_t v) {
  // 64 bits keep the x 8 from wrapping before the clamp. 4096000 becomes 32768000 here and
  // 65536000 once doubled, which is 1000 in the upper 16 bits.
  int64_t w = static_cast<int64_t>(v) * 8;
  if (w > INT32_MAX) w = INT32_MAX;
  if (w < INT32_MIN) w = INT32_MIN;
  return audio_sat_double(static_cast<int32_t>(w));
}

// Scatters input sample s at base b of acc (the symmetric half of the
// filter, the centre once); the first F positions are finalised when fin.
void scatter(int32_t* acc, uint32_t b, int32_t s, const int32_t* coef, uint32_t taps, uint32_t f, bool fin,
             bool skip_zero) {
  // With 21 taps half is 9 and centre is 10, so entries 0 to 9 pair with 20 to 11 and the centre
  // is left for the last line.
  const uint32_t half = (taps - 3) / 2, centre = (taps - 1) / 2;
  for (uint32_t k = 0; k <= half; ++k) {
    if (skip_zero && coef[k] == 0) {
      // A zero coefficient adds nothing, but the position has still met its last input and must be
      // scaled.
      if (fin && k < f) acc[b + k] = finalise(acc[b + k]);
      continue;
    }
    const int32_t t = product(coef[k], s);
    acc[b + k] = audio_sat_add(acc[b + k], t);
    acc[b + taps - 1 - k] = audio_sat_add(acc[b + taps - 1 - k], t);
    // The next input starts at b + F, so this position gets no more sums. Scaling it twice would
    // multiply by 256 instead of 16.
    if (fin && k < f) acc[b + k] = finalise(acc[b + k]);
  }
  acc[b + centre] = audio_sat_add(acc[b + centre], product(coef[centre], s));
}

}  // namespace

extern "C" {

void audio_src_process(audio_effect_t* e) {
  const audio_src_cfg_t* cfg = static_cast<const audio_src_cfg_t*>(e->param);
  if (!cfg || cfg->factor == 0) return;
  const uint32_t f = cfg->factor, t = cfg->taps, c = e->hdr.cin, n = e->hdr.n;
  // The limits keep the copied history inside the output, the input inside g_in and the last 17
  // scatters inside g_tail.
  if (n < 17 || f * n < t || c * n > AUDIO_SRC_MAX_WORDS || 17 * f + t > AUDIO_SRC_TAIL_WORDS || !cfg->coef ||
      !cfg->history)
    return;
  // Output is F times longer than input, so if both share a buffer, writing channel 0 would
  // destroy later channels that are still unread.
  memcpy(g_in, e->hdr.in, 4u * c * n);
  memset(g_tail, 0, sizeof(g_tail));
  const bool skip = f == 4;
  int32_t* out = static_cast<int32_t*>(e->hdr.out);
  for (uint32_t i = 0; i < c; ++i) {
    int32_t* o = out + i * f * n;
    const int32_t* x = g_in + i * n;
    int32_t* h = cfg->history + i * t;
    memset(o, 0, 4u * f * n);
    memcpy(o, h, 4u * t);
    // Stopping 17 inputs early keeps the T words of each scatter inside this channel's F x n
    // outputs.
    for (uint32_t j = 0; j + 17 < n; ++j) scatter(o, f * j, x[j] >> 16, cfg->coef, t, f, true, skip);
    const uint32_t b0 = f * (n - 17);
    // The T - F words from b0 on hold sums that are begun but not finished; they move to the tail
    // unscaled.
    memcpy(g_tail, o + b0, 4u * (t - f));
    memset(g_tail + (t - f), 0, 4u * f);
    for (uint32_t j = 0; j < 17; ++j) scatter(g_tail, f * j, x[n - 17 + j] >> 16, cfg->coef, t, f, false, skip);
    // Only the first 17 x F tail words are complete. The rest wait, unscaled, for the next frame's
    // inputs.
    for (uint32_t m = 0; m < 17 * f; ++m) o[b0 + m] = finalise(g_tail[m]);
    memmove(g_tail, g_tail + 17 * f, 4u * (t - f));
    // Gives the history F zero words at its end and leaves the used tail clear for the next
    // channel.
    memset(g_tail + (t - f), 0, 4u * (16 * f + f));
    memcpy(h, g_tail, 4u * t);
  }
}

// Clears the carried sums for the current channel count, so the next frame starts as if silence
// came before it.
void audio_src_reset(audio_effect_t* e) {
  const audio_src_cfg_t* cfg = static_cast<const audio_src_cfg_t*>(e->param);
  if (cfg && cfg->history) memset(cfg->history, 0, 4u * e->hdr.cin * cfg->taps);
}

}  // extern "C"
