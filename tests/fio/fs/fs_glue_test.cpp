// The file-system start-up and drive state on the simulated camcorder core:
// which driver each of the thirteen letters gets, the command line's
// mixed-volume switch, names in Shift-JIS and time stamps from the calendar
// as a PC sees them, changed, cleared and write-protected media, formatting
// drives through their block drivers, the drive table of the file API, the
// empty-drive driver and the time stamps.
//
// The NAND and SD block drivers are played by the test: its drive set-ups
// put a disk-image file (the kit's image-file driver) on the letter, and its
// SD format builds the volume with the firmware's formatter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "kit/fat/include/pf_imgdrv.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/fs_empty.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/scardmgr.h"
#include "src/base/cmdline.h"
#include "src/base/task_name.h"
#include "src/drivers/irq.h"
#include "src/drivers/rtc.h"
#include "src/drivers/sys_timer.h"
#include "tests/fio/fs_tool.h"
#include "src/fio/fio_standin.h"

namespace {

using fstest::have_tool;
using fstest::run;

// ---- the test's block drivers and card manager --------------------------

struct Slot {
  // The path outlives a boot, so host tools can inspect the image after the drive is closed.
  std::string image;  // "" = the driver offers no drive
  pf_img::Options opt;
  // Owns the open image and the entry handed to the file system; boot() releases it once the
  // kernel run is over.
  std::unique_ptr<pf_img::ImageDrive> drive;
  int status_rc = 0;  // card manager: get_status result
  uint32_t partition_type = 0;
  int fsi_cache = 0;  // card manager: FSINFO cache state
};

// Indexed by drive number with A: as 0. It has FF_DRIVES elements, more than the thirteen start-up
// letters, because the card-manager double is also asked about letters such as Z:.
std::array<Slot, FF_DRIVES> g_slots;
std::vector<std::string> g_calls;  // driver and card-manager calls, in order
int g_codemode = 0;
bool g_hog_disks = false;  // the SD driver's set-up takes every free disk

// Opens the slot's image and returns the entry inside the ImageDrive. The slot keeps ownership, so
// the pointer is good only until the slot is reset or opened again. A null result, for no image or
// a failed open, means that the driver offers no drive.
pf_drive_entry* open_slot(int v) {
  Slot& s = g_slots[v];
  if (s.image.empty()) return nullptr;
  s.drive = pf_img::ImageDrive::open(s.image, s.opt);
  return s.drive ? s.drive->entry() : nullptr;
}

// Plays the format of an SD block driver: it parses the parameters, lays one FAT volume over the
// whole image, marks the medium changed and stores the new partition type for the card-manager
// double. A slot without an open image fails before anything is written.
int sd_format(int v, const char* params) {
  Slot& s = g_slots[v];
  if (!s.drive) return -1;
  // Static so that the two lambdas below can reach the drive without a capture, which keeps them
  // convertible to plain function pointers. It is set again on each call because the drive object
  // differs from boot to boot.
  static pf_img::ImageDrive* target;
  target = s.drive.get();
  fat_format_param p{};
  p.medium = 1;
  // The parser is given a writable copy, since params is const and may be null.
  std::string text = params ? params : "";
  const uint32_t total = target->total_sectors();
  // With 512-byte sectors, 2048 of them make 1 MiB, so the 300 MiB test image is passed as 300.
  int rc = fat_parse_format_param(total / 2048, text.data(), &p);
  if (rc == 0) {
    // The volume begins at sector 0 with no partition table in front, the same layout as the
    // mkfs.fat images, so fsck.fat can check the file without an offset. The end is inclusive,
    // hence total - 1.
    p.volume_start = 0;
    p.volume_sectors = total;
    p.partition_end = total - 1;
    p.heads = 255;
    p.sectors_per_track = 63;
    auto wr = [](const uint8_t* b, uint32_t f, uint32_t n) {
      uint32_t done = 0;
      return static_cast<int>(target->write(b, f, n, &done));
    };
    auto rd = [](uint8_t* b, uint32_t f, uint32_t n) {
      uint32_t done = 0;
      return static_cast<int>(target->read(b, f, n, &done));
    };
    rc = fat_format_volume(&p, 0, wr, rd);
  }
  // Done after a failed format too, since sectors may have been written by then. The mark makes
  // the kit mount the medium afresh instead of relying on what it knew of the old volume.
  pdm_disk_set_changed(target->disk());
  // standin_scardmgr_get_status reports this type, so a status query after the format sees the FAT
  // type the formatter chose, or 0 if it failed.
  s.partition_type = rc == 0 ? p.partition_type : 0;
  return rc;
}

// Where there is no empty-drive descriptor for a letter it is not on the
// empty-drive driver.
bool is_empty_drive(int v, const pf_drive_entry* e) { return v < EMPTY_DRIVE_COUNT && e == empty_drive_descriptor(v); }

std::string g_log;
// The length is passed separately, so the text is appended without relying on a terminator.
void capture_log(const char* s, unsigned n) { g_log.append(s, n); }

// Writes a boot tag list with the command line into DRAM and captures it.
void set_cmdline(const std::string& text) {
  constexpr uint32_t kTags = 0xc0000100u;
  auto put32 = [](uint32_t at, uint32_t v) { std::memcpy(dram_ptr(at), &v, 4); };
  uint32_t p = kTags;
  // A tag's size counts 32-bit words including its two header words: 5 words are 20 bytes, which
  // is the step to the next tag below.
  put32(p, 5);
  put32(p + 4, BOOT_TAG_CORE);
  put32(p + 8, 0);
  put32(p + 12, 0);
  put32(p + 16, 0);
  p += 20;
  put32(p, static_cast<uint32_t>(text.size()) + 4);
  put32(p + 4, BOOT_TAG_CMDLINE);
  std::memcpy(dram_ptr(p + 8), text.c_str(), text.size() + 1);
  // Steps over the 8 header bytes and the text with its terminator, rounded up to a word. The 13
  // characters of "prf2=mixedvol" need 14 bytes and (13 + 4) & ~3 gives 16, so the end tag stays
  // aligned and does not overwrite the text.
  p += 8 + static_cast<uint32_t>((text.size() + 4) & ~3u);
  put32(p, 0);
  put32(p + 4, BOOT_TAG_NONE);
  // The old capture is dropped and the list address set before the capture, which then reads the
  // list just written.
  cmdline_reset();
  boot_tag_list = kTags;
  cmdline_capture();
}

// One boot of the core with the RTC: the command line, the calendar and the
// file-system start-up, then the body.
struct Boot {
  std::string cmdline;
  bool start_fs = true;
};

// Runs body as a task on a fresh simulated machine. The log and the call list are cleared on entry
// and kept on return, so tests check them afterwards. Image paths, partition types and cache
// states in g_slots also survive, but the drives are closed; a pointer taken from a drive must not
// be used after this returns.
void boot(const Boot& b, const std::function<void()>& body) {
  harness::KernelRig rig;
  sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
  g_log.clear();
  g_calls.clear();
  // These modules keep their state in globals of the test process, so a new machine alone would
  // not give them a fresh start.
  printk_reset();
  sys_timer_reset();
  task_name_table_init();
  const sim::RunResult r = rig.run_task([&] {
    printk_set_output(capture_log);
    // The command line of this boot first: start-up steps ask it.
    set_cmdline(b.cmdline);
    irq_table_init();
    rtc_reset_state();
    sys_time_init();
    if (b.start_fs) fs_glue_init();
    body();
    // Pushes out buffered log text while the kernel still runs, so that the checks on g_log after
    // the boot see all of it.
    printk_flush();
  });
  // A run that ends any other way fails the test and adds the rig's report to the message.
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
  printk_set_output(nullptr);
  // Closes the images only after the run has ended and before the tests hand the files to host
  // tools.
  for (Slot& s : g_slots) s.drive.reset();
}

// Call this before assigning images, as it wipes the paths along with the card-manager answers. It
// leaves g_hog_disks alone; the test that sets the flag clears it itself.
void reset_slots() {
  for (Slot& s : g_slots) s = Slot{};
  g_codemode = 0;
}

std::string mkfs_image(const std::string& name, uint32_t mib, const char* fat = "32") {
  const std::string path = fstest::scratch(name);
  // mkfs.fat -C creates its file and refuses one that exists, so an image left by an earlier run
  // has to go first.
  unlink(path.c_str());
  // The size argument is in KiB: 40 MiB is passed as 40960.
  const auto r = run("mkfs.fat -F " + std::string(fat) + " -C " + path + " " + std::to_string(mib * 1024));
  EXPECT_EQ(r.status, 0) << r.output;
  return path;
}

int count_of(const std::string& text) {
  int n = 0;
  // The search resumes one character after each match, so overlapping matches would be counted
  // too.
  for (size_t at = g_log.find(text); at != std::string::npos; at = g_log.find(text, at + 1)) ++n;
  return n;
}

}  // namespace

