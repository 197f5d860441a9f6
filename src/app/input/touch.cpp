// Touch panel: raw readings over I2C, the screen mapping, the five-sample
// history and the two detectors that turn it into application messages.
#include "src/app/input/touch.h"

#include "kernel.h"
#include "src/app/framework/app_msg.h"
#include "src/app/input/hxc_button.h"
#include "src/base/app_log.h"
#include "src/drivers/gpio.h"
#include "src/drivers/bus/idc.h"
#include "src/ui/gui_cmd.h"

namespace {

// Reads the touch panel, maps readings to the screen and recognises presses, swipes and releases,
// which go out as application messages. A pen interrupt switches to polling; each call of
// HXC_Touch_Process then takes one reading, pushes it into the history and runs one of two
// detectors. A run of empty readings goes back to interrupt mode. The detectors share the flags
// pressed and dragged, which stay set during a touch when the HOLD bit is on and lead to a release
// message. HXC_Touch_Init leaves the panel off, so HXC_Touch_Enable has to follow.
constexpr TouchConfig kConfigLoad = {3, 8, 8, 1, 1, 1};

TouchConfig g_cfg = kConfigLoad;
TouchState g_ts = {};

// One measurement: set-up and conversion commands, then the 16-bit result
// read with the read command as sub-address.
struct Measurement {
  uint16_t setup;
  uint16_t convert;
  uint16_t read;
};
constexpr Measurement kMeasY = {0x80, 0xc0, 0xc1};
constexpr Measurement kMeasX = {0x90, 0xd0, 0xd1};
constexpr Measurement kMeasZ1 = {0xa0, 0xe0, 0xe1};
constexpr Measurement kMeasZ2 = {0xa0, 0xf0, 0xf1};

constexpr float kTouchResistance = 500.0f;
constexpr int kPressDelta = 24;   // detector 1: largest move of a press
constexpr int kPressMax2 = 20;    // detector 2: largest step of a press
constexpr int kPressTotal2 = 24;  // detector 2: largest total move of a press

// GUI cursor objects and their colour pairs.
constexpr uint32_t kCursorObjects[] = {526, 527, 528, 529, 532};
constexpr struct {
  uint32_t id;
  uint32_t colour;
} kCursorColours[] = {{526, 17}, {527, 49}, {528, 49}, {529, 49}, {532, 232}};

// Whether a history entry holds a position. Empty readings enter the
// history as their own mark, so a touch on the screen's top row or left
// column (a 0 coordinate) is a position like any other.
bool valid(const TouchSample& s) {
  return s.x != TOUCH_NONE && s.y != TOUCH_NONE && s.x != TOUCH_CLEARED && s.y != TOUCH_CLEARED;
}

// A cleared entry does not count as empty, so a history that was just reset cannot pass for a
// lifted finger.
bool empty_entry(const TouchSample& s) { return s.x == TOUCH_NONE && s.y == TOUCH_NONE; }

int iabs(int v) { return v < 0 ? -v : v; }

void history_reset() {
  for (TouchSample& s : g_ts.history) s = TouchSample{TOUCH_CLEARED, TOUCH_CLEARED};
}

// The newest entry is the last one, index 4, and the oldest is index 0; both detectors rely on
// this order.
void history_push(uint16_t x, uint16_t y) {
  for (int i = 0; i + 1 < TOUCH_HISTORY; ++i) g_ts.history[i] = g_ts.history[i + 1];
  g_ts.history[TOUCH_HISTORY - 1] = TouchSample{x, y};
}

void clear_last() {
  g_ts.last_x = g_ts.last_y = 0;
  g_ts.last_raw_x = g_ts.last_raw_y = 0;
}

// A release: last positions cleared, the message, no held state.
void post_release() {
  // Cleared before the message goes out, so whoever handles the release reads (0, 0) and not the
  // old position.
  clear_last();
  app_msg_send(HMSG_TOUCH_RELEASE);
  g_ts.pressed = g_ts.dragged = 0;
}

// A press at (x, y): remembered with the raw reading, posted, called back.
void post_press(uint16_t x, uint16_t y) {
  // Stored before the message and the callback, so both find the new position in place.
  g_ts.last_x = x;
  g_ts.last_y = y;
  g_ts.last_raw_x = g_ts.raw_x;
  g_ts.last_raw_y = g_ts.raw_y;
  app_msg_send(HMSG_TOUCH_PRESS);
  if (g_ts.press_callback) g_ts.press_callback();
}

void post_swipe(uint32_t msg) {
  if (g_ts.drag_callback) g_ts.drag_callback(msg);
  app_msg_send(msg);
}

bool hold() { return (g_cfg.button_msg & TOUCH_MSG_HOLD) != 0; }

// One measurement; false when the controller did not answer.
bool measure(const Measurement& m, uint16_t* out) {
  uint16_t value = 0;
  // The first bus error ends the measurement and leaves *out untouched.
  if (idc_write(TOUCH_I2C_BUS, IDC_TYPE_A7_NOSUB_D8, TOUCH_I2C_WRITE, 0, &m.setup, 1) != IDC_OK) return false;
  if (idc_write(TOUCH_I2C_BUS, IDC_TYPE_A7_NOSUB_D8, TOUCH_I2C_WRITE, 0, &m.convert, 1) != IDC_OK) return false;
  if (idc_read(TOUCH_I2C_BUS, IDC_TYPE_A7_SUB8_D16, TOUCH_I2C_READ, m.read, &value, 1) != IDC_OK) return false;
  *out = value;
  return true;
}

// Screen position of a raw reading, before the cursor correction.
uint16_t map_axis(uint16_t raw, int gain, int offset, int limit) {
  // With gain 132 and offset 26, raw 2000 gives 264 - 26 = 238, while raw 100 gives 13 - 26 = -13
  // and is raised to 0. The product is formed in int, where a 16-bit raw value cannot overflow it.
  int v = static_cast<int>(raw) * gain / 1000 - offset;
  if (v < 0) v = 0;
  if (v > limit) v = limit;
  return static_cast<uint16_t>(v);
}

// Detector 1's horizontal / vertical test on the pairs (3, 4) and (2, 3):
// later - earlier along the axis within (lo, hi), across the axis below cross.
bool pairs_move(bool horizontal, int sign, int lo, int hi, int cross) {
  // Both steps must pass, so a swipe needs three samples in line. For x values 100, 130, 160 at an
  // even height, sign 1 and limits 12 and 480, both steps are 30 and it is a move to the right.
  // The limits are exclusive: a step of exactly 12 is too short.
  const TouchSample* h = g_ts.history;
  for (int later = 4; later >= 3; --later) {
    const TouchSample& l = h[later];
    const TouchSample& e = h[later - 1];
    if (!valid(l)) return false;
    const int along = horizontal ? (static_cast<int>(l.x) - e.x) : (static_cast<int>(l.y) - e.y);
    const int across = horizontal ? (static_cast<int>(l.y) - e.y) : (static_cast<int>(l.x) - e.x);
    const int d = sign * along;
    if (!(lo < d && d < hi && iabs(across) < cross)) return false;
  }
  return true;
}

// Reports one recognised detector-1 swipe.
void swipe1(uint32_t msg) {
  post_swipe(msg);
  // With HOLD, dragged blocks further swipes until the release. Without it there is no release to
  // wait for, so the history is cleared to keep the same samples from being reported again.
  if (hold()) {
    g_ts.dragged = 1;
  } else {
    g_ts.dragged = 0;
    history_reset();
  }
}

int (*g_rotation_query)(void) = nullptr;  // the video output's OSD rotation

// The point as the areas see it: mirrored while the OSD is rotated.
void area_point(uint16_t* x, uint16_t* y) {
  if (g_rotation_query == nullptr || !g_rotation_query()) return;
  *x = static_cast<uint16_t>(TOUCH_SCREEN_W - 1 - *x);
  *y = static_cast<uint16_t>(TOUCH_SCREEN_H - 1 - *y);
}

uint16_t scan_areas(uint16_t x, uint16_t y, const TouchArea* areas) {
  // The first matching row wins where areas overlap, and an id of 0 ends the list. Both edges
  // belong to the area: x 10 with w 20 covers 10 to 30. At most 255 rows are looked at.
  for (uint8_t i = 0; i < 255 && areas[i].id != 0; ++i) {
    const TouchArea& a = areas[i];
    if (a.x <= x && x <= a.x + a.w && a.y <= y && y <= a.y + a.h) return a.id;
  }
  return 0;
}

void clear_pending() {
  g_ts.pending = 0;
  g_ts.pending_x = g_ts.pending_y = 0;
  g_ts.unstable_count = 0;
}

// Detector 2, step 1; true when it released.
bool detect2_release() {
  if (!hold() || !(g_ts.pressed || g_ts.dragged)) return false;
  const TouchSample& e4 = g_ts.history[4];
  if (empty_entry(e4)) {
    // Four empty readings make a release. The count is zeroed by a press, a swipe or a release,
    // not by a position read in between.
    ++g_ts.empty_count;
    // The finger left the drag area without a swipe, so the press held back by detect2_press is
    // posted now, ahead of the release.
    if (g_ts.pending) {
      post_press(g_ts.pending_x, g_ts.pending_y);
      clear_pending();
    }
  }
  if (g_ts.empty_count < 4) return false;
  post_release();
  g_ts.empty_count = 0;
  g_cfg.press_armed = 1;
  clear_pending();
  app_dbg_printf(APP_DBG_INFO, "Release");
  return true;
}

// Detector 2, step 3.
void detect2_press(uint16_t ax, uint16_t ay, int nvalid, int tdx, int tdy, int mdx, int mdy) {
  if (!g_cfg.press_armed || nvalid < 2 || !valid(g_ts.history[4])) {
    g_ts.stable_count = 0;
    return;
  }
  // Both limits must hold. Steps of 10 and 20 keep within the largest step of 20, but their total
  // of 30 is above 24, so this is a movement and no press.
  if (mdx <= kPressMax2 && mdy <= kPressMax2 && iabs(tdx) <= kPressTotal2 && iabs(tdy) <= kPressTotal2) {
    ++g_ts.stable_count;  // the threshold is one stable reading
    g_ts.stable_count = 0;
    app_dbg_printf(APP_DBG_TOUCHDRV, "Touch(%d, %d)", ax, ay);
    g_ts.pressed = hold() ? 1 : 0;
    // A touch in the drag area may become a swipe, so its press is kept back. It is posted when
    // the finger lifts and dropped if the finger moves.
    if (hold() && touch_in_drag_area(ax, ay)) {
      g_ts.pending = 1;
      g_ts.pending_x = ax;
      g_ts.pending_y = ay;
    } else {
      post_press(ax, ay);
      g_ts.pending = 0;
    }
    // The samples of the press must not count towards a swipe as well.
    history_reset();
    g_ts.empty_count = 0;
    app_dbg_printf(APP_DBG_INFO, "Press");
    return;
  }
  app_dbg_printf(APP_DBG_ERR, "bPressActive = FALSE (1)");
  // Set although no press is posted: with HOLD on, it lets detect2_release see the finger lift and
  // arm presses again.
  g_ts.pressed = 1;
  g_cfg.press_armed = 0;
  g_ts.stable_count = 0;
  g_ts.pending = 0;
}

// Detector 2, step 4: a held-back press that moves is given up.
void detect2_pending(uint16_t ax, uint16_t ay, int nvalid, int tdx, int tdy, int mdx, int mdy) {
  if (!g_ts.pending || !g_cfg.press_armed || nvalid < 2 || !valid(g_ts.history[4])) return;
  const bool moving = iabs(static_cast<int>(ax) - g_ts.pending_x) > 19 ||
                      iabs(static_cast<int>(ay) - g_ts.pending_y) > 19 || mdx >= 20 || mdy >= 20 || iabs(tdx) > 23 ||
                      iabs(tdy) > 23;
  if (!moving) return;
  // One moving reading is tolerated; the second gives the press up. A still reading in between
  // does not zero the count.
  if (++g_ts.unstable_count < 2) return;
  app_dbg_printf(APP_DBG_ERR, "bPressActive = FALSE (2)");
  g_ts.pressed = 1;
  g_cfg.press_armed = 0;
  g_ts.stable_count = 0;
  g_ts.pending = 0;
}

}  // namespace

