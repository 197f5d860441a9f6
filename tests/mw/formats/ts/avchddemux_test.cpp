// The AVCHD demuxer on ffmpeg-made clips of 192-byte source packets with
// their clip information: the clip information's values, normal play of
// every access unit and audio frame, time search to the entry point at or
// before a time across a packet number past 0x20000, trick play from the
// entry points, and damaged clip information or clips ending in the error
// flag with no pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "src/base/printk.h"
#include "src/mw/formats/mw_format.h"
#include "tests/mw/formats/ts/tsdemux_rig.h"

namespace {

const std::string kEos("\0\0\0\1\x0a", 5);
// Null packets before the second GOP: its entry point's packet number
// passes 0x20000, so that its 17 bits wrap.
constexpr uint32_t kGap = 0x1ff80;

const tsdmxrig::Clip& clip() {
  static const tsdmxrig::Clip c = tsdmxrig::make_clip("clip", 3.0, kGap);
  return c;
}

std::vector<int> picture_set(const tsdmxrig::Decoder& d, const tsdmxrig::Stream& s) {
  std::vector<int> out;
  for (const tsdmxrig::Picture& p : d.pictures) {
    if (p.bytes == kEos || p.bytes.find_first_not_of('\0') == std::string::npos) continue;
    int found = -1;
    for (size_t i = 0; i < s.aus.size() && found < 0; ++i) {
      const std::string body = s.aus[i].substr(6);
      if (p.bytes == body || (p.bytes.size() == body.size() + 22 && p.bytes.compare(22, std::string::npos, body) == 0))
        found = static_cast<int>(i);
    }
    out.push_back(found);
  }
  return out;
}

TEST(AvchdDemux, ClipInformationAndNormalPlay) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Clip& c = clip();
  ASSERT_GT(c.s.aus.size(), 60u);
  ASSERT_GT(c.s.au_packet.back(), 0x20000u);
  ASSERT_LT(c.s.au_packet[15], 0x30000u);
  tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
  tsdmxrig::ClipPlayer p(c.s.bytes, c.clpi, dec);
  uint32_t fed = 0;
  for (int call = 0; call < 500 && p.m.vnext != TSDEMUX_ENDED; ++call) fed += p.process(FMT_OP_FORWARD, 10);
  EXPECT_EQ(p.m.error, 0);
  EXPECT_EQ(p.m.M, 3);
  EXPECT_EQ(p.m.N, 15);
  EXPECT_EQ(p.m.idr_interval, 1);
  EXPECT_EQ(p.m.vcfno, c.s.aus.size());
  EXPECT_EQ(p.m.width, 320u);
  EXPECT_EQ(p.m.scale, 6006u);
  // The clip's length at its 29.97 frames/s, as the player shows it.
  EXPECT_NEAR(p.m.duration_ms, c.s.aus.size() * 1001.0 / 30, 40);
  EXPECT_EQ(p.m.audio_tag, uint32_t(TSDEMUX_TAG_AC3));
  EXPECT_EQ(p.m.srate, 48000u);
  EXPECT_EQ(fed, c.s.aus.size());
  const std::vector<int> set = picture_set(dec, c.s);
  ASSERT_EQ(set.size(), c.s.aus.size());
  for (size_t i = 0; i < set.size(); ++i) EXPECT_EQ(set[i], static_cast<int>(i));
  // The control NAL unit stands in front of the IDR pictures alone.
  size_t k = 0, eos = 0;
  for (const tsdmxrig::Picture& pic : dec.pictures) {
    if (pic.bytes == kEos) ++eos;
    if (pic.bytes == kEos || pic.bytes.find_first_not_of('\0') == std::string::npos || k >= c.s.aus.size()) continue;
    EXPECT_EQ(pic.bytes.size() == c.s.aus[k].size() - 6 + 22, bool(c.s.au_key[k])) << "picture " << k;
    ++k;
  }
  EXPECT_EQ(eos, 1u);
  EXPECT_EQ(dec.pictures.back().bytes, kEos);
  const std::vector<tsdmxrig::Frame> frames = dec.frames();
  std::string all;
  for (const tsdmxrig::Frame& f : frames) all += f.bytes;
  EXPECT_EQ(frames.size(), c.s.audio_frames);
  EXPECT_EQ(all, c.s.ac3);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().desc.info & 7u, 1u);
}

