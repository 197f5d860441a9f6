// The application pipes (see app_pipe.h).
#include "src/app/app_pipe.h"

#include "src/app/app_msg.h"
#include "src/base/app_log.h"

namespace {
bool g_created = false;
}  // namespace

extern "C" {

int app_pipe_create_plyr_pipe(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_create_plyr_pipe()");
  g_created = true;
  return 0;
}

int app_pipe_stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_stop()");
  return 0;
}

int app_pipe_check_to_setup(int state) {
  app_dbg_printf(APP_DBG_FUNC, "app_pipe_check_to_setup(%d)", state);
  if (g_created) app_msg_send(PLYR_MSG_READY);
  return 0;
}

}  // extern "C"
