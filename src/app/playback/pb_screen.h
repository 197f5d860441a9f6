// The flows the movie and photo playback screens (pb_video, pb_image)
// share: the way back to the record screen's preview, the delete question
// and the routing of messages to it, the delete's reports and its end, the
// locked-card warning, the remote's repeat rule, the tap delay and the
// drag direction.
//
// Everything runs in the application main task, like the screens.
#pragma once

#include <stdint.h>

#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/screens/hxc_popup.h"

/* The drag words of the touch panel: a finger moved to show the next or
 * the previous file. */
#define PB_DRAG_NEXT 0xf0001003u
#define PB_DRAG_PREV 0xf0001004u

/* How a screen's delete is wired: its record and file list, its question,
 * the flags that mark the question and the running delete, the counters
 * of the running delete and what the screen does when the question
 * closes. */
typedef struct pb_delete_desc {
  uint32_t app_id;                                /* the screen's application record */
  uint32_t file_type;                             /* its DMF file list */
  HXC_POPUP* popup;                               /* the Yes / All / No question */
  uint32_t af_question, af_deleting;              /* aflags: question up, delete running */
  uint32_t gf_delete;                             /* gflags: question or delete */
  uint32_t gf_end;                                /* more gflags a delete's end clears */
  uint32_t* n_deleting;                           /* reports the running delete waits for */
  uint32_t* failed;                               /* removals of it that failed */
  const char* counter_name;                       /* the counter's name in the log */
  app_timer_handler_t pbar_timer;                 /* the processing bar's timer */
  void (*on_touch)(void);                         /* the screen's press callback */
  void (*osd_update)(void);                       /* the screen's OSD redraw */
  int (*on_pbar)(const void* pbar, uint32_t msg); /* the delete's report handler */
} PB_DELETE_DESC;

/* True (and "deleting..." logged) while a delete runs: the screens refuse
 * keys and touches then. */
bool pb_deleting(const PB_DELETE_DESC* d);
/* The files in the list; 0 when the database does not answer. */
int pb_file_count(uint32_t file_type);
/* The screen is the one in front. */
bool pb_is_current(uint32_t app_id);
/* The key sound. */
void pb_beep(void);

/* Nothing left to show: "no file" for a second, then the record screen's
 * preview. */
void pb_no_file_to_preview(void);
/* The record screen's preview after the quick review. */
void pb_quick_review_to_preview(void);

/* The player set-up of a screen's first start: the start flag is set only
 * once it succeeded, so a failed set-up is tried again at the next start.
 * 0, or -1 when the set-up failed. */
int pb_player_setup(app_record_t* r);
/* The touch callbacks of a screen coming to the front (button message 7)
 * or leaving it (nullptr, nullptr: button message 3). */
void pb_touch_callbacks(void (*press)(void), void (*drag)(uint32_t word));
/* The part of a screen's stop both screens share: the quick review ends,
 * the upload list is freed, the touch callbacks go, and a stop before the
 * screen was ready drops a pending question or delete. */
void pb_leave(const PB_DELETE_DESC* d);

/* Offers a message to the delete flow (question or running delete): true
 * when the flow consumed it; the OSD and the press callback come back
 * once the question has gone. */
bool pb_delete_flow(const PB_DELETE_DESC* d, uint32_t msg);
/* Puts the delete question up (all 1: about every file); nothing when it
 * is up already. */
void pb_ask_delete(const PB_DELETE_DESC* d, int all);
/* The question's flags cleared (its answers No and All). */
void pb_close_question(const PB_DELETE_DESC* d);
/* Takes an open question down (the Playback and Record keys). */
void pb_cancel_question(const PB_DELETE_DESC* d);
/* The processing bar up for a delete that starts. */
void pb_start_delete_indicator(const PB_DELETE_DESC* d);
/* The unprotected files of the list, those a bulk delete removes; with
 * unmark each of them loses its upload mark. */
uint32_t pb_count_unprotected(uint32_t file_type, bool unmark);
/* Ends a delete: the counter, the flags, the processing bar. */
void pb_end_delete(const PB_DELETE_DESC* d);
/* One report of a running delete (each removal reports once): -1 when msg
 * is no delete report, 1 while more reports are due, 0 when the delete has
 * ended (pb_end_delete done, a failure told for a second). *failed says
 * whether any removal failed. */
int pb_delete_report(const PB_DELETE_DESC* d, uint32_t msg, bool* failed);
/* A card removal while a delete runs: the delete ends (pb_end_delete) and
 * its failure is told for a second; the reports still due never come.
 * True when a delete was running. */
bool pb_delete_cut_by_removal(const PB_DELETE_DESC* d);
/* Ends a delete that could not start: the failure report is sent to the
 * screen so that the delete ends with its message. */
void pb_delete_not_started(const PB_DELETE_DESC* d);

/* The "CARD LOCKED" warning up with its sound and its blink timer; settle
 * waits a quarter second first (the delete key). */
void pb_show_card_locked(app_timer_handler_t blink, bool settle);

/* The remote's repeat rule: the first press acts (with the key sound when
 * beep_first), then every third repeat. */
bool pb_repeat_acts(uint32_t* counter, bool beep_first);
/* One tick of the tap delay: after three ticks the OSD is toggled; a delay
 * set to -1 (a drag) cancels it. */
void pb_tap_delay_tick(int tick, int32_t* delay, app_timer_handler_t self, void (*toggle)(void));
/* The drag word as the user meant it: next and previous swap while the
 * OSD is rotated. */
uint32_t pb_drag_word(uint32_t word);
