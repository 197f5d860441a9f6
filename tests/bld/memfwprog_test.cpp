// The flash programmer as a factory station runs it: fwprog-run writes the
// build's programmer image into DRAM, starts the core there and reads the
// result block; nandcheck then checks the NAND it wrote (every partition
// past its marked blocks, the table, the meta, the bad-block lists). Rows:
// a blank chip, injected bad and failing blocks, too few good blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "src/bld/bld.h"
#include "tests/support/shell_out.h"

namespace {

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

struct ProgCase {
  const char* name;
  uint32_t bad_first, bad_count;           // factory-marked blocks [first, first + count)
  const char* faults;                      // further fwprog-run options
  uint32_t pri_code;                       // result code of pri
  uint32_t failed_mask;                    // word 1
  bool checker_ok;                         // nandcheck passes
  std::map<uint32_t, std::string> marked;  // blocks marked besides the factory's, with their pages
};

class FlashProgrammer : public ::testing::TestWithParam<ProgCase> {
 protected:
  void SetUp() override {
#ifdef VIREO_SANITIZE
    GTEST_SKIP() << "the sanitizer build has no programmer image (its kernel does not fit its partition)";
#endif
    nand_ = std::string(::testing::TempDir()) + "/fwprog_" + std::to_string(getpid()) + "_" + GetParam().name;
    unlink(nand_.c_str());
  }
  void TearDown() override {
    if (!nand_.empty()) unlink(nand_.c_str());
  }
  std::string nand_;
};

TEST_P(FlashProgrammer, ProgramsTheChipAndReportsInItsResultBlock) {
  const ProgCase& c = GetParam();
  int rc = -1;
  std::string faults = c.faults;
  std::map<uint32_t, std::string> want_marked = c.marked;
  for (uint32_t b = c.bad_first; b < c.bad_first + c.bad_count; ++b) {
    faults += " --factory-bad " + std::to_string(b);
    want_marked[b] = " 0";
  }
  const std::string out =
      vtest::shell_out(std::string(VIREO_FWPROG_RUN) + " --quiet " + faults + " " + VIREO_PROG_IMAGE + " " + nand_, &rc,
                       vtest::Stderr::kKeep);
  ASSERT_EQ(rc, 0) << out;
  uint32_t word[14] = {};
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    unsigned i = 0, v = 0;
    if (std::sscanf(l.c_str(), "result %u 0x%x", &i, &v) == 2 && i < 14) word[i] = v;
  }
  EXPECT_EQ(word[0], 0xb0329ac3u);
  EXPECT_EQ(word[1], c.failed_mask);
  // Each word: code << 24 and the image's length in the programmer image
  // (header included), 0 for partitions the image does not carry.
  const std::vector<uint8_t> img = read_file(VIREO_PROG_IMAGE);
  ASSERT_GT(img.size(), 0x60u);
  const uint8_t* layout = &img[rd32(&img[0x48])];
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t len = rd32(layout + 0x80 + 4 * i) - rd32(layout + 4 * i);
    const uint32_t code = i == 5 ? c.pri_code : 0;
    EXPECT_EQ(word[2 + i], i == 1 ? 0u : (code << 24 | len)) << "partition " << i;
  }
  const std::string check = vtest::shell_out(std::string(VIREO_NANDCHECK) + " " + VIREO_PROG_IMAGE + " " + nand_, &rc);
  EXPECT_EQ(rc == 0, c.checker_ok) << check;
  std::vector<std::string> marked, want;
  std::istringstream cl(check);
  for (std::string l; std::getline(cl, l);)
    if (l.rfind("marked ", 0) == 0) marked.push_back(l);
  for (const auto& [b, pages] : want_marked) want.push_back("marked " + std::to_string(b) + pages);
  EXPECT_EQ(marked, want) << check;
  // The layout the meta records: bst 0+1, ptb 1+2, bld 3+4, hal 7+2, pri
  // 9+48, rom 57+120, dsp 177+40.
  sim::NandChip chip;
  ASSERT_EQ(chip.open_image(nand_), "");
  uint32_t tb = 1;
  while (tb < 3 && chip.record(tb, 0)[2048] != 0xff) ++tb;
  // The meta: bytes 4096-6143 of the table's block, its page 2.
  const std::vector<uint8_t> meta(chip.record(tb, 2), chip.record(tb, 2) + 2048);
  const uint32_t layout_want[15][2] = {{0, 1}, {1, 2},    {3, 4},    {7, 2}, {0, 0}, {9, 48}, {0, 0}, {0, 0},
                                       {0, 0}, {57, 120}, {177, 40}, {0, 0}, {0, 0}, {0, 0},  {0, 0}};
  for (uint32_t i = 0; i < 15; ++i) {
    EXPECT_EQ(rd32(&meta[16 * i]), layout_want[i][0]) << i;
    EXPECT_EQ(rd32(&meta[16 * i + 4]), layout_want[i][1]) << i;
  }
}

const ProgCase kRuns[] = {
    {"blank_chip", 0, 0, "", 0, 0, true, {}},
    // A factory-marked block and a block whose page fails to program inside
    // pri, a block that fails its erase and a factory-marked one inside rom:
    // the data goes on in the next blocks, the failing ones are marked on
    // pages 2 and 3, rom's list names its two.
    {"bad_and_failing_blocks",
     10,
     1,
     "--fail-program 12:5 --fail-erase 60 --factory-bad 100",
     0,
     0,
     true,
     {{12, " 2 3"}, {60, " 2 3"}, {100, " 0"}}},
    // pri needs 13 of its 48 blocks; 38 factory-marked ones leave 10.
    {"too_few_good_blocks", 9, 38, "", 6, 1u << 5, false, {}},
};
INSTANTIATE_TEST_SUITE_P(Bld, FlashProgrammer, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<ProgCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The layout block's words land in their named fields: a block with each
// word holding its own offset, and the values of this firmware's block.
TEST(BldFwLayout, EachWordInItsNamedField) {
  std::vector<uint8_t> b(2048, 0);
  auto put = [&](uint32_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  for (uint32_t at = 0; at < 0x224; at += 4) put(at, at);
  fw_layout l{};
  fw_layout_parse(b.data(), &l);
  EXPECT_EQ(l.begin_bst_image, 0x00u);
  EXPECT_EQ(l.begin_kernel_image, 0x14u);
  EXPECT_EQ(l.begin_romfs_image, 0x24u);
  EXPECT_EQ(l.begin_lnx_image, 0x2cu);
  EXPECT_EQ(l.end_bst_image, 0x80u);
  EXPECT_EQ(l.end_dsp_image, 0xa8u);
  EXPECT_EQ(l.magic, 0x100u);
  EXPECT_EQ(l.size_bst, 0x104u);
  EXPECT_EQ(l.size_rom, 0x128u);
  EXPECT_EQ(l.size_cal, 0x150u);
  EXPECT_EQ(l.mp_prf_zonet, 0x184u);
  EXPECT_EQ(l.mp_stg2_zonet, 0x194u);
  EXPECT_EQ(l.mp_raw_rb_pzt, 0x1acu);
  EXPECT_EQ(l.mp_cal_mrb_pz, 0x1e4u);
  EXPECT_EQ(l.mp_raw_trlb, 0x1fcu);
  EXPECT_EQ(l.mp_cal_trlb, 0x20cu);
  EXPECT_EQ(fw_layout_begin(&l, 9), 0x24u);
  EXPECT_EQ(fw_layout_end(&l, 10), 0xa8u);
  EXPECT_EQ(fw_layout_begin(&l, 12), 0u);
}

}  // namespace
