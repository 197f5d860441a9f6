// Hamming ECC helpers (see nand_ecc.h).
#include "src/fio/nand/nand_ecc.h"

namespace {

unsigned parity8(unsigned v) {
  v ^= v >> 4;
  v ^= v >> 2;
  v ^= v >> 1;
  return v & 1u;
}

// Column parities CP0..CP5 (bit n = CPn) of the XOR of all data bytes.
unsigned column_parities(unsigned all) {
  unsigned cp = 0;
  cp |= parity8(all & 0x55u) << 0;
  cp |= parity8(all & 0xaau) << 1;
  cp |= parity8(all & 0x33u) << 2;
  cp |= parity8(all & 0xccu) << 3;
  cp |= parity8(all & 0x0fu) << 4;
  cp |= parity8(all & 0xf0u) << 5;
  return cp;
}

// Line parities LP0..LP(2*bits-1) (bit n = LPn) over n bytes whose index
// has `bits` bits.
unsigned line_parities(const uint8_t* data, unsigned n, unsigned bits, unsigned* all) {
  unsigned lp = 0, x = 0;
  for (unsigned i = 0; i < n; ++i) {
    x ^= data[i];
    if (!parity8(data[i])) continue;
    for (unsigned k = 0; k < bits; ++k) lp ^= 1u << (2 * k + ((i >> k) & 1u));
  }
  *all = x;
  return lp;
}

}  // namespace

extern "C" {

int nand_ecc256(const uint8_t* data, uint8_t* ecc) {
  unsigned all = 0;
  const unsigned lp = line_parities(data, 256, 8, &all);
  const unsigned cp = column_parities(all);
  ecc[0] = static_cast<uint8_t>(~lp);
  ecc[1] = static_cast<uint8_t>(~(lp >> 8));
  ecc[2] = static_cast<uint8_t>(~(cp << 2) | 3u);
  return 0;
}

int nand_ecc512(const uint8_t* data, uint8_t* ecc) {
  uint8_t a[3], b[3];
  nand_ecc256(data, a);
  nand_ecc256(data + 256, b);
  // LP14 ^ LP15 of a half covers every byte of it: the half's parity.
  const unsigned pa = ((a[1] >> 6) ^ (a[1] >> 7)) & 1u;
  const unsigned pb = ((b[1] >> 6) ^ (b[1] >> 7)) & 1u;
  ecc[0] = static_cast<uint8_t>(a[0] ^ b[0]);
  ecc[1] = static_cast<uint8_t>(a[1] ^ b[1]);
  ecc[2] = static_cast<uint8_t>(((a[2] ^ b[2]) & 0xfcu) | (pa ^ 1u) | ((pb ^ 1u) << 1));
  return 0;
}

int nand_ecc3(const uint8_t* data, uint8_t* ecc) {
  unsigned all = 0;
  const unsigned lp = line_parities(data, 3, 2, &all);
  const unsigned cp = column_parities(all);
  ecc[0] = static_cast<uint8_t>(~((cp << 2) | (lp & 3u)));
  ecc[1] = static_cast<uint8_t>(~(lp >> 2) | 0xfcu);
  return 0;
}

}  // extern "C"
