// Touch panel layer on the simulated panel and its controller on I2C: the
// readings, the screen mapping, both detectors fed one reading at a time,
// and whole touches (pen-down interrupt, touch ticks of the key poll,
// application messages) in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/init/app_main.h"
#include "src/app/input/hxc_button.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/irq.h"
#include "src/app/input/touch.h"
#include "tests/drivers/bus_rig.h"

namespace {

using busrig::Board;

// The panel model takes LCD pixels; the screen's (the OSD's) columns are
// two of them wide. The cases below are in screen columns.
constexpr int kLcd = 2;

// Posted words (touch ticks apart) with their virtual time.
struct Posted {
  uint32_t word;
  uint64_t at_us;
};
// Messages seen since start_touch, oldest first, without the touch ticks, so a test can compare
// the whole list with what it expects.
std::vector<Posted> g_posted;
unsigned g_ticks_posted = 0;
// The queue that app_loop waits on, or 0 while no loop runs. With 0 a tick is counted and goes no
// further, so tests that call process() themselves get no extra readings.
ID g_tick_dtq = 0;

// Sees the application messages: a touch tick is counted and passed to the loop's queue, anything
// else is recorded with its time.
void observe(uint32_t word) {
  if (word == HMSG_TOUCH_PEN) {
    ++g_ticks_posted;
    if (g_tick_dtq > 0) {
      // Ticks come from interrupt and cyclic handlers as well as tasks, and the kernel has a
      // separate call for sending from outside a task. Both calls return at once, so a tick that
      // finds the queue full is dropped.
      if (in_isr())
        ipsnd_dtq(g_tick_dtq, static_cast<VP_INT>(word));
      else
        psnd_dtq(g_tick_dtq, static_cast<VP_INT>(word));
    }
    return;
  }
  g_posted.push_back({word, busrig::now_us()});
}

std::vector<uint32_t> words() {
  std::vector<uint32_t> w;
  for (const Posted& p : g_posted) w.push_back(p.word);
  return w;
}

// The layer started as the application does it.
void start_touch() {
  // The records of the previous test are emptied before the observer goes in, and the observer
  // goes in before the layer starts, so nothing posted from then on is missed.
  g_posted.clear();
  g_ticks_posted = 0;
  g_tick_dtq = 0;
  touch_reset();
  HXC_Button_Disable(0);
  // 3 is a bit mask for the key poll's count: while the layer polls, a tick comes at count 3,
  // which is every 30 ms with a 10 ms poll.
  HXC_Button_Touch_Set_Interval(3, 0);
  HXC_Vout_LCD_Rotate(1);  // panel not flipped: the OSD is not rotated
  app_msg_set_observer(observe);
  ASSERT_EQ(idc_init(), 0);
  HXC_Touch_Init();
  HXC_Touch_Enable(1);
}

// Ends the recording; each test body calls it last, while its board still exists.
void stop_touch() { app_msg_set_observer(nullptr); }

// Takes one reading and drops the positions; the tests that use it look at the messages and the
// stored state instead.
void process() {
  uint16_t x, y, ax, ay;
  HXC_Touch_Process(&x, &y, &ax, &ay);
}

// ---- readings and mapping ---------------------------------------------------------------

struct MapCase {
  const char* name;
  int px, py;  // panel point
  uint16_t cur_x, cur_y;
};

// The screen is 480 x 240, so results stay within 0 to 479 and 0 to 239. Some points lie outside
// on purpose: column 600 must give 479, row 400 must give 239 and column -26 must give 0.
const MapCase kMapCases[] = {
    {"middle", 200, 120, 200, 120},     {"left_edge_clamps", -26, 120, 0, 120},  // raw Y 0: X 0
    {"right_edge", 600, 120, 479, 120},  // raw Y 4095: 514 limited to the last column
    {"bottom", 100, 400, 100, 239},     {"near_top", 50, 30, 50, 30},
    {"top_row", 50, 0, 50, 0},          {"left_column", 0, 30, 0, 30},
};

class TouchMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(TouchMap, MapsPanelPointsToTheScreen) {
  const MapCase& tc = GetParam();
  busrig::run([&](Board& b) {
    start_touch();
    b.touch->press(kLcd * tc.px, tc.py);
    // Starts at 1, a value that no case expects, so a position left unwritten fails.
    uint16_t x = 1, y = 1, ax, ay;
    HXC_Touch_Process(&x, &y, &ax, &ay);
    EXPECT_EQ(x, tc.cur_x);
    EXPECT_EQ(y, tc.cur_y);
    uint16_t cx, cy;
    HXC_Touch_GetCurrPosition(&cx, &cy);
    EXPECT_EQ(cx, tc.cur_x);
    EXPECT_EQ(cy, tc.cur_y);
    stop_touch();
  });
}

INSTANTIATE_TEST_SUITE_P(Points, TouchMap, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Touch, PenUpMakesNoBusTraffic) {
  busrig::run([](Board& b) {
    start_touch();
    // Taken after the start, so transactions made while initialising do not count.
    const unsigned before = b.touch->transactions();
    uint16_t x = 7, y = 7;
    HXC_Touch_GetPosition(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(b.touch->transactions(), before);
    b.touch->press(kLcd * 200, 120);
    HXC_Touch_GetPosition(&x, &y);
    EXPECT_EQ(b.touch->transactions(), before + 16);  // four measurements: two writes, a read with its repeated start
    // These are the controller's raw samples in its own axes, not screen positions: x is sample 1
    // here, while the screen's column comes from sample 0.
    EXPECT_EQ(x, b.touch->sample(1));
    EXPECT_EQ(y, b.touch->sample(0));
    stop_touch();
  });
}

TEST(Touch, LightTouchIsNoTouch) {
  busrig::run([](Board& b) {
    start_touch();
    b.touch->press(kLcd * 200, 120, 300.0);  // resistance not above 500
    uint16_t x = 7, y = 7;
    HXC_Touch_GetPosition(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // Two readings are enough for a press at normal pressure, so four show that the pressure is
    // what rules it out.
    for (int i = 0; i < 4; ++i) process();
    EXPECT_TRUE(g_posted.empty());
    stop_touch();
  });
}

TEST(Touch, SilentControllerReadsAsNoTouchAndEndsPolling) {
  busrig::run([](Board& b) {
    start_touch();
    b.idc->bus[0].detach(sim::TouchPanel::kAddress);
    b.touch->press(kLcd * 200, 120);  // pen line low, but nobody answers on the bus
    HXC_Touch_SetMode(1);
    const uint64_t t0 = busrig::now_us();
    for (int i = 0; i < TOUCH_IDLE_READINGS; ++i) process();
    const uint64_t took = busrig::now_us() - t0;
    EXPECT_TRUE(g_posted.empty());
    EXPECT_EQ(touch_config()->polling, 0u);
    // One byte time-out per reading, not one per transaction.
    EXPECT_LT(took, 7u * 1000u * 1000u);
    // The lower bound shows that the readings really waited for the silent controller. Both bounds
    // together put the whole run between six and seven seconds.
    EXPECT_GE(took, 6u * 1000u * 1000u);
    stop_touch();
  });
}

// ---- detectors, one reading per step ---------------------------------------------------

constexpr int kUp = -1000;  // pen up at this step

// One reading in screen columns and rows, or a lifted pen when x is kUp.
struct Step {
  int x, y;
};

// A sequence of readings and the exact messages it must give, in order. The expected list is
// compared whole, so an additional message fails the case too.
struct DetectCase {
  const char* name;
  uint16_t detect_mode;
  // Bits, as the cases show: 1 reports presses, 2 keeps a touch held until the lift and reports
  // its release, 4 reports swipes. With 1 alone, four readings in one place give two presses and
  // no release, because detection starts again after each press.
  uint16_t button_msg;
  // Makes the whole screen a drag area. Detector 2 then holds a press back until the lift, and
  // gives it up if the touch turns into a swipe.
  bool drag_area_everywhere;
  std::vector<Step> steps;
  std::vector<uint32_t> expect;
};

constexpr uint32_t P = HMSG_TOUCH_PRESS;
constexpr uint32_t R = HMSG_TOUCH_RELEASE;
constexpr uint32_t SL = HMSG_TOUCH_SWIPE_LEFT;
constexpr uint32_t SR = HMSG_TOUCH_SWIPE_RIGHT;
constexpr uint32_t SU = HMSG_TOUCH_SWIPE_UP;
constexpr uint32_t SD = HMSG_TOUCH_SWIPE_DOWN;
// Only x is tested for kUp; y just fills the record.
const Step U = {kUp, kUp};

// Detector 1 compares two readings: from (200, 120) to (224, 144) is 24 on both axes and still a
// press, while 25 on one axis is none. Its release takes two empty readings, detector 2's takes
// four, which is why the d2 rows end in four U steps and the row with three has no release. A
// touch that moved too far for a press but too briefly for a swipe still gives detector 2's
// release.
const DetectCase kDetectCases[] = {
    // Detector 1.
    {"d1_press_release", 1, 3, false, {{200, 120}, {200, 120}, {200, 120}, U, U}, {P, R}},
    {"d1_press_needs_two_readings", 1, 3, false, {{200, 120}, U, U}, {}},
    {"d1_press_within_24", 1, 3, false, {{200, 120}, {224, 144}, U, U}, {P, R}},
    {"d1_no_press_at_25", 1, 3, false, {{200, 120}, {225, 120}, U, U}, {}},
    {"d1_no_press_at_25_y", 1, 3, false, {{200, 120}, {200, 145}, U, U}, {}},
    {"d1_no_hold_repeats", 1, 1, false, {{200, 120}, {200, 120}, {200, 120}, {200, 120}, U, U}, {P, P}},
    {"d1_swipe_right", 1, 7, false, {{100, 120}, {140, 120}, {180, 120}, {220, 120}, U, U}, {SR, R}},
    {"d1_swipe_left", 1, 7, false, {{300, 120}, {260, 125}, {220, 130}, U, U}, {SL, R}},
    {"d1_swipe_down", 1, 7, false, {{240, 40}, {245, 80}, {250, 120}, U, U}, {SD, R}},
    {"d1_swipe_up", 1, 7, false, {{240, 200}, {240, 160}, {240, 120}, U, U}, {SU, R}},
    {"d1_diagonal_posts_both", 1, 7, false, {{100, 60}, {140, 100}, {180, 140}, U, U}, {SR, SD, R}},
    {"d1_diagonal_no_hold_one", 1, 5, false, {{100, 60}, {140, 100}, {180, 140}, U, U}, {SR}},
    {"d1_swipes_off", 1, 3, false, {{100, 120}, {140, 120}, {180, 120}, U, U}, {}},
    // Detector 2.
    {"d2_press_release", 2, 7, false, {{200, 120}, {200, 120}, U, U, U, U}, {P, R}},
    {"d2_release_needs_four", 2, 7, false, {{200, 120}, {200, 120}, U, U, U}, {P}},
    {"d2_held_press_reported_at_lift", 2, 7, true, {{200, 120}, {202, 121}, U, U, U, U}, {P, R}},
    {"d2_moving_touch_no_press", 2, 7, false, {{200, 120}, {240, 120}, U, U, U, U}, {R}},
    {"d2_swipe_right", 2, 7, false, {{60, 120}, {100, 120}, {140, 120}, {180, 120}, U, U, U, U}, {SR, R}},
    {"d2_swipe_left", 2, 7, false, {{400, 120}, {360, 120}, {320, 120}, {280, 120}, U, U, U, U}, {SL, R}},
    {"d2_held_press_given_up",
     2,
     7,
     true,
     {{200, 120}, {200, 120}, {240, 120}, {280, 120}, {320, 120}, {360, 120}, U, U, U, U},
     {SR, R}},
    {"d2_no_vertical_swipes", 2, 7, false, {{240, 40}, {240, 80}, {240, 120}, {240, 160}, U, U, U, U}, {R}},
};

class TouchDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(TouchDetect, TurnsReadingsIntoMessages) {
  const DetectCase& tc = GetParam();
  busrig::run([&](Board& b) {
    start_touch();
    HXC_Touch_SetDetectMode(tc.detect_mode);
    HXC_Touch_SetButtonMsg(tc.button_msg);
    if (tc.drag_area_everywhere) HXC_Touch_SetDragArea(0, 0, 480, 240);
    for (const Step& s : tc.steps) {
      // The first contact also goes through move(), which puts the pen down if it was up.
      if (s.x == kUp)
        b.touch->release();
      else
        b.touch->move(kLcd * s.x, s.y);
      // One call per step keeps readings and steps in line. The pen interrupt's own tick makes no
      // reading here, as no loop is running.
      process();
    }
    EXPECT_EQ(words(), tc.expect);
    stop_touch();
  });
}

INSTANTIATE_TEST_SUITE_P(Sequences, TouchDetect, ::testing::ValuesIn(kDetectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Touch, PressPositionAndCallbacks) {
  // Static so that the callbacks below can reach them without capturing anything. They outlive one
  // run of the test and are therefore reset before use.
  static int presses = 0;
  static std::vector<uint32_t> drags;
  presses = 0;
  drags.clear();
  busrig::run([](Board& b) {
    start_touch();
    HXC_Touch_SetCallbackPress([] { ++presses; });
    HXC_Touch_SetCallbackDrag([](uint32_t m) { drags.push_back(m); });
    HXC_Touch_SetButtonMsg(7);
    b.touch->press(kLcd * 200, 120);
    process();
    process();
    uint16_t x, y;
    HXC_Touch_GetLastPosition(&x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 120);
    // The raw counterpart of the position above, with the samples already assigned to the screen's
    // axes.
    HXC_Touch_GetLastPosition_Real(&x, &y);
    EXPECT_EQ(x, b.touch->sample(0));  // raw Y: the screen X axis
    EXPECT_EQ(y, b.touch->sample(1));
    EXPECT_EQ(presses, 1);
    b.touch->release();
    process();
    process();
    // After the release the stored position goes back to (0, 0), so a caller cannot pick up the
    // old touch.
    HXC_Touch_GetLastPosition(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // Three readings 40 columns apart make a single swipe to the right, and the drag callback gets
    // it once.
    for (int px : {100, 140, 180}) {
      b.touch->move(kLcd * px, 120);
      process();
    }
    EXPECT_EQ(drags, std::vector<uint32_t>{HMSG_TOUCH_SWIPE_RIGHT});
    stop_touch();
  });
}

// A tap anywhere on the panel, from either LCD pixel of a screen column,
// is a press at that column and row: the corners, the edges, the top rows
// (where the pressure needs the X measurement's full 16 bits); a light
// touch there is still no touch.
TEST(Touch, TapsLandWhereTheyAreMadeOverTheWholePanel) {
  struct Tap {
    // In LCD pixels, 0 to 959, so odd values can be used to hit the second pixel of a column.
    int lcd_x, y;
    double r;
    int want_x, want_y;  // -1: no press
  };
  // The expected column is lcd_x / 2 rounded down: 959 gives 479, 481 gives 240 and 401 gives 200.
  // The two rows with resistance 300 are light touches, one near the top and one low on the panel.
  const Tap taps[] = {
      {0, 0, 2000, 0, 0},         {959, 0, 2000, 479, 0},     {0, 239, 2000, 0, 239},   {959, 239, 2000, 479, 239},
      {481, 0, 2000, 240, 0},     {480, 5, 2000, 240, 5},     {480, 14, 2000, 240, 14}, {1, 120, 2000, 0, 120},
      {958, 120, 2000, 479, 120}, {401, 137, 2000, 200, 137}, {480, 2, 300, -1, -1},    {480, 200, 300, -1, -1},
  };
  for (const Tap& t : taps) {
    SCOPED_TRACE(std::to_string(t.lcd_x) + "," + std::to_string(t.y) + " R " + std::to_string(t.r));
    // A new board for each tap, so no held state passes from one to the next.
    busrig::run([&](Board& b) {
      start_touch();
      b.touch->press(t.lcd_x, t.y, t.r);
      process();
      process();
      uint16_t x = 7, y = 7;
      HXC_Touch_GetLastPosition(&x, &y);
      if (t.want_x < 0) {
        EXPECT_TRUE(g_posted.empty());
      } else {
        EXPECT_EQ(words(), std::vector<uint32_t>{HMSG_TOUCH_PRESS});
        EXPECT_EQ(x, t.want_x);
        EXPECT_EQ(y, t.want_y);
      }
      b.touch->release();
      process();
      process();
      if (t.want_x >= 0) {
        EXPECT_EQ(words(), (std::vector<uint32_t>{HMSG_TOUCH_PRESS, HMSG_TOUCH_RELEASE}));
      }
      stop_touch();
    });
  }
}

TEST(Touch, SixEmptyPollsReleaseOnceAndEndPolling) {
  busrig::run([](Board& b) {
    start_touch();
    HXC_Touch_SetDetectMode(2);
    HXC_Touch_SetButtonMsg(3);
    b.touch->press(kLcd * 200, 120);
    process();
    process();
    ASSERT_EQ(words(), std::vector<uint32_t>{P});
    EXPECT_EQ(touch_config()->polling, 1u);
    EXPECT_EQ(HXC_Button_Touch_Get_Interval(), 3u);
    b.touch->release();
    // Detector 2 releases at the fourth empty reading and polling ends at the sixth. The two
    // readings after that show that no second release follows.
    for (int i = 0; i < 8; ++i) process();
    EXPECT_EQ(words(), (std::vector<uint32_t>{P, R}));
    EXPECT_EQ(touch_config()->polling, 0u);
    // Back to the idle mask, at which the key poll would need 1002 counts for a tick.
    EXPECT_EQ(HXC_Button_Touch_Get_Interval(), 1002u);
    stop_touch();
  });
}

TEST(Touch, SetButtonMsgDropsAHeldPressWithoutRelease) {
  busrig::run([](Board& b) {
    start_touch();
    b.touch->press(kLcd * 200, 120);
    process();
    process();
    // Changing the setting forgets the held touch, so the lift that follows has nothing to release
    // and the list keeps its single press.
    HXC_Touch_SetButtonMsg(3);
    b.touch->release();
    process();
    process();
    EXPECT_EQ(words(), std::vector<uint32_t>{P});
    stop_touch();
  });
}

TEST(Touch, DisabledLayerOrKeysReadNothing) {
  busrig::run([](Board& b) {
    start_touch();
    b.touch->press(kLcd * 200, 120);
    // The pen stays down from here to the end, so the unchanged transaction count is due to the
    // switches. Each is tried with the other one allowing readings.
    HXC_Touch_Enable(0);
    const unsigned before = b.touch->transactions();
    process();
    process();
    HXC_Touch_Enable(1);
    HXC_Button_Disable(1);
    process();
    process();
    EXPECT_EQ(b.touch->transactions(), before);
    EXPECT_TRUE(g_posted.empty());
    HXC_Button_Disable(0);
    stop_touch();
  });
}

// ---- hit tests --------------------------------------------------------------------------

TEST(Touch, TouchAreasInclusiveAndMirroredWhenRotated) {
  busrig::run([](Board&) {
    start_touch();
    // A record is id, x, y, width and height, and id 0 ends the list. Both edges belong to the
    // area: the first one runs from 10 to 10 + 20 = 30, so 30 hits and 31 misses.
    const TouchArea areas[] = {{5, 10, 10, 20, 20}, {6, 100, 50, 10, 10}, {0, 0, 0, 0, 0}};
    struct Row {
      int rotated;
      uint16_t x, y, id;
    };
    // On a rotated screen the point is mirrored before the search, to (479 - x, 239 - y): (469,
    // 229) becomes (10, 10) and finds area 5.
    const Row rows[] = {
        {0, 10, 10, 5},   {0, 30, 30, 5}, {0, 31, 30, 0},
        {0, 110, 60, 6},  {0, 99, 55, 0}, {1, 469, 229, 5},  // mirrors to (10, 10)
        {1, 10, 10, 0},                                      // mirrors to (469, 229)
        {1, 369, 179, 6},                                    // mirrors to (110, 60)
    };
    for (const Row& r : rows) {
      // The argument is the reverse of the row's flag: 1 stands for the unrotated screen.
      HXC_Vout_LCD_Rotate(r.rotated ? 0 : 1);
      EXPECT_EQ(HXC_Touch_GetTouchArea(r.x, r.y, areas), r.id) << r.x << "," << r.y;
      EXPECT_EQ(HXC_Touch_FindTouchArea(r.x, r.y, areas), r.id);
    }
    HXC_Vout_LCD_Rotate(1);
    EXPECT_EQ(HXC_Touch_GetTouchArea(10, 10, nullptr), 0);
    // Its rectangle covers the point, but id 0 ends the list before the rectangle matters.
    const TouchArea empty[] = {{0, 0, 0, 480, 240}};
    EXPECT_EQ(HXC_Touch_GetTouchArea(10, 10, empty), 0);
    EXPECT_NE(busrig::log().find("HXC_Touch_GetTouchArea(10, 10) = 5"), std::string::npos);
    stop_touch();
  });
}

TEST(Touch, AreaScanStopsAfter255Records) {
  busrig::run([](Board&) {
    start_touch();
    // The last of the 300 records keeps id 0, so the list is properly ended even though the scan
    // stops earlier.
    std::vector<TouchArea> areas(300, TouchArea{0, 0, 0, 0, 0});
    // Fillers of one pixel's extent at (400, 200), well away from both points searched for.
    for (int i = 0; i < 299; ++i) areas[i] = TouchArea{static_cast<uint16_t>(i + 1), 400, 200, 1, 1};
    areas[255] = TouchArea{256, 0, 0, 479, 239};  // beyond the 255 the scan reads
    // Index 254 is the 255th record and the last one read, so it is found. The point (50, 50) lies
    // only in the record after it and gives 0.
    areas[254] = TouchArea{255, 10, 10, 1, 1};
    EXPECT_EQ(HXC_Touch_FindTouchArea(10, 10, areas.data()), 255);
    EXPECT_EQ(HXC_Touch_FindTouchArea(50, 50, areas.data()), 0);
    stop_touch();
  });
}

// ---- whole touches in virtual time --------------------------------------------------------

// The key poll's part: every 10 ms it counts, and posts the touch tick when
// every bit of the touch-tick mask is set in the count.
unsigned g_poll_count = 0;
// Runs as a cyclic handler, so its tick reaches observe() outside a task.
void key_poll(VP_INT) {
  if (HXC_Button_Is_Disabled()) return;
  ++g_poll_count;
  // Read anew at each poll, so a switch between idle and polling works from the next count on.
  // Mask 3 is first met at count 3, after 30 ms; the idle mask 1002 is first met at count 1002,
  // after about 10 seconds.
  const uint32_t mask = HXC_Button_Touch_Get_Interval();
  if ((g_poll_count & mask) == mask) {
    g_poll_count = 0;
    app_msg_send(HMSG_TOUCH_PEN);
  }
}

// Runs the application loop's touch part for `duration`: each touch tick
// makes one HXC_Touch_Process call.
void app_loop(uint64_t duration_us) {
  const T_CDTQ cdtq{TA_TFIFO, 32, nullptr};
  // From here on observe() passes ticks to the queue, so it must exist before the cyclic handler
  // starts.
  g_tick_dtq = acre_dtq(&cdtq);
  ASSERT_GT(g_tick_dtq, 0);
  g_poll_count = 0;
  const T_CCYC ccyc{TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&key_poll), 10, 0};
  const ER_ID cyc = acre_cyc(&ccyc);
  ASSERT_GT(cyc, 0);
  const uint64_t end = busrig::now_us() + duration_us;
  while (busrig::now_us() < end) {
    VP_INT w = 0;
    // The 5 ms limit lets the loop check the end time even when no tick comes, as in idle mode.
    if (trcv_dtq(g_tick_dtq, &w, 5) == E_OK) process();
  }
  // The handler is stopped before the queue goes, otherwise a late tick would be sent to a deleted
  // queue.
  stp_cyc(cyc);
  del_cyc(cyc);
  del_dtq(g_tick_dtq);
  g_tick_dtq = 0;
}

struct GestureCase {
  const char* name;
  uint16_t detect_mode;
  uint16_t button_msg;
  // Start and end of the movement in screen columns and rows; equal points make a tap.
  int x0, y0, x1, y1;
  uint64_t duration_ms;
  unsigned steps;
  std::vector<uint32_t> expect;
};

// With ticks 30 ms apart, a 150 ms swipe gets about 5 readings and a 240 ms one about 8. That is
// why detector 2 reports the first once and the second twice.
const GestureCase kGestures[] = {
    {"tap", 1, 3, 200, 120, 200, 120, 200, 4, {P, R}},
    {"hold", 2, 3, 200, 120, 203, 118, 900, 30, {P, R}},
    {"swipe_right", 1, 7, 60, 120, 380, 120, 240, 16, {SR, R}},
    {"swipe_left", 1, 7, 400, 120, 80, 110, 240, 16, {SL, R}},
    {"swipe_down", 1, 7, 240, 30, 240, 230, 150, 10, {SD, R}},
    {"swipe_up", 1, 7, 240, 230, 250, 30, 150, 10, {SU, R}},
    {"swipe_right_detector2", 2, 7, 60, 120, 380, 120, 150, 10, {SR, R}},
    // Detector 2 reports a sustained movement again every four readings.
    {"long_swipe_detector2_repeats", 2, 7, 60, 120, 380, 120, 240, 16, {SR, SR, R}},
};

class TouchGesture : public ::testing::TestWithParam<GestureCase> {};

TEST_P(TouchGesture, PenInterruptTicksAndMessages) {
  const GestureCase& tc = GetParam();
  busrig::run([&](Board& b) {
    start_touch();
    HXC_Touch_SetDetectMode(tc.detect_mode);
    HXC_Touch_SetButtonMsg(tc.button_msg);
    EXPECT_EQ(touch_config()->polling, 0u);
    EXPECT_EQ(HXC_Button_Touch_Get_Interval(), 1002u);
    const uint64_t t0 = busrig::now_us();
    // Sets the movement going in virtual time; it plays out while app_loop runs, so t0 plus the
    // duration is the moment of the lift.
    b.touch->swipe(kLcd * tc.x0, tc.y0, kLcd * tc.x1, tc.y1, tc.duration_ms * 1000, tc.steps);
    // The 600 ms after the lift leave room for the six empty readings, about 180 ms, that end
    // polling.
    app_loop(tc.duration_ms * 1000 + 600'000);
    EXPECT_EQ(words(), tc.expect);
    EXPECT_EQ(touch_state()->penirq_count, 1u);
    // Back in interrupt mode, with no held state.
    EXPECT_EQ(touch_config()->polling, 0u);
    EXPECT_EQ(touch_state()->pressed, 0u);
    EXPECT_EQ(touch_state()->dragged, 0u);
    // Must hold before the first and last messages are read below.
    ASSERT_EQ(g_posted.size(), tc.expect.size());
    // The release follows the lift within a few ticks (30 ms apart):
    // detector 1 after two empty readings, detector 2 after four.
    const uint64_t lift = t0 + tc.duration_ms * 1000;
    const uint64_t rel = g_posted.back().at_us;
    EXPECT_GT(rel, lift);
    // Four empty readings at 30 ms take up to 120 ms and two take up to 60 ms; both limits leave
    // 40 ms more.
    EXPECT_LE(rel, lift + (tc.detect_mode == 2 ? 160'000u : 100'000u));
    // The first message needs a second reading, one touch tick after the pen-down.
    EXPECT_GE(g_posted.front().at_us, t0 + 10'000u);
    stop_touch();
  });
}

INSTANTIATE_TEST_SUITE_P(Gestures, TouchGesture, ::testing::ValuesIn(kGestures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Touch, PenInterruptIgnoredWhilePolling) {
  busrig::run([](Board& b) {
    start_touch();
    b.touch->press(kLcd * 200, 120);
    // Gives the interrupt time to be handled. No loop runs, so the tick is counted but makes no
    // reading, and polling stays on.
    dly_tsk(2);
    EXPECT_EQ(touch_state()->penirq_count, 1u);
    EXPECT_EQ(touch_config()->polling, 1u);
    EXPECT_EQ(g_ticks_posted, 1u);
    b.touch->release();
    b.touch->press(kLcd * 210, 120);  // a second pen-down while polling
    dly_tsk(2);
    EXPECT_EQ(touch_state()->penirq_count, 1u);
    EXPECT_EQ(g_ticks_posted, 1u);
    const IRQ_LINE* line = irq_line_info(64 + TOUCH_PEN_GPIO);
    ASSERT_NE(line, nullptr);
    // The line is still enabled, so the second pen-down was ignored by the layer and not held off
    // by a masked interrupt.
    EXPECT_EQ(line->slot[0].enabled, 1u);
    stop_touch();
  });
}

}  // namespace
