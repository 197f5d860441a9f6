// The SD block driver under the FAT kit, through the whole storage start-up
// on the simulated SD host: a card formatted and written by the firmware is
// checked with fsck.fat and mtools; cards made by mkfs.fat and filled by
// mcopy, with and without a master boot record, are read byte for byte;
// the FSINFO free count reaches the card after the last write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

using fstest::have_tool;
using fstest::run;
using sdtest::kGiB;
using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

// Builds n bytes that depend only on the seed, so a test can regenerate the expected contents
// instead of storing them. Each byte is bits 16-23 of a linear congruential generator. Its low
// bits repeat quickly (the lowest byte after 256 steps), while these repeat only after 2^24,
// longer than the largest file here.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// Writes in pieces of 7000 bytes, which is 13 sectors and 344 bytes, so the pieces drift against
// the sector grid and the file system has to merge partial sectors. Empty data still creates the
// file, with length 0.
bool write_all(const char* path, const std::string& data) {
  FF_FILE* f = ff_fopen(path, "w");
  if (!f) return false;
  bool ok = true;
  for (size_t at = 0; at < data.size() && ok; at += 7000) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(7000, data.size() - at));
    ok = ff_fwrite(data.data() + at, 1, n, f) == n;
  }
  // The close comes first in the expression so that it also runs after a failed write. Its own
  // result counts as well.
  return ff_fclose(f) == 0 && ok;
}

