// System commands of the middleware that reach other subsystems: the chip
// reset after the drive flush (with the HAL image and the clock and reset
// block), cluster-link buffers on FAT volumes made by mkfs.fat and mtools
// (chains checked with mshowfat, sizes with fsck.fat), file sizes, the
// calendar time on the RTC model, the DSP log dump and the DSP information
// save. This file's card manager, drive sync, drive information, file status
// and IAV debug dump take the place of the stand-ins.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sim/hal/hal_host.h"
#include "kit/fat/include/pf_api.h"
#include "kit/fat/include/pf_imgdrv.h"
#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"
#include "sim/soc/pwc.h"
#include "src/arch/arch.h"
#include "src/base/dsp_log.h"
#include "src/base/print_daemon.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/iav/iavobj.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/rtc.h"
#include "src/fio/fio_standin.h"
#include "src/iav/iav_standin.h"

namespace {

// ---- Test drives: slots, flushes, drive information, file status ----------------------

bool present[26];
std::string synced;         // letters in the order they were flushed
uint64_t synced_at_us = 0;  // virtual time of the last flush

void set_present(std::initializer_list<int> slots) {
  for (bool& p : present) p = false;
  for (int s : slots) present[s] = true;
}

// The IAV debug dump's calls.
std::vector<std::u16string> saved_w;
std::vector<std::string> saved_b;
int save_result = 0;

}  // namespace

static int standin_scardmgr_get_slot_info(int slot, scardmgr_slot_info* info) {
  if (slot < 0 || slot >= 26 || !present[slot]) return -1;
  info->slot = slot;
  info->drive = static_cast<char>('A' + slot);
  std::strcpy(info->name, "test drive");
  return 0;
}

static int standin_scardmgr_get_status(int slot, scardmgr_status* st) {
  if (slot < 0 || slot >= 26 || !present[slot]) return -1;
  *st = scardmgr_status{};
  st->present = 1;
  st->partition_type = 0x0b;
  return 0;
}

// The FSINFO write of a drive: none of the test drives has one.
static int standin_fsi_sync(int) { return -1; }

static int standin_ff_sync_drive(int letter, int) {
  synced.push_back(static_cast<char>(letter));
  synced_at_us = sim::Machine::current()->now();
  return 0;
}

// Drive A: is the kit's drive on the test image.
static int standin_ff_getdev(int letter, FF_DEVINFO* dev) {
  if (dev == nullptr) return -2;
  *dev = FF_DEVINFO{};
  if (letter != 'A') return -5;
  dev->kind = FF_KIND_FAT;
  if (pf_getdev('A', &dev->fat) != 0) return -1;
  dev->total_clusters = dev->fat.total_clusters;
  dev->empty_clusters = dev->fat.empty_clusters;
  dev->bytes_per_sector = dev->fat.bytes_per_sector;
  dev->sectors_per_cluster = dev->fat.sectors_per_cluster;
  dev->clusters_per_group = dev->fat.clusters_per_group;
  dev->empty_cluster_groups = dev->fat.empty_cluster_groups;
  return 0;
}

// Paths by the caller's code mode; one name stands for a file too large to
// make here.
static int standin_ff_fstat(const void* path, FF_STAT* st) {
  if (path == nullptr || st == nullptr) return -2;
  pf_stat ps{};
  if (fs_get_codemode() == 1) {
    const auto* p = static_cast<const char16_t*>(path);
    if (std::u16string(p) == u"A:\\HUGE.MTS") {
      st->size = 5'000'000'000ull;
      return 0;
    }
    if (pf_fstat_w(reinterpret_cast<const uint16_t*>(p), &ps) != 0) return -1;
  } else if (pf_fstat(static_cast<const char*>(path), &ps) != 0) {
    return -1;
  }
  st->size = ps.size;
  st->attr = ps.attr;
  return 0;
}

static int standin_iav_save_debug_info(const void* path) {
  if (fs_get_codemode() == 1)
    saved_w.emplace_back(static_cast<const char16_t*>(path));
  else
    saved_b.emplace_back(static_cast<const char*>(path));
  return save_result;
}

