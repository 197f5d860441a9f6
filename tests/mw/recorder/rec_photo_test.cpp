// Photographs end to end: the photo pipe driven through the recorder's
// commands (preview, shutter, back to preview) with the DSP model's still
// path, the photo state machine on its still events, the photo mux handler,
// the DCF database, the file stream and the EXIF muxer writing to a card
// image that exiftool, djpeg and fsck.fat check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "sim/hal/hal_host.h"
#include "sim/soc/board_io.h"
#include "sim/soc/gpio.h"
#include "sim/soc/stepper.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/ssg.h"
#include "src/fio/nand/nand_layout.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_capture_seq.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/photo/rec_flash.h"
#include "src/mw/recorder/photo/rec_pbcap.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "src/mw/system/mw_resmgr.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/mw/recorder/still_algo_fake.h"
#include "tests/mw/recorder/still_source.h"
#include "tests/support/shell_out.h"

namespace {

std::string sh(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }
bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
bool have_tools() {
  for (const char* t : {"exiftool", "djpeg", "fsck.fat", "mcopy", "mdir"})
    if (!have(t)) return false;
  return true;
}
const char* kTools =
    "needs exiftool (libimage-exiftool-perl), djpeg (libjpeg-turbo-progs), fsck.fat (dosfstools), mcopy and mdir "
    "(mtools)";

std::vector<uint32_t> g_events;
int collect(uint32_t code, uint32_t, uint32_t) {
  g_events.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kListener = {0xff, 0xffff, collect};
// The photo pipe's state messages from a position on.
std::vector<int> trace(size_t from) {
  std::vector<int> t;
  for (size_t i = from; i < g_events.size(); ++i)
    if ((g_events[i] & 0xffffff00u) == REC_EVT_STATE && (g_events[i] & 0xff) < 0x10) t.push_back(g_events[i] & 0xff);
  return t;
}

// ---- the image pipeline's part: the sensor's mode and the video input in
// the video mode ----
constexpr uint16_t kVinW = 1280, kVinH = 720;
int ok() { return 0; }
std::vector<uint32_t> g_sensor_codes;  // the still post-processing's sensor commands
int sensor_cmd(uint32_t code, mw_arg a, mw_arg) {
  if (code >= 0xb6001122 && code <= 0xb6001124) g_sensor_codes.push_back(code);
  if (code == 0xb6001010 && a != 0) {
    auto* info = mw_ptr<img_sensor_mode_info_t>(a);
    *info = img_sensor_mode_info_t{};
    info->width = kVinW;
    info->height = kVinH;
    info->rate_code = 1;
    return 0;
  }
  if (code != 0xb60010ea || a != 0) return 0;  // (1, ...) is the still window
  dsp_video_preprocessing_rec pre{};
  pre.vin_rate_code = pre.main_rate_code = 1;
  pre.vidcap_w = pre.main_w = pre.encode_w = kVinW;
  pre.vidcap_h = pre.main_h = pre.encode_h = kVinH;
  pre.vdsp_int_factor = 1;
  if (set_video_preproc(&pre) < 0) return -1;
  return polling_dsp_enc_op_mode(VIDEO_MODE);
}
const MW_MODULE kSensor = {ok, nullptr, nullptr, nullptr, nullptr, sensor_cmd, nullptr};

void dsp_up() {
  ASSERT_TRUE(hal_host::place_default(*sim::Machine::current())) << hal_host::default_image_path();
  mem_map_init();
  hal_load();
  iav_cmd_reset();
  iav_dbg_reset();
  iav_task_reset();
  iav_vout_reset();
  iav_enc_api_reset();
  iav_enc_still_reset();
  iav_capture_reset();
  iavobj_reset();
  dsp_ctl_reset();
  ucld_reset();
  flash_set_boot_flags(1);
  ucld_init();
  ASSERT_EQ(iav_tasks_init(0xc2800000u, 0x5800000u, 5u << 20), 0);
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
}

struct Pipe {
  int format_id = -1, stream_id = -1;
  uint32_t pipe = 0;
};

void recorder_up(Pipe* s) {
  ASSERT_EQ(mw_msgmgr_init(), 0);
  ASSERT_GE(mw_msgmgr_add_listener(&kListener), 0);
  str_fio_reset();
  ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_fio_desc()), mw_arg_of(&s->stream_id)), 0);
  exifmux_reset();
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_exifmux_desc()), mw_arg_of(&s->format_id)), 0);
  mw_resmgr_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_STMGR, &mw_resmgr_module, &id), 0);
  ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kSensor, &id), 0);
  ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &stillfake::kAlgo, &id), 0);
  // The screennail as the second image of an MP index, as the camcorder
  // sets the EXIF muxer up.
  ASSERT_EQ(fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_MPF_MODE, 2), 0);
  rec_module_reset();
  rec_photo_reset();
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &rec_mw_module, &id), 0);
  uint32_t kind = 0;
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_photo_impl), mw_arg_of(&kind)), 0);
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_CREATE_PIPE, kind, mw_arg_of(&s->pipe)), 0);
  const char16_t ext[5] = {u'J', u'P', u'G', 0, 0};
  const rec_file_format_req_t ff{2, static_cast<uint32_t>(s->format_id), 0, ext};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, s->pipe, mw_arg_of(&ff)), 0);
  const uint32_t st[2] = {2, static_cast<uint32_t>(s->stream_id)};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM, s->pipe, mw_arg_of(st)), 0);
  const uint32_t out[4] = {2, 640, 480, 0x403};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_OUTPUT_SIZE, s->pipe, mw_arg_of(out)), 0);
}

sim::GpioBanks* g_gpio = nullptr;

int state_of(uint32_t pipe) { return QMV_recorder_cmd(MW_REC_GET_STATE, pipe, 0); }

// Waits (virtual time) until the pipe is back in preview and the capture's
// files are stored, at most 20 s.
bool wait_capture_end(uint32_t pipe, size_t from) {
  for (int i = 0; i < 2000; ++i) {
    dly_tsk(10);
    bool stored = false;
    for (size_t k = from; k < g_events.size(); ++k) stored = stored || g_events[k] == 0xba000011u;
    if (stored && state_of(pipe) == PHOTO_PREVIEW) return true;
  }
  return false;
}

struct Session {
  std::string img, log;
  std::vector<std::string> files;  // the JPEG files on the card, copied out
  std::vector<int> trace;          // the state messages from the shutter on
};

// One session on a fresh card: preview, then the script, then back to idle.
// The middleware's tables as at power-on: every session registers its
// stream, format and modules afresh (the host keeps the firmware's statics
// across the sessions of one test program).
void middleware_fresh() {
  mw_registry_reset();
  mw_stream_reset();
  mw_format_reset();
}

Session session(const std::string& name, const std::function<void(Pipe&, Session&)>& script, uint32_t card_mib = 64,
                const std::vector<dcfrig::File>& files = {}) {
  Session out;
  out.img = dcfrig::make_card(name + ".img", files, {}, card_mib);
  ffrig::set_dsp_partition(dsp::build_partition(dsp::build_images()));
  g_events.clear();
  hal_call_reset();
  middleware_fresh();
  dcfrig::boot(
      out.img, dcfrig::Setup{},
      [&] {
        T_RMPL rm{};
        if (ref_mpl(2, &rm) != E_OK) {
          T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
          ASSERT_EQ(cre_mpl(2, &cm), E_OK);
        }
        dsp_up();
        Pipe s;
        recorder_up(&s);
        ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_1} | REC_FLAG_SYNC, s.pipe, 0), 0);
        ASSERT_EQ(state_of(s.pipe), PHOTO_PREVIEW);
        script(s, out);
        ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_0} | REC_FLAG_SYNC, s.pipe, 0), 0);
        dly_tsk(20);
      },
      [&](harness::KernelRig& rig) {
        sim::Machine& m = rig.machine();
        g_gpio = &rig.gpio();
        rig.gpio().set_clock(&m.clock());
        rig.gpio().watch(FLASH_GPIO, "strobe");
        auto& stepper = m.add_device<sim::StepperController>(sim::StepperController::kBase,
                                                             sim::StepperController::kBlockSize, rig.vics());
        sim::connect_strobe(stepper, rig.gpio(), m.clock());
        sim::add_board_io(m, rig.vics(), 66'000'000u);
        dsp::Config cfg;
        cfg.chip_id = 7;
        auto& d = m.own<dsp::Dsp>(m, rig.vics(), cfg);
        d.map(m.bus());
      });
  ffrig::set_dsp_partition({});
  out.log = dcfrig::log();
  int st = 0;
  const std::string dir = sh("mdir -b -i '" + out.img + "' ::DCIM/100MEDIA 2>/dev/null", &st);
  size_t at = 0;
  while (at < dir.size()) {
    const size_t e = dir.find('\n', at);
    std::string line = dir.substr(at, e == std::string::npos ? std::string::npos : e - at);
    at = e == std::string::npos ? dir.size() : e + 1;
    if (line.size() < 4 || line.substr(line.size() - 4) != ".JPG") continue;
    const std::string base = line.substr(line.rfind('/') + 1);
    const std::string file = fstest::scratch(name + "_" + base);
    std::remove(file.c_str());
    sh("mcopy -o -i '" + out.img + "' ::DCIM/100MEDIA/" + base + " '" + file + "' 2>&1", &st);
    EXPECT_EQ(st, 0) << "mcopy reads " << base;
    out.files.push_back(file);
  }
  std::sort(out.files.begin(), out.files.end());
  return out;
}

