/*
 * The audio encode task's context, as far as the encoder objects use it.
 *
 * The encode task itself (its states, queues and the committing of coded
 * frames to the recording's IAV object) is not there yet; this record holds
 * only the fields the encoder adapters read and write, in the task's
 * future home, so that the adapters can be built and tested now.
 */
#ifndef VIREO_AUDIO_AENC_TASK_H
#define VIREO_AUDIO_AENC_TASK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ac3_enc_obj;
struct aac_enc_obj;

typedef struct aenc_ctx {
  uint32_t rate;          /* encoder input sample rate in Hz */
  uint32_t frame_samples; /* samples per channel and frame */
  uint8_t* in_ptr;        /* input of the next frame */
  uint8_t* out_ptr;       /* where the next coded frame goes */
  uint32_t coded_bytes;   /* size of the last coded frame (0: nothing to commit) */
  void* work;             /* the encode flow's work buffer, null until allocated */
  struct ac3_enc_obj* obj_ac3;
  uint32_t out_channels; /* channels coded (1 or 2) */
  uint8_t aac_transport; /* 0 raw, 1 ADTS, 2 ADIF, 3 LATM in LOAS */
  uint8_t aac_subtype;   /* AAC preset: the audio type code's low nibble */
  struct aac_enc_obj* obj_aac;
} aenc_ctx_t;

/* The one encode context. */
aenc_ctx_t* aenc_ctx(void);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_AENC_TASK_H */
