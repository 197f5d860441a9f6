// Journeys of AVCHD edits. The owner records an AVCHD movie (.MTS with its
// clip information .IFO; the shell's `t app muxfmt 0x1002`) and divides it
// at the shell (`t app edit divide`): the card then holds two clips, each
// with its clip information, that ffprobe lists and ffmpeg decodes to
// their ends, with every picture of the movie once between them, and
// fsck.fat is clean. A divide cut off by the power at one of its card
// writes (the simulator's `power cut at-write N`) leaves, after the next
// power-on, the movie as it was (byte for byte) or the whole divide, with
// no temporary file left. A crop, a partial delete or a merge of the
// clip is reported as failed and leaves the card as it was. A movie the
// camcorder split into segment files (`t app split`) divided in its second
// segment: its later segments follow the second part as the segments of
// its new movie, also after a cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

const char* const kDir = "/DCIM/100MEDIA";
const char* const kMovie = "D:/DCIM/100MEDIA/IMAG0001.MTS";

int pictures(const std::string& file) {
  int st = 0;
  const std::string n = journey::output_of(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + file,
      &st);
  return st == 0 && !n.empty() ? std::atoi(n.c_str()) : -1;
}

// The recorded card (an AVCHD movie of 6 s), built once for every row.
struct Recorded {
  std::string dir, card, movie, clpi;
  int pictures = 0;
  std::string error;
  ~Recorded() {
    if (!dir.empty() && std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + dir);
  }
};

