// The "adc", "gpio", "pwm" and "uart" bench tests through the shell's "t"
// on a camcorder core with the file API on a FAT image as D: (the files the
// tests write are read back with mtools), the HAL loaded, the ADC, PWM,
// GPIO and UART models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "sim/hal/hal_host.h"
#include "sim/soc/board_io.h"
#include "sim/soc/gpio.h"
#include "sim/soc/pwc.h"
#include "sim/soc/pwm.h"
#include "sim/soc/uart.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/testcmd/test_peri.h"
#include "src/base/mem_map.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/drivers/adc.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/peri_task.h"
#include "src/drivers/pwm.h"
#include "src/drivers/bus/uart.h"
#include "tests/comsvc/shell/shell_rig.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"

namespace {

struct Board {
  // Filled in by the set-up hook that run passes to ffrig::boot, so bodies can use it to reach the
  // simulated ports and pins.
  harness::KernelRig* rig = nullptr;
  sim::BoardIo io{};
};
Board g_b;
// Stays set after run returns, because drive_file reads the image once the body has finished.
std::string g_image;
tsrsh_env* g_console = nullptr;

// Drops carriage returns so that console output can be compared with text that uses plain
// newlines. File contents from drive_file don't pass through here.
std::string lf(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

// "t" with these words in a job context writing to the console: the
// output as written and *status.
std::string t(std::vector<std::string> words, int32_t* status) {
  // The handler gets the command name as its first argument, as argc and argv would have it; words
  // is a by-value copy, so the caller's list is untouched.
  words.insert(words.begin(), "t");
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  EXPECT_NE(e, nullptr);
  e->putc = g_console->putc;
  e->getc = g_console->getc;
  e->flush = g_console->flush;
  std::vector<char*> argv;
  // The pointers lead into the strings held by words, so words must not change from here until the
  // handler returns. The closing null is not part of the count passed to cmd_t.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // Marks the end of the transcript before the call, so that only what this command adds is
  // returned and earlier output is left out.
  const std::size_t from = shtest::transcript().size();
  *status = cmd_t(e, static_cast<int>(words.size()), argv.data());
  const std::string out = shtest::since(from);
  shell_job_destroy(e);
  return out;
}

// Boots the core with the drivers started and the tests registered, runs
// body, and leaves the D: image in g_image.
void run(const std::function<void()>& body) {
  // A failed ASSERT here returns from run alone. The calling test carries on and compares its
  // results with their starting values.
  ASSERT_TRUE(fstest::have_tool("mkfs.fat")) << "mkfs.fat (dosfstools) is needed for this test";
  ASSERT_TRUE(fstest::have_tool("mtype")) << "mtype (mtools) is needed for this test";
  ffrig::reset();
  g_image = ffrig::mkfs("peri_d.img", 20, "16");
  ffrig::add_image('D', g_image, "16");
  ffrig::boot(
      [&] {
        mem_map_init();
        // The HAL image has to be in the machine's memory before hal_load runs, and the driver
        // set-up follows the load.
        ASSERT_TRUE(hal_host::place_default(g_b.rig->machine())) << hal_host::default_image_path();
        ASSERT_EQ(hal_load(), 0);
        gpio_init();
        uart_init();
        ASSERT_EQ(peri_task_start(), 0);
        ASSERT_EQ(pwm_init(), 0);
        adc_reset_state();
        peri_test_reset();
        test_cmd_reset();
        test_cmd_table_link();
        peri_test_register();
        shtest::attach_console();
        g_console = shtest::start_shell();
        body();
        shell_destroy(g_console);
        // Stops sampling whatever the body did; the acquire tests, for example, enable the ADC and
        // never disable it.
        adc_stop();
        test_cmd_reset();
        peri_test_reset();
      },
      [](harness::KernelRig& rig) {
        g_b.rig = &rig;
        g_b.io = sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
      });
}

std::string drive_file(const std::string& name) {
  // mtype prints the file to its output, so r.output is the file's content. The variable turns off
  // the mtools check of the image's geometry. Call this after run, when the body is done writing.
  const fstest::ToolResult r = fstest::run("MTOOLS_SKIP_CHECK=1 mtype -i " + g_image + " ::/" + name);
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

// ---- adc --------------------------------------------------------------------------------------

TEST(AdcTestCmd, StatusRateSenseAndUsage) {
  // Results are gathered in these variables inside the body and checked after run returns, a
  // pattern the other tests here share.
  std::string status, rate, sense, off, usage;
  int32_t st_usage = 0;
  run([&] {
    int32_t st = 0;
    t({"adc", "enable"}, &st);
    EXPECT_EQ(st, 0);
    rate = lf(t({"adc", "set_rate", "10"}, &st));
    g_b.io.pwc->set_level(0, 0);
    g_b.io.pwc->set_level(1, 512);
    g_b.io.pwc->set_level(2, 1023);
    g_b.io.pwc->set_level(3, 100);
    // At a 10 ms interval, 55 ms leaves room for about five samples, so the levels set above are
    // in the driver's values before they are read.
    dly_tsk(55);
    status = lf(t({"adc"}, &st));
    sense = lf(t({"adc", "sense"}, &st));
    t({"adc", "disable"}, &st);
    off = lf(t({"adc"}, &st));
    usage = lf(t({"adc", "sample"}, &st_usage));
  });
  EXPECT_EQ(rate, "setting sampling interval to 10 ms\n");
  // rfind with position 0 can match only at the very start, so this is a prefix test. The text
  // stops before the sample count, which depends on timing.
  EXPECT_EQ(status.rfind("enabled: 1\nrate: 10\nsampled: ", 0), 0u) << status;
  EXPECT_NE(status.find("\nnwatchers: 0\ntriggers: 0\nnacqs: 0\nserved: 0\n"), std::string::npos) << status;
  // Each raw value is shown with its voltage on a 3.30 V full scale: 100 out of 1023 gives 0.32 V,
  // and 512 gives 1.65 V.
  EXPECT_EQ(sense, "0 (0.00 V) 512 (1.65 V) 1023 (3.30 V) 100 (0.32 V) \n");
  EXPECT_EQ(off.rfind("enabled: 0\n", 0), 0u) << off;
  // "sample" is not a form the command knows, so it answers with the usage text and -1.
  EXPECT_EQ(usage.rfind("Usage: adc - Display ADC driver status\n\t\tenable - enable ADC\n", 0), 0u) << usage;
  EXPECT_NE(usage.find("\t\tacquire [file] [bufsize] [sec]\n"), std::string::npos);
  EXPECT_EQ(st_usage, -1);
}

TEST(AdcTestCmd, AcquireWritesOneLinePerSampleInItsIterations) {
  std::string one, ten, display;
  // Starting at -9 keeps a command that never ran from passing as the expected 0.
  int32_t st_one = -9, st_ten = -9;
  run([&] {
    int32_t st = 0;
    t({"adc", "enable"}, &st);
    t({"adc", "set_rate", "10"}, &st);
    // A different level on each channel makes swapped columns visible in the files and on the
    // display.
    g_b.io.pwc->set_level(0, 11);
    g_b.io.pwc->set_level(1, 22);
    g_b.io.pwc->set_level(2, 33);
    g_b.io.pwc->set_level(3, 44);
    one = lf(t({"adc", "acquire", "d:\\one.txt", "4", "1"}, &st_one));
    ten = lf(t({"adc", "acquire", "d:\\ten.txt", "1", "10"}, &st_ten));
    // The live display runs until a key arrives on the console.
    shtest::spawn(5, [] {
      dly_tsk(1600);
      g_b.rig->uart(0).inject("q");
    });
    // This call blocks until the key arrives, so the task that injects it must be spawned first.
    // The 1600 ms wait gives the display time to draw more than one row.
    display = lf(t({"adc", "display"}, &st));
  });
  // One second at 10 ms per sample makes 100 points. The threshold equals that total, so a single
  // pass of 1000 ms is enough and one plus sign is printed.
  EXPECT_EQ(one,
            "Acquiring 1 sec data to 'd:\\one.txt' with 4 KB buffer\nWARNING: small buffer size affects accuracy!\n"
            "In 1 sec we need to collect 100 data points\nSetting threshold to 100 points\n"
            "Acquisition loop to iterate 1 times\n"
            "Starting to capture data with threshold 100 filled every 1000 ms...+\n");
  EXPECT_EQ(st_one, 0);
  // Ten seconds make 1000 points against a threshold of 128. That is 7 full passes, 896 points,
  // plus 104 left over, so there are 8 passes and 8 plus signs. One pass fills in 128 times 10 ms,
  // or 1280 ms.
  EXPECT_EQ(ten,
            "Acquiring 10 sec data to 'd:\\ten.txt' with 1 KB buffer\nWARNING: small buffer size affects accuracy!\n"
            "In 10 sec we need to collect 1000 data points\nSetting threshold to 128 points\n"
            "Acquisition loop to iterate 8 times\nLast iteration has left-over of 104 points\n"
            "Starting to capture data with threshold 128 filled every 1280 ms...++++++++\n");
  EXPECT_EQ(st_ten, 0);
  for (const auto& [name, lines] : std::vector<std::pair<std::string, int>>{{"one.txt", 100}, {"ten.txt", 1000}}) {
    const std::string f = drive_file(name);
    std::string want;
    for (int i = 0; i < lines; ++i) want += std::to_string(i) + "\t11\t22\t33\t44\n";
    EXPECT_EQ(f.size(), want.size()) << name;
    EXPECT_TRUE(f == want) << name << ": " << f.substr(0, 200);
  }
  // The escape sequences move the cursor left and delete characters. The first row has nothing to
  // erase and uses 0; the next uses 32 to redraw over the row before it. Only the prefix is
  // checked, as the number of redraws depends on when the key comes.
  EXPECT_EQ(display.rfind("\n chan 0  chan 1  chan 2  chan 3 \n================================\n"
                          "\x1b[0D\x1b[0P     11      22      33      44\x1b[32D\x1b[32P     11",
                          0),
            0u)
      << display;
}

TEST(AdcTestCmd, AcquireRefusesWhatItCannotDo) {
  std::string no_file, no_rate;
  int32_t st_file = 0, st_rate = 0;
  run([&] {
    int32_t st = 0;
    t({"adc", "enable"}, &st);
    // run adds an image for D: only, so opening a file on Q: fails.
    no_file = lf(t({"adc", "acquire", "q:\\x.txt", "1", "1"}, &st_file));
    // An interval of 0 stops sampling, so acquire must refuse instead of waiting for points that
    // never come.
    t({"adc", "set_rate", "0"}, &st);
    no_rate = lf(t({"adc", "acquire", "d:\\x.txt", "1", "1"}, &st_rate));
  });
  EXPECT_NE(no_file.find("unable to open 'q:\\x.txt'!\n"), std::string::npos) << no_file;
  EXPECT_EQ(st_file, -1);
  EXPECT_NE(no_rate.find("sampling is stopped (interval 0)!\n"), std::string::npos) << no_rate;
  EXPECT_EQ(st_rate, -1);
}

// ---- gpio -------------------------------------------------------------------------------------

TEST(GpioTestCmd, OutputsShowInTheDumpAndInputsArePolledOrInterrupting) {
  std::string dump, poll, isr, usage;
  int32_t st_usage = 0;
  bool pin3 = false;
  run([&] {
    int32_t st = 0;
    t({"gpio", "3", "sw", "out1"}, &st);
    // Read from the GPIO model itself, so the check doesn't rest on what the command reports about
    // its own work.
    pin3 = g_b.rig->gpio().bank(0).level(3);
    t({"gpio", "4", "sw", "out0"}, &st);
    t({"gpio", "7", "hw"}, &st);
    dump = lf(t({"gpio", "dump"}, &st));
    g_b.rig->gpio().set_input(40, true);
    // Polling ends only on a key, so the task is spawned before the blocking call. Three polled
    // lines are expected by the time the key comes at 1200 ms.
    shtest::spawn(5, [] {
      dly_tsk(1200);
      g_b.rig->uart(0).inject("x");
    });
    poll = lf(t({"gpio", "40", "sw", "in-poll"}, &st));
    // The delays count from the spawn, so the command below has 100 ms to arm its interrupt. The
    // line then rises, falls 100 ms later, and the key ends the test after another 700 ms.
    shtest::spawn(5, [] {
      dly_tsk(100);
      g_b.rig->gpio().set_input(41, true);
      dly_tsk(100);
      g_b.rig->gpio().set_input(41, false);
      dly_tsk(700);
      g_b.rig->uart(0).inject("x");
    });
    isr = lf(t({"gpio", "41", "sw", "in-isr"}, &st));
    usage = lf(t({"gpio", "4x", "sw", "out1"}, &st_usage));
  });
  EXPECT_TRUE(pin3);
  EXPECT_NE(dump.find("gpio3:\t SW 1 OUT\ngpio4:\t SW 0 OUT\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("gpio7:\t HW "), std::string::npos);
  EXPECT_NE(dump.find("gpio95:\t "), std::string::npos);
  // Together with the check above, this fixes the dump's last line at gpio95.
  EXPECT_EQ(dump.find("gpio96"), std::string::npos);
  EXPECT_EQ(poll, "press any key to stop ...\ngpio40: 1\ngpio40: 1\ngpio40: 1\n\n");
  // One line per edge, 1 for the rise and 0 for the fall; a steady level prints nothing more,
  // unlike the polled form.
  EXPECT_EQ(isr, "gpio41: 1\ngpio41: 0\n\n");
  EXPECT_EQ(
      usage.rfind("Usage:\n\tgpio dump - dump the GPIO status\n\tgpio [line] sw out0 - set SW mode and output 0\n", 0),
      0u)
      << usage;
  EXPECT_NE(usage.find("\tgpio [line] hw - set HW mode\n"), std::string::npos);
  EXPECT_EQ(st_usage, -1);
}

// ---- pwm --------------------------------------------------------------------------------------

TEST(PwmTestCmd, FormsProgramTheChannelAndRefuseWhatDoesNotFit) {
  std::string unknown, short_config, shown, level;
  int32_t st_unknown = 0, st_short = 0;
  sim::Pwm::Pattern before{}, after_short{}, p1{};
  run([&] {
    int32_t st = 0;
    unknown = lf(t({"pwm", "5"}, &st_unknown));
    t({"pwm", "1", "config", "0", "0"}, &st);
    EXPECT_EQ(st, 0);
    // The pattern is saved before the short command so that the later comparison can show the
    // channel was left as it was.
    before = g_b.io.pwm->pattern(1);
    // config needs two values and gets one. It prints "parameter error" but returns 0, so the
    // message and the unchanged pattern are what show the refusal.
    short_config = lf(t({"pwm", "1", "config", "1"}, &st_short));
    after_short = g_b.io.pwm->pattern(1);
    t({"pwm", "1", "config_levels", "30", "70", "100"}, &st);
    t({"pwm", "1", "enable"}, &st);
    // Taken before set_level changes the channel, so it still holds the 30 high and 70 low ticks
    // from config_levels.
    p1 = g_b.io.pwm->pattern(1);
    shown = lf(t({"pwm", "1"}, &st));
    t({"pwm", "1", "set_level", "40"}, &st);
    level = lf(t({"pwm", "1", "get_level"}, &st));
  });
  EXPECT_EQ(unknown, "Unknow PWM ID");
  EXPECT_EQ(st_unknown, -1);
  EXPECT_EQ(short_config, "Testing Pluse Width Modulator...\nparameter error");
  EXPECT_EQ(st_short, 0);
  EXPECT_EQ(after_short.high, before.high);
  EXPECT_EQ(after_short.low, before.low);
  EXPECT_EQ(before.high, 0x80u);
  EXPECT_TRUE(p1.enabled);
  EXPECT_EQ(p1.high, 30u);
  EXPECT_EQ(p1.low, 70u);
  EXPECT_EQ(shown,
            "on ticks :30\noff ticks :70\ntotal levels :100\nclk div:2\npulse div :2\nsync to vin :0\ninverted :0\n");
  // After set_level 40 the level reads back as 39, so the two commands are not exact inverses.
  EXPECT_EQ(level, "Testing Pluse Width Modulator...\nlevel :39\n");
}

TEST(PwmTestCmd, UsageAndTheIdCheckAfterTheTestingLine) {
  std::string usage, big;
  int32_t st_usage = 0, st_big = 0;
  run([&] {
    // The id is valid and the verb is not, so the usage text comes out with no testing line ahead
    // of it.
    usage = lf(t({"pwm", "0", "spin"}, &st_usage));
    big = lf(t({"pwm", "7", "enable"}, &st_big));
  });
  EXPECT_EQ(usage.rfind("Usage: pwm [id]\n\t[id] enable\n\t[id] disable\n\t[id] config [sync_to_vin] [inverted]\n", 0),
            0u)
      << usage;
  EXPECT_EQ(st_usage, -1);
  // With a known verb the testing line is printed before the id is refused; the bare "pwm 5" in
  // the test above gives the refusal alone.
  EXPECT_EQ(big, "Testing Pluse Width Modulator...\nUnknow PWM ID");
  EXPECT_EQ(st_big, -1);
}

// ---- uart -------------------------------------------------------------------------------------

TEST(UartTestCmd, EchoTaskAndItsDispatcher) {
  std::string list, unknown, first, second, off, usage;
  int32_t st_list = 0, st_unknown = 0;
  std::string echoed1, echoed0;
  run([&] {
    int32_t st = 0;
    list = lf(t({"uart"}, &st_list));
    // A missing target and an unknown one print the same list, and only the status, -1 or -2,
    // tells them apart.
    unknown = lf(t({"uart", "uart2_test"}, &st_unknown));
    first = lf(t({"uart", "uart1_test", "enable"}, &st));
    // The first enable returned while its echo task kept running, so this one must report it and
    // not start another.
    second = lf(t({"uart", "uart1_test", "enable"}, &st));
    // Both ports are cleared before the injection, so that what is read back was sent after this
    // point.
    g_b.rig->uart(1).clear_transmitted();
    g_b.rig->uart(0).clear_transmitted();
    g_b.rig->uart(1).inject("hi!");
    // The echo is done by another task, which needs this delay to run before the output is read.
    dly_tsk(50);
    echoed1 = g_b.rig->uart(1).transmitted();
    echoed0 = g_b.rig->uart(0).transmitted();
    off = lf(t({"uart", "uart1_test", "disable"}, &st));
    usage = lf(t({"uart", "uart1_test"}, &st));
  });
  EXPECT_EQ(list, "valid test targets for UART are:\n\tuart1_test\n\tloopback_test\n");
  EXPECT_EQ(st_list, -1);
  EXPECT_EQ(unknown, list);
  EXPECT_EQ(st_unknown, -2);
  EXPECT_EQ(first, "UART1 test enable\n");
  EXPECT_EQ(second, "UART1 test is still running\n");
  EXPECT_EQ(echoed1, "hi!");
  // The echo also appears on port 0. A search is used here because other text may surround it
  // there.
  EXPECT_NE(echoed0.find("hi!"), std::string::npos);
  EXPECT_EQ(off, "disable_test_uart1\n");
  EXPECT_EQ(usage, "Usage:\n\t uart1_test [enable|disable]\n");
}

TEST(UartTestCmd, LoopBackWritesItsVerdictToTheFile) {
  int32_t st_wired = -9, st_open = 0, st_cut = 0;
  std::string open_fail;
  run([&] {
    // The two UARTs wired to each other.
    g_b.rig->uart(0).set_output([](uint8_t b) { g_b.rig->uart(1).inject(std::string(1, static_cast<char>(b))); });
    // With both directions wired, a byte sent by either port arrives as input at the other.
    g_b.rig->uart(1).set_output([](uint8_t b) { g_b.rig->uart(0).inject(std::string(1, static_cast<char>(b))); });
    t({"uart", "loopback_test", "loop.txt"}, &st_wired);
    // Port 1 still receives but its bytes now go nowhere, so port 0 gets no answer and the test
    // fails in round 0.
    g_b.rig->uart(1).set_output([](uint8_t) {});  // port 1's transmit line cut
    t({"uart", "loopback_test", "cut.txt"}, &st_cut);
    // A name of 200 characters makes the open fail. The message shows the command puts "d:\" in
    // front of the name, which is why loop.txt and cut.txt are found on the D: image.
    open_fail = lf(t({"uart", "loopback_test", std::string(200, 'n')}, &st_open));
  });
  EXPECT_EQ(st_wired, 0);
  EXPECT_EQ(drive_file("loop.txt"), "UART loop back test success\n");
  EXPECT_EQ(st_cut, -1);
  // A failed round still writes its verdict to the file, besides returning -1.
  EXPECT_EQ(drive_file("cut.txt"), "UART loop back test fail in the 0 round\n");
  EXPECT_EQ(st_open, -1);
  EXPECT_EQ(open_fail.rfind("unable to open 'd:\\nnnn", 0), 0u) << open_fail;
}

}  // namespace
