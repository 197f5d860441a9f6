// EXIF image information: the 132-byte record of a still and of a picture
// taken during video for a known exposure and lens state, the compute
// function table, and the record through the EXIF writer read by exiftool.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/fio/fs/ff.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_exif.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/exif/exifmux.h"
#include "tests/mw/formats/exif/exif_rig.h"

namespace {

// ---- The lens and sensor the record is computed from ---------------------------------------
struct Optics {
  uint16_t fno = 280, av = 297, focal = 670;
  uint32_t focus_point = 1234;
  uint8_t flash = 1;
  uint16_t av_max = 285;
  uint16_t steps = 32;                  // shutter steps per EV
  uint16_t exp_num = 1, exp_den = 125;  // the sensor's exposure time of every index
  uint32_t cal_width = 2592, cur_width = 1920;
  uint32_t cal_aspect = 0x403, cur_aspect = 0x1009;
  uint32_t cal_binning = 1, cur_binning = 0x10200;  // byte 1 of a word above 0xffff: 2
  uint16_t cell_w = 175;
};
Optics g_opt;

int l_info(LENS_INFO* o) {
  *o = LENS_INFO{};
  o->flash = g_opt.flash;
  o->av_max = g_opt.av_max;
  return 0;
}
int l_iris(lens_iris_status* o) {
  *o = lens_iris_status{};
  o->fno = g_opt.fno;
  o->av = g_opt.av;
  return 0;
}
int l_zoom(lens_zoom_status* o) {
  *o = lens_zoom_status{};
  o->focal = g_opt.focal;
  return 0;
}
int l_focus(lens_focus_status* o) {
  *o = lens_focus_status{};
  o->point = g_opt.focus_point;
  return 0;
}
int s_shutter_info(sensor_shutter_info* o) {
  *o = sensor_shutter_info{};
  o->w[0] = 200;
  o->w[1] = g_opt.steps;
  return 0;
}
int s_info5(uint32_t, sensor_shutter_entry* o) {
  *o = sensor_shutter_entry{0, g_opt.exp_num, g_opt.exp_den};
  return 0;
}
int s_name(sensor_name_info* o) {
  *o = sensor_name_info{};
  o->cell_w = g_opt.cell_w;
  return 0;
}
int geometry(void* out, uint32_t width, uint32_t aspect, uint32_t binning) {
  const sensor_geometry g{0, 0, width, 1000, aspect, binning};
  std::memcpy(out, &g, sizeof g);
  return 0;
}
int s_cal_geo(void* out) { return geometry(out, g_opt.cal_width, g_opt.cal_aspect, g_opt.cal_binning); }
int s_cur_geo(void* out) { return geometry(out, g_opt.cur_width, g_opt.cur_aspect, g_opt.cur_binning); }

void install_optics() {
  LENS_OPS l{};
  l.get_info = l_info;
  l.get_iris_status = l_iris;
  l.get_zoom_status = l_zoom;
  l.get_focus_status = l_focus;
  ASSERT_EQ(lens_register(&l), 0);
  SENSOR_OPS s{};
  s.get_shutter_info = s_shutter_info;
  s.get_info5 = s_info5;
  s.get_name = s_name;
  s.get_cal_geometry = s_cal_geo;
  s.get_cur_geometry = s_cur_geo;
  ASSERT_EQ(sensor_register(&s), 0);
}

// The 3A state the record reads: exposure records, AE configuration and AWB
// mode.
void set_aaa() {
  img_algo_reset();
  ae_info* still = img_store_still_ae(2);
  still->shutter_index = 200;
  still->iso = 400;
  still->flash = 1;
  ae_info* video = img_store_video_ae();
  video->shutter_index = 100;
  video->iso = 200;
  video->flash = 1;
  uint8_t* cfg = img_store.aaa.ae_cfg;
  cfg[8] = 0;                                        // centre-weighted
  store_le16(cfg + 10, static_cast<uint16_t>(-16));  // -0.5 EV
  cfg[12] = 0;                                       // picture-in-video flash mode
  cfg[14] = 1;                                       // still flash mode
  img_store.aaa_param[AAA_OFF_AWB_MODE + 4] = 3;     // a manual white balance
}

uint32_t u32(const uint8_t* r, unsigned off) { return load_le32(r + off); }
uint16_t u16(const uint8_t* r, unsigned off) { return load_le16(r + off); }

std::vector<uint8_t> expected_still() {
  std::vector<uint8_t> e(IMG_EXIF_RECORD_SIZE, 0);
  uint8_t* r = e.data();
  auto rat = [&](unsigned off, uint32_t n, uint32_t d) {
    store_le32(r + off, n);
    store_le32(r + off + 4, d);
  };
  rat(0, 1, 125);    // the sensor's time of index 200
  rat(8, 280, 100);  // F2.8
  store_le32(r + 16, 2);
  rat(20, 670, 100);
  rat(28, 1234, 100);
  store_le16(r + 40, 1);  // manual white balance
  // 35 mm: S = 1250 x 2592 x 175 x 1 / 10^8 = 5.67; (670 x 43.3 x 1024) /
  // S / 100 = 52393.7; >> 10 = 51.
  store_le16(r + 42, 51);
  rat(56, 3250, 1000);  // 200 / 32 - 3
  rat(64, 297, 100);
  store_le16(r + 72, static_cast<uint16_t>(-16));
  store_le16(r + 74, 32);
  rat(76, 285, 100);
  rat(84, 1024, 1024);  // no digital zoom
  store_le16(r + 92, 2);
  store_le16(r + 94, 23);
  std::memcpy(r + 96, "0100", 4);
  store_le16(r + 100, 1);
  store_le16(r + 102, 2);
  rat(104, 400, 1);  // exposure index: the ISO of the exposure
  store_le16(r + 112, 3);
  store_le16(r + 114, 1);
  store_le16(r + 116, 0x19);  // fired, flash mode 1
  store_le16(r + 118, 400);
  return e;
}

void in_kernel(const std::function<void()>& body) {
  exifrig::boot([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &img_algo_module, &id), 0);
    install_optics();
    set_aaa();
    g_opt = Optics{};
    body();
    lens_clear();
    sensor_clear();
  });
}

