// Audio effect processing functions and the effect table's helpers.
#include "src/audio/audio_effect.h"

#include <string.h>

#include "src/base/printk.h"

namespace {

// The channel orders of the last conversion run, pointing into that effect's parameter block,
// which must outlive their use. Both stay null until audio_eff_fmtconv has run once, and
// audio_chmap_find then refuses every index.
const uint8_t* g_in_order;
const uint8_t* g_out_order;

int32_t sat(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

// The sum is widened to 64 bits first, so it cannot wrap before sat clamps it: 0x7fffffff + 1
// gives 0x7fffffff, not a negative number.
int32_t audio_sat_add(int32_t a, int32_t b) { return sat(static_cast<int64_t>(a) + b); }
int32_t audio_sat_double(int32_t a) { return sat(static_cast<int64_t>(a) * 2); }

void audio_effect_apply(audio_effect_table_t* t, uint32_t code, uint32_t id, const audio_effect_stage_t* s) {
  // Also keeps the shift below within the 16 table slots and bits.
  if (id >= AUDIO_EFFECTS) return;
  const uint32_t bit = 1u << id;
  if (code == 1) {
    t->enable |= bit;
  } else if (code == 2) {
    t->enable &= ~bit;
  } else if (code == 3 && s) {
    audio_effect_t* e = t->fx[id];
    if (!e) return;  // nothing installed there: the request is dropped
    e->hdr = s->hdr;
    // The length is the installed effect's, not the request's: the staged block must hold at least
    // param_len bytes.
    if (s->param && e->param && e->param_len) memcpy(e->param, s->param, e->param_len);
    // Each bit is set or cleared again on every configure, so an explicit output or count in a
    // later request ends the in-place handling of an earlier one.
    auto mark = [bit](uint32_t& mask, bool inplace) { mask = inplace ? (mask | bit) : (mask & ~bit); };
    mark(t->inplace_ptr, s->hdr.out == nullptr);
    mark(t->inplace_chan, s->hdr.cout == 0);
    mark(t->inplace_samples, s->hdr.nout == 0);
  }
}

// The enable mask is not consulted here, and id must be below AUDIO_EFFECTS. Process and post see
// the same header.
void audio_effect_run(audio_effect_table_t* t, uint32_t id, void* in, uint32_t cin, uint32_t n) {
  audio_effect_t* e = t->fx[id];
  if (!e) return;
  const uint32_t bit = 1u << id;
  e->hdr.in = in;
  e->hdr.cin = cin;
  e->hdr.n = n;
  // An in-place output is filled in here because the input buffer and its counts are known only
  // per run. The values stored at configure time are zero for these fields.
  if (t->inplace_ptr & bit) e->hdr.out = in;
  if (t->inplace_chan & bit) e->hdr.cout = cin;
  if (t->inplace_samples & bit) e->hdr.nout = n;
  if (e->process) e->process(e);
  if (e->post) e->post(e);
}

// Q31 gain: the upper half of the 64-bit product is doubled to drop the second sign bit. With g =
// 0x40000000 (one half), 0x20000000 gives 0x08000000, doubled 0x10000000. Only -1 times -1
// saturates. Channels need no separate loop, since every word is treated alike, and each word is
// read before it is written, so in and out may be the same buffer.
void audio_eff_gain(audio_effect_t* e) {
  const int32_t g = static_cast<int32_t>(*static_cast<const uint32_t*>(e->param));
  const int32_t* in = static_cast<const int32_t*>(e->hdr.in);
  int32_t* out = static_cast<int32_t*>(e->hdr.out);
  const uint32_t words = e->hdr.cin * e->hdr.n;
  for (uint32_t k = 0; k < words; ++k)
    out[k] = audio_sat_double(static_cast<int32_t>((static_cast<int64_t>(in[k]) * g) >> 32));
}

void audio_eff_resample(audio_effect_t* e) {
  uint32_t* prm = static_cast<uint32_t*>(e->param);
  // A spacing of 0 counts as 1, so p - 1 below cannot wrap.
  const uint32_t p = prm[1] ? prm[1] : 1;
  const uint32_t n = e->hdr.n, nout = e->hdr.nout, c = e->hdr.cin;
  const int32_t* in = static_cast<const int32_t*>(e->hdr.in);
  int32_t* out = static_cast<int32_t*>(e->hdr.out);
  uint32_t count = 0;
  if (n == nout) {
    if (in != out) memmove(out, in, 4u * c * n);
    count = c * n;
  } else if (n > nout) {
    // Shrinking walks forward: the write position never passes the read position, so the
    // conversion works in place. Each merge uses two input samples for one output and is followed
    // by p - 1 plain copies. For n = 5, nout = 4 and p = 4 the output is x0, half the saturated
    // sum of x1 and x2, x3, x4.
    for (uint32_t ch = 0; ch < c; ++ch) {
      const int32_t* x = in + ch * n;
      int32_t* y = out + ch * nout;
      uint32_t merges = n - nout, cd = 1, j = 0;
      for (uint32_t k = 0; k < nout && j < n; ++k) {
        if (cd == 0 && merges && j + 1 < n) {
          y[k] = audio_sat_add(x[j], x[j + 1]) >> 1;
          j += 2;
          --merges;
          cd = p - 1;
        } else {
          y[k] = x[j++];
          if (cd) --cd;
        }
        ++count;
      }
    }
  } else {
    // Growing walks backward, last channel and last sample first: every output lies at or above
    // the input still to be read, so in place no unread sample is overwritten. Forward order would
    // destroy the later channels.
    for (uint32_t ch = c; ch-- > 0;) {
      const int32_t* x = in + ch * n;
      int32_t* y = out + ch * nout;
      uint32_t ins = nout - n, cd = 1;
      int32_t j = static_cast<int32_t>(n) - 1;  // current input sample, walking back
      for (int32_t k = static_cast<int32_t>(nout) - 1; k >= 0; --k) {
        // The index is held at 0 so that the first sample has no neighbour read from before the
        // channel.
        const int32_t cur = x[j > 0 ? j : 0];
        const int32_t prev = x[j > 0 ? j - 1 : 0];
        if (cd == 0 && ins) {
          y[k] = audio_sat_add(cur, prev) >> 1;
          --ins;
          cd = p - 1;
        } else {
          y[k] = cur;
          if (j > 0) --j;
          if (cd) --cd;
        }
        ++count;
      }
    }
  }
  // Words written over all channels, not samples per channel.
  prm[2] = count;
}

int audio_chmap_find(uint32_t* in_pos, uint32_t* out_pos, uint32_t cin, uint32_t cout, uint32_t i) {
  // The limit of 6 is the length of in_order; the limit of 8 in the search below is that of
  // out_order.
  if (i + 1 > cin || i >= 6 || !g_in_order || !g_out_order) return -1;
  *in_pos = i;
  const uint8_t code = g_in_order[i];
  // 0xff marks an input channel that goes nowhere. The input position has already been stored by
  // then, so callers must go by the return value.
  if (code == 0xff) return -1;
  // The first match wins. With in_order 0, 1 and out_order 1, 0, input channel 0 lands in output
  // channel 1.
  for (uint32_t j = 0; j < cout && j < 8; ++j)
    if (g_out_order[j] == code) {
      *out_pos = j;
      return 0;
    }
  return -1;
}

namespace {

// Conversions of the format converter: input layout (bit 3, 1 interleaved)
// and width (bit 2, 1 16-bit), output layout (bit 1) and width (bit 0).
enum conv_kind : uint32_t {
  CONV_P32_P32 = 0x0,
  CONV_P32_I32 = 0x2,
  CONV_P32_I16 = 0x3,
  CONV_P16_P16 = 0x5,
  CONV_I32_P32 = 0x8,
  CONV_I32_I32 = 0xa,
  CONV_I16_P32 = 0xc,
  CONV_I16_I16 = 0xf,
};

// Templates, in a file of C functions.
extern "C++" {

// A sample pointer of a conversion: one that cannot alias the others when
// the buffers lie apart.
template <bool Apart, typename T>
struct conv_ptr {
  using type = T* __restrict;
};
// Overlapping buffers need the plain pointer: under __restrict the compiler may assume that no
// store changes a later load, and could reorder them.
template <typename T>
struct conv_ptr<false, T> {
  using type = T*;
};

// One channel of a conversion: input channel a of cin to output channel b
// of cout, n samples, sample after sample. Apart: the input and the output
// do not overlap, so the loops run over pointers that cannot alias, which
// the compiler keeps in registers (and may vectorise); overlapping buffers
// take every sample in order.
template <bool Apart>
void fmtconv_channel(uint32_t kind, typename conv_ptr<Apart, const int32_t>::type in,
                     typename conv_ptr<Apart, const int16_t>::type in16, typename conv_ptr<Apart, int32_t>::type out,
                     typename conv_ptr<Apart, int16_t>::type out16, uint32_t a, uint32_t b, uint32_t cin, uint32_t cout,
                     uint32_t n, uint32_t sh) {
  // The 32-bit and 16-bit pointers of a side hold the same address; a kind uses just the one
  // matching its width. Planar channels start at channel x n and step by 1, interleaved ones start
  // at the channel number and step by the channel count.
  switch (kind) {
    case CONV_I32_P32: {
      const int32_t* s = in + a;
      int32_t* d = out + size_t(b) * n;
      // Both loops give the same result; the first has a constant step. This is the only kind that
      // applies the shift, done unsigned so that high bits drop out without saturation: with sh =
      // 8, 0x00123456 becomes 0x12345600.
      if (cin == 2)
        for (uint32_t k = 0; k < n; ++k) d[k] = static_cast<int32_t>(static_cast<uint32_t>(s[2 * k]) << sh);
      else
        for (uint32_t k = 0; k < n; ++k) d[k] = static_cast<int32_t>(static_cast<uint32_t>(s[size_t(k) * cin]) << sh);
      break;
    }
    case CONV_P32_I32: {
      const int32_t* s = in + size_t(a) * n;
      int32_t* d = out + b;
      for (uint32_t k = 0; k < n; ++k) d[size_t(k) * cout] = s[k];
      break;
    }
    case CONV_P32_I16: {
      const int32_t* s = in + size_t(a) * n;
      int16_t* d = out16 + b;
      // Keeps the upper half and drops the lower without rounding: 0x12348000 becomes 0x1234.
      if (cout == 2)
        for (uint32_t k = 0; k < n; ++k) d[2 * k] = static_cast<int16_t>(s[k] >> 16);
      else
        for (uint32_t k = 0; k < n; ++k) d[size_t(k) * cout] = static_cast<int16_t>(s[k] >> 16);
      break;
    }
    case CONV_I16_P32: {
      const int16_t* s = in16 + a;
      int32_t* d = out + size_t(b) * n;
      for (uint32_t k = 0; k < n; ++k)
        d[k] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(s[size_t(k) * cin])) << 16);
      break;
    }
    case CONV_P32_P32: {
      const int32_t* s = in + size_t(a) * n;
      int32_t* d = out + size_t(b) * n;
      for (uint32_t k = 0; k < n; ++k) d[k] = s[k];
      break;
    }
    case CONV_P16_P16: {
      const int16_t* s = in16 + size_t(a) * n;
      int16_t* d = out16 + size_t(b) * n;
      for (uint32_t k = 0; k < n; ++k) d[k] = s[k];
      break;
    }
    case CONV_I32_I32: {
      const int32_t* s = in + a;
      int32_t* d = out + b;
      for (uint32_t k = 0; k < n; ++k) d[size_t(k) * cout] = s[size_t(k) * cin];
      break;
    }
    // Reached for CONV_I16_I16 only, as audio_eff_fmtconv turns away the kinds not listed.
    default: {
      const int16_t* s = in16 + a;
      int16_t* d = out16 + b;
      for (uint32_t k = 0; k < n; ++k) d[size_t(k) * cout] = s[size_t(k) * cin];
      break;
    }
  }
}

}  // extern "C++"

}  // namespace

