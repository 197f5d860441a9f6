// The record application's encoding configuration and buffer plan against a
// recorder that keeps every record it is sent: the rate-control, GOP and
// video-source records of a table of record modes, qualities, drives and
// rate-control modes, and the buffer records of the plans' edges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/app/record/app_bsbuf.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/record/app_video.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/audio/audio_calib.h"
#include "src/base/printk.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_slot.h"
#include "src/mw/recorder/core/rec_vin.h"
#include "src/fio/fio_standin.h"

namespace {

struct Sent {
  uint32_t code;
  mw_arg handle;
  std::vector<uint32_t> words;
  mw_arg param;
};
std::vector<Sent> g_sent;
// The answers of the recorder's queries (by code).
struct Answers {
  int e[2] = {0, 0}, p[2] = {0, 0};
  int v = 30, a = 47, s = 1536, buf = 0, desc = 0;
  uint8_t codec = 0x20;
} g_ans;

uint32_t word_at(mw_arg p, int i) {
  uint32_t v;
  std::memcpy(&v, mw_ptr<const uint8_t>(p) + 4 * i, 4);
  return v;
}

int rec_init() { return 0; }
int rec_set(mw_arg, mw_arg, mw_arg) { return 0; }
int rec_cmd(uint32_t code, mw_arg handle, mw_arg param) {
  switch (code) {
    case 0xba0010bf: return g_ans.e[param & 1];
    case 0xba0010c0: return g_ans.p[param & 1];
    case 0xba00109b: return g_ans.v;
    case 0xba001099: return g_ans.a;
    case 0xba00109a: return g_ans.s;
    case 0xba001095: return g_ans.buf;
    case 0xba001097: return g_ans.desc;
    case 0xba001096: {
      uint32_t* out = mw_ptr<uint32_t>(param);
      out[0] = g_ans.codec;
      out[2] = 48000;
      return 0;
    }
    default: break;
  }
  Sent s{code, handle, {}, param};
  const int n = code == 0xba001060   ? 4
                : code == 0xba0010ae ? 7
                : code == 0xba0010a8 ? 5
                : code == 0xba00108b ? 3
                : code == 0xba00105a ? 2
                : code == 0xba00105e ? 5
                                     : 0;
  for (int i = 0; i < n; ++i) s.words.push_back(word_at(param, i));
  if (code == 0xba00106d) {
    // {type, stream, M, N, IDR} kept as {type, M, N, IDR, stream}.
    for (int i : {0, 2, 3, 4, 1}) s.words.push_back(word_at(param, i));
  }
  g_sent.push_back(s);
  return 0;
}
const MW_MODULE kRecorder = {rec_init, nullptr, nullptr, rec_set, nullptr, rec_cmd, nullptr};

}  // namespace

// The card manager's slots without its drivers: slot n is drive 'A' + n.
static int standin_scardmgr_get_slot_info(int slot, scardmgr_slot_info* info) {
  if (slot < 0 || slot > 15 || info == nullptr) return -1;
  *info = scardmgr_slot_info{};
  info->slot = slot;
  info->drive = static_cast<char>('A' + slot);
  return 0;
}

namespace {

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }

uint8_t g_pref[PREF_USER_SIZE];

void setup(uint32_t mode, uint8_t quality, uint8_t rc_mode, uint8_t slot) {
  mw_registry_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
  app_rec_ids_reset();
  app_rec_ids.movie = app_rec_ids.pipe = 3;
  app_rec_ids.pccam = 5;
  std::memset(g_pref, 0, sizeof g_pref);
  app_record_reset();  // the build's records, as the start-up loads them
  app_sys_status_init(g_pref);
  hxc_pref_set(pref_video_res, mode);
  gsSysStatus.video_quality = quality;
  gsSysStatus.rc_mode = rc_mode;
  gsSysCardStatus.cur_slot = slot;
  app_video_reset();
  g_ans = Answers{};
  g_sent.clear();
  g_log.clear();
  printk_reset();
  printk_set_output(capture);
}

