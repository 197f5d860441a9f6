// Handlers of the shell's built-in commands (the command table is in
// shell.cpp), and the kernel-object dumps that go to the kernel log.
#pragma once

#include "src/comsvc/shell/shell.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSRSH_CMD(name) int32_t cmd_##name(tsrsh_env* env, int argc, char** argv)

/* A command made of subcommands ("vin info", "sm rs ..."): a table ended by
 * a null name. shell_run_subcmd runs the subcommand argv[1] names with the
 * words from it on; otherwise it lists the table under "valid command for
 * <cmd> are:" and gives -1 (no subcommand) or -2 (an unknown one). */
typedef struct tsrsh_subcmd {
  const char* name;
  int (*fn)(tsrsh_env* env, int argc, char** argv);
} tsrsh_subcmd;
int32_t shell_run_subcmd(tsrsh_env* env, const char* cmd, const tsrsh_subcmd* subs, int argc, char** argv);

/* The usage of a built-in command: its arguments and a line of what it
 * does (0 for a name that is not one). shell_print_usage prints it as
 * "Usage: NAME ARGS" and that line: 0, or -1 for a name that is not one.
 * `help NAME` and `NAME --help` print it. */
const char* shell_cmd_usage(const char* name);
int shell_print_usage(tsrsh_env* env, const char* name);

/* System, clock and power. */
TSRSH_CMD(bp);
TSRSH_CMD(config);
TSRSH_CMD(pref);
TSRSH_CMD(dramcfg);
TSRSH_CMD(eeprom);
TSRSH_CMD(mkboot);
TSRSH_CMD(date);
TSRSH_CMD(cpu);
TSRSH_CMD(corefreq);
TSRSH_CMD(idspfreq);
TSRSH_CMD(dramfreq);
TSRSH_CMD(reboot);
TSRSH_CMD(poweroff);
TSRSH_CMD(hotboot);
TSRSH_CMD(morph);
TSRSH_CMD(hal);
TSRSH_CMD(ver);
TSRSH_CMD(usbclass);
TSRSH_CMD(trap);

/* Tasks and kernel objects. */
TSRSH_CMD(ps);
TSRSH_CMD(kill);
TSRSH_CMD(suspend);
TSRSH_CMD(resume);
TSRSH_CMD(nice);
TSRSH_CMD(sysmon);

/* Memory and RAM disk. */
TSRSH_CMD(readb);
TSRSH_CMD(readw);
TSRSH_CMD(readl);
TSRSH_CMD(writeb);
TSRSH_CMD(writew);
TSRSH_CMD(writel);
TSRSH_CMD(savebin);
TSRSH_CMD(ramdisk);

/* Kernel log and DSP log. */
TSRSH_CMD(dmesg);
TSRSH_CMD(mesg);
TSRSH_CMD(dsputil);
/* dsputil set_debug's way to the DSP: the DSP command layer's debug-level
 * call (dsp_set_debug_level), handed over by the IAV layer at start-up;
 * until then set_debug gives -1. NULL takes it back. */
typedef int (*shell_dsp_debug_fn)(uint8_t module, uint8_t level);
void shell_set_dsp_debug(shell_dsp_debug_fn fn);
/* usbclass: the USB class start by hand (class 3 bitstream, 1 mass
 * storage): 0 when it started. */
typedef int (*shell_usb_class_fn)(uint8_t class_id);
void shell_set_usb_class_start(shell_usb_class_fn fn);

/* Utilities. */
TSRSH_CMD(echo);
TSRSH_CMD(true);
TSRSH_CMD(false);
TSRSH_CMD(eval);
TSRSH_CMD(test);
TSRSH_CMD(help);
TSRSH_CMD(history);
TSRSH_CMD(jobs);
TSRSH_CMD(time);
TSRSH_CMD(sleep);
TSRSH_CMD(reset);
TSRSH_CMD(yyinfo);
TSRSH_CMD(t);

/* Flash translation layer. */
TSRSH_CMD(nftl);
TSRSH_CMD(firmfl);

/* Files and directories. */
TSRSH_CMD(pwd);
TSRSH_CMD(cd);
TSRSH_CMD(ls);
TSRSH_CMD(cat);
TSRSH_CMD(touch);
TSRSH_CMD(mkdir);
TSRSH_CMD(rmdir);
TSRSH_CMD(deletedir);
TSRSH_CMD(rm);
TSRSH_CMD(cp);
TSRSH_CMD(mv);
TSRSH_CMD(chmod);
TSRSH_CMD(md5);

/* Storage, cards and volumes. */
TSRSH_CMD(cardmgr);
TSRSH_CMD(drives);
TSRSH_CMD(format);
TSRSH_CMD(vol);
TSRSH_CMD(ioerr);
TSRSH_CMD(ffuc);
TSRSH_CMD(flashdb);
TSRSH_CMD(cleandir);
TSRSH_CMD(volcfg);
TSRSH_CMD(dll);
TSRSH_CMD(nvd);

/* The ROMFS. */
TSRSH_CMD(romfs);

/* Bring-up: the video input and the sector media. */
TSRSH_CMD(vin);
TSRSH_CMD(sm);

/* Commands of subsystems that are not there yet: "not implemented!". */
TSRSH_CMD(pending);

/* Short task-state name for ps, or 0 when the task is not listed. */
const char* task_state_name(unsigned state, unsigned wait);

/* Kernel-object dumps to the kernel log, one line per object. 0. */
int rtos_dump_os(void);
int rtos_dump_tasks(void);
int rtos_dump_sem(void);
int rtos_dump_flg(void);
int rtos_dump_dtq(void);
int rtos_dump_mbx(void);
int rtos_dump_mtx(void);
int rtos_dump_mpf(void);
int rtos_dump_mpl(void);
int rtos_dump_cyc(void);
int rtos_dump_alm(void);

#ifdef __cplusplus
}
#endif