extern "C" {

void touch_set_last_position(uint16_t x, uint16_t y) {
  g_ts.last_x = x;
  g_ts.last_y = y;
}

// The callbacks and the drag area are part of the state and are dropped too; the rotation query is
// kept outside it and stays.
void touch_reset(void) {
  g_cfg = kConfigLoad;
  g_ts = TouchState{};
}

const TouchConfig* touch_config(void) { return &g_cfg; }
const TouchState* touch_state(void) { return &g_ts; }

void HXC_Touch_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_Init()");
  g_ts.z1 = g_ts.z2 = 0;
  g_cfg.cursor_width = 8;
  g_cfg.cursor_height = 8;
  // With enabled at 0 the pen interrupt set up below returns at once, so no reading starts before
  // HXC_Touch_Enable.
  g_ts.enabled = g_ts.pressed = g_ts.dragged = 0;
  g_cfg.detect_mode = 1;
  HXC_Touch_SetButtonMsg(TOUCH_MSG_PRESS | TOUCH_MSG_HOLD);
  clear_last();
  history_reset();
  g_ts.idle_count = 0;
  HXC_GPIO_Config_Interrupt(TOUCH_PEN_GPIO, 1, HXC_Touch_PenirqInterrupt, 1);
  g_ts.penirq_count = 0;
  HXC_Touch_SetMode(0);
  for (uint32_t id : kCursorObjects) GUI_Set_Size(id, &g_cfg.cursor_width, &g_cfg.cursor_height);
  for (const auto& c : kCursorColours) GUI_Set_Color(c.id, c.colour, c.colour);
}

