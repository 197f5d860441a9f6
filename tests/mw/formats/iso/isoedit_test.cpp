// The ISO editor on movies the camera's muxer wrote: divide, crop and
// partial delete at IDR frames by cluster surgery on a FAT32 image. Each
// output must play (ffprobe, ffmpeg -xerror), hold exactly the IDR-aligned
// frames of the source (framemd5) and its audio, and the volume must stay
// clean (fsck.fat -n) with every used cluster accounted for. A failure
// part-way leaves the source byte for byte as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "src/fio/fs/ff.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/iso_rig.h"

namespace {

using isorig::sh;

bool tools() {
  return isorig::need("ffmpeg", "ffmpeg") && isorig::need("ffprobe", "ffmpeg") && isorig::need("x264", "x264") &&
         isorig::need("fsck.fat", "dosfstools") && isorig::need("mkfs.fat", "dosfstools");
}

// ---- the index files of the outputs, in host memory ----------------------------------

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
  static const isorig::Video v0 = isorig::make_video("ed0", 120, 160, 96, 12, 0);
  static const isorig::Video v2 = isorig::make_video("ed2", 120, 160, 96, 12, 2);
  return b ? v2 : v0;
}
const std::vector<std::vector<uint8_t>>& aac() {
  static const auto a = isorig::make_aac("edaac", 4.2, 48000, 1);
  return a;
}

isorig::Result camera_movie(uint32_t type, uint32_t cluster_kib, uint32_t b, bool audio) {
  isorig::Rec rec;
  rec.type = type;
  rec.cluster_kib = cluster_kib;
  rec.video = &video(b);
  rec.M = b ? 3 : 1;
  rec.N = 12;
  if (audio) rec.audio = &aac();
  return isorig::record(rec);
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
    iso_edit_state = iso_edit_state_t{s, &kIndex, 0};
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
      const std::string host = fstest::scratch("ed" + std::to_string(serial) + "_" + n);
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
}

std::vector<std::string> slice(const std::vector<std::string>& v, size_t a, size_t b) {
  return std::vector<std::string>(v.begin() + long(a), v.begin() + long(b));
}

uint32_t clusters_of(const std::string& file, uint32_t cs) {
  const size_t n = fstest::read_file(file).size();
  return uint32_t((n + cs - 1) / cs);
}

// The time of frame n (90 kHz) and a mark inside it.
uint32_t mark_at_frame(uint32_t n) { return n * 3003 + 100; }

struct DivideCase {
  uint32_t type, cluster_kib, b;
  bool audio;
};

class IsoDivide : public ::testing::TestWithParam<DivideCase> {};

