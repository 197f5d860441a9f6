// The dummy muxer: an H.264 elementary file byte-equal to the encoder's
// frames that ffprobe reads as raw H.264, and an AAC file that faad decodes.
#include <gtest/gtest.h>

#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/iso_rig.h"

namespace {

TEST(DummyMux, H264FileIsTheEncodersStream) {
  if (!isorig::need("ffprobe", "ffmpeg") || !isorig::need("x264", "x264") || !isorig::need("mkfs.fat", "dosfstools"))
    return;
  const isorig::Video v = isorig::make_video("dm264", 40, 160, 96, 12, 2);
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& f : v.frames) frames.push_back(f.au);
  const isorig::DummyResult r = isorig::record_dummy(frames, true, "264");
  EXPECT_EQ(r.process_result, -6) << r.log;
  EXPECT_EQ(r.frames, 40u);
  EXPECT_EQ(r.bytes, isorig::read(v.annexb));
  const std::string out = isorig::sh(
      "ffprobe -v error -f h264 -count_frames -select_streams v -show_entries "
      "stream=codec_name,nb_read_frames -of default=nw=1 " +
      r.file);
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
  EXPECT_NE(out.find("nb_read_frames=40"), std::string::npos) << out;
}

TEST(DummyMux, AacFileIsDecodedByFaad) {
  if (!isorig::need("ffmpeg", "ffmpeg") || !isorig::need("faad", "faad") || !isorig::need("mkfs.fat", "dosfstools"))
    return;
  const auto frames = isorig::make_adts("dmaac", 1.0, 48000, 2);
  const isorig::DummyResult r = isorig::record_dummy(frames, false, "AAC");
  EXPECT_EQ(r.process_result, -6) << r.log;
  size_t total = 0;
  for (const auto& f : frames) total += f.size();
  EXPECT_EQ(r.bytes.size(), total);
  int rc = 0;
  const std::string out = isorig::sh("faad -i " + r.file, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("48000 Hz"), std::string::npos) << out;
}

}  // namespace

namespace {

// A still picture is written once at its descriptor's size, whatever the
// image record's JPEG size flag says, and leaves the object.
TEST(DummyMux, StillPictureIsWrittenOnceAtItsSize) {
  if (!isorig::need("ffmpeg", "ffmpeg") || !isorig::need("mkfs.fat", "dosfstools")) return;
  const std::string jpg = fstest::scratch("still.jpg");
  isorig::sh("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 " + jpg);
  const std::string b = isorig::read(jpg);
  ASSERT_GT(b.size(), 100u);
  const std::vector<uint8_t> jpeg(b.begin(), b.end());
  for (uint32_t flag : {0u, 2u}) {
    const isorig::DummyResult r = isorig::record_dummy_still(jpeg, flag);
    EXPECT_EQ(r.process_result, 0) << r.log;
    EXPECT_TRUE(r.bytes == b) << "size flag " << flag << ": " << r.bytes.size() << " bytes";
    EXPECT_EQ(r.frames, 0u);
  }
}

}  // namespace
