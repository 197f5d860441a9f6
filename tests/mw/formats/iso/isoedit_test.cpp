// The ISO editor on movies the camera's muxer wrote: divide, crop and
// partial delete at IDR frames by cluster surgery on a FAT32 image. Each
// output must play (ffprobe, ffmpeg -xerror), hold exactly the IDR-aligned
// frames of the source (framemd5) and its audio, and the volume must stay
// clean (fsck.fat -n) with every used cluster accounted for. A failure
// part-way leaves the source byte for byte as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "kernel.h"
#include "src/arch/arch.h"
#include "kit/fat/include/pf_api.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/iso/iso_edit_steps.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/edit_rig.h"
#include "tests/mw/formats/iso/iso_rig.h"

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

// The ISO editor's state for an edit: the file stream, the rig's index files.
void iso_setup(const STREAM_DESC* s) { iso_edit_state = iso_edit_state_t{s, &editrig::kIndex, 0}; }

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

// tick6006: 29.97 frames a second as the tick 6006 at 180000 (the MS-MP4
// muxer's media time scale 30000), else 1001 at 30000.
isorig::Result camera_movie(uint32_t type, uint32_t cluster_kib, uint32_t b, bool audio, bool tick6006 = false) {
  isorig::Rec rec;
  if (tick6006)
    rec.setup = [](fmt_movie_t& m) {
      m.clock = 180000;
      m.frame_tick = 6006;
    };
  rec.type = type;
  rec.cluster_kib = cluster_kib;
  rec.video = &video(b);
  rec.M = b ? 3 : 1;
  rec.N = 12;
  if (audio) rec.audio = &aac();
  return isorig::record(rec);
}

// Boots on the image, runs op on the camcorder and copies the named files out.
Edited edit_with_romfs(const std::string& image, const std::string& romfs, const std::function<int()>& op,
                       const std::vector<std::string>& names) {
  return editrig::edit_on(image, romfs, iso_setup, op, names);
}

Edited edit(const std::string& image, const std::function<int()>& op, const std::vector<std::string>& names) {
  return edit_with_romfs(image, "", op, names);
}

void expect_plays(const std::string& file) { editrig::expect_plays(file); }

struct DivideCase {
  uint32_t type, cluster_kib, b;
  bool audio;
  bool tick6006 = false;
};

// An MS-MP4 piece is an MS-MP4 movie: the MSNV brand, the PROF box with the
// source's rates, its own chunk table and sync samples (sizes as ffprobe
// reads them: frames and packets counted by the callers).
void expect_msmp4_like(const std::string& piece, const std::string& source) {
  const std::string p = isorig::read(piece), s = isorig::read(source);
  ASSERT_GE(p.size(), 176u);
  EXPECT_EQ(p.substr(8, 4), "MSNV");
  const auto top = isorig::boxes(p);
  ASSERT_GE(top.size(), 4u);
  EXPECT_EQ(top[1].type, "uuid");
  EXPECT_EQ(p.substr(top[1].at + 8, 4), "PROF");
  EXPECT_EQ(p.substr(top[1].at, top[1].size), s.substr(top[1].at, top[1].size)) << "the PROF box as the source's";
  EXPECT_EQ(top[2].type, "moov");
  const std::string ex = sh("exiftool -v3 " + piece);
  EXPECT_NE(ex.find("USMT"), std::string::npos) << ex.substr(0, 2000);
}

class IsoDivide : public ::testing::TestWithParam<DivideCase> {};

