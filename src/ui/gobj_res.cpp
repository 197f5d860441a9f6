// Resource files and loaders (see the header).
#include "src/ui/gobj_res.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/romfs.h"
#include "src/iav/dsp/dsp_cmd_field.h"
#include "src/mwcore/mw_mpl.h"
#include "src/ui/gobj.h"
#include "src/base/mem_as.h"
#include "src/base/byteorder.h"

namespace {

// Length of the directory prefix in 16-bit units, including its terminating zero, so a prefix has
// at most 63 characters.
constexpr uint32_t kDirUnits = 64;

struct StrLang {
  uint16_t* data;          // text data of the language (pool block)
  const uint16_t** table;  // string id -> text (pool block)
};

// All loader state in one record. Fonts, strings and file bitmaps each carry their own source tag,
// so one kind can come from the pack while another sits in ROMFS or in caller memory.
struct Res {
  // fonts
  uint32_t font_count;
  GFONT* fonts;
  uint32_t page_count;
  GPAGE* pages;
  uint32_t font_src;  // GOBJ_SRC_*
  // True when the font and page arrays came from the pool. It decides whether free_fonts returns
  // them, and load_page and the release step in gobj_set_language also work only while it is set.
  bool fonts_owned;
  // Character that gres_prepare_text puts in place of one without a glyph.
  uint16_t substitute;
  uint32_t release_pages;
  // strings
  uint32_t str_src;
  uint32_t languages, strings;
  // Per language, the byte length of its text data and the file offset of its block. Null while
  // the strings come from caller memory.
  uint32_t* str_size;
  uint32_t* str_offset;
  StrLang lang[GRES_MAX_LANGUAGES];
  // Table gres_string reads from. It is null after a string file is loaded, until
  // gobj_set_language picks a language.
  const uint16_t* const* current;
  uint32_t current_lang;
  // Longest text each dynamic slot takes, in 16-bit units without the terminator.
  uint16_t capacity[GRES_DYNAMIC_SLOTS];
  // bitmaps
  uint32_t bmp_src;
  uint32_t bmp_tables, bmp_count;
  // One record table per layout, each with bmp_count entries. Only the first bmp_tables pointers
  // are set.
  GBMP_REC* bmp[GRES_MAX_BMP_TABLES];
  uint32_t bmp_file_size;
  // Caller's bitmap tables, indexed by layout and then by bitmap id. They are kept apart from the
  // file tables, so loading a bitmap file leaves them in place.
  const uint8_t* const* const* mem_bmp;
  uint32_t mem_bmp_tables, mem_bmp_count;
  // Layout number of each channel, which selects the bitmap table for lookups on that channel.
  uint32_t ch_layout[GOBJ_CHANNELS];
  uint16_t dir[kDirUnits];
};

Res g_r;

// The built-in empty bitmap: 3 x 3, every pixel the key 0xFF.
const uint8_t kEmptyBytes[22] = {0x11, 8, 3, 0, 3, 0, 0, 0, 0xff, 0, 0, 0, 6, 0, 0, 0, 2, 0xff, 2, 0xff, 2, 0xff};
GBMP g_empty;

void* pool_get(uint32_t size) {
  void* block = nullptr;
  // A zero request still gets a real block, so a null result here means failure alone.
  if (size == 0) size = 4;
  if (mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, size) < 0) return nullptr;
  return block;
}
// Ignores null, which lets the error paths return every block they might hold without testing
// which allocation failed.
void pool_put(void* p) {
  if (p) mw_mpl_rel(MW_POOL_GENERAL, p);
}

// A resource file: the ROMFS entry of that name or the pack file in the
// resource directory.
struct File {
  bool pack = false;
  const char* name = nullptr;
  FF_FILE* f = nullptr;
  uint32_t size = 0;
  // Stays false on every failed open. read_at tests it, so the loaders go straight to their first
  // read and report both failures in one place.
  bool ok = false;
};

// Builds "<directory><name><suffix>" in the calling task's path code mode.
void pack_path(const char* name, const char* suffix, uint8_t* out, uint32_t out_bytes) {
  const bool wide = fs_get_codemode() == 1;
  uint32_t n = 0;
  // Counts units, not bytes, and keeps one back for the terminator: a 256-byte buffer holds 127
  // wide units or 255 single bytes. Longer paths are cut off by put.
  const uint32_t max = wide ? out_bytes / 2 - 1 : out_bytes - 1;
  auto put = [&](uint16_t u) {
    if (n >= max) return;
    if (wide) {
      out[2 * n] = uint8_t(u);
      out[2 * n + 1] = uint8_t(u >> 8);
    } else {
      out[n] = uint8_t(u);
    }
    ++n;
  };
  // The directory comes first and supplies its own trailing separator, since nothing is added
  // between it and the name.
  for (uint32_t i = 0; i < kDirUnits && g_r.dir[i]; ++i) put(g_r.dir[i]);
  for (const char* s = name; *s; ++s) put(uint8_t(*s));
  for (const char* s = suffix; s && *s; ++s) put(uint8_t(*s));
  if (wide) {
    out[2 * n] = 0;
    out[2 * n + 1] = 0;
  } else {
    out[n] = 0;
  }
}

