// The EXIF muxer: files of every mode read back by exiftool, exiv2 and
// djpeg; the tag commands, the bounded counts and value block, and failed
// writes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "sim/dsp/jpeg_io.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mwcore/mw_types.h"
#include "tests/mw/formats/exif/exif_rig.h"

namespace {

using exifrig::Frame;

struct Pics {
  std::vector<uint8_t> primary, thumb, screen;
};
// Made once on first use and shared, so the tests compare the muxer's output with the very frames
// that were fed to it.
const Pics& pics() {
  static const Pics p{exifrig::dsp_jpeg(640, 480, 1), exifrig::dsp_jpeg(160, 120, 2), exifrig::dsp_jpeg(320, 240, 3)};
  return p;
}

// Capture data whose values come back in the tag checks: 1/60 reads as 0.01666666667, 28/10 as
// 2.8, the signed -1/3 as -0.3333333333 and flash 0x19 as 25. The ISO of 140 is no standard step,
// so rounding shows.
exif_image_info_t info() {
  exif_image_info_t x{};
  x.exposure_num = 1;
  x.exposure_den = 60;
  x.fnumber_num = 28;
  x.fnumber_den = 10;
  x.exposure_program = 2;
  x.focal_num = 50;
  x.focal_den = 10;
  x.distance_num = 3;
  x.distance_den = 1;
  x.white_balance = 1;
  x.shutter_num = 6;
  x.shutter_den = 1;
  x.aperture_num = 3;
  x.aperture_den = 1;
  x.bias_num = -1;
  x.bias_den = 3;
  x.max_aperture_num = 3;
  x.max_aperture_den = 1;
  x.zoom_num = 1;
  x.zoom_den = 1;
  x.metering_mode = 5;
  x.light_source = 0;
  // Exactly four characters, without the terminator of the literal.
  std::memcpy(x.flashpix, "0100", 4);
  x.color_space = 1;
  x.sensing_method = 2;
  x.exposure_index_num = 100;
  x.exposure_index_den = 1;
  x.file_source = 3;
  x.scene_type = 1;
  x.flash = 0x19;
  x.iso = 140;
  return x;
}

// One picture of a mode through open, process and close.
struct Shot {
  uint32_t mode = EXIFMUX_MODE_THM_FULL;
  std::vector<Frame> frames;
  // A value that process does not return in these tests, so a shot that never reached process is
  // told apart from a failed one.
  int result = -99;
  std::vector<uint8_t> file;
  exif_image_t im{};
};

// Goes through the descriptor table, as a caller of the format would. The result of process is
// stored and not asserted, since some tests expect a failure; close runs in either case. The
// caller owns the memory file and must keep it alive for the call.
void shoot(Shot& s, exifrig::MemFile& f) {
  const FMT_DESC* d = fmt_exifmux_desc();
  s.im = exif_image_t{};
  s.im.kind = FMT_KIND_IMAGE;
  std::u16string name = u"A:\\DCIM\\IMG_0001.JPG";
  // Copies the characters without a terminator; the image was zeroed just above, so the rest of
  // the array ends the string.
  std::copy(name.begin(), name.end(), s.im.file_name);
  s.im.p_sink = exifrig::mem_stream();
  s.im.sink = exifrig::mem_context(&f);
  s.im.width = 640;
  s.im.height = 480;
  s.im.thumb_w = 160;
  s.im.thumb_h = 120;
  s.im.screen_w = 320;
  s.im.screen_h = 240;
  s.im.info_present = 1;
  s.im.info = info();
  exifrig::load(s.im, s.frames);
  FMT_CONTEXT fc{FMT_KIND_IMAGE, &s.im, nullptr};
  ASSERT_EQ(d->open(&fc), 0);
  s.result = d->process(&fc, s.mode, 1, 0);
  EXPECT_EQ(d->close(&fc), 0);
  s.file = f.bytes;
}

// The frames are queued in the order thumbnail, screen picture, primary; pair() leaves out the
// screen picture and also ends with the primary.
std::vector<Frame> triple() { return {{pics().thumb, 6}, {pics().screen, 7}, {pics().primary, 5}}; }
std::vector<Frame> pair() { return {{pics().thumb, 6}, {pics().primary, 5}}; }

// Sets a tag in one of two ways: through data, or inline in value when data is null. Inline bytes
// are packed from the top down, so 0x4e000000 is "N" followed by zeros.
int tag(uint32_t cmd, uint32_t code, uint32_t count, uint32_t value, const void* data = nullptr) {
  exifmux_tag_req_t r{code, count, value, data};
  return fmt_exifmux_func(nullptr, cmd, mw_arg_of(&r));
}

// exiftool -s -G1 -a output as a map "Group:Tag" -> value.
std::map<std::string, std::string> tags(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(exifrig::sh("exiftool -G1 -a -s -n " + path));
  std::string line;
  // Captures the group in brackets, the tag name and the value. Lines of another shape are
  // skipped, and a tag repeated within a group keeps its last value. Looking up an absent tag with
  // [] gives an empty string, so absence is tested with count().
  static const std::regex re(R"(^\[([^\]]+)\]\s+(\S+)\s*: ?(.*)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, re)) out[m[1].str() + ":" + m[2].str()] = m[3].str();
  }
  return out;
}

// Returns the whole PPM picture, so comparing two results compares pixels and not JPEG bytes; a
// djpeg failure gives an empty string.
std::string decode(const std::string& path) {
  int rc = 0;
  const std::string out = exifrig::sh("djpeg -ppm " + path, &rc);
  return rc == 0 ? out : std::string();
}
std::string decode_bytes(const std::vector<uint8_t>& j, const std::string& name) {
  return decode(exifrig::save(name, j));
}

// Stops at the first missing tool, and the calling test then returns early.
bool have_tools() {
  return exifrig::need("exiftool", "libimage-exiftool-perl") && exifrig::need("djpeg", "libjpeg-turbo-progs") &&
         exifrig::need("exiv2", "exiv2");
}

// Big-endian reads, the byte order of JPEG lengths and of the TIFF block these files carry. There
// is no bounds check: the caller needs at + 1, or at + 3 for be32, to lie inside the vector.
uint32_t be16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }
uint32_t be32(const std::vector<uint8_t>& b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

TEST(ExifMux, DefaultFileHasTheLayoutAndTagsExiftoolReads) {
  if (!have_tools()) return;
  Shot s;
  s.frames = pair();
  exifrig::MemFile f;
  exifrig::boot([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    ASSERT_EQ(fmt_exifmux_set_param(nullptr, MW_FMT_EXIF_ISO_ROUND, 1), 0);
    shoot(s, f);
  });
  ASSERT_EQ(s.result, 0) << exifrig::log();
  const std::vector<uint8_t>& b = s.file;
  // SOI, APP1; TIFF header at 12; IFD0 of 11 entries, EXIF IFD at 146 with
  // 39, IFD1 at 620; the value block at file offset 1024.
  EXPECT_EQ(be16(b, 0), 0xffd8u);
  EXPECT_EQ(be16(b, 2), 0xffe1u);
  // The TIFF header is at 12 and takes 8 bytes, so the entry count of IFD0 is at 20.
  EXPECT_EQ(be16(b, 20), 11u);
  // The pointer is the eleventh entry, index 10. IFD0 starts at 8 and takes 2 + 11 x 12 + 4 = 138
  // bytes, so the EXIF IFD follows directly at 146.
  EXPECT_EQ(be32(b, 12 + 8 + 2 + 12 * 10 + 8), 146u);  // the ExifIFDPointer entry's value
  EXPECT_EQ(be16(b, 12 + 146), 39u);
  // The EXIF IFD takes 2 + 39 x 12 + 4 = 474 bytes, and 146 + 474 = 620. These offsets count from
  // the TIFF header, hence the 12 added for file positions.
  EXPECT_EQ(be32(b, 12 + 8 + 2 + 12 * 11), 620u);  // IFD0's next IFD
  EXPECT_EQ(be16(b, 12 + 620), 6u);
  const uint32_t t = uint32_t(pics().thumb.size()) - 34;
  // The length field sits at offset 4 and counts itself, so the segment ends at 4 + 2044 + t =
  // 2048 + t, just behind the thumbnail.
  EXPECT_EQ(be16(b, 4), 1024u + 1024u + t - 4 - 2 + 2);  // B + V + T - 4 with B = 1024
  EXPECT_EQ(s.im.thumb_pos, 2048u);
  EXPECT_EQ(s.im.thumb_len, t);
  // The thumbnail goes in 34 bytes shorter than its frame and the primary 36 bytes shorter. That
  // is why the pictures are compared decoded below and not byte for byte.
  EXPECT_EQ(b.size(), 2048u + t + pics().primary.size() - 36);

  const std::string path = exifrig::save("default.jpg", b);
  const std::string v = exifrig::sh("exiftool -validate -warning -a -G1 " + path);
  EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
  auto m = tags(path);
  EXPECT_EQ(m["IFD0:Make"], "Tessarine");
  EXPECT_EQ(m["IFD0:Model"], "Tessarine Mk-One");
  EXPECT_EQ(m["IFD0:Software"], "Ver.1.0.000");
  // The description is the file name without its drive and extension.
  EXPECT_EQ(m["IFD0:ImageDescription"], "DCIM\\IMG_0001");
  EXPECT_EQ(m["IFD0:Orientation"], "1");
  EXPECT_EQ(m["IFD0:XResolution"], "72");
  EXPECT_EQ(m["IFD0:ResolutionUnit"], "2");
  EXPECT_EQ(m["IFD0:YCbCrPositioning"], "1");
  // Both dates must equal the one in the image context; 19 characters are the length of
  // "YYYY:MM:DD HH:MM:SS", without a terminator.
  EXPECT_EQ(m["IFD0:ModifyDate"], std::string(s.im.date, 19));
  EXPECT_EQ(m["ExifIFD:DateTimeOriginal"], std::string(s.im.date, 19));
  EXPECT_EQ(m["ExifIFD:ExifVersion"], "0221");
  EXPECT_EQ(m["ExifIFD:FlashpixVersion"], "0100");
  EXPECT_EQ(m["ExifIFD:ISO"], "100");  // 140 rounded
  EXPECT_EQ(m["ExifIFD:ExposureTime"], "0.01666666667");
  EXPECT_EQ(m["ExifIFD:FNumber"], "2.8");
  EXPECT_EQ(m["ExifIFD:ExposureCompensation"], "-0.3333333333");
  EXPECT_EQ(m["ExifIFD:Flash"], "25");
  EXPECT_EQ(m["ExifIFD:ExifImageWidth"], "640");
  EXPECT_EQ(m["ExifIFD:ExifImageHeight"], "480");
  EXPECT_EQ(m["ExifIFD:FileSource"], "3");
  EXPECT_EQ(m["ExifIFD:SceneType"], "1");
  EXPECT_EQ(m["ExifIFD:ComponentsConfiguration"], "1 2 3 0");
  EXPECT_EQ(m["InteropIFD:InteropIndex"], "R98");
  EXPECT_EQ(m["InteropIFD:InteropVersion"], "0100");
  EXPECT_EQ(m["IFD1:Compression"], "6");
  EXPECT_EQ(m["IFD1:ThumbnailLength"], std::to_string(t));
  // Neither tag belongs to the default file: later tests get them by setting version 0230 and by
  // turning on the GPS pointer.
  EXPECT_EQ(m.count("ExifIFD:SensitivityType"), 0u);
  EXPECT_EQ(m.count("GPS:GPSVersionID"), 0u);

  // The thumbnail and the primary decode as the DSP's own JPEGs do.
  const std::string thumb = exifrig::sh("exiftool -b -ThumbnailImage " + path);
  EXPECT_TRUE(decode_bytes(std::vector<uint8_t>(thumb.begin(), thumb.end()), "thumb.jpg") ==
              decode_bytes(pics().thumb, "thumb_src.jpg"));
  EXPECT_TRUE(decode(path) == decode_bytes(pics().primary, "primary_src.jpg"));
  // The simulator's own decoder must also find the primary in the finished file, with luma and
  // chroma identical to those of the bare frame.
  dsp::JpegYuv a, b2;
  ASSERT_TRUE(dsp::jpeg_decode_422(b.data(), b.size(), 1, a));
  ASSERT_TRUE(dsp::jpeg_decode_422(pics().primary.data(), pics().primary.size(), 1, b2));
  EXPECT_TRUE(a.y == b2.y && a.uv == b2.uv);
}

// Modes x MPF modes x IPTC: every file is clean for exiftool -validate, its
// segments are those of the layout (exiv2 -pS), its pictures decode.
TEST(ExifMux, EveryModeWritesValidFiles) {
  if (!have_tools()) return;
  struct Case {
    uint32_t mode, mpf;
    bool iptc;
  };
  std::vector<Case> cases;
  // Four modes, two MPF modes and IPTC off or on make 16 cases; the index i ties a case to its
  // shot, its memory file and its saved name.
  for (uint32_t mode : {2u, 3u, 9u, 10u})
    for (uint32_t mpf : {1u, 2u})
      for (bool iptc : {false, true}) cases.push_back({mode, mpf, iptc});
  std::vector<Shot> shots(cases.size());
  std::vector<exifrig::MemFile> files(cases.size());
  // All 16 pictures are taken in a single boot; the external tools then work on the collected
  // bytes after it has ended.
  exifrig::boot([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
      ASSERT_EQ(fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_MPF_MODE, cases[i].mpf), 0);
      if (cases[i].iptc) {
        ASSERT_EQ(tag(MW_FMT_EXIF_SET_IPTC_TAG, 0x0250, 13, 0, "Jo Photograph"), 0);  // By-line
        ASSERT_EQ(tag(MW_FMT_EXIF_SET_IPTC_TAG, 0x025a, 4, 0x4f736c6fu), 0);          // City "Oslo" inline
      }
      shots[i].mode = cases[i].mode;
      // Mode 10 also stores the screen picture and so needs three frames; the other modes are
      // given two.
      shots[i].frames = cases[i].mode == 10 ? triple() : pair();
      shoot(shots[i], files[i]);
      // IPTC datasets cannot be turned off: a fresh table for the next case.
      exifmux_reset();
      ASSERT_EQ(fmt_exifmux_init(), 0);
    }
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " mpf " + std::to_string(c.mpf) + (c.iptc ? " iptc" : ""));
    ASSERT_EQ(shots[i].result, 0) << exifrig::log();
    const std::string path = exifrig::save("mode" + std::to_string(i) + ".jpg", shots[i].file);
    // Mode 3 writes the thumbnail alone (a THM companion): it validates too.
    const std::string v = exifrig::sh("exiftool -validate -warning -a -G1 " + path);
    EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
    // This file is the thumbnail frame unchanged, without the 34-byte cut, and it holds no
    // primary, so the segment checks below do not apply.
    if (c.mode == 3) {
      EXPECT_EQ(shots[i].file, pics().thumb);
      continue;
    }
    EXPECT_TRUE(decode(path) == decode_bytes(pics().primary, "p.jpg"));
    auto m = tags(path);
    if (c.iptc) {
      EXPECT_EQ(m["IPTC:By-line"], "Jo Photograph");
      EXPECT_EQ(m["IPTC:City"], "Oslo");
    } else {
      EXPECT_EQ(m.count("IPTC:By-line"), 0u);
    }
    // Segments as laid out: SOI, [APP13], APP1 of B + V + T - 4, then the
    // primary's DQT of 0x84 and its one DHT of 0x1a2.
    const std::string seg = exifrig::sh("exiv2 -pS " + path);
    std::istringstream in(seg);
    std::string line;
    struct Seg {
      uint32_t at;
      std::string name;
      uint32_t len;
    };
    std::vector<Seg> segs;
    // Takes the offset, marker name and length of a segment. A line without a length, such as that
    // of SOI, does not match, so index 0 is APP13 or APP1.
    static const std::regex re(R"(^\s*(\d+) \| 0x[0-9a-f]+ (\w+)\s*\|\s*(\d+))");
    while (std::getline(in, line)) {
      std::smatch mm;
      if (std::regex_search(line, mm, re))
        segs.push_back({uint32_t(std::stoul(mm[1].str())), mm[2].str(), uint32_t(std::stoul(mm[3].str()))});
    }
    // APP1, DQT, SOF0 and DHT are the least a file with a primary has; the indexing below relies
    // on them.
    ASSERT_GE(segs.size(), 4u) << seg;
    // Every segment's length field reaches the next marker.
    for (size_t j = 0; j + 1 < segs.size(); ++j) EXPECT_EQ(segs[j].len, segs[j + 1].at - segs[j].at - 2) << seg;
    // Walks the segments in file order, stepping over the optional APP13 and APP2 when the case
    // has them.
    size_t k = 0;
    if (c.iptc) {
      EXPECT_EQ(segs[k++].name, "APP13") << seg;
    }
    EXPECT_EQ(segs[k].name, "APP1") << seg;
    // The head and value blocks are whole KiB: the APP1 segment ends at
    // 2048 plus the thumbnail.
    const uint32_t t = c.mode == 2 ? 0 : uint32_t(pics().thumb.size()) - 34;
    // In mode 2 there is no thumbnail and the end is exactly 2048. An APP13 in front moves the
    // start of APP1 but not its end, because it takes its room from the head block.
    EXPECT_EQ(segs[k].at + 2 + segs[k].len, 2048u + t) << seg;
    ++k;
    if (c.mode == 10) {
      EXPECT_EQ(segs[k].name, "APP2") << seg;
      // MPF mode 2 puts a 178-byte index in APP2 and the screen picture behind the primary. In MPF
      // mode 1 APP2 holds the whole screen picture, its length being that frame plus the two
      // length bytes.
      if (c.mpf == 2) {
        EXPECT_EQ(segs[k].len, 178u);
        const std::string s2 = exifrig::sh("exiftool -b -MPImage2:PreviewImage " + path);
        EXPECT_TRUE(decode_bytes(std::vector<uint8_t>(s2.begin(), s2.end()), "s2.jpg") ==
                    decode_bytes(pics().screen, "s_src.jpg"));
        EXPECT_EQ(m["MPF0:NumberOfImages"], "2");
        // The second image starts where the primary (all its bytes) ends.
        EXPECT_EQ(m["MPImage2:MPImageStart"], m["MPImage1:MPImageLength"]);
        // The second image must end at the last byte of the file, with nothing behind it.
        EXPECT_EQ(std::stoul(m["MPImage2:MPImageStart"]) + std::stoul(m["MPImage2:MPImageLength"]),
                  shots[i].file.size());
      } else {
        EXPECT_EQ(segs[k].len, pics().screen.size() + 2);
      }
      ++k;
    }
    EXPECT_EQ(segs[k].name, "DQT") << seg;
    EXPECT_EQ(segs[k++].len, 0x84u);
    EXPECT_EQ(segs[k].name, "SOF0") << seg;
    ++k;
    EXPECT_EQ(segs[k].name, "DHT") << seg;
    EXPECT_EQ(segs[k].len, 0x1a2u);
    if (c.mode == 9 || c.mode == 10) {
      const std::string thumb = exifrig::sh("exiftool -b -ThumbnailImage " + path);
      EXPECT_TRUE(decode_bytes(std::vector<uint8_t>(thumb.begin(), thumb.end()), "t.jpg") ==
                  decode_bytes(pics().thumb, "t_src.jpg"));
    }
  }
}

