// The format cache and media information: entries found again by name and
// re-parsed when the file changed, rotation, clearing; a demuxer filling a
// movie context through its stream and the file-information record made
// from it, a thumbnail in a format of its own, failures; the general
// functions of the format entry; time conversions, size rounding, frame
// class, GOP levels, time-stamp extension, ring padding and the MPEG-2 CRC
// (checked on a transport stream made by ffmpeg).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/mw/mw_rig.h"
#include "tests/mw/mw_test_util.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/fmt_track.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_mem.h"
#include "src/mwcore/wstr.h"
#include "tests/fio/fs_tool.h"
#include "src/fio/fio_standin.h"

namespace {

// File sizes the test's file API reports (UTF-16 names); others do not exist.
std::map<std::u16string, uint64_t> sizes;

}  // namespace

static int standin_ff_fstat(const void* path, FF_STAT* st) {
  const auto it = sizes.find(static_cast<const char16_t*>(path));
  if (it == sizes.end()) return -1;
  *st = FF_STAT{};
  st->size = it->second;
  return 0;
}

namespace {

std::u16string name_of(int i) {
  std::u16string s = u"D:\\DCIM\\100VIREO\\MOV_";
  for (char c : std::to_string(1000 + i)) s.push_back(static_cast<char16_t>(c));
  return s + u".MP4";
}

TEST(FormatCache, SameNameSameEntryGrowthRotationAndClearing) {
  mwrig::run([] {
    FMT_CACHE_COUNTS c{};
    EXPECT_EQ(fmt_cache_info(&c), -1);
    EXPECT_EQ(fmt_get_movie_context(u"A.MP4"), nullptr);  // no cache yet
    EXPECT_EQ(QMV_format_cmd(0xb3001101, 0, 0), 0);       // 64 of each
    EXPECT_EQ(QMV_format_cmd(0xb3001101, 0, 0), -1);
    uint32_t counts[3] = {};
    EXPECT_EQ(QMV_format_cmd(0xb3001113, mw_arg_of(counts), 0), 0);
    EXPECT_EQ(counts[0], 64u);
    EXPECT_EQ(counts[2], 64u);
    sizes.clear();
    const std::u16string first = name_of(0);
    sizes[first] = 1000;
    void* out = nullptr;
    ASSERT_EQ(QMV_format_cmd(0xb3001102, mw_arg_of(&out), mw_arg_of(first.c_str())), 0);
    auto* m = static_cast<FMT_MOVIE_CTX*>(out);
    EXPECT_EQ(m->kind, FMT_KIND_MOVIE);
    m->parsed = m->valid = 1;
    m->file_size = 1000;
    EXPECT_EQ(fmt_get_movie_context(first.c_str()), m);
    EXPECT_EQ(m->parsed, 1u);  // unchanged file: the parse is kept
    sizes[first] = 5000;       // the recording grew
    EXPECT_EQ(fmt_get_movie_context(first.c_str()), m);
    EXPECT_EQ(m->parsed, 0u);
    EXPECT_EQ(m->valid, 0u);
    // 64 further names: the 65th different name takes the oldest entry.
    std::vector<FMT_MOVIE_CTX*> got;
    for (int i = 1; i <= 64; ++i) got.push_back(fmt_get_movie_context(name_of(i).c_str()));
    EXPECT_EQ(got.back(), m);
    EXPECT_EQ(wstr_cmp(m->name, name_of(64).c_str()), 0);
    EXPECT_NE(got[0], m);
    // Kinds have pools of their own.
    FMT_IMAGE_CTX* im = fmt_get_image_context(first.c_str());
    FMT_AUDIO_CTX* au = fmt_get_audio_context(first.c_str());
    ASSERT_NE(im, nullptr);
    ASSERT_NE(au, nullptr);
    EXPECT_EQ(im->kind, FMT_KIND_IMAGE);
    EXPECT_EQ(au->kind, FMT_KIND_AUDIO);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(au->name) - reinterpret_cast<uint8_t*>(au), 28);
    // Clearing a kind forgets its entries and starts the rotation again.
    EXPECT_EQ(QMV_format_cmd(0xb300110c, 0, FMT_KIND_MOVIE), 0);
    FMT_MOVIE_CTX* again = fmt_get_movie_context(name_of(5).c_str());
    EXPECT_EQ(again, m);                                  // entry 0 again
    EXPECT_EQ(fmt_get_image_context(first.c_str()), im);  // other kinds keep theirs
  });
  const std::string log = mwtest::log_take();
  EXPECT_NE(log.find("Format cache 1160 1168 496"), std::string::npos) << log;
  EXPECT_NE(log.find("MW_FORMAT_CREATE_CACHE: param1 is NULL, assign default value."), std::string::npos);
  EXPECT_NE(log.find("The format cache has been init"), std::string::npos);
  EXPECT_NE(log.find("fmt cache is not inited, yet, cannot get cache info."), std::string::npos);
}

