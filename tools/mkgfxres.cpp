// mkgfxres: builds the graphics module's resource files, and reads them back.
//
//   mkgfxres fonts FONT.ttf OUT             fonts.bin: "size_56" (56 rows, "/" to ":",
//                                           one page, 35-pixel cells, the colon's 20)
//                                           and "TV480p"
//                                           (28 rows, 0x0020-0xFF1F in nine pages),
//                                           2-bit glyphs: 2 text, 1 outline, 0 none
//   mkgfxres strings OUT DIR                strings.bin from DIR/NN_*.txt (NN the
//                                           language 00-25; lines "ID<TAB>text",
//                                           "\n" a line break, "#" a comment;
//                                           "ID:NAME" names the id in English)
//   mkgfxres bitmaps OUT PALETTE DIR        bitmaps.bin (one table of 380) from
//                                           DIR/NNN_*.png (NNN the bitmap id); every
//                                           pixel must be a palette colour or fully
//                                           transparent (the key 0xFF)
//   mkgfxres bitmaps OUT PALETTE DIR DRAWN FONT.ttf STRINGS
//                                           the same with the bitmaps that the
//                                           description DRAWN gives (buttons with
//                                           their labels, pictographs: see
//                                           mkgfxres_icons.h), their texts drawn in
//                                           FONT and "$N" the English string N of
//                                           the STRINGS directory
//   mkgfxres topng BITMAPS PALETTE DIR      every bitmap of bitmaps.bin as DIR/NNN.png
//                                           (RGBA; key pixels transparent)
//   mkgfxres ids OUT DRAWN ICONS STRINGS    the firmware's header of the named
//                                           ids: GUI_BMP_NAME for the bitmaps
//                                           that DRAWN names ("ID:NAME") and
//                                           the icons ICONS/NNN_name.png,
//                                           GUI_STR_NAME for the English
//                                           strings that STRINGS names
//
// All fields little-endian, in the layouts the firmware's loaders read.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/mkgfxres_icons.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v, low byte first, and drops the rest: 0x1234 becomes 34 12. The
// vector must already reach at + 1, because neither this nor put32 grows it; the builders below
// therefore size their headers before filling them.
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t get16(const Bytes& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
// Joins two halves, the low one first, so it undoes put32: bytes 78 56 34 12 give 0x12345678. The
// caller checks the bounds.
uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

bool write_file(const std::string& path, const Bytes& b) {
  std::ofstream o(path, std::ios::binary);
  o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(o);
}

// Replaces b with the file's whole content. When the file can't be opened, b keeps what it had and
// the result is false.
bool read_file(const std::string& path, Bytes& b) {
  std::ifstream i(path, std::ios::binary);
  if (!i) return false;
  b.assign(std::istreambuf_iterator<char>(i), {});
  return true;
}

// ---- fonts ----

struct Glyph {
  // A width of 0, with px empty, marks a character the font can't supply. It still takes its place
  // in the page, so positions keep matching code points.
  uint32_t width = 0;
  std::vector<uint8_t> px;  // height x width values 0-2
};

// Both ends are inclusive: '/' to ':' is 12 characters.
struct PageSpec {
  uint32_t first, last;
};

class Renderer {
 public:
  // The && stops at the first failure, so no face is opened without a library. Callers must check
  // ok() before render(), which uses face_ unchecked.
  explicit Renderer(const std::string& path) {
    ok_ = FT_Init_FreeType(&lib_) == 0 && FT_New_Face(lib_, path.c_str(), 0, &face_) == 0;
  }
  // The face goes first, because closing the library also destroys the faces it owns. Handles
  // still null after a failed start are skipped.
  ~Renderer() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ok() const { return ok_; }

  // A glyph in a cell of height rows; cell 0 = the advance plus the outline margin.
  Glyph render(uint32_t c, uint32_t px, uint32_t height, uint32_t cell) {
    Glyph g;
    // A width of 0 asks FreeType for the same size in both directions. A failure here or in the
    // next steps returns the empty Glyph of width 0.
    if (FT_Set_Pixel_Sizes(face_, 0, px) != 0) return g;
    const FT_UInt gi = FT_Get_Char_Index(face_, c);
    // Index 0 is the font's "missing" glyph, which would draw a box; such characters stay empty
    // instead. The space is let through because its advance is still needed.
    if (gi == 0 && c != ' ') return g;
    if (FT_Load_Glyph(face_, gi, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING) != 0) return g;
    if (FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0) return g;
    const FT_GlyphSlot s = face_->glyph;
    // FreeType's metrics are in 1/64 pixel, hence the shift by 6. The descender is negative below
    // the baseline, so its sign is turned to get a height.
    const int asc = int(face_->size->metrics.ascender >> 6), desc = int(-(face_->size->metrics.descender >> 6));
    // Centres the font's line in the cell. With height 56, ascender 46 and descender 12 the margin
    // is (56 - 46 - 12) / 2 = -1 and the baseline row 45; a negative margin is allowed because
    // pixels outside the cell are clipped below.
    const int top_margin = (int(height) - asc - desc) / 2;
    const int baseline = top_margin + asc;
    const int adv = int((s->advance.x + 32) >> 6);
    // Without a fixed cell the width is the rounded advance plus one column on both sides for the
    // outline: an advance of 11 gives 13. The minimum of 1 keeps characters without an advance
    // from getting a zero or negative width.
    g.width = cell ? cell : uint32_t(std::max(adv, 1) + 2);
    // In a fixed cell the bitmap_left added later cancels out, so the ink is placed by its own
    // width: a bitmap 21 wide in a cell of 35 starts at column (35 - 21) / 2 + 1 = 8. In a free
    // cell it starts one column in, behind the outline's margin.
    const int x0 = cell ? (int(cell) - int(s->bitmap.width)) / 2 - s->bitmap_left + 1 : 1;
    g.px.assign(size_t(g.width) * height, 0);
    for (unsigned r = 0; r < s->bitmap.rows; ++r)
      for (unsigned k = 0; k < s->bitmap.width; ++k) {
        const int y = baseline - s->bitmap_top + int(r);
        const int x = x0 + s->bitmap_left + int(k);
        if (y < 0 || y >= int(height) || x < 0 || x >= int(g.width)) continue;
        // The smooth 8-bit coverage becomes a yes or no at half. Rows are stepped by pitch, which
        // may be larger than the bitmap's width.
        if (s->bitmap.buffer[r * unsigned(s->bitmap.pitch) + k] >= 128) g.px[size_t(y) * g.width + size_t(x)] = 2;
      }
    // The outline: pixels next to the text.
    std::vector<uint8_t> out = g.px;
    for (int y = 0; y < int(height); ++y)
      for (int x = 0; x < int(g.width); ++x) {
        // Text pixels keep their 2. Since the search below looks for 2 alone, an outline pixel
        // doesn't breed further ones and the outline stays one pixel thick, diagonals included.
        if (g.px[size_t(y) * g.width + size_t(x)] == 2) continue;
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx) {
            const int yy = y + dy, xx = x + dx;
            if (yy >= 0 && yy < int(height) && xx >= 0 && xx < int(g.width) &&
                g.px[size_t(yy) * g.width + size_t(xx)] == 2)
              near = true;
          }
        if (near) out[size_t(y) * g.width + size_t(x)] = 1;
      }
    g.px = out;
    return g;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

// Page data: column offsets, then the 2-bit strip.
Bytes page_data(const std::vector<Glyph>& gl, uint32_t height, uint32_t& stride) {
  // The first pass adds up the widths into column offsets, which fixes the size of the page before
  // a pixel is written. The second pass must skip the same glyphs as this one, or pixels and
  // offsets would part.
  uint32_t w = 0;
  std::vector<uint32_t> cols;
  for (const Glyph& g : gl) {
    cols.push_back(w);
    // Offsets are stored in 16 bits, so the strip can't pass 65535 columns. A glyph left out has
    // its offset pushed already and the next one gets the same value, which reads as width 0.
    if (w + g.width > 0xffff) {
      std::cerr << "mkgfxres: a page's strip is full; later glyphs left out\n";
      continue;
    }
    w += g.width;
  }
  // One closing offset more than there are glyphs, so that the width of glyph i is cols[i + 1] -
  // cols[i], the last one included.
  cols.push_back(w);
  // Two bits a pixel, rounded up to whole bytes: eleven cells of 35 and one of 20 make 405
  // columns, 810 bits, 102 bytes a row. The minimum of 1 covers a page in which the font has no
  // character.
  stride = std::max<uint32_t>(1, (w * 2 + 7) / 8);
  Bytes d(cols.size() * 2 + size_t(stride) * height, 0);
  for (size_t i = 0; i < cols.size(); ++i) put16(d, 2 * i, cols[i]);
  uint8_t* strip = d.data() + cols.size() * 2;
  uint32_t x = 0;
  for (const Glyph& g : gl) {
    if (x + g.width > 0xffff || x >= w) continue;
    for (uint32_t r = 0; r < height; ++r)
      for (uint32_t k = 0; k < g.width; ++k) {
        const uint32_t v = g.px[size_t(r) * g.width + k];
        const uint32_t col = x + k;
        // Four pixels share a byte, the leftmost in the top bits. Column 5 lands in byte 1 with a
        // shift of 4, so a value of 2 sets 0x20. The OR keeps neighbours that share the byte,
        // which works because the strip starts as zeros.
        strip[r * stride + col / 4] = uint8_t(strip[r * stride + col / 4] | (v << (6 - 2 * (col % 4))));
      }
    x += g.width;
  }
  return d;
}

// The cell of a character in a font of fixed cells: the colon of the
// stamps' time takes a narrow one, so that "hh:mm:ss" (six digits and two
// colons, 250 pixels) fits the date-printing area of a photograph's time
// at 4608 pixels wide (416 columns, 260 pixels of text scaled by 1.6).
uint32_t cell_of(uint32_t cell, uint32_t c) { return cell != 0 && c == ':' ? 20 : cell; }

int fonts(const std::string& ttf, const std::string& out) {
  Renderer rr(ttf);
  if (!rr.ok()) {
    std::cerr << "mkgfxres: cannot open font " << ttf << "\n";
    return 1;
  }
  struct Font {
    const char* name;
    uint32_t height, px, cell;
    std::vector<PageSpec> pages;
  };
  // The pages of a font must be in ascending order, since its record takes the first code from the
  // front page and the last code from the back one. A page's range is also limited by the 16-bit
  // fields it is stored in.
  const std::vector<Font> fonts_ = {
      {"size_56", 56, 50, 35, {{'/', ':'}}},
      {"TV480p",
       28,
       22,
       0,
       {{0x0020, 0x007f},
        {0x0080, 0x024f},
        {0x0250, 0x03ff},
        {0x0400, 0x052f},
        {0x0530, 0x1fff},
        {0x2000, 0x2fff},
        {0x3000, 0x9fff},
        {0xa000, 0xdfff},
        {0xe000, 0xff1f}}},
  };
  uint32_t P = 0;
  for (const Font& f : fonts_) P += uint32_t(f.pages.size());
  const uint32_t F = uint32_t(fonts_.size());
  // The fixed part of 146 bytes, then 48 bytes a font, then 24 bytes a page: 146 + 96 + 240 = 482
  // for two fonts and ten pages. Adding a font or page to the table above moves everything behind
  // it by itself.
  Bytes head(146 + 48 * F + 24 * P, 0);
  put16(head, 0, 0x1234);
  put16(head, 2, 0x0100);
  put16(head, 4, 146);
  put16(head, 6, 24);
  // Copied without a terminator; the zero-filled header supplies it.
  std::memcpy(&head[8], "fonts", 5);
  put16(head, 128, P);
  put16(head, 130, 48);
  put16(head, 132, F);
  Bytes data;
  uint32_t page = 0;
  for (uint32_t i = 0; i < F; ++i) {
    const Font& f = fonts_[i];
    const size_t fr = 146 + 48 * i;
    put16(head, fr, f.height);
    put16(head, fr + 2, page);
    // Page numbers run on across the fonts and the range is inclusive: size_56 has page 0 to 0,
    // TV480p 1 to 9.
    put16(head, fr + 4, page + uint32_t(f.pages.size()) - 1);
    put16(head, fr + 6, f.pages.front().first);
    put16(head, fr + 8, f.pages.back().last);
    // The name starts at byte 10 of a 48-byte record, so it has 38 bytes; a longer one would run
    // into the next record.
    std::memcpy(&head[fr + 10], f.name, std::strlen(f.name));
    for (const PageSpec& ps : f.pages) {
      std::vector<Glyph> gl;
      // Characters the font lacks are pushed too, as empty glyphs, so that entry c - first of the
      // column offsets belongs to code c.
      for (uint32_t c = ps.first; c <= ps.last; ++c) gl.push_back(rr.render(c, f.px, f.height, cell_of(f.cell, c)));
      uint32_t stride = 0;
      const Bytes d = page_data(gl, f.height, stride);
      const size_t pr = 146 + 48 * F + 24 * page;
      head[pr] = 2;
      head[pr + 3] = uint8_t(f.height);
      put16(head, pr + 4, stride);
      put16(head, pr + 6, ps.first);
      put16(head, pr + 8, ps.last);
      // An offset from the start of the file. It holds because head keeps its full size until the
      // pages are appended after the loop: the first page lies at 482, the next at 482 plus the
      // first one's size.
      put32(head, pr + 12, uint32_t(head.size() + data.size()));
      put32(head, pr + 20, uint32_t(d.size()));
      data.insert(data.end(), d.begin(), d.end());
      ++page;
    }
  }
  head.insert(head.end(), data.begin(), data.end());
  return write_file(out, head) ? 0 : 1;
}

// ---- strings ----

std::u16string utf16(const std::string& s) {
  // Decodes UTF-8 by the lead byte, which tells how many bytes follow: C3 A9 gives 3, then 3 << 6
  // | 0x29 = 0xE9. A sequence cut off by the end of the text yields what was read so far.
  std::u16string o;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = uint8_t(s[i]);
    int n = 0;
    if (c >= 0xf0)
      c &= 0x07, n = 3;
    else if (c >= 0xe0)
      c &= 0x0f, n = 2;
    else if (c >= 0xc0)
      c &= 0x1f, n = 1;
    ++i;
    for (int k = 0; k < n && i < s.size(); ++k, ++i) c = (c << 6) | (uint8_t(s[i]) & 0x3fu);
    // A backslash followed by "n" in the source text becomes one line break; a backslash before
    // another character stays as it is.
    if (c == '\\' && i < s.size() && s[i] == 'n') {
      c = '\n';
      ++i;
    }
    // One 16-bit unit a character: code points from 0x10000 up are dropped, with no surrogate
    // pairs.
    if (c < 0x10000) o.push_back(char16_t(c));
  }
  return o;
}

int strings(const std::string& out, const std::string& dir) {
  // Ids run from 0 to 144 in 26 languages. Those below 45 are accepted from language 0 alone, so a
  // translation's line for such an id is ignored without a message.
  constexpr uint32_t L = 26, S = 145, kDynamic = 45;
  std::vector<std::map<uint32_t, std::u16string>> texts(L);
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Other files in the directory are passed over, and so are languages from 26 up. The language
    // comes from the two leading digits; what follows them is free.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".txt" || !isdigit(name[0]) || !isdigit(name[1])) continue;
    const uint32_t k = uint32_t(std::stoi(name.substr(0, 2)));
    if (k >= L) continue;
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const uint32_t id = uint32_t(std::stoul(gfxicons::split_id(line.substr(0, tab)).id));
      if (id >= S || (k != 0 && id < kDynamic)) continue;  // the slots are language 0's
      // A repeated id in one language replaces the earlier text.
      texts[k][id] = utf16(line.substr(tab + 1));
    }
  }
  // After 32 bytes come two tables of 26 entries, first the languages' data sizes, then their
  // offsets in the file. The first language block therefore starts at 32 + 8 * 26 = 240.
  Bytes f(32 + 8 * L, 0);
  put16(f, 0, 0x3456);
  put16(f, 2, 0x0100);
  put16(f, 4, 32);
  put16(f, 6, L);
  put16(f, 8, S);
  for (uint32_t k = 0; k < L; ++k) {
    Bytes offs(4 * S, 0), data;
    if (k == 0) data.resize(2, 0);  // offset 0: the empty text at the start
    for (const auto& [id, t] : texts[k]) {
      if (t.empty()) continue;
      // Offsets count bytes from the start of this language's text data, not from the file's. In
      // language 0 a first text "AB" lies at 2 and takes 6 bytes with its 16-bit terminator, so
      // the next lies at 8.
      put32(offs, 4 * id, uint32_t(data.size()));
      for (char16_t u : t) {
        data.push_back(uint8_t(u));
        data.push_back(uint8_t(u >> 8));
      }
      data.push_back(0);
      data.push_back(0);
    }
    // The size covers the text data without the 580 bytes of offsets before it.
    put32(f, 32 + 4 * k, uint32_t(data.size()));
    // Must be stored before the two inserts, while f.size() is still the place where this block
    // will begin.
    put32(f, 32 + 4 * (L + k), uint32_t(f.size()));
    f.insert(f.end(), offs.begin(), offs.end());
    f.insert(f.end(), data.begin(), data.end());
  }
  return write_file(out, f) ? 0 : 1;
}

