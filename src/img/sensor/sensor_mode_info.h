// The current sensor (or YUV input) mode record that the sensor image
// manager's 0xb6001010 and the YUV image manager's 0xb6001123 / 0xb6001125
// fill for their callers (the recorder's video-input paths). The managers
// themselves are not in the tree yet; their callers declare and read the
// record through this header.
#pragma once

#include <cstdint>

struct img_sensor_mode_info_t {
  uint16_t mode;       // the 16-bit mode field
  uint8_t mode_byte;   // the mode byte (MW_REC_GET_VIN_INFO)
  uint8_t field;       // 1 for a field (interlaced) sensor
  uint16_t rate_code;  // frame-rate code of the sensor mode
  uint16_t width;
  uint16_t height;
  uint8_t mode_bytes[2];  // further mode bytes
  uint8_t state[2];       // state bytes the movie set-up reads
  uint32_t timing;        // the timing word
};