TEST(ImgExif, StillRecordFollowsTheArithmetic) {
  in_kernel([] {
    ASSERT_EQ(QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 0, 2), 0);
    std::vector<uint8_t> got(IMG_EXIF_RECORD_SIZE, 0xee);
    ASSERT_EQ(QMV_img_algo_cmd(MW_IA_GET_EXIF_INFO, 2, mw_arg_of(got.data())), 0);
    const std::vector<uint8_t> want = expected_still();
    for (unsigned i = 0; i < IMG_EXIF_RECORD_SIZE; ++i) EXPECT_EQ(got[i], want[i]) << "offset " << i;
    EXPECT_EQ(img_exif_focal_35mm, 51);
  });
}

TEST(ImgExif, PictureInVideoRecord) {
  in_kernel([] {
    ASSERT_EQ(QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 1, 4), 0);
    uint8_t r[IMG_EXIF_RECORD_SIZE];
    ASSERT_EQ(QMV_img_algo_cmd(MW_IA_GET_EXIF_INFO, 4, mw_arg_of(r)), 0);
    EXPECT_EQ(u16(r, 116), 32);  // no flash function during video
    EXPECT_EQ(u16(r, 118), 200);
    EXPECT_EQ(static_cast<int32_t>(u32(r, 56)), 100 * 1000 / 32 - 3000);
    // S = 1147 x 1920 x 175 x 2 / 10^8 = 7.7078; (670 x 43.3 x 1024) / S /
    // 100 = 38541.6; >> 10 = 37.
    EXPECT_EQ(u16(r, 42), 37);
  });
}

// A still whose record the still AE has not filled (no shutter, no ISO)
// carries the video exposure of the frame: its exposure time, shutter
// speed, ISO and exposure index, never the 8 s and ISO 0 of an empty
// record.
TEST(ImgExif, StillWithoutItsOwnExposureCarriesTheVideoExposure) {
  in_kernel([] {
    *img_store_still_ae(3) = ae_info{};
    uint8_t r[IMG_EXIF_RECORD_SIZE];
    ASSERT_EQ(img_exif_compute(0, 3), 0);
    ASSERT_EQ(img_exif_get_info(3, r), 0);
    EXPECT_EQ(static_cast<int32_t>(u32(r, 56)), 100 * 1000 / 32 - 3000);  // the video shutter index 100
    EXPECT_EQ(u16(r, 118), 200);
    EXPECT_EQ(u32(r, 104), 200u);
    EXPECT_EQ(u32(r, 108), 1u);
    // With its own exposure the still keeps it.
    ASSERT_EQ(img_exif_compute(0, 2), 0);
    ASSERT_EQ(img_exif_get_info(2, r), 0);
    EXPECT_EQ(u16(r, 118), 400);
    EXPECT_EQ(u32(r, 104), 400u);
  });
}

TEST(ImgExif, ShutterStepCountsAndTheExposureTimeIsNeverZero) {
  in_kernel([] {
    uint8_t r[IMG_EXIF_RECORD_SIZE];
    // 24 steps per EV: Tv = 200 / 24 - 3 = 5.333 (not 0).
    g_opt.steps = 24;
    ASSERT_EQ(img_exif_compute(0, 2), 0);
    ASSERT_EQ(img_exif_get_info(2, r), 0);
    EXPECT_EQ(static_cast<int32_t>(u32(r, 56)), 5333);
    EXPECT_EQ(u32(r, 60), 1000u);
    // A sensor without a time for the index: 2^-(Tv rounded) s, here 1/32.
    g_opt.exp_num = 0;
    ASSERT_EQ(img_exif_compute(0, 2), 0);
    ASSERT_EQ(img_exif_get_info(2, r), 0);
    EXPECT_EQ(u32(r, 0), 1u);
    EXPECT_EQ(u32(r, 4), 32u);
  });
}

