// The shell's file, storage and ROMFS commands on real drive images (A: and
// D: images made with mkfs.fat and mtools, Z: the build's ROMFS), driven
// through the in-process console and by direct calls for their results;
// afterwards the images are read with mtools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/shell/shell_parse.h"
#include "src/arch/arch.h"
#include "src/comsvc/shell/shell_romfs.h"
#include "src/fio/fs/ff.h"
#include "src/base/exception.h"
#include "tests/comsvc/shell/shell_rig.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

using fstest::run;

// The console's line ends as the commands wrote them.
std::string lf(std::string s) {
  // Removes a carriage return only where a line feed follows, so one standing alone stays visible
  // in a comparison.
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}
// Goes through the console shell, parser included, and yields the output alone; direct() below is
// for the tests that need a command's result.
std::string cmd(const std::string& line) { return lf(shtest::cmd(line)); }

// Error output is folded in, because some checks look for mtools' "not found" in the text.
std::string mt(const std::string& args) { return run("MTOOLS_SKIP_CHECK=1 " + args + " 2>&1").output; }

// A file on an image with a fixed modification time.
void put(const std::string& img, const std::string& path, const std::string& data,
         const char* when = "2024-12-25 13:45:30") {
  // The host file is a scratch file that each call overwrites. It is stamped with touch first, and
  // mcopy -m then carries that time onto the image, which makes the dates that ls prints
  // predictable.
  const std::string host = fstest::scratch("put_src");
  fstest::write_file(host, data);
  run("touch -d '" + std::string(when) + "' " + host);
  // -o overwrites without asking, as nobody could answer a prompt. The target is quoted for names
  // with spaces.
  const auto r = run("MTOOLS_SKIP_CHECK=1 mcopy -o -m -i " + img + " " + host + " '::" + path + "'");
  EXPECT_EQ(r.status, 0) << r.output;
}

// A command called directly in a job context whose output goes to the
// console transcript: the output, the result through *status.
std::string direct(const std::vector<std::string>& words, int32_t* status, const char* cwd = "a:\\") {
  // Each call gets a new job context, so a directory change made by one command does not reach the
  // next.
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  EXPECT_NE(e, nullptr);
  // EXPECT does not end the function, so the null case is left here; *status then keeps the
  // caller's value.
  if (!e) return "";
  tsrsh_env* console = shtest::start_shell();
  e->putc = console->putc;
  e->getc = console->getc;
  e->flush = console->flush;
  // Relative names are resolved against this directory, so a test can place the command on another
  // drive.
  snprintf(e->cwd, sizeof e->cwd, "%s", cwd);
  // A handler takes char*, so it is given pointers into a private copy and not into the caller's
  // const strings.
  std::vector<std::string> w = words;
  std::vector<char*> argv;
  for (std::string& x : w) argv.push_back(x.data());
  // Looked up by name as the shell does it, which also checks that the command is registered. An
  // unknown name gives -12345, a status none of the rows expects.
  const tsrsh_handler h = shell_find_cmd(w[0].c_str());
  EXPECT_NE(h, nullptr) << w[0];
  // Output counts from here on and is collected before the console is destroyed, so neither its
  // start nor its end gets into the comparison.
  const std::size_t from = shtest::transcript().size();
  *status = h ? h(e, static_cast<int>(argv.size()), argv.data()) : -12345;
  const std::string out = lf(shtest::since(from));
  shell_destroy(console);
  shell_job_destroy(e);
  return out;
}

// One call with the exact output and result it must give.
struct Row {
  std::vector<std::string> words;
  std::string out;
  int32_t status;
};

// Rows run in order on the same drives, so a row may rely on what an earlier one made or removed.
// The working directory does not carry over, because direct() starts each row in a:\.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    int32_t st = 0;
    std::string line;
    // The joined words serve as the failure message, to tell which row of a long table went wrong.
    for (const auto& w : r.words) line += w + " ";
    EXPECT_EQ(direct(r.words, &st), r.out) << line;
    EXPECT_EQ(st, r.status) << line;
  }
}

// Two FAT images, built afresh for each test and attached as A: and D:. The tests run the firmware
// on them inside ffrig::boot and read the images with host tools once it has returned.
class ShellFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Stops with a clear message when a tool is missing, rather than letting each later check fail
    // on an empty image.
    ASSERT_TRUE(fstest::have_tool("mcopy")) << "mcopy (mtools) is needed for this test";
    ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
    ffrig::reset();
    a_ = ffrig::mkfs("shell_a.img", 40);
    d_ = ffrig::mkfs("shell_d.img", 20, "16");
    ffrig::add_image('A', a_);
    ffrig::add_image('D', d_, "16");
    put(a_, "/NOTE.TXT", "hello\n");
    // An empty file is a case of its own: ls shows size 0 and md5 gives the sum of no data.
    put(a_, "/EMPTY.TXT", "");
    run("MTOOLS_SKIP_CHECK=1 mmd -i " + a_ + " ::/D1");
    run("MTOOLS_SKIP_CHECK=1 mmd -i " + d_ + " ::/DCIM");
    // FAT stores modification times in steps of two seconds, so the times used here have even
    // seconds and come back unchanged.
    put(d_, "/DCIM/IMG_0001.JPG", "jpeg one", "2023-03-04 05:06:08");
    // Large enough to take many clusters, so a copy that drops or reorders a part would show when
    // it is compared.
    put(d_, "/DCIM/IMG_0002.JPG", std::string(300000, 'j'), "2023-03-04 05:06:10");
    put(d_, "/DCIM/Long file name.txt", "long", "2023-03-04 05:06:12");
  }
  // The host paths of the images, kept for the mtools and fsck checks after the run.
  std::string a_, d_;
};

