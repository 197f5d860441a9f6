// Movies and photos while recording on the camcorder, read back on the PC:
// a recording split into several files (the shell's `t app split`, as the
// camcorder's own 3750 MiB split but small enough for a short movie) keeps
// every audio frame across its files, and a photo taken during a
// recording (the full press) describes its picture: EXIF size and
// compression of the 1920 x 1080 picture itself, and a thumbnail that
// shows the 16:9 picture at its own shape, black above and below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// A split recording: the shell's split mode and size, the recording time.
struct SplitRow {
  const char* name;
  unsigned mode;  // 2: the next file goes on, 3: independent files
  unsigned mib;
  double seconds;
};
class SplitJourney : public ::testing::TestWithParam<SplitRow> {};

// ffprobe's duration of one stream of a file (-1 when none); audio as the
// samples the file holds (its edit list aside).
double stream_duration(const std::string& file, const char* which) {
  int st = 0;
  const std::string out = journey::output_of(std::string("ffprobe -v error -ignore_editlist 1 -select_streams ") +
                                                 which + " -show_entries stream=duration -of csv=p=0 " + file,
                                             &st);
  if (st != 0 || out.empty()) return -1;
  return std::strtod(out.c_str(), nullptr);
}

// The AAC frames of a file's sound, as ffprobe counts its packets (-1 when
// it has none).
long audio_frames(const std::string& file) {
  int st = 0;
  const std::string out = journey::output_of(
      "ffprobe -v error -select_streams a -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + file,
      &st);
  if (st != 0 || out.empty()) return -1;
  return std::atol(out.c_str());
}

constexpr double kAacFrame = 1024.0 / 48000.0;
constexpr double kFrame = 1001.0 / 30000.0;

TEST_P(SplitJourney, EveryAudioFrameIsInOneOfTheFiles) {
  const SplitRow& row = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string fmt = cam.shell("t app muxfmt 3");
  ASSERT_NE(fmt.find("app muxfmt: format 0x3"), std::string::npos) << fmt;
  // A size of 0 or past the camcorder's own 3750 MiB is refused.
  for (const char* bad : {" 0", " 3751", ""}) {
    const std::string out = cam.shell("t app split " + std::to_string(row.mode) + bad);
    EXPECT_NE(out.find("usage: t app split MODE MIB"), std::string::npos) << out;
  }
  const std::string set = cam.shell("t app split " + std::to_string(row.mode) + " " + std::to_string(row.mib));
  ASSERT_NE(set.find("at " + std::to_string(row.mib) + " MiB: 0"), std::string::npos) << set;
  const std::string t = cam.record(row.seconds);
  EXPECT_NE(t.find("@@Autosplit"), std::string::npos) << t;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  std::vector<std::string> movies = card.files("/DCIM/100MEDIA", "MP4");
  ASSERT_GE(movies.size(), 3u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA")) << t;
  // In the order they were recorded: a recording's first file IMAGnnnn,
  // the files that go on from it IM01nnnn, IM02nnnn and so on.
  const auto part = [](const std::string& n) {
    return n.compare(2, 2, "AG") == 0 ? 0 : std::atoi(n.substr(2, 2).c_str());
  };
  std::stable_sort(movies.begin(), movies.end(),
                   [&](const std::string& x, const std::string& y) { return part(x) < part(y); });
  double video = 0, audio = 0;
  for (std::size_t i = 0; i < movies.size(); ++i) {
    SCOPED_TRACE(movies[i]);
    const std::string host = cam.home() + "/part" + std::to_string(i) + ".mp4";
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[i], host));
    std::string err;
    EXPECT_TRUE(journey::decodes_to_end(host, &err)) << err;
    const double v = stream_duration(host, "v");
    const long frames = audio_frames(host);
    ASSERT_GT(v, 0);
    ASSERT_GT(frames, 0);
    const double a = double(frames) * kAacFrame;
    std::printf("[ file  ] %s: video %.4f s, %ld AAC frames (%.4f s)\n", movies[i].c_str(), v, frames, a);
    // Each file's sound runs as long as its pictures (independent files
    // start both at once; after an automatic split the sound goes on from
    // where the last file's ended, at most a frame of it ahead).
    EXPECT_NEAR(a, v, 2 * kAacFrame + kFrame) << "audio " << a << " s, video " << v << " s";
    video += v;
    audio += a;
    // A file closed at a split keeps the audio frame that runs past its
    // last picture: its sound ends less than a frame after its pictures,
    // those of an independent file on its own, those of a file the next
    // one goes on from on the recording's time line (the sound so far
    // against the pictures so far).
    if (i + 1 < movies.size()) {
      const double lead = row.mode == 3 ? a - v : audio - video;
      EXPECT_GE(lead, -0.0005) << "the audio frame at the split is lost";
      EXPECT_LT(lead, kAacFrame);
    }
  }
  // Together the files hold the recording, pictures and sound alike: no
  // audio frame lost or held back at a split nor written twice, whatever
  // the number of files (the recording's last frame past its last picture
  // is left out). Independent files each start their sound with their
  // pictures, so theirs runs ahead by what each kept past its pictures.
  EXPECT_NEAR(video, row.seconds, 1.5);
  const double files = double(movies.size());
  if (row.mode == 3) {
    EXPECT_GT(audio - video, -kAacFrame) << "audio " << audio << " s, video " << video;
    EXPECT_LT(audio - video, files * kAacFrame) << "audio " << audio << " s, video " << video;
  } else {
    EXPECT_NEAR(audio, video, kAacFrame) << "audio " << audio << " s, video " << video;
  }
}

