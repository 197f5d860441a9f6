// H.264 CAVLC code tables (9-4, 9-5, 9-7, 9-8, 9-9a, 9-10), the JPEG AC
// tables K.5 and K.6, and the bit reader and writer the simulated DSP's
// CAVLC readers share (encode side: the pjpeg form; decode side: the
// rebuild of the decode format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp::cavlc_tab {

// ---- H.264 CAVLC tables (9-5, 9-7, 9-8, 9-9a, 9-10, 9-4) --------------------

const uint8_t kCtLen[3][4][17] = {
    {{1, 6, 8, 9, 10, 11, 13, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16},
     {0, 2, 6, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 15, 16, 16, 16},
     {0, 0, 3, 7, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 16, 16, 16},
     {0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 13, 14, 14, 15, 15, 16, 16}},
    {{2, 6, 6, 7, 8, 8, 9, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14},
     {0, 2, 5, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 14, 14, 14},
     {0, 0, 3, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 13, 14, 14},
     {0, 0, 0, 4, 4, 5, 6, 6, 7, 9, 11, 11, 12, 13, 13, 13, 14}},
    {{4, 6, 6, 6, 7, 7, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 10},
     {0, 4, 5, 5, 5, 5, 6, 6, 7, 8, 8, 9, 9, 9, 10, 10, 10},
     {0, 0, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 10},
     {0, 0, 0, 4, 4, 4, 4, 4, 5, 6, 7, 8, 8, 9, 10, 10, 10}},
};
// Indexed by nC class, trailing ones and TotalCoeff, like kCtLen, with each code right-aligned in
// its length. In class 0, one coefficient that is a trailing one has length 2 and code 1, so the
// bits are 01. Length 0 marks a pair that cannot occur, with more trailing ones than coefficients.
const uint8_t kCtCode[3][4][17] = {
    {{1, 5, 7, 7, 7, 7, 15, 11, 8, 15, 11, 15, 11, 15, 11, 7, 4},
     {0, 1, 4, 6, 6, 6, 6, 14, 10, 14, 10, 14, 10, 1, 14, 10, 6},
     {0, 0, 1, 5, 5, 5, 5, 5, 13, 9, 13, 9, 13, 9, 13, 9, 5},
     {0, 0, 0, 3, 3, 4, 4, 4, 4, 4, 12, 12, 8, 12, 8, 12, 8}},
    {{3, 11, 7, 7, 7, 4, 7, 15, 11, 15, 11, 8, 15, 11, 7, 9, 7},
     {0, 2, 7, 10, 6, 6, 6, 6, 14, 10, 14, 10, 14, 10, 11, 8, 6},
     {0, 0, 3, 9, 5, 5, 5, 5, 13, 9, 13, 9, 13, 9, 6, 10, 5},
     {0, 0, 0, 5, 4, 6, 8, 4, 4, 4, 12, 8, 12, 12, 8, 1, 4}},
    {{15, 15, 11, 8, 15, 11, 9, 8, 15, 11, 15, 11, 8, 13, 9, 5, 1},
     {0, 14, 15, 12, 10, 8, 14, 10, 14, 14, 10, 14, 10, 7, 12, 8, 4},
     {0, 0, 13, 14, 11, 9, 13, 9, 13, 10, 13, 9, 13, 9, 11, 7, 3},
     {0, 0, 0, 12, 11, 10, 9, 8, 13, 12, 12, 12, 8, 12, 10, 6, 2}},
};
const uint8_t kCtDcLen[4][5] = {{2, 6, 6, 6, 6}, {0, 1, 6, 7, 8}, {0, 0, 3, 7, 8}, {0, 0, 0, 6, 7}};
const uint8_t kCtDcCode[4][5] = {{1, 7, 4, 3, 2}, {0, 1, 6, 3, 3}, {0, 0, 1, 2, 2}, {0, 0, 0, 5, 0}};
// Row TotalCoeff - 1, column total_zeros. The rows get shorter because the two together cannot
// exceed 16. There is no row for 16 coefficients because a full block sends no total_zeros.
const uint8_t kTzLen[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9},
    {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},
    {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},
    {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},
    {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},
    {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},
    {4, 4, 2, 1, 3},
    {3, 3, 1, 2},
    {2, 2, 1},
    {1, 1},
};
// Zero is a real code value here, for example 000000 for two coefficients and 14 zeros, so only
// the length in kTzLen tells a used entry from the zero fill at the end of a row.
const uint8_t kTzCode[15][16] = {
    {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1},
    {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
    {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},
    {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
    {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},
    {1, 1, 1, 3, 3, 2, 2, 1, 0},
    {1, 0, 1, 3, 2, 1, 1, 1},
    {1, 0, 1, 3, 2, 1, 1},
    {0, 1, 1, 2, 1, 3},
    {0, 1, 1, 1, 1},
    {0, 1, 1, 1},
    {0, 1, 1},
    {0, 1},
};
const uint8_t kTzDcLen[3][4] = {{1, 2, 3, 3}, {1, 2, 2}, {1, 1}};
const uint8_t kTzDcCode[3][4] = {{1, 1, 1, 0}, {1, 1, 0}, {1, 0}};
// Row min(zeros left, 7) - 1, column run_before. With three zeros left, a run of 1 has length 2
// and code 2, so the bits are 10.
const uint8_t kRbLen[7][15] = {{1, 1},
                               {1, 2, 2},
                               {2, 2, 2, 2},
                               {2, 2, 2, 3, 3},
                               {2, 2, 3, 3, 3, 3},
                               {2, 3, 3, 3, 3, 3, 3},
                               {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const uint8_t kRbCode[7][15] = {{1, 0},
                                {1, 1, 0},
                                {3, 2, 1, 0},
                                {3, 2, 1, 1, 0},
                                {3, 2, 3, 2, 1, 0},
                                {3, 0, 1, 3, 2, 5, 4},
                                {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
// Maps a code number to its coded_block_pattern: the low four bits are the luma 8x8 blocks, the
// value above them is the chroma part, 0 to 2. A writer needs the opposite direction and has to
// search.
const uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                               16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                               8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
const uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                               14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                               17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// JPEG AC tables K.5 (luminance) and K.6 (chrominance).
const uint8_t kLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// Symbols in code order, with the run in the high nibble and the size in the low one. The counts
// in kLumBits add up to exactly 162, and the two tables have to stay in step.
const uint8_t kLumVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kChrBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kChrVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

struct Huff {
  uint16_t code[256];
  uint8_t len[256];
};
// Builds canonical codes: consecutive within a length, doubled on the way to the next. kLumBits
// has no 1-bit code and two 2-bit codes, 00 and 01. The counter then stands at 2 and doubles to 4,
// so symbol 0x03 gets the 3-bit code 100.
inline Huff make_huff(const uint8_t* bits, const uint8_t* vals) {
  Huff h{};
  uint32_t code = 0, k = 0;
  for (uint32_t len = 1; len <= 16; ++len) {
    for (uint32_t i = 0; i < bits[len - 1]; ++i, ++k, ++code) {
      h.code[vals[k]] = uint16_t(code);
      h.len[vals[k]] = uint8_t(len);
    }
    code <<= 1;
  }
  return h;
}
const Huff kLum = make_huff(kLumBits, kLumVals);
const Huff kChr = make_huff(kChrBits, kChrVals);

// Column and row, in 4x4 units, of the luma blocks in coding order, one 8x8 quadrant after
// another. Block 6 is at column 2, row 1, and index / 4 gives the quadrant.
const uint8_t kBlkX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const uint8_t kBlkY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// ---- readers and writer -------------------------------------------------------

struct Rd {
  const uint8_t* p;
  size_t bits;
  size_t pos = 0;
  // Sticky: no method of the reader clears it, so a caller can make several reads and test once
  // afterwards.
  bool bad = false;
  uint32_t bit() {
    if (pos >= bits) {
      bad = true;
      return 0;
    }
    const uint32_t b = (p[pos / 8] >> (7 - pos % 8)) & 1u;
    ++pos;
    return b;
  }
  uint32_t get(uint32_t n) {
    // peek does not report running out of data, so it is used only when all n bits are present.
    // Otherwise the loop takes what is left, fills up with zeros and sets bad.
    if (n <= 25 && pos + n <= bits) {
      const uint32_t v = peek(n);
      pos += n;
      return v;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  }
  // The next n bits (n <= 32), zeros past the end.
  uint32_t peek(uint32_t n) const {
    if (n == 0) return 0;
    // The second condition keeps all four byte reads inside the buffer; near the end the slower
    // loop takes over.
    if (n <= 25 && pos + 32 <= bits) {
      // Four bytes hold the bit position's byte remainder (< 8) and 25 bits.
      const uint8_t* q = p + pos / 8;
      const uint32_t w = uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
      return (w << (pos % 8)) >> (32 - n);
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const size_t q = pos + i;
      v = v << 1 | (q < bits ? (p[q / 8] >> (7 - q % 8)) & 1u : 0u);
    }
    return v;
  }
  // Exp-Golomb: z zeros, a one, then z more bits. 00101 gives z = 2 and the bits 01, so 3 + 1 = 4.
  // The limit of 31 zeros keeps the shift and the result within 32 bits.
  uint32_t ue() {
    uint32_t z = 0;
    while (!bit()) {
      if (bad || ++z > 31) {
        bad = true;
        return 0;
      }
    }
    return z ? (1u << z) - 1 + get(z) : 0;
  }
  // Odd code numbers are positive and even ones negative or zero: 1, 2, 3 give 1, -1, 2.
  int32_t se() {
    const uint32_t k = ue();
    return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
  // Matches a code of a (len, code) table of n entries; index or -1.
  int match(const uint8_t* len, const uint8_t* code, unsigned n) {
    // 16 bits cover the longest code in these tables. No code is the prefix of another, so the
    // first hit is the only one. Without a hit, pos stays where it was and bad is set.
    const uint32_t w = peek(16);
    for (unsigned i = 0; i < n; ++i)
      if (len[i] && (w >> (16 - len[i])) == code[i]) {
        pos += len[i];
        return int(i);
      }
    bad = true;
    return -1;
  }
};

struct Wr {
  std::vector<uint8_t>& out;
  uint64_t acc = 0;
  // Bits waiting in acc, 0 to 31 between calls.
  uint32_t n = 0;
  // The low `bits` bits of v (bits <= 32), most significant first.
  void put(uint32_t bits, uint32_t v) {
    if (bits == 0) return;
    // Stray high bits would be ORed over bits already waiting in acc. A 32-bit value needs no
    // mask, and shifting 1u by 32 would be undefined.
    if (bits < 32) v &= (1u << bits) - 1;
    if (n + bits < 32) {
      acc = acc << bits | v;
      n += bits;
      return;
    }
    const uint32_t rest = n + bits - 32;  // bits left over after a full word
    // With 20 bits waiting and 16 to add, rest is 4: the upper 12 bits complete the word and the
    // low 4 start the next one.
    acc = acc << (bits - rest) | (rest ? v >> rest : v);
    word();
    if (rest) {
      acc = v & ((1u << rest) - 1);
      n = rest;
    }
  }
  void word() {
    const uint8_t b[4] = {uint8_t(acc >> 24), uint8_t(acc >> 16), uint8_t(acc >> 8), uint8_t(acc)};
    out.insert(out.end(), b, b + 4);
    acc = 0;
    n = 0;
  }
  // Pads with zero bits to a full word. Until this runs, up to 31 bits may exist only in acc and
  // not in out.
  void align() {
    if (n) put(32 - n, 0);
  }
};

// Drops a 3 that follows two zero bytes and records in raw_of the input index of each byte kept:
// 00 00 03 01 becomes 00 00 01 with raw_of 0, 1, 3. raw_of is cleared first, but ebytes is only
// added to, so the caller sets its start value.
inline std::vector<uint8_t> unescape(const uint8_t* p, size_t n, std::vector<uint32_t>& raw_of, uint32_t& ebytes) {
  std::vector<uint8_t> r;
  r.reserve(n);
  raw_of.clear();
  unsigned zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      ++ebytes;
      continue;
    }
    zeros = p[i] ? 0 : zeros + 1;
    r.push_back(p[i]);
    raw_of.push_back(uint32_t(i));
  }
  return r;
}

}  // namespace dsp::cavlc_tab
