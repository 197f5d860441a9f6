// The decode unit of the simulated DSP: ranges into access units, decoding
// ahead of the display, the display step and trick play, the decode
// message words.
#include "sim/dsp/dec_unit.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "sim/dsp/dsp.h"

namespace dsp {

namespace {

// Start codes: offsets of the byte after each 00 00 01.
std::vector<size_t> nal_starts(const std::vector<uint8_t>& b) {
  std::vector<size_t> s;
  for (size_t i = 0; i + 3 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      s.push_back(i + 3);
      i += 2;
    }
  return s;
}

// Reads bits MSB first.
struct Bits {
  const uint8_t* p;
  size_t n, pos = 0;
  uint32_t get(unsigned k) {
    uint32_t v = 0;
    for (unsigned i = 0; i < k; ++i, ++pos) {
      const size_t byte = pos / 8;
      const uint32_t bit = byte < n ? (p[byte] >> (7 - pos % 8)) & 1u : 0u;
      v = v << 1 | bit;
    }
    return v;
  }
};

uint32_t ue(Bits& b) {
  unsigned zeros = 0;
  while (zeros < 32 && b.get(1) == 0) ++zeros;
  return zeros ? ((1u << zeros) - 1) + b.get(zeros) : 0;
}
int32_t se(Bits& b) {
  const uint32_t k = ue(b);
  return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
}

// The first bytes of a NAL's payload without its emulation-prevention
// bytes.
std::vector<uint8_t> rbsp(const uint8_t* p, size_t n, size_t max = 96) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n && out.size() < max; ++i) {
    if (i >= 2 && p[i] == 3 && p[i - 1] == 0 && p[i - 2] == 0) continue;
    out.push_back(p[i]);
  }
  return out;
}

void skip_scaling_list(Bits& b, unsigned size) {
  int32_t last = 8, next = 8;
  for (unsigned j = 0; j < size; ++j) {
    if (next != 0) next = (last + se(b) + 256) % 256;
    last = next == 0 ? last : next;
  }
}

bool parse_control(const uint8_t* nal, size_t n, DecAccessUnit& u) {
  // nal points at the header byte 0x7a; then 0x01 0x01 and 104 bits.
  if (n < 16) return false;
  Bits b{nal + 3, n - 3};
  b.get(2);  // flags A and B
  const uint32_t th = b.get(16);
  b.get(1);
  const uint32_t tl = b.get(16);
  b.get(1);
  const uint32_t sh = b.get(16);
  b.get(1);
  const uint32_t sl = b.get(16);
  b.get(1);
  const uint32_t xh = b.get(16);
  b.get(1);
  const uint32_t xl = b.get(15);
  u.kind = DecAccessUnit::Control;
  u.ticks = th << 16 | tl;
  u.scale = sh << 16 | sl;
  u.x = xh << 15 | xl;
  return true;
}

}  // namespace

namespace {
constexpr size_t kControlNal = 22;  // the control NAL with its start code
}  // namespace

