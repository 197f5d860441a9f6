// Journeys through the whole camcorder as its owner makes them, each a row
// of a table: vireo-sim driven by its keys, taps and console, the card read
// back on the PC with mtools, fsck.fat, ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// A movie of the camcorder's containers: the shell's container code, the
// file's extension and the name ffprobe gives the format.
struct Container {
  const char* name;
  unsigned code;  // the shell's `t app muxfmt` code; 0 keeps the camcorder's own (AVI)
  const char* ext;
  const char* format;  // ffprobe's format_name starts so
  const char* audio;   // ffprobe's name of the sound's codec
};

const Container kContainers[] = {
    {"avi", 0, "AVI", "avi", "adpcm_ima_wav"},
    {"mp4", 3, "MP4", "mov,mp4", "aac"},
    {"mov", 2, "MOV", "mov,mp4", "aac"},
    {"iso", 1, "MP4", "mov,mp4", "aac"},
};

void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }

class MovieJourney : public ::testing::TestWithParam<Container> {};

// A movie recorded with the record key in each container the recorder
// offers: on the card afterwards, which checks clean, it has its video and
// sound, lasts as long as it was recorded and decodes to its end.
TEST_P(MovieJourney, RecordedMovieIsWholeOnTheCard) {
  const Container& c = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (c.code != 0) {
    const std::string out = cam.shell("t app muxfmt " + std::to_string(c.code));
    ASSERT_NE(out.find("app muxfmt: format 0x" + std::to_string(c.code)), std::string::npos) << out;
  }
  cam.record(4);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", c.ext);
  ASSERT_EQ(movies.size(), 1u) << "files: " << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const std::string file = cam.home() + "/movie." + c.ext;
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[0], file));
  const journey::Probe p = journey::probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.format.rfind(c.format, 0), 0u) << p.format;
  const journey::Stream* v = p.first("video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->codec, "h264");
  const journey::Stream* a = p.first("audio");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->codec, c.audio);
  // Four seconds between the presses, and the key's own hold and the
  // recorder's start and stop around them.
  EXPECT_GT(p.duration, 3.5);
  EXPECT_LT(p.duration, 7.0);
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(file, &err)) << err;
}

INSTANTIATE_TEST_SUITE_P(Containers, MovieJourney, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<Container>& i) { return std::string(i.param.name); });

// A movie's thumbnail, set on the console (`t app thumb KIND`): a THM file
// beside the movie, or the thumbnail in the movie's own thumbnail box.
struct Thumbnail {
  const char* name;
  unsigned code;  // the shell's `t app muxfmt` code; 0 keeps the camcorder's own (AVI)
  const char* ext;
  unsigned kind;  // the shell's `t app thumb` kind
  bool beside;    // a THM file beside the movie (else in its box)
};

const Thumbnail kThumbnails[] = {
    {"avi_with_a_thm_beside_it", 0, "AVI", 1, true},
    {"mp4_with_a_thm_beside_it", 3, "MP4", 1, true},
    {"mp4_keeping_its_thumbnail_inside", 3, "MP4", 2, false},
};

void PrintTo(const Thumbnail& t, std::ostream* os) { *os << t.name; }

class ThumbnailJourney : public ::testing::TestWithParam<Thumbnail> {};

