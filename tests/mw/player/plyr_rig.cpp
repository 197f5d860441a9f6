/*
 * Runs a test body as code on a simulated camcorder: movies made by ffmpeg are copied onto a card
 * image, the machine boots from it, and the DSP, audio and player layers come up in that order
 * before the body is called. The body then drives the video pipe through open() and cmd(), waits
 * on events gathered by a message listener, and reads the pictures back from the DSP model's
 * decode log. The model, the DAI and the pipe, stream and format ids sit in file-level variables
 * that run() fills on the way up, so helpers that use them belong inside a body.
 */
#include "tests/mw/player/plyr_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "kernel.h"
#include "sim/hal/hal_host.h"
#include "sim/board/wm8978.h"
#include "sim/soc/board_io.h"
#include "sim/soc/dai.h"
#include "sim/soc/idc.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_task.h"
#include "src/drivers/bus/idc.h"
#include "src/base/mem_map.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "sim/dsp/dec_unit.h"
#include "sim/dsp/dsp_image.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/nand/nand_layout.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/dmf/app_tbs.h"
#include "src/mw/dmf/tplist.h"
#include "src/mw/formats/exif/exifdemux.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_pipe.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "src/mw/system/display.h"
#include "src/mw/system/mw_resmgr.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/support/shell_out.h"

namespace plyrig {

namespace {

// Codes in order of arrival. run() clears them at its start and not at its end, so a test can
// still check their order once the run is over.
std::vector<uint32_t> g_events;
int collect(uint32_t code, uint32_t, uint32_t) {
  g_events.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kListener = {0xc0, 0xffff, collect};

dsp::Dsp* g_model;
sim::Dai* g_dai;
uint32_t g_pipe;
// Slot ids outlive a run: -1 means never registered in this process, and mw_up() compares the
// slot's content before reusing an id.
int g_stream = -1, g_format = -1;

std::string sh(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

// The resets come first because this module state is static and one process makes several runs.
// The microcode loader and the tasks have to be up before dsp_boot() is asked for encode mode.
void dsp_up() {
  iav_cmd_reset();
  iav_dbg_reset();
  iav_task_reset();
  iav_vout_reset();
  iav_enc_api_reset();
  iav_dec_api_reset();
  iavobj_reset();
  dsp_ctl_reset();
  ucld_reset();
  flash_set_boot_flags(1);
  ucld_init();
  ASSERT_EQ(iav_tasks_init(0xc2800000u, 0x5800000u, 6u << 20), 0);
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
}

void mw_up(bool pipe, uint32_t movies, bool assigned_gop) {
  ASSERT_EQ(mw_msgmgr_init(), 0);
  ASSERT_GE(mw_msgmgr_add_listener(&kListener), 0);
  str_fio_reset();
  // The registry lives as long as the process: one registration of the
  // stream and the demuxer, kept while their slots still hold them.
  if (g_stream < 0 || mw_registry.stream[g_stream] != str_fio_desc()) {
    ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_fio_desc()), mw_arg_of(&g_stream)), 0);
  } else {
    ASSERT_GE(str_fio_desc()->init(), 0);
  }
  fmt_cache_reset();
  fmt_isodemux_ops_reset();
  isodemux_module_t* mod = fmt_isodemux_module();
  *mod = isodemux_module_t{};
  mod->max_ctx = ISODEMUX_MAX_CTX;
  // A movie count of 0 selects the default; the other two counts stay at the default.
  const FMT_CACHE_COUNTS counts = {movies ? movies : FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT};
  ASSERT_EQ(QMV_format_cmd(0xb3001101, mw_arg_of(&counts), 0), 0);
  if (g_format < 0 || mw_registry.format[g_format] != &fmt_isodemux_desc) {
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&fmt_isodemux_desc), mw_arg_of(&g_format)), 0);
  } else {
    ASSERT_EQ(fmt_isodemux_desc.init(), 0);
  }
  ASSERT_GE(g_format, 0);
  // ffmpeg's files carry no maker box: the GOP of testsrc2 fixtures.
  iso_udta_info_t e{};
  e.width = e.height = 0xffff;
  // These match make_movie()'s default coding: no B pictures gives M = 1, and a key picture every
  // 15 gives N = 15. A movie made with other GOP options needs assigned_gop off.
  e.M = 1;
  e.N = 15;
  e.idr_interval = 1;
  for (uint32_t delta : {1001u, 512u}) {
    if (!assigned_gop) break;
    e.sample_delta = delta;
    // One entry for each frame rate: 30000/1001 is 29.97 pictures a second, 12800/512 is 25.
    e.time_scale = delta == 1001 ? 30000 : 12800;
    ASSERT_EQ(QMV_format_cmd(0xb300121b, uint32_t(g_format), mw_arg_of(&e)), 0);
  }
  mw_resmgr_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_STMGR, &mw_resmgr_module, &id), 0);
  mw_player_reset();
  plyr_pipe_reset();
  ASSERT_EQ(mw_module_register_cell(MW_CELL_PLAYER, &mw_player_module, &id), 0);
  // Without the pipe the player module is registered but no instance is made, so open() and cmd(),
  // which address g_pipe, need a run with the pipe on.
  if (!pipe) return;
  int type = -1;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_video_pipe_ops), mw_arg_of(&type)), 0);
  int32_t inst = -1;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(type), mw_arg_of(&inst)), 0);
  g_pipe = uint32_t(inst);
  ASSERT_EQ(QMV_player_cmd(PLYR_TO_VIDEO, g_pipe, PLYR_PARAM_WAIT), 0) << log();
}

}  // namespace