bool dec_split_range(const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& addrs,
                     std::vector<DecAccessUnit>& out) {
  if (bytes.size() < 5 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 1) return false;
  const std::vector<size_t> s = nal_starts(bytes);
  constexpr size_t kNone = ~size_t(0);
  size_t from = kNone;  // first byte of the unit being gathered
  bool has_slice = false;
  bool aud_open = false;               // the unit being gathered began with an access unit delimiter
  auto close_unit = [&](size_t end) {  // end: one past the unit's last byte
    DecAccessUnit u;
    u.kind = DecAccessUnit::Picture;
    u.bytes.assign(bytes.begin() + long(from), bytes.begin() + long(end));
    u.last = addrs[end - 1];
    u.lost = !has_slice;
    out.push_back(std::move(u));
    from = kNone;
    has_slice = false;
    aud_open = false;
  };
  // An access unit that its delimiter opened and the next delimiter (or an
  // end of sequence) closes without a slice lost its picture: it goes on
  // as a picture unit without a slice (the decoder counts it).
  auto lost_unit = [&]() { return from != kNone && aud_open && !has_slice; };
  // The start code of a NAL whose header byte is at h (4 bytes when a zero
  // precedes the 00 00 01).
  auto code_of = [&](size_t h) { return h >= 4 && bytes[h - 4] == 0 ? h - 4 : h - 3; };
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t hdr = s[i];
    if (hdr >= bytes.size()) break;
    const size_t sc = code_of(hdr);
    const size_t end = i + 1 < s.size() ? code_of(s[i + 1]) : bytes.size();
    const unsigned type = bytes[hdr] & 0x1fu;
    const bool slice = type == 1 || type == 5;
    if (type == 26 || type == 10 || type == 11) {
      // Control and end-of-sequence units stand alone; parameter sets
      // gathered without a slice before them are given up.
      if (has_slice || lost_unit()) close_unit(sc);
      from = kNone;
      aud_open = false;
      DecAccessUnit u;
      u.last = addrs[end - 1];
      u.kind = DecAccessUnit::EndOfSequence;
      if (type == 26 && !parse_control(&bytes[hdr], end - hdr, u)) u.kind = DecAccessUnit::Control;
      // A Motion JPEG picture follows its control NAL directly: it runs to
      // its end-of-image marker, start codes inside it notwithstanding.
      const size_t j = sc + kControlNal;
      if (type == 26 && j + 4 <= bytes.size() && bytes[j] == 0xff && bytes[j + 1] == 0xd8) {
        size_t eoi = j + 2;
        while (eoi + 1 < bytes.size() && !(bytes[eoi] == 0xff && bytes[eoi + 1] == 0xd9)) ++eoi;
        const size_t jend = eoi + 1 < bytes.size() ? eoi + 2 : bytes.size();
        u.last = addrs[j - 1];
        out.push_back(std::move(u));
        DecAccessUnit pic;
        pic.kind = DecAccessUnit::Picture;
        pic.jpeg = true;
        pic.bytes.assign(bytes.begin() + long(j), bytes.begin() + long(jend));
        // The pad behind the picture belongs to it.
        while (i + 1 < s.size() && code_of(s[i + 1]) < jend) ++i;
        const size_t last = i + 1 < s.size() ? code_of(s[i + 1]) : bytes.size();
        pic.last = addrs[last - 1];
        out.push_back(std::move(pic));
        continue;
      }
      out.push_back(std::move(u));
      continue;
    }
    const bool first_mb0 = slice && hdr + 1 < bytes.size() && (bytes[hdr + 1] & 0x80u);
    const bool starts = type == 9 || type == 7 || type == 8 || type == 6 || first_mb0;
    if (starts && has_slice) close_unit(sc);
    if (type == 9 && lost_unit()) close_unit(sc);
    if (from == kNone) {
      from = sc;
      aud_open = type == 9;
    }
    if (slice) has_slice = true;
  }
  if (has_slice) close_unit(bytes.size());
  return true;
}

