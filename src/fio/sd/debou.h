// Card insert and eject debounce: the SD host's card-detect edges of D:
// (slot 3) and L: (slot 11) become at most one insert per minimum interval
// (1500 ms) and ejects confirmed after a delay (1500 ms), handed to the
// storage task. The task "debou_task" (priority 50) owns the timing; the
// handlers only post (slot << 16 | event, event 1 insert, 2 eject).
#pragma once

#include <stdint.h>

void debou_init(void);
// Interrupt context.
void debou_post_sd_insert_isr(void);
void debou_post_sd_eject_isr(void);
void debou_post_sdio_insert_isr(void);
void debou_post_sdio_eject_isr(void);
// Task context.
void debou_post_sdio_insert(void);
void debou_post_sdio_eject(void);
// Settings of slot 3 or 11 (other slots are ignored).
void debou_set_enable(int slot, int on);
void debou_set_debug(int slot, int on);
void debou_set_min_interval(int slot, uint32_t ms);
void debou_set_eject_delay(int slot, uint32_t ms);
