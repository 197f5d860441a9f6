// The movie recording rig: a card image, the DSP model coding H.264, the
// audio board, the DCF database, the file stream and a muxer, driven
// through the recorder's commands (see rec_movie_rig.h).
#include "tests/mw/recorder/rec_movie_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/board/wm8978.h"
#include "sim/hal/hal_host.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_image.h"
#include "sim/dsp/enc_unit.h"
#include "sim/soc/board_io.h"
#include "sim/soc/dai.h"
#include "sim/soc/idc.h"
#include "src/arch/arch.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_task.h"
#include "src/base/mem_map.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/irq.h"
#include "src/fio/nand/nand_layout.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/iav/dsp/ucld.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/record/app_recover.h"
#include "src/mw/editor/editor.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/system/mw_system.h"
#include "kit/fat/include/pf_api.h"
#include "src/fio/scardmgr.h"
#include "src/mw/recorder/core/rec_kind.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/core/rec_preview_proc.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_aio.h"
#include "src/mw/streams/str_fio.h"
#include "src/mw/system/mw_resmgr.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"
#include "tests/mw/recorder/still_algo_fake.h"
#include "tests/support/shell_out.h"
#include "src/fio/fio_standin.h"

namespace movrig {

std::string sh(const std::string& cmd, int* rc) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint32_t> g_events;
int collect(uint32_t code, uint32_t, uint32_t) {
  g_events.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kListener = {0xff, 0xffff, collect};
int count_of(uint32_t code) { return static_cast<int>(std::count(g_events.begin(), g_events.end(), code)); }

// ---- the index in host memory (the recovery's own tests use the RAW index) ----
std::vector<uint8_t> g_index;
bool g_keep_index = false;
uint32_t idx_open(INDEX_CONTEXT*, mw_arg, mw_arg enable) {
  if (!enable) return 0;
  if (!g_keep_index || g_index.empty()) g_index.assign(4u << 20, 0);
  return static_cast<uint32_t>(g_index.size());
}
int idx_close(INDEX_CONTEXT*) { return 0; }
int idx_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(buf, g_index.data() + off, n);
  return 0;
}
int idx_write(INDEX_CONTEXT*, uint32_t off, uint32_t n, const void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(g_index.data() + off, buf, n);
  return 0;
}
int idx_init() { return 0; }
const MW_INDEX_OPS kIndex = {idx_init, nullptr, nullptr, idx_open, idx_close, idx_read, idx_write, nullptr, nullptr};

// ---- the image pipeline's part: re-programming the video input puts the
// DSP into video mode with the encode size ----
uint16_t g_w = 1920, g_h = 1080;
std::vector<uint32_t> g_sensor_cmds;
int ok() { return 0; }
int sensor_cmd(uint32_t code, mw_arg, mw_arg) {
  g_sensor_cmds.push_back(code);
  if (code != 0xb60010ea) return 0;
  dsp_video_preprocessing_rec pre{};
  pre.vin_rate_code = pre.main_rate_code = 1;
  pre.vidcap_w = pre.main_w = pre.encode_w = g_w;
  pre.vidcap_h = pre.main_h = pre.encode_h = g_h;
  pre.vdsp_int_factor = 1;
  if (set_video_preproc(&pre) < 0) return -1;
  // Collected for the DSP's next mode start: no video mode to wait for.
  if (dsp_default_cmd_mode == 1) return 0;
  return polling_dsp_enc_op_mode(VIDEO_MODE);
}
const MW_MODULE kSensor = {ok, nullptr, nullptr, nullptr, nullptr, sensor_cmd, nullptr};

dsp::Dsp* g_model;
std::vector<CardFile> g_card_files;
uint32_t g_card_mib = 0;
bool g_sink_aio = false;
std::vector<dsp::FrameRecord> g_log;
std::string g_dump;  // the model's coded stream 0 goes here

// ---- the current playlist: the movies the recorder adds to it ----
std::vector<PlistAdd> g_plist;
int plist_init() { return 0; }
int plist_cmd(uint32_t code, mw_arg p1, mw_arg) {
  if (code == 0xbd001037) {
    const char16_t name[] = u"D:\\MISC\\PLIST001.PLS";
    std::memcpy(mw_ptr<char16_t>(p1), name, sizeof name);
    return 0;
  }
  if (code == 0xbd00102f) {
    const mw_arg* w = mw_ptr<const mw_arg>(p1);
    const auto* m = mw_ptr<const fmt_movie_t>(w[3]);
    std::string n;
    for (uint32_t i = 0; i < FMT_MOVIE_NAME_UNITS && m->name[i] != 0; ++i) n += static_cast<char>(m->name[i]);
    g_plist.push_back({static_cast<uint32_t>(w[1]), static_cast<uint32_t>(w[2]), n});
    return 0;
  }
  return -1;
}
const MW_TBS_OPS kPlist = {plist_init, nullptr, nullptr, nullptr, nullptr, plist_cmd};

void audio_board_up() {
  ASSERT_TRUE(hal_host::place_default(*sim::Machine::current())) << hal_host::default_image_path();
  mem_map_init();
  hal_load();
  gpio_init();
  dma_reset_state();
  ASSERT_EQ(dma_init(), 0);
  ASSERT_EQ(idc_init(), 0);
  audio_event_reset();
  audio_tasks_init();
}

void dsp_up() {
  iav_cmd_reset();
  iav_dbg_reset();
  iav_vout_reset();
  iav_enc_api_reset();
  iav_enc_still_reset();
  iavobj_reset();
  dsp_ctl_reset();
  ucld_reset();
  flash_set_boot_flags(1);
  ucld_init();
  // The message side starts anew; the audio module's start hooks (its
  // start-up came first) stay, as on the camcorder: a movie's sound starts
  // through them.
  ASSERT_EQ(iav_tasks_init(0xc2800000u, 0x5800000u, 5u << 20), 0);
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
}

void recorder_up(Movie* s, const FMT_DESC* muxer, const char16_t* ext, uint32_t audio_format, uint32_t chmode) {
  ASSERT_EQ(mw_msgmgr_init(), 0);
  ASSERT_GE(mw_msgmgr_add_listener(&kListener), 0);
  str_fio_reset();
  // The stream registry lives as long as the process (its 15 places would
  // fill up over the recordings of one test program): each stream takes
  // one place, and at each boot only its start-up runs again (a new place
  // only after another rig cleared the registry).
  static int fio_id = -1, aio_id = -1;
  const auto up = [](const STREAM_DESC* d, int* id) {
    const STREAM_DESC* got = nullptr;
    if (*id >= 0 && mw_stream_cmd(MW_STREAM_GET, static_cast<mw_arg>(*id), mw_arg_of(&got)) == 0 && got == d)
      return d->init() >= 0 ? 0 : -1;
    return mw_stream_cmd(0xb2001001, mw_arg_of(d), mw_arg_of(id));
  };
  ASSERT_EQ(up(str_fio_desc(), &fio_id), 0);
  s->stream_id = fio_id;
  if (g_sink_aio) {
    str_aio_reset();
    ASSERT_EQ(up(str_aio_desc(), &aio_id), 0);
    s->aio_id = aio_id;
    ASSERT_GE(s->aio_id, 0);
    str_aio_desc()->set(nullptr, MW_STREAM_AIO_BUF_SIZE, 0x80000);
    str_aio_desc()->set(nullptr, MW_STREAM_AIO_BANK_NUM, 4);
  }
  isomux_reset();
  fmt_avimux_reset();
  // The format registry likewise (31 places): a muxer registered before
  // keeps its place.
  static std::vector<std::pair<const FMT_DESC*, int>> formats;
  s->format_id = -1;
  for (const auto& [d, id] : formats) {
    const FMT_DESC* got = nullptr;
    if (d == muxer && QMV_format_cmd(MW_FMT_GET, static_cast<mw_arg>(id), mw_arg_of(&got)) == 0 && got == d &&
        d->init() >= 0)
      s->format_id = id;
  }
  if (s->format_id < 0) {
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(muxer), mw_arg_of(&s->format_id)), 0);
    formats.emplace_back(muxer, s->format_id);
  }
  // The index registry lives as long as the process: one registration.
  static int index_id = -1;
  if (index_id < 0) {
    ASSERT_EQ(mw_index_cmd(0xb4001001, mw_arg_of(&kIndex), mw_arg_of(&index_id)), 0);
  }
  s->index_id = index_id;
  mw_resmgr_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_STMGR, &mw_resmgr_module, &id), 0);
  ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kSensor, &id), 0);
  rec_module_reset();
  rec_movie_reset();
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &rec_mw_module, &id), 0);
  uint32_t kind = 0;
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_av_impl), mw_arg_of(&kind)), 0);
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_CREATE_PIPE, kind, mw_arg_of(&s->pipe)), 0);
  char16_t name[5] = {};  // the command takes 10 bytes of UTF-16
  for (int i = 0; i < 4 && ext[i] != 0; ++i) name[i] = ext[i];
  const rec_file_format_req_t ff{1, static_cast<uint32_t>(s->format_id), 0, name};
  QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, s->pipe, mw_arg_of(&ff));
  if (g_sink_aio) {
    const uint32_t st[4] = {1, static_cast<uint32_t>(s->aio_id), 0, static_cast<uint32_t>(s->stream_id)};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM, s->pipe, mw_arg_of(st)), 0);
    const uint32_t sizes[3] = {0, 0x80000, 4};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_TIMES, s->pipe, mw_arg_of(sizes)), 0);
  } else {
    const uint32_t st[4] = {1, static_cast<uint32_t>(s->stream_id), 0, 0};
    ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM, s->pipe, mw_arg_of(st)), 0);
  }
  const uint8_t flags[4] = {static_cast<uint8_t>(s->index_id), 0, 0, 0};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_FLAGS, s->pipe, mw_arg_of(flags)), 0);
  const uint32_t audio[6] = {audio_format, chmode, 48000, 0x17, 16, 128000};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_AUDIO_ENCODE, s->pipe, mw_arg_of(audio)), 0);
  const uint32_t gop[5] = {0, 0, 3, 15, 1};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_VIDEO_SET_GOP, s->pipe, mw_arg_of(gop)), 0);
  // What a video input mode change of a 1080p30 sensor leaves in the
  // pipeline: the encode size and the frame-rate codes.
  rec_av_ctx_t* c = rec_av_ctx(0);
  ASSERT_NE(c, nullptr);
  c->preview->enc_w = g_w;
  c->preview->enc_h = g_h;
  c->preview->vin_rate_code = 1;
  c->stream[0]->rate_code = c->stream[0]->in_rate_code = 1;
  c->stream[0]->bitrate = 8000000;
  c->movie[0].avg_brate = c->movie[0].max_brate = c->movie[0].min_brate = 8000000;
  c->movie[0].aspect_x = 16;
  c->movie[0].aspect_y = 9;
}

