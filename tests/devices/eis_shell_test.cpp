// t ia2 -eis on the sensor, lens and gyro board: the words each stabiliser
// type offers, the settings each word writes, the image-based stabiliser's
// range checks, and the gyro log a running Gyro Task fills, written to a
// file of the test's own file API.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "src/comsvc/shell/shell.h"
#include "src/devices/eis.h"
#include "src/devices/eis_gyro.h"
#include "src/devices/gyro.h"
#include "src/devices/sensor.h"
#include "src/img/manager/img_ia2_eis.h"
#include "src/init/board.h"
#include "tests/devices/sensor_rig.h"
#include "tests/fio/mem_fs.h"
#include "tests/support/shell_call.h"

namespace {

// Output of the last command only: capture appends to it and eis empties it before each run.
// Callers get a copy, so a text kept from one command stays valid for comparison with the next.
std::string g_out;

// Output sink handed to the shell call. It drops NUL and carriage return, so the expected texts in
// the tests end their lines with a plain newline.
int32_t capture(void*, uint8_t c, int32_t) {
  if (c && c != '\r') g_out.push_back(static_cast<char>(c));  // lines as the commands write them
  return 0;
}

// Runs t ia2 -eis WORDS... in a shell context whose output the test keeps.
std::string eis(std::vector<std::string> words, int* status) {
  // The words come by value, so a table row's own list stays as it is and can still name the row
  // in a failure message.
  words.insert(words.begin(), {"ia2", "-eis"});
  g_out.clear();
  // A lambda without captures converts to the plain function pointer the handler type asks for.
  const tsrsh_handler h = [](tsrsh_env* e, int argc, char** argv) -> int32_t { return test_ia2_eis(e, argc, argv); };
  *status = shtest::call(h, std::move(words), {capture, nullptr, nullptr});
  return g_out;
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// The board with its stabiliser in gyro mode (the IDG-2000 answered).
void gyro_board(const std::function<void()>& body, uint8_t identity = 0x69) {
  sensorrig::Options o;
  // The driver masks the identity with 0x7e before it compares: 0x69 gives 0x68, which is
  // accepted, while 0xd0 gives 0x50, which is refused and leaves the stabiliser off.
  o.gyro_identity = identity;
  sensorrig::run(
      [&](sensorrig::Board&) {
        // Set before the gyro driver starts, because the revision decides what is read: at
        // revision 0 the y rate stays at 0x8000. A failed ASSERT from here on leaves this lambda,
        // so body does not run on a board that is only partly set up.
        gn_HW_Version = 1;
        ASSERT_EQ(sensor_driver_init(), 0);
        ASSERT_EQ(sensor_init(1), 0);
        ASSERT_EQ(gyro_driver_init(), 0);
        // The stabiliser's state is global and a repeated eis_init can answer -1, so what an
        // earlier test left is reset first.
        eis_reset();
        ASSERT_EQ(eis_init(), 0);
        memfs::reset_files();
        body();
      },
      o);
}

// Walks through the three types in turn: off, gyro, image-based. In each, a word the type does not
// offer must return -1 with that type's usage, and status must show that type's fields.
TEST(EisShell, EachStabiliserTypeOffersItsWords) {
  // No gyro: only the status.
  gyro_board(
      [] {
        // A refused gyro is no error for eis_init, which still returns 0; only the type tells that
        // there is nothing to stabilise with.
        ASSERT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_OFF);
        int r = 0;
        std::string out = eis({"on"}, &r);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(out, "Usage: t ia2 -eis status:\t\tDIS/EIS get status\n\n");
        out = eis({"status"}, &r);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(has(out, "stabilizer type: 0\n")) << out;
        EXPECT_FALSE(has(out, "Flag_enhance_EIS_turbo")) << out;
      },
      0xd0);
  gyro_board([] {
    ASSERT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_GYRO);
    int r = 0;
    std::string out = eis({}, &r);
    EXPECT_EQ(r, -1);
    // rfind with position 0 can match only at the very start, so this tests how the text begins,
    // not whether it occurs somewhere.
    EXPECT_EQ(out.rfind("t ia2 -eis status: DIS/EIS get status\n", 0), 0u) << out;
    EXPECT_FALSE(has(out, "DIS TEST FUNCTION")) << out;
    EXPECT_EQ(eis({"--help"}, &r), out);
    EXPECT_EQ(eis({"me_lamda", "3"}, &r), out);  // a DIS word: not for the gyro
    EXPECT_EQ(r, -1);
    out = eis({"status"}, &r);
    for (const char* line : {"enable: 0\n", "stabilizer type: 2\n", "max_angular_velocity_x: ",
                             "Flag_enhance_EIS_turbo: 1\n", "Dbg_port_enable: 1\n", "adc_sampling_rate: 2\n"})
      EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    // The image-based stabiliser adds its own words.
    ASSERT_EQ(eis_cmd(EIS_CMD_SELECT_MODE, 0, 1), 0);
    out = eis({"bogus"}, &r);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(has(out, "====================== DIS TEST FUNCTION ======================\n")) << out;
    out = eis({"status"}, &r);
    EXPECT_TRUE(has(out, "stabilizer type: 1\n")) << out;
    // This line was in the gyro type's status above, so its absence shows that status follows the
    // type selected now.
    EXPECT_FALSE(has(out, "adc_sampling_rate")) << out;
  });
}

