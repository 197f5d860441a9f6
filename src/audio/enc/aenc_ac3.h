/*
 * The AC-3 encoder object of the audio encode task: hands the AC-3 encoder
 * library its work areas and a parameter record, spreads the interleaved
 * 32-bit input over six channel buffers in the library's channel order,
 * delays the surround channels when asked, and runs one library command per
 * frame. Task context (the encode task), one frame at a time.
 */
#pragma once

#include <stdint.h>

#include "src/audio/ac3enc/ac3enc.h"
#include "src/audio/enc/aenc_task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Work-buffer layout (byte offsets) of the AC-3 object. */
#define AENC_AC3_WORK1 0u
#define AENC_AC3_WORK2 3072u
#define AENC_AC3_WORK3 39936u
#define AENC_AC3_WORK4 42096u
#define AENC_AC3_CHANNELS 72636u /* six buffers of 1536 samples */
#define AENC_AC3_DELAY 109500u   /* two delay lines of 468 samples */
#define AENC_AC3_WORK_BYTES (AENC_AC3_DELAY + 2u * 468u * 4u)
#define AENC_AC3_SURROUND_DELAY 468u

typedef struct audio_lib_version {
  char revision[8];
  char location[128];
} audio_lib_version_t;

typedef struct ac3_enc_obj {
  uint32_t rate;
  uint16_t in_channels;    /* 2 or 6 */
  uint16_t coded_channels; /* set by the adapter */
  uint32_t bitrate;        /* bit/s */
  uint16_t acmod;          /* 0 1+1, 1 1/0, 2 2/0, 7 3/2 (3-6 coded as 7) */
  uint16_t drc;
  uint16_t drc2;
  uint32_t frames;
  uint32_t ac3_enc_error_bits; /* ORed in by the library */
  uint32_t coded_bits;
  uint8_t surround_delay;
  uint8_t lfe;
  uint8_t lfe_filter;
  uint8_t swap;
  uint8_t host_mode; /* set only by the firmware's own set-up */
  uint8_t* out;
  uint8_t* in;
  void* work;
  const uint16_t* host_request;
  uint16_t* host_response;
  audio_lib_version_t version;
} ac3_enc_obj_t;

/* The object's operations (the encode task's table for type 5). Each works
 * on aenc_ctx() and its obj_ac3.
 *
 * aenc_ac3_setup: lays out the work buffer, the channel map and the library
 * parameters, resets the library. 0; -1 when there is no object or work
 * buffer, or the library cannot code the set-up (sample rate other than
 * 48000 Hz, a bit rate the channel mode does not allow, LFE without 3/2):
 * then the frames that follow are refused too, nothing is coded.
 * aenc_ac3_init: the encode command and parameter record. 0 or -1.
 * aenc_ac3_encode: codes one frame from in_ptr to out_ptr and advances
 * in_ptr. 0 with coded_bytes the frame size; -1 with coded_bytes 0 when the
 * library refused the frame (its status; the error bits are in the object),
 * so the task commits nothing. */
int aenc_ac3_setup(void);
int aenc_ac3_init(void);
int aenc_ac3_encode(void);

/* The channel map of a set-up by channel mode and LFE flag: map[i] = the
 * encoder channel buffer (0 left, 1 centre, 2 right, 3 left surround, 4
 * right surround, 5 LFE) that input channel i feeds. Returns the coded
 * full-band channel count: 2 for acmod 0 and 2, 1 for acmod 1, 5 for acmod
 * 3 to 7 (all coded as 3/2). */
uint32_t aenc_ac3_channel_map(uint32_t acmod, uint8_t lfe, uint32_t map[6]);

/* The library's status of the last frame (0 when it was coded). */
uint16_t aenc_ac3_last_status(void);

#ifdef __cplusplus
}
#endif
