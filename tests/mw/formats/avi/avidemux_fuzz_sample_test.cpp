// The fixed sample of the AVI demuxer's fuzz target, run in every build
// (the sanitizer build turns a read outside the input into a failure): a
// file the muxer wrote and 3,000 seeded mutations of it (bytes flipped,
// chunk sizes and index counts set to 0, huge or past the file, runs cut
// out, the file cut short), and hostile files refused without a crash.
// AVIDEMUX_FUZZ_RUNS sets a larger count. The file is also left as
// avidemux_seed.avi for the libFuzzer run (tools/fuzz/avidemux_fuzz.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "src/mw/formats/avi/avidemux.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/avi/avi_rig.h"
#include "tests/mw/formats/iso/isodemux_src.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct Rng {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
};

// Records the seed file and runs body on the camcorder (the log needs a
// machine) with its bytes.
void with_seed(const std::function<void(const std::string&)>& body) {
  static const isorig::Video v = isorig::make_video("avifz", 45, 64, 64, 15, 2);
  static const auto a = isorig::make_aac("avifz_aac", 1.6, 48000, 1);
  avirig::Rec rec;
  rec.video = &v;
  rec.audio = &a;
  rec.misc.push_back(std::vector<std::vector<uint8_t>>(15, std::vector<uint8_t>(9, 7)));
  rec.after = body;
  const auto res = avirig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
}

// The walk of bytes: its result and the movie record.
int walk(const std::string& b, avidemux_movie_t* m) {
  static STREAM_DESC desc = isodmx::source_desc();
  isodmx::MemSource src;
  src.data = reinterpret_cast<const uint8_t*>(b.data());
  src.size = b.size();
  isodmx::g_src = &src;
  avidemux_local_ctx_t lc{};
  STREAM_CONTEXT h{};
  printk_set_output([](const char*, unsigned) {});
  const int r = fmt_avidemux_parse(&lc, m, &desc, &h, 0x20202020u);
  printk_flush();
  printk_set_output(nullptr);
  isodmx::g_src = nullptr;
  return r;
}

void put_le32(std::string& b, size_t at, uint32_t v) {
  for (int j = 0; j < 4; ++j) b[at + size_t(j)] = char(v >> (8 * j));
}

TEST(AviDemuxFuzzSample, SeedAndSeededMutationsEndCleanly) {
  with_seed([](const std::string& s) {
    ASSERT_GT(s.size(), 4096u);
    std::ofstream("avidemux_seed.avi", std::ios::binary) << s;
    avidemux_movie_t m{};
    ASSERT_EQ(walk(s, &m), 0);
    ASSERT_EQ(m.valid, 1);
    const char* env = std::getenv("AVIDEMUX_FUZZ_RUNS");
    const uint32_t runs = env ? uint32_t(std::strtoul(env, nullptr, 10)) : 3000;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    // Most mutations land in the head (headers, private record, indexes).
    const size_t head = std::min<size_t>(s.find("00dc", s.find("movi")) + 64, s.size());
    Rng rng;
    for (uint32_t i = 0; i < runs; ++i) {
      std::string b = s;
      const uint32_t n = 1 + rng.next() % 4;
      for (uint32_t k = 0; k < n && b.size() > 16; ++k) {
        const size_t at = rng.next() % std::min(head, b.size());
        switch (rng.next() % 5) {
          case 0: b[at] = char(rng.next()); break;
          case 1: {  // a size or count field: 0, small, huge or the file's size
            const size_t t = at & ~size_t(3);
            if (t + 4 > b.size()) break;
            const uint32_t v = rng.next() % 3 == 0 ? rng.next() % 9 : rng.next() % 2 ? 0xffffffffu : uint32_t(b.size());
            put_le32(b, t, v);
            break;
          }
          case 2: b.erase(at, std::min<size_t>(rng.next() % 64, b.size() - at)); break;
          case 3: b.resize(at); break;
          default:
            for (int j = 0; j < 4 && at + size_t(j) < b.size(); ++j) b[at + size_t(j)] = char(0xff);
            break;
        }
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    }
  });
}

// Hostile files the walk refuses.
TEST(AviDemuxFuzzSample, HostileFilesAreRefused) {
  with_seed([](const std::string& s) {
    ASSERT_FALSE(s.empty());
    const size_t movi = s.find("movi", s.find("LIST", s.find("JUNK")));
    const size_t tsra = s.find("TSRA");
    ASSERT_NE(movi, std::string::npos);
    ASSERT_NE(tsra, std::string::npos);
    struct Case {
      const char* name;
      std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"10,241 zero bytes", std::string(10241, '\0')});
    cases.push_back({"cut inside the headers", s.substr(0, 300)});
    {
      std::string b = s;  // movi begins with an audio chunk
      b.replace(movi + 4, 4, "01wb");
      cases.push_back({"movi begins with audio", b});
    }
    {
      std::string b = s;  // no private record for H.264
      b.replace(tsra, 4, "XXXX");
      cases.push_back({"no private record", b});
    }
    {
      std::string b = s;  // K = 0
      for (int j = 0; j < 4; ++j) b[tsra + 40 + size_t(j)] = 0;
      cases.push_back({"K = 0", b});
    }
    {
      std::string b = s;  // K far above the frames
      b[tsra + 40] = char(0x7f);
      cases.push_back({"K out of range", b});
    }
    {
      std::string b = s;  // M = 0
      b[tsra + 9] = 0;
      cases.push_back({"M = 0", b});
    }
    {
      std::string b = s;  // a third data stream: the first one's list copied
      const size_t dats = b.find("dats");
      const size_t list = b.rfind("LIST", dats);
      const std::string strl = b.substr(list, 8 + 116);
      b.insert(list, strl + strl);
      cases.push_back({"three data streams", b});
    }
    {
      std::string b = s;  // a zero scale in the private record (it replaces the stream header's)
      for (int j = 0; j < 4; ++j) b[tsra + 16 + size_t(j)] = 0;
      cases.push_back({"zero video scale", b});
    }
    for (const auto& c : cases) {
      avidemux_movie_t m{};
      const int r = walk(c.bytes, &m);
      EXPECT_TRUE(r == -1 || m.valid == 0) << c.name;
      EXPECT_EQ(m.valid, 0) << c.name;
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    }
  });
}

}  // namespace
