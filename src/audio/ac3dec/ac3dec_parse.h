// AC-3 (ATSC A/52) decoder: bit reader, syncinfo / bit stream information,
// audio block syntax and the per-frame decoder state.
#pragma once
#include <cstdint>

namespace ac3dec {

constexpr int kMaxCh = 5;

struct ac3dec_bits_t {
  const uint8_t* p;
  int32_t pos, end;  // bits
};
uint32_t ac3dec_get_bits(ac3dec_bits_t* b, int n);
void ac3dec_skip_bits(ac3dec_bits_t* b, int32_t n);

struct ac3dec_state_t {
  // syncinfo and BSI
  int fscod, frmsizecod, bsid, bsmod, acmod, cmixlev, surmixlev, dsurmod, lfeon, dialnorm, compr;
  int audprodie, mixlevel, roomtyp, copyrightb, origbs;
  int nfchans;
  // audio block
  int blksw[kMaxCh], dithflag[kMaxCh];
  int dynrng;
  int cplinu, chincpl[kMaxCh], phsflginu, cplbegf, cplendf, ncplsubnd, ncplbnd, cplbndstrc[18];
  int cplstrtmant, cplendmant;
  int32_t cplco[kMaxCh][18];  // Q27 coupling coordinates (x 8 included)
  int rematflg[4], nrematbd;
  int cplexpstr, chexpstr[kMaxCh], lfeexpstr, chbwcod[kMaxCh];
  int endmant[kMaxCh];
  int sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
  int csnroffst, cplfsnroffst, cplfgaincod, fsnroffst[kMaxCh], fgaincod[kMaxCh], lfefsnroffst, lfefgaincod;
  int cplfleak, cplsleak;
  int cpldeltbae, deltbae[kMaxCh];
  int cpldeltnseg, cpldeltoffst[8], cpldeltlen[8], cpldeltba[8];
  int deltnseg[kMaxCh], deltoffst[kMaxCh][8], deltlen[kMaxCh][8], deltba[kMaxCh][8];
  // exponents and bit allocation per channel (0..4 full bandwidth, 5 coupling, 6 LFE)
  int8_t exps[7][256];
  uint8_t bap[7][256];
  int32_t coef[7][256];  // Q30 transform coefficients
  int error;
};

// Frame size in 16-bit words, 0 for invalid codes.
int ac3dec_frame_words(int fscod, int frmsizecod);
// syncinfo and BSI from the frame start: 0, or the status code (1 sync,
// 2 fscod 3, 3 frmsizecod >= 38, 4 bsid above 10).
int ac3dec_parse_bsi(ac3dec_state_t* s, ac3dec_bits_t* b);
// One audio block: side information, exponents, bit allocation and
// mantissas into s->coef (rematrixing and coupling applied). 0 or -1.
int ac3dec_parse_audblk(ac3dec_state_t* s, ac3dec_bits_t* b, int blk, uint16_t* dither);

}  // namespace ac3dec
