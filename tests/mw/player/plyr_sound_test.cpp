// The sound player on the camcorder core: sound files made by sox, lame and
// ffmpeg on the card, opened through their elementary demultiplexers and
// played to the DAI's line out, which must match ffmpeg's decode; the state
// table of the
// playback commands (READY, PLAY, PAUSE, HOLD, the scans, CLOSED), the scan
// position formula, the end-of-file notice repeated every 500 ms after a
// backward scan to 0, the edges of the file, the budget and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/soc/dai.h"
#include "src/arch/arch.h"
#include "src/drivers/video/vout_dev.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/audio/auddemux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_sound.h"
#include "tests/mw/player/plyr_rig.h"
#include "tests/support/shell_out.h"

namespace {

std::string tmp(const std::string& name) { return plyrig::tmp("sound_" + name); }

// A 4-second stereo WAV of sox's tones; "" with *why when sox failed.
const std::string& wav(std::string* why) {
  static std::string why_s, path;
  if (path.empty() && why_s.empty()) {
    const std::string p = tmp("tone.wav");
    int rc = 0;
    const std::string out = vtest::shell_out(
        "sox -n -r 48000 -c 2 -b 16 '" + p + "' synth 4.0 sine 440 sine 660 gain -6 2>&1", &rc, vtest::Stderr::kKeep);
    if (rc == 0)
      path = p;
    else
      why_s = "sox (Debian package sox): " + out;
  }
  *why = why_s;
  return path;
}

int g_wav = -1;
// The demultiplexers' format ids: AAC, AC-3, MP3, PCM, WAV.
int g_ids[AUDDEMUX_MODULES] = {-1, -1, -1, -1, -1};
uint32_t g_pipe;
int g_type = -1;  // the sound pipe type

void sound_up() {
  auddemux_reset();
  const FMT_DESC* descs[AUDDEMUX_MODULES] = {&fmt_aacdemux_desc, &fmt_ac3demux_desc, &fmt_mp3demux_desc,
                                             &fmt_pcmdemux_desc, &fmt_wavdemux_desc};
  for (uint32_t i = 0; i < AUDDEMUX_MODULES; ++i) {
    int& id = g_ids[i];
    if (id < 0 || mw_registry.format[id] != descs[i]) {
      ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(descs[i]), mw_arg_of(&id)), 0);
    } else {
      ASSERT_EQ(descs[i]->init(), 0);
    }
  }
  g_wav = g_ids[AUDDEMUX_WAV];
  int type = -1;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_REGISTER, mw_arg_of(&plyr_sound_pipe_ops), mw_arg_of(&type)), 0);
  g_type = type;
  int32_t inst = -1;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(type), mw_arg_of(&inst)), 0);
  g_pipe = uint32_t(inst);
  ASSERT_EQ(QMV_player_cmd(PLYR_TO_SOUND, g_pipe, PLYR_PARAM_WAIT), 0) << plyrig::log();
}

void run_sound(const std::vector<plyrig::CardFile>& files, const std::function<void()>& body) {
  plyrig::Options o;
  o.files = files;
  o.pipe = false;
  o.audio = true;
  plyrig::run(o, [&] {
    sound_up();
    if (::testing::Test::HasFatalFailure()) return;
    body();
    QMV_player_cmd(PLYR_TO_IDLE, g_pipe, PLYR_PARAM_WAIT);
  });
}

// A playback command as the application sends it (0x10000 added: the call
// returns once it ran).
void cmd(uint32_t code, uint32_t param = 0) { QMV_player_cmd(code | uint32_t(PLYR_CODE_WAIT), g_pipe, param); }

void open(const std::string& name, int format = -1) {
  void* n = nullptr;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, 128, mw_arg_of(&n)), 0);
  auto* w = static_cast<char16_t*>(n);
  size_t i = 0;
  for (; i < name.size() && i < 63; ++i) w[i] = char16_t(name[i]);
  w[i] = 0;
  void* b = nullptr;
  ASSERT_EQ(QMV_player_cmd(PLYR_CMD_GET_MPL, 24, mw_arg_of(&b)), 0);
  auto* blk = static_cast<uint32_t*>(b);
  const uint32_t s = uint32_t(plyrig::stream_id());
  blk[0] = dram_bus(n);
  blk[1] = s;
  blk[2] = s;
  blk[3] = uint32_t(format < 0 ? g_wav : format);
  blk[4] = 3;
  blk[5] = s;
  cmd(PLYR_SOUND_OPEN, dram_bus(b));
}

