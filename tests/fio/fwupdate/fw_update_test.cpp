// The firmware update service on the boot NAND with a file API of the
// test's own (files in memory on drive D:, UTF-16 or byte paths): the
// middleware's system command 0xb0001120 runs a whole update from a UTF-16
// path; backups that are cut short, inconsistent or hostile are refused
// by the post-process before any partition is touched. The PC-software
// disc image (images made by genisoimage) is checked against G: and
// written onto it only when good; A: is refused below 8 MiB and formatted
// when it has no file system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/fwupdate/fw_image.h"
#include "src/fio/fwupdate/fw_prog.h"
#include "src/fio/fwupdate/fw_update.h"
#include "src/fio/nand/nvd.h"
#include "src/app/storage/pcsw.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_code.h"
#include "src/mw/system/mw_system.h"
#include "tests/fio/mem_fs.h"
#include "tests/fio/nand_rig.h"
#include "tools/fwimg.h"
#include "tests/support/shell_out.h"
#include "src/fio/fio_standin.h"

using memfs::g_files;
using memfs::g_formatted;
using memfs::g_mode;
using memfs::reset_files;

namespace {

using nandtest::log_count;
using nandtest::Session;

std::vector<std::uint8_t> bytes(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(g());
  return v;
}

std::vector<std::uint8_t> firmware() {
  std::string err;
  return fwimg::build({fwimg::make_image(3, bytes(40000, 1)), fwimg::make_image(10, bytes(90000, 2))},
                      fwimg::default_sizes(), true, &err);
}

std::uint8_t* dram_buf(std::uint32_t n) {
  void* p = nullptr;
  EXPECT_EQ(get_mpl(1, n + 64, &p), E_OK);
  return static_cast<std::uint8_t*>(p);
}

// The test objects: pref 2 (100 bytes), calib 5 (700 bytes).
void store_objects() {
  stg_nand_init_locks();
  std::uint8_t* b = dram_buf(700);
  for (int i = 0; i < 700; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
  ASSERT_EQ(nvd_api_save(0, 2, b, 100), 0);
  ASSERT_EQ(nvd_api_save(1, 5, b, 700), 0);
  rel_mpl(1, b);
}

TEST(FwUpdateService, SystemCommandRunsAWholeUpdateFromAUtf16Path) {
  reset_files();
  g_files["d:\\vireofwh.bin"] = firmware();
  Session s;
  int r = -100, missing = 0;
  std::vector<std::uint8_t> ptb(FW_PART_TABLE_SIZE);
  s.boot([&] {
    store_objects();
    fs_set_codemode(0);  // the command takes UTF-16 whatever the task's mode
    r = QMV_system_cmd(MW_SYS_PROGRAM_FIRMWARE, 0x40000, reinterpret_cast<mw_arg>(u"D:\\VIREOFWH.BIN"));
    missing = QMV_system_cmd(MW_SYS_PROGRAM_FIRMWARE, 0, reinterpret_cast<mw_arg>(u"d:\\none.bin"));
    ASSERT_EQ(fw_get_part_table(ptb.data()), 0);
  });
  EXPECT_EQ(r, 0) << nandtest::log();
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(log_count("Program to hal success"), 1);
  EXPECT_EQ(log_count("Program to dsp success"), 1);
  EXPECT_EQ(log_count("nvd-pref backup success"), 1);
  EXPECT_EQ(g_files.count("d:\\nvd_0.bin") + g_files.count("d:\\nvd_1.bin"), 0u) << "backups deleted";
  EXPECT_EQ(g_mode, 0) << "the caller's mode is put back";
  const std::vector<std::uint8_t> h = fwimg::part_header(fwimg::make_image(10, bytes(90000, 2)));
  EXPECT_EQ(std::memcmp(&ptb[28 * 10], h.data(), 24), 0);
}

// The programmed partitions written back into a firmware file: the header
// points at each partition's 256-byte header on a 2048-byte boundary, the
// headers equal the ones of the update file, the images follow them byte
// for byte, and the file ends on a boundary. A name the table does not know
// fails the whole write.
TEST(FwImageWrite, ProgrammedPartitionsComeBackAsAFirmwareFile) {
  reset_files();
  g_files["d:\\vireofwh.bin"] = firmware();
  Session s;
  int r = -100, unknown = 0;
  std::vector<int> percent;
  s.boot([&] {
    store_objects();
    fs_set_codemode(0);
    ASSERT_EQ(QMV_system_cmd(MW_SYS_PROGRAM_FIRMWARE, 0x40000, reinterpret_cast<mw_arg>(u"D:\\VIREOFWH.BIN")), 0);
    const char* const names[2] = {g_part_str[3], g_part_str[10]};
    r = fw_image_write_file(
        "D:\\BACK.BIN", 2, names, [](int pc, void* arg) { static_cast<std::vector<int>*>(arg)->push_back(pc); },
        &percent);
    const char* const bad[1] = {"nosuch"};
    unknown = fw_image_write_file("D:\\BAD.BIN", 1, bad, nullptr, nullptr);
  });
  ASSERT_EQ(r, 0) << nandtest::log();
  EXPECT_EQ(unknown, -1);
  EXPECT_EQ(log_count("nosuch: no such partition"), 1);
  ASSERT_EQ(g_files.count("d:\\back.bin"), 1u);
  const std::vector<std::uint8_t>& f = g_files["d:\\back.bin"];
  auto rd = [&](std::size_t at) {
    return std::uint32_t(f[at]) | std::uint32_t(f[at + 1]) << 8 | std::uint32_t(f[at + 2]) << 16 |
           std::uint32_t(f[at + 3]) << 24;
  };
  EXPECT_EQ(f.size() % 2048, 0u);
  EXPECT_EQ(rd(0x100), FW_FILE_MAGIC);
  const fwimg::Image imgs[2] = {fwimg::make_image(3, bytes(40000, 1)), fwimg::make_image(10, bytes(90000, 2))};
  for (const fwimg::Image& img : imgs) {
    SCOPED_TRACE(img.index);
    const std::uint32_t at = rd(4 * img.index), len = static_cast<std::uint32_t>(img.payload.size());
    EXPECT_EQ(at % 2048, 0u);
    ASSERT_LE(at + 256 + len, f.size());
    const std::vector<std::uint8_t> h = fwimg::part_header(img);
    EXPECT_EQ(std::memcmp(&f[at], h.data(), 28), 0);
    EXPECT_EQ(rd(at + partimg_header::crc32_off), fwimg::crc32(img.payload.data(), len));
    EXPECT_EQ(rd(at + partimg_header::magic_off), FW_IMAGE_MAGIC);
    EXPECT_TRUE(std::equal(img.payload.begin(), img.payload.end(), f.begin() + at + 256));
    EXPECT_EQ(rd(0x80 + 4 * img.index), at + 256 + len);
  }
  ASSERT_FALSE(percent.empty());
  EXPECT_EQ(percent.back(), 100);
}

// Backups written by a pre-process, then spoiled: the post-process alone
// refuses them before it touches a partition.
struct BadBackup {
  const char* name;
  void (*spoil)(std::vector<std::uint8_t>& b);
};
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
const BadBackup kBadBackups[] = {
    {"PathFieldWithoutTerminator", [](auto& b) { std::memset(b.data(), 'x', 32); }},
    {"StorePathWithoutTerminator", [](auto& b) { std::memset(b.data() + 40 + 264, 'y', 16); }},
    {"ObjectCountAbove32", [](auto& b) { put32(b.data() + 40, 33); }},
    {"SizeNear2To32", [](auto& b) { put32(b.data() + 40 + 136 + 8, 0xfffffff0u); }},
    {"TruncatedData", [](auto& b) { b.resize(b.size() > 10 ? b.size() - 10 : 0); }},
    {"DataBitFlipped", [](auto& b) { b[1024 + 3] ^= 4; }},
    {"ContextBitFlipped", [](auto& b) { b[32] ^= 1; }},
    {"OnlyTheHeader", [](auto& b) { b.resize(600); }},
};

class FwUpdateBadBackup : public ::testing::TestWithParam<BadBackup> {};

TEST_P(FwUpdateBadBackup, IsRefusedBeforeAnyPartitionIsTouched) {
  reset_files();
  g_files["d:\\fw.bin"] = firmware();
  Session s;
  int pre = -100, post = 0;
  std::uint64_t touched = 1;
  s.boot([&] {
    store_objects();
    pre = fw_file_pre_process("d:\\fw.bin");
    GetParam().spoil(g_files["d:\\nvd_0.bin"]);
    const std::uint64_t t0 = s.chip().programs() + s.chip().erases();
    post = fw_file_post_process("d:\\fw.bin");
    touched = s.chip().programs() + s.chip().erases() - t0;
  });
  EXPECT_EQ(pre, 0) << nandtest::log();
  EXPECT_LT(post, 0);
  EXPECT_EQ(touched, 0u);
  EXPECT_EQ(log_count("firmware program post-process"), 0) << "only the pre-process ran";
}

INSTANTIATE_TEST_SUITE_P(Backups, FwUpdateBadBackup, ::testing::ValuesIn(kBadBackups),
                         [](const ::testing::TestParamInfo<BadBackup>& i) { return std::string(i.param.name); });

// A long path is kept terminated in the context (31 characters) and the
// update still opens the file by its whole name.
TEST(FwUpdateService, PathOfMoreThan32CharactersIsCutInTheContextOnly) {
  reset_files();
  const std::string name = "d:\\firmware_images\\camcorder_update_2026.bin";
  g_files[name] = firmware();
  Session s;
  int r = -100;
  std::vector<std::uint8_t> ctx;
  s.boot([&] {
    store_objects();
    r = fw_file_pre_process(name.c_str());
    ctx = g_files["d:\\nvd_1.bin"];
  });
  EXPECT_EQ(r, 0);
  ASSERT_GE(ctx.size(), 616u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx.data())), name.substr(0, 31));
  EXPECT_EQ(ctx.size(), 1024u + 700u);
}

}  // namespace

