// The kernel image's start-up: the reset entry, the kernel's static
// configuration (the init task and main_task), the module start-up order
// with its command-line switches, the Host Control Manager and the system
// implementation word the middleware's system module uses.
#pragma once

#include <stdint.h>

#include "kernel.h"
#include "kernel_port.h"

#ifdef __cplusplus
extern "C" {
#endif

// The reset entry: the boot loader jumps here with a machine word and the
// address of its boot tag list in the second and third argument registers.
void kernel_reset(uint32_t r0, uint32_t machine, uint32_t tag_list) __attribute__((noreturn));

// The first hand-over word stored at reset (the second, the tag list's
// address, is the command line's boot_tag_list).
extern uint32_t boot_machine_word;

// The kernel's static configuration and its first initialiser.
extern const KERNEL_CONFIG kernel_cfg;
void kernel_user_init(void);

void init_task(VP_INT exinf);
void main_task(VP_INT exinf);

int peripheral_init(void);
int storage_init(void);
int usb_init(void);
int ui_init(void);

// Host Control Manager.
int host_ctrl_start(void);
void host_ctrl_task(VP_INT exinf);
int host_ctrl_forward(uint32_t word);
extern uint32_t host_ctrl_ready;
extern int16_t host_ctrl_tid;

// The branch name printed at start-up.
#define STARTUP_BRANCH "trunk"

#ifdef __cplusplus
}
#endif