// A movie recorded with its thumbnail kind set: the card, clean, holds the
// movie whole and its thumbnail, a JPEG exiftool reads, 160 x 120, the
// movie's first picture at its shape between black strips; no photo of its
// own. Kept in the movie, the thumbnail is the JPEG of its thumbnail box
// and no THM file is left.
TEST_P(ThumbnailJourney, TheMoviesThumbnailIsItsFirstPicture) {
  const Thumbnail& t = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg", "exiftool"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (t.code != 0) {
    const std::string out = cam.shell("t app muxfmt " + std::to_string(t.code));
    ASSERT_NE(out.find("app muxfmt: format 0x" + std::to_string(t.code)), std::string::npos) << out;
  }
  const std::string set = cam.shell("t app thumb " + std::to_string(t.kind));
  ASSERT_NE(set.find("app thumb: kind " + std::to_string(t.kind) + ": 0"), std::string::npos) << set;
  cam.record(4);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> names = card.list("/DCIM/100MEDIA");
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", t.ext);
  ASSERT_EQ(movies.size(), 1u) << ::testing::PrintToString(names);
  EXPECT_TRUE(card.files("/DCIM/100MEDIA", "JPG").empty()) << ::testing::PrintToString(names);
  const std::vector<std::string> thms = card.files("/DCIM/100MEDIA", "THM");
  const std::string movie = cam.home() + "/movie." + t.ext, thm = cam.home() + "/movie.THM";
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[0], movie));
  std::string err;
  EXPECT_TRUE(journey::decodes_to_end(movie, &err)) << err;
  if (t.beside) {
    ASSERT_EQ(thms.size(), 1u) << ::testing::PrintToString(names);
    EXPECT_EQ(thms[0], movies[0].substr(0, movies[0].rfind('.')) + ".THM");
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + thms[0], thm));
  } else {
    EXPECT_TRUE(thms.empty()) << ::testing::PrintToString(names);
    // The box: its header, the tag ".THM" (UTF-16LE), the size, the JPEG.
    const std::string b = systest::read_file(movie);
    const std::size_t at = b.find("\xa9thm");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(b.substr(at + 4, 8), std::string(".\0T\0H\0M\0", 8));
    const std::size_t size = std::size_t(uint8_t(b[at + 12])) << 24 | std::size_t(uint8_t(b[at + 13])) << 16 |
                             std::size_t(uint8_t(b[at + 14])) << 8 | uint8_t(b[at + 15]);
    ASSERT_LT(at + 16 + size, b.size());
    std::ofstream(thm, std::ios::binary) << b.substr(at + 16, size);
  }
  EXPECT_EQ(journey::exif(thm, "MIMEType"), "image/jpeg");
  EXPECT_EQ(journey::exif(thm, "ImageWidth"), "160");
  EXPECT_EQ(journey::exif(thm, "ImageHeight"), "120");
  // The picture's rows of the thumbnail (in the middle, from an even row)
  // against the movie's first picture at that size.
  const journey::Probe p = journey::probe(movie);
  ASSERT_TRUE(p.ok) << p.error;
  const journey::Stream* v = p.first("video");
  ASSERT_NE(v, nullptr);
  ASSERT_GT(v->width, 0u);
  const unsigned rows = std::min(120u, 160u * v->height / v->width), top = (120 - rows) / 2 & ~1u;
  const journey::Screen shown = journey::picture_of(thm, 160, 120);
  ASSERT_EQ(shown.rgb.size(), 160u * 120 * 3);
  const journey::Screen first = journey::picture_of(movie, 160, rows);
  ASSERT_EQ(first.rgb.size(), 160u * rows * 3);
  journey::Screen framed = shown;
  std::copy(first.rgb.begin(), first.rgb.end(), framed.rgb.begin() + std::ptrdiff_t(top) * 160 * 3);
  const double db = journey::psnr(shown, framed, {0, top, 160, rows});
  EXPECT_GT(db, 24.0) << "the thumbnail is not the movie's first picture";
  std::printf("[ thumbnail ] %s: %.1f dB to the first picture\n", t.name, db);
  if (top >= 4) {
    EXPECT_LT(journey::mean_level(shown, {0, 0, 160, top - 2}), 24) << "the strip above is black";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThumbnailJourney, ::testing::ValuesIn(kThumbnails),
                         [](const ::testing::TestParamInfo<Thumbnail>& i) { return std::string(i.param.name); });

// What the LCD shows at a step of a journey.
enum class Look {
  kAny,
  kPreview,        // the record screen's live picture
  kChooserMovies,  // the playback chooser with its movie half in focus
  kChooserPhotos,  // ... its photo half
  kPicture,        // a movie's or a photo's picture (not a black screen)
};

// One step: what the owner does, the console's text that shows it was
// taken ("" none), and what the LCD shows then.
struct Step {
  const char* action;  // a key's name; "movie" records one of 3 s; "photo" takes one
  const char* shows;
  Look look;
};

struct Journey {
  const char* name;
  unsigned container;  // the shell's `t app muxfmt` code, 0 the camcorder's own
  std::vector<Step> steps;
  unsigned movies, photos;  // on the card at the end
};

void PrintTo(const Journey& j, std::ostream* os) { *os << j.name; }

// The chooser's background picture of the language folder, as the LCD
// shows it (960 x 240).
journey::Screen chooser_picture(const char* half) {
  return journey::picture_of(std::string(VIREO_SOURCE_DIR) + "/gui/demoapp/romfs/english/app_pb_main_" + half + ".jpg",
                             960, 240);
}

void expect_look(const journey::Screen& s, Look look, const std::string& where) {
  if (look == Look::kAny) return;
  ASSERT_EQ(s.w, 960u) << where;
  ASSERT_EQ(s.h, 240u) << where;
  // The video plane between the icons of the top row and the buttons.
  const journey::Rect middle{120, 70, 720, 100};
  switch (look) {
    case Look::kPreview:
    case Look::kPicture: EXPECT_GT(journey::mean_level(s, middle), 40) << where << ": a black screen"; break;
    case Look::kChooserMovies:
    case Look::kChooserPhotos: {
      // Above the return button.
      const journey::Rect top{0, 0, 960, 170};
      const double movies = journey::psnr(s, chooser_picture("video"), top);
      const double photos = journey::psnr(s, chooser_picture("photo"), top);
      const double chosen = look == Look::kChooserMovies ? movies : photos;
      const double other = look == Look::kChooserMovies ? photos : movies;
      EXPECT_GT(chosen, 24.0) << where << ": not the chooser's background";
      EXPECT_GT(chosen, other + 3) << where << ": the other half is in focus";
      break;
    }
    case Look::kAny: break;
  }
}

