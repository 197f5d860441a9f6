#include "tests/fio/sd_rig.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>

#include "kernel.h"
#include "sim/hal/hal_host.h"
#include "sim/soc/flash_io.h"
#include "sim/soc/gpio.h"
#include "sim/soc/board_io.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fio.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/nand/nvd.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "src/fio/storage_dev.h"
#include "src/base/cmdline.h"
#include "src/base/mem_map.h"
#include "src/base/task_name.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/rtc.h"
#include "src/drivers/sys_timer.h"
#include "tests/fio/fs_tool.h"
#include "tests/support/flash_rig.h"

namespace sdtest {

namespace {

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
std::vector<Event> g_events;
void on_event(int slot, int event) { g_events.push_back({slot, event, now_ms()}); }

// A boot tag list with the command line in DRAM, captured as the start-up
// does.
void set_cmdline(const std::string& text) {
  constexpr uint32_t kTags = 0xc0000100u;
  auto put32 = [](uint32_t at, uint32_t v) { std::memcpy(dram_ptr(at), &v, 4); };
  uint32_t p = kTags;
  put32(p, 5);
  put32(p + 4, BOOT_TAG_CORE);
  put32(p + 8, 0);
  put32(p + 12, 0);
  put32(p + 16, 0);
  p += 20;
  put32(p, static_cast<uint32_t>(text.size()) + 4);
  put32(p + 4, BOOT_TAG_CMDLINE);
  std::memcpy(dram_ptr(p + 8), text.c_str(), text.size() + 1);
  p += 8 + static_cast<uint32_t>((text.size() + 4) & ~3u);
  put32(p, 0);
  put32(p + 4, BOOT_TAG_NONE);
  cmdline_reset();
  boot_tag_list = kTags;
  cmdline_capture();
}

}  // namespace

Rig::Rig() {
  rig_ = std::make_unique<harness::KernelRig>();
  sim::Machine& m = rig_->machine();
  const sim::BoardIo io = sim::add_board_io(m, rig_->vics(), 66'000'000u);
  host_ = &m.own<sim::SdHost>(m, rig_->vics(), &rig_->gpio());
  host_->map(m.bus());
  // The flash I/O controller with its (erased) NAND chip: it routes the SD
  // slots, and the storage start-up brings the NAND up beside the cards.
  nand_ = std::make_unique<sim::NandChip>();
  sim::FlashIo& fio = testrig::add_flash_io(*rig_, io, *nand_);
  host_->set_slot_selector([&fio] { return fio.sd_slot(); });
}

Rig::~Rig() { printk_set_output(nullptr); }

sim::RunResult Rig::boot(const std::function<void()>& body, BootOptions opts) {
  g_log.clear();
  g_events.clear();
  printk_reset();
  sys_timer_reset();
  hal_call_reset();
  task_name_table_init();
  bool done = false;
  const sim::RunResult r = rig_->run_task(
      [&] {
        printk_set_output(capture);
        set_cmdline(opts.cmdline);
        irq_table_init();
        mem_map_init();
        if (!hal_host::place_default(machine())) {
          ADD_FAILURE() << "the build's HAL image is missing: " << hal_host::default_image_path();
          return;
        }
        hal_load();
        gpio_init();
        rtc_reset_state();
        // Each test boots a new machine in the same process: the DMA and NAND
        // drivers' state (the NAND bounce buffer in the old machine's DRAM, the
        // partition tables, the block maps) must start from power-on, as the
        // storage start-up brings the NAND up beside the cards.
        dma_reset_state();
        fio_reset_state();
        nand_reset_state();
        flash_ops_reset_state();
        fw_part_reset_state();
        fw_part_access_reset_state();
        fw_part_bb_reset_state();
        nand_layout_reset_state();
        nftl_reset_state();
        nvd_reset_state();
        flprf_reset_state();
        sys_time_init();
        if (opts.storage) {
          scardmgr_init();
          scardmgr_register_listener(on_event);
          fs_glue_init();
          ff_init();
          ff_drive_table_init();
          storage_dev_init();
        } else {
          scardmgr_init();
          sdtsr_host_init(0);
        }
        body();
        printk_flush();
        done = true;
      },
      opts.limit);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig_->report() << "\nlog:\n" << log();
  EXPECT_TRUE(done);
  return r;
}

std::string image_path(const std::string& name) { return fstest::scratch(name + ".img"); }

std::unique_ptr<sim::SdCard> make_card(sim::SdCard::Kind kind, std::uint64_t capacity, const std::string& name,
                                       const std::function<void(sim::SdCard::Config&)>& tweak) {
  sim::SdCard::Config cfg;
  cfg.kind = kind;
  cfg.capacity = capacity;
  if (kind != sim::SdCard::Kind::kSdio) {
    cfg.image = image_path(name);
    unlink(cfg.image.c_str());
  }
  if (tweak) tweak(cfg);
  auto card = std::make_unique<sim::SdCard>(cfg);
  EXPECT_TRUE(card->ok()) << cfg.image;
  return card;
}

std::unique_ptr<sim::SdCard> card_on_image(sim::SdCard::Kind kind, std::uint64_t capacity, const std::string& image) {
  sim::SdCard::Config cfg;
  cfg.kind = kind;
  cfg.capacity = capacity;
  cfg.image = image;
  auto card = std::make_unique<sim::SdCard>(cfg);
  EXPECT_TRUE(card->ok()) << image;
  return card;
}

std::string log() {
  printk_flush();
  return g_log;
}

int log_count(const std::string& text) {
  const std::string s = log();
  int n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

void clear_log() {
  printk_flush();
  g_log.clear();
}

std::uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<std::uint32_t>(t.ltime);
}

const std::vector<Event>& events() { return g_events; }
void clear_events() { g_events.clear(); }

bool wait_event(int slot, int event, std::uint32_t timeout_ms) {
  for (std::uint32_t waited = 0;; waited += 10) {
    for (const Event& e : g_events)
      if (e.slot == slot && e.event == event) return true;
    if (waited >= timeout_ms) return false;
    dly_tsk(10);
  }
}

namespace {
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
}  // namespace

bool mkfs_card(const std::string& image, std::uint32_t mib, const char* fat, bool mbr) {
  unlink(image.c_str());
  const std::uint64_t bytes = std::uint64_t(mib) * kMiB;
  if (!mbr) {
    const auto r =
        fstest::run("mkfs.fat -F " + std::string(fat) + " -C " + image + " " + std::to_string(bytes / 1024) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.status == 0;
  }
  const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) return false;
  std::uint8_t mbr_sector[512] = {};
  std::uint8_t* e = &mbr_sector[446];
  e[4] = std::string(fat) == "32" ? 0x0c : 0x06;
  put32(e + 8, 2048);
  put32(e + 12, static_cast<std::uint32_t>(bytes / 512 - 2048));
  mbr_sector[510] = 0x55;
  mbr_sector[511] = 0xaa;
  const bool ok = pwrite(fd, mbr_sector, 512, 0) == 512;
  ::close(fd);
  if (!ok) return false;
  const auto r = fstest::run("mkfs.fat -F " + std::string(fat) + " --offset 2048 -h 2048 " + image + " " +
                             std::to_string(bytes / 1024 - 1024) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  return r.status == 0;
}

std::string mtools_target(const std::string& image, bool mbr) { return mbr ? image + "@@1M" : image; }

std::uint32_t volume_start(const std::string& image) {
  std::uint8_t s[512] = {};
  const int fd = ::open(image.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  const bool ok = pread(fd, s, 512, 0) == 512;
  ::close(fd);
  if (!ok) return 0;
  // A boot sector starts with a jump and names its file system.
  const bool boot =
      (s[0] == 0xeb || s[0] == 0xe9) &&
      (std::memcmp(&s[54], "FAT", 3) == 0 || std::memcmp(&s[82], "FAT", 3) == 0 || std::memcmp(&s[3], "EXFAT", 5) == 0);
  return boot ? 0 : get32(&s[454]);
}

std::string extract_volume(const std::string& image, const std::string& out) {
  const off_t start = off_t(volume_start(image)) * 512;
  const int in = ::open(image.c_str(), O_RDONLY);
  const int o = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && o >= 0;
  const off_t end = ok ? lseek(in, 0, SEEK_END) : 0;
  ok = ok && end > start && ftruncate(o, end - start) == 0;
  std::vector<char> buf(1 << 20);
  for (off_t at = start; ok && at < end;) {
    const off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = end;
    for (off_t p = data; ok && p < hole;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(hole - p, off_t(buf.size())));
      ok = pread(in, buf.data(), n, p) == ssize_t(n) && pwrite(o, buf.data(), n, p - start) == ssize_t(n);
      p += static_cast<off_t>(n);
    }
    at = hole;
  }
  if (in >= 0) ::close(in);
  if (o >= 0) ::close(o);
  return ok ? out : std::string();
}

std::string mdir(const std::string& volume, const std::string& dir) {
  return fstest::run("MTOOLS_SKIP_CHECK=1 mdir -b -i " + volume + " ::" + dir + " 2>&1").output;
}

std::string mcopy_out(const std::string& volume, const std::string& path) {
  const std::string out = fstest::scratch("mcopy_out.bin");
  unlink(out.c_str());
  const auto r = fstest::run("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + volume + " ::" + path + " " + out + " 2>&1");
  if (r.status != 0) return "<mcopy failed: " + r.output + ">";
  return fstest::read_file(out);
}

}  // namespace sdtest