// A framemd5 data line ends in the picture's 32 hex digits and header lines start with '#', so a
// movie of 60 pictures gives 60 strings.
std::vector<std::string> framemd5(const std::string& path) {
  int rc = 0;
  std::istringstream in(sh("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 -", &rc));
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);)
    if (l.size() > 32 && l[0] != '#') v.push_back(l.substr(l.size() - 32));
  return v;
}

// With PLYR_KEEP set the file goes to gtest's temporary directory under a name with the process
// id, so that processes running side by side do not share it.
std::string tmp(const std::string& name) {
  if (std::getenv("PLYR_KEEP")) return ::testing::TempDir() + "plyr_" + std::to_string(getpid()) + "_" + name;
  return fstest::scratch("plyr_" + name);
}

// `extra` stands after the default coding options because ffmpeg takes the last value given: "-bf
// 2 -g 30" there overrides "-bf 0 -g 15". `inputs` must stay before -t, so that the length limits
// the output and not an input. Scene cut detection is off, which keeps key pictures at the fixed
// distance. On failure `why` holds the reason and md5 stays empty.
Movie make_movie(const std::string& name, const std::string& size, const std::string& rate, double seconds,
                 const std::string& extra, const std::string& inputs) {
  Movie m;
  m.path = tmp(name + ".mp4");
  int rc = 0;
  const std::string out =
      sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + rate + " " + inputs + " -t " +
             std::to_string(seconds) +
             " -pix_fmt yuv420p -c:v libx264 -threads 1 -bf 0 -g 15 -keyint_min 15 -sc_threshold 0 " + extra + " '" +
             m.path + "' 2>&1",
         &rc);
  if (rc != 0) {
    m.why = "ffmpeg (Debian package ffmpeg) could not make the movie: " + out;
    return m;
  }
  m.md5 = framemd5(m.path);
  return m;
}

