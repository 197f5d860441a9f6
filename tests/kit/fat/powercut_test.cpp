// Power cuts in the middle of writing: with the drive in write-through mode
// the image keeps exactly the sector writes made before the cut. For a few
// hundred cut points fsck.fat -n (fsck.exfat -n) may only report lost
// clusters, a file whose size and chain disagree (an unfinished file), a
// wrong free count, FATs that differ in one sector, or the dirty mark -
// never a corrupted directory or a cross-linked chain. Every case prints its
// id; FAT_POWERCUT_CASE=<id> replays one, FAT_POWERCUT_ALL=1 goes on after a
// failing case, FAT_POWERCUT_SWEEP=1 cuts at every write (CI cuts at a fixed
// sample and at every write of the renames and moves). A renamed or moved
// file is never lost nor doubled: the move journal (kept here in memory, as
// the firmware keeps it in NVD) lets the mount after the cut finish it, so
// the file is found under exactly one of its names. The sweep runs with the
// drive in write-through and in write-back mode.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <string>

#include "tests/kit/fat/fat_util.h"
#include "tests/support/param_name.h"

namespace fat_test {
namespace {

struct CutVol {
  const char* id;
  int fat;  // 64: exFAT
  uint64_t bytes;
  uint32_t spc;
  int cuts;
  bool write_back = false;
};
const CutVol kVols[] = {
    {"fat12", 12, 3u << 20, 2, 150},          {"fat32", 32, 40u << 20, 1, 150},
    {"exfat", 64, 16u << 20, 1, 100},         {"fat12_wb", 12, 3u << 20, 2, 80, true},
    {"fat16_wb", 16, 20u << 20, 4, 80, true}, {"fat32_wb", 32, 40u << 20, 1, 80, true},
    {"exfat_wb", 64, 16u << 20, 1, 80, true},
};

// The move journal as the firmware keeps it: a record per drive that
// outlives the cut (here: the process). After the cut nothing reaches it
// any more, as nothing reaches the image.
struct RamJournal {
  bool present = false;
  pf_move_record rec{};
  int saves = 0;
  const pf_img::ImageDrive* drive = nullptr;  // the drive being cut
  bool cut() const { return drive && drive->cut_happened(); }
};
RamJournal g_journal;
int32_t journal_save(int32_t, const pf_move_record* rec) {
  if (g_journal.cut()) return 0;
  g_journal.present = true;
  g_journal.rec = *rec;
  ++g_journal.saves;
  return 0;
}
int32_t journal_load(int32_t, pf_move_record* rec) {
  if (!g_journal.present) return 0;
  *rec = g_journal.rec;
  return 1;
}
int32_t journal_clear(int32_t) {
  if (g_journal.cut()) return 0;
  g_journal.present = false;
  return 0;
}
const pf_move_journal kJournal{journal_save, journal_load, journal_clear};
struct JournalOn {
  JournalOn() {
    g_journal = RamJournal{};
    pf_set_move_journal(&kJournal);
  }
  ~JournalOn() { pf_set_move_journal(nullptr); }
};

// Power back on: a mount (which finishes an unfinished move) and a clean
// unmount, as the camera does before the card is read elsewhere.
void power_on(const std::string& img) {
  g_journal.drive = nullptr;
  Kit kit(img);
  pf_mount('A');
}
std::string case_name(const CutVol& cv) { return cv.id; }
VIREO_PARAM_PRINTER(CutVol)

std::string mkfs_cmd(const CutVol& cv, const std::string& img) {
  if (cv.fat == 64) return "mkfs.exfat -c 4K '" + img + "'";
  return "mkfs.fat -F " + std::to_string(cv.fat) + " -s " + std::to_string(cv.spc) + " '" + img + "'";
}
Cmd check(const CutVol& cv, const std::string& img) {
  return cv.fat == 64 ? run("fsck.exfat -n '" + img + "'") : fsck(img);
}

// Renames and moves of closed files, in place, to longer names (another
// place in the directory), to the same name in other letters, across
// directories and sectors: after a cut at
// any write each file is there under its old or its new name.
struct Relink {
  const char* from;
  const char* to;  // a name for a rename, a path for a move
  bool move;
  const char* new_path;
  uint32_t seed;
};
const Relink kRelinks[] = {
    {"A:\\DCIM\\100MEDIA\\KEEP1.TXT", "KEEP2.TXT", false, "A:\\DCIM\\100MEDIA\\KEEP2.TXT", 61},
    {"A:\\DCIM\\100MEDIA\\KEEP3.TXT", "A much longer name for keep three.txt", false,
     "A:\\DCIM\\100MEDIA\\A much longer name for keep three.txt", 62},
    {"A:\\DCIM\\100MEDIA\\KEEP4.TXT", "A:\\MISC2\\KEEP4.TXT", true, "A:\\MISC2\\KEEP4.TXT", 63},
    {"A:\\ROOTFILE.TXT", "A:\\DCIM\\100MEDIA\\Root file moved down.txt", true,
     "A:\\DCIM\\100MEDIA\\Root file moved down.txt", 64},
    // the same name in other letters, needing a long name (more slots)
    {"A:\\DCIM\\100MEDIA\\KEEP5.TXT", "Keep5.Txt", false, "A:\\DCIM\\100MEDIA\\Keep5.Txt", 65},
};
// Sector writes done before each relink began (from the uncut run).
std::vector<uint64_t> g_relink_at;

// The work done on the volume; it stops caring about results after a cut.
void workload(pf_img::ImageDrive& drive, bool write_back) {
  pf_drvmode('A', write_back ? PF_DRVMODE_WRITE_BACK : PF_DRVMODE_WRITE_THROUGH);
  pf_mkdir("A:\\DCIM");
  pf_mkdir("A:\\DCIM\\100MEDIA");
  for (int i = 0; i < 6; ++i) {
    std::string n = "A:\\DCIM\\100MEDIA\\Movie clip number " + std::to_string(i) + ".mp4";
    pf_file* f = pf_fopen(n.c_str(), "w");
    if (!f) continue;
    std::vector<uint8_t> d = pattern(3000 + 1500 * i, i);
    for (size_t at = 0; at < d.size(); at += 1000) {
      pf_fwrite(d.data() + at, 1, static_cast<uint32_t>(std::min<size_t>(1000, d.size() - at)), f);
      if (at == 2000) pf_fsync(f);
    }
    pf_fclose(f);
  }
  put("A:\\DCIM\\100MEDIA\\MOV0001.MP4", pattern(9000, 50));
  pf_rename("A:\\DCIM\\100MEDIA\\Movie clip number 1.mp4", "Renamed clip.mp4");
  pf_move("A:\\DCIM\\100MEDIA\\Movie clip number 2.mp4", "A:\\Moved out of the folder.mp4");
  pf_remove("A:\\DCIM\\100MEDIA\\Movie clip number 3.mp4");
  pf_cinsert("A:\\DCIM\\100MEDIA\\Movie clip number 4.mp4", 1, 2);
  pf_cdelete("A:\\DCIM\\100MEDIA\\Movie clip number 5.mp4", 1, 2);
  pf_divide("A:\\DCIM\\100MEDIA\\MOV0001.MP4", "A:\\DCIM\\100MEDIA\\MOV0002.MP4", 5000, 0);
  pf_combine("A:\\Moved out of the folder.mp4", "A:\\DCIM\\100MEDIA\\MOV0002.MP4");
  pf_cinsert("A:\\DCIM", 0, 1);
  pf_file* f = pf_fopen("A:\\DCIM\\100MEDIA\\Renamed clip.mp4", "a");
  if (f) {
    std::vector<uint8_t> d = pattern(4000, 77);
    pf_fwrite(d.data(), 1, 4000, f);
    pf_fclose(f);
  }
  pf_mkdir("A:\\MISC");
  pf_rmdir("A:\\MISC");
  pf_mkdir("A:\\MISC2");
  for (const Relink& r : kRelinks) put(r.from, pattern(700, r.seed));
  pf_sync('A', 0);
  g_relink_at.clear();
  for (const Relink& r : kRelinks) {
    g_relink_at.push_back(drive.sector_writes());
    if (r.move)
      pf_move(r.from, r.to);
    else
      pf_rename(r.from, r.to);
  }
  g_relink_at.push_back(drive.sector_writes());  // their end
  pf_sync('A', 0);
}

// Each relinked file whose data was on the medium before the cut is found
// under exactly one of its names, whole.
std::string relinked_files_lost(const std::string& img, uint64_t cut, const std::vector<uint64_t>& at) {
  std::string lost;
  Kit kit(img);
  for (size_t i = 0; i + 1 < at.size(); ++i) {
    if (cut < at[i]) continue;
    const Relink& r = kRelinks[i];
    std::vector<uint8_t> d;
    const bool at_old = get(r.from, &d) && d == pattern(700, r.seed);
    // A rename to the same name in other letters finds one file either way.
    const size_t nf = std::strlen(r.from), nt = std::strlen(r.to);
    const bool same = !r.move && nt <= nf && strcasecmp(r.from + nf - nt, r.to) == 0;
    const bool at_new = !same && get(r.new_path, &d) && d == pattern(700, r.seed);
    if (!at_old && !at_new) lost += std::string(r.from) + " -> " + r.new_path + " (under neither name)\n";
    if (at_old && at_new) lost += std::string(r.from) + " -> " + r.new_path + " (under both names)\n";
  }
  return lost;
}

// Lines fsck.fat -n may print after a cut.
bool benign(const std::string& line) {
  static const std::regex ok(
      "^(fsck\\.fat .*|Leaving filesystem unchanged\\.|.*: \\d+ files, \\d+/\\d+ clusters|/.*|"
      "  File size is \\d+ bytes?, cluster chain length is >? ?\\d+ bytes?\\.|"
      "  Truncating file to \\d+ bytes?\\.|"
      "Reclaimed \\d+ unused clusters? \\(\\d+ bytes?\\)( in \\d+ chains?)?\\.|"
      "Free cluster summary wrong \\(\\d+ vs\\. really \\d+\\)|  Auto-correcting\\.|"
      "FATs differ but appear to be intact\\.( Using first FAT\\.)?|  Using first FAT\\.|"
      "(0x41: )?Dirty bit is set\\. Fs was not properly unmounted and some data may be corrupt\\.|"
      " ?Automatically removing dirty bit\\.|"
      "exfatprogs version : .*|.*: (clean|corrupted)\\. directories \\d+, files \\d+|"
      ".*: files corrupted \\d+, files fixed \\d+|"
      "ERROR: /.*: (more|less) clusters are allocated\\. truncates? to \\d+ bytes at 0x[0-9a-f]+\\. "
      "Truncate \\(y/N\\)\\? n|"
      "\\s*)$");
  return std::regex_match(line, ok);
}

class PowerCut : public ::testing::TestWithParam<CutVol> {};

TEST_P(PowerCut, OnlyLostClustersOrUnfinishedFiles) {
  const CutVol& cv = GetParam();
  if (cv.fat == 64) {
    require_tools({"mkfs.exfat", "fsck.exfat"});
  } else {
    require_tools({"mkfs.fat", "fsck.fat"});
  }
  JournalOn journal;
  std::string dir = temp_dir(), pristine = dir + "/pristine.img", img = dir + "/cut.img";
  make_image(pristine, cv.bytes);
  Cmd m = run(mkfs_cmd(cv, pristine));
  ASSERT_EQ(m.status, 0) << m.out;
  uint64_t total = 0;
  {
    run("cp '" + pristine + "' '" + img + "'");
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    workload(kit.drive(), cv.write_back);
    total = kit.drive().sector_writes();
  }
  const std::vector<uint64_t> relink_at = g_relink_at;
  Cmd whole = check(cv, img);
  ASSERT_EQ(whole.status, 0) << "uncut workload: " << whole.out;
  ASSERT_GT(total, 100u);
  std::vector<uint64_t> cuts;
  const char* replay = std::getenv("FAT_POWERCUT_CASE");
  std::string prefix = std::string(cv.id) + "/cut=";
  if (replay && std::string(replay).rfind(prefix, 0) == 0) {
    cuts.push_back(std::strtoull(replay + prefix.size(), nullptr, 10));
  } else {
    std::mt19937_64 g(1234 + cv.fat);
    if (std::getenv("FAT_POWERCUT_SWEEP")) {
      for (uint64_t c = 0; c < total; ++c) cuts.push_back(c);
    } else {
      for (int i = 0; i < cv.cuts; ++i) cuts.push_back(g() % total);
      // Every write of the renames and moves at the end.
      for (uint64_t c = relink_at.front(); c <= relink_at.back(); ++c) cuts.push_back(c);
    }
  }
  for (uint64_t cut : cuts) {
    std::string id = prefix + std::to_string(cut);
    run("cp '" + pristine + "' '" + img + "'");
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok()) << id;
      kit.drive().cut_after(cut);
      g_journal.drive = &kit.drive();
      workload(kit.drive(), cv.write_back);
    }
    power_on(img);
    EXPECT_FALSE(g_journal.present) << id << ": the mount left the move record";
    Cmd c = check(cv, img);
    std::istringstream lines(c.out);
    std::string line, bad;
    while (std::getline(lines, line))
      if (!benign(line)) bad += line + "\n";
    EXPECT_TRUE(bad.empty()) << "case " << id << " (replay with FAT_POWERCUT_CASE=" << id << "):\n"
                             << bad << "--- full output:\n"
                             << c.out;
    const std::string lost = relinked_files_lost(img, cut, relink_at);
    EXPECT_TRUE(lost.empty()) << "case " << id << " lost renamed or moved files:\n" << lost;
    if (!lost.empty()) bad += lost;
    if (!bad.empty() && !std::getenv("FAT_POWERCUT_ALL")) break;
  }
}

