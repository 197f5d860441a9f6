// The graphic blending buffer: a kernel memory pool of the graphics module
// holding up to 9 double-buffered blending areas (luma, interleaved chroma
// and alpha planes that the recorder blends into coded pictures) and the
// scratch planes in which a stamp object is first drawn at its natural
// size; the chroma packing of a drawn object into an area and the
// shortage report printed when a buffer is too small.
//
// Contexts: the application task (the task that flushes the OSD).
#pragma once

#include <cstdint>

enum : uint32_t {
  GB_AREAS = 9,
  GB_NO_AREA = 0xff,
  GB_LAYOUT_422 = 1,  // full-height interleaved chroma
};

// An area's configuration entry (8 bytes as handed to GUI_Blend_Config).
struct GB_AREA_CFG {
  uint8_t fg_alpha;
  uint8_t bg_alpha;
  uint8_t bg_colour;
  uint8_t layout;  // 1 full-height chroma, other half-height
  uint32_t size;   // bytes; 0 = not used
};

struct GB_PLANE {
  uint8_t* buf[2];
  void* raw;
};

// A blending area (and the scratch record for the drawing planes).
struct gb_area_t {
  GB_AREA_CFG cfg;
  uint32_t pitch, height;  // the geometry the planes were laid out for
  GB_PLANE plane[3];       // luma, chroma, alpha (scratch: luma, U followed by V, alpha)
  uint8_t index;           // the buffer that holds the latest stamp
  uint8_t in_use;
};

// The draw request {object id, font height or layout, width, height, scaled}.
struct GB_DRAW_REQ {
  uint32_t id, p2, width, height, scaled;
};
// The record argptr of GUI_CMD_BLEND_DRAW points to.
struct GB_DRAW_ARGS {
  const GB_DRAW_REQ* req;
  uint32_t* planes;    // receives the luma, chroma and alpha buffer bus addresses
  uint32_t* geometry;  // receives pitch and plane height
};

void gblend_state_init();
int gblend_pool_init(uint32_t size);
int gblend_config(uint32_t count, const GB_AREA_CFG* entries);
int gblend_draw(uint32_t area, const GB_DRAW_ARGS* args);
// The area being drawn (GB_NO_AREA outside a draw).
uint32_t gblend_current_area();
uint32_t gblend_pool_size();
const gb_area_t* gblend_area(uint32_t id);
const gb_area_t* gblend_scratch();

// Interleaves the U and V planes of a drawn object into the chroma plane
// of half (0 or 1) of an area (see the source for the rules).
void gblend_pack_chroma(uint32_t area, uint32_t half, uint32_t width, uint32_t height, uint32_t pitch, uint32_t rows,
                        uint32_t scaled);
// One line of a shortage report (kinds 0-7; others print nothing).
void gblend_shortage_report(uint32_t kind, uint32_t id, uint32_t require, uint32_t have);
// The 4:2:0 value of a 2 x 2 block (top-left, top-right, bottom-left, bottom-right).
uint8_t gblend_chroma_420(uint8_t tl, uint8_t tr, uint8_t bl, uint8_t br);

void gblend_reset();