std::string tail(const std::string& log) { return log.substr(log.size() > 8000 ? log.size() - 8000 : 0); }

// The shutter from preview: the state request for 4 with the 3A lock.
constexpr uint32_t kShutter = uint32_t{MW_REC_TO_STATE_4} | PHOTO_REQ_LOCK;

std::string validate(const std::string& file) {
  int rc = 0;
  return sh("exiftool -validate -warning -a '" + file + "'", &rc);
}

// A JPEG of exiftool's binary output decodes with djpeg to the size given.
void decodes(const std::string& file, const char* tag, const std::string& size) {
  int rc = 0;
  std::string name = tag;
  std::replace(name.begin(), name.end(), ':', '_');
  const std::string part = file + "." + name + ".jpg";
  sh("exiftool -b -" + std::string(tag) + " '" + file + "' > '" + part + "'", &rc);
  ASSERT_EQ(rc, 0) << tag;
  const std::string pnm = sh("djpeg -pnm '" + part + "' | head -c 20 | head -2 | tail -1", &rc);
  EXPECT_EQ(pnm, size + "\n") << tag << " of " << file;
  std::remove(part.c_str());
}

}  // namespace

// Photo 1 -> 4 -> 1: one DCF JPEG with its thumbnail and screennail; the
// file validates in exiftool and every picture of it decodes; the card is
// clean.
TEST(RecPhoto, SingleShotWritesOneDcfJpegWithThumbnailAndScreennail) {
  ASSERT_TRUE(have_tools()) << kTools;
  bool ended = false;
  const Session r = session("rec_photo_single", [&](Pipe& s, Session& o) {
    dly_tsk(20);  // the preview's messages are delivered
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
    ended = wait_capture_end(s.pipe, from);
    o.trace = trace(from);
  });
  ASSERT_TRUE(ended) << tail(r.log);
  ASSERT_EQ(r.files.size(), 1u) << tail(r.log);
  const std::string& f = r.files[0];
  EXPECT_NE(f.find("IMAG0001.JPG"), std::string::npos) << f;
  const std::string v = validate(f);
  // No warning is expected of the recorder's own JPEGs.
  EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
  EXPECT_EQ(v.find("Warning"), std::string::npos) << v;
  int rc = 0;
  const std::string dims = sh("exiftool -s3 -ImageWidth -ImageHeight '" + f + "'", &rc);
  EXPECT_EQ(dims, "640\n480\n");
  const std::string pnm = sh("djpeg -pnm '" + f + "' | head -c 20 | head -2 | tail -1", &rc);
  EXPECT_EQ(pnm, "640 480\n") << "the primary picture decodes";
  decodes(f, "ThumbnailImage", "160 120");
  decodes(f, "MPImage2:PreviewImage", "320 240");
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
  const std::vector<int> want = {3, 4, 11, 12, 13, 14, 1};  // 3: the focus lock of the shutter
  EXPECT_EQ(r.trace, want) << tail(r.log);
}

// The capture runs through the still capture sequence: the image
// pipeline's FPN and vignette slots get the still pipe's (mode 1) command
// with it, once each, the FPN first.
std::vector<uint32_t> g_slot_calls;  // 0x100 | mode: FPN, 0x200 | mode: vignette
int slot_fpn(uint32_t mode) {
  g_slot_calls.push_back(0x100 | mode);
  return 0;
}
int slot_vignette(uint32_t mode) {
  g_slot_calls.push_back(0x200 | mode);
  return 0;
}

TEST(RecPhoto, TheCaptureSendsTheStillPipesFpnAndVignetteCommands) {
  ASSERT_TRUE(have_tools()) << kTools;
  static const iav_img_capture_slots kSlots = {.fpn_send = slot_fpn, .vignette_send = slot_vignette};
  bool ended = false;
  std::vector<uint32_t> calls;
  const Session r = session("rec_photo_slots", [&](Pipe& s, Session&) {
    dly_tsk(20);
    iav_set_img_capture_slots(&kSlots);
    g_slot_calls.clear();
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
    ended = wait_capture_end(s.pipe, from);
    calls = g_slot_calls;
    iav_set_img_capture_slots(nullptr);
  });
  ASSERT_TRUE(ended) << tail(r.log);
  ASSERT_EQ(r.files.size(), 1u) << tail(r.log);
  const auto fpn = std::find(calls.begin(), calls.end(), 0x101u);
  const auto vig = std::find(calls.begin(), calls.end(), 0x201u);
  ASSERT_NE(fpn, calls.end()) << ::testing::PrintToString(calls);
  ASSERT_NE(vig, calls.end()) << ::testing::PrintToString(calls);
  EXPECT_LT(fpn, vig);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 0x101u), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 0x201u), 1);
}

// A JPEG's luma as djpeg decodes it: width, height and the rows.
struct Luma {
  unsigned w = 0, h = 0;
  std::string px;
  int at(unsigned x, unsigned y) const { return uint8_t(px[size_t(y) * w + x]); }
};
Luma luma_of(const std::string& jpeg) {
  int rc = 0;
  const std::string pgm = sh("djpeg -grayscale -pnm '" + jpeg + "' 2>/dev/null", &rc);
  Luma l;
  unsigned max = 0;
  int used = 0;
  if (rc != 0 || std::sscanf(pgm.c_str(), "P5 %u %u %u%n", &l.w, &l.h, &max, &used) != 3) return Luma{};
  l.px = pgm.substr(size_t(used) + 1);
  if (l.px.size() != size_t(l.w) * l.h) return Luma{};
  return l;
}

// A blend area of the capture and the picture it is blended into: the
// area is a chequer of 8 x 8 squares, black and white, over the whole
// area (alpha 0: the area alone is seen).
struct BlendCase {
  uint8_t mode;
  const char* picture;  // exiftool's tag of the picture ("" the primary one)
  uint16_t x, y;
};

