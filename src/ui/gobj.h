// GUI objects, layouts and layers: the object record that says what to
// draw (a string, a bitmap or a shape), where, in which colours and on
// which of the 8 layers; the layout tables of object records indexed by
// object id; per channel the layer lists in painting order and the dirty
// rectangle bookkeeping that the flush redraws from.
//
// Contexts: the application task (the graphics module has no lock; its
// callers serialise their commands).
#pragma once

#include <cstdint>

enum : uint32_t {
  GOBJ_LAYERS = 8,
  GOBJ_SLOTS = 128,
  GOBJ_MAX_OBJECTS = 1024,  // ids of one layout
  GOBJ_SAVED_LISTS = 6,
  GOBJ_CHANNELS = 2,
};

// Type (bits 0-3 of kind).
enum : uint16_t {
  GOBJ_SCREEN = 1,
  GOBJ_STRING = 2,
  GOBJ_BITMAP = 4,
  GOBJ_SHAPE = 8,
};

// Resource source (bits 12-15 of kind for strings and bitmaps; load requests).
enum : uint32_t {
  GOBJ_SRC_MEM = 0x1000,
  GOBJ_SRC_PACK = 0x3000,
  GOBJ_SRC_ROMFS = 0x4000,
};

// Flags word.
enum : uint32_t {
  GOBJ_SHOWN_CH0 = 1u << 2,
  GOBJ_SHOWN_CH1 = 1u << 3,
};

// One object (28 bytes, fields in this order).
struct GOBJ {
  uint16_t kind;  // type | alignment/release/style << 4 | layer << 8 | source or shape kind << 12
  uint16_t reserved;
  uint32_t colours;   // text colour bits 8-15, outline bits 0-7; screen: substitute character
  uint32_t resource;  // string id, bitmap id, line width; screen: default font height
  int16_t x, y, width, height;
  uint32_t flags;
  uint32_t extra;  // special mode bits 24-31, parameters bits 8-15 and 0-7
};

inline uint32_t gobj_type(const GOBJ* o) { return o->kind & 0xfu; }
inline uint32_t gobj_nibble(const GOBJ* o) { return o->kind & 0xf0u; }
inline uint32_t gobj_layer(const GOBJ* o) { return (o->kind >> 8) & 0xfu; }
inline uint32_t gobj_high(const GOBJ* o) { return o->kind & 0xf000u; }

// One layout: its object table (object 0 is the screen object).
struct GOBJ_LAYOUT {
  uint32_t count;  // object ids 0 .. count - 1
  GOBJ* const* objects;
};

// Rectangles {left, top, right, bottom}, inclusive; all zero = empty.
struct GRECT {
  uint16_t left, top, right, bottom;
};

struct GLAYER {
  uint8_t visible;
  int16_t slots[GOBJ_SLOTS];
  uint16_t end;
  uint16_t holes;
  uint16_t live;
};

// ---- object operations (channel 0 or 1; no-ops while its surface is unset) ----
int gobj_show(uint32_t ch, uint32_t id);
int gobj_hide(uint32_t ch, uint32_t id);
int gobj_set_position(uint32_t ch, uint32_t id, const uint16_t* xs, const uint16_t* ys);
int gobj_set_size(uint32_t ch, uint32_t id, const uint16_t* ws, const uint16_t* hs);
int gobj_set_position_display(uint32_t ch, uint32_t id, const uint16_t* xs, const uint16_t* ys, uint32_t disp);
int gobj_set_size_display(uint32_t ch, uint32_t id, const uint16_t* ws, const uint16_t* hs, uint32_t disp);
int gobj_clear_all(uint32_t ch);
int gobj_layer_hide(uint32_t ch, uint32_t layer);
int gobj_layer_show(uint32_t ch, uint32_t layer);
int gobj_layer_clear(uint32_t ch, uint32_t layer);
int gobj_hit_test(uint32_t ch, int32_t x, int32_t y);
int gobj_save_list(uint32_t ch, uint32_t k);
int gobj_restore_list(uint32_t ch, uint32_t k);
// Field changes in every layout (0x0A, 0x0C, 0x13, 0x21, 0x22).
int gobj_set_string(uint32_t id, uint32_t string_id);
int gobj_set_bitmap(uint32_t id, uint32_t bitmap_id);
int gobj_set_colour(uint32_t id, uint32_t text, uint32_t outline);
int gobj_set_align(uint32_t id, uint32_t nibble);
int gobj_set_extra(uint32_t id, uint32_t word);
// Makes a layout current on a channel and sets up the channel's OSD for it.
int gobj_select_layout(uint32_t ch, uint32_t layout);
// The whole screen of the channel's layout dirty from layer 0.
void gobj_invalidate(uint32_t ch);
// The object of the channel's current layout (NULL beyond it).
GOBJ* gobj_get(uint32_t ch, uint32_t id);
// The object of layout l.
GOBJ* gobj_in_layout(uint32_t l, uint32_t id);
// Draws the dirty lists of source channel src into the current target.
void gobj_draw_lists(uint32_t src, const GRECT* clip);
// Draws one object into the current target (the stamp drawing uses it).
void gobj_draw_object(uint32_t ch, uint32_t id, GOBJ* o, const GRECT* clip);
void gobj_compact(uint32_t ch);

// ---- rectangles ----
bool grect_empty(const GRECT& r);
bool grect_intersects(const GRECT& a, const GRECT& b);
bool grect_intersect(GRECT& a, const GRECT& b);  // false when the result is empty
void grect_unite(GRECT& a, const GRECT& b);
bool grect_point_in(const GRECT& a, int32_t x, int32_t y);
bool grect_contains(const GRECT& a, const GRECT& b);