std::vector<Sent> sent(uint32_t code) {
  std::vector<Sent> out;
  for (const Sent& s : g_sent)
    if (s.code == code) out.push_back(s);
  return out;
}

std::string logged() {
  printk_flush();
  printk_set_output(nullptr);
  return g_log;
}

// Slot numbers of the drives: 0 none, 1 the internal drive A:, 4 the card.
constexpr uint8_t kSlotA = 1, kSlotCard = 4;

struct RateCase {
  uint32_t mode;
  uint8_t quality, rc_mode, slot;
  uint32_t avg, max, min;  // stream 0
  uint32_t avg1;           // stream 1
  const char* line;        // the smart-VBR log line (nullptr: not checked)
};

class AppVideoRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(AppVideoRate, RecordsOfBothStreamsAndThePcCamera) {
  const RateCase& c = GetParam();
  setup(c.mode, c.quality, c.rc_mode, c.slot);
  ASSERT_EQ(app_set_video_bitrate(), 0);
  const auto rc = sent(0xba001060);
  ASSERT_EQ(rc.size(), 3u);
  EXPECT_EQ(rc[0].handle, 3u);
  EXPECT_EQ(rc[0].words, (std::vector<uint32_t>{c.rc_mode, c.avg, c.max, c.min}));
  EXPECT_EQ(rc[1].handle, 3u);
  EXPECT_EQ(rc[1].words[0], static_cast<uint32_t>(c.rc_mode) | 1u << 8) << "stream 1";
  EXPECT_EQ(rc[1].words[1], c.avg1);
  if (c.avg != 0 && c.rc_mode == 3) {
    // The second stream keeps the first one's proportions (in 1/32).
    EXPECT_EQ(rc[1].words[2], (c.max * 32u / c.avg) * c.avg1 / 32u);
    EXPECT_EQ(rc[1].words[3], (c.min * 32u / c.avg) * c.avg1 / 32u);
  }
  EXPECT_EQ(rc[2].handle, 5u) << "the PC camera gets stream 0's record";
  EXPECT_EQ(rc[2].words, rc[0].words);
  const std::string log = logged();
  if (c.line != nullptr) {
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, AppVideoRate,
                         ::testing::Values(
                             // Mode 2 on A: 12 - 2 = 10 Mbps, maximum + 1/8, minimum 3/4.
                             RateCase{2, 0, 3, kSlotA, 10000000, 11250000, 7500000, 700000,
                                      "smart VBR 10.0 Mbps (min: 7.5 Mbps / max: 11.2 Mbps)"},
                             // The same on the card: the table rate.
                             RateCase{2, 0, 3, kSlotCard, 12000000, 13500000, 9000000, 700000,
                                      "smart VBR 12.0 Mbps (min: 9.0 Mbps / max: 13.5 Mbps)"},
                             // Mode 7 on A also goes down by 2 Mbps; mode 1 on A does not.
                             RateCase{7, 1, 3, kSlotA, 7000000, 7875000, 5250000, 600000, nullptr},
                             RateCase{1, 1, 3, kSlotA, 12000000, 13500000, 9000000, 600000, nullptr},
                             // Another rate-control mode keeps the record's last limits (0 here).
                             RateCase{1, 1, 1, kSlotCard, 12000000, 0, 0, 600000, nullptr},
                             // Quality 2 of the high-frame-rate mode 19.
                             RateCase{19, 2, 3, kSlotCard, 4000000, 4500000, 3000000, 500000, nullptr}));

TEST(AppVideo, ATableRateOfZeroGivesFourMbps) {
  setup(8, 0, 3, kSlotCard);
  ASSERT_EQ(app_debug_set_video_bitrate(0), 0);
  ASSERT_EQ(app_set_video_bitrate(), 0);
  const auto rc = sent(0xba001060);
  ASSERT_FALSE(rc.empty());
  EXPECT_EQ(rc[0].words[1], 4000000u);
  logged();
}

// A ratio byte in 1/256 units below 256 would ask for a peak below the
// average (192: 6 of 8 Mbps); the peak is kept at the average.
TEST(AppVideo, APeakBelowTheAverageIsNeverSent) {
  setup(10, 0, 3, kSlotCard);
  app_debug_set_rc(3, 192, 50);
  ASSERT_EQ(app_debug_set_video_bitrate(320), 0);  // 8 Mbps
  ASSERT_EQ(app_set_video_bitrate(), 0);
  const auto rc = sent(0xba001060);
  ASSERT_FALSE(rc.empty());
  EXPECT_EQ(rc[0].words[1], 8000000u);
  EXPECT_EQ(rc[0].words[2], 8000000u) << "not 6,000,000";
  EXPECT_EQ(rc[0].words[3], 4000000u);
  logged();
}

// The test command's units: tenths of Mbit/s for the rate (95: 9.5 Mbps,
// its line as the fortieths' setter prints it), the rate-control mode with
// its two bytes (mode 1 stores zeros for them).
TEST(AppVideo, TheTestCommandsRateAndRateControl) {
  setup(10, 0, 3, kSlotCard);
  app_set_rc_mode(3, 0, 0);
  ASSERT_EQ(app_store_video_bitrate(95), 0);
  EXPECT_NE(logged().find("Set video bitrate:9.5 Mbps"), std::string::npos);
  ASSERT_EQ(app_set_video_bitrate(), 0);
  auto rc = sent(0xba001060);
  ASSERT_FALSE(rc.empty());
  EXPECT_EQ(rc[0].words[1], 9500000u);
  app_set_rc_mode(1, 200, 60);
  EXPECT_EQ(gsSysStatus.rc_mode, 1);
  EXPECT_EQ(gsSysStatus.rc_max_ratio, 0);
  EXPECT_EQ(gsSysStatus.rc_min_percent, 0);
  app_set_rc_mode(3, 0xff, 60);
  EXPECT_EQ(gsSysStatus.rc_max_ratio, 0xff);
  EXPECT_EQ(gsSysStatus.rc_min_percent, 60);
  g_sent.clear();
  ASSERT_EQ(app_store_video_bitrate(0xffffffffu), 0) << "kept at the largest rate";
  logged();
}

TEST(AppVideo, NothingChangesWhileRecordingOrPreRecording) {
  for (uint8_t state : {2, 3}) {
    setup(2, 0, 3, kSlotCard);
    gsSysStatus.record_state = state;
    EXPECT_EQ(app_set_video_bitrate(), 0);
    EXPECT_EQ(app_set_video_gop(), 0);
    EXPECT_EQ(app_select_bitstream_mode(), 0);
    EXPECT_TRUE(g_sent.empty()) << int(state);
    logged();
  }
}

struct GopCase {
  uint32_t mode;
  uint8_t cavlc, is_type;
  std::vector<std::vector<uint32_t>> stream0;  // every stream-0 record, in order
};

class AppVideoGop : public ::testing::TestWithParam<GopCase> {};

TEST_P(AppVideoGop, EveryApplicableStepSendsAWholeRecord) {
  const GopCase& c = GetParam();
  setup(c.mode, 0, 3, kSlotCard);
  gsSysStatus.cavlc_dec = c.cavlc;
  gsSysStatus.is_type = c.is_type;
  ASSERT_EQ(app_set_video_gop(), 0);
  const auto gop = sent(0xba00106d);
  ASSERT_EQ(gop.size(), 2 * c.stream0.size());
  for (size_t i = 0; i < c.stream0.size(); ++i) {
    EXPECT_EQ(gop[2 * i].handle, 0u);
    EXPECT_EQ(gop[2 * i].words, c.stream0[i]) << i;
    EXPECT_EQ(gop[2 * i + 1].handle, 3u);
    EXPECT_EQ(gop[2 * i + 1].words, (std::vector<uint32_t>{1, 1, 8, 32, 1})) << i;
  }
  logged();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AppVideoGop,
    ::testing::Values(GopCase{2, 0, 0, {{1, 3, 15, 60, 0}}}, GopCase{15, 1, 0, {{1, 3, 15, 60, 0}, {1, 1, 8, 32, 0}}},
                      GopCase{20, 0, 0, {{1, 3, 15, 60, 0}, {1, 7, 49, 196, 0}}},
                      GopCase{20, 0, 2, {{1, 3, 15, 60, 0}, {1, 7, 49, 196, 0}, {1, 1, 8, 32, 0}}}));

TEST(AppVideo, EncodeConfigurationRowsAndTheVideoSource) {
  setup(15, 0, 3, kSlotCard);
  app_encode_config_t cfg{};
  EXPECT_EQ(app_get_encode_config(68, &cfg), 0);
  EXPECT_EQ(cfg.width, 1280);
  EXPECT_EQ(cfg.height, 960);
  EXPECT_EQ(app_get_encode_config(69, &cfg), -1);
  // Mode 15 is listed as 432 x 240; its encode row 23 is 320 x 240.
  EXPECT_EQ(app_get_mres_attr(15), 23);
  ASSERT_EQ(app_select_video_source(1, 0, 15), 0);
  const auto src = sent(0xba0010a8);
  ASSERT_EQ(src.size(), 1u);
  EXPECT_EQ(src[0].handle, 3u);
  EXPECT_EQ(src[0].words, (std::vector<uint32_t>{1, 0, 320u | 240u << 16, 1u | 1u << 16, 0x403}));
  EXPECT_EQ(sent(0xba00105e).size(), 1u) << "the second view first";
  // The high-frame-rate mode 20: 432 x 240 at 100 frames a second.
  g_sent.clear();
  hxc_pref_set(pref_video_res, 20);
  ASSERT_EQ(app_select_video_source(1, 0, 20), 0);
  EXPECT_EQ(sent(0xba0010a8)[0].words, (std::vector<uint32_t>{1, 0, 432u | 240u << 16, 100u | 1u << 16, 0x1009}));
  const std::string log = logged();
  EXPECT_NE(log.find("No such encode config 69"), std::string::npos) << log;
}

// A sensor whose still table rows are {n, width, height, shape, word 4}.
uint32_t g_still_rows[HXC_STILL_MENU_CHOICES * 5];
void* still_rows() { return g_still_rows; }

// The photo configuration: a 160 x 120 thumbnail; the screennail 960 wide
// and as high as the shape gives (the argument's, or with 0 the photo
// resolution's row's), sent enabled; that row as the post-processing
// set-up, its byte 17 cleared in the copy the recorder gets.
TEST(AppPhotoConfig, TheScreennailFollowsTheShapeAndTheStillRowIsThePostProcessing) {
  setup(2, 0, 3, kSlotCard);
  app_sensor_t sensor{};
  sensor.get_still_table = still_rows;
  ASSERT_EQ(app_register_sensor_record(&sensor), 0);
  const uint32_t row = HXC_Sensor_Get_Still_Index(hxc_pref_get(pref_photo_res));
  ASSERT_LT(row, static_cast<uint32_t>(HXC_STILL_MENU_CHOICES));
  struct Case {
    int arg;
    uint32_t row_shape, height;
  };
  for (const Case& c : {Case{0x302, 0x403, 640}, Case{0x1009, 0x403, 540}, Case{0x403, 0x1009, 720},
                        Case{0x777, 0x302, 720}, Case{0, 0x1009, 540}, Case{0, 0x302, 640}, Case{0, 0x403, 720}}) {
    SCOPED_TRACE(testing::Message() << "shape " << c.arg << ", row's " << c.row_shape);
    const uint32_t r[5] = {row, 2592, 1944, c.row_shape, 0x01010101u};
    std::memcpy(g_still_rows + row * 5, r, sizeof r);
    g_sent.clear();
    gsSysStatus.thumb_width = gsSysStatus.thumb_height = 0;
    App_Func_Set_Photo_Config(c.arg);
    EXPECT_EQ(gsSysStatus.thumb_width, 160);
    EXPECT_EQ(gsSysStatus.thumb_height, 120);
    EXPECT_EQ(gsSysStatus.screennail_width, 960);
    EXPECT_EQ(gsSysStatus.screennail_height, c.height);
    const auto on = sent(0xba0010b8), size = sent(0xba00105a), post = sent(0xba00105e);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].param, 1u);
    ASSERT_EQ(size.size(), 1u);
    EXPECT_EQ(size[0].words, (std::vector<uint32_t>{960, c.height}));
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0].handle, 3u) << "the record pipe's recorder";
    EXPECT_EQ(post[0].words, (std::vector<uint32_t>{row, 2592, 1944, c.row_shape, 0x01010001u}));
    EXPECT_EQ(g_still_rows[row * 5 + 4], 0x01010101u) << "the sensor's row itself is kept";
  }
  const app_sensor_t none{};
  app_register_sensor_record(&none);
}

