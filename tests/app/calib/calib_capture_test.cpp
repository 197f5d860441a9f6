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
    // With both pictures wanted only the YUV hook holds the capture; a hook
    // that holds gives up without its release after the same time-out.
    EXPECT_EQ(calib_raw_postproc(nullptr), 0);
    EXPECT_EQ(calib_yuv_postproc(nullptr), -1);
    calib_postproc_select(CALIB_DUMP_RAW);
    EXPECT_EQ(calib_raw_postproc(nullptr), -1);
    // The preview that does not come back.
    EXPECT_EQ(calib_capture_raw(), -1);
  });
  EXPECT_NE(g_log.find("calib_preview_to_capture wait flag failed ErrorCode: -50"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("_raw_postproc wait flag failed ErrorCode: -50"), std::string::npos) << g_log;
  EXPECT_NE(g_log.find("_yuv_postproc wait flag failed ErrorCode: -50"), std::string::npos) << g_log;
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

// The recorder delivers the YUV picture only after the raw hook returned: a
// capture of both pictures hands both over, the YUV hook alone holds the
// capture, and the release lets it go (no time-out on the way).
calib_pic_info g_yuv{};
int g_yuv_result = 99;
void both_hooks_task(intptr_t) {
  dly_tsk(50);
  g_hook_result = calib_raw_postproc(&g_info);
  g_yuv_result = calib_yuv_postproc(&g_yuv);
  ext_tsk();
}

TEST(CalibCapture, ACaptureOfBothPicturesHandsBothOverAndOnlyTheYuvHookHoldsIt) {
  run([] {
    g_state = 4;
    g_yuv_result = 99;
    g_info = calib_pic_info{};
    g_info.raw_w = 2592;
    g_yuv = calib_pic_info{};
    g_yuv.main_y = 0xc2000000u;
    g_yuv.main_w = 1920;
    static uint8_t stack[8192];
    const T_CTSK t{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&both_hooks_task), 9, sizeof stack, stack};
    ASSERT_GT(acre_tsk(&t), 0);
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    ASSERT_EQ(calib_preview_to_capture(CALIB_DUMP_RAW | CALIB_DUMP_YUV | CALIB_DUMP_FILE, nullptr), 0);
    get_tim(&t1);
    EXPECT_LT(t1.ltime - t0.ltime, 1000u);
    EXPECT_EQ(g_hook_result, 0);
    EXPECT_EQ(g_yuv_result, 99);
    calib_pic_info got{};
    ASSERT_EQ(calib_get_raw_info(&got), 0);
    EXPECT_EQ(got.raw_w, 2592u);
    ASSERT_EQ(calib_get_yuv_info(&got), 0);
    EXPECT_EQ(got.main_w, 1920u);
    g_state = 1;
    EXPECT_EQ(calib_capture_raw(), 0);
    dly_tsk(10);
    EXPECT_EQ(g_yuv_result, 0);
  });
  EXPECT_EQ(g_log.find("wait flag failed"), std::string::npos) << g_log;
}

