// Flash DMA descriptor chains: for each of three flash transfer channels two
// chains (A and B) of 48-byte hardware descriptors in DRAM, of which only
// what changed is rewritten when a transfer with a new buffer address or
// length is prepared, and read-back of per-descriptor words.
//
// The user of the chains allocates them and fills each channel's base
// addresses and descriptor count (fdma_chain_get); this module never
// allocates. Descriptor words are little-endian and read and written byte
// by byte, so a chain may start at any byte address.
//
// Units per channel: 0: 512 bytes, 1: 64, 2: 16. A prepared length must be
// a whole number of units, from one unit up to the chain's descriptor
// count: anything else, an unknown channel, or a chain outside DRAM is
// refused (0 as the base address, -1 for the read-backs) and nothing is
// written.
//
// No locks: one user per channel. Task or handler context.
#pragma once

#include <stdint.h>

#define FDMA_CHANNELS 3u
#define FDMA_DESC_SIZE 48u
#define FDMA_END_BITS ((1u << 2) | (1u << 24)) /* control-word marks of the end descriptor */

/* One channel's chains (ten words: the first is not used here). */
typedef struct fdma_chain_set {
  uint32_t unused;
  uint32_t base_a, addr_a, len_a;
  int32_t end_a; /* end descriptor index, -1 none */
  uint32_t base_b, addr_b, len_b;
  int32_t end_b;
  uint32_t count; /* descriptors in each chain */
} fdma_chain_set;

extern "C" {
/* The channel's record, for the chains' owner to set bases and count; NULL
 * for a channel of 3 or more. */
fdma_chain_set* fdma_chain_get(uint32_t channel);
/* Prepares chain A (buffer address into word 0x04 of each descriptor) or B
 * (word 0x00) for a transfer: the chain's base address, or 0 when refused. */
uint32_t fdma_set_chain_a(uint32_t channel, uint32_t addr, uint32_t len);
uint32_t fdma_set_chain_b(uint32_t channel, uint32_t addr, uint32_t len);
/* The end index of chain A (chain 0) or B (non-zero), also into *out. */
int32_t fdma_get_chain_end(uint32_t channel, int32_t* out, int chain);
/* The word at 0x20 / 0x0c of descriptor index of a chain, also into *out;
 * -1 (and *out untouched) for a descriptor outside the chain. */
int32_t fdma_get_desc_word8(uint32_t channel, uint32_t index, uint32_t* out, int chain);
int32_t fdma_get_desc_word3(uint32_t channel, uint32_t index, uint32_t* out, int chain);
/* The records back to a fresh boot's (all zero, no end). */
void fdma_chain_reset_state(void);
}
