// The simulated DSP's video outputs: per channel the mixer, video, OSD,
// OSD buffer, CLUT, display, DVE, CSC and digital output records the VOUT
// commands (0x7001-0x700b) carry, the channel frame timing (VOUT interrupts
// and the decode-mode period) and the composition of a screen:
//   1. canvas act_win_width x act_win_height, 4:4:4, mixer background;
//   2. video plane (en): src 0 default image (Y + interleaved CbCr, 4:2:0,
//      data_src bit 0 = 4:2:2), 1 background, 2 encoder preview, 3 the
//      decoder output (2 and 3 come from the units' source providers),
//      seen through its rotate (1 a quarter turn clockwise, 2 counter-
//      clockwise, 3 a half turn, 4 mirrored), fixed-point bilinear into the
//      window; flip bit 0 mirrors, bit 1 turns upside down;
//   3. OSD (en): buffer from the 8-byte info record when
//      osd_buf_info_dram_addr is set (re-read at every composition), else
//      osd_buf_dram_addr; CLUT (src 0): index -> A<<24|Y<<16|Cb<<8|Cr at
//      the channel's CLUT address; the transparent colour (when enabled)
//      has alpha 0; a = A * global_blend / 255; out = a*osd + (1-a)*video,
//      or osd + (1-a)*video when premultiplied; direct (src 1, direct mode
//      0): 32-bit words in the same AYCbCr form (other direct modes are
//      counted, the OSD left out); OSD flip as the video's;
//   4. RGB by BT.601 limited range.
// The screen's size is the active window of the channel's display
// registers (0x10/0x14 of the display image, rows doubled for interlaced
// timings, a pixel per two clocks for the 1716/1728-clock SD timings) once
// the firmware has programmed one, else the mixer's size.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "sim/dsp/dsp.h"
#include "sim/dsp/dsp_mem.h"

namespace dsp {

// A picture in DRAM: Y plane and interleaved CbCr plane.
struct Plane {
  uint32_t y = 0, uv = 0;  // DSP addresses
  uint32_t pitch = 0;
  unsigned width = 0, height = 0;
  bool c422 = false;  // CbCr rows per luma row (else one per two)
};

// A decoder's output-picture words in its status (16 bytes): pitch, width,
// height, Y and CbCr addresses; all ones in the first word when the output
// has no picture (pl null).
inline void put_plane_words(uint8_t* o, const Plane* pl) {
  if (!pl) {
    put_le32(o, 0xffffffffu);
    return;
  }
  put_le32(o, pl->pitch);
  put_le16(o + 4, uint16_t(pl->width));
  put_le16(o + 6, uint16_t(pl->height));
  put_le32(o + 8, pl->y);
  put_le32(o + 12, pl->uv);
}

class Vout : public Unit {
 public:
  static constexpr unsigned kChannels = 2;
  struct Channel {
    std::array<uint8_t, 128> mixer{}, video{}, osd{}, osd_buf{}, clut{}, display{}, dve{}, csc{}, dout{};
    bool mixer_set = false;
    std::array<uint8_t, 372> display_image{};
    std::array<uint8_t, 512> dve_image{};
    uint64_t unsupported = 0;  // OSD formats left out
  };

  const char* name() const override { return "vout"; }
  void attach(Dsp& d);
  void reset();
  void reset(Dsp&) override { reset(); }

  bool mixer_set(unsigned ch) const { return ch < kChannels && ch_[ch].mixer_set; }
  // VOUT frame period of a channel (num / den us): mixer frame-rate codes
  // 0 and 1 give 1001/60 ms, code c 1000/c ms.
  void channel_frame_period(unsigned ch, uint64_t& num, uint64_t& den) const;
  // The decode-mode period: channel 0's, channel 1's when 0 is off.
  void frame_period(uint64_t& num, uint64_t& den) const;
  const Channel& channel(unsigned ch) const { return ch_[ch & 1u]; }

  // Units provide the pictures of sources 2 (encoder preview) and 3
  // (decoder): fill the plane and return true when there is one.
  using SourceFn = std::function<bool(Dsp&, unsigned ch, Plane&)>;
  void set_source(unsigned src, SourceFn fn) {
    if (src < 4) src_[src] = std::move(fn);
  }
  // The provider of a source (to chain a new one in front of it).
  SourceFn source(unsigned src) const { return src < 4 ? src_[src] : SourceFn{}; }

  // The video plane's flip, rotate and window as the rescale post-processor
  // sets them (0x5005: a later 0x7002 carries the firmware's copy).
  void keep_video(unsigned ch, uint8_t flip, uint8_t rotate, uint16_t x, uint16_t y, uint16_t w, uint16_t h);

  Dsp::Picture compose(Dsp& d, unsigned ch);
  // The display registers' active window in pixels (false before one is set).
  bool active_size(unsigned ch, unsigned& w, unsigned& h) const;

 private:
  void cmd(Dsp& d, const Cmd& c);
  std::array<Channel, kChannels> ch_{};
  std::array<SourceFn, 4> src_{};
};

}  // namespace dsp
