// HRD parameters in the SPS, the buffering-period and picture-timing SEIs
// and filler data (enc_hrd.h).
#include "sim/dsp/enc_hrd.h"

#include <bit>

namespace dsp {

namespace {

// NAL unit payload without emulation prevention bytes (header byte kept).
std::vector<uint8_t> unescape(const std::vector<uint8_t>& n) {
  std::vector<uint8_t> r;
  unsigned zeros = 0;
  for (uint8_t b : n) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    r.push_back(b);
  }
  return r;
}

std::vector<uint8_t> escape(const std::vector<uint8_t>& r) {
  std::vector<uint8_t> n;
  unsigned zeros = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    if (i > 0 && zeros >= 2 && r[i] <= 3) {
      n.push_back(3);
      zeros = 0;
    }
    zeros = r[i] == 0 ? zeros + 1 : 0;
    n.push_back(r[i]);
  }
  return n;
}

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t bits() const { return b_.size() * 8; }
  uint32_t u(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  }
  uint32_t ue() {
    unsigned z = 0;
    while (ok_ && bit() == 0) ++z;
    if (z > 31) ok_ = false;
    return ok_ ? (z ? ((1u << z) - 1 + u(z)) : 0) : 0;
  }
  uint32_t bit() {
    if (pos_ >= bits()) {
      ok_ = false;
      return 0;
    }
    const uint32_t v = b_[pos_ / 8] >> (7 - pos_ % 8) & 1u;
    ++pos_;
    return v;
  }

 private:
  const std::vector<uint8_t>& b_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class Writer {
 public:
  void u(unsigned n, uint32_t v) {
    for (unsigned i = n; i-- > 0;) bit(v >> i & 1u);
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t(v) + 1;
    unsigned len = 0;
    while (x >> (len + 1)) ++len;
    u(len, 0);
    for (unsigned i = len + 1; i-- > 0;) bit(uint32_t(x >> i) & 1u);
  }
  void bit(uint32_t v) {
    if (n_ % 8 == 0) b_.push_back(0);
    if (v) b_.back() |= uint8_t(0x80u >> (n_ % 8));
    ++n_;
  }
  bool aligned() const { return n_ % 8 == 0; }
  // rbsp_trailing_bits: a one, then zeros to the byte.
  void trailing() {
    bit(1);
    while (!aligned()) bit(0);
  }
  std::vector<uint8_t>& bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
  size_t n_ = 0;
};

// Copies n bits, or one Exp-Golomb field.
uint32_t cu(Reader& r, Writer& w, unsigned n) {
  const uint32_t v = r.u(n);
  w.u(n, v);
  return v;
}
uint32_t cue(Reader& r, Writer& w) {
  const uint32_t v = r.ue();
  w.ue(v);
  return v;
}

// The last bit set: the rbsp_stop_one_bit.
size_t stop_bit(const std::vector<uint8_t>& b) {
  for (size_t i = b.size(); i-- > 0;)
    if (b[i])
      for (unsigned k = 0; k < 8; ++k)
        if (b[i] >> k & 1u) return i * 8 + (7 - k);
  return 0;
}

// A value and scale of hrd_parameters(): value << (scale + shift) is the
// largest such number not above v (v >= 1 << shift).
void scaled(uint32_t v, unsigned shift, uint32_t& value, uint32_t& scale) {
  const unsigned zeros = unsigned(std::countr_zero(v));
  scale = zeros > shift ? zeros - shift : 0;
  if (scale > 15) scale = 15;
  value = v >> (scale + shift);
}

// An SEI NAL unit with one message of the given type.
std::vector<uint8_t> sei_nal(uint8_t type, Writer& payload) {
  if (!payload.aligned()) payload.trailing();  // the payload's own alignment bits
  const std::vector<uint8_t>& p = payload.bytes();
  std::vector<uint8_t> out = {6, type, uint8_t(p.size())};
  out.insert(out.end(), p.begin(), p.end());
  out.push_back(0x80);  // rbsp_trailing_bits of the SEI
  return escape(out);
}

}  // namespace

