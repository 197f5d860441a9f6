// Corrupt and hostile volumes: bad boot-sector values, chains that loop or
// leave the volume, entries with impossible sizes or clusters, over-long
// names. The kit answers with its error numbers and never hangs, crashes or
// writes outside the volume. A seeded mutation run stands in for the fuzz
// target of the mount and directory-walk paths (fuzz_mount.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "tests/kit/fat/fat_util.h"
#include "tests/kit/fat/fuzz_walk.h"

namespace fat_test {
namespace {

void poke(const std::string& img, uint64_t at, const std::vector<uint8_t>& bytes) {
  std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  for (uint8_t b : bytes) f.put(static_cast<char>(b));
}

std::string fresh_fat16(const std::string& dir, const std::string& extra = "") {
  std::string img = dir + "/h.img";
  make_image(img, 16u << 20);
  EXPECT_EQ(run("mkfs.fat -F 16 -s 4 " + extra + " '" + img + "'").status, 0);
  return img;
}

struct BadBpb {
  const char* id;
  uint32_t offset;
  std::vector<uint8_t> bytes;
};
const BadBpb kBadBpbs[] = {
    {"bytes_per_sector_0", 11, {0, 0}},
    {"bytes_per_sector_3", 11, {3, 0}},
    {"bytes_per_sector_1024", 11, {0, 4}},
    {"sectors_per_cluster_0", 13, {0}},
    {"sectors_per_cluster_3", 13, {3}},
    {"reserved_0", 14, {0, 0}},
    {"fats_0", 16, {0}},
    {"fats_200", 16, {200}},
    {"root_entries_0", 17, {0, 0}},
    {"total_beyond_disk", 19, {0, 0}},
    {"fat_size_0", 22, {0, 0}},
    {"fat_size_huge", 22, {0xff, 0xff}},
    {"no_signature", 510, {0, 0}},
};

class BadBootSector : public ::testing::TestWithParam<BadBpb> {};

TEST_P(BadBootSector, MountRefusedWithErrorNumber) {
  require_tools({"mkfs.fat"});
  std::string img = fresh_fat16(temp_dir());
  if (std::string(GetParam().id) == "total_beyond_disk") poke(img, 32, {0, 0, 0, 0x10});
  poke(img, GetParam().offset, GetParam().bytes);
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  EXPECT_EQ(pf_mount('A'), -1);
  EXPECT_TRUE(pf_errnum() == PF_ENOEXEC || pf_errnum() == PF_EIO) << pf_errnum();
  EXPECT_EQ(pf_fopen("A:\\X", "w"), nullptr);
  pf_dev_inf dev;
  EXPECT_EQ(pf_getdev('A', &dev), -1);
}

INSTANTIATE_TEST_SUITE_P(Values, BadBootSector, ::testing::ValuesIn(kBadBpbs),
                         [](const auto& i) { return std::string(i.param.id); });

// Offsets of a fresh FAT16 volume made by mkfs.fat -s 4 on 16 MiB.
struct Layout {
  uint32_t fat, root, data, spc = 4;
};
Layout layout_of(const std::string& img) {
  std::vector<uint8_t> b = read_file(img);
  Layout l;
  uint32_t rsvd = b[14] | (b[15] << 8), fatsz = b[22] | (b[23] << 8), roots = b[17] | (b[18] << 8);
  l.fat = rsvd * 512;
  l.root = (rsvd + 2 * fatsz) * 512;
  l.data = l.root + roots * 32;
  return l;
}
void set_fat16(const std::string& img, const Layout& l, uint32_t c, uint16_t v) {
  poke(img, l.fat + 2 * c, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}

TEST(HostileChains, LoopsOutOfRangeAndImpossibleSizes) {
  require_tools({"mkfs.fat", "mcopy"});
  std::string dir = temp_dir(), img = fresh_fat16(dir);
  write_file(dir + "/a", pattern(6000, 1));  // 3 clusters of 2 KiB: 2, 3, 4
  write_file(dir + "/b", pattern(5000, 2));  // 5, 6, 7
  write_file(dir + "/c", pattern(100, 3));   // 8
  ASSERT_EQ(run("mcopy -i '" + img + "' '" + dir + "/a' ::/LOOP.BIN").status, 0);
  ASSERT_EQ(run("mcopy -i '" + img + "' '" + dir + "/b' ::/OUT.BIN").status, 0);
  ASSERT_EQ(run("mcopy -i '" + img + "' '" + dir + "/c' ::/SIZE.BIN").status, 0);
  ASSERT_EQ(run("mmd -i '" + img + "' ::/SUB").status, 0);  // cluster 9
  Layout l = layout_of(img);
  set_fat16(img, l, 3, 2);       // LOOP.BIN: 2 -> 3 -> 2 ...
  set_fat16(img, l, 6, 0xF000);  // OUT.BIN: points outside the volume
  // SIZE.BIN (third root entry): size 1 MiB on a 1-cluster chain.
  poke(img, l.root + 2 * 32 + 28, {0, 0, 0x10, 0});
  set_fat16(img, l, 9, 9);               // SUB's chain loops on itself
  std::vector<uint8_t> junk(2048, 'J');  // and its cluster is full of entries
  for (int i = 2; i < 64; ++i) junk[i * 32 + 11] = 0x20;
  {
    std::vector<uint8_t> cur = read_file(img);
    std::copy(cur.begin() + l.data + 7 * 2048, cur.begin() + l.data + 7 * 2048 + 64, junk.begin());
    std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(l.data + 7 * 2048);
    f.write(reinterpret_cast<char*>(junk.data()), 2048);
  }
  std::vector<uint8_t> before = read_file(img);
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  std::vector<uint8_t> d;
  pf_file* f = pf_fopen("A:\\LOOP.BIN", "r");
  ASSERT_NE(f, nullptr);
  d.resize(6000);
  EXPECT_EQ(pf_fread(d.data(), 1, 6000, f), 6000u);  // reads what the size allows
  pf_fclose(f);
  f = pf_fopen("A:\\LOOP.BIN", "a");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pf_fwrite("x", 1, 1, f), 0u);  // appending needs the chain's end: a loop has none
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
  pf_fclose(f);
  EXPECT_EQ(pf_cinsert("A:\\LOOP.BIN", 1, 1), -1);
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
  EXPECT_FALSE(get("A:\\OUT.BIN", &d));
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
  EXPECT_EQ(pf_remove("A:\\OUT.BIN"), -1);
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
  EXPECT_FALSE(get("A:\\SIZE.BIN", &d));
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
  pf_dta dta;
  int n = 0;
  for (int rc = pf_find_first("A:\\SUB\\*", PF_ATTR_ALL, &dta); rc == 0; rc = pf_find_next(&dta)) ++n;
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);  // the walk stops at the loop
  EXPECT_LT(n, 100000);
  EXPECT_EQ(pf_deletedir("A:\\SUB"), -1);
  EXPECT_TRUE(put("A:\\FINE.TXT", pattern(3000, 4)));
  ASSERT_EQ(pf_unmount('A', 0), 0);
  std::vector<uint8_t> after = read_file(img);
  ASSERT_EQ(after.size(), before.size());
}

// An entry claiming 4 GiB - 1 bytes from a first cluster past the volume's
// end (and a size with cluster 0) is damage: opening it says so (not an
// empty file), for reading and for appending.
TEST(HostileChains, HugeSizeFromAClusterPastTheEnd) {
  require_tools({"mkfs.fat", "mcopy"});
  std::string dir = temp_dir(), img = fresh_fat16(dir);
  write_file(dir + "/a", pattern(100, 1));
  ASSERT_EQ(run("mcopy -i '" + img + "' '" + dir + "/a' ::/HUGE.BIN").status, 0);
  ASSERT_EQ(run("mcopy -i '" + img + "' '" + dir + "/a' ::/NOCLUS.BIN").status, 0);
  Layout l = layout_of(img);
  poke(img, l.root + 26, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // cluster 0xFFF0, size 0xFFFFFFFF
  poke(img, l.root + 32 + 26, {0, 0});                           // 100 bytes, no cluster
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  for (const char* p : {"A:\\HUGE.BIN", "A:\\NOCLUS.BIN"}) {
    for (const char* mode : {"r", "a"}) {
      SCOPED_TRACE(std::string(p) + " " + mode);
      EXPECT_EQ(pf_fopen(p, mode), nullptr);
      EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
    }
  }
  pf_stat st{};
  ASSERT_EQ(pf_fstat("A:\\HUGE.BIN", &st), 0);
  EXPECT_EQ(st.size, 0xFFFFFFFFu);
}

TEST(HostileNames, OverLongAndBrokenLongNames) {
  require_tools({"mkfs.fat"});
  std::string dir = temp_dir(), img = fresh_fat16(dir);
  Layout l = layout_of(img);
  // Root entry 0: a long-name entry claiming ordinal 31 (beyond 20), then a
  // short entry; entry 2: a long-name sequence whose checksum is wrong.
  std::vector<uint8_t> e(32 * 4, 0);
  e[0] = 0x40 | 31;
  e[11] = 0x0F;
  std::memcpy(&e[32], "SHORT   TXT", 11);
  e[32 + 11] = 0x20;
  e[64] = 0x41;
  e[64 + 11] = 0x0F;
  e[64 + 13] = 0x99;
  e[64 + 1] = 'Z';
  std::memcpy(&e[96], "OTHER   TXT", 11);
  e[96 + 11] = 0x20;
  {
    std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(l.root);
    f.write(reinterpret_cast<char*>(e.data()), static_cast<std::streamsize>(e.size()));
  }
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  auto names = list_w(u"A:\\*");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], u"SHORT.TXT");
  EXPECT_EQ(names[1], u"OTHER.TXT");
  std::string longname(256, 'n');
  EXPECT_EQ(pf_fopen(("A:\\" + longname).c_str(), "w"), nullptr);
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
  std::string longpath = "A:";
  for (int i = 0; i < 40; ++i) longpath += "\\directory";
  EXPECT_EQ(pf_mkdir(longpath.c_str()), -1);
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
  EXPECT_EQ(pf_fopen("A:\\bad|name", "w"), nullptr);
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
  EXPECT_EQ(pf_fopen("A:\\trailing dot.", "w"), nullptr);
  std::string ok255(255, 'k');
  EXPECT_TRUE(put("A:\\" + ok255, pattern(10, 1)));
  std::vector<uint8_t> d;
  EXPECT_TRUE(get("A:\\" + ok255, &d));
}

