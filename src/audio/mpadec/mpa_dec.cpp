#include "mpa_dec.h"

#include <string.h>

#include "mpa_header.h"
#include "mpa_layer3.h"
#include "mpa_synth.h"
#include "mpa_tables.h"

namespace mpadec {

constexpr int kBufBytes = 4096;

struct mpa_dec_state_t {
  mpa_header_state_t hs;
  uint8_t buf[kBufBytes];  // coded bytes taken but not yet decoded
  int32_t len;
  int32_t prev_frame_len;  // -1 before the first frame
  int32_t free_size;       // free-format frame size without padding (0: unknown)
  // Set while the position in the stream is unproven; a frame is then accepted only if another
  // header follows it, except at the end of the stream.
  int32_t resync;
  mpa_synth_t synth;
  mpa_l3_state_t l3;
  // Maps a grouped layer II code to its three sample values, packed at bits 0, 4 and 8.
  // mpa_dec_open fills the tables.
  uint16_t group3[27], group5[125], group9[729];
  int32_t sample[2][3][32];  // layer I/II subband samples of three slots, Q24
  // Layer III frames for which mpa_l3_decode returned a negative result.
  uint32_t missing;
};

namespace {

mpa_dec_state_t g_state;

// Copies at most n - 1 characters and clears the rest, so the text is always terminated.
void copy_text(char* dst, int n, const char* src) {
  int i = 0;
  for (; i < n - 1 && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
}

uint32_t word_at(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A header that passes the check and, once locked, agrees with the stream.
int usable(const mpa_dec_state_t* st, uint32_t h) {
  if (!mpa_header_check(h, st->hs.locked ? st->hs.layer : 0)) return 0;
  if (!st->hs.locked) return 1;
  // The trial parse works on a copy, so a rejected candidate leaves the stream's header fields
  // alone.
  mpa_header_fields_t t = st->hs;
  if (!mpa_header_parse(&t, h)) return 0;
  return t.lsf == st->hs.lsf && t.mpeg25 == st->hs.mpeg25;
}

int mpa_find_header(const mpa_dec_state_t* st, int from) {
  // The bound keeps all four header bytes within the buffered data.
  for (int i = from; i + 4 <= st->len; ++i)
    if (st->buf[i] == 0xff && usable(st, word_at(st->buf + i))) return i;
  return -1;
}

void drop(mpa_dec_state_t* st, int n) {
  // A count of zero or less is normal: the search passes len - 3 even when fewer than three bytes
  // are held.
  if (n <= 0) return;
  if (n > st->len) n = st->len;
  memmove(st->buf, st->buf + n, static_cast<size_t>(st->len - n));
  st->len -= n;
}

// ---- bit reading inside a frame ----
struct bits_t {
  const uint8_t* p;
  int32_t pos, end;
};
// Reads most significant bit first. Past the end it supplies zeros while pos still advances, so a
// damaged frame never reads beyond its own bytes.
uint32_t rd(bits_t* b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++b->pos)
    v = (v << 1) | (b->pos < b->end ? (b->p[b->pos >> 3] >> (7 - (b->pos & 7))) & 1u : 0u);
  return v;
}

// Index of a level count in mpa_level_recip. Counts 3, 5, 7 and 9 have fixed places; from 15 up
// the index equals the number of bits, for example 15 gives 4 and 65535 gives 16.
int level_index(int levels) {
  if (levels == 3) return 0;
  if (levels == 5) return 1;
  if (levels == 7) return 2;
  if (levels == 9) return 3;
  int n = 0;
  while ((1 << n) - 1 < levels) ++n;
  return n;  // 2^n - 1 levels, n >= 4
}

// Requantised sample (2v - (L - 1)) / L times a Q29 scale factor, Q24
// (rounded).
int32_t dequant(int v, int levels, int32_t sf) {
  int64_t s = 2 * v - (levels - 1);
  // With 3 levels, the values 0, 1 and 2 become -2/3, 0 and 2/3. Q30 times Q29 is Q59, so the
  // shift by 35 leaves Q24 and 1 << 34 is half a unit of the result.
  int64_t frac = (s * mpa_level_recip[level_index(levels)]) >> 1;  // Q30
  return static_cast<int32_t>((frac * sf + (1ll << 34)) >> 35);
}

// Slots must run in time order: the synthesis state and the output offset carry over from one to
// the next.
void synth_slots(mpa_dec_state_t* st, int nch, int slots, int16_t* out, uint32_t* off) {
  for (int t = 0; t < slots; ++t) {
    if (nch == 1) {
      mpadec_synth_mono(&st->synth, st->sample[0][t], out, off);
    } else {
      mpadec_synth_stereo(&st->synth, st->sample[0][t], st->sample[1][t], out, off);
    }
  }
}

int32_t layer1(mpa_dec_state_t* st, const uint8_t* f, int32_t n, int16_t* out) {
  const mpa_header_state_t& hs = st->hs;
  int nch = hs.channels;
  // In mode 1, subbands from bound upward carry one set of samples for both channels;
  // mode_extension 0 to 3 gives 4, 8, 12 or 16.
  int bound = hs.mode == 1 ? 4 * (hs.mode_extension + 1) : 32;
  // Reading starts after the 4 header bytes and, if present, the 2 bytes of the check word, which
  // is skipped here without being verified.
  bits_t b{f, (4 + (hs.crc_present ? 2 : 0)) * 8, n * 8};
  int alloc[2][32] = {}, scf[2][32] = {};
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      if (sb >= bound && ch == 1) {
        alloc[1][sb] = alloc[0][sb];
        continue;
      }
      alloc[ch][sb] = static_cast<int>(rd(&b, 4));
      if (alloc[ch][sb] == 15) alloc[ch][sb] = 0;  // forbidden
    }
  // Only subbands with an allocation have a scale factor in the stream. Shared subbands still have
  // one for each channel, which lets their levels differ.
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (alloc[ch][sb]) scf[ch][sb] = static_cast<int>(rd(&b, 6));
  uint32_t off = 0;
  for (int s = 0; s < 12; ++s) {
    for (int sb = 0; sb < 32; ++sb) {
      int shared = -1;
      for (int ch = 0; ch < nch; ++ch) {
        int a = alloc[ch][sb];
        if (!a) {
          st->sample[ch][0][sb] = 0;
          continue;
        }
        // An allocation a means a + 1 bits and 2^(a+1) - 1 levels, so 1 means 2 bits and 3 levels.
        // Above the bound, channel 1 reuses the value just read for channel 0.
        int v = (sb >= bound && ch == 1) ? shared : static_cast<int>(rd(&b, a + 1));
        shared = v;
        st->sample[ch][0][sb] = dequant(v, (1 << (a + 1)) - 1, mpa_scalefactors[scf[ch][sb]]);
      }
    }
    synth_slots(st, nch, 1, out, &off);
  }
  return 384;
}

// Layer II allocation layout: nbal is the width of a subband's allocation code and levels
// translates that code to a level count, 0 meaning nothing is coded. Each levels array must have
// 2^nbal entries, since the code indexes it unchecked.
struct l2_table_t {
  int sblimit;
  uint8_t nbal[32];
  const uint16_t* levels[32];
};
const uint16_t kLvA[16] = {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
const uint16_t kLvB[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
const uint16_t kLvC[8] = {0, 3, 5, 7, 9, 15, 31, 65535};
const uint16_t kLvD[4] = {0, 3, 5, 65535};
const uint16_t kLvE[16] = {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
const uint16_t kLvF[8] = {0, 3, 5, 9, 15, 31, 63, 127};
const uint16_t kLvG[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
const uint16_t kLvI[4] = {0, 3, 5, 9};

// Layouts 0 and 1 share their rows and differ only in the subband limit, as do 2 and 3.
void l2_table(int which, l2_table_t* t) {
  static const int kLimit[5] = {27, 30, 8, 12, 30};
  t->sblimit = kLimit[which];
  for (int sb = 0; sb < 32; ++sb) {
    const uint16_t* lv = nullptr;
    int nb = 0;
    if (which <= 1) {
      if (sb < 3)
        lv = kLvA, nb = 4;
      else if (sb < 11)
        lv = kLvB, nb = 4;
      else if (sb < 23)
        lv = kLvC, nb = 3;
      else
        lv = kLvD, nb = 2;
    } else if (which <= 3) {
      if (sb < 2)
        lv = kLvE, nb = 4;
      else
        lv = kLvF, nb = 3;
    } else {
      if (sb < 4)
        lv = kLvG, nb = 4;
      else if (sb < 11)
        lv = kLvF, nb = 3;
      else
        lv = kLvI, nb = 2;
    }
    t->nbal[sb] = static_cast<uint8_t>(nb);
    t->levels[sb] = lv;
  }
}

int l2_select(const mpa_header_state_t& hs) {
  if (hs.lsf) return 4;
  static const uint16_t kBr[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  // The choice depends on the rate per channel: 192 for two channels is 96 each, which selects
  // table 0 at 48000 Hz and table 1 at the other rates. kBr ends at index 14, so index 15 must
  // have been refused earlier.
  int per_ch = kBr[hs.bitrate_index] / hs.channels;
  if (hs.bitrate_index == 0) per_ch = 96;  // free format: the high-rate table
  uint32_t f = mpa_sample_rate(hs.sampling_index);
  if ((f == 48000 && per_ch >= 56) || (per_ch >= 56 && per_ch <= 80)) return 0;
  if (f != 48000 && per_ch >= 96) return 1;
  if (f != 32000 && per_ch <= 48) return 2;
  return 3;
}

int32_t layer2(mpa_dec_state_t* st, const uint8_t* f, int32_t n, int16_t* out) {
  const mpa_header_state_t& hs = st->hs;
  int nch = hs.channels;
  l2_table_t t;
  l2_table(l2_select(hs), &t);
  int bound = hs.mode == 1 ? 4 * (hs.mode_extension + 1) : 32;
  // Subbands above sblimit are not coded at all, so the shared range cannot begin beyond it.
  if (bound > t.sblimit) bound = t.sblimit;
  bits_t b{f, (4 + (hs.crc_present ? 2 : 0)) * 8, n * 8};
  int levels[2][32] = {}, scfsi[2][32] = {}, scf[2][32][3] = {};
  for (int sb = 0; sb < t.sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      if (sb >= bound && ch == 1) {
        levels[1][sb] = levels[0][sb];
        continue;
      }
      levels[ch][sb] = t.levels[sb][rd(&b, t.nbal[sb])];
    }
  for (int sb = 0; sb < t.sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch)
      if (levels[ch][sb]) scfsi[ch][sb] = static_cast<int>(rd(&b, 2));
  for (int sb = 0; sb < t.sblimit; ++sb)
    for (int ch = 0; ch < nch; ++ch) {
      if (!levels[ch][sb]) continue;
      int* s = scf[ch][sb];
      // The selector tells which of the three parts of the frame share a scale factor. All
      // selectors come before the first scale factor in the stream, hence the separate loops.
      switch (scfsi[ch][sb]) {
        case 0:
          s[0] = static_cast<int>(rd(&b, 6)), s[1] = static_cast<int>(rd(&b, 6)), s[2] = static_cast<int>(rd(&b, 6));
          break;
        case 1: s[0] = s[1] = static_cast<int>(rd(&b, 6)), s[2] = static_cast<int>(rd(&b, 6)); break;
        case 2: s[0] = s[1] = s[2] = static_cast<int>(rd(&b, 6)); break;
        default: s[0] = static_cast<int>(rd(&b, 6)), s[1] = s[2] = static_cast<int>(rd(&b, 6)); break;
      }
    }
  uint32_t off = 0;
  for (int gr = 0; gr < 12; ++gr) {
    // Twelve granules of three slots each: every part covers four granules.
    int part = gr >> 2;
    for (int sb = 0; sb < 32; ++sb) {
      // Declared outside the channel loop so that channel 1 can reuse channel 0's values above the
      // bound.
      int v[3] = {0, 0, 0};
      for (int ch = 0; ch < nch; ++ch) {
        int lv = sb < t.sblimit ? levels[ch][sb] : 0;
        if (!lv) {
          // The sample array outlives the call, so uncoded subbands must be cleared or old values
          // would sound again.
          for (int k = 0; k < 3; ++k) st->sample[ch][k][sb] = 0;
          continue;
        }
        if (!(sb >= bound && ch == 1)) {
          if (lv == 3 || lv == 5 || lv == 9) {
            // Three samples share one code: 27, 125 or 729 combinations in 5, 7 or 10 bits. With 3
            // levels, code 5 is 2 + 3 x 1 + 9 x 0 and unpacks to 2, 1, 0.
            int c = static_cast<int>(rd(&b, lv == 3 ? 5 : (lv == 5 ? 7 : 10)));
            const uint16_t* g = lv == 3 ? st->group3 : (lv == 5 ? st->group5 : st->group9);
            int cap = lv * lv * lv;
            // The bit field can hold more than the valid codes, such as 27 to 31 for 3 levels;
            // these take the last entry instead of indexing past the table.
            uint16_t packed = g[c < cap ? c : cap - 1];
            v[0] = packed & 15, v[1] = (packed >> 4) & 15, v[2] = packed >> 8;
          } else {
            // 7 levels are not grouped and take 3 bits, but their reciprocal sits at index 2, so
            // level_index cannot supply the width.
            int nb = lv == 7 ? 3 : level_index(lv);  // 2^nb - 1 levels
            for (int k = 0; k < 3; ++k) v[k] = static_cast<int>(rd(&b, nb));
          }
        }
        for (int k = 0; k < 3; ++k) st->sample[ch][k][sb] = dequant(v[k], lv, mpa_scalefactors[scf[ch][sb][part]]);
      }
    }
    synth_slots(st, nch, 3, out, &off);
  }
  return 1152;
}

// Decodes the frame at the front of the buffer; returns samples per channel.
int32_t decode_frame(mpa_dec_state_t* st, int32_t n, int16_t* out) {
  const uint8_t* f = st->buf;
  switch (st->hs.layer) {
    case 1: return layer1(st, f, n, out);
    case 2: return layer2(st, f, n, out);
    default:
      // A failed frame is counted but still reports its full length, so the output keeps its
      // timing.
      if (mpa_l3_decode(&st->hs, &st->l3, &st->synth, f, n, out) < 0) st->missing++;
      return st->hs.lsf ? 576 : 1152;
  }
}

}  // namespace

// Returns 0 after decoding one frame and 1 when it has none to give. taken counts bytes moved into
// the staging buffer, not bytes decoded, so the caller must advance by it in both cases. Frames
// already buffered come out on later calls, even without new input.
int mpa_decode_frame(mpa_dec_state_t* st, const uint8_t* in, uint32_t in_len, uint32_t* taken, int16_t* out,
                     uint32_t* out_bytes, int end) {
  *taken = 0;
  *out_bytes = 0;
  // Bounds the work of one call on data that yields no frame.
  for (int guard = 0; guard < 64; ++guard) {
    uint32_t room = static_cast<uint32_t>(kBufBytes - st->len);
    uint32_t k = in_len - *taken < room ? in_len - *taken : room;
    if (k) memcpy(st->buf + st->len, in + *taken, k);
    st->len += static_cast<int32_t>(k);
    *taken += k;
    bool more = *taken < in_len;
    int at = mpa_find_header(st, 0);
    if (at < 0) {
      drop(st, st->len - 3);  // the last bytes may begin a header
      if (!more) return 1;
      continue;
    }
    if (at > 0 || st->prev_frame_len < 0) st->resync = 1;
    drop(st, at);
    // Candidates are parsed into a copy; the stream's own fields change only once the frame is
    // accepted.
    mpa_header_fields_t hs = st->hs;
    mpa_header_parse(&hs, word_at(st->buf));
    int32_t size = 4 + hs.frame_bytes;
    if (hs.frame_bytes <= 0) {  // free format: the distance to the next agreeing header
      if (st->free_size > 0) {
        size = st->free_size + hs.padding;
      } else {
        // mpa_find_header compares against the state's fields, so the candidate's stand in for
        // them during the search. It starts at 4 to pass over the candidate itself.
        mpa_header_fields_t& fields = st->hs;
        const mpa_header_fields_t save = fields;
        fields = hs;
        int next = mpa_find_header(st, 4);
        fields = save;
        if (next < 0) {
          // With the buffer full and no second header in it, waiting cannot help, so the candidate
          // is given up by one byte.
          if (st->len >= kBufBytes) drop(st, 1);
          if (!more) return 1;
          continue;
        }
        // Stored without padding because each frame adds its own: a distance of 418 with padding 1
        // is kept as 417.
        st->free_size = next - hs.padding;
        size = next;
      }
    }
    // While resyncing, the next header must be buffered too; at the end of the stream there may be
    // none, so the last frame is let through.
    int need = size + ((st->resync && !end) ? 4 : 0);
    if (st->len < need) {
      if (!more) return 1;
      continue;
    }
    if (st->resync && st->len >= size + 4 && !mpa_header_check(word_at(st->buf + size), hs.layer)) {
      drop(st, 1);  // the next frame does not follow: not a real header
      continue;
    }
    mpa_header_parse(&st->hs, word_at(st->buf));
    st->resync = 0;
    // The byte count set from this is 4 per sample, two 16-bit channels, for mono streams as well.
    int32_t samples = decode_frame(st, size, out);
    *out_bytes = static_cast<uint32_t>(samples) * 4;
    st->prev_frame_len = size;
    drop(st, size);
    return 0;
  }
  return 1;
}

void mpa_dec_open(mpa_dec_obj_t* obj) {
  copy_text(obj->revision, 8, "1540");
  copy_text(obj->location, 128, "mpadec");
  obj->consumed = 0;
  mpa_dec_state_t* st = &g_state;
  uint8_t* p = reinterpret_cast<uint8_t*>(st);
  for (uint32_t i = 0; i < sizeof(mpa_dec_state_t); ++i) p[i] = 0;
  // These two -1 marks and the synthesis set-up have to follow the clearing loop, which would wipe
  // them.
  st->prev_frame_len = -1;
  st->hs.saved_length = -1;
  mpa_synth_init(&st->synth);
  // Every triple of quantised values for the grouped codes.
  for (int a = 0; a < 9; ++a)
    for (int b = 0; b < 9; ++b)
      for (int c = 0; c < 9; ++c) {
        uint16_t v = static_cast<uint16_t>(a | (b << 4) | (c << 8));
        if (a < 3 && b < 3 && c < 3) st->group3[a + 3 * b + 9 * c] = v;
        if (a < 5 && b < 5 && c < 5) st->group5[a + 5 * b + 25 * c] = v;
        st->group9[a + 9 * b + 81 * c] = v;
      }
}

int mpa_dec_decode_frame(mpa_dec_obj_t* obj) {
  mpa_dec_state_t* st = &g_state;
  uint32_t taken = 0, out_bytes = 0;
  int r = mpa_decode_frame(st, obj->input, obj->input_bytes, &taken, obj->output, &out_bytes, obj->end_flag);
  // The header details come from the last accepted frame, so they are reported even when this call
  // produced no output.
  obj->version_flags = static_cast<uint8_t>((st->hs.lsf ? 1 : 0) | (st->hs.mpeg25 ? 2 : 0));
  obj->status = static_cast<uint8_t>(r);
  obj->mode = static_cast<uint8_t>(st->hs.mode);
  obj->layer = static_cast<uint32_t>(st->hs.layer);
  obj->consumed = taken;
  obj->output_bytes = out_bytes;
  obj->output_produced = out_bytes != 0;
  obj->sample_rate = mpa_sample_rate(st->hs.sampling_index);
  return r;
}

// Counts since the last mpa_dec_open, which clears it with the rest of the state.
uint32_t mpa_dec_missing_reservoir_frames() { return g_state.missing; }

}  // namespace mpadec