void HXC_Touch_Enable(uint32_t on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_Enable(%d)", static_cast<int>(on));
  g_ts.enabled = on;
}

void HXC_Touch_SetButtonMsg(uint16_t bits) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_SetButtonMsg(%04X)", bits);
  g_cfg.button_msg = bits;
  // The held flags were set under the old bits; a stale one would block the next press or cause a
  // release message.
  HXC_Touch_ClrButtonMsgState();
}

void HXC_Touch_ClrButtonMsgState(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_ClrButtonMsgState()");
  g_ts.pressed = g_ts.dragged = 0;
}

void HXC_Touch_SetDetectMode(uint16_t mode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_SetDetectMode(%d)", mode);
  g_cfg.detect_mode = mode;
}

void HXC_Touch_SetDragArea(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  g_ts.drag_x = x;
  g_ts.drag_y = y;
  g_ts.drag_w = w;
  g_ts.drag_h = h;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_SetDragArea(%d, %d, %d, %d)", x, y, w, h);
}

void HXC_Touch_SetCallbackPress(void (*fn)(void)) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_SetCallbackPress()");
  g_ts.press_callback = fn;
}

void HXC_Touch_SetCallbackDrag(void (*fn)(uint32_t message)) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_SetCallbackDrag()");
  g_ts.drag_callback = fn;
}

