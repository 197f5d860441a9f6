// Fatal exceptions and division traps: banner, register dump, flushed log
// and a halted machine.
#include "src/base/exception.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cmath>
#include <string>
#include <vector>

#include "sim/core/machine.h"
#include "src/arch/arch.h"
#include "src/comsvc/fault.h"
#include "src/base/printk.h"
#include "tests/init/init_rig.h"

namespace {

// Registers of a known frame, as the exception entry would save them.
sim::ExcFrame known_frame() {
  sim::ExcFrame f;
  // Each register holds 0x1000 plus its number, so a swapped register shows in the dump: r11
  // prints as fp 0000100b and r12 as ip 0000100c.
  for (unsigned i = 0; i < 13; ++i) f.r[i] = 0x1000u + i;
  f.sp = 0xc0a00ff0u;
  f.lr = 0xc0123456u;
  f.pc = 0xc0123460u;
  return f;
}

// Raises an exception as the core would: the status register at that point becomes the SPSR.
void raise(unsigned excno) { sim::Machine::current()->cpu().raise_exception(excno, known_frame()); }

// The dump of known_frame(), highest registers first. Its seven lines follow the banner directly.
const std::vector<std::string> kKnownDump = {
    "Oops: CPU Exception!",
    "pc : [<c0123460>]    lr : [<c0123456>]",
    "sp : c0a00ff0  ip : 0000100c  fp : 0000100b",
    "r10: 0000100a  r9 : 00001009  r8 : 00001008",
    "r7 : 00001007  r6 : 00001006  r5 : 00001005",
    "r4 : 00001004  r3 : 00001003  r2 : 00001002",
    "r1 : 00001001  r0 : 00001000",
};

struct FatalCase {
  const char* name;
  std::function<void()> trigger;
  std::string banner;
  // Used only to tell the aborts, which print one line more, from the other cases.
  unsigned area;
  std::vector<std::string> regs;  // the dump's register lines (empty: not checked)
};

TEST(Exception, FatalPathsPrintBannerDumpAndHalt) {
  // The division traps have no saved frame, so their dumps show zeros except for the operands in
  // r0 and r1: 1234 is 000004d2, 1.0f is 3f800000 and -0.0f is 80000000.
  const std::vector<FatalCase> cases = {
      {"undefined instruction",
       [] { arch_undefined_instruction(); },
       "--- ARM UNDEFINED INSTRUCTION EXCEPTION ---",
       EXC_AREA_UNDEF,
       {}},
      {"data abort: nothing answers",
       [] { (void)reg_read32(0xdaf00000u); },
       "--- ARM ABORT EXCEPTION ---",
       EXC_AREA_DABT,
       {}},
      {"data abort on a write to read-only vectors",
       [] { reg_write32(0xc0100000u, 1); },
       "--- ARM ABORT EXCEPTION ---",
       EXC_AREA_DABT,
       {}},
      {"SWI", [] { raise(sim::kExcSwi); }, "--- ARM SWI EXCEPTION ---", EXC_AREA_SWI, kKnownDump},
      {"prefetch abort", [] { raise(sim::kExcPrefetchAbort); }, "--- ARM PREFETCH EXCEPTION ---", EXC_AREA_PABT,
       kKnownDump},
      {"reserved", [] { raise(sim::kExcReserved); }, "--- ARM RESERVED EXCEPTION ---", EXC_AREA_RESERVED, kKnownDump},
      {"abort with known registers", [] { raise(sim::kExcDataAbort); }, "--- ARM ABORT EXCEPTION ---", EXC_AREA_DABT,
       kKnownDump},
      {"integer division by zero",
       [] { (void)div_u32(1234, 0); },
       "--- DIV0 Trapped! ---",
       EXC_AREA_DIV0,
       {"Oops: CPU Exception!", "pc : [<00000000>]    lr : [<00000000>]", "sp : 00000000  ip : 00000000  fp : 00000000",
        "r10: 00000000  r9 : 00000000  r8 : 00000000", "r7 : 00000000  r6 : 00000000  r5 : 00000000",
        "r4 : 00000000  r3 : 00000000  r2 : 00000000", "r1 : 00000000  r0 : 000004d2"}},
      {"signed remainder by zero", [] { (void)mod_s32(-1, 0); }, "--- DIV0 Trapped! ---", EXC_AREA_DIV0, {}},
      {"floating-point division by zero",
       [] {
         // Without this step the division would return an infinity and the task would run on.
         trap_setup();  // main_task's step: the exception enabled, the diagnostics' handler installed
         (void)div_f32(1.0f, -0.0f);
       },
       "--- FP DIV0 Trapped! ---",
       EXC_AREA_FPDIV0,
       {"Oops: CPU Exception!", "pc : [<00000000>]    lr : [<00000000>]", "sp : 00000000  ip : 00000000  fp : 00000000",
        "r10: 00000000  r9 : 00000000  r8 : 00000000", "r7 : 00000000  r6 : 00000000  r5 : 00000000",
        "r4 : 00000000  r3 : 00000000  r2 : 00000000", "r1 : 80000000  r0 : 3f800000"}},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool after = false;
    // A new machine for each case, since the one before ended halted.
    initrig::StartupRig rig;
    const sim::RunResult r = rig.run([&] {
      // If this fails, the body returns early and the run ends as Condition, so the Halted check
      // below fails too.
      ASSERT_EQ(exc_handlers_install(), E_OK);
      c.trigger();
      after = true;  // never reached
    });
    EXPECT_EQ(r, sim::RunResult::Halted);
    EXPECT_FALSE(after);
    EXPECT_TRUE(rig.machine().cpu().irq_masked());
    // Everything reached the console before the halt (nothing flushed by the test).
    const std::vector<std::string> ls = initrig::lines(initrig::console_text());
    // Lines printed before the banner are allowed; the offsets below count from b.
    const int b = initrig::find_line(ls, c.banner);
    ASSERT_GE(b, 0) << initrig::console_text();
    // Aborts add the fault address and status before the task.
    const std::size_t extra = (c.area == EXC_AREA_DABT || c.area == EXC_AREA_PABT) ? 1 : 0;
    // The banner, seven register lines, flags, mode and task make 11 lines, or 12 for an abort.
    // The exact size also shows that nothing is printed after the task line.
    ASSERT_EQ(ls.size(), static_cast<std::size_t>(b) + 11 + extra) << initrig::console_text();
    if (extra) {
      // rfind with position 0 is a prefix test. The fault address takes b + 10 and pushes the task
      // line to b + 11.
      EXPECT_EQ(ls[b + 10].rfind("fault address: ", 0), 0u) << ls[b + 10];
    }
    EXPECT_EQ(ls[b + 1], "Oops: CPU Exception!");
    // A full list covers b + 1 to b + 7; an empty one compares nothing.
    for (std::size_t i = 0; i < c.regs.size(); ++i) EXPECT_EQ(ls[b + 1 + i], c.regs[i]);
    EXPECT_EQ(ls[b + 8].rfind("Flags: ", 0), 0u) << ls[b + 8];
    // Raised from a task in supervisor mode.
    EXPECT_EQ(ls[b + 9], "IRQs on  FIQs off  Mode SVC_32");  // a task: IRQs on, FIQs not used
    EXPECT_EQ(ls[b + 10 + extra].rfind("task: ", 0), 0u) << ls[b + 10 + extra];
    // The trigger runs inside the rig's start-up task, so the dump has to name a task.
    EXPECT_NE(ls[b + 10 + extra], "task: none (handler or start-up)");
  }
}

void dump(const std::vector<uint32_t>& area) {
  cpu_regs r;
  // Copies sizeof r.w bytes, so area must hold at least that many; the caller passes 64 words.
  std::memcpy(r.w, area.data(), sizeof r.w);
  cpu_regs_dump(&r);
}

TEST(Exception, DumpDecodesStatusRegister) {
  std::vector<uint32_t> area(64, 0);
  // Word 16 is the status register, after r0 to r12 in words 0 to 12 and sp, lr and pc in 13 to
  // 15.
  area[16] = 0x600000d3u;  // Z and C, I and F masked, supervisor mode
  initrig::StartupRig rig;
  ASSERT_EQ(rig.run([&] {
    dump(area);
    area[16] = 0x9000001fu;  // N and V, interrupts on, system mode
    dump(area);
    // No condition flags, both interrupts on, abort mode (0x17).
    area[16] = 0x00000017u;
    dump(area);
    // Nothing halts here, so the test has to flush the log itself before it reads the text.
    printk_flush();
  }),
            sim::RunResult::Condition);
  const std::vector<std::string> ls = initrig::lines(initrig::console_text());
  // Three dumps of nine lines, with no banner or task line. Dump k, from 0, has its flags at 9k +
  // 7 and its mode at 9k + 8. A capital letter means the flag is set.
  ASSERT_EQ(ls.size(), 27u);
  EXPECT_EQ(ls[7], "Flags: nZCv");
  EXPECT_EQ(ls[8], "IRQs off  FIQs off  Mode SVC_32");
  EXPECT_EQ(ls[16], "Flags: NzcV");
  EXPECT_EQ(ls[17], "IRQs on  FIQs on  Mode SYS_32");
  EXPECT_EQ(ls[26], "IRQs on  FIQs on  Mode ABT_32");
}

TEST(Exception, ResetExceptionOnlyPrintsItsLine) {
  initrig::StartupRig rig;
  ASSERT_EQ(rig.run([] {
    ASSERT_EQ(exc_handlers_install(), E_OK);
    raise(sim::kExcReset);
    printk_flush();
  }),
            sim::RunResult::Condition);
  // Comparing the whole output shows that no register dump follows, and the Condition result that
  // the task went on after the exception.
  EXPECT_EQ(initrig::lines(initrig::console_text()), std::vector<std::string>{"--- ARM RESET EXCEPTION ---"});
}

TEST(Exception, SavedAreaHoldsTheFrame) {
  initrig::StartupRig rig;
  ASSERT_EQ(rig.run([] {
    exc_handlers_install();
    raise(sim::kExcSwi);
  }),
            sim::RunResult::Halted);
  const sim::ExcFrame f = known_frame();
  for (unsigned i = 0; i < 13; ++i) EXPECT_EQ(exc_dump_area[EXC_AREA_SWI][i], f.r[i]);
  EXPECT_EQ(exc_dump_area[EXC_AREA_SWI][13], f.sp);
  EXPECT_EQ(exc_dump_area[EXC_AREA_SWI][14], f.lr);
  EXPECT_EQ(exc_dump_area[EXC_AREA_SWI][15], f.pc);
  // The low five bits are the mode; 0x13 is supervisor, in which the task was running.
  EXPECT_EQ(exc_dump_area[EXC_AREA_SWI][16] & 0x1fu, 0x13u);
}

TEST(Exception, FloatDivisionUnarmedGivesIeeeResultAndTheStickyFlag) {
  // The trap state is global and outlives a test, so this test disarms it both first and last.
  fp_div0_trap_arm(0);
  // Clears the five sticky flags, so that the flag seen below can only come from the division by
  // zero.
  fp_status_set(0x1fu, 0);
  EXPECT_EQ(div_f32(6.0f, 3.0f), 2.0f);
  EXPECT_EQ(fp_status_get() & FP_STATUS_DZC, 0u);
  EXPECT_EQ(div_f32(1.0f, 0.0f), INFINITY);
  EXPECT_EQ(fp_status_get() & FP_STATUS_DZC, FP_STATUS_DZC);
  // Enabled without a handler, or a handler with the exception disabled:
  // still the IEEE result.
  fp_status_set(FP_STATUS_ENABLES, FP_STATUS_DZE);
  // Trapping takes both the enable bit and a handler. Here only the bit is set; at the next
  // division only the handler is.
  EXPECT_EQ(div_f32(-1.0f, 0.0f), -INFINITY);
  fp_status_set(FP_STATUS_ENABLES, 0);
  fp_sigfpe_install(diag_sigfpe_handler);
  EXPECT_EQ(div_f32(-1.0f, 0.0f), -INFINITY);
  fp_div0_trap_arm(0);
}

TEST(Exception, TrapSetupEnablesOnlyTheDivisionByZeroException) {
  fp_div0_trap_arm(0);
  fp_status_set(FP_STATUS_ENABLES, 0x1f00u);  // everything on before
  trap_setup();
  // Of the five enable bits set above, only bit 9, division by zero, is left.
  EXPECT_EQ(fp_status_get() & FP_STATUS_ENABLES, 0x200u);
  EXPECT_TRUE(fp_div0_trap_armed());
  fp_div0_trap_arm(0);
  EXPECT_FALSE(fp_div0_trap_armed());
}

TEST(Exception, DivisionHelpers) {
  struct Case {
    int32_t a, b, q, r;
  };
  // Quotients round toward zero and remainders take the dividend's sign: -7 / 2 is -3, remainder
  // -1. INT_MIN / -1 would be 2147483648, which does not fit, so the helpers return INT_MIN and 0,
  // where the plain C++ operators are undefined.
  const std::vector<Case> signed_cases = {
      {7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {INT_MIN, -1, INT_MIN, 0}, {INT_MIN, 1, INT_MIN, 0}, {0, 5, 0, 0},
  };
  for (const Case& c : signed_cases) {
    EXPECT_EQ(div_s32(c.a, c.b), c.q) << c.a << "/" << c.b;
    EXPECT_EQ(mod_s32(c.a, c.b), c.r) << c.a << "%" << c.b;
  }
  // Read as signed, this dividend would be -1 and the quotient 0, so the row proves an unsigned
  // division.
  EXPECT_EQ(div_u32(0xffffffffu, 16), 0x0fffffffu);
  EXPECT_EQ(mod_u32(0xffffffffu, 16), 15u);
}

}  // namespace
