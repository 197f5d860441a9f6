/*
 * The recording's audio bitstream object: a ring of 32-byte frame
 * descriptors (word 0 frame number, word 2 bitstream address, word 3 bits
 * 8-31 frame size), each with a bitstream slot of fixed room, from pool 1.
 * The encode task fills descriptors at the write side; the recorder's mux
 * (or a test) takes frames from the read side. Stands where the IAV
 * driver's audio objects will be handed to the encode task.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AENC_BITS_EOS_FRAME 0xffffffffu
#define AENC_BITS_EOS_SIZE 0xffffffu

typedef struct aenc_bits {
  uint32_t* desc; /* count x 8 words */
  uint8_t* bits;  /* count x room bytes */
  uint32_t count, room;
  uint32_t wp, rp; /* descriptors written and read (free-running) */
} aenc_bits_t;

/* Makes an object of count descriptors with room bytes each: 0 or -1. */
int aenc_bits_create(aenc_bits_t* o, uint32_t count, uint32_t room);
void aenc_bits_delete(aenc_bits_t* o);
/* The next free descriptor (NULL when every one holds an unread frame)
 * and its bitstream slot. */
uint32_t* aenc_bits_next_desc(aenc_bits_t* o);
uint8_t* aenc_bits_desc_buffer(aenc_bits_t* o);
/* Commits the next descriptor: 0, -1 when none was free. */
int aenc_bits_update_wp(aenc_bits_t* o);
/* Reader side: frames waiting, the oldest one's descriptor, its removal. */
uint32_t aenc_bits_pending(const aenc_bits_t* o);
const uint32_t* aenc_bits_peek(const aenc_bits_t* o);
const uint8_t* aenc_bits_peek_data(const aenc_bits_t* o);
int aenc_bits_remove(aenc_bits_t* o);

#ifdef __cplusplus
}
#endif
