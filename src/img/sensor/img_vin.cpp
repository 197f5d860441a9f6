// The image pipeline's video-input side (see img_vin.h).
#include "src/img/sensor/img_vin.h"

#include <stddef.h>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/img/aaa/calib_flash.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/adj_task.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_eis.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_task.h"
#include "src/mwcore/mqueue.h"

// Runs the task that turns video-input messages into statistics, stabilisation and calibration
// work, and gathers the video-input status from the sensor and the selected source. The port
// supplies the message queue, frame counter and DSP mode, and may arrive after the task has
// started. The selected source and state word are read under the mutex that img_lock creates on
// first use.
static_assert(sizeof(vin_status_record) == 40, "video-input status record is 40 bytes");
static_assert(offsetof(vin_status_record, aspect) == 8 && offsetof(vin_status_record, cap_w) == 12 &&
                  offsetof(vin_status_record, tail) == 24 && offsetof(vin_status_record, readout) == 28 &&
                  offsetof(vin_status_record, video_source) == 32,
              "video-input status record layout");

namespace {
ID g_mutex = 0;
// Only the pointer is kept, so the port structure must outlive its use here.
const img_vin_port* g_port = nullptr;

constexpr PRI kVinTaskPriority = 13;
constexpr uint32_t kVinStackSize = 8 * 1024;
// There is one static stack, so only one such task may run at a time.
alignas(8) uint8_t g_vin_stack[kVinStackSize];

// Until the start-up hands the port over, the task looks for it once per
// frame time.
constexpr RELTIM kPortPollMs = 33;

void vin_task(VP_INT) {
  chg_pri(TSK_SELF, kVinTaskPriority);
  int32_t q = 0;
  // A queue id of 0 or less means not ready yet, whether the port is absent or its queue has not
  // been created.
  while (q <= 0) {
    if (g_port != nullptr && g_port->vin_queue != nullptr) q = g_port->vin_queue();
    if (q <= 0) dly_tsk(kPortPollMs);
  }
  for (;;) {
    uint32_t code = 0, p1 = 0, p2 = 0;
    if (rcv_mqueue(static_cast<ID>(q), &code, &p1, &p2) != E_OK) {
      // The pause keeps a persistently failing receive from spinning at this task's priority.
      dly_tsk(kPortPollMs);
      continue;
    }
    img_vin_handle(code);
  }
}

uint32_t frame_count() { return g_port != nullptr && g_port->frame_count != nullptr ? g_port->frame_count() : 0; }
// Without a port this is false, so frames are stamped but no statistics are posted.
bool encoding() { return g_port != nullptr && g_port->dsp_mode != nullptr && g_port->dsp_mode() == 0; }
}  // namespace

extern "C" {

uint8_t img_video_source = 0;
uint16_t img_state_word = 0;
img_vin_state_t img_vin_state = {};

void img_vin_set_port(const img_vin_port* port) { g_port = port; }
const img_vin_port* img_vin_get_port(void) { return g_port; }

int img_vin_task_init(void) {
  // A repeated call succeeds without creating a second task.
  if (img_vin_state.task > 0) return 0;
  const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&vin_task), 100, kVinStackSize, g_vin_stack};
  const ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk_color(1, "CRITICAL ERROR: VIN_TASK initialization error");
    return -1;
  }
  img_vin_state.task = static_cast<int>(t);
  task_set_name(static_cast<ID>(t), "Image VIN Task");
  return 0;
}

void img_vin_handle(uint32_t code) {
  img_algo_ctx_t& c = img_algo_ctx;
  switch (code) {
    case IMG_VIN_MSG_STAT:
      // Nothing is stamped or triggered until the algorithm context marks the video input valid.
      if (c.vin_valid == 0) return;
      img_vin_state.frame_stamp = frame_count();
      img_eis_frame_event();
      // The frame stamp and the stabilisation event above happen in every DSP mode; the steps
      // below need mode 0.
      if (!encoding()) return;
      // The id advances even if the post is refused: when 7 is dropped, the next frame posts 8.
      // The adjustment trigger and flash calibration step still run for the dropped frame.
      ++img_mode.stat_id;
      if (img_task_post_stat(img_mode.stat_id) != 0) {
        ++img_vin_state.dropped;
        printk("Warning: more than 128 messages!");
      }
      adj_task_trigger();
      flash_cal_vin_step();
      return;
    case IMG_VIN_MSG_SECOND_A:
    case IMG_VIN_MSG_SECOND_B:
      if (c.second_valid == 0) return;
      img_vin_state.second_stamp = frame_count();
      return;
    default: return;
  }
}

