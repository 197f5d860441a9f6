// The record-pipe transitions of the application pipes against a recorder
// that logs its commands: the transit composition, the audio mode of a
// movie start, the current pipe's type guard, the busy stop and the
// stabiliser capture type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/app/record/app_mux_format.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/hxc_pref.h"
#include "src/mwcore/mw_registry.h"

namespace {

struct Cmd {
  uint32_t code;
  mw_arg handle, param;
};
std::vector<Cmd> g_cmds;
int g_state_answer = 0;

int rec_init() { return 0; }
int rec_cmd(uint32_t code, mw_arg handle, mw_arg param) {
  g_cmds.push_back({code, handle, param});
  if (code == 0xba001057) return g_state_answer;
  return 7;
}
const MW_MODULE kRecorder = {rec_init, nullptr, nullptr, nullptr, nullptr, rec_cmd, nullptr};

uint8_t g_prefs[PREF_USER_SIZE];

// A recorder, the movie pipe (handle 11) current as the record screen
// makes it, the preferences at their defaults.
void setup() {
  mw_registry_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
  app_rec_ids_reset();
  app_rec_ids.movie = app_rec_ids.pipe = 11;
  HXC_Preference_Init_DefaultPref();
  std::memcpy(g_prefs, HXC_Preference_Default(), PREF_USER_SIZE);
  app_sys_status_init(g_prefs);
  app_pipe_reset();
  ASSERT_EQ(app_pipe_create_rec_pipe(1), 7);
  g_cmds.clear();
  g_state_answer = 0;
}

TEST(AppPipe, TransitCompositionCarriesTheFlagBits) {
  struct Row {
    uint32_t command, flags, want;
  };
  const Row rows[] = {
      {0xba001042, 0, 0xba001042},
      {0xba001042, 0x80000000, 0xba011042},
      {0xba001042, 0x00010000, 0xba021042},
      {0xba001045, 0x00020000, 0xba041045},
      {0xba001045, 0x00080000, 0xba081045},
      {0xba001048, 0x00100000, 0xba101048},
      {0xba001041, 0x801b0000, 0xba1f1041},
      {0xba001043, 0x00600000, 0xba001043},
      {0xba001055, 0x80000000, 0},
      {0xba001049, 0, 0},
      {0xba001040, 0, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(app_pipe_rec_cmd_compose(r.command, r.flags), r.want) << std::hex << r.command << " " << r.flags;
}

// The audio mode before the movie or pre-record transit: bit 22 wins over
// bit 21; the record state follows.
TEST(AppPipe, MovieAndPrerecordStartSetTheAudioModeFirst) {
  struct Row {
    uint32_t flags;
    mw_arg mode;
  };
  for (const Row& r : {Row{0, 0}, Row{0x200000, 1}, Row{0x400000, 2}, Row{0x600000, 2}}) {
    setup();
    EXPECT_EQ(app_pipe_rec_movie_start(r.flags | 0x80000000u), 7);
    ASSERT_EQ(g_cmds.size(), 2u);
    EXPECT_EQ(g_cmds[0].code, 0xba001055u);
    EXPECT_EQ(g_cmds[0].param, r.mode) << std::hex << r.flags;
    EXPECT_EQ(g_cmds[1].code, 0xba011043u);
    EXPECT_EQ(g_cmds[1].handle, 11u);
    EXPECT_EQ(gsSysStatus.record_state, 3);
  }
  setup();
  app_pipe_rec_prerecord_start(0x200000);
  ASSERT_EQ(g_cmds.size(), 2u);
  EXPECT_EQ(g_cmds[0].param, 1u);
  EXPECT_EQ(g_cmds[1].code, 0xba001048u);
  EXPECT_EQ(gsSysStatus.record_state, 2);
  app_pipe_rec_apply_flags(0);
  EXPECT_EQ(g_cmds.back().code, 0xba001042u);
  EXPECT_EQ(gsSysStatus.record_state, 1);
}

// Each transition acts only on a current pipe of its own type.
TEST(AppPipe, TransitionsOfAnotherPipeTypeSendNothing) {
  setup();
  EXPECT_EQ(app_pipe_photo_capture(0), 0);
  EXPECT_EQ(app_pipe_pccam_start(0), 0);
  EXPECT_EQ(app_pipe_sound_start(0), 0);
  EXPECT_TRUE(g_cmds.empty());
  EXPECT_EQ(app_pipe_rec_capture(0x10000), 7);
  ASSERT_EQ(g_cmds.size(), 1u);
  EXPECT_EQ(g_cmds[0].code, 0xba021045u);
  app_pipe_check_to_setup(0x0400);  // {no record pipe, photo player}
  g_cmds.clear();
  EXPECT_EQ(app_pipe_rec_movie_start(0), 0);
  EXPECT_EQ(app_pipe_rec_apply_flags(0), 0);
  EXPECT_TRUE(g_cmds.empty());
  EXPECT_EQ(app_pipe_get_rec_type(), 0);
  EXPECT_EQ(app_pipe_get_plyr_bits(), 4);
}

TEST(AppPipe, StopIfBusyOnlyWhenTheRecorderIsBusy) {
  setup();
  EXPECT_EQ(app_rec_stop_if_busy(), 0);
  ASSERT_EQ(g_cmds.size(), 1u);
  EXPECT_EQ(g_cmds[0].code, 0xba001057u);
  g_state_answer = 0x105;
  EXPECT_EQ(app_rec_stop_if_busy(), 7);
  EXPECT_EQ(g_cmds.back().code, 0xba091041u);
}

// The stabiliser capture type by kind and output device; the interval
// resolutions force 0.
TEST(AppPipe, StabiliserCaptureType) {
  struct Row {
    int kind;
    uint8_t fchan_dev;
    uint32_t res;
    int want;
  };
  const Row rows[] = {{0, 0xff, 2, 1}, {3, 0xff, 2, 1}, {2, 0xff, 2, 6},    {2, 1, 2, 1},
                      {2, 2, 2, 1},    {5, 0xff, 2, 5}, {5, 0xff, 0x11, 0}, {0, 0xff, 0x18, 0}};
  for (const Row& r : rows) {
    setup();
    gsSysStatus.fchan_dev = r.fchan_dev;
    hxc_pref_set(pref_video_res, r.res);
    EXPECT_EQ(app_pipe_rec_set_is_cap(r.kind), r.want) << r.kind << " " << int(r.fchan_dev) << " " << r.res;
    EXPECT_EQ(gsSysStatus.is_type, r.want);
    ASSERT_FALSE(g_cmds.empty());
    EXPECT_EQ(g_cmds.back().code, 0xba0010c5u);
    EXPECT_EQ(g_cmds.back().handle, 0u) << "every record pipe";
    EXPECT_EQ(g_cmds.back().param, mw_arg(r.want));
  }
}

// The photo player's IAV budget at a set-up: a reserve and no minimum
// alone, no reserve and 512 KiB at least beside the sound player.
std::vector<std::vector<uint32_t>> g_budgets;
int plyr_cmd(uint32_t code, mw_arg, mw_arg param) {
  if (code == 0xc0001006) *mw_ptr<int32_t>(param) = 2;  // the photo type
  if (code == 0xc0001001) *mw_ptr<int32_t>(param) = 5;  // the photo pipe
  if (code == 0xc000121c) {
    const uint32_t* b = mw_ptr<const uint32_t>(param);
    g_budgets.push_back({b[0], b[1], b[2]});
  }
  return 0;
}
const MW_MODULE kPlayer = {rec_init, nullptr, nullptr, nullptr, nullptr, plyr_cmd, nullptr};

TEST(AppPipe, PhotoBudgetBySoundBit) {
  setup();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_PLAYER, &kPlayer, &id), 0);
  ASSERT_EQ(app_create_plyr_photo_pipe(), 5);
  g_budgets.clear();
  app_pipe_check_to_setup(APP_PIPE_PLYR_PHOTO << 8);
  app_pipe_check_to_setup((APP_PIPE_PLYR_PHOTO | APP_PIPE_PLYR_SOUND) << 8);
  app_pipe_check_to_setup(APP_PIPE_PLYR_VIDEO << 8);  // no photo player wanted: no budget
  ASSERT_EQ(g_budgets.size(), 2u);
  EXPECT_EQ(g_budgets[0], (std::vector<uint32_t>{0xffffffffu, 1, 0}));
  EXPECT_EQ(g_budgets[1], (std::vector<uint32_t>{0xffffffffu, 0, 0x80000}));
  EXPECT_EQ(app_pipe_get_plyr_bits(), APP_PIPE_PLYR_VIDEO);
  app_pipe_reset();
}

// The middleware users' pipe switches: app_pipe_start brings the photo
// player up (created with its budget, started with the wait bit) and
// makes the playback-capture pipe current; the mode switches pick the
// record pipe by the flag word's code, stop a busy current pipe and send
// the preview or the caller's transit composed with the flags.
std::vector<std::pair<uint32_t, mw_arg>> g_plyr;
int plyr_cmd2(uint32_t code, mw_arg handle, mw_arg param) {
  g_plyr.push_back({code, handle});
  if (code == 0xc0001006) *mw_ptr<int32_t>(param) = 3;
  if (code == 0xc0001001) *mw_ptr<int32_t>(param) = 6;
  if (code == 0xc000121c) {
    const uint32_t* b = mw_ptr<const uint32_t>(param);
    g_budgets.push_back({b[0], b[1], b[2]});
  }
  return 0;
}
const MW_MODULE kPlayer2 = {rec_init, nullptr, nullptr, nullptr, nullptr, plyr_cmd2, nullptr};

TEST(AppPipe, PipeStartAndTheModeSwitchesForMiddlewareUsers) {
  setup();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_PLAYER, &kPlayer2, &id), 0);
  app_rec_ids.photo = 12;
  app_rec_ids.pbcap = 16;
  g_budgets.clear();
  g_plyr.clear();
  EXPECT_EQ(app_pipe_start(0), -1);
  EXPECT_EQ(app_pipe_start(1u << 29), 0);
  ASSERT_EQ(g_budgets.size(), 1u);
  EXPECT_EQ(g_budgets[0], (std::vector<uint32_t>{0xffffffffu, 1, 0x80000}));
  ASSERT_FALSE(g_plyr.empty());
  EXPECT_EQ(g_plyr.back().first, 0xc0001103u);
  EXPECT_EQ(g_plyr.back().second, 6u);
  EXPECT_EQ(app_rec_ids.pipe, 16u) << "the playback-capture pipe is current";
  // To the photo pipe's preview with the movie pipe busy and current.
  app_rec_ids.pipe = 11;
  g_state_answer = 1;
  g_cmds.clear();
  EXPECT_EQ(app_to_preview_mode(5u << 28), 0);
  ASSERT_EQ(g_cmds.size(), 4u);
  EXPECT_EQ(g_cmds[0].code, 0xba001057u);
  EXPECT_EQ(g_cmds[1].code, 0xba091041u);
  EXPECT_EQ(g_cmds[1].handle, 11u);
  EXPECT_EQ(g_cmds[2].code, 0xba001058u);
  EXPECT_EQ(g_cmds[3].code, 0xba001042u);
  EXPECT_EQ(g_cmds[3].handle, 12u);
  // To the movie pipe's record mode with the wait bit.
  g_state_answer = 0;
  g_cmds.clear();
  EXPECT_EQ(app_to_record_mode(0xba001043, (3u << 28) | 0x80000000u), 0);
  ASSERT_FALSE(g_cmds.empty());
  EXPECT_EQ(g_cmds.back().code, 0xba011043u);
  EXPECT_EQ(g_cmds.back().handle, 11u);
  EXPECT_EQ(app_to_record_mode(0xba001099, 3u << 28), -1) << "not a transit";
  EXPECT_EQ(app_to_preview_mode(1u << 28), -1);
  EXPECT_EQ(app_to_record_mode(0xba001043, 2u << 28), -1);
  app_pipe_reset();
}

}  // namespace