void record_movie(Recorded* out) {
  out->dir = systest::new_dir("vireo_avchdedit_");
  Camcorder cam;
  if (!cam.ready()) {
    out->error = "no preview: " + cam.tail();
    return;
  }
  const std::string fmt = cam.shell("t app muxfmt 0x1002");
  if (fmt.find("app muxfmt: format") == std::string::npos) {
    out->error = fmt;
    return;
  }
  const std::string rec = cam.record(6);
  if (cam.quit() != 0) {
    out->error = "quit: " + cam.tail();
    return;
  }
  out->card = out->dir + "/recorded.img";
  out->movie = out->dir + "/IMAG0001.MTS";
  out->clpi = out->dir + "/IMAG0001.IFO";
  if (!systest::sh("cp --sparse=always " + cam.card().image() + " " + out->card) ||
      !cam.card().copy_out(std::string(kDir) + "/IMAG0001.MTS", out->movie) ||
      !cam.card().copy_out(std::string(kDir) + "/IMAG0001.IFO", out->clpi)) {
    out->error = "no movie on the card: " + rec + " " + ::testing::PrintToString(cam.card().list(kDir));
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

std::string card_copy(const std::string& home, const std::string& name) {
  const std::string img = home + "/" + name;
  return systest::sh("cp --sparse=always " + recorded().card + " " + img) ? img : "";
}

// Names of the movie folder that are neither clips nor clip information.
std::vector<std::string> others(const journey::Card& card) {
  std::vector<std::string> out;
  for (const std::string& n : card.list(kDir)) {
    const std::string x = n.size() > 4 ? n.substr(n.size() - 4) : n;
    if (x != ".MTS" && x != ".IFO") out.push_back(n);
  }
  return out;
}

// The clips of the card with their pictures, each with its clip
// information and decoded to its end ("" when so).
using Clips = std::vector<std::pair<std::string, int>>;
std::string clips_of(const journey::Card& card, const std::string& scratch, Clips* out) {
  out->clear();
  const std::vector<std::string> ifo = card.files(kDir, "IFO");
  for (const std::string& m : card.files(kDir, "MTS")) {
    const std::string f = scratch + "/" + m;
    if (!card.copy_out(std::string(kDir) + "/" + m, f)) return "cannot copy " + m + " out";
    const std::string base = m.substr(0, m.rfind('.'));
    if (std::find(ifo.begin(), ifo.end(), base + ".IFO") == ifo.end()) return m + " has no clip information";
    if (systest::read_file(f).size() % 6144 != 0) return m + " is not whole 6144-byte units";
    std::string err;
    int n = -1;
    if (!journey::decodes_to_end(f, &err, &n)) return m + " does not decode: " + err;
    out->push_back({m, n});
  }
  if (ifo.size() != out->size()) return "clip information without its clip: " + ::testing::PrintToString(ifo);
  return "";
}

// Runs the divide at mark_ms on a running camcorder with the power cut at
// write `at` (0: no cut); the card's writes it took when it ran to its end.
long run_divide(Camcorder& cam, long at, std::string* why, long mark_ms = 3000) {
  const std::string before = cam.control("card writes");
  if (at > 0 && !cam.ok("power cut at-write " + std::to_string(at))) {
    *why = "cannot arm the cut";
    return -1;
  }
  const std::size_t from = cam.mark();
  cam.type(std::string("t app edit divide ") + kMovie + " " + std::to_string(mark_ms) + " 0\r");
  const std::string end = at > 0 ? std::string("the power was cut at the card's write") : "app edit: divide finished";
  if (!cam.wait_for(end, from, 120)) {
    *why = "no '" + end + "': " + cam.since(from);
    return -1;
  }
  if (at > 0) return 0;
  if (!cam.wait_for("App_Rec_On_Message(BB00000", from, 10) ||
      cam.since(from).find("App_Rec_On_Message(BB000000)") == std::string::npos) {
    *why = "the divide did not succeed: " + cam.since(from);
    return -1;
  }
  const std::string after = cam.control("card writes");
  return std::atol(after.c_str() + 3) - std::atol(before.c_str() + 3);
}

struct Whole {
  long writes = -1;
  Clips clips;
  std::string error;
};
const Whole& whole() {
  static Whole w;
  static bool done = false;
  if (done) return w;
  done = true;
  const std::string dir = systest::new_dir("vireo_avchdedit_whole_");
  Camcorder::Options o;
  o.card = card_copy(dir, "whole.img");
  {
    Camcorder cam(o);
    if (!cam.ready()) {
      w.error = "no preview: " + cam.tail();
    } else {
      w.writes = run_divide(cam, 0, &w.error);
      cam.quit();
    }
  }
  const journey::Card card(o.card);
  std::string report;
  if (w.error.empty() && !card.fsck_clean(&report)) w.error = "fsck.fat: " + report;
  if (w.error.empty() && !others(card).empty()) w.error = "left: " + ::testing::PrintToString(others(card));
  if (w.error.empty()) w.error = clips_of(card, dir, &w.clips);
  systest::sh("rm -rf " + dir);
  return w;
}

TEST(AvchdDivideJourney, TwoClipsWithTheirClipInformationPlayEveryPictureOnce) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  const Recorded& r = recorded();
  ASSERT_EQ(r.error, "");
  ASSERT_GT(r.pictures, 150);
  const Whole& w = whole();
  ASSERT_EQ(w.error, "");
  ASSERT_EQ(w.clips.size(), 2u) << ::testing::PrintToString(w.clips);
  EXPECT_EQ(w.clips[0].first, "IMAG0001.MTS") << "the first part keeps the movie's name";
  EXPECT_EQ(w.clips[0].second + w.clips[1].second, r.pictures) << ::testing::PrintToString(w.clips);
  // Divided at the IDR picture at or before 3 s.
  EXPECT_LE(w.clips[0].second, 90);
  EXPECT_GE(w.clips[0].second, 30);
}

// The files of a folder of the card with their bytes (copied to scratch).
std::map<std::string, std::string> folder_bytes(const journey::Card& card, const std::string& dir,
                                                const std::string& scratch) {
  std::map<std::string, std::string> out;
  for (const std::string& n : card.list(dir, true)) {
    const std::string f = scratch + "/" + n;
    if (card.copy_out(dir + "/" + n, f)) out[n] = systest::read_file(f);
  }
  return out;
}

// The camcorder divides an AVCHD clip but neither crops it, deletes a part
// of it nor merges it: each of those asked at the shell is reported as
// failed (the editor's failure message, never its done) and the card is
// as it was: the movie folder (the clip and its clip information) and the
// playlist folder MISC byte for byte, no other file, fsck.fat clean.
TEST(AvchdEditJourney, CropPartialDeleteAndMergeOfAClipFailAndLeaveTheCardAsItWas) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat"}), "");
  const Recorded& r = recorded();
  ASSERT_EQ(r.error, "");
  const std::string dir = systest::new_dir("vireo_avchdedit_refused_");
  Camcorder::Options o;
  o.card = card_copy(dir, "refused.img");
  ASSERT_FALSE(o.card.empty());
  const std::string before_dir = dir + "/before", after_dir = dir + "/after";
  ASSERT_TRUE(systest::sh("mkdir -p " + before_dir + " " + after_dir));
  const journey::Card card(o.card);
  const auto movies = folder_bytes(card, kDir, before_dir);
  const auto misc = folder_bytes(card, "/MISC", before_dir);
  ASSERT_EQ(movies.count("IMAG0001.MTS") + movies.count("IMAG0001.IFO"), 2u)
      << ::testing::PrintToString(card.list(kDir));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    const struct {
      const char* op;
      std::string args;
    } rows[] = {
        {"crop", std::string(kMovie) + " 1000 4000"},
        {"delete", std::string(kMovie) + " 1000 4000"},
        {"merge", std::string(kMovie) + " " + kMovie},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.op);
      const std::size_t from = cam.mark();
      cam.type(std::string("t app edit ") + row.op + " " + row.args + "\r");
      ASSERT_TRUE(cam.wait_for(std::string("app edit: ") + row.op + " failed", from, 120)) << cam.since(from);
      ASSERT_TRUE(cam.wait_for("App_Rec_On_Message(BB00000", from, 10)) << cam.since(from);
      const std::string said = cam.since(from);
      EXPECT_EQ(said.find("finished"), std::string::npos) << "the shell said it finished: " << said;
      EXPECT_NE(said.find("App_Rec_On_Message(BB000001)"), std::string::npos) << said;
      EXPECT_EQ(said.find("App_Rec_On_Message(BB000000)"), std::string::npos) << "reported as done: " << said;
    }
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  EXPECT_TRUE(folder_bytes(card, kDir, after_dir) == movies) << ::testing::PrintToString(card.list(kDir));
  EXPECT_TRUE(folder_bytes(card, "/MISC", after_dir) == misc) << ::testing::PrintToString(card.list("/MISC"));
  if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + dir);
}

