/*
 * The image-adjust table steps of the 3A module: the tone and colour
 * tables by the exposure index and the noise-filter tables by the noise
 * index. Not there yet: the steps only count their calls and keep the
 * indices they were given, for the Image Adjust task that calls them.
 */
#ifndef VIREO_IMG_ADJ_TABLES_H
#define VIREO_IMG_ADJ_TABLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct adj_param_t adj_param_t;

typedef struct adj_record6_t {
  uint8_t b[6];
} adj_record6_t;

int adj_apply_ev_tables(uint16_t ev_index, adj_record6_t rec, adj_param_t* param);
int adj_apply_nf_tables(uint16_t noise_index, adj_record6_t rec, uint16_t third, adj_param_t* param);

typedef struct adj_tables_calls {
  uint32_t ev_calls, nf_calls;
  uint16_t last_ev, last_noise;
} adj_tables_calls;
extern adj_tables_calls adj_tables_seen;
/* Called at the start of each step (NULL: none). */
extern void (*adj_tables_step_hook)(int step);

#ifdef __cplusplus
}
#endif

#endif /* VIREO_IMG_ADJ_TABLES_H */
