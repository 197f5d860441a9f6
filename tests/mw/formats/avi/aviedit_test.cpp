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

TEST(AviCropEdge, BothMarksInOneGopAreRefused) {
  if (!tools()) return;
  const avirig::Result rec = camera_movie(4, 0, kIma);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  const Edited e =
      edit(rec.image, [&] { return avi_crop(mark_at_frame(50), mark_at_frame(58), u"D:\\MOV00001.AVI", u"D:\\C.AVI"); },
           {"MOV00001.AVI", "C.AVI"});
  EXPECT_EQ(e.result, -3);
  ASSERT_EQ(e.files.size(), 1u);
  EXPECT_EQ(fstest::read_file(e.files.at("MOV00001.AVI")), rec.bytes);
  EXPECT_EQ(e.used_clusters, used_before);
}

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

// Divide and crop of ffmpeg's movies: the pieces play and hold the
// key-frame-aligned frames; the volume is clean and no cluster is lost.
TEST_P(AviFfmpeg, DivideAndCropKeepTheKeyFrameAlignedFrames) {
  if (!tools() || !isorig::need("mcopy", "mtools")) return;
  for (bool crop : {false, true}) {
    const FfMovie ff = ffmpeg_movie(GetParam());
    const auto md5 = isorig::framemd5(ff.file);
    ASSERT_EQ(md5.size(), 120u);
    const Edited e =
        edit(ff.image,
             [&] {
               if (crop)
                 return avi_crop(mark_at_frame(30), mark_at_frame(100), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI");
               return avi_divide(mark_at_frame(53), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI");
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
    if (crop) {
      ASSERT_EQ(e.files.size(), 1u);
      EXPECT_EQ(isorig::framemd5(e.files.at("MOV00002.AVI")), slice(md5, 24, 96));
    } else {
      ASSERT_EQ(e.files.size(), 2u);
      EXPECT_EQ(isorig::framemd5(e.files.at("MOV00002.AVI")), slice(md5, 0, 48));
      EXPECT_EQ(isorig::framemd5(e.files.at("MOV00003.AVI")), slice(md5, 48, 120));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, AviFfmpeg, ::testing::Values(0u, 2u),
                         [](const auto& i) { return i.param ? std::string("BPictures") : std::string("NoB"); });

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

// ---- power cuts ------------------------------------------------------------------------------

// The two journals (the file API's cluster-edit record and the editor's
// intent record) outlive the cut in host memory, as the camcorder keeps them
// in NVD. The cut is the card pulled at a sector write: nothing written from
// then on reaches the image or the journals.
struct CutJournals {
  std::map<uint32_t, pf_cedit_record> kit;
  uint32_t kit_cur = 0;
  bool edit = false;
  std::vector<uint8_t> edit_rec;
  int edit_saves = 0;
  int64_t writes = 0;  // sector writes of an uncut run
};
CutJournals g_cut;
bool card_pulled() { return ffrig::slots['D' - 'A'].pulled; }
int32_t kj_save(int32_t, const pf_cedit_record* r) {
  g_cut.kit_cur = r->serial;
  if (!card_pulled()) g_cut.kit[r->serial] = *r;
  return 0;
}
int32_t kj_load(int32_t, pf_cedit_record* r) {
  g_cut.kit_cur = r->serial;
  const auto it = g_cut.kit.find(r->serial);
  if (it == g_cut.kit.end()) return 0;
  *r = it->second;
  return 1;
}
int32_t kj_clear(int32_t) {
  if (!card_pulled()) g_cut.kit.erase(g_cut.kit_cur);
  return 0;
}
const pf_cedit_journal kKitJournal{kj_save, kj_load, kj_clear};
int ej_save(const uint8_t* r, uint32_t n) {
  if (!card_pulled()) {
    g_cut.edit = true;
    g_cut.edit_rec.assign(r, r + n);
    ++g_cut.edit_saves;
  }
  return 0;
}
int ej_load(uint8_t* r, uint32_t n) {
  if (!g_cut.edit || g_cut.edit_rec.size() != n) return 0;
  std::memcpy(r, g_cut.edit_rec.data(), n);
  return 1;
}
int ej_clear() {
  if (!card_pulled()) g_cut.edit = false;
  return 0;
}
const iso_edit_journal_ops kEditJournal{ej_save, ej_load, ej_clear, nullptr};

// Boots with the journals in memory (the card pulled after `writes` sector
// writes when not negative) and runs op.
Edited boot_journaled(const std::string& image, int64_t writes, const std::function<int()>& op,
                      const std::vector<std::string>& names) {
  return edit(
      image,
      [&] {
        pf_set_cedit_journal(&kKitJournal);
        iso_edit_set_journal(&kEditJournal);
        constexpr int64_t kNever = int64_t(1) << 40;
        ffrig::slots['D' - 'A'].writes_left = writes < 0 ? kNever : writes;
        const int r = op();
        if (writes < 0) g_cut.writes = kNever - ffrig::slots['D' - 'A'].writes_left;
        ffrig::slots['D' - 'A'].writes_left = -1;
        pf_set_cedit_journal(nullptr);
        iso_edit_set_journal(nullptr);
        return r;
      },
      names);
}

// The cut points of a run of `total` writes: a fixed sample, every write
// with AVIEDIT_POWERCUT_SWEEP=1, one with AVIEDIT_POWERCUT_CUT=<n>.
std::vector<int64_t> cut_points(int64_t total) {
  std::vector<int64_t> cuts;
  if (const char* one = std::getenv("AVIEDIT_POWERCUT_CUT")) {
    cuts.push_back(std::strtoll(one, nullptr, 10));
  } else if (std::getenv("AVIEDIT_POWERCUT_SWEEP")) {
    for (int64_t c = 0; c < total; ++c) cuts.push_back(c);
  } else {
    for (int64_t c : {int64_t(0), int64_t(1), int64_t(2), total - 2, total - 1}) cuts.push_back(c);
    for (int i = 1; i <= 10; ++i) cuts.push_back(total * i / 11);
  }
  return cuts;
}

struct CutCase {
  const char* name;
  bool crop;
};

class AviPowerCut : public ::testing::TestWithParam<CutCase> {};

// A power cut at a write of a divide or a crop: after the next start-up
// (the file API's mount and the editor's settling) either the source is
// byte for byte what it was or the edit is whole (no temporary file left),
// fsck.fat -n is clean and no cluster is lost.
TEST_P(AviPowerCut, LeavesTheSourceOrTheWholeEdit) {
  if (!tools()) return;
  const bool crop = GetParam().crop;
  const avirig::Result rec = camera_movie(4, 0, kIma);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  const std::string image = rec.image;
  const std::vector<std::string> outs =
      crop ? std::vector<std::string>{"MOV00002.AVI"} : std::vector<std::string>{"MOV00002.AVI", "MOV00003.AVI"};
  std::vector<std::string> names = {"MOV00001.AVI", "MOV00002.AVI", "MOV00003.AVI", "UOV00002.edt"};
  const std::function<int()> op = [crop] {
    if (crop) return avi_crop(mark_at_frame(30), mark_at_frame(100), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI");
    return avi_divide(mark_at_frame(53), u"D:\\MOV00001.AVI", u"D:\\MOV00002.AVI", u"D:\\MOV00003.AVI");
  };
  int st = 0;
  const uint32_t used_before = used_clusters(image, &st, nullptr);
  ASSERT_EQ(st, 0);
  const std::string pristine = fstest::scratch("avicut_pristine.img");
  sh("cp " + image + " " + pristine);
  g_cut = CutJournals{};
  const Edited whole = boot_journaled(image, -1, op, names);
  ASSERT_EQ(whole.result, 0) << whole.log;
  ASSERT_EQ(whole.fsck_status, 0) << whole.fsck;
  ASSERT_FALSE(g_cut.edit || !g_cut.kit.empty());
  ASSERT_EQ(g_cut.edit_saves, 2);  // begun and committed
  const int64_t total = g_cut.writes;
  ASSERT_GT(total, 20);
  std::map<std::string, std::string> done;
  for (const std::string& n : outs) {
    ASSERT_EQ(whole.files.count(n), 1u);
    done[n] = fstest::read_file(whole.files.at(n));
  }
  for (int64_t cut : cut_points(total)) {
    SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total) +
                 " (replay with AVIEDIT_POWERCUT_CUT=" + std::to_string(cut) + ")");
    sh("cp " + pristine + " " + image);
    g_cut = CutJournals{};
    const Edited cutrun = boot_journaled(image, cut, op, {});
    const Edited after = boot_journaled(
        image, -1,
        [] {
          FF_VOLINFO vol{};
          if (ff_getvol('D', &vol) != 0) return -1;
          return iso_edit_journal_recover();
        },
        names);
    EXPECT_EQ(after.result, 0) << after.log;
    EXPECT_FALSE(g_cut.edit) << "the editor's record stayed";
    EXPECT_TRUE(g_cut.kit.empty()) << "the cluster-edit record stayed";
    EXPECT_EQ(after.fsck_status, 0) << after.fsck;
    EXPECT_EQ(after.files.count("UOV00002.edt"), 0u) << "the temporary file was left";
    bool source_back = after.files.count(names[0]) && fstest::read_file(after.files.at(names[0])) == rec.bytes;
    for (const std::string& n : outs) source_back = source_back && !after.files.count(n);
    bool whole_edit = !after.files.count(names[0]);
    uint32_t out_clusters = 0;
    for (const std::string& n : outs) {
      const bool same = after.files.count(n) && fstest::read_file(after.files.at(n)) == done.at(n);
      whole_edit = whole_edit && same;
      if (same) out_clusters += clusters_of(after.files.at(n), 4096);
    }
    EXPECT_TRUE(source_back || whole_edit) << after.log;
    EXPECT_TRUE(whole_edit || cutrun.result != 0) << "reported done\n" << cutrun.log;
    if (source_back) {
      EXPECT_EQ(after.used_clusters, used_before);
    }
    if (whole_edit) {
      EXPECT_EQ(after.used_clusters, 1 + out_clusters);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, AviPowerCut, ::testing::Values(CutCase{"divide", false}, CutCase{"crop", true}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