TEST(HostileWrites, NothingOutsideThePartition) {
  require_tools({"mkfs.fat"});
  std::string dir = temp_dir(), img = dir + "/p.img";
  make_image(img, 10u << 20);
  // A partition of 8 MiB at 1 MiB, then 1 MiB of sentinel bytes.
  write_mbr(img, 2048, 16384, 0x06);
  ASSERT_EQ(run("mkfs.fat -F 16 -s 2 --offset=2048 '" + img + "' 8192").status, 0);
  std::vector<uint8_t> sentinel = pattern(1u << 20, 9);
  {
    std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(9u << 20);
    f.write(reinterpret_cast<char*>(sentinel.data()), static_cast<std::streamsize>(sentinel.size()));
  }
  // Chains of a file that run past the end of the volume.
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  ASSERT_EQ(pf_mount('A'), 0) << pf_errnum();
  pf_dev_inf dev;
  ASSERT_EQ(pf_getdev('A', &dev), 0);
  // Fill the volume completely, then write more.
  pf_file* f = pf_fopen("A:\\FILL.BIN", "w");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> chunk(64 * 1024, 0xAB);
  while (pf_fwrite(chunk.data(), 1, static_cast<uint32_t>(chunk.size()), f) == chunk.size()) {
  }
  EXPECT_EQ(pf_errnum(), PF_ENOSPC);
  pf_fclose(f);
  ASSERT_EQ(pf_unmount('A', 0), 0);
  std::vector<uint8_t> all = read_file(img);
  EXPECT_TRUE(std::equal(sentinel.begin(), sentinel.end(), all.begin() + (9u << 20)));
  std::vector<uint8_t> zero(512, 0);
  EXPECT_TRUE(std::equal(zero.begin(), zero.end(), all.begin() + 512));  // sector 1 stays untouched
}

