#include "tests/fio/sd_rig.h"

#include <unistd.h>

#include <cstring>

#include "kernel.h"
#include "sim/hal/hal_host.h"
#include "sim/soc/board_io.h"
#include "src/arch/arch.h"
#include "src/comsvc/printk.h"
#include "src/fio/ff.h"
#include "src/fio/fs_glue.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd.h"
#include "src/fio/storage_dev.h"
#include "src/init/cmdline.h"
#include "src/init/mem_map.h"
#include "src/init/task_name.h"
#include "src/peripheral/gpio.h"
#include "src/peripheral/hal_call.h"
#include "src/peripheral/irq.h"
#include "src/peripheral/rtc.h"
#include "src/peripheral/sys_timer.h"
#include "tests/fio/fs_tool.h"

namespace sdtest {

namespace {

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }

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
  sim::add_board_io(m, rig_->vics(), 66'000'000u);
  host_ = &m.own<sim::SdHost>(m, rig_->vics(), &rig_->gpio());
  host_->map(m.bus());
  auto& route = m.add_device<sim::FlashIoRoute>(sim::FlashIoRoute::kBase, sim::FlashIoRoute::kBlockSize);
  host_->set_slot_selector([&route] { return route.sd_slot(); });
}

Rig::~Rig() { printk_set_output(nullptr); }

sim::RunResult Rig::boot(const std::function<void()>& body, BootOptions opts) {
  g_log.clear();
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
        sys_time_init();
        if (opts.storage) {
          scardmgr_init();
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

}  // namespace sdtest
