// The ARM-side CAVLC encoder: header walk, macroblock header and residual
// transcoding from the pjpeg stream, and the emulation-preventing writer.
#include "src/iav/cavlc/cavlc_enc.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/iav/cavlc/cavlc_vlc.h"

namespace {

using namespace cavlc_vlc;

// ---- code tables of the writer and the JPEG AC reader -----------------

struct CbpCodes {
  uint8_t intra[64], inter[64];  // pattern -> codeNum + 1, 0 for a pattern of chroma 3
};
// Inverts the two codeNum-to-pattern tables at compile time. The loop covers the 48 code numbers;
// the 16 patterns whose chroma part is 3 get no entry and keep the 0 that put_cbp_qp tests for.
constexpr CbpCodes make_cbp_codes() {
  CbpCodes c{};
  for (uint32_t k = 0; k < 48; ++k) {
    c.intra[kCbpIntra[k]] = static_cast<uint8_t>(k + 1);
    c.inter[kCbpInter[k]] = static_cast<uint8_t>(k + 1);
  }
  return c;
}
constexpr CbpCodes kCbp = make_cbp_codes();

// mb_type offsets by slice type (P 0, B 1, I 2), stored plus one.
constexpr uint8_t kMbTypeBase[3] = {6, 24, 1};

// Two-level decode tables: a code with up to eight leading one bits is
// found from the count of those ones and the next four bits, a longer run
// of ones (nine or more) from the seven bits after the first nine.
struct HuffEntry {
  // Each code is copied into every slot whose index begins with it, so one lookup yields both the
  // symbol and the number of bits to consume.
  uint8_t sym;
  uint8_t len;  // 0: not a code
};
struct HuffDec {
  HuffEntry first[9][16];
  HuffEntry second[128];
  bool complete;  // every code has its entry (checked at compile time)
};
// Builds the tables from JPEG's canonical form: codes of one length are consecutive numbers, and
// the counter is doubled when the length grows by one. bits[] holds the number of codes per length
// 1 to 16, vals[] the symbols in code order.
constexpr HuffDec make_huff(const uint8_t* bits, const uint8_t* vals) {
  HuffDec t{};
  t.complete = true;
  uint32_t code = 0, k = 0;
  for (uint32_t len = 1; len <= 16; ++len) {
    for (uint32_t i = 0; i < bits[len - 1]; ++i, ++k, ++code) {
      uint32_t ones = 0;
      while (ones < len && ((code >> (len - 1 - ones)) & 1u)) ++ones;
      if (ones <= 8) {
        if (len > ones + 4) t.complete = false;
        // The tail is what follows the leading ones, at most four bits. Code 11010 has ones = 2
        // and tail 010, three bits long, so span is 2 and slots 4 and 5 of first[2] are filled,
        // whatever the fourth bit will be.
        const uint32_t tail_len = len - ones, tail = code & ((1u << tail_len) - 1u);
        const uint32_t span = 1u << (4 - tail_len);
        for (uint32_t j = 0; j < span; ++j)
          t.first[ones][(tail << (4 - tail_len)) + j] = HuffEntry{vals[k], uint8_t(len)};
      } else {
        // Here the code has nine or more leading ones, so the index is the seven bits after them.
        // A 12-bit code keeps 3 bits in low, is shifted up by 4 and fills 16 slots.
        const uint32_t low = code & ((1u << (len - 9)) - 1u);
        const uint32_t span = 1u << (16 - len);
        for (uint32_t j = 0; j < span; ++j) t.second[(low << (16 - len)) + j] = HuffEntry{vals[k], uint8_t(len)};
      }
    }
    code <<= 1;
  }
  return t;
}
constexpr HuffDec kLumDec = make_huff(kLumBits, kLumVals);
constexpr HuffDec kChrDec = make_huff(kChrBits, kChrVals);
static_assert(kLumDec.complete && kChrDec.complete, "JPEG AC codes beyond the two-level tables");

// ---- readers and writer ---------------------------------------------------

// The header reader (CAVLC_BITREADER) is in the header.
// pjpeg reader: whole words, most significant byte first, across the wrap.
struct PjReader {
  // The ring is read as whole 32-bit words, so next and mark stay multiples of 4 and a word cannot
  // straddle the wrap.
  const uint8_t* ring;
  uint32_t size;  // multiple of 4
  uint32_t next;  // offset of the next word to load
  uint32_t mark;  // offset of the current macroblock
  uint64_t acc;   // next bit in bit 63
  uint32_t have;  // bits in acc
  uint32_t used;  // bits taken since the mark
};

// Bits gather in acc and go to the ring one word at a time through wr_byte, which inserts the
// emulation bytes. At any moment 32 - free bits are pending and not yet visible in the ring or in
// off.
struct CAVLC_BITWRITER {
  uint8_t* ring;
  uint32_t size;
  uint32_t off;    // next byte
  uint32_t acc;    // right-aligned pending bits
  uint32_t free;   // 1..32
  uint32_t zeros;  // 2: last byte not zero; 1: one zero; 0: two zeros
  uint32_t frame_start;
  uint32_t bits;  // bits produced (emulation bytes included)
};

// Position and properties of the picture being coded. The geometry comes from derive_picture and
// survives from frame to frame; the counters are reset by cavlc_parse_headers; cbp, kind and
// category are set per macroblock by the header coder for the residual coder.
struct CAVLC_PIC_STATE {
  uint32_t mb, col, row;
  uint32_t slice_type;
  uint32_t skip_run;
  uint32_t chroma_format_idc;
  uint32_t cbp;
  uint32_t kind;
  uint32_t category;
  uint32_t refs_l0, refs_l1;
  uint32_t width_mbs, height_map_units, frame_height_mbs, size_map_units, frame_size_mbs;
  uint32_t bit_depth_luma, bit_depth_chroma;
  uint32_t direct_8x8_inference;
};

struct Sps {
  uint32_t profile_idc, level_idc, id;
  uint32_t chroma_format_idc, bit_depth_luma_minus8, bit_depth_chroma_minus8;
  uint32_t log2_max_frame_num, poc_type, log2_max_poc_lsb, delta_pic_order_always_zero;
  uint32_t max_num_ref_frames, width_mbs_minus1, height_map_units_minus1;
  uint32_t frame_mbs_only, mbaff, direct_8x8_inference;
};

struct Pps {
  uint32_t id, sps_id, entropy_coding_mode, bottom_field_pic_order_present, num_slice_groups_minus1;
  uint32_t refs_l0_minus1, refs_l1_minus1, weighted_pred, weighted_bipred_idc;
  int32_t pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset;
  uint32_t deblocking_filter_control_present, constrained_intra_pred, redundant_pic_cnt_present;
};

// The refs fields are real counts, not the minus-one values of the stream, and refs_l1 is 0
// outside B slices.
struct SliceHdr {
  uint32_t slice_type, pps_id, frame_num, field_pic, bottom_field, idr_pic_id;
  uint32_t refs_l0, refs_l1;
  int32_t slice_qp_delta;
};

struct CAVLC_HDR_INFO {
  uint32_t nal_unit_type, nal_ref_idc, forbidden_zero_bit;
  uint32_t sps_seen, pps_seen;
  Sps sps;
  Pps pps;
  SliceHdr slice;
};

// The residual coder distinguishes only kIntra16, which has a separate DC block; the other kinds
// share one path driven by the coded block pattern.
enum MbKind : uint32_t { kSkip = 0, kInter16 = 1, kInter8 = 8, kIntra4 = 9, kIntra16 = 10 };

// One block being transcoded: runs and levels in scan order (low first).
struct RunLevel {
  // run is the number of zeros directly before its coefficient, on the low-frequency side.
  uint16_t run[16];
  int16_t level[16];
  // positions is total plus the sum of the runs, so positions - total gives the total_zeros value.
  // t1s counts the trailing levels of plus or minus one at the high-frequency end, at most 3.
  uint32_t total, t1s, positions;
};

// There is one static set of encoder state, so calls must not overlap, and the direct writer
// functions at the end of the file move the same writer a frame uses.
CAVLC_ENC_CTX g_ctx;
CAVLC_BITREADER g_hdr;
PjReader g_pj;
CAVLC_BITWRITER g_wr;
CAVLC_PIC_STATE g_pic;
CAVLC_HDR_INFO g_info;
// Result of the size and chroma format test on the last parsed SPS. No macroblock is coded while
// it is false, which keeps the column index inside g_nc.
bool g_geometry_ok;
// nC line buffer: per macroblock column, TotalCoeff of the 16 luma 4x4
// blocks (row by row) and of the Cb and Cr AC blocks (2x2 each).
uint8_t g_nc[CAVLC_MAX_MB_COLS][24];
// Scratch block: read_block fills it and put_block consumes it, so each read must be followed by
// its write before the next read.
RunLevel g_rl;

uint8_t* ptr_of(uint32_t arm) { return static_cast<uint8_t*>(dram_ptr(arm)); }

// ---- writer ---------------------------------------------------------------

void wr_byte(CAVLC_BITWRITER* w, uint32_t b) {
  // After two zero bytes, a byte of 0 to 3 would imitate a start code or an emulation byte, so a 3
  // goes in first: 00 00 01 is stored as 00 00 03 01.
  if (w->zeros == 0 && b <= 3) {
    w->ring[w->off] = 3;
    w->off = w->off + 1 == w->size ? 0 : w->off + 1;
    w->zeros = 2;
    w->bits += 8;
  }
  w->ring[w->off] = static_cast<uint8_t>(b);
  w->off = w->off + 1 == w->size ? 0 : w->off + 1;
  // The subtraction cannot go below 0: with zeros at 0, a zero byte has just taken the branch
  // above, which set the count back to 2.
  w->zeros = b ? 2 : w->zeros - 1;
}

void wr_word(CAVLC_BITWRITER* w, uint32_t v) {
  wr_byte(w, v >> 24);
  wr_byte(w, (v >> 16) & 0xff);
  wr_byte(w, (v >> 8) & 0xff);
  wr_byte(w, v & 0xff);
}

// Appends the low n bits of v, most significant first; n may be 0 to 32. Higher bits of v are
// masked off, since they would otherwise be merged into bits already pending.
void put_bits_(CAVLC_BITWRITER* w, uint32_t n, uint32_t v) {
  if (n == 0) return;
  if (n < 32) v &= (1u << n) - 1u;
  w->bits += n;
  if (n < w->free) {
    w->acc = (w->acc << n) | v;
    w->free -= n;
    return;
  }
  // The word is now full: the top bits of v complete it and the low rest bits start the next. With
  // free = 5 and n = 8, five bits finish the word, three stay in acc and free becomes 29.
  const uint32_t rest = n - w->free;
  // With free at 32 a shift of acc by 32 would be undefined. Nothing is pending in that case and n
  // must be 32, so v is the whole word.
  const uint32_t head = w->free == 32 ? v >> rest : (w->acc << w->free) | (v >> rest);
  wr_word(w, head);
  w->acc = rest ? v & ((1u << rest) - 1u) : 0;
  w->free = 32 - rest;
}

// Exp-Golomb code: len zeros, then the len + 1 bits of v + 1. For v = 4, x is 101 in binary and
// len is 2, so writing 5 in five bits gives 00101 with its zeros included. v must be below
// 0xffffffff, where x would wrap to 0.
void put_ue_(CAVLC_BITWRITER* w, uint32_t v) {
  const uint32_t x = v + 1;
  uint32_t len = 0;
  while ((x >> len) > 1) ++len;
  if (2 * len + 1 <= 32) {
    put_bits_(w, 2 * len + 1, x);
  } else {
    // From len = 16 the code is 33 bits or longer, more than put_bits_ takes in one call, so the
    // zeros go out separately.
    put_bits_(w, len, 0);
    put_bits_(w, len + 1, x);
  }
}

// Bits above the field fall out in the left shift, so callers can pass a shifted word without
// masking it. sext(0x3f, 6) is -1. bits must be 1 to 32.
int32_t sext(uint32_t v, uint32_t bits) { return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits); }

