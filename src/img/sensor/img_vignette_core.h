/*
 * The vignette core of the sensor-image manager: one lens-shading
 * compensation configuration per pipe (0 video, 1 still), checked and
 * handed to the filter layer, and the bilinear resample of the sensor's
 * full-view calibration map into a window's 33 x 33 gain tables.
 *
 * Records (byte-wise little-endian, table addresses are DRAM bus addresses):
 * - configuration (20 bytes): u8 enable, u8 gain shift (0..3), u16, four
 *   u32 table addresses RED, GREEN_EVEN, GREEN_ODD, BLUE; a derived table
 *   holds 33 x 33 u16 gains, row by row;
 * - full-view map (40 bytes): u8 valid, u8 gain shift, five u32 from byte 2
 *   (start x, start y, width, height, binning code), four u32 map addresses
 *   at 24..36; a map holds 65 x 49 u16 gains spanning the full view evenly;
 * - window (20 bytes): start x, start y, width, height, binning code.
 * A binning code of 0x10000 or more carries the horizontal factor in bits
 * 8-15 and the vertical in bits 0-7; a smaller code is both factors.
 *
 * Reached through the sensor-image manager's codes 0xb6001125-0xb600112a
 * (task context, no lock of its own: the callers serialise). Every
 * failure prints its message and returns -1 with the stored state as it was.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  VIG_CFG_BYTES = 20,
  VIG_FULL_VIEW_BYTES = 40,
  VIG_WINDOW_BYTES = 20,
  VIG_TABLE_SIDE = 33,
  VIG_MAP_COLS = 65,
  VIG_MAP_ROWS = 49,
  VIG_PIPES = 2,
};

/* 0xb6001125: the pipe's configuration (20 bytes at cfg). */
int vignette_core_set(uint32_t pipe, const void* cfg);
/* 0xb6001126: the pipe's configuration into out. */
int vignette_core_get(uint32_t pipe, void* out);
/* 0xb6001127: the pipe's configuration to the filter layer's vignette
 * command; its result. */
int vignette_core_issue(uint32_t pipe);
/* 0xb6001128: prints the four full-view maps. 0. */
int vignette_core_dump(void);
/* Prints one colour channel's gain table (channel 0 red, 1 green even,
 * 2 green odd, 3 blue): its name, then rows of cols values. */
void vignette_print_channel(unsigned channel, const uint16_t* table, unsigned rows, unsigned cols);
/* 0xb6001129: the full-view map record (40 bytes), kept as given. 0. */
int vignette_core_set_full_view(const void* rec);
/* 0xb600112a: the window's tables from the full-view map into the four
 * tables the configuration at cfg names; its first two bytes become the
 * map's valid byte and gain shift. */
int vignette_core_resample(void* cfg, const void* window);
/* The same for a window that may reach past the full view (the still
 * window of a sensor whose calibration window is smaller): beyond the full
 * view's edges it takes the map's edge gains. A finer binning than the
 * full view's is refused as by the resample. 0 or -1. */
int vignette_core_resample_reaching(void* cfg, const void* window);

/* The horizontal and vertical binning factors of a binning code (0 as 1). */
void vignette_binning_factors(uint32_t code, uint32_t* h, uint32_t* v);

/* Back to power-on (tests). */
void vignette_core_reset(void);

#ifdef __cplusplus
}
#endif