// The touch-tick mask is shifted by 999 and back, not set to a fixed value, so the two modes
// should alternate: a second call with the same mode would shift it again. The interrupt handler
// and HXC_Touch_Process therefore look at polling before they switch.
void HXC_Touch_SetMode(uint32_t m) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_SetMode(%d)", static_cast<int>(m));
  if (m) {
    g_cfg.polling = 1;
    g_ts.idle_count = 0;
    HXC_Button_Touch_Set_Interval(0, -999);
    app_dbg_printf(APP_DBG_TOUCHDRV, "polling mode!!");
  } else {
    g_cfg.polling = 0;
    HXC_Button_Touch_Set_Interval(0, 999);
    app_dbg_printf(APP_DBG_TOUCHDRV, "interrupt mode!!");
  }
}

void HXC_Touch_PenirqInterrupt(void) {
  // Once polling has begun, further pen edges are ignored until HXC_Touch_Process returns to
  // interrupt mode.
  if (HXC_Button_Is_Disabled() || !g_ts.enabled || g_cfg.polling == 1) return;
  ++g_ts.penirq_count;
  app_dbg_printf(APP_DBG_TOUCHDRV, "HXC_Touch_PenirqInterrupt(%d)", static_cast<int>(g_ts.penirq_count));
  // Sent directly because the touch tick is very slow in interrupt mode; the first reading need
  // not wait for it.
  app_msg_send(HMSG_TOUCH_PEN);
  HXC_Touch_SetMode(1);
}

