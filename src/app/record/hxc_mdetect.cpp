// Motion detection (see hxc_mdetect.h).
#include "src/app/record/hxc_mdetect.h"

#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/app/storage/app_card.h"
#include "src/app/record/app_func.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/storage/app_storage.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/base/app_log.h"
#include "src/img/aaa/img_stat.h"
#include "src/ui/menu.h"

namespace {

constexpr int kTimerClass = 2;
constexpr uint16_t kMissing = 0xffff;
constexpr int kHistory = 3;                        // ticks of values and differences kept
constexpr uint32_t kValues = IMG_AWB_TILE_VALUES;  // colour sums 0-2, luma 3
constexpr uint32_t kLuma = 3;
constexpr uint32_t kWarnCardLocked = 0x8e, kWarnMemoryFull = 0x8f;
constexpr int kMinMovieSeconds = 3;
constexpr uint16_t kMinTileLuma = 3;
constexpr HXC_MDETECT_SENS kDefaultSens = {2, 512, 6, 96, 1};

HXC_MDETECT_SENS g_sens = kDefaultSens;
HXC_MDETECT_STATE g_state;
// [tick][tile][value]: tick 0 the newest.
uint16_t g_hist[kHistory][MDETECT_TILES][kValues];
uint16_t g_diff[kHistory][MDETECT_TILES][kValues];
uint16_t g_avg[kHistory];
uint8_t g_enable[MDETECT_TILES];
uint8_t g_mark[MDETECT_TILES];
img_awb_tile_stat g_stat;

float capped(float level) { return level > MDETECT_LEVEL_MAX ? MDETECT_LEVEL_MAX : level; }

void show_bar(int show) { HXC_GUI_Preview_MDetect(show, capped(g_state.level)); }

uint16_t abs_diff(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a > b ? a - b : b - a); }

// The grid of one value, 16 lines of 24.
void dump(uint32_t value) {
  char line[MDETECT_COLS * 6 + 1];  // up to five digits and the comma a value
  for (uint32_t r = 0; r < MDETECT_ROWS; ++r) {
    size_t n = 0;
    line[0] = 0;
    for (uint32_t c = 0; c < MDETECT_COLS && n < sizeof line; ++c)
      n += static_cast<size_t>(
          std::snprintf(line + n, sizeof line - n, "%03d,", static_cast<int>(g_hist[0][r * MDETECT_COLS + c][value])));
    app_dbg_printf(APP_DBG_MOTION, "%s", line);
  }
}

// Reads the statistics and shifts them into the history; the new average
// luma and the new differences.
void take_statistics() {
  img_get_awb_tile_stat(&g_stat);
  app_dbg_printf(APP_DBG_MOTION, "row=%d, column=%d", g_stat.rows, g_stat.cols);
  std::memmove(g_hist[1], g_hist[0], sizeof g_hist[0] * (kHistory - 1));
  std::memmove(g_diff[1], g_diff[0], sizeof g_diff[0] * (kHistory - 1));
  uint32_t sum = 0;
  for (uint32_t t = 0; t < MDETECT_TILES; ++t) {
    const uint32_t r = t / MDETECT_COLS, c = t % MDETECT_COLS;
    const bool present = r < g_stat.rows && c < g_stat.cols;
    for (uint32_t v = 0; v < kValues; ++v) {
      const uint16_t now = present ? g_stat.data[(r * g_stat.cols + c) * kValues + v] : kMissing;
      g_hist[0][t][v] = now;
      // A missing value leaves the difference at its old value.
      if (now != kMissing && g_hist[1][t][v] != kMissing) g_diff[0][t][v] = abs_diff(now, g_hist[1][t][v]);
    }
    sum += g_hist[0][t][kLuma];
  }
  dump(kLuma);
  dump(1);
  g_avg[2] = g_avg[1];
  g_avg[1] = g_avg[0];
  g_avg[0] = static_cast<uint16_t>(sum / MDETECT_TILES);
  for (int k = 0; k < kHistory; ++k) app_dbg_printf(APP_DBG_MOTION, "HXC_MDetect_AvgLuma[%d] = %d", k, g_avg[k]);
}