TEST(ImgExif, FunctionTableAndRefusals) {
  in_kernel([] {
    printk_flush();
    uint8_t r[IMG_EXIF_RECORD_SIZE];
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_REG_EXIF_FUNC, 0, mw_arg_of(&img_exif_my_compute_func_still)), 0);
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 0, 2), 0);
    ASSERT_EQ(img_exif_get_info(2, r), 0);
    EXPECT_EQ(u16(r, 118), 101);
    EXPECT_EQ(u32(r, 8), 28u);  // playback defaults
    // A null function puts the default back and answers -1; the compute
    // still works.
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_REG_EXIF_FUNC, 0, 0), -1);
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 0, 2), 0);
    ASSERT_EQ(img_exif_get_info(2, r), 0);
    EXPECT_EQ(u16(r, 118), 400);
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_REG_EXIF_FUNC, 3, mw_arg_of(&img_exif_my_compute_func_pb)), -1);
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 3, 0), -1);
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 2, 6), -1);
    // Index 6 copies nothing.
    std::memset(r, 0xee, sizeof r);
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_GET_EXIF_INFO, 6, mw_arg_of(r)), -1);
    EXPECT_EQ(r[0], 0xee);
    const uint32_t pair[2] = {7, 9};
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_SET_EXIF_PAIR, 1, mw_arg_of(pair)), 0);
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_SET_EXIF_PAIR, 6, mw_arg_of(pair)), -1);
    ASSERT_EQ(img_exif_get_info(1, r), 0);
    EXPECT_EQ(u32(r, 120), 7u);
    EXPECT_EQ(u32(r, 124), 9u);
    // Playback default.
    EXPECT_EQ(QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 2, 5), 0);
    ASSERT_EQ(img_exif_get_info(5, r), 0);
    EXPECT_EQ(u32(r, 0), 1u);
    EXPECT_EQ(u32(r, 4), 60u);
    EXPECT_EQ(u16(r, 116), 32);
  });
}

// ---- Through the EXIF writer -----------------------------------------------------------------

std::map<std::string, std::string> tags(const std::string& path) {
  std::map<std::string, std::string> m;
  std::istringstream in(exifrig::sh("exiftool -s -n -ExifIFD:all " + path));
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string k = line.substr(0, colon), v = line.substr(colon + 1);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    m[k] = v;
  }
  return m;
}

TEST(ImgExif, PhotoRecordReadByExiftool) {
  ASSERT_TRUE(exifrig::need("exiftool", "libimage-exiftool-perl"));
  std::vector<uint8_t> file;
  in_kernel([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    ASSERT_EQ(QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 0, 2), 0);
    exifrig::MemFile f;
    exif_image_t im{};
    im.kind = FMT_KIND_IMAGE;
    const std::u16string name = u"A:\\DCIM\\IMG_0001.JPG";
    std::copy(name.begin(), name.end(), im.file_name);
    im.p_sink = exifrig::mem_stream();
    im.sink = exifrig::mem_context(&f);
    im.width = 640;
    im.height = 480;
    im.thumb_w = 160;
    im.thumb_h = 120;
    // The recorder's read of the record into its image context.
    im.info_present = QMV_img_algo_cmd(MW_IA_GET_EXIF_INFO, 2, mw_arg_of(&im.info)) >= 0 ? 1 : 0;
    ASSERT_EQ(im.info_present, 1u);
    exifrig::load(im, {{exifrig::dsp_jpeg(160, 120, 2), 6}, {exifrig::dsp_jpeg(640, 480, 1), 5}});
    const FMT_DESC* d = fmt_exifmux_desc();
    FMT_CONTEXT fc{FMT_KIND_IMAGE, &im, nullptr};
    ASSERT_EQ(d->open(&fc), 0);
    EXPECT_GE(d->process(&fc, EXIFMUX_MODE_THM_FULL, 1, 0), 0);
    EXPECT_EQ(d->close(&fc), 0);
    file = f.bytes;
  });
  ASSERT_FALSE(file.empty());
  const std::string path = exifrig::save("img_exif_photo.jpg", file);
  auto t = tags(path);
  EXPECT_EQ(t["ExposureTime"], "0.008");
  EXPECT_EQ(t["FNumber"], "2.8");
  EXPECT_EQ(t["FocalLength"], "6.7");
  EXPECT_EQ(t["FocalLengthIn35mmFormat"], "51");
  EXPECT_EQ(t["ISO"], "400");
  EXPECT_EQ(t["Flash"], "25");
  EXPECT_EQ(t["WhiteBalance"], "1");
  EXPECT_EQ(t["DigitalZoomRatio"], "1");
  EXPECT_EQ(t["ExposureProgram"], "2");
  EXPECT_EQ(t["MeteringMode"], "2");
  EXPECT_EQ(t["LightSource"], "23");
  EXPECT_EQ(t["ExposureCompensation"], "-0.5");
  EXPECT_EQ(t["ExposureIndex"], "400");
  // exiftool finds nothing to warn about in the photograph's metadata.
  const std::string v = exifrig::sh("exiftool -validate -warning -a " + path);
  EXPECT_EQ(v.find("Warning"), std::string::npos) << v;
}

}  // namespace