TEST(AppVideo, BitstreamModeByRecordMode) {
  struct Case {
    uint32_t mode;
    uint8_t cavlc, dual_ok;
    uint32_t dual_pref;
    uint8_t want;
  };
  for (const Case& c : {Case{20, 1, 1, 1, 1}, Case{11, 1, 0, 0, 2}, Case{15, 1, 1, 1, 2}, Case{2, 0, 1, 1, 4},
                        Case{2, 0, 1, 0, 1}, Case{11, 0, 0, 0, 1}}) {
    setup(c.mode, 0, 3, kSlotCard);
    gsSysStatus.cavlc_dec = c.cavlc;
    gsSysStatus.dual_stream_ok = c.dual_ok;
    hxc_pref_set(pref_dual_stream, c.dual_pref);
    ASSERT_EQ(app_select_bitstream_mode(), 0);
    EXPECT_EQ(gsSysStatus.bitstream_mode, c.want) << c.mode;
    logged();
  }
}

// The split set-up: split mode 2 to the movie recorder, then the
// threshold of the split size to the record pipe; nothing during a
// pre-record or recording.
TEST(AppVideo, TheSplitSizeGivesItsThreshold) {
  struct Case {
    uint8_t size;
    uint32_t threshold;
    const char* line;
  };
  for (const Case& c : {Case{0, 950, "Split: 1G"}, Case{1, 950, "Split: 1G"}, Case{2, 1900, "Split: 2G"},
                        Case{3, 3750, "Split: 4G"}, Case{9, 3750, "Split: 4G"}}) {
    setup(2, 0, 3, kSlotCard);
    gsSysStatus.split_size = c.size;
    ASSERT_EQ(app_set_split(), 0);
    ASSERT_EQ(g_sent.size(), 2u) << int(c.size);
    EXPECT_EQ(g_sent[0].code, 0xba001062u);
    EXPECT_EQ(g_sent[0].param, 2u);
    EXPECT_EQ(g_sent[1].code, 0xba00106eu);
    EXPECT_EQ(g_sent[1].handle, 3u);
    EXPECT_EQ(g_sent[1].param, c.threshold) << int(c.size);
    const std::string log = logged();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  setup(2, 0, 3, kSlotCard);
  gsSysStatus.record_state = 3;
  EXPECT_EQ(app_set_split(), 0);
  EXPECT_EQ(app_set_bitstream_mode(), 0);
  EXPECT_TRUE(g_sent.empty());
  logged();
}

// The bitstream mode of the record mode is chosen and sent; the time
// lapse's reset goes out only with time lapse off; the PC camera's
// preview window record.
TEST(AppVideo, BitstreamModeTimeLapseAndThePcCameraWindow) {
  setup(20, 0, 3, kSlotCard);
  EXPECT_EQ(app_set_bitstream_mode(), 0);
  auto bs = sent(0xba0010b0);
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_EQ(bs[0].handle, 3u);
  EXPECT_EQ(bs[0].param, 1u);
  g_sent.clear();
  hxc_pref_set(pref_time_lapse, 2);
  EXPECT_EQ(app_time_lapse(), 0);
  EXPECT_TRUE(sent(0xba001070).empty());
  hxc_pref_set(pref_time_lapse, 0);
  EXPECT_EQ(app_time_lapse(), 0);
  const auto lapse = sent(0xba001070);
  ASSERT_EQ(lapse.size(), 1u);
  EXPECT_EQ(lapse[0].param, 0u);
  app_pccam_set_preview_window(640, 480);
  const auto win = sent(0xba00108b);
  ASSERT_EQ(win.size(), 1u);
  EXPECT_EQ(win[0].handle, 5u);
  EXPECT_EQ(win[0].words, (std::vector<uint32_t>{1, 640, 480}));
  // Maker data only for the MP4, MOV and AVI codes.
  EXPECT_EQ(app_video_set_makernote_info(1, nullptr), -1);
  EXPECT_EQ(app_video_disable_makernote_info(22, 0), -1);
  const std::string log = logged();
  EXPECT_NE(log.find("app_set_bitstream_mode()"), std::string::npos) << log;
  EXPECT_NE(log.find("app_video_set_makernote_info(): unknown format!!!"), std::string::npos) << log;
  EXPECT_NE(log.find("app_video_disable_makernote_info(): unknown format!!!"), std::string::npos) << log;
}

// ---- the buffer plan ----

std::vector<std::vector<uint32_t>> plan(int mode, uint32_t r0, uint32_t r1) {
  g_sent.clear();
  app_plan_iav_buffer(mode, r0, r1);
  std::vector<std::vector<uint32_t>> out;
  for (const Sent& s : sent(0xba0010ae)) out.push_back(s.words);
  return out;
}

// U = B + 3 a s: with a = 1 and s = 0 the audio adds nothing and U = R0 / 8.
void one_stream(uint32_t buf, uint32_t desc) {
  setup(2, 0, 3, kSlotCard);
  g_ans.a = 1;
  g_ans.s = 0;
  g_ans.buf = static_cast<int>(buf);
  g_ans.desc = static_cast<int>(desc);
}

TEST(AppBsBuf, OneStreamHoldsFortySecondsWithAThirtySecondThreshold) {
  one_stream(40000000, 1000000);
  const auto recs = plan(1, 8000000, 0);  // B = U = 1,000,000 bytes a second
  ASSERT_EQ(recs.size(), 2u);
  // T = 400 tenths; 40,000,000 rounded down to 16 KiB; (400 - 100) x B / 10.
  EXPECT_EQ(recs[0][0], 0u);
  EXPECT_EQ(recs[0][1], 40000000u / 16384u * 16384u);
  EXPECT_EQ(recs[0][2], 30000000u);
  EXPECT_EQ(recs[0][5], 3u);
  // Descriptors: F = 32 x 3 + 32 x 30 = 1056, A = 1,000,000 / 1056 = 946, cut to 60.
  EXPECT_EQ(recs[0][3], (32u * 30u * 60u + 1024u) / 1024u * 1024u);
  EXPECT_EQ(recs[0][4], 32u * 30u * 59u);
  logged();
}

TEST(AppBsBuf, ThresholdEdgesAtTwentyAndTwoSeconds) {
  struct Case {
    uint32_t buf;
    uint32_t thr;
  };
  // T = 200 (not above 200): (T - 10) x B / 10; T = 20: nothing held back.
  for (const Case& c : {Case{20000000, 19000000}, Case{20100000, 10100000}, Case{2000000, 0}}) {
    one_stream(c.buf, 100000);
    const auto recs = plan(1, 8000000, 0);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0][2], c.thr) << c.buf;
    const std::string log = logged();
    EXPECT_EQ(log.find("IAV buffer is not enough") != std::string::npos, c.thr == 0) << log;
  }
}

