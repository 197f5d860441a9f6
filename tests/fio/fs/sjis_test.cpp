// Shift-JIS code set: every double-byte code against iconv's code page 932,
// strings (valid, invalid and truncated) against iconv's SHIFT_JIS and
// CP932, the way back to bytes, and the stepping helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/fio/fs/sjis.h"
#include "tests/fio/fs_tool.h"

namespace {

using fstest::have_tool;
using fstest::run_with_input;

// Joins bytes in pairs, low byte first, so 0x42 0x30 becomes 0x3042. The casts keep signed chars
// from spreading into the high byte, and an odd last byte is ignored.
std::vector<uint16_t> utf16le_units(const std::string& bytes) {
  std::vector<uint16_t> u;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    u.push_back(static_cast<uint16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  return u;
}

// Converts a byte string as the kit steps through it: one character at a
// time by the count word.
std::vector<uint16_t> sjis_convert(const std::string& s) {
  // The added zero gives the converter a byte to look at after a lead byte that ends the string:
  // for "AB\x82" it sees 0x82 0x00, which is no pair, and uses one byte.
  std::string buf = s;
  buf.push_back('\0');
  std::vector<uint16_t> out;
  size_t i = 0;
  while (i < s.size()) {
    uint16_t u = 0;
    // The upper half of the count word is the number of source bytes used, and the lower half must
    // be 2. The width is also compared with sjis_char_width, so that code which just steps over
    // characters lands on the same boundaries as code which converts them.
    const uint32_t count = sjis_to_utf16(reinterpret_cast<const uint8_t*>(buf.data()) + i, &u);
    EXPECT_EQ(count & 0xffffu, 2u);
    const uint32_t width = count >> 16;
    EXPECT_TRUE(width == 1 || width == 2);
    EXPECT_EQ(static_cast<int32_t>(width), sjis_char_width(reinterpret_cast<const uint8_t*>(buf.data()) + i));
    out.push_back(u);
    i += width;
  }
  return out;
}

// iconv of a byte string to UTF-16; status != 0 when iconv refuses it.
fstest::ToolResult iconv_to_utf16(const std::string& charset, const std::string& bytes) {
  // Without -c, iconv stops with a failing status at the first sequence it cannot convert, and the
  // string tests rely on that.
  return run_with_input("iconv -f " + charset + " -t UTF-16LE", bytes);
}

// The position in this list is the row in sjis_table, so the order must match the table: row 4 is
// lead byte 0x87 and row 29 is 0xe0. Lead bytes without a row, such as 0x85 and 0xf0, are absent.
const uint8_t kLeads[SJIS_ROWS] = {0x81, 0x82, 0x83, 0x84, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e,
                                   0x8f, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
                                   0x9b, 0x9c, 0x9d, 0x9e, 0x9f, 0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6,
                                   0xe7, 0xe8, 0xe9, 0xea, 0xed, 0xee, 0xfa, 0xfb, 0xfc};

TEST(Sjis, EveryDoubleByteCodeAgreesWithIconvCodePage932) {
  ASSERT_TRUE(have_tool("iconv")) << "iconv (libc-bin) is needed for this test";
  // One line per code: the code, then a newline; -c drops what iconv cannot
  // convert, so an undefined code leaves at most its trail byte.
  std::string in;
  for (uint8_t lead : kLeads)
    for (unsigned t = 0x40; t <= 0xfc; ++t) {
      in.push_back(static_cast<char>(lead));
      in.push_back(static_cast<char>(t));
      // The newline keeps an undefined code from disturbing its neighbours. 0x0a is below the
      // lowest trail byte, 0x40, so a trail byte that is itself a lead byte cannot join with it
      // and is dropped alone.
      in.push_back('\n');
    }
  const auto r = run_with_input("iconv -c -f CP932 -t UTF-16LE", in);
  const std::vector<uint16_t> units = utf16le_units(r.output);
  // One empty line is there from the start so that back() is valid. The last newline opens a
  // further empty line, which is why the check below asks for at least the number of codes.
  std::vector<std::vector<uint16_t>> lines(1);
  for (uint16_t u : units) {
    if (u == '\n')
      lines.emplace_back();
    else
      lines.back().push_back(u);
  }
  ASSERT_GE(lines.size(), SJIS_ROWS * SJIS_COLUMNS);
  int characters = 0;
  for (unsigned row = 0; row < SJIS_ROWS; ++row)
    for (unsigned col = 0; col < SJIS_COLUMNS; ++col) {
      const auto& line = lines[row * SJIS_COLUMNS + col];
      const uint8_t code[3] = {kLeads[row], static_cast<uint8_t>(col + 0x40), 0};
      uint16_t u = 0;
      const uint32_t count = sjis_to_utf16(code, &u);
      SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << int(code[0]) << int(code[1]));
      if (sjis_table[row][col] != 0) {
        ++characters;
        EXPECT_EQ(count, SJIS_COUNT(2));
        ASSERT_EQ(line.size(), 1u);
        EXPECT_EQ(u, line[0]);
      } else {
        // Not a character: only the lead byte is consumed, as '_'. iconv
        // drops the lead byte too and leaves at most the trail byte's own
        // single-byte character.
        EXPECT_EQ(count, SJIS_COUNT(1));
        EXPECT_EQ(u, SJIS_SUBSTITUTE);
        const unsigned t = code[1];
        EXPECT_LE(line.size(), 1u) << "iconv knows this code";
        // Half-width katakana sit at a fixed distance from their byte: 0xa1 + 0xfec0 is 0xff61 and
        // 0xdf + 0xfec0 is 0xff9f.
        if (line.size() == 1 && t >= 0xa1 && t <= 0xdf) {
          EXPECT_EQ(line[0], t + 0xfec0);
        }
        if (line.size() == 1 && t < 0x80) {
          EXPECT_EQ(line[0], t);
        }
      }
    }
  // The total guards the zero cells. A cell cleared by mistake takes the branch above, where a
  // single unit left by iconv is compared just for some trail bytes, so a lost character could
  // otherwise pass unseen.
  EXPECT_EQ(characters, 7724);
}

struct StringCase {
  const char* name;
  std::string bytes;
  const char* charset;           // iconv's name for the check
  bool valid;                    // iconv converts it
  std::vector<uint16_t> expect;  // what the code set gives
};

// GoogleTest finds this function through the namespace of StringCase and prints the case name in
// place of a dump of the object's bytes.
void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class SjisStrings : public testing::TestWithParam<StringCase> {};

// A valid string must agree three ways: the code set, the written expectation and iconv. For an
// invalid one iconv has no output to compare, so it just has to refuse, and the substitutes are
// checked against the expectation.
TEST_P(SjisStrings, ConvertAsIconvDoesOrSubstitute) {
  ASSERT_TRUE(have_tool("iconv")) << "iconv (libc-bin) is needed for this test";
  const StringCase& c = GetParam();
  const std::vector<uint16_t> mine = sjis_convert(c.bytes);
  EXPECT_EQ(mine, c.expect);
  const auto r = iconv_to_utf16(c.charset, c.bytes);
  if (c.valid) {
    ASSERT_EQ(r.status, 0) << "iconv refused a valid string";
    EXPECT_EQ(utf16le_units(r.output), mine);
  } else {
    EXPECT_NE(r.status, 0) << "iconv accepted what the code set treats as invalid";
  }
}

// In the invalid cases a bad pair costs its lead byte alone, and the next byte is read afresh. For
// 0x88 0xfd the lead gives '_', then 0xfd is tried as a character of its own and gives '_' too;
// for 0x81 0x7f the second byte comes through as itself. A hex escape in a literal runs on over
// any hex digits that follow it, so the text after one has to start with another kind of
// character.
INSTANTIATE_TEST_SUITE_P(
    Table, SjisStrings,
    testing::Values(
        StringCase{"AsciiPlain",
                   "DCIM/100MEDIA_1.JPG",
                   "SHIFT_JIS",
                   true,
                   {'D', 'C', 'I', 'M', '/', '1', '0', '0', 'M', 'E', 'D', 'I', 'A', '_', '1', '.', 'J', 'P', 'G'}},
        // Shift-JIS proper has the yen sign at 0x5c; code page 932 keeps '\'.
        StringCase{"AsciiBackslash",
                   "DCIM\\100MEDIA",
                   "CP932",
                   true,
                   {'D', 'C', 'I', 'M', 0x5c, '1', '0', '0', 'M', 'E', 'D', 'I', 'A'}},
        StringCase{"HalfWidthKatakana", "\xb1\xb2\xdf\xa1", "SHIFT_JIS", true, {0xff71, 0xff72, 0xff9f, 0xff61}},
        StringCase{"Hiragana", "\x82\xa0\x82\xa2", "SHIFT_JIS", true, {0x3042, 0x3044}},
        StringCase{"KanjiAndAscii",
                   "\x93\xfa\x96\x7b_2012.MP4",
                   "SHIFT_JIS",
                   true,
                   {0x65e5, 0x672c, '_', '2', '0', '1', '2', '.', 'M', 'P', '4'}},
        StringCase{"Level2Kanji", "\x98\x9f\xea\xa4", "SHIFT_JIS", true, {0x5f0c, 0x7199}},
        StringCase{"Code932Forms",
                   "\x81\x5f\x81\x60\x81\x61\x81\x7c\x81\x91\x81\x92\x81\xca",
                   "CP932",
                   true,
                   {0xff3c, 0xff5e, 0x2225, 0xff0d, 0xffe0, 0xffe1, 0xffe2}},
        StringCase{"NecSpecial", "\x87\x40\x87\x90", "CP932", true, {0x2460, 0x2252}},
        StringCase{"IbmExtensions", "\xfa\x40\xed\x40\xfc\x4b", "CP932", true, {0x2170, 0x7e8a, 0x9ed1}},
        StringCase{"TruncatedLead", "AB\x82", "SHIFT_JIS", false, {'A', 'B', '_'}},
        StringCase{"LeadBeforeSpace", "\x82 x", "SHIFT_JIS", false, {'_', ' ', 'x'}},
        StringCase{"TrailOutOfRange", "\x88\xfd", "SHIFT_JIS", false, {'_', '_'}},
        StringCase{"TrailDelete", "\x81\x7f", "SHIFT_JIS", false, {'_', 0x7f}},
        StringCase{"LeadWithoutRow", "\xf0\x40", "SHIFT_JIS", false, {'_', '@'}},
        StringCase{"LeadByte85", "\x85\x40z", "SHIFT_JIS", false, {'_', '@', 'z'}},
        StringCase{"UndefinedCode", "\x82\xf2", "SHIFT_JIS", false, {'_', '_'}}),
    [](const testing::TestParamInfo<StringCase>& i) { return std::string(i.param.name); });

TEST(Sjis, UnitsBackToBytes) {
  struct Case {
    uint16_t unit;
    uint8_t b0, b1;
    uint32_t count;
  };
  // The way back need not return the bytes a character came from: 0x8790 converts to 0x2252 in the
  // table above, but 0x2252 goes back to 0x81e0. Units without a code, such as 0x00e9 and the lone
  // surrogate 0xd800, become 0x5f, the underscore.
  const Case cases[] = {
      {0x0041, 0x41, 0, SJIS_COUNT(1)},    {0xff71, 0xb1, 0, SJIS_COUNT(1)},    {0x3042, 0x82, 0xa0, SJIS_COUNT(2)},
      {0x2252, 0x81, 0xe0, SJIS_COUNT(2)}, {0x2170, 0xee, 0xef, SJIS_COUNT(2)}, {0x00e9, 0x5f, 0, SJIS_COUNT(1)},
      {0xff3c, 0x81, 0x5f, SJIS_COUNT(2)}, {0x9ed1, 0xee, 0xec, SJIS_COUNT(2)}, {0xd800, 0x5f, 0, SJIS_COUNT(1)},
  };
  for (const Case& c : cases) {
    // Filling with 0xaa shows that the second byte is written as 0 even when the result is a
    // single byte.
    uint8_t out[2] = {0xaa, 0xaa};
    EXPECT_EQ(utf16_to_sjis(&c.unit, out), c.count) << std::hex << c.unit;
    EXPECT_EQ(out[0], c.b0) << std::hex << c.unit;
    EXPECT_EQ(out[1], c.b1) << std::hex << c.unit;
  }
}

// Several codes can share one character, so the round trip is checked on the unit and not on the
// bytes. The code that comes back converts to the same unit, so it is one of those sharing it, and
// being no higher than each of them makes it the lowest.
TEST(Sjis, EveryCharacterGoesBackToItsLowestCode) {
  for (unsigned row = 0; row < SJIS_ROWS; ++row)
    for (unsigned col = 0; col < SJIS_COLUMNS; ++col) {
      const uint16_t u = sjis_table[row][col];
      if (!u) continue;
      uint8_t out[3] = {};
      ASSERT_EQ(utf16_to_sjis(&u, out), SJIS_COUNT(2));
      uint16_t back = 0;
      ASSERT_EQ(sjis_to_utf16(out, &back), SJIS_COUNT(2));
      EXPECT_EQ(back, u);
      const unsigned code = (kLeads[row] << 8) | (col + 0x40), got = (out[0] << 8) | out[1];
      EXPECT_LE(got, code) << std::hex << u;
    }
}

TEST(Sjis, ByteKindsWidthsAndWordHelpers) {
  EXPECT_EQ(sjis_is_mb_byte(0x81, SJIS_LEAD_BYTE), 1);
  EXPECT_EQ(sjis_is_mb_byte(0x9f, SJIS_LEAD_BYTE), 1);
  EXPECT_EQ(sjis_is_mb_byte(0xa0, SJIS_LEAD_BYTE), 0);
  // 0xf0 counts as a lead byte by its range although it has no row in the table. That is why
  // sjis_char_width below gives 1 for 0xf0 0x40.
  EXPECT_EQ(sjis_is_mb_byte(0xf0, SJIS_LEAD_BYTE), 1);
  EXPECT_EQ(sjis_is_mb_byte(0xfd, SJIS_LEAD_BYTE), 0);
  EXPECT_EQ(sjis_is_mb_byte(0x40, SJIS_TRAIL_BYTE), 1);
  EXPECT_EQ(sjis_is_mb_byte(0x7f, SJIS_TRAIL_BYTE), 0);
  EXPECT_EQ(sjis_is_mb_byte(0xfc, SJIS_TRAIL_BYTE), 1);
  EXPECT_EQ(sjis_is_mb_byte(0x81, 3), 0);
  const uint8_t f0[] = {0xf0, 0x40, 0};
  EXPECT_EQ(sjis_char_width(f0), 1);
  const uint8_t a[] = {0x82, 0xa0, 0};
  EXPECT_EQ(sjis_char_width(a), 2);
  const uint16_t unit = 0x3042;
  EXPECT_EQ(utf16_char_width(&unit), 2);
  EXPECT_EQ(utf16_is_mb_char(0xd800, 1), 0);
  EXPECT_EQ(fat_code_set.oem_to_unicode, &sjis_to_utf16);
  EXPECT_EQ(fat_code_set.unicode_is_mb_char, &utf16_is_mb_char);
  EXPECT_EQ(sjis_word16(0x12, 0x34), 0x1234);
  // The upper half is a counter that goes up by one, the second byte stays, and the low byte is
  // replaced: 0x0005abcd with 0x77 gives 0x0006ab77. After 0xffff the counter goes to 1 and skips
  // 0, as the next line shows.
  EXPECT_EQ(sjis_word_stamp(0x0005abcdu, 0x77), 0x0006ab77u);
  EXPECT_EQ(sjis_word_stamp(0xffff1200u, 0x01), 0x00011201u);
  EXPECT_EQ(sjis_word_stamp(0x00000000u, 0xff), 0x000100ffu);
}

}  // namespace
