// The simulated DSP's reader of the CAVLC decode format and its CAVLC
// writer: decode-format pictures back into Annex B access units.
#include "sim/dsp/cavld_form.h"

#include <cstring>

#include "sim/dsp/cavlc_form_tables.h"

namespace dsp {
namespace {

using namespace cavlc_tab;

constexpr uint32_t kEndWord = 0x10000000u;

uint32_t word_at(const std::vector<uint8_t>& b, size_t w) {
  const uint8_t* p = &b[w * 4];
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Ignores bits above the field, so callers may pass a shifted word unmasked. With 6 bits, 0x3f
// becomes 31 after the xor and -1 after the subtraction. bits must be 1 to 31.
int32_t sign_extend(uint32_t v, unsigned bits) {
  const uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return int32_t(v ^ m) - int32_t(m);
}

// Bit writer of an RBSP, most significant bit first.
struct BitOut {
  std::vector<uint8_t> v;
  uint32_t acc = 0, n = 0;
  void put(uint32_t bits, uint32_t val) {
    for (uint32_t i = bits; i-- > 0;) {
      acc = acc << 1 | ((val >> i) & 1u);
      if (++n == 8) {
        v.push_back(uint8_t(acc));
        acc = n = 0;
      }
    }
  }
  // Writes k + 1 in binary behind one zero for each bit after its first: k = 4 gives 5, so 00101.
  void ue(uint32_t k) {
    const uint64_t x = uint64_t(k) + 1;
    unsigned len = 0;
    while ((x >> (len + 1)) != 0) ++len;
    put(len, 0);
    put(len + 1, uint32_t(x));
  }
  void se(int32_t s) { ue(s > 0 ? 2 * uint32_t(s) - 1 : 2 * uint32_t(-s)); }
  // The stop bit is written even on a byte boundary, which then costs a whole byte 0x80.
  // Afterwards v holds everything, and put_nal depends on that because it is given v alone.
  void trailing() {
    put(1, 1);
    while (n) put(1, 0);
  }
};

// Decoder of a JPEG Huffman table (canonical codes by length).
struct HuffDec {
  int32_t mincode[17], maxcode[17];
  uint32_t valptr[17];
  const uint8_t* vals;
};

// For kLumBits, length 2 gets mincode 0, maxcode 1 and valptr 0, and length 3 gets mincode and
// maxcode 4 and valptr 2. A length without codes gets maxcode -1.
HuffDec make_dec(const uint8_t* bits, const uint8_t* vals) {
  HuffDec h{};
  h.vals = vals;
  int32_t code = 0;
  uint32_t k = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    h.valptr[len] = k;
    h.mincode[len] = code;
    code += bits[len - 1];
    k += bits[len - 1];
    h.maxcode[len] = bits[len - 1] ? code - 1 : -1;
    code <<= 1;
  }
  return h;
}

const HuffDec kLumDec = make_dec(kLumBits, kLumVals);
const HuffDec kChrDec = make_dec(kChrBits, kChrVals);

// Grows the code bit by bit until it falls in the range of its length. In the luminance table,
// 1010 matches nothing up to three bits; at length 4 it equals mincode 10, and valptr 3 picks
// symbol 0x00. Returns -1 if the data ends or 16 bits match nothing.
int huff_symbol(Rd& r, const HuffDec& h) {
  int32_t code = 0;
  for (unsigned len = 1; len <= 16; ++len) {
    code = code << 1 | int32_t(r.bit());
    if (r.bad) return -1;
    if (h.maxcode[len] >= 0 && code >= h.mincode[len] && code <= h.maxcode[len])
      return h.vals[h.valptr[len] + uint32_t(code - h.mincode[len])];
  }
  return -1;
}

// One residual block in the decode layout (JPEG AC pairs from the highest
// coefficient down) into coefficients c[0..max-1] in scan order.
bool read_block(Rd& r, const HuffDec& h, unsigned max, int32_t* c) {
  // Clears sixteen entries whatever max is, so c must have room for all of them.
  std::memset(c, 0, 16 * sizeof(int32_t));
  // Starts one above the highest position, and each pair steps down by run + 1: from 16, a run of
  // 2 lands on 13.
  int pos = int(max);
  for (;;) {
    const int s = huff_symbol(r, h);
    if (s < 0) return false;
    if (s == 0x00) return true;  // end of block (alone: no coefficients)
    unsigned run;
    int32_t level;
    if (s == 0xf0) {  // escape: run, 16-bit level
      run = r.get(4);
      level = sign_extend(r.get(16), 16);
      if (level == 0) return false;
    } else {
      run = unsigned(s) >> 4;
      const unsigned size = unsigned(s) & 15u;
      if (size == 0 || size > 10) return false;
      const uint32_t v = r.get(size);
      // JPEG amplitude: a leading 0 bit marks a negative value. With size 3, 101 is 5 and 010 is 2
      // - 7 = -5.
      level = v >= (1u << (size - 1)) ? int32_t(v) : int32_t(v) - int32_t((1u << size) - 1);
    }
    // Keeps the index from falling below 0. A get that ran out needs no test here, because bad is
    // sticky and the next huff_symbol or the return below reports it.
    if (int(run) + 1 > pos) return false;
    pos -= int(run) + 1;
    c[pos] = level;
    if (pos == 0) return !r.bad;  // the lowest position filled: no end-of-block code
  }
}

// code is the signed level folded to an unsigned number, sl the suffix length, 0 to 6. For sl = 1
// and code = 5 the prefix is 5 >> 1 = 2 zeros, followed by a one and the suffix 1: 0011.
void put_level(BitOut& o, uint32_t code, unsigned sl) {
  uint32_t base;
  if (sl == 0) {
    if (code < 14) {
      o.put(code, 0);
      o.put(1, 1);
      return;
    }
    if (code < 30) {
      o.put(14, 0);
      o.put(1, 1);
      o.put(4, code - 14);
      return;
    }
    base = 30;
  } else {
    if (code < (15u << sl)) {
      o.put(code >> sl, 0);
      o.put(1, 1);
      o.put(sl, code & ((1u << sl) - 1));
      return;
    }
    base = 15u << sl;
  }
  // level_prefix 15 and above: a suffix of prefix - 3 bits.
  const uint32_t rest = code - base;
  unsigned prefix = 15;
  uint32_t off = 0;
  // Prefix 15 covers 4096 values in 12 bits, prefix 16 the next 8192 in 13. For rest = 5000 the
  // loop stops at prefix 16 with off = 4096, and 904 is written in 13 bits.
  while (rest - off >= (1u << (prefix - 3))) {
    ++prefix;
    off = (1u << (prefix - 3)) - 4096u;
  }
  o.put(prefix, 0);
  o.put(1, 1);
  o.put(prefix - 3, rest - off);
}

// One block in CAVLC (coeff_token by nC, -1 for chroma DC); its TotalCoeff.
unsigned put_cavlc(BitOut& o, const int32_t* c, unsigned max, int nc) {
  int32_t lev[16];
  unsigned pos[16], tc = 0;
  for (unsigned i = max; i-- > 0;)
    if (c[i]) {
      lev[tc] = c[i];
      pos[tc++] = i;
    }
  unsigned t1 = 0;
  while (t1 < tc && t1 < 3 && (lev[t1] == 1 || lev[t1] == -1)) ++t1;
  if (nc == -1) {
    o.put(kCtDcLen[t1][tc], kCtDcCode[t1][tc]);
  } else if (nc >= 8) {
    // Fixed 6-bit form. The value 3 is free for an empty block, since it would otherwise mean one
    // coefficient with three trailing ones. Five coefficients with two trailing ones give 4 << 2 |
    // 2 = 18.
    o.put(6, tc ? (tc - 1) << 2 | t1 : 3u);
  } else {
    const unsigned cls = nc < 2 ? 0 : nc < 4 ? 1 : 2;
    o.put(kCtLen[cls][t1][tc], kCtCode[cls][t1][tc]);
  }
  if (tc == 0) return 0;
  for (unsigned i = 0; i < t1; ++i) o.put(1, lev[i] < 0 ? 1u : 0u);
  unsigned sl = tc > 10 && t1 < 3 ? 1 : 0;
  for (unsigned i = t1; i < tc; ++i) {
    const int32_t l = lev[i];
    uint32_t code = l > 0 ? 2 * uint32_t(l) - 2 : 2 * uint32_t(-l) - 1;
    // With fewer than three trailing ones this level cannot be 1 or -1, or the loop above would
    // have counted it. Its code is therefore at least 2, and the two unused values are taken out:
    // level 2 is sent as 0.
    if (i == t1 && t1 < 3) code -= 2;
    put_level(o, code, sl);
    // Both steps can happen for one level: after a first level of 4, sl goes from 0 to 1 and on to
    // 2.
    if (sl == 0) sl = 1;
    const uint32_t mag = uint32_t(l < 0 ? -l : l);
    if (mag > (3u << (sl - 1)) && sl < 6) ++sl;
  }
  // Zeros below the highest coefficient. With non-zero values at 4, 1 and 0 this is 4 + 1 - 3 = 2.
  const unsigned tz = pos[0] + 1 - tc;
  if (tc < max) {
    if (max == 4)
      o.put(kTzDcLen[tc - 1][tz], kTzDcCode[tc - 1][tz]);
    else
      o.put(kTzLen[tc - 1][tz], kTzCode[tc - 1][tz]);
  }
  unsigned left = tz;
  // The lowest coefficient's run is whatever zeros are left over, so it is not sent. The loop also
  // stops once no zeros remain.
  for (unsigned i = 0; i + 1 < tc && left > 0; ++i) {
    const unsigned run = pos[i] - pos[i + 1] - 1;
    const unsigned t = (left < 7 ? left : 7) - 1;
    o.put(kRbLen[t][run], kRbCode[t][run]);
    left -= run;
  }
  return tc;
}

// Code number of a coded_block_pattern (Table 9-4, intra or inter column).
uint32_t cbp_code(uint32_t cbp, bool intra) {
  // Inverse lookup by search. Each table holds every value from 0 to 47 once, and macroblocks()
  // keeps cbp in that range, so its calls find a match.
  const uint8_t* t = intra ? kCbpIntra : kCbpInter;
  for (uint32_t k = 0; k < 48; ++k)
    if (t[k] == cbp) return k;
  return 0;
}

// A NAL unit (header byte first, no emulation prevention) behind a 4-byte
// start code, emulation prevention bytes added.
void put_nal(std::vector<uint8_t>& au, const std::vector<uint8_t>& rbsp) {
  au.insert(au.end(), {0, 0, 0, 1});
  unsigned zeros = 0;
  for (uint8_t c : rbsp) {
    // 00 00 01 goes out as 00 00 03 01, so no start code can appear inside the unit.
    if (zeros >= 2 && c <= 3) {
      au.push_back(3);
      zeros = 0;
    }
    au.push_back(c);
    zeros = c ? 0 : zeros + 1;
  }
}

// The private control unit that gives the following picture its pts (X);
// ticks and scale of 29.97 pictures per second.
std::vector<uint8_t> control_unit(uint32_t pts) {
  std::vector<uint8_t> n = {0, 0, 0, 1, 0x7a, 0x01, 0x01};
  BitOut o;
  // Each 16-bit field starts off a byte boundary and ends in a one bit, so the fields cannot
  // produce two zero bytes in a row. This matters because rebuild() appends the unit without
  // put_nal.
  auto field = [&](uint32_t v, unsigned bits) {
    o.put(bits, v);
    o.put(1, 1);
  };
  o.put(2, 3);
  field(0, 16);
  field(1001, 16);
  field(0, 16);
  field(30000, 16);
  field((pts >> 15) & 0xffffu, 16);
  field(pts & 0x7fffu, 15);
  while (o.n) o.put(1, 0);
  n.insert(n.end(), o.v.begin(), o.v.end());
  n.push_back(0);
  n.push_back(0);
  return n;
}

}  // namespace

struct CavldForm::Picture {
  std::vector<std::vector<uint8_t>> units;     // forwarded SPS and PPS (RBSP)
  std::vector<std::vector<uint8_t>> controls;  // forwarded type-26 units
  BitOut slice;
  bool eos = false;
  bool p_slice = false;
  uint32_t refs = 1;
};

bool CavldForm::recognised(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 8 || word_at(bytes, 0) != 1) return false;
  for (size_t w = 0; w + 1 < bytes.size() / 4; ++w)
    if (word_at(bytes, w) == 1 && bytes[(w + 1) * 4] == 0x3b) return true;
  return false;
}

