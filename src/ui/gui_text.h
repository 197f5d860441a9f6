// Text helpers of the screens: 8-bit texts widened into the 16-bit GUI
// texts of the dynamic string slots (table 0), the twenty free text lines
// (objects 533-552 on slots 21-40), and one-value position, size and
// number setters over the GUI calls.
//
// Contexts: the application task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_TEXT_LINES 20
#define GUI_TEXT_LINE_SLOT0 21 /* dynamic string of free line 0 */
#define GUI_TEXT_LINE_OBJ0 533 /* object of free line 0 */
#define GUI_TEXT_MAX_CHARS 63

/* Copies each byte of src into a 16-bit unit of dst and ends with a 0
 * unit; at most cap - 1 units are written before the end (cap counts the
 * end unit; a cap of 0 writes nothing). The number of units copied. */
int gui_str_to_wide(uint16_t* dst, const char* src, uint32_t cap);
/* Free text line n (0..19): at most 63 characters of text widened into
 * slot n + 21 (a text longer than the slot holds is cut to the slot),
 * object n + 533 placed at (x, y) sized to the screen's edge and shown.
 * 0; -1 for a line beyond 19, a null text or a place off the screen. */
int GUI_Show_String(uint32_t n, uint32_t x, uint32_t y, const char* text);
int GUI_Hide_String(uint32_t n);
int GUI_Set_Area(uint32_t id, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int GUI_Set_XY(uint32_t id, uint32_t x, uint32_t y);
/* The last `digits` (at most 4) of the four decimal digits of value into
 * dynamic slot `slot`. */
int GUI_Set_Number(uint32_t slot, uint32_t value, uint32_t digits);
/* A widened 8-bit text into dynamic slot `slot` of table 0. */
int GUI_Set_Text(uint32_t slot, const char* text);

#ifdef __cplusplus
}
#endif
