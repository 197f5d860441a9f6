// The H.264 decoder of the simulated DSP: libavcodec behind a seam of plain
// fixed-width types (no libavcodec header leaves dec_lavc.cc).
//
// One thread, one packet per access unit; pictures come out in display
// order, each with the tag of the access unit it was coded in. Also the
// MD5 the DSP logs per shown picture (the same digest ffmpeg's framemd5
// gives a planar 4:2:0 picture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dsp {

// A decoded picture: planar 4:2:0, tightly packed (Y w*h, then U and V of
// ceil(w/2) * ceil(h/2) each).
struct DecPicture {
  uint32_t width = 0, height = 0;
  int64_t tag = 0;       // the access unit's tag
  bool damaged = false;  // decoded with errors (concealed)
  std::vector<uint8_t> i420;
};

class LavcDec {
 public:
  // An H.264 decoder, or a Motion JPEG one (each unit one JPEG picture).
  explicit LavcDec(bool mjpeg = false);
  ~LavcDec();
  LavcDec(const LavcDec&) = delete;
  LavcDec& operator=(const LavcDec&) = delete;
  // 0, or -1 when the decoder cannot be opened.
  int open();
  void close();
  bool is_open() const;
  // Decodes one access unit (Annex B bytes) and appends the pictures that
  // are due to out. 0, or -1 when the decoder rejected the unit (counted
  // by the caller as a decode error).
  int decode(const uint8_t* au, size_t n, int64_t tag, std::vector<DecPicture>& out);
  // Drains the delayed pictures; the decoder then starts afresh (a new
  // sequence). 0 or -1.
  int drain(std::vector<DecPicture>& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hex MD5 of n bytes.
std::string md5_hex(const uint8_t* p, size_t n);

}  // namespace dsp