TEST(AvchdDemux, EntryPointPacketsKeepRisingAcrossTheirSeventeenBits) {
  struct Row {
    uint32_t coarse, fine, previous, want;
  };
  const Row rows[] = {
      {0x00000, 0x1fff0, 0, 0x1fff0},       {0x00000, 0x00010, 0x1fff0, 0x20010}, {0x20000, 0x00010, 0x1fff0, 0x20010},
      {0x40000, 0x00005, 0x20010, 0x40005}, {0x00000, 0x00005, 0x40006, 0x60005}, {0x00000, 0x00005, 0x40005, 0x40005},
      {0x12345, 0x00345, 0, 0x00345},
  };
  for (const Row& r : rows)
    EXPECT_EQ(avchddemux_entry_spn(r.coarse, r.fine, r.previous), r.want)
        << std::hex << r.coarse << " " << r.fine << " " << r.previous;
}

TEST(AvchdDemux, TimeSearchGivesTheEntryPointAtOrBeforeTheTime) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Clip& c = clip();
  tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
  tsdmxrig::ClipPlayer p(c.s.bytes, c.clpi, dec);
  p.process(FMT_OP_PARSE);
  ASSERT_EQ(p.m.error, 0);
  const uint64_t off = p.m.pts_off;
  for (double seconds : {0.0, 0.3, 0.6, 1.1, 1.6, 2.2, 2.9, 0.7, 5.0}) {
    SCOPED_TRACE(seconds);
    const uint64_t T = static_cast<uint64_t>(seconds * 90000);
    p.process(FMT_OP_FW_TIME_SEARCH, static_cast<uint32_t>(T), 0);
    int want = -1;
    for (size_t i = 0; i < c.s.aus.size(); ++i)
      if (c.s.au_key[i] && (want < 0 || (uint64_t(c.s.au_pts[i] & ~0x1ffu)) - off <= T)) want = static_cast<int>(i);
    ASSERT_GE(want, 0);
    EXPECT_EQ(p.m.pktcnt, c.s.au_packet[want]);
    const size_t before = dec.pictures.size();
    EXPECT_EQ(p.process(FMT_OP_FORWARD, 1), 1);
    ASSERT_GT(dec.pictures.size(), before);
    EXPECT_TRUE(dec.pictures[before].bytes.substr(22) == c.s.aus[want].substr(6)) << "picture " << want;
  }
}

TEST(AvchdDemux, TrickPlayFromTheEntryPoints) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Clip& c = clip();
  std::vector<int> idr, anchors;
  for (size_t i = 0; i < c.s.aus.size(); ++i) {
    if (c.s.au_key[i]) idr.push_back(static_cast<int>(i));
    // Anchors: every picture but the B pictures (delimiter type 0x50).
    if (static_cast<uint8_t>(c.s.aus[i][5]) != 0x50) anchors.push_back(static_cast<int>(i));
  }
  std::vector<int> reversed(idr.rbegin(), idr.rend());
  const std::vector<int> from_fourth(idr.rend() - 4, idr.rend());
  std::vector<int> every;
  for (size_t i = 0; i < c.s.aus.size(); ++i) every.push_back(static_cast<int>(i));
  // Skipping an IDR period a picture (speed 2 N, one GOP an IDR period).
  std::vector<int> every_other, every_other_back;
  for (size_t i = 0; i < idr.size(); i += 2) every_other.push_back(idr[i]);
  for (size_t i = 0; i < reversed.size(); i += 2) every_other_back.push_back(reversed[i]);
  struct Row {
    const char* name;
    uint32_t mode;
    const std::vector<int>* want;
    int from_end;    // 1 searched to the last entry point, 2 played to the end, 3 searched to the fourth
    uint32_t table;  // entries the table's block holds (0: the whole block)
  };
  const Row rows[] = {{"forward 1", 0x10001, &every, 0, 0},
                      {"forward 3", 0x10003, &anchors, 0, 0},
                      {"forward 15", 0x1000f, &idr, 0, 0},
                      {"forward 8, the scan key's", 0x10008, &idr, 0, 0},
                      {"forward 15 through tables of 4 entry points", 0x1000f, &idr, 0, 4},
                      {"forward 30, an IDR period skipped a picture", 0x1001e, &every_other, 0, 0},
                      {"forward 30 through tables of 3 entry points", 0x1001e, &every_other, 0, 3},
                      {"backward 3 played to the end, a GOP window of its I picture each", 0x20003, &reversed, 2, 0},
                      {"backward 3 from a search, a GOP window of its I picture each", 0x20003, &from_fourth, 3, 0},
                      {"backward 15 from the end", 0x2000f, &reversed, 1, 0},
                      {"backward 15 from a search", 0x2000f, &from_fourth, 3, 0},
                      {"backward 8 from the end, the scan key's", 0x20008, &reversed, 1, 0},
                      {"backward 15 through tables of 4 entry points", 0x2000f, &reversed, 1, 4},
                      {"backward 30 from the end", 0x2001e, &every_other_back, 1, 0},
                      {"backward 30 through tables of 3 entry points", 0x2001e, &every_other_back, 1, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tsdmxrig::Decoder dec(8 << 20, 1 << 20, 4096);
    tsdmxrig::ClipPlayer p(c.s.bytes, c.clpi, dec);
    if (r.table != 0) p.clip().table_cap = r.table;
    p.process(FMT_OP_PARSE);
    if (r.from_end == 1 || r.from_end == 3) {
      // Straight to the entry point: the EP map holds them all.
      const uint64_t T =
          r.from_end == 1 ? 100 * 90000ull : (uint64_t(c.s.au_pts[idr[3]]) & ~0x1ffull) - p.m.pts_off + 1000;
      p.process(TSDEMUX_OP_STEP_SEARCH, static_cast<uint32_t>(T), 0);
      p.process(AVCHDDEMUX_OP_BW_SYNC, 15);
    } else if (r.from_end == 2) {
      for (int call = 0; call < 100 && p.m.vnext != TSDEMUX_ENDED; ++call) p.process(FMT_OP_FORWARD, 1000);
      dec.pictures.clear();
      p.m.vnext = 0;
    }
    for (int call = 0; call < 500 && p.m.vnext != TSDEMUX_ENDED; ++call)
      if (p.process(r.mode, 4) == 0 && p.m.vnext != TSDEMUX_ENDED) break;
    EXPECT_EQ(p.m.error, 0);
    EXPECT_EQ(picture_set(dec, c.s), *r.want);
    EXPECT_EQ(p.m.vnext, TSDEMUX_ENDED) << "the end of the pictures";
  }
}

