/*
 * Brings a simulated board up to the point where an HDMI test can begin, then hands the test body
 * a Rig. The transmitter is added in the prepare hook because the sink, built once the board runs,
 * takes a reference to it. From there the order is I2C, capture table, video output, cleared
 * driver state, and the HDMI driver last.
 */
#include "tests/drivers/video/hdmi_rig.h"

#include "kernel.h"
#include "src/drivers/video/cec.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/video/hdmi_audio.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_dev.h"

namespace hdmirig {

namespace {
// The board's codec as the HDMI audio input sees it: 256-fold master clock,
// I2S with 16-bit words (no codec chip is installed in these tests).
const hdmi_i2s_source_t kCodec = {[](uint32_t) { return 256u; },
                                  [](hdmi_i2s_format_t* f) {
                                    *f = {};
                                    f->mode = 4;
                                    f->word_len = 15;
                                  }};
}  // namespace

void run(const std::function<void(Rig&)>& body, const std::function<void(Rig&)>& before_start) {
  Rig rig;
  busrig::Options o;
  o.prepare = [&](sim::Machine& m, harness::KernelRig& r) {
    rig.tx = &m.add_device<sim::HdmiTx>(sim::HdmiTx::kBase, sim::HdmiTx::kBlockSize, m, r.vics());
  };
  busrig::run(
      [&](busrig::Board& b) {
        rig.sink = &busrig::machine().own<sim::HdmiSink>(busrig::machine(), *rig.tx, b.idc->bus[1]);
        // A failed ASSERT returns from this lambda, so the body does not run on a half-started
        // board.
        ASSERT_EQ(idc_init(), 0);
        rig.img = &voutrig::install();
        ASSERT_EQ(vout_init(), 0);
        hdmi_reset();
        cecbus_reset();
        hdmi_audio_set_source(&kCodec);
        vout_dev_clear(0);
        vout_dev_clear(1);
        // An empty std::function tests false, so the default argument skips this step.
        if (before_start) before_start(rig);
        ASSERT_EQ(hdmi_register(), 0);
        body(rig);
      },
      o);
}

void wait_ms(uint32_t ms) { dly_tsk(ms); }

}  // namespace hdmirig
