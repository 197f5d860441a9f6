/*
 * The audio framework's shared core: the five audio tasks and their kernel
 * objects (message queues and pools, context mutexes, the frame channels),
 * the board audio configuration, the audio type codes and the flows (the
 * buffer sets one encoding run needs), and the audio module's start-up.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { AUDIO_TASK_DEC, AUDIO_TASK_ENC, AUDIO_TASK_AIN, AUDIO_TASK_AOUT, AUDIO_TASK_EXT, AUDIO_TASKS };

#define AUDIO_TASK_PRI 64
#define AUDIO_TASK_STACK 8192u
#define AUDIO_KOBJS 26u
#define AUDIO_WORK_BYTES 140000u /* every encoder's areas fit (120000 did not for the SBR sizes) */

/* Error-word bits of the tasks. */
#define AUDIO_ERR_NO_TRANSITION 0x10000u
#define AUDIO_ERR_RECV 0x20000u
#define AUDIO_ERR_FRAME_SEND 0x80000u
#define AUDIO_ERR_FRAME_EMPTY 0x100u

/* Bits of the flow-memory word: a buffer that could not be had. */
#define AUDIO_MEM_ENC_RING 0x100u   /* encode PCM ring (and receive ring) */
#define AUDIO_MEM_START 0x200u      /* work buffer or any start-up buffer */
#define AUDIO_MEM_ENC_BUF 0x400u    /* input-effect or encoder output buffer */
#define AUDIO_MEM_DEC_RING 0x10000u /* decode PCM ring (and transmit ring) */
#define AUDIO_MEM_DEC_BITS 0x40000u /* decoder stream buffer */
#define AUDIO_MEM_OUT_FX 0x80000u   /* output-effect buffer */
#define AUDIO_MEM_BEEP 0x1000000u   /* beep buffer */

typedef struct audio_task_ids {
  int16_t task, queue, mutex, pool, frame_queue, frame_pool;
} audio_task_ids_t;

/* The kernel-object table: 26 u16 ids by index (mutexes 0-4, queues 7-14,
 * message pools 15-22, the external codec's pool 24 and mutex 23; 5 and 6
 * unused), -1 when not made. Filled once by the start-up. */
extern int16_t audio_kobj_table[AUDIO_KOBJS];

/* The two effect channels, input and output: the queue and pool of the
 * effect messages (7 and 15, 8 and 16; 0 before start-up) and the buffers
 * the flows lend the chains: the input's work buffer (the encode flow's
 * input-effect buffer), the output's (the decode flow's output-effect
 * buffer) and the beep's work buffer (the beep flow's, while a sound plays
 * alone); NULL while their flow is not allocated. */
enum { AUDIO_FX_CHAN_IN, AUDIO_FX_CHAN_OUT };
typedef struct audio_effect_chan {
  int16_t queue, pool;
  uint8_t* work;
  uint8_t* beep;
} audio_effect_chan_t;
audio_effect_chan_t* audio_effect_chan(uint32_t which);

/* The ids of a task's objects (-1 before start-up). */
audio_task_ids_t* audio_task_ids(int task);
/* The kernel-object table (26 u16 ids, -1 when not made). */
int16_t audio_kobj(uint32_t index);
/* The error word of a task. */
uint32_t* audio_task_err(int task);

/* Input-to-encoder frame channel item (queue 14, pool 22). */
typedef struct audio_frame_info {
  uint32_t w[6];
  uint8_t eos;
} audio_frame_info_t;

/* Task context. Sends a frame record without waiting for a block (-1 and
 * error bit 0x80000 of sender's word when the pool is empty). */
int ain_send_frame_info(const audio_frame_info_t* info);
/* Loop-back: the input's frame record on the decoded-frame channel (queue
 * 13, pool 21) for the output; never waits. -1 ("audio bypass send
 * descriptor Error", bit 0x80000 of the decode word) when the pool is
 * empty or the channel full. */
int ain_send_loopback_info(const audio_frame_info_t* info);
/* Polls one record: 0, or -1 (fields -1, error bit 0x100) when empty. */
int aenc_recv_frame_info(audio_frame_info_t* out);

/* Channel-mode rule: count (rounded up to even when round_even), layout and
 * LFE count of a mode byte. */
void audio_chmode_to_count(uint8_t mode, uint32_t* count, uint32_t* layout, uint32_t* lfe, int round_even);

/* Frame lengths of the audio types by type index, the record side and the
 * playback side: samples per frame and the most bytes a coded frame takes
 * (PCM: 4096 per channel). */
typedef struct audio_frame_size {
  uint32_t samples, bytes;
} audio_frame_size_t;
enum { AUDIO_FRAME_REC, AUDIO_FRAME_PLAY };
extern const audio_frame_size_t audio_frame_size_table[2][8];

/* Audio type tables (index = code >> 4; 8 and more count as 0). */
uint32_t audio_type_index(uint8_t code);
uint32_t audio_rec_frame_samples(uint32_t index);
uint32_t audio_rec_frame_bytes(uint32_t index);

/* The board's fixed audio values the configuration is made from: input
 * and output channel modes (2 on this board) and the sample width in bits
 * (16; 32 selects 4-byte samples). A board variant changes them before the
 * audio start-up. */
typedef struct audio_board_values {
  uint8_t in_chmode, out_chmode, sample_bits;
} audio_board_values_t;
audio_board_values_t* audio_board_values(void);

