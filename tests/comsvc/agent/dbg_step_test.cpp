// The debugger's next-instruction tables on real instruction words (made
// with arm-none-eabi-as at the addresses below; the assembly is given with
// each case): every table row, conditions, memory-loaded targets and the
// Thumb BL/BLX pairs.
#include "src/comsvc/agent/dbg_step.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/param_name.h"

namespace {

// Target memory the loads read: word address -> word.
const std::map<uint32_t, uint32_t> kMemory = {
    {0x7000, 0x8800}, {0x7008, 0x8a01}, {0x71fc, 0x8d00}, {0x7108, 0x8e00},
    {0x7100, 0x8f01}, {0x9008, 0x8c00}, {0x900c, 0x9100},
};

int read_mem(uint32_t addr, uint32_t* value) {
  const auto it = kMemory.find(addr);
  if (it == kMemory.end()) return -1;
  *value = it->second;
  return 0;
}

dbg_cpu_view cpu_at(uint32_t pc) {
  dbg_cpu_view c{};
  c.r[0] = 0x7100;
  c.r[1] = 0x9000;
  c.r[2] = 3;
  c.r[3] = 0x8101;
  c.r[4] = 0x8200;
  c.r[5] = 0xa001;
  c.r[11] = 0x7200;
  c.r[13] = 0x7000;
  c.r[14] = 0x8400;
  c.r[15] = pc;
  c.cpsr = 0x13;  // SVC, carry clear
  c.spsr = 0x30;  // user mode, Thumb
  c.read32 = read_mem;
  return c;
}

struct Succ {
  uint32_t addr;
  int thumb;
};

struct StepCase {
  const char* text;  // the assembly
  uint32_t pc;
  uint32_t insn;
  int thumb;
  std::vector<Succ> want;
};

std::string case_name(const StepCase& c) { return std::string(c.thumb ? "thumb " : "arm ") + c.text; }
VIREO_PARAM_PRINTER(StepCase)

const StepCase kCases[] = {
    {"bx lr", 0x8000, 0xe12fff1e, 0, {{0x8400, 0}}},
    {"blx r3", 0x8004, 0xe12fff33, 0, {{0x8100, 1}}},
    {"blx imm", 0x8008, 0xfa000013, 0, {{0x805c, 1}}},
    {"b back", 0x800c, 0xeafffffb, 0, {{0x8000, 0}}},
    {"bl back", 0x8010, 0xebfffffa, 0, {{0x8000, 0}}},
    {"bne forward", 0x8014, 0x1a000001, 0, {{0x8018, 0}, {0x8020, 0}}},
    {"mov pc lr", 0x8018, 0xe1a0f00e, 0, {{0x8400, 0}}},
    {"add pc pc r2 lsl 2", 0x801c, 0xe08ff102, 0, {{0x8030, 0}}},
    {"ldr pc sp post 4", 0x8020, 0xe49df004, 0, {{0x8800, 0}}},
    {"ldr pc r1 8", 0x8024, 0xe591f008, 0, {{0x8c00, 0}}},
    {"ldmia sp r4 r5 pc", 0x8028, 0xe8bd8030, 0, {{0x8a00, 1}}},
    {"ldmdb fp r4 fp sp pc", 0x802c, 0xe91ba810, 0, {{0x8d00, 0}}},
    {"subs pc lr 4 from spsr", 0x8030, 0xe25ef004, 0, {{0x83fc, 1}}},
    {"add r0 r1 r2", 0x8034, 0xe0810002, 0, {{0x8038, 0}}},
    {"ldr r0 pc 4", 0x8038, 0xe59f0004, 0, {{0x803c, 0}}},
    {"moveq pc 0x1000", 0x803c, 0x03a0fa01, 0, {{0x8040, 0}, {0x1000, 0}}},
    {"ldmib r0 r1 pc", 0x8040, 0xe9908002, 0, {{0x8e00, 0}}},
    {"ldmda r0 r1 r2 pc", 0x8044, 0xe8108006, 0, {{0x8f00, 1}}},
    {"ldr pc r1 r2 lsl 2", 0x8048, 0xe791f102, 0, {{0x9100, 0}}},
    {"mvn pc 0", 0x804c, 0xe3e0f000, 0, {{0xfffffffc, 0}}},
    {"orr pc r1 1", 0x8050, 0xe381f001, 0, {{0x9000, 0}}},
    {"agent trap word", 0x8054, 0xe6000013, 0, {{0x8058, 0}}},
    {"rsb pc r0 0x2000", 0x8058, 0xe260fa02, 0, {{0xffffaf00, 0}}},
    {"bl self", 0x805c, 0xfffef7ff, 1, {{0x805c, 1}}},
    {"blx to arm", 0x8060, 0xefcef7ff, 1, {{0x8000, 0}}},
    {"mov pc r4", 0x8064, 0x477046a7, 1, {{0x8200, 1}}},
    {"bx lr", 0x8066, 0x47a84770, 1, {{0x8400, 0}}},
    {"blx r5", 0x8068, 0xd0f747a8, 1, {{0xa000, 1}}},
    {"beq back", 0x806a, 0xdc48d0f7, 1, {{0x806c, 1}, {0x805c, 1}}},
    {"bgt forward", 0x806c, 0xbd30dc48, 1, {{0x806e, 1}, {0x8100, 1}}},
    {"pop r4 r5 pc", 0x806e, 0xe7f4bd30, 1, {{0x8a00, 1}}},
    {"b back", 0x8070, 0x449fe7f4, 1, {{0x805c, 1}}},
    {"add pc r3", 0x8072, 0x1888449f, 1, {{0x10176, 1}}},
    {"adds r0 r1 r2", 0x8074, 0xbd001888, 1, {{0x8076, 1}}},
    {"pop pc to arm", 0x8076, 0x0000bd00, 1, {{0x8800, 0}}},
};

class StepTable : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepTable, Successors) {
  const StepCase& c = GetParam();
  const dbg_cpu_view cpu = cpu_at(c.pc);
  uint32_t addr[2] = {0, 0};
  int thumb[2] = {-1, -1};
  const int n = dbg_successors(c.insn, c.thumb, &cpu, addr, thumb);
  ASSERT_EQ(n, static_cast<int>(c.want.size()));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(addr[i], c.want[static_cast<size_t>(i)].addr) << "successor " << i;
    EXPECT_EQ(thumb[i], c.want[static_cast<size_t>(i)].thumb) << "successor " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Dbg, StepTable, ::testing::ValuesIn(kCases), vtest::CaseName());

