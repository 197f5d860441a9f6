// The device layer's volume steps and sound playback against an audio
// component that logs its commands.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/app/framework/app_record.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/framework/hxc_pref.h"
#include "src/mwcore/mw_registry.h"

namespace {

struct Cmd {
  uint32_t code;
  mw_arg value;
};
std::vector<Cmd> g_cmds;
int audio_init() { return 0; }
// Answers 3 to every command, a value distinct from 0, so a test can tell a call that reached the
// component from one refused earlier.
int audio_cmd(uint32_t code, mw_arg value, mw_arg) {
  g_cmds.push_back({code, value});
  return 3;
}
const MW_MODULE kAudio = {audio_init, nullptr, nullptr, nullptr, nullptr, audio_cmd, nullptr};
uint8_t g_prefs[PREF_USER_SIZE];

// The log is cleared last, so whatever the set-up itself sends never enters a test's command
// counts.
void setup() {
  mw_registry_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_AUDIO, &kAudio, &id), 0);
  HXC_Preference_Init_DefaultPref();
  std::memcpy(g_prefs, HXC_Preference_Default(), PREF_USER_SIZE);
  app_sys_status_init(g_prefs);
  HXC_Audio_Reset();
  g_cmds.clear();
}

TEST(HxcAudio, VolumeClampsAndStepsAlongTheTable) {
  setup();
  HXC_Audio_Set_Volume(100);
  EXPECT_EQ(hxc_pref_get(pref_sys_volume), 64u);
  ASSERT_EQ(g_cmds.size(), 1u);
  EXPECT_EQ(g_cmds[0].code, 0xc2001005u);
  EXPECT_EQ(g_cmds[0].value, 64u);
  struct Row {
    uint32_t from;
    bool up;
    uint32_t to;
  };
  // Where the start is a step, the move goes to its neighbour, as 40 up to 46 or 16 down to 0, and
  // the ends 0 and 64 hold. 50 and 48 are no steps, so they stay put in the directions tried.
  const Row rows[] = {{40, true, 46},  {64, true, 64}, {50, true, 50},  {0, false, 0}, {16, false, 0},
                      {46, false, 40}, {48, true, 48}, {48, false, 48}, {60, true, 64}};
  for (const Row& r : rows) {
    hxc_pref_set(pref_sys_volume, r.from);
    g_cmds.clear();
    r.up ? HXC_Audio_Volume_Up() : HXC_Audio_Volume_Down();
    EXPECT_EQ(hxc_pref_get(pref_sys_volume), r.to) << r.from << (r.up ? " up" : " down");
    // One command goes out even when the volume does not move, as for 64 up.
    ASSERT_EQ(g_cmds.size(), 1u);
    EXPECT_EQ(g_cmds[0].value, r.to);
  }
  g_cmds.clear();
  HXC_Audio_Volume_Init();
  ASSERT_EQ(g_cmds.size(), 1u);
  EXPECT_EQ(g_cmds[0].code, 0xc2001005u);
}

// The bar height is the stored step's; a stored volume that is no step
// (the preference default 48 is one) is repaired to 56 at the first look.
TEST(HxcAudio, TheBarHeightIsTheStoredStepsAndRepairsAVolumeThatIsNone) {
  setup();
  // The steps are unevenly spaced but the height grows by 8 per index: 46 is index 4, so its
  // height is 32.
  const uint32_t steps[] = {0, 16, 32, 40, 46, 52, 56, 60, 64};
  for (uint32_t i = 0; i < 9; ++i) {
    hxc_pref_set(pref_sys_volume, steps[i]);
    g_cmds.clear();
    EXPECT_EQ(HXC_Audio_Volume_Get_Height(), 8 * i) << steps[i];
    EXPECT_TRUE(g_cmds.empty()) << "a step is only read";
  }
  // 65 lies above the top step, yet it is repaired to 56 like the others, not clamped to 64. 56 is
  // index 6, hence height 6 * 8 = 48.
  for (uint32_t bad : {50u, 48u, 65u}) {
    hxc_pref_set(pref_sys_volume, bad);
    g_cmds.clear();
    EXPECT_EQ(HXC_Audio_Volume_Get_Height(), 48u) << bad;
    EXPECT_EQ(hxc_pref_get(pref_sys_volume), 56u);
    ASSERT_EQ(g_cmds.size(), 1u);
    EXPECT_EQ(g_cmds[0].code, 0xc2001005u);
    EXPECT_EQ(g_cmds[0].value, 56u);
  }
}

TEST(HxcAudio, SoundsOffPlayNothing) {
  setup();
  // The 3 is audio_cmd's answer handed back to the caller.
  EXPECT_EQ(HXC_Audio_Play_File(4, 0), 3);
  ASSERT_EQ(g_cmds.size(), 1u);
  EXPECT_EQ(g_cmds[0].code, 0xc2001008u);
  EXPECT_EQ(g_cmds[0].value, 4u);
  EXPECT_EQ(HXC_Audio_Played(4), 1u);
  EXPECT_EQ(HXC_Audio_Play_File(0xff, 0), 0);
  // The value 1 turns sounds off. The log must still hold just the first command after both
  // refused calls, and the played count of sound 4 must not grow.
  hxc_pref_set(PREF_SOUND, 1);
  EXPECT_EQ(HXC_Audio_Play_File(4, 0), 0);
  EXPECT_EQ(g_cmds.size(), 1u);
  EXPECT_EQ(HXC_Audio_Played(4), 1u);
}

}  // namespace
