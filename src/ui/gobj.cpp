// GUI objects, layouts, layer lists and dirty rectangles (see the header).
#include "src/ui/gobj.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/mw/system/display.h"
#include "src/arch/arch.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/sw_converter.h"
#include "src/ui/gblend.h"
#include "src/ui/gdraw.h"
#include "src/ui/gfx.h"

namespace {

// The limit counts 16-bit units and includes the terminator, so draw_string shows at most 511 of
// them and drops the rest.
constexpr uint32_t kMaxText = 512;

// A channel counts as ready once its surface has a width. The range test comes first so that a bad
// channel number never indexes gfx.surf.
bool ready(uint32_t ch) { return ch < GOBJ_CHANNELS && gfx.surf[ch].width != 0; }

// The channel draws the other channel's objects.
bool mirrored(uint32_t ch) { return (gfx.mirror == 0 && ch == 1) || (gfx.mirror == 1 && ch == 0); }

uint32_t shown_bit(uint32_t ch) { return ch == 0 ? GOBJ_SHOWN_CH0 : GOBJ_SHOWN_CH1; }
// Bit 3 for channel 0 and bit 4 for channel 1. gobj_save_list sets it and gobj_restore_list clears
// it; while it is set, hiding the object leaves its bitmap loaded.
uint32_t keep_bit(uint32_t ch) { return 1u << (3 + ch); }

// The right and bottom edges are inclusive, and negative edges are pulled to 0 because GRECT is
// unsigned: x -5 with width 20 gives columns 0 to 14.
GRECT rect_of(const GOBJ* o) {
  int32_t l = o->x, t = o->y, r = o->x + o->width - 1, b = o->y + o->height - 1;
  if (l < 0) l = 0;
  if (t < 0) t = 0;
  if (r < 0) r = 0;
  if (b < 0) b = 0;
  return GRECT{uint16_t(l), uint16_t(t), uint16_t(r), uint16_t(b)};
}

GOBJ* screen_of(uint32_t ch) { return gobj_get(ch, 0); }

// Object 0 of the current layout gives the screen size. Without a layout or a size the result is
// all zeros, which grect_unite takes as empty.
GRECT whole(uint32_t ch) {
  const GOBJ* s = screen_of(ch);
  if (!s || s->width <= 0 || s->height <= 0) return GRECT{0, 0, 0, 0};
  return GRECT{0, 0, uint16_t(s->width - 1), uint16_t(s->height - 1)};
}

// The surface that marking clips to.
const GSURF* mark_surface(uint32_t t) {
  if ((gfx.osd_mode & 1u) && gfx.surf[2 + t].width) return &gfx.surf[2 + t];
  return &gfx.surf[t];
}

// Clips the rectangle to the surface, grows the channel's dirty box by it and lowers the point in
// the layer lists where redrawing starts. A rectangle wholly outside the surface changes nothing.
void mark_on(uint32_t t, GRECT r, uint32_t layer, uint32_t pos) {
  const GSURF* s = mark_surface(t);
  // Without this test the limits below would wrap from width 0 to 65535.
  if (s->width == 0) return;
  const GRECT lim{0, 0, uint16_t(s->width - 1), uint16_t(s->height - 1)};
  if (!grect_intersect(r, lim)) return;
  gfx.clip = r;
  GFX_CHANNEL& c = gfx.ch[t];
  grect_unite(c.dirty, r);
  // The lowest layer wins, then the lowest position in it, as everything above a changed object
  // must be painted again over it. With (2, 5) recorded, a mark at (1, 7) moves the start to (1,
  // 7).
  if (layer < c.dirty_layer || (layer == c.dirty_layer && pos < c.dirty_pos)) {
    c.dirty_layer = layer;
    c.dirty_pos = pos;
  }
}

// With mirror -1 both channels get the rectangle. Otherwise only the channel whose objects are
// drawn is marked, and the one that mirrors it collects the unclipped rectangle in received. The
// change is counted on the named channel in either case.
void mark(uint32_t named, const GRECT& r, uint32_t layer, uint32_t pos) {
  if (gfx.mirror == -1) {
    mark_on(0, r, layer, pos);
    mark_on(1, r, layer, pos);
  } else if (gfx.mirror == 0) {
    mark_on(0, r, layer, pos);
    grect_unite(gfx.ch[1].received, r);
  } else {
    mark_on(1, r, layer, pos);
    grect_unite(gfx.ch[0].received, r);
  }
  gfx.ch[named].changes++;
  // Whatever the change, both channels may show it.
  gfx.ch[0].other_rotation_only = gfx.ch[1].other_rotation_only = 0;
}

int find_pos(const GLAYER& l, uint32_t id) {
  for (uint32_t i = 0; i < l.end; ++i)
    if (l.slots[i] == int16_t(id)) return int(i);
  return -1;
}

// Puts the object on top of its layer and returns its slot, or -1 when the layer is full of live
// entries. Compacting first wins back the slots that remove left as holes.
int append(uint32_t ch, uint32_t layer, uint32_t id) {
  GLAYER& l = gfx.ch[ch].layer[layer];
  if (l.end >= GOBJ_SLOTS) gobj_compact(ch);
  if (l.end >= GOBJ_SLOTS) {
    printk("GUI layer %u of channel %u is full: object %u not shown", unsigned(layer), unsigned(ch), unsigned(id));
    return -1;
  }
  const int pos = l.end;
  l.slots[l.end++] = int16_t(id);
  l.live++;
  // Compacting may shift the new entry, so its slot is looked up again rather than taken from
  // before.
  if (l.end >= GOBJ_SLOTS - 1) {
    gobj_compact(ch);
    return find_pos(l, id);
  }
  return pos;
}

// Leaves a hole instead of closing the gap, so the positions of the entries behind it, and the
// channel's dirty position, stay valid until gobj_compact.
void remove(uint32_t ch, uint32_t layer, uint32_t id) {
  GLAYER& l = gfx.ch[ch].layer[layer];
  const int p = find_pos(l, id);
  if (p < 0) return;
  l.slots[p] = -1;
  if (l.live) l.live--;
  l.holes++;
  if (l.holes > GOBJ_SLOTS) gobj_compact(ch);
}

// One bit for each object and channel: id 10 is bit 2 of byte 1.
bool held(uint32_t ch, uint32_t id) { return id < GOBJ_MAX_OBJECTS && (gfx.held[ch][id / 8] & (1u << (id % 8))); }
void set_held(uint32_t ch, uint32_t id, bool on) {
  if (id >= GOBJ_MAX_OBJECTS) return;
  if (on)
    gfx.held[ch][id / 8] = uint8_t(gfx.held[ch][id / 8] | (1u << (id % 8)));
  else
    gfx.held[ch][id / 8] = uint8_t(gfx.held[ch][id / 8] & ~(1u << (id % 8)));
}

// The held bit makes one load match one release. The resource is read from the object's current
// record, so this has to run before a new bitmap id is written there.
void release_bitmap(uint32_t ch, uint32_t id) {
  if (!held(ch, id)) return;
  gobj_release_bmp(ch, gobj_get(ch, id) ? gobj_get(ch, id)->resource : 0);
  set_held(ch, id, false);
}

// Each layout's record of an object.
template <class F>
void for_layouts(uint32_t id, F f) {
  // Writing to every layout that has the object keeps its state the same when gobj_select_layout
  // later switches records. Layouts without the object are skipped.
  for (uint32_t l = 0; l < gfx.layout_count; ++l) {
    GOBJ* o = gobj_in_layout(l, id);
    if (o) f(o, l);
  }
}

// After a field change: redraw where the object is shown.
void redraw_changed(uint32_t id) {
  for (uint32_t ch = 0; ch < GOBJ_CHANNELS; ++ch) {
    // A mirroring channel does not draw its own objects; mark passes the change on to it from the
    // other channel.
    if (mirrored(ch) || !ready(ch)) continue;
    GOBJ* o = gobj_get(ch, id);
    if (!o || !(o->flags & shown_bit(ch))) continue;
    if (!gfx.ch[ch].layer[gobj_layer(o)].visible) continue;
    // Layer 0, position 0 makes the redraw start at the bottom, so what lies behind the object is
    // painted before its new look.
    mark(ch, rect_of(o), 0, 0);
  }
}

// ---- string drawing ----

uint32_t line_width_of(const uint16_t* t, uint32_t n, uint32_t fh) {
  uint32_t w = 0;
  for (uint32_t i = 0; i < n; ++i) w += gdraw_glyph_width(t[i], fh);
  return w;
}

// Copies the string, picks the colours, then either hands it all to the external text engine or
// breaks it into lines and draws them one below the other. A missing string draws as an empty one.
void draw_string(uint32_t ch, const GOBJ* o, const GRECT& clip_in) {
  const uint16_t* src = gres_string(o->resource);
  uint16_t text[kMaxText];
  uint32_t n = 0;
  while (src && src[n] && n < kMaxText - 1) {
    text[n] = src[n];
    ++n;
  }
  text[n] = 0;
  uint8_t tc, oc;
  // With color_order set, the text colour is in bits 8-15 and the outline in bits 0-7, as
  // gobj_set_colour packs them. Otherwise the low byte serves for both.
  if (gfx.color_order) {
    tc = uint8_t(o->colours >> 8);
    oc = uint8_t(o->colours);
  } else {
    tc = oc = uint8_t(o->colours);
  }
  GRECT clip = rect_of(o);
  if (!grect_intersect(clip, clip_in)) return;
  // An installed engine gets the text as stored, before gres_prepare_text, and does its own
  // layout; none of the line breaking below applies to it.
  if (gfx.engine.draw) {
    const GFX_TEXT_RECORD r{text, tc, oc, gfx.target, &clip};
    gfx.engine.draw(o, &r);
    return;
  }
  const uint32_t fh = gfx_font_height(ch);
  if (fh == 0) return;
  gres_prepare_text(text, fh);
  const uint32_t mode = o->extra >> 24;
  int32_t ox = o->x;
  int32_t lw = o->width - 5;
  // The start is counted from the target's right edge: on a target 800 wide, x 300 gives a start
  // of 500 and a line width of 300.
  if (mode == 0x82 && gfx.target && (gfx.osd_mode & 1u) && gfx.double_buffer) {
    ox = int32_t(gfx.target->width) - o->x;
    lw = int32_t(gfx.target->width) - ox;
  }
  // Keeps the width positive for the unsigned comparison in the line loop.
  if (lw < 1) lw = 1;
  const GRECT r = rect_of(o);
  const int32_t rw = o->width, rh = o->height;
  const uint32_t al = gobj_nibble(o);
  int32_t y;
  // Alignment places the first line only; later lines follow below it. For y 100, height 40 and
  // font height 16, the middle group starts at 112, the bottom group at 124 and the others at 100.
  switch (al) {
    case 0x40:
    case 0x70:
    case 0xA0: y = o->y + (rh - int32_t(fh)) / 2; break;
    case 0x60:
    case 0x90:
    case 0xC0: y = int32_t(r.bottom) - int32_t(fh) + 1; break;
    default: y = o->y; break;
  }
  uint32_t i = 0;
  while (text[i]) {
    // Stops before a line that would not fit whole above the bottom edge. The first line is drawn
    // even if it does not fit, cut by the clip rectangle.
    if (y > int32_t(r.bottom) - int32_t(fh) + 1 && i != 0) break;
    // One line: to CR LF or LF, or to the last space, comma or hyphen
    // before the line width is reached.
    const uint32_t start = i;
    uint32_t end = i, next = i;
    uint32_t acc = 0;
    int32_t brk = -1;
    for (;;) {
      const uint16_t c = text[i];
      if (c == 0) {
        end = next = i;
        break;
      }
      if (c == '\n') {
        end = i;
        next = i + 1;
        break;
      }
      if (c == '\r' && text[i + 1] == '\n') {
        end = i;
        next = i + 2;
        break;
      }
      acc += gdraw_glyph_width(c, fh);
      // The test uses >=, so a wrapped line stays narrower than lw, except when a single glyph is
      // already that wide.
      if (acc >= uint32_t(lw)) {
        // The break character stays at the end of its line, so a hyphen remains visible and the
        // next line starts after it.
        if (brk >= int32_t(start)) {
          end = next = uint32_t(brk) + 1;
        } else {
          // With no place to break, the line is cut before the glyph that is too wide. If that is
          // the first glyph of the line it is taken anyway, as otherwise the outer loop would
          // never advance.
          end = next = i > start ? i : i + 1;
        }
        break;
      }
      if (c == ' ' || c == ',' || c == '-') brk = int32_t(i);
      ++i;
    }
    const uint32_t len = end - start;
    const int32_t tw = int32_t(line_width_of(text + start, len, fh));
    int32_t x;
    switch (al) {
      case 0x70:
      case 0x80:
      case 0x90: x = ox + (rw - tw) / 2; break;
      case 0xA0:
      case 0xB0:
      case 0xC0: x = ox + rw - 1 - tw + 1; break;
      default: x = ox; break;
    }
    gdraw_text_line(gfx.target, x, y, text + start, len, clip, 0xffffffffu, tc, oc, fh);
    i = next;
    y += int32_t(fh);
  }
}

// Finds the bitmap by its source: a memory bitmap is looked up directly, while pack and ROM
// bitmaps are taken from those already loaded, or loaded here at the first draw.
void draw_bitmap(uint32_t ch, uint32_t id, const GOBJ* o, const GRECT& clip_in) {
  GRECT clip = rect_of(o);
  if (!grect_intersect(clip, clip_in)) return;
  const GBMP* b = nullptr;
  const uint32_t src = gobj_high(o);
  if (src == GOBJ_SRC_MEM) {
    b = gobj_get_mem_bitmap(ch, o->resource);
  } else {
    const bool pack = src == GOBJ_SRC_PACK;
    const bool release = gobj_nibble(o) == 0x30;
    b = gobj_peek_bmp(ch, o->resource);
    // An object that releases its bitmap when hidden holds one load while
    // shown; the others leave the bitmap in memory once read.
    if (!b || (release && !held(ch, id))) {
      b = pack ? gobj_load_one_bmp_pack(ch, o->resource) : gobj_load_one_bmp_rom(ch, o->resource);
      // The bit is set only after a successful load, so that hiding releases nothing that was not
      // loaded.
      if (b && release) set_held(ch, id, true);
    }
  }
  gdraw_bitmap(gfx.target, o->x, o->y, b, clip);
}

}  // namespace

