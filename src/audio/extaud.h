/*
 * The external audio codec's context: the state machine of the task that
 * records audio coded by a codec outside the SoC.
 *
 * Only the fields of the state machine and of the receiver tick are here so
 * far; the task, its parser and its DMA ring are not there yet.
 */
#ifndef VIREO_AUDIO_EXTAUD_H
#define VIREO_AUDIO_EXTAUD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* States of the external codec's state machine. */
#define EXTAUD_IDLE 0
#define EXTAUD_SETUP 1
#define EXTAUD_READY 2
#define EXTAUD_STREAM 3
#define EXTAUD_STOP 4
#define EXTAUD_REFUSED 5
#define EXTAUD_TICK 6 /* next state of a receiver tick: stay where it is */

typedef struct extaud_ctx {
  uint8_t state;   /* current state */
  uint8_t next;    /* next state */
  uint8_t locked;  /* the stream's enable flag: bit 0 of the latest status */
  uint16_t status; /* event parameter: receiver status of the latest tick */
} extaud_ctx_t;

/* The one context. */
extaud_ctx_t* extaud_ctx(void);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_AUDIO_EXTAUD_H */
