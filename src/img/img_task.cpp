// The Image Algo Task's entry points. The task itself is not there yet: a
// request is handled at once in the caller's task, in the order it is sent.
#include "src/img/img_task.h"

#include "src/img/img_algo.h"
#include "src/img/img_mode.h"

extern "C" {

int img_task_init(void) {
  img_algo_ctx.vin_state = 1;
  return 0;
}

int img_task_post(uint32_t msg, uint32_t a, uint32_t b) {
  switch (msg) {
    case IMG_TASK_MSG_MODE6: img_mode_request6(a, b); break;
    case IMG_TASK_MSG_PREFLASH: img_mode_preflash_decision(a); break;
    default: break;
  }
  return 0;
}

}  // extern "C"
