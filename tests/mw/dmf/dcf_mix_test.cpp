// The mixed playback list on card images: the still, sound and movie roots
// of a drive browsed as one list in DCF order through the commands on root
// type 3, its positions, its start after a recording and deletions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_mix.h"
#include "src/mw/dmf/dcf_util.h"
#include "tests/mw/dmf/dcf_rig.h"

namespace {

using namespace dcfrig;

// Checks one browsing list, reached as root type 3, that is merged from separate still, sound and
// movie roots. mixed() turns the single real root off, gives each root its own file prefix and
// adds the mixed flag. Each test writes card_files() to an image, boots a drive on it and sends
// numeric commands inside the callback. The answers are compared with kOrder, the expected
// sequence. The list keeps a current object between commands, so the order of calls within a test
// matters. Deletions are checked again on the image after boot() returns.
Setup mixed() {
  Setup s;
  s.real_root = false;
  s.prefixes[0] = "TSRI";
  s.prefixes[1] = "TSRS";
  s.prefixes[2] = "TSRV";
  s.flags = static_cast<uint32_t>(DCF_FLAGS_DEFAULT) | static_cast<uint32_t>(DCF_F_MIXED);
  return s;
}

// Folder number sorts first, then file number. On equal numbers, as with the two 0001 files in
// 100MEDIA, the still comes before the movie. The 0001 of folder 103 is therefore last.
const std::vector<std::string> kOrder = {"D:\\DCIM\\100MEDIA\\TSRI0001.JPG", "D:\\DCIM\\100MEDIA\\TSRV0001.MP4",
                                         "D:\\DCIM\\100MEDIA\\TSRS0002.WAV", "D:\\DCIM\\101MEDIA\\TSRI0003.JPG",
                                         "D:\\DCIM\\101MEDIA\\TSRS0004.WAV", "D:\\DCIM\\103MEDIA\\TSRV0001.MP4"};

// The entries are shuffled against kOrder, so the expected sequence cannot come from the order of
// writing. The sizes 10 to 60 rise along kOrder and add up to 210.
std::vector<File> card_files() {
  return {{"DCIM/100MEDIA/TSRS0002.WAV", 30}, {"DCIM/100MEDIA/TSRV0001.MP4", 20}, {"DCIM/100MEDIA/TSRI0001.JPG", 10},
          {"DCIM/101MEDIA/TSRS0004.WAV", 50}, {"DCIM/101MEDIA/TSRI0003.JPG", 40}, {"DCIM/103MEDIA/TSRV0001.MP4", 60}};
}

// Returns the raw command result, which may be a yes/no answer, a position or -1. p has to live
// until cmd() returns, because c_str() points into it.
int with_name(uint32_t code, const std::string& name) {
  const std::u16string p = w(name);
  return cmd(code, {3, a(p.c_str())});
}

// A negative result becomes "<fail>", which no path can equal.
std::string at_pos(uint32_t pos) {
  char16_t buf[200] = {0};
  if (cmd(0xbc001037, {3, pos, a(buf), 200}) < 0) return "<fail>";
  return n(buf);
}

TEST(MixedList, OrderAcrossRootsPositionsAndEnds) {
  const std::string img = make_card("mix_order.img", card_files());
  boot(img, mixed(), [] {
    EXPECT_EQ(count(3), 6);
    std::vector<std::string> got{nav(0xbc001014, 3)};
    for (size_t i = 1; i < kOrder.size(); ++i) got.push_back(nav(0xbc001012, 3));
    EXPECT_EQ(got, kOrder);
    EXPECT_EQ(nav(0xbc001011, 3), kOrder.back());
    EXPECT_EQ(nav(0xbc001012, 3), kOrder.front()) << "next after the last goes round";
    EXPECT_EQ(nav(0xbc001013, 3), kOrder.back()) << "previous before the first goes round";
    std::vector<std::string> back;
    for (size_t i = 0; i < kOrder.size(); ++i) back.push_back(nav(0xbc001013, 3));
    // The walk starts on kOrder[5], so the first step back gives kOrder[4] and the sixth wraps
    // round to kOrder[5].
    EXPECT_EQ(back, (std::vector<std::string>{kOrder[4], kOrder[3], kOrder[2], kOrder[1], kOrder[0], kOrder[5]}));
    for (size_t i = 0; i < kOrder.size(); ++i) {
      EXPECT_EQ(at_pos(static_cast<uint32_t>(i)), kOrder[i]);
      EXPECT_EQ(with_name(0xbc00101b, kOrder[i]), static_cast<int>(i)) << kOrder[i];
    }
    // Positions count from 0, so with six objects 6 is the first one out of range.
    EXPECT_EQ(at_pos(6), "<fail>");
    EXPECT_EQ(with_name(0xbc001016, kOrder[0]), 1);
    EXPECT_EQ(with_name(0xbc001016, kOrder[1]), 0);
    EXPECT_EQ(with_name(0xbc001017, kOrder[5]), 1);
    // A name that fits none of the three prefixes gives -1, which differs from the 0 of a listed
    // object that is not last.
    EXPECT_EQ(with_name(0xbc001017, "D:\\DCIM\\100MEDIA\\TSRX0001.TXT"), -1);
    // Making a file current by name, then stepping from it.
    EXPECT_EQ(with_name(0xbc001010, kOrder[2]), 0);
    EXPECT_EQ(nav(0xbc001012, 3), kOrder[3]);
    uint64_t bytes = 0;
    EXPECT_EQ(cmd(0xbc00101e, {3, a(&bytes)}), 0);
    EXPECT_EQ(bytes, 210u);
  });
  EXPECT_NE(log().find("dmf_dcf_get_file_at_pos: invalid pos. Reach max limit."), std::string::npos);
  unlink(img.c_str());
}

TEST(MixedList, AfterARecordingTheListStartsFromTheNewMovie) {
  const std::string img = make_card("mix_rec.img", card_files());
  boot(img, mixed(), [] {
    // Puts the list on its first object, so that the new movie can only become current through the
    // recording.
    EXPECT_EQ(nav(0xbc001014, 3), kOrder[0]);
    int r = 0;
    const std::string made = create(2, "MP4", &r);
    ASSERT_GE(r, 0) << log();
    ASSERT_FALSE(made.empty());
    // The list's cache ends at the new movie.
    const auto* c = static_cast<const dcf_mix_cache*>(get_active_ctx(get_active_drive())->share_last);
    ASSERT_NE(c, nullptr);
    // In D:\DCIM\100MEDIA\TSRI0001.JPG the folder digits 100 follow "DCIM\" and the file digits
    // 0001 are the four characters before the dot.
    const size_t dot = made.rfind('.'), dir = made.find("DCIM\\") + 5;
    EXPECT_EQ(dcfu_idx_folder(c->last_idx), uint32_t(std::stoi(made.substr(dir, 3)))) << made;
    EXPECT_EQ(dcfu_idx_file(c->last_idx), uint32_t(std::stoi(made.substr(dot - 4, 4)))) << made;
    ASSERT_EQ(write_file(made, 70), 0);
    EXPECT_EQ(nav(0xbc001011, 3), made) << "the current object is the new movie";
    EXPECT_EQ(nav(0xbc001013, 3), kOrder.back());
  });
  unlink(img.c_str());
}

TEST(MixedList, DeletionsMoveToTheNeighbourAndEmptyTheList) {
  const std::string img = make_card("mix_del.img", card_files());
  boot(img, mixed(), [] {
    EXPECT_EQ(at_pos(2), kOrder[2]);
    EXPECT_EQ(with_name(0xbc00101c, kOrder[2]), 0);
    EXPECT_EQ(count(3), 5);
    EXPECT_EQ(nav(0xbc001011, 3), kOrder[1]) << "the list moves to the object before";
    EXPECT_EQ(nav(0xbc001012, 3), kOrder[3]);
    for (const std::string& f : {kOrder[0], kOrder[1], kOrder[3], kOrder[4], kOrder[5]})
      EXPECT_EQ(with_name(0xbc00101c, f), 0) << f;
    EXPECT_EQ(count(3), 0);
    EXPECT_EQ(nav(0xbc001014, 3), "");
    EXPECT_EQ(nav(0xbc001012, 3), "");
  });
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  const std::vector<std::string> left = list(img, "DCIM/100MEDIA");
  EXPECT_TRUE(left.empty()) << left.front();
  unlink(img.c_str());
}

TEST(MixedList, DeleteAllOfTheListDeletesEveryRootAndRefreshesTheDrive) {
  std::vector<File> files = card_files();
  files.push_back({"DCIM/101MEDIA/TSRV0005.MP4", 80, true});  // protected movie
  files.push_back({"DCIM/101MEDIA/NOTES.TXT", 5});            // not a DCF object
  const std::string img = make_card("mix_delall.img", files);
  boot(img, mixed(), [] {
    // Six objects plus the protected movie; NOTES.TXT does not count.
    ASSERT_EQ(count(3), 7);
    EXPECT_EQ(nav(0xbc001014, 3), kOrder[0]);
    // Without protected files: the protected movie stays and is the whole
    // list once the drive has been learnt again (no stale bits of the
    // deleted objects).
    EXPECT_EQ(cmd(0xbc001020, {3, 0}), 0);
    EXPECT_EQ(count(3), 1);
    EXPECT_EQ(count(2), 1);
    EXPECT_EQ(count(0), 0);
    EXPECT_EQ(nav(0xbc001014, 3), "D:\\DCIM\\101MEDIA\\TSRV0005.MP4");
    EXPECT_EQ(nav(0xbc001012, 3), "D:\\DCIM\\101MEDIA\\TSRV0005.MP4") << "one object: next is itself";
    EXPECT_EQ(at_pos(1), "<fail>");
    // With protected files: nothing of the three roots is left.
    EXPECT_EQ(cmd(0xbc001020, {3, 1}), 0);
    EXPECT_EQ(count(3), 0);
    EXPECT_EQ(nav(0xbc001014, 3), "");
  });
  // The text file belongs to no root, so even deleting with protected files leaves it in place.
  EXPECT_EQ(list(img, "DCIM/101MEDIA"), std::vector<std::string>{"NOTES.TXT"});
  for (const char* d : {"DCIM/100MEDIA", "DCIM/103MEDIA"}) {
    const std::vector<std::string> left = list(img, d);
    EXPECT_TRUE(left.empty()) << d << ": " << left.front();
  }
  int st = 0;
  const std::string out = fsck(img, &st);
  EXPECT_EQ(st, 0) << out;
  unlink(img.c_str());
}

}  // namespace
