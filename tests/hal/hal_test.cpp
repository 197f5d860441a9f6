// The HAL image the build writes, its loader and calling convention, and
// the wrappers the drivers call, on the simulated core with the clock and
// reset block.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "hal/hal_image.h"
#include "sim/hal/hal_host.h"
#include "sim/core/host_code.h"
#include "sim/core/machine.h"
#include "sim/soc/rct.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/base/exception.h"
#include "src/drivers/hal_call.h"
#include "tests/init/init_rig.h"

namespace {

// Joins four bytes with the lowest offset as the low byte, so the bytes aa c6 01 00 read as
// 0x0001c6aa. at() checks each index, so an offset past the end throws std::out_of_range instead
// of reading outside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t off) {
  return uint32_t(b.at(off)) | uint32_t(b.at(off + 1)) << 8 | uint32_t(b.at(off + 2)) << 16 |
         uint32_t(b.at(off + 3)) << 24;
}

// Inverse of le32, used to damage an image in place: byte i takes bits 8*i to 8*i+7 of v. It
// cannot grow the buffer, since at() throws beyond the end.
void set_le32(std::vector<uint8_t>& b, std::size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<uint8_t>(v >> (8 * i));
}

// ADD_FAILURE does not stop a test, so a missing file is recorded and an empty vector still goes
// back to the caller. with_image then places nothing, and le32 on the empty vector throws.
std::vector<uint8_t> build_image() {
  std::vector<uint8_t> img = hal_host::read_image(hal_host::default_image_path());
  if (img.empty()) ADD_FAILURE() << "the build's HAL image is missing: " << hal_host::default_image_path();
  return img;
}

// A rig whose boot loader left `image` (none when empty) at 0xc00a0000.
initrig::StartupOptions with_image(std::vector<uint8_t> image) {
  initrig::StartupOptions o;
  // The lambda holds its own copy of the image because the returned options outlive this
  // function's parameter. ASSERT_TRUE leaves just the lambda, so a failed placement is recorded
  // without ending the calling test.
  o.prepare = [image](sim::Machine& m) {
    if (!image.empty()) {
      ASSERT_TRUE(hal_host::place(m, image));
    }
  };
  return o;
}

// Runs body after hal_load on a rig with the build's image.
sim::RunResult with_hal(initrig::StartupRig& rig, const std::function<void()>& body) {
  // The handlers go in before hal_load so that a fault while loading prints its exception banner.
  // The flush comes last, so that buffered text has reached the console when a test compares it; a
  // body that ends the run itself does not get that far.
  return rig.run([&] {
    hal_call_reset();
    exc_handlers_install();
    hal_load();
    body();
    printk_flush();
  });
}

// Reads the image as plain bytes with no simulated core. The offsets stored in the entry table
// count from the start of the image, which is why they can index img directly.
TEST(HalImage, FileHasHeaderTableNamesAndStubs) {
  const std::vector<uint8_t> img = build_image();
  // Fatal, because several checks below use [] without a bounds check and would read outside a
  // short image.
  ASSERT_EQ(img.size(), HAL_IMAGE_SIZE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.data())), "Tessarine");
  EXPECT_EQ(le32(img, 0x0c), 0u) << "the stored image's length word is the boot loader's to write";
  // 0x0001c6aa is 116394 in decimal, the number in the loader's "HAL (116394.0)" line and the
  // value entry 2 delivers.
  EXPECT_EQ(le32(img, 0x10), 0x0001c6aau);
  EXPECT_EQ(le32(img, 0x14), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[0x18])), "gannet");
  EXPECT_EQ(img[0x20], 0);
  EXPECT_EQ(img[0x28], 0);
  EXPECT_EQ(img[0x48], 0);
  // Record n is eight bytes at 0x80 + 8 * n: the code offset, then the name offset. Entry 112
  // therefore sits at 0x80 + 896 = 0x400, and the record after it starts at 0x408.
  for (uint32_t n = 0; n < HAL_ENTRY_COUNT; ++n) {
    const uint32_t fn = le32(img, 0x80 + 8 * n);
    const uint32_t name = le32(img, 0x84 + 8 * n);
    EXPECT_EQ(name % 4, 0u) << n;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img.at(name))), hal_entry_names[n]) << n;
    // An entry's code begins with three words: the marker, the identity and the entry's number.
    // FailuresHalt damages the second and third words of entry 0 to get its undefined instruction
    // and its failing init.
    EXPECT_EQ(le32(img, fn), sim::kHostCodeMarker) << n;
    EXPECT_EQ(le32(img, fn + 4), HAL_CODE_IDENTITY) << n;
    EXPECT_EQ(le32(img, fn + 8), n) << n;
  }
  EXPECT_EQ(std::string(hal_entry_names[112]), "tsr_set_dram_arbiter_priority");
  EXPECT_EQ(le32(img, 0x408), 0u);  // the record after entry 112 is all zero
  EXPECT_EQ(le32(img, 0x40c), 0u);
}