// G-blending on and an area given for the primary picture (mode 4), the
// thumbnail (5) and the screennail (6): the photo recorder hands them to
// the still path with the capture, and each picture of the JPEG shows its
// chequer where it was placed.
TEST(RecPhoto, BlendAreasShowInThePicturesTheirModesName) {
  ASSERT_TRUE(have_tools()) << kTools;
  static const BlendCase kCases[] = {
      {4, "", 320, 224}, {5, "ThumbnailImage", 64, 32}, {6, "MPImage2:PreviewImage", 96, 64}};
  constexpr uint16_t kPitch = 64, kHeight = 32;
  bool ended = false;
  const Session r = session("rec_photo_blend", [&](Pipe& s, Session&) {
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_BLEND_ENABLE, s.pipe, 1), 0);
    static uint8_t layers[3][24];
    for (size_t i = 0; i < std::size(kCases); ++i) {
      const BlendCase& k = kCases[i];
      void* planes = nullptr;
      ASSERT_EQ(get_mpl(2, 3 * kPitch * kHeight, &planes), E_OK);
      uint8_t* y = static_cast<uint8_t*>(planes);
      uint8_t* uv = y + kPitch * kHeight;
      uint8_t* alpha = uv + kPitch * kHeight;
      for (unsigned row = 0; row < kHeight; ++row)
        for (unsigned col = 0; col < kPitch; ++col) y[row * kPitch + col] = ((row / 8 + col / 8) & 1) ? 235 : 16;
      std::memset(uv, 128, kPitch * kHeight);
      std::memset(alpha, 0, kPitch * kHeight);
      uint8_t* l = layers[i];
      std::memset(l, 0, 24);
      l[0] = 1;
      store_le16(l + 2, kPitch);
      store_le16(l + 4, kPitch);
      store_le16(l + 6, kHeight);
      store_le16(l + 8, k.x);
      store_le16(l + 10, k.y);
      store_le32(l + 12, dram_bus(y));
      store_le32(l + 16, dram_bus(uv));
      store_le32(l + 20, dram_bus(alpha));
      const rec_blend_req_t req{k.mode, 1, {l, nullptr, nullptr}};
      ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_BLEND, s.pipe, mw_arg_of(&req)), 0) << int(k.mode);
    }
    dly_tsk(20);
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
    ended = wait_capture_end(s.pipe, from);
  });
  ASSERT_TRUE(ended) << tail(r.log);
  ASSERT_EQ(r.files.size(), 1u) << tail(r.log);
  const std::string& f = r.files[0];
  for (const BlendCase& k : kCases) {
    SCOPED_TRACE(int(k.mode));
    std::string jpeg = f;
    if (*k.picture) {
      int rc = 0;
      jpeg = f + ".part.jpg";
      sh("exiftool -b -" + std::string(k.picture) + " '" + f + "' > '" + jpeg + "'", &rc);
      ASSERT_EQ(rc, 0);
    }
    const Luma l = luma_of(jpeg);
    if (jpeg != f) std::remove(jpeg.c_str());
    ASSERT_GE(l.w, unsigned(k.x + kPitch));
    ASSERT_GE(l.h, unsigned(k.y + kHeight));
    // The middle 4 x 4 of each square: black squares dark, white ones light.
    int wrong = 0;
    for (unsigned sy = 0; sy < kHeight / 8; ++sy)
      for (unsigned sx = 0; sx < kPitch / 8; ++sx) {
        int sum = 0;
        for (unsigned dy = 2; dy < 6; ++dy)
          for (unsigned dx = 2; dx < 6; ++dx) sum += l.at(k.x + sx * 8 + dx, k.y + sy * 8 + dy);
        const bool white = ((sx + sy) & 1) != 0;
        if (white ? sum < 16 * 190 : sum > 16 * 60) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "squares of the chequer not seen at " << k.x << "," << k.y;
  }
}

// A burst of three from the locked 3A (state 2, capture without a further
// lock): three DCF JPEGs, the state machine passing state 4 after each of
// the first two frames.
TEST(RecPhoto, BurstOfThreeWritesThreeFilesThroughTheCaptureStates) {
  ASSERT_TRUE(have_tools()) << kTools;
  bool ended = false;
  const Session r = session("rec_photo_burst", [&](Pipe& s, Session& o) {
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_CAPTURE_NUM, s.pipe, 3), 0);
    ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_2} | REC_FLAG_SYNC, s.pipe, 0), 0);
    dly_tsk(20);
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_4} | PHOTO_REQ_NO_LOCK, s.pipe, 0), 0);
    ended = wait_capture_end(s.pipe, from);
    o.trace = trace(from);
  });
  ASSERT_TRUE(ended) << tail(r.log);
  ASSERT_EQ(r.files.size(), 3u) << tail(r.log);
  for (const std::string& f : r.files) {
    const std::string v = validate(f);
    EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << f << "\n" << v;
    int rc = 0;
    EXPECT_EQ(sh("djpeg -pnm '" + f + "' | head -c 20 | head -2 | tail -1", &rc), "640 480\n") << f;
    decodes(f, "ThumbnailImage", "160 120");
  }
  const std::vector<int> want = {4, 11, 4, 11, 4, 11, 12, 13, 14, 1};
  EXPECT_EQ(r.trace, want) << tail(r.log);
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}

// Counts, sizes and qualities out of range are refused with their message
// and change nothing; a shutter after them takes the picture the earlier
// settings ask for.
struct BadCase {
  const char* name;
  uint32_t code;
  std::vector<uint32_t> words;  // the record (empty: the value below)
  uint32_t value;
  const char* message;
};

TEST(RecPhoto, OutOfRangeSettingsAreRefusedAndChangeNothing) {
  ASSERT_TRUE(have_tools()) << kTools;
  static const BadCase kCases[] = {
      {"count 0", MW_REC_SET_CAPTURE_NUM, {}, 0, "capture count 0 is outside 1..255"},
      {"count 256", MW_REC_SET_CAPTURE_NUM, {}, 256, "capture count 256 is outside 1..255"},
      {"size 0", MW_REC_SET_OUTPUT_SIZE, {2, 0, 0, 0x403}, 0, "0 x 0 is not a picture size"},
      {"size huge", MW_REC_SET_OUTPUT_SIZE, {2, 9000, 6000, 0x403}, 0, "9000 x 6000 is not a picture size"},
      {"size odd", MW_REC_SET_OUTPUT_SIZE, {2, 641, 480, 0x403}, 0, "641 x 480 is not a picture size"},
      {"screennail", MW_REC_SET_JPEG_SIZE, {4000, 3000}, 0, "screennail 4000 x 3000 is outside"},
      {"thumbnail", MW_REC_SET_THUMBNAIL_SIZE, {736, 480}, 0, ""},
      {"quality 0", MW_REC_SET_JPEG_QUALITY, {}, 0, "JPEG quality 0 is outside 1..100"},
      {"quality 101", MW_REC_SET_JPEG_QUALITY, {}, 101, "JPEG quality 101 is outside 1..100"},
      {"thumb quality", MW_REC_SET_THUMB_QUALITY, {}, 200, "JPEG quality 200 is outside 1..100"},
      {"screennail quality", MW_REC_SET_SCREENNAIL_QUALITY, {}, 0, "JPEG quality 0 is outside 1..100"},
  };
  std::vector<int> results;
  bool ended = false;
  const Session r = session("rec_photo_bad", [&](Pipe& s, Session&) {
    for (const BadCase& k : kCases) {
      const mw_arg p = k.words.empty() ? k.value : mw_arg_of(k.words.data());
      results.push_back(QMV_recorder_cmd(k.code, s.pipe, p));
    }
    dly_tsk(20);
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
    ended = wait_capture_end(s.pipe, from);
  });
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(results[i], -1) << kCases[i].name;
    EXPECT_NE(r.log.find(kCases[i].message), std::string::npos) << kCases[i].name;
  }
  ASSERT_TRUE(ended) << tail(r.log);
  ASSERT_EQ(r.files.size(), 1u) << tail(r.log);
  int rc = 0;
  EXPECT_EQ(sh("djpeg -pnm '" + r.files[0] + "' | head -c 20 | head -2 | tail -1", &rc), "640 480\n");
  // The refused thumbnail size leaves the default one.
  decodes(r.files[0], "ThumbnailImage", "160 120");
  decodes(r.files[0], "MPImage2:PreviewImage", "320 240");
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}

// A full card or no card: the shutter is refused before anything is
// exposed, the application is told the storage is full, the pipe stays in
// preview and the card stays clean.
TEST(RecPhoto, FullCardAndNoCardRefuseTheShutter) {
  ASSERT_TRUE(have_tools()) << kTools;
  struct Case {
    const char* name;
    bool no_card;
  };
  for (const Case k : {Case{"full", false}, Case{"none", true}}) {
    SCOPED_TRACE(k.name);
    int shutter = 0, state = -1, full = 0;
    const std::string name = std::string("rec_photo_") + k.name;
    // 33 MiB of card with 32 MiB of it taken by one file.
    std::vector<dcfrig::File> fill;
    if (!k.no_card) fill.push_back({"FILLER.BIN", 32u << 20});
    Session r;
    r = session(
        name,
        [&](Pipe& s, Session&) {
          if (k.no_card) {
            const int none = -1;
            mw_set_root_index(&none);
          }
          dly_tsk(20);
          const size_t from = g_events.size();
          shutter = QMV_recorder_cmd(uint32_t{kShutter} | REC_FLAG_SYNC, s.pipe, 0);
          dly_tsk(100);
          state = state_of(s.pipe);
          for (size_t i = from; i < g_events.size(); ++i) full += g_events[i] == REC_EVT_NO_SPACE;
          if (k.no_card) {
            const int d = 'D' - 'A';
            mw_set_root_index(&d);
          }
        },
        k.no_card ? 64 : 33, fill);
    EXPECT_EQ(shutter, -1);
    EXPECT_EQ(state, PHOTO_PREVIEW) << tail(r.log);
    EXPECT_EQ(full, 1);
    EXPECT_TRUE(r.files.empty());
    EXPECT_NE(r.log.find(k.no_card ? "no card for the photograph" : "not enough room for the photograph"),
              std::string::npos);
    int fs = 0;
    const std::string fsck = dcfrig::fsck(r.img, &fs);
    EXPECT_EQ(fs, 0) << fsck;
  }
}

