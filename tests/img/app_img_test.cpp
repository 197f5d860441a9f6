// The application's image-control wrappers: each sends one manager command
// with its words in the documented order and returns the manager's result;
// a few run through the real manager; the VIN helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/img/manager/app_img.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Text printed through printk gathers here until log_take collects it. It is a global because
// log_output is installed as a plain callback and has nowhere else to keep state.
std::string g_log;
// The length comes with the text, so the piece is appended by count and needs no terminating zero.
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
// Flushes printk first, so text still waiting there lands in this take and not in a later check.
// Taking also empties the log, so each check sees just what was printed since the previous take.
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}

// One command as the module's handler received it. The defaulted == compares the code and both
// words, so a single EXPECT_EQ catches a wrong code, a wrong word or swapped words.
struct Call {
  uint32_t code;
  mw_arg p1, p2;
  bool operator==(const Call&) const = default;
};
// Filled by fake_cmd and stat_cmd in order of arrival. It outlives a test, so run() empties it,
// and the loops empty it again before each case.
std::vector<Call> g_calls;
int fake_init() { return 0; }
// Records the command and answers -7, a value unlikely to come from a wrapper by itself, so seeing
// -7 at the caller shows that the handler's result came back.
int fake_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  g_calls.push_back({code, p1, p2});
  return -7;  // any result is handed back unchanged
}
// Only the init and command entries are filled in; the null ones are not needed for what these
// tests send.
const MW_MODULE kFakeAlgo = {fake_init, nullptr, nullptr, nullptr, nullptr, fake_cmd, nullptr};

// Runs body as a task on a fresh kernel rig with algo registered as the image manager. The
// registry, the manager's state, the log and the call list are globals, so all are reset first and
// one test's leftovers cannot reach the next.
void run(const MW_MODULE* algo, const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  g_calls.clear();
  mw_registry_reset();
  img_algo_reset();
  // An ASSERT that fails inside the task lambda only returns from that lambda. If registration
  // fails, body is skipped and done stays false, which the check at the end reports. An ASSERT
  // inside body returns from body alone, so done is still set and the failure shows through the
  // assertion itself.
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, algo, &id), 0);
    // Throws away whatever registration printed, so body starts with an empty log and can compare
    // its messages exactly.
    log_take();
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

