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
#include "src/img/aaa/adj_param.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/scene_detect.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

// Runs `body` as a task of a fresh kernel rig, with the store, the mode and the scene detector
// reset first, so nothing that one test sets there leaks into the next. The final check expects
// the run to end by its condition and prints the rig's report otherwise.
void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  const sim::RunResult res = rig.run_task([&] {
    img_store_reset();
    img_mode_reset();
    adj_scene_reset();
    // The count is written after `img_store_reset`, so that the reset cannot undo it.
    store_le16(img_store.aaa_param + AAA_OFF_SCENE_COUNT, 26);
    body();
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
}

// Builds the 148-byte detection record: 32-bit candidates from offset 0, their number in byte 144,
// the interval in byte 145, then two motion thresholds. There is room for 36 candidates (144 / 4);
// a longer list would run into the count. Clearing the record first removes what an earlier,
// longer list left behind.
void set_candidates(const std::vector<uint32_t>& list, uint8_t interval = 0) {
  uint8_t* cfg = img_store.aaa_param + AAA_OFF_SCENE_AUTO;
  std::memset(cfg, 0, 148);
  for (size_t i = 0; i < list.size(); ++i) store_le32(cfg + 4 * i, list[i]);
  cfg[144] = static_cast<uint8_t>(list.size());
  cfg[145] = interval;
  cfg[146] = 40;  // sports motion
  cfg[147] = 5;   // tripod motion
}

// The baseline that the cases alter. Its exposure of 1800 is below all three luma references, and
// the fields not set here are 0: no regions, no motion, stabiliser inactive.
adj_scene_inputs dim_scene() {
  adj_scene_inputs in{};
  in.luma_highlight = 2000;
  in.luma_low = 2500;
  in.luma_outdoor = 3500;
  in.exposure = 1800;  // darker than the highlight reference
  return in;
}

// A new result needs four calls in a row: the first makes it the candidate and three repeats
// confirm it. In the table 12 comes twice, is interrupted by 8 and so gains nothing; later it
// needs four calls of its own before `scene[1]` changes from 8 to 12.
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
    // A marker written past `img_set_scene`: it has to survive the first three calls, and the
    // fourth replaces it with `SCENE_OFF`.
    img_store.aaa.scene[1] = 5;
    set_candidates({});
    // With the countdown at 0 the first call evaluates at once, and the interval of 0 lets the
    // following calls evaluate too.
    adj_scene_state.scene_countdown = 0;
    const adj_scene_inputs in = dim_scene();
    for (int i = 0; i < 3; ++i) adj_auto_scene(11, &in);
    EXPECT_EQ(adj_scene_state.scene_candidate, static_cast<uint32_t>(SCENE_OFF));
    EXPECT_EQ(img_store.aaa.scene[1], 5);
    adj_auto_scene(11, &in);
    EXPECT_EQ(img_store.aaa.scene[1], SCENE_OFF);
  });
}

TEST(SceneDetect, OnlyInTheHighFrameRateModesWithTheAutomaticStillScene) {
  run([] {
    set_candidates({SCENE_NIGHT});
    adj_scene_state.scene_countdown = 0;
    const adj_scene_inputs in = dim_scene();
    img_set_scene(1, SCENE_AUTO);
    // A refused call leaves the candidate at its reset value 0xffff, which is how the test tells
    // "not evaluated" from a result.
    adj_auto_scene(2, &in);  // another camera mode
    EXPECT_EQ(adj_scene_state.scene_candidate, 0xffffu);
    img_set_scene(1, 3);  // a chosen still scene
    adj_auto_scene(11, &in);
    EXPECT_EQ(adj_scene_state.scene_candidate, 0xffffu);
    img_set_scene(1, SCENE_AUTO);
    set_candidates({SCENE_NIGHT}, 4);
    // This call evaluates at once, so the two refused calls before it have not started a
    // countdown.
    adj_auto_scene(12, &in);
    EXPECT_EQ(adj_scene_state.scene_candidate, static_cast<uint32_t>(SCENE_NIGHT));
    EXPECT_EQ(adj_scene_state.scene_countdown, 4);  // the next evaluation after the interval
    // Within the interval a call only counts down, here from 4 to 3.
    adj_auto_scene(12, &in);
    EXPECT_EQ(adj_scene_state.scene_countdown, 3);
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
           // 60 is above the sports threshold of 40 in the record; the case before has the same
           // motion but no active stabiliser and gets no scene.
           i.motion = 60;
           i.eis_active = 1;
         },
         SCENE_SPORTS},
        {"tripod",
         {SCENE_SPORTS, SCENE_TRIPOD},
         [](adj_scene_inputs& i) {
           // Motion 2 fails the sports test, which is listed first, and is below the tripod
           // threshold of 5, so the second candidate wins.
           i.motion = 2;
           i.eis_active = 1;
         },
         SCENE_TRIPOD},
        {"sand and snow",
         {SCENE_SAND_SNOW},
         [](adj_scene_inputs& i) {
           i.exposure = 3600;
           i.colour_tiles = 1024;
           // Classes 4 and 5 together hold 1000 of the 1024 tiles.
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
           // Fifteen neighbouring bins of 40 hold 600 of the 1000 counts, so the histogram is
           // concentrated in a narrow band.
           for (int b = 100; b < 115; ++b) i.luma_hist[b] = 40;
         },
         SCENE_MACRO_TEXT},
        {"no such test", {15}, [](adj_scene_inputs&) {}, SCENE_OFF},
    };
    for (const Case& c : cases) {
      set_candidates(c.list);
      // The inputs are rebuilt for each case, so one case's changes cannot reach the next.
      adj_scene_inputs in = dim_scene();
      c.scene(in);
      g_log.clear();
      // The evaluation is called directly, without the countdown and the repeat count, so a single
      // call gives the result.
      EXPECT_EQ(adj_scene_evaluate(img_store.aaa_param + AAA_OFF_SCENE_AUTO, &in), c.result) << c.name;
    }
    // Output may still be waiting in printk; without the flush the searches could miss it.
    printk_flush();
    EXPECT_NE(g_log.find("-------- No this detection mode -------"), std::string::npos);
    EXPECT_NE(g_log.find("-------- scene_mode : SCENE_FLOWER -------"), std::string::npos);
  });
}

