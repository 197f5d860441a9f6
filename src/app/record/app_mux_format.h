// The record application's file-format set-up: which muxer each kind of
// file of the recorders is written with, its extension, the I/O streams
// that carry it and their buffers (app_set_mux_format), and the movie audio
// encoding (app_set_audio_encode). Every command goes through the recorder
// command entry with the handles and module ids the application's start-up
// fills into app_rec_ids. Task context.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

// Format modules the muxer bindings name.
enum APP_FMT {
  APP_FMT_ISO1 = 0,  // the first ISO variant (format 1)
  APP_FMT_MOV,
  APP_FMT_MP4,
  APP_FMT_AVI,
  APP_FMT_WAV,
  APP_FMT_EXIF,
  APP_FMT_CUSTOM,
  APP_FMT_DUMMY,
  APP_FMT_TS,
  APP_FMT_MTS,
  APP_FMT_AACF,
  APP_FMT_TDT,
  APP_FMT_EXT2,
  APP_FMT_COUNT,
};
// I/O stream modules.
enum APP_IO { APP_IO_FILE = 0, APP_IO_ASYNC, APP_IO_PCCAM, APP_IO_EXT, APP_IO_EXT2, APP_IO_COUNT };

// Recorder handles (from the recorder selection, -1 until created; the
// record pipe's is the movie recorder's) and module ids (-1 until
// registered).
struct app_rec_ids_t {
  mw_arg movie, sound, photo, pccam, pbcap, pipe;
  int32_t fmt[APP_FMT_COUNT];
  int32_t io[APP_IO_COUNT];
};
extern app_rec_ids_t app_rec_ids;
// Puts the record back to "nothing registered" (handles and ids -1).
void app_rec_ids_reset();

// Binds the recorders to the format code's muxer for the file type: the
// last recorder result, or -1 ("Recorder no support this mux_format") for
// an unknown code or a movie format the recorder refuses.
int app_set_mux_format(int file_type, int format);
// Selects the movie audio encoder (codec code, 0, sample rate, channels;
// 16 bits, 128000 bit/s): 0.
int app_set_audio_encode(int codec, int mode, int rate, int channels);