// Clears valid in both sets, so slices are refused until new ones arrive. The counters are not
// touched.
void CavldForm::reset() {
  sps_ = Sps{};
  pps_ = Pps{};
}

bool CavldForm::parse_sps(const std::vector<uint8_t>& u) {
  Rd r{u.data() + 1, (u.size() - 1) * 8};
  Sps s;
  const uint32_t profile = r.get(8);
  r.get(16);  // constraint flags, level_idc
  s.id = r.ue();
  if (profile != 66 || s.id > 31) return false;
  s.log2_frame_num = r.ue() + 4;
  s.poc_type = r.ue();
  if (s.log2_frame_num > 16 || s.poc_type > 2) return false;
  if (s.poc_type == 0) {
    s.log2_poc_lsb = r.ue() + 4;
    if (s.log2_poc_lsb > 16) return false;
  } else if (s.poc_type == 1) {
    s.poc_zero = r.bit();
    r.se();
    r.se();
    const uint32_t n = r.ue();
    if (n > 255) return false;
    for (uint32_t i = 0; i < n; ++i) r.se();
  }
  r.ue();   // max_num_ref_frames
  r.bit();  // gaps_in_frame_num_value_allowed_flag
  s.width_mbs = r.ue() + 1;
  s.height_mbs = r.ue() + 1;
  if (!r.bit()) return false;  // fields
  // The size limits also cap the nC array that macroblocks() allocates: 512 x 512 x 24 is about
  // 6.3 million bytes.
  if (r.bad || s.width_mbs > 512 || s.height_mbs > 512) return false;
  s.valid = true;
  // Stored only after every check, so a refused set leaves the earlier one in force.
  sps_ = s;
  return true;
}

