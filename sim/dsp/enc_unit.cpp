// The encode unit: GOP, access units, descriptors and flow control.
#include "sim/dsp/enc_unit.h"

#include <cstdio>

#include "sim/dsp/dsp.h"

namespace dsp {

uint32_t crc32_bytes(const uint8_t* p, size_t n, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint8_t EncUnit::gop_type(uint64_t k, uint32_t m, uint32_t n, uint32_t idr) {
  if (m == 0) m = 1;
  if (n == 0) n = 1;
  if (idr == 0) idr = 1;
  if (k % (uint64_t(n) * idr) == 0) return kPicIdr;
  const uint64_t j = k % n;
  if (j == 0) return kPicI;
  if (j % m == 0) return kPicP;
  // Closed GOP: a B needs the next anchor inside this GOP.
  return (j / m + 1) * m < n ? kPicB : kPicP;
}

void EncUnit::reset(Dsp&) {
  enc_.close();
  active_ = false;
  eos_pending_ = false;
  log_.clear();
  drops_ = 0;
  matrix_set_ = false;
}

void EncUnit::on_mode_change(Dsp& d, Mode, Mode) {
  (void)d;
  iv_ = Interval::Off;
  if (active_) ++cuts_;
  enc_.close();
  active_ = false;
  eos_pending_ = false;
}

int EncUnit::start(Dsp& d, const EncSetup& s) {
  if (s.desc_size < 32 || s.desc_size % 32 || s.bits_size < 1024 || !d.mem().valid(s.bits_base, s.bits_size) ||
      !d.mem().valid(s.desc_base, s.desc_size))
    return -1;
  X264Params p = s.vui;
  p.width = s.width;
  p.height = s.height;
  p.fps_num = s.fps_num;
  p.fps_den = s.fps_den;
  p.bframes = s.m > 1 ? s.m - 1 : 0;
  p.bitrate_kbps = s.bitrate_kbps;
  p.refs = s.refs;
  p.cavlc = s.pjpeg_size != 0;
  if (p.cavlc) {
    // The ARM-side CAVLC encoder's tables: 120 columns, 8160 macroblocks.
    const uint32_t cols = (s.width + 15) / 16, rows = (s.height + 15) / 16;
    if (cols > 120 || cols * rows > 8160 || s.pjpeg_size < 4096 || s.pjpeg_size % 32 ||
        !d.mem().valid(s.pjpeg_base, s.pjpeg_size)) {
      ++cavlc_cnt_.refused;
      return -1;
    }
  }
  if (enc_.open(p) < 0) return -1;
  if (p.cavlc && (form_.set_sps(enc_.sps()) < 0 || form_.set_pps(enc_.pps()) < 0)) {
    enc_.close();
    ++cavlc_cnt_.refused;
    return -1;
  }
  s_ = s;
  s_.bits_base = DspMem::dsp_addr(s.bits_base);
  s_.desc_base = DspMem::dsp_addr(s.desc_base);
  s_.pjpeg_base = DspMem::dsp_addr(s.pjpeg_base);
  pending_.clear();
  pj_wp_ = pj_used_ = 0;
  active_ = true;
  resync_ = false;
  k_ = 0;
  frame_no_ = 0;
  wp_ = 0;
  slot_ = 0;
  last_index_ = -1;
  log_.clear();
  drops_ = 0;
  reported_ = 0;
  vin_seen_ = 0;
  vin_num_ = s.fps_num;
  vin_den_ = s.fps_den;
  duration_ = 0;
  iv_ = Interval::Off;
  fifo_end_ = 0;
  jpeg_no_ = 0;
  last_pts_ = s.pts_base & 0x3fffffffu;
  d.state().enc_state = 1;
  return 0;
}

// One VIN frame in: true when the encoder's frame rate takes it (the VIN
// rate may be higher; frames are taken evenly).
bool EncUnit::take_vin_frame() {
  const uint64_t a = vin_seen_ * s_.fps_num * vin_den_ / (uint64_t(s_.fps_den) * vin_num_);
  ++vin_seen_;
  const uint64_t b = vin_seen_ * s_.fps_num * vin_den_ / (uint64_t(s_.fps_den) * vin_num_);
  return vin_seen_ == 1 || b > a;
}

uint32_t EncUnit::pts_of(int64_t k) const {
  const uint64_t t = uint64_t(k) * 90000u * s_.fps_den / s_.fps_num;
  return uint32_t((s_.pts_base + t) & 0x3fffffffu);
}

void EncUnit::on_vin_frame(Dsp& d, uint64_t, sim::Time) {
  if (eos_pending_) write_eos(d);
  if (active_ && iv_ == Interval::Shooting && iv_left_ == 0) {
    // The shot is complete: paused until the next one.
    iv_ = Interval::Paused;
    d.state().capture_state = 0;
    d.state().enc_state = 2;
  }
  if (!active_ || iv_ == Interval::Paused || !take_vin_frame()) return;
  render_bars(s_.width, s_.height, k_, pic_);
  if (matrix_set_) apply_rgb_to_yuv(pic_);
  std::vector<X264Picture> out;
  const uint8_t t = gop_type(k_, s_.m, s_.n, s_.idr);
  if (enc_.encode(pic_.data(), int64_t(k_), t, out) < 0) ++d.state().error_code;
  ++k_;
  if (iv_ == Interval::Shooting && iv_left_) --iv_left_;
  for (const X264Picture& p : out) put(d, p);
  if (duration_ && k_ >= duration_) stop(d);
}

// Nothing unconsumed in [at, at + size) of the bits ring (offsets), and
// nothing past the 0x3006 write limit. The ring-overlap fault writes over
// unconsumed bytes all the same.
bool EncUnit::room(Dsp& d, uint32_t at, uint32_t size) {
  if (size > s_.bits_size) return false;
  if (fifo_end_) {
    // Bytes from at up to the limit byte (fifo_end_ - 1), on the circle.
    const uint32_t avail = fifo_end_ > at ? fifo_end_ - at : fifo_end_ == at ? 0 : fifo_end_ + s_.bits_size - at;
    if (avail < size) return false;
  }
  if (d.fault_active(Fault::RingOverlap)) return true;
  const unsigned slots = s_.desc_size / 32;
  for (unsigned i = 0; i < slots; ++i) {
    const uint32_t a = s_.desc_base + 32 * i;
    const uint32_t w3 = d.mem().rd32(a + 12);
    const uint32_t sz = w3 >> 8;
    if (sz == 0 || sz == 0xffffffu) continue;
    const uint32_t w2 = d.mem().rd32(a + 8);
    if (w2 == 0xffffffffu) continue;
    const uint32_t off = DspMem::dsp_addr(w2) - s_.bits_base;
    if (off >= s_.bits_size) continue;
    // Distance from the new frame's start to the busy frame's start and
    // back, on the circle.
    const uint32_t fwd = (off + s_.bits_size - at) % s_.bits_size;
    const uint32_t back = (at + s_.bits_size - off) % s_.bits_size;
    if (fwd < size || back < sz) return false;
  }
  return true;
}

void EncUnit::write_ring(Dsp& d, uint32_t at, const std::vector<uint8_t>& b) {
  const uint32_t first = uint32_t(std::min<size_t>(b.size(), s_.bits_size - at));
  d.mem().write(s_.bits_base + at, b.data(), first);
  if (first < b.size()) d.mem().write(s_.bits_base, b.data() + first, b.size() - first);
}

void EncUnit::put(Dsp& d, const X264Picture& p) {
  const uint32_t frame_no = frame_no_++;
  if (resync_ && p.type != kPicIdr && p.type != kPicI) {
    ++drops_;
    return;
  }
  std::vector<uint8_t> au;
  auto nal = [&au](const std::vector<uint8_t>& n) {
    au.insert(au.end(), {0, 0, 0, 1});
    au.insert(au.end(), n.begin(), n.end());
  };
  const uint8_t ppt = p.type == kPicB ? 2 : p.type == kPicP ? 1 : 0;
  nal({0x09, uint8_t(ppt << 5 | 0x10)});
  if (p.type == kPicIdr || p.type == kPicI) {
    nal(enc_.sps());
    nal(enc_.pps());
  }
  const size_t slice_at = au.size() + 4;
  for (const auto& s : p.slices) nal(s);
  const uint32_t slot_addr = s_.desc_base + 32 * slot_;
  // The descriptor-overflow fault writes over an unconsumed descriptor.
  const bool slot_free = (d.mem().rd32(slot_addr + 12) >> 8) == 0 || d.fault_active(Fault::DescOverflow);
  // In the CAVLC form the ring holds the header bytes only.
  std::vector<uint8_t> ring = au;
  uint32_t pj_start = 0, pj_len = 0;
  if (au.size() >= 0xffffffu || !slot_free ||
      (cavlc() && !put_cavlc(d, au, p.slices.size() == 1 ? slice_at : au.size(), ring, pj_start, pj_len)) ||
      !room(d, wp_, uint32_t(ring.size()))) {
    if (cavlc() && pj_len) {
      // The pjpeg words stay unused: give their room back.
      pj_used_ -= (pj_len + 31) / 32 * 32;
      pj_wp_ = (pj_wp_ + s_.pjpeg_size - (pj_len + 31) / 32 * 32) % s_.pjpeg_size;
      pending_.pop_back();
    }
    ++drops_;
    resync_ = true;
    return;
  }
  resync_ = false;
  write_ring(d, wp_, ring);
  const uint32_t addr = s_.bits_base + wp_;
  const uint32_t crc = crc32_bytes(ring.data(), ring.size());
  const uint32_t pts = pts_of(p.index);
  d.mem().wr32(slot_addr + 0, frame_no);
  d.mem().wr32(slot_addr + 4, pts);
  d.mem().wr32(slot_addr + 8, addr);
  d.mem().wr32(slot_addr + 16, s_.stream << 6);
  d.mem().wr32(slot_addr + 20, pj_start);
  d.mem().wr32(slot_addr + 24, pj_len);
  d.mem().wr32(slot_addr + 28, crc);
  d.mem().wr32(slot_addr + 12, uint32_t(p.type) | uint32_t(ring.size()) << 8);
  log_.push_back({frame_no, p.type, p.index, pts, addr, uint32_t(ring.size()), crc});
  if (!dump_path_.empty()) {
    if (FILE* f = std::fopen(dump_path_.c_str(), log_.size() == 1 ? "wb" : "ab")) {
      std::fwrite(au.data(), 1, au.size(), f);
      std::fclose(f);
    }
  }
  if (p.index > last_index_) last_index_ = p.index;
  last_pts_ = pts;
  wp_ = uint32_t((wp_ + ring.size()) % s_.bits_size);
  slot_ = (slot_ + 1) % (s_.desc_size / 32);
}

bool EncUnit::put_jpeg(Dsp& d, uint8_t type, const std::vector<uint8_t>& j) {
  if (!active_) return false;
  const uint32_t slot_addr = s_.desc_base + 32 * slot_;
  const bool slot_free = (d.mem().rd32(slot_addr + 12) >> 8) == 0;
  if (j.empty() || j.size() >= 0xffffffu || !slot_free || !room(d, wp_, uint32_t(j.size()))) {
    ++drops_;
    return false;
  }
  write_ring(d, wp_, j);
  const uint32_t addr = s_.bits_base + wp_;
  d.mem().wr32(slot_addr + 0, jpeg_no_++);
  d.mem().wr32(slot_addr + 4, last_pts_);
  d.mem().wr32(slot_addr + 8, addr);
  d.mem().wr32(slot_addr + 16, s_.stream << 6);
  d.mem().wr32(slot_addr + 20, 0);
  d.mem().wr32(slot_addr + 24, 0);
  d.mem().wr32(slot_addr + 28, crc32_bytes(j.data(), j.size()));
  d.mem().wr32(slot_addr + 12, uint32_t(type) | uint32_t(j.size()) << 8);
  wp_ = uint32_t((wp_ + j.size()) % s_.bits_size);
  slot_ = (slot_ + 1) % (s_.desc_size / 32);
  return true;
}

void EncUnit::stop(Dsp& d) {
  if (!active_) return;
  reported_ = uint32_t(log_.size());
  std::vector<X264Picture> out;
  enc_.flush(out);
  for (const X264Picture& p : out) put(d, p);
  enc_.close();
  active_ = false;
  eos_pending_ = true;
  write_eos(d);
}

// The end-of-stream descriptor waits for a free slot (never over an
// unconsumed one).
void EncUnit::write_eos(Dsp& d) {
  const uint32_t slot_addr = s_.desc_base + 32 * slot_;
  if ((d.mem().rd32(slot_addr + 12) >> 8) != 0) return;
  eos_pending_ = false;
  d.mem().wr32(slot_addr + 0, 0xffffffffu);
  d.mem().wr32(slot_addr + 4, pts_of(last_index_ + 1));
  d.mem().wr32(slot_addr + 8, 0xffffffffu);
  d.mem().wr32(slot_addr + 16, s_.stream << 6);
  d.mem().wr32(slot_addr + 20, 0);
  d.mem().wr32(slot_addr + 24, 0);
  d.mem().wr32(slot_addr + 28, 0);
  d.mem().wr32(slot_addr + 12, 0xffffffu << 8);
  slot_ = (slot_ + 1) % (s_.desc_size / 32);
  d.state().enc_state = 0;
  if (iv_ != Interval::Off) d.state().capture_state = 0;
  iv_ = Interval::Off;
}

}  // namespace dsp

namespace dsp {

void EncUnit::on_message(Dsp&, const Period&, uint8_t* entry) {
  if (active_) reported_ = uint32_t(log_.size());
  put_le32(entry + 0x60, reported_);
}

}  // namespace dsp
