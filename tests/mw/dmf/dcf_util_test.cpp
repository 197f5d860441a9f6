// DCF names and indices: index packing, extension classes, name parsing,
// folder names, paths of an object, index checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_util.h"

namespace {

// Narrows to bytes so that gtest can compare and print the names as ordinary strings; null gives
// an empty string.
std::string n(const char16_t* s) {
  std::string o;
  for (; s && *s; ++s) o += static_cast<char>(*s);
  return o;
}

// A module record and a movie root of prefix TSRV, folders "MEDIA".
struct Fixture : ::testing::Test {
  // gtest builds a new fixture for each test, so flags or limits changed in one test do not reach
  // the next.
  dcf_module m{};
  dcfr r{};
  void SetUp() override {
    m.flags = DCF_FLAGS_DEFAULT;
    m.max_dir_num = 999;
    m.min_dir_num = 100;
    wstr_cpy(m.tag, u"thm");
    // The global points into this fixture object, so TearDown has to clear it before the object is
    // destroyed.
    G_dcf = &m;
    r.type = DCF_MOVIE;
    // Three folder digits and four file digits give names such as 100MEDIA and TSRV0001.
    r.ddig = 3;
    r.fdig = 4;
    r.max_idx = dcfu_make_idx(999, 9999);
    wstr_cpy(r.root_path, u"A:\\DCIM");
    wstr_cpy(r.sep, u"\\");
    wstr_cpy(r.dir_prefix, u"MEDIA");
    wstr_cpy(r.file_prefix, u"TSRV");
  }
  void TearDown() override { G_dcf = nullptr; }
};

// An untyped index holds the folder from bit 17 and the file below it: 100 << 17 | 1 is 0xc80001,
// under a marker of 0x40000000. A typed one moves both up two bits for the type: 100 << 19 | 1 <<
// 2 | 2 is 0x3200006, under 0x60000000.
TEST_F(Fixture, IndexPackingAndTypedForms) {
  EXPECT_EQ(dcfu_make_idx(100, 1), 0x40c80001u);
  EXPECT_EQ(dcfu_idx_folder(0x40c80001u), 100u);
  EXPECT_EQ(dcfu_idx_file(0x40c80001u), 1u);
  EXPECT_EQ(dcfu_make_tidx(100, 1, 2), 0x63200006u);
  EXPECT_EQ(dcfu_tidx_to_idx(0x63200006u), 0x40c80001u);
  EXPECT_EQ(dcfu_idx_to_tidx(0x40c80001u, 2), 0x63200006u);
  // An index that is already typed comes back unchanged; the type argument 0 does not replace its
  // type 2.
  EXPECT_EQ(dcfu_idx_to_tidx(0x63200006u, 0), 0x63200006u);
  // An untyped index answers 3, although its lowest two bits are 01.
  EXPECT_EQ(dcfu_tidx_type(0x40c80001u), 3u);
  EXPECT_EQ(dcfu_tidx_folder(0x63200006u), 100u);
  EXPECT_EQ(dcfu_tidx_file(0x63200006u), 1u);
  // The mask removes the marker bits and leaves folder and file.
  EXPECT_EQ(dcfu_make_idx(999, 9999) & 0x07ffffffu, (999u << 17) | 9999u);
}

struct NameCase {
  // Becomes part of the gtest test name, so it may hold only letters, digits and underscores and
  // must be unique.
  const char* name;
  const char16_t* path;
  // 0 stands for a name that is refused.
  uint32_t index;
};

// Deriving from Fixture keeps G_dcf set while a name is parsed.
class FnToIndex : public Fixture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FnToIndex, ParsesFolderAndFile) { EXPECT_EQ(dcfu_fn_to_index(GetParam().path, 3, 4), GetParam().index); }

