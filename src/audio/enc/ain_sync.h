/*
 * What the audio input offers the audio/video synchronisation of a
 * recording (the A/V sync and VDSP monitors): its sample rate (the rate
 * word), dropping samples (counted only while the input's adjustment is
 * on), the drops still pending, adding samples, and a notifier whose event
 * 1 stops and event 2 restarts the watch of whoever registered.
 *
 * Task context. The notifier keeps AIN_SYNC_NOTIFIERS records.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AIN_SYNC_NOTIFIERS 4u
#define AIN_SYNC_EV_STOP 1u
#define AIN_SYNC_EV_START 2u

/* {function of event 1, enabled, function of event 2, enabled}. */
typedef struct ain_sync_notifier {
  void (*on_stop)(void);
  uint32_t stop_enabled;
  void (*on_start)(void);
  uint32_t start_enabled;
} ain_sync_notifier;

typedef struct ain_sync_ops_t {
  uint32_t (*rate)(void);
  void (*drop)(uint32_t n);
  void (*pending_drops)(uint32_t* out);
  void (*add)(uint32_t n);
  /* 0; -1 when all records are taken or rec is NULL (a record already
   * registered is kept once). */
  int (*register_notifier)(const ain_sync_notifier* rec);
} ain_sync_ops_t;

extern const ain_sync_ops_t ain_sync_ops;

/* Calls, for every registered record whose function of that event is
 * enabled, the function of event 1 or 2; other events do nothing. */
void ain_sync_notify(uint32_t event);
/* Forgets every record (a boot of the simulated machine). */
void ain_sync_reset(void);

#ifdef __cplusplus
}
#endif
