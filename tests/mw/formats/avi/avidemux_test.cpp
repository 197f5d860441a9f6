// The AVI demuxer on files the muxer wrote on the card (x264 N = 15, M = 3
// with B frames, AAC): the header walk's values, normal play into decode
// objects (the ring holds the access units, a 22-byte control NAL only in
// front of key and I frames; the audio descriptors are the AAC chunks;
// presentation times follow the fixture's), the time search, fast and
// backward play by speed, and damaged files refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "src/arch/arch.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/avi/avidemux.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/avi/avi_rig.h"
#include "tests/support/shell_out.h"

namespace {

const isorig::Video& video() {
  static const isorig::Video v = isorig::make_video("avid_n15m3", 90, 160, 96, 15, 2);
  return v;
}
const std::vector<std::vector<uint8_t>>& aac() {
  static const auto a = isorig::make_aac("avid_aac", 3.2, 48000, 1);
  return a;
}

// One demuxer instance on the movie on the card with decode objects.
struct Player {
  avidemux_movie_t m{};
  FMT_CONTEXT fc{FMT_KIND_MOVIE, &m, nullptr};
  uint32_t first = 0;
  void open(const std::u16string& name = u"D:\\MOV00001.AVI") {
    m = avidemux_movie_t{};
    std::copy(name.begin(), name.end(), m.name);
    m.src = m.idx = str_fio_desc();
    m.src_h = stream_context_get();
    m.idx_h = stream_context_get();
    m.video_obj = iavobj_create(2u << 20, 64 * 32);
    m.audio_obj = iavobj_create(512u << 10, 512 * 32);
    m.feed = iavobj_feed_ops();
    ASSERT_NE(m.video_obj, 0u);
    ASSERT_NE(m.audio_obj, 0u);
    iavobj_set_purpose(4, m.video_obj);
    iavobj_set_purpose(5, m.audio_obj);
    m.vdts_off = 90000;
    m.audio_start = 90000;
    const uint32_t wp = get_bitsbuffer_wp(m.video_obj);
    first = wp == get_bitbuffer_limit(m.video_obj) ? get_bitbuffer_base(m.video_obj) : wp + 1;
    ASSERT_EQ(fmt_avidemux_open(&fc), 0);
  }
  std::string fed() const {
    const uint32_t wp = get_bitsbuffer_wp(m.video_obj);
    return std::string(static_cast<const char*>(dram_ptr(first)), wp + 1 - first);
  }
  void close() {
    fmt_avidemux_close(&fc);
    stream_context_release(m.src_h);
    stream_context_release(m.idx_h);
  }
};

const std::string kEos("\0\0\0\1\x0a", 5);

// The fixture frame of the lowest index whose padded access unit equals
// frame f's (the test pattern repeats some pictures byte for byte).
std::string canon(const isorig::Video& v, size_t f) {
  for (size_t g = 0; g <= f; ++g)
    if (v.frames[g].au == v.frames[f].au) return std::to_string(g);
  return std::to_string(f);
}

// The fed bytes cut into units: "C" control NAL, "E" end of sequence, or
// the (canonical) index of the fixture frame whose padded access unit
// comes next.
std::vector<std::string> units(const std::string& fed, const isorig::Video& v) {
  std::vector<std::string> out;
  for (size_t i = 0; i < fed.size();) {
    if (fed.compare(i, 5, kEos) == 0) {
      out.push_back("E");
      i += 5;
      continue;
    }
    if (fed.compare(i, 4, std::string("\0\0\0\1", 4)) == 0 && i + 4 < fed.size() &&
        (uint8_t(fed[i + 4]) & 0x1f) == 26) {
      out.push_back("C");
      i += 22;
      continue;
    }
    bool found = false;
    for (size_t f = 0; f < v.frames.size(); ++f) {
      std::string au(v.frames[f].au.begin(), v.frames[f].au.end());
      au.append((4 - au.size() % 4) % 4, '\0');
      if (fed.compare(i, au.size(), au) == 0) {
        out.push_back(std::to_string(f));
        i += au.size();
        found = true;
        break;
      }
    }
    if (!found) {
      out.push_back("?");
      break;
    }
  }
  return out;
}

// x264's open GOPs, the camera's order: one IDR picture, then an I picture
// every 15 whose two leading B pictures follow it in decoding order. 91
// pictures, so that the key-frame period is no multiple of M (the
// demuxer's frame types then follow the file's).
const isorig::Video& open_video() {
  static const isorig::Video v = isorig::make_video("avid_open", 91, 160, 96, 15, 2, true);
  return v;
}
constexpr uint32_t kOpenIdrInterval = 7;  // N x 7 = 105 pictures per key frame

// Records the movie on the card and runs body there; the file's host copy.
template <typename F>
std::string on_card(const F& body, const isorig::Video& v = video(), uint32_t idr_interval = 1) {
  if (!vtest::have_tool("x264") || !vtest::have_tool("ffmpeg")) {
    ADD_FAILURE() << "x264 (Debian package x264) and ffmpeg (Debian package ffmpeg) are needed";
    return {};
  }
  avirig::Rec rec;
  rec.video = &v;
  rec.audio = &aac();
  rec.setup = [&](fmt_movie_t& m) { m.idr_interval = idr_interval; };
  rec.after = [&](const std::string&) {
    fmt_avidemux_reset();
    ASSERT_EQ(fmt_avidemux_init(), 0);
    body();
  };
  const auto res = avirig::record(rec);
  EXPECT_EQ(res.close_result, 0) << res.log;
  if (::testing::Test::HasFailure()) {
    const auto at = res.log.find("==>closing avi..");
    ADD_FAILURE() << "the camcorder's log after the recording:\n"
                  << res.log.substr(at == std::string::npos ? 0 : at, 4000);
  }
  return res.file;
}

// ffprobe's picture type and presentation time (in frames) of every frame
// of a recorded movie, in the file's (decoding) order: the frames' packet
// positions are matched to the movie's video chunks. ffprobe lists the
// frames in presentation order, and AVI stores no times, so a frame's
// place in that list is its time.
struct FfFrame {
  char type = '?';
  int64_t pts = -1;
};
std::vector<FfFrame> ffprobe_frames_in_file_order(const std::string& file) {
  std::vector<FfFrame> out;
  if (file.empty() || !isorig::need("ffprobe", "ffmpeg")) return out;
  std::vector<uint64_t> at;
  for (const auto& c : avirig::chunks(fstest::read_file(file)))
    if (c.id == "00dc") at.push_back(c.at);
  out.assign(at.size(), FfFrame{});
  std::istringstream in(
      isorig::sh("ffprobe -v error -select_streams v -show_entries "
                 "frame=pict_type,pkt_pos -of default " +
                 file));
  FfFrame cur;
  int64_t pos = -1, shown = 0;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    const std::string key = line.substr(0, eq), val = eq == std::string::npos ? "" : line.substr(eq + 1);
    const bool number = !val.empty() && std::isdigit(uint8_t(val[0]));
    if (line == "[FRAME]") {
      cur = FfFrame{};
      cur.pts = shown++;
      pos = -1;
    } else if (key == "pict_type" && !val.empty()) {
      cur.type = val[0];
    } else if (key == "pkt_pos" && number) {
      pos = std::stoll(val);
    } else if (line == "[/FRAME]") {
      for (size_t i = 0; i < at.size(); ++i)
        if (int64_t(at[i]) == pos || int64_t(at[i]) + 8 == pos) out[i] = cur;
    }
  }
  return out;
}

