// The handles the middleware returned for the utility modules the start-up
// registers (app_init_util_lib, src/init/app_init.h): the streams, the RAW
// index and the editor instances that the pipes, the playback layer and the
// storage set-up open their files with.
#pragma once

#include <stdint.h>

// The handles the middleware returned for what app_init_util_lib
// registered; -1 while not registered.
typedef struct app_util_handles {
  int32_t fio_stream, mem_stream, null_stream, ext_stream, aio_stream;
  int32_t raw_index;
  uint32_t status;  // 5 once app_init_util_lib ran
  int32_t edt_dcf, edt_avchd, edt_tsmark;  // the editor instances
} APP_UTIL_HANDLES;
extern APP_UTIL_HANDLES app_util_handles;
