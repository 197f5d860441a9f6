// A player's side of the ISO demuxer for its tests: ffmpeg-made movies with
// ffprobe's view of their samples, a file stream over them by name, and a
// format handle with decode objects whose fed bytes and audio descriptors
// are drained and taken apart after every process call.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/iav/iav_audio_obj.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/isodemux_src.h"
#include "tests/support/shell_out.h"

namespace isoplay {

// One video sample as ffprobe sees it (decode order).
struct Sample {
  uint64_t pos = 0;
  uint32_t size = 0;
  int64_t pts = 0;     // time-base units
  bool key = false;    // a sync sample
  char pict = '?';     // I, P, B
  std::string annexb;  // its NAL units behind 4-byte start codes
};

struct Movie {
  std::string path, bytes, why;
  uint32_t tb = 0;  // time-base denominator of the video
  std::vector<Sample> v;
  std::vector<std::pair<uint32_t, uint64_t>> a;  // audio packets: size, pos
  std::vector<int64_t> apts;                     // their times, audio time base
  uint32_t atb = 0;
  std::string framemd5;
};

inline std::string tmpdir() {
  static std::string d = [] {
    std::string t = fstest::scratch("isoplay_XXXXXX");
    return std::string(mkdtemp(t.data()));
  }();
  return d;
}

inline uint32_t be32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint8_t(b[at + 3]);
}

inline Movie probe(const std::string& path);
// Makes name.ext with ffmpeg from its arguments and reads it back with
// ffprobe.
inline Movie make(const std::string& name, const std::string& ext, const std::string& args) {
  const std::string path = tmpdir() + "/" + name + "." + ext;
  auto r = vtest::run_tool("ffmpeg -v error -y " + args + " '" + path + "'");
  if (!r.ok()) {
    Movie m;
    m.why = "ffmpeg (Debian package ffmpeg) failed: " + r.err;
    return m;
  }
  return probe(path);
}

// A movie file as ffprobe sees it.
inline Movie probe(const std::string& path) {
  Movie m;
  m.path = path;
  std::ifstream f(m.path, std::ios::binary);
  m.bytes.assign(std::istreambuf_iterator<char>(f), {});
  auto r = vtest::run_tool("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 '" +
                           m.path + "'");
  unsigned num = 0, den = 0;
  std::sscanf(r.out.c_str(), "%u/%u", &num, &den);
  m.tb = den;
  r = vtest::run_tool("ffprobe -v error -select_streams v:0 -show_entries packet=pts,pos,size,flags -of csv=p=0 '" +
                      m.path + "'");
  if (!r.ok()) {
    m.why = "ffprobe (Debian package ffmpeg) failed: " + r.err;
    return m;
  }
  std::map<uint64_t, size_t> by_pos;
  {
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
      long long pts = 0;
      unsigned size = 0;
      unsigned long long pos = 0;
      char flags[8] = {};
      if (std::sscanf(l.c_str(), "%lld,%u,%llu,%7s", &pts, &size, &pos, flags) != 4) continue;
      Sample s;
      s.pos = pos;
      s.size = size;
      s.pts = pts;
      s.key = flags[0] == 'K';
      for (size_t at = pos; at + 4 <= pos + size;) {
        const uint32_t n = be32(m.bytes, at);
        s.annexb += std::string("\0\0\0\1", 4) + m.bytes.substr(at + 4, n);
        at += 4 + n;
      }
      by_pos[pos] = m.v.size();
      m.v.push_back(s);
    }
  }
  r = vtest::run_tool("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,pkt_pos -of csv=p=0 '" +
                      m.path + "'");
  {
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
      // The fields come in ffprobe's own order: the picture type is the
      // letter, the position the number.
      char t = 0;
      unsigned long long pos = 0;
      const size_t comma = l.find(',');
      if (comma == std::string::npos) continue;
      const std::string a = l.substr(0, comma), b = l.substr(comma + 1);
      const std::string& letter = std::isalpha(uint8_t(a[0])) ? a : b;
      const std::string& number = std::isalpha(uint8_t(a[0])) ? b : a;
      t = letter[0];
      pos = std::strtoull(number.c_str(), nullptr, 10);
      if (by_pos.count(pos)) m.v[by_pos[pos]].pict = t;
    }
  }
  r = vtest::run_tool("ffprobe -v error -select_streams a:0 -show_entries stream=time_base -of csv=p=0 '" + m.path +
                      "'");
  num = den = 0;
  std::sscanf(r.out.c_str(), "%u/%u", &num, &den);
  m.atb = den;
  r = vtest::run_tool("ffprobe -v error -select_streams a:0 -show_entries packet=pts,size,pos -of csv=p=0 '" + m.path +
                      "'");
  {
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
      long long pts = 0;
      unsigned s = 0;
      unsigned long long p = 0;
      if (std::sscanf(l.c_str(), "%lld,%u,%llu", &pts, &s, &p) == 3) {
        m.a.push_back({s, p});
        m.apts.push_back(pts);
      }
    }
  }
  m.framemd5 = vtest::run_tool("ffmpeg -v error -i '" + m.path + "' -map 0:v -f framemd5 -").out;
  return m;
}

