/*
 * Writes and reads byte-order dependent values in bounded memory windows, in a small I/O object
 * over memory or a cached stream, and in TIFF directory entries. The memory writers check the
 * position first, then copy what fits and move the caller's pointer. The I/O object reuses the
 * byte writer and the clamped seek, and its typed readers go through the operations table. The
 * TIFF functions take their 16- and 32-bit routines from one shared order pointer, so the order
 * has to be selected, directly or by reading a file's order mark, before entries are written or
 * read.
 */
#include "src/mw/formats/iso/memput.h"

#include <cstdio>
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/drivers/rtc.h"

namespace {

unsigned addr(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The window check every writer starts with.
bool inside(const char* who, uint8_t* const* pos, const uint8_t* base, const uint8_t* limit) {
  // The limit itself counts as outside, so a window filled to its end refuses the next writer with
  // -1, even for zero bytes, and does not give a count of 0.
  if (pos != nullptr && *pos != nullptr && *pos >= base && *pos < limit) return true;
  printk("%s: ptr %x out of (%x, %x)", who, addr(pos ? *pos : nullptr), addr(base), addr(limit));
  return false;
}

// Writes the n bytes of b that fit, the count.
int put(uint8_t** pos, const uint8_t* limit, const uint8_t* b, uint32_t n) {
  // Relies on inside() having passed: with *pos below limit the difference is positive, so the
  // unsigned cast cannot wrap a negative one.
  const uint32_t room = static_cast<uint32_t>(limit - *pos);
  const uint32_t k = n < room ? n : room;
  std::memcpy(*pos, b, k);
  *pos += k;
  return static_cast<int>(k);
}

// n must not exceed 4, the size of b. For v = 0x1234 and n = 2, big shifts by 8 then 0 and stores
// 12 34, while little stores 34 12. When the window cuts the value, the bytes that come first in
// that order are kept.
int put_word(const char* who, uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v, uint32_t n, bool big) {
  if (!inside(who, pos, base, limit)) return -1;
  uint8_t b[4];
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(big ? v >> (8 * (n - 1 - i)) : v >> (8 * i));
  return put(pos, limit, b, n);
}

// Two 32-bit writes; a failed second gives the first's count - 1.
int put_pair(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t first, uint32_t second, bool big) {
  const char* who = big ? "memput_be32" : "memput_le32";
  const int a = put_word(who, pos, base, limit, first, 4, big);
  if (a < 0) return a;
  const int b = put_word(who, pos, base, limit, second, 4, big);
  // With 6 bytes left the result is 4 + 2 = 6. With exactly 4 left the first word fills the
  // window, the second is refused and the result is 3.
  return b < 0 ? a - 1 : a + b;
}

}  // namespace

int memput_byte(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v) {
  if (!inside("memput_byte", pos, base, limit)) return -1;
  if (*pos + 1 > limit) {
    printk("memput_byte: ptr %x + %d >= limit %x", addr(*pos), 1, addr(limit));
    return -1;
  }
  *(*pos)++ = static_cast<uint8_t>(v);
  return 1;
}
int memput_le16(uint8_t** p, uint8_t* b, uint8_t* l, uint32_t v) {
  return put_word("memput_le16", p, b, l, v, 2, false);
}
int memput_le32(uint8_t** p, uint8_t* b, uint8_t* l, uint32_t v) {
  return put_word("memput_le32", p, b, l, v, 4, false);
}
int memput_be16(uint8_t** p, uint8_t* b, uint8_t* l, uint32_t v) {
  return put_word("memput_be16", p, b, l, v, 2, true);
}
int memput_be32(uint8_t** p, uint8_t* b, uint8_t* l, uint32_t v) {
  return put_word("memput_be32", p, b, l, v, 4, true);
}
int memput_le64(uint8_t** p, uint8_t* b, uint8_t* l, uint32_t v) { return put_pair(p, b, l, v, 0, false); }
int memput_be64(uint8_t** p, uint8_t* b, uint8_t* l, uint32_t v) { return put_pair(p, b, l, 0, v, true); }

int memput_padding(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t n) {
  if (!inside("memput_padding", pos, base, limit)) return -1;
  const uint32_t room = static_cast<uint32_t>(limit - *pos);
  const uint32_t k = n < room ? n : room;
  std::memset(*pos, 0, k);
  *pos += k;
  return static_cast<int>(k);
}

int memput_bytes(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t n, const void* src) {
  if (!inside("memput_be32", pos, base, limit)) return -1;
  return put(pos, limit, static_cast<const uint8_t*>(src), n);
}

// Whence 2 subtracts off, so a positive offset moves back from the end: 10 in a 100-byte window
// gives 90. The old position is used for whence 1 only.
int memseek(uint8_t** pos, uint8_t* base, uint8_t* limit, int64_t off, int whence) {
  const int64_t span = limit - base;
  int64_t at = 0;  // offset from base
  if (whence == 0)
    at = off;
  else if (whence == 1)
    at = (*pos - base) + off;
  else if (whence == 2)
    at = span - off;
  // Clamping can leave the position on limit, where the memory writers refuse to write and
  // bio_read gives 0 bytes.
  if (at < 0) at = 0;
  if (at > span) at = span;
  *pos = base + at;
  return 0;
}

// ---- memory-window I/O ------------------------------------------------------------

int bio_read(bio_t* b, uint32_t n, void* dst) {
  auto* out = static_cast<uint8_t*>(dst);
  if (b->cache == nullptr) {
    // A position at or past limit gives no room, which keeps a negative difference from turning
    // into a huge count.
    const uint32_t room = b->pos < b->limit ? static_cast<uint32_t>(b->limit - b->pos) : 0;
    const uint32_t k = n < room ? n : room;
    std::memcpy(out, b->pos, k);
    b->pos += k;
    return static_cast<int>(k);
  }
  uint32_t done = 0;
  // The mask only works for a power of two. With a 512-byte cache, position 1300 lies in the
  // window starting at 1024 and is byte 276 of it.
  const uint64_t mask = b->cache_size - 1;
  while (done < n && b->pos < b->limit) {
    const uint64_t at = static_cast<uint64_t>(b->pos - b->base);
    const uint64_t window = at & ~mask;
    if (window != b->cache_start) {
      // The stream's own position is put back after the fill, so other users of the same handle do
      // not see it move.
      const uint64_t keep = b->s->position(b->h);
      if (b->s->seek(b->h, static_cast<int64_t>(window), 0) < 0) return -1;
      const uint64_t span = static_cast<uint64_t>(b->limit - b->base) + 1 - window;
      const uint32_t want = static_cast<uint32_t>(span < b->cache_size ? span : b->cache_size);
      const int r = b->s->read(b->h, want, b->cache);
      b->s->seek(b->h, static_cast<int64_t>(keep), 0);
      if (r < 1) return r;
      b->cache_start = window;
    }
    out[done++] = b->cache[at & mask];
    ++b->pos;
  }
  return static_cast<int>(done);
}

// Keeps the writer's convention: at the end of the window this gives -1, whereas bio_read gives 0
// there.
int bio_write(bio_t* b, uint32_t n, const void* src) { return memput_bytes(&b->pos, b->base, b->limit, n, src); }
// Moves the position only. The cache is left as it is, and the next bio_read refills it if the new
// position lies in another window.
int bio_seek(bio_t* b, int64_t off, int whence) { return memseek(&b->pos, b->base, b->limit, off, whence); }
uint64_t bio_tell(bio_t* b) { return static_cast<uint64_t>(b->pos - b->base); }
uint64_t bio_length(bio_t* b) { return static_cast<uint64_t>(b->limit - b->base); }

const bio_ops_t bio_ops = {bio_read, bio_write, bio_seek, bio_tell, bio_length};

namespace {

// n bytes (at most 8) through the table; a short read leaves zeros.
uint64_t bio_take(bio_t* b, uint32_t n, bool big) {
  // n must not exceed the 8 bytes here. The read's result is not looked at; the zero fill is what
  // gives missing bytes their value.
  uint8_t v[8] = {};
  bio_ops.read(b, n, v);
  uint64_t x = 0;
  // Bytes 12 34 give 0x1234 big-endian and 0x3412 little-endian. If only the 12 could be read, the
  // results are 0x1200 and 0x0012.
  for (uint32_t i = 0; i < n; ++i) x |= static_cast<uint64_t>(v[big ? i : n - 1 - i]) << (8 * (n - 1 - i));
  return x;
}

}  // namespace

uint32_t bio_get_u8(bio_t* b) { return static_cast<uint32_t>(bio_take(b, 1, true)); }
uint32_t bio_get_le16(bio_t* b) { return static_cast<uint32_t>(bio_take(b, 2, false)); }
uint32_t bio_get_le32(bio_t* b) { return static_cast<uint32_t>(bio_take(b, 4, false)); }
// Consumes 8 bytes and drops the upper half, which here is the last four; bio_get_be64 drops the
// first four.
uint32_t bio_get_le64(bio_t* b) { return static_cast<uint32_t>(bio_take(b, 8, false)); }
uint32_t bio_get_be16(bio_t* b) { return static_cast<uint32_t>(bio_take(b, 2, true)); }
uint32_t bio_get_be32(bio_t* b) { return static_cast<uint32_t>(bio_take(b, 4, true)); }
uint32_t bio_get_be64(bio_t* b) { return static_cast<uint32_t>(bio_take(b, 8, true)); }

// ---- TIFF entries ---------------------------------------------------------------------

namespace {

// The initializers follow the field order of tiff_order_t. Neighbouring fields have the same
// signature, so the compiler would not notice a swapped pair.
const tiff_order_t kBig = {memput_be16, memput_be32, put_be16, put_be32, get_be16, get_be32};
const tiff_order_t kLittle = {memput_le16, memput_le32, put_le16, put_le32, get_le16, get_le32};
// Shared by the memory and the stream functions; big-endian until an order is selected.
const tiff_order_t* g_order = &kBig;

}  // namespace

void tiff_set_order(int little) { g_order = little ? &kLittle : &kBig; }
const tiff_order_t* tiff_order() { return g_order; }

int tiff_mem_entry(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t tag, uint32_t type, uint32_t count,
                   uint32_t value) {
  // One copy of the pointer serves the whole entry, so its fields cannot come out in mixed orders.
  // A failure part way leaves the earlier fields written and the position advanced.
  const tiff_order_t* o = g_order;
  if (o->mem16(pos, base, limit, tag) < 0 || o->mem16(pos, base, limit, type) < 0 ||
      o->mem32(pos, base, limit, count) < 0)
    return -1;
  int r = 0;
  // Byte data does not follow the selected order: 0x30323230 is stored as the characters 0220 in
  // both.
  if (type == 1 || type == 7) {
    for (int i = 3; i >= 0 && r >= 0; --i) r = memput_byte(pos, base, limit, value >> (8 * i));
  } else if (type == 3) {
    // A SHORT is left-justified in the four-byte value field, so the padding follows it in both
    // orders: 1 is stored as 00 01 00 00 or 01 00 00 00.
    r = o->mem16(pos, base, limit, value);
    if (r >= 0) r = o->mem16(pos, base, limit, 0);
  } else {
    r = o->mem32(pos, base, limit, value);
  }
  return r < 0 ? -1 : 12;
}

// Type SHORT, but with a full 32-bit value field. TIFF needs this when more than two shorts are
// counted: they do not fit in four bytes, and the field holds their offset.
int tiff_mem_short_entry(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t tag, uint32_t count, uint32_t value) {
  const tiff_order_t* o = g_order;
  if (o->mem16(pos, base, limit, tag) < 0 || o->mem16(pos, base, limit, 3) < 0 ||
      o->mem32(pos, base, limit, count) < 0 || o->mem32(pos, base, limit, value) < 0)
    return -1;
  return 12;
}

// For two 16-bit values that fit in the value field itself, each in the selected order.
int tiff_mem_short2_entry(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t tag, uint32_t type, uint32_t count,
                          uint32_t first, uint32_t second) {
  const tiff_order_t* o = g_order;
  if (o->mem16(pos, base, limit, tag) < 0 || o->mem16(pos, base, limit, type) < 0 ||
      o->mem32(pos, base, limit, count) < 0 || o->mem16(pos, base, limit, first) < 0 ||
      o->mem16(pos, base, limit, second) < 0)
    return -1;
  return 12;
}

int tiff_put_entry(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t tag, uint32_t type, uint32_t count,
                   uint32_t value) {
  const tiff_order_t* o = g_order;
  if (o->put16(s, h, tag) < 0 || o->put16(s, h, type) < 0 || o->put32(s, h, count) < 0) return -1;
  int r = 0;
  if (type == 1 || type == 7) {
    // Same layout as in tiff_mem_entry, and it has to stay the same; here each byte is masked
    // before it goes to the stream.
    for (int i = 3; i >= 0 && r >= 0; --i) r = put_byte(s, h, (value >> (8 * i)) & 0xffu);
  } else if (type == 3) {
    r = o->put16(s, h, value);
    if (r >= 0) r = o->put16(s, h, 0);
  } else {
    r = o->put32(s, h, value);
  }
  return r < 0 ? -1 : 12;
}

int tiff_put_short_entry(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t tag, uint32_t count, uint32_t value) {
  const tiff_order_t* o = g_order;
  if (o->put16(s, h, tag) < 0 || o->put16(s, h, 3) < 0 || o->put32(s, h, count) < 0 || o->put32(s, h, value) < 0)
    return -1;
  return 12;
}

int tiff_put_short2_entry(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t tag, uint32_t type, uint32_t count,
                          uint32_t first, uint32_t second) {
  const tiff_order_t* o = g_order;
  if (o->put16(s, h, tag) < 0 || o->put16(s, h, type) < 0 || o->put32(s, h, count) < 0 || o->put16(s, h, first) < 0 ||
      o->put16(s, h, second) < 0)
    return -1;
  return 12;
}

// The mark is read big-endian because no order is known yet; 0x4d4d reads the same either way. The
// 42 then has to be read in the order just chosen (00 2A or 2A 00). The selection stays in force
// even when -1 is returned.
int tiff_check_order(const STREAM_DESC* s, STREAM_CONTEXT* h) {
  const uint32_t mark = get_be16(s, h);
  tiff_set_order(mark == 0x4d4d ? 0 : 1);
  if (g_order->get16(s, h) != 42) return -1;
  return mark == 0x4d4d ? 0 : 1;
}

int tiff_get_entry(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t* tag, uint32_t* type, uint32_t* count,
                   uint32_t* value) {
  const tiff_order_t* o = g_order;
  *tag = o->get16(s, h);
  *type = o->get16(s, h);
  *count = o->get32(s, h);
  if (*type == 1) {
    *value = get_be32(s, h);
  } else if (*type == 3 && *count == 1) {
    *value = o->get16(s, h);
    // Skips the padding half, so that the next entry starts 12 bytes after this one.
    o->get16(s, h);
  } else if (*type == 3) {
    // Read in a statement of its own, because the operands of + have no fixed order of evaluation.
    // Two shorts of 8 give 0x00080008.
    const uint32_t first = o->get16(s, h);
    *value = (first << 16) + o->get16(s, h);
  } else {
    *value = o->get32(s, h);
  }
  return 0;
}

int exif_date_text(char* dst) {
  TM tm{};
  sys_get_time(&tm);
  // The month counts from 0 in the clock's structure and gets 1 added, while the year is printed
  // as it stands. The usual text takes 19 characters and the terminator.
  std::snprintf(dst, 32, "%.4d:%.2d:%.2d %.2d:%.2d:%.2d", static_cast<int>(tm.tm_year), static_cast<int>(tm.tm_mon + 1),
                static_cast<int>(tm.tm_mday), static_cast<int>(tm.tm_hour), static_cast<int>(tm.tm_min),
                static_cast<int>(tm.tm_sec));
  return 0;
}
