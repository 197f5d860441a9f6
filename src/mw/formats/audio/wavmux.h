// The WAV muxer (WAVMUX): voice and audio recordings as RIFF WAVE files,
// linear PCM or IMA ADPCM taken frame by frame from the audio encoder's
// IAV object. The media context of its format handle is the sound record
// (fmt_sound_t): its sink, audio values, IAV object and size limit. It
// writes into a sink its caller opened and does not close it.
//
// Task context; the module mutex guards the slot search of open, the
// clearing of close and the module parameters.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

enum : uint32_t {
  WAVMUX_MAX_DEFAULT = 2,
  WAVMUX_PCM_HEADER = 44,    // offset of the fact chunk's value, PCM
  WAVMUX_ADPCM_HEADER = 48,  // the same for IMA ADPCM
};

// The descriptor to register with QMV_format_cmd 0xb3001001.
extern const FMT_DESC fmt_wavmux_desc;

int fmt_wavmux_init();
int fmt_wavmux_set(FMT_CONTEXT* h, uint32_t code, mw_arg value);
int fmt_wavmux_get(FMT_CONTEXT* h, uint32_t code, void* out);
int fmt_wavmux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg);
int fmt_wavmux_open(FMT_CONTEXT* h);
int fmt_wavmux_close(FMT_CONTEXT* h);
// Mode FMT_OP_FORWARD only; count 0 = no limit. -2 nothing ready, -3 size
// limit reached, -6 end of stream, -1 other errors.
int fmt_wavmux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg extra);
// Back to power-on.
void fmt_wavmux_reset();
