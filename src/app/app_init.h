// The application's start-up steps. Here yet: the registration of the
// middleware's format cache, streams, media database, print orders and RAW
// index module (app_init_util_lib), the file-format set-up and the file-system
// set-up; the other steps of the application start-up are not there yet.
#pragma once

#include <stdint.h>

// The handles the middleware returned for what app_init_util_lib
// registered; -1 while not registered.
typedef struct app_util_handles {
  int32_t fio_stream, mem_stream, null_stream, ext_stream, aio_stream;
  int32_t raw_index;
  uint32_t status;  // 5 once app_init_util_lib ran
} APP_UTIL_HANDLES;
extern APP_UTIL_HANDLES app_util_handles;

// Registers, in this order: the format cache (64 movie, image and audio
// contexts), the file, memory, null, external and asynchronous I/O streams
// (every asynchronous instance with a 524,288-byte buffer in 4 banks), the
// DCF database twice (ids 0 and 2), the DPOF print orders and the RAW index
// module. Results are not examined: a failed registration
// leaves its handle at -1. Task context (the application's task), once.
void app_init_util_lib(void);

// Logs "App_Init_FileFormat()" and selects AVI movies with ADPCM audio. 0.
int App_Init_FileFormat(void);
// Once: registers the text playlists, configures the database on the media
// drives and enables the print orders; 1 the first time, 0 afterwards.
int App_Init_FileSystem(void);
// Forgets that the file system was set up (power-on state of the tests).
void app_init_reset(void);