TEST(SceneModes, PreflashUsesEntryOne) {
  run([] {
    // The two scenes differ from each other and from 1, so the returned entry shows where it came
    // from.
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
      // 9 is neither 0 nor 1, so an output that was not written fails the check.
      uint8_t rows = 9, flash = 9;
      EXPECT_EQ(adj_scene_entry(c.next_mode, c.camera_mode, &rows, &flash), c.entry) << int(c.next_mode);
      EXPECT_EQ(rows, c.still_rows);
      EXPECT_EQ(flash, c.flash);
    }
  });
}

// The bright share is taken in 256ths: up to 8 the limit is 0, from 32 it is unchanged, with a
// ramp between. For 80 counts the share is 20, the ramp factor (20 - 8) * 256 / 24 = 128, and the
// limit 200 * 128 / 256 = 100.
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
    // The dark bin fills the histogram up to 1024 counts, matching the 32 x 32 passed below.
    hist[10] = static_cast<uint16_t>(1024 - c.upper);
    hist[200] = static_cast<uint16_t>(c.upper);
    EXPECT_EQ(adj_night_backlight(200, hist, 32, 32), c.limit) << c.upper;
  }
  uint16_t none[256] = {};
  // With no counts and a 0 x 0 grid there is no share to compute, and the limit has to be 0.
  EXPECT_EQ(adj_night_backlight(200, none, 0, 0), 0);
}

// A scene entry's modifier row at an offset of the entry (11 values).
void scene_row(unsigned entry, unsigned off, unsigned row, const int (&v)[11]) {
  // Rows are 32 bytes apart while the 11 values fill 22, so the last 10 bytes of a row keep their
  // contents.
  uint8_t* e = img_store.aaa_param + AAA_OFF_SCENE_ENTRIES + entry * IMG_SCENE_ENTRY_SIZE + off + 32 * row;
  for (unsigned i = 0; i < 11; ++i) store_le16(e + 2 * i, static_cast<uint16_t>(v[i]));
}
// Writes one target row: six white balance targets, then the AE value, as 16-bit numbers in a
// 32-byte row.
void target_row(uint8_t* at, unsigned row, const int (&v)[7]) {
  for (unsigned i = 0; i < 7; ++i) store_le16(at + 32 * row + 2 * i, static_cast<uint16_t>(v[i]));
}

