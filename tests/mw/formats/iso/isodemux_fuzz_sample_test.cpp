// The fixed sample of the box walk's fuzz target, run in every build (the
// sanitizer build turns a read outside the input into a failure): the
// ffmpeg fixtures and 3,000 seeded mutations of them (bytes flipped, box
// sizes set to 0..8 or past their parent, runs cut out, the file cut
// short). ISODEMUX_FUZZ_RUNS sets a larger count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fio/fs_tool.h"
#include "tests/support/shell_out.h"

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

std::string make_seed(const std::string& args, const std::string& ext) {
  std::string dir = fstest::scratch("isofz_XXXXXX");
  const std::string path = std::string(mkdtemp(dir.data())) + "/s." + ext;
  const auto r = vtest::run_tool(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
      "-pix_fmt yuv420p -c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 " +
      args + " -shortest '" + path + "'");
  if (!r.ok()) {
    ADD_FAILURE() << "ffmpeg (Debian package ffmpeg) failed: " << r.err;
    return "";
  }
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(IsoDemuxFuzzSample, SeedsAndSeededMutationsEndCleanly) {
  std::vector<std::string> seeds = {
      make_seed("-bf 0 -c:a aac -movflags +faststart", "mp4"),
      make_seed("-bf 2 -x264-params b-pyramid=0:b-adapt=0 -c:a pcm_s16le", "mov"),
  };
  for (const auto& s : seeds) ASSERT_FALSE(s.empty());
  const char* env = std::getenv("ISODEMUX_FUZZ_RUNS");
  const uint32_t runs = env ? uint32_t(std::strtoul(env, nullptr, 10)) : 3000;
  Rng rng;
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  for (uint32_t i = 0; i < runs; ++i) {
    std::string b = seeds[i % seeds.size()];
    // Most mutations land in the boxes: moov is small next to mdat.
    const size_t moov = b.find("moov") == std::string::npos ? 0 : b.find("moov") - 4;
    const uint32_t n = 1 + rng.next() % 4;
    for (uint32_t k = 0; k < n; ++k) {
      const size_t span = b.size() - moov;
      const size_t at = moov + rng.next() % span;
      switch (rng.next() % 5) {
        case 0: b[at] = char(rng.next()); break;
        case 1: {  // a box size field: 0..8, huge, or just past its parent
          const size_t t = at & ~size_t(3);
          if (t + 4 > b.size()) break;
          const uint32_t v = rng.next() % 3 == 0 ? rng.next() % 9 : rng.next() % 2 ? 0xffffffffu : uint32_t(b.size());
          for (int j = 0; j < 4; ++j) b[t + j] = char(v >> (24 - 8 * j));
          break;
        }
        case 2: b.erase(at, std::min<size_t>(rng.next() % 64, b.size() - at)); break;
        case 3: b.resize(at); break;
        default:
          for (int j = 0; j < 4 && at + j < b.size(); ++j) b[at + j] = char(0xff);
          break;
      }
      if (b.size() <= moov + 8) break;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  }
}

// The crafted inputs of faults found before, kept as the fuzz target's
// seeds in tools/fuzz/seeds/isodemux, end (quickly: one once kept the walk
// busy for minutes) and cleanly.
TEST(IsoDemuxFuzzSample, CraftedSeedsEndCleanly) {
  std::vector<std::string> crafted;
  for (const auto& e : std::filesystem::directory_iterator(VIREO_SOURCE_DIR "/tools/fuzz/seeds/isodemux")) {
    std::ifstream f(e.path(), std::ios::binary);
    crafted.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    ASSERT_FALSE(crafted.back().empty()) << e.path();
  }
  ASSERT_FALSE(crafted.empty());
  for (const auto& b : crafted) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

}  // namespace
