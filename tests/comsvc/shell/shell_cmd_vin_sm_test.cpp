// The vin and sm bring-up commands: the video input's registers dumped and
// decoded, frame rates from interrupt counts, the pad receiver's mode; the
// sector-media table, pattern reads and writes and erases on a device
// whose sectors the test holds.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/soc/rct.h"
#include "sim/soc/vic.h"
#include "sim/soc/vin.h"
#include "src/arch/arch.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/fio/fio.h"
#include "src/drivers/irq.h"
#include "tests/comsvc/shell/shell_rig.h"

namespace {

// Drops each carriage return, so the expected strings can be written with plain \n whatever line
// ends the console uses.
std::string lf(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

// Runs a handler in a job context writing to the console: the output
// (line ends as written) and *status.
std::string direct(tsrsh_handler h, std::vector<std::string> words, int32_t* status) {
  // The handler gets a job environment rather than the console's own, with the console's three I/O
  // hooks copied in. Its output thus lands in the transcript, while *status is the plain return
  // value of the call.
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  EXPECT_NE(e, nullptr);
  tsrsh_env* console = shtest::start_shell();
  e->putc = console->putc;
  e->getc = console->getc;
  e->flush = console->flush;
  // The pointers lead into words, which is taken by value, so a handler that edits its arguments
  // changes this call's copy and not the caller's strings. The closing null pointer is not counted
  // in argc, which is words.size().
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Taken after start_shell, so whatever starting the console wrote stays out of the result.
  const std::size_t from = shtest::transcript().size();
  *status = h(e, static_cast<int>(words.size()), argv.data());
  // Read before shell_destroy for the same reason at the other end: what the teardown may print is
  // not part of the handler's output.
  const std::string out = shtest::since(from);
  shell_destroy(console);
  shell_job_destroy(e);
  return lf(out);
}

// ---- vin ----------------------------------------------------------------------------------

struct VinBoard {
  // Plain pointers into the machine of the run in progress. add_vin sets them anew for each run
  // that is given it, and nothing clears them afterwards, so they must not be used once that run
  // is over.
  sim::VinBlock* vin = nullptr;
  sim::VicPair* vics = nullptr;
  sim::Machine* m = nullptr;
};
VinBoard g_vin;

// Passed to shtest::run as the set-up step by the tests that touch the receiver block. It has to
// map the block on the bus before the body runs, as set_word writes through bus addresses.
void add_vin(harness::KernelRig& rig) {
  g_vin.m = &rig.machine();
  g_vin.vics = &rig.vics();
  g_vin.vin = &rig.machine().own<sim::VinBlock>(rig.vics());
  // A fatal assertion in a helper returns from the helper alone; the test body would still be run
  // after a failed map.
  ASSERT_TRUE(g_vin.vin->map(rig.machine().bus()));
}

// Register word i of the receiver block, as the firmware sees it.
void set_word(unsigned i, uint32_t v) { reg_write32(0x70110000u + 4 * i, v); }

// The two failures print the same list and differ in the result: -1 with no sub-command, -2 with
// one that is not known. "Info" against the listed "info" also shows that the match is
// case-sensitive.
TEST(VinCmd, WithoutOrWithAnUnknownSubCommandListsThem) {
  std::string alone, unknown;
  int32_t st_alone = 0, st_unknown = 0;
  shtest::run([&] {
    alone = direct(cmd_vin, {"vin"}, &st_alone);
    unknown = direct(cmd_vin, {"vin", "Info"}, &st_unknown);
  });
  const std::string list = "valid command for vin are:\n\tinfo\n\tsbrg\n\tirq\n\trct\n";
  EXPECT_EQ(alone, list);
  EXPECT_EQ(st_alone, -1);
  EXPECT_EQ(unknown, list);
  EXPECT_EQ(st_unknown, -2);
}

// The dump must show the raw words in order, four to a row. The two calls after it cover the usage
// text and the bridge sub-command, which answers -1 here.
TEST(VinCmd, InfoDumpOpensTheGateAndPrintsSixteenRows) {
  std::string out, usage, sbrg;
  int32_t st = 0, st_usage = 0, st_sbrg = 0;
  uint32_t gate = 0;
  shtest::run(
      [&] {
        // A different value in each word, 0x1000 * i + i, makes a swapped or skipped word visible:
        // word 5 holds 0x5005 and word 10 holds 0xa00a. Word 38 is left out because its value
        // comes from the model and not from what is written.
        for (unsigned i = 0; i < 64; ++i)
          if (i != 38) set_word(i, 0x1000u * i + i);
        // Starts from zero, so the 0x100 that gate() returns after the command was put there by
        // the command.
        reg_write32(0x70118000u, 0);
        out = direct(cmd_vin, {"vin", "info", "dump"}, &st);
        // Read straight after the dump, before the other two commands can have any effect on it.
        gate = g_vin.vin->gate();
        usage = direct(cmd_vin, {"vin", "info"}, &st_usage);
        sbrg = direct(cmd_vin, {"vin", "sbrg", "x"}, &st_sbrg);
      },
      add_vin);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(gate, 0x100u);
  std::string want;
  for (unsigned i = 0; i < 64; ++i) {
    char b[32];
    // The row label is the index of the word and not a byte offset, so the second row starts with
    // 00000004 and the last with 0000003c.
    if (i % 4 == 0) {
      std::snprintf(b, sizeof b, "%.8x: ", i);
      want += b;
    }
    std::snprintf(b, sizeof b, "%.8x ", i == 38 ? 0u : 0x1000u * i + i);  // word 38: the lock status, not streaming
    want += b;
    // The last row's newline is left to the line after the loop, so the text ends in one newline
    // and not two. Each word is followed by a space, also the fourth of a row.
    if (i % 4 == 3 && i != 63) want += "\n";
  }
  want += "\n";
  EXPECT_EQ(out, want);
  EXPECT_EQ(usage, "Usage: info [dump|parse]\n");
  EXPECT_EQ(st_usage, -1);
  EXPECT_EQ(sbrg, "S bridge driver is not available \n");
  EXPECT_EQ(st_sbrg, -1);
}

// Two passes over the same block: first with the MIPI bit of word 26 clear, then with it set.
// Words that are not rewritten in between keep their values, so the second pass differs through
// words 26 and 27 alone.
TEST(VinCmd, InfoParseDecodesEverySection) {
  std::string plain, mipi;
  int32_t st = 0;
  shtest::run(
      [&] {
        // Everything starts at zero, because the parse also prints fields the test does not set,
        // such as S_V and S_CLKSETTLE_ctl, and these are expected as 0.
        for (unsigned i = 0; i < 64; ++i) set_word(i, 0);
        // The terms add up to 0x8a92, the value in the heading of the control section. The field
        // 0x80 is printed in place, not shifted down, which is why emb_sync_mode reads 128.
        set_word(0, 0x2u | 0x1u << 4 | 0x80u | 0x2u << 8 | 1u << 11 | 1u << 15);
        // 0x1 + 0x40 + 0x180 + 0x200 + 0x800 gives the 0xbc1 printed for S_InputConfig.
        set_word(1, 0x1u | 0x2u << 5 | 0x3u << 7 | 0x1u << 9 | 1u << 11);
        // Gives 0x84c9. Bits 6 and 7 together are the field ID, again printed in place: 0x40 +
        // 0x80 = 192.
        set_word(2, 0x1u | 0x8u | 0x40u | 0x80u | 1u << 10 | 1u << 15);
        set_word(3, 1080);
        set_word(4, 1920);
        set_word(20, 1919);
        set_word(32, 7);
        set_word(36, 0x5);
        // Gives 0x84ab. The low two bits are the channel select, 3; the next field is shown
        // unshifted as mask 8; the field from bit 5 on is shown shifted down as 5. So the expected
        // text mixes both ways of printing a field.
        set_word(26, 0x2u << 14 | 0x3u | 0x8u | 0x5u << 5 | 1u << 10);  // mipi bit 4 clear
        // Gives 0xc12b: decompression and byte swapping on, data type 0x2b, mask 0x100. As 0x2b is
        // a RAW type, the swapping line must carry the remark about yuv 422.
        set_word(27, 1u << 15 | 1u << 14 | 0x2b | 0x0100u);
        // Bits 8 and 10 make the 500 printed in hex, and each of them brings a line of its own
        // with its bit number in brackets.
        set_word(30, 1u << 8 | 1u << 10);
        set_word(31, 3);
        set_word(37, 1234);
        plain = direct(cmd_vin, {"vin", "info", "parse"}, &st);
        set_word(26, 0x2u << 14 | 1u << 4);  // MIPI input
        // Bit 15 is gone, so decompression reads as disabled. With type 0x1e, a YUV 422 type, the
        // swapping line comes without the remark seen in the first pass.
        set_word(27, 0x1e | 1u << 14);
        mipi = direct(cmd_vin, {"vin", "info", "parse"}, &st);
      },
      add_vin);
  EXPECT_EQ(st, 0);
  const std::string control =
      "S_Control:\t\t0x8a92\n"
      "enable:\t\t\tenable_video_in\nwin_en:\t\t\tdisable\ndata_edge:\t\trising\nmode:\t\t\tslave\n"
      "emb_sync:\t\t601\nemb_sync_mode:\t\t128\nemb_sync_loc:\t\tboth pixels\nvs_pol:\t\t\tactive high\n"
      "hs_pol:\t\t\tactive low\nfield0_pol:\t\tID 0\nsony_field_mode:\tnormal\n656_ecc_enable:\t\tdisable\n"
      "hsync_mask:\t\tno hsync toggle during vertical blanking\n\n";
  // Compared from the start of the output, so nothing may come before the control section. The
  // sections below are searched for, which checks their text but not where they stand.
  EXPECT_EQ(plain.substr(0, control.size()), control);
  const std::string input =
      "S_InputConfig:\t\t0xbc1\n"
      "Pad type:\t\tLVDS\nData rate:\t\tSDR\nData width:\t\t1-pixel\nInput source:\t\tLVDS\nRGB/YUV:\t\tRGB\n"
      "Src pixel data width:\t12-bit\nYUV input order:\tY  Cb Y  Cr\nNumber of SLVS lanes:\t8\n"
      "Sensor interface:\tserial\nSony serial interface:\tMicorn\nVIN clock select:\tmipi clock\n\n";
  EXPECT_NE(plain.find(input), std::string::npos) << plain;
  EXPECT_NE(plain.find("S_Status:\t\t0x84c9\nvsync: begin of frame detected\nFIFO overflow\n"
                       "current video field ID: 192\nno vsync detected\nillegal programming detected\n\n"),
            std::string::npos);
  EXPECT_NE(plain.find("S_Vwidth:\t\t1080\nS_Hwidth:\t\t1920\nS_V:\t\t\t0\n"), std::string::npos);
  EXPECT_NE(plain.find("S_CapEndH:\t\t1919\nS_debugFifoCount:\t7\n"), std::string::npos);
  EXPECT_NE(plain.find("S_slvsStatus:\t\t0x5\nSLSV receiver reached LOCK stat\nDetected Start-Of-Frame\n"
                       "s_mipi_cfg:\t\t84ab\ns_mipi_cfg:\t\tc12b\n"),
            std::string::npos);
  EXPECT_NE(plain.find("virtual channel select : 3\nvirtual channel mask : 8\nmipi is disable \n"
                       "mipi S_HSSETTLE_ctl : 5\nDPDN_SWAP_CLK is ON\nDPDN_SWAP_DAT is OFF\nmipi S_CLKSETTLE_ctl : 0\n"
                       "Decompression is enabled with\n\t(12-8-12) simple predictor\n"
                       "Data type :\t0x2b\n\t(RAW 10-bit mode)\nData type mask:\t0x100\n"
                       "byte swapping is enabled,but data type need to be yuv 422 \n"
                       "s_mipi_error:\t\t500\n[8]ErrCrc\n[10]ErrFrameSync, frame sync error\n"
                       "# of frames where got crc error : 3\nframe number :\t\t1234\ns_mipi_phy:\t\t0\n"),
            std::string::npos)
      << plain;
  const std::string tail = "s_mipi_phy:\t\t0\n";
  // The text must end with this line, so extra output after the last section fails here.
  EXPECT_EQ(plain.substr(plain.size() - tail.size()), tail);
  // MIPI input: data types and lanes named for the MIPI receiver.
  EXPECT_NE(mipi.find("RAW 12 bit data type\n"), std::string::npos);
  EXPECT_NE(mipi.find("Number of MIPI lanes:\t2\n"), std::string::npos);
  EXPECT_NE(mipi.find("mipi is enabled \nmipi S_HSSETTLE_ctl : 0\n"), std::string::npos);
  EXPECT_NE(mipi.find("Decompression is disabled\nData type :\t0x1e\n\t(YUV 422 8-bit mode)\n"), std::string::npos);
  EXPECT_NE(mipi.find("byte swapping is enabled \n"), std::string::npos);
  // The lock status word reads through the model (not streaming: 0).
  EXPECT_NE(mipi.find("s_mipi_phy:\t\t0\n"), std::string::npos);
}

// Acknowledges its line and keeps no count of its own; the line number arrives as the argument
// that request_irq was given in the test below.
void vin_isr(uintptr_t line) { ack_irq(static_cast<uint32_t>(line), 1); }

// Pulses a line every period_us from first_us on, until stop_us.
void pulse_every(unsigned line, sim::Time first_us, sim::Time period_us, sim::Time stop_us) {
  // The end of the chain: each pulse schedules the next one, and the first that would fall at or
  // after stop_us is not scheduled.
  if (first_us >= stop_us) return;
  // The times passed in are absolute while schedule_in takes a delay, hence the subtraction. The
  // lambda captures by value because it runs long after this call has returned.
  g_vin.m->clock().schedule_in(first_us - g_vin.m->now(), [=] {
    g_vin.vics->pulse(line);
    pulse_every(line, first_us + period_us, period_us, stop_us);
  });
}

// Both lines are pulsed at known rates in simulated time, so the printed figures can be compared
// with numbers worked out beforehand.
TEST(VinCmd, IrqMeasuresLine39AsVinAndLine1AsVout) {
  std::string out, usage;
  int32_t st = 0, st_usage = 0;
  const sim::RunResult r = shtest::run(
      [&] {
        // Both lines are set to rising edge and given a handler before they are enabled.
        for (unsigned line : {1u, 39u}) {
          vic_set_type(line, IRQ_TYPE_RISING);
          ASSERT_EQ(request_irq(line, 0, vin_isr, line), 0);
          enable_irq(line, vin_isr);
        }
        const sim::Time now = g_vin.m->now();
        // Pulses come at 1.7 ms, 41.7 ms and so on, 250 of them before the ten seconds are up.
        // That is well beyond the 4 seconds measured, so the source does not dry up during the
        // command.
        pulse_every(39, now + 1700, 40000, now + 10'000'000);  // 25 frames a second
        pulse_every(1, now + 2300, 16000, now + 10'000'000);   // 62.5
        out = direct(cmd_vin, {"vin", "irq", "4"}, &st);
        usage = direct(cmd_vin, {"vin", "irq"}, &st_usage);
      },
      add_vin, 30 * sim::kSec);
  // Checked first, with the kernel log as the message, since the strings and numbers below mean
  // nothing if the run ended in some other way.
  ASSERT_EQ(r, sim::RunResult::Condition) << shtest::klog();
  EXPECT_EQ(st, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, std::regex("Vin frame rate:\t\t([0-9.]+)\nVout frame rate:\t([0-9.]+)\n")))
      << "[" << out << "]";
  // One frame more or less within 4 seconds shifts the rate by 0.25, which the tolerance of 0.4
  // allows; two frames would shift it by 0.5 and fail.
  EXPECT_NEAR(std::stod(m[1]), 25.0, 0.4);
  EXPECT_NEAR(std::stod(m[2]), 62.5, 0.4);
  // The length from the decimal point to the end counts the point itself: 1 + 3 digits = 4.
  EXPECT_EQ(m[1].str().size() - m[1].str().find('.'), 4u);  // three decimals
  EXPECT_EQ(usage, "Usage: irq [time_sec]\n");
  EXPECT_EQ(st_usage, -1);
}

// The pad-mode status words are the first four words of the clock and
// reset block.
sim::Rct& rct() { return *static_cast<sim::Rct*>(sim::Machine::current()->bus().find(sim::Rct::kBase)); }

// The mode is derived from words 0 and 1 together. Three combinations have a name; for the other
// two the heading is printed without a mode or a newline and the result is -1.
TEST(VinCmd, RctNamesThePadModeFromItsStatusWords) {
  struct Case {
    uint32_t w0, w1;
    std::string parse;
    int result;
  };
  const Case cases[] = {
      {0x000fffffu, 0, "LVDS_LVCMOS and LVDS_ASYNC Status: LVCMOS mode\n", 0},
      {0xfff00000u, 0x0f000000u, "LVDS_LVCMOS and LVDS_ASYNC Status: LVDS mode\n", 0},
      {0, 0, "LVDS_LVCMOS and LVDS_ASYNC Status: SLVS mode\n", 0},
      {0, 0x03000000u, "LVDS_LVCMOS and LVDS_ASYNC Status: ", -1},
      {0x00000010u, 0x0f000000u, "LVDS_LVCMOS and LVDS_ASYNC Status: ", -1},
  };
  std::vector<std::string> outs;
  std::vector<int32_t> results;
  std::string dump;
  int32_t st_dump = 0;
  shtest::run(
      [&] {
        uint32_t saved[4];
        // The block belongs to the whole simulated machine, so its four words are kept and put
        // back before the body ends.
        for (unsigned i = 0; i < 4; ++i) saved[i] = rct().reg(4 * i);
        for (const Case& c : cases) {
          rct().set_reg(0, c.w0);
          rct().set_reg(4, c.w1);
          int32_t st = 0;
          outs.push_back(direct(cmd_vin, {"vin", "rct", "parse"}, &st));
          results.push_back(st);
        }
        // Words 0 and 1 are not set again, so they still hold the last case, 0x00000010 and
        // 0x0f000000. The expected dump line starts with these two.
        rct().set_reg(8, 0x12345678u);
        rct().set_reg(12, 0xabcdu);
        dump = direct(cmd_vin, {"vin", "rct", "dump"}, &st_dump);
        for (unsigned i = 0; i < 4; ++i) rct().set_reg(4 * i, saved[i]);
      },
      add_vin);
  // Compared after the run rather than inside it; the index in the message tells which case
  // failed.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outs[i], cases[i].parse) << i;
    EXPECT_EQ(results[i], cases[i].result) << i;
  }
  EXPECT_EQ(dump, "00000000: 00000010 0f000000 12345678 0000abcd \n");
  EXPECT_EQ(st_dump, 0);
}