TEST(SceneModes, TargetsComeFromTheEntryAndTableOfTheNextMode) {
  run([] {
    adj_ctl_reset();
    img_store.aaa.scene[0] = 2;
    img_store.aaa.scene[1] = 3;
    // Target tables: video (binning 0), still, flash; one row each.
    uint8_t* video = img_store.adj_param[0];
    video[ADJ_P_TARGET_ROWS] = 1;
    target_row(video + ADJ_P_TARGET_TABLE, 0, {10, 20, 30, 40, 50, 60, 64});
    img_store.still_awbae[AWBAE_TARGET_ROWS] = 1;
    target_row(img_store.still_awbae + AWBAE_TARGET_TABLE, 0, {11, 21, 31, 41, 51, 61, 70});
    target_row(img_store.still_awbae + AWBAE_FLASH_TABLE, 0, {12, 22, 32, 42, 52, 62, 80});
    // Entry 1's still rows double everything, entry 2's video rows halve,
    // entry 3's still rows keep; backlight limits 1, 2, 3.
    scene_row(1, SCENE_STILL_ROWS_OFF, 0, {256, 256, 256, 256, 256, 256, 256, 128, 130, 140, 1});
    scene_row(2, SCENE_VIDEO_ROWS_OFF, 0, {64, 64, 64, 64, 64, 64, 64, 128, 100, 110, 2});
    scene_row(3, SCENE_STILL_ROWS_OFF, 0, {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 3});
    // A modifier of 128 means times one. Pre-flash takes the flash table with entry 1: 12 * 256 /
    // 128 = 24. Still preview takes the video table with entry 2: 10 * 64 / 128 = 5. Capture takes
    // the still table with entry 3 and keeps 11. The gamma gain is the row's ninth value and the
    // backlight limit its last.
    struct Case {
      uint8_t next_mode;
      int want[7];
      uint8_t backlight;
      uint16_t gamma_gain;
    } const cases[] = {
        {IMG_MODE_PREFLASH, {24, 44, 64, 84, 104, 124, 160}, 1, 130},
        {IMG_MODE_STILL_PREVIEW, {5, 10, 15, 20, 25, 30, 32}, 2, 100},
        {IMG_MODE_CAPTURE, {11, 21, 31, 41, 51, 61, 70}, 3, 128},
    };
    for (const Case& c : cases) {
      img_set_next_mode(c.next_mode);
      // Starts at 9 so that the 0 checked below must have been written by the call.
      uint16_t b = 9;
      ASSERT_EQ(adj_scene_aeawb(0, 0, 0, &b), 0);
      EXPECT_EQ(b, 0);
      const uint8_t* r = img_store.aaa.aeawb_target;
      for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(r[i], c.want[i]) << int(c.next_mode) << "/" << i;
      EXPECT_EQ(load_le16(r + 6), c.want[6]) << int(c.next_mode);
      EXPECT_EQ(r[8], c.backlight);
      EXPECT_EQ(adj_ctl.gamma_gain, c.gamma_gain);
    }
    // The overrides of the debug command replace the targets and AE gain.
    adj_ctl.ae_target_ovr = 99;
    // The mode is still capture, whose targets were 11 to 61, so 1 to 6 can only come from the
    // overrides.
    for (unsigned i = 0; i < 6; ++i) adj_ovr_awb[i] = static_cast<int16_t>(1 + i);
    // The last argument may be null when its value is not wanted.
    adj_scene_aeawb(0, 0, 0, nullptr);
    EXPECT_EQ(img_store.aaa.aeawb_target[0], 1);
    EXPECT_EQ(img_store.aaa.aeawb_target[5], 6);
    EXPECT_EQ(load_le16(img_store.aaa.aeawb_target + 6), 99);
  });
}

TEST(SceneModes, ChromaGainRampsTowardTheSceneValue) {
  adj_ctl_reset();
  uint8_t rows[32] = {};
  // Only the eighth value, the chroma gain, differs from 128.
  const int16_t m[11] = {128, 128, 128, 128, 128, 128, 128, 20, 128, 128, 0};
  for (unsigned i = 0; i < 11; ++i) store_le16(rows + 2 * i, static_cast<uint16_t>(m[i]));
  uint8_t target[32] = {};
  uint8_t out[10];
  // From 128 toward 20: -4 while more than 48 above, -2 above 24, then -1.
  std::vector<int> seen;
  // The ramp takes 51 calls: 15 steps of 4 down to 68, 12 of 2 down to 44 and 24 of 1. The bound
  // of 60 ends the loop if the gain never arrives.
  for (int i = 0; i < 60 && adj_ctl.chroma_gain != 20; ++i) {
    adj_ev_aeawb_target(0, rows, 1, target, out);
    seen.push_back(adj_ctl.chroma_gain);
  }
  std::vector<int> want;
  for (int g = 128; g != 20;) {
    // The comparisons are strict: at exactly 68 the step is already 2, and at 44 it is 1. Ending
    // in steps of 1 lands on 20 without passing it.
    g -= g > 20 + 48 ? 4 : (g > 20 + 24 ? 2 : 1);
    want.push_back(g);
  }
  EXPECT_EQ(seen, want);
}

}  // namespace
