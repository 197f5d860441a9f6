/*
 * The video-input capture window register set of the image-DSP filter
 * layer: the body of command 0x2100 (its first 60 bytes, in
 * vin_capture_window of img_dsp_state) followed by four extra words, one
 * extra word and a word of two 4-bit fields. Setters store and answer 0
 * (-1 where a chip generation is required and not met, nothing stored);
 * getters read back. img_vin_send_capture_window sends the 60 bytes (gate
 * G, and also DSP mode 4).
 */
#pragma once

#include <stdint.h>

int img_vin_set_ctrl_reg(uint16_t v);
uint16_t img_vin_get_ctrl_reg(void);
int img_vin_set_inp_cfg_reg(uint16_t v);
uint16_t img_vin_get_inp_cfg_reg(void);
int img_vin_set_width(uint16_t v, uint16_t h);
void img_vin_get_width(uint16_t* v, uint16_t* h);
int img_vin_set_h_offset(uint16_t top, uint16_t bottom);
void img_vin_get_h_offset(uint16_t* top, uint16_t* bottom);
int img_vin_set_vh(uint16_t v, uint16_t h);
void img_vin_get_vh(uint16_t* v, uint16_t* h);
int img_vin_set_min_vh(uint16_t v, uint16_t h);
void img_vin_get_min_vh(uint16_t* v, uint16_t* h);
/* Index 0 or 1; other indexes change nothing. */
int img_vin_set_trigger(uint32_t index, uint16_t start, uint16_t end);
void img_vin_get_trigger(uint32_t index, uint16_t* start, uint16_t* end);
int img_vin_set_vout_start(uint32_t index, uint16_t value);
uint16_t img_vin_get_vout_start(uint32_t index);
int img_vin_set_capture_window(uint16_t start_h, uint16_t start_v, uint16_t end_h, uint16_t end_v);
void img_vin_get_capture_window(uint16_t* start_h, uint16_t* start_v, uint16_t* end_h, uint16_t* end_v);
int img_vin_set_blank_length(uint16_t v);
uint16_t img_vin_get_blank_length(void);
/* Generation 3 or 4 only. */
int img_vin_set_vsync_timeout(uint32_t v);
uint32_t img_vin_get_vsync_timeout(void);
int img_vin_set_hsync_timeout(uint32_t v);
uint32_t img_vin_get_hsync_timeout(void);
int img_vin_set_mipi_cfg1(uint16_t v);
uint16_t img_vin_get_mipi_cfg1(void);
int img_vin_set_mipi_cfg2(uint16_t v);
uint16_t img_vin_get_mipi_cfg2(void);
int img_vin_set_mipi_bdphyctl(uint16_t v);
uint16_t img_vin_get_mipi_bdphyctl(void);
int img_vin_set_mipi_sdphyctl(uint16_t v);
uint16_t img_vin_get_mipi_sdphyctl(void);
/* Generation 3 only. */
int img_vin_set_extra_words(const uint32_t words[4]);
const uint8_t* img_vin_get_extra_words(void);
int img_vin_set_extra_word(uint32_t v);
uint32_t img_vin_get_extra_word(void);
int img_vin_set_nibbles(uint32_t low, uint32_t high);
void img_vin_get_nibbles(uint32_t* low, uint32_t* high);

int img_vin_send_capture_window(void);

/* Registers the video-input interface's operations (VIN_OPS) over this
 * register set; the filter layer's start-up calls it, before the sensor
 * driver's first mode start. 0. */
int img_vin_register_ops(void);
