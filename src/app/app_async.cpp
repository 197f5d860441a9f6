// The asynchronous-operation manager (see app_async.h).
#include "src/app/app_async.h"

#include "src/app/app_msg.h"
#include "src/app/app_record.h"
#include "src/base/printk.h"
#include "src/mw/core/mw_code.h"
#include "src/mw/system/mw_system.h"

namespace {

// The operation's copy of the caller's path.
char16_t g_path[APP_ASYNC_PATH_UNITS];

void firmware_update(uint32_t mode) {
  const int r = QMV_system_cmd(MW_SYS_PROGRAM_FIRMWARE, mode, mw_arg_of(g_path));
  if (r == 0) {
    app_msg_send(HMSG_ASYNC_OPR_FINISH);
    return;
  }
  // Every failure is reported: the update application waits for one of
  // the two words and would stay busy for ever.
  if (r != -1) printk("firmware_update: non handdle state!!(ret=%d)", r);
  app_msg_send(HMSG_ASYNC_OPR_FAILED);
}

}  // namespace

extern "C" {

int app_async_op_init(void) { return 0; }

int APP_async_cmd(uint32_t cmd, uint32_t arg, const char16_t* path) {
  if (cmd != APP_ASYNC_FW_UPDATE) {
    printk("Invalid Command: 0x%x", static_cast<unsigned>(cmd));
    return -1;
  }
  if (path == nullptr) return -1;
  uint32_t i = 0;
  for (; i + 1 < APP_ASYNC_PATH_UNITS && path[i]; ++i) g_path[i] = path[i];
  for (; i < APP_ASYNC_PATH_UNITS; ++i) g_path[i] = 0;
  firmware_update(arg);
  return 0;
}

}  // extern "C"
