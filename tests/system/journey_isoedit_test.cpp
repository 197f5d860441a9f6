// Journeys of movie edits cut off by the power. The owner divides a movie
// the camcorder recorded (the shell's `t app edit`) and the power goes at
// one of the card's writes of the divide (the simulator's `power cut
// at-write N`); at the next power-on nobody asks for anything, and what is
// on the card must be the movie as it was (byte for byte) or the whole
// divide (the two movies a divide without a cut makes, each decoded by
// ffmpeg to its end with as many pictures), with no temporary file left
// and fsck.fat clean. Also
// with another card in the slot at that power-on (recorded on and divided
// there) and the first card put back afterwards. The same for a crop and a
// partial delete (several edits inside the file, with the names between
// them): the movie as it was or the whole edit. A fixed sample of writes
// runs here; VIREO_ISOEDIT_SWEEP=divide (crop, delete) cuts at every write.
//
// A movie with a subtitle track (made by ffmpeg, copied onto the card)
// keeps the track through every edit the camcorder offers: divide, crop,
// partial delete and merge (ffprobe shows the track in every piece).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

const char* const kDir = "/DCIM/100MEDIA";
const char* const kMovie = "D:/DCIM/100MEDIA/IMAG0001.MP4";

// The pictures of a movie as ffprobe counts them (-1 when it cannot).
int pictures(const std::string& file) {
  int st = 0;
  const std::string n = journey::output_of(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + file,
      &st);
  return st == 0 && !n.empty() ? std::atoi(n.c_str()) : -1;
}

// The samples of a stream ("s:0") as its track's tables list them (-1 when
// ffprobe cannot read them).
int samples(const std::string& file, const std::string& stream) {
  int st = 0;
  const std::string n = journey::output_of(
      "ffprobe -v error -select_streams " + stream + " -show_entries stream=nb_frames -of csv=p=0 " + file, &st);
  return st == 0 && !n.empty() ? std::atoi(n.c_str()) : -1;
}

// The stream kinds of a movie, in order ("video", "audio", "subtitle").
std::vector<std::string> kinds(const std::string& file) {
  std::vector<std::string> out;
  const std::string s = journey::output_of("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + file);
  for (std::size_t at = 0; at < s.size();) {
    std::size_t e = s.find('\n', at);
    if (e == std::string::npos) e = s.size();
    if (e > at) out.push_back(s.substr(at, e - at));
    at = e + 1;
  }
  return out;
}

// A card image with one MP4 movie recorded by the camcorder (6 s), and
// the movie's bytes; built once for every row.
struct Recorded {
  std::string dir, card, movie;
  int pictures = 0;
  std::string error;
  ~Recorded() {
    if (!dir.empty() && std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + dir);
  }
};

// Records into `out` (its scratch directory goes with it at the end).
void record_movie(Recorded* out) {
  out->dir = systest::new_dir("vireo_isoedit_");
  Camcorder cam;
  if (!cam.ready()) {
    out->error = "no preview: " + cam.tail();
    return;
  }
  const std::string fmt = cam.shell("t app muxfmt 3");
  if (fmt.find("app muxfmt: format 0x3") == std::string::npos) {
    out->error = fmt;
    return;
  }
  const std::string rec = cam.record(6);
  if (cam.quit() != 0) {
    out->error = "quit: " + cam.tail();
    return;
  }
  out->card = out->dir + "/recorded.img";
  out->movie = out->dir + "/IMAG0001.MP4";
  if (!systest::sh("cp --sparse=always " + cam.card().image() + " " + out->card) ||
      !cam.card().copy_out(std::string(kDir) + "/IMAG0001.MP4", out->movie)) {
    out->error = "no movie on the card: " + rec;
    return;
  }
  out->pictures = pictures(out->movie);
}

const Recorded& recorded() {
  static Recorded r;
  static const bool made = (record_movie(&r), true);
  (void)made;
  return r;
}

// A copy of the recorded card for one run.
std::string card_copy(const std::string& home, const std::string& name) {
  const std::string img = home + "/" + name;
  return systest::sh("cp --sparse=always " + recorded().card + " " + img) ? img : "";
}

// The names of the card's movie folder that are not movies (temporary
// files of an edit).
std::vector<std::string> others(const journey::Card& card) {
  std::vector<std::string> out;
  for (const std::string& n : card.list(kDir))
    if (n.size() < 4 || n.compare(n.size() - 4, 4, ".MP4") != 0) out.push_back(n);
  return out;
}

// fsck.fat -n found nothing but the dirty bit (of a card pulled out while
// it was mounted).
bool only_dirty(const std::string& report) {
  std::size_t at = 0;
  for (std::size_t e; (e = report.find('\n', at)) != std::string::npos; at = e + 1) {
    const std::string line = report.substr(at, e - at);
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Dirty bit is set", 0) == 0 ||
        line == " Automatically removing dirty bit." || line == "Leaving filesystem unchanged." ||
        line.find(" files, ") != std::string::npos)
      continue;
    return false;
  }
  return report.find(" files, ") != std::string::npos;
}

