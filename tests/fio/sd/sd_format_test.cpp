// The SD card format chosen from the capacity alone, at the capacities
// where the FAT kind, the cluster size, the boundary unit or the geometry
// change: the master boot record and boot sector the firmware writes are
// checked field by field against the SD file-system layout, and every
// volume passes fsck.fat (fsck.exfat for exFAT). Also a write-protected
// card, which is refused before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "src/fio/sd/sdprf.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/sd_rig.h"

namespace {

using fstest::have_tool;
using fstest::run;
using sdtest::kMiB;
using Kind = sim::SdCard::Kind;

// Only mib goes into the test's card; the other numbers are what the firmware must arrive at by
// itself.
struct FormatCase {
  const char* name;
  uint32_t mib;
  int fat;       // 12, 16, 32, or 64 for exFAT
  uint32_t spc;  // sectors per cluster
  // In sectors: 128 is 64 KiB, 8192 is 4 MiB and 32768 is 16 MiB.
  uint32_t bu;   // boundary unit (exFAT: hidden sectors)
  // The geometry has to reach the whole card within 1024 cylinders: 1024 * 128 * 63 sectors are
  // exactly 4032 MiB, which is why the 4033 MiB case expects 255 heads.
  uint32_t heads, spt;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Put together from bytes because the fields lie at odd places: the partition's first sector is at
// byte 454 of the boot record, which is no multiple of 4. Bytes 55 aa give 0xaa55.
uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// Reads from the image file on the host, not through the driver under test. A short read counts as
// a failure, so out is valid only when the result is true.
bool read_sector(const std::string& img, uint64_t sector, uint8_t* out) {
  const int fd = ::open(img.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = pread(fd, out, 512, static_cast<off_t>(sector * 512)) == 512;
  ::close(fd);
  return ok;
}

class SdFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SdFormat, LaysTheVolumeOutOnTheBoundaryUnit) {
  const FormatCase& c = GetParam();
  ASSERT_TRUE(have_tool(c.fat == 64 ? "fsck.exfat" : "fsck.fat"))
      << "fsck.fat (dosfstools) and fsck.exfat (exfatprogs) are needed for this test";
  const uint64_t bytes = uint64_t(c.mib) * kMiB;
  // The card kind follows the capacity limits of 2 GiB and 32 GiB, but the file system does not
  // change at the same points: the 32895 MiB card is already SDXC and still gets FAT32, while one
  // MiB more gives exFAT.
  const Kind kind = c.mib <= 2048 ? Kind::kSdsc : c.mib <= 32768 ? Kind::kSdhc : Kind::kSdxc;
  sdtest::Rig rig;
  auto card = sdtest::make_card(kind, bytes, c.name);
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        ASSERT_EQ(ff_format('D', ""), 0) << sdtest::log();
        // The card's type word follows the new volume.
        const int want = c.fat == 12 ? 1 : c.fat == 16 ? 6 : c.fat == 32 ? 11 : 13;
        // For the FAT kinds this is the same number as the partition type byte (1, 6, 11); exFAT
        // has 13 here.
        EXPECT_EQ(sdmmc_get_card(0)->slots[0].fs_type, want);
      },
      o);
  const std::string img = sdtest::image_path(c.name);
  // Total sectors of the card. The largest case, 32896 MiB, has 67,371,008, well within 32 bits.
  const uint32_t t = static_cast<uint32_t>(bytes / 512);
  uint8_t mbr[512], bs[512];
  ASSERT_TRUE(read_sector(img, 0, mbr));
  ASSERT_EQ(mbr[510], 0x55);
  ASSERT_EQ(mbr[511], 0xaa);
  // The first of the four partition entries: type at byte 4, first sector at 8, number of sectors
  // at 12.
  const uint8_t* e = &mbr[446];
  const uint32_t nom = le32(e + 8);
  EXPECT_EQ(le32(e + 12), t - nom) << "the partition runs to the end of the card";
  const uint8_t want_type = c.fat == 12 ? 0x01 : c.fat == 16 ? 0x06 : c.fat == 32 ? 0x0b : 0x07;
  if (c.fat != 64) {
    EXPECT_EQ(e[4], want_type);
  }
  ASSERT_TRUE(read_sector(img, nom, bs));
  if (c.fat == 64) {
    EXPECT_EQ(std::memcmp(&bs[3], "EXFAT   ", 8), 0);
    EXPECT_EQ(nom, c.bu);
    EXPECT_EQ(le32(&bs[64]), nom) << "partition offset";
    // exFAT stores the cluster size as a power of two: a shift of 8 means 256 sectors, 128 KiB.
    EXPECT_EQ(1u << bs[109], c.spc);
  } else {
    EXPECT_EQ(le16(&bs[11]), 512u);
    EXPECT_EQ(bs[13], c.spc);
    EXPECT_EQ(le16(&bs[24]), c.spt);
    EXPECT_EQ(le16(&bs[26]), c.heads);
    EXPECT_EQ(le32(&bs[28]), nom) << "hidden sectors";
    const uint32_t rsc = le16(&bs[14]);
    // FAT32 keeps its sectors per FAT in a 32-bit field at byte 36 and leaves the 16-bit one at
    // byte 22 zero.
    const uint32_t sf = c.fat == 32 ? le32(&bs[36]) : le16(&bs[22]);
    if (c.fat == 32) {
      EXPECT_GE(rsc, 9u);
      // On FAT32 the data area follows the reserved sectors and the two FATs directly, as the root
      // directory is an ordinary cluster chain.
      EXPECT_EQ((nom + rsc + 2 * sf) % c.bu, 0u) << "data area on the boundary unit";
    } else {
      EXPECT_EQ(rsc, 1u);
      EXPECT_EQ(le16(&bs[17]), 512u);
      // One reserved sector, two FATs, then the fixed root directory: 512 entries of 32 bytes take
      // 32 sectors. With 16 sectors per FAT and a unit of 64, a partition at sector 63 fits: 63 +
      // 1 + 32 + 32 = 128.
      EXPECT_EQ((nom + 1 + 2 * sf + 32) % c.bu, 0u) << "data area on the boundary unit";
    }
  }
  const std::string vol = sdtest::extract_volume(img, fstest::scratch(std::string(c.name) + "_vol.img"));
  ASSERT_FALSE(vol.empty());
  const auto fsck = run((c.fat == 64 ? "fsck.exfat -n " : "fsck.fat -n -v ") + vol + " 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  if (c.fat != 64) {
    // fsck works the width out from the number of clusters, so this also shows that the cluster
    // size leaves a count that belongs to the intended FAT kind.
    const std::string width = std::to_string(c.fat) + " bit entries";
    EXPECT_NE(fsck.output.find(width), std::string::npos) << fsck.output;
    EXPECT_EQ(fsck.output.find("Warning"), std::string::npos) << fsck.output;
  }
  unlink(vol.c_str());
  // Unlike the other tests, this one deletes the card image as well, given cards of up to 32 GiB.
  // An ASSERT that fails earlier returns before this point and leaves the image for inspection.
  unlink(img.c_str());
}

