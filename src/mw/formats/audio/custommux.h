// The custom muxer (format module `CUSTOMMUX`): builds no container. It
// hands every coded frame with a seven-word frame descriptor to a custom
// sink stream (stream command 0xb200100d), for movies (video and audio),
// sound recordings and still pictures with their thumbnails. Process runs
// in the mux task; the module mutex guards the module state and the
// instance table.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  CUSTOMMUX_MAX_DEFAULT = 2,
  CUSTOMMUX_STREAM_FRAME = 0xb200100d,  // func(code, stream handle, descriptor)
  CUSTOMMUX_DESC_WORDS = 7,
  CUSTOMMUX_AUDIO = 0x80000000u,  // count bit of a movie's audio call
};

// The descriptor's kinds.
enum : uint32_t {
  CUSTOMMUX_KIND_SOUND = 0,  // a frame of a sound recording
  CUSTOMMUX_KIND_VIDEO = 1,
  CUSTOMMUX_KIND_STILL = 2,  // audio of a movie, a still picture, a thumbnail
  CUSTOMMUX_KIND_MAIN = 3,   // the main picture of a still with thumbnail
};

extern const FMT_DESC fmt_custommux_desc;
int fmt_custommux_init();
int fmt_custommux_set(FMT_CONTEXT* h, uint32_t code, mw_arg value);
int fmt_custommux_get(FMT_CONTEXT* h, uint32_t code, void* out);
int fmt_custommux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg);
int fmt_custommux_open(FMT_CONTEXT* h);
int fmt_custommux_close(FMT_CONTEXT* h);
// Movies and sound: 0 or -2 (no frame ready), -6 every stream ended, -1 a
// failed write (the frame stays in its object). Images: 0, 1 (end marker),
// -1.
int fmt_custommux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg);
void fmt_custommux_reset();
