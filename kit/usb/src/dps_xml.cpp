// The DPS scripts' XML parser (see dps_xml.h).
#include "kit/usb/src/dps_xml.h"

#include <string.h>

namespace dps {
namespace {

// Letters, '_' and ':' may stand anywhere in a name; digits, '-' and '.' only after the first
// character. Bytes outside ASCII match no range, so a name holding one ends there.
bool name_char(char c, bool first) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':') return true;
  return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An entity at p (after '&'): its length up to and with ';', 0 when unknown.
uint32_t entity(const char* p, uint32_t left, char* value) {
  // The ';' is part of each name, so "&lt" without it is not taken for an entity.
  static const struct {
    const char* name;
    char v;
  } kKnown[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
  for (const auto& k : kKnown) {
    const uint32_t n = static_cast<uint32_t>(strlen(k.name));
    if (left >= n && memcmp(p, k.name, n) == 0) {
      *value = k.v;
      return n;
    }
  }
  // A character reference of the ASCII range: &#NN; or &#xNN;
  if (left >= 3 && p[0] == '#') {
    uint32_t i = 1, v = 0;
    const bool hex = p[1] == 'x';
    if (hex) ++i;
    const uint32_t start = i;
    // The stop at i = 10 allows at most 9 decimal or 8 hexadecimal digits, so v cannot overflow 32
    // bits. For "#x41;" v goes 4, then 65, i stops at 4 on the ';' and the result is 5 with 'A' in
    // value.
    for (; i < left && i < 10 && p[i] != ';'; ++i) {
      const char c = p[i];
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        return 0;
      v = v * (hex ? 16 : 10) + d;
    }
    // Zero is refused because it would end the string that xml_text builds.
    if (i == start || i >= left || p[i] != ';' || v == 0 || v > 0x7f) return 0;
    *value = static_cast<char>(v);
    return i + 1;
  }
  return 0;
}

// A cursor over s[0..n). i never passes n, which keeps the unsigned n - i in starts() from
// wrapping.
struct Parser {
  const char* s;
  uint32_t n, i = 0;
  XmlDoc* d;
  bool eof() const { return i >= n; }
  void skip_space() {
    while (!eof() && space(s[i])) ++i;
  }
  bool starts(const char* t) const {
    const uint32_t k = static_cast<uint32_t>(strlen(t));
    return n - i >= k && memcmp(s + i, t, k) == 0;
  }
  // Skips comments and processing instructions between elements.
  bool skip_misc() {
    // Loops because comments, instructions and space may follow one another in any order. True
    // means i rests on something else, possibly the end; false means a comment or instruction was
    // not closed.
    for (;;) {
      skip_space();
      if (starts("<!--")) {
        const char* e = nullptr;
        for (uint32_t k = i + 4; k + 2 < n; ++k)
          if (s[k] == '-' && s[k + 1] == '-' && s[k + 2] == '>') {
            e = s + k;
            break;
          }
        if (!e) return false;
        i = static_cast<uint32_t>(e - s) + 3;
      } else if (starts("<?")) {
        uint32_t k = i + 2;
        while (k + 1 < n && !(s[k] == '?' && s[k + 1] == '>')) ++k;
        if (k + 1 >= n) return false;
        i = k + 2;
      } else {
        return true;
      }
    }
  }
  // Names are not copied: the node keeps offset and length into the source. 16 bits are enough
  // because xml_parse refuses more than kXmlMax bytes.
  bool name(uint16_t* off, uint16_t* len) {
    const uint32_t start = i;
    if (eof() || !name_char(s[i], true)) return false;
    while (!eof() && name_char(s[i], false)) ++i;
    if (i - start > 64) return false;
    *off = static_cast<uint16_t>(start);
    *len = static_cast<uint16_t>(i - start);
    return true;
  }
  bool text_ok(uint32_t a, uint32_t b) const {
    for (uint32_t k = a; k < b; ++k) {
      if (s[k] == '&') {
        char v;
        const uint32_t e = entity(s + k + 1, b - k - 1, &v);
        if (e == 0) return false;
        // Moves k onto the ';' and the loop's ++k steps past it: for "&lt;" e is 3. Every '&' that
        // passes here is one that entity() will resolve again in xml_text.
        k += e;
      } else if (s[k] == '>' || s[k] == 0) {
        return false;
      }
    }
    return true;
  }
  bool element(int parent, unsigned depth) {
    if (depth >= kMaxDepth || d->count >= kMaxNodes) return false;
    if (eof() || s[i] != '<') return false;
    ++i;
    // The slot is taken before the children are parsed, so nodes lie in document order and a
    // parent's index is always lower than its children's. xml_next_child depends on this.
    const int me = d->count++;
    XmlNode& nd = d->nodes[me];
    // Clears what an earlier parse left in the slot; an element without text or attributes keeps
    // zero lengths.
    nd = XmlNode{};
    nd.parent = static_cast<int16_t>(parent);
    if (!name(&nd.name_off, &nd.name_len)) return false;
    bool first_attr = true;
    for (;;) {
      const uint32_t before = i;
      skip_space();
      if (eof()) return false;
      if (s[i] == '/' || s[i] == '>') break;
      if (i == before) return false;  // attributes are separated by space
      uint16_t ao, al;
      if (!name(&ao, &al)) return false;
      skip_space();
      if (eof() || s[i] != '=') return false;
      ++i;
      skip_space();
      if (eof() || (s[i] != '"' && s[i] != '\'')) return false;
      const char q = s[i++];
      const uint32_t vs = i;
      while (!eof() && s[i] != q) {
        if (s[i] == '<') return false;
        ++i;
      }
      if (eof() || !text_ok(vs, i)) return false;
      // Later attributes are checked in the same way but not stored.
      if (first_attr) {
        nd.attr_off = static_cast<uint16_t>(vs);
        nd.attr_len = static_cast<uint16_t>(i - vs);
        first_attr = false;
      }
      ++i;
    }
    if (s[i] == '/') {
      ++i;
      if (eof() || s[i] != '>') return false;
      ++i;
      return true;
    }
    ++i;  // '>'
    bool have_text = false;
    // Each turn takes one run of text up to the next '<', then handles what starts there: the end
    // tag, a comment or a child.
    for (;;) {
      const uint32_t ts = i;
      while (!eof() && s[i] != '<') ++i;
      if (eof()) return false;
      if (!text_ok(ts, i)) return false;
      bool blank = true;
      for (uint32_t k = ts; k < i; ++k) blank = blank && space(s[k]);
      // Blank runs, such as indentation, are passed over, so the stored text may also come after a
      // child: in "<a> <b/>x</a>" it is "x".
      if (!blank && !have_text) {
        d->nodes[me].text_off = static_cast<uint16_t>(ts);
        d->nodes[me].text_len = static_cast<uint16_t>(i - ts);
        have_text = true;
      }
      if (starts("</")) {
        i += 2;
        uint16_t eo, el;
        if (!name(&eo, &el)) return false;
        const XmlNode& me_node = d->nodes[me];
        // The end tag must name this very element, which is what refuses crossed tags such as
        // "<a><b></a></b>".
        if (el != me_node.name_len || memcmp(s + eo, s + me_node.name_off, el) != 0) return false;
        skip_space();
        if (eof() || s[i] != '>') return false;
        ++i;
        return true;
      }
      if (starts("<!--")) {
        if (!skip_misc()) return false;
        continue;
      }
      if (!element(me, depth + 1)) return false;
    }
  }
};

}  // namespace

bool xml_parse(const char* text, uint32_t len, XmlDoc* doc) {
  // Set first so that the early returns leave an empty table. The later failures reset it, since
  // element() may have added nodes by then.
  doc->count = 0;
  // Only the pointer is kept: the text must stay in place and unchanged as long as doc is used.
  doc->src = text;
  doc->len = len;
  if (text == nullptr || len == 0 || len > kXmlMax) return false;
  Parser p{text, len, 0, doc};
  if (!p.skip_misc()) return false;
  if (!p.element(-1, 0)) {
    doc->count = 0;
    return false;
  }
  // Only space, comments and instructions may follow the root; a second element fails here.
  if (!p.skip_misc() || !p.eof()) {
    doc->count = 0;
    return false;
  }
  return true;
}

bool xml_name_is(const XmlDoc& d, int node, const char* name) {
  if (node < 0 || node >= d.count) return false;
  const XmlNode& n = d.nodes[node];
  return strlen(name) == n.name_len && memcmp(d.src + n.name_off, name, n.name_len) == 0;
}

int xml_next_child(const XmlDoc& d, int parent, int after) {
  // Deeper descendants lie between siblings and are passed over by the parent test. In
  // "<a><b><c/></b><d/></a>" the nodes are a0, b1, c2, d3, so after 1 the answer is 3. With parent
  // -1 the scan starts at 0 and finds the root.
  for (int k = after < 0 ? parent + 1 : after + 1; k < d.count; ++k)
    if (d.nodes[k].parent == parent) return k;
  return -1;
}

int xml_child(const XmlDoc& d, int parent, const char* name) {
  if (parent < 0) return d.count > 0 && xml_name_is(d, 0, name) ? 0 : -1;
  for (int k = xml_next_child(d, parent, -1); k >= 0; k = xml_next_child(d, parent, k))
    if (xml_name_is(d, k, name)) return k;
  return -1;
}

bool xml_text(const XmlDoc& d, int node, char* out, uint32_t room) {
  if (room == 0) return false;
  out[0] = 0;
  if (node < 0 || node >= d.count) return false;
  const XmlNode& n = d.nodes[node];
  uint32_t o = 0;
  for (uint32_t k = n.text_off; k < static_cast<uint32_t>(n.text_off) + n.text_len; ++k) {
    char c = d.src[k];
    // Relies on xml_parse having accepted the text, so entity() succeeds and sets c.
    if (c == '&') k += entity(d.src + k + 1, n.text_off + n.text_len - k - 1, &c);
    // Keeps one byte for the terminator: "a&lt;b" gives "a<b" and needs room 4.
    if (o + 1 >= room) {
      out[0] = 0;
      return false;
    }
    out[o++] = c;
  }
  out[o] = 0;
  return true;
}

namespace {
// Works on the raw text without resolving entities. "0000100A 12 0000200B" gives two codes, 0x100A
// and 0x200B; the short word is skipped without stopping the scan.
uint32_t codes_of(const char* p, uint32_t len, uint32_t* out, uint32_t max) {
  uint32_t count = 0, k = 0;
  while (k < len) {
    while (k < len && space(p[k])) ++k;
    uint32_t v = 0, digits = 0;
    while (k < len && !space(p[k])) {
      const char c = p[k++];
      uint32_t dv;
      if (c >= '0' && c <= '9')
        dv = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        dv = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        dv = static_cast<uint32_t>(c - 'A' + 10);
      else
        dv = 0x100;
      if (dv == 0x100) {
        // The count only grows from 99, so it cannot come to 8 again, while the rest of the word
        // is still consumed.
        digits = 99;  // not a code
        continue;
      }
      v = (v << 4) | dv;
      ++digits;
    }
    if (digits == 8 && count < max) out[count++] = v;
  }
  return count;
}
}  // namespace

uint32_t xml_codes(const XmlDoc& d, int node, uint32_t* out, uint32_t max) {
  if (node < 0 || node >= d.count) return 0;
  const XmlNode& n = d.nodes[node];
  return codes_of(d.src + n.text_off, n.text_len, out, max);
}

uint32_t xml_code(const XmlDoc& d, int node) {
  uint32_t v = 0;
  // Takes the first valid code and ignores further ones. A code of 00000000 cannot be told from
  // none.
  return xml_codes(d, node, &v, 1) == 1 ? v : 0;
}

uint32_t xml_attr_code(const XmlDoc& d, int node) {
  if (node < 0 || node >= d.count) return 0;
  uint32_t v = 0;
  const XmlNode& n = d.nodes[node];
  return codes_of(d.src + n.attr_off, n.attr_len, &v, 1) == 1 ? v : 0;
}

void xml_escape(const char* in, char* out, uint32_t room) {
  uint32_t o = 0;
  if (room == 0) return;
  for (const char* p = in ? in : ""; *p; ++p) {
    const char* rep = nullptr;
    switch (*p) {
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '&': rep = "&amp;"; break;
      case '"': rep = "&quot;"; break;
      default: break;
    }
    const uint32_t k = rep ? static_cast<uint32_t>(strlen(rep)) : 1;
    // A replacement goes in whole or not at all, with a byte left for the terminator. With room 6,
    // "a<b" becomes "a&lt;" and the 'b' is dropped.
    if (o + k + 1 > room) break;
    if (rep)
      memcpy(out + o, rep, k);
    else
      out[o] = *p;
    o += k;
  }
  out[o] = 0;
}

}  // namespace dps
