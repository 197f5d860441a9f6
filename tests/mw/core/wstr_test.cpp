// UTF-16 string and path helpers, checked against a table of cases and,
// for the conversions and unit counts, against iconv.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/mwcore/wstr.h"
#include "tests/support/param_name.h"

namespace {

using U16 = std::u16string;

// Runs iconv over `input`; FAILs the test when iconv cannot be run.
std::string run_iconv(const char* from, const char* to, const std::string& input) {
  char path[] = "/tmp/mw_wstr_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "cannot create a temporary file";
    return {};
  }
  FILE* f = fdopen(fd, "wb");
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  std::string cmd = std::string("iconv -f ") + from + " -t " + to + " " + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p != nullptr) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  }
  int status = p != nullptr ? pclose(p) : -1;
  std::remove(path);
  if (status != 0) {
    ADD_FAILURE() << "iconv failed or is missing (" << cmd
                  << "); install the Debian package libc-bin, which provides iconv";
  }
  return out;
}

// UTF-16LE bytes -> units.
U16 units_of(const std::string& le) {
  U16 u;
  for (std::size_t i = 0; i + 1 < le.size(); i += 2)
    u.push_back(static_cast<char16_t>(static_cast<unsigned char>(le[i]) | static_cast<unsigned char>(le[i + 1]) << 8));
  return u;
}

}  // namespace

// ---- Length, copy, concatenation, search: a table of strings and paths -----

struct LenCase {
  const char* utf8;  // converted to UTF-16 with iconv
  int units;         // expected wstr_len
};

std::string case_name(const LenCase& c) { return std::string("len") + std::to_string(c.units) + "_" + c.utf8; }
VIREO_PARAM_PRINTER(LenCase)

class WstrLength : public ::testing::TestWithParam<LenCase> {};

TEST_P(WstrLength, CountsUnitsAsIconvProducesThem) {
  const LenCase& c = GetParam();
  U16 s = units_of(run_iconv("UTF-8", "UTF-16LE", c.utf8));
  ASSERT_EQ(static_cast<int>(s.size()), c.units) << "iconv disagrees with the table";
  EXPECT_EQ(wstr_len(s.c_str()), c.units);
  // Copy and concatenation keep every unit, surrogates included.
  std::vector<char16_t> buf(2 * s.size() + 2, u'#');
  EXPECT_EQ(wstr_cpy(buf.data(), s.c_str()), buf.data());
  EXPECT_EQ(U16(buf.data()), s);
  wstr_cat(buf.data(), s.c_str());
  EXPECT_EQ(U16(buf.data()), s + s);
  EXPECT_EQ(buf[2 * s.size() + 1], u'#') << "wrote past the terminator";
}

INSTANTIATE_TEST_SUITE_P(Table, WstrLength,
                         ::testing::Values(LenCase{"", 0}, LenCase{"A:\\DCIM\\100MEDIA\\IMAG0001.MP4", 29},
                                           LenCase{"D:\\MISC\\pList0001.pls", 21},
                                           LenCase{"G:\\Très long nom de fichier avec accents éèà.jpg", 48},
                                           LenCase{"Z:\\\u65e5\u672c\u8a9e\\\u6587\u5b57.txt", 13},
                                           LenCase{"\xf0\x9f\x98\x80 smile", 8},  // one surrogate pair + 6
                                           LenCase{"\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e", 4}),
                         vtest::CaseName());  // two pairs

TEST(Wstr, SurrogatePairsAreTwoPlainUnits) {
  U16 s = units_of(run_iconv("UTF-8", "UTF-16LE", "a\xf0\x9f\x98\x80z"));
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[1], 0xd83d);
  EXPECT_EQ(s[2], 0xde00);
  EXPECT_EQ(wstr_chr(s.c_str(), 0xde00), s.c_str() + 2);  // the low half is found on its own
  EXPECT_EQ(wstr_rchr(s.c_str(), 0xd83d), s.c_str() + 1);
  char16_t low[] = {0xde00, u'z', 0};
  EXPECT_EQ(wstr_str(s.c_str(), low), s.c_str() + 2);
  EXPECT_EQ(wstr_cmp(s.c_str(), u"a"), 1);  // 0xd83d above 0: units compare unsigned
}

