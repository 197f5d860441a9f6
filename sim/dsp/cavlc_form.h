// The simulated DSP's CAVLC form: an access unit coded by the encoder as
// Baseline CAVLC is split into what the DSP leaves for the ARM-side CAVLC
// encoder -- the header bytes (every NAL unit up to the byte holding the
// slice header's last bit) and the pjpeg macroblock words (word 0,
// prediction / reference / motion words, residual blocks as JPEG AC codes
// with the escape, each macroblock padded to a word).
//
// The model parses the slice with its own CAVLC reader. Accepted: one
// slice, I and P slices, I4x4 / I16x16 / P_L0_16x16 / P_Skip macroblocks,
// 4:2:0, vertical motion differences that fit 12 bits; anything else is
// refused (the caller counts it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp {

struct CavlcFrame {
  std::vector<uint8_t> header;      // from the AU's first byte
  std::vector<uint8_t> pjpeg;       // macroblock words, no frame padding
  uint32_t bits[4] = {0, 0, 0, 0};  // slice-data bits per category (0 intra, 1 inter 16x16, 2 inter 8x8, 3 skip)
  uint32_t emulation = 0;           // emulation prevention bytes of the slice data
  uint32_t mbs = 0;
};

// Writer of pjpeg words: fields of up to 32 bits most significant first,
// residual blocks (coefficients in scan order) as JPEG AC codes.
class PjpegWriter {
 public:
  explicit PjpegWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t bits, uint32_t value);
  // chroma: the chrominance table, else the luminance one.
  void block(const int32_t* coeff, unsigned max, bool chroma);
  // Zero bits to the next word.
  void align();

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  uint32_t n_ = 0;
};

class CavlcForm {
 public:
  // Parameter sets (NAL unit, header byte first, escaped). 0 or -1.
  int set_sps(const std::vector<uint8_t>& nal);
  int set_pps(const std::vector<uint8_t>& nal);
  // Splits an access unit whose slice NAL unit (header byte) is at
  // slice_at and runs to the end of au. 0, or -1 (outside the form).
  int split(const std::vector<uint8_t>& au, size_t slice_at, CavlcFrame& out);
  uint32_t width_mbs() const { return width_mbs_; }
  uint32_t height_mbs() const { return height_mbs_; }
  // Macroblocks read by the last split (where a refused slice stopped).
  uint32_t parsed_mbs() const { return parsed_; }

 private:
  uint32_t width_mbs_ = 0, height_mbs_ = 0;
  uint32_t log2_frame_num_ = 4, poc_type_ = 0, log2_poc_lsb_ = 4, poc_zero_ = 0, frame_mbs_only_ = 1;
  uint32_t refs_l0_ = 1, bottom_poc_ = 0, redundant_ = 0, deblock_ctl_ = 0, weighted_ = 0, cabac_ = 0;
  bool sps_ok_ = false, pps_ok_ = false;
  uint32_t parsed_ = 0;
  std::vector<uint8_t> nc_;  // TotalCoeff per 4x4 block: 16 luma, 4 Cb, 4 Cr per macroblock
};

}  // namespace dsp