TEST(AppBsBuf, TheSmallCavlcPlanAtTenSecondsAndASmallBuffer) {
  // Mode 2: T = 10 (BUF - 3 MiB) / U with U = (R0 + 1024 V) / 8.
  const uint32_t r0 = 8000000u - 1024u * 30u;  // B = 1,000,000
  struct Case {
    uint32_t extra;  // BUF - 3 MiB
    uint32_t t;
  };
  for (const Case& c : {Case{10000000, 100}, Case{10100000, 101}}) {
    one_stream(0x300000u + c.extra, 1000000);
    const auto recs = plan(2, r0, 0);
    ASSERT_EQ(recs.size(), 3u);
    // E = ((T x 30 x 128 / 10) / 16 KiB + 1) x 16 KiB; at T = 100 the
    // one-second thresholds, above it the two-second ones.
    const uint32_t e = (c.t * 30u * 128u / 10u / 16384u + 1u) * 16384u;
    EXPECT_EQ(recs[0][1], e);
    EXPECT_EQ(recs[0][2], c.t > 100 ? e - 256u * 30u : e - 128u * 30u);
    const uint32_t d = (c.t * 1000000u / 10u - e) / 16384u * 16384u;
    EXPECT_EQ(recs[1][1], d);
    EXPECT_EQ(recs[1][2], c.t > 100 ? d - 2u * (r0 / 8u) : d - r0 / 8u);
    logged();
  }
  // A side buffer larger than the time the buffer holds: the main
  // buffer's threshold is 0, not a wrapped size.
  one_stream(0x300000u + 1000000u, 1000000);
  auto recs = plan(2, r0, 0);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1][2], 0u);
  logged();
  // A buffer smaller than the 3 MiB held back plans empty buffers, not
  // wrapped sizes of gigabytes.
  one_stream(0x200000u, 1000000);
  recs = plan(2, r0, 0);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1][1], 0u);
  EXPECT_LT(recs[0][1], 0x300000u);
  logged();
}

