// Power cuts in the middle of cluster edits (divide, combine, insert, delete,
// removal) with the cluster-edit journal kept in memory, as the firmware
// keeps it in NVD: after the mount that follows the cut, fsck.fat -n finds
// nothing at all (no lost cluster, no file whose size and chain disagree,
// the free count right) and every file is as before the edit that was cut
// or as after it. Every case prints its id; FAT_POWERCUT_CASE=<id> replays
// one, FAT_POWERCUT_SWEEP=1 cuts at every write (CI cuts at a fixed sample),
// FAT_POWERCUT_ALL=1 goes on after a failing case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "tests/kit/fat/fat_util.h"
#include "tests/support/param_name.h"

namespace fat_test {
namespace {

struct RamCedit {
  bool present = false;
  pf_cedit_record rec{};
  int saves = 0;
  const pf_img::ImageDrive* drive = nullptr;  // the drive being cut
  bool cut() const { return drive && drive->cut_happened(); }
};
RamCedit g_cj;
int32_t cj_save(int32_t, const pf_cedit_record* rec) {
  if (g_cj.cut()) return 0;
  g_cj.present = true;
  g_cj.rec = *rec;
  ++g_cj.saves;
  return 0;
}
int32_t cj_load(int32_t, pf_cedit_record* rec) {
  if (!g_cj.present) return 0;
  *rec = g_cj.rec;
  return 1;
}
int32_t cj_clear(int32_t) {
  if (g_cj.cut()) return 0;
  g_cj.present = false;
  return 0;
}
const pf_cedit_journal kCedit{cj_save, cj_load, cj_clear};
struct CeditOn {
  CeditOn() {
    g_cj = RamCedit{};
    pf_set_cedit_journal(&kCedit);
  }
  ~CeditOn() { pf_set_cedit_journal(nullptr); }
};

struct Vol {
  const char* id;
  int fat;
  uint64_t bytes;
  uint32_t spc;
  int cuts;
  bool write_back;
};
const Vol kVols[] = {
    {"fat12", 12, 3u << 20, 2, 40, false},
    {"fat16_wb", 16, 20u << 20, 4, 40, true},
    {"fat32", 32, 40u << 20, 1, 40, false},
};
std::string case_name(const Vol& v) { return v.id; }
VIREO_PARAM_PRINTER(Vol)

const char* const kNames[] = {"A:\\E\\A.MOV", "A:\\E\\A2.MOV", "A:\\E\\B.MOV", "A:\\E\\C.MOV",
                              "A:\\E\\D.MOV", "A:\\E\\E.MOV",  "A:\\E\\E2.MOV"};
using Snap = std::map<std::string, std::vector<uint8_t>>;  // absent files left out

Snap snapshot() {
  Snap s;
  for (const char* n : kNames) {
    std::vector<uint8_t> d;
    if (get(n, &d)) s[n] = d;
  }
  return s;
}

void setup_files() {
  pf_mkdir("A:\\E");
  put(kNames[0], pattern(20000, 1));
  put(kNames[2], pattern(7000, 2));
  put(kNames[3], pattern(9000, 3));
  put(kNames[4], pattern(3000, 4));
  put(kNames[5], pattern(5000, 5));
  pf_sync('A', 0);
}

// The edits; at[i] = sector writes before edit i (and at the end), snaps[i]
// the files after edit i - 1 (snaps[0]: before the first).
void edits(pf_img::ImageDrive& drive, bool write_back, std::vector<uint64_t>* at, std::vector<Snap>* snaps) {
  pf_drvmode('A', write_back ? PF_DRVMODE_WRITE_BACK : PF_DRVMODE_WRITE_THROUGH);
  const auto step = [&](const std::function<void()>& op) {
    if (snaps) snaps->push_back(snapshot());
    if (at) at->push_back(drive.sector_writes());
    op();
  };
  step([] { pf_divide(kNames[0], kNames[1], 7300, 0); });
  step([] { pf_combine(kNames[0], kNames[1]); });
  step([] { pf_cinsert(kNames[2], 0, 3); });
  step([] { pf_cinsert(kNames[3], 2, 5); });
  step([] { pf_cdelete(kNames[3], 1, 2); });
  step([] { pf_cdelete(kNames[2], 0, 3); });
  step([] { pf_remove(kNames[4]); });
  step([] { pf_divide(kNames[5], kNames[6], 1000, 0); });
  if (snaps) snaps->push_back(snapshot());
  if (at) at->push_back(drive.sector_writes());
}

std::string mkfs_cmd(const Vol& v, const std::string& img) {
  return "mkfs.fat -F " + std::to_string(v.fat) + " -s " + std::to_string(v.spc) + " '" + img + "'";
}

std::string describe(const Snap& s) {
  std::string out;
  for (const auto& [n, d] : s) out += n + " (" + std::to_string(d.size()) + " bytes) ";
  return out;
}

class CeditCut : public ::testing::TestWithParam<Vol> {};

TEST_P(CeditCut, EveryEditIsWholeOrUndoneAndNoClusterIsLost) {
  const Vol& vol = GetParam();
  require_tools({"mkfs.fat", "fsck.fat"});
  std::string dir = temp_dir(), pristine = dir + "/pristine.img", img = dir + "/cut.img";
  make_image(pristine, vol.bytes);
  Cmd m = run(mkfs_cmd(vol, pristine));
  ASSERT_EQ(m.status, 0) << m.out;
  {
    Kit kit(pristine);
    ASSERT_TRUE(kit.ok());
    setup_files();
  }
  CeditOn journal;
  std::vector<uint64_t> at;
  std::vector<Snap> snaps;
  run("cp '" + pristine + "' '" + img + "'");
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    edits(kit.drive(), vol.write_back, &at, &snaps);
  }
  Cmd whole = fsck(img);
  ASSERT_EQ(whole.status, 0) << "uncut edits: " << whole.out;
  ASSERT_FALSE(g_cj.present);
  ASSERT_GE(g_cj.saves, 8);
  // The uncut edits did what they say.
  const Snap& end = snaps.back();
  ASSERT_EQ(end.count(kNames[1]), 0u);
  ASSERT_EQ(end.count(kNames[4]), 0u);
  ASSERT_EQ(end.at(kNames[2]), pattern(7000, 2));
  ASSERT_EQ(end.at(kNames[6]).size(), 5000u - 1000u / (vol.spc * 512) * (vol.spc * 512));