// ---- a demuxer that fills movie contexts through its stream ------------------

struct Demux {
  int opens = 0, parses = 0, closes = 0, info_calls = 0;
  bool fail_open = false, valid = true, thumb = false;
  uint32_t width = 1920, height = 1080, duration = 12000, scale = 90000, ticks = 3003;
  std::string read;  // what the demuxer read through its stream
};
Demux demux, thumbs;

template <Demux* D>
int d_func(FMT_CONTEXT* h, uint32_t code, mw_arg p) {
  if (h != nullptr) return -1;
  if (code == MW_FMT_GET_KIND) return FMT_CAP_DEMUX;
  if (code != MW_FMT_CHECK_EXT) return -1;
  const char16_t* dot = wstr_rchr(mw_ptr<const char16_t>(p), u'.');
  const char16_t* want = D == &thumbs ? u".JPG" : u".MP4";
  return dot != nullptr && wstr_casecmp(dot, want) == 0 ? (D == &thumbs ? 2 : 1) : -1;
}
template <Demux* D>
int d_open(FMT_CONTEXT*) {
  ++D->opens;
  return D->fail_open ? -1 : 0;
}
template <Demux* D>
int d_close(FMT_CONTEXT*) {
  ++D->closes;
  return 0;
}
template <Demux* D>
int d_process(FMT_CONTEXT* h, uint32_t mode, mw_arg, mw_arg) {
  auto* m = static_cast<FMT_MOVIE_CTX*>(h->media);
  if (mode == FMT_OP_MEDIA_INFO) return ++D->info_calls, 0;
  ++D->parses;
  // Through the bound source stream: a memory stream holding the header.
  const STREAM_DESC* s = m->src.ops;
  if (s != nullptr && m->src.handle != nullptr) {
    STREAM_CONTEXT* sh = stream_context_get();
    *m->src.handle = mw_arg_of(sh);
    if (s->open(sh, nullptr, nullptr) == 0) {
      s->write(sh, 4, "moov");
      s->seek(sh, 0, 0);
      char b[5] = {};
      s->read(sh, 4, b);
      D->read = b;
      s->close(sh);
    }
    stream_context_release(sh);
  }
  m->parsed = 1;
  m->valid = D->valid ? 1 : 0;
  m->file_size = static_cast<uint32_t>(sizes[m->name]);
  m->time_scale = D->scale;
  m->ticks_per_frame = D->ticks;
  m->info.width = D->width;
  m->info.height = D->height;
  m->info.duration = D->duration;
  m->info.track_count = 2;
  m->info.tracks[0] = 0x11;
  m->info.byte1 = 0x12;
  m->info.byte2 = 0x34;
  if (D->thumb) {
    m->thumb_flag = 1;
    m->thumb_desc = 100;
    wstr_cpy(m->thumb_format, u"thumb.jpg");
  }
  return 0;
}

int d_init() { return 0; }

template <Demux* D>
FMT_DESC table() {
  FMT_DESC t{};
  t.init = d_init;
  t.func = d_func<D>;
  t.open = d_open<D>;
  t.close = d_close<D>;
  t.process = d_process<D>;
  return t;
}
const FMT_DESC kDemux = table<&demux>();
const FMT_DESC kThumbs = table<&thumbs>();

int mem_stream_id() {
  str_mem_reset();
  int id = -1;
  EXPECT_EQ(mw_stream_cmd(0xb2001001, mw_arg_of(str_mem_desc()), mw_arg_of(&id)), 0);
  return id;
}