TEST(AviDemux, NormalPlayFeedsAccessUnitsAudioChunksAndTimes) {
  std::vector<std::string> u;
  std::vector<uint64_t> pts;
  std::vector<std::pair<uint32_t, std::string>> audio;
  uint32_t acount = 0;
  const std::string file = on_card([&] {
    Player p;
    p.open();
    ASSERT_EQ(fmt_avidemux_process(&p.fc, 1, 0, 0), 0);
    EXPECT_EQ(p.m.valid, 1);
    EXPECT_EQ(p.m.vcount, 90u);
    EXPECT_EQ(p.m.fourcc, 0x48323634u);  // "H264"
    EXPECT_EQ(p.m.M, 3);
    EXPECT_EQ(p.m.N, 15);
    EXPECT_EQ(p.m.entropy, 1);
    EXPECT_EQ(p.m.audio_tag, 0xffu);
    EXPECT_EQ(p.m.audio_rate, 48000u);
    EXPECT_EQ(p.m.vdelta, 3003.0);
    acount = p.m.acount;
    for (int call = 0; call < 200 && (p.m.next_vts != AVIDEMUX_ENDED || p.m.next_ats != AVIDEMUX_ENDED); ++call)
      ASSERT_GE(fmt_avidemux_process(&p.fc, FMT_OP_FORWARD, 8, 0), 0);
    u = units(p.fed(), video());
    for (uint32_t v = 0; v < p.m.vcount; ++v) pts.push_back(avidemux_v_pts(&p.m, v));
    const uint32_t dbase = get_descbuffer_base(p.m.audio_obj);
    for (int32_t i = 0; i < iavobj_get_avail_desc_count(p.m.audio_obj); ++i) {
      uint32_t d[8];
      std::memcpy(d, dram_ptr(dbase + 32 * uint32_t(i)), 32);
      audio.push_back({d[3], std::string(static_cast<const char*>(dram_ptr(d[2])), d[3] >> 8)});
    }
    p.close();
  });
  // Every frame once in decode order; a control NAL exactly before each
  // key frame (x264's GOPs hold no other I frames); the end of sequence.
  std::vector<std::string> want;
  for (size_t f = 0; f < video().frames.size(); ++f) {
    if (video().frames[f].type == 1) want.push_back("C");
    want.push_back(canon(video(), f));
  }
  want.push_back("E");
  EXPECT_EQ(u, want);
  // Presentation times: the fixture's and ffprobe's, up to a constant.
  ASSERT_EQ(pts.size(), video().frames.size());
  const auto ff = ffprobe_frames_in_file_order(file);
  ASSERT_EQ(ff.size(), pts.size());
  for (size_t f = 0; f < pts.size(); ++f) {
    EXPECT_EQ(int64_t(pts[f] - pts[0]), int64_t(video().frames[f].pts) - int64_t(video().frames[0].pts)) << f;
    EXPECT_EQ(int64_t(pts[f] - pts[0]), (ff[f].pts - ff[0].pts) * 3003) << f;
  }
  // Audio: each chunk (padded to 4 bytes) once, the last with the end flag.
  ASSERT_EQ(audio.size(), acount);
  for (size_t i = 0; i < audio.size(); ++i) {
    std::string want_a(aac()[i].begin(), aac()[i].end());
    want_a.append((4 - want_a.size() % 4) % 4, '\0');
    EXPECT_TRUE(audio[i].second == want_a) << i;
    EXPECT_EQ(audio[i].first & 7u, i + 1 == audio.size() ? 1u : 0u) << i;
  }
}

