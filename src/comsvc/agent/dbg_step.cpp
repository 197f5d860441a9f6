// The debugger's next-instruction tables for ARM and Thumb (see dbg_step.h).
#include "src/comsvc/agent/dbg_step.h"

extern "C" {

namespace {

constexpr uint32_t kCondAlways = 0xeu;
constexpr uint32_t kCpsrC = 1u << 29;
constexpr uint32_t kCpsrT = 1u << 5;
constexpr uint32_t kModeUser = 0x10u;

int32_t sign_extend(uint32_t v, unsigned bits) {
  const uint32_t m = 1u << (bits - 1);
  return static_cast<int32_t>((v ^ m) - m);
}

// An ARM branch decision from its condition field.
int arm_result(uint32_t insn) { return (insn >> 28) >= kCondAlways ? DBG_NEXT_TARGET : DBG_NEXT_BOTH; }

// Register value as an ARM instruction reads it (pc reads 8 ahead, 12 when
// the instruction also shifts by a register).
uint32_t arm_reg(const dbg_cpu_view* cpu, uint32_t n, uint32_t pc_ahead = 8) {
  return n == 15 ? cpu->r[15] + pc_ahead : cpu->r[n];
}

uint32_t thumb_reg(const dbg_cpu_view* cpu, uint32_t n) { return n == 15 ? cpu->r[15] + 4 : cpu->r[n]; }

uint32_t ror(uint32_t v, uint32_t n) {
  n &= 31;
  return n ? (v >> n) | (v << (32 - n)) : v;
}

// ---- ARM handlers --------------------------------------------------------------------------

int arm_bx(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  const uint32_t v = arm_reg(cpu, insn & 0xf);
  *thumb = static_cast<int>(v & 1u);
  *target = v & ~1u;
  return arm_result(insn);
}

int arm_blx_imm(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  const int32_t off = sign_extend(insn & 0xffffffu, 24) * 4 + static_cast<int32_t>((insn >> 23) & 2u);
  *target = cpu->r[15] + 8 + static_cast<uint32_t>(off);
  *thumb = 1;
  return DBG_NEXT_TARGET;
}

int arm_branch(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  *target = cpu->r[15] + 8 + static_cast<uint32_t>(sign_extend(insn & 0xffffffu, 24) * 4);
  *thumb = 0;
  return arm_result(insn);
}

// The second operand of a data-processing instruction and its carry.
uint32_t arm_operand2(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* carry) {
  const uint32_t c_in = (cpu->cpsr & kCpsrC) ? 1u : 0u;
  *carry = c_in;
  if (insn & (1u << 25)) {
    const uint32_t rot = ((insn >> 8) & 0xfu) * 2;
    const uint32_t v = ror(insn & 0xffu, rot);
    if (rot) *carry = v >> 31;
    return v;
  }
  const bool by_reg = (insn & 0x10u) != 0;
  const uint32_t rm = arm_reg(cpu, insn & 0xf, by_reg ? 12 : 8);
  const uint32_t type = (insn >> 5) & 3u;
  uint32_t amount = by_reg ? arm_reg(cpu, (insn >> 8) & 0xf, 12) & 0xffu : (insn >> 7) & 0x1fu;
  if (!by_reg && amount == 0 && type != 0) amount = type == 3 ? 0 : 32;  // LSR/ASR #32, RRX
  switch (type) {
    case 0:  // LSL
      if (amount == 0) return rm;
      if (amount < 32) {
        *carry = (rm >> (32 - amount)) & 1u;
        return rm << amount;
      }
      *carry = amount == 32 ? rm & 1u : 0;
      return 0;
    case 1:  // LSR
      if (amount == 0) return rm;
      if (amount < 32) {
        *carry = (rm >> (amount - 1)) & 1u;
        return rm >> amount;
      }
      *carry = amount == 32 ? rm >> 31 : 0;
      return 0;
    case 2:  // ASR
      if (amount == 0) return rm;
      if (amount < 32) {
        *carry = (rm >> (amount - 1)) & 1u;
        return static_cast<uint32_t>(static_cast<int32_t>(rm) >> amount);
      }
      *carry = rm >> 31;
      return (rm >> 31) ? 0xffffffffu : 0;
    default:  // ROR, RRX
      if (!by_reg && ((insn >> 7) & 0x1fu) == 0) {
        *carry = rm & 1u;
        return (c_in << 31) | (rm >> 1);
      }
      if (amount == 0) return rm;
      *carry = ror(rm, amount) >> 31;
      return ror(rm, amount);
  }
}

// Data-processing opcodes (instruction bits 21-24).
enum arm_dp_op : uint32_t {
  ARM_DP_AND = 0x0,
  ARM_DP_EOR = 0x1,
  ARM_DP_SUB = 0x2,
  ARM_DP_RSB = 0x3,
  ARM_DP_ADD = 0x4,
  ARM_DP_ADC = 0x5,
  ARM_DP_SBC = 0x6,
  ARM_DP_RSC = 0x7,
  ARM_DP_ORR = 0xc,
  ARM_DP_MOV = 0xd,
  ARM_DP_BIC = 0xe,
  ARM_DP_MVN = 0xf,
};

int arm_data_pc(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  uint32_t shifter_carry = 0;
  const uint32_t op2 = arm_operand2(insn, cpu, &shifter_carry);
  const bool by_reg = !(insn & (1u << 25)) && (insn & 0x10u);
  const uint32_t rn = arm_reg(cpu, (insn >> 16) & 0xf, by_reg ? 12 : 8);
  const uint32_t c = (cpu->cpsr & kCpsrC) ? 1u : 0u;
  uint32_t v = 0;
  switch ((insn >> 21) & 0xfu) {
    case ARM_DP_AND: v = rn & op2; break;
    case ARM_DP_EOR: v = rn ^ op2; break;
    case ARM_DP_SUB: v = rn - op2; break;
    case ARM_DP_RSB: v = op2 - rn; break;
    case ARM_DP_ADD: v = rn + op2; break;
    case ARM_DP_ADC: v = rn + op2 + c; break;
    case ARM_DP_SBC: v = rn - op2 - (1u - c); break;
    case ARM_DP_RSC: v = op2 - rn - (1u - c); break;
    case ARM_DP_ORR: v = rn | op2; break;
    case ARM_DP_MOV: v = op2; break;
    case ARM_DP_BIC: v = rn & ~op2; break;
    default: v = ~op2; break;  // ARM_DP_MVN
  }
  // With the S bit a privileged mode returns to the saved status's state.
  const bool from_spsr = (insn & (1u << 20)) && (cpu->cpsr & 0x1fu) != kModeUser;
  *thumb = from_spsr && (cpu->spsr & kCpsrT) ? 1 : 0;
  *target = v & (*thumb ? ~1u : ~3u);
  return arm_result(insn);
}

int arm_ldr_pc(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  const uint32_t base = arm_reg(cpu, (insn >> 16) & 0xf);
  uint32_t off = 0;
  if (insn & (1u << 25)) {
    uint32_t unused = 0;
    // A scaled register offset has the shifter's form with an immediate
    // amount (bit 4 clear).
    off = arm_operand2(insn & ~(1u << 25) & ~0x10u, cpu, &unused);
  } else {
    off = insn & 0xfffu;
  }
  const uint32_t indexed = (insn & (1u << 23)) ? base + off : base - off;
  const uint32_t addr = (insn & (1u << 24)) ? indexed : base;
  uint32_t word = 0;
  if (!cpu->read32 || cpu->read32(addr & ~3u, &word) != 0) return DBG_NEXT_SEQ;
  *thumb = static_cast<int>(word & 1u);
  *target = word & ~1u;
  return arm_result(insn);
}

int arm_ldm_pc(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  const uint32_t n = dbg_bit_count[insn & 0xffu] + dbg_bit_count[(insn >> 8) & 0xffu];
  const uint32_t base = cpu->r[(insn >> 16) & 0xf];
  const bool up = (insn & (1u << 23)) != 0;
  const bool before = (insn & (1u << 24)) != 0;
  // The pc is the highest register, so its word is the last of the block.
  const uint32_t start = up ? base + (before ? 4u : 0u) : base - 4u * n + (before ? 0u : 4u);
  uint32_t word = 0;
  if (!cpu->read32 || cpu->read32(start + 4u * (n - 1), &word) != 0) return DBG_NEXT_SEQ;
  const bool privileged = (cpu->cpsr & 0x1fu) != kModeUser;
  if ((insn & (1u << 22)) && privileged) {
    *thumb = (cpu->spsr & kCpsrT) ? 1 : 0;
    *target = word & (*thumb ? ~1u : ~3u);
  } else {
    *thumb = static_cast<int>(word & 1u);
    *target = word & ~1u;
  }
  return arm_result(insn);
}

// ---- Thumb handlers ------------------------------------------------------------------------

int bl_offset(uint32_t insn) {
  return sign_extend(insn & 0x7ffu, 11) * 4096 + static_cast<int32_t>(((insn >> 16) & 0x7ffu) * 2);
}

int thumb_bl(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  *target = cpu->r[15] + 4 + static_cast<uint32_t>(bl_offset(insn));
  *thumb = 1;
  return DBG_NEXT_TARGET;
}

int thumb_blx(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  *target = (cpu->r[15] + 4 + static_cast<uint32_t>(bl_offset(insn))) & ~3u;
  *thumb = 0;
  return DBG_NEXT_TARGET;
}

int thumb_mov_pc(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  *target = thumb_reg(cpu, (insn >> 3) & 0xfu) & ~1u;
  *thumb = 1;
  return DBG_NEXT_TARGET;
}

int thumb_bx(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  const uint32_t v = thumb_reg(cpu, (insn >> 3) & 0xfu);
  *thumb = static_cast<int>(v & 1u);
  *target = v & ~1u;
  return DBG_NEXT_TARGET;
}

int thumb_bcond(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  *target = cpu->r[15] + 4 + static_cast<uint32_t>(sign_extend(insn & 0xffu, 8) * 2);
  *thumb = 1;
  return DBG_NEXT_BOTH;
}

int thumb_pop_pc(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  uint32_t word = 0;
  const uint32_t at = cpu->r[13] + 4u * dbg_bit_count[insn & 0xffu];
  if (!cpu->read32 || cpu->read32(at, &word) != 0) return DBG_NEXT_SEQ;
  *thumb = static_cast<int>(word & 1u);
  *target = word & ~1u;
  return DBG_NEXT_TARGET;
}

int thumb_b(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  *target = cpu->r[15] + 4 + static_cast<uint32_t>(sign_extend(insn & 0x7ffu, 11) * 2);
  *thumb = 1;
  return DBG_NEXT_TARGET;
}

int thumb_add_pc(uint32_t insn, const dbg_cpu_view* cpu, uint32_t* target, int* thumb) {
  *target = (cpu->r[15] + 4 + thumb_reg(cpu, (insn >> 3) & 0xfu)) & ~1u;
  *thumb = 1;
  return DBG_NEXT_TARGET;
}

}  // namespace

const uint8_t dbg_bit_count[256] = {
#define B2(n) n, n + 1, n + 1, n + 2
#define B4(n) B2(n), B2(n + 1), B2(n + 1), B2(n + 2)
#define B6(n) B4(n), B4(n + 1), B4(n + 1), B4(n + 2)
    B6(0), B6(1), B6(1), B6(2)
#undef B6
#undef B4
#undef B2
};

const dbg_next_entry dbg_next_arm[] = {
    {0x0ffffff0u, 0x012fff10u, arm_bx},      {0x0ffffff0u, 0x012fff30u, arm_bx},
    {0xfe000000u, 0xfa000000u, arm_blx_imm}, {0x0f000000u, 0x0a000000u, arm_branch},
    {0x0f000000u, 0x0b000000u, arm_branch},  {0x0de0f000u, 0x0000f000u, arm_data_pc},
    {0x0de0f000u, 0x0020f000u, arm_data_pc}, {0x0de0f000u, 0x0040f000u, arm_data_pc},
    {0x0de0f000u, 0x0060f000u, arm_data_pc}, {0x0de0f000u, 0x0080f000u, arm_data_pc},
    {0x0de0f000u, 0x00a0f000u, arm_data_pc}, {0x0de0f000u, 0x00c0f000u, arm_data_pc},
    {0x0de0f000u, 0x00e0f000u, arm_data_pc}, {0x0de0f000u, 0x0180f000u, arm_data_pc},
    {0x0de0f000u, 0x01a0f000u, arm_data_pc}, {0x0de0f000u, 0x01c0f000u, arm_data_pc},
    {0x0de0f000u, 0x01e0f000u, arm_data_pc}, {0x0c10f000u, 0x0410f000u, arm_ldr_pc},
    {0x0e108000u, 0x08108000u, arm_ldm_pc},
};
const unsigned dbg_next_arm_count = sizeof dbg_next_arm / sizeof dbg_next_arm[0];

const dbg_next_entry dbg_next_thumb[] = {
    {0xf800f800u, 0xf800f000u, thumb_bl}, {0xf800f800u, 0xe800f000u, thumb_blx}, {0xff87u, 0x4687u, thumb_mov_pc},
    {0xff00u, 0x4700u, thumb_bx},         {0xff87u, 0x4780u, thumb_bx},          {0xff00u, 0xd000u, thumb_bcond},
    {0xff00u, 0xd100u, thumb_bcond},      {0xff00u, 0xd200u, thumb_bcond},       {0xff00u, 0xd300u, thumb_bcond},
    {0xff00u, 0xd400u, thumb_bcond},      {0xff00u, 0xd500u, thumb_bcond},       {0xff00u, 0xd600u, thumb_bcond},
    {0xff00u, 0xd700u, thumb_bcond},      {0xff00u, 0xd800u, thumb_bcond},       {0xff00u, 0xd900u, thumb_bcond},
    {0xff00u, 0xda00u, thumb_bcond},      {0xff00u, 0xdb00u, thumb_bcond},       {0xff00u, 0xdc00u, thumb_bcond},
    {0xff00u, 0xdd00u, thumb_bcond},      {0xff00u, 0xbd00u, thumb_pop_pc},      {0xf800u, 0xe000u, thumb_b},
    {0xff87u, 0x4487u, thumb_add_pc},
};
const unsigned dbg_next_thumb_count = sizeof dbg_next_thumb / sizeof dbg_next_thumb[0];

uint32_t dbg_sequential(uint32_t insn, int thumb, uint32_t pc) {
  if (!thumb) return pc + 4;
  return (insn & 0xf800u) == 0xf000u ? pc + 4 : pc + 2;
}

int dbg_successors(uint32_t insn, int thumb, const dbg_cpu_view* cpu, uint32_t addr[2], int is_thumb[2]) {
  const dbg_next_entry* table = thumb ? dbg_next_thumb : dbg_next_arm;
  const unsigned count = thumb ? dbg_next_thumb_count : dbg_next_arm_count;
  // Thumb entries with a 16-bit mask look at the halfword alone.
  int result = DBG_NEXT_SEQ;
  uint32_t target = 0;
  int target_thumb = thumb;
  for (unsigned i = 0; i < count; ++i) {
    if ((insn & table[i].mask) != table[i].value) continue;
    result = table[i].handler(insn, cpu, &target, &target_thumb);
    break;
  }
  int n = 0;
  if (result != DBG_NEXT_TARGET) {
    addr[n] = dbg_sequential(insn, thumb, cpu->r[15]);
    is_thumb[n++] = thumb;
  }
  if (result != DBG_NEXT_SEQ) {
    addr[n] = target;
    is_thumb[n++] = target_thumb;
  }
  return n;
}

}  // extern "C"
