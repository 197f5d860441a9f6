// The audio tests' simulated board (see audio_board_rig.h).
#include "tests/audio/audio_board_rig.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kernel.h"
#include "sim/board/wm8978.h"
#include "sim/hal/hal_host.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "sim/soc/idc.h"
#include "src/audio/audio_event.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/enc/ain_task.h"
#include "src/iav/iavobj.h"
#include "src/audio/audio_task.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"

namespace audiorig {
namespace {

// Shared by successive runs in one process: run_board empties it at its start, and the text stays
// readable through log() after the run ends.
std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }

}  // namespace

// Flushes first, since text still held by printk has not reached g_log through capture yet.
const std::string& log() {
  printk_flush();
  return g_log;
}

void clear_log() {
  printk_flush();
  g_log.clear();
}

// The kernel, printk, timer and HAL-call state outlives a board, so it is reset before the new
// machine is built. Devices are attached and prepare runs before the kernel starts; the drivers
// and audio tasks then come up inside the task, because their set-up makes kernel calls.
void run_board(const std::function<void(Board&)>& body, const std::function<void(Board&)>& prepare, sim::Time limit) {
  g_log.clear();
  printk_reset();
  sys_timer_reset();
  hal_call_reset();
  harness::KernelRig r;
  sim::Machine& m = r.machine();
  Board b;
  const sim::BoardIo io = sim::add_board_io(m, r.vics(), 66'000'000u);
  b.dma = io.dma[0];
  auto& idc = m.own<sim::IdcPair>(m, r.vics(), 66'000'000u);
  b.codec = &m.own<sim::Wm8978>();
  idc.bus[0].attach(sim::Wm8978::kAddress, *b.codec);
  b.dai = io.dai;
  if (prepare) prepare(b);
  // A failed ASSERT in the task lambda only returns from that lambda, so this flag stays false and
  // the check after the run reports it. An ASSERT inside body returns from body alone and still
  // lets done become true.
  bool done = false;
  const sim::RunResult res = r.run_task(
      [&] {
        printk_set_output(capture);
        irq_table_init();
        mem_map_init();
        ASSERT_TRUE(hal_host::place_default(m)) << hal_host::default_image_path();
        hal_load();
        gpio_init();
        dma_reset_state();
        ASSERT_EQ(dma_init(), 0);
        ASSERT_EQ(idc_init(), 0);
        T_RMPL rm{};
        // Pool 2 is created, with 262144 bytes, only when the kernel does not have it already.
        if (ref_mpl(2, &rm) != E_OK) {
          static const T_CMPL c{TA_NULL, 256u << 10, nullptr};
          ASSERT_EQ(cre_mpl(2, &c), E_OK);
        }
        audio_event_reset();
        audio_tasks_init();
        body(b);
        printk_flush();
        done = true;
      },
      limit);
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report() << "\nlog:\n" << g_log;
  EXPECT_TRUE(done);
  printk_reset();
  hal_call_reset();
}

std::vector<int32_t> meter_tones(double place_l, double place_r, double seconds) {
  // Peak value for a place: 3.5 gives about 30972. Places below about 3.01 exceed a 16-bit word.
  auto amplitude = [](double place) { return std::sqrt(2147483648.0 * std::pow(10.0, -place / 10.0)); };
  const double al = amplitude(place_l), ar = amplitude(place_r);
  // A fractional frame is dropped; 2.0 seconds give 96000 frames, so 192000 interleaved words.
  const size_t n = static_cast<size_t>(48000 * seconds);
  std::vector<int32_t> s(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const double w = std::sin(2 * M_PI * 1000.0 * double(i) / 48000.0);
    s[2 * i] = static_cast<int32_t>(std::lround(al * w));
    s[2 * i + 1] = static_cast<int32_t>(std::lround(ar * w));
  }
  return s;
}

bool MeterCapture::start() {
  obj = iavobj_create(16 * audio_get_enc_frame_size(0x00), 16 * 32);
  if (!obj) return false;
  aenc_setup_t rec{};
  rec.type = 0x00;
  rec.rate = 48000;
  rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
  rec.sample_bits = 16;
  rec.self_start = 1;  // the input turns the receiver on
  rec.iav_obj = obj;
  // The input task must have reached ready before the capture is told to go.
  if (ain_start_pcm_only(&rec) != 0 || ain_wait_ready() != 0) return false;
  ain_capture_go();
  return ain_wait_running() == 0;
}

// Waits for ready before releasing the input, and deletes the object last, once the capture has
// let go of it.
void MeterCapture::stop() {
  ain_stop_capture();
  EXPECT_EQ(ain_wait_ready(), 0);
  EXPECT_EQ(ain_stop_release(), 0);
  if (obj) iavobj_delete(obj);
  obj = 0;
}

}  // namespace audiorig
