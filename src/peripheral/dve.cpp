// The on-chip video encoder's device operations. Minimal for now: the
// video-output register programming they drive is not there yet, so each
// one does nothing and returns 0. They are replaced by the encoder driver.
#include "src/peripheral/dve.h"

extern "C" {

int dve_docmd(VOUT_DEV*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
int dve_hook(VOUT_DEV*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
int dve_set_option(VOUT_DEV*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
int dve_set_levels(VOUT_DEV*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
int dve_program_ntsc(VOUT_DEV*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }
int dve_program_pal(VOUT_DEV*, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return 0; }

}  // extern "C"