// A photograph with flash (electronic shutter, timer drive): the strobe on
// GPIO 54 goes high once after the capture command, for the flash time of
// the 3A's flash index, and the picture is stored.
TEST(RecPhoto, FlashShotFiresTheStrobeForItsTimeAfterTheCapture) {
  ASSERT_TRUE(have_tools()) << kTools;
  stillfake::g_flash_index = 8;
  bool ended = false;
  std::vector<sim::GpioBanks::LogEntry> edges;
  uint64_t shutter_at = 0;
  const Session r = session("rec_photo_flash", [&](Pipe& s, Session&) {
    dly_tsk(20);
    g_gpio->clear_log();
    const size_t from = g_events.size();
    shutter_at = sim::Machine::current()->now();
    ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
    ended = wait_capture_end(s.pipe, from);
    edges = g_gpio->log();
  });
  stillfake::g_flash_index = 0;
  ASSERT_TRUE(ended) << tail(r.log);
  EXPECT_EQ(r.files.size(), 1u);
  ASSERT_EQ(edges.size(), 2u) << tail(r.log);
  EXPECT_TRUE(edges[0].level);
  EXPECT_FALSE(edges[1].level);
  EXPECT_GT(edges[0].time, shutter_at);
  EXPECT_NEAR(static_cast<double>(edges[1].time - edges[0].time), flash_preflash_time_us(8), 5.0)
      << "microseconds high";
  // The strobe follows the capture command in the log.
  const size_t cap = r.log.find("After 0x4001");
  EXPECT_NE(cap, std::string::npos);
}

// ---- the snapshot's timing: shutter and strobe on the board's logs ----

// The sensor and the lens of a timing case: the exposure of every shutter
// index, the sensor's flash delays (0x20007 electronic, 0x20008
// mechanical) and the mechanical shutter's closing delay, all in
// microseconds. Their events go into one log with the machine's time.
struct Timing {
  uint32_t exposure_us, flash_delay_us, mshutter_delay_us;
};
Timing g_timing{};
struct Event {
  uint64_t time;
  std::string what;
};
std::vector<Event> g_board;
void note(const std::string& what) { g_board.push_back({sim::Machine::current()->now(), what}); }

int fake_info5(uint32_t, sensor_shutter_entry* e) {
  e->time = g_timing.exposure_us << 9;
  return 0;
}
// A sensor-sync timer that stops (reload 0) once the strobe's delay is
// asked for, as one that never reloads.
bool g_stop_sync_timer = false;
// The shutter and gain of each exposure the snapshot set (0x20001).
std::vector<std::pair<uintptr_t, uintptr_t>> g_exposed;
int fake_sensor_cmd(uint32_t code, uintptr_t a1, uintptr_t a2) {
  if (code == 0x20001) g_exposed.emplace_back(a1, a2);
  if ((code == 0x20007 || code == 0x20008) && g_stop_sync_timer) ssg_set_timing(1, 66000, 0);
  if (code == 0x20007 || code == 0x20008) return static_cast<int>(g_timing.flash_delay_us);
  if (code == 0x2000a) return 0;
  if (code == 0x20005) note("exposure");
  if (code == 0xffff000d) note(a1 != 0 ? (a2 == 2 ? "reset+flash" : "reset") : "release");
  return 0;
}
int fake_mshutter(uint32_t open) {
  note(open != 0 ? "open" : "close");
  return 0;
}
int fake_mshutter_delay(uint32_t) { return static_cast<int>(g_timing.mshutter_delay_us); }

struct TimingCase {
  const char* name;
  uint32_t capture_flags;  // bit 0 the still sensor mode, bit 4 the mechanical shutter
  uint32_t drive_mode;     // the strobe: 0 timed on the sensor-sync timer, 1 the PWM pattern generator
  Timing t;
  // What the logs must show, in microseconds after the first event of
  // the exposure ("exposure", "close" or "reset+flash").
  const char* first;
  int64_t strobe_at;  // the strobe's rising edge
  const char* then;   // a later board event ("" none)
  int64_t then_at;
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }
class RecSnapshotTiming : public ::testing::TestWithParam<TimingCase> {};

// The strobe on GPIO 54 and the shutter's events against the computed
// lead and lag: an electronic shutter fires after the sensor's flash delay;
// a mechanical shutter that closes slower than the exposure is told to
// close lag = delay - exposure before the exposure starts; one that closes
// faster is told lead = exposure - delay into it; the strobe is high for
// the flash time of the 3A's flash index.
TEST_P(RecSnapshotTiming, StrobeAndShutterInTheirOrderAndTimes) {
  ASSERT_TRUE(have_tools()) << kTools;
  const TimingCase c = GetParam();
  g_timing = c.t;
  g_board.clear();
  stillfake::g_flash_index = 8;
  bool ended = false, hw_function = false;
  std::vector<sim::GpioBanks::LogEntry> edges;
  const Session r = session(std::string("rec_snap_") + c.name, [&](Pipe& s, Session&) {
    SENSOR_OPS so{};
    so.get_info5 = fake_info5;
    so.cmd = fake_sensor_cmd;
    ASSERT_EQ(sensor_register(&so), 0);
    LENS_OPS lo{};
    lo.mshutter = fake_mshutter;
    lo.mshutter_delay = fake_mshutter_delay;
    ASSERT_EQ(lens_register(&lo), 0);
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_CAPTURE_FLAGS, s.pipe, c.capture_flags), 0);
    ASSERT_EQ(flash_set_drive_mode(c.drive_mode), 0);
    dly_tsk(20);
    g_gpio->clear_log();
    g_board.clear();
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
    ended = wait_capture_end(s.pipe, from);
    edges = g_gpio->log();
    // The PWM strobe leaves the pin in its hardware function, the timed
    // one as a software output.
    hw_function = (g_gpio->bank(FLASH_GPIO / 32).afsel() >> (FLASH_GPIO % 32) & 1u) != 0;
    sensor_clear();
    lens_register(&lo);
  });
  stillfake::g_flash_index = 0;
  flash_set_drive_mode(0);
  EXPECT_EQ(hw_function, c.drive_mode == 1);
  ASSERT_TRUE(ended) << tail(r.log);
  EXPECT_EQ(r.files.size(), 1u);
  std::string board;
  for (const Event& e : g_board) board += std::to_string(e.time) + " " + e.what + "\n";
  auto at = [&](const char* what) -> int64_t {
    for (const Event& e : g_board)
      if (e.what == what) return static_cast<int64_t>(e.time);
    ADD_FAILURE() << "no " << what << " in\n" << board;
    return 0;
  };
  ASSERT_EQ(edges.size(), 2u) << board << tail(r.log);
  EXPECT_TRUE(edges[0].level);
  EXPECT_FALSE(edges[1].level);
  const int64_t t0 = at(c.first);
  EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(edges[0].time) - t0), static_cast<double>(c.strobe_at), 5.0)
      << "the strobe's rise after " << c.first << "\n"
      << board;
  EXPECT_NEAR(static_cast<double>(edges[1].time - edges[0].time), flash_preflash_time_us(8), 5.0)
      << "microseconds high";
  if (c.then[0] != 0) {
    EXPECT_NEAR(static_cast<double>(at(c.then) - t0), static_cast<double>(c.then_at), 5.0) << c.then << "\n" << board;
  }
  // The shutter opens before and closes once; the release ends the
  // global reset.
  if ((c.capture_flags & PHOTO_CF_MSHUTTER) != 0) {
    EXPECT_LT(at("open"), at("close"));
    EXPECT_LT(at("close"), at("release"));
    EXPECT_LT(static_cast<int64_t>(edges[1].time), at("release"));
  }
}

