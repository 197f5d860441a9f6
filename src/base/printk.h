// The kernel log.
//
// printk formats one line, appends CR LF and queues it in a 16 KiB text ring;
// the print daemon (print_daemon.h) empties the ring to the console through
// the output hook. A caller never waits for the serial line. Any task or
// interrupt handler may print, also with interrupts masked and before the
// kernel runs: before print_daemon_init the lines are only queued (the
// newest 16 KiB are kept) and go out once the daemon runs.
//
// A line is at most 1,024 bytes with its CR LF (1,022 characters of text);
// longer output is cut there. Continuation text (printk_cont) is at most
// 1,023 characters. Results are the lengths actually queued.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRINTK_LINE_MAX 1024u /* one queued piece, CR LF included */

/* Any context. Returns the queued length including CR LF; 0 for a NULL
 * format. */
int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

/* Any context. Queues text without a line end; returns its length, 0 for a
 * NULL format. */
int printk_cont(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int vprintk_cont(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));

/* Any context. Queues one line: the colour prefix, the text, "\033[0m" and
 * CR LF, as one piece (another caller's text never falls between). Returns
 * the length of the text alone. Colours: 1 red, 2 green, 3 yellow, 4 blue,
 * 5 magenta; 0 and any other value no colour ("\033[0m"). */
int printk_color(int colour, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/* Any context. Prints like printk_color only when level <= the print level
 * (0 before the daemon starts, then 1); else queues nothing and returns 0.
 * Prefix by level: 0 red, 1 green, 2 yellow, 3 blue, 4 magenta, any other
 * none. */
int printk_level(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int printk_set_level(int level); /* returns 0 */

/* Any context. Copies raw bytes into the ring without formatting. Takes a
 * line slot unless count is 2 and the bytes begin with CR or end with LF.
 * With wake nonzero it wakes the print daemon (set_flg from a task,
 * iset_flg from a handler). Returns count. */
int printk_write(const void* bytes, unsigned count, int wake);

/* Sends everything queued to the output hook at once, in the caller's
 * context, without locks or kernel waits: for fatal paths (exception
 * handlers, interrupts masked, a stopped scheduler). Does nothing when no
 * hook is plugged in (the text stays queued). */
void printk_flush(void);

/* The console output. The hook is called from the print daemon (task
 * context) and from printk_flush (any context, interrupts possibly masked),
 * with runs of queued bytes. It must write them by polling and must not wait
 * on kernel objects or print. NULL unplugs it: text then stays in the ring.
 * The UART driver plugs in a function that calls uart_write(0, s, n). */
typedef void (*printk_output_fn)(const char* s, unsigned n);
void printk_set_output(printk_output_fn write);

/* The output switches ("rtos mesg" on and "dsp mesg" off at start). With
 * rtos mesg off the daemon drops queued text instead of sending it; dsp mesg
 * on makes the daemon print the DSP's log records. Any context. */
void rtos_mesg_enable(void);
void rtos_mesg_disable(void);
void dsp_mesg_enable(void);
void dsp_mesg_disable(void);
void mesg_get_state(uint32_t* rtos, uint32_t* dsp);
/* The same switches by the log helpers' names. */
static inline void printk_rtos_on(void) { rtos_mesg_enable(); }
static inline void printk_rtos_off(void) { rtos_mesg_disable(); }
static inline void printk_dsp_on(void) { dsp_mesg_enable(); }
static inline void printk_dsp_off(void) { dsp_mesg_disable(); }
static inline void printk_get_switches(uint32_t* rtos, uint32_t* dsp) { mesg_get_state(rtos, dsp); }

/* The window over the newest n queued pieces, for dmesg: out[0] = start of
 * the oldest of them, out[1] = the write position, out[2] = ring start,
 * out[3] = ring end. A reader prints out[0]..out[1], in two runs (to
 * out[3], then from out[2]) when out[0] lies above out[1]. Returns the
 * number of pieces found (pieces already overwritten are not counted; 0 for
 * n <= 0 with out[0] = ring start), -1 before the daemon has started. */
int printk_get_lines(int n, const char* out[4]);

/* The log's lock: the CPU lock in the form the context needs, nothing when
 * interrupts are already masked or the CPU is already locked (so it may be
 * taken around printk calls). printk_lock returns what printk_unlock
 * undoes. */
unsigned printk_lock(void);
void printk_unlock(unsigned how);

/* Returns the log to its reset state: empty ring, daemon not started, no
 * output hook, switches at their defaults. For a boot of the simulated
 * machine, where static storage keeps its contents across a power cycle. */
void printk_reset(void);

#ifdef __cplusplus
}
#endif
