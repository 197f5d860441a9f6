// Sensor sync/shutter timing helpers on the timer block (see ssg.h).
#include "src/drivers/ssg.h"

#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/drivers/irq.h"

namespace {

constexpr uint32_t kSsgBase = SOC_TIMER_BASE;
constexpr uint32_t kSsgCount = kSsgBase + 0x20u;
constexpr uint32_t kSsgReload = kSsgBase + 0x24u;
constexpr uint32_t kSsgCtrl = kSsgBase + 0x30u;
constexpr uint32_t kSsgRun = 1u << 8;

ID g_ssg_flag[2];  // the flag id, kept in two cells

}  // namespace

extern "C" {

void ssg_isr(uintptr_t) {
  vic_disable(SSG_LINE);
  iset_flg(g_ssg_flag[0], 1);
  vic_ackint(SSG_LINE);
  vic_enable(SSG_LINE);
}

void lens_timer_init(void) { ssg_init(); }

int ssg_init(void) {
  request_irq(SSG_LINE, 0, ssg_isr, 0);
  const T_CFLG cflg{TA_CLR, 0};
  // TA_CLR empties the flag when a wait is released, so the waiting task has nothing to reset by
  // hand.
  const ER_ID id = acre_flg(&cflg);
  g_ssg_flag[0] = g_ssg_flag[1] = static_cast<ID>(id > 0 ? id : 0);
  enable_irq(SSG_LINE, ssg_isr);
  return id > 0 ? 0 : static_cast<int>(id);
}

ID ssg_flag(void) { return g_ssg_flag[0]; }

int ssg_enable(uint32_t) {
  // The control register is shared with the tick and seconds timers, so only bit 8 may change:
  // 0x455 becomes 0x555.
  reg_set32(kSsgCtrl, kSsgRun);
  return 0;
}

int ssg_disable(uint32_t) {
  reg_clr32(kSsgCtrl, kSsgRun);
  return 0;
}

int ssg_set_timing(uint32_t, uint32_t count, uint32_t reload) {
  reg_write32(kSsgCount, count);
  reg_write32(kSsgReload, reload);
  return 0;
}

int ssg_get_timing(uint32_t, uint32_t* out) {
  if (out) *out = reg_read32(kSsgCount);
  return 0;
}

}  // extern "C"