// A move in write-back mode into a directory whose clusters are full, and a
// rename in another full directory to a name needing more slots: the
// directory grows (a new cluster linked in the FAT cache) before the new
// entry is written in another sector than the old. Everything the new entry
// needs must be on the medium before the old entry's removal is: a cut at any
// write of the move, the rename and the sync after them leaves each file
// under one of its names.
struct GrowMove {
  uint64_t start = 0, end = 0;  // sector writes around the move and sync
};

GrowMove grow_move_workload(pf_img::ImageDrive& drive, const CutVol& cv) {
  GrowMove g;
  // Short names fill the directories' first cluster ("." and ".." on FAT,
  // sets of three entries on exFAT leave two free slots).
  const uint32_t slots = cv.fat == 64 ? 4096 / 32 : cv.spc * 512 / 32;
  const uint32_t files = cv.fat == 64 ? slots / 3 : slots - 2;
  for (const char* d : {"A:\\FULL", "A:\\FULL2"}) {
    pf_mkdir(d);
    for (uint32_t i = 0; i < files; ++i) put(d + std::string("\\F") + std::to_string(i) + ".TXT", pattern(10, i));
  }
  put("A:\\SRC.TXT", pattern(900, 5));
  pf_sync('A', 0);
  g.start = drive.sector_writes();
  pf_move("A:\\SRC.TXT", "A:\\FULL\\MOVED.TXT");
  pf_rename("A:\\FULL2\\F0.TXT", "A long name that lands in another sector.txt");
  pf_sync('A', 0);
  g.end = drive.sector_writes();
  return g;
}

