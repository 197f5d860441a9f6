/*
 * External audio codec task: records audio that a codec outside the SoC
 * has already coded. The codec's IEC 61937 burst stream reaches the DAI
 * receiver, a DMA ring of n buffers collects it (the stream in the low 16
 * bits of each 32-bit word), and the task finds each burst's preamble,
 * copies the burst's payload (the coded frame the burst carries, without
 * its preamble) into a frame slot of the recording's IAV audio object and
 * commits it with the payload's length as the frame's size.
 *
 * The task runs its state machine on audio_msg_t messages: control
 * 0x0700-0x0706, DMA 0x5700 (one buffer completed) and 0x5701 (the ring
 * ended), clock 0x6700 (receiver status tick).
 */
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "src/audio/audio_ctrl.h"
#include "src/audio/audio_msg.h"
#include "src/audio/audio_state.h"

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
#define EXTAUD_NONE 0xff

/* Kernel objects of the task (created by the audio tasks' start-up). */
#define EXTAUD_PRI 64
#define EXTAUD_STACK 8192u
#define EXTAUD_QUEUE 25
#define EXTAUD_POOL 24
#define EXTAUD_MUTEX 23

/* Error-word bits. */
#define EXTAUD_ERR_RECV 0x20000u
#define EXTAUD_ERR_TRANSITION 0x10000u

/* IEC 61937 preamble words. */
#define IEC61937_PA 0xF872u
#define IEC61937_PB 0x4E1Fu

/* Waits for a free bitstream descriptor within one buffer, 10 ms each. */
#define EXTAUD_DESC_TRIES 3

/* The start record of a recording (from the external-codec start call)
 * with the ring the flow allocated for it. */
typedef struct extaud_start {
  uint8_t n;                /* buffers in the ring (1-255) */
  uint8_t mode;             /* kept, not used */
  uint8_t option;           /* kept, not used */
  uint8_t use_dai;          /* 1: the stream arrives through the DAI receiver */
  uint32_t rate;            /* sample rate of the stream */
  uint32_t slot_units;      /* one buffer's size in units of 8 bytes */
  uint32_t spare;           /* kept, not used */
  uint32_t iav_obj;         /* IAV bitstream object of the recording */
  uint32_t* const* buffers; /* n buffers of 8 x slot_units bytes (the
                               external-codec start fills them in) */
  uint32_t* reports;        /* n report words (DRAM) */
  uint8_t* descs;           /* n x 24 bytes of DMA descriptors (DRAM) */
} extaud_start_t;

/* The receive set of the ring: where the burst being copied goes, the
 * bursts committed (for the log), and the ring's n report words and n
 * 24-byte DMA descriptors. */
typedef struct extaud_rx {
  uint8_t* write_ptr; /* position in the frame being filled */
  uint32_t bursts;    /* bursts committed */
  uint32_t* reports;  /* n report words (DRAM) */
  uint8_t* descs;     /* n x 24 bytes of DMA descriptors (DRAM) */
} extaud_rx_t;

typedef struct extaud_ctx {
  uint8_t state;   /* current state */
  uint8_t next;    /* next state */
  uint8_t started; /* 1 once a quarter of the ring has been filled */
  uint8_t read_idx;
  uint32_t pending; /* buffers completed and not yet parsed */
  uint8_t setup_failed;
  uint8_t mode;
  uint32_t mw_queue; /* middleware queue of the frame notifications (0: none) */
  uint32_t iav_obj;
  uint8_t n;
  uint8_t use_dai;
  uint8_t option;
  uint8_t locked;  /* the stream's enable flag: bit 0 of the latest status */
  uint16_t status; /* event parameter: receiver status of the latest tick */
  uint8_t in_burst;
  int32_t remaining; /* 16-bit payload words still to copy */
  uint8_t spare_byte;
  uint8_t desc_held;
  uint8_t seen_pa, seen_pb, seen_pc, seen_pd;
  uint16_t pc;
  uint16_t pd;
  uint8_t* write_addr; /* frame slot of the held descriptor */
  uint32_t frame_no;
  uint32_t frame_bytes; /* Pd / 8 of the current burst */
  uint32_t rate;
  uint32_t notify_interval; /* frames per notification */
  uint32_t notify_countdown;
  uint32_t notified; /* frames reported to the middleware */
  uint32_t slot_units;
  uint32_t src_addr;
  uint8_t* desc;            /* the held IAV descriptor (32 bytes) */
  uint32_t room;            /* bytes of its frame slot */
  uint8_t eos_done;         /* the end of the stream is in the object */
  uint32_t dropped;         /* bursts dropped (too long, no descriptor, lost data) */
  uint32_t errors;          /* error word */
  extaud_rx_t rx;           /* the receive set of the recording */
  uint32_t* const* buffers; /* beside it: the n buffer addresses */
} extaud_ctx_t;

/* The external-codec DMA ring state. */
typedef struct extaud_dma_ctx {
  uint32_t channel;
  uint32_t first; /* bus address of descriptor 0 */
  uint32_t count;
  uint32_t size;  /* bytes: count x 24 */
  uint32_t index; /* current descriptor */
  uint32_t active;
  uint32_t done; /* completed transfers */
  uint32_t ended;
} extaud_dma_ctx_t;

/* The one context. */
extaud_ctx_t* extaud_ctx(void);

/* Task context: takes the start record (what the external-codec start call
 * copies) and prepares the DAI rate. 0; -1 for a ring of no buffers or
 * buffers of no size. */
int extaud_prepare(const extaud_start_t* start);

/* Task context: one message through the state machine (the task body's
 * step; the task returns pool records itself). */
void extaud_dispatch(const audio_msg_t* msg);

/* The action of a receiver tick in states 0-4: the same step as the audio
 * state helpers' extaud_stay (locked := bit 0 of the tick's status, the
 * state stays). */
static inline void extaud_tick(void) { extaud_stay(); }

/* The action of a completed buffer while streaming (0x5700 in state 3):
 * counts it, and once a quarter of the ring is filled parses buffer
 * read_idx word by word into the held frame, committing each burst that
 * completes in it. */
void extaud_stream2stream(void);

/* The task body: never returns. */
void external_audio_codec_task(VP_INT exinf);

/* Copies the state under the context mutex. */
void extaud_get_state(uint8_t* out);

/* The DMA ring. */
int extaud_dma_issue(uint32_t first_desc, uint32_t channel, uint32_t count);
int extaud_dma_stop(void);
void extaud_dma_handler(uint32_t arg);
void extaud_dma_counts(uint32_t* done, uint32_t* current, uint32_t* ended);
extaud_dma_ctx_t* extaud_dma(void);

#ifdef __cplusplus
}
#endif
