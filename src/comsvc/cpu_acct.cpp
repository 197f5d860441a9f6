// Task and interrupt time accounting.
#include "src/comsvc/cpu_acct.h"

#include <cstdio>
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/task_name.h"
#include "src/drivers/hal_call.h"
#include "kernel.h"

namespace {

CPU_ACCT live;
CPU_ACCT snap;
cpu_acct_clock_fn clock_fn = nullptr;

uint32_t now_lo() {
  uint32_t hi = 0, lo = 0;
  if (clock_fn != nullptr) clock_fn(&hi, &lo);
  return lo;
}

// Lines the timers use: never accounted.
constexpr bool skipped(uint32_t line) { return line == 12 || line == 13 || line == 14 || line >= CPU_ACCT_IRQS; }

// Adds with a wrap counter.
void add_wrapping(uint32_t* value, uint32_t* wraps, uint32_t n) {
  uint32_t before = *value;
  *value = before + n;
  if (*value < before) *wraps += 1;
}

// Charges task `id` from the mark to now (nothing while the mark is 0).
void charge(uint32_t id, uint32_t now) {
  if (live.mark == 0 || id >= CPU_ACCT_TASKS) return;
  CPU_ACCT_TASK& t = live.task[id];
  add_wrapping(&t.ms, &t.wraps, now - live.mark);
}

uint32_t irq_ms(const CPU_ACCT& r, uint32_t line) {
  return static_cast<uint32_t>(static_cast<float>(r.irq[line].time) * r.correction / 1000.0f);
}

}  // namespace

void cpu_acct_init_clock(uint32_t apb_hz, cpu_acct_clock_fn clock) {
  std::memset(&live, 0, sizeof live);
  clock_fn = clock;
  uint32_t hi = 0, lo = 0;
  if (clock_fn != nullptr) clock_fn(&hi, &lo);
  live.start_hi = hi;
  live.start_lo = lo;
  const uint32_t mhz = apb_hz / 1000000u;
  live.scale = mhz != 0 ? 1000u / mhz : 0;
  live.correction = live.scale != 0 ? (1000.0f / static_cast<float>(mhz) / 1000.0f) /
                                          (static_cast<float>(live.scale) * (1.0f / 1024.0f))
                                    : 0.0f;
  live.period = reg_read32(CPU_ACCT_RELOAD);
  if (live.period == 0xffffffffu) live.period = 0;
}

void cpu_acct_init(cpu_acct_clock_fn clock) { cpu_acct_init_clock(get_apb_bus_freq_hz(), clock); }

void cpu_acct_task_switch(uint32_t next, uint32_t prev) {
  const uint32_t now = now_lo();
  charge(prev, now);
  live.cur_task = next;
  live.mark = now;
}

void cpu_acct_irq_enter(uint32_t line) {
  if (skipped(line)) return;
  CPU_ACCT_IRQ& q = live.irq[line];
  q.count += 1;
  if (live.mark != 0) {
    charge(live.cur_task, now_lo());
    live.mark = 0;  // handler time is not the task's
  }
  q.start = reg_read32(CPU_ACCT_COUNTER);
}

void cpu_acct_irq_exit(uint32_t line) {
  if (skipped(line)) return;
  live.mark = now_lo();
  CPU_ACCT_IRQ& q = live.irq[line];
  const uint32_t c = reg_read32(CPU_ACCT_COUNTER);
  // The counter counts down and reloads at its period: a value above the
  // start means it reloaded while the handler ran.
  uint32_t ticks = q.start - c;
  if (c > q.start && live.period != 0) ticks = q.start + (live.period - c);
  add_wrapping(&q.time, &q.wraps, (ticks * live.scale) >> 10);
}

void cpu_acct_snapshot() {
  std::memcpy(&snap, &live, sizeof snap);
  snap.snap_time = now_lo();
}

void cpu_acct_reset() {
  std::memset(live.task, 0, sizeof live.task);
  std::memset(live.irq, 0, sizeof live.irq);
  uint32_t hi = 0, lo = 0;
  if (clock_fn != nullptr) clock_fn(&hi, &lo);
  live.start_hi = hi;
  live.start_lo = lo;
}

int cpu_acct_task_ms(uint32_t id, uint32_t* out) {
  if (id >= CPU_ACCT_TASKS || out == nullptr) return -1;
  *out = live.task[id].ms;
  return 0;
}
int cpu_acct_irq_ms(uint32_t line, uint32_t* out) {
  if (line >= CPU_ACCT_IRQS || out == nullptr) return -1;
  *out = irq_ms(live, line);
  return 0;
}
uint32_t cpu_acct_irq_count(uint32_t line) { return line < CPU_ACCT_IRQS ? live.irq[line].count : 0; }
uint32_t cpu_acct_elapsed() { return now_lo() - live.start_lo; }

