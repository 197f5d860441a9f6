// Image-adjust table steps: only the calls are kept so far.
#include "src/img/adj_tables.h"

extern "C" {

adj_tables_calls adj_tables_seen;
void (*adj_tables_step_hook)(int step) = nullptr;

int adj_apply_ev_tables(uint16_t ev_index, adj_record6_t, adj_param_t*) {
  if (adj_tables_step_hook) adj_tables_step_hook(0);
  ++adj_tables_seen.ev_calls;
  adj_tables_seen.last_ev = ev_index;
  return 0;
}

int adj_apply_nf_tables(uint16_t noise_index, adj_record6_t, uint16_t, adj_param_t*) {
  if (adj_tables_step_hook) adj_tables_step_hook(1);
  ++adj_tables_seen.nf_calls;
  adj_tables_seen.last_noise = noise_index;
  return 0;
}

}  // extern "C"
