// The CAVLC form of the simulated DSP: slice parsing and pjpeg words.
#include "sim/dsp/cavlc_form.h"

#include <cstring>

#include "sim/dsp/cavlc_form_tables.h"

namespace dsp {
namespace {

using namespace cavlc_tab;

// One residual block: coefficients in scan order.
struct Block {
  // Index 0 is the lowest frequency. For an AC-only block of 15 coefficients, c[0] holds the first
  // AC coefficient and c[15] stays 0.
  int32_t c[16];
  unsigned total;
};

// Reads one CAVLC block in stream order: coefficient count and trailing ones, levels from the
// highest frequency down, total zeros, then the zero run before each coefficient. nc is the count
// predicted from the neighbours and picks the code table; -1 means chroma DC. Returns false on an
// unknown code, on counts that do not fit max, or when the reader went bad.
bool read_block(Rd& r, int nc, unsigned max, Block& b) {
  std::memset(&b, 0, sizeof b);
  int idx;
  unsigned tc, t1;
  if (nc == -1) {
    // The table is flattened as trailing ones by total count, five totals to a row, so index 12
    // means 2 trailing ones and 2 coefficients.
    idx = r.match(&kCtDcLen[0][0], &kCtDcCode[0][0], 20);
    if (idx < 0) return false;
    t1 = unsigned(idx) / 5;
    tc = unsigned(idx) % 5;
  } else if (nc >= 8) {
    // Fixed 6-bit code: count minus one in the upper four bits, trailing ones in the lower two. 5
    // gives 2 coefficients with 1 trailing one; 3 would be 1 coefficient with 3 trailing ones,
    // which is impossible, so it stands for an empty block.
    const uint32_t v = r.get(6);
    if (v == 3) {
      tc = t1 = 0;
    } else {
      tc = (v >> 2) + 1;
      t1 = v & 3;
      if (t1 > tc) return false;
    }
  } else {
    const unsigned cls = nc < 2 ? 0 : nc < 4 ? 1 : 2;
    idx = r.match(&kCtLen[cls][0][0], &kCtCode[cls][0][0], 68);
    if (idx < 0) return false;
    t1 = unsigned(idx) / 17;
    tc = unsigned(idx) % 17;
  }
  b.total = tc;
  if (tc == 0) return !r.bad;
  if (tc > max) return false;
  int32_t lev[16];
  // Blocks with many coefficients tend to have large levels, so their first level already carries
  // a one-bit suffix.
  unsigned sl = tc > 10 && t1 < 3 ? 1 : 0;
  for (unsigned i = 0; i < tc; ++i) {
    if (i < t1) {
      lev[i] = r.bit() ? -1 : 1;
      continue;
    }
    unsigned prefix = 0;
    const uint32_t win = r.pos + 32 <= r.bits ? r.peek(25) : 0;
    if (win) {
      // The leading zeros and the one after them, within the next 25 bits.
      prefix = unsigned(__builtin_clz(win)) - 7;
      r.pos += prefix + 1;
    } else {
      // Bit by bit when fewer than 32 bits remain or the window is all zeros; the limit ends a run
      // of zeros that no accepted level has.
      while (!r.bit()) {
        if (r.bad || ++prefix > 28) return false;
      }
    }
    int32_t code = int32_t((prefix < 15 ? prefix : 15) << sl);
    unsigned ss = sl;
    // Two escapes: prefix 14 without a suffix length takes 4 suffix bits, and prefix 15 or more
    // takes prefix - 3 bits.
    if (prefix == 14 && sl == 0) ss = 4;
    if (prefix >= 15) ss = prefix - 3;
    if (ss) code += int32_t(r.get(ss));
    if (prefix >= 15 && sl == 0) code += 15;
    if (prefix >= 16) code += int32_t((1u << (prefix - 3)) - 4096);
    // With fewer than three trailing ones the first other level cannot be +1 or -1, or it would
    // have been counted as one. The code therefore starts two higher: code 0 becomes 2, which is
    // level 2.
    if (i == t1 && t1 < 3) code += 2;
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
    lev[i] = code & 1 ? (-code - 1) >> 1 : (code + 2) >> 1;
    if (sl == 0) sl = 1;
    const int32_t mag = lev[i] < 0 ? -lev[i] : lev[i];
    // Runs after the step from 0 to 1, so a first level above 3 takes the suffix length from 0
    // straight to 2.
    if (mag > int32_t(3u << (sl - 1)) && sl < 6) ++sl;
  }
  unsigned tz = 0;
  // A full block has no room for zeros, and the stream then holds no total-zeros code.
  if (tc < max) {
    const int v = max == 4 ? r.match(kTzDcLen[tc - 1], kTzDcCode[tc - 1], 5 - tc)
                           : r.match(kTzLen[tc - 1], kTzCode[tc - 1], 17 - tc);
    if (v < 0) return false;
    tz = unsigned(v);
    if (tz + tc > max) return false;
  }
  // Places levels from the highest position down. With 2 coefficients and 3 zeros the first goes
  // to 4; a run of 1 puts the second at 2, and the 2 zeros left lie below it without a code.
  int pos = int(tz + tc - 1);
  unsigned left = tz;
  for (unsigned i = 0; i < tc; ++i) {
    if (pos < 0) return false;
    b.c[pos] = lev[i];
    unsigned run = 0;
    if (i + 1 < tc && left > 0) {
      const unsigned t = (left < 7 ? left : 7) - 1;
      const int v = r.match(kRbLen[t], kRbCode[t], 15);
      if (v < 0 || unsigned(v) > left) return false;
      run = unsigned(v);
    } else if (i + 1 == tc) {
      run = left;
    }
    left -= run;
    pos -= int(run) + 1;
  }
  return !r.bad;
}

// The block as JPEG AC run-level codes.
void put_jpeg(Wr& w, const Huff& h, const Block& b, unsigned max) {
  unsigned run = 0, last = 0;
  bool any = false;
  for (unsigned i = 0; i < max; ++i) {
    if (!b.c[i]) {
      ++run;
      continue;
    }
    const int32_t v = b.c[i];
    const uint32_t mag = uint32_t(v < 0 ? -v : v);
    const uint32_t size = mag ? 32u - uint32_t(__builtin_clz(mag)) : 0u;  // bits of the magnitude
    if (size > 10) {
      w.put(h.len[0xf0], h.code[0xf0]);
      w.put(4, run);
      w.put(16, uint32_t(v) & 0xffffu);
    } else {
      const unsigned s = run << 4 | size;
      w.put(h.len[s], h.code[s]);
      // JPEG value bits: a negative value is sent as v - 1 in size bits, so 3 is 11 and -3 is 00.
      w.put(size, v < 0 ? uint32_t(v - 1) & ((1u << size) - 1) : uint32_t(v));
    }
    run = 0;
    last = i;
    any = true;
  }
  // The end-of-block code is left out when the last position holds a coefficient, as the reader
  // then knows the block is full.
  if (!any || last + 1 < max) w.put(h.len[0], h.code[0]);
}

}  // namespace

// The bit writer lives only for this call, so the pending bits and their number must be copied
// back for the next field to continue in the same word.
void PjpegWriter::put(uint32_t bits, uint32_t value) {
  Wr w{out_, acc_, n_};
  w.put(bits, value);
  acc_ = w.acc;
  n_ = w.n;
}

void PjpegWriter::block(const int32_t* coeff, unsigned max, bool chroma) {
  Block b{};
  for (unsigned i = 0; i < max && i < 16; ++i) b.c[i] = coeff[i];
  Wr w{out_, acc_, n_};
  put_jpeg(w, chroma ? kChr : kLum, b, max);
  acc_ = w.acc;
  n_ = w.n;
}

void PjpegWriter::align() {
  Wr w{out_, acc_, n_};
  w.align();
  acc_ = w.acc;
  n_ = w.n;
}

int CavlcForm::set_sps(const std::vector<uint8_t>& nal) {
  std::vector<uint32_t> raw;
  uint32_t e = 0;
  const std::vector<uint8_t> b = unescape(nal.data(), nal.size(), raw, e);
  Rd r{b.data(), b.size() * 8};
  r.get(8);
  const uint32_t profile = r.get(8);
  r.get(16);
  r.ue();
  // From here on higher profiles may carry extra fields, which would shift everything read below.
  if (profile >= 100) return -1;  // Baseline syntax only
  log2_frame_num_ = r.ue() + 4;
  poc_type_ = r.ue();
  if (poc_type_ == 0) {
    log2_poc_lsb_ = r.ue() + 4;
  } else if (poc_type_ == 1) {
    poc_zero_ = r.bit();
    r.se();
    r.se();
    const uint32_t n = r.ue();
    // n comes from the stream, so a bad reader must end the loop early.
    for (uint32_t i = 0; i < n && !r.bad; ++i) r.se();
  }
  r.ue();
  r.bit();
  width_mbs_ = r.ue() + 1;
  height_mbs_ = r.ue() + 1;
  frame_mbs_only_ = r.bit();
  // Without frame_mbs_only the height would count pairs of macroblock rows, not rows.
  sps_ok_ = !r.bad && frame_mbs_only_ == 1;
  return sps_ok_ ? 0 : -1;
}

int CavlcForm::set_pps(const std::vector<uint8_t>& nal) {
  std::vector<uint32_t> raw;
  uint32_t e = 0;
  const std::vector<uint8_t> b = unescape(nal.data(), nal.size(), raw, e);
  Rd r{b.data(), b.size() * 8};
  r.get(8);
  r.ue();
  r.ue();
  cabac_ = r.bit();
  bottom_poc_ = r.bit();
  const uint32_t groups = r.ue();
  refs_l0_ = r.ue() + 1;
  r.ue();
  weighted_ = r.bit();
  r.get(2);
  r.se();
  r.se();
  r.se();
  deblock_ctl_ = r.bit();
  r.bit();
  redundant_ = r.bit();
  // CABAC, several slice groups and weighted prediction each change the slice syntax in ways
  // split() does not parse.
  pps_ok_ = !r.bad && !cabac_ && groups == 0 && !weighted_;
  return pps_ok_ ? 0 : -1;
}

// Needs both parameter sets accepted first. On -1, out may already hold the header and the words
// of earlier macroblocks, but mbs stays 0.
int CavlcForm::split(const std::vector<uint8_t>& au, size_t slice_at, CavlcFrame& out) {
  out = CavlcFrame{};
  if (!sps_ok_ || !pps_ok_ || slice_at >= au.size()) return -1;
  std::vector<uint32_t> raw_of;
  uint32_t ebytes = 0;
  const std::vector<uint8_t> b = unescape(au.data() + slice_at, au.size() - slice_at, raw_of, ebytes);
  // The RBSP ends at its stop bit.
  size_t end = b.size();
  while (end > 0 && b[end - 1] == 0) --end;
  if (end == 0) return -1;
  unsigned stop = 0;
  while (!((b[end - 1] >> stop) & 1u)) ++stop;
  // Limits the reader to the bits before the stop bit, so the final check can demand that all are
  // used. A last byte of 0x50 has stop = 4 and loses 5 bits.
  Rd r{b.data(), end * 8 - stop - 1};
  const uint32_t nal = r.get(8);
  const uint32_t type = nal & 0x1f, ref_idc = nal >> 5 & 3;
  r.ue();
  uint32_t st = r.ue();
  // Slice types 5 to 9 repeat 0 to 4; only 0 (P) and 2 (I) go on.
  if (st > 4) st -= 5;
  if (st != 0 && st != 2) return -1;
  r.ue();
  r.get(log2_frame_num_);
  if (type == 5) r.ue();
  if (poc_type_ == 0) {
    r.get(log2_poc_lsb_);
    if (bottom_poc_) r.se();
  } else if (poc_type_ == 1 && !poc_zero_) {
    r.se();
    if (bottom_poc_) r.se();
  }
  if (redundant_) r.ue();
  uint32_t refs = refs_l0_;
  if (st == 0) {
    if (r.bit()) refs = r.ue() + 1;
    if (r.bit()) {
      for (int i = 0; i < 64; ++i) {
        const uint32_t idc = r.ue();
        if (idc == 3 || r.bad) break;
        r.ue();
      }
    }
  }
  if (ref_idc) {
    if (type == 5) {
      r.get(2);
    } else if (r.bit()) {
      for (int i = 0; i < 64; ++i) {
        const uint32_t op = r.ue();
        if (op == 0 || r.bad) break;
        // Operation 3 has two operands and operation 5 none; the others have one.
        if (op == 1 || op == 3 || op == 2 || op == 6 || op == 4) r.ue();
        if (op == 3) r.ue();
      }
    }
  }
  r.se();  // slice_qp_delta
  // The value 1 turns the deblocking filter off, and no offsets follow it.
  if (deblock_ctl_ && r.ue() != 1) {
    r.se();
    r.se();
  }
  if (r.bad || r.pos == 0) return -1;
  // Header bytes: up to the raw byte holding the slice header's last bit.
  const size_t last = raw_of[(r.pos - 1) / 8];
  out.header.assign(au.begin(), au.begin() + long(slice_at + last + 1));
  out.emulation = 0;
  for (size_t i = (r.pos - 1) / 8 + 1; i < b.size(); ++i)
    if (i < raw_of.size() && i > 0 && raw_of[i] != raw_of[i - 1] + 1) ++out.emulation;

  const uint32_t w = width_mbs_, mbs = width_mbs_ * height_mbs_;
  // Zeroed because skipped macroblocks and uncoded blocks never write their counts, yet neighbours
  // read them as 0.
  nc_.assign(size_t(mbs) * 24, 0);
  Wr wr{out.pjpeg};
  size_t seg = r.pos;  // bits since the last accounted position
  uint32_t addr = 0;
  // Predicts a block's coefficient count from the left and upper blocks: their average rounded up
  // (3 and 4 give 4), the one that exists, or 0.
  auto luma_nc = [&](uint32_t a, unsigned x, unsigned y) {
    int na = -1, nb = -1;
    const uint32_t col = a % w;
    if (x > 0)
      na = nc_[a * 24 + y * 4 + x - 1];
    else if (col > 0)
      na = nc_[(a - 1) * 24 + y * 4 + 3];
    if (y > 0)
      nb = nc_[a * 24 + (y - 1) * 4 + x];
    else if (a >= w)
      nb = nc_[(a - w) * 24 + 12 + x];
    return na >= 0 && nb >= 0 ? (na + nb + 1) >> 1 : na >= 0 ? na : nb >= 0 ? nb : 0;
  };
  auto chroma_nc = [&](uint32_t a, unsigned c, unsigned x, unsigned y) {
    int na = -1, nb = -1;
    const uint32_t col = a % w, o = 16 + 4 * c;
    if (x > 0)
      na = nc_[a * 24 + o + y * 2 + x - 1];
    else if (col > 0)
      na = nc_[(a - 1) * 24 + o + y * 2 + 1];
    if (y > 0)
      nb = nc_[a * 24 + o + (y - 1) * 2 + x];
    else if (a >= w)
      nb = nc_[(a - w) * 24 + o + 2 + x];
    return na >= 0 && nb >= 0 ? (na + nb + 1) >> 1 : na >= 0 ? na : nb >= 0 ? nb : 0;
  };
  auto account = [&](unsigned cat) {
    out.bits[cat] += uint32_t(r.pos - seg);
    seg = r.pos;
  };
  auto skip_mb = [&]() {
    wr.put(32, 1u << 31 | 3u << 8 | 7u);
    wr.align();
    ++addr;
  };
  while (addr < mbs) {
    parsed_ = addr;
    if (st == 0) {
      // Bits of a skip run that precedes a coded macroblock are booked with that macroblock, since
      // seg does not move here; only a run that ends the slice counts as skip.
      const uint32_t run = r.ue();
      if (r.bad || run > mbs - addr) return -1;
      for (uint32_t i = 0; i < run; ++i) skip_mb();
      if (addr == mbs) {
        out.bits[3] += uint32_t(r.pos - seg);
        seg = r.pos;
        break;
      }
    }
    uint32_t t = r.ue();
    bool intra = true;
    if (st == 0) {
      if (t >= 5) {
        t -= 5;
      } else if (t == 0) {
        intra = false;
      } else {
        return -1;  // 16x8, 8x16 and 8x8 partitions are not in the form
      }
    }
    if (intra && t > 24) return -1;  // I_PCM
    uint32_t w0 = 0, cbp = 0, extra[2] = {0, 0};
    unsigned nextra = 0;
    int32_t qpd = 0;
    bool i16 = false;
    if (intra) {
      w0 |= 1u << 29;
      if (t == 0) {
        for (unsigned k = 0; k < 2; ++k)
          for (unsigned i = 0; i < 8; ++i) {
            // 8 marks "use the predicted mode"; otherwise the 3-bit remaining mode. The first
            // block takes the top four bits.
            const uint32_t e = r.bit() ? 8u : r.get(3);
            extra[k] |= e << (28 - 4 * i);
          }
        nextra = 2;
        w0 |= (r.ue() & 3u) << 12;
        const uint32_t code = r.ue();
        if (code >= 48) return -1;
        cbp = kCbpIntra[code];
        if (cbp) qpd = r.se();
        w0 |= cbp << 22;
      } else {
        i16 = true;
        // The type itself carries prediction mode and coded blocks: t = 18 gives k = 17, so mode
        // 1, chroma 1, and luma AC present.
        const uint32_t k = t - 1;
        const uint32_t mode = k % 4, chroma = (k / 4) % 3, ac = k >= 12;
        cbp = (ac ? 15u : 0u) | chroma << 4;
        w0 |= 1u << 30 | ((ac ? 3u : 0u) | mode << 2 | chroma << 4) << 22;
        w0 |= (r.ue() & 3u) << 12;
        qpd = r.se();
      }
      w0 |= 0u << 8 | 7u;
    } else {
      uint32_t ref = 0;
      // With two references the index is a single inverted bit; with one, nothing is sent.
      if (refs == 2)
        ref = r.bit() ? 0 : 1;
      else if (refs > 2)
        ref = r.ue();
      if (ref > 5) return -1;
      const int32_t mx = r.se(), my = r.se();
      if (mx < -32768 || mx > 32767 || my < -2048 || my > 2047) return -1;
      extra[0] = (uint32_t(mx) & 0xffffu) << 15 | (uint32_t(my) & 0xfffu);
      nextra = 1;
      const uint32_t code = r.ue();
      if (code >= 48) return -1;
      cbp = kCbpInter[code];
      if (cbp) qpd = r.se();
      w0 |= 1u << 30 | cbp << 22 | 1u << 8 | ref << 4 | 7u;
    }
    // The QP change must fit the six-bit two's complement field of word 0.
    if (qpd < -32 || qpd > 31) return -1;
    w0 |= (uint32_t(qpd) & 0x3fu) << 16;
    if (r.bad) return -1;
    wr.put(32, w0);
    for (unsigned i = 0; i < nextra; ++i) wr.put(32, extra[i]);
    // Residual in the syntax order.
    Block blk;
    uint8_t* cnt = &nc_[size_t(addr) * 24];
    if (i16) {
      // The luma DC block is predicted as block 0, but its count is not stored: neighbours see
      // only AC counts.
      if (!read_block(r, luma_nc(addr, 0, 0), 16, blk)) return -1;
      put_jpeg(wr, kLum, blk, 16);
    }
    for (unsigned b8 = 0; b8 < 4; ++b8) {
      if (!(cbp & (1u << b8))) continue;
      for (unsigned k = 0; k < 4; ++k) {
        const unsigned n = b8 * 4 + k, x = kBlkX[n], y = kBlkY[n];
        const unsigned max = i16 ? 15 : 16;
        if (!read_block(r, luma_nc(addr, x, y), max, blk)) return -1;
        // Stored at once, as the next blocks of this macroblock predict from it.
        cnt[y * 4 + x] = uint8_t(blk.total);
        if (i16) {
          Block ac{};
          for (unsigned i = 0; i < 15; ++i) ac.c[i] = blk.c[i];
          put_jpeg(wr, kLum, ac, 15);
        } else {
          put_jpeg(wr, kLum, blk, 16);
        }
      }
    }
    const uint32_t chroma = cbp >> 4;
    if (chroma) {
      for (unsigned c = 0; c < 2; ++c) {
        // Both chroma DC blocks come before any chroma AC block.
        if (!read_block(r, -1, 4, blk)) return -1;
        put_jpeg(wr, kChr, blk, 4);
      }
    }
    if (chroma == 2) {
      for (unsigned c = 0; c < 2; ++c)
        for (unsigned k = 0; k < 4; ++k) {
          if (!read_block(r, chroma_nc(addr, c, k & 1, k >> 1), 15, blk)) return -1;
          cnt[16 + 4 * c + k] = uint8_t(blk.total);
          put_jpeg(wr, kChr, blk, 15);
        }
    }
    wr.align();
    account(intra ? 0 : 1);
    ++addr;
  }
  // Leftover bits mean the parse went astray or the slice holds more than the picture.
  if (r.bad || r.pos != r.bits) return -1;
  out.mbs = mbs;
  return 0;
}

}  // namespace dsp