// ---- bitmaps ----

struct Palette {
  uint8_t rgb[256][3] = {};
  // On a scale of 0 to 15, which topng stretches to 0 to 255.
  uint8_t alpha[256] = {};
  // Tells an entry the file gives from one left at zero, which would otherwise pass for a black.
  bool used[256] = {};
};

bool read_palette(const std::string& path, Palette& p) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    unsigned i, r, g, b, a;
    // The index is hexadecimal, the four values after it decimal: "1F 255 0 0 15" sets entry 31.
    // Lines that don't parse, or with an index above 255, are skipped.
    if (!(s >> std::hex >> i >> std::dec >> r >> g >> b >> a) || i > 255) continue;
    p.rgb[i][0] = uint8_t(r), p.rgb[i][1] = uint8_t(g), p.rgb[i][2] = uint8_t(b);
    p.alpha[i] = uint8_t(a);
    p.used[i] = true;
  }
  return true;
}

bool read_png(const std::string& path, unsigned& w, unsigned& h, std::vector<uint8_t>& rgba) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&im, path.c_str())) return false;
  // The format must be set before PNG_IMAGE_SIZE, which computes the buffer from it. libpng then
  // converts whatever the file holds to four bytes a pixel, rows packed without gaps.
  im.format = PNG_FORMAT_RGBA;
  rgba.assign(PNG_IMAGE_SIZE(im), 0);
  if (!png_image_finish_read(&im, nullptr, rgba.data(), 0, nullptr)) return false;
  w = im.width;
  h = im.height;
  return true;
}

