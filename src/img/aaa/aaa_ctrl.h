/*
 * The image pipeline's 3A enable record (8 bytes: AE, AWB, AF, image
 * adjust, four reserved), as the 3A control keeps it. Storing it calls
 * the AAA init callback for each enabled algorithm not yet initialised.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct img_aaa_ctrl {
  uint8_t ae, awb, af, adj;
  uint8_t reserved[4];
} img_aaa_ctrl;

/* Copies the record out; 0 (-1 for NULL). Any context. */
int img_get_aaa_ctrl(img_aaa_ctrl* out);
int img_set_aaa_ctrl(const img_aaa_ctrl* in);
/* All zero again (power-on). */
void img_aaa_ctrl_reset(void);

#ifdef __cplusplus
}
#endif
