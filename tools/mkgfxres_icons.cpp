// The screens' drawn bitmaps (see mkgfxres_icons.h).
#include "tools/mkgfxres_icons.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace gfxicons {

namespace {

// Lies outside 0 to 255, so it can't be mistaken for a palette index. That is why Style holds its
// colours as int.
constexpr int kNone = -1;
// A pixel value, unlike kNone: it marks the pixel as transparent in the finished bitmap.
constexpr uint8_t kKey = 0xFF;

struct Style {
  // draw() fills these by position, so their order must stay that of a "style" line.
  int fill = kNone, border = kNone, ink = 0x01, outline = kNone;
};

// Hexadecimal without need of a prefix: "1F" is 31. The mask keeps the result a byte, apart from
// kNone for "-".
int colour(const std::string& s) { return s == "-" ? kNone : int(std::stoul(s, nullptr, 16) & 0xFF); }

std::vector<uint32_t> code_points(const std::string& s) {
  // Wrapping and drawing work on whole characters, so the UTF-8 is decoded first: E2 82 AC gives
  // 2, then 0x82, then 0x20AC. Code points above 0xFFFF are kept here.
  std::vector<uint32_t> o;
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
    o.push_back(c);
  }
  return o;
}

// English strings by id (the dynamic slots included).
bool english(const std::string& dir, std::map<uint32_t, std::string>& out) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("00_", 0) != 0) continue;
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      // The id is what stands before a ":NAME", if there is one. The text stays UTF-8 as written,
      // and a repeated id takes the later line.
      out[uint32_t(std::stoul(split_id(line.substr(0, tab)).id))] = line.substr(tab + 1);
    }
    // The first file found with the prefix "00_" ends the search; false means that there is none.
    return true;
  }
  return false;
}