uint32_t state() { return uint32_t(QMV_player_cmd(PLYR_SOUND_STATE, g_pipe, 0)); }
uint32_t position() { return uint32_t(QMV_player_cmd(PLYR_SOUND_POSITION, g_pipe, 0)); }
plyr_sound_t* rec() { return plyr_sound_rec(0); }

const char kTone[] = "D:\\DCIM\\100MEDIA\\SND_0001.WAV";
const char kTonePath[] = "DCIM/100MEDIA/SND_0001.WAV";

struct Step {
  uint32_t code, param;
  uint32_t state;    // the sound state after it
  int32_t position;  // the stored position after it (-1: not checked)
};

// The commands one after another from an open file, each with the state it
// leaves; the seeks store clamped positions, a pause in a scan holds the
// scanned position.
TEST(PlyrSound, StateTableOfThePlaybackCommands) {
  std::string why;
  const std::string& f = wav(&why);
  ASSERT_FALSE(f.empty()) << why;
  const std::vector<Step> steps = {
      {PLYR_SOUND_SEEK, 9000, PLYR_S_READY, 4000},  // clamped to the duration
      {PLYR_SOUND_SEEK, 1000, PLYR_S_READY, 1000},  // READY only stores it
      {PLYR_SOUND_PLAY, 0, PLYR_S_PLAY, 1000},
      {PLYR_SOUND_PLAY, 0, PLYR_S_PLAY, 1000},  // PLAY: nothing
      {PLYR_SOUND_PAUSE, 0, PLYR_S_PAUSE, 1000},
      {PLYR_SOUND_SEEK, 2500, PLYR_S_HOLD, 2500},  // a seek in PAUSE holds
      {PLYR_SOUND_SEEK, 2000, PLYR_S_HOLD, 2000},  // HOLD only stores it
      {PLYR_SOUND_PAUSE, 0, PLYR_S_HOLD, 2000},    // HOLD: nothing
      {PLYR_SOUND_PLAY, 0, PLYR_S_PLAY, 2000},
      {PLYR_SOUND_SEEK, 3000, PLYR_S_PLAY, 3000},  // a seek in PLAY stays in PLAY
      {PLYR_SOUND_FWD, 0x100, PLYR_S_PLAY, -1},    // normal speed in PLAY: nothing
      {PLYR_SOUND_BWD, 0x200, PLYR_S_BWD_SCAN, -1},
      {PLYR_SOUND_PAUSE, 0, PLYR_S_HOLD, -1},  // a pause in a scan holds
      {PLYR_SOUND_FWD, 0x400, PLYR_S_FWD_SCAN, -1},
      {PLYR_SOUND_FWD, 0x100, PLYR_S_PLAY, -1},  // normal speed ends the scan
      {PLYR_SOUND_STOP, 0, PLYR_S_CLOSED, -1},
      {PLYR_SOUND_PLAY, 0, PLYR_S_CLOSED, -1},  // "Not open yet."
  };
  std::vector<uint32_t> states;
  std::vector<uint32_t> positions;
  uint32_t opened = 99;
  run_sound({{f, kTonePath}}, [&] {
    open(kTone);
    opened = state();
    for (const Step& s : steps) {
      cmd(s.code, s.param);
      states.push_back(state());
      positions.push_back(rec()->position);
    }
  });
  EXPECT_EQ(opened, PLYR_S_READY) << plyrig::log();
  ASSERT_EQ(states.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(states[i], steps[i].state) << "step " << i;
    if (steps[i].position >= 0) {
      EXPECT_EQ(positions[i], uint32_t(steps[i].position)) << "step " << i;
    }
  }
  EXPECT_NE(plyrig::log().find("Not open yet."), std::string::npos);
  // Every command handled in READY posts 0xc0000005: the two seeks and the play.
  EXPECT_EQ(plyrig::count(PLYR_MSG_NOT_PLAYING), 3);
}