namespace {
// A pre-process, then the post-process alone with the backups it wrote:
// the stores are kept (nothing changed), the backups stay.
TEST(FwUpdateService, PostProcessAloneTakesTheBackupsOfAPreProcess) {
  reset_files();
  g_files["d:\\fw.bin"] = firmware();
  Session s;
  int pre = -100, post = -100;
  s.boot([&] {
    store_objects();
    pre = fw_file_pre_process("d:\\fw.bin");
    post = fw_file_post_process("d:\\fw.bin");
  });
  EXPECT_EQ(pre, 0);
  EXPECT_EQ(post, 0) << nandtest::log();
  EXPECT_EQ(g_files.count("d:\\nvd_0.bin") + g_files.count("d:\\nvd_1.bin"), 2u);
}
}  // namespace

// ---- the PC-software disc image on G: --------------------------------------------------------

namespace {

// Slot 6 (G:) of the test: sectors in memory; slot 0 (A:) a status only
// (none while its sector count is 0).
std::vector<std::uint8_t> g_slot6;
std::uint32_t g_slot6_sectors = 0;
int g_pwrites = 0;
std::vector<std::uint32_t> g_runs;
std::uint32_t g_slot0_sectors = 0, g_slot0_format = 0;

}  // namespace

static int standin_scardmgr_get_status(int slot, scardmgr_status* st) {
  *st = scardmgr_status{};
  if (slot == 0 && g_slot0_sectors) {
    st->present = 1;
    st->total_sectors = g_slot0_sectors;
    st->sector_size = 512;
    st->partition_type = g_slot0_format;
    return 0;
  }
  if (slot != 6) return -1;
  st->present = 1;
  st->total_sectors = g_slot6_sectors;
  st->sector_size = 512;
  return 0;
}
static int standin_scardmgr_pwrite(int slot, const void* buf, uint32_t first, uint32_t count) {
  if (slot != 6 || first + count > g_slot6_sectors) return -1;
  ++g_pwrites;
  g_runs.push_back(count);
  std::memcpy(g_slot6.data() + static_cast<std::size_t>(first) * 512, buf, static_cast<std::size_t>(count) * 512);
  return 0;
}

