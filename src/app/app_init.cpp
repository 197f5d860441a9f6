/*
 * Registers the middleware modules the application relies on and keeps the handles it gets back in
 * app_util_handles. The modules are reached through numeric command words, with operation tables
 * and result cells passed by address. app_init_util_lib comes first, because App_Init_FileSystem
 * later configures the print orders registered there. The file-system step runs once, guarded by
 * g_fs_done, until app_init_reset clears the guard.
 */
#include "src/app/app_init.h"

#include "src/app/app_mux_format.h"
#include "src/base/app_log.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/idx_raw.h"
#include "src/mw/core/mw_dmf.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_aio.h"
#include "src/mw/streams/str_ext.h"
#include "src/mw/streams/str_fio.h"
#include "src/mw/streams/str_mem.h"
#include "src/mw/core/mw_tbs.h"
#include "src/app/app_dmf.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dpof.h"
#include "src/mw/dmf/tplist.h"

APP_UTIL_HANDLES app_util_handles = {-1, -1, -1, -1, -1, -1, 0};

namespace {

bool g_fs_done = false;
// The two parameter cells the database's start-up fills with its ids.
int g_dcf_cell[2] = {0xff, 0xff};

void register_stream(const STREAM_DESC* desc, int32_t* slot) {
  int id = -1;
  // The slot is written on success only, so the -1 stored beforehand remains as the mark of a
  // failed registration.
  if (mw_stream_cmd(0xb2001001, mw_arg_of(desc), mw_arg_of(&id)) == 0) *slot = id;
}

}  // namespace

void app_init_util_lib(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_init_util_lib()");
  APP_UTIL_HANDLES& h = app_util_handles;
  h = APP_UTIL_HANDLES{-1, -1, -1, -1, -1, -1, 0};
  app_rec_ids_reset();
  const FMT_CACHE_COUNTS counts = {FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT};
  QMV_format_cmd(0xb3001101, mw_arg_of(&counts), 0);
  register_stream(str_fio_desc(), &h.fio_stream);
  register_stream(str_mem_desc(), &h.mem_stream);
  register_stream(str_null_desc(), &h.null_stream);
  register_stream(str_ext_desc(), &h.ext_stream);
  register_stream(str_aio_desc(), &h.aio_stream);
  const STREAM_DESC* aio = nullptr;
  // The buffer settings go through the descriptor looked up by handle, so they are skipped when
  // the registration failed or the descriptor has no set function.
  if (h.aio_stream >= 0 && mw_stream_cmd(0xb2001002, static_cast<mw_arg>(h.aio_stream), mw_arg_of(&aio)) == 0 &&
      aio != nullptr && aio->set != nullptr) {
    aio->set(nullptr, MW_STREAM_AIO_BUF_SIZE, 0x80000);
    aio->set(nullptr, MW_STREAM_AIO_BANK_NUM, 4);
  }
  g_dcf_cell[0] = g_dcf_cell[1] = 0xff;
  // One operation table is registered twice, each time with its own cell for the id. The cells are
  // static, so their addresses stay valid after this function returns.
  for (int& cell : g_dcf_cell) mw_dmf_cmd(0xbc001001, mw_arg_of(&dmf_dcf_ops), mw_arg_of(&cell));
  mw_dpof_cmd(0xbe001001, mw_arg_of(&dpof_ops), 0);
  int id = -1;
  if (mw_index_cmd(0xb4001001, mw_arg_of(idx_raw_ops()), mw_arg_of(&id)) == 0) h.raw_index = id;
  // Says that the sequence ran, not that each registration succeeded; the handles tell that.
  h.status = 5;
}

int App_Init_FileFormat(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_FileFormat()");
  app_init_dcf_avi_adpcm();
  return 0;
}

int App_Init_FileSystem(void) {
  if (g_fs_done) return 0;
  // Set before the work, so a second call returns 0 whatever the commands below answered.
  g_fs_done = true;
  app_dbg_printf(APP_DBG_FUNC, "App_Init_FileSystem()");
  QMV_plist_cmd(0xbd001001, mw_arg_of(&tplist_ops), 0);
  app_init_dcf_type2();
  // Print orders enabled, no creator text.
  const mw_arg cfg[4] = {1, 0, 0, 0};
  mw_dpof_cmd(0xbe001002, mw_arg_of(cfg), 0);
  return 1;
}

void app_init_reset(void) { g_fs_done = false; }
