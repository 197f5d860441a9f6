// The simulator's boot loading on its own: a code partition programmed
// into a chip with bad blocks is read back through the table, checked and
// loaded from a memory file (each load a fresh copy of the module's
// memory); damaged payloads are refused with their reason.
#include "sim/harness/nand_boot.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/code_head.h"
#include "tests/support/param_name.h"

namespace {

using codehead::code_kind;

std::vector<std::uint8_t> module_bytes() {
  std::ifstream f(VIREO_CODE_MODULE, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void release(harness::LoadedCode& c) {
  dlclose(c.handle);
  ::close(c.fd);
}

TEST(NandBoot, ProgrammedPartitionReadsBackAroundBadBlocksAndLoads) {
  const std::vector<std::uint8_t> code = module_bytes();
  ASSERT_GT(code.size(), 1000u) << VIREO_CODE_MODULE;
  // Long enough to span blocks: the module and a tail of filler code bytes.
  std::vector<std::uint8_t> big = code;
  big.resize(code.size() + 300000, 0x5a);
  const std::vector<std::uint8_t> payload = codehead::make_payload(code_kind::kernel, big);
  sim::NandChip chip;
  EXPECT_EQ(harness::read_fw_partition(chip, harness::kKernelPart).state, harness::NandPartition::State::absent);
  const std::uint32_t bs = chip.geometry().page_size * chip.geometry().pages_per_block;
  std::uint32_t first = 0, count = 0;
  dsp::nand_fw_partition(bs, harness::kKernelPart, first, count);
  chip.set_factory_bad(1);          // the table's first block
  chip.set_factory_bad(first + 1);  // inside the kernel partition
  ASSERT_EQ(dsp::program_fw_partition(chip, harness::kKernelPart, payload), "");
  const harness::NandPartition p = harness::read_fw_partition(chip, harness::kKernelPart);
  ASSERT_EQ(p.state, harness::NandPartition::State::programmed) << p.reason;
  ASSERT_TRUE(p.payload == payload);

  // Two loads are two copies of the module's memory.
  harness::LoadedCode a, b;
  ASSERT_EQ(harness::load_code(p.payload.data(), p.payload.size(), code_kind::kernel, &a), "");
  ASSERT_EQ(harness::load_code(p.payload.data(), p.payload.size(), code_kind::kernel, &b), "");
  reinterpret_cast<void (*)(std::uint32_t, std::uint32_t, std::uint32_t)>(a.entry)(0, 0x70f, 0xc0000100u);
  auto calls = [](harness::LoadedCode& c) {
    return reinterpret_cast<std::uint32_t (*)()>(dlsym(c.handle, "code_module_calls"))();
  };
  EXPECT_EQ(calls(a), 1u);
  EXPECT_EQ(calls(b), 0u);
  release(a);
  release(b);
}

TEST(NandBoot, PlaceholderStandsForNoImage) {
  sim::NandChip chip;
  std::vector<std::uint8_t> ph(256, 0);
  const std::string tag = "VIREO PLACEHOLDER pri";
  std::copy(tag.begin(), tag.end(), ph.begin());
  ASSERT_EQ(dsp::program_fw_partition(chip, harness::kKernelPart, ph), "");
  EXPECT_EQ(harness::read_fw_partition(chip, harness::kKernelPart).state, harness::NandPartition::State::absent);
}

// A change to a good payload and the reason the load gives.
struct BadPayload {
  const char* name;
  long at;  // byte xor 0xff (from the end when negative); 0x7fffffff: cut the last byte
  code_kind want;
  const char* reason;
};
std::string case_name(const BadPayload& c) { return c.name; }
VIREO_PARAM_PRINTER(BadPayload)

constexpr BadPayload kBad[] = {
    {"code_byte", 500, code_kind::kernel, "CRC mismatch"},
    {"last_byte", -1, code_kind::kernel, "CRC mismatch"},
    {"cut_short", 0x7fffffff, code_kind::kernel, "total size"},
    {"magic", 0, code_kind::kernel, "no code head"},
    {"version", 4, code_kind::kernel, "unknown code head version"},
    {"code_offset", 13, code_kind::kernel, "code outside the payload"},
    {"code_size", 18, code_kind::kernel, "code outside the payload"},
    {"crc_word", 26, code_kind::kernel, "CRC mismatch"},
    {"entry_name", 32, code_kind::kernel, "no entry"},
    {"other_kind", -0x7ffffff, code_kind::hal, "code of another kind"},
};

class NandBootRefusal : public ::testing::TestWithParam<BadPayload> {};

TEST_P(NandBootRefusal, GivesItsReasonAndLoadsNothing) {
  const BadPayload& c = GetParam();
  std::vector<std::uint8_t> p = codehead::make_payload(code_kind::kernel, module_bytes());
  if (c.at == 0x7fffffff)
    p.pop_back();
  else if (c.at > -0x7ffffff)
    p[c.at < 0 ? p.size() - std::size_t(-c.at) : std::size_t(c.at)] ^= 0xff;
  harness::LoadedCode out;
  const std::string e = harness::load_code(p.data(), p.size(), c.want, &out);
  EXPECT_NE(e.find(c.reason), std::string::npos) << e;
  EXPECT_EQ(out.handle, nullptr);
  EXPECT_EQ(out.fd, -1);
}

INSTANTIATE_TEST_SUITE_P(NandBoot, NandBootRefusal, ::testing::ValuesIn(kBad), vtest::CaseName());

}  // namespace