inline std::vector<std::string> md5s(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.size() > 32 && l[0] != '#') v.push_back(l.substr(l.size() - 32));
  return v;
}

// ---- a file stream over the movies, by name ----
inline std::map<std::u16string, const std::string*>& files() {
  static std::map<std::u16string, const std::string*> f;
  return f;
}
inline isodmx::MemSource* mem(STREAM_CONTEXT* h) { return static_cast<isodmx::MemSource*>(h->inst); }
inline STREAM_DESC file_desc() {
  STREAM_DESC d{};
  d.open = [](STREAM_CONTEXT* h, const void* url, const void*) -> int {
    auto it = files().find(static_cast<const char16_t*>(url));
    if (it == files().end() || h->inst != nullptr) return -1;
    h->inst = new isodmx::MemSource{reinterpret_cast<const uint8_t*>(it->second->data()), it->second->size()};
    return 0;
  };
  d.close = [](STREAM_CONTEXT* h) -> int {
    if (h->inst == nullptr) return -1;
    delete mem(h);
    h->inst = nullptr;
    return 0;
  };
  d.read = [](STREAM_CONTEXT* h, uint32_t n, void* buf) -> int {
    isodmx::MemSource& s = *mem(h);
    const uint64_t k = s.pos >= s.size ? 0 : (s.size - s.pos < n ? s.size - s.pos : n);
    if (k) std::memcpy(buf, s.data + s.pos, k);
    s.pos += k;
    return int(k);
  };
  d.seek = [](STREAM_CONTEXT* h, int64_t off, int origin) -> int {
    isodmx::MemSource& s = *mem(h);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(s.pos) : int64_t(s.size);
    if (base + off < 0 || base + off > int64_t(s.size)) return -1;
    s.pos = uint64_t(base + off);
    return 0;
  };
  d.eos = [](STREAM_CONTEXT* h) -> int { return mem(h)->pos >= mem(h)->size; };
  d.position = [](STREAM_CONTEXT* h) -> uint64_t { return mem(h)->pos; };
  d.length = [](STREAM_CONTEXT* h) -> uint64_t { return mem(h)->size; };
  return d;
}

// What the decoder was given.
struct Fed {
  int sample;   // the sample's index in decode order, -1 for an end of sequence
  bool header;  // behind the control NAL and the parameter sets
};

struct AudioDesc {
  uint32_t no, pts, size;
  bool eos;
  std::string bytes;
};

// A format handle on the demuxer with decode objects; runs inside a task.
struct Player {
  const Movie* mv = nullptr;
  std::u16string name;
  fmt_movie_t m{};
  FMT_CONTEXT fc{};
  STREAM_CONTEXT src{}, idx{};
  STREAM_DESC ops = file_desc();
  uint32_t vobj = 0, aobj = 0;
  uint32_t rd = 0;  // the video ring's next byte to drain (bus address)
  std::string es;   // every fed video byte
  std::vector<AudioDesc> audio;

