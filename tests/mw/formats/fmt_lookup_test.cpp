// Format lookup by file name: capability and probe questions in
// registration order, playlist names, and the format entry's searches.
#include <gtest/gtest.h>

#include "tests/mw/mw_test_util.h"
#include "src/mw/formats/fmt_lookup.h"
#include "src/mwcore/wstr.h"

namespace {

// A test format: its capability answer and the extensions it takes.
struct TestFormat {
  // Either FMT_CAP_ bits or -1 for a format that gives no answer. In two's complement -1 has every
  // bit set, so a plain mask test would let such a format through; the sign has to be looked at
  // first.
  int caps;
  // Unused slots are null, since the initializers leave them out; probe_func skips them.
  const char16_t* ext[3];
  int kind;
  // Shared by all tests in the process, so SetUp sets it back to zero.
  int probes;  // how often it was probed
};

// The row number is the id a format gets, because SetUp registers kDesc<0> to kDesc<6> in this
// order. A new row in the middle shifts the indexes the tests expect.
TestFormat formats[] = {
    {FMT_CAP_MUX, {u"MP4", u"MOV"}, 1, 0},                   // 0 a muxer: never a demuxer
    {-1, {u"MP4"}, 1, 0},                                    // 1 no answer: never probed
    {FMT_CAP_DEMUX, {u"MP4", u"MOV", u"3GP"}, 1, 0},         // 2 ISO demuxer
    {FMT_CAP_DEMUX | FMT_CAP_EDIT, {u"JPG", u"THM"}, 2, 0},  // 3 EXIF demuxer and editor
    {FMT_CAP_DEMUX, {u"AAC", u"WAV", u"AC3"}, 3, 0},         // 4 sound demuxers
    {FMT_CAP_DEMUX, {u"MP4"}, 3, 0},                         // 5 takes MP4 too, registered later
    {FMT_CAP_EDIT | FMT_CAP_TS_MARK, {u"MTS"}, 1, 0},        // 6 TS editor
};

// The probe call carries nothing that names the format, so the row is fixed at compile time: one
// function is instantiated for each N.
template <int N>
int probe_func(FMT_CONTEXT* h, uint32_t code, mw_arg p) {
  TestFormat& f = formats[N];
  // Both questions are about the format and not an open file, so they must arrive with a null
  // context.
  if (h != nullptr) return -1;
  if (code == MW_FMT_GET_KIND) return f.caps;
  if (code != MW_FMT_CHECK_EXT) return -1;
  // Counted before the name is looked at, so a refused name counts as a probe too.
  ++f.probes;
  const char16_t* name = mw_ptr<const char16_t>(p);
  // The last dot decides: "a.mtsx.Mpl" has the extension "Mpl".
  const char16_t* dot = wstr_rchr(name, u'.');
  if (dot == nullptr) return -1;
  for (const char16_t* e : f.ext)
    if (e != nullptr && wstr_casecmp(dot + 1, e) == 0) return f.kind;
  return -1;
}
int ok_init() { return 0; }
// Variables at namespace scope, so the pointers given to fmt_register outlive SetUp.
template <int N>
constexpr FMT_DESC kDesc = {ok_init, nullptr, nullptr, nullptr, nullptr, probe_func<N>};

class FmtLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the registrations, so that ids start at 0 again and match the rows of
    // formats.
    mwtest::reset_core();
    for (auto& f : formats) f.probes = 0;
    const FMT_DESC* all[] = {&kDesc<0>, &kDesc<1>, &kDesc<2>, &kDesc<3>, &kDesc<4>, &kDesc<5>, &kDesc<6>};
    int id = -1;
    for (const FMT_DESC* d : all) ASSERT_EQ(fmt_register(d, &id), 0);
  }
};

struct NameCase {
  const char16_t* name;
  int kind;   // fmt_get_media_type
  // For playlist names the -1 is only a filler: the loop doesn't call fmt_find_demuxer for them.
  int index;  // fmt_find_demuxer (-1: none)
};

}  // namespace

