// The EXIF demuxer: the muxer's own files parsed back (fields and picture
// positions), foreign files (cjpeg, exiftool-edited, jpegtran -optimize with
// and without restarts), hostile files refused, pictures copied into a
// decode ring; and the fixed sample of the walk's fuzz target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "src/arch/arch.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/exif/exifdemux.h"
#include "src/mw/formats/exif/exifmux.h"
#include "src/mw/formats/exif/jpeg_transcode.h"
#include "tests/mw/formats/exif/exif_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using exifrig::Frame;
using Bytes = std::vector<uint8_t>;

// Encoded once and kept, so the frames given to the muxer and the sizes expected later come from
// the same bytes. The other two pictures differ in seed as well as size.
const Bytes& primary() {
  static const Bytes b = exifrig::dsp_jpeg(640, 480, 1);
  return b;
}
const Bytes& thumb() {
  static const Bytes b = exifrig::dsp_jpeg(160, 120, 2);
  return b;
}
const Bytes& screen() {
  static const Bytes b = exifrig::dsp_jpeg(320, 240, 3);
  return b;
}

// Field values that the parse-back test looks for again. The bias is negative on purpose of the
// check: -2/3 shows that the sign survives the round trip.
exif_image_info_t info() {
  exif_image_info_t x{};
  x.exposure_num = 1;
  x.exposure_den = 125;
  x.fnumber_num = 4;
  x.fnumber_den = 1;
  x.exposure_program = 2;
  x.focal_num = 43;
  x.focal_den = 10;
  x.bias_num = -2;
  x.bias_den = 3;
  std::memcpy(x.flashpix, "0100", 4);
  x.color_space = 1;
  x.flash = 1;
  x.iso = 200;
  x.metering_mode = 2;
  x.file_source = 3;
  x.scene_type = 1;
  return x;
}

// A file of the muxer (inside a booted core).
Bytes mux(uint32_t mode, uint32_t mpf, const std::vector<Frame>& frames, bool gps = false) {
  exifmux_reset();
  // Checks here are EXPECT, not ASSERT: a fatal gtest assertion needs a function that returns
  // void, and this one returns the file.
  EXPECT_EQ(fmt_exifmux_init(), 0);
  fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_MPF_MODE, mpf);
  if (gps) {
    exifmux_tag_req_t p{0x8825, 1, 0, nullptr};
    fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_TAG, mw_arg_of(&p));
    // Three big-endian rationals, 59/1, 54/1 and 30/1. Their numerators' low bytes sit at 3, 11
    // and 19, and the test reads back the first two.
    static const uint8_t lat[24] = {0, 0, 0, 59, 0, 0, 0, 1, 0, 0, 0, 54, 0, 0, 0, 1, 0, 0, 0, 30, 0, 0, 0, 1};
    exifmux_tag_req_t l{2, 3, 0, lat};
    EXPECT_EQ(fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_GPS_TAG, mw_arg_of(&l)), 0);
    // A two-byte ASCII value travels in the request itself, first character in the top byte: 0x4e
    // is 'N', followed by its terminating zero.
    exifmux_tag_req_t r{1, 2, 0x4e000000u, nullptr};
    EXPECT_EQ(fmt_exifmux_func(nullptr, MW_FMT_EXIF_SET_GPS_TAG, mw_arg_of(&r)), 0);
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
  im.screen_w = 320;
  im.screen_h = 240;
  im.info_present = 1;
  im.info = info();
  exifrig::load(im, frames);
  FMT_CONTEXT fc{FMT_KIND_IMAGE, &im, nullptr};
  EXPECT_EQ(fmt_exifmux_open(&fc), 0);
  EXPECT_EQ(fmt_exifmux_process(&fc, mode, 1, 0), 0);
  fmt_exifmux_close(&fc);
  return f.bytes;
}

// result starts at -99, which is neither success (0) nor refusal (-1), so a parse that never ran
// cannot pass for either.
struct Parsed {
  int result = -99;
  exif_image_t im{};
};

// Parses b on a core of its own, so tests first build their files in one boot and call this after
// it has ended. The file is static because the returned image still refers to it through its
// source; the next call replaces its bytes, so use the returned fields and not the stream.
Parsed parse(const Bytes& b) {
  Parsed p;
  static exifrig::MemFile f;
  f = exifrig::MemFile{};
  f.bytes = b;
  p.im.p_source = exifrig::mem_stream();
  p.im.source = exifrig::mem_context(&f);
  static uint8_t cache[EXIFDEMUX_CACHE_SIZE];
  // The walk logs through the kernel: on a booted core.
  exifrig::boot([&] { p.result = exifdemux_parse_with(&p.im, cache); });
  return p;
}