TEST(HalLoad, MapsTheImageAndPrintsItsHeader) {
  initrig::StartupRig rig(with_image(build_image()));
  uint32_t base = 0, pa = 0;
  // The two flags start as the opposite of what is expected, so a body that stopped early could
  // not pass the checks after the run.
  bool last_page = false, past = true;
  ASSERT_EQ(with_hal(rig,
                     [&] {
                       base = hal_base;
                       sim::Cp15& cp = sim::Machine::current()->cp15();
                       cp.translate(0xfee00000u, false, pa);
                       // The length is 0x9f28: pages 0-9 hold it, page 10 is the extra one.
                       uint32_t x = 0;
                       // Both mapping tests fit (length >> 12) + 2 pages. Here 0x9f28 >> 12 is 9,
                       // giving 11 pages that end at 0xfee0afff, so 0xfee0a000 translates and
                       // 0xfee0b000 does not. A length of 0 gives the two pages of
                       // LengthZeroMapsTwoPagesAndLaterPagesFault.
                       last_page = cp.translate(0xfee0a000u, false, x) == sim::MmuFault::None;
                       past = cp.translate(0xfee0b000u, false, x) == sim::MmuFault::None;
                     }),
            sim::RunResult::Condition)
      << initrig::console_text();
  EXPECT_EQ(base, 0xfee00000u);
  EXPECT_EQ(pa, 0xc00a0000u);
  EXPECT_TRUE(last_page);
  EXPECT_FALSE(past);
  EXPECT_EQ(
      initrig::lines(initrig::console_text()),
      (std::vector<std::string>{"HAL (116394.0)", "chip name: gannet, chip stepping: ", "build id: , build date: "}));
  // The DRAM arbiter set-up reached the HAL: entry 112 wrote type 2's words.
  uint32_t w48 = 0, w88 = 0;
  // Read after the run. The body makes no HAL call of its own, so these words come from the
  // loading itself.
  rig.machine().peek(0x60004048u, 4, w48);
  rig.machine().peek(0x60004088u, 4, w88);
  EXPECT_EQ(w48, 0x100u);
  EXPECT_EQ(w88, 0x10000f00u);
}

// One way to spoil the image and the first console line it must lead to. first_line also selects
// the later checks: the "not present" text asks for an unmapped HAL, and a line that does not
// begin with "---" asks for a panic line after it.
struct LoadFailure {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;  // nullptr: no image at all
  std::string first_line;                             // the loader's own message or the exception banner
};