int HrdWriter::set_sps(const std::vector<uint8_t>& sps, const HrdConfig& c) {
  sps_.clear();
  if ((!c.nal && !c.vcl) || c.bit_rate < 64 || c.cpb_bits < 16) return -1;
  scaled(c.bit_rate, 6, rate_value_, rate_scale_);
  scaled(c.cpb_bits, 4, size_value_, size_scale_);
  const std::vector<uint8_t> raw = unescape(sps);
  if (raw.size() < 4 || (raw[0] & 0x1fu) != 7) return -1;
  Reader r(raw);
  Writer w;
  cu(r, w, 8);  // NAL header
  const uint32_t profile = cu(r, w, 8);
  cu(r, w, 16);  // constraint flags, level
  cue(r, w);     // seq_parameter_set_id
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134) {
    if (cue(r, w) == 3) cu(r, w, 1);  // chroma_format_idc, separate_colour_plane_flag
    cue(r, w);                        // bit depths
    cue(r, w);
    cu(r, w, 1);                 // qpprime_y_zero_transform_bypass_flag
    if (cu(r, w, 1)) return -1;  // scaling matrices: not written by the encoder's flat set-up
  }
  cue(r, w);  // log2_max_frame_num_minus4
  const uint32_t poc = cue(r, w);
  if (poc == 0) {
    cue(r, w);
  } else if (poc == 1) {
    cu(r, w, 1);
    cue(r, w);  // offsets (se: copied as their codes)
    cue(r, w);
    const uint32_t n = cue(r, w);
    if (n > 255) return -1;
    for (uint32_t i = 0; i < n; ++i) cue(r, w);
  }
  cue(r, w);                      // max_num_ref_frames
  cu(r, w, 1);                    // gaps_in_frame_num_value_allowed_flag
  cue(r, w);                      // pic_width_in_mbs_minus1
  cue(r, w);                      // pic_height_in_map_units_minus1
  if (!cu(r, w, 1)) cu(r, w, 1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  cu(r, w, 1);                    // direct_8x8_inference_flag
  if (cu(r, w, 1))
    for (int i = 0; i < 4; ++i) cue(r, w);              // frame cropping
  if (!cu(r, w, 1)) return -1;                          // vui_parameters_present_flag
  if (cu(r, w, 1) && cu(r, w, 8) == 255) cu(r, w, 32);  // aspect ratio, SAR
  if (cu(r, w, 1)) cu(r, w, 1);                         // overscan
  if (cu(r, w, 1)) {                                    // video signal type
    cu(r, w, 4);
    if (cu(r, w, 1)) cu(r, w, 24);
  }
  if (cu(r, w, 1)) {  // chroma location
    cue(r, w);
    cue(r, w);
  }
  if (!cu(r, w, 1)) return -1;  // timing: the delays are counted in its ticks
  const uint32_t units = cu(r, w, 32), scale = cu(r, w, 32);
  cu(r, w, 1);  // fixed_frame_rate_flag
  // Ticks per frame: the frame's duration over the tick's, a whole number.
  const uint64_t num = uint64_t(scale) * c.fps_den, den = uint64_t(units) * c.fps_num;
  if (den == 0 || num % den || num / den == 0 || num / den > 255) return -1;
  ticks_ = uint32_t(num / den);
  // The encoder describes no buffer of its own (it codes at the quantisers
  // given to it); its pic_struct flag gives way to this one.
  if (r.bit() || r.bit()) return -1;  // nal_ and vcl_hrd_parameters_present_flag
  r.bit();                            // pic_struct_present_flag
  for (int set = 0; set < 2; ++set) {
    const bool on = set == 0 ? c.nal : c.vcl;
    w.bit(on);
    if (!on) continue;
    w.ue(0);  // one SchedSelIdx
    w.u(4, rate_scale_);
    w.u(4, size_scale_);
    w.ue(rate_value_ - 1);
    w.ue(size_value_ - 1);
    // The VCL buffer is described as variable rate: the filler data that
    // keeps a constant-rate stream's buffer from overflowing is not VCL.
    w.bit(set == 0 && c.cbr);
    w.u(5, kDelayBits - 1);  // initial_cpb_removal_delay_length_minus1
    w.u(5, kDelayBits - 1);  // cpb_removal_delay_length_minus1
    w.u(5, kDelayBits - 1);  // dpb_output_delay_length_minus1
    w.u(5, 0);               // time_offset_length
  }
  w.bit(0);  // low_delay_hrd_flag
  w.bit(c.pic_struct);
  // bitstream_restriction onwards as they were, then the stop bit anew.
  const size_t end = stop_bit(raw);
  if (!r.ok() || r.pos() > end) return -1;
  while (r.pos() < end) w.bit(r.bit());
  w.trailing();
  sps_ = escape(w.bytes());
  c_ = c;
  return 0;
}

std::vector<uint8_t> HrdWriter::buffering_period(uint32_t delay, uint32_t offset) const {
  Writer w;
  w.ue(0);  // seq_parameter_set_id
  for (int set = 0; set < 2; ++set)
    if (set == 0 ? c_.nal : c_.vcl) {
      w.u(kDelayBits, delay);
      w.u(kDelayBits, offset);
    }
  return sei_nal(0, w);
}

std::vector<uint8_t> HrdWriter::picture_timing(uint32_t removal, uint32_t output) const {
  Writer w;
  w.u(kDelayBits, removal);
  w.u(kDelayBits, output);
  if (c_.pic_struct) {
    w.u(4, 0);  // a frame
    w.bit(0);   // clock_timestamp_flag of its one timestamp
  }
  return sei_nal(1, w);
}

std::vector<uint8_t> HrdWriter::filler(size_t bytes) {
  std::vector<uint8_t> n(bytes > kFillerOverhead ? bytes - 4 : 2, 0xff);
  n.front() = 12;
  n.back() = 0x80;
  return n;
}

}  // namespace dsp