TEST(AppImg, WrappersSendTheirCodeAndWords) {
  struct Case {
    const char* name;
    std::function<int()> call;
    Call sent;
  };
  // The two words differ, so a wrapper that swaps or repeats them fails its case. Passing B as
  // well as A also shows which wrappers send a second word and which send 0.
  const mw_arg A = 0x1111, B = 0x2222;
  // Most wrappers keep their argument order, but get_ae_info takes (A, B) and sends B first, and
  // predicted_ae sends 0 first and its argument second. Two wrappers, 1084 and cmd_1084, share the
  // code 0xc5001084.
  const std::vector<Case> kCases = {
      {"filter_level", [&] { return app_img_set_filter_level(A); }, {0xc5001062, A, 0}},
      {"106a", [&] { return app_img_cmd_106a(A, B); }, {0xc500106a, A, B}},
      {"106b", [&] { return app_img_cmd_106b(A, B); }, {0xc500106b, A, B}},
      {"register_aaa", [&] { return app_img_register_aaa_algorithm(A); }, {0xc5001014, A, 0}},
      {"camera_mode", [&] { return app_img_set_camera_mode(A, B); }, {0xc5001020, A, B}},
      {"1021", [&] { return app_img_cmd_1021(A); }, {0xc5001021, A, 0}},
      {"set_aaa_ctrl", [&] { return app_img_set_aaa_ctrl(A); }, {0xc5001040, A, 0}},
      {"get_aaa_ctrl", [&] { return app_img_get_aaa_ctrl(A); }, {0xc5001041, A, 0}},
      {"set_ae_param", [&] { return app_img_set_ae_param(A); }, {0xc5001042, A, 0}},
      {"get_ae_param", [&] { return app_img_get_ae_param(A); }, {0xc5001043, A, 0}},
      {"ae_program", [&] { return app_img_set_ae_program(A); }, {0xc5001044, A, 0}},
      {"set_aaa_word", [&] { return app_img_set_aaa_word(A); }, {0xc5001045, A, 0}},
      {"get_aaa_word", [&] { return app_img_get_aaa_word(A); }, {0xc5001046, A, 0}},
      {"set_aaa_mode", [&] { return app_img_set_aaa_mode(A); }, {0xc5001047, A, 0}},
      {"get_aaa_mode", [&] { return app_img_get_aaa_mode(A); }, {0xc5001048, A, 0}},
      {"set_bracket", [&] { return app_img_set_bracket(A); }, {0xc500104a, A, 0}},
      {"get_bracket", [&] { return app_img_get_bracket(A); }, {0xc500104b, A, 0}},
      {"set_awb_mode", [&] { return app_img_set_awb_mode(A); }, {0xc500104c, A, 0}},
      {"get_awb_mode", [&] { return app_img_get_awb_mode(A); }, {0xc500104d, A, 0}},
      {"awb_table", [&] { return app_img_set_awb_table(A); }, {0xc500104e, A, 0}},
      {"set_adj_cfg", [&] { return app_img_set_adj_cfg(A); }, {0xc500104f, A, 0}},
      {"get_adj_cfg", [&] { return app_img_get_adj_cfg(A); }, {0xc5001050, A, 0}},
      {"set_flicker", [&] { return app_img_set_flicker(A); }, {0xc5001052, A, 0}},
      {"get_flicker", [&] { return app_img_get_flicker(A); }, {0xc5001053, A, 0}},
      {"img_modes", [&] { return app_img_get_img_modes(A, B); }, {0xc5001054, A, B}},
      {"read_ae_info", [&] { return app_img_read_ae_info(A, B); }, {0xc5001059, A, B}},
      {"get_ae_info", [&] { return app_img_get_ae_info(A, B); }, {0xc500105a, B, A}},
      {"predicted_ae", [&] { return app_img_get_predicted_ae(A); }, {0xc500105b, 0, A}},
      {"video_adj", [&] { return app_img_get_video_adj(A); }, {0xc500105c, A, 0}},
      {"scene_mode", [&] { return app_img_get_scene_mode(A, B); }, {0xc500107d, A, B}},
      {"10d1", [&] { return app_img_cmd_10d1(A, B); }, {0xc50010d1, A, B}},
      {"10a0", [&] { return app_img_cmd_10a0(A); }, {0xc50010a0, A, 0}},
      {"10a1", [&] { return app_img_cmd_10a1(A); }, {0xc50010a1, A, 0}},
      {"1f01", [&] { return app_img_cmd_1f01(A); }, {0xc5001f01, A, 0}},
      {"1f02", [&] { return app_img_cmd_1f02(A); }, {0xc5001f02, A, 0}},
      {"1f03", [&] { return app_img_cmd_1f03(A, B); }, {0xc5001f03, A, B}},
      {"1f04", [&] { return app_img_cmd_1f04(A); }, {0xc5001f04, A, 0}},
      {"1f05", [&] { return app_img_cmd_1f05(A); }, {0xc5001f05, A, 0}},
      {"stat_enable", [&] { return app_img_set_aaa_stat_enable(A); }, {0xc50010b0, A, 0}},
      {"aaa_stat", [&] { return app_img_get_aaa_stat(A, B); }, {0xc50010b1, A, B}},
      {"get_regions", [&] { return app_img_get_regions(A); }, {0xc5001080, A, 0}},
      {"get_regions2", [&] { return app_img_get_regions2(A, B); }, {0xc5001083, A, B}},
      {"set_regions", [&] { return app_img_set_regions(A); }, {0xc5001086, A, 0}},
      {"set_regions2", [&] { return app_img_set_regions2(A, B); }, {0xc5001087, A, B}},
      {"get_still_aaa", [&] { return app_img_get_still_aaa_state(A, B); }, {0xc50010d2, A, B}},
      {"set_still_aaa", [&] { return app_img_set_still_aaa_state(A, B); }, {0xc50010d3, A, B}},
      {"face", [&] { return app_img_set_face_detect(A); }, {0xc5001081, A, 0}},
      {"smile", [&] { return app_img_set_smile_detect(A); }, {0xc5001082, A, 0}},
      {"1084", [&] { return app_img_set_buffer_info(A); }, {0xc5001084, A, 0}},
      {"cmd_1084", [&] { return app_img_cmd_1084(A); }, {0xc5001084, A, 0}},
      {"1085", [&] { return app_img_cmd_1085(A); }, {0xc5001085, A, 0}},
      {"1088", [&] { return app_img_cmd_1088(A); }, {0xc5001088, A, 0}},
      {"1089", [&] { return app_img_cmd_1089(A); }, {0xc5001089, A, 0}},
      {"108a", [&] { return app_img_cmd_108a(A); }, {0xc500108a, A, 0}},
      {"image_adjust", [&] { return app_img_set_image_adjust(A); }, {0xc5001063, A, 0}},
      {"brightness", [&] { return app_img_set_brightness(A); }, {0xc5001064, A, 0}},
      {"saturation", [&] { return app_img_set_saturation(A); }, {0xc5001066, A, 0}},
      {"hue", [&] { return app_img_set_hue(A); }, {0xc5001067, A, 0}},
      {"effect", [&] { return app_img_set_color_effect(A); }, {0xc5001068, A, 0}},
      {"get_image_adjust", [&] { return app_img_get_image_adjust(A); }, {0xc5001069, A, 0}},
      {"color_base", [&] { return app_img_get_color_base(A); }, {0xc5001061, A, 0}},
      {"exposure_request", [&] { return app_img_exposure_request(A, B); }, {0xc50010d0, A, B}},
      {"luma_index", [&] { return app_img_get_luma_index(A); }, {0xc50010d4, A, 0}},
      {"awb_value", [&] { return app_img_get_awb_value(A); }, {0xc50010d5, A, 0}},
      {"wb_calibration", [&] { return app_img_wb_calibration(A); }, {0xc5001f00, A, 0}},
      {"af_stat", [&] { return app_img_get_af_stat(A); }, {0xc50010b4, A, 0}},
      {"dz_info", [&] { return app_vin_get_dzoom_info(A); }, {0xc5001030, A, 0}},
      {"dz_move", [&] { return app_vin_dzoom_move(A); }, {0xc5001031, A, 0}},
      {"dz_adv_move", [&] { return app_vin_dzoom_adv_move(A); }, {0xc500103b, A, 0}},
      {"eis_state", [&] { return app_img_get_eis_state(A); }, {0xc5001091, A, 0}},
  };
  run(&kFakeAlgo, [&] {
    for (const Case& c : kCases) {
      // Emptied for each case, so the count below covers this wrapper alone and entry 0 is its
      // command.
      g_calls.clear();
      EXPECT_EQ(c.call(), -7) << c.name;
      // Must be an ASSERT: with no call recorded, g_calls[0] on the next line would read past the
      // end. A second, unexpected command fails here too.
      ASSERT_EQ(g_calls.size(), 1u) << c.name;
      EXPECT_EQ(g_calls[0], c.sent) << c.name;
    }
    // Taken after the whole table, so a message printed by any one of the wrappers fails the test.
    EXPECT_EQ(log_take(), "");
  });
}

