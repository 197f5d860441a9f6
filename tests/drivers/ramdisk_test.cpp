// RAM disk: set up, filled from a file image and saved, with the sector
// operations' range checks. The file API here is the host's file system.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "src/fio/fs/ff.h"
#include "src/fio/ramdisk.h"
#include "sim/harness/harness.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"
#include "src/fio/fio_standin.h"

namespace {
std::string g_dir;
// The limit applies to one fwrite call at a time; nothing is added up between calls.
uint32_t g_write_limit = 0xffffffffu;  // bytes a write may take (a full disk)
bool g_destroy_during_write = false;
int g_destroy_result = 0;

// One boot of a bare kernel rig with the RAM disk's state reset, the body in
// a task.
void boot(const std::function<void()>& body) {
  harness::KernelRig rig;
  // The body runs inside a lambda, so a failing ASSERT there ends the body but not the test: the
  // checks after boot() still run. The run is bounded at 120 simulated seconds.
  const sim::RunResult r = rig.run_task(
      [&] {
        rd_reset_state();
        body();
      },
      120 * sim::kSec);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

std::string host_path(const void* p) { return g_dir + "/" + static_cast<const char*>(p); }

// A file that cannot be opened reads as an empty vector, which is why callers that index the
// result assert its size first.
std::vector<uint8_t> read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void write_file(const std::string& p, const std::vector<uint8_t>& d) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}
// The shift by 9 mixes the sector number in. Without it the bytes would repeat every 256, as 131 *
// 256 is a multiple of 256, and a sector stored in the wrong place would go unnoticed. With seed
// 7, byte 0 is 7 and byte 512 is 7 ^ 1 = 6.
std::vector<uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 9));
  return v;
}
}  // namespace

// The file API over host files in the test's directory (a handle is the
// host's FILE).
namespace {
FILE* host(FF_FILE* f) { return reinterpret_cast<FILE*>(f); }
}  // namespace
// Just the first letter of the mode counts, and the host file is opened in binary either way. A
// path whose directory is missing gives a null handle, which SaveFailures relies on.
static FF_FILE* standin_ff_fopen(const void* path, const char* mode) {
  return reinterpret_cast<FF_FILE*>(std::fopen(host_path(path).c_str(), mode[0] == 'w' ? "wb" : "rb"));
}
static int standin_ff_fclose(FF_FILE* file) {
  if (!file) return -1;
  std::fclose(host(file));
  return 0;
}
static uint32_t standin_ff_fread(void* buf, uint32_t size, uint32_t count, FF_FILE* file) {
  return static_cast<uint32_t>(std::fread(buf, size, count, host(file)));
}
static uint32_t standin_ff_fwrite(const void* buf, uint32_t size, uint32_t count, FF_FILE* file) {
  // The destroy is tried from inside the write, the moment at which the driver is still handing
  // out the disk's memory. Its result is kept for the test to check after the save returns.
  if (g_destroy_during_write) g_destroy_result = rd_destroy();
  // The product is taken in 64 bits so that a large size times count cannot wrap and slip under
  // the limit.
  const uint64_t want = uint64_t{size} * count;
  const uint32_t n = static_cast<uint32_t>(want < g_write_limit ? want : g_write_limit);
  // Bytes written are turned back into whole items, as fwrite reports them: with a limit of 4096,
  // 16 items of 512 give 8. A size of 0 would otherwise divide by zero.
  return static_cast<uint32_t>(std::fwrite(buf, 1, n, host(file)) / (size ? size : 1));
}
static int standin_ff_fstat(const void* path, FF_STAT* st) {
  struct stat s {};
  if (::stat(host_path(path).c_str(), &s) != 0) return -1;
  st->size = static_cast<uint64_t>(s.st_size);
  return 0;
}

class RamDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ramdisk_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_dir = tmpl;
    // The switches are globals that outlive a test; one that stopped at an ASSERT may have left
    // them set.
    g_write_limit = 0xffffffffu;
    g_destroy_during_write = false;
  }
  void TearDown() override { std::system(("rm -rf " + g_dir).c_str()); }
};

