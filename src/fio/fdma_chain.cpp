// Flash DMA descriptor chains (see fdma_chain.h).
#include "src/fio/fdma_chain.h"

#include "src/arch/arch.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kUnit[FDMA_CHANNELS] = {512, 64, 16};
constexpr uint32_t kWordA = 0x04, kWordB = 0x00, kCtrl = 0x14, kWord3 = 0x0c, kWord8 = 0x20;

constexpr fdma_chain_set kFresh = {0, 0, 0, 0, -1, 0, 0, 0, -1, 0};
fdma_chain_set g_sets[FDMA_CHANNELS] = {kFresh, kFresh, kFresh};

// One chain's fields of a channel record.
struct chain_ref {
  uint32_t* base;
  uint32_t* addr;
  uint32_t* len;
  int32_t* end;
  uint32_t word;  // offset of the buffer-address word
};

chain_ref chain_of(fdma_chain_set& s, int b) {
  if (b) return {&s.base_b, &s.addr_b, &s.len_b, &s.end_b, kWordB};
  return {&s.base_a, &s.addr_a, &s.len_a, &s.end_a, kWordA};
}

// The byte of a descriptor word, NULL when the descriptor is not in DRAM.
uint8_t* desc_word(uint32_t base, uint32_t index, uint32_t off) {
  const uint64_t at = base + static_cast<uint64_t>(index) * FDMA_DESC_SIZE + off;
  if (at + 4 > 0x100000000ull) return nullptr;
  uint8_t* p = static_cast<uint8_t*>(dram_ptr(static_cast<uint32_t>(at)));
  return p && dram_ptr(static_cast<uint32_t>(at + 3)) ? p : nullptr;
}

// The whole chain lies in DRAM.
bool chain_in_dram(uint32_t base, uint32_t count) {
  return count && desc_word(base, 0, 0) && desc_word(base, count - 1, FDMA_DESC_SIZE - 4);
}

uint32_t set_chain(uint32_t ch, uint32_t addr, uint32_t len, int b) {
  if (ch >= FDMA_CHANNELS) return 0;
  fdma_chain_set& s = g_sets[ch];
  const chain_ref c = chain_of(s, b);
  const uint32_t unit = kUnit[ch];
  // A length the end mark cannot be placed for would mark a descriptor
  // outside the chain.
  if (len == 0 || len % unit || len / unit > s.count || !chain_in_dram(*c.base, s.count)) return 0;
  if (addr != *c.addr) {
    *c.addr = addr;
    for (uint32_t i = 0; i < s.count; ++i) store_le32(desc_word(*c.base, i, c.word), addr + i * unit);
  }
  if (len != *c.len) {
    *c.len = len;
    const int32_t end = static_cast<int32_t>(len / unit) - 1;
    if (end != *c.end) {
      if (*c.end >= 0 && static_cast<uint32_t>(*c.end) < s.count) {
        uint8_t* w = desc_word(*c.base, static_cast<uint32_t>(*c.end), kCtrl);
        store_le32(w, load_le32(w) & ~FDMA_END_BITS);
      }
      *c.end = end;
      uint8_t* w = desc_word(*c.base, static_cast<uint32_t>(end), kCtrl);
      store_le32(w, load_le32(w) | FDMA_END_BITS);
    }
  }
  return *c.base;
}

int32_t get_word(uint32_t ch, uint32_t index, uint32_t* out, int b, uint32_t off) {
  if (ch >= FDMA_CHANNELS || index >= g_sets[ch].count) return -1;
  const uint8_t* w = desc_word(*chain_of(g_sets[ch], b).base, index, off);
  if (!w) return -1;
  const uint32_t v = load_le32(w);
  if (out) *out = v;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

fdma_chain_set* fdma_chain_get(uint32_t channel) { return channel < FDMA_CHANNELS ? &g_sets[channel] : nullptr; }

uint32_t fdma_set_chain_a(uint32_t channel, uint32_t addr, uint32_t len) { return set_chain(channel, addr, len, 0); }
uint32_t fdma_set_chain_b(uint32_t channel, uint32_t addr, uint32_t len) { return set_chain(channel, addr, len, 1); }

int32_t fdma_get_chain_end(uint32_t channel, int32_t* out, int chain) {
  if (channel >= FDMA_CHANNELS) return -1;
  const int32_t end = *chain_of(g_sets[channel], chain).end;
  if (out) *out = end;
  return end;
}

int32_t fdma_get_desc_word8(uint32_t channel, uint32_t index, uint32_t* out, int chain) {
  return get_word(channel, index, out, chain, kWord8);
}

int32_t fdma_get_desc_word3(uint32_t channel, uint32_t index, uint32_t* out, int chain) {
  return get_word(channel, index, out, chain, kWord3);
}

void fdma_chain_reset_state(void) {
  for (fdma_chain_set& s : g_sets) s = kFresh;
}

}  // extern "C"
