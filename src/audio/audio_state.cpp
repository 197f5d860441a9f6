// Audio state helpers.
#include "src/audio/audio_state.h"

#include <string.h>

#include "src/audio/chip/extaud.h"

namespace {

uint32_t g_fir_table[AUDIO_FIR_TABLE_WORDS];
AUDIO_FIR_STATE g_fir;

}  // namespace

extern "C" {

void extaud_stay(void) {
  extaud_ctx_t* ctx = extaud_ctx();
  ctx->locked = static_cast<uint8_t>(ctx->status & 1u);
  ctx->next = ctx->state;
}

void audio_fir_reset_on(audio_rec_t* rec, uint32_t* table, AUDIO_FIR_STATE* fs) {
  rec->fir_src = &rec->fir_cell[0];
  rec->fir_dst = &rec->fir_cell[1];
  memset(rec->fir_word, 0, sizeof(rec->fir_word));
  memset(table, 0, AUDIO_FIR_TABLE_WORDS * sizeof(uint32_t));
  fs->index = 0;
  // Rounded down and one boundary on: the 256-byte ring ends at most 512
  // bytes after the boundary below the table, inside its 512 bytes.
  const uintptr_t at = reinterpret_cast<uintptr_t>(table);
  const uintptr_t ring = (at & ~static_cast<uintptr_t>(AUDIO_FIR_RING_ALIGN - 1)) + AUDIO_FIR_RING_ALIGN;
  fs->base = table + (ring - at) / sizeof(uint32_t);
}

void audio_fir_reset(void) { audio_fir_reset_on(audio_rec(), g_fir_table, &g_fir); }

AUDIO_FIR_STATE* audio_fir_state(void) { return &g_fir; }
uint32_t* audio_fir_table(void) { return g_fir_table; }

}  // extern "C"