// Two boots on the same images: the first uses the console, the second calls the commands directly
// for their results. What the first leaves on A:, its history file included, is there for the
// second and for the listing at the end.
TEST_F(ShellFiles, CommandsOnDriveImages) {
  ffrig::boot([&] {
    shtest::attach_console();
    shtest::start_shell();
    EXPECT_EQ(cmd("pwd"), "a:\\\n");
    EXPECT_EQ(cmd("ls *.TXT"),
              "f-a-- Dec 25 2024 13:45:30            6 NOTE.TXT\n"
              "f-a-- Dec 25 2024 13:45:30            0 EMPTY.TXT\n");
    const std::string dcim = cmd("ls D:\\DCIM\\*");
    // The long form prints the same as the plain one, so the listing is compared with itself and
    // then searched line by line.
    EXPECT_EQ(cmd("ls -l D:\\DCIM\\*"), dcim);
    for (const char* line : {"f-a-- Mar  4 2023 05:06:08            8 IMG_0001.JPG\n",
                             "f-a-- Mar  4 2023 05:06:10       300000 IMG_0002.JPG\n",
                             "f-a-- Mar  4 2023 05:06:12            4 Long file name.txt\n"})
      EXPECT_NE(dcim.find(line), std::string::npos) << dcim;
    EXPECT_NE(dcim.find(" [..]\n"), std::string::npos) << dcim;
    // D1 was made by mmd with the host's current time, so just the type and attribute column can
    // be compared.
    EXPECT_EQ(cmd("ls D*").substr(0, 6), "d---- ");
    EXPECT_NE(cmd("ls -R").find("\na:\\D1/:\n"), std::string::npos);
    EXPECT_EQ(cmd("cat NOTE.TXT"), "hello\n");
    // All four commands go to one shell on one line, so the second pwd sees the cd before it.
    EXPECT_EQ(cmd("cd D1; pwd; cd ..; pwd"), "a:\\D1\\\na:\\\n");
    // The well-known MD5 of empty input.
    EXPECT_EQ(cmd("md5 EMPTY.TXT"), "d41d8cd98f00b204e9800998ecf8427e\tEMPTY.TXT\n");
    EXPECT_EQ(cmd("md5 NOTE.TXT"), "b1946ac92492d2347c6235b4d2611184\tNOTE.TXT\n");
    // A quiet second: the shell writes its history (a:\.history).
    dly_tsk(1000);
  });
  ffrig::boot([&] {
    shtest::attach_console();
    // Rows build on each other: D2 is made before files are copied there, COPY.TXT is then renamed
    // to MOVED.TXT, and D3 is made and removed again. "rm D*" and "cat D1" match only directories
    // and count as not found. cp returns 0 in all its rows, even for the usage text, an existing
    // target or a name that is too long, so there the printed text is the real check.
    run_rows({
        {{"cd", ".."}, "", 0},
        {{"cd", "NOWHERE"}, "cd 'a:\\NOWHERE' No such file or directory\n", -2},
        {{"cd"}, "Usage: cd [path]\n", -1},
        {{"cat", "NOPE.TXT"}, "cat: NOPE.TXT not found!\n", -3},
        {{"cat", "D1"}, "cat: D1 not found!\n", -3},
        {{"rm", "D*"}, "rm: D* not found!\n", -3},
        {{"touch", "NEW.TXT"}, "", 0},
        {{"mkdir", "D2"}, "", 0},
        {{"mkdir", "D2"}, "mkdir: 'a:\\D2': cannot create directory!\n", -2},
        {{"mkdir", "A:\\D3"}, "", 0},
        {{"rmdir", "D3"}, "", 0},
        {{"rmdir", "NOTE.TXT"}, "rmdir: NOTE.TXT not found!\n", -3},
        {{"cp", "D:\\DCIM\\*.JPG", "A:\\D2\\"}, "", 0},
        {{"cp", "NOTE.TXT", "."}, "cp: '.\\NOTE.TXT' File already exists!\n", 0},
        {{"cp", "NOTE.TXT", "D2\\COPY.TXT"}, "", 0},
        {{"cp", "NOPE.TXT", "X"}, "", 0},
        {{"cp", "NOTE.TXT", std::string(521, 'x')}, std::string(521, 'x') + ": string is too long\n", 0},
        {{"cp"}, "Usage: cp [from] [to]\n", 0},
        {{"mv", "D:\\DCIM\\Long*", "A:\\D2\\"}, "", 0},
        {{"mv", "D2\\COPY.TXT", "D2\\MOVED.TXT"}, "", 0},
        {{"mv", "NOPE*", "D2\\"}, "mv: NOPE* not found!\n", -3},
        {{"chmod", "+R", "-H", "NEW.TXT"}, "", 0},
        {{"chmod", "+X", "NEW.TXT"},
         "Usage1: chmod [+-R|+-A|+-S|+-H] [file]\nUsage2: chmod -d [+-R|+-A|+-S|+-H] [dir] [file]\n",
         -2},
        {{"chmod", "-d", "+H", "D2", "*.JPG"}, "", 0},
        {{"chmod", "-d", "+H"},
         "Usage1: chmod [+-R|+-A|+-S|+-H] [file]\nUsage2: chmod -d [+-R|+-A|+-S|+-H] [dir] [file]\n"
         "do_chmoddir fail!\n",
         -1},
        {{"rm", "EMPTY.TXT"}, "", 0},
        {{"deletedir", "A:\\D1"}, "", 0},
        {{"md5", "NOPE"}, "md5: NOPE not found!\n", -3},
    });
  });
  // What a PC sees.
  EXPECT_EQ(mt("mdir -a -b -i " + a_ + " ::/D2"),
            "::/D2/IMG_0001.JPG\n::/D2/IMG_0002.JPG\n::/D2/MOVED.TXT\n::/D2/Long file name.txt\n");
  // The long-named file was moved and is gone from here, while the two pictures were copied and
  // remain.
  EXPECT_EQ(mt("mdir -b -i " + d_ + " ::/DCIM"), "::/DCIM/IMG_0001.JPG\n::/DCIM/IMG_0002.JPG\n");
  EXPECT_EQ(mt("mtype -i " + a_ + " ::/D2/IMG_0002.JPG"), std::string(300000, 'j'));
  EXPECT_EQ(mt("mtype -i " + a_ + " ::/NOTE.TXT"), "hello\n");  // not copied onto itself
  const std::string attrs = mt("mattrib -i " + a_ + " ::/NEW.TXT");
  EXPECT_NE(attrs.find("R"), std::string::npos) << attrs;
  // The attribute set by "chmod -d" through a directory and a pattern.
  EXPECT_NE(mt("mattrib -i " + a_ + " ::/D2/IMG_0001.JPG").find("H"), std::string::npos);
  // EMPTY.TXT and D1 were deleted and D3 came and went; .history was written by the shell during
  // the quiet second of the first boot.
  EXPECT_EQ(mt("mdir -b -i " + a_ + " ::/"), "::/NOTE.TXT\n::/.history\n::/NEW.TXT\n::/D2/\n");
  // With -n fsck.fat changes nothing, and status 0 means that it found the file system consistent.
  EXPECT_EQ(run("fsck.fat -n " + a_).status, 0);
  EXPECT_EQ(run("fsck.fat -n " + d_).status, 0);
}