File open_file(const char* name, bool pack) {
  File f;
  f.pack = pack;
  f.name = name;
  // A ROMFS entry has no handle to keep open. Only its name and size are recorded, and read_at
  // goes back to it by name.
  if (!pack) {
    const int i = romfs_find(name);
    if (i < 0) return f;
    const int sz = romfs_get_size_by_index(i);
    if (sz < 0) return f;
    f.size = uint32_t(sz);
    f.ok = true;
    return f;
  }
  uint8_t path[256];
  pack_path(name, nullptr, path, sizeof path);
  FF_STAT st{};
  if (ff_fstat(path, &st) < 0 || st.size > 0x7fffffffu) return f;
  f.f = ff_fopen(path, "r");
  if (!f.f) return f;
  f.size = uint32_t(st.size);
  f.ok = true;
  return f;
}

// Works on a file that failed to open and on a ROMFS entry too, because both leave the handle
// null.
void close_file(File& f) {
  if (f.f) ff_fclose(f.f);
  f.f = nullptr;
}

// Exactly len bytes at offset, inside the file.
bool read_at(File& f, uint32_t offset, void* buf, uint32_t len) {
  // Tests the offset first so the subtraction cannot wrap, and avoids offset + len, which could.
  // With size 100 and offset 90, a length of 10 passes and 20 fails.
  if (!f.ok || offset > f.size || len > f.size - offset) return false;
  if (len == 0) return true;
  if (!f.pack) return romfs_read_file(f.name, buf, len, offset) == int(len);
  if (ff_fseek(f.f, offset, 0) < 0) return false;
  return ff_fread(buf, 1, len, f.f) == len;
}

// One-shot form for the on-demand loaders: it opens, reads and closes, so no handle stays open
// between page or bitmap loads.
bool read_at(const char* name, bool pack, uint32_t offset, void* buf, uint32_t len) {
  File f = open_file(name, pack);
  const bool ok = read_at(f, offset, buf, len);
  close_file(f);
  return ok;
}

// ---- fonts ----

void free_fonts() {
  // Page data goes back before the page array, because the handles are read from that array.
  // Memory fonts belong to the caller, so for them only the pointers are dropped.
  if (g_r.fonts_owned) {
    for (uint32_t j = 0; j < g_r.page_count; ++j) pool_put(g_r.pages[j].handle);
    pool_put(g_r.fonts);
    pool_put(g_r.pages);
  }
  g_r.fonts = nullptr;
  g_r.pages = nullptr;
  g_r.font_count = g_r.page_count = 0;
  g_r.fonts_owned = false;
}

// Reads and checks the whole font directory into new blocks and replaces the current fonts only
// when everything has passed, so a failed load leaves the old fonts usable. Glyph data is not read
// here; load_page fetches it page by page. Returns the number of fonts, or -1.
int load_fonts(bool pack) {
  const char* who = pack ? "gobj_load_fonts_pack" : "gobj_load_fonts_rom";
  File f = open_file("fonts.bin", pack);
  uint8_t h[GRES_FONT_HEADER];
  if (!read_at(f, 0, h, sizeof h)) {
    printk("%s: cannot read fonts.bin", who);
    close_file(f);
    return -1;
  }
  const uint32_t P = load_le16(h + 128), F = load_le16(h + 132);
  if (load_le16(h) != GRES_MAGIC_FONTS || load_le16(h + 4) != GRES_FONT_HEADER || load_le16(h + 6) != GRES_PAGE_REC ||
      load_le16(h + 130) != GRES_FONT_REC || F == 0 || P == 0 || F > GRES_MAX_FONTS || P > GRES_MAX_PAGES ||
      GRES_FONT_HEADER + GRES_FONT_REC * F + GRES_PAGE_REC * P > f.size) {
    printk("%s: bad header", who);
    close_file(f);
    return -1;
  }
  const uint32_t fbytes = GRES_FONT_REC * F, pbytes = GRES_PAGE_REC * P;
  // One temporary block for both record arrays: the font records lie first and the page records
  // follow directly, at raw + fbytes.
  auto* raw = static_cast<uint8_t*>(pool_get(fbytes + pbytes));
  auto* fonts = static_cast<GFONT*>(pool_get(sizeof(GFONT) * F));
  auto* pages = static_cast<GPAGE*>(pool_get(sizeof(GPAGE) * P));
  if (!raw || !fonts || !pages) {
    printk("%s: allocate fail", who);
    pool_put(raw);
    pool_put(fonts);
    pool_put(pages);
    close_file(f);
    return -1;
  }
  bool ok = read_at(f, GRES_FONT_HEADER, raw, fbytes + pbytes);
  close_file(f);
  for (uint32_t i = 0; ok && i < F; ++i) {
    const uint8_t* r = raw + GRES_FONT_REC * i;
    GFONT& ft = fonts[i];
    std::memset(&ft, 0, sizeof ft);
    ft.height = uint16_t(load_le16(r));
    ft.first_page = uint16_t(load_le16(r + 2));
    ft.last_page = uint16_t(load_le16(r + 4));
    ft.first_char = uint16_t(load_le16(r + 6));
    ft.last_char = uint16_t(load_le16(r + 8));
    std::memcpy(ft.name, r + 10, 23);
    // Later code indexes pages with these numbers unchecked, so the range must be ordered and lie
    // inside the P pages of the file.
    if (ft.first_page > ft.last_page || ft.last_page >= P || ft.first_char > ft.last_char || ft.height == 0) ok = false;
  }
  for (uint32_t j = 0; ok && j < P; ++j) {
    const uint8_t* r = raw + fbytes + GRES_PAGE_REC * j;
    GPAGE& p = pages[j];
    // Clearing the record also marks the page as not loaded, with no data and no next page.
    std::memset(&p, 0, sizeof p);
    p.bpp = r[0];
    p.height = r[3];
    p.stride = uint16_t(load_le16(r + 4));
    p.first_char = uint16_t(load_le16(r + 6));
    p.last_char = uint16_t(load_le16(r + 8));
    p.offset = load_le32(r + 12);
    p.size = load_le32(r + 20);
    // The page begins with a table of 16-bit column positions, one per character plus a closing
    // one. For characters 0x20 to 0x7e that is 96 entries or 192 bytes; with height 20 and stride
    // 100 the strip adds 2000, so the record must say 2192.
    const uint32_t cols = 2u * (uint32_t(p.last_char) - p.first_char + 2u);
    if (p.bpp != 2 || p.height == 0 || p.stride == 0 || p.first_char > p.last_char ||
        p.size != cols + uint32_t(p.height) * p.stride || p.offset > f.size || p.size > f.size - p.offset)
      ok = false;
  }
  pool_put(raw);
  if (!ok) {
    printk("%s: bad font or page record", who);
    pool_put(fonts);
    pool_put(pages);
    return -1;
  }
  // Must come before the new pointers are stored, since it frees whatever g_r holds.
  free_fonts();
  // Chains the pages of each font in file order. A font with pages 2 to 4 gets 2 -> 3 -> 4, and a
  // font with a single page adds no link.
  for (uint32_t i = 0; i < F; ++i)
    for (uint32_t j = fonts[i].first_page + 1u; j <= fonts[i].last_page; ++j) pages[j - 1].next = &pages[j];
  g_r.fonts = fonts;
  g_r.pages = pages;
  g_r.font_count = F;
  g_r.page_count = P;
  g_r.font_src = pack ? GOBJ_SRC_PACK : GOBJ_SRC_ROMFS;
  g_r.fonts_owned = true;
  return int(F);
}

