// The application's card handling: which storage is active, and what the
// applications are told when a medium comes or goes.
//
// The storage slots the application follows: the internal NAND storage
// (slot 0, drive A:), the SD card (3, D:), the SDIO card (11, L:) and slots
// 2, 4, 8, 9 and 10. Only one storage is active: the present slot that
// comes first in the order 3, 8, 4, 11, 2, 0. Its drive code (slot + 1) is
// gsSysCardStatus.cur_slot (0 none, -1 none usable); each tracked slot has
// a present flag (bit 0 present, bit 1 re-checked, bit 2 write test done)
// and a pending-insert flag, both reached through sys_status_field_ref. The
// medium state, write protection, the firmware card and the
// format-parameter warning live in gsSysStatus.
//
// Contexts: app_card_insert runs in the "app_IOMGR_handler" task; removal,
// the message flags, the format check and app_format_drive in the
// application main task; app_card_listener in the card manager's task.
#pragma once

#include <stdint.h>

/* Card message flags (cleared at the start of every insertion). */
#define APP_CARD_MSG_STATE 0x1u     /* the card state changed: HMSG_CARD_STATE */
#define APP_CARD_MSG_FW_UPDATE 0x2u /* a firmware file was found: HMSG_FW_UPDATE */
#define APP_CARD_MSG_FORMAT 0x4u    /* format parameters not the recommended ones */

/* Medium states of gsSysStatus.medium_state besides the file-system type. */
#define APP_MEDIUM_INVALID_CARD 0xfeu
#define APP_MEDIUM_INVALID_FORMAT 0xfdu

/* Results of app_card_insert and app_card_check_format. */
#define APP_CARD_NOT_FORMATTED -2
#define APP_CARD_NO_CARD -3
#define APP_CARD_NO_SPACE -4
#define APP_CARD_RECORDER_BUSY -5
#define APP_CARD_GONE -6
#define APP_CARD_NOT_MEMORY -7
#define APP_CARD_DB_INIT -8
#define APP_CARD_INVALID -9
#define APP_CARD_UNSUPPORTED -10
#define APP_CARD_WRITE_PROTECTED -11

#define APP_CARD_FW_FILE u"vireofwh.bin"
#define APP_CARD_PCSW_FILE u"D:\\dvpcsw.iso"
#define APP_CARD_CAL_FILE u"l:\\cal.txt"
#define APP_CARD_MIN_INTERNAL 8388608u /* bytes */
#define APP_CARD_RESERVE_KB 12288u
#define APP_INTERNAL_FORMAT "FAT16,spc=64"

#ifdef __cplusplus
extern "C" {
#endif

/* Insertion handling of a slot: 0 when done or nothing to do; -6 untracked
 * slot or medium gone, -9 invalid card, -8 media database initialising, -7
 * not a memory card, -3 internal storage too small, -2 not formatted, -10
 * unsupported format, or the drive check's failure code. */
int app_card_insert(int slot);
/* Removal handling: -6 untracked slot; else 0 or the drive code whose
 * insertion was posted again (the fallback storage). */
int app_card_remove(int slot);
/* printk "app_card_process_msg_flags: 0x%x", then HMSG_CARD_STATE,
 * HMSG_FW_UPDATE and HMSG_OPTI_FORMAT_PARAM for bits 0, 1, 2. 0. */
int app_card_process_msg_flags(void);
/* The current card message flags (tests and the main loop's log). */
uint32_t app_card_msg_flags(void);
/* Readiness of the active storage for an operation: flags 1 (space for a
 * recording or capture), 2 (recorder check), 4 (writing) or 0, with 0x80
 * added to re-read the medium first (its file system and write
 * protection as they are now). 0 ready; -1 no active storage, -2 not
 * formatted, -9 invalid card, -10 unsupported format, -11 write-protected,
 * -4 less than 12 MB free, -5 the recorder refused. */
int app_card_check_format(uint32_t flags);
/* Formats the active storage through the asynchronous operation manager
 * (A: with "FAT16,spc=64", any other drive with the defaults). 0 posted;
 * -1 refused while a record of the chain is busy, no active storage, or
 * the manager did not take it. */
int app_format_drive(void);
/* The card manager's listener: posts 0xf2000000 + slot * 256 + event. */
void app_card_listener(int slot, int event);
/* Clears the slot's present flag and reads its status: a medium present
 * sets bit 1 of the flag, card_act -1 and posts the slot's insertion word.
 * 0, the card manager's error, or -1 for an untracked slot. */
int app_card_recheck(int slot);
/* After a computer used the drive (mass storage): the drive check of
 * drive_check_and_set_root (the write test once per volume, the
 * middleware's root drive), then the drive's slot is the active storage.
 * 0; -1 the drive is not usable; -2 the middleware refused the root drive. */
int app_drive_recheck(int letter);
/* 1 when the PC-software drive (G:, the slot PCSW_SLOT) holds a medium
 * with a volume, else 0. */
int app_pcsw_check(void);
/* 1 when the slot's present flag is set (the storage is usable), else 0. */
int app_card_slot_usable(int slot);
/* 1 for 0xf2000001, 2 for 0xf2000201, 6 for 0xf2000301, 4 for
 * 0xf2000401, 5 for 0xf2000801, 3 for 0xf2000b01, 0 otherwise. */
int app_card_insert_index(uint32_t word);
/* Switches the card manager's own detection of slots 3, 0 and 6 off. */
void app_card_disable_autodetect(void);
/* For app_do_blocked: the first present slot in the order with a waiting
 * insertion is inserted now. */
void app_card_do_pending(void);
/* The mass-storage side's slot scan: clears out[s] for the first slot s of
 * the 13-entry list whose byte in present[] is set (and out[6] too when
 * that slot is 0 and present[6] is set). The slot cleared, or -1. */
int app_card_slot_scan(const uint8_t* present, const uint8_t* list, uint8_t* out);

/* What a card's change asks of the screens above, handed over at start-up
 * (src/init; NULL, or a NULL hook, does nothing): rec_card_change tells the
 * record screen (while it is current) that the card changed, storage_icon
 * shows (1) the preview's storage icon, calib_script starts the calibration
 * script's countdown (a card holding "X:\cal.txt" seen by the record
 * application). */
typedef struct app_card_hooks {
  void (*rec_card_change)(void);
  void (*storage_icon)(int show);
  int (*calib_script)(void);
} app_card_hooks_t;
void app_card_set_hooks(const app_card_hooks_t* hooks);

#ifdef __cplusplus
}
#endif