TEST(AppBsBuf, ARecorderAnsweringZeroPlansNothing) {
  one_stream(40000000, 1000000);
  g_ans.v = 0;
  EXPECT_EQ(plan(1, 8000000, 0).size(), 0u);
  g_ans.v = 30;
  g_ans.a = 0;
  EXPECT_EQ(plan(1, 8000000, 0).size(), 0u);
  // An extra stream without an interval is left out.
  g_ans.a = 1;
  g_ans.e[0] = 1;
  g_ans.p[0] = 0;
  EXPECT_EQ(plan(1, 8000000, 0).size(), 2u);
  logged();
}

TEST(AppBsBuf, AudioBufferOfTheAacCodec) {
  // a = 47 units a second of s = 1536 bytes: P = 3 x 47 x 1536 = 216,576.
  setup(2, 0, 3, kSlotCard);
  g_ans.buf = 40000000;
  g_ans.desc = 1000000;
  const auto recs = plan(1, 8000000, 0);
  ASSERT_EQ(recs.size(), 2u);
  const uint32_t p = 3u * 47u * 1536u, u = 1000000u + p;
  uint32_t t = 10u * 40000000u / u;
  const uint32_t i = (32u * 30u * 60u + 1024u) / 1024u * 1024u;
  const uint32_t limit = 10u * ((1000000u - i) / (32u * 3u * 47u));
  if (t > limit) t = limit;
  const uint32_t xa = p * (t / 10u);
  EXPECT_EQ(recs[1][0], 2u);
  EXPECT_EQ(recs[1][1], xa);
  EXPECT_EQ(recs[1][2], t > 100 ? xa - 2u * (p / 8u) : xa - p / 8u);
  EXPECT_EQ(recs[1][5], 1u);
  logged();
}

