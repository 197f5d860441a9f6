// Middleware start and the system command entry.
#include <gtest/gtest.h>

#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"
#include "src/comsvc/cpu_acct.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/mw_system.h"

namespace {

int ok_init() { return 0; }
// Returns a number that tells the instances apart: 107 means the call reached kMod<7> and no
// neighbour. start<N> does the same from 200.
template <int N>
int cmd(uint32_t, mw_arg, mw_arg) {
  return 100 + N;
}
template <int N>
int start() {
  return 200 + N;
}
// Sums what it is given, so one result shows that both the id and the value arrived; the first
// argument is ignored.
template <int N>
int set(mw_arg, mw_arg id, mw_arg v) {
  return static_cast<int>(id + v + N);
}
// set<N> fills two slots, so a set and a get request give the same answer. Slots left null stand
// for operations the module lacks, which a caller sees as -1.
template <int N>
constexpr MW_MODULE kMod = {ok_init, start<N>, nullptr, set<N>, set<N>, cmd<N>, nullptr};

std::vector<uint32_t> heard;
int listener(uint32_t code, uint32_t, uint32_t) {
  heard.push_back(code);
  return 0;
}
const MW_MSG_LISTENER kListener = {0xff, 0xffff, listener};

}  // namespace

TEST(System, StartAdoptsTheStagedWordAndStartsTheManager) {
  mwrig::run([] {
    // The order is the point here: the word can be staged only before mw_init(), which adopts it,
    // and a later store is refused.
    EXPECT_EQ(QMV_system_cmd(MW_SYS_SET_STARTUP_WORD, 0x5a5a, 0), 0);
    ASSERT_EQ(mw_init(), 0);
    uint32_t w = 0;
    EXPECT_EQ(QMV_system_cmd(MW_SYS_GET_STARTUP_WORD, mw_arg_of(&w), 0), 0);
    EXPECT_EQ(w, 0x5a5au);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_SET_STARTUP_WORD, 1, 0), -1);  // too late
    EXPECT_GT(mw_registry.flag, 0);
    EXPECT_GT(mw_msgmgr_task_id(), 0);
    heard.clear();
    EXPECT_EQ(QMV_system_cmd(MW_SYS_ADD_LISTENER, mw_arg_of(&kListener), 0), 0);
    mw_msgmgr_post(0xba000016, 0, 0);
    // The delay blocks this task so that the manager's task can run and deliver the post; the
    // exact comparison below also rules out any other message.
    dly_tsk(1);
    EXPECT_EQ(heard, std::vector<uint32_t>{0xba000016});
  });
}

TEST(System, PoolCommands) {
  mwrig::run([] {
    const int free_before = QMV_system_cmd(MW_SYS_MPL_CHK, 1, 0);
    EXPECT_GT(free_before, 0);
    // The -1 asks for the block just as the pool gives it, so raw and block come back equal. With
    // null in its place, as in the next request, the block comes back on a 32-byte boundary.
    MW_MPL_REQ plain{nullptr, reinterpret_cast<void*>(-1), 100};
    ASSERT_EQ(QMV_system_cmd(MW_SYS_MPL_GET, 1, mw_arg_of(&plain)), 0);
    EXPECT_NE(plain.block, nullptr);
    EXPECT_EQ(plain.raw, plain.block);
    MW_MPL_REQ aligned{nullptr, nullptr, 100};
    ASSERT_EQ(QMV_system_cmd(MW_SYS_MPL_GET, 1, mw_arg_of(&aligned)), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.block) % 32, 0u);
    // Release takes raw, not block, because an aligned block may start later than the memory the
    // pool handed out.
    EXPECT_EQ(QMV_system_cmd(MW_SYS_MPL_REL, 1, mw_arg_of(plain.raw)), 0);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_MPL_REL, 1, mw_arg_of(aligned.raw)), 0);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_MPL_CHK, 1, 0), free_before);
  });
}