  const uint64_t first = at.front(), total = at.back() - first;
  ASSERT_GT(total, 20u);
  std::vector<uint64_t> cuts;
  const std::string prefix = std::string(vol.id) + "/cedit-cut=";
  const char* replay = std::getenv("FAT_POWERCUT_CASE");
  if (replay && std::string(replay).rfind(prefix, 0) == 0) {
    cuts.push_back(std::strtoull(replay + prefix.size(), nullptr, 10));
  } else if (std::getenv("FAT_POWERCUT_SWEEP")) {
    for (uint64_t c = 0; c < total; ++c) cuts.push_back(c);
  } else {
    std::mt19937_64 g(77 + vol.fat);
    for (int i = 0; i < vol.cuts; ++i) cuts.push_back(g() % total);
  }
  for (uint64_t cut : cuts) {
    const std::string id = prefix + std::to_string(cut);
    run("cp '" + pristine + "' '" + img + "'");
    g_cj = RamCedit{};
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok()) << id;
      kit.drive().cut_after(cut);
      g_cj.drive = &kit.drive();
      edits(kit.drive(), vol.write_back, nullptr, nullptr);
    }
    // The edit the cut fell into: some of its writes may be on the medium,
    // or all of them without the record cleared (the cut right after its
    // last write).
    size_t i = 0;
    while (i + 2 < at.size() && at[i + 1] - first < cut) ++i;
    g_cj.drive = nullptr;
    Snap got;
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok()) << id;
      pf_mount('A');
      got = snapshot();
    }
    EXPECT_FALSE(g_cj.present) << id << ": the mount left the cluster-edit record";
    const Cmd c = fsck(img);
    std::string bad;
    std::istringstream lines(c.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("fsck.fat ", 0) != 0 && line.find(" files, ") == std::string::npos && !line.empty())
        bad += line + "\n";
    EXPECT_TRUE(c.status == 0 && bad.empty())
        << "case " << id << " in edit " << i << " (replay with FAT_POWERCUT_CASE=" << id << "):\n"
        << c.out;
    const bool ok = got == snaps[i] || got == snaps[i + 1];
    EXPECT_TRUE(ok) << "case " << id << ": edit " << i << " neither undone nor whole: " << describe(got)
                    << "\nbefore: " << describe(snaps[i]) << "\nafter: " << describe(snaps[i + 1]);
    if ((!ok || !bad.empty() || c.status != 0) && !std::getenv("FAT_POWERCUT_ALL")) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Vols, CeditCut, ::testing::ValuesIn(kVols), vtest::CaseName());

