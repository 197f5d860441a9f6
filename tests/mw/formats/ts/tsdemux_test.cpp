// The TS demuxer on ffmpeg-made streams in the camcorder's layout: normal
// play gives every access unit (without its delimiter, a control NAL unit
// in front of each IDR picture) and every AC-3 frame whole, then the end
// of the stream; time search lands on the IDR picture at or before the
// time; fast forward and backward play give the pictures of their speed;
// corrupted streams end with the error flag and no pictures.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/mw/formats/ts/tsdemux_rig.h"

namespace {

const std::string kEos("\0\0\0\1\x0a", 5);

const tsdmxrig::Stream& stream() {
  static const tsdmxrig::Stream s = tsdmxrig::make("main", 4.0);
  return s;
}

// The pictures committed (end-of-sequence units and padding left out) as
// indexes into the stream's access units; -1 for one that matches none.
// ctrl: how many carry a control NAL unit in front.
std::vector<int> picture_set(const tsdmxrig::Decoder& d, const tsdmxrig::Stream& s, uint32_t* ctrl = nullptr) {
  std::vector<int> out;
  if (ctrl) *ctrl = 0;
  for (const tsdmxrig::Picture& p : d.pictures) {
    if (p.bytes == kEos || p.bytes.find_first_not_of('\0') == std::string::npos) continue;
    int found = -1;
    for (size_t i = 0; i < s.aus.size() && found < 0; ++i) {
      const std::string body = s.aus[i].substr(6);
      if (p.bytes == body) found = static_cast<int>(i);
      if (p.bytes.size() == body.size() + 22 && p.bytes.compare(22, std::string::npos, body) == 0 &&
          p.bytes.compare(0, 4, std::string("\0\0\0\1", 4)) == 0) {
        found = static_cast<int>(i);
        if (ctrl) ++*ctrl;
      }
    }
    out.push_back(found);
  }
  return out;
}

uint32_t eos_count(const tsdmxrig::Decoder& d) {
  return static_cast<uint32_t>(
      std::count_if(d.pictures.begin(), d.pictures.end(), [](const tsdmxrig::Picture& p) { return p.bytes == kEos; }));
}

TEST(TsDemux, ParseReadsTheCamcordersPmtAndTheSps) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  ASSERT_GT(s.aus.size(), 100u);
  tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
  tsdmxrig::Player p(s.bytes, dec);
  EXPECT_EQ(p.process(FMT_OP_PARSE), 0);
  EXPECT_EQ(p.m.parsed, 1);
  EXPECT_EQ(p.m.error, 0);
  EXPECT_EQ(p.m.width, 320u);
  EXPECT_EQ(p.m.height, 240u);
  EXPECT_EQ(p.m.mode, 1);
  EXPECT_EQ(p.m.scale, 6006u);
  EXPECT_DOUBLE_EQ(p.m.vdelta, 3003.0);
  EXPECT_EQ(p.m.M, 3);
  EXPECT_EQ(p.m.N, 15);
  EXPECT_EQ(p.m.idr_interval, 1);
  EXPECT_EQ(p.m.aspect, 16);
  EXPECT_EQ(p.m.audio_tag, uint32_t(TSDEMUX_TAG_AC3));
  EXPECT_EQ(p.m.srate, 48000u);
  EXPECT_EQ(p.m.channels, 2u);
  EXPECT_DOUBLE_EQ(p.m.adelta, 2880.0);
  EXPECT_EQ(p.m.ascale, 1536u);
}

// Without a frame rate code in the registration descriptor the SPS's
// timing gives the rate: a frame is two of its ticks (x264 writes 1001 /
// 60000 for 29.97 frames/s).
TEST(TsDemux, TheSpsTimingGivesTheFrameRateTheRegistrationLacks) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  std::string bytes = stream().bytes;
  const std::string reg("HDMV\xff\x1b", 6);
  int patched = 0;
  for (std::size_t at = bytes.find(reg); at != std::string::npos; at = bytes.find(reg, at + 1)) {
    bytes[at + 6] = static_cast<char>(bytes[at + 6] & 0xf0);
    ++patched;
  }
  ASSERT_GT(patched, 0);
  tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
  tsdmxrig::Player p(bytes, dec);
  EXPECT_EQ(p.process(FMT_OP_PARSE), 0);
  EXPECT_EQ(p.m.parsed, 1);
  EXPECT_EQ(p.m.scale, 6006u);
  EXPECT_DOUBLE_EQ(p.m.vdelta, 3003.0);
  EXPECT_NEAR(p.m.duration_ms, stream().aus.size() * 1001.0 / 30, 200);
}

