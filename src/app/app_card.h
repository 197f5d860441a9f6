// The application's card handling: insertion and removal of storage.
//
// The minimal form until the application framework's card handling
// exists: app_card_insert only remembers that it ran and with what (the
// disc-image copy, the firmware-file look-up and the drive check are not
// called from here yet).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the card-insert handling for the argument. 0. */
int app_card_insert(int arg);
/* The removal of a slot's medium (logged); 0. */
int app_card_remove(int slot);
/* Switches the card manager's own insertion handling off (logged). */
void app_card_disable_autodetect(void);
/* Takes up the card state after an insertion (logged). */
int app_card_process_msg_flags(void);
/* For app_do_blocked: the highest-priority present slot (3, 8, 4, 11, 2,
 * 0) with a waiting insertion is inserted now. */
void app_card_do_pending(void);

/* Starts the format of the active storage through the asynchronous
 * operation manager (operation 0xc1001004 on "<letter>:"); the outcome
 * arrives as HMSG_ASYNC_OPR_FINISH or HMSG_ASYNC_OPR_FAILED. -1, nothing
 * started, when no storage is active, when a record of the chain is busy
 * with both kinds of work or when the manager refuses the request. */
int app_format_drive(void);
/* Readiness of the active storage (flags 0x80: re-read the medium first):
 * 0 when a storage is active, -1 otherwise (the space checks and the
 * re-read of the file-system type are not there yet). */
int app_card_check_format(int flags);

typedef struct app_card_seen {
  int arg; /* the last call's argument */
  uint32_t count;
} APP_CARD_SEEN;
const APP_CARD_SEEN* app_card_seen(void);
void app_card_reset(void);

#ifdef __cplusplus
}
#endif