TEST(System, ModuleRegistrationCodesFillTheirCells) {
  mwrig::run([] {
    struct Case {
      uint32_t code;
      int (*entry)(uint32_t, mw_arg, mw_arg);
    };
    // The order of the rows matters: a row's index is also the slot it must get and the N of the
    // module it registers.
    const Case cases[] = {
        {MW_SYS_REG_STMGR, mw_stmgr_cmd},
        {MW_SYS_REG_AUDIO, mw_audio_func},
        {MW_SYS_REG_DISPLAY, QMV_display_cmd},
        {MW_SYS_REG_USB, QMV_usb_cmd},
        {MW_SYS_REG_PICTBRIDGE, QMV_pictbridge_cmd},
        {MW_SYS_REG_GRAPHICS, gfx_func},
        {MW_SYS_REG_SENSOR_IMG, QMV_sensor_img_cmd},
        {MW_SYS_REG_IMG_ALGO, QMV_img_algo_cmd},
        {MW_SYS_REG_YUV_IMG, QMV_yuv_img_cmd},
        {MW_SYS_REG_EDITOR_B, QMV_editor_cmd},
        {MW_SYS_REG_RECORDER_B, QMV_recorder_cmd},
        {MW_SYS_REG_PLAYER_B, QMV_player_cmd},
        {MW_SYS_REG_EXT_B, mw_ext_cmd},
    };
    const MW_MODULE* mods[] = {&kMod<0>, &kMod<1>, &kMod<2>, &kMod<3>,  &kMod<4>,  &kMod<5>, &kMod<6>,
                               &kMod<7>, &kMod<8>, &kMod<9>, &kMod<10>, &kMod<11>, &kMod<12>};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // cmd<N> ignores the code, so any value serves. The -1 shows the cell is still empty before
      // the registration fills it.
      EXPECT_EQ(cases[i].entry(0x12345678, 0, 0), -1);
      int slot = -1;
      EXPECT_EQ(QMV_system_cmd(cases[i].code, mw_arg_of(mods[i]), mw_arg_of(&slot)), 0);
      EXPECT_EQ(slot, static_cast<int>(i));
      EXPECT_EQ(cases[i].entry(0x12345678, 0, 0), 100 + static_cast<int>(i)) << std::hex << cases[i].code;
    }
    // The other codes of the editor, recorder, player and EXT cells reach the same cells.
    int slot = -1;
    // Registering again replaces the module in the cell: the slot stays 10, the recorder's row
    // above, and the entry now answers 100 + 20.
    EXPECT_EQ(QMV_system_cmd(MW_SYS_REG_RECORDER, mw_arg_of(&kMod<20>), mw_arg_of(&slot)), 0);
    EXPECT_EQ(slot, 10);
    EXPECT_EQ(QMV_recorder_cmd(0, 0, 0), 120);
    // A monitor without a cell, then its operations through the system module.
    EXPECT_EQ(QMV_system_cmd(MW_SYS_MONITOR_REGISTER, mw_arg_of(&kMod<21>), mw_arg_of(&slot)), 0);
    // The cells hold slots 0 to 12 and the second recorder took no new one, so the monitor gets
    // 13.
    EXPECT_EQ(slot, 13);
    EXPECT_EQ(mw_module_cmd(0xb1001006, 13, 0), 121);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_MODULE_OP1, 13, 0), 221);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_MODULE_OP2, 13, 0), -1);  // no operation 2
    // The module receives 1000 as the id and 7 as the value, so set<21> returns 1000 + 7 + 21 =
    // 1028.
    MW_PARAM_REC rec{0, 1000, 7};
    EXPECT_EQ(QMV_system_cmd(MW_SYS_MODULE_SET, 13, mw_arg_of(&rec)), 1028);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_MODULE_GET, 13, mw_arg_of(&rec)), 1028);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_MODULE_OP6, 13, 0), -1);
  });
}

TEST(System, OtherCommands) {
  mwrig::run([] {
    int root = 2;
    EXPECT_EQ(QMV_system_cmd(MW_SYS_GET_ROOT, 0, 0), -1);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_SET_ROOT_INDEX, mw_arg_of(&root), 0), 0);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_GET_ROOT, 0, 0), 2);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_WSTR_CASECMP_PREFIX, mw_arg_of(u"PLS"), mw_arg_of(u"plsx")), 0);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_WSTR_CASECMP_PREFIX, mw_arg_of(u"A"), mw_arg_of(u"B")), -1);
    // The callback's number is not its word index: 101 is read back from word 4.
    EXPECT_EQ(QMV_system_cmd(MW_SYS_REGISTER_CALLBACK, 101, 0x77), 0);
    EXPECT_EQ(mw_sys_callback_word(4), 0x77u);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_DSP_INFO_SWITCH, 1, 0), 0);
    EXPECT_EQ(mw_dsp_info_switch(), 1u);
    EXPECT_EQ(QMV_system_cmd(MW_SYS_STMGR, 5, 0), -1);  // no stream and resource manager
    EXPECT_EQ(QMV_system_cmd(MW_SYS_CPU_ACCT_RESET, 0, 0), 0);
    // Drops the text logged so far, so that the comparison below sees just the one line of the
    // unknown command.
    mwtest::log_take();
    EXPECT_EQ(QMV_system_cmd(0xb0001999, 0, 0), -1);  // unknown
    EXPECT_EQ(mwtest::log_take(), "QMV_system_cmd: unknown system command B0001999\r\n");
    EXPECT_EQ(QMV_system_cmd(0xb0003001, 0, 0), -1);
  });
}