// An insert and a delete larger than a record's run go in steps; uncut they
// do the whole edit.
TEST(CeditSteps, LargeInsertAndDeleteDoTheWholeEdit) {
  require_tools({"mkfs.fat", "fsck.fat"});
  std::string dir = temp_dir(), img = dir + "/steps.img";
  make_image(img, 3u << 20);
  ASSERT_EQ(run("mkfs.fat -F 12 -s 2 '" + img + "'").status, 0);
  CeditOn journal;
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    ASSERT_TRUE(put("A:\\BIG.MOV", pattern(3000, 9)));
    ASSERT_EQ(pf_cinsert("A:\\BIG.MOV", 0, 40), 40);
    std::vector<uint8_t> d;
    ASSERT_TRUE(get("A:\\BIG.MOV", &d));
    ASSERT_EQ(d.size(), 3000u + 40 * 1024);
    EXPECT_TRUE(std::equal(d.begin() + 40 * 1024, d.end(), pattern(3000, 9).begin()));
    ASSERT_EQ(pf_cdelete("A:\\BIG.MOV", 0, 40), 40);
    ASSERT_TRUE(get("A:\\BIG.MOV", &d));
    EXPECT_EQ(d, pattern(3000, 9));
    EXPECT_GE(g_cj.saves, 6);
    EXPECT_FALSE(g_cj.present);
  }
  const Cmd c = fsck(img);
  EXPECT_EQ(c.status, 0) << c.out;
}

// A divide whose new entry needs a new directory cluster, with the split
// cluster's copy chosen for the record before the entry is made: the
// directory's new cluster and the copy are different clusters, the divide
// is whole and the volume clean.
TEST(CeditSteps, DivideIntoAFullDirectoryKeepsTheCopyApart) {
  require_tools({"mkfs.fat", "fsck.fat"});
  std::string dir = temp_dir(), img = dir + "/fulldir.img";
  make_image(img, 40u << 20);
  ASSERT_EQ(run("mkfs.fat -F 32 -s 1 '" + img + "'").status, 0);
  CeditOn journal;
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    ASSERT_EQ(pf_mkdir("A:\\F"), 0);
    // ".", ".." and 14 short names fill the directory's 512-byte cluster.
    for (int i = 0; i < 13; ++i) ASSERT_TRUE(put("A:\\F\\S" + std::to_string(i) + ".MOV", pattern(100, 20 + i)));
    ASSERT_TRUE(put("A:\\F\\M.MOV", pattern(3000, 7)));
    ASSERT_EQ(pf_divide("A:\\F\\M.MOV", "A:\\F\\N.MOV", 1000, 0), 0) << pf_errnum();
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(get("A:\\F\\M.MOV", &a));
    ASSERT_TRUE(get("A:\\F\\N.MOV", &b));
    const auto all = pattern(3000, 7);
    EXPECT_EQ(a, std::vector<uint8_t>(all.begin(), all.begin() + 1000));
    EXPECT_EQ(b, std::vector<uint8_t>(all.begin() + 512, all.end()));
    EXPECT_FALSE(g_cj.present);
  }
  const Cmd c = fsck(img);
  EXPECT_EQ(c.status, 0) << c.out;
}

// A divide whose new entry grows the directory, in write-back mode, with the
// directory's last cluster in an earlier FAT sector than the cluster it
// grows by (the clusters between are taken): the write-back goes in sector
// order, so the link would reach the medium before the new cluster's end
// mark. A cut at every write of the divide, then the next mount: the mount
// succeeds, the directory reads, the divide is undone or whole and the
// volume is clean.
TEST(CeditCutGrowingDirectory, EveryCutMountsAndSettlesTheDivide) {
  require_tools({"mkfs.fat", "fsck.fat"});
  std::string dir = temp_dir(), pristine = dir + "/grow.img", img = dir + "/grow_cut.img";
  make_image(pristine, 40u << 20);
  ASSERT_EQ(run("mkfs.fat -F 32 -s 1 '" + pristine + "'").status, 0);
  const auto all = pattern(3000, 7);
  size_t listed = 0;
  {
    Kit kit(pristine);
    ASSERT_TRUE(kit.ok());
    ASSERT_EQ(pf_mkdir("A:\\F"), 0);
    // 200 clusters taken after the directory's one: it grows into the FAT's
    // second sector (128 entries a sector).
    ASSERT_TRUE(put("A:\\FILL.BIN", pattern(200 * 512, 3)));
    // ".", ".." and 14 short names fill the directory's 512-byte cluster.
    for (int i = 0; i < 13; ++i) ASSERT_TRUE(put("A:\\F\\S" + std::to_string(i) + ".MOV", pattern(100, 20 + i)));
    ASSERT_TRUE(put("A:\\F\\M.MOV", all));
    ASSERT_EQ(pf_sync('A', 0), 0);
    listed = list_w(u"A:\\F\\*.*").size();
  }
  const auto divide = [] {
    pf_drvmode('A', PF_DRVMODE_WRITE_BACK);
    pf_divide("A:\\F\\M.MOV", "A:\\F\\N.MOV", 1000, 0);
  };
  CeditOn journal;
  uint64_t total = 0;
  run("cp '" + pristine + "' '" + img + "'");
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    const uint64_t before = kit.drive().sector_writes();
    divide();
    total = kit.drive().sector_writes() - before;
  }
  ASSERT_GT(total, 4u);
  const std::vector<uint8_t> head(all.begin(), all.begin() + 1000), tail(all.begin() + 512, all.end());
  for (uint64_t cut = 0; cut < total; ++cut) {
    const std::string id = "grow-cut=" + std::to_string(cut);
    run("cp '" + pristine + "' '" + img + "'");
    g_cj = RamCedit{};
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok()) << id;
      kit.drive().cut_after(cut);
      g_cj.drive = &kit.drive();
      divide();
    }
    g_cj.drive = nullptr;
    std::vector<uint8_t> m, n;
    bool has_n = false;
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok()) << id;
      ASSERT_EQ(pf_mount('A'), 0) << id << ": the mount failed (" << pf_errnum() << ")";
      EXPECT_TRUE(get("A:\\F\\M.MOV", &m)) << id;
      has_n = get("A:\\F\\N.MOV", &n);
      EXPECT_EQ(list_w(u"A:\\F\\*.*").size(), listed + (has_n ? 1 : 0)) << id;
    }
    EXPECT_FALSE(g_cj.present) << id << ": the mount left the cluster-edit record";
    EXPECT_TRUE(has_n ? m == head && n == tail : m == all) << id;
    const Cmd c = fsck(img);
    EXPECT_EQ(c.status, 0) << id << ":\n" << c.out;
    if (::testing::Test::HasFailure()) break;
  }
}

