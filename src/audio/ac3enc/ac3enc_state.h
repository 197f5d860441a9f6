/*
 * The AC-3 encoder's one state record, shared by its stages: persistent
 * histories, the frame's configuration and the per-block decisions.
 * Channel index c: 0..4 full-bandwidth channels in coded order, 5 the
 * coupling channel, 6 the LFE.
 */
#pragma once

#include <stdint.h>

#include "src/audio/ac3enc/ac3enc.h"
#include "src/audio/ac3enc/ac3enc_kernels.h"

namespace ac3enc {

constexpr int kBlocks = 6;
constexpr int kFbw = 5;
constexpr int kCpl = 5;
constexpr int kLfe = 6;
constexpr int kChans = 7;
constexpr int kMaxCplBands = 18;
constexpr int kMaxProbes = 10;

struct State {
  // Persistent across frames.
  uint8_t initialised;
  uint8_t mode_changed;
  int16_t prev_acmod;
  int32_t lfe_filter_state[16];  // 4 sections x 4 words
  int32_t hp_state[6][8];        // per slot: 2 sections x 4 words
  int32_t seg_peaks[6][3];       // per slot: last segment peak of each level
  int32_t prev_energy[6];        // per slot
  int32_t prev_peak[6];          // per slot
  int32_t strongest[6];          // per slot
  int16_t strongest_blk[6];
  int16_t prev_blksw[6];
  uint8_t prev_rematflg[4];
  int16_t bits_share[6];    // per slot: share of its bins that carried bits last frame (Q8)
  int32_t history[6][256];  // per slot

  // The frame's configuration.
  int16_t acmod, lfeon, nfchans, fscod, frmsizecod;
  int16_t dialnorm, dialnorm2, drc, drc2, lfe_lowpass;
  int16_t words, w58;   // frame and first 5/8, 16-bit words
  int32_t T, T58, T38;  // the same in bits
  int16_t bw_index, chbwcod, cpl_table, cplbegf, cplendf, cplstrtmant, cplendmant;
  int16_t ncplsubnd, ncplbnd, cplbndstrc[kMaxCplBands], cplbnd_sub[kMaxCplBands];
  int32_t* in[6];  // coded channel inputs (LFE at 5)
  uint16_t stride[6];
  int16_t slot_of[6];  // input slot of each coded channel
  uint16_t* output;
  uint32_t status;

  // Analysis.
  uint8_t blksw[kBlocks][kFbw], pretrans[kBlocks][kFbw], dithflag[kBlocks][kFbw];
  int32_t energy[kBlocks][6];
  int32_t block_level[kBlocks][6];
  int32_t in_peak[kBlocks][6];       // largest |conditioned sample| of the block
  int32_t hp_ext[kBlocks][kFbw][8];  // high-passed block: each quarter's largest, smallest
  int16_t levels[6];                 // per input slot
  int32_t (*coef)[6][256];           // [block][coded channel] in work area 2

  // Coupling.
  uint8_t cplinu[kBlocks], chincpl[kBlocks][kFbw], cplstre[kBlocks], cplcoe[kBlocks][kFbw];
  int16_t mstrcplco[kBlocks][kFbw];
  int16_t cplcoexp[kBlocks][kFbw][kMaxCplBands], cplcomant[kBlocks][kFbw][kMaxCplBands];

  int32_t cplcoef[kBlocks][256];  // coupling channel

  // Rematrixing.
  uint8_t rematstr[kBlocks], rematflg[kBlocks][4];

  // Exponents.
  uint8_t newexp[kBlocks][kChans];
  uint8_t expstr[kBlocks][kChans];  // 0 reuse, 1 D15, 2 D25, 3 D45 (A/52 codes)
  int16_t endmant[kBlocks][kChans], startmant[kBlocks][kChans];
  int16_t exps[kBlocks][kChans][256];
  int16_t grp[kBlocks][kChans][256];  // grouped exponents
  int16_t ngrps[kBlocks][kChans];
  int16_t absexp[kBlocks][kChans];
  int16_t gainrng[kBlocks][kFbw];

  // Bit allocation.
  int16_t psd[kBlocks][kChans][256];
  int16_t mask[kBlocks][kChans][50];
  ac3enc_runs_t runs[kBlocks][kChans];  // psd runs by band, for the offset search
  int16_t bap_buf[2][kBlocks][kChans][256];
  uint8_t cur;  // which bap buffer is current
  uint8_t baie[kBlocks], snroffste[kBlocks], newba[kBlocks], cplleake[kBlocks], deltbaie[kBlocks];
  int16_t cplfleak[kBlocks], cplsleak[kBlocks];
  int32_t H, side[kBlocks], avail, used[kBlocks], best_used[kBlocks];
  int16_t skiple[kBlocks], skipl[kBlocks], skipbits[kBlocks];
  int32_t padding;
  int16_t csnroffst[kBlocks], fsnroffst[kBlocks][kChans];
  int16_t best_csnroffst[kBlocks], best_fsnroffst[kBlocks][kChans];
  int16_t probes[kMaxProbes];  // offsets tried by the last search
  int16_t nprobes;
  int16_t search_found;