// The global luma jump over the two consecutive pairs of average lumas.
uint32_t luma_jump() {
  uint32_t j = 0;
  for (int k = 0; k + 1 < kHistory; ++k)
    if (g_avg[k] != kMissing && g_avg[k + 1] != kMissing) j += abs_diff(g_avg[k + 1], g_avg[k]);
  return j;
}

void update_level_from_jump(uint32_t jump) {
  float& level = g_state.level;
  if (static_cast<float>(jump) > level + 2.0f) {
    if (level < MDETECT_LEVEL_MAX) level += 1.0f;
    return;
  }
  if (level >= 0.0f) level -= 2.0f;
  if (level <= -1.0f) level += 1.0f;
}

// Counts the changed, colour-changed (K) and confirmed (M) tiles; the marks
// are those of this tick.
void count_tiles(uint32_t* k_out, uint32_t* m_out) {
  *k_out = *m_out = 0;
  std::memset(g_mark, 0, sizeof g_mark);
  int32_t changed = 0;
  for (uint32_t t = 0; t < MDETECT_TILES; ++t) {
    if (g_diff[0][t][kLuma] < g_sens.LumaDiff) continue;
    ++changed;
    if (g_enable[t] && changed <= g_sens.DiffMax + 1) g_mark[t] = 1;
  }
  if (changed > g_sens.DiffMax || changed < g_sens.DiffMin) return;  // a global change or noise
  uint32_t k = 0, m = 0;
  for (uint32_t t = 0; t < MDETECT_TILES; ++t) {
    const uint16_t luma = g_hist[0][t][kLuma];
    if (luma == kMissing || luma < kMinTileLuma) continue;
    for (uint32_t v = 0; v < kLuma; ++v) {
      if (g_diff[0][t][v] >= g_sens.ColorDiff) {
        ++k;
        if (g_enable[t]) g_mark[t] = 1;
        break;
      }
    }
  }
  for (uint32_t t = 0; t < MDETECT_TILES; ++t) {
    if (!g_mark[t]) continue;
    uint32_t sum = 0;
    for (int h = 0; h < kHistory; ++h) sum += g_diff[h][t][kLuma];
    if (sum >= g_sens.BlockValue) ++m;
  }
  *k_out = k;
  *m_out = m;
}

// Presses the RECORD key for the record application unless an action was
// sent less than 2 s ago.
void press_record(int which, const char* what) {
  if (g_state.protection > 0) {
    app_dbg_printf(APP_DBG_INFO, "msg protect(%d) (motion detect)", which);
    return;
  }
  app_dbg_printf(APP_DBG_INFO, "%s (motion detect)", what);
  if (which == 2) g_state.level = -2.0f;
  g_state.started_by_detection = 1;
  g_state.protection = MDETECT_PROTECT;
  app_msg_send(MDETECT_KEY_RECORD);
}

void decide() {
  const app_record_t* cur = GET_CURR_APP();
  const bool is_rec = cur == app_record_get(APP_REC);
  const bool recording = (cur->aflags & 0x1u) != 0;
  if (g_state.level >= 6.0f && !recording) {
    g_state.level = 12.0f;
    if (is_rec) press_record(1, "Record start");
  } else if (g_state.level <= 0.0f && recording && is_rec) {
    press_record(2, "Record end");
  }
}

// A refused start: 250 ms, the warning sound.
void refuse() {
  dly_tsk(250);
  HXC_Audio_Play_File(4, 0);
}

}  // namespace