// The removal of a file whose entry set lies across a sector boundary (its
// long entries at the end of one sector, its short entry at the start of
// the next; the kit keeps its own sets inside a sector, other systems do
// not): a cut at every write, then the next mount: the file is whole under
// its name or gone with its chain, nothing is left under its short alias
// and the volume is clean.
TEST(CeditCutSetAcrossSectors, ARemovalIsWholeOrUndone) {
  require_tools({"mkfs.fat", "fsck.fat", "mcopy", "mmd"});
  std::string dir = temp_dir(), pristine = dir + "/across.img", img = dir + "/across_cut.img";
  make_image(pristine, 40u << 20);
  ASSERT_EQ(run("mkfs.fat -F 32 -s 1 '" + pristine + "'").status, 0);
  // ".", ".." and 12 short names take slots 0-13 of the folder's first
  // sector; the long name's two long entries take 14 and 15, its short
  // entry slot 16 (mtools writes them in order).
  const std::string mt = mtools_image(pristine, 0);
  ASSERT_EQ(run("mmd -i " + mt + " ::M").status, 0);
  const std::string small = dir + "/S.MP4", movie = dir + "/IM030001_thm.MP4";
  write_file(small, pattern(100, 1));
  write_file(movie, pattern(3000, 40));
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(run("mcopy -i " + mt + " '" + small + "' ::M/S" + std::to_string(i) + ".MP4").status, 0);
  ASSERT_EQ(run("mcopy -i " + mt + " '" + movie + "' ::M/IM030001_thm.MP4").status, 0);
  const char* const name = "A:\\M\\IM030001_thm.MP4";
  const auto remove = [&] {
    pf_drvmode('A', PF_DRVMODE_WRITE_BACK);
    pf_remove(name);
  };
  CeditOn journal;
  uint64_t total = 0;
  run("cp '" + pristine + "' '" + img + "'");
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    const uint64_t before = kit.drive().sector_writes();
    remove();
    total = kit.drive().sector_writes() - before;
  }
  ASSERT_GT(total, 1u);
  for (uint64_t cut = 0; cut < total; ++cut) {
    const std::string id = "across-cut=" + std::to_string(cut);
    run("cp '" + pristine + "' '" + img + "'");
    g_cj = RamCedit{};
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok()) << id;
      kit.drive().cut_after(cut);
      g_cj.drive = &kit.drive();
      remove();
    }
    g_cj.drive = nullptr;
    std::vector<uint8_t> d;
    bool whole = false;
    size_t listed = 0;
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok()) << id;
      ASSERT_EQ(pf_mount('A'), 0) << id;
      whole = get(name, &d) && d == pattern(3000, 40);
      listed = list_w(u"A:\\M\\IM*.*").size();
    }
    EXPECT_FALSE(g_cj.present) << id << ": the mount left the cluster-edit record";
    EXPECT_EQ(listed, whole ? 1u : 0u) << id;
    const Cmd c = fsck(img);
    EXPECT_EQ(c.status, 0) << id << ":\n" << c.out;
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace fat_test
