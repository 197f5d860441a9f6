// exFAT volumes: made by mkfs.exfat or by the kit's formatter, changed by
// the kit (files, long and UTF-16 names, directories that grow, renames,
// moves, removals, cluster edits, label), then checked with fsck.exfat -n
// and read back after a fresh mount.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tests/kit/fat/fat_util.h"

namespace fat_test {
namespace {

// Puts exFAT volumes through three kinds of change and has fsck.exfat judge the result. The first
// test makes many files and directories on volumes of several layouts and tracks the expected
// contents in a map that is compared after a fresh mount. The second rewrites directory entries in
// the raw image so that files have no FAT chain, then reads, extends, removes and cuts them. The
// last works at offsets above 4 GiB. The image is unmounted each time before an outside tool or a
// raw edit touches it.
struct XCase {
  const char* id;
  uint64_t bytes;
  uint32_t sector;
  const char* mkfs;  // mkfs.exfat options, or nullptr for the kit's formatter
};
const XCase kXCases[] = {
    {"mkfs_4k_clusters", 64u << 20, 512, "-c 4K"},
    {"mkfs_512_clusters", 32u << 20, 512, "-c 512"},
    {"mkfs_32k_packed_bitmap", 64u << 20, 512, "-c 32K --pack-bitmap -L CARD"},
    {"kit_formatter", 64u << 20, 512, nullptr},
    {"kit_formatter_4096", 64u << 20, 4096, nullptr},
};

class ExFat : public ::testing::TestWithParam<XCase> {};

TEST_P(ExFat, KitWritesFsckExfatClean) {
  require_tools({"mkfs.exfat", "fsck.exfat"});
  const XCase& c = GetParam();
  std::string dir = temp_dir(), img = dir + "/x.img";
  make_image(img, c.bytes);
  if (c.mkfs) {
    Cmd m = run(std::string("mkfs.exfat ") + c.mkfs + " '" + img + "'");
    ASSERT_EQ(m.status, 0) << m.out;
  }
  std::map<std::string, std::vector<uint8_t>> want;
  {
    // For the formatter cases the image is still blank here, so the kit has to come up without a
    // file system for pf_format to run. The sector size must be the same at the second mount
    // below.
    Kit kit(img, pf_img::Options{c.sector});
    ASSERT_TRUE(kit.ok());
    if (!c.mkfs) {
      ASSERT_EQ(pf_format('A', "EXFAT,label=CAMERA"), 0) << pf_errnum();
    }
    pf_dev_inf dev;
    ASSERT_EQ(pf_getdev('A', &dev), 0) << pf_errnum();
    EXPECT_EQ(dev.fs_type, PF_FMT_EXFAT);
    const uint32_t cs = dev.bytes_per_sector * dev.sectors_per_cluster;
    // A failed put leaves only the lambda, not the test, and the file is then missing from want.
    auto add = [&](const std::string& p, size_t n, uint32_t seed) {
      ASSERT_TRUE(put(p, pattern(n, seed))) << p << " errnum " << pf_errnum();
      want[p] = pattern(n, seed);
    };
    ASSERT_EQ(pf_mkdir("A:\\DCIM"), 0) << pf_errnum();
    ASSERT_EQ(pf_mkdir("A:\\DCIM\\100MEDIA"), 0);
    ASSERT_EQ(pf_mkdir("A:\\Empty folder"), 0);
    // Each name has 41 or 42 characters and takes 3 name entries plus the file and stream entries,
    // 160 bytes in all. Sixty of them make 9600 bytes: 3 clusters of 4 KiB or 19 of 512 bytes.
    for (int i = 0; i < 60; ++i)  // enough entries to grow the directory
      add("A:\\DCIM\\100MEDIA\\Movie recorded on a long day number " + std::to_string(i) + ".mp4",
          i % 7 == 0 ? 3 * cs + 5 : 100 + i, i);
    add("A:\\lower.txt", 10, 100);
    add("A:\\big.bin", 40 * cs + 1, 101);
    add("A:\\to rename.txt", 5, 102);
    add("A:\\to remove.txt", 5, 103);
    ASSERT_EQ(pf_rename("A:\\to rename.txt", "Renamed File.TXT"), 0) << pf_errnum();
    want["A:\\Renamed File.TXT"] = want["A:\\to rename.txt"];
    want.erase("A:\\to rename.txt");
    ASSERT_EQ(pf_move("A:\\lower.txt", "A:\\DCIM\\moved.txt"), 0) << pf_errnum();
    want["A:\\DCIM\\moved.txt"] = want["A:\\lower.txt"];
    want.erase("A:\\lower.txt");
    ASSERT_EQ(pf_remove("A:\\to remove.txt"), 0);
    want.erase("A:\\to remove.txt");
    EXPECT_EQ(pf_mkdir("a:\\dcim"), -1);  // names compare without case
    EXPECT_EQ(pf_errnum(), PF_EEXIST);
    // Cluster edits on exFAT.
    ASSERT_EQ(pf_cinsert("A:\\big.bin", 1, 2), 2) << pf_errnum();
    ASSERT_EQ(pf_cdelete("A:\\big.bin", 1, 2), 2) << pf_errnum();
    // The cut is on a cluster boundary, so the first part has no slack and the combine below
    // restores exactly 40 * cs + 1 bytes.
    ASSERT_EQ(pf_divide("A:\\big.bin", "A:\\big tail.bin", uint64_t(20) * cs, 0), 0) << pf_errnum();
    // This reference stays valid while other keys are added and erased, because a std::map does
    // not move its elements.
    std::vector<uint8_t>& b = want["A:\\big.bin"];
    want["A:\\big tail.bin"] = std::vector<uint8_t>(b.begin() + 20 * cs, b.end());
    b.resize(20 * cs);
    ASSERT_EQ(pf_combine("A:\\big.bin", "A:\\big tail.bin"), 0) << pf_errnum();
    b.insert(b.end(), want["A:\\big tail.bin"].begin(), want["A:\\big tail.bin"].end());
    want.erase("A:\\big tail.bin");
    // The directory gets two clusters ahead of its entries; the reads after the remount show that
    // the files below it are still found.
    ASSERT_EQ(pf_cinsert("A:\\DCIM", 0, 2), 2) << pf_errnum();
    std::u16string w = u"A:\\\u65e5\u672c\u8a9e\u306e\u540d\u524d.txt";
    // The wide calls take uint16_t units, so the name is copied with its terminating zero added.
    std::vector<uint16_t> wv(w.begin(), w.end());
    wv.push_back(0);
    pf_file* f = pf_fopen_w(wv.data(), "w");
    ASSERT_NE(f, nullptr);
    pf_fwrite("wide", 1, 4, f);
    pf_fclose(f);
    ASSERT_EQ(pf_setvol('A', "HOLIDAY"), 0) << pf_errnum();
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  Cmd k = run("fsck.exfat -n '" + img + "'");
  EXPECT_EQ(k.status, 0) << k.out;
  EXPECT_NE(k.out.find("clean"), std::string::npos) << k.out;
  Cmd l = run("tune.exfat -l '" + img + "'");
  EXPECT_NE(l.out.find("HOLIDAY"), std::string::npos) << l.out;
  Kit kit(img, pf_img::Options{c.sector});
  for (auto& [p, data] : want) {
    std::vector<uint8_t> got;
    ASSERT_TRUE(get(p, &got)) << p << " errnum " << pf_errnum();
    EXPECT_TRUE(got == data) << p;
  }
  auto names = list_w(u"A:\\DCIM\\100MEDIA\\*");
  // exFAT stores no "." or ".." entries, so the count is that of the files alone.
  EXPECT_EQ(names.size(), 60u);
  auto root = list_w(u"A:\\*");
  EXPECT_NE(std::find(root.begin(), root.end(), u"\u65e5\u672c\u8a9e\u306e\u540d\u524d.txt"), root.end());
  pf_vol_info vi;
  ASSERT_EQ(pf_get_volinfo('A', &vi), 0);
  EXPECT_STREQ(vi.label, "HOLIDAY");
  pf_dta d;
  ASSERT_EQ(pf_find_first("A:\\DCIM\\*", PF_ATTR_ALL, &d), 0);
  EXPECT_EQ(d.fs_type, PF_FMT_EXFAT);
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExFat, ::testing::ValuesIn(kXCases),
                         [](const auto& i) { return std::string(i.param.id); });

}  // namespace
}  // namespace fat_test

namespace fat_test {
namespace {

// Turns the kit-written file `name` into a contiguous file without a FAT
// chain, as other exFAT writers leave them.
void make_nofat(const std::string& img, const std::string& name) {
  std::vector<uint8_t> d = read_file(img);
  // Names are stored as UTF-16LE, so each ASCII letter is followed by a zero byte. One name entry
  // holds 15 units; a longer name would be split and not found by this search.
  std::vector<uint8_t> units;
  for (char ch : name) {
    units.push_back(static_cast<uint8_t>(ch));
    units.push_back(0);
  }
  auto at = std::search(d.begin(), d.end(), units.begin(), units.end());
  ASSERT_NE(at, d.end());
  // The name starts 2 bytes into its entry, and the file and stream entries of 32 bytes each come
  // before that. The type bytes 0x85 and 0xC0 confirm that the match is a live entry set.
  size_t name_entry = static_cast<size_t>(at - d.begin()) - 2, file = name_entry - 64;
  ASSERT_EQ(d[file], 0x85);
  ASSERT_EQ(d[file + 32], 0xC0);
  uint8_t* s = &d[file + 32];
  // Sets the NoFatChain flag, which makes readers take the clusters as one run from the first. No
  // data is moved, so the file must already lie in consecutive clusters.
  s[1] |= 0x02;
  uint32_t first = s[20] | (s[21] << 8) | (s[22] << 16) | (uint32_t(s[23]) << 24);
  uint64_t len = 0;
  for (int i = 0; i < 8; ++i) len |= uint64_t(s[24 + i]) << (8 * i);
  uint16_t cs = 0;
  size_t n = (d[file + 1] + 1) * 32;
  // The set's checksum covers all its entries except its own two bytes, 2 and 3. It rotates right
  // by one bit and adds each byte, and has to come after the flag change.
  for (size_t i = 0; i < n; ++i)
    if (i != 2 && i != 3) cs = static_cast<uint16_t>(((cs & 1) ? 0x8000 : 0) + (cs >> 1) + d[file + i]);
  d[file + 2] = static_cast<uint8_t>(cs);
  d[file + 3] = static_cast<uint8_t>(cs >> 8);
  // The boot sector stores sector and cluster sizes as powers of two, and the FAT's offset in
  // sectors.
  uint32_t bps = 1u << d[108], bpc = bps << d[109];
  uint64_t fat = uint64_t(d[80] | (d[81] << 8) | (d[82] << 16) | (uint32_t(d[83]) << 24)) * bps;
  // Zeroes the 4-byte FAT entries of the run, with the length rounded up: 20000 bytes in 4 KiB
  // clusters clear 5 entries.
  for (uint64_t c = first; c < first + (len + bpc - 1) / bpc; ++c) std::fill_n(d.begin() + fat + 4 * c, 4, 0);
  write_file(img, d);
}

TEST(ExFatNoFatChain, ReadAppendRemoveContiguousFiles) {
  require_tools({"mkfs.exfat", "fsck.exfat"});
  std::string dir = temp_dir(), img = dir + "/n.img";
  make_image(img, 32u << 20);
  ASSERT_EQ(run("mkfs.exfat -c 4K '" + img + "'").status, 0);
  {
    Kit kit(img);
    ASSERT_TRUE(put("A:\\NOFAT.BIN", pattern(20000, 1)));
    ASSERT_TRUE(put("A:\\GONE.BIN", pattern(9000, 2)));
    ASSERT_TRUE(put("A:\\EDIT.BIN", pattern(30000, 3)));
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  make_nofat(img, "NOFAT.BIN");
  make_nofat(img, "GONE.BIN");
  make_nofat(img, "EDIT.BIN");
  // Checks the hand-made state first, so that a later complaint points to the kit's changes.
  Cmd k0 = run("fsck.exfat -n '" + img + "'");
  ASSERT_EQ(k0.status, 0) << k0.out;
  {
    Kit kit(img);
    std::vector<uint8_t> d;
    ASSERT_TRUE(get("A:\\NOFAT.BIN", &d));
    EXPECT_TRUE(d == pattern(20000, 1));
    // The append takes the file from 5 to 8 clusters. If the clusters behind it are in use, the
    // single run cannot go on and the file needs a chain.
    pf_file* f = pf_fopen("A:\\NOFAT.BIN", "a");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> more = pattern(10000, 4);
    ASSERT_EQ(pf_fwrite(more.data(), 1, 10000, f), 10000u);
    ASSERT_EQ(pf_fclose(f), 0);
    ASSERT_EQ(pf_remove("A:\\GONE.BIN"), 0);
    // Cutting the third cluster out leaves a gap in the run, bytes 8192 to 12287 of the old
    // content.
    ASSERT_EQ(pf_cdelete("A:\\EDIT.BIN", 2, 1), 1) << pf_errnum();
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  Cmd k = run("fsck.exfat -n '" + img + "'");
  EXPECT_EQ(k.status, 0) << k.out;
  Kit kit(img);
  std::vector<uint8_t> d, want = pattern(20000, 1), edit = pattern(30000, 3);
  std::vector<uint8_t> more = pattern(10000, 4);
  want.insert(want.end(), more.begin(), more.end());
  ASSERT_TRUE(get("A:\\NOFAT.BIN", &d));
  EXPECT_TRUE(d == want);
  edit.erase(edit.begin() + 8192, edit.begin() + 12288);
  ASSERT_TRUE(get("A:\\EDIT.BIN", &d));
  EXPECT_TRUE(d == edit);
  pf_dev_inf dev;
  ASSERT_EQ(pf_getdev('A', &dev), 0);
  // NOFAT.BIN now takes 8 clusters, EDIT.BIN 7 of its former 8, and the removed GONE.BIN none, so
  // a leaked or doubly freed cluster shows here.
  EXPECT_EQ(dev.empty_clusters, dev.total_clusters - 3 - (30000 + 4095) / 4096 - 7 - 1);
}

}  // namespace
}  // namespace fat_test

namespace fat_test {
namespace {

TEST(ExFatLarge, FilesBeyondFourGib) {
  require_tools({"mkfs.exfat", "fsck.exfat"});
  std::string dir = temp_dir(), img = dir + "/big.img";
  make_image(img, 6ull << 30);  // sparse
  ASSERT_EQ(run("mkfs.exfat -c 32K '" + img + "'").status, 0);
  // cs has to match the -c 32K above. n is 131072 + 10 clusters, so the file ends a little past 4
  // GiB.
  const uint64_t cs = 32768, four = 4ull << 30;
  const uint32_t n = static_cast<uint32_t>(four / cs) + 10;
  {
    Kit kit(img);
    ASSERT_TRUE(put("A:\\LONG MOVIE.MP4", {'h', 'e', 'a', 'd'}));
    // The chain grows past 4 GiB without writing data.
    ASSERT_EQ(pf_cinsert("A:\\LONG MOVIE.MP4", 1, n), int32_t(n)) << pf_errnum();
    pf_stat st;
    ASSERT_EQ(pf_fstat("A:\\LONG MOVIE.MP4", &st), 0);
    // The 4-byte file held one cluster. Appending after it makes the size a whole number of
    // clusters, the first included.
    EXPECT_EQ(st.size, cs * (n + 1));
    pf_file* f = pf_fopen("A:\\LONG MOVIE.MP4", "r+");
    ASSERT_NE(f, nullptr);
    // Cut to 32 bits this offset would be 12345, so the read after the remount shows that the high
    // part is kept.
    ASSERT_EQ(pf_fsetpos(f, four + 12345), 0) << pf_errnum();
    ASSERT_EQ(pf_fwrite("HELLO", 1, 5, f), 5u) << pf_errnum();
    // The position is exactly the end of the file, where the last cluster is full.
    ASSERT_EQ(pf_fsetpos(f, cs * (n + 1)), 0);
    ASSERT_EQ(pf_fwrite("TAIL", 1, 4, f), 4u);  // appends one more cluster
    ASSERT_EQ(pf_fclose(f), 0);
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  Cmd k = run("fsck.exfat -n '" + img + "'");
  EXPECT_EQ(k.status, 0) << k.out;
  Kit kit(img);
  pf_stat st;
  ASSERT_EQ(pf_fstat("A:\\LONG MOVIE.MP4", &st), 0);
  EXPECT_EQ(st.size, cs * (n + 1) + 4);
  pf_file* f = pf_fopen("A:\\LONG MOVIE.MP4", "r");
  ASSERT_NE(f, nullptr);
  char b[6] = {};
  ASSERT_EQ(pf_fsetpos(f, four + 12345), 0);
  ASSERT_EQ(pf_fread(b, 1, 5, f), 5u);
  EXPECT_STREQ(b, "HELLO");
  uint64_t pos = 0;
  ASSERT_EQ(pf_fgetpos(f, &pos), 0);
  EXPECT_EQ(pos, four + 12350);
  pf_fclose(f);
}

}  // namespace
}  // namespace fat_test