// The black-level tiles: the rounded averages of the four 2 x 2 positions
// per tile, in R, Gr, Gb, B tables by the Bayer pattern, and the refusals.
TEST(CalibCapture, TheBlackLevelTilesAverageEachPositionAndRefuseBadTilings) {
  // A 12 x 8 picture (one odd column and row more, left out): sample =
  // 100 * position + x + y, position = (y & 1) * 2 + (x & 1).
  constexpr uint32_t kW = 13, kH = 9, kPitch = 16;
  std::vector<uint16_t> raw(kPitch * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) raw[y * kPitch + x] = uint16_t(100 * ((y & 1) * 2 + (x & 1)) + x + y);
  // The reference: the average over the tile's samples of one position.
  auto expect = [&](uint32_t x0, uint32_t y0, uint32_t tw, uint32_t th, uint32_t pos) {
    uint32_t sum = 0, n = 0;
    for (uint32_t y = y0; y < y0 + th; ++y)
      for (uint32_t x = x0; x < x0 + tw; ++x)
        if ((y & 1) * 2 + (x & 1) == pos) {
          sum += raw[y * kPitch + x];
          ++n;
        }
    return (sum + n / 2) / n;
  };
  struct Case {
    const char* what;
    uint32_t bayer, config, p1, p2, percent;
    int result;
    uint32_t cols, rows, x0, y0, tw, th;
  };
  const Case cases[] = {
      {"whole picture", 0, 0, 0, 0, 100, 0, 1, 1, 0, 0, 12, 8},
      {"centre 50 %", 0, 1, 50, 0, 50, 0, 1, 1, 4, 2, 4, 4},
      {"centre 0 % is 4 x 4", 0, 1, 0, 0, 0, 0, 1, 1, 4, 2, 4, 4},
      {"tiles of 4 x 2", 0, 2, 4, 2, 100, 0, 3, 4, 0, 0, 4, 2},
      {"2 rows, 3 columns", 0, 3, 2, 3, 100, 0, 3, 2, 0, 0, 4, 4},
      {"pattern 1 swaps R and B", 1, 0, 0, 0, 100, 0, 1, 1, 0, 0, 12, 8},
      {"pattern 2", 2, 0, 0, 0, 100, 0, 1, 1, 0, 0, 12, 8},
      {"pattern 3", 3, 0, 0, 0, 100, 0, 1, 1, 0, 0, 12, 8},
      {"odd tile width", 0, 2, 3, 2, 100, -4, 0, 0, 0, 0, 0, 0},
      {"odd tile height", 0, 2, 2, 5, 100, -4, 0, 0, 0, 0, 0, 0},
      {"percent above 100", 0, 1, 101, 0, 101, -2, 0, 0, 0, 0, 0, 0},
      {"config 4", 0, 4, 0, 0, 100, -3, 0, 0, 0, 0, 0, 0},
      {"zero tile", 0, 2, 0, 2, 100, -1, 0, 0, 0, 0, 0, 0},
      {"tile wider than the picture", 0, 2, 14, 2, 100, -1, 0, 0, 0, 0, 0, 0},
      {"more rows than lines", 0, 3, 5, 1, 100, -1, 0, 0, 0, 0, 0, 0},
  };
  // The channel (R, Gr, Gb, B) of each position by pattern.
  constexpr uint32_t kChannel[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> tables(4 * CALIB_BLC_MAX_TILES, 0xffff);
    uint32_t cols = 0, rows = 0;
    ASSERT_EQ(calib_blc_tiles(raw.data(), kPitch, kW, kH, c.bayer, c.config, c.p1, c.p2, c.percent, tables.data(),
                              &cols, &rows),
              c.result);
    if (c.result != 0) continue;
    ASSERT_EQ(cols, c.cols);
    ASSERT_EQ(rows, c.rows);
    const uint32_t per = cols * rows;
    for (uint32_t ty = 0; ty < rows; ++ty)
      for (uint32_t tx = 0; tx < cols; ++tx)
        for (uint32_t pos = 0; pos < 4; ++pos)
          EXPECT_EQ(tables[kChannel[c.bayer][pos] * per + ty * cols + tx],
                    expect(c.x0 + tx * c.tw, c.y0 + ty * c.th, c.tw, c.th, pos))
              << "tile " << tx << "," << ty << " position " << pos;
  }
  // Too many tiles for a table.
  std::vector<uint16_t> big(4096 * 2048), tables(4 * CALIB_BLC_MAX_TILES);
  uint32_t cols = 0, rows = 0;
  EXPECT_EQ(calib_blc_tiles(big.data(), 4096, 4096, 2048, 0, 2, 64, 64, 100, tables.data(), &cols, &rows), -1);
  EXPECT_EQ(calib_blc_tiles(big.data(), 4096, 4096, 2048, 0, 2, 128, 64, 100, tables.data(), &cols, &rows), 0);
  EXPECT_EQ(cols * rows, 32u * 32u);
}

}  // namespace