// The signature "Tessarine" fills bytes 0 to 8 and its terminator is byte 9. Changing either byte
// 8 or byte 9 is refused, so the loader's comparison covers the terminator too. The edits at
// 0x1000 hit the code of entry 0, which hal_load runs as the init.
TEST(HalLoad, FailuresHalt) {
  const std::vector<LoadFailure> cases = {
      {"no image", nullptr, "HAL is not present in system!"},
      {"wrong signature", [](std::vector<uint8_t>& i) { i[8] = 'f'; }, "HAL is not present in system!"},
      {"signature not terminated", [](std::vector<uint8_t>& i) { i[9] = 's'; }, "HAL is not present in system!"},
      {"init entry fails", [](std::vector<uint8_t>& i) { set_le32(i, 0x1000 + 8, 5); },  // entry 0 runs entry 5's code
       "tsr_hal_init() failed"},
      {"foreign code", [](std::vector<uint8_t>& i) { set_le32(i, 0x1000 + 4, 0x12345678); },
       "--- ARM UNDEFINED INSTRUCTION EXCEPTION ---"},
  };
  for (const LoadFailure& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img;
    if (c.damage) {
      // Read afresh for each case, so one case's damage does not carry over to the next. Without a
      // damage function img stays empty and with_image places nothing.
      img = build_image();
      c.damage(img);
    }
    initrig::StartupRig rig(with_image(img));
    bool returned = false;
    // Spelled out instead of using with_hal because the flag has to be set straight after
    // hal_load. It shows that a failed load does not return to its caller, beyond the Halted
    // result.
    EXPECT_EQ(rig.run([&] {
      hal_call_reset();
      exc_handlers_install();
      hal_load();
      returned = true;
    }),
              sim::RunResult::Halted);
    EXPECT_FALSE(returned);
    const std::vector<std::string> ls = initrig::lines(initrig::console_text());
    ASSERT_FALSE(ls.empty());
    EXPECT_EQ(ls[0], c.first_line);
    if (c.first_line == "HAL is not present in system!") {
      uint32_t pa = 0;
      // The bad signature has to be noticed through the load address: HAL_MAP_BASE must still have
      // no translation once the machine has halted.
      EXPECT_NE(rig.machine().cp15().translate(HAL_MAP_BASE, false, pa), sim::MmuFault::None)
          << "refused before mapping";
    }
    // rfind with position 0 is a "starts with" test. The loader's own messages are followed by
    // exactly one panic line. Its line number is matched as digits, so edits to hal_call.cpp do
    // not break the test.
    if (c.first_line.rfind("---", 0) != 0) {
      ASSERT_EQ(ls.size(), 2u);
      EXPECT_TRUE(std::regex_match(ls[1], std::regex(R"(K_PANICS!\(hal_call\.cpp:[0-9]+\))"))) << ls[1];
    }
  }
}

TEST(HalLoad, LengthZeroMapsTwoPagesAndLaterPagesFault) {
  // The stored length word (0) left as it is: only the first two pages are
  // mapped, so the HAL's initialisation reaches its data area at 0x7000
  // through an unmapped page.
  std::vector<uint8_t> img = build_image();
  initrig::StartupOptions o;
  o.prepare = [img](sim::Machine& m) {
    ASSERT_TRUE(hal_host::place(m, img));
    // Must follow place, so that 0 is what the loader finds whatever place stored in the length
    // word.
    m.poke(HAL_LOAD_ADDR + HAL_HDR_LENGTH, 4, 0);
  };
  initrig::StartupRig rig(o);
  uint32_t second = 0, third = 0;
  EXPECT_EQ(rig.run([&] {
    hal_call_reset();
    exc_handlers_install();
    hal_load();
  }),
            sim::RunResult::Halted);
  const std::vector<std::string> ls = initrig::lines(initrig::console_text());
  ASSERT_FALSE(ls.empty());
  EXPECT_EQ(ls[0], "--- ARM ABORT EXCEPTION ---");
  sim::Cp15& cp = rig.machine().cp15();
  // 0xfee01ffc is the last word of the second page and 0xfee02000 the first of the third, so the
  // two checks pin the end of the mapping exactly.
  EXPECT_EQ(cp.translate(0xfee01ffcu, false, second), sim::MmuFault::None);
  EXPECT_NE(cp.translate(0xfee02000u, false, third), sim::MmuFault::None);
}

// Register values for one clock setting and the two readings expected from them. The readings
// differ where the kernel's formula and the HAL's treat a register differently: bit 6 of ctrl2
// lifts the kernel's figure from 132 to 144 MHz and leaves the HAL's at 132.
struct PllCase {
  const char* name;
  uint32_t ctrl, frac, ctrl2, post;
  uint32_t hz;      // the kernel's own reading before the HAL is mapped
  uint32_t hal_hz;  // the HAL's entry 15 (its clock formula)
};

