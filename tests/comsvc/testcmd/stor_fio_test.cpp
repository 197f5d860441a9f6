// The file-system bench tests (`t fioprf_randvrfy`, `t fioffs_randvrfy`,
// `t fioprf_lgfvrfy`, `t fioprf_thruput` with areas, `t paccess_time`) on
// a camcorder core with the file API on a FAT32 image as D:. What they
// leave on the card is read back with mtools and checked with fsck.fat.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/testcmd/stor_fio.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/comsvc/testcmd/test_storage.h"
#include "tests/comsvc/shell/shell_rig.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/support/shell_call.h"

namespace {

// Set by run() and still valid after it, so the tests can inspect the card once the core has
// stopped.
std::string g_image;
// Points at a live shell only while the body given to run() executes; t() takes its console
// callbacks from here and must not be called outside that body.
tsrsh_env* g_console = nullptr;

std::string lf(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// "t" with these words in a job context writing to the console: the
// output (LF line ends) and *status.
std::string t(std::vector<std::string> words, int32_t* status) {
  words.insert(words.begin(), "t");
  // The transcript keeps growing over a session, so its length before the call marks where this
  // command's output begins.
  const std::size_t from = shtest::transcript().size();
  *status = shtest::call(cmd_t, std::move(words), {g_console->putc, g_console->getc, g_console->flush});
  return lf(shtest::since(from));
}

// Boots the core with a FAT32 image of mib MiB as D: and the storage tests
// registered, runs body; the image stays in g_image.
void run(const std::function<void()>& body, uint32_t mib = 64) {
  // A failed ASSERT in this helper leaves run() but not the calling test, which goes on with body
  // never run. The tests start their status at -9 or check the number of outputs, so that case
  // still shows up as a failure.
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ASSERT_TRUE(fstest::have_tool("mcopy")) << "mcopy (mtools) is needed for this test";
  ASSERT_TRUE(fstest::have_tool("fsck.fat")) << "fsck.fat (dosfstools) is needed for this test";
  // The order matters: old rig state goes first, then the image is made and added as D:, and only
  // then does the core boot and find it.
  ffrig::reset();
  g_image = ffrig::mkfs("stor_d.img", mib, "32");
  ffrig::add_image('D', g_image, "32");
  ffrig::boot([&] {
    // The command table is emptied and linked before the storage tests add themselves, and emptied
    // again at the end so that nothing registered here is left for the next test in the process.
    test_cmd_reset();
    test_cmd_table_link();
    ASSERT_EQ(storage_test_register(), 0);
    shtest::attach_console();
    g_console = shtest::start_shell();
    body();
    shell_destroy(g_console);
    test_cmd_reset();
  });
}

// A file of the D: image ("" with a failure when mcopy cannot read it).
std::string card_file(const std::string& path) {
  // One scratch file serves every call and mcopy overwrites it without asking. The bytes are
  // returned as a string, so an earlier result is not disturbed by a later call.
  const std::string out = fstest::scratch("card_file.bin");
  const fstest::ToolResult r =
      fstest::run("MTOOLS_SKIP_CHECK=1 mcopy -n -o -i " + g_image + " '::" + path + "' " + out);
  EXPECT_EQ(r.status, 0) << path << ": " << r.output;
  return r.status == 0 ? fstest::read_file(out) : std::string();
}

// Gives mdir's brief listing, with full paths. Error text is merged into the result, so a message
// about a missing directory comes back as text and not as an empty string.
std::string card_dir(const std::string& path) {
  return fstest::run("MTOOLS_SKIP_CHECK=1 mdir -b -i " + g_image + " '::" + path + "' 2>&1").output;
}

// With -n fsck.fat only reports and never repairs, so the image is still as the test left it; a
// non-zero status means it found something wrong.
void expect_fsck_clean() {
  const fstest::ToolResult r = fstest::run("fsck.fat -n " + g_image + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
}

// The tests' generator from a given state, written out from its
// definition: x' = (1103515245 x + 12345) mod 2^31; bytes (x' / 256) mod 256.
std::string reference_pattern(uint32_t seed, std::size_t n) {
  std::string s(n, '\0');
  uint64_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    // x stays below 2^31 and so does the multiplier, so the product fits easily in 64 bits. From
    // seed 7 the first state is 1282168116 (0x4C6C5534), and the byte taken from bits 8 to 15 is
    // 0x55.
    x = (1103515245ull * x + 12345ull) % 2147483648ull;
    s[i] = static_cast<char>((x / 256) % 256);
  }
  return s;
}

}  // namespace

TEST(StorRandVerify, KeptFilesHoldThePatternShiftedByOneBytePerFile) {
  std::string out;
  int32_t st = -9;
  run([&] {
    // Seeding right before the command makes the pattern the one reference_pattern(7, ...)
    // computes on the host.
    stor_rand_seed(7);
    out = t({"fioprf_randvrfy", "d", "65536", "20", "0", "keep"}, &st);
  });
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(has(out, "20 files with random pattern to be tested\n")) << out;
  EXPECT_TRUE(has(out, "write 65536 bytes random pattern and verify---d:\\test\\1\\test19_pat.bin\n")) << out;
  EXPECT_TRUE(has(out, "test_fioprf_randvrfy is successful\ntest_fioprf_randvrfy completed!\n")) << out;
  expect_fsck_clean();
  // File i holds 65536 bytes starting at pattern byte i, so the last one, 19, ends at byte 65555
  // and the pattern must run past a single file's length.
  const std::string pattern = reference_pattern(7, 65536 + 20);
  for (int i : {0, 1, 7, 19}) {
    const std::string f = card_file("/test/1/test" + std::to_string(i) + "_pat.bin");
    ASSERT_EQ(f.size(), 65536u) << i;
    EXPECT_TRUE(f == pattern.substr(i, 65536)) << "file " << i << " is not the pattern from byte " << i;
  }
}

TEST(StorRandVerify, FileApiDefaultsToSixteenHalfMegabyteFilesRemovedAfterTheirCheck) {
  std::string out;
  int32_t st = -9;
  run([&] { out = t({"fioffs_randvrfy", "D"}, &st); });
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(has(out, "16 files with random pattern to be tested\n")) << out;
  EXPECT_TRUE(has(out, "write 524288 bytes random pattern and verify---d:\\test\\1\\test15_pat.bin\n")) << out;
  EXPECT_TRUE(has(out, "test_fioffs_randvrfy is successful\ntest_fioffs_randvrfy completed!\n")) << out;
  // Without "keep" the files are deleted after verification, so the directory must list no pattern
  // file.
  EXPECT_FALSE(has(card_dir("/test/1"), "_pat.bin")) << card_dir("/test/1");
  expect_fsck_clean();
}

// Free clusters of the D: image as fsck.fat counts them ("N files, U/T
// clusters"); -1 when the line is missing.
static long fsck_free_clusters() {
  // The line is searched from its end: the last " clusters", then the nearest ", " before it. "3
  // files, 10/1000 clusters" yields 990.
  const std::string out = fstest::run("fsck.fat -n " + g_image + " 2>&1").output;
  const std::size_t slash = out.rfind(" clusters");
  if (slash == std::string::npos) return -1;
  const std::size_t start = out.rfind(", ", slash);
  unsigned long used = 0, total = 0;
  if (start == std::string::npos || sscanf(out.c_str() + start + 2, "%lu/%lu", &used, &total) != 2) return -1;
  return static_cast<long>(total - used);
}

TEST(StorRandVerify, AllFillsTheFreeSpaceLessOneClusterPerHundredFiles) {
  std::string out;
  int32_t st = -9;
  long free_before = -1;
  run([&] {
    // Counted before the command runs, because the command itself uses up the space the expected
    // file count is worked out from.
    free_before = fsck_free_clusters();
    out = t({"fioprf_randvrfy", "d", "65536", "all"}, &st);
  });
  ASSERT_GT(free_before, 0);
  EXPECT_EQ(st, 0);
  // mkfs.fat gives this image 512-byte clusters; "d:\test" takes one.
  const long free = free_before - 1, fit = free * 512 / 65536;
  // With 128000 free clusters, fit is 1000 files; 10 clusters are held back, and the other 127990
  // at 128 clusters a file give 999 files.
  const long files = (free - fit / 100) * 512 / 65536;
  EXPECT_TRUE(has(out, std::to_string(files) + " files with random pattern to be tested\n")) << out.substr(0, 200);
  // A run that fills the card prints a great deal, so a failure shows only the last 400
  // characters.
  EXPECT_TRUE(has(out, "test_fioprf_randvrfy is successful\n")) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
  expect_fsck_clean();
}

TEST(StorLargeFile, RandomSplitReadsVerifyAndTheFileStays) {
  std::string out, one;
  int32_t st = -9, st1 = -9;
  run([&] {
    stor_rand_seed(99);
    out = t({"fioprf_lgfvrfy", "d", "4096", "40000", "rand"}, &st);
    // One-byte blocks have no split point: the read must still end.
    one = t({"fioprf_lgfvrfy", "d", "1", "64", "rand"}, &st1);
  });
  EXPECT_EQ(st, 0);
  // 40000 bytes are cut down to whole blocks: 9 of 4096 make 36864, or 0x9000, with one dot
  // printed per block.
  EXPECT_TRUE(has(out, "bs: 0x1000    fs: 0x9000\nStart to write large file\n.........\n")) << out;
  EXPECT_TRUE(has(out, "Start to read large file\ntest in random bs\n.........\ntest_fioprf_lgfvrfy succeed\n")) << out;
  EXPECT_EQ(st1, 0);
  EXPECT_TRUE(has(one, "bs: 0x1    fs: 0x40\n")) << one;
  EXPECT_TRUE(has(one, "test_fioprf_lgfvrfy succeed\n")) << one;
  // The second run left its 64 bytes: the block repeated 64 times.
  const std::string f = card_file("/test/test_lgfvrfy.bin");
  ASSERT_EQ(f.size(), 64u);
  // The generator was not seeded again before the second run, so the byte's value is not
  // predicted; the file is compared with its own first byte.
  EXPECT_EQ(f, std::string(64, f[0]));
  expect_fsck_clean();
}

TEST(StorLargeFile, TheFileIsTheBlockRepeated) {
  int32_t st = -9;
  std::string out;
  run([&] {
    stor_rand_seed(5);
    out = t({"fioprf_lgfvrfy", "d", "0x2000", "20000"}, &st);
  });
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(has(out, "test_fioprf_lgfvrfy succeed\n")) << out;
  // 20000 bytes hold two whole blocks of 0x2000 (8192), so the file is 16384 bytes long and the
  // remainder is not written.
  const std::string block = reference_pattern(5, 0x2000);
  EXPECT_TRUE(card_file("/test/test_lgfvrfy.bin") == block + block);
  expect_fsck_clean();
}

TEST(StorThruput, AreaTestLeavesItsFilesAndTheLog) {
  std::string out;
  int32_t st = -9;
  // The smaller 40 MiB image is divided into three areas, numbered 0 to 2 in the output.
  run([&] { out = t({"fioprf_thruput", "d", "65536", "3"}, &st); }, 40);
  EXPECT_EQ(st, 0);
  for (const char* s : {"area_size: ", "area 0 start from 0 MB\nwrite time elapsed : ", "write throughput : ",
                        "area 2 start from ", "read throughput : ", "test_fioprf_thruput completed!\n"})
    EXPECT_TRUE(has(out, s)) << s << "\n" << out;
  EXPECT_FALSE(has(out, "failed")) << out;
  const std::string log = card_file("/test/log.csv");
  int rows = 0;
  // One line is counted per newline: three areas give three rows, which leaves no room for a
  // heading line.
  for (char c : log) rows += c == '\n';
  EXPECT_EQ(rows, 3) << log;
  EXPECT_TRUE(has(card_dir("/test/0"), "throughput_2.bin")) << card_dir("/test/0");
  expect_fsck_clean();
}

TEST(StorThruput, BlockAboveSixteenMegabytesWritesAnEmptySummary) {
  std::string out;
  int32_t st = -9;
  // 16777217 is 2^24 + 1, one byte over the limit. The command still ends with status 0, so the
  // short output is what shows that nothing was measured.
  run([&] { out = t({"fioprf_thruput", "d", "16777217"}, &st); });
  EXPECT_EQ(st, 0);
  EXPECT_EQ(out, "test_fioprf_thruput completed!\n");
  // card_file() also fails the test when the copy fails, so an empty string here means the file
  // exists and is empty.
  EXPECT_EQ(card_file("/thruput.txt"), "");
}

TEST(StorPaccess, RawAreasAreTimedAndTheLogGoesToAnotherDrive) {
  std::string out;
  int32_t st = -9;
  // Two areas over a 40 MiB image give the 20 MB area size and the second start at 20 MB that are
  // expected below.
  run([&] { out = t({"paccess_time", "d", "65536", "2"}, &st); }, 40);
  EXPECT_EQ(st, 0);
  for (const char* s : {"area size: 20 MB\n", "area 0 start from 0 MBwrite time elapsed : ", "write time throughput : ",
                        "area 1 start from 20 MB\nread time elapsed : ", "\ntest_paccess_time completed!\n"})
    EXPECT_TRUE(has(out, s)) << s << "\n" << out;
}

TEST(StorUnicode, SixteenBitNamesAndTextReachTheCard) {
  std::string out;
  int32_t st = -9;
  run([&] { out = t({"fioffs_uc", "d"}, &st); });
  EXPECT_EQ(st, 0);
  EXPECT_EQ(out.rfind("ffs unicode testing:\n", 0), 0u) << out;
  EXPECT_FALSE(has(out, "failed")) << out;
  // The directory's long name: A U+7F8E B U+570B C U+65B0 D U+5DDE E F.
  EXPECT_TRUE(has(out,
                  "LongName: 0x41 0x00 0x8e 0x7f 0x42 0x00 0x0b 0x57 0x43 0x00 0xb0 0x65 0x44 0x00 0xde 0x5d "
                  "0x45 0x00 0x46 0x00 \n"))
      << out;
  // Names are shown as 16-bit units with the low byte first, so "N" appears as 0x4e 0x00.
  EXPECT_TRUE(has(out,
                  "FileName: 0x4e 0x00 0x45 0x00 0x57 0x00 0x46 0x00 0x49 0x00 0x4c 0x00 0x45 0x00 0x2e 0x00 "
                  "0x54 0x00 0x58 0x00 0x54 0x00 \n"))
      << out;
  // The text begins with the little-endian byte order mark ff fe and six two-byte characters, 19
  // 90 being U+9019. No byte of this literal is zero, which matters because a string built from a
  // literal stops at the first zero; the zero high bytes of the ASCII part are therefore appended
  // one by one.
  std::string want = "\xff\xfe\x19\x90\x0b\x50\x87\x65\x57\x5b\x94\x6a\x2f\x66";
  for (char c : std::string("UNICODE\r\nThis file is UNICODE")) want += std::string(1, c) + '\0';
  EXPECT_EQ(card_file("/UNICODE/NEWFILE.TXT"), want);
  expect_fsck_clean();
}

// Argument checks: a usage line or an error, never a run.
struct BadArgs {
  std::vector<std::string> words;
  int32_t status;
  const char* starts;  // "" for no output at all
};

TEST(StorFioArgs, UsageAndErrors) {
  // For the slot argument, a character that is not a letter gives -2 with the usage text, while a
  // letter without a drive, such as "e", gives -3 and prints nothing. 4294967296 is 2^32, one more
  // than 32 bits can hold.
  const std::vector<BadArgs> rows = {
      {{"fioprf_randvrfy"}, -1, "Usage: fioprf_randvrfy [slot] [size] [all|times] [delay] [keep]\n"},
      {{"fioprf_randvrfy", "d", "1", "2", "3", "keep", "x"}, -1, "Usage: fioprf_randvrfy"},
      {{"fioprf_randvrfy", "9"}, -2, "Usage: fioprf_randvrfy"},
      {{"fioprf_randvrfy", "e"}, -3, ""},
      {{"fioprf_randvrfy", "d", "0"}, -1, "Usage: fioprf_randvrfy"},
      {{"fioprf_randvrfy", "d", "4294967296"}, -1, "Usage: fioprf_randvrfy"},
      {{"fioprf_randvrfy", "d", "512", "many"}, -1, "Usage: fioprf_randvrfy"},
      {{"fioffs_randvrfy", "d", "1", "2", "keep", "x"}, -1, "Usage: fioffs_randvrfy [slot] [all|times]"},
      {{"fioprf_lgfvrfy", "d", "512"}, -1, "Usage: fioprf_lgfvrfy [slot] [bs] [fs] [rand]\n"},
      {{"fioprf_lgfvrfy", "d", "0", "512"}, -1, "Usage: fioprf_lgfvrfy"},
      {{"fioprf_lgfvrfy", "#", "512", "512"}, -2, "Usage: fioprf_lgfvrfy"},
      {{"fioprf_thruput"}, -1, "Usage: fioprf_thruput [slot]\nUsage: fioprf_thruput [slot] [bs]\n"},
      {{"fioprf_thruput", "1"}, -2, "Usage: fioprf_thruput"},
      {{"fioprf_thruput", "f"}, -3, ""},
      {{"fioprf_thruput", "d", "512", "x", "4"}, -4, "Usage: fioprf_thruput"},
      {{"fioprf_thruput", "d", "512", "align", "3"}, -4, "Usage: fioprf_thruput"},
      {{"fioprf_thruput", "d", "1", "2", "3", "4"}, -6, "Usage: fioprf_thruput"},
      {{"fioprf_thruput", "d", "multi", "6", "1", "2", "3", "4", "5", "6"}, -5, "bs_num bigger then 5\n"},
      {{"fioprf_thruput", "d", "multi", "2", "4096"}, -1, "Usage: fioprf_thruput"},
      {{"fioffs_thruput", "d", "1", "2", "3"}, -1, "Usage: fioffs_thruput [slot]\n"},
      {{"paccess_time", "d", "512"}, -1, "Usage: paccess_time [slot] [bs] [areas]\n"},
      {{"fioffs_uc"}, -1, "Usage: fioffs_uc [slot]\n"},
      {{"fioffs_uc", "5"}, -2, "Usage: fioffs_uc [slot]\n"},
      {{"fioffs_uc", "q"}, -3, ""},
      {{"paccess_time", "?", "512", "1"}, -2, "Usage: paccess_time"},
      {{"paccess_time", "d", "100", "1"}, -1, "Usage: paccess_time"},
      {{"paccess_time", "d", "512", "0"}, -1, "Usage: paccess_time"},
  };
  std::vector<std::string> outs;
  std::vector<int32_t> sts;
  // The rows share one boot, so a refused command must also leave the shell fit for the next row.
  run([&] {
    for (const BadArgs& r : rows) {
      // Every expected status is negative, so a status left at 0 cannot pass.
      int32_t st = 0;
      outs.push_back(t(r.words, &st));
      sts.push_back(st);
    }
  });
  ASSERT_EQ(outs.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string line;
    for (const std::string& w : rows[i].words) line += w + " ";
    EXPECT_EQ(sts[i], rows[i].status) << line;
    // An empty prefix would match any output, so these rows need their own comparison, which
    // demands silence.
    if (*rows[i].starts == '\0')
      EXPECT_EQ(outs[i], "") << line;
    else
      EXPECT_EQ(outs[i].rfind(rows[i].starts, 0), 0u) << line << "\n" << outs[i];
  }
  // None of the refused commands may have damaged the volume.
  expect_fsck_clean();
}