// Capacities in MiB around each change of the automatic layout.
INSTANTIATE_TEST_SUITE_P(Capacities, SdFormat,
                         ::testing::Values(FormatCase{"m7_fat12_bu16", 7, 12, 16, 16, 2, 32},
                                           FormatCase{"m8_fat12_bu32", 8, 12, 16, 32, 2, 32},
                                           FormatCase{"m12_fat12_bu32", 12, 12, 16, 32, 2, 32},
                                           FormatCase{"m16_fat12_spc32", 16, 12, 32, 32, 2, 32},
                                           FormatCase{"m63_fat12", 63, 12, 32, 32, 8, 32},
                                           FormatCase{"m64_fat16_bu64", 64, 16, 32, 64, 8, 32},
                                           FormatCase{"m255_fat16", 255, 16, 32, 64, 16, 32},
                                           FormatCase{"m256_fat16_bu128", 256, 16, 32, 128, 16, 32},
                                           FormatCase{"m1023_fat16", 1023, 16, 32, 128, 64, 63},
                                           FormatCase{"m1024_fat16_spc64", 1024, 16, 64, 128, 64, 63},
                                           FormatCase{"m2047_fat16", 2047, 16, 64, 128, 128, 63},
                                           FormatCase{"m2048_fat16_up_to_2gib", 2048, 16, 64, 128, 128, 63},
                                           // Just above 2 GiB: 64-sector clusters would leave too
                                           // few clusters for FAT32.
                                           FormatCase{"m2049_fat32_spc32", 2049, 32, 32, 8192, 128, 63},
                                           FormatCase{"m2304_fat32_spc64", 2304, 32, 64, 8192, 128, 63},
                                           FormatCase{"m4033_fat32_255_heads", 4033, 32, 64, 8192, 255, 63},
                                           FormatCase{"m32768_fat32", 32768, 32, 64, 8192, 255, 63},
                                           FormatCase{"m32895_fat32", 32895, 32, 64, 8192, 255, 63},
                                           FormatCase{"m32896_exfat_spc256", 32896, 64, 256, 32768, 255, 63}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdFormat, WriteProtectedCardIsRefusedBeforeAnyWrite) {
  sdtest::Rig rig;
  auto card = sdtest::make_card(Kind::kSdhc, 4096 * kMiB, "write_protected");
  rig.insert(0, card.get());
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 10000)) << sdtest::log();
        // Set only once the card is ready, so it starts up like any other card and the protection
        // meets the format alone. The count is taken afterwards, which keeps writes made during
        // start-up out of the comparison.
        card->set_write_protect(true);
        const uint64_t before = card->blocks_written();
        EXPECT_EQ(sdprf_format(0, nullptr, ""), -1);
        EXPECT_EQ(card->blocks_written(), before);
      },
      o);
}