TEST(AviDemux, TimeSearchLandsWithinOneFrame) {
  on_card([&] {
    Player p;
    p.open();
    ASSERT_EQ(fmt_avidemux_process(&p.fc, 1, 0, 0), 0);
    std::vector<uint64_t> pts;
    {
      // The times from a first load.
      Player q;
      q.open();
      ASSERT_EQ(fmt_avidemux_process(&q.fc, FMT_OP_FW_TIME_SEARCH, 0, 0), 0);
      for (uint32_t v = 0; v < q.m.vcount; ++v) pts.push_back(avidemux_v_pts(&q.m, v));
      q.close();
    }
    for (uint32_t target : {0u, 17u, 44u, 60u, 89u}) {
      const uint64_t T = pts[target] + 1000;  // between two frames
      ASSERT_EQ(fmt_avidemux_process(&p.fc, FMT_OP_FW_TIME_SEARCH, uint32_t(T), uint32_t(T >> 32)), 0);
      const uint64_t P = avidemux_v_pts(&p.m, p.m.vno);
      EXPECT_LT(P > T ? P - T : T - P, 3003u) << target;
      EXPECT_EQ(p.m.next_vts, 0u);
    }
    p.close();
  });
}

// Plays from the end backward (after a time search to the last frame) or
// from the start forward at a speed; the units fed.
std::vector<std::string> play(uint32_t mode, bool from_end, const isorig::Video& v = video(),
                              uint32_t idr_interval = 1) {
  std::vector<std::string> u;
  on_card(
      [&] {
        Player p;
        p.open();
        ASSERT_EQ(fmt_avidemux_process(&p.fc, 1, 0, 0), 0);
        if (from_end) {
          const uint64_t T = 90000 + 3003ull * 200;
          ASSERT_EQ(fmt_avidemux_process(&p.fc, 15, uint32_t(T), 0), 0);
          ASSERT_EQ(fmt_avidemux_process(&p.fc, 12, (mode & 0xffff), 0), 0);
        }
        for (int call = 0; call < 400 && p.m.next_vts != AVIDEMUX_ENDED; ++call) {
          const int r = fmt_avidemux_process(&p.fc, mode, 4, 0);
          ASSERT_GE(r, 0) << call;
        }
        EXPECT_EQ(p.m.next_vts, AVIDEMUX_ENDED);
        u = units(p.fed(), v);
        p.close();
      },
      v, idr_interval);
  return u;
}

