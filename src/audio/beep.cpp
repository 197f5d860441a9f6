// Beeps and sounds: the beep event flag and the output task's beep pieces.
#include "src/audio/beep.h"

#include "kernel.h"
#include "src/audio/aout_task.h"

namespace {

ID g_flag;

}  // namespace

extern "C" {

int beep_objs_create(void) {
  const T_CFLG c{TA_TPRI, BEEP_FLAG_DONE | BEEP_FLAG_RELEASED};
  const ER_ID id = acre_flg(&c);
  g_flag = id > 0 ? id : 0;
  return id > 0 ? 0 : -1;
}

void beep_flag_set_done(void) {
  if (g_flag > 0) set_flg(g_flag, BEEP_FLAG_DONE);
}
void beep_flag_set_released(void) {
  if (g_flag > 0) set_flg(g_flag, BEEP_FLAG_RELEASED);
}
void beep_flag_clear_done(void) {
  if (g_flag > 0) clr_flg(g_flag, ~BEEP_FLAG_DONE);
}
void beep_flag_clear_released(void) {
  if (g_flag > 0) clr_flg(g_flag, ~BEEP_FLAG_RELEASED);
}
uint32_t beep_flag_value(void) {
  T_RFLG r{};
  if (g_flag <= 0 || ref_flg(g_flag, &r) != E_OK) return 0;
  return r.flgptn;
}

void beep_flow_release(void) {}
void beep_mix_start(void) {}
void beep_alone_action(uint8_t, uint8_t to) { aout_ctx()->next = to; }
void beep_boot_done(void) {}

}  // extern "C"