class AvchdDivideCutJourney : public ::testing::TestWithParam<double> {};

// The power cut at a share of the divide's writes, then the next power-on.
TEST_P(AvchdDivideCutJourney, TheNextStartLeavesTheMovieAsItWasOrTheWholeDivide) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  ASSERT_EQ(recorded().error, "");
  const Whole& w = whole();
  ASSERT_EQ(w.error, "");
  ASSERT_GT(w.writes, 2);
  const long at = std::max(1L, std::min(w.writes, std::lround(GetParam() * double(w.writes))));
  Camcorder::Options o;
  o.home = systest::new_dir("vireo_avchdedit_run_");
  o.card = card_copy(o.home, "first.img");
  ASSERT_FALSE(o.card.empty());
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    std::string why;
    ASSERT_EQ(run_divide(cam, at, &why), 0) << why;
    const std::size_t from = cam.mark();
    ASSERT_TRUE(cam.ok("power on"));
    ASSERT_TRUE(cam.ready(60, from)) << cam.since(from);
    ASSERT_TRUE(cam.wait_for("[card insert done]", from, 60)) << cam.since(from);
    cam.run_for(1);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  const journey::Card card(o.card);
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  EXPECT_TRUE(others(card).empty()) << ::testing::PrintToString(others(card));
  bool as_it_was = false;
  if (card.files(kDir, "MTS") == std::vector<std::string>{"IMAG0001.MTS"}) {
    const std::string f = o.home + "/after.MTS", c = o.home + "/after.IFO";
    ASSERT_TRUE(card.copy_out(std::string(kDir) + "/IMAG0001.MTS", f));
    ASSERT_TRUE(card.copy_out(std::string(kDir) + "/IMAG0001.IFO", c));
    as_it_was = systest::read_file(f) == systest::read_file(recorded().movie) &&
                systest::read_file(c) == systest::read_file(recorded().clpi);
  }
  if (!as_it_was) {
    Clips found;
    EXPECT_EQ(clips_of(card, o.home, &found), "");
    EXPECT_EQ(found, w.clips) << "neither the movie as it was nor the whole divide";
  }
  std::printf("[ cut ] divide: write %ld of %ld: %s\n", at, w.writes, as_it_was ? "the movie as it was" : "divided");
  if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + o.home);
}