// Flash index 8: flash_preflash_time_us(8) microseconds; flash delays of
// 200 (electronic) and 300 (mechanical) microseconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecSnapshotTiming,
    ::testing::Values(
        TimingCase{"electronic", 0x1, 0, {4000, 200, 0}, "exposure", 200, "", 0},
        // closes 5000 us after told, exposure 2000: lag 3000 before the exposure
        TimingCase{"mechanical_after", 0x11, 0, {2000, 300, 5000}, "close", 3000 + 300, "reset+flash", 3000},
        // closes 500 us after told, exposure 4000: told at lead 3500 into it
        TimingCase{"mechanical_inside", 0x11, 0, {4000, 300, 500}, "reset+flash", 300, "close", 3500},
        // The same with the strobe's pattern on the PWM pattern generator.
        TimingCase{"electronic_pwm", 0x1, 1, {4000, 200, 0}, "exposure", 200, "", 0},
        TimingCase{"mechanical_after_pwm", 0x11, 1, {2000, 300, 5000}, "close", 3000 + 300, "reset+flash", 3000},
        TimingCase{"mechanical_inside_pwm", 0x11, 1, {4000, 300, 500}, "reset+flash", 300, "close", 3500}),
    [](const auto& i) { return std::string(i.param.name); });

// A sensor-sync timer that stops during a flash shot: the strobe's wait
// ends (bounded) without firing, the snapshot reports the error, and the
// capture still ends back in preview with its picture stored.
TEST(RecPhoto, AStoppedSyncTimerEndsTheFlashShotWithAnError) {
  ASSERT_TRUE(have_tools()) << kTools;
  g_timing = Timing{4000, 200, 0};
  stillfake::g_flash_index = 8;
  g_stop_sync_timer = true;
  bool ended = false;
  uint64_t took_us = 0;
  std::vector<sim::GpioBanks::LogEntry> edges;
  const Session r = session("rec_snap_stopped", [&](Pipe& s, Session&) {
    SENSOR_OPS so{};
    so.get_info5 = fake_info5;
    so.cmd = fake_sensor_cmd;
    ASSERT_EQ(sensor_register(&so), 0);
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_CAPTURE_FLAGS, s.pipe, PHOTO_CF_SENSOR_RESET), 0);
    dly_tsk(20);
    g_gpio->clear_log();
    const size_t from = g_events.size();
    const uint64_t t0 = sim::Machine::current()->now();
    ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
    ended = wait_capture_end(s.pipe, from);
    took_us = sim::Machine::current()->now() - t0;
    edges = g_gpio->log();
    sensor_clear();
  });
  g_stop_sync_timer = false;
  stillfake::g_flash_index = 0;
  ASSERT_TRUE(ended) << tail(r.log);
  EXPECT_LT(took_us, 5'000'000u) << "bounded";
  EXPECT_NE(r.log.find("rec_snapshot: the strobe's timer did not run down"), std::string::npos) << tail(r.log);
  EXPECT_TRUE(edges.empty()) << "the strobe never went on";
  EXPECT_EQ(r.files.size(), 1u);
}

// An exposure shorter than the mechanical shutter's halt threshold without
// flash never moves the shutter, even with capture flag bit 4: the sensor
// starts in its SSR form (0x15) and the picture is stored.
TEST(RecPhoto, ShortExposureWithoutFlashLeavesTheMechanicalShutterAlone) {
  ASSERT_TRUE(have_tools()) << kTools;
  g_timing = Timing{2000, 300, 5000};
  g_board.clear();
  stillfake::g_flash_index = 0;
  bool ended = false;
  const Session r = session("rec_snap_halt", [&](Pipe& s, Session&) {
    SENSOR_OPS so{};
    so.get_info5 = fake_info5;
    so.cmd = fake_sensor_cmd;
    ASSERT_EQ(sensor_register(&so), 0);
    LENS_OPS lo{};
    lo.mshutter = fake_mshutter;
    lo.mshutter_delay = fake_mshutter_delay;
    ASSERT_EQ(lens_register(&lo), 0);
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_CAPTURE_FLAGS, s.pipe, 0x11), 0);
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_MSHUTTER_HALT_EXP_THR, s.pipe, 5000), 0);
    dly_tsk(20);
    g_board.clear();
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
    ended = wait_capture_end(s.pipe, from);
    sensor_clear();
  });
  ASSERT_TRUE(ended) << tail(r.log);
  EXPECT_EQ(r.files.size(), 1u);
  for (const Event& e : g_board) EXPECT_NE(e.what, "open") << "the shutter moved at " << e.time;
  EXPECT_NE(r.log.find("After set_sensor_SSR"), std::string::npos) << tail(r.log);
  EXPECT_NE(r.log.find("M.shutter: 1"), std::string::npos) << "asked for by the flags";
}

// Three counted single shots from one preview in the still sensor mode
// (the JPEG set-up repeated for the second and third keeps the DSP's
// rings): three files; each shot's EXIF information is computed as a
// still's (kind 0) into the record of its shot index, the record its
// file's EXIF muxer reads; each shot is exposed with the shutter and gain
// of its own still exposure record.
TEST(RecPhoto, CountedShotsOfOnePreviewEachComputeTheStillExifOfTheirOwnRecord) {
  ASSERT_TRUE(have_tools()) << kTools;
  g_timing = Timing{4000, 200, 0};
  stillfake::g_flash_index = 0;
  stillfake::g_exif_computed.clear();
  stillfake::g_exif_read.clear();
  g_exposed.clear();
  for (int k = 0; k < 3; ++k) {
    stillfake::g_still_ae[k] = ae_info{};
    stillfake::g_still_ae[k].shutter_index = static_cast<int16_t>(1140 + 128 * k);
    stillfake::g_still_ae[k].agc_index = static_cast<int16_t>(0x800 - 16 * k);
  }
  int stored = 0;
  const Session r = session("rec_photo_counted", [&](Pipe& s, Session&) {
    SENSOR_OPS so{};
    so.get_info5 = fake_info5;
    so.cmd = fake_sensor_cmd;
    ASSERT_EQ(sensor_register(&so), 0);
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_CAPTURE_FLAGS, s.pipe, PHOTO_CF_SENSOR_RESET | PHOTO_CF_COUNTED), 0);
    dly_tsk(20);
    for (int shot = 0; shot < 3; ++shot) {
      const size_t from = g_events.size();
      ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
      if (wait_capture_end(s.pipe, from)) ++stored;
    }
    sensor_clear();
  });
  EXPECT_EQ(stored, 3) << tail(r.log);
  EXPECT_EQ(r.files.size(), 3u);
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(stillfake::g_exif_computed, (std::vector<P>{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(stillfake::g_exif_read, (std::vector<uint32_t>{0, 1, 2}));
  using E = std::pair<uintptr_t, uintptr_t>;
  EXPECT_EQ(g_exposed, (std::vector<E>{{1140, 0x800}, {1268, 0x7f0}, {1396, 0x7e0}}));
  for (ae_info& a : stillfake::g_still_ae) a = ae_info{};
}

// ---- a photograph of a picture in memory ----

// A photograph of the picture in memory (capture flag bit 1): the snapshot
// loads the source through the caller's function into the working memory
// and the DSP codes it; one DCF JPEG that exiftool validates, whose
// picture is the one in memory (luma within a few steps at each sample
// point) and whose thumbnail decodes; the card is clean.
TEST(RecPhoto, PictureFromMemoryIsWrittenAsItsJpeg) {
  ASSERT_TRUE(have_tools()) << kTools;
  struct Case {
    const char* name;
    bool yuv422;
    uint32_t size;  // 0: the picture's; more than the pool has free: from the top of the DSP's memory
    const char* from;
  };
  for (const Case k : {Case{"420", false, 0, "Get from HEAP"}, Case{"422", true, 0, "Get from HEAP"},
                       Case{"dsp", false, 24u << 20, "Get from DSP"}}) {
    SCOPED_TRACE(k.name);
    const bool yuv422 = k.yuv422;
    stillsrc::g_422 = yuv422;
    stillsrc::g_loads.clear();
    const uint32_t size = k.size != 0 ? k.size : stillsrc::size();
    bool ended = false;
    const Session r = session(std::string("rec_photo_mem") + k.name, [&](Pipe& s, Session&) {
      rec_still_src_req_t q{};
      q.format[0] = yuv422 ? 1 : 0;
      q.load = stillsrc::load;
      q.size = size;
      q.pitch = q.chroma_pitch = stillsrc::kW;
      q.height = stillsrc::kH;
      q.width = stillsrc::kW;
      ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STILL_SRC, s.pipe, mw_arg_of(&q)), 0);
      ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_CAPTURE_FLAGS, s.pipe, PHOTO_CF_FROM_MEM), 0);
      dly_tsk(20);
      const size_t from = g_events.size();
      ASSERT_EQ(QMV_recorder_cmd(kShutter, s.pipe, 0), 0);
      ended = wait_capture_end(s.pipe, from);
    });
    ASSERT_TRUE(ended) << tail(r.log);
    ASSERT_EQ(stillsrc::g_loads.size(), 1u) << "the source is loaded once";
    EXPECT_EQ(stillsrc::g_loads[0].second, size);
    EXPECT_EQ(stillsrc::g_loads[0].first & 0xf0000000u, 0xc0000000u) << "an uncached DRAM address";
    if (k.size != 0) {
      EXPECT_EQ(stillsrc::g_loads[0].first, 0xc2800000u + 0x5200000u - size) << "the region's top";
    }
    EXPECT_NE(r.log.find(std::string("MW_REC_STILLPROC_FROM_MEM_LOAD_SRC: ") + k.from), std::string::npos);
    EXPECT_NE(r.log.find("MW_REC_STILLPROC_FROM_MEM_LOAD_SRC load complete"), std::string::npos) << tail(r.log);
    ASSERT_EQ(r.files.size(), 1u) << tail(r.log);
    const std::string& f = r.files[0];
    const std::string v = validate(f);
    EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
    decodes(f, "ThumbnailImage", "160 120");
    const int err = stillsrc::luma_error(f);
    EXPECT_GE(err, 0) << "the primary decodes to 640 x 480";
    EXPECT_LE(err, 3) << "luma steps off the picture in memory";
    int fs = 0;
    const std::string fsck = dcfrig::fsck(r.img, &fs);
    EXPECT_EQ(fs, 0) << fsck;
  }
}