// ---- sm -----------------------------------------------------------------------------------

constexpr uint32_t kDevSectors = 4096;
// The bytes of the device, 4096 * 512 = 2 MiB. It lives outside the machine, so the tests can look
// at it after the run.
std::vector<uint8_t> g_disk;

int disk_read(uint8_t* buf, uint32_t sector, uint32_t count) {
  // The sum is made in 64 bits. In 32 bits, sector 4294967295 with count 2 would wrap to 1 and
  // pass the check.
  if (uint64_t{sector} + count > kDevSectors) return -5;
  std::memcpy(buf, g_disk.data() + uint64_t{sector} * 512, count * 512u);
  return 0;
}
int disk_write(uint8_t* buf, uint32_t sector, uint32_t count) {
  // The range is checked before the copy, so a request that goes past the end leaves g_disk as it
  // was instead of writing its first part.
  if (uint64_t{sector} + count > kDevSectors) return -5;
  std::memcpy(g_disk.data() + uint64_t{sector} * 512, buf, count * 512u);
  return 0;
}

// A device set up as the sector-media layer would: partition i from
// sector 100 i on, 8 + i sectors.
void set_up_device() {
  // 0xee marks sectors nobody has written. At the offsets the tests look at, it differs from the
  // zeros of an erase and from the pattern bytes.
  g_disk.assign(kDevSectors * 512u, 0xee);
  sm_ptb* t = ptb_get_table();
  std::memset(t, 0, sizeof *t);
  // Partition 5 (pri) is sectors 500 to 512, partition 9 (rom) is 900 to 916. The longest has 27
  // sectors, far less than the step of 100, so there are unused sectors behind each one that show
  // an overrun.
  for (uint32_t i = 0; i < SM_PARTS; ++i) t->part[i] = sm_part{100 * i, 8 + i};
  // With dev_param and dev set, status heads the device entry "SD"; with the cleared table it says
  // "NA".
  t->dev_param = 1;
  t->dev = 3;
  t->sector_size = 512;
  t->capacity = kDevSectors;
  // From here on the sector layer's transfers end in g_disk through these two functions.
  t->read = disk_read;
  t->write = disk_write;
}

