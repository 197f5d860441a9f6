/*
 * Auto-focus lens hooks: the set-up that fills the contrast auto-focus
 * algorithm's lens hook table and tuning values by lens kind (or switches
 * auto-focus off for a lens without focus), the hooks of the default lens
 * kinds and of lens kind 0x0c, and the setter of their allowances.
 *
 * The hooks run in the task of the auto-focus algorithm and work on its
 * context (af_ctx); af_tune_set is called from the application task and
 * writes single words that the hooks read at their next call.
 */
#pragma once

#include <stdint.h>

#include "src/img/aaa/af_algo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AF_LENS_KIND_NONE 0x00u
#define AF_LENS_KIND_0C 0x0cu
#define AF_LENS_KIND_0E 0x0eu
#define AF_LENS_KIND_NO_FOCUS_MIN 0x80u /* kinds 0x80 and above have no focus */
#define AF_ZOOM_UNKNOWN 0xffu

/* Allowances of the kind-0x0c hooks (0 at start-up). */
typedef struct af_allowances {
  int32_t wait; /* ms added by the kind-0x0c wait hook */
  int32_t word2;
  int32_t word3;
  int32_t near_end; /* added to the end of the kind-0x0c search range */
} AF_ALLOWANCES;

extern AF_ALLOWANCES af_allowances;

/* Fills hooks and the tuning record for af_ctx.lens_kind: kind 0x0c
 * af_lens_setup_0c; kind 0x0e the algorithm's own set-up; kind 0 and 0x80
 * and above every slot of ops := af_hook_nop (hooks untouched); other
 * kinds the default values and hooks. */
void af_lens_hooks_setup(AF_LENS_HOOKS* hooks, AF_ALGO_OPS* ops);
void af_lens_setup_0c(AF_LENS_HOOKS* hooks, AF_ALGO_OPS* ops);

void af_range_hook_0c(uint32_t mode);
void af_plan_hook_default(void);
void af_plan_hook_0c(void);
void af_wait_hook_default(void);
void af_wait_hook_0c(void);
void af_hook_nop(void);

/* which 1 the wait allowance, 2 and 3 the further words, 4 the near-end
 * allowance; any other value sets the wait allowance to 0. */
void af_tune_set(uint32_t which, int32_t value);

#ifdef __cplusplus
}
#endif
