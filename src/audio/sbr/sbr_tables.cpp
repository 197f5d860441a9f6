/*
 * SBR frequency band tables and code tables (see sbr_tables.h).
 */
#include "sbr_tables.h"

namespace {

/* log2(i) in Q16, i = 0..64 (entry 0 unused). */
const int32_t kLog2Int[65] = {0,      0,      65536,  103872, 131072, 152170, 169408, 183983, 196608, 207744, 217706,
                              226717, 234944, 242512, 249519, 256042, 262144, 267876, 273280, 278392, 283242, 287855,
                              292253, 296456, 300480, 304340, 308048, 311616, 315055, 318373, 321578, 324678, 327680,
                              330589, 333412, 336153, 338816, 341407, 343928, 346384, 348778, 351113, 353391, 355616,
                              357789, 359914, 361992, 364026, 366016, 367966, 369876, 371748, 373584, 375385, 377152,
                              378887, 380591, 382264, 383909, 385525, 387114, 388677, 390214, 391727, 393216};

/* log2(1 + i / 64) in Q16, i = 0..64. */
const int32_t kLog2Frac[65] = {0,     1466,  2909,  4331,  5732,  7112,  8473,  9814,  11136, 12440, 13727,
                               14996, 16248, 17484, 18704, 19909, 21098, 22272, 23433, 24579, 25711, 26830,
                               27936, 29029, 30109, 31178, 32234, 33279, 34312, 35334, 36346, 37346, 38336,
                               39316, 40286, 41246, 42196, 43137, 44068, 44990, 45904, 46809, 47705, 48593,
                               49472, 50344, 51207, 52063, 52911, 53751, 54584, 55410, 56229, 57040, 57845,
                               58643, 59434, 60219, 60997, 61769, 62534, 63294, 64047, 64794, 65536};

/* 2^(i / 64) in Q15, i = 0..64. */
const uint32_t kPow2Frac[65] = {32768, 33125, 33486, 33850, 34219, 34591, 34968, 35349, 35734, 36123, 36516,
                                36914, 37316, 37722, 38133, 38548, 38968, 39392, 39821, 40255, 40693, 41136,
                                41584, 42037, 42495, 42958, 43425, 43898, 44376, 44859, 45348, 45842, 46341,
                                46846, 47356, 47871, 48393, 48920, 49452, 49991, 50535, 51085, 51642, 52204,
                                52773, 53347, 53928, 54515, 55109, 55709, 56316, 56929, 57549, 58176, 58809,
                                59449, 60097, 60751, 61413, 62081, 62757, 63441, 64132, 64830, 65536};

/* ---- Huffman codes --------------------------------------------------------
 * The difference codes of the SBR envelopes, noise floors and balances and
 * of the parametric-stereo level differences and correlations, each table
 * indexed by difference - min, over the whole value range of its syntax
 * element: every table is a complete prefix code. The codes were read back
 * from a reference decoder with tools/codec/sbr_huffman_probe.py. */
/* differences -60..60 */
const uint32_t kTEnv15Code[121] = {
    0x3ffd6, 0x3ffd7, 0x3ffd8, 0x3ffd9, 0x3ffda, 0x3ffdb, 0x7ffb8, 0x7ffb9, 0x7ffba, 0x7ffbb, 0x7ffbc, 0x7ffbd, 0x7ffbe,
    0x7ffbf, 0x7ffc0, 0x7ffc1, 0x7ffc2, 0x7ffc3, 0x7ffc4, 0x7ffc5, 0x7ffc6, 0x7ffc7, 0x7ffc8, 0x7ffc9, 0x7ffca, 0x7ffcb,
    0x7ffcc, 0x7ffcd, 0x7ffce, 0x7ffcf, 0x7ffd0, 0x7ffd1, 0x7ffd2, 0x7ffd3, 0x1ffe6, 0x3ffd4, 0x0fff0, 0x1ffe9, 0x3ffd5,
    0x1ffe7, 0x0fff1, 0x0ffec, 0x0ffed, 0x0ffee, 0x07ff4, 0x03ff9, 0x03ff7, 0x01ffa, 0x01ff9, 0x00ffb, 0x007fc, 0x003fc,
    0x001fd, 0x000fd, 0x0007d, 0x0003d, 0x0001d, 0x0000d, 0x00005, 0x00001, 0x00000, 0x00004, 0x0000c, 0x0001c, 0x0003c,
    0x0007c, 0x000fc, 0x001fc, 0x003fd, 0x00ffa, 0x01ff8, 0x03ff6, 0x03ff8, 0x07ff5, 0x0ffef, 0x1ffe8, 0x0fff2, 0x7ffd4,
    0x7ffd5, 0x7ffd6, 0x7ffd7, 0x7ffd8, 0x7ffd9, 0x7ffda, 0x7ffdb, 0x7ffdc, 0x7ffdd, 0x7ffde, 0x7ffdf, 0x7ffe0, 0x7ffe1,
    0x7ffe2, 0x7ffe3, 0x7ffe4, 0x7ffe5, 0x7ffe6, 0x7ffe7, 0x7ffe8, 0x7ffe9, 0x7ffea, 0x7ffeb, 0x7ffec, 0x7ffed, 0x7ffee,
    0x7ffef, 0x7fff0, 0x7fff1, 0x7fff2, 0x7fff3, 0x7fff4, 0x7fff5, 0x7fff6, 0x7fff7, 0x7fff8, 0x7fff9, 0x7fffa, 0x7fffb,
    0x7fffc, 0x7fffd, 0x7fffe, 0x7ffff};
// Bits of the code at the same index. Codes are right-aligned, so the length alone tells how many
// leading zeros belong to them. Difference 0 is index 60: code 0x00000 with length 2 is 00, while
// -1 is 01 and +1, code 0x00004 with length 3, is 100. A code and its length have to be changed
// together, or the table may stop being a prefix code.
const uint8_t kTEnv15Len[121] = {18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
                                 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 17, 18, 16, 17, 18, 17, 16, 16,
                                 16, 16, 15, 14, 14, 13, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  2,  3,  4,
                                 5,  6,  7,  8,  9,  10, 12, 13, 14, 14, 15, 16, 17, 16, 19, 19, 19, 19, 19, 19, 19,
                                 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
                                 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19};
/* differences -31..31 */
const uint32_t kTEnv30Code[63] = {
    0x3ffed, 0x3ffee, 0x7ffde, 0x7ffdf, 0x7ffe0, 0x7ffe1, 0x7ffe2, 0x7ffe3, 0x7ffe4, 0x7ffe5, 0x7ffe6, 0x7ffe7, 0x7ffe8,
    0x7ffe9, 0x7ffea, 0x7ffeb, 0x7ffec, 0x1fff4, 0x0fff7, 0x0fff9, 0x0fff8, 0x03ffb, 0x03ffa, 0x03ff8, 0x01ffa, 0x00ffc,
    0x007fc, 0x000fe, 0x0003e, 0x0000e, 0x00002, 0x00000, 0x00006, 0x0001e, 0x0007e, 0x001fe, 0x007fd, 0x01ffb, 0x03ff9,
    0x03ffc, 0x07ffa, 0x0fff6, 0x1fff5, 0x3ffec, 0x7ffed, 0x7ffee, 0x7ffef, 0x7fff0, 0x7fff1, 0x7fff2, 0x7fff3, 0x7fff4,
    0x7fff5, 0x7fff6, 0x7fff7, 0x7fff8, 0x7fff9, 0x7fffa, 0x7fffb, 0x7fffc, 0x7fffd, 0x7fffe, 0x7ffff};
// Difference 0 is index 31 and takes one bit, 0; -1 takes 10 and +1 takes 110. The costs are not
// symmetric, so the sign of a difference matters when bits are counted.
const uint8_t kTEnv30Len[63] = {18, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 17, 16, 16, 16,
                                14, 14, 14, 13, 12, 11, 8,  6,  4,  2,  1,  3,  5,  7,  9,  11, 13, 14, 14, 15, 16,
                                17, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19};
/* differences -60..60 */
const uint32_t kFEnv15Code[121] = {
    0x7ffe7, 0x7ffe8, 0xfffd2, 0xfffd3, 0xfffd4, 0xfffd5, 0xfffd6, 0xfffd7, 0xfffd8, 0x7ffda, 0xfffd9, 0xfffda, 0xfffdb,
    0xfffdc, 0x7ffdb, 0xfffdd, 0x7ffdc, 0x7ffdd, 0xfffde, 0x3ffe4, 0xfffdf, 0xfffe0, 0xfffe1, 0x7ffde, 0xfffe2, 0xfffe3,
    0xfffe4, 0x7ffdf, 0xfffe5, 0x7ffe0, 0x3ffe8, 0x7ffe1, 0x3ffe0, 0x3ffe9, 0x1ffef, 0x3ffe5, 0x1ffec, 0x1ffed, 0x1ffee,
    0x0fff4, 0x0fff3, 0x0fff0, 0x07ff7, 0x07ff6, 0x03ffa, 0x01ffa, 0x01ff9, 0x00ffa, 0x00ff8, 0x007f9, 0x003fb, 0x001fc,
    0x001fa, 0x000fb, 0x0007c, 0x0003c, 0x0001c, 0x0000c, 0x00005, 0x00001, 0x00000, 0x00004, 0x0000d, 0x0001d, 0x0003d,
    0x000fa, 0x000fc, 0x001fb, 0x003fa, 0x007f8, 0x007fa, 0x007fb, 0x00ff9, 0x00ffb, 0x01ff8, 0x01ffb, 0x03ff8, 0x03ff9,
    0x0fff1, 0x0fff2, 0x1ffea, 0x1ffeb, 0x3ffe1, 0x3ffe2, 0x3ffea, 0x3ffe3, 0x3ffe6, 0x3ffe7, 0x3ffeb, 0xfffe6, 0x7ffe2,
    0xfffe7, 0xfffe8, 0xfffe9, 0xfffea, 0xfffeb, 0xfffec, 0x7ffe3, 0xfffed, 0xfffee, 0xfffef, 0xffff0, 0x7ffe4, 0xffff1,
    0x3ffec, 0xffff2, 0xffff3, 0x7ffe5, 0x7ffe6, 0xffff4, 0xffff5, 0xffff6, 0xffff7, 0xffff8, 0xffff9, 0xffffa, 0xffffb,
    0xffffc, 0xffffd, 0xffffe, 0xfffff};
// The longest codes here have 20 bits, which is why the code arrays are 32 bits wide. The two ends
// differ: -60 costs 19 bits, +60 costs 20.
const uint8_t kFEnv15Len[121] = {19, 19, 20, 20, 20, 20, 20, 20, 20, 19, 20, 20, 20, 20, 19, 20, 19, 19, 20, 18, 20,
                                 20, 20, 19, 20, 20, 20, 19, 20, 19, 18, 19, 18, 18, 17, 18, 17, 17, 17, 16, 16, 16,
                                 15, 15, 14, 13, 13, 12, 12, 11, 10, 9,  9,  8,  7,  6,  5,  4,  3,  2,  2,  3,  4,
                                 5,  6,  8,  8,  9,  10, 11, 11, 11, 12, 12, 13, 13, 14, 14, 16, 16, 17, 17, 18, 18,
                                 18, 18, 18, 18, 18, 20, 19, 20, 20, 20, 20, 20, 20, 19, 20, 20, 20, 20, 19, 20, 18,
                                 20, 20, 19, 19, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20};
/* differences -31..31 */
const uint32_t kFEnv30Code[63] = {
    0xffff0, 0xffff1, 0xffff2, 0xffff3, 0xffff4, 0xffff5, 0xffff6, 0x3fff3, 0x7fff5, 0x7ffee, 0x7ffef, 0x7fff6, 0x3fff4,
    0x3fff2, 0xffff7, 0x7fff0, 0x1fff5, 0x3fff0, 0x1fff4, 0x0fff7, 0x0fff6, 0x07ff8, 0x03ffb, 0x00ffd, 0x007fd, 0x003fd,
    0x001fd, 0x000fd, 0x0003e, 0x0000e, 0x00002, 0x00000, 0x00006, 0x0001e, 0x000fc, 0x001fc, 0x003fc, 0x007fc, 0x00ffc,
    0x01ffc, 0x03ffa, 0x07ff9, 0x07ffa, 0x0fff8, 0x0fff9, 0x1fff6, 0x1fff7, 0x3fff5, 0x3fff6, 0x3fff1, 0xffff8, 0x7fff1,
    0x7fff2, 0x7fff3, 0xffff9, 0x7fff7, 0x7fff4, 0xffffa, 0xffffb, 0xffffc, 0xffffd, 0xffffe, 0xfffff};
const uint8_t kFEnv30Len[63] = {20, 20, 20, 20, 20, 20, 20, 18, 19, 19, 19, 19, 18, 18, 20, 19, 17, 18, 17, 16, 16,
                                15, 14, 12, 11, 10, 9,  8,  6,  4,  2,  1,  3,  5,  8,  9,  10, 11, 12, 13, 14, 15,
                                15, 16, 16, 17, 17, 18, 18, 18, 20, 19, 19, 19, 20, 19, 19, 20, 20, 20, 20, 20, 20};
/* differences -24..24 */
const uint32_t kFBal15Code[49] = {
    0x3ffe2, 0x3ffe3, 0x3ffe4, 0x3ffe5, 0x3ffe6, 0x3ffe7, 0x3ffe8, 0x3ffe9, 0x3ffea, 0x3ffeb, 0x3ffec, 0x3ffed, 0x3ffee,
    0x3ffef, 0x3fff0, 0x0fff7, 0x1fff0, 0x03ffc, 0x007fe, 0x007fc, 0x000fe, 0x0007e, 0x0000e, 0x00002, 0x00000, 0x00006,
    0x0001e, 0x0003e, 0x001fe, 0x007fd, 0x00ffe, 0x07ffa, 0x0fff6, 0x3fff1, 0x3fff2, 0x3fff3, 0x3fff4, 0x3fff5, 0x3fff6,
    0x3fff7, 0x3fff8, 0x3fff9, 0x3fffa, 0x3fffb, 0x3fffc, 0x3fffd, 0x3fffe, 0x7fffe, 0x7ffff};
// Difference 0 is index 24, one bit. The last two entries, +23 and +24, are the only ones of 19
// bits.
const uint8_t kFBal15Len[49] = {18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 16, 17,
                                14, 11, 11, 8,  7,  4,  2,  1,  3,  5,  6,  9,  11, 12, 15, 16, 18,
                                18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 19, 19};
/* differences -12..12 */
const uint32_t kFBal30Code[25] = {0x01ff7, 0x01ff8, 0x01ff9, 0x01ffa, 0x01ffb, 0x03ff8, 0x03ff9, 0x007fc, 0x000fe,
                                  0x0007e, 0x0000e, 0x00002, 0x00000, 0x00006, 0x0001e, 0x0003e, 0x001fe, 0x00ffa,
                                  0x01ff6, 0x03ffa, 0x03ffb, 0x03ffc, 0x03ffd, 0x03ffe, 0x03fff};
const uint8_t kFBal30Len[25] = {13, 13, 13, 13, 13, 14, 14, 11, 8,  7,  4,  2, 1,
                                3,  5,  6,  9,  12, 13, 14, 14, 14, 14, 14, 14};
/* differences -24..24 */
const uint32_t kTBal15Code[49] = {
    0x0ffe4, 0x0ffe5, 0x0ffe6, 0x0ffe7, 0x0ffe8, 0x0ffe9, 0x0ffea, 0x0ffeb, 0x0ffec, 0x0ffed, 0x0ffee, 0x0ffef, 0x0fff0,
    0x0fff1, 0x0fff2, 0x0fff3, 0x0fff4, 0x0ffe2, 0x00ffc, 0x007fc, 0x001fe, 0x0007e, 0x0001e, 0x00006, 0x00000, 0x00002,
    0x0000e, 0x0003e, 0x000fe, 0x007fd, 0x00ffd, 0x07ff0, 0x0ffe3, 0x0fff5, 0x0fff6, 0x0fff7, 0x0fff8, 0x0fff9, 0x0fffa,
    0x1fff6, 0x1fff7, 0x1fff8, 0x1fff9, 0x1fffa, 0x1fffb, 0x1fffc, 0x1fffd, 0x1fffe, 0x1ffff};
const uint8_t kTBal15Len[49] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                16, 12, 11, 9,  7,  5,  3,  1,  2,  4,  6,  8,  11, 12, 15, 16, 16,
                                16, 16, 16, 16, 16, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17};