TEST(MediaInfo, MovieParsedOnceThroughItsStreamAndShownAsInformation) {
  demux = Demux{};
  mwrig::run([] {
    ASSERT_EQ(fmt_create_cache(nullptr), 0);
    const int sid = mem_stream_id();
    sizes.clear();
    const char16_t* name = u"D:\\DCIM\\100VIREO\\MOV_0001.MP4";
    sizes[name] = 123456;
    MEDIA_FILE_INFO info{};
    info.type = MEDIA_TYPE_MOVIE;
    FMT_FILE_INFO_REQ req{&kDemux, name, &info, static_cast<mw_arg>(sid)};
    ASSERT_EQ(QMV_format_cmd(0xb300110a, mw_arg_of(&req), 0), 0);
    EXPECT_EQ(demux.read, "moov");  // the demuxer had its stream
    EXPECT_EQ(info.movie.width, 1920u);
    EXPECT_EQ(info.movie.height, 1080u);
    EXPECT_EQ(info.movie.duration, 12000u);
    // 90000 / 3003 in 32.32 fixed point: 29.97 frames per second.
    EXPECT_EQ(info.movie.frame_rate, (90000ull << 32) / 3003);
    EXPECT_EQ(info.movie.ntsc, 1u);
    EXPECT_EQ(info.movie.track_count, 2u);
    EXPECT_EQ(info.movie.pair, 0x1234u);
    EXPECT_EQ(info.movie.thumb_flag, 0u);
    // Asked again: the cached parse is used.
    ASSERT_EQ(get_list_file_info(&req), 0);
    EXPECT_EQ(demux.parses, 1);
    // The stream binding does not outlive the parse.
    FMT_MOVIE_CTX* m = fmt_get_movie_context(name);
    EXPECT_EQ(m->src.handle, nullptr);
    EXPECT_EQ(m->thumb, nullptr);  // no thumbnail: nothing linked
    // 25 frames per second PAL: no NTSC flag.
    demux.scale = 25;
    demux.ticks = 1;
    demux.height = 576;
    sizes[name] = 200000;  // the file changed: parsed again
    ASSERT_EQ(get_list_file_info(&req), 0);
    EXPECT_EQ(demux.parses, 2);
    EXPECT_EQ(info.movie.ntsc, 0u);
    EXPECT_EQ(info.movie.frame_rate, 25ull << 32);
    // An invalid file, and a format that cannot open it.
    demux.valid = false;
    sizes[name] = 1;
    EXPECT_EQ(get_list_file_info(&req), -1);
    demux.valid = true;
    demux.fail_open = true;
    sizes[name] = 2;
    EXPECT_EQ(get_list_file_info(&req), -1);
    EXPECT_EQ(demux.closes, demux.opens);  // closed after the failed open too
    demux.fail_open = false;
    // Without a format table nothing is parsed.
    FMT_MEDIA_INFO_REQ mreq{nullptr, fmt_get_movie_context(u"D:\\X.MP4"), static_cast<mw_arg>(sid), 0};
    EXPECT_EQ(QMV_format_cmd(0xb3001108, mw_arg_of(&mreq), 0), -1);
    // With an extra argument: parse, then media information.
    FMT_MEDIA_INFO_FMT_REQ freq{fmt_get_movie_context(u"D:\\Y.MP4"), 7, static_cast<mw_arg>(sid)};
    EXPECT_EQ(QMV_format_cmd(0xb3001109, mw_arg_of(&kDemux), mw_arg_of(&freq)), 0);
    EXPECT_EQ(demux.info_calls, 1);
  });
  const std::string log = mwtest::log_take();
  EXPECT_NE(log.find("Not a valid Video"), std::string::npos) << log;
  EXPECT_NE(log.find("fmt_get_media_info() fmt->open fail"), std::string::npos) << log;
}

