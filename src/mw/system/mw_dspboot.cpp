// The middleware's DSP boot (see mw_dspboot.h).
#include "src/mw/system/mw_dspboot.h"

#include "kernel.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/base/task_name.h"

namespace {

constexpr PRI kBootPriority = 60;
constexpr SIZE kBootStack = 0x1000;
alignas(8) uint8_t g_boot_stack[kBootStack];

// Until the display control programs an output, its channel shows the
// mixer's black background at start-up: the LCD (320 x 240) on channel 0,
// the TV (720 x 480) on channel 1. A channel the display control has set
// up already (its video plane on) keeps its mode.
void start_screens(void) {
  static const uint16_t kSize[2][2] = {{320, 240}, {720, 480}};
  const dsp_vout_video_setup_rec* video = iav_vout_video_recs();
  for (uint8_t ch = 0; ch < 2; ++ch) {
    if (video && video[ch].en) continue;
    IAV_VOUT_SETUP s{};
    s.output_mode = 7;  // background colour
    s.frame_rate = 60;
    s.act_width = s.video_width = kSize[ch][0];
    s.act_height = s.video_height = kSize[ch][1];
    s.channel = ch;
    s.bg_y = 16;
    s.bg_u = s.bg_v = 128;
    iav_vout_setup(&s);
  }
}

void dsp_boot_task(VP_INT) {
  if (mwres_dsp_boot(ENCODE_MODE) == 0) start_screens();
  ext_tsk();
}

}  // namespace

int mwres_dsp_boot(uint32_t mode) {
  if (mode > DECODE_MODE) return change_dsp_mode(mode);  // refused there, with its message
  if (iav_get_dsp_mode() != UNKNOWN_MODE) return change_dsp_mode(mode);
  printk(mode == DECODE_MODE ? "================ Booting DSP start to decode"
                             : "================ Booting DSP start to encode");
  const int r = dsp_boot(mode);
  if (r < 0) printk("DSP boot failed (%d): no DSP microcode", r);
  printk("================ Booting DSP end");
  return r;
}

int mwres_dsp_boot_start(void) {
  const T_CTSK c{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&dsp_boot_task), kBootPriority, kBootStack, g_boot_stack};
  const ER_ID id = acre_tsk(&c);
  if (id <= 0) {
    printk("mwres_dsp_boot_start: acre_tsk failed (%d)", int(id));
    return -1;
  }
  task_set_name(id, "DSP Boot");
  return 0;
}