TEST_F(RamDisk, SetupStatusAndDestroy) {
  boot([] {
    // The fields start non-zero so that the zeros checked below must have been written by
    // rd_status.
    RAMDISK_INFO i{1, 2, 3, 4, 5, 6};
    ASSERT_EQ(rd_status(&i), 0);
    EXPECT_EQ(i.rdptr | i.size | i.bs | i.ns | i.nswrite | i.nsread, 0u);  // no disk: all zero
    EXPECT_EQ(rd_setup(0), -1);
    EXPECT_EQ(rd_destroy(), -1);
    ASSERT_EQ(rd_setup(1000), 0);  // rounded up to 1024
    rd_status(&i);
    EXPECT_NE(i.rdptr, 0u);
    EXPECT_EQ(i.size, 1024u);
    EXPECT_EQ(i.bs, 512u);
    EXPECT_EQ(i.ns, 2u);
    const RAMDISK_INFO before = i;
    EXPECT_EQ(rd_setup(4096), -2);
    // A missing file answers -1 even while a disk exists; with a file that is there, the existing
    // disk is what gets reported, as -3 (see FilledFromAFileAndSaved).
    EXPECT_EQ(rd_create_from_file("none.img"), -1);
    rd_status(&i);
    EXPECT_EQ(i.rdptr, before.rdptr);
    EXPECT_EQ(i.size, before.size);
    ASSERT_EQ(rd_destroy(), 0);
    rd_status(&i);
    EXPECT_EQ(i.rdptr | i.size | i.ns, 0u);
    EXPECT_EQ(rd_setup(64u << 20), -3);  // more than pool 1 holds
    rd_status(&i);
    EXPECT_EQ(i.rdptr, 0u);
    // Rounding up to 512 would pass 2^32: 0xfffffff0 + 511 wraps to 0x1ef, which rounds down to a
    // size of 0.
    EXPECT_EQ(rd_setup(0xfffffff0u), -3);  // cannot even be rounded
  });
}

// A positive expect is the number of bytes moved, a negative one the error code; reads and writes
// must agree on it.
struct SectorCase {
  uint32_t first, count;
  int expect;
};

std::string case_name(const SectorCase& c) {
  return "first" + std::to_string(c.first) + "_count" + std::to_string(c.count);
}
VIREO_PARAM_PRINTER(SectorCase)
class RamDiskSectors : public RamDisk, public ::testing::WithParamInterface<SectorCase> {};

TEST_P(RamDiskSectors, RangeChecks) {
  const SectorCase c = GetParam();
  write_file(g_dir + "/five.bin", pattern(5000, 1));
  boot([&] {
    ASSERT_EQ(rd_create_from_file("five.bin"), 0);
    RAMDISK_INFO i{};
    rd_status(&i);
    ASSERT_EQ(i.size, 5120u);
    ASSERT_EQ(i.ns, 10u);
    std::vector<uint8_t> buf(512 * 11, 0xcc);
    EXPECT_EQ(rd_read_sectors(buf.data(), c.first, c.count), c.expect);
    EXPECT_EQ(rd_write_sectors(buf.data(), c.first, c.count), c.expect);
    if (c.expect > 0) {
      rd_status(&i);
      // The counters count sectors, not calls: one transfer of 10 sectors adds 10.
      EXPECT_EQ(i.nsread, c.count);
      EXPECT_EQ(i.nswrite, c.count);
    }
  });
}

// The disk has 10 sectors. -2 is a count of 0, -3 a first sector outside the disk, -4 a good start
// whose range runs past the end (5 + 6 = 11). The last row's sum wraps to 1, yet the start alone
// must already refuse it.
INSTANTIATE_TEST_SUITE_P(RamDisk, RamDiskSectors,
                         ::testing::Values(SectorCase{9, 1, 512}, SectorCase{0, 10, 5120}, SectorCase{10, 1, -3},
                                           SectorCase{5, 6, -4}, SectorCase{0, 0, -2},
                                           SectorCase{5, 0xfffffffeu, -4},  // first + count wraps to 3
                                           SectorCase{0xffffffffu, 2, -3}),
                         vtest::CaseName());

TEST_F(RamDisk, FilledFromAFileAndSaved) {
  const std::vector<uint8_t> data = pattern(5000, 7);
  write_file(g_dir + "/in.bin", data);
  boot([&] {
    ASSERT_EQ(rd_create_from_file("in.bin"), 0);
    EXPECT_EQ(rd_create_from_file("in.bin"), -3);  // a disk exists
    std::vector<uint8_t> got(5120);
    ASSERT_EQ(rd_read_sectors(got.data(), 0, 10), 5120);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    // Sector 3 rewritten, then the disk saved.
    const std::vector<uint8_t> sector = pattern(512, 99);
    ASSERT_EQ(rd_write_sectors(sector.data(), 3, 1), 512);
    ASSERT_EQ(rd_save_to_file("out.bin"), 0);
  });
  const std::vector<uint8_t> out = read_file(g_dir + "/out.bin");
  ASSERT_EQ(out.size(), 5120u);
  for (std::size_t i = 0; i < 5000; ++i) {
    // Sector 3 covers bytes 3 * 512 = 1536 up to 2047, so byte 1536 must be the new pattern's byte
    // 0 and byte 2048 the file's own again. The 120 bytes of padding after byte 4999 are not
    // compared.
    const uint8_t want = (i >= 1536 && i < 2048) ? pattern(512, 99)[i - 1536] : data[i];
    ASSERT_EQ(out[i], want) << i;
  }
}