// A clip opened again keeps its movie record (parsed before): the new
// instance takes the entry points from the clip information once more, so
// that a scan from the end reaches every I picture back to the first.
TEST(AvchdDemux, AClipOpenedAgainScansFromItsEntryPoints) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Clip& c = clip();
  std::vector<int> reversed;
  for (size_t i = c.s.aus.size(); i-- > 0;)
    if (c.s.au_key[i]) reversed.push_back(static_cast<int>(i));
  tsdmxrig::Decoder dec(8 << 20, 1 << 20, 4096);
  tsdmxrig::ClipPlayer p(c.s.bytes, c.clpi, dec);
  p.process(FMT_OP_PARSE);
  ASSERT_EQ(p.m.parsed, 1);
  // Closed and opened again: a fresh instance record on the same movie.
  std::memset(static_cast<void*>(p.c), 0, sizeof *p.c);
  avchddemux_start(p.c, &p.clip());
  p.process(TSDEMUX_OP_STEP_SEARCH, 100 * 90000u, 0);
  p.process(AVCHDDEMUX_OP_BW_SYNC, 15);
  for (int call = 0; call < 100 && p.m.vnext != TSDEMUX_ENDED; ++call)
    if (p.process(0x20008, 4) == 0 && p.m.vnext != TSDEMUX_ENDED) break;
  EXPECT_EQ(p.m.error, 0);
  EXPECT_EQ(picture_set(dec, c.s), reversed);
}

