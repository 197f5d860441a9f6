/*
 * What the PictBridge kit needs of the platform: memory, the tasks of its
 * still-image-class layer, mailbox messages between its tasks (also from
 * handler context), one alarm, two semaphores, the capability kinds to
 * ask the printer for, the list of pictures to offer and the files behind
 * them. The firmware supplies all of these (src/usb).
 *
 * Results are 0 or a kit error code (0x0210XXXX of the system layer,
 * 0x0810070b for a task the kernel refuses).
 */
#pragma once

#include <stdint.h>

#include "kit/kernel/include/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SIC task indexes. */
#define PB_SIC_INTR 0u
#define PB_SIC_SEND 1u
#define PB_SIC_BULK 2u
#define PB_SIC_MNG 3u
#define PB_SIC_CTRL 4u
#define PB_SIC_TASKS 5u

/* Kit task indexes, each with its mailbox: the event sender, the DPS
 * manager's answers (and the alarm's time-out record), the DPS manager's
 * requests. */
#define PD_TASK_EVENT 0u
#define PD_TASK_ANSWER 2u
#define PD_TASK_MANAGER 3u
#define PD_KIT_TASKS 4u

/* The time-out record's first word, as the alarm posts it. */
#define PD_MSG_TIMEOUT 0x30000000u

/* The kit's tables the port writes and sends to. */
extern int16_t pd_kit_tasks[PD_KIT_TASKS];
extern int16_t pd_kit_mailboxes[PD_KIT_TASKS];

/* A mailbox message: the kernel's header and one word. The receiver owns
 * it and gives it back with pb_mem_free. */
typedef struct pd_msg {
  T_MSG header;
  uint32_t word;
} pd_msg;

/* A task as the kit asks for it. */
typedef struct pb_task_block {
  void (*entry)(VP_INT);
  uint32_t stack_size;
  void* stack;
  uint32_t priority;
  VP_INT exinf;
} pb_task_block;

void* pb_mem_alloc(uint32_t size);
void pb_mem_free(void* block);
uint32_t SICSYS_CreateTask(uint32_t index, uint32_t kit_slot, const pb_task_block* block);
uint32_t SICSYS_TerminateTask(uint32_t index, uint32_t kit_slot);
uint32_t SYS_SendMessage(uint32_t kit_task, uint32_t word);
uint32_t ISYS_SendMessage(uint32_t kit_task, uint32_t word);
/* The forwarding task of ISYS_SendMessage: started with the kit, ended by
 * its end bit. */
uint32_t SYS_StartForwarder(void);
void SYS_StopForwarder(void);
uint32_t SYS_StartAlarm(int16_t* id);
uint32_t SYS_StopAlarm(int16_t id);
/* The two binary semaphores (which: 0 or 1), made with count 1. */
uint32_t SYS_CreateSem(uint32_t which);
uint32_t SYS_DeleteSem(uint32_t which);
uint32_t SYS_WaitSem(uint32_t which);
uint32_t SYS_SignalSem(uint32_t which);
uint32_t pb_capability_mask(uint16_t* mask);

/* The pictures to offer, in order (8-bit paths). */
const char* pb_image_list_first(void);
const char* pb_image_list_next(void);

/* Files behind the objects: open for reading (NULL when it cannot be
 * opened), read (bytes read, -1 on failure), seek from the start, size,
 * close. */
void* pb_file_open(const char* path);
int32_t pb_file_read(void* file, void* buf, uint32_t n);
int pb_file_seek(void* file, uint32_t offset);
int32_t pb_file_size(void* file);
void pb_file_close(void* file);

#ifdef __cplusplus
}
#endif