// Loads the glyph data of one page, or returns 0 at once if it is already there. The page record
// changes only after the column table has been checked, so a failed load can be tried again.
int load_page(uint32_t j, bool pack) {
  const char* who = pack ? "load_one_page_pack" : "load_one_page_rom";
  if (j >= g_r.page_count || !g_r.fonts_owned) return -1;
  GPAGE& p = g_r.pages[j];
  if (p.loaded) return 0;
  auto* data = static_cast<uint8_t*>(pool_get(p.size));
  if (!data) {
    printk("%s: allocate fail", who);
    return -1;
  }
  if (!read_at("fonts.bin", pack, p.offset, data, p.size)) {
    printk("%s: cannot read page %u", who, unsigned(j));
    pool_put(data);
    return -1;
  }
  // The column table must rise within the strip.
  const uint32_t n = uint32_t(p.last_char) - p.first_char + 2u;
  // Strip width in pixels: at 2 bits per pixel each stride byte holds four.
  const uint32_t strip_w = uint32_t(p.stride) * 4u;
  uint32_t prev = 0;
  for (uint32_t k = 0; k < n; ++k) {
    // Equal neighbours are allowed and mean a character of no width; gres_glyph reports such a
    // character as having no glyph.
    const uint32_t c = load_le16(data + 2 * k);
    if (c < prev || c > strip_w) {
      printk("%s: bad column table in page %u", who, unsigned(j));
      pool_put(data);
      return -1;
    }
    prev = c;
  }
  p.data = data;
  // The pixel strip starts right behind the column table, in the same block, so returning the
  // handle frees both.
  p.strip = data + 2 * n;
  p.handle = data;
  // Doubles as the loaded flag. It cannot be 0 here, because load_fonts refuses pages of height 0.
  p.loaded = p.height;
  return 0;
}

// Needs an exact height match as well as the character in range. Several fonts may share a height
// and split the characters; the first match in file order wins.
const GFONT* font_for(uint32_t height, uint16_t c) {
  for (uint32_t i = 0; i < g_r.font_count; ++i) {
    const GFONT& f = g_r.fonts[i];
    if (f.height == height && c >= f.first_char && c <= f.last_char) return &f;
  }
  return nullptr;
}

// ---- strings ----

void free_lang(uint32_t k) {
  // Tests the source of the strings still held, so str_src must not change until the old languages
  // have been freed.
  if (g_r.str_src != GOBJ_SRC_MEM) {
    pool_put(g_r.lang[k].data);
    pool_put(g_r.lang[k].table);
  }
  g_r.lang[k].data = nullptr;
  g_r.lang[k].table = nullptr;
}

void free_strings() {
  // All languages go together, since a table of another language may point into language 0's text.
  for (uint32_t k = 0; k < GRES_MAX_LANGUAGES; ++k) free_lang(k);
  pool_put(g_r.str_size);
  pool_put(g_r.str_offset);
  g_r.str_size = g_r.str_offset = nullptr;
  g_r.languages = g_r.strings = 0;
  g_r.current = nullptr;
}