TEST(Wstr, WideningAndNarrowingMatchIconvLatin1) {
  std::string bytes;
  for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  U16 expect = units_of(run_iconv("ISO-8859-1", "UTF-16LE", bytes));
  ASSERT_EQ(expect.size(), 255u);

  std::vector<char16_t> w(300, u'#');
  EXPECT_EQ(str_to_wstr(bytes.c_str(), w.data()), 0);
  EXPECT_EQ(U16(w.data()), expect);
  EXPECT_EQ(w[255], 0);
  EXPECT_EQ(w[256], u'#');

  std::string latin1 =
      run_iconv("UTF-16LE", "ISO-8859-1", std::string(reinterpret_cast<const char*>(expect.data()), 510));
  std::vector<char> n(300, '#');
  EXPECT_EQ(wstr_to_str(w.data(), n.data()), 0);
  EXPECT_EQ(std::string(n.data()), latin1);
  EXPECT_EQ(n[256], '#');

  // Narrowing keeps the low byte of units above 0xff.
  char16_t hi[] = {0x4e2d, 0x0141, u'A', 0};
  char out[4];
  wstr_to_str(hi, out);
  EXPECT_EQ(std::string(out), std::string("\x2d\x41"
                                          "A"));
}

TEST(Wstr, NcpyStopsAtNWithoutTerminator) {
  char16_t d[8];
  std::fill(d, d + 8, u'#');
  EXPECT_EQ(wstr_ncpy(d, u"abcdef", 3), d + 3);
  EXPECT_EQ(U16(d, 4), U16(u"abc#"));
  std::fill(d, d + 8, u'#');
  EXPECT_EQ(wstr_ncpy(d, u"ab", 3), d + 2);
  EXPECT_EQ(U16(d, 4), (U16{u'a', u'b', 0, u'#'}));
  EXPECT_EQ(wstr_ncpy(d, u"ab", 0), d);
  EXPECT_EQ(wstr_ncpy(d, u"ab", -4), d);
}

TEST(Wstr, NcatAppendsAtLeastOneUnitAndNothingPastTheSource) {
  char16_t d[8];
  std::fill(d, d + 8, u'#');
  wstr_cpy(d, u"ab");
  wstr_ncat(d, u"xyz", 2);
  EXPECT_EQ(U16(d), U16(u"abxy"));
  wstr_ncat(d, u"q", 0);  // n <= 1 appends exactly one unit
  EXPECT_EQ(U16(d), U16(u"abxyq"));
  EXPECT_EQ(d[6], u'#');
  // An empty source appends its terminator only: no unit past it is touched.
  wstr_ncat(d, u"", 5);
  EXPECT_EQ(U16(d), U16(u"abxyq"));
  EXPECT_EQ(d[6], u'#');
}

TEST(Wstr, Search) {
  const char16_t* s = u"A:\\DCIM\\100MEDIA\\IMAG0001.MP4";
  EXPECT_EQ(wstr_chr(s, u'\\'), s + 2);
  EXPECT_EQ(wstr_rchr(s, u'\\'), s + 16);
  EXPECT_EQ(wstr_chr(s, 0), nullptr);
  EXPECT_EQ(wstr_rchr(u"", u'a'), nullptr);
  EXPECT_EQ(wstr_str(s, u"MEDIA"), s + 11);
  EXPECT_EQ(wstr_str(s, u"AAB"), nullptr);
  EXPECT_EQ(wstr_str(u"aaab", u"aab"), static_cast<const char16_t*>(u"aaab") + 1);
  EXPECT_EQ(wstr_str(s, u""), nullptr);
}

