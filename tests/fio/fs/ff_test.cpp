// The file API on image drives of each kind: open modes, reads and writes
// across cluster boundaries, seeks, sync, the last error, byte and UTF-16
// paths per task, -5 for a drive without a back end and -2 for bad
// arguments; wildcard copies and moves checked with mtools; formats; the
// ROMFS drive Z:.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/fs/romfs.h"
#include "tests/fio/fs_tool.h"
#include "tests/fio/ff_rig.h"
#include "tests/support/test_tasks.h"

namespace {

using fstest::have_tool;
using fstest::run;

// A linear congruential generator with a fixed seed: the same n and seed give the same bytes on
// each run. The multiplication wraps modulo 2^32 as unsigned arithmetic, and bits 16 to 23 of the
// state become the output byte.
std::string pattern_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

// A failed open returns a marker string instead of stopping the test, so the caller's comparison
// fails and prints the reason. The item size is 1, so ff_fread's item count is a byte count. The
// loop ends at the first 0, so a read that stops early shows up as contents that are too short.
std::string read_all(const char* path) {
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) return "<open failed>";
  std::string out;
  char buf[777];  // not a divisor of the cluster size
  for (uint32_t n; (n = ff_fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ff_fclose(f);
  return out;
}

// ff_fclose stands first in the final condition so that the handle is closed even after a short
// write. Success needs both a clean close and the full byte count.
bool write_file(const char* path, const std::string& data, const char* mode = "w") {
  FF_FILE* f = ff_fopen(path, mode);
  if (!f) return false;
  const uint32_t n = ff_fwrite(data.data(), 1, static_cast<uint32_t>(data.size()), f);
  return ff_fclose(f) == 0 && n == data.size();
}

// mdir's listing of a directory of an image (names only, upper case).
std::string mdir(const std::string& image, const std::string& dir) {
  // With -b mdir prints one full path per line and no header, which lets callers compare the whole
  // output. Errors are merged into the same string, so a failed listing appears in the mismatch.
  const auto r = run("MTOOLS_SKIP_CHECK=1 mdir -b -i " + image + " ::" + dir + " 2>&1");
  return r.output;
}

// Returns void because the ASSERT macros require it; a failure is recorded against the calling
// test, while the return leaves only this helper. The same two packages supply the other tools
// used below: fsck.fat comes with dosfstools and mtype with mtools.
void need_tools() {
  ASSERT_TRUE(have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ASSERT_TRUE(have_tool("mdir")) << "mdir (mtools) is needed for this test";
}

// ---- files on each FAT kind ------------------------------------------------

struct KindCase {
  // Serves as the image's file name and as the suffix of the test's name, so it must be unique
  // among the cases and hold only characters googletest accepts there (letters, digits,
  // underscore).
  const char* name;
  char letter;
  // The FAT width as text, passed both to the format of the image and to the rig when the image is
  // attached; the two must agree.
  const char* fat;
  uint32_t mib;
};

class FileApiOnDrive : public testing::TestWithParam<KindCase> {};

TEST_P(FileApiOnDrive, OpenModesReadsWritesSeeksAndSync) {
  need_tools();
  const KindCase& c = GetParam();
  ffrig::reset();
  const std::string img = ffrig::mkfs(std::string(c.name) + ".img", c.mib, c.fat);
  ffrig::add_image(c.letter, img, c.fat);
  const std::string root = std::string(1, c.letter) + ":\\";
  const std::string file = root + "DATA.BIN";
  std::string data;
  // Code inside the lambda runs on the booted system, and the host tools look at the image only
  // after boot returns. An ASSERT in here leaves just the lambda, so the host checks still run.
  // `data` lives outside because the mtype comparison needs its final value.
  ffrig::boot([&] {
    FF_DEVINFO dev{};
    ASSERT_EQ(ff_getdev(c.letter, &dev), 0);
    EXPECT_EQ(dev.kind, uint32_t(FF_KIND_FAT));
    // Taken from the mounted drive rather than fixed, so the boundary offsets below fit whatever
    // cluster size the image was formatted with.
    const uint32_t cluster = dev.bytes_per_sector * dev.sectors_per_cluster;
    ASSERT_GT(cluster, 0u);
    EXPECT_EQ(dev.total_clusters, dev.fat.total_clusters);
    // Three clusters and a bit, written in pieces that straddle boundaries.
    data = pattern_bytes(3 * cluster + 123, c.letter);
    FF_FILE* f = ff_fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // With 2048-byte clusters, for example, the data is 3 * 2048 + 123 = 6267 bytes: six writes of
    // 1000 and a last one of 267. The third write covers offsets 2000 to 2999 and so crosses the
    // boundary at 2048.
    for (size_t at = 0; at < data.size(); at += 1000) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(1000, data.size() - at));
      ASSERT_EQ(ff_fwrite(data.data() + at, 1, n, f), n);
    }
    EXPECT_EQ(ff_fsync(f), 0);
    EXPECT_EQ(ff_ftell(f), int64_t(data.size()));
    EXPECT_EQ(ff_fclose(f), 0);
    EXPECT_EQ(read_all(file.c_str()), data);
    // Seeks: to the end, from the end, past the end, a bad whence.
    f = ff_fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ff_feof(f), 0);
    EXPECT_EQ(ff_fseek(f, 0, 2), 0);
    EXPECT_EQ(ff_ftell(f), int64_t(data.size()));
    // End of file depends on the position alone: it is reported right after the seek, before any
    // read has come up short. C's feof differs, since there a successful fseek clears the
    // indicator.
    EXPECT_EQ(ff_feof(f), 1);
    EXPECT_EQ(ff_fseek(f, -10, 2), 0);
    char tail[32];
    // Asks for 32 bytes with 10 left. The short count is the normal result at the end of a file,
    // not an error.
    EXPECT_EQ(ff_fread(tail, 1, sizeof tail, f), 10u);
    EXPECT_EQ(std::string(tail, 10), data.substr(data.size() - 10));
    EXPECT_EQ(ff_fseek(f, int64_t(cluster) - 5, 0), 0);
    EXPECT_EQ(ff_fseek(f, 3, 1), 0);
    // cluster - 5 plus 3 is cluster - 2, so the 4-byte read that follows takes two bytes from each
    // side of the first boundary. It is requested as one item of 4 bytes, hence the count of 1.
    EXPECT_EQ(ff_ftell(f), int64_t(cluster) - 2);
    EXPECT_EQ(ff_fread(tail, 4, 1, f), 1u);
    EXPECT_EQ(std::string(tail, 4), data.substr(cluster - 2, 4));
    // Seeking beyond the end succeeds, and it is the read that returns nothing. Only an unknown
    // whence or a negative target makes the seek itself fail.
    EXPECT_EQ(ff_fseek(f, 5000, 2), 0);
    EXPECT_EQ(ff_fread(tail, 1, 1, f), 0u);
    EXPECT_EQ(ff_fseek(f, 0, 3), -1);
    EXPECT_EQ(ff_fseek(f, -1, 0), -1);
    FF_STAT st{};
    EXPECT_EQ(ff_fstat_handle(f, &st), 0);
    // The seek 5000 bytes past the end must not have changed the size of the file.
    EXPECT_EQ(st.size, data.size());
    EXPECT_EQ(ff_fclose(f), 0);
    // Append, then read and write.
    ASSERT_TRUE(write_file(file.c_str(), "TAIL", "a"));
    data += "TAIL";
    f = ff_fopen(file.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    // "r+" starts at offset 0 and keeps the old contents: four bytes are overwritten in place and
    // the size stays the same, which the next ff_fstat confirms.
    ASSERT_EQ(ff_fwrite("HEAD", 1, 4, f), 4u);
    EXPECT_EQ(ff_fclose(f), 0);
    data.replace(0, 4, "HEAD");
    EXPECT_EQ(ff_fstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.kind, uint32_t(FF_KIND_FAT));
    EXPECT_EQ(st.size, data.size());
    // 0x10 is the directory bit of a FAT attribute byte.
    EXPECT_EQ(st.attr & 0x10, 0);
    // "r" of a missing file, and the kit's reason.
    EXPECT_EQ(ff_fopen((root + "NONE.BIN").c_str(), "r"), nullptr);
    // Read straight after the failed open, before another file call can replace the reason.
    EXPECT_EQ(pf_errnum(), PF_ENOENT);
    EXPECT_EQ(ff_fstat((root + "NONE.BIN").c_str(), &st), -1);
    EXPECT_EQ(ff_remove(file.c_str()), 0);
    EXPECT_EQ(ff_fstat(file.c_str(), &st), -1);
    // The file has just been removed, so it is written again to give mtype and fsck.fat something
    // to check after the boot.
    ASSERT_TRUE(write_file(file.c_str(), data));
    EXPECT_EQ(ff_sync_drive(c.letter, 0), 0);
  });
  // What the kit wrote is what a PC reads.
  const auto out = run("MTOOLS_SKIP_CHECK=1 mtype -i " + img + " ::DATA.BIN");
  EXPECT_EQ(out.status, 0) << out.output;
  // Compares to a bool so that a mismatch prints the size and not several kilobytes of binary
  // data.
  EXPECT_EQ(out.output == data, true) << "mtype gives " << out.output.size() << " bytes";
  // -n checks without writing to the image; a non-zero status means that errors were found.
  const auto fsck = run("fsck.fat -n " + img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileApiOnDrive,
                         testing::Values(KindCase{"InternalFat32", 'A', "32", 40}, KindCase{"CardFat16", 'D', "16", 20},
                                         KindCase{"SecondFat12", 'G', "12", 4}),
                         [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// ---- handles, arguments, unsupported drives -------------------------------

TEST(FileApi, TwentyHandlesThenNone) {
  need_tools();
  ffrig::reset();
  ffrig::add_image('A', ffrig::mkfs("handles.img", 40));
  ffrig::boot([] {
    std::vector<FF_FILE*> open;
    // Each file is opened for writing and stays open, so the table is full when the loop ends. The
    // open after it must return null, and closing a single handle must be enough to make the same
    // open succeed.
    for (int i = 0; i < FF_MAX_FILES; ++i) {
      const std::string p = "A:\\F" + std::to_string(i) + ".TXT";
      open.push_back(ff_fopen(p.c_str(), "w"));
      ASSERT_NE(open.back(), nullptr) << i;
    }
    EXPECT_EQ(ff_fopen("A:\\LAST.TXT", "w"), nullptr);
    EXPECT_EQ(ff_fclose(open.back()), 0);
    open.pop_back();
    FF_FILE* again = ff_fopen("A:\\LAST.TXT", "w");
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(ff_fclose(again), 0);
    for (FF_FILE* f : open) EXPECT_EQ(ff_fclose(f), 0);
    // A dropped handle answers as a handle of no back end.
    FF_FILE* f = ff_fopen("A:\\F0.TXT", "r");
    ASSERT_NE(f, nullptr);
    // Drives are numbered from A = 0. The handle pointer is still usable as an argument
    // afterwards: reads return 0 because they report a count, while seek and close can return the
    // -5.
    ff_drop_drive_handles(0);
    char b[4];
    EXPECT_EQ(ff_fread(b, 1, 4, f), 0u);
    EXPECT_EQ(ff_fseek(f, 0, 0), -5);
    EXPECT_EQ(ff_fclose(f), -5);
  });
}

// The test attaches no image, yet many rows name drive A:. Getting -2 there means that the bad
// argument decided the result, not the state of the drive.
TEST(FileApi, BadArgumentsGiveMinusTwo) {
  ffrig::reset();
  ffrig::boot([] {
    FF_STAT st{};
    FF_DTA* d = new FF_DTA;
    FF_DEVINFO dev{};
    FF_VOLINFO vol{};
    uint32_t n = 0;
    struct Row {
      const char* what;
      int rc;
    };
    // The calls run while the array is being initialised, in row order; the loop below only
    // compares the stored results. To add a case, add a row with a label that identifies it in the
    // failure message.
    const Row rows[] = {
        {"fstat NULL path", ff_fstat(nullptr, &st)},
        {"fstat empty path", ff_fstat("", &st)},
        {"fstat NULL record", ff_fstat("A:\\X", nullptr)},
        {"chdir empty", ff_chdir("")},
        {"remove NULL", ff_remove(nullptr)},
        {"mkdir empty", ff_mkdir("")},
        {"rename empty name", ff_rename("A:\\X", "")},
        {"fsfirst NULL record", ff_fsfirst("A:\\*", 0x7f, nullptr)},
        {"fsnext NULL", ff_fsnext(nullptr)},
        {"fclose NULL", ff_fclose(nullptr)},
        {"fseek NULL", ff_fseek(nullptr, 0, 0)},
        {"ftell NULL", static_cast<int>(ff_ftell(nullptr))},
        {"feof NULL", ff_feof(nullptr)},
        {"fsync NULL", ff_fsync(nullptr)},
        {"getdev NULL", ff_getdev('A', nullptr)},
        {"getvol NULL", ff_getvol('A', nullptr)},
        {"format NULL", ff_format('d', nullptr)},
        {"format 128 characters", ff_format('d', std::string(128, 'x').c_str())},
        {"label NULL", ff_set_volume_label('A', nullptr)},
        {"cleandir NULL count", ff_cleandir("A:\\", "*", 0x20, nullptr)},
    };
    for (const Row& r : rows) EXPECT_EQ(r.rc, -2) << r.what;
    // These calls return a pointer or an item count and have no way to return -2, so bad arguments
    // show as null or 0.
    EXPECT_EQ(ff_fopen(nullptr, "r"), nullptr);
    EXPECT_EQ(ff_fopen("A:\\X", nullptr), nullptr);
    EXPECT_EQ(ff_fread(nullptr, 1, 1, nullptr), 0u);
    (void)dev;
    (void)vol;
    (void)n;
    delete d;
  });
}

TEST(FileApi, DriveOfNoBackEndGivesMinusFive) {
  ffrig::reset();
  // The slot is filled in directly instead of through add_image, because the drive has to report a
  // type that the file layer has no back end for. Index 3 is D:, counting from A: = 0.
  ffrig::slots[3].type = FS_TYPE_UDF;  // D: reports a UDF medium
  ffrig::slots[3].image = "";
  ffrig::boot([] {
    FF_STAT st{};
    FF_DTA* d = new FF_DTA;
    FF_DEVINFO dev{};
    FF_VOLINFO vol{};
    uint32_t n = 0;
    uint8_t attr = 0;
    struct Row {
      const char* what;
      int rc;
    };
    // As in the table above, the calls are made during initialisation. The paths and arguments are
    // well formed, so -5 comes from the drive's type and not from an argument check.
    const Row rows[] = {
        {"chdir", ff_chdir("D:\\")},
        {"fstat", ff_fstat("D:\\X", &st)},
        {"remove", ff_remove("D:\\X")},
        {"mkdir", ff_mkdir("D:\\X")},
        {"rmdir", ff_rmdir("D:\\X")},
        {"rename", ff_rename("D:\\X", "Y")},
        {"move", ff_move("D:\\X", "D:\\Y")},
        {"fsfirst", ff_fsfirst("D:\\*", 0x7f, d)},
        {"chmod_path", ff_chmod_path("D:\\X", 1)},
        {"getattr", ff_getattr("D:\\X", &attr)},
        {"cleandir", ff_cleandir("D:\\", "*", 0x20, &n)},
        {"getdev", ff_getdev('D', &dev)},
        {"getvol", ff_getvol('d', &vol)},
        {"label", ff_set_volume_label('D', "X")},
        {"sync", ff_sync_drive('D', 0)},
        {"drive mode", ff_set_drive_mode('D', 0x80)},
        {"cinsert", ff_cinsert("D:\\X", 0, 1)},
        {"divide", ff_divide("D:\\X", "D:\\Y", 0)},
    };
    for (const Row& r : rows) EXPECT_EQ(r.rc, -5) << r.what;
    EXPECT_EQ(ff_fopen("D:\\X", "w"), nullptr);
    // A search record that no search filled.
    memset(d, 0, sizeof *d);
    // The pointer is valid, so this is not the -2 that a null record gives; a record without a
    // search in it is treated like a drive without a back end.
    EXPECT_EQ(ff_fsnext(d), -5);
    delete d;
  });
}

// ---- code modes ------------------------------------------------------------

TEST(FileApi, ByteAndUtf16PathsPerTask) {
  need_tools();
  ffrig::reset();
  ffrig::add_image('A', ffrig::mkfs("modes.img", 40));
  ffrig::boot([] {
    ID self = 0;
    get_tid(&self);
    EXPECT_EQ(fs_get_codemode(), 0);
    // 99 is a result none of the calls should give, so a value left unset by the other task fails
    // the checks below.
    int wide_rc = 99, wide_rel = 99, byte_in_wide_task = 99;
    // The lambda writes to this frame's locals by reference, and they are checked as soon as spawn
    // returns. The test therefore depends on the new task having finished by then.
    ID wide_task = testtasks::spawn(5, [&] {
      EXPECT_EQ(fs_set_codemode(1), 0);
      EXPECT_EQ(fs_get_codemode(), 1);
      // No UTF-16 current directory yet: a relative path names no drive.
      FF_STAT st{};
      wide_rel = ff_fstat(u"X.TXT", &st);
      const char16_t* p = u"A:\\Wide name.txt";
      FF_FILE* f = ff_fopen(p, "w");
      wide_rc = f ? static_cast<int>(ff_fwrite("wide", 1, 4, f)) : -100;
      if (f) ff_fclose(f);
      // The same bytes as a byte path name no drive in this task.
      byte_in_wide_task = ff_fstat("A:\\x", &st);
      // An absolute change of directory gives the task its UTF-16 current directory, after which
      // the same kind of relative path that failed above is found.
      EXPECT_EQ(ff_chdir(u"A:\\"), 0);
      EXPECT_EQ(ff_fstat(u"Wide name.txt", &st), 0);
    });
    ASSERT_GT(wide_task, 0);
    EXPECT_EQ(wide_rc, 4);
    EXPECT_EQ(wide_rel, -1);
    EXPECT_EQ(byte_in_wide_task, -1);
    EXPECT_EQ(fs_get_task_codemode(wide_task), 1);
    EXPECT_EQ(fs_get_codemode(), 0);  // this task kept byte paths
    FF_DTA* d = new FF_DTA;
    // The file created through a UTF-16 path is found by a byte-mode search, with a pattern in
    // upper case. The long name comes back in the searching task's mode, here as bytes, with its
    // original case.
    ASSERT_EQ(ff_fsfirst("A:\\WIDE*.TXT", 0x7f, d), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(d->long_name), "Wide name.txt");
    delete d;
    // Setting the mode for an ID that is not accepted fails, but asking for it gives 0, the byte
    // mode, rather than an error.
    EXPECT_EQ(fs_set_task_codemode(96, 1), -1);
    EXPECT_EQ(fs_get_task_codemode(96), 0);
    EXPECT_EQ(fs_set_task_codemode(self, 5), 0);
    EXPECT_EQ(fs_get_codemode(), 1);  // 5 & 3
    fs_set_all_codemode(0);
    // The change to all tasks also replaces the 1 that the other task had set for itself.
    EXPECT_EQ(fs_get_task_codemode(wide_task), 0);
    // Handlers are in byte mode whatever the tasks use.
    fs_set_all_codemode(1);
    // Mode 1 is set for all tasks first; otherwise the 0 expected here could simply be the mode of
    // the interrupted task.
    int in_handler = -1;
    testtasks::in_handler([&] { in_handler = fs_get_codemode(); });
    EXPECT_EQ(in_handler, 0);
    fs_set_all_codemode(0);
  });
}

TEST(FileApi, CurrentDirectoryAndRelativePaths) {
  need_tools();
  ffrig::reset();
  ffrig::add_image('A', ffrig::mkfs("cwd.img", 40));
  ffrig::add_image('D', ffrig::mkfs("cwd_d.img", 20, "16"), "16");
  ffrig::boot([] {
    EXPECT_EQ(ff_mkdir("A:\\DCIM"), 0);
    EXPECT_EQ(ff_mkdir("A:\\DCIM\\100MEDIA"), 0);
    EXPECT_EQ(ff_chdir("A:\\DCIM"), 0);
    EXPECT_EQ(ff_chdir("100MEDIA"), 0);
    char cwd[FF_CWD_UNITS];
    ff_get_cwd(cwd);
    // The stored directory ends in a backslash, although neither ff_chdir call passed one.
    EXPECT_STREQ(cwd, "A:\\DCIM\\100MEDIA\\");
    ASSERT_TRUE(write_file("REL.TXT", "relative"));
    // Written by a relative name and read by the absolute one, which shows where the relative path
    // was resolved.
    EXPECT_EQ(read_all("A:\\DCIM\\100MEDIA\\REL.TXT"), "relative");
    EXPECT_EQ(ff_chdir(".."), 0);
    ff_get_cwd(cwd);
    EXPECT_STREQ(cwd, "A:\\DCIM\\");
    EXPECT_EQ(ff_chdir("NOWHERE"), -1);
    EXPECT_EQ(ff_chdir("D:\\"), 0);
    // 3 is D: counted from A: = 0; changing to a path with a drive letter also changes the current
    // drive.
    EXPECT_EQ(ff_get_current_drive(), 3);
    EXPECT_EQ(ff_chdir(std::string(300, 'x').c_str()), -1);  // does not fit
  });
}

// ---- last error, copies and moves -----------------------------------------

TEST(FileApi, WildcardCopyAndMoveCheckedWithMdir) {
  need_tools();
  ffrig::reset();
  const std::string a = ffrig::mkfs("copy_a.img", 40);
  const std::string d = ffrig::mkfs("copy_d.img", 20, "16");
  ffrig::add_image('A', a);
  ffrig::add_image('D', d, "16");
  const std::string big = pattern_bytes(300 * 1024, 7);  // more than one copy buffer
  ffrig::boot([&] {
    ASSERT_EQ(ff_mkdir("D:\\DCIM"), 0);
    ASSERT_EQ(ff_mkdir("A:\\BACKUP"), 0);
    for (int i = 1; i <= 5; ++i)
      ASSERT_TRUE(write_file(("D:\\DCIM\\IMG_000" + std::to_string(i) + ".JPG").c_str(), i == 3 ? big : "jpeg"));
    ASSERT_TRUE(write_file("D:\\DCIM\\NOTE.TXT", "note"));
    // The destination's last component is ignored for a wildcard source.
    EXPECT_EQ(ff_copy("D:\\DCIM\\*.JPG", "A:\\BACKUP\\X"), 0);
    EXPECT_EQ(read_all("A:\\BACKUP\\IMG_0003.JPG"), big);
    EXPECT_EQ(ff_copy("D:\\DCIM\\NOTE.TXT", "A:\\NOTE.TXT"), 0);
    // A wildcard that matches no file counts as success, so callers cannot tell from the result
    // whether something was copied.
    EXPECT_EQ(ff_copy("D:\\DCIM\\*.PNG", "A:\\BACKUP"), 0);  // nothing matches
    // Move across drives: copy, then remove the sources.
    EXPECT_EQ(ff_mv("D:\\DCIM\\*.JPG", "A:\\"), 0);
    // A "*" in the destination.
    EXPECT_EQ(ff_mv("D:\\DCIM\\NOTE.TXT", "A:\\*.TXT"), -1);
    int code = 0, detail = 0;
    // Must follow the failed move directly, since it reports on the last failure. NOTE.TXT is
    // still in place after the refusal, and the rename below relies on that.
    ff_get_last_error(&code, &detail);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(detail, -1);
    EXPECT_STREQ(ff_strerror(detail), "internal ff_fs error");
    EXPECT_STREQ(ff_strerror(-5), "unknown file system type");
    // A rename on the same drive.
    EXPECT_EQ(ff_mv("D:\\DCIM\\NOTE.TXT", "MEMO.TXT"), 0);
  });
  EXPECT_EQ(mdir(a, "/BACKUP"),
            "::/BACKUP/IMG_0001.JPG\n::/BACKUP/IMG_0002.JPG\n::/BACKUP/IMG_0003.JPG\n"
            "::/BACKUP/IMG_0004.JPG\n::/BACKUP/IMG_0005.JPG\n");
  const std::string root = mdir(a, "/");
  // The root also holds the BACKUP directory, so the names are searched for instead of comparing
  // the whole listing.
  for (const char* n : {"NOTE.TXT", "IMG_0001.JPG", "IMG_0005.JPG"}) EXPECT_NE(root.find(n), std::string::npos) << root;
  EXPECT_EQ(mdir(d, "/DCIM"), "::/DCIM/MEMO.TXT\n");
  EXPECT_EQ(run("fsck.fat -n " + a).status, 0);
  EXPECT_EQ(run("fsck.fat -n " + d).status, 0);
}

TEST(FileApi, FailedCopyInAWildcardMoveRemovesNothing) {
  need_tools();
  ffrig::reset();
  const std::string a = ffrig::mkfs("mvfail_a.img", 40);
  const std::string d = ffrig::mkfs("mvfail_d.img", 20, "16");
  ffrig::add_image('A', a);
  ffrig::add_image('D', d, "16");
  ffrig::boot([&] {
    ASSERT_EQ(ff_mkdir("A:\\SRC"), 0);
    for (int i = 1; i <= 4; ++i)
      ASSERT_TRUE(write_file(("A:\\SRC\\F" + std::to_string(i) + ".DAT").c_str(), pattern_bytes(40000, i)));
    // Puts the four sources on their image before the failure is provoked on the other drive.
    EXPECT_EQ(ff_sync_drive('A', 0), 0);
    // The card is pulled while the third file is written.
    ffrig::slots[3].writes_left = 200;
    EXPECT_EQ(ff_mv("A:\\SRC\\*.DAT", "D:\\"), -1);
    EXPECT_TRUE(ffrig::slots[3].pulled);
    int code = 0, detail = 0;
    ff_get_last_error(&code, &detail);
    EXPECT_EQ(code, 3);
    for (int i = 1; i <= 4; ++i) {
      FF_STAT st{};
      EXPECT_EQ(ff_fstat(("A:\\SRC\\F" + std::to_string(i) + ".DAT").c_str(), &st), 0) << i;
    }
  });
  // The same condition checked from the host: the entries must exist in the image itself, not just
  // in what the running system reports.
  EXPECT_EQ(mdir(a, "/SRC"), "::/SRC/F1.DAT\n::/SRC/F2.DAT\n::/SRC/F3.DAT\n::/SRC/F4.DAT\n");
}

TEST(FileApi, OverlongNamesInCopiesAreRefused) {
  need_tools();
  ffrig::reset();
  ffrig::add_image('A', ffrig::mkfs("long.img", 40));
  ffrig::boot([] {
    // A directory path near the kit's limit and a long name in it.
    std::string dir = "A:";
    for (int i = 0; i < 3; ++i) {
      dir += "\\" + std::string(60, char('a' + i));
      ASSERT_EQ(ff_mkdir(dir.c_str()), 0) << dir.size();
    }
    const std::string file = dir + "\\" + std::string(10, 'f') + ".txt";
    ASSERT_TRUE(write_file(file.c_str(), "x"));
    // Source directory + a 255-character destination name: past 520.
    const std::string dst = "A:\\" + std::string(515, 'd') + "\\X";
    EXPECT_EQ(ff_copy((dir + "\\*.txt").c_str(), dst.c_str()), -1);
    EXPECT_EQ(ff_copy(file.c_str(), (std::string(600, 'z')).c_str()), -1);
    // Names with characters FAT forbids.
    for (const char* bad : {"A:\\a<b.txt", "A:\\a|b.txt", "A:\\a\"b.txt", "A:\\a?b.txt"})
      EXPECT_EQ(ff_fopen(bad, "w"), nullptr) << bad;
    // A FAT long name holds at most 255 characters, so this one fails by its length although each
    // character is allowed.
    EXPECT_EQ(ff_fopen((std::string("A:\\") + std::string(300, 'n')).c_str(), "w"), nullptr);
  });
}

// ---- cluster edits and reserved directories -------------------------------

TEST(FileApi, ClusterEditsAndReservedDirectories) {
  need_tools();
  ffrig::reset();
  const std::string img = fstest::scratch("edits.img");
  // mkfs.fat -C creates the image and refuses a file that already exists, so one left by an
  // earlier run has to go first.
  unlink(img.c_str());
  // -s 4 means four 512-byte sectors per cluster; the 2048s and the cluster counts below depend on
  // it. 40960 KiB gives about 20480 clusters, which is within the FAT16 range.
  ASSERT_EQ(run("mkfs.fat -F 16 -s 4 -C " + img + " 40960").status, 0);  // 2 KiB clusters
  ffrig::add_image('A', img, "16");
  const std::string data = pattern_bytes(5 * 2048, 3);
  ffrig::boot([&] {
    // 100 entries of 26-character names: 32-byte entries in byte mode (6
    // sectors, 2 clusters), 32 + 52 rounded to 96 bytes in UTF-16 mode (18
    // sectors, 5 clusters).
    EXPECT_EQ(ff_mkdir_reserve("A:\\RES8", 100, 26), 2);
    fs_set_codemode(1);
    EXPECT_EQ(ff_mkdir_reserve(u"A:\\RES16", 100, 26), 5);
    fs_set_codemode(0);
    // Divide a file at a cluster boundary, then combine it back.
    ASSERT_TRUE(write_file("A:\\MOVIE.MTS", data));
    // The last argument is a byte offset. Of the 10240 bytes, the first 4096 stay in MOVIE.MTS and
    // the other 6144 go to TAIL.MTS.
    EXPECT_EQ(ff_divide("A:\\MOVIE.MTS", "A:\\TAIL.MTS", 2 * 2048), 0) << pf_errnum();
    EXPECT_EQ(read_all("A:\\MOVIE.MTS"), data.substr(0, 2 * 2048));
    EXPECT_EQ(read_all("A:\\TAIL.MTS"), data.substr(2 * 2048));
    EXPECT_EQ(ff_combine("A:\\MOVIE.MTS", "A:\\TAIL.MTS"), 0) << pf_errnum();
    EXPECT_EQ(read_all("A:\\MOVIE.MTS"), data);
    // Removes one cluster at the front, so the file now starts at old offset 2048. Success is a
    // positive value here, while ff_divide and ff_combine return 0.
    EXPECT_GT(ff_cdelete("A:\\MOVIE.MTS", 0, 1), 0);
    EXPECT_EQ(read_all("A:\\MOVIE.MTS"), data.substr(2048));
    // The read-only drive has a back end, so the refusal is -1 and not the -5 of an unsupported
    // drive.
    EXPECT_EQ(ff_cinsert("Z:\\logo.bmp", 0, 1), -1);
  });
  const auto fsck = run("fsck.fat -n " + img);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// ---- formats ---------------------------------------------------------------

TEST(FileApi, FormatChecksTheMediumAndRefusesUdf) {
  need_tools();
  ffrig::reset();
  const std::string d = ffrig::mkfs("fmt_d.img", 64, "32");
  ffrig::add_image('D', d, "32");
  // Bytes 512 to 1023, read before the first boot so that the refused format can be compared with
  // them.
  const std::string before = fstest::read_file(d).substr(512, 512);
  ffrig::boot([&] { EXPECT_EQ(ff_format('d', "UDF"), -5); });
  EXPECT_NE(ffrig::log().find("UDF is not suppport, do nothing"), std::string::npos) << ffrig::log();
  // Sector 1 (FSINFO here) is untouched.
  EXPECT_EQ(fstest::read_file(d).substr(512, 512), before);
  // A second boot, because the image had to be read from the host between the refused format and
  // the real one.
  ffrig::boot([&] {
    EXPECT_EQ(ff_verify_medium('d'), 0);
    EXPECT_EQ(ff_format('d', "FAT32"), 0);
    ASSERT_TRUE(write_file("D:\\AFTER.TXT", "formatted"));
    EXPECT_EQ(ff_sync_drive('D', 0), 0);
  });
  const auto fsck = run("fsck.fat -n " + d);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_NE(mdir(d, "/").find("AFTER.TXT"), std::string::npos);
}

// ---- ROMFS drive -----------------------------------------------------------

TEST(FileApi, RomfsDriveReadsTheBuiltPartition) {
  ffrig::reset();
  // The expected contents come from the source tree, so the test compares the built partition with
  // the files it was made from. No FAT image is involved, and need_tools is not called.
  const std::string src = std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/romfs/";
  const std::string strings = fstest::read_file(src + "english/strings.txt");
  const std::string logo = fstest::read_file(src + "logo.bmp");
  ffrig::boot([&] {
    ASSERT_EQ(romfs_is_ready(), 1) << ffrig::log();
    EXPECT_EQ(read_all("Z:\\english\\strings.txt"), strings);
    // The drive letter may be in lower case and slashes may lean either way, while the names
    // themselves must match in case.
    EXPECT_EQ(read_all("z:/logo.bmp"), logo);
    EXPECT_EQ(read_all("Z:\\english\\..\\logo.bmp"), logo);
    EXPECT_EQ(ff_fopen("Z:\\English\\strings.txt", "r"), nullptr);  // case-sensitive
    // Opened for writing: read only.
    FF_FILE* f = ff_fopen("Z:\\logo.bmp", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ff_fwrite("x", 1, 1, f), 0u);
    EXPECT_EQ(ff_fseek(f, 0, 2), 0);
    EXPECT_EQ(ff_ftell(f), int64_t(logo.size()));
    EXPECT_EQ(ff_feof(f), 1);
    EXPECT_EQ(ff_fseek(f, 100, 1), 0);  // past the end
    char b[8];
    EXPECT_EQ(ff_fread(b, 1, 8, f), 0u);
    EXPECT_EQ(ff_fseek(f, 0, 3), -1);
    EXPECT_EQ(ff_fseek(f, -1, 0), -1);
    EXPECT_EQ(ff_fseek(f, 10, 0), 0);
    // Items: whole items only, clamped by the file's size.
    EXPECT_EQ(ff_fread(b, 4, 2, f), 2u);
    EXPECT_EQ(std::string(b, 8), logo.substr(10, 8));
    EXPECT_EQ(ff_fread(b, 0, 2, f), 0u);
    EXPECT_EQ(ff_fseek(f, int64_t(logo.size()) - 3, 0), 0);
    EXPECT_EQ(ff_fread(b, 2, 4, f), 1u);  // 3 bytes left: one whole item
    EXPECT_EQ(ff_fsync(f), -1);
    EXPECT_EQ(ff_fclose(f), 0);
    FF_STAT st{};
    EXPECT_EQ(ff_fstat("Z:\\english\\strings.txt", &st), 0);
    EXPECT_EQ(st.kind, uint32_t(FF_KIND_ROMFS));
    EXPECT_EQ(st.size, strings.size());
    EXPECT_EQ(ff_remove("Z:\\logo.bmp"), -1);
    EXPECT_EQ(ff_mkdir("Z:\\new"), -1);
    // Wildcard searches.
    FF_DTA* d = new FF_DTA;
    std::vector<std::string> names;
    // Attribute 0x11 is read-only (0x01) plus directory (0x10); such entries get a "/" so that the
    // list also checks which names are directories.
    for (int r = ff_fsfirst("Z:\\*", 0x7f, d); r == 0; r = ff_fsnext(d))
      names.push_back(std::string(reinterpret_cast<char*>(d->long_name)) + (d->attr == 0x11 ? "/" : ""));
    // Makes the comparison independent of the order in which the search returns entries. The
    // expected list must be in byte order too, with upper case before lower case, and needs an
    // update whenever the build adds or drops a resource.
    std::sort(names.begin(), names.end());
    // The resources, the graphics resource files and the camcorder's sounds the build makes.
    EXPECT_EQ(names, (std::vector<std::string>{"TouchCalibration_Center.jpg",
                                               "TouchCalibration_LT.jpg",
                                               "TouchCalibration_RB.jpg",
                                               "bitmaps.bin",
                                               "english/",
                                               "error_12k.pcm",
                                               "fonts.bin",
                                               "japanese/",
                                               "logo.bmp",
                                               "ok_12k.pcm",
                                               "pcba_black.jpg",
                                               "pcba_logo.jpg",
                                               "pcba_white.jpg",
                                               "power_on_generic.jpg",
                                               "poweroff_12k.pcm",
                                               "poweron_12k.pcm",
                                               "record_12k.pcm",
                                               "shutter1_12k.pcm",
                                               "shutter_12k.pcm",
                                               "strings.bin",
                                               "touch/"}));
    ASSERT_EQ(ff_fsfirst("Z:\\*\\strings.txt", 0x7f, d), -1);  // no wildcard directories
    ASSERT_EQ(ff_fsfirst("Z:\\touch\\t?rgets.*", 0x7f, d), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(d->short_name), "targets.txt");
    EXPECT_EQ(d->attr, 0x01);
    // The FAT encoding of 1 January 1980: year offset 0, month 1 in bits 5 to 8, day 1 in bits 0
    // to 4, so (1 << 5) | 1 = 0x21.
    EXPECT_EQ(d->date, 0x21);
    EXPECT_EQ(ff_fsnext(d), -1);
    EXPECT_EQ(ff_fsfirst("Z:\\logo.bmp", 0x7f, d), 0);  // exact name: once
    EXPECT_EQ(d->size, logo.size());
    EXPECT_EQ(ff_fsnext(d), -1);
    // "?" stands for any one character, the dot included. The pattern must cover the whole name,
    // so the prefix "logo.b" below finds nothing.
    EXPECT_EQ(ff_fsfirst("Z:\\logo?bmp", 0x7f, d), 0);
    EXPECT_EQ(ff_fsfirst("Z:\\logo.b", 0x7f, d), -1);
    EXPECT_EQ(ff_fsfirst("Z:\\l[o]go.bmp", 0x7f, d), -1);  // no expression characters
    // The current directory of Z:, and a relative open.
    EXPECT_EQ(ff_chdir("Z:\\japanese"), 0);
    char cwd[FF_CWD_UNITS];
    ff_get_cwd(cwd);
    EXPECT_STREQ(cwd, "Z:\\japanese\\");
    EXPECT_EQ(read_all("strings.txt"), fstest::read_file(src + "japanese/strings.txt"));
    EXPECT_EQ(ff_chdir("Z:\\nowhere"), -1);
    FF_DEVINFO dev{};
    EXPECT_EQ(ff_getdev('Z', &dev), 0);
    EXPECT_EQ(dev.kind, uint32_t(FF_KIND_ROMFS));
    EXPECT_GT(dev.total_clusters, 0u);
    FF_VOLINFO vol{};
    EXPECT_EQ(ff_getvol('Z', &vol), 0);
    // The newline is part of the label as the drive returns it.
    EXPECT_STREQ(vol.label, "tsr_romfs\n");
    // UTF-16 paths are narrowed; a unit above 0xff becomes '_'.
    fs_set_codemode(1);
    EXPECT_EQ(ff_fstat(u"Z:\\english\\strings.txt", &st), 0);
    // The last path becomes "strings_txt", which does not exist. The search below also shows that
    // names found on Z: are widened again for a task in UTF-16 mode.
    EXPECT_EQ(ff_fstat(u"Z:\\english\\strings\u4e00txt", &st), -1);
    ASSERT_EQ(ff_fsfirst(u"Z:\\touch\\*.txt", 0x7f, d), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(d->long_name)), u"targets.txt");
    fs_set_codemode(0);
    delete d;
  });
}

}  // namespace
