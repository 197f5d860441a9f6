// Bounded memory writers (`memput_*`) that never write past the end of a
// window, the memory-window byte I/O (`bio_ops`) with its optional file
// cache, and the TIFF entry writers and readers with the system's byte-order
// table. Any context; a window or I/O object belongs to one task.
//
// A window is (pointer to the write position, base, limit): a position is
// valid when base <= position < limit. Each writer checks the position,
// writes min(size, limit - position) bytes (a value that does not fit is cut
// at the window's end), advances the position and returns the count; a
// position outside the window prints the writer's message and gives -1.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

int memput_byte(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v);
int memput_le16(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v);
int memput_le32(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v);
int memput_le64(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v);  // v, then 4 zero bytes
int memput_be16(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v);
int memput_be32(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v);
int memput_be64(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v);  // 4 zero bytes, then v
int memput_padding(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t n);
int memput_bytes(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t n, const void* src);
// whence 0 base + off, 1 pos + off, 2 limit - off, other: base; clamped to
// [base, limit]. 0.
int memseek(uint8_t** pos, uint8_t* base, uint8_t* limit, int64_t off, int whence);

// The memory-window I/O object. Without a cache buffer it reads and writes
// the memory between base and limit; with one, base..limit are logical
// positions in the backing stream and reads go through a cache of
// cache_size bytes (a power of two) aligned to the cache size.
struct bio_t {
  uint8_t* pos;
  uint8_t* base;
  uint8_t* limit;
  uint8_t* cache;
  uint64_t cache_start;  // logical offset (pos - base) of the cached window; ~0 none
  uint32_t cache_size;
  const STREAM_DESC* s;
  STREAM_CONTEXT* h;
};

struct bio_ops_t {
  int (*read)(bio_t* b, uint32_t n, void* dst);
  int (*write)(bio_t* b, uint32_t n, const void* src);
  int (*seek)(bio_t* b, int64_t off, int whence);
  uint64_t (*tell)(bio_t* b);
  uint64_t (*length)(bio_t* b);
};
extern const bio_ops_t bio_ops;

// Byte-order reads through the byte-I/O table (bio_ops): like the stream
// readers, bytes not read count as 0; the 64-bit forms give the low word.
uint32_t bio_get_u8(bio_t* b);
uint32_t bio_get_le16(bio_t* b);
uint32_t bio_get_le32(bio_t* b);
uint32_t bio_get_le64(bio_t* b);
uint32_t bio_get_be16(bio_t* b);
uint32_t bio_get_be32(bio_t* b);
uint32_t bio_get_be64(bio_t* b);

int bio_read(bio_t* b, uint32_t n, void* dst);
int bio_write(bio_t* b, uint32_t n, const void* src);
int bio_seek(bio_t* b, int64_t off, int whence);
uint64_t bio_tell(bio_t* b);
uint64_t bio_length(bio_t* b);

// ---- TIFF entries -------------------------------------------------------------
// The byte-order table: memory and stream writers and the stream readers,
// big- or little-endian, chosen by tiff_set_order or tiff_check_order.
struct tiff_order_t {
  int (*mem16)(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v);
  int (*mem32)(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t v);
  int (*put16)(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v);
  int (*put32)(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t v);
  uint32_t (*get16)(const STREAM_DESC* s, STREAM_CONTEXT* h);
  uint32_t (*get32)(const STREAM_DESC* s, STREAM_CONTEXT* h);
};
// 0 big-endian, 1 little-endian.
void tiff_set_order(int little);
const tiff_order_t* tiff_order();

// A 12-byte IFD entry in a window: BYTE (1) and UNDEFINED (7) the value's
// four bytes most significant first; SHORT (3) 16 bits then 16 zero bits;
// other types 32 bits. The bytes written (12), or the failing writer's -1.
int tiff_mem_entry(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t tag, uint32_t type, uint32_t count,
                   uint32_t value);
int tiff_mem_short_entry(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t tag, uint32_t count, uint32_t value);
int tiff_mem_short2_entry(uint8_t** pos, uint8_t* base, uint8_t* limit, uint32_t tag, uint32_t type, uint32_t count,
                          uint32_t first, uint32_t second);
// The same on a stream.
int tiff_put_entry(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t tag, uint32_t type, uint32_t count,
                   uint32_t value);
int tiff_put_short_entry(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t tag, uint32_t count, uint32_t value);
int tiff_put_short2_entry(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t tag, uint32_t type, uint32_t count,
                          uint32_t first, uint32_t second);
// Reads the order mark ("MM" big-endian, else little-endian) and selects the
// readers; 0 big, 1 little, -1 when the next value is not 42.
int tiff_check_order(const STREAM_DESC* s, STREAM_CONTEXT* h);
// One entry in the selected order. 0.
int tiff_get_entry(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t* tag, uint32_t* type, uint32_t* count,
                   uint32_t* value);

// The real-time clock as EXIF date text "YYYY:MM:DD hh:mm:ss" into dst (a
// buffer of 32 bytes). 0.
int exif_date_text(char* dst);