TEST(ExifMux, GpsTagsAfterThePointerAndTheirFixedCounts) {
  if (!have_tools()) return;
  Shot s;
  s.frames = pair();
  exifrig::MemFile f;
  int before = 0, bad_count = 0, lat = 0, ref = 0, alt_ref = 0;
  exifrig::boot([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    // Three big-endian rationals: 59/1 degrees, 54/1 minutes and 0x0d05/100 = 33.33 seconds. 59 +
    // 54/60 + 33.33/3600 gives the 59.9092583 expected below.
    uint8_t latv[24] = {0, 0, 0, 59, 0, 0, 0, 1, 0, 0, 0, 54, 0, 0, 0, 1, 0, 0, 0x0d, 0x05, 0, 0, 0, 100};
    // Sent before the GPS pointer 0x8825 (34853) is set, so it must be refused; the same request
    // succeeds once the pointer is on.
    before = tag(MW_FMT_EXIF_SET_GPS_TAG, 2, 3, 0, latv);
    ASSERT_EQ(tag(MW_FMT_EXIF_SET_TAG, 0x8825, 1, 0), 0);
    bad_count = tag(MW_FMT_EXIF_SET_GPS_TAG, 2, 2, 0, latv);
    lat = tag(MW_FMT_EXIF_SET_GPS_TAG, 2, 3, 0, latv);
    // The count of 2 covers the letter and its closing zero.
    ref = tag(MW_FMT_EXIF_SET_GPS_TAG, 1, 2, 0x4e000000u);  // "N"
    alt_ref = tag(MW_FMT_EXIF_SET_GPS_TAG, 5, 1, 0x01000000u);
    shoot(s, f);
  });
  EXPECT_EQ(before, -1);
  EXPECT_EQ(bad_count, -1);
  EXPECT_NE(exifrig::log().find("The count of tag 0x2 must be 3 instead of 2"), std::string::npos);
  EXPECT_NE(exifrig::log().find("Tag 34853 should be enabled first"), std::string::npos);
  EXPECT_EQ(lat, 0);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(alt_ref, 0);
  ASSERT_EQ(s.result, 0) << exifrig::log();
  const std::string path = exifrig::save("gps.jpg", s.file);
  const std::string v = exifrig::sh("exiftool -validate -warning -a -G1 " + path);
  EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
  auto m = tags(path);
  // The test did not set this tag; the muxer adds it along with the GPS pointer.
  EXPECT_EQ(m["GPS:GPSVersionID"], "2 2 0 0");
  EXPECT_EQ(m["GPS:GPSLatitudeRef"], "N");
  EXPECT_EQ(m["GPS:GPSLatitude"], "59.9092583333333");
  EXPECT_EQ(m["GPS:GPSAltitudeRef"], "1");
  EXPECT_EQ(m["IFD1:ThumbnailLength"], std::to_string(pics().thumb.size() - 34));
}

