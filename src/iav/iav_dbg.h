// The IAV debug messages: a 128 KiB trace ring the command queue and the
// VDSP interrupt side write short lines into (echoed to the console only
// when asked), the debug switches, and the shell's iavinfo command.
#pragma once

#include <stdint.h>

#define IAV_MSG_SIZE 0x20000u

// Formats a line (at most 256 bytes); echo != 0 prints it to the kernel
// log; with a ring that is on and no dump running it is appended (and "\n"
// with newline != 0). Any context.
void iav_dbg_printf(int newline, int echo, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Back to the power-on state (no ring, switches off): for a boot of the
// simulated machine, where static storage keeps its contents.
void iav_dbg_reset(void);
// Takes the ring from the general pool: 0, or -1.
int iav_dbg_init(void);
// Switches the ring on or off: 0, or -1 before iav_dbg_init.
int iav_dbg_msg_on(int on);

int iav_dbg_vdsp(void);
int iav_dbg_cmd(void);
int iav_dbg_vdsp_test(void);
int iav_dbg_margin(void);
int iav_dbg_tcchk(void);
uint8_t iav_dbg_brate_flags(void);
uint32_t iav_dbg_brate_frames(void);
int iav_dsp_log_initial(void);

// The ring's bytes in time order into out (at most size); the count.
uint32_t iav_dbg_ring_read(uint8_t* out, uint32_t size);
uint32_t iav_dbg_ring_count(void);

// Prints the default-command queue.
void dsp_show_default_cmds(void);
// Status prints, each field by its name: the DSP init data (with the chip
// id block), the default binary's encode and decode headers, the encode or
// decode status of the current mode, the video preprocessing sizes, the
// decoder's error words (in DECODE_MODE).
void dsp_show_init_info(void);
void dsp_show_default_binary(void);
void iav_show_dsp_msg(void);
void iav_show_vid_proc(void);
void iav_show_dec_errors(void);
// Writes the DSP's register and memory windows, one "<name>.bin" each,
// into the folder path (created when missing): 0 or -1.
int iav_dsp_dump(const char* path);

// The iavinfo command: (shell context, argc, argv) -> 0 or negative.
int iavinfo_cmd(void* env, int argc, char** argv);