int cpu_acct_task_ms_snap(uint32_t id, uint32_t* out) {
  if (id >= CPU_ACCT_TASKS || out == nullptr) return -1;
  *out = snap.task[id].ms;
  return 0;
}
int cpu_acct_irq_ms_snap(uint32_t line, uint32_t* out) {
  if (line >= CPU_ACCT_IRQS || out == nullptr) return -1;
  *out = irq_ms(snap, line);
  return 0;
}
uint32_t cpu_acct_irq_count_snap(uint32_t line) { return line < CPU_ACCT_IRQS ? snap.irq[line].count : 0; }
uint32_t cpu_acct_elapsed_snap() { return snap.snap_time - snap.start_lo; }

const CPU_ACCT* cpu_acct_live() { return &live; }
const CPU_ACCT* cpu_acct_snap() { return &snap; }

int task_stack_mark(void* stack_low, uint32_t size) {
  if (stack_low == nullptr || size < 40) return -1;
  const uint32_t step = size / 10;
  const uint32_t mark = 0xdeadbeafu;
  auto base = reinterpret_cast<uintptr_t>(stack_low);
  for (int n = 9; n >= 0; --n) {
    uintptr_t at = (base + step * static_cast<uint32_t>(n)) & ~static_cast<uintptr_t>(3);
    if (at < base) at += 4;  // stays inside the stack
    std::memcpy(reinterpret_cast<void*>(at), &mark, sizeof mark);
  }
  return 0;
}

namespace {

// "%10.1f%%" of t / total in integer arithmetic (no FPU), rounded.
void percent_text(char* out, size_t n, uint32_t t, uint32_t total) {
  const uint64_t tenths = total ? (static_cast<uint64_t>(t) * 1000u + total / 2) / total : 0;
  std::snprintf(out, n, "%8u.%u%%", static_cast<unsigned>(tenths / 10), static_cast<unsigned>(tenths % 10));
}

}  // namespace

void cpu_acct_report(cpu_acct_line_fn emit, void* ctx) {
  char line[96];
  char pct[24];
  cpu_acct_snapshot();
  emit(ctx, "----- Task Statistics -----");
  emit(ctx, " ID      TIME    PERCENT   NAME");
  const uint32_t total = cpu_acct_elapsed_snap();
  uint32_t idle = 0;
  cpu_acct_task_ms_snap(0, &idle);
  uint32_t sum = idle;
  percent_text(pct, sizeof pct, idle, total);
  std::snprintf(line, sizeof line, "%3d%10u%s   idle", 0, static_cast<unsigned>(idle), pct);
  emit(ctx, line);
  for (ID id = 1; id <= TMAX_TSKID && id < static_cast<ID>(CPU_ACCT_TASKS); ++id) {
    T_RTSK r{};
    if (ref_tsk(id, &r) != E_OK || (r.tskstat & TTS_DMT)) continue;
    uint32_t t = 0;
    cpu_acct_task_ms_snap(static_cast<uint32_t>(id), &t);
    sum += t;
    percent_text(pct, sizeof pct, t, total);
    const char* name = task_get_name(id);
    std::snprintf(line, sizeof line, "%3d%10u%s   %s", static_cast<int>(id), static_cast<unsigned>(t), pct,
                  name ? name : "");
    emit(ctx, line);
  }
  emit(ctx, "----- ISR Statistics -----");
  emit(ctx, " ID      TIME    PERCENT   COUNT");
  for (uint32_t l = 1; l < CPU_ACCT_IRQS; ++l) {
    uint32_t t = 0;
    cpu_acct_irq_ms_snap(l, &t);
    sum += t;
    const uint32_t count = cpu_acct_irq_count_snap(l);
    if (count == 0) continue;
    percent_text(pct, sizeof pct, t, total);
    std::snprintf(line, sizeof line, "%3u%10u%s%8u", static_cast<unsigned>(l), static_cast<unsigned>(t), pct,
                  static_cast<unsigned>(count));
    emit(ctx, line);
  }
  emit(ctx, "--------------------------");
  std::snprintf(line, sizeof line, "Elapsed time: %u  (unaccounted time diff: %d)", static_cast<unsigned>(total),
                static_cast<int>(total - sum));
  emit(ctx, line);
}
