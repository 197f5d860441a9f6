// The three hardware timers of the boot loader and their tick counters.
#include "src/bld/bld.h"

#include "src/arch/arch.h"

namespace {

constexpr uint32_t kControl = BLD_TIMER + 0x30;

uint32_t reg(int id, uint32_t off) { return BLD_TIMER + 0x10u * static_cast<uint32_t>(id - 1) + off; }

// A timer identifier other than 1-3 is a caller error: stop.
void check_id(int id) {
  if (id < 1 || id > 3) arch_halt();
}

volatile uint32_t* counter(int id) { return id == 1 ? &timer1_count : id == 2 ? &timer2_count : &timer3_count; }

}  // namespace

extern "C" {

volatile uint32_t timer1_count, timer2_count, timer3_count;

void timer_init(void) {
  const uint32_t f = get_apb_bus_freq_hz();
  timer1_count = 0;
  timer2_count = 0;
  timer3_count = 0;
  reg_write32(kControl, 0);
  vic_set_type(12, 0);
  vic_enable(12);
  vic_set_type(13, 0);
  vic_enable(13);
  const uint32_t reload[3] = {f / 10, f / 1000, 0};
  for (int id = 1; id <= 3; ++id) {
    reg_write32(reg(id, 0x0), reload[id - 1]);
    reg_write32(reg(id, 0x4), reload[id - 1]);
    reg_write32(reg(id, 0x8), 0);
    reg_write32(reg(id, 0xc), 0);
  }
  reg_write32(kControl, 5);  // timer 1 runs; timer 2 waits for timer_enable
}

void timer_enable(int id) {
  check_id(id);
  reg_write32(kControl, reg_read32(kControl) | (5u << (4 * (id - 1))));
}
void timer_disable(int id) {
  check_id(id);
  reg_write32(kControl, reg_read32(kControl) & ~(0xfu << (4 * (id - 1))));
}
void timer_reset_count(int id) {
  check_id(id);
  *counter(id) = 0;
}
uint32_t timer_get_count(int id) {
  check_id(id);
  return *counter(id);
}

void timer1_handler(void) {
  timer1_count = timer1_count + 1;
  vic_ackint(12);
}
void timer2_handler(void) {
  timer2_count = timer2_count + 1;
  vic_ackint(13);
}
void timer3_handler(void) {
  timer3_count = timer3_count + 1;
  vic_ackint(14);
}

}  // extern "C"