// The whole buffer becomes the still-capture buffer: 0x1234567 bytes
// rounded down to 16 KiB is 0x1234000, a descriptor area of 0x12345 to
// 1 KiB 0x12000.
TEST(AppRecSelect, TheRawCaptureBufferIsTheWholeBufferRounded) {
  setup(2, 0, 3, kSlotCard);
  g_ans.buf = 0x1234567;
  g_ans.desc = 0x12345;
  ASSERT_EQ(app_rec_set_raw_capture_buf(3), 0);
  const auto recs = sent(0xba0010ae);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].words, (std::vector<uint32_t>{4, 0x1234000, 0x1234000, 0x12000, 0, 2, 0}));
  g_ans.buf = -1;
  g_sent.clear();
  EXPECT_EQ(app_rec_set_raw_capture_buf(3), -1);
  EXPECT_TRUE(sent(0xba0010ae).empty());
  logged();
}

}  // namespace

namespace {

std::vector<uint32_t> source_modes() {
  std::vector<uint32_t> modes;
  for (const Sent& s : sent(0xba0010a8)) modes.push_back(s.words[0]);
  return modes;
}
uint32_t g_yuv_mode = 0;
int g_yuv_answer = 0;
int yuv_get_mode(mw_arg out, mw_arg, mw_arg) {
  if (g_yuv_answer == 0) *mw_ptr<uint32_t>(out) = g_yuv_mode;
  return g_yuv_answer;
}
int g_hook_calls = 0;
int ext_hook_handles(uint8_t* vin, uint8_t* source) {
  ++g_hook_calls;
  *vin = 9;  // the hook's changes do not stay
  *source = 9;
  return 0;
}
int ext_hook_declines(uint8_t*, uint8_t*) {
  ++g_hook_calls;
  return -1;
}

}  // namespace