uint32_t text_len(const uint16_t* t) {
  uint32_t n = 0;
  while (t && t[n]) ++n;
  return n;
}

// Dynamic slot capacities from language 0's placeholders.
void note_capacities() {
  std::memset(g_r.capacity, 0, sizeof g_r.capacity);
  const uint16_t* const* t0 = g_r.lang[0].table;
  if (!t0) return;
  // Starts at 1, so slot 0 keeps capacity 0 and takes no dynamic text. The capacity is noted once
  // at load: a placeholder of 8 units gives 8, and writing a shorter text later does not shrink
  // it.
  for (uint32_t id = 1; id < GRES_DYNAMIC_SLOTS && id < g_r.strings; ++id)
    g_r.capacity[id] = uint16_t(text_len(t0[id]));
}

// Reads only the header and the language directory. The texts come in later through load_lang, and
// gobj_set_language must be called before gres_string returns anything.
int load_strings(bool pack) {
  const char* who = pack ? "gobj_load_strings_pack" : "gobj_load_strings_rom";
  File f = open_file("strings.bin", pack);
  uint8_t h[GRES_STR_HEADER];
  if (!read_at(f, 0, h, sizeof h)) {
    printk("%s: cannot read strings.bin", who);
    close_file(f);
    return -1;
  }
  const uint32_t L = load_le16(h + 6), S = load_le16(h + 8);
  if (load_le16(h) != GRES_MAGIC_STRINGS || load_le16(h + 4) != GRES_STR_HEADER || L == 0 || L > GRES_MAX_LANGUAGES ||
      S == 0 || S > GRES_MAX_STRINGS || GRES_STR_HEADER + 8 * L > f.size) {
    printk("%s: bad header", who);
    close_file(f);
    return -1;
  }
  auto* sizes = static_cast<uint32_t*>(pool_get(4 * L));
  auto* offs = static_cast<uint32_t*>(pool_get(4 * L));
  uint8_t raw[8 * GRES_MAX_LANGUAGES];
  if (!sizes || !offs) {
    printk("%s: allocate fail", who);
    pool_put(sizes);
    pool_put(offs);
    close_file(f);
    return -1;
  }
  bool ok = read_at(f, GRES_STR_HEADER, raw, 8 * L);
  const uint32_t file_size = f.size;
  close_file(f);
  for (uint32_t k = 0; ok && k < L; ++k) {
    // The directory holds all L sizes first and then all L offsets. With 3 languages the sizes
    // take bytes 0 to 11 and the offsets bytes 12 to 23.
    sizes[k] = load_le32(raw + 4 * k);
    offs[k] = load_le32(raw + 4 * (L + k));
    // The block: S offsets and the text data, inside the file.
    if ((sizes[k] & 1u) || offs[k] > file_size || 4ull * S + sizes[k] > uint64_t(file_size - offs[k])) ok = false;
  }
  // Language 0 backs up all the others, so it must have room for at least one terminator.
  if (!ok || sizes[0] < 2) {
    printk("%s: bad language table", who);
    pool_put(sizes);
    pool_put(offs);
    return -1;
  }
  // Has to run before str_src is set: free_lang needs the old source to know whether the old
  // tables belong to the pool.
  free_strings();
  g_r.str_src = pack ? GOBJ_SRC_PACK : GOBJ_SRC_ROMFS;
  g_r.languages = L;
  g_r.strings = S;
  g_r.str_size = sizes;
  g_r.str_offset = offs;
  return 0;
}

int load_lang(uint32_t k, bool pack) {
  const char* who = pack ? "gobj_load_one_strtable_pack" : "gobj_load_one_strtable_rom";
  // The null test on str_size also turns away memory strings, whose tables are already in place.
  if (k >= g_r.languages || !g_r.str_size) return -1;
  if (g_r.lang[k].table) return 0;
  // Other languages borrow missing texts from language 0, so it is loaded first. The recursion
  // goes one level deep, as the inner call has k equal to 0.
  if (k != 0 && !g_r.lang[0].table && load_lang(0, pack) < 0) return -1;
  const uint32_t S = g_r.strings, size = g_r.str_size[k];
  auto* data = static_cast<uint16_t*>(pool_get(size));
  auto* offs = static_cast<uint32_t*>(pool_get(4 * S));
  auto* table = static_cast<const uint16_t**>(pool_get(sizeof(uint16_t*) * S));
  if (!data || !offs || !table) {
    printk("%s: allocate fail", who);
    pool_put(data);
    pool_put(offs);
    pool_put(table);
    return -1;
  }
  File f = open_file("strings.bin", pack);
  // The block in the file is S offsets followed by the text data, so the text starts 4 * S bytes
  // further on.
  bool ok = read_at(f, g_r.str_offset[k], offs, 4 * S) && read_at(f, g_r.str_offset[k] + 4 * S, data, size);
  close_file(f);
  const uint32_t units = size / 2;
  for (uint32_t id = 0; ok && id < S; ++id) {
    const uint32_t o = load_le32(reinterpret_cast<const uint8_t*>(offs + id));
    // Offset 0 in another language means "not translated" and takes language 0's pointer. In
    // language 0 itself, 0 is an ordinary offset to the first text.
    if (o == 0 && k != 0) {
      table[id] = g_r.lang[0].table[id];
      continue;
    }
    // The text must end inside the language's data.
    if ((o & 1u) || o / 2 >= units) {
      ok = false;
      break;
    }
    // Looks for the terminator inside the data, because gres_string hands out bare pointers and
    // text_len runs until it meets a zero.
    uint32_t u = o / 2;
    while (u < units && data[u]) ++u;
    if (u >= units) {
      ok = false;
      break;
    }
    table[id] = data + o / 2;
  }
  pool_put(offs);
  if (!ok) {
    printk("%s: bad string offset in language %u", who, unsigned(k));
    pool_put(data);
    pool_put(table);
    return -1;
  }
  g_r.lang[k].data = data;
  g_r.lang[k].table = table;
  if (k == 0) note_capacities();
  return 0;
}