TEST(Fuzz, SeededMutationsOfMetadata) {
  require_tools({"mkfs.fat", "mcopy"});
  std::string dir = temp_dir(), img = dir + "/seed.img";
  make_image(img, 1u << 20);
  ASSERT_EQ(run("mkfs.fat -F 12 -s 1 -r 32 '" + img + "'").status, 0);
  ASSERT_EQ(run("mmd -i '" + img + "' ::/DIR ::/DIR/SUB").status, 0);
  for (int i = 0; i < 6; ++i) {
    write_file(dir + "/f", pattern(300 * i + 1, i));
    ASSERT_EQ(run("mcopy -i '" + img + "' '" + dir + "/f' '::/DIR/a long name " + std::to_string(i) + ".txt'").status,
              0);
  }
  std::vector<uint8_t> seed = read_file(img);
  std::mt19937 g(42);
  const uint32_t meta = 64 * 512;  // boot sector, FATs, root and the first directories
  for (int iter = 0; iter < 300; ++iter) {
    std::vector<uint8_t> m = seed;
    int flips = 1 + g() % 16;
    for (int k = 0; k < flips; ++k) m[g() % meta] = static_cast<uint8_t>(g());
    SCOPED_TRACE("mutation " + std::to_string(iter));
    fuzz_walk_image(m.data(), m.size(), dir + "/fuzz.img");
  }
}

}  // namespace
}  // namespace fat_test

