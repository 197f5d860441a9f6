// The calibration captures' hand-over on the kernel: the calibration's task
// waits for the picture a recorder task hands to the post-processing hook,
// which is held until the release; a recorder not in preview starts no
// capture, yet the picture is waited for; a picture that does not come ends
// the wait with its message after the dump time-out; the hooks are chosen by
// the dump flags and the photo track gets the null stream or the file
// stream. The recorder is a stand-in that logs its commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/app/calib/calib_capture.h"
#include "src/app/framework/app_util.h"
#include "src/base/printk.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mwcore/mw_registry.h"

namespace {

struct Cmd {
  uint32_t code;
  uint32_t w[4];
};
std::vector<Cmd> g_cmds;
int g_state = 0;  // the recorder's state (1 preview)
int g_next_pp = 0;

int init() { return 0; }
int rec_cmd(uint32_t code, mw_arg, mw_arg p) {
  Cmd c{code, {}};
  if ((code == MW_REC_ENABLE_POSTPROC_FUNC || code == MW_REC_SET_STREAM) && p != 0)
    std::memcpy(c.w, mw_ptr<const uint32_t>(p), code == MW_REC_SET_STREAM ? 16 : 12);
  g_cmds.push_back(c);
  if (code == MW_REC_GET_STATE) return g_state;
  if (code == mw_postproc_register) return g_next_pp++ / 2;  // the photo recorder's id after the movie's
  return 0;
}
const MW_MODULE kRecorder = {init, nullptr, nullptr, nullptr, nullptr, rec_cmd, nullptr};

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }

calib_pic_info g_info{};
int g_hook_result = 99;
void hook_task(intptr_t) {
  dly_tsk(50);
  g_hook_result = calib_raw_postproc(&g_info);
  ext_tsk();
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  g_log.clear();
  g_cmds.clear();
  g_state = 0;
  g_next_pp = 0;
  g_hook_result = 99;
  printk_set_output(capture);
  const sim::RunResult r = rig.run_task([&] {
    mw_registry_reset();
    app_rec_ids_reset();
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
    app_rec_ids.movie = 1;
    app_rec_ids.photo = 2;
    app_rec_ids.pipe = 1;
    app_rec_ids.io[APP_IO_ASYNC] = 7;
    app_util_handles.null_stream = 9;
    calib_capture_reset();
    ASSERT_EQ(calib_dump_init(), 0);
    ASSERT_EQ(calib_postproc_register(), 0);
    body();
    printk_flush();
  });
  printk_set_output(nullptr);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

// The hook records {id, type} of the enables, and the photo streams, in
// their order.
std::vector<std::vector<uint32_t>> sent(uint32_t code, unsigned words) {
  std::vector<std::vector<uint32_t>> out;
  for (const Cmd& c : g_cmds)
    if (c.code == code) out.emplace_back(c.w, c.w + words);
  return out;
}

using Rows = std::vector<std::vector<uint32_t>>;

TEST(CalibCapture, ARawPictureIsHandedOverHeldAndReleasedWithoutANewCaptureOutsidePreview) {
  run([] {
    // Not in preview: the call starts nothing and waits for the hook.
    g_state = 4;
    g_info = calib_pic_info{};
    g_info.raw_addr[0] = 0xc1000000u;
    g_info.raw_pitch = 4672;
    g_info.raw_w = 2336;
    g_info.raw_h = 1756;
    static uint8_t stack[8192];
    const T_CTSK t{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&hook_task), 9, sizeof stack, stack};
    ASSERT_GT(acre_tsk(&t), 0);
    g_cmds.clear();
    ASSERT_EQ(calib_preview_to_capture(CALIB_DUMP_RAW, nullptr), 0);
    for (const Cmd& c : g_cmds) EXPECT_NE(c.code, MW_REC_SET_CAPTURE_FLAGS) << "a capture was started";
    // The hook holds the picture until the release.
    EXPECT_EQ(g_hook_result, 99);
    calib_pic_info got{};
    ASSERT_EQ(calib_get_raw_info(&got), 0);
    EXPECT_EQ(got.raw_w, 2336u);
    EXPECT_EQ(got.raw_pitch, 4672u);
    EXPECT_EQ(calib_get_yuv_info(&got), -1);
    g_state = 1;
    EXPECT_EQ(calib_capture_raw(), 0);
    dly_tsk(10);
    EXPECT_EQ(g_hook_result, 0);
    // The raw hook (photo recorder's id 0) on, the YUV hook (1) off, the
    // photo track into the null stream; back to the file stream and both
    // hooks off after the release.
    EXPECT_EQ(sent(MW_REC_ENABLE_POSTPROC_FUNC, 2), (Rows{{0, 2}, {1, 0}, {0, 0}, {1, 0}}));
    EXPECT_EQ(sent(MW_REC_SET_STREAM, 2), (Rows{{2, 9}, {2, 9}, {2, 7}, {2, 7}}));
  });
  EXPECT_NE(g_log.find("dump mode doesn't support YUV output"), std::string::npos) << g_log;
}

TEST(CalibCapture, APictureThatDoesNotComeEndsTheWaitAfterTheTimeOut) {
  run([] {
    g_state = 4;
    calib_dump_set_timeout(200);
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    EXPECT_EQ(calib_preview_to_capture(CALIB_DUMP_RAW | CALIB_DUMP_YUV, nullptr), -1);
    get_tim(&t1);
    EXPECT_GE(t1.ltime - t0.ltime, 200u);
    // The hook without its release gives up after the same time-out.
    EXPECT_EQ(calib_raw_postproc(nullptr), -1);
    // The preview that does not come back.
    EXPECT_EQ(calib_capture_raw(), -1);
  });
  EXPECT_NE(g_log.find("calib_preview_to_capture wait flag failed ErrorCode: -50"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("_raw_postproc wait flag failed ErrorCode: -50"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("calib_capture_raw: the recorder did not come back to preview"), std::string::npos) << g_log;
}

TEST(CalibCapture, AFileCaptureKeepsThePhotoStreamAndNeedsNoHook) {
  run([] {
    g_state = 1;
    g_cmds.clear();
    calib_postproc_select(CALIB_DUMP_FILE);
    EXPECT_EQ(sent(MW_REC_ENABLE_POSTPROC_FUNC, 2), (Rows{{0, 0}, {1, 0}}));
    EXPECT_EQ(sent(MW_REC_SET_STREAM, 2), (Rows{{2, 7}, {2, 7}}));
    EXPECT_EQ(calib_get_raw_info(nullptr), -1);
  });
  EXPECT_NE(g_log.find("capture mode doesn't support RAW output"), std::string::npos) << g_log;
}

}  // namespace