// The video format code of the registration descriptor gives the picture
// size and scan, by the muxer's table (576p is 7); a code the table does
// not know leaves what the SPS says.
TEST(TsDemux, TheRegistrationsVideoFormatGivesThePictureSize) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  struct Row {
    uint8_t code;
    uint32_t width, height;
    uint16_t mode;
  };
  const Row rows[] = {{1, 720, 480, 2},  {2, 720, 576, 2},   {3, 720, 480, 1}, {4, 1920, 1080, 2},
                      {5, 1280, 720, 1}, {6, 1920, 1080, 1}, {7, 720, 576, 1}, {0, 320, 240, 1}};
  const std::string reg("HDMV\xff\x1b", 6);
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.code));
    std::string bytes = stream().bytes;
    for (std::size_t at = bytes.find(reg); at != std::string::npos; at = bytes.find(reg, at + 1))
      bytes[at + 6] = static_cast<char>((bytes[at + 6] & 0x0f) | r.code << 4);
    tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
    tsdmxrig::Player p(bytes, dec);
    EXPECT_EQ(p.process(FMT_OP_PARSE), 0);
    EXPECT_EQ(p.m.parsed, 1);
    EXPECT_EQ(p.m.width, r.width);
    EXPECT_EQ(p.m.height, r.height);
    EXPECT_EQ(p.m.mode, r.mode);
  }
}

// A stream without sound (a PMT that lists the video alone, no audio
// packets): it parses, and normal play gives every picture and the end.
TEST(TsDemux, AStreamWithoutSoundPlaysItsPictures) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  std::string bytes = s.bytes;
  const std::string audio_entry("\x81\xf1\x00\xf0\x0e", 5);
  int pmts = 0;
  for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    char* p = &bytes[at];
    const uint32_t pid = (uint8_t(p[1]) & 0x1fu) << 8 | uint8_t(p[2]);
    if (pid == 0x1100) {
      p[1] = 0x1f;  // the audio packet becomes a null packet
      p[2] = static_cast<char>(0xff);
    } else if (pid == 0x0100) {
      std::string pkt(p, 188);
      const std::size_t e = pkt.find(audio_entry);
      ASSERT_NE(e, std::string::npos);
      const uint32_t len = (uint8_t(pkt[6]) & 0x0fu) << 8 | uint8_t(pkt[7]);
      pkt.erase(e, 19);  // the audio entry and its descriptors
      pkt.append(19, '\xff');
      pkt[6] = static_cast<char>((uint8_t(pkt[6]) & 0xf0u) | ((len - 19) >> 8));
      pkt[7] = static_cast<char>((len - 19) & 0xffu);
      std::memcpy(p, pkt.data(), 188);
      ++pmts;
    }
  }
  ASSERT_GT(pmts, 0);
  tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
  tsdmxrig::Player p(bytes, dec);
  EXPECT_EQ(p.process(FMT_OP_PARSE), 0);
  EXPECT_EQ(p.m.parsed, 1);
  EXPECT_EQ(p.m.audio_tag, 0u);
  uint32_t fed = 0;
  for (int call = 0; call < 500 && p.m.vnext != TSDEMUX_ENDED; ++call) fed += p.process(FMT_OP_FORWARD, 10);
  EXPECT_EQ(p.m.error, 0);
  EXPECT_EQ(fed, s.aus.size());
  EXPECT_TRUE(dec.frames().empty());
  ASSERT_FALSE(dec.pictures.empty());
  EXPECT_EQ(dec.pictures.back().bytes, kEos);
}

