// Edges a user meets: a volume that fills up in the middle of a write,
// chains longer than their file from other systems' images, directories
// whose chain loops, paths that grow past the limit by a rename or move,
// and removing a directory above the current one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/kit/fat/fat_util.h"

namespace fat_test {
namespace {

void poke(const std::string& img, uint64_t at, const std::vector<uint8_t>& bytes) {
  std::fstream f(img, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  for (uint8_t b : bytes) f.put(static_cast<char>(b));
}

struct FullCase {
  const char* id;
  const char* mkfs;  // formats '<img>'
  uint64_t bytes;
  bool exfat;
};
const FullCase kFull[] = {
    {"fat12", "mkfs.fat -F 12 -s 4", 1u << 20, false},
    {"fat16", "mkfs.fat -F 16 -s 2", 8u << 20, false},
    {"fat32", "mkfs.fat -F 32 -s 1", 34u << 20, false},
    {"exfat", "mkfs.exfat -c 2K", 8u << 20, true},
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.id; }

class FullVolume : public ::testing::TestWithParam<FullCase> {
 protected:
  void SetUp() override {
    const FullCase& c = GetParam();
    require_tools({c.exfat ? "mkfs.exfat" : "mkfs.fat", c.exfat ? "fsck.exfat" : "fsck.fat"});
    img_ = temp_dir() + "/full.img";
    make_image(img_, c.bytes);
    Cmd m = run(std::string(c.mkfs) + " '" + img_ + "'");
    ASSERT_EQ(m.status, 0) << m.out;
  }
  Cmd check() { return GetParam().exfat ? run("fsck.exfat -n '" + img_ + "'") : fsck(img_); }
  uint64_t free_bytes() {
    pf_dev_inf d{};
    EXPECT_EQ(pf_getdev('A', &d), 0);
    return uint64_t(d.empty_clusters) * d.bytes_per_sector * d.sectors_per_cluster;
  }
  std::string img_;
};

// A write that does not fit is a short write: the bytes the free clusters
// hold are written and counted (whole items), the rest is refused with "no
// space"; the file is as long as what was written and fsck finds every chain
// as long as its file - for a file written past its end in place ("r+") and
// for a new file.
TEST_P(FullVolume, ShortWriteFillsTheVolumeAndCountsWhatItWrote) {
  {
    Kit kit(img_);
    ASSERT_TRUE(kit.ok());
    ASSERT_TRUE(put("A:\\OLD.BIN", pattern(4000, 1)));
    const uint64_t room = free_bytes();
    // Filled to about 50 KiB below the end (the reproduction's 830 KB of 1 MiB).
    ASSERT_TRUE(put("A:\\FILL.BIN", pattern(room - 50000, 2)));
    const uint64_t before = free_bytes();
    ASSERT_GT(before, 0u);
    std::vector<uint8_t> big = pattern(189276, 3);
    pf_file* f = pf_fopen("A:\\OLD.BIN", "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(pf_fsetpos(f, 2654), 0);
    const uint32_t n1 = pf_fwrite(big.data(), 1, static_cast<uint32_t>(big.size()), f);
    EXPECT_EQ(pf_errnum(), PF_ENOSPC);
    EXPECT_EQ(pf_fclose(f), 0);
    // OLD.BIN had one cluster's worth beyond 2654 already; the write took
    // every free cluster as well.
    EXPECT_GT(n1, before);
    EXPECT_LT(n1, big.size());
    EXPECT_EQ(free_bytes(), 0u);
    std::vector<uint8_t> d, want = pattern(4000, 1);
    want.resize(2654);
    want.insert(want.end(), big.begin(), big.begin() + n1);
    ASSERT_TRUE(get("A:\\OLD.BIN", &d));
    EXPECT_EQ(d, want);
    // Nothing left: a new file's write moves 0 items and leaves it empty.
    f = pf_fopen("A:\\NEW.BIN", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pf_fwrite(big.data(), 1, static_cast<uint32_t>(big.size()), f), 0u);
    EXPECT_EQ(pf_errnum(), PF_ENOSPC);
    EXPECT_EQ(pf_fclose(f), 0);
    pf_stat st{};
    ASSERT_EQ(pf_fstat("A:\\NEW.BIN", &st), 0);
    EXPECT_EQ(st.size, 0u);
    // Freed room is used by the next short write, counted in whole items.
    ASSERT_EQ(pf_remove("A:\\FILL.BIN"), 0);
    const uint64_t freed = free_bytes();
    f = pf_fopen("A:\\NEW.BIN", "w");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> huge = pattern(static_cast<size_t>(freed) + 20000, 4);
    const uint32_t items = pf_fwrite(huge.data(), 1000, static_cast<uint32_t>(huge.size() / 1000), f);
    EXPECT_EQ(pf_errnum(), PF_ENOSPC);
    EXPECT_EQ(items, freed / 1000);
    EXPECT_EQ(pf_fclose(f), 0);
  }
  Cmd c = check();
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out.find("chain length"), std::string::npos) << c.out;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FullVolume, ::testing::ValuesIn(kFull),
                         [](const auto& info) { return std::string(info.param.id); });

class Fat16 : public ::testing::Test {
 protected:
  void SetUp() override {
    require_tools({"mkfs.fat", "fsck.fat", "mcopy"});
    dir_ = temp_dir();
    img_ = dir_ + "/e.img";
    make_image(img_, 16u << 20);
    ASSERT_EQ(run("mkfs.fat -F 16 -s 4 '" + img_ + "'").status, 0);
    std::vector<uint8_t> b = read_file(img_);
    uint32_t rsvd = b[14] | (b[15] << 8), fatsz = b[22] | (b[23] << 8), roots = b[17] | (b[18] << 8);
    fat_ = rsvd * 512;
    fatsz_ = fatsz * 512;
    root_ = fat_ + 2 * fatsz_;
    data_ = root_ + roots * 32;
  }
  // Sets FAT entry c in both FATs.
  void set_fat(uint32_t c, uint16_t val) {
    for (uint32_t k = 0; k < 2; ++k)
      poke(img_, fat_ + k * fatsz_ + 2 * c, {static_cast<uint8_t>(val), static_cast<uint8_t>(val >> 8)});
  }
  std::string dir_, img_;
  uint32_t fat_ = 0, fatsz_ = 0, root_ = 0, data_ = 0;
};

// A file from another system whose chain is longer than its size: cutting
// clusters out of it keeps a size that the remaining data can hold, never a
// size that wrapped below zero.
TEST_F(Fat16, ClusterDeleteOnAChainLongerThanTheFileClamps) {
  write_file(dir_ + "/a", pattern(1000, 1));
  ASSERT_EQ(run("mcopy -i '" + img_ + "' '" + dir_ + "/a' ::/LONG.BIN").status, 0);
  // LONG.BIN holds cluster 2; chain it on through 3, 4 and 5 (2 KiB clusters).
  set_fat(2, 3);
  set_fat(3, 4);
  set_fat(4, 5);
  set_fat(5, 0xFFFF);
  {
    Kit kit(img_);
    ASSERT_TRUE(kit.ok());
    EXPECT_EQ(pf_cdelete("A:\\LONG.BIN", 1, 2), 2);
    pf_stat st{};
    ASSERT_EQ(pf_fstat("A:\\LONG.BIN", &st), 0);
    EXPECT_EQ(st.size, 1000u);
    EXPECT_EQ(pf_cdelete("A:\\LONG.BIN", 0, 1), 1);  // the data cluster itself
    ASSERT_EQ(pf_fstat("A:\\LONG.BIN", &st), 0);
    EXPECT_EQ(st.size, 0u);
    EXPECT_EQ(pf_cdelete("A:\\LONG.BIN", 5, 1), -1);  // past the chain
    EXPECT_EQ(pf_errnum(), PF_EINVAL);
  }
  Cmd c = fsck(img_);
  EXPECT_EQ(c.out.find("4294967295"), std::string::npos) << c.out;
}

// A directory whose chain loops back on itself is reported as damaged (the
// chain is longer than the volume has clusters) instead of being listed
// over and over.
TEST_F(Fat16, DirectoryChainThatLoopsIsReportedDamaged) {
  ASSERT_EQ(run("mmd -i '" + img_ + "' ::/LOOP").status, 0);
  // 62 files with "." and ".." fill the directory's 2 KiB cluster: no end mark.
  std::string files;
  for (int i = 0; i < 62; ++i) {
    std::string f = dir_ + "/F" + std::to_string(i) + ".TXT";
    write_file(f, pattern(10, i));
    files += " '" + f + "'";
  }
  ASSERT_EQ(run("mcopy -i '" + img_ + "'" + files + " ::/LOOP/").status, 0);
  set_fat(2, 2);  // LOOP's only cluster (2), full of entries, points at itself
  Kit kit(img_);
  ASSERT_TRUE(kit.ok());
  pf_dta d;
  int listed = 0, rc = 0;
  for (rc = pf_find_first("A:\\LOOP\\*.*", PF_ATTR_ALL, &d); rc == 0 && listed < 100000; rc = pf_find_next(&d))
    ++listed;
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
  EXPECT_LE(listed, 64 * 4) << "entries listed before the loop was seen";
  EXPECT_EQ(pf_fopen("A:\\LOOP\\NONE.TXT", "r"), nullptr);
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
  EXPECT_EQ(pf_fopen("A:\\LOOP\\NEW.TXT", "w"), nullptr);
  EXPECT_EQ(pf_errnum(), PF_ENOEXEC);
}

// A rename or move that would make a path longer than 260 units is refused
// (the file could not be opened or removed afterwards); the file stays.
TEST_F(Fat16, RenameAndMoveRefusePathsOverTheLimit) {
  Kit kit(img_);
  ASSERT_TRUE(kit.ok());
  std::string d = "A:";
  for (int i = 0; i < 4; ++i) {
    d += "\\" + std::string(50, static_cast<char>('a' + i));
    ASSERT_EQ(pf_mkdir(d.c_str()), 0);
  }
  // d is 2 + 4 * 51 = 206 units; a 60-unit name makes 267.
  ASSERT_TRUE(put(d + "\\short.txt", {'x'}));
  ASSERT_TRUE(put("A:\\top.txt", {'y'}));
  const std::string long_name(60, 'n');
  EXPECT_EQ(pf_rename((d + "\\short.txt").c_str(), long_name.c_str()), -1);
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
  EXPECT_EQ(pf_move("A:\\top.txt", (d + "\\" + long_name).c_str()), -1);
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
  // A directory moved below another takes its whole tree along.
  ASSERT_EQ(pf_mkdir("A:\\deep"), 0);
  ASSERT_TRUE(put("A:\\deep\\" + std::string(50, 'z') + ".txt", {'z'}));
  EXPECT_EQ(pf_move("A:\\deep", (d + "\\deep").c_str()), -1);
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
  std::vector<uint8_t> got;
  EXPECT_TRUE(get(d + "\\short.txt", &got));
  EXPECT_TRUE(get("A:\\top.txt", &got));
  EXPECT_TRUE(get("A:\\deep\\" + std::string(50, 'z') + ".txt", &got));
  // Within the limit both still work.
  EXPECT_EQ(pf_rename((d + "\\short.txt").c_str(), std::string(40, 'm').c_str()), 0);
  EXPECT_EQ(pf_move("A:\\top.txt", (d + "\\top.txt").c_str()), 0);
}

// Removing a directory above the current one is refused like removing the
// current one itself.
TEST_F(Fat16, DirectoryAboveTheCurrentOneIsNotRemoved) {
  Kit kit(img_);
  ASSERT_TRUE(kit.ok());
  ASSERT_EQ(pf_mkdir("A:\\TOP"), 0);
  ASSERT_EQ(pf_mkdir("A:\\TOP\\MID"), 0);
  ASSERT_EQ(pf_mkdir("A:\\TOP\\MID\\LOW"), 0);
  ASSERT_EQ(pf_chdir("A:\\TOP\\MID\\LOW"), 0);
  for (const char* p : {"A:\\TOP", "A:\\TOP\\MID", "A:\\TOP\\MID\\LOW"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(pf_deletedir(p), -1);
    EXPECT_EQ(pf_errnum(), PF_EBUSY);
  }
  EXPECT_EQ(pf_rmdir("A:\\TOP\\MID\\LOW"), -1);
  EXPECT_EQ(pf_errnum(), PF_EBUSY);
  ASSERT_EQ(pf_chdir("A:\\"), 0);
  EXPECT_EQ(pf_deletedir("A:\\TOP"), 0);
}

}  // namespace
}  // namespace fat_test

namespace fat_test {
namespace {

// Names that are not plain 8.3 in the OEM code set (letters outside ASCII
// with no code set installed, an embedded space) get a long-name entry and
// a valid alias: mtools shows them as written and fsck.fat finds no bad
// short name.
TEST_F(Fat16, NamesOutsidePlain83GetALongNameAndAValidAlias) {
  require_tools({"mdir"});
  {
    Kit kit(img_);
    ASSERT_TRUE(kit.ok());
    ASSERT_TRUE(
        put("A:\\\xC9"
            "COLE.TXT",
            {'e'}));  // ÉCOLE.TXT in the default Latin-1 byte form
    ASSERT_TRUE(
        put("A:\\stra\xDF"
            "e.txt",
            {'s'}));  // straße.txt
    ASSERT_TRUE(put("A:\\new one.bin", {'n'}));
    ASSERT_TRUE(put("A:\\PLAIN.TXT", {'p'}));
    pf_dta d;
    ASSERT_EQ(pf_find_first("A:\\new one.bin", PF_ATTR_ALL, &d), 0);
    EXPECT_STREQ(d.long_name, "new one.bin");
    EXPECT_STREQ(d.short_name, "NEWONE~1.BIN");
  }
  Cmd c = fsck(img_);
  EXPECT_EQ(c.status, 0) << c.out;
  Cmd m = run("LC_ALL=C.UTF-8 mdir -i '" + img_ + "' ::/");
  ASSERT_EQ(m.status, 0) << m.out;
  for (const char* want : {"\xC3\x89"
                           "COLE.TXT",
                           "stra\xC3\x9F"
                           "e.txt",
                           "new one.bin"})
    EXPECT_NE(m.out.find(want), std::string::npos) << want << " in\n" << m.out;
  EXPECT_EQ(m.out.find("new      bin"), std::string::npos) << m.out;
  for (const char* name : {"\xC3\x89"
                           "COLE.TXT",
                           "stra\xC3\x9F"
                           "e.txt",
                           "new one.bin"}) {
    Cmd t = run("LC_ALL=C.UTF-8 mtype -i '" + img_ + "' '::/" + name + "'");
    EXPECT_EQ(t.status, 0) << name << ": " << t.out;
  }
}

struct FoldCase {
  const char* id;
  bool exfat;
};
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.id; }

class CaseFold : public ::testing::TestWithParam<FoldCase> {};

// Names that differ only in case by Unicode's rules are one name: on exFAT
// by the volume's up-case table, on FAT by the same folding.
TEST_P(CaseFold, NamesDifferingInCaseAreOneName) {
  const FoldCase& fc = GetParam();
  require_tools({fc.exfat ? "mkfs.exfat" : "mkfs.fat"});
  std::string img = temp_dir() + "/f.img";
  make_image(img, 8u << 20);
  ASSERT_EQ(run(std::string(fc.exfat ? "mkfs.exfat" : "mkfs.fat -F 16 -s 2") + " '" + img + "'").status, 0);
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  const std::u16string pairs[][2] = {{u"\u03AC.txt", u"\u0386.TXT"},       // Greek alpha with tonos
                                     {u"\u0561bc", u"\u0531BC"},           // Armenian ayb
                                     {u"\u0434\u0430", u"\u0414\u0410"}};  // Cyrillic
  for (const auto& p : pairs) {
    std::u16string lower = u"A:\\" + p[0], upper = u"A:\\" + p[1];
    pf_file* f = pf_fopen_w(reinterpret_cast<const uint16_t*>(lower.c_str()), "w");
    ASSERT_NE(f, nullptr);
    pf_fwrite("x", 1, 1, f);
    pf_fclose(f);
    EXPECT_EQ(pf_mkdir_w(reinterpret_cast<const uint16_t*>(upper.c_str())), -1);
    EXPECT_EQ(pf_errnum(), PF_EEXIST);
    pf_stat st{};
    EXPECT_EQ(pf_fstat_w(reinterpret_cast<const uint16_t*>(upper.c_str()), &st), 0);
    EXPECT_EQ(st.size, 1u);
  }
  EXPECT_EQ(list_w(u"A:\\*").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, CaseFold, ::testing::Values(FoldCase{"fat16", false}, FoldCase{"exfat", true}),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace fat_test