TEST(ExifMux, TagCommandsKeepMandatoryRowsAndGateNewTags) {
  if (!have_tools()) return;
  Shot s;
  s.frames = pair();
  exifrig::MemFile f;
  int dis_x = 0, dis_exifptr = 0, make = 0, dt = 0, ver = 0;
  uint32_t x_res = 0x011a, exif_ptr = 0x8769, orientation = 0x0112;
  exifrig::boot([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    // Disabling a mandatory tag is no error to the caller: the command returns 0, logs the
    // refusal, and the tag still appears in the file.
    dis_x = fmt_exifmux_func(nullptr, MW_FMT_EXIF_DISABLE_TAG, mw_arg_of(&x_res));
    dis_exifptr = fmt_exifmux_func(nullptr, MW_FMT_EXIF_DISABLE_TAG, mw_arg_of(&exif_ptr));
    make = tag(MW_FMT_EXIF_SET_TAG, 0x010f, 9, 0, "Acme Cam");
    // Accepted with 0 as well, yet the file shows the capture date in place of this one.
    dt = tag(MW_FMT_EXIF_SET_TAG, 0x0132, 20, 0, "1999:01:01 00:00:00");
    ver = tag(MW_FMT_EXIF_SET_TAG, 0x9000, 4, 0x30323330u);  // "0230"
    ASSERT_EQ(fmt_exifmux_func(nullptr, MW_FMT_EXIF_DISABLE_TAG, mw_arg_of(&orientation)), 0);
    shoot(s, f);
  });
  EXPECT_EQ(dis_x, 0);
  EXPECT_EQ(dis_exifptr, 0);
  EXPECT_NE(exifrig::log().find("Tag 0x11a is mandatory for ifd0, cannot be disabled."), std::string::npos);
  EXPECT_EQ(make, 0);
  EXPECT_EQ(dt, 0);
  EXPECT_EQ(ver, 0);
  ASSERT_EQ(s.result, 0);
  const std::string path = exifrig::save("tags.jpg", s.file);
  auto m = tags(path);
  EXPECT_EQ(m["IFD0:XResolution"], "72");
  EXPECT_EQ(m["IFD0:Make"], "Acme Cam");
  EXPECT_EQ(m["IFD0:ModifyDate"], std::string(s.im.date, 19));  // system-filled: the capture date
  EXPECT_EQ(m.count("IFD0:Orientation"), 0u);
  EXPECT_EQ(m["ExifIFD:ExifVersion"], "0230");
  // These two tags come with version 0230, which this test set; the ISO speed is the 140 from
  // info().
  EXPECT_EQ(m["ExifIFD:SensitivityType"], "3");
  EXPECT_EQ(m["ExifIFD:ISOSpeed"], "140");
}