TEST(Wstr, TokeniserCommaAndLines) {
  char16_t text[] = u"a,b,c";
  EXPECT_EQ(U16(wstr_tok(text, u",")), U16(u"a"));
  EXPECT_EQ(U16(wstr_tok(nullptr, u",")), U16(u"b"));
  EXPECT_EQ(wstr_tok(nullptr, u","), nullptr);  // text after the last delimiter is no token
  EXPECT_EQ(wstr_tok(nullptr, u","), nullptr);

  char16_t empty_field[] = u",x,";
  EXPECT_EQ(U16(wstr_tok(empty_field, u",")), U16(u""));
  EXPECT_EQ(U16(wstr_tok(nullptr, u",")), U16(u"x"));

  char16_t lines[] = u"first\r\nsecond\r\nthird";
  EXPECT_EQ(U16(wstr_tok(lines, u"\r\n")), U16(u"first"));
  EXPECT_EQ(U16(wstr_tok(nullptr, u"\r\n")), U16(u"second"));  // the LF left over is skipped
  EXPECT_EQ(wstr_tok(nullptr, u"\r\n"), nullptr);
}

TEST(Wstr, NumbersInAndOut) {
  EXPECT_EQ(wstr_atoi(u"0123abc"), 123);
  EXPECT_EQ(wstr_atoi(u"x12"), 0);
  EXPECT_EQ(wstr_atoi(u""), 0);
  EXPECT_EQ(wstr_atoi(u"4294967297"), 1);  // wraps in 32 bits

  struct Case {
    int number, width;
    const char16_t* appended;
  };
  const Case cases[] = {
      {7, 3, u"007"}, {12345, 3, u"345"}, {-5, 3, u"0-5"}, {42, 0, u"42"}, {-2147483647 - 1, 0, u"-2147483648"},
      {9, -1, u""},   {123, 3, u"123"},   {0, 1, u"0"}};
  for (const Case& c : cases) {
    char16_t buf[32] = u"IMAG";
    int len = wstr_append_number(buf, c.number, c.width);
    U16 want = U16(u"IMAG") + c.appended;
    EXPECT_EQ(U16(buf), want) << c.number << " width " << c.width;
    EXPECT_EQ(len, static_cast<int>(want.size()));
  }
}

struct CmpCase {
  const char16_t* a;
  const char16_t* b;
  int n;
  int cmp, ncmp, casecmp, ncasecmp, prefix;
};

TEST(Wstr, ComparisonsTable) {
  const CmpCase cases[] = {
      // a        b          n   cmp ncmp case ncase prefix
      {u"abc", u"abc", 3, 0, 0, 0, 0, 0},
      {u"abc", u"ABC", 3, 1, 1, 0, 0, 0},
      {u"abc", u"abd", 2, -1, 0, -1, 0, -1},
      {u"abc", u"abd", 0, -1, -1, -1, 0, -1},  // ncmp: no limit; ncasecmp: first unit only
      {u"ABC", u"abcdef", 3, -1, -1, -1, 0, 0},
      {u"abcdef", u"ABC", 9, 1, 1, 1, 1, 0},
      {u"", u"", 1, 0, 0, 0, 0, 0},
      {u"", u"a", 1, -1, -1, -1, -1, -1},
      {u"a", u"", 1, 1, 1, 1, 1, 1},
      {u"[", u"{", 1, -1, -1, -1, -1, -1},  // '[' folds to 0x3b, '{' to 0x5b
      {u"`", u"@", 1, 1, 1, 0, 0, 0},       // 0x60 meets 0x40
      {u"PLS", u"pls", 3, -1, -1, 0, 0, 0},
      {u"\u00e9", u"\u00c9", 1, 1, 1, 1, 1, 1},  // 0xe9 folds to 0xc9, 0xc9 to 0xa9
  };
  for (const CmpCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(wstr_cmp(c.a, c.b), c.cmp);
    EXPECT_EQ(wstr_ncmp(c.a, c.b, c.n), c.ncmp);
    EXPECT_EQ(wstr_casecmp(c.a, c.b), c.casecmp);
    EXPECT_EQ(wstr_ncasecmp(c.a, c.b, c.n), c.ncasecmp);
    EXPECT_EQ(wstr_casecmp_prefix(c.a, c.b), c.prefix);
  }
}