TEST_P(PowerCut, MoveAndRenameIntoFullDirectoriesInWriteBack) {
  const CutVol& cv = GetParam();
  if (cv.fat == 64) {
    require_tools({"mkfs.exfat", "fsck.exfat"});
  } else {
    require_tools({"mkfs.fat", "fsck.fat"});
  }
  JournalOn journal;
  std::string dir = temp_dir(), pristine = dir + "/pristine.img", img = dir + "/cut.img";
  make_image(pristine, cv.bytes);
  Cmd m = run(mkfs_cmd(cv, pristine));
  ASSERT_EQ(m.status, 0) << m.out;
  GrowMove g;
  run("cp '" + pristine + "' '" + img + "'");
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    g = grow_move_workload(kit.drive(), cv);
  }
  Cmd whole = check(cv, img);
  ASSERT_EQ(whole.status, 0) << "uncut workload: " << whole.out;
  ASSERT_GT(g.end, g.start + 2);
  for (uint64_t cut = g.start; cut <= g.end; ++cut) {
    std::string id = std::string(cv.id) + "/grow-move-cut=" + std::to_string(cut);
    run("cp '" + pristine + "' '" + img + "'");
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok()) << id;
      kit.drive().cut_after(cut);
      g_journal.drive = &kit.drive();
      grow_move_workload(kit.drive(), cv);
    }
    power_on(img);
    Cmd c = check(cv, img);
    std::istringstream lines(c.out);
    std::string line, bad;
    while (std::getline(lines, line))
      if (!benign(line)) bad += line + "\n";
    EXPECT_TRUE(bad.empty()) << "case " << id << ":\n" << bad << "--- full output:\n" << c.out;
    Kit kit(img);
    std::vector<uint8_t> d;
    const int moved =
        (get("A:\\SRC.TXT", &d) && d == pattern(900, 5)) + (get("A:\\FULL\\MOVED.TXT", &d) && d == pattern(900, 5));
    const bool found = moved == 1;
    EXPECT_EQ(moved, 1) << "case " << id << ": the moved file is under " << moved << " names";
    const int names = (get("A:\\FULL2\\F0.TXT", &d) && d == pattern(10, 0)) +
                      (get("A:\\FULL2\\A long name that lands in another sector.txt", &d) && d == pattern(10, 0));
    const bool renamed = names == 1;
    EXPECT_EQ(names, 1) << "case " << id << ": the renamed file is under " << names << " names";
    if ((!bad.empty() || !found || !renamed) && !std::getenv("FAT_POWERCUT_ALL")) break;
  }
}

