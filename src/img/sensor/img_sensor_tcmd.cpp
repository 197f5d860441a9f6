// The sensor-image component's test command: what `t is2` (which sits in
// the shell's services, below the image pipeline) needs of the pipeline,
// handed over and registered under "is2" at the component's start-up.
#include <cstdint>

#include "src/comsvc/testcmd/is2_test.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_debug.h"
#include "src/img/filter/img_dsp_sharp.h"
#include "src/img/sensor/img_sensor_int.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Adapts image pipeline functions to the signatures of the test command's operations table. Thin
// wrappers cast arguments, supply fixed values or drop what the pipeline does not take; the
// remaining entries go into the table directly. The table is set before the command name is
// registered, so the command is not reachable by that name without its operations.
int cmd(uint32_t code, uintptr_t p1, uintptr_t p2) {
  return QMV_sensor_img_cmd(code, static_cast<mw_arg>(p1), static_cast<mw_arg>(p2));
}
// The amounts are fixed at -512 and are passed along even when enable is 0.
int def_blc(uint32_t enable) {
  const int16_t amounts[3] = {-512, -512, -512};
  return img_dsp_set_def_blc(enable, amounts);
}
int video_mctf(const uint8_t rec[21]) { return img_dsp_set_video_mctf(rec); }
int aaa_stat_setup(void* rgb, void* cfa) { return img_aaa_stat_setup(rgb, cfa); }
// The two unnamed arguments only satisfy the table's signature.
int enable_aaa_sc(uint32_t a, uint32_t, uint32_t) { return img_dsp_enable_aaa_sc(a); }

// The entries are positional, so their order must follow the members of is2_test_ops.
const is2_test_ops kOps = {cmd,
                           def_blc,
                           img_dsp_set_art_strength,
                           video_mctf,
                           aaa_stat_setup,
                           img_lowiso_dump,
                           img_lowiso_exec,
                           img_lowiso_set_debug,
                           img_highiso_dump,
                           img_highiso_exec_prepare,
                           img_highiso_exec,
                           img_highiso_set_debug,
                           enable_aaa_sc,
                           img_dsp_set_filter_mask,
                           img_idsp_update_section,
                           img_idsp_evaluate};

}  // namespace

int is2_test_register(void) {
  is2_test_set_ops(&kOps);
  return test_cmd_register("is2", test_is2);
}
