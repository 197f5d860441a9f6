// Inside the custom muxer: the instance record, the frame hand-over shared
// by its movie, sound and image paths.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_frame.h"
#include "src/mwcore/mw_types.h"

struct custommux_rec_t {
  uint16_t slot, used;
  uint8_t still_sent, video_sent;
};

// A descriptor of an object through its frame source (nullptr when the
// peek fails, an empty one past the object's ring).
const bits_info_t* custommux_peek(const MW_FRAME_OPS* frames, uint32_t obj, uint32_t n);
// Hands one frame over: the descriptor through the stream command, then
// its bytes from the ring. 0, or -1 ("fmt_custommux_process(): p_sink->
// write() fail.").
int custommux_send(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t kind, const bits_info_t* d, uint32_t pts,
                   uint32_t base, uint32_t limit);
// The image path (a still picture and its thumbnail).
int custommux_process_image(void* media, uint32_t mode);
