// VCL HRD parameters in the SPS and the buffering-period SEI (enc_hrd.h).
#include "sim/dsp/enc_hrd.h"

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

// The hrd_parameters() fields, kept to be written once or twice.
struct Hrd {
  uint32_t cpb_cnt = 1, rate_scale = 0, size_scale = 0;
  uint32_t rate[32] = {}, size[32] = {}, cbr[32] = {};
  uint32_t lens[4] = {};  // initial removal delay, removal delay, output delay, time offset
};

bool read_hrd(Reader& r, Hrd& h) {
  h.cpb_cnt = r.ue() + 1;
  if (h.cpb_cnt > 32) return false;
  h.rate_scale = r.u(4);
  h.size_scale = r.u(4);
  for (uint32_t i = 0; i < h.cpb_cnt; ++i) {
    h.rate[i] = r.ue();
    h.size[i] = r.ue();
    h.cbr[i] = r.bit();
  }
  for (uint32_t& l : h.lens) l = r.u(5);
  return r.ok();
}

void write_hrd(Writer& w, const Hrd& h, bool vbr) {
  w.ue(h.cpb_cnt - 1);
  w.u(4, h.rate_scale);
  w.u(4, h.size_scale);
  for (uint32_t i = 0; i < h.cpb_cnt; ++i) {
    w.ue(h.rate[i]);
    w.ue(h.size[i]);
    w.bit(vbr ? 0 : h.cbr[i]);
  }
  for (uint32_t l : h.lens) w.u(5, l);
}

// The last bit set: the rbsp_stop_one_bit.
size_t stop_bit(const std::vector<uint8_t>& b) {
  for (size_t i = b.size(); i-- > 0;)
    if (b[i])
      for (unsigned k = 0; k < 8; ++k)
        if (b[i] >> k & 1u) return i * 8 + (7 - k);
  return 0;
}

}  // namespace

int HrdRewrite::set_sps(const std::vector<uint8_t>& sps, bool nal, bool vcl) {
  sps_.clear();
  if (!nal && !vcl) return -1;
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
  if (cu(r, w, 1)) {  // timing
    cu(r, w, 32);
    cu(r, w, 32);
    cu(r, w, 1);
  }
  Hrd h;
  if (!r.bit() || !read_hrd(r, h)) return -1;
  Hrd vh;
  if (r.bit() && !read_hrd(r, vh)) return -1;  // the encoder's own VCL parameters are replaced
  w.bit(nal);
  if (nal) write_hrd(w, h, false);
  w.bit(vcl);
  if (vcl) write_hrd(w, h, true);
  // low_delay_hrd_flag onwards as they were, then the stop bit anew.
  const size_t end = stop_bit(raw);
  if (!r.ok() || r.pos() > end) return -1;
  while (r.pos() < end) w.bit(r.bit());
  w.trailing();
  sps_ = escape(w.bytes());
  nal_ = nal;
  vcl_ = vcl;
  cpb_cnt_ = h.cpb_cnt;
  delay_len_ = h.lens[0] + 1;
  return 0;
}

int HrdRewrite::buffering_period(std::vector<uint8_t>& sei) const {
  if (nal_ && !vcl_) return 0;
  const std::vector<uint8_t> raw = unescape(sei);
  // Header, payload type 0, one size byte.
  if (raw.size() < 4 || (raw[0] & 0x1fu) != 6 || raw[1] != 0 || raw[2] == 0xff) return -1;
  const size_t size = raw[2];
  if (raw.size() < 3 + size) return -1;
  const std::vector<uint8_t> payload(raw.begin() + 3, raw.begin() + 3 + long(size));
  Reader r(payload);
  Writer w;
  cue(r, w);  // seq_parameter_set_id
  std::vector<uint32_t> delays;
  for (uint32_t i = 0; i < 2 * cpb_cnt_; ++i) delays.push_back(r.u(delay_len_));
  if (!r.ok()) return -1;
  // NAL entries, then VCL entries, each the encoder's NAL delays.
  for (int set = 0; set < 2; ++set)
    if (set == 0 ? nal_ : vcl_)
      for (uint32_t d : delays) w.u(delay_len_, d);
  if (!w.aligned()) w.trailing();  // the payload's own alignment bits
  std::vector<uint8_t> out = {raw[0], 0};
  const std::vector<uint8_t>& p = w.bytes();
  if (p.size() >= 0xff) return -1;
  out.push_back(uint8_t(p.size()));
  out.insert(out.end(), p.begin(), p.end());
  out.push_back(0x80);  // rbsp_trailing_bits of the SEI
  sei = escape(out);
  return 0;
}

}  // namespace dsp
