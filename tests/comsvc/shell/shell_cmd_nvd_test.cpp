// The shell's nvd command on the NAND chip model's NVD stores, with its
// files on a card image (D:): objects saved from and loaded into files,
// the self test, layouts, erases and the wrong-store answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/fio/fs/ff.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nvd.h"
#include "tests/comsvc/shell/shell_nand.h"
#include "tests/comsvc/shell/shell_rig.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

std::string lf(std::string s) {
  std::string r;
  for (char c : s)
    if (c != '\r') r += c;
  return r;
}

std::string direct(const std::vector<std::string>& words, int32_t* status) {
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  EXPECT_NE(e, nullptr);
  if (!e) return "";
  tsrsh_env* console = shtest::start_shell();
  e->putc = console->putc;
  e->getc = console->getc;
  e->flush = console->flush;
  std::vector<std::string> w = words;
  std::vector<char*> argv;
  for (std::string& x : w) argv.push_back(x.data());
  const std::size_t from = shtest::transcript().size();
  *status = cmd_nvd(e, static_cast<int>(argv.size()), argv.data());
  const std::string out = lf(shtest::since(from));
  shell_destroy(console);
  shell_job_destroy(e);
  return out;
}

const char kUsage[] =
    "Usage: nvd save [pref|calib] [id] [filename]\n       nvd load [pref|calib] [id] [filename]\n"
    "       nvd erase [pref|calib|all] [id|all]\n       nvd erase_entire [pref|calib|all]\n"
    "       nvd sf [pref|calib|all] [size] [objects]\n       nvd stat [pref|calib|all]\n"
    "       nvd deinit [pref|calib|all]\n";

TEST(ShellNvd, ObjectsToAndFromFilesSelfTestAndLayout) {
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ffrig::reset();
  const std::string d = ffrig::mkfs("nvd_d.img", 20, "16");
  ffrig::add_image('D', d, "16");
  std::string pref(512, '\0');
  for (size_t i = 0; i < pref.size(); ++i) pref[i] = static_cast<char>(i * 7 + 1);
  fstest::write_file(fstest::scratch("pref_src.bin"), pref);
  ASSERT_EQ(
      fstest::run("MTOOLS_SKIP_CHECK=1 mcopy -i " + d + " " + fstest::scratch("pref_src.bin") + " ::/PREF.BIN").status,
      0);
  std::string sf_all, sf_wrap, stat;
  ffrig::boot(
      [&] {
        shtest::nand_up();
        stg_nand_init_locks();
        shtest::attach_console();
        struct Row {
          std::vector<std::string> words;
          std::string out;
          int32_t status;
        };
        const Row rows[] = {
            {{"nvd"}, kUsage, -1},
            {{"nvd", "frob", "pref"}, kUsage, -1},
            {{"nvd", "save", "all", "0", "D:\\PREF.BIN"}, "wrong nvd, it should be pref or calibfailed (-1) ...\n", -1},
            {{"nvd", "stat", "prefs"}, "wrong nvd, it should be pref or calibfailed (-1) ...\n", -1},
            {{"nvd", "save", "pref", "0", "D:\\NOPE.BIN"}, "File is not exist!\nfailed (-1) ...\n", -1},
            {{"nvd", "save", "pref", "0", "D:\\PREF.BIN"}, "", 0},
            {{"nvd", "load", "pref", "0", "D:\\OUT.BIN"}, "", 0},
            {{"nvd", "save", "calib", "31", "D:\\PREF.BIN"}, "", 0},
            {{"nvd", "erase", "calib", "31"}, "", 0},
            {{"nvd", "erase", "all", "all"}, "", 0},
            {{"nvd", "sf", "both", "16", "4"}, "wrong nvd, it should be pref or calib", 0},
        };
        for (const Row& r : rows) {
          int32_t st = 0;
          EXPECT_EQ(direct(r.words, &st), r.out) << r.words[1];
          EXPECT_EQ(st, r.status) << r.words[1];
        }
        int32_t st = 0;
        sf_all = direct({"nvd", "sf", "all", "16", "4"}, &st);
        EXPECT_EQ(st, 0);
        sf_wrap = direct({"nvd", "sf", "pref", "16", "7"}, &st);
        EXPECT_EQ(st, 0);
        stat = direct({"nvd", "stat", "pref"}, &st);
        EXPECT_EQ(st, 0);
        pf_sync('D', 0);
      },
      shtest::add_nand);
  EXPECT_EQ(fstest::run("MTOOLS_SKIP_CHECK=1 mtype -i " + d + " ::/OUT.BIN").output, pref);
  std::string want_all;
  for (const char* s : {"nvd-pref", "nvd-calib"})
    for (int id = 0; id < 4; ++id) want_all += std::string(s) + ":\ttest object " + std::to_string(id) + " success\n";
  EXPECT_EQ(sf_all, want_all);
  nvd_info info{};
  (void)info;
  // The preferences store has fewer ids than 7 objects: the ids wrap.
  EXPECT_NE(sf_wrap.find("nvd-pref:\ttest object 0 success\n"), std::string::npos) << sf_wrap;
  EXPECT_EQ(sf_wrap.find("failure"), std::string::npos) << sf_wrap;
  EXPECT_EQ(stat.rfind("nvd-pref\n----------------------------------\nsector number of meta: ", 0), 0u) << stat;
  EXPECT_NE(stat.find("<object ID 0>\nobject data size:        16\n"), std::string::npos) << stat;
}

}  // namespace
