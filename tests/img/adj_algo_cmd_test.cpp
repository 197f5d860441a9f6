// The image-algorithm commands that reach the image-adjust entry points
// with a record: the AE/AWB targets, the per-frame control and the still
// adjustment, and the still step commands' status bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/base/byteorder.h"
#include "src/img/aaa/adj_cmd.h"
#include "src/img/aaa/adj_param.h"
#include "src/img/aaa/adj_still.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/adj_task.h"
#include "src/img/aaa/img_color.h"
#include "src/img/aaa/scene_detect.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"

namespace {

void in_rig(void (*body)()) {
  harness::KernelRig r;
  const sim::RunResult res = r.run_task([&] {
    img_store_reset();
    img_color_reset();
    img_mode_reset();
    adj_control_reset();
    adj_tables_seen = adj_tables_calls{};
    body();
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report();
}

TEST(AdjAlgoCmd, ControlRecordReachesThePassesWithItsFields) {
  in_rig([] {
    // A table whose black level is its noise row plus its shutter row.
    uint8_t* t = img_store.adj_param[0];
    const unsigned n = ADJ_P_NOISE;
    t[n + ADJ_N_NF_ROWS] = 1;
    t[n + ADJ_N_BLACK_ENABLE] = 1;
    t[n + ADJ_N_SHUTTER_ROWS] = 1;
    for (unsigned i = 0; i < 8; ++i) store_le16(t + n + ADJ_N_BLACK_TABLE + 2 * i, static_cast<uint16_t>(10 + i % 4));
    for (unsigned i = 0; i < 4; ++i) store_le16(t + n + ADJ_N_SHUTTER_TABLE + 2 * i, 5);
    adj_algo_rec rec{};
    rec.kind = 1;
    rec.shutter_index = 300;
    rec.ev_index = 2048;
    rec.nf_index = 100;
    rec.wb[0] = rec.wb[1] = rec.wb[2] = 1024;
    rec.table = reinterpret_cast<adj_param_t*>(t);
    ASSERT_EQ(img_algo_func(MW_IA_ADJ_CONTROL, mw_arg_of(&rec), 0), 0);
    EXPECT_EQ(adj_tables_seen.ev_calls, 1u);  // the first frames apply at once
    EXPECT_EQ(adj_tables_seen.last_ev, 2048);
    EXPECT_EQ(adj_tables_seen.last_noise, 100);
    EXPECT_EQ(adj_tables_seen.last_shutter, 300);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&img_store.video)[VB_BLACK_LEVEL], 1);
    const uint8_t* black = reinterpret_cast<const uint8_t*>(&img_store.video) + VB_BLACK_LEVEL_DATA;
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(load_le16(black + 2 * i), 15 + i) << i;
    EXPECT_EQ(img_algo_func(MW_IA_ADJ_CONTROL, 0, 0), -1);
  });
}

TEST(AdjAlgoCmd, StillAndTargetRecords) {
  in_rig([] {
    adj_algo_rec rec{};
    rec.kind = ADJ_STILL_LOW_ISO;
    rec.wb[0] = rec.wb[1] = rec.wb[2] = 1024;
    ASSERT_EQ(img_algo_func(MW_IA_ADJ_STILL, mw_arg_of(&rec), 0), 0);
    EXPECT_EQ(img_store.still.adj_mode, ADJ_STILL_LOW_ISO);
    EXPECT_EQ(img_store.still.filters[SB_TONE_CURVE], 1);
    // The targets of the video table of binning state 2 (slot 1).
    uint8_t* t = img_store.adj_param[1];
    t[ADJ_P_TARGET_ROWS] = 1;
    for (unsigned i = 0; i < 7; ++i) store_le16(t + ADJ_P_TARGET_TABLE + 2 * i, static_cast<uint16_t>(40 + i));
    img_set_next_mode(IMG_MODE_STILL_PREVIEW);
    rec = adj_algo_rec{};
    rec.binning = 2;
    ASSERT_EQ(img_algo_func(MW_IA_ADJ_TARGETS, mw_arg_of(&rec), 0), 0);
    EXPECT_EQ(rec.binning, 2);
    // An empty scene entry multiplies by 0: only the overrides would show;
    // set them to see the record written.
    adj_ctl.ae_target_ovr = 77;
    ASSERT_EQ(img_algo_func(MW_IA_ADJ_TARGETS, mw_arg_of(&rec), 0), 0);
    EXPECT_EQ(load_le16(img_store.aaa.aeawb_target + 6), 77);
    // The still focus step has nothing to wait for.
    uint8_t request = 9, status = 9;
    EXPECT_EQ(img_algo_func(MW_IA_STILL_AF_STEP, mw_arg_of(&request), mw_arg_of(&status)), 0);
    EXPECT_EQ(request, 0);
    EXPECT_EQ(status, 0);
  });
}

}  // namespace
