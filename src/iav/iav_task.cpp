#include "src/iav/iav_task.h"

// Start-up calls this step; until the IAV driver exists it has nothing to do.
int iav_tasks_init(uint32_t dsp_base, uint32_t layout, uint32_t obj_size) {
  (void)dsp_base;
  (void)layout;
  (void)obj_size;
  return 0;
}