// State requests (synchronous) through the recorder command entry.
int to_state(uint32_t pipe, uint32_t req) { return QMV_recorder_cmd(req | REC_FLAG_SYNC, pipe, 0); }
int state_of(uint32_t pipe) { return QMV_recorder_cmd(MW_REC_GET_STATE, pipe, 0); }

void machine(harness::KernelRig& rig, const std::string& mic) {
  sim::Machine& m = rig.machine();
  const sim::BoardIo io = sim::add_board_io(m, rig.vics(), 66'000'000u);
  auto& idc = m.own<sim::IdcPair>(m, rig.vics(), 66'000'000u);
  auto& codec = m.own<sim::Wm8978>();
  idc.bus[0].attach(sim::Wm8978::kAddress, codec);
  ASSERT_TRUE(io.dai->load_microphone_wav(mic));
  dsp::Config cfg;
  cfg.chip_id = 7;
  auto& d = m.own<dsp::Dsp>(m, rig.vics(), cfg);
  d.map(m.bus());
  if (!g_dump.empty()) d.encoder().set_dump(g_dump);
  g_model = &d;
}

bool g_cut = false;
int now_serial() {
  static int n = 0;
  return ++n;
}
void power_cut() {
  // No write reaches the card after this; the drive is not written back.
  ffrig::slots['D' - 'A'].pulled = true;
  g_cut = true;
}