// A forward scan at 0x200 moves 2 ms a millisecond, 0x100 would move 1;
// the reported position stays within [0, duration].
TEST(PlyrSound, ScanPositionFollowsTheSpeed) {
  std::string why;
  const std::string& f = wav(&why);
  ASSERT_FALSE(f.empty()) << why;
  uint32_t a = 0, b = 0, late = 0, st = 0;
  int32_t formula[3] = {};
  run_sound({{f, kTonePath}}, [&] {
    open(kTone);
    cmd(PLYR_SOUND_SEEK, 500);
    cmd(PLYR_SOUND_FWD, 0x200);
    st = state();
    a = position();
    dly_tsk(400);
    b = position();
    dly_tsk(3000);
    late = position();
    plyr_sound_t r = *rec();
    r.state = PLYR_S_FWD_SCAN;
    r.position = 1000;
    r.scan_start = 100;
    r.scan_speed = 0x200;
    formula[0] = plyr_sound_scan_position(&r, 350);  // 1000 + 2 x 250
    r.scan_speed = 0x100;
    formula[1] = plyr_sound_scan_position(&r, 350);  // 1000 + 250
    r.state = PLYR_S_BWD_SCAN;
    r.scan_speed = 0x200;
    formula[2] = plyr_sound_scan_position(&r, 1100);  // 1000 - 2000
  });
  EXPECT_EQ(st, PLYR_S_FWD_SCAN);
  EXPECT_NEAR(double(b) - double(a), 800.0, 4.0) << a << " then " << b;
  EXPECT_EQ(late, 4000u) << "clamped to the duration";
  EXPECT_EQ(formula[0], 1500);
  EXPECT_EQ(formula[1], 1250);
  EXPECT_EQ(formula[2], -1000);
}

// A backward scan from READY at position 0: the scan timer reports the end
// at its first period and every 500 ms after, each report posting
// 0xc0000003 then 0xc0000006, until a command changes the state.
TEST(PlyrSound, BackwardScanToZeroRepeatsTheEndEvery500Ms) {
  std::string why;
  const std::string& f = wav(&why);
  ASSERT_FALSE(f.empty()) << why;
  int at_400 = -1, at_600 = -1, at_1600 = -1, after_stop = -1, stopped_1600 = -1;
  std::vector<uint32_t> order;
  run_sound({{f, kTonePath}}, [&] {
    open(kTone);
    const size_t from = plyrig::events().size();
    cmd(PLYR_SOUND_BWD, 0x400);
    dly_tsk(400);
    at_400 = plyrig::count(PLYR_MSG_EOS);
    dly_tsk(200);
    at_600 = plyrig::count(PLYR_MSG_EOS);
    dly_tsk(1000);
    at_1600 = plyrig::count(PLYR_MSG_EOS);
    stopped_1600 = plyrig::count(PLYR_MSG_STOPPED);
    cmd(PLYR_SOUND_STOP);
    dly_tsk(1500);
    after_stop = plyrig::count(PLYR_MSG_EOS);
    order.assign(plyrig::events().begin() + long(from), plyrig::events().end());
  });
  EXPECT_EQ(at_400, 0);
  EXPECT_EQ(at_600, 1) << "the first period";
  EXPECT_EQ(at_1600, 3) << "500, 1000 and 1500 ms";
  EXPECT_EQ(stopped_1600, 3);
  EXPECT_EQ(after_stop, 3) << "the stop ends the reports";
  std::vector<uint32_t> ends;
  for (uint32_t c : order)
    if (c == PLYR_MSG_EOS || c == PLYR_MSG_STOPPED) ends.push_back(c);
  ASSERT_EQ(ends.size(), 6u);
  for (size_t i = 0; i < ends.size(); ++i) EXPECT_EQ(ends[i], i % 2 ? PLYR_MSG_STOPPED : PLYR_MSG_EOS);
}

TEST(PlyrSound, PlayWithin100MsOfTheEndOnlyReportsNotPlaying) {
  std::string why;
  const std::string& f = wav(&why);
  ASSERT_FALSE(f.empty()) << why;
  uint32_t st = 0;
  int not_playing = 0;
  run_sound({{f, kTonePath}}, [&] {
    open(kTone);
    cmd(PLYR_SOUND_SEEK, 3950);
    const int n = plyrig::count(PLYR_MSG_NOT_PLAYING);
    cmd(PLYR_SOUND_PLAY);
    not_playing = plyrig::count(PLYR_MSG_NOT_PLAYING) - n;
    st = state();
  });
  EXPECT_EQ(st, PLYR_S_READY);
  EXPECT_EQ(not_playing, 1);
}

