/*
 * ADC sampling.
 *
 * The converter (0xd900d000) delivers four 10-bit channels (0-1023)
 * continuously. Callers read a channel at any time; a sampling task ("adc",
 * priority 16), woken every 5 ms by a cyclic handler, reports changes to up
 * to eight watchers through peri_task and fills the ring buffers of
 * collection clients, waking each once it has gathered its target count.
 */
#pragma once

#include <stdint.h>

#include "src/drivers/peri_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ADC_CHANNELS 4u
#define ADC_WATCHERS 8u
#define ADC_MAX_VALUE 1023u
#define ADC_TASK_PRI 16
#define ADC_TASK_STACK 8192u
#define ADC_DEFAULT_PERIOD_MS 5u

/* A watcher: fn(mask, v0, v1, v2, v3) for the channels whose value moved by
 * at least their threshold since the previous sample; threshold 0 ignores
 * the channel. */
typedef struct adc_watcher {
  peri_adc_fn fn;
  uint32_t threshold[ADC_CHANNELS];
} ADC_WATCHER;

/* A collection client's buffers: one ring per channel (NULL: not collected). */
typedef struct adc_collect_chan {
  uint16_t* buf;
  uint32_t size;
  uint32_t wr;
  uint32_t spare;
} ADC_COLLECT_CHAN;
typedef struct adc_collect {
  ADC_COLLECT_CHAN ch[ADC_CHANNELS];
} ADC_COLLECT;

/* Task context. The first call sets up the task, flag and cyclic handler;
 * every call powers the converter up when needed and starts sampling.
 * 0, or -1 when the converter does not report ready within 100 ms
 * ("adc: converter not ready"; sampling is then not started). */
int adc_init(void);
/* Task context: stops sampling and powers the converter down. */
void adc_stop(void);
/* Any context. 0 with the value stored, -1 when conversion is off (or the
 * channel is not 0-3). */
int adc_read_channel(uint32_t ch, uint32_t* value);
int adc_read_all(uint32_t values[ADC_CHANNELS]);
/* Task context: a new sampling period (0 stops periodic sampling). 0 or -1. */
int adc_set_period(uint32_t ms);
/* Task context. add: 0, -1 (NULL or eight in use); remove: the slot of the
 * watcher's function. */
int adc_add_watcher(const ADC_WATCHER* watcher);
void adc_remove_watcher(const ADC_WATCHER* watcher);
/* Task context. add: 0, or -1 when pool 1 has no block or no flag can be
 * made; collect_wait blocks until target samples were gathered (0, at once
 * -1 for an unknown client); remove frees it. */
int adc_add_client(ADC_COLLECT* collect);
int adc_collect_wait(ADC_COLLECT* collect, uint32_t target);
void adc_remove_client(ADC_COLLECT* collect);
/* running, period, samples taken, watchers, reports dispatched, clients,
 * collections completed. */
void adc_get_stats(uint32_t out[7]);
/* The sampling configuration as the services hand it out: the same seven
 * words (word 0 non-zero while sampling runs, word 1 the period in ms). */
void adc_get_config(uint32_t out[7]);
/* The early ADC step of the peripheral start-up: nothing to do. */
int adc_early_init(void);
/* Static state back to that of a fresh boot. */
void adc_reset_state(void);

#ifdef __cplusplus
}
#endif