/* differences -12..12 */
const uint32_t kTBal30Code[25] = {0x01ff2, 0x01ff3, 0x01ff4, 0x01ff5, 0x01ff6, 0x01ff7, 0x01ff8, 0x00ff8, 0x000fe,
                                  0x0007e, 0x0000e, 0x00006, 0x00000, 0x00002, 0x0001e, 0x0003e, 0x001fe, 0x01ff9,
                                  0x01ffa, 0x01ffb, 0x01ffc, 0x01ffd, 0x01ffe, 0x03ffe, 0x03fff};
const uint8_t kTBal30Len[25] = {13, 13, 13, 13, 13, 13, 13, 12, 8,  7,  4,  3, 1,
                                2,  5,  6,  9,  13, 13, 13, 13, 13, 13, 14, 14};
/* differences -31..31 */
const uint32_t kTNoiseCode[63] = {
    0x01fce, 0x01fcf, 0x01fd0, 0x01fd1, 0x01fd2, 0x01fd3, 0x01fd4, 0x01fd5, 0x01fd6, 0x01fd7, 0x01fd8, 0x01fd9, 0x01fda,
    0x01fdb, 0x01fdc, 0x01fdd, 0x01fde, 0x01fdf, 0x01fe0, 0x01fe1, 0x01fe2, 0x01fe3, 0x01fe4, 0x01fe5, 0x01fe6, 0x01fe7,
    0x007f2, 0x000fd, 0x0003e, 0x0000e, 0x00006, 0x00000, 0x00002, 0x0001e, 0x000fc, 0x003f8, 0x01fcc, 0x01fe8, 0x01fe9,
    0x01fea, 0x01feb, 0x01fec, 0x01fcd, 0x01fed, 0x01fee, 0x01fef, 0x01ff0, 0x01ff1, 0x01ff2, 0x01ff3, 0x01ff4, 0x01ff5,
    0x01ff6, 0x01ff7, 0x01ff8, 0x01ff9, 0x01ffa, 0x01ffb, 0x01ffc, 0x01ffd, 0x01ffe, 0x03ffe, 0x03fff};
