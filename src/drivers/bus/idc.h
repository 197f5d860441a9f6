/*
 * The I2C (IDC) bus master: two controllers (0 at 0xd9003000 on line 19,
 * 1 at 0xd9007000 on line 36) presented as three bus numbers:
 *   0  controller 0, GPIO pin 36 as a software pin (afsel bit cleared),
 *   2  controller 0, pin 36 on its hardware function (afsel bit set),
 *   1  controller 1 (pins untouched).
 *
 * One call makes a whole transaction: start, device address, optional
 * register sub-address, repeated start for reads, data, stop. Every byte
 * is interrupt-paced: the driver writes a command and waits (1000 ms) on
 * the controller's event flag, which the controller's interrupt sets. A
 * device that does not acknowledge leaves its byte incomplete: the driver
 * prints "IDC bus failure", ends the transaction with a stop and returns
 * IDC_ERR_BUS.
 *
 * Device addresses are in 8-bit form (address << 1, R/W in bit 0); a read
 * takes the read form and uses address - 1 for its write phase. A 10-bit
 * address is sent as 0xF0 | ((address >> 8) & 7) and then address & 0xff.
 * Data are arrays of u16: 8-bit units use the low byte of each element,
 * 16-bit units travel high byte first.
 *
 * Transfer types: see IDC_TYPE_*; bits per type: 7- or 10-bit address,
 * no, 8-bit or 16-bit sub-address, 8- or 16-bit data unit.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IDC_CONTROLLERS 2u
#define IDC_BUSES 3u

/* Transfer types: address width, sub-address width, data unit. */
#define IDC_TYPE_A7_NOSUB_D8 0
#define IDC_TYPE_A7_NOSUB_D16 1
#define IDC_TYPE_A7_SUB8_D8 2
#define IDC_TYPE_A7_SUB8_D16 3
#define IDC_TYPE_A7_SUB16_D8 4
#define IDC_TYPE_A7_SUB16_D16 5
#define IDC_TYPE_A10_NOSUB_D8 6
#define IDC_TYPE_A10_NOSUB_D16 7
#define IDC_TYPE_A10_SUB8_D8 8
#define IDC_TYPE_A10_SUB8_D16 9
#define IDC_TYPE_A10_SUB16_D8 10
#define IDC_TYPE_A10_SUB16_D16 11
#define IDC_TYPE_COUNT 12

/* Speed modes (the prescaler is APB / 400,000 - 1, APB / 1,600,000 - 1,
 * APB / 40,000 - 1). */
#define IDC_SPEED_NORMAL 1
#define IDC_SPEED_FAST 2
#define IDC_SPEED_SLOW 0

/* Results. */
#define IDC_OK 0
#define IDC_ERR_ARG (-1) /* bad bus, controller, type, or a NULL buffer */
#define IDC_ERR_BUS (-2) /* a byte did not complete within 1000 ms */

/* Per-byte completion time-out. */
#define IDC_BYTE_TIMEOUT_MS 1000

/* The controller FIFO of idc_write_fifo. */
#define IDC_FIFO_SIZE 63u

typedef struct idc_ctrl {
  ID sem;        /* serialises transactions (count 1, maximum 1) */
  ID flg;        /* auto-clear; bit 0 set by the controller's interrupt */
  uint8_t speed; /* speed mode */
} IDC_CTRL;

/* Task context, once at start-up: semaphores and event flags, interrupt
 * handlers on lines 19 and 36 (rising edge), both controllers enabled in
 * speed mode 1, and the clock-change callback (core clock). Returns 0, or
 * a negative kernel or request_irq code when a step failed (the later
 * steps still run). */
int idc_init(void);

/* Task context. Programs controller 0 or 1's prescaler for the mode from
 * the current APB clock and remembers the mode. 0, or IDC_ERR_ARG for a
 * controller other than 0 and 1. */
int idc_set_speed(uint32_t controller, uint8_t mode);
/* The stored speed mode, or IDC_ERR_ARG for a bad controller. */
int idc_get_speed(uint32_t controller);

/* Task context, blocking (one transaction under the controller's
 * semaphore; each byte waits up to 1000 ms). Types 0, 1, 6 and 7 send no
 * sub-address even when one is passed. count units of data. Return
 * IDC_OK, IDC_ERR_ARG (nothing sent), or IDC_ERR_BUS (the transaction was
 * ended with a stop at the failed byte; a read buffer holds what arrived
 * before it). */
int idc_write(uint32_t bus, uint8_t type, uint16_t address, uint16_t subaddress, const uint16_t* data, uint32_t count);
int idc_read(uint32_t bus, uint8_t type, uint16_t address, uint16_t subaddress, uint16_t* data, uint32_t count);
/* A read with the caller's (read form) address at the start, no
 * sub-address, count units in the type's unit size. */
int idc_read_raw(uint32_t bus, uint8_t type, uint16_t address, uint16_t* data, uint32_t count);

/* Task context, blocking. E-DDC read: in speed mode 1 for its duration,
 * writes segment to address 0x60, offset to 0xA0, reads count bytes from
 * 0xA1 (one byte in the low half of each 16-bit cell, the high half 0),
 * stops and restores the previous speed mode. A sink without a segment
 * pointer may leave segment 0's pointer byte unacknowledged; that is not a
 * failure. IDC_OK, IDC_ERR_ARG or IDC_ERR_BUS. */
int idc_ddc_read(uint32_t bus, uint8_t segment, uint8_t offset, uint16_t* cells, uint32_t count);

/* Task context, blocking. A write paced by the controller FIFO (63 bytes):
 * the address and sub-address bytes and then chunks of data (61 bytes
 * less the header in the first chunk, 62 later; 16-bit units whole).
 * Results as idc_write. */
int idc_write_fifo(uint32_t bus, uint8_t type, uint16_t address, uint16_t subaddress, const uint16_t* data,
                   uint32_t count);

/* Clock-change callback (task context): both controllers disabled,
 * prescalers reprogrammed from their stored modes, enabled again. Takes
 * no semaphore. */
void idc_clock_changed(void* arg, uint32_t event, uint32_t value);

/* The interrupt handlers: set the controller's flag, acknowledge the line. */
void idc_isr(uintptr_t controller);

/* Read-only view of a controller's record (NULL for a bad controller). */
const IDC_CTRL* idc_ctrl_info(uint32_t controller);

#ifdef __cplusplus
}
#endif