// A search in the middle of a scan (the player's seek while it scans, or
// its restart of the scan) re-aligns the table with the entry point found:
// the scan goes on from there, inside the table's window or, outside it,
// from a table built anew.
TEST(AvchdDemux, ATableFollowsASearchInTheMiddleOfAScan) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Clip& c = clip();
  std::vector<int> idr;
  for (size_t i = 0; i < c.s.aus.size(); ++i)
    if (c.s.au_key[i]) idr.push_back(static_cast<int>(i));
  ASSERT_EQ(idr.size(), 6u);
  struct Row {
    const char* name;
    bool forward;
    uint32_t first;         // the entry points fed before the search
    uint32_t to;            // the entry point searched to
    std::vector<int> want;  // entry points fed in all
  };
  // Tables of two entry points: three pictures fed use two of them.
  const Row rows[] = {
      {"forward, back inside the window", true, 3, 2, {0, 1, 2, 2, 3}},
      {"forward, before the window", true, 3, 0, {0, 1, 2, 0, 1}},
      {"forward, to the last entry point", true, 3, 5, {0, 1, 2, 5}},
      {"backward, inside the window", false, 3, 2, {5, 4, 3, 2, 1}},
      {"backward, behind the window", false, 3, 5, {5, 4, 3, 5, 4}},
      {"backward, to the first entry point", false, 3, 0, {5, 4, 3, 0}},
  };
  const uint32_t last = static_cast<uint32_t>(idr.size()) - 1;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tsdmxrig::Decoder dec(8 << 20, 1 << 20, 4096);
    tsdmxrig::ClipPlayer p(c.s.bytes, c.clpi, dec);
    p.clip().table_cap = 2;
    p.process(FMT_OP_PARSE);
    ASSERT_EQ(p.m.error, 0);
    const uint64_t off = p.m.pts_off;
    auto time_of = [&](uint32_t e) { return static_cast<uint32_t>((uint64_t(c.s.au_pts[idr[e]]) & ~0x1ffull) - off); };
    const uint32_t mode = r.forward ? 0x1000f : 0x2000f;
    if (!r.forward) {
      p.process(TSDEMUX_OP_STEP_SEARCH, time_of(last), 0);
      p.process(AVCHDDEMUX_OP_BW_SYNC, 15);
    }
    EXPECT_EQ(p.process(mode, r.first), static_cast<int>(r.first));
    if (r.forward) {
      p.process(FMT_OP_FW_TIME_SEARCH, time_of(r.to), 0);
      p.process(AVCHDDEMUX_OP_FW_SYNC, 15);
    } else {
      p.process(TSDEMUX_OP_STEP_SEARCH, time_of(r.to), 0);
      p.process(AVCHDDEMUX_OP_BW_SYNC, 15);
    }
    EXPECT_EQ(p.process(mode, 2), static_cast<int>(r.want.size() - r.first));
    std::vector<int> want;
    for (int e : r.want) want.push_back(idr[e]);
    EXPECT_EQ(picture_set(dec, c.s), want);
    EXPECT_EQ(p.m.error, 0);
  }
}

// The preview of a time feeds the entry picture at or before it and
// leaves the clip at its start; the end of the stream asked for twice
// writes one end of sequence.
TEST(AvchdDemux, PreviewOfATimeAndTheEndOfTheStream) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Clip& c = clip();
  std::vector<int> idr;
  for (size_t i = 0; i < c.s.aus.size(); ++i)
    if (c.s.au_key[i]) idr.push_back(static_cast<int>(i));
  ASSERT_GE(idr.size(), 3u);
  for (uint32_t e : {0u, 2u}) {
    SCOPED_TRACE("entry point " + std::to_string(e));
    tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
    tsdmxrig::ClipPlayer p(c.s.bytes, c.clpi, dec);
    p.process(FMT_OP_PARSE);
    const uint32_t T =
        e == 0 ? 0u : static_cast<uint32_t>((uint64_t(c.s.au_pts[idr[e]]) & ~0x1ffull) - p.m.pts_off + 1000);
    EXPECT_EQ(p.process(TSDEMUX_OP_FIRST_PICTURE, T, 0), 0);
    std::vector<std::string> shown;
    for (const tsdmxrig::Picture& pic : dec.pictures)
      if (pic.bytes.find_first_not_of('\0') != std::string::npos) shown.push_back(pic.bytes);
    ASSERT_EQ(shown.size(), 1u);
    const std::string body = c.s.aus[idr[e]].substr(6);
    EXPECT_TRUE(shown[0] == body ||
                (shown[0].size() == body.size() + 22 && shown[0].compare(22, std::string::npos, body) == 0));
    EXPECT_EQ(p.m.pktcnt, 0u);
    EXPECT_EQ(p.c->v_resume, 0u);
    // Normal play then starts at the first picture.
    EXPECT_EQ(p.process(FMT_OP_FORWARD, 1), 1);
    EXPECT_EQ(dec.pictures.back().bytes.substr(dec.pictures.back().bytes.size() - (c.s.aus[0].size() - 6)),
              c.s.aus[0].substr(6));
  }
  tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
  tsdmxrig::ClipPlayer p(c.s.bytes, c.clpi, dec);
  p.process(FMT_OP_PARSE);
  EXPECT_EQ(p.process(FMT_OP_FORWARD, 2), 2);
  p.process(FMT_OP_FEED_EOS);
  p.process(FMT_OP_FEED_EOS);
  EXPECT_EQ(std::count_if(dec.pictures.begin(), dec.pictures.end(),
                          [](const tsdmxrig::Picture& pic) { return pic.bytes == kEos; }),
            1);
  EXPECT_EQ(p.m.vnext, TSDEMUX_ENDED);
  EXPECT_EQ(p.m.apts, TSDEMUX_ENDED);
}