TEST(MediaInfo, ThumbnailInItsOwnFormatIsLinkedToTheMovie) {
  demux = Demux{};
  thumbs = Demux{};
  demux.thumb = true;
  mwrig::run([] {
    ASSERT_EQ(fmt_create_cache(nullptr), 0);
    const int sid = mem_stream_id();
    int id = -1;
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&kDemux), mw_arg_of(&id)), 0);
    ASSERT_EQ(QMV_format_cmd(0xb3001001, mw_arg_of(&kThumbs), mw_arg_of(&id)), 0);
    sizes.clear();
    const char16_t* name = u"D:\\MOV_0002.MP4";
    sizes[name] = 1000;
    FMT_MOVIE_CTX* m = fmt_get_movie_context(name);
    FMT_MEDIA_INFO_REQ req{&kDemux, m, static_cast<mw_arg>(sid), 0};
    ASSERT_EQ(QMV_format_cmd(0xb3001108, mw_arg_of(&req), 0), 0);
    ASSERT_NE(m->thumb, nullptr);
    EXPECT_NE(m->thumb, m);
    EXPECT_EQ(m->thumb->ref, 112u);  // descriptor + 12: not handed out by name
    EXPECT_EQ(thumbs.parses, 1);
    EXPECT_EQ(m->ref, 0u);
    EXPECT_EQ(fmt_get_movie_context(name), m);  // the name still finds the movie
  });
}

TEST(MediaInfo, ImageAndAudioRecords) {
  mwrig::run([] {
    ASSERT_EQ(fmt_create_cache(nullptr), 0);
    sizes.clear();
    const char16_t* jpg = u"D:\\IMG_0001.JPG";
    const char16_t* aac = u"D:\\SND_0001.AAC";
    sizes[jpg] = 10;
    sizes[aac] = 10;
    FMT_IMAGE_CTX* im = fmt_get_image_context(jpg);
    im->parsed = im->valid = 1;
    im->file_size = 10;
    im->info = FMT_IMAGE_INFO{4000, 3000, 77, 77, 5, 1, 2, {}, 9, {}};
    MEDIA_FILE_INFO info{};
    info.type = MEDIA_TYPE_IMAGE;
    FMT_FILE_INFO_REQ req{nullptr, jpg, &info, 0};
    ASSERT_EQ(get_list_file_info(&req), 0);
    EXPECT_EQ(info.image.width, 4000u);
    EXPECT_EQ(info.image.sizes_agree, 1u);
    EXPECT_EQ(info.image.word_zero, 0u);
    EXPECT_EQ(info.image.ctx, im);
    FMT_AUDIO_CTX* au = fmt_get_audio_context(aac);
    au->parsed = au->valid = 1;
    au->file_size = 10;
    au->info.type = 16;  // not played by the audio decoder
    info = MEDIA_FILE_INFO{};
    info.type = MEDIA_TYPE_AUDIO;
    req.name = aac;
    EXPECT_EQ(get_list_file_info(&req), -1);
    au->info.type = 2;
    au->info.words[0] = 48000;
    EXPECT_EQ(get_list_file_info(&req), 0);
    EXPECT_EQ(info.audio.words[0], 48000u);
  });
  EXPECT_NE(mwtest::log_take().find("get_audio_file_info(): Detect the type 16 is not supported by audio decoder"),
            std::string::npos);
}

// ---- conversions ---------------------------------------------------------------