bool CavldForm::parse_pps(const std::vector<uint8_t>& u) {
  Rd r{u.data() + 1, (u.size() - 1) * 8};
  Pps p;
  p.id = r.ue();
  p.sps_id = r.ue();
  // The slice data is rebuilt as CAVLC while the PPS is forwarded unchanged, so a set that selects
  // CABAC could not describe it.
  if (r.bit()) return false;  // CABAC
  p.bottom_poc = r.bit();
  if (r.ue() != 0) return false;  // slice groups
  p.refs_l0 = r.ue() + 1;
  r.ue();
  if (r.bit() || r.get(2)) return false;  // weighted prediction
  r.se();
  r.se();
  r.se();
  p.deblock_ctl = r.bit();
  r.bit();
  p.redundant = r.bit();
  if (r.bad) return false;
  p.valid = true;
  pps_ = p;
  return true;
}

// The slice's NAL header byte and header from word w; bits = their length.
bool CavldForm::slice_header(const std::vector<uint8_t>& b, size_t w, size_t& bits, Picture& pic) {
  Rd r{b.data() + w * 4, b.size() * 8 - w * 32};
  const uint32_t h = r.get(8);
  const uint32_t ref_idc = (h >> 5) & 3u, type = h & 31u;
  const bool idr = type == 5;
  if (r.ue() != 0) return false;  // first_mb_in_slice: one slice per picture
  uint32_t st = r.ue();
  if (st > 4) st -= 5;
  if (st != 0 && st != 2) return false;
  const uint32_t pps_id = r.ue();
  if (!sps_.valid || !pps_.valid || pps_id != pps_.id || pps_.sps_id != sps_.id) return false;
  r.get(sps_.log2_frame_num);
  if (idr) r.ue();
  if (sps_.poc_type == 0) {
    r.get(sps_.log2_poc_lsb);
    if (pps_.bottom_poc) r.se();
  } else if (sps_.poc_type == 1 && !sps_.poc_zero) {
    r.se();
    if (pps_.bottom_poc) r.se();
  }
  if (pps_.redundant) r.ue();
  pic.p_slice = st == 0;
  pic.refs = pps_.refs_l0;
  if (pic.p_slice) {
    if (r.bit()) pic.refs = r.ue() + 1;
    // The limit of two is what lets macroblocks() write a reference index as a single bit.
    if (pic.refs > 2) return false;
    if (r.bit()) {
      for (unsigned n = 0;; ++n) {
        const uint32_t idc = r.ue();
        if (idc == 3) break;
        if (idc > 3 || n > 64 || r.bad) return false;
        r.ue();
      }
    }
  }
  if (ref_idc) {
    if (idr) {
      r.get(2);
    } else if (r.bit()) {
      for (unsigned n = 0;; ++n) {
        const uint32_t op = r.ue();
        if (op == 0) break;
        if (op > 6 || n > 66 || r.bad) return false;
        if (op == 1 || op == 2 || op == 3 || op == 4) r.ue();
        if (op == 3 || op == 6) r.ue();
      }
    }
  }
  r.se();  // slice_qp_delta
  if (pps_.deblock_ctl) {
    const uint32_t idc = r.ue();
    if (idc > 2) return false;
    if (idc != 1) {
      r.se();
      r.se();
    }
  }
  if (r.bad) return false;
  // Counted from the NAL header byte, so picture() can copy header byte and slice header in one
  // go.
  bits = r.pos;
  return true;
}

