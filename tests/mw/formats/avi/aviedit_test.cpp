// The AVI editor's divide on movies the camera's AVI muxer wrote, by
// cluster surgery on a FAT32 image: each piece plays (ffprobe, ffmpeg
// -xerror), holds exactly the key-frame-aligned frames of the source
// (framemd5) and its audio, the volume stays clean (fsck.fat -n) and every
// used cluster is accounted for. A failure part-way leaves the source byte
// for byte as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <regex>

#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/avi/aviedit.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/avi/avi_rig.h"

namespace {

using isorig::sh;

bool tools() {
  return isorig::need("ffmpeg", "ffmpeg") && isorig::need("ffprobe", "ffmpeg") && isorig::need("x264", "x264") &&
         isorig::need("fsck.fat", "dosfstools") && isorig::need("mkfs.fat", "dosfstools");
}

// ---- the index files of the pieces, in host memory ----------------------------------

std::vector<uint8_t> g_index;
bool g_index_refused = false;
uint32_t idx_open(INDEX_CONTEXT*, mw_arg hint, mw_arg enable) {
  if (!enable || g_index_refused) return 0;
  g_index.assign(hint, 0);
  return static_cast<uint32_t>(hint);
}
int idx_close(INDEX_CONTEXT*) { return 0; }
int idx_read(INDEX_CONTEXT*, uint32_t off, uint32_t n, void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(buf, g_index.data() + off, n);
  return 0;
}
int idx_write(INDEX_CONTEXT*, uint32_t off, uint32_t n, const void* buf) {
  if (uint64_t(off) + n > g_index.size()) return -1;
  std::memcpy(g_index.data() + off, buf, n);
  return 0;
}
const MW_INDEX_OPS kIndex = {nullptr, nullptr, nullptr, idx_open, idx_close, idx_read, idx_write, nullptr, nullptr};

// ---- movies and the edit ----------------------------------------------------------------

const isorig::Video& video(uint32_t b) {
  static const isorig::Video v0 = isorig::make_video("aed0", 120, 160, 96, 12, 0);
  static const isorig::Video v2 = isorig::make_video("aed2", 120, 160, 96, 12, 2);
  return b ? v2 : v0;
}
const std::vector<std::vector<uint8_t>>& aac() {
  static const auto a = isorig::make_aac("aedaac", 4.2, 48000, 1);
  return a;
}
const std::vector<std::vector<uint8_t>>& ima(uint32_t* spf) {
  static uint32_t s = 0;
  static const auto a = isorig::make_ima("aedima", 4.2, 48000, 1, &s);
  *spf = s;
  return a;
}

enum Audio { kNone, kAac, kIma };

avirig::Result camera_movie(uint32_t cluster_kib, uint32_t b, Audio audio, uint32_t thumb = 0) {
  avirig::Rec rec;
  rec.cluster_kib = cluster_kib;
  rec.video = &video(b);
  rec.M = b ? 3 : 1;
  rec.N = 12;
  if (audio == kAac) rec.audio = &aac();
  if (audio == kIma) {
    uint32_t spf = 0;
    rec.audio = &ima(&spf);
    rec.audio_type = FMT_AUDIO_IMA_ADPCM;
    rec.audio_spf = spf;
  }
  if (thumb != 0) rec.module_setup = [thumb] { fmt_avimux_func(nullptr, AVIMUX_FUNC_THUMB, thumb); };
  return avirig::record(rec);
}

std::u16string drive_path(const std::string& name) { return u"D:\\" + std::u16string(name.begin(), name.end()); }

struct Edited {
  int result = -99;
  int fsck_status = -1;
  std::string fsck;
  uint32_t used_clusters = 0;
  std::string log;
  std::map<std::string, std::string> files;  // name -> host copy (absent files missing)
};

uint32_t used_clusters(const std::string& image, int* status, std::string* out) {
  const std::string o = sh("fsck.fat -n " + image + " 2>&1", status);
  if (out) *out = o;
  std::smatch mt;
  if (std::regex_search(o, mt, std::regex("(\\d+)/(\\d+) clusters"))) return uint32_t(std::stoul(mt[1]));
  return 0;
}

// Boots on the image, runs op on the camcorder and copies the named files out.
Edited edit(const std::string& image, const std::function<int()>& op, const std::vector<std::string>& names) {
  Edited e;
  ffrig::reset();
  ffrig::add_image('D', image, "32");
  static int serial = 0;
  ++serial;
  ffrig::boot([&] {
    fs_set_codemode(1);
    const int root = 3;
    mw_set_root_index(&root);
    const STREAM_DESC* s = str_fio_desc();
    str_fio_reset();
    ASSERT_EQ(s->init(), 0);
    aviedit_state = aviedit_state_t{s, &kIndex};
    e.result = op();
    STREAM_CONTEXT* h = stream_context_get();
    for (const std::string& n : names) {
      const std::u16string p = drive_path(n);
      if (s->open(h, p.c_str(), u"r") != 0) continue;
      std::string bytes(s->length(h), '\0');
      if (!bytes.empty()) {
        EXPECT_EQ(s->read(h, uint32_t(bytes.size()), bytes.data()), int(bytes.size()));
      }
      s->close(h);
      const std::string host = fstest::scratch("aed" + std::to_string(serial) + "_" + n);
      fstest::write_file(host, bytes);
      e.files[n] = host;
    }
    stream_context_release(h);
  });
  e.log = ffrig::log();
  e.used_clusters = used_clusters(image, &e.fsck_status, &e.fsck);
  return e;
}

uint32_t packets(const std::string& file, const char* stream) {
  const std::string out = sh(std::string("ffprobe -v error -select_streams ") + stream +
                             " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + file);
  return out.empty() ? 0 : uint32_t(std::stoul(out));
}

void expect_plays(const std::string& file) {
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << file << ": " << err;
  EXPECT_EQ(err, "") << file;
}

std::vector<std::string> slice(const std::vector<std::string>& v, size_t a, size_t b) {
  return std::vector<std::string>(v.begin() + long(a), v.begin() + long(b));
}

uint32_t clusters_of(const std::string& file, uint32_t cs) {
  const size_t n = fstest::read_file(file).size();
  return uint32_t((n + cs - 1) / cs);
}

// The time of frame n (90 kHz, 29.97 frames a second) and a mark inside it.
uint32_t mark_at_frame(uint32_t n) { return n * 3003 + 100; }

struct DivideCase {
  const char* name;
  uint32_t cluster_kib, b;
  Audio audio;
  uint32_t thumb;
};

class AviDivide : public ::testing::TestWithParam<DivideCase> {};

TEST_P(AviDivide, SplitsAtTheKeyFrameIntoTwoPlayablePieces) {
  if (!tools()) return;
  const DivideCase& dc = GetParam();
  const avirig::Result rec = camera_movie(dc.cluster_kib, dc.b, dc.audio, dc.thumb);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  const std::string src = "MOV00001.AVI", a = "MOV00002.AVI", b = "MOV00003.AVI";
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  ASSERT_EQ(st, 0);
  const auto md5 = isorig::framemd5(rec.file);
  ASSERT_EQ(md5.size(), 120u);
  const uint32_t audio_total = dc.audio != kNone ? packets(rec.file, "a") : 0;
  // A picture in the thumbnail reserve (as the thumbnail writer leaves it).
  const std::string tag = "\xa9thm";
  const size_t thm = dc.thumb != 0 ? rec.bytes.find(tag) : std::string::npos;
  if (dc.thumb != 0) {
    ASSERT_NE(thm, std::string::npos);
  }
  std::string picture;
  for (uint32_t i = 0; i + 8 < dc.thumb; ++i) picture.push_back(char(i * 7 + 3));
  // Frame 53: the key frame at or before it is 48.
  const Edited e = edit(rec.image,
                        [&] {
                          if (!picture.empty()) {
                            FF_FILE* f = ff_fopen(drive_path(src).c_str(), "r+");
                            if (f == nullptr || ff_fseek(f, long(thm + 8), 0) != 0 ||
                                ff_fwrite(picture.data(), 1, picture.size(), f) != picture.size())
                              return -100;
                            ff_fclose(f);
                          }
                          return avi_divide(mark_at_frame(53), drive_path(src).c_str(), drive_path(a).c_str(),
                                            drive_path(b).c_str());
                        },
                        {src, a, b});
  ASSERT_EQ(e.result, 0) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  EXPECT_EQ(e.files.count(src), 0u);
  ASSERT_EQ(e.files.count(a), 1u);
  ASSERT_EQ(e.files.count(b), 1u);
  const std::string& fa = e.files.at(a);
  const std::string& fb = e.files.at(b);
  expect_plays(fa);
  expect_plays(fb);
  EXPECT_EQ(isorig::framemd5(fa), slice(md5, 0, 48));
  EXPECT_EQ(isorig::framemd5(fb), slice(md5, 48, 120));
  if (dc.audio != kNone) {
    const uint32_t na = packets(fa, "a"), nb = packets(fb, "a");
    EXPECT_GT(na, 0u);
    EXPECT_GT(nb, 0u);
    EXPECT_EQ(na + nb, audio_total);
  }
  if (dc.thumb != 0) {
    // The thumbnail reserve of each piece holds the source's picture.
    const std::string pa = fstest::read_file(fa), pb = fstest::read_file(fb);
    const size_t ta = pa.find(tag), tb = pb.find(tag);
    ASSERT_NE(ta, std::string::npos);
    ASSERT_NE(tb, std::string::npos);
    EXPECT_EQ(avirig::le32(pa, ta + 4), dc.thumb - 8);
    EXPECT_TRUE(pa.substr(ta + 8, picture.size()) == picture);
    EXPECT_TRUE(pb.substr(tb + 8, picture.size()) == picture);
  }
  // Nothing leaked: every used cluster but the root directory's belongs to
  // a piece, and the pieces hold the source's clusters, its head freed and
  // the new heads inserted.
  const uint32_t cs = dc.cluster_kib * 1024;
  EXPECT_EQ(used_before, 1 + clusters_of(rec.file, cs));
  EXPECT_EQ(e.used_clusters, 1 + clusters_of(fa, cs) + clusters_of(fb, cs));
}

INSTANTIATE_TEST_SUITE_P(Movies, AviDivide,
                         ::testing::Values(DivideCase{"Aac4k", 4, 0, kAac, 0}, DivideCase{"Ima4k", 4, 0, kIma, 0},
                                           DivideCase{"Ima32kB", 32, 2, kIma, 0},
                                           DivideCase{"NoAudio32kB", 32, 2, kNone, 0},
                                           DivideCase{"ImaThumb4k", 4, 0, kIma, 4096}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AviDivideEdge, MarkInTheFirstGopLeavesTheFileAlone) {
  if (!tools()) return;
  const avirig::Result rec = camera_movie(4, 0, kIma);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  const Edited e =
      edit(rec.image,
           [&] { return avi_divide(mark_at_frame(5), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI"); },
           {"MOV00001.AVI", "MOV00002.AVI", "MOV00003.AVI"});
  EXPECT_EQ(e.result, -3);
  ASSERT_EQ(e.files.size(), 1u);
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.AVI")), rec.bytes);
  EXPECT_EQ(e.used_clusters, used_before);
}

// A failure after the source was split (the index file refused): the
// pieces are joined back; the source is byte for byte what it was.
TEST(AviDivideEdge, FailureAfterTheSplitJoinsThePiecesBack) {
  if (!tools()) return;
  const avirig::Result rec = camera_movie(4, 0, kIma);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  g_index_refused = true;
  const Edited e =
      edit(rec.image,
           [&] { return avi_divide(mark_at_frame(53), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI"); },
           {"MOV00001.AVI", "MOV00002.AVI", "MOV00003.AVI"});
  g_index_refused = false;
  EXPECT_EQ(e.result, -1);
  EXPECT_NE(e.log.find("idxfile_open failed"), std::string::npos) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  ASSERT_EQ(e.files.size(), 1u) << e.log;
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.AVI")), rec.bytes);
  EXPECT_EQ(e.used_clusters, used_before);
}

}  // namespace