// A bare file name parses with folder 0, and a _thm companion gives the index of its main file.
// File number 0, a missing extension and a letter among the digits are each refused.
INSTANTIATE_TEST_SUITE_P(
    Names, FnToIndex,
    ::testing::Values(NameCase{"MainMovie", u"A:\\DCIM\\100MEDIA\\TSRV0001.MP4", 0x40c80001u},
                      NameCase{"NoSeparator", u"TSRV0001.MP4", dcfu_make_idx(0, 1)},
                      NameCase{"FileZero", u"A:\\DCIM\\100MEDIA\\TSRV0000.JPG", 0},
                      NameCase{"Companion", u"A:\\DCIM\\123MEDIA\\TSRV0042_thm.JPG", dcfu_make_idx(123, 42)},
                      NameCase{"SlashPath", u"A:/DCIM/999MEDIA/TSRV9999.JPG", dcfu_make_idx(999, 9999)},
                      NameCase{"NoDot", u"A:\\DCIM\\100MEDIA\\TSRV0001", 0},
                      NameCase{"LettersInNumber", u"A:\\DCIM\\100MEDIA\\TSRV00A1.JPG", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Root types here are 0 for JPG, 1 for audio, 2 for movies and thm, and -1 for the rest, in either
// letter case. The D.IR path checks that a dot in a folder name is not taken for the extension's.
TEST_F(Fixture, ExtensionClasses) {
  struct {
    const char16_t* name;
    int type;
  } cases[] = {{u"X.PLS", -1}, {u"X.pls", -1}, {u"X.thm", 2},  {u"X.THM", 2},           {u"X.jpg", 0}, {u"X.JPG", 0},
               {u"X.M2TS", 2}, {u"X.ts", 2},   {u"X.AC3", 1},  {u"X.m4a", 1},           {u"X.MP3", 1}, {u"X.PCM", 1},
               {u"X.3GP", 2},  {u"X.TXT", -1}, {u"NODOT", -1}, {u"A:\\D.IR\\X.JPG", 0}, {u"X.MTS", 2}, {u"x.mts", 2}};
  for (const auto& c : cases) EXPECT_EQ(dcf_root_type_of_name(c.name), c.type) << n(c.name);
  // These classes are numbered differently from the root types above: JPG is 2 here and 0 there,
  // AC3 is 3 and 1.
  EXPECT_EQ(dcfu_media_class_by_ext(u".JPG", 0), 2);
  EXPECT_EQ(dcfu_media_class_by_ext(u".ac3", 0), 3);
  EXPECT_EQ(dcfu_media_class_by_ext(u".MOV", 0), 1);
  EXPECT_EQ(dcfu_media_class_by_ext(u".3GP", 0), 1);
  EXPECT_EQ(dcfu_media_class_by_ext(u".MTS", 0), 1);
  // The second argument decides whether thm counts as a movie: 1 gives class 1, 0 gives no class.
  EXPECT_EQ(dcfu_media_class_by_ext(u".thm", 1), 1);
  EXPECT_EQ(dcfu_media_class_by_ext(u".thm", 0), 0);
  EXPECT_EQ(dcfu_movie_ext_code(u".mts"), 4);
  EXPECT_EQ(dcfu_check_ext(u"MPEG4"), 0);
  EXPECT_EQ(dcfu_check_ext(u"MOVIESS"), 0);
  EXPECT_EQ(dcfu_check_ext(u"jpeg"), 1);
  EXPECT_EQ(dcfu_is_thm(u"A:\\X\\TSRV0001.thm"), 1);
  EXPECT_EQ(dcfu_is_ifo(u"TSRV0001.IFO"), 1);
}

// A segment name keeps TS and puts two digits where the prefix has RV, so TS020001 is segment 02
// of file 0001. It is no main name, and neither is one with the THM or PLS extension or the _thm
// tag.
TEST_F(Fixture, MainSegmentAndCompanionNames) {
  EXPECT_EQ(dcfu_is_main_name(&r, u"A:\\DCIM\\100MEDIA\\TSRV0001.MP4"), 1);
  EXPECT_EQ(dcfu_is_main_name(&r, u"TS010001.MP4"), 0);
  EXPECT_EQ(dcfu_is_main_name(&r, u"TSRV0001.THM"), 0);
  EXPECT_EQ(dcfu_is_main_name(&r, u"TSRV0001_thm.MP4"), 0);
  EXPECT_EQ(dcfu_is_main_name(&r, u"TSRV0001.PLS"), 0);
  EXPECT_EQ(dcfu_is_segment_name(&r, u"A:\\DCIM\\100MEDIA\\TS020001.MP4"), 1);
  EXPECT_EQ(dcfu_is_segment_name(&r, u"TSRV0001.MP4"), 0);
  char16_t tag[4];
  EXPECT_EQ(dcfu_segment_tag(&r, u"A:\\DCIM\\100MEDIA\\TS020001.MP4", tag), 0);
  EXPECT_EQ(n(tag), "02");
  // The tag matches in either case, and another suffix such as _bak does not count.
  EXPECT_EQ(dcfu_is_companion_name(u"TSRV0001_thm.MP4"), 1);
  EXPECT_EQ(dcfu_is_companion_name(u"TSRV0001_THM.MOV"), 1);
  EXPECT_EQ(dcfu_is_companion_name(u"TSRV0001_bak.MP4"), 0);
  char16_t ct[9];
  // The result is the tag's length: an underscore plus the three letters of m.tag.
  EXPECT_EQ(dcfu_make_companion_tag(ct), 4);
  EXPECT_EQ(n(ct), "_thm");
}

// A folder name is three digits and five more characters, which need not be the root's own:
// 123ABC_E passes. Number 000, a letter among the digits, a four-letter tail and a dot are
// refused.
TEST_F(Fixture, FolderNames) {
  uint32_t f = 0;
  EXPECT_EQ(dcfu_check_dir_name(&r, u"100MEDIA", &f), 0);
  EXPECT_EQ(f, 100u);
  EXPECT_EQ(dcfu_check_dir_name(&r, u"123ABC_E", &f), 0);
  EXPECT_EQ(f, 123u);
  EXPECT_EQ(dcfu_check_dir_name(&r, u"000MEDIA", nullptr), -1);
  EXPECT_EQ(dcfu_check_dir_name(&r, u"10AMEDIA", nullptr), -1);
  EXPECT_EQ(dcfu_check_dir_name(&r, u"100MEDI", nullptr), -1);
  EXPECT_EQ(dcfu_check_dir_name(&r, u"100ME.IA", nullptr), -1);
  // The upper limit is read from the module record at each check, so lowering it takes effect at
  // once: 600 is now too high.
  m.max_dir_num = 500;
  EXPECT_EQ(dcfu_check_dir_name(&r, u"600MEDIA", nullptr), -1);
  EXPECT_EQ(dcfu_check_default_dir_name(&r, u"100MEDIA"), 0);
  // The default name check, unlike the extension checks, is case-sensitive.
  EXPECT_EQ(dcfu_check_default_dir_name(&r, u"100media"), -1);
  EXPECT_EQ(dcfu_dir_num_of_path(&r, u"A:\\DCIM\\345MEDIA\\TSRV0001.MP4"), 345u);
  char16_t p[64];
  wstr_cpy(p, u"A:\\DCIM\\345MEDIA\\TSRV0001.MP4");
  // Rewrites the digits inside the caller's buffer, so the path has to be a writable copy and not
  // a literal.
  EXPECT_EQ(dcfu_set_dir_num_in_path(&r, p, 107), 0);
  EXPECT_EQ(n(p), "A:\\DCIM\\107MEDIA\\TSRV0001.MP4");
}

TEST_F(Fixture, PathsOfAnObject) {
  char16_t out[200], folder[200];
  ASSERT_EQ(dcfu_idx_to_fn(&r, dcfu_make_idx(101, 7), u".MP4", 200, out, folder), 0);
  EXPECT_EQ(n(out), "A:\\DCIM\\101MEDIA\\TSRV0007.MP4");
  EXPECT_EQ(n(folder), "A:\\DCIM\\101MEDIA\\");
  // Ten units cannot hold the path: the call fails and leaves an empty string instead of a cut-off
  // path.
  EXPECT_EQ(dcfu_idx_to_fn(&r, dcfu_make_idx(101, 7), u".MP4", 10, out, nullptr), -1);
  EXPECT_EQ(out[0], 0);
  // With this flag the file name starts with the folder number and an underscore in place of the
  // prefix, so TSRV0007 becomes 101_0007.
  m.flags |= DCF_F_DIR_NAMING;
  ASSERT_EQ(dcfu_idx_to_fn(&r, dcfu_make_idx(101, 7), u".JPG", 200, out, nullptr), 0);
  EXPECT_EQ(n(out), "A:\\DCIM\\101MEDIA\\101_0007.JPG");
  m.flags &= ~DCF_F_DIR_NAMING;
  char16_t glob[200];
  // The four question marks stand for whatever prefix the file has and the star for the rest, so
  // TSRV0012.MP4 and TSRV0012_thm.JPG both match object 12 of folder 102.
  ASSERT_EQ(dcfu_object_glob(&r, dcfu_make_idx(102, 12), glob, nullptr), 0);
  EXPECT_EQ(n(glob), "A:\\DCIM\\102MEDIA\\????0012*");
}

// Both ends of the range are tried: folder 99 lies below min_dir_num, and file 10000 is one above
// the four-digit maximum.
TEST_F(Fixture, IndexChecks) {
  EXPECT_EQ(dcfu_check_root_idx(&r, dcfu_make_idx(100, 1)), 0);
  EXPECT_EQ(dcfu_check_root_idx(&r, dcfu_make_idx(100, 0)), -1);
  EXPECT_EQ(dcfu_check_root_idx(&r, dcfu_make_idx(99, 1)), -1);
  EXPECT_EQ(dcfu_check_root_idx(&r, dcfu_make_idx(999, 9999)), 0);
  EXPECT_EQ(dcfu_check_root_idx(&r, dcfu_make_idx(999, 10000)), -1);
  // File number 0, refused above, becomes valid with this flag.
  m.flags |= DCF_F_ZERO_FNUM;
  EXPECT_EQ(dcfu_check_root_idx(&r, dcfu_make_idx(100, 0)), 0);
  // A root without folder digits keeps its files in its root path.
  r.ddig = 0;
  // The maximum has folder 0 to match. Such a root accepts only folder 0 here, so the same file
  // number under folder 100 is refused.
  r.max_idx = dcfu_make_idx(0, 9999);
  EXPECT_EQ(dcfu_check_root_idx(&r, dcfu_make_idx(0, 5)), 0);
  EXPECT_EQ(dcfu_check_root_idx(&r, dcfu_make_idx(100, 5)), -1);
}

}  // namespace