void audio_eff_fmtconv(audio_effect_t* e) {
  const audio_fmtconv_param_t* p = static_cast<const audio_fmtconv_param_t*>(e->param);
  // Must come before the channel loop, where audio_chmap_find reads both orders.
  g_in_order = p->in_order;
  g_out_order = p->out_order;
  const uint32_t cin = e->hdr.cin, cout = e->hdr.cout, n = e->hdr.n, sh = p->shift & 31u;
  const bool same = p->in_layout == p->out_layout && p->in_width == p->out_width;
  // Nothing is moved in this case, so the channel orders have no effect either.
  if (same && e->hdr.in == e->hdr.out) return;
  const int32_t* in = static_cast<const int32_t*>(e->hdr.in);
  const int16_t* in16 = static_cast<const int16_t*>(e->hdr.in);
  int32_t* out = static_cast<int32_t*>(e->hdr.out);
  int16_t* out16 = static_cast<int16_t*>(e->hdr.out);
  // The four fields must be 0 or 1, since they are not masked. Planar 32-bit to interleaved 16-bit
  // is 0, 0, 1, 1, hence 3, CONV_P32_I16.
  const uint32_t kind = p->in_layout << 3 | p->in_width << 2 | p->out_layout << 1 | p->out_width;
  switch (kind) {
    case CONV_I32_P32:  // interleaved 32 -> planar 32
    case CONV_P32_P32:  // planar 32 -> planar 32
    case CONV_I32_I32:  // interleaved 32 -> interleaved 32
    case CONV_P32_I32:  // planar 32 -> interleaved 32
    case CONV_P32_I16:  // planar 32 -> interleaved 16
    case CONV_I16_P32:  // interleaved 16 -> planar 32
    case CONV_P16_P16:  // planar 16 -> planar 16
    case CONV_I16_I16:  // interleaved 16 -> interleaved 16
      break;
    default: printk("Not support the covert !!\n"); return;
  }
  const uint32_t chans = cin > cout ? cin : cout;
  // Input and output apart (the usual case), or overlapping.
  const uint32_t in_bytes = cin * n * (p->in_width ? 2u : 4u), out_bytes = cout * n * (p->out_width ? 2u : 4u);
  const uintptr_t in_at = reinterpret_cast<uintptr_t>(e->hdr.in), out_at = reinterpret_cast<uintptr_t>(e->hdr.out);
  // The mapping keeps a below cin and b below cout, so these byte ranges cover every access.
  // Ranges that merely touch count as apart: 2 channels of 4 32-bit samples take 32 bytes, so
  // 0x1000 and 0x1020 do not overlap.
  const bool apart = in_at + in_bytes <= out_at || out_at + out_bytes <= in_at;
  for (uint32_t i = 0; i < chans; ++i) {
    uint32_t a = 0, b = 0;
    // An input without a place is skipped, and an output channel that no input maps to keeps its
    // old contents.
    if (audio_chmap_find(&a, &b, cin, cout, i) != 0) continue;
    if (apart)
      fmtconv_channel<true>(kind, in, in16, out, out16, a, b, cin, cout, n, sh);
    else
      fmtconv_channel<false>(kind, in, in16, out, out16, a, b, cin, cout, n, sh);
  }
}

