// The field table of a DSP command block and the operations on it.
//
// A command block (DSP_CMD) is 128 bytes, read by the DSP as 32
// little-endian words. Word 0 holds the command code in bits 0-15 and, for
// the four per-stream commands, the channel in bits 24-29 and the stream id
// in bits 30-31. Every other field is described by one row of its command's
// table: offset, type (u8/u16/u32 or s8/s16/s32), bit range inside that
// container, element count and stride for arrays, how the debug dump prints
// it and whether it carries a DRAM address. The same rows pack a builder's
// record into a block, print the block field by field and read a block back
// into named values, so a layout mistake shows up as a disagreement between
// what was built and what is read.
//
// This header and the dsp_cmd_fields_*.h lists depend on nothing else of the
// firmware: the simulated DSP reads blocks through them too.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <iterator>

#define DSP_CMD_SIZE 128u
#define DSP_CMD_WORDS 32u

// One command block, kept as its bytes in the DSP's (little-endian) order.
struct DSP_CMD {
  uint8_t b[DSP_CMD_SIZE];
};

// Container types of a field.
enum : uint8_t { DSPF_T_u8, DSPF_T_u16, DSPF_T_u32, DSPF_T_s8, DSPF_T_s16, DSPF_T_s32 };
// How the dump prints a field: hexadecimal, decimal, both, or not at all.
enum : uint8_t { DSPF_D_HEX, DSPF_D_DEC, DSPF_D_HEXDEC, DSPF_D_HIDE };
// Field rules applied whenever a value is stored into the block.
enum : uint8_t {
  DSPF_ADDR = 0x01,    // a DRAM address: bits 29-31 cleared
  DSPF_ADDR28 = 0x02,  // a DRAM address: bits 28-31 cleared
  DSPF_FIX0 = 0x04,    // always sent as 0
  DSPF_FIX1 = 0x08,    // always sent as 1
};
// Queue of a command: default area or command buffer by the
// default-configuration switch, always the command buffer, or the command
// buffer as a mode change.
enum : uint8_t { DSPQ_SWITCH, DSPQ_DIRECT, DSPQ_MODE };
// Command-log switch that enables the dump.
enum : uint8_t { DSPL_CMD, DSPL_IMG, DSPL_NONE };
// Command flags.
enum : uint8_t { DSPC_STREAM = 0x01 };

typedef uint8_t dspf_u8;
typedef uint16_t dspf_u16;
typedef uint32_t dspf_u32;
typedef int8_t dspf_s8;
typedef int16_t dspf_s16;
typedef int32_t dspf_s32;

struct dsp_field {
  const char* name;
  uint8_t off;       // byte offset of the (first) container in the block
  uint8_t type;      // DSPF_T_*
  uint8_t lo;        // first bit inside the container
  uint8_t width;     // bits
  uint8_t count;     // array elements (1 for a scalar)
  uint8_t stride;    // bytes between elements
  uint8_t dump;      // DSPF_D_*
  uint8_t flags;     // DSPF_ADDR ...
  uint16_t rec_off;  // offset of the member in the builder's record
};

struct dsp_cmd_desc {
  uint16_t code;
  const char* title;    // dump title ("%s " first for switchable commands)
  const char* builder;  // the builder's name
  uint8_t queue;        // DSPQ_*
  uint8_t log;          // DSPL_*
  uint8_t flags;        // DSPC_*
  uint8_t copy_len;     // bytes of the record laid out from offset 4 (0: built from arguments)
  const dsp_field* fields;
  size_t nfields;
};

