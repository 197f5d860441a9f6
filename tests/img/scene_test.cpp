// Scene modes: the automatic detection's candidates and its three equal
// results, the scene entry of a frame and the night scene's backlight limit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/scene_detect.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  const sim::RunResult res = rig.run_task([&] {
    img_store_reset();
    img_mode_reset();
    adj_scene_reset();
    store_le16(img_store.aaa_param + AAA_OFF_SCENE_COUNT, 26);
    body();
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
}

void set_candidates(const std::vector<uint32_t>& list, uint8_t interval = 0) {
  uint8_t* cfg = img_store.aaa_param + AAA_OFF_SCENE_AUTO;
  std::memset(cfg, 0, 148);
  for (size_t i = 0; i < list.size(); ++i) store_le32(cfg + 4 * i, list[i]);
  cfg[144] = static_cast<uint8_t>(list.size());
  cfg[145] = interval;
  cfg[146] = 40;  // sports motion
  cfg[147] = 5;   // tripod motion
}

adj_scene_inputs dim_scene() {
  adj_scene_inputs in{};
  in.luma_highlight = 2000;
  in.luma_low = 2500;
  in.luma_outdoor = 3500;
  in.exposure = 1800;  // darker than the highlight reference
  return in;
}

TEST(SceneDetect, AResultAppliesWhenItHasRepeatedThreeTimes) {
  run([] {
    struct Step {
      uint32_t result;
      uint8_t still_index;
    } const steps[] = {
        {8, 0},  {8, 0},  {8, 0},  {8, 8},  // a result repeated three times applies
        {8, 8},                             // and stays while it repeats
        {12, 8}, {12, 8}, {8, 8},           // interleaved: the count starts again
        {8, 8},  {12, 8}, {12, 8}, {12, 8}, {12, 12},
    };
    for (const Step& s : steps) {
      adj_scene_detected(s.result);
      EXPECT_EQ(img_store.aaa.scene[1], s.still_index) << s.result;
    }
  });
}

TEST(SceneDetect, EmptyCandidateListGivesSceneOff) {
  run([] {
    img_set_scene(1, SCENE_AUTO);
    img_store.aaa.scene[1] = 5;
    set_candidates({});
    adj_scene_state.countdown = 0;
    const adj_scene_inputs in = dim_scene();
    for (int i = 0; i < 3; ++i) adj_auto_scene(11, &in);
    EXPECT_EQ(adj_scene_state.candidate, static_cast<uint32_t>(SCENE_OFF));
    EXPECT_EQ(img_store.aaa.scene[1], 5);
    adj_auto_scene(11, &in);
    EXPECT_EQ(img_store.aaa.scene[1], SCENE_OFF);
  });
}

TEST(SceneDetect, OnlyInTheHighFrameRateModesWithTheAutomaticStillScene) {
  run([] {
    set_candidates({SCENE_NIGHT});
    adj_scene_state.countdown = 0;
    const adj_scene_inputs in = dim_scene();
    img_set_scene(1, SCENE_AUTO);
    adj_auto_scene(2, &in);  // another camera mode
    EXPECT_EQ(adj_scene_state.candidate, 0xffffu);
    img_set_scene(1, 3);  // a chosen still scene
    adj_auto_scene(11, &in);
    EXPECT_EQ(adj_scene_state.candidate, 0xffffu);
    img_set_scene(1, SCENE_AUTO);
    set_candidates({SCENE_NIGHT}, 4);
    adj_auto_scene(12, &in);
    EXPECT_EQ(adj_scene_state.candidate, static_cast<uint32_t>(SCENE_NIGHT));
    EXPECT_EQ(adj_scene_state.countdown, 4);  // the next evaluation after the interval
    adj_auto_scene(12, &in);
    EXPECT_EQ(adj_scene_state.countdown, 3);
  });
}

