// A card carrying the firmware's storage as sector media: the layout of its
// 20 entries, the partition table and firmware partitions read from it, and
// the ROMFS reader on a card boot (a partition made by mkromfs written into
// entry 9, read back by name, in pieces and through drive Z:).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/base/align_buf.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fio.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/fs/romfs.h"
#include "src/fio/scardmgr.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

constexpr uint32_t kCardBoot = 0x10;  // boot-device flags: card boot

// The i >> 9 term makes neighbouring 512-byte sectors differ. Since i * 131 repeats every 256
// bytes, all sectors would otherwise be equal and a read from the wrong sector could pass. With
// seed 1, byte 0 is 7 and byte 512 is 8.
std::string bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
  return s;
}

// The tests rely on the order and the count: kFiles[1] is read in pieces, kFiles[2] through Z:,
// and romfs_get_count() must be 3. The big file has 11,017 bytes, so its end falls inside a sector
// (21 whole sectors and 265 bytes).
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.txt", "alpha"},
    {"big.bin", bytes(5 * 2048 + 777, 1)},
    {"english/bg.jpg", bytes(3000, 2)},
};

// A partition made by mkromfs from kFiles.
std::string romfs_partition() {
  const std::string dir = fstest::scratch("smboot_dir");
  // Files left by an aborted run would be packed too and upset the expected file count.
  fstest::run("rm -rf " + dir);
  for (const auto& [path, data] : kFiles) {
    const std::string full = dir + "/" + path;
    fstest::run("mkdir -p $(dirname " + full + ")");
    fstest::write_file(full, data);
  }
  const std::string image = fstest::scratch("smboot.rom");
  const auto r = fstest::run(std::string(VIREO_MKROMFS) + " " + dir + " " + image);
  // An ASSERT cannot be used in a function that returns a value, so a failed run goes on to the
  // read; the callers check for an empty string themselves.
  EXPECT_EQ(r.status, 0) << r.output;
  std::string out = fstest::read_file(image);
  fstest::run("rm -rf " + dir + " " + image);
  return out;
}

// A 4,096-byte partition table whose ROMFS entry is usable (or not).
std::vector<uint8_t> part_table(uint32_t rom_len, bool rom_magic) {
  // Bytes not set below stay 0xff; just three words of the ROMFS entry are filled in.
  std::vector<uint8_t> t(FW_PART_TABLE_SIZE, 0xff);
  // Stores v little-endian whatever the host's byte order: 0x1234 becomes 34 12 00 00.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) t[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const size_t e = FW_PTB_ENTRY_SIZE * FW_PART_ROM;
  put(e + 12, rom_len);
  put(e + 20, 0);
  put(e + 24, rom_magic ? FW_PTB_MAGIC : 0);
  return t;
}

