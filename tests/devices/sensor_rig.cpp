/*
 * Runs a test body as a kernel task on a newly built simulated machine that carries the sensor,
 * lens, gyro and stepper models. Frames of the sensor model drive the video-input block, whose
 * start-of-frame interrupt is timed by a handler here, while the driver's pipeline writes end up
 * in a plain register image. Log, image, times and the pointer to the current rig are file-wide
 * state cleared by run(), so runs must not overlap. The log, image and times can still be read
 * after run() returns, but machine() works only during it.
 */
#include "tests/devices/sensor_rig.h"

#include "sim/hal/hal_host.h"
#include "sim/soc/rct.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/irq.h"
#include "src/drivers/bus/spi.h"
#include "src/drivers/sys_timer.h"
#include "src/drivers/video/vin.h"

namespace sensorrig {

namespace {

// Points at a local of run() and is null outside it; sof_isr and machine() use it without a check.
harness::KernelRig* g_rig = nullptr;
std::string g_log;
VinImage g_img;
std::vector<uint64_t> g_sof;

void capture(const char* s, unsigned n) { g_log.append(s, n); }

// The AHB block whose register 0x4c routes the stepper pins: plain storage.
struct PlainBlock : sim::RegisterBlock {
  // 0x400 words cover the 4 KiB block. The offset is reduced to the block and divided by four, so
  // register 0x4c is regs[19]; the access width is ignored.
  uint32_t regs[0x400] = {};
  const char* name() const override { return "ahb-misc"; }
  bool read(uint32_t off, unsigned, uint32_t& v) override {
    v = regs[(off & 0xfffu) / 4];
    return true;
  }
  bool write(uint32_t off, unsigned, uint32_t v) override {
    regs[(off & 0xfffu) / 4] = v;
    return true;
  }
};

// The image pipeline's register image, as far as the sensor driver fills it.
int set_ctrl(uint32_t w) {
  g_img.ctrl = w;
  return 0;
}
uint32_t get_ctrl() { return g_img.ctrl; }
int set_inp(uint32_t w) {
  g_img.inp_cfg = w;
  return 0;
}
int set_sync_width(uint32_t v, uint32_t h) {
  g_img.sync_v = v;
  g_img.sync_h = h;
  return 0;
}
int set_sync_total(uint32_t v, uint32_t h) {
  g_img.total_v = v;
  g_img.total_h = h;
  return 0;
}
int set_min(uint32_t v, uint32_t h) {
  g_img.min_v = v;
  g_img.min_h = h;
  return 0;
}
int set_cap(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  g_img.cap[0] = a;
  g_img.cap[1] = b;
  g_img.cap[2] = c;
  g_img.cap[3] = d;
  return 0;
}
int set_fl(uint32_t l) {
  g_img.frame_length = l;
  return 0;
}
int set_vto(uint32_t v) {
  g_img.vsync_timeout = v;
  return 0;
}
int set_hto(uint32_t v) {
  g_img.hsync_timeout = v;
  return 0;
}
// Lane and MIPI settings are accepted but not kept, so the register image cannot show them.
int set_any1(uint32_t) { return 0; }
int set_any2(uint32_t, uint32_t) { return 0; }

// Records the machine's time, then acknowledges the line. The line is edge-triggered, so its
// request stays latched until it is acknowledged.
void sof_isr(uintptr_t) {
  g_sof.push_back(g_rig->machine().now());
  vic_ackint(sim::VinBlock::kSofLine);
}

}  // namespace

VinImage& vin_image() { return g_img; }
const std::vector<uint64_t>& sof_times_us() { return g_sof; }

void run(const std::function<void(Board&)>& body, Options opts) {
  // The captured data and the firmware's static state outlive a run within the test process, so
  // they are cleared before the new machine exists.
  g_log.clear();
  g_img = VinImage{};
  g_sof.clear();
  printk_reset();
  sys_timer_reset();
  hal_call_reset();
  harness::KernelRig r;
  g_rig = &r;
  sim::Machine& m = r.machine();
  Board b;
  b.idc = &m.own<sim::IdcPair>(m, r.vics(), 66'000'000u);
  // The sensor's input clock is the sensor PLL as the HAL set it.
  auto clock = [&m]() -> uint32_t {
    // Looked up at each call, so the model follows a later PLL change; without the clock block the
    // clock reads 0.
    const auto* rct = dynamic_cast<const sim::Rct*>(m.bus().find(sim::Rct::kBase));
    return rct ? rct->sensor_hz() : 0;
  };
  b.sensor = &m.own<sim::Ov5653>(m, clock, opts.revision, opts.sub_revision);
  b.idc->bus[0].attach(sim::Ov5653::kAddress, *b.sensor);
  b.vin = &m.own<sim::VinBlock>(r.vics());
  b.vin->map(m.bus());
  sim::VinBlock* vin = b.vin;
  sim::Ov5653* sensor = b.sensor;
  // Captures copies of the two pointers instead of the board. The streaming state is passed on
  // before the frame start, so the block judges each frame by the sensor's current state.
  b.sensor->on_frame([vin, sensor](const sim::Ov5653::Frame& f) {
    vin->set_streaming(sensor->streaming());
    vin->frame_start(f.start_ns);
  });
  b.spi = &m.own<sim::SpiPorts>(m, r.vics());
  b.lens = &m.own<sim::LensMotorChip>(m, r.gpio());
  b.spi->master[0]->attach(1, *b.lens);
  b.gyro = &m.own<sim::Idg2000>(m, opts.gyro_identity);
  b.spi->master[1]->attach(0, *b.gyro);
  m.add_device<PlainBlock>(0x6000b000u, 0x1000u);
  b.stepper = &m.add_device<sim::StepperController>(sim::StepperController::kBase, sim::StepperController::kBlockSize,
                                                    r.vics());
  // Runs after the standard models are attached and before the kernel starts, so the hook can use
  // the whole board.
  if (opts.prepare) opts.prepare(m, r, b);
  bool done = false;
  const sim::RunResult res = r.run_task([&] {
    printk_set_output(capture);
    irq_table_init();
    mem_map_init();
    // Without the image the task ends early and done stays false, so the run fails without
    // entering the body.
    if (!hal_host::place_default(m)) {
      ADD_FAILURE() << "the build's HAL image is missing: " << hal_host::default_image_path();
      return;
    }
    hal_load();
    gpio_init();
    EXPECT_EQ(idc_init(), 0);
    EXPECT_EQ(spi_init(), 0);
    // The table lives on the task's stack, and the body runs inside the same scope, so the
    // registered address stays valid for the whole body.
    VIN_OPS ops{};
    ops.set_ctrl = set_ctrl;
    ops.get_ctrl = get_ctrl;
    ops.set_inp_cfg = set_inp;
    ops.set_sync_width = set_sync_width;
    ops.set_sync_total = set_sync_total;
    ops.set_min_active = set_min;
    ops.set_capture = set_cap;
    ops.set_frame_length = set_fl;
    ops.set_vsync_timeout = set_vto;
    ops.set_hsync_timeout = set_hto;
    ops.set_lanes = set_any2;
    ops.set_mipi_cfg1 = ops.set_mipi_cfg2 = ops.set_mipi_bdphyctl = ops.set_mipi_sdphyctl = set_any1;
    vin_register(&ops);
    // Trigger type and handler are in place before the line is enabled, so the first frame already
    // finds its handler.
    vic_set_type(sim::VinBlock::kSofLine, IRQ_TYPE_RISING);
    request_irq(sim::VinBlock::kSofLine, 0, sof_isr, 0);
    enable_irq(sim::VinBlock::kSofLine, sof_isr);
    body(b);
    printk_flush();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report() << "\nlog:\n" << g_log;
  EXPECT_TRUE(done);
  printk_reset();
  hal_call_reset();
  g_rig = nullptr;
}

sim::Machine& machine() { return g_rig->machine(); }

std::string log() {
  printk_flush();
  return g_log;
}

int log_count(const std::string& text) {
  const std::string l = log();
  int n = 0;
  // Moves on by one character, so overlapping matches count separately.
  for (std::size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) ++n;
  return n;
}

}  // namespace sensorrig