// A card whose volume does not mount (its boot sector wiped): listing it,
// and md5 or cat of a file on it, say why instead of printing nothing.
TEST_F(ShellFiles, ADriveThatDidNotMountSaysWhy) {
  // Replaces the whole image by 20 MiB of zeros under the same path. SetUp has attached it
  // already, so the drive is present but has nothing to mount.
  fstest::write_file(d_, std::string(20u << 20, '\0'));
  ffrig::boot([&] {
    shtest::attach_console();
    // The reason is printed for d: in all three commands, though ls still returns 0. The last two
    // rows are the contrast on a mounted drive: the usual not-found text, and nothing at all from
    // ls for a pattern without matches.
    run_rows({
        {{"ls", "d:\\"}, "ls: 'd:\\' Not Executable by internal!\n", 0},
        {{"md5", "d:\\X.TXT"}, "md5: 'd:\\X.TXT' Not Executable by internal!\n", -3},
        {{"cat", "d:\\X.TXT"}, "cat: 'd:\\X.TXT' Not Executable by internal!\n", -3},
        {{"md5", "a:\\NOPE.TXT"}, "md5: a:\\NOPE.TXT not found!\n", -3},
        {{"ls", "a:\\NOPE*"}, "", 0},
    });
  });
}

// The middleware puts every task into UTF-16 paths; the shell's autoexec,
// its jobs and their commands still use byte paths, and each task's mode is
// given back afterwards.
TEST_F(ShellFiles, JobsAndAutoexecUseBytePathsInUtf16Tasks) {
  put(a_, "/autoexec.ash", "touch A:\\AUTO.TXT\n");
  ffrig::boot([&] {
    shtest::attach_console();
    // From here on this task's paths are UTF-16 too, which is why ff_fstat below is given a u""
    // string.
    fs_set_all_codemode(1);
    ASSERT_EQ(fs_get_codemode(), 1);
    const std::size_t from = shtest::transcript().size();
    EXPECT_EQ(shell_autoexec(1), 0);
    // The byte paths must be confined to the script's work; the caller gets back the mode it had.
    EXPECT_EQ(fs_get_codemode(), 1);
    // The prompt appears once the new shell is ready for input. Waiting for it keeps the file
    // check below from running before the script.
    EXPECT_TRUE(shtest::wait_for("a:\\> ", from));
    FF_STAT st{};
    EXPECT_EQ(ff_fstat(u"A:\\AUTO.TXT", &st), 0);  // the script ran
    EXPECT_EQ(cmd("cat NOTE.TXT"), "hello\n");
    // The same file by full and by relative name, so the working directory is understood in byte
    // paths as well.
    EXPECT_EQ(cmd("ls A:\\AUTO.TXT"), cmd("ls AUTO.TXT"));
    // A job context keeps the mode its task id had and gives it back.
    tsrsh_env* job = shell_job_create(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    // Kept aside, because the job is gone when the mode is looked up again after
    // shell_job_destroy.
    const ID tid = job->task;
    // The mode belongs to the task id: 0 while the job holds it, and 1 again once the job has been
    // destroyed.
    EXPECT_EQ(fs_get_task_codemode(tid), 0);
    shell_job_destroy(job);
    EXPECT_EQ(fs_get_task_codemode(tid), 1);
    fs_set_all_codemode(0);
  });
  EXPECT_NE(ffrig::log().find("execute script: a:\\autoexec.ash ..."), std::string::npos) << ffrig::log();
}

// The help text that cardmgr prints for bad calls, one tab before each line; entries with tabs of
// their own come out indented further. Two rows below need it, with the results -1 and -2.
std::string cardmgr_usage() {
  std::string u = "Usage: cardmgr [drive] op\n";
  for (const char* l : {"valid ops:",
                        "info - information of card",
                        "insert - software insert",
                        "eject - software eject",
                        "suspend - suspend card operations",
                        "resume - resume card operations",
                        "sync - sync card operations",
                        "en_ffmon - enable free fall monitor",
                        "dis_ffmon - disable free fall monitor",
                        "set_susp_act - set suspend action [action]",
                        "get_susp_act - get suspend action",
                        "mount [slot]",
                        "unmount [slot]",
                        "fast_ecn [slot] [pages]",
                        "reinit - re-initialize devices operations",
                        "\tSD working frequence:",
                        "\t\t[KHz]",
                        "\tCF transfer mode list:",
                        "\t\tpccard_mem",
                        "\t\tpccard_cont_io",
                        "\t\tpccard_pri_io",
                        "\t\tpccard_sec_io",
                        "\t\tide_pio[0|1|2|3|4|5|6]",
                        "\t\tide_mdma[0|1|2|3|4]",
                        "\t\tide_udma[0|1|2|3|4]",
                        "set_pm [val]",
                        "get_pm",
                        "iostat_enable",
                        "iostat_disable",
                        "iostat [diagram bar number]",
                        "fs_fsi [on|off]",
                        "fsi_cache_set [1|0]",
                        "fsi_status",
                        "fsi_get",
                        "fat32_ecl",
                        "fsi_sync",
                        "fsi_flush",
                        "switch [cf|sd2]",
                        "lock",
                        "unlock",
                        "format_unit",
                        "finalize",
                        "udf",
                        "debou"})
    u += std::string("\t") + l + "\n";
  return u;
}

// The data cache size of A: as the kit reports it.
std::string data_cache() {
  // Asks the running firmware, so it can only be called inside a boot. The row table is built
  // before its first row runs, so this is the value from before "volcfg set a -fat 8", and the
  // comparison also shows that setting the FAT cache leaves the data cache alone.
  pf_vol_cfg cfg{};
  pf_get_volcfg('A', &cfg);
  return std::to_string(cfg.data_cache_size);
}

// Changes both drives for good: D: is formatted twice and A: gets a new label and loses its files.
// The rows therefore stand in an order that later rows and the host checks rely on.
TEST_F(ShellFiles, StorageAndVolumeCommands) {
  const std::string usage_format =
      "usage: format [drive] [param]\n\t[param]: FAT12|FAT16|FAT32|UDF|udf|MS_FULL|MS_QUICK|ll1|ll2|ll3|DVD-RAM|"
      "DVD-SINGLE|DVD-MULTI,SPC=<num>,BS=<num>\n";
  std::string vol_a, vol_d, ffuc_get, flashdb, ecn;
  ffrig::boot([&] {
    shtest::attach_console();
    ID self = 0;
    // ffuc lists tasks by number, and the line expected is that of the task running this test, so
    // its id is asked for first.
    get_tid(&self);
    char own[32];
    snprintf(own, sizeof own, "%3d: always\n", static_cast<int>(self));
    std::string ioerr =
        "error list unavailable!\ntime\terror code\tmessage\n"
        "==============================================\n";
    // With no errors so far, the list shows five zero entries with empty messages.
    for (int i = 0; i < 5; ++i) ioerr += "00\t0(0x00000000)\t\n";
    // format takes the drive and the type in either order, and spc in small letters. The second
    // format is the one that lasts. Drive e does not exist and shows how each command words that.
    // An unknown volcfg option is passed over with 0, while a missing drive or argument gives a
    // negative result.
    run_rows({
        {{"format"}, usage_format, -1},
        {{"format", "FAT16"}, usage_format, -1},
        {{"format", "e"}, "media unavailable!\n", -2},
        {{"format", "FAT16", "d"}, "format successful!\n", 0},
        {{"format", "d", "FAT16,spc=4"}, "format successful!\n", 0},
        {{"vol"}, "Usage: vol [drive] [name]\n", -1},
        {{"vol", "e"}, "drive e volume is not ready!\n", -2},
        {{"vol", "a", "CAMCORDER"}, "volume on a drive changed\n", 0},
        {{"ffuc", "get"}, own, 0},
        {{"ffuc", "set", "auto"}, "", 0},
        {{"ffuc", "set", "always"}, "", 0},
        {{"ffuc", "set", "sometimes"},
         "Usage: ffuc get\n          set [mode]\n          set [task] [mode]\n  where mode is { none, always, auto }\n",
         -1},
        {{"cardmgr", "aa", "info"}, cardmgr_usage(), -1},
        {{"cardmgr", "a", "lock"}, cardmgr_usage(), -2},
        {{"cardmgr", "a", "info"}, "slot 'a' info\npresent:\tyes\ntype:\t\tunknown\n", 0},
        {{"cardmgr", "a", "reinit", "25000"}, "not supported!\n", 0},
        {{"cardmgr", "d", "udf"}, "Unsupported!\n", -1},
        {{"cardmgr", "e", "sync"}, "cannot get status!\n", -30},
        {{"cardmgr", "d", "debou", "thresh", "300"}, "set debou threshold to 300 ms\n", 0},
        {{"cardmgr", "d", "fast_ecn", "0"}, "", 0},  // FAT16 before the format: nothing
        {{"ioerr", "a"}, ioerr, 0},
        {{"ioerr"}, "usage: ioerr [drive]\n", -1},
        {{"volcfg", "set", "a", "-fat", "8"}, "", 0},
        {{"volcfg", "get", "a"}, "set FAT cache size\nFAT cache size : 8\ndata cache size : " + data_cache() + "\n", 0},
        {{"volcfg", "set", "a", "-other", "3"}, "", 0},
        {{"volcfg", "get", "q"}, "get volume configuration failed!\n", -1},
        {{"volcfg"},
         "Usage: volcfg set [drive] -fat value \n                      -data value \n\t\t get [drive]\n",
         -1},
        {{"cleandir", "A:\\", "*.TXT"}, "", 0},
        {{"cleandir", "A:\\"}, "Usage: cleandir [path] [pattern]\n", -1},
        {{"dll"}, "", 0},
        {{"dll", "x"}, "", -1},
    });
    // The commands above must have left this task in byte paths.
    EXPECT_EQ(fs_get_codemode(), 0);
    int32_t st = 0;
    // UDF cannot be made on this drive. Just the start of the message is compared, and the fsck
    // after the run shows that the failed attempt left the earlier format intact.
    const std::string udf = direct({"format", "UDF", "d"}, &st);
    EXPECT_EQ(st, -3);
    EXPECT_EQ(udf.rfind("format: ", 0), 0u) << udf;
    vol_a = direct({"vol", "a"}, &st);
    EXPECT_EQ(st, 0);
    vol_d = direct({"vol", "d"}, &st);
    EXPECT_EQ(st, 0);
    // The result is not compared for this call or the next, only their output after the run.
    flashdb = direct({"flashdb"}, &st);
    ecn = direct({"cardmgr", "a", "fast_ecn", "0"}, &st);
  });
  // The card was formatted FAT32 by the firmware's formatter.
  EXPECT_EQ(run("fsck.fat -n " + d_).status, 0);
  // minfo shows the parameters as an mformat command line, where -c is the cluster size in
  // sectors: the 4 given as spc=4.
  EXPECT_NE(mt("minfo -i " + d_).find(" -c 4 "), std::string::npos) << mt("minfo -i " + d_);
  EXPECT_NE(mt("mlabel -s -i " + a_ + " ::").find("CAMCORDER"), std::string::npos);
  EXPECT_EQ(mt("mdir -b -i " + a_ + " ::/"), "::/D1/\n");  // cleandir took the files
  EXPECT_EQ(vol_a.rfind("volume: CAMCORDER\ntotal clusters: ", 0), 0u) << vol_a;
  EXPECT_NE(vol_a.find("\nfree directory entries: "), std::string::npos) << vol_a;
  EXPECT_NE(vol_d.find("\nbytes per sector: 512\n"), std::string::npos) << vol_d;
  EXPECT_NE(flashdb.find("HYNIX HY27UF081G2A_128MB_PG2K (1, 1)\n"), std::string::npos) << "[" << flashdb << "]";
  // The time taken varies, so the text before and after the number is compared.
  EXPECT_EQ(ecn.rfind("\nTakes ", 0), 0u) << ecn;
  EXPECT_NE(ecn.find(" ms to get free space!\nempty clusters: "), std::string::npos) << ecn;
}

// a:\.history is not read while the internal drive's storage partition
// (translation-layer partition 2, never started on this rig) is down.
TEST_F(ShellFiles, HistoryWaitsForTheInternalDrive) {
  // The file is there, so the -1 below cannot come from a missing file.
  put(a_, "/.history", "echo from history\n");
  ffrig::boot([&] {
    shtest::attach_console();
    tsrsh_env* e = shtest::start_shell();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(shell_history_load(e), -1);
  });
}

TEST_F(ShellFiles, RomfsCommand) {
  // Sizes and contents are read from the source tree at run time, so editing one of those files
  // does not break the expected listing; a few sound files have their sizes written out.
  const std::string src = std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/romfs/";
  const std::string logo = fstest::read_file(src + "logo.bmp");
  auto size = [&](const char* n) { return std::to_string(fstest::read_file(src + n).size()); };
  // The graphics resource files the build puts beside them.
  const std::string image = VIREO_ROMFS_IMAGE;
  // The folder is derived from the image's path: everything up to the last slash, plus gfxres/.
  const std::string gfx = image.substr(0, image.rfind('/') + 1) + "gfxres/";
  auto built = [&](const char* n) { return std::to_string(fstest::read_file(gfx + n).size()); };
  // The playback chooser's backgrounds of a language folder, as ls lists them.
  auto backgrounds = [&](const std::string& lang) {
    std::string t;
    for (const char* n : {"app_pb_main_bg.jpg", "app_pb_main_photo.jpg", "app_pb_main_video.jpg"})
      t += "\n" + lang + "/" + n + "\t" + size((lang + "/" + n).c_str());
    return t;
  };
  const std::string usage = lf(R"(Usage: ls - list ROMFS files
       inodes - list ROMFS inode tree
       load [name] [addr] - load data to memory
       save [slot] [name|all] [fpos]- save file to storage
       log_init [slot] - log the statistics of ROMFS initialized flag
       log_vf [slot] [name1] [name2]- log the statistics of ROMFS file verification. Where name1 specify the romfs name to be save and name2 specify the file to be compared
)");
  // Filled during the boot and compared after it, since the simulated memory is read through a
  // pointer obtained inside the run.
  std::string dram;
  ffrig::boot([&] {
    shtest::attach_console();
    // ls goes through the files in byte order, capitals first; the inode tree comes out in
    // reverse. Saving from a position equal to the file size leaves nothing to save and gives -1.
    // The two refused load addresses are one outside DRAM and one just 256 bytes before its end,
    // too near for the picture. log_vf compares logo.bmp once with itself and once with another
    // file.
    run_rows({
        {{"romfs"}, usage, -1},
        {{"romfs", "list"}, usage, -10},
        {{"romfs", "ls"},
         "TouchCalibration_Center.jpg\t" + size("TouchCalibration_Center.jpg") + "\nTouchCalibration_LT.jpg\t" +
             size("TouchCalibration_LT.jpg") + "\nTouchCalibration_RB.jpg\t" + size("TouchCalibration_RB.jpg") +
             "\nbitmaps.bin\t" + built("bitmaps.bin") + backgrounds("english") + "\nenglish/strings.txt\t" +
             size("english/strings.txt") + "\nerror_12k.pcm\t14400\nfonts.bin\t" + built("fonts.bin") +
             backgrounds("japanese") + "\njapanese/strings.txt\t" + size("japanese/strings.txt") + "\nlogo.bmp\t" +
             size("logo.bmp") + "\nok_12k.pcm\t7680\npcba_black.jpg\t" + size("pcba_black.jpg") + "\npcba_logo.jpg\t" +
             size("pcba_logo.jpg") + "\npcba_white.jpg\t" + size("pcba_white.jpg") + "\npower_on_generic.jpg\t" +
             size("power_on_generic.jpg") +
             "\npoweroff_12k.pcm\t28800\npoweron_12k.pcm\t24000\nrecord_12k.pcm\t6000\n"
             "shutter1_12k.pcm\t2880\nshutter_12k.pcm\t8160\nstrings.bin\t" +
             built("strings.bin") + "\ntouch/targets.txt\t" + size("touch/targets.txt") + "\nfile count\t27\n",
         0},
        {{"romfs", "inodes"},
         "/\n    touch/\n        targets.txt\n    strings.bin\n    shutter_12k.pcm\n    shutter1_12k.pcm\n"
         "    record_12k.pcm\n    poweron_12k.pcm\n    poweroff_12k.pcm\n    power_on_generic.jpg\n    pcba_white.jpg\n"
         "    pcba_logo.jpg\n    pcba_black.jpg\n    ok_12k.pcm\n"
         "    logo.bmp\n"
         "    japanese/\n        strings.txt\n        app_pb_main_video.jpg\n        app_pb_main_photo.jpg\n"
         "        app_pb_main_bg.jpg\n    fonts.bin\n    error_12k.pcm\n    english/\n        strings.txt\n"
         "        app_pb_main_video.jpg\n        app_pb_main_photo.jpg\n        app_pb_main_bg.jpg\n"
         "    bitmaps.bin\n    TouchCalibration_RB.jpg\n    TouchCalibration_LT.jpg\n    TouchCalibration_Center.jpg\n",
         0},
        {{"romfs", "save", "a", "logo.bmp"}, "", 0},
        {{"romfs", "save", "a", "logo.bmp", size("logo.bmp")}, "", -1},
        {{"romfs", "save", "a", "nope.bin"}, "", -1},
        {{"romfs", "save", "a", "all"}, "", 0},
        {{"romfs", "load", "logo.bmp", "0xc0100000"}, "", 0},
        {{"romfs", "load", "logo.bmp", "0x10"}, "romfs logo.bmp load failed!\n", -1},
        {{"romfs", "load", "logo.bmp", "0xc7ffff00"}, "romfs logo.bmp load failed!\n", -1},
        {{"romfs", "log_vf", "a", "logo.bmp", "logo.bmp"}, "", 0},
        {{"romfs", "log_vf", "a", "logo.bmp", "english/strings.txt"}, "", 0},
        {{"romfs", "log_init", "a"}, "", 0},
        {{"romfs", "log_init", "a"}, "", 0},
    });
    const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(0xc0100000));
    // Copies as many bytes as the source file has, so the later comparison covers the whole
    // picture.
    dram.assign(reinterpret_cast<const char*>(p), logo.size());
    // A log file far larger than what is read for its counts.
    FF_FILE* f = ff_fopen("A:\\romfs\\big.txt", "w");
    ASSERT_NE(f, nullptr);
    // Holds a total of 41 but no success or fail count, followed by 3000 filler bytes. The update
    // has to find the total at the front and start the other two counts from nothing.
    std::string big = "total_count=41\n\r" + std::string(3000, 'x') + "\n\r";
    ff_fwrite(big.data(), 1, uint32_t(big.size()), f);
    // Closed before the update, which opens the same file by name.
    ff_fclose(f);
    EXPECT_EQ(romfs_log_update(0, "big.txt", 1, "log_vf"), 0);
    // An unknown mode is refused with -1, and the reason goes to the log that is searched at the
    // end.
    EXPECT_EQ(romfs_log_update(0, "big.txt", 1, "nosuchmode"), -1);
  });
  EXPECT_EQ(dram, logo);
  EXPECT_EQ(mt("mtype -i " + a_ + " ::/romfs/logo.bmp"), logo);
  EXPECT_EQ(mt("mtype -i " + a_ + " ::/romfs/touch/targets.txt"), fstest::read_file(src + "touch/targets.txt"));
  // One match and one mismatch make a total of 2. The marks are "\n\r" in this order, so they are
  // compared as written, without lf().
  EXPECT_EQ(mt("mtype -i " + a_ + " ::/romfs/log_vf.txt"), "total_count=2\n\rsuccess_count=1\n\rfail_count=1\n\r");
  // log_init ran twice in this boot and was counted once.
  EXPECT_EQ(mt("mtype -i " + a_ + " ::/romfs/log_init.txt"), "total_count=1\n\rsuccess_count=1\n\rfail_count=0\n\r");
  // The three lines have 16 + 17 + 14 = 47 characters. The total went from 41 to 42, and the
  // missing counts became 1 and 0.
  EXPECT_EQ(mt("mtype -i " + a_ + " ::/romfs/big.txt").substr(0, 47),
            "total_count=42\n\rsuccess_count=1\n\rfail_count=0\n\r");
  const std::string log = ffrig::log();
  // Messages that go to the log and not to the console: the position past the end, the unknown
  // name, the full save and the unknown mode. The 27 agrees with the file count of ls.
  for (const char* m : {"file position exceed to file end", "file is not existent",
                        "save 27 files in 27 files of ROMFS", "no romfs_log mode match"})
    EXPECT_NE(log.find(m), std::string::npos) << m;
}

