// The DPS scripts' XML: a bounded parser that checks well-formedness
// (one root element, tags closed in order, quoted attributes, known
// entities only, no markup in text) and keeps the elements as a flat
// table, and the few lookups the DPS layer makes in it.
#pragma once

#include <stdint.h>

namespace dps {

constexpr uint32_t kXmlMax = 16384;  // bytes of one script
constexpr unsigned kMaxNodes = 256;
constexpr unsigned kMaxDepth = 16;

struct XmlNode {
  uint16_t name_off, name_len;
  int16_t parent;
  uint16_t text_off, text_len;  // the element's first run of text
  uint16_t attr_off, attr_len;  // the value of its first attribute
};

struct XmlDoc {
  const char* src;
  uint32_t len;
  XmlNode nodes[kMaxNodes];
  uint16_t count;
};

// False when the text is not well formed or goes beyond the bounds.
bool xml_parse(const char* text, uint32_t len, XmlDoc* doc);
// The first child of parent (-1: the root itself) with that name, or -1.
int xml_child(const XmlDoc& d, int parent, const char* name);
// The first child of parent, or the next sibling after `after`; -1 at the end.
int xml_next_child(const XmlDoc& d, int parent, int after);
bool xml_name_is(const XmlDoc& d, int node, const char* name);
// The element's text with entities resolved; false (out empty) when it
// does not fit in room (terminator included).
bool xml_text(const XmlDoc& d, int node, char* out, uint32_t room);
// Space-separated 8-digit hexadecimal codes of the element's text, at
// most max of them; codes beyond max are dropped.
uint32_t xml_codes(const XmlDoc& d, int node, uint32_t* out, uint32_t max);
// The element's single code, 0 when it has none.
uint32_t xml_code(const XmlDoc& d, int node);
// The first attribute's value as a code, 0 when none.
uint32_t xml_attr_code(const XmlDoc& d, int node);

// Text escaped for XML content into out (NUL-terminated, cut to room).
void xml_escape(const char* in, char* out, uint32_t room);

}  // namespace dps
