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

typedef struct app_card_seen {
  int arg; /* the last call's argument */
  uint32_t count;
} APP_CARD_SEEN;
const APP_CARD_SEEN* app_card_seen(void);
void app_card_reset(void);

#ifdef __cplusplus
}
#endif
