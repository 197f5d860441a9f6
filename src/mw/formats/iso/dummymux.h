// The dummy muxer: coded frames copied to the sink as the encoder delivered
// them, with no container (".264", ".AAC" and ".RAW" elementary files, and
// a still picture of the playback capture). Task context; the module mutex
// guards the instance table in set, get, open and close, process runs
// unlocked on the mux task.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/fmt_sound.h"
#include "src/mw/formats/iso/fmt_movie.h"

// What it reads of a still capture (owner kind 0x20003).
struct fmt_image_t {
  uint32_t kind;  // FMT_KIND_IMAGE
  const STREAM_DESC* p_sink;
  STREAM_CONTEXT* sink;
  uint32_t obj;           // the picture object
  uint32_t base, limit;   // its bits ring
  uint32_t capture_kind;  // 2: picture in video
  uint32_t capture_mode;  // 11: raw sensor data
  uint32_t raw_w, raw_h;
  uint32_t jpeg_size_flag;
  uint32_t error;
  const MW_FRAME_OPS* frames;  // the frame source of obj, handed by the recorder
};

// The dummy muxer's instance record.
struct dummymux_inst_t {
  uint16_t slot;
  uint16_t in_use;
  uint32_t field;  // 0 first field of a frame, 1 the second
};

int fmt_dummymux_init();
int fmt_dummymux_set_param(FMT_CONTEXT* h, uint32_t code, mw_arg value);
int fmt_dummymux_get_param(FMT_CONTEXT* h, uint32_t code, void* out);
int fmt_dummymux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param);
int dummymux_open(FMT_CONTEXT* h);
int fmt_dummymux_close(FMT_CONTEXT* h);
// 0 frames written, 1 a still picture written, -1 write failure, -2 no
// complete frame, -3 the file reached 1850 MiB, -6 end of stream.
int dummymux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg extra);
const FMT_DESC* fmt_dummymux_desc();
// Power-on state (tests: a fresh boot).
void dummymux_reset();
