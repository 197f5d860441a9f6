// The sound recorder end to end: a recording made through the recorder's
// sound pipeline (state requests through the recorder command entry, the
// audio encoder on the board's DAI and WM8978, the Recorder Mux Manager,
// the DCF database, the file stream and the WAV muxer) lands on the card
// image as a WAV file that ffprobe and sox read and fsck.fat accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kernel.h"
#include "sim/board/wm8978.h"
#include "sim/hal/hal_host.h"
#include "sim/soc/board_io.h"
#include "sim/soc/dai.h"
#include "sim/soc/idc.h"
#include "src/audio/audio_event.h"
#include "src/audio/audio_task.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/bus/idc.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/audio/wavmux.h"
#include "src/mw/formats/mw_format.h"
#include "src/audio/enc/aenc_task.h"
#include "src/mw/recorder/core/rec_audio.h"
#include "src/mw/recorder/core/rec_kind.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/recorder/av/rec_sound.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "src/mw/system/mw_resmgr.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/dcf_rig.h"

namespace {

// The returned text is the command's standard output alone, so callers that want error text too
// end the command with 2>&1. The status is the raw value from pclose: 0 only when the command
// exited with 0, and -1 when the pipe could not be opened, in which case the text is empty.
std::string run_cmd(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  // fgets takes at most 511 characters per call. A longer line arrives in pieces that are joined
  // again in out, so no output is cut.
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  *status = pclose(p);
  return out;
}

// The shell's own command -v looks the tool up on the PATH and exits with 0 if it is found. The
// tool itself is not run.
bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Filled by collect, which recorder_up registers as a listener, and shared by the tests of this
// process. A test that counts events must clear it before boot, or codes from an earlier test are
// counted too.
std::vector<uint32_t> g_events;
int collect(uint32_t code, uint32_t, uint32_t) {
  g_events.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kListener = {0xba, 0xffff, collect};

// The audio side of the board as the audio start-up leaves it.
void audio_board_up() {
  // The HAL image has to be in the machine's memory before hal_load runs, so this step comes
  // first. On failure the message shows the path where the image was looked for.
  ASSERT_TRUE(hal_host::place_default(*sim::Machine::current())) << hal_host::default_image_path();
  mem_map_init();
  hal_load();
  gpio_init();
  dma_reset_state();
  ASSERT_EQ(dma_init(), 0);
  ASSERT_EQ(idc_init(), 0);
  T_RMPL rm{};
  // Pool 2 is created only if the query finds none, so a pool that already exists is kept. The
  // size is 256 << 10 = 262144 bytes.
  if (ref_mpl(2, &rm) != E_OK) {
    static const T_CMPL c{TA_NULL, 256u << 10, nullptr};
    ASSERT_EQ(cre_mpl(2, &c), E_OK);
  }
  audio_event_reset();
  audio_tasks_init();
}

// Filled by recorder_up through a pointer, because gtest's ASSERT macros need a function that
// returns void. The ids begin at -1, so the checks for >= 0 prove that the registration wrote a
// real id.
struct SoundSetup {
  int format_id = -1;
  int stream_id = -1;
  uint32_t pipe = 0;
};

// Middleware, formats, streams and the recorder with a sound pipeline.
void recorder_up(SoundSetup* s, uint32_t chmode) {
  // The order matters below: the stream and the format are registered first because their ids go
  // into the pipeline's requests, and the resource manager and recorder modules are registered
  // before the first recorder command.
  iavobj_reset();
  ASSERT_EQ(iav_buf_pool_init(4u << 20), 0);
  ASSERT_EQ(mw_msgmgr_init(), 0);
  ASSERT_GE(mw_msgmgr_add_listener(&kListener), 0);
  str_fio_reset();
  ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_fio_desc()), mw_arg_of(&s->stream_id)), 0);
  ASSERT_GE(s->stream_id, 0);
  fmt_wavmux_reset();
  ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&fmt_wavmux_desc), mw_arg_of(&s->format_id)), 0);
  ASSERT_GE(s->format_id, 0);
  mw_resmgr_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_STMGR, &mw_resmgr_module, &id), 0);
  rec_module_reset();
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &rec_mw_module, &id), 0);
  uint32_t kind = 0;
  // Registering the implementation writes the kind that the next command needs to create the
  // pipeline. The later settings are all addressed to the pipe handle which that creation returns.
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_sound_impl), mw_arg_of(&kind)), 0);
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_CREATE_PIPE, kind, mw_arg_of(&s->pipe)), 0);
  const char16_t ext[5] = u"WAV";
  const rec_file_format_req_t ff{1, static_cast<uint32_t>(s->format_id), 0, ext};
  QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, s->pipe, mw_arg_of(&ff));
  const uint32_t st[4] = {1, static_cast<uint32_t>(s->stream_id), 0, 0};
  QMV_recorder_cmd(MW_REC_SET_STREAM, s->pipe, mw_arg_of(st));
  // Linear PCM, 48 kHz, 16 bits.
  const uint32_t audio[6] = {0x00, chmode, 48000, 0x17, 16, 0};
  ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_AUDIO_ENCODE, s->pipe, mw_arg_of(audio)), 0);
}