// One command with what came of it: the test fills words, and run_sm fills out and result in
// place.
struct SmRun {
  std::vector<std::string> words;
  std::string out;
  int32_t result = 0;
};

// Runs the commands in order on one machine, the device set up first
// unless blank.
void run_sm(std::vector<SmRun>& runs, bool blank = false) {
  shtest::run([&] {
    // The blank case leaves the table as fio_reset_state makes it, with no partitions and no
    // device functions.
    if (blank)
      fio_reset_state();
    else
      set_up_device();
    // The order matters: the device is set up once per run_sm, so a read finds what the writes
    // before it in the list have left.
    for (SmRun& r : runs) r.out = direct(cmd_sm, r.words, &r.result);
    // Takes the device out of the shared sector-media state, so it does not leak into the next
    // test. g_disk keeps its contents for the checks that follow.
    fio_reset_state();
  });
}

TEST(SmCmd, StatusOfOnePartitionAndOfAll) {
  std::vector<SmRun> runs = {
      {{"sm", "status", "hal"}}, {{"sm", "status", "all"}}, {{"sm", "status", "nope"}}, {{"sm", "status"}}, {{"sm"}},
      {{"sm", "format"}}};
  run_sm(runs);
  // hal is partition 3 of the table: first sector 100 * 3, length 8 + 3.
  EXPECT_EQ(runs[0].out, "--- SM hal partition ---\nssec:\t\t300\nnsec:\t\t11\n\n");
  EXPECT_EQ(runs[0].result, 0);
  const std::string& all = runs[1].out;
  // rfind with position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ(all.rfind("--- SM bst partition ---\nssec:\t\t0\nnsec:\t\t8\n\n--- SM ptb partition ---\n", 0), 0u);
  EXPECT_NE(all.find("--- SM cal partition ---\nssec:\t\t1900\nnsec:\t\t27\n\n---- SM SD devie ----\n"
                     "totoal_sectors:\t4096\n"),
            std::string::npos);
  std::size_t entries = 0;
  // The device heading has four dashes and is found too, from its second dash on. That is why 21
  // entries are expected.
  for (std::size_t p = all.find("--- SM "); p != std::string::npos; p = all.find("--- SM ", p + 1)) ++entries;
  EXPECT_EQ(entries, 21u);  // 20 partitions and the device
  const std::string usage = "Usage: status [bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|raw|stg|prf|cal|all]\n";
  EXPECT_EQ(runs[2].out, usage);
  EXPECT_EQ(runs[2].result, -1);
  EXPECT_EQ(runs[3].out, usage);
  const std::string list = "valid command for sm are:\n\tstatus\n\trs\n\tws\n\terase\n";
  EXPECT_EQ(runs[4].out, list);
  EXPECT_EQ(runs[4].result, -1);
  EXPECT_EQ(runs[5].out, list);
  EXPECT_EQ(runs[5].result, -2);
}