  bool start(const Movie& movie, const std::u16string& file, uint32_t ring = 1u << 20, uint32_t aring = 1u << 19) {
    mv = &movie;
    name = file;
    files()[name] = &movie.bytes;
    vobj = iavobj_create(ring, 32 * 32);
    aobj = iavobj_create(aring, 32 * 256);
    if (vobj == 0 || aobj == 0) return false;
    iavobj_set_purpose(4, vobj);
    iavobj_set_purpose(5, aobj);
    const uint32_t wp = get_bitsbuffer_wp(vobj);
    rd = wp == get_bitbuffer_limit(vobj) ? get_bitbuffer_base(vobj) : wp + 1;
    std::memcpy(m.name, name.c_str(), (name.size() + 1) * 2);
    m.src_ops = &ops;
    m.p_source = &src;
    m.idx_ops = &ops;
    m.p_idx = &idx;
    m.video_obj = vobj;
    m.audio_obj = aobj;
    m.feed = iavobj_feed_ops();
    fc.kind = FMT_KIND_MOVIE;
    fc.media = &m;
    return true;
  }
  int open() { return fmt_isodemux_open(&fc); }
  // Gives the decode objects back (there are only a few of them).
  void stop() {
    if (vobj) iavobj_delete(vobj);
    if (aobj) iavobj_delete(aobj);
    vobj = aobj = 0;
  }
  int close() { return fmt_isodemux_close(&fc); }
  int cmd(uint32_t c, uint64_t param = 0) {
    const int r = fmt_isodemux_process(&fc, c, mw_arg(uint32_t(param)), mw_arg(uint32_t(param >> 32)));
    drain();
    return r;
  }
  isodemux_ctx_t* ctx() { return static_cast<isodemux_ctx_t*>(fc.inst); }
  // Takes what the decoder would: the new ring bytes and the descriptors.
  void drain() {
    const uint32_t base = get_bitbuffer_base(vobj), limit = get_bitbuffer_limit(vobj), wp = get_bitsbuffer_wp(vobj);
    const uint32_t next = wp == limit ? base : wp + 1;
    uint32_t n = 0;
    while (rd != next) {
      es += *static_cast<const char*>(dram_ptr(rd));
      rd = rd == limit ? base : rd + 1;
      ++n;
    }
    if (n) iavobj_update_bits_rp(vobj, n);
    for (uint32_t at = iavobj_get_desc_rp(aobj); at != 0xffffffffu; at = iavobj_get_desc_rp(aobj)) {
      uint32_t d[8];
      std::memcpy(d, dram_ptr(at), 32);
      AudioDesc a{d[0], d[1], d[3] >> 8, (d[3] & 1u) != 0, {}};
      // A frame may wrap at the ring's end.
      const uint32_t abase = get_bitbuffer_base(aobj), alimit = get_bitbuffer_limit(aobj);
      for (uint32_t n = 0, at = d[2]; n < a.size; ++n, at = at == alimit ? abase : at + 1)
        a.bytes += *static_cast<const char*>(dram_ptr(at));
      audio.push_back(a);
      iavobj_update_desc_rp(aobj);
      if (a.size) iavobj_update_bits_rp(aobj, a.size);
    }
  }
  // The fed video bytes taken apart: the samples (by their Annex B form)
  // and the ends of sequence, in feeding order. A sample is known by its
  // NAL units up to its first slice (delimiters and SEI alone repeat);
  // of samples with the same bytes, the first one after the last found.
  std::vector<Fed> frames() const {
    const auto vcl = [](const std::string& nal) {
      const uint8_t t = uint8_t(nal[4]) & 0x1f;
      return t >= 1 && t <= 5;
    };
    std::map<std::string, std::vector<int>> first;  // a sample's units up to its first slice -> samples
    std::vector<std::vector<std::string>> nals(mv->v.size());
    for (size_t i = 0; i < mv->v.size(); ++i) {
      const std::string& b = mv->v[i].annexb;
      for (size_t at = 0; at < b.size();) {
        size_t nx = b.find(std::string("\0\0\0\1", 4), at + 4);
        if (nx == std::string::npos) nx = b.size();
        nals[i].push_back(b.substr(at, nx - at));
        at = nx;
      }
      std::string key;
      for (const std::string& n : nals[i]) {
        key += n;
        if (vcl(n)) break;
      }
      first[key].push_back(int(i));
    }
    std::vector<std::string> units;
    for (size_t at = 0; at < es.size();) {
      if ((uint8_t(es[at + 4]) & 0x1f) == 26) {
        units.push_back(es.substr(at, 22));
        at += 22;
        continue;
      }
      size_t nx = es.find(std::string("\0\0\0\1", 4), at + 4);
      if (nx == std::string::npos) nx = es.size();
      units.push_back(es.substr(at, nx - at));
      at = nx;
    }
    std::vector<Fed> out;
    bool header = false;
    int last = -1;
    for (size_t u = 0; u < units.size();) {
      const uint8_t t = uint8_t(units[u][4]) & 0x1f;
      if (t == 26 || t == 7 || t == 8) {
        header = true;
        ++u;
        continue;
      }
      if (t == 10) {
        out.push_back({-1, false});
        ++u;
        continue;
      }
      std::string key;
      for (size_t w = u; w < units.size(); ++w) {
        key += units[w];
        if (vcl(units[w])) break;
      }
      auto it = first.find(key);
      if (it == first.end()) {
        out.push_back({-2, header});  // bytes that are no sample
        ++u;
        continue;
      }
      int sample = it->second.front();
      for (int c : it->second)
        if (c > last) {
          sample = c;
          break;
        }
      last = sample;
      u += nals[sample].size();
      out.push_back({sample, header});
      header = false;
    }
    return out;
  }
};

