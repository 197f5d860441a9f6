// The AVI editor's divide on movies the camera's AVI muxer wrote, by
// cluster surgery on a FAT32 image: each piece plays (ffprobe, ffmpeg
// -xerror), holds exactly the key-frame-aligned frames of the source
// (framemd5) and its audio, the volume stays clean (fsck.fat -n) and every
// used cluster is accounted for. A failure part-way leaves the source byte
// for byte as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <algorithm>

#include "kit/fat/include/pf_api.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/avi/aviedit.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/edit_rig.h"
#include "tests/mw/formats/avi/avi_rig.h"

namespace {

using isorig::sh;

using editrig::clusters_of;
using editrig::drive_path;
using editrig::Edited;
using editrig::mark_at_frame;
using editrig::packets;
using editrig::slice;
using editrig::tools;
using editrig::used_clusters;

// The AVI editor's state for an edit: the file stream, the rig's index files.
void avi_setup(const STREAM_DESC* s) { aviedit_state = aviedit_state_t{s, &editrig::kIndex}; }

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

// Boots on the image, runs op on the camcorder and copies the named files out.
Edited edit(const std::string& image, const std::function<int()>& op, const std::vector<std::string>& names) {
  return editrig::edit_on(image, "", avi_setup, op, names);
}

void expect_plays(const std::string& file) { editrig::expect_plays(file, true); }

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

struct CropCase {
  const char* name;
  uint32_t cluster_kib, b;
  Audio audio;
  const char* output;  // a short name too: its temporary names stay inside it
};

class AviCrop : public ::testing::TestWithParam<CropCase> {};

// The marks at frames 30 and 100: the key frames at or before them are 24
// and 96.
TEST_P(AviCrop, KeepsTheKeyFrameAlignedFrames) {
  if (!tools()) return;
  const CropCase& cc = GetParam();
  const avirig::Result rec = camera_movie(cc.cluster_kib, cc.b, cc.audio);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  const std::string src = "MOV00001.AVI", out = cc.output;
  std::string garbage = "U" + out.substr(1, out.find('.') - 1) + ".edt";
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  ASSERT_EQ(st, 0);
  const auto md5 = isorig::framemd5(rec.file);
  ASSERT_EQ(md5.size(), 120u);
  const Edited e = edit(
      rec.image,
      [&] { return avi_crop(mark_at_frame(30), mark_at_frame(100), drive_path(src).c_str(), drive_path(out).c_str()); },
      {src, out, garbage});
  ASSERT_EQ(e.result, 0) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  EXPECT_EQ(e.files.count(src), 0u);
  EXPECT_EQ(e.files.count(garbage), 0u);
  ASSERT_EQ(e.files.count(out), 1u);
  const std::string& f = e.files.at(out);
  expect_plays(f);
  EXPECT_EQ(isorig::framemd5(f), slice(md5, 24, 96));
  if (cc.audio != kNone) {
    EXPECT_GT(packets(f, "a"), 0u);
  }
  // Only the output's clusters stay in use: the source's head and both
  // ends are freed.
  const uint32_t cs = cc.cluster_kib * 1024;
  EXPECT_LT(e.used_clusters, used_before);
  EXPECT_EQ(e.used_clusters, 1 + clusters_of(f, cs));
}

INSTANTIATE_TEST_SUITE_P(Movies, AviCrop,
                         ::testing::Values(CropCase{"Ima4k", 4, 0, kIma, "MOV00002.AVI"},
                                           CropCase{"Aac32kB", 32, 2, kAac, "MOV00002.AVI"},
                                           CropCase{"ShortName", 4, 0, kIma, "C.AVI"}),
                         [](const auto& i) { return std::string(i.param.name); });

// A movie made by ffmpeg (H.264 with a key frame every 12 pictures, IMA
// ADPCM sound, only the legacy index) on a FAT32 image.
struct FfMovie {
  std::string image, file;
};
FfMovie ffmpeg_movie(uint32_t bframes) {
  static int serial = 0;
  ++serial;
  FfMovie f;
  f.file = fstest::scratch("aedff" + std::to_string(serial) + ".avi");
  f.image = fstest::scratch("aedff" + std::to_string(serial) + ".img");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=160x96:rate=30000/1001 -f lavfi -i sine=r=48000 -frames:v 120 "
     "-t 4.2 -c:v libx264 -g 12 -keyint_min 12 -sc_threshold 0 -bf " +
     std::to_string(bframes) + " -c:a adpcm_ima_wav -ac 1 " + f.file);
  sh("rm -f " + f.image + " && mkfs.fat -F 32 -C " + f.image + " 65536 >/dev/null");  // 512-byte clusters
  sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + f.image + " " + f.file + " ::MOV00001.AVI");
  return f;
}