// Gives (0, 0) for no touch. It waits with dly_tsk and uses the bus, so it must run in a task and
// not in the pen interrupt.
void HXC_Touch_GetPosition(uint16_t* x, uint16_t* y) {
  dly_tsk(1);
  // The pin is low while the panel is touched, so the starting value 1 stands for no touch.
  uint16_t pen = 1;
  gpio_get(TOUCH_PEN_GPIO, &pen);
  if (pen) {
    *x = *y = 0;
    return;
  }
  uint16_t my = 0, mx = 0, z1 = 0, z2 = 0;
  // A controller that does not answer gives no touch (and no further bus
  // time-outs for this reading).
  const bool ok = measure(kMeasY, &my) && measure(kMeasX, &mx) && measure(kMeasZ1, &z1) && measure(kMeasZ2, &z2);
  // With z1 at 0 the resistance below becomes exactly 500, which fails the final test, so a failed
  // reading ends as (0, 0).
  if (!ok) my = mx = z1 = z2 = 0;
  g_ts.z1 = z1;
  g_ts.z2 = z2;
  *y = static_cast<uint16_t>(my >> 4);
  *x = static_cast<uint16_t>(mx >> 4);
  // The touch resistance from the X measurement as read (16 bits, like Z1
  // and Z2): with the 12-bit value the ratio it needs near the top edge
  // (a small X) is beyond what 12-bit Z readings can give, and taps there
  // were lost.
  const float r = g_ts.z1 == 0
                      ? kTouchResistance
                      : static_cast<float>(mx) * (static_cast<float>(g_ts.z2) / static_cast<float>(g_ts.z1) - 1.0f) *
                            (1.0f / 4096.0f);
  app_dbg_printf(APP_DBG_TOUCHDRV,
                 "HXC_Touch_GetPosition(x=%05d, y=%05d), Z(%05d, %05d), R=%f, nTouchPolling=%d, nTouchDummyCount=%d",
                 *x, *y, g_ts.z1, g_ts.z2, static_cast<double>(r), static_cast<int>(g_cfg.polling), g_ts.idle_count);
  // A position counts when r is above 500. With mx 8192 and z1 100, a z2 of 30000 gives 2 * 299 =
  // 598 and is kept, while 20000 gives 2 * 199 = 398 and is dropped.
  if (!(r > kTouchResistance)) *x = *y = 0;
}

// The panel's axes are crossed against the screen's: the raw y gives the column and the raw x the
// row.
void touch_map_to_screen(void) {
  // Limited to the screen's last column and row.
  g_ts.cur_x = map_axis(g_ts.raw_y, 132, 26, TOUCH_SCREEN_W - 1);
  g_ts.cur_y = map_axis(g_ts.raw_x, 66, 13, TOUCH_SCREEN_H - 1);
}

// Widens the results to 32 bits and accepts null for any output, which HXC_Touch_Process does not.
void HXC_Touch_Process_Pen(uint32_t* out_x, uint32_t* out_y, uint32_t* out_ax, uint32_t* out_ay) {
  uint16_t x = 0, y = 0, ax = 0, ay = 0;
  HXC_Touch_Process(&x, &y, &ax, &ay);
  if (out_x) *out_x = x;
  if (out_y) *out_y = y;
  if (out_ax) *out_ax = ax;
  if (out_ay) *out_ay = ay;
}

void HXC_Touch_Process(uint16_t* out_x, uint16_t* out_y, uint16_t* out_ax, uint16_t* out_ay) {
  *out_x = *out_y = *out_ax = *out_ay = 0;
  if (HXC_Button_Is_Disabled() || !g_ts.enabled) return;
  HXC_Touch_GetPosition(&g_ts.raw_x, &g_ts.raw_y);
  // Both coordinates must be 0; a single 0 is still a position.
  const bool empty = g_ts.raw_x == 0 && g_ts.raw_y == 0;
  // The count goes up only for empty readings while polling, and a position zeroes it, so the
  // empty readings must follow one another. The release here clears the held flags, which keeps
  // the detector below from posting a second one.
  if (g_cfg.polling && empty && ++g_ts.idle_count >= TOUCH_IDLE_READINGS) {
    HXC_Touch_SetMode(0);
    if ((g_ts.pressed || g_ts.dragged) && hold()) post_release();
  }
  if (!empty) {
    g_ts.idle_count = 0;
    // A position can also turn up on a slow tick in interrupt mode; polling then starts from here.
    if (!g_cfg.polling) HXC_Touch_SetMode(1);
    // The position is the touched point itself: the cursor's size is for
    // drawing a cursor centred on it, not a shift of every tap.
    touch_map_to_screen();
  } else {
    g_ts.cur_x = g_ts.cur_y = 0;
  }
  *out_x = g_ts.cur_x;
  *out_y = g_ts.cur_y;
  if (empty)
    history_push(TOUCH_NONE, TOUCH_NONE);
  else
    history_push(g_ts.cur_x, g_ts.cur_y);
  const TouchSample* h = g_ts.history;
  app_dbg_printf(APP_DBG_TOUCHDRV, "Window[%d, %d], [%d, %d], [%d, %d], [%d, %d], [%d, %d]", h[0].x, h[0].y, h[1].x,
                 h[1].y, h[2].x, h[2].y, h[3].x, h[3].y, h[4].x, h[4].y);
  if (g_cfg.detect_mode == 2)
    HXC_Touch_Detect_Mode2(out_ax, out_ay);
  else
    HXC_Touch_Detect_Mode1(out_ax, out_ay);
}

