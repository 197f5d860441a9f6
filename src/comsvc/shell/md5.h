// The MD5 message digest (RFC 1321), for the shell's md5 and romfs
// commands.
#pragma once

#include <stdint.h>

typedef struct md5_ctx {
  uint32_t state[4];  // chaining words
  uint32_t bits[2];   // message bits, low word first
  uint32_t pending;   // bytes waiting in block (0..63)
  uint8_t block[64];
} md5_ctx;

void md5_init(md5_ctx* ctx);
void md5_update(md5_ctx* ctx, const void* bytes, uint32_t count);
void md5_final(md5_ctx* ctx);
// The digest, little-endian words.
void md5_digest(uint8_t out[16], const md5_ctx* ctx);
void md5_sum(const void* bytes, uint32_t count, uint8_t out[16]);