TEST(FormatTime, FrameTimesRecCalcAndSizes) {
  mwrig::run([] {
    FMT_MOVIE_CTX m{};
    m.time_scale = 30000;
    m.ticks_per_frame = 1001;
    m.frame_ticks = 1001;
    EXPECT_EQ(QMV_format_cmd(0xb300111b, 0, mw_arg_of(&m)), 3003);
    uint64_t out = 0;
    FMT_FRAME_TIME_REQ r{&m, 29, &out};
    ASSERT_EQ(QMV_format_cmd(0xb300111c, mw_arg_of(&r), 0), 0);
    EXPECT_EQ(out, 90090u);  // 30 frames of 3003
    r.n = 10;
    ASSERT_EQ(QMV_format_cmd(0xb300111d, mw_arg_of(&r), 0), 0);
    EXPECT_EQ(out, 30030u);
    m.time_scale = 0;
    EXPECT_EQ(fmt_frame_duration(&m), 0u);  // no time base: no division
    // The audio clock: one second at either rate is 90,000 ticks.
    struct {
      uint64_t start, end;
      uint32_t rate;
      uint64_t want;
    } const rc[] = {{0, 12288000, 48000, 90000},
                    {0, 11289600, 44100, 90000},
                    {1000, 1000 + 6144000, 32000, 45000},
                    {5, 5 + (1ull << 31), 48000, 15728640},
                    {12288000, 0, 48000, static_cast<uint64_t>(-90000)}};
    for (const auto& c : rc) {
      FMT_REC_CALC_REQ q{7, c.start, c.end, c.rate};
      uint64_t v = 0;
      QMV_format_cmd(0xb3001115, mw_arg_of(&q), mw_arg_of(&v));
      EXPECT_EQ(v, c.want) << c.end;
    }
    struct {
      uint32_t value, limit, unit, size, want;
    } const fit[] = {{8, 64, 16, 256, 1},   {8, 64, 16, 1024, 4},  {9, 64, 16, 1024, 9},     {8, 64, 16, 8192, 64},
                     {8, 20, 16, 2560, 20}, {8, 20, 16, 8192, 48}, {8, 20, 16, 256 * 12, 16}};
    for (const auto& c : fit) {
      FMT_FIT_REQ q{c.value, c.limit, c.unit, c.size};
      EXPECT_EQ(QMV_format_cmd(0xb300111e, mw_arg_of(&q), 0), static_cast<int>(c.want)) << c.size;
    }
    const uint32_t idr[8] = {0, 0, 0, 5, 0, 0, 0, 0}, ref_b[8] = {0, 0, 0, 3, 0x40, 0, 0, 0},
                   plain[8] = {0, 0, 0, 3, 0x80, 0, 0, 0};
    EXPECT_EQ(QMV_format_cmd(0xb3001114, mw_arg_of(idr), 0), 2);
    EXPECT_EQ(QMV_format_cmd(0xb3001114, mw_arg_of(ref_b), 0), 1);
    EXPECT_EQ(QMV_format_cmd(0xb3001114, mw_arg_of(plain), 0), 0);
    EXPECT_EQ(QMV_format_cmd(0xb3001107, 0, 0), -1);  // still no such function
  });
  EXPECT_NE(mwtest::log_take().find("REC_CALC: 7 0 12288000 48000"), std::string::npos);
}

TEST(FormatCrc, CheckValueAndFfmpegSections) {
  const uint8_t nine[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32_mpeg2(nine, 9), 0x0376e6e7u);
  EXPECT_EQ(crc32_mpeg2(nine, 0), 0xffffffffu);
  EXPECT_EQ(crc32_mpeg2(nine, -3), 0xffffffffu);
  ASSERT_TRUE(fstest::have_tool("ffmpeg")) << "ffmpeg is needed for this test";
  const std::string ts = fstest::scratch("crc.ts");
  const auto r = fstest::run("ffmpeg -loglevel error -y -f lavfi -i testsrc=d=0.2:s=64x64 -c:v mpeg2video -f mpegts " +
                             ts + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string bytes = fstest::read_file(ts);
  // Every PAT and PMT section: the CRC over the section with its CRC is 0.
  int sections = 0;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    ASSERT_EQ(p[0], 0x47);
    const uint32_t pid = (p[1] & 0x1fu) << 8 | p[2];
    if ((p[1] & 0x40) == 0 || (pid != 0 && pid != 0x1000)) continue;
    const uint8_t* s = p + 4 + 1 + p[4];
    const int len = 3 + ((s[1] & 0x0f) << 8 | s[2]);
    EXPECT_EQ(crc32_mpeg2(s, len), 0u) << "section at " << at;
    EXPECT_EQ(crc32_mpeg2(s, len - 4),
              static_cast<uint32_t>(s[len - 4] << 24 | s[len - 3] << 16 | s[len - 2] << 8 | s[len - 1]));
    ++sections;
  }
  EXPECT_GE(sections, 2);
}

// ---- GOP levels, time stamps, ring padding, context reset ---------------------