// Returns the offset of the first match at or after from. Zero also means not found, so it suits
// patterns that cannot stand at the start of the file.
uint32_t find_at(const Bytes& b, const Bytes& p, size_t from = 0) {
  auto it = std::search(b.begin() + static_cast<long>(from), b.end(), p.begin(), p.end());
  return it == b.end() ? 0 : static_cast<uint32_t>(it - b.begin());
}

TEST(ExifDemux, MuxerFilesParseBackToTheirFieldsAndPictures) {
  Bytes f9, f10a, f10b;
  exifrig::boot([&] {
    f9 = mux(9, 1, {{thumb(), 6}, {primary(), 5}}, true);
    f10a = mux(10, 1, {{thumb(), 6}, {screen(), 7}, {primary(), 5}});
    f10b = mux(10, 2, {{thumb(), 6}, {screen(), 7}, {primary(), 5}});
  });
  // The muxer's thumbnail is 34 bytes shorter than the delivered one: the 18-byte JFIF APP0 goes,
  // two DQT merged into one save 4 bytes and four DHT merged into one save 12.
  const uint32_t t = uint32_t(thumb().size()) - 34;
  {
    Parsed p = parse(f9);
    ASSERT_EQ(p.result, 0) << exifrig::log();
    const exif_image_t& im = p.im;
    EXPECT_EQ(im.valid, 1u);
    EXPECT_EQ(im.byte_order, 0);
    EXPECT_EQ(im.orientation, 1);
    // orientation_pos is the file offset of the 16-bit value itself, here big-endian, so
    // orientation 1 reads as bytes 0 and 1.
    EXPECT_EQ(f9[im.orientation_pos], 0);
    EXPECT_EQ(f9[im.orientation_pos + 1], 1);
    // The file's head takes 2048 bytes and the thumbnail the next t; the primary's first segment
    // follows directly, with no SOI of its own.
    EXPECT_EQ(im.primary.pos, 2048u + t);
    // pos names the first segment after the SOI, while size counts two bytes for an SOI. So pos +
    // size lies two past the picture's real end, which here is the end of the file.
    EXPECT_EQ(im.primary.size, f9.size() - (2048 + t) + 2);
    EXPECT_EQ(im.primary.width, 640u);
    EXPECT_EQ(im.primary.height, 480u);
    EXPECT_EQ(im.primary.recode, 0);
    EXPECT_EQ(im.thumb.pos, 2048u + 2);
    EXPECT_EQ(im.thumb.size, t);
    EXPECT_EQ(im.thumb.width, 160u);
    EXPECT_EQ(im.thumb.recode, 0);
    EXPECT_EQ(im.screen.pos, im.primary.pos);  // no screennail: the primary
    EXPECT_EQ(im.screen_present, 0);
    EXPECT_EQ(im.primary.seg.dht_count, 1u);
    // One DHT with all four standard tables: 2 length bytes, 4 x 17 for ids and code counts, 2 x
    // 12 DC and 2 x 162 AC symbols make 418, or 0x1a2.
    EXPECT_EQ(im.primary.seg.dht_len[0], 0x1a2u);
    // One DQT with both tables: 2 length bytes and 2 x 65 make 132, or 0x84.
    EXPECT_EQ(im.primary.seg.dqt_len[0], 0x84u);
    EXPECT_EQ(im.primary.seg.h, 2);
    EXPECT_EQ(im.primary.seg.v, 2);
    EXPECT_EQ(im.exif.exposure_den, 125u);
    EXPECT_EQ(im.exif.fnumber_num, 4u);
    EXPECT_EQ(im.exif.bias_num, -2);
    EXPECT_EQ(im.exif.iso, 200);
    EXPECT_EQ(im.exif.flash, 1);
    EXPECT_EQ(im.exif.file_source, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(im.exif.flashpix), 4), "0100");
    EXPECT_EQ(im.gps_present, 1);
    EXPECT_EQ(im.gps.version, 0x02020000u);
    EXPECT_EQ(im.gps.lat_ref[0], 'N');
    EXPECT_EQ(im.gps.lat[3], 59);
    EXPECT_EQ(im.gps.lat[11], 54);
    // An EXIF date has the form YYYY:MM:DD HH:MM:SS, which is 19 characters.
    EXPECT_EQ(std::string(im.date_text).size(), 19u);
  }
  {
    Parsed p = parse(f10a);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.im.screen_present, 1);
    EXPECT_EQ(p.im.mp_mode, 1);
    // In this MPF mode the screennail keeps its delivered length, unlike in mode 2 below, where it
    // loses 34 bytes.
    EXPECT_EQ(p.im.screen.size, screen().size());
    EXPECT_EQ(p.im.screen.width, 320u);
    // Behind the thumbnail come four bytes and then the screennail's own SOI of two, which pos
    // skips.
    EXPECT_EQ(p.im.screen.pos, 2048u + t + 4 + 2);
  }
  {
    Parsed p = parse(f10b);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.im.screen_present, 1);
    EXPECT_EQ(p.im.mp_mode, 2);
    EXPECT_EQ(p.im.screen.width, 320u);
    // The second image: SOI, its 64-byte APP1, then its picture.
    const uint32_t soi2 = p.im.primary.pos + p.im.primary.size - 2;
    EXPECT_EQ(f10b[soi2], 0xff);
    EXPECT_EQ(f10b[soi2 + 1], 0xd8);
    // The 66 bytes are the APP1 marker's two and the 64 that its length covers.
    EXPECT_EQ(p.im.screen.pos, soi2 + 2 + 66);
    // The delivered SOI and the 34 bytes of headers saved make 36; the 2 added back is the SOI
    // that size counts.
    EXPECT_EQ(p.im.screen.size, screen().size() - 36 + 2);
    EXPECT_EQ(p.im.primary.size, soi2 - p.im.primary.pos + 2);
  }
}

