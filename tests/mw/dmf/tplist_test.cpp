// Text playlists on card images: the example list byte for byte (read back
// with iconv as UTF-16LE), titles, the table of playlists, editing against a
// plain text model of the list, mark navigation, validation, and files
// written by a PC with bad content.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/dmf/app_tbs.h"
#include "src/mw/dmf/tplist.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/tplist_rig.h"

namespace {

using dcfrig::a;
using dcfrig::File;
using dcfrig::n;
using dcfrig::w;
using plrig::fw_file;
using plrig::utf16;

// 100 characters with the line end, hence 200 bytes in UTF-16, which is the 0xc8 at which the play
// items of a list with this title begin.
const char kNewLine1[] =
    "#2012-02-22|00000000|00000000|0000|00000000|00000000|0000|00000000|00000000|0000000000000000|0000|\r\n";
const char kExample[] =
    "#2012-02-22|000000c8|0000016a|0001|0000016a|000001bc|0001|00000500|000002d0|286b55e253f83d40|0000|\r\n"
    "0000004f|01|DCIM\\100MEDIA\\TSRV0001.MP4|0001|00a1b2c3|00000bbb|0004fe9f|0000004f\r\n"
    "00000027|0001|0000|00000bbb|00|00000027\r\n";

std::string movie_name(int i) {
  char b[64];
  std::snprintf(b, sizeof b, "DCIM/100MEDIA/TSRV%04d.MP4", i);
  return b;
}
// The name with drive and backslashes, as the firmware takes it; movie_name keeps the slashes the
// card image tools want.
std::string movie_path(int i) {
  std::string s = "D:\\" + movie_name(i);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Returns the full path the component chose. A failed create is reported here, and the test goes
// on with whatever the buffer holds.
std::string create_list() {
  char16_t name[TPLIST_NAME_UNITS] = {};
  EXPECT_EQ(app_plist_create(name), 0);
  return n(name);
}

int open_list(const std::string& p) {
  const std::u16string u = w(p);
  return app_plist_open(u.c_str());
}

int add(const std::string& list, const std::string& media) {
  const std::u16string l = w(list), m = w(media);
  return app_plist_add_file(l.c_str(), 0, m.c_str(), 0);
}

std::string title_of(const std::string& list) {
  const std::u16string l = w(list);
  char16_t t[32] = {};
  if (app_plist_get_title(l.c_str(), t, 0) != 0) return "<fail>";
  return n(t);
}

// File contents are captured at each stage inside the boot and compared after it, so later edits
// of the same list do not disturb the earlier checks.
TEST(TextPlaylist, ExampleListByteForByteAndTitles) {
  plrig::movies.clear();
  plrig::movies["TSRV0001.MP4"] = plrig::Movie{};
  const std::string img = dcfrig::make_card("plist_example.img", {{movie_name(1), 10597059}});
  std::string created, example, titled, emptied;
  plrig::boot(img, [&] {
    const std::string list = create_list();
    EXPECT_EQ(list, "D:\\MISC\\pList0001.pls");
    created = fw_file(list);
    ASSERT_EQ(open_list(list), 0);
    ASSERT_EQ(add(list, movie_path(1)), 0);
    example = fw_file(list);
    EXPECT_EQ(app_plist_close(0, 0), 0);
    // A seven-character title: line 1 three characters shorter, sections 6 bytes back.
    const std::u16string l = w(list);
    EXPECT_EQ(app_plist_set_title(l.c_str(), u"Holiday"), 0);
    EXPECT_EQ(title_of(list), "Holiday");
    titled = fw_file(list);
    // A title of 25 characters keeps its first 20.
    EXPECT_EQ(app_plist_set_title(l.c_str(), u"ABCDEFGHIJKLMNOPQRSTUVWXY"), 0);
    EXPECT_EQ(title_of(list), "ABCDEFGHIJKLMNOPQRST");
    // The re-titled list still opens and names its movie.
    ASSERT_EQ(open_list(list), 0);
    char16_t first[TPLIST_NAME_UNITS] = {};
    EXPECT_EQ(app_plist_pre_get_first_file(l.c_str(), first, 0), 0);
    EXPECT_EQ(n(first), movie_path(1));
    EXPECT_EQ(app_plist_is_first_file(w(movie_path(1)).c_str()), 1);
    EXPECT_EQ(app_plist_is_last_file(w(movie_path(1)).c_str()), 1);
    EXPECT_EQ(app_plist_mark_count(), 1);
    // Removing the only mark removes the only item: line 1 alone, the title kept.
    EXPECT_EQ(app_plist_remove_mark(l.c_str(), 0), 0);
    EXPECT_EQ(app_plist_mark_count(), 0);
    emptied = fw_file(list);
  });
  EXPECT_EQ(emptied, utf16("#ABCDEFGHIJKLMNOPQRST" + std::string(kNewLine1).substr(11)));
  EXPECT_EQ(created, utf16(kNewLine1));
  EXPECT_EQ(created.size(), 200u);
  EXPECT_EQ(example, utf16(kExample));
  EXPECT_EQ(plrig::iconv_text(example), kExample);
  const std::string want_titled =
      "#Holiday|000000c2|00000164|0001|00000164|000001b6|0001|00000500|000002d0|286b55e253f83d40|0000|\r\n"
      "0000004f|01|DCIM\\100MEDIA\\TSRV0001.MP4|0001|00a1b2c3|00000bbb|0004fe9f|0000004f\r\n"
      "00000027|0001|0000|00000bbb|00|00000027\r\n";
  EXPECT_EQ(plrig::iconv_text(titled), want_titled);
  // The card's copy, read on the host.
  const std::string host = plrig::host_file(img, "MISC/pList0001.pls");
  // The host sees the state after the last edit: "#" and the 20 characters that were kept.
  EXPECT_EQ(plrig::iconv_text(host).substr(0, 21), "#ABCDEFGHIJKLMNOPQRST");
  unlink(img.c_str());
}

}  // namespace

namespace {

// ---- a plain text model of a playlist ----------------------------------------

struct MMark {
  // part counts from 0 within the item. time runs on through the parts of the item and does not
  // restart at the second one.
  uint32_t part, time;
};
struct MItem {
  std::string name;                            // without the drive
  std::vector<std::array<uint32_t, 3>> parts;  // size, in, out
  std::vector<MMark> marks;
};
struct Model {
  std::string title = "#2012-02-22";
  std::vector<MItem> items;
  std::string format = "00000000|00000000|0000000000000000|0000|";
};

// digits is a minimum: a larger value would widen the field and not be cut.
std::string hex(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*x", digits, v);
  return b;
}

std::string render(const Model& m) {
  std::string pis, mks;
  for (const MItem& it : m.items) {
    std::string body = "|01|" + it.name + "|" + hex(static_cast<uint32_t>(it.parts.size()), 4) + "|";
    for (const auto& p : it.parts) body += hex(p[0], 8) + "|" + hex(p[1], 8) + "|" + hex(p[2], 8) + "|";
    // The length stands at both ends of the line and counts itself, 8 digits each time. For the
    // example's item the body has 63 characters, so 63 + 16 = 79 = 0x4f.
    const uint32_t l = static_cast<uint32_t>(body.size()) + 16;
    pis += hex(l, 8) + body + hex(l, 8) + "\r\n";
    std::string mb = "|" + hex(static_cast<uint32_t>(it.marks.size()), 4) + "|";
    for (const MMark& k : it.marks) mb += hex(k.part, 4) + "|" + hex(k.time, 8) + "|00|";
    const uint32_t ml = static_cast<uint32_t>(mb.size()) + 16;
    mks += hex(ml, 8) + mb + hex(ml, 8) + "\r\n";
  }
  uint32_t marks = 0;
  for (const MItem& it : m.items) marks += static_cast<uint32_t>(it.marks.size());
  // Title, separator, 86 characters of fields and the line end, two bytes each: (11 + 1 + 88) * 2
  // = 200 for the date title.
  const uint32_t head = static_cast<uint32_t>(m.title.size() + 1 + 88) * 2;
  const bool any = !m.items.empty();
  const uint32_t pi_end = head + static_cast<uint32_t>(pis.size()) * 2;
  const uint32_t end = pi_end + static_cast<uint32_t>(mks.size()) * 2;
  // The end of the items section is also the start of the marks section, so pi_end appears twice,
  // on either side of the item count.
  std::string l1 = m.title + "|" + hex(any ? head : 0, 8) + "|" + hex(any ? pi_end : 0, 8) + "|" +
                   hex(static_cast<uint32_t>(m.items.size()), 4) + "|" + hex(any ? pi_end : 0, 8) + "|" +
                   hex(any ? end : 0, 8) + "|" + hex(marks, 4) + "|" + m.format + "\r\n";
  return l1 + pis + mks;
}

// Movies of the card: frames of each (3003 ticks at 90 kHz), sizes.
struct CardMovie {
  int number;
  uint32_t frames, size;
  int parts;  // segments on the card
};
// apply finds movie n at index n - 1, so the entries must stay in order of their numbers.
const CardMovie kMovies[] = {{1, 108, 10597059, 1}, {2, 50, 4000, 1}, {3, 200, 7000, 1}, {4, 30, 3000, 2}};

// The in time is one frame, 3003, so the out time lies one frame behind the length: 108 frames end
// at 109 * 3003 = 327327.
uint32_t end_time(uint32_t frames) { return (frames + 1) * 3003; }

// Each part's times are shifted by the out times of the parts before it. Movie 4 has 30 frames, so
// part 0 runs from 3003 to 93093 and part 1 from 96096 to 186186, with sizes 3000 and 3000 / 2 + 1
// = 1501. An added movie starts with one mark, at 3003.
MItem model_movie(const CardMovie& c) {
  MItem it;
  std::string name = movie_name(c.number);
  for (char& ch : name)
    if (ch == '/') ch = '\\';
  it.name = name;
  uint32_t offset = 0;
  for (int p = 0; p < c.parts; ++p) {
    const uint32_t size = p == 0 ? c.size : c.size / 2 + p;
    it.parts.push_back({size, 3003 + offset, end_time(c.frames) + offset});
    offset += end_time(c.frames);
  }
  it.marks.push_back({0, 3003});
  return it;
}

std::string segment_name(int number, int part) {
  char b[64];
  std::snprintf(b, sizeof b, "DCIM/100MEDIA/TS%02d%04d.MP4", part, number);
  return b;
}

enum class Op { AddMovie, AddStill, SetMark, RemoveMark, Move, Forward, Backward };
// For RemoveMark a negative a means the last mark of movie -a, and a positive one is passed on as
// a global mark index. An edit whose result is not 0 must leave the file as it was.
struct Edit {
  const char* label;
  Op op;
  int a, b;  // movie number / global mark / from; time / to
  int result;
};

// Every edit builds on the list left by the ones before, so inserting or moving a row shifts what
// follows. With S for the still, the adds give 1 2 S 3 4, the two moves 1 2 4 S 3, the shifts 1 S
// 2 4 3. RemoveMark -3 then takes movie 3's one mark and with it the item; -2 takes the mark at
// 100000 from movie 2, whose item stays.
const Edit kEdits[] = {
    {"add movie 1 to the empty list", Op::AddMovie, 1, 0, 0},
    {"add movie 2", Op::AddMovie, 2, 0, 0},
    {"add a still (no marks)", Op::AddStill, 0, 0, 0},
    {"add movie 3", Op::AddMovie, 3, 0, 0},
    {"add split movie 4 (two parts)", Op::AddMovie, 4, 0, 0},
    {"split movie 3 with a mark", Op::SetMark, 2, 100000, 0},
    {"mark at an existing time refused", Op::SetMark, 2, 3003, -1},
    {"mark behind the movie's end refused", Op::SetMark, 3, 700000, -1},
    {"mark in movie 4's second part", Op::SetMark, 4, 100000, 0},
    {"move the last item to the front", Op::Move, 4, 0, 0},
    {"move the front item to position 2", Op::Move, 0, 2, 0},
    {"first item forward refused", Op::Forward, 0, 0, -1},
    {"last item backward refused", Op::Backward, 4, 0, -1},
    {"item 3 one place forward", Op::Forward, 3, 0, 0},
    {"item 1 one place backward", Op::Backward, 1, 0, 0},
    {"move to the same place", Op::Move, 2, 2, 0},
    {"merge: remove the added mark of movie 3", Op::RemoveMark, -3, 0, 0},
    {"remove the only mark of movie 2 (its item goes)", Op::RemoveMark, -2, 0, 0},
    {"mark index beyond the total refused", Op::RemoveMark, 99, 0, -1},
};

// Gives -1 for a movie that is not in the list. Callers use the result as an index without a
// check, so the table may name just movies that are present at that step.
int movie_item(const Model& m, int number) {
  std::string name = movie_name(number);
  for (char& ch : name)
    if (ch == '/') ch = '\\';
  for (size_t i = 0; i < m.items.size(); ++i)
    if (m.items[i].name == name) return static_cast<int>(i);
  return -1;
}

// Marks are numbered through the whole list, so an item's first index is the sum of the marks
// before it; stills add none. When movie 4 gets its mark, the items before it hold 1 + 2 + 0 + 1,
// giving 4.
uint32_t first_mark_of(const Model& m, int item) {
  uint32_t g = 0;
  for (int i = 0; i < item; ++i) g += static_cast<uint32_t>(m.items[i].marks.size());
  return g;
}

// Makes the same change to the model that run asked of the component. Refused edits return at
// once, so the following comparison proves that the file kept its content.
void apply(Model& m, const Edit& e) {
  if (e.result != 0) return;
  switch (e.op) {
    case Op::AddMovie:
      m.items.push_back(model_movie(kMovies[e.a - 1]));
      // These are the fields for 1280 by 720, which the movies of this test share. A still leaves
      // them as they are.
      m.format = "00000500|000002d0|286b55e253f83d40|0000|";
      break;
    case Op::AddStill: m.items.push_back({"DCIM\\100MEDIA\\TSRI0001.JPG", {{500, 0, 0}}, {}}); break;
    case Op::SetMark: {
      MItem& it = m.items[movie_item(m, e.a)];
      size_t k = it.marks.size() - 1;
      // The search starts at the last mark's part and goes on while a part ends at or before the
      // new time. For 100000 in movie 4, part 0 ends at 93093 and part 1 at 186186, so the mark
      // belongs to part 1.
      uint32_t part = it.marks[k].part;
      while (it.parts[part][2] <= static_cast<uint32_t>(e.b)) ++part;
      it.marks.insert(it.marks.begin() + static_cast<long>(k) + 1, MMark{part, static_cast<uint32_t>(e.b)});
      break;
    }
    case Op::RemoveMark: {
      const int item = movie_item(m, -e.a);
      MItem& it = m.items[item];
      // An item cannot stay without marks once its only one is removed, so it goes as a whole;
      // otherwise the last mark is dropped.
      if (it.marks.size() == 1) {
        m.items.erase(m.items.begin() + item);
      } else {
        it.marks.pop_back();
      }
      break;
    }
    case Op::Move:
    case Op::Forward:
    case Op::Backward: {
      // The target counts positions after the item has been taken out, which is why the erase
      // comes before the insert. Moving 0 to 2 in 4 1 2 S 3 gives 1 2 4 S 3.
      const int from = e.a, to = e.op == Op::Move ? e.b : e.op == Op::Forward ? e.a - 1 : e.a + 1;
      MItem it = m.items[from];
      m.items.erase(m.items.begin() + from);
      m.items.insert(m.items.begin() + to, it);
      break;
    }
  }
}

// Needs the model as it was before the edit, because global mark indexes are worked out from the
// list the component still has.
int run(const Model& before, const std::string& list, const Edit& e) {
  const std::u16string l = w(list);
  switch (e.op) {
    case Op::AddMovie: return add(list, movie_path(e.a));
    case Op::AddStill: return add(list, "D:\\DCIM\\100MEDIA\\TSRI0001.JPG");
    case Op::SetMark: {
      const int item = movie_item(before, e.a);
      // Index of the movie's last mark, behind which the new one is placed.
      const uint32_t g = first_mark_of(before, item) + static_cast<uint32_t>(before.items[item].marks.size()) - 1;
      const std::u16string mp = w(movie_path(e.a));
      // The first word stays 0 even for a time in the second part; the file must nevertheless show
      // part 1, so the part has to be found from the time.
      const uint32_t rec[2] = {0, static_cast<uint32_t>(e.b)};
      const mw_arg words[3] = {a(mp.c_str()), g, a(rec)};
      return QMV_plist_cmd(0xbd001039, a(words), 0);
    }
    case Op::RemoveMark: {
      if (e.a > 0) return app_plist_remove_mark(l.c_str(), e.a);
      const int item = movie_item(before, -e.a);
      const uint32_t g = first_mark_of(before, item) + static_cast<uint32_t>(before.items[item].marks.size()) - 1;
      return app_plist_remove_mark(l.c_str(), static_cast<int>(g));
    }
    case Op::Move: return app_plist_move(0, e.a, e.b);
    case Op::Forward: return app_plist_shift_forward(0, e.a);
    case Op::Backward: return app_plist_shift_backward(0, e.a);
  }
  // Matches no expected result, so an operation without a case fails the check.
  return -2;
}

// After each edit the complete file is compared with the rendered model, whether the edit was
// accepted or refused. The first edit to go wrong is named by its label.
TEST(TextPlaylist, EditsFollowATextModelOfTheList) {
  plrig::movies.clear();
  std::vector<File> files{{"DCIM/100MEDIA/TSRI0001.JPG", 500}};
  for (const CardMovie& c : kMovies) {
    files.push_back({movie_name(c.number), c.size});
    char b[32];
    std::snprintf(b, sizeof b, "TSRV%04d.MP4", c.number);
    plrig::movies[b] = plrig::Movie{1280, 720, 90000, 3003, c.frames};
    // Each further segment needs a file and a table entry. Its size must follow the formula in
    // model_movie: 3000 / 2 + 1 = 1501 for movie 4.
    for (int p = 1; p < c.parts; ++p) {
      files.push_back({segment_name(c.number, p), c.size / 2 + p});
      std::snprintf(b, sizeof b, "TS%02d%04d.MP4", p, c.number);
      plrig::movies[b] = plrig::Movie{1280, 720, 90000, 3003, c.frames};
    }
  }
  const std::string img = dcfrig::make_card("plist_edit.img", files);
  plrig::boot(img, [&] {
    const std::string list = create_list();
    ASSERT_EQ(open_list(list), 0);
    Model m;
    for (const Edit& e : kEdits) {
      SCOPED_TRACE(e.label);
      const Model before = m;
      EXPECT_EQ(run(before, list, e), e.result);
      apply(m, e);
      EXPECT_EQ(plrig::iconv_text(fw_file(list)), render(m));
      // No work file is left beside the list.
      EXPECT_EQ(fw_file(list + "_"), "<missing>");
    }
    // The list reads back the same after closing and opening it again.
    EXPECT_EQ(app_plist_close(0, 0), 0);
    ASSERT_EQ(open_list(list), 0);
    EXPECT_EQ(plrig::iconv_text(fw_file(list)), render(m));
  });
  unlink(img.c_str());
}

}  // namespace

namespace {

// Clears the movie table, so a test that needs more entries must add them after this call. Sizes
// and frame counts differ from movie to movie: movie 3 has 3000 bytes and 300 frames.
void three_movies(std::vector<File>* files) {
  plrig::movies.clear();
  for (int i = 1; i <= 3; ++i) {
    files->push_back({movie_name(i), static_cast<uint32_t>(1000 * i)});
    char b[32];
    std::snprintf(b, sizeof b, "TSRV%04d.MP4", i);
    plrig::movies[b] = plrig::Movie{1280, 720, 90000, 3003, static_cast<uint32_t>(100 * i)};
  }
}

struct MarkAt {
  std::string name;
  int index;
};
// The index starts at -7, a value no check expects, so a command that returns 0 without writing it
// is noticed. A refused command gives index -1.
MarkAt mark(uint32_t code) {
  char16_t name[TPLIST_NAME_UNITS] = {};
  int32_t index = -7;
  const mw_arg words[3] = {a(name), 0, a(&index)};
  if (QMV_plist_cmd(code, a(words), 0) != 0) return {"<fail>", -1};
  return {n(name), index};
}

// One list of names and one current mark run through the whole test, so each step starts where the
// last one left off. The second boot uses the same image and so sees the lists the first one left.
TEST(TextPlaylist, TableOfListsAndMarkNavigation) {
  std::vector<File> files;
  three_movies(&files);
  const std::string img = dcfrig::make_card("plist_nav.img", files);
  plrig::boot(img, [&] {
    // Three lists; next after the last wraps to the first, previous before the first to the last.
    const std::string l1 = create_list(), l2 = create_list(), l3 = create_list();
    EXPECT_EQ(l3, "D:\\MISC\\pList0003.pls");
    EXPECT_EQ(app_plist_get_count(), 3);
    char16_t name[TPLIST_NAME_UNITS] = {};
    EXPECT_EQ(app_plist_get_cur(name), 0);
    EXPECT_EQ(n(name), l3);
    EXPECT_EQ(app_plist_next(name), 0);
    EXPECT_EQ(n(name), l1);
    EXPECT_EQ(app_plist_prev(name), 0);
    EXPECT_EQ(n(name), l3);
    // Positions in the table count from 0.
    EXPECT_EQ(app_plist_get_pos(w(l2).c_str()), 1);
    // Codes the component does not handle.
    for (uint32_t code : {0xbd00102fu, 0xbd001032u, 0xbd001036u, 0xbd001037u, 0xbd00103bu})
      EXPECT_EQ(QMV_plist_cmd(code, 0, 0), -1) << std::hex << code;
    EXPECT_EQ(app_plist_cmd_2f(0, 0, 0, 0, 0), -1);
    // Marks over three movies: last, then next wraps to the first with index 0.
    ASSERT_EQ(open_list(l1), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(l1, movie_path(i)), 0);
    const std::u16string m3 = w(movie_path(3));
    const uint32_t rec[2] = {0, 200000};
    // Index 2 is the single mark of movie 3, after one each for movies 1 and 2. The new mark at
    // 200000 becomes index 3, the fourth.
    const mw_arg words[3] = {a(m3.c_str()), 2, a(rec)};
    ASSERT_EQ(QMV_plist_cmd(0xbd001039, a(words), 0), 0);
    EXPECT_EQ(app_plist_mark_count(), 4);
    MarkAt m = mark(0xbd00101b);
    EXPECT_EQ(m.name, movie_path(3));
    EXPECT_EQ(m.index, 3);
    m = mark(0xbd00101e);
    EXPECT_EQ(m.name, movie_path(1));
    EXPECT_EQ(m.index, 0);
    m = mark(0xbd00101e);
    EXPECT_EQ(m.index, 1);
    EXPECT_EQ(m.name, movie_path(2));
    m = mark(0xbd00101f);
    EXPECT_EQ(m.index, 0);
    m = mark(0xbd00101f);  // before the first: the last
    EXPECT_EQ(m.index, 3);
    EXPECT_EQ(app_plist_set_cur_mark(2), 0);
    m = mark(0xbd00101c);
    EXPECT_EQ(m.index, 2);
    EXPECT_EQ(m.name, movie_path(3));
    // Four marks have the indexes 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(app_plist_set_cur_mark(4), -1);
    // The play-item time of a time within movie 3: its in time + the time.
    uint32_t out = 0;
    const mw_arg vw[5] = {a(m3.c_str()), 1000, 0, a(&out), 0};
    EXPECT_EQ(QMV_plist_cmd(0xbd00103a, a(vw), 0), 0);
    EXPECT_EQ(out, 3003u + 1000u);
    EXPECT_EQ(app_plist_is_first_file(w(movie_path(1)).c_str()), 1);
    EXPECT_EQ(app_plist_is_last_file(w(movie_path(3)).c_str()), 1);
    EXPECT_EQ(app_plist_is_last_file(w(movie_path(1)).c_str()), 0);
    // A movie of another picture size is refused while the list stays open.
    plrig::movies["TSRV0002.MP4"].width = 1920;
    // Without this the format values read at the first add, with width 1280, could still be in use
    // and the changed table would go unseen.
    QMV_format_cmd(0xb300110c, 0, FMT_KIND_MOVIE);  // parse the movies again
    const std::string kept = fw_file(l1);
    EXPECT_EQ(add(l1, movie_path(2)), -1);
    EXPECT_EQ(fw_file(l1), kept);
    // Opened again, the list adopts the format of the next movie added.
    EXPECT_EQ(app_plist_close(0, 0), 0);
    ASSERT_EQ(open_list(l1), 0);
    EXPECT_EQ(add(l1, movie_path(2)), 0);
    // 0x780 is the new width, 1920.
    EXPECT_NE(plrig::iconv_text(fw_file(l1)).find("|00000780|000002d0|"), std::string::npos);
    EXPECT_EQ(app_plist_close(0, 0), 0);
    // Removing the current list moves to the next; removing the rest empties the table.
    EXPECT_EQ(app_plist_set_cur(w(l2).c_str()), 0);
    EXPECT_EQ(app_plist_remove(w(l2).c_str()), 0);
    EXPECT_EQ(app_plist_get_cur(name), 0);
    EXPECT_EQ(n(name), l3);
    // l3 became current as the next list in the table, but it has had no item added, so the step
    // below removes it and l1 is left.
    EXPECT_EQ(app_plist_get_count(), 2);
    // Lists without a valid item go; l1 stays.
    EXPECT_EQ(app_plist_remove_empty(), 0);
    EXPECT_EQ(app_plist_get_count(), 1);
    EXPECT_EQ(app_plist_first(name), 0);
    EXPECT_EQ(n(name), l1);
    // A copy is a new list.
    char16_t copy[TPLIST_NAME_UNITS] = {};
    EXPECT_EQ(app_plist_copy(w(l1).c_str(), copy), 0);
    EXPECT_EQ(n(copy), "D:\\MISC\\pList0002.pls");
    EXPECT_EQ(fw_file(n(copy)), fw_file(l1));
  });
  // The scan of a folder at boot: pList0003, pList0001 and an empty pList0002.
  plrig::boot(img, [&] {
    char16_t name[TPLIST_NAME_UNITS] = {};
    // The card holds pList0001 and its copy pList0002, and the scan makes the one with the higher
    // number current.
    EXPECT_EQ(app_plist_get_count(), 2);
    EXPECT_EQ(app_plist_get_cur(name), 0);
    EXPECT_EQ(n(name), "D:\\MISC\\pList0002.pls");
    plrig::fw_write("D:\\MISC\\pList0005.pls", "");
    plrig::fw_write("D:\\MISC\\pListABCD.pls", utf16(kNewLine1));
    // One list gives 0 in other tests and two give 1 here, so this result is not the count. A
    // folder without lists gives 0 as well; app_plist_get_count tells them apart.
    EXPECT_EQ(QMV_plist_cmd(0xbd001011, 0, 0), 1);  // ids 1, 2; the empty 5 and ABCD are no lists
  });
  unlink(img.c_str());
}

// Global because the listener is a plain function and cannot capture a local.
std::vector<uint32_t> g_msgs;
int on_msg(uint32_t code, uint32_t, uint32_t) {
  g_msgs.push_back(code);
  return 0;
}

// New numbers follow the highest one present, so 998 leads to 999 although lower ones are free.
// Beyond 999 create returns -3 and posts the event.
TEST(TextPlaylist, IdLimitsPostThePlaylistFullEvent) {
  const std::string img = dcfrig::make_card("plist_full.img", {{"MISC/pList0998.pls", 200}});
  g_msgs.clear();
  plrig::boot(img, [&] {
    ASSERT_EQ(mw_msgmgr_init(), 0);
    // Static, so it stays valid for as long as the message manager refers to it.
    static const MW_MSG_LISTENER l = {0xff, 0xffff, on_msg};
    ASSERT_GE(mw_msgmgr_add_listener(&l), 0);
    plrig::fw_write("D:\\MISC\\pList0998.pls", utf16(kNewLine1));
    EXPECT_EQ(QMV_plist_cmd(0xbd001011, 0, 0), 0);
    char16_t name[TPLIST_NAME_UNITS] = {};
    EXPECT_EQ(app_plist_create(name), 0);
    EXPECT_EQ(n(name), "D:\\MISC\\pList0999.pls");
    EXPECT_EQ(app_plist_create(name), -3);
    // Gives the posted event time to reach the listener before the boot ends.
    dly_tsk(50);
  });
  // Exactly one message: the create that succeeded must not post it.
  EXPECT_EQ(g_msgs, (std::vector<uint32_t>{0xbd000005}));
  unlink(img.c_str());
}

}  // namespace

namespace {

TEST(TextPlaylist, HexTextAndNames) {
  const std::string img = dcfrig::make_card("plist_hex.img", {});
  dcfrig::Setup setup;
  setup.configure = false;
  dcfrig::boot(img, setup, [] {
    char16_t out[12];
    // The last argument is a width in bytes, two digits each. 0x1a2 does not fit one byte, so it
    // is refused; with 2 it becomes "01a2", and 0 stands for the full eight digits.
    EXPECT_EQ(uitohex(0x1a2, out, 1), -1);
    EXPECT_EQ(uitohex(0x1a2, out, 2), 4);
    EXPECT_EQ(n(out), "01a2");
    EXPECT_EQ(uitohex(0, out, 0), 8);
    EXPECT_EQ(n(out), "00000000");
    EXPECT_EQ(uitohex(0xdeadbeef, out, 4), 8);
    EXPECT_EQ(n(out), "deadbeef");
    // Reading stops at the first character that is no hex digit, and upper case is accepted: 0x1C
    // is 28.
    EXPECT_EQ(hextoui(u"0000001C|00"), 28u);
    EXPECT_EQ(hextoui(u"|"), 0u);
    EXPECT_EQ(hextoui(u"123456789"), 0x12345678u);  // at most 8 digits
    EXPECT_EQ(tplist_fn_to_id(u"D:\\MISC\\pList0012.pls", 0, 4), 12);
    // 0 means "no list number". Letters in place of digits, the number 0000 and a missing
    // extension all lead to it, so 0 can never be a valid list.
    EXPECT_EQ(tplist_fn_to_id(u"D:\\MISC\\pListABCD.pls", 0, 4), 0);
    EXPECT_EQ(tplist_fn_to_id(u"D:\\MISC\\pList0000.pls", 0, 4), 0);
    EXPECT_EQ(tplist_fn_to_id(u"D:\\MISC\\pList0012", 0, 4), 0);
    // For a media file the folder number lies from bit 17 up and the file number below: 100 << 17
    // is 13107200, and with file 1 the id is 13107201.
    EXPECT_EQ(tplist_fn_to_id(u"D:\\DCIM\\100MEDIA\\TSRV0001.MP4", 3, 4), 1 | 100 << 17);
  });
  unlink(img.c_str());
}

TEST(TextPlaylist, OpenDropsItemsWhoseFilesChanged) {
  std::vector<File> files;
  three_movies(&files);
  files.push_back({segment_name(2, 1), 77});
  // Must come after three_movies, which empties the table.
  plrig::movies["TS010002.MP4"] = plrig::Movie{};
  const std::string img = dcfrig::make_card("plist_flush.img", files);
  plrig::boot(img, [&] {
    const std::string l = create_list();
    ASSERT_EQ(open_list(l), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(l, movie_path(i)), 0);
    EXPECT_EQ(app_plist_close(0, 0), 0);
    const std::string before = plrig::iconv_text(fw_file(l));
    EXPECT_NE(before.find("|0002|"), std::string::npos) << "movie 2 has two parts";
    // Opening again changes nothing while every file is there.
    ASSERT_EQ(open_list(l), 0);
    EXPECT_EQ(app_plist_close(0, 0), 0);
    EXPECT_EQ(plrig::iconv_text(fw_file(l)), before);
    // Segment 1 of movie 2 deleted: its item and its mark go.
    ASSERT_EQ(ff_remove(w("D:\\" + std::string("DCIM\\100MEDIA\\TS010002.MP4")).c_str()), 0);
    ASSERT_EQ(open_list(l), 0);
    EXPECT_EQ(app_plist_mark_count(), 2);
    const std::string after = plrig::iconv_text(fw_file(l));
    EXPECT_EQ(after.find("TSRV0002"), std::string::npos);
    // Two item lines of 81 characters remain: 200 + 2 * 162 = 524 = 0x20c.
    EXPECT_EQ(after.substr(0, 35), "#2012-02-22|000000c8|0000020c|0002|");
    EXPECT_EQ(app_plist_is_last_file(w(movie_path(3)).c_str()), 1);
    EXPECT_EQ(fw_file(l + "_PI"), "<missing>");
    EXPECT_EQ(fw_file(l + "_MK"), "<missing>");
  });
  unlink(img.c_str());
}

// Lists written by a PC.
struct BadList {
  const char* label;
  std::string bytes;
  int open;       // result of opening it
  int marks;      // total marks once open (when it opens)
  bool first_ok;  // the first-file query finds a name
};

std::string line1(const std::string& fields) { return "#2012-02-22|" + fields + "\r\n"; }
std::string one_item(const std::string& name, const std::string& l_text = "") {
  char b[16];
  // 8 digits, "|01|", the name, 33 characters of fields and 8 digits again. The 26 characters of
  // the valid name give 79.
  const size_t l = 26 + name.size() + 27;
  std::snprintf(b, sizeof b, "%08zx", l);
  const std::string L = l_text.empty() ? b : l_text;
  const std::string pi = L + "|01|" + name + "|0001|00000010|00000000|00000000|" + L + "\r\n";
  const std::string mk = "00000016|0000|00000016\r\n";
  char f[128];
  const size_t head = 200, pe = head + pi.size() * 2, end = pe + mk.size() * 2;
  std::snprintf(f, sizeof f, "%08zx|%08zx|0001|%08zx|%08zx|0000|00000000|00000000|0000000000000000|0000|", head, pe, pe,
                end);
  return line1(f) + pi + mk;
}

// The list with line 1 claiming two play items.
std::string count_two(std::string l) { return l.replace(30, 4, "0002"); }
// The list with its mark item claiming five marks.
std::string bad_marks(std::string l) {
  // The last match is the mark line, and 9 characters on lies its count. The replacement is as
  // long as the original, so no position or length changes.
  const auto at = l.rfind("00000016|0000|");
  return l.replace(at + 9, 4, "0005");
}

// The cases range from a valid list through wrong encodings to lengths and positions that do not
// hold. count_two writes at 30 because the title field takes 12 characters and the two positions
// 18. Cutting at 301 bytes leaves an odd number, so the last UTF-16 character is half there.
std::vector<BadList> bad_lists() {
  const std::string ok_name = "DCIM\\100MEDIA\\TSRI0001.JPG";
  return {
      {"a valid list of one still", utf16(one_item(ok_name)), 0, 0, true},
      {"an 8-bit copy of that list", one_item(ok_name), -1, 0, false},
      {"line 1 with five fields", utf16(line1("00000000|00000000|0000|00000000|00000000|")), -1, 0, false},
      {"line 1 without separators", utf16(std::string(300, '#')), -1, 0, false},
      {"a 120-character name", utf16(one_item("DCIM\\100MEDIA\\" + std::string(106, 'N') + ".JPG")), 0, 0, false},
      {"a 300-character name", utf16(one_item(std::string(296, 'N') + ".JPG")), -1, 0, false},
      {"L that does not fit its line", utf16(one_item(ok_name, "00000010")), -1, 0, false},
      {"L of zero", utf16(one_item(ok_name, "00000000")), -1, 0, false},
      {"sections beyond the file",
       utf16(line1("000000c8|0fffffff|0001|0fffffff|7fffffff|0001|00000000|00000000|"
                   "0000000000000000|0000|")),
       -1, 0, false},
      {"cut in the middle of a character", utf16(one_item(ok_name)).substr(0, 301), -1, 0, false},
      {"a count of two items over one", utf16(count_two(one_item(ok_name))), 0, 0, true},
      {"a mark count its line does not hold", utf16(bad_marks(one_item(ok_name))), -1, 0, true},
  };
}

// Each content gets its own boot, so nothing is carried over from the list before. The file is
// written after boot's own scan, hence the second scan.
TEST(TextPlaylist, ListsWrittenByAPcAreRefusedOrCleanedNeverOverrun) {
  const std::string img = dcfrig::make_card("plist_bad.img", {{"DCIM/100MEDIA/TSRI0001.JPG", 16}}, {"MISC"});
  plrig::movies.clear();
  for (const BadList& b : bad_lists()) {
    SCOPED_TRACE(b.label);
    plrig::boot(img, [&] {
      const std::string p = "D:\\MISC\\pList0001.pls";
      plrig::fw_write(p, b.bytes);
      ASSERT_EQ(QMV_plist_cmd(0xbd001011, 0, 0), 0);
      char16_t first[TPLIST_NAME_UNITS];
      // Filled with a visible character so that the check for 0 below proves the query itself
      // ended the text when it failed.
      std::fill(std::begin(first), std::end(first), u'?');
      const std::u16string u = w(p);
      const int fr = app_plist_pre_get_first_file(u.c_str(), first, 0);
      EXPECT_EQ(fr == 0, b.first_ok);
      if (fr != 0) {
        EXPECT_EQ(first[0], 0);
      }
      EXPECT_EQ(open_list(p), b.open);
      if (b.open == 0) {
        EXPECT_EQ(app_plist_mark_count(), b.marks);
        MarkAt m = mark(0xbd00101a);
        EXPECT_EQ(m.index, -1);  // no marks to walk
      }
      // The title is read from malformed lists too; the result is not compared. Closing must
      // return 0 even when the open was refused.
      char16_t t[32];
      app_plist_get_title(u.c_str(), t, 0);
      EXPECT_EQ(app_plist_close(0, 0), 0);
    });
  }
  // An empty file is no list at all.
  plrig::boot(img, [&] {
    plrig::fw_write("D:\\MISC\\pList0001.pls", "");
    EXPECT_EQ(QMV_plist_cmd(0xbd001011, 0, 0), 0);
    EXPECT_EQ(app_plist_get_count(), 0);
    EXPECT_EQ(open_list("D:\\MISC\\pList0001.pls"), -1);
  });
  unlink(img.c_str());
}

}  // namespace

namespace {

// Filled by rec_func, so the test can see which command reached the format and with what
// parameter.
uint32_t g_fmt_code = 0;
mw_arg g_fmt_param = 0;
int rec_init() { return 0; }
// The questions asked at registration are answered without being recorded. The 5 is a marker:
// getting it back from app_mux_format_param shows that the format's own result is passed through.
int rec_func(FMT_CONTEXT*, uint32_t code, mw_arg param) {
  if (code == MW_FMT_GET_KIND) return FMT_CAP_MUX;
  if (code == MW_FMT_CHECK_EXT) return -1;
  g_fmt_code = code;
  g_fmt_param = param;
  return 5;
}
const FMT_DESC kRecorderFormat = {rec_init, nullptr, nullptr, nullptr, nullptr,
                                  rec_func, nullptr, nullptr, nullptr, nullptr};

TEST(TextPlaylist, ApplicationWrappersAttributesAndDates) {
  plrig::movies.clear();
  const std::string img = dcfrig::make_card("plist_app.img", {});
  plrig::boot(img, [&] {
    EXPECT_EQ(app_tbs_config(1, u"MISC", u"pList", u"pls", 4), -1);
    EXPECT_EQ(app_tbs_config(7, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(app_tbs_config(0, u"MISC", nullptr, u"pls", 4), -1);  // a missing text
    // The configuration reads back.
    char16_t folder[32] = {}, prefix[9] = {}, ext[4] = {};
    uint32_t digits = 0;
    const mw_arg cfg[4] = {a(folder), a(prefix), a(ext), a(&digits)};
    EXPECT_EQ(QMV_plist_cmd(0xbd001038, a(cfg), 0), 0);
    EXPECT_EQ(n(folder) + "|" + n(prefix) + "|" + n(ext), "MISC|pList|pls");
    EXPECT_EQ(digits, 4u);
    const std::string l = create_list();
    const std::u16string u = w(l);
    // Starts at -1, so reading 0 shows that the call wrote the value.
    int ro = -1;
    EXPECT_EQ(app_plist_get_readonly(u.c_str(), &ro), 0);
    EXPECT_EQ(ro, 0);
    EXPECT_EQ(app_plist_set_readonly(u.c_str(), 1), 0);
    EXPECT_EQ(app_plist_get_readonly(u.c_str(), &ro), 0);
    EXPECT_EQ(ro, 1);
    uint32_t date[6] = {};
    EXPECT_EQ(app_plist_get_date(u.c_str(), date), 0);
    EXPECT_EQ(date[0], 2012u);
    // The month counts from 1 here, unlike tm_mon in the rig. Minutes and seconds are not
    // compared, as the clock runs on.
    EXPECT_EQ(date[1], 2u);
    EXPECT_EQ(date[2], 22u);
    EXPECT_EQ(date[3], 12u);
    EXPECT_EQ(app_plist_get_date(u"D:\\MISC\\none.pls", date), -1);
    // A container format code reaches the format that serves it (8, 12 and 18 share one).
    int id = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, a(&kRecorderFormat), a(&id)), 0);
    // Codes 8, 12 and 18 are served through this one cell. It is set back to -1 afterwards because
    // app_tbs is a global.
    app_tbs.fmt_cell[5] = id;
    for (uint32_t code : {8u, 12u, 18u}) {
      // Cleared in each round, so a code recorded in the round before cannot satisfy the check.
      g_fmt_code = 0;
      EXPECT_EQ(app_mux_format_param(code, 0x1234), 5) << code;
      EXPECT_EQ(g_fmt_code, 0xb3001205u);
      EXPECT_EQ(g_fmt_param, 0x1234u);
    }
    g_fmt_code = 0;
    app_mux_format_param(99, 1);
    EXPECT_EQ(g_fmt_code, 0u);
    app_tbs.fmt_cell[5] = -1;
    EXPECT_EQ(app_rec_split_set(1), -1);  // no recorder registered
  });
  EXPECT_NE(dcfrig::log().find("Recorder no support this mux_format"), std::string::npos);
  // Reads the attribute from the image on the host, which shows that the read-only flag was stored
  // on the card.
  const auto r = fstest::run("mattrib -i '" + img + "' ::/MISC/pList0001.pls");
  EXPECT_NE(r.output.find('R'), std::string::npos) << r.output;
  unlink(img.c_str());
}

}  // namespace