// Writes bytes into sector-media entry i from sector 0 (through DRAM).
int write_entry(uint32_t i, const void* data, size_t len) {
  // Rounds up to whole sectors: 513 bytes take 2.
  const uint32_t sectors = static_cast<uint32_t>((len + 511) / 512);
  void *buf = nullptr, *raw = nullptr;
  if (get_align_buf(&buf, &raw, sectors * 512, 32, ALIGN_BUF_POOL_GENERAL) < 0) return -1;
  // Clears the tail of the last sector, which the copy below does not reach when len is not a
  // multiple of 512.
  std::memset(buf, 0, sectors * 512);
  std::memcpy(buf, data, len);
  int rc = 0;
  // Writes at most 64 sectors (32 KiB) per call, so 100 sectors go out as 64 and 36. The first
  // negative result ends the loop and is returned, after the buffer has been released.
  for (uint32_t s = 0; s < sectors && rc >= 0; s += 64) {
    const uint32_t n = sectors - s < 64 ? sectors - s : 64;
    rc = ptb_part_write(i, static_cast<uint8_t*>(buf) + s * 512, s, n);
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

// Shared set-up for the card tests. The fixture owns the card and the rig gets a plain pointer to
// it, so the card has to stay alive while the rig runs. Call insert() before rig.boot(), so that
// the card is in the slot at power-on and the wait for D:'s ready event can succeed.
struct SmBoot : ::testing::Test {
  sdtest::Rig rig;
  sdtest::BootOptions opts;
  std::unique_ptr<sim::SdCard> card;
  std::string image;
  void SetUp() override { opts.storage = true; }
  // The name also selects the image file, so each test passes its own and none meets another's
  // sectors.
  void insert(uint64_t bytes, const char* name) {
    card = sdtest::make_card(Kind::kSdhc, bytes, name);
    image = sdtest::image_path(name);
    rig.insert(0, card.get());
  }
  void TearDown() override {
    // The image name is empty when a test never called insert().
    if (!image.empty()) fstest::run("rm -f " + image);
  }
};

TEST_F(SmBoot, LayoutOfTheEntriesOnACard) {
  insert(256 * kMiB, "LayoutOfTheEntriesOnACard");
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(sm_dev_init(3), 0) << sdtest::log();
        EXPECT_EQ(ptb_get_dev_param(), 1u);
        const uint32_t cap = static_cast<uint32_t>(256 * kMiB / 512);
        // Index 20, one past the last entry, gives the size of the whole card here, although
        // ptb_get_part(20) has no entry to return.
        EXPECT_EQ(ptb_get_part_size(20), cap);
        EXPECT_EQ(sm_get_capacity(3), cap);
        EXPECT_EQ(sm_get_capacity(11), 0u);
        uint32_t sizes[15];
        sm_default_layout(sizes);
        uint32_t at = 0;
        // The first 15 entries lie back to back. Their default sizes are in bytes and are rounded
        // up to sectors one by one, so each start is the sum of the rounded sizes before it.
        for (uint32_t i = 0; i < 15; ++i) {
          EXPECT_EQ(ptb_get_part(i)->start, at) << "entry " << i;
          EXPECT_EQ(ptb_get_part(i)->size, (sizes[i] + 511) / 512) << "entry " << i;
          at += ptb_get_part(i)->size;
        }
        EXPECT_EQ(ptb_get_part(15)->start, at);
        EXPECT_EQ(ptb_get_part(15)->size, 12u * 2048);
        // Entry 16 starts on a 4 MiB boundary (8,192 sectors), which can leave a gap after entry
        // 15; hence the lower bound below instead of an exact start.
        EXPECT_EQ(ptb_get_part(16)->start % 8192, 0u);
        EXPECT_GE(ptb_get_part(16)->start, at + 12u * 2048);
        EXPECT_EQ(ptb_get_part(16)->size, 40u * 2048);
        EXPECT_EQ(ptb_get_part(17)->start % 8192, 0u);
        // Entry 17 has no fixed size: it takes all the room up to entry 18.
        EXPECT_EQ(ptb_get_part(17)->start + ptb_get_part(17)->size, ptb_get_part(18)->start);
        // The last two entries are placed from the end of the card. With 524,288 sectors, entry 18
        // starts at 522,752 and entry 19 at 523,264, ending exactly at the card's end.
        EXPECT_EQ(ptb_get_part(18)->start, cap - 1536);
        EXPECT_EQ(ptb_get_part(18)->size, 512u);
        EXPECT_EQ(ptb_get_part(19)->start, cap - 1024);
        EXPECT_EQ(ptb_get_part(19)->size, 1024u);
        EXPECT_EQ(ptb_get_part(20), nullptr);
        // The last sector of an entry is in reach, one further is refused.
        void *buf = nullptr, *raw = nullptr;
        ASSERT_EQ(get_align_buf(&buf, &raw, 1024, 32, ALIGN_BUF_POOL_GENERAL), 0);
        EXPECT_EQ(ptb_part_read(18, static_cast<uint8_t*>(buf), 511, 1), 0);
        EXPECT_EQ(ptb_part_read(18, static_cast<uint8_t*>(buf), 511, 2), -1);
        // A range whose end wraps past 2^32 would reach the sectors in front
        // of the entry: refused both ways.
        EXPECT_EQ(ptb_part_read(18, static_cast<uint8_t*>(buf), 0xffffffffu, 2), -1);
        // In 32 bits 0xffffffff + 2 is 1, so a check of the end alone would accept this range.
        EXPECT_EQ(ptb_part_write(18, static_cast<uint8_t*>(buf), 0xffffffffu, 2), -1);
        // This sum does not wrap; the count by itself exceeds the entry's 512 sectors.
        EXPECT_EQ(ptb_part_read(18, static_cast<uint8_t*>(buf), 0, 0xffffffffu), -1);
        rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
      },
      opts);
}

