/*
 * The contrast auto-focus algorithm's shared records: its lens hook table,
 * its operations table, the auto-focus context and the tuning record, and
 * the algorithm's own default range hook and kind-0x0e set-up.
 *
 * Only what the lens hooks of the IAV layer (af_lens.h) read and write is
 * here yet; the algorithm itself (its searches, phases and focus values)
 * is not there yet.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*af_hook_fn)(void);
typedef void (*af_range_hook_fn)(uint32_t mode);

/* Lens hook table: range, plan, wait and spare hook. */
typedef struct af_lens_hooks {
  af_range_hook_fn range;
  af_hook_fn plan;
  af_hook_fn wait;
  af_hook_fn spare;
} AF_LENS_HOOKS;

#define AF_ALGO_OPS_SLOTS 5
typedef struct af_algo_ops {
  af_hook_fn slot[AF_ALGO_OPS_SLOTS];
} AF_ALGO_OPS;

typedef struct af_tune_pair {
  uint16_t value;
  uint8_t flag;
} AF_TUNE_PAIR;

/* Tuning record, fields in their order. u16a[1] is the plan hooks' level
 * tolerance. */
typedef struct af_tuning {
  uint32_t mode_word;
  uint16_t u16a[3];
  uint16_t u16b[4];
  uint8_t u8[2];
  AF_TUNE_PAIR pairs[9];
  uint16_t after_pairs;
  uint16_t u16c[4];
  uint32_t u32[2];
} AF_TUNING;

typedef struct af_ctx {
  /* Lens side. */
  uint8_t lens_kind;
  int32_t p1, p2, p3, p4; /* focus positions of the lens description */
  int32_t distance;
  int32_t range_start, range_end;
  int32_t b1, b2;    /* range bounds */
  int32_t reference; /* reference focus position */
  uint16_t u1, u2;   /* lens unit values */
  uint32_t lens_limit;
  uint16_t lens_count;
  /* Control side. */
  uint8_t search_type; /* 2 is one kind of search */
  uint8_t phase;
  uint8_t far_flag; /* the control's */
  uint8_t unsettled;
  uint8_t far_flag2; /* the algorithm's */
  uint16_t s1, s2;   /* step sizes */
  int32_t wait_ms, wait_frames, step_count;
  uint16_t sub_steps, hold, end_count;
  af_hook_fn continuation; /* the plan hooks call it last */
  /* Inputs of the plan hooks. */
  int32_t rate;    /* R: wait frames = wait time x R / 1000 */
  int32_t tb, ta;  /* base and added time, ms */
  int16_t l1, l2;  /* level values */
  uint16_t i1, i2; /* index values */
  int32_t busy;
  int32_t x, p;      /* extra count X, period count P */
  int32_t v;         /* span value */
  uint16_t f;        /* rate value F (60 selects the first kind-0x0c path) */
  int32_t hn, n, r2; /* history count, further count, second rate */
  uint8_t m;         /* mode byte */
  uint16_t default_sub_steps;
  uint8_t zoom_point; /* 0xff until the zoom position is known */
  /* Algorithm values the lens set-up writes. */
  uint16_t step_value;
  uint8_t algo_bytes[4];
  uint16_t algo_u16[3];
  uint8_t algo_flag;
  uint16_t algo_u16b[2];
} AF_CTX;

extern AF_CTX af_ctx;
extern AF_TUNING af_tuning;

/* Range hook of the algorithm: B1 and the range start := P1, B2 and the
 * range end := P2. */
void af_range_hook_default(uint32_t mode);
/* The algorithm's set-up for lens kind 0x0e (its own tuning values and
 * hooks; not there yet: it leaves both tables as they are). */
void af_lens_setup_0e(AF_LENS_HOOKS* hooks, AF_ALGO_OPS* ops);

#ifdef __cplusplus
}
#endif
