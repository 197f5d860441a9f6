// A bracketed set of photographs from the AV pipeline, the camcorder's
// photo path: counted single shots (the still configuration's capture
// flags bit 3 with a count of three) taken from the still preview, whose
// image modes ask the still AE for its bracketing. The still AE brackets
// with its own list {3, -32, 0, +32}; each shot is exposed with its own
// still exposure record, computes the EXIF information of its own record
// and its file writes that record: exiftool reads three exposure times one
// EV apart, each the sensor's exposure table's time of its shot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel.h"
#include "src/devices/ov5653.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/ae_program.h"
#include "src/img/aaa/still_ae.h"
#include "src/img/aaa/still_limits.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_exif.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_module.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mwcore/mw_registry.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/mw/recorder/rec_movie_rig.h"
#include "tests/mw/recorder/still_algo_fake.h"

using namespace movrig;

namespace {

constexpr int32_t S = 128;  // shutter steps per EV
constexpr int32_t kBase = 0x800;
constexpr int32_t kSh120 = 1268, kSh30 = 1012;

// The sensor as the still AE and the EXIF information read it: 128 steps
// per EV at 30 frames a second, the OV5653's own exposure table.
int f_agc_info(sensor_agc_info* o) {
  *o = sensor_agc_info{97, 16, 96, 1, {}};
  return 0;
}
int f_set(uint32_t) { return 0; }
int f_set_shutter(uint32_t, uint32_t) { return 0; }
int f_shutter_info(sensor_shutter_info* o) {
  const uint16_t w[16] = {2048, 128, 1396, kSh120, 1234, 1140, 1106, kSh30, 978, 884, 0, 2, 850, 1362, 0, 0};
  std::memcpy(o->w, w, sizeof w);
  return 0;
}
int f_status(sensor_status* o) {
  *o = sensor_status{};
  o->mode_fps = 30;
  o->fps_code = 30;
  return 0;
}

// The image-algorithm manager of the rig: the still preview's mode-6
// request and the still AE on it, the still exposure records, the exposure
// module's apply-now and the EXIF information of the image pipeline; the
// rest as the recorder tests' fake.
struct Algo {
  std::vector<uint32_t> mode6;                       // the mode-6 values asked for
  std::vector<unsigned> brackets;                    // the still AE's bracket count at each
  std::vector<std::vector<int32_t>> exposures;       // apply-now requests {shutter, AGC, iris, dgain}
  std::vector<std::pair<uint32_t, uint32_t>> exifs;  // {kind, record} computed
  std::vector<uint32_t> reads;                       // records read
};
Algo g_algo;

int algo_cmd(uint32_t code, mw_arg a, mw_arg b) {
  switch (code) {
    case MW_IA_SET_CAMERA_MODE:
      if (a == 6) {
        img_algo_prepare_mode(6, static_cast<uint32_t>(b));
        g_algo.mode6.push_back(static_cast<uint32_t>(b));
        g_algo.brackets.push_back(ae_still_bracket_count());
        // The still 3A of the still preview: the luma at the target.
        ae_still_exposure(180, 180, 100);
      }
      return 0;
    case MW_IA_GET_PREDICTED_AE:
      if (a >= IMG_STILL_AE_COUNT || b == 0) return -1;
      std::memcpy(mw_ptr<void>(b), &img_store.still.ae[a], sizeof(ae_info));
      return 0;
    case MW_IA_GET_AE_INFO:
      if (b == 0) return -1;
      std::memcpy(mw_ptr<void>(b), a == 0 ? &img_store.video.ae : &img_store.still.ae[0], sizeof(ae_info));
      return 0;
    case MW_IA_EXPOSURE_REQUEST: {
      const int32_t* w = mw_ptr<const int32_t>(b);
      if (w == nullptr) return -1;
      g_algo.exposures.push_back({w[0], w[1], w[2], w[3]});
      img_store.video.ae.shutter_index = static_cast<int16_t>(w[0]);
      img_store.video.ae.agc_index = static_cast<int16_t>(w[1]);
      img_store.video.ae.iris_index = static_cast<int16_t>(w[2]);
      img_store.video.ae.dgain = static_cast<int16_t>(w[3]);
      return 0;
    }
    case MW_IA_COMPUTE_EXIF:
      g_algo.exifs.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
      return img_exif_compute(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    case MW_IA_GET_EXIF_INFO:
      g_algo.reads.push_back(static_cast<uint32_t>(a));
      return img_exif_get_info(static_cast<uint32_t>(a), mw_ptr<void>(b));
    default: return stillfake::algo_cmd(code, a, b);
  }
}
const MW_MODULE kAlgo = {stillfake::ok, nullptr, nullptr, nullptr, nullptr, algo_cmd, nullptr};

// The first program row of 1/120 s at the base gain: the still AE's
// bracket moves the shutter there by one EV either way.
uint32_t row_120_base() {
  for (uint32_t e = 0; e < ae_program.rows; ++e) {
    const ae_row r = ae_program_row(&ae_program, e);
    if (r.shutter == kSh120 && r.gain == kBase) return e;
  }
  return 0;
}

// The still AE of the rig on the sensor above, with the bracket list of
// three one EV apart.
void still_ae_up() {
  img_store_reset();
  img_mode_reset();
  img_exif_reset();
  ov5653_build_ctl_tables();
  SENSOR_OPS s{};
  s.get_agc_info = f_agc_info;
  s.set_agc = f_set;
  s.set_shutter = f_set_shutter;
  s.get_shutter_info = f_shutter_info;
  s.get_info5 = ov5653_get_info5;
  s.get_status = f_status;
  ASSERT_EQ(sensor_register(&s), 0);
  ae_reset();
  ASSERT_EQ(ae_init(), 0);
  ae_still_set_motion_src(nullptr);
  ae_still_set_flash_timing_src(nullptr);
  ae_state.ev_index = row_120_base();
  ASSERT_NE(ae_state.ev_index, 0u);
  const uint8_t list[IMG_BRACKET_SIZE] = {3, static_cast<uint8_t>(-32), 0, 32, 0, 0};
  std::memcpy(img_store.aaa.bracket, list, sizeof list);
}

// The EXIF muxer for the type 2 files, 640 x 480 pictures.
void still_setup(const Movie& s) {
  int exif_id = -1, algo = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kAlgo, &algo), 0);
  exifmux_reset();
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_exifmux_desc()), mw_arg_of(&exif_id)), 0);
  const char16_t jpg[5] = {u'J', u'P', u'G', 0, 0};
  const rec_file_format_req_t ff{2, static_cast<uint32_t>(exif_id), 0, jpg};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, s.pipe, mw_arg_of(&ff)), 0);
  const uint32_t st[4] = {2, static_cast<uint32_t>(s.stream_id), 0, 0};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM, s.pipe, mw_arg_of(st)), 0);
  const uint32_t out[5] = {2, 640, 480, 0x403, 0};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_OUTPUT_SIZE, s.pipe, mw_arg_of(out)), 0);
}

