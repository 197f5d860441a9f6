// Drawing primitives, text lines and run-length bitmaps (see the header).
#include "src/ui/gdraw.h"

#include <cstring>
#include <utility>

#include "src/base/printk.h"

// Shared by all primitives here. While ctab is null, modes 1 to 3 write the colour index itself.
GDRAW_STATE gdraw_state = {0xff, nullptr, 0};

namespace {

// tan(k degrees) * 4096 for k = 0..45.
constexpr uint16_t kTan[46] = {0,    71,   143,  215,  286,  358,  431,  503,  576,  649,  722,  796,
                               871,  946,  1021, 1098, 1174, 1252, 1331, 1410, 1491, 1572, 1655, 1739,
                               1824, 1910, 1998, 2087, 2177, 2270, 2364, 2461, 2559, 2659, 2762, 2868,
                               2976, 3088, 3202, 3320, 3437, 3566, 3693, 3824, 3955, 4096};

// Degrees 0-359 of the point (dx, dy) around the centre, counter-clockwise
// from the right with the screen's y pointing down.
int32_t angle_of(int32_t dx, int32_t dy) {
  // Flips y so that up is positive, as the counter-clockwise angles need.
  const int32_t ux = dx, uy = -dy;
  if (ux == 0 && uy == 0) return 0;
  const int32_t ax = ux < 0 ? -ux : ux, ay = uy < 0 ? -uy : uy;
  int32_t a;
  // The table ends at 45 degrees, so the smaller side is divided by the larger and steep angles
  // are taken from the vertical. For dx 1 and dy -2 the ratio is 2048, which lies between entries
  // 26 and 27, so the angle is 90 - 26 = 64.
  if (ay <= ax) {
    const int32_t t = int32_t((int64_t(ay) * 4096) / ax);
    a = 0;
    while (a < 45 && kTan[a + 1] <= t) ++a;
  } else {
    const int32_t t = int32_t((int64_t(ax) * 4096) / ay);
    int32_t b = 0;
    while (b < 45 && kTan[b + 1] <= t) ++b;
    a = 90 - b;
  }
  // Unfolds the first-quadrant angle into the real quadrant. The last case keeps the result within
  // 0 to 359, so 360 is not returned.
  if (ux >= 0 && uy >= 0) return a;
  if (ux < 0 && uy >= 0) return 180 - a;
  if (ux < 0) return 180 + a;
  return a == 0 ? 0 : 360 - a;
}

// Brings an angle into 0 to 359; 360 becomes 0, so a full circle has to be given as 0 to 359.
int32_t norm_angle(int32_t a) {
  while (a < 0) a += 360;
  while (a >= 360) a -= 360;
  return a;
}

// Both ends are included. A start above the end means the sector passes through 0: 270 to 90
// accepts 300 and 45 but not 180.
bool angle_in(int32_t a, int32_t start, int32_t end) {
  if (start <= end) return a >= start && a <= end;
  return a >= start || a <= end;
}

// Turns a colour index into the byte for the surface's component. Modes 1 to 3 pick Y, U or V, so
// index 5 in mode 2 reads table byte 16; mode 4 writes the same alpha for every index.
uint8_t value_of(const GSURF* s, uint8_t c) {
  switch (s->mode) {
    case 1:
    case 2:
    case 3: return gdraw_state.ctab ? gdraw_state.ctab[3u * c + (s->mode - 1u)] : c;
    case 4: return gdraw_state.fg_alpha;
    default: return c;
  }
}

// The clip limited to the surface; false when nothing is left.
bool limit(const GSURF* s, const GRECT& clip, GRECT& out) {
  // An unusable surface is refused first, since width - 1 and height - 1 below would wrap at 0.
  if (!s || s->width == 0 || s->height == 0 || !s->base[s->current]) return false;
  out = clip;
  // Clip edges are inclusive, so a surface 320 wide allows 319 at most.
  if (out.right >= s->width) out.right = uint16_t(s->width - 1);
  if (out.bottom >= s->height) out.bottom = uint16_t(s->height - 1);
  return out.left <= out.right && out.top <= out.bottom;
}

// The transparent test uses the index, before value_of turns it into a component byte. The clip
// must already have passed through limit, because the row pointer is not checked again.
void put(GSURF* s, const GRECT& c, int32_t x, int32_t y, uint8_t colour) {
  if (colour == gdraw_state.transparent) return;
  if (x < c.left || x > c.right || y < c.top || y > c.bottom) return;
  gsurf_row(s, uint32_t(y))[x] = value_of(s, colour);
}

// Fills columns x1..x2 of row y inside the limited clip.
void span(GSURF* s, const GRECT& c, int32_t x1, int32_t x2, int32_t y, uint8_t colour) {
  if (colour == gdraw_state.transparent || y < c.top || y > c.bottom) return;
  // The ends may come in either order. Callers with a possibly empty range must test for it
  // themselves, as a reversed one is drawn.
  if (x1 > x2) {
    const int32_t t = x1;
    x1 = x2;
    x2 = t;
  }
  if (x1 < c.left) x1 = c.left;
  if (x2 > c.right) x2 = c.right;
  if (x1 > x2) return;
  // Both ends are drawn, hence the + 1: columns 10 to 12 are 3 bytes.
  std::memset(gsurf_row(s, uint32_t(y)) + x1, value_of(s, colour), size_t(x2 - x1 + 1));
}

// Reversed rows draw nothing, but reversed columns are sorted by span and do draw.
void box(GSURF* s, const GRECT& c, int32_t l, int32_t t, int32_t r, int32_t b, uint8_t colour) {
  for (int32_t y = t; y <= b; ++y) span(s, c, l, r, y, colour);
}

// Square root rounded down, found two bits of v at a time with no division. For 10 the trial bits
// 4 and 1 both fit and give 3; for 0 the first loop runs the bit down to 0 and the result is 0.
uint32_t isqrt(uint64_t v) {
  uint64_t r = 0, bit = uint64_t(1) << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return uint32_t(r);
}

// Ring (and sector) of a circle around (cx, cy) between the angles.
void arc_pixels(GSURF* s, const GRECT& c, int32_t cx, int32_t cy, int32_t radius, int32_t start, int32_t end,
                uint32_t lw, const GSTYLE& st) {
  // Compares four times the squared distance with (2 x radius + 1) squared, which tests for radius
  // + 0.5 in whole numbers. For radius 2 the limit is 25: offset (2, 1) gives 20 and is drawn, (2,
  // 2) gives 32 and is not.
  const int64_t outer = int64_t(2 * radius + 1) * (2 * radius + 1);
  const int32_t inner_r = radius - int32_t(lw);
  // When the line is as thick as the radius there is no inside; -1 makes even the centre, at
  // distance 0, part of the line.
  const int64_t inner = inner_r > 0 ? int64_t(2 * inner_r + 1) * (2 * inner_r + 1) : -1;
  for (int32_t dy = -radius; dy <= radius; ++dy)
    for (int32_t dx = -radius; dx <= radius; ++dx) {
      const int64_t d = int64_t(4) * (int64_t(dx) * dx + int64_t(dy) * dy);
      if (d > outer) continue;
      // The centre has no direction, so it belongs to every sector.
      if ((dx || dy) && !angle_in(angle_of(dx, dy), start, end)) continue;
      if (lw > 0 && d > inner)
        put(s, c, cx + dx, cy + dy, st.line);
      else if (st.filled)
        put(s, c, cx + dx, cy + dy, st.fill);
    }
}

}  // namespace