// The budget: a maximum not above the reserve is refused; a reserve larger
// than the free memory or a frame size of 0 gives no frames (no audio
// object) instead of a wrapped size or a division by zero.
TEST(PlyrSound, BudgetAndFrameCountsStayInRange) {
  EXPECT_EQ(plyr_sound_frames(0x100000, 0xffffffffu, 0, 4096), 256u);
  EXPECT_EQ(plyr_sound_frames(0x100000, 0x80000, 0x40000, 4096), 64u);
  EXPECT_EQ(plyr_sound_frames(0x100000, 0xffffffffu, 0x200000, 4096), 0u) << "reserve above the free size";
  EXPECT_EQ(plyr_sound_frames(0x100000, 0xffffffffu, 0, 0), 0u) << "frame size 0";
  int refused = 0, taken = -1;
  uint32_t max_after = 0;
  run_sound({}, [&] {
    const uint32_t same[2] = {0x100000, 0x100000}, ok[2] = {0x200000, 0x1000};
    refused = QMV_player_cmd(PLYR_SOUND_BUDGET, g_pipe, mw_arg_of(same));
    max_after = rec()->budget_max;
    taken = QMV_player_cmd(PLYR_SOUND_BUDGET, g_pipe, mw_arg_of(ok));
  });
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(max_after, 0xffffffffu) << "the old budget stays";
  EXPECT_EQ(taken, 0);
}

// A file that is no WAV and a reserve that leaves no room: the open fails
// with its line, the pipe stays CLOSED and takes the next file.
TEST(PlyrSound, DamagedFileOrNoRoomLeavesThePipeClosed) {
  std::string why;
  const std::string& f = wav(&why);
  ASSERT_FALSE(f.empty()) << why;
  const std::string junk = tmp("junk.wav");
  std::ofstream(junk, std::ios::binary) << std::string(3000, 'x');
  uint32_t s_junk = 0, s_room = 0, s_good = 0;
  run_sound({{junk, "DCIM/100MEDIA/SND_0002.WAV"}, {f, kTonePath}}, [&] {
    open("D:\\DCIM\\100MEDIA\\SND_0002.WAV");
    s_junk = state();
    const uint32_t tight[2] = {0x2000000, 0x1ffffff};
    QMV_player_cmd(PLYR_SOUND_BUDGET, g_pipe, mw_arg_of(tight));
    open(kTone);
    s_room = state();
    const uint32_t none[2] = {0xffffffffu, 0};
    QMV_player_cmd(PLYR_SOUND_BUDGET, g_pipe, mw_arg_of(none));
    open(kTone);
    s_good = state();
  });
  std::remove(junk.c_str());
  EXPECT_EQ(s_junk, PLYR_S_CLOSED);
  EXPECT_EQ(s_room, PLYR_S_CLOSED);
  EXPECT_NE(plyrig::log().find("plyr_sound_open(): cannot create the audio object"), std::string::npos);
  EXPECT_EQ(s_good, PLYR_S_READY) << plyrig::log();
}