// An edit the owner asks for at the shell, on the recorded movie (6.5 s,
// an IDR picture every 2 s): the divide cuts at 2 s; the crop keeps 2-4 s
// (a divide at the second mark, then one at the first); the partial delete
// keeps 0-2 s and 4 s on (a divide at the second mark, one at the first,
// then the merge of the two parts).
struct Op {
  const char* name;
  const char* args;  // after "t app edit NAME PATH"
};
const Op kDivide{"divide", "3000 0"}, kCrop{"crop", "2500 5500"}, kDelete{"delete", "2500 5500"};

// What a whole edit left on the card: its movies and their pictures.
using Movies = std::vector<std::pair<std::string, int>>;

// The movies of the card's folder with their pictures, each decoded to its
// end ("" when they all decode, else what went wrong).
std::string movies_of(const journey::Card& card, const std::string& scratch, Movies* out) {
  out->clear();
  for (const std::string& m : card.files(kDir, "MP4")) {
    const std::string f = scratch + "/" + m;
    if (!card.copy_out(std::string(kDir) + "/" + m, f)) return "cannot copy " + m + " out";
    std::string err;
    int n = -1;
    if (!journey::decodes_to_end(f, &err, &n)) return m + " does not decode: " + err;
    out->push_back({m, n});
  }
  return "";
}

// The first card after the accident: the movie as it was (byte for byte),
// or what the whole edit makes of it (the same movies with as many
// pictures each). "" when so, else what is wrong; *done tells which.
std::string as_it_was_or_done(const journey::Card& card, const std::string& scratch, const Movies& whole, bool* done) {
  std::string report;
  if (!card.fsck_clean(&report)) return "fsck.fat: " + report;
  if (!others(card).empty()) return "left on the card: " + ::testing::PrintToString(others(card));
  *done = false;
  if (card.files(kDir, "MP4") == std::vector<std::string>{"IMAG0001.MP4"}) {
    const std::string f = scratch + "/after.MP4";
    if (!card.copy_out(std::string(kDir) + "/IMAG0001.MP4", f)) return "cannot copy the movie out";
    if (systest::read_file(f) == systest::read_file(recorded().movie)) return "";
  }
  *done = true;
  Movies found;
  const std::string err = movies_of(card, scratch, &found);
  if (!err.empty()) return err;
  if (found != whole)
    return "neither the movie as it was nor the whole edit: " + ::testing::PrintToString(found) + " (the edit makes " +
           ::testing::PrintToString(whole) + ")";
  return "";
}

// The card's mount since `from` is over: its drive in, and the card's
// handling done after it (the edits it had cut off are settled in the
// mount).
bool card_mounted(Camcorder& cam, std::size_t from) {
  if (!cam.wait_for("[Card inserted: D]", from, 30)) return false;
  return cam.wait_for("[card insert done]", cam.log().find("[Card inserted: D]", from), 60);
}

// Runs the edit on a running camcorder with the power cut at write `at`
// (0: no cut); the card's writes the edit took when it ran to its end.
long run_edit(Camcorder& cam, const Op& op, long at, std::string* why) {
  const std::string before = cam.control("card writes");
  if (at > 0 && !cam.ok("power cut at-write " + std::to_string(at))) {
    *why = "cannot arm the cut";
    return -1;
  }
  const std::size_t from = cam.mark();
  cam.type(std::string("t app edit ") + op.name + " " + kMovie + " " + op.args + "\r");
  const std::string end =
      at > 0 ? std::string("the power was cut at the card's write") : std::string("app edit: ") + op.name + " finished";
  if (!cam.wait_for(end, from, 60)) {
    *why = "no '" + end + "': " + cam.since(from);
    return -1;
  }
  if (at > 0) return 0;
  if (!cam.wait_for("App_Rec_On_Message(BB00000", from, 10) ||
      cam.since(from).find("App_Rec_On_Message(BB000000)") == std::string::npos) {
    *why = std::string("the ") + op.name + " did not succeed: " + cam.since(from);
    return -1;
  }
  const std::string after = cam.control("card writes");
  return std::atol(after.c_str() + 3) - std::atol(before.c_str() + 3);
}

