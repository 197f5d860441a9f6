/*
 * Fixed-point shared routines: Goldschmidt division, ld4 logarithm, power
 * of two by table, Newton square root, headroom scans and copies.
 */
#include "fixpt.h"

const int32_t fx_pow2_table[256] = {
    2147483647, 2141676928, 2135885952, 2130110720, 2124350976, 2118606848, 2112878208, 2107165184, 2101467520,
    2095785216, 2090118400, 2084466816, 2078830464, 2073209472, 2067603584, 2062012928, 2056437376, 2050876928,
    2045331456, 2039800960, 2034285440, 2028784896, 2023299200, 2017828224, 2012372224, 2006930816, 2001504256,
    1996092288, 1990694912, 1985312256, 1979944064, 1974590336, 1969251200, 1963926400, 1958616064, 1953320064,
    1948038400, 1942771072, 1937517952, 1932278912, 1927054208, 1921843584, 1916647040, 1911464448, 1906295936,
    1901141504, 1896000896, 1890874240, 1885761408, 1880662400, 1875577216, 1870505728, 1865448064, 1860403968,
    1855373568, 1850356736, 1845353472, 1840363648, 1835387392, 1830424704, 1825475328, 1820539264, 1815616640,
    1810707328, 1805811328, 1800928512, 1796058880, 1791202432, 1786359168, 1781528960, 1776711808, 1771907584,
    1767116544, 1762338304, 1757572992, 1752820608, 1748081152, 1743354368, 1738640512, 1733939328, 1729250816,
    1724574976, 1719911936, 1715261312, 1710623360, 1705997952, 1701384960, 1696784512, 1692196608, 1687620992,
    1683057664, 1678506880, 1673968256, 1669441920, 1664927872, 1660425984, 1655936256, 1651458688, 1646993280,
    1642539904, 1638098560, 1633669248, 1629251840, 1624846464, 1620452992, 1616071296, 1611701632, 1607343616,
    1602997504, 1598663040, 1594340352, 1590029312, 1585730048, 1581442304, 1577166080, 1572901632, 1568648576,
    1564407040, 1560176896, 1555958272, 1551751040, 1547555200, 1543370752, 1539197568, 1535035648, 1530884992,
    1526745600, 1522617344, 1518500224, 1514394368, 1510299520, 1506215680, 1502142976, 1498081280, 1494030592,
    1489990784, 1485961984, 1481943936, 1477936896, 1473940608, 1469955200, 1465980544, 1462016512, 1458063360,
    1454120832, 1450188928, 1446267776, 1442357120, 1438457088, 1434567552, 1430688512, 1426820096, 1422962048,
    1419114368, 1415277184, 1411450368, 1407633920, 1403827712, 1400031872, 1396246272, 1392470912, 1388705664,
    1384950784, 1381205888, 1377471232, 1373746560, 1370032000, 1366327552, 1362633088, 1358948608, 1355274112,
    1351609472, 1347954816, 1344310016, 1340675072, 1337049984, 1333434624, 1329829120, 1326233344, 1322647296,
    1319070976, 1315504256, 1311947136, 1308399744, 1304861952, 1301333632, 1297814912, 1294305664, 1290806016,
    1287315712, 1283834880, 1280363392, 1276901376, 1273448704, 1270005376, 1266571392, 1263146624, 1259731200,
    1256324992, 1252927872, 1249540096, 1246161408, 1242791808, 1239431424, 1236080000, 1232737792, 1229404416,
    1226080256, 1222764928, 1219458688, 1216161408, 1212872960, 1209593344, 1206322688, 1203060864, 1199807872,
    1196563712, 1193328256, 1190101504, 1186883584, 1183674240, 1180473728, 1177281792, 1174098432, 1170923776,
    1167757696, 1164600064, 1161451136, 1158310528, 1155178624, 1152055040, 1148939904, 1145833344, 1142734976,
    1139645056, 1136563584, 1133490432, 1130425472, 1127368832, 1124320512, 1121280384, 1118248576, 1115224832,
    1112209408, 1109202048, 1106202752, 1103211648, 1100228608, 1097253760, 1094286848, 1091327872, 1088376960,
    1085434112, 1082499200, 1079572096, 1076653056,
};

// Each seed is the reciprocal of the upper edge of its slice of the normalised divisor range, so
// divisor times seed stays just below 1 and fits Q31. For 0x40000000 the index is 0, and 0.5 x
// 29127 / 16384 is about 0.889.
const int16_t fx_recip_seed[8] = {29127, 26214, 23831, 21845, 20164, 18724, 17476, 16384};