// Every request that changes the volume is on the medium when it returns:
// in write-back mode, a cut right after it (no sync, no unmount) keeps the
// change, and fsck finds nothing worse than the unclean mark.
struct Durable {
  const char* id;
  bool (*op)();
  bool (*holds)();
};
bool exists(const char* p) {
  pf_stat st{};
  return pf_fstat(p, &st) == 0;
}
bool is_dir(const char* p) {
  pf_stat st{};
  return pf_fstat(p, &st) == 0 && (st.attr & PF_ATTR_DIR);
}
bool holds_data(const char* p, size_t n, uint32_t seed) {
  std::vector<uint8_t> d;
  return get(p, &d) && d == pattern(n, seed);
}
const Durable kDurable[] = {
    {"mkdir", [] { return pf_mkdir("A:\\D1\\New folder") == 0; }, [] { return is_dir("A:\\D1\\New folder"); }},
    {"rmdir", [] { return pf_rmdir("A:\\EMPTY") == 0; }, [] { return !exists("A:\\EMPTY"); }},
    {"create", [] { return put("A:\\D1\\NEW.TXT", pattern(5000, 7)); },
     [] { return holds_data("A:\\D1\\NEW.TXT", 5000, 7); }},
    {"remove", [] { return pf_remove("A:\\D1\\F1.TXT") == 0; }, [] { return !exists("A:\\D1\\F1.TXT"); }},
    {"rename", [] { return pf_rename("A:\\D1\\F1.TXT", "A renamed file with a long name.txt") == 0; },
     [] { return !exists("A:\\D1\\F1.TXT") && holds_data("A:\\D1\\A renamed file with a long name.txt", 3000, 1); }},
    {"move", [] { return pf_move("A:\\D1\\F2.TXT", "A:\\D2\\F2.TXT") == 0; },
     [] { return !exists("A:\\D1\\F2.TXT") && holds_data("A:\\D2\\F2.TXT", 7000, 2); }},
    {"move_dir", [] { return pf_move("A:\\EMPTY", "A:\\D2\\EMPTY") == 0; },
     [] { return !exists("A:\\EMPTY") && is_dir("A:\\D2\\EMPTY") && is_dir("A:\\D2\\EMPTY\\.."); }},
    {"truncate", [] { return put("A:\\D1\\F1.TXT", pattern(100, 9)); },
     [] { return holds_data("A:\\D1\\F1.TXT", 100, 9); }},
    {"append",
     [] {
       pf_file* f = pf_fopen("A:\\D1\\F1.TXT", "a");
       std::vector<uint8_t> d = pattern(9000, 3);
       const bool ok = f && pf_fwrite(d.data(), 1, 9000, f) == 9000;
       return pf_fclose(f) == 0 && ok;
     },
     [] {
       std::vector<uint8_t> d, want = pattern(3000, 1), more = pattern(9000, 3);
       want.insert(want.end(), more.begin(), more.end());
       return get("A:\\D1\\F1.TXT", &d) && d == want;
     }},
    {"chmod", [] { return pf_chmod("A:\\D1\\F1.TXT", PF_ATTR_RDONLY) == 0; },
     [] {
       uint8_t a = 0;
       return pf_getattr("A:\\D1\\F1.TXT", &a) == 0 && (a & PF_ATTR_RDONLY);
     }},
    {"deletedir", [] { return pf_deletedir("A:\\D1") == 0; }, [] { return !exists("A:\\D1"); }},
};