int load_lang_by_source(uint32_t k) {
  // Memory tables were all set by gobj_use_strings_mem, so only the language number needs
  // checking.
  if (g_r.str_src == GOBJ_SRC_MEM) return k < g_r.languages ? 0 : -1;
  return load_lang(k, g_r.str_src == GOBJ_SRC_PACK);
}

// ---- bitmaps ----

void free_bitmaps() {
  for (uint32_t t = 0; t < GRES_MAX_BMP_TABLES; ++t) {
    if (!g_r.bmp[t]) continue;
    // Returns the pixel data of loaded bitmaps whatever their use count, so pointers from load_bmp
    // are stale afterwards. It relies on the old bmp_count, which must still match the old tables.
    for (uint32_t i = 0; i < g_r.bmp_count; ++i) pool_put(g_r.bmp[t][i].buf);
    pool_put(g_r.bmp[t]);
    g_r.bmp[t] = nullptr;
  }
  g_r.bmp_tables = g_r.bmp_count = 0;
}

// Reads the record tables of all layouts but no pixels; load_bmp fetches those one bitmap at a
// time. The current tables are replaced only after every record has passed. Returns the number of
// tables, or -1.
int load_bitmaps(bool pack) {
  const char* who = pack ? "gobj_load_bitmaps_pack" : "gobj_load_bitmaps_rom";
  File f = open_file("bitmaps.bin", pack);
  uint8_t h[GRES_BMP_HEADER];
  if (!read_at(f, 0, h, sizeof h)) {
    printk("%s: cannot read bitmaps.bin", who);
    close_file(f);
    return -1;
  }
  const uint32_t T = load_le16(h + 8), N = load_le16(h + 10);
  if (load_le16(h) != GRES_MAGIC_BITMAPS || load_le16(h + 4) != GRES_BMP_HEADER || load_le16(h + 6) != GRES_BMP_REC ||
      T == 0 || T > GRES_MAX_BMP_TABLES || N == 0 || N > GRES_MAX_BITMAPS ||
      GRES_BMP_HEADER + uint64_t(GRES_BMP_REC) * T * N > f.size) {
    printk("%s: bad header", who);
    close_file(f);
    return -1;
  }
  // Starts as all null so that the failure path can hand every entry to pool_put, however many
  // were allocated.
  GBMP_REC* tables[GRES_MAX_BMP_TABLES] = {};
  auto* raw = static_cast<uint8_t*>(pool_get(GRES_BMP_REC * N));
  bool ok = raw != nullptr;
  for (uint32_t t = 0; ok && t < T; ++t) {
    tables[t] = static_cast<GBMP_REC*>(pool_get(sizeof(GBMP_REC) * N));
    if (!tables[t]) {
      printk("%s: allocate fail", who);
      ok = false;
      break;
    }
    // Tables follow each other in the file with N records each: with 100 bitmaps, table 2 starts
    // 200 records after the header.
    if (!read_at(f, GRES_BMP_HEADER + GRES_BMP_REC * N * t, raw, GRES_BMP_REC * N)) {
      printk("%s: cannot read the records", who);
      ok = false;
      break;
    }
    for (uint32_t i = 0; i < N; ++i) {
      GBMP_REC& r = tables[t][i];
      std::memset(&r, 0, sizeof r);
      r.offset = load_le32(raw + GRES_BMP_REC * i);
      r.size = load_le32(raw + GRES_BMP_REC * i + 4);
      // Size 0 is accepted and marks an id without a bitmap in this layout; load_bmp returns null
      // for it. Any other size must at least hold the 16-byte bitmap header.
      if (r.offset > f.size || r.size > f.size - r.offset || (r.size != 0 && r.size < 16)) {
        printk("%s: bad record %u of table %u", who, unsigned(i), unsigned(t));
        ok = false;
        break;
      }
    }
  }
  if (!raw && ok == false) printk("%s: allocate fail", who);
  pool_put(raw);
  const uint32_t file_size = f.size;
  close_file(f);
  if (!ok) {
    for (GBMP_REC* t : tables) pool_put(t);
    return -1;
  }
  free_bitmaps();
  for (uint32_t t = 0; t < T; ++t) g_r.bmp[t] = tables[t];
  g_r.bmp_tables = T;
  g_r.bmp_count = N;
  g_r.bmp_file_size = file_size;
  g_r.bmp_src = pack ? GOBJ_SRC_PACK : GOBJ_SRC_ROMFS;
  return int(T);
}