// A whole edit, run once without a cut: the card's writes it took and the
// movies it left.
struct Whole {
  long writes = -1;
  Movies movies;
};
const Whole& whole(const Op& op) {
  static std::map<std::string, Whole> done;
  if (done.count(op.name)) return done[op.name];
  Whole& w = done[op.name];
  const std::string dir = systest::new_dir("vireo_isoedit_whole_");
  Camcorder::Options o;
  o.card = card_copy(dir, "whole.img");
  {
    Camcorder cam(o);
    if (cam.ready()) {
      std::string why;
      w.writes = run_edit(cam, op, 0, &why);
      if (w.writes < 0) ADD_FAILURE() << why;
      cam.quit();
    }
  }
  const std::string err = movies_of(journey::Card(o.card), dir, &w.movies);
  if (!err.empty()) {
    ADD_FAILURE() << err;
    w.writes = -1;
  }
  systest::sh("rm -rf " + dir);
  return w;
}

// One accident: the power cut at write `at` of the edit, then the next
// power-on with the first card (or another card, recorded on and divided,
// and the first card put back). "" when the first card holds the movie as
// it was or what the whole edit makes of it.
std::string accident(const Op& op, long at, bool other, std::string* outcome) {
  Camcorder::Options o;
  o.home = systest::new_dir("vireo_isoedit_run_");
  // The run's directory goes with every way out of it.
  struct Gone {
    std::string dir;
    ~Gone() {
      if (!dir.empty() && std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + dir);
    }
  } gone{o.home};
  o.card = card_copy(o.home, "first.img");
  if (o.card.empty()) return "no card copy";
  std::string result;
  bool done = false;
  {
    Camcorder cam(o);
    if (!cam.ready()) return "no preview: " + cam.tail();
    std::string why;
    if (run_edit(cam, op, at, &why) != 0) return why;
    std::size_t from = cam.mark();
    if (other) {
      // Another card for this power-on: a movie recorded and divided there.
      const std::string second = o.home + "/second.img";
      if (!systest::sh("mkfs.fat -F 32 -C " + second + " 1048576 >/dev/null")) return "no second card";
      if (!cam.ok("card eject") || !cam.ok("card insert " + second) || !cam.ok("power on")) return "no power-on";
      if (!cam.ready(60, from)) return "no preview after the power-on: " + cam.since(from);
      if (cam.shell("t app muxfmt 3").find("app muxfmt: format 0x3") == std::string::npos) return "no MP4";
      cam.record(5);
      if (run_edit(cam, kDivide, 0, &why) < 0) return "on the other card: " + why;
      // The first card back, in the running camcorder.
      from = cam.mark();
      if (!cam.ok("card eject")) return "cannot eject the other card";
      cam.run_for(2);
      if (!cam.ok("card insert " + o.card)) return "cannot put the first card back";
      if (!card_mounted(cam, from)) return "the first card not mounted: " + cam.since(from);
    } else {
      if (!cam.ok("power on")) return "no power-on";
      if (!cam.ready(60, from)) return "no preview after the power-on: " + cam.since(from);
      if (!card_mounted(cam, from)) return "the card not mounted: " + cam.since(from);
    }
    cam.run_for(1);
    const std::string all = cam.since(from), settled = all.substr(all.size() - std::min<std::size_t>(all.size(), 4000));
    if (cam.quit() != 0) return "quit: " + cam.tail();
    if (std::getenv("VIREO_JOURNEY_KEEP") != nullptr) {
      FILE* f = std::fopen((o.home + "/console.txt").c_str(), "w");
      if (f != nullptr) {
        std::fwrite(cam.log().data(), 1, cam.log().size(), f);
        std::fclose(f);
      }
    }
    result = as_it_was_or_done(journey::Card(o.card), o.home, whole(op).movies, &done);
    if (!result.empty()) result += "\n" + settled;
  }
  if (result.empty() && other) {
    // The other card keeps its own divide.
    const journey::Card second(o.home + "/second.img");
    std::string report;
    if (!second.fsck_clean(&report) && !only_dirty(report)) result = "the other card: " + report;
    if (second.files(kDir, "MP4").size() != 2 || !others(second).empty())
      result = "the other card: " + ::testing::PrintToString(second.list(kDir));
  }
  *outcome = done ? std::string("the whole ") + op.name : "the movie as it was";
  return result;
}