TEST(TsDemux, NormalPlayGivesEveryAccessUnitAndAudioFrameThenTheEnd) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  for (uint32_t count : {1000u, 7u, 1u}) {
    SCOPED_TRACE(count);
    tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
    tsdmxrig::Player p(s.bytes, dec);
    uint32_t fed = 0;
    for (int call = 0; call < 2000 && p.m.vnext != TSDEMUX_ENDED; ++call) fed += p.process(FMT_OP_FORWARD, count);
    EXPECT_EQ(p.m.error, 0);
    EXPECT_EQ(fed, s.aus.size());
    uint32_t ctrl = 0;
    const std::vector<int> set = picture_set(dec, s, &ctrl);
    ASSERT_EQ(set.size(), s.aus.size());
    for (size_t i = 0; i < set.size(); ++i) EXPECT_EQ(set[i], static_cast<int>(i)) << "picture " << i;
    EXPECT_EQ(ctrl, static_cast<uint32_t>(std::count(s.au_key.begin(), s.au_key.end(), true)));
    // The control NAL units stand in front of the IDR pictures.
    for (size_t i = 0, k = 0; i < dec.pictures.size(); ++i) {
      if (dec.pictures[i].bytes == kEos) continue;
      EXPECT_EQ(dec.pictures[i].bytes.size() == s.aus[k].size() - 6 + 22, bool(s.au_key[k])) << "picture " << k;
      ++k;
    }
    ASSERT_FALSE(dec.pictures.empty());
    EXPECT_EQ(dec.pictures.back().bytes, kEos);
    EXPECT_EQ(eos_count(dec), 1u);
    // Audio: every frame whole, the last one marked as the end.
    const std::vector<tsdmxrig::Frame> frames = dec.frames();
    EXPECT_EQ(frames.size(), s.audio_frames);
    std::string all;
    for (size_t i = 0; i < frames.size(); ++i) {
      all += frames[i].bytes;
      EXPECT_EQ(frames[i].desc.frame_num, i);
      EXPECT_EQ(frames[i].desc.info & 7u, i + 1 == frames.size() ? 1u : 0u) << "frame " << i;
      EXPECT_EQ(frames[i].bytes.substr(0, 2), "\x0b\x77") << "frame " << i;
    }
    EXPECT_EQ(all, s.ac3);
    EXPECT_EQ(p.m.apts, TSDEMUX_ENDED);
    // A second end of stream writes one more end of sequence.
    p.process(FMT_OP_FEED_EOS);
    EXPECT_EQ(eos_count(dec), 2u);
  }
}

TEST(TsDemux, AFullRingLeavesThePictureForTheNextCall) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  // A ring that holds the first picture but not the first two.
  const uint32_t first = static_cast<uint32_t>(s.aus[0].size()) + 22;
  tsdmxrig::Decoder dec(first + 200, 1 << 20, 1024);
  tsdmxrig::Player p(s.bytes, dec);
  EXPECT_EQ(p.process(FMT_OP_FORWARD, 1), 1);
  EXPECT_EQ(p.process(FMT_OP_FORWARD, 1), 0);  // no room for the second
  ASSERT_EQ(dec.pictures.size(), 1u);
  EXPECT_EQ(p.c->v_resume, s.au_packet[1]);
}

TEST(TsDemux, TimeSearchLandsOnTheIdrPictureAtOrBeforeTheTime) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
  tsdmxrig::Player p(s.bytes, dec);
  p.process(FMT_OP_PARSE);
  const uint64_t off = p.m.pts_off;
  struct Row {
    double seconds;
  };
  const Row rows[] = {{0.0}, {0.4}, {0.5}, {1.0}, {1.7}, {2.5}, {3.9}, {2.0}, {0.1}, {10.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.seconds);
    const uint64_t T = static_cast<uint64_t>(r.seconds * 90000);
    p.process(FMT_OP_FW_TIME_SEARCH, static_cast<uint32_t>(T), static_cast<uint32_t>(T >> 32));
    // The IDR picture with the latest time at or before T (the first one
    // when T lies before it).
    int want = -1;
    for (size_t i = 0; i < s.aus.size(); ++i)
      if (s.au_key[i] && (want < 0 || uint64_t(s.au_pts[i]) - off <= T)) want = static_cast<int>(i);
    ASSERT_GE(want, 0);
    EXPECT_EQ(p.m.pktcnt, s.au_packet[want]);
    EXPECT_EQ(p.m.vno, static_cast<uint32_t>(want));
    // Play goes on from there.
    const size_t before = dec.pictures.size();
    EXPECT_EQ(p.process(FMT_OP_FORWARD, 2), 2);
    ASSERT_EQ(dec.pictures.size(), before + 2);
    EXPECT_TRUE(dec.pictures[before].bytes.substr(22) == s.aus[want].substr(6)) << "picture " << want;
  }
}