// Finds the record through the channel's current layout, so the same id can name different bitmaps
// on the two channels and after a layout change. Null when the layout has no table or the id is
// too high.
GBMP_REC* bmp_rec(uint32_t ch, uint32_t id) {
  if (ch >= GOBJ_CHANNELS) return nullptr;
  const uint32_t t = g_r.ch_layout[ch];
  if (t >= g_r.bmp_tables || id >= g_r.bmp_count || !g_r.bmp[t]) return nullptr;
  return &g_r.bmp[t][id];
}

const GBMP* load_bmp(uint32_t ch, uint32_t id, bool pack) {
  const char* who = pack ? "gobj_load_one_bmp_pack" : "gobj_load_one_bmp_rom";
  GBMP_REC* r = bmp_rec(ch, id);
  if (!r || r->size == 0) return nullptr;
  // Already loaded: the call only adds a user. Each successful load_bmp is meant to be paired with
  // one gobj_release_bmp on the same layout.
  if (r->in_memory) {
    if (r->count < 0xffff) ++r->count;
    return &r->bmp;
  }
  auto* buf = static_cast<uint8_t*>(pool_get(r->size));
  if (!buf) {
    printk("%s: allocate fail", who);
    return nullptr;
  }
  if (!read_at("bitmaps.bin", pack, r->offset, buf, r->size) || !gbmp_parse(buf, r->size, &r->bmp)) {
    printk("%s: bad bitmap %u", who, unsigned(id));
    pool_put(buf);
    return nullptr;
  }
  // The parsed bitmap points into this buffer, so it has to stay until the last release.
  r->buf = buf;
  r->count = 1;
  r->in_memory = 1;
  return &r->bmp;
}

}  // namespace

// ---- bitmaps ----

bool gbmp_parse(const uint8_t* b, uint32_t avail, GBMP* out) {
  if (!b || avail < 16 || !out) return false;
  // Reads the 16-byte header: width at 2, height at 4, key at 8 and coded length at 12, all little
  // endian.
  const uint32_t w = load_le16(b + 2), h = load_le16(b + 4), len = load_le32(b + 12);
  // Only the sizes are checked here, not the coded pixels. A length below the available bytes is
  // fine; one beyond them is refused.
  if (b[1] != 8 || w == 0 || h == 0 || w > GRES_MAX_BMP_SIDE || h > GRES_MAX_BMP_SIDE || len > avail - 16) return false;
  out->flags = b[0];
  out->bpp = b[1];
  out->width = uint16_t(w);
  out->height = uint16_t(h);
  out->key = load_le32(b + 8) & 0xffu;
  // Points into the caller's bytes without copying, so these must outlive the parsed record.
  out->coded = b + 16;
  out->coded_len = len;
  return true;
}

const GBMP* gbmp_empty() {
  // Parsed on first use; coded is null until then.
  if (!g_empty.coded) gbmp_parse(kEmptyBytes, sizeof kEmptyBytes, &g_empty);
  return &g_empty;
}

int gobj_load_fonts_rom() { return load_fonts(false); }
int gobj_load_fonts_pack() { return load_fonts(true); }

// Takes over caller arrays without copying them. They must stay valid while in use and must
// already carry their page data, as load_page refuses fonts that are not owned.
int gobj_use_fonts_mem(uint32_t count, GFONT* fonts, GPAGE* pages, uint32_t page_count) {
  if (!fonts || !pages || count == 0) return -1;
  for (uint32_t i = 0; i < count; ++i)
    if (fonts[i].first_page > fonts[i].last_page || fonts[i].last_page >= page_count) return -1;
  // Also clears fonts_owned, which is what keeps the caller's arrays from being returned to the
  // pool later.
  free_fonts();
  g_r.fonts = fonts;
  g_r.pages = pages;
  g_r.font_count = count;
  g_r.page_count = page_count;
  g_r.font_src = GOBJ_SRC_MEM;
  return int(count);
}

int load_one_page_rom(uint32_t page) { return load_page(page, false); }
int load_one_page_pack(uint32_t page) { return load_page(page, true); }

int gobj_load_strings_rom() { return load_strings(false); }
int gobj_load_strings_pack() { return load_strings(true); }
int gobj_load_one_strtable_rom(uint32_t language) { return load_lang(language, false); }
int gobj_load_one_strtable_pack(uint32_t language) { return load_lang(language, true); }

int gobj_use_strings_mem(const uint16_t* const* const* tables, uint32_t languages, uint32_t strings) {
  if (!tables || languages == 0 || languages > GRES_MAX_LANGUAGES || !tables[0]) return -1;
  free_strings();
  g_r.str_src = GOBJ_SRC_MEM;
  g_r.languages = languages;
  g_r.strings = strings;
  for (uint32_t k = 0; k < languages; ++k)
    g_r.lang[k].table = const_cast<const uint16_t**>(tables[k] ? tables[k] : tables[0]);
  g_r.current = g_r.lang[0].table;
  g_r.current_lang = 0;
  note_capacities();
  return 0;
}