void gdraw_fill(GSURF* s, const GRECT& r, const GRECT& clip, uint8_t colour) {
  GRECT c;
  if (!limit(s, clip, c)) return;
  GRECT a = r;
  // Corners may be given in any order. The rows must be sorted here because box skips a reversed
  // range.
  if (a.left > a.right) std::swap(a.left, a.right);
  if (a.top > a.bottom) std::swap(a.top, a.bottom);
  box(s, c, a.left, a.top, a.right, a.bottom, colour);
}

// Writes the rows directly instead of through span, so the transparent index is written as well
// and can be used to empty a surface.
void gdraw_clear(GSURF* s, const GRECT& clip, uint8_t colour) {
  GRECT c;
  if (!limit(s, clip, c)) return;
  for (uint32_t y = c.top; y <= c.bottom; ++y)
    std::memset(gsurf_row(s, y) + c.left, value_of(s, colour), size_t(c.right - c.left + 1));
}

int gdraw_rect(GSURF* s, const GRECT& r, const GSTYLE& st, uint32_t widths, const GRECT& clip) {
  // The upper 16 bits are the thickness of the horizontal lines, the lower 16 that of the vertical
  // ones. 0x00020004 gives 2 and 4; a plain 3 gives 3 for both.
  uint32_t hw = widths >> 16, vw = widths & 0xffffu;
  if (hw == 0) hw = vw;
  // Tested before clipping, so a rectangle that is too small fails even when it lies outside the
  // clip. Rows 10 to 12 with a thickness of 3 are refused.
  if (hw && r.top + hw - 1 >= r.bottom) {
    printk("ERR: Horizontal line width is too large to draw a too small rectangle.");
    printk("ERR: Rectangle info: (top,bottom,width) = (%d,%d,%d)", int(r.top), int(r.bottom), int(hw));
    return -1;
  }
  if (vw && r.left + vw - 1 >= r.right) {
    printk("ERR: Vertical line width is too large to draw a too small rectangle.");
    printk("ERR: Rectangle info: (left,right,width) = (%d,%d,%d)", int(r.left), int(r.right), int(vw));
    return -1;
  }
  GRECT c;
  if (!limit(s, clip, c)) return 0;
  int32_t l = r.left, t = r.top, rr = r.right, b = r.bottom;
  if (hw) {
    box(s, c, l, t, rr, t + int32_t(hw) - 1, st.line);
    box(s, c, l, b - int32_t(hw) + 1, rr, b, st.line);
    // The side lines and the fill start from the rows the horizontal lines have left over.
    t += int32_t(hw);
    b -= int32_t(hw);
  }
  if (vw) {
    box(s, c, l, t, l + int32_t(vw) - 1, b, st.line);
    box(s, c, rr - int32_t(vw) + 1, t, rr, b, st.line);
    l += int32_t(vw);
    rr -= int32_t(vw);
  }
  // The test for l <= rr is needed because span would sort reversed columns and paint over the
  // lines.
  if (st.filled && l <= rr && t <= b) box(s, c, l, t, rr, b, st.fill);
  return 0;
}

