// Infrared remote frame decoders.
#include "src/drivers/ir/ir_decode.h"

namespace {

bool in(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

uint32_t cur() { return ir_pulse(ir_ring_read_index()); }
uint32_t nxt() { return ir_pulse((ir_ring_read_index() + 1) % IR_RING_SIZE); }

int fail(uint32_t* code) {
  if (code) *code = 0xff;
  return -1;
}

// One byte of mark/space pairs, most significant bit first; the pair for a
// 0 and for a 1 share the mark range.
int read_byte(uint32_t mark_lo, uint32_t mark_hi, uint32_t zero_lo, uint32_t zero_hi, uint32_t one_lo, uint32_t one_hi,
              uint32_t* out) {
  uint32_t v = 0;
  for (int bit = 7; bit >= 0; --bit) {
    if (ir_skip(2) < 0) return -1;
    const uint32_t m = cur(), s = nxt();
    if (!in(m, mark_lo, mark_hi)) return -1;
    if (in(s, zero_lo, zero_hi)) continue;
    if (!in(s, one_lo, one_hi)) return -1;
    v |= 1u << bit;
  }
  *out = v;
  return 0;
}

}  // namespace

extern "C" {

int ir_decode_sirc(uint32_t* code) {
  if (!in(cur(), 29, 32)) return fail(code);
  ir_next();
  uint32_t bits = 0;
  for (int i = 0; i < 12; ++i) {
    // A space of one unit, then a mark of two units (1) or one unit (0).
    // Any other pair is not a SIRC bit: the frame is refused rather than
    // read as a 0.
    const uint32_t s = cur(), m = nxt();
    if (!in(s, 5, 8)) return fail(code);
    if (in(m, 13, 17))
      bits |= 1u << i;
    else if (!in(m, 5, 8))
      return fail(code);
    if (ir_skip(2) < 0) return fail(code);
  }
  const uint32_t command = bits & 0x7fu;
  const uint32_t address = (bits >> 7) & 0x1fu;
  if (code) *code = command | (address << 16);
  return 0;
}

int ir_decode_rc5(uint32_t* code) {
  const uint32_t r = ir_ring_read_index();
  if (!(cur() > 30) || !in(ir_pulse((r + 1) % IR_RING_SIZE), 9, 13) || !in(ir_pulse((r + 2) % IR_RING_SIZE), 9, 13))
    return fail(code);
  if (ir_skip(3) < 0) return fail(code);
  uint32_t level;
  if (in(cur(), 21, 24)) {
    level = 1;
  } else {
    if (!in(cur(), 9, 13)) return fail(code);
    if (ir_next() < 0 || !in(cur(), 9, 13)) return fail(code);
    level = 0;
  }
  uint32_t bits = 0;
  for (int i = 0; i < 11; ++i) {
    if (ir_next() < 0) return fail(code);
    const uint32_t d = cur();
    if (in(d, 21, 24)) {
      level ^= 1u;
    } else if (in(d, 9, 13)) {
      if (ir_next() < 0 || !in(cur(), 9, 13)) return fail(code);
    } else {
      return fail(code);
    }
    bits = (bits << 1) | level;
  }
  const uint32_t address = (bits >> 6) & 0x1fu;
  const uint32_t command = bits & 0x3fu;
  if (code) *code = command | (address << 16);
  return 0;
}

int ir_decode_nec(uint32_t* code) {
  const uint32_t lead = cur(), space = nxt();
  if (in(lead, 114, 122) && in(space, 50, 62)) {
    uint32_t b[4];
    for (uint32_t& v : b) {
      if (read_byte(2, 15, 1, 11, 13, 25, &v) < 0) return fail(code);
    }
    if (code) *code = (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    ir_skip(2);
    return 0;
  }
  if (in(lead, 114, 122) && in(space, 24, 32)) {
    if (code) *code = 0;
    ir_skip(2);
    return 1;
  }
  return fail(code);
}

int ir_decode_aeha(uint32_t* code) {
  if (!in(cur(), 43, 49) || !in(nxt(), 19, 25)) return fail(code);
  uint32_t b[6];
  for (uint32_t& v : b) {
    if (read_byte(2, 8, 2, 8, 13, 19, &v) < 0) return fail(code);
  }
  if (code) *code = (b[2] << 24) | (b[3] << 16) | (b[4] << 8) | b[5];
  ir_skip(2);
  return 0;
}

}  // extern "C"