std::string read_all(const char* path) {
  FF_FILE* f = ff_fopen(path, "r");
  // A marker text rather than an empty string, so a file that is missing can be told from one that
  // is empty when the comparison fails.
  if (!f) return "<cannot open>";
  std::string out;
  char buf[4096];
  // A read that stops early ends the loop just like the end of the file. The shorter string then
  // fails the caller's comparison.
  for (uint32_t n; (n = ff_fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ff_fclose(f);
  return out;
}

// Returns void because ASSERT_TRUE compiles only in a function that does.
void need_tools() {
  for (const char* t : {"fsck.fat", "mdir", "mcopy", "mkfs.fat"})
    ASSERT_TRUE(have_tool(t)) << t << " is needed for this test (dosfstools, mtools)";
}

// ---- a card formatted and written by the firmware ---------------------------

struct WrittenCase {
  // Also the name of the card image, the scratch volume and the test itself, so it must be unique
  // and hold only letters, digits and underscores.
  const char* name;
  Kind kind;
  uint64_t capacity;
  const char* fat;  // what fsck -v must find
};

void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }

class FirmwareWrittenCard : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(FirmwareWrittenCard, PassesFsckAndShowsExactlyItsFiles) {
  need_tools();
  const WrittenCase& c = GetParam();
  sdtest::Rig rig;
  auto card = sdtest::make_card(c.kind, c.capacity, c.name);
  rig.insert(0, card.get());
  // Neither binary file fills its last sector: the clip is 600 sectors and 17 bytes, the photo 136
  // sectors and 368 bytes. A wrong file length in the directory entry therefore shows up in the
  // comparison.
  const std::string clip = pattern(300 * 1024 + 17, 1), note = "recorded on the camcorder\r\n",
                    photo = pattern(70000, 2);
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        // The same card goes by several names: 3 for the card manager, 'D' for the file functions
        // and host 0, slot 0 for the SD layer.
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(ff_format('D', ""), 0) << sdtest::log();
        ASSERT_EQ(ff_mkdir("D:\\DCIM"), 0);
        ASSERT_EQ(ff_mkdir("D:\\DCIM\\100VIREO"), 0);
        ASSERT_TRUE(write_all("D:\\DCIM\\100VIREO\\CLIP0001.MP4", clip));
        ASSERT_TRUE(write_all("D:\\DCIM\\100VIREO\\IMG_0002.JPG", photo));
        ASSERT_TRUE(write_all("D:\\NOTE.TXT", note));
        // Created only to be deleted. The exact directory listing below must not show it, and fsck
        // would report clusters left allocated without an owner.
        ASSERT_TRUE(write_all("D:\\GONE.TXT", "removed again"));
        ASSERT_EQ(ff_remove("D:\\GONE.TXT"), 0);
        // The last firmware call before the image is examined from the host side, where data still
        // held in firmware memory would be missing.
        EXPECT_EQ(ff_sync_drive('D', 0), 0);
      },
      o);
  const std::string img = sdtest::image_path(c.name);
  // The firmware puts a master boot record in front of the volume, but fsck.fat expects the boot
  // sector at offset 0, so the volume is copied out into a file of its own.
  const std::string part = sdtest::extract_volume(img, fstest::scratch(std::string(c.name) + "_vol.img"));
  ASSERT_FALSE(part.empty());
  // With -n fsck changes nothing, so mdir and mcopy see the volume just as the firmware left it.
  // With -v it prints the width of the FAT entries, which c.fat is matched against.
  const auto fsck = run("fsck.fat -n -v " + part + " 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_NE(fsck.output.find(c.fat), std::string::npos) << fsck.output;
  EXPECT_EQ(fsck.output.find("Free cluster summary wrong"), std::string::npos) << fsck.output;
  // Compared as a whole, so an extra entry fails the test as much as a missing one.
  EXPECT_EQ(sdtest::mdir(part, "/"), "::/DCIM/\n::/NOTE.TXT\n");
  EXPECT_EQ(sdtest::mdir(part, "/DCIM/100VIREO"), "::/DCIM/100VIREO/CLIP0001.MP4\n::/DCIM/100VIREO/IMG_0002.JPG\n");
  // EXPECT_TRUE on the comparison keeps a failure from printing hundreds of kilobytes of binary
  // data. The short note below can afford EXPECT_EQ.
  EXPECT_TRUE(sdtest::mcopy_out(part, "/DCIM/100VIREO/CLIP0001.MP4") == clip);
  EXPECT_TRUE(sdtest::mcopy_out(part, "/DCIM/100VIREO/IMG_0002.JPG") == photo);
  EXPECT_EQ(sdtest::mcopy_out(part, "/NOTE.TXT"), note);
  unlink(part.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cards, FirmwareWrittenCard,
                         ::testing::Values(WrittenCase{"sdsc_256mib_fat16", Kind::kSdsc, 256 * kMiB, "16 bit entries"},
                                           WrittenCase{"sdhc_3gib_fat32", Kind::kSdhc, 3 * kGiB, "32 bit entries"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- cards made on a PC ------------------------------------------------------

struct PcCase {
  const char* name;
  uint32_t mib;
  const char* fat;  // mkfs.fat -F
  // True puts the volume in a partition; false starts it at sector 0 of the card (a superfloppy).
  bool mbr;
};

void PrintTo(const PcCase& c, std::ostream* os) { *os << c.name; }

class PcMadeCard : public ::testing::TestWithParam<PcCase> {};

TEST_P(PcMadeCard, IsMountedAndReadByteForByte) {
  need_tools();
  const PcCase& c = GetParam();
  const std::string img = sdtest::image_path(c.name);
  ASSERT_TRUE(sdtest::mkfs_card(img, c.mib, c.fat, c.mbr));
  // 2048 full sectors and 333 bytes, so the read follows a chain of many clusters and ends inside
  // a sector.
  const std::string big = pattern(1024 * 1024 + 333, 3), small = "hello from the PC\n";
  const std::string host_big = fstest::scratch("big.bin"), host_small = fstest::scratch("small.txt");
  fstest::write_file(host_big, big);
  fstest::write_file(host_small, small);
  // The mtools need to know whether the volume starts at the beginning of the image or behind the
  // boot record.
  const std::string target = sdtest::mtools_target(img, c.mbr);
  // MTOOLS_SKIP_CHECK turns off the sanity checks mtools makes on a volume's geometry. All the
  // copying is done before the simulated card is created on the image.
  ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mmd -i " + target + " ::/MOVIES 2>&1").status, 0);
  auto r = run("MTOOLS_SKIP_CHECK=1 mcopy -i " + target + " " + host_big + " ::/MOVIES/BIG.BIN 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  r = run("MTOOLS_SKIP_CHECK=1 mcopy -i " + target + " " + host_small + " ::/README.TXT 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;

  sdtest::Rig rig;
  // Standard capacity ends at 2 GiB: the 128 MiB images become SDSC cards, the 2304 MiB ones SDHC.
  auto card = sdtest::card_on_image(c.mib > 2048 ? Kind::kSdhc : Kind::kSdsc, uint64_t(c.mib) * kMiB, img);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        SD_HOST* h = sdmmc_get_card(0);
        EXPECT_GT(h->slots[0].fs_type, 0) << "the volume was recognised";
        EXPECT_TRUE(read_all("D:\\MOVIES\\BIG.BIN") == big);
        EXPECT_EQ(read_all("D:\\README.TXT"), small);
        scardmgr_status st{};
        ASSERT_EQ(scardmgr_get_status(3, &st), 0);
        EXPECT_EQ(st.present, 1);
        // 11 (0x0b) and 6 are the partition type bytes of FAT32 and FAT16. They are expected for
        // the superfloppies too, which have no partition table to take them from, so the type must
        // come from the volume itself.
        EXPECT_EQ(st.partition_type, std::string(c.fat) == "32" ? 11u : 6u);
      },
      o);
}

INSTANTIATE_TEST_SUITE_P(Cards, PcMadeCard,
                         ::testing::Values(PcCase{"fat16_with_mbr", 128, "16", true},
                                           PcCase{"fat16_superfloppy", 128, "16", false},
                                           PcCase{"fat32_with_mbr", 2304, "32", true},
                                           PcCase{"fat32_superfloppy", 2304, "32", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the FSINFO free count ------------------------------------------------------

// With the FSINFO cache on, FAT32 allocations keep the FSINFO sector in
// memory; it must reach the card once the card is idle (the flusher), or at
// once when the cache is switched off.
struct FsiCase {
  const char* name;
  bool switch_off;  // switch the cache off after the writes instead of waiting
};

void PrintTo(const FsiCase& c, std::ostream* os) { *os << c.name; }

class FsinfoFreeCount : public ::testing::TestWithParam<FsiCase> {};

TEST_P(FsinfoFreeCount, IsRightOnTheCardAfterTheLastWrite) {
  need_tools();
  const FsiCase& c = GetParam();
  const std::string img = sdtest::image_path(c.name);
  // FAT32, because FAT12 and FAT16 volumes have no FSINFO sector.
  ASSERT_TRUE(sdtest::mkfs_card(img, 2304, "32", true));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdhc, 2304 * kMiB, img);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  // Filled in on the firmware side and compared after the boot. In the switch-off case they stay 0
  // and are not looked at.
  uint64_t blocks_before_wait = 0, blocks_after_wait = 0;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(scardmgr_fsi_cache_set(3, 2), 0);
        // The status tells whether the cache is on and does not echo the mode: 2 was set, 1 comes
        // back.
        EXPECT_EQ(scardmgr_fsi_cache_status(3), 1);
        for (int i = 0; i < 4; ++i) {
          const std::string name = "D:\\CLIP" + std::to_string(i) + ".BIN";
          ASSERT_TRUE(write_all(name.c_str(), pattern(200 * 1024, 10 + i)));
        }
        EXPECT_EQ(ff_sync_drive('D', 0), 0);
        const int64_t cached = scardmgr_get_ecl(3);
        EXPECT_GT(cached, 0);
        if (c.switch_off) {
          EXPECT_EQ(scardmgr_fsi_cache_set(3, 0), 0);
          // Leaves only the firmware body, without any idle time. The checks of the image below
          // then show what switching the cache off wrote.
          return;
        }
        blocks_before_wait = card->blocks_written();
        // More than twice the idle second, so a flusher that kept writing an unchanged sector
        // would be caught by the count of exactly one block.
        dly_tsk(2500);  // idle: the flusher writes the sector back
        blocks_after_wait = card->blocks_written();
      },
      o);
  if (!c.switch_off) {
    EXPECT_EQ(blocks_after_wait, blocks_before_wait + 1) << "one FSINFO write, once";
  }
  const std::string part = sdtest::extract_volume(img, fstest::scratch(std::string(c.name) + "_vol.img"));
  const auto fsck = run("fsck.fat -n -v " + part + " 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(fsck.output.find("Free cluster summary wrong"), std::string::npos) << fsck.output;
  // fsck words the two cases differently: "wrong" is a count that disagrees with the FAT,
  // "uninitialized" is the unknown marker 0xffffffff in its place.
  EXPECT_EQ(fsck.output.find("Free cluster summary uninitialized"), std::string::npos) << fsck.output;
  unlink(part.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cards, FsinfoFreeCount,
                         ::testing::Values(FsiCase{"flushed_when_idle", false}, FsiCase{"cache_switched_off", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The flusher writes the cached FSINFO sector only after the card has been
// idle for a second: steady traffic keeps the card's copy as it was.
TEST(FsinfoFlusher, WaitsForTheCardToBeIdle) {
  need_tools();
  const std::string img = sdtest::image_path("flusher_idle");
  ASSERT_TRUE(sdtest::mkfs_card(img, 2304, "32", true));
  // The partition starts at sector 2048 and FSINFO is the volume's sector 1, so the free count
  // lies at byte 2049 * 512 + 488 of the image.
  const uint32_t fsi = 2048 + 1;
  // Reads the image file from the host, past the firmware and its cache, so it shows what the card
  // really holds. A failed read gives 0.
  auto free_on_card = [&] {
    uint8_t s[512] = {};
    const int fd = ::open(img.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && pread(fd, s, 512, off_t(fsi) * 512) == 512;
    if (fd >= 0) ::close(fd);
    // The count is little-endian: bytes 10 27 00 00 are 0x2710, 10,000 clusters. The top byte is
    // widened to unsigned first, since shifting an int of 0x80 or more by 24 would reach the sign
    // bit.
    return ok ? uint32_t(s[488] | s[489] << 8 | s[490] << 16 | uint32_t(s[491]) << 24) : 0u;
  };
  const uint32_t initial = free_on_card();
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(Kind::kSdhc, 2304 * kMiB, img);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  std::vector<uint32_t> while_busy;
  uint32_t after_idle = 0;
  int64_t cached = 0;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(scardmgr_fsi_cache_set(3, 2), 0);
        // Eight rounds with 500 ms pauses last over four seconds in all, yet no pause reaches one
        // second. A flusher that went by the age of the cached data instead of the card's idle
        // time would write during the loop.
        for (int i = 0; i < 8; ++i) {
          const std::string name = "D:\\F" + std::to_string(i) + ".BIN";
          ASSERT_TRUE(write_all(name.c_str(), pattern(40000, 20 + i)));
          EXPECT_EQ(ff_sync_drive('D', 0), 0);
          while_busy.push_back(free_on_card());
          dly_tsk(500);  // less than the idle second
        }
        // Taken after the last write and before the wait, so it is the value the flusher has to
        // bring to the card.
        cached = scardmgr_get_ecl(3);
        dly_tsk(2500);
        after_idle = free_on_card();
      },
      o);
  for (uint32_t v : while_busy) EXPECT_EQ(v, initial) << "no FSINFO write while the card is busy";
  // Eight new files must have used clusters. Without this check a count that never changed at all
  // could pass the busy comparisons.
  EXPECT_NE(after_idle, initial);
  EXPECT_EQ(int64_t(after_idle), cached) << "the cached free count reached the card";
  const std::string part = sdtest::extract_volume(img, fstest::scratch("flusher_vol.img"));
  const auto fsck = run("fsck.fat -n " + part + " 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // The shorter text matches both the "wrong" and the "uninitialized" message.
  EXPECT_EQ(fsck.output.find("Free cluster summary"), std::string::npos) << fsck.output;
  unlink(part.c_str());
}

}  // namespace