int gobj_set_language(uint32_t k) {
  if (k >= g_r.languages) return -1;
  // Loading comes before the switch, so a failed load leaves the old language current.
  if (load_lang_by_source(k) < 0) return -1;
  g_r.current = g_r.lang[k].table;
  g_r.current_lang = k;
  // Drops the glyph pages of the old language to free pool memory. The page records stay, and
  // gres_page_for reloads each page when a character from it is next needed. Data and strip
  // pointers taken earlier are stale after this.
  if (g_r.release_pages && g_r.fonts_owned) {
    for (uint32_t j = 0; j < g_r.page_count; ++j) {
      GPAGE& p = g_r.pages[j];
      if (p.loaded && p.handle) pool_put(p.handle);
      p.handle = nullptr;
      p.loaded = 0;
      p.data = nullptr;
      p.strip = nullptr;
    }
  }
  return 0;
}

uint32_t gobj_dynamic_capacity(uint32_t id) {
  return id < GRES_DYNAMIC_SLOTS && id < g_r.strings ? g_r.capacity[id] : 0;
}

int gobj_set_dynamic_string(uint32_t k, uint32_t id, const uint16_t* text) {
  // Only ids from 1 up to the dynamic range may be rewritten; other strings are fixed.
  if (!text || id == 0 || id >= GRES_DYNAMIC_SLOTS || id >= g_r.strings) return -1;
  if (load_lang_by_source(k) < 0) return -1;
  const uint16_t* slot = g_r.lang[k].table ? g_r.lang[k].table[id] : nullptr;
  const uint32_t n = text_len(text);
  if (!slot || n > g_r.capacity[id]) {
    printk("gobj_set_dynamic_string: text of %u units does not fit slot %u (%u)", unsigned(n), unsigned(id),
           unsigned(g_r.capacity[id]));
    return -1;
  }
  // Writes over the placeholder in place, so the table pointer stays the same and the next
  // gres_string of this id yields the new text.
  auto* dst = const_cast<uint16_t*>(slot);
  std::memcpy(dst, text, 2 * n);
  dst[n] = 0;
  return 0;
}

int gobj_load_bitmaps_rom() { return load_bitmaps(false); }
int gobj_load_bitmaps_pack() { return load_bitmaps(true); }

int gobj_use_bitmaps_mem(uint32_t count, const uint8_t* const* const* tables, uint32_t bitmaps) {
  if (!tables || count == 0) return -1;
  g_r.mem_bmp = tables;
  g_r.mem_bmp_tables = count;
  g_r.mem_bmp_count = bitmaps;
  return 0;
}

const GBMP* gobj_load_one_bmp_rom(uint32_t ch, uint32_t id) { return load_bmp(ch, id, false); }
const GBMP* gobj_load_one_bmp_pack(uint32_t ch, uint32_t id) { return load_bmp(ch, id, true); }

// Looks without loading and without counting a user, so the result holds only as long as someone
// else keeps the bitmap loaded.
const GBMP* gobj_peek_bmp(uint32_t ch, uint32_t id) {
  GBMP_REC* r = bmp_rec(ch, id);
  return r && r->in_memory ? &r->bmp : nullptr;
}

int gobj_release_bmp(uint32_t ch, uint32_t id) {
  GBMP_REC* r = bmp_rec(ch, id);
  if (!r || !r->in_memory) return -1;
  if (r->count > 0) --r->count;
  // The last user returns the buffer. The parsed record is cleared as well, because it points into
  // that buffer; the file offset and size stay, so the bitmap can be loaded again.
  if (r->count == 0) {
    pool_put(r->buf);
    r->buf = nullptr;
    r->in_memory = 0;
    std::memset(&r->bmp, 0, sizeof r->bmp);
  }
  return 0;
}

const GBMP* gobj_load_one_bmp_file(const char* name) {
  if (!name) return nullptr;
  uint8_t path[256];
  pack_path(name, ".bin", path, sizeof path);
  FF_STAT st{};
  if (ff_fstat(path, &st) < 0 || st.size < 16 || st.size > 0x1000000u) return nullptr;
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) return nullptr;
  const uint32_t size = uint32_t(st.size);
  // The parsed record and the file bytes share one block, record first. The returned pointer is
  // therefore also the block's address, and gobj_free returns everything with one release.
  auto* buf = static_cast<uint8_t*>(pool_get(sizeof(GBMP) + size));
  if (!buf) {
    printk("gobj_load_one_bmp_file: allocate fail");
    ff_fclose(f);
    return nullptr;
  }
  const bool ok = ff_fread(buf + sizeof(GBMP), 1, size, f) == size;
  ff_fclose(f);
  auto* bmp = mem_as<GBMP>(buf);
  if (!ok || !gbmp_parse(buf + sizeof(GBMP), size, bmp)) {
    pool_put(buf);
    return nullptr;
  }
  return bmp;
}

int gobj_free(const GBMP* bmp) {
  if (!bmp) return -1;
  return mw_mpl_rel(MW_POOL_GENERAL, const_cast<GBMP*>(bmp));
}

const GBMP* gobj_get_mem_bitmap(uint32_t ch, uint32_t id) {
  // One parsed record per channel, so a result is good until the next call for the same channel.
  static GBMP parsed[GOBJ_CHANNELS];
  if (ch >= GOBJ_CHANNELS) return gbmp_empty();
  const uint32_t t = g_r.ch_layout[ch];
  // Every gap in the tables ends in the empty bitmap, so callers always get something they can
  // draw and need no null test.
  if (!g_r.mem_bmp || t >= g_r.mem_bmp_tables || id >= g_r.mem_bmp_count || !g_r.mem_bmp[t] || !g_r.mem_bmp[t][id])
    return gbmp_empty();
  const uint8_t* b = g_r.mem_bmp[t][id];
  // Memory bitmaps carry their coded length in the header.
  if (!gbmp_parse(b, 16 + dspf_le_get(b + 12, 4), &parsed[ch])) return gbmp_empty();
  return &parsed[ch];
}