void run(const Options& o, const std::function<void()>& body) {
  g_events.clear();
  std::vector<dcfrig::File> none;
  const std::string img = dcfrig::make_card("plyr_" + std::to_string(getpid()) + ".img", none, o.dirs);
  for (const CardFile& f : o.files) {
    int rc = 0;
    const std::string out = sh("mcopy -o -i '" + img + "' '" + f.host + "' ::" + f.path + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << "mcopy (Debian package mtools): " << out;
  }
  // The partition is held by the rig outside this run, so it is set before the boot and emptied
  // again after it.
  ffrig::set_dsp_partition(dsp::build_partition(dsp::build_images()));
  dcfrig::Setup setup;
  if (o.playlists) {
    setup.real_root = false;
    setup.prefixes[0] = "TSRI";
    setup.prefixes[1] = "TSRS";
    setup.prefixes[2] = "TSRV";
  }
  dcfrig::boot(
      img, setup,
      [&] {
        T_RMPL rm{};
        // Pool 2 is created only when the boot has not already done so: 4 MiB at 0xc1000000.
        if (ref_mpl(2, &rm) != E_OK) {
          T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
          ASSERT_EQ(cre_mpl(2, &cm), E_OK);
        }
        ASSERT_TRUE(hal_host::place_default(*sim::Machine::current())) << hal_host::default_image_path();
        mem_map_init();
        hal_load();
        gpio_init();
        dma_reset_state();
        ASSERT_EQ(dma_init(), 0);
        dsp_up();
        // A failed ASSERT in a helper returns from that helper alone. These checks stop the
        // bring-up here, before later layers start on a half-built one.
        if (::testing::Test::HasFatalFailure()) return;
        if (o.audio) {
          ASSERT_EQ(idc_init(), 0);
          audio_event_reset();
          audio_tasks_init();
        }
        if (::testing::Test::HasFatalFailure()) return;
        mw_up(o.pipe, o.movie_contexts, o.assigned_gop);
        if (::testing::Test::HasFatalFailure()) return;
        if (o.playlists) {
          mw_registry.plist = nullptr;
          tplist_reset();
          ASSERT_EQ(QMV_plist_cmd(0xbd001001, mw_arg_of(&tplist_ops), 0), 0);
          ASSERT_EQ(app_tbs_config(0, u"MISC", u"pList", u"pls", 4), 0);
          app_tbs.play_stream = g_stream;  // the lists parse their movies through the file stream
          ASSERT_GE(QMV_plist_cmd(0xbd001011, 0, 0), 0);
        }
        body();
        // Back to IDLE: every file closed, the DSP idle.
        if (o.pipe) QMV_player_cmd(PLYR_TO_IDLE, g_pipe, PLYR_PARAM_WAIT);
        dly_tsk(50);
      },
      [&](harness::KernelRig& rig) {
        sim::Machine& m = rig.machine();
        const sim::BoardIo io = sim::add_board_io(m, rig.vics(), 66'000'000u);
        g_dai = io.dai;
        if (o.audio) {
          // Goes with idc_init() above under the same option: the driver needs both the bus pair
          // and the codec on it.
          auto& idc = m.own<sim::IdcPair>(m, rig.vics(), 66'000'000u);
          idc.bus[0].attach(sim::Wm8978::kAddress, m.own<sim::Wm8978>());
        }
        dsp::Config cfg;
        cfg.chip_id = 7;
        // The machine owns the model; g_model only borrows it and is replaced by the next run.
        auto& d = m.own<dsp::Dsp>(m, rig.vics(), cfg);
        d.map(m.bus());
        g_model = &d;
        // The hook comes last, when the model is already mapped on the bus.
        if (o.arm) o.arm(d);
      });
  ffrig::set_dsp_partition({});
  std::remove(img.c_str());
}

namespace {

Outputs g_outputs;
int g_exif = -1;

int disp_ok() { return 0; }
int disp_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    // The index is tested before the array is read, so an output beyond 1 answers as off.
    case D1_CMD_CHECK_VOUT: return p1 < 2 && g_outputs.on[p1] ? 1 : 0;
    case D1_CMD_GET_CHANNEL: {
      auto* c = mw_ptr<D1_CHANNEL>(p2);
      if (p1 > 1 || c == nullptr) return -1;
      *c = D1_CHANNEL{};
      c->act_width = g_outputs.w[p1];
      c->act_height = g_outputs.h[p1];
      c->frame_rate = g_outputs.rate[p1];
      c->key.device = g_outputs.device[p1];
      c->enabled = g_outputs.on[p1];
      return 0;
    }
    case D1_CMD_GET_OSD_BUF: return -1;
    default: return 0;
  }
}
const MW_MODULE kDisplay = {disp_ok, nullptr, nullptr, nullptr, nullptr, disp_cmd, nullptr};

}  // namespace

Outputs& outputs() { return g_outputs; }

// Puts the outputs back to their defaults, so a test changes outputs() after this call, and calls
// lcd_shows_decoder(), which reads output 0's size, after that.
void display_up() {
  g_outputs = Outputs{};
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_DISPLAY, &kDisplay, &id), 0);
  exifdemux_reset();
  if (g_exif < 0 || mw_registry.format[g_exif] != fmt_exifdemux_desc()) {
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_exifdemux_desc()), mw_arg_of(&g_exif)), 0);
  } else {
    ASSERT_EQ(fmt_exifdemux_desc()->init(), 0);
  }
}

int exif_format_id() { return g_exif; }

void lcd_shows_decoder() {
  IAV_VOUT_SETUP v{};
  v.frame_rate = 60;
  v.act_width = v.video_width = g_outputs.w[0];
  v.act_height = v.video_height = g_outputs.h[0];
  v.bg_y = 16, v.bg_u = v.bg_v = 128;
  ASSERT_EQ(iav_vout_setup(&v), 0);
  ASSERT_EQ(iav_vout_set_video_src(VDSRC_DECODER, 0), 0);
}

