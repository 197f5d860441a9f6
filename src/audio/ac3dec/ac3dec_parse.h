// AC-3 (ATSC A/52) decoder: bit reader, syncinfo / bit stream information,
// audio block syntax and the per-frame decoder state.
#pragma once
#include <cstdint>

namespace ac3dec {

constexpr int kMaxCh = 5;

// Reads the bytes p[k ^ swap]: swap 0 for a frame in A/52 byte order,
// 1 for a frame held as little-endian 16-bit words.
struct ac3dec_bits_t {
  const uint8_t* p;
  int32_t pos, end;  // bits
  int32_t swap;
  int32_t error;  // 0x20: a left-aligned read of more than 16 bits was asked for
};
uint32_t ac3dec_get_bits(ac3dec_bits_t* b, int n);
// n (0..16) bits into the top of a 16-bit field, the rest 0: the form of
// the fields that are fractions (dynrng, compr, coupling-coordinate
// mantissas); as int16_t a signed fraction. More than 16 bits read nothing
// and set error 0x20.
uint16_t ac3dec_get_bits_left(ac3dec_bits_t* b, int n);
void ac3dec_skip_bits(ac3dec_bits_t* b, int32_t n);

// Where the exponent groups of one channel lie in the frame: the parse
// skips them, the block decode reads them (ac3dec_exp_decode).
struct ac3dec_exp_rec_t {
  int strategy;  // 1 D15, 2 D25, 3 D45
  int ngrps;
  int absexp;   // the running exponent's start (coupling: the 4-bit value doubled)
  int32_t pos;  // bit position of the first group
};

struct ac3dec_state_t {
  // syncinfo and BSI
  int fscod, frmsizecod, bsid, bsmod, acmod, cmixlev, surmixlev, dsurmod, lfeon, dialnorm;
  int compr, compr2;  // left-aligned 16-bit words (compr << 8), 0 when absent
  int audprodie, mixlevel, roomtyp, copyrightb, origbs;
  int compre, dialnorm2, compr2e;
  // Annex D (bsid 6) extended BSI: downmix preference and mix levels.
  int xbsi1e, dmixmod, ltrtcmixlev, ltrtsurmixlev, lorocmixlev, lorosurmixlev;
  int nfchans, nchans;  // full-bandwidth channels; with the LFE
  // audio block
  int blksw[kMaxCh], dithflag[kMaxCh];
  int dynrng, dynrng2;  // left-aligned words (dynrng << 8), 0 when absent
  int cplinu, chincpl[kMaxCh], phsflginu, cplbegf, cplendf, ncplsubnd, ncplbnd, cplbndstrc[18];
  int cplstrtmant, cplendmant;
  int32_t cplco[kMaxCh][18];  // Q27 coupling-coordinate mantissas (x 8 included)
  int cplsh[kMaxCh][18];      // and their right shifts
  int rematflg[4], nrematbd;
  int rematinu;  // 2/0 rematrixing in use in the block: a rematflg set
  int cplexpstr, chexpstr[kMaxCh], lfeexpstr, chbwcod[kMaxCh], gainrng[kMaxCh];
  int endmant[kMaxCh];
  int sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
  int csnroffst, cplfsnroffst, cplfgaincod, fsnroffst[kMaxCh], fgaincod[kMaxCh], lfefsnroffst, lfefgaincod;
  int cplfleak, cplsleak;
  // The block carries new bit-allocation parameters, SNR offsets, leak
  // values or delta bit allocation (otherwise the earlier block's stand).
  int baie, snroffste, cplleake, deltbaie;
  int cpldeltbae, deltbae[kMaxCh];
  int cpldeltnseg, cpldeltoffst[8], cpldeltlen[8], cpldeltba[8];
  int deltnseg[kMaxCh], deltoffst[kMaxCh][8], deltlen[kMaxCh][8], deltba[kMaxCh][8];
  // exponents and bit allocation per channel (0..4 full bandwidth, 5 coupling, 6 LFE)
  ac3dec_exp_rec_t exprec[7];
  int8_t exps[7][256];
  uint8_t bap[7][256];
  int32_t coef[7][256];  // Q30 transform coefficients
  // Skip-field extension: flag, 3-bit value (7 none) and a value per
  // coupling sub-band.
  int cplext, cplext_val, cplext_band[18];
  // Gain of each channel (0..4 full bandwidth, 6 LFE; 5 unused): Q31
  // mantissa 0.5..1 and exponent, value = mant x 2^exp.
  int32_t gain_mant[7];
  int gain_exp[7];
  // Extra shift 0..3 of each channel's coefficients (from its gain-range
  // code and gain): they come out that many bits larger and the transform
  // takes the shift off again.
  int gain_shift[7];
  int error;  // error word: bits of the block parse and decode, cleared by the caller
};

// Gain settings of the decoder (from the decoder object).
struct ac3dec_settings_t {
  int comp_mode;       // 0 custom, 1 custom with dialogue normalisation, 2 line, 3 RF
  int32_t cut, boost;  // Q31 scales of the dynamic-range cut and boost (custom modes)
  int32_t user_gain;   // Q31, 0x7fffffff unity
  int out_mode;        // output configuration, A/52 acmod numbering
  int stereo_mode;     // two-channel downmix: 0 automatic, 1 Lt/Rt, 2 Lo/Ro
  int dual_mono;       // 0 both, 1 first, 2 second, 3 mixed
  int lfe_out;         // 1: the LFE channel is output
};

// Dynamic-range word (bits 31..27 signed exponent - 1, bits 26..7 fraction)
// and dialnorm (1..31; 0 = 31) to a gain, dialogue normalisation on or off.
void ac3dec_dynrng_gain(int32_t drc, int dialnorm, int dialnorm_on, int32_t user_gain, int32_t* mant, int* exp);
// Block gains of every channel from the block's dynrng / compr words, and
// each channel's extra shift: gainrng - gain exponent (+1 for a mantissa of
// exactly 0.5), limited to 0..3; the rematrixed channels of 2/0 take the
// smaller of their two codes, the LFE channel code 0.
void ac3dec_block_gains(ac3dec_state_t* s, const ac3dec_settings_t* set);

// Frame size in 16-bit words, 0 for invalid codes.
int ac3dec_frame_words(int fscod, int frmsizecod);
// syncinfo and BSI from the frame start: 0, or the status code (1 sync,
// 2 fscod 3, 3 frmsizecod >= 38, 4 bsid above 10).
int ac3dec_parse_bsi(ac3dec_state_t* s, ac3dec_bits_t* b);
// Block 0 of a frame: points b at the frame (bits long, p[k ^ swap] its
// byte k), parses its syncinfo and BSI and sets the values the blocks
// start from (no dynamic range, no delta bit allocation, no skip-field
// extension) and the channel counts. 0, or the status of ac3dec_parse_bsi.
int ac3dec_frame_start(ac3dec_state_t* s, ac3dec_bits_t* b, const uint8_t* p, int32_t bits, int swap);
// One audio block's side information up to its mantissas (b left at the
// first mantissa; the exponent groups skipped, their places kept in
// s->exprec). 0, or -1 for a block that cannot be decoded. Into
// s->error it ORs 0x200 for coupling in dual mono and, for a block 0 that
// leaves a strategy of the frame unset, 0x100 (no cplstre), 0x400 (no
// rematstr, 2/0), 0x800 (cplexpstr reuse), 0x1000 (a chexpstr reuse),
// 0x2000 (lfeexpstr reuse), 0x8000 (no baie), 0x10000 (no snroffste) or
// 0x20000 (no cplleake with coupling); such a block is still parsed to its
// end and then refused (-1).
int ac3dec_parse_audblk(ac3dec_state_t* s, ac3dec_bits_t* b, int blk);
// Exponents from the groups rec points at in the frame f: each 7-bit
// group holds three differences (-2..2) from the running exponent, each
// written 1 (D15), 2 (D25) or 4 (D45) times from out on. 0, or -1 for a
// group code above 124 or an exponent outside 0..24.
int ac3dec_exp_decode(const ac3dec_bits_t* f, const ac3dec_exp_rec_t* rec, int8_t* out);

}  // namespace ac3dec
