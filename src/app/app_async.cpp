// The asynchronous-operation manager (see app_async.h).
#include "src/app/app_async.h"

#include "src/app/app_msg.h"
#include "src/app/app_record.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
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

// The format of a drive: the card manager's slot of the drive index must
// hold a writable medium; "R:" is never formatted, "U:" needs no format.
// An absent or write-protected medium is reported as a failure (nothing
// was formatted).
void format_drive(uint32_t index) {
  scardmgr_status st{};
  if (scardmgr_get_status(static_cast<int>(index), &st) < 0 || !st.present || st.write_protect) {
    app_msg_send(HMSG_ASYNC_OPR_FAILED);
    return;
  }
  printk("APP_async_format() start formating");
  const char letter = static_cast<char>('A' + index);
  if (letter == 'R') {
    app_msg_send(HMSG_ASYNC_OPR_FAILED);
    return;
  }
  if (letter == 'U' || ff_format(letter, "") >= 0) {
    app_msg_send(HMSG_ASYNC_OPR_FINISH);
    return;
  }
  app_msg_send(HMSG_ASYNC_OPR_FAILED);
}

}  // namespace

extern "C" {

int app_async_op_init(void) { return 0; }

int APP_async_cmd(uint32_t cmd, uint32_t arg, const char16_t* path) {
  if (cmd == APP_ASYNC_FORMAT) {
    // The drive path's first unit is the drive letter.
    if (path == nullptr || path[0] < u'A' || path[0] > u'Z') return -1;
    format_drive(static_cast<uint32_t>(path[0] - u'A'));
    return 0;
  }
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
