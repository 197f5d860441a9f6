/*
 * The audio framework's event callback list: up to four functions called
 * with (event, p1, p2) whenever an audio event is raised. Events:
 * 0xa1000000 a test command arrived (the application test task).
 *
 * Only the callback list of the audio control interface is here so far.
 * Task context; the list takes no lock (callbacks register at start-up).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_EVENT_SLOTS 4
#define AUDIO_EVENT_TEST_CMD 0xa1000000u

typedef void (*audio_event_fn)(uint32_t event, uint32_t p1, uint32_t p2);

/* Stores fn in the first free slot: 0; -1 when all four are taken or fn is
 * NULL. The list is cleared on its first use. */
int audio_event_register(audio_event_fn fn);
/* Empties the slot holding fn: 0; -1 when fn is not in the list. */
int audio_event_unregister(audio_event_fn fn);
/* Calls every registered function in slot order with (event, p1, p2): 0. */
int audio_event_notify(uint32_t event, uint32_t p1, uint32_t p2);
/* The same call under the name the player's test task uses. */
int aud_event_notify(uint32_t event, uint32_t p1, uint32_t p2);
/* Forgets every callback (a boot of the simulated machine, where static
 * storage keeps its contents across a power cycle). */
void audio_event_reset(void);

#ifdef __cplusplus
}
#endif
