/*
 * AC-3 (ATSC A/52) encoder library: 1536 PCM samples per channel in, one
 * sync frame out per call. Fixed point only; one instance, its state in
 * static memory and in the work areas its caller hands over.
 *
 * Entry: ac3_enc_command() with a command record; task context, one caller
 * at a time (the audio encode task), no blocking, no allocation.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Commands and reply tags. */
#define AC3_ENC_CMD_RESET 0x00
#define AC3_ENC_CMD_ENCODE 0x11
#define AC3_ENC_TAG 0x302

/* Status codes (reply status). */
#define AC3_ENC_OK 0
#define AC3_ENC_ERR_RATE 1     /* bit rate not allowed, or side info too big */
#define AC3_ENC_ERR_CONFIG 3   /* no configuration entry */
#define AC3_ENC_ERR_FSCOD 4    /* sample rate not 48 kHz */
#define AC3_ENC_ERR_ACMOD 5    /* channel mode not supported */
#define AC3_ENC_ERR_LFE 6      /* LFE without 3/2 */
#define AC3_ENC_ERR_DRC2 7     /* second-programme DRC without 1+1 */
#define AC3_ENC_ERR_DIALNORM 8 /* DRC with a dialnorm other than 31 */

/* Error bits ORed into the caller's error word. */
#define AC3E_FSCOD 0x1u
#define AC3E_ACMOD 0x2u
#define AC3E_RATE 0x4u
#define AC3E_DRC2 0x8u
#define AC3E_DIALNORM 0x10u
#define AC3E_LFE 0x20u
#define AC3E_TRAILER 0x40u
#define AC3E_CPLCOORD 0x80u
#define AC3E_EXPSETS 0x100u
#define AC3E_D45SHORT 0x800u
#define AC3E_FFT 0x1000u
#define AC3E_CHBWCOD 0x2000u
#define AC3E_MANT 0x10000u
#define AC3E_EXPGROUP 0x20000u
#define AC3E_MANTBITS 0x40000u
#define AC3E_BITS 0x80000u
#define AC3E_SIDE_FRAME 0x100000u
#define AC3E_SIDE_58 0x200000u
#define AC3E_SIDE_38 0x400000u
#define AC3E_BLOCKLEN 0x800000u

typedef struct ac3_enc_cmd {
  uint16_t command; /* 0 reset, 0x11 encode */
  uint16_t option;  /* 0 encode; other values suppress it and become the status */
  struct ac3_enc_param* param;
  uint32_t spare;
} ac3_enc_cmd_t;

typedef struct ac3_enc_result {
  uint16_t count;       /* 8 */
  uint16_t frame_words; /* frame length in 16-bit words, 0 on failure */
  uint16_t* end;        /* output position after the frame */
  uint16_t band_code;   /* bandwidth index - 3 */
  int16_t* levels;      /* six Q15 peak levels, one per input slot */
  uint16_t level_byte;
  uint16_t dynrng_byte;
  uint16_t compr_byte;
} ac3_enc_result_t;

typedef struct ac3_enc_reply {
  uint16_t tag;    /* 0x302, or 0xffff for an unknown command */
  uint16_t status; /* 0 success, else a status code */
  ac3_enc_result_t* result;
} ac3_enc_reply_t;

typedef struct ac3_enc_param {
  uint16_t field_count;    /* 11 */
  int32_t* const* inputs;  /* six slots: L, C, R, Ls, Rs, LFE; 1536 samples */
  const uint16_t* strides; /* per slot, in 32-bit words */
  const void* spare;
  uint16_t config;  /* 0-2 acmod, 3 lfeon, 10 drc2, 11 drc, 12-13 fscod */
  uint16_t* output; /* frame, 16-bit words */
  uint16_t spare16;
  uint16_t rate;           /* bits 8-13 frmsizecod */
  uint16_t options;        /* 0-4 dialnorm, 5-9 dialnorm2, 10 LFE low-pass */
  const uint16_t* request; /* developer command message; null to encode */
  uint16_t* response;      /* developer command response */
} ac3_enc_param_t;

/* Work areas of the caller (sizes in bytes); set before the reset. Area 1
 * holds the transform scratch, area 2 the transform coefficients of a
 * frame; areas 3 and 4 are reserved for the caller's layout. */
#define AC3_ENC_WORK1_BYTES 3072
#define AC3_ENC_WORK2_BYTES 36864
#define AC3_ENC_WORK3_BYTES 2160
#define AC3_ENC_WORK4_BYTES 30540
extern void* ac3_enc_work[4];

/* The caller's error word (bits above); the library only ORs bits in. A
 * null pointer sends them to the library's own word. */
extern uint32_t* ac3_enc_error_word;

/* The developer command channel is served only while this is 1; it is set
 * by the firmware's own set-up (the adapter's host mode), never from a
 * request. */
extern uint8_t ac3_enc_host_enabled;

/* Byte order of the output words: nonzero stores each word with its two
 * bytes exchanged (A/52 byte order on a little-endian CPU). */
extern uint32_t ac3_enc_swap;

void ac3_enc_command(ac3_enc_reply_t* reply, ac3_enc_cmd_t cmd);
void ac3_enc_frame(ac3_enc_reply_t* reply, ac3_enc_cmd_t cmd);

#ifdef __cplusplus
}
#endif