TEST_P(IsoDivide, SplitsAtTheIdrIntoTwoPlayablePieces) {
  if (!tools()) return;
  const DivideCase& dc = GetParam();
  const isorig::Result rec = camera_movie(dc.type, dc.cluster_kib, dc.b, dc.audio);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  const std::string ext = dc.type == ISOMUX_MOV ? "MOV" : "MP4";
  const std::string src = "MOV00001." + ext, a = "MOV00002." + ext, b = "MOV00003." + ext;
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  ASSERT_EQ(st, 0);
  const auto md5 = isorig::framemd5(rec.file);
  ASSERT_EQ(md5.size(), 120u);
  const uint32_t audio_total = dc.audio ? packets(rec.file, "a") : 0;
  // Frame 53: the IDR frame at or before it is 48.
  const Edited e = edit(
      rec.image,
      [&] {
        return iso_divide(mark_at_frame(53), drive_path(src).c_str(), drive_path(a).c_str(), drive_path(b).c_str());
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
  if (dc.audio) {
    const uint32_t na = packets(fa, "a"), nb = packets(fb, "a");
    EXPECT_GT(na, 0u);
    EXPECT_GT(nb, 0u);
    EXPECT_EQ(na + nb, audio_total);
  }
  // Nothing leaked: every used cluster but the root directory's belongs to
  // a piece, and the pieces hold the source's clusters, its head freed and
  // the new heads inserted.
  const uint32_t cs = dc.cluster_kib * 1024;
  EXPECT_EQ(used_before, 1 + clusters_of(rec.file, cs));
  EXPECT_EQ(e.used_clusters, 1 + clusters_of(fa, cs) + clusters_of(fb, cs));
}

INSTANTIATE_TEST_SUITE_P(Movies, IsoDivide,
                         ::testing::Values(DivideCase{ISOMUX_MP4, 4, 0, true}, DivideCase{ISOMUX_MOV, 32, 0, true},
                                           DivideCase{ISOMUX_MP4, 32, 2, false}),
                         [](const auto& i) {
                           const DivideCase& c = i.param;
                           return std::string(c.type == ISOMUX_MOV ? "Mov" : "Mp4") + std::to_string(c.cluster_kib) +
                                  "k" + (c.b ? "B" : "") + (c.audio ? "Audio" : "");
                         });

TEST(IsoDivideEdge, MarkInTheFirstGopLeavesTheFileAlone) {
  if (!tools()) return;
  const isorig::Result rec = camera_movie(ISOMUX_MP4, 4, 0, true);
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  const Edited e = edit(
      rec.image,
      [&] { return iso_divide(mark_at_frame(5), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4"); },
      {"MOV00001.MP4", "MOV00002.MP4", "MOV00003.MP4"});
  EXPECT_EQ(e.result, -3);
  ASSERT_EQ(e.files.size(), 1u);
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.MP4")), rec.file_bytes);
  EXPECT_EQ(e.used_clusters, used_before);
}

// A failure after the source was split (the index file refused): the
// pieces are joined back; the source is byte for byte what it was.
TEST(IsoDivideEdge, FailureAfterTheSplitJoinsThePiecesBack) {
  if (!tools()) return;
  const isorig::Result rec = camera_movie(ISOMUX_MP4, 4, 0, true);
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  g_index_refused = true;
  const Edited e = edit(
      rec.image,
      [&] { return iso_divide(mark_at_frame(53), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4"); },
      {"MOV00001.MP4", "MOV00002.MP4", "MOV00003.MP4"});
  g_index_refused = false;
  EXPECT_EQ(e.result, -1);
  EXPECT_NE(e.log.find("idxfile_open fail"), std::string::npos) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  ASSERT_EQ(e.files.size(), 1u) << e.log;
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.MP4")), rec.file_bytes);
  EXPECT_EQ(e.used_clusters, used_before);
}

// Crop keeps [A's IDR, B's IDR); partial delete keeps what lies outside.
struct SpanCase {
  uint32_t type, cluster_kib, b;
  bool crop;
};

class IsoSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(IsoSpan, KeepsTheIdrAlignedFrames) {
  if (!tools()) return;
  const SpanCase& sc = GetParam();
  const isorig::Result rec = camera_movie(sc.type, sc.cluster_kib, sc.b, true);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  const std::string ext = sc.type == ISOMUX_MOV ? "MOV" : "MP4";
  const std::string src = "MOV00001." + ext, out = "MOV00002." + ext;
  const auto md5 = isorig::framemd5(rec.file);
  ASSERT_EQ(md5.size(), 120u);
  const uint32_t audio_total = packets(rec.file, "a");
  // A in frame 30 (IDR 24), B in frame 80 (IDR 72).
  const Edited e = edit(
      rec.image,
      [&] {
        const std::u16string s = drive_path(src), o = drive_path(out);
        return sc.crop ? iso_crop(mark_at_frame(30), mark_at_frame(80), s.c_str(), o.c_str())
                       : iso_partial_delete(mark_at_frame(30), mark_at_frame(80), s.c_str(), o.c_str());
      },
      {src, out, "UOV00002.edt", "UOV00001.edt", "VOV00001.edt"});
  ASSERT_EQ(e.result, 0) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  ASSERT_EQ(e.files.size(), 1u) << e.log;  // only the output is left
  const std::string& fo = e.files.at(out);
  expect_plays(fo);
  std::vector<std::string> want = slice(md5, 24, 72);
  if (!sc.crop) {
    want = slice(md5, 0, 24);
    const auto tail = slice(md5, 72, 120);
    want.insert(want.end(), tail.begin(), tail.end());
  }
  EXPECT_EQ(isorig::framemd5(fo), want);
  const uint32_t na = packets(fo, "a");
  EXPECT_GT(na, 0u);
  EXPECT_LT(na, audio_total);
  // Nothing leaked: every used cluster but the root directory's is the output's.
  EXPECT_EQ(e.used_clusters, 1 + clusters_of(fo, sc.cluster_kib * 1024));
}

INSTANTIATE_TEST_SUITE_P(Movies, IsoSpan,
                         ::testing::Values(SpanCase{ISOMUX_MP4, 4, 0, true}, SpanCase{ISOMUX_MOV, 32, 2, true},
                                           SpanCase{ISOMUX_MP4, 4, 0, false}, SpanCase{ISOMUX_MOV, 32, 2, false}),
                         [](const auto& i) {
                           const SpanCase& c = i.param;
                           return std::string(c.crop ? "Crop" : "PartialDelete") +
                                  (c.type == ISOMUX_MOV ? "Mov" : "Mp4") + std::to_string(c.cluster_kib) + "k" +
                                  (c.b ? "B" : "");
                         });

TEST(IsoSpanEdge, BothMarksInOneGopAreRefused) {
  if (!tools()) return;
  const isorig::Result rec = camera_movie(ISOMUX_MP4, 4, 0, true);
  const Edited e = edit(
      rec.image,
      [&] {
        const int a = iso_crop(mark_at_frame(25), mark_at_frame(34), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4");
        const int b =
            iso_partial_delete(mark_at_frame(34), mark_at_frame(25), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4");
        return a == -3 && b == -3 ? 0 : -1;
      },
      {"MOV00001.MP4", "MOV00002.MP4"});
  EXPECT_EQ(e.result, 0) << e.log;
  ASSERT_EQ(e.files.size(), 1u);
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.MP4")), rec.file_bytes);
}

}  // namespace
