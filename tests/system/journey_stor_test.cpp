// A firmware engineer at the console of a running camcorder runs the
// storage bench tests: what the console shows afterwards, what the tests
// left on the card (read with mtools, minfo) and the card still clean.
// Each journey is a row of a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// A file of the card ("" when it cannot be copied out).
std::string card_file(const journey::Card& card, const std::string& path) {
  const std::string host = systest::scratch("vireo_stor_", "file.bin");
  std::string bytes;
  if (card.copy_out(path, host)) {
    FILE* f = std::fopen(host.c_str(), "rb");
    if (f) {
      char buf[65536];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
      std::fclose(f);
    }
  }
  std::remove(host.c_str());
  return bytes;
}

// The random-pattern files kept: each is the first one shifted by its
// number.
void kept_patterns(const journey::Card& card, const std::string&) {
  const std::string first = card_file(card, "/test/1/test0_pat.bin");
  ASSERT_EQ(first.size(), 65536u);
  for (int i : {1, 7, 19}) {
    const std::string f = card_file(card, "/test/1/test" + std::to_string(i) + "_pat.bin");
    ASSERT_EQ(f.size(), 65536u) << i;
    EXPECT_TRUE(f.compare(0, 65536 - i, first, i, 65536 - i) == 0) << "file " << i << " is not file 0 shifted";
  }
  EXPECT_NE(first, std::string(65536, first[0]));
}

// The large file: sixteen copies of its first block.
void large_file(const journey::Card& card, const std::string&) {
  const std::string f = card_file(card, "/test/test_lgfvrfy.bin");
  ASSERT_EQ(f.size(), 65536u);
  for (std::size_t at = 4096; at < f.size(); at += 4096) EXPECT_EQ(f.compare(at, 4096, f, 0, 4096), 0) << at;
}

// The value of a "label\t\tvalue" line of the console.
long shown(const std::string& console, const std::string& label, int base = 10) {
  const std::size_t at = console.find(label);
  if (at == std::string::npos) return -1;
  std::size_t v = at + label.size();
  while (v < console.size() && console[v] == '\t') ++v;
  return std::strtol(console.c_str() + v, nullptr, base);
}

long minfo(const std::string& info, const std::string& key, int base = 10) {
  const std::size_t at = info.find("\n" + key);
  if (at == std::string::npos) return -1;
  std::size_t v = at + 1 + key.size();
  while (v < info.size() && (info[v] == ' ' || info[v] == ':' || info[v] == '=')) ++v;
  return std::strtol(info.c_str() + v, nullptr, base);
}

// The UTF-16 text of the 16-bit name test.
void unicode_file(const journey::Card& card, const std::string&) {
  std::string want = "\xff\xfe\x19\x90\x0b\x50\x87\x65\x57\x5b\x94\x6a\x2f\x66";
  for (char c : std::string("UNICODE\r\nThis file is UNICODE")) want += std::string(1, c) + '\0';
  EXPECT_EQ(card_file(card, "/UNICODE/NEWFILE.TXT"), want);
}

// The boot sector and FS information as minfo reads them from the card.
void boot_sector(const journey::Card& card, const std::string& console) {
  const std::string info = journey::output_of("MTOOLS_SKIP_CHECK=1 minfo -i " + card.volume() + " ::");
  ASSERT_NE(info.find("bootsector information"), std::string::npos) << info;
  EXPECT_EQ(shown(console, "Sector Per Cluster:"), minfo(info, "cluster size"));
  EXPECT_EQ(shown(console, "Reserved Sec:"), minfo(info, "reserved (boot) sectors"));
  EXPECT_EQ(shown(console, "Numbers of FATS:"), minfo(info, "fats"));
  EXPECT_EQ(shown(console, "Numbers of Hidden Sec:"), minfo(info, "hidden sectors"));
  EXPECT_EQ(shown(console, "Total Sectors:"), minfo(info, "big size"));
  EXPECT_EQ(shown(console, "Sector Per FAT32:"), minfo(info, "Big fatlen"));
  EXPECT_EQ(shown(console, "Root Cluster:"), minfo(info, "rootCluster"));
  EXPECT_EQ(shown(console, "volume SN:", 16), minfo(info, "serial number", 16));
  EXPECT_EQ(shown(console, "Next Cluster Count:", 16), minfo(info, "free clusters")) << info;
}

