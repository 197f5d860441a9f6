// Middleware start and the system command entry.
#include "src/mw/system/mw_system.h"
#include "src/mwcore/mw_space.h"

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fwupdate/fw_update.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/comsvc/cpu_acct.h"
#include "src/mwcore/mw_clink.h"
#include "src/mwcore/mw_drive.h"
#include "src/mw/system/mw_dsp_dump.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/sw_converter.h"
#include "src/mwcore/wstr.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/rtc.h"

namespace {

// System commands that register a module into a cell.
struct cell_code {
  uint32_t code;
  int cell;
};
constexpr cell_code kCellCodes[] = {
    {MW_SYS_REG_STMGR, MW_CELL_STMGR},
    {MW_SYS_REG_AUDIO, MW_CELL_AUDIO},
    {MW_SYS_REG_DISPLAY, MW_CELL_DISPLAY},
    {MW_SYS_REG_USB, MW_CELL_USB},
    {MW_SYS_REG_PICTBRIDGE, MW_CELL_PICTBRIDGE},
    {MW_SYS_REG_GRAPHICS, MW_CELL_GRAPHICS},
    {MW_SYS_REG_SENSOR_IMG, MW_CELL_SENSOR_IMG},
    {MW_SYS_REG_IMG_ALGO, MW_CELL_IMG_ALGO},
    {MW_SYS_REG_YUV_IMG, MW_CELL_YUV_IMG},
    {MW_SYS_REG_EDITOR, MW_CELL_EDITOR},
    {MW_SYS_REG_RECORDER, MW_CELL_RECORDER},
    {MW_SYS_REG_PLAYER, MW_CELL_PLAYER},
    {MW_SYS_REG_EXT, MW_CELL_EXT},
    {MW_SYS_REG_SPARE, MW_CELL_SPARE},
    {MW_SYS_REG_EDITOR_B, MW_CELL_EDITOR},
    {MW_SYS_REG_RECORDER_B, MW_CELL_RECORDER},
    {MW_SYS_REG_PLAYER_B, MW_CELL_PLAYER},
    {MW_SYS_REG_EXT_B, MW_CELL_EXT},
};

int cell_of(uint32_t code) {
  for (const cell_code& c : kCellCodes)
    if (c.code == code) return c.cell;
  return -1;
}

int mpl_request(mw_arg pool, MW_MPL_REQ* req) {
  if (req == nullptr) return -1;
  const auto id = static_cast<uint32_t>(pool);
  if (req->raw == reinterpret_cast<void*>(-1)) {
    int r = mw_mpl_get(id, &req->block, MW_MPL_NO_RAW, req->size);
    if (r == 0) req->raw = req->block;
    return r;
  }
  return mw_mpl_get(id, &req->block, &req->raw, req->size);
}

// 0xb0001061: the calendar time; a clock that was never set is set to
// 1 January 2007 00:00:00 and the answer is -1.
int get_time(TM* tm) {
  if (tm == nullptr) return -1;
  const int r = sys_get_time(tm);
  if (sys_rtc_status() != 1) return r;
  *tm = TM{};
  tm->tm_year = 2007;
  tm->tm_mon = 0;
  tm->tm_mday = 1;
  tm->tm_wday = day_of_week(2007, 0, 1);
  sys_set_time(tm);
  return -1;
}

// 0xb0001033: every drive written out, 100 ms for the media to settle, then
// the chip reset (which does not come back; -1 if it does).
void stats_line(void*, const char* line) { printk("%s", line); }

// 0xb0001087: the file size as the command's result; sizes beyond the int
// range give 0x7fffffff, never a negative (failure) result. The whole size
// is mw_get_fs_field's.
int fs_field(const void* path) {
  const uint64_t size = mw_get_fs_field(path);
  return size > 0x7fffffffu ? 0x7fffffff : static_cast<int>(size);
}

}  // namespace

