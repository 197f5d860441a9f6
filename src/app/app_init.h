// The application's start-up steps. Only the registration of the
// middleware's format cache, streams and RAW index module is here yet
// (app_init_util_lib); the other steps of the application start-up are not
// there yet.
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
// (every asynchronous instance with a 524,288-byte buffer in 4 banks), and
// the RAW index module. Results are not examined: a failed registration
// leaves its handle at -1. Task context (the application's task), once.
void app_init_util_lib(void);