// The summary of the throughput test: one write and one read figure.
void summary(const journey::Card& card, const std::string&) {
  const std::string s = card_file(card, "/thruput.txt");
  EXPECT_EQ(s.rfind("--- large file write with bs=1024K : ", 0), 0u) << s;
  EXPECT_NE(s.find("\n--- large file read with bs=1024K : "), std::string::npos) << s;
  EXPECT_EQ(card.list("/").size(), 1u);  // the measured file is gone
}

// The last count of empty clusters the check printed is what fsck.fat
// finds free.
void fast_count(const journey::Card& card, const std::string& console) {
  EXPECT_EQ(console.find("Fail!!"), std::string::npos) << console;
  const std::size_t at = console.rfind("empty clusters: ");
  ASSERT_NE(at, std::string::npos) << console;
  const long counted = std::strtol(console.c_str() + at + 16, nullptr, 10);
  const std::string copy = systest::scratch("vireo_stor_", "volume.img");
  ASSERT_TRUE(systest::copy_volume(card.image(), copy));
  const std::string report = journey::output_of("fsck.fat -n " + copy, nullptr, true);
  std::remove(copy.c_str());
  unsigned long used = 0, total = 0;
  const std::size_t comma = report.rfind(", ");
  ASSERT_NE(comma, std::string::npos) << report;
  ASSERT_EQ(std::sscanf(report.c_str() + comma + 2, "%lu/%lu", &used, &total), 2) << report;
  EXPECT_EQ(counted, static_cast<long>(total - used)) << report;
}

// The watch's one file took the card's free space in whole blocks of
// 128 KiB, and every sample was below the limit in one run.
void watched_file(const journey::Card& card, const std::string& console) {
  const std::vector<std::string> files = card.list("/");
  ASSERT_EQ(files.size(), 1u) << console.substr(0, 2000);
  std::string name = files[0];
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(name.rfind("test", 0), 0u) << files[0];
  const std::string f = card_file(card, "/" + files[0]);
  EXPECT_EQ(f.size() % 131072, 0u);
  EXPECT_GT(f.size(), 50u * 1024 * 1024);
  EXPECT_EQ(f, std::string(f.size(), '\0'));
  const std::size_t at = console.rfind("total calc ");
  ASSERT_NE(at, std::string::npos) << console;
  const long samples = std::strtol(console.c_str() + at + 11, nullptr, 10);
  EXPECT_GT(samples, 1);
  EXPECT_NE(console.find("low speed " + std::to_string(samples) + " times"), std::string::npos) << console.substr(at);
  EXPECT_NE(console.find("max consecutive number is " + std::to_string(samples) + " times"), std::string::npos)
      << console.substr(at);
}

struct StorSession {
  const char* name;
  // Lines typed at the console, in order.
  std::vector<const char*> lines;
  // Text the console must show after them.
  std::vector<const char*> shown;
  // What the card must hold afterwards (the console's text given too).
  std::function<void(const journey::Card&, const std::string&)> card = {};
  unsigned card_mib = 256;
  // Set for a row that runs only with VIREO_STOR_LONG_JOURNEYS=1 (minutes
  // of the whole camcorder writing a gigabyte).
  bool long_run = false;
};

void PrintTo(const StorSession& s, std::ostream* os) { *os << s.name; }

class StorJourney : public ::testing::TestWithParam<StorSession> {};