// ---- a movie split into segment files ----

// A movie long enough for the camcorder to split it into segment files
// (the shell's `t app split`, small for a short movie), recorded once: the
// card, the segments in order (segment j of IMAG0001 is IMjj0001) with
// their bytes and pictures, and the mark of the divide: 100 pictures into
// the second segment, past its first IDR period.
struct Split {
  std::string dir, card, error;
  std::vector<std::string> segs;
  std::map<std::string, std::string> bytes;
  std::vector<int> pics;
  long mark_ms = 0;
  ~Split() {
    if (!dir.empty() && std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + dir);
  }
};
void record_split(Split* out) {
  out->dir = systest::new_dir("vireo_avchdedit_split_");
  Camcorder cam;
  if (!cam.ready()) {
    out->error = "no preview: " + cam.tail();
    return;
  }
  const std::string fmt = cam.shell("t app muxfmt 0x1002");
  const std::string split = cam.shell("t app split 2 10");
  if (fmt.find("app muxfmt: format") == std::string::npos || split.find("at 10 MiB: 0") == std::string::npos) {
    out->error = fmt + split;
    return;
  }
  const std::string rec = cam.record(16);
  if (rec.find("@@Autosplit") == std::string::npos) {
    out->error = "no split: " + rec;
    return;
  }
  if (cam.quit() != 0) {
    out->error = "quit: " + cam.tail();
    return;
  }
  out->card = out->dir + "/split.img";
  if (!systest::sh("cp --sparse=always " + cam.card().image() + " " + out->card)) {
    out->error = "no card";
    return;
  }
  const std::vector<std::string> all = cam.card().files(kDir, "MTS");
  for (int j = 0; j < 100; ++j) {
    const std::string n = j == 0 ? "IMAG0001" : "IM" + std::string(1, char('0' + j / 10)) + char('0' + j % 10) + "0001";
    if (std::find(all.begin(), all.end(), n + ".MTS") == all.end()) break;
    out->segs.push_back(n);
    for (const std::string x : {".MTS", ".IFO"}) {
      const std::string f = out->dir + "/" + n + x;
      if (!cam.card().copy_out(std::string(kDir) + "/" + n + x, f)) {
        out->error = "cannot copy " + n + x + " out";
        return;
      }
      out->bytes[n + x] = systest::read_file(f);
      if (x == ".MTS") out->pics.push_back(pictures(f));
    }
  }
  if (out->segs.size() < 3 || out->segs.size() != all.size() || out->pics[1] < 120) {
    out->error = "not a movie of three or more segments: " + ::testing::PrintToString(cam.card().list(kDir)) +
                 ::testing::PrintToString(out->pics);
    return;
  }
  out->mark_ms = std::lround((out->pics[0] + 100) * 1001.0 / 30);
}
const Split& split() {
  static Split s;
  static const bool made = (record_split(&s), true);
  (void)made;
  return s;
}

// The segment files of the card as they were recorded.
bool split_as_it_was(const journey::Card& card, const std::string& scratch) {
  const Split& sp = split();
  if (card.files(kDir, "MTS").size() != sp.segs.size()) return false;
  for (const std::string& n : sp.segs)
    for (const std::string x : {".MTS", ".IFO"}) {
      const std::string f = scratch + "/was_" + n + x;
      if (!card.copy_out(std::string(kDir) + "/" + n + x, f) || systest::read_file(f) != sp.bytes.at(n + x))
        return false;
    }
  return true;
}