double field(const std::string& text, const std::string& key, size_t from) {
  const size_t at = text.find(key + "=", from);
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size() + 1);
}

Recording record(const std::string& name, const std::function<void(Movie&, Recording&)>& script, const FMT_DESC* muxer,
                 const char16_t* ext, uint32_t audio) {
  Recording out;
  const std::string mic = fstest::scratch(name + "_mic.wav");
  int st = 0;
  sh("sox -n -r 48000 -c 2 -b 16 '" + mic + "' synth 30 sine 1000 vol 0.5 2>&1", &st);
  EXPECT_EQ(st, 0) << "sox makes the microphone signal";
  std::vector<dcfrig::File> files;
  for (const CardFile& f : g_card_files) files.push_back({f.path, f.size});
  out.img = dcfrig::make_card(name + ".img", files, {}, g_card_mib != 0 ? g_card_mib : 64);
  out.dump = g_dump = fstest::scratch(name + "_coded.264");
  std::remove(g_dump.c_str());
  g_plist.clear();
  ffrig::set_dsp_partition(dsp::build_partition(dsp::build_images()));
  g_events.clear();
  hal_call_reset();
  std::string dcf;
  dcfrig::boot(
      out.img, dcfrig::Setup{},
      [&] {
        T_RMPL rm{};
        if (ref_mpl(2, &rm) != E_OK) {
          T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
          ASSERT_EQ(cre_mpl(2, &cm), E_OK);
        }
        audio_board_up();
        dsp_up();
        mw_registry.plist = &kPlist;
        Movie s;
        recorder_up(&s, muxer != nullptr ? muxer : fmt_mp4mux_desc(), ext, audio, 2);
        ASSERT_EQ(to_state(s.pipe, MW_REC_TO_STATE_1), 0);
        ASSERT_EQ(state_of(s.pipe), 1);
        g_cut = false;
        out.movie = true;
        script(s, out);
        out.coded = g_model->encoder().frame_log();
        out.cut = g_cut;
        if (g_cut) return;
        dly_tsk(20);
        dcf = dcfrig::nav(0xbc001011, 2);
      },
      [&](harness::KernelRig& rig) { machine(rig, mic); });
  ffrig::set_dsp_partition({});
  g_dump.clear();
  std::remove(mic.c_str());  // read at the boot only
  out.log = dcfrig::log();
  std::string e(ext, ext + 3);
  out.file = fstest::scratch(name + "." + e);
  std::remove(out.file.c_str());
  if (out.cut || !out.movie) return out;
  sh("mcopy -o -i '" + out.img + "' ::DCIM/100MEDIA/IMAG0001." + e + " '" + out.file + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << "mcopy reads the movie " << dcf << "\n"
                   << out.log.substr(out.log.size() > 6000 ? out.log.size() - 6000 : 0);
  return out;
}

void run_machine(const std::string& name, const std::string& mic, uint16_t w, uint16_t h,
                 const std::function<void()>& body, std::string* card) {
  const std::string img = dcfrig::make_card(name + ".img", {}, {}, 64);
  ffrig::set_dsp_partition(dsp::build_partition(dsp::build_images()));
  g_events.clear();
  hal_call_reset();
  g_w = w;
  g_h = h;
  dcfrig::boot(
      img, dcfrig::Setup{},
      [&] {
        T_RMPL rm{};
        if (ref_mpl(2, &rm) != E_OK) {
          T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
          ASSERT_EQ(cre_mpl(2, &cm), E_OK);
        }
        audio_board_up();
        dsp_up();
        ASSERT_EQ(mw_msgmgr_init(), 0);
        ASSERT_GE(mw_msgmgr_add_listener(&kListener), 0);
        mw_resmgr_reset();
        int id = -1;
        ASSERT_EQ(mw_module_register_cell(MW_CELL_STMGR, &mw_resmgr_module, &id), 0);
        ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kSensor, &id), 0);
        rec_module_reset();
        body();
      },
      [&](harness::KernelRig& rig) { machine(rig, mic); });
  ffrig::set_dsp_partition({});
  g_w = 1920;
  g_h = 1080;
  if (card != nullptr) {
    *card = img;
  } else {
    std::remove(img.c_str());
  }
}