// A script in the ROMFS runs when no drive has it.
TEST_F(ShellFiles, ScriptsFromTheRomfs) {
  const std::string dir = fstest::scratch("romfs_scripts");
  // Emptied first, as files left by an earlier run would end up in the image too.
  run("rm -rf " + dir + " && mkdir -p " + dir);
  fstest::write_file(dir + "/hello.ash", "echo from romfs\n");
  const std::string img = fstest::scratch("scripts.rom");
  ASSERT_EQ(run(std::string(VIREO_MKROMFS) + " " + dir + " " + img).status, 0);
  // Has to come before boot, so that the firmware starts with this image as its ROMFS.
  ffrig::set_romfs(img);
  ffrig::boot([&] {
    shtest::attach_console();
    shtest::start_shell();
    // The name is typed without a path and A: has no such file, so the script can only come from
    // the ROMFS.
    EXPECT_EQ(cmd("hello.ash"), "from romfs\n");
    EXPECT_EQ(cmd("other.ash"), "-tsrsh: other.ash: command not found!\n");
  });
}

TEST_F(ShellFiles, OfflineWorkingDirectoryStopsCommands) {
  ffrig::boot([&] {
    shtest::attach_console();
    // Slots count from A:, so index 3 is D:. The change is made inside the boot, on a system that
    // started with the card in place.
    ffrig::slots[3].present = false;  // the card is gone
    ffrig::slots[3].pulled = true;
    int32_t st = 0;
    for (const char* c : {"ls", "cat", "rm", "md5"}) {
      std::vector<std::string> words = {c};
      // The others get an argument, so that a usage message for a missing one cannot hide the
      // offline check.
      if (std::string(c) != "ls") words.push_back("X");
      // The result -9999 sets this case apart from the small negative numbers the commands use for
      // their own errors.
      EXPECT_EQ(direct(words, &st, "d:\\DCIM\\"), "cwd 'd:\\DCIM\\' is offline!\n") << c;
      EXPECT_EQ(st, -9999) << c;
    }
    // cp returned 0 even for its failures in the table above; with the working directory offline
    // it gives -9999 like the rest.
    EXPECT_EQ(direct({"cp", "a", "b"}, &st, "d:\\"), "cwd 'd:\\' is offline!\n");
    EXPECT_EQ(st, -9999);
  });
}