int gdraw_round_rect(GSURF* s, const GRECT& r, uint32_t lw, uint32_t radius, const GSTYLE& st, const GRECT& clip) {
  const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  // A rectangle that cannot hold two corner radii on each side is skipped without an error.
  if (w < int32_t(2 * radius) || h < int32_t(2 * radius)) return 0;
  GRECT c;
  if (!limit(s, clip, c)) return 0;
  const int32_t k = int32_t(radius + lw);
  // The radius passed in does not count the line, so the arcs use radius + lw - 1: radius 8 with a
  // line of 2 gives 9. The centres lie that far inside the edges, which makes the arcs touch them.
  const int32_t rad = k - 1 > 0 ? k - 1 : 0;
  const int32_t l = r.left + rad, t = r.top + rad, rr = r.right - rad, b = r.bottom - rad;
  arc_pixels(s, c, rr, t, rad, 0, 90, lw, st);
  arc_pixels(s, c, l, t, rad, 90, 180, lw, st);
  arc_pixels(s, c, l, b, rad, 180, 270, lw, st);
  arc_pixels(s, c, rr, b, rad, 270, 359, lw, st);
  const int32_t lwi = int32_t(lw);
  if (lwi > 0) {
    box(s, c, l, r.top, rr, r.top + lwi - 1, st.line);
    box(s, c, l, r.bottom - lwi + 1, rr, r.bottom, st.line);
    box(s, c, r.left, t, r.left + lwi - 1, b, st.line);
    box(s, c, r.right - lwi + 1, t, r.right, b, st.line);
  }
  if (st.filled) {
    // The middle strip is filled at full height and the two side strips between the corner
    // centres, as arc_pixels has already filled the corners.
    box(s, c, l, r.top + lwi, rr, r.bottom - lwi, st.fill);
    box(s, c, r.left + lwi, t, l - 1, b, st.fill);
    box(s, c, rr + 1, t, r.right - lwi, b, st.fill);
  }
  return 0;
}