// The plain rows fit 24 MHz * (bits 24 up + 1) * (bits 12 up + 1) / (bits 16 up + 1) / 2 / post.
// Power-on: 24 * 11 / 2 = 132 MHz. The last row: 24 * 128 * 16 / 16 / 2 / 15 = 102.4 MHz, where
// the product 24000000 * 128 * 16 needs more than 32 bits.
TEST(HalCall, CoreFrequencyFromPllRegisters) {
  const std::vector<PllCase> cases = {
      {"power-on setting", 10u << 24, 0, 0, 1, 132000000, 132000000},
      {"fraction without the fractional bit: the HAL leaves it out", 10u << 24, 0x1234, 0, 1, 0, 132000000},
      {"fraction register with only bit 31", 10u << 24, 0x80000000u, 0, 1, 132000000, 132000000},
      {"bit 6 of control 2: the HAL's formula has no such term", 10u << 24, 0, 1u << 6, 1, 144000000, 132000000},
      {"pre-divider", (10u << 24) | (1u << 16), 0, 0, 1, 66000000, 66000000},
      {"output multiplier", (10u << 24) | (1u << 12), 0, 0, 1, 264000000, 264000000},
      {"post divider 2", 10u << 24, 0, 0, 2, 66000000, 66000000},
      {"post divider 0: no trap (the HAL counts it as 1)", 10u << 24, 0, 0, 0, 0, 132000000},
      {"products beyond 32 bits", (127u << 24) | (15u << 16) | (15u << 12), 0, 0, 15, 102400000, 102400000},
  };
  for (const PllCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built without an image, so that the first readings come from the kernel alone. The image is
    // placed inside the run, after those readings are taken.
    initrig::StartupRig rig;
    // Started at 1, which no row expects, so a reading that was not taken cannot match; 0 is a
    // real expected value here.
    uint32_t pll = 1, bus = 1, hal = 1;
    ASSERT_EQ(rig.run([&] {
      hal_call_reset();
      // The cast relies on the device found at kBase being the Rct. set_reg then sets up the
      // registers directly on the model.
      sim::Rct& r = *static_cast<sim::Rct*>(sim::Machine::current()->bus().find(sim::Rct::kBase));
      r.set_reg(0x000, c.ctrl);
      r.set_reg(0x004, c.frac);
      r.set_reg(0x104, c.ctrl2);
      r.set_reg(0x118, c.post);
      pll = core_freq_from_pll();
      // The same wrapper is called before and after hal_load. Its first result must equal
      // core_freq_from_pll, its second the HAL's figure, which shows that the wrapper switches
      // source once the HAL is mapped.
      bus = get_core_bus_freq_hz();  // before the HAL is mapped
      hal_host::place_default(*sim::Machine::current());
      hal_load();
      hal = get_core_bus_freq_hz();  // the HAL's entry from the same registers
    }),
              sim::RunResult::Condition);
    EXPECT_EQ(pll, c.hz);
    EXPECT_EQ(bus, c.hz);
    EXPECT_EQ(hal, c.hal_hz);
  }
}

// A setter with its matching getter. The setter must return 0, and the getter must then give got,
// which differs from hz where the divider cannot reach the request.
struct Pair {
  const char* name;
  int (*set)(uint32_t);
  uint32_t (*get)(void);
  uint32_t hz;
  uint32_t got;  // what the divider or PLL gives for it
};