// The whole divide of the split movie, once: first a divide refused at
// once (a mark before the first IDR picture after the movie's start),
// which the shell must hear of; then the divide at the mark.
struct SplitWhole {
  long writes = -1;
  Clips clips;
  std::string error, refused, card, log, dir;
  ~SplitWhole() {
    if (!dir.empty() && std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + dir);
  }
};
const SplitWhole& split_whole() {
  static SplitWhole w;
  static bool done = false;
  if (done) return w;
  done = true;
  w.dir = systest::new_dir("vireo_avchdedit_split_whole_");
  const std::string& dir = w.dir;
  Camcorder::Options o;
  o.card = dir + "/whole.img";
  w.card = o.card;
  if (!systest::sh("cp --sparse=always " + split().card + " " + o.card)) {
    w.error = "no card";
    return w;
  }
  {
    Camcorder cam(o);
    if (!cam.ready()) {
      w.error = "no preview: " + cam.tail();
    } else {
      const std::size_t from = cam.mark();
      cam.type(std::string("t app edit divide ") + kMovie + " 100 0\r");
      if (!cam.wait_for("app edit: divide failed", from, 60)) w.error = "the shell hung: " + cam.since(from);
      w.refused = cam.since(from);
      const std::size_t at = cam.mark();
      if (w.error.empty()) w.writes = run_divide(cam, 0, &w.error, split().mark_ms);
      w.log = cam.since(at);
      cam.quit();
    }
  }
  const journey::Card card(o.card);
  std::string report;
  if (w.error.empty() && !card.fsck_clean(&report)) w.error = "fsck.fat: " + report;
  if (w.error.empty() && !others(card).empty()) w.error = "left: " + ::testing::PrintToString(others(card));
  if (w.error.empty()) w.error = clips_of(card, dir, &w.clips);
  return w;
}

// The owner divides the split movie in its second segment: the segment
// before it stays, the divided one keeps its names for its first part, the
// second part becomes a new movie, and the later segments follow that
// movie as its segments, byte for byte what they were with their clip
// information; every clip still plays to its end, every picture once, and
// no segment is left under its old name.
TEST(AvchdDivideJourney, TheLaterSegmentsOfASplitMovieFollowTheSecondPart) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  const Split& sp = split();
  ASSERT_EQ(sp.error, "");
  const SplitWhole& w = split_whole();
  ASSERT_EQ(w.error, "") << w.log;
  EXPECT_NE(w.refused.find("Mark_A < 1st IDR"), std::string::npos) << w.refused;
  EXPECT_EQ(w.refused.find("divide finished"), std::string::npos) << "a refused divide said it finished: " << w.refused;
  const std::vector<std::string>& segs = sp.segs;
  const std::size_t h = 1;
  ASSERT_EQ(w.clips.size(), segs.size() + 1) << ::testing::PrintToString(w.clips) << "\n" << w.log;
  int before = 0, after = 0;
  for (int p : sp.pics) before += p;
  for (const auto& c : w.clips) after += c.second;
  EXPECT_EQ(after, before) << ::testing::PrintToString(w.clips);
  std::vector<std::string> names;
  for (const auto& c : w.clips) names.push_back(c.first.substr(0, c.first.rfind('.')));
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  const journey::Card card(w.card);
  const std::string scratch = systest::new_dir("vireo_avchdedit_split_check_");
  // The segment before the divided one as it was; the divided one under its
  // names (its first part).
  ASSERT_TRUE(has(segs[0]) && has(segs[h])) << ::testing::PrintToString(names);
  ASSERT_TRUE(card.copy_out(std::string(kDir) + "/" + segs[0] + ".MTS", scratch + "/first.MTS"));
  EXPECT_TRUE(systest::read_file(scratch + "/first.MTS") == sp.bytes.at(segs[0] + ".MTS"));
  // The new movie: the one main name (IMAG....) that is not the movie's.
  std::string second;
  for (const std::string& n : names)
    if (n.substr(0, 4) == "IMAG" && n != "IMAG0001") second = n;
  ASSERT_FALSE(second.empty()) << ::testing::PrintToString(names);
  for (std::size_t j = h + 1; j < segs.size(); ++j) {
    std::string now = second;
    now[2] = char('0' + (j - h) / 10);
    now[3] = char('0' + (j - h) % 10);
    SCOPED_TRACE(segs[j] + " -> " + now);
    EXPECT_FALSE(has(segs[j])) << "the old name stayed";
    ASSERT_TRUE(has(now)) << ::testing::PrintToString(names);
    for (const std::string x : {".MTS", ".IFO"}) {
      const std::string f = scratch + "/after_" + now + x;
      ASSERT_TRUE(card.copy_out(std::string(kDir) + "/" + now + x, f));
      EXPECT_TRUE(systest::read_file(f) == sp.bytes.at(segs[j] + x)) << x << " changed";
    }
  }
  std::printf("[ split ] %zu segments, divided in segment %zu in %ld writes: %s\n", segs.size(), h, w.writes,
              ::testing::PrintToString(w.clips).c_str());
  if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + scratch);
}

