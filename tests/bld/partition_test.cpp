// Partition programming on the rig's NAND chip and SD card: the image
// header checks, the bad-block list kept off the image's last block, a
// failed chunk failing a sector-media write, a table that cannot be read
// left as it is, and the device parameters kept when a partition is
// programmed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/bld/bld_rig.h"

namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A partition image: its 256-byte header and `len` payload bytes.
std::vector<uint8_t> image(uint32_t len, uint32_t mem_addr, uint32_t seed) {
  std::vector<uint8_t> b(256 + len, 0);
  for (uint32_t i = 0; i < len; ++i) b[256 + i] = static_cast<uint8_t>((i * 131u + seed) >> 3);
  put32(&b[4], 0x00050001u);
  put32(&b[8], 2012u << 16 | 2u << 8 | 22u);
  put32(&b[12], len);
  put32(&b[16], mem_addr);
  put32(&b[24], 0xa324eb90u);
  put32(&b[0], crc32(&b[256], len));
  return b;
}

struct CheckCase {
  const char* name;
  uint32_t field_at;  // header word changed (0xff: none)
  uint32_t value;
  int result;
  const char* message;
};

class BldImageCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(BldImageCheck, RefusesTheHeaderWithItsCode) {
  const CheckCase& c = GetParam();
  std::vector<uint8_t> img = image(3000, 0xc00a0000u, 1);
  if (c.field_at != 0xff) put32(&img[c.field_at], c.value);
  bldrig::Rig rig;
  int rc = 100;
  ASSERT_TRUE(rig.run([&] {
    if (nand_init() == 0) (void)nand_reset();
    rc = flprog_prog(PART_HAL, img.data());
  }));
  EXPECT_EQ(rc, c.result) << rig.console();
  EXPECT_NE(rig.console().find(c.message), std::string::npos) << rig.console();
}

const CheckCase kChecks[] = {
    {"magic", 24, 0xa324eb91u, -1, "wrong magic!\r\n"},
    // The version is checked before any CRC (the CRC is wrong here too).
    {"version", 4, 0, -4, "invalid version!\r\n"},
    {"date", 8, 0, -5, "invalid date!\r\n"},
    {"crc", 0, 0x12345678u, -3, " != 0x12345678 failed!\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Bld, BldImageCheck, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

TEST(BldImageCheckLength, AnImageLongerThanItsPartitionIsRefused) {
  // hal's partition is 0x40000 bytes; the CRC over the image checks.
  std::vector<uint8_t> img = image(0x40001, 0xc00a0000u, 2);
  bldrig::Rig rig;
  int rc = 100;
  ASSERT_TRUE(rig.run([&] {
    if (nand_init() == 0) (void)nand_reset();
    rc = flprog_prog(PART_HAL, img.data());
  }));
  EXPECT_EQ(rc, -2);
  EXPECT_NE(rig.console().find("verifying image crc ... done\r\nhal length is bigger than partition\r\n"),
            std::string::npos)
      << rig.console();
}

TEST(BldBadBlockList, IsNotWrittenOverTheImagesLastBlock) {
  // rom has 120 blocks (57-176); an image of 119 and a half blocks takes
  // the last one too: no room for the list, the image's tail stays.
  constexpr uint32_t kBlock = 2048 * 64;
  std::vector<uint8_t> img = image(119 * kBlock + kBlock / 2, 0, 3);
  bldrig::Rig rig;
  int rc = 100;
  std::vector<uint8_t> tail(2048);
  ASSERT_TRUE(rig.run(
      [&] {
        if (nand_init() == 0) (void)nand_reset();
        rc = flprog_prog(PART_ROM, img.data());
        (void)nand_read_pages(176, 0, 1, tail.data());
      },
      600 * sim::kSec));
  EXPECT_EQ(rc, 0) << rig.console();
  EXPECT_NE(rig.console().find("program nand bad block info ... no enough blk\r\n"), std::string::npos)
      << rig.console().substr(rig.console().size() > 400 ? rig.console().size() - 400 : 0);
  EXPECT_EQ(std::memcmp(tail.data(), &img[256 + 119 * kBlock], 2048), 0);
}

TEST(BldSectorLoop, AChunkThatFailsFailsTheWrite) {
  const std::string img = std::string(::testing::TempDir()) + "/bld_loop_" + std::to_string(getpid());
  sim::SdCard::Config cfg;
  cfg.kind = sim::SdCard::Kind::kSdhc;
  cfg.image = img;
  cfg.capacity = 128ull << 20;
  sim::SdCard card(cfg);
  ASSERT_TRUE(card.ok());
  bldrig::Rig rig;
  rig.sd->insert(0, &card);
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  int rc = 100;
  ASSERT_TRUE(rig.run([&] {
    if (sm_dev_init(3) != 0) return;
    // The first chunk's data is refused with a CRC error; the other two go.
    card.set_fault(25, {sim::SdCard::Fault::kDataCrc, 1});
    rc = sm_prog_sector_loop(data.data(), static_cast<uint32_t>(data.size()), 1000, 1000, nullptr);
  }));
  EXPECT_EQ(rc, -1) << rig.console();
  EXPECT_NE(rig.console().find("writing sector 1000 len 16384 ... failed in program\r\n"), std::string::npos)
      << rig.console();
  unlink(img.c_str());
}

// A table with device parameters set by the factory and a kernel entry,
// written through the boot loader's table writer.
void factory_table(uint8_t* t) {
  std::memset(t, 0, PTB_SIZE);
  for (uint32_t i = 0; i < 12; ++i) put32(t + 28 * i + 24, PTB_MAGIC);
  put32(t + 28 * 5, 0xabcdef01u);
  put32(t + 28 * 5 + 12, 4096);
  std::memcpy(t + 896, "SN-0042", 7);
  t[929] = 0;  // auto_boot off
  std::memcpy(t + 930, "x=1", 3);
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(t + 1960, mac, 6);
  put32(t + 896 + 1200, PTB_MAGIC);
}

TEST(BldPartitionTable, ProgrammingKeepsTheDeviceParametersAndOtherEntries) {
  std::vector<uint8_t> img = image(5000, 0xc00a0000u, 4);
  bldrig::Rig rig;
  int rc = 100;
  static uint8_t t[PTB_SIZE], back[PTB_SIZE];
  ASSERT_TRUE(rig.run([&] {
    if (nand_init() == 0) (void)nand_reset();
    factory_table(t);
    if (flprog_set_part_table(t) != 0) return;
    rc = flprog_prog(PART_HAL, img.data());
    (void)flprog_get_part_table(back);
  }));
  ASSERT_EQ(rc, 0) << rig.console();
  EXPECT_EQ(std::memcmp(back + 28 * 3, img.data(), 24), 0);
  EXPECT_EQ(rd32(back + 28 * 3 + 24), PTB_MAGIC);
  EXPECT_EQ(rd32(back + 28 * 5), 0xabcdef01u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 896)), "SN-0042");
  EXPECT_EQ(back[929], 0) << "auto_boot";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 930)), "x=1");
  EXPECT_EQ(back[1965], 0x55);
}