// Worked dividers: sd 264 / 48 = 5.5, cut to 5, gives 52.8 MHz; host 66 / 12 = 5.5, cut to 5,
// gives 13.2 MHz; ms 264 / 40 = 6.6, cut to 6, gives 44 MHz. Cutting the quotient makes these
// clocks faster than asked for.
TEST(HalCall, WrappersReachTheEntriesTheyName) {
  const std::vector<Pair> pairs = {
      // Dividers give their source over the integer quotient: sd and ms
      // divide the core PLL's 264 MHz, host and pwm the 66 MHz apb clock,
      // motor the reference.
      {"sd", set_sd_freq_hz, get_sd_freq_hz, 48000000, 52800000},
      {"host", set_host_freq_hz, get_host_freq_hz, 12000000, 13200000},
      {"sensor", set_sensor_freq_hz, get_sensor_freq_hz, 37125000, 37125000},
      {"vout", set_vout_freq_hz, get_vout_freq_hz, 27000000, 27000000},
      {"motor", set_motor_freq_hz, get_motor_freq_hz, 1000000, 1000000},
      {"pwm", set_pwm_freq_hz, get_pwm_freq_hz, 2000000, 2000000},
      {"ms", set_ms_freq_hz, get_ms_freq_hz, 40000000, 44000000},
      {"adc", set_adc_freq_hz, get_adc_freq_hz, 3000000, 3000000},
      {"lcd", set_lcd_freq_hz, get_lcd_freq_hz, 27000000, 27000000},
  };
  std::vector<std::string> errors;
  uint32_t core = 0, apb = 0, ahb = 0, arm = 0, ref = 0, sensor0 = 0, uart = 0, ir = 0, ssi = 0, ssi2 = 0, trim = 1,
           boot = 0, v1 = 9, vsrc = 0, lsrc = 0, audio = 0, core_after = 0;
  int bit7 = -1, vout_bad = -1;
  initrig::StartupRig rig(with_image(build_image()));
  // Set before the run so that the clock set-up already sees it. 0x80 is the bit that
  // rct_sysconfig_bit7 has to report as 1.
  rig.rct().set_system_config(0x80 | sim::Rct::kSysConfigRef24 | sim::Rct::kSysConfigArmCore);
  ASSERT_EQ(with_hal(rig,
                     [&] {
                       hal_clock_init();
                       core = get_core_bus_freq_hz();
                       apb = get_apb_bus_freq_hz();
                       ahb = get_ahb_bus_freq_hz();
                       arm = get_arm_freq_hz();
                       ref = get_ref_freq_hz();
                       // Has to come before the pair loop, which sets the sensor clock to 37.125
                       // MHz; this reads the 24 MHz it has before that.
                       sensor0 = get_sensor_freq_hz();
                       for (const Pair& p : pairs) {
                         // Mismatches are collected as text and reported after the run, so one bad
                         // pair does not hide the others. The value in the text comes from a fresh
                         // read.
                         if (p.set(p.hz) != 0 || p.get() != p.got)
                           errors.push_back(p.name + (": " + std::to_string(p.get())));
                       }
                       set_uart_freq_24mhz();
                       uart = get_uart_freq_hz();
                       set_ir_freq_13khz();
                       ir = get_ir_freq_hz();
                       set_ssi_freq_13m5();
                       ssi = get_ssi_freq_hz();
                       set_ssi2_freq_13m5();
                       ssi2 = get_ssi2_freq_hz();
                       trim = get_lcd_clk_trim();
                       boot = rct_get_boot_device();
                       bit7 = rct_sysconfig_bit7();
                       set_audio_freq_hz(12288000);
                       audio = get_audio_freq_hz();
                       set_vout_clk_src(2);
                       // Source 1 is not accepted, yet the call still returns 0, so a caller
                       // cannot tell from the result. The read that follows shows source 2 still
                       // in place.
                       vout_bad = set_vout_clk_src(1);
                       vsrc = get_vout_clk_src();
                       set_lcd_clk_src(5);
                       lsrc = get_lcd_clk_src();
                       // The three results add up to 1 + 2 + 3 = 6, the sum of the arguments. The
                       // core clock is not changed by these calls: the later reading is exactly
                       // half of the 132 MHz taken at the start.
                       v1 = set_core_freq_hz(1) + set_dram_freq_hz(2) + set_arm_freq_hz(3);
                       // This is the post divider that CoreFrequencyFromPllRegisters sets at
                       // offset 0x118, reached here through the block's mapped base 0xd9170000.
                       // The new rate shows that the HAL works the clock out from the registers at
                       // each call.
                       reg_write32(0xd9170118u, 2);  // post divider 2: the core clock halves
                       core_after = get_core_bus_freq_hz();
                     }),
            sim::RunResult::Condition)
      << initrig::console_text();
  for (const std::string& e : errors) ADD_FAILURE() << "set/get pair " << e;
  EXPECT_EQ(core, 132000000u);
  EXPECT_EQ(apb, 66000000u);
  EXPECT_EQ(ahb, 132000000u);
  EXPECT_EQ(arm, 264000000u);
  EXPECT_EQ(ref, 24000000u);
  EXPECT_EQ(sensor0, 24000000u);
  EXPECT_EQ(uart, 24000000u);
  EXPECT_EQ(ir, 13001u) << "24 MHz / 1846";
  EXPECT_EQ(ssi, 16500000u) << "66 MHz / 4";
  EXPECT_EQ(ssi2, 16500000u);
  EXPECT_EQ(trim, 0u);
  EXPECT_EQ(boot, 1u);
  EXPECT_EQ(bit7, 1);
  EXPECT_EQ(audio, 12288000u);
  EXPECT_EQ(vout_bad, 0);
  EXPECT_EQ(vsrc, 2u) << "an unknown source code changes nothing";
  EXPECT_EQ(lsrc, 5u);
  EXPECT_EQ(v1, 6u);
  EXPECT_EQ(core_after, 66000000u);
}