TEST_P(StorJourney, AtTheConsole) {
  const StorSession& s = GetParam();
  if (s.long_run && !std::getenv("VIREO_STOR_LONG_JOURNEYS"))
    GTEST_SKIP() << "a long row: set VIREO_STOR_LONG_JOURNEYS=1 to run it";
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "fsck.fat", "mcopy", "mdir"}), "");
  Camcorder::Options o;
  o.dc_in = true;
  o.card_mib = s.card_mib;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(2);
  const std::size_t from = cam.mark();
  for (const char* line : s.lines) cam.shell(line);
  cam.run_for(1);
  const std::string console = cam.since(from);
  for (const char* text : s.shown) EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
  EXPECT_EQ(console.find(" fail\r\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("[FAILED]"), std::string::npos) << console;
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
  std::string fsck;
  EXPECT_TRUE(cam.card().fsck_clean(&fsck)) << fsck;
  if (s.card) s.card(cam.card(), console);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, StorJourney,
    ::testing::Values(
        // The NAND low-level battery on the camcorder's own chip.
        StorSession{"NandLowLevel",
                    {"t nand", "t nand 0"},
                    {"Usage: nand [intlve]", "nand_lowlevel_test start", "nand_main_only_test successful",
                     "nand_ecc_test successful", "nand_copyback_test successful", "nand_erase_test_blocks successful"}},
        // Patterns on the blocks the low-level battery uses, and the list of
        // bad blocks.
        StorSession{"NandOperations",
                    {"t nand_op erase 1022 2", "t nand_op wp m 7 1022 0 1", "t nand_op rp m dump 1022 0 1",
                     "t nand_op ws m inc 1023 0 8", "t nand_op rs m inc 1023 0 8", "t nand_op randvrfy m 1022 2 2",
                     "t nand_op sbb"},
                    {"erase block 1022 erase block 1023 success", "write block 1022 page 0 with 1 pages... ",
                     "==================\r\n 7  7  7  7  7  7  7  7  7  7  7  7  7  7  7  7 ",
                     "read block 1023 sector 0 with 8 sectors... \r\nsuccess", "verify form block 1022, len 2, loop 2",
                     "bad blocks"}},
        // Twenty files of random data kept on the card.
        StorSession{"RandomPatternFilesKept",
                    {"t fioprf_randvrfy d 65536 20 0 keep"},
                    {"20 files with random pattern to be tested", "write random pattern and verify ok",
                     "test_fioprf_randvrfy is successful", "test_fioprf_randvrfy completed!"},
                    kept_patterns},
        // The file API's run removes its files again.
        StorSession{"RandomPatternThroughTheFileApi",
                    {"t fioffs_randvrfy d 4"},
                    {"4 files with random pattern to be tested", "test_fioffs_randvrfy is successful"},
                    [](const journey::Card& c, const std::string&) { EXPECT_TRUE(c.list("/test/1").empty()); }},
        // A directory and a file with 16-bit names and text.
        StorSession{"SixteenBitNames",
                    {"t fioffs_uc d"},
                    {"ffs unicode testing:",
                     "LongName: 0x41 0x00 0x8e 0x7f 0x42 0x00 0x0b 0x57 0x43 0x00 0xb0 0x65 0x44 0x00 0xde 0x5d "
                     "0x45 0x00 0x46 0x00 "},
                    unicode_file},
        // Areas of the free space through the file API.
        StorSession{"AreaThroughputThroughTheFileApi",
                    {"t fioffs_thruput d 65536 2"},
                    {"area_size: ", "area 1 start from ",
                     "write throughput : ", "read throughput : ", "test_fioffs_thruput completed!"},
                    [](const journey::Card& c, const std::string&) {
                      const std::string log = card_file(c, "/test/log.csv");
                      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
                    }},
        // One large file read back in blocks split at random.
        StorSession{"LargeFileRandomReads",
                    {"t fioprf_lgfvrfy d 4096 65536 rand"},
                    {"bs: 0x1000    fs: 0x10000", "test in random bs", "test_fioprf_lgfvrfy succeed"},
                    large_file},
        // The card's boot sector and FS information as minfo has them.
        StorSession{
            "SdBootSectorParse",
            {"t sd parse bs sd1", "t sd parse fs sd1"},
            {"Sector Size:\t\t512", "File System type:\tFAT32", "Lead Signaure:\t\t52 52 61 41", "\r\nSuccess!"},
            boot_sector},
        // Sector writes and reads through the card manager, past the
        // volume's last cluster.
        StorSession{"SdSectorsAndTestMode",
                    {"t sd test_mode", "t sd clkon 400 sd1", "t sd normal_mode", "t sd max_freq sd1",
                     "t sd cmd_log enable 18 sd1", "t sd rs dump 0 1 sd1", "t sd cmd_log get sd1"},
                    {"suspended task NAME=stktask_func", "SD/MMC desired clk = 400000",
                     "SD diagnostic finished, resume normal operations", "SD max clock = ",
                     "read from sector 0 with 1 sectors ... ", " 1F0\t", "55 AA \r\nsuccess", "command : \t18"}},
        // Throughput of a large file written and read for 20 s each.
        StorSession{"LargeFileThroughput",
                    {"t fioprf_thruput d 1048576"},
                    {"--- large file write with bs=1048576 ---",
                     "(bs=1048576) write throughput : ", "--- large file read with bs=1048576 ---",
                     "(bs=1048576) read throughput : ", "test_fioprf_thruput completed!"},
                    summary},
        // The write speed watch fills a small card's free space with one
        // file, sampling every half second against a limit no card reaches.
        StorSession{"WriteSpeedWatch",
                    {"t chk_low_spd d 0x20000 500 100000"},
                    {"------- start file write -------", "bs = 131072, time interval = 500 ms, limit = 100000 Mbit/sec",
                     "low speed (1 times)! rate: ", "max consecutive number is ", "chk_low_spd completed!"},
                    watched_file,
                    64},
        // A 4 GiB card formatted by the test and filled with sixteen files:
        // the kit's count of empty clusters and the fast count agree with
        // fsck.fat's.
        StorSession{"FastEmptyClusterCount",
                    {"t fast_ecn d 4"},
                    {"format to 4096 mb", "write to file---d:\\test15.bin", "test_fast_ecn completed!"},
                    fast_count,
                    4096,
                    true}));

}  // namespace

