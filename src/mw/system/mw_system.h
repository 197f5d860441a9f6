// Middleware start and the system module's command entry (module 0xb0).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_types.h"

// Middleware start, once from the module start-up sequence (after the
// message-queue table has been reset): zeroes the registry, creates its
// event flag (several waiters, pattern 0), puts every task on UTF-16 paths,
// adopts the staged start-up word and starts the MW Message Manager. 0, or -1 when an object cannot be
// created.
int mw_init();

// Request record of system command 0xb0001011: raw == (void*)-1 asks for a
// plain block (raw then receives the block address too), anything else for
// a 32-byte aligned block and its raw allocation.
struct MW_MPL_REQ {
  void* block;
  void* raw;
  uint32_t size;
};

// QMV_system_cmd (code, p1, p2):
//   0xb0001001 (word)               stage the start-up word (sys_impl_set)
//   0xb0001002 (u32* out)           the start-up word (sys_impl_get)
//   0xb0001011 (pool, MW_MPL_REQ*)  mw_mpl_get
//   0xb0001012 (pool, block)        mw_mpl_rel
//   0xb0001013 (pool)               mw_mpl_chk: free bytes
//   0xb0001031                      sys_profile_reset: restart the time accounting; 0
//   0xb0001032                      sys_task_stats_print: the task and interrupt
//                                   statistics to the kernel log; 0
//   0xb0001033                      sys_sync_and_reset: mw_sync_all_drives (G: included), 100 ms,
//                                   rct_reset_chip (does not return; -1 if it does)
//   0xb0001034 (p1)                 mw_stmgr_cmd (0xb8001014, p1, 0)
//   0xb0001061 (TM* out)            sys_get_time; a clock that was never set
//                                   is set to 1 January 2007 00:00:00 and -1
//                                   returned (-1 for NULL too)
//   0xb0001062 (const TM*)          sys_set_time
//   0xb0001071 (a, b)               wstr_casecmp_prefix of two UTF-16 strings
//   0xb0001081                      mw_sync_all_drives
//   0xb0001082 (UTF-16 path)        mw_set_root
//   0xb0001083 (int*)               mw_set_root_index
//   0xb0001084                      mw_get_root
//   0xb0001085 (FF_FILE*, n)        mw_enable_clink
//   0xb0001086 (owner)              mw_disable_clink
//   0xb0001087 (path)               mw_get_fs_field: the size, 0 when unreadable
//                                   (0x7fffffff for sizes beyond the int range)
//   0xb0001088 (drive index)        mw_fsi_sync
//   0xb0001099                      mw_dump_dsp_log
//   0xb0001120 (mode, UTF-16 path)  sys_program_firmware_file
//   0xb0001121                      sys_sync_and_wait: mw_sync_all_drives, then 100 ms; 0
//   0xb0001100 (listener)           mw_msgmgr_add_listener
//   0xb0001123 / 0xb0001124 (id)    operation 1 / 2 of the module
//   0xb0001125 / 0xb0001126 (id, MW_PARAM_REC*)  its set / get
//   0xb0001127 (id, pointer)        its operation 6
//   0xb0001128-0xb0001130, 0xb0001132-0xb0001135, 0xb0001139 (table, int*):
//                                   registration into a module cell
//                                   (0xb000120f-0xb0001212 are the editor,
//                                   recorder, player and EXT cells too)
//   0xb0001131 (table, int*)        mw_monitor_register
//   0xb000113a (word)               the DSP-information switch
//   0xb0001200 (id, value)          mw_register_sys_callback
//   other                           "QMV_system_cmd: unknown system command %X", -1
//   0xb0001021                      iav_irq_release
//   0xb0001022 / 0xb0001026 (count, time-out)  iav_wait_vout on channel 1
//   0xb0001027 (count, time-out)    iav_wait_vout on channel 0
//   0xb0001023 / 0xb0001024 / 0xb0001025 (count, time-out)
//                                   iav_wait_event_b / _c / iav_wait_vdsp_n
//   0xb0001089                      dsp_hw_reset
//   0xb0001110                      iav_status_word
// The commands whose services are not there yet answer as unknown
// commands: the task statistics print (0xb0001032), drive
// space (0xb0001073-0xb0001075), the picture converter (0xb0001091,
// 0xb0001092), the copy services (0xb0001094-0xb0001098) and the DSP buffer
// sizes (0xb0001140-0xb0001142).
int QMV_system_cmd(uint32_t code, mw_arg p1, mw_arg p2);
// The firmware update from the file at a UTF-16 path (option 0 for mode
// 0x40000, else 12): the file status's error when the file is not found,
// else the update's result (0, or negative).
int sys_program_firmware_file(uint32_t mode, const char16_t* path);

// The system module's callbacks behind those codes.
int sys_profile_reset();
int sys_task_stats_print();
int sys_sync_and_reset();
int sys_sync_and_wait();