std::vector<std::string> keys_with_eos(std::vector<int> frames) {
  std::vector<std::string> out;
  for (int f : frames) {
    out.push_back("C");
    out.push_back(canon(video(), size_t(f)));
    out.push_back("E");
  }
  return out;
}

TEST(AviDemux, SpeedsDeliverTheFramesTheRulesGive) {
  // Key-frame-only forward play at N x idr_interval (15): every key frame,
  // each closed by an end-of-sequence NAL.
  EXPECT_EQ(play(0x10000 | 15, false), keys_with_eos({0, 15, 30, 45, 60, 75}));
  // At 30: one key frame in two.
  EXPECT_EQ(play(0x10000 | 30, false), keys_with_eos({0, 30, 60}));
  // Backward at N: every key frame from the last one down to frame 0.
  EXPECT_EQ(play(0x20000 | 15, true), keys_with_eos({75, 60, 45, 30, 15, 0}));
  // Backward above N: one key frame in J = 2.
  EXPECT_EQ(play(0x20000 | 30, true), keys_with_eos({75, 45, 15}));
  // Fast forward at 2 and at M: from the first key frame on, fewer frames
  // than the file has, every one of them a frame of the file, the end of
  // sequence last.
  for (uint32_t s : {2u, 3u}) {
    const auto fw = play(0x10000 | s, false);
    ASSERT_GE(fw.size(), 3u);
    EXPECT_EQ(fw[0], "C");
    EXPECT_EQ(fw[1], "0");
    EXPECT_EQ(fw.back(), "E");
    EXPECT_EQ(std::find(fw.begin(), fw.end(), "?"), fw.end());
    EXPECT_LT(std::count_if(fw.begin(), fw.end(), [](const std::string& u) { return u != "C" && u != "E"; }), 90);
  }
  // Backward below N: runs that start with a key frame and end with an
  // end-of-sequence NAL, going back through the file.
  const auto bw = play(0x20000 | 2, true);
  ASSERT_FALSE(bw.empty());
  EXPECT_EQ(bw.front(), "C");
  EXPECT_EQ(bw.back(), "E");
  EXPECT_EQ(std::find(bw.begin(), bw.end(), "?"), bw.end());
}

std::vector<char> ffprobe_types_in_file_order() {
  std::vector<char> types;
  for (const auto& f : ffprobe_frames_in_file_order(on_card([] {}, open_video(), kOpenIdrInterval)))
    types.push_back(f.type);
  return types;
}

// The speed table on the camera's GOP order, against the picture types
// ffprobe reads in the file. Forward play at 2 and at M keeps the key frame,
// every I and P picture and, at 2, every second B picture of a run (the
// drop rule for a GOP structure of 0); at N only the key and I pictures are
// left. Backward at N is every I and key picture from the last down, each
// its own run; below N the runs start at an I or key picture, go forward,
// never hold the B pictures that lead an I picture (they refer to the GOP
// before), and step back through the file to its start.
TEST(AviDemux, SpeedsOnTheCamerasGopOrderDeliverTheTypesFfprobeReads) {
  const auto types = ffprobe_types_in_file_order();
  const auto& v = open_video();
  ASSERT_EQ(types.size(), v.frames.size());
  ASSERT_EQ(types[0], 'I');
  ASSERT_EQ(std::count(types.begin(), types.end(), 'I'), 7);
  auto idx = [&](size_t f) { return canon(v, f); };
  auto forward = [&](uint32_t s) {
    std::vector<std::string> want{"C", idx(0)};
    uint32_t run = 0;
    for (size_t f = 1; f < types.size(); ++f) {
      run = types[f] == 'B' ? run + 1 : 0;
      const bool keep = types[f] == 'I' || (s <= 3 && run % s == 0);
      if (keep) want.push_back(idx(f));
    }
    want.push_back("E");
    return want;
  };
  for (uint32_t s : {2u, 3u, 15u})
    EXPECT_EQ(play(0x10000 | s, false, v, kOpenIdrInterval), forward(s)) << "forward at " << s;

  // Backward play starts on the last I or key picture at least M pictures
  // before the end (the step back after the time search).
  std::vector<std::string> want_bw;
  for (size_t f = types.size() - 3; f-- > 0;)
    if (types[f] == 'I') want_bw.insert(want_bw.end(), {"C", idx(f), "E"});
  EXPECT_EQ(play(0x20000 | 15, true, v, kOpenIdrInterval), want_bw) << "backward at N";

  const auto bw = play(0x20000 | 2, true, v, kOpenIdrInterval);
  ASSERT_FALSE(bw.empty());
  EXPECT_EQ(bw.back(), "E");
  // The runs as frame numbers: some B pictures of the test pattern code to
  // the same bytes, so a unit is the first frame after the run's previous
  // one that codes to it.
  std::vector<std::vector<size_t>> runs(1);
  for (const auto& unit : bw) {
    if (unit == "E") {
      if (!runs.back().empty()) runs.emplace_back();
    } else if (unit != "C") {
      ASSERT_NE(unit, "?");
      size_t f = runs.back().empty() ? std::stoul(unit) : runs.back().back() + 1;
      while (f < v.frames.size() && idx(f) != unit) ++f;
      ASSERT_LT(f, v.frames.size()) << "unit " << unit << " out of order in run " << runs.size() - 1;
      runs.back().push_back(f);
    }
  }
  runs.pop_back();
  ASSERT_GE(runs.size(), 3u);
  for (size_t r = 0; r < runs.size(); ++r) {
    const auto& run = runs[r];
    EXPECT_EQ(types[run.front()], 'I') << "run " << r;
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end())) << "run " << r;
    for (size_t f : run)
      EXPECT_FALSE(types[f] == 'B' && v.frames[f].pts < v.frames[run.front()].pts)
          << "run " << r << " holds leading B picture " << f;
    if (r > 0) {
      EXPECT_LT(run.front(), runs[r - 1].front()) << "run " << r;
    }
  }
  EXPECT_EQ(runs.back().front(), 0u);
}

