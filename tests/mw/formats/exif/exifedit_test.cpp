// The EXIF editor: the orientation and the maker note rewritten in place
// (cmp -l shows exactly their bytes, exiftool reads the new value), files
// without the field left untouched, failed writes reported.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "src/mw/formats/exif/exifedit.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/streams/mw_stream.h"
#include "tests/mw/formats/exif/exif_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the input photograph for the edit tests with the muxer itself, in memory: tables reset,
// the optional maker note set, one picture of mode 9 taken. The function returns a value, so its
// checks are EXPECT; gtest's ASSERT needs a void function.
Bytes mux_file(bool maker_note) {
  exifmux_reset();
  EXPECT_EQ(fmt_exifmux_init(), 0);
  if (maker_note) {
    // Static because the tag request holds just a pointer to these bytes, while the picture is
    // written further down, after this block has ended.
    static uint8_t note[256];
    std::memset(note, 'x', sizeof note);
    exifmux_tag_req_t r{0x927c, 256, 0, note};
    EXPECT_EQ(fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_TAG, mw_arg_of(&r)), 0);
  }
  exifrig::MemFile f;
  exif_image_t im{};
  im.kind = FMT_KIND_IMAGE;
  im.p_sink = exifrig::mem_stream();
  im.sink = exifrig::mem_context(&f);
  im.width = 640;
  im.height = 480;
  im.thumb_w = 160;
  im.thumb_h = 120;
  exifrig::load(im, {{exifrig::dsp_jpeg(160, 120, 2), 6}, {exifrig::dsp_jpeg(640, 480, 1), 5}});
  FMT_CONTEXT fc{FMT_KIND_IMAGE, &im, nullptr};
  EXPECT_EQ(fmt_exifmux_open(&fc), 0);
  EXPECT_EQ(fmt_exifmux_process(&fc, 9, 1, 0), 0);
  fmt_exifmux_close(&fc);
  return f.bytes;
}

// The caller fills before and edit() fills the rest. The start value -99 is neither success (0)
// nor the editor's failure (-1), so a run that stopped before the edit cannot pass for either.
struct EditRun {
  int result = -99;
  Bytes before, after;
  exif_image_t im{};
};

// One edit of a file through the editor's process on a registered stream.
void edit(EditRun& e, uint32_t sub, mw_arg extra, int64_t fail_after = -1) {
  // The editor opens its file through the stream's open target, so this local must be the target
  // for the whole call and is unhooked on the last line, before it goes out of scope.
  exifrig::MemFile f;
  f.bytes = e.before;
  f.fail_after = fail_after;
  exifrig::set_open_target(&f);
  int id = -1;
  mw_stream_reset();
  ASSERT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(exifrig::mem_stream()), mw_arg_of(&id)), 0);
  // The editor manager's instance: the photograph in its edit list.
  char16_t list[EDT_LIST_MAX][EDT_PATH_UNITS] = {u"A:\\DCIM\\IMG_0001.JPG"};
  EDT_INSTANCE inst{};
  inst.in_use = 1;
  inst.list = list;
  inst.list_count = 1;
  inst.stream_id = static_cast<uint32_t>(id);
  e.result = fmt_exifedit_desc()->process(nullptr, sub, mw_arg_of(&inst), extra);
  // Copied by value because the editor hands out a pointer to its image, and a test may run a
  // second edit before it looks at the first one's positions.
  e.im = *fmt_exifedit_image();
  if (e.result == 0 && sub == EDT_PROC_ADD_MAKER_DATA) {
    EXPECT_EQ(inst.list_count, 0);  // the maker data empties the edit list
  }
  e.after = f.bytes;
  exifrig::set_open_target(nullptr);
}

