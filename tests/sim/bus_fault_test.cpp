// A firmware pointer that runs off DRAM: the core takes a data abort at the
// bus address the pointer stands for and halts when the handler returns;
// the host program goes on.
#include <gtest/gtest.h>

#include "sim/core/machine.h"

namespace {

unsigned g_excno = ~0u;
uint32_t g_fault = 0;
int g_calls = 0;

TEST(BusFault, AnAccessOutsideDramIsADataAbortOfTheCore) {
  struct Row {
    const char* what;
    std::ptrdiff_t offset;  // from DRAM's first byte
    bool write;
    uint32_t bus;
  } rows[] = {
      {"the byte after DRAM", std::ptrdiff_t{sim::Dram::kSize}, false, 0xc8000000u},
      {"a word 1 MiB after DRAM", std::ptrdiff_t{sim::Dram::kSize} + (1 << 20), true, 0xc8100000u},
      {"a word before DRAM", -64, false, 0xbfffffc0u},
      {"200 MiB after DRAM", std::ptrdiff_t{sim::Dram::kSize} + (200 << 20), false, 0xd4800000u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    sim::Machine m;
    m.make_current();
    g_excno = ~0u;
    g_fault = 0;
    g_calls = 0;
    static const Row* row;
    static volatile bool after;
    row = &r;
    after = false;
    m.power_on([] {
      // The operating system's exception entry (the vectors are set up
      // after reset), returning as a handler that does not halt would.
      sim::Machine::current()->cpu().vectors().exception = [](unsigned excno, const sim::ExcFrame& f) {
        g_excno = excno;
        g_fault = f.fault_address;
        ++g_calls;
      };
      volatile uint8_t* p = sim::Machine::current()->dram().data() + row->offset;
      if (row->write)
        *reinterpret_cast<volatile uint32_t*>(p) = 0x12345678u;
      else
        (void)*p;
      after = true;  // never: the access is not made again
    });
    EXPECT_EQ(m.run_for(sim::kSec), sim::RunResult::Halted);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_excno, sim::kExcDataAbort);
    EXPECT_EQ(g_fault, r.bus) << std::hex << g_fault;
    EXPECT_FALSE(after);
    m.power_cut();
  }
}

}  // namespace