namespace {

// ---- Outside tools ------------------------------------------------------------------------

struct Cmd {
  int status = -1;
  std::string out;
};

Cmd sh(const std::string& cmd) {
  Cmd r;
  FILE* p = popen(("MTOOLS_SKIP_CHECK=1 " + cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

void require_tools() {
  for (const char* t : {"mkfs.fat", "fsck.fat", "mcopy", "mdel", "mshowfat"}) {
    const Cmd c = sh(std::string("PATH=$PATH:/usr/sbin:/sbin command -v ") + t);
    ASSERT_EQ(c.status, 0) << "required tool '" << t << "' is not installed (install dosfstools and mtools)";
  }
}

// The test's image directories, removed when the program ends.
std::vector<std::string>& temp_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

class TempDirCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& d : temp_dirs()) sh("rm -rf '" + d + "'");
    temp_dirs().clear();
  }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new TempDirCleanup);

std::string temp_dir() {
  static int n = 0;
  const std::string d = "/tmp/mw_sys_" + std::to_string(getpid()) + "_" + std::to_string(n++);
  sh("rm -rf '" + d + "' && mkdir -p '" + d + "'");
  temp_dirs().push_back(d);
  return d;
}

// A FAT volume made by mkfs.fat, with files written by mtools.
struct Volume {
  int fat_bits;
  uint32_t size_kib;
  uint32_t spc;  // sectors per cluster
};

std::string make_volume(const Volume& v) {
  const std::string dir = temp_dir();
  const std::string img = dir + "/vol.img";
  const Cmd c = sh("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F " + std::to_string(v.fat_bits) + " -s " +
                   std::to_string(v.spc) + " '" + img + "' " + std::to_string(v.size_kib));
  EXPECT_EQ(c.status, 0) << c.out;
  return img;
}

void put_file(const std::string& img, const std::string& name, std::size_t bytes) {
  const std::string host = img + "." + name;
  FILE* f = std::fopen(host.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (std::size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>((i * 131u + 7u) & 0xffu), f);
  std::fclose(f);
  const Cmd c = sh("mcopy -i '" + img + "' '" + host + "' ::" + name);
  ASSERT_EQ(c.status, 0) << c.out;
}

// The file's cluster chain as mshowfat gives it ("<2-4><9-20>").
std::vector<uint32_t> chain_of(const std::string& img, const std::string& name) {
  const Cmd c = sh("mshowfat -i '" + img + "' ::" + name);
  EXPECT_EQ(c.status, 0) << c.out;
  std::vector<uint32_t> chain;
  const std::regex run("<([0-9]+)(-([0-9]+))?>");
  for (auto it = std::sregex_iterator(c.out.begin(), c.out.end(), run); it != std::sregex_iterator(); ++it) {
    const uint32_t a = std::stoul((*it)[1]);
    const uint32_t b = (*it)[3].matched ? std::stoul((*it)[3]) : a;
    for (uint32_t k = a; k <= b; ++k) chain.push_back(k);
  }
  return chain;
}

// The data clusters fsck.fat counts.
uint64_t data_clusters(const std::string& img) {
  const Cmd c = sh("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n -v '" + img + "'");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(c.out, m, std::regex("([0-9]+) data clusters"))) << c.out;
  return m.empty() ? 0 : std::stoull(m[1]);
}

// The kit with drive A: on an image.
class Kit {
 public:
  explicit Kit(const std::string& img) {
    pdm_init_diskmanager();
    pf_init_prfile2(nullptr, nullptr);
    drive_ = pf_img::ImageDrive::open(img, {});
    if (!drive_) return;
    pf_drive_entry* list[2] = {drive_->entry(), nullptr};
    if (pf_attach(list) != 0) drive_.reset();
  }
  ~Kit() {
    if (drive_) pf_unmount('A', PF_UNMOUNT_FORCE);
  }
  bool ok() const { return drive_ != nullptr; }