// All rows run on one board without a reset between them, so a row sees the settings of the rows
// before it.
TEST(EisShell, TheWordsSetTheStabilisersParameters) {
  gyro_board([] {
    struct Row {
      std::vector<std::string> words;
      std::function<bool()> done;
    };
    // Order matters here. print_dbg proves something only because the two rows before it set both
    // flags to 0, and the 256 and the missing value must turn off what the row before turned on.
    // Rows whose check is always true test the return value alone.
    const Row kRows[] = {
        {{"retry_count", "55"}, [] { return eis_cfg.retry_limit == 55; }},
        {{"bias", "7"}, [] { return eis_cfg.mean_shift == 7; }},
        {{"clip", "1"}, [] { return eis_ctx.clip == 1; }},
        {{"adj", "-3"}, [] { return eis_ctx.adj_start == -3; }},
        {{"cmd_dly", "6"}, [] { return eis_ctrl.cmd_dly == 6; }},
        {{"pan_thd", "7", "8"}, [] { return eis_ctx.pan_thd_x == 7 && eis_ctx.pan_thd_y == 8; }},
        {{"slide_start", "1"}, [] { return eis_ctx.slide_start == 1; }},
        {{"rsc_str", "20", "30"}, [] { return eis_ctrl.rsc_str[0] == 20 && eis_ctrl.rsc_str[1] == 30; }},
        {{"vert_scale", "9"}, [] { return eis_cfg.vert_scale == 9; }},
        {{"range_perct", "50", "25"}, [] { return eis_cfg.trans_perct == 50 && eis_cfg.rate_perct == 25; }},
        {{"dbg_port_dir", "0", "2"}, [] { return eis_cfg.rs_x == 0 && eis_cfg.rs_y == 2; }},
        {{"enhance_eis", "0"}, [] { return eis_cfg.gyro_allowed == 0; }},
        {{"dbg_port", "0"}, [] { return eis_cfg.rs_active == 0; }},
        {{"print_dbg"}, [] { return eis_cfg.gyro_allowed == 1 && eis_cfg.rs_active == 1; }},
        {{"mc_ctrl", "1"}, [] { return eis_ctrl.mc_enable == 1; }},
        {{"mc_ctrl", "256"}, [] { return eis_ctrl.mc_enable == 0; }},  // the low 8 bits
        {{"rsc_ctrl", "3"}, [] { return eis_ctrl.rsc_enable == 1; }},
        {{"rsc_ctrl"}, [] { return eis_ctrl.rsc_enable == 0; }},  // a missing value reads 0
        {{"m_win_sft"}, [] { return true; }},
        {{"offset", "3", "-2"}, [] { return true; }},
    };
    for (const Row& row : kRows) {
      // Starts as a failure, so a result of 0 must come from the command itself.
      int r = -1;
      eis(row.words, &r);
      EXPECT_EQ(r, 0) << row.words[0];
      EXPECT_TRUE(row.done()) << row.words[0];
    }
    // These lines go to the rig's log, not to the shell's output. The first also fixes the value
    // before the row ran, 200, so no earlier row may change the retry count.
    EXPECT_EQ(sensorrig::log_count("prev retry_count=200, new retry_count=55"), 1);
    EXPECT_EQ(sensorrig::log_count("adj_start_gyro_point=-3"), 1);
    int r = 0;
    EXPECT_TRUE(has(eis({"focal"}, &r), "focal length = ")) << g_out;
  });
}