TEST(Wstr, Pow10Table) {
  EXPECT_EQ(pow10_double(0), 1.0);
  EXPECT_EQ(pow10_double(7), 10000000.0);
  EXPECT_EQ(pow10_double(8), 0.0);
  EXPECT_EQ(pow10_double(-1), 0.0);
}

// ---- Path helpers -----------------------------------------------------------

TEST(WstrPath, TwinsAgree) {
  struct Case {
    const char* p;
    int wildcard, basename, no_drive;
  };
  const Case cases[] = {
      {"A:\\DCIM\\X.JPG", -1, 8, 0},
      {"a*c", 1, 0, 1},
      {"*.*", 0, 0, 1},
      {"D:\\MISC\\*.pls", 8, 8, 0},
      {"abc", -1, 0, 1},
      {"", -1, 0, 1},
      {"A", -1, 0, 1},
      {"Z:", -1, 0, 0},
      {"\\", -1, 1, 1},
      {"A:\\DIR\\", -1, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    U16 w(c.p, c.p + std::strlen(c.p));
    EXPECT_EQ(path_find_wildcard(c.p), c.wildcard);
    EXPECT_EQ(wpath_find_wildcard(w.c_str()), c.wildcard);
    EXPECT_EQ(path_basename_pos(c.p), c.basename);
    EXPECT_EQ(wpath_basename_pos(w.c_str()), c.basename);
    EXPECT_EQ(path_no_drive(c.p), c.no_drive);
    EXPECT_EQ(wpath_no_drive(w.c_str()), c.no_drive);
  }
  EXPECT_EQ(path_find_wildcard(nullptr), 0);
  EXPECT_EQ(wpath_find_wildcard(nullptr), 0);
  EXPECT_EQ(path_basename_pos(nullptr), 0);
  EXPECT_EQ(path_no_drive(nullptr), 1);
  EXPECT_EQ(wpath_no_drive(nullptr), 1);
}

// ---- str_replace_all: the wildcard-to-expression rewrite and its bounds -----

TEST(StrReplaceAll, TurnsAWildcardIntoAnExpression) {
  char s[256] = "*.JP?";
  EXPECT_EQ(str_replace_all(s, 255, ".", "\\."), 1);
  EXPECT_EQ(str_replace_all(s, 255, "*", ".*"), 1);
  EXPECT_EQ(str_replace_all(s, 255, "?", "."), 1);
  EXPECT_STREQ(s, ".*\\.JP.");
  EXPECT_EQ(str_replace_all(s, 255, "#", "x"), 0);
  EXPECT_STREQ(s, ".*\\.JP.");
}

TEST(StrReplaceAll, NeverWritesPastTheDestinationOrItsWorkBuffer) {
  // 200 stars become 400 characters: more than the capacity and the 256-byte
  // work buffer. The string is refused whole and nothing past it changes.
  std::vector<char> buf(255 + 16, '~');
  std::memset(buf.data(), '*', 200);
  buf[200] = 0;
  EXPECT_EQ(str_replace_all(buf.data(), 255, "*", ".*"), -1);
  EXPECT_EQ(std::string(buf.data()), std::string(200, '*'));
  for (std::size_t i = 201; i < buf.size(); ++i) ASSERT_EQ(buf[i], '~') << i;

  // A result that fits the work buffer but not the caller's capacity.
  char small[16 + 4];
  std::memset(small, '~', sizeof small);
  std::strcpy(small, "a.b.c.d.e");  // 9 characters, 13 after the rewrite
  EXPECT_EQ(str_replace_all(small, 12, ".", "\\."), -1);
  EXPECT_STREQ(small, "a.b.c.d.e");
  EXPECT_EQ(str_replace_all(small, 14, ".", "\\."), 1);  // 13 + terminator fits exactly
  EXPECT_STREQ(small, "a\\.b\\.c\\.d\\.e");
  EXPECT_EQ(small[14], '~');

  // A long string without the pattern stays untouched and gives 0.
  std::vector<char> lng(400, 'x');
  lng[399] = 0;
  EXPECT_EQ(str_replace_all(lng.data(), 255, "*", ".*"), 0);
}