namespace {

// n bytes of an image file from offset ("" when it cannot be read).
std::string image_bytes(const std::string& image, std::uint64_t offset, std::size_t n) {
  std::string b(n, '\0');
  FILE* f = std::fopen(image.c_str(), "rb");
  if (!f) return "";
  const bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(b.data(), 1, n, f) == n;
  std::fclose(f);
  return ok ? b : "";
}

// A line of the format check: the result's value and the reference's (the
// same value for an "ok" line); false when the console has no such line.
bool checked(const std::string& console, const std::string& label, long* got, long* ref) {
  const std::size_t at = console.find("\n" + label);
  if (at == std::string::npos) return false;
  const char* p = console.c_str() + at + 1 + label.size();
  char* end = nullptr;
  *got = std::strtol(p, &end, 10);
  while (*end == '\t') ++end;
  if (std::strncmp(end, "ok", 2) == 0) {
    *ref = *got;
    return true;
  }
  if (std::strncmp(end, "should be ", 10) != 0) return false;
  *ref = std::strtol(end + 10, nullptr, 10);
  return true;
}

}  // namespace

// The NAND operation commands on the blocks the low-level battery uses: a
// page of bytes 9 programmed and copied to the next block, a spare area
// written with the counting pattern; the NAND image (page records of main
// then spare bytes) holds them after the run.
TEST(StorNandImage, PagesAndSpareWrittenAtTheConsoleAreInTheNandImage) {
  Camcorder::Options o;
  o.dc_in = true;
  o.card_mib = 64;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t from = cam.mark();
  for (const char* line : {"t nand_op erase 1022 2", "t nand_op wp m 9 1022 3 1", "t nand_op cb 1022 3 1023",
                           "t nand_op wp s inc 1022 5 1", "t nand_op rp m dump 1023 3 1"})
    cam.shell(line);
  const std::string console = cam.since(from);
  EXPECT_NE(console.find("erase block 1022 erase block 1023 success"), std::string::npos) << console;
  EXPECT_NE(console.find("read block 1023 page 3 with 1 pages... "), std::string::npos) << console.substr(0, 2000);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const std::string nand = cam.home() + "/vireo/nand.img";
  constexpr std::uint64_t kRecord = 2048 + 64, kPages = 64;
  const auto record = [&](std::uint64_t block, std::uint64_t page) {
    return image_bytes(nand, (block * kPages + page) * kRecord, kRecord);
  };
  const std::string nines(2048, '\x09');
  EXPECT_EQ(record(1022, 3).substr(0, 2048), nines);
  EXPECT_EQ(record(1023, 3).substr(0, 2048), nines);
  // The page next to them is still erased.
  EXPECT_EQ(record(1023, 4), std::string(kRecord, '\xff'));
  std::string counting(64, '\0');
  for (int i = 0; i < 64; ++i) counting[i] = static_cast<char>(i);
  EXPECT_EQ(record(1022, 5).substr(2048), counting);
  EXPECT_EQ(record(1022, 5).substr(0, 2048), std::string(2048, '\xff'));
}