TEST(EisShell, TheImageBasedStabilisersWordsCheckTheirValues) {
  gyro_board([] {
    ASSERT_EQ(eis_cmd(EIS_CMD_SELECT_MODE, 0, 1), 0);
    // Known scales for the me_res row, which computes its result from whatever is stored here.
    eis_st.full_scale_x = 1024;
    eis_st.full_scale_y = 512;
    struct Row {
      std::vector<std::string> words;
      int result;
      std::function<bool()> done;
    };
    // A live reference: each check reads the settings as they are after its command has run.
    const auto& d = eis_dis_cfg;
    // A refused row must leave the earlier value, so the -1 rows look for what the row before
    // stored. Bin counts go down to a power of two: 200 gives 128, 100 gives 64, and 6 is refused.
    // me_lamda keeps the low 8 bits: 300 - 256 = 44. algo 1 3 writes the level 3 pair, 8 and 4,
    // and dis_2nd limits 7 to 4.
    const Row kRows[] = {
        {{"dis_print_hist", "0", "1", "1", "200"}, 0, [&] { return d.print[0][1] == 1 && d.print_bins == 128; }},
        {{"dis_print_hist", "1", "0", "1", "100"},
         0,
         [&] { return d.print[1][0] == 1 && d.print[0][1] == 0 && d.print_bins == 64; }},
        {{"dis_print_hist", "1", "0", "0", "8"}, 0, [&] { return d.print[1][0] == 0 && d.print_bins == 8; }},
        {{"dis_print_hist", "2", "0", "1", "8"}, -1, [] { return true; }},
        {{"dis_print_hist", "0", "0", "1", "6"}, -1, [] { return true; }},
        {{"me_lamda", "300"}, 0, [&] { return d.me_lamda == 44; }},
        {{"mc_beta", "100"}, 0, [&] { return d.mc_beta == 100; }},
        {{"mc_beta", "101"}, -1, [&] { return d.mc_beta == 100; }},
        {{"set_blk", "1"}, 0, [&] { return d.blk == 1; }},
        {{"set_blk", "2"}, -1, [&] { return d.blk == 1; }},
        {{"set_blk_pos", "1", "10", "20"}, 0, [&] { return d.blk_start[1] == 10 && d.blk_height[1] == 20; }},
        {{"set_blk_pos", "1", "101", "5"}, -1, [&] { return d.blk_start[1] == 10; }},
        {{"set_blk_pos", "1", "5", "0"}, -1, [&] { return d.blk_height[1] == 20; }},
        {{"me_res", "-1", "2"},
         0,
         [&] {
           // Each value is a power of two applied to its scale: 1024 / 2 = 512 for -1, and 512 x 4
           // = 2048 for 2.
           return d.me_res_x == -1 && d.me_res_y == 2 && eis_st.full_scale_x == 512 && eis_st.full_scale_y == 2048;
         }},
        {{"me_bin", "0", "4"}, -1, [] { return true; }},
        {{"me_bin", "4", "4"}, 0, [] { return true; }},
        {{"algo", "1", "3"}, 0, [] { return eis_dis_setup[0x2c] == 8 && eis_dis_setup[0x30] == 4; }},
        {{"algo", "5", "2"}, 0, [] { return eis_dis_setup[0x28] == 0; }},  // other modes: level 0
        {{"dis_2nd", "7"}, 0, [] { return eis_dis_setup[0x3c] == 4; }},
        {{"set_dis_hist_null"}, 0, [&] { return d.hist_buf == 0; }},
    };
    for (const Row& row : kRows) {
      eis_ctrl.dis_dirty = 0;
      // Neither 0 nor -1, so a result that was not written fails both kinds of row.
      int r = 9;
      const std::string out = eis(row.words, &r);
      // Many rows share their first word, so the whole command names the row.
      std::string name;
      for (const std::string& w : row.words) name += w + " ";
      EXPECT_EQ(r, row.result) << name << out;
      EXPECT_TRUE(row.done()) << name;
      if (row.result == -1) {
        EXPECT_EQ(out, "") << name;  // no message for a value out of range
      }
    }
  });
}

