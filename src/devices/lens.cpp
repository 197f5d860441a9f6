// Lens operations table: registration and the 36 dispatchers.
#include "src/devices/lens.h"

#include "src/drivers/ssg.h"

namespace {
// The active table is held by value and starts zeroed, so until a driver registers, the
// dispatchers find empty slots and return -1.
LENS_OPS g_ops;
// While set, this replaces the slot 15 path of lens_focus_goto. lens_register and lens_clear leave
// it in place.
lens_focus_goto_fn g_focus_goto = nullptr;
}  // namespace

// The slot is read twice without a lock, once for the test and once for the call, so the table
// must not be cleared while other tasks use the lens.
#define LENS_CALL(slot, ...) (g_ops.slot ? g_ops.slot(__VA_ARGS__) : -1)
#define LENS_CALL0(slot) (g_ops.slot ? g_ops.slot() : -1)

extern "C" {

int lens_register(const LENS_OPS* ops) {
  if (!ops) return -1;
  g_ops = LENS_OPS{};
  // The slots are copied, so the caller's table may be a local that goes out of scope, as it is in
  // lens_motor_register.
  g_ops = *ops;
  return 0;
}

int lens_clear(void) {
  g_ops = LENS_OPS{};
  return 0;
}

// This points at the live table, not a snapshot: a later registration or clear shows through it.
const LENS_OPS* lens_get_ops(void) { return &g_ops; }

int lens_get_info(LENS_INFO* out) { return LENS_CALL(get_info, out); }
int lens_load_calib(uint32_t s, uint32_t u, void* block) { return LENS_CALL(load_calib, s, u, block); }
int lens_init(const uint32_t* targets) { return LENS_CALL(init, targets); }
int lens_park(void) { return LENS_CALL0(park); }
int lens_standby(uint32_t on) { return LENS_CALL(standby, on); }
int lens_get_zoom_status(lens_zoom_status* out) { return LENS_CALL(get_zoom_status, out); }
int lens_zoom_in(uint32_t speed, uint32_t steps) { return LENS_CALL(zoom_in, speed, steps); }
int lens_zoom_out(uint32_t speed, uint32_t steps) { return LENS_CALL(zoom_out, speed, steps); }
int lens_zoom_stop(void) { return LENS_CALL0(zoom_stop); }
int lens_get_focus_status(lens_focus_status* out) { return LENS_CALL(get_focus_status, out); }
int lens_get_focus_table(void* out) { return LENS_CALL(get_focus_table, out); }
int lens_get_pos_table(void* out) { return LENS_CALL(get_pos_table, out); }
int lens_focus_far(uint32_t speed, uint32_t steps) { return LENS_CALL(focus_far, speed, steps); }
int lens_focus_near(uint32_t speed, uint32_t steps) { return LENS_CALL(focus_near, speed, steps); }
int lens_focus_stop(void) { return LENS_CALL0(focus_stop); }
int lens_af_calib(void* out) { return LENS_CALL(af_calib, out); }
int lens_get_focus_pos(uint32_t d, uint32_t z, uint32_t* out) { return LENS_CALL(get_focus_pos, d, z, out); }

int lens_focus_lookup(uint16_t curve, int32_t zoom, int32_t* out) {
  if (out == nullptr) return -1;
  uint32_t v = LENS_NO_FOCUS_VALUE;
  // A negative zoom counts as position 0. Cast without the clamp, -1 would become 0xffffffff and
  // be looked up as the tele end.
  const int r = lens_get_focus_pos(curve, zoom < 0 ? 0u : static_cast<uint32_t>(zoom), &v);
  *out = r == 0 ? static_cast<int32_t>(v) : LENS_NO_FOCUS_VALUE;
  return r;
}
int lens_get_iris_status(lens_iris_status* out) { return LENS_CALL(get_iris_status, out); }
int lens_set_iris(uint32_t index) { return LENS_CALL(set_iris, index); }
int lens_get_fno(uint32_t iris, void* out) { return LENS_CALL(get_fno, iris, out); }
int lens_mshutter(uint32_t a) { return LENS_CALL(mshutter, a); }
int lens_mshutter_delay(uint32_t a) { return LENS_CALL(mshutter_delay, a); }
int lens_on_aaa_stat(void) { return LENS_CALL0(on_aaa_stat); }
int lens_set_vsync_fps(uint32_t fps) { return LENS_CALL(set_vsync_fps, fps); }
int lens_focus_set_pi(uint32_t motor, uint32_t on) { return LENS_CALL(focus_set_pi, motor, on); }
int lens_af_calib2(uint32_t cmd, uintptr_t a, uintptr_t b) { return LENS_CALL(af_calib2, cmd, a, b); }
int lens_zoom_goto(uint32_t a, uint32_t b) { return LENS_CALL(zoom_goto, a, b); }

int lens_focus_goto(uint8_t zoom_point, int32_t distance, int32_t* position) {
  if (g_focus_goto) return g_focus_goto(zoom_point, distance, position);
  // Preset so that an empty slot 15 still leaves a defined position, 0x7ffd, next to the -1
  // result.
  uint32_t pos = 0x7ffd;
  const int r = lens_get_focus_pos(zoom_point, static_cast<uint32_t>(distance), &pos);
  if (position) *position = static_cast<int32_t>(pos);
  // Negative results pass through; a positive one is folded to 0.
  return r < 0 ? r : 0;
}

// Passing nullptr brings back the slot 15 path.
void lens_focus_goto_register(lens_focus_goto_fn fn) { g_focus_goto = fn; }

}  // extern "C"