bool write_png(const std::string& path, unsigned w, unsigned h, const std::vector<uint8_t>& rgba) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  im.width = w;
  im.height = h;
  im.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&im, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

// Codes rows one after the other, and no packet crosses a row's end; topng's decoder counts on
// that. A packet's first byte holds the count less one in its low 7 bits, hence the limit of 128.
// The row 5 5 5 7 8 8 becomes 02 05, 80 07, 01 08.
Bytes rle_rows(const std::vector<std::vector<uint8_t>>& rows) {
  Bytes c;
  for (const auto& r : rows) {
    size_t i = 0;
    while (i < r.size()) {
      size_t run = 1;
      while (i + run < r.size() && r[i + run] == r[i] && run < 128) ++run;
      if (run >= 2) {
        c.push_back(uint8_t(run - 1));
        c.push_back(r[i]);
        i += run;
        continue;
      }
      // Single values are gathered until the next two are equal, because these are shorter as a
      // run. Starting at 1 makes sure the loop moves on.
      size_t lit = 1;
      while (i + lit < r.size() && lit < 128 && !(i + lit + 1 < r.size() && r[i + lit] == r[i + lit + 1])) ++lit;
      c.push_back(uint8_t(0x80 | (lit - 1)));
      for (size_t k = 0; k < lit; ++k) c.push_back(r[i + k]);
      i += lit;
    }
  }
  return c;
}