TEST(AviDemux, ThumbnailAndAudioResume) {
  std::string thumb, first;
  uint32_t descs = 0;
  on_card([&] {
    Player p;
    p.open();
    ASSERT_EQ(fmt_avidemux_process(&p.fc, 1, 0, 0), 0);
    // Time 0: the first video chunk, no control NAL, without the index.
    ASSERT_EQ(fmt_avidemux_process(&p.fc, 3, 0, 0), 0);
    EXPECT_EQ(p.m.index, nullptr);
    EXPECT_EQ(p.m.thumb_size, p.m.lc->first_size);
    const uint32_t base = get_bitbuffer_base(p.m.video_obj), wp = get_bitsbuffer_wp(p.m.video_obj);
    thumb.assign(static_cast<const char*>(dram_ptr(base)), wp + 1 - base);
    // Audio from 1 s on: at least 50 chunks.
    ASSERT_EQ(fmt_avidemux_process(&p.fc, 11, 180000, 0), 0);
    descs = uint32_t(iavobj_get_avail_desc_count(p.m.audio_obj));
    p.close();
  });
  std::string au(video().frames[0].au.begin(), video().frames[0].au.end());
  au.append((4 - au.size() % 4) % 4, '\0');
  EXPECT_NE(thumb.find(au), std::string::npos);
  EXPECT_GE(descs, 50u);
}

// A copy of the movie broken off at 40 %: the index ahead of the frames
// still names all 90, but the movie is the frames the file holds. Its
// duration is theirs, and forward play feeds them and ends cleanly.
TEST(AviDemux, AMovieCutShortIsTheFramesItStillHolds) {
  uint32_t vcount = 0, acount = 0, duration = 0, all_chunks = 0;
  int error = -1;
  std::vector<std::string> u;
  uint64_t cut = 0;
  const std::string file = on_card([&] {
    FF_FILE* in = ff_fopen(u"D:\\MOV00001.AVI", "r");
    FF_FILE* out = ff_fopen(u"D:\\MOV00002.AVI", "w");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    FF_STAT st{};
    ASSERT_EQ(ff_fstat_handle(in, &st), 0);
    cut = st.size * 2 / 5;
    std::vector<uint8_t> b(cut);
    ASSERT_EQ(ff_fread(b.data(), 1, uint32_t(cut), in), cut);
    ASSERT_EQ(ff_fwrite(b.data(), 1, uint32_t(cut), out), cut);
    ff_fclose(in);
    ASSERT_EQ(ff_fclose(out), 0);
    Player p;
    p.open(u"D:\\MOV00002.AVI");
    ASSERT_EQ(fmt_avidemux_process(&p.fc, 1, 0, 0), 0);
    EXPECT_EQ(p.m.valid, 1);
    vcount = p.m.vcount;
    acount = p.m.acount;
    duration = p.m.duration_ms;
    for (int call = 0; call < 200 && (p.m.next_vts != AVIDEMUX_ENDED || p.m.next_ats != AVIDEMUX_ENDED); ++call)
      ASSERT_GE(fmt_avidemux_process(&p.fc, FMT_OP_FORWARD, 8, 0), 0);
    EXPECT_EQ(p.m.next_vts, AVIDEMUX_ENDED);
    error = p.m.error;
    u = units(p.fed(), video());
    p.close();
  });
  // The frames and sound chunks whose bytes lie wholly within the cut.
  uint32_t frames = 0, chunks = 0;
  for (const auto& c : avirig::chunks(fstest::read_file(file))) {
    all_chunks += c.id == "01wb";
    if (c.at + 8 + c.size > cut) continue;
    frames += c.id == "00dc";
    chunks += c.id == "01wb";
  }
  ASSERT_GT(frames, 10u);
  ASSERT_LT(frames, 80u);
  EXPECT_EQ(vcount, frames);
  EXPECT_EQ(acount, chunks);
  EXPECT_LT(acount, all_chunks);
  EXPECT_EQ(duration, uint32_t(frames * 1001 / 30));
  EXPECT_EQ(error, 0);
  // Every frame held, once, in decoding order, then the end of sequence.
  std::vector<std::string> want;
  for (size_t f = 0; f < frames; ++f) {
    if (video().frames[f].type == 1) want.push_back("C");
    want.push_back(canon(video(), f));
  }
  want.push_back("E");
  EXPECT_EQ(u, want);
}