TEST_F(SmBoot, CardsThatCannotCarryTheLayoutAreRefused) {
  insert(64 * kMiB, "CardsThatCannotCarryTheLayoutAreRefused");
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        // A slot of -1 selects no sector media and counts as success, which gives the refusals
        // below a known starting state.
        EXPECT_EQ(sm_dev_init(-1), 0);
        EXPECT_EQ(ptb_get_dev_param(), 0u);
        sdtest::clear_log();
        // 64 MiB: the 40 MiB entry would reach the NVD entries at the end.
        EXPECT_LT(sm_dev_init(3), 0);
        EXPECT_EQ(ptb_get_dev_param(), 0u);
        // Counted before the next two refusals, so that the log holds the attempt on slot 3 alone.
        EXPECT_EQ(sdtest::log_count("Secotr-Media initial failure: 3"), 1) << sdtest::log();
        // No card in the second position.
        EXPECT_LT(sm_dev_init(11), 0);
        EXPECT_EQ(ptb_get_dev_param(), 0u);
        EXPECT_LT(sm_dev_init(5), 0);
      },
      opts);
}

TEST_F(SmBoot, RomfsIsReadFromTheCardOnACardBoot) {
  insert(256 * kMiB, "RomfsIsReadFromTheCardOnACardBoot");
  const std::string rom = romfs_partition();
  ASSERT_FALSE(rom.empty());
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(sm_dev_init(3), 0) << sdtest::log();
        // The order matters: sm_dev_init() makes the entries writable, and the partition, its
        // table in entry 1, the boot flags and the access reset must all be in place before
        // romfs_init_on() looks for them.
        ASSERT_GE(write_entry(FW_PART_ROM, rom.data(), rom.size()), 0);
        const std::vector<uint8_t> ptb = part_table(static_cast<uint32_t>(rom.size()), true);
        ASSERT_GE(write_entry(1, ptb.data(), ptb.size()), 0);
        flash_set_boot_flags(kCardBoot);
        fw_part_access_reset_state();
        sdtest::clear_log();
        ASSERT_EQ(romfs_init_on(kCardBoot), 0) << sdtest::log();
        EXPECT_EQ(romfs_is_ready(), 1);
        ASSERT_EQ(romfs_get_count(), 3);
        for (const auto& [name, data] : kFiles) {
          // The 16 spare bytes show that a read stops at the end of the file: the result is the
          // file's size, not the buffer's.
          std::vector<char> got(data.size() + 16, 0);
          EXPECT_EQ(romfs_read_file(name.c_str(), got.data(), static_cast<uint32_t>(got.size()), 0),
                    static_cast<int>(data.size()))
              << name;
          EXPECT_EQ(std::string(got.data(), data.size()), data) << name;
        }
        // A piece that starts and ends inside sectors, across several.
        const std::string& big = kFiles[1].second;
        std::vector<char> piece(3001);
        // The length comes before the offset. Bytes 1,001 to 4,001 of the file are read.
        EXPECT_EQ(romfs_read_file("big.bin", piece.data(), 3001, 1001), 3001);
        EXPECT_EQ(std::string(piece.data(), 3001), big.substr(1001, 3001));
        romfs_info info{};
        // Slots are numbered by drive letter from A: as 0, so Z: is 25, as D: is 3.
        ASSERT_EQ(romfs_get_info(25, &info), 0);
        EXPECT_EQ(info.block_size, 32u * 512);
        EXPECT_EQ(info.total_blocks, ptb_get_part(FW_PART_ROM)->size);
        // FW_PART reads the card by byte address on a card boot.
        EXPECT_EQ(fw_part_base(FW_PART_ROM), ptb_get_part(FW_PART_ROM)->start * 512);
        void *buf = nullptr, *raw = nullptr;
        ASSERT_EQ(get_align_buf(&buf, &raw, 4096, 32, ALIGN_BUF_POOL_GENERAL), 0);
        // Neither the offset nor the length is a multiple of 512: bytes 100 to 1,599 touch the
        // partition's first four sectors.
        EXPECT_EQ(fw_part_read(buf, fw_part_base(FW_PART_ROM) + 100, 1500), 0);
        EXPECT_EQ(std::memcmp(buf, rom.data() + 100, 1500), 0);
        rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
        // The file API's drive Z: over it.
        FF_FILE* f = ff_fopen("Z:\\english\\bg.jpg", "r");
        ASSERT_NE(f, nullptr);
        std::vector<char> jpg(4000);
        // More is asked for than the file holds; with an element size of 1 the result counts
        // bytes.
        EXPECT_EQ(ff_fread(jpg.data(), 1, jpg.size(), f), 3000u);
        EXPECT_EQ(std::string(jpg.data(), 3000), kFiles[2].second);
        ff_fclose(f);
      },
      opts);
}