 private:
  std::unique_ptr<pf_img::ImageDrive> drive_;
};

// The root drive A: and a heap pool for the buffers.
void prepare_root(uint32_t heap = 1u << 20) {
  ASSERT_EQ(iav_buf_pool_init(heap), 0);
  const int a = 0;
  mw_set_root_index(&a);
}

std::string line(const std::string& s) { return s + "\r\n"; }

// ---- Chip reset ---------------------------------------------------------------------------

TEST(SystemReset, FlushesEveryDriveWithGThenWaitsAndResetsTheChip) {
  mwtest::reset_core();
  set_present({0, 3, 6, 11, 8});
  synced.clear();
  synced_at_us = 0;
  harness::KernelRig rig;
  bool returned = false;
  const sim::RunResult r = rig.run_task([&] {
    // The boot loader's part: the HAL image where it leaves it.
    ASSERT_TRUE(hal_host::place_default(*sim::Machine::current())) << "the build's HAL image is missing";
    hal_call_reset();
    hal_load();
    QMV_system_cmd(MW_SYS_SYNC_AND_RESET, 0, 0);
    returned = true;
  });
  EXPECT_EQ(r, sim::RunResult::Reset) << sim::run_result_name(r) << "\n" << rig.report() << mwtest::log_take();
  EXPECT_FALSE(returned);
  EXPECT_EQ(synced, "DAGL");  // cards, internal A: and G:, SDIO; slot 8 is not a flushed slot
  EXPECT_GE(rig.machine().now() - synced_at_us, 100'000u);
  EXPECT_LT(rig.machine().now() - synced_at_us, 110'000u);
}

// ---- Cluster-link buffers -----------------------------------------------------------------

struct ClinkCase {
  const char* name;
  Volume vol;
  uint32_t n;        // clusters between two kept entries
  uint32_t cluster;  // cluster bytes
};

class Clink : public ::testing::TestWithParam<ClinkCase> {};

TEST_P(Clink, BufferSizedFromTheRootDriveHoldsTheChain) {
  require_tools();
  const ClinkCase c = GetParam();
  const std::string img = make_volume(c.vol);
  // A fragmented file: C takes the gap that A leaves and goes on past B.
  put_file(img, "A.BIN", 3 * c.cluster);
  put_file(img, "B.BIN", c.cluster);
  ASSERT_EQ(sh("mdel -i '" + img + "' ::A.BIN").status, 0);
  put_file(img, "C.BIN", 40 * c.cluster + 100);
  const std::vector<uint32_t> chain = chain_of(img, "C.BIN");
  ASSERT_EQ(chain.size(), 41u);
  const uint64_t clusters = data_clusters(img);
  ASSERT_GT(clusters, 0u);

  // What the buffer must be: the drive in 4 KiB units (at most 0x100000),
  // in clusters, shared by every n + 1.
  uint64_t units = ((clusters * 512) >> 10) * c.vol.spc / 4;
  if (units > 0x100000) units = 0x100000;
  const auto entries = static_cast<uint32_t>(static_cast<float>(4 * units) / (c.cluster / 1024.0f));
  const uint32_t count = entries / (c.n + 1);

  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  mwtest::reset_core();
  mwrig::run([&] {
    prepare_root();
    const uint32_t heap_free = mw_mpl_chk(MW_POOL_IAV);
    pf_file* fp = pf_fopen("A:\\C.BIN", "r");
    ASSERT_NE(fp, nullptr);
    FF_FILE file{0, FF_KIND_FAT, fp};
    ASSERT_EQ(QMV_system_cmd(MW_SYS_ENABLE_CLINK, mw_arg_of(&file), c.n), 0);
    EXPECT_EQ(mwtest::log_take(), line("cluster link buffer size " + std::to_string(4 * count) + ", " +
                                       std::to_string(heap_free) + " " + std::to_string(c.n)));
    const MW_CLINK* e = mw_clink_entry(0);
    ASSERT_NE(e->buffer, nullptr);
    EXPECT_EQ(e->owner, mw_arg_of(&file));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e->buffer) % 32, 0u);
    EXPECT_LT(mw_mpl_chk(MW_POOL_IAV), heap_free);

    // The kit has the file's first cluster in entry 0 and fills the rest as
    // its walks along the chain learn them (cleared here so that what the
    // kit wrote can be told from what the pool held).
    auto* buf = static_cast<uint32_t*>(e->buffer);
    EXPECT_EQ(buf[0], chain[0]);
    std::fill(buf + 1, buf + count, 0u);
    // Seeks, the far ones first, land on the right bytes.
    for (uint32_t pos : {40 * c.cluster + 99, 39 * c.cluster + 7, 5u, 20 * c.cluster, 33 * c.cluster + 1}) {
      ASSERT_EQ(pf_fsetpos(fp, pos), 0);
      uint8_t b = 0;
      ASSERT_EQ(pf_fread(&b, 1, 1, fp), 1u);
      EXPECT_EQ(b, static_cast<uint8_t>((pos * 131u + 7u) & 0xffu)) << pos;
    }
    std::vector<uint8_t> data(41 * c.cluster);
    ASSERT_EQ(pf_fsetpos(fp, 0), 0);
    EXPECT_EQ(pf_fread(data.data(), 1, static_cast<uint32_t>(data.size()), fp), 40 * c.cluster + 100);
    // What the kit kept is every n-th cluster of the chain mshowfat gives.
    const uint32_t step = c.n ? c.n : 1;
    const uint32_t known = std::min<uint32_t>(count, (41 + step - 1) / step);
    uint32_t filled = 0;
    while (filled < known && buf[filled] != 0) ++filled;
    EXPECT_EQ(filled, known);
    for (uint32_t j = 0; j < filled; ++j) EXPECT_EQ(buf[j], chain[j * step]) << "entry " << j;
    for (uint32_t j = known; j < count; ++j) ASSERT_EQ(buf[j], 0u) << "entry " << j << " past the file";

    EXPECT_EQ(pf_fclose(fp), 0);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_DISABLE_CLINK, mw_arg_of(&file), 0), 0);
    EXPECT_EQ(e->owner, 0u);
    EXPECT_EQ(e->buffer, nullptr);
    EXPECT_EQ(mw_mpl_chk(MW_POOL_IAV), heap_free);
  });
}