TEST(TsDemux, ResumeFeedsAudioFromTheTimeWithItsFrameNumbers) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  ASSERT_GT(s.audio_frames, 0u);
  const size_t frame = s.ac3.size() / s.audio_frames;  // constant bit rate: frames of one size
  for (double seconds : {0.0, 1.3, 2.6}) {
    SCOPED_TRACE(seconds);
    tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
    tsdmxrig::Player p(s.bytes, dec);
    p.process(FMT_OP_FORWARD, 5);
    const uint64_t T = static_cast<uint64_t>(seconds * 90000);
    p.process(FMT_OP_FW_TIME_SEARCH, static_cast<uint32_t>(T), 0);
    const size_t before = dec.frames().size();
    p.process(TSDEMUX_OP_RESUME, static_cast<uint32_t>(T), 0);
    // The resume itself feeds the frames from T on, so that the audio
    // decoder finds them when it starts, before any picture is fed.
    const size_t resumed = dec.frames().size() - before;
    ASSERT_GT(resumed, 0u);
    const uint32_t ano = dec.frames()[before].desc.frame_num;
    EXPECT_EQ(resumed, std::min<size_t>(TSDEMUX_RESUME_FRAMES, s.audio_frames - ano));
    EXPECT_LE(ano * p.m.adelta, static_cast<double>(T) + 2 * p.m.adelta);
    EXPECT_GE((ano + 2) * p.m.adelta, static_cast<double>(T));
    // Normal play goes on behind them: every frame once, in order.
    p.process(FMT_OP_FORWARD, 90);
    const std::vector<tsdmxrig::Frame> frames = dec.frames();
    ASSERT_GE(frames.size(), before + resumed);
    for (size_t i = before; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].desc.frame_num, ano + (i - before));
      EXPECT_TRUE(frames[i].bytes == s.ac3.substr(frames[i].desc.frame_num * frame, frame)) << "frame " << i;
    }
  }
}

TEST(TsDemux, TrickSpeedsGiveTheirPictureSets) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  const int n = static_cast<int>(s.aus.size());
  std::vector<int> idr;
  for (int i = 0; i < n; ++i)
    if (s.au_key[i]) idr.push_back(i);
  struct Row {
    const char* name;
    uint32_t mode;
    std::vector<int> want;
    bool eos_each;  // an end of sequence behind each picture
  };
  // The anchors: every picture but the B pictures, which nothing refers to
  // (the delimiter's picture type 0x50).
  std::vector<int> anchors, reversed = idr;
  for (int i = 0; i < n; ++i)
    if (static_cast<uint8_t>(s.aus[i][5]) != 0x50) anchors.push_back(i);
  ASSERT_LT(anchors.size(), s.aus.size() / 2) << "B pictures in the fixture";
  std::reverse(reversed.begin(), reversed.end());
  std::vector<int> every(n);
  for (int i = 0; i < n; ++i) every[i] = i;
  const Row rows[] = {
      {"forward 1", 0x10001, every, false},
      {"forward 3 (anchors)", 0x10003, anchors, false},
      {"forward 15 (I pictures)", 0x1000f, idr, true},
      {"forward 8, the scan key's (I pictures)", 0x10008, idr, true},
      {"backward 15 (I pictures)", 0x2000f, reversed, true},
      {"backward 8, the scan key's (I pictures)", 0x20008, reversed, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tsdmxrig::Decoder dec(8 << 20, 1 << 20, 4096);
    tsdmxrig::Player p(s.bytes, dec);
    if ((r.mode >> 16) == 2) {
      // Play to the end first: the I pictures are then known.
      for (int call = 0; call < 100 && p.m.vnext != TSDEMUX_ENDED; ++call) p.process(FMT_OP_FORWARD, 1000);
      dec.pictures.clear();
      p.m.vnext = 0;
    }
    for (int call = 0; call < 2000 && p.m.vnext != TSDEMUX_ENDED; ++call)
      if (p.process(r.mode, 4) == 0 && p.m.vnext != TSDEMUX_ENDED) break;
    EXPECT_EQ(p.m.error, 0);
    EXPECT_EQ(picture_set(dec, s), r.want);
    if (r.eos_each) {
      EXPECT_GE(eos_count(dec), r.want.size());
    }
    EXPECT_EQ(p.m.vnext, TSDEMUX_ENDED);
  }
}