const SplitRow kSplitRows[] = {
    {"independent_files", 3, 10, 24},
    {"files_that_go_on", 2, 10, 24},
};
INSTANTIATE_TEST_SUITE_P(Splits, SplitJourney, ::testing::ValuesIn(kSplitRows),
                         [](const auto& i) { return std::string(i.param.name); });

// A photo taken while a 1920 x 1080 movie records: exiftool reads the EXIF
// size of the picture itself, its compression from that size, and the
// 160 x 120 thumbnail holds the 16:9 picture in its middle 90 rows (black
// above and below), not the picture squeezed into 4:3.
TEST(PivJourney, APhotoDuringARecordingDescribesItsPicture) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg", "exiftool"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string fmt = cam.shell("t app muxfmt 3");
  ASSERT_NE(fmt.find("app muxfmt: format 0x3"), std::string::npos) << fmt;
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for("created", from, 10)) << cam.since(from);
  cam.run_for(3);
  const std::size_t piv = cam.mark();
  cam.key("SHUT2", 0.2);
  ASSERT_TRUE(cam.wait_for("App_Func_Piv()", piv, 3)) << cam.since(piv);
  cam.run_for(3);
  const std::size_t stop = cam.mark();
  cam.key("RECORD", 0.2);
  ASSERT_TRUE(cam.wait_for(" closed (", stop, 20)) << cam.since(stop);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", stop, 20)) << cam.since(stop);
  cam.run_for(1);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> jpgs = card.files("/DCIM/100MEDIA", "JPG");
  ASSERT_EQ(jpgs.size(), 1u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA")) << cam.since(piv);
  const std::string photo = cam.home() + "/piv.jpg";
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + jpgs[0], photo));
  // The picture's own size (its frame header), and what the EXIF says.
  const unsigned w = unsigned(std::atoi(journey::exif(photo, "ImageWidth").c_str()));
  const unsigned h = unsigned(std::atoi(journey::exif(photo, "ImageHeight").c_str()));
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
  EXPECT_EQ(journey::exif(photo, "ExifImageWidth"), std::to_string(w));
  EXPECT_EQ(journey::exif(photo, "ExifImageHeight"), std::to_string(h));
  // The compression: bits of the primary picture over its pixels (the
  // file holds a little more: the EXIF block and its thumbnail).
  const double bpp = std::strtod(journey::exif(photo, "CompressedBitsPerPixel").c_str(), nullptr);
  int st = 0;
  const double bytes = std::strtod(journey::output_of("stat -c %s " + photo, &st).c_str(), nullptr);
  ASSERT_GT(w * h, 0u);
  EXPECT_GT(bpp, 0.0);
  EXPECT_LE(bpp, 8.0 * bytes / (double(w) * h));
  EXPECT_GT(bpp, 0.8 * 8.0 * bytes / (double(w) * h)) << bpp;
  // The thumbnail, decoded: 160 x 120, the picture in its middle rows.
  const std::string thumb = cam.home() + "/thumb.jpg";
  ASSERT_TRUE(journey::sh("exiftool -b -ThumbnailImage " + photo + " > " + thumb));
  const journey::Screen t = journey::picture_of(thumb, 160, 120);
  ASSERT_EQ(t.w, 160u) << "the thumbnail does not decode";
  const journey::Screen wide = journey::picture_of(photo, 160, 90);
  const journey::Screen squeezed = journey::picture_of(photo, 160, 120);
  ASSERT_EQ(wide.w, 160u);
  // The thumbnail's middle 90 rows against the picture at 16:9, and the
  // whole thumbnail against the picture squeezed into it.
  journey::Screen middle;
  middle.w = 160;
  middle.h = 90;
  middle.rgb.assign(t.rgb.begin() + 15 * 160 * 3, t.rgb.begin() + 105 * 160 * 3);
  const double shaped = journey::psnr(middle, wide, journey::whole(middle));
  const double squeeze = journey::psnr(t, squeezed, journey::whole(t));
  EXPECT_GT(shaped, 20.0) << "the thumbnail's middle is not the picture at its shape (" << shaped << " dB)";
  EXPECT_GT(shaped, squeeze + 3.0) << shaped << " dB at 16:9, " << squeeze << " dB squeezed";
  EXPECT_LT(journey::mean_level(t, {0, 0, 160, 12}), 30.0) << "the rows above the picture are black";
  EXPECT_LT(journey::mean_level(t, {0, 108, 160, 12}), 30.0) << "the rows below the picture are black";
}

}  // namespace
