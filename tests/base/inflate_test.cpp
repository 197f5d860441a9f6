// The gzip inflater against zlib's deflate: every block kind, codes longer
// than the one-lookup table, long matches, and the refusals of a damaged
// or oversized member.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/base/inflate.h"

namespace {

std::vector<uint8_t> deflate_gzip(const std::vector<uint8_t>& in, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text-like bytes whose symbol frequencies fall off steeply (so the dynamic
// codes run to 15 bits) with repeats near and far.
std::vector<uint8_t> skewed(size_t n, uint32_t seed) {
  std::vector<uint8_t> d(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    const uint32_t r = x >> 8;
    if (i > 300 && (r & 7) == 0) {
      d[i] = d[i - 1 - (r >> 3) % 300];
      continue;
    }
    uint32_t sym = 0;
    while (sym < 200 && (r >> (sym % 20)) & 1) ++sym;
    d[i] = static_cast<uint8_t>(sym * 37 + (r >> 28));
  }
  return d;
}

struct Case {
  const char* name;
  std::vector<uint8_t> data;
  int level, strategy;
};

class Inflate : public ::testing::TestWithParam<Case> {};

TEST_P(Inflate, GivesBackWhatZlibCompressed) {
  const Case& c = GetParam();
  const std::vector<uint8_t> gz = deflate_gzip(c.data, c.level, c.strategy);
  ASSERT_TRUE(gzip_is_member(gz.data(), static_cast<uint32_t>(gz.size())));
  EXPECT_EQ(gzip_isize(gz.data(), static_cast<uint32_t>(gz.size())), c.data.size());
  std::vector<uint8_t> out(c.data.size() + 1, 0xee);
  const char* error = nullptr;
  const int32_t n =
      gzip_inflate(gz.data(), static_cast<uint32_t>(gz.size()), out.data(), static_cast<uint32_t>(out.size()), &error);
  ASSERT_EQ(n, static_cast<int32_t>(c.data.size())) << (error ? error : "");
  out.resize(c.data.size());
  EXPECT_TRUE(out == c.data);
}

INSTANTIATE_TEST_SUITE_P(Base, Inflate,
                         ::testing::Values(Case{"empty", {}, 9, Z_DEFAULT_STRATEGY},
                                           Case{"stored", skewed(70000, 1), 0, Z_DEFAULT_STRATEGY},
                                           Case{"fixed_codes", skewed(50000, 2), 6, Z_FIXED},
                                           Case{"dynamic_long_codes", skewed(400000, 3), 9, Z_DEFAULT_STRATEGY},
                                           Case{"huffman_only", skewed(100000, 4), 9, Z_HUFFMAN_ONLY},
                                           Case{"run_length", std::vector<uint8_t>(300000, 0x5a), 9, Z_RLE},
                                           Case{"one_byte", {0x42}, 9, Z_DEFAULT_STRATEGY}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(InflateRefusal, DamageAndShortOutputAreRefused) {
  const std::vector<uint8_t> data = skewed(200000, 7);
  const std::vector<uint8_t> gz = deflate_gzip(data, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(data.size());
  struct Damage {
    const char* name;
    std::vector<uint8_t> in;
    uint32_t room;
  };
  std::vector<uint8_t> flipped = gz, short_in(gz.begin(), gz.begin() + gz.size() / 2), magic = gz;
  flipped[gz.size() / 2] ^= 0x10;
  magic[1] = 0x8c;
  const Damage cases[] = {
      {"flipped_byte", flipped, uint32_t(out.size())},
      {"cut_short", short_in, uint32_t(out.size())},
      {"bad_magic", magic, uint32_t(out.size())},
      {"output_one_short", gz, uint32_t(out.size() - 1)},
  };
  for (const Damage& d : cases) {
    const char* error = nullptr;
    EXPECT_EQ(gzip_inflate(d.in.data(), uint32_t(d.in.size()), out.data(), d.room, &error), -1) << d.name;
    EXPECT_NE(error, nullptr) << d.name;
  }
}

}  // namespace