// Each case spoils one of the two magics and leaves the other good, so neither check can hide
// behind the other.
struct Corrupt {
  const char* name;
  bool rom_magic;   // the table entry's magic
  bool part_magic;  // the partition's own magic
};
void PrintTo(const Corrupt& c, std::ostream* os) { *os << c.name; }

class SmBootCorrupt : public SmBoot, public ::testing::WithParamInterface<Corrupt> {};

TEST_P(SmBootCorrupt, IsRefusedCleanly) {
  const Corrupt& c = GetParam();
  insert(256 * kMiB, c.name);
  std::string rom = romfs_partition();
  ASSERT_FALSE(rom.empty());
  // XOR with a non-zero value changes the byte whatever it was, and the length stays as the table
  // states it.
  if (!c.part_magic) rom[4] ^= 0x5a;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(sm_dev_init(3), 0) << sdtest::log();
        ASSERT_GE(write_entry(FW_PART_ROM, rom.data(), rom.size()), 0);
        const std::vector<uint8_t> ptb = part_table(static_cast<uint32_t>(rom.size()), c.rom_magic);
        ASSERT_GE(write_entry(1, ptb.data(), ptb.size()), 0);
        flash_set_boot_flags(kCardBoot);
        fw_part_access_reset_state();
        sdtest::clear_log();
        EXPECT_LT(romfs_init_on(kCardBoot), 0);
        EXPECT_EQ(romfs_is_ready(), 0);
        // A lookup after the failed start finds nothing, even for a name that the partition does
        // hold.
        EXPECT_EQ(romfs_find("a.txt"), -1);
        EXPECT_EQ(sdtest::log_count("ROMFS: failed to initialize!"), 1) << sdtest::log();
      },
      opts);
}

// The case names serve as test names as well as image names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SmBootCorrupt,
                         ::testing::Values(Corrupt{"TableEntryWithoutMagic", false, true},
                                           Corrupt{"PartitionWithBadMagic", true, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// The card is up as D:, but sm_dev_init() is not called: a ready card is not enough, it must also
// be selected as sector media. Both the ROMFS start and the read of the partition table fail with
// -1.
TEST_F(SmBoot, RomfsNeedsTheSectorMediaOnACardBoot) {
  insert(256 * kMiB, "RomfsNeedsTheSectorMediaOnACardBoot");
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        flash_set_boot_flags(kCardBoot);
        fw_part_access_reset_state();
        EXPECT_EQ(romfs_init_on(kCardBoot), -1);
        EXPECT_EQ(romfs_is_ready(), 0);
        uint8_t ptb[FW_PART_TABLE_SIZE];
        EXPECT_EQ(fw_get_part_table(ptb), -1);
      },
      opts);
}

}  // namespace