TEST(SceneDetect, CandidatesAreTestedInOrder) {
  run([] {
    struct Case {
      const char* name;
      std::vector<uint32_t> list;
      std::function<void(adj_scene_inputs&)> scene;
      uint32_t result;
    } const cases[] = {
        {"night", {SCENE_PORTRAIT, SCENE_NIGHT}, [](adj_scene_inputs&) {}, SCENE_NIGHT},
        {"portrait first", {SCENE_PORTRAIT, SCENE_NIGHT}, [](adj_scene_inputs& i) { i.regions = 1; }, SCENE_PORTRAIT},
        {"night with faces", {9}, [](adj_scene_inputs& i) { i.regions = 1; }, 9},
        {"bright: landscape",
         {SCENE_NIGHT, SCENE_LANDSCAPE},
         [](adj_scene_inputs& i) { i.exposure = 3600; },
         SCENE_LANDSCAPE},
        {"sports needs the stabiliser", {SCENE_SPORTS}, [](adj_scene_inputs& i) { i.motion = 60; }, SCENE_OFF},
        {"sports",
         {SCENE_SPORTS},
         [](adj_scene_inputs& i) {
           i.motion = 60;
           i.eis_active = 1;
         },
         SCENE_SPORTS},
        {"tripod",
         {SCENE_SPORTS, SCENE_TRIPOD},
         [](adj_scene_inputs& i) {
           i.motion = 2;
           i.eis_active = 1;
         },
         SCENE_TRIPOD},
        {"sand and snow",
         {SCENE_SAND_SNOW},
         [](adj_scene_inputs& i) {
           i.exposure = 3600;
           i.colour_tiles = 1024;
           i.colour_counts[4] = 600;
           i.colour_counts[5] = 400;
         },
         SCENE_SAND_SNOW},
        {"macro text",
         {SCENE_MACRO_TEXT},
         [](adj_scene_inputs& i) {
           i.colour_tiles = 1024;
           i.colour_counts[0] = 1000;
           i.hist_count = 1000;
           for (int b = 100; b < 115; ++b) i.luma_hist[b] = 40;
         },
         SCENE_MACRO_TEXT},
        {"no such test", {15}, [](adj_scene_inputs&) {}, SCENE_OFF},
    };
    for (const Case& c : cases) {
      set_candidates(c.list);
      adj_scene_inputs in = dim_scene();
      c.scene(in);
      g_log.clear();
      EXPECT_EQ(adj_scene_evaluate(img_store.aaa_param + AAA_OFF_SCENE_AUTO, &in), c.result) << c.name;
    }
    printk_flush();
    EXPECT_NE(g_log.find("-------- No this detection mode -------"), std::string::npos);
    EXPECT_NE(g_log.find("-------- scene_mode : SCENE_FLOWER -------"), std::string::npos);
  });
}

TEST(SceneModes, PreflashUsesEntryOne) {
  run([] {
    img_store.aaa.scene[0] = 4;
    img_store.aaa.scene[1] = 7;
    struct Case {
      uint8_t next_mode, camera_mode;
      uint32_t entry;
      uint8_t still_rows, flash;
    } const cases[] = {
        {IMG_MODE_PREFLASH, 0, 1, 1, 1}, {IMG_MODE_CAPTURE_PREVIEW2, 0, 7, 1, 0}, {IMG_MODE_CAPTURE, 0, 7, 1, 0},
        {IMG_MODE_VIDEO, 11, 7, 1, 0},   {IMG_MODE_STILL_PREVIEW, 0, 4, 0, 0},
    };
    for (const Case& c : cases) {
      uint8_t rows = 9, flash = 9;
      EXPECT_EQ(adj_scene_entry(c.next_mode, c.camera_mode, &rows, &flash), c.entry) << int(c.next_mode);
      EXPECT_EQ(rows, c.still_rows);
      EXPECT_EQ(flash, c.flash);
    }
  });
}

TEST(SceneModes, NightBacklightLimitByTheBrightShare) {
  struct Case {
    uint32_t upper;  // of 1024 histogram counts in bins 128..255
    uint8_t limit;
  } const cases[] = {
      {32, 0},                                               // 8/256: off
      {20, 0},                                               // below
      {132, 200},                                            // above 32/256: unchanged
      {80, 200 * ((80 * 256 / 1024 - 8) * 256 / 24) / 256},  // 20/256: half way
  };
  for (const Case& c : cases) {
    uint16_t hist[256] = {};
    hist[10] = static_cast<uint16_t>(1024 - c.upper);
    hist[200] = static_cast<uint16_t>(c.upper);
    EXPECT_EQ(adj_night_backlight(200, hist, 32, 32), c.limit) << c.upper;
  }
  uint16_t none[256] = {};
  EXPECT_EQ(adj_night_backlight(200, none, 0, 0), 0);
}

}  // namespace