int gobj_set_resource_drive(char letter) {
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return -1;
  // Replaces only the first character, so the directory is expected to begin with a drive letter.
  g_r.dir[0] = uint16_t(letter);
  return 0;
}

int gobj_is_directory(const char* path) {
  if (!path) return 0;
  FF_STAT st{};
  if (ff_fstat(path, &st) < 0) return 0;
  // Three results: 1 for a directory, -1 for something that exists but is not one, 0 when nothing
  // is found.
  return (st.attr & 0x10u) ? 1 : -1;
}

// ---- drawing support ----

const uint16_t* gres_string(uint32_t id) {
  if (!g_r.current || id >= g_r.strings) return nullptr;
  return g_r.current[id];
}

uint32_t gres_language() { return g_r.current_lang; }

// Picks the page that should hold the character and loads it if needed. The page may still lack
// the character, which gres_glyph finds out; font_found tells whether a font matched at all.
const GPAGE* gres_page_for(uint32_t height, uint16_t c, bool* font_found) {
  const GFONT* f = font_for(height, c);
  if (font_found) *font_found = f != nullptr;
  uint32_t first = 0, last = 0;
  if (f) {
    first = f->first_page;
    last = f->last_page;
  } else if (g_r.font_count) {
    // No font of that height has the character, so page 0 stands in.
    first = last = 0;
  } else {
    return nullptr;
  }
  // Takes the first page that ends at or after the character: with pages ending at 0x7f and 0xff,
  // 0x41 gives the first and 0xc4 the second. Beyond the last page the search stays on the last
  // one.
  uint32_t j = first;
  for (; j <= last; ++j)
    if (g_r.pages[j].last_char >= c) break;
  if (j > last) j = last;
  GPAGE& p = g_r.pages[j];
  if (f && !(f->in_use & 1u)) const_cast<GFONT*>(f)->in_use |= 1u;
  if (!p.loaded && g_r.font_src != GOBJ_SRC_MEM) {
    if (load_page(j, g_r.font_src == GOBJ_SRC_PACK) < 0) return nullptr;
  }
  if (!p.data || !p.strip) return nullptr;
  return &p;
}

bool gres_glyph(const GPAGE* p, uint16_t c, uint32_t* x0, uint32_t* width) {
  if (!p || !p->data || c < p->first_char || c > p->last_char) return false;
  // The width is the distance to the next column entry: neighbours 40 and 52 give x0 40 and width
  // 12. The closing entry of the table makes this work for the last character too.
  const uint32_t i = uint32_t(c) - p->first_char;
  const uint32_t a = load_le16(p->data + 2 * i), b = load_le16(p->data + 2 * i + 2);
  if (b <= a || b > uint32_t(p->stride) * 4u) return false;
  *x0 = a;
  *width = b - a;
  return true;
}

void gres_prepare_text(uint16_t* text, uint32_t height) {
  for (uint32_t i = 0; text && text[i]; ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    const GPAGE* p = gres_page_for(height, text[i], nullptr);
    uint32_t x0, w;
    // Replaces characters in the caller's buffer. Line breaks were skipped above, as they need no
    // glyph. With a substitute of 0 the text ends at the first character that cannot be drawn.
    if (!gres_glyph(p, text[i], &x0, &w)) text[i] = g_r.substitute;
    if (!text[i]) break;
  }
}

void gres_set_substitute(uint16_t c) { g_r.substitute = c; }
uint16_t gres_substitute() { return g_r.substitute; }

void gres_select_layout(uint32_t ch, uint32_t layout) {
  if (ch < GOBJ_CHANNELS) g_r.ch_layout[ch] = layout;
}

void gres_set_release_flag(uint32_t on) { g_r.release_pages = on; }
uint32_t gres_release_flag() { return g_r.release_pages; }
const uint16_t* gres_directory() { return g_r.dir; }

int gres_set_directory(const uint16_t* text) {
  if (!text || !text[0]) return -1;
  uint32_t n = 0;
  while (text[n] && n < kDirUnits) ++n;
  // A full count means no terminator was found within the array. Checking first leaves the old
  // directory untouched on failure; the loop below then copies the zero along with the text.
  if (n >= kDirUnits) return -1;
  for (uint32_t i = 0; i <= n; ++i) g_r.dir[i] = text[i];
  return 0;
}

uint32_t gres_pages_loaded() {
  uint32_t n = 0;
  for (uint32_t j = 0; j < g_r.page_count; ++j) n += g_r.pages[j].loaded ? 1 : 0;
  return n;
}

// Power-on state; buffers of an earlier boot are forgotten, not returned.
void gres_reset() {
  std::memset(&g_r, 0, sizeof g_r);
  const char* d = "d:\\resource\\";
  // The terminator is not copied, as the record was just cleared.
  for (uint32_t i = 0; d[i]; ++i) g_r.dir[i] = uint16_t(d[i]);
  g_r.dir[0] = uint16_t('A' + 3);  // the card manager's slot 3
  g_r.release_pages = 1;
}