// Here the positive step is the cheaper one: +1 is 10 in two bits, -1 is 110 in three, with 0 in
// one bit at index 31.
const uint8_t kTNoiseLen[63] = {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
                                13, 13, 13, 13, 13, 11, 8,  6,  4,  3,  1,  2,  5,  8,  10, 13, 13, 13, 13, 13, 13,
                                13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 14};
/* differences -12..12 */
const uint32_t kTNoiseBalCode[25] = {0x000ec, 0x000ed, 0x000ee, 0x000ef, 0x000f0, 0x000f1, 0x000f2, 0x000f3, 0x000f4,
                                     0x000f5, 0x0001c, 0x00002, 0x00000, 0x00006, 0x0003a, 0x000f6, 0x000f7, 0x000f8,
                                     0x000f9, 0x000fa, 0x000fb, 0x000fc, 0x000fd, 0x000fe, 0x000ff};
// Beyond the five differences -2 to +2 every code has 8 bits.
const uint8_t kTNoiseBalLen[25] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 5, 2, 1, 3, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
/* differences -14..14 */
const uint32_t kPsFIidCode[29] = {0x1fffb, 0x1fffc, 0x1fffd, 0x1fffa, 0x0fffc, 0x07ffc, 0x01ffd, 0x003fe,
                                  0x001fe, 0x0007e, 0x0003c, 0x0001d, 0x0000d, 0x00005, 0x00000, 0x00004,
                                  0x0000c, 0x0001c, 0x0003d, 0x0003e, 0x000fe, 0x007fe, 0x01ffc, 0x03ffc,
                                  0x03ffd, 0x07ffd, 0x1fffe, 0x3fffe, 0x3ffff};