TEST(HalCall, ShellCallsByNumberAndName) {
  struct Call {
    std::vector<const char*> argv;
    int result;
  };
  // The calls run in order on one rig, and some depend on earlier ones: 0x2dc6c00 is 48000000, and
  // call "67" then reads back the 52.8 MHz it produced. The rejected 0x100 would need 264000000 /
  // 256 = 1031250 as its divisor. Surplus arguments are accepted, while 113, one past the last
  // entry, is refused.
  const std::vector<Call> calls = {
      {{"15"}, 132000000},
      {{"tsr_get_core_clock_frequency"}, 132000000},
      {{"tsr_set_sd_clock_frequency", "0x100"}, -1},  // 264 MHz / 256 Hz needs a divisor above 65535
      {{"tsr_set_sd_clock_frequency", "0x2dc6c00"}, 0},
      {{"67"}, 52800000},
      {{"tsr_get_reference_clock_frequency", "1", "2", "3", "4", "5"}, 24000000},
      {{"tsr_no_such_entry"}, -1},
      {{"113"}, -1},
      {{"0xffffffff"}, -1},
      {{}, -1},
  };
  std::vector<int> got;
  int before = 0;
  initrig::StartupRig rig(with_image(build_image()));
  ASSERT_EQ(rig.run([&] {
    hal_call_reset();
    char arg[] = "15";
    char* argv[] = {arg};
    // Made before hal_load to show that a valid number still gives -1 while there is no HAL to
    // call.
    before = hal_call_entry(1, argv);
    hal_load();
    for (const Call& c : calls) {
      std::vector<char*> v;
      // hal_call_entry takes char*, so the const of the literals is cast away. This holds as long
      // as the callee does not write through argv, because writing to a string literal is
      // undefined.
      for (const char* a : c.argv) v.push_back(const_cast<char*>(a));
      got.push_back(hal_call_entry(static_cast<int>(v.size()), v.data()));
    }
  }),
            sim::RunResult::Condition);
  EXPECT_EQ(before, -1) << "no HAL mapped yet";
  // Fatal, since the loop below indexes got by the size of calls.
  ASSERT_EQ(got.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(got[i], calls[i].result) << "call " << i;
}

TEST(HalCall, ChipNameAndVersionEntries) {
  initrig::StartupRig rig(with_image(build_image()));
  constexpr uint32_t kOut = 0xc1f00000u;  // a word in DRAM for the entries' results
  uint32_t r1 = 9, r2 = 9, ptr = 0, version = 0;
  std::string chip;
  ASSERT_EQ(with_hal(rig,
                     [&] {
                       // Entries 1 and 2 return a status and put their result in the word their
                       // first argument points to. kOut is used for both, so ptr has to be read
                       // before entry 2 overwrites it.
                       r1 = hal_call(1, kOut, 0, 0, 0);
                       ptr = reg_read32(kOut);
                       // Bounded at 8 bytes, the room between 0x18 and the next field at 0x20, so
                       // a name without a terminator cannot run on through the image.
                       for (uint32_t i = 0; i < 8; ++i) {
                         const char c = static_cast<char>(reg_read8(ptr + i));
                         if (!c) break;
                         chip += c;
                       }
                       r2 = hal_call(2, kOut, 0, 0, 0);
                       version = reg_read32(kOut);
                     }),
            sim::RunResult::Condition);
  EXPECT_EQ(r1, 0u);
  EXPECT_EQ(ptr, HAL_MAP_BASE + 0x18) << "a pointer into the mapped image";
  EXPECT_EQ(chip, "gannet");
  EXPECT_EQ(r2, 0u);
  EXPECT_EQ(version, 0x0001c6aau);
}

TEST(HalCall, SecondInitMovesTheBasesOnly) {
  // The kernel's hal_load is the first init here: it relocated the 27
  // words; a second init (as the kernel's after the boot loader's) leaves
  // them and moves every base-address variable.
  const std::vector<uint8_t> img = build_image();
  // The first word of the relocation block is a byte count: 0x6c = 108 = 27 * 4. The offsets
  // themselves start one word later, hence the + 4 in the reads below.
  ASSERT_EQ(le32(img, HAL_RELOC_OFFSET), 0x6cu);
  for (uint32_t i = 0; i < HAL_RELOC_WORDS; ++i)
    EXPECT_EQ(le32(img, HAL_RELOC_OFFSET + 4 + 4 * i), hal_reloc_offsets[i]);
  EXPECT_EQ(le32(img, HAL_DATA_OFFSET + HAL_D_RELOCATED), 0u);
  initrig::StartupRig rig(with_image(img));
  std::vector<uint32_t> first, second, bases_before, bases_after;
  uint32_t flag = 0;
  // Reads through the mapped addresses, so it has to be called inside the run, after hal_load has
  // mapped the image.
  const auto words = [](uint32_t at, uint32_t n) {
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i < n; ++i) w.push_back(reg_read32(at + 4 * i));
    return w;
  };
  ASSERT_EQ(with_hal(rig,
                     [&] {
                       first = words(HAL_MAP_BASE + HAL_RELOC_OFFSET + 4, HAL_RELOC_WORDS);
                       bases_before = words(HAL_MAP_BASE + HAL_DATA_OFFSET + HAL_D_BASES, 11);
                       // Entry 0 is the init. Its first two arguments are the bases of the two
                       // register blocks, chosen here to differ from the 0xd9000000 and 0xd8000000
                       // seen in the variables after hal_load.
                       hal_call(0, 0x70000000u, 0x60000000u, 0, 0);
                       second = words(HAL_MAP_BASE + HAL_RELOC_OFFSET + 4, HAL_RELOC_WORDS);
                       bases_after = words(HAL_MAP_BASE + HAL_DATA_OFFSET + HAL_D_BASES, 11);
                       flag = reg_read32(HAL_MAP_BASE + HAL_DATA_OFFSET + HAL_D_RELOCATED);
                     }),
            sim::RunResult::Condition);
  ASSERT_EQ(first.size(), HAL_RELOC_WORDS);
  for (uint32_t i = 0; i < HAL_RELOC_WORDS; ++i) {
    // Relocating turns an image offset into a mapped address by adding 0xfee00000. A second
    // addition would spoil the word, which is what the flag in the data area guards against.
    EXPECT_EQ(first[i], HAL_MAP_BASE + hal_reloc_offsets[i]) << "relocated once: word " << i;
    EXPECT_EQ(second[i], first[i]) << "not twice: word " << i;
  }
  EXPECT_EQ(bases_before[0], 0xd9170000u);
  EXPECT_EQ(bases_before[10], 0xd8010000u);
  // The first seven variables follow the first argument and the last four the second, each keeping
  // its own offset: 0xd9170000 becomes 0x70170000 and 0xd8010000 becomes 0x60010000.
  const uint32_t expect[11] = {0x70170000, 0x70009000, 0x7000a000, 0x7000e000, 0x7000d000, 0x70005000,
                               0x7000b000, 0x60004000, 0x60013000, 0x60003000, 0x60010000};
  for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(bases_after[i], expect[i]) << i;
  EXPECT_EQ(flag, 1u);
}

// Both calls end the run from inside the body, and the result tells which one happened. Each gets
// its own rig, and the scopes destroy the first machine before the second is built.
TEST(HalCall, PowerOffAndChipReset) {
  {
    initrig::StartupRig rig(with_image(build_image()));
    EXPECT_EQ(with_hal(rig, [] { pwc_power_off(); }), sim::RunResult::PoweredOff);
  }
  {
    initrig::StartupRig rig(with_image(build_image()));
    EXPECT_EQ(with_hal(rig, [] { rct_reset_chip(); }), sim::RunResult::Reset);
  }
}

}  // namespace