struct Row {
  Op op;
  double at;           // the write of the cut, as a share of the edit's writes (1: its last)
  bool other = false;  // another card at the next power-on, the first one put back after
};

class EditCutJourney : public ::testing::TestWithParam<Row> {};

TEST_P(EditCutJourney, TheNextStartLeavesTheMovieAsItWasOrTheWholeEdit) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  const Recorded& r = recorded();
  ASSERT_EQ(r.error, "");
  ASSERT_GT(r.pictures, 100);
  const Row& row = GetParam();
  const Whole& w = whole(row.op);
  ASSERT_GT(w.writes, 2);
  const long at = std::max(1L, std::min(w.writes, std::lround(row.at * double(w.writes))));
  std::string outcome;
  EXPECT_EQ(accident(row.op, at, row.other, &outcome), "");
  std::printf("[ cut ] %s: write %ld of %ld%s: %s (the whole edit: %s)\n", row.op.name, at, w.writes,
              row.other ? " (another card between)" : "", outcome.c_str(), ::testing::PrintToString(w.movies).c_str());
  std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Cuts, EditCutJourney,
                         ::testing::Values(Row{kDivide, 0.0}, Row{kDivide, 0.02}, Row{kDivide, 0.1}, Row{kDivide, 0.3},
                                           Row{kDivide, 0.5}, Row{kDivide, 0.7}, Row{kDivide, 0.9}, Row{kDivide, 0.97},
                                           Row{kDivide, 1.0}, Row{kDivide, 0.02, true}, Row{kDivide, 0.5, true},
                                           Row{kDivide, 0.97, true}, Row{kCrop, 0.2}, Row{kCrop, 0.5}, Row{kCrop, 0.8},
                                           Row{kDelete, 0.2}, Row{kDelete, 0.4}, Row{kDelete, 0.5}, Row{kDelete, 0.6},
                                           Row{kDelete, 0.8}, Row{kDelete, 0.5, true}),
                         [](const ::testing::TestParamInfo<Row>& i) {
                           return std::string(i.param.op.name) + (i.param.other ? "_other_card" : "") + "_at_" +
                                  std::to_string(static_cast<int>(i.param.at * 100)) + "pc";
                         });

// Every write of an edit: VIREO_ISOEDIT_SWEEP=divide (or crop, delete;
// with ",other" another card between).
TEST(EditCutSweep, EveryWriteOfTheEdit) {
  const char* sweep = std::getenv("VIREO_ISOEDIT_SWEEP");
  if (sweep == nullptr) GTEST_SKIP() << "VIREO_ISOEDIT_SWEEP=divide (crop, delete; ',other') cuts at every write";
  ASSERT_EQ(recorded().error, "");
  const std::string s = sweep;
  const Op& op = s.rfind("crop", 0) == 0 ? kCrop : s.rfind("delete", 0) == 0 ? kDelete : kDivide;
  const bool other = s.find(",other") != std::string::npos;
  const Whole& w = whole(op);
  ASSERT_GT(w.writes, 2);
  for (long at = 1; at <= w.writes; ++at) {
    std::string outcome;
    EXPECT_EQ(accident(op, at, other, &outcome), "") << op.name << " write " << at;
    std::printf("[ cut ] %s: write %ld of %ld: %s\n", op.name, at, w.writes, outcome.c_str());
    std::fflush(stdout);
  }
}