// A picture read into the decode ring is an SOI and the file's bytes from
// the picture's first segment on; djpeg decodes it as the delivered JPEG.
TEST(ExifDemux, ProcessCopiesEachPictureIntoTheDecodeRing) {
  if (!exifrig::need("djpeg", "libjpeg-turbo-progs")) return;
  Bytes file;
  std::vector<Bytes> rings;
  std::vector<int> results;
  exifrig::boot([&] {
    file = mux(10, 2, {{thumb(), 6}, {screen(), 7}, {primary(), 5}});
    exifdemux_reset();
    ASSERT_EQ(fmt_exifdemux_init(), 0);
    // Modes 2, 3 and 4 ask for the primary, the thumbnail and the screennail. Each pass uses a new
    // stream and image, so nothing parsed earlier helps it.
    for (uint32_t mode : {2u, 3u, 4u}) {
      exifrig::MemFile f;
      f.bytes = file;
      exif_image_t im{};
      im.p_source = exifrig::mem_stream();
      im.source = exifrig::mem_context(&f);
      im.obj = exifrig::decode_obj();
      im.feed = iavobj_feed_ops();
      // The ring is emptied before each picture, because the test reads the result from the ring's
      // base.
      iavobj_flush(im.obj);
      FMT_CONTEXT fc{FMT_KIND_IMAGE, &im, nullptr};
      ASSERT_EQ(fmt_exifdemux_open(&fc), 0);
      const uint32_t base = get_bitbuffer_base(im.obj);
      results.push_back(fmt_exifdemux_process(&fc, mode, 0, 0));
      const exif_picture_t& p = mode == 2 ? im.primary : mode == 3 ? im.thumb : im.screen;
      const uint8_t* ring = static_cast<const uint8_t*>(dram_ptr(base));
      // Copied out inside the loop, since the next pass writes to the same ring.
      rings.emplace_back(ring, ring + p.size);
      fmt_exifdemux_close(&fc);
    }
  });
  // Compares the whole list, so an ASSERT that left the boot body early stops the test here,
  // before rings is indexed.
  ASSERT_EQ(results, (std::vector<int>{0, 0, 0})) << exifrig::log();
  auto dec = [](const Bytes& j, const std::string& n) { return exifrig::sh("djpeg -ppm " + exifrig::save(n, j)); };
  // Wrapped in EXPECT_TRUE so that a mismatch does not print two binary pictures; the primary
  // alone decodes to 640 x 480 x 3 = 921,600 bytes.
  EXPECT_TRUE(dec(rings[0], "r0.jpg") == dec(primary(), "p0.jpg"));
  EXPECT_TRUE(dec(rings[1], "r1.jpg") == dec(thumb(), "t0.jpg"));
  EXPECT_TRUE(dec(rings[2], "r2.jpg") == dec(screen(), "s0.jpg"));
}