Recovered recover(const Recording& cut) {
  Recovered out;
  g_events.clear();
  hal_call_reset();
  const bool keep = g_keep_index;
  g_keep_index = true;
  dcfrig::boot(cut.img, dcfrig::Setup{}, [&] {
    for (ID pool : {1, 2}) {
      T_RMPL rm{};
      if (ref_mpl(pool, &rm) != E_OK) {
        T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(pool == 1 ? 0xc1800000u : 0xc1000000u)};
        ASSERT_EQ(cre_mpl(pool, &cm), E_OK);
      }
    }
    // What start-up leaves for the record screen: the recorder's movie
    // pipeline with its file stream and index, the ISO editing format, the
    // editor with its DCF file instance on the same index.
    Movie s;
    recorder_up(&s, fmt_mp4mux_desc(), u"MP4", 0x20, 2);
    int edit_fmt = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(fmt_isoedit_desc()), mw_arg_of(&edit_fmt)), 0);
    tsra_editor_reset();
    int edt_slot = -1;
    ASSERT_EQ(QMV_system_cmd(MW_SYS_REG_EDITOR_B, mw_arg_of(&tsra_editor_module), mw_arg_of(&edt_slot)), 0);
    const int edt = QMV_editor_cmd(MW_EDITOR_CREATE, mw_arg_of(&edt_dcffile_ops), 0);
    ASSERT_GE(edt, 0);
    ASSERT_EQ(QMV_editor_cmd(MW_EDITOR_SET_INDEX_ID, static_cast<mw_arg>(edt), static_cast<mw_arg>(s.index_id)), 0);
    app_rec_ids_reset();
    app_rec_ids.movie = s.pipe;
    app_rec_ids.io[APP_IO_FILE] = s.stream_id;
    app_editor_ids[0] = static_cast<mw_arg>(edt);
    out.result = app_video_unsaved_movie_recover();
    // The editor rebuilds the movie on its own task and tells the end.
    for (int i = 0; i < 600 && count_of(0xbb000000) + count_of(0xbb000001) == 0; ++i) dly_tsk(100);
    out.done = count_of(0xbb000000) > 0;
  });
  g_keep_index = keep;
  out.log = dcfrig::log();
  out.file = fstest::scratch("recovered_" + std::to_string(now_serial()) + ".MP4");
  int st = 0;
  sh("mcopy -o -i '" + cut.img + "' ::DCIM/100MEDIA/IMAG0001.MP4 '" + out.file + "' 2>&1", &st);
  out.copied = st == 0;
  return out;
}