// Every condition other than "always" keeps both successors of an ARM
// branch; the unconditional space (BLX immediate) only the target.
TEST(DbgStep, ArmConditionsKeepTheFallThrough) {
  const dbg_cpu_view cpu = cpu_at(0x8010);
  for (uint32_t cond = 0; cond < 0xe; ++cond) {
    uint32_t addr[2];
    int thumb[2];
    const uint32_t bl = (cond << 28) | 0x0bfffffau;
    ASSERT_EQ(dbg_successors(bl, 0, &cpu, addr, thumb), 2) << "condition " << cond;
    EXPECT_EQ(addr[0], 0x8014u);
    EXPECT_EQ(addr[1], 0x8000u);
  }
}

// A load whose word cannot be read keeps only the sequential successor.
TEST(DbgStep, UnreadableLoadKeepsTheSequentialSuccessor) {
  dbg_cpu_view cpu = cpu_at(0x8024);
  cpu.r[1] = 0x5000;  // ldr pc, [r1, #8] from nowhere
  uint32_t addr[2];
  int thumb[2];
  ASSERT_EQ(dbg_successors(0xe591f008u, 0, &cpu, addr, thumb), 1);
  EXPECT_EQ(addr[0], 0x8028u);
  cpu.read32 = nullptr;
  ASSERT_EQ(dbg_successors(0xe8bd8030u, 0, &cpu, addr, thumb), 1);
  EXPECT_EQ(addr[0], 0x8028u);
}

TEST(DbgStep, SequentialSuccessors) {
  EXPECT_EQ(dbg_sequential(0xe1a00000u, 0, 0x100), 0x104u);
  EXPECT_EQ(dbg_sequential(0x46c0u, 1, 0x100), 0x102u);
  EXPECT_EQ(dbg_sequential(0xfffef7ffu, 1, 0x100), 0x104u);  // first half of a BL pair
  EXPECT_EQ(dbg_sequential(0xf7fffffeu, 1, 0x100), 0x102u);  // second half alone
}

TEST(DbgStep, BitCounts) {
  for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(dbg_bit_count[v], __builtin_popcount(v)) << v;
}

}  // namespace