// ---- rectangles ----

bool grect_empty(const GRECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

// Edges are inclusive: columns 0-9 and 9-20 share a column and intersect, while 0-9 and 10-20 do
// not.
bool grect_intersects(const GRECT& a, const GRECT& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

bool grect_intersect(GRECT& a, const GRECT& b) {
  if (!grect_intersects(a, b)) {
    a = GRECT{0, 0, 0, 0};
    return false;
  }
  if (b.left > a.left) a.left = b.left;
  if (b.top > a.top) a.top = b.top;
  if (b.right < a.right) a.right = b.right;
  if (b.bottom < a.bottom) a.bottom = b.bottom;
  return true;
}

// Gives the smallest box around both, including any space between them. Empty rectangles are left
// out, as their zeros would stretch the box to the origin. {10,10,20,20} with {30,5,40,8} gives
// {10,5,40,20}.
void grect_unite(GRECT& a, const GRECT& b) {
  if (grect_empty(b)) return;
  if (grect_empty(a)) {
    a = b;
    return;
  }
  if (b.left < a.left) a.left = b.left;
  if (b.top < a.top) a.top = b.top;
  if (b.right > a.right) a.right = b.right;
  if (b.bottom > a.bottom) a.bottom = b.bottom;
}

bool grect_point_in(const GRECT& a, int32_t x, int32_t y) {
  return x >= a.left && x <= a.right && y >= a.top && y <= a.bottom;
}

bool grect_contains(const GRECT& a, const GRECT& b) {
  return b.left >= a.left && b.right <= a.right && b.top >= a.top && b.bottom <= a.bottom;
}

// ---- objects ----

GOBJ* gobj_in_layout(uint32_t l, uint32_t id) {
  // Returns null for an unknown layout or id, and also where the layout's table has no record for
  // the id, so callers must test the result.
  if (!gfx.layouts || l >= gfx.layout_count) return nullptr;
  const GOBJ_LAYOUT& lay = gfx.layouts[l];
  if (id >= lay.count || id >= GOBJ_MAX_OBJECTS || !lay.objects) return nullptr;
  return lay.objects[id];
}

// Looks the id up in the channel's current layout, so the same id gives another record after
// gobj_select_layout.
GOBJ* gobj_get(uint32_t ch, uint32_t id) {
  if (ch >= GOBJ_CHANNELS || gfx.ch[ch].layout < 0) return nullptr;
  return gobj_in_layout(uint32_t(gfx.ch[ch].layout), id);
}

// Closes the holes in each layer while keeping the drawing order, and moves the dirty position
// along. Slots 5, -1, 7, -1, 9 become 5, 7, 9; a dirty position of 2 becomes 1, and one on the
// hole at 3 becomes 2, the next live entry.
void gobj_compact(uint32_t ch) {
  GFX_CHANNEL& c = gfx.ch[ch];
  for (uint32_t li = 0; li < GOBJ_LAYERS; ++li) {
    GLAYER& l = c.layer[li];
    uint32_t n = 0;
    uint32_t moved_pos = c.dirty_pos;
    for (uint32_t i = 0; i < l.end && i < GOBJ_SLOTS; ++i) {
      if (li == c.dirty_layer && i == c.dirty_pos) moved_pos = n;
      if (l.slots[i] >= 0) l.slots[n++] = l.slots[i];
    }
    // A dirty position at or past the old end moves to the new end. GFX_NO_POSITION is no slot and
    // is kept as it is.
    if (li == c.dirty_layer && c.dirty_pos != GFX_NO_POSITION && c.dirty_pos >= l.end) moved_pos = n;
    for (uint32_t i = n; i < GOBJ_SLOTS; ++i) l.slots[i] = -1;
    l.end = uint16_t(n);
    l.live = uint16_t(n);
    l.holes = 0;
    if (li == c.dirty_layer && c.dirty_pos != GFX_NO_POSITION) c.dirty_pos = moved_pos;
  }
}

// An object not yet shown goes on top of its layer; one already shown keeps its place and is only
// marked for redrawing. Object 0, the screen, is refused. On a channel that is not ready the call
// does nothing and returns 0.
int gobj_show(uint32_t ch, uint32_t id) {
  if (!ready(ch)) return 0;
  GOBJ* o = gobj_get(ch, id);
  if (!o || id == 0) return -1;
  const uint32_t layer = gobj_layer(o);
  if (layer >= GOBJ_LAYERS) return -1;
  int pos;
  if (!(o->flags & shown_bit(ch))) {
    pos = append(ch, layer, id);
    if (pos < 0) return -1;
    // Set only once the object has a slot, so that the bit does not claim an object that a full
    // layer turned away.
    o->flags |= shown_bit(ch);
  } else {
    pos = find_pos(gfx.ch[ch].layer[layer], id);
    if (pos < 0) pos = 0;
  }
  // On a hidden layer the object is only entered in the list; gobj_layer_show marks the whole
  // screen later.
  if (gfx.ch[ch].layer[layer].visible) mark(ch, rect_of(o), layer, uint32_t(pos));
  return 0;
}

int gobj_hide(uint32_t ch, uint32_t id) {
  if (!ready(ch)) return 0;
  GOBJ* o = gobj_get(ch, id);
  if (!o) return -1;
  if (!(o->flags & shown_bit(ch))) return 0;
  const uint32_t layer = gobj_layer(o);
  remove(ch, layer, id);
  o->flags &= ~shown_bit(ch);
  // What lay behind the object must reappear, so redrawing starts from the lowest layer.
  mark(ch, rect_of(o), 0, 0);
  if (gobj_type(o) == GOBJ_BITMAP && gobj_nibble(o) == 0x30 && !(o->flags & keep_bit(ch))) release_bitmap(ch, id);
  return 0;
}

namespace {
// Moves or sizes an object in every layout: value(l) gives layout l's pair.
template <typename Value>
int set_in_layouts(uint32_t ch, uint32_t id, bool size, const Value& value) {
  GOBJ* o = gobj_get(ch, id);
  if (!o) return -1;
  const bool was = (o->flags & shown_bit(ch)) != 0;
  // Hiding marks the old rectangle before the fields change, and showing again marks the new one.
  // The object is appended anew, so moving or sizing a shown object also brings it to the top of
  // its layer.
  if (was) gobj_hide(ch, id);
  for_layouts(id, [&](GOBJ* p, uint32_t l) {
    uint16_t a = 0, b = 0;
    value(l, &a, &b);
    if (size) {
      p->width = int16_t(a);
      p->height = int16_t(b);
    } else {
      p->x = int16_t(a);
      p->y = int16_t(b);
    }
  });
  if (was) gobj_show(ch, id);
  return 0;
}

// Both arrays are indexed by layout number, so each needs gfx.layout_count entries.
int move_or_size(uint32_t ch, uint32_t id, const uint16_t* a, const uint16_t* b, bool size) {
  if (!ready(ch)) return 0;
  if (!a || !b) return -1;
  return set_in_layouts(ch, id, size, [&](uint32_t l, uint16_t* va, uint16_t* vb) {
    *va = a[l];
    *vb = b[l];
  });
}

// Display coordinates to layout coordinates, 20-bit fixed point; one pair
// for each layout.
int display_scaled(uint32_t ch, uint32_t id, const uint16_t* a, const uint16_t* b, uint32_t disp, bool size) {
  if (!ready(ch)) return 0;
  if (!a || !b || gfx.layout_count == 0) return -1;
  D1_CHANNEL rec{};
  uint32_t dw = 0, dh = 0;
  uint32_t orient = 0;
  if (QMV_display_cmd(D1_CMD_GET_CHANNEL, disp, mw_arg_of(&rec)) == 0) {
    dw = rec.act_width;
    dh = rec.act_height;
    orient = rec.rotation;
  }
  // Only display 0 has a default size to fall back on; for another display an unknown size fails
  // the call.
  if ((dw == 0 || dh == 0) && disp == 0) {
    dw = 960;
    dh = 240;
  }
  if (dw == 0 || dh == 0) return -1;
  // Each layout is scaled by its own screen size, rounding down; one without a screen record uses
  // the display size, so values pass unscaled. With a display 1920 wide and a layout 960 wide, the
  // factor is 524288 and 300 becomes 150.
  return set_in_layouts(ch, id, size, [&](uint32_t l, uint16_t* na, uint16_t* nb) {
    const GOBJ* s = gobj_in_layout(l, 0);
    const GOBJ* o = gobj_in_layout(l, id);
    const uint32_t lw = s ? uint32_t(s->width) : dw, lh = s ? uint32_t(s->height) : dh;
    uint32_t va = a[l];
    // Applies to positions only, as a size is the same when mirrored. On a display 960 wide, x 100
    // with object width 200 gives 660, while x 900 gives 0.
    if (!size && orient == 4 && o) {
      // Mirrored: the object's right edge from the display's right edge
      // (an object reaching past the edge starts at 0).
      const int64_t m = int64_t(dw) - int64_t(va) - int64_t(uint16_t(o->width));
      va = m > 0 ? uint32_t(m) : 0u;
    }
    *na = uint16_t((uint64_t(va) * ((uint64_t(lw) << 20) / dw)) >> 20);
    *nb = uint16_t((uint64_t(b[l]) * ((uint64_t(lh) << 20) / dh)) >> 20);
  });
}
}  // namespace

int gobj_set_position(uint32_t ch, uint32_t id, const uint16_t* xs, const uint16_t* ys) {
  return move_or_size(ch, id, xs, ys, false);
}
int gobj_set_size(uint32_t ch, uint32_t id, const uint16_t* ws, const uint16_t* hs) {
  return move_or_size(ch, id, ws, hs, true);
}
int gobj_set_position_display(uint32_t ch, uint32_t id, const uint16_t* xs, const uint16_t* ys, uint32_t disp) {
  return display_scaled(ch, id, xs, ys, disp, false);
}
int gobj_set_size_display(uint32_t ch, uint32_t id, const uint16_t* ws, const uint16_t* hs, uint32_t disp) {
  return display_scaled(ch, id, ws, hs, disp, true);
}

// Empties the lists directly and marks the whole screen once, instead of marking each object.
// Bitmaps are released under the same conditions as in gobj_hide, and the layers keep their
// visible state.
int gobj_clear_all(uint32_t ch) {
  if (!ready(ch)) return 0;
  GFX_CHANNEL& c = gfx.ch[ch];
  for (uint32_t li = 0; li < GOBJ_LAYERS; ++li) {
    GLAYER& l = c.layer[li];
    for (uint32_t i = 0; i < l.end && i < GOBJ_SLOTS; ++i) {
      if (l.slots[i] < 0) continue;
      const uint32_t id = uint32_t(l.slots[i]);
      GOBJ* o = gobj_get(ch, id);
      if (o) {
        o->flags &= ~shown_bit(ch);
        if (gobj_type(o) == GOBJ_BITMAP && gobj_nibble(o) == 0x30 && !(o->flags & keep_bit(ch))) release_bitmap(ch, id);
      }
      l.slots[i] = -1;
    }
    l.end = l.holes = l.live = 0;
  }
  mark(ch, whole(ch), 0, 0);
  return 0;
}

int gobj_layer_hide(uint32_t ch, uint32_t layer) {
  if (layer >= GOBJ_LAYERS) return -1;
  if (!ready(ch)) return 0;
  GLAYER& l = gfx.ch[ch].layer[layer];
  if (!l.visible) return -1;
  // The objects keep their slots and shown bits, so gobj_layer_show brings them back in the same
  // order.
  l.visible = 0;
  // The layer's pixels go: the screen is cleared and redrawn from layer 0.
  mark(ch, whole(ch), 0, 0);
  return 0;
}

int gobj_layer_show(uint32_t ch, uint32_t layer) {
  if (layer >= GOBJ_LAYERS) return -1;
  if (!ready(ch)) return 0;
  GLAYER& l = gfx.ch[ch].layer[layer];
  if (l.visible) return -1;
  l.visible = 1;
  // Nothing below this layer has changed, so redrawing starts at its first slot.
  mark(ch, whole(ch), layer, 0);
  return 0;
}

int gobj_layer_clear(uint32_t ch, uint32_t layer) {
  if (layer >= GOBJ_LAYERS) return -1;
  if (!ready(ch)) return 0;
  GLAYER& l = gfx.ch[ch].layer[layer];
  // gobj_hide also clears the shown bit and releases a held bitmap, which resetting the slots
  // alone would not do.
  for (int i = int(l.end) - 1; i >= 0; --i)
    if (l.slots[i] >= 0) gobj_hide(ch, uint32_t(l.slots[i]));
  for (int16_t& s : l.slots) s = -1;
  l.end = l.holes = l.live = 0;
  // Clearing a hidden layer makes it visible again.
  l.visible = 1;
  mark(ch, whole(ch), 0, 0);
  return 0;
}

// Searches in the reverse of the drawing order, top layer and last slot first, so the topmost
// object at the point is found. Returns its id, or -1 when there is none.
int gobj_hit_test(uint32_t ch, int32_t x, int32_t y) {
  if (!ready(ch)) return -1;
  for (int li = int(GOBJ_LAYERS) - 1; li >= 0; --li) {
    const GLAYER& l = gfx.ch[ch].layer[li];
    if (!l.visible) continue;
    for (int i = int(l.end) - 1; i >= 0; --i) {
      if (l.slots[i] < 0) continue;
      const GOBJ* o = gobj_get(ch, uint32_t(l.slots[i]));
      if (!o || o->width <= 0 || o->height <= 0) continue;
      if (grect_point_in(rect_of(o), x, y)) return l.slots[i];
    }
  }
  return -1;
}

// Stores the ids from the lowest layer up, those of hidden layers included, and stops at
// GFX_SAVED_LIST_IDS. The keep bit lets the list be hidden and restored without loading its
// bitmaps again.
int gobj_save_list(uint32_t ch, uint32_t k) {
  if (k >= GOBJ_SAVED_LISTS || ch >= GOBJ_CHANNELS) return -1;
  uint32_t n = 0;
  for (uint32_t li = 0; li < GOBJ_LAYERS; ++li) {
    const GLAYER& l = gfx.ch[ch].layer[li];
    for (uint32_t i = 0; i < l.end && n < GFX_SAVED_LIST_IDS; ++i) {
      if (l.slots[i] < 0) continue;
      gfx.saved[k][n++] = l.slots[i];
      if (GOBJ* o = gobj_get(ch, uint32_t(l.slots[i]))) o->flags |= keep_bit(ch);
    }
  }
  // The array has one entry more than the id limit, so the end mark fits even after 128 ids.
  gfx.saved[k][n] = -1;
  return 0;
}

int gobj_restore_list(uint32_t ch, uint32_t k) {
  if (k >= GOBJ_SAVED_LISTS || ch >= GOBJ_CHANNELS) return -1;
  // Clearing comes before the keep bits are dropped, so the bitmaps of saved objects survive it.
  // Showing the ids in saved order then rebuilds the same order within each layer.
  gobj_clear_all(ch);
  for (uint32_t i = 0; i <= GFX_SAVED_LIST_IDS && gfx.saved[k][i] >= 0; ++i) {
    const uint32_t id = uint32_t(gfx.saved[k][i]);
    gobj_show(ch, id);
    if (GOBJ* o = gobj_get(ch, id)) o->flags &= ~keep_bit(ch);
  }
  return 0;
}

int gobj_set_string(uint32_t id, uint32_t string_id) {
  for_layouts(id, [&](GOBJ* o, uint32_t) {
    if (gobj_type(o) == GOBJ_STRING) o->resource = string_id;
  });
  const GOBJ* o = gobj_in_layout(0, id);
  // The type in layout 0 decides whether to redraw. An unknown id changes nothing and still
  // returns 0.
  if (o && gobj_type(o) == GOBJ_STRING) redraw_changed(id);
  return 0;
}

int gobj_set_bitmap(uint32_t id, uint32_t bitmap_id) {
  const GOBJ* o0 = gobj_in_layout(0, id);
  if (!o0 || gobj_type(o0) != GOBJ_BITMAP) return 0;
  // A held load belongs to the old bitmap.
  for (uint32_t ch = 0; ch < GOBJ_CHANNELS; ++ch) release_bitmap(ch, id);
  for_layouts(id, [&](GOBJ* o, uint32_t) {
    if (gobj_type(o) == GOBJ_BITMAP) o->resource = bitmap_id;
  });
  redraw_changed(id);
  return 0;
}

int gobj_set_colour(uint32_t id, uint32_t text, uint32_t outline) {
  for_layouts(id, [&](GOBJ* o, uint32_t) {
    // Packs the two colours for draw_string: text 0x12 and outline 0x34 give 0x1234. Bitmaps are
    // left alone.
    if (gobj_type(o) != GOBJ_BITMAP) o->colours = ((text & 0xffu) << 8) | (outline & 0xffu);
  });
  const GOBJ* o = gobj_in_layout(0, id);
  if (o && gobj_type(o) != GOBJ_BITMAP) redraw_changed(id);
  return 0;
}

int gobj_set_align(uint32_t id, uint32_t nibble) {
  // Replaces bits 4-7 of kind and keeps the others: 0x0123 with nibble 0x70 becomes 0x0173.
  for_layouts(id, [&](GOBJ* o, uint32_t) { o->kind = uint16_t((o->kind & ~0xf0u) | (nibble & 0xf0u)); });
  redraw_changed(id);
  return 0;
}

int gobj_set_extra(uint32_t id, uint32_t word) {
  for_layouts(id, [&](GOBJ* o, uint32_t) { o->extra = word; });
  redraw_changed(id);
  return 0;
}

void gobj_invalidate(uint32_t ch) {
  if (!ready(ch) || mirrored(ch)) return;
  mark(ch, whole(ch), 0, 0);
}

// The layer lists hold ids and stay as they are, while the shown bits sit in each layout's
// records. They are therefore cleared in the old records, the layout is switched, and they are set
// in the new ones. The channel need not be ready, as its OSD is set up at the end.
int gobj_select_layout(uint32_t ch, uint32_t layout) {
  if (ch >= GOBJ_CHANNELS || layout >= gfx.layout_count) return -1;
  GFX_CHANNEL& c = gfx.ch[ch];
  // The same ids now show the new layout's records.
  for (uint32_t li = 0; li < GOBJ_LAYERS; ++li) {
    const GLAYER& l = c.layer[li];
    for (uint32_t i = 0; i < l.end; ++i)
      if (l.slots[i] >= 0)
        if (GOBJ* o = gobj_get(ch, uint32_t(l.slots[i]))) o->flags &= ~shown_bit(ch);
  }
  // From here on gobj_get returns the new layout's records, so the old shown bits must already be
  // cleared.
  c.layout = int32_t(layout);
  c.objects = &gfx.layouts[layout];
  gres_select_layout(ch, layout);
  gfx_select_font(ch);
  for (uint32_t li = 0; li < GOBJ_LAYERS; ++li) {
    const GLAYER& l = c.layer[li];
    for (uint32_t i = 0; i < l.end; ++i)
      if (l.slots[i] >= 0)
        if (GOBJ* o = gobj_get(ch, uint32_t(l.slots[i]))) o->flags |= shown_bit(ch);
  }
  return gfx_setup_channel_osd(ch);
}

namespace {

// Extra modes 0x01 and 0x02: the object drawn at its natural size into the
// blending surface and copied scaled (bits 8-15 percent horizontally, bits
// 0-7 vertically) into the target, placed inside its rectangle by the
// alignment; the transparent colour is not copied.
bool draw_scaled(uint32_t ch, uint32_t id, GOBJ* o) {
  const uint32_t mode = o->extra >> 24;
  GSURF& b = gfx.surf[4];
  // False tells gobj_draw_object to draw the object the normal way; true means it is dealt with,
  // even if nothing was visible. An extra word of 0x01003264 is mode 1 with 50 percent across and
  // 100 percent down, so a 200 by 40 object comes out 100 by 40.
  if ((mode != 0x01 && mode != 0x02) || !(gfx.osd_mode & 1u) || !gfx.double_buffer || b.width == 0) return false;
  const uint32_t type = gobj_type(o);
  if (type != GOBJ_STRING && type != GOBJ_BITMAP) return false;
  GRECT r = rect_of(o);
  if (!grect_intersect(r, GRECT{0, 0, uint16_t(b.width - 1), uint16_t(b.height - 1)})) return true;
  // Filling with the transparent colour first means that the keyed copy leaves the target
  // untouched around the drawn pixels.
  gdraw_clear(&b, r, gfx.transparent);
  GSURF* target = gfx.target;
  // draw_string and draw_bitmap draw to gfx.target, so it points to the blending surface meanwhile
  // and is put back before the copy.
  gfx.target = &b;
  const GRECT whole{0, 0, uint16_t(b.width - 1), uint16_t(b.height - 1)};
  if (type == GOBJ_STRING)
    draw_string(ch, o, whole);
  else
    draw_bitmap(ch, id, o, whole);
  gfx.target = target;
  const uint32_t w = uint32_t(r.right - r.left + 1), h = uint32_t(r.bottom - r.top + 1);
  const uint32_t dw = w * ((o->extra >> 8) & 0xffu) / 100, dh = h * (o->extra & 0xffu) / 100;
  if (dw == 0 || dh == 0 || !target) return true;
  const uint32_t al = gobj_nibble(o);
  int32_t dx = r.left, dy = r.top;
  // The scaled picture is placed by the difference in size: from 200 to 100 wide, centring moves
  // it by 50 and right alignment by 100.
  if (al == 0x70 || al == 0x80 || al == 0x90) dx += (int32_t(w) - int32_t(dw)) / 2;
  if (al == 0xA0 || al == 0xB0 || al == 0xC0) dx += int32_t(w) - int32_t(dw);
  if (al == 0x40 || al == 0x70 || al == 0xA0) dy += (int32_t(h) - int32_t(dh)) / 2;
  if (al == 0x60 || al == 0x90 || al == 0xC0) dy += int32_t(h) - int32_t(dh);
  // A scale above 100 percent makes the difference negative and can push the start past the left
  // or top edge.
  if (dx < 0) dx = 0;
  if (dy < 0) dy = 0;
  if (dx >= target->width || dy >= target->height) return true;
  SW_CONV_JOB j{};
  j.src_base = dram_bus(b.base[0] + r.top * b.pitch + r.left);
  j.src_pitch = b.pitch;
  j.src_width = w;
  j.src_height = h;
  j.dst_base = dram_bus(gsurf_row(target, uint32_t(dy)) + dx);
  j.dst_pitch = target->pitch;
  // Limits the output to the room left up to the target's right and bottom edges, so the converter
  // does not write past them.
  j.dst_width = dw < uint32_t(target->width - dx) ? dw : uint32_t(target->width - dx);
  j.dst_height = dh < uint32_t(target->height - dy) ? dh : uint32_t(target->height - dy);
  j.crop_w = w;
  j.crop_h = h;
  j.op = SW_CONV_8_0;
  j.keyed = 1;
  j.key = gfx.transparent;
  sw_converter_run(&j);
  return true;
}

}  // namespace

void gobj_draw_object(uint32_t ch, uint32_t id, GOBJ* o, const GRECT* clip) {
  if (!o || o->width <= 0 || o->height <= 0 || !gfx.target) return;
  // Scaling uses the blending surface as scratch space, so it is tried only while no blend area is
  // current.
  if (gblend_current_area() == GB_NO_AREA && draw_scaled(ch, id, o)) return;
  switch (gobj_type(o)) {
    case GOBJ_STRING: draw_string(ch, o, *clip); break;
    case GOBJ_BITMAP: draw_bitmap(ch, id, o, *clip); break;
    case GOBJ_SHAPE: {
      const GOBJ* s = screen_of(ch);
      const GRECT r = rect_of(o);
      // An object reaching outside the layout's screen is reported but still drawn, within the
      // clip rectangle.
      if (s && (o->x < 0 || o->y < 0 || r.right >= s->width || r.bottom >= s->height))
        printk("[Fatal Error]: GUI object id %d (%d,%d,%d,%d) is out of layout's range (0,0,%d,%d)!!", int(id),
               int(o->x), int(o->y), int(o->x + o->width - 1), int(o->y + o->height - 1), int(s->width - 1),
               int(s->height - 1));
      gdraw_shape(gfx.target, o, *clip);
      break;
    }
    default: break;
  }
}

// Draws the lists upwards from the lowest change recorded by mark_on, as nothing below it has
// changed. With layer 1, position 3 recorded, layer 1 is drawn from slot 3 and the higher layers
// from slot 0.
void gobj_draw_lists(uint32_t src, const GRECT* clip) {
  GFX_CHANNEL& c = gfx.ch[src];
  const uint32_t from_layer = c.dirty_layer < GOBJ_LAYERS ? c.dirty_layer : 0;
  for (uint32_t li = from_layer; li < GOBJ_LAYERS; ++li) {
    const GLAYER& l = c.layer[li];
    if (!l.visible) continue;
    uint32_t from = 0;
    if (li == c.dirty_layer && c.dirty_pos != GFX_NO_POSITION) from = c.dirty_pos;
    for (uint32_t i = from; i < l.end && i < GOBJ_SLOTS; ++i) {
      // Skips holes, which are -1, and id 0, the screen object.
      if (l.slots[i] <= 0) continue;
      const uint32_t id = uint32_t(l.slots[i]);
      GOBJ* o = gobj_get(src, id);
      if (!o || o->width <= 0 || o->height <= 0 || gobj_type(o) == GOBJ_SCREEN) continue;
      if (!grect_intersects(rect_of(o), *clip)) continue;
      gobj_draw_object(src, id, o, clip);
    }
  }
}