const uint8_t kPsFIidLen[29] = {17, 17, 17, 17, 16, 15, 13, 10, 9,  7,  6,  5,  4,  3, 1,
                                3,  4,  5,  6,  6,  8,  11, 13, 14, 14, 15, 17, 18, 18};
/* differences -14..14 */
const uint32_t kPsTIidCode[29] = {0x7fff9, 0x7fffa, 0x7fffb, 0xffff8, 0xffff9, 0xffffa, 0x1fffd, 0x07ffe,
                                  0x00ffe, 0x003fe, 0x000fe, 0x0003e, 0x0000e, 0x00002, 0x00000, 0x00006,
                                  0x0001e, 0x0007e, 0x001fe, 0x007fe, 0x01ffe, 0x03ffe, 0x1fffc, 0x7fff8,
                                  0xffffb, 0xffffc, 0xffffd, 0xffffe, 0xfffff};
const uint8_t kPsTIidLen[29] = {19, 19, 19, 20, 20, 20, 17, 15, 12, 10, 8,  6,  4,  2, 1,
                                3,  5,  7,  9,  11, 13, 14, 17, 19, 20, 20, 20, 20, 20};
/* differences -7..7 */
const uint32_t kPsFIccCode[15] = {0x03fff, 0x03ffe, 0x00ffe, 0x003fe, 0x0007e, 0x0001e, 0x00006, 0x00000,
                                  0x00002, 0x0000e, 0x0003e, 0x000fe, 0x001fe, 0x007fe, 0x01ffe};
const uint8_t kPsFIccLen[15] = {14, 14, 12, 10, 7, 5, 3, 1, 2, 4, 6, 8, 9, 11, 13};
/* differences -7..7 */
const uint32_t kPsTIccCode[15] = {0x03ffe, 0x01ffe, 0x007fe, 0x001fe, 0x0007e, 0x0001e, 0x00006, 0x00000,
                                  0x00002, 0x0000e, 0x0003e, 0x000fe, 0x003fe, 0x00ffe, 0x03fff};
const uint8_t kPsTIccLen[15] = {14, 13, 11, 9, 7, 5, 3, 1, 2, 4, 6, 8, 10, 12, 14};
/* differences -30..30 */
const uint32_t kPsFIidFineCode[61] = {
    0x1feb4, 0x1feb5, 0x1fd76, 0x1fd77, 0x1fd74, 0x1fd75, 0x1fe8a, 0x1fe8b, 0x1fe88, 0x0fe80, 0x1feb6, 0x0fe82, 0x0feb8,
    0x07f42, 0x07fae, 0x03faf, 0x01fd1, 0x01fe9, 0x00fe9, 0x007ea, 0x007fb, 0x003fb, 0x001fb, 0x001ff, 0x0007c, 0x0003c,
    0x0001c, 0x0000c, 0x00000, 0x00001, 0x00001, 0x00002, 0x00001, 0x0000d, 0x0001d, 0x0003d, 0x0007d, 0x000fc, 0x001fc,
    0x003fc, 0x003f4, 0x007eb, 0x00fea, 0x01fea, 0x01fd6, 0x03fd0, 0x07faf, 0x07f43, 0x0feb9, 0x0fe83, 0x1feb7, 0x0fe81,
    0x1fe89, 0x1fe8e, 0x1fe8f, 0x1fe8c, 0x1fe8d, 0x1feb2, 0x1feb3, 0x1feb0, 0x1feb1};
// Lengths are vital in this table, because three entries hold the code value 1: difference -1 is
// 001, 0 is 1, and +2 is 0001. A lookup by code value without the length would confuse them.
const uint8_t kPsFIidFineLen[61] = {18, 18, 18, 18, 18, 18, 18, 18, 18, 17, 18, 17, 17, 16, 16, 15, 14, 14, 13, 12, 12,
                                    11, 10, 10, 8,  7,  6,  5,  4,  3,  1,  3,  4,  5,  6,  7,  8,  9,  10, 11, 11, 12,
                                    13, 14, 14, 15, 16, 16, 17, 17, 18, 17, 18, 18, 18, 18, 18, 18, 18, 18, 18};
/* differences -30..30 */
const uint32_t kPsTIidFineCode[61] = {
    0x04ed4, 0x04ed5, 0x04ece, 0x04ecf, 0x04ecc, 0x04ed6, 0x04ed8, 0x04f46, 0x04f60, 0x02718, 0x02719, 0x02764, 0x02765,
    0x0276d, 0x027b1, 0x013b7, 0x013d6, 0x009c7, 0x009e9, 0x009ed, 0x004ee, 0x004f7, 0x00278, 0x00139, 0x0009a, 0x0009f,
    0x00020, 0x00011, 0x0000a, 0x00003, 0x00001, 0x00000, 0x0000b, 0x00012, 0x00021, 0x0004c, 0x0009b, 0x0013a, 0x00279,
    0x00270, 0x004ef, 0x004e2, 0x009ea, 0x009d8, 0x013d7, 0x013d0, 0x027b2, 0x027a2, 0x0271a, 0x0271b, 0x04f66, 0x04f67,
    0x04f61, 0x04f47, 0x04ed9, 0x04ed7, 0x04ecd, 0x04ed2, 0x04ed3, 0x04ed0, 0x04ed1};
// Difference 0 is the single bit 1 and +1 is 00, so an all-zero code value does not mark the zero
// difference in this table.
const uint8_t kPsTIidFineLen[61] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 15, 15, 15, 15, 15, 15, 14, 14, 13, 13, 13, 12,
                                    12, 11, 10, 9,  9,  7,  6,  5,  3,  1,  2,  5,  6,  7,  8,  9,  10, 11, 11, 12, 12,
                                    13, 13, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// Builds a row from the two arrays that share the name prefix. The arrays become plain pointers,
