// The movie-format set-up and the audio encoding reach the recorder as the
// commands and records the binding table gives, in order; the camera's
// identity and the capture's maker note reach the still muxer as its tag
// commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/app/record/app_makernote.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/byteorder.h"
#include "src/devices/lens.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_code.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/av/rec_av.h"

namespace {

std::vector<std::string> g_log;
bool g_refuse_0b = false;

std::string u8(const char16_t* s) {
  std::string o;
  for (; s && *s; ++s) o += static_cast<char>(*s);
  return o;
}

int rec_init() { return 0; }
int rec_set(mw_arg, mw_arg id, mw_arg value) {
  g_log.push_back("set " + std::to_string(id - 0xba002000) + "=" + std::to_string(value));
  return g_refuse_0b && id == 0xba00200b ? -1 : 0;
}
int rec_cmd(uint32_t code, mw_arg handle, mw_arg param) {
  // The recorder's records: 32-bit words, the track record with the
  // extension's address.
  const uint32_t* w = mw_ptr<const uint32_t>(param);
  std::string s = std::to_string(code - 0xba001000) + " h" + std::to_string(handle) + " {";
  if (code == 0xba001067) {
    const auto* r = mw_ptr<const rec_file_format_req_t>(param);
    g_log.push_back(s + std::to_string(r->type) + "," + std::to_string(r->format) + "," + std::to_string(r->stream) +
                    "," + u8(r->name) + "}");
    return 7;
  }
  const int n = code == 0xba001068 ? 6 : code == 0xba0010ad ? 3 : 4;
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += std::to_string(static_cast<long long>(w[i]));
  }
  g_log.push_back(s + "}");
  return 7;
}
const MW_MODULE kRecorder = {rec_init, nullptr, nullptr, rec_set, nullptr, rec_cmd, nullptr};

void setup() {
  mw_registry_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
  app_rec_ids_reset();
  app_rec_ids.movie = 11;
  app_rec_ids.photo = 12;
  app_rec_ids.sound = 13;
  app_rec_ids.pccam = 14;
  for (int i = 0; i < APP_FMT_COUNT; ++i) app_rec_ids.fmt[i] = 20 + i;
  for (int i = 0; i < APP_IO_COUNT; ++i) app_rec_ids.io[i] = 40 + i;
  g_log.clear();
  g_refuse_0b = false;
}

TEST(AppMuxFormat, AviMoviesBindMoviePhotoAndThumbnailFiles) {
  setup();
  EXPECT_EQ(app_set_mux_format(1, 25), 7);
  // AVI muxer 23, EXIF 25, file I/O 40, asynchronous I/O 41.
  const std::vector<std::string> want = {"set 2=1",
                                         "set 3=1",
                                         "set 11=0",
                                         "103 h11 {1,23,0,AVI}",
                                         "111 h11 {1,41,0,40}",
                                         "173 h11 {0,524288,4}",
                                         "103 h11 {1,23,1,AVI}",
                                         "111 h11 {1,41,1,40}",
                                         "173 h11 {1,262144,2}",
                                         "103 h11 {2,25,1,JPG}",
                                         "103 h12 {2,25,1,JPG}",
                                         "111 h11 {2,41,1,40}",
                                         "111 h12 {2,41,1,40}",
                                         "103 h11 {7,25,1,JPG}",
                                         "111 h11 {7,40,1,40}",
                                         "103 h11 {8,25,1,THM}",
                                         "111 h11 {8,40,1,40}",
                                         "103 h11 {4,25,1,JPG}",
                                         "111 h11 {4,40,1,40}",
                                         "103 h11 {9,25,1,JPG}",
                                         "111 h11 {9,40,1,40}"};
  EXPECT_EQ(g_log, want);
}

TEST(AppMuxFormat, SoundPcCameraUnknownAndRefusedFormats) {
  setup();
  EXPECT_EQ(app_set_mux_format(5, 22), 7);  // WAV muxer 24 for the sound recorder
  EXPECT_EQ(g_log, (std::vector<std::string>{"set 2=1", "set 3=1", "103 h13 {5,24,0,WAV}", "111 h13 {5,41,0,0}"}));
  setup();
  EXPECT_EQ(app_set_mux_format(3, 15), 7);  // custom muxer 26 on the PC-camera stream 42
  EXPECT_EQ(g_log,
            (std::vector<std::string>{"set 2=1", "set 3=1", "set 11=0", "103 h14 {3,26,0,EXT}", "111 h14 {3,42,0,0}"}));
  setup();
  EXPECT_EQ(app_set_mux_format(2, 8), 0);  // format 8 of another file type binds nothing
  EXPECT_EQ(g_log, (std::vector<std::string>{"set 2=1", "set 3=1"}));
  setup();
  EXPECT_EQ(app_set_mux_format(1, 99), -1);
  EXPECT_TRUE(g_log.empty());
  setup();
  g_refuse_0b = true;
  EXPECT_EQ(app_set_mux_format(1, 3), -1);  // refused before any track is bound
  EXPECT_EQ(g_log, (std::vector<std::string>{"set 2=1", "set 3=1", "set 11=0"}));
}

TEST(AppMuxFormat, AudioEncodeGoesToHandleZero) {
  setup();
  EXPECT_EQ(app_set_audio_encode(0x60, 0, 48000, 2), 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"104 h0 {96,0,48000,2,16,128000}"}));
}