TEST(ExifMux, IsoRoundsToTheNearestStep) {
  // Midpoints go up: 75 lies halfway between 50 and 100 and gives 100, 300 gives 400, 38400 gives
  // 51200. Values outside the steps, such as 40 below and 51201 above, are returned unchanged.
  const uint32_t cases[][2] = {{70, 50},       {75, 100},      {140, 100},     {160, 200},
                               {40, 40},       {60000, 60000}, {51200, 51200}, {300, 400},
                               {25600, 25600}, {38400, 51200}, {51201, 51201}};
  for (auto& c : cases) EXPECT_EQ(exifmux_round_iso(c[0]), c[1]) << c[0];
}

// Counts that would wrap count x unit in 32 bits or overflow the value block
// are refused; a value block that cannot fit the APP1 segment fails the
// picture with nothing written.
TEST(ExifMux, OversizedValuesAreRefused) {
  Shot s;
  s.frames = pair();
  exifrig::MemFile f;
  int wrap = 0, big = 0, zero = 0, no_data = 0, ok1 = 0, ok2 = 0;
  exifrig::boot([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    static uint8_t blob[64000];
    wrap = tag(MW_FMT_EXIF_SET_TAG, 0x013e, 0x20000001u, 0, blob);  // RATIONAL: x8 wraps to 8
    // One byte more than 63 x 1024 = 64512.
    big = tag(MW_FMT_EXIF_SET_TAG, 0x927c, 64513, 0, blob);
    zero = tag(MW_FMT_EXIF_SET_TAG, 0x927c, 0, 0, blob);
    no_data = tag(MW_FMT_EXIF_SET_TAG, 0x927c, 256, 0, nullptr);
    // Each of these two values is accepted alone. Together they make 70000 bytes, more than a
    // 16-bit segment length can express, so the refusal comes when the picture is processed.
    ok1 = tag(MW_FMT_EXIF_SET_TAG, 0x927c, 40000, 0, blob);
    ok2 = tag(MW_FMT_EXIF_SET_TAG, 0x9286, 30000, 0, blob);  // together past the block
    shoot(s, f);
  });
  EXPECT_EQ(wrap, -1);
  EXPECT_EQ(big, -1);
  EXPECT_EQ(zero, -1);
  EXPECT_EQ(no_data, -1);
  EXPECT_EQ(ok1, 0);
  EXPECT_EQ(ok2, 0);
  EXPECT_EQ(s.result, -1);
  // The size is checked before the first write, so the sink receives no partial file.
  EXPECT_TRUE(s.file.empty());
}

