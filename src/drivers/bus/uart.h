/*
 * UART serial driver: the two 16550-style ports (0 at 0xd9005000 on line 9,
 * the console; 1 at 0xd901f000 on line 25), both at 115200 baud 8N1.
 *
 * Receive is interrupt-driven, one byte per interrupt, into a 1024-byte ring
 * per port (at most 1023 unread bytes: a full ring drops its oldest byte;
 * before that, with 64 bytes of room left, the driver drops RTS until the
 * ring is down to half, so a sender that honours RTS loses nothing; the
 * console raises RTS at start-up);
 * every received byte also goes to up to eight registered callbacks, called
 * at task level by the peripheral task. Transmit polls the line status.
 *
 * The console: uart_init plugs uart_console_write (uart_write on port 0)
 * into the kernel log as its output, so the print daemon and printk_flush
 * reach port 0. Device files ("/dev/vtty") read with uart_read or
 * uart_getc and write with uart_puts/uart_putc.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UART_PORT_COUNT 2
#define UART_CONSOLE 0
#define UART_RING_SIZE 1024u
#define UART_RX_CALLBACKS 8
#define UART_BAUD 115200u

/* Flow-control modes. */
#define UART_FLOW_NONE 0
#define UART_FLOW_HW 1
#define UART_FLOW_RTS 2 /* driver-paced RTS */

typedef void (*uart_rx_fn)(uint32_t byte);

typedef struct uart_port {
  uart_rx_fn rx_cb[UART_RX_CALLBACKS];
  uint8_t ring[UART_RING_SIZE];
  uint32_t rd;
  uint32_t wr;
  int16_t rx_flag; /* set by the handler for every byte (auto-clear) */
  int16_t mutex;
  uint8_t flow;
  int16_t msr_flag; /* port 1: CTS changes in driver-paced RTS mode */
} UART_PORT;

/* Task context, once: both ports at 115200 8N1 with receive interrupts,
 * and the console output of the kernel log plugged into port 0. */
void uart_init(void);

/* Any context: programs the divisor from the UART clock and the line
 * format. parity 0 none, 1 even, 2 odd; data_bits 5-8; stop_bits 1 or 2.
 * Returns 0, or -1 for a bad port, baud 0 or data bits out of range. */
int uart_set_format(int port, uint32_t baud, int parity, int data_bits, int stop_bits);
int uart_set_8n1(int port, uint32_t baud);
int uart_set_7e1(int port, uint32_t baud);

/* Task context (serialised on the port's mutex): send bytes, polling. */
void uart_putc(int port, int byte);
void uart_puts(int port, const char* text);
/* Any context, no mutex (the print daemon and fatal paths); returns n. */
int uart_write(int port, const void* data, uint32_t n);
/* The kernel log's output hook: uart_write on the console port. */
void uart_console_write(const char* s, unsigned n);

/* Task context. Next received byte, waiting for ever; -1 for a bad port or
 * a failed wait. */
int uart_getc(int port);
/* The same, waiting at most ms (TMO_FEVR for ever); -1 on time-out. */
int uart_getc_timeout(int port, TMO ms);
/* Task context. Waits (at most tmo) for one byte, then takes up to len
 * bytes that have arrived. Returns the count, 0 when len is 0, -1 on
 * time-out or a bad port. */
int uart_read(int port, void* buf, uint32_t len, TMO tmo);
/* Any context: unread bytes in the ring. */
int uart_rx_pending(int port);

/* Task context: line input with optional echo. Returns the count (CR or LF
 * ends the line, "\r\n" echoed), the byte itself when a byte >= 0x80 ends
 * it, or 1 for Ctrl-C (buffer "\n"). Backspace removes one character
 * ("\b \b"). The buffer is always NUL-terminated when size > 0. */
int uart_gets(int port, char* buffer, int size, int echo);

/* Receive callbacks: add takes the first free slot of eight (0, or -1 when
 * none is free or the port is bad); remove clears every slot holding fn. */
int uart_add_rx_callback(int port, uart_rx_fn fn);
void uart_remove_rx_callback(int port, uart_rx_fn fn);

/* The kernel's channel services over the same ports: uart_read_byte is
 * uart_getc (waits for ever; -1 for a bad channel), uart_add_rx_hook and
 * uart_remove_rx_hook are uart_add_rx_callback and uart_remove_rx_callback
 * (a hook is called with every byte received, at task level; add: 0, or -1
 * when all eight slots are taken). Channel 0 is the console. */
int uart_read_byte(int channel);
int uart_add_rx_hook(int channel, uart_rx_fn fn);
void uart_remove_rx_hook(int channel, uart_rx_fn fn);

/* Flow control. set: -1 bad port, -2 bad mode (nothing changed), 0. */
int uart_set_flow(int port, int mode);
int uart_get_flow(int port, int* mode);

/* The interrupt handlers of ports 0 and 1. */
void uart_isr0(uintptr_t arg);
void uart_isr1(uintptr_t arg);

/* The port's record (NULL for a bad port), for the diagnostics and tests. */
const UART_PORT* uart_port_info(int port);

#ifdef __cplusplus
}
#endif