int gdraw_arc(GSURF* s, int32_t cx, int32_t cy, int32_t radius, int32_t start, int32_t end, uint32_t lw,
              const GSTYLE& st, const GRECT& clip) {
  start = norm_angle(start);
  end = norm_angle(end);
  // A radius no larger than half the line width is replaced by 1: width 6 with radius 3 draws with
  // radius 1.
  if (radius <= int32_t(lw / 2)) radius = 1;
  // The time grows with the square of the radius, since arc_pixels visits the whole enclosing
  // square; larger values are refused.
  if (radius > 4096) return -1;
  GRECT c;
  if (!limit(s, clip, c)) return 0;
  arc_pixels(s, c, cx, cy, radius, start, end, lw, st);
  return 0;
}

int gdraw_ellipse(GSURF* s, const GRECT& r, const GSTYLE& st, uint32_t lw, const GRECT& clip) {
  GRECT c;
  if (!limit(s, clip, c)) return 0;
  const int32_t a = (r.right - r.left) / 2, b = (r.bottom - r.top) / 2;
  const int32_t cx = r.left + a, cy = r.top + b;
  // An ellipse less than 3 pixels wide or high has a semi-axis of 0 and draws nothing; this also
  // keeps half from dividing by 0.
  if (a <= 0 || b <= 0) return 0;
  const int32_t ai = a - int32_t(lw), bi = b - int32_t(lw);
  // Half-width of an ellipse with semi-axes (ea, eb) at row offset dy.
  auto half = [](int32_t ea, int32_t eb, int32_t dy) -> int32_t {
    // -1 marks a row the ellipse does not reach, or an inner ellipse used up by the line width.
    if (ea <= 0 || eb <= 0 || dy > eb || dy < -eb) return -1;
    // Multiplies before the root so that little precision is lost. With semi-axes 10 and 5 at row
    // offset 3, the root of 100 x 16 is 40, and 40 / 5 gives a half-width of 8.
    const uint64_t v = uint64_t(ea) * uint64_t(ea) * uint64_t(int64_t(eb) * eb - int64_t(dy) * dy);
    return int32_t(isqrt(v) / uint32_t(eb));
  };
  for (int32_t dy = -b; dy <= b; ++dy) {
    const int32_t xo = half(a, b, dy);
    const int32_t xi = half(ai, bi, dy);
    if (lw > 0) {
      // The inner ellipse does not reach this row, so the line covers it from edge to edge.
      if (xi < 0) {
        span(s, c, cx - xo, cx + xo, cy + dy, st.line);
        continue;
      }
      span(s, c, cx - xo, cx - xi - 1, cy + dy, st.line);
      span(s, c, cx + xi + 1, cx + xo, cy + dy, st.line);
      if (st.filled) span(s, c, cx - xi, cx + xi, cy + dy, st.fill);
    } else if (st.filled) {
      span(s, c, cx - xo, cx + xo, cy + dy, st.fill);
    }
  }
  return 0;
}