int sys_program_firmware_file(uint32_t mode, const char16_t* path) {
  if (path == nullptr) return -1;
  // The path is UTF-16 whatever the calling task's mode.
  const int saved = fs_get_codemode();
  fs_set_codemode(1);
  FF_STAT st;
  int r = ff_fstat(path, &st);
  if (r >= 0) r = fw_program_file(path, mode == 0x40000u ? 0 : 12, nullptr, nullptr);
  fs_set_codemode(saved);
  return r;
}

int mw_init() {
  mw_registry_clear();
  const T_CFLG cflg = {TA_WMUL, 0};
  ER_ID flag = acre_flg(&cflg);
  if (flag <= 0) return -1;
  mw_registry.flag = static_cast<uint16_t>(flag);
  fs_set_all_codemode(1);  // every task uses UTF-16 paths from here on
  sys_impl_takeover();
  return mw_msgmgr_init();
}

int sys_profile_reset() {
  prof_reset();
  return 0;
}

int sys_task_stats_print() {
  cpu_acct_report(stats_line, nullptr);
  return 0;
}

int sys_sync_and_reset() {
  mw_sync_all_drives();
  dly_tsk(100);
  rct_reset_chip();
  return -1;  // the reset did not happen
}

int sys_sync_and_wait() {
  mw_sync_all_drives();
  dly_tsk(100);
  return 0;
}

