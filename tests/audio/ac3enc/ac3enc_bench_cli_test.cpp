// The encoder benchmark's stand-alone encode mode: a refused mode is said in
// words on stderr with a non-zero exit; an accepted one writes the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/audio/ac3enc/ac3_test_util.h"

namespace {

TEST(Ac3EncBenchEncode, RefusedModeIsReportedInWords) {
  const std::string d = ac3test::scratch_dir();
  const std::string raw = d + "/bench_in.raw", out = d + "/bench_out.ac3";
  ac3test::write_pcm(raw, std::vector<int32_t>(1536 * 2 * 4, 1 << 20));  // four 2/0 frames
  const std::string bench = AC3ENC_BENCH;
  struct row_t {
    const char* args;
    const char* said;
  } rows[] = {
      {" --encode 2 1 192 ", "mode 2_0_LFE_192k refused: status 6 (LFE without 3/2)"},
      {" --encode 2 0 96 ", "mode 2_0_96k refused: status 1 (bit rate not allowed for the channel mode"},
  };
  for (const row_t& r : rows) {
    std::string said;
    EXPECT_NE(ac3test::run(bench + r.args + raw + " " + out, &said), 0) << r.args;
    EXPECT_NE(said.find(r.said), std::string::npos) << r.args << ": " << said;
  }
  std::string said;
  EXPECT_EQ(ac3test::run(bench + " --encode 2 0 192 " + raw + " " + out, &said), 0) << said;
  EXPECT_EQ(said, "");
  EXPECT_EQ(ac3test::read_file(out).size(), 4u * 768);
  EXPECT_NE(ac3test::run(bench + " --encode 2 0 192 " + d + "/missing.raw", &said), 0);
  EXPECT_NE(said.find("cannot read"), std::string::npos) << said;
}

}  // namespace