TEST(FormatTrack, GopLevels) {
  FMT_GOP_CTX flat{};
  flat.gop_len = 15;
  EXPECT_EQ(fmt_gop_level(&flat, 0), 16);
  // The GOP's first frame (the I frame) is level 0, every other frame 1.
  for (uint32_t k = 1; k < 40; ++k) EXPECT_EQ(fmt_gop_level(&flat, k), (k + 1) % 15 == 1 ? 0 : 1) << k;
  FMT_GOP_CTX h{};
  h.gop_len = 8;
  h.hierarchy = 1;
  // N = 8: s1 4, s2 2, s3 1 and the nested walks.
  const int len = fmt_gop_level(&h, 0);
  EXPECT_EQ(h.level[0], 3);
  EXPECT_EQ(h.level[1], 0);
  std::vector<int> got(h.level + 2, h.level + len);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 3, 2, 3, 3}));
  EXPECT_EQ(len, 9);
  EXPECT_EQ(fmt_gop_level(&h, 7), h.level[8]);  // (7 + 1) mod 8 = 0 -> N
  EXPECT_EQ(fmt_gop_level(&h, 3), h.level[4]);
  h.first_frame = 1;
  EXPECT_EQ(fmt_gop_level(&h, 3), h.level[3]);
  FMT_GOP_CTX none{};
  EXPECT_EQ(fmt_gop_level(&none, 0), -1);
}

TEST(FormatTrack, TimeStampsWrapFieldsAndScale) {
  FMT_TS_TRACK t{};
  t.scale = FMT_SCALE_ONE;
  t.first_frame = 1;  // no reference updates
  t.ref = (5ull << 30) + 0x3fffff00u;
  t.first = 5ull << 30;
  EXPECT_EQ(fmt_mux_extend_ts(&t, 0x3fffff80u), 0x3fffff80);
  EXPECT_EQ(fmt_mux_extend_ts(&t, 0x10u), (1ll << 30) + 0x10);  // wrapped
  EXPECT_EQ(t.last, (6ull << 30) + 0x10);
  t.video_mode = 0x8000;  // field coding halves
  EXPECT_EQ(fmt_mux_extend_ts(&t, 0x3fffff80u), 0x3fffff80 / 2);
  t.video_mode = 0;
  t.scale = FMT_SCALE_ONE / 2;  // 3 x 0.5 = 1.5: a half goes down
  t.ref = t.first;
  EXPECT_EQ(fmt_mux_extend_ts(&t, 3), 1);
  t.scale = FMT_SCALE_ONE * 3 / 4;  // 7 x 0.75 = 5.25 -> 5
  EXPECT_EQ(fmt_mux_extend_ts(&t, 7), 5);
  t.scale = 0xd000;  // 2 x 0.8125 = 1.625 -> 2
  EXPECT_EQ(fmt_mux_extend_ts(&t, 2), 2);
  // Composition offset with B frames and the reference update at a GOP's end.
  FMT_TS_TRACK b{};
  b.scale = FMT_SCALE_ONE;
  b.scale2 = 3003;
  b.b_frames = 2;
  b.gop_len = 15;
  b.frame_duration = 3003;
  b.frame_count = 14;
  EXPECT_EQ(fmt_mux_extend_ts(&b, 90000), 90000);
  EXPECT_EQ(b.offset, -14 * 3003);
  EXPECT_EQ(b.ref, 90000u - 16u * 3003u);
}

TEST(FormatTrack, ContextReset) {
  FMT_RUN_CTX c{};
  c.duration = 0x80001234;
  for (auto& v : c.counters) v = 9;
  c.b_frames = 1;
  c.time_a = 5;
  c.src_a = 0;
  c.src_b = 7;
  c.stamp_b = 77;
  c.track_count = 2;
  c.tracks[0] = {1, 2};
  c.tracks[1] = {3, 4};
  c.tracks[2] = {5, 6};
  EXPECT_EQ(fmt_stream_reset_tracks(&c), 0);
  EXPECT_EQ(c.duration, 0x1234u);
  for (auto v : c.counters) EXPECT_EQ(v, 0u);
  EXPECT_EQ(c.time_a, 0);
  EXPECT_EQ(c.stamp_a, ~0ull);
  EXPECT_EQ(c.stamp_b, 77u);
  EXPECT_EQ(c.tracks[1].run_b, 0u);
  EXPECT_EQ(c.tracks[2].run_a, 5u);  // beyond the track count
}

}  // namespace

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.ff_fstat = standin_ff_fstat;
  fio_set_standin(s);
  return true;
}();
