// Large directories: hundreds of entries created, removed, renamed in place
// and across sectors, moved in and out and created again, with the kit's
// answers checked while it works (the directory's index live) and after a
// remount (built again), against mdir's listing of long and short names and
// fsck.fat -n. A freed alias tail is the one taken next, as a walk of every
// short name would choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/kit/fat/fat_util.h"
#include "tests/support/param_name.h"

namespace fat_test {
namespace {

struct BigCase {
  const char* id;
  int fat;
  uint64_t bytes;
  uint32_t spc;
  const char* dir;  // "" for the root
};
std::string case_name(const BigCase& c) { return c.id; }
VIREO_PARAM_PRINTER(BigCase)

const BigCase kBig[] = {
    {"fat12_root", 12, 4u << 20, 4, ""},
    {"fat16_folder", 16, 32u << 20, 2, "/BIG"},
    {"fat32_folder", 32, 64u << 20, 1, "/BIG"},
    {"fat32_root", 32, 64u << 20, 1, ""},
};

std::string kit_path(const BigCase& c, const std::string& name) {
  std::string p = "A:" + std::string(c.dir) + "/" + name;
  for (char& ch : p)
    if (ch == '/') ch = '\\';
  return p;
}

// Long name (or the short one when there is none) -> short name, from mdir.
std::map<std::string, std::string> mdir_names(const std::string& img, const BigCase& c) {
  Cmd m = run("LC_ALL=C.UTF-8 mdir -a -i '" + img + "' '::" + std::string(c.dir) + "/'");
  EXPECT_EQ(m.status, 0) << m.out;
  std::map<std::string, std::string> out;
  std::istringstream in(m.out);
  std::string line;
  while (std::getline(in, line)) {
    // "CLIPNU~3 MP4        10 2026-12-27  4:50  Clip number 3.mp4"
    if (line.size() < 13 || line[0] == ' ' || line.rfind("Volume", 0) == 0 || line.rfind("Directory", 0) == 0) continue;
    std::string base = line.substr(0, 8), ext = line.substr(9, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (base == "." || base == "..") continue;
    std::string sfn = ext.empty() ? base : base + "." + ext;
    size_t t = line.find(':', 13);
    std::string lfn = t != std::string::npos && t + 4 < line.size() ? line.substr(t + 5) : "";
    while (!lfn.empty() && lfn.front() == ' ') lfn.erase(lfn.begin());
    out[lfn.empty() ? sfn : lfn] = sfn;
  }
  return out;
}

class LargeDir : public ::testing::TestWithParam<BigCase> {};

TEST_P(LargeDir, ManyChangesKeepNamesAndAliases) {
  require_tools({"mkfs.fat", "fsck.fat", "mdir"});
  const BigCase& c = GetParam();
  std::string dir = temp_dir(), img = dir + "/big.img";
  make_image(img, c.bytes);
  Cmd m = run("mkfs.fat -F " + std::to_string(c.fat) + " -s " + std::to_string(c.spc) + " '" + img + "'");
  ASSERT_EQ(m.status, 0) << m.out;
  const int n = c.fat == 12 ? 100 : 500;  // the fixed root holds 512 entries
  std::set<std::string> want;             // long names expected in the directory
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    if (*c.dir) {
      ASSERT_EQ(pf_mkdir("A:\\BIG"), 0);
    }
    for (int i = 0; i < n; ++i) {
      std::string name = "Clip number " + std::to_string(i) + ".mp4";
      ASSERT_TRUE(put(kit_path(c, name), pattern(10 + i % 7, i))) << name;
      want.insert(name);
    }
    ASSERT_TRUE(put(kit_path(c, "SHORT.TXT"), pattern(5, 1)));
    want.insert("SHORT.TXT");
    // Gaps: removed entries, then renames into longer names (another place)
    // and into other letters, a move out and one in.
    for (int i = 0; i < n; i += 7) {
      std::string name = "Clip number " + std::to_string(i) + ".mp4";
      ASSERT_EQ(pf_remove(kit_path(c, name).c_str()), 0) << name;
      want.erase(name);
    }
    for (int i = 1; i < n; i += 50) {
      if (i % 7 == 0) continue;  // removed above
      std::string from = "Clip number " + std::to_string(i) + ".mp4";
      std::string to = "A much longer name for the clip that was number " + std::to_string(i) + ".mp4";
      ASSERT_EQ(pf_rename(kit_path(c, from).c_str(), to.c_str()), 0) << from;
      want.erase(from);
      want.insert(to);
    }
    ASSERT_EQ(pf_rename(kit_path(c, "Clip number 2.mp4").c_str(), "CLIP NUMBER 2.MP4"), 0);
    want.erase("Clip number 2.mp4");
    want.insert("CLIP NUMBER 2.MP4");
    ASSERT_EQ(pf_rename(kit_path(c, "SHORT.TXT").c_str(), "short.txt"), 0);
    want.erase("SHORT.TXT");
    want.insert("short.txt");
    ASSERT_EQ(pf_mkdir("A:\\OTHER"), 0);
    if (!*c.dir) want.insert("OTHER");
    ASSERT_EQ(pf_move(kit_path(c, "Clip number 3.mp4").c_str(), "A:\\OTHER\\Clip number 3.mp4"), 0);
    want.erase("Clip number 3.mp4");
    ASSERT_TRUE(put("A:\\OTHER\\Moved in.txt", pattern(20, 2)));
    ASSERT_EQ(pf_move("A:\\OTHER\\Moved in.txt", kit_path(c, "Moved in.txt").c_str()), 0);
    want.insert("Moved in.txt");
    // New names fill the gaps; the first takes the lowest free tail (~1,
    // freed by the removal of clip 0).
    ASSERT_TRUE(put(kit_path(c, "Clip number x0.mp4"), pattern(10, 99)));
    want.insert("Clip number x0.mp4");
    for (int i = 1; i < 40; ++i) {
      std::string name = "Clip number x" + std::to_string(i) + ".mp4";
      ASSERT_TRUE(put(kit_path(c, name), pattern(10, 100 + i))) << name;
      want.insert(name);
    }
    // Lookups while the kit works: present, absent, other letters.
    std::vector<uint8_t> d;
    EXPECT_TRUE(get(kit_path(c, "clip NUMBER 5.MP4"), &d));
    EXPECT_EQ(d, pattern(10 + 5 % 7, 5));
    EXPECT_FALSE(get(kit_path(c, "Clip number 7.mp4"), &d));
    EXPECT_FALSE(get(kit_path(c, "Clip number 1.mp4"), &d));
  }
  Cmd f = fsck(img);
  EXPECT_EQ(f.status, 0) << f.out;
  std::map<std::string, std::string> seen = mdir_names(img, c);
  std::set<std::string> names, shorts;
  for (const auto& kv : seen) {
    names.insert(kv.first);
    EXPECT_TRUE(shorts.insert(kv.second).second) << "short name twice: " << kv.second;
  }
  EXPECT_EQ(names, want);
  // Each new name took the lowest free tail: the tails below the last one
  // taken are all in use, in the order the names came.
  auto tail = [](const std::string& sfn) {
    size_t t = sfn.find('~');
    return t == std::string::npos || sfn.compare(0, std::min<size_t>(t, 4), "CLIP") != 0
               ? 0
               : std::atoi(sfn.c_str() + t + 1);
  };
  std::set<int> tails;
  for (const auto& kv : seen)
    if (int t = tail(kv.second)) tails.insert(t);
  int last = 0;
  for (int i = 0; i < 40; ++i) {
    int t = tail(seen["Clip number x" + std::to_string(i) + ".mp4"]);
    EXPECT_GT(t, last) << "clip x" << i;
    last = t;
  }
  for (int t = 1; t <= last; ++t) EXPECT_TRUE(tails.count(t)) << "tail ~" << t << " left free below ~" << last;
  // Remounted: the index is built again from the medium.
  Kit kit(img);
  std::vector<uint8_t> d;
  for (const std::string& name : want)
    if (name != "OTHER") {
      EXPECT_TRUE(get(kit_path(c, name), &d)) << name;
    }
  EXPECT_TRUE(get(kit_path(c, "Clip number 6.mp4"), &d));
  EXPECT_EQ(d, pattern(10 + 6 % 7, 6));
  EXPECT_FALSE(get(kit_path(c, "Clip number 14.mp4"), &d));
}

INSTANTIATE_TEST_SUITE_P(Volumes, LargeDir, ::testing::ValuesIn(kBig), vtest::CaseName());

}  // namespace
}  // namespace fat_test
