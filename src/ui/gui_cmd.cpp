// GUI command calls (see the header).
#include "src/ui/gui_cmd.h"

#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/mw_system.h"
#include "src/ui/gblend.h"
#include "src/ui/gfx.h"
#include "src/ui/gobj_res.h"

namespace {

// Turns plain function calls into graphics commands. Most functions put their values or the
// address of a small request record into the two argument words and go through cmd() to gfx_func,
// whose result comes back unchanged. The resource loads first pass through load(), and the last
// four functions set module parameters through set_param() instead. No state is kept here, and
// request records live on the caller's stack frame, so their addresses are good only until the
// command returns.
int cmd(uint32_t code, mw_arg arg = 0, mw_arg argptr = 0) { return gfx_func(code, arg, argptr); }

// The module handle is read from its registry cell on each call rather than cached, so a call made
// after the graphics module registers picks up the new value.
int set_param(uint32_t code, mw_arg value) {
  MW_PARAM_REC r{0, code, value};
  return QMV_system_cmd(MW_SYS_MODULE_SET, mw_arg(mw_module_cells[MW_CELL_GRAPHICS]), mw_arg_of(&r));
}

int load(uint32_t flags, uint32_t source, const void* mem) {
  const GFX_LOAD_REQ r{flags, source, mem};
  return cmd(GUI_CMD_LOAD_RESOURCES, mw_arg_of(&r));
}

}  // namespace

int GUI_Show(uint32_t id) { return cmd(GUI_CMD_SHOW, 0, id); }
int GUI_Hide(uint32_t id) { return cmd(GUI_CMD_HIDE, 0, id); }

// The two arrays travel by address without a length, so both need an entry for each layout in use.
int GUI_Set_Position(uint32_t id, const uint16_t* xs, const uint16_t* ys) {
  const GFX_POS_REQ r{id, xs, ys};
  return cmd(GUI_CMD_SET_POSITION, 0, mw_arg_of(&r));
}

// Reuses the position record: widths travel in the x slot and heights in the y slot, and only the
// command code tells the two requests apart.
int GUI_Set_Size(uint32_t id, const uint16_t* widths, const uint16_t* heights) {
  const GFX_POS_REQ r{id, widths, heights};
  return cmd(GUI_CMD_SET_SIZE, 0, mw_arg_of(&r));
}

int GUI_Set_Position_Display(uint32_t display, uint32_t id, const uint16_t* xs, const uint16_t* ys) {
  // The display number goes last in the record although it is the first parameter.
  const GFX_POS_DISPLAY_REQ r{id, xs, ys, display};
  return cmd(GUI_CMD_SET_POSITION_DISPLAY, 0, mw_arg_of(&r));
}

int GUI_Set_Size_Display(uint32_t display, uint32_t id, const uint16_t* widths, const uint16_t* heights) {
  const GFX_POS_DISPLAY_REQ r{id, widths, heights, display};
  return cmd(GUI_CMD_SET_SIZE_DISPLAY, 0, mw_arg_of(&r));
}

// Here the object id is the first argument word, while show and hide carry it in the second; both
// are plain integers, so the compiler would not notice a swap.
int GUI_Set_String(uint32_t id, uint32_t string_id) { return cmd(GUI_CMD_SET_STRING, id, string_id); }

int GUI_Set_Dynamic_String(uint32_t language, uint32_t string_id, const uint16_t* text) {
  const GFX_DYN_STRING r{string_id, text};
  return cmd(GUI_CMD_SET_DYNAMIC_STRING, language, mw_arg_of(&r));
}

int GUI_Set_Bitmap(uint32_t id, uint32_t bitmap_id) { return cmd(GUI_CMD_SET_BITMAP, id, bitmap_id); }

int GUI_Set_Color(uint32_t id, uint32_t text, uint32_t outline) {
  const GFX_COLOR_REQ r{text, outline};
  return cmd(GUI_CMD_SET_COLOR, id, mw_arg_of(&r));
}

int GUI_Set_Align(uint32_t id, uint32_t nibble) { return cmd(GUI_CMD_SET_ALIGN, id, nibble); }
int GUI_Set_Extra(uint32_t id, uint32_t word) { return cmd(GUI_CMD_SET_EXTRA, id, word); }
int GUI_Clear_All(void) { return cmd(GUI_CMD_CLEAR_ALL, 0, 0); }
int GUI_Layer_Hide(uint32_t layer) { return cmd(GUI_CMD_LAYER_HIDE, 0, layer); }
int GUI_Layer_Show(uint32_t layer) { return cmd(GUI_CMD_LAYER_SHOW, 0, layer); }
int GUI_Layer_Clear(uint32_t layer) { return cmd(GUI_CMD_LAYER_CLEAR, 0, layer); }

int GUI_Hit_Test(int32_t x, int32_t y) {
  const GFX_POINT p{x, y};
  return cmd(GUI_CMD_HIT_TEST, 0, mw_arg_of(&p));
}

int GUI_Flush(void) { return cmd(GUI_CMD_FLUSH, 0, 0); }