// The second card slot's callbacks bind controller 2 and pass results on
// unchanged.
TEST(SdSecondSlot, CallbacksBindControllerTwo) {
  // No card is inserted: the checks need only the disk object and the callbacks' return values.
  sdtest::Rig rig;
  sdtest::BootOptions o;
  o.storage = true;
  rig.boot(
      [&] {
        pdm_disk* disk = sdprf_disk(2);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(sdioprf2_mount(nullptr), -1);
        EXPECT_EQ(sdioprf2_mount(disk), 0);
        EXPECT_EQ(sdioprf2_unmount(nullptr), -1);
        EXPECT_EQ(sdioprf2_unmount(disk), 0);
        EXPECT_EQ(sdioprf2_init(nullptr), -1);
        EXPECT_EQ(sdioprf2_finalize(nullptr), -1);
        // Both records start zeroed, so a table pointer that is not null must have been filled in
        // by the call.
        pdm_init_record two{}, zero{};
        EXPECT_EQ(sdioprf2_init_disk_tbl(&two, 7), 0);
        EXPECT_EQ(sdprf_init_disk_tbl(0, &zero, 7), 0);
        EXPECT_NE(two.table, nullptr);
        EXPECT_NE(two.table, zero.table) << "host 2's table, not host 0's";
        EXPECT_EQ(two.extension, 7u);
        // No card behind L:: the format fails, and the callback says so.
        EXPECT_EQ(sdioprf2_format_drive(""), sdprf_format_drive(2, ""));
        // The comparison above would also hold if both calls returned 0; this pins the result down
        // as an error.
        EXPECT_LT(sdioprf2_format_drive(""), 0);
      },
      o);
}

}  // namespace
