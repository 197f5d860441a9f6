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
 * Stages: 0 frame set-up, 7 analysis, 8 dynamic range, 10 coding
 * decisions, 20 masks and side information, 21 SNR offset search, 30
 * packing, 33 the whole frame; 0x807F re-reads the parameter record (set-up
 * again); 0xC07F reads an identification block with the tag 0x302.
 * Results: 0 done, 1 CRC mismatch, 2 refused, 3 bad length.
 */
#ifndef VIREO_AUDIO_AC3ENC_AC3ENC_HOST_H
#define VIREO_AUDIO_AC3ENC_AC3ENC_HOST_H

#include "src/audio/ac3enc/ac3enc.h"

#define AC3_HOST_MAX_WORDS 256

// Serves the request of p into p->response (at most AC3_HOST_MAX_WORDS
// words). Only called while ac3_enc_host_enabled is set.
void ac3_enc_host_command(const ac3_enc_param_t* p);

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

#endif