// The media-information path hands the demuxer a movie context of the
// format cache, whose layout is not the demuxer's movie record: it is parsed
// through a record of the demuxer's own and what the parse found comes
// back into the context: valid, the picture's size, the duration, the frame
// count and the maker data of the tag asked for, at its place in the file.
TEST(AviDemux, ACachedMovieContextIsParsedThroughARecordOfItsOwn) {
  if (!vtest::have_tool("x264") || !vtest::have_tool("ffmpeg")) {
    FAIL() << "x264 (Debian package x264) and ffmpeg (Debian package ffmpeg) are needed";
  }
  static const char kNote[] = "maker data of the camera";
  FMT_MOVIE_CTX got{};
  int opened = -9, parsed = -9, closed = -9;
  avirig::Rec rec;
  rec.video = &video();
  rec.audio = &aac();
  rec.module_setup = [] {
    avimux_udta_t u{0x4d414b52u, sizeof kNote, kNote};  // 'MAKR'
    ASSERT_EQ(fmt_avimux_func(nullptr, AVIMUX_FUNC_UDTA_ADD, mw_arg_of(&u)), 0);
  };
  rec.after = [&](const std::string&) {
    fmt_avidemux_reset();
    ASSERT_EQ(fmt_avidemux_init(), 0);
    fmt_cache_reset();
    const FMT_CACHE_COUNTS counts{4, 4, 4};
    ASSERT_EQ(fmt_create_cache(&counts), 0);
    FMT_MOVIE_CTX* e = fmt_get_movie_context(u"D:\\MOV00001.AVI");
    ASSERT_NE(e, nullptr);
    mw_arg handle = 0;
    e->src = FMT_STREAM_BIND{str_fio_desc(), &handle};
    fmt_avidemux_func(nullptr, AVIDEMUX_FUNC_UDTA_TAG, 0x4d414b52u);
    FMT_CONTEXT fc{FMT_KIND_MOVIE, e, nullptr};
    opened = fmt_avidemux_open(&fc);
    parsed = fmt_avidemux_process(&fc, 1, 0, 0);
    closed = fmt_avidemux_close(&fc);
    got = *e;
    EXPECT_NE(handle, 0) << "the parse read through a stream of its own";
  };
  const auto res = avirig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  EXPECT_EQ(opened, 0) << res.log;
  EXPECT_EQ(parsed, 0);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(got.parsed, 1u);
  EXPECT_EQ(got.valid, 1u) << res.log;
  EXPECT_EQ(got.info.width, 160u);
  EXPECT_EQ(got.info.height, 96u);
  EXPECT_EQ(got.frame_count, uint32_t(video().frames.size()));
  EXPECT_GT(got.info.duration, 0u);
  ASSERT_EQ(got.note_size, sizeof kNote);
  ASSERT_LE(size_t(got.note_pos) + got.note_size, res.bytes.size());
  EXPECT_EQ(res.bytes.substr(got.note_pos, sizeof kNote - 1), std::string(kNote));
}

}  // namespace