// so nothing checks their size against the range: both need hi - lo + 1 entries, such as 121 for
// -60..60.
#define SBR_HUFF_ROW(name, lo, hi) \
  { lo, hi, name##Code, name##Len }
// The position of a row is the number that sbr_huff_table takes, so reordering rows hands callers
// another table's codes.
const sbr_huff kTables[SBR_HUFF_COUNT] = {
    SBR_HUFF_ROW(kTEnv15, -60, 60),    SBR_HUFF_ROW(kFEnv15, -60, 60), SBR_HUFF_ROW(kTBal15, -24, 24),
    SBR_HUFF_ROW(kFBal15, -24, 24),    SBR_HUFF_ROW(kTEnv30, -31, 31), SBR_HUFF_ROW(kFEnv30, -31, 31),
    SBR_HUFF_ROW(kTBal30, -12, 12),    SBR_HUFF_ROW(kFBal30, -12, 12), SBR_HUFF_ROW(kTNoise, -31, 31),
    SBR_HUFF_ROW(kTNoiseBal, -12, 12), SBR_HUFF_ROW(kPsFIid, -14, 14), SBR_HUFF_ROW(kPsTIid, -14, 14),
    SBR_HUFF_ROW(kPsFIcc, -7, 7),      SBR_HUFF_ROW(kPsTIcc, -7, 7),   SBR_HUFF_ROW(kPsFIidFine, -30, 30),
    SBR_HUFF_ROW(kPsTIidFine, -30, 30)};
#undef SBR_HUFF_ROW

/* ---- start and stop channels ---------------------------------------------- */

struct StartRow {
  // Compared for equality; a rate between two rows does not fall back to its neighbour.
  uint32_t rate;
  // Base channel to which the offset chosen by the start index is added.
  int8_t start_min;
  // Values 0 to 4 select a row of kOffsets; 5 selects kOffsetsHigh, which is a separate array.
  int8_t offset_set;
};
// Indexed by offset set, then by start index 0..15. For 44100 the base is 12 and the set 4, so
// start index 5 adds 2 and gives channel 14.
const int8_t kOffsets[5][16] = {
    {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7}, {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13},
    {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},  {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16},
    {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20},
};
// Offsets of set 5, used with the base 7: start index 0 gives channel 5 and index 15 gives channel
// 31.
const int8_t kOffsetsHigh[16] = {-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24};
// Offsets for rates without a row, added to the fixed base 11: start index 15 gives channel 44.
const int8_t kOffsetsOther[16] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33};
// The rows above 48000 are reached through sbr_start_channel only, since sbr_start_band turns
// those rates away first.
const StartRow kStartRows[] = {{16000, 24, 0}, {22050, 17, 1}, {24000, 16, 2}, {32000, 16, 3}, {44100, 12, 4},
                               {48000, 11, 4}, {64000, 10, 4}, {88200, 7, 5},  {96000, 7, 5}};

/* Rounds a Q24 value to the nearest integer. */
int round_q24(int64_t v) { return (int)((v + (1 << 23)) >> 24); }

}  // namespace