// Record members and table rows from a command's field list.
#define DSPF_M(name, off, type, lo, width, dump, flags) dspf_##type name;
#define DSPF_MA(name, off, type, lo, width, count, stride, dump, flags) dspf_##type name[count];
#define DSPF_ROW(name, off, type, lo, width, dump, flags) \
  {#name, off, DSPF_T_##type, lo, width, 1, 0, DSPF_D_##dump, flags, static_cast<uint16_t>(offsetof(DSPF_REC, name))},
#define DSPF_AROW(name, off, type, lo, width, count, stride, dump, flags) \
  {#name, off,    DSPF_T_##type, lo,    width,                            \
   count, stride, DSPF_D_##dump, flags, static_cast<uint16_t>(offsetof(DSPF_REC, name))},

// Bytes of a container type.
inline constexpr unsigned dspf_size(uint8_t type) {
  return type == DSPF_T_u8 || type == DSPF_T_s8 ? 1u : type == DSPF_T_u16 || type == DSPF_T_s16 ? 2u : 4u;
}
inline constexpr bool dspf_signed(uint8_t type) { return type >= DSPF_T_s8; }

// Reads / writes n little-endian bytes.
inline uint32_t dspf_le_get(const uint8_t* p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
inline void dspf_le_put(uint8_t* p, unsigned n, uint32_t v) {
  for (unsigned i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t dspf_mask(const dsp_field& f) { return f.width >= 32 ? 0xffffffffu : ((1u << f.width) - 1u); }

// The DSP form of an ARM DRAM address (bits 29-31 cleared; 28-31 for the
// frame-buffer command).
inline uint32_t dsp_addr(uint32_t arm) { return arm & 0x1fffffffu; }
inline uint32_t dsp_addr28(uint32_t arm) { return arm & 0x0fffffffu; }

// Stores value into element idx of a field, applying the field's rules
// (fixed values, address conversion) and keeping the other bits of the
// container.
inline void dspf_put(DSP_CMD* blk, const dsp_field& f, unsigned idx, uint32_t value) {
  if (idx >= f.count) return;
  if (f.flags & DSPF_FIX0) value = 0;
  if (f.flags & DSPF_FIX1) value = 1;
  if (f.flags & DSPF_ADDR) value = dsp_addr(value);
  if (f.flags & DSPF_ADDR28) value = dsp_addr28(value);
  const unsigned n = dspf_size(f.type);
  const unsigned at = f.off + idx * f.stride;
  if (at + n > DSP_CMD_SIZE) return;
  const uint32_t m = dspf_mask(f) << f.lo;
  uint32_t w = dspf_le_get(blk->b + at, n);
  w = (w & ~m) | ((value << f.lo) & m);
  dspf_le_put(blk->b + at, n, w);
}

// Stores a value exactly as given (no field rule): a builder's sentinel.
inline void dspf_put_raw(DSP_CMD* blk, const dsp_field& f, unsigned idx, uint32_t value) {
  dsp_field g = f;
  g.flags = 0;
  dspf_put(blk, g, idx, value);
}

// Element idx of a field as the block holds it: unsigned fields zero
// extended, signed fields sign extended (then seen as a 32-bit pattern).
inline uint32_t dspf_get(const DSP_CMD* blk, const dsp_field& f, unsigned idx) {
  const unsigned n = dspf_size(f.type);
  const unsigned at = f.off + idx * f.stride;
  if (idx >= f.count || at + n > DSP_CMD_SIZE) return 0;
  uint32_t v = (dspf_le_get(blk->b + at, n) >> f.lo) & dspf_mask(f);
  if (dspf_signed(f.type) && f.width < 32 && (v >> (f.width - 1)) & 1u) v |= ~dspf_mask(f);
  return v;
}

// Element idx of a field's member in a builder's record (widened like
// dspf_get).
inline uint32_t dspf_rec_get(const void* rec, const dsp_field& f, unsigned idx) {
  const unsigned n = dspf_size(f.type);
  const uint8_t* p = static_cast<const uint8_t*>(rec) + f.rec_off + idx * n;
  uint32_t v = 0;
  if (n == 1) {
    uint8_t x;
    memcpy(&x, p, 1);
    v = dspf_signed(f.type) ? static_cast<uint32_t>(static_cast<int8_t>(x)) : x;
  } else if (n == 2) {
    uint16_t x;
    memcpy(&x, p, 2);
    v = dspf_signed(f.type) ? static_cast<uint32_t>(static_cast<int16_t>(x)) : x;
  } else {
    memcpy(&v, p, 4);
  }
  return v;
}

// Finds a field of a command by name; null when it has none.
inline const dsp_field* dsp_cmd_field(const dsp_cmd_desc& d, const char* name) {
  for (size_t i = 0; i < d.nfields; ++i)
    if (strcmp(d.fields[i].name, name) == 0) return &d.fields[i];
  return nullptr;
}

// The command code word (code, and channel and stream for per-stream
// commands).
inline uint32_t dsp_cmd_code_word(uint16_t code, unsigned channel, unsigned stream) {
  return code | ((channel & 0x3fu) << 24) | ((stream & 0x3u) << 30);
}

// Zeroes the block, stores word 0 and every field of the record.
inline void dsp_cmd_pack(const dsp_cmd_desc& d, const void* rec, DSP_CMD* blk, unsigned channel = 0,
                         unsigned stream = 0) {
  memset(blk->b, 0, sizeof blk->b);
  dspf_le_put(blk->b, 4, (d.flags & DSPC_STREAM) ? dsp_cmd_code_word(d.code, channel, stream) : d.code);
  if (!rec) return;
  for (size_t i = 0; i < d.nfields; ++i) {
    const dsp_field& f = d.fields[i];
    for (unsigned k = 0; k < f.count; ++k) dspf_put(blk, f, k, dspf_rec_get(rec, f, k));
  }
}

// Reads every field of a block back into a builder's record of rec_size
// bytes (the record of the table's command): each element as dspf_get
// reads it, stored in its member's type. Members the block has no field
// for are left as they are.
inline void dsp_cmd_unpack(const dsp_field* fields, size_t nfields, const DSP_CMD* blk, void* rec, size_t rec_size) {
  uint8_t* r = static_cast<uint8_t*>(rec);
  for (size_t i = 0; i < nfields; ++i) {
    const dsp_field& f = fields[i];
    const unsigned n = dspf_size(f.type);
    for (unsigned k = 0; k < f.count; ++k) {
      const size_t at = f.rec_off + size_t(k) * n;
      if (at + n > rec_size) break;
      // The member in the host's byte order.
      const uint32_t v = dspf_get(blk, f, k);
      uint8_t host[4];
      if (n == 1) {
        host[0] = static_cast<uint8_t>(v);
      } else if (n == 2) {
        const uint16_t x = static_cast<uint16_t>(v);
        memcpy(host, &x, 2);
      } else {
        memcpy(host, &v, 4);
      }
      for (unsigned b = 0; b < n && at + b < rec_size; ++b) r[at + b] = host[b];
    }
  }
}

inline uint32_t dsp_cmd_word(const DSP_CMD* blk, unsigned w) { return dspf_le_get(blk->b + 4 * w, 4); }
inline uint16_t dsp_cmd_code(const DSP_CMD* blk) { return static_cast<uint16_t>(dsp_cmd_word(blk, 0)); }
