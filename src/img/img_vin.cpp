// The image pipeline's video-input side (see img_vin.h).
#include "src/img/img_vin.h"

#include <stddef.h>

#include "kernel.h"
#include "src/base/printk.h"

// Holds the pipeline's shared video-input state and the kernel mutex that callers take through
// img_lock and give back through img_unlock. The mutex is created by the first lock, and the
// asserts pin the status record's layout.
static_assert(sizeof(vin_status_record) == 40, "video-input status record is 40 bytes");
static_assert(offsetof(vin_status_record, aspect) == 8 && offsetof(vin_status_record, cap_w) == 12 &&
                  offsetof(vin_status_record, tail) == 24 && offsetof(vin_status_record, readout) == 28 &&
                  offsetof(vin_status_record, video_source) == 32,
              "video-input status record layout");

namespace {
ID g_mutex = 0;
}  // namespace

extern "C" {

uint8_t img_video_source = 0;
uint16_t img_state_word = 0;

int img_lock(void) {
  if (g_mutex <= 0) {
    T_CMTX cm{};
    const ER_ID m = acre_mtx(&cm);
    if (m <= 0) return -1;
    g_mutex = static_cast<ID>(m);
  }
  // A failed creation or lock gives -1, and the caller then does not hold the mutex.
  return loc_mtx(g_mutex) == E_OK ? 0 : -1;
}

void img_unlock(void) {
  if (g_mutex > 0) unl_mtx(g_mutex);
}

int img_mutex_id(void) { return g_mutex; }

void img_vin_reset(void) {
  // Only the id is cleared; the next img_lock creates a mutex.
  g_mutex = 0;
  img_video_source = 0;
  img_state_word = 0;
}

int img_sensor_status_stub(void) {
  printk("TSRA_IMG_SENSOR didn't implement status()");
  return -1;
}

img_sensor_ops img_sensor_default_ops = {img_sensor_status_stub};

}  // extern "C"