extern "C" {

// Gives null for a number outside the table list; otherwise a pointer to constant static data,
// which the caller does not free.
const sbr_huff* sbr_huff_table(int which) {
  if (which < 0 || which >= SBR_HUFF_COUNT) return nullptr;
  return &kTables[which];
}

// Cost of coding d in bits. A difference outside the table's range has no code and costs 10000,
// far above the longest real code of 20 bits, so it loses any comparison by cost. The table
// pointer is used unchecked, so a null from sbr_huff_table must be caught before.
int sbr_huff_bits(const sbr_huff* t, int d) {
  if (d < t->min || d > t->max) return 10000;
  return t->len[d - t->min];
}

// Adds the offset picked by sf to the base channel of the rate. An sf outside 0..15 gives -1
// before any array is indexed.
int sbr_start_channel(uint32_t rate, int sf) {
  if (sf < 0 || sf > 15) return -1;
  for (const StartRow& r : kStartRows)
    if (r.rate == rate) return r.start_min + (r.offset_set == 5 ? kOffsetsHigh[sf] : kOffsets[r.offset_set][sf]);
  return 11 + kOffsetsOther[sf];
}

// Narrows sbr_start_channel to the six rates that sbr_stop_channel also knows, so that both ends
// of the range exist. Any other rate gives 255, a value no supported rate can produce, and
// sbr_master_table tests for exactly that number.
int sbr_start_band(uint32_t rate, int sf) {
  switch (rate) {
    case 16000:
    case 22050:
    case 24000:
    case 32000:
    case 44100:
    case 48000: return sbr_start_channel(rate, sf);
    default: return 255;
  }
}

// Finds the channel where the range ends. Index 14 and 15 mean two and three times the start
// channel; 0 to 13 mean the rate's lowest stop channel plus that many of 13 widths. For 44100,
// index 0 gives 23, index 1 gives 23 + 2 = 25, and index 14 with k0 = 14 gives 28. The index has
// to lie within 0..15, and an unsupported rate gives -1.
int sbr_stop_channel(uint32_t rate, int sp, int k0) {
  int stop_min;
  switch (rate) {
    case 16000: stop_min = 48; break;
    case 22050: stop_min = 35; break;
    case 24000:
    case 32000: stop_min = 32; break;
    case 44100: stop_min = 23; break;
    case 48000: stop_min = 21; break;
    default: return -1;
  }
  int k2;
  if (sp == 14) {
    k2 = 2 * k0;
  } else if (sp == 15) {
    k2 = 3 * k0;
  } else {
    uint8_t w[13];
    // The widths come back sorted, so the sum below takes the narrowest first; it is therefore not
    // the same as picking the rounded border number sp. All 13 together lead to channel 64.
    sbr_band_widths(w, stop_min, 64, 13);
    k2 = stop_min;
    for (int i = 0; i < sp; i++) k2 += w[i];
  }
  // The multiples can pass the last channel: k0 = 24 with index 15 gives 72, cut to 64.
  return k2 > 64 ? 64 : k2;
}

// Shell sort in place, ascending. The gaps follow 1, 4, 13 and so on; for 13 bytes the start gap
// is 4. With n of 0 or 1 no element is moved.
void sbr_sort_bytes(uint8_t* a, int n) {
  int gap = 1;
  while (gap < n / 3) gap = 3 * gap + 1;
  // Integer division walks the same gaps back, 13 to 4 to 1 to 0. The last pass, with gap 1, is a
  // plain insertion sort and is what guarantees the order.
  for (; gap > 0; gap /= 3)
    for (int i = gap; i < n; i++) {
      uint8_t v = a[i];
      int j = i;
      while (j >= gap && a[j - gap] > v) {
        a[j] = a[j - gap];
        j -= gap;
      }
      a[j] = v;
    }
}

// Divides start..stop into n bands of nearly equal ratio and writes their widths, narrowest first.
// From 16 to 64 in 2 bands the borders are 32 and 64, the widths 16 and 32. Both ends have to lie
// in 1..64, the range of the logarithm table. A width can be 0 where bands are narrower than a
// channel; sbr_master_table rejects that.
void sbr_band_widths(uint8_t* widths, int start, int stop, int n) {
  // Nothing is written in this case, so the caller's array keeps its old contents.
  if (n <= 0) return;
  /* Borders start * (stop / start)^(k / n), k = 0..n, in Q24. */
  int32_t ratio = sbr_log2_int_q16(stop) - sbr_log2_int_q16(start);
  int prev = start;
  for (int k = 1; k <= n; k++) {
    // Multiplying before dividing keeps the error from growing with k, and makes the exponent
    // exactly the full ratio at k = n.
    int32_t e = (int32_t)((int64_t)ratio * k / n);
    int64_t border = (int64_t)start * sbr_pow2_q16(e) << 8; /* Q24 */
    int b = round_q24(border);
    // Borders are rounded, not widths, so rounding errors do not add up and the widths sum to the
    // distance between the ends.
    widths[k - 1] = (uint8_t)(b - prev);
    prev = b;
  }
  // Rounding can put a wider band before a narrower one: from 23 to 64 in 13 bands the borders 29,
  // 32, 34 give 3 and then 2. Callers rely on ascending order.
  sbr_sort_bytes(widths, n);
}

// Outside 1..64 the result is 0, the same as for 1, so a bad argument cannot be told from the
// result.
int32_t sbr_log2_int_q16(int i) { return i >= 1 && i <= 64 ? kLog2Int[i] : 0; }

// Base-2 logarithm in Q16: the position of the leading one is the integer part, and the bits below
// it give the fraction. For 96 the leading one is bit 6 and the mantissa 2048, so table entry 32
// adds 38336 and the result is 431552, about 6.585.
int32_t sbr_log2_q16(uint64_t x) {
  // The count of leading zeros is undefined for 0, so 0 is answered here, with the same result as
  // for 1.
  if (x == 0) return 0;
  int msb = 63 - __builtin_clzll(x);
  /* 12 bits of mantissa below the leading one. */
  uint32_t m = msb >= 12 ? (uint32_t)(x >> (msb - 12)) & 0xfff : (uint32_t)(x << (12 - msb)) & 0xfff;
  // The upper six mantissa bits pick the table step and the lower six interpolate inside it. With
  // i at most 63, the read of i + 1 stays on the table's 65th entry.
  uint32_t i = m >> 6, f = m & 63;
  int32_t frac = kLog2Frac[i] + (int32_t)(((kLog2Frac[i + 1] - kLog2Frac[i]) * (int32_t)f) >> 6);
  return msb * 65536 + frac;
}

// Two to the power x, with x and the result in Q16. For x = -32768, that is -0.5, the integer part
// is -1 and the fraction 32768; entry 32 gives 46341, the shift is 0, and 46341 / 65536 is about
// 0.707.
uint32_t sbr_pow2_q16(int32_t x) {
  // The shift rounds down for negative x too, so the fraction taken below is never negative and
  // one table serves both signs.
  int32_t ip = x >> 16; /* floor */
  uint32_t f = (uint32_t)x & 0xffff;
  uint32_t i = f >> 10, r = f & 1023;
  uint32_t m = kPow2Frac[i] + (((kPow2Frac[i + 1] - kPow2Frac[i]) * r) >> 10); /* Q15, 1..2 */
  int sh = ip + 1;                                                             /* Q15 -> Q16 */
  // From x = 15.0 upward the result is held at the largest 32-bit value.
  if (sh >= 0) return sh >= 16 ? 0xffffffffu : m << sh;
  // A shift by 32 or more is undefined for a 32-bit value, so such tiny results are set to 0 by
  // hand.
  return -sh >= 32 ? 0 : m >> -sh;
}

// Builds the master band borders: finds start and stop channel, fills dk with band widths, either
// uniform or in one or two logarithmic regions, and adds them up from k0. fm gets n + 1 borders
// for n bands. On -1 the count is not written and fm may be partly filled.
int sbr_master_table(uint8_t* fm, int* n_master, const sbr_band_setup* s) {
  int k0 = sbr_start_band(s->rate, s->start_freq);
  if (k0 == 255) return -1;
  int k2 = sbr_stop_channel(s->rate, s->stop_freq, k0);
  if (k2 < 0 || k0 >= k2) return -1;
  // Widest range allowed by rate: 32 channels at 48000, 35 at 44100, 48 at the lower supported
  // rates.
  int lim = s->rate >= 48000 ? 32 : s->rate == 44100 ? 35 : 48;
  if (k2 - k0 > lim) return -1;
  uint8_t dk[SBR_MAX_MASTER];
  int n = 0;
  if (s->freq_scale == 0) {
    int step = s->alter_scale ? 2 : 1;
    // The number of bands is kept even. For a range of 15 channels the plain scale gives 14 bands
    // of width 1, the alternative one 8 bands of width 2, which is one channel too few and one too
    // many.
    n = s->alter_scale ? 2 * (((k2 - k0) / 2 + 1) / 2) : 2 * ((k2 - k0) / 2);
    if (n <= 0 || n > SBR_MAX_MASTER) return -1;
    for (int i = 0; i < n; i++) dk[i] = (uint8_t)step;
    // The loop below spreads the remainder one channel per band: a shortage widens bands from the
    // top down, an excess narrows them from the bottom up, so the widths stay ascending. In the
    // 15-channel cases the last band becomes 2, or the first becomes 1.
    int diff = k2 - (k0 + n * step);
    int k = diff < 0 ? 0 : n - 1;
    int inc = diff < 0 ? 1 : -1;
    while (diff != 0) {
      dk[k] = (uint8_t)(dk[k] - inc);
      k += inc;
      diff += inc;
    }
  } else {
    static const int kBands[4] = {0, 12, 10, 8};
    // Bands per octave for scales 1, 2 and 3; entry 0 is not used because scale 0 took the branch
    // above.
    int bands = kBands[s->freq_scale & 3];
    // Splits the range when k2 / k0 exceeds 2.245, tested in integers. With k0 = 14, a k2 of 32
    // gives 31430 < 32000 and two regions, the lower one being the octave 14..28; a k2 of 31
    // leaves one.
    int two = k0 * 2245 < k2 * 1000;
    int k1 = two ? 2 * k0 : k2;
    /* 2 * NINT(bands / 2 * log2(k1 / k0)) */
    int32_t l0 = sbr_log2_int_q16(k1) - sbr_log2_int_q16(k0);
    // Halving before rounding and doubling after keeps the count even: one octave at 10 bands
    // gives 5.5, cut to 5, hence 10 bands.
    int n0 = 2 * (int)(((int64_t)l0 * bands / 2 + 32768) >> 16);
    if (n0 <= 0 || n0 > SBR_MAX_MASTER) return -1;
    sbr_band_widths(dk, k0, k1, n0);
    n = n0;
    if (two) {
      int32_t l1 = sbr_log2_int_q16(k2) - sbr_log2_int_q16(k1);
      /* warp 1.3 with the alternative scale: bands / 2.6 */
      int64_t num = (int64_t)l1 * bands * 10;
      int den = s->alter_scale ? 26 : 20;
      int n1 = 2 * (int)((num / den + 32768) >> 16);
      if (n1 <= 0 || n0 + n1 > SBR_MAX_MASTER) return -1;
      uint8_t* d1 = dk + n0;
      sbr_band_widths(d1, k1, k2, n1);
      // The upper region should not begin with a band narrower than the lower region's last one.
      // Width moves from its widest band to its narrowest, so the total stays. With a last lower
      // width of 4 and upper widths 3, 4, 5, 6, one channel moves and 4, 4, 5, 5 remain.
      if (d1[0] < dk[n0 - 1]) {
        int change = dk[n0 - 1] - d1[0];
        int room = (d1[n1 - 1] - d1[0]) / 2;
        // Moving at most half the difference keeps the widest band from ending up below the one it
        // feeds.
        if (change > room) change = room;
        d1[0] = (uint8_t)(d1[0] + change);
        d1[n1 - 1] = (uint8_t)(d1[n1 - 1] - change);
        // The changed first and last widths may now be out of order with those between them.
        sbr_sort_bytes(d1, n1);
      }
      n = n0 + n1;
    }
  }
  if (n <= 0 || dk[0] == 0) return -1;
  fm[0] = (uint8_t)k0;
  for (int i = 0; i < n; i++) {
    // A band without channels would repeat a border, so the whole setup is refused; borders are
    // strictly rising on success.
    if (dk[i] == 0) return -1;
    fm[i + 1] = (uint8_t)(fm[i] + dk[i]);
  }
  *n_master = n;
  return 0;
}

// Derives the high, low and noise resolution borders from the master table, all starting at the
// crossover channel. The counts and channel limits are stored last, after every check has passed;
// on -1 the border arrays may already be overwritten, so the structure must not be used then.
int sbr_derived_tables(sbr_freq_tables* t, const sbr_band_setup* s) {
  int nm = 0;
  if (sbr_master_table(t->f_master, &nm, s)) return -1;
  if (s->xover_band > nm) return -1;
  int nh = nm - s->xover_band;
  if (nh > SBR_MAX_HIGH) return -1;
  for (int i = 0; i <= nh; i++) t->f_high[i] = t->f_master[i + s->xover_band];
  // Half the high bands, rounded up. This also refuses a crossover at the very last master border,
  // where no band is left.
  int nl = nh - nh / 2;
  if (nl < 1 || nl > SBR_MAX_LOW) return -1;
  int odd = nh & 1;
  t->f_low[0] = t->f_high[0];
  // Takes every second high border. If their number is odd, the first low band covers a single
  // high band: 5 high bands give the borders 0, 1, 3, 5, and 4 give 0, 2, 4. Either way the last
  // border is shared.
  for (int i = 1; i <= nl; i++) t->f_low[i] = t->f_high[2 * i - odd];
  int kx = t->f_high[0], k2 = t->f_high[nh];
  if (kx >= k2 || kx > 32) return -1;
  int nq = 1;
  if (s->noise_bands) {
    int32_t l = sbr_log2_int_q16(k2) - sbr_log2_int_q16(kx);
    // noise_bands counts bands per octave. For kx = 16, k2 = 48 and 2 per octave, 1.585 octaves
    // give 3.17, rounded to 3. A setting of 0 leaves the single band set above.
    nq = (int)(((int64_t)l * s->noise_bands + 32768) >> 16);
    if (nq < 1) nq = 1;
  }
  if (nq > SBR_MAX_NOISE) nq = SBR_MAX_NOISE;
  int idx = 0;
  t->f_noise[0] = t->f_low[0];
  for (int k = 1; k <= nq; k++) {
    // Shares the remaining low bands among the remaining noise bands: 7 low bands in 3 noise bands
    // stop at 2, 4 and 7. The last divisor is 1, so the noise range always ends on the last low
    // border.
    idx += (nl - idx) / (nq + 1 - k);
    t->f_noise[k] = t->f_low[idx];
  }
  t->n_master = (uint8_t)nm;
  t->n_high = (uint8_t)nh;
  t->n_low = (uint8_t)nl;
  t->n_noise = (uint8_t)nq;
  t->k0 = t->f_master[0];
  t->k2 = (uint8_t)k2;
  t->kx = (uint8_t)kx;
  return 0;
}

// Plans which channels below k0 are copied up to fill kx..k2. Each patch ends on a master border
// and takes its source from directly below k0. With k0 = kx = 14, k2 = 32, a border at 26 but none
// at 27, and rate 44100, channels 2..13 fill 14..25 and 8..13 fill 26..31. Any failure gives -1
// and leaves the count unwritten.
int sbr_patch_table(const sbr_freq_tables* t, uint32_t rate, uint8_t* start, uint8_t* bands, int* n) {
  int k0 = t->f_master[0], kx = t->kx, m = t->k2 - t->kx;
  // Rounded value of 2048000 / rate: 46 at 44100 and 43 at 48000. A rate of 0 gives 64, beyond
  // which no border lies.
  int goal = rate ? ((int)(64 * 64000 / rate) + 1) / 2 : 64;
  int k = t->n_master;
  // When the goal lies inside the range, k becomes the first master border at or above it, and
  // patches aim there before going on to the top.
  if (goal < kx + m) {
    k = 0;
    for (int i = 0; i < t->n_master && t->f_master[i] < goal; ++i) k = i + 1;
  }
  int msb = k0, usb = kx, np = 0, sb = 0;
  // Progress is not certain for every set of borders, so the number of passes is bounded; the
  // check after the loop catches an unfinished plan.
  for (int guard = 0; guard < 16; ++guard) {
    int j = k + 1, odd = 0;
    do {
      --j;
      sb = t->f_master[j];
      // This is 1 when sb and k0 differ in parity. It lowers the source by one channel, which
      // keeps the distance between source and target even.
      odd = (sb - 2 + k0) % 2;
    } while (sb > k0 - 1 + msb - odd && j > 0);
    int w = sb - usb > 0 ? sb - usb : 0;
    int from = k0 - odd - w;
    if (w > 0) {
      if (np >= SBR_MAX_PATCHES || from < 1) return -1;
      bands[np] = (uint8_t)w;
      start[np] = (uint8_t)from;
      usb = sb;
      msb = sb;
      ++np;
    } else {
      // The reach counted from k0 did not get past kx, so the next pass counts from kx instead.
      msb = kx;
    }
    // Once fewer than 3 channels are missing to the intermediate goal, the search aims at the top
    // border.
    if (t->f_master[k] - sb < 3) k = t->n_master;
    if (sb == kx + m) break;
  }
  if (sb != kx + m) return -1;
  // A final patch of 1 or 2 channels is dropped if another exists, so the patches may then end
  // below k2.
  if (np > 1 && bands[np - 1] < 3) --np;
  if (np < 1) return -1;
  *n = np;
  return 0;
}

}  // extern "C"

