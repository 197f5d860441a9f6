// Motion detection on synthetic white-balance tile statistics, on the
// storage start-up with a formatted card: a moving block of tiles starts a
// movie through the RECORD key, stillness stops it after the level's decay,
// and a second start comes no sooner than 2 s after the stop. The record
// application is a stand-in that starts and stops on that key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/record/hxc_mdetect.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/img/aaa/img_stat.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_slot.h"
#include "tests/app/card_rig.h"
#include "tests/fio/sd_rig.h"

namespace {

enum class Scene { Still, Block, Light };

// A frame of the 24 x 16 grid: a still scene of grey tiles; a moving block
// of 16 tiles whose luma and colour sums swing every tick; or a light
// switched on and off over the whole picture.
std::vector<uint16_t> frame(Scene s, int tick) {
  std::vector<uint16_t> v(MDETECT_TILES * 4);
  const bool odd = tick % 2 != 0;
  for (uint32_t t = 0; t < MDETECT_TILES; ++t) {
    const uint32_t r = t / MDETECT_COLS, c = t % MDETECT_COLS;
    const bool in_block = r >= 6 && r < 10 && c >= 10 && c < 14;
    uint16_t colour = 1000, luma = 100;
    if (s == Scene::Block && in_block && odd) {
      colour = 1600;
      luma = 130;
    }
    if (s == Scene::Light && odd) luma = 160;
    for (uint32_t k = 0; k < 3; ++k) v[t * 4 + k] = colour;
    v[t * 4 + 3] = luma;
  }
  return v;
}

struct Press {
  uint32_t ms;
  bool started;  // true: the movie started
};
std::vector<Press> g_presses;
uint8_t g_pref[PREF_USER_SIZE];
app_record_t g_rec;

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

// The record application's answer to the RECORD key: start or stop.
int rec_on_message(uint32_t msg) {
  if (msg != MDETECT_KEY_RECORD) return 0;
  g_rec.aflags ^= 0x1u;
  g_presses.push_back({now_ms(), (g_rec.aflags & 0x1u) != 0});
  return 0;
}

// The main loop for n ticks of the 500 ms class: each tick's statistics
// come from scene(tick) before the detector runs.
int g_tick;  // ticks since the test began: the scenes swing on odd ones
template <typename F>
void loop(int ticks, F scene) {
  for (int done = 0; done < ticks;) {
    uint32_t w = 0;
    if (app_msg_receive_timeout(&w, 1000) != 0) continue;
    if (w == HMSG_TIMER + 2) {
      const std::vector<uint16_t> f = frame(scene(done), g_tick++);
      img_put_awb_tile_stat(MDETECT_ROWS, MDETECT_COLS, f.data());
      app_timer_dispatch(2);
      ++done;
    } else if (w == MDETECT_KEY_RECORD) {
      GET_CURR_APP()->on_message(w);
    }
  }
}

// The card mounted on D:, the stand-in current at the record index.
void setup() {
  cardtest::start();
  ASSERT_TRUE(sdtest::wait_event(3, SCM_EVENT_READY, 20000)) << sdtest::log();
  std::memset(g_pref, 0, sizeof g_pref);
  app_sys_status_init(g_pref);
  ASSERT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  g_rec = *app_record_get(APP_REC);
  g_rec.on_message = rec_on_message;
  g_rec.aflags = 0;
  app_record_set(APP_REC, &g_rec);
  app_set_cur_index(APP_REC);
  app_dbg_set_mask(~APP_DBG_MOTION);  // without the grids of every tick
  hxc_mdetect_reset();
  g_presses.clear();
  g_tick = 0;
}

void with_card(void (*body)()) {
  const std::string img = sdtest::image_path("mdetect_card");
  ASSERT_TRUE(sdtest::mkfs_card(img, 64, "16", false));
  sdtest::Rig rig;
  auto card = sdtest::card_on_image(sim::SdCard::Kind::kSdsc, 64 * sdtest::kMiB, img);
  rig.insert(0, card.get());
  rig.boot(
      [&] {
        setup();
        body();
        HXC_MDetect_Finish(0);
        app_record_set(APP_REC, nullptr);
        cardtest::stop();
      },
      cardtest::options());
  card.reset();
  std::remove(img.c_str());
}

// Before the card counts the start is refused; with it, start, stop and a
// second start 2 s after the stop.
TEST(MDetect, MotionStartsAndStillnessStopsAMovieWithTwoSecondsBetween) {
  with_card([] {
    HXC_MDetect_Start();  // no active card yet: refused
    EXPECT_EQ(hxc_mdetect_state()->enabled, 0);
    printk_flush();
    EXPECT_EQ(sdtest::log_count("HXC_MDetect_SetSensitive"), 0);
    gsSysCardStatus.cur_slot = 4;
    gsSysStatus.medium_state = 6;
    const uint32_t t0 = now_ms();
    HXC_MDetect_Start();
    ASSERT_EQ(hxc_mdetect_state()->enabled, 1);
    EXPECT_EQ(hxc_mdetect_sens()->ColorDiff, 512);
    // 2.5 s of start delay with the block already moving: nothing analysed.
    loop(5, [](int) { return Scene::Block; });
    EXPECT_TRUE(g_presses.empty());
    EXPECT_EQ(hxc_mdetect_state()->level, -2.0f);
    // The block moves: the movie starts.
    loop(4, [](int) { return Scene::Block; });
    ASSERT_EQ(g_presses.size(), 1u) << sdtest::log();
    EXPECT_TRUE(g_presses[0].started);
    EXPECT_GE(g_presses[0].ms - t0, 5 * 500u + 500u);
    // Stillness: from the cap the level decays 2.0 a tick; no stop before
    // it reaches 0.
    loop(7, [](int) { return Scene::Still; });
    EXPECT_EQ(g_presses.size(), 1u) << "stopped too early";
    for (int i = 0; i < 6 && g_presses.size() == 1; ++i) loop(1, [](int) { return Scene::Still; });
    ASSERT_EQ(g_presses.size(), 2u) << sdtest::log();
    EXPECT_FALSE(g_presses[1].started);
    EXPECT_GE(g_presses[1].ms - g_presses[0].ms, 6 * 500u);
    // Motion at once: held back until 2 s after the stop.
    sdtest::clear_log();
    loop(6, [](int) { return Scene::Block; });
    ASSERT_EQ(g_presses.size(), 3u) << sdtest::log();
    EXPECT_TRUE(g_presses[2].started);
    EXPECT_GE(g_presses[2].ms - g_presses[1].ms, 2000u);
    EXPECT_LE(g_presses[2].ms - g_presses[1].ms, 2500u);
    printk_flush();
    EXPECT_GE(sdtest::log_count("msg protect(1) (motion detect)"), 1) << sdtest::log();
    EXPECT_EQ(sdtest::log_count("Record start (motion detect)"), 1) << sdtest::log();
    HXC_MDetect_Finish(0);
    EXPECT_EQ(app_timer_count(2), 0);
    EXPECT_EQ(hxc_mdetect_state()->enabled, 0);
  });
}

// While the zoom moves the level does not change; a light over the whole
// picture (more than 96 tiles) raises it only by the luma jump, 1.0 a tick.
TEST(MDetect, ZoomHoldsTheLevelAndAGlobalChangeCountsOnlyAsAJump) {
  with_card([] {
    gsSysCardStatus.cur_slot = 4;
    gsSysStatus.medium_state = 6;
    HXC_MDetect_Start();
    ASSERT_EQ(hxc_mdetect_state()->enabled, 1);
    loop(5, [](int) { return Scene::Still; });
    loop(2, [](int) { return Scene::Still; });
    const float still = hxc_mdetect_state()->level;
    sZoomOptical.action = HXC_ZOOM_TELE;
    loop(4, [](int) { return Scene::Block; });
    sZoomOptical.action = HXC_ZOOM_STOPPED;
    EXPECT_EQ(hxc_mdetect_state()->level, still);
    EXPECT_TRUE(g_presses.empty());
    printk_flush();
    EXPECT_GE(sdtest::log_count("Zoom..."), 4);
    // The light: the average luma jumps by 60 each tick; every tile changes.
    std::vector<float> levels;
    for (int i = 0; i < 4; ++i) {
      loop(1, [](int) { return Scene::Light; });
      levels.push_back(hxc_mdetect_state()->level);
    }
    for (size_t i = 1; i < levels.size(); ++i) EXPECT_EQ(levels[i], levels[i - 1] + 1.0f) << i;
    EXPECT_TRUE(g_presses.empty());
  });
}

}  // namespace