// The still muxer's tag commands as they arrive.
std::vector<std::string> g_tags;
int still_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h != nullptr || code != MW_FMT_EXIF_SET_TAG) return -1;
  const auto* r = mw_ptr<const exifmux_tag_req_t>(param);
  std::string text(static_cast<const char*>(r->data), r->count);
  g_tags.push_back(std::to_string(r->code) + " " + std::to_string(r->count) + " " + std::to_string(r->value) + " " +
                   text.substr(0, text.find('\0')) +
                   (text.find_first_not_of('\0', text.find('\0')) == std::string::npos ? "" : "?"));
  return 0;
}
int still_init() { return 0; }
const FMT_DESC kStill = {still_init, nullptr, nullptr, nullptr, nullptr,
                         still_func, nullptr, nullptr, nullptr, nullptr};

// The start-up's identity: Make the maker's name and Model "DV", 32 bytes
// each with nothing behind the text, to the still muxer the application
// registered.
TEST(AppMuxFormat, TheCamerasIdentityGoesToTheStillMuxersMakeAndModel) {
  mw_registry_reset();
  app_rec_ids_reset();
  int id = -1;
  ASSERT_EQ(QMV_format_cmd(mw_cmd(MW_MOD_FORMAT, MW_REG_REGISTER), mw_arg_of(&kStill), mw_arg_of(&id)), 0);
  app_rec_ids.fmt[APP_FMT_EXIF] = id;
  g_tags.clear();
  HXC_Set_Makernote_Identity();
  EXPECT_EQ(g_tags, (std::vector<std::string>{"271 32 0 Tessarine", "272 32 0 DV"}));
}

}  // namespace

// ---- the capture's maker note -------------------------------------------

// An image-algorithm module that answers the still pipeline's exposure
// information and the focus statistics with the test's numbers, and a lens
// whose focus and zoom status are the test's.
ae_info g_ae{};
uint16_t g_af_first[40] = {};
uint32_t g_ae_pipeline = 0xffffffffu;
int ia_cmd(uint32_t code, mw_arg a, mw_arg b) {
  if (code == MW_IA_GET_AE_INFO2) {
    g_ae_pipeline = static_cast<uint32_t>(a);
    std::memcpy(mw_ptr<void>(b), &g_ae, sizeof g_ae);
    return 0;
  }
  if (code == MW_IA_GET_AF_STAT) {
    // Columns, rows, the tile count, then the first array of 40 values;
    // the other arrays hold values that are not summed.
    uint8_t* out = mw_ptr<uint8_t>(a);
    out[0] = 8;
    out[1] = 5;
    out[2] = 40;
    for (unsigned i = 0; i < 40; ++i) store_le16(out + 6 + 2 * i, g_af_first[i]);
    for (unsigned i = 40; i < 240; ++i) store_le16(out + 6 + 2 * i, 7777);
    return 0;
  }
  return -1;
}
int ia_init() { return 0; }
const MW_MODULE kImgAlgo = {ia_init, nullptr, nullptr, nullptr, nullptr, ia_cmd, nullptr};

lens_focus_status g_focus{};
lens_zoom_status g_zoom{};
int focus_status(lens_focus_status* out) {
  *out = g_focus;
  return 0;
}
int zoom_status(lens_zoom_status* out) {
  *out = g_zoom;
  return 0;
}

// The maker note of a photograph: the preference version, the still
// pipeline's exposure fields 0, 1, 2, 3 and 5 (signed where they are),
// the lens's focus point, far and near points, the sum of the first 40
// focus values and the zoom point, as item 270 of 256 bytes with nothing
// behind the text.
TEST(AppMakernote, TheCapturesExposureAndFocusGoToItem270) {
  mw_registry_reset();
  app_rec_ids_reset();
  int id = -1;
  ASSERT_EQ(QMV_format_cmd(mw_cmd(MW_MOD_FORMAT, MW_REG_REGISTER), mw_arg_of(&kStill), mw_arg_of(&id)), 0);
  app_rec_ids.fmt[APP_FMT_EXIF] = id;
  int ia_id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kImgAlgo, &ia_id), 0);
  static LENS_OPS ops;
  std::memset(&ops, 0, sizeof ops);
  ops.get_focus_status = focus_status;
  ops.get_zoom_status = zoom_status;
  ASSERT_EQ(lens_register(&ops), 0);
  struct Case {
    ae_info ae;
    uint16_t af_each;
    lens_focus_status focus;
    lens_zoom_status zoom;
    const char* want;
  };
  const Case cases[] = {
      {{1200, 34, 1021, 310, 7, 1024, 100, 0, 0, {}},
       250,
       {512, 900, 30, 0, 0, 0, 0, 0},
       {480, 1415, 0, 0, 0, 0},
       "270 256 0 833,1200,34,1021,310,1024,512,900,30,10000,1415"},
      {{0, 0, -12, -3, 0, 2048, 0, 0, 0, {}},
       0,
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0},
       "270 256 0 833,0,0,-12,-3,2048,0,0,0,0,0"},
      {{65535, 1, 0, 0, 0, 0, 0, 0, 0, {}},
       65535,
       {3, 2, 1, 0, 0, 0, 0, 0},
       {0, 77, 0, 0, 0, 0},
       "270 256 0 833,65535,1,0,0,0,3,2,1,2621400,77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    g_ae = c.ae;
    for (uint16_t& v : g_af_first) v = c.af_each;
    g_focus = c.focus;
    g_zoom = c.zoom;
    g_tags.clear();
    EXPECT_EQ(app_makernote_write_capture(), 0);
    EXPECT_EQ(g_tags, (std::vector<std::string>{c.want}));
    EXPECT_EQ(g_ae_pipeline, 1u) << "the still pipeline's exposure";
  }
  lens_clear();
}