INSTANTIATE_TEST_SUITE_P(Volumes, Clink,
                         ::testing::Values(ClinkCase{"fat12_4k_clusters", {12, 4096, 8}, 2, 4096},
                                           ClinkCase{"fat16_2k_clusters", {16, 32768, 4}, 5, 2048},
                                           ClinkCase{"fat32_half_k_clusters", {32, 65536, 1}, 0, 512},
                                           // 5 GiB: the drive's size is limited to 0x100000 units of 4 KiB.
                                           ClinkCase{"fat32_5g_limited", {32, 5u << 20, 64}, 7, 32768}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClinkErrors, RefusalsLeaveNoEntryAndNoBuffer) {
  require_tools();
  const std::string img = make_volume({16, 32768, 4});
  put_file(img, "M.BIN", 10000);
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  mwtest::reset_core();
  mwrig::run([&] {
    ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
    const uint32_t heap_free = mw_mpl_chk(MW_POOL_IAV);
    std::array<pf_file*, 6> fp{};
    std::array<FF_FILE, 6> f{};
    for (std::size_t i = 0; i < fp.size(); ++i) {
      fp[i] = pf_fopen("A:\\M.BIN", "r");
      ASSERT_NE(fp[i], nullptr);
      f[i] = FF_FILE{0, FF_KIND_FAT, fp[i]};
    }
    auto all_free = [] {
      for (uint32_t i = 0; i < MW_CLINK_ENTRIES; ++i)
        if (mw_clink_entry(i)->owner != 0 || mw_clink_entry(i)->raw != nullptr) return false;
      return true;
    };

    // No root drive yet.
    EXPECT_EQ(mw_enable_clink(&f[0], 4), -1);
    EXPECT_EQ(mwtest::log_take(), "");
    const int a = 0;
    mw_set_root_index(&a);

    struct Refusal {
      const char* what;
      FF_FILE* file;
      const char* log;
    };
    FF_FILE udf{0, FF_KIND_UDF, fp[0]};
    for (const Refusal& r :
         {Refusal{"null record", nullptr, ""}, Refusal{"not FAT", &udf, "UDF didn't support mw_enable_clink()\r\n"}}) {
      EXPECT_EQ(QMV_system_cmd(MW_SYS_ENABLE_CLINK, mw_arg_of(r.file), 4), -1) << r.what;
      EXPECT_EQ(mwtest::log_take(), r.log) << r.what;
      EXPECT_TRUE(all_free()) << r.what;
    }

    // Five buffers at most; a freed one can be had again.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(mw_enable_clink(&f[i], 1000), 0) << i;
    mwtest::log_take();
    EXPECT_EQ(mw_enable_clink(&f[5], 1000), -1);
    EXPECT_EQ(mwtest::log_take(), "");
    EXPECT_EQ(mw_disable_clink(mw_arg_of(&f[2])), 0);
    EXPECT_EQ(mw_enable_clink(&f[5], 1000), 0);
    mwtest::log_take();
    for (FF_FILE& x : f) EXPECT_EQ(mw_disable_clink(mw_arg_of(&x)), 0);
    EXPECT_EQ(mw_disable_clink(mw_arg_of(&udf)), 0);  // not an owner
    EXPECT_EQ(mw_disable_clink(0), 0);
    EXPECT_TRUE(all_free());
    EXPECT_EQ(mw_mpl_chk(MW_POOL_IAV), heap_free);

    // The kit refuses a closed file: its error number, negated.
    ASSERT_EQ(pf_fclose(fp[0]), 0);
    EXPECT_EQ(mw_enable_clink(&f[0], 4), -PF_EBADF);
    const std::string log = mwtest::log_take();
    EXPECT_NE(log.find("pf_fsetclstlink error (9)\r\n"), std::string::npos) << log;
    EXPECT_TRUE(all_free());
    EXPECT_EQ(mw_mpl_chk(MW_POOL_IAV), heap_free);

    // A heap pool too small for the buffer (every cluster of 32 MiB, n = 0).
    void* hold = nullptr;
    ASSERT_EQ(mw_mpl_get(MW_POOL_IAV, &hold, MW_MPL_NO_RAW, heap_free - 4096), 0);
    EXPECT_EQ(mw_enable_clink(&f[1], 0), -1);
    EXPECT_NE(mwtest::log_take().find("Fail to get mpl, size "), std::string::npos);
    EXPECT_TRUE(all_free());
    mw_mpl_rel(MW_POOL_IAV, hold);
    for (std::size_t i = 1; i < fp.size(); ++i) pf_fclose(fp[i]);
  });
}

TEST(ClinkErrors, UnreadableRootDrive) {
  mwtest::reset_core();
  mwrig::run([] {
    ASSERT_EQ(iav_buf_pool_init(1u << 16), 0);
    const int d = 3;  // D: has no drive information here
    mw_set_root_index(&d);
    FF_FILE f{3, FF_KIND_FAT, nullptr};
    EXPECT_EQ(mw_enable_clink(&f, 4), -1);
    EXPECT_EQ(mwtest::log_take(), "getdev error (-5)\r\n");
    EXPECT_EQ(mw_clink_entry(0)->owner, 0u);
  });
}

// ---- File sizes ---------------------------------------------------------------------------

TEST(FsField, SizeOfTheFileAtAPathOrZero) {
  require_tools();
  const std::string img = make_volume({16, 32768, 4});
  put_file(img, "MOVIE.MTS", 300000);
  put_file(img, "EMPTY.TXT", 0);
  Kit kit(img);
  ASSERT_TRUE(kit.ok());
  mwtest::reset_core();
  mwrig::run([] {
    fs_set_all_codemode(1);
    struct Case {
      const char16_t* path;
      uint64_t size;
      int result;
    };
    for (const Case& c :
         {Case{u"A:\\MOVIE.MTS", 300000, 300000}, Case{u"a:\\movie.mts", 300000, 300000}, Case{u"A:\\EMPTY.TXT", 0, 0},
          Case{u"A:\\NONE.MTS", 0, 0}, Case{u"", 0, 0}, Case{u"A:\\HUGE.MTS", 5'000'000'000ull, 0x7fffffff}}) {
      const std::u16string p(c.path);
      EXPECT_EQ(mw_get_fs_field(c.path), c.size) << std::string(p.begin(), p.end());
      EXPECT_EQ(QMV_system_cmd(MW_SYS_GET_FS_FIELD, mw_arg_of(c.path), 0), c.result) << std::string(p.begin(), p.end());
    }
    EXPECT_EQ(mw_get_fs_field(nullptr), 0u);
    fs_set_all_codemode(0);
    EXPECT_EQ(mw_get_fs_field("A:\\MOVIE.MTS"), 300000u);
    EXPECT_EQ(mwtest::log_take(), "");
  });
}

// ---- Calendar time ------------------------------------------------------------------------

TEST(SystemTime, UnsetClockStartsAt2007AndSetTimeReadsBack) {
  mwtest::reset_core();
  harness::KernelRig rig;
  auto& pwc = rig.machine().own<sim::Pwc>(rig.machine());
  ASSERT_TRUE(pwc.map(rig.machine().bus()));
  pwc.remove_battery();
  rtc_reset_state();
  bool done = false;
  const sim::RunResult r = rig.run_task([&] {
    TM t{};
    EXPECT_EQ(QMV_system_cmd(MW_SYS_GET_TIME, mw_arg_of(&t), 0), -1);  // never set
    EXPECT_EQ(t.tm_year, 2007);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour, 0);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_EQ(t.tm_sec, 0);
    EXPECT_EQ(t.tm_wday, 1);  // a Monday
    dly_tsk(2000);
    TM u{};
    EXPECT_EQ(QMV_system_cmd(MW_SYS_GET_TIME, mw_arg_of(&u), 0), 0);  // set now
    EXPECT_EQ(u.tm_year, 2007);
    EXPECT_EQ(u.tm_mday, 1);
    EXPECT_EQ(u.tm_min, 0);
    EXPECT_GE(u.tm_sec, 2);
    EXPECT_LE(u.tm_sec, 3);

    TM set{};
    set.tm_year = 2012;
    set.tm_mon = 4;
    set.tm_mday = 6;
    set.tm_hour = 13;
    set.tm_min = 45;
    set.tm_sec = 10;
    EXPECT_EQ(QMV_system_cmd(MW_SYS_SET_TIME, mw_arg_of(&set), 0), 0);
    TM back{};
    EXPECT_EQ(QMV_system_cmd(MW_SYS_GET_TIME, mw_arg_of(&back), 0), 0);
    EXPECT_EQ(back.tm_year, 2012);
    EXPECT_EQ(back.tm_mon, 4);
    EXPECT_EQ(back.tm_mday, 6);
    EXPECT_EQ(back.tm_hour, 13);
    EXPECT_EQ(back.tm_min, 45);
    EXPECT_EQ(back.tm_wday, 0);  // a Sunday
    EXPECT_EQ(QMV_system_cmd(MW_SYS_GET_TIME, 0, 0), -1);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_SET_TIME, 0, 0), -1);
    done = true;
  });
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

// ---- DSP log dump and DSP information -----------------------------------------------------

constexpr uint32_t kCodeBus = 0xc3000000u;

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A record of the code image: sequence, format text at DSP address, one argument.
void put_record(uint32_t index, uint32_t seq, uint32_t fmt, uint32_t arg) {
  auto* p = static_cast<uint8_t*>(dram_ptr(DSP_LOG_BUS_BASE + index * DSP_LOG_RECORD_SIZE));
  std::memset(p, 0, DSP_LOG_RECORD_SIZE);
  put_le32(p, seq);
  put_le32(p + 8, DSP_LOG_CODE_ORIGIN + fmt);
  put_le32(p + 12, arg);
}

TEST(DspDump, WindowPrintedInRingOrderWithoutLineFeeds) {
  mwtest::reset_core();
  mwrig::run([] {
    EXPECT_EQ(QMV_system_cmd(MW_SYS_DUMP_DSP_LOG, 0, 0), -1);  // before the print daemon
    EXPECT_EQ(mwtest::log_take(), "mw_dump_dsp_log -- printk_get_dsp_lmsg() fails\r\n");
    ASSERT_EQ(print_daemon_init(), E_OK);
    std::strcpy(static_cast<char*>(dram_ptr(kCodeBus + 0x100)), "frame %d");
    std::strcpy(static_cast<char*>(dram_ptr(kCodeBus + 0x200)), "ends in LF %u\n");
    dsp_log_set_bases(dram_ptr(kCodeBus), nullptr, nullptr);
    // The window runs from record 1 to record 0 (the daemon's read index):
    // records 1..4095 first, then record 0.
    put_record(5, 10, 0x200, 77);
    put_record(4094, 11, 0x100, 1);
    put_record(4095, 12, 0x100, 2);
    put_record(0, 13, 0x100, 3);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_DUMP_DSP_LOG, 0, 0), 4096);
    EXPECT_EQ(mwtest::log_take(),
              "[code::10] ends in LF 77\r\n[code::11] frame 1\r\n[code::12] frame 2\r\n"
              "[code::13] frame 3\r\n");
  });
}

