// The record application's file-format set-up: which muxer each kind of
// file of the recorders is written with, its extension, the I/O streams
// that carry it and their buffers (app_set_mux_format), and the movie audio
// encoding (app_set_audio_encode). Every command goes through the recorder
// command entry with the handles and module ids the application's start-up
// fills into app_rec_ids. Task context.
#pragma once

#include <cstdint>

#include "src/app/framework/app_util.h"
#include "src/mwcore/mw_types.h"

// Binds the recorders to the format code's muxer for the file type: the
// last recorder result, or -1 ("Recorder no support this mux_format") for
// an unknown code or a movie format the recorder refuses.
int app_set_mux_format(int file_type, int format);
// Selects the movie audio encoder (codec code, 0, sample rate, channels;
// 16 bits, 128000 bit/s): 0.
int app_set_audio_encode(int codec, int mode, int rate, int channels);