// One run-length coded bitmap with the transparent key 0xFF.
Bytes coded_bitmap(const std::vector<std::vector<uint8_t>>& rows) {
  const Bytes coded = rle_rows(rows);
  Bytes b(16, 0);
  b[0] = 0x11;
  b[1] = 8;
  // The width is taken from the first row, so the rows must be equally long. Width and height are
  // 16-bit fields.
  put16(b, 2, rows.empty() ? 0 : uint32_t(rows[0].size()));
  put16(b, 4, uint32_t(rows.size()));
  put16(b, 6, 56);
  put32(b, 8, 0xff);
  // The size of the pixel data alone; the table entry that bitmaps() writes counts these 16 header
  // bytes too.
  put32(b, 12, uint32_t(coded.size()));
  b.insert(b.end(), coded.begin(), coded.end());
  return b;
}

int bitmaps(const std::string& out, const std::string& palette, const std::string& dir, const std::string& spec,
            const std::string& font, const std::string& strings_dir) {
  constexpr uint32_t N = 380;
  Palette pal;
  if (!read_palette(palette, pal)) {
    std::cerr << "mkgfxres: cannot read palette " << palette << "\n";
    return 1;
  }
  std::map<uint32_t, Bytes> bmps;
  // The short form of the command passes an empty spec and takes its bitmaps from the PNG files
  // alone.
  if (!spec.empty()) {
    std::map<uint32_t, gfxicons::Rows> drawn;
    std::string err;
    if (!gfxicons::draw(spec, font, strings_dir, drawn, err)) {
      std::cerr << "mkgfxres: " << err << "\n";
      return 1;
    }
    for (const auto& [id, rows] : drawn) {
      if (id >= N) {
        std::cerr << "mkgfxres: bitmap " << id << " of " << spec << " is beyond the table\n";
        return 1;
      }
      // Checked here because drawing works with bare palette indices and doesn't know which exist.
      // The key 0xFF is exempt, as it stands for no colour.
      for (const auto& r : rows)
        for (uint8_t v : r)
          if (v != 0xff && !pal.used[v]) {
            std::cerr << "mkgfxres: bitmap " << id << " of " << spec << " uses colour " << unsigned(v)
                      << " that the palette lacks\n";
            return 1;
          }
      bmps[id] = coded_bitmap(rows);
    }
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Names need at least 8 characters, so "007_a.png" is taken as bitmap 7 while a bare
    // "007.png", as topng writes it, is passed over.
    if (name.size() < 8 || name.substr(name.size() - 4) != ".png" || !isdigit(name[0])) continue;
    const uint32_t id = uint32_t(std::stoul(name.substr(0, 3)));
    if (id >= N) continue;
    unsigned w = 0, h = 0;
    std::vector<uint8_t> px;
    if (!read_png(e.path().string(), w, h, px)) {
      std::cerr << "mkgfxres: cannot read " << name << "\n";
      return 1;
    }
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(w));
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const uint8_t* p = &px[(size_t(y) * w + x) * 4];
        int idx = -1;
        if (p[3] == 0) {
          idx = 0xff;
        } else {
          // The first entry with the same red, green and blue wins, so of two equal colours the
          // lower index is used; the pixel's alpha isn't compared. The search ends at 254 because
          // 0xFF is the key and would come out transparent.
          for (int i = 0; i < 255 && idx < 0; ++i)
            if (pal.used[i] && pal.rgb[i][0] == p[0] && pal.rgb[i][1] == p[1] && pal.rgb[i][2] == p[2]) idx = i;
        }
        if (idx < 0) {
          std::cerr << "mkgfxres: " << name << " (" << x << "," << y << ") is not a palette colour\n";
          return 1;
        }
        rows[y][x] = uint8_t(idx);
      }
    // A second source for an id stops the run, since directory order would otherwise decide
    // between two PNG files.
    if (bmps.count(id)) {
      std::cerr << "mkgfxres: bitmap " << id << " is both " << name << " and drawn\n";
      return 1;
    }
    bmps[id] = coded_bitmap(rows);
  }
  // Ids without a bitmap keep the zeros of this table, and a size of 0 is what topng takes for
  // "none". The first bitmap lies at 32 + 16 * 380 = 6112.
  Bytes f(32 + 16 * N, 0);
  put16(f, 0, 0x2345);
  put16(f, 2, 0x0100);
  put16(f, 4, 32);
  put16(f, 6, 16);
  put16(f, 8, 1);
  put16(f, 10, N);
  for (const auto& [id, b] : bmps) {
    put32(f, 32 + 16 * id, uint32_t(f.size()));
    put32(f, 32 + 16 * id + 4, uint32_t(b.size()));
    f.insert(f.end(), b.begin(), b.end());
  }
  return write_file(out, f) ? 0 : 1;
}

