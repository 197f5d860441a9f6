// Interoperability with the outside tools, both ways: volumes made with
// mkfs.fat and filled with mmd/mcopy are mounted, listed and read by the
// kit; volumes changed by the kit pass fsck.fat -n and read back with mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "tests/kit/fat/fat_util.h"

namespace fat_test {
namespace {

// Runs a FAT driver and the command-line FAT tools over the same image file, one side writing and
// the other reading. The Interop fixture formats a new image for the parameter's FAT type, sector
// size and layout, and its offset_ leads the tools to the volume inside that image. Both Interop
// tests fill a map of expected contents as they write, then compare it with what the other side
// reads. The tools and the kit take turns: the kit opens the image after the tools have filled it,
// and unmounts before they look again. FullRoot does the same for a fixed-size root directory with
// no free entry.
struct VolCase {
  const char* id;
  int fat;  // 12, 16, 32
  uint64_t bytes;
  uint32_t sector;
  bool mbr;
};

// Sizes and cluster sizes must give a cluster count that fits the FAT type, since readers derive
// the type from that count. With one sector per cluster, 272 MiB of 4096-byte sectors gives about
// 69600 clusters, above the 65525 that FAT32 needs, while 8 MiB gives about 2000, below the FAT12
// limit of 4085.
const VolCase kCases[] = {
    {"fat12_512", 12, 4u << 20, 512, false},     {"fat12_4096", 12, 8u << 20, 4096, false},
    {"fat12_mbr", 12, 5u << 20, 512, true},      {"fat16_512", 16, 32u << 20, 512, false},
    {"fat16_4096", 16, 48u << 20, 4096, false},  {"fat16_mbr", 16, 33u << 20, 512, true},
    {"fat32_512", 32, 64u << 20, 512, false},    {"fat32_mbr", 32, 65u << 20, 512, true},
    {"fat32_4096", 32, 272u << 20, 4096, false},
};

constexpr uint64_t kMbrStart = 2048;  // sectors of 512 bytes

class Interop : public ::testing::TestWithParam<VolCase> {
 protected:
  void SetUp() override {
    require_tools({"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mdir"});
    dir_ = temp_dir();
    img_ = dir_ + "/vol.img";
    const VolCase& c = GetParam();
    make_image(img_, c.bytes);
    // Bytes from the start of the image to the volume: 2048 * 512 = 1048576 with a partition
    // table, otherwise 0.
    offset_ = c.mbr ? kMbrStart * 512 : 0;
    std::string opts = "-F " + std::to_string(c.fat) + " -S " + std::to_string(c.sector);
    if (c.fat == 32 || c.sector == 4096) opts += " -s 1";
    if (c.mbr) {
      // The partition runs to the end of the image. For fat12_mbr that is 10240 - 2048 = 8192
      // sectors.
      uint64_t secs = c.bytes / 512 - kMbrStart;
      write_mbr(img_, kMbrStart, static_cast<uint32_t>(secs), c.fat == 32 ? 0x0c : c.fat == 16 ? 0x06 : 0x01);
      opts += " --offset=" + std::to_string(kMbrStart) + " -h " + std::to_string(kMbrStart);
      // mkfs.fat takes the volume size in blocks of 1024 bytes, so the 512-byte sector count is
      // halved: 8192 sectors become 4096 blocks.
      Cmd m = run("mkfs.fat " + opts + " '" + img_ + "' " + std::to_string(secs / 2));
      ASSERT_EQ(m.status, 0) << m.out;
    } else {
      Cmd m = run("mkfs.fat " + opts + " '" + img_ + "'");
      ASSERT_EQ(m.status, 0) << m.out;
    }
  }
  std::string mt() const { return mtools_image(img_, offset_); }
  void mcopy_in(const std::string& local, const std::string& path) {
    Cmd c = run("mcopy -o -i " + mt() + " '" + local + "' '::" + path + "'");
    // A fatal assertion here returns from this helper only; the calling test runs on with the
    // failure recorded.
    ASSERT_EQ(c.status, 0) << c.out;
  }
  void mmd(const std::string& path) {
    Cmd c = run("mmd -i " + mt() + " '::" + path + "'");
    ASSERT_EQ(c.status, 0) << c.out;
  }
  void expect_fsck_clean() {
    Cmd c = fsck(img_, offset_);
    EXPECT_EQ(c.status, 0) << c.out;
  }
  std::string dir_, img_;
  uint64_t offset_ = 0;
};

// Every file below dir (kit path with a trailing backslash) by its kit path.
void walk(const std::string& dir, std::map<std::string, std::vector<uint8_t>>* files, std::set<std::string>* dirs) {
  pf_dta d;
  // Subdirectories are collected and walked after this search has ended, so searches do not nest
  // and the final error check belongs to this directory.
  std::vector<std::string> subdirs;
  for (int rc = pf_find_first((dir + "*.*").c_str(), PF_ATTR_ALL, &d); rc == 0; rc = pf_find_next(&d)) {
    std::string name = d.long_name[0] ? d.long_name : d.short_name;
    // Following "." or ".." would recurse without end, and a volume label has no contents to read.
    if (name == "." || name == ".." || (d.attr & PF_ATTR_VOLUME)) continue;
    if (d.attr & PF_ATTR_DIR) {
      subdirs.push_back(dir + name + "\\");
      continue;
    }
    std::vector<uint8_t> data;
    EXPECT_TRUE(get(dir + name, &data)) << dir + name << " errnum " << pf_errnum();
    EXPECT_EQ(data.size(), d.size) << dir + name;
    (*files)[dir + name] = data;
  }
  // The loop stops on any nonzero result. Only PF_ENOENT means the listing ran to its end; another
  // error would otherwise pass for a shorter directory.
  EXPECT_EQ(pf_errnum(), PF_ENOENT);
  for (const std::string& s : subdirs) {
    dirs->insert(s);
    walk(s, files, dirs);
  }
}

TEST_P(Interop, ToolsWriteKitReads) {
  std::map<std::string, std::vector<uint8_t>> want;
  std::set<std::string> want_dirs;
  auto add = [&](const std::string& path, size_t n, uint32_t seed) {
    // The seed also names the local source file, so the calls below use distinct seeds: 1 to 7,
    // then 100 to 139.
    std::string local = dir_ + "/src" + std::to_string(seed);
    write_file(local, pattern(n, seed));
    mcopy_in(local, path);
    std::string kp = "A:" + path;
    std::replace(kp.begin(), kp.end(), '/', '\\');
    want[kp] = pattern(n, seed);
  };
  std::string deep;
  for (int i = 0; i < 8; ++i) {
    deep += "/Level " + std::to_string(i) + " dir";
    // mmd runs at every level because the parent has to exist first. After the loop deep holds the
    // whole eight-level path.
    mmd(deep);
    // The trailing separator matches the form walk() stores, such as "A:\Level 0 dir\".
    std::string kd = "A:" + deep + "/";
    std::replace(kd.begin(), kd.end(), '/', '\\');
    want_dirs.insert(kd);
  }
  add("/A long file name with spaces.txt", 1000, 1);
  add("/lower.txt", 10, 2);
  add("/UPPER.TXT", 0, 3);
  add("/MiXeD.TxT", 5000, 4);
  add("/big.bin", 300000, 5);
  add(deep + "/bottom of the tree.bin", 70000, 6);
  add("/Level 0 dir/a.b.c.d", 513, 7);
  // A name of 17 or 18 characters takes two long entries and a short one, so 40 files need 120
  // entries of 32 bytes, 3840 in all, which spreads the directory over several 512-byte sectors.
  for (int i = 0; i < 40; ++i) add("/Level 0 dir/file number " + std::to_string(i) + ".dat", 100 + i, 100 + i);

  Kit kit(img_, pf_img::Options{GetParam().sector});
  ASSERT_TRUE(kit.ok());
  ASSERT_EQ(pf_mount('A'), 0) << pf_errnum();
  std::map<std::string, std::vector<uint8_t>> got;
  std::set<std::string> got_dirs;
  walk("A:\\", &got, &got_dirs);
  EXPECT_EQ(got_dirs, want_dirs);
  // The count must be checked first: got[path] below adds an empty vector for a missing path,
  // which would equal the expected contents of the empty UPPER.TXT.
  ASSERT_EQ(got.size(), want.size());
  for (auto& [path, data] : want) EXPECT_TRUE(got[path] == data) << path;

  pf_dev_inf dev;
  ASSERT_EQ(pf_getdev('A', &dev), 0);
  EXPECT_EQ(dev.bytes_per_sector, GetParam().sector);
  EXPECT_EQ(dev.fs_type, GetParam().fat == 12 ? PF_FMT_FAT12 : GetParam().fat == 16 ? PF_FMT_FAT16 : PF_FMT_FAT32);
  // Names compare without regard to case; lower-case short names keep their case.
  pf_stat st;
  EXPECT_EQ(pf_fstat("A:\\LOWER.TXT", &st), 0);
  EXPECT_EQ(pf_fstat("a:\\level 0 DIR\\FILE NUMBER 7.DAT", &st), 0);
  // File number 7 was written with 100 + 7 bytes.
  EXPECT_EQ(st.size, 107u);
  auto names = list_w(u"A:\\*.txt");
  EXPECT_NE(std::find(names.begin(), names.end(), u"lower.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"MiXeD.TxT"), names.end());
}

TEST_P(Interop, KitWritesToolsRead) {
  Kit kit(img_, pf_img::Options{GetParam().sector});
  ASSERT_TRUE(kit.ok());
  pf_dev_inf dev;
  ASSERT_EQ(pf_getdev('A', &dev), 0);
  const uint32_t cs = dev.bytes_per_sector * dev.sectors_per_cluster;
  std::map<std::string, std::vector<uint8_t>> want;  // mtools path -> data
  auto add = [&](const std::string& kp, const std::string& mp, size_t n, uint32_t seed) {
    ASSERT_TRUE(put(kp, pattern(n, seed))) << kp << " errnum " << pf_errnum();
    want[mp] = pattern(n, seed);
  };
  ASSERT_EQ(pf_mkdir("A:\\Photos"), 0) << pf_errnum();
  ASSERT_EQ(pf_mkdir("A:\\Photos\\2024 Summer Trip"), 0);
  ASSERT_EQ(pf_mkdir("A:\\DCIM"), 0);
  ASSERT_EQ(pf_mkdir("A:\\DCIM\\100MEDIA"), 0);
  ASSERT_EQ(pf_mkdir("A:\\empty"), 0);
  ASSERT_EQ(pf_mkdir("A:\\gone"), 0);
  EXPECT_EQ(pf_mkdir("A:\\DCIM"), -1);
  EXPECT_EQ(pf_errnum(), PF_EEXIST);
  // Lengths on both sides of a cluster boundary. With 512-byte clusters they are 0, 1, 511, 512,
  // 513, 2577 and 200000.
  size_t sizes[] = {0, 1, cs - 1, cs, cs + 1, 5 * cs + 17, 200000};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string n = "MOV" + std::to_string(1000 + i) + ".MP4";
    add("A:\\DCIM\\100MEDIA\\" + n, "/DCIM/100MEDIA/" + n, sizes[i], 10 + i);
  }
  add("A:\\Photos\\2024 Summer Trip\\Beach at sunset.jpeg", "/Photos/2024 Summer Trip/Beach at sunset.jpeg", 3 * cs,
      30);
  add("A:\\lower.txt", "/lower.txt", 100, 31);
  add("A:\\Readme.Txt", "/Readme.Txt", 100, 32);
  // "/x", "/y" and "/z" are only temporary keys for files that are renamed, moved or removed
  // below. They must leave the map before the read-back, as no such paths exist on the volume.
  add("A:\\to be renamed.txt", "/x", 10, 33);
  add("A:\\move me.bin", "/y", 4000, 34);
  add("A:\\remove me.bin", "/z", 4000, 35);
  for (int i = 0; i < 30; ++i)
    add("A:\\Photos\\picture with a long name " + std::to_string(i) + ".jpg",
        "/Photos/picture with a long name " + std::to_string(i) + ".jpg", 700, 40 + i);
  // Append and overwrite in the middle.
  pf_file* f = pf_fopen("A:\\lower.txt", "a");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> tail = pattern(50, 99);
  ASSERT_EQ(pf_fwrite(tail.data(), 1, 50, f), 50u);
  ASSERT_EQ(pf_fclose(f), 0);
  want["/lower.txt"].insert(want["/lower.txt"].end(), tail.begin(), tail.end());
  f = pf_fopen("A:\\Readme.Txt", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(pf_fsetpos(f, 10), 0);
  ASSERT_EQ(pf_fwrite("HELLO", 1, 5, f), 5u);
  ASSERT_EQ(pf_fclose(f), 0);
  // Bytes 10 to 14 change and the length stays 100, so a truncation by "r+" would show up in the
  // comparison.
  std::copy_n("HELLO", 5, want["/Readme.Txt"].begin() + 10);

  // pf_rename takes a bare new name within the same directory, while pf_move below takes a full
  // path.
  ASSERT_EQ(pf_rename("A:\\to be renamed.txt", "Renamed With Long Name.txt"), 0) << pf_errnum();
  want["/Renamed With Long Name.txt"] = want["/x"];
  want.erase("/x");
  ASSERT_EQ(pf_move("A:\\move me.bin", "A:\\Photos\\2024 Summer Trip\\moved.bin"), 0) << pf_errnum();
  want["/Photos/2024 Summer Trip/moved.bin"] = want["/y"];
  want.erase("/y");
  ASSERT_EQ(pf_move("A:\\gone", "A:\\Photos\\moved dir"), 0) << pf_errnum();
  ASSERT_EQ(pf_remove("A:\\remove me.bin"), 0);
  want.erase("/z");
  EXPECT_EQ(pf_rmdir("A:\\Photos"), -1);
  EXPECT_EQ(pf_errnum(), PF_ENOTEMPTY);
  ASSERT_EQ(pf_rmdir("A:\\empty"), 0);
  // The tools read the image file directly, so the volume is unmounted before they run.
  ASSERT_EQ(pf_unmount('A', PF_UNMOUNT_NORMAL), 0);

  expect_fsck_clean();
  for (auto& [path, data] : want) {
    std::string out = dir_ + "/out.bin";
    // Removing the last output keeps an earlier file's data from being compared in place of this
    // one.
    std::remove(out.c_str());
    Cmd c = mcopy_out(img_, offset_, path, out);
    ASSERT_EQ(c.status, 0) << path << ": " << c.out;
    EXPECT_TRUE(read_file(out) == data) << path;
  }
  // The directories hold no files to copy out, so their move and removal are checked in a
  // recursive listing of paths, where a trailing slash marks a directory.
  Cmd ls = run("mdir -/ -b -i " + mt() + " ::");
  EXPECT_NE(ls.out.find("::/Photos/moved dir/"), std::string::npos) << ls.out;
  EXPECT_EQ(ls.out.find("::/empty"), std::string::npos) << ls.out;
  EXPECT_EQ(ls.out.find("remove me"), std::string::npos) << ls.out;
  Cmd low = run("mdir -i " + mt() + " ::/");
  EXPECT_NE(low.out.find("lower    txt"), std::string::npos) << low.out;  // NT lower-case flags
}

INSTANTIATE_TEST_SUITE_P(Volumes, Interop, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.id); });

// A root directory that mcopy filled to its last entry.
class FullRoot : public ::testing::TestWithParam<int> {};

TEST_P(FullRoot, ReadsEveryEntryAndRefusesOneMore) {
  require_tools({"mkfs.fat", "mcopy"});
  std::string dir = temp_dir(), img = dir + "/root.img";
  make_image(img, GetParam() == 12 ? (2u << 20) : (20u << 20));
  // A root of 64 entries takes 64 * 32 = 2048 bytes, four sectors, and cannot grow.
  Cmd m = run("mkfs.fat -F " + std::to_string(GetParam()) + " -r 64 '" + img + "'");
  ASSERT_EQ(m.status, 0) << m.out;
  std::string files;
  for (int i = 0; i < 64; ++i) {
    // Upper-case 8.3 names need no long entries, so 64 files use exactly 64 slots.
    std::string p = dir + "/F" + std::to_string(i) + ".DAT";
    write_file(p, pattern(20 + i, i));
    files += " '" + p + "'";
  }
  Cmd c = run("mcopy -i '" + img + "'" + files + " ::/");
  ASSERT_EQ(c.status, 0) << c.out;
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  auto names = list_w(u"A:\\*");
  EXPECT_EQ(names.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    std::vector<uint8_t> d;
    ASSERT_TRUE(get("A:\\F" + std::to_string(i) + ".DAT", &d));
    EXPECT_TRUE(d == pattern(20 + i, i));
  }
  EXPECT_EQ(pf_fopen("A:\\ONE.MORE", "w"), nullptr);
  // The files hold at most 83 bytes apiece, so clusters are still free; it is the directory that
  // has no room.
  EXPECT_EQ(pf_errnum(), PF_ENOSPC);
  EXPECT_EQ(pf_mkdir("A:\\DIR"), -1);
  EXPECT_EQ(pf_errnum(), PF_ENOSPC);
  ASSERT_EQ(pf_remove("A:\\F3.DAT"), 0);
  // The removal freed one slot, and NEW.DAT, again a plain 8.3 name, fits in it.
  EXPECT_TRUE(put("A:\\NEW.DAT", pattern(10, 1)));
  ASSERT_EQ(pf_unmount('A', 0), 0);
  Cmd f = fsck(img);
  EXPECT_EQ(f.status, 0) << f.out;
}

INSTANTIATE_TEST_SUITE_P(Types, FullRoot, ::testing::Values(12, 16),
                         [](const auto& info) { return "fat" + std::to_string(info.param); });

}  // namespace
}  // namespace fat_test
