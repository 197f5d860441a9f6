/*
 * Reads an AC-3 frame's header and block side information into a state struct, and turns its gain
 * words and exponent codes into usable numbers. A frame begins with ac3dec_frame_start, which aims
 * the bit reader and parses the header; ac3dec_parse_audblk then runs per block, in order, because
 * a block may reuse fields left in the state by an earlier one. Exponent groups are only located
 * during that parse, and ac3dec_exp_decode reads them later from the recorded positions.
 * ac3dec_block_gains depends on fields the block parse has just stored. Reads past the frame's end
 * yield zeros while the position keeps advancing, so the block parse detects an overrun once, at
 * its end.
 */
#include "ac3dec_parse.h"

#include "src/audio/ac3enc/ac3enc_tables.h"

namespace ac3dec {

namespace {

// Full-bandwidth channels by acmod. Acmod 0 counts 2 because it carries two separate mono
// programs; the LFE is added later, in nchans.
const int kNfchans[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// ac3dec_get_bits for 1..24 bits, inline where the four bytes holding
// them lie inside the frame (the side information's reads).
inline uint32_t read_bits(ac3dec_bits_t* b, int n) {
  const int32_t pos = b->pos, byte = pos >> 3;
  // Four bytes always suffice: at most 7 bits precede the field and 24 belong to it, 31 in total.
  // Reads too near the end fall through to ac3dec_get_bits.
  if (pos >= 0 && pos + n <= b->end && byte + 3 <= (b->end - 1) >> 3) {
    const uint8_t* p = b->p;
    const int32_t sw = b->swap;
    const uint32_t w = static_cast<uint32_t>(p[byte ^ sw]) << 24 | static_cast<uint32_t>(p[(byte + 1) ^ sw]) << 16 |
                       static_cast<uint32_t>(p[(byte + 2) ^ sw]) << 8 | p[(byte + 3) ^ sw];
    b->pos = pos + n;
    // At pos 13 with n 5, the word starts at byte 1; shifting left by 5 drops the bits already
    // read and right by 27 leaves the five wanted. n must not be 0, as a 32-bit shift is
    // undefined.
    return (w << (pos & 7)) >> (32 - n);
  }
  return ac3dec_get_bits(b, n);
}

// The three exponent differences (-2..2) of each 7-bit group code below 125.
struct exp_deltas_t {
  int8_t d[125][3];
  // A code is a three-digit base-5 number, each digit offset by 2. Code 57 has the digits 2, 1, 2
  // and so gives the differences 0, -1, 0.
  constexpr exp_deltas_t() : d() {
    for (int v = 0; v < 125; ++v) {
      d[v][0] = static_cast<int8_t>(v / 25 - 2);
      d[v][1] = static_cast<int8_t>((v % 25) / 5 - 2);
      d[v][2] = static_cast<int8_t>(v % 5 - 2);
    }
  }
};
constexpr exp_deltas_t kExpDeltas;

// Groups of kGroup (1, 2 or 4) exponents per difference from absexp on.
template <int kGroup>
int decode_exp_groups(ac3dec_bits_t* b, int absexp, int ngrps, int8_t* out) {
  // The starting exponent itself is not written to out; the first value written already includes
  // the first difference. A failure leaves the values written so far in out.
  int prev = absexp;
  for (int g = 0; g < ngrps; ++g) {
    int v = static_cast<int>(read_bits(b, 7));
    // Seven bits can hold 125 to 127, which would index past the difference table.
    if (v >= 125) return -1;
    for (int m = 0; m < 3; ++m) {
      prev += kExpDeltas.d[v][m];
      if (prev < 0 || prev > 24) return -1;
      for (int r = 0; r < kGroup; ++r) out[r] = static_cast<int8_t>(prev);
      out += kGroup;
    }
  }
  return 0;
}

}  // namespace

void ac3dec_dynrng_gain(int32_t drc, int dialnorm, int dialnorm_on, int32_t user_gain, int32_t* mant, int* exp) {
  // The 20 fraction bits go below a fixed leading 0.5, so m starts in 0.5..1 as Q31. A word of 0
  // gives mantissa 0.5 and exponent 1, which is unity gain.
  int32_t m = 0x40000000 + static_cast<int32_t>(((static_cast<uint32_t>(drc) >> 7) & 0xfffff) << 10);
  int e = (drc >> 27) + 1;
  if (dialnorm_on) {
    // 10^((dialnorm - 31) / 20): 6 dB per exponent step, a mantissa per dB.
    static const int32_t kDb[6] = {0x7fffffff, 0x721482c0, 0x65ac8c2f, 0x5a9df7ac, 0x50c335d4, 0x47faccf0};
    // Dialnorm 24 gives 7 dB of attenuation: table entry 1 takes off 1 dB and the exponent drops
    // by 1 for the other 6.
    int att = 31 - (dialnorm == 0 ? 31 : dialnorm);
    // Unity is skipped, not multiplied: the product with 0x7fffffff would lose one unit and turn
    // an exact 0.5 into 0x3fffffff, which ac3dec_block_gains would no longer recognise as a power
    // of two.
    if (kDb[att % 6] != 0x7fffffff) m = static_cast<int32_t>((static_cast<int64_t>(m) * kDb[att % 6]) >> 31);
    e -= att / 6;
  }
  if (user_gain != 0x7fffffff) m = static_cast<int32_t>((static_cast<int64_t>(m) * user_gain) >> 31);
  // A zero mantissa could never reach 0.5 in the normalising loop below, so silence leaves here
  // with a fixed, very small exponent.
  if (m <= 0) {
    *mant = 0;
    *exp = -64;
    return;
  }
  while (m < 0x40000000) m <<= 1, --e;
  *mant = m;
  *exp = e;
}

// Call after ac3dec_parse_audblk for the same block: rematinu, gainrng and the dynrng words come
// from there. In dual mono each program gets its own gain; otherwise the gain of program 0 serves
// all channels.
void ac3dec_block_gains(ac3dec_state_t* s, const ac3dec_settings_t* set) {
  int32_t gm[2];
  int ge[2];
  for (int prog = 0; prog < (s->acmod == 0 ? 2 : 1); ++prog) {
    int compre = prog ? s->compr2e : s->compre;
    int32_t w;
    // RF mode uses compr only if the frame carries it and otherwise falls back to the block's
    // dynrng.
    if (set->comp_mode == 3 && compre) {
      // compr has a 4-bit exponent and dynrng a 3-bit one, so the factors 2^15 and 2^14 both put
      // the exponent's lowest bit at bit 27, with the sign extended above. A compr byte of 0x10
      // becomes 0x08000000: exponent 1, hence a gain of 2.
      w = (prog ? s->compr2 : s->compr) * (1 << 15);
    } else {
      w = (prog ? s->dynrng2 : s->dynrng) * (1 << 14);
      if (set->comp_mode < 2) {  // custom modes scale the cut and the boost
        // The sign of the word tells cut from boost, since its exponent is in the top bits.
        int32_t k = w < 0 ? set->cut : set->boost;
        if (k != 0x7fffffff) w = static_cast<int32_t>((static_cast<int64_t>(w) * k) >> 31);
      }
    }
    w &= ~0x7f;
    ac3dec_dynrng_gain(w, prog ? s->dialnorm2 : s->dialnorm, set->comp_mode != 0, set->user_gain, &gm[prog], &ge[prog]);
  }
  for (int ch = 0; ch < 7; ++ch) {
    int prog = s->acmod == 0 && ch == 1 ? 1 : 0;
    s->gain_mant[ch] = gm[prog];
    s->gain_exp[ch] = ge[prog];
    s->gain_shift[ch] = 0;
  }
  // The extra shift of each full-bandwidth channel; the LFE's code is 0.
  auto extra_shift = [](int code, int32_t mant, int exp) {
    // A mantissa of exactly 0.5 is a power of two one step below its exponent, hence the extra 1.
    // Unity gain (0.5, exponent 1) with code 2 gives 2 - 1 + 1 = 2.
    int shift = code - exp + (mant == 0x40000000);
    return shift < 0 ? 0 : (shift > 3 ? 3 : shift);
  };
  for (int ch = 0; ch < s->nfchans; ++ch) {
    int prog = s->acmod == 0 && ch == 1 ? 1 : 0;
    int code = s->gainrng[ch];
    // rematinu is set only for acmod 2, where both channels share one gain, so the common code
    // gives both the same shift.
    if (s->rematinu && ch < 2) code = s->gainrng[0] < s->gainrng[1] ? s->gainrng[0] : s->gainrng[1];
    s->gain_shift[ch] = extra_shift(code, gm[prog], ge[prog]);
  }
  if (s->lfeon) s->gain_shift[6] = extra_shift(0, gm[0], ge[0]);
}

// n (0..24) bits MSB first; bits past the end read as 0.
uint32_t ac3dec_get_bits(ac3dec_bits_t* b, int n) {
  if (n <= 0) return 0;
  const int32_t pos = b->pos;
  // The position moves on even when the read crosses the end; ac3dec_parse_audblk relies on this
  // for its overrun test.
  b->pos += n;
  if (pos + n <= b->end && pos >= 0) {
    // Four bytes from the byte holding the first bit (the frame buffer is
    // read only inside the frame: the bytes past its end count as 0).
    const int32_t byte = pos >> 3, last = (b->end - 1) >> 3;
    const uint8_t* p = b->p;
    const int32_t sw = b->swap;
    uint32_t w;
    if (byte + 3 <= last) {
      w = static_cast<uint32_t>(p[byte ^ sw]) << 24 | static_cast<uint32_t>(p[(byte + 1) ^ sw]) << 16 |
          static_cast<uint32_t>(p[(byte + 2) ^ sw]) << 8 | p[(byte + 3) ^ sw];
    } else {
      w = 0;
      // With end at bit 16, a read of 6 bits at position 10 loads byte 1 and fills the three bytes
      // beyond the frame with 0.
      for (int i = 0; i < 4; ++i) w = (w << 8) | (byte + i <= last ? p[(byte + i) ^ sw] : 0u);
    }
    return (w << (pos & 7)) >> (32 - n);
  }
  uint32_t v = 0;
  // A read that straddles the end goes bit by bit, keeping its valid leading bits and adding zeros
  // after them.
  for (int32_t q = pos; q < pos + n; ++q)
    v = (v << 1) | (q >= 0 && q < b->end ? (b->p[(q >> 3) ^ b->swap] >> (7 - (q & 7))) & 1u : 0u);
  return v;
}

uint16_t ac3dec_get_bits_left(ac3dec_bits_t* b, int n) {
  if (n > 16) {
    b->error |= 0x20;
    return 0;
  }
  return static_cast<uint16_t>(ac3dec_get_bits(b, n) << (16 - n));
}

// A negative count is ignored, so the position cannot move backwards here. There is no check
// against the end.
void ac3dec_skip_bits(ac3dec_bits_t* b, int32_t n) { b->pos += n > 0 ? n : 0; }

int ac3dec_frame_words(int fscod, int frmsizecod) {
  if (fscod > 2 || frmsizecod >= 38) return 0;
  // Two consecutive frmsizecod values share one bit rate; they differ in length only at 44.1 kHz.
  int br = ac3enc::kBitrateKbps[frmsizecod >> 1];
  if (fscod == 0) return br * 2;
  if (fscod == 2) return br * 3;
  // A frame is 1536 samples, which at 44.1 kHz rarely fills whole words. At 128 kbit/s the
  // quotient 278.6 is cut to 278, and the odd code gives 279.
  return br * 96000 / 44100 + (frmsizecod & 1);
}

// Fields are stored as they are read, so a non-zero status leaves the state partly overwritten by
// the refused header.
int ac3dec_parse_bsi(ac3dec_state_t* s, ac3dec_bits_t* b) {
  if (ac3dec_get_bits(b, 16) != 0x0b77) return 1;
  ac3dec_skip_bits(b, 16);  // crc1
  s->fscod = static_cast<int>(ac3dec_get_bits(b, 2));
  s->frmsizecod = static_cast<int>(ac3dec_get_bits(b, 6));
  s->bsid = static_cast<int>(ac3dec_get_bits(b, 5));
  s->bsmod = static_cast<int>(ac3dec_get_bits(b, 3));
  s->acmod = static_cast<int>(ac3dec_get_bits(b, 3));
  // bsid lies at the same place in every syntax of the family (E-AC-3
  // puts its own fields in front of it): a later syntax is reported as
  // such, not by the AC-3 fields its bits happen to fill.
  if (s->bsid > 10) return 4;
  if (s->fscod == 3) return 2;
  if (s->frmsizecod >= 38) return 3;
  s->cmixlev = s->surmixlev = s->dsurmod = 0;
  // The centre level is present for acmod 3, 5 and 7: a centre channel together with others.
  if ((s->acmod & 1) && s->acmod != 1) s->cmixlev = static_cast<int>(ac3dec_get_bits(b, 2));
  if (s->acmod & 4) s->surmixlev = static_cast<int>(ac3dec_get_bits(b, 2));
  if (s->acmod == 2) s->dsurmod = static_cast<int>(ac3dec_get_bits(b, 2));
  s->lfeon = static_cast<int>(ac3dec_get_bits(b, 1));
  s->compre = s->compr2e = 0;
  s->compr = s->compr2 = 0;
  s->audprodie = 0;
  for (int pass = 0; pass < (s->acmod == 0 ? 2 : 1); ++pass) {
    int dn = static_cast<int>(ac3dec_get_bits(b, 5));
    int ce = static_cast<int>(ac3dec_get_bits(b, 1));
    int c = ce ? static_cast<int16_t>(ac3dec_get_bits_left(b, 8)) : 0;
    if (pass == 0) {
      s->dialnorm = dn, s->compre = ce, s->compr = c;
    } else {
      s->dialnorm2 = dn, s->compr2e = ce, s->compr2 = c;
    }
    if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, 8);  // langcod
    if (ac3dec_get_bits(b, 1)) {
      int v = static_cast<int>(ac3dec_get_bits(b, 7));
      // The second program's mixing level and room type are read to stay in step but not kept.
      if (pass == 0) s->mixlevel = v >> 2, s->roomtyp = v & 3, s->audprodie = 1;
    }
  }
  if (s->acmod != 0) s->dialnorm2 = s->dialnorm;
  s->copyrightb = static_cast<int>(ac3dec_get_bits(b, 1));
  s->origbs = static_cast<int>(ac3dec_get_bits(b, 1));
  s->xbsi1e = 0;
  // With bsid 6 the two optional 14-bit time code fields hold extended mix data instead. The five
  // fields below add up to 2 + 4 x 3 = 14 bits, so both layouts have the same length.
  if (s->bsid == 6) {
    s->xbsi1e = static_cast<int>(ac3dec_get_bits(b, 1));
    if (s->xbsi1e) {
      if (s->acmod >= 3) {
        s->dmixmod = static_cast<int>(ac3dec_get_bits(b, 2));
        s->ltrtcmixlev = static_cast<int>(ac3dec_get_bits(b, 3));
        s->ltrtsurmixlev = static_cast<int>(ac3dec_get_bits(b, 3));
        s->lorocmixlev = static_cast<int>(ac3dec_get_bits(b, 3));
        s->lorosurmixlev = static_cast<int>(ac3dec_get_bits(b, 3));
        if (s->ltrtsurmixlev < 3) s->ltrtsurmixlev = 3;
        if (s->lorosurmixlev < 3) s->lorosurmixlev = 3;
      } else {
        // The mix levels keep their old values here, so they may be used only while xbsi1e is set.
        s->xbsi1e = 0;  // no levels for streams that need no downmix
        ac3dec_skip_bits(b, 14);
      }
    }
    if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, 14);  // xbsi2: dsurexmod, dheadphonmod, adconvtyp, xbsi2, encinfo
  } else {
    if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, 14);  // timecod1
    if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, 14);  // timecod2
  }
  // The 6-bit length counts from 1: code 0 means one byte and 63 means 64 bytes.
  if (ac3dec_get_bits(b, 1)) ac3dec_skip_bits(b, (static_cast<int>(ac3dec_get_bits(b, 6)) + 1) * 8);
  return 0;
}

