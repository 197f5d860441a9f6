// The demonstration 3A algorithm: started and stepped only through the
// image-algorithm manager's commands; a capture's still parameters are
// finished once its still AE and AWB are done; registered, it is what the
// manager calls.
#include "src/img/aaa/demo_aaa.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/base/printk.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  mw_registry_reset();
  img_algo_reset();
  demo_aaa_reset();
  const sim::RunResult res = rig.run_task([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &img_algo_module, &id), 0);
    body();
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  printk_set_output(nullptr);
}

void enable(uint8_t ae, uint8_t awb, uint8_t af, uint8_t adj) {
  img_aaa_ctrl c{};
  c.ae = ae;
  c.awb = awb;
  c.af = af;
  c.adj = adj;
  img_set_aaa_ctrl(&c);
}

void modes(uint8_t curr, uint8_t next) {
  img_set_curr_mode(curr);
  img_mode.next_mode = next;
}

TEST(DemoAaa, StartsEachEnabledAlgorithmOfTheKind) {
  struct Case {
    uint8_t awb, adj;
    uint32_t kind;
    uint8_t awb_ready, adj_ready;
  } cases[] = {{1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 4, 0, 1}, {0, 1, 2, 0, 0}, {1, 1, 2, 1, 0}};
  for (const Case& c : cases) {
    run([&] {
      enable(0, c.awb, 0, c.adj);
      img_store.aaa.awb_ready = img_store.aaa.adj_ready = 0;
      EXPECT_EQ(demo_aaa_start(c.kind), 0);
      EXPECT_EQ(img_store.aaa.awb_ready, c.awb_ready) << c.kind;
      EXPECT_EQ(img_store.aaa.adj_ready, c.adj_ready) << c.kind;
    });
  }
}

TEST(DemoAaa, CaptureFinishesWhenStillAeAndAwbAreDone) {
  run([] {
    enable(0, 0, 0, 0);
    // Preview: disabled algorithms report done; the video block is ready
    // only when the mode is about to change.
    modes(IMG_MODE_VIDEO, IMG_MODE_VIDEO);
    img_store.video.ready = 1;
    ASSERT_EQ(demo_aaa_run(&img_store.video, &img_store.still), 0);
    EXPECT_EQ(img_store.video.ready, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(img_store.gain.still_aaa_status), 3), std::string("\2\2\2"));
    modes(IMG_MODE_VIDEO, IMG_MODE_STILL_PREVIEW);
    ASSERT_EQ(demo_aaa_run(&img_store.video, &img_store.still), 0);
    EXPECT_EQ(img_store.video.ready, 1);
    EXPECT_EQ(img_store.still.ready, 0);
    log_take();
    // A capture: the still flags are cleared as it begins, then the still
    // parameters are finished (fast kind without the ISO choice).
    modes(IMG_MODE_STILL_PREVIEW, IMG_MODE_CAPTURE);
    img_store.still.ae_changed = 1;
    img_store.still.ae[2].kind = 9;
    ASSERT_EQ(demo_aaa_run(&img_store.video, &img_store.still), 0);
    EXPECT_EQ(img_store.still.ae_changed, 0);
    EXPECT_EQ(img_store.still.ready, 1);
    EXPECT_EQ(img_store.video.ready, 1);
    for (const ae_info& a : img_store.still.ae) EXPECT_EQ(a.kind, 1);
    const std::string log = log_take();
    EXPECT_NE(log.find(" ---- still_ae_awb_run :   1----"), std::string::npos) << log;
    EXPECT_NE(log.find(" ---- G_pipe_still_ctrl : OK----"), std::string::npos) << log;
    // The still modes themselves are left alone.
    modes(IMG_MODE_CAPTURE, IMG_MODE_VIDEO);
    img_store.video.ready = 7;
    img_store.gain.still_aaa_status[0] = 5;
    ASSERT_EQ(demo_aaa_run(&img_store.video, &img_store.still), 0);
    EXPECT_EQ(img_store.video.ready, 7);
    EXPECT_EQ(img_store.gain.still_aaa_status[0], 5);
  });
}

// Registered, the set is the manager's AAA init and still step; the start
// command it sends runs the algorithms, not the callback again.
TEST(DemoAaa, RegisteredSetIsWhatTheManagerCalls) {
  run([] {
    ASSERT_EQ(QMV_img_algo_cmd(MW_IA_REG_ALGO_CBS, mw_arg_of(demo_aaa_algorithms), 0), 0);
    ASSERT_NE(img_algo_ctx.cb[IMG_CB_AAA_INIT], nullptr);
    EXPECT_EQ(img_algo_ctx.cb[IMG_CB_AAA_INIT], demo_aaa_algorithms[IMG_CB_AAA_INIT]);
    EXPECT_EQ(img_algo_ctx.cb[IMG_CB_STILL_AAA], demo_aaa_algorithms[IMG_CB_STILL_AAA]);
    enable(0, 1, 0, 0);
    img_store.aaa.awb_ready = 0;
    EXPECT_EQ(img_algo_ctx.cb[IMG_CB_AAA_INIT](0, 0, 0), 0);
    EXPECT_EQ(img_store.aaa.awb_ready, 1);
    enable(0, 0, 0, 0);
    modes(IMG_MODE_STILL_PREVIEW, IMG_MODE_CAPTURE_PREVIEW2);
    img_store.still.ready = 0;
    EXPECT_EQ(img_algo_ctx.cb[IMG_CB_STILL_AAA](mw_arg_of(&img_store.video), mw_arg_of(&img_store.still), 0), 0);
    EXPECT_EQ(img_store.still.ready, 1);
  });
}

}  // namespace