// Runs cmd with its output sent to a scratch file and returns that file's bytes. Saving an empty
// file first gives the path; the shell then overwrites it.
Bytes tool_file(const std::string& cmd, const std::string& name) {
  const std::string path = exifrig::save(name, {});
  int rc = 0;
  const std::string out = exifrig::sh(cmd + " > " + path, &rc);
  EXPECT_EQ(rc, 0) << cmd << ": " << out;
  const std::string b = exifrig::sh("cat " + path);
  return Bytes(b.begin(), b.end());
}

TEST(ExifDemux, ForeignFilesAreParsed) {
  if (!exifrig::need("cjpeg", "libjpeg-turbo-progs") || !exifrig::need("exiftool", "libimage-exiftool-perl")) return;
  const std::string ppm = exifrig::save("src.ppm", {});
  exifrig::sh("djpeg -ppm " + exifrig::save("src.jpg", primary()) + " > " + ppm);
  const Bytes cj = tool_file("cjpeg -quality 85 " + ppm, "cj.jpg");
  const std::string cjp = exifrig::save("cj2.jpg", cj);
  // -optimize builds Huffman tables to fit this picture, so the result no longer carries the
  // standard ones and must be marked for re-coding.
  const Bytes opt = tool_file("jpegtran -optimize " + cjp, "opt.jpg");
  const Bytes rst = tool_file("jpegtran -optimize -restart 4 " + cjp, "rst.jpg");
  // exiftool adds EXIF (IFD0, EXIF IFD, orientation) to cjpeg's file.
  const std::string ed = exifrig::save("ed.jpg", cj);
  // The # makes exiftool take 6 as the raw number and not as a description in words.
  exifrig::sh("exiftool -q -overwrite_original -Orientation#=6 -Make=Other -ExposureTime=0.01 -ISO=400 " + ed);
  const std::string eb = exifrig::sh("cat " + ed);
  const Bytes edited(eb.begin(), eb.end());
  {
    Parsed p = parse(cj);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.im.primary.recode, 0);  // cjpeg's tables are the standard ones
    EXPECT_EQ(p.im.primary.width, 640u);
    // cjpeg writes one DHT per table, where the muxer's files have a single one; the walk must
    // accept both layouts.
    EXPECT_EQ(p.im.primary.seg.dht_count, 4u);
    EXPECT_EQ(p.im.exif_present, 0);
    EXPECT_EQ(p.im.orientation_pos, 0u);
  }
  {
    Parsed p = parse(opt);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.im.primary.recode, -1);
    // Parsing marks the picture for re-coding but does not carry it out, so the two sizes still
    // agree.
    EXPECT_EQ(p.im.primary.pre_size, p.im.primary.size);
    EXPECT_EQ(p.im.primary.seg.restart, 0u);
  }
  {
    Parsed p = parse(rst);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.im.primary.recode, -1);
    EXPECT_EQ(p.im.primary.seg.restart, 4u * 40u);  // 4 rows of 40 MCUs
    // A DRI segment's length is 4: two bytes for the length and two for the interval.
    EXPECT_EQ(p.im.primary.seg.dri_len, 4u);
  }
  {
    Parsed p = parse(edited);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.im.exif_present, 1);
    EXPECT_EQ(p.im.orientation, 6);
    EXPECT_EQ(p.im.exif.iso, 400);
    // Cross-multiplied, so 1/100 and 10/1000 both pass as 0.01 s.
    EXPECT_EQ(p.im.exif.exposure_num * 100, p.im.exif.exposure_den);
    // Picks the low byte of the 16-bit value: the second one in a big-endian file (byte_order 0),
    // the first one otherwise.
    EXPECT_EQ(edited[p.im.orientation_pos + (p.im.byte_order ? 0 : 1)], 6);
  }
}