// Open, normal play to the end of both streams, the end command and close;
// then a re-open that finds the parsed context again. Runs inside a task.
inline void play_to_end_and_reopen(Player& p, const Movie& mv) {
  ASSERT_TRUE(p.start(mv, u"A:\\DCIM\\PLAY0001.MP4"));
  ASSERT_EQ(p.open(), 0);
  for (int i = 0; i < 400 && (p.m.next_vts != ISODEMUX_ENDED || p.m.next_ats != ISODEMUX_ENDED); ++i)
    ASSERT_GE(p.cmd(ISODEMUX_CMD_PLAY, 8), 0) << isodmx::g_log;
  EXPECT_EQ(p.m.cur_frame, mv.v.size());
  EXPECT_EQ(p.cmd(ISODEMUX_CMD_EOS), 0);
  isodemux_ctx_t* const first_ctx = p.ctx();
  EXPECT_EQ(p.close(), 0);
  EXPECT_EQ(p.close(), -1);  // closed before
  // Opened again: the same context, parsed, and play starts over.
  ASSERT_EQ(p.open(), 0);
  EXPECT_EQ(p.ctx(), first_ctx);
  EXPECT_EQ(p.ctx()->parsed, 1);
  EXPECT_EQ(p.m.next_vts, 0u);
  EXPECT_EQ(p.cmd(ISODEMUX_CMD_PARSE), 0);
  EXPECT_EQ(p.close(), 0);
}

// What normal play fed: every video sample once in file order behind a
// header at each sync sample, then the ends of sequence; decoded by ffmpeg
// it gives the file's framemd5. Every audio frame once with the file's
// bytes and (MP4, whose packets ffprobe times) ffprobe's times.
inline void check_normal_play(const Player& p, const Movie& mv, const std::string& name, bool timed_audio,
                              const std::string& log) {
  const auto fed = p.frames();
  ASSERT_EQ(fed.size(), mv.v.size() + 2) << log.substr(0, 2000);
  for (size_t i = 0; i < mv.v.size(); ++i) {
    EXPECT_EQ(fed[i].sample, int(i));
    EXPECT_EQ(fed[i].header, mv.v[i].key) << i;
  }
  EXPECT_EQ(fed[mv.v.size()].sample, -1);
  const std::string es_path = tmpdir() + "/" + name + ".play.h264";
  std::ofstream(es_path, std::ios::binary) << p.es;
  std::string why;
  const std::string decoded =
      vtest::run_noting("ffmpeg", "ffmpeg", "ffmpeg -v error -i '" + es_path + "' -f framemd5 -", &why);
  ASSERT_TRUE(why.empty()) << why;
  EXPECT_EQ(md5s(decoded), md5s(mv.framemd5));
  ASSERT_GE(p.audio.size(), 2u);
  ASSERT_TRUE(p.audio.back().eos && p.audio.back().size == 0);
  EXPECT_TRUE(p.audio[p.audio.size() - 2].eos);
  std::string got, want;
  for (size_t i = 0; i + 1 < p.audio.size(); ++i) {
    EXPECT_EQ(p.audio[i].no, i);
    got += p.audio[i].bytes;
  }
  for (const auto& a : mv.a) want += mv.bytes.substr(a.second, a.first);
  EXPECT_TRUE(got == want) << got.size() << " audio bytes, want " << want.size();
  if (timed_audio) {
    ASSERT_EQ(p.audio.size(), mv.a.size() + 1);
    for (size_t i = 0; i < mv.a.size(); ++i) {
      EXPECT_EQ(p.audio[i].size, mv.a[i].first) << i;
      const double want_pts = double(mv.apts[i] - mv.apts[0]) * 90000.0 / mv.atb;
      EXPECT_LE(std::fabs(double(p.audio[i].pts - p.audio[0].pts) - want_pts), 1.0) << i;
    }
  }
}

}  // namespace isoplay