  // Dynamic-range words of the frame (programme 1, and 2 in 1+1).
  int16_t dynrng[kBlocks], dynrng2[kBlocks], compr, compr2, level_word, level_word2;
  int16_t frame_dynrng[2];
  int32_t dmx_peak[kBlocks];  // 3/2: largest downmix sample of each block (1/8 scale)
  int32_t dmx_prev;           // the previous block's, across frames
  // Dynamic-range states per programme, kept from frame to frame.
  struct Drc {
    int32_t limit, limit_hold;       // peak limiter
    int32_t slow, fast, hold, flag;  // compressor
    int32_t limit2, limit2_hold;     // compr limiter
  } drc_state[2];

  // Block and coded channel the developer's per-block and per-channel
  // stages work on.
  int16_t sel_block, sel_channel;

  // Mantissas of the block being packed.
  int16_t qmant[kChans][256];
};

extern State g;

static inline int16_t (*bap_cur())[kChans][256] { return g.bap_buf[g.cur]; }

// Stages (in frame order).
void analysis_frame();
// The analysis of one block b of one coded channel ch (5: the LFE), in
// frame order: first pass input (and level measurement), the block's
// downmix level (3/2), transient filter and detection; second pass final
// block switch with gain range and dither flag, window and transform. The
// LFE's input and transform of a block together.
void analysis_input(int b, int ch);
void analysis_level(int b);
void analysis_filter(int b, int ch);
void analysis_transient(int b, int ch);
void analysis_dither(int b, int ch);
void analysis_transform(int b, int ch);
void analysis_lfe(int b);
void decide_frame();
// One step of the coding decisions, in frame order: 0 coupling use, 1
// bandwidths, 2 rematrixing, 3 coupling coordinates and channel, 4
// exponent extraction, 5 exponent strategies, 6 exponent sets.
constexpr int kDecideSteps = 7;
void decide_step(int step);
// Step 3 in three: the coupled channels' band powers, the coordinate
// sharing (runs of blocks), the coordinates and the coupling channel.
void cpl_powers();
void cpl_sharing();
void cpl_coordinates();
void drc_frame();  // dynamic-range words of the frame
void drc_reset();
// About -log2(v) / 48 for a Q31 v, as Q31 (v <= 0: the largest value).
int32_t drc_level(int32_t v);
// The status of the frame being coded (0 while it goes on).
uint32_t frame_status();
void set_frame_status(uint32_t status);

}  // namespace ac3enc

// The steps of a frame (frame order; block arguments 0-5). Frame driver:
void ac3_enc_setup();
void ac3_enc_read_params(const ac3_enc_param_t* p);
void ac3_enc_derive_frame(const ac3_enc_param_t* p);
void ac3_enc_fill_result(const ac3_enc_param_t* p, bool wrote);

// Analysis: the gain-range code of a full-band channel's block from its
// block level.
void ac3_enc_gain_range(int block, int channel);

// Bit allocation and packing.
void ac3_enc_normalise_block(int block);
void ac3_enc_masks();
void ac3_enc_write_syncinfo();
void ac3_enc_write_bsi();
void ac3_enc_write_header();    // frame start, sync and bit-stream information; H
int ac3_enc_count_side_info();  // side[], avail and the fit: 0 or status 1
// The SNR offset search and what it keeps: the offset search over its
// probe (bits to spare at offset a, < 0: no fit; the offsets tried are kept
// in g.probes), returning 1 when one fitted.
void ac3_enc_snr_search();
int ac3_enc_offset_search(int32_t (*probe)(int a));
int32_t ac3_enc_probe_offset(int a);
void ac3_enc_set_offsets(int a);
void ac3_enc_keep_best();
void ac3_enc_restore_best();
void ac3_enc_zero_allocation();
int32_t ac3_enc_skip_fields();  // skip fields and padding; the smallest margin
void ac3_enc_group_exponents(int block);
void ac3_enc_pack_block(int block);
void ac3_enc_quantise_mantissas(int block);
void ac3_enc_write_mantissas(int block);
void ac3_enc_write_aux();
void ac3_enc_write_crc();
