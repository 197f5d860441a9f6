// The PC-camera stream: the stream through which the PC-camera recorder's
// muxer hands its coded frames (motion JPEG pictures, PCM audio blocks) to
// the USB video class instead of a file. The muxer describes each frame
// with MW_STREAM_PCCAM_CONFIG and then writes it; the write sends it to the
// host with the video class's transmit call, skips the frames the host has
// switched off, thins the pictures to the frame rate the host chose and
// joins a frame that wraps round the end of its bitstream ring in a bounce
// buffer, so that each frame goes out as one transfer.
//
// The video class lies above the streams: the PC-camera mode hands the
// stream its transmit call and the class's state through
// pccam_stream_set_link before the recorder opens the stream. Open, close,
// configuration and the attribute word take the module mutex; the write
// runs unlocked in the muxer's task. One PC-camera stream is open at a time.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  MW_STREAM_PCCAM_CONFIG = 0xb200100d,
  PCCAM_BOUNCE_BYTES = 102400,
  PCCAM_DEFAULT_RATE = 30,
  PCCAM_ATTR_DEFAULT = 0x00010604,
};

// Frame kinds of the configuration's word 0: 0 an audio block (sent on the
// audio pipe 5), 2 a picture the host may switch off, 1 never sent; the
// others are pictures (video pipe 3).
enum : uint32_t {
  PCCAM_KIND_AUDIO = 0,
  PCCAM_KIND_NONE = 1,
  PCCAM_KIND_PICTURE = 2,
  PCCAM_PIPE_AUDIO = 5,
  PCCAM_PIPE_VIDEO = 3,
};

// The MW_STREAM_PCCAM_CONFIG record, seven 32-bit words as the custom
// muxer hands them: kind, four words describing the frame, the bus
// addresses of the first and the last byte of the bitstream ring the frame
// lies in (0, 0: no ring). Only the kind and the ring are read.
struct PCCAM_CONFIG {
  uint32_t kind;
  uint32_t address;  // the stream keeps the bus address of the last buffer written here
  uint32_t word;
  uint32_t flags;
  uint32_t pts;
  uint32_t ring_start;
  uint32_t ring_end;
};
static_assert(sizeof(PCCAM_CONFIG) == 28, "the configuration record is seven words");

// The video class's state as the stream reads it: the negotiated format
// code (2 and 8 are the formats whose pictures are thinned), the current
// MJPEG frame rate (0: not set) and two flag words whose bit 0 stops the
// frames of kind 0 and of kind 2.
struct PCCAM_USB_STATE {
  uint32_t format;
  uint32_t mjpeg_rate;
  uint32_t flags[2];
};

// The link to the video class: its transmit call (pipe, address, length,
// bytes sent out, time-out in ms with 0 for 200 ms; 0 when sent) and its
// state. Either may be NULL: without a transmit call nothing goes out, a
// NULL state reads as all zero.
struct PCCAM_LINK {
  int (*tx)(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* sent, uint32_t timeout_ms);
  void (*state)(PCCAM_USB_STATE* out);
};

// The instance of an open stream.
struct PCCAM_INST {
  uint16_t index;
  uint16_t in_use;
  uint32_t kind;
  PCCAM_CONFIG config;  // the last configuration; its address the last buffer written
  const uint8_t* last;  // the last buffer written
  uint32_t rate, default_rate, rate_diff, rate_acc;
  uint32_t opened;
  uint32_t frames, audio_frames, picture_frames;
  uint8_t mark;
  uint8_t* bounce;
  void* bounce_raw;
};

const STREAM_DESC* str_pccam_desc();
void pccam_stream_set_link(const PCCAM_LINK* link);
// 1 while no PC-camera stream is open.
uint32_t pccam_stream_closed();
// Power-on state.
void str_pccam_reset();