int ac3dec_frame_start(ac3dec_state_t* s, ac3dec_bits_t* b, const uint8_t* p, int32_t bits, int swap) {
  *b = ac3dec_bits_t{p, 0, bits, swap, 0};
  // On failure the reader is already set to the new frame, but the per-frame values and channel
  // counts below are still the old ones.
  const int st = ac3dec_parse_bsi(s, b);
  if (st) return st;
  // Per-frame values the blocks start from.
  s->dynrng = s->dynrng2 = 0;
  s->cpldeltnseg = 0;
  for (int& n : s->deltnseg) n = 0;
  s->cplext = 0;
  s->cplext_val = 7;
  for (int& v : s->cplext_band) v = 0;
  s->nfchans = kNfchans[s->acmod];
  s->nchans = s->nfchans + s->lfeon;
  return 0;
}

int ac3dec_parse_audblk(ac3dec_state_t* s, ac3dec_bits_t* b, int blk) {
  int nf = s->nfchans;
  // Block 0 must set every strategy of the frame; one it leaves to "reuse"
  // would take the previous frame's values. Such a block is parsed to its
  // end with its error bit set, and refused.
  int err = 0;
  for (int ch = 0; ch < nf; ++ch) s->blksw[ch] = static_cast<int>(read_bits(b, 1));
  for (int ch = 0; ch < nf; ++ch) s->dithflag[ch] = static_cast<int>(read_bits(b, 1));
  for (int pass = 0; pass < (s->acmod == 0 ? 2 : 1); ++pass)
    if (read_bits(b, 1)) {
      // A block without this word keeps the earlier block's gain; ac3dec_frame_start sets it to 0
      // for each frame.
      int v = static_cast<int16_t>(ac3dec_get_bits_left(b, 8));
      if (pass == 0) {
        s->dynrng = v;
        if (s->acmod != 0) s->dynrng2 = v;
      } else {
        s->dynrng2 = v;
      }
    }
  if (read_bits(b, 1)) {  // cplstre
    s->cplinu = static_cast<int>(read_bits(b, 1));
    if (s->cplinu) {
      for (int ch = 0; ch < nf; ++ch) s->chincpl[ch] = static_cast<int>(read_bits(b, 1));
      s->phsflginu = s->acmod == 2 ? static_cast<int>(read_bits(b, 1)) : 0;
      s->cplbegf = static_cast<int>(read_bits(b, 4));
      s->cplendf = static_cast<int>(read_bits(b, 4));
      // Begin 2 and end 5 give 6 sub-bands, covering coefficients 61 up to but excluding 133, 12
      // for each. The largest count, 18, is the size of the sub-band arrays.
      s->ncplsubnd = 3 + s->cplendf - s->cplbegf;
      if (s->ncplsubnd < 1) {
        s->cplinu = 0;  // never leave a coupling range that ends before it starts
        s->error |= err;
        return -1;
      }
      s->ncplbnd = s->ncplsubnd;
      s->cplbndstrc[0] = 0;
      for (int bnd = 1; bnd < s->ncplsubnd; ++bnd) {
        s->cplbndstrc[bnd] = static_cast<int>(read_bits(b, 1));
        // A set flag joins the sub-band to the one before it, so there is one band fewer with its
        // own coordinates.
        s->ncplbnd -= s->cplbndstrc[bnd];
      }
      s->cplstrtmant = 12 * s->cplbegf + 37;
      s->cplendmant = 12 * (s->cplendf + 3) + 37;
    } else {
      // Cleared because the bandwidth read below tests chincpl without looking at cplinu.
      for (int ch = 0; ch < nf; ++ch) s->chincpl[ch] = 0;
    }
  } else if (blk == 0) {
    err |= 0x100;
  }
  if (s->cplinu && s->acmod == 0) err |= 0x200;  // no coupling between two programs
  if (s->cplinu) {
    int any = 0;
    for (int ch = 0; ch < nf; ++ch) {
      if (!s->chincpl[ch]) continue;
      if (read_bits(b, 1)) {  // cplcoe
        any = 1;
        int mstr = static_cast<int>(read_bits(b, 2));
        for (int bnd = 0; bnd < s->ncplbnd; ++bnd) {
          int e = static_cast<int>(read_bits(b, 4));
          int m = ac3dec_get_bits_left(b, 4);  // the fraction mant / 16 in Q16
          // cplco = mant/16 (exp 15) or (mant + 16)/32, >> (exp + 3 mstr), times 8:
          // a Q27 mantissa and its shift, applied after the product so
          // small coordinates keep their bits.
          s->cplco[ch][bnd] = e == 15 ? m << 14 : (m + 0x10000) << 13;
          // With e 2, mstr 1 and a 4-bit mantissa of 4, cplco is 0x28000000 (5.0 in Q27) and the
          // shift is 5, a coordinate of 5/32. The formula agrees: 20/32 >> 5, times 8.
          s->cplsh[ch][bnd] = e + 3 * mstr;
        }
      }
    }
    if (s->acmod == 2 && s->phsflginu && any)
      for (int bnd = 0; bnd < s->ncplbnd; ++bnd)
        if (read_bits(b, 1)) s->cplco[1][bnd] = -s->cplco[1][bnd];
  }
  if (s->acmod == 2) {
    if (read_bits(b, 1)) {  // rematstr
      // Coupling that starts low leaves fewer rematrix bands below it: 2 for cplbegf 0, 3 for 1 or
      // 2, otherwise 4.
      s->nrematbd = !s->cplinu ? 4 : (s->cplbegf > 2 ? 4 : (s->cplbegf > 0 ? 3 : 2));
      for (int r = 0; r < s->nrematbd; ++r) s->rematflg[r] = static_cast<int>(read_bits(b, 1));
    } else if (blk == 0) {
      err |= 0x400;
    }
  }
  s->rematinu = 0;
  if (s->acmod == 2)
    for (int r = 0; r < s->nrematbd; ++r) s->rematinu |= s->rematflg[r];
  if (s->cplinu) s->cplexpstr = static_cast<int>(read_bits(b, 2));
  for (int ch = 0; ch < nf; ++ch) s->chexpstr[ch] = static_cast<int>(read_bits(b, 2));
  if (s->lfeon) s->lfeexpstr = static_cast<int>(read_bits(b, 1));
  if (blk == 0) {  // the first block of a frame carries new exponents for every channel in use
    if (s->cplinu && !s->cplexpstr) err |= 0x800;
    for (int ch = 0; ch < nf; ++ch)
      if (!s->chexpstr[ch]) err |= 0x1000;
    if (s->lfeon && !s->lfeexpstr) err |= 0x2000;
  }
  for (int ch = 0; ch < nf; ++ch)
    if (s->chexpstr[ch] && !s->chincpl[ch]) {
      int bw = static_cast<int>(read_bits(b, 6));
      // Code 60 ends at coefficient 253; code 63 would reach 262, past the 256 entries kept per
      // channel.
      if (bw > 60) {  // kept out of the state: later blocks reuse it
        s->error |= err;
        return -1;
      }
      s->chbwcod[ch] = bw;
    }
  for (int ch = 0; ch < nf; ++ch)
    s->endmant[ch] = s->chincpl[ch] && s->cplinu ? s->cplstrtmant : 37 + 3 * (s->chbwcod[ch] + 12);
  // The exponent groups: their places kept, the groups skipped.
  auto groups = [b](ac3dec_exp_rec_t* r, int strategy, int absexp, int ngrps) {
    // The position is recorded before the skip, so it points at the first group. The absolute
    // exponent must have been read by then.
    r->strategy = strategy, r->absexp = absexp, r->ngrps = ngrps, r->pos = b->pos;
    ac3dec_skip_bits(b, 7 * ngrps);
  };
  if (s->cplinu && s->cplexpstr) {
    int abs = static_cast<int>(read_bits(b, 4)) << 1;
    int gs = 1 << (s->cplexpstr - 1);
    // Coupling runs in whole sub-bands, so the division is exact: 72 coefficients in D25 make 72 /
    // 6 = 12 groups.
    groups(&s->exprec[5], s->cplexpstr, abs, (s->cplendmant - s->cplstrtmant) / (3 * gs));
  }
  for (int ch = 0; ch < nf; ++ch) {
    if (!s->chexpstr[ch]) continue;
    int gs = 1 << (s->chexpstr[ch] - 1);
    int end = s->endmant[ch];
    int abs = static_cast<int>(read_bits(b, 4));
    // Coefficient 0 takes the absolute exponent, so end - 1 remain, rounded up to whole groups.
    // With end 76 in D45, 75 exponents need (75 + 9) / 12 = 7 groups, which decode to 84 values:
    // out needs room for more than end - 1.
    groups(&s->exprec[ch], s->chexpstr[ch], abs, (end - 1 + 3 * gs - 3) / (3 * gs));
    s->gainrng[ch] = static_cast<int>(read_bits(b, 2));
  }
  // The LFE has a one-bit strategy, so new exponents are always D15; two groups give 6 exponents
  // after the absolute one.
  if (s->lfeon && s->lfeexpstr) groups(&s->exprec[6], 1, static_cast<int>(read_bits(b, 4)), 2);
  s->baie = static_cast<int>(read_bits(b, 1));
  if (s->baie) {
    s->sdcycod = static_cast<int>(read_bits(b, 2));
    s->fdcycod = static_cast<int>(read_bits(b, 2));
    s->sgaincod = static_cast<int>(read_bits(b, 2));
    s->dbpbcod = static_cast<int>(read_bits(b, 2));
    s->floorcod = static_cast<int>(read_bits(b, 3));
  } else if (blk == 0) {
    err |= 0x8000;
  }
  s->snroffste = static_cast<int>(read_bits(b, 1));
  if (s->snroffste) {
    s->csnroffst = static_cast<int>(read_bits(b, 6));
    if (s->cplinu) {
      s->cplfsnroffst = static_cast<int>(read_bits(b, 4));
      s->cplfgaincod = static_cast<int>(read_bits(b, 3));
    }
    for (int ch = 0; ch < nf; ++ch) {
      s->fsnroffst[ch] = static_cast<int>(read_bits(b, 4));
      s->fgaincod[ch] = static_cast<int>(read_bits(b, 3));
    }
    if (s->lfeon) {
      s->lfefsnroffst = static_cast<int>(read_bits(b, 4));
      s->lfefgaincod = static_cast<int>(read_bits(b, 3));
    }
  } else if (blk == 0) {
    err |= 0x10000;
  }
  s->cplleake = s->cplinu ? static_cast<int>(read_bits(b, 1)) : 0;
  if (s->cplleake) {
    s->cplfleak = static_cast<int>(read_bits(b, 3));
    s->cplsleak = static_cast<int>(read_bits(b, 3));
  } else if (blk == 0 && s->cplinu) {
    err |= 0x20000;
  }
  // Code 2 means no delta allocation, so a previous frame's segments cannot carry over when this
  // block sends none.
  if (blk == 0) {
    s->cpldeltbae = 2;
    for (int ch = 0; ch < nf; ++ch) s->deltbae[ch] = 2;
  }
  s->deltbaie = static_cast<int>(read_bits(b, 1));
  if (s->deltbaie) {
    if (s->cplinu) s->cpldeltbae = static_cast<int>(read_bits(b, 2));
    for (int ch = 0; ch < nf; ++ch) s->deltbae[ch] = static_cast<int>(read_bits(b, 2));
    if (s->cplinu && s->cpldeltbae == 1) {
      // The 3-bit count is stored less one, giving 1 to 8 segments, which just fits the arrays.
      // The codes of all channels come before the first segment list.
      s->cpldeltnseg = static_cast<int>(read_bits(b, 3)) + 1;
      for (int g = 0; g < s->cpldeltnseg; ++g) {
        s->cpldeltoffst[g] = static_cast<int>(read_bits(b, 5));
        s->cpldeltlen[g] = static_cast<int>(read_bits(b, 4));
        s->cpldeltba[g] = static_cast<int>(read_bits(b, 3));
      }
    }
    for (int ch = 0; ch < nf; ++ch)
      if (s->deltbae[ch] == 1) {
        s->deltnseg[ch] = static_cast<int>(read_bits(b, 3)) + 1;
        for (int g = 0; g < s->deltnseg[ch]; ++g) {
          s->deltoffst[ch][g] = static_cast<int>(read_bits(b, 5));
          s->deltlen[ch][g] = static_cast<int>(read_bits(b, 4));
          s->deltba[ch][g] = static_cast<int>(read_bits(b, 3));
        }
      }
  }
  if (read_bits(b, 1)) {  // skip field
    int32_t skip = static_cast<int32_t>(read_bits(b, 9)) * 8;
    // Without coupling the skip data is passed over unread.
    if (skip > 0 && s->cplinu) {
      // Coupling extension in the first bits of the skip data.
      int32_t at = b->pos;
      s->cplext = static_cast<int>(read_bits(b, 1));
      if (s->cplext) {
        s->cplext_val = static_cast<int>(read_bits(b, 3));
        if (read_bits(b, 1)) {
          for (int sb = 0; sb < s->ncplsubnd; ++sb)
            s->cplext_band[sb] =
                sb > 0 && s->cplbndstrc[sb] ? s->cplext_band[sb - 1] : static_cast<int>(read_bits(b, 4));
        } else {
          int v = static_cast<int>(read_bits(b, 4));
          // One value serves the whole coupling range. In the other branch a sub-band joined to
          // its predecessor copies that value and uses no bits.
          for (int sb = 0; sb < s->ncplsubnd; ++sb) s->cplext_band[sb] = v;
        }
      }
      // Only the unread rest is skipped. With 2 skip bytes and a single shared value, 1 + 3 + 1 +
      // 4 = 9 bits are used and 7 remain.
      skip -= b->pos - at;
      if (skip < 0) {  // the extension ran past the skip data
        s->error |= err;
        return -1;
      }
    }
    ac3dec_skip_bits(b, skip);
  }
  s->error |= err;
  // Zeros read past the end can look like valid fields, so a truncated block is caught here by its
  // position.
  return err || b->pos > b->end ? -1 : 0;
}

int ac3dec_exp_decode(const ac3dec_bits_t* f, const ac3dec_exp_rec_t* rec, int8_t* out) {
  // Works on a copy of the reader, so the caller's position stays where it was, for instance at
  // the mantissas.
  ac3dec_bits_t b = *f;
  b.pos = rec->pos;
  if (rec->strategy == 1) return decode_exp_groups<1>(&b, rec->absexp, rec->ngrps, out);
  if (rec->strategy == 2) return decode_exp_groups<2>(&b, rec->absexp, rec->ngrps, out);
  // Strategy 3 lands here. The parse records a channel only when its strategy is non-zero, so a
  // reused one leaves the earlier record in place.
  return decode_exp_groups<4>(&b, rec->absexp, rec->ngrps, out);
}

}  // namespace ac3dec
