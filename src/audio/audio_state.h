/*
 * Audio state helpers: the external audio codec's "stay" action and the
 * reset of the audio input filter's state.
 *
 * The filter's delay line is a static table of 128 words; the filter uses
 * a ring of 64 entries (256 bytes) in it that starts on a 256-byte
 * boundary, indexed modulo 64.
 */
#pragma once

#include <stdint.h>

#include "src/audio/audio_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_FIR_TABLE_WORDS 128u
#define AUDIO_FIR_RING_WORDS 64u
#define AUDIO_FIR_RING_ALIGN 256u

typedef struct audio_fir_state {
  uint32_t* base; /* the ring: 64 words on a 256-byte boundary */
  uint32_t index; /* next ring entry, modulo 64 */
} AUDIO_FIR_STATE;

/* The external codec task's action for a receiver tick in states 0-4 (next
 * state 6): the enable flag := bit 0 of the event parameter, and the next
 * state := the current state, so the machine stays where it was. */
void extaud_stay(void);

/* Run by the audio set-up before the first samples: points the record's
 * source and destination cells at its two cells, clears its three filter
 * words and the whole delay-line table, and places the ring at the table's
 * address rounded down to 256 bytes, plus 256, with index 0. */
void audio_fir_reset(void);

/* The same steps over a given record, 128-word table and state (the table
 * may start anywhere on a word boundary). */
void audio_fir_reset_on(audio_rec_t* rec, uint32_t* table, AUDIO_FIR_STATE* fs);

/* The filter's state and its delay-line table, for the filter. */
AUDIO_FIR_STATE* audio_fir_state(void);
uint32_t* audio_fir_table(void);

#ifdef __cplusplus
}
#endif
