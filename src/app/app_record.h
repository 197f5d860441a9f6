// The application records and mode switching, the application message
// dispatch and the application timers.
//
// The minimal form until the application framework exists: the record
// table (filled by the applications that exist, app_record_set), the
// current record, App_Change_Mode with the busy refusal and the push,
// replace and pop of the record chain, app_do_blocked for a refused mode
// change, the dispatch of one message word to the timers or the current
// record, and the timer classes' handler lists. The main loop does not
// read the queue yet (tests hand words to app_msg_dispatch), the timer
// classes start no cyclic handler (timer words are dispatched like other
// words), and preferences are not saved around a switch.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Framework flags of a record's gflags word. */
#define APP_GFLAG_BUSY 0x1u
#define AFLAGS_INIT 0x2u
#define AFLAGS_START 0x4u
#define APP_GFLAG_COVER 0x8u
#define APP_GFLAG_ACTIVE 0x40u
#define APP_GFLAG_BUSY_OP 0x80u
#define AFLAGS_READY 0x100u

/* Record table indices. */
#define APP_MAIN 0
#define APP_BOOT 1
#define APP_CHARGE 2
#define APP_FWUPDATE 3
#define APP_REC 4
#define APP_RECORDS 16

/* Messages of the framework. */
#define HMSG_ASYNC_OPR_FINISH 0xc1000000u
#define HMSG_ASYNC_OPR_FAILED 0xc1000001u
#define HMSG_CARD_REMOVED_CUR 0xf0010001u /* the card of the current drive was removed */
#define HMSG_BLOCK_MODE_CHANGE 0xf0020001u
#define HMSG_CARD_STATE 0xf0020003u
#define HMSG_CARD_NONE 0xf0020004u /* no card left */
#define HMSG_FW_UPDATE 0xf3000003u
#define HMSG_TIMER_BASE 0xf8000000u /* + timer class */

typedef struct app_record_t {
  uint32_t id;
  uint32_t tier; /* 0 main, 1 full-screen application, 2 menu, 3 dialog */
  uint32_t parent;
  uint32_t previous;
  uint32_t child;
  uint32_t gflags;
  uint32_t aflags;
  int (*on_message)(uint32_t msg);
  int (*change_mode)(int index);
  int (*start)(void);
  int (*stop)(void);
} app_record_t;

/* Puts a record into the table at its id (NULL clears the place). */
void app_record_set(int index, app_record_t* rec);
app_record_t* app_record_get(int index);
/* The current record (NULL while the table has none at the index). */
app_record_t* GET_CURR_APP(void);
int app_get_cur_index(void);
/* Makes index current without starting or stopping anything (start-up). */
void app_set_cur_index(int index);
/* Empties the table, index 0 current, nothing remembered. */
void app_record_reset(void);

/* Logs "App_Change_Mode(%d)". While a record of the chain is busy, a
 * switch to a record of the same or a lower tier without AFLAGS_READY is
 * refused: it is remembered in BlockModeChanged and the current record is
 * given HMSG_BLOCK_MODE_CHANGE. 0, -1 for an index without a record. */
int App_Change_Mode(int index);
/* Carries out a remembered mode change once nothing is busy: -1 still
 * busy, 1 switched, 0 nothing remembered. */
int app_do_blocked(void);

/* Hands one message word to its handler: a timer word (HMSG_TIMER_BASE +
 * class) to every handler of the class with 1, HMSG_FW_UPDATE switches to
 * the firmware-update application, anything else to the current record's
 * on_message. The handler's answer; -1 when nobody takes the word. */
int app_msg_dispatch(uint32_t word);

/* Adds a handler to a timer class (0-7): 0, -1 for a bad class or no
 * handler; a handler already there logs "timer_handler already active!!"
 * and is not added again. */
int app_timer_register(int cls, void (*handler)(int event));
/* Removes a handler and calls it once with 2: 0, -1 for a bad class, no
 * handler or a class without handlers ("no timer_handler actived!" when
 * the handler was not there). */
int app_timer_unregister(int cls, void (*handler)(int event));
/* Handlers registered in a class (0 for a bad class). */
int app_timer_count(int cls);

#ifdef __cplusplus
}
#endif
