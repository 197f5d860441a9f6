// Resource files and their loaders: fonts.bin (2-bit glyph pages),
// strings.bin (UTF-16 texts per language, addressed by string id) and
// bitmaps.bin (run-length coded 8-bit pictures per layout, by bitmap id),
// from the ROMFS (Z:), from pack files in the resource directory of a
// storage drive, or handed over as tables in memory.
//
// Everything read from a file is checked before use: counts, offsets,
// page ranges, column tables, string offsets and bitmap headers outside
// their file or record refuse the load with an error ("...: bad ..."),
// so that drawing never reads or writes outside a buffer.
//
// Contexts: the application task.
#pragma once

#include <cstdint>

enum : uint32_t {
  GRES_FONT_HEADER = 146,
  GRES_FONT_REC = 48,
  GRES_PAGE_REC = 24,
  GRES_STR_HEADER = 32,
  GRES_BMP_HEADER = 32,
  GRES_BMP_REC = 16,
  GRES_DYNAMIC_SLOTS = 45,  // string ids 0-44
  GRES_MAX_FONTS = 64,
  GRES_MAX_PAGES = 1024,
  GRES_MAX_LANGUAGES = 64,
  GRES_MAX_STRINGS = 4096,
  GRES_MAX_BMP_TABLES = 8,
  GRES_MAX_BITMAPS = 4096,
  GRES_MAX_BMP_SIDE = 4096,
  GRES_MAGIC_FONTS = 0x1234,
  GRES_MAGIC_STRINGS = 0x3456,
  GRES_MAGIC_BITMAPS = 0x2345,
  GBMP_RLE = 0x01,
  GBMP_KEYED = 0x10,
};

struct GPAGE;

// A font (the record of fonts.bin).
struct GFONT {
  uint16_t height;
  uint16_t first_page, last_page;
  uint16_t first_char, last_char;
  char name[24];
  uint16_t in_use;
};

// A page of glyphs. data holds (last - first + 2) column offsets and then
// the strip of height rows of stride bytes.
struct GPAGE {
  uint8_t bpp;
  uint8_t loaded;  // the page height while the data is in memory
  uint8_t height;
  uint16_t stride;
  uint16_t first_char, last_char;
  uint32_t offset;  // in the file
  uint32_t size;
  const uint8_t* data;
  GPAGE* next;
  const uint8_t* strip;
  void* handle;  // pool block of a loaded page (0 for memory fonts)
};

// A bitmap ready to draw.
struct GBMP {
  uint8_t flags;
  uint8_t bpp;
  uint16_t width, height;
  uint32_t key;
  const uint8_t* coded;
  uint32_t coded_len;
};

// A record of bitmaps.bin in memory.
struct GBMP_REC {
  uint32_t offset, size;
  uint16_t in_memory;
  uint16_t count;
  uint8_t* buf;  // the bitmap's bytes while in memory
  GBMP bmp;
};

// Tables handed over with GOBJ_SRC_MEM.
struct GRES_MEM_FONTS {
  uint32_t count;
  GFONT* fonts;
  GPAGE* pages;
  uint32_t page_count;
};
struct GRES_MEM_STRINGS {
  uint32_t languages;
  const uint16_t* const* const* tables;  // per language: string id -> text (0 = none)
  uint32_t strings;
};
struct GRES_MEM_BITMAPS {
  uint32_t count;                       // layouts
  const uint8_t* const* const* tables;  // per layout: bitmap id -> bitmap bytes (16-byte header first)
  uint32_t bitmaps;                     // ids per table
};

// ---- loaders (0 or positive on success, -1 on failure) ----
int gobj_load_fonts_rom();
int gobj_load_fonts_pack();
int gobj_use_fonts_mem(uint32_t count, GFONT* fonts, GPAGE* pages, uint32_t page_count);
int gobj_load_strings_rom();
int gobj_load_strings_pack();
int gobj_use_strings_mem(const uint16_t* const* const* tables, uint32_t languages, uint32_t strings);
int gobj_load_one_strtable_rom(uint32_t language);
int gobj_load_one_strtable_pack(uint32_t language);
int gobj_load_bitmaps_rom();
int gobj_load_bitmaps_pack();
int gobj_use_bitmaps_mem(uint32_t count, const uint8_t* const* const* tables, uint32_t bitmaps);
// The bitmap of the channel's current table, read when not in memory; each
// call takes one load (released by gobj_release_bmp). NULL when it cannot be
// had (nothing is drawn).
const GBMP* gobj_load_one_bmp_rom(uint32_t ch, uint32_t id);
const GBMP* gobj_load_one_bmp_pack(uint32_t ch, uint32_t id);
// The bitmap when it is in memory already (no load taken), else NULL.
const GBMP* gobj_peek_bmp(uint32_t ch, uint32_t id);
// A single-bitmap file "<directory><name>.bin" in a new buffer (gobj_free).
const GBMP* gobj_load_one_bmp_file(const char* name);
int gobj_free(const GBMP* bmp);
// The memory bitmap of the channel's current layout, or the built-in empty
// bitmap when the entry is 0 or bad.
const GBMP* gobj_get_mem_bitmap(uint32_t ch, uint32_t id);
int gobj_release_bmp(uint32_t ch, uint32_t id);
int load_one_page_rom(uint32_t page);
int load_one_page_pack(uint32_t page);
int gobj_set_language(uint32_t language);
int gobj_set_dynamic_string(uint32_t language, uint32_t id, const uint16_t* text);
/* The units dynamic string slot id holds (its placeholder's length when the
 * strings were loaded); 0 for no such slot. */
uint32_t gobj_dynamic_capacity(uint32_t id);
int gobj_set_resource_drive(char letter);
int gobj_is_directory(const char* path);

// ---- used by the drawing code and the module ----
// Parses bitmap bytes (16-byte header, coded data): false when they do not
// describe a drawable bitmap within avail bytes.
bool gbmp_parse(const uint8_t* bytes, uint32_t avail, GBMP* out);
const GBMP* gbmp_empty();
// The current language's text of a string id (NULL when none).
const uint16_t* gres_string(uint32_t id);
uint32_t gres_language();
// The page that draws character c at a font height (the page loaded), or
// NULL; *font_found is false when no font of that height covers c.
const GPAGE* gres_page_for(uint32_t height, uint16_t c, bool* font_found);
// Glyph columns of c in a page: false when the page has no glyph for it.
bool gres_glyph(const GPAGE* p, uint16_t c, uint32_t* x0, uint32_t* width);
// Replaces characters that the font of that height cannot draw by the
// substitute character (text in place, up to its zero unit).
void gres_prepare_text(uint16_t* text, uint32_t height);
void gres_set_substitute(uint16_t c);
uint16_t gres_substitute();
// Selects channel ch's bitmap tables for layout l.
void gres_select_layout(uint32_t ch, uint32_t layout);
void gres_set_release_flag(uint32_t on);
uint32_t gres_release_flag();
const uint16_t* gres_directory();
// The resource directory becomes the UTF-16 text (up to 63 units, the pack
// files' names follow it as given). 0, or -1 for an empty or longer text.
int gres_set_directory(const uint16_t* text);
void gres_reset();
// Loaded pages (tests and the language change).
uint32_t gres_pages_loaded();
