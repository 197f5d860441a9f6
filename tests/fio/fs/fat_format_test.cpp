// The FAT formatter on image files: a table of volume sizes (with the edges
// where the type or cluster size changes) and format parameters, each volume
// checked with fsck.fat / fsck.exfat, mounted by the FAT kit, written, and
// checked again (and listed with mtools); refused parameters with their
// messages; the variant detection of boot sectors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "kit/fat/include/pf_imgdrv.h"
#include "sim/harness/harness.h"
#include "src/base/printk.h"
#include "src/fio/fs/fat_format.h"
#include "tests/fio/fs_tool.h"

namespace {

using fstest::have_tool;
using fstest::run;

constexpr uint32_t kMiB = 2048;  // sectors

// ---- the test's block driver: a medium on two files ---------------------
// Sectors from the volume start go to the volume file (so fsck and mtools
// see the volume itself); sector 0, the master boot record, is kept apart,
// and a write anywhere else before the volume start is a fault.
struct Medium {
  int fd = -1;
  uint32_t volume_start = 0;
  uint32_t total = 0;
  std::vector<uint8_t> mbr = std::vector<uint8_t>(512);
  int writes_before_volume = 0;  // other than the MBR
  int out_of_range = 0;
};
Medium g_medium;

int medium_write(const uint8_t* buf, uint32_t first, uint32_t count) {
  Medium& m = g_medium;
  if (first + count > m.total) return ++m.out_of_range, -1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t s = first + i;
    if (s < m.volume_start) {
      if (s == 0)
        std::memcpy(m.mbr.data(), buf + 512 * i, 512);
      else
        ++m.writes_before_volume;
      continue;
    }
    if (pwrite(m.fd, buf + 512 * i, 512, off_t(s - m.volume_start) * 512) != 512) return -1;
  }
  return 0;
}

int medium_read(uint8_t* buf, uint32_t first, uint32_t count) {
  Medium& m = g_medium;
  if (first < m.volume_start || first + count > m.total) return ++m.out_of_range, -1;
  const ssize_t n = pread(m.fd, buf, size_t(count) * 512, off_t(first - m.volume_start) * 512);
  return n == ssize_t(count) * 512 ? 0 : -1;
}

std::string g_log;
void capture_log(const char* s, unsigned n) { g_log.append(s, n); }

struct FormatCase {
  const char* name;
  uint32_t sectors;  // of the volume
  uint32_t start;    // volume start (0: no master boot record)
  const char* params;
  int result;           // of the whole format
  uint32_t width;       // expected FAT width (12, 16, 32, 64 exFAT)
  uint32_t spc;         // expected sectors per cluster
  uint16_t ptype;       // expected partition type of the request
  const char* message;  // expected in the log (or "")
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Runs the driver side of a format: parameters, geometry, the formatter.
struct FormatRun {
  int parse = 0, format = 0;
  fat_format_param p{};
  std::string log;
};

FormatRun format_medium(const FormatCase& c, const std::string& path, bool prefill) {
  g_medium = Medium{};
  g_medium.volume_start = c.start;
  g_medium.total = c.start + c.sectors;
  g_medium.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(g_medium.fd, 0);
  EXPECT_EQ(ftruncate(g_medium.fd, off_t(c.sectors) * 512), 0);
  if (prefill) {
    // What a used medium holds: nothing of it may show in the new volume.
    std::vector<uint8_t> junk(1 << 20);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 0x41);
    for (uint64_t at = 0; at < uint64_t(c.sectors) * 512; at += junk.size())
      EXPECT_GT(
          pwrite(g_medium.fd, junk.data(), std::min<uint64_t>(junk.size(), uint64_t(c.sectors) * 512 - at), off_t(at)),
          0);
  }
  FormatRun r;
  harness::KernelRig rig;
  g_log.clear();
  printk_set_output(capture_log);
  rig.run_task([&] {
    std::string params = c.params;
    r.p.medium = 1;  // a card
    r.parse = fat_parse_format_param(c.sectors / kMiB, params.data(), &r.p);
    if (r.parse == 0) {
      r.p.volume_start = c.start;
      r.p.volume_sectors = c.sectors;
      r.p.partition_end = c.start + c.sectors - 1;
      r.p.heads = 255;
      r.p.sectors_per_track = 63;
      r.format = fat_format_volume(&r.p, c.start != 0, medium_write, medium_read);
    }
    printk_flush();
  });
  printk_set_output(nullptr);
  r.log = g_log;
  ::close(g_medium.fd);
  return r;
}