// One line for each differing byte, holding its offset and both values; equal files give an empty
// vector.
std::vector<std::string> cmp_l(const Bytes& a, const Bytes& b) {
  const std::string out = exifrig::sh("cmp -l " + exifrig::save("a.jpg", a) + " " + exifrig::save("b.jpg", b));
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(ExifEdit, OrientationChangesExactlyItsBytes) {
  if (!exifrig::need("exiftool", "libimage-exiftool-perl")) return;
  EditRun e;
  exifrig::boot([&] {
    e.before = mux_file(false);
    edit(e, EDT_PROC_SET_ORIENTATION, 6);
  });
  ASSERT_EQ(e.result, 0) << exifrig::log();
  ASSERT_EQ(e.after.size(), e.before.size());
  const auto diff = cmp_l(e.before, e.after);
  // The value field goes from 00 01 to 00 06, so its high byte stays and a single line is
  // expected.
  ASSERT_EQ(diff.size(), 1u);
  // IFD0's Orientation (the fourth entry) value field, big-endian 00 06.
  const uint32_t at = 12 + 8 + 2 + 12 * 3 + 8 + 1;
  std::istringstream d(diff[0]);
  uint32_t byte = 0, was = 0, now = 0;
  d >> byte >> was >> now;
  // The sum is 12 + 8 + 2 + 36 + 8 + 1 = 67, so cmp prints 68. The values 1 and 6 read the same in
  // octal and in decimal, which lets the plain stream extraction above parse them.
  EXPECT_EQ(byte, at + 1);  // cmp counts from 1, the old and new bytes in octal
  EXPECT_EQ(was, 1u);
  EXPECT_EQ(now, 6u);
  EXPECT_EQ(e.im.orientation, 6);
  const std::string o = exifrig::sh("exiftool -s3 -Orientation -n " + exifrig::save("o.jpg", e.after));
  EXPECT_EQ(o, "6\n");
}

TEST(ExifEdit, MakerDataFillsTheMakerNote) {
  EditRun e, big;
  exifrig::boot([&] {
    e.before = mux_file(true);
    edit(e, EDT_PROC_ADD_MAKER_DATA, mw_arg_of("0123456789"));
    // The long string is applied to the unedited file too, so the maker note position found in the
    // first run holds for both results.
    big.before = e.before;
    static const std::string s300(300, 'm');
    edit(big, EDT_PROC_ADD_MAKER_DATA, mw_arg_of(s300.c_str()));
  });
  ASSERT_EQ(e.result, 0) << exifrig::log();
  const uint32_t pos = e.im.makernote_pos;
  ASSERT_NE(pos, 0u);
  ASSERT_EQ(e.im.makernote_len, 256u);
  // The expected file: ten characters of text at pos, blanks from pos + 10 to pos + 254, and a
  // zero in the last of the 256 bytes. The rest equals the input.
  Bytes want = e.before;
  std::memset(want.data() + pos, ' ', 256);
  std::memcpy(want.data() + pos, "0123456789", 10);
  want[pos + 255] = 0;
  EXPECT_TRUE(e.after == want);
  for (const auto& l : cmp_l(e.before, e.after)) {
    const uint32_t off = uint32_t(std::stoul(l)) - 1;
    EXPECT_TRUE(off >= pos && off < pos + 256) << l;
  }
  ASSERT_EQ(big.result, 0);
  EXPECT_NE(exifrig::log().find("Maker data string too long, cropping to 256"), std::string::npos);
  // A string of 300 is cut to the field: all 256 bytes are text, with no closing zero as the short
  // string has.
  EXPECT_TRUE(std::equal(big.after.begin() + pos, big.after.begin() + pos + 256, std::string(256, 'm').begin()));
  EXPECT_EQ(big.after.size(), big.before.size());
}

TEST(ExifEdit, FilesWithoutTheFieldStayUntouched) {
  EditRun no_orient, no_note;
  exifrig::boot([&] {
    // A JPEG without EXIF.
    no_orient.before = exifrig::dsp_jpeg(64, 48, 4);
    edit(no_orient, EDT_PROC_SET_ORIENTATION, 3);
    no_note.before = mux_file(false);
    edit(no_note, EDT_PROC_ADD_MAKER_DATA, mw_arg_of("abc"));
  });
  // The two edits differ here: a missing orientation is an error, while a missing maker note
  // counts as success and just leaves the bytes alone.
  EXPECT_EQ(no_orient.result, -1);
  EXPECT_NE(exifrig::log().find("edtmgr_exif_set_orientation(): the orientation_offset is incorrect."),
            std::string::npos);
  EXPECT_TRUE(no_orient.after == no_orient.before);
  EXPECT_EQ(no_note.result, 0);
  EXPECT_TRUE(no_note.after == no_note.before);
}

TEST(ExifEdit, FailedWritesAreReported) {
  EditRun o, m;
  exifrig::boot([&] {
    // The file needs a maker note here; without one the second edit would return 0 with no write
    // to fail, as the test above shows.
    o.before = mux_file(true);
    edit(o, EDT_PROC_SET_ORIENTATION, 8, 0);
    m.before = o.before;
    edit(m, EDT_PROC_ADD_MAKER_DATA, mw_arg_of("zz"), 0);
  });
  EXPECT_EQ(o.result, -1);
  EXPECT_EQ(m.result, -1);
  EXPECT_NE(exifrig::log().find("edtmgr_exif_set_orientation(): File A:\\DCIM\\IMG_0001.JPG write fail"),
            std::string::npos);
  EXPECT_TRUE(o.after == o.before);
}

}  // namespace