// Hostile files: every length, offset and count is checked before use.
TEST(ExifDemux, HostileFilesAreRefusedOrTheirFieldsDropped) {
  Bytes f9, f10;
  exifrig::boot([&] {
    f9 = mux(9, 1, {{thumb(), 6}, {primary(), 5}});
    f10 = mux(10, 2, {{thumb(), 6}, {screen(), 7}, {primary(), 5}});
  });
  // Writes big-endian, the order of JPEG segment lengths and of the TIFF fields in the muxer's
  // files.
  auto put16 = [](Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
  };
  auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v);
  };
  auto be = [](const Bytes& b, size_t at) { return size_t(b[at]) << 8 | b[at + 1]; };
  // One way to damage a file. spoil works on a copy of base; result is -1 where the whole file
  // must be refused and 0 where just the damaged field is dropped.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const Bytes* base;
    int result;
  };
  // The TIFF header follows the SOI (2 bytes), the APP1 marker (2), its length (2) and the
  // six-byte Exif identifier. IFD offsets count from here.
  const uint32_t tiff = 12;
  const std::vector<Case> cases = {
      {"APP1 length 0", [&](Bytes& b) { put16(b, 4, 0); }, &f9, -1},
      {"APP1 length 1", [&](Bytes& b) { put16(b, 4, 1); }, &f9, -1},
      {"APP1 length past the end",
       [&](Bytes& b) {
         // The length at offset 4 claims 65,535 bytes, and the cut to 40,000 makes sure that the
         // file ends before them.
         put16(b, 4, 0xffff);
         b.resize(40000);
       },
       &f9, -1},
      {"primary DQT length 1",
       [&](Bytes& b) {
         // The length counts its own two bytes, so 4 plus its value is the first byte behind APP1.
         // Searching from there passes over the thumbnail's DQT, which lies inside APP1.
         put16(b, find_at(b, {0xff, 0xdb}, 4 + be(b, 4)) + 2, 1);
       },
       &f9, -1},
      {"thumbnail DQT length 1 (the primary stands in)",
       [&](Bytes& b) {
         // With no start given, the first DQT found is the thumbnail's, as it comes before the
         // primary.
         put16(b, find_at(b, {0xff, 0xdb}) + 2, 1);
       },
       &f9, 0},
      {"SOS missing (cut)",
       [&](Bytes& b) {
         // The thumbnail's SOI, DQT, SOF0 and DHT take 2 + 134 + 19 + 420 = 575 bytes from 2048,
         // so its SOS is near 2623. A search from 3000 therefore meets the primary's.
         b.resize(find_at(b, {0xff, 0xda}, 3000));
       },
       &f9, -1},
      {"IFD0 offset past APP1", [&](Bytes& b) { put32(b, tiff + 4, 0x7fffffff); }, &f9, -1},
      {"IFD1 loops to IFD0", [&](Bytes& b) { put32(b, tiff + 8 + 2 + 12 * 11, 8); }, &f9, 0},
      {"IFD0 count past APP1", [&](Bytes& b) { put16(b, tiff + 8, 0xffff); }, &f9, -1},
      {"thumbnail length past APP1", [&](Bytes& b) { put32(b, tiff + 620 + 2 + 12 * 5 + 8, 0x10000000); }, &f9, 0},
      {"count x unit wraps",
       [&](Bytes& b) {
         // DateTimeOriginal (ASCII 20) as LONG with 0x40000001 values: x4
         // wraps to 4 in 32 bits.
         const size_t e = tiff + 146 + 2 + 12 * 6;
         // An IFD entry holds the tag, then the type at +2 and the count at +4. Type 4 is LONG,
         // four bytes a value.
         put16(b, e + 2, 4);
         put32(b, e + 4, 0x40000001);
       },
       &f9, 0},
      {"MPF screennail size past the file",
       [&](Bytes& b) {
         const uint32_t mpf = find_at(b, {'M', 'P', 'F', 0});
         // Behind the four-byte identifier, the list of 16-byte image entries starts at 74. Adding
         // 16 selects the second image, and within an entry the size is at +4 and the offset at
         // +8.
         put32(b, mpf + 4 + 74 + 16 + 4, 0x7ffffff0);
       },
       &f10, 0},
      {"MPF screennail offset before the primary",
       [&](Bytes& b) {
         const uint32_t mpf = find_at(b, {'M', 'P', 'F', 0});
         put32(b, mpf + 4 + 74 + 16 + 8, 0);
       },
       &f10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Several cases share a base file, so each one spoils its own copy.
    Bytes b = *c.base;
    c.spoil(b);
    Parsed p = parse(b);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.im.valid, c.result == 0 ? 1u : 0u);
    if (p.result == 0) {
      for (const exif_picture_t* q : {&p.im.primary, &p.im.thumb, &p.im.screen})
        EXPECT_LE(uint64_t(q->pos) + q->size, b.size() + 2);
      // Stricter than the bound above: with its SOI counted, the primary may fill the file but not
      // exceed it.
      EXPECT_LE(uint64_t(p.im.primary.size), b.size());
    }
  }
  // The cases whose field is dropped.
  Bytes b = f10;
  const uint32_t mpf = find_at(b, {'M', 'P', 'F', 0});
  put32(b, mpf + 4 + 74 + 16 + 4, 0x7ffffff0);
  Parsed p = parse(b);
  EXPECT_EQ(p.im.screen_present, 0);
  // Once the screennail is dropped, the primary is no longer cut at the second image and runs to
  // the end of the file.
  EXPECT_EQ(p.im.primary.size, b.size() - p.im.primary.pos + 2);
}