class Face {
 public:
  explicit Face(const std::string& path) {
    // The face is opened after the library has started. The other methods use face_ unchecked, so
    // ok() has to be asked first.
    ok_ = FT_Init_FreeType(&lib_) == 0 && FT_New_Face(lib_, path.c_str(), 0, &face_) == 0;
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ok() const { return ok_; }
  // The space counts as present even in a font without it, so that labels keep their word breaks.
  bool has(uint32_t c) const { return c == ' ' || FT_Get_Char_Index(face_, c) != 0; }
  void size(int px) {
    // Must be called before the metrics, advance() or draw(), which refer to the size set last.
    // label() sets it anew for each size it tries.
    FT_Set_Pixel_Sizes(face_, 0, FT_UInt(px));
    px_ = px;
  }
  int line_height() const { return int(face_->size->metrics.height >> 6); }
  int ascender() const { return int(face_->size->metrics.ascender >> 6); }
  int descender() const { return int(-(face_->size->metrics.descender >> 6)); }
  int advance(uint32_t c) {
    if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING) != 0) return 0;
    // Rounded from 1/64 pixel to the nearest whole one, in the same way as draw() does, so a line
    // is as wide when drawn as when measured.
    return int((face_->glyph->advance.x + 32) >> 6);
  }
  int width(const std::vector<uint32_t>& t) {
    int w = 0;
    for (uint32_t c : t) w += advance(c);
    return w;
  }
  // Draws c with its origin at (x, baseline); marks ink pixels in `m`.
  int draw(uint32_t c, int x, int baseline, std::vector<uint8_t>& m, int w, int h) {
    // A character that can't be loaded draws nothing and doesn't move the pen.
    if (FT_Load_Char(face_, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) return 0;
    const FT_GlyphSlot s = face_->glyph;
    for (unsigned r = 0; r < s->bitmap.rows; ++r)
      for (unsigned k = 0; k < s->bitmap.width; ++k) {
        const int yy = baseline - s->bitmap_top + int(r), xx = x + s->bitmap_left + int(k);
        if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
        // Half coverage or more counts as ink. The mask has w bytes a row and holds no colours;
        // paint() adds these later.
        if (s->bitmap.buffer[r * unsigned(s->bitmap.pitch) + k] >= 128) m[size_t(yy) * size_t(w) + size_t(xx)] = 1;
      }
    return int((s->advance.x + 32) >> 6);
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
  int px_ = 0;
};

// The label's lines at one size: hard breaks at "|", words wrapped to
// `room`; a word wider than that breaks after a "-" or before a "("
// (split 1) or also between any characters (split 2), else (split 0) the
// result is empty.
std::vector<std::vector<uint32_t>> wrap(Face& f, const std::vector<uint32_t>& text, int room, int split) {
  std::vector<std::vector<uint32_t>> lines;
  std::vector<uint32_t> para;
  // Lays out one paragraph, the text between two "|". False means that a word can't be made to fit
  // under the given split, and then the whole wrap is given up.
  auto flush_para = [&] {
    std::vector<uint32_t> line, word;
    auto put_word = [&]() -> bool {
      // Makes several spaces in a row, or one at an end, count for nothing.
      if (word.empty()) return true;
      std::vector<uint32_t> joined = line;
      if (!joined.empty()) joined.push_back(' ');
      joined.insert(joined.end(), word.begin(), word.end());
      // Measures the line with the space and the new word together; if that is too wide, the line
      // so far is closed and the word starts the next one.
      if (f.width(joined) <= room) {
        line = joined;
        word.clear();
        return true;
      }
      if (!line.empty()) lines.push_back(line);
      line.clear();
      // A word wider than the room breaks before a "(", else between
      // characters; the small sizes are tried before that.
      while (f.width(word) > room) {
        if (split == 0) return false;
        size_t cut = 0;
        // Later matches overwrite earlier ones, so the last break that fits is used. "Self-timer"
        // with room for "Self-" gets a cut of 5, leaving "timer" for the next line.
        for (size_t k = 1; k < word.size(); ++k)
          if ((word[k] == '(' || word[k - 1] == '-') &&
              f.width(std::vector<uint32_t>(word.begin(), word.begin() + long(k))) <= room)
            cut = k;
        if (cut == 0 && split == 2)
          while (cut + 1 < word.size() &&
                 f.width(std::vector<uint32_t>(word.begin(), word.begin() + long(cut + 1))) <= room)
            ++cut;
        // No permitted break fits, or not even one character does. Without this the loop would cut
        // nothing and run forever.
        if (cut == 0) return false;
        lines.emplace_back(word.begin(), word.begin() + long(cut));
        word.erase(word.begin(), word.begin() + long(cut));
      }
      line = word;
      word.clear();
      return true;
    };
    for (uint32_t c : para) {
      if (c == ' ') {
        if (!put_word()) return false;
      } else {
        word.push_back(c);
      }
    }
    if (!put_word()) return false;
    // Pushed even when empty, so "A||B" gives three lines with a blank one between. A successful
    // wrap thus has at least one line, which lets an empty result stand for failure.
    lines.push_back(line);
    return true;
  };
  for (uint32_t c : text) {
    if (c == '|') {
      if (!flush_para()) return {};
      para.clear();
    } else {
      para.push_back(c);
    }
  }
  if (!flush_para()) return {};
  return lines;
}

void frame(Rows& px, const Style& st) {
  // Reads the width from the first row, so the bitmap needs at least one; draw() refuses a height
  // or width of 0.
  const int h = int(px.size()), w = int(px[0].size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The border is two pixels thick. Without a border the fill reaches the edges, and with
      // neither the pixels stay at the key that draw() put there.
      const bool edge = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
      if (edge && st.border != kNone)
        px[size_t(y)][size_t(x)] = uint8_t(st.border);
      else if (st.fill != kNone)
        px[size_t(y)][size_t(x)] = uint8_t(st.fill);
    }
  // One pixel in each corner goes back to transparent, unless the bitmap is too small to have an
  // inside.
  if (st.border != kNone && w > 4 && h > 4)  // rounded corners
    for (int c : {0, w - 1})
      for (int r : {0, h - 1}) px[size_t(r)][size_t(c)] = kKey;
}

// Ink pixels onto the bitmap, with the outline around them.
void paint(Rows& px, const std::vector<uint8_t>& m, const Style& st) {
  const int h = int(px.size()), w = int(px[0].size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Ink comes first, so the outline can't cover it. The outline does cover the frame or fill
      // wherever a text pixel touches, diagonals included.
      if (m[size_t(y) * size_t(w) + size_t(x)]) {
        px[size_t(y)][size_t(x)] = uint8_t(st.ink);
        continue;
      }
      if (st.outline == kNone) continue;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int yy = y + dy, xx = x + dx;
          near = yy >= 0 && yy < h && xx >= 0 && xx < w && m[size_t(yy) * size_t(w) + size_t(xx)];
        }
      if (near) px[size_t(y)][size_t(x)] = uint8_t(st.outline);
    }
}