TEST_F(ShellFiles, SavebinWritesTheRangeAndRefusesWhatCannotBeRead) {
  std::string want(600, '\0');
  // Byte i is i * 7 + 3 modulo 256, so 3, 10, 17 and so on. As 7 is odd, the values repeat only
  // after 256 bytes, and all of them occur, zero and the line-end characters included.
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>(i * 7 + 3);
  ffrig::boot([&] {
    ASSERT_EQ(exc_handlers_install(), E_OK);  // the guarded register reads need the abort handler
    shtest::attach_console();
    auto* mem = static_cast<uint8_t*>(dram_ptr(0xc0100100u));
    ASSERT_NE(mem, nullptr);
    memcpy(mem, want.data(), want.size());
    // The last DRAM byte, 0xc7ffffff. tail lies 511 below it at 0xc7fffe00, so 512 bytes still fit
    // and a range of 1024 runs out at 0xc8000000, the address the message must name.
    const uint32_t last = DRAM_BASE + DRAM_SIZE - 1;
    char tail[16];
    snprintf(tail, sizeof tail, "0x%x", last - 511);
    // The range is given by length ("l") or by its last address ("to"), which is included:
    // 0xc0100100 to 0xc0100109 is 10 bytes. Bad numbers and impossible ranges give -4, among them
    // a length of 0 and 0xfffffff0 + 32, which would wrap around. Addresses that cannot be read
    // give -6.
    run_rows({
        {{"savebin", "D:\\MEM.BIN", "0xc0100100", "l", "600"}, "", 0},
        {{"savebin", "D:\\TO.BIN", "0xc0100100", "to", "0xc0100109"}, "", 0},
        {{"savebin", "D:\\X.BIN", "0x20000000", "l", "16"}, "savebin: address 0x20000000 is not mapped\n", -6},
        {{"savebin", "D:\\X.BIN", tail, "l", "1024"}, "savebin: address 0xc8000000 is not mapped\n", -6},
        {{"savebin", "D:\\X.BIN", "0xc0100010", "to", "0xc0100000"},
         "savebin: the end 0xc0100000 lies before the start 0xc0100010\n",
         -4},
        {{"savebin", "D:\\X.BIN", "zz", "l", "4"}, "savebin: 'zz' is not a number\n", -4},
        {{"savebin", "D:\\X.BIN", "0xc0100000", "l", "4k"}, "savebin: '4k' is not a number\n", -4},
        {{"savebin", "D:\\X.BIN", "0xc0100000", "l", "0"}, "savebin: the range does not fit the address space\n", -4},
        {{"savebin", "D:\\X.BIN", "0xfffffff0", "l", "32"}, "savebin: the range does not fit the address space\n", -4},
        {{"savebin", "D:\\DEV.BIN", "0xd9e00000", "l", "16"}, "savebin: no register at 0xd9e00000\n", -6},
    });
  });
  EXPECT_EQ(mt("mtype -i " + d_ + " ::/MEM.BIN"), want);
  // Ten bytes and not nine, as the end address belongs to the range.
  EXPECT_EQ(mt("mtype -i " + d_ + " ::/TO.BIN"), want.substr(0, 10));
  EXPECT_NE(mt("mdir -b -i " + d_ + " ::/X.BIN").find("not found"), std::string::npos);  // nothing made
}

