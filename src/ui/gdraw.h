// Drawing primitives into 8-bit surfaces: spans and fills, rectangles,
// rounded rectangles, arcs and ellipses, the shape objects built from
// them, text lines of the 2-bit fonts and run-length bitmaps. Every
// operation is clipped to the clip rectangle its caller gives and to the
// surface; nothing is written outside a surface.
//
// The pixel write mode of the target decides the byte written for a
// colour index: 0 the index (OSD surfaces), 1-3 byte 0-2 of the index's
// colour-table entry, 4 the foreground alpha of the blending area being
// drawn. The transparent colour index is never written.
#pragma once

#include <cstdint>

#include "src/ui/gobj.h"
#include "src/ui/gobj_res.h"

// A surface: rows of one byte per pixel; buffer 0 (row table A) and
// buffer 1 (row table B), current the one in use.
struct GSURF {
  uint8_t* base[2];
  uint32_t pitch;
  uint16_t width, height;  // 0: not set up (every drawing is a no-op)
  uint32_t size, capacity;
  void* handle;
  uint8_t current;
  uint8_t mode;  // pixel write mode of drawing into this surface
};

inline uint8_t* gsurf_row(const GSURF* s, uint32_t y) { return s->base[s->current] + y * s->pitch; }

// Drawing state shared by the primitives.
struct GDRAW_STATE {
  uint8_t transparent;  // colour index never written
  const uint8_t* ctab;  // 3 bytes per index (modes 1-3)
  uint8_t fg_alpha;     // mode 4
};
extern GDRAW_STATE gdraw_state;

// Shape style: line colour, fill colour, fill flag.
struct GSTYLE {
  uint8_t line, fill;
  bool filled;
};

void gdraw_fill(GSURF* s, const GRECT& r, const GRECT& clip, uint8_t colour);
// Clears the clip to a colour index, the transparent index included.
void gdraw_clear(GSURF* s, const GRECT& clip, uint8_t colour);
// Bands of width w (horizontal bands in bits 16-31 of widths, vertical in
// bits 0-15; bits 16-31 zero: the low half for both). -1 when a band would
// cover the rectangle (with the two messages), nothing drawn.
int gdraw_rect(GSURF* s, const GRECT& r, const GSTYLE& st, uint32_t widths, const GRECT& clip);
int gdraw_round_rect(GSURF* s, const GRECT& r, uint32_t lw, uint32_t radius, const GSTYLE& st, const GRECT& clip);
// Angles in degrees counter-clockwise from the right, normalised to 0-359.
int gdraw_arc(GSURF* s, int32_t cx, int32_t cy, int32_t radius, int32_t start, int32_t end, uint32_t lw,
              const GSTYLE& st, const GRECT& clip);
int gdraw_ellipse(GSURF* s, const GRECT& r, const GSTYLE& st, uint32_t lw, const GRECT& clip);
// A shape object (kind in bits 12-15, style in flags bits 4-7).
int gdraw_shape(GSURF* s, const GOBJ* o, const GRECT& clip);
// Draws up to n characters (or to the zero unit) at (x, y) in the font of
// that height within the width budget; returns the x after the last glyph.
int32_t gdraw_text_line(GSURF* s, int32_t x, int32_t y, const uint16_t* text, uint32_t n, const GRECT& clip,
                        uint32_t budget, uint8_t text_colour, uint8_t outline, uint32_t height);
// Width of a glyph in the font of that height (0 when none).
uint32_t gdraw_glyph_width(uint16_t c, uint32_t height);
// A run-length bitmap with its top-left corner at (x, y). -1 for coded data
// that ends early or runs past a row (the rest is not drawn).
int gdraw_bitmap(GSURF* s, int32_t x, int32_t y, const GBMP* b, const GRECT& clip);