bool label(Face& f, Rows& px, const Style& st, const std::vector<uint32_t>& text, std::string& err) {
  const int h = int(px.size()), w = int(px[0].size());
  // Two pixels of border and two of space, or one pixel for the outline when there is no border.
  const int pad = st.border != kNone ? 4 : 1;
  std::vector<uint32_t> drawable;
  for (uint32_t c : text)
    if (c == '|' || f.has(c)) drawable.push_back(c);
  if (drawable.empty()) return true;  // a script the font does not draw: the frame alone
  // The largest size at which whole words fit, or words broken after a
  // "-" or before a "("; failing that, words broken anywhere.
  for (int attempt = 0; attempt < 3 * 17; ++attempt) {
    // The first 34 attempts go through 17 sizes, trying whole words and then the softer breaks at
    // each; the last 17 start again from the largest size with breaks anywhere. From 24, attempt 0
    // is size 24 with split 0, attempt 3 size 23 with split 1, attempt 33 size 8, and attempt 34
    // size 24 with split 2.
    const int split = attempt < 2 * 17 ? attempt % 2 : 2;
    const int size = std::min(24, h - 2 * pad) - (attempt < 2 * 17 ? attempt / 2 : attempt - 2 * 17);
    // Low bitmaps start below 24, so their later attempts fall under the smallest size and are
    // passed over.
    if (size < 8) continue;
    f.size(size);
    const auto lines = wrap(f, drawable, w - 2 * pad, split);
    const int lh = std::max(f.line_height(), f.ascender() + f.descender());
    // Half of the line height beyond the nominal size may reach into the padding, as it is mostly
    // empty. With h 40, pad 4, size 24 and line height 29 the limit is 32 + 2 = 34: one line fits,
    // two don't.
    if (lines.empty() || int(lines.size()) * lh > h - 2 * pad + (lh - size) / 2) continue;
    std::vector<uint8_t> m(size_t(w) * size_t(h), 0);
    const int top = (h - int(lines.size()) * lh) / 2;
    for (size_t i = 0; i < lines.size(); ++i) {
      int x = (w - f.width(lines[i])) / 2;
      // Space in the line height beyond ascender and descender is split evenly above and below the
      // text.
      const int baseline = top + int(i) * lh + (lh - f.ascender() - f.descender()) / 2 + f.ascender();
      for (uint32_t c : lines[i]) x += f.draw(c, x, baseline, m, w, h);
    }
    paint(px, m, st);
    return true;
  }
  // A bare message; draw() puts the file and line in front and the label's text behind it.
  err = "the label does not fit";
  return false;
}

// A battery lying on its side, with `bars` of its three bars filled (the
// empty one drawn in red).
void battery(Rows& px, const Style& st, int bars) {
  const int h = int(px.size()), w = int(px[0].size());
  // Without an outline the edge is the key, which leaves the inside of the battery transparent as
  // well.
  const uint8_t body = bars == 0 ? 0x02 : uint8_t(st.ink), edge = st.outline == kNone ? kKey : uint8_t(st.outline);
  // The four columns at the right are kept for the terminal.
  const int bw = w - 4, top = 1, bottom = h - 2;
  auto set = [&](int x, int y, uint8_t c) {
    if (x >= 0 && x < w && y >= 0 && y < h) px[size_t(y)][size_t(x)] = c;
  };
  for (int y = top - 1; y <= bottom + 1; ++y)  // the outline around the body
    for (int x = 0; x <= bw; ++x) set(x, y, edge);
  // Walls are two pixels thick; the inside gets the edge colour, over which the bars are then
  // drawn.
  for (int y = top; y <= bottom; ++y)
    for (int x = 1; x < bw; ++x) set(x, y, (y < top + 2 || y > bottom - 2 || x < 3 || x > bw - 3) ? body : edge);
  for (int y = h / 2 - 3; y <= h / 2 + 2; ++y)  // the terminal
    for (int x = bw; x < w; ++x) set(x, y, x < w - 1 ? body : edge);
  // The bars share what is left inside. For a width of 40, bw is 36, inner 30 and a bar 8 wide, so
  // the bars start at columns 4, 14 and 24 and the last ends at 31, short of the wall at 34.
  const int inner = bw - 6, gap = 2, bar = (inner - 2 * gap) / 3;
  // A count above three draws three bars.
  for (int b = 0; b < bars && b < 3; ++b)
    for (int y = top + 3; y <= bottom - 3; ++y)
      for (int x = 0; x < bar; ++x) set(4 + b * (bar + gap) + x, y, body);
}

// A filled disc as large as the bitmap, with the outline around it.
void disc(Rows& px, const Style& st) {
  const int h = int(px.size()), w = int(px[0].size());
  std::vector<uint8_t> m(size_t(w) * size_t(h), 0);
  // The radius leaves one pixel for the outline. For 20 by 20 the centre is 9.5 and the radius 9,
  // so the middle rows fill columns 1 to 18.
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, r = std::min(w, h) / 2.0 - 1.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) m[size_t(y) * size_t(w) + size_t(x)] = 1;
  paint(px, m, st);
}

}  // namespace

