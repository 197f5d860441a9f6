/*
 * Developer command channel of the AC-3 encoder: runs encoder stages and
 * reads or writes encoder variables by number, for a development host.
 *
 * Request: 16-bit words {n, command, fields..., CRC-16 of words 0..n-2};
 * n below 256. Command bits 14-15 select the class: 0 run stage (bits
 * 7-13), 2 write variable (bits 0-6), 3 read variable (bits 0-6).
 * Read/write layout: word 2-4 indices, 5 count, 6 width (1-16), 7 form
 * (0 unsigned, 1 signed, 2 32-bit), 8.. the values of a write.
 * Every index and count is checked against the variable's dimensions.
 * Stages: 0 frame set-up; the analysis of the selected block and channel
 * one step at a time: 1 input (halving and level measurement), 2 the
 * block's downmix level (3/2), 3 transient filter, 4 transient detection
 * (first pass, every block and channel), 5 final block switch, gain range
 * and dither flag, 6 window and transform (second pass); 34 the LFE's input
 * and transform of the selected block (refused without LFE); 7 analysis,
 * 8 dynamic range, 10 coding
 * decisions (11-17 one step at a time; 14, the coupling coordinates, also
 * as 18 band powers, 19 coordinate sharing, 9 coordinates and coupling
 * channel), 20 bit allocation and side
 * information, 21 SNR offset search, 30 packing, 33 the whole frame; the
 * bit allocation and packing step by step: 22 normalisation of the selected
 * block, 23 masks, 24 sync and bit-stream information, 25 sync information
 * alone at the current output position, 26 side-information count and fit,
 * 27 exponent groups, 28 side information, 29 mantissa quantisation and 31
 * mantissa output of the selected block, 32 trailer and CRC words. The
 * selected block is the variable AC3V_SEL_BLOCK, the selected channel
 * (a coded full-band channel) AC3V_SEL_CHANNEL. 0x807F re-reads the
 * parameter record (set-up again);
 * 0xC07F reads an identification block with the tag 0x302.
 * Results: 0 done, 1 CRC mismatch, 2 refused, 3 bad length.
 */
#pragma once

#include "src/audio/ac3enc/ac3enc.h"

#define AC3_HOST_MAX_WORDS 256

// Serves the request of p into p->response (at most AC3_HOST_MAX_WORDS
// words). Only called while ac3_enc_host_enabled is set.
void ac3_enc_host_command(const ac3_enc_param_t* p);

// Runs developer stage number stage (above): 0, or 2 for a number it does
// not run, a selected block out of range, or a stage after a failed one.
int ac3_enc_run_stage(int stage, const ac3_enc_param_t* p);

// Address of element (i0, i1, i2) of encoder variable number when count
// elements from there lie inside the variable (else null), with its element
// size in bytes (1, 2 or 4) and whether a developer may write it.
void* ac3_enc_var_address(int number, uint16_t i0, uint16_t i1, uint16_t i2, uint16_t count, uint8_t* size,
                          uint8_t* writable);

// Variable numbers of the channel.
enum {
  AC3V_ACMOD = 0,
  AC3V_LFEON,
  AC3V_NFCHANS,
  AC3V_FSCOD,
  AC3V_FRMSIZECOD,
  AC3V_CHBWCOD,
  AC3V_CPLBEGF,
  AC3V_CPLENDF,
  AC3V_SEL_BLOCK,    // block of the per-block developer stages
  AC3V_SEL_CHANNEL,  // coded full-band channel of the per-channel stages
  AC3V_BLKSW = 10,
  AC3V_DITHFLAG,
  AC3V_PRETRANS,
  AC3V_CPLINU,
  AC3V_CHINCPL,
  AC3V_REMATFLG,
  AC3V_EXPSTR,
  AC3V_NEWEXP,
  AC3V_EXPS = 20,
  AC3V_PSD,
  AC3V_MASK,
  AC3V_BAP,
  AC3V_CSNROFFST = 30,
  AC3V_FSNROFFST,
  AC3V_USED,
  AC3V_SIDE,
  AC3V_SKIPL,
  AC3V_PROBES,
  AC3V_NPROBES,
  AC3V_COEF = 40,
  AC3V_LEVELS,
  AC3V_ENERGY,
  AC3V_BLOCK_LEVEL,
  AC3V_GAINRNG,
  AC3V_COUNT = 100
};
