// Byte order of stored records: loads and stores of 16-, 32- and 64-bit
// values in little- or big-endian order at any address, a byte at a time
// (no alignment needed, the same on the target and on the host). Records
// written to files, the NAND or handed to the DSP go field by field through
// these. Any context.
#pragma once

#include <stdint.h>

inline uint16_t load_le16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t load_le32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
inline uint64_t load_le64(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint64_t>(load_le32(b)) | (static_cast<uint64_t>(load_le32(b + 4)) << 32);
}
inline uint16_t load_be16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline uint32_t load_be32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}
inline uint64_t load_be64(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return (static_cast<uint64_t>(load_be32(b)) << 32) | static_cast<uint64_t>(load_be32(b + 4));
}

inline void store_le16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_le64(void* p, uint64_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  store_le32(b, static_cast<uint32_t>(v));
  store_le32(b + 4, static_cast<uint32_t>(v >> 32));
}
inline void store_be16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
inline void store_be32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void store_be64(void* p, uint64_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  store_be32(b, static_cast<uint32_t>(v >> 32));
  store_be32(b + 4, static_cast<uint32_t>(v));
}
