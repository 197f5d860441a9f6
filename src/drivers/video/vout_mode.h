/*
 * The output timings of the video-output channels: the digital modes of
 * hdtv_set_mode (HDMI path and TV-style LCD inputs), the plain LCD modes and
 * the pixel clock by mode number, and the analog SD levels of the DVE path.
 * A mode programs the clock, the control word, the output fields, frame
 * size, syncs, active windows and colour converter through vout.h, then the
 * channel's mode information. Task context.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Mode numbers shared by hdtv_set_mode and the HDMI transmitter. */
#define HDTV_MODE_720P60 1u
#define HDTV_MODE_480P 2u
#define HDTV_MODE_1080I60 3u
#define HDTV_MODE_576P 4u
#define HDTV_MODE_480I 5u
#define HDTV_MODE_576I 6u
#define HDTV_MODE_720P50 7u
#define HDTV_MODE_1080I50 8u
#define HDTV_MODE_1080P24 10u
#define HDTV_MODE_1080P25 11u
#define HDTV_MODE_1080P30 12u

/* 0, or -1 with "Format %d is not supported" for an unknown mode. */
int hdtv_set_mode(uint32_t ch, uint32_t mode, uint32_t format_id, uint32_t bt656, uint32_t path);
int hdtv_mode_525i(uint32_t ch, uint32_t path, uint32_t ignored, uint32_t bt656);
int hdtv_mode_720p(uint32_t ch, uint32_t path, uint32_t ignored, uint32_t bt656);
int hdtv_mode_525i_bt656(uint32_t ch, uint32_t path, uint32_t ignored, uint32_t bt656);
int hdtv_mode_625i_bt656(uint32_t ch, uint32_t path, uint32_t ignored, uint32_t bt656);
/* Output data format n with the six digital flags (bit 18 off, 17-13 on). */
void hdtv_set_format(uint32_t ch, uint32_t n);

int lcd_mode_rgb_a(uint32_t ch, uint32_t scan, uint32_t ignored, uint32_t hz);
int lcd_mode_rgb_b(uint32_t ch, uint32_t scan, uint32_t ignored, uint32_t hz);
int lcd_mode_bt656(uint32_t ch, uint32_t standard, uint32_t hz);

/* Channel 1 sets the VOUT clock, channel 0 the LCD clock: 0. */
int vout_set_pixel_clock(uint32_t ch, int32_t mode, uint32_t hz);
/* The last pixel clock set per channel (tests, diagnostics). */
uint32_t vout_pixel_clock(uint32_t ch);

void vout_set_analog_levels(uint32_t ch, uint32_t mode, uint32_t format_id, uint32_t variant);

#ifdef __cplusplus
}
#endif
