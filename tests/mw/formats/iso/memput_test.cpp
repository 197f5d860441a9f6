// The byte-I/O readers over a memory window and over a stream read through
// a small cache: both byte orders, the 64-bit forms' low word, zeros for
// bytes past the end, and reads that cross the cache's windows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/mw/formats/iso/memput.h"
#include "tests/mw/formats/iso/isodemux_src.h"

namespace {

const uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
                          0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                          0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21};

// Each reader from offset 1 of the bytes: its value and the offset after it.
struct Read {
  const char* name;
  uint32_t (*get)(bio_t*);
  uint32_t value, width;
};
const Read kReads[] = {
    {"u8", bio_get_u8, 0x02, 1},           {"le16", bio_get_le16, 0x0302, 2},     {"be16", bio_get_be16, 0x0203, 2},
    {"le32", bio_get_le32, 0x05040302, 4}, {"be32", bio_get_be32, 0x02030405, 4}, {"le64", bio_get_le64, 0x05040302, 8},
    {"be64", bio_get_be64, 0x06070809, 8},
};

TEST(BioGet, ReadersOverMemoryTakeTheirBytesInTheirOrder) {
  uint8_t mem[sizeof kBytes];
  std::memcpy(mem, kBytes, sizeof mem);
  for (const Read& r : kReads) {
    bio_t b{mem + 1, mem, mem + sizeof mem, nullptr, ~0ull, 0, nullptr, nullptr};
    EXPECT_EQ(r.get(&b), r.value) << r.name;
    EXPECT_EQ(bio_tell(&b), 1u + r.width) << r.name;
  }
  // Past the end: the bytes not read count as zero.
  bio_t b{mem + sizeof mem - 1, mem, mem + sizeof mem, nullptr, ~0ull, 0, nullptr, nullptr};
  EXPECT_EQ(bio_get_be32(&b), 0x21000000u);
  EXPECT_EQ(bio_get_u8(&b), 0u);
}

TEST(BioGet, ReadersThroughTheCacheCrossItsWindows) {
  isodmx::MemSource src{kBytes, sizeof kBytes};
  isodmx::g_src = &src;
  static const STREAM_DESC desc = isodmx::source_desc();
  STREAM_CONTEXT h{};
  uint8_t cache[8];
  // Logical positions 0 .. size - 1 of the stream, an 8-byte cache.
  bio_t b{nullptr, nullptr, nullptr, cache, ~0ull, sizeof cache, &desc, &h};
  b.base = reinterpret_cast<uint8_t*>(0x1000);
  b.limit = b.base + sizeof kBytes - 1;
  for (uint32_t at = 0; at + 8 < sizeof kBytes; ++at) {
    b.pos = b.base + at;
    const uint32_t want =
        uint32_t(kBytes[at]) << 24 | uint32_t(kBytes[at + 1]) << 16 | uint32_t(kBytes[at + 2]) << 8 | kBytes[at + 3];
    EXPECT_EQ(bio_get_be32(&b), want) << at;
    EXPECT_EQ(bio_get_le16(&b), uint32_t(kBytes[at + 5]) << 8 | kBytes[at + 4]) << at;
  }
  isodmx::g_src = nullptr;
}

}  // namespace