bool DecUnit::unit_poc(const std::vector<uint8_t>& au, int32_t* poc, bool* idr_out) {
  const std::vector<size_t> st = nal_starts(au);
  for (size_t i = 0; i < st.size(); ++i) {
    const size_t h = st[i];
    if (h >= au.size()) break;
    const size_t end = i + 1 < st.size() ? st[i + 1] - 3 : au.size();
    const unsigned type = au[h] & 0x1fu;
    if (type == 7) {
      const std::vector<uint8_t> r = rbsp(&au[h + 1], end - h - 1, 256);
      Bits b{r.data(), r.size()};
      const uint32_t profile = b.get(8);
      b.get(16);
      ue(b);
      if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
          profile == 86 || profile == 118 || profile == 128) {
        const uint32_t chroma = ue(b);
        if (chroma == 3) b.get(1);
        ue(b);
        ue(b);
        b.get(1);
        if (b.get(1))
          for (unsigned k = 0; k < (chroma == 3 ? 12u : 8u); ++k)
            if (b.get(1)) skip_scaling_list(b, k < 6 ? 16 : 64);
      }
      poc_.log2_frame_num = ue(b) + 4;
      poc_.poc_type = ue(b);
      if (poc_.poc_type == 0) poc_.log2_poc_lsb = ue(b) + 4;
      if (poc_.poc_type == 1) return false;  // not read: the count rule holds
      ue(b);
      b.get(1);
      ue(b);
      ue(b);
      poc_.frame_mbs_only = b.get(1);
      poc_.sps = poc_.log2_frame_num <= 16 && poc_.log2_poc_lsb <= 16;
      continue;
    }
    if (type != 1 && type != 5) continue;
    if (!poc_.sps || poc_.poc_type == 1) return false;
    const std::vector<uint8_t> r = rbsp(&au[h + 1], end - h - 1);
    Bits b{r.data(), r.size()};
    ue(b);
    ue(b);
    ue(b);
    const uint32_t frame_num = b.get(poc_.log2_frame_num);
    if (!poc_.frame_mbs_only && b.get(1)) return false;  // fields are not read
    const bool idr = type == 5;
    *idr_out = idr;
    if (idr) ue(b);
    const uint32_t max_fn = 1u << poc_.log2_frame_num;
    if (poc_.poc_type == 0) {
      const int32_t lsb = int32_t(b.get(poc_.log2_poc_lsb));
      const int32_t max_lsb = int32_t(1u << poc_.log2_poc_lsb);
      if (idr) poc_.prev_msb = poc_.prev_lsb = 0;
      int32_t msb = poc_.prev_msb;
      if (lsb < poc_.prev_lsb && poc_.prev_lsb - lsb >= max_lsb / 2)
        msb += max_lsb;
      else if (lsb > poc_.prev_lsb && lsb - poc_.prev_lsb > max_lsb / 2)
        msb -= max_lsb;
      *poc = msb + lsb;
      if ((au[h] & 0x60u) != 0) {  // a reference picture carries the state on
        poc_.prev_msb = msb;
        poc_.prev_lsb = lsb;
      }
      return true;
    }
    // Type 2: twice the frame number, counting its wraps.
    if (idr) {
      poc_.frame_num_offset = 0;
    } else if (frame_num < poc_.prev_frame_num) {
      poc_.frame_num_offset += max_fn;
    }
    poc_.prev_frame_num = frame_num;
    const int32_t t = int32_t(2 * (poc_.frame_num_offset + frame_num));
    *poc = (au[h] & 0x60u) != 0 ? t : t - 1;
    return true;
  }
  return false;
}

void DecUnit::reset(Dsp&) {
  clear();
  set_ = false;
  base_ = limit_ = 0;
  log_.clear();
  errors_ = 0;
}

void DecUnit::clear() {
  units_.clear();
  queue_.clear();
  run_.clear();
  in_run_ = false;
  segs_.clear();
  tag_seg_.clear();
  tag_pos_.clear();
  poc_ = PocState{};
  tag_ = 0;
  dec_.close();
  jdec_.close();
  have_shown_ = false;
  shown_pts_ = 0;
  clock_on_ = false;
  clock_ = clock_frac_ = 0;
  trick_ = 1;
  transition_ = 0;
  speed_ = 0x100;
  scan_ = direction_ = 0;
  first_display_ = 0;
  error_status_ = damaged_ = header_errors_ = error_pic_ = 0;
}

void DecUnit::on_mode_change(Dsp&, Mode, Mode) {
  clear();
  set_ = false;
}

void DecUnit::on_mode_entered(Dsp&, Mode) {
  clear();
  set_ = false;
}

bool DecUnit::take_range(Dsp& d, uint32_t start, uint32_t end, uint32_t code, uint32_t third) {
  if (start < base_ || start > limit_ || end < base_ || end > limit_) {
    ++d.mutable_counters().bad_fields;
    return false;
  }
  const uint32_t len = (end >= start ? end - start : (limit_ - start + 1) + (end - base_)) + 1;
  std::vector<uint8_t> bytes(len);
  std::vector<uint32_t> addrs(len);
  uint32_t a = start;
  for (uint32_t i = 0; i < len; ++i) {
    bytes[i] = d.mem().rd8(a);
    addrs[i] = a;
    a = a == limit_ ? base_ : a + 1;
  }
  int filtered = 0;
  if (filter_) filtered = filter_(d, bytes, addrs, code, third);
  std::vector<DecAccessUnit> us;
  if (filtered < 0 || !dec_split_range(bytes, addrs, us)) {
    error_status_ = filtered < 0 ? 2u : 1u;
    ++errors_;
    ++header_errors_;
    if (filtered < 0) ++d.mutable_counters().format_errors;
    consumed_ = end;  // passed over
    return false;
  }
  for (auto& u : us) units_.push_back(std::move(u));
  return true;
}

