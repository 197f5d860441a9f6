// Trick play of the ISO demuxer through its format operations: for a table
// of speeds (forward 1, 2, M + 1, N, N x IDR interval and beyond; backward
// below N, N, between N and N x IDR interval, beyond) and GOP shapes
// (P only with IDR every GOP, P only with an I frame between IDR frames,
// B frames in open GOPs), the fed frames and their order equal what the
// feeding rules give for the file's frames as ffprobe classifies them.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/mw/formats/iso/iso_demux.h"
#include "tests/iav/iav_rig.h"
#include "tests/mw/formats/iso/isodemux_play.h"

namespace {

using isoplay::Movie;
using isoplay::Player;

struct Shape {
  const char* name;
  const char* args;
  uint32_t M, N, idr;
  bool halve_stss;  // every other sync sample dropped: I frames between IDR frames
};

const Shape kShapes[] = {
    {"p12", "-bf 0 -g 12 -keyint_min 12", 1, 12, 1, false},
    {"p6i", "-bf 0 -g 6 -keyint_min 6", 1, 6, 2, true},
    {"b12", "-bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -g 12 -keyint_min 12", 3, 12, 1, false},
};

// Drops every other entry of the video sync table, the bytes it frees
// turned into a free box.
std::string halve_stss(const std::string& in) {
  std::string b = in;
  const size_t at = b.find("stss") - 4;
  const uint32_t size = isoplay::be32(b, at), count = isoplay::be32(b, at + 12);
  const uint32_t kept = (count + 1) / 2;
  std::vector<uint32_t> e;
  for (uint32_t i = 0; i < count; i += 2) e.push_back(isoplay::be32(b, at + 16 + 4 * i));
  const auto put = [&](size_t p, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[p + i] = char(v >> (24 - 8 * i));
  };
  put(at, 16 + 4 * kept);
  put(at + 12, kept);
  for (uint32_t i = 0; i < kept; ++i) put(at + 16 + 4 * i, e[i]);
  const size_t fr = at + 16 + 4 * kept;
  put(fr, size - (16 + 4 * kept));
  b.replace(fr + 4, 4, "free");
  return b;
}

// The file's sync samples (0-based) from its (video) sync table.
std::vector<bool> sync_of(const Movie& mv) {
  std::vector<bool> out(mv.v.size());
  const size_t at = mv.bytes.find("stss") - 4;
  const uint32_t count = isoplay::be32(mv.bytes, at + 12);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t n = isoplay::be32(mv.bytes, at + 16 + 4 * i);
    if (n >= 1 && n <= out.size()) out[n - 1] = true;
  }
  return out;
}

// ffprobe's picture types in the rules' words: S a sync sample, I an I
// frame that is not one, P, L a B frame shown before the sync or I frame
// it follows (a leading frame of an open GOP), B.
std::vector<char> kinds(const Movie& mv) {
  std::vector<char> k(mv.v.size());
  const std::vector<bool> sync = sync_of(mv);
  int64_t start_pts = 0;
  for (size_t i = 0; i < mv.v.size(); ++i) {
    const auto& s = mv.v[i];
    if (sync[i] || s.pict == 'I') {
      k[i] = sync[i] ? 'S' : 'I';
      start_pts = s.pts;
    } else if (s.pict == 'P') {
      k[i] = 'P';
    } else {
      k[i] = s.pts < start_pts ? 'L' : 'B';
    }
  }
  return k;
}

// Forward from sync sample `start` at speed S: what the rules feed.
std::vector<int> forward_expect(const std::vector<char>& k, size_t start, uint32_t S, const Shape& g) {
  std::vector<int> out;
  const uint32_t gop = g.N * g.idr;
  if (S >= gop) {  // IDR frames only, one in every S / gop
    uint32_t fs = 0;
    for (size_t i = start; i < k.size(); ++i) {
      if (k[i] != 'S') continue;
      if (fs == 0) out.push_back(int(i));
      fs = (fs + 1) % (S / gop);
    }
    return out;
  }
  uint32_t fs = 0, anchor = 0;
  for (size_t i = start; i < k.size(); ++i) {
    const bool level0 = k[i] == 'S' || k[i] == 'I' || k[i] == 'P';
    anchor = level0 ? 0 : anchor + 1;
    const bool pb_ok = S <= g.M && anchor % S == 0;
    switch (k[i]) {
      case 'S':
        out.push_back(int(i));
        fs = std::min(fs + 1, 2u);
        break;
      case 'I':
        if (S <= g.N) out.push_back(int(i));
        if (fs == 0) fs = 1;
        break;
      case 'P':
        if (fs == 1) fs = 2;
        if (fs == 2 && pb_ok) out.push_back(int(i));
        break;
      case 'L':  // needs the frames before the GOP: not at a decoding start
        if (fs == 2 && pb_ok) out.push_back(int(i));
        break;
      default:
        if (fs == 2 && pb_ok) out.push_back(int(i));
        break;
    }
  }
  return out;
}

