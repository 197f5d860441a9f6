/*
 * Boots a simulated machine with a USB device controller and gives tests a host side, RAM-backed
 * card slots and a way to run code inside a kernel task. State lives at file scope because the
 * callbacks handed to the firmware are plain function pointers with no context argument, so every
 * Rig shares it. A boot first resets that state, then registers the callbacks and spawns the job
 * task from within the kernel's boot. After that, a test leaves a function in the mailbox and runs
 * the kernel until the task has finished it.
 */
#include "tests/usb/usb_rig.h"

#include <cstring>

#include "kernel.h"
#include "src/fio/scardmgr.h"
#include "src/iav/iav_cmd.h"
#include "src/usb/usb_hmi.h"
#include "src/usb/usb_mw.h"
#include "tests/support/test_tasks.h"

namespace usbtest {

namespace {

std::vector<std::uint32_t> g_msgs;
std::vector<std::uint32_t> g_codes;
constexpr std::uint32_t kWords[12] = {0xe1000003, 0xe1000004, 0xe7002005, 0xe7002004, 0xe1000001, 0xe1000000,
                                      0xe7000200, 0xe7000201, 0xe7000202, 0xe7000203, 0xe1000002, 0xe1000005};
// The index is a template argument, so each table entry is its own argument-free function that
// still knows its word: post<2> appends 0xe7002005.
template <int N>
void post() {
  g_msgs.push_back(kWords[N]);
}
// The codes raised through the IAV command callback (the video class's
// messages), as the application's callback would post them.
void record_code(std::uint32_t code, std::uint32_t, std::uint32_t) { g_codes.push_back(code); }
void (*const kTable[12])(void) = {post<0>, post<1>, post<2>, post<3>, post<4>,  post<5>,
                                  post<6>, post<7>, post<8>, post<9>, post<10>, post<11>};

// The job task's mailbox: the test thread leaves a function, the task runs it.
std::function<void()> g_job;
// True means the mailbox is idle. The poster clears it after storing the function, and the task
// sets it again only once the call has returned.
bool g_job_done = true;

RamMedium* g_media[26] = {};
scardmgr_slot_driver g_drv[2];

template <int Slot>
RamMedium* medium() {
  return g_media[Slot];
}

// Slot is a template argument because a lambda that captured it could not convert to a plain
// function pointer. The medium is looked up on each call, so changes to its flags take effect at
// once.
template <int Slot>
void fill_driver(scardmgr_slot_driver& d, const char* name) {
  d = scardmgr_slot_driver{};
  std::strncpy(d.name, name, sizeof d.name - 1);
  d.pread = [](std::uint8_t* buf, std::uint32_t first, std::uint32_t count) {
    RamMedium* m = medium<Slot>();
    // The sum is widened to 64 bits because first 0xffffffff plus count 1 would wrap to 0 in 32
    // bits and pass the range check.
    if (!m || !m->present || m->fail_io || (std::uint64_t(first) + count) * m->sector > m->blocks.size()) return -1;
    std::memcpy(buf, m->blocks.data() + std::size_t(first) * m->sector, std::size_t(count) * m->sector);
    return 0;
  };
  d.pwrite = [](const std::uint8_t* buf, std::uint32_t first, std::uint32_t count) {
    RamMedium* m = medium<Slot>();
    if (!m || !m->present || m->fail_io || m->write_protect ||
        (std::uint64_t(first) + count) * m->sector > m->blocks.size())
      return -1;
    std::memcpy(m->blocks.data() + std::size_t(first) * m->sector, buf, std::size_t(count) * m->sector);
    return 0;
  };
  d.get_status = [](scardmgr_status* st) {
    RamMedium* m = medium<Slot>();
    *st = scardmgr_status{};
    // An empty slot is a successful query with a zeroed status, whereas reads and writes on it
    // return -1.
    if (!m || !m->present) return 0;
    st->present = 1;
    st->card_type = SCM_CARD_MEMORY;
    st->total_sectors = static_cast<std::uint32_t>(m->blocks.size() / m->sector);
    st->sector_size = static_cast<std::uint16_t>(m->sector);
    st->write_protect = m->write_protect ? 1 : 0;
    st->partition_type = 0x06;
    return 0;
  };
}

}  // namespace

Rig::Rig() {
  sim::Machine& m = rig_.machine();
  udc_ = &m.own<sim::Udc>(m, rig_.kernel().vics());
  udc_->map(m.bus());
  host_ = std::make_unique<board::UsbHost>(
      *udc_, [this](const std::function<bool()>& done, sim::Time limit) { rig_.kernel().run_for(limit, done); });
}

Rig::~Rig() {
  // The media are the caller's, so the pointers are dropped here; a driver called later finds an
  // empty slot.
  for (auto& p : g_media) p = nullptr;
}

std::vector<std::uint32_t>& Rig::messages() { return g_msgs; }
std::vector<std::uint32_t>& Rig::codes() { return g_codes; }

void Rig::boot(RamMedium* a, RamMedium* g) {
  g_msgs.clear();
  g_codes.clear();
  g_media[0] = a;
  g_media[6] = g;
  g_job = nullptr;
  g_job_done = true;
  testtasks::reset();
  usb_mw_reset();
  rig_.boot([&] {
    if (a) {
      fill_driver<0>(g_drv[0], "FL");
      scardmgr_register_slot(0, &g_drv[0]);
    }
    if (g) {
      fill_driver<6>(g_drv[1], "FL2");
      scardmgr_register_slot(6, &g_drv[1]);
    }
    usb_hmi_table_set(kTable, 12);
    iav_cmd_cb_unregister(record_code);
    iav_cmd_cb_register(record_code);
    usb_mw_init();
    testtasks::spawn(20, [] {
      for (;;) {
        // The delay below lets other tasks run between polls.
        if (!g_job_done && g_job) {
          g_job();
          g_job_done = true;
        }
        dly_tsk(1);
      }
    });
  });
}

void Rig::boot_with_card(sim::SdCard* card) {
  g_msgs.clear();
  g_job = nullptr;
  g_job_done = true;
  testtasks::reset();
  usb_mw_reset();
  rig_.insert(0, card);
  sdtest::BootOptions o;
  o.storage = true;
  rig_.boot(
      [&] {
        usb_hmi_table_set(kTable, 12);
        usb_mw_init();
        testtasks::spawn(20, [] {
          for (;;) {
            if (!g_job_done && g_job) {
              g_job();
              g_job_done = true;
            }
            dly_tsk(1);
          }
        });
      },
      o);
}

void Rig::job(const std::function<void()>& fn, sim::Time limit) {
  g_job = fn;
  g_job_done = false;
  // Simulated time advances only inside this call, so the job task cannot progress without it.
  rig_.kernel().run_for(limit, [] { return g_job_done; });
  EXPECT_TRUE(g_job_done) << "the job did not end:\n" << rig_.kernel().report() << "\nlog:\n" << sdtest::log();
  g_job_done = true;
  g_job = nullptr;
}

// Returns before the function has run. The caller must run the kernel and poll job_done(), and
// keep anything fn refers to alive until then.
void Rig::job_async(const std::function<void()>& fn) {
  g_job = fn;
  g_job_done = false;
}

bool Rig::job_done() const { return g_job_done; }

void Rig::card_event(int slot, int event) {
  job([slot, event] { scardmgr_post_event(slot, event); });
  // The job ends once the event is posted; this extra time lets other tasks respond to it.
  run(50 * sim::kMs);
}

bool need_tool(const std::string& prog, const std::string& package) {
  if (fstest::have_tool(prog)) return true;
  ADD_FAILURE() << prog << " is missing: install the Debian package " << package;
  return false;
}

}  // namespace usbtest