// The still-processing mode's post-processing: implementation 1 (the
// 3A's) off while the 3A's flag is 0, on in RAW mode 2 at slot 6 with it;
// mode 2 enables implementation 2 (the sensor's 0xb6001122) at slot 6 in
// mode 8 (flag 0) or 2, mode 3 implementation 3 (0xb6001123, 0xb6001124)
// instead, any other mode removes both; each registered once.
TEST(RecPhoto, StillProcModeSetsUpItsPostProcessing) {
  ASSERT_TRUE(have_tools()) << kTools;
  const Session r = session("rec_photo_ppmode", [&](Pipe&, Session&) {
    photo_private_context* c = rec_photo_ctx(0);
    ASSERT_NE(c, nullptr);
    stillfake::g_still_pp_flag = 0;
    EXPECT_EQ(rec_config_still_proc_mode(2), 0);
    const int id1 = 0, id2 = 1;  // registered in this order
    EXPECT_EQ(c->pp_mode[id1], 0) << "the 3A's implementation is off without its flag";
    EXPECT_EQ(c->pp_mode[id2], 8);
    EXPECT_EQ(c->pp_slot[0][6], id2);
    EXPECT_EQ(rec_module.still_proc_mode, 0);
    g_sensor_codes.clear();
    ASSERT_NE(c->pp_impl[id2], nullptr);
    c->pp_impl[id2]->run(&c->info);
    EXPECT_EQ(g_sensor_codes, (std::vector<uint32_t>{0xb6001122}));
    // Mode 3 with the flag: the 3A's implementation on in RAW mode 2 (slot
    // 6 still holds the sensor's first one, so it takes slot 7), then the
    // first one removed and the sensor's second one in slot 6.
    stillfake::g_still_pp_flag = 1;
    EXPECT_EQ(rec_config_still_proc_mode(3), 0);
    const int id3 = 2;
    EXPECT_EQ(c->pp_mode[id1], 2);
    EXPECT_EQ(c->pp_mode[id2], 0);
    EXPECT_EQ(c->pp_mode[id3], 2);
    EXPECT_EQ(c->pp_slot[0][6], id3);
    EXPECT_EQ(c->pp_slot[0][7], id1);
    EXPECT_EQ(rec_module.still_proc_mode, 1);
    g_sensor_codes.clear();
    c->pp_impl[id3]->run(&c->info);
    EXPECT_EQ(g_sensor_codes, (std::vector<uint32_t>{0xb6001123, 0xb6001124}));
    // Mode 0: both sensor implementations removed, nothing registered again.
    stillfake::g_still_pp_flag = 0;
    EXPECT_EQ(rec_config_still_proc_mode(0), 0);
    EXPECT_EQ(c->pp_mode[id2], 0);
    EXPECT_EQ(c->pp_mode[id3], 0);
    EXPECT_EQ(c->pp_impl[3], nullptr) << "each implementation is registered once";
    rec_module.still_proc_mode = 0;
  });
  stillfake::g_still_pp_flag = 0;
  EXPECT_NE(r.log.find("rec_config_still_proc_mode: 3"), std::string::npos);
}

// A YUV video source has no photo preview: the request for the preview is
// refused and the pipe stays idle (it does not claim a preview that never
// started); with the sensor back the preview starts.
TEST(RecPhoto, YuvSourceDoesNotStartThePreview) {
  ASSERT_TRUE(have_tools()) << kTools;
  int refused = 0, state = -1, again = -1;
  const Session r = session("rec_photo_yuv", [&](Pipe& s, Session&) {
    ASSERT_EQ(QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_0} | REC_FLAG_SYNC, s.pipe, 0), 0);
    rec_module.vin_source = 1;
    refused = QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_1} | REC_FLAG_SYNC, s.pipe, 0);
    state = state_of(s.pipe);
    rec_module.vin_source = 2;
    again = QMV_recorder_cmd(uint32_t{MW_REC_TO_STATE_1} | REC_FLAG_SYNC, s.pipe, 0);
  });
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(state, PHOTO_IDLE);
  EXPECT_EQ(again, 0) << tail(r.log);
  EXPECT_NE(r.log.find("No process YUV source in photo pipe "), std::string::npos);
}

// ---- capture from playback ----------------------------------------------------------------

namespace {

// A played movie on the card (its picture is what the capture takes).
constexpr const char* kMovie = "DCIM/100MEDIA/IMAG0001.MP4";
const char16_t kMovieName[] = u"D:\\DCIM\\100MEDIA\\IMAG0001.MP4";

// Ten 320x240 pictures of a test pattern as an H.264 elementary stream
// with its end-of-stream NAL ("" when ffmpeg failed).
std::vector<uint8_t> movie_stream() {
  const std::string file = ::testing::TempDir() + "rec_pbcap_movie_" + std::to_string(getpid()) + ".264";
  int rc = 0;
  sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 10 -pix_fmt yuv420p -c:v libx264 "
     "-bf 0 -f h264 '" +
         file + "'",
     &rc);
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> v{std::istreambuf_iterator<char>(in), {}};
  std::remove(file.c_str());
  if (rc != 0 || v.empty()) return {};
  v.insert(v.end(), {0, 0, 0, 1, 0x0a});
  return v;
}

// The DSP decodes the movie and pauses on a picture, as the player leaves
// it for a capture.
void pause_on_a_picture(const std::vector<uint8_t>& movie) {
  ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0);
  iav_dec_api_reset();
  const uint32_t dec = iavobj_create(0x20000, 32 * 32);
  ASSERT_NE(dec, 0u);
  dsp_h264_decode_setup_rec s{};
  s.obj_id1 = dec;
  s.selector = 1;
  ASSERT_GE(iav_h264_decode_setup(&s), 0);
  dly_tsk(40);
  const uint32_t base = get_bitbuffer_base(dec);
  std::memcpy(dram_ptr(base), movie.data(), movie.size());
  dsp_h264_decode_rec d{};
  d.bits_fifo_start = base;
  d.bits_fifo_end = base + uint32_t(movie.size()) - 1;
  d.num_pics = 10;
  ASSERT_GE(iav_h264_decode(&d), 0);
  dly_tsk(17 * 5);
  ASSERT_GE(set_video_trick_play(PLAYBACK_PAUSE), 0);
  dly_tsk(40);
}

struct CapPipe {
  int format_id = -1, stream_id = -1;
  uint32_t pipe = 0;
};

