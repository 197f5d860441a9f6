/*
 * The audio record: the audio framework's shared state. Only the fields of
 * the input filter are here so far: its source-cell and destination-cell
 * pointers (each points to a cell that holds a buffer address), the two
 * cells they are set to, and three words of filter state.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct audio_rec {
  uintptr_t* fir_src;    /* source cell */
  uintptr_t* fir_dst;    /* destination cell */
  uintptr_t fir_cell[2]; /* the cells inside the record */
  uint32_t fir_word[3];
} audio_rec_t;

/* The one audio record. */
audio_rec_t* audio_rec(void);

#ifdef __cplusplus
}
#endif