// Mode 17: the clip parsed first, then the picture structure, size and
// entropy coding mode of another movie record over the clip's own; the
// rest of the clip's record stays. No record: -1, nothing taken.
TEST(AvchdDemux, TakeStreamParametersCopiesThemFromAnotherRecord) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Clip& c = clip();
  tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
  tsdmxrig::ClipPlayer p(c.s.bytes, c.clpi, dec);
  EXPECT_EQ(avchddemux_take_params(p.c, &p.clip(), nullptr), -1);
  EXPECT_EQ(p.m.width, 0u) << "nothing parsed or taken without a record";
  tsdemux_movie_t from{};
  from.mode = 2;
  from.width = 1440;
  from.height = 1080;
  from.entropy = 1;
  from.vcfno = 7;
  EXPECT_EQ(avchddemux_take_params(p.c, &p.clip(), &from), 0);
  EXPECT_EQ(p.m.parsed, 1) << "the clip is parsed before its parameters are taken";
  EXPECT_EQ(p.m.vcfno, c.s.aus.size()) << "the clip's own frame count stays";
  EXPECT_EQ(p.m.mode, 2);
  EXPECT_EQ(p.m.width, 1440u);
  EXPECT_EQ(p.m.height, 1080u);
  EXPECT_EQ(p.m.entropy, 1);
}

TEST(AvchdDemux, DamagedClipsAndClipInformationSetTheErrorFlag) {
  ASSERT_TRUE(tsdmxrig::have_ffmpeg()) << "ffmpeg and ffprobe (Debian package ffmpeg) are needed";
  const tsdmxrig::Clip& c = clip();
  struct Row {
    const char* name;
    std::string clip, clpi;
  };
  std::string bad_sync = c.s.bytes;
  bad_sync[4] = 0x46;
  std::string out_of_range = c.clpi;
  // The last fine entry's packet far beyond the clip.
  out_of_range[out_of_range.size() - 8] = 0x01;
  out_of_range[out_of_range.size() - 7] = static_cast<char>(0xff);
  std::string wrong_type = c.clpi;
  wrong_type[46] = 2;
  const Row rows[] = {
      {"a wrong sync byte", bad_sync, c.clpi},
      {"clip information cut in its header", c.s.bytes, c.clpi.substr(0, 30)},
      {"clip information cut in its EP map", c.s.bytes, c.clpi.substr(0, c.clpi.size() - 10)},
      {"no clip information", c.s.bytes, std::string()},
      {"an EP map beyond the clip", c.s.bytes, out_of_range},
      {"a clip of another stream type", c.s.bytes, wrong_type},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tsdmxrig::Decoder dec(4 << 20, 1 << 20, 1024);
    tsdmxrig::ClipPlayer p(r.clip, r.clpi, dec);
    int fed = 0;
    for (int call = 0; call < 5; ++call) fed += p.process(FMT_OP_FORWARD, 10);
    EXPECT_EQ(p.m.error, 1);
    EXPECT_EQ(fed, 0);
    EXPECT_EQ(dec.pictures.size(), 0u);
  }
}

}  // namespace

namespace {

TEST(TsAndAvchdDemux, TheProbeTakesEachModulesExtensions) {
  struct Row {
    const char16_t* name;
    int ts, avchd;
  };
  const Row rows[] = {
      {u"A:\\DCIM\\100MEDIA\\MOV00001.TS", 1, -1},    {u"A:\\DCIM\\100MEDIA\\mov00001.ts", 1, -1},
      {u"A:\\AVCHD\\BDMV\\STREAM\\00001.MTS", -1, 1}, {u"A:\\AVCHD\\BDMV\\STREAM\\00001.m2ts", -1, 1},
      {u"A:\\DCIM\\100MEDIA\\MOV00001.MP4", -1, -1},  {u"A:\\DCIM\\100MEDIA\\MOV00001", -1, -1},
  };
  printk_set_output([](const char*, unsigned) {});
  for (const Row& r : rows) {
    EXPECT_EQ(fmt_tsdemux_func(nullptr, MW_FMT_CHECK_EXT, mw_arg_of(r.name)), r.ts);
    EXPECT_EQ(fmt_avchddemux_func(nullptr, MW_FMT_CHECK_EXT, mw_arg_of(r.name)), r.avchd);
  }
  EXPECT_EQ(fmt_tsdemux_func(nullptr, MW_FMT_GET_KIND, 0), int(FMT_CAP_DEMUX));
  EXPECT_EQ(fmt_avchddemux_func(nullptr, MW_FMT_GET_KIND, 0), int(FMT_CAP_DEMUX));
  printk_flush();
  printk_set_output(nullptr);
}

}  // namespace