// The recorder with the playback-capture kind, set up as the playback
// layer does: track type 6 with the EXIF muxer, the file stream, the
// capture byte and the JPEG configuration.
void capture_pipe_up(CapPipe* s, const char16_t* ext, uint8_t capture_byte, rec_pbcap_jpeg_t* jpeg) {
  ASSERT_EQ(mw_msgmgr_init(), 0);
  ASSERT_GE(mw_msgmgr_add_listener(&kListener), 0);
  str_fio_reset();
  ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_fio_desc()), mw_arg_of(&s->stream_id)), 0);
  exifmux_reset();
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_exifmux_desc()), mw_arg_of(&s->format_id)), 0);
  ASSERT_EQ(fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_MPF_MODE, 2), 0);
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &stillfake::kAlgo, &id), 0);
  rec_module_reset();
  rec_pbcap_reset();
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &rec_mw_module, &id), 0);
  uint32_t kind = 0;
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_pbcap_impl), mw_arg_of(&kind)), 0);
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_CREATE_PIPE, kind, mw_arg_of(&s->pipe)), 0);
  // The kind answers -1 to every store: the stores happen all the same.
  QMV_recorder_cmd(MW_REC_SET_CAPTURE_BYTE, s->pipe, capture_byte);
  const rec_file_format_req_t ff{REC_PBCAP_TRACK_TYPE, static_cast<uint32_t>(s->format_id), 0, ext};
  QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, s->pipe, mw_arg_of(&ff));
  const uint32_t st[2] = {REC_PBCAP_TRACK_TYPE, static_cast<uint32_t>(s->stream_id)};
  QMV_recorder_cmd(MW_REC_SET_STREAM, s->pipe, mw_arg_of(st));
  QMV_recorder_cmd(MW_REC_SET_JPEG_CONFIG, s->pipe, mw_arg_of(jpeg));
}

// The JPEG configuration of a capture: 640x480 with a 160x120 thumbnail
// and a 320x240 screennail of the played 320x240 movie, from the played
// file, in an object of bs bytes.
rec_pbcap_jpeg_t capture_config(uint32_t bs) {
  rec_pbcap_jpeg_t j{};
  j.enc_w = 640;
  j.enc_h = 480;
  j.thumb_w = 160;
  j.thumb_h = 120;
  j.screen_w = 320;
  j.screen_h = 240;
  j.file_name = kMovieName;
  j.bs_size = bs;
  return j;
}

// Waits until the capture pipe is back in state 0, at most 10 s.
bool wait_idle(uint32_t pipe) {
  for (int i = 0; i < 1000; ++i) {
    dly_tsk(10);
    if (state_of(pipe) == PBCAP_STATE_IDLE) return true;
  }
  return false;
}

struct CapRun {
  std::string img, log;
  std::vector<std::string> names;  // DCIM/100MEDIA after the boot
};

// One boot on a card holding the played movie: the DSP paused on the
// movie's picture, the capture pipe set up, then the script.
CapRun capture_session(const std::string& name, const char16_t* ext, uint8_t capture_byte, uint32_t bs,
                       const std::function<void(CapPipe&)>& script, uint32_t card_mib = 64,
                       const std::vector<dcfrig::File>& fill = {}) {
  CapRun out;
  const std::vector<uint8_t> movie = movie_stream();
  EXPECT_FALSE(movie.empty()) << "ffmpeg (ffmpeg) makes the played movie";
  if (movie.empty()) return out;
  std::vector<dcfrig::File> files = {{kMovie, 4096}};
  files.insert(files.end(), fill.begin(), fill.end());
  out.img = dcfrig::make_card(name + ".img", files, {}, card_mib);
  ffrig::set_dsp_partition(dsp::build_partition(dsp::build_images()));
  g_events.clear();
  hal_call_reset();
  middleware_fresh();
  dcfrig::boot(
      out.img, dcfrig::Setup{},
      [&] {
        T_RMPL rm{};
        if (ref_mpl(2, &rm) != E_OK) {
          T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
          ASSERT_EQ(cre_mpl(2, &cm), E_OK);
        }
        dsp_up();
        pause_on_a_picture(movie);
        if (::testing::Test::HasFailure()) return;
        CapPipe s;
        rec_pbcap_jpeg_t jpeg = capture_config(bs);
        char16_t name[5] = {};  // the 10 bytes of the request
        for (int i = 0; i < 4 && ext[i] != 0; ++i) name[i] = ext[i];
        capture_pipe_up(&s, name, capture_byte, &jpeg);
        if (::testing::Test::HasFailure()) return;
        script(s);
        dly_tsk(20);
      },
      [&](harness::KernelRig& rig) {
        sim::Machine& m = rig.machine();
        sim::add_board_io(m, rig.vics(), 66'000'000u);
        dsp::Config cfg;
        cfg.chip_id = 7;
        auto& d = m.own<dsp::Dsp>(m, rig.vics(), cfg);
        d.map(m.bus());
      });
  ffrig::set_dsp_partition({});
  out.log = dcfrig::log();
  out.names = dcfrig::list(out.img, "DCIM/100MEDIA");
  return out;
}

// Copies a file of the card out (its host path, "" when mcopy failed).
std::string copy_out(const CapRun& r, const std::string& base, const std::string& tag) {
  const std::string file = fstest::scratch(tag + "_" + base);
  std::remove(file.c_str());
  int st = 0;
  sh("mcopy -o -i '" + r.img + "' ::DCIM/100MEDIA/" + base + " '" + file + "' 2>&1", &st);
  return st == 0 ? file : "";
}

constexpr uint32_t kToCapture = uint32_t{MW_REC_TO_STATE_4} | REC_FLAG_SYNC;

struct CapCase {
  const char* name;
  const char16_t* ext;
  const char* file;  // the file the capture writes
  const char* main;  // djpeg's size of its picture
  bool exif;         // a DCF JPEG with thumbnail and screennail
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class RecPbcap : public ::testing::TestWithParam<CapCase> {};

}  // namespace

// A capture of a paused movie's picture: the kind goes 0 -> 4 -> 0 and
// writes a new DCF JPEG (exiftool clean, primary, thumbnail and screennail
// decode) or the movie's "THM" or "TDT" companion (the thumbnail as a
// JPEG); the capture's JPEG object is gone and the card is consistent.
TEST_P(RecPbcap, CaptureOfThePausedMovieWritesItsFile) {
  ASSERT_TRUE(have_tools()) << kTools;
  const CapCase c = GetParam();
  bool idle = false;
  uint32_t obj = 0;
  const CapRun r = capture_session(std::string("rec_pbcap_") + c.name, c.ext, 1, 0x100000, [&](CapPipe& s) {
    const size_t from = g_events.size();
    ASSERT_EQ(QMV_recorder_cmd(kToCapture, s.pipe, 0), 0);
    obj = rec_pbcap_ctx(0)->jpeg->obj;
    idle = wait_idle(s.pipe);
    dly_tsk(20);
    EXPECT_EQ(std::count(g_events.begin() + static_cast<long>(from), g_events.end(), REC_EVT_STATE + 4), 1);
    EXPECT_EQ(get_bitsbuffer_length(obj), uint32_t(-1)) << "the capture's JPEG object is deleted";
  });
  ASSERT_TRUE(idle) << tail(r.log);
  ASSERT_NE(obj, 0u);
  EXPECT_NE(std::find(r.names.begin(), r.names.end(), "IMAG0001.MP4"), r.names.end());
  ASSERT_NE(std::find(r.names.begin(), r.names.end(), c.file), r.names.end()) << tail(r.log);
  EXPECT_EQ(r.names.size(), 2u) << "the movie and the capture's file only";
  const std::string f = copy_out(r, c.file, c.name);
  ASSERT_FALSE(f.empty());
  int rc = 0;
  EXPECT_EQ(sh("djpeg -pnm '" + f + "' | head -c 20 | head -2 | tail -1", &rc), std::string(c.main) + "\n");
  if (c.exif) {
    const std::string v = validate(f);
    EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
    decodes(f, "ThumbnailImage", "160 120");
    decodes(f, "MPImage2:PreviewImage", "320 240");
  }
  std::remove(f.c_str());
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Files, RecPbcap,
                         ::testing::Values(CapCase{"jpeg", u"JPG", "IMAG0002.JPG", "640 480", true},
                                           CapCase{"thm", u"THM", "IMAG0001.THM", "160 120", false},
                                           CapCase{"tdt", u"TDT", "IMAG0001.TDT", "160 120", false}),
                         [](const auto& i) { return std::string(i.param.name); });