// Backward at speed S >= N from frame `from`: every sync and I frame (S =
// N) or one sync frame in every jump gap (above N), newest first.
std::vector<int> backward_expect(const std::vector<char>& k, size_t from, uint32_t S, const Shape& g) {
  std::vector<int> out;
  const uint32_t gop = g.N * g.idr, gap = std::max(1u, S / gop);
  uint32_t fs = 0;
  for (size_t i = from + 1; i-- > 0;) {
    if (S == g.N && (k[i] == 'S' || k[i] == 'I')) out.push_back(int(i));
    if (S > g.N && k[i] == 'S') {
      if (fs == 0) out.push_back(int(i));
      fs = (fs + 1) % gap;
    }
  }
  return out;
}

struct Trick {
  std::vector<isoplay::Fed> fed;
  uint32_t calls = 0;
  std::string log;
};

// Plays the movie from sample `at` (found by its time, repositioned for
// the speed) in direction dir at speed S until the video ends.
Trick trick(const Movie& mv, const Shape& g, uint32_t dir, uint32_t S, size_t at) {
  Trick out;
  iavrig::run({}, [&] {
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x400000), 0);
    }
    fmt_isodemux_reset();
    ASSERT_EQ(fmt_isodemux_init(), 0);
    iso_udta_info_t e{};
    e.width = e.height = 0xffff;
    e.sample_delta = 512;
    e.time_scale = 12800;
    e.M = uint16_t(g.M);
    e.N = uint16_t(g.N);
    e.idr_interval = uint16_t(g.idr);
    ASSERT_EQ(fmt_isodemux_func(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, mw_arg_of(&e)), 0);
    Player p;
    ASSERT_TRUE(p.start(mv, u"A:\\DCIM\\TRCK0001.MP4"));
    ASSERT_EQ(p.open(), 0);
    ASSERT_EQ(p.cmd(ISODEMUX_CMD_FW_SEARCH, 0), 0);
    const double p0 = double(fmt_isodemux_v_pts(p.ctx(), &p.m, 0));
    const double t = p0 + double(mv.v[at].pts - mv.v[0].pts) * 90000.0 / mv.tb;
    ASSERT_EQ(p.cmd(dir == 1 ? ISODEMUX_CMD_FW_SEARCH : ISODEMUX_CMD_BW_SEARCH, uint64_t(t)), 0);
    ASSERT_EQ(p.m.cur_frame, at) << "the time search finds the frame";
    ASSERT_EQ(p.cmd(ISODEMUX_CMD_REPOS, S), 0);
    p.es.clear();
    const uint32_t code = (dir << 16) | S;
    for (; out.calls < 400 && p.m.next_vts != ISODEMUX_ENDED; ++out.calls) ASSERT_GE(p.cmd(code, 4), 0);
    EXPECT_EQ(p.m.next_vts, ISODEMUX_ENDED) << "the video ends";
    out.fed = p.frames();
    EXPECT_EQ(p.close(), 0);
  });
  out.log = iavrig::take();
  return out;
}

std::string show(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += std::to_string(x) + " ";
  return s;
}
std::string show(const std::vector<isoplay::Fed>& f) {
  std::string s;
  for (const auto& x : f)
    s += (x.sample < 0 ? std::string("|") : std::to_string(x.sample) + (x.header ? "h" : "")) + " ";
  return s;
}