// Symmetric filter prototype: entry n equals entry 639 - n, with the peak 32767 at 319 and 320,
// the largest value 16 bits can hold. A change in one half has to be mirrored in the other to keep
// the symmetry.
const int16_t sbr_qmf_proto[640] = {
    16,    29,    37,    44,    49,    54,    59,    62,    65,    68,    70,    72,    73,    73,    73,    73,
    72,    71,    69,    67,    64,    61,    57,    53,    48,    43,    38,    32,    26,    19,    12,    4,
    -4,    -12,   -21,   -30,   -39,   -49,   -58,   -68,   -78,   -89,   -99,   -110,  -120,  -131,  -141,  -152,
    -162,  -173,  -183,  -193,  -203,  -213,  -222,  -231,  -239,  -248,  -256,  -263,  -270,  -276,  -282,  -287,
    -291,  -295,  -298,  -301,  -302,  -303,  -303,  -302,  -301,  -298,  -295,  -290,  -285,  -279,  -272,  -264,
    -255,  -245,  -234,  -222,  -209,  -196,  -181,  -165,  -149,  -132,  -114,  -95,   -75,   -54,   -33,   -11,
    11,    35,    58,    83,    107,   132,   158,   184,   210,   236,   262,   289,   315,   341,   367,   393,
    419,   444,   469,   493,   516,   539,   561,   583,   603,   622,   640,   657,   673,   688,   701,   713,
    723,   731,   738,   743,   746,   748,   747,   745,   740,   734,   725,   714,   701,   686,   669,   649,
    627,   603,   576,   547,   516,   483,   447,   409,   369,   326,   281,   235,   186,   135,   83,    28,
    -28,   -86,   -146,  -207,  -270,  -334,  -399,  -465,  -532,  -600,  -668,  -737,  -807,  -876,  -946,  -1015,
    -1084, -1153, -1220, -1287, -1353, -1418, -1481, -1542, -1602, -1659, -1714, -1767, -1816, -1863, -1906, -1946,
    -1983, -2015, -2043, -2067, -2086, -2100, -2110, -2113, -2112, -2105, -2091, -2072, -2046, -2013, -1974, -1928,
    -1874, -1813, -1745, -1669, -1584, -1492, -1392, -1283, -1165, -1039, -904,  -760,  -607,  -445,  -274,  -94,
    96,    295,   504,   722,   950,   1187,  1433,  1689,  1955,  2230,  2514,  2808,  3111,  3423,  3744,  4074,
    4413,  4760,  5116,  5481,  5853,  6233,  6622,  7018,  7421,  7831,  8248,  8672,  9102,  9538,  9980,  10427,
    10879, 11336, 11798, 12263, 12733, 13206, 13682, 14160, 14641, 15124, 15608, 16093, 16579, 17065, 17551, 18037,
    18521, 19004, 19485, 19964, 20440, 20913, 21382, 21847, 22308, 22764, 23214, 23659, 24098, 24530, 24954, 25372,
    25782, 26183, 26576, 26959, 27333, 27698, 28052, 28396, 28729, 29050, 29361, 29659, 29945, 30219, 30480, 30728,
    30963, 31184, 31392, 31586, 31765, 31931, 32082, 32218, 32339, 32446, 32537, 32614, 32675, 32721, 32752, 32767,
    32767, 32752, 32721, 32675, 32614, 32537, 32446, 32339, 32218, 32082, 31931, 31765, 31586, 31392, 31184, 30963,
    30728, 30480, 30219, 29945, 29659, 29361, 29050, 28729, 28396, 28052, 27698, 27333, 26959, 26576, 26183, 25782,
    25372, 24954, 24530, 24098, 23659, 23214, 22764, 22308, 21847, 21382, 20913, 20440, 19964, 19485, 19004, 18521,
    18037, 17551, 17065, 16579, 16093, 15608, 15124, 14641, 14160, 13682, 13206, 12733, 12263, 11798, 11336, 10879,
    10427, 9980,  9538,  9102,  8672,  8248,  7831,  7421,  7018,  6622,  6233,  5853,  5481,  5116,  4760,  4413,
    4074,  3744,  3423,  3111,  2808,  2514,  2230,  1955,  1689,  1433,  1187,  950,   722,   504,   295,   96,
    -94,   -274,  -445,  -607,  -760,  -904,  -1039, -1165, -1283, -1392, -1492, -1584, -1669, -1745, -1813, -1874,
    -1928, -1974, -2013, -2046, -2072, -2091, -2105, -2112, -2113, -2110, -2100, -2086, -2067, -2043, -2015, -1983,
    -1946, -1906, -1863, -1816, -1767, -1714, -1659, -1602, -1542, -1481, -1418, -1353, -1287, -1220, -1153, -1084,
    -1015, -946,  -876,  -807,  -737,  -668,  -600,  -532,  -465,  -399,  -334,  -270,  -207,  -146,  -86,   -28,
    28,    83,    135,   186,   235,   281,   326,   369,   409,   447,   483,   516,   547,   576,   603,   627,
    649,   669,   686,   701,   714,   725,   734,   740,   745,   747,   748,   746,   743,   738,   731,   723,
    713,   701,   688,   673,   657,   640,   622,   603,   583,   561,   539,   516,   493,   469,   444,   419,
    393,   367,   341,   315,   289,   262,   236,   210,   184,   158,   132,   107,   83,    58,    35,    11,
    -11,   -33,   -54,   -75,   -95,   -114,  -132,  -149,  -165,  -181,  -196,  -209,  -222,  -234,  -245,  -255,
    -264,  -272,  -279,  -285,  -290,  -295,  -298,  -301,  -302,  -303,  -303,  -302,  -301,  -298,  -295,  -291,
    -287,  -282,  -276,  -270,  -263,  -256,  -248,  -239,  -231,  -222,  -213,  -203,  -193,  -183,  -173,  -162,
    -152,  -141,  -131,  -120,  -110,  -99,   -89,   -78,   -68,   -58,   -49,   -39,   -30,   -21,   -12,   -4,
    4,     12,    19,    26,    32,    38,    43,    48,    53,    57,    61,    64,    67,    69,    71,    72,
    73,    73,    73,    73,    72,    70,    68,    65,    62,    59,    54,    49,    44,    37,    29,    16,
};