// The macroblock section (words from..from+words-1) into CAVLC slice data.
bool CavldForm::macroblocks(const std::vector<uint8_t>& b, size_t from, size_t words, Picture& pic) {
  Rd r{b.data() + from * 4, words * 32};
  const uint32_t wmb = sps_.width_mbs, n = sps_.width_mbs * sps_.height_mbs;
  // 24 TotalCoeff counts per macroblock: 16 luma in raster order, then 4 for each chroma plane.
  // The zero fill is already right for skipped macroblocks and uncoded blocks.
  nc_.assign(size_t(n) * 24, 0);
  BitOut& o = pic.slice;
  // nC from the left and upper neighbours: their rounded-up average if both exist (3 and 4 give
  // 4), the one that exists, or 0. With one slice per picture, only the picture edges make a
  // neighbour unavailable.
  auto luma_nc = [&](uint32_t addr, unsigned x, unsigned y) {
    int na = -1, nb = -1;
    if (x > 0)
      na = nc_[addr * 24 + y * 4 + x - 1];
    else if (addr % wmb)
      na = nc_[(addr - 1) * 24 + y * 4 + 3];
    if (y > 0)
      nb = nc_[addr * 24 + (y - 1) * 4 + x];
    else if (addr >= wmb)
      nb = nc_[(addr - wmb) * 24 + 12 + x];
    return na >= 0 && nb >= 0 ? (na + nb + 1) >> 1 : na >= 0 ? na : nb >= 0 ? nb : 0;
  };
  auto chroma_nc = [&](uint32_t addr, unsigned c, unsigned x, unsigned y) {
    const size_t at = 16 + c * 4;
    int na = -1, nb = -1;
    if (x > 0)
      na = nc_[addr * 24 + at + y * 2];
    else if (addr % wmb)
      na = nc_[(addr - 1) * 24 + at + y * 2 + 1];
    if (y > 0)
      nb = nc_[addr * 24 + at + x];
    else if (addr >= wmb)
      nb = nc_[(addr - wmb) * 24 + at + 2 + x];
    return na >= 0 && nb >= 0 ? (na + nb + 1) >> 1 : na >= 0 ? na : nb >= 0 ? nb : 0;
  };
  enum Kind { Skip, P16x16, P8x8, I4x4, I16x16 };
  uint32_t run = 0;
  int32_t c[16];
  for (uint32_t addr = 0; addr < n; ++addr) {
    const uint32_t f = r.get(32);
    // Bits 15 and 14 flag the left column and the top row. Comparing them with addr catches a
    // reader that has lost its place.
    const uint32_t edges = (addr % wmb == 0 ? 1u << 15 : 0u) | (addr < wmb ? 1u << 14 : 0u);
    if ((f & 0xc000u) != edges) return false;
    if (f >> 31) {
      if (!pic.p_slice || (f & ~0xc000u) != 0xc0000000u) return false;
      // Nothing is written yet: the next coded macroblock, or the end of the slice, sends the
      // count.
      ++run;
      continue;
    }
    const bool b30 = (f >> 30) & 1u, b29 = (f >> 29) & 1u;
    const Kind kind = b29 ? (b30 ? I16x16 : I4x4) : (b30 ? P16x16 : P8x8);
    uint32_t w0 = f, pred[2] = {0, 0}, refw = 0, mvw[4] = {0, 0, 0, 0};
    uint32_t mask = kind == I16x16 ? ~0u : 0xf000c0f7u;
    switch (kind) {
      case I4x4:
        pred[0] = r.get(32);
        pred[1] = r.get(32);
        w0 = r.get(32);
        break;
      case P16x16:
        mvw[0] = r.get(32);
        w0 = r.get(32);
        mask = 0x7000c0f7u;
        break;
      case P8x8:
        refw = r.get(32);
        for (uint32_t& m : mvw) m = r.get(32);
        w0 = r.get(32);
        break;
      default: break;
    }
    // For the types with extra words, w0 must repeat f in the masked bits, and f may have no other
    // bits set. Fields outside the mask, such as the block pattern and the QP delta, are thus
    // filled in w0 only.
    if (r.bad || (w0 & mask) != f || (w0 & 0x90000f8fu) != 0) return false;
    const bool intra = kind == I4x4 || kind == I16x16;
    if (!intra && !pic.p_slice) return false;
    const uint32_t cbp6 = (w0 >> 22) & 63u, chroma_pred = (w0 >> 12) & 3u, ref0 = (w0 >> 4) & 7u;
    const int32_t qpd = sign_extend(w0 >> 16, 6);
    if (intra ? ref0 != 6 : (chroma_pred != 0 || ref0 >= pic.refs)) return false;
    uint32_t cbp = cbp6;
    if (kind == I16x16) {
      if (cbp6 & 2u) return false;
      cbp = (cbp6 & 0x30u) | (cbp6 & 1u ? 15u : 0u);
    }
    if ((cbp >> 4) > 2) return false;
    // mb_skip_run and mb_type.
    if (pic.p_slice) {
      o.ue(run);
      run = 0;
    }
    const uint32_t intra_base = pic.p_slice ? 5 : 0;
    switch (kind) {
      case P16x16: o.ue(0); break;
      case P8x8: o.ue(3); break;
      case I4x4: o.ue(intra_base); break;
      default: o.ue(intra_base + 1 + ((cbp6 >> 2) & 3u) + 4 * (cbp >> 4) + ((cbp & 15u) ? 12 : 0)); break;
    }
    // Prediction.
    if (kind == I4x4) {
      for (unsigned k = 0; k < 16; ++k) {
        // One nibble per block, the first in the top nibble: k = 9 reads pred[1] >> 24. Bit 3
        // means that the predicted mode is used; otherwise the low three bits are sent.
        const uint32_t e = (pred[k / 8] >> (28 - 4 * (k % 8))) & 15u;
        if (e & 8u) {
          o.put(1, 1);
        } else {
          o.put(1, 0);
          o.put(3, e);
        }
      }
    }
    if (intra) o.ue(chroma_pred);
    if (kind == P16x16 || kind == P8x8) {
      uint32_t refs[4] = {ref0, 0, 0, 0};
      const unsigned parts = kind == P16x16 ? 1 : 4;
      if (kind == P8x8) {
        if (refw & ~0x07770000u) return false;
        refs[1] = (refw >> 24) & 7u;
        refs[2] = (refw >> 20) & 7u;
        refs[3] = (refw >> 16) & 7u;
        for (unsigned i = 0; i < 4; ++i) o.ue(0);  // sub_mb_type: 8x8
      }
      for (unsigned i = 0; i < parts; ++i) {
        if (refs[i] >= pic.refs) return false;
        // With two references the index is one inverted bit, so index 0 is sent as 1. With one
        // reference nothing is sent. All indices go out before the first vector.
        if (pic.refs == 2) o.put(1, refs[i] ? 0u : 1u);
      }
      for (unsigned i = 0; i < parts; ++i) {
        if (mvw[i] & 0x8000f000u) return false;
        o.se(sign_extend(mvw[i] >> 16, 15));
        o.se(sign_extend(mvw[i], 12));
      }
    }
    if (kind != I16x16) o.ue(cbp_code(cbp, kind == I4x4));
    if (kind == I16x16 || cbp) o.se(qpd);
    // Residual blocks.
    uint8_t* tot = &nc_[size_t(addr) * 24];
    unsigned ac_max = 16;
    if (kind == I16x16) {
      if (!read_block(r, kLumDec, 16, c)) return false;
      // The DC block takes its nC from the neighbours of block 0, and its own count is not stored,
      // so later nC values see AC counts only.
      put_cavlc(o, c, 16, luma_nc(addr, 0, 0));
      ac_max = 15;
    }
    for (unsigned blk = 0; blk < 16; ++blk) {
      if (!((cbp >> (blk / 4)) & 1u)) continue;
      const unsigned x = kBlkX[blk], y = kBlkY[blk];
      if (!read_block(r, kLumDec, ac_max, c)) return false;
      tot[y * 4 + x] = uint8_t(put_cavlc(o, c, ac_max, luma_nc(addr, x, y)));
    }
    if (cbp >> 4) {
      for (unsigned k = 0; k < 2; ++k) {
        if (!read_block(r, kChrDec, 4, c)) return false;
        put_cavlc(o, c, 4, -1);
      }
    }
    if ((cbp >> 4) == 2) {
      for (unsigned k = 0; k < 2; ++k)
        for (unsigned blk = 0; blk < 4; ++blk) {
          const unsigned x = blk & 1u, y = blk >> 1;
          if (!read_block(r, kChrDec, 15, c)) return false;
          tot[16 + k * 4 + y * 2 + x] = uint8_t(put_cavlc(o, c, 15, chroma_nc(addr, k, x, y)));
        }
    }
    // The residual bits end with one bits up to the next word.
    const uint32_t fill = uint32_t((32 - r.pos % 32) % 32);
    // If 27 bits of the last word are used, fill is 5 and the rest must read as 31.
    if (fill && r.get(fill) != (1u << fill) - 1) return false;
    if (r.bad) return false;
  }
  if (pic.p_slice && run) o.ue(run);
  o.trailing();
  if (r.get(32) != kEndWord) return false;
  while (r.pos < r.bits)
    if (r.get(32) != 0) return false;
  return !r.bad;
}