// Writes and reads alternate on the same device. The results come from the command, and the bytes
// in g_disk then confirm them independently, including that sector numbers count from the start of
// the partition.
TEST(SmCmd, PatternsWrittenAreCheckedOnTheirSectors) {
  std::vector<SmRun> runs = {
      {{"sm", "ws", "zero", "0", "1", "pri"}}, {{"sm", "rs", "inc", "0", "1", "pri"}},
      {{"sm", "ws", "inc", "2", "3", "pri"}},  {{"sm", "rs", "inc", "2", "3", "pri"}},
      {{"sm", "ws", "dec", "0", "1", "bak"}},  {{"sm", "rs", "dec", "0", "1", "bak"}},
      {{"sm", "rs", "rand", "0", "1", "bak"}}, {{"sm", "ws", "rand", "7", "2", "bst"}},
  };
  run_sm(runs);
  EXPECT_EQ(runs[0].out, "write sector 0 with 1 sectors... \nsuccess\n");
  EXPECT_EQ(runs[0].result, 0);
  // After the zero pattern, byte 0 agrees with the rising pattern by chance; byte 1 is the first
  // that differs, and the check stops there.
  EXPECT_EQ(runs[1].out, "read sector 0 with 1 sectors... \nsector 0 byte 1 is 0x0 but should be 0x1\nfailed!\n");
  EXPECT_EQ(runs[1].result, -1);
  EXPECT_EQ(runs[3].out, "read sector 2 with 3 sectors... \nsuccess\n");
  EXPECT_EQ(runs[3].result, 0);
  EXPECT_EQ(runs[5].out, "read sector 0 with 1 sectors... \nsuccess\n");
  // The sector still holds the falling pattern, and the read succeeds all the same: for rand there
  // is nothing to compare with, so a completed read is enough.
  EXPECT_EQ(runs[6].out, "read sector 0 with 1 sectors... \nsuccess\n");
  // Past the end of bst (8 sectors): refused by the layer, nothing written.
  EXPECT_EQ(runs[7].out, "write sector 7 with 2 sectors... \nfailed!\n");
  EXPECT_EQ(runs[7].result, -1);
  // On the device: pri starts at sector 500, bak at 700.
  for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(g_disk[500 * 512 + i], 0) << i;
  // The pattern repeats every 256 bytes. Starting at sector 502 shows that sector 2 of pri is 500
  // + 2.
  for (uint32_t i = 0; i < 3 * 512; ++i) ASSERT_EQ(g_disk[502 * 512 + i], i % 256) << i;
  // Sector 501 lies between the two writes to pri and must have been left alone.
  EXPECT_EQ(g_disk[501 * 512], 0xee);
  // The falling pattern starts at 255, so byte 3 is 252.
  EXPECT_EQ(g_disk[700 * 512 + 3], 252);
  // Sector 7 itself lies inside bst, yet it is untouched: the request for 7 and 8 is refused as a
  // whole.
  EXPECT_EQ(g_disk[7 * 512], 0xee);
}