// Waits (virtual time) until the capture's file is stored and the pipeline
// is back in preview, at most 20 s.
bool stored(uint32_t pipe, size_t from) {
  for (int i = 0; i < 2000; ++i) {
    dly_tsk(10);
    bool done = false;
    for (size_t k = from; k < g_events.size(); ++k) done = done || g_events[k] == 0xba000011u;
    if (done && state_of(pipe) == REC_PREVIEW) return true;
  }
  return false;
}

std::string copy_out(const Recording& r, const std::string& base) {
  const std::string file = fstest::scratch("rec_bracket_" + base);
  int rc = 0;
  std::remove(file.c_str());
  sh("mcopy -o -i '" + r.img + "' ::DCIM/100MEDIA/" + base + " '" + file + "' 2>&1", &rc);
  return rc == 0 ? file : std::string();
}

std::string tag(const std::string& file, const char* name) {
  int rc = 0;
  std::string v = sh("exiftool -n -s3 -" + std::string(name) + " '" + file + "'", &rc);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

std::string tail(const std::string& log) { return log.substr(log.size() > 8000 ? log.size() - 8000 : 0); }

}  // namespace

TEST(RecAvBracket, ThreeCountedShotsAreThreeJpegsOneEvApartEachWithItsOwnExif) {
  for (const char* tool : {"exiftool", "djpeg", "mcopy", "mdir", "fsck.fat"})
    ASSERT_TRUE(have(tool)) << tool
                            << " is missing (Debian packages libimage-exiftool-perl, libjpeg-turbo-progs, mtools, "
                               "dosfstools)";
  g_algo = Algo{};
  int taken = 0;
  ae_info infos[3] = {};
  int32_t preview[4] = {};
  const Recording r = record("rec_bracket", [&](Movie& s, Recording& o) {
    o.movie = false;
    still_ae_up();
    still_setup(s);
    // The preview's exposure, which each shot's own replaces for the shot.
    img_store.video.ae.shutter_index = kSh30;
    img_store.video.ae.agc_index = kBase;
    img_store.video.ae.dgain = 1024;
    preview[0] = kSh30;
    preview[1] = kBase;
    preview[3] = 1024;
    // Counted single shots, three of them: {capture flags, count, thumbnail,
    // thumbnail active height, screennail, its active size, main size,
    // qualities}.
    const uint32_t still[8] = {PHOTO_CF_COUNTED,         3, 160 | 120u << 16, 120u << 16, 0, 0, 640 | 480u << 16,
                               90 | 90u << 8 | 90u << 16};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STILL_PARAM, s.pipe, mw_arg_of(still)), 0);
    dly_tsk(20);
    for (int shot = 0; shot < 3; ++shot) {
      const size_t from = g_events.size();
      ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_4} | REC_FLAG_STILL_PREVIEW, s.pipe, 0), 0);
      if (stored(s.pipe, from)) ++taken;
    }
    std::memcpy(infos, img_store.still.ae, sizeof infos);
    EXPECT_EQ(rec_module.shot_index, 0u) << "the set is complete";
    sensor_clear();
  });
  ASSERT_EQ(taken, 3) << tail(r.log);
  // Each still preview asked for the bracket, and the still AE bracketed.
  EXPECT_EQ(g_algo.mode6, (std::vector<uint32_t>{8, 8, 8}));
  EXPECT_EQ(g_algo.brackets, (std::vector<unsigned>{3, 3, 3}));
  // L - S, L, L + S: one EV more light, the program row, one EV less.
  EXPECT_EQ(infos[1].shutter_index - infos[0].shutter_index, S);
  EXPECT_EQ(infos[2].shutter_index - infos[1].shutter_index, S);
  // Each shot exposed with its own record, the preview's exposure back
  // after it.
  ASSERT_EQ(g_algo.exposures.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const ae_info& i = infos[k];
    EXPECT_EQ(g_algo.exposures[2 * k], (std::vector<int32_t>{i.shutter_index, i.agc_index, i.iris_index, i.dgain}));
    EXPECT_EQ(g_algo.exposures[2 * k + 1], std::vector<int32_t>(preview, preview + 4));
  }
  // Each shot's EXIF information computed as a still's into its own record,
  // and each file wrote its own.
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(g_algo.exifs, (std::vector<P>{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(g_algo.reads, (std::vector<uint32_t>{0, 1, 2}));
  double seconds[3] = {};
  for (int k = 0; k < 3; ++k) {
    const std::string base = "IMAG000" + std::to_string(k + 1) + ".JPG";
    SCOPED_TRACE(base);
    const std::string f = copy_out(r, base);
    ASSERT_FALSE(f.empty()) << base;
    int rc = 0;
    const std::string v = sh("exiftool -validate -warning -a '" + f + "'", &rc);
    EXPECT_NE(v.find("Validate"), std::string::npos) << v;
    seconds[k] = std::strtod(tag(f, "ExposureTime").c_str(), nullptr);
    sensor_shutter_entry e{};
    ASSERT_EQ(ov5653_get_info5(static_cast<uint32_t>(infos[k].shutter_index), &e), 0);
    EXPECT_NEAR(seconds[k], double(e.num) / e.den, 1e-6 * seconds[k]) << "the exposure table's time of the shot";
    EXPECT_EQ(tag(f, "ISO"), std::to_string(infos[k].iso));
    EXPECT_EQ(tag(f, "ExposureIndex"), std::to_string(infos[k].iso));
    // The exposure bias is the AE configuration's, the same for the set.
    EXPECT_EQ(tag(f, "ExposureCompensation"), "0");
    std::remove(f.c_str());
  }
  // One EV apart: twice the time each step, within the table's rounding.
  EXPECT_NEAR(std::log2(seconds[0] / seconds[1]), 1.0, 0.01) << seconds[0] << " / " << seconds[1];
  EXPECT_NEAR(std::log2(seconds[1] / seconds[2]), 1.0, 0.01) << seconds[1] << " / " << seconds[2];
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}
