// The H.264 encoder of the simulated DSP: libx264 behind a seam of plain
// fixed-width types (no libx264 header leaves enc_x264.cc).
//
// Fixed, deterministic settings: a fixed number of threads (never the
// machine's), no lookahead, no scene cuts, no adaptive or pyramid B
// pictures, High profile with CABAC and the 8x8 transform, infinite key
// interval (Baseline CAVLC on request); every picture's type is forced by
// the caller (the GOP is the DSP's). The encoder gives NAL units without start codes; the DSP
// builds the access unit itself (AUD, SPS/PPS, slices).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace dsp {

enum PicType : uint8_t { kPicIdr = 1, kPicI = 2, kPicP = 3, kPicB = 4 };

struct X264Params {
  uint32_t width = 320, height = 240;
  uint32_t fps_num = 30, fps_den = 1;
  uint32_t bframes = 0;       // M - 1
  uint32_t bitrate_kbps = 0;  // 0: constant quality
  uint32_t gop = 0;           // pictures from one I picture to the next (0: one I), for the rate control
  uint32_t crf = 23;
  uint32_t refs = 1;
  // Baseline CAVLC within the DSP's CAVLC form: no B pictures, 16x16 inter
  // partitions only, no 8x8 transform, no weighted prediction, one slice,
  // QP at least 10.
  bool cavlc = false;
  uint32_t qp = 0;  // constant QP when not 0
  // Video usability information written into the SPS (-1: left out).
  int sar_w = 0, sar_h = 0;  // aspect ratio (0: left out)
  int overscan = 0;          // 0 left out, 1 not appropriate, 2 appropriate
  int video_format = -1, full_range = -1;
  int colour_primaries = -1, transfer = -1, matrix = -1;
  int chroma_loc = -1;
  // Rate control with bitrate_kbps (the unit's own, enc_rc.h, a quantiser
  // per picture): constant rate (cbr; the coded picture buffer of
  // cpb_kbits, 0: one second of the rate, filled with filler data where
  // pictures fall short, so that the stream has the rate whatever the
  // picture) or variable rate up to max_kbps (when above the average).
  bool cbr = false;
  uint32_t max_kbps = 0;
  uint32_t cpb_kbits = 0;
  // Hypothetical reference decoder: HRD parameters in the VUI (NAL, VCL or
  // both) with a buffering-period SEI on key pictures and a picture-timing
  // SEI on every picture (enc_hrd.h). Needs bitrate_kbps.
  bool hrd = false;
  bool hrd_nal = true, hrd_vcl = false;
  bool pic_struct = false;  // picture-timing SEIs carry pic_struct
  // The in-loop deblocking filter, with its slice offsets (alpha and beta,
  // -6 to 6, the slice header's offset_div2 values).
  bool deblock = true;
  int deblock_alpha = 0, deblock_beta = 0;
  // The coder's threads: a fixed number, never the machine's, so that the
  // same pictures give the same bytes on every machine. Pictures are coded
  // side by side (one slice each, deblocked across the whole picture), so
  // threads - 1 more pictures are held in the encoder. The CAVLC form is
  // coded on one thread.
  uint32_t threads = 1;
};

// One coded picture in decode order.
struct X264Picture {
  uint8_t type = 0;                           // PicType actually coded
  int64_t index = 0;                          // display index given with the picture
  std::vector<std::vector<uint8_t>> slices;   // slice NALs (header byte first)
  std::vector<std::vector<uint8_t>> seis;     // HRD SEI NALs, to go before the slices
  std::vector<std::vector<uint8_t>> fillers;  // filler data NALs, to go after the slices
};

class X264Enc {
 public:
  X264Enc();
  ~X264Enc();
  // 0, or -1 when the encoder refuses the parameters.
  int open(const X264Params& p);
  void close();
  bool is_open() const;
  // SPS and PPS NALs (header byte first) of the open encoder.
  const std::vector<uint8_t>& sps() const { return sps_; }
  const std::vector<uint8_t>& pps() const { return pps_; }
  // Codes an I420 picture (width*height luma, then quarter-size U and V)
  // with display index `index` and the forced type; appends what comes out
  // (in decode order) to out. 0 or -1.
  int encode(const uint8_t* i420, int64_t index, uint8_t type, std::vector<X264Picture>& out);
  // The same for an NV12 picture: luma rows at y, interleaved chroma rows
  // at uv, both pitch bytes apart. The encoder has read the picture when
  // the call returns.
  int encode_nv12(const uint8_t* y, const uint8_t* uv, uint32_t pitch, int64_t index, uint8_t type,
                  std::vector<X264Picture>& out);
  // Drains the delayed pictures. 0 or -1.
  int flush(std::vector<X264Picture>& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<uint8_t> sps_, pps_;
};

// The scene the simulated DSP encodes while no image pipeline feeds it:
// 75% colour bars with a 32x32 white patch moving one step per frame and
// a strip of noise along the bottom.
// Writes an I420 picture of width x height (chroma planes of (width + 1) / 2
// by (height + 1) / 2) into out.
void render_bars(uint32_t width, uint32_t height, uint64_t frame, std::vector<uint8_t>& out);
// The scene of the same frame as a ref_w x ref_h picture of it shows it,
// drawn at width x height: the patch at the same place and of the same
// size relative to the picture (render_bars when the sizes are equal or
// the reference is 0 x 0). A photograph of another size than the preview
// shows the moment the preview showed.
void render_bars_as(uint32_t width, uint32_t height, uint64_t frame, uint32_t ref_w, uint32_t ref_h,
                    std::vector<uint8_t>& out);
// The same picture as render_bars(width, height, frame, out) where out
// holds render_bars(width, height, prev, out) unchanged: only the noise
// strip and the patch's old and new squares are drawn again.
void render_bars_next(uint32_t width, uint32_t height, uint64_t prev, uint64_t frame, std::vector<uint8_t>& out);

}  // namespace dsp