TEST(SmCmd, DumpPrintsEachSectorWithItsHeading) {
  std::vector<SmRun> runs = {{{"sm", "ws", "inc", "4", "2", "pri"}}, {{"sm", "rs", "dump", "4", "2", "pri"}}};
  run_sm(runs);
  const std::string& d = runs[1].out;
  EXPECT_EQ(runs[1].result, 0);
  // Builds the column heading printed for each sector: 16 columns of three characters, 00 to 0F,
  // and a rule of 16 * 3 = 48 dashes.
  std::string head = "\t";
  for (int c = 0; c < 16; ++c) head += "0" + std::string(1, "0123456789ABCDEF"[c]) + " ";
  head += "\n\t" + std::string(48, '-') + "\n";
  EXPECT_EQ(d.rfind("read sector 4 with 2 sectors... \n\n\n\tsector 4 (0x4)\n" + head +
                        "   0\t00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n  10\t10 11",
                    0),
            0u)
      << d;
  EXPECT_NE(
      d.find(" 1F0\tF0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \n\n\tsector 5 (0x5)\n" + head + " 200\t00 01"),
      std::string::npos);
  EXPECT_NE(d.find(" 3F0\tF0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \nsuccess\n"), std::string::npos);
  // The column heading has the same shape as a data row, a tab and 16 hex pairs, so it is counted
  // too: 2 * 512 / 16 = 64 rows and two headings.
  const std::regex row("\t([0-9A-F]{2} ){16}\n");
  std::size_t rows = 0;
  for (std::sregex_iterator it(d.begin(), d.end(), row), end; it != end; ++it) ++rows;
  EXPECT_EQ(rows, 64u + 2u);  // 64 rows and the two column headings
}

