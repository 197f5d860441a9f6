// The handles the middleware returned for the utility modules the start-up
// registers (app_init_util_lib, src/init/app_init.h): the streams, the RAW
// index and the editor instances that the pipes, the playback layer and the
// storage set-up open their files with; and the recorders' handles and the
// format and stream modules' ids that the recorder selection fills
// (app_rec_select.h) and the pipes and the file-format set-up use.
#pragma once

#include <stdint.h>

#include "src/mwcore/mw_types.h"

// The handles the middleware returned for what app_init_util_lib
// registered; -1 while not registered.
typedef struct app_util_handles {
  int32_t fio_stream, mem_stream, null_stream, ext_stream, aio_stream;
  int32_t raw_index;
  uint32_t status;                         // 5 once app_init_util_lib ran
  int32_t edt_dcf, edt_avchd, edt_tsmark;  // the editor instances
} APP_UTIL_HANDLES;
extern APP_UTIL_HANDLES app_util_handles;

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