// One picture from word w (left after its trailer).
bool CavldForm::picture(const std::vector<uint8_t>& b, size_t& w, Picture& pic) {
  const size_t words = b.size() / 4, first = w;
  for (;;) {
    if (w + 1 >= words || word_at(b, w) != 1) return false;
    const uint32_t h = b[(w + 1) * 4];
    if (h == 0x3b || (h & 0x80u)) return false;
    const uint32_t type = h & 31u;
    if (type == 1 || type == 5) {
      size_t bits = 0;
      if (!slice_header(b, w + 1, bits, pic)) return false;
      const size_t n = (bits + 31) / 32;
      Rd r{b.data() + (w + 1) * 4, n * 32};
      for (size_t i = 0; i < bits; ++i) pic.slice.put(1, r.bit());
      if (r.get(uint32_t(n * 32 - bits)) != 0) return false;  // zero fill
      w += 1 + n;
      break;
    }
    size_t j = w + 1;
    while (j < words && word_at(b, j) != 1) ++j;
    if (j >= words) return false;
    // Zero bytes before the next start word are padding and are stripped. A unit ends with its
    // stop bit, so its last real byte is not zero.
    std::vector<uint8_t> u(b.begin() + long((w + 1) * 4), b.begin() + long(j * 4));
    while (!u.empty() && u.back() == 0) u.pop_back();
    if (u.size() < 2) return false;
    if (type == 7) {
      if (!parse_sps(u)) return false;
      pic.units.push_back(std::move(u));
    } else if (type == 8) {
      if (!parse_pps(u)) return false;
      pic.units.push_back(std::move(u));
    } else if (type == 26) {
      pic.controls.push_back(std::move(u));
    } else {
      return false;
    }
    w = j;
  }
  // Marker block: 00000001, 3B, S, R = 3 + 4P, three zero bytes, P zero words.
  const size_t m = w;
  if (m + 4 > words || word_at(b, m) != 1 || b[(m + 1) * 4] != 0x3b) return false;
  // The byte 3B shifts both values off the word grid, so each is three bytes of one word and one
  // byte of the next. S is the length of the macroblock section in bytes.
  const uint32_t s = (word_at(b, m + 1) & 0xffffffu) << 8 | word_at(b, m + 2) >> 24;
  const uint32_t rr = (word_at(b, m + 2) & 0xffffffu) << 8 | word_at(b, m + 3) >> 24;
  if ((word_at(b, m + 3) & 0xffffffu) != 0 || rr < 3 || (rr - 3) % 4 != 0 || rr > 3 + 4 * 7) return false;
  const size_t section = m + 4 + (rr - 3) / 4;
  // Sections start on a 32-byte step. R = 11 means two padding words, so the section begins at m +
  // 6.
  if ((section - first) % 8 != 0) return false;
  for (size_t k = m + 4; k < section; ++k)
    if (word_at(b, k) != 0) return false;
  // The 16 extra words are the trailer. Requiring them here keeps the word_at calls below inside
  // the buffer.
  if (s == 0 || s % 32 != 0 || section + s / 4 + 16 > words) return false;
  if (!macroblocks(b, section, s / 4, pic)) return false;
  // Trailer: [00000001 0A000000 | two zero words], 12 zero words, 00000001 00000000.
  const size_t t = section + s / 4;
  pic.eos = word_at(b, t) == 1 && word_at(b, t + 1) == 0x0a000000u;
  for (size_t k = pic.eos ? t + 2 : t; k < t + 14; ++k)
    if (word_at(b, k) != 0) return false;
  if (word_at(b, t + 14) != 1 || word_at(b, t + 15) != 0) return false;
  w = t + 16;
  return true;
}

