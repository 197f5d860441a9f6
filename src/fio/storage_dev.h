// Storage bring-up and the storage task "stktask_func" (priority 51): the
// start-up sequence of the media, and the task that brings a medium up or
// down on each message (slot << 16 | event, event 1 inserted or look again,
// 2 removed) and reports storage events to the card manager.
//
// Slot order of the bring-up: D:, I:, E:, L:, C:, A:, G:; settle delays
// A: 850, D: 2000, G: 850 ms; the first D: message within 1500 ms of start
// waits until 1500 ms.
#pragma once

#include <stdint.h>

int storage_dev_init(void);
int ff_drive_table_init(void);

void stg_init(void);
/* 1 while a drive that the start-up brings up (A:, G:, D:, L:, those
 * enabled) has not been reported yet, ready or missing. */
int stg_bringup_pending(void);
/* 1 once the drive of the slot has been reported (ready, removed or
 * unavailable) since the start-up. */
int stg_slot_reported(int slot);
void fs_storage_bringup(void);
int fs_slot_enable(int slot, int value);
int fs_slot_enabled(int slot);
/* Task context. Stores a slot's enable word; with 0, a running poll timer
 * of the slot is deleted and the storage task asked to check the slot. */
void stk_slot_enable(int slot, uint32_t enable);
/* A slot's poll timer (cyclic handler, extended information = slot): asks
 * the storage task to check the slot. */
void stk_poll_cyc_handler(intptr_t slot);
/* Called by the bring-up right after the flash I/O interrupts are on; does
 * nothing on this board. */
void stg_bringup_hook(void);
int stg_fsi_sync_switch(void);
int stg_delay(int slot, uint32_t ms);

void stg_post_a_insert(void);
void stg_post_a_insert_isr(void);
void stg_post_a_remove(void);
void stg_post_a_remove_isr(void);
void stg_post_g_insert(void);
void stg_post_g_insert_isr(void);
void stg_post_g_remove(void);
void stg_post_g_remove_isr(void);
void stg_post_d_insert(void);
void stg_post_d_insert_isr(void);
void stg_post_d_remove(void);
void stg_post_d_remove_isr(void);
void stg_post_l_insert(void);
void stg_post_l_insert_isr(void);
void stg_post_l_remove(void);
void stg_post_l_remove_isr(void);
void stg_post_z_insert(void);
void stg_post_z_insert_isr(void);
void stg_post_z_remove(void);
void stg_post_z_remove_isr(void);
void stg_post_check(int slot);
/* Moves drive D: to card position 0 (the card slot) or 1 (the second
 * position of SD host 0): D:'s open files are dropped, its volume leaves
 * and the new position is brought up as an insertion. 0; -1 for another
 * position or for position 1 while drive L: has its card there. Task
 * context. */
int stg_switch_card(int position);