TEST(ExifDemux, ProgressiveAnd444AreRefused) {
  if (!exifrig::need("cjpeg", "libjpeg-turbo-progs")) return;
  const std::string ppm = exifrig::save("src2.ppm", {});
  exifrig::sh("djpeg -ppm " + exifrig::save("src2.jpg", primary()) + " > " + ppm);
  Parsed prog = parse(tool_file("cjpeg -progressive " + ppm, "prog.jpg"));
  // 1x1 sampling keeps chroma at full resolution, whereas the muxer's pictures have h and v of 2.
  Parsed s444 = parse(tool_file("cjpeg -sample 1x1 " + ppm, "s444.jpg"));
  EXPECT_EQ(prog.result, -1);
  EXPECT_EQ(s444.result, -1);
  // parsed is set for a refused file too, so valid is the field that tells whether the rest can be
  // used.
  EXPECT_EQ(prog.im.parsed, 1u);
  EXPECT_EQ(prog.im.valid, 0u);
}

// A xorshift generator with a fixed start, so every run makes the same mutations and a failure can
// be repeated. The state must not be zero, or it would stay zero.
struct Rng {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 11);
  }
};

// The crafted inputs of the fuzz target's seeds end cleanly: a MakerNote
// entry of no known type (its count of 262,151 taken as its length, far
// past the file) has no bytes.
TEST(ExifDemuxFuzzSample, CraftedSeedsEndCleanly) {
  const std::string path = std::string(VIREO_SOURCE_DIR) + "/tools/fuzz/seeds/exifdemux/makernote_of_no_type.jpg";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(b.size(), 1000u);
  // There is nothing to compare: the target aborts when a reported position leaves the file, so
  // returning is the pass.
  exifrig::boot([&] { LLVMFuzzerTestOneInput(b.data(), b.size()); });
}

// The fixed sample of the walk's fuzz target (the sanitizer build turns a
// read outside the input into a failure): the muxer's files and seeded
// mutations of their heads. EXIFDEMUX_FUZZ_RUNS sets a larger count.
TEST(ExifDemuxFuzzSample, SeedsAndSeededMutationsEndCleanly) {
  std::vector<Bytes> seeds;
  exifrig::boot([&] {
    seeds.push_back(mux(9, 1, {{thumb(), 6}, {primary(), 5}}, true));
    seeds.push_back(mux(10, 1, {{thumb(), 6}, {screen(), 7}, {primary(), 5}}));
    seeds.push_back(mux(10, 2, {{thumb(), 6}, {screen(), 7}, {primary(), 5}}));
  });
  const char* env = std::getenv("EXIFDEMUX_FUZZ_RUNS");
  // Text that is not a number gives 0 runs, which leaves just the unchanged seeds.
  const uint32_t runs = env ? uint32_t(std::strtoul(env, nullptr, 10)) : 3000;
  Rng rng;
  exifrig::boot([&] {
    for (const Bytes& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());
    for (uint32_t i = 0; i < runs; ++i) {
      Bytes b = seeds[i % seeds.size()];
      // One to four mutations are stacked on the same copy; the loop stops early once the file has
      // shrunk to four bytes or fewer.
      const uint32_t n = 1 + rng.next() % 4;
      for (uint32_t k = 0; k < n && b.size() > 4; ++k) {
        // Most mutations land in the EXIF head and the MPF segment.
        const size_t span = std::min<size_t>(b.size(), rng.next() % 2 ? 3000 : b.size());
        const size_t at = rng.next() % span;
        switch (rng.next() % 4) {
          case 0: b[at] = uint8_t(rng.next()); break;
          case 1: {
            // About a third each: a tiny value from 0 to 2, all ones, or the file's current size.
            // These are the edges for lengths, counts and offsets, written big-endian as the seeds
            // store them.
            const uint32_t v = rng.next() % 3 == 0 ? rng.next() % 3 : rng.next() % 2 ? 0xffffffffu : uint32_t(b.size());
            for (size_t j = 0; j < 4 && at + j < b.size(); ++j) b[at + j] = uint8_t(v >> (24 - 8 * j));
            break;
          }
          // Cuts the file two bytes behind the start of at; when at is the last byte, the file
          // grows by one zero instead.
          case 2: b.resize(at + 2); break;
          // Removes up to 63 bytes, held to the file's end, which shifts everything behind them
          // away from the stored offsets.
          default: b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + rng.next() % 64))); break;
        }
      }
      LLVMFuzzerTestOneInput(b.data(), b.size());
    }
  });
}

}  // namespace