TEST(DspDump, OutOfMemorySkipsRecords) {
  mwtest::reset_core();
  mwrig::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    std::strcpy(static_cast<char*>(dram_ptr(kCodeBus + 0x100)), "frame %d");
    dsp_log_set_bases(dram_ptr(kCodeBus), nullptr, nullptr);
    put_record(7, 1, 0x100, 1);
    // Pool 1 emptied.
    std::vector<void*> held;
    for (void* b = nullptr; mw_mpl_chk(MW_POOL_GENERAL) >= 64;) {
      const uint32_t want = mw_mpl_chk(MW_POOL_GENERAL);
      if (mw_mpl_get(MW_POOL_GENERAL, &b, MW_MPL_NO_RAW, want) != 0) break;
      held.push_back(b);
    }
    mwtest::log_take();
    EXPECT_EQ(mw_dump_dsp_log(), 4096);
    const std::string log = mwtest::log_take();
    EXPECT_NE(log.find("out of memory\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("frame"), std::string::npos) << log;
    for (void* b : held) mw_mpl_rel(MW_POOL_GENERAL, b);
  });
}

TEST(DspInfo, SavedOnTheRootDriveInTheCallersCodeMode) {
  mwtest::reset_core();
  saved_w.clear();
  saved_b.clear();
  mwrig::run([] {
    const int d = 3;
    mw_set_root_index(&d);
    save_result = 7;
    EXPECT_EQ(mw_save_dsp_info(), 0);  // switch off: nothing saved
    EXPECT_EQ(QMV_system_cmd(MW_SYS_DSP_INFO_SWITCH, 1, 0), 0);
    fs_set_all_codemode(1);
    EXPECT_EQ(mw_save_dsp_info(), 7);
    fs_set_all_codemode(0);
    save_result = -3;
    EXPECT_EQ(mw_save_dsp_info(), -3);
    const int none = -1;
    mw_set_root_index(&none);
    EXPECT_EQ(mw_save_dsp_info(), -1);  // no root drive: nothing saved
  });
  EXPECT_EQ(saved_w, std::vector<std::u16string>{u"D:\\dsp_info"});
  EXPECT_EQ(saved_b, std::vector<std::string>{"D:\\dsp_info"});
}

