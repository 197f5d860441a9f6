// The GUI command calls: each packs its arguments and sends one gui_cmd
// through gfx_func, or sets one graphics module parameter through the
// middleware system command "set parameter". Results are the command's
// (0 success, -1 failure; -1 with "No Graphics was registered." before the
// graphics module is registered). Object calls address channel 0; the
// mirror rules bring the change to the other channel.
//
// Contexts: task context (the application task).
#pragma once

#include <stdint.h>

// ---- objects ----
int GUI_Show(uint32_t id);
int GUI_Hide(uint32_t id);
// One x and one y (width and height) per layout.
int GUI_Set_Position(uint32_t id, const uint16_t* xs, const uint16_t* ys);
int GUI_Set_Size(uint32_t id, const uint16_t* widths, const uint16_t* heights);
int GUI_Set_Position_Display(uint32_t display, uint32_t id, const uint16_t* xs, const uint16_t* ys);
int GUI_Set_Size_Display(uint32_t display, uint32_t id, const uint16_t* widths, const uint16_t* heights);
int GUI_Set_String(uint32_t id, uint32_t string_id);
// The slot's text is replaced (within its capacity, else -1); the objects
// that show it are redrawn by the caller.
int GUI_Set_Dynamic_String(uint32_t language, uint32_t string_id, const uint16_t* text);
int GUI_Set_Bitmap(uint32_t id, uint32_t bitmap_id);
// Text and outline colour indices of object id.
int GUI_Set_Color(uint32_t id, uint32_t text, uint32_t outline);
int GUI_Set_Align(uint32_t id, uint32_t nibble);
int GUI_Set_Extra(uint32_t id, uint32_t word);
int GUI_Clear_All(void);
int GUI_Layer_Hide(uint32_t layer);
int GUI_Layer_Show(uint32_t layer);
int GUI_Layer_Clear(uint32_t layer);
// The topmost object at (x, y), or -1.
int GUI_Hit_Test(int32_t x, int32_t y);
int GUI_Flush(void);

// ---- resources and set-up ----
// value: flags in bits 0-3 (1 fonts, 2 strings, 4 bitmaps), source in bits 12-15.
int GUI_Load_Resources(uint32_t value);
struct GFONT;
struct GPAGE;
int GUI_Load_Fonts_Mem(uint32_t count, GFONT* fonts, GPAGE* pages, uint32_t page_count);
int GUI_Load_Strings_Mem(uint32_t languages, const uint16_t* const* const* tables, uint32_t strings);
int GUI_Load_Bitmaps_Mem(uint32_t count, const uint8_t* const* const* tables, uint32_t bitmaps);
struct GOBJ_LAYOUT;
int GUI_Set_Layouts(uint32_t count, const GOBJ_LAYOUT* tables);
int GUI_Set_Language(uint32_t language);
int GUI_Set_Font_Height(const uint32_t* heights);
// channel_number: display channel (1 selects graphics channel 0, others 1).
int GUI_Set_Layout(uint32_t channel_number, uint32_t layout);
int GUI_Set_Clear_Color(uint32_t index);
// The graphics mode of the modes that switch the screen off and on (0 the
// mass-storage mode at its start, 255 at its end): the same command
// 0xb500111a with the value.
int GUI_Set_Mode(uint32_t value);
int GUI_Set_Transparent_Color(uint32_t index);
int GUI_Enable_Double_Buffer(void);
int GUI_Get_String_Width(uint32_t string_id, uint32_t font_height);
int GUI_Get_String(uint32_t string_id, const uint16_t** text);
int GUI_Set_Rotation(int32_t angle, int32_t a, int32_t b, int32_t c);
int GUI_Save_OSD_Bitmap(void);
struct GB_AREA_CFG;
int GUI_Blend_Config(uint32_t count, const GB_AREA_CFG* entries);
int GUI_Blend_Init(uint32_t size);
// {object id, font height or layout, width, height, scaled flag}; planes
// receives the three plane addresses, geometry {pitch, height}.
int GUI_Blend_Draw(uint32_t area, uint32_t id, uint32_t p2, uint32_t width, uint32_t height, uint32_t scaled,
                   uint32_t* planes, uint32_t* geometry);

// ---- parameters ----
int GUI_Set_OSD_Mode(uint32_t mode);  // 3 when mode is 1, else 2
int GUI_Set_SW_OSD_Limit(uint32_t width, uint32_t height);
int GUI_Set_Color_Order(uint32_t flag);
int GUI_Enable_Blend_Buffer(uint32_t flag);