class AvchdSplitDivideCutJourney : public ::testing::TestWithParam<double> {};

// The power cut at a share of the split movie's divide's writes (the
// renames of the later segments come at its end), then the next power-on.
TEST_P(AvchdSplitDivideCutJourney, TheNextStartLeavesTheMovieAsItWasOrTheWholeDivide) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  ASSERT_EQ(split().error, "");
  const SplitWhole& w = split_whole();
  ASSERT_EQ(w.error, "");
  ASSERT_GT(w.writes, 2);
  // A share of the writes, or (below 0) a write counted from the last: the
  // renames are the last few.
  const double p = GetParam();
  const long at =
      std::max(1L, std::min(w.writes, p < 0 ? w.writes + std::lround(p) + 1 : std::lround(p * double(w.writes))));
  Camcorder::Options o;
  o.home = systest::new_dir("vireo_avchdedit_split_run_");
  o.card = o.home + "/first.img";
  ASSERT_TRUE(systest::sh("cp --sparse=always " + split().card + " " + o.card));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    std::string why;
    ASSERT_EQ(run_divide(cam, at, &why, split().mark_ms), 0) << why;
    const std::size_t from = cam.mark();
    ASSERT_TRUE(cam.ok("power on"));
    ASSERT_TRUE(cam.ready(60, from)) << cam.since(from);
    ASSERT_TRUE(cam.wait_for("[card insert done]", from, 60)) << cam.since(from);
    cam.run_for(1);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  const journey::Card card(o.card);
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  EXPECT_TRUE(others(card).empty()) << ::testing::PrintToString(others(card));
  const bool as_it_was = split_as_it_was(card, o.home);
  if (!as_it_was) {
    Clips found;
    EXPECT_EQ(clips_of(card, o.home, &found), "");
    EXPECT_EQ(found, w.clips) << "neither the movie as it was nor the whole divide";
  }
  std::printf("[ cut ] split divide: write %ld of %ld: %s\n", at, w.writes,
              as_it_was ? "the movie as it was" : "divided");
  if (std::getenv("VIREO_JOURNEY_KEEP") == nullptr) systest::sh("rm -rf " + o.home);
}

INSTANTIATE_TEST_SUITE_P(Cuts, AvchdSplitDivideCutJourney, ::testing::Values(0.5, -2, -1),
                         [](const ::testing::TestParamInfo<double>& i) {
                           return i.param < 0 ? "at_last_" + std::to_string(static_cast<int>(-i.param))
                                              : "at_" + std::to_string(static_cast<int>(i.param * 100)) + "pc";
                         });

INSTANTIATE_TEST_SUITE_P(Cuts, AvchdDivideCutJourney, ::testing::Values(0.05, 0.5, 0.95),
                         [](const ::testing::TestParamInfo<double>& i) {
                           return "at_" + std::to_string(static_cast<int>(i.param * 100)) + "pc";
                         });

}  // namespace
