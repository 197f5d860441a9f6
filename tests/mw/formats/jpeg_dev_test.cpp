// JPEG device settings on a card image: a JPEG (ffmpeg's picture, cjpeg's
// coding) given an EXIF
// DeviceSettingDescription tag, read through the file stream by the media
// information (a stand-in EXIF demuxer that parses the format cache's image
// context, and the EXIF demuxer, which parses a record of its own), equals
// what exiftool extracts; a shorter buffer gets the first bytes; a JPEG
// without the tag and a missing file are refused. The EXIF demuxer also
// gives the file information of a cached image, under a long name too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/fio/fs/ff.h"
#include "src/mw/formats/exif/exifdemux.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/dmf/tplist_rig.h"

namespace {

using dcfrig::a;
using dcfrig::w;

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// The stand-in EXIF demuxer: reads the file through the bound source
// stream and records the DeviceSettingDescription tag (little-endian TIFF,
// the tag in the EXIF IFD) as the EXIF demuxer does.
void find_tag(FMT_IMAGE_CTX* ic, const std::vector<uint8_t>& f) {
  for (size_t at = 2; at + 4 <= f.size() && f[at] == 0xff;) {
    const uint32_t len = f[at + 2] << 8 | f[at + 3];
    if (f[at + 1] == 0xe1 && at + 10 <= f.size() && std::memcmp(&f[at + 4], "Exif\0\0", 6) == 0) {
      const size_t tiff = at + 10;
      const uint8_t* t = &f[tiff];
      uint32_t ifd = le32(t + 4), exif = 0;
      for (uint32_t e = 0, n = le16(t + ifd); e < n; ++e)
        if (le16(t + ifd + 2 + 12 * e) == 0x8769) exif = le32(t + ifd + 2 + 12 * e + 8);
      for (uint32_t e = 0, n = exif ? le16(t + exif) : 0; e < n; ++e) {
        const uint8_t* en = t + exif + 2 + 12 * e;
        if (le16(en) != 0xa40b) continue;
        ic->dvcset_len = le32(en + 4);
        ic->dvcset_pos = static_cast<uint32_t>(tiff) + (ic->dvcset_len <= 4 ? exif + 2 + 12 * e + 8 : le32(en + 8));
      }
      return;
    }
    at += 2 + len;
  }
}

int x_init() { return 0; }
int x_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h != nullptr) return -1;
  if (code == MW_FMT_GET_KIND) return FMT_CAP_DEMUX;
  if (code == MW_FMT_CHECK_EXT) {
    const std::string s = dcfrig::n(mw_ptr<const char16_t>(param));
    return s.size() > 4 && s.substr(s.size() - 4) == ".JPG" ? 2 : -1;
  }
  return -1;
}
int x_open(FMT_CONTEXT*) { return 0; }
int x_close(FMT_CONTEXT*) { return 0; }
int x_process(FMT_CONTEXT* h, uint32_t mode, mw_arg, mw_arg) {
  if (mode != FMT_OP_PARSE || *static_cast<uint32_t*>(h->media) != FMT_KIND_IMAGE) return 0;
  auto* ic = static_cast<FMT_IMAGE_CTX*>(h->media);
  ic->parsed = 1;
  const STREAM_DESC* s = ic->src.ops;
  STREAM_CONTEXT* sh = stream_context_get();
  if (s == nullptr || sh == nullptr) return -1;
  *ic->src.handle = mw_arg_of(sh);
  std::vector<uint8_t> f;
  if (s->open(sh, ic->name, u"rb") == 0) {
    f.resize(s->length(sh));
    if (s->read(sh, static_cast<uint32_t>(f.size()), f.data()) == static_cast<int>(f.size()) && f.size() > 4 &&
        f[0] == 0xff && f[1] == 0xd8) {
      ic->valid = 1;
      find_tag(ic, f);
    }
    s->close(sh);
  }
  stream_context_release(sh);
  *ic->src.handle = 0;
  return 0;
}
const FMT_DESC kExif = {x_init, nullptr, nullptr, nullptr, nullptr, x_func, nullptr, x_open, x_close, x_process};

std::string read_host(const std::string& p) { return fstest::read_file(p); }

// ffmpeg's JPEG with an APP1 EXIF segment after the SOI whose EXIF IFD
// holds the tag with the payload.
std::string jpeg_with_tag(const std::string& base, const std::string& payload) {
  auto u16 = [](std::string& s, uint32_t v) {
    s.push_back(char(v & 0xff));
    s.push_back(char(v >> 8));
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  };
  std::string t = "II*";
  t.push_back('\0');
  u32(t, 8);
  u16(t, 1);
  u16(t, 0x8769), u16(t, 4), u32(t, 1), u32(t, 26), u32(t, 0);
  u16(t, 1);
  u16(t, 0xa40b), u16(t, 7), u32(t, static_cast<uint32_t>(payload.size())), u32(t, 44), u32(t, 0);
  t += payload;
  std::string app1 = "\xff\xe1";
  const uint32_t len = static_cast<uint32_t>(2 + 6 + t.size());
  app1.push_back(char(len >> 8));
  app1.push_back(char(len & 0xff));
  app1 += std::string("Exif\0\0", 6) + t;
  return base.substr(0, 2) + app1 + base.substr(2);
}

