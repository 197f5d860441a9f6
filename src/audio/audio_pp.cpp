// Output post-processing library: route handlers and processing routines.
#include "src/audio/audio_pp.h"

#include <string.h>

#include "src/audio/dec/aout_effect.h"
#include "src/audio/beep.h"

extern "C" {
const uint16_t pp_mix_ratio[4][2] = {{30720, 2048}, {24576, 6144}, {20480, 10240}, {16384, 16384}};
const uint16_t pp_volume[9] = {0, 4096, 8192, 12288, 16384, 20480, 24576, 28672, 32767};
const uint8_t pp_rate_step[4] = {0, 1, 0, 2};
}

namespace {

pp_table_t g_pp;

constexpr char kRevision[] = "1447";
constexpr char kLocation[] = "vireo/src/audio/audio_pp (arm926ej-s)";

// Words are read and written byte-wise so that a buffer may be viewed as
// 16- and 32-bit samples alike.
uint32_t get32(const void* p, uint32_t i) {
  uint32_t w;
  memcpy(&w, static_cast<const uint8_t*>(p) + 4u * i, 4);
  return w;
}
void put32(void* p, uint32_t i, uint32_t w) { memcpy(static_cast<uint8_t*>(p) + 4u * i, &w, 4); }
int16_t get16(const void* p, uint32_t i) {
  int16_t s;
  memcpy(&s, static_cast<const uint8_t*>(p) + 2u * i, 2);
  return s;
}

int16_t lo(uint32_t w) { return static_cast<int16_t>(w & 0xffffu); }
int16_t hi(uint32_t w) { return static_cast<int16_t>(w >> 16); }
uint32_t pack(int32_t l, int32_t h) {
  return (static_cast<uint32_t>(h) & 0xffffu) << 16 | (static_cast<uint32_t>(l) & 0xffffu);
}
int32_t sat16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }
int32_t sat32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v)); }

// Each half times the Q15 gain.
uint32_t scaled(uint32_t w, uint32_t gain) {
  return pack(sat16((lo(w) * static_cast<int32_t>(gain)) >> 15), sat16((hi(w) * static_cast<int32_t>(gain)) >> 15));
}
// The per-half average of two words.
uint32_t average(uint32_t a, uint32_t b) { return pack((lo(a) + lo(b)) >> 1, (hi(a) + hi(b)) >> 1); }

// out = saturate(2 (a g1 + b g2)) >> 16 for one 16-bit half.
int32_t mix_half(int32_t a, int32_t b, uint32_t g1, uint32_t g2) {
  const int64_t s = static_cast<int64_t>(a) * g1 + static_cast<int64_t>(b) * g2;
  return sat32(2 * s) >> 16;
}

// The buffer an effect's route names for one of its legs (null when the
// route or its cell is not set).
void* route_buf(uint32_t leg, uint32_t effect) {
  void** cell = g_pp.route[leg][effect];
  return cell ? *cell : nullptr;
}

void mix16(uint32_t effect, uint32_t g1, uint32_t g2) {
  const void* a = route_buf(PP_ROUTE_IN, effect);
  const void* b = route_buf(PP_ROUTE_IN2, effect);
  void* out = route_buf(PP_ROUTE_OUT, effect);
  if (!a || !b || !out) return;
  const uint32_t n = aout_effect_table()->words;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t x = get32(a, i), y = get32(b, i);
    put32(out, i, pack(mix_half(lo(x), lo(y), g1, g2), mix_half(hi(x), hi(y), g1, g2)));
  }
}

// 16-bit samples of words w words into 32-bit samples (s << 16), in place
// from the end so that no sample is overwritten before it is read.
void widen(void* buf) {
  audio_effect_table_t* t = aout_effect_table();
  if (!buf) return;
  for (uint32_t i = 2u * t->words; i-- > 0;)
    put32(buf, i, static_cast<uint32_t>(static_cast<int32_t>(get16(buf, i))) << 16);
  t->words = static_cast<uint16_t>(2u * t->words);
}

uint32_t volume_gain(void) { return pp_volume[g_pp.beep_volume < 8u ? g_pp.beep_volume : 8u]; }

}  // namespace