TEST(AppImg, AeInfoReadersGiveTheFirstStillRecordEitherWay) {
  run(&img_algo_module, [] {
    // Records 0 and 1 get different values, so 800 below can only mean record 0, even though both
    // readers are given the number 1.
    img_store_still_ae(0)->iso = 800;
    img_store_still_ae(1)->iso = 100;
    ae_info a{}, b{};
    // The two readers take their arguments in opposite orders: this one has the record's address
    // first and the number second. On the way to the manager the words are swapped, so both
    // commands carry the number first and the address second.
    EXPECT_EQ(app_img_get_ae_info(mw_arg_of(&a), 1), 0);
    EXPECT_EQ(app_img_read_ae_info(1, mw_arg_of(&b)), 0);
    EXPECT_EQ(a.iso, 800);
    EXPECT_EQ(b.iso, 800);
  });
}

TEST(AppImg, RefusedAndIgnoredCodesThroughTheManager) {
  run(&img_algo_module, [] {
    EXPECT_EQ(app_img_cmd_1f03(1, 2), -1);
    // The code is printed as a signed decimal: 0xc5001f03 is 3305119491, and less 2^32 that gives
    // -989847805.
    EXPECT_EQ(log_take(), "IMG_ALGO cannot handle cmd -989847805\r\n");
    // Keeps a copy of the whole store, so the memcmp below notices a change in any field, not just
    // in those linked to faces. The command is accepted with 0 yet must leave the store alone and
    // print nothing.
    const img_store_t* before = new img_store_t(img_store);
    EXPECT_EQ(app_img_set_face_detect(1), 0);
    EXPECT_EQ(std::memcmp(before, &img_store, sizeof img_store), 0);
    EXPECT_EQ(log_take(), "");
    delete before;
  });
}

