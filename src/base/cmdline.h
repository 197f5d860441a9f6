// The kernel command line: the key=value words the boot loader hands over in
// its boot tag list, captured once at kernel start and parsed on first use.
//
// Words are separated by single spaces; a word is a key, optionally followed
// by '=' and a comma-separated list of values. A key may occur more than
// once (each occurrence is its own record). All comparisons are exact and
// case-sensitive. A module is switched off by its own key with the value
// `disable`: cmdline_has_value("usb", "disable").
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CMDLINE_MAX 1024u         /* characters of text, without the NUL */
#define BOOT_TAG_CORE 0x54410001u /* first tag of every list */
#define BOOT_TAG_CMDLINE 0x54410009u
#define BOOT_TAG_NONE 0u /* ends the list */

/* Bus address of the boot loader's tag list, stored by the reset code from
 * the hand-over register (0 when there is none). */
extern uint32_t boot_tag_list;

/* Copies the command line from the boot tag list into the command-line
 * buffer and forgets any earlier parse. Run once by the kernel's first
 * initialiser, before any task.
 * A list that is missing, outside DRAM or malformed, a text longer than
 * CMDLINE_MAX or one holding any character outside 0x20-0x7e leaves the
 * buffer empty. */
void cmdline_capture(void);

/* Builds the key list from the captured text (memory from pool 1, polling,
 * never freed). Called by the queries on first use; runs at most once. When
 * pool 1 runs dry the keys parsed so far are kept and parsing stops. Task
 * context. */
void cmdline_parse(void);

/* The captured text; never NULL (empty when nothing was captured). */
const char* cmdline_get(void);

/* Number of values of the first record named key; -1 when key is NULL or
 * empty or no record has that name. */
int cmdline_get_count(const char* key);

/* The n-th value (1-based) of the first record named key; the empty string
 * (never NULL) when key is NULL or empty, n < 1, no record matches or that
 * record has fewer than n values. */
const char* cmdline_get_value(const char* key, int n);

/* 1 when any record named key has a value equal to value, else 0 (also for
 * a NULL or empty key or value). */
int cmdline_has_value(const char* key, const char* value);

/* Forgets the captured text and the parsed list: the state of a fresh boot
 * (static storage of the simulated machine survives its power cycles). */
void cmdline_reset(void);

#ifdef __cplusplus
}
#endif
