// The screens' drawn bitmaps (buttons with their labels, pictographs, the
// battery gauge) from a text description, for mkgfxres.
//
// Description lines (UTF-8; "#" starts a comment line):
//   style NAME FILL BORDER INK OUTLINE    colour indices in hex, "-" none
//   ID[-LAST] W H STYLE LABEL             bitmap ID (or each of ID..LAST) of
//                                         W x H pixels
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

}  // namespace gfxicons