// The SD diagnostics that write the card: the destructive verify leaves its
// pattern on the card's first 256 sectors (read from the card image); the
// format check compares the camcorder's own format with a card formatted
// on the PC (mkfs.fat; minfo reads both); the tuning sweep runs until a key
// and gives the card back to the storage.
TEST(StorSdCard, VerifyPatternFormatCheckAndTuningSweep) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "minfo", "fsck.fat", "mdir"}), "");
  const std::string dir = systest::new_dir("vireo_stor_");
  ASSERT_FALSE(dir.empty());
  const std::string image = dir + "/card.img";
  // A 4 GiB card (sparse), which the camcorder formats as FAT32.
  ASSERT_TRUE(systest::sh("mkfs.fat -F 32 -C " + image + " 4194304 >/dev/null"));
  Camcorder::Options o;
  o.dc_in = true;
  o.card = image;
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    const std::size_t from = cam.mark();
    cam.shell("t sd test_mode");
    cam.shell("t sd vdata 25000 2 sd1");
    cam.shell("t sd normal_mode");
    const std::string console = cam.since(from);
    EXPECT_NE(console.find("Writing 256 block(s) of data to card"), std::string::npos) << console;
    EXPECT_NE(console.find("..done!"), std::string::npos) << console;
    // Off at once: nothing of the volume the pattern overwrote is written
    // back.
    ASSERT_TRUE(cam.ok("power cut"));
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  std::string pattern(256 * 512, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i % 256);
  EXPECT_TRUE(image_bytes(image, 0, pattern.size()) == pattern) << "the card's first sectors";

  // The reference: the card formatted on the PC.
  ASSERT_TRUE(systest::sh("mkfs.fat -F 32 " + image + " >/dev/null"));
  const std::string ref = journey::output_of("MTOOLS_SKIP_CHECK=1 minfo -i " + image + " ::");
  ASSERT_NE(ref.find("bootsector information"), std::string::npos) << ref;
  std::string console;
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    std::size_t from = cam.mark();
    cam.type("t sd chk_fmt sd1\r");
    ASSERT_TRUE(cam.wait_for("prease any key to continue...", from, 30)) << cam.tail();
    cam.type("\r");
    ASSERT_TRUE(cam.wait_for("Backup Boot Sec", from, 300)) << cam.since(from);
    cam.shell("sleep 0.05");
    console = cam.since(from);
    // The sweep until a key; the card is the storage's again after it.
    from = cam.mark();
    cam.type("t sd shmoo sd1\r");
    ASSERT_TRUE(cam.wait_for("\n0x3\r\n", from, 60)) << cam.tail();
    cam.type("\r");
    cam.shell("sleep 0.05");
    const std::string sweep = cam.since(from);
    EXPECT_NE(sweep.find("\n0x0\r\n0x1\r\n0x2\r\n0x3\r\n"), std::string::npos) << sweep;
    cam.shell("echo after the sweep > d:\\after.txt");
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  EXPECT_NE(console.find("read BS from sector 0... "), std::string::npos) << console;
  EXPECT_NE(console.find("Format device with TSRA formatter"), std::string::npos) << console;
  journey::Card card(image);
  std::string fsck;
  EXPECT_TRUE(card.fsck_clean(&fsck)) << fsck;
  const std::string after = card_file(card, "/after.txt");
  EXPECT_EQ(after.rfind("after the sweep", 0), 0u) << after;
  const std::string got = journey::output_of("MTOOLS_SKIP_CHECK=1 minfo -i " + card.volume() + " ::");
  ASSERT_NE(got.find("bootsector information"), std::string::npos) << got;
  struct Field {
    const char* label;  // of the console's line
    const char* key;    // of minfo's
  };
  for (const Field& f : {Field{"Sector Size:", "sector size"}, Field{"Sector Per Cluster:", "cluster size"},
                         Field{"Reserved Sec:", "reserved (boot) sectors"}, Field{"Numbers of FATS:", "fats"},
                         Field{"Numbers of Hidden Sec:", "hidden sectors"}, Field{"Total Sectors:", "big size"},
                         Field{"Sector Per FAT32:", "Big fatlen"}, Field{"Root Cluster:", "rootCluster"},
                         Field{"FS Info:", "infoSector location"}}) {
    long mine = -1, theirs = -1;
    ASSERT_TRUE(checked(console, f.label, &mine, &theirs)) << f.label << "\n" << console;
    EXPECT_EQ(mine, minfo(got, f.key)) << f.label;
    EXPECT_EQ(theirs, minfo(ref, f.key)) << f.label;
  }
  systest::sh("rm -rf " + dir);
}