int topng(const std::string& in, const std::string& palette, const std::string& dir) {
  Bytes f;
  Palette pal;
  if (!read_file(in, f) || f.size() < 32 || get16(f, 0) != 0x2345 || !read_palette(palette, pal)) {
    std::cerr << "mkgfxres: cannot read " << in << " or " << palette << "\n";
    return 1;
  }
  const uint32_t T = get16(f, 8), N = get16(f, 10);
  // Computed in 64 bits: with both counts at 65535 the table would be about 68 billion bytes,
  // which 32 bits would wrap to a small number that passes.
  if (32 + uint64_t(16) * T * N > f.size()) return 1;
  for (uint32_t t = 0; t < T; ++t)
    for (uint32_t id = 0; id < N; ++id) {
      const size_t r = 32 + 16 * (size_t(t) * N + id);
      const uint32_t off = get32(f, r), size = get32(f, r + 4);
      if (size == 0) continue;
      // The order matters: once off is known to lie within the file, the subtraction can't wrap
      // below zero.
      if (size < 16 || off > f.size() || size > f.size() - off) {
        std::cerr << "mkgfxres: bitmap " << id << " lies outside the file\n";
        return 1;
      }
      const uint8_t* b = &f[off];
      const unsigned w = unsigned(b[2] | b[3] << 8), h = unsigned(b[4] | b[5] << 8);
      const bool keyed = (b[0] & 0x10) != 0;
      const uint8_t key = b[8];
      std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
      const uint8_t* p = b + 16;
      const uint8_t* end = b + size;
      for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w;) {
          if (p >= end) return 1;
          const uint8_t head = *p++;
          // 0x02 is a run of three with one value byte behind it, 0x82 three separate values.
          const unsigned n = (head & 0x7fu) + 1;
          for (unsigned k = 0; k < n && x < w; ++k, ++x) {
            const uint8_t v = (head & 0x80) ? p[k] : p[0];
            uint8_t* o = &rgba[(size_t(y) * w + x) * 4];
            // Key pixels are left as the buffer was filled, zero and so fully transparent.
            if (keyed && v == key) continue;
            o[0] = pal.rgb[v][0], o[1] = pal.rgb[v][1], o[2] = pal.rgb[v][2];
            // Multiplying by 17 stretches 0 to 15 over 0 to 255: 8 becomes 136.
            o[3] = pal.alpha[v] == 15 ? 255 : uint8_t(pal.alpha[v] * 17);
          }
          p += (head & 0x80) ? n : 1;
        }
      char name[32];
      std::snprintf(name, sizeof name, "%03u.png", unsigned(id));
      if (!write_png((fs::path(dir) / name).string(), w, h, rgba)) return 1;
    }
  return 0;
}

