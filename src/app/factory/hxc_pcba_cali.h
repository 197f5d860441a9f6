// The PCBA mode's calibrations, started from its main screen: the lens
// ("KLens", Play), the defective pixels (DPC, Record), the white balance
// (Pause) and the lens shading, and the lens-shading clean of the factory
// test menu's "8.Clean LSC". They compute nothing themselves: each writes
// a command script for the calibration module's script runner ("X:\cal.txt"
// of the current drive, its output "X:\cal_out.txt"), runs it (calib_cli)
// and judges the status record the calibration site keeps (word 4
// CAL_STATUS_OK after a good calibration). A script already on the drive is
// run instead of the built-in one. Steps: 40, 41 lens; 50 to 59 DPC; 70, 71
// white balance; a finished calibration 101, a failed lens calibration 100.
//
// Application main task (the PCBA mode's loop); a calibration blocks the
// loop while its script runs.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The script writer's operations and the items with a script. */
enum {
  PCBA_FILE_CHECK = 0,  /* 1 the script exists, -1 not */
  PCBA_FILE_CREATE = 1, /* the item's script written: 0, or -1 */
  PCBA_FILE_DELETE = 2, /* arg 1 the output, else the script: 0, or -1 */
  PCBA_FILE_UPDATE = 3, /* as PCBA_FILE_CREATE */
};
#define PCBA_SCRIPT_BYTES 2048u

/* Logs "HXC_PCBA_Cali_FileOperate(%d, %d, %d)" and does op on the script
 * of item (11 lens: arg 1 the default map; 12 DPC: arg relaxes the
 * thresholds; 15 lens shading); unknown op: "unknown operate!!", -1. */
int HXC_PCBA_Cali_FileOperate(int item, int op, int arg);
/* The script text of an item into buf (at most size bytes with its NUL):
 * its length, 0 for an item without a script. */
int hxc_pcba_cali_script(int item, int arg, char* buf, uint32_t size);
/* The lens map's check: 1 entry 16 beyond +-18, 2 two neighbours of
 * entries 16..148 more than 10 apart, else 0. */
int HXC_PCBA_CaliLens_CheckOffset(void);
/* The DPC figures of the FPN site's status (bytes 40, 42, 44, high byte
 * first). */
void hxc_pcba_cali_dpc_figures(uint32_t out[3]);

void HXC_PCBA_CaliLens_Start(void);
void HXC_PCBA_CaliLens_Handle(void);
void HXC_PCBA_CaliLens_Finish(void);
/* reason 1 cal failed, 2 script error, 3 script not created, 4 lens map
 * (check gives 1 or 2). */
void HXC_PCBA_CaliLens_Finish_NG(int reason, int check);

void HXC_PCBA_CaliDPC_Start(void);
void HXC_PCBA_CaliDPC_Handle(void);
/* flag 52 the bright DPC, 59 the clean. */
void HXC_PCBA_CaliDPC_Exec(int flag);
void HXC_PCBA_CaliDPC_Exec_Failed(uint32_t a, uint32_t b, uint32_t c);
void HXC_PCBA_CaliDPC_Finish(void);

void HXC_PCBA_CaliWBStart(void);
void HXC_PCBA_CaliWBFinish(void);
void HXC_PCBA_CaliLSStart(void);
void HXC_PCBA_CaliLSFinish(void);
void HXC_PCBA_CaliLSClean(void);

/* The lens map back to the lens maker's curves: the script and its output
 * deleted, the lens script with the default map run, both deleted again
 * ("create cal.txt failed" when the script cannot be written). */
void hxc_pcba_cali_lens_map_repair(void);

/* A key of the calibration steps (the loop's key map: button index and
 * release); 1 when a calibration step took it. */
int hxc_pcba_cali_key(uint32_t index, int released);

#ifdef __cplusplus
}
#endif