namespace {

// Optimised-table pictures are re-coded in the decode ring to the standard
// tables: djpeg decodes them bit-exact to the input, with one DHT of 0x1a2
// and, with a restart interval, RST markers D0-D7 in turn.
TEST(ExifDemux, OptimisedPicturesAreRecodedToTheStandardTables) {
  if (!exifrig::need("jpegtran", "libjpeg-turbo-progs") || !exifrig::need("exiv2", "exiv2")) return;
  const std::string ppm = exifrig::save("src3.ppm", {});
  exifrig::sh("djpeg -ppm " + exifrig::save("src3.jpg", primary()) + " > " + ppm);
  const std::string cjp = exifrig::save("cj3.jpg", tool_file("cjpeg -quality 90 " + ppm, "cj3a.jpg"));
  struct Case {
    std::string args;
    uint32_t restart;
  };
  // A plain number counts MCU rows, so 4 rows of 40 give an interval of 160; the suffix B counts
  // MCUs directly.
  const std::vector<Case> cases = {{"-optimize", 0}, {"-optimize -restart 4", 160}, {"-optimize -restart 3B", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Bytes in = tool_file("jpegtran " + c.args + " " + cjp, "in.jpg");
    Bytes ring;
    int result = -99;
    // Starts at 0, the value of a standard picture, so the -1 expected later must come from the
    // demuxer.
    int32_t recode = 0;
    exifrig::boot([&] {
      exifdemux_reset();
      ASSERT_EQ(fmt_exifdemux_init(), 0);
      exifrig::MemFile f;
      f.bytes = in;
      exif_image_t im{};
      im.p_source = exifrig::mem_stream();
      im.source = exifrig::mem_context(&f);
      im.obj = exifrig::decode_obj();
      im.feed = iavobj_feed_ops();
      iavobj_flush(im.obj);
      FMT_CONTEXT fc{FMT_KIND_IMAGE, &im, nullptr};
      ASSERT_EQ(fmt_exifdemux_open(&fc), 0);
      const uint32_t base = get_bitbuffer_base(im.obj);
      result = fmt_exifdemux_process(&fc, 2, 0, 0);
      recode = im.primary.recode;
      const uint8_t* r = static_cast<const uint8_t*>(dram_ptr(base));
      // The size is read after the process call, because re-coding to other tables changes the
      // picture's length.
      ring.assign(r, r + im.primary.size);
      fmt_exifdemux_close(&fc);
    });
    ASSERT_EQ(result, 0) << exifrig::log();
    EXPECT_EQ(recode, -1);
    const std::string out = exifrig::save("out.jpg", ring);
    // Huffman re-coding is lossless, so both files must decode to identical pixels.
    EXPECT_TRUE(exifrig::sh("djpeg -ppm " + out) == exifrig::sh("djpeg -ppm " + exifrig::save("in2.jpg", in)));
    const std::string segs = exifrig::sh("exiv2 -pS " + out);
    size_t dhts = 0;
    for (size_t at = segs.find("DHT"); at != std::string::npos; at = segs.find("DHT", at + 1)) ++dhts;
    EXPECT_EQ(dhts, 1u) << segs;
    // exiv2 prints the segment length in decimal: 418 is 0x1a2.
    EXPECT_NE(segs.find("DHT   |     418"), std::string::npos) << segs;
    // The re-coded picture parses as standard, its RST markers in turn.
    Parsed p = parse(ring);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.im.primary.recode, 0);
    EXPECT_EQ(p.im.primary.seg.restart, c.restart);
    // Counts the markers found. For 1200 MCUs, an interval of 160 must give 1199 / 160 = 7, and an
    // interval of 3 must give 399.
    uint32_t rst = 0;
    bool in_turn = true;
    // The low three bits of the count give the expected marker: the first is D0, the eighth D7 and
    // the ninth D0 again.
    for (size_t i = p.im.primary.seg.sos_pos; i + 1 < ring.size(); ++i)
      if (ring[i] == 0xff && ring[i + 1] >= 0xd0 && ring[i + 1] <= 0xd7) in_turn &= ring[i + 1] == 0xd0 + (rst++ & 7);
    EXPECT_TRUE(in_turn);
    // 40 x 30 MCUs: a marker after every interval but the last.
    EXPECT_EQ(rst, c.restart ? (1200u - 1) / c.restart : 0u);
    // The coded data starts 14 bytes after the SOS marker (2 for the marker, 12 for a
    // three-component header) and stops before the two-byte EOI. Inside it, 0xff may be followed
    // by a stuffed zero or an RST code.
    for (size_t i = p.im.primary.seg.sos_pos + 14; i + 1 < ring.size() - 2; ++i)
      if (ring[i] == 0xff) {
        EXPECT_TRUE(ring[i + 1] == 0 || (ring[i + 1] >= 0xd0 && ring[i + 1] <= 0xd7)) << i;
      }
  }
}

}  // namespace