void audio_eff_pwr_meter(audio_effect_t* e) {
  static constexpr int32_t kWeight[8] = {0, 32767, 16384, 8192, 4096, 2048, 1024, 512};
  uint32_t* prm = static_cast<uint32_t*>(e->param);
  // Capped to stay inside the eight weights. With 0 blocks the loops do not run and all results
  // are 0.
  const uint32_t blocks = prm[0] <= 7 ? prm[0] : 7;
  const int32_t* in = static_cast<const int32_t*>(e->hdr.in);
  const uint32_t n = e->hdr.n;
  int32_t mean[2] = {0, 0}, peak[2] = {0, 0};
  for (uint32_t b = 0; b < blocks; ++b)
    for (uint32_t ch = 0; ch < 2 && ch < e->hdr.cin; ++ch) {
      int32_t sum = 0;
      for (uint32_t k = b * 512; k < (b + 1) * 512 && k < n; ++k) {
        const int32_t s = in[ch * n + k] >> 16;
        // The 16-bit square fits an int even for -32768, whose doubled square then saturates.
        // Shifting by 9 divides by the block's 512 samples before adding: s = 0x4000 gives
        // 0x20000000, and 512 such samples sum to 0x20000000 again. A block cut short by n is
        // still divided by 512.
        const int32_t sq = audio_sat_double(s * s);
        if (sq > peak[ch]) peak[ch] = sq;
        sum = audio_sat_add(sum, sq >> 9);
      }
      mean[ch] = audio_sat_add(
          mean[ch], audio_sat_double(static_cast<int32_t>((static_cast<int64_t>(sum) * kWeight[blocks]) >> 16)));
    }
  // Words 4 and 7 are left untouched; the parameter block needs at least nine words. For mono
  // input the second channel's results are 0.
  prm[3] = static_cast<uint32_t>(mean[0]);
  prm[5] = static_cast<uint32_t>(peak[0]);
  prm[6] = static_cast<uint32_t>(mean[1]);
  prm[8] = static_cast<uint32_t>(peak[1]);
}

