// Programming a firmware file into the boot NAND: every image lands in its
// partition around factory bad blocks and failing blocks, the partition
// table gets the new entries and keeps the others and the boot command
// line, the ROMFS and DSP partitions get their bad-block record; a bad or
// hostile file is refused before the NAND is touched.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/fwupdate/fw_prog.h"
#include "src/fio/nand/nand.h"
#include "tests/fio/nand_rig.h"
#include "tools/fwimg.h"

using nandtest::log_count;
using nandtest::Session;

namespace {

constexpr std::uint32_t kBlock = 128 * 1024;

std::vector<std::uint8_t> bytes(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(g());
  return v;
}

std::uint32_t rd32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void wr32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The images of a typical file: bst, bld (0x258cc bytes), hal, pri, rom, dsp.
std::vector<fwimg::Image> typical_images() {
  return {fwimg::make_image(0, bytes(2048, 1)),   fwimg::make_image(2, bytes(0x258cc, 2)),
          fwimg::make_image(3, bytes(40744, 3)),  fwimg::make_image(5, bytes(300000, 4)),
          fwimg::make_image(9, bytes(200000, 5)), fwimg::make_image(10, bytes(100000, 6))};
}

std::vector<std::uint8_t> file_of(std::vector<fwimg::Image> images, std::array<std::uint32_t, 20> sizes,
                                  bool check_fit = true) {
  std::string err;
  std::vector<std::uint8_t> f = fwimg::build(std::move(images), sizes, check_fit, &err);
  EXPECT_FALSE(f.empty()) << err;
  return f;
}
std::vector<std::uint8_t> file_of(std::vector<fwimg::Image> images) {
  return file_of(std::move(images), fwimg::default_sizes());
}

std::uint8_t* dram_buf(std::uint32_t n) {
  void* p = nullptr;
  EXPECT_EQ(get_mpl(1, n + 64, &p), E_OK);
  return static_cast<std::uint8_t*>(p);
}

// Reads len bytes of partition id from its first block on, stepping over
// blocks that test bad, as a loader would.
std::vector<std::uint8_t> read_partition(std::uint32_t id, std::uint32_t len) {
  std::uint32_t start = 0, count = 0;
  fw_get_part_size(id, &start, &count);
  std::vector<std::uint8_t> out;
  std::uint8_t* b = dram_buf(kBlock);
  for (std::uint32_t blk = start; blk < start + count && out.size() < len; ++blk) {
    if (flash_ops.is_bad_block(blk) != 0) continue;
    EXPECT_EQ(flash_ops.read(blk, 0, 64, b, NAND_XFER_MAIN_ECC), 0) << blk;
    out.insert(out.end(), b, b + std::min<std::size_t>(kBlock, len - out.size()));
  }
  rel_mpl(1, b);
  return out;
}

// A table with a custom boot command line and an entry of its own (sec).
void seed_table() {
  std::uint8_t* t = dram_buf(FW_PART_TABLE_SIZE);
  std::memset(t, 0xff, FW_PART_TABLE_SIZE);
  std::memset(t + FW_DEV_PARAM_OFFSET, 0, FW_DEV_PARAM_SIZE);
  std::strcpy(reinterpret_cast<char*>(t + FW_CMDLINE_OFFSET), "console=custom demoapp=test");
  wr32(t + 2096, FW_PTB_MAGIC);
  for (std::uint32_t i = 0; i < 6; ++i) wr32(t + 28 * 6 + 4 * i, 0x1000 + i);
  wr32(t + 28 * 6 + 24, FW_PTB_MAGIC);
  ASSERT_EQ(fw_set_part_table(t), 0);
  rel_mpl(1, t);
}

TEST(FwProg, EveryImageLandsAroundBadAndFailingBlocksAndTheTableKeepsItsEntries) {
  Session s;
  // Default layout with 128 KiB blocks: bst 0, ptb 1-2, bld 3-6, hal 7-8,
  // pri 9-56, rom 57-176, dsp 177-216.
  s.chip().set_factory_bad(4);   // in bld
  s.chip().set_factory_bad(60);  // in rom
  // pri's first block fails after its first 16 KiB (pages 0-7 written).
  s.chip().fail_program(9, 8);
  const std::vector<fwimg::Image> images = typical_images();
  const std::vector<std::uint8_t> file = file_of(images);
  int r = -100;
  std::vector<std::uint8_t> ptb(FW_PART_TABLE_SIZE), prescan(512);
  std::vector<std::vector<std::uint8_t>> back;
  std::vector<int> percents;
  s.boot([&] {
    seed_table();
    r = fw_prog_firmware_mem(
        file.data(), static_cast<std::uint32_t>(file.size()),
        [](int pct, void* a) { static_cast<std::vector<int>*>(a)->push_back(pct); }, &percents);
    ASSERT_EQ(fw_get_part_table(ptb.data()), 0);
    for (const fwimg::Image& img : images)
      back.push_back(read_partition(img.index, static_cast<std::uint32_t>(img.payload.size())));
    std::uint8_t* b = dram_buf(2048);
    ASSERT_EQ(flash_ops.read(176, 0, 1, b, NAND_XFER_MAIN_ECC), 0);
    std::memcpy(prescan.data(), b, 512);
    EXPECT_NE(flash_ops.is_bad_block(9), 0);
  });
  ASSERT_EQ(r, 0) << nandtest::log();
  for (std::size_t k = 0; k < images.size(); ++k) {
    const fwimg::Image& img = images[k];
    EXPECT_TRUE(back[k] == img.payload) << fwimg::kNames[img.index];
    const std::uint8_t* e = &ptb[28 * img.index];
    const std::vector<std::uint8_t> h = fwimg::part_header(img);
    EXPECT_EQ(std::memcmp(e, h.data(), 24), 0) << fwimg::kNames[img.index];
    EXPECT_EQ(rd32(e + 24), FW_PTB_MAGIC);
    EXPECT_EQ(log_count(std::string("Program to ") + fwimg::kNames[img.index] + " success"), 1);
  }
  // The other entry and the boot command line are kept.
  EXPECT_EQ(rd32(&ptb[28 * 6]), 0x1000u);
  EXPECT_EQ(rd32(&ptb[28 * 6 + 24]), FW_PTB_MAGIC);
  EXPECT_STREQ(reinterpret_cast<const char*>(&ptb[FW_CMDLINE_OFFSET]), "console=custom demoapp=test");
  EXPECT_EQ(ptb[FW_AUTOBOOT_OFFSET], 1);
  // rom: block 60 in the record, written into the last block (176).
  EXPECT_EQ(rd32(&prescan[0]), 1u);
  EXPECT_EQ(rd32(&prescan[4]), FW_BB_PRE_SCAN_MAGIC);
  EXPECT_EQ(rd32(&prescan[8]), 60u);
  EXPECT_EQ(log_count("check failed") + log_count("program failed"), 1) << nandtest::log();
  EXPECT_EQ(log_count("Initial bad block. <block 4>"), 1);
  EXPECT_EQ(log_count("bst found in firmware!"), 1);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(s.chip().partial_violations(), 0u);
}

// The bad-block record goes into the last block of rom only when the image
// leaves that block free, counting a partly used block as used.
TEST(FwProg, PreScanRecordNeverTakesABlockTheImageUses) {
  struct Case {
    std::uint32_t len;
    bool record;
  };
  // rom of 4 blocks with one bad block: 3 good ones.
  for (const Case c : {Case{5 * kBlock / 2, false}, Case{3 * kBlock / 2, true}}) {
    Session s;
    std::array<std::uint32_t, 20> sizes = fwimg::default_sizes();
    sizes[9] = 4 * kBlock;
    const std::vector<std::uint8_t> payload = bytes(c.len, 9);
    const std::vector<std::uint8_t> file = file_of({fwimg::make_image(9, payload)}, sizes);
    // rom starts at block 57 (bst 1, ptb 2, bld 4, hal 2, pri 48 blocks).
    s.chip().set_factory_bad(58);
    int r = -100;
    std::vector<std::uint8_t> back;
    std::uint32_t count_word = 0;
    s.boot([&] {
      r = fw_prog_firmware_mem(file.data(), static_cast<std::uint32_t>(file.size()), nullptr, nullptr);
      back = read_partition(9, c.len);
      std::uint8_t* b = dram_buf(2048);
      ASSERT_EQ(flash_ops.read(60, 0, 1, b, NAND_XFER_MAIN_ECC), 0);
      count_word = rd32(b + 4);
    });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(back == payload) << c.len;
    EXPECT_EQ(count_word == FW_BB_PRE_SCAN_MAGIC, c.record) << c.len;
    EXPECT_EQ(log_count("no enough blk"), c.record ? 0 : 1) << c.len;
  }
}

TEST(FwProg, ABootStrapAloneGivesItsResultAndAOneLineReport) {
  Session s;
  const std::vector<std::uint8_t> file = file_of({fwimg::make_image(0, bytes(2048, 7))});
  int r = -100;
  s.boot([&] { r = fw_prog_firmware_mem(file.data(), static_cast<std::uint32_t>(file.size()), nullptr, nullptr); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(log_count("Program to "), 1);
  EXPECT_EQ(log_count("Program to bst success"), 1);
}

// A partition that fails fails the run even when the ones behind it go
// in: the boot loader's blocks all fail, the ROMFS after it is programmed,
// and the result is the boot loader's.
TEST(FwProg, AFailedPartitionFailsTheRunWhateverFollows) {
  Session s;
  for (std::uint32_t b = 3; b < 7; ++b) s.chip().fail_program(b, 0);
  const std::vector<std::uint8_t> file =
      file_of({fwimg::make_image(2, bytes(0x258cc, 2)), fwimg::make_image(9, bytes(200000, 5))});
  int r = -100;
  s.boot([&] { r = fw_prog_firmware_mem(file.data(), static_cast<std::uint32_t>(file.size()), nullptr, nullptr); });
  EXPECT_EQ(r, -6) << nandtest::log();
  EXPECT_EQ(log_count("Program to bld failure"), 1);
  EXPECT_EQ(log_count("Program to rom success"), 1);
}

// An update that brings the bootstrap and boot loader the flash already
// holds leaves their blocks alone (no erase, no program, only the table is
// written): the bootstrap's rewrite is its window without a whole copy in
// block 0. A new bootstrap goes first behind the table (the last page of
// each table block), then into block 0; a changed boot loader goes into
// the copy the table does not name, and a boot loader whose copy in use
// lost a block while the other copy checks is not written again.
TEST(FwProg, BootStrapAndBootLoaderTheFlashAlreadyHoldsAreNotWrittenAgain) {
  Session s;
  const fwimg::Image bst = fwimg::make_image(0, bytes(2048, 1)), bld = fwimg::make_image(2, bytes(0x258cc, 2)),
                     bld2 = fwimg::make_image(2, bytes(0x258cc, 12));
  const std::vector<std::uint8_t> first = file_of({bst, bld}), second = file_of({bst, bld2});
  struct Counts {
    std::uint64_t programs, erases;
  };
  std::vector<Counts> runs;
  std::vector<int> results;
  std::vector<std::uint8_t> bld_back, bst_back, bst_copies[2];
  s.boot([&] {
    auto prog = [&](const std::vector<std::uint8_t>& f) {
      const std::uint64_t p0 = s.chip().programs(), e0 = s.chip().erases();
      results.push_back(fw_prog_firmware_mem(f.data(), static_cast<std::uint32_t>(f.size()), nullptr, nullptr));
      runs.push_back({s.chip().programs() - p0, s.chip().erases() - e0});
    };
    prog(first);
    prog(first);
    prog(second);
    ASSERT_EQ(flash_ops.erase_raw(3), 0);  // the first copy's first block lost
    prog(second);
    bst_back = read_partition(0, 2048);
    std::uint8_t table[4096];
    ASSERT_EQ(fw_get_part_table(table), 0);
    std::uint32_t start = 0, count = 0;
    EXPECT_EQ(fw_part_current_copy(2, table + 28 * 2, &start, &count), 1);
    std::uint8_t* b = dram_buf(kBlock);
    for (std::uint32_t blk = start; blk < start + count && bld_back.size() < 0x258cc; ++blk) {
      EXPECT_EQ(flash_ops.read(blk, 0, 64, b, NAND_XFER_MAIN_ECC), 0) << blk;
      bld_back.insert(bld_back.end(), b, b + std::min<std::size_t>(kBlock, 0x258cc - bld_back.size()));
    }
    for (std::uint32_t k = 0; k < 2; ++k) {
      EXPECT_EQ(flash_ops.read(1 + k, 63, 1, b, NAND_XFER_MAIN_ECC), 0);
      bst_copies[k].assign(b, b + 2048);
    }
    rel_mpl(1, b);
  });
  ASSERT_EQ(results, (std::vector<int>{0, 0, 0, 0})) << nandtest::log();
  const std::uint64_t bld_pages = (0x258cc + 2047) / 2048, bld_blocks = 2;
  // Run 0 wrote both, the bootstrap behind the table first (one more
  // table write: run 1 wrote the table twice, once per image); run 1
  // only the table.
  EXPECT_EQ(runs[0].programs - runs[1].programs, 1 + bld_pages + runs[1].programs / 2);
  EXPECT_EQ(runs[0].erases - runs[1].erases, 1 + bld_blocks + runs[1].erases / 2);
  EXPECT_EQ(log_count("bst in flash is this image: not written again"), 3) << nandtest::log();
  EXPECT_EQ(log_count("bld in flash is this image: not written again"), 2);
  EXPECT_EQ(log_count("bld into copy 1 (blocks 5-6)"), 1);
  // Run 2 wrote the boot loader into its other copy, run 3 nothing.
  EXPECT_EQ(runs[2].programs - runs[1].programs, bld_pages);
  EXPECT_EQ(runs[2].erases - runs[1].erases, bld_blocks);
  EXPECT_EQ(runs[3].programs, runs[1].programs);
  EXPECT_TRUE(bst_back == bst.payload);
  EXPECT_TRUE(bst_copies[0] == bst.payload) << "the bootstrap behind the table in block 1";
  EXPECT_TRUE(bst_copies[1] == bst.payload) << "the bootstrap behind the table in block 2";
  EXPECT_TRUE(bld_back == bld2.payload);
}

// ---- bad input: refused, the NAND untouched ---------------------------------------------------

struct BadFile {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> spoil;
  int result;
  const char* message;
};

std::uint32_t begin_of(const std::vector<std::uint8_t>& f, std::uint32_t id) { return rd32(&f[4 * id]); }

const BadFile kBadFiles[] = {
    {"WrongFileMagic", [](auto& f) { f[0x100] ^= 1; }, -16, "no partition info in firmware!"},
    {"WrongImageMagic", [](auto& f) { f[begin_of(f, 3) + 24] ^= 0x80; }, -1, "wrong magic number"},
    {"HeaderCrcOffByOneBit", [](auto& f) { f[begin_of(f, 5)] ^= 1; }, -3, "invalid CRC32 code"},
    {"PayloadOffByOneBit", [](auto& f) { f[begin_of(f, 10) + 256 + 5000] ^= 0x10; }, -3, "invalid CRC32 code"},
    {"LastImageOffByOneBit", [](auto& f) { f[begin_of(f, 10) + 256 + 99999] ^= 0x01; }, -3, "invalid CRC32 code"},
    {"Truncated", [](auto& f) { f.resize(f.size() / 2); }, -9, "can't access firmware file"},
    {"TruncatedHeader", [](auto& f) { f.resize(300); }, -9, "can't read firmware file"},
    {"VersionZero", [](auto& f) { std::memset(&f[begin_of(f, 2) + 4], 0, 4); }, -4, "invalid version number"},
    {"DateZero", [](auto& f) { std::memset(&f[begin_of(f, 2) + 8], 0, 4); }, -5, "invalid version date"},
    {"ImageLengthNear2To32", [](auto& f) { wr32(&f[begin_of(f, 9) + 12], 0xfffffff0u); }, -2, "invalid length"},
    {"EndOffsetNear2To32", [](auto& f) { wr32(&f[0x80 + 4 * 10], 0xfffffff0u); }, -15, "firmware header is illegal!"},
    {"PartitionSizeNear2To32", [](auto& f) { wr32(&f[0x104 + 4 * 5], 0xffffff00u); }, -15,
     "firmware header is illegal!"},
    {"OffsetsOutOfOrder", [](auto& f) { wr32(&f[4 * 3], rd32(&f[0x80 + 4 * 5]) + 2048); }, -15,
     "firmware header is illegal!"},
    {"ImageShorterThanItsHeader", [](auto& f) { wr32(&f[0x80 + 4 * 3], begin_of(f, 3) + 100); }, -1,
     "hal code is not correct!"},
    {"PartitionShrunkBelowItsImage", [](auto& f) { wr32(&f[0x104 + 4 * 5], kBlock); }, -2,
     "pri image of 300000 bytes does not fit its partition"},
};

class FwProgBadInput : public ::testing::TestWithParam<BadFile> {};

TEST_P(FwProgBadInput, IsRefusedBeforeTheNandIsTouched) {
  const BadFile& c = GetParam();
  Session s;
  std::vector<std::uint8_t> file = file_of(typical_images());
  c.spoil(file);
  int r = 0;
  std::uint64_t programs = 0, erases = 0;
  s.boot([&] {
    const std::uint64_t p0 = s.chip().programs(), e0 = s.chip().erases();
    r = fw_prog_firmware_mem(file.data(), static_cast<std::uint32_t>(file.size()), nullptr, nullptr);
    programs = s.chip().programs() - p0;
    erases = s.chip().erases() - e0;
  });
  EXPECT_EQ(r, c.result) << nandtest::log();
  EXPECT_EQ(programs, 0u);
  EXPECT_EQ(erases, 0u);
  EXPECT_GE(log_count(c.message), 1) << nandtest::log();
}

INSTANTIATE_TEST_SUITE_P(Files, FwProgBadInput, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& i) { return std::string(i.param.name); });

// A bootstrap over 2048 bytes is refused by its own rule (the file's bst
// size admits it).
TEST(FwProg, BootStrapOver2048BytesAndAHugePartitionAreRefused) {
  Session s;
  std::array<std::uint32_t, 20> sizes = fwimg::default_sizes();
  sizes[0] = 0x1000;
  const std::vector<std::uint8_t> bst = file_of({fwimg::make_image(0, bytes(2049, 1))}, sizes);
  const std::vector<std::uint8_t> big =
      file_of({fwimg::make_image(3, bytes(0x40001, 1))}, fwimg::default_sizes(), false);
  int r1 = 0, r2 = 0;
  std::uint64_t touched = 0;
  s.boot([&] {
    r1 = fw_prog_firmware_mem(bst.data(), static_cast<std::uint32_t>(bst.size()), nullptr, nullptr);
    r2 = fw_prog_firmware_mem(big.data(), static_cast<std::uint32_t>(big.size()), nullptr, nullptr);
    touched = s.chip().programs() + s.chip().erases();
  });
  EXPECT_EQ(r1, -2);
  EXPECT_EQ(log_count("bst length over 2048 bytes"), 1);
  EXPECT_EQ(r2, -2);
  EXPECT_EQ(log_count("hal image of 262145 bytes does not fit its partition"), 1);
  EXPECT_EQ(touched, 0u);
}

TEST(FwProg, UnreadablePartitionTableStopsBeforeAnyImage) {
  Session s;
  s.chip().set_factory_bad(1);
  s.chip().set_factory_bad(2);  // both blocks of the ptb partition
  const std::vector<std::uint8_t> file = file_of(typical_images());
  int r = 0;
  std::uint64_t touched = 1;
  s.boot([&] {
    const std::uint64_t t0 = s.chip().programs() + s.chip().erases();
    r = fw_prog_firmware_mem(file.data(), static_cast<std::uint32_t>(file.size()), nullptr, nullptr);
    touched = s.chip().programs() + s.chip().erases() - t0;
  });
  EXPECT_EQ(r, -7);
  EXPECT_EQ(touched, 0u);
}

}  // namespace