int gdraw_shape(GSURF* s, const GOBJ* o, const GRECT& clip) {
  const uint32_t style = o->flags & 0xf0u;
  GSTYLE st;
  // Style 0x10 uses the low colour byte for both line and fill. The others take two separate
  // bytes, and 0x20 leaves the inside unfilled.
  if (style == 0x10) {
    st = GSTYLE{uint8_t(o->colours), uint8_t(o->colours), true};
  } else {
    st = GSTYLE{uint8_t(o->colours >> 8), uint8_t(o->colours), style != 0x20};
  }
  // For a shape the resource field holds the line width. The plain rectangle receives it whole, so
  // there it can carry two thicknesses.
  const uint32_t w = o->resource;
  const GRECT r{uint16_t(o->x), uint16_t(o->y), uint16_t(o->x + o->width - 1), uint16_t(o->y + o->height - 1)};
  // The radius inside the line for a round end that spans the full height. Rows 0 to 40 with a
  // width of 2 give 18 and a centre at row 20; adding the width back gives the outer radius 20.
  const int32_t rad = (int32_t(r.bottom) - r.top - 2 * int32_t(w)) / 2;
  const int32_t cy = r.top + int32_t(w) + rad;
  const int32_t lx = r.left + int32_t(w) + rad, rx = r.right - int32_t(w) - rad;
  GRECT c;
  if (!limit(s, clip, c)) return 0;
  const int32_t wi = int32_t(w);
  switch ((o->kind >> 12) & 0xfu) {
    case 0x1: return gdraw_rect(s, r, st, w, clip);
    case 0x2:
      if (rad <= 0) return 0;
      arc_pixels(s, c, lx, cy, rad + wi, 90, 270, w, st);
      // 270 to 90 runs through 0, which selects the right half of the circle.
      arc_pixels(s, c, rx, cy, rad + wi, 270, 90, w, st);
      box(s, c, lx + 1, r.top, rx - 1, r.top + wi - 1, st.line);
      box(s, c, lx + 1, r.bottom - wi + 1, rx - 1, r.bottom, st.line);
      if (st.filled) box(s, c, lx + 1, r.top + wi, rx - 1, r.bottom - wi, st.fill);
      return 0;
    case 0x3:
      if (rad <= 0) return 0;
      arc_pixels(s, c, lx, cy, rad + wi, 90, 270, w, st);
      box(s, c, lx + 1, r.top, r.right, r.top + wi - 1, st.line);
      box(s, c, lx + 1, r.bottom - wi + 1, r.right, r.bottom, st.line);
      // The straight side has no arc, so its line runs the full height, corners included.
      box(s, c, r.right - wi + 1, r.top, r.right, r.bottom, st.line);
      if (st.filled) box(s, c, lx + 1, r.top + wi, r.right - wi, r.bottom - wi, st.fill);
      return 0;
    case 0x4:
      if (rad <= 0) return 0;
      arc_pixels(s, c, rx, cy, rad + wi, 270, 90, w, st);
      box(s, c, r.left, r.top, rx - 1, r.top + wi - 1, st.line);
      box(s, c, r.left, r.bottom - wi + 1, rx - 1, r.bottom, st.line);
      box(s, c, r.left, r.top, r.left + wi - 1, r.bottom, st.line);
      if (st.filled) box(s, c, r.left + wi, r.top + wi, rx - 1, r.bottom - wi, st.fill);
      return 0;
    case 0x5: return gdraw_ellipse(s, r, st, w, clip);
    case 0x6:
      // The top byte of extra must be 0x83 for the low 24 bits to count as a corner radius;
      // otherwise nothing is drawn.
      if ((o->extra >> 24) != 0x83 || (o->extra & 0xffffffu) == 0) return 0;
      return gdraw_round_rect(s, r, w, o->extra & 0xffffffu, st, clip);
    case 0x7:
      // Here the top byte must be 0x84, with the start angle in bits 12-23 and the end in bits
      // 0-11: 0x8405a10e runs from 90 to 270 degrees.
      if ((o->extra >> 24) != 0x84 || rad <= 0) return 0;
      return gdraw_arc(s, (r.left + r.right) / 2, (r.top + r.bottom) / 2, rad, int32_t((o->extra >> 12) & 0xfffu),
                       int32_t(o->extra & 0xfffu), w, st, clip);
    default: return 0;
  }
}

uint32_t gdraw_glyph_width(uint16_t ch, uint32_t height) {
  const GPAGE* p = gres_page_for(height, ch, nullptr);
  uint32_t x0, w;
  // A character without a glyph has width 0, in step with gdraw_text_line, which does not advance
  // for it.
  return gres_glyph(p, ch, &x0, &w) ? w : 0;
}