bool draw(const std::string& spec, const std::string& font, const std::string& strings_dir,
          std::map<uint32_t, Rows>& out, std::string& err) {
  // The strings are loaded up front, even for a description that doesn't use "$N", so a directory
  // without an English file fails here.
  std::map<uint32_t, std::string> texts;
  if (!english(strings_dir, texts)) {
    err = "no English strings in " + strings_dir;
    return false;
  }
  Face f(font);
  if (!f.ok()) {
    err = "cannot open font " + font;
    return false;
  }
  std::ifstream in(spec);
  if (!in) {
    err = "cannot read " + spec;
    return false;
  }
  std::map<std::string, Style> styles;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = spec + ":" + std::to_string(number) + ": ";
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string token;
    s >> token;
    // A line of blanks alone yields no token and is skipped like an empty one.
    if (token.empty()) continue;
    const std::string first = split_id(token).id;
    if (first == "style") {
      std::string name, fill, border, ink, outline;
      if (!(s >> name >> fill >> border >> ink >> outline)) {
        err = where + "a style needs a name and four colours";
        return false;
      }
      // Styles take effect from here on: a bitmap line may use those defined above it, and
      // defining a name again changes the lines that follow.
      styles[name] = Style{colour(fill), colour(border), colour(ink), colour(outline)};
      continue;
    }
    unsigned w = 0, h = 0;
    std::string style;
    if (!(s >> w >> h >> style) || w == 0 || h == 0 || !styles.count(style)) {
      err = where + "expected ID W H STYLE LABEL with a known style";
      return false;
    }
    std::string rest;
    std::getline(s, rest);
    // For a missing label the search gives npos and the erase empties the string. The bitmap is
    // then its frame alone.
    rest.erase(0, rest.find_first_not_of(" \t"));
    // "$N" references.
    std::string text;
    for (size_t i = 0; i < rest.size(); ++i) {
      // A "$" without a digit behind it is plain text. The digits are taken as far as they go, so
      // "$12" is string 12 and not string 1 followed by "2". Inserted text isn't searched for
      // further references.
      if (rest[i] == '$' && i + 1 < rest.size() && isdigit(uint8_t(rest[i + 1]))) {
        size_t e = i + 1;
        while (e < rest.size() && isdigit(uint8_t(rest[e]))) ++e;
        const uint32_t id = uint32_t(std::stoul(rest.substr(i + 1, e - i - 1)));
        if (!texts.count(id)) {
          err = where + "no English string " + std::to_string(id);
          return false;
        }
        text += texts[id];
        // Stops on the last digit, because the loop's own ++i steps past it.
        i = e - 1;
      } else {
        text += rest[i];
      }
    }
    const size_t dash = first.find('-');
    // Base 0 lets an id be written in decimal or as 0x hexadecimal. With no dash, substr(0, npos)
    // is the whole token.
    const uint32_t id0 = uint32_t(std::stoul(first.substr(0, dash), nullptr, 0));
    const uint32_t id1 = dash == std::string::npos ? id0 : uint32_t(std::stoul(first.substr(dash + 1), nullptr, 0));
    Rows px(h, std::vector<uint8_t>(w, kKey));
    const Style& st = styles[style];
    frame(px, st);
    // The "@" words are compared after the references are filled in. Whatever isn't one of them is
    // drawn as a label, including a misspelt one.
    if (text == "@disc") {
      disc(px, st);
    } else if (text.rfind("@battery ", 0) == 0) {
      // Skips the nine characters of "@battery " to reach the number of bars.
      battery(px, st, std::atoi(text.c_str() + 9));
    } else if (text != "@none" && !label(f, px, st, code_points(text), err)) {
      err = where + err + " (" + text + ")";
      return false;
    }
    // The ids of a range share one picture, drawn once: "12-15" stores four copies. An id already
    // in the table is an error, so overlapping ranges are noticed.
    for (uint32_t id = id0; id <= id1; ++id) {
      if (out.count(id)) {
        err = where + "bitmap " + std::to_string(id) + " is described twice";
        return false;
      }
      out[id] = px;
    }
  }
  return true;
}

IdToken split_id(const std::string& token) {
  const size_t colon = token.find(':');
  // "12" has no name, while "12:" counts as named with an empty name, which add_name() then
  // rejects. Later colons stay part of the name.
  if (colon == std::string::npos) return {token, "", false};
  return {token.substr(0, colon), token.substr(colon + 1), true};
}