// te(v) of a reference index with `active` references in its list.
void put_ref(CAVLC_BITWRITER* w, uint32_t ref, uint32_t active) {
  // With a single reference the index is implied and nothing is written. With two it is one
  // inverted bit: index 0 gives 1 and index 1 gives 0.
  if (active <= 1) return;
  if (active == 2)
    put_bits_(w, 1, ref ? 0 : 1);
  else
    put_ue_(w, ref);
}

void put_se_(CAVLC_BITWRITER* w, int32_t v) {
  // Positive values take the odd code numbers, zero and negative ones the even: 3 becomes 5 and -3
  // becomes 6.
  put_ue_(w, v > 0 ? 2u * static_cast<uint32_t>(v) - 1u : 2u * static_cast<uint32_t>(-v));
}

// Writes the stop bit, pads with zeros to a byte boundary and empties the accumulator. With 13
// bits pending the stop bit makes 14, two zeros make 16, and two bytes go out.
void trailing_bits_(CAVLC_BITWRITER* w) {
  put_bits_(w, 1, 1);
  const uint32_t pending = 32 - w->free;
  put_bits_(w, (8 - pending % 8) % 8, 0);
  // Counted again from free because the stop bit or the padding may have filled the word and
  // flushed it, leaving no bytes here.
  const uint32_t bytes = (32 - w->free) / 8;
  for (uint32_t i = 0; i < bytes; ++i) wr_byte(w, (w->acc >> (8 * (bytes - 1 - i))) & 0xff);
  w->acc = 0;
  w->free = 32;
}

// ---- header reader --------------------------------------------------------

uint32_t hdr_byte_at(const CAVLC_BITREADER* r, uint32_t byte) { return r->ring[(r->start + byte) % r->size]; }

// Loads the byte at pos, which must be on a byte boundary, stepping over an emulation byte first.
// Skipped bytes still advance pos, so pos counts raw stream bits, and copy_header can use it as a
// length in the header ring.
bool hdr_enter_byte(CAVLC_BITREADER* r) {
  for (;;) {
    if (r->pos + 8 > r->limit) {
      r->overrun = true;
      return false;
    }
    const uint32_t b = hdr_byte_at(r, r->pos / 8);
    if (r->zeros >= 2 && b == 3) {
      r->pos += 8;
      r->zeros = 0;
      continue;
    }
    // This counts zeros upward, the opposite sense to the writer's zeros field.
    r->zeros = b ? 0 : r->zeros + 1;
    r->cur = b;
    return true;
  }
}

}  // namespace

// Overrun is sticky: once set, every read returns 0 and pos stands still. Parsers can therefore
// read a run of fields and test the flag once at the end.
uint32_t cavlc_read_bit(CAVLC_BITREADER* r) {
  if (r->overrun) return 0;
  if (r->pos % 8 == 0 && !hdr_enter_byte(r)) return 0;
  const uint32_t b = (r->cur >> (7 - r->pos % 8)) & 1u;
  ++r->pos;
  return b;
}

uint32_t cavlc_read_bits(CAVLC_BITREADER* r, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 1) | cavlc_read_bit(r);
  return v;
}

uint32_t cavlc_read_ue(CAVLC_BITREADER* r) {
  uint32_t zeros = 0;
  while (cavlc_read_bit(r) == 0) {
    // An overrun also delivers zero bits, so it must be tested here. A prefix of 32 zeros has no
    // 32-bit value and is reported as an overrun, which makes the caller reject the whole header.
    if (r->overrun || ++zeros > 31) {
      r->overrun = true;
      return 0;
    }
  }
  // Inverse of put_ue_: for 00101, zeros is 2 and the result is 3 + 1 = 4.
  return zeros ? ((1u << zeros) - 1u) + cavlc_read_bits(r, zeros) : 0;
}