extern "C" {

pp_table_t* pp_table(void) { return &g_pp; }

void pp_reset(void) { memset(&g_pp, 0, sizeof(g_pp)); }

void pp_get_version(audio_lib_version_t* v) {
  memset(v, 0, sizeof(*v));
  memcpy(v->revision, kRevision, sizeof(kRevision));
  memcpy(v->location, kLocation, sizeof(kLocation));
}

void pp_set_adjustment(uint32_t mode, uint32_t period) {
  g_pp.adjust_mode = static_cast<uint16_t>(mode);
  g_pp.period_reload = period;
  aout_effect_table()->interval = period;
  g_pp.countdown = mode == PP_ADJUST_REMOVE ? static_cast<int32_t>(period) : 0;
  g_pp.phase = 0;
}

void pp_fx0_toggle(void) {
  pp_get_version(&g_pp.version);
  g_pp.route[PP_ROUTE_IN][0] = &g_pp.cell[PP_CELL_IN];
  g_pp.route[PP_ROUTE_IN2][0] = nullptr;
  g_pp.route[PP_ROUTE_OUT][0] = &g_pp.cell[PP_CELL_MAIN];
  g_pp.countdown = g_pp.adjust_mode == PP_ADJUST_REMOVE ? static_cast<int32_t>(aout_effect_table()->interval) : 0;
  g_pp.held = 0;
}

void pp_fx1_toggle(void) {
  g_pp.route[PP_ROUTE_IN][1] = &g_pp.cell[PP_CELL_MAIN];
  g_pp.route[PP_ROUTE_IN2][1] = &g_pp.cell[PP_CELL_IN2];
  g_pp.route[PP_ROUTE_OUT][1] = &g_pp.cell[PP_CELL_MAIN];
  // A row beyond the table takes its last row.
  g_pp.mix_gain[0] = pp_mix_ratio[g_pp.mix_ratio < 3u ? g_pp.mix_ratio : 3u][1];
}

void pp_fx15_toggle(void) {
  g_pp.route[PP_ROUTE_IN][15] = &g_pp.cell[PP_CELL_MAIN];
  g_pp.route[PP_ROUTE_IN2][15] = &g_pp.cell[PP_CELL_BEEP];
  g_pp.route[PP_ROUTE_OUT][15] = &g_pp.cell[PP_CELL_MAIN];
}

void pp_adjust_samples(void) {
  const audio_effect_table_t* t = aout_effect_table();
  const void* in = route_buf(PP_ROUTE_IN, 0);
  void* out = route_buf(PP_ROUTE_OUT, 0);
  if (!in || !out) return;
  const uint32_t n = t->words, gain = t->gain, period = t->interval;
  uint32_t i = 0, o = 0;
  if (g_pp.adjust_mode == PP_ADJUST_REMOVE) {
    while (i < n) {
      if (g_pp.phase == 0 && g_pp.countdown > 0) {
        put32(out, o++, scaled(get32(in, i++), gain));
        --g_pp.countdown;
        continue;
      }
      if (g_pp.phase == 0) {
        // Adjustment point: the next two words become one.
        g_pp.period_reload = period;
        g_pp.countdown = static_cast<int32_t>(period);
        g_pp.held = get32(in, i++);
        g_pp.phase = 1;
        if (i >= n) break;  // its partner comes with the next call
      }
      put32(out, o++, scaled(average(g_pp.held, get32(in, i++)), gain));
      g_pp.phase = 0;
    }
  } else if (g_pp.adjust_mode == PP_ADJUST_INSERT) {
    // The output frames have room for PP_INSERT_MAX more words; a further
    // adjustment point waits for the next call.
    uint32_t inserted = 0;
    while (i < n) {
      const uint32_t w = get32(in, i++);
      if (g_pp.countdown <= 0 && inserted < PP_INSERT_MAX) {
        g_pp.period_reload = period;
        g_pp.countdown = static_cast<int32_t>(period);
        put32(out, o++, scaled(average(g_pp.held, w), gain));
        ++inserted;
      } else if (g_pp.countdown > 0) {
        --g_pp.countdown;
      }
      put32(out, o++, scaled(w, gain));
      g_pp.held = w;
    }
  } else {
    for (; i < n; ++i) put32(out, o++, scaled(get32(in, i), gain));
  }
  g_pp.words_out = static_cast<uint16_t>(o);
}

void pp_mix2(void) { mix16(1, g_pp.mix_gain[0], g_pp.mix_gain[1]); }

void pp_mix_beep16(void) { mix16(15, 0x7fff, volume_gain()); }

void pp_mix_beep32(void) {
  const void* a = route_buf(PP_ROUTE_IN, 15);
  const void* b = route_buf(PP_ROUTE_IN2, 15);
  void* out = route_buf(PP_ROUTE_OUT, 15);
  if (!a || !b || !out) return;
  const int64_t g2 = static_cast<int64_t>(volume_gain()) << 16;
  const uint32_t n = aout_effect_table()->words;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t s = static_cast<int64_t>(static_cast<int32_t>(get32(a, i))) * INT32_MAX +
                      static_cast<int64_t>(static_cast<int32_t>(get32(b, i))) * g2;
    put32(out, i, static_cast<uint32_t>(sat32(2 * (s >> 32))));
  }
}

void pp_widen(void) { widen(g_pp.cell[PP_CELL_MAIN]); }

void pp_widen_beep(void) { widen(g_pp.cell[PP_CELL_BEEP]); }

void pp_beep_fill(void) {
  aout_beep_t* b = aout_beep();
  void* out = g_pp.cell[PP_CELL_BEEP];
  if (!out) return;
  const beep_sound_t* s = b->bank < BEEP_BANKS && b->current < BEEP_SOUNDS ? &b->sound[b->bank][b->current] : nullptr;
  const uint32_t ch = s ? s->channels : 0;
  const uint32_t frames =
      s && s->pattern && s->size > 0 && (ch == 1 || ch == 2) ? static_cast<uint32_t>(s->size) / 2u / ch : 0;
  // Step 1, 2 or 4 as a shift; any other step plays at step 1.
  const uint32_t shift = b->factor >= 1 && b->factor <= 4 ? pp_rate_step[b->factor - 1u] : 0;
  const uint32_t gain = volume_gain();
  uint32_t k = 0;
  for (; k < b->chunk && !b->finished; ++k) {
    // Output sample beep_pos plays source frame pos / step (repeats) or
    // pos x step (every step-th sample).
    const uint32_t f = b->mode == 0 ? g_pp.beep_pos >> shift : g_pp.beep_pos << shift;
    if (f >= frames) {
      b->finished = 1;
      break;
    }
    const int32_t l = get16(s->pattern, ch * f);
    const int32_t r = ch == 2 ? get16(s->pattern, 2u * f + 1u) : l;
    put32(out, k, pack((l * static_cast<int32_t>(gain)) >> 15, (r * static_cast<int32_t>(gain)) >> 15));
    ++g_pp.beep_pos;
    const uint32_t next = b->mode == 0 ? g_pp.beep_pos >> shift : g_pp.beep_pos << shift;
    if (next >= frames) b->finished = 1;
  }
  for (; k < b->chunk; ++k) put32(out, k, 0);
}

}  // extern "C"
