// The application's host-control command "app" (`t app ...` on the debug
// shell): test sub-commands that drive the application as its inputs do.
#pragma once

// "key CODE KIND" reports a key to the button module (kind 0 press,
// 1 release, 2 hold); "hmi WORD" posts a word to the application queue;
// "muxfmt FORMAT" binds the movie files to another container (format
// code of app_set_mux_format) with the audio encoder it carries: AVI (25)
// ADPCM, the others AAC; refused while a movie is recorded.
// Numbers are decimal or 0x-hexadecimal. 0, or -1 after a usage line.
int app_test_cmd(void* ctx, int argc, char** argv);
