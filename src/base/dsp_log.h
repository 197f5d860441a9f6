// The DSP's own log: a ring of 4,096 records of 32 bytes that the DSP
// microcode writes at 0xc0080000 (the 128 KiB below the HAL image). The
// print daemon turns new records into log lines while "dsp mesg" is on and
// hands each one to a registered consumer (the shell's DSP-log-to-file
// commands).
//
// Record (little-endian): u32 sequence number (rising by one; a record is
// new when its number is at least the next one expected), u8 source image
// (0 "code", 1 "mdxf", other "memd"), u8 thread number + 1 (0 none), two
// bytes unused, u32 address of the format text in the DSP's address space
// (0 = empty record), five u32 arguments.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSP_LOG_BUS_BASE 0xc0080000u
#define DSP_LOG_RECORDS 4096u
#define DSP_LOG_RECORD_SIZE 32u

/* Offsets of the three images in the DSP's address space. */
#define DSP_LOG_CODE_ORIGIN 0x900000u
#define DSP_LOG_MDXF_ORIGIN 0x300000u
#define DSP_LOG_MEMD_ORIGIN 0x600000u

/* Receiver of every DSP record: (argument, record, 32). */
typedef void (*dsp_log_consumer)(void* arg, const void* record, uint32_t size);

/* The ARM addresses of the three loaded images (NULL until the DSP side
 * sets them); any context, under the CPU lock. */
void dsp_log_set_bases(const void* code, const void* mdxf, const void* memd);
void dsp_log_get_bases(const void** code, const void** mdxf, const void** memd);

/* Formats one record into buffer (size bytes, NUL-terminated, cut to fit):
 * "[code:th2:17] " or "[memd::17] " and the record's text with its
 * arguments. Addresses the record gives are translated by the image's base
 * and used only when they lie in DRAM; text of an image whose base is not
 * set (or not in DRAM) is "???". Conversions beyond the fifth argument,
 * and any but d i o u x X c s p %, are copied as text. Returns the length;
 * 0 for an empty record. Needs the machine's DRAM (any context). */
// Byte layout of one DSP log record (32 bytes, little-endian, written by
// the microcode).
struct dsp_lmsg {
  static constexpr uint32_t seq_off = 0;     // u32, rising by one per record
  static constexpr uint32_t source_off = 4;  // u8: 0 code, 1 mdxf, else memd
  static constexpr uint32_t thread_off = 5;  // u8: thread + 1, 0 none
  static constexpr uint32_t format_off = 8;  // u32 format text (DSP address), 0 empty
  static constexpr uint32_t args_off = 12;   // five u32 arguments
  static constexpr uint32_t size = 32;
};

int printk_format_dsp_lmsg(char* buffer, uint32_t size, const void* record, const void* code_base,
                           const void* mdxf_base, const void* memd_base);

/* The window over the DSP ring: out[1] = record at the daemon's read index,
 * out[2] = first record, out[3] = last record, out[4..6] = the three bases,
 * out[0] = the record n - 1 places before out[1] (wrapping). Readers print
 * out[0] up to and including out[1], in two runs when out[0] lies above
 * out[1]. Returns n (at most 4,096; 0 when n <= 0, out[0] = out[1]), -1
 * before the daemon has started. */
int printk_get_dsp_lmsg(int n, const void* out[7]);

/* Registers the consumer; -1 when one is registered already, else 0. */
int dsp_log_set_consumer(dsp_log_consumer fn, void* arg);

/* Unregisters the consumer (its argument in *arg), then hands fn every
 * record from the daemon's read index on that is still new, without moving
 * the daemon's index. Returns 0, or -1 when no consumer was registered.
 * Task context. */
int dsp_log_drain(dsp_log_consumer fn, void** arg);

#ifdef __cplusplus
}
#endif