TEST_F(FmtLookup, NamesToMediaKinds) {
  const NameCase cases[] = {
      {u"A:\\DCIM\\100MEDIA\\MOV_0001.MP4", FMT_MEDIA_MOVIE, 2},
      {u"D:\\DCIM\\100MEDIA\\IMAG0002.mov", FMT_MEDIA_MOVIE, 2},
      {u"D:\\DCIM\\100MEDIA\\IMAG0003.JPG", FMT_MEDIA_PHOTO, 3},
      {u"x.thm", FMT_MEDIA_PHOTO, 3},
      {u"voice.wav", FMT_MEDIA_SOUND, 4},
      {u"D:\\MISC\\pList0001.pls", FMT_MEDIA_PLAYLIST, -1},
      {u"LIST.MPL", FMT_MEDIA_PLAYLIST, -1},
      {u"a.PL", FMT_MEDIA_PLAYLIST, -1},  // the comparison accepts a prefix
      {u"a.plsx", FMT_MEDIA_PLAYLIST, -1},
      {u"a.mtsx.Mpl", FMT_MEDIA_PLAYLIST, -1},
      {u"ends.with.dot.", FMT_MEDIA_NONE, -1},  // an empty extension matches nothing
      {u"noextension", FMT_MEDIA_NONE, -1},
      {u"clip.MTS", FMT_MEDIA_NONE, -1},  // only an editor takes it
      {u"notes.txt", FMT_MEDIA_NONE, -1},
      {u"", FMT_MEDIA_NONE, -1},
  };
  for (const NameCase& c : cases) {
    // A failure shows the length of the name, for example 5 for "x.thm".
    SCOPED_TRACE(std::u16string(c.name).size());
    EXPECT_EQ(fmt_get_media_type(c.name), c.kind);
    int index = 99, kind = 99;
    if (c.index < 0) {
      if (c.kind != FMT_MEDIA_PLAYLIST) {
        EXPECT_EQ(fmt_find_demuxer(c.name, &index, &kind), -1);
        EXPECT_EQ(index, 99);  // untouched
      }
    } else {
      EXPECT_EQ(fmt_find_demuxer(c.name, &index, &kind), 0);
      EXPECT_EQ(index, c.index);
      EXPECT_EQ(kind, c.kind);
    }
    // -5 is no expected kind, so an entry that returns 0 without writing its result is caught. A
    // name of no kind is still a successful call.
    int through_entry = -5;
    EXPECT_EQ(QMV_format_cmd(0xb300110b, mw_arg_of(&through_entry), mw_arg_of(c.name)), 0);
    EXPECT_EQ(through_entry, c.kind);
  }
  // The counts cover the whole table, including names such as "notes.txt" that every demuxer
  // refuses.
  EXPECT_EQ(formats[1].probes, 0) << "a format without a capability answer was probed";
  EXPECT_EQ(formats[0].probes, 0) << "a muxer was probed for a demuxer";
  // The table has already probed this format, for example with "clip.MTS", which the earlier
  // demuxers refuse.
  formats[5].probes = 0;
  EXPECT_EQ(fmt_get_media_type(u"x.mp4"), FMT_MEDIA_MOVIE);  // both 2 and 5 take MP4: 2 was first
  EXPECT_EQ(formats[5].probes, 0) << "the search went on after the first accepting format";
}

TEST_F(FmtLookup, PlaylistNamesAskNoFormat) {
  EXPECT_EQ(fmt_is_playlist_name(u"A:\\MISC\\pList0001.pls"), 1);
  // A name that is only an extension counts; the dot may be the first character.
  EXPECT_EQ(fmt_is_playlist_name(u".mpl"), 1);
  EXPECT_EQ(fmt_is_playlist_name(u"x.mp4"), 0);
  EXPECT_EQ(fmt_is_playlist_name(u"x."), 0);
  EXPECT_EQ(fmt_get_media_type(u"D:\\a.PLS"), FMT_MEDIA_PLAYLIST);
  for (const auto& f : formats) EXPECT_EQ(f.probes, 0);
}

TEST_F(FmtLookup, SearchByCapabilityMask) {
  int index = -1;
  EXPECT_EQ(fmt_find_by_caps(u"x.mts", FMT_CAP_TS_MARK, &index), 0);
  EXPECT_EQ(index, 6);
  // Rows 2 and 5 take MP4 as well, but only row 0 has the mux bit.
  EXPECT_EQ(fmt_find_by_caps(u"x.mp4", FMT_CAP_MUX, &index), 0);
  EXPECT_EQ(index, 0);
  // Row 3 has the demux bit besides the edit bit; extra capabilities don't rule a format out.
  EXPECT_EQ(fmt_find_by_caps(u"x.jpg", FMT_CAP_EDIT, &index), 0);
  EXPECT_EQ(index, 3);
  index = 42;
  EXPECT_EQ(fmt_find_by_caps(u"x.jpg", FMT_CAP_MUX, &index), -1);
  EXPECT_EQ(index, 42);

  // The same searches through the format entry.
  int id = -1, kind = -1;
  // The entry writes through these two pointers, so id and kind can be reset between calls while
  // out stays as it is.
  FMT_FIND_DEMUX_OUT out{&id, &kind};
  EXPECT_EQ(QMV_format_cmd(0xb3001105, mw_arg_of(&out), mw_arg_of(u"x.aac")), 0);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(kind, FMT_MEDIA_SOUND);
  id = kind = 77;
  EXPECT_EQ(QMV_format_cmd(0xb3001105, mw_arg_of(&out), mw_arg_of(u"x.txt")), -1);
  EXPECT_EQ(id, 77);
  EXPECT_EQ(kind, 77);
  // Row 3 also has the edit bit and is registered earlier, but it refuses MTS, so the search must
  // go on to row 6.
  FMT_FIND_CAPS_REQ req{u"x.MTS", FMT_CAP_EDIT};
  // This command takes the address of the index itself as its output, not a FMT_FIND_DEMUX_OUT.
  EXPECT_EQ(QMV_format_cmd(0xb3001106, mw_arg_of(&id), mw_arg_of(&req)), 0);
  EXPECT_EQ(id, 6);
}

// A plain TEST, so the fixture's SetUp doesn't register the seven formats. The reset is still
// needed, as tests that ran earlier in the process leave theirs behind.
TEST(FmtLookupEmpty, NoDemuxerRegistered) {
  mwtest::reset_core();
  int id = 5, kind = 6;
  FMT_FIND_DEMUX_OUT out{&id, &kind};
  EXPECT_EQ(QMV_format_cmd(0xb3001105, mw_arg_of(&out), mw_arg_of(u"x.mp4")), -1);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(kind, 6);
  EXPECT_EQ(fmt_get_media_type(u"x.mp4"), FMT_MEDIA_NONE);
}
