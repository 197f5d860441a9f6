// AC-3 decoder block decode: everything done with one parsed audio block
// to give 256 samples per output channel. Per channel in stream order
// (the two channels of a rematrixed 2/0 block both first): exponents, bit
// allocation and mantissas with dither (ac3dec_channel, ac3dec_lfe),
// rematrixing, the inverse transform and window, the mix into the
// outputs.
//
// The coupling channel's mantissas are not stored: every coupled channel
// reads them again from where the first coupled channel found them.
#pragma once
#include <cstdint>

#include "ac3dec_mix.h"
#include "ac3dec_parse.h"

namespace ac3dec {

// The mantissas' bit reader: the next bits left-aligned in a 64-bit word,
// refilled four bytes at a time inside the frame (bytes and bits past its
// end read as 0, as in ac3dec_get_bits). The stream position is
// byte x 8 - n at any time.
struct ac3dec_mbits_t {
  uint64_t acc;
  int32_t n;     // bits held in acc
  int32_t byte;  // next byte to load
  int32_t full;  // bytes wholly inside the frame
  const uint8_t* p;
  int32_t sw, end;
};

// Grouped mantissas (bap 1, 2 and 4: three, three and two values per
// code) still to be used, shared by the channels in stream order.
struct ac3dec_groups_t {
  int n1, n2, n4;
  int32_t v1[3], v2[3], v4[2];
};

// One block's decode.
struct ac3dec_block_t {
  ac3dec_state_t* s;
  const ac3dec_settings_t* set;
  ac3dec_bits_t* b;  // the frame: at the first mantissa on entry, past the block on return
  int16_t* dither;   // generator state, kept across blocks and frames
  ac3dec_out_t* out;
  ac3dec_mbits_t mb;
  ac3dec_groups_t gs;
  ac3dec_mbits_t cpl_mb;  // reader and groups where the coupling mantissas start
  ac3dec_groups_t cpl_gs;
  int cpl_read;  // the coupling mantissas have been met in this block
  // Bit-allocation parameters of the block.
  int sdecay, fdecay, sgain, dbknee, floor;
  int all_zero;       // csnroffst and every fine SNR offset in use are 0
  int16_t delta[50];  // delta bit allocation of the channel being allocated
  int has_delta;
  int shift;   // reduced-rate shift (bsid 9: 1, 10: 2)
  int failed;  // a channel's exponents did not decode: the rest is silent
};

// Decodes the block d->s has parsed into the output areas of d->out.
// 0, or -1 when exponents failed to decode or the mantissas ran past the
// frame (the block's outputs are written all the same).
int ac3dec_decode_block(ac3dec_block_t* d);
// Full-bandwidth channel ch into s->coef[ch] (Q30 transform coefficients,
// gain applied): its exponents if new, bit allocation (when anything it
// depends on is new in this block) and mantissas, then for a coupled
// channel its share of the coupling channel. 0 or -1.
int ac3dec_channel(ac3dec_block_t* d, int ch);
// The LFE channel (7 bins) into s->coef[6]. 0 or -1.
int ac3dec_lfe(ac3dec_block_t* d);
// The delta bit allocation's 50 band offsets from its segments: zero,
// then per segment the band advances by offsets[seg] and the next
// lengths[seg] bands get -512, -384, -256, -128, 128, 256, 384 or 512 for
// values[seg] 0..7. Bands of 50 or more set error bit 0x10 and are not
// written.
void ac3dec_delta_ba(const int* offsets, const int* lengths, const int* values, int nseg, int16_t* delta, int* error);
// Bit allocation of channel ch (0..4) from its exponents, then its
// mantissas; ac3dec_mant_fbw the mantissas alone on the kept bap values.
void ac3dec_bap_mant_fbw(ac3dec_block_t* d, int ch);
void ac3dec_mant_fbw(ac3dec_block_t* d, int ch);
// The same for the coupling channel, its values scaled by coupled
// channel ch's coordinates into s->coef[ch].
void ac3dec_bap_mant_cpl(ac3dec_block_t* d, int ch);
void ac3dec_mant_cpl(ac3dec_block_t* d, int ch);
// Bit allocation and mantissas of the LFE channel.
void ac3dec_bap_mant_lfe(ac3dec_block_t* d);
// 2/0 rematrixing of s->coef[0] and [1] in the flagged bands: left + right,
// left - right, saturated.
void ac3dec_rematrix(ac3dec_state_t* s);
// Coupling coordinates of channel ch adjusted by the skip-field extension.
void ac3dec_cpl_adjust(ac3dec_state_t* s, const ac3dec_settings_t* set, int ch, int32_t* co, int* sh);

}  // namespace ac3dec