TEST(AppVin, YuvFormat) {
  struct Case {
    uint32_t caps;
    int format;
  };
  // The cases with two bits set fix the precedence: 0x09 gives 4 although bit 0 is set, 0x03 gives
  // 1 although bit 1 is set, and 0x06 gives 3 although bit 2 is set. So bit 3 goes before bit 0,
  // and bit 1 before bit 2.
  const Case kCases[] = {{0x09, 4}, {0x10, 4}, {0x01, 1}, {0x03, 1}, {0x02, 3}, {0x06, 3}, {0x04, 2}};
  for (const Case& c : kCases) EXPECT_EQ(app_vin_yuv_format(c.caps), c.format) << c.caps;
  // Zero matches no format and prints a message, so this case goes through run(), which sets up
  // the log capture.
  run(&kFakeAlgo, [] {
    EXPECT_EQ(app_vin_yuv_format(0), 0x80);
    EXPECT_EQ(log_take(), "YUV_NOT_SUPPORTED\r\n");
  });
}

TEST(AppVin, AlternateModeAlternatesOnlyMode3) {
  // The alternation is remembered between calls, so the expected values hold only in this order.
  // Successive calls with 3 give 3, 2, 3, while other modes come back unchanged.
  EXPECT_EQ(app_vin_alternate_mode(1), 1);
  EXPECT_EQ(app_vin_alternate_mode(3), 3);
  EXPECT_EQ(app_vin_alternate_mode(1), 1);  // leaves the alternation alone
  EXPECT_EQ(app_vin_alternate_mode(3), 2);
  EXPECT_EQ(app_vin_alternate_mode(3), 3);
  EXPECT_EQ(app_vin_alternate_mode(7), 7);
}

TEST(AppImg, SensorImageWrappersSendTheirCodeAndWords) {
  struct Case {
    const char* name;
    std::function<int()> call;
    Call sent;
  };
  const mw_arg A = 0x1111, B = 0x2222;
  // The three tile wrappers send 0 as the first word and their argument as the second; the other
  // one-argument wrapper here, vin_status, puts it first.
  const std::vector<Case> kCases = {
      {"vin_status", [&] { return app_vin_get_status(A); }, {0xb6001010, A, 0}},
      {"black_level", [&] { return app_sensor_set_static_black_level(A, B); }, {0xb6001050, A, B}},
      {"bad_pixel", [&] { return app_sensor_set_bad_pixel_correction(A, B); }, {0xb6001054, A, B}},
      {"cfa_noise", [&] { return app_sensor_set_cfa_noise_filter(A, B); }, {0xb6001058, A, B}},
      {"set_vignette", [&] { return app_sensor_set_vignette(A, B); }, {0xb600105c, A, B}},
      {"get_vignette", [&] { return app_sensor_get_vignette(A, B); }, {0xb600105d, A, B}},
      {"set_wb_gain", [&] { return app_sensor_set_wb_gain(A, B); }, {0xb600105e, A, B}},
      {"get_wb_gain", [&] { return app_sensor_get_wb_gain(A, B); }, {0xb600105f, A, B}},
      {"chroma_median", [&] { return app_sensor_set_chroma_median_filter(A, B); }, {0xb600106c, A, B}},
      {"ae_tile", [&] { return app_sensor_set_ae_tile_cfg(A); }, {0xb6001086, 0, A}},
      {"awb_tile", [&] { return app_sensor_set_awb_tile_cfg(A); }, {0xb6001088, 0, A}},
      {"af_tile", [&] { return app_sensor_set_af_tile_cfg(A); }, {0xb600108a, 0, A}},
      {"stat_cfg", [&] { return app_sensor_stat_cfg(A, B); }, {0xb600108b, A, B}},
  };
  run(&kFakeAlgo, [&] {
    int id = -1;
    // run() registers the image manager only. These 0xb600 codes belong to another cell, so the
    // same fake is registered there as well and both cells record into g_calls.
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kFakeAlgo, &id), 0);
    for (const Case& c : kCases) {
      g_calls.clear();
      EXPECT_EQ(c.call(), -7) << c.name;
      ASSERT_EQ(g_calls.size(), 1u) << c.name;
      EXPECT_EQ(g_calls[0], c.sent) << c.name;
    }
    // The zoom jump step and its reset hand a record of three words.
    g_calls.clear();
    EXPECT_EQ(app_vin_set_dzoom_jump_step(1, 2, 3), -7);
    EXPECT_EQ(app_vin_reset_dzoom(), -7);
    ASSERT_EQ(g_calls.size(), 2u);
    // Only the codes are compared, since the words refer to a record the wrapper builds itself and
    // the test has no value to expect for them.
    EXPECT_EQ(g_calls[0].code, 0xc5001034u);
    EXPECT_EQ(g_calls[1].code, 0xc5001034u);
    // The answer is -1 and not the fake's -7, so this wrapper does not hand back the manager's
    // result here.
    EXPECT_EQ(app_img_set_sharpness(5), -1);
  });
}

