// The code tables of the transport streams: the video format and frame
// rate codes of the registration descriptor and the clip information, one
// table for the muxers and the demuxers.
#include <cstdint>

#include "src/mw/formats/ts/tsmux.h"

namespace {

// The video formats of the registration descriptor and the clip
// information, by code: picture size and scan.
struct video_format_row {
  uint8_t code;
  uint16_t width, height;
  bool interlaced;
};
constexpr video_format_row kVideoFormats[] = {
    {1, 720, 480, true},   {2, 720, 576, true},    {3, 720, 480, false}, {4, 1920, 1080, true},
    {5, 1280, 720, false}, {6, 1920, 1080, false}, {7, 720, 576, false},
};

// The frame rates by code: the frame tick at 180 kHz (the rates of whole
// frames too, 30 and 60, take the codes of 29.97 and 59.94).
struct frame_rate_row {
  uint8_t code;
  uint16_t tick, whole_tick;
};
constexpr frame_rate_row kFrameRates[] = {{7, 3003, 3000}, {6, 3600, 3600}, {4, 6006, 6000}, {3, 7200, 7200}};

}  // namespace

uint32_t tsmux_video_format(uint32_t height, bool interlaced) {
  if (height == 1088) height = 1080;
  for (const video_format_row& r : kVideoFormats)
    if (r.height == height && r.interlaced == interlaced) return r.code;
  return 0;
}

bool tsmux_video_size(uint32_t code, uint32_t* width, uint32_t* height, bool* interlaced) {
  for (const video_format_row& r : kVideoFormats)
    if (r.code == code) {
      *width = r.width;
      *height = r.height;
      *interlaced = r.interlaced;
      return true;
    }
  return false;
}

uint32_t tsmux_frame_rate_code(uint32_t tick) {
  for (const frame_rate_row& r : kFrameRates)
    if (r.tick == tick || r.whole_tick == tick) return r.code;
  return 0;
}

uint32_t tsmux_frame_tick(uint32_t code) {
  for (const frame_rate_row& r : kFrameRates)
    if (r.code == code) return r.tick;
  return 0;
}
