/*
 * Video-input interface: turns configuration values into the words of the
 * video-input register image and applies them through the 38-slot VIN_OPS
 * table that the image pipeline registers (it keeps the register image the
 * DSP's sensor-input command carries). Also the serial (LVDS/MIPI) sensor
 * receiver at 0x70110000/0x70118000 (the sync/shutter timer is in ssg.h).
 *
 * Task context unless stated; no lock.
 */
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vin_ops {
  /* 0-14: stores into the register image */
  int (*set_ctrl)(uint32_t word);
  int (*set_inp_cfg)(uint32_t word);
  int (*set_sync_width)(uint32_t v, uint32_t h);
  int (*set_h_offset)(uint32_t top, uint32_t bottom);
  int (*set_sync_total)(uint32_t v, uint32_t h);
  int (*set_min_active)(uint32_t v, uint32_t h);
  int (*set_trigger)(uint32_t which, uint32_t start, uint32_t end);
  int (*set_vout_start)(uint32_t which, uint32_t line);
  int (*set_capture)(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
  int (*set_blank)(uint32_t value);
  int (*set_vsync_timeout)(uint32_t value);
  int (*set_hsync_timeout)(uint32_t value);
  int (*set_frame_length)(uint32_t lines);
  int (*set_lanes)(uint32_t low, uint32_t high);
  int (*set_phy_words)(const uint32_t* four);
  /* 15-29: read back */
  uint32_t (*get_ctrl)(void);
  uint32_t (*get_inp_cfg)(void);
  int (*get_sync_width)(uint32_t* v, uint32_t* h);
  int (*get_h_offset)(uint32_t* top, uint32_t* bottom);
  int (*get_sync_total)(uint32_t* v, uint32_t* h);
  int (*get_min_active)(uint32_t* v, uint32_t* h);
  int (*get_trigger)(uint32_t which, uint32_t* start, uint32_t* end);
  uint32_t (*get_vout_start)(uint32_t which);
  int (*get_capture)(uint32_t* x0, uint32_t* y0, uint32_t* x1, uint32_t* y1);
  uint32_t (*get_blank)(void);
  uint32_t (*get_vsync_timeout)(void);
  uint32_t (*get_hsync_timeout)(void);
  uint32_t (*get_frame_length)(void);
  int (*get_lanes)(uint32_t* low, uint32_t* high);
  int (*get_phy_words)(uint32_t* four);
  /* 30-33 set, 34-37 get: the MIPI words */
  int (*set_mipi_cfg1)(uint32_t word);
  int (*set_mipi_cfg2)(uint32_t word);
  int (*set_mipi_bdphyctl)(uint32_t word);
  int (*set_mipi_sdphyctl)(uint32_t word);
  uint32_t (*get_mipi_cfg1)(void);
  uint32_t (*get_mipi_cfg2)(void);
  uint32_t (*get_mipi_bdphyctl)(void);
  uint32_t (*get_mipi_sdphyctl)(void);
} VIN_OPS;

/* Video-input configuration record: 38 bytes, one per field (12-13, 18-19
 * and 20-21 are little-endian u16). */
#define VIN_CONFIG_SIZE 38u

/* Trigger record {u8 enable, u8 polarity, u16 start line, u16 end line}. */
typedef struct vin_trigger {
  uint8_t enable;
  uint8_t polarity;
  uint16_t start;
  uint16_t end;
} vin_trigger;

int vin_register(const VIN_OPS* ops); /* 0, -1 for NULL */
const VIN_OPS* vin_get_ops(void);

/* Set operations: 0 after calling their slot, -1 when the slot is empty. */
void vin_reset(void);
int vin_config(const uint8_t* record);
int vin_set_sync_width(uint32_t h, uint32_t v);
int vin_set_offset(uint32_t a, uint32_t b);
int vin_set_sync_total(uint32_t h, uint32_t v);
int vin_set_min_active(uint32_t h, uint32_t v);
/* Trigger 0 or 1 (another index: -1, nothing sent). */
int vin_set_trigger(uint32_t which, const vin_trigger* t);
int vin_set_trigger0(const vin_trigger* t);
int vin_set_trigger1(const vin_trigger* t);
int vin_set_capture_window(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
int vin_get_capture_window(uint32_t* x0, uint32_t* y0, uint32_t* x1, uint32_t* y1);
int vin_enable(void);
int vin_disable(void);
int vin_set_vout_start(uint32_t which, uint32_t line);
uint32_t vin_get_vout_start(uint32_t which);
int vin_set_blank(uint32_t value);
/* The video input's parameters 0 and 1 (the external YUV source's mode
 * geometry). Only stored here: the YUV input's programming is not there
 * yet. 0, -1 for another index. */
int vin_set_param(uint32_t index, uint32_t value);
uint32_t vin_get_param(uint32_t index);
uint16_t vin_get_blank(void);
int vin_set_hsync_timeout(uint32_t value);
int vin_set_vsync_timeout(uint32_t value);
uint32_t vin_get_hsync_timeout(void);
uint32_t vin_get_vsync_timeout(void);
/* These log "VIN - NULL function is called!!" when their slot is empty. */
int vin_set_frame_length(uint32_t lines);
uint32_t vin_get_frame_length(void);
int vin_set_phy_words(const uint32_t* four);
int vin_get_phy_words(uint32_t* four);
int vin_get_lanes(uint32_t* low, uint32_t* high);

/* The video input's status: the clock of the DSP's tick counter by which
 * the frame-rate monitors time the video interrupts (the SoC's 12.288 MHz
 * audio reference), the control word and whether capture is enabled (bits
 * 1 and 2), and the capture window (0 when the slot is empty). 0; -1 for
 * NULL. */
#define VIN_TICK_CLOCK_HZ 12288000u
typedef struct vin_status {
  uint32_t tick_clock_hz;
  uint32_t ctrl;
  uint8_t enabled;
  uint32_t cap_x0, cap_y0, cap_x1, cap_y1;
} vin_status;
int vin_get_status(vin_status* out);

/* Serial receiver. vin_set_lanes: n > 2 logs "Exceeding the lane number
 * limit." and returns -1 without touching the receiver. vin_resync does
 * nothing outside task context; it polls the lock status at most
 * VIN_RESYNC_POLLS times (1 ms apart) and returns -1 with "VIN resync:
 * no lock" when the receiver does not lock, else 0. */
#define VIN_RESYNC_POLLS 100u
int vin_serial_reset(void);
int vin_set_lanes(uint32_t n);
int vin_resync(void);

#ifdef __cplusplus
}
#endif
