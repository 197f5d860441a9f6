// The recording's audio bitstream object.
#include "src/audio/enc/aenc_bits.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"

extern "C" {

int aenc_bits_create(aenc_bits_t* o, uint32_t count, uint32_t room) {
  memset(o, 0, sizeof(*o));
  VP d = nullptr, b = nullptr;
  if (!count || pget_mpl(1, count * 32u, &d) != E_OK || !d) return -1;
  if (pget_mpl(1, count * room, &b) != E_OK || !b) {
    rel_mpl(1, d);
    return -1;
  }
  o->desc = static_cast<uint32_t*>(d);
  o->bits = static_cast<uint8_t*>(b);
  o->count = count;
  o->room = room;
  memset(o->desc, 0, count * 32u);
  return 0;
}

void aenc_bits_delete(aenc_bits_t* o) {
  if (o->desc) rel_mpl(1, o->desc);
  if (o->bits) rel_mpl(1, o->bits);
  memset(o, 0, sizeof(*o));
}

uint32_t* aenc_bits_next_desc(aenc_bits_t* o) {
  if (!o->count || o->wp - o->rp >= o->count) return nullptr;
  uint32_t* d = o->desc + 8u * (o->wp % o->count);
  d[2] = dram_bus(o->bits + o->room * (o->wp % o->count));
  return d;
}

uint8_t* aenc_bits_desc_buffer(aenc_bits_t* o) {
  if (!o->count) return nullptr;
  return o->bits + o->room * (o->wp % o->count);
}

int aenc_bits_update_wp(aenc_bits_t* o) {
  if (!o->count || o->wp - o->rp >= o->count) return -1;
  ++o->wp;
  return 0;
}

uint32_t aenc_bits_pending(const aenc_bits_t* o) { return o->wp - o->rp; }

const uint32_t* aenc_bits_peek(const aenc_bits_t* o) {
  return o->wp != o->rp ? o->desc + 8u * (o->rp % o->count) : nullptr;
}

const uint8_t* aenc_bits_peek_data(const aenc_bits_t* o) {
  return o->wp != o->rp ? o->bits + o->room * (o->rp % o->count) : nullptr;
}

int aenc_bits_remove(aenc_bits_t* o) {
  if (o->wp == o->rp) return -1;
  ++o->rp;
  return 0;
}

}  // extern "C"