// The value block holds the PrintIM block and the interoperability IFD in
// its own count: values that end just below a KiB boundary still fit.
TEST(ExifMux, ValueBlockCountsPrintImAndInterop) {
  if (!have_tools()) return;
  Shot s;
  s.frames = pair();
  exifrig::MemFile f;
  exifrig::boot([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    ASSERT_EQ(tag(MW_FMT_EXIF_SET_TAG, 0xc4a5, 40, 0), 0);  // system-filled: turned on
    // The default values take 110 bytes in IFD0, 136 in the EXIF IFD and 16
    // in IFD1; with a 700-byte MakerNote they end 962 bytes into the block,
    // and the PrintIM block (40) and the interoperability IFD (30) take it
    // past the first KiB.
    static uint8_t note[2048];
    std::memset(note, 'n', sizeof note);
    // The sum is 110 + 136 + 16 + 700 = 962; adding 40 gives 1002 and adding 30 gives 1032, eight
    // bytes over 1024.
    ASSERT_EQ(tag(MW_FMT_EXIF_SET_TAG, 0x927c, 700, 0, note), 0);
    shoot(s, f);
  });
  ASSERT_EQ(s.result, 0);
  const std::string path = exifrig::save("printim.jpg", s.file);
  const std::string v = exifrig::sh("exiftool -validate -warning -a -G1 " + path);
  EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
  auto m = tags(path);
  EXPECT_EQ(m["PrintIM:PrintIMVersion"], "0300");
  EXPECT_EQ(m["InteropIFD:InteropIndex"], "R98");
  EXPECT_EQ(m["IFD1:ThumbnailLength"], std::to_string(pics().thumb.size() - 34));
  // The value block therefore takes 2048 bytes in place of the default 1024, behind the same
  // 1024-byte head. A count that left out either system block would stay at 1024.
  EXPECT_EQ(s.file.size(), 1024u + 2048u + pics().thumb.size() - 34 + pics().primary.size() - 36);
  const std::string thumb = exifrig::sh("exiftool -b -ThumbnailImage " + path);
  EXPECT_TRUE(decode_bytes(std::vector<uint8_t>(thumb.begin(), thumb.end()), "t.jpg") ==
              decode_bytes(pics().thumb, "t_src.jpg"));
}