struct Probe {
  int status = -1;
  std::string out;
};

// The nw=1 option drops the section wrappers, leaving plain key=value lines that field can search.
// Error text is merged into out, so a failed assertion can print the reason.
Probe ffprobe(const std::string& file) {
  Probe p;
  p.out = run_cmd("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration -of default=nw=1 '" +
                      file + "' 2>&1",
                  &p.status);
  return p;
}

// Takes the number after the first "key=" in the text, and atof stops at the end of the line:
// "sample_rate=48000" gives 48000.0. A missing key gives -1.0, which none of the expected values
// or ranges here accept.
double field(const std::string& text, const std::string& key) {
  const size_t at = text.find(key + "=");
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size() + 1);
}

}  // namespace

// A stereo recording of two seconds through the sound pipeline.
TEST(RecSound, ARecordingOnTheCardIsAWavFileOutsideToolsRead) {
  // Checked before anything else so that a missing tool is reported with its package, not as an
  // obscure failure later on.
  for (const char* tool : {"ffprobe", "sox", "fsck.fat", "mcopy"}) {
    ASSERT_TRUE(have(tool)) << tool << " is missing (Debian packages ffmpeg, sox, dosfstools, mtools)";
  }
  const std::string mic = fstest::scratch("rec_sound_mic.wav");
  int st = 0;
  // Four seconds of tone, longer than the recording of about two, so the signal does not run out
  // and lower the RMS measured at the end.
  run_cmd("sox -n -r 48000 -c 2 -b 16 '" + mic + "' synth 4 sine 1000 vol 0.5 2>&1", &st);
  ASSERT_EQ(st, 0) << "sox makes the microphone signal";
  const std::string img = dcfrig::make_card("rec_sound.img", {});
  g_events.clear();
  hal_call_reset();
  uint64_t started = 0, stopped = 0;
  std::string name;
  dcfrig::boot(
      img, dcfrig::Setup{},
      [&] {
        audio_board_up();
        SoundSetup s;
        recorder_up(&s, 2);
        // Record: state 7, synchronous.
        ASSERT_EQ(QMV_recorder_cmd(0xba011047, s.pipe, 0), 0);
        EXPECT_EQ(QMV_recorder_cmd(MW_REC_GET_STATE, s.pipe, 0), 7);
        // Read after the synchronous start has returned, so the time spent reaching state 7 is not
        // counted. The division gives milliseconds, and want divides by 1000 again to get seconds.
        started = sim::Machine::current()->now() / 1000;
        dly_tsk(2000);
        // Read before the refused request and the stop, which bounds the recording time as closely
        // as the test can.
        stopped = sim::Machine::current()->now() / 1000;
        // A second request for 7 while recording fails and announces 7.
        EXPECT_EQ(QMV_recorder_cmd(0xba011047, s.pipe, 0), 0);
        // Stop: back to 0 once the file is closed.
        ASSERT_EQ(QMV_recorder_cmd(0xba011041, s.pipe, 0), 0);
        EXPECT_EQ(QMV_recorder_cmd(MW_REC_GET_STATE, s.pipe, 0), 0);
        dly_tsk(20);
        // Kept in a variable outside the lambda because the checks on it run after boot has
        // returned.
        name = dcfrig::nav(0xbc001011, 1);
      },
      [](harness::KernelRig& rig) {
        sim::Machine& m = rig.machine();
        const sim::BoardIo io = sim::add_board_io(m, rig.vics(), 66'000'000u);
        auto& idc = m.own<sim::IdcPair>(m, rig.vics(), 66'000'000u);
        auto& codec = m.own<sim::Wm8978>();
        idc.bus[0].attach(sim::Wm8978::kAddress, codec);
        // The RMS check at the end relies on this being the same half-scale sine that sox wrote
        // above.
        ASSERT_TRUE(io.dai->load_microphone_wav(fstest::scratch("rec_sound_mic.wav")));
      });
  const std::string& log = dcfrig::log();
  EXPECT_NE(log.find(" created"), std::string::npos) << log;
  EXPECT_NE(log.find(" closed"), std::string::npos) << log;
  EXPECT_EQ(name, "D:\\DCIM\\100MEDIA\\IMAG0001.WAV") << log;
  int events7 = 0, events0 = 0;
  for (uint32_t c : g_events) {
    // The comparison binds tighter than +=, so each matching code adds 1.
    events7 += c == REC_EVT_STATE + 7;
    events0 += c == REC_EVT_STATE + 0;
  }
  EXPECT_EQ(events7, 2) << "the start and the refused second start both announce 7";
  // The event list was cleared before boot, so this also shows that the set-up announced no state
  // 0 of its own. The single one comes from the stop.
  EXPECT_EQ(events0, 1);
  const std::string out = fstest::scratch("rec_sound_out.wav");
  // An old copy from an earlier run is removed first, so that it cannot be checked in place of the
  // new file.
  std::remove(out.c_str());
  // The :: prefix names the root of the FAT image given by -i, so the file is read without
  // mounting the card.
  run_cmd("mcopy -o -i '" + img + "' ::DCIM/100MEDIA/IMAG0001.WAV '" + out + "' 2>&1", &st);
  ASSERT_EQ(st, 0) << "mcopy reads the file";
  const Probe p = ffprobe(out);
  ASSERT_EQ(p.status, 0) << p.out;
  EXPECT_NE(p.out.find("codec_name=pcm_s16le"), std::string::npos) << p.out;
  EXPECT_EQ(field(p.out, "sample_rate"), 48000.0) << p.out;
  EXPECT_EQ(field(p.out, "channels"), 2.0) << p.out;
  const double want = static_cast<double>(stopped - started) / 1000.0;
  // The tolerance is one encoder frame of 1024 samples, 1024 / 48000 = about 21.3 ms, because the
  // recording's length need not match the clock readings to the sample.
  EXPECT_NEAR(field(p.out, "duration"), want, 1024.0 / 48000.0) << p.out;
  const std::string soxi = run_cmd("sox --i -r '" + out + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << soxi;
  EXPECT_EQ(std::atoi(soxi.c_str()), 48000) << soxi;
  const std::string soxc = run_cmd("sox --i -c '" + out + "' 2>&1", &st);
  EXPECT_EQ(std::atoi(soxc.c_str()), 2) << soxc;
  // sox writes the stat report to standard error, so without 2>&1 the text searched below would be
  // empty.
  const std::string stat = run_cmd("sox '" + out + "' -n stat 2>&1", &st);
  EXPECT_EQ(st, 0) << stat;
  // The microphone's sine at half scale: RMS 0.5 / sqrt(2).
  const size_t rms = stat.find("RMS     amplitude:");
  ASSERT_NE(rms, std::string::npos) << stat;
  // 18 is the length of the label "RMS     amplitude:" with its five spaces, and atof skips the
  // blanks before the number. The expected value is 0.5 / 1.4142 = 0.3536.
  EXPECT_NEAR(std::atof(stat.c_str() + rms + 18), 0.3536, 0.01) << stat;
  int fs = 0;
  const std::string fsck = dcfrig::fsck(img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}

// The audio IAV object of a sound recording (the recorder's audio
// configuration): the buffer pair holds 5 x m of the codec's largest frames
// (m = 24 for 0x22, else 48) and the object is made of that size; after an
// open of each_frame 0 the encoder's notice period is the sample rate / 1024
// frames, and the start sets it to one frame.
TEST(RecAudioObject, TheSizesAndTheNoticePeriod) {
  const std::string img = dcfrig::make_card("rec_audio_obj.img", {});
  hal_call_reset();
  dcfrig::boot(
      img, dcfrig::Setup{},
      [&] {
        audio_board_up();
        SoundSetup s;
        recorder_up(&s, 2);
        // The first three fields are the inputs of a case, the last four the results expected from
        // the open.
        struct Case {
          uint32_t codec, rate;
          uint8_t each_frame;
          uint32_t bits, fill, desc, notice;
        };
        // With m = 48 there are 5 x 48 = 240 frames: 368640 / 240 = 1536 and 7680 / 240 = 32 per
        // frame. With m = 24 both totals halve. The fill is four fifths of the buffer, 4 x 48 x
        // 1536 = 294912. The notice is rounded down: 48000 / 1024 = 46.9 gives 46, 44100 gives 43
        // and 32000 gives 31. With each_frame 1 it is 1 whatever the rate.
        const Case cases[] = {
            {0x20, 48000, 0, 368640, 294912, 7680, 46}, {0x22, 48000, 0, 184320, 147456, 3840, 46},
            {0x20, 44100, 0, 368640, 294912, 7680, 43}, {0x20, 32000, 0, 368640, 294912, 7680, 31},
            {0x20, 48000, 1, 368640, 294912, 7680, 1},
        };
        for (const Case& k : cases) {
          rec_audio_ext ext{};
          rec_audio_cfg cfg{};
          cfg.ext = &ext;
          // The defaults are set first and the request is applied on top of them. Both structures
          // are new in each pass, so nothing carries over from the case before.
          rec_audio_cfg_default(&cfg);
          const rec_audio_enc_req req{k.codec, 0, k.rate, 2, 16, 128000};
          rec_audio_cfg_set(&req, &cfg);
          recorder_set_flags(1, 0);
          uint32_t bits = 0, fill = 0, desc = 0;
          const rec_audio_open_req r{0, 0, 0, &cfg, &bits, &fill, &desc, 0};
          ASSERT_EQ(rec_audio_obj_open(k.each_frame, &r), 0);
          EXPECT_EQ(bits, k.bits) << k.codec << " " << k.rate;
          EXPECT_EQ(fill, k.fill) << k.codec;
          EXPECT_EQ(desc, k.desc) << k.codec;
          ASSERT_NE(cfg.iav_obj, 0u);
          // The sizes are read back from the object itself, so the values reported by the open and
          // the buffers really made must agree.
          EXPECT_EQ(get_bitsbuffer_length(cfg.iav_obj), k.bits);
          EXPECT_EQ(get_descbuffer_length(cfg.iav_obj), k.desc);
          EXPECT_EQ(cfg.each_frame, k.each_frame);
          EXPECT_EQ(recorder_ref_flags(1, 0), 0) << "the open leaves the slot's bit set";
          EXPECT_EQ(aenc_ctx()->notify_interval, k.notice) << k.rate;
          EXPECT_EQ(aenc_ctx()->mw_queue, static_cast<uint32_t>(mmgr_queue));
          ASSERT_EQ(rec_audio_obj_start(&cfg, 0x55), 0);
          EXPECT_EQ(aenc_ctx()->notify_interval, 1u);
          ASSERT_EQ(rec_audio_obj_stop(&cfg), 0);
          // Each case opens an object of its own, so it is stopped and then deleted before the
          // next one.
          iavobj_delete(cfg.iav_obj);
        }
      },
      [](harness::KernelRig& rig) {
        sim::Machine& m = rig.machine();
        // No microphone signal is loaded, as this test looks only at sizes and intervals and not
        // at samples.
        sim::add_board_io(m, rig.vics(), 66'000'000u);
        auto& idc = m.own<sim::IdcPair>(m, rig.vics(), 66'000'000u);
        auto& codec = m.own<sim::Wm8978>();
        idc.bus[0].attach(sim::Wm8978::kAddress, codec);
      });
}

// Without a card the recording fails the file creation (0x82): the mux
// manager reports the context's error and the pipeline can be stopped.
TEST(RecSound, NoStorageFailsTheFileCreation) {
  const std::string img = dcfrig::make_card("rec_sound_none.img", {});
  g_events.clear();
  hal_call_reset();
  dcfrig::boot(
      img, dcfrig::Setup{},
      [&] {
        audio_board_up();
        SoundSetup s;
        recorder_up(&s, 2);
        int none = -1;
        // The card image is still there for boot. A root index of -1, set after the set-up and
        // before the start, is what makes the file creation find no storage.
        mw_set_root_index(&none);
        // The start still returns 0. The failure shows up only afterwards, in the log and as an
        // event, hence the wait before the stop.
        ASSERT_EQ(QMV_recorder_cmd(0xba011047, s.pipe, 0), 0);
        dly_tsk(1500);
        ASSERT_EQ(QMV_recorder_cmd(0xba011041, s.pipe, 0), 0);
        dly_tsk(20);
      },
      [](harness::KernelRig& rig) {
        sim::Machine& m = rig.machine();
        sim::add_board_io(m, rig.vics(), 66'000'000u);
        auto& idc = m.own<sim::IdcPair>(m, rig.vics(), 66'000'000u);
        auto& codec = m.own<sim::Wm8978>();
        idc.bus[0].attach(sim::Wm8978::kAddress, codec);
      });
  const std::string& log = dcfrig::log();
  EXPECT_NE(log.find("MMGR: No storage present"), std::string::npos) << log;
  EXPECT_NE(log.find("!!! MMGR TASK: Error 82 detected on context 0"), std::string::npos) << log;
  int mux_errors = 0;
  // Exactly one is expected, so an error announced repeatedly during the wait would fail the test.
  for (uint32_t c : g_events) mux_errors += c == REC_EVT_MUX_IDLE;
  EXPECT_EQ(mux_errors, 1);
}

// A file that reaches its size limit stops the recording by itself: the
// state machine is told, announces 0xba00001b and the file is closed whole.
TEST(RecSound, TheSizeLimitStopsTheRecordingWithAWholeFile) {
  const std::string mic = fstest::scratch("rec_sound_mic8.wav");
  int st = 0;
  // Ten seconds at 48000 x 2 channels x 2 bytes = 192000 bytes per second is 1.92 MB, so the
  // signal outlasts the 1 MiB limit.
  run_cmd("sox -n -r 48000 -c 2 -b 16 '" + mic + "' synth 10 sine 440 vol 0.5 2>&1", &st);
  ASSERT_EQ(st, 0) << "sox (Debian package sox) makes the microphone signal";
  const std::string img = dcfrig::make_card("rec_sound_limit.img", {});
  g_events.clear();
  hal_call_reset();
  // Starts at a value other than 0, so the later check fails if the body ends before reading the
  // state.
  int state_after = -1;
  dcfrig::boot(
      img, dcfrig::Setup{},
      [&] {
        audio_board_up();
        SoundSetup s;
        recorder_up(&s, 2);
        // The expected result is -1, yet the recording does end near 1 MiB, so this value does not
        // mean that the limit was refused.
        ASSERT_EQ(QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_B, s.pipe, 1), -1);  // 1 MiB
        ASSERT_EQ(QMV_recorder_cmd(0xba011047, s.pipe, 0), 0);
        // No stop is requested here: the loop only watches for state 0. It gives up after 150 x
        // 100 ms = 15 s, well beyond the 5.5 s or so that the limit allows.
        for (int i = 0; i < 150 && QMV_recorder_cmd(MW_REC_GET_STATE, s.pipe, 0) != 0; ++i) dly_tsk(100);
        // Read once more because the loop also ends when its tries run out, with the state still
        // not 0.
        state_after = QMV_recorder_cmd(MW_REC_GET_STATE, s.pipe, 0);
        dly_tsk(20);
      },
      [mic](harness::KernelRig& rig) {
        sim::Machine& m = rig.machine();
        const sim::BoardIo io = sim::add_board_io(m, rig.vics(), 66'000'000u);
        auto& idc = m.own<sim::IdcPair>(m, rig.vics(), 66'000'000u);
        auto& codec = m.own<sim::Wm8978>();
        idc.bus[0].attach(sim::Wm8978::kAddress, codec);
        ASSERT_TRUE(io.dai->load_microphone_wav(mic));
      });
  EXPECT_EQ(state_after, 0);
  int stops = 0;
  for (uint32_t c : g_events) stops += c == REC_EVT_STORAGE_STOP;
  EXPECT_EQ(stops, 1) << dcfrig::log();
  const std::string out = fstest::scratch("rec_sound_limit.wav");
  std::remove(out.c_str());
  run_cmd("mcopy -o -i '" + img + "' ::DCIM/100MEDIA/IMAG0001.WAV '" + out + "' 2>&1", &st);
  ASSERT_EQ(st, 0);
  const Probe p = ffprobe(out);
  ASSERT_EQ(p.status, 0) << p.out;
  const double d = field(p.out, "duration");
  // 1048576 / 192000 = 5.46 s of sound fit in 1 MiB, so the accepted range is about 5.36 to 6.96
  // s. The wider upper side leaves room for data recorded before the stop takes effect.
  EXPECT_GE(d, 1048576.0 / 192000.0 - 0.1) << p.out;
  EXPECT_LT(d, 1048576.0 / 192000.0 + 1.5) << p.out;
  int fs = 0;
  const std::string fsck = dcfrig::fsck(img, &fs);
  EXPECT_EQ(fs, 0) << fsck;
}
