// Dumps of the free and of the used blocks of every variable-size memory
// pool, on the kernel log. Diagnostics: they take no lock, so a pool that
// changes meanwhile may be shown half old, half new.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void mpl_dump_free(void);
void mpl_dump_used(void);

#ifdef __cplusplus
}
#endif