// Scripts nested more deeply than the shell runs are refused with a message
// when they run; up to that depth they run.
TEST_F(ShellFiles, DeeplyNestedScriptsRunOrAreRefused) {
  // Writes a script of the given depth on one line. For two levels: "if true; then if true; then
  // echo deep; fi; fi". The last fi ends the line instead of taking a semicolon.
  auto nest = [](int levels) {
    std::string t;
    for (int i = 0; i < levels; ++i) t += "if true; then ";
    t += "echo deep;";
    for (int i = 0; i < levels; ++i) t += i + 1 < levels ? " fi;" : " fi\n";
    return t;
  };
  // One script exactly at the limit and one a single level beyond it, so a limit that is off by
  // one fails on one side or the other.
  put(a_, "/OK.ASH", nest(TSRSH_RUN_DEPTH));
  put(a_, "/DEEP.ASH", nest(TSRSH_RUN_DEPTH + 1));
  ffrig::boot([&] {
    shtest::attach_console();
    shtest::start_shell();
    // Typed in small letters while the file is OK.ASH: names are matched without regard to case.
    EXPECT_EQ(cmd("ok.ash"), "deep\n");
    EXPECT_EQ(cmd("deep.ash"), "-tsrsh: commands nested too deeply!\n");
    EXPECT_EQ(cmd("ok.ash"), "deep\n");  // the count went back
  });
}

}  // namespace

