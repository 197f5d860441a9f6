// Millisecond stopwatches (see stopwatch.h).
#include "src/base/stopwatch.h"

#include "src/base/printk.h"

void get_time_start(SYSTIM* start) {
  if (!start) return;
  const ER er = get_tim(start);
  if (er != E_OK) printk("get_time_start: get_tim failed (%d)", er);
}

uint32_t get_time_end(const SYSTIM* start, SYSTIM* end) {
  if (!start || !end) return 0;
  const ER er = get_tim(end);
  if (er != E_OK) printk("get_time_end: get_tim failed (%d)", er);
  return end->ltime - start->ltime;
}
