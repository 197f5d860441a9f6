// The kit's requests one by one: open modes, the 4 GiB limit, write-protected
// and changed media, the per-task error number and the kit lock through an
// OS port, UTF-16 and code-set names, the search's attribute-mask rule,
// current directories, labels, FSINFO and volume configuration, the cluster
// link, limits on open files and the clean bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/kit/fat/fat_util.h"

namespace fat_test {
namespace {

class Api : public ::testing::Test {
 protected:
  // Four sectors of 512 bytes make a 2 KiB cluster, and several tests compute chain lengths and
  // limits from that size.
  void SetUp() override {
    require_tools({"mkfs.fat", "fsck.fat"});
    dir_ = temp_dir();
    img_ = dir_ + "/a.img";
    make_image(img_, 16u << 20);
    ASSERT_EQ(run("mkfs.fat -F 16 -s 4 '" + img_ + "'").status, 0);
  }
  // Call it after the volume was unmounted or its Kit has ended: the tool reads the image file,
  // not what the kit still holds in its caches.
  void fsck_clean() {
    Cmd c = fsck(img_);
    EXPECT_EQ(c.status, 0) << c.out;
  }
  std::string dir_, img_;
};

// Reads from the current position, at most 100000 bytes. A refused read counts as 0 bytes and
// yields an empty string, which the write-only modes rely on.
std::string slurp(pf_file* f) {
  std::string s(100000, 0);
  uint32_t n = pf_fread(s.data(), 1, static_cast<uint32_t>(s.size()), f);
  s.resize(n);
  return s;
}

TEST_F(Api, OpenModes) {
  Kit kit(img_);
  ASSERT_TRUE(put("A:\\M.TXT", {'a', 'b', 'c'}));
  struct Row {
    const char* mode;
    bool readable, truncates, appends;
  } rows[] = {{"r", true, false, false},  {"w", false, true, false}, {"a", false, false, true},
              {"r+", true, false, false}, {"w+", true, true, false}, {"a+", true, false, true},
              {"rb", true, false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    // Restores the content, since the row before may have truncated or extended the file.
    ASSERT_TRUE(put("A:\\M.TXT", {'a', 'b', 'c'}));
    pf_file* f = pf_fopen("A:\\M.TXT", r.mode);
    ASSERT_NE(f, nullptr) << pf_errnum();
    EXPECT_EQ(slurp(f), r.readable && !r.truncates ? "abc" : "");
    // Separates the modes: with the position at 1, "r+" gives "aXY", while append modes ignore the
    // position and give "abcXY". After truncation the byte skipped at 0 reads as zero.
    ASSERT_EQ(pf_fsetpos(f, 1), 0);
    uint32_t w = pf_fwrite("XY", 1, 2, f);
    bool writable = std::strcmp(r.mode, "r") && std::strcmp(r.mode, "rb");
    EXPECT_EQ(w, writable ? 2u : 0u);
    if (!writable) {
      EXPECT_EQ(pf_errnum(), PF_EBADF);
    }
    ASSERT_EQ(pf_fclose(f), 0);
    std::vector<uint8_t> d;
    ASSERT_TRUE(get("A:\\M.TXT", &d));
    std::string s(d.begin(), d.end());
    // The explicit length 3 is needed because the string starts with a zero byte, which would
    // otherwise end it.
    std::string want = !writable ? "abc" : r.appends ? "abcXY" : r.truncates ? std::string("\0XY", 3) : "aXY";
    EXPECT_EQ(s, want);
  }
  EXPECT_EQ(pf_fopen("A:\\M.TXT", "x"), nullptr);
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
  EXPECT_EQ(pf_fopen("A:\\NONE.TXT", "r"), nullptr);
  EXPECT_EQ(pf_errnum(), PF_ENOENT);
  EXPECT_EQ(pf_fopen("A:\\", "r"), nullptr);
  EXPECT_EQ(pf_errnum(), PF_EISDIR);
  pf_file* f = pf_fopen("A:\\M.TXT", "r");
  EXPECT_EQ(pf_feof(f), 0);
  slurp(f);
  // End of file is reported after a read ran into it; the freshly opened file above still says 0.
  EXPECT_EQ(pf_feof(f), 1);
  pf_fclose(f);
  // A handle that was already closed is recognized and refused with an error number.
  EXPECT_EQ(pf_fclose(f), -1);
  EXPECT_EQ(pf_errnum(), PF_EBADF);
}

TEST_F(Api, FourGibLimit) {
  Kit kit(img_);
  pf_file* f = pf_fopen("A:\\BIG.BIN", "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pf_fsetpos(f, 0x100000000ull), -1);
  EXPECT_EQ(pf_errnum(), PF_EFBIG);
  // The last position a 32-bit length can express may be set, but writing one byte there would
  // make the file 0x100000000 bytes long. The write is refused whole, and the file remains usable,
  // as the write at 0 shows.
  ASSERT_EQ(pf_fsetpos(f, 0xFFFFFFFFull), 0);
  EXPECT_EQ(pf_fwrite("x", 1, 1, f), 0u);
  EXPECT_EQ(pf_errnum(), PF_EFBIG);
  ASSERT_EQ(pf_fsetpos(f, 0), 0);
  EXPECT_EQ(pf_fwrite("abcd", 1, 4, f), 4u);
  pf_fclose(f);
  EXPECT_EQ(pf_cinsert("A:\\BIG.BIN", 0, 0x200000), -1);  // 4 GiB of 2 KiB clusters
  EXPECT_EQ(pf_errnum(), PF_EFBIG);
}

TEST_F(Api, WriteProtectedMedium) {
  {
    // This block ends the first Kit before the image is read as the reference and opened again
    // write-protected.
    Kit kit(img_);
    ASSERT_TRUE(put("A:\\KEEP.TXT", pattern(100, 1)));
    ASSERT_EQ(pf_mkdir("A:\\D"), 0);
  }
  std::vector<uint8_t> before = read_file(img_);
  pf_img::Options o;
  o.write_protect = true;
  Kit kit(img_, o);
  std::vector<uint8_t> d;
  ASSERT_TRUE(get("A:\\KEEP.TXT", &d));
  EXPECT_EQ(pf_fopen("A:\\NEW.TXT", "w"), nullptr);
  EXPECT_EQ(pf_errnum(), PF_EACCES);
  EXPECT_EQ(pf_fopen("A:\\KEEP.TXT", "a"), nullptr);
  EXPECT_EQ(pf_remove("A:\\KEEP.TXT"), -1);
  EXPECT_EQ(pf_errnum(), PF_EACCES);
  EXPECT_EQ(pf_mkdir("A:\\E"), -1);
  EXPECT_EQ(pf_rmdir("A:\\D"), -1);
  EXPECT_EQ(pf_cinsert("A:\\KEEP.TXT", 0, 1), -1);
  EXPECT_EQ(pf_setvol('A', "X"), -1);
  // With nothing to write, sync and unmount succeed even on a protected medium.
  EXPECT_EQ(pf_sync('A', 0), 0);
  EXPECT_EQ(pf_unmount('A', 0), 0);
  // The whole image must match, so even a changed clean bit or directory date would fail here.
  EXPECT_TRUE(read_file(img_) == before);
}

TEST_F(Api, ChangedAndRemovedMedium) {
  Kit kit(img_);
  ASSERT_TRUE(put("A:\\ONE.TXT", pattern(10, 1)));
  pf_file* f = pf_fopen("A:\\ONE.TXT", "r");
  ASSERT_NE(f, nullptr);
  pdm_disk_set_changed(kit.drive().disk());  // a new medium arrived
  pf_stat st;
  // The first request after the change mounts the volume anew, which invalidates handles opened
  // before it.
  EXPECT_EQ(pf_fstat("A:\\ONE.TXT", &st), 0);  // remounted
  char b[4];
  EXPECT_EQ(pf_fread(b, 1, 4, f), 0u);  // the old handle is gone
  EXPECT_EQ(pf_errnum(), PF_EBADF);
  pdm_disk_clear_changed(kit.drive().disk());  // the medium left
  // A forced unmount works without a medium, so the drive can be cleaned up after the card was
  // pulled.
  EXPECT_EQ(pf_unmount('A', PF_UNMOUNT_FORCE), 0);
  EXPECT_EQ(pf_fstat("A:\\ONE.TXT", &st), -1);
  EXPECT_EQ(pf_errnum(), PF_EIO);
  pdm_disk_set_changed(kit.drive().disk());
  EXPECT_EQ(pf_fstat("A:\\ONE.TXT", &st), 0);
  // A letter without a drive gives PF_EINVAL, whereas an attached drive without a medium gave
  // PF_EIO above.
  EXPECT_EQ(pf_fstat("Q:\\ONE.TXT", &st), -1);  // no drive attached there
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
}

// A card pulled and another (or the same one) put in while a file is being
// written in write-back mode: nothing cached of the old volume reaches the
// new medium - not its open file's entry, data or chain, not its FAT
// sectors, free count or next-free hint - and the new one mounts afresh.
TEST_F(Api, ACardChangeDropsEverythingCachedOfTheOldCard) {
  const std::string other = dir_ + "/other.img";
  make_image(other, 16u << 20);
  ASSERT_EQ(run("mkfs.fat -F 16 -s 4 -n OTHER '" + other + "'").status, 0);
  {
    Kit k2(other);
    ASSERT_TRUE(put("A:\\THEIRS.TXT", pattern(3000, 9)));
  }
  // Taken after k2 has ended, so it holds the finished state of the second card.
  const std::vector<uint8_t> other_before = read_file(other);
  Kit kit(img_);
  ASSERT_TRUE(put("A:\\MINE.TXT", pattern(1000, 1)));
  ASSERT_EQ(pf_drvmode('A', PF_DRVMODE_WRITE_BACK), 0);
  pf_file* f = pf_fopen("A:\\BIG.BIN", "w");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> d = pattern(70000, 2);
  // 70000 bytes are 136 full sectors and 368 bytes more, so the tail cannot go out as a whole
  // sector.
  ASSERT_EQ(pf_fwrite(d.data(), 1, 70000, f), 70000u);  // chain and a partial sector only in the caches
  pdm_disk_clear_changed(kit.drive().disk());           // pulled
  write_file(img_, other_before);                       // the other card, in the same slot
  pdm_disk_set_changed(kit.drive().disk());             // inserted
  EXPECT_EQ(pf_fwrite(d.data(), 1, 10, f), 0u);         // the old card's file is gone
  EXPECT_EQ(pf_errnum(), PF_EBADF);
  std::vector<uint8_t> got;
  EXPECT_TRUE(get("A:\\THEIRS.TXT", &got));
  EXPECT_EQ(got, pattern(3000, 9));
  pf_stat st;
  // A directory sector surviving in the cache would still show this file.
  EXPECT_EQ(pf_fstat("A:\\MINE.TXT", &st), -1);
  pf_vol_info vi;
  ASSERT_EQ(pf_get_volinfo('A', &vi), 0);
  EXPECT_STREQ(vi.label, "OTHER");
  // A normal unmount is refused while a file is open, so its success also shows that the old
  // card's open file no longer counts.
  EXPECT_EQ(pf_unmount('A', PF_UNMOUNT_NORMAL), 0);
  EXPECT_TRUE(read_file(img_) == other_before) << "the old card's state was written to the new one";
}

// A single-threaded stand-in for the kernel: a task id that the test sets
// and a semaphore whose count is watched.
int16_t g_tid = 1;
// The minimum starts above every count that can occur, so the first wait replaces it.
int32_t g_sem_count = -1, g_sem_min = 99;
int32_t port_get_tid(int16_t* id) {
  *id = g_tid;
  return 0;
}
// Takes over the initial count and returns the id 7, which port_wai_sem expects to get back.
int32_t port_cre_sem(uint32_t, uint32_t init, uint32_t) {
  g_sem_count = static_cast<int32_t>(init);
  return 7;
}
int32_t port_del_sem(int16_t) { return 0; }
// Never blocks: a nested take would simply drive the count to -1, and g_sem_min would keep the
// evidence.
int32_t port_wai_sem(int16_t id) {
  EXPECT_EQ(id, 7);
  --g_sem_count;
  g_sem_min = std::min(g_sem_min, g_sem_count);
  return 0;
}
int32_t port_sig_sem(int16_t) {
  ++g_sem_count;
  return 0;
}

TEST_F(Api, PerTaskErrorNumberAndLock) {
  // Entries not set here are null, so the kit has to manage with these five during the test.
  pf_os_port port{};
  port.get_tid = port_get_tid;
  port.cre_sem = port_cre_sem;
  port.del_sem = port_del_sem;
  port.wai_sem = port_wai_sem;
  port.sig_sem = port_sig_sem;
  pdm_init_diskmanager();
  // The order is disk manager, kit with its port, drive, then attach. The attach list ends with a
  // null pointer.
  ASSERT_EQ(pf_init_prfile2(&port, nullptr), 0);
  auto drive = pf_img::ImageDrive::open(img_, pf_img::Options{});
  ASSERT_TRUE(drive);
  pf_drive_entry* list[2] = {drive->entry(), nullptr};
  ASSERT_EQ(pf_attach(list), 0);
  EXPECT_EQ(drive->entry()->drive_letter, 'A');
  EXPECT_EQ(drive->entry()->drive_flags & PF_DRIVE_ATTACHED, PF_DRIVE_ATTACHED);
  g_tid = 3;
  EXPECT_EQ(pf_fopen("A:\\MISSING", "r"), nullptr);
  g_tid = 5;
  ASSERT_EQ(pf_mkdir("A:\\D"), 0);
  EXPECT_EQ(pf_mkdir("A:\\D"), -1);
  EXPECT_EQ(pf_errnum(), PF_EEXIST);
  // Back to task 3, whose failed open lies before the failure of task 5. It must still find its
  // own PF_ENOENT and not the other task's PF_EEXIST.
  g_tid = 3;
  EXPECT_EQ(pf_errnum(), PF_ENOENT);
  EXPECT_EQ(g_sem_count, 1);  // every request released the lock
  EXPECT_EQ(g_sem_min, 0);    // and none took it twice
  pf_unmount('A', 0);
  // port is a local variable, so the kit is set up without it before the function returns.
  pf_init_prfile2(nullptr, nullptr);
}

// A small code set: bytes 0xA1..0xDF are the half-width katakana.
uint32_t cs_to_u(const uint8_t* s, uint16_t* u) {
  *u = (*s >= 0xA1 && *s <= 0xDF) ? static_cast<uint16_t>(*s + 0xFEC0) : *s < 0x80 ? *s : u'_';
  return 0x00010002;
}
// The inverse of cs_to_u for the characters both know: 0xB1 + 0xFEC0 = 0xFF71, and back again.
// Everything else becomes '_' in both directions, so other characters do not survive the trip
// through bytes.
uint32_t cs_to_b(const uint16_t* u, uint8_t* b) {
  b[0] = *u < 0x80                        ? static_cast<uint8_t>(*u)
         : (*u >= 0xFF61 && *u <= 0xFF9F) ? static_cast<uint8_t>(*u - 0xFEC0)
                                          : '_';
  b[1] = 0;
  return 0x00010002;
}
int32_t cs_width(const uint8_t*) { return 1; }
int32_t cs_mb(uint8_t, int32_t) { return 0; }
int32_t cs_uwidth(const uint16_t*) { return 2; }
int32_t cs_umb(uint16_t, int32_t) { return 0; }

TEST_F(Api, Utf16AndCodeSetNames) {
  const pf_code_set cs{cs_to_u, cs_to_b, cs_width, cs_mb, cs_uwidth, cs_umb};
  {
    Kit kit(img_);
    // Setting up the kit again, now with the code set, is followed by a new attach of the Kit's
    // drive.
    pf_init_prfile2(nullptr, &cs);
    pf_drive_entry* list[2] = {kit.drive().entry(), nullptr};
    ASSERT_EQ(pf_attach(list), 0);
    // These characters have no form in the small code set, so the names can be found again through
    // their UTF-16 form only.
    std::u16string dirname = u"A:\\\u65e5\u672c\u8a9e \u30d5\u30a9\u30eb\u30c0";
    std::vector<uint16_t> w(dirname.begin(), dirname.end());
    // The wide requests take a zero-terminated array, and the vector copied from the string's
    // range has no terminator yet.
    w.push_back(0);
    ASSERT_EQ(pf_mkdir_w(w.data()), 0) << pf_errnum();
    std::u16string file = dirname + u"\\\u30d5\u30a1\u30a4\u30eb.txt";
    std::vector<uint16_t> fw(file.begin(), file.end());
    fw.push_back(0);
    pf_file* f = pf_fopen_w(fw.data(), "w");
    ASSERT_NE(f, nullptr) << pf_errnum();
    pf_fwrite("utf16", 1, 5, f);
    pf_fclose(f);
    auto names = list_w(dirname + u"\\*");
    EXPECT_NE(std::find(names.begin(), names.end(), u"\u30d5\u30a1\u30a4\u30eb.txt"), names.end());
    // Byte names in the code set: half-width katakana fit a short name.
    ASSERT_TRUE(put("A:\\\xB1\xB2.TXT", pattern(5, 1)));
    pf_dta d;
    ASSERT_EQ(pf_find_first("A:\\\xB1*.TXT", PF_ATTR_ALL, &d), 0);
    EXPECT_STREQ(d.short_name, "\xB1\xB2.TXT");
    EXPECT_EQ(d.long_name[0], 0);
    EXPECT_EQ(d.short_name_w[0], 0xFF71);
    // Unmounts while the code set is still in place, then returns the kit to its defaults, because
    // cs is local to this test. The drive is attached once more for the Kit that still holds it.
    ASSERT_EQ(pf_unmount('A', 0), 0);
    pf_init_prfile2(nullptr, nullptr);
    pf_attach(list);
  }
  fsck_clean();
}

TEST_F(Api, SearchAttributeMaskAndWildcards) {
  Kit kit(img_);
  ASSERT_EQ(pf_setvol('A', "CAMCORDER"), 0);
  ASSERT_TRUE(put("A:\\DSC00001.JPG", {}));
  ASSERT_TRUE(put("A:\\DSC10001.JPG", {}));
  ASSERT_TRUE(put("A:\\movie.mp4", {}));
  ASSERT_TRUE(put("A:\\HIDDEN.JPG", {}));
  ASSERT_TRUE(put("A:\\SYSTEM.SYS", {}));
  ASSERT_EQ(pf_chmod("A:\\HIDDEN.JPG", PF_ATTR_HIDDEN), 0);
  ASSERT_EQ(pf_chmod("A:\\SYSTEM.SYS", PF_ATTR_SYSTEM), 0);
  ASSERT_EQ(pf_mkdir("A:\\DCIM"), 0);
  // Collects all matches, preferring the long name and falling back to the short one if there is
  // none. Sorting makes the result independent of the order of directory entries.
  auto find = [](const char* pat, uint8_t mask) {
    std::vector<std::string> out;
    pf_dta d;
    for (int rc = pf_find_first(pat, mask, &d); rc == 0; rc = pf_find_next(&d))
      out.push_back(d.long_name[0] ? d.long_name : d.short_name);
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  // Plain files match whatever mask is given here, except for PF_ATTR_VOLUME, which yields the
  // label alone. Directory and hidden bits in the mask add such entries to the plain files; they
  // do not filter the others out.
  EXPECT_EQ(find("A:\\*.*", PF_ATTR_ARCH), (V{"DSC00001.JPG", "DSC10001.JPG", "movie.mp4"}));
  EXPECT_EQ(find("A:\\*", PF_ATTR_DIR), (V{"DCIM", "DSC00001.JPG", "DSC10001.JPG", "movie.mp4"}));
  EXPECT_EQ(find("A:\\*.JPG", PF_ATTR_HIDDEN), (V{"DSC00001.JPG", "DSC10001.JPG", "HIDDEN.JPG"}));
  // The label sits in an 11-character name field, so the search shows it split 8 and 3 with a dot.
  // pf_get_volinfo returns it joined, as checked below.
  EXPECT_EQ(find("A:\\*", PF_ATTR_VOLUME), (V{"CAMCORDE.R"}));
  EXPECT_EQ(find("A:\\DSC?0001.JPG", PF_ATTR_ALL), (V{"DSC00001.JPG", "DSC10001.JPG"}));
  EXPECT_EQ(find("A:\\*.MP4", PF_ATTR_ALL), (V{"movie.mp4"}));
  EXPECT_EQ(find("A:\\S*", PF_ATTR_ALL), (V{"SYSTEM.SYS"}));
  EXPECT_EQ(find("A:\\NOTHING*", PF_ATTR_ALL), V{});
  EXPECT_EQ(pf_errnum(), PF_ENOENT);
  pf_vol_info vi;
  ASSERT_EQ(pf_get_volinfo('A', &vi), 0);
  EXPECT_STREQ(vi.label, "CAMCORDER");
  // Attribute change through a search record.
  pf_dta d;
  ASSERT_EQ(pf_find_first("A:\\movie.mp4", PF_ATTR_ALL, &d), 0);
  // In FAT attribute bits 6 is hidden (2) plus system (4). Afterwards hidden is set and system is
  // clear.
  ASSERT_EQ(pf_chmod_dta(&d, 6, PF_ATTR_HIDDEN), 0);
  uint8_t attr = 0;
  ASSERT_EQ(pf_getattr("A:\\MOVIE.MP4", &attr), 0);
  EXPECT_EQ(attr & (PF_ATTR_HIDDEN | PF_ATTR_SYSTEM), PF_ATTR_HIDDEN);
  ASSERT_EQ(pf_unmount('A', 0), 0);
  fsck_clean();
  Cmd l = run("mlabel -s -i '" + img_ + "' ::");
  EXPECT_NE(l.out.find("CAMCORDER"), std::string::npos) << l.out;
}

TEST_F(Api, CurrentDirectoryAndRelativePaths) {
  Kit kit(img_);
  ASSERT_EQ(pf_mkdir("A:\\DCIM"), 0);
  ASSERT_EQ(pf_mkdir("A:\\DCIM\\100MEDIA"), 0);
  ASSERT_EQ(pf_chdir("A:\\DCIM"), 0);
  ASSERT_TRUE(put("100MEDIA\\rel.txt", pattern(3, 1)));
  pf_stat st;
  EXPECT_EQ(pf_fstat("A:\\DCIM\\100MEDIA\\REL.TXT", &st), 0);
  ASSERT_EQ(pf_chdir("100MEDIA"), 0);
  EXPECT_EQ(pf_fstat("rel.txt", &st), 0);
  EXPECT_EQ(pf_fstat("..\\100MEDIA\\.\\rel.txt", &st), 0);
  EXPECT_EQ(pf_rmdir("A:\\DCIM\\100MEDIA"), -1);  // the current directory
  // Two levels up from DCIM\100MEDIA is the root. Leaving the directory also matters for the
  // deletion further down, as the current directory cannot be removed.
  ASSERT_EQ(pf_chdir("..\\.."), 0);
  EXPECT_EQ(pf_fstat("DCIM", &st), 0);
  EXPECT_EQ(st.attr & PF_ATTR_DIR, PF_ATTR_DIR);
  EXPECT_EQ(pf_chdir(".."), 0);  // ".." of the root is the root
  EXPECT_EQ(pf_chdir("A:\\DCIM\\NONE"), -1);
  EXPECT_EQ(pf_errnum(), PF_ENOENT);
  // Allowing this would make the directory its own descendant and cut the subtree off from the
  // root.
  EXPECT_EQ(pf_move("A:\\DCIM", "A:\\DCIM\\100MEDIA\\X"), -1);  // into itself
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
  uint32_t n = 0;
  ASSERT_TRUE(put("A:\\DCIM\\100MEDIA\\a.jpg", {}));
  ASSERT_TRUE(put("A:\\DCIM\\100MEDIA\\b.jpg", {}));
  // The pattern ignores case, so a.jpg and b.jpg go and are counted, while rel.txt stays. The
  // recursive delete below then still has a file to remove.
  ASSERT_EQ(pf_cleandir("A:\\DCIM\\100MEDIA", "*.JPG", PF_ATTR_ARCH, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(pf_fstat("A:\\DCIM\\100MEDIA\\REL.TXT", &st), 0);
  ASSERT_EQ(pf_deletedir("A:\\DCIM"), 0);
  EXPECT_EQ(pf_fstat("A:\\DCIM", &st), -1);
  ASSERT_EQ(pf_unmount('A', 0), 0);
  fsck_clean();
}

// A file written in pieces in write-back mode: its chain stays in the FAT
// cache until the close, which writes each copy's changed sectors in one
// request (a flash medium then rewrites its FAT block once per copy instead
// of at every piece or for every sector).
TEST_F(Api, ChainOfAFileReachesTheMediumAtItsClose) {
  Kit kit(img_);
  ASSERT_EQ(pf_drvmode('A', PF_DRVMODE_WRITE_BACK), 0);
  // 4 MiB in 2 KiB clusters are 2048 chain entries of 2 bytes, hence 4096 bytes or 8 sectors per
  // FAT copy.
  constexpr uint32_t kPiece = 64 * 1024, kPieces = 64;  // 4 MiB: 2048 clusters, 8 FAT sectors
  const std::vector<uint8_t> d = pattern(kPiece, 5);
  pf_file* f = pf_fopen("A:\\MOVIE.BIN", "w");
  ASSERT_NE(f, nullptr);
  // Read after the open, so sectors written to create the entry are not counted.
  const uint64_t s0 = kit.drive().sector_writes();
  for (uint32_t i = 0; i < kPieces; ++i) ASSERT_EQ(pf_fwrite(d.data(), 1, kPiece, f), kPiece);
  // 8192 sectors, so the limit is 8194. Writing the chain out at each of the 64 pieces would add
  // at least 128 sectors for the two copies and break it.
  const uint64_t data_sectors = uint64_t(kPiece) * kPieces / 512;
  // The data, and the clean bit cleared once in both copies.
  EXPECT_LE(kit.drive().sector_writes() - s0, data_sectors + 2);
  const uint64_t r0 = kit.drive().write_requests();
  ASSERT_EQ(pf_fclose(f), 0);
  // Both copies of the chain's sectors and the entry.
  EXPECT_LE(kit.drive().write_requests() - r0, 3u);
  EXPECT_EQ(pf_unmount('A', PF_UNMOUNT_NORMAL), 0);
  fsck_clean();
  std::vector<uint8_t> got;
  // A second Kit on the unmounted image reads the file back from the medium, not from the caches
  // of the first.
  Kit again(img_);
  ASSERT_TRUE(get("A:\\MOVIE.BIN", &got));
  ASSERT_EQ(got.size(), data_sectors * 512);
  for (uint32_t i = 0; i < kPieces; ++i)
    ASSERT_TRUE(std::equal(d.begin(), d.end(), got.begin() + i * kPiece)) << "piece " << i;
}

TEST_F(Api, FsinfoVolumeConfigAndCleanBit) {
  std::string img32 = dir_ + "/b.img";
  make_image(img32, 40u << 20);
  // One sector per cluster gives about 80000 clusters on 40 MiB, above the 65525 that FAT32 needs
  // at least.
  ASSERT_EQ(run("mkfs.fat -F 32 -s 1 '" + img32 + "'").status, 0);
  Kit kit(img32);
  pf_vol_cfg cfg;
  ASSERT_EQ(pf_get_volcfg('A', &cfg), 0);
  cfg.mode = PF_VOLCFG_SET_FAT_CACHE;
  cfg.fat_cache_size = 8;
  ASSERT_EQ(pf_set_volcfg('A', &cfg), 0);
  pf_vol_cfg back;
  ASSERT_EQ(pf_get_volcfg('A', &back), 0);
  EXPECT_EQ(back.fat_cache_size, 8u);
  pf_file* f = pf_fopen("A:\\DATA.BIN", "w");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> d = pattern(100000, 3);
  ASSERT_EQ(pf_fwrite(d.data(), 1, 100000, f), 100000u);
  // Writes the file out but leaves it open, so the volume on the medium must still count as in
  // use.
  ASSERT_EQ(pf_fsync(f), 0);
  // While mounted for writing the clean bit of FAT[1] is cleared on the medium.
  std::vector<uint8_t> raw = read_file(img32);
  // Bytes 14 and 15 of the boot sector hold the number of reserved sectors, low byte first; the
  // first FAT begins after them. FAT[1] occupies bytes 4 to 7 there, so bit 3 of byte 7 is bit 27
  // of the entry, the clean bit.
  uint32_t fat = (raw[14] | (raw[15] << 8)) * 512;
  EXPECT_EQ(raw[fat + 7] & 0x08, 0);
  Cmd c1 = fsck(img32);
  EXPECT_NE(c1.out.find("Dirty bit"), std::string::npos) << c1.out;
  pf_fclose(f);
  // Recounts the free clusters before the sync, so that fsck finds a correct FSINFO sector
  // together with the clean bit set again.
  ASSERT_EQ(pf_setupfsi('A', PF_FSI_RECOUNT), 0);
  ASSERT_EQ(pf_sync('A', 0), 0);
  raw = read_file(img32);
  EXPECT_EQ(raw[fat + 7] & 0x08, 0x08);
  Cmd c2 = fsck(img32);
  EXPECT_EQ(c2.status, 0) << c2.out;
  EXPECT_EQ(pf_setupfsi('A', 99), -1);
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
}

TEST_F(Api, ClusterLinkSeeks) {
  Kit kit(img_);
  std::vector<uint8_t> d = pattern(300000, 5);
  ASSERT_TRUE(put("A:\\LINK.BIN", d));
  pf_file* f = pf_fopen("A:\\LINK.BIN", "r");
  ASSERT_NE(f, nullptr);
  std::vector<uint32_t> buf(64);
  // Room for 64 entries, one for every fourth cluster. The file has 147 clusters of 2 KiB and
  // needs 37 entries, so the table covers all of it.
  pf_cluster_link link{buf.data(), 64, 4};
  ASSERT_EQ(pf_fsetclstlink(f, 1, &link), 0);
  // Jumps back and forth, since a plain chain walk can only go forward. Position 150000 lies in
  // cluster 73; entry 18 stands for cluster 72, one step before it.
  for (uint64_t pos : {299000ull, 5ull, 150000ull, 2048ull, 298000ull, 0ull}) {
    ASSERT_EQ(pf_fsetpos(f, pos), 0);
    uint8_t b[512];
    uint32_t n = pf_fread(b, 1, 512, f);
    ASSERT_EQ(n, std::min<uint64_t>(512, d.size() - pos));
    EXPECT_TRUE(std::equal(b, b + n, d.begin() + pos)) << pos;
  }
  EXPECT_EQ(buf[1], buf[0] + 4);  // every fourth cluster of a contiguous file
  // Switching the link off needs no table, switching it on does. It is released here while buf
  // still exists.
  EXPECT_EQ(pf_fsetclstlink(f, 0, nullptr), 0);
  EXPECT_EQ(pf_fsetclstlink(f, 1, nullptr), -1);
  pf_fclose(f);
}

TEST_F(Api, OpenFileLimitsAndUnmount) {
  Kit kit(img_);
  ASSERT_TRUE(put("A:\\S.TXT", {'x'}));
  std::vector<pf_file*> open;
  for (int i = 0; i < PF_MAX_FILES; ++i) {
    pf_file* f = pf_fopen("A:\\S.TXT", "r");
    ASSERT_NE(f, nullptr);
    open.push_back(f);
  }
  EXPECT_EQ(pf_fopen("A:\\S.TXT", "r"), nullptr);
  EXPECT_EQ(pf_errnum(), PF_ENFILE);
  // Frees a place for the writer, which takes it again; the second close below makes room once
  // more. Without that, the next open would fail with PF_ENFILE before the lock on writers could
  // be seen.
  pf_fclose(open.back());
  open.pop_back();
  pf_file* w = pf_fopen("A:\\S.TXT", "r+");
  ASSERT_NE(w, nullptr);
  pf_fclose(open.back());
  open.pop_back();
  EXPECT_EQ(pf_fopen("A:\\S.TXT", "a"), nullptr);  // one writer at a time
  EXPECT_EQ(pf_errnum(), PF_ELOCK);
  EXPECT_EQ(pf_remove("A:\\S.TXT"), -1);
  EXPECT_EQ(pf_errnum(), PF_EBUSY);
  EXPECT_EQ(pf_unmount('A', PF_UNMOUNT_NORMAL), -1);
  EXPECT_EQ(pf_errnum(), PF_EBUSY);
  // Force succeeds where the normal unmount was refused, and it invalidates the handles: the
  // writer's next request gets PF_EBADF.
  EXPECT_EQ(pf_unmount('A', PF_UNMOUNT_FORCE), 0);
  EXPECT_EQ(pf_fwrite("y", 1, 1, w), 0u);
  EXPECT_EQ(pf_errnum(), PF_EBADF);
}

// A forced unmount (the card manager's `cardmgr unmount`) with a file still
// open for writing: what was written reaches the medium with the file's
// length, as an outside reader sees it, and the volume is clean.
TEST_F(Api, ForcedUnmountKeepsWhatAnOpenFileWrote) {
  require_tools({"mcopy"});
  const std::vector<uint8_t> data = pattern(150000, 7);
  {
    Kit kit(img_);
    pf_file* w = pf_fopen("A:\\OPEN.BIN", "w");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(pf_fwrite(data.data(), 1, static_cast<uint32_t>(data.size()), w), data.size());
    // There is no pf_fclose before this, so the unmount itself has to write the cached data, the
    // chain and the file's length.
    EXPECT_EQ(pf_unmount('A', PF_UNMOUNT_FORCE), 0);
  }
  fsck_clean();
  const std::string out = dir_ + "/open.bin";
  const Cmd c = mcopy_out(img_, 0, "OPEN.BIN", out);
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_TRUE(read_file(out) == data);
}

}  // namespace
}  // namespace fat_test

namespace fat_test {
namespace {

// Drives without a medium, as the firmware's empty-drive driver gives them:
// a disk and a partition for the kit, no sectors.
int32_t empty_ok(pdm_disk* d) { return d ? 0 : -1; }
// Setting and clearing the changed state is all that the start and end of such a drive do; both
// reject a null disk.
int32_t empty_init(pdm_disk* d) { return d ? pdm_disk_set_changed(d) : -1; }
int32_t empty_fin(pdm_disk* d) { return d ? pdm_disk_clear_changed(d) : -1; }
int32_t empty_format(pdm_disk*, const char*) { return -1; }
// Transfers fail without a medium, which is what makes the mount in the test below end in PF_EIO.
int32_t empty_read(pdm_disk*, uint8_t*, uint32_t, uint32_t, uint32_t*) { return -1; }
int32_t empty_write(pdm_disk*, const uint8_t*, uint32_t, uint32_t, uint32_t*) { return -1; }
int32_t empty_info(pdm_disk*, pdm_disk_info*) { return 0; }
// The initializer is positional, so the functions must stay in the order of the table's fields.
// empty_ok fills two of them.
const pdm_driver_table kEmpty = {empty_init,   empty_fin,  empty_ok,    empty_ok,
                                 empty_format, empty_read, empty_write, empty_info};
// Called by the disk manager to learn the driver. It hands out a pointer to the table, which
// therefore has static lifetime.
int32_t empty_entry(pdm_init_record* out, uintptr_t ext) {
  out->table = &kEmpty;
  out->extension = ext;
  return 0;
}

TEST(Attach, ThirteenDrivesWithEmptyOnes) {
  require_tools({"mkfs.fat"});
  std::string dir = temp_dir(), img = dir + "/d.img";
  make_image(img, 4u << 20);
  ASSERT_EQ(run("mkfs.fat -F 12 '" + img + "'").status, 0);
  pdm_init_diskmanager();
  pf_init_prfile2(nullptr, nullptr);
  auto sd = pf_img::ImageDrive::open(img, pf_img::Options{});
  ASSERT_TRUE(sd);
  pf_drive_entry entries[13] = {};
  // One element more than there are drives: the last stays null and ends the list.
  pf_drive_entry* list[14] = {};
  for (int i = 0; i < 13; ++i) {
    if (i == 3) {
      list[i] = sd->entry();  // D: has the card
      continue;
    }
    pdm_disk* disk = nullptr;
    pdm_disk_open o{empty_entry, static_cast<uintptr_t>(i)};
    ASSERT_EQ(pdm_open_disk(&o, &disk), 0);
    ASSERT_EQ(pdm_open_partition(disk, 0, &entries[i].partition), 0);
    list[i] = &entries[i];
  }
  // Attaching succeeds although twelve of the drives have no medium; the failure comes with the
  // mount.
  ASSERT_EQ(pf_attach(list), 0);
  for (int i = 0; i < 13; ++i) {
    // Letters follow the position in the list: index 3 gives 'D' and index 12 gives 'M', so 'N' is
    // the first one without a drive.
    EXPECT_EQ(list[i]->drive_letter, 'A' + i);
    EXPECT_TRUE(list[i]->drive_flags & PF_DRIVE_ATTACHED);
  }
  EXPECT_EQ(pf_mount('A'), -1);
  EXPECT_EQ(pf_errnum(), PF_EIO);
  EXPECT_EQ(pf_format('B', ""), -1);
  ASSERT_EQ(pf_mount('D'), 0) << pf_errnum();
  EXPECT_TRUE(put("D:\\ON THE CARD.TXT", pattern(10, 1)));
  EXPECT_EQ(pf_fopen("M:\\X.TXT", "w"), nullptr);
  EXPECT_EQ(pf_fopen("N:\\X.TXT", "w"), nullptr);  // not attached
  EXPECT_EQ(pf_errnum(), PF_EINVAL);
  EXPECT_EQ(pf_unmount('D', 0), 0);
}

}  // namespace
}  // namespace fat_test

namespace fat_test {
namespace {

void clock_2024(pf_sys_date* d, pf_sys_time* t) {
  *d = pf_sys_date{2024, 5, 6};
  *t = pf_sys_time{7, 8, 11, 1, 128, 540};
}

TEST(TimeStamps, FromTheDateTimeFunction) {
  require_tools({"mkfs.fat", "mdir"});
  std::string dir = temp_dir(), img = dir + "/t.img";
  make_image(img, 4u << 20);
  ASSERT_EQ(run("mkfs.fat -F 12 '" + img + "'").status, 0);
  {
    Kit kit(img);
    pf_set_date_time_func(clock_2024);
    ASSERT_TRUE(put("A:\\STAMP.TXT", pattern(10, 1)));
    pf_stat st;
    ASSERT_EQ(pf_fstat("A:\\STAMP.TXT", &st), 0);
    // The year counts from 1980, so 2024 is stored as 44, above the month and day.
    EXPECT_EQ(st.mod_date, (44 << 9) | (5 << 5) | 6);
    // Seconds are stored halved: 11 becomes 5 and loses one second. create_fine counts units of 10
    // ms and brings it back, 100 for the odd second plus 1, giving 101.
    EXPECT_EQ(st.mod_time, (7 << 11) | (8 << 5) | 5);
    EXPECT_EQ(st.create_fine, 101);  // the odd second and 10 ms
    // The function applies to the whole kit, so it is removed again to keep this fixed time out of
    // other tests.
    pf_set_date_time_func(nullptr);
    ASSERT_EQ(pf_unmount('A', 0), 0);
  }
  Cmd m = run("mdir -i '" + img + "' ::/STAMP.TXT");
  EXPECT_NE(m.out.find("2024-05-06"), std::string::npos) << m.out;
}

}  // namespace
}  // namespace fat_test