class KeyJourney : public ::testing::TestWithParam<Journey> {};

// Journeys into playback and out of it with the keys: each step is taken
// (the console shows it) and leaves the LCD as the owner expects; at the
// end the card checks clean and holds what was shot, each movie whole.
TEST_P(KeyJourney, TheKeysTakeTheOwnerThere) {
  const Journey& j = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg", "exiftool"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (j.container != 0) {
    const std::string out = cam.shell("t app muxfmt " + std::to_string(j.container));
    ASSERT_NE(out.find("app muxfmt: format 0x"), std::string::npos) << out;
  }
  for (std::size_t i = 0; i < j.steps.size(); ++i) {
    const Step& st = j.steps[i];
    const std::string where = "step " + std::to_string(i + 1) + " (" + st.action + ")";
    const std::size_t from = cam.mark();
    if (std::string(st.action) == "movie")
      cam.record(3);
    else if (std::string(st.action) == "photo")
      cam.photo();
    else
      cam.key(st.action, 1.0);
    if (*st.shows) {
      ASSERT_TRUE(cam.wait_for(st.shows, from, 20)) << where << ": no " << st.shows << "\n" << cam.since(from);
    }
    cam.run_for(2);  // what the step draws (a background, a picture) is on the LCD
    expect_look(cam.screen(0), st.look, where);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  std::vector<std::string> movies;
  for (const char* ext : {"AVI", "MP4", "MOV"})
    for (const std::string& m : card.files("/DCIM/100MEDIA", ext)) movies.push_back(m);
  EXPECT_EQ(movies.size(), j.movies) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  for (const std::string& m : movies) {
    const std::string file = cam.home() + "/" + m;
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + m, file)) << m;
    const journey::Probe p = journey::probe(file);
    EXPECT_TRUE(p.ok) << m << ": " << p.error;
    EXPECT_GT(p.duration, 2.5) << m;
    EXPECT_LT(p.duration, 6.0) << m;
    std::string err;
    EXPECT_TRUE(journey::decodes_to_end(file, &err)) << m << ": " << err;
  }
  const std::vector<std::string> photos = card.files("/DCIM/100MEDIA", "JPG");
  EXPECT_EQ(photos.size(), j.photos) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  for (const std::string& ph : photos) {
    const std::string file = cam.home() + "/" + ph;
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + ph, file)) << ph;
    EXPECT_EQ(journey::exif(file, "ImageWidth"), "2592") << ph;
    EXPECT_EQ(journey::exif(file, "ImageHeight"), "1944") << ph;
  }
}

constexpr unsigned kMp4 = 3;

