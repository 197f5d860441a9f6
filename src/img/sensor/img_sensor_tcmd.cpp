// The sensor-image component's test command: what `t is2` (which sits in
// the shell's services, below the image pipeline) needs of the pipeline,
// handed over and registered under "is2" at the component's start-up.
#include <cstdint>

#include "src/comsvc/testcmd/is2_test.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_sharp.h"
#include "src/img/filter/img_iso.h"
#include "src/img/sensor/img_sensor_int.h"
#include "src/mwcore/mw_registry.h"

namespace {

int cmd(uint32_t code, uintptr_t p1, uintptr_t p2) {
  return QMV_sensor_img_cmd(code, static_cast<mw_arg>(p1), static_cast<mw_arg>(p2));
}
int def_blc(uint32_t enable) {
  const int16_t amounts[3] = {-512, -512, -512};
  return img_dsp_set_def_blc(enable, amounts);
}
int video_mctf(const uint8_t rec[21]) { return img_dsp_set_video_mctf(rec); }
int aaa_stat_setup(void* rgb, void* cfa) { return img_aaa_stat_setup(rgb, cfa); }
int highiso_debug(uint32_t major, uint32_t minor) { return img_high_iso_set_debug_step(major, minor); }
int enable_aaa_sc(uint32_t a, uint32_t, uint32_t) { return img_dsp_enable_aaa_sc(a); }

const is2_test_ops kOps = {cmd,
                           def_blc,
                           img_dsp_set_art_strength,
                           video_mctf,
                           aaa_stat_setup,
                           img_low_iso_dump,
                           img_low_iso_prepare,
                           img_low_iso_set_debug_mode,
                           img_high_iso_dump,
                           img_high_iso_run_prepare,
                           img_high_iso_take_over,
                           highiso_debug,
                           enable_aaa_sc,
                           nullptr};

}  // namespace

int is2_test_register(void) {
  is2_test_set_ops(&kOps);
  return test_cmd_register("is2", test_is2);
}
