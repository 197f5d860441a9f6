// The kit's formatter through pf_format and the image driver's format entry:
// a table of volume sizes, including the edges where the FAT type or the
// cluster size changes, each checked with fsck.fat -n, the type and cluster
// size the kit then mounts, and a file written on the new volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kit/fat/include/pf_format.h"
#include "tests/kit/fat/fat_util.h"

namespace fat_test {
namespace {

struct FmtCase {
  const char* id;
  uint64_t bytes;
  uint32_t sector;
  const char* options;
  int fat;         // expected type; 0 = the format is refused
  uint32_t spc;    // expected sectors per cluster
  uint64_t start;  // expected volume start in bytes (master boot record)
};

const FmtCase kFormats[] = {
    {"1mib", 1u << 20, 512, "", 12, 1, 0},
    {"2mib", 2u << 20, 512, "", 12, 1, 0},
    {"3mib", 3u << 20, 512, "", 12, 2, 0},
    {"16mib_less_one", (16u << 20) - 512, 512, "", 12, 16, 0},
    {"16mib", 16u << 20, 512, "", 16, 1, 0},
    {"32mib", 32u << 20, 512, "", 16, 1, 0},
    {"33mib", 33u << 20, 512, "", 16, 2, 0},
    {"512mib_less_one", (512u << 20) - 512, 512, "", 16, 16, 0},
    {"512mib", 512u << 20, 512, "", 32, 8, 0},
    {"fat32_100mib", 100u << 20, 512, "FAT32", 32, 1, 0},
    {"fat32_300mib", 300u << 20, 512, "fat32", 32, 8, 0},
    {"fat32_too_small", 32u << 20, 512, "FAT32", 0, 0, 0},
    {"fat12_64mib", 64u << 20, 512, "FAT12", 12, 64, 0},
    {"fat16_spc4", 64u << 20, 512, "FAT16,spc=4", 16, 4, 0},
    {"bad_spc", 64u << 20, 512, "spc=3", 0, 0, 0},
    {"bad_token", 64u << 20, 512, "FAT99", 0, 0, 0},
    {"sector4096", 64u << 20, 4096, "", 16, 1, 0},
    {"sector4096_fat12", 8u << 20, 4096, "", 12, 1, 0},
    {"mbr_fat16", 64u << 20, 512, "mbr", 16, 2, 1u << 20},
    {"mbr_fat32_bs", 300u << 20, 512, "FAT32,bs=8192,label=CAMERA", 32, 8, 8192u * 512},
};

class Format : public ::testing::TestWithParam<FmtCase> {};

TEST_P(Format, TypeClusterSizeAndFsck) {
  require_tools({"fsck.fat", "mcopy"});
  const FmtCase& c = GetParam();
  std::string dir = temp_dir(), img = dir + "/f.img";
  make_image(img, c.bytes);
  Kit kit(img, pf_img::Options{c.sector});
  ASSERT_TRUE(kit.ok());
  int32_t rc = pf_format('A', c.options);
  if (c.fat == 0) {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(pf_mount('A'), -1);  // nothing was written
    return;
  }
  ASSERT_EQ(rc, 0) << pf_errnum();
  pf_dev_inf dev;
  ASSERT_EQ(pf_getdev('A', &dev), 0) << pf_errnum();
  EXPECT_EQ(dev.fs_type, c.fat == 12 ? PF_FMT_FAT12 : c.fat == 16 ? PF_FMT_FAT16 : PF_FMT_FAT32);
  EXPECT_EQ(dev.sectors_per_cluster, c.spc);
  EXPECT_EQ(dev.bytes_per_sector, c.sector);
  // Free: every cluster but FAT32's root, and on FAT12 but those whose
  // 12-bit entry straddles two FAT sectors (the allocator never takes them).
  uint32_t straddling = 0;
  for (uint32_t k = 2; c.fat == 12 && k < dev.total_clusters + 2; ++k)
    straddling += (k + k / 2) % c.sector == c.sector - 1;
  EXPECT_EQ(dev.empty_clusters, dev.total_clusters - (c.fat == 32 ? 1 : 0) - straddling);
  ASSERT_TRUE(put("A:\\First file on the new volume.txt", pattern(5000, 7)));
  ASSERT_EQ(pf_mkdir("A:\\DCIM"), 0);
  if (std::string(c.options).find("label=") != std::string::npos) {
    pf_vol_info vi;
    ASSERT_EQ(pf_get_volinfo('A', &vi), 0);
    EXPECT_STREQ(vi.label, "CAMERA");
  }
  ASSERT_EQ(pf_unmount('A', 0), 0);
  Cmd f = fsck(img, c.start);
  EXPECT_EQ(f.status, 0) << f.out;
  std::string out = dir + "/out";
  Cmd m = mcopy_out(img, c.start, "/First file on the new volume.txt", out);
  ASSERT_EQ(m.status, 0) << m.out;
  EXPECT_TRUE(read_file(out) == pattern(5000, 7));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Format, ::testing::ValuesIn(kFormats),
                         [](const auto& i) { return std::string(i.param.id); });

TEST(FormatWriteProtected, RefusedAndNothingWritten) {
  std::string dir = temp_dir(), img = dir + "/wp.img";
  make_image(img, 4u << 20);
  pf_img::Options o;
  o.write_protect = true;
  Kit kit(img, o);
  ASSERT_TRUE(kit.ok());
  EXPECT_EQ(pf_format('A', ""), -1);
  std::vector<uint8_t> d = read_file(img);
  EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace fat_test