TEST(ExifMux, FailedWriteIsReported) {
  Shot s;
  s.frames = pair();
  exifrig::MemFile f;
  f.fail_after = 3000;
  uint32_t error = 0;
  exifrig::boot([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    shoot(s, f);
    error = s.im.error;
  });
  // A failed write shows up three times: in the result, in the error field of the image and in the
  // log.
  EXPECT_EQ(s.result, -1);
  EXPECT_EQ(error, 1u);
  EXPECT_NE(exifrig::log().find("fmt_exifmux_write_stream(): fmt_write_stream() fail."), std::string::npos);
}

TEST(ExifMux, EndMarkerAndEmptyFrame) {
  int end = 0, empty = 0;
  exifrig::boot([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    exifrig::MemFile f;
    exif_image_t im{};
    im.p_sink = exifrig::mem_stream();
    im.sink = exifrig::mem_context(&f);
    // No frames and the end flag set: process then answers 1, which is neither success nor
    // failure.
    exifrig::load(im, {}, true);
    FMT_CONTEXT fc{FMT_KIND_IMAGE, &im, nullptr};
    ASSERT_EQ(fmt_exifmux_open(&fc), 0);
    end = fmt_exifmux_process(&fc, 2, 1, 0);
    fmt_exifmux_close(&fc);
    // The same image and context are used again after the close, now with a real frame, so that
    // the mode alone is what makes process fail.
    exifrig::load(im, {{pics().primary, 5}});
    ASSERT_EQ(fmt_exifmux_open(&fc), 0);
    empty = fmt_exifmux_process(&fc, 7, 1, 0);
    fmt_exifmux_close(&fc);
    // Neither the end marker nor the unknown mode may leave a byte in the sink.
    EXPECT_TRUE(f.bytes.empty());
  });
  EXPECT_EQ(end, 1);
  EXPECT_EQ(empty, -1);  // an unknown mode
}

}  // namespace