uint32_t cavlc_peek_bits(CAVLC_BITREADER* r, uint32_t n) {
  // The whole reader is saved, so the zero run, the current byte and the overrun flag are restored
  // along with the position.
  const CAVLC_BITREADER saved = *r;
  const uint32_t v = cavlc_read_bits(r, n);
  *r = saved;
  return v;
}

int32_t cavlc_read_se(CAVLC_BITREADER* r) {
  const uint32_t k = cavlc_read_ue(r);
  return (k & 1u) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

// Moves to the byte after the next start code from the current position
// (rounded up to a byte). 4 or 3 (the start code's length), 0 none found
// before the limit.
uint32_t cavlc_find_start_code(CAVLC_BITREADER* r) {
  // The scan looks at raw bytes without removing emulation bytes, because the pattern 00 00 01
  // cannot occur inside a properly escaped NAL unit.
  uint32_t byte = (r->pos + 7) / 8;
  const uint32_t end = r->limit / 8;
  while (byte + 3 <= end) {
    if (hdr_byte_at(r, byte) == 0 && hdr_byte_at(r, byte + 1) == 0) {
      if (hdr_byte_at(r, byte + 2) == 1) {
        // The extra leading zero counts only if it lies at or after the position the search began
        // from; pos is still unchanged at this point.
        const bool four = byte > 0 && hdr_byte_at(r, byte - 1) == 0 && r->pos / 8 < byte;
        r->pos = (byte + 3) * 8;
        r->zeros = 0;
        return four ? 4 : 3;
      }
    }
    ++byte;
  }
  // Leaving pos at the limit also ends the loop of cavlc_parse_headers.
  r->pos = r->limit;
  return 0;
}

namespace {

// ---- parameter sets and slice header --------------------------------------

void skip_scaling_list(CAVLC_BITREADER* r, uint32_t size) {
  // The values are discarded, yet the recurrence must be followed: once next becomes 0 the list
  // has no more deltas in the stream, and reading on would misplace every later field.
  int32_t last = 8, next = 8;
  for (uint32_t j = 0; j < size && !r->overrun; ++j) {
    if (next != 0) next = (last + cavlc_read_se(r) + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// Reads each field in syntax order, including those it drops, because every field's position
// depends on the ones before it.
void cavlc_parse_sps(CAVLC_BITREADER* r) {
  Sps& s = g_info.sps;
  // Fields that are present only conditionally, such as mbaff, rely on this zero when their
  // condition fails.
  memset(&s, 0, sizeof s);
  s.profile_idc = cavlc_read_bits(r, 8);
  cavlc_read_bits(r, 8);  // constraint flags and reserved bits
  s.level_idc = cavlc_read_bits(r, 8);
  s.id = cavlc_read_ue(r);
  // Profiles outside the list below carry no chroma_format_idc, and the standard then implies
  // 4:2:0.
  s.chroma_format_idc = 1;
  const uint32_t p = s.profile_idc;
  if (p == 100 || p == 110 || p == 122 || p == 144 || p == 244 || p == 44) {
    s.chroma_format_idc = cavlc_read_ue(r);
    if (s.chroma_format_idc == 3) cavlc_read_bit(r);  // separate_colour_plane_flag
    s.bit_depth_luma_minus8 = cavlc_read_ue(r);
    s.bit_depth_chroma_minus8 = cavlc_read_ue(r);
    cavlc_read_bit(r);  // qpprime_y_zero_transform_bypass_flag
    if (cavlc_read_bit(r)) {
      // 4:4:4 adds four more 8x8 lists. The first six lists are 4x4 with 16 entries, the rest have
      // 64.
      const uint32_t lists = s.chroma_format_idc == 3 ? 12 : 8;
      for (uint32_t i = 0; i < lists; ++i)
        if (cavlc_read_bit(r)) skip_scaling_list(r, i < 6 ? 16 : 64);
    }
  }
  s.log2_max_frame_num = cavlc_read_ue(r) + 4;
  s.poc_type = cavlc_read_ue(r);
  if (s.poc_type == 0) {
    s.log2_max_poc_lsb = cavlc_read_ue(r) + 4;
  } else if (s.poc_type == 1) {
    s.delta_pic_order_always_zero = cavlc_read_bit(r);
    cavlc_read_se(r);
    cavlc_read_se(r);
    const uint32_t n = cavlc_read_ue(r);
    // The cap and the overrun test bound the loop when a damaged stream yields a huge count.
    for (uint32_t i = 0; i < n && i < 256 && !r->overrun; ++i) cavlc_read_se(r);
  }
  s.max_num_ref_frames = cavlc_read_ue(r);
  cavlc_read_bit(r);  // gaps_in_frame_num_value_allowed_flag
  s.width_mbs_minus1 = cavlc_read_ue(r);
  s.height_map_units_minus1 = cavlc_read_ue(r);
  s.frame_mbs_only = cavlc_read_bit(r);
  if (!s.frame_mbs_only) s.mbaff = cavlc_read_bit(r);
  s.direct_8x8_inference = cavlc_read_bit(r);
  // Frame cropping: the four offsets are read past and do not affect the macroblock count.
  if (cavlc_read_bit(r))
    for (int i = 0; i < 4; ++i) cavlc_read_ue(r);
  cavlc_read_bit(r);  // vui_parameters_present_flag (the VUI is not parsed)
}

void derive_picture(void) {
  const Sps& s = g_info.sps;
  g_pic.chroma_format_idc = s.chroma_format_idc;
  g_pic.bit_depth_luma = 8 + s.bit_depth_luma_minus8;
  g_pic.bit_depth_chroma = s.chroma_format_idc == 0 ? 8 : 8 + s.bit_depth_chroma_minus8;
  g_pic.width_mbs = s.width_mbs_minus1 + 1;
  g_pic.height_map_units = s.height_map_units_minus1 + 1;
  // A map unit covers two macroblock rows when field coding is allowed: 34 units give 68 rows,
  // while a frame-only stream states 68 directly.
  g_pic.frame_height_mbs = (2 - s.frame_mbs_only) * g_pic.height_map_units;
  // This is the number of macroblocks coded per picture. Two wild factors could wrap the product
  // to a small number, so the test below limits each factor as well as the product.
  g_pic.size_map_units = g_pic.width_mbs * g_pic.height_map_units;
  g_pic.frame_size_mbs = g_pic.width_mbs * g_pic.frame_height_mbs;
  g_pic.direct_8x8_inference = s.direct_8x8_inference;
  // The line buffer holds CAVLC_MAX_MB_COLS columns; the residual path
  // codes 4:2:0 chroma only.
  g_geometry_ok = s.width_mbs_minus1 < CAVLC_MAX_MB_COLS && s.height_map_units_minus1 < CAVLC_MAX_MBS &&
                  g_pic.size_map_units <= CAVLC_MAX_MBS && s.chroma_format_idc == 1;
}

void parse_pps(CAVLC_BITREADER* r) {
  Pps& p = g_info.pps;
  // After an early return for slice groups the remaining fields are zero.
  memset(&p, 0, sizeof p);
  p.id = cavlc_read_ue(r);
  p.sps_id = cavlc_read_ue(r);
  p.entropy_coding_mode = cavlc_read_bit(r);
  p.bottom_field_pic_order_present = cavlc_read_bit(r);
  p.num_slice_groups_minus1 = cavlc_read_ue(r);
  if (p.num_slice_groups_minus1 != 0) {
    // Slice groups are not coded: the fields after them would be misread.
    g_ctx.error |= CAVLC_ERR_SYNTAX;
    return;
  }
  p.refs_l0_minus1 = cavlc_read_ue(r);
  p.refs_l1_minus1 = cavlc_read_ue(r);
  p.weighted_pred = cavlc_read_bit(r);
  p.weighted_bipred_idc = cavlc_read_bits(r, 2);
  p.pic_init_qp_minus26 = cavlc_read_se(r);
  p.pic_init_qs_minus26 = cavlc_read_se(r);
  p.chroma_qp_index_offset = cavlc_read_se(r);
  p.deblocking_filter_control_present = cavlc_read_bit(r);
  p.constrained_intra_pred = cavlc_read_bit(r);
  // Later PPS fields stay unread; the next start code search moves past them.
  p.redundant_pic_cnt_present = cavlc_read_bit(r);
}

void parse_reordering(CAVLC_BITREADER* r) {
  if (!cavlc_read_bit(r)) return;
  // Each command other than 3 carries one operand. The bound of 64 stops a damaged list that has
  // no terminator.
  for (uint32_t i = 0; i < 64 && !r->overrun; ++i) {
    const uint32_t idc = cavlc_read_ue(r);
    if (idc == 3) return;
    cavlc_read_ue(r);
  }
}

void cavlc_parse_pred_weight_table(CAVLC_BITREADER* r) {
  cavlc_read_ue(r);  // luma_log2_weight_denom
  const bool chroma = g_pic.chroma_format_idc != 0;
  if (chroma) cavlc_read_ue(r);
  const uint32_t lists = g_info.slice.slice_type == 1 ? 2 : 1;
  for (uint32_t l = 0; l < lists; ++l) {
    // The counts come from the slice header parsed so far, so any override of the PPS defaults
    // must be applied before this table is read.
    const uint32_t n = l ? g_info.slice.refs_l1 : g_info.slice.refs_l0;
    for (uint32_t i = 0; i < n && i < 32 && !r->overrun; ++i) {
      if (cavlc_read_bit(r)) {
        cavlc_read_se(r);
        cavlc_read_se(r);
      }
      // Luma has one weight and offset pair, chroma one pair for each of Cb and Cr, hence four
      // values.
      if (chroma && cavlc_read_bit(r))
        for (int k = 0; k < 4; ++k) cavlc_read_se(r);
    }
  }
}

void parse_dec_ref_pic_marking(CAVLC_BITREADER* r) {
  // An IDR picture has two flags here in place of the list of marking commands.
  if (g_info.nal_unit_type == 5) {
    cavlc_read_bits(r, 2);
    return;
  }
  if (!cavlc_read_bit(r)) return;
  for (uint32_t i = 0; i < 64 && !r->overrun; ++i) {
    const uint32_t op = cavlc_read_ue(r);
    if (op == 0) return;
    // Operation 3 has two operands, one read here and one two lines below; 1, 2, 4 and 6 have one
    // and 5 has none.
    if (op == 1 || op == 3) cavlc_read_ue(r);
    if (op == 2) cavlc_read_ue(r);
    if (op == 3 || op == 6) cavlc_read_ue(r);
    if (op == 4) cavlc_read_ue(r);
  }
}

// Few of these values are used later; what matters is where the walk ends. The final position is
// the exact bit at which macroblock data begins, so a field read wrongly or left out would corrupt
// the cut made by copy_header.
void cavlc_parse_slice_header(CAVLC_BITREADER* r) {
  const Sps& s = g_info.sps;
  const Pps& p = g_info.pps;
  SliceHdr& h = g_info.slice;
  cavlc_read_ue(r);  // first_mb_in_slice: coding always starts at macroblock 0
  h.slice_type = cavlc_read_ue(r);
  // Types 5 to 9 mean the same as 0 to 4, with the added promise that all slices of the picture
  // share the type.
  if (h.slice_type > 4) h.slice_type -= 5;
  h.pps_id = cavlc_read_ue(r);
  h.frame_num = cavlc_read_bits(r, s.log2_max_frame_num);
  h.field_pic = 0;
  if (!s.frame_mbs_only) {
    h.field_pic = cavlc_read_bit(r);
    if (h.field_pic) h.bottom_field = cavlc_read_bit(r);
  }
  if (g_info.nal_unit_type == 5) h.idr_pic_id = cavlc_read_ue(r);
  if (s.poc_type == 0) {
    cavlc_read_bits(r, s.log2_max_poc_lsb);
    if (p.bottom_field_pic_order_present && !h.field_pic) cavlc_read_se(r);
  } else if (s.poc_type == 1 && !s.delta_pic_order_always_zero) {
    cavlc_read_se(r);
    if (p.bottom_field_pic_order_present && !h.field_pic) cavlc_read_se(r);
  }
  if (p.redundant_pic_cnt_present) cavlc_read_ue(r);
  const uint32_t t = h.slice_type;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
  if (t == 1) cavlc_read_bit(r);    // direct_spatial_mv_pred_flag
  // The PPS gives the default counts; the override flag below replaces them for this slice.
  // put_ref later picks its code from these counts.
  h.refs_l0 = p.refs_l0_minus1 + 1;
  h.refs_l1 = t == 1 ? p.refs_l1_minus1 + 1 : 0;
  if (t == 0 || t == 1 || t == 3) {
    if (cavlc_read_bit(r)) {
      h.refs_l0 = cavlc_read_ue(r) + 1;
      if (t == 1) h.refs_l1 = cavlc_read_ue(r) + 1;
    }
  }
  if (t != 2 && t != 4) parse_reordering(r);
  if (t == 1) parse_reordering(r);
  if ((p.weighted_pred && (t == 0 || t == 3)) || (p.weighted_bipred_idc == 1 && t == 1))
    cavlc_parse_pred_weight_table(r);
  if (g_info.nal_ref_idc != 0) parse_dec_ref_pic_marking(r);
  if (p.entropy_coding_mode && t != 2 && t != 4) cavlc_read_ue(r);
  h.slice_qp_delta = cavlc_read_se(r);
  if (t == 3 || t == 4) {
    if (t == 3) cavlc_read_bit(r);
    cavlc_read_se(r);
  }
  if (p.deblocking_filter_control_present) {
    // The value 1 turns the filter off, and the two offsets are then absent.
    if (cavlc_read_ue(r) != 1) {
      cavlc_read_se(r);
      cavlc_read_se(r);
    }
  }
}

// Copies the header bytes consumed into the output ring: whole bytes as
// they stand (they carry their own emulation prevention; the writer's zero
// run follows them), the bits of a last partial byte into the accumulator.
void copy_header(uint32_t bits) {
  CAVLC_BITWRITER* w = &g_wr;
  w->zeros = 2;
  const uint32_t whole = bits / 8;
  for (uint32_t i = 0; i < whole; ++i) {
    const uint32_t b = hdr_byte_at(&g_hdr, i);
    w->ring[w->off] = static_cast<uint8_t>(b);
    w->off = w->off + 1 == w->size ? 0 : w->off + 1;
    // Raw copying does not insert bytes, so the run can exceed two zeros, as in a four-byte start
    // code; the count is held at 0 rather than wrapping.
    w->zeros = b ? 2 : (w->zeros ? w->zeros - 1 : 0);
  }
  w->bits += 8 * whole;
  const uint32_t rest = bits % 8;
  // For 203 bits, 25 bytes are copied and the top 3 bits of the next byte become the pending bits,
  // leaving free at 29. That byte is completed by macroblock data and passes wr_byte, which uses
  // the zero run tracked above.
  w->acc = rest ? hdr_byte_at(&g_hdr, whole) >> (8 - rest) : 0;
  w->free = 32 - rest;
  w->bits += rest;
}

// Header walk. The bits consumed when a slice header was parsed, else 0.
uint32_t cavlc_parse_headers(uint32_t limit) {
  CAVLC_BITREADER* r = &g_hdr;
  r->limit = limit;
  bool slice = false;
  while (!slice && r->pos < limit) {
    if (cavlc_find_start_code(r) == 0) break;
    const uint32_t nal = cavlc_read_bits(r, 8);
    // Since overrun is sticky, a NAL unit that ran past the limit ends the walk here on the next
    // round.
    if (r->overrun) break;
    g_info.forbidden_zero_bit = nal >> 7;
    g_info.nal_ref_idc = (nal >> 5) & 3u;
    g_info.nal_unit_type = nal & 0x1fu;
    switch (g_info.nal_unit_type) {
      case 1:
      case 5:
        cavlc_parse_slice_header(r);
        slice = !r->overrun;
        break;
      case 7:
        // Parameter sets are parsed once after cavlc_lib_init. Later copies still reach the output
        // through copy_header but do not change the geometry, so a new stream layout needs another
        // init.
        if (!g_info.sps_seen) {
          cavlc_parse_sps(r);
          if (!r->overrun) {
            derive_picture();
            g_info.sps_seen = 1;
          }
        }
        break;
      case 8:
        if (!g_info.pps_seen) {
          parse_pps(r);
          if (!r->overrun) g_info.pps_seen = 1;
        }
        break;
      default: break;
    }
  }
  // Without a slice header the whole input is copied. The slice fields taken below then still hold
  // the values of the last slice parsed.
  const uint32_t used = slice ? r->pos : limit;
  copy_header(used);
  g_pic.mb = g_pic.col = g_pic.row = g_pic.skip_run = 0;
  g_pic.slice_type = g_info.slice.slice_type;
  g_pic.refs_l0 = g_info.slice.refs_l0;
  g_pic.refs_l1 = g_info.slice.refs_l1;
  return slice ? used : 0;
}

// ---- pjpeg reader -----------------------------------------------------------

void pj_reset(PjReader* p, uint32_t at) {
  // Drops any words already prefetched. The offset must be a multiple of 4, because pj_fill tests
  // for the wrap only after whole words.
  p->next = p->mark = at;
  p->acc = 0;
  p->have = 0;
  p->used = 0;
}

void pj_fill(PjReader* p) {
  // Leaves at least 33 bits in acc, enough for any single peek of up to 32 bits. With have = 10
  // the new word lands directly below the ten valid bits.
  while (p->have <= 32) {
    const uint8_t* q = p->ring + p->next;
    const uint32_t w = load_be32(q);
    p->acc |= uint64_t(w) << (32 - p->have);
    p->have += 32;
    p->next += 4;
    if (p->next >= p->size) p->next = 0;
  }
}

inline uint32_t pj_peek(PjReader* p, uint32_t n) {
  // n must be 1 to 32; a peek of 0 bits would shift by 64, which is why pj_get returns early for
  // 0.
  if (p->have < n) pj_fill(p);
  return uint32_t(p->acc >> (64 - n));
}

inline void pj_skip(PjReader* p, uint32_t n) {
  p->acc <<= n;
  p->have -= n;
  p->used += n;
}

inline uint32_t pj_get(PjReader* p, uint32_t n) {
  if (n == 0) return 0;
  const uint32_t v = pj_peek(p, n);
  pj_skip(p, n);
  return v;
}

// Skips the macroblock's padding; its length in bytes.
uint32_t cavlc_mb_align(void) {
  PjReader* p = &g_pj;
  // A macroblock occupies whole 32-bit words: 70 bits used round up to 3 words, so 12 bytes. The
  // next one starts at mark + 12, wrapped to the ring.
  const uint32_t len = (p->used + 31) / 32 * 4;
  pj_reset(p, (p->mark + len) % p->size);
  return len;
}

uint32_t huff_decode(PjReader* p, const HuffDec* t) {
  const uint32_t top = pj_peek(p, 16);
  // The inverted word has its first one bit where the run of ones in top ends, so counting leading
  // zeros gives the length of that run.
  const uint32_t ones = static_cast<uint32_t>(__builtin_clz(~(top << 16) | 0x80u));
  const HuffEntry& e = ones <= 8 ? t->first[ones][(top >> (12 - ones)) & 15u] : t->second[top & 0x7fu];
  // An empty entry consumes 16 bits, so the reader moves forward even on an invalid code.
  pj_skip(p, e.len ? e.len : 16);
  return e.len ? e.sym : 0;  // not a code: end of block
}

// Decodes one JPEG-coded block of up to max coefficients into g_rl.
void read_block(const HuffDec* t, uint32_t max) {
  RunLevel* b = &g_rl;
  PjReader* p = &g_pj;
  b->total = 0;
  b->positions = 0;
  uint32_t ones = 0;
  // A block that fills all max positions ends here, with no end-of-block code read from the
  // stream.
  while (b->positions < max) {
    const uint32_t sym = huff_decode(p, t);
    if (sym == 0) break;
    uint32_t run;
    int32_t level;
    // Symbol 0xf0 is an escape here, not JPEG's run of sixteen zeros: a 4-bit run and a signed
    // 16-bit level follow.
    if (sym == 0xf0) {
      run = pj_get(p, 4);
      level = sext(pj_get(p, 16), 16);
    } else {
      run = sym >> 4;
      const uint32_t size = sym & 15u;
      const uint32_t v = pj_get(p, size);
      // JPEG magnitude form: a leading one bit means positive. With size 3, 101 is 5, and 010 is 2
      // - 7 = -5.
      level = size == 0 ? 1 : (v >> (size - 1)) ? int32_t(v) : int32_t(v) - int32_t((1u << size) - 1u);
    }
    if (level == 0) level = 1;  // not codable in CAVLC
    // A run that leaves the block drops this coefficient and ends the block. This keeps total
    // within max and total_zeros within its table; the bits of the dropped coefficient are already
    // consumed.
    if (b->positions + run + 1 > max) break;
    b->run[b->total] = static_cast<uint16_t>(run);
    b->level[b->total] = static_cast<int16_t>(level);
    ++b->total;
    b->positions += run + 1;
    // Any larger level restarts the count, so at the end it covers just the unbroken run of ones
    // at the high-frequency end.
    ones = (level == 1 || level == -1) ? ones + 1 : 0;
  }
  b->t1s = ones < 3 ? ones : 3;
}

// ---- residual coding ---------------------------------------------------------

void put_levels(CAVLC_BITWRITER* w, const RunLevel* b) {
  // Writes the levels left after the trailing ones, highest frequency first. suffix_len adapts to
  // the sizes already sent, and a decoder repeats the same steps, so its updates must match the
  // standard exactly.
  uint32_t suffix_len = (b->total > 10 && b->t1s < 3) ? 1 : 0;
  for (uint32_t i = b->t1s; i < b->total; ++i) {
    const int32_t level = b->level[b->total - 1 - i];
    // Interleaves the signs: 1, -1, 2, -2 become 0, 1, 2, 3.
    int32_t code = level > 0 ? 2 * level - 2 : -2 * level - 1;
    // With fewer than three trailing ones, the next level cannot be plus or minus one, so its
    // codes start two lower: level 2 becomes 0. The same fact keeps code from going negative.
    if (i == b->t1s && b->t1s < 3) code -= 2;
    const uint32_t lc = static_cast<uint32_t>(code);
    if (suffix_len == 0 && lc < 14) {
      put_bits_(w, lc + 1, 1);
    } else if (suffix_len == 0 && lc < 30) {
      // Fourteen zeros and a one form level_prefix 14, which has a 4-bit suffix when suffix_len is
      // 0.
      put_bits_(w, 15, 1);
      put_bits_(w, 4, lc - 14);
    } else if (suffix_len > 0 && lc < (15u << suffix_len)) {
      // With suffix_len 2 and lc 13 the prefix is 3, written 0001, and the suffix is 01.
      put_bits_(w, (lc >> suffix_len) + 1, 1);
      put_bits_(w, suffix_len, lc & ((1u << suffix_len) - 1u));
    } else {
      // Escape: level_prefix 15 with a 12-bit suffix while it fits, else
      // the smallest prefix of 16 or more whose (prefix - 3)-bit suffix
      // holds it.
      const uint32_t r = lc - (15u << suffix_len) - (suffix_len == 0 ? 15u : 0u);
      uint32_t prefix = 15, base = 0;
      // Prefix 15 holds remainders below 4096. For 5000 the loop moves to prefix 16 with base
      // 4096, whose 13-bit suffix carries 904.
      while (prefix < 28 && r - base >= (1u << (prefix - 3))) {
        base = (1u << (prefix - 2)) - 4096u;
        ++prefix;
      }
      put_bits_(w, prefix + 1, 1);
      put_bits_(w, prefix - 3, r - base);
    }
    if (suffix_len == 0) suffix_len = 1;
    const uint32_t mag = static_cast<uint32_t>(level < 0 ? -level : level);
    // The thresholds are 3, 6, 12, 24 and 48. Because suffix_len was raised to 1 just above, a
    // first level of 4 takes it from 0 to 2 at once.
    if (mag > (3u << (suffix_len - 1)) && suffix_len < 6) ++suffix_len;
  }
}

// Writes the block in g_rl with neighbour count nc (-1: chroma DC).
void put_block(CAVLC_BITWRITER* w, int32_t nc, uint32_t max) {
  const RunLevel* b = &g_rl;
  const uint32_t tc = b->total, t1 = b->t1s;
  if (nc < 0) {
    put_bits_(w, kCtDcLen[t1][tc], kCtDcCode[t1][tc]);
  } else if (nc >= 8) {
    // Fixed 6-bit form: four bits of tc - 1 and two of t1. tc = 5 with t1 = 2 gives 18; an empty
    // block uses the value 3.
    put_bits_(w, 6, tc == 0 ? 3u : ((tc - 1) << 2) | t1);
  } else {
    const uint32_t cls = nc < 2 ? 0 : nc < 4 ? 1 : 2;
    put_bits_(w, kCtLen[cls][t1][tc], kCtCode[cls][t1][tc]);
  }
  if (tc == 0) return;
  uint32_t signs = 0;
  // Signs run from the highest frequency downward, like the levels that follow them.
  for (uint32_t i = 0; i < t1; ++i) signs = (signs << 1) | (b->level[tc - 1 - i] < 0 ? 1u : 0u);
  put_bits_(w, t1, signs);
  put_levels(w, b);
  const uint32_t tz = b->positions - tc;
  // A full block has no room for zeros, so the count is implied and must not be written.
  if (tc < max) {
    if (max == 4)
      put_bits_(w, kTzDcLen[tc - 1][tz], kTzDcCode[tc - 1][tz]);
    else
      put_bits_(w, kTzLen[tc - 1][tz], kTzCode[tc - 1][tz]);
  }
  uint32_t left = tz;
  // The lowest coefficient's run is left out, as it equals what remains. For runs 0, 2, 1 in scan
  // order, tz is 3: run 1 is written with 3 left, then run 2 with 2 left, and the loop ends.
  for (uint32_t k = tc - 1; k >= 1 && left > 0; --k) {
    const uint32_t run = b->run[k] < left ? b->run[k] : left;
    // With more than six zeros left, one shared table row applies.
    const uint32_t t = (left < 7 ? left : 7) - 1;
    put_bits_(w, kRbLen[t][run], kRbCode[t][run]);
    left -= run;
  }
}

// nC of luma block (x, y) of the current macroblock.
int32_t luma_nc(uint32_t x, uint32_t y) {
  // The column entry does double duty: until a block is coded, its slot still holds the count from
  // the macroblock row above. The top blocks read slots 12 to 15 before this macroblock overwrites
  // them, so the coding order matters.
  const uint8_t* cur = g_nc[g_pic.col];
  int32_t na = -1, nb = -1;
  if (x > 0)
    na = cur[y * 4 + x - 1];
  else if (g_pic.col > 0)
    na = g_nc[g_pic.col - 1][y * 4 + 3];
  if (y > 0)
    nb = cur[(y - 1) * 4 + x];
  else if (g_pic.row > 0)
    nb = cur[12 + x];
  // Two neighbours are averaged with rounding up, so 3 and 4 give 4. One missing at the picture
  // edge leaves the other alone, and with neither the result is 0.
  if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
  return na >= 0 ? na : nb >= 0 ? nb : 0;
}

int32_t chroma_nc(uint32_t c, uint32_t x, uint32_t y) {
  // Works as luma_nc does on the 2x2 counts of one component: c is 0 for Cb and 1 for Cr, stored
  // from offsets 16 and 20.
  const uint8_t* cur = g_nc[g_pic.col] + 16 + 4 * c;
  int32_t na = -1, nb = -1;
  if (x > 0)
    na = cur[y * 2 + x - 1];
  else if (g_pic.col > 0)
    na = g_nc[g_pic.col - 1][16 + 4 * c + y * 2 + 1];
  if (y > 0)
    nb = cur[(y - 1) * 2 + x];
  else if (g_pic.row > 0)
    nb = cur[2 + x];
  if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
  return na >= 0 ? na : nb >= 0 ? nb : 0;
}

void luma_block(CAVLC_BITWRITER* w, uint32_t n, uint32_t max) {
  const uint32_t x = kBlkX[n], y = kBlkY[n];
  read_block(&kLumDec, max);
  put_block(w, luma_nc(x, y), max);
  // Stored after put_block, since the context lookup must not see this block's own count.
  g_nc[g_pic.col][y * 4 + x] = static_cast<uint8_t>(g_rl.total);
}

// Must follow cavlc_code_mb_header directly: it continues in the same pjpeg data and depends on
// the cbp and kind set there. A skipped macroblock has cbp 0, so it reads nothing and just clears
// its counts.
void cavlc_code_mb_residual(void) {
  CAVLC_BITWRITER* w = &g_wr;
  uint8_t* counts = g_nc[g_pic.col];
  const uint32_t cbp = g_pic.cbp;
  if (g_pic.kind == kIntra16) {
    read_block(&kLumDec, 16);
    // The DC block borrows the context of block 0, but its own count is not stored; neighbours see
    // the AC counts.
    put_block(w, luma_nc(0, 0), 16);
    if (cbp & 15u) {
      for (uint32_t n = 0; n < 16; ++n) luma_block(w, n, 15);
    } else {
      memset(counts, 0, 16);
    }
  } else {
    for (uint32_t b8 = 0; b8 < 4; ++b8) {
      if (cbp & (1u << b8)) {
        for (uint32_t k = 0; k < 4; ++k) luma_block(w, b8 * 4 + k, 16);
      } else {
        // Uncoded blocks count as 0 for later neighbours; otherwise the values of the row above
        // would remain.
        for (uint32_t k = 0; k < 4; ++k) counts[kBlkY[b8 * 4 + k] * 4 + kBlkX[b8 * 4 + k]] = 0;
      }
    }
  }
  const uint32_t chroma = (cbp >> 4) & 3u;
  if (chroma != 0) {
    // Both DC blocks come before any AC block, in the input as well as in the output.
    for (uint32_t c = 0; c < 2; ++c) {
      read_block(&kChrDec, 4);
      put_block(w, -1, 4);
    }
  }
  if (chroma == 2) {
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t k = 0; k < 4; ++k) {
        read_block(&kChrDec, 15);
        put_block(w, chroma_nc(c, k & 1, k >> 1), 15);
        counts[16 + 4 * c + k] = static_cast<uint8_t>(g_rl.total);
      }
  } else {
    memset(counts + 16, 0, 8);
  }
}

// ---- macroblock header ---------------------------------------------------------

void put_skip_run(CAVLC_BITWRITER* w) {
  if (g_pic.slice_type == 2) return;
  put_ue_(w, g_pic.skip_run);
  g_pic.skip_run = 0;
}

void put_mvd(CAVLC_BITWRITER* w, uint32_t word) {
  // The first component is the 16 bits from bit 15 up, the second the low 12 bits; sext discards
  // the rest of the word.
  put_se_(w, sext(word >> 15, 16));
  put_se_(w, sext(word, 12));
}

void put_cbp_qp(CAVLC_BITWRITER* w, bool intra, int32_t qpd) {
  const uint32_t cbp = g_pic.cbp & 63u;
  const uint32_t code = intra ? kCbp.intra[cbp] : kCbp.inter[cbp];
  put_ue_(w, code ? code - 1 : 0);
  // The QP delta is present only when some residual is coded. Intra 16x16 does not come through
  // here, as it carries the delta regardless.
  if (g_pic.cbp != 0) put_se_(w, qpd);
}

// base is the mb_type of the first Intra 16x16 mode in this slice type, so base - 1 is Intra 4x4:
// 0 in I, 5 in P and 23 in B slices.
void code_intra(CAVLC_BITWRITER* w, uint32_t w0, uint32_t base, int32_t qpd) {
  const uint32_t field = (w0 >> 22) & 0x3fu;
  put_skip_run(w);
  if (w0 & (1u << 30)) {
    g_pic.kind = kIntra16;
    const uint32_t ac = (field & 3u) ? 1u : 0u, mode = (field >> 2) & 3u, chroma = (field >> 4) & 3u;
    // For Intra 16x16 the header field packs an AC flag, the prediction mode and the chroma
    // pattern. It is rebuilt as a normal cbp so that the residual coder can test it like the
    // others.
    g_pic.cbp = (ac ? 15u : 0u) | chroma << 4;
    put_ue_(w, base + mode + 4 * chroma + 12 * ac);
    if (g_pic.chroma_format_idc != 0) put_ue_(w, (w0 >> 12) & 3u);
    put_se_(w, qpd);
    return;
  }
  g_pic.kind = kIntra4;
  put_ue_(w, base - 1);
  for (uint32_t k = 0; k < 2; ++k) {
    const uint32_t word = pj_get(&g_pj, 32);
    for (uint32_t i = 0; i < 8; ++i) {
      // Sixteen 4-bit entries in two words, first block at the top. Bit 3 set means the predicted
      // mode is used and costs one bit; otherwise a 0 and the 3-bit mode are written.
      const uint32_t e = (word >> (28 - 4 * i)) & 15u;
      if (e & 8u)
        put_bits_(w, 1, 1);
      else
        put_bits_(w, 4, e & 7u);
    }
  }
  if (g_pic.chroma_format_idc != 0) put_ue_(w, (w0 >> 12) & 3u);
  put_cbp_qp(w, true, qpd);
}

// Reference of 8x8 partition p (0-3) in list l from word 0 and the
// reference word.
uint32_t part_ref(uint32_t w0, uint32_t rw, uint32_t p, uint32_t l) {
  // Partition 0 sits in the macroblock's first word, the others in 4-bit steps of the reference
  // word: for list 0, partitions 1, 2 and 3 start at bits 24, 20 and 16, for list 1 at bits 8, 4
  // and 0.
  if (p == 0) return l ? (w0 & 7u) : ((w0 >> 4) & 7u);
  return l ? (rw >> (8 - 4 * (p - 1))) & 7u : (rw >> (24 - 4 * (p - 1))) & 7u;
}
bool part_direct(uint32_t w0, uint32_t rw, uint32_t p) {
  return p == 0 ? (w0 >> 7) & 1u : (rw >> (27 - 4 * (p - 1))) & 1u;
}

void code_p(CAVLC_BITWRITER* w, uint32_t w0, int32_t qpd) {
  put_skip_run(w);
  if (w0 & (3u << 30)) {
    g_pic.kind = kInter16;
    put_ue_(w, 0);
    put_ref(w, (w0 >> 4) & 7u, g_pic.refs_l0);
    put_mvd(w, pj_get(&g_pj, 32));
    put_cbp_qp(w, false, qpd);
    return;
  }
  g_pic.kind = kInter8;
  const uint32_t rw = pj_get(&g_pj, 32);
  bool all0 = true;
  for (uint32_t p = 0; p < 4; ++p) all0 = all0 && part_ref(w0, rw, p, 0) == 0;
  // When all four references are 0, mb_type 4 says so and the reference indices are omitted; type
  // 3 sends them.
  put_ue_(w, all0 ? 4 : 3);
  put_bits_(w, 4, 15);  // four sub_mb_type 0 (P_L0_8x8)
  if (!all0)
    for (uint32_t p = 0; p < 4; ++p) put_ref(w, part_ref(w0, rw, p, 0), g_pic.refs_l0);
  for (uint32_t p = 0; p < 4; ++p) put_mvd(w, pj_get(&g_pj, 32));
  put_cbp_qp(w, false, qpd);
}

void code_b(CAVLC_BITWRITER* w, uint32_t w0, int32_t qpd) {
  put_skip_run(w);
  // Direct 16x16: neither references nor vector differences are in the input or the output.
  if (w0 & (1u << 31)) {
    g_pic.kind = kInter16;
    put_ue_(w, 0);
    put_cbp_qp(w, false, qpd);
    return;
  }
  if (w0 & (1u << 30)) {
    g_pic.kind = kInter16;
    const uint32_t r0 = (w0 >> 4) & 7u, r1 = w0 & 7u;
    // A reference value of 6 or 7 marks the list as unused for this block.
    const bool l0 = r0 < 6, l1 = r1 < 6;
    put_ue_(w, l0 && l1 ? 3 : l1 ? 2 : 1);
    if (l0) put_ref(w, r0, g_pic.refs_l0);
    if (l1) put_ref(w, r1, g_pic.refs_l1);
    if (l0) put_mvd(w, pj_get(&g_pj, 32));
    if (l1) put_mvd(w, pj_get(&g_pj, 32));
    put_cbp_qp(w, false, qpd);
    return;
  }
  g_pic.kind = kInter8;
  const uint32_t rw = pj_get(&g_pj, 32);
  uint32_t sub[4];
  put_ue_(w, 22);
  for (uint32_t p = 0; p < 4; ++p) {
    const bool l0 = part_ref(w0, rw, p, 0) < 6, l1 = part_ref(w0, rw, p, 1) < 6;
    // The sub type doubles as a mask: bit 0 means list 0 is used and bit 1 list 1, with 0 for
    // direct. The four loops below depend on this.
    sub[p] = part_direct(w0, rw, p) ? 0u : l0 && l1 ? 3u : l1 ? 2u : l0 ? 1u : 0u;
    put_ue_(w, sub[p]);
  }
  for (uint32_t p = 0; p < 4; ++p)
    if (sub[p] & 1u) put_ref(w, part_ref(w0, rw, p, 0), g_pic.refs_l0);
  for (uint32_t p = 0; p < 4; ++p)
    if (sub[p] & 2u) put_ref(w, part_ref(w0, rw, p, 1), g_pic.refs_l1);
  // The syntax groups by list, not by partition, and the input words are consumed in the same
  // order, so these loops cannot be merged.
  for (uint32_t p = 0; p < 4; ++p)
    if (sub[p] & 1u) put_mvd(w, pj_get(&g_pj, 32));
  for (uint32_t p = 0; p < 4; ++p)
    if (sub[p] & 2u) put_mvd(w, pj_get(&g_pj, 32));
  put_cbp_qp(w, false, qpd);
}

void cavlc_code_mb_header(void) {
  CAVLC_BITWRITER* w = &g_wr;
  const uint32_t w0 = pj_get(&g_pj, 32);
  const int32_t qpd = sext(w0 >> 16, 6);
  g_pic.category = (w0 >> 8) & 3u;
  g_pic.cbp = (w0 >> 22) & 0x3fu;
  // Types 3 and 4 are coded as P, which also keeps the index inside kMbTypeBase.
  const uint32_t st = g_pic.slice_type < 3 ? g_pic.slice_type : 0;
  if (w0 & (1u << 29)) {
    code_intra(w, w0, kMbTypeBase[st], qpd);
    return;
  }
  // A skipped macroblock writes nothing and just lengthens the run, which goes out ahead of the
  // next coded one.
  if (st != 2 && (w0 & (1u << 31)) && g_pic.cbp == 0) {
    g_pic.kind = kSkip;
    ++g_pic.skip_run;
    // No coded macroblock follows the last one, so a run still open must be written now.
    if (g_pic.mb + 1 == g_pic.size_map_units) put_skip_run(w);
    return;
  }
  if (st == 1)
    code_b(w, w0, qpd);
  else
    code_p(w, w0, qpd);
}

void encode_macroblocks(void) {
  PjReader* p = &g_pj;
  // With a slot number out of range the frame is coded without bit statistics.
  uint32_t* rec = g_ctx.result_slot < CAVLC_RESULT_SLOTS ? g_ctx.results[g_ctx.result_slot] : nullptr;
  for (uint32_t i = 0; i < g_pic.size_map_units; ++i) {
    pj_reset(p, p->mark);
    const uint32_t before = g_wr.bits;
    cavlc_code_mb_header();
    cavlc_code_mb_residual();
    // An emulation byte is counted when its word is flushed, so it may be charged to a later
    // macroblock than the one whose bits caused it.
    if (rec) rec[g_pic.category] += g_wr.bits - before;
    g_ctx.pjpeg_len += cavlc_mb_align();
    ++g_pic.mb;
    if (++g_pic.col == g_pic.width_mbs) {
      g_pic.col = 0;
      ++g_pic.row;
    }
  }
  // The input of a picture is padded to 32 bytes: 100 bytes read give a pad of 28. The pad moves
  // the mark but is not added to pjpeg_len.
  const uint32_t pad = (32 - g_ctx.pjpeg_len % 32) % 32;
  p->mark = (p->mark + pad) % p->size;
}

void set_rings(void) {
  CAVLC_ENC_CTX& c = g_ctx;
  g_wr.ring = c.cavlc_bits_base ? ptr_of(c.cavlc_bits_base) : nullptr;
  // The limits in the context are inclusive last addresses, hence the + 1.
  g_wr.size = c.cavlc_bits_limit - c.cavlc_bits_base + 1;
  g_hdr.ring = c.header_fifo_base ? ptr_of(c.header_fifo_base) : nullptr;
  g_hdr.size = c.header_fifo_limit - c.header_fifo_base + 1;
  g_pj.ring = c.pjpeg_bits_fifo_base ? ptr_of(c.pjpeg_bits_fifo_base) : nullptr;
  g_pj.size = (c.pjpeg_bits_fifo_limit - c.pjpeg_bits_fifo_base + 1) & ~3u;
}

}  // namespace

CAVLC_ENC_CTX* cavlc_enc_ctx(void) { return &g_ctx; }

// Must run before the first frame and before a stream with new parameter sets, because clearing
// the seen flags is what lets them be parsed again. The ring addresses should already be in the
// context, though each frame reads them anew.
void cavlc_lib_init(void) {
  memset(g_ctx.version.revision, 0, sizeof g_ctx.version.revision);
  memcpy(g_ctx.version.revision, "1398", 4);
  g_ctx.version.source = "iav/cavlc_enc.cpp";
  memset(&g_hdr, 0, sizeof g_hdr);
  set_rings();
  pj_reset(&g_pj, 0);
  g_wr.off = 0;
  g_wr.acc = 0;
  g_wr.free = 32;
  g_wr.zeros = 2;
  g_wr.frame_start = 0;
  g_info.sps_seen = 0;
  g_info.pps_seen = 0;
  g_geometry_ok = false;
}

void cavlc_encode_frame(void) {
  CAVLC_ENC_CTX& c = g_ctx;
  set_rings();
  // The length and error fields describe one frame, and encode_macroblocks adds to pjpeg_len, so
  // they start from 0.
  c.error = 0;
  c.pjpeg_len = 0;
  if (!g_wr.ring || !g_hdr.ring || !g_pj.ring || g_pj.size == 0) {
    c.error = CAVLC_ERR_GEOMETRY;
    c.output_len = 0;
    return;
  }
  g_hdr.start = (c.header_start - c.header_fifo_base) % g_hdr.size;
  g_hdr.pos = 0;
  g_hdr.zeros = 0;
  g_hdr.overrun = false;
  g_wr.off = (c.output_start - c.cavlc_bits_base) % g_wr.size;
  g_wr.frame_start = g_wr.off;
  g_wr.acc = 0;
  g_wr.free = 32;
  g_wr.bits = 0;
  pj_reset(&g_pj, ((c.pjpeg_pos - c.pjpeg_bits_fifo_base) % g_pj.size) & ~3u);
  // Also copies the header bytes into the output, so the writer must be set up before this call.
  const uint32_t used = cavlc_parse_headers(c.header_len * 8);
  c.no_slice = used == 0 ? 1 : 0;
  if (c.result_slot < CAVLC_RESULT_SLOTS) memset(c.results[c.result_slot], 0, sizeof c.results[0]);
  // The flags persist between frames, so a frame whose header has no SPS uses the geometry of an
  // earlier one. A missing slice header is reported in no_slice and does not stop the coding.
  if (g_info.sps_seen && g_geometry_ok) {
    encode_macroblocks();
  } else {
    c.error |= CAVLC_ERR_GEOMETRY;
  }
  // Hands back the start of the next picture's data, so consecutive frames continue without the
  // caller moving it.
  c.pjpeg_pos = c.pjpeg_bits_fifo_base + g_pj.mark;
  trailing_bits_(&g_wr);
  // Taken after the trailing bits have emptied the accumulator. The modulo handles a wrapped
  // frame, and means a frame must be shorter than the ring.
  c.output_len = (g_wr.off + g_wr.size - g_wr.frame_start) % g_wr.size;
  // header_len is both input and output: it returns the bytes consumed, rounded up, so 203 bits
  // give 26. The caller has to set it again for the next frame.
  c.header_len = ((used ? used : c.header_len * 8) + 7) / 8;
  c.slice_type = g_pic.slice_type;
}

void cavlc_put_bits(uint32_t n, uint32_t value) { put_bits_(&g_wr, n, value); }
void cavlc_put_bit(uint32_t b) { put_bits_(&g_wr, 1, b & 1u); }
void cavlc_put_ue(uint32_t v) { put_ue_(&g_wr, v); }
void cavlc_put_se(int32_t v) { put_se_(&g_wr, v); }
void cavlc_put_trailing_bits(void) { trailing_bits_(&g_wr); }
// Bits still in the accumulator are not included, so the address is exact only after
// cavlc_put_trailing_bits.
uint32_t cavlc_writer_pos(void) { return g_ctx.cavlc_bits_base + g_wr.off; }
// Starts a new run of output at the given address. Pending bits are dropped and the zero run is
// forgotten, so bytes already before that address do not influence emulation prevention.
void cavlc_writer_set(uint32_t at) {
  set_rings();
  g_wr.off = (at - g_ctx.cavlc_bits_base) % g_wr.size;
  g_wr.frame_start = g_wr.off;
  g_wr.acc = 0;
  g_wr.free = 32;
  g_wr.zeros = 2;
}