/* Shared body of the divisions: steps refinements after the seed. */
static int32_t div_q31_steps(int32_t a, int32_t b, int steps, int sat_seed);

int32_t fx_div_q31(int32_t a, int32_t b) { return div_q31_steps(a, b, 3, 0); }

int32_t fx_div_q31_fast(int32_t a, int32_t b) { return div_q31_steps(a, b, 2, 1); }

// Goldschmidt division: both operands are multiplied by the same factors until the divisor is
// close to 1, which leaves the quotient in q. The work is done on magnitudes and the sign is put
// back at the end; a zero divisor gives 0. |a| must be below |b|, because a is shifted by the
// headroom of b and would lose its top bits otherwise.
static int32_t div_q31_steps(int32_t a, int32_t b, int steps, int sat_seed) {
  int negative = (a < 0) != (b < 0);
  int32_t ma = fx_abs(a);
  int32_t mb = fx_abs(b);
  if (mb == 0) return 0;
  int n = fx_norm(mb);
  int32_t d = (int32_t)((uint32_t)mb << n);
  int32_t q = (int32_t)((uint32_t)ma << n);
  int16_t r = fx_recip_seed[(d >> 27) & 7];
  if (sat_seed) {
    d = fx_sat2(fx_sat2(fx_mul_q31_q15(d, r)));
    q = fx_sat2(fx_sat2(fx_mul_q31_q15(q, r)));
  } else {
    d = (int32_t)((uint32_t)fx_mul_q31_q15(d, r) << 2);
    q = (int32_t)((uint32_t)fx_mul_q31_q15(q, r) << 2);
  }
  for (int i = 0; i < steps; i++) {
    // f is 2 - d in Q30, and d x (2 - d) squares the distance of d from 1: at worst 1/9, then
    // 1/81, then 1/6561. Q31 times Q30 leaves Q29 in the high word, hence the shift by 2.
    int32_t f = INT32_MAX - (d >> 1);
    q = (int32_t)((uint32_t)fx_high32(q, f) << 2);
    d = (int32_t)((uint32_t)fx_high32(d, f) << 2);
  }
  // The last pass updates q alone, since d is not read again.
  int32_t f = INT32_MAX - (d >> 1);
  q = (int32_t)((uint32_t)fx_high32(q, f) << 2);
  return negative ? -q : q;
}

int32_t fx_div_sat_q31(int32_t a, int32_t b) {
  // The comparison is signed and catches equal operands too, 0 and 0 included. With a negative
  // operand the caller still has to keep |a| below |b|.
  if (a >= b) return INT32_MAX;
  return fx_div_q31(a, b);
}

int32_t fx_muldiv(int32_t a, int32_t b, int32_t c) {
  // Shifting b and c by the same count leaves the quotient unchanged but keeps more low bits of
  // the product. b needs at least the headroom of c, or the shift drops its top bits.
  int n = fx_norm(c);
  int32_t p = fx_mul_q31(a, (int32_t)((uint32_t)b << n));
  return fx_div_q31(p, (int32_t)((uint32_t)c << n));
}

int32_t fx_ilog4(int32_t x) {
  if (x <= 0) return -128;
  int n = fx_norm(x);
  int32_t m = x << n;
  // Squaring the normalised value twice gives its fourth power, so the leading zeros of z count
  // quarter octaves. For 0x40000000, n is 0 and z is 0x08000000 with 4 leading zeros: the result
  // is -4.
  int32_t y = fx_sat2(fx_high32(m, m));
  int32_t z = fx_sat2(fx_high32(y, y));
  int lz = z == 0 ? 32 : __builtin_clz((uint32_t)z);
  return -(4 * n + lz);
}

int32_t fx_pow2_xy(int32_t x, int32_t y) {
  if (y <= 0) return 0;
  int32_t nx = x > 0 ? 0 : -x;
  // The quotient splits into whole octaves i, done as a shift, and a remainder f that picks the
  // table entry. For x = -3 and y = 2, i is 1 and k is 128: entry 128 (0.7071) shifted once gives
  // 0.3536.
  int32_t i = nx / y;
  int32_t f = nx - i * y;
  if (i > 31) i = 31;
  // Below 2^23, f << 8 still fits 32 bits; larger divisors need the 64-bit form.
  int32_t k = y < (1 << 23) ? (f << 8) / y : (int32_t)(((int64_t)f << 8) / y);
  return fx_pow2_table[k] >> i;
}