int32_t gdraw_text_line(GSURF* s, int32_t x, int32_t y, const uint16_t* text, uint32_t n, const GRECT& clip,
                        uint32_t budget, uint8_t text_colour, uint8_t outline, uint32_t height) {
  GRECT c;
  if (!text || !limit(s, clip, c)) return x;
  uint32_t used = 0;
  for (uint32_t i = 0; i < n && text[i]; ++i) {
    // The budget is tested before each glyph, so the last one may exceed it: with a budget of 20
    // and glyphs 12 wide, two are drawn.
    if (x > c.right || used >= budget) break;
    const GPAGE* p = gres_page_for(height, text[i], nullptr);
    uint32_t x0, w;
    if (!gres_glyph(p, text[i], &x0, &w)) continue;
    uint32_t draw_w = w;
    // Cuts the drawn part at the right edge; the position below still moves by the full glyph
    // width.
    if (x + int32_t(draw_w) - 1 > c.right) draw_w = uint32_t(c.right - x + 1);
    for (uint32_t row = 0; row < p->height; ++row) {
      const int32_t yy = y + int32_t(row);
      if (yy < c.top) continue;
      if (yy > c.bottom) break;
      const uint8_t* strip = p->strip + row * p->stride;
      for (uint32_t k = 0; k < draw_w; ++k) {
        const int32_t xx = x + int32_t(k);
        if (xx < c.left) continue;
        const uint32_t col = x0 + k;
        // Four pixels share a byte, the leftmost in the top bits: column 5 is in byte 1, shifted
        // right by 4. Value 2 is text and 1 is outline; 0 and 3 leave the surface as it is.
        const uint32_t v = (strip[col >> 2] >> (6 - 2 * (col & 3))) & 3u;
        if (v == 2)
          put(s, c, xx, yy, text_colour);
        else if (v == 1)
          put(s, c, xx, yy, outline);
      }
    }
    x = int32_t(uint16_t(x + int32_t(w)));
    used += w;
  }
  return x;
}

// Decodes the runs row by row while drawing. A damaged stream returns -1, and what was drawn up to
// that point stays.
int gdraw_bitmap(GSURF* s, int32_t x, int32_t y, const GBMP* b, const GRECT& clip) {
  if (!b || !(b->flags & GBMP_RLE) || !b->coded) return 0;
  GRECT c;
  if (!limit(s, clip, c)) return 0;
  const uint8_t* p = b->coded;
  const uint8_t* end = b->coded + b->coded_len;
  const bool keyed = (b->flags & GBMP_KEYED) != 0;
  const uint8_t key = uint8_t(b->key);
  for (uint32_t row = 0; row < b->height; ++row) {
    const int32_t yy = y + int32_t(row);
    // Rows above the clip are still decoded, because the start of the next row is known only after
    // reading this one. Below the clip decoding can stop.
    const bool visible = yy >= c.top && yy <= c.bottom;
    if (yy > c.bottom) break;
    uint32_t col = 0;
    while (col < b->width) {
      if (p >= end) return -1;
      const uint8_t head = *p++;
      // The low 7 bits hold the count less one, and the top bit tells literal pixels from a
      // repeated one. 0x82 is followed by 3 separate pixels, 0x04 by one pixel repeated 5 times.
      const uint32_t count = (head & 0x7fu) + 1u;
      // A run may not continue into the next row.
      if (col + count > b->width) return -1;
      if (head & 0x80u) {
        // Checks the whole literal run before reading it, so p stays within the coded data.
        if (uint32_t(end - p) < count) return -1;
        if (visible)
          for (uint32_t k = 0; k < count; ++k) {
            const uint8_t v = p[k];
            if (keyed && v == key) continue;
            put(s, c, x + int32_t(col + k), yy, v);
          }
        p += count;
      } else {
        if (p >= end) return -1;
        const uint8_t v = *p++;
        if (visible && !(keyed && v == key)) span(s, c, x + int32_t(col), x + int32_t(col + count - 1), yy, v);
      }
      col += count;
    }
  }
  return 0;
}
