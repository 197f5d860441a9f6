// The screens' drawn bitmaps (buttons with their labels, pictographs, the
// battery gauge) from a text description, for mkgfxres.
//
// Description lines (UTF-8; "#" starts a comment line):
//   style NAME FILL BORDER INK OUTLINE    colour indices in hex, "-" none
//   ID[-LAST][:NAME] W H STYLE LABEL      bitmap ID (or each of ID..LAST) of
//                                         W x H pixels; NAME names ID for the
//                                         firmware ("mkgfxres ids")
// LABEL is text: "$N" stands for English string N of the strings
// directory, "|" breaks the line, words wrap at spaces; the text is drawn
// centred in the largest size of the font (24 pixels down to 8) that fits.
// "@battery N" draws a battery gauge with N of its three bars, "@disc" a
// filled disc (the recording mark), "@none"
// draws the frame alone. A style's FILL "-" leaves the background
// transparent (the key 0xFF); BORDER "-" draws no frame; OUTLINE "-"
// draws no outline around the text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gfxicons {

using Rows = std::vector<std::vector<uint8_t>>;  // palette indices, 0xFF transparent

// Every bitmap of the description; false and `err` on a bad line, a
// missing string or a label that does not fit its bitmap.
bool draw(const std::string& spec, const std::string& font, const std::string& strings_dir,
          std::map<uint32_t, Rows>& out, std::string& err);

// The id token of a resource line, "ID[:NAME]": ID (with its "-LAST" in
// the description) and NAME ("" for none).
struct IdToken {
  std::string id;
  std::string name;
  bool named;  // the token has a ":" (an empty name is an error)
};
IdToken split_id(const std::string& token);

// A named resource id and what the source line says of it.
struct NamedId {
  std::string name;   // as written (the header adds the kind's prefix)
  std::string value;  // the id as written (decimal or 0x hex)
  std::string note;   // the label, the icon file or the English text
};

// The named bitmaps of the description `spec` and of the icon files
// NNN_name.png of `icons_dir`, and the named English strings of
// `strings_dir`; false and `err` on a name that is not an upper-case
// identifier or that names two ids.
bool named_ids(const std::string& spec, const std::string& icons_dir, const std::string& strings_dir,
               std::vector<NamedId>& bitmaps, std::vector<NamedId>& strings, std::string& err);

}  // namespace gfxicons