TEST_P(PowerCut, FinishedChangesSurviveACutRightAfter) {
  const CutVol& cv = GetParam();
  require_tools({cv.fat == 64 ? "mkfs.exfat" : "mkfs.fat", cv.fat == 64 ? "fsck.exfat" : "fsck.fat"});
  JournalOn journal;
  std::string dir = temp_dir(), pristine = dir + "/pristine.img", img = dir + "/cut.img";
  make_image(pristine, cv.bytes);
  Cmd m = run(mkfs_cmd(cv, pristine));
  ASSERT_EQ(m.status, 0) << m.out;
  {
    Kit kit(pristine);
    ASSERT_TRUE(kit.ok());
    ASSERT_EQ(pf_mkdir("A:\\D1"), 0);
    ASSERT_EQ(pf_mkdir("A:\\D2"), 0);
    ASSERT_EQ(pf_mkdir("A:\\EMPTY"), 0);
    ASSERT_TRUE(put("A:\\D1\\F1.TXT", pattern(3000, 1)));
    ASSERT_TRUE(put("A:\\D1\\F2.TXT", pattern(7000, 2)));
  }
  for (const Durable& d : kDurable) {
    SCOPED_TRACE(d.id);
    run("cp '" + pristine + "' '" + img + "'");
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok());
      ASSERT_EQ(pf_drvmode('A', PF_DRVMODE_WRITE_BACK), 0);
      ASSERT_TRUE(d.op()) << pf_errnum();
      kit.drive().cut_after(0);  // the power goes as the request returns
      g_journal.drive = &kit.drive();
    }
    g_journal.drive = nullptr;  // that drive is gone
    EXPECT_FALSE(g_journal.present) << "a finished move left its record";
    {
      Kit kit(img);
      EXPECT_TRUE(d.holds()) << "the finished change is lost";
    }
    Cmd c = check(cv, img);
    std::istringstream lines(c.out);
    std::string line, bad;
    while (std::getline(lines, line))
      if (!benign(line) || line.find("Reclaimed") != std::string::npos ||
          line.find("chain length") != std::string::npos)
        bad += line + "\n";
    EXPECT_TRUE(bad.empty()) << bad << "--- full output:\n" << c.out;
  }
}