TEST_F(RamDisk, FatImageRoundTripPassesFsck) {
  const std::string img = g_dir + "/fat.img";
  // The size is given in blocks of 1024 bytes, so the image is 1 MiB, or 2048 sectors. Being a
  // multiple of 512 it is not padded when loaded, and the saved file can be compared with it byte
  // for byte.
  VTEST_ASSERT_TOOL_RUNS("mkfs.fat", "dosfstools", "mkfs.fat -C -n RAMDISK " + img + " 1024 >/dev/null");
  VTEST_ASSERT_TOOL_RUNS(
      "mcopy", "mtools",
      "mcopy -i " + img + " /etc/hostname ::HOST.TXT 2>/dev/null || mcopy -i " + img + " /etc/passwd ::HOST.TXT");
  boot([&] {
    ASSERT_EQ(rd_create_from_file("fat.img"), 0);
    uint8_t boot[512];
    ASSERT_EQ(rd_read_sectors(boot, 0, 1), 512);
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xaa);
    ASSERT_EQ(rd_save_to_file("saved.img"), 0);
    ASSERT_EQ(rd_destroy(), 0);
  });
  EXPECT_EQ(read_file(img), read_file(g_dir + "/saved.img"));
  EXPECT_EQ(std::system(("fsck.fat -n " + g_dir + "/saved.img >/dev/null").c_str()), 0);
  // The shell returns the status of grep, the last command of the pipe: 0 if the copied file's
  // name is listed.
  EXPECT_EQ(std::system(("mdir -i " + g_dir + "/saved.img :: | grep -q HOST").c_str()), 0);
}

TEST_F(RamDisk, SaveFailures) {
  boot([&] {
    EXPECT_EQ(rd_save_to_file("x.bin"), -1);  // no disk
    ASSERT_EQ(rd_setup(8192), 0);
    EXPECT_EQ(rd_save_to_file("no/such/dir/x.bin"), -2);
    g_write_limit = 4096;  // the medium fills up half way
    EXPECT_EQ(rd_save_to_file("half.bin"), -3);
    g_write_limit = 0xffffffffu;
    // A destroy while the save writes the disk out is refused, not a
    // use of freed memory.
    g_destroy_during_write = true;
    EXPECT_EQ(rd_save_to_file("whole.bin"), 0);
    g_destroy_during_write = false;
    EXPECT_EQ(g_destroy_result, -2);
    EXPECT_EQ(rd_destroy(), 0);
  });
  // The full length shows that the refused destroy did not cut the save short.
  EXPECT_EQ(read_file(g_dir + "/whole.bin").size(), 8192u);
}

TEST_F(RamDisk, EmptyOrUnreadableFiles) {
  write_file(g_dir + "/empty.bin", {});
  write_file(g_dir + "/locked.bin", pattern(100, 1));
  ::chmod((g_dir + "/locked.bin").c_str(), 0);
  // Root may open a file whatever its permission bits say, so the locked file can be tested just
  // for other users. Its size can still be asked for without read permission, so it is the open
  // that fails, with -2 instead of -1.
  const bool root = ::geteuid() == 0;
  boot([&] {
    EXPECT_EQ(rd_create_from_file("empty.bin"), -3);
    if (!root) {
      EXPECT_EQ(rd_create_from_file("locked.bin"), -2);
    }
    EXPECT_EQ(rd_create_from_file(nullptr), -1);
    RAMDISK_INFO i{};
    rd_status(&i);
    EXPECT_EQ(i.rdptr, 0u);
  });
}

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  // This initializer runs before main, so the doubles are in place before the first test boots. It
  // uses nothing but functions and a local, and so depends on no other global being set up first.
  FIO_STANDIN s{};
  s.ff_fopen = standin_ff_fopen;
  s.ff_fclose = standin_ff_fclose;
  s.ff_fread = standin_ff_fread;
  s.ff_fwrite = standin_ff_fwrite;
  s.ff_fstat = standin_ff_fstat;
  fio_set_standin(s);
  return true;
}();