// The refusals differ in how far a command gets: a zero count or too large a buffer stops it
// before its heading line, while a range outside the partition fails after it.
TEST(SmCmd, BadCountsRangesAndNamesAreRefused) {
  std::vector<SmRun> runs = {
      {{"sm", "rs", "inc", "0", "0", "pri"}},
      {{"sm", "rs", "inc", "4", "10", "pri"}},
      {{"sm", "rs", "inc", "4294967295", "2", "pri"}},
      {{"sm", "ws", "inc", "4294967295", "2", "pri"}},
      {{"sm", "rs", "inc", "0", "100000", "pri"}},
      {{"sm", "rs", "up", "0", "1", "pri"}},
      {{"sm", "ws", "dump", "0", "1", "pri"}},
      {{"sm", "rs", "inc", "0", "1", "hdd"}},
      {{"sm", "rs", "inc", "0", "1"}},
  };
  run_sm(runs);
  EXPECT_EQ(runs[0].out, "invalid argument!\n");
  EXPECT_EQ(runs[0].result, -1);
  // pri has 13 sectors, and 4 + 10 = 14 goes beyond them. A failed read gives -3, a failed write
  // -1.
  EXPECT_EQ(runs[1].out, "read sector 4 with 10 sectors... \nread error!\n");
  EXPECT_EQ(runs[1].result, -3);
  // A sector number that would wrap past the end is out of range too.
  EXPECT_EQ(runs[2].out, "read sector -1 with 2 sectors... \nread error!\n");
  EXPECT_EQ(runs[2].result, -3);
  EXPECT_EQ(runs[3].out, "write sector -1 with 2 sectors... \nfailed!\n");
  EXPECT_EQ(runs[3].result, -1);
  // 100000 sectors need a buffer of 51,200,000 bytes, which is not to be had, so the range is
  // never tried.
  EXPECT_EQ(runs[4].out, "out of memory!\n");
  EXPECT_EQ(runs[4].result, -2);
  const std::string usage =
      "Usage: %s [rand|inc|dec|dump] [sector] [sectors] [bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|raw|stg|prf|cal]\n";
  // One usage text serves rs and ws, with the command's name put in for %s. An unknown pattern, a
  // dump asked of ws and a missing partition all lead to it.
  EXPECT_EQ(runs[5].out, std::regex_replace(usage, std::regex("%s"), "rs"));
  EXPECT_EQ(runs[6].out, std::regex_replace(usage, std::regex("%s"), "ws"));
  // An unknown partition name has a shorter usage text of its own, which also lists "all".
  EXPECT_EQ(runs[7].out, "Usage: rs [bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|raw|stg|prf|cal|all]\n");
  EXPECT_EQ(runs[8].out, std::regex_replace(usage, std::regex("%s"), "rs"));
  for (const SmRun& r : runs) EXPECT_NE(r.result, 0);
  for (uint32_t i = 0; i < kDevSectors * 512u; ++i) ASSERT_EQ(g_disk[i], 0xee) << i;  // nothing written
}