std::string fsck_command(uint32_t width, const std::string& path) {
  return (width == FAT_WIDTH_EXFAT ? "fsck.exfat -n " : "fsck.fat -n ") + path;
}

// Mounts the volume file with the FAT kit, writes a file in a new directory
// and reads back what the kit reports.
struct KitView {
  int mount = -1;
  pf_dev_inf dev{};
  int write_ok = 0;
};

KitView kit_use(const std::string& path, const std::string& data) {
  KitView k;
  EXPECT_EQ(pdm_init_diskmanager(), 0);
  EXPECT_EQ(pf_init_prfile2(nullptr, nullptr), 0);
  auto drive = pf_img::ImageDrive::open(path, {});
  if (!drive) return k;
  pf_drive_entry* list[2] = {drive->entry(), nullptr};
  EXPECT_EQ(pf_attach(list), 0);
  k.mount = pf_mount('A');
  if (k.mount == 0) {
    EXPECT_EQ(pf_getdev('A', &k.dev), 0);
    EXPECT_EQ(pf_mkdir("A:\\DCIM"), 0);
    if (pf_file* f = pf_fopen("A:\\DCIM\\Clip 0001.txt", "w")) {
      k.write_ok = pf_fwrite(data.data(), 1, static_cast<uint32_t>(data.size()), f) == data.size();
      EXPECT_EQ(pf_fclose(f), 0);
    }
    EXPECT_EQ(pf_unmount('A', PF_UNMOUNT_NORMAL), 0);
  }
  pf_detach('A');
  return k;
}

class FatFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(FatFormat, VolumePassesFsckAndTheKitUsesIt) {
  const FormatCase& c = GetParam();
  const bool exfat = c.width == FAT_WIDTH_EXFAT;
  ASSERT_TRUE(have_tool(exfat ? "fsck.exfat" : "fsck.fat"))
      << (exfat ? "fsck.exfat (exfatprogs)" : "fsck.fat (dosfstools)") << " is needed for this test";
  const std::string img = fstest::scratch(std::string(c.name) + ".img");
  const FormatRun r = format_medium(c, img, c.sectors <= 64 * kMiB);
  if (*c.message) {
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
  }
  ASSERT_EQ(r.parse == 0 ? r.format : r.parse, c.result) << r.log;
  if (c.result != 0) {
    // Refused before anything was written.
    EXPECT_EQ(g_medium.mbr, std::vector<uint8_t>(512));
    return;
  }
  EXPECT_EQ(r.p.fat_width, c.width);
  EXPECT_EQ(r.p.sectors_per_cluster, c.spc);
  EXPECT_EQ(r.p.partition_type, c.ptype);
  EXPECT_EQ(g_medium.writes_before_volume, 0);
  EXPECT_EQ(g_medium.out_of_range, 0);
  if (c.start) {
    const uint8_t* e = g_medium.mbr.data() + 446;
    EXPECT_EQ(e[0], 0x80);
    EXPECT_EQ(e[4], exfat ? FAT_MBR_TYPE_EXFAT : c.ptype);
    EXPECT_EQ(e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24, c.start);
    EXPECT_EQ(e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24, c.sectors);
    EXPECT_EQ(g_medium.mbr[510], 0x55);
    EXPECT_EQ(g_medium.mbr[511], 0xaa);
  }
  // The variant detection agrees with the layout.
  std::string boot = fstest::run("head -c 512 " + img).output;
  ASSERT_EQ(boot.size(), 512u);
  const int detected = fat_detect_type(reinterpret_cast<const uint8_t*>(boot.data()));
  EXPECT_EQ(detected, exfat           ? FAT_PTYPE_EXFAT
                      : c.width == 12 ? FAT_PTYPE_FAT12
                      : c.width == 16 ? FAT_PTYPE_FAT16
                                      : FAT_PTYPE_FAT32);

