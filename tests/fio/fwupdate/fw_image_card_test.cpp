// A firmware file written back from a card boot: the partition's image is
// read from the sector media (the card's entry of the partition), sector by
// sector, into the file, under the partition table the card carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/base/align_buf.h"
#include "src/base/crc32.h"
#include "src/fio/fio.h"
#include "src/fio/fwupdate/fw_image.h"
#include "src/fio/fwupdate/fw_prog.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/scardmgr.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/mem_fs.h"
#include "tests/fio/sd_rig.h"

namespace {

using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

constexpr uint32_t kCardBoot = 0x10;  // boot-device flags: card boot

std::vector<uint8_t> bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + 7 + (i >> 9)) & 0xff);
  return v;
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Writes bytes into sector-media entry i from sector 0 (through DRAM).
int write_entry(uint32_t i, const std::vector<uint8_t>& data) {
  const uint32_t sectors = static_cast<uint32_t>((data.size() + 511) / 512);
  void *buf = nullptr, *raw = nullptr;
  if (get_align_buf(&buf, &raw, sectors * 512, 32, ALIGN_BUF_POOL_GENERAL) < 0) return -1;
  std::memset(buf, 0, sectors * 512);
  std::memcpy(buf, data.data(), data.size());
  int rc = 0;
  for (uint32_t s = 0; s < sectors && rc >= 0; s += 64) {
    const uint32_t n = sectors - s < 64 ? sectors - s : 64;
    rc = ptb_part_write(i, static_cast<uint8_t*>(buf) + s * 512, s, n);
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

TEST(FwImageCard, ImageOfACardPartitionIsReadFromTheSectorMedia) {
  memfs::reset_files();
  sdtest::Rig rig;
  sdtest::BootOptions opts;
  opts.storage = true;
  const char* name = "FwImageCardPartition";
  std::unique_ptr<sim::SdCard> card = sdtest::make_card(Kind::kSdhc, 256 * kMiB, name);
  const std::string image = sdtest::image_path(name);
  rig.insert(0, card.get());
  const std::vector<uint8_t> rom = bytes(5 * 512 + 300);
  int r = -100;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(sm_dev_init(3), 0) << sdtest::log();
        ASSERT_GE(write_entry(FW_PART_ROM, rom), 0);
        std::vector<uint8_t> ptb(FW_PART_TABLE_SIZE, 0xff);
        uint8_t* e = ptb.data() + FW_PTB_ENTRY_SIZE * FW_PART_ROM;
        put32(e, crc32_compute(rom.data(), static_cast<uint32_t>(rom.size())));
        put32(e + 4, 0x00010002u);
        put32(e + 8, 0x07ea0c1cu);
        put32(e + 12, static_cast<uint32_t>(rom.size()));
        put32(e + 16, 0);
        put32(e + 20, 0);
        put32(e + 24, FW_PTB_MAGIC);
        ASSERT_GE(write_entry(1, ptb), 0);
        flash_set_boot_flags(kCardBoot);
        fw_part_access_reset_state();
        const char* const names[1] = {g_part_str[FW_PART_ROM]};
        r = fw_image_write_file("D:\\CARD.BIN", 1, names, nullptr, nullptr);
      },
      opts);
  fstest::run("rm -f " + image);
  ASSERT_EQ(r, 0) << sdtest::log();
  ASSERT_EQ(memfs::g_files.count("d:\\card.bin"), 1u);
  const std::vector<uint8_t>& f = memfs::g_files["d:\\card.bin"];
  const uint32_t at = get32(&f[4 * FW_PART_ROM]);
  ASSERT_GT(at, 0u);
  ASSERT_LE(at + 256 + rom.size(), f.size());
  EXPECT_EQ(get32(&f[at + partimg_header::crc32_off]), crc32_compute(rom.data(), static_cast<uint32_t>(rom.size())));
  EXPECT_EQ(get32(&f[at + partimg_header::ver_num_off]), 0x00010002u);
  EXPECT_EQ(get32(&f[at + partimg_header::img_len_off]), rom.size());
  EXPECT_EQ(get32(&f[at + partimg_header::magic_off]), FW_IMAGE_MAGIC);
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), f.begin() + at + 256));
  EXPECT_EQ(f.size() % 2048, 0u);
}

}  // namespace