class Speeds : public ::testing::TestWithParam<Shape> {
 protected:
  static std::map<std::string, Movie>& movies() {
    static std::map<std::string, Movie> m;
    return m;
  }
  const Movie& movie() {
    const Shape& g = GetParam();
    auto it = movies().find(g.name);
    if (it != movies().end()) return it->second;
    Movie mv = isoplay::make(g.name, "mp4",
                             "-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3.84 "
                             "-pix_fmt yuv420p -c:v libx264 -crf 40 -sc_threshold 0 " +
                                 std::string(g.args) + " -c:a aac -shortest");
    if (g.halve_stss && mv.why.empty()) {
      std::ofstream(mv.path, std::ios::binary) << halve_stss(mv.bytes);
      mv = isoplay::probe(mv.path);
    }
    return movies().emplace(g.name, std::move(mv)).first->second;
  }
};

TEST_P(Speeds, FedFramesFollowTheRulesForTheFramesFfprobeSees) {
  const Shape& g = GetParam();
  const Movie& mv = movie();
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  ASSERT_EQ(mv.v.size(), 96u);
  const std::vector<char> k = kinds(mv);
  // Forward from the second sync sample.
  size_t start = 1;
  while (k[start] != 'S') ++start;
  std::vector<uint32_t> fwd = {1, 2, g.M + 1, g.N, g.N * g.idr, 2 * g.N * g.idr};
  std::sort(fwd.begin(), fwd.end());
  fwd.erase(std::unique(fwd.begin(), fwd.end()), fwd.end());
  for (uint32_t S : fwd) {
    const Trick r = trick(mv, g, 1, S, start);
    std::vector<int> got;
    for (const auto& f : r.fed)
      if (f.sample != -1) got.push_back(f.sample);
    const std::vector<int> want = forward_expect(k, start, S, g);
    EXPECT_EQ(got, want) << g.name << " forward " << S << ": " << show(r.fed) << "\nwant " << show(want) << "\nkinds "
                         << std::string(k.begin(), k.end()) << "\n"
                         << r.log.substr(0, 1500);
    // A decoding start carries the header.
    if (!r.fed.empty()) {
      EXPECT_TRUE(r.fed[0].header);
    }
  }
  // Backward from the last sync sample.
  size_t last = k.size() - 1;
  while (k[last] != 'S') --last;
  for (uint32_t S : {g.N, g.N + 1, 2 * g.N * g.idr}) {
    const Trick r = trick(mv, g, 2, S, last);
    const std::vector<int> want = backward_expect(k, last, S, g);
    std::vector<int> got;
    bool runs_closed = true;
    for (size_t i = 0; i < r.fed.size(); ++i) {
      if (r.fed[i].sample < 0) continue;
      got.push_back(r.fed[i].sample);
      runs_closed = runs_closed && r.fed[i].header && i + 1 < r.fed.size() && r.fed[i + 1].sample == -1;
    }
    EXPECT_EQ(got, want) << g.name << " backward " << S << ": " << show(r.fed) << "\nwant " << show(want) << "\n"
                         << r.log.substr(0, 1500);
    EXPECT_TRUE(runs_closed) << "each frame a sequence of its own: " << show(r.fed);
  }
  // Backward below N: forward runs, each from a frame decoding starts at
  // and closed by an end of sequence, stepping back through the file to
  // its first frame; every frame up to the start is shown.
  const Trick r = trick(mv, g, 2, 1, last);
  std::vector<bool> shown(k.size());
  int prev = -1;
  bool run_start = true, order_ok = true, starts_ok = true;
  std::vector<int> run_firsts;
  for (const auto& f : r.fed) {
    if (f.sample == -1) {
      run_start = true;
      prev = -1;
      continue;
    }
    if (f.sample < 0) {
      order_ok = false;
      continue;
    }
    if (run_start) {
      starts_ok = starts_ok && f.header && (k[f.sample] == 'S' || k[f.sample] == 'I');
      run_firsts.push_back(f.sample);
    }
    order_ok = order_ok && f.sample > prev;
    prev = f.sample;
    run_start = false;
    shown[f.sample] = true;
  }
  EXPECT_TRUE(order_ok && starts_ok) << show(r.fed);
  ASSERT_FALSE(r.fed.empty());
  EXPECT_EQ(r.fed.back().sample, -1) << "the last run is closed";
  EXPECT_TRUE(std::is_sorted(run_firsts.rbegin(), run_firsts.rend())) << show(r.fed);
  for (size_t i = 0; i <= last; ++i)
    if (k[i] != 'L') {
      EXPECT_TRUE(shown[i]) << g.name << " frame " << i << ": " << show(r.fed);
    }
}

INSTANTIATE_TEST_SUITE_P(Gops, Speeds, ::testing::ValuesIn(kShapes),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