extern "C" {

void HXC_MDetect_SetSensitive(uint16_t LumaDiff, uint16_t ColorDiff, uint16_t BlockValue, int32_t DiffMax,
                              int32_t DiffMin) {
  app_dbg_printf(APP_DBG_MOTION,
                 "HXC_MDetect_SetSensitive(LumaDiff=%d, ColorDiff=%d, BlockValue=%d, DiffMax=%d, DiffMin=%d)", LumaDiff,
                 ColorDiff, BlockValue, static_cast<int>(DiffMax), static_cast<int>(DiffMin));
  g_sens = {LumaDiff, ColorDiff, BlockValue, DiffMax, DiffMin};
}

void HXC_MDetect_Block_Init(void) {
  app_dbg_printf(APP_DBG_MOTION, "HXC_MDetect_Block_Init()");
  std::memset(g_enable, 1, sizeof g_enable);
  std::memset(g_mark, 1, sizeof g_mark);
}

void HXC_MDetect_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_MDetect_Start()");
  if (g_state.enabled) return;
  const app_sys_status_t& s = gsSysStatus;
  if (s.battery_level == 0) {
    refuse();
    HXC_GUI_String_Warning("Battery low");
    return;
  }
  if (s.card_wp != 0) {
    refuse();
    App_Func_Warn_Card(kWarnCardLocked);
    return;
  }
  if (app_card_check_format(1) != 0 || HXC_Storage_Get_Free_Video() < kMinMovieSeconds) {
    refuse();
    App_Func_Warn_Card(kWarnMemoryFull);
    app_pipe_rec_apply_flags(0);
    return;
  }
  HXC_MDetect_Block_Init();
  std::memset(g_hist, 0xff, sizeof g_hist);
  std::memset(g_diff, 0, sizeof g_diff);
  std::memset(g_avg, 0xff, sizeof g_avg);
  g_state = HXC_MDETECT_STATE{0, -2.0f, 1, 0, 0};
  app_timer_register(kTimerClass, HXC_MDetect_Tick);
  const HXC_MDETECT_SENS& d = kDefaultSens;
  HXC_MDetect_SetSensitive(d.LumaDiff, d.ColorDiff, d.BlockValue, d.DiffMax, d.DiffMin);
}

void HXC_MDetect_Finish(int value) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_MDetect_Finish(%d)", value);
  if (!g_state.enabled) return;
  g_state.enabled = 0;
  show_bar(0);
  app_timer_unregister(kTimerClass, HXC_MDetect_Tick);
}

void HXC_MDetect_Disable(void) {
  if (hxc_pref_get(pref_motion_detect) == 1) return;  // the mode is off
  app_dbg_printf(APP_DBG_FUNC, "HXC_MDetect_Disable()");
  MENU_Exec(&menu_motion_detect, 1);
  HXC_MDetect_Finish(0);
}

void HXC_MDetect_Show_Level(int show) { show_bar(show); }

int HXC_MDetect_Take_Start_Mark(void) {
  const int mark = g_state.started_by_detection;
  g_state.started_by_detection = 0;
  return mark;
}

void HXC_MDetect_Tick(int event) {
  if (event == 2 || !g_state.enabled) return;
  if (g_state.start_delay < MDETECT_START_DELAY) {
    ++g_state.start_delay;
    app_dbg_printf(APP_DBG_MOTION, "HXC_MDetect_Start_Delay = %d", g_state.start_delay);
    show_bar(1);
    return;
  }
  if (sZoomOptical.action != HXC_ZOOM_STOPPED || sZoomDigital.action != HXC_ZOOM_STOPPED) {
    app_dbg_printf(APP_DBG_INFO, "Zoom...");
    return;
  }
  take_statistics();
  update_level_from_jump(luma_jump());
  uint32_t k = 0, m = 0;
  count_tiles(&k, &m);
  float& level = g_state.level;
  if (m > 0 && level < MDETECT_LEVEL_MAX) level += static_cast<float>(m) * 0.3f + 2.0f;
  if (k > 0 && level < MDETECT_LEVEL_MAX) level += static_cast<float>(k) * 0.2f + 1.5f;
  level = capped(level);
  show_bar(1);
  if (g_state.protection > 0) --g_state.protection;
  decide();
}

const HXC_MDETECT_STATE* hxc_mdetect_state(void) { return &g_state; }
const HXC_MDETECT_SENS* hxc_mdetect_sens(void) { return &g_sens; }

void hxc_mdetect_reset(void) {
  g_state = HXC_MDETECT_STATE{};
  g_sens = kDefaultSens;
}

}  // extern "C"
