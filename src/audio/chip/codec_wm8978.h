/*
 * WM8978 codec driver: the board's only codec chip, on I2C bus 2 at 0x34,
 * clock slave to the DAI. The chip cannot be read back, so every change is
 * made in the 58-register shadow first and then written (two bytes on the
 * wire: (register x 2) + bit 8 of the value, then the low 8 bits).
 * Operations serialise on the codec's lock (waited for at most 10 ms; on a
 * time-out the operation goes on).
 *
 * Power: power_off takes every block down (R1 and R3 cleared, R2 the
 * sleep bit alone) and keeps the power words in the shadow; while it is
 * down, operations that change R1-R3 (outputs on and off, the start-up's
 * power bits) go to the shadow only, and power_on writes R1, R2, R3 from
 * the shadow. Other registers are written as ever (the chip keeps them
 * asleep).
 */
#pragma once

#include <stdint.h>

#include "src/audio/chip/codec_chip.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CODEC_WM8978_BUS 2u
#define CODEC_WM8978_BUS_ADDR 0x34u /* I2C address in 8-bit form */
#define WM8978_REGS 58u

/* The board codec descriptor: the installed record's copies, the 26
 * operations, the chip's four own (notch on/off, ALC on/off) and its two
 * power operations (copied into the record with the 26). */
typedef struct codec_desc {
  int8_t id;
  int16_t lock;
  aucodec_if_t bus;
  uint8_t reg_count;
  uint16_t* regs;
  aucodec_t* rec;
  aucodec_ops_t ops;
  int (*notch_on)(aucodec_t*);
  int (*notch_off)(aucodec_t*);
  int (*alc_on)(aucodec_t*);
  int (*alc_off)(aucodec_t*);
  aucodec_power_t power;
} codec_desc_t;

/* The driver's link function (the board's bsp_link_codec continues into
 * it after setting the interface block): fills the operations, installs
 * the codec and copies the record's fields both ways. The slot index, -1
 * when no slot was free (nothing copied). */
int codec_wm8978_link(codec_desc_t* desc);

/* The reset value of a register (0 for reg >= 58). */
uint16_t wm8978_reset_value(uint32_t reg);

#ifdef __cplusplus
}
#endif