namespace {

TEST(JpegTranscode, ResultPastTheDestinationLimitFails) {
  if (!exifrig::need("jpegtran", "libjpeg-turbo-progs")) return;
  const Bytes in = tool_file("jpegtran -optimize " + exifrig::save("t4.jpg", primary()), "t4o.jpg");
  Parsed p = parse(in);
  ASSERT_EQ(p.result, 0);
  // Rebuilds the picture as the decode ring would hold it, an SOI and then the first segment on,
  // because the segment positions are used as offsets into that layout.
  Bytes pic = {0xff, 0xd8};
  pic.insert(pic.end(), in.begin() + p.im.primary.pos, in.end());
  static uint8_t work[0xc0000];
  // The transcoder writes its result over its input, so it gets a copy and pic stays intact for
  // the later cases.
  Bytes copy = pic;
  // Setup accepts a limit of 4096 bytes even though the picture needs more; the shortage is
  // reported by finish.
  ASSERT_EQ(jpeg_transcode_setup(copy.data(), work, sizeof work, 4096, &p.im.primary.seg), 0);
  EXPECT_EQ(jpeg_transcode_finish(), -1);
  // In a buffer with room behind the picture (the standard tables code it
  // longer) it fits.
  copy = pic;
  copy.resize(pic.size() + 65536);
  ASSERT_EQ(jpeg_transcode_setup(copy.data(), work, sizeof work, uint32_t(copy.size()), &p.im.primary.seg), 0);
  // The order is setup, slices, finish. Finish returns the length of the re-coded picture, which
  // is then used to cut copy.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(jpeg_transcode_run_slice(3), 0);
  const int n = jpeg_transcode_finish();
  // Must stop the test on failure, since n serves as an iterator offset below.
  ASSERT_GT(n, 0);
  EXPECT_TRUE(exifrig::sh("djpeg -ppm " + exifrig::save("t4r.jpg", Bytes(copy.begin(), copy.begin() + n))) ==
              exifrig::sh("djpeg -ppm " + exifrig::save("t4i.jpg", in)));
  // A scan whose table ids are not baseline is refused.
  copy = pic;
  // Six bytes past the SOS marker is the first component's table byte. 0x22 selects DC and AC
  // table 2, and baseline allows 0 and 1.
  copy[p.im.primary.seg.sos_pos + 6] = 0x22;
  EXPECT_EQ(jpeg_transcode_setup(copy.data(), work, sizeof work, 1u << 20, &p.im.primary.seg), -1);
  // pic still has its valid scan header, so what is refused here is the work area of 1023 bytes.
  EXPECT_EQ(jpeg_transcode_setup(pic.data(), work, 0x3ff, 1u << 20, &p.im.primary.seg), -1);
}

}  // namespace
