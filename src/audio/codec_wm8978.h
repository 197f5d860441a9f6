// The WM8978 audio codec driver's registration with the codec layer.
//
// Only the registration step is here yet; the driver's operations are not
// there yet.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CODEC_WM8978_BUS_ADDR 0x34u /* I2C address in 8-bit form */

/* The board's link to its codec: filled by the board (kind, count, bus
 * address), completed by the driver with its operations. */
typedef struct codec_link {
  uint8_t kind;
  uint16_t count;
  uint16_t bus_addr;
  const void* ops; /* the driver's operations; NULL until registered */
} codec_link_t;

/* Completes link with the driver's operations and registers it: 0. */
int codec_wm8978_register(codec_link_t* link);

#ifdef __cplusplus
}
#endif
