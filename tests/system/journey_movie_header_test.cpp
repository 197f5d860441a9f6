// Movie headers as the tools on a computer read them: a movie recorded
// with the record key in each ISO container the camcorder writes (its own
// MS-MP4, MP4 and MOV), copied off the card. ffmpeg opens, seeks and
// decodes it without a word of warning (no "Cannot find an index entry"),
// every picture of the track comes out of the decoder, the display aspect
// is the picture's, the avcC record says the profile, compatibility and
// level of the SPS it carries, and the AAC decoder information is its two
// configuration bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Variant {
  const char* name;
  unsigned code;  // the shell's `t app muxfmt` code
};

const Variant kVariants[] = {
    {"msmp4", 1},
    {"mov", 2},
    {"mp4", 3},
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// The value of key= in ffprobe's default=nw=1 output ("" when absent).
std::string field(const std::string& out, const std::string& key) {
  const std::size_t at = ("\n" + out).find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const std::size_t b = at + key.size() + 1;
  const std::size_t e = out.find('\n', b);
  return out.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The payload of the first box of this type anywhere in the file ("" when
// none); avcC and esds lie deep in moov, whose boxes are read as they come.
std::string box_payload(const std::string& bytes, const std::string& type) {
  const std::size_t at = bytes.find(type);
  if (at == std::string::npos || at < 4) return "";
  const std::size_t start = at - 4;
  const uint32_t size = uint32_t(uint8_t(bytes[start])) << 24 | uint32_t(uint8_t(bytes[start + 1])) << 16 |
                        uint32_t(uint8_t(bytes[start + 2])) << 8 | uint8_t(bytes[start + 3]);
  if (size < 8 || start + size > bytes.size()) return "";
  return bytes.substr(start + 8, size - 8);
}

class MovieHeaderJourney : public ::testing::TestWithParam<Variant> {};

TEST_P(MovieHeaderJourney, ToolsReadEveryPictureWithoutAWarning) {
  const Variant& c = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "ffprobe", "ffmpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::string out = cam.shell("t app muxfmt " + std::to_string(c.code));
  ASSERT_NE(out.find("app muxfmt: format 0x" + std::to_string(c.code)), std::string::npos) << out;
  cam.record(4);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::string ext = c.code == 2 ? "MOV" : "MP4";
  const std::vector<std::string> movies = card.files("/DCIM/100MEDIA", ext);
  ASSERT_EQ(movies.size(), 1u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const std::string file = cam.home() + "/movie." + ext;
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + movies[0], file));

  // Open, decode to the end, and a seek into the movie: not one warning.
  int st = 0, pictures = -1;
  const std::string whole = journey::decode(file, "-v warning", &st, &pictures);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(whole, "") << "decoding the movie";
  const std::string seek =
      journey::output_of("ffmpeg -nostdin -v warning -ss 1 -i " + file + " -t 1 -f null -", &st, true);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(seek, "") << "a seek to 1 s";

  // Every picture the track holds came out of the decoder.
  const std::string v = journey::output_of(
      "ffprobe -v error -select_streams v -show_entries "
      "stream=codec_name,nb_frames,sample_aspect_ratio,display_aspect_ratio,width,height -of "
      "default=nw=1 " +
      file);
  EXPECT_EQ(field(v, "codec_name"), "h264") << v;
  const std::string frames = field(v, "nb_frames");
  ASSERT_FALSE(frames.empty()) << v;
  EXPECT_GT(std::stoi(frames), 90) << v;
  EXPECT_EQ(std::to_string(pictures), frames) << v;
  // The camcorder's 1080p picture has square pixels: shown at 16:9, said
  // so by a pixel aspect of 1:1 or by none at all (a reader then takes
  // the picture's own shape).
  EXPECT_EQ(field(v, "width"), "1920") << v;
  EXPECT_EQ(field(v, "height"), "1080") << v;
  const std::string sar = field(v, "sample_aspect_ratio"), dar = field(v, "display_aspect_ratio");
  EXPECT_TRUE((sar == "1:1" && dar == "16:9") || (sar == "N/A" && dar == "N/A")) << v;

  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // avcC: version 1, then profile, compatibility and level, which the SPS
  // inside it (after its 16-bit length, behind the NAL header) says too.
  const std::string avcc = box_payload(bytes, "avcC");
  ASSERT_GE(avcc.size(), 12u);
  EXPECT_EQ(uint8_t(avcc[0]), 1u);
  EXPECT_EQ(uint8_t(avcc[8]) & 0x1f, 7u) << "the SPS NAL";
  EXPECT_EQ(avcc.substr(1, 3), avcc.substr(9, 3)) << "avcC against its SPS";

  // The AAC decoder information: the DecoderSpecificInfo tag 5 and its
  // two AudioSpecificConfig bytes, as ffprobe reads them.
  const std::string a = journey::output_of("ffprobe -v error -select_streams a -show_streams " + file);
  EXPECT_EQ(field(a, "codec_name"), "aac") << a;
  EXPECT_EQ(field(a, "extradata_size"), "2") << a;
}

INSTANTIATE_TEST_SUITE_P(Variants, MovieHeaderJourney, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

}  // namespace