// The free bytes of an image and its cluster size, as mtools reads them.
uint64_t free_bytes(const std::string& img) {
  // mdir ends with a line such as "12 345 678 bytes free", with the digits in groups. The code
  // finds the start of that line and joins its digits to 12345678.
  const std::string out = mt("mdir -i " + img + " ::/");
  const std::size_t at = out.rfind(" bytes free");
  std::size_t from = out.rfind('\n', at);
  from = from == std::string::npos ? 0 : from + 1;
  std::string digits;
  for (std::size_t i = from; i < at; ++i)
    if (out[i] >= '0' && out[i] <= '9') digits += out[i];
  return digits.empty() ? 0 : std::stoull(digits);
}
// minfo gives the sector size in bytes and the cluster size in sectors: 512 and 4 make 2048 bytes.
// A field that is not found counts as 0, which makes the product 0 and is caught by the ASSERT_GT
// in the test below.
uint32_t cluster_bytes(const std::string& img) {
  const std::string out = mt("minfo -i " + img + " ::");
  auto field = [&](const char* name) {
    const std::size_t at = out.find(name);
    return at == std::string::npos ? 0u : static_cast<uint32_t>(std::stoul(out.substr(at + strlen(name))));
  };
  return field("sector size: ") * field("cluster size: ");
}