TEST_P(IsoDivide, SplitsAtTheIdrIntoTwoPlayablePieces) {
  if (!tools()) return;
  const DivideCase& dc = GetParam();
  const isorig::Result rec = camera_movie(dc.type, dc.cluster_kib, dc.b, dc.audio, dc.tick6006);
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
  const Edited e = edit(rec.image,
                        [&] {
                          return iso_divide(mark_at_frame(53), drive_path(src).c_str(), drive_path(a).c_str(),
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
  if (dc.type == ISOMUX_MSMP4) {
    expect_msmp4_like(fa, rec.file);
    expect_msmp4_like(fb, rec.file);
    const std::string r =
        sh("ffprobe -v error -select_streams v -show_entries stream=r_frame_rate,duration -of csv=p=0 " + fb);
    EXPECT_NE(r.find("30000/1001,2.402400"), std::string::npos) << r;
  }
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
                                           DivideCase{ISOMUX_MP4, 32, 2, false}, DivideCase{ISOMUX_MSMP4, 4, 0, true},
                                           DivideCase{ISOMUX_MSMP4, 32, 2, false},
                                           DivideCase{ISOMUX_MSMP4, 4, 2, true, true}),
                         [](const auto& i) {
                           const DivideCase& c = i.param;
                           return std::string(c.type == ISOMUX_MOV     ? "Mov"
                                              : c.type == ISOMUX_MSMP4 ? "MsMp4"
                                                                       : "Mp4") +
                                  std::to_string(c.cluster_kib) + "k" + (c.b ? "B" : "") + (c.audio ? "Audio" : "") +
                                  (c.tick6006 ? "Tick6006" : "");
                         });

TEST(IsoDivideEdge, MarkInTheFirstGopLeavesTheFileAlone) {
  if (!tools()) return;
  const isorig::Result rec = camera_movie(ISOMUX_MP4, 4, 0, true);
  int st = 0;
  const uint32_t used_before = used_clusters(rec.image, &st, nullptr);
  const Edited e =
      edit(rec.image,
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
  editrig::index_refused = true;
  const Edited e =
      edit(rec.image,
           [&] { return iso_divide(mark_at_frame(53), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4"); },
           {"MOV00001.MP4", "MOV00002.MP4", "MOV00003.MP4"});
  editrig::index_refused = false;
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
  const Edited e = edit(rec.image,
                        [&] {
                          const std::u16string s = drive_path(src), o = drive_path(out);
                          return sc.crop
                                     ? iso_crop(mark_at_frame(30), mark_at_frame(80), s.c_str(), o.c_str())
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
  if (sc.type == ISOMUX_MSMP4) expect_msmp4_like(fo, rec.file);
  const uint32_t na = packets(fo, "a");
  EXPECT_GT(na, 0u);
  EXPECT_LT(na, audio_total);
  // Nothing leaked: every used cluster but the root directory's is the output's.
  EXPECT_EQ(e.used_clusters, 1 + clusters_of(fo, sc.cluster_kib * 1024));
}

INSTANTIATE_TEST_SUITE_P(Movies, IsoSpan,
                         ::testing::Values(SpanCase{ISOMUX_MP4, 4, 0, true}, SpanCase{ISOMUX_MOV, 32, 2, true},
                                           SpanCase{ISOMUX_MP4, 4, 0, false}, SpanCase{ISOMUX_MOV, 32, 2, false},
                                           SpanCase{ISOMUX_MSMP4, 4, 2, true}, SpanCase{ISOMUX_MSMP4, 32, 0, false}),
                         [](const auto& i) {
                           const SpanCase& c = i.param;
                           return std::string(c.crop ? "Crop" : "PartialDelete") +
                                  (c.type == ISOMUX_MOV     ? "Mov"
                                   : c.type == ISOMUX_MSMP4 ? "MsMp4"
                                                            : "Mp4") +
                                  std::to_string(c.cluster_kib) + "k" + (c.b ? "B" : "");
                         });

TEST(IsoSpanEdge, BothMarksInOneGopAreRefused) {
  if (!tools()) return;
  const isorig::Result rec = camera_movie(ISOMUX_MP4, 4, 0, true);
  const Edited e =
      edit(rec.image,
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

// ---- merge ---------------------------------------------------------------------------------

// Two camera movies on one image: MOV00001 with audio 3.5 s long under 4 s
// of video, MOV00002 whole.
struct TwoMovies {
  std::string image, a, b;  // the image and host copies of the two movies
};

// An MS-MP4 first movie ends inside a GOP (114 frames of 12), so the
// joined movie's chunks and sync samples follow no one GOP structure.
TwoMovies two_movies(uint32_t type = ISOMUX_MP4) {
  static const auto short_aac = isorig::make_aac("edshort", 3.5, 48000, 1);
  static const isorig::Video v114 = isorig::make_video("ed114", 114, 160, 96, 12, 0);
  const isorig::Result ra = [&] {
    isorig::Rec rec;
    rec.type = type;
    rec.video = type == ISOMUX_MSMP4 ? &v114 : &video(0);
    rec.audio = &short_aac;
    rec.N = 12;
    return isorig::record(rec);
  }();
  const isorig::Result rb = camera_movie(type, 4, 0, true);
  // B goes onto A's image under the second name (put_b, on the camcorder).
  return TwoMovies{ra.image, ra.file, rb.file};
}

using editrig::put_file;
using editrig::silent_romfs;

class IsoMerge : public ::testing::TestWithParam<uint32_t> {};

TEST_P(IsoMerge, JoinsTwoMoviesWithSilentAudioFillingTheGap) {
  if (!tools()) return;
  const uint32_t type = GetParam();
  const TwoMovies t = two_movies(type);
  const auto md5a = isorig::framemd5(t.a), md5b = isorig::framemd5(t.b);
  const uint32_t aa = packets(t.a, "a"), ab = packets(t.b, "a");
  // Silent frames: (time of A's last video frame - time of its last audio
  // frame) / audio frame duration, truncated.
  const uint32_t s = ((uint32_t(md5a.size()) - 1) * 3003u - (aa - 1) * 1920u) / 1920u;
  ASSERT_GT(s, 0u);
  ffrig::reset();
  const std::string rom = silent_romfs();
  const Edited e = edit_with_romfs(t.image, rom,
                                   [&] {
                                     put_file(u"D:\\MOV00002.MP4", t.b);
                                     return iso_merge(u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4");
                                   },
                                   {"MOV00001.MP4", "MOV00002.MP4", "MOV00003.MP4"});
  ASSERT_EQ(e.result, 0) << e.log;
  EXPECT_NE(e.log.find("iso_merge(): get audio silent bs success"), std::string::npos) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  ASSERT_EQ(e.files.size(), 1u);
  const std::string& out = e.files.at("MOV00003.MP4");
  expect_plays(out);
  std::vector<std::string> want = md5a;
  want.insert(want.end(), md5b.begin(), md5b.end());
  EXPECT_EQ(isorig::framemd5(out), want);
  EXPECT_EQ(packets(out, "a"), aa + s + ab);
  EXPECT_EQ(e.used_clusters, 1 + clusters_of(out, 4096));
  if (type == ISOMUX_MSMP4) {
    expect_msmp4_like(out, t.a);
    // The sync samples are the two movies' IDR frames, B's after A's 114.
    const std::string bytes = isorig::read(out);
    const std::string stss = isorig::find_box(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stss"});
    ASSERT_GE(stss.size(), 8u);
    std::vector<uint32_t> got, want;
    for (uint32_t k = 0; k < isorig::be32(stss, 4); ++k) got.push_back(isorig::be32(stss, 8 + 4 * k));
    for (uint32_t f = 0; f < 114; f += 12) want.push_back(f + 1);
    for (uint32_t f = 0; f < 120; f += 12) want.push_back(114 + f + 1);
    EXPECT_EQ(got, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, IsoMerge, ::testing::Values(uint32_t(ISOMUX_MP4), uint32_t(ISOMUX_MSMP4)),
                         [](const auto& i) { return std::string(i.param == ISOMUX_MSMP4 ? "MsMp4" : "Mp4"); });

// The output's index cannot get its space: -7, both movies untouched.
TEST(IsoMergeEdge, IndexWithoutSpaceLeavesBothMovies) {
  if (!tools()) return;
  const TwoMovies t = two_movies();
  editrig::index_refused = true;
  const Edited e = edit(t.image,
                        [&] {
                          put_file(u"D:\\MOV00002.MP4", t.b);
                          return iso_merge(u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4");
                        },
                        {"MOV00001.MP4", "MOV00002.MP4", "MOV00003.MP4"});
  editrig::index_refused = false;
  EXPECT_EQ(e.result, -7);
  ASSERT_EQ(e.files.size(), 2u);
  EXPECT_TRUE(fstest::read_file(e.files.at("MOV00001.MP4")) == fstest::read_file(t.a));
  EXPECT_TRUE(fstest::read_file(e.files.at("MOV00002.MP4")) == fstest::read_file(t.b));
}

// ---- movies made by ffmpeg -------------------------------------------------------------------

// An ffmpeg movie (x264 at 640x480, IDR every 12 frames, no B pictures, AAC; moov at
// the end as ffmpeg writes it) put on a fresh image as MOV00001.MP4 and,
// for the merge, MOV00002.MP4.
struct FfMovie {
  std::string image, file;
};
FfMovie ffmpeg_movie() {
  static int serial = 0;
  FfMovie f;
  f.file = fstest::scratch("ff" + std::to_string(++serial) + ".mp4");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=30000/1001 -f lavfi -i sine=f=440:r=48000 -t 4 "
     "-c:v libx264 -preset ultrafast -g 12 -keyint_min 12 -sc_threshold 0 -bf 0 -pix_fmt yuv420p "
     "-video_track_timescale 30000 "
     "-c:a aac -ac 1 -b:a 64k " +
     f.file);
  f.image = fstest::scratch("ff" + std::to_string(serial) + ".img");
  sh("rm -f " + f.image + " && mkfs.fat -F 32 -s 8 -C " + f.image + " 65536 >/dev/null");
  return f;
}

// The demuxer's GOP structure for files without the maker box (as the
// application assigns it): 30000/1001 frames at time scale 30000, M 1, N 12.
void assign_gop() {
  ASSERT_EQ(fmt_isodemux_desc.init(), 0);
  iso_udta_info_t e{};
  e.used = 1;
  e.width = e.height = 0xffff;
  e.sample_delta = 1001;
  e.time_scale = 30000;
  e.M = 1;
  e.N = 12;
  e.H = 0;
  e.idr_interval = 1;
  ASSERT_EQ(fmt_isodemux_desc.func(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, mw_arg_of(&e)), 0);
}

// ---- sound files (M4A) ----------------------------------------------------------------------

// A sound file on a fresh image: recorded by the camera's muxer in its M4A
// mode (48 kHz, 4.2 s, moov in front), or made by ffmpeg (44.1 kHz, moov at
// the end) and written onto the card. Host copy of the file.
struct Sound {
  std::string image, file;
  uint32_t a;  // one audio frame in 90 kHz ticks (truncated)
};
Sound camera_sound() {
  isorig::Rec rec;
  rec.type = ISOMUX_M4A;
  rec.audio = &aac();
  const isorig::Result r = isorig::record(rec);
  EXPECT_EQ(r.close_result, 0) << r.log;
  return Sound{r.image, r.file, 90000 * 1024 / 48000};
}
Sound ffmpeg_sound() {
  static int serial = 0;
  Sound f;
  f.file = fstest::scratch("ffs" + std::to_string(++serial) + ".m4a");
  sh("ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100 -t 3 -c:a aac -ac 1 -b:a 64k " + f.file);
  f.image = fstest::scratch("ffs" + std::to_string(serial) + ".img");
  sh("rm -f " + f.image + " && mkfs.fat -F 32 -s 8 -C " + f.image + " 65536 >/dev/null");
  ffrig::reset();
  const Edited put = edit(f.image,
                          [&] {
                            put_file(u"D:\\MOV00001.M4A", f.file);
                            return 0;
                          },
                          {});
  EXPECT_EQ(put.result, 0);
  f.a = 90000 * 1024 / 44100;
  return f;
}

// The audio packet sizes of a file in order (ffprobe).
std::vector<std::string> packet_sizes(const std::string& file) {
  const std::string out = sh("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 " + file);
  std::vector<std::string> v;
  std::istringstream in(out);
  // (a packet with side data, ffmpeg's first, has more fields after its size)
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) v.push_back(line.substr(0, line.find(',')));
  return v;
}

double duration_of(const std::string& file) {
  const std::string out = sh("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file);
  return out.empty() ? 0.0 : std::stod(out);
}

class IsoSoundDivide : public ::testing::TestWithParam<bool> {};

// An M4A sound file is cut at the audio frame of the mark: the first piece
// holds the frames before it, the second the rest; both play, their packets
// in order are the source's, nothing leaks. A mark in the first frame cuts
// nothing (-3) and leaves the file as it was.
TEST_P(IsoSoundDivide, SplitsAtTheAudioFrameIntoTwoPlayablePieces) {
  if (!tools()) return;
  const bool ff = GetParam();
  const Sound snd = ff ? ffmpeg_sound() : camera_sound();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::vector<std::string> all = packet_sizes(snd.file);
  ASSERT_GT(all.size(), 100u);
  int st = 0;
  const uint32_t used_before = used_clusters(snd.image, &st, nullptr);
  ASSERT_EQ(st, 0);
  const std::string src = "MOV00001.M4A", a = "MOV00002.M4A", b = "MOV00003.M4A";
  // Frame 0 (a mark inside it): nothing before the cut.
  const Edited none =
      edit(snd.image,
           [&] { return iso_divide(snd.a / 2, drive_path(src).c_str(), drive_path(a).c_str(), drive_path(b).c_str()); },
           {src, a, b});
  EXPECT_EQ(none.result, -3) << none.log;
  ASSERT_EQ(none.files.count(src), 1u);
  EXPECT_EQ(fstest::read_file(none.files.at(src)), fstest::read_file(snd.file));
  EXPECT_EQ(none.files.count(a) + none.files.count(b), 0u);
  const uint32_t k = 70;  // the cut at audio frame 70
  const Edited e =
      edit(snd.image,
           [&] {
             return iso_divide(snd.a * k + 100, drive_path(src).c_str(), drive_path(a).c_str(), drive_path(b).c_str());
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
  EXPECT_EQ(packet_sizes(fa), slice(all, 0, k));
  EXPECT_EQ(packet_sizes(fb), slice(all, k, all.size()));
  const double rate = ff ? 44100.0 : 48000.0;
  EXPECT_NEAR(duration_of(fa), k * 1024 / rate, 0.05);
  EXPECT_NEAR(duration_of(fb), (all.size() - k) * 1024 / rate, 0.05);
  const uint32_t cs = 4096;  // both images
  EXPECT_EQ(used_before, 1 + clusters_of(snd.file, cs));
  EXPECT_EQ(e.used_clusters, 1 + clusters_of(fa, cs) + clusters_of(fb, cs));
}

INSTANTIATE_TEST_SUITE_P(Sounds, IsoSoundDivide, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "Ffmpeg" : "Camera"); });

// ---- power cuts ------------------------------------------------------------------------------

// Boots with the journals in memory (the card pulled after `writes` sector
// writes when not negative) and runs op.
Edited boot_journaled(const std::string& image, const std::string& romfs, int64_t writes,
                      const std::function<int()>& op, const std::vector<std::string>& names) {
  return editrig::boot_journaled(image, romfs, iso_setup, writes, op, names);
}

struct CutCase {
  const char* id;
  int op;  // 0 divide, 1 merge, 2 crop, 3 partial delete; 4 divide and 5 merge of movies made by ffmpeg;
           // 6 divide of a sound file of the camera, 7 of one made by ffmpeg; 8 merge of movies with a
           // data track (the first one's repeated up to its video's end); 9 divide, 10 merge and 11 partial
           // delete of MS-MP4 movies of the camera (their mdat header begins a cluster)
};

isorig::Result movie_with_data(uint32_t type, uint32_t cluster_kib, uint32_t samples, bool text);
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.id; }

class IsoPowerCut : public ::testing::TestWithParam<CutCase> {};

// A power cut at a write of a divide, merge, crop or partial delete: after
// the next start-up (the file API's mount and the editor's recovery) either
// the sources are byte for byte what they were or the edit is whole, no
// temporary file is left, fsck.fat -n is clean and no cluster is lost.
TEST_P(IsoPowerCut, LeavesTheSourcesOrTheWholeEdit) {
  if (!tools()) return;
  const CutCase& cc = GetParam();
  std::string image, romfs;
  std::vector<std::string> sources;  // host copies
  std::vector<std::string> src_names, out_names, garbage;
  std::function<int()> op;
  if (cc.op == 6 || cc.op == 7) {
    const Sound snd = cc.op == 7 ? ffmpeg_sound() : camera_sound();
    ASSERT_FALSE(::testing::Test::HasFailure());
    image = snd.image;
    sources = {snd.file};
    src_names = {"MOV00001.M4A"};
    out_names = {"MOV00002.M4A", "MOV00003.M4A"};
    if (cc.op == 7) garbage = {"WOV00001.edt"};
    const uint32_t mark = snd.a * 70 + 100;
    op = [mark] { return iso_divide(mark, u"D:\\MOV00001.M4A", u"D:\\MOV00002.M4A", u"D:\\MOV00003.M4A"); };
  } else if (cc.op == 1 || cc.op == 8 || cc.op == 10) {
    TwoMovies t;
    if (cc.op == 8) {
      const isorig::Result a = movie_with_data(ISOMUX_MP4, 4, 20, false), b = movie_with_data(ISOMUX_MP4, 4, 40, false);
      t = TwoMovies{a.image, a.file, b.file};
    } else {
      t = two_movies(cc.op == 10 ? ISOMUX_MSMP4 : ISOMUX_MP4);
    }
    romfs = silent_romfs();
    image = t.image;
    ffrig::reset();
    const Edited put = edit(t.image,
                            [&] {
                              put_file(u"D:\\MOV00002.MP4", t.b);
                              return 0;
                            },
                            {});
    ASSERT_EQ(put.result, 0);
    sources = {t.a, t.b};
    src_names = {"MOV00001.MP4", "MOV00002.MP4"};
    out_names = {"MOV00003.MP4"};
    op = [] { return iso_merge(u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4"); };
    garbage = {"UOV00002.edt", "TOV00001.edt"};
  } else if (cc.op == 4 || cc.op == 5) {
    // Movies made by ffmpeg: the moov box behind a movie's samples is
    // copied aside (its W file) before they are cut away.
    const FfMovie f = ffmpeg_movie();
    const bool merge = cc.op == 5;
    image = f.image;
    romfs = merge ? silent_romfs() : "";
    ffrig::reset();
    const Edited put = edit(f.image,
                            [&] {
                              put_file(u"D:\\MOV00001.MP4", f.file);
                              if (merge) put_file(u"D:\\MOV00002.MP4", f.file);
                              return 0;
                            },
                            {});
    ASSERT_EQ(put.result, 0);
    if (merge) {
      sources = {f.file, f.file};
      src_names = {"MOV00001.MP4", "MOV00002.MP4"};
      out_names = {"MOV00003.MP4"};
      garbage = {"WOV00001.edt", "WOV00002.edt", "UOV00002.edt", "TOV00001.edt"};
      op = [] {
        fmt_isodemux_reset();
        assign_gop();
        return iso_merge(u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4");
      };
    } else {
      sources = {f.file};
      src_names = {"MOV00001.MP4"};
      out_names = {"MOV00002.MP4", "MOV00003.MP4"};
      garbage = {"WOV00001.edt"};
      op = [] {
        fmt_isodemux_reset();
        assign_gop();
        return iso_divide(mark_at_frame(53), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4");
      };
    }
  } else {
    const isorig::Result rec = camera_movie(cc.op == 9 || cc.op == 11 ? ISOMUX_MSMP4 : ISOMUX_MP4, 4, 0, true);
    ASSERT_EQ(rec.close_result, 0) << rec.log;
    image = rec.image;
    sources = {rec.file};
    src_names = {"MOV00001.MP4"};
    out_names = {"MOV00002.MP4", "MOV00003.MP4"};
    op = [] { return iso_divide(mark_at_frame(53), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4"); };
    if (cc.op == 2) {
      out_names = {"MOV00002.MP4"};
      garbage = {"UOV00002.edt"};
      op = [] { return iso_crop(mark_at_frame(30), mark_at_frame(80), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4"); };
    } else if (cc.op == 3 || cc.op == 11) {
      out_names = {"MOV00002.MP4"};
      garbage = {"UOV00001.edt", "VOV00001.edt"};
      op = [] {
        return iso_partial_delete(mark_at_frame(30), mark_at_frame(80), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4");
      };
    }
  }
  editrig::Sweep sw;
  sw.id = cc.id;
  sw.env = "ISOEDIT";
  sw.image = image;
  sw.romfs = romfs;
  sw.setup = iso_setup;
  sw.sources = sources;
  sw.src_names = src_names;
  sw.out_names = out_names;
  sw.garbage = garbage;
  sw.op = op;
  if (cc.op == 4 || cc.op == 5)
    sw.before_recover = [] {
      fmt_isodemux_reset();
      assign_gop();
    };
  sw.saves = cc.op == 5 ? 4 : cc.op == 4 || cc.op == 7 ? 3 : 2;
  editrig::sweep(sw);
}

INSTANTIATE_TEST_SUITE_P(Edits, IsoPowerCut,
                         ::testing::Values(CutCase{"divide", 0}, CutCase{"merge", 1}, CutCase{"crop", 2},
                                           CutCase{"partial_delete", 3}, CutCase{"divide_ffmpeg", 4},
                                           CutCase{"merge_ffmpeg", 5}, CutCase{"divide_m4a", 6},
                                           CutCase{"divide_m4a_ffmpeg", 7}, CutCase{"merge_data_track", 8},
                                           CutCase{"divide_msmp4", 9}, CutCase{"merge_msmp4", 10},
                                           CutCase{"partial_delete_msmp4", 11}),
                         [](const auto& i) { return std::string(i.param.id); });

// A movie whose audio chunk table ends early (its entry count cut to 2):
// the search of the cut's audio samples fails to read the table, and the
// divide is refused as a failed target search with the movie untouched
// (the failed read was taken for the end of the audio before the cut).
TEST(IsoDivideDamaged, UnreadableAudioTableFailsTheTargetSearch) {
  if (!tools()) return;
  const isorig::Result rec = camera_movie(ISOMUX_MP4, 4, 0, true);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  std::string bytes = rec.file_bytes;
  const std::string stco = isorig::find_box(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stco"}, {0, 1});
  ASSERT_GT(stco.size(), 16u);
  ASSERT_GT(isorig::be32(stco, 4), 4u);
  const size_t at = bytes.find(stco);
  ASSERT_NE(at, std::string::npos);
  for (int i = 0; i < 4; ++i) bytes[at + 4 + i] = char(i == 3 ? 2 : 0);
  const std::string damaged = fstest::scratch("short_audio_stco.mp4");
  fstest::write_file(damaged, bytes);
  const Edited e =
      edit(rec.image,
           [&] {
             put_file(u"D:\\MOV00009.MP4", damaged);
             return iso_divide(mark_at_frame(53), u"D:\\MOV00009.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4");
           },
           {"MOV00009.MP4", "MOV00002.MP4", "MOV00003.MP4"});
  EXPECT_EQ(e.result, -1);
  EXPECT_NE(e.log.find("ISO_EDIT divide(): get target pos fail"), std::string::npos) << e.log;
  ASSERT_EQ(e.files.count("MOV00009.MP4"), 1u);
  EXPECT_TRUE(fstest::read_file(e.files.at("MOV00009.MP4")) == bytes);
  EXPECT_EQ(e.files.count("MOV00002.MP4") + e.files.count("MOV00003.MP4"), 0u);
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
}

// Sets the serial number of a FAT32 image's volume (boot sector offset 0x43).
void set_volume_serial(const std::string& image, uint32_t serial) {
  std::string b = fstest::read_file(image);
  ASSERT_GT(b.size(), 0x47u);
  for (int i = 0; i < 4; ++i) b[0x43 + i] = char(serial >> (8 * i));
  fstest::write_file(image, b);
}

// A power cut in a divide on one card; a second card is put in, settled
// (its mount) and a whole divide made on it; then the first card is back:
// its mount settles its own edit (the source byte for byte, or the whole
// divide), and the second card's divide stayed whole.
TEST(IsoPowerCutCards, AnotherCardEditedInBetween) {
  if (!tools()) return;
  const isorig::Result rec = camera_movie(ISOMUX_MP4, 4, 0, true);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  const std::string one = fstest::scratch("cards_one.img"), two = fstest::scratch("cards_two.img");
  const std::string one_pristine = one + ".pristine", two_pristine = two + ".pristine";
  sh("cp " + rec.image + " " + one_pristine + " && cp " + rec.image + " " + two_pristine);
  set_volume_serial(one_pristine, 0x11112222u);
  set_volume_serial(two_pristine, 0x33334444u);
  const std::vector<std::string> names = {"MOV00001.MP4", "MOV00002.MP4", "MOV00003.MP4"};
  const auto divide = [] {
    return iso_divide(mark_at_frame(53), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4");
  };
  // The whole divide: its writes and its outputs.
  sh("cp " + one_pristine + " " + one);
  editrig::cut = editrig::CutJournals{};
  const Edited whole = boot_journaled(one, "", -1, divide, names);
  ASSERT_EQ(whole.result, 0) << whole.log;
  const int64_t total = editrig::cut.writes;
  ASSERT_GT(total, 20);
  const std::string out1 = fstest::read_file(whole.files.at("MOV00002.MP4"));
  const std::string out2 = fstest::read_file(whole.files.at("MOV00003.MP4"));
  for (int64_t cut : {int64_t(3), total / 3, total / 2, total * 9 / 10, total - 2}) {
    SCOPED_TRACE("cut at write " + std::to_string(cut));
    sh("cp " + one_pristine + " " + one + " && cp " + two_pristine + " " + two);
    editrig::cut = editrig::CutJournals{};
    boot_journaled(one, "", cut, divide, {});
    // The second card: its mount finds no edit of its own; its divide runs.
    const Edited other = boot_journaled(
        two, "", -1,
        [&] {
          FF_VOLINFO vol{};
          if (ff_getvol('D', &vol) != 0 || iso_edit_journal_recover() != 0) return -1;
          return divide();
        },
        names);
    EXPECT_EQ(other.result, 0) << other.log;
    EXPECT_EQ(other.files.count("MOV00001.MP4"), 0u);
    ASSERT_EQ(other.files.count("MOV00002.MP4"), 1u);
    EXPECT_TRUE(fstest::read_file(other.files.at("MOV00002.MP4")) == out1);
    EXPECT_TRUE(editrig::cut.edit) << "the first card's record was lost";
    // The first card back.
    const Edited back = boot_journaled(
        one, "", -1,
        [&] {
          FF_VOLINFO vol{};
          if (ff_getvol('D', &vol) != 0) return -1;
          return iso_edit_journal_recover();
        },
        names);
    EXPECT_EQ(back.result, 0) << back.log;
    EXPECT_FALSE(editrig::cut.edit) << "the first card's record stayed";
    EXPECT_EQ(back.fsck_status, 0) << back.fsck;
    const bool source_back = back.files.count("MOV00001.MP4") && !back.files.count("MOV00002.MP4") &&
                             !back.files.count("MOV00003.MP4") &&
                             fstest::read_file(back.files.at("MOV00001.MP4")) == rec.file_bytes;
    const bool edit_whole = !back.files.count("MOV00001.MP4") && back.files.count("MOV00002.MP4") &&
                            back.files.count("MOV00003.MP4") &&
                            fstest::read_file(back.files.at("MOV00002.MP4")) == out1 &&
                            fstest::read_file(back.files.at("MOV00003.MP4")) == out2;
    EXPECT_TRUE(source_back || edit_whole) << back.log;
    if (::testing::Test::HasFailure()) break;
  }
  sh("rm -f " + one + " " + two + " " + one_pristine + " " + two_pristine);
}

// A record that cannot be settled (its recovery fails at every mount) is
// tried again at the next two mounts, keeping its record, and given up at
// the third, so that it does not hold the card's later edits back for good;
// an edit whose card cannot be told (a path without its drive) is refused
// before it records anything.
int g_failing_settles = 0;
int failing_settle(const iso_edit_intent_t&) {
  ++g_failing_settles;
  return -1;
}

TEST(IsoEditRecord, ASettlingThatFailsIsGivenUpAtTheThirdMount) {
  if (!tools()) return;
  const isorig::Result rec = camera_movie(ISOMUX_MP4, 4, 0, true);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  const std::string img = fstest::scratch("settle_fails.img");
  sh("cp " + rec.image + " " + img);
  iso_edit_set_recover(ISO_EDIT_OP_AVCHD_DIVIDE, failing_settle);
  struct Unhook {
    ~Unhook() { iso_edit_set_recover(ISO_EDIT_OP_AVCHD_DIVIDE, nullptr); }
  } unhook;
  g_failing_settles = 0;
  editrig::cut = editrig::CutJournals{};
  const Edited begun = boot_journaled(img, "", -1,
                                      [] {
                                        iso_edit_intent_t in{};
                                        in.op = ISO_EDIT_OP_AVCHD_DIVIDE;
                                        in.K = 1;
                                        in.path[0] = u"MOV00001.MP4";
                                        if (iso_edit_intent_begin(in) != -1) return -2;
                                        // The cut-off edit: its record saved, never ended.
                                        in.path[0] = u"D:\\MOV00001.MP4";
                                        return iso_edit_intent_begin(in);
                                      },
                                      {});
  ASSERT_EQ(begun.result, 0) << begun.log;
  EXPECT_NE(begun.log.find("the card of the edit cannot be told"), std::string::npos) << begun.log;
  ASSERT_TRUE(editrig::cut.edit);
  struct Mount {
    int result;
    const char* logged;
    bool kept;
  };
  const Mount mounts[] = {{-1, "cannot recover the edit of", true},
                          {-1, "(try 2)", true},
                          {0, "given up after 3 tries", false},
                          {0, "", false}};
  int n = 0;
  for (const Mount& m : mounts) {
    SCOPED_TRACE("mount " + std::to_string(++n));
    const Edited e = boot_journaled(img, "", -1, [] { return iso_edit_journal_recover(); }, {});
    EXPECT_EQ(e.result, m.result) << e.log;
    EXPECT_NE(e.log.find(m.logged), std::string::npos) << e.log;
    EXPECT_EQ(editrig::cut.edit, m.kept);
  }
  EXPECT_EQ(g_failing_settles, 3);
  // The card edits again.
  const Edited divided = boot_journaled(
      img, "", -1,
      [] { return iso_divide(mark_at_frame(53), u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4"); },
      {"MOV00002.MP4", "MOV00003.MP4"});
  EXPECT_EQ(divided.result, 0) << divided.log;
  EXPECT_EQ(divided.files.size(), 2u);
  EXPECT_FALSE(editrig::cut.edit);
  sh("rm -f " + img);
}

// ---- maker data and thumbnail ----------------------------------------------------------------

// Bytes that differ between two files of the same size: [first, last].
std::pair<size_t, size_t> diff_span(const std::string& a, const std::string& b) {
  size_t f = std::string::npos, l = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) {
      if (f == std::string::npos) f = i;
      l = i;
    }
  return {f, l};
}

// The payload span of the box at a path (offset of its first byte after the
// header, and its size).
std::pair<size_t, size_t> box_span(const std::string& bytes, const std::vector<std::string>& path) {
  const std::string p = isorig::find_box(bytes, path);
  if (p.empty()) return {0, 0};
  const size_t at = bytes.find(p);
  return {at, p.size()};
}

// exiftool -v3 of a file: its box lines ("Tag 'xxxx' (n bytes)") in order,
// and its hex dump lines by file offset.
struct ExifDump {
  std::vector<std::string> boxes;
  std::multimap<uint64_t, std::string> hex;
};
ExifDump exif_dump(const std::string& file) {
  ExifDump d;
  const std::string out = sh("exiftool -v3 " + file + " 2>&1");
  const std::regex box(R"(- Tag '(.{4})' \((\d+) bytes\))"), hex(R"(^[\s|]*([0-9a-f]{4,}): (.*)$)");
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, box))
      d.boxes.push_back(m[1].str() + " " + m[2].str());
    else if (std::regex_match(line, m, hex))
      d.hex.emplace(std::stoull(m[1].str(), nullptr, 16), m[2].str());
  }
  return d;
}

// exiftool -v3 sees the same boxes of the same sizes in both files, and
// every dumped line that differs lies in the span [at, at + n).
void expect_exiftool_change_only_in(const std::string& before, const std::string& after, size_t at, size_t n) {
  const ExifDump a = exif_dump(before), b = exif_dump(after);
  ASSERT_FALSE(a.boxes.empty());
  EXPECT_EQ(a.boxes, b.boxes);
  size_t changed = 0;
  for (const auto& [off, line] : b.hex) {
    bool same = false;
    for (auto [i, e] = a.hex.equal_range(off); i != e && !same; ++i) same = i->second == line;
    if (same) continue;
    ++changed;
    EXPECT_TRUE(off + 16 > at && off < at + n) << "exiftool sees a change at " << off << ": " << line;
  }
  EXPECT_GT(changed, 0u) << "exiftool shows the box's new bytes";
}

TEST(IsoEditBoxes, MakerDataAndThumbnailChangeOnlyTheirBoxes) {
  if (!tools() || !isorig::need("exiftool", "libimage-exiftool-perl")) return;
  // A movie with a maker-note box and a thumbnail reserve.
  isorig::Rec rec;
  rec.video = &video(0);
  rec.N = 12;
  rec.setup = [](fmt_movie_t&) { fmt_mp4mux_func(nullptr, MW_FMT_ISOMUX_THM_SIZE, 4096); };
  const isorig::Result r = isorig::record(rec);
  ASSERT_EQ(r.close_result, 0) << r.log;
  const auto thm_span = box_span(r.file_bytes, {"moov", "udta", "\xa9thm"});
  ASSERT_EQ(thm_span.second, 4096u - 8);
  // The thumbnail: a JPEG of exactly reserve - 20 bytes, and one a byte longer.
  const std::string jpg = fstest::scratch("thm.jpg"), big = fstest::scratch("thm_big.jpg");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 " + jpg);
  std::string j = fstest::read_file(jpg);
  ASSERT_LT(j.size(), 4096u - 20);
  j.resize(4096 - 20, '\0');  // trailing bytes after EOI
  fstest::write_file(jpg, j);
  fstest::write_file(big, j + std::string(1, '\0'));
  int big_result = 0;
  const Edited e = edit(r.image,
                        [&] {
                          put_file(u"D:\\THM.JPG", jpg);
                          put_file(u"D:\\BIG.JPG", big);
                          big_result = edtmgr_iso_update_thm_in_file(u"D:\\MOV00001.MP4", u"D:\\BIG.JPG");
                          return edtmgr_iso_update_thm_in_file(u"D:\\MOV00001.MP4", u"D:\\THM.JPG");
                        },
                        {"MOV00001.MP4"});
  EXPECT_EQ(big_result, -1);
  ASSERT_EQ(e.result, 0) << e.log;
  const std::string after = fstest::read_file(e.files.at("MOV00001.MP4"));
  ASSERT_EQ(after.size(), r.file_bytes.size());
  const auto d = diff_span(r.file_bytes, after);
  ASSERT_NE(d.first, std::string::npos);
  EXPECT_GE(d.first, thm_span.first);
  EXPECT_LT(d.second, thm_span.first + thm_span.second);
  // The box: ".JPG" in UTF-16LE, the size, the JPEG.
  EXPECT_EQ(after.substr(thm_span.first, 8), std::string(".\0J\0P\0G\0", 8));
  EXPECT_EQ(isorig::be32(after, thm_span.first + 8), 4096u - 20);
  EXPECT_TRUE(after.substr(thm_span.first + 12, j.size()) == j);
  expect_plays(e.files.at("MOV00001.MP4"));
  expect_exiftool_change_only_in(r.file, e.files.at("MOV00001.MP4"), thm_span.first, thm_span.second);
}

TEST(IsoEditBoxes, MakerStringFitsTheNoteBoxOrIsRefused) {
  if (!tools()) return;
  const isorig::Result r = camera_movie(ISOMUX_MP4, 4, 0, false);
  // The maker-note box of the camera's files: the udta filler box.
  const auto note = box_span(r.file_bytes, {"moov", "udta", "free"});
  ASSERT_GT(note.second, 8u);
  const std::string fits(note.second, 'M'), longer(note.second + 1, 'L');
  int refused = 0;
  const Edited e = edit(r.image,
                        [&] {
                          EDT_INSTANCE inst{};
                          char16_t list[2][EDT_PATH_UNITS] = {u"D:\\MOV00001.MP4"};
                          inst.list = list;
                          inst.list_count = 1;
                          refused = edtmgr_iso_add_maker_data(&inst, longer.c_str());
                          inst.list_count = 1;
                          return edtmgr_iso_add_maker_data(&inst, fits.c_str());
                        },
                        {"MOV00001.MP4"});
  EXPECT_EQ(refused, -1);
  EXPECT_NE(e.log.find("edtmgr_iso_add_maker_data(): Maker data string too long!"), std::string::npos);
  ASSERT_EQ(e.result, 0) << e.log;
  const std::string after = fstest::read_file(e.files.at("MOV00001.MP4"));
  ASSERT_EQ(after.size(), r.file_bytes.size());
  const auto d = diff_span(r.file_bytes, after);
  EXPECT_GE(d.first, note.first);
  EXPECT_LT(d.second, note.first + note.second);
  EXPECT_EQ(after.substr(note.first, note.second), fits);
  expect_plays(e.files.at("MOV00001.MP4"));
  if (isorig::need("exiftool", "libimage-exiftool-perl"))
    expect_exiftool_change_only_in(r.file, e.files.at("MOV00001.MP4"), note.first, note.second);
}

TEST(IsoEditFfmpeg, DivideCropPartialDeleteAndMerge) {
  if (!tools()) return;
  const auto want_md5 = [](const std::vector<std::string>& md5, const char* op) {
    std::vector<std::string> w;
    const std::string o = op;
    auto add_range = [&](size_t a, size_t b) { w.insert(w.end(), md5.begin() + long(a), md5.begin() + long(b)); };
    if (o == "divide1") add_range(0, 48);
    if (o == "divide2") add_range(48, 120);
    if (o == "crop") add_range(24, 72);
    if (o == "delete") add_range(0, 24), add_range(72, 120);
    if (o == "merge") add_range(0, 120), add_range(0, 120);
    return w;
  };
  for (const char* op : {"divide", "crop", "delete", "merge"}) {
    fmt_isodemux_reset();
    const FfMovie f = ffmpeg_movie();
    const auto md5 = isorig::framemd5(f.file);
    ASSERT_EQ(md5.size(), 120u) << op;
    const std::string o = op;
    const Edited e = edit(
        f.image,
        [&] {
          assign_gop();
          put_file(u"D:\\MOV00001.MP4", f.file);
          if (o == "merge") put_file(u"D:\\MOV00002.MP4", f.file);
          if (o == "divide")
            return iso_divide(mark_at_frame(53), u"D:\\MOV00001.MP4", u"D:\\MOV00003.MP4", u"D:\\MOV00004.MP4");
          if (o == "crop")
            return iso_crop(mark_at_frame(30), mark_at_frame(80), u"D:\\MOV00001.MP4", u"D:\\MOV00003.MP4");
          if (o == "delete")
            return iso_partial_delete(mark_at_frame(30), mark_at_frame(80), u"D:\\MOV00001.MP4", u"D:\\MOV00003.MP4");
          return iso_merge(u"D:\\MOV00001.MP4", u"D:\\MOV00002.MP4", u"D:\\MOV00003.MP4");
        },
        {"MOV00001.MP4", "MOV00002.MP4", "MOV00003.MP4", "MOV00004.MP4"});
    ASSERT_EQ(e.result, 0) << op << "\n" << e.log;
    EXPECT_EQ(e.fsck_status, 0) << op << "\n" << e.fsck;
    ASSERT_EQ(e.files.count("MOV00003.MP4"), 1u) << op;
    EXPECT_EQ(e.files.count("MOV00001.MP4"), 0u) << op;
    const std::string& out = e.files.at("MOV00003.MP4");
    expect_plays(out);
    EXPECT_EQ(isorig::framemd5(out), want_md5(md5, o == "divide" ? "divide1" : op)) << op;
    EXPECT_GT(packets(out, "a"), 0u) << op;
    uint32_t used = 1 + clusters_of(out, 4096);
    if (o == "divide") {
      const std::string& second = e.files.at("MOV00004.MP4");
      expect_plays(second);
      EXPECT_EQ(isorig::framemd5(second), want_md5(md5, "divide2"));
      used += clusters_of(second, 4096);
    }
    EXPECT_EQ(e.used_clusters, used) << op;
  }
}

// The thumbnail from an IAV object through the process operation: the
// recording's video object gives its second waiting frame, a still
// capture's JPEG object its thumbnail picture (type 6, after the main
// picture and the screennail here); it goes into the thumbnail box.
TEST(IsoEditBoxes, ThumbnailFromTheVideoObject) {
  if (!tools()) return;
  struct Case {
    const char* name;
    uint32_t mode;
    std::vector<uint32_t> types;  // the waiting frames' picture types; the last one is the JPEG
  };
  for (const Case& k : {Case{"video", EDT_THM_FROM_IAV, {5, 5}}, Case{"still", EDT_THM_FROM_IMAGE, {5, 7, 6}}}) {
    SCOPED_TRACE(k.name);
    isorig::Rec rec;
    rec.video = &video(0);
    rec.N = 12;
    rec.setup = [](fmt_movie_t&) { fmt_mp4mux_func(nullptr, MW_FMT_ISOMUX_THM_SIZE, 4096); };
    const isorig::Result r = isorig::record(rec);
    ASSERT_EQ(r.close_result, 0) << r.log;
    const auto thm = box_span(r.file_bytes, {"moov", "udta", "\xa9thm"});
    ASSERT_EQ(thm.second, 4096u - 8);
    const std::string jpg = fstest::scratch("thm2.jpg");
    sh("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 " + jpg);
    const std::string j = fstest::read_file(jpg);
    ASSERT_LT(j.size(), 4096u - 20);
    const Edited e =
        edit(r.image,
             [&] {
               T_CMPL cm{TA_TFIFO, 4u << 20, dram_ptr(0xc1000000u)};
               if (cre_mpl(2, &cm) < 0) return -10;
               iavobj_reset();
               if (iav_buf_pool_init(1u << 20) != 0) return -11;
               const uint32_t obj = iavobj_create(256u << 10, 64 * 32);
               if (obj == 0 || iavobj_set_purpose(1, obj) != 0) return -12;
               const uint32_t base = get_bitbuffer_base(obj);
               auto* ring = static_cast<uint8_t*>(dram_ptr(base));
               // Frames before the JPEG: something else.
               std::memset(ring, 0xee, 16);
               for (size_t i = 0; i + 1 < k.types.size(); ++i) {
                 uint32_t d[8] = {uint32_t(i), 0, base, k.types[i] | 16u << 8, 0, 0, 0, 0};
                 if (iavobj_put_desc(obj, d) != 0) return -13;
               }
               std::memcpy(ring + 64, j.data(), j.size());
               uint32_t dj[8] = {
                   uint32_t(k.types.size()), 0, base + 64, k.types.back() | uint32_t(j.size()) << 8, 0, 0, 0, 0};
               if (iavobj_put_desc(obj, dj) != 0) return -14;
               EDT_THM_REQ q{k.mode, u"D:\\MOV00001.MP4", 0, obj, nullptr, iavobj_frame_ops()};
               int sid = -1;
               str_fio_reset();  // registered afresh (its init runs again)
               if (mw_stream_cmd(0xb2001001, mw_arg_of(str_fio_desc()), mw_arg_of(&sid)) != 0) return -15;
               q.stream_id = uint32_t(sid);
               return fmt_isoedit_desc()->process(nullptr, EDT_PROC_UPDATE_THUMBNAIL, mw_arg_of(&q), 0);
             },
             {"MOV00001.MP4"});
    ASSERT_EQ(e.result, 0) << e.log;
    const std::string after = fstest::read_file(e.files.at("MOV00001.MP4"));
    const auto d = diff_span(r.file_bytes, after);
    EXPECT_GE(d.first, thm.first);
    EXPECT_LT(d.second, thm.first + thm.second);
    EXPECT_EQ(isorig::be32(after, thm.first + 8), uint32_t(j.size()));
    EXPECT_TRUE(after.substr(thm.first + 12, j.size()) == j);
    expect_plays(e.files.at("MOV00001.MP4"));
  }
}

// ---- extra tracks ---------------------------------------------------------------------------

// A camera movie with an extra track of one 24-byte sample every 0.1 s
// (each sample its own bytes), written as a text track (the muxer's
// default) or as a data track; `samples` of them (fewer than the video's
// 4 s end the track early).
isorig::Result movie_with_data(uint32_t type, uint32_t cluster_kib, uint32_t samples, bool text) {
  std::vector<std::vector<uint8_t>> data;
  for (uint32_t i = 0; i < samples; ++i) {
    char b[40];  // room for any count: the first 24 bytes are the sample
    std::snprintf(b, sizeof b, "data sample %04u .......", static_cast<unsigned>(i % 10000));
    data.emplace_back(b, b + 24);
  }
  isorig::Rec rec;
  rec.type = type;
  rec.cluster_kib = cluster_kib;
  rec.video = &video(0);
  rec.N = 12;
  rec.audio = &aac();
  rec.misc = {data};
  rec.misc_ticks = 9000;
  rec.setup = [text](fmt_movie_t&) { fmt_isomux_set_param(nullptr, MW_FMT_ISOMUX_TEXT_TRACK, text ? 1 : 0); };
  return isorig::record(rec);  // the recording's reset sets the muxer's defaults again
}

// What ffprobe reads of a file: per stream its type and its packets in
// decoding order (position and size, and time).
struct Probed {
  std::map<int, std::string> kind;
  std::map<int, std::vector<std::pair<uint64_t, uint32_t>>> packets;
  std::map<int, std::vector<int64_t>> pts;
  int data = -1;  // the stream that is neither video nor audio
};

Probed probe(const std::string& file) {
  Probed p;
  std::istringstream st(sh("ffprobe -v error -show_entries stream=index,codec_type -of compact=p=0 " + file));
  for (std::string line; std::getline(st, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("index=(\\d+)\\|codec_type=(\\w+)"))) continue;
    const int i = std::stoi(m[1]);
    p.kind[i] = m[2];
    if (p.kind[i] != "video" && p.kind[i] != "audio") p.data = i;
  }
  std::istringstream pk(sh("ffprobe -v error -show_entries packet=stream_index,pts,size,pos -of compact=p=0 " + file));
  for (std::string line; std::getline(pk, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("stream_index=(\\d+)\\|pts=(-?\\d+)\\|size=(\\d+)\\|pos=(\\d+)")))
      continue;
    p.packets[std::stoi(m[1])].emplace_back(std::stoull(m[4]), uint32_t(std::stoul(m[3])));
    p.pts[std::stoi(m[1])].push_back(std::stoll(m[2]));
  }
  return p;
}

int stream_of(const Probed& p, const std::string& kind) {
  for (const auto& [i, k] : p.kind)
    if (k == kind) return i;
  return -1;
}

// The data samples of a file as ffprobe places them, in decoding order.
std::vector<std::string> data_samples(const std::string& file, const Probed& p) {
  const std::string b = fstest::read_file(file);
  std::vector<std::string> out;
  if (p.data < 0 || !p.packets.count(p.data)) return out;
  for (const auto& [pos, size] : p.packets.at(p.data)) out.push_back(pos + size <= b.size() ? b.substr(pos, size) : "");
  return out;
}

// The source's data samples stored in [from, to) of its file, where from
// and to are the positions of video samples (npos: the file's end).
std::vector<std::string> data_between(const std::string& file, const Probed& p, size_t from_v, size_t to_v) {
  const auto& v = p.packets.at(stream_of(p, "video"));
  const uint64_t lo = from_v < v.size() ? v[from_v].first : ~0ull;
  const uint64_t hi = to_v < v.size() ? v[to_v].first : ~0ull;
  const std::string b = fstest::read_file(file);
  std::vector<std::string> out;
  for (const auto& [pos, size] : p.packets.at(p.data))
    if (pos >= lo && pos < hi) out.push_back(b.substr(pos, size));
  return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every piece of every edit keeps the movie's extra track: the samples the
// source stored between the piece's cuts, in order and one sample period
// apart from 0 on (ffprobe), and a track duration of one period each (its
// media header: ffprobe stretches a track's last sample to the movie's end);
// a merge repeats the first movie's last sample up to its last video frame.
struct ExtraCase {
  const char* name;
  uint32_t type, cluster_kib;
  bool text;
};
class IsoExtraTrack : public ::testing::TestWithParam<ExtraCase> {};

TEST_P(IsoExtraTrack, EveryPieceKeepsTheDataTrack) {
  if (!tools()) return;
  const ExtraCase& xc = GetParam();
  const std::string ext = xc.type == ISOMUX_MOV ? "MOV" : "MP4";
  const std::string src = "MOV00001." + ext, o1 = "MOV00002." + ext, o2 = "MOV00003." + ext;
  const std::string op = xc.name;
  // The merge's first movie ends its data track at 2 s, under 4 s of video.
  const isorig::Result rec = movie_with_data(xc.type, xc.cluster_kib, op == "merge" ? 20 : 40, xc.text);
  ASSERT_EQ(rec.close_result, 0) << rec.log;
  const Probed ps = probe(rec.file);
  ASSERT_GE(ps.data, 0) << "no data track in the recording";
  const std::vector<std::string> all = data_samples(rec.file, ps);
  ASSERT_EQ(all.size(), op == "merge" ? 20u : 40u);
  isorig::Result second;
  if (op == "merge") {
    second = movie_with_data(xc.type, xc.cluster_kib, 40, xc.text);
    ASSERT_EQ(second.close_result, 0) << second.log;
  }
  const Edited e = edit(rec.image,
                        [&] {
                          const std::u16string s = drive_path(src), a = drive_path(o1), b = drive_path(o2);
                          if (op == "divide") return iso_divide(mark_at_frame(53), s.c_str(), a.c_str(), b.c_str());
                          if (op == "crop") return iso_crop(mark_at_frame(30), mark_at_frame(80), s.c_str(), a.c_str());
                          if (op == "delete")
                            return iso_partial_delete(mark_at_frame(30), mark_at_frame(80), s.c_str(), a.c_str());
                          put_file(a, second.file);
                          return iso_merge(s.c_str(), a.c_str(), b.c_str());
                        },
                        {src, o1, o2});
  ASSERT_EQ(e.result, 0) << e.log;
  EXPECT_EQ(e.fsck_status, 0) << e.fsck;
  // The pieces and the data samples each must hold.
  std::vector<std::pair<std::string, std::vector<std::string>>> want;
  if (op == "divide") {
    want = {{o1, data_between(rec.file, ps, 0, 48)}, {o2, data_between(rec.file, ps, 48, std::string::npos)}};
  } else if (op == "crop") {
    want = {{o1, data_between(rec.file, ps, 24, 72)}};
  } else if (op == "delete") {
    want = {{o1, joined(data_between(rec.file, ps, 0, 24), data_between(rec.file, ps, 72, std::string::npos))}};
  } else {
    // Repeats: (time of the last video frame - time of the last sample) / period.
    const uint32_t fill = (119u * 3003u - 19u * 9000u) / 9000u;
    const Probed pb = probe(second.file);
    std::vector<std::string> w = all;
    w.insert(w.end(), fill, all.back());
    want = {{o2, joined(w, data_samples(second.file, pb))}};
  }
  for (const auto& [name, samples] : want) {
    SCOPED_TRACE(name);
    ASSERT_EQ(e.files.count(name), 1u);
    const std::string& f = e.files.at(name);
    expect_plays(f);
    const Probed p = probe(f);
    ASSERT_GE(p.data, 0) << "the piece has no data track";
    EXPECT_FALSE(samples.empty());
    EXPECT_EQ(p.kind.at(p.data), xc.text ? "subtitle" : "data");
    EXPECT_EQ(data_samples(f, p), samples);
    std::vector<int64_t> times;
    for (size_t k = 0; k < samples.size(); ++k) times.push_back(int64_t(k) * 9000);
    EXPECT_EQ(p.pts.at(p.data), times);
    const double want_s = 0.1 * double(samples.size());
    const std::string mdhd = isorig::find_box(fstest::read_file(f), {"moov", "trak", "mdia", "mdhd"}, {0, 2, 0, 0});
    ASSERT_GE(mdhd.size(), 20u);
    EXPECT_NEAR(double(isorig::be32(mdhd, 16)) / isorig::be32(mdhd, 12), want_s, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, IsoExtraTrack,
    ::testing::Values(ExtraCase{"divide", ISOMUX_MP4, 4, true}, ExtraCase{"divide", ISOMUX_MOV, 32, false},
                      ExtraCase{"crop", ISOMUX_MP4, 4, false}, ExtraCase{"crop", ISOMUX_MOV, 4, true},
                      ExtraCase{"delete", ISOMUX_MOV, 4, true}, ExtraCase{"delete", ISOMUX_MP4, 32, false},
                      ExtraCase{"merge", ISOMUX_MP4, 4, true}, ExtraCase{"merge", ISOMUX_MOV, 4, false}),
    [](const auto& i) {
      return std::string(i.param.name) + (i.param.type == ISOMUX_MOV ? "Mov" : "Mp4") +
             std::to_string(i.param.cluster_kib) + "k" + (i.param.text ? "Text" : "Data");
    });

}  // namespace