// ---- neighbours played by the test ---------------------------------------
pf_drive_entry* flprf_init(int instance) { return open_slot(instance == 0 ? 0 : 6); }
// Host 0 answers for D: and any other host for L:. With g_hog_disks set, host 0 first opens disks
// until the manager refuses, so letters set up later find none left.
static pf_drive_entry* standin_sdprf_init(int host) {
  if (g_hog_disks && host == 0) {
    // Static because each disk's init record stores the address of this table, which has to
    // outlive the call.
    static const pdm_driver_table ops = empty_drive_ops;
    const pdm_disk_open o = {[](pdm_init_record* r, uintptr_t x) {
                               r->table = &ops;
                               r->extension = x;
                               return int32_t(0);
                             },
                             0};
    // The loop ends when pdm_open_disk fails. Each handle is overwritten by the next and the disks
    // stay open, which is the shortage the test needs.
    for (pdm_disk* d = nullptr; pdm_open_disk(&o, &d) == 0;) {
    }
  }
  return open_slot(host == 0 ? 3 : 11);
}
// The call is recorded before the format runs, so a refused format appears in g_calls as well. The
// params text is appended to a string and so must not be null.
static int standin_sd1prf2_format_drive(const char* params) {
  g_calls.push_back(std::string("sd1prf2_format_drive ") + params);
  return sd_format(3, params);
}
static int standin_sdioprf2_format_drive(const char* params) {
  g_calls.push_back(std::string("sdioprf2_format_drive ") + params);
  return sd_format(11, params);
}
// Unlike the static doubles, this one and flprf_init have external linkage and are reached by
// name, not through the FIO_STANDIN table. Instance 0 is A: and instance 1 is G:.
int flprf_check_volume(int instance) {
  g_calls.push_back("flprf_check_volume " + std::to_string(instance));
  return 0;
}
static void standin_sdprf_check_format(int host) { g_calls.push_back("sdprf_check_format " + std::to_string(host)); }
// On a failure the status record is left unfilled, so the caller has only the return code to go
// by. A nonzero status_rc is passed on unchanged, which lets a case check that -3 comes back as
// -3.
static int standin_scardmgr_get_status(int slot, scardmgr_status* st) {
  if (slot < 0 || slot >= FF_DRIVES) return -1;
  if (g_slots[slot].status_rc) return g_slots[slot].status_rc;
  st->present = 1;
  st->partition_type = g_slots[slot].partition_type;
  return 0;
}
static int standin_scardmgr_fsi_cache_status(int slot) { return g_slots[slot].fsi_cache; }
// Records the mode as given but stores only on or off: mode 2 is logged as 2 and read back as 1.
static int standin_scardmgr_fsi_cache_set(int slot, int mode) {
  g_calls.push_back("fsi_cache_set " + std::to_string(slot) + " " + std::to_string(mode));
  g_slots[slot].fsi_cache = mode ? 1 : 0;
  return 0;
}
// Lets a test switch between byte and UTF-16 paths by setting g_codemode.
static int standin_fs_get_codemode(void) { return g_codemode; }