// ---- Task statistics and the named system callbacks ---------------------------------

TEST(SystemCmd, TaskStatisticsGoToTheKernelLog) {
  mwtest::reset_core();
  mwrig::run([] {
    EXPECT_EQ(QMV_system_cmd(MW_SYS_CPU_ACCT_RESET, 0, 0), 0);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_TASK_STATS, 0, 0), 0);
    const std::string log = mwtest::log_take();
    EXPECT_EQ(log.rfind("----- Task Statistics -----\r\n ID      TIME    PERCENT   NAME\r\n", 0), 0u) << log;
    EXPECT_NE(log.find("----- ISR Statistics -----\r\n ID      TIME    PERCENT   COUNT\r\n"), std::string::npos);
    // The idle line, then one line per task that exists, and the totals.
    EXPECT_TRUE(std::regex_search(log, std::regex("\r\n  0 +\\d+ +\\d+\\.\\d% +idle\r\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("\r\nElapsed time: \\d+  \\(unaccounted time diff: -?\\d+\\)\r\n$")))
        << log;
  });
}

}  // namespace

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.scardmgr_get_slot_info = standin_scardmgr_get_slot_info;
  s.scardmgr_get_status = standin_scardmgr_get_status;
  s.fsi_sync = standin_fsi_sync;
  s.ff_sync_drive = standin_ff_sync_drive;
  s.ff_getdev = standin_ff_getdev;
  s.ff_fstat = standin_ff_fstat;
  fio_set_standin(s);
  return true;
}();

// The doubles above answer in place of the firmware's own calls.
[[maybe_unused]] const bool kIavStandinsGiven = [] {
  IAV_STANDIN s{};
  s.iav_save_debug_info = standin_iav_save_debug_info;
  iav_set_standin(s);
  return true;
}();