void DecUnit::add_pictures(Dsp& d, std::vector<DecPicture>& pics) {
  for (DecPicture& p : pics) {
    const size_t t = size_t(p.tag);
    const uint32_t si = t < tag_seg_.size() ? tag_seg_[t] : 0;
    if (segs_.empty()) segs_.push_back({});
    Segment& sg = segs_[std::min<size_t>(si, segs_.size() - 1)];
    const int64_t pos = t < tag_pos_.size() ? tag_pos_[t] : INT64_MIN;
    // At normal speed every coded picture is shown: the count gives its
    // time; scans skip pictures, whose order counts keep the times.
    const bool scan = speed_ != 0x100;
    const uint32_t pts =
        scan && pos != INT64_MIN ? uint32_t(int64_t(sg.x) + pos * int64_t(sg.fd)) : sg.x + sg.shown * sg.fd;
    ++sg.shown;
    ++d.state().decoded_pics;
    if (p.damaged || d.fault_active(Fault::DecError)) {
      error_status_ = d.fault_active(Fault::DecError) ? uint32_t(d.fault_arg(Fault::DecError)) : 0x1cu;
      ++errors_;
      ++damaged_;
      error_pic_ = d.state().decoded_pics;
    } else {
      error_status_ = 0;
    }
    if (p.i420.empty()) continue;
    Shown s{pts, std::move(p)};
    if (direction_)
      run_.push_back(std::move(s));
    else
      queue_.push_back(std::move(s));
  }
  pics.clear();
}

// Decodes units until four pictures wait for the display (reverse play:
// runs are decoded whole, the next one once fewer than four pictures of the
// ones before wait, as the frame buffers allow); control units open a pts
// segment, end-of-sequence units drain the decoder.
void DecUnit::decode_ahead(Dsp& d) {
  std::vector<DecPicture> pics;
  while (!units_.empty() && (queue_.size() < 4 || (direction_ && in_run_))) {
    DecAccessUnit u = std::move(units_.front());
    units_.pop_front();
    switch (u.kind) {
      case DecAccessUnit::Control: {
        Segment sg;
        sg.x = u.x;
        if (u.ticks && u.scale) sg.fd = uint32_t(uint64_t(u.ticks) * 90000u / u.scale);
        segs_.push_back(sg);
        break;
      }
      case DecAccessUnit::EndOfSequence:
        dec_.drain(pics);
        add_pictures(d, pics);
        in_run_ = false;
        if (direction_) {
          // The run is complete: shown backwards.
          std::sort(run_.begin(), run_.end(), [](const Shown& a, const Shown& b) { return a.pts > b.pts; });
          for (Shown& s : run_) queue_.push_back(std::move(s));
          run_.clear();
        }
        break;
      case DecAccessUnit::Picture: {
        in_run_ = direction_ != 0;
        if (segs_.empty()) segs_.push_back({});
        tag_seg_.push_back(uint32_t(segs_.size() - 1));
        int32_t poc = 0;
        bool idr = false;
        const bool known = unit_poc(u.bytes, &poc, &idr);
        Segment& sg = segs_.back();
        if (idr && sg.coded) sg.anchor = sg.next_pos;
        const int64_t pos = known ? int64_t(sg.anchor) + poc / 2 : INT64_MIN;
        if (known && pos + 1 > int64_t(sg.next_pos)) sg.next_pos = uint32_t(pos + 1);
        tag_pos_.push_back(pos);
        ++sg.coded;
        // A picture unit without a slice (e.g. a run of 0xff behind the
        // start code) would be dropped by the decoder without a word: it
        // is a lost picture, counted as a decode-format error.
        if (u.lost) {
          ++tag_;
          error_status_ = 2;
          ++errors_;
          ++header_errors_;
          error_pic_ = d.state().decoded_pics;
        } else if ((u.jpeg ? jdec_ : dec_).decode(u.bytes.data(), u.bytes.size(), tag_++, pics) < 0) {
          error_status_ = 0x1cu;
          ++errors_;
          ++header_errors_;
        }
        add_pictures(d, pics);
        break;
      }
    }
    consumed_ = u.last;
  }
}