uint64_t now_ms() { return sim::Machine::current()->now() / 1000; }

// Presentation times (seconds) of the video packets, in file order.
std::vector<double> video_pts(const std::string& file) {
  int rc = 0;
  const std::string out =
      sh("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + file + "'", &rc);
  std::vector<double> v;
  size_t at = 0;
  while (at < out.size()) {
    const size_t e = out.find('\n', at);
    const std::string line = out.substr(at, e == std::string::npos ? std::string::npos : e - at);
    if (!line.empty()) v.push_back(std::atof(line.c_str()));
    if (e == std::string::npos) break;
    at = e + 1;
  }
  return v;
}

// The MD5 of every decoded picture of the video of a file, in display
// order (ffmpeg's framemd5).
std::vector<std::string> frame_md5s(const std::string& input) {
  int rc = 0;
  const std::string out = sh("ffmpeg -v error " + input + " -map 0:v -f framemd5 - | grep -v '^#'", &rc);
  std::vector<std::string> v;
  size_t at = 0;
  while (at < out.size()) {
    const size_t e = out.find('\n', at);
    const std::string line = out.substr(at, e == std::string::npos ? std::string::npos : e - at);
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos) v.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    if (e == std::string::npos) break;
    at = e + 1;
  }
  return v;
}

}  // namespace movrig

// The card manager's FSINFO sync as the rig's card manager plays it (the
// file API's test rig has no slot drivers): the free clusters of the
// drive counted again and written.
static int standin_fsi_sync(int slot) {
  const char drive = static_cast<char>('A' + slot);
  return pf_setupfsi(drive, PF_FSI_RECOUNT) < 0 || pf_setupfsi(drive, PF_FSI_TRUST) < 0 ? -1 : 0;
}

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.fsi_sync = standin_fsi_sync;
  fio_set_standin(s);
  return true;
}();
