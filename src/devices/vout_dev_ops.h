/*
 * The driver operations of the display devices that have no device record
 * of their own in the output-device registry (vout_dev.h): the LCD panel
 * (display device 0, through the LCD device table) and the two TV devices
 * (display devices 1 and 3, both the on-chip video encoder of the platform's
 * device table). The display control configures, stops and re-aspects a
 * channel's device through these slots, and runs the LCD's
 * post-configuration after the LCD took its mode; HDMI (display device 2)
 * has its operations in the output-device registry.
 *
 * Every operation takes the display channel (0 or 1) first. Task context;
 * the display control serialises the calls.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A configure or aspect operation whose driver is not registered: the
 * channel's mode record is taken as the video output holds it. */
#define VOUT_DEV_NO_DRIVER 1

typedef struct vout_dev_ops {
  /* Programs the device's mode with the aspect-ratio code: 0, a negative
   * error, or VOUT_DEV_NO_DRIVER. */
  int (*configure)(uint32_t ch, uint32_t mode, uint32_t aspect, uint32_t fourth);
  /* Stops the device's output path of the channel: 0. */
  int (*stop)(uint32_t ch);
  /* The aspect-ratio code to the device for the channel's mode: 0 or a
   * negative error (-1 without a driver). */
  int (*set_aspect)(uint32_t ch, uint32_t mode, uint32_t aspect);
  /* After the device took its mode (the LCD only; NULL otherwise): 0 or a
   * negative error. */
  int (*post_config)(uint32_t ch, uint32_t mode, uint32_t aspect);
} vout_dev_ops_t;

/* The operations of display device 0 (LCD), 1 or 3 (TV); NULL for any other
 * device (HDMI and none included). */
const vout_dev_ops_t* vout_dev_ops(uint32_t device);

#ifdef __cplusplus
}
#endif