// The object's size is the one asked for in whole 4 KiB when the IAV pool
// has more; a second request while the capture runs is refused and the
// running state announced. (Capture byte 0 issues no encode, so the first
// capture stays armed.)
TEST(RecPbcapEdge, ObjectSizeAndASecondRequestWhileCapturing) {
  const CapRun r = capture_session("rec_pbcap_second", u"JPG", 0, 0x12345 + 256000, [&](CapPipe& s) {
    ASSERT_EQ(QMV_recorder_cmd(kToCapture, s.pipe, 0), 0);
    const uint32_t obj = rec_pbcap_ctx(0)->jpeg->obj;
    ASSERT_NE(obj, 0u);
    EXPECT_EQ(get_bitsbuffer_length(obj), (0x12345u + 256000u) & ~0xfffu);
    EXPECT_EQ(state_of(s.pipe), PBCAP_STATE_CAPTURE);
    const size_t from = g_events.size();
    EXPECT_EQ(QMV_recorder_cmd(kToCapture, s.pipe, 0), 0) << "the pipe is in the state asked for";
    dly_tsk(20);
    std::vector<uint32_t> after(g_events.begin() + static_cast<long>(from), g_events.end());
    EXPECT_NE(std::find(after.begin(), after.end(), REC_EVT_STATE + 4), after.end());
    EXPECT_EQ(state_of(s.pipe), PBCAP_STATE_CAPTURE);
    // The state function's own answer (it refuses at once in state 4).
    EXPECT_EQ(rec_pbcap_transit(rec_pbcap_ctx(0), 0, PBCAP_STATE_CAPTURE, 0x80000), -1);
    EXPECT_EQ(rec_pbcap_ctx(0)->jpeg->obj, obj) << "no second object";
  });
  EXPECT_EQ(r.names.size(), 1u) << "nothing written";
}

// A full card: the capture is refused by the free-space rule (the
// pictures' size plus 1024 KiB), the storage-full message reaches the
// user although playback-capture contexts are quiet, the kind is back in
// state 0, nothing is written and the card stays consistent.
TEST(RecPbcapEdge, FullCardRefusesTheCaptureAndSaysSo) {
  ASSERT_TRUE(have_tools()) << kTools;
  bool idle = false;
  int full = 0;
  const CapRun r = capture_session("rec_pbcap_full", u"JPG", 1, 0x100000,
                                   [&](CapPipe& s) {
                                     const size_t from = g_events.size();
                                     ASSERT_EQ(QMV_recorder_cmd(kToCapture, s.pipe, 0), 0);
                                     idle = wait_idle(s.pipe);
                                     dly_tsk(20);
                                     for (size_t i = from; i < g_events.size(); ++i)
                                       full += g_events[i] == REC_EVT_NO_SPACE;
                                   },
                                   33, {{"FILLER.BIN", 32u << 20}});
  EXPECT_TRUE(idle) << tail(r.log);
  EXPECT_EQ(full, 1);
  EXPECT_NE(r.log.find("PHOTOMMGR: encoded jpeg size > freespace!"), std::string::npos) << tail(r.log);
  EXPECT_EQ(std::count_if(r.names.begin(), r.names.end(),
                          [](const std::string& n) { return n.find(".JPG") != std::string::npos; }),
            0);
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}

// The DSP refuses the capture (the movie is not paused any more): the
// request fails, nothing stays armed and a later capture works.
TEST(RecPbcapEdge, RefusedEncodeLeavesNothingArmed) {
  ASSERT_TRUE(have_tools()) << kTools;
  bool idle = false;
  const CapRun r = capture_session("rec_pbcap_refused", u"JPG", 1, 0x100000, [&](CapPipe& s) {
    ASSERT_GE(set_video_trick_play(PLAYBACK_RESUME), 0);
    dly_tsk(40);
    EXPECT_EQ(QMV_recorder_cmd(kToCapture, s.pipe, 0), -1);
    dly_tsk(50);
    EXPECT_EQ(state_of(s.pipe), PBCAP_STATE_IDLE);
    ASSERT_GE(set_video_trick_play(PLAYBACK_PAUSE), 0);
    dly_tsk(40);
    ASSERT_EQ(QMV_recorder_cmd(kToCapture, s.pipe, 0), 0);
    idle = wait_idle(s.pipe);
  });
  EXPECT_TRUE(idle) << tail(r.log);
  EXPECT_NE(std::find(r.names.begin(), r.names.end(), "IMAG0002.JPG"), r.names.end()) << tail(r.log);
}

namespace {

// A scripted editing format for the played movie: it takes MP4 names and
// keeps what a thumbnail update asks for, with the thumbnail's bytes.
struct ThmUpdate {
  int calls = 0;
  uint32_t sub = 0, mode = 0;
  std::u16string movie;
  std::vector<uint8_t> jpeg;
};
ThmUpdate g_thm;
int edit_zero() { return 0; }
int edit_zero_h(FMT_CONTEXT*) { return 0; }
int edit_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h != nullptr) return -1;
  if (code == MW_FMT_GET_KIND) return FMT_CAP_EDIT;
  if (code != MW_FMT_CHECK_EXT) return -1;
  const std::u16string name = mw_ptr<const char16_t>(param);
  return name.size() > 4 && name.substr(name.size() - 4) == u".MP4" ? 1 : -1;
}
int edit_process(FMT_CONTEXT*, uint32_t sub, mw_arg a, mw_arg) {
  ++g_thm.calls;
  g_thm.sub = sub;
  const auto* q = mw_ptr<const EDT_THM_REQ>(a);
  if (q == nullptr) return -1;
  g_thm.mode = q->mode;
  g_thm.movie = q->movie;
  // The thumbnail: picture type 6 among the capture's waiting pictures.
  for (uint32_t k = 1; k <= 3; ++k) {
    const uint32_t at = iavobj_peek_next_frame(q->video_obj, k);
    if (at == 0 || at == IAVOBJ_PEEK_REFUSED) break;
    const auto* d = static_cast<const uint32_t*>(dram_ptr(at));
    if ((d[3] & 7) != 6) continue;
    const auto* p = static_cast<const uint8_t*>(dram_ptr(d[2]));
    if (p != nullptr) g_thm.jpeg.assign(p, p + (d[3] >> 8));
    return 0;
  }
  return -1;
}
const FMT_DESC kEditor = {edit_zero, edit_zero, edit_zero,   nullptr,     nullptr,
                          edit_func, edit_zero, edit_zero_h, edit_zero_h, edit_process};

}  // namespace

// Embed byte 2 with "THM": no companion file; the played movie's editing
// format is asked to take the capture's thumbnail (the 160x120 JPEG
// waiting in the capture's object) into the movie, and the capture ends as
// usual.
TEST(RecPbcapEdge, EmbedByteTwoPutsTheThumbnailIntoTheMovie) {
  ASSERT_TRUE(have_tools()) << kTools;
  g_thm = ThmUpdate{};
  bool idle = false;
  const CapRun r = capture_session("rec_pbcap_embed", u"THM", 1, 0x100000, [&](CapPipe& s) {
    int id = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&kEditor), mw_arg_of(&id)), 0);
    QMV_recorder_cmd(MW_REC_SET_SETUP_BYTE_B, s.pipe, 2);
    ASSERT_EQ(QMV_recorder_cmd(kToCapture, s.pipe, 0), 0);
    idle = wait_idle(s.pipe);
  });
  ASSERT_TRUE(idle) << tail(r.log);
  EXPECT_EQ(g_thm.calls, 1) << tail(r.log);
  EXPECT_EQ(g_thm.sub, uint32_t{EDT_PROC_UPDATE_THUMBNAIL});
  EXPECT_EQ(g_thm.mode, uint32_t{EDT_THM_FROM_IMAGE});
  EXPECT_EQ(g_thm.movie, std::u16string(kMovieName));
  EXPECT_EQ(std::find(r.names.begin(), r.names.end(), "IMAG0001.THM"), r.names.end()) << "no companion file";
  const std::string f = ::testing::TempDir() + "rec_pbcap_embed_" + std::to_string(getpid()) + ".jpg";
  {
    std::ofstream out(f, std::ios::binary);
    out.write(reinterpret_cast<const char*>(g_thm.jpeg.data()), static_cast<std::streamsize>(g_thm.jpeg.size()));
  }
  int rc = 0;
  EXPECT_EQ(sh("djpeg -pnm '" + f + "' | head -c 20 | head -2 | tail -1", &rc), "160 120\n") << "the thumbnail";
  std::remove(f.c_str());
  int fs = 0;
  const std::string fsck = dcfrig::fsck(r.img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}
