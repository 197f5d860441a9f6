// Hamming ECC helpers of the NAND tests: the 3-byte code of a 256-byte or
// 512-byte block and a 2-byte parity code of three bytes. Each corrects one
// flipped bit and detects two: the XOR of the stored and the recomputed code
// (the syndrome) has, for one flipped bit, exactly one bit of every parity
// pair set, the odd bits giving the bit's byte index and bit number.
//
// Layouts (parities inverted, so erased data 0xff gives an all-ones code):
// - nand_ecc256: byte 0 = line parities LP7..LP0, byte 1 = LP15..LP8, byte 2
//   bits 7..2 = column parities CP5..CP0, bits 1..0 set. LP(2k+1) covers the
//   bytes whose index has bit k set, LP(2k) the others; CP1/CP0 the odd/even
//   bits, CP3/CP2 bits 2,3,6,7 / 0,1,4,5, CP5/CP4 bits 4-7 / 0-3.
// - nand_ecc512: the two halves' codes XORed byte by byte; byte 2 bit 0 is
//   the (inverted) parity of the first half and bit 1 that of the second,
//   both taken from bits 6 and 7 of the second byte of that half's code.
// - nand_ecc3: byte 0 bits 7..2 = CP5..CP0, bits 1..0 = LP1, LP0; byte 1 bits
//   1..0 = LP3, LP2, bits 7..2 set (line parities over the byte index 0..2).
//
// Any context; no state.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int nand_ecc256(const uint8_t* data, uint8_t* ecc);
int nand_ecc512(const uint8_t* data, uint8_t* ecc);
int nand_ecc3(const uint8_t* data, uint8_t* ecc);

#ifdef __cplusplus
}
#endif