// A manager that fills the histogram and tile records.
int stat_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  g_calls.push_back({code, p1, p2});
  if (code == 0xc50010b5) {
    // The first word is the address of a request of several words. The handler writes the bin
    // count into word 1 and takes the address for the bins from word 2, then fills them with 100
    // to 115.
    mw_arg* req = mw_ptr<mw_arg>(p1);
    req[1] = 16;
    uint32_t* out = mw_ptr<uint32_t>(req[2]);
    for (unsigned i = 0; i < 16; ++i) out[i] = 100 + i;
  }
  if (code == 0xc50010b2 || code == 0xc50010b3) {
    uint8_t* r = mw_ptr<uint8_t>(p2);
    // The record opens with two 16-bit values, low byte first: 12 columns and 8 rows. The 192 tile
    // bytes follow from offset 4, each holding its own offset, so a copy that starts at the wrong
    // place shows in the values.
    r[0] = 12, r[1] = 0, r[2] = 8, r[3] = 0;
    for (unsigned i = 4; i < 4 + 192; ++i) r[i] = static_cast<uint8_t>(i);
  }
  // Neither 0 nor the -7 of the other fake, so the test can tell a result that is passed on (the
  // histogram) from one that is dropped (the tiles).
  return -3;
}
const MW_MODULE kStatAlgo = {fake_init, nullptr, nullptr, nullptr, nullptr, stat_cmd, nullptr};

TEST(AppImg, HistogramAndTileReaders) {
  run(&kStatAlgo, [] {
    // Needs room for all 16 bins, because the handler writes that many whatever the caller has.
    uint32_t bins[16] = {};
    EXPECT_EQ(app_img_get_histogram(4, 0, mw_arg_of(bins)), -3);
    EXPECT_EQ(bins[0], 100u);
    EXPECT_EQ(bins[15], 115u);
    uint16_t cols = 0, rows = 0;
    uint8_t tiles[192] = {};
    EXPECT_EQ(app_img_get_ae_tiles(1, &cols, &rows, tiles), 0);  // 0 whatever the manager said
    EXPECT_EQ(cols, 12);
    EXPECT_EQ(rows, 8);
    // Tile byte 0 comes from record offset 4 and byte 191 from offset 195, so these two values
    // show that the header was skipped and the last byte was copied.
    EXPECT_EQ(tiles[0], 4);
    EXPECT_EQ(tiles[191], 195);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].p1, 1u);
  });
}

