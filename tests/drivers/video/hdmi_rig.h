// HDMI tests: the bus rig with the HDMI transmitter block and a sink on the
// connector (E-DDC on the second I2C bus, hot-plug, CEC devices), the
// video output started with the capture table, and the HDMI driver
// started as at power-on.
#pragma once

#include <functional>
#include <string>

#include "sim/board/hdmi_sink.h"
#include "sim/soc/hdmi_tx.h"
#include "tests/drivers/bus_rig.h"
#include "tests/drivers/video/vout_rig.h"

namespace hdmirig {

struct Rig {
  sim::HdmiTx* tx = nullptr;
  sim::HdmiSink* sink = nullptr;
  voutrig::Images* img = nullptr;
};

// Runs body with everything started; `before_start` runs before the HDMI
// driver starts (to plug a sink first, say).
void run(const std::function<void(Rig&)>& body, const std::function<void(Rig&)>& before_start = {});

// Lets the other tasks (the CEC handler) run for ms of virtual time.
void wait_ms(uint32_t ms);

}  // namespace hdmirig