// A drive that fills while a file is written: cp and a redirection say so
// and leave no file that looks whole (a short write is not a success).
TEST_F(ShellFiles, WritesOntoAFullDriveAreReportedAndLeaveNoWholeLookingFile) {
  // The same file goes onto both drives, as each in turn is the source for a copy onto the other.
  const std::string src(65659, 's');
  put(a_, "/SRC.BIN", src);
  put(d_, "/SRC.BIN", src);
  // Both drives are tried, as they differ in size and FAT type and A: also takes the shell's
  // history.
  for (const char drive : {'A', 'D'}) {
    SCOPED_TRACE(std::string(1, drive));
    const std::string img = drive == 'A' ? a_ : d_;
    const std::string from = drive == 'A' ? "D:\\" : "A:\\";
    const uint32_t cluster = cluster_bytes(img);
    ASSERT_GT(cluster, 0u);
    // Three clusters will be left free and the file needs more than four, so the copy starts but
    // cannot be finished.
    ASSERT_LT(4 * cluster, src.size());
    // The drive full but for a few clusters (one may go to the shell's
    // history on A:): the copy's writes come out short.
    put(img, "/SPARE.BIN", std::string(3 * cluster, 'x'));
    // SPARE.BIN reserves three clusters first, then FILL.BIN takes all that is left. The check for
    // zero confirms this before SPARE.BIN is deleted to leave just those clusters free.
    put(img, "/FILL.BIN", std::string(free_bytes(img), 'f'));
    ASSERT_EQ(free_bytes(img), 0u);
    run("MTOOLS_SKIP_CHECK=1 mdel -i " + img + " ::/SPARE.BIN");
    const std::string to = std::string(1, drive) + ":\\";
    ffrig::boot([&] {
      shtest::attach_console();
      shtest::start_shell();
      // The partial copy is deleted again, which also gives its clusters back for the redirection
      // that follows.
      EXPECT_EQ(cmd("cp " + from + "SRC.BIN " + to + "DST.BIN"),
                "cp: I/O error\ncp: '" + to + "DST.BIN' removed, it could not be copied whole\n");
      // A redirection that fills the drive, then ones that find it full.
      for (const std::string& line :
           std::vector<std::string>{"cat " + from + "SRC.BIN > " + to + "C1.TXT", "echo hello > " + to + "E1.TXT",
                                    "echo hello >> " + to + "E1.TXT"}) {
        const std::string out = cmd(line);
        // The last word of the line is the target, whose name the message must contain.
        const std::string file = line.substr(line.rfind(' ') + 1);
        // Searched for rather than compared whole, since other output may stand beside it; a
        // failure shows its first 200 characters.
        EXPECT_NE(out.find("'" + file + "': write error, the file is not whole!\n"), std::string::npos)
            << line << "\n"
            << out.substr(0, 200);
      }
    });
    // Checked from outside as well: the copy must be gone from the image, not just reported as
    // removed.
    EXPECT_NE(mt("mdir -b -i " + img + " ::/DST.BIN").find("not found"), std::string::npos);
    // Running out of space must not leave lost clusters or wrong chains behind.
    EXPECT_EQ(run("fsck.fat -n " + img).status, 0);
  }
}