int QMV_system_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    case MW_SYS_SET_STARTUP_WORD: return sys_impl_set(static_cast<uint32_t>(p1));
    case MW_SYS_GET_STARTUP_WORD: return sys_impl_get(mw_ptr<uint32_t>(p1));
    case MW_SYS_MPL_GET: return mpl_request(p1, mw_ptr<MW_MPL_REQ>(p2));
    case MW_SYS_MPL_REL: return mw_mpl_rel(static_cast<uint32_t>(p1), mw_ptr<void>(p2));
    case MW_SYS_MPL_CHK: return static_cast<int>(mw_mpl_chk(static_cast<uint32_t>(p1)));
    case MW_SYS_CPU_ACCT_RESET: return sys_profile_reset();
    case MW_SYS_TASK_STATS: return sys_task_stats_print();
    case MW_SYS_SYNC_AND_RESET: return sys_sync_and_reset();
    case MW_SYS_STMGR: return mw_stmgr_cmd(MW_STMGR_SYS, p1, 0);
    case MW_SYS_GET_TIME: return get_time(mw_ptr<TM>(p1));
    case MW_SYS_SET_TIME: return sys_set_time(mw_ptr<const TM>(p1));
    case MW_SYS_WSTR_CASECMP_PREFIX: return wstr_casecmp_prefix(mw_ptr<const char16_t>(p1), mw_ptr<const char16_t>(p2));
    case MW_SYS_SYNC_ALL_DRIVES: return mw_sync_all_drives();
    case MW_SYS_ENABLE_CLINK: return mw_enable_clink(mw_ptr<FF_FILE>(p1), static_cast<uint32_t>(p2));
    case MW_SYS_DISABLE_CLINK: return mw_disable_clink(p1);
    case MW_SYS_GET_FS_FIELD: return fs_field(mw_ptr<const void>(p1));
    case MW_SYS_FSI_SYNC: return mw_fsi_sync(static_cast<int>(p1));
    case MW_SYS_DUMP_DSP_LOG: return mw_dump_dsp_log();
    case MW_SYS_SYNC_AND_WAIT: return sys_sync_and_wait();
    case MW_SYS_PROGRAM_FIRMWARE:
      return sys_program_firmware_file(static_cast<uint32_t>(p1), mw_ptr<const char16_t>(p2));
    case MW_SYS_SET_ROOT: return mw_set_root(mw_ptr<const char16_t>(p1));
    case MW_SYS_SET_ROOT_INDEX: return mw_set_root_index(mw_ptr<const int>(p1));
    case MW_SYS_GET_ROOT: return mw_get_root();
    case MW_SYS_ADD_LISTENER: return mw_msgmgr_add_listener(mw_ptr<const MW_MSG_LISTENER>(p1));
    case MW_SYS_MODULE_OP1: return mw_module_call_op(p1, 1, nullptr);
    case MW_SYS_MODULE_OP2: return mw_module_call_op(p1, 2, nullptr);
    case MW_SYS_MODULE_SET: return mw_module_call_set(p1, mw_ptr<const MW_PARAM_REC>(p2));
    case MW_SYS_MODULE_GET: return mw_module_call_get(p1, mw_ptr<const MW_PARAM_REC>(p2));
    case MW_SYS_MODULE_OP6: return mw_module_call_op(p1, 6, mw_ptr<void>(p2));
    case MW_SYS_MONITOR_REGISTER: return mw_monitor_register(mw_ptr<const MW_MODULE>(p1), mw_ptr<int>(p2));
    case MW_SYS_DSP_INFO_SWITCH: mw_set_dsp_info_switch(static_cast<uint32_t>(p1)); return 0;
    case MW_SYS_CLUSTER_SIZE: return mw_get_cluster_size(static_cast<int>(p1));
    case MW_SYS_FREE_SPACE: return mw_get_free_space(static_cast<int>(p1));
    case MW_SYS_DRIVE_CAPACITY: {
      const int64_t kib = mw_get_drive_size(static_cast<int>(p1));
      if (p2 != 0) *mw_ptr<int64_t>(p2) = kib;
      return kib < 0 ? -1 : static_cast<int>(kib > 0x7fffffff ? 0x7fffffff : kib);
    }
    case MW_SYS_COPY_FIRST:
    case MW_SYS_COPY_FIRST + 1:
    case MW_SYS_COPY_FIRST + 2:
    case MW_SYS_COPY_FIRST + 3:
    case MW_SYS_COPY_LAST: return mw_copy_service(code, mw_ptr<const void>(p1));
    case MW_SYS_SW_CONVERTER_RUN: return sw_converter_run(mw_ptr<SW_CONV_JOB>(p1));
    case MW_SYS_SET_SW_CONVERTER: return sw_pixconv_cmd(mw_ptr<const SW_PIXCONV_REQ>(p1), mw_ptr<SW_PIXCONV_FN>(p2));
    case MW_SYS_DSP_MEM_CURRENT: return dsp_mem_current(mw_ptr<uint16_t>(p1));
    case MW_SYS_DSP_MEM_CONFIG: return dsp_mem_for(mw_ptr<const uint16_t>(p1));
    case MW_SYS_REGISTER_CALLBACK: return mw_register_sys_callback(static_cast<int>(p1), p2);
    case MW_SYS_IAV_IRQ_RELEASE: return iav_irq_release();
    case MW_SYS_IAV_WAIT_VOUT1:
    case MW_SYS_IAV_WAIT_VOUT1_B: return iav_wait_vout(1, static_cast<uint32_t>(p1), static_cast<int32_t>(p2));
    case MW_SYS_IAV_WAIT_VOUT0: return iav_wait_vout(0, static_cast<uint32_t>(p1), static_cast<int32_t>(p2));
    case MW_SYS_IAV_WAIT_EVENT_B: return iav_wait_event_b(static_cast<uint32_t>(p1), static_cast<int32_t>(p2));
    case MW_SYS_IAV_WAIT_EVENT_C: return iav_wait_event_c(static_cast<uint32_t>(p1), static_cast<int32_t>(p2));
    case MW_SYS_IAV_WAIT_VDSP_N: return iav_wait_vdsp_n(static_cast<uint32_t>(p1), static_cast<int32_t>(p2));
    case MW_SYS_DSP_RESET: return dsp_hw_reset();
    case MW_SYS_IAV_STATUS: return static_cast<int>(iav_status_word());
    default: break;
  }
  int cell = cell_of(code);
  if (cell >= 0) return mw_module_register_cell(cell, mw_ptr<const MW_MODULE>(p1), mw_ptr<int>(p2));
  printk("QMV_system_cmd: unknown system command %X", static_cast<unsigned>(code));
  return -1;
}