void audio_eff_dup_channel(audio_effect_t* e) {
  const uint32_t sel = *static_cast<const uint32_t*>(e->param);
  const uint32_t n = e->hdr.n;
  const int32_t* in = static_cast<const int32_t*>(e->hdr.in);
  int32_t* out = static_cast<int32_t*>(e->hdr.out);
  const int32_t* src = in + (sel ? n : 0);
  // A source already lying in one output plane needs copying only to the other.
  if (src == out) {
    memmove(out + n, src, 4u * n);
  } else if (src == out + n) {
    memmove(out, src, 4u * n);
  } else {
    memmove(out, src, 4u * n);
    // Copied from the first output plane, not from src, which the first move may have overwritten
    // if the buffers overlap.
    memmove(out + n, out, 4u * n);
  }
}

void audio_eff_beep_mix(audio_effect_t* e) {
  audio_beep_param_t* p = static_cast<audio_beep_param_t*>(e->param);
  const uint32_t chunk = p->chunk;
  int16_t* pl0 = p->mix;
  int16_t* pl1 = p->mix + chunk;
  // Q15 gain in both modes: 0x4000 turns 1000 into 500.
  auto scale = [p](int16_t s) -> int16_t {
    return static_cast<int16_t>(p->mode == 0 ? (s * p->gain * 2) >> 16 : (s * p->gain) >> 15);
  };
  uint32_t written = 0, consumed = 0;
  if (p->finished || (p->channels != 1 && p->channels != 2) || p->mode > 1 || !p->pattern || !pl0) {
    p->finished = 1;
    return;
  }
  // For stereo, total counts the samples of both channels, while position counts frames, so total
  // is halved to compare them.
  const uint32_t total = p->channels == 1 ? p->total : p->total / 2;
  const uint32_t left = p->position < total ? total - p->position : 0;
  const int16_t* rp = p->pattern + p->channels * p->position;
  uint32_t f = p->factor;
  if (p->mode == 0) {
    if (!f) f = 1;
    uint32_t avail = left * f;
    if (avail > chunk) avail = chunk;
    // Finishes the repeats of a mono sample that the previous chunk cut off; only now does that
    // sample count as consumed.
    if (p->channels == 1 && p->carried) {
      for (uint32_t r = 0; r < p->carried && written < avail; ++r, ++written)
        pl0[written] = pl1[written] = scale(rp[0]);
      ++rp;
      ++consumed;
      p->carried = 0;
    }
    while (written < avail && consumed < left) {
      const int16_t a = scale(rp[0]);
      const int16_t b = p->channels == 2 ? scale(rp[1]) : a;
      const uint32_t room = avail - written;
      if (room >= f || p->channels == 2) {
        for (uint32_t r = 0; r < f && written < avail; ++r, ++written) {
          pl0[written] = a;
          pl1[written] = b;
        }
        rp += p->channels;
        ++consumed;
      } else {
        for (uint32_t r = 0; r < room; ++r, ++written) pl0[written] = pl1[written] = a;
        // The sample stays unconsumed and the next call resumes on it. With f = 3 and chunk = 4,
        // the first call writes s0 three times and s1 once, carrying 2; the next writes s1 twice,
        // then s2 twice, carrying 1.
        p->carried = f - room;
      }
    }
  } else {
    if (f < 1 || f > 4) f = 1;
    // The count of samples that can be read at a step of f: (left / f),
    // also for f = 3, so the read pointer never passes the pattern's end.
    uint32_t avail = left / f;
    if (avail > chunk) avail = chunk;
    for (; written < avail; ++written) {
      pl0[written] = scale(rp[0]);
      pl1[written] = p->channels == 2 ? scale(rp[1]) : pl0[written];
      rp += p->channels * f;
      consumed += f;
    }
  }
  // Silence fills the rest, so that the mix below still passes the input through once the pattern
  // has run out.
  for (uint32_t k = written; k < chunk; ++k) pl0[k] = pl1[k] = 0;
  p->position += consumed;
  if (p->position >= total) p->finished = 1;
  int32_t* out = static_cast<int32_t*>(e->hdr.out ? e->hdr.out : e->hdr.in);
  const int32_t* in = static_cast<const int32_t*>(e->hdr.in);
  // The mix planes hold only chunk samples each, so samples past chunk are not mixed.
  const uint32_t n = e->hdr.n < chunk ? e->hdr.n : chunk;
  for (uint32_t k = 0; k < n; ++k) {
    out[k] = audio_sat_add(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(pl0[k])) << 16), in[k]);
    // The second channel starts at the header's full n, not at the limited count.
    out[e->hdr.n + k] = audio_sat_add(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(pl1[k])) << 16),
                                      in[e->hdr.n + k]);
  }
}

}  // extern "C"