class AviFfmpeg : public ::testing::TestWithParam<uint32_t> {};

// Divide, crop, partial delete and merge of ffmpeg's movies (512-byte
// clusters): the outputs play and hold the key-frame-aligned frames (a
// merge both movies' frames and sound with the silent chunks between); the
// volume is clean and no cluster is lost.
TEST_P(AviFfmpeg, EditsKeepTheKeyFrameAlignedFrames) {
  if (!tools() || !isorig::need("mcopy", "mtools")) return;
  enum { kDivide, kCrop, kDelete, kMerge };
  for (int op : {kDivide, kCrop, kDelete, kMerge}) {
    SCOPED_TRACE("edit " + std::to_string(op));
    const FfMovie ff = ffmpeg_movie(GetParam());
    const auto md5 = isorig::framemd5(ff.file);
    ASSERT_EQ(md5.size(), 120u);
    const uint32_t sound = packets(ff.file, "a");
    const Edited e =
        edit(ff.image,
             [&] {
               switch (op) {
                 case kCrop:
                   return avi_crop(mark_at_frame(30), mark_at_frame(100), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI");
                 case kDelete:
                   return avi_partial_delete(mark_at_frame(30), mark_at_frame(100), u"D:\\MOV00001.AVI",
                                             u"D:\\MOV00002.AVI");
                 case kMerge:
                   editrig::put_file(u"D:\\MOV00002.AVI", ff.file);
                   return avi_merge(u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI");
                 default:
                   return avi_divide(mark_at_frame(53), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI");
               }
             },
             {"MOV00001.AVI", "MOV00002.AVI", "MOV00003.AVI"});
    ASSERT_EQ(e.result, 0) << e.log;
    EXPECT_EQ(e.fsck_status, 0) << e.fsck;
    EXPECT_EQ(e.files.count("MOV00001.AVI"), 0u);
    uint32_t clusters = 0;
    for (const auto& [n, f] : e.files) {
      expect_plays(f);
      EXPECT_GT(packets(f, "a"), 0u) << n;
      clusters += clusters_of(f, 512);
    }
    EXPECT_EQ(e.used_clusters, 1 + clusters);
    if (op == kDivide) {
      ASSERT_EQ(e.files.size(), 2u);
      EXPECT_EQ(isorig::framemd5(e.files.at("MOV00002.AVI")), slice(md5, 0, 48));
      EXPECT_EQ(isorig::framemd5(e.files.at("MOV00003.AVI")), slice(md5, 48, 120));
    } else if (op == kMerge) {
      ASSERT_EQ(e.files.size(), 1u);
      std::vector<std::string> want = md5;
      want.insert(want.end(), md5.begin(), md5.end());
      EXPECT_EQ(isorig::framemd5(e.files.at("MOV00003.AVI")), want);
      // ffmpeg ends the sound (blocks of 2041 samples) before the last
      // picture: silent chunks fill the first movie's sound up to it.
      const uint64_t step = 2041ull * 90000 / 48000, V = 120ull * 3003, A = uint64_t(sound - 1) * step;
      const uint32_t silent = A >= V ? 0 : uint32_t((V - A) / step);
      EXPECT_GT(silent, 0u);
      EXPECT_EQ(packets(e.files.at("MOV00003.AVI"), "a"), 2 * sound + silent);
    } else {
      ASSERT_EQ(e.files.size(), 1u);
      std::vector<std::string> want = slice(md5, 24, 96);
      if (op == kDelete) {
        want = slice(md5, 0, 24);
        const auto tail = slice(md5, 96, 120);
        want.insert(want.end(), tail.begin(), tail.end());
      }
      EXPECT_EQ(isorig::framemd5(e.files.at("MOV00002.AVI")), want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, AviFfmpeg, ::testing::Values(0u, 2u),
                         [](const auto& i) { return i.param ? std::string("BPictures") : std::string("NoB"); });

// A failure after the source was split (the index file refused): the
// pieces are joined back; the source is byte for byte what it was.
TEST(AviDivideEdge, FailureAfterTheSplitJoinsThePiecesBack) {
  if (!tools()) return;
  const avirig::Result rec = camera_movie(4, 0, kIma);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  editrig::index_refused = true;
  const Edited e =
      edit(rec.image,
           [&] { return avi_divide(mark_at_frame(53), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI"); },
           {"MOV00001.AVI", "MOV00002.AVI", "MOV00003.AVI"});
  editrig::index_refused = false;
  EXPECT_EQ(e.result, -1);
  EXPECT_NE(e.log.find("idxfile_open failed"), std::string::npos) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  ASSERT_EQ(e.files.size(), 1u) << e.log;
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.AVI")), rec.bytes);
  EXPECT_EQ(e.used_clusters, used_before);
}

// ---- merge and partial delete -----------------------------------------------------------

// Two camera movies on one image: A (MOV00001.AVI, its sound shorter than
// its pictures unless `long_sound`) and B (MOV00002.AVI, put on A's image).
struct TwoMovies {
  std::string image, a, b;
  uint32_t spf = 0;
  uint32_t a_chunks = 0;  // A's sound chunks as its index has them
};
TwoMovies two_movies(Audio audio, bool long_sound = false) {
  static uint32_t spf_short = 0;
  static const auto ima_short = isorig::make_ima("aedimashort", 3.5, 48000, 1, &spf_short);
  static const auto aac_short = isorig::make_aac("aedaacshort", 3.5, 48000, 1);
  avirig::Rec rec;
  rec.video = &video(0);
  rec.M = 1;
  rec.N = 12;
  TwoMovies t;
  if (audio == kIma) {
    rec.audio = long_sound ? &ima(&t.spf) : &ima_short;
    rec.audio_type = FMT_AUDIO_IMA_ADPCM;
    rec.audio_spf = t.spf = long_sound ? t.spf : spf_short;
  } else if (audio == kAac) {
    rec.audio = long_sound ? &aac() : &aac_short;
    t.spf = 1024;
  }
  const avirig::Result ra = avirig::record(rec);
  EXPECT_EQ(ra.close_result, 0) << ra.log;
  const avirig::Result rb = camera_movie(4, 0, audio);
  EXPECT_EQ(rb.close_result, 0) << rb.log;
  t.image = ra.image;
  t.a = ra.file;
  t.a_chunks = ra.movie.acount;
  t.b = rb.file;
  const Edited put = edit(t.image,
                          [&] {
                            editrig::put_file(u"D:\\MOV00002.AVI", t.b);
                            return 0;
                          },
                          {});
  EXPECT_EQ(put.result, 0);
  return t;
}

// The decoded sound of a movie (16-bit mono at 48 kHz).
std::vector<int16_t> pcm_of(const std::string& file) {
  const std::string raw = fstest::scratch("aedpcm.raw");
  sh("ffmpeg -v error -y -i " + file + " -map 0:a -f s16le -ac 1 -ar 48000 " + raw);
  const std::string b = fstest::read_file(raw);
  std::vector<int16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

struct MergeCase {
  const char* name;
  Audio audio;
  bool long_sound;  // A's sound recorded as long as its pictures
};

class AviMerge : public ::testing::TestWithParam<MergeCase> {};

// B behind A: the output plays, holds A's frames then B's, A's sound, the
// silent chunks up to A's last picture (silence when decoded) and B's
// sound; the volume is clean and only the output's clusters are in use.
TEST_P(AviMerge, JoinsTwoMoviesWithSilentSoundAtTheJunction) {
  if (!tools()) return;
  const MergeCase& mc = GetParam();
  const TwoMovies t = two_movies(mc.audio, mc.long_sound);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto md5a = isorig::framemd5(t.a), md5b = isorig::framemd5(t.b);
  ASSERT_EQ(md5a.size(), 120u);
  const uint32_t aa = mc.audio != kNone ? packets(t.a, "a") : 0, ab = mc.audio != kNone ? packets(t.b, "a") : 0;
  // Silent chunks: from the start of A's last sound chunk to the end of its
  // last picture, in whole chunks.
  uint32_t silent = 0;
  if (mc.audio != kNone) {
    ASSERT_GT(t.a_chunks, 0u);
    const uint64_t step = uint64_t(t.spf) * 90000 / 48000, V = 120ull * 3003, A = uint64_t(t.a_chunks - 1) * step;
    silent = A >= V ? 0 : uint32_t((V - A) / step);
  }
  if (!mc.long_sound && mc.audio != kNone) {
    EXPECT_GT(silent, 0u);
  }
  const Edited e =
      editrig::edit_on(t.image, mc.audio == kAac ? editrig::silent_romfs() : "", avi_setup,
                       [] { return avi_merge(u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI"); },
                       {"MOV00001.AVI", "MOV00002.AVI", "MOV00003.AVI", "UOV00002.edt", "TOV00001.edt"});
  ASSERT_EQ(e.result, 0) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  ASSERT_EQ(e.files.size(), 1u) << e.log;
  const std::string& out = e.files.at("MOV00003.AVI");
  expect_plays(out);
  std::vector<std::string> want = md5a;
  want.insert(want.end(), md5b.begin(), md5b.end());
  EXPECT_EQ(isorig::framemd5(out), want);
  if (mc.audio != kNone) {
    EXPECT_EQ(packets(out, "a"), aa + silent + ab) << e.log;
    if (silent != 0) {
      EXPECT_NE(e.log.find("avi_merge(): get audio silent bs success"), std::string::npos) << e.log;
      // The silent chunks decode to silence between A's sound and B's.
      const std::vector<int16_t> pa = pcm_of(t.a), po = pcm_of(out);
      ASSERT_GE(po.size(), pa.size() + uint64_t(silent) * t.spf);
      EXPECT_TRUE(std::equal(pa.begin(), pa.end() - 4096, po.begin()));
      uint32_t loud = 0;
      for (size_t i = pa.size() + 64; i < pa.size() + uint64_t(silent) * t.spf - 64; ++i) loud += po[i] != 0;
      EXPECT_EQ(loud, 0u);
    }
  }
  EXPECT_EQ(e.used_clusters, 1 + clusters_of(out, 4096));
}

INSTANTIATE_TEST_SUITE_P(Movies, AviMerge,
                         ::testing::Values(MergeCase{"Ima", kIma, false}, MergeCase{"ImaWholeSound", kIma, true},
                                           MergeCase{"Aac", kAac, false}, MergeCase{"NoAudio", kNone, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AviMergeEdge, MoviesOfAnotherSoundAreRefused) {
  if (!tools()) return;
  const avirig::Result ra = camera_movie(4, 0, kIma), rb = camera_movie(4, 0, kAac);
  ASSERT_EQ(ra.close_result, 0);
  ASSERT_EQ(rb.close_result, 0);
  int st = 0;
  const std::vector<std::string> names = {"MOV00001.AVI", "MOV00002.AVI", "MOV00003.AVI"};
  const Edited put = edit(ra.image,
                          [&] {
                            editrig::put_file(u"D:\\MOV00002.AVI", rb.file);
                            return 0;
                          },
                          {});
  ASSERT_EQ(put.result, 0);
  const uint32_t used_before = used_clusters(ra.image, &st, nullptr);
  const Edited e = edit(
      ra.image, [] { return avi_merge(u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI"); }, names);
  EXPECT_EQ(e.result, -1);
  ASSERT_EQ(e.files.size(), 2u);
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.AVI")), ra.bytes);
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00002.AVI")), rb.bytes);
  EXPECT_EQ(e.used_clusters, used_before);
}

TEST(AviMergeEdge, IndexWithoutRoomLeavesBothMovies) {
  if (!tools()) return;
  const TwoMovies t = two_movies(kIma);
  ASSERT_FALSE(::testing::Test::HasFailure());
  int st = 0;
  const uint32_t used_before = used_clusters(t.image, &st, nullptr);
  editrig::index_refused = true;
  const Edited e =
      edit(t.image, [] { return avi_merge(u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI"); },
           {"MOV00001.AVI", "MOV00002.AVI", "MOV00003.AVI"});
  editrig::index_refused = false;
  EXPECT_EQ(e.result, -7);
  EXPECT_NE(e.log.find("avi_merge(): idxfile_open fail"), std::string::npos) << e.log;
  ASSERT_EQ(e.files.size(), 2u);
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.AVI")), fstest::read_file(t.a));
  EXPECT_EQ(e.used_clusters, used_before);
}

struct DeleteCase {
  const char* name;
  uint32_t cluster_kib, b;
  Audio audio;
};

class AviPartialDelete : public ::testing::TestWithParam<DeleteCase> {};

// The marks at frames 30 and 100 (key frames 24 and 96): the output holds
// frames 0-23 and 96-119, plays, and the key-frame list stays whole; the
// volume is clean and only the output's clusters are in use.
TEST_P(AviPartialDelete, DropsTheKeyFrameAlignedSpan) {
  if (!tools()) return;
  const DeleteCase& dc = GetParam();
  const avirig::Result rec = camera_movie(dc.cluster_kib, dc.b, dc.audio);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  const auto md5 = isorig::framemd5(rec.file);
  ASSERT_EQ(md5.size(), 120u);
  const Edited e =
      edit(rec.image,
           [] {
             return avi_partial_delete(mark_at_frame(30), mark_at_frame(100), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI");
           },
           {"MOV00001.AVI", "MOV00002.AVI", "UOV00001.edt", "VOV00001.edt"});
  ASSERT_EQ(e.result, 0) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  ASSERT_EQ(e.files.size(), 1u) << e.log;
  const std::string& out = e.files.at("MOV00002.AVI");
  expect_plays(out);
  std::vector<std::string> want = slice(md5, 0, 24);
  const auto tail = slice(md5, 96, 120);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(isorig::framemd5(out), want);
  // Key frames 0, 12 and 24, 36 of the output (the demuxer's list).
  const std::string keys = sh("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " + out +
                              " | grep -n K | cut -d: -f1 | tr '\\n' ' '");
  EXPECT_EQ(keys, "1 13 25 37 ");
  if (dc.audio != kNone) {
    EXPECT_GT(packets(out, "a"), 0u);
    EXPECT_LT(packets(out, "a"), packets(rec.file, "a"));
  }
  EXPECT_EQ(e.used_clusters, 1 + clusters_of(out, dc.cluster_kib * 1024));
}

INSTANTIATE_TEST_SUITE_P(Movies, AviPartialDelete,
                         ::testing::Values(DeleteCase{"Ima4k", 4, 0, kIma}, DeleteCase{"Aac32kB", 32, 2, kAac},
                                           DeleteCase{"NoAudio4k", 4, 0, kNone}),
                         [](const auto& i) { return std::string(i.param.name); });

// Edits refused before anything is cut: the movie stays byte for byte as
// it was and no cluster changes hands.
struct RefusedCase {
  const char* name;
  int want;
  int (*op)();
  std::vector<std::string> names;
};

class AviRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(AviRefused, LeavesTheMovieAlone) {
  if (!tools()) return;
  const RefusedCase& rc = GetParam();
  const avirig::Result rec = camera_movie(4, 0, kIma);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  const Edited e = edit(rec.image, rc.op, rc.names);
  EXPECT_EQ(e.result, rc.want) << e.log;
  ASSERT_EQ(e.files.size(), 1u);
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.AVI")), rec.bytes);
  EXPECT_EQ(e.used_clusters, used_before);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, AviRefused,
    ::testing::Values(
        // A divide at a mark in the first GOP: nothing before the cut.
        RefusedCase{
            "DivideInTheFirstGop",
            -3,
            [] { return avi_divide(mark_at_frame(5), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI"); },
            {"MOV00001.AVI", "MOV00002.AVI", "MOV00003.AVI"}},
        // Both marks of a crop or partial delete in one GOP: an empty span.
        RefusedCase{"CropInOneGop",
                    -3,
                    [] { return avi_crop(mark_at_frame(50), mark_at_frame(58), u"D:\\MOV00001.AVI", u"D:\\C.AVI"); },
                    {"MOV00001.AVI", "C.AVI"}},
        RefusedCase{"PartialDeleteInOneGop",
                    -3,
                    [] {
                      return avi_partial_delete(mark_at_frame(50), mark_at_frame(58), u"D:\\MOV00001.AVI",
                                                u"D:\\MOV00002.AVI");
                    },
                    {"MOV00001.AVI", "MOV00002.AVI"}},
        // A movie merged with itself.
        RefusedCase{"MergeWithItself",
                    -1,
                    [] { return avi_merge(u"D:\\MOV00001.AVI", u"D:\\MOV00001.AVI", u"D:\\MOV00003.AVI"); },
                    {"MOV00001.AVI", "MOV00003.AVI"}}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- power cuts ------------------------------------------------------------------------------

struct CutCase {
  const char* name;
  int op;  // 0 divide, 1 crop, 2 merge, 3 partial delete
};

class AviPowerCut : public ::testing::TestWithParam<CutCase> {};

// A power cut at a write of a divide, crop, merge or partial delete: after
// the next start-up (the file API's mount and the editor's settling) either
// the sources are byte for byte what they were or the edit is whole (no
// temporary file left), fsck.fat -n is clean and no cluster is lost.
TEST_P(AviPowerCut, LeavesTheSourcesOrTheWholeEdit) {
  if (!tools()) return;
  const int op = GetParam().op;
  editrig::Sweep sw;
  sw.id = GetParam().name;
  sw.env = "AVIEDIT";
  sw.setup = avi_setup;
  sw.src_names = {"MOV00001.AVI"};
  sw.out_names = {"MOV00002.AVI"};
  if (op == 2) {
    const TwoMovies t = two_movies(kIma);
    ASSERT_FALSE(::testing::Test::HasFailure());
    sw.image = t.image;
    sw.sources = {t.a, t.b};
    sw.src_names = {"MOV00001.AVI", "MOV00002.AVI"};
    sw.out_names = {"MOV00003.AVI"};
    sw.garbage = {"UOV00002.edt", "TOV00001.edt"};
    sw.op = [] { return avi_merge(u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI"); };
  } else {
    const avirig::Result rec = camera_movie(4, 0, kIma);
    ASSERT_EQ(rec.close_result, 0) << rec.log;
    sw.image = rec.image;
    sw.sources = {rec.file};
    if (op == 0) {
      sw.out_names = {"MOV00002.AVI", "MOV00003.AVI"};
      sw.op = [] {
        return avi_divide(mark_at_frame(53), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI");
      };
    } else if (op == 1) {
      sw.garbage = {"UOV00002.edt"};
      sw.op = [] { return avi_crop(mark_at_frame(30), mark_at_frame(100), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI"); };
    } else {
      sw.garbage = {"UOV00001.edt", "VOV00001.edt"};
      sw.op = [] {
        return avi_partial_delete(mark_at_frame(30), mark_at_frame(100), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI");
      };
    }
  }
  editrig::sweep(sw);
}

INSTANTIATE_TEST_SUITE_P(Edits, AviPowerCut,
                         ::testing::Values(CutCase{"divide", 0}, CutCase{"crop", 1}, CutCase{"merge", 2},
                                           CutCase{"partial_delete", 3}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