// A rename in place whose entry set lies across a sector boundary (its long
// entries at the end of one sector, its short entry at the start of the
// next: the kit keeps the sets it writes inside a sector, other systems do
// not), to a name of the same length: a cut at every write of the rename
// and the sync, then the next mount: the file is under its old long name or
// its new one, never under its short alias alone.
TEST(PowerCutRename, ASetAcrossSectorsIsNeverLeftHalfRenamed) {
  require_tools({"mkfs.fat", "fsck.fat", "mcopy", "mmd"});
  JournalOn journal;
  std::string dir = temp_dir(), pristine = dir + "/pristine.img", img = dir + "/cut.img";
  make_image(pristine, 40u << 20);
  ASSERT_EQ(run("mkfs.fat -F 32 -s 1 '" + pristine + "'").status, 0);
  const char* const from = "A:\\M\\IM030001_thm.MP4";
  const char* const to = "A:\\M\\IM020002_thm.MP4";
  // ".", ".." and 12 short names take slots 0-13 of the folder's first
  // sector; the long name's two long entries take 14 and 15, its short
  // entry slot 16, in the next sector (mtools writes them in order).
  const std::string mt = mtools_image(pristine, 0);
  ASSERT_EQ(run("mmd -i " + mt + " ::M").status, 0);
  const std::string small = dir + "/S.MP4", movie = dir + "/IM030001_thm.MP4";
  write_file(small, pattern(100, 1));
  write_file(movie, pattern(3000, 40));
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(run("mcopy -i " + mt + " '" + small + "' ::M/S" + std::to_string(i) + ".MP4").status, 0);
  ASSERT_EQ(run("mcopy -i " + mt + " '" + movie + "' ::M/IM030001_thm.MP4").status, 0);
  const auto rename = [&] {
    pf_drvmode('A', PF_DRVMODE_WRITE_BACK);
    pf_rename(from, "IM020002_thm.MP4");
    pf_sync('A', 0);
  };
  uint64_t total = 0;
  run("cp '" + pristine + "' '" + img + "'");
  {
    Kit kit(img);
    ASSERT_TRUE(kit.ok());
    const uint64_t before = kit.drive().sector_writes();
    rename();
    total = kit.drive().sector_writes() - before;
    std::vector<uint8_t> d;
    ASSERT_TRUE(get(to, &d));
  }
  ASSERT_GT(total, 0u);
  for (uint64_t cut = 0; cut < total; ++cut) {
    const std::string id = "rename-cut=" + std::to_string(cut);
    run("cp '" + pristine + "' '" + img + "'");
    {
      Kit kit(img);
      ASSERT_TRUE(kit.ok()) << id;
      kit.drive().cut_after(cut);
      g_journal.drive = &kit.drive();
      rename();
    }
    power_on(img);
    EXPECT_FALSE(g_journal.present) << id << ": the mount left the move record";
    std::vector<std::u16string> names;
    std::vector<uint8_t> a, b;
    bool at_old = false, at_new = false;
    {
      Kit kit(img);
      names = list_w(u"A:\\M\\IM*.*");
      at_old = get(from, &a) && a == pattern(3000, 40);
      at_new = get(to, &b) && b == pattern(3000, 40);
    }
    EXPECT_TRUE(at_old != at_new) << id << ": under the old name " << at_old << ", the new " << at_new;
    ASSERT_EQ(names.size(), 1u) << id;
    EXPECT_TRUE(names[0] == u"IM030001_thm.MP4" || names[0] == u"IM020002_thm.MP4") << id;
    const Cmd c = fsck(img);
    std::istringstream lines(c.out);
    std::string line, bad;
    while (std::getline(lines, line))
      if (!benign(line)) bad += line + "\n";
    EXPECT_TRUE(bad.empty()) << id << ":\n" << c.out;
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, PowerCut, ::testing::ValuesIn(kVols), vtest::CaseName());

}  // namespace
}  // namespace fat_test