int32_t fx_sqrt_q31(int32_t x) {
  if (x <= 0) return 0;
  // The shift has to be even, so that its root is a whole shift of k bits.
  int n = fx_norm(x) & ~1;
  int32_t m = x << n;
  int k = n / 2;
  int32_t t = -1878081824 + 2 * (int32_t)(((int64_t)m * 14809) >> 16);
  t = (int32_t)(((int64_t)m * (int16_t)(t >> 16)) >> 16);
  // s approximates 1 / sqrt(m) in Q30, starting from a quadratic in m. Each Newton pass below adds
  // s x (1 - m x s x s) / 2; the additions saturate because s approaches 2.0, which Q30 cannot
  // hold, as m nears 0.25.
  int32_t s = (int32_t)(2 * ((int64_t)1463510106 + 2 * (int64_t)t));
  for (int i = 0; i < 3; i++) {
    int32_t ms = (int32_t)((uint32_t)fx_high32(m, s) << 1);
    int32_t e = 0x40000000 - (int32_t)((uint32_t)fx_high32(ms, s) << 2);
    s = fx_add_sat(s, fx_sat2(fx_high32(e, s)));
  }
  int32_t r = fx_sat2(fx_high32(s, m));
  // r holds half the root of m, so k = 0 needs a doubling where the other cases shift right by k -
  // 1.
  if (k == 0) return fx_sat2(r);
  return r >> (k - 1);
}

int32_t fx_neg_log2_48(int32_t x) {
  const int32_t c0 = 0x54d06bbe, c1 = 0x7fc4e146, c2 = 0x2b2a19af;
  const int32_t c3 = 0x02aaaaab, c4 = c3 + 0x08000000;
  int n = fx_norm(x);
  if (n > 48) n = 48; /* never: the headroom of a word is at most 31 */
  int32_t m = (int32_t)((uint32_t)x << n);
  // p approximates -log2(m) / 4. c4 is 1/12 in Q31, which turns p into 48ths, and c3 is 1/48 for
  // each bit of headroom. The constant is shifted up by 3 before the product and the result back
  // down, to keep precision.
  int32_t p = c0 - fx_sat2(fx_high32(m, c1)) + fx_sat2(fx_high32(fx_sat2(fx_high32(m, m)), c2));
  return n * c3 + (fx_sat2(fx_high32(p, c4 << 3)) >> 3);
}

int32_t fx_sqrt_ratio(int32_t a, int32_t b) {
  if (a <= 0 || b <= 0) return 0;
  int n = fx_norm(b);
  int32_t bn = b << n;
  int32_t an = fx_shl_sat(a, n);
  int e = fx_norm(an) & ~1;
  // e is lowered until a, shifted by it, is below b. The scaled ratio then lies from 1/4 up to 1,
  // so its root is at least the 0.5 the search starts from. For a >= b, e ends at 0, every trial
  // bit is accepted and the result is 0x7fffffff.
  if (an - (bn >> e) >= 0) e -= 2;
  if (e < 0) e = 0;
  int32_t a2 = fx_shl_sat(an, e) >> 1;
  int k = e / 2;
  int32_t f = 0x40000000, step = 0x20000000;
  // Starting at k + 2 leaves out the k lowest bits, which the final shift would discard.
  for (int i = k + 2; i <= 31; i++) {
    int32_t g = f + step;
    int32_t g2 = (int32_t)((uint32_t)fx_high32(g, g) << 1);
    if (a2 >= fx_high32(bn, g2)) f = g;
    step >>= 1;
  }
  return f >> k;
}

int fx_headroom_s16(const int16_t* v, int n) { return fx_headroom_s16_stride(v, n, 1); }

int fx_headroom_s16_stride(const int16_t* v, int n, int stride) {
  int32_t acc = 0;
  for (int i = 0; i < n; i++) {
    int32_t x = v[i * stride];
    // Negative values are complemented, so the highest bit set in acc belongs to the value with
    // the least headroom. A lone -1 leaves 0x0000ffff and gives 15, not the 31 of a zero.
    acc |= (int32_t)((uint32_t)x << 16) ^ (x >> 15);
  }
  return fx_norm(acc);
}

void fx_strided_copy(int32_t* dst, const int32_t* src, int n, int stride) {
  // Copying upward allows dst to equal src for a stride of 1 or more: no word is overwritten
  // before it is read.
  for (int i = 0; i < n; i++) dst[i] = src[i * stride];
}

void fx_copy_words(int32_t* dst, int n, const int32_t* src) {
  // The order is upward, so overlapping ranges are copied correctly only when dst is not above
  // src.
  for (int i = 0; i < n; i++) dst[i] = src[i];
}