// Returns 0 for input that is not in the decode format, 1 when bytes and addrs have been replaced,
// and -1 when the input is refused; both vectors change only in the case of 1. Refused input may
// still have stored new parameter sets. addrs must hold one entry per input byte.
int CavldForm::rebuild(std::vector<uint8_t>& bytes, std::vector<uint32_t>& addrs, bool has_pts, uint32_t pts) {
  if (!recognised(bytes)) return 0;
  std::vector<Picture> pics;
  std::vector<uint32_t> lasts;
  if (bytes.size() % 32 != 0) {
    ++cnt_.refused;
    return -1;
  }
  for (size_t w = 0; w < bytes.size() / 4;) {
    pics.emplace_back();
    if (!picture(bytes, w, pics.back())) {
      ++cnt_.refused;
      return -1;
    }
    // Address of the picture's last input byte, later given to every output byte of that picture.
    lasts.push_back(addrs[w * 4 - 1]);
  }
  // The single pts can belong to one picture only. With several pictures, the forwarded control
  // units go out instead.
  const bool own_pts = has_pts && pics.size() == 1;
  std::vector<uint8_t> out;
  std::vector<uint32_t> out_addrs;
  for (size_t i = 0; i < pics.size(); ++i) {
    Picture& p = pics[i];
    std::vector<uint8_t> au;
    if (own_pts) {
      au = control_unit(pts);
    } else {
      for (const auto& u : p.controls) put_nal(au, u);
    }
    for (const auto& u : p.units) put_nal(au, u);
    put_nal(au, p.slice.v);
    if (p.eos) au.insert(au.end(), {0, 0, 0, 1, 0x0a});
    out.insert(out.end(), au.begin(), au.end());
    out_addrs.insert(out_addrs.end(), au.size(), lasts[i]);
  }
  bytes.swap(out);
  addrs.swap(out_addrs);
  cnt_.pictures += uint32_t(pics.size());
  return 1;
}

}  // namespace dsp