namespace fat_test {
namespace {

struct BadExfat {
  const char* id;
  uint32_t offset;
  std::vector<uint8_t> bytes;
};
const BadExfat kBadExfat[] = {
    {"sector_shift_13", 108, {13}},
    {"cluster_shift_30", 109, {30}},
    {"fats_0", 110, {0}},
    {"cluster_count_huge", 92, {0xff, 0xff, 0xff, 0x0f}},
    {"fat_offset_0", 80, {0, 0, 0, 0}},
    {"root_cluster_0", 96, {0, 0, 0, 0}},
    {"volume_length_huge", 72, {0, 0, 0, 0, 1}},
    {"nonzero_bpb_area", 20, {1}},
};

class BadExfatBoot : public ::testing::TestWithParam<BadExfat> {};

TEST_P(BadExfatBoot, MountRefused) {
  require_tools({"mkfs.exfat"});
  std::string dir = temp_dir(), img = dir + "/x.img";
  make_image(img, 16u << 20);
  ASSERT_EQ(run("mkfs.exfat '" + img + "'").status, 0);
  poke(img, GetParam().offset, GetParam().bytes);
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  EXPECT_EQ(pf_mount('A'), -1);
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
}

INSTANTIATE_TEST_SUITE_P(Values, BadExfatBoot, ::testing::ValuesIn(kBadExfat),
                         [](const auto& i) { return std::string(i.param.id); });

TEST(HostileExfat, BrokenEntrySetsAreSkipped) {
  require_tools({"mkfs.exfat", "fsck.exfat"});
  std::string dir = temp_dir(), img = dir + "/x.img";
  make_image(img, 16u << 20);
  ASSERT_EQ(run("mkfs.exfat -c 4K '" + img + "'").status, 0);
  {
    Kit kit(img);
    ASSERT_TRUE(put("A:\\GOOD.TXT", pattern(10, 1)));
    ASSERT_TRUE(put("A:\\TORN.TXT", pattern(10, 2)));
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  // Break TORN.TXT's set checksum: the kit no longer sees it.
  std::vector<uint8_t> d = read_file(img);
  std::vector<uint8_t> units = {'T', 0, 'O', 0, 'R', 0, 'N', 0};
  auto at = std::search(d.begin(), d.end(), units.begin(), units.end());
  ASSERT_NE(at, d.end());
  size_t file = static_cast<size_t>(at - d.begin()) - 2 - 64;
  d[file + 2] ^= 0xFF;
  write_file(img, d);
  Kit kit(img);
  auto names = list_w(u"A:\\*");
  EXPECT_EQ(names, std::vector<std::u16string>{u"GOOD.TXT"});
  std::vector<uint8_t> g;
  EXPECT_TRUE(get("A:\\GOOD.TXT", &g));
  EXPECT_FALSE(get("A:\\TORN.TXT", &g));
  EXPECT_EQ(pf_errnum(), PF_ENOENT);
}

}  // namespace
}  // namespace fat_test