// The sound pipe's two transition halves: PLAY holds the sound player's
// resource, so a second sound pipe is refused and stays IDLE until the
// first gives it back; targets other than IDLE and PLAY are refused with
// their log lines, and the same state changes nothing.
TEST(PlyrSound, PlayHoldsTheSoundPlayersResourceUntilIdle) {
  int second_refused = -9, second_state = -9, second_after = -9, first_after = -9;
  int idle_to_2 = -9, play_to_2 = -9, play_to_play = -9;
  uint32_t second = 0;
  run_sound({}, [&] {
    int32_t inst = -1;
    ASSERT_GE(QMV_player_cmd(PLYR_CMD_CREATE, mw_arg(g_type), mw_arg_of(&inst)), 0) << plyrig::log();
    second = uint32_t(inst);
    second_refused = QMV_player_cmd(PLYR_TO_SOUND, second, PLYR_PARAM_WAIT);
    second_state = QMV_player_cmd(PLYR_FUNC_PIPE_STATE, second, 0);
    play_to_play = plyr_sound_stm_play_transit_to(1, rec());
    play_to_2 = plyr_sound_stm_play_transit_to(2, rec());
    ASSERT_EQ(QMV_player_cmd(PLYR_TO_IDLE, g_pipe, PLYR_PARAM_WAIT), 0);
    first_after = QMV_player_cmd(PLYR_FUNC_PIPE_STATE, g_pipe, 0);
    idle_to_2 = plyr_sound_stm_idle_transit_to(2, rec());
    second_after = QMV_player_cmd(PLYR_TO_SOUND, second, PLYR_PARAM_WAIT);
    QMV_player_cmd(PLYR_TO_IDLE, second, PLYR_PARAM_WAIT);
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(second_refused, -1);
  EXPECT_EQ(second_state, 0);
  EXPECT_NE(log.find("PLYR_STMGR: Resource not available!"), std::string::npos);
  EXPECT_EQ(play_to_play, 0);
  EXPECT_EQ(play_to_2, -1);
  EXPECT_NE(log.find("plyr_sound_stm_play_transit_to(): Cannot do play to 2"), std::string::npos);
  EXPECT_EQ(first_after, 0);
  EXPECT_EQ(idle_to_2, -1);
  EXPECT_NE(log.find("plyr_sound_stm_idle_transit_to(): Cannot do idle to 2"), std::string::npos);
  EXPECT_EQ(second_after, 0) << log;
}

// The audio announcements to the HDMI channel's device (a stand-in on
// channel 1 that records them): {notice, rate}.
std::vector<std::pair<uint32_t, uint32_t>> g_hdmi_audio;
int record_audio(vout_dev_t*, uint32_t notice, uint32_t rate) {
  g_hdmi_audio.push_back({notice, rate});
  return 0;
}

// A sound file made by a host tool's command, $OUT its name ("" with *why
// when it failed).
std::string made(const std::string& name, std::string cmd, std::string* why) {
  const std::string f = tmp(name);
  cmd.replace(cmd.find("$OUT"), 4, "'" + f + "'");
  int rc = 0;
  const std::string out = vtest::shell_out(cmd + " 2>&1", &rc, vtest::Stderr::kKeep);
  if (rc == 0) return f;
  *why = cmd + ": " + out;
  return "";
}

// With channel 1 on HDMI, opening a file announces the rate the output
// runs at, with notice 11 (5.1) when an AC-3 file is routed to six
// channels (output setting 7) and 0 otherwise; the close gives the channel
// 48 kHz back with notice 0. Without HDMI nothing is announced.
struct HdmiCase {
  const char* tag;
  const char* make;  // the host command ($OUT the file)
  const char* ext;
  uint32_t module, setting;
  std::pair<uint32_t, uint32_t> opened;
};

class PlyrSoundHdmi : public ::testing::TestWithParam<HdmiCase> {};

TEST_P(PlyrSoundHdmi, TheOpenAnnouncesTheRateAndTheCloseGivesBack48k) {
  const HdmiCase& c = GetParam();
  std::string why;
  const std::string f = made(std::string("hdmi_") + c.tag + "." + c.ext, c.make, &why);
  ASSERT_FALSE(f.empty()) << why;
  const std::string name = std::string("D:\\DCIM\\100MEDIA\\SND_0003.") + c.ext;
  std::vector<std::pair<uint32_t, uint32_t>> on_hdmi, on_lcd;
  run_sound({{f, std::string("DCIM/100MEDIA/SND_0003.") + c.ext}}, [&] {
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    vout_dev_t dev{};
    dev.set_audio = record_audio;
    ASSERT_EQ(vout_dev_register(1, &dev), 0);
    QMV_player_cmd(PLYR_SOUND_OUT_SETTING, g_pipe, c.setting);
    g_hdmi_audio.clear();
    open(name, g_ids[c.module]);
    cmd(PLYR_SOUND_STOP);
    on_lcd = g_hdmi_audio;
    plyrig::outputs().on[1] = true;
    plyrig::outputs().device[1] = 2;
    g_hdmi_audio.clear();
    open(name, g_ids[c.module]);
    cmd(PLYR_SOUND_STOP);
    on_hdmi = g_hdmi_audio;
    vout_dev_clear(1);
  });
  std::remove(f.c_str());
  EXPECT_TRUE(on_lcd.empty());
  const std::vector<std::pair<uint32_t, uint32_t>> want = {c.opened, {0, 48000}};
  EXPECT_EQ(on_hdmi, want) << plyrig::log();
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlyrSoundHdmi,
    ::testing::Values(
        HdmiCase{"wav44", "sox -n -r 44100 -c 2 -b 16 $OUT synth 1.0 sine 440", "WAV", AUDDEMUX_WAV, 2, {0, 44100}},
        HdmiCase{"ac3_six",
                 "ffmpeg -v error -y -f lavfi -i sine=f=440:d=1:r=48000 -ac 6 -c:a ac3 -b:a 384k $OUT",
                 "AC3",
                 AUDDEMUX_AC3,
                 7,
                 {11, 48000}},
        HdmiCase{"ac3_two",
                 "ffmpeg -v error -y -f lavfi -i sine=f=440:d=1:r=48000 -ac 6 -c:a ac3 -b:a 384k $OUT",
                 "AC3",
                 AUDDEMUX_AC3,
                 2,
                 {0, 48000}},
        // Routing 7 is the AC-3 files' own: a WAV stays stereo.
        HdmiCase{
            "wav_seven", "sox -n -r 44100 -c 2 -b 16 $OUT synth 1.0 sine 440", "WAV", AUDDEMUX_WAV, 7, {0, 44100}}),
    [](const ::testing::TestParamInfo<HdmiCase>& i) { return std::string(i.param.tag); });

// An output change on HDMI: in PLAY the pipe pauses, and once the change
// is over announces the rate again (notice 11 for the six-channel AC-3
// file) and plays on; in READY nothing is announced again.
TEST(PlyrSound, AfterAnOutputChangeTheRateIsAnnouncedAgainUnlessReady) {
  std::string why;
  const std::string f = made(
      "hdmi_change.AC3", "ffmpeg -v error -y -f lavfi -i sine=f=440:d=3:r=48000 -ac 6 -c:a ac3 -b:a 384k $OUT", &why);
  ASSERT_FALSE(f.empty()) << why;
  const char* name = "D:\\DCIM\\100MEDIA\\SND_0004.AC3";
  std::vector<std::pair<uint32_t, uint32_t>> ready, playing;
  uint32_t during = 0, after = 0;
  const auto change = [] {
    QMV_player_cmd(PLYR_FUNC_VOUT_CHANGE_B, g_pipe, 1);
    QMV_player_cmd(uint32_t(MW_PLYR_VOUT_PRE_CHANGE_CHANGED) | uint32_t(PLYR_CODE_WAIT), g_pipe, 1);
  };
  run_sound({{f, "DCIM/100MEDIA/SND_0004.AC3"}}, [&] {
    plyrig::display_up();
    if (::testing::Test::HasFatalFailure()) return;
    vout_dev_t dev{};
    dev.set_audio = record_audio;
    ASSERT_EQ(vout_dev_register(1, &dev), 0);
    plyrig::outputs().on[1] = true;
    plyrig::outputs().device[1] = 2;
    QMV_player_cmd(PLYR_SOUND_OUT_SETTING, g_pipe, 7);
    open(name, g_ids[AUDDEMUX_AC3]);
    g_hdmi_audio.clear();
    change();
    ready = g_hdmi_audio;
    cmd(PLYR_SOUND_PLAY);
    dly_tsk(300);
    g_hdmi_audio.clear();
    QMV_player_cmd(PLYR_FUNC_VOUT_CHANGE_B, g_pipe, 1);
    during = state();
    QMV_player_cmd(uint32_t(MW_PLYR_VOUT_PRE_CHANGE_CHANGED) | uint32_t(PLYR_CODE_WAIT), g_pipe, 1);
    for (int i = 0; i < 100 && state() != PLYR_S_PLAY; ++i) dly_tsk(10);
    after = state();
    playing = g_hdmi_audio;
    cmd(PLYR_SOUND_STOP);
    vout_dev_clear(1);
  });
  std::remove(f.c_str());
  EXPECT_TRUE(ready.empty());
  EXPECT_EQ(during, PLYR_S_OUTPUT_CHANGE);
  EXPECT_EQ(after, PLYR_S_PLAY) << plyrig::log();
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{11, 48000}};
  EXPECT_EQ(playing, want) << plyrig::log();
}

// ---- sound on the line out ----------------------------------------------------------

// Where ffmpeg's decode lies on the line out: the shift (line frame =
// reference frame + shift) found on a 0.1 s window behind the output's
// fade-in, then the signal-to-noise ratio in dB over every frame both hold
// from the line's first sound on. ffmpeg drops an MP3's encoder delay (the
// LAME header says how much); the camera plays it, so the shift covers it.
struct Match {
  long shift = 0, first = 0, frames = 0;
  double snr_db = -100;
};
Match best_match(const std::vector<int32_t>& line, const std::vector<int16_t>& ref, long max_shift) {
  Match m;
  const long line_frames = long(line.size() / 2), ref_frames = long(ref.size() / 2);
  while (2 * m.first + 1 < long(line.size()) && line[size_t(2 * m.first)] == 0 && line[size_t(2 * m.first + 1)] == 0)
    ++m.first;
  const auto snr = [&](long shift, long from, long to) {
    double sig = 0, err = 0;
    for (long i = from; i < to; ++i)
      for (long c = 0; c < 2; ++c) {
        const double r = ref[size_t(2 * (i - shift) + c)], d = double(line[size_t(2 * i + c)]) - r;
        sig += r * r;
        err += d * d;
      }
    return err > 0 ? 10 * std::log10(sig / err) : 200.0;
  };
  constexpr long kWindow = 4800;
  const long at = m.first + 480 + max_shift;
  for (long sh = -max_shift; sh <= max_shift; ++sh) {
    if (at - sh < 0 || at - sh + kWindow > ref_frames || at + kWindow > line_frames) continue;
    const double v = snr(sh, at, at + kWindow);
    if (v > m.snr_db) {
      m.snr_db = v;
      m.shift = sh;
    }
  }
  // Every frame from 10 ms behind the first sound (the fade-in) to the
  // shorter end.
  const long from = std::max(m.first + 480, m.shift), to = std::min(line_frames, ref_frames + m.shift);
  m.frames = to - from;
  if (m.frames > 0) m.snr_db = snr(m.shift, from, to);
  return m;
}

struct CodecCase {
  const char* name;
  const char* make;  // shell command making $OUT from $SRC (a 3 s stereo WAV at 48 kHz)
  const char* ext;
  uint32_t module;
  double min_snr_db;  // 200: the same samples (WAV); the decoders' own rounding else
};

class PlyrSoundCodec : public ::testing::TestWithParam<CodecCase> {};

// The file played from READY to its end: the audio decoder's stop notice
// reports the end (0xc0000003, 0xc0000006), and the line out, written to a
// WAV file, holds ffmpeg's decode of the file from its start to its end.
TEST_P(PlyrSoundCodec, PlaysToTheEndAsFfmpegDecodesIt) {
  const CodecCase& c = GetParam();
  const std::string src = tmp(std::string(c.name) + "_src.wav"), out = tmp(std::string(c.name) + "." + c.ext);
  std::string why;
  VTEST_ASSERT_TOOL_RUNS("sox", "sox", "sox -n -r 48000 -c 2 -b 16 '" + src + "' synth 3.0 sine 440 sine 1000 gain -6");
  std::string make = c.make;
  for (auto [k, v] : {std::pair<std::string, std::string>{"$SRC", "'" + src + "'"}, {"$OUT", "'" + out + "'"}})
    for (size_t at; (at = make.find(k)) != std::string::npos;) make.replace(at, k.size(), v);
  int rc = 0;
  const std::string made = vtest::shell_out(make + " 2>&1", &rc, vtest::Stderr::kKeep);
  ASSERT_EQ(rc, 0) << make << ": " << made;
  const std::string pcm =
      vtest::shell_out("ffmpeg -v error -i '" + out + "' -f s16le -ac 2 -ar 48000 -", &rc, vtest::Stderr::kDrop);
  ASSERT_EQ(rc, 0) << "ffmpeg (Debian package ffmpeg) could not decode " << out;
  std::vector<int16_t> ref(pcm.size() / 2);
  std::memcpy(ref.data(), pcm.data(), ref.size() * 2);
  std::vector<int32_t> line;
  uint32_t st_ready = 0, st_play = 0;
  bool eos = false;
  run_sound({{out, std::string("DCIM/100MEDIA/SND_0001.") + c.ext}}, [&] {
    open(std::string("D:\\DCIM\\100MEDIA\\SND_0001.") + c.ext, g_ids[c.module]);
    st_ready = state();
    cmd(PLYR_SOUND_PLAY);
    st_play = state();
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 8000);
    line = plyrig::dai().line_out();
    cmd(PLYR_SOUND_STOP);
  });
  std::remove(src.c_str());
  std::remove(out.c_str());
  const std::string log = plyrig::log();
  EXPECT_EQ(st_ready, PLYR_S_READY) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  EXPECT_EQ(st_play, PLYR_S_PLAY);
  EXPECT_TRUE(eos) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  if (std::getenv("PLYR_KEEP")) {
    std::ofstream o(tmp(std::string(c.name) + "_line.s32"), std::ios::binary);
    o.write(reinterpret_cast<const char*>(line.data()), long(line.size() * 4));
    std::ofstream(tmp(std::string(c.name) + ".log")) << plyrig::log();
    std::ofstream r(tmp(std::string(c.name) + "_ref.s16"), std::ios::binary);
    r.write(reinterpret_cast<const char*>(ref.data()), long(ref.size() * 2));
  }
  // The line out as a WAV file (sox), read back by ffmpeg: what is
  // compared with ffmpeg's decode of the source.
  const std::string raw = tmp(std::string(c.name) + "_line.raw"), wav_out = tmp(std::string(c.name) + "_line.wav");
  {
    std::vector<int16_t> pcm16(line.size());
    for (size_t i = 0; i < line.size(); ++i) pcm16[i] = int16_t(std::clamp<int32_t>(line[i], -32768, 32767));
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(pcm16.data()), long(pcm16.size() * 2));
  }
  VTEST_ASSERT_TOOL_RUNS("sox", "sox", "sox -t raw -r 48000 -e signed -b 16 -c 2 '" + raw + "' '" + wav_out + "'");
  const std::string back =
      vtest::shell_out("ffmpeg -v error -i '" + wav_out + "' -f s16le -ac 2 -ar 48000 -", &rc, vtest::Stderr::kDrop);
  ASSERT_EQ(rc, 0) << "ffmpeg (Debian package ffmpeg) could not read " << wav_out;
  line.assign(back.size() / 2, 0);
  for (size_t i = 0; i < line.size(); ++i)
    line[i] = int16_t(uint16_t(uint8_t(back[2 * i])) | uint16_t(uint8_t(back[2 * i + 1])) << 8);
  std::remove(raw.c_str());
  std::remove(wav_out.c_str());
  const Match m = best_match(line, ref, 4800);
  EXPECT_GE(m.snr_db, c.min_snr_db) << "shift " << m.shift << ", " << line.size() / 2 << " frames on the line out, "
                                    << ref.size() / 2 << " decoded by ffmpeg";
  EXPECT_LE(m.first - m.shift, 480) << "sound lost at the start";
  EXPECT_GE(long(line.size() / 2) - m.shift, long(ref.size() / 2)) << "sound lost at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlyrSoundCodec,
    ::testing::Values(CodecCase{"wav", "cp $SRC $OUT", "WAV", AUDDEMUX_WAV, 200},
                      CodecCase{"mp3", "lame --quiet -b 192 $SRC $OUT", "MP3", AUDDEMUX_MP3, 90},
                      CodecCase{"aac", "ffmpeg -v error -y -i $SRC -c:a aac -b:a 192k -f adts $OUT", "AAC",
                                AUDDEMUX_AAC, 90},
                      CodecCase{"ac3", "ffmpeg -v error -y -i $SRC -c:a ac3 -b:a 192k $OUT", "AC3", AUDDEMUX_AC3, 70}),
    [](const ::testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

}  // namespace
