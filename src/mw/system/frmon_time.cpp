// The frame-rate monitors' time base (see frmon.h, frmon_time.h).
#include "src/mw/system/frmon_time.h"

#include "kernel.h"
#include "src/drivers/video/vin.h"
#include "src/iav/iav_task.h"

namespace {

uint32_t dsp_tick() { return iav_get_fps_info(); }
int dsp_wait(int32_t timeout_ms) { return iav_wait_event_c(1, timeout_ms); }
// The encoded frames of one stream: the DSP counts the pictures of every
// started stream.
uint32_t dsp_frames() {
  const uint32_t streams = iav_get_started_streams();
  return iav_get_total_pic_encoded() / (streams != 0 ? streams : 1);
}
uint32_t clock_ms() {
  SYSTIM t = {0, 0};
  get_tim(&t);
  return t.ltime;
}

const frmon_timebase kDsp = {dsp_tick, dsp_wait, dsp_frames, clock_ms};
const frmon_timebase* g_tb = &kDsp;

}  // namespace

void frmon_set_timebase(const frmon_timebase* tb) { g_tb = tb != nullptr ? tb : &kDsp; }
const frmon_timebase* frmon_timebase_in_use() { return g_tb; }

uint32_t frmon_tick_clock() {
  vin_status s;
  if (vin_get_status(&s) != 0 || s.tick_clock_hz == 0) return FRMON_TICK_CLOCK_DEFAULT;
  return s.tick_clock_hz;
}