const Journey kKeyJourneys[] = {
    {"record_play_key_to_the_chooser_and_back",
     0,
     {{"RECPLAY", "App_PB_Main_Start()", Look::kChooserMovies},
      {"RECPLAY", "App_Rec_On_Mode_Preview()", Look::kPreview},
      {"movie", "", Look::kPreview}},
     1,
     0},
    {"mode_key_of_the_remote_to_the_chooser_and_back",
     0,
     {{"MODE", "App_PB_Main_Start()", Look::kChooserMovies}, {"MODE", "App_Rec_On_Mode_Preview()", Look::kPreview}},
     0,
     0},
    {"the_choosers_playback_key_back_to_recording",
     0,
     {{"RECPLAY", "App_PB_Main_Start()", Look::kChooserMovies},
      {"KEY_1B", "App_Rec_On_Mode_Preview()", Look::kPreview},
      {"movie", "", Look::kPreview}},
     1,
     0},
    {"the_last_movie_plays_and_the_playback_key_climbs_back",
     kMp4,
     {{"movie", "", Look::kPreview},
      {"RECPLAY", "PB_Video_On_Message_EOS", Look::kPicture},
      {"KEY_1B", "App_PB_Main_Start()", Look::kChooserMovies},
      {"ENTER", "PB_Video_Start()", Look::kPicture},
      {"KEY_1B", "App_PB_Main_Start()", Look::kChooserMovies},
      {"KEY_1B", "App_Rec_On_Mode_Preview()", Look::kPreview},
      {"movie", "", Look::kPreview}},
     2,
     0},
    {"the_record_play_key_during_a_recording_ends_it_and_plays_it",
     kMp4,
     {{"RECORD", "created", Look::kAny},
      {"RECPLAY", "PB_Video_Func_FileOpen_Play(nMode= 0)", Look::kAny},
      {"RECPLAY", "App_Rec_On_Mode_Preview()", Look::kPreview}},
     1,
     0},
    {"photos_with_none_on_the_card_back_to_a_live_preview",
     0,
     {{"RECPLAY", "App_PB_Main_Start()", Look::kChooserMovies},
      {"RIGHT", "App_PB_Main_On_Button_Right", Look::kChooserPhotos},
      {"ENTER", "App_Rec_On_Mode_Preview()", Look::kPreview},
      {"RECPLAY", "App_PB_Main_Start()", Look::kChooserMovies},
      {"RECPLAY", "App_Rec_On_Mode_Preview()", Look::kPreview}},
     0,
     0},
    {"photos_taken_browsed_and_shown",
     0,
     {{"photo", "", Look::kPreview},
      {"photo", "", Look::kPreview},
      {"RECPLAY", "PB_Image_On_Message_JPEG_OPEN_COMPLETE()", Look::kPicture},
      {"LEFT", "PB_Image_On_Message_JPEG_OPEN_COMPLETE()", Look::kPicture},
      {"KEY_1B", "App_PB_Main_Start()", Look::kChooserPhotos},
      {"ENTER", "PB_Image_On_Message_JPEG_OPEN_COMPLETE()", Look::kPicture},
      {"RECPLAY", "App_Rec_On_Mode_Preview()", Look::kPreview}},
     0,
     2},
    {"the_menu_entered_and_left",
     0,
     {{"KEY_1B", "App_Menu_Start()", Look::kAny},
      {"KEY_1B", "App_Rec_Start()", Look::kPreview},
      {"movie", "", Look::kPreview}},
     1,
     0},
};

INSTANTIATE_TEST_SUITE_P(Journeys, KeyJourney, ::testing::ValuesIn(kKeyJourneys),
                         [](const ::testing::TestParamInfo<Journey>& i) { return std::string(i.param.name); });

// Waits for the console's text after `from` for at most `seconds` of
// virtual time: the virtual time it showed at (-1 when it did not).
double shown_at(Camcorder& cam, const std::string& text, std::size_t from, double seconds) {
  if (!cam.wait_for(text, from, seconds)) return -1;
  return cam.now();
}

// A movie recorded in each container, then the record/play key: the
// movie screen plays it at once to its end (within 5 % of its length in
// virtual time, its picture on the LCD meanwhile), the Playback key climbs
// back through the chooser to the live preview, and the card holds the
// movie whole.
TEST_P(MovieJourney, RecordedMoviePlaysToItsEndAndTheKeysComeBack) {
  const Container& c = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  if (c.code != 0) {
    const std::string out = cam.shell("t app muxfmt " + std::to_string(c.code));
    ASSERT_NE(out.find("app muxfmt: format 0x" + std::to_string(c.code)), std::string::npos) << out;
  }
  cam.record(4);
  const std::size_t from = cam.mark();
  cam.key("RECPLAY", 0);
  const double start = shown_at(cam, "PB_Video_Func_FileOpen_Play(nMode= 0)", from, 10);
  ASSERT_GE(start, 0) << cam.since(from);
  cam.run_for(1.5);
  const journey::Screen playing = cam.screen(0);
  const double end = shown_at(cam, "PB_Video_On_Message_EOS", from, 30);
  ASSERT_GE(end, 0) << "the movie never ended\n" << cam.since(from);
  expect_look(playing, Look::kPicture, "while it plays");
  const std::size_t back = cam.mark();
  cam.key("KEY_1B", 1);
  ASSERT_TRUE(cam.wait_for("App_PB_Main_Start()", back, 10)) << cam.since(back);
  cam.run_for(2);
  expect_look(cam.screen(0), Look::kChooserMovies, "the chooser");
  const std::size_t rec = cam.mark();
  cam.key("KEY_1B", 1);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", rec, 10)) << cam.since(rec);
  cam.run_for(1);
  expect_look(cam.screen(0), Look::kPreview, "back in the record screen");
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", c.ext);
  ASSERT_EQ(movies.size(), 1u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const std::string file = cam.home() + "/movie." + c.ext;
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[0], file));
  const journey::Probe p = journey::probe(file);
  ASSERT_TRUE(p.ok) << p.error;
  const double played = end - start;
  // Start and end are read off the console by polling the camcorder's
  // clock, each up to a few tenths of a second late on a loaded machine.
  const double bound = 0.05 * p.duration + 0.3;
  EXPECT_NEAR(played, p.duration, bound) << "played for " << played << " s";
}

}  // namespace