// The GOP order flag after a jump into the middle of a movie with B
// pictures (a time search while in fast forward at speed 1, which goes on
// from the entry picture with every picture it can decode): 1 when the I
// picture's anchor follows it in the file (closed GOPs, the camcorder's:
// I P B B), 0 when B pictures follow it (x264's open GOPs: the leading
// pictures shown before it, whose other reference lies before the jump) or
// there are no B pictures. The pictures handed on are those of the file
// from the entry picture on, in file order, less the leading pictures; the
// search lands on the entry picture's own frame number.
TEST(TsDemux, AfterAJumpTheGopOrderFlagAndThePicturesFedFollowTheGops) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  struct Row {
    const char* name;
    tsdmxrig::Gop gop;
    uint32_t flag;
  };
  const Row rows[] = {
      {"closed, two B pictures (the camcorder's)", {2, false}, 1},
      {"closed, one B picture", {1, false}, 1},
      {"open, one B picture", {1, true, 16}, 0},
      {"open, two B pictures", {2, true}, 0},
      {"no B pictures", {0, false}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const tsdmxrig::Stream s = tsdmxrig::make(std::string("gop") + char('0' + (&r - rows)), 3.0, r.gop);
    const int n = static_cast<int>(s.aus.size());
    ASSERT_GT(n, 60);
    // The I picture of the third GOP, and whether its GOP has leading
    // pictures behind it in the file.
    int e = -1, intra = 0;
    for (int i = 0; i < n && e < 0; ++i)
      if (static_cast<uint8_t>(s.aus[i][5]) == 0x10 && ++intra == 3) e = i;
    ASSERT_GT(e, 0);
    std::vector<int> want;
    for (int i = e; i < n && want.size() < 12; ++i)
      if (static_cast<int32_t>(s.au_pts[i] - s.au_pts[e]) >= 0) want.push_back(i);
    tsdmxrig::Decoder dec(8 << 20, 1 << 20, 4096);
    tsdmxrig::Player p(s.bytes, dec);
    // Played on past the picture first (its I pictures are known), then in
    // fast forward: the jump comes while it runs.
    for (int call = 0; call < 100 && p.m.vnext != TSDEMUX_ENDED; ++call) p.process(FMT_OP_FORWARD, 1000);
    p.m.vnext = 0;
    p.process(0x10001, 1);
    dec.pictures.clear();
    const uint64_t T = uint64_t(s.au_pts[e]) - p.m.pts_off + 1000;
    p.process(FMT_OP_FW_TIME_SEARCH, static_cast<uint32_t>(T), static_cast<uint32_t>(T >> 32));
    ASSERT_EQ(p.m.pktcnt, s.au_packet[e]);
    EXPECT_EQ(p.m.vno, static_cast<uint32_t>(e));
    for (int call = 0; call < 50 && dec.pictures.size() < want.size(); ++call)
      if (p.process(0x10001, 4) == 0) break;
    EXPECT_EQ(p.m.gop_order, r.flag);
    std::vector<int> got = picture_set(dec, s);
    if (got.size() > want.size()) got.resize(want.size());
    EXPECT_EQ(got, want);
    EXPECT_EQ(p.m.error, 0);
  }
}