TEST(SmCmd, EraseZeroesOnePartitionOrAllAndTheWholeDeviceReadsAsAll) {
  std::vector<SmRun> runs = {
      {{"sm", "erase", "rom"}},
      {{"sm", "erase"}},
      {{"sm", "ws", "inc", "4090", "6", "all"}},
      {{"sm", "rs", "inc", "4090", "6", "all"}},
      {{"sm", "rs", "inc", "4090", "7", "all"}},
  };
  run_sm(runs);
  EXPECT_EQ(runs[0].out, "");
  EXPECT_EQ(runs[0].result, 0);
  // rom is partition 9: 17 sectors from 900 on, so 916 is the last one erased. The checks after
  // this loop look at the neighbours on both sides.
  for (uint32_t s = 900; s < 917; ++s) ASSERT_EQ(g_disk[s * 512 + 7], 0) << s;
  EXPECT_EQ(g_disk[917 * 512], 0xee);
  EXPECT_EQ(g_disk[899 * 512 + 511], 0xee);
  EXPECT_EQ(runs[1].out, "Usage: erase [bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|raw|stg|prf|cal]\n");
  EXPECT_EQ(runs[1].result, -1);
  // With "all" the sector numbers count from the start of the device. 4090 + 6 = 4096 just fits;
  // one sector more is refused with -3.
  EXPECT_EQ(runs[3].out, "read sector 4090 with 6 sectors... \nsuccess\n");
  EXPECT_EQ(runs[4].result, -3);
  // The very last byte of the device: offset 511 in its sector, and 511 % 256 = 255.
  EXPECT_EQ(g_disk[4095 * 512 + 511], 255);

  std::vector<SmRun> all = {{{"sm", "erase", "all"}}};
  // A second run fills the disk with 0xee again, so what the first run erased does not count here.
  run_sm(all);
  EXPECT_EQ(all[0].result, 0);
  // Looks at the first byte, the last byte and the first byte behind each partition. For i = 5
  // these are in sectors 500, 512 and 513.
  for (uint32_t i = 0; i < SM_PARTS; ++i) {
    EXPECT_EQ(g_disk[100 * i * 512], 0) << i;
    EXPECT_EQ(g_disk[(100 * i + 8 + i - 1) * 512 + 511], 0) << i;
    EXPECT_EQ(g_disk[(100 * i + 8 + i) * 512], 0xee) << i;
  }
}

// In the cleared table a partition has no sectors. Status still succeeds and shows zeros, reading
// and writing are refused, and an erase has nothing to do and returns 0.
TEST(SmCmd, ADeviceNeverSetUpShowsTheClearedTable) {
  std::vector<SmRun> runs = {{{"sm", "status", "all"}},
                             {{"sm", "rs", "inc", "0", "1", "pri"}},
                             {{"sm", "ws", "inc", "0", "1", "pri"}},
                             {{"sm", "erase", "pri"}}};
  run_sm(runs, true);
  const std::string& s = runs[0].out;
  EXPECT_EQ(s.rfind("sm device is not initialized\n--- SM bst partition ---\nssec:\t\t0\nnsec:\t\t0\n\n", 0), 0u);
  EXPECT_NE(s.find("---- SM NA devie ----\ntotoal_sectors:\t0\n"), std::string::npos);
  EXPECT_EQ(runs[0].result, 0);
  EXPECT_EQ(runs[1].result, -3);
  EXPECT_EQ(runs[2].result, -1);
  EXPECT_EQ(runs[3].out, "");
  EXPECT_EQ(runs[3].result, 0);
}

}  // namespace