  auto fsck = run(fsck_command(c.width, img));
  EXPECT_EQ(fsck.status, 0) << fsck.output;

  const std::string data(5000, 'v');
  const KitView k = kit_use(img, data);
  ASSERT_EQ(k.mount, 0);
  EXPECT_EQ(k.dev.sectors_per_cluster, c.spc);
  EXPECT_EQ(k.dev.fs_type, exfat           ? uint32_t(PF_FMT_EXFAT)
                           : c.width == 12 ? uint32_t(PF_FMT_FAT12)
                           : c.width == 16 ? uint32_t(PF_FMT_FAT16)
                                           : uint32_t(PF_FMT_FAT32));
  EXPECT_EQ(k.write_ok, 1);
  fsck = run(fsck_command(c.width, img));
  EXPECT_EQ(fsck.status, 0) << "after the kit wrote:\n" << fsck.output;
  if (!exfat) {
    ASSERT_TRUE(have_tool("mtype")) << "mtools is needed for this test";
    const auto t = run("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " '::/DCIM/Clip 0001.txt'");
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(t.output, data);
  }
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FatFormat,
    testing::Values(
        // name, volume sectors, start, parameters, result, width, spc, type, message
        FormatCase{"Fat12_1MiB", 1 * kMiB, 0, "", 0, 12, 2, 1, ""},
        FormatCase{"Fat12_3MiB", 4 * kMiB - 1, 0, "", 0, 12, 2, 1, ""},
        FormatCase{"Fat12_2MiB_spc1", 2 * kMiB, 0, "FAT12,spc=1", 0, 12, 1, 1, "spc value 1 "},
        // 4 MiB: two-sector clusters would leave too few clusters for FAT16.
        FormatCase{"Fat16_4MiB", 4 * kMiB, 0, "", 0, 16, 1, 4, ""},
        FormatCase{"Fat16_4MiB_plus", 4 * kMiB + 64, 0, "", 0, 16, 2, 4, ""},
        FormatCase{"Fat16_15MiB", 16 * kMiB - 1, 0, "", 0, 16, 2, 4, ""},
        FormatCase{"Fat16_16MiB", 16 * kMiB, 63, "", 0, 16, 4, 4, ""},
        FormatCase{"Fat16_31MiB", 32 * kMiB - 1, 0, "", 0, 16, 4, 4, ""},
        FormatCase{"Fat16_32MiB", 32 * kMiB, 0, "", 0, 16, 4, 6, ""},
        FormatCase{"Fat16_100MiB_bad_spc", 100 * kMiB, 0, "spc=3,ll1", 0, 16, 4, 6, "invalid SecPerClus value 3"},
        FormatCase{"Fat16_127MiB", 128 * kMiB - 1, 8192, "", 0, 16, 4, 6, ""},
        FormatCase{"Fat16_128MiB", 128 * kMiB, 0, "", 0, 16, 8, 6, ""},
        FormatCase{"Fat16_255MiB", 256 * kMiB - 1, 0, "", 0, 16, 8, 6, ""},
        FormatCase{"Fat16_2GiB", 2048 * kMiB, 0, "FAT16", 0, 16, 128, 6, ""},
        FormatCase{"Fat16_4095MiB", 4095 * kMiB, 0, "fat16", 0, 16, 128, 6, ""},
        FormatCase{"Fat32_256MiB", 256 * kMiB, 0, "", 0, 32, 1, 0x0b, ""},
        FormatCase{"Fat32_259MiB", 260 * kMiB - 1, 8192, "", 0, 32, 1, 0x0b, ""},
        FormatCase{"Fat32_260MiB", 260 * kMiB, 0, "", 0, 32, 8, 0x0b, ""},
        FormatCase{"Fat32_33MiB", 33 * kMiB, 0, "FAT32", 0, 32, 1, 0x0b, ""},
        FormatCase{"Fat32_4GiB", 4096 * kMiB, 0, "", 0, 32, 8, 0x0b, ""},
        FormatCase{"Fat32_4GiB_spc64", 4096 * kMiB, 8192, "FAT32,spc=64", 0, 32, 64, 0x0b, "spc value 64 "},
        FormatCase{"Fat32_8191MiB", 8192 * kMiB - 1, 0, "", 0, 32, 8, 0x0b, ""},
        FormatCase{"Fat32_8GiB", 8192 * kMiB, 0, "", 0, 32, 16, 0x0b, ""},
        FormatCase{"Fat32_16GiB", 16384 * kMiB, 0, "", 0, 32, 32, 0x0b, ""},
        FormatCase{"Fat32_32767MiB", 32768 * kMiB - 1, 8192, "bs=8192", 0, 32, 32, 0x0b, "BootSec value 8192 "},
        FormatCase{"Exfat_32GiB", 32768 * kMiB, 32768, "", 0, 64, 256, 0x0d, ""},
        FormatCase{"Exfat_128GiB", 131072 * kMiB, 32768, "", 0, 64, 512, 0x0d, ""},
        FormatCase{"Exfat_64MiB", 64 * kMiB, 8192, "EXFAT", 0, 64, 64, 0x0d, ""},
        // Clusters so small that bitmap and up-case table take many of them.
        FormatCase{"Exfat_64MiB_spc1", 64 * kMiB, 8192, "exfat,spc=1", 0, 64, 1, 0x0d, ""},
        FormatCase{"Exfat_1GiB_spc8", 1024 * kMiB, 8192, "EXFAT,spc=8", 0, 64, 8, 0x0d, ""},
        // Refused.
        FormatCase{"Fat12_5MiB", 5 * kMiB, 0, "FAT12", -1, 0, 0, 0, "FAT12 can't support this disk size (5)"},
        FormatCase{"Fat16_5000MiB", 5000 * kMiB, 0, "FAT16", -1, 0, 0, 0, "FAT16 can't support this disk size (5000)"},
        FormatCase{"Fat16_3MiB", 3 * kMiB, 0, "FAT16", -1, 0, 0, 0, "FAT16 can't support this disk size (3)"},
        FormatCase{"Fat32_31MiB", 31 * kMiB, 0, "FAT32", -1, 0, 0, 0, "FAT32 can't support this disk size (31)"},
        FormatCase{"Fat32_32MiB", 32 * kMiB, 0, "FAT32", -1, 0, 0, 0, "Can't support this spc for this disk size!"},
        FormatCase{"Exfat_16MiB", 16 * kMiB, 8192, "EXFAT", -1, 0, 0, 0, "EXFAT can't support this disk size (16)"},
        FormatCase{"Fat16_100MiB_spc1", 100 * kMiB, 0, "spc=1", -1, 0, 0, 0,
                   "Can't support this format for this disk size!"},
        FormatCase{"Fat32_1GiB_spc32", 1024 * kMiB, 0, "FAT32,spc=32", -1, 0, 0, 0,
                   "Can't support this spc for this disk size!"},
        // 4096 MiB in 64 KiB clusters is one cluster count too many for FAT16.
        FormatCase{"Fat16_4GiB", 4096 * kMiB, 0, "FAT16", -1, 0, 0, 0, "Can't support this format for this disk size!"},
        FormatCase{"Fat12_2MiB_plus_spc1", 3 * kMiB - 1, 0, "FAT12,spc=1", -1, 0, 0, 0,
                   "Can't support this format for this disk size!"},
        // exFAT needs room for its boot regions before the FAT.
        FormatCase{"Exfat_no_room", 64 * kMiB, 40, "EXFAT", -1, 0, 0, 0,
                   "Can't support this format for this disk size!"},
        // A FAT of volume start / 2 sectors too short for the cluster count.
        FormatCase{"Exfat_fat_too_short", 64 * kMiB, 64, "EXFAT,spc=1", -1, 0, 0, 0,
                   "Can't support this format for this disk size!"}),
    [](const testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// A whole medium with the master boot record in front: the kit finds the
// volume through partition entry 0 and mtools reads it at its offset.
TEST(FatFormatMedium, MbrVolumeMountsThroughThePartitionTable) {
  ASSERT_TRUE(have_tool("mdir")) << "mtools is needed for this test";
  const std::string img = fstest::scratch("medium.img");
  const uint32_t start = 8192, sectors = 96 * kMiB;
  const FormatCase c{"Medium", sectors, start, "FAT32", 0, 32, 1, 0x0b, ""};
  const std::string vol = fstest::scratch("medium_volume.img");
  const FormatRun r = format_medium(c, vol, false);
  ASSERT_EQ(r.format, 0) << r.log;
  // Put MBR and volume together as the medium holds them.
  ASSERT_EQ(run("dd if=/dev/zero of=" + img + " bs=512 count=" + std::to_string(start) + " status=none").status, 0);
  {
    const int fd = ::open(img.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, g_medium.mbr.data(), 512, 0), 512);
    ::close(fd);
  }
  ASSERT_EQ(run("cat " + vol + " >> " + img).status, 0);
  const KitView k = kit_use(img, "hello");
  ASSERT_EQ(k.mount, 0);
  EXPECT_EQ(k.dev.fs_type, uint32_t(PF_FMT_FAT32));
  const auto d =
      run("MTOOLS_SKIP_CHECK=1 mtype -i " + img + "@@" + std::to_string(start * 512) + " '::/DCIM/Clip 0001.txt'");
  EXPECT_EQ(d.status, 0) << d.output;
  EXPECT_EQ(d.output, "hello");
}

TEST(FatFormatParams, ChoicesBySize) {
  struct Case {
    uint32_t mib;
    const char* params;
    uint16_t medium;
    int result;
    uint16_t type, width, spc;
  };
  const Case cases[] = {
      {100, "", 1, 0, 6, 16, 4},
      {4096, "", 1, 0, 0x0b, 32, 8},
      {3, "", 1, 0, 1, 12, 2},
      {31, "", 1, 0, 4, 16, 4},
      {32767, "", 1, 0, 0x0b, 32, 32},
      {32768, "", 1, 0, 0x0d, 64, 256},
      {131071, "", 1, 0, 0x0d, 64, 256},
      {131072, "", 1, 0, 0x0d, 64, 512},
      {524288, "", 1, 0, 0x0d, 64, 1024},
      {4096, "FAT32,spc=64", 1, 0, 0x0b, 32, 64},
      {500, "FAT32,spc=bad", 1, 0, 0x0b, 32, 8},
      {500, "spc", 1, 0, 0x0b, 32, 8},
      {500, "ll2", 1, 0, 0x0b, 32, 8},
      {500, "ll2", 0, -2, 0, 0, 0},
      {500, "FAT16,ll3", 5, -2, 0, 0, 0},
      {500, "Fat32", 1, 0, 0x0b, 32, 8},
  };
  harness::KernelRig rig;
  rig.run_task([&] {
    for (const Case& c : cases) {
      fat_format_param p{};
      p.medium = c.medium;
      std::string s = c.params;
      EXPECT_EQ(fat_parse_format_param(c.mib, s.data(), &p), c.result) << c.mib << " " << c.params;
      if (c.result) continue;
      EXPECT_EQ(p.partition_type, c.type) << c.mib << " " << c.params;
      EXPECT_EQ(p.fat_width, c.width) << c.mib << " " << c.params;
      EXPECT_EQ(p.sectors_per_cluster, c.spc) << c.mib << " " << c.params;
      EXPECT_EQ(p.requested_start, 0u);
      EXPECT_EQ(p.reserved_sectors, 0u);
    }
  });
}

TEST(FatFormatSizes, FatSectorsHoldTheClusters) {
  // 100 MiB FAT16 in 2 KiB clusters: 1 reserved, 16 root sectors.
  const uint32_t t = 100 * kMiB, f = fat_size_by_sectors(16, t, 1, 16, 4);
  const uint32_t clusters = (t - 1 - 16 - 2 * f) / 4;
  EXPECT_GE(f * 256, clusters + 2);
  EXPECT_LT((f - 2) * 256, clusters + 2);   // not much more than needed
  EXPECT_LE((t - 1 - 16 - 2 * f) % 4, 1u);  // whole clusters, but for an odd remainder
  // 1-sector clusters give up two clusters per FAT sector pair.
  const uint32_t f1 = fat_size_by_sectors(32, 300 * kMiB, 32, 0, 1);
  EXPECT_GE(uint64_t(f1) * 128, uint64_t(300 * kMiB - 32 - 2 * f1) + 2);
  EXPECT_EQ(fat_size_by_sectors(16, 10, 8, 16, 4), 0u);
  // By cluster count: 1000 FAT12 clusters need 3 sectors (341 entries each).
  EXPECT_EQ(fat_size_by_clusters(12, 1000, 4), 3u);
  EXPECT_EQ(fat_size_by_clusters(16, 256, 4), 1u);
  EXPECT_EQ(fat_size_by_clusters(16, 257, 4), 2u);
  EXPECT_EQ(fat_size_by_clusters(32, 1000, 1), 8u);
}

TEST(FatDetect, BootSectorVariants) {
  auto fat_bs = [](uint16_t bps, uint8_t spc, uint32_t total, uint16_t fat, uint16_t root) {
    std::vector<uint8_t> b(512);
    b[11] = bps & 0xff;
    b[12] = bps >> 8;
    b[13] = spc;
    b[14] = 1;
    b[16] = 2;
    b[17] = root & 0xff;
    b[18] = root >> 8;
    b[32] = total & 0xff;
    b[33] = (total >> 8) & 0xff;
    b[34] = (total >> 16) & 0xff;
    b[35] = total >> 24;
    b[22] = fat & 0xff;
    b[23] = fat >> 8;
    b[510] = 0x55;
    b[511] = 0xaa;
    return b;
  };
  EXPECT_EQ(fat_detect_type(fat_bs(512, 2, 8000, 12, 512).data()), FAT_PTYPE_FAT12);
  EXPECT_EQ(fat_detect_type(fat_bs(2048, 1, 30000, 40, 512).data()), FAT_PTYPE_FAT16);
  EXPECT_EQ(fat_detect_type(fat_bs(512, 3, 80000, 40, 512).data()), 0);
  EXPECT_EQ(fat_detect_type(fat_bs(512, 0, 80000, 40, 512).data()), 0);
  EXPECT_EQ(fat_detect_type(fat_bs(4096, 32, 80000, 40, 512).data()), 0);  // 128 KiB clusters
  EXPECT_EQ(fat_detect_type(fat_bs(512, 1, 20, 40, 512).data()), 0);       // FATs beyond the end
  // 8200 sectors in 2-sector clusters: 4087 clusters when the root
  // directory's 32 sectors are not counted, 4071 (FAT12) with them.
  EXPECT_EQ(fat_detect_type(fat_bs(512, 2, 8200, 12, 512).data()), FAT_PTYPE_FAT12);
  auto b = fat_bs(512, 8, 2000000, 0, 0);
  b[36] = 0x00;
  b[37] = 0x04;  // 1024 sectors of FAT32
  EXPECT_EQ(fat_detect_type(b.data()), FAT_PTYPE_FAT32);
  b[511] = 0;
  EXPECT_EQ(fat_detect_type(b.data()), 0);
  std::vector<uint8_t> ex(512);
  std::memcpy(ex.data() + 3, "EXFAT   ", 8);
  ex[108] = 9;
  ex[510] = 0x55;
  ex[511] = 0xaa;
  for (uint8_t shift : {0, 3, 6, 8, 10, 16}) {
    ex[109] = shift;
    EXPECT_EQ(fat_detect_type(ex.data()), FAT_PTYPE_EXFAT) << int(shift);
  }
  ex[109] = 17;
  EXPECT_EQ(fat_detect_type(ex.data()), 0);
  ex[109] = 6;
  ex[40] = 1;
  EXPECT_EQ(fat_detect_type(ex.data()), 0);
}

}  // namespace

namespace {

// A medium that fails its n-th write: the format ends with that result.
int g_fail_at = 0, g_writes = 0;
int failing_write(const uint8_t*, uint32_t, uint32_t) { return ++g_writes == g_fail_at ? -7 : 0; }
int zero_read(uint8_t* buf, uint32_t, uint32_t count) {
  std::memset(buf, 0, size_t(count) * 512);
  return 0;
}

TEST(FatFormatFailures, FirstWriteFailureIsTheResult) {
  harness::KernelRig rig;
  rig.run_task([&] {
    for (const char* params : {"FAT16", "FAT32", "EXFAT"}) {
      // Count the writes of a good format, then fail each one in turn.
      int total = 0;
      for (g_fail_at = 0;; ++g_fail_at) {
        fat_format_param p{};
        p.medium = 1;
        std::string s = params;
        ASSERT_EQ(fat_parse_format_param(64, s.data(), &p), 0);
        p.volume_start = 8192;
        p.volume_sectors = 64 * kMiB;
        p.partition_end = 8192 + 64 * kMiB - 1;
        g_writes = 0;
        const int rc = fat_format_volume(&p, 1, failing_write, zero_read);
        if (g_fail_at == 0) {
          ASSERT_EQ(rc, 0) << params;
          total = g_writes;
          continue;
        }
        EXPECT_EQ(rc, -7) << params << " write " << g_fail_at;
        EXPECT_EQ(g_writes, g_fail_at) << "a format went on after a failed write";
        if (g_fail_at >= total) break;
      }
      EXPECT_GT(total, 3) << params;
    }
  });
}

TEST(FatFormatFailures, BuffersThatCannotBeHad) {
  harness::RigOptions small;
  small.pool1_size = 8u << 10;  // less than the FAT buffer
  harness::KernelRig rig(small);
  g_log.clear();
  printk_set_output(capture_log);
  int fat_rc = 0, boot_rc = 0;
  rig.run_task([&] {
    // Take what the pool has so that not even the exFAT boot region fits.
    VP hold = nullptr;
    ASSERT_EQ(pget_mpl(1, 4u << 10, &hold), E_OK);
    fat_format_param p{};
    p.medium = 1;
    std::string s = "EXFAT";
    ASSERT_EQ(fat_parse_format_param(64, s.data(), &p), 0);
    p.volume_start = 8192;
    p.volume_sectors = 64 * kMiB;
    p.fat_sectors = p.volume_start / 2;
    boot_rc = create_boot_area(&p, failing_write);
    uint8_t bs[512];
    fat_make_boot_sector(&p, bs);
    fat_rc = create_fat(&p, bs, failing_write);
    rel_mpl(1, hold);
    printk_flush();
  });
  printk_set_output(nullptr);
  EXPECT_EQ(boot_rc, -1);
  EXPECT_EQ(fat_rc, -1);
  EXPECT_NE(g_log.find("get_mpl fail in create_boot_area"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("get_mpl() failed for create_fat buffer"), std::string::npos) << g_log;
}

}  // namespace