// The lines of a gyro log: numbered from 0, the four channels' samples.
std::vector<std::vector<long>> log_lines(const std::string& name) {
  const auto& f = memfs::g_files[name];
  // Copied into a string because sscanf needs terminated text.
  const std::string text(f.begin(), f.end());
  std::vector<std::vector<long>> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // Leaves at short of the text's size, which the check after the loop then reports.
    if (end == std::string::npos) break;
    // Lines have a fixed length of 31 characters, newline included.
    EXPECT_EQ(end - at + 1, 31u) << text.substr(at, end - at);
    long v[5];
    EXPECT_EQ(std::sscanf(text.c_str() + at, "%ld %ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3], &v[4]), 5);
    // Column 0 is the line's number, so channel c is in column c + 1.
    lines.push_back({v[0], v[1], v[2], v[3], v[4]});
    at = end + 1;
  }
  EXPECT_EQ(at, text.size()) << "a line without its end";
  return lines;
}

TEST(EisShell, TheGyroLogWritesEverySampleOfTheRunningStabiliser) {
  gyro_board([] {
    // Without this start the log gets no samples and returns -1.
    ASSERT_EQ(eis_cmd(EIS_CMD_START, 0, 0), 0);  // the Gyro Task samples every 2 ms
    struct Row {
      const char* bufsize;
      const char* loops;  // the passes' START lines
    };
    // 1 s at 2 ms: 500 samples; 250 a pass with a buffer of 1, one pass of
    // the rest alone with a buffer of 3.
    const Row kRows[] = {{"1", "--- Loop #0 START! ---\n--- Loop #0 FINISH! ---\n--- Loop #1 START! ---\n"},
                         {"3", "--- Loop #0 START! ---\n--- Loop #0 FINISH! ---\n+\n"}};
    for (const Row& row : kRows) {
      // Both rows write the same file name, so the second must not find the first one's lines.
      memfs::reset_files();
      int r = -1;
      // The words after log are the file, the buffer size and the seconds.
      const std::string out = eis({"log", "d:\\gyro.txt", row.bufsize, "1"}, &r);
      ASSERT_EQ(r, 0) << out;
      EXPECT_EQ(out.rfind(row.loops, 0), 0u) << out;
      EXPECT_TRUE(has(out, "+\n")) << out;
      const auto lines = log_lines("d:\\gyro.txt");
      ASSERT_EQ(lines.size(), 500u) << row.bufsize;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i][0], static_cast<long>(i));
        // The gyro's axes are on channels 0 and 1; 2 and 3 carry no rate.
        EXPECT_EQ(lines[i][3], 32768);
        EXPECT_EQ(lines[i][4], 32768);
      }
    }
    // A buffer of nothing, or a time of nothing, answers the usage.
    int r = 0;
    EXPECT_TRUE(has(eis({"log", "d:\\gyro.txt", "0", "1"}, &r), "t ia2 -eis status:"));
    EXPECT_EQ(r, -1);
    // The time is left out here, which counts as a time of 0.
    EXPECT_TRUE(has(eis({"log2", "d:\\gyro.txt", "1"}, &r), "t ia2 -eis status:"));
    EXPECT_EQ(r, -1);
  });
}

// The stabiliser is set up but never started, so the log must give up by itself instead of waiting
// for samples.
TEST(EisShell, ALogOfAStabiliserThatDoesNotSampleEndsWithAMessage) {
  gyro_board([] {
    int r = 0;
    const std::string out = eis({"log2", "d:\\gyro.txt", "1", "1"}, &r);
    EXPECT_EQ(r, -1);
    // The message counts against the first pass, 250 samples, not the 500 of the whole second.
    EXPECT_TRUE(has(out, "the gyro gave 0 of 250 samples")) << out;
    int s = 0;
    eis({"status"}, &s);  // the shell goes on
    EXPECT_EQ(s, 0);
  });
}

}  // namespace