namespace {

// With the save flags on, a picture taken outside the encoder's mode (no
// encoder picture, no raw readout) gets its file and the two reasons the
// dumps are not written, and no dump file appears next to it.
TEST(ExifMux, DebugDumpsOutsideTheEncodeModeSayWhyAndWriteNothing) {
  Shot s;
  s.frames = pair();
  exifrig::MemFile f;
  // Both start as true, so the checks at the end fail unless the lookups below really ran.
  bool raw_file = true, y_file = true;
  exifrig::boot([&] {
    exifmux_reset();
    ASSERT_EQ(fmt_exifmux_init(), 0);
    ASSERT_EQ(fmt_exifmux_set_param(nullptr, MW_FMT_EXIF_SAVE_YUV, 1), 0);
    ASSERT_EQ(fmt_exifmux_set_param(nullptr, MW_FMT_EXIF_SAVE_RAW, 1), 0);
    shoot(s, f);
    // A dump would carry the photograph's path with the extension RAW or Y. The lookup uses the
    // file system, not the memory sink, and closes whatever it managed to open.
    FF_FILE* r = ff_fopen(u"A:\\DCIM\\IMG_0001.RAW", "r");
    raw_file = r != nullptr;
    if (r) ff_fclose(r);
    FF_FILE* y = ff_fopen(u"A:\\DCIM\\IMG_0001.Y", "r");
    y_file = y != nullptr;
    if (y) ff_fclose(y);
  });
  // Being unable to dump does not fail the picture: the photograph is still written in full.
  EXPECT_EQ(s.result, 0) << exifrig::log();
  EXPECT_GT(s.file.size(), 1000u);
  EXPECT_NE(exifrig::log().find("Exifmux: Cannot save yuv data except ENCODE_mode"), std::string::npos)
      << exifrig::log();
  EXPECT_NE(exifrig::log().find("Exifmux: Cannot save bayer data except ENCODE_mode"), std::string::npos);
  EXPECT_FALSE(raw_file);
  EXPECT_FALSE(y_file);
}

}  // namespace
