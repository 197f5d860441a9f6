#include "src/comsvc/fault.h"

#include "src/init/exception.h"

void diag_sigfpe_handler(uint32_t a, uint32_t b) { trap_fpdiv0_entry(a, b); }

void trap_setup(void) {
  fp_status_set(FP_STATUS_ENABLES, FP_STATUS_DZE);
  fp_sigfpe_install(diag_sigfpe_handler);
}

int wdt_init(void) { return 0; }
