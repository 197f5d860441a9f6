// The calibration command line and script runner on a live NVD store of the
// NAND model and a file API in memory: a table of scripts (line ends, a
// last line without one, a misspelt site, a site id out of range, an empty
// script, a failing calibration) against the expected output file,
// compared with diff; the status records a calibration leaves, also after a
// power cycle; the script at a path of its own; the card's countdown.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "src/app/calib/calib_cli.h"
#include "src/app/calib/calib_hooks.h"
#include "src/base/byteorder.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nvd.h"
#include "src/img/params/calib_site.h"
#include "tests/fio/mem_fs.h"
#include "tests/fio/nand_rig.h"

namespace {

// A WB calibration of the test's own: "WB fail" fails as a site calibration
// does (status cleared in its copy, an [NG] text), anything else passes.
int fake_wb(int argc, char** argv, char* text, void* status, CAL_SITE*) {
  // The status words in use here are the version at offset 0, the overall status at 4 and the
  // sub-statuses from 8 on, four bytes each, so 8 + 4 is sub-status 1.
  CAL_STATUS* s = static_cast<CAL_STATUS*>(status);
  if (argc > 1 && std::strcmp(argv[1], "fail") == 0) {
    calib_status_set_word(s, 4, 0);
    calib_status_set_word(s, 8 + 4, 0);
    std::snprintf(text, CALIB_CLI_TEXT, "[NG]WB");
    return -1;
  }
  // These values come back in the printed record: "ver:0x20100121", "status:OK" and
  // "sub-stat:0,1,0,0,0,0,0,0". The failing branch leaves the version word alone.
  calib_status_set_word(s, 0, 0x20100121);
  calib_status_set_word(s, 4, CAL_STATUS_OK);
  calib_status_set_word(s, 8 + 4, CAL_STATUS_OK);
  // Echoing the count and the last word shows how the line was split: "WB 0 50" gives argc=3, the
  // command word included, and last=50, so a carriage return left on the last word would show up
  // in the diff.
  std::snprintf(text, CALIB_CLI_TEXT, "[OK]WB argc=%d last=%s", argc, argv[argc - 1]);
  return 0;
}

// The row count is passed as a plain 2 in start_sites, so a row added here needs that number
// raised as well.
const CAL_SITE_HOOKS kHooks[] = {
    {CAL_SITE_WB, nullptr, fake_wb},
    {CAL_SITE_LENSTILT, nullptr, calib_stub_calibrate},
};

// Runs inside a boot, before any command. The power-cycle test calls it again in each boot, so
// that the sites start afresh over the same store.
void start_sites() {
  stg_nand_init_locks();
  calib_sites_reset();
  calib_cli_reset();
  calib_set_site_hooks(kHooks, 2);
  calib_init_sites(0);
  calib_init_sites(1);
}

std::string file_text(const std::string& name) {
  const auto it = memfs::g_files.find(name);
  if (it == memfs::g_files.end()) return "<none>";
  return std::string(it->second.begin(), it->second.end());
}

// Replaces whatever the name held and keeps the bytes as they are, so "\r\n" reaches the script
// runner unchanged.
void put_file(const std::string& name, const std::string& text) {
  memfs::g_files[name] = std::vector<std::uint8_t>(text.begin(), text.end());
}

// diff's verdict on the two texts: "" when they are the same.
std::string diff_of(const std::string& expected, const std::string& actual) {
  // Names of this process's own: the cases run side by side.
  const std::string dir = ::testing::TempDir() + "/calib_cli_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  const std::string a = dir + "/expected.txt", b = dir + "/cal_out.txt", d = dir + "/diff.txt";
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // before diff starts.
  std::ofstream(a, std::ios::binary) << expected;
  std::ofstream(b, std::ios::binary) << actual;
  // Zero means that diff ran and found no difference. Its error messages go to the same file as
  // its findings, so either kind can be returned as the verdict.
  const int rc = std::system(("diff " + a + " " + b + " > " + d + " 2>&1").c_str());
  if (rc == 0) {
    // The files go first because rmdir removes only an empty directory.
    for (const std::string& f : {a, b, d}) unlink(f.c_str());
    rmdir(dir.c_str());
    return "";
  }
  std::ifstream in(d);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& f : {a, b, d}) unlink(f.c_str());
  rmdir(dir.c_str());
  // A nonzero status must never turn into "", which the callers read as equal, hence the text for
  // a diff that left no output.
  return out.empty() ? "diff failed to run (is diffutils installed?)" : out;
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct ScriptCase {
  const char* label;
  const char* script;
  const char* expected;
  int result;
};

// A word no command knows is passed over, while a refused id or a failed calibration ends the
// script with -1 before the next line: after "_calib_reset 40" no save is reported. A last line
// without a line end is not run, so "WB 1 50" leaves no text and the result stays 0. An empty
// first line gives -1, yet empty lines further down are skipped.
const ScriptCase kScripts[] = {
    {"crlf_then_site", "_calib_save 1\r\nWB 0 50\r\n", "Save calib 1 to NAND\n[OK]WB argc=3 last=50\n", 0},
    {"last_line_without_end", "_calib_load 9\nWB 1 50", "Load calib 9 from NAND\n", 0},
    {"misspelt_site_goes_on", "WBB 1 50\n_calib_init 11\n", "Re-init calib 11\n", 0},
    {"site_id_40_refused", "_calib_reset 40\n_calib_save 1\n", "Bad calib id 40\n", -1},
    {"site_id_missing", "_calib_save\n", "Bad calib id (none)\n", -1},
    {"site_id_not_a_number", "_calib_save 1x\n", "Bad calib id 1x\n", -1},
    {"empty_script", "", "", -1},
    {"empty_first_line", "\n_calib_save 1\n", "", -1},
    {"runs_of_spaces_and_line_ends", "  _print_status   9 \r\r\n\n_calib_save 1\n",
     "site9 WB status:NG ver:0x00000000, sub-stat:0,0,0,0,0,0,0,0\nSave calib 1 to NAND\n", 0},
    {"failed_calibration_stops", "WB fail\n_calib_save 1\n", "[NG]WB\n", -1},
    {"unhandled_only", "FOO\nSTATUS 1\n", "", 0},
};

class CalibScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(CalibScript, GivesTheExpectedOutputFile) {
  const ScriptCase& c = GetParam();
  nandtest::Session s(nandtest::large_page_chip().g);
  // Neither expected result is 99, so a boot body that never ran cannot pass.
  int result = 99;
  std::string out;
  s.boot([&] {
    memfs::reset_files();
    start_sites();
    put_file("a:\\cal.txt", c.script);
    result = calib_cli();
    out = file_text("a:\\cal_out.txt");
  });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(diff_of(c.expected, out), "");
}

INSTANTIATE_TEST_SUITE_P(Scripts, CalibScript, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CalibCli, NoScriptFileIsAFailureAndWritesNothing) {
  nandtest::Session s(nandtest::large_page_chip().g);
  // Both variables start at the opposite of what is expected, so the checks fail if the body does
  // not run.
  int result = 0;
  bool out_made = true;
  s.boot([&] {
    memfs::reset_files();
    start_sites();
    result = calib_cli();
    out_made = memfs::g_files.count("a:\\cal_out.txt") != 0;
  });
  EXPECT_EQ(result, -1);
  EXPECT_FALSE(out_made);
}

// A passed calibration's status record goes to the store and is read back
// at the next start; a failed one leaves the record of the good one.
TEST(CalibCli, StatusRecordsOfACalibrationSurviveAPowerCycleAndAFailureKeepsThem) {
  // One session spans all three boots, which is what carries the stored records from one to the
  // next.
  nandtest::Session s(nandtest::large_page_chip().g);
  std::string before, after_ok, after_fail;
  int fail = 0;
  bool ng_logged = false;
  s.boot([&] {
    memfs::reset_files();
    start_sites();
    // The line is a writable buffer filled anew for each command, so no call depends on what the
    // previous one left in it.
    char line[CALIB_CLI_LINE + 1], text[CALIB_CLI_TEXT];
    int handled = 0;
    std::strcpy(line, "_print_status 12");
    calib_mgr_cli(line, text, &handled);
    before = text;
    std::strcpy(line, "LENSTILT");
    EXPECT_EQ(calib_mgr_cli(line, text, &handled), 0);
    EXPECT_EQ(handled, 1);
    std::strcpy(line, "WB 1 50 1000 1000 20 20");
    EXPECT_EQ(calib_mgr_cli(line, text, &handled), 0);
  });
  // Cleared here so that the search for the [NG] line sees only what the second boot logs.
  nandtest::clear_log();
  s.boot([&] {
    start_sites();
    char line[CALIB_CLI_LINE + 1], text[CALIB_CLI_TEXT];
    int handled = 0;
    std::strcpy(line, "_print_status 12");
    calib_mgr_cli(line, text, &handled);
    after_ok = text;
    std::strcpy(line, "WB fail");
    fail = calib_mgr_cli(line, text, &handled);
    ng_logged = nandtest::log().find("[CALMGR CLI][NG] [NG]WB") != std::string::npos;
  });
  // The record is printed after another start, so it shows what the store kept and not what the
  // failed run left in memory.
  s.boot([&] {
    start_sites();
    char line[CALIB_CLI_LINE + 1], text[CALIB_CLI_TEXT];
    int handled = 0;
    std::strcpy(line, "_print_status 9");
    calib_mgr_cli(line, text, &handled);
    after_fail = text;
  });
  EXPECT_EQ(before, "site12 LENSTILT status:NG ver:0x00000000, sub-stat:0,0,0,0,0,0,0,0");
  EXPECT_EQ(after_ok, "site12 LENSTILT status:OK ver:0x20091005, sub-stat:1,0,0,0,0,0,0,0");
  EXPECT_EQ(fail, -1);
  EXPECT_EQ(after_fail, "site9 WB status:OK ver:0x20100121, sub-stat:0,1,0,0,0,0,0,0")
      << "a failed calibration leaves the stored record of the last good one";
  EXPECT_TRUE(ng_logged);
}

TEST(CalibCli, PrintStatusLogsTheRecord) {
  nandtest::Session s(nandtest::large_page_chip().g);
  nandtest::clear_log();
  s.boot([&] {
    start_sites();
    char line[CALIB_CLI_LINE + 1] = "_print_status 12", text[CALIB_CLI_TEXT];
    int handled = 0;
    EXPECT_EQ(calib_mgr_cli(line, text, &handled), 0);
    EXPECT_EQ(handled, 1);
  });
  const std::string log = nandtest::log();
  for (const char* l :
       {"cal_id #12", "\tstatus = 0x0000, version=0x0000", "\tsub site status:", "\t\toperation #0 = 0x0000",
        "\t\toperation #7 = 0x0000", "\treserved: ", "[CALMGR CLI][OK] site12 LENSTILT status:NG"})
    EXPECT_NE(log.find(l), std::string::npos) << l;
}

TEST(CalibCli, ScriptAtAPathOfItsOwnWritesItsLog) {
  nandtest::Session s(nandtest::large_page_chip().g);
  int ran = -2, missing = 0;
  std::string log_file;
  nandtest::clear_log();
  s.boot([&] {
    memfs::reset_files();
    start_sites();
    // The refused id 99 ends the script before the save, so the log file has two lines; the call
    // still returns 0, where calib_cli gives -1 for a refused id.
    put_file("d:\\factory\\wb.txt", "WB 0 60\n_calib_reset 99\n_calib_save 1\n");
    ran = calib_cli_file("d:\\factory\\wb.txt");
    log_file = file_text("d:\\factory\\wb.txt.log");
    missing = calib_cli_file("d:\\none.txt");
  });
  EXPECT_EQ(ran, 0) << "0 after running, whatever the commands gave";
  EXPECT_EQ(diff_of("[OK]WB argc=3 last=60\nBad calib id 99\n", log_file), "");
  EXPECT_EQ(missing, -1);
  EXPECT_NE(nandtest::log().find("File: d:\\none.txt open error."), std::string::npos);
}

TEST(CalibCli, CountdownRunsTheScriptAfterSevenSeconds) {
  nandtest::Session s(nandtest::large_page_chip().g);
  std::vector<std::string> outs;
  nandtest::clear_log();
  s.boot([&] {
    memfs::reset_files();
    start_sites();
    put_file("a:\\cal.txt", "_calib_save 1\n");
    for (int i = 0; i < 7; ++i) {
      calib_sd_if_timer_handler(2);  // the unregistration's call counts nothing
      calib_sd_if_timer_handler(1);
      outs.push_back(file_text("a:\\cal_out.txt"));
    }
  });
  for (int i = 0; i < 6; ++i) EXPECT_EQ(outs[static_cast<size_t>(i)], "<none>") << "second " << i + 1;
  EXPECT_EQ(outs[6], "Save calib 1 to NAND\n");
  const std::string log = nandtest::log();
  EXPECT_NE(log.find("calib_sd_if_timer_handler: 6"), std::string::npos);
  EXPECT_NE(log.find("calib_sd_if_timer_handler: 0"), std::string::npos);
  EXPECT_NE(log.find("Calibration is beginning......"), std::string::npos);
  EXPECT_NE(log.find("0 = calib_cli()"), std::string::npos);
}

}  // namespace
