// Helpers shared by the ISO muxers, their box writers and the recovery
// (private to src/mw/formats/iso).
#pragma once

#include <cstdint>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/mw/formats/iso/isomux.h"

// Host pointer of a ring's first byte (bus address base).
inline uintptr_t iso_ring_start(uint32_t base) { return reinterpret_cast<uintptr_t>(dram_ptr(base)); }
// Copies n bytes of a ring from p into dst (wrapping at end).
void iso_ring_copy(uint8_t* dst, uintptr_t p, uint32_t n, uintptr_t start, uintptr_t end);

// Milliseconds of the kernel clock.
uint32_t iso_now_ms();
// A UTF-16 name as 8-bit text for messages.
void iso_name_text(const char16_t* name, char* out, uint32_t size);

// The read-back buffer of the movie record: from the heap (at most max
// bytes, whole 2 KiB) or, when heap is false, max bytes from pool 1.
int iso_take_readback(fmt_movie_t* m, uint32_t max, bool heap);
void iso_release_readback(fmt_movie_t* m);

// End of the index the open was given.
inline uint32_t iso_index_end(const ctx_fmt_isomux_t* c) { return c->index_size; }

// k of the hierarchical decoding delay (edts and ctts).
uint32_t iso_hier_k(const fmt_movie_t* m);

// The video box tables back to their defaults.
void isomux_vtrak_reset();
// Track state of a new file: counts 0, size-limit mark cleared, absent
// tracks ended.
void isomux_reset_tracks(fmt_movie_t* m);

// The cluster size of the root drive (0 when there is none).
uint32_t iso_cluster_size();
// Grows the head of a closed file so that `need` bytes fit before the
// data start `data_at` (the mdat header's first byte when the head ends
// there): inserts whole clusters after the first one. The inserted bytes
// into *inserted. 0, or -1 after its messages.
int iso_grow_head(const char16_t* name, uint32_t need, uint32_t room, uint32_t cs, uint32_t* inserted, const char* who);

// Writes one picture (field or frame) of size bytes at ring pointer p in
// length-prefixed form (the access-unit delimiter, each SEI, the rest as
// one NAL; SPS and PPS of I and IDR pictures left out and kept in c once),
// padded to 4 bytes when pad is set; its sample bytes into *sample_bytes.
// 0, ISOMUX_ABNORMAL for a parameter set or SEI that cannot be, or the
// failing write's result.
enum : int { ISOMUX_ABNORMAL = -100 };
int isomux_write_picture(fmt_movie_t* m, ctx_fmt_isomux_t* c, uintptr_t p, uint32_t size, uint32_t type, bool pad,
                         uint32_t* sample_bytes);

// A big-endian writer on a stream that stops at its first failed write
// (r keeps the failing result).
struct iso_w {
  const STREAM_DESC* s;
  STREAM_CONTEXT* h;
  int r;
  bool ok() const { return r >= 0; }
  void u8(uint32_t v);
  void u16(uint32_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void zeros(uint32_t n);
  void bytes(const void* p, uint32_t n);
  void box(uint32_t size, uint32_t type) {
    u32(size);
    u32(type);
  }
};
constexpr uint32_t iso_fourcc(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}
