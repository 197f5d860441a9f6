/*
 * The console: init_task's console set-up, the console devices "/dev/vtty",
 * "/dev/srl0" and "/dev/srl1", and the standard streams bound to
 * "/dev/vtty".
 *
 * "/dev/vtty" is the debug agent's virtual terminal (agent_vtty.h): a
 * terminal window of the host debugger. A write collects text per task and
 * sends it a line at a time (80 characters, or up to and including a CR or
 * LF); a read asks the host for input and returns what it sent (at most
 * 1400 bytes per request). Errors of the device: 112 no memory for a task's
 * line buffer, 106 no host terminal is connected (the line is lost), 105
 * the host refused a read, 154 operation not supported.
 *
 * "/dev/srl0" and "/dev/srl1" sit on serial channels 0 and 1 whose
 * functions are empty in this system: opens succeed, reads and writes fail
 * (105), ioctl is not supported (154), a close of a channel that is not open
 * fails (109).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VTTY_VALUE 6       /* registration value of "/dev/vtty" (terminal) */
#define SRL_VALUE 2        /* registration value of the serial devices */
#define VTTY_LINE_MAX 80   /* characters after which a line is sent */
#define VTTY_LINE_BUF 96   /* bytes of a task's line buffer */
#define VTTY_READ_MAX 1400 /* bytes of one read request */
#define SRL_BAUD 19200u
#define SRL_PARAM 0x20u
#define STD_STREAM_BUF 1024u /* buffer of the output and error streams */

/* init_task's console set-up, in order: the agent's shared buffer, the
 * agent's ports, link and tasks, the system timer and
 * the agent's exception handlers 1-4, the device layer ("/", "/dev",
 * "/dev/null"), "/dev/vtty", the host file service reset, the standard
 * streams on "/dev/vtty", "/dev/srl0" and "/dev/srl1". Returns 0, or -1 when
 * a step failed (each failure is logged; the steps after it still run,
 * except within the device layer, which stops at its first failure). Task
 * context, once per boot. */
int init_console(void);

/* Registers "/dev/vtty" (value 6) and forgets every task's line context.
 * 0 or -1. */
int vtty_init(void);
/* Registers "/dev/srl0" and "/dev/srl1" (value 2), both closed. 0, or -1
 * when either fails. */
int srl_init(void);

/* The standard streams: descriptor-layer files with an output buffer. */
#define STD_IN 0
#define STD_OUT 1
#define STD_ERR 2

typedef struct std_stream {
  int fd;                /* -1 when closed */
  uint8_t line_buffered; /* a terminal: flushed at every LF */
  char* buf;             /* output buffer, NULL: unbuffered */
  uint32_t size;
  uint32_t fill;
} std_stream;

/* Closes the three streams without flushing (start of the stream set-up). */
void std_streams_init(void);
/* STD_IN, STD_OUT or STD_ERR; NULL for any other number. */
std_stream* std_stream_get(int which);
/* Closes the stream (flushing it) and opens path with an fopen mode ("r",
 * "r+", "w", "w+", "a", "a+"). 0, or -1 with errno (122 for a bad mode). */
int stream_reopen(std_stream* s, const char* path, const char* mode);
/* Gives the stream an output buffer of size bytes (0: unbuffered) from the
 * descriptor layer's heap, after flushing. 0 or -1 (errno 112). */
int stream_setbuf(std_stream* s, uint32_t size);
/* Buffered output: the count, or -1 when a flush failed. */
int stream_write(std_stream* s, const void* data, uint32_t n);
int stream_puts(std_stream* s, const char* text);
/* 0, or -1 when the file refused the buffered bytes (they are dropped). */
int stream_flush(std_stream* s);
/* Reads what the file gives (standard output is flushed first): the count
 * or -1. */
int stream_read(std_stream* s, void* buf, uint32_t n);

#ifdef __cplusplus
}
#endif
