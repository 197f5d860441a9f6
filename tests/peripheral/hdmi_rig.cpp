/*
 * Runs a test body on a simulated board with an HDMI transmitter and sink. The transmitter joins
 * while the machine is prepared; the sink, driver resets and registration follow before the body.
 */
#include "tests/peripheral/hdmi_rig.h"

#include "kernel.h"
#include "src/peripheral/cec.h"
#include "src/peripheral/hdmi.h"
#include "src/peripheral/idc.h"
#include "src/peripheral/vout.h"
#include "src/peripheral/vout_dev.h"

namespace hdmirig {

void run(const std::function<void(Rig&)>& body, const std::function<void(Rig&)>& before_start) {
  Rig rig;
  busrig::Options o;
  o.prepare = [&](sim::Machine& m, harness::KernelRig& r) {
    rig.tx = &m.add_device<sim::HdmiTx>(sim::HdmiTx::kBase, sim::HdmiTx::kBlockSize, m, r.vics());
  };
  busrig::run(
      [&](busrig::Board& b) {
        rig.sink = &busrig::machine().own<sim::HdmiSink>(busrig::machine(), *rig.tx, b.idc->bus[1]);
        ASSERT_EQ(idc_init(), 0);
        rig.img = &voutrig::install();
        ASSERT_EQ(vout_init(), 0);
        hdmi_reset();
        cecbus_reset();
        vout_dev_clear(0);
        vout_dev_clear(1);
        // Comes after the resets, which could undo its settings, and before hdmi_register(), so
        // that registration runs with them in place.
        if (before_start) before_start(rig);
        ASSERT_EQ(hdmi_register(), 0);
        body(rig);
      },
      o);
}

void wait_ms(uint32_t ms) { dly_tsk(ms); }

}  // namespace hdmirig