// A movie made by ffmpeg as a PC makes one with subtitles: H.264 (an IDR
// picture every half second), AAC and a text track with a line every
// half second, `seconds` long.
bool subtitled_movie(const std::string& file, int seconds, std::string* err) {
  const std::string srt = file + ".srt";
  std::string cues;
  for (int i = 0; i < seconds * 2; ++i) {
    auto at = [](int ms) {
      char b[32];
      std::snprintf(b, sizeof b, "00:00:%02d,%03d", ms / 1000, ms % 1000);
      return std::string(b);
    };
    cues += std::to_string(i + 1) + "\n" + at(i * 500) + " --> " + at(i * 500 + 400) + "\nline " +
            std::to_string(i + 1) + "\n\n";
  }
  FILE* f = std::fopen(srt.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs(cues.c_str(), f);
  std::fclose(f);
  int st = 0;
  *err = journey::output_of(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=30000/1001 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -i " +
          srt + " -map 0:v -map 1:a -map 2:s -t " + std::to_string(seconds) +
          " -c:v libx264 -pix_fmt yuv420p -g 15 -keyint_min 15 -sc_threshold 0 -bf 0 -c:a aac "
          "-ac 2 -c:s mov_text " +
          file,
      &st, true);
  std::remove(srt.c_str());
  return st == 0;
}

// Every edit the camcorder offers keeps the movie's subtitle track: the
// two parts of a divide, a crop, a partial delete and a merge.
TEST(EditExtraTrackJourney, EveryPieceKeepsTheSubtitleTrack) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder::Options o;
  o.home = systest::new_dir("vireo_isoedit_extra_");
  o.card = o.home + "/card.img";
  ASSERT_TRUE(systest::sh("mkfs.fat -F 32 -C " + o.card + " 1048576 >/dev/null"));
  const journey::Card card(o.card);
  ASSERT_TRUE(systest::sh("MTOOLS_SKIP_CHECK=1 mmd -i " + card.volume() + " ::/DCIM ::/DCIM/100MEDIA"));
  for (int i = 1; i <= 3; ++i) {
    const std::string f = o.home + "/in" + std::to_string(i) + ".mp4";
    std::string err;
    ASSERT_TRUE(subtitled_movie(f, 10, &err)) << err;
    ASSERT_EQ(kinds(f), (std::vector<std::string>{"video", "audio", "subtitle"}));
    ASSERT_TRUE(card.copy_in(f, std::string(kDir) + "/IMAG000" + std::to_string(i) + ".MP4"));
  }
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    for (const char* line : {"t app edit divide D:/DCIM/100MEDIA/IMAG0001.MP4 5000 0",
                             "t app edit crop D:/DCIM/100MEDIA/IMAG0002.MP4 2000 7000",
                             "t app edit delete D:/DCIM/100MEDIA/IMAG0003.MP4 3000 6000",
                             "t app edit merge D:/DCIM/100MEDIA/IMAG0002.MP4 D:/DCIM/100MEDIA/IMAG0003.MP4"}) {
      const std::size_t from = cam.mark();
      const std::string out = cam.shell(line);
      EXPECT_NE(out.find("finished"), std::string::npos) << line << "\n" << out;
      EXPECT_TRUE(cam.wait_for("App_Rec_On_Message(BB00000", from, 10)) << cam.since(from);
      EXPECT_NE(cam.since(from).find("App_Rec_On_Message(BB000000)"), std::string::npos) << line << "\n"
                                                                                         << cam.since(from);
    }

    // What the shell refuses: an edit it does not know, a file not there.
    EXPECT_NE(cam.shell("t app edit spin " + std::string(kMovie)).find("usage: t app edit OP PATH"), std::string::npos);
    EXPECT_NE(cam.shell("t app edit divide D:/DCIM/100MEDIA/IMAG0009.MP4 1000")
                  .find("app edit: D:/DCIM/100MEDIA/IMAG0009.MP4 cannot be edited"),
              std::string::npos);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  // The divide's two parts (the second under a new name), and the crop
  // with the partial delete merged into it. Each cut falls at the IDR
  // picture at or before its mark (one every 15 pictures at 29.97 Hz): the
  // divide at picture 135, the crop keeps 45-194 and the partial delete
  // 0-74 and 165-299.
  EXPECT_EQ(card.files(kDir, "MP4"), (std::vector<std::string>{"IMAG0001.MP4", "IMAG0002.MP4", "IMAG0004.MP4"}))
      << ::testing::PrintToString(card.list(kDir));
  EXPECT_TRUE(others(card).empty()) << ::testing::PrintToString(card.list(kDir));
  const std::string source = o.home + "/in1.mp4";
  const std::vector<std::pair<std::string, int>> want = {
      {"IMAG0001.MP4", 135}, {"IMAG0004.MP4", 165}, {"IMAG0002.MP4", 150 + 210}};
  int divided_lines = 0;
  for (const auto& [m, frames] : want) {
    SCOPED_TRACE(m);
    const std::string f = o.home + "/out_" + m;
    ASSERT_TRUE(card.copy_out(std::string(kDir) + "/" + m, f));
    EXPECT_EQ(kinds(f), (std::vector<std::string>{"video", "audio", "subtitle"}));
    std::string err;
    int n = -1;
    EXPECT_TRUE(journey::decodes_to_end(f, &err, &n)) << err;
    EXPECT_EQ(n, frames);
    // The subtitle track still has its lines.
    const int lines = samples(f, "s:0");
    EXPECT_GE(lines, 10);
    if (m != "IMAG0002.MP4") divided_lines += lines;
  }
  // The divide's parts hold every line of the movie between them.
  EXPECT_EQ(divided_lines, samples(source, "s:0"));
  if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + o.home);
}

}  // namespace