TEST(BldPartitionTable, ATableThatCannotBeReadIsNotReplaced) {
  std::vector<uint8_t> img = image(5000, 0xc00a0000u, 5);
  bldrig::Rig rig;
  int rc = 100, reread = 100;
  static uint8_t t[PTB_SIZE], back[PTB_SIZE];
  ASSERT_TRUE(rig.run([&] {
    if (nand_init() == 0) (void)nand_reset();
    factory_table(t);
    if (flprog_set_part_table(t) != 0) return;
    // The table's pages do not read in either copy.
    rig.nand->fail_read(1, 0);
    rig.nand->fail_read(2, 0);
    rc = flprog_prog(PART_HAL, img.data());
    rig.nand->clear_faults();
    reread = flprog_get_part_table(back);
  }));
  EXPECT_EQ(rc, -7) << rig.console();
  EXPECT_NE(rig.console().find("Can't get ptb, not updated\r\n"), std::string::npos) << rig.console();
  ASSERT_EQ(reread, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 896)), "SN-0042");
  EXPECT_EQ(rd32(back + 28 * 5), 0xabcdef01u);
  EXPECT_EQ(rd32(back + 28 * 3 + 12), 0u) << "hal's entry stays empty";
}

// The meta block is written again with the table read back; the table and
// the entries stay as they were. A table that cannot be read is not
// replaced, and the meta write fails with its text.
TEST(BldPartitionTable, TheMetaIsWrittenAgainWithTheTable) {
  bldrig::Rig rig;
  int again = 100, failed = 100;
  static uint8_t t[PTB_SIZE], back[PTB_SIZE], meta[2048];
  ASSERT_TRUE(rig.run([&] {
    if (nand_init() == 0) (void)nand_reset();
    factory_table(t);
    if (flprog_set_part_table(t) != 0) return;
    again = flprog_set_meta();
    (void)flprog_get_part_table(back);
    (void)flprog_get_meta(meta);
    rig.nand->fail_read(1, 0);
    rig.nand->fail_read(2, 0);
    failed = flprog_set_meta();
    rig.nand->clear_faults();
  }));
  EXPECT_EQ(again, 0) << rig.console();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 896)), "SN-0042");
  EXPECT_EQ(rd32(back + 28 * 5), 0xabcdef01u);
  EXPECT_EQ(rd32(meta + 320), 0x33219fbdu) << "the meta block's magic";
  EXPECT_EQ(failed, -19);
  EXPECT_NE(rig.console().find("set meta failed\r\n"), std::string::npos) << rig.console();
}

TEST(BldProgrammerTexts, TheMetaFailuresHaveTexts) {
  bldrig::Rig rig;
  ASSERT_TRUE(rig.run([&] {
    output_failure(0);
    output_failure(-6);
    output_failure(-19);
    output_failure(-20);
    output_report("pri", 6u << 24 | 0x900);
    output_report("hal", 0x900);
    output_report("sec", 0);
  }));
  EXPECT_EQ(rig.console(),
            "\r\nprogram ok\r\n"
            "\r\nfailed: (program image failed)!\r\n"
            "\r\nfailed: (set meta failed)!\r\n"
            "\r\nfailed: (get meta failed)!\r\n"
            "pri:\t*** FAILED! ***\r\n"
            "hal:\tsuccess\r\n");
}

}  // namespace