// The filter is applied to the JPEG alone, to bring it to the screen's layout; both pictures then
// pass through rgb24 to the same format. A return of 0 with `why` set means ffmpeg failed or
// printed no average.
double screen_psnr(const std::string& jpg, const std::string& png, const std::string& filter, const char* fmt,
                   std::string* why) {
  int rc = 0;
  const std::string f = fmt;
  // The DSP puts the JPEG's samples on the video plane as they are, and
  // the screen reads the plane at video levels (BT.601 limited range).
  const std::string out =
      sh("ffmpeg -v info -i '" + png + "' -i '" + jpg + "' -lavfi '[1:v]setparams=range=tv," + filter +
             ",format=rgb24,format=" + f + "[ref];[0:v]format=rgb24,format=" + f + "[s];[s][ref]psnr' -f null - 2>&1",
         &rc);
  const size_t at = out.find("average:");
  if (rc != 0 || at == std::string::npos) {
    *why = "ffmpeg (Debian package ffmpeg) psnr: " + out;
    return 0;
  }
  // Skips the 8 characters of "average:". Equal pictures print "inf", which atof reads as
  // infinity.
  return std::atof(out.c_str() + at + 8);
}

uint32_t pipe() { return g_pipe; }
int stream_id() { return g_stream; }
int format_id() { return g_format; }
dsp::Dsp& model() { return *g_model; }
sim::Dai& dai() { return *g_dai; }
std::vector<uint32_t>& events() { return g_events; }
int count(uint32_t code) { return int(std::count(g_events.begin(), g_events.end(), code)); }
std::string log() { return dcfrig::log(); }

// Counts events since the run began, not since the call, so waiting for a second one needs n = 2.
// It looks every 10 ms, 200 times for 2000 ms, and once more after the last sleep.
bool wait_event(uint32_t code, int n, uint32_t ms) {
  for (uint32_t t = 0; t < ms; t += 10) {
    if (count(code) >= n) return true;
    dly_tsk(10);
  }
  return count(code) >= n;
}

int open(const std::string& drive_path, int mode) {
  void* name = nullptr;
  if (QMV_player_cmd(PLYR_CMD_GET_MPL, 128, mw_arg_of(&name)) != 0) return -1;
  auto* w = static_cast<char16_t*>(name);
  size_t i = 0;
  // The 128-byte block holds 64 UTF-16 units, so 63 characters are kept and one unit is left for
  // the ending zero.
  for (; i < drive_path.size() && i < 63; ++i) w[i] = char16_t(drive_path[i]);
  w[i] = 0;
  void* blk = nullptr;
  if (QMV_player_cmd(PLYR_CMD_GET_MPL, 28, mw_arg_of(&blk)) != 0) return -1;
  auto* b = static_cast<uint32_t*>(blk);
  // The 28-byte block is seven 32-bit words, so the name goes in as a bus address and not as a
  // host pointer.
  b[0] = dram_bus(name);
  b[1] = 0;
  b[2] = b[3] = uint32_t(g_stream);
  b[4] = uint32_t(g_stream);
  b[5] = uint32_t(g_format);
  b[6] = 0;
  QMV_player_cmd(uint32_t(PLYR_CMD_OPEN) | uint32_t(PLYR_CODE_WAIT), g_pipe, mw_arg_of(blk));
  if (mode == 1) return cmd(PLYR_CMD_PAUSE, 0);
  if (mode == 2) return cmd(PLYR_CMD_FWD, 0x100);
  return 0;
}

// Takes two calls: the first runs the command to its end and asks for its result to be kept, the
// second fetches that result. The value returned is the second call's.
int cmd(uint32_t code, uint32_t param) {
  QMV_player_cmd(code | uint32_t(PLYR_CODE_WAIT) | uint32_t(PLYR_CODE_RESULT), g_pipe, param);
  return QMV_player_cmd(PLYR_FUNC_RESULT, g_pipe, 0);
}

std::vector<std::string> shown() {
  std::vector<std::string> v;
  for (const auto& r : g_model->decoder().decode_log()) v.push_back(r.md5);
  return v;
}

// Walks the same log as shown(), so entry i of both lists is the same picture.
std::vector<uint32_t> shown_pts() {
  std::vector<uint32_t> v;
  for (const auto& r : g_model->decoder().decode_log()) v.push_back(r.pts);
  return v;
}

}  // namespace plyrig