void DecUnit::show(Dsp& d, Shown& s, uint64_t period) {
  const DecPicture& p = s.pic;
  const uint32_t pitch = (p.width + 31u) & ~31u;
  const uint32_t rows = (p.height + 15u) & ~15u;
  const uint32_t size = pitch * rows * 3 / 2;
  const uint32_t y = d.dsp_buf() + buf_ * size, uv = y + pitch * rows;
  buf_ ^= 1u;
  if (!d.mem().valid(y, size) || 2u * size > d.dsp_buf_size()) {
    ++d.mutable_counters().bad_fields;
    return;
  }
  const uint32_t cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
  const uint8_t* src = p.i420.data();
  uint8_t* dy = d.mem().ptr(y, size);
  for (uint32_t r = 0; r < p.height; ++r) std::memcpy(dy + r * pitch, src + r * p.width, p.width);
  const uint8_t* u = src + size_t(p.width) * p.height;
  const uint8_t* v = u + size_t(cw) * ch;
  uint8_t* duv = dy + pitch * rows;
  for (uint32_t r = 0; r < ch; ++r)
    for (uint32_t c = 0; c < cw; ++c) {
      duv[r * pitch + 2 * c] = u[r * cw + c];
      duv[r * pitch + 2 * c + 1] = v[r * cw + c];
    }
  have_shown_ = true;
  shown_pts_ = s.pts;
  shown_y_ = y;
  shown_uv_ = uv;
  shown_pitch_ = pitch;
  shown_w_ = p.width;
  shown_h_ = p.height;
  log_.push_back({s.pts, p.width, p.height, md5_hex(p.i420.data(), p.i420.size()), period});
}

void DecUnit::on_period(Dsp& d, Period& p) {
  if (p.mode != Mode::Decode) return;
  DspState& st = d.state();
  if (transition_) {
    if (--transition_ == 0) {
      st.dec_state = after_;
      if (after_ == 0) have_shown_ = false;
    }
    return;
  }
  if (st.dec_state != 1) return;
  decode_ahead(d);
  if (trick_ == 0) return;  // paused: the shown picture, pts and clock stay
  // Normal play and slow forward play are shown on the clock, which a slow
  // speed (below 0x100) runs at speed / 256 of real time; faster scans and
  // reverse play show a picture a period.
  const bool timed = trick_ == 1 && speed_ != 0 && speed_ <= 0x100 && direction_ == 0;
  if (timed && clock_on_) {
    // The period's length in 90 kHz ticks at the speed (the remainder
    // carried on).
    const uint64_t us = p.end > p.start ? uint64_t(p.end - p.start) : 0;
    clock_frac_ += us * 9 * speed_;
    clock_ += clock_frac_ / (100 * 0x100);
    clock_frac_ %= 100 * 0x100;
  }
  while (!queue_.empty()) {
    Shown& s = queue_.front();
    // Decoded, not shown: forward the pictures before first_frame_display,
    // backward those after it (the scan shows the pictures from there back).
    if (direction_ ? first_display_ != 0 && s.pts > first_display_ : s.pts < first_display_) {
      queue_.pop_front();
      continue;
    }
    // Not yet due: the picture waits (within half a period of its time it
    // is due).
    if (timed && clock_on_ && int32_t(s.pts - uint32_t(clock_)) > 750) break;
    Shown now = std::move(s);
    queue_.pop_front();
    show(d, now, p.index);
    if (!timed || !clock_on_) {
      clock_ = now.pts;
      clock_frac_ = 0;
      clock_on_ = timed;
    }
    if (trick_ == 2) trick_ = 0;  // one step, then paused again
    break;
  }
  decode_ahead(d);
}

void DecUnit::on_message(Dsp& d, const Period& p, uint8_t* e) {
  (void)d;
  if (p.mode != Mode::Decode) return;
  put_le32(e + 0x14, (shown_pts_ & 0x1fffffffu) | ((shown_pts_ >> 29) & 3u) << 29);
  put_le32(e + 0x1c, have_shown_ ? shown_y_ : 0);
  put_le32(e + 0x20, have_shown_ ? shown_uv_ : 0);
  put_le32(e + 0x24, consumed_);
  put_le32(e + 0x30, error_status_);
  put_le32(e + 0x34, errors_);
  put_le32(e + 0x7c, error_status_);
  put_le32(e + 0x80, damaged_);
  put_le32(e + 0x84, header_errors_);
  put_le32(e + 0x88, error_pic_);
}

}  // namespace dsp
