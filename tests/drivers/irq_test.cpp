// Interrupt lines: requests and their refusals, sharing, enabling and
// freeing, dispatch on both controllers and on GPIO pin lines, statistics,
// the pending-line decoder and the CPU interrupt mask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/drivers/gpio.h"
#include "src/drivers/irq.h"
#include "tests/drivers/peri_rig.h"
#include "tests/support/param_name.h"

namespace {

using peritest::peek;
using peritest::rig;

constexpr uint32_t kVic0 = 0x60003000u;
constexpr uint32_t kVic1 = 0x60010000u;
constexpr uint32_t kGpio[3] = {0x70009000u, 0x7000a000u, 0x7000e000u};

// Handlers that record their calls ("<name>:<arg>").
std::vector<std::string> g_calls;
bool g_masked_in_call = false;
// h0 to h4 only record the call and leave the line unacknowledged; tests that have handlers serve
// real edges use acking, acking2 or pin_handler.
void h0(uintptr_t a) { g_calls.push_back("h0:" + std::to_string(a)); }
void h1(uintptr_t a) { g_calls.push_back("h1:" + std::to_string(a)); }
void h2(uintptr_t a) { g_calls.push_back("h2:" + std::to_string(a)); }
void h3(uintptr_t a) { g_calls.push_back("h3:" + std::to_string(a)); }
void h4(uintptr_t a) { g_calls.push_back("h4:" + std::to_string(a)); }
// A second function beside acking, because enable_irq(), disable_irq() and free_irq() are told
// which handler is meant by its address.
void acking2(uintptr_t line) {
  g_calls.push_back("ack2:" + std::to_string(line));
  ack_irq(static_cast<uint32_t>(line), 1);
}
constexpr irq_handler_t kHandlers[5] = {h0, h1, h2, h3, h4};

// An edge handler that acknowledges its line (the argument) and notes
// whether the line was masked while it ran.
bool line_enabled(uint32_t line);
void acking(uintptr_t line) {
  g_calls.push_back("ack:" + std::to_string(line));
  const uint32_t l = static_cast<uint32_t>(line);
  g_masked_in_call = !line_enabled(l);
  ack_irq(l, 1);
}

std::string calls() {
  std::string s;
  for (const auto& c : g_calls) s += (s.empty() ? "" : " ") + c;
  return s;
}

bool line_enabled(uint32_t line) {
  if (line < 64) return (vic_get_enabled(line / 32) >> (line & 31)) & 1u;
  return (peek(kGpio[(line - 64) / 32] + 0x14) >> ((line - 64) & 31)) & 1u;
}

// ---- requests ---------------------------------------------------------------------------------

struct Step {
  // A free step uses only the handler; its flags and expect are not looked at.
  char op;         // 'r' request, 'f' free
  uint32_t flags;  // request flags
  int handler;     // index into kHandlers
  int expect;      // request result
};

struct RequestCase {
  const char* name;
  std::vector<Step> steps;
  const char* message;  // expected in the log ("" for none)
  uint32_t count;       // handlers on the line afterwards
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, ResultsMessagesAndTable) {
  const RequestCase& c = GetParam();
  constexpr uint32_t kLine = 40;
  peritest::run([&] {
    for (const Step& s : c.steps) {
      if (s.op == 'r') {
        EXPECT_EQ(request_irq(kLine, s.flags, kHandlers[s.handler], 0), s.expect) << "handler " << s.handler;
      } else {
        free_irq(kLine, kHandlers[s.handler]);
      }
    }
    const IRQ_LINE* l = irq_line_info(kLine);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->count, c.count);
    // installed stays 1 when the last handler is freed, as in the row that ends with a count of 0:
    // it marks a line that has been requested before, not one in use.
    EXPECT_EQ(l->installed, 1u);
    const std::string out = peritest::log();
    if (*c.message) {
      EXPECT_NE(out.find(std::string(c.message) + "\r\n"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  });
}

// Flag 2 is IRQF_SHARED. A line takes four handlers and refuses a fifth with -2. A shared request
// on an exclusive line gets -3; an exclusive one gets -4 if the line is taken or was shared. The
// sharing mode outlives the handlers: after two shared ones are freed an exclusive request still
// fails, while after a freed exclusive one it succeeds.
INSTANTIATE_TEST_SUITE_P(
    Irq, RequestTest,
    ::testing::Values(
        RequestCase{"FourShared", {{'r', 2, 0, 0}, {'r', 2, 1, 0}, {'r', 2, 2, 0}, {'r', 2, 3, 0}}, "", 4},
        RequestCase{"FifthRefused",
                    {{'r', 2, 0, 0}, {'r', 2, 1, 0}, {'r', 2, 2, 0}, {'r', 2, 3, 0}, {'r', 2, 4, -2}},
                    "irq 40 already has 4 handlers!",
                    4},
        RequestCase{"SharedOnExclusive", {{'r', 0, 0, 0}, {'r', 2, 1, -3}}, "irq 40 was requested without sharing!", 1},
        RequestCase{"ExclusiveOnExclusive", {{'r', 1, 0, 0}, {'r', 0, 1, -4}}, "irq 40 was requested with sharing!", 1},
        RequestCase{"ExclusiveOnShared", {{'r', 2, 0, 0}, {'r', 0, 1, -4}}, "irq 40 was requested with sharing!", 1},
        RequestCase{"ExclusiveAfterSharedFreed",
                    {{'r', 2, 0, 0}, {'r', 2, 1, 0}, {'f', 0, 0, 0}, {'f', 0, 1, 0}, {'r', 0, 2, -4}},
                    "irq 40 was requested with sharing!",
                    0},
        RequestCase{"ExclusiveAfterExclusiveFreed", {{'r', 0, 0, 0}, {'f', 0, 0, 0}, {'r', 0, 1, 0}}, "", 1},
        RequestCase{"SlotReused",
                    {{'r', 2, 0, 0}, {'r', 2, 1, 0}, {'r', 2, 2, 0}, {'r', 2, 3, 0}, {'f', 0, 1, 0}, {'r', 2, 4, 0}},
                    "",
                    4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Irq, RequestStoresFlagsAndMasksTheNewLine) {
  peritest::run([] {
    // Unmasked beforehand, so that the masking done by the first request is visible.
    vic_enable(41);
    ASSERT_TRUE(line_enabled(41));
    EXPECT_EQ(request_irq(41, IRQF_MASK_DURING_CALL | IRQF_SHARED | IRQF_OPTION, h0, 7), 0);
    EXPECT_EQ(request_irq(41, IRQF_SHARED, h1, 8), 0);
    EXPECT_FALSE(line_enabled(41));  // masked by the first request; handlers start disabled
    const IRQ_LINE* l = irq_line_info(41);
    EXPECT_EQ(l->shared, 1u);
    EXPECT_EQ(l->option, 1u);
    EXPECT_EQ(l->slot[0].mask_during_call, 1u);
    EXPECT_EQ(l->slot[0].enabled, 0u);
    EXPECT_EQ(l->slot[0].arg, 7u);
    EXPECT_EQ(l->slot[1].mask_during_call, 0u);
    IRQ_STATS st[2] = {};
    ASSERT_EQ(irq_get_stats(st, 2, 40, 2), 2);
    EXPECT_EQ(st[1].line, 41u);
    EXPECT_EQ(st[1].installed, 1u);
    // All three request flags together. The second request asked for sharing alone, so the record
    // combines the flags of the whole line.
    EXPECT_EQ(st[1].flags, 7u);
    EXPECT_EQ(st[1].enabled, 0u);
    EXPECT_EQ(st[0].installed, 0u);
  });
}

TEST(Irq, Line160RejectedEverywhere) {
  peritest::run([] {
    EXPECT_EQ(irq_line_valid(159), 0);
    EXPECT_EQ(irq_line_valid(160), -1);
    EXPECT_EQ(request_irq(160, 0, h0, 0), -1);
    enable_irq(160, h0);
    disable_irq(160, h0);
    free_irq(160, h0);
    ack_irq(160, 1);
    vic_set_type(160, IRQ_TYPE_HIGH);
    vic_enable(160);
    vic_disable(160);
    EXPECT_EQ(vic_ackint(160), 0);
    EXPECT_EQ(irq_line_info(160), nullptr);
    IRQ_STATS st[1];
    EXPECT_EQ(irq_get_stats(st, 1, 160, 1), -4);
    // Nothing of the banks or controllers changed.
    for (uint32_t b : kGpio) EXPECT_EQ(peek(b + 0x08), 0u);
    // This is the second controller's sense register, the counterpart of 0x08 in a bank.
    // IRQ_TYPE_HIGH sets a bit there, so a stray write by vic_set_type(160) would show.
    EXPECT_EQ(peek(kVic1 + 0x24), 0u);
    EXPECT_EQ(peritest::log(), "");
  });
}

// ---- statistics ---------------------------------------------------------------------------------

struct StatsCase {
  bool null_out;
  int out_count, first, n, expect;
};

std::string case_name(const StatsCase& c) {
  return std::string(c.null_out ? "to_null" : "out") + "_" + std::to_string(c.out_count) + "_first" +
         std::to_string(c.first) + "_n" + std::to_string(c.n);
}
VIREO_PARAM_PRINTER(StatsCase)

class StatsTest : public ::testing::TestWithParam<StatsCase> {};

TEST_P(StatsTest, ArgumentChecks) {
  const StatsCase c = GetParam();
  peritest::run([&] {
    std::vector<IRQ_STATS> buf(70);
    // No line has this number, so a record still holding it was not written. The 70 records exceed
    // the largest request, 65, which keeps a small overrun inside the vector where the loop can
    // see it.
    for (auto& s : buf) s.line = 0xeeeeeeeeu;
    EXPECT_EQ(irq_get_stats(c.null_out ? nullptr : buf.data(), c.out_count, c.first, c.n), c.expect);
    const int filled = c.expect > 0 ? c.expect : 0;
    for (int i = 0; i < 70; ++i) {
      if (i < filled)
        EXPECT_EQ(buf[i].line, static_cast<uint32_t>(c.first + i));
      else
        EXPECT_EQ(buf[i].line, 0xeeeeeeeeu) << "record " << i << " written";
    }
  });
}

// The refusals in order: no buffer, no room, more lines than room, a first line past the end, and
// a range past the end. 150 + 11 = 161 is one too many, while 150 + 10 = 160 just fits, and the
// call returns the 10 records written.
INSTANTIATE_TEST_SUITE_P(Irq, StatsTest,
                         ::testing::Values(StatsCase{true, 64, 0, 63, -1}, StatsCase{false, 0, 0, 0, -2},
                                           StatsCase{false, 64, 0, 65, -3}, StatsCase{false, 64, 160, 1, -4},
                                           StatsCase{false, 64, 150, 11, -5}, StatsCase{false, 64, 0, 63, 63},
                                           StatsCase{false, 64, 100, 10, 10}, StatsCase{false, 64, 150, 10, 10}),
                         vtest::CaseName());

// ---- dispatch ---------------------------------------------------------------------------------

// Shared edge handlers on one line of each controller: every handler runs
// once per edge in slot order; freeing slot 0 keeps slot 1 running with
// the line unmasked; disabling masks only with the last handler.
class DispatchTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DispatchTest, SharedHandlers) {
  const uint32_t line = GetParam();
  // An edge on the line: a pulse of the controller input, or of the pin.
  auto pulse = [line] {
    if (line < 64) {
      rig().vics().pulse(line);
    } else {
      rig().gpio().set_input(line - 64, true);
      rig().gpio().set_input(line - 64, false);
    }
  };
  peritest::run([line, pulse] {
    if (line >= 64) {
      gpio_init();
      gpio_config(line - 64, GPIO_MODE_INPUT);
    }
    g_calls.clear();
    vic_set_type(line, IRQ_TYPE_RISING);
    ASSERT_EQ(request_irq(line, IRQF_SHARED | IRQF_MASK_DURING_CALL, acking, line), 0);
    ASSERT_EQ(request_irq(line, IRQF_SHARED, acking2, line), 0);
    enable_irq(line, acking);
    enable_irq(line, acking2);
    EXPECT_TRUE(line_enabled(line));
    pulse();
    dly_tsk(1);
    const std::string l = std::to_string(line);
    EXPECT_EQ(calls(), "ack:" + l + " ack2:" + l);
    EXPECT_TRUE(g_masked_in_call);  // masked while a "mask during call" handler runs
    EXPECT_TRUE(line_enabled(line));

    free_irq(line, acking);
    EXPECT_TRUE(line_enabled(line));
    g_calls.clear();
    for (int i = 0; i < 3; ++i) {
      pulse();
      dly_tsk(1);
    }
    EXPECT_EQ(calls(), "ack2:" + l + " ack2:" + l + " ack2:" + l);
    IRQ_STATS st[1];
    ASSERT_EQ(irq_get_stats(st, 1, static_cast<int>(line), 1), 1);
    // One from the first edge and three from the loop. The count is of interrupts, not of handler
    // calls, of which there were five.
    EXPECT_EQ(st[0].dispatch_lo, 4u);
    EXPECT_EQ(st[0].dispatch_hi, 0u);
    EXPECT_EQ(st[0].enabled, 1u);
    EXPECT_EQ(st[0].flags, 2u);  // the masking handler is gone

    ASSERT_EQ(request_irq(line, IRQF_SHARED, h2, 12), 0);  // reuses slot 0
    EXPECT_EQ(irq_line_info(line)->slot[0].handler, h2);
    enable_irq(line, h2);
    // acking2 is disabled while h2 is still enabled, then h2 itself: the mask may follow only the
    // second call.
    disable_irq(line, acking2);
    EXPECT_TRUE(line_enabled(line));
    disable_irq(line, h2);
    EXPECT_FALSE(line_enabled(line));
    irq_reset_stats();
    ASSERT_EQ(irq_get_stats(st, 1, static_cast<int>(line), 1), 1);
    EXPECT_EQ(st[0].dispatch_lo, 0u);
    EXPECT_EQ(peritest::log(), "");
  });
}

INSTANTIATE_TEST_SUITE_P(Irq, DispatchTest, ::testing::Values(5u, 31u, 33u, 63u, 64u + 7, 96u + 20, 159u),
                         vtest::NumberName());

bool g_spurious_seen = false;
// Installed below as the kernel's irq_exit hook. The line is level-triggered and no handler quiets
// it, so without this it would interrupt again and again.
void drop_line_7(UINT line) {
  if (line == 7) {
    g_spurious_seen = true;
    peritest::rig().vics().set_line(7, false);  // the device withdraws its request
  }
}

TEST(Irq, SpuriousInterruptIsReportedAndCounted) {
  peritest::run([] {
    // Static storage keeps the table valid while its address is installed, until
    // kernel_set_hooks(nullptr) takes it out.
    static KERNEL_HOOKS hooks{};
    hooks.irq_exit = drop_line_7;
    kernel_set_hooks(&hooks);
    g_spurious_seen = false;
    vic_set_type(7, IRQ_TYPE_HIGH);
    ASSERT_EQ(request_irq(7, 0, h0, 0), 0);  // registered, not enabled
    // Unmasks the line in the controller without enabling the handler; enable_irq() would do both,
    // and the interrupt would no longer be spurious.
    ena_int(7);
    rig().vics().set_line(7, true);
    dly_tsk(1);
    kernel_set_hooks(nullptr);
    EXPECT_TRUE(g_spurious_seen);
    // The dispatcher flushed the log synchronously: the text is out already.
    EXPECT_EQ(peritest::captured(), "spurious interrupt on 7 ...!\r\n");
    IRQ_STATS st[1];
    irq_get_stats(st, 1, 7, 1);
    EXPECT_EQ(st[0].dispatch_lo, 1u);
    EXPECT_TRUE(line_enabled(7));  // the line stays as it was
  });
}

// ---- GPIO pin lines ------------------------------------------------------------------------------

int g_pin_calls = 0;
// Pin handler: acknowledges an edge; for a level it has the device drop
// its request (the pin back to its idle level).
struct PinCase {
  const char* name;
  uint32_t pin;
  int type;
  std::vector<int> levels;  // outside levels driven one after the other
  int expect;               // handler calls
};
// A handler receives only its argument, here the line, so the current row reaches it through this
// pointer, which is set before the interrupt is enabled.
const PinCase* g_pin_case = nullptr;

void pin_handler(uintptr_t line) {
  ++g_pin_calls;
  const PinCase& c = *g_pin_case;
  // The level goes away before the acknowledge, since a level still present would request again at
  // once.
  if (c.type == IRQ_TYPE_HIGH) peritest::rig().gpio().set_input(c.pin, false);
  if (c.type == IRQ_TYPE_LOW) peritest::rig().gpio().set_input(c.pin, true);
  ack_irq(static_cast<uint32_t>(line), 1);
}

void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class PinTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinTest, TriggerReachesHandlerThroughKernel) {
  const PinCase& c = GetParam();
  g_pin_case = &c;
  peritest::run([&] {
    gpio_init();
    g_pin_calls = 0;
    const uint32_t line = 64 + c.pin;
    gpio_config(c.pin, GPIO_MODE_INPUT);
    // The idle level: high for the low and falling types, low for the others. Starting from the
    // other level could trigger before the first step.
    rig().gpio().set_input(c.pin, c.type == IRQ_TYPE_LOW || c.type == IRQ_TYPE_FALLING);
    vic_set_type(line, c.type);
    ASSERT_EQ(request_irq(line, 0, pin_handler, line), 0);
    enable_irq(line, pin_handler);
    EXPECT_TRUE(line_enabled(line));
    for (int level : c.levels) {
      rig().gpio().set_input(c.pin, level != 0);
      dly_tsk(1);
    }
    EXPECT_EQ(g_pin_calls, c.expect);
    IRQ_STATS st[1];
    irq_get_stats(st, 1, static_cast<int>(line), 1);
    EXPECT_EQ(st[0].dispatch_lo, static_cast<uint32_t>(c.expect));
    // The cascade line itself never reaches its (empty) handler.
    const uint32_t cascade = c.pin < 32 ? 10 : c.pin < 64 ? 11 : 30;
    irq_get_stats(st, 1, static_cast<int>(cascade), 1);
    EXPECT_EQ(st[0].dispatch_lo, 0u);
    EXPECT_EQ(peritest::log(), "");
    // Disabled, the pin no longer interrupts.
    disable_irq(line, pin_handler);
    EXPECT_FALSE(line_enabled(line));
    for (int level : c.levels) {
      rig().gpio().set_input(c.pin, level != 0);
      dly_tsk(1);
    }
    EXPECT_EQ(g_pin_calls, c.expect);
  });
}

// Falling starts high, so 0, 1, 0, 1 holds two falling edges. In the high-level row the handler
// itself lowers the pin after the first 1, the 0 then changes nothing, and the second 1 makes the
// second call. Pins 0 and 63 are the first of bank 0 and the last of bank 1.
INSTANTIATE_TEST_SUITE_P(Irq, PinTest,
                         ::testing::Values(PinCase{"RisingBank0", 5, IRQ_TYPE_RISING, {1, 0, 1, 0}, 2},
                                           PinCase{"FallingBank1", 40, IRQ_TYPE_FALLING, {0, 1, 0, 1}, 2},
                                           PinCase{"BothEdgesBank2", 70, IRQ_TYPE_BOTH, {1, 0, 1}, 3},
                                           PinCase{"HighLevelBank1", 33, IRQ_TYPE_HIGH, {1, 0, 1}, 2},
                                           PinCase{"LowLevelBank2", 95, IRQ_TYPE_LOW, {0}, 1},
                                           PinCase{"RisingPin0", 0, IRQ_TYPE_RISING, {1}, 1},
                                           PinCase{"RisingPin63", 63, IRQ_TYPE_RISING, {1}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Irq, PinsOfTwoBanksAreServedLowestCascadeFirst) {
  peritest::run([] {
    gpio_init();
    g_calls.clear();
    for (uint32_t pin : {3u, 35u, 80u}) {
      gpio_config(pin, GPIO_MODE_INPUT);
      vic_set_type(64 + pin, IRQ_TYPE_RISING);
      ASSERT_EQ(request_irq(64 + pin, 0, acking, 64 + pin), 0);
      enable_irq(64 + pin, acking);
    }
    // With the CPU masked, all three edges can pile up first. They are raised from the highest pin
    // down, so the order of the calls comes from the decoder and not from arrival.
    cpu_irq_disable();
    rig().gpio().set_input(80, true);
    rig().gpio().set_input(35, true);
    rig().gpio().set_input(3, true);
    EXPECT_EQ(vic_pending_irq(), 67);
    // Delivers all three before it returns, which the next line relies on: it compares the record
    // without a delay.
    cpu_irq_enable();
    EXPECT_EQ(calls(), "ack:67 ack:99 ack:144");
  });
}

// ---- register level ------------------------------------------------------------------------------

struct TypeCase {
  int type;
  uint32_t sense, both, event;  // expected bits (1 set, 0 clear, 2 unchanged)
};

std::string case_name(const TypeCase& c) { return "type_" + std::to_string(c.type); }
VIREO_PARAM_PRINTER(TypeCase)

class TypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeTest, ProgramsControllerAndBank) {
  const TypeCase c = GetParam();
  peritest::run([&] {
    struct Target {
      // Registers are written through vbase and read back through base. The offsets differ between
      // controllers and banks, and bit is the line's place within its group: 62 - 32 = 30 and 44 -
      // 32 = 12.
      uint32_t line, vbase, base, sense, both, event, bit;
    };
    const Target targets[] = {
        {3, 0xd8003000u, kVic0, 0x24, 0x28, 0x2c, 3},
        {62, 0xd8010000u, kVic1, 0x24, 0x28, 0x2c, 30},
        {64 + 44, 0xd900a000u, kGpio[1], 0x08, 0x0c, 0x10, 12},
    };
    for (const Target& t : targets) {
      // Start from sense 0, both edges all set, event 0: a type that
      // changes nothing leaves exactly that.
      reg_write32(t.vbase + t.both, 0xffffffffu);
      vic_set_type(t.line, c.type);
      auto bit = [&](uint32_t off) { return (peek(t.base + off) >> t.bit) & 1u; };
      const uint32_t want[3] = {c.sense, c.both, c.event};
      const uint32_t got[3] = {bit(t.sense), bit(t.both), bit(t.event)};
      for (int i = 0; i < 3; ++i) {
        // Unchanged means the starting state: 1 in the both-edges register (i = 1), which was just
        // filled, and 0 in the other two.
        const uint32_t expect = want[i] == 2 ? (i == 1 ? 1u : 0u) : want[i];
        EXPECT_EQ(got[i], expect) << "line " << t.line << " register " << i;
      }
    }
  });
}

// Sense 1 is a level and 0 an edge; event 1 picks high or rising, 0 low or falling; both set means
// either edge. Types 5 and -1 are not recognised and must leave the registers as they were.
INSTANTIATE_TEST_SUITE_P(Irq, TypeTest,
                         ::testing::Values(TypeCase{IRQ_TYPE_RISING, 0, 0, 1}, TypeCase{IRQ_TYPE_FALLING, 0, 0, 0},
                                           TypeCase{IRQ_TYPE_BOTH, 0, 1, 0}, TypeCase{IRQ_TYPE_LOW, 1, 0, 0},
                                           TypeCase{IRQ_TYPE_HIGH, 1, 0, 1}, TypeCase{5, 2, 2, 2},
                                           TypeCase{-1, 2, 2, 2}),
                         vtest::CaseName());

TEST(Irq, SaveAndMaskRestoresExactlyTheEnabledLines) {
  peritest::run([] {
    vic_enable_mask(0, 0x00003005u);
    vic_enable_mask(1, 0x80000001u);
    uint32_t m1 = 0, m2 = 0;
    EXPECT_EQ(vic_save_and_mask(&m1, &m2), 0);
    // Other lines of the first controller may be enabled already, so only these four bits are
    // compared; the second controller is compared exactly.
    EXPECT_EQ(m1 & 0x00003005u, 0x00003005u);
    EXPECT_EQ(m2, 0x80000001u);
    EXPECT_EQ(vic_get_enabled(0), 0u);
    EXPECT_EQ(vic_get_enabled(1), 0u);
    EXPECT_EQ(vic_restore(&m1, &m2), 0);
    EXPECT_EQ(vic_get_enabled(0), m1);
    EXPECT_EQ(vic_get_enabled(1), m2);
    vic_disable_mask(1, 0x80000000u);
    EXPECT_EQ(vic_get_enabled(1), 1u);
    EXPECT_EQ(vic_get_enabled(2), 0u);
    vic_reset();
    for (uint32_t base : {kVic0, kVic1}) {
      EXPECT_EQ(peek(base + 0x10), 0u);
      EXPECT_EQ(peek(base + 0x24), 0u);
      EXPECT_EQ(peek(base + 0x2c), 0u);
      EXPECT_EQ(peek(base + 0x0c), 0u);
    }
  });
}

// The decoder on register states set directly (interrupts masked so that
// nothing is served meanwhile).
struct DecodeCase {
  uint32_t vic0, vic1, bank[3];
  int expect;
};

std::string case_name(const DecodeCase& c) {
  return "vic0_" + vtest::hex(c.vic0) + "_vic1_" + vtest::hex(c.vic1) + "_banks_" + vtest::hex(c.bank[0]) + "_" +
         vtest::hex(c.bank[1]) + "_" + vtest::hex(c.bank[2]);
}
VIREO_PARAM_PRINTER(DecodeCase)

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, LineToServe) {
  const DecodeCase c = GetParam();
  peritest::run([&] {
    cpu_irq_disable();
    // Level-high everywhere; soft-set registers hold the controller bits
    // (cascades come from the banks themselves).
    reg_write32(0xd8003000u + 0x10, 0xffffffffu);
    reg_write32(0xd8010000u + 0x10, 0xffffffffu);
    // The mask leaves out bits 10, 11 and 30, the cascade lines of the banks.
    reg_write32(0xd8003000u + 0x18, c.vic0 & 0xbffff3ffu);
    reg_write32(0xd8010000u + 0x18, c.vic1);
    for (unsigned b = 0; b < 3; ++b) {
      const uint32_t base = 0xd9009000u + (b == 0 ? 0 : b == 1 ? 0x1000u : 0x5000u);
      reg_write32(base + 0x08, 0xffffffffu);  // level
      reg_write32(base + 0x10, 0xffffffffu);  // high
      // Enables just the pins of the case; the loop after it drives the same pins high, so each of
      // them is pending.
      reg_write32(base + 0x14, c.bank[b]);
      for (unsigned pin = 0; pin < 32; ++pin) rig().gpio().set_input(b * 32 + pin, (c.bank[b] >> pin) & 1u);
    }
    // Cascade lines of banks with nothing enabled-pending stay low; force
    // the cascade bits the case asks for without pins by the soft register.
    const uint32_t cascades = c.vic0 & ~0xbffff3ffu;
    reg_write32(0xd8003000u + 0x18, (c.vic0 & 0xbffff3ffu) | cascades);
    EXPECT_EQ(vic_pending_irq(), c.expect);
    // The soft bits, the enables and the pins have to be cleared before interrupts are let in
    // again, or the forced lines would be served.
    reg_write32(0xd8003000u + 0x1c, 0xffffffffu);
    reg_write32(0xd8010000u + 0x1c, 0xffffffffu);
    reg_write32(0xd8003000u + 0x14, 0xffffffffu);
    reg_write32(0xd8010000u + 0x14, 0xffffffffu);
    for (unsigned pin = 0; pin < 96; ++pin) rig().gpio().set_input(pin, false);
    cpu_irq_enable();
  });
}

INSTANTIATE_TEST_SUITE_P(Irq, DecodeTest,
                         ::testing::Values(DecodeCase{0x00000c01u, 0, {1, 1, 0}, 0},
                                           DecodeCase{0x00000400u, 0x2u, {0, 0, 0}, 33},
                                           DecodeCase{0x00000400u, 0, {0x10u, 0, 0}, 68},
                                           DecodeCase{0x40000000u, 0, {0, 0, 0x80000000u}, 159},
                                           DecodeCase{0x40000800u, 0, {0, 0, 0x1u}, -1},
                                           DecodeCase{0, 0, {0, 0, 0}, -1}),
                         vtest::CaseName());

// ---- CPU mask ---------------------------------------------------------------------------------

TEST(Irq, CpuMaskDoesNotNest) {
  peritest::run([] {
    g_calls.clear();
    vic_set_type(20, IRQ_TYPE_RISING);
    ASSERT_EQ(request_irq(20, 0, acking, 20), 0);
    enable_irq(20, acking);
    cpu_irq_disable();
    cpu_irq_disable();
    EXPECT_EQ(arch_irq_masked(), 1);
    // The controller latches the edge while the CPU is masked, so it is delayed and not lost.
    rig().vics().pulse(20);
    (void)vic_get_enabled(0);  // a dispatch point: nothing is delivered while masked
    EXPECT_EQ(calls(), "");
    cpu_irq_enable();  // one enable undoes both disables, and delivers
    EXPECT_EQ(arch_irq_masked(), 0);
    EXPECT_EQ(calls(), "ack:20");
    EXPECT_EQ(in_isr(), 0);
  });
}

TEST(Irq, InIsrInHandlerContext) {
  peritest::run([] {
    // in_isr() gives 0 or 1 here, so a -1 left in place would show that the function did not run.
    int seen = -1;
    peritest::in_handler([&] { seen = in_isr(); });
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(in_isr(), 0);
  });
}

}  // namespace
