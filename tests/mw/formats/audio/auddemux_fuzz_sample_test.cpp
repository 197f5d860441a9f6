// The fixed sample of the audio demuxers' fuzz target, run in every build
// (the sanitizer build turns a read outside the input into a failure):
// ffmpeg-made AAC, AC-3, MP3 and WAV files and 2,000 seeded mutations of
// their heads. AUDDEMUX_FUZZ_RUNS sets a larger count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/support/shell_out.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct Rng {
  uint64_t s = 0x243f6a8885a308d3ull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
};

TEST(AudDemuxFuzzSample, SeedsAndSeededMutationsEndCleanly) {
  const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -ac 2 -t 0.5 ";
  std::vector<std::string> seeds;
  for (const char* args : {"-c:a aac -f adts s.aac", "-c:a ac3 -f ac3 s.ac3", "-c:a libmp3lame s.mp3",
                           "-c:a adpcm_ima_wav s.wav", "-c:a pcm_s24le s2.wav"}) {
    const std::string a = args;
    const std::string path = fstest::scratch(a.substr(a.rfind(' ') + 1));
    const auto r = vtest::run_tool(sine + a.substr(0, a.rfind(' ')) + " " + path);
    ASSERT_TRUE(r.ok()) << "ffmpeg (Debian package ffmpeg): " << r.err;
    seeds.push_back(fstest::read_file(path));
  }
  const char* env = std::getenv("AUDDEMUX_FUZZ_RUNS");
  const uint32_t runs = env ? uint32_t(std::strtoul(env, nullptr, 10)) : 2000;
  ffrig::reset();
  ffrig::boot([&] {
    for (const auto& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    Rng rng;
    for (uint32_t i = 0; i < runs; ++i) {
      std::string b = seeds[i % seeds.size()];
      const size_t head = std::min<size_t>(b.size(), 256);
      for (uint32_t k = 0, n = 1 + rng.next() % 4; k < n && b.size() > 4; ++k) {
        const size_t at = rng.next() % std::min(head, b.size());
        switch (rng.next() % 4) {
          case 0: b[at] = char(rng.next()); break;
          case 1: b.erase(at, std::min<size_t>(rng.next() % 32, b.size() - at)); break;
          case 2: b.resize(at + 1); break;
          default:
            for (int j = 0; j < 4 && at + size_t(j) < b.size(); ++j) b[at + size_t(j)] = char(0xff);
            break;
        }
      }
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    }
  });
}

// The crafted inputs of faults found before, kept as the fuzz target's
// seeds in tools/fuzz/seeds/auddemux, end cleanly.
TEST(AudDemuxFuzzSample, CraftedSeedsEndCleanly) {
  std::vector<std::string> crafted;
  for (const auto& e : std::filesystem::directory_iterator(VIREO_SOURCE_DIR "/tools/fuzz/seeds/auddemux")) {
    std::ifstream f(e.path(), std::ios::binary);
    crafted.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    ASSERT_FALSE(crafted.back().empty()) << e.path();
  }
  ASSERT_FALSE(crafted.empty());
  ffrig::reset();
  ffrig::boot([&] {
    for (const auto& b : crafted) {
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    }
  });
}

}  // namespace