// Splits one word into flags and source and drops the other bits: 0x1003 gives flags 3 (fonts and
// strings) and source 0x1000.
int GUI_Load_Resources(uint32_t value) { return load(value & 0xfu, value & 0xf000u, nullptr); }

int GUI_Load_Fonts_Mem(uint32_t count, GFONT* fonts, GPAGE* pages, uint32_t page_count) {
  // Only this descriptor is local; the font and page tables are passed by address and remain the
  // caller's memory.
  const GRES_MEM_FONTS m{count, fonts, pages, page_count};
  return load(1, GOBJ_SRC_MEM, &m);
}

int GUI_Load_Strings_Mem(uint32_t languages, const uint16_t* const* const* tables, uint32_t strings) {
  const GRES_MEM_STRINGS m{languages, tables, strings};
  return load(2, GOBJ_SRC_MEM, &m);
}

int GUI_Load_Bitmaps_Mem(uint32_t count, const uint8_t* const* const* tables, uint32_t bitmaps) {
  const GRES_MEM_BITMAPS m{count, tables, bitmaps};
  return load(4, GOBJ_SRC_MEM, &m);
}

// The count must match the array, for example 1 with gui_layouts.
int GUI_Set_Layouts(uint32_t count, const GOBJ_LAYOUT* tables) {
  return cmd(GUI_CMD_SET_LAYOUTS, count, mw_arg_of(tables));
}
int GUI_Set_Language(uint32_t language) { return cmd(GUI_CMD_SET_LANGUAGE, language, 0); }
// The address of the heights goes in the first argument word, unlike the other pointer arguments,
// which use the second.
int GUI_Set_Font_Height(const uint32_t* heights) { return cmd(GUI_CMD_SET_FONT_HEIGHT, mw_arg_of(heights), 0); }
int GUI_Set_Layout(uint32_t channel_number, uint32_t layout) { return cmd(GUI_CMD_SET_LAYOUT, channel_number, layout); }
int GUI_Set_Clear_Color(uint32_t index) { return cmd(GUI_CMD_SET_CLEAR_COLOR, index & 0xffu, 0); }
// Shares the clear colour's 8-bit mask, so 255 passes unchanged and 256 would arrive as 0.
int GUI_Set_Mode(uint32_t value) { return GUI_Set_Clear_Color(value); }
int GUI_Set_Transparent_Color(uint32_t index) { return cmd(GUI_CMD_SET_TRANSPARENT_COLOR, index & 0xffu, 0); }
int GUI_Enable_Double_Buffer(void) { return cmd(GUI_CMD_ENABLE_DOUBLE_BUFFER, 0, 0); }
int GUI_Get_String_Width(uint32_t string_id, uint32_t font_height) {
  return cmd(GUI_CMD_GET_STRING_WIDTH, string_id, font_height);
}
int GUI_Get_String(uint32_t string_id, const uint16_t** text) {
  return cmd(GUI_CMD_GET_STRING, string_id, mw_arg_of(text));
}

int GUI_Set_Rotation(int32_t angle, int32_t a, int32_t b, int32_t c) {
  const int32_t w[4] = {angle, a, b, c};
  return cmd(GUI_CMD_SET_ROTATION, 0, mw_arg_of(w));
}

int GUI_Save_OSD_Bitmap(void) { return cmd(GUI_CMD_SAVE_OSD_BITMAP, 1, 0); }

int GUI_Blend_Config(uint32_t count, const GB_AREA_CFG* entries) {
  return cmd(GUI_CMD_BLEND_CONFIG, count, mw_arg_of(entries));
}
int GUI_Blend_Init(uint32_t size) { return cmd(GUI_CMD_BLEND_INIT, size, 0); }

int GUI_Blend_Draw(uint32_t area, uint32_t id, uint32_t p2, uint32_t width, uint32_t height, uint32_t scaled,
                   uint32_t* planes, uint32_t* geometry) {
  const GB_DRAW_REQ req{id, p2, width, height, scaled};
  // Two records are nested: this one points to the request and to the caller's output arrays, so
  // planes needs room for three words and geometry for two.
  const GB_DRAW_ARGS args{&req, planes, geometry};
  return cmd(GUI_CMD_BLEND_DRAW, area, mw_arg_of(&args));
}

// Takes a selector, not the raw parameter value: passing 3 sends 2.
int GUI_Set_OSD_Mode(uint32_t mode) { return set_param(GFX_PARAM_OSD_MODE, mode == 1 ? 3 : 2); }
int GUI_Set_SW_OSD_Limit(uint32_t width, uint32_t height) {
  const int r = set_param(GFX_PARAM_SW_WIDTH, width);
  // The height is sent only once the width was accepted; if the height then fails, the new width
  // stays set.
  return r < 0 ? r : set_param(GFX_PARAM_SW_HEIGHT, height);
}
int GUI_Set_Color_Order(uint32_t flag) { return set_param(GFX_PARAM_COLOR_ORDER, flag); }
int GUI_Enable_Blend_Buffer(uint32_t flag) { return set_param(GFX_PARAM_BLEND_BUFFER, flag); }