namespace {

bool is_name(const std::string& n) {
  // The name becomes part of a C++ constant, so it is held to capitals, digits and underscores.
  // The cast is needed because isupper() is undefined for negative char values.
  if (n.empty() || !isupper(uint8_t(n[0]))) return false;
  for (char c : n)
    if (!isupper(uint8_t(c)) && !isdigit(uint8_t(c)) && c != '_') return false;
  return true;
}

// Adds a named id; false and `err` on a bad or repeated name.
bool add_name(std::vector<NamedId>& list, NamedId id, const std::string& where, std::string& err) {
  if (!is_name(id.name)) {
    err = where + "\"" + id.name + "\" is not an upper-case name";
    return false;
  }
  // Names must differ within one list. Bitmaps and strings have separate lists and may share a
  // name, as their constants get different prefixes.
  for (const NamedId& o : list)
    if (o.name == id.name) {
      err = where + "the name " + id.name + " is given twice";
      return false;
    }
  list.push_back(std::move(id));
  return true;
}

}  // namespace

bool named_ids(const std::string& spec, const std::string& icons_dir, const std::string& strings_dir,
               std::vector<NamedId>& bitmaps, std::vector<NamedId>& strings, std::string& err) {
  std::ifstream in(spec);
  if (!in) {
    err = "cannot read " + spec;
    return false;
  }
  std::map<uint32_t, std::string> english_texts;
  // The result isn't needed: without English texts the notes simply keep their "$N" as written.
  english(strings_dir, english_texts);
  std::string line;
  // Counted in the loop's head so that skipped lines count too and messages give the true line.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string token, w, h, style, label;
    s >> token >> w >> h >> style;
    const IdToken t = split_id(token);
    // Style definitions and bitmaps without a name get no constant.
    if (t.id == "style" || !t.named) continue;
    std::getline(s, label);
    label.erase(0, label.find_first_not_of(" \t"));
    // The note: size, style and label, with the English texts in quotes.
    std::string note = w + " x " + h + " " + style + ": ";
    for (size_t i = 0; i < label.size(); ++i) {
      size_t e = i + 1;
      while (label[i] == '$' && e < label.size() && isdigit(uint8_t(label[e]))) ++e;
      // An unknown number isn't an error here, unlike in draw(): the "$" is copied and the digits
      // follow as plain text.
      if (e > i + 1 && english_texts.count(uint32_t(std::stoul(label.substr(i + 1, e - i - 1))))) {
        note += "\"" + english_texts[uint32_t(std::stoul(label.substr(i + 1, e - i - 1)))] + "\"";
        i = e - 1;
      } else {
        note += label[i];
      }
    }
    if (!add_name(bitmaps, {t.name, t.id, note}, spec + ":" + std::to_string(number) + ": ", err)) return false;
  }
  std::vector<std::string> icons;
  for (const auto& e : std::filesystem::directory_iterator(icons_dir)) icons.push_back(e.path().filename().string());
  // Directory order isn't fixed; sorting keeps the generated header the same from run to run.
  std::sort(icons.begin(), icons.end());
  for (const std::string& f : icons) {
    // Nine characters are three digits, "_", one letter of a name and ".png". The length is tested
    // first, which makes the index 3 and the substr valid.
    if (f.size() < 9 || f[3] != '_' || f.substr(f.size() - 4) != ".png" || !isdigit(uint8_t(f[0]))) continue;
    // "012_menu.png" gives the name MENU and the value 12. The leading zeros are removed below
    // because the value is written out as a C++ number, where 012 would be octal and mean 10;
    // "000" keeps its last zero.
    std::string name = f.substr(4, f.size() - 8);
    for (char& c : name) c = char(toupper(uint8_t(c)));
    std::string value = f.substr(0, 3);
    while (value.size() > 1 && value[0] == '0') value.erase(0, 1);
    if (!add_name(bitmaps, {name, value, f}, icons_dir + "/" + f + ": ", err)) return false;
  }
  // Reads the files that start with "00_", without stopping at the first as english() does. Their
  // names go into one list, so a name used in two of them is reported.
  for (const auto& e : std::filesystem::directory_iterator(strings_dir)) {
    const std::string f = e.path().filename().string();
    if (f.rfind("00_", 0) != 0) continue;
    std::ifstream text(e.path());
    for (int number = 1; std::getline(text, line); ++number) {
      if (line.empty() || line[0] == '#') continue;
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const IdToken t = split_id(line.substr(0, tab));
      if (!t.named) continue;
      if (!add_name(strings, {t.name, t.id, line.substr(tab + 1)},
                    e.path().string() + ":" + std::to_string(number) + ": ", err))
        return false;
    }
  }
  return true;
}

}  // namespace gfxicons