// The video source selected again: a sensor mode once; nothing while a
// capture is open; an external source once more after the hook handled it,
// then the YUV source's mode m as VIN mode m + 100 when it differs (0xff
// and failed queries change nothing).
TEST(AppVideo, SyncSourceSelectsAgainAndFollowsTheYuvSource) {
  struct Case {
    uint8_t vin;
    uint32_t gflags;
    app_ext_source_fn hook;
    int yuv_answer;
    uint32_t yuv_mode;
    std::vector<uint32_t> selected;
    uint8_t vin_after;
    int hook_calls;
  };
  const Case kCases[] = {
      {1, 0, ext_hook_handles, 0, 7, {1}, 1, 0},
      {1, 0x1, ext_hook_handles, 0, 7, {}, 1, 0},
      {105, 0, nullptr, 0, 7, {105}, 105, 0},
      {105, 0, ext_hook_declines, 0, 7, {105}, 105, 1},
      {105, 0, ext_hook_handles, 0, 7, {105, 105, 107}, 107, 1},
      {105, 0, ext_hook_handles, 0, 5, {105, 105}, 105, 1},
      {105, 0, ext_hook_handles, 0, 155, {105, 105}, 105, 1},  // 255: none
      {105, 0, ext_hook_handles, -1, 7, {105, 105}, 105, 1},
  };
  for (const Case& c : kCases) {
    setup(15, 0, 3, kSlotCard);
    gsSysStatus.input_source = c.vin;
    gsSysStatus.vin_channel = 2;
    app_record_get(APP_REC)->gflags = c.gflags;
    app_set_ext_source_hook(c.hook);
    mw_arg hooks[MW_HOOK_WORDS] = {};
    hooks[20] = reinterpret_cast<mw_arg>(&yuv_get_mode);
    ASSERT_EQ(mw_hooks_set(hooks), 0);
    g_yuv_mode = c.yuv_mode;
    g_yuv_answer = c.yuv_answer;
    g_hook_calls = 0;
    EXPECT_EQ(app_vin_sync_source(), 0);
    EXPECT_EQ(source_modes(), c.selected) << int(c.vin) << " " << c.yuv_mode;
    EXPECT_EQ(gsSysStatus.input_source, c.vin_after);
    EXPECT_EQ(gsSysStatus.vin_channel, 2);
    EXPECT_EQ(g_hook_calls, c.hook_calls);
    app_record_get(APP_REC)->gflags = 0;
    app_set_ext_source_hook(nullptr);
    mw_hooks_clear();
    logged();
  }
}

// The audio levels: the power meter's levels of the two channels in dB
// below full scale (a full-scale left, a silent right), the right one
// answered.
TEST(AppAudio, InputLevelsOfBothChannels) {
  uint32_t prm[8] = {};
  prm[3] = 0xffffffffu;  // left: full scale
  prm[6] = 0;            // right: silence
  audio_effect_t fx{};
  fx.param = prm;
  ain_pwr_meter_store(&fx);
  int32_t out[2] = {1, 1};
  EXPECT_EQ(app_ain_get_levels(out), -59);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], -59);
}

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.scardmgr_get_slot_info = standin_scardmgr_get_slot_info;
  fio_set_standin(s);
  return true;
}();
