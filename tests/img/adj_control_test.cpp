// The image adjust control: synchronous start-up frames, then requests for
// the Image Adjust task, one frame whole per step; the row interpolation and
// white-balance normalisation the tables share.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/base/printk.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/adj_task.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

void run(const std::function<void()>& body) {
  harness::KernelRig r;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  adj_task_ctl = adj_task_ctl_t{};
  adj_frame = adj_frame_t{};
  adj_control_reset();
  adj_tables_seen = adj_tables_calls{};
  adj_tables_step_hook = nullptr;
  bool done = false;
  const sim::RunResult res = r.run_task([&] {
    img_aaa_ctrl c{};
    c.adj = 1;
    img_set_aaa_ctrl(&c);
    ASSERT_EQ(adj_control_init(), 0);
    dly_tsk(1);
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report();
  EXPECT_TRUE(done);
  adj_tables_step_hook = nullptr;
}

adj_wb_t wb_of(uint16_t k) { return adj_wb_t{k, k, k}; }

TEST(AdjControl, FiveFramesAtOnceThenRequestsForTheTask) {
  run([] {
    printk_flush();
    EXPECT_NE(g_log.find(" ==========  image adjust control Init OK!!"), std::string::npos);
    EXPECT_EQ(adj_sync.init_status, 0);
    for (uint16_t f = 1; f <= 5; ++f) {
      adj_control(1, 900, static_cast<uint16_t>(100 * f), f, wb_of(1024), 0, nullptr);
      EXPECT_EQ(adj_tables_seen.ev_calls, f);  // applied at once
      EXPECT_EQ(adj_tables_seen.loads, f);     // each after a reload
      EXPECT_EQ(adj_frame.pending, 0);
    }
    // The sixth frame: the black level, then a request.
    adj_control(1, 901, 600, 6, wb_of(1000), 0, nullptr);
    EXPECT_EQ(adj_tables_seen.black_calls, 6u);
    EXPECT_EQ(adj_tables_seen.last_shutter, 901);
    EXPECT_EQ(adj_tables_seen.ev_calls, 5u);
    EXPECT_EQ(adj_frame.pending, 1);
    // A frame while it is pending updates the request; no second wake-up.
    adj_control(1, 902, 700, 7, wb_of(990), 3, nullptr);
    EXPECT_EQ(adj_tables_seen.ev_calls, 5u);
    // Two video-input messages before the task runs: one pass.
    adj_trigger();
    adj_trigger();
    dly_tsk(5);
    adj_trigger();  // nothing pending
    dly_tsk(5);
    EXPECT_EQ(adj_tables_seen.ev_calls, 6u);
    EXPECT_EQ(adj_tables_seen.nf_calls, 6u);
    EXPECT_EQ(adj_tables_seen.last_ev, 700);
    EXPECT_EQ(adj_tables_seen.last_noise, 7);
    EXPECT_EQ(adj_tables_seen.last_wb.r, 990);
    EXPECT_EQ(adj_frame.pending, 0);
    // A frame from a command (not the video path) does not post.
    adj_control(0, 903, 800, 8, wb_of(980), 0, nullptr);
    EXPECT_EQ(adj_frame.pending, 0);
    EXPECT_EQ(adj_tables_seen.black_calls, 8u);
  });
}

// A newer frame arriving while a pass runs: the next step takes it whole
// (its three gains together), and it stays pending for the next pass.
int g_newer = 0;
void newer_frame_during_pass(int step) {
  if (step == 0 && g_newer++ == 0) adj_control(1, 1, 42, 43, adj_wb_t{1500, 1024, 700}, 0, nullptr);
}

TEST(AdjControl, APassNeverSeesHalfAFrame) {
  run([] {
    adj_sync.sync_rounds = 0;
    g_newer = 0;
    adj_control(1, 1, 10, 11, adj_wb_t{1100, 1024, 900}, 0, nullptr);
    ASSERT_EQ(adj_frame.pending, 1);
    adj_tables_step_hook = newer_frame_during_pass;
    adj_trigger();
    dly_tsk(5);
    EXPECT_EQ(adj_tables_seen.last_noise, 43);
    EXPECT_EQ(adj_tables_seen.last_wb.r, 1500);
    EXPECT_EQ(adj_tables_seen.last_wb.g, 1024);
    EXPECT_EQ(adj_tables_seen.last_wb.b, 700);
    EXPECT_EQ(adj_frame.pending, 1);  // the newer frame is not lost
    adj_trigger();
    dly_tsk(5);
    EXPECT_EQ(adj_tables_seen.ev_calls, 2u);
    EXPECT_EQ(adj_tables_seen.last_ev, 42);
    EXPECT_EQ(adj_frame.pending, 0);
  });
}

TEST(AdjArithmetic, InterpolationWithEqualEndsIsTheTruncatedMean) {
  EXPECT_EQ(adj_interp(5, 5, 5, 3, 4), 3);
  EXPECT_EQ(adj_interp(5, 5, 5, -3, -4), -3);
  EXPECT_EQ(adj_interp(7, 0, 10, 100, 200), 170);
  EXPECT_EQ(adj_interp(3, 0, 10, 0, -10), -3);
}

TEST(AdjArithmetic, RowInterpolationAndItsEnds) {
  int16_t t[4][16];
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 16; ++i) t[r][i] = static_cast<int16_t>(100 * r + i);
  int16_t out[16];
  struct Case {
    uint16_t x;
    uint32_t count;
    int row_copied;  // -1: interpolated
  } const cases[] = {{0, 16, 0}, {3 * 1024, 16, 3}, {5000, 16, 3}, {1024 + 256, 4, -1}};
  for (const Case& c : cases) {
    for (auto& v : out) v = -1;
    const adj_interp_desc d = adj_interp_make(c.x, 0, 10);
    adj_interp_row(&d, 4, t, out, c.count);
    for (int i = 0; i < 16; ++i) {
      if (c.row_copied >= 0) {
        EXPECT_EQ(out[i], t[c.row_copied][i]) << c.x << " " << i;
      } else if (static_cast<uint32_t>(i) < c.count) {
        // A quarter of the way from row 1 to row 2.
        EXPECT_EQ(out[i], (3 * t[1][i] + t[2][i]) / 4) << i;
      } else {
        EXPECT_EQ(out[i], -1) << "left alone";
      }
    }
  }
}

TEST(AdjArithmetic, WhiteBalanceNormalisation) {
  run([] {
    adj_wb_t out{1, 2, 3};
    const adj_wb_t same{1500, 1024, 800};
    EXPECT_EQ(adj_wb_normalize(&same, &out, "CFA Control"), 0);
    EXPECT_EQ(out.r, 1500);
    EXPECT_EQ(out.b, 800);
    const adj_wb_t half{1000, 512, 600};
    EXPECT_EQ(adj_wb_normalize(&half, &out, "CFA Control"), 0);
    EXPECT_EQ(out.r, 2000);
    EXPECT_EQ(out.g, 1024);
    EXPECT_EQ(out.b, 1200);
    const adj_wb_t zero{1000, 0, 600};
    out = adj_wb_t{7, 7, 7};
    EXPECT_EQ(adj_wb_normalize(&zero, &out, "3D Color Control"), 1);
    EXPECT_EQ(out.r, 7);  // nothing given back
    printk_flush();
    EXPECT_NE(g_log.find("\n  WB Gain Error for 3D Color Control \n"), std::string::npos);
  });
}

}  // namespace