struct Demuxer {
  const char* name;
  const FMT_DESC* (*desc)();
  bool real;  // the EXIF demuxer (its own record; file information checked)
};
void PrintTo(const Demuxer& d, std::ostream* os) { *os << d.name; }
const FMT_DESC* stand_in() { return &kExif; }

class JpegDevSettings : public ::testing::TestWithParam<Demuxer> {};

TEST_P(JpegDevSettings, TagBytesAsExiftoolReadsThem) {
  const Demuxer dm = GetParam();
  ASSERT_TRUE(fstest::have_tool("ffmpeg")) << "ffmpeg is needed for this test";
  ASSERT_TRUE(fstest::have_tool("exiftool")) << "exiftool (libimage-exiftool-perl) is needed for this test";
  const std::string base_path = fstest::scratch("devset_base.jpg"), tag_path = fstest::scratch("devset_tag.jpg");
  ASSERT_TRUE(fstest::have_tool("cjpeg")) << "cjpeg (libjpeg-turbo-progs) is needed for this test";
  ASSERT_EQ(fstest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 -f image2pipe -c:v ppm - | "
                        "cjpeg -quality 90 > '" +
                        base_path + "'")
                .status,
            0);
  const std::string base = read_host(base_path);
  std::string payload(4, '\0');
  for (char c : std::string("Vireo VX-1 settings")) payload += std::string{c, '\0'};
  payload += std::string(2, '\0');
  const std::string tagged = jpeg_with_tag(base, payload);
  {
    FILE* f = std::fopen(tag_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(tagged.data(), 1, tagged.size(), f);
    std::fclose(f);
  }
  const auto ex = fstest::run("exiftool -b -DeviceSettingDescription '" + tag_path + "'");
  unlink(base_path.c_str());
  unlink(tag_path.c_str());
  ASSERT_EQ(ex.output, payload) << "exiftool reads the tag as written";

  const std::string img = dcfrig::make_card("devset.img", {});
  // A name of 60 units: the part of a cached context where the EXIF
  // demuxer's own record keeps its stream table.
  const std::string long_name = "D:\\" + std::string(52, 'L') + ".JPG";
  plrig::boot(img, [&] {
    plrig::fw_write("D:\\DEVSET.JPG", tagged);
    plrig::fw_write("D:\\PLAIN.JPG", base);
    plrig::fw_write(long_name, tagged);
    mw_registry.format_count = 0;
    exifdemux_reset();
    int fid = -1, sid = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, a(dm.desc()), a(&fid)), 0);
    str_fio_reset();
    ASSERT_EQ(mw_stream_cmd(0xb2001001, a(str_fio_desc()), a(&sid)), 0);
    const FMT_DESC* fmt = nullptr;
    ASSERT_EQ(fmt_get_impl(static_cast<mw_arg>(fid), &fmt), 0);
    const std::u16string tagged_name = w("D:\\DEVSET.JPG"), plain = w("D:\\PLAIN.JPG");
    EXPECT_EQ(fmt_jpeg_has_dev_settings(tagged_name.c_str(), fmt, sid), static_cast<int>(payload.size()));
    std::string got(64, 'x');
    ASSERT_EQ(fmt_jpeg_read_dev_settings(tagged_name.c_str(), got.data(), 64, fmt, sid), 0);
    EXPECT_EQ(got.substr(0, payload.size()), payload);
    EXPECT_EQ(got.substr(payload.size()), std::string(64 - payload.size(), 'x')) << "only the tag's bytes";
    std::string part(10, 'x');
    ASSERT_EQ(fmt_jpeg_read_dev_settings(tagged_name.c_str(), part.data(), 10, fmt, sid), 0);
    EXPECT_EQ(part, payload.substr(0, 10));
    EXPECT_EQ(fmt_jpeg_has_dev_settings(plain.c_str(), fmt, sid), -1);
    EXPECT_EQ(fmt_jpeg_read_dev_settings(plain.c_str(), got.data(), 64, fmt, sid), -1);
    EXPECT_EQ(fmt_jpeg_has_dev_settings(w("D:\\NONE.JPG").c_str(), fmt, sid), -1);
    if (!dm.real) return;
    for (const std::string& n : {std::string("D:\\PLAIN.JPG"), long_name}) {
      const std::u16string name = w(n);
      MEDIA_FILE_INFO info{};
      info.type = MEDIA_TYPE_IMAGE;
      const FMT_FILE_INFO_REQ req{fmt, name.c_str(), &info, static_cast<mw_arg>(sid)};
      EXPECT_EQ(QMV_format_cmd(0xb300110a, a(&req), 0), 0) << n;
      EXPECT_EQ(info.image.width, 64u) << n;
      EXPECT_EQ(info.image.height, 48u) << n;
    }
    EXPECT_EQ(fmt_jpeg_has_dev_settings(w(long_name).c_str(), fmt, sid), static_cast<int>(payload.size()));
  });
  EXPECT_NE(dcfrig::log().find("Not a valid JPEG or no devicesettingdescription tag"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Demuxers, JpegDevSettings,
                         ::testing::Values(Demuxer{"StandIn", stand_in, false},
                                           Demuxer{"ExifDemuxer", fmt_exifdemux_desc, true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