// Each return of 0 must be paired with img_unlock; after -1 the mutex is not held.
int img_lock(void) {
  if (g_mutex <= 0) {
    T_CMTX cm{};
    const ER_ID m = acre_mtx(&cm);
    if (m <= 0) return -1;
    g_mutex = static_cast<ID>(m);
  }
  return loc_mtx(g_mutex) == E_OK ? 0 : -1;
}

void img_unlock(void) {
  if (g_mutex > 0) unl_mtx(g_mutex);
}

// Gives 0 until the first img_lock has created the mutex.
int img_mutex_id(void) { return g_mutex; }

// The port is left in place and need not be handed over again.
void img_vin_reset(void) {
  g_mutex = 0;
  img_vin_state = img_vin_state_t{};
  img_video_source = 0;
  img_state_word = 0;
}

int img_sensor_status_stub(void) {
  printk("TSRA_IMG_SENSOR didn't implement status()");
  return -1;
}

img_sensor_ops img_sensor_default_ops = {img_sensor_status_stub};

// Sensor mode of each video source: none for 0, 20 and 21, n - 1 for
// source n from 1 to 19.
static const int8_t kSourceMode[IMG_VIDEO_SOURCES] = {-1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                      10, 11, 12, 13, 14, 15, 16, 17, 18, -1, -1};
// These are sensor modes, not video sources: the source table goes no higher than mode 18, so both
// are queried directly.
static constexpr uint32_t kStillMode = 21;
static constexpr uint32_t kMjpegMode = 23;

// Fields are filled in as the queries succeed, so after -1 the record may be partly written and
// must not be used.
int get_vin_status(vin_status_record* out) {
  if (!out) return -1;
  sensor_name_info name{};
  sensor_get_name(&name);
  if (img_lock() < 0) return -1;
  // Source and state are copied under one lock so they belong together; the sensor queries that
  // follow run without it.
  const uint8_t source = img_video_source;
  if (source >= IMG_VIDEO_SOURCES) {
    printk_color(1, "get_vin_status(): unkndown video source");
    img_unlock();
    return -1;
  }
  const int mode = kSourceMode[source];
  // Only the low byte is reported: 0x0123 becomes 0x23.
  const uint8_t state = static_cast<uint8_t>(img_state_word);
  out->video_source = source;
  img_unlock();
  out->zero0 = 0;
  out->zero1 = 0;
  out->sensor_id = name.id;

  sensor_status st{};
  sensor_get_status(&st);
  out->bit_depth = st.bit_depth;
  out->format = st.format;
  out->readout = st.readout;

  // A source without a sensor mode has no preview information either.
  sensor_mode_info mi{};
  // The sign test comes first, so -1 is never cast to a huge unsigned mode number.
  if (mode < 0 || sensor_get_mode_info(static_cast<uint32_t>(mode), &mi) < 0) {
    printk("get_vin_status(): Cannot get sensor preview info");
    return -1;
  }
  out->state = state;
  out->aspect = mi.aspect;
  out->cap_w = mi.cap_w;
  out->cap_h = mi.cap_h;
  out->tail[0] = mi.five;
  out->tail[1] = mi.zero;

  // The still and MJPEG sizes are part of the answer: a refusal fails the
  // call instead of leaving them stale behind a success.
  sensor_mode_info still{};
  if (sensor_get_mode_info(kStillMode, &still) < 0) {
    printk("get_vin_status(): Cannot get SSR sensor preview info");
    return -1;
  }
  out->still_fps_code = static_cast<uint8_t>(still.fps_code);
  out->still_w = still.cap_w;
  out->still_h = still.cap_h;

  sensor_mode_info mjpeg{};
  if (sensor_get_mode_info(kMjpegMode, &mjpeg) < 0) {
    printk("get_vin_status(): Cannot get MJPEG sensor preview info");
    return -1;
  }
  out->mjpeg_fps_code = static_cast<uint8_t>(mjpeg.fps_code);
  out->mjpeg_w = mjpeg.cap_w;
  out->mjpeg_h = mjpeg.cap_h;
  return 0;
}

}  // extern "C"