namespace {

// An ISO 9660 image made by genisoimage from one file of n bytes.
std::vector<std::uint8_t> real_iso(std::uint32_t n) {
  // Per process: the cases run in parallel.
  const std::string base = ::testing::TempDir() + "pcsw_" + std::to_string(getpid());
  const std::string dir = base + "_src", iso = base + ".iso";
  EXPECT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
  {
    FILE* f = std::fopen((dir + "/SETUP.EXE").c_str(), "wb");
    const std::vector<std::uint8_t> b = bytes(n, 11);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  {
    const std::string why =
        vtest::run_failure("genisoimage", "genisoimage", "genisoimage -quiet -V PCSW -o " + iso + " " + dir);
    EXPECT_TRUE(why.empty()) << why;
  }
  FILE* f = std::fopen(iso.c_str(), "rb");
  std::vector<std::uint8_t> d;
  if (f) {
    int c;
    while ((c = std::fgetc(f)) != EOF) d.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  std::remove(iso.c_str());
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
  return d;
}

struct IsoCase {
  const char* name;
  void (*spoil)(std::vector<std::uint8_t>& iso);
  int slot_extra;  // slot 6 sectors beyond the image's
  int result;
};
const IsoCase kIsoCases[] = {
    {"GenuineImage", [](auto&) {}, 8, 0},
    {"ExactlyTheSlotsSize", [](auto&) {}, 0, 0},
    {"OneSectorTooLarge", [](auto& d) { d.resize(d.size() + 1); }, 0, -5},
    {"IdentifierOnlyWithWrongType", [](auto& d) { d[0x8000] = 0; }, 8, -6},
    {"WrongIdentifier", [](auto& d) { d[0x8003] = 'X'; }, 8, -6},
    {"VolumeLongerThanTheFile", [](auto& d) { d[0x8000 + 80 + 2] = 0x10; }, 8, -6},
    {"TruncatedBeforeTheDescriptor", [](auto& d) { d.resize(0x8003); }, 8, -6},
};

class PcswImage : public ::testing::TestWithParam<IsoCase> {};

TEST_P(PcswImage, CheckedAgainstSlot6AndWrittenOnlyWhenGood) {
  const IsoCase& c = GetParam();
  reset_files();
  std::vector<std::uint8_t> iso = real_iso(70000);
  ASSERT_GT(iso.size(), 0x8800u);
  const std::uint32_t sectors = static_cast<std::uint32_t>(iso.size() / 512);
  c.spoil(iso);
  g_files["d:\\dvpcsw.iso"] = iso;
  g_slot6_sectors = sectors + c.slot_extra;
  g_slot6.assign(static_cast<std::size_t>(g_slot6_sectors) * 512, 0xee);
  g_pwrites = 0;
  g_runs.clear();
  Session s;
  int check = 1, write = 1;
  s.boot([&] {
    check = pcsw_image_check("d:\\dvpcsw.iso", 'G');
    write = pcsw_image_write("d:\\dvpcsw.iso");
  });
  EXPECT_EQ(check, c.result);
  EXPECT_EQ(write, c.result);
  if (c.result == 0) {
    EXPECT_TRUE(std::equal(iso.begin(), iso.end(), g_slot6.begin()));
    const std::uint32_t last = sectors % 32 ? sectors % 32 : 32;
    EXPECT_EQ(g_runs.back(), last);
    EXPECT_EQ(g_runs.size(), (sectors + 31) / 32);
    EXPECT_EQ(log_count("[PCSW]Write last " + std::to_string(last) + " redundant sectors"), sectors % 32 ? 1 : 0);
  } else {
    EXPECT_EQ(g_pwrites, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, PcswImage, ::testing::ValuesIn(kIsoCases),
                         [](const ::testing::TestParamInfo<IsoCase>& i) { return std::string(i.param.name); });

TEST(PcswImage, MissingFileAndMissingSlot) {
  reset_files();
  g_slot6_sectors = 0;
  Session s;
  int a = 0, b = 0;
  s.boot([&] {
    a = pcsw_image_check("d:\\dvpcsw.iso", 'G');
    b = pcsw_image_write("d:\\dvpcsw.iso");
  });
  EXPECT_EQ(a, -1);
  EXPECT_EQ(log_count("[PCSW] 'd:\\dvpcsw.iso' image file not exist"), 2);
  EXPECT_EQ(b, -3);
}

}  // namespace

namespace {
// A: below 8 MiB is refused; without a file system it is formatted first.
TEST(StorageCheckInternal, SmallDriveRefusedUnformattedDriveFormatted) {
  struct Case {
    std::uint32_t sectors, format;
    int result;
    const char* formatted;
  };
  for (const Case c : {Case{16383, 6, 0, ""}, Case{16384, 0, 1, "a FAT16,spc=64"}, Case{65536, 6, 1, ""}}) {
    g_slot0_sectors = c.sectors;
    g_slot0_format = c.format;
    g_formatted.clear();
    Session s;
    int r = -1;
    s.boot([&] { r = storage_check_internal(); });
    EXPECT_EQ(r, c.result) << c.sectors;
    EXPECT_EQ(g_formatted, c.formatted) << c.sectors;
    EXPECT_EQ(log_count("NAND size is too small"), c.result ? 0 : 1) << c.sectors;
  }
  g_slot0_sectors = 0;
}
}  // namespace

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.scardmgr_get_status = standin_scardmgr_get_status;
  s.scardmgr_pwrite = standin_scardmgr_pwrite;
  fio_set_standin(s);
  return true;
}();