/* Board audio configuration, filled at start-up. */
typedef struct audio_board_cfg {
  uint8_t in_layout, in_lfe, out_layout, out_lfe;
  uint8_t max_channels;
  uint8_t rx_buffers, tx_buffers;
  uint8_t upsmp_level;
  uint8_t value8;
  uint8_t sample_bits;
  uint16_t max_enc_frame, max_dec_frame; /* samples, over the enabled types */
} audio_board_cfg_t;
#define AUDIO_ENC_TYPES 0x65u /* PCM, AAC, AC-3, IMA ADPCM */
#define AUDIO_DEC_TYPES 0x6du /* and MPEG audio */
audio_board_cfg_t* audio_board_cfg(void);
void audio_board_cfg_fill(void);
/* Size of the cacheable audio heap for the board configuration (the
 * largest flow of one direction, or both with record_and_play, and the
 * beep, effect and coder areas). */
uint32_t audio_cache_heap_bytes(const audio_board_cfg_t* cfg, int record_and_play);

/* The cacheable audio heap (the flows' buffers) and the non-cache heap
 * with its five DMA descriptor areas; made once at start-up. */
#define AUDIO_DMA_AREAS 5u
/* What the areas hold: the transmit ring's descriptors and report words,
 * the receive ring's, the beep ring's and the boot sound's (3 and 4 are
 * not used on this board). */
enum { AUDIO_AREA_TX, AUDIO_AREA_RX, AUDIO_AREA_BEEP };
int audio_heaps_create(void);
/* The cacheable heap's pool id (system pool 1 before it exists). */
ID audio_heap_id(void);
ID audio_nc_heap_id(void);
/* A zeroed block of the cacheable heap without waiting, NULL when it has
 * no room; and its release (NULL ignored). */
void* audio_heap_get(uint32_t bytes);
void audio_heap_put(void* p);
/* DMA descriptor area i (8-byte aligned, area_bytes(i) - 8 usable), NULL
 * when it could not be had. */
uint8_t* audio_dma_area(uint32_t i);
uint32_t audio_dma_area_bytes(uint32_t i);

/* The encode flow: PCM ring, receive ring, input-effect buffer, encoder
 * output buffer and the work buffer. */
typedef struct aenc_flow {
  uint8_t allocated;
  uint8_t type;         /* encoder type code of the allocated flow (0xff none) */
  uint32_t frame_bytes; /* N: one input frame in the PCM ring */
  uint8_t* pcm_ring;
  uint32_t pcm_ring_bytes;
  uint8_t* rx_area;
  uint32_t rx_area_bytes;
  uint8_t* effect_buf;
  uint32_t effect_bytes;
  uint8_t* enc_out;
  uint8_t* work;
  uint8_t rate_ratio; /* family base rate / DAI rate */
  uint8_t pll_mode;
  uint32_t mem_word; /* failed allocations, by bit */
} aenc_flow_t;
aenc_flow_t* aenc_flow(void);
/* Allocates the encode flow for an input of frame_samples x channels at
 * sample_bytes (2 or 4) per sample and encoder type code type. 0; -1 when
 * a buffer could not be had (nothing is kept: a flow is whole or absent). */
int aenc_flow_mem_alloc(uint8_t type, uint32_t frame_samples, uint32_t channels, uint32_t sample_bytes);
int aenc_flow_mem_free(void);

/* The boot sound's two DMA report words (NULL when they could not be had). */
uint32_t* audio_beep_report(void);

/* Start-ups of the audio module's kernel objects in this process (a new
 * simulated board starts it again). */
uint32_t audio_start_count(void);

/* The external-codec flow, from system pool 2: a frame area of n slots of
 * 8 x slot_units bytes (from its first 8-byte boundary) and two tables of
 * n x 64 and n x 44 bytes. */
#define EXTAUD_FLOW_MAX_SLOTS 255u
typedef struct extaud_flow {
  uint8_t allocated;
  uint8_t n;
  uint32_t slot_units;
  uint8_t* area;
  uint32_t* slots[EXTAUD_FLOW_MAX_SLOTS];
  uint8_t* table64;
  uint8_t* table44;
} extaud_flow_t;
extaud_flow_t* extaud_flow(void);
/* Releases a flow still held, then allocates one for n (1-255) slots: 0;
 * -1 (bit 0x200 of the external codec's error word, nothing kept) when a
 * buffer cannot be had or n or slot_units is 0. */
int extaud_flow_mem_alloc(uint32_t n, uint32_t slot_units);
/* 0; a released flow only logs "external audio codec required mem had
 * been released". */
int extaud_flow_mem_free(void);

/* The flow record (one instance): the encode and external-codec flows (the
 * encode flow's record also holds the flow-memory word, the rate ratio and
 * the PLL mode), the error words of the decode, encode, input and output
 * tasks and of the external codec, the copy of the flow mutex (kernel
 * object 4) and the ids of the two audio heaps. The decode and beep flows
 * are kept by the output side (adec_flow_mem_alloc, beep_flow_mem_alloc). */
typedef struct audio_flow {
  aenc_flow_t enc;
  extaud_flow_t ext;
  uint32_t err[AUDIO_TASKS];
  int16_t mutex;
  ID heap, nc_heap;
} audio_flow_t;
audio_flow_t* audio_flow(void);

/* Start-up of the audio module (kernel objects, codec, DAI, tasks, clocks);
 * it gives the IAV message side the playback audio start hook. */
int audio_tasks_init(void);
/* The playback audio path's start: the output learns that the video has
 * reached the start time (the DSP message side calls it once per start). */
void audio_play_start_hook(void);
/* The same kernel objects and tasks only (the tests' start-up). */
int audio_kernel_init(void);

#ifdef __cplusplus
}
#endif
