// The application message queue: one kernel data queue of 128 one-word
// entries through which every key, touch, timer, card, cable and middleware
// event reaches the application main loop (app_main.h), and the names of
// the message word families.
//
// Contexts: app_msg_send from tasks (forced send: a full queue loses its
// oldest word, the sender never blocks) and from interrupt and cyclic
// handlers (the interrupt-context send); only the main loop receives.
#pragma once

#include <stdint.h>

#include "src/base/key_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message words (app_msg). */
#define HMSG_KEY_DOWN 0xf0000000u /* + key code (HXC_KEY_*) */
#define HMSG_KEY_UP 0xf0000800u   /* + key code (HXC_KEY_*) */
#define HMSG_TOUCH_PEN 0xf0001000u
#define HMSG_CARD_REMOVED_CUR 0xf0010001u /* the card of the current drive was removed */
#define HMSG_BLOCK_MODE_CHANGE 0xf0020001u
#define HMSG_CARD_STATE 0xf0020003u
#define HMSG_CARD_NONE 0xf0020004u /* no card left */
#define HMSG_AV_JACK_IN 0xf1000000u
#define HMSG_AV_JACK_OUT 0xf1000001u
#define HMSG_HDMI_IN 0xf100000au
#define HMSG_HDMI_OUT 0xf100000bu
#define HMSG_CARD_EVENT 0xf2000000u /* + slot * 256 + event (1 inserted, 2 removed) */
#define HMSG_CARD_INSERTED 1u
#define HMSG_CARD_REMOVED 2u
#define HMSG_CARD_WORD(slot, event) (HMSG_CARD_EVENT + (slot)*256u + (event))
#define HMSG_OPTI_FORMAT_PARAM 0xf2000005u
#define HMSG_FW_UPDATE 0xf3000003u
#define HMSG_STAMP_LOGO 0xf5000004u
#define HMSG_STAMP_DEBUG 0xf5000005u
#define HMSG_CALIB_LOAD_ALL 0xf500001bu
#define HMSG_INIT_DONE 0xf500001cu
#define HMSG_INIT_POST_DONE 0xf500001du
#define HMSG_TOUCHCALI_START 0xf5000030u /* the touch calibration screens, run by the application task */
#define HMSG_TIMER 0xf8000000u           /* + timer class */
#define HMSG_TIMER_BASE HMSG_TIMER
#define HMSG_USB_DISCONNECT 0xe1000000u
#define HMSG_USB_DETECT_CONNECT 0xe1000001u
#define HMSG_USB_ADAPTER_REMOVED 0xe1000003u /* handled as HMSG_USB_DISCONNECT */
#define HMSG_ASYNC_DONE 0xc1000000u
#define HMSG_ASYNC_OPR_FINISH HMSG_ASYNC_DONE
#define HMSG_ASYNC_OPR_FAILED 0xc1000001u
#define HMSG_FILE_EXISTS 0xc1000002u
#define HMSG_STORAGE_IO_ERROR 0xc100000cu /* a storage write failed */
#define HMSG_STORAGE_BUSY 0xc100000du     /* the storage is busy (a database refresh started) */
#define HMSG_STORAGE_IDLE 0xc100000eu     /* the storage is idle again */
#define HMSG_DCF_REFRESHED HMSG_STORAGE_IDLE
#define HMSG_CARD_INSERT_DONE 0xc1000012u
#define HMSG_ABNORMAL_TERMINATION 0xb400000bu

#define APP_MSG_QUEUE_ENTRIES 128u

/* Task context, once (module start-up): creates the application queue
 * (its 512-byte area from memory pool 1, or the kernel's memory when the
 * pool has no room), the timer classes' cyclic table and its semaphore, and
 * the direct key handler's state (app_button_init). 0, or the kernel's
 * error of the queue's creation. */
int app_msg_init(void);
/* Any context: posts one word (fsnd_dtq in a task, ifsnd_dtq in a
 * handler). The kernel's result; E_NOEXS before app_msg_init. */
int app_msg_send(uint32_t word);
/* Task context, blocking: the next word. The kernel's result. */
int app_msg_receive(uint32_t* word);
/* As app_msg_receive with a time-out in ms (E_TMOUT when none came). */
int app_msg_receive_timeout(uint32_t* word, int32_t ms);
/* The queue's id (0 before app_msg_init). */
int16_t app_msg_queue_id(void);

/* A watch on every posted word, for the tests of the layers that post (the
 * observer runs in the poster's context; NULL removes it). */
typedef void (*app_msg_observer_fn)(uint32_t word);
void app_msg_set_observer(app_msg_observer_fn fn);
/* What app_msg_init sets up besides the queue and the timers: the key
 * input's direct handler (app_button_init), which the key layer hands over
 * at the program's load. NULL: nothing more. */
void app_msg_set_init_hook(void (*hook)(void));
/* The message-hook word: a handler the main loop calls with every word it
 * has dispatched (the DRAM tuner's watch of the player's end of stream);
 * NULL none. */
typedef void (*app_msg_hook_fn)(uint32_t word);
void app_msg_set_hook(app_msg_hook_fn fn);
app_msg_hook_fn app_msg_get_hook(void);

#ifdef __cplusplus
}
#endif