// ---- named ids ----

// One constant: the source's note as a comment line, then the name and
// the id as the source writes it (the first of a range "ID-LAST").
std::string enumerator(const std::string& prefix, const gfxicons::NamedId& id) {
  // Without a dash the position is npos, and substr(0, npos) below gives the whole value. For
  // "12-15" the constant is 12, and the note starts with the full range.
  const size_t dash = id.value.find('-');
  std::string note = dash == std::string::npos ? id.note : id.value + ": " + id.note;
  // A backslash at the end of a // comment would join the next line to it and swallow the
  // constant. The carriage return comes from sources with Windows line ends.
  for (char& c : note)
    if (c == '\\' || c == '\r') c = ' ';
  if (note.size() > 100) note = note.substr(0, 97) + "...";
  return "// " + note + "\ninline constexpr uint32_t " + prefix + id.name + " = " + id.value.substr(0, dash) + ";\n";
}

// The header is built in memory, so a bad or repeated name ends the run before the output file is
// touched.
int ids(const std::string& out, const std::string& spec, const std::string& icons, const std::string& strings_dir) {
  std::vector<gfxicons::NamedId> bitmaps, strings;
  std::string err;
  if (!gfxicons::named_ids(spec, icons, strings_dir, bitmaps, strings, err)) {
    std::cerr << "mkgfxres: " << err << "\n";
    return 1;
  }
  std::string h =
      "// The GUI resources of the demo application by name: the bitmaps of\n"
      "// bitmaps.bin that gui/demoapp/res/drawn.txt names and its icons\n"
      "// (icons/NNN_name.png), the strings of strings.bin that\n"
      "// gui/demoapp/res/strings/00_english.txt names. Written by\n"
      "// \"mkgfxres ids\" (the build's target gui_res_ids) from those files:\n"
      "// name an id there, not here.\n"
      "#pragma once\n\n#include <stdint.h>\n\n// ---- bitmap ids ----\n\n";
  for (const auto& b : bitmaps) h += enumerator("GUI_BMP_", b);
  h += "\n// ---- string ids ----\n\n";
  for (const auto& s : strings) h += enumerator("GUI_STR_", s);
  return write_file(out, Bytes(h.begin(), h.end())) ? 0 : 1;
}

}  // namespace

// The counts include the command word itself. The exit status is 0 for success, 1 when a command
// fails and 2 for a wrong call.
int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "fonts") return fonts(a[1], a[2]);
  if (a.size() == 3 && a[0] == "strings") return strings(a[1], a[2]);
  if (a.size() == 4 && a[0] == "bitmaps") return bitmaps(a[1], a[2], a[3], "", "", "");
  if (a.size() == 7 && a[0] == "bitmaps") return bitmaps(a[1], a[2], a[3], a[4], a[5], a[6]);
  if (a.size() == 4 && a[0] == "topng") return topng(a[1], a[2], a[3]);
  if (a.size() == 5 && a[0] == "ids") return ids(a[1], a[2], a[3], a[4]);
  std::cerr
      << "usage: mkgfxres fonts FONT.ttf OUT | strings OUT DIR | bitmaps OUT PALETTE DIR [DRAWN FONT.ttf STRINGS] | "
         "topng BITMAPS PALETTE DIR | ids OUT DRAWN ICONS STRINGS\n";
  return 2;
}