// The lens wrappers over a recording lens.
std::vector<std::string> g_lens;
// Writes the direction, speed and steps as text, so the test can compare a whole run of moves,
// including their order, in one check.
int l_far(uint32_t speed, uint32_t steps) {
  g_lens.push_back("far " + std::to_string(speed) + " " + std::to_string(steps));
  return 0;
}
int l_near(uint32_t speed, uint32_t steps) {
  g_lens.push_back("near " + std::to_string(speed) + " " + std::to_string(steps));
  return 0;
}
int l_focus(lens_focus_status* o) {
  *o = lens_focus_status{};
  // The position stays at 500 whatever moves are made, so each request for a target is measured
  // from the same point.
  o->point = 500;
  return 0;
}
int l_info(LENS_INFO* o) {
  *o = LENS_INFO{};
  o->capability = 0x1b;  // zoom, focus, iris, second iris
  o->focal_wide = 670;
  o->focus_inf = 900;
  o->iris_range = 7;
  return 0;
}

TEST(AppLens, FocusRequestsAndInformationRecords) {
  LENS_OPS ops{};
  ops.focus_far = l_far;
  ops.focus_near = l_near;
  ops.get_focus_status = l_focus;
  ops.get_info = l_info;
  ASSERT_EQ(lens_register(&ops), 0);
  g_lens.clear();
  // The first word picks the kind of move: 1 goes far and 2 goes near by the given steps, while 0
  // treats the last word as a target. From 500, target 450 becomes far 50, 520 becomes near 20,
  // and 500 itself becomes near 0, so a move of no steps is still sent. Kind 7 moves nothing but
  // is answered with 0, hence five moves for six requests.
  const app_lens_focus_rec reqs[] = {{1, 3, 40}, {2, 3, 41}, {0, 5, 500}, {0, 5, 450}, {0, 5, 520}, {7, 5, 1}};
  for (const auto& r : reqs) EXPECT_EQ(app_lens_focus(&r), 0);
  EXPECT_EQ(g_lens, (std::vector<std::string>{"far 3 40", "near 3 41", "near 5 0", "far 5 50", "near 5 20"}));
  app_lens_zoom_info z{};
  app_lens_focus_info f{};
  app_lens_iris_info i{};
  EXPECT_EQ(app_lens_get_info(&z), 0);
  EXPECT_EQ(app_lens_get_focus_info(&f), 0);
  EXPECT_EQ(app_lens_get_iris_info(&i), 0);
  EXPECT_EQ(z.zoom_capable, 1);
  EXPECT_EQ(z.focal_min, 670);
  // 2 and not 1: the value matches the focus bit of 0x1b left in place, whereas the iris flags
  // below come out as 1.
  EXPECT_EQ(f.focus_capable, 2);
  EXPECT_EQ(f.inf, 900u);
  EXPECT_EQ(i.iris_present, 1);
  EXPECT_EQ(i.second_iris, 1);
  EXPECT_EQ(i.range, 7);
  // Drops the lens while ops still exists, as ops is local to this test.
  lens_clear();
}

// The standby wrapper: 1 reaches slot 24, 0 the driver's leave-standby
// command; the wrapper answers 0 even when the driver refuses.
TEST(AppSensor, StandbyWrapperReachesTheDriver) {
  // Static so that the lambdas below can use it without a capture; only captureless lambdas
  // convert to the plain function pointers in SENSOR_OPS. It keeps its contents between runs of
  // the test, hence the clear.
  static std::vector<std::string> s_calls;
  s_calls.clear();
  SENSOR_OPS ops{};
  ops.get_op24 = [] {
    s_calls.push_back("standby");
    return 0;
  };
  ops.cmd = [](uint32_t code, uintptr_t, uintptr_t) {
    s_calls.push_back("cmd " + std::to_string(code));
    return -1;
  };
  ASSERT_EQ(sensor_register(&ops), 0);
  EXPECT_EQ(app_sensor_set_standby(1), 0);
  EXPECT_EQ(app_sensor_set_standby(0), 0);
  // 131077 is 0x20005, the leave-standby code. The driver answered it with -1, yet the wrapper
  // returned 0 above.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"standby", "cmd 131077"}));
  sensor_clear();
  EXPECT_EQ(app_sensor_set_standby(1), 0);  // no driver: nothing to tell
}

}  // namespace
