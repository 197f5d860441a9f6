// Audio channel-mode tables: channel counts and channel-order maps of an
// AC-3 style channel-mode byte (bits 0-3 the coding mode 0 = 1+1, 1 = 1/0,
// 2 = 2/0, 3 = 3/0, 4 = 2/1, 5 = 3/1, 6 = 2/2, 7 = 3/2; bit 4 the
// low-frequency channel). The index of a mode is (mode & 0x0f) + 8 when bit
// 4 is set. Callers pass valid mode bytes only (index 0-15). Read-only
// tables; the mono maps of rows M and B are single bytes the audio code
// sets at run time (aud_map_set_mono).
#pragma once

#include <cstdint>

// Index of a channel-mode byte.
constexpr unsigned aud_tab_index(uint8_t mode) { return (mode & 0x0fu) + ((mode & 0x10u) ? 8u : 0u); }

// Channel counts: row A even counts padded to DAI slots (at least 2), rows
// M and B the coded channels including the low-frequency one.
uint8_t aud_tab_lookup_a(uint8_t mode);
uint8_t aud_tab_lookup_m(uint8_t mode);
uint8_t aud_tab_lookup_b(uint8_t mode);

// Channel-order maps (one byte per channel position, as many as the row's
// channel count; 0xff = no channel in that slot), NULL for modes without
// a map. Only indexes 1, 2, 6 and 15 have one.
const uint8_t* aud_map_in_a(uint8_t mode);
const uint8_t* aud_map_in_m(uint8_t mode);
const uint8_t* aud_map_in_b(uint8_t mode);
const uint8_t* aud_map_out_a(uint8_t mode);
const uint8_t* aud_map_out_m(uint8_t mode);
const uint8_t* aud_map_out_b(uint8_t mode);

// Sets the run-time mono map byte of row 'm' or 'b' of the input (out = 0)
// or output (out = 1) table; 0, or -1 for another row.
int aud_map_set_mono(int out, char row, uint8_t value);

// The names the audio framework uses for the same lookups.
inline const uint8_t* aud_chorder_lookup_a(uint8_t mode) { return aud_map_out_a(mode); }
inline const uint8_t* aud_chorder_lookup_b(uint8_t mode) { return aud_map_out_m(mode); }
inline const uint8_t* aud_chorder_lookup_c(uint8_t mode) { return aud_map_out_b(mode); }
inline const uint8_t* aud_in_chorder_lookup_a(uint8_t mode) { return aud_map_in_a(mode); }
inline const uint8_t* aud_in_chorder_lookup_b(uint8_t mode) { return aud_map_in_m(mode); }
inline const uint8_t* aud_in_chorder_lookup_c(uint8_t mode) { return aud_map_in_b(mode); }