namespace {

// ---- start-up -------------------------------------------------------------

struct StartupCase {
  // Used as the test name suffix and in the image file names, so it has to be unique and made of
  // letters and digits only.
  const char* name;
  std::vector<int> images;  // volumes with a block driver of their own
  const char* cmdline;
  // The expected result of fs_get_mixed_volume for this command line.
  uint32_t mixed;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of raw bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class FsGlueStartup : public testing::TestWithParam<StartupCase> {};

// Each letter must have a table entry: the entry of its own block driver if the case gave it an
// image, otherwise the empty-drive descriptor. The mount then shows the difference, as only the
// letters with an image succeed.
TEST_P(FsGlueStartup, ThirteenLettersGetTheirDrivers) {
  ASSERT_TRUE(have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  const StartupCase& c = GetParam();
  reset_slots();
  for (int v : c.images) g_slots[v].image = mkfs_image(std::string(c.name) + "_" + char('a' + v) + ".img", 40);
  boot({c.cmdline}, [&] {
    pf_drive_entry* const* table = fs_driver_table();
    for (int v = 0; v < FS_VOLUMES; ++v) {
      SCOPED_TRACE(testing::Message() << "drive " << char('A' + v));
      ASSERT_NE(table[v], nullptr);
      const bool own = !g_slots[v].image.empty();
      if (own) {
        EXPECT_EQ(table[v], g_slots[v].drive->entry());
      } else {
        EXPECT_TRUE(is_empty_drive(v, table[v]));
      }
      EXPECT_EQ(table[v]->drive_letter, 'A' + v);
      // Attached means that the letter is registered, not that a medium is there: this holds for
      // the empty drives too, whose mount fails below.
      EXPECT_EQ(fs_is_attached(v), 1);
      const int mount = pf_mount('A' + v);
      if (own) {
        EXPECT_EQ(mount, 0) << pf_errnum();
        pf_dev_inf dev{};
        EXPECT_EQ(pf_getdev('A' + v, &dev), 0);
        EXPECT_EQ(dev.fs_type, uint32_t(PF_FMT_FAT32));
      } else {
        EXPECT_LT(mount, 0);
        EXPECT_EQ(pf_fopen((std::string(1, char('A' + v)) + ":\\X.TXT").c_str(), "w"), nullptr);
      }
    }
    // The table has one more element than there are volumes, and it is null. The same index is out
    // of range for fs_is_attached, which answers 0.
    EXPECT_EQ(table[FS_VOLUMES], nullptr);
    EXPECT_EQ(fs_is_attached(FS_VOLUMES), 0);
    EXPECT_EQ(fs_is_attached(-1), 0);
    EXPECT_EQ(fs_get_mixed_volume(), c.mixed);
    EXPECT_EQ(fs_get_fast_ecn(), 1);
  });
  // Empty drives are a normal state, so start-up must not log a failure even when no letter has a
  // block driver.
  EXPECT_EQ(g_log.find("failed"), std::string::npos) << g_log;
}

// The command lines show that mixed volumes need the exact value mixedvol for prf2: another value
// leaves the switch at 0, and an unrelated option in front of it does no harm.
INSTANTIATE_TEST_SUITE_P(Drivers, FsGlueStartup,
                         testing::Values(StartupCase{"NoBlockDrivers", {}, "", 0},
                                         StartupCase{"CardOnly", {3}, "prf2=mixedvol", 1},
                                         StartupCase{"InternalStorage", {0, 6}, "prf2=other usb=disable", 0},
                                         StartupCase{"AllFour", {0, 3, 6, 11}, "sdio=enable prf2=mixedvol", 1}),
                         [](const testing::TestParamInfo<StartupCase>& i) { return std::string(i.param.name); });

// A driver that takes every disk of the disk manager leaves the later empty
// drives without disk and partition: each failure is logged, start-up goes
// on, and the attach that cannot take such a letter reports its result.
TEST(FsGlueStartupFailures, DiskManagerOutOfDisks) {
  reset_slots();
  g_hog_disks = true;
  boot({}, [&] {
    // Drive 4 is E:, set up after D:'s driver took the remaining disks. Its descriptor still
    // exists but has no partition.
    EXPECT_EQ(empty_drive_disk(4), nullptr);
    EXPECT_EQ(empty_drive_descriptor(4)->partition, nullptr);
    // A: was set up before the shortage, yet it is not attached either: the single failed
    // pf_attach logged below leaves it out as well.
    EXPECT_EQ(fs_is_attached(0), 0);
  });
  // Cleared here because reset_slots does not touch it and later tests need their disks.
  g_hog_disks = false;
  EXPECT_EQ(count_of("pdm_open_disk failed"), 10) << g_log;  // D: to M:
  EXPECT_EQ(count_of("pdm_open_partition failed"), 10) << g_log;
  EXPECT_EQ(count_of("pf_attach failed. rval -1"), 1) << g_log;
}

// ---- names, time stamps and media ---------------------------------------

TEST(FsGlueMedia, ShiftJisNamesAndTimeStampsAsAPcSeesThem) {
  ASSERT_TRUE(have_tool("mdir")) << "mtools is needed for this test";
  ASSERT_TRUE(have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed for this test";
  reset_slots();
  g_slots[3].image = mkfs_image("names_d.img", 64);
  boot({}, [&] {
    TM t{};
    // The year is the full number, not an offset from 1900 as in the C library's struct tm, while
    // the month counts from 0.
    t.tm_year = 2012;
    t.tm_mon = 4;  // May
    t.tm_mday = 6;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 11;
    // The clock is set before the directory and file are made, since their stamps are taken from
    // it.
    ASSERT_EQ(sys_set_time(&t), 0);
    ASSERT_EQ(pf_mkdir("D:\\DCIM"), 0) << pf_errnum();
    // "D:\DCIM\日本ｶﾒﾗ clip.txt" in Shift-JIS (a long name).
    pf_file* f = pf_fopen("D:\\DCIM\\\x93\xfa\x96\x7b\xb6\xd2\xd7 clip.txt", "w");
    ASSERT_NE(f, nullptr) << pf_errnum();
    EXPECT_EQ(pf_fwrite("camcorder", 1, 9, f), 9u);
    EXPECT_EQ(pf_fclose(f), 0);
    pf_stat st{};
    ASSERT_EQ(pf_fstat("D:\\DCIM\\\x93\xfa\x96\x7b\xb6\xd2\xd7 clip.txt", &st), 0);
    // A FAT date packs years since 1980, month and day: 2012 gives 32 in the bits from 9 up, May
    // gives 5 in the bits from 5 up, and the day is 6.
    EXPECT_EQ(st.mod_date, (32u << 9) | (5u << 5) | 6u);
    EXPECT_EQ(st.create_date, st.mod_date);
    // FAT times count seconds in steps of two, so 11 s becomes 5. The upper bound of 6 covers 12
    // and 13 s, leaving room for the clock to move on while the file is written.
    EXPECT_GE(st.mod_time, (7u << 11) | (8u << 5) | 5u);
    EXPECT_LE(st.mod_time, (7u << 11) | (8u << 5) | 6u);
    // A search gives the name back in bytes and in UTF-16.
    pf_dta dta{};
    ASSERT_EQ(pf_find_first("D:\\DCIM\\*.txt", PF_ATTR_ALL, &dta), 0);
    EXPECT_STREQ(dta.long_name, "\x93\xfa\x96\x7b\xb6\xd2\xd7 clip.txt");
    // The first two characters take two bytes each in Shift-JIS but one UTF-16 unit each, so unit
    // 2 is already the first half-width katakana, byte 0xb6.
    EXPECT_EQ(dta.long_name_w[0], 0x65e5);
    EXPECT_EQ(dta.long_name_w[2], 0xff76);
    // Unmounting brings the volume to a finished state on the image before mdir and fsck.fat read
    // it from the host.
    EXPECT_EQ(pf_unmount('D', PF_UNMOUNT_NORMAL), 0);
  });
  // The UTF-8 locale makes mdir print the long name in UTF-8, so it can be compared with the same
  // name spelled in those bytes below.
  const auto d = run("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir -i " + g_slots[3].image + " ::/DCIM");
  EXPECT_EQ(d.status, 0) << d.output;
  EXPECT_NE(d.output.find("\xe6\x97\xa5\xe6\x9c\xac\xef\xbd\xb6\xef\xbe\x92\xef\xbe\x97 clip.txt"), std::string::npos)
      << d.output;
  EXPECT_NE(d.output.find("2012-05-06"), std::string::npos) << d.output;
  EXPECT_NE(d.output.find("7:08"), std::string::npos) << d.output;
  // The -n option checks without repairing, so status 0 means that the volume was consistent as
  // the kit left it.
  const auto fsck = run("fsck.fat -n " + g_slots[3].image);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST(FsGlueMedia, ChangedClearedAndWriteProtectedMedia) {
  ASSERT_TRUE(have_tool("mcopy")) << "mtools is needed for this test";
  reset_slots();
  g_slots[3].image = mkfs_image("media_d.img", 64);
  g_slots[11].image = mkfs_image("media_l.img", 64);
  // Has to be set before the boot, because the options are read when start-up opens the image.
  g_slots[11].opt.write_protect = true;
  const std::string other = fstest::scratch("other.txt");
  fstest::write_file(other, "second card");
  boot({}, [&] {
    pf_file* f = pf_fopen("D:\\FIRST.TXT", "w");
    ASSERT_NE(f, nullptr) << pf_errnum();
    EXPECT_EQ(pf_fwrite("first", 1, 5, f), 5u);
    EXPECT_EQ(pf_fclose(f), 0);
    // Puts the first file on the image while the medium is still there, so the later host edit
    // starts from a complete volume.
    ASSERT_EQ(pf_sync('D', 0), 0);
    // The card goes: the driver's finalize clears the changed mark and
    // the kit can no longer reach the medium.
    pdm_disk* disk = g_slots[3].drive->disk();
    ASSERT_EQ(pdm_disk_clear_changed(disk), 0);
    f = pf_fopen("D:\\GONE.TXT", "w");
    // Either the open fails at once or the data waits in a cache. Both are accepted, as long as
    // the close or the sync then reports that the write did not get through.
    if (f) {
      pf_fwrite("lost", 1, 4, f);
      const int closed = pf_fclose(f);
      EXPECT_TRUE(closed < 0 || pf_sync('D', 0) < 0) << "a write reached a removed card";
    }
    // A forced unmount, because the medium can no longer be reached and the mount has to be
    // dropped all the same.
    EXPECT_EQ(pf_unmount('D', PF_UNMOUNT_FORCE), 0);
    // Another card (the image changed meanwhile) comes: marked changed, the
    // kit mounts it afresh and sees its files.
    ASSERT_EQ(run("MTOOLS_SKIP_CHECK=1 mcopy -i " + g_slots[3].image + " " + other + " ::/SECOND.TXT").status, 0);
    // Comes after mcopy has changed the image. The drive object stayed open throughout, so this
    // mark is the kit's only sign that its old view of the directory no longer holds.
    ASSERT_EQ(pdm_disk_set_changed(disk), 0);
    f = pf_fopen("D:\\SECOND.TXT", "r");
    ASSERT_NE(f, nullptr) << pf_errnum();
    char buf[32] = {};
    // "second card" is 11 bytes, and the zeroed buffer supplies the terminator for the string
    // comparison.
    EXPECT_EQ(pf_fread(buf, 1, sizeof buf, f), 11u);
    EXPECT_STREQ(buf, "second card");
    EXPECT_EQ(pf_fclose(f), 0);
    // A write-protected medium reads but refuses every write.
    EXPECT_EQ(pf_mount('L'), 0) << pf_errnum();
    EXPECT_EQ(pf_fopen("L:\\NEW.TXT", "w"), nullptr);
    EXPECT_EQ(pf_errnum(), PF_EACCES);
    EXPECT_LT(pf_mkdir("L:\\DIR"), 0);
    EXPECT_EQ(pf_errnum(), PF_EACCES);
    pf_dev_inf dev{};
    // The refused writes must not cost the drive its mount: it still answers a query.
    EXPECT_EQ(pf_getdev('L', &dev), 0);
  });
}

// ---- formatting drives ------------------------------------------------

struct FormatDriveCase {
  const char* name;
  // Given in either case; the driver calls are expected to be the same.
  int letter;
  const char* params;
  int status_rc;  // the card manager's answer for the drive's status
  int fsi_cache;  // FSINFO cache on before
  int result;
  // The complete list of driver and cache calls in order, so a missing, extra or swapped call
  // fails the case.
  std::vector<std::string> calls;
  const char* message;  // "" for none
  uint32_t fs_type;     // PF_FMT_* after a successful format of D:
  uint32_t spc;
};

void PrintTo(const FormatDriveCase& c, std::ostream* os) { *os << c.name; }

class FsGlueFormat : public testing::TestWithParam<FormatDriveCase> {};

// Formats one drive in a fresh boot, then checks the result, the order of the calls and the log.
// For a successful format of D: it also writes a file through the kit and has fsck.fat check the
// image.
TEST_P(FsGlueFormat, FormatsThroughTheBlockDriver) {
  ASSERT_TRUE(have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed for this test";
  const FormatDriveCase& c = GetParam();
  reset_slots();
  // The card starts as FAT16, so a FAT32 answer after the format cannot come from the old volume.
  g_slots[3].image = mkfs_image(std::string(c.name) + "_d.img", 300, "16");
  // Setting bit 0x20 folds upper case to lower: 'D' is 0x44, becomes 0x64 and gives drive 3.
  const int v = (c.letter | 0x20) - 'a';
  g_slots[v].status_rc = c.status_rc;
  g_slots[v].fsi_cache = c.fsi_cache;
  // Drive 25 is Z:. The card-manager double has to report the ROM file system's type for it, as a
  // reset slot reports 0.
  if (v == 25) g_slots[v].partition_type = FS_TYPE_ROMFS;
  int result = 0;
  pf_dev_inf dev{};
  boot({}, [&] {
    result = fs_format_drive(c.letter, c.params);
    if (v == 3 && result == 0) {
      // Queried inside the boot, because the kit and the drive are gone once it returns; dev is
      // declared outside to carry the answer out.
      EXPECT_EQ(pf_getdev('D', &dev), 0) << pf_errnum();
      pf_file* f = pf_fopen("D:\\AFTER.TXT", "w");
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(pf_fwrite("x", 1, 1, f), 1u);
      EXPECT_EQ(pf_fclose(f), 0);
      EXPECT_EQ(pf_unmount('D', PF_UNMOUNT_NORMAL), 0);
    }
  });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(g_calls, c.calls);
  if (*c.message) {
    EXPECT_NE(g_log.find(c.message), std::string::npos) << g_log;
  } else {
    EXPECT_EQ(g_log.find("failed"), std::string::npos) << g_log;
  }
  if (v == 3 && c.result == 0) {
    EXPECT_EQ(dev.fs_type, c.fs_type);
    EXPECT_EQ(dev.sectors_per_cluster, c.spc);
    const auto fsck = run("fsck.fat -n " + g_slots[3].image);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
  }
}

// An active FSINFO cache is switched off before the format and on again, mode 2, only after a
// successful FAT32 one. For 300 MiB, 8 sectors per cluster give about 76,800 clusters, enough for
// FAT32's minimum of 65,525, while 16 give about 38,400, which suits FAT16. CardNoStatus fails
// although the driver's format ran, because the status is missing. EmptyLetter and RomfsLetter
// report success without a driver call.
INSTANTIATE_TEST_SUITE_P(
    Letters, FsGlueFormat,
    testing::Values(
        FormatDriveCase{"CardFat32", 'd', "FAT32", 0, 0, 0, {"sd1prf2_format_drive FAT32"}, "", PF_FMT_FAT32, 8},
        FormatDriveCase{"CardFat32FsiCache",
                        'D',
                        "FAT32,spc=4",
                        0,
                        1,
                        0,
                        {"fsi_cache_set 3 0", "sd1prf2_format_drive FAT32,spc=4", "fsi_cache_set 3 2"},
                        "",
                        PF_FMT_FAT32,
                        4},
        FormatDriveCase{"CardAuto",
                        'd',
                        "",
                        0,
                        1,
                        0,
                        {"fsi_cache_set 3 0", "sd1prf2_format_drive ", "fsi_cache_set 3 2"},
                        "",
                        PF_FMT_FAT32,
                        8},
        // FSINFO and its cache belong to FAT32 only.
        FormatDriveCase{"CardFat16",
                        'd',
                        "FAT16",
                        0,
                        1,
                        0,
                        {"fsi_cache_set 3 0", "sd1prf2_format_drive FAT16"},
                        "",
                        PF_FMT_FAT16,
                        16},
        FormatDriveCase{"CardRefused",
                        'd',
                        "FAT12",
                        0,
                        1,
                        -1,
                        {"fsi_cache_set 3 0", "sd1prf2_format_drive FAT12"},
                        "sd1prf2_format_drive failed",
                        0,
                        0},
        FormatDriveCase{"CardNoStatus",
                        'd',
                        "FAT32",
                        -1,
                        0,
                        -1,
                        {"sd1prf2_format_drive FAT32"},
                        "Can't get card status, skip enable fsi/fsi_cache",
                        0,
                        0},
        FormatDriveCase{"InternalNoDriver",
                        'a',
                        "",
                        0,
                        1,
                        -1,
                        {"fsi_cache_set 0 0", "flprf_check_volume 0"},
                        "pf_format failed",
                        0,
                        0},
        FormatDriveCase{
            "SecondInternal", 'G', "", 0, 0, -1, {"flprf_check_volume 1"}, "fl2prf2_format_drive failed", 0, 0},
        FormatDriveCase{"Sdio", 'l', "", 0, 0, -1, {"sdioprf2_format_drive "}, "sdioprf2_format_drive failed", 0, 0},
        FormatDriveCase{"EmptyLetter", 'b', "FAT32", 0, 1, 0, {"fsi_cache_set 1 0"}, "", 0, 0},
        FormatDriveCase{"RomfsLetter", 'z', "", 0, 0, 0, {}, "", 0, 0},
        FormatDriveCase{"EmptyLetterNoStatus", 'b', "", -3, 0, -3, {}, "Can't get card status", 0, 0}),
    [](const testing::TestParamInfo<FormatDriveCase>& i) { return std::string(i.param.name); });

// Neither value folds to a letter, so both are refused before a block driver or the FSINFO cache
// is touched.
TEST(FsGlueFormat, NotALetter) {
  reset_slots();
  boot({}, [&] {
    EXPECT_EQ(fs_format_drive('#', ""), -1);
    EXPECT_EQ(fs_format_drive(0, ""), -1);
  });
  EXPECT_TRUE(g_calls.empty());
}

// ---- the file API's drive state --------------------------------------

TEST(FsGlueDriveState, CurrentDriveAndDirectory) {
  reset_slots();
  boot({}, [&] {
    // The table is global and keeps its state between tests, so the current-drive flag has to be
    // cleared for the first check to see drive 0.
    for (ff_drive& d : ff_drive_table) d.state = 0;
    EXPECT_EQ(ff_get_current_drive(), 0);
    EXPECT_EQ(ff_set_current_drive(3), 0);
    EXPECT_EQ(ff_get_current_drive(), 3);
    EXPECT_EQ(ff_set_current_drive(26), -1);
    EXPECT_EQ(ff_set_current_drive(-1), -1);
    EXPECT_EQ(ff_get_current_drive(), 3);
    // The file API accepts 26 drives, more than the thirteen set up at start-up, so 25 is the
    // highest valid number and 26 is refused.
    EXPECT_EQ(ff_set_current_drive(25), 0);
    // Choosing another drive must take the flag off the old one, so that only one drive is
    // current.
    EXPECT_EQ(ff_drive_table[3].state & FF_STATE_CURRENT, 0u);
    EXPECT_EQ(ff_set_current_drive(3), 0);

    char out[FF_CWD_UNITS];
    struct Case {
      std::string path;
      int result;
      std::string stored;
    };
    // 256 units hold 255 characters ending in '\' and the terminator.
    const std::string fits(254, 'x'), full(std::string(254, 'y') + "\\"), over(255, 'z');
    // The order matters: the two paths that are too long expect the previously stored one, full,
    // to be still in place. No drive has a medium in this boot, so storing a path does not depend
    // on the directory existing.
    const Case cases[] = {
        {"D:\\DCIM", 0, "D:\\DCIM\\"},
        {"D:\\DCIM\\100MEDIA\\", 0, "D:\\DCIM\\100MEDIA\\"},
        {"", 0, "\\"},
        {fits, 0, fits + "\\"},
        {full, 0, full},
        {over, -1, full},  // with '\' and terminator 257: the old one stays
        {std::string(300, 'z'), -1, full},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(ff_set_cwd(c.path.c_str()), c.result) << c.path.size();
      // Read back after a refused path too, to show that the failure left no partial change.
      ASSERT_EQ(ff_get_cwd(out), 0);
      EXPECT_EQ(std::string(out), c.stored) << c.path.size();
    }
    EXPECT_EQ(ff_set_cwd(nullptr), -1);
    EXPECT_EQ(ff_get_cwd(nullptr), -1);
    // UTF-16 paths in code mode 1, kept beside the byte form.
    g_codemode = 1;
    const uint16_t w[] = {'D', ':', '\\', 0x65e5, 0x672c, 0};
    // The same call takes both forms, and the code mode decides whether the pointer is read as
    // bytes or as UTF-16 units.
    EXPECT_EQ(ff_set_cwd(w), 0);
    uint16_t wout[FF_CWD_UNITS];
    ASSERT_EQ(ff_get_cwd(wout), 0);
    const uint16_t expect[] = {'D', ':', '\\', 0x65e5, 0x672c, '\\', 0};
    // The comparison covers all 7 units, with the added '\' and the terminator.
    EXPECT_EQ(std::memcmp(wout, expect, sizeof expect), 0);
    // 256 characters with '\' and the terminator would need 258 units.
    std::vector<uint16_t> too_long(256, 'w');
    too_long.push_back(0);
    EXPECT_EQ(ff_set_cwd(too_long.data()), -1);
    g_codemode = 0;
    // Back in byte mode the earlier byte path is still there, so storing the UTF-16 path did not
    // overwrite it.
    ASSERT_EQ(ff_get_cwd(out), 0);
    EXPECT_EQ(std::string(out), full);
  });
}

TEST(FsGlueDriveState, LastErrorAndTexts) {
  ff_set_last_error(-5, 77);
  int code = 1, detail = 1;
  ff_get_last_error(&code, &detail);
  EXPECT_EQ(code, -5);
  EXPECT_EQ(detail, 77);
  // Reading the error clears it, so a second read gives zeros.
  ff_get_last_error(&code, &detail);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(detail, 0);
  ff_set_last_error(-2, 3);
  // Either pointer may be null. The read still clears both halves: the code -2 that was not
  // fetched here is 0 on the next read.
  ff_get_last_error(nullptr, &detail);
  EXPECT_EQ(detail, 3);
  ff_get_last_error(&code, nullptr);
  EXPECT_EQ(code, 0);
  // Only -1 to -6 have texts of their own. Zero, positive and lower values share one fallback, so
  // the result can be printed for any of these codes.
  const std::pair<int, const char*> texts[] = {
      {-1, "internal ff_fs error"}, {-2, "parameter error"},          {-3, "udfif internal error"},
      {-4, "unknown ff_fs error"},  {-5, "unknown file system type"}, {-6, "romfs internal error"},
      {0, "unknown fatal error"},   {-7, "unknown fatal error"},      {1, "unknown fatal error"},
  };
  for (const auto& [c, t] : texts) EXPECT_STREQ(ff_strerror(c), t) << c;
}

// The kind follows from the partition type that the card manager reports, not from the letter: E:
// with type 0x07 counts as FAT just as D: with 0x0c does.
TEST(FsGlueDriveState, DriveKindsFromTheCardManager) {
  reset_slots();
  struct Case {
    int letter;
    int status_rc;
    uint32_t type;
    int kind;
  };
  const Case cases[] = {
      {'a', 0, 0x0b, FF_KIND_FAT},  {'D', 0, 0x0c, FF_KIND_FAT},   {'d', 0, 0x06, FF_KIND_FAT},
      {'g', 0, 0x01, FF_KIND_FAT},  {'E', 0, 0x07, FF_KIND_FAT},   {'l', 0, 0x0d, FF_KIND_FAT},
      {'u', 0, 0x8b, FF_KIND_UDF},  {'Z', 0, 0x8c, FF_KIND_ROMFS}, {'b', 0, 0x83, FF_KIND_NONE},
      {'c', 0, 0x00, FF_KIND_NONE}, {'m', -1, 0x0b, -1},           {'#', 0, 0, -1},
  };
  boot({}, [&] {
    for (const Case& c : cases) {
      const int v = (c.letter | 0x20) - 'a';
      // '#' gives 0x23 - 0x61 = -62, so the slot and table accesses need this range check.
      if (v >= 0 && v < FF_DRIVES) {
        g_slots[v].status_rc = c.status_rc;
        g_slots[v].partition_type = c.type;
        // No kind has this value here, so it shows afterwards whether the call stored one.
        ff_drive_table[v].kind = 99;
      }
      EXPECT_EQ(ff_get_drive_kind(c.letter), c.kind) << char(c.letter);
      if (v >= 0 && v < FF_DRIVES) {
        // A failed status query returns -1 and must leave the stored kind as it was, still 99.
        EXPECT_EQ(ff_drive_table[v].kind, c.status_rc ? 99u : uint32_t(c.kind));
      }
    }
  });
}

TEST(FsGlueDriveState, FastEmptyClusterModeAndFormatChecks) {
  reset_slots();
  boot({}, [&] {
    EXPECT_EQ(fs_get_fast_ecn(), 1);
    fs_set_fast_ecn(0);
    EXPECT_EQ(fs_get_fast_ecn(), 0);
    // Any nonzero value is stored as 1, so 7 reads back as 1.
    fs_set_fast_ecn(7);
    EXPECT_EQ(fs_get_fast_ecn(), 1);
    // Every drive number is tried, but only A:, D:, G: and L: have a check behind them. The
    // expected list is in letter order, and L: is host 2 of the SD driver there.
    for (int v = 0; v < FF_DRIVES; ++v) fs_check_format(v);
  });
  const std::vector<std::string> expect = {"flprf_check_volume 0", "sdprf_check_format 0", "flprf_check_volume 1",
                                           "sdprf_check_format 2"};
  EXPECT_EQ(g_calls, expect);
}

// ---- empty drives and time stamps ----------------------------------------

TEST(EmptyDrive, Operations) {
  reset_slots();
  boot({}, [&] {
    EXPECT_EQ(empty_drive_setup(13), nullptr);
    EXPECT_EQ(empty_drive_setup(-1), nullptr);
    EXPECT_EQ(empty_drive_descriptor(13), nullptr);
    // These are the letters without a block driver in this test; A:, D:, G: and L: are left out.
    for (int v : {1, 2, 4, 5, 7, 8, 9, 10, 12}) {
      pf_drive_entry* e = empty_drive_descriptor(v);
      ASSERT_NE(e, nullptr);
      ASSERT_NE(e->partition, nullptr);
      ASSERT_NE(e->cache, nullptr);
      EXPECT_EQ(e->cache->fat_pages, 16);
      EXPECT_EQ(e->cache->data_pages, 16);
      EXPECT_EQ(e->cache->fat_buffers, 4u);
      EXPECT_EQ(e->cache->data_buffers, 4u);
      EXPECT_EQ(static_cast<uint8_t*>(e->cache->page_buffer) - static_cast<uint8_t*>(e->cache->management_buffer),
                0x500);
      pdm_disk* disk = empty_drive_disk(v);
      ASSERT_NE(disk, nullptr);
      const pdm_driver_table& ops = empty_drive_ops;
      uint8_t buf[512];
      // Starts at a nonzero value to show that the failing read sets the count to 0 itself.
      uint32_t done = 99;
      EXPECT_EQ(ops.physical_read(disk, buf, 0, 1, &done), -1);
      EXPECT_EQ(done, 0u);
      EXPECT_EQ(ops.physical_write(disk, buf, 0, 1, &done), -1);
      EXPECT_EQ(ops.format(disk, "FAT32"), -1);
      // Mount and unmount succeed at this level. The drive shows that it is empty through its size
      // of 0 sectors and its failing reads and writes.
      EXPECT_EQ(ops.mount(disk), 0);
      EXPECT_EQ(ops.unmount(disk), 0);
      pdm_disk_info info{};
      EXPECT_EQ(ops.get_disk_info(disk, &info), 0);
      EXPECT_EQ(info.total_sectors, 0u);
      EXPECT_EQ(ops.init(disk), 0);
      EXPECT_EQ(ops.finalize(disk), 0);
    }
    // With a real disk both calls return 0 above; without one they must refuse.
    EXPECT_EQ(empty_drive_ops.init(nullptr), -1);
    EXPECT_EQ(empty_drive_ops.finalize(nullptr), -1);
    // The kit reaches no sector of an empty drive.
    EXPECT_LT(pf_mount('B'), 0);
    EXPECT_EQ(pf_fopen("M:\\A.TXT", "r"), nullptr);
    EXPECT_EQ(fs_hook_init(), 0);
    EXPECT_EQ(fs_hook_drive_u("U:\\x"), 0);
  });
}

TEST(FsTime, StampsFromTheCalendar) {
  struct Case {
    int year, mon, mday, hour, min, sec;
  };
  const Case cases[] = {{2012, 0, 1, 0, 0, 0}, {2026, 11, 31, 23, 59, 59}, {2037, 5, 15, 12, 30, 7}};
  reset_slots();
  boot({}, [&] {
    for (const Case& c : cases) {
      TM t{};
      t.tm_year = c.year;
      t.tm_mon = c.mon;
      t.tm_mday = c.mday;
      t.tm_hour = c.hour;
      t.tm_min = c.min;
      t.tm_sec = c.sec;
      ASSERT_EQ(sys_set_time(&t), 0);
      pf_sys_date d{};
      pf_sys_time tm{};
      fs_get_date_time(&d, &tm);
      EXPECT_EQ(d.year, c.year);
      // The calendar counts months from 0 and the file system from 1, so 11 becomes 12.
      EXPECT_EQ(d.month, c.mon + 1);
      EXPECT_EQ(d.day, c.mday);
      EXPECT_EQ(tm.hour, c.hour);
      EXPECT_EQ(tm.minute, c.min);
      // Seconds come through whole, 59 and 7, not in the two-second steps of a stored FAT time.
      // They are read right after the clock is set, so an exact match is expected.
      EXPECT_EQ(tm.second, c.sec);
      // This and the two values below are expected to be the same for each date in the table.
      EXPECT_EQ(tm.fine, 1);
      EXPECT_EQ(tm.utc_flags, 128);
      EXPECT_EQ(tm.utc_offset, 540);
    }
    // Both outputs may be null; the call only has to return.
    fs_get_date_time(nullptr, nullptr);
  });
}

}  // namespace

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.sdprf_init = standin_sdprf_init;
  s.sd1prf2_format_drive = standin_sd1prf2_format_drive;
  s.sdioprf2_format_drive = standin_sdioprf2_format_drive;
  s.sdprf_check_format = standin_sdprf_check_format;
  s.scardmgr_get_status = standin_scardmgr_get_status;
  s.scardmgr_fsi_cache_status = standin_scardmgr_fsi_cache_status;
  s.scardmgr_fsi_cache_set = standin_scardmgr_fsi_cache_set;
  s.fs_get_codemode = standin_fs_get_codemode;
  fio_set_standin(s);
  return true;
}();