// Release comes first, then press, then swipe. A press needs the two newest samples close
// together: (100, 50) and (110, 60) differ by 10 each way, within 24, and give a press at their
// mean, (105, 55).
void HXC_Touch_Detect_Mode1(uint16_t* out_ax, uint16_t* out_ay) {
  app_dbg_printf(APP_DBG_TOUCHDRV, "HXC_Touch_Detect_Mode1()");
  const TouchSample& e3 = g_ts.history[3];
  const TouchSample& e4 = g_ts.history[4];
  if (hold() && (g_ts.pressed || g_ts.dragged) && empty_entry(e3) && empty_entry(e4)) {
    post_release();
    return;
  }
  if ((g_cfg.button_msg & TOUCH_MSG_PRESS) && !g_ts.pressed) {
    if (!valid(e3)) {
      app_dbg_printf(APP_DBG_TOUCHDRV, "delta(%d, %d)", 65535, 0);
    } else {
      const int dx = iabs(static_cast<int>(e4.x) - e3.x);
      const int dy = iabs(static_cast<int>(e4.y) - e3.y);
      app_dbg_printf(APP_DBG_TOUCHDRV, "delta(%d, %d)", dx, dy);
      *out_ax = static_cast<uint16_t>(static_cast<uint16_t>(e3.x + e4.x) / 2);
      *out_ay = static_cast<uint16_t>(static_cast<uint16_t>(e3.y + e4.y) / 2);
      if (dx <= kPressDelta && dy <= kPressDelta) {
        app_dbg_printf(APP_DBG_TOUCHDRV, "Touch(%d, %d)", *out_ax, *out_ay);
        post_press(*out_ax, *out_ay);
        if (hold()) {
          g_ts.pressed = 1;
        } else {
          g_ts.pressed = 0;
          // Without HOLD a resting finger is reported again after two new samples, and the cleared
          // history also rules out a swipe in this call.
          history_reset();
        }
      }
    }
  }
  if ((g_cfg.button_msg & TOUCH_MSG_SWIPE) && !g_ts.dragged) {
    if (pairs_move(true, 1, 12, 480, 72))
      swipe1(HMSG_TOUCH_SWIPE_RIGHT);
    else if (pairs_move(true, -1, 12, 480, 72))
      swipe1(HMSG_TOUCH_SWIPE_LEFT);
    if (pairs_move(false, 1, 9, 360, 96))
      swipe1(HMSG_TOUCH_SWIPE_DOWN);
    else if (pairs_move(false, -1, 9, 360, 96))
      swipe1(HMSG_TOUCH_SWIPE_UP);
  }
}

// Averages the newest n entries, but measures steps against the entry before each, so movement
// reaches one entry further back. For n = 2 and x values 100, 110, 130 in entries 2 to 4, the
// average is 120, the total 30 and the largest step 20. Steps with an invalid end are left out.
void touch_window_stats(int n, uint16_t* avg_x, uint16_t* avg_y, int* nvalid, int* total_dx, int* total_dy, int* max_dx,
                        int* max_dy) {
  *avg_x = *avg_y = 0;
  *nvalid = *total_dx = *total_dy = *max_dx = *max_dy = 0;
  // The loop reads entry i - 1, so a larger n would reach below the start of the history.
  if (n > 4) n = 4;
  uint16_t sum_x = 0, sum_y = 0;
  for (int i = 4; i >= 5 - n; --i) {
    const TouchSample& s = g_ts.history[i];
    if (!valid(s)) continue;
    ++*nvalid;
    sum_x = static_cast<uint16_t>(sum_x + s.x);
    sum_y = static_cast<uint16_t>(sum_y + s.y);
    const TouchSample& p = g_ts.history[i - 1];
    if (!valid(p)) continue;
    const int dx = static_cast<int>(s.x) - p.x;
    const int dy = static_cast<int>(s.y) - p.y;
    *total_dx += dx;
    *total_dy += dy;
    if (iabs(dx) > *max_dx) *max_dx = iabs(dx);
    if (iabs(dy) > *max_dy) *max_dy = iabs(dy);
  }
  if (*nvalid > 0) {
    *avg_x = static_cast<uint16_t>(sum_x / *nvalid);
    *avg_y = static_cast<uint16_t>(sum_y / *nvalid);
  }
  app_dbg_printf(APP_DBG_TOUCHDRV, "valid(%d), max(%d, %d), total(%d, %d), average(%d, %d)", *nvalid, *max_dx, *max_dy,
                 *total_dx, *total_dy, *avg_x, *avg_y);
}