// Backward play after the player's stepping search (the search, then the
// backward mode) starts at the I picture the search found, at every
// backward speed: the GOP windows of speed 3 and the I pictures of 15 and
// the scan key's 8.
TEST(TsDemux, BackwardPlayFromASearchStartsAtItsIPicture) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  std::vector<int> idr;
  for (int i = 0; i < static_cast<int>(s.aus.size()); ++i)
    if (s.au_key[i]) idr.push_back(i);
  ASSERT_GE(idr.size(), 5u);
  for (const uint32_t mode : {0x20003u, 0x2000fu, 0x20008u}) {
    for (const size_t e : {size_t(3), idr.size() - 1}) {
      SCOPED_TRACE(std::to_string(mode & 0xffff) + " from I picture " + std::to_string(e));
      tsdmxrig::Decoder dec(8 << 20, 1 << 20, 4096);
      tsdmxrig::Player p(s.bytes, dec);
      // Played on past the picture first: its I pictures are known.
      for (int call = 0; call < 100 && p.m.vnext != TSDEMUX_ENDED; ++call) p.process(FMT_OP_FORWARD, 1000);
      dec.pictures.clear();
      p.m.vnext = 0;
      const uint64_t T = uint64_t(s.au_pts[idr[e]]) - p.m.pts_off + 1000;
      p.process(TSDEMUX_OP_STEP_SEARCH, static_cast<uint32_t>(T), 0);
      p.process(0xd, 1);
      for (int call = 0; call < 200 && p.m.vnext != TSDEMUX_ENDED; ++call)
        if (p.process(mode, 4) == 0 && p.m.vnext != TSDEMUX_ENDED) break;
      std::vector<int> want(idr.rend() - long(e) - 1, idr.rend());
      EXPECT_EQ(picture_set(dec, s), want);
      EXPECT_EQ(p.m.error, 0);
    }
  }
}

TEST(TsDemux, BackwardGopWindowsEndEachWithAnEndOfSequence) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  tsdmxrig::Decoder dec(8 << 20, 1 << 20, 4096);
  tsdmxrig::Player p(s.bytes, dec);
  for (int call = 0; call < 100 && p.m.vnext != TSDEMUX_ENDED; ++call) p.process(FMT_OP_FORWARD, 1000);
  dec.pictures.clear();
  p.m.vnext = 0;
  // Speed 3 (level 0): the I picture of each GOP, last GOP first.
  for (int call = 0; call < 200 && p.m.vnext != TSDEMUX_ENDED; ++call) p.process(0x20003, 1);
  std::vector<int> want;
  for (int i = static_cast<int>(s.aus.size()) - 1; i >= 0; --i)
    if (s.au_key[i]) want.push_back(i);
  EXPECT_EQ(picture_set(dec, s), want);
  EXPECT_EQ(eos_count(dec), want.size());
}

TEST(TsDemux, CorruptedStreamsSetTheErrorFlagAndFeedNothing) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Stream& s = stream();
  struct Row {
    const char* name;
    size_t packet;  // whose sync byte is broken
  };
  const Row rows[] = {{"first packet", 0}, {"second packet", 1}, {"a video packet mid-stream", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string b = s.bytes;
    size_t at = r.packet;
    if (std::string(r.name).find("mid") != std::string::npos) at = s.au_packet[s.aus.size() / 2] + 1;
    b[at * 188] = 0x46;
    tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
    tsdmxrig::Player p(b, dec);
    int total = 0;
    bool zero_at_error = false;
    for (int call = 0; call < 500 && p.m.vnext != TSDEMUX_ENDED; ++call) {
      const int fed = p.process(FMT_OP_FORWARD, 1000);
      total += fed;
      if (p.m.error) {
        zero_at_error = fed == 0;
        break;
      }
    }
    EXPECT_EQ(p.m.error, 1);
    EXPECT_TRUE(zero_at_error);
    if (at < 2) {
      EXPECT_EQ(total, 0);
    }
    EXPECT_EQ(p.m.vnext, TSDEMUX_ENDED);
  }
  // A stream cut inside a packet plays what it holds and ends.
  std::string cut = s.bytes.substr(0, s.bytes.size() / 2 + 100);
  tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
  tsdmxrig::Player p(cut, dec);
  for (int call = 0; call < 100 && p.m.vnext != TSDEMUX_ENDED; ++call) p.process(FMT_OP_FORWARD, 1000);
  EXPECT_EQ(p.m.error, 0);
  EXPECT_EQ(p.m.vnext, TSDEMUX_ENDED);
  EXPECT_GT(dec.pictures.size(), s.aus.size() / 3);
}

}  // namespace