// The far edges are included; an area of all zeros still contains the point (0, 0).
int touch_in_drag_area(uint16_t x, uint16_t y) {
  return g_ts.drag_x <= x && x <= g_ts.drag_x + g_ts.drag_w && g_ts.drag_y <= y && y <= g_ts.drag_y + g_ts.drag_h;
}

// Presses are judged on two readings and swipes on four, so the window is measured twice and the
// outputs end with the four-reading average. After a press this is (0, 0), as detect2_press has
// cleared the history.
void HXC_Touch_Detect_Mode2(uint16_t* out_ax, uint16_t* out_ay) {
  if (detect2_release()) return;
  int nvalid = 0, tdx = 0, tdy = 0, mdx = 0, mdy = 0;
  touch_window_stats(2, out_ax, out_ay, &nvalid, &tdx, &tdy, &mdx, &mdy);
  if ((g_cfg.button_msg & TOUCH_MSG_PRESS) && !g_ts.pressed && !g_ts.dragged) {
    detect2_press(*out_ax, *out_ay, nvalid, tdx, tdy, mdx, mdy);
  } else {
    detect2_pending(*out_ax, *out_ay, nvalid, tdx, tdy, mdx, mdy);
  }
  touch_window_stats(4, out_ax, out_ay, &nvalid, &tdx, &tdy, &mdx, &mdy);
  if (!(g_cfg.button_msg & TOUCH_MSG_SWIPE)) return;
  // The total must be at least 1.5 times the largest step, so one jump is not enough: a single
  // step of 40 falls short of 60, while four steps of 20 make 80 against 30.
  if (nvalid < 4 || mdx < 12 || iabs(tdx) < 15 * mdx / 10) return;
  const uint32_t msg = tdx > 0 ? HMSG_TOUCH_SWIPE_RIGHT : HMSG_TOUCH_SWIPE_LEFT;
  post_swipe(msg);
  g_ts.dragged = hold() ? 1 : 0;
  // The next swipe needs four new readings. Unlike detector 1, dragged does not block it, so a
  // long drag can post several.
  history_reset();
  g_ts.empty_count = 0;
  app_dbg_printf(APP_DBG_INFO, "drag");
  clear_pending();
}

uint16_t HXC_Touch_GetTouchArea(uint16_t x, uint16_t y, const TouchArea* areas) {
  uint16_t id = 0;
  if (areas) {
    area_point(&x, &y);
    id = scan_areas(x, y, areas);
  }
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_GetTouchArea(%d, %d) = %d", x, y, id);
  return id;
}

uint16_t HXC_Touch_FindTouchArea(uint16_t x, uint16_t y, const TouchArea* areas) {
  if (!areas) return 0;
  area_point(&x, &y);
  return scan_areas(x, y, areas);
}

void HXC_Touch_GetLastPosition(uint16_t* x, uint16_t* y) {
  *x = g_ts.last_x;
  *y = g_ts.last_y;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_GetLastPosition(%d, %d)", *x, *y);
}

// The raw axes are swapped here so that x and y run the same way as the screen's.
void HXC_Touch_GetLastPosition_Real(uint16_t* x, uint16_t* y) {
  *x = g_ts.last_raw_y;
  *y = g_ts.last_raw_x;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_GetLastPosition_Real(%d, %d)", *x, *y);
}

void HXC_Touch_GetCurrPosition(uint16_t* x, uint16_t* y) {
  *x = g_ts.cur_x;
  *y = g_ts.cur_y;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Touch_GetCurrPosition(%d, %d)", *x, *y);
}

void HXC_Touch_Notify(uint32_t value) { (void)value; }

// With null, or while the query returns 0, area lookups use the point as it is.
void touch_set_rotation_query(int (*query)(void)) { g_rotation_query = query; }

}  // extern "C"
