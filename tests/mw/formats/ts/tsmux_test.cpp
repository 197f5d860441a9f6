// The transport-stream muxers recording from the encoder's rings: AVCHD
// clips of 192-byte source packets with AC-3, LPCM or no sound, and plain
// transport streams with AAC, GPS samples and null packets, each checked
// by the rig's analyser and by ffprobe and ffmpeg; and the faults of the
// close (a failed write, a stream that did not end) and of a card too
// full for two seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/mw/formats/ts/tsmux.h"
#include "src/mw/formats/ts/tsmux_int.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/ts/ts_rig.h"

namespace {

using isorig::sh;

const isorig::Video& video() {
  static const isorig::Video v = isorig::make_video("tsv", 60, 160, 96, 15, 2);
  return v;
}

std::string es_of(const tsrig::Analysis& an, uint32_t pid) {
  std::string out;
  for (const auto& e : an.pes)
    if (e.pid == pid) out += e.payload;
  return out;
}

std::string cat_frames(const std::vector<std::vector<uint8_t>>& f) {
  std::string out;
  for (const auto& x : f) out.append(reinterpret_cast<const char*>(x.data()), x.size());
  return out;
}

int decoded_frames(const std::string& file, const std::string& stream) {
  int rc = 0;
  const std::string out = sh("ffmpeg -v error -xerror -i " + file + " -map 0:" + stream + " -f framecrc - 2>&1", &rc);
  if (rc != 0) {
    ADD_FAILURE() << "ffmpeg -xerror: " << out;
    return -1;
  }
  int n = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') ++n;
  return n;
}

struct AvchdCase {
  const char* name;
  uint32_t audio_type;  // 0 none
  const char* codec;    // ffprobe's name of the audio stream
  uint32_t channels = 2;
  uint32_t abuf = 0;  // the audio elementary buffer the muxer's model keeps
};

class AvchdClip : public ::testing::TestWithParam<AvchdCase> {};

TEST_P(AvchdClip, SourcePacketsStreamsAndDecoding) {
  if (!isorig::need("ffprobe", "ffmpeg") || !isorig::need("x264", "x264")) return;
  const AvchdCase& k = GetParam();
  static const auto ac3 = tsrig::make_ac3("tsa", 2.5, 48000, 2, 192);
  static const auto lpcm = tsrig::make_lpcm(2.5, 48000, 2);
  static const auto lpcm1 = tsrig::make_lpcm(2.5, 48000, 1);
  tsrig::Rec rc;
  rc.video = &video();
  rc.audio_type = k.audio_type;
  if (k.audio_type == TSMUX_AUDIO_AC3) rc.audio = &ac3;
  if (k.audio_type == 1) rc.audio = k.channels == 1 ? &lpcm1 : &lpcm, rc.audio_spf = 240;
  rc.audio_channels = k.channels;
  const auto res = tsrig::record(rc);
  ASSERT_EQ(res.open_result, 0) << res.log;
  EXPECT_EQ(res.last_process, -6);
  EXPECT_EQ(res.close_result, 0) << res.log;
  EXPECT_TRUE(res.epf_removed);
  // 192-byte units, whole 6144-byte blocks.
  ASSERT_GT(res.bytes.size(), 0u);
  EXPECT_EQ(res.bytes.size() % 6144, 0u);
  const auto an = tsrig::analyse(res.bytes, 192, 2250000, k.audio_type == 1 ? 18e6 : 2e6, k.abuf);
  EXPECT_TRUE(an.errors.empty()) << res.file << ::testing::PrintToString(an.errors);
  // Table packets at least every 0.1 s, PCR as well.
  EXPECT_GT(an.max_pat_gap, 0u);
  EXPECT_LE(an.max_pat_gap, 2700000u);
  EXPECT_LE(an.max_pmt_gap, 2700000u);
  EXPECT_LE(an.max_pcr_gap, 2700000u);
  // The elementary streams are the encoder's bytes.
  std::string want_video;
  for (const auto& f : video().frames) want_video.append(reinterpret_cast<const char*>(f.au.data()), f.au.size());
  want_video += std::string("\0\0\0\1\x0a", 5);
  EXPECT_TRUE(es_of(an, 0x1011) == want_video) << "video ES differs";
  if (rc.audio) {
    const std::string a = es_of(an, 0x1100);
    const std::string want = cat_frames(*rc.audio);
    EXPECT_GT(a.size(), want.size() / 2);
    EXPECT_TRUE(want.compare(0, a.size(), a) == 0) << "audio ES is not the encoder's frames";
    // The LPCM audio header of each frame: its size, the channel
    // assignment (1 mono, 3 stereo), 48 kHz, 16 bits.
    if (k.audio_type == 1) {
      const uint32_t size = 240 * 2 * k.channels;
      const std::string lpcm{char(size >> 8), char(size & 0xff), char((k.channels == 1 ? 1 : 3) << 4 | 1), 0x60};
      for (const auto& e : an.pes)
        if (e.pid == 0x1100) {
          ASSERT_GE(e.header.size(), 4u);
          EXPECT_EQ(e.header.substr(e.header.size() - 4), lpcm) << e.first_packet;
        }
    }
  } else {
    EXPECT_TRUE(es_of(an, 0x1100).empty());
  }
  // ffprobe lists the program's streams with their HDMV registration.
  const std::string probe = sh("ffprobe -v error -show_programs -show_streams " + res.file);
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("id=0x1011"), std::string::npos);
  EXPECT_NE(probe.find("program_num=1"), std::string::npos);
  if (rc.audio) {
    EXPECT_NE(probe.find(std::string("codec_name=") + k.codec), std::string::npos) << probe;
    EXPECT_NE(probe.find("id=0x1100"), std::string::npos);
    EXPECT_NE(probe.find("channels=" + std::to_string(k.channels)), std::string::npos) << probe;
  }
  EXPECT_NE(sh("ffprobe -v trace " + res.file + " 2>&1").find("HDMV"), std::string::npos);
  EXPECT_EQ(decoded_frames(res.file, "v:0"), int(video().frames.size()));
  if (rc.audio) {
    EXPECT_GT(decoded_frames(res.file, "a:0"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Audio, AvchdClip,
                         ::testing::Values(AvchdCase{"ac3", TSMUX_AUDIO_AC3, "ac3", 2, 18640},
                                           AvchdCase{"lpcm", 1, "pcm_bluray", 2, 536832},
                                           AvchdCase{"lpcm_mono", 1, "pcm_bluray", 1, 536832},
                                           AvchdCase{"none", 0, ""}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AvchdRecording, ArrivalTimesAreTheLowBitsOfTheClock) {
  if (!isorig::need("x264", "x264")) return;
  static const auto ac3 = tsrig::make_ac3("tsb", 2.5, 48000, 2, 192);
  tsrig::Rec rc;
  rc.video = &video();
  rc.audio = &ac3;
  // A clock that passes 2^30 during the clip.
  rc.after_open = [](fmt_movie_t& m, FMT_CONTEXT& fc, const FMT_DESC&) {
    auto* c = static_cast<tsmux_ctx*>(fc.inst);
    const uint64_t ticks = 3489139;  // 90 kHz: a second before the clock passes 2^30
    c->pcr += ticks * 300;
    for (auto& p : c->pid) p.next_pcr += ticks * 300;
    for (auto& p : c->par) p.next_pcr += ticks * 300;
    m.vdts += ticks, m.adts += ticks, m.vdts_ini += ticks;
    m.audio_start += ticks;
    c->vts_off += ticks, c->audio_cut += ticks;
  };
  const auto res = tsrig::record(rc);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const auto an = tsrig::analyse(res.bytes, 192);
  EXPECT_TRUE(an.errors.empty()) << ::testing::PrintToString(an.errors);
  uint32_t pcrs = 0;
  for (const auto& p : an.packets)
    if (p.has_pcr) {
      ++pcrs;
      EXPECT_EQ(p.pcr & 0x3fffffffu, p.ats);
    }
  EXPECT_GT(pcrs, 10u);
  EXPECT_LT(an.packets.back().ats, an.packets[4].ats) << "the arrival times wrapped";
}

// Null packets fill the slots where nothing is due when they are enabled,
// and only then.
TEST(TsRecording, AacGpsAndNullPackets) {
  if (!isorig::need("ffprobe", "ffmpeg") || !isorig::need("x264", "x264")) return;
  static const auto aac = isorig::make_aac("tsc", 2.5, 48000, 2);
  for (const bool null_packets : {true, false}) {
    SCOPED_TRACE(null_packets ? "null packets enabled" : "null packets not enabled");
    tsrig::Rec rc;
    rc.avchd = false;
    rc.video = &video();
    rc.audio = &aac;
    rc.audio_type = FMT_AUDIO_AAC;
    rc.audio_spf = 1024;
    for (int i = 0; i < 3; ++i) rc.gps.push_back(std::vector<uint8_t>(40, uint8_t('A' + i)));
    if (null_packets)
      rc.after_open = [](fmt_movie_t&, FMT_CONTEXT& fc, const FMT_DESC& d) {
        ASSERT_EQ(d.set(&fc, TSMUX_SET_NULL, 1), 0);
      };
    const auto res = tsrig::record(rc);
    ASSERT_EQ(res.open_result, 0) << res.log;
    EXPECT_EQ(res.close_result, 0) << res.last_process << " " << res.movie.vdts << " " << res.movie.adts;
    ASSERT_EQ(res.bytes.size() % 188, 0u);
    const auto an = tsrig::analyse(res.bytes, 188);
    EXPECT_TRUE(an.errors.empty()) << ::testing::PrintToString(an.errors);
    // A PCR at least every 0.1 s.
    EXPECT_GT(an.max_pcr_gap, 0u);
    EXPECT_LE(an.max_pcr_gap, 2700000u);
    uint32_t nulls = 0, gps = 0;
    for (const auto& p : an.packets) {
      if (p.pid == 0x1fff) {
        ++nulls;
        EXPECT_EQ(p.cc, 0u);
      }
      if (p.pid == 0x1600) ++gps;
    }
    if (null_packets) {
      EXPECT_GT(nulls, 0u);
    } else {
      EXPECT_EQ(nulls, 0u);
    }
    EXPECT_EQ(gps, 3u);
    // The TS form of the PMT: GOP bytes and the GPS entry.
    const std::string& pmt = an.section.at(0x100);
    EXPECT_EQ(uint8_t(pmt[30]), 0x10);
    EXPECT_EQ(uint8_t(pmt[39]), 3);
    EXPECT_EQ(uint8_t(pmt[40]), 15);
    EXPECT_NE(pmt.find("gps "), std::string::npos);
    std::string want_gps;
    for (const auto& g : rc.gps) want_gps.append(g.begin(), g.end());
    EXPECT_EQ(es_of(an, 0x1600), want_gps);
    const std::string probe = sh("ffprobe -v error -show_programs -show_streams " + res.file);
    EXPECT_NE(probe.find("program_num=1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_EQ(decoded_frames(res.file, "v:0"), int(video().frames.size()));
    EXPECT_GT(decoded_frames(res.file, "a:0"), 0);
  }
}

TEST(AvchdClose, AFailedWriteFailsTheCloseAndKeepsTheEntryPoints) {
  if (!isorig::need("x264", "x264")) return;
  tsrig::Rec rc;
  rc.video = &video();
  rc.fail_write_at = 36096 + 1;  // the second buffer of packets
  const auto res = tsrig::record(rc);
  ASSERT_EQ(res.open_result, 0) << res.log;
  EXPECT_LT(res.last_process, 0);
  EXPECT_EQ(res.close_result, -1) << res.log;
  EXPECT_FALSE(res.epf_removed) << "the entry-point file of the cut clip is what recovery reads";
  EXPECT_TRUE(res.clpi.empty());
}

// A power cut may come at any time of a recording: the entry-point file
// holds, half a second of pictures after the last one and at the next
// entry point, a new snapshot (the movie record, the muxer record, the
// entry points) that loads as the recovery loads it, whose entry points
// are the first ones of the finished clip's map.
TEST(AvchdRecording, TheEntryPointFileKeepsASnapshotEveryHalfSecond) {
  if (!isorig::need("x264", "x264")) return;
  static const isorig::Video longer = isorig::make_video("tsvsnap", 150, 160, 96, 15, 2);
  tsrig::Rec rc;
  rc.video = &longer;
  uint32_t max_lag = 0, snapshots = 0, last_fine = 0, bad = 0;
  uint32_t frame_dur = 0;
  std::vector<std::vector<uint8_t>> fines;  // each snapshot's fine table
  rc.after_process = [&](const fmt_movie_t& m, const std::vector<uint8_t>& epf) {
    frame_dur = m.vframe_dur;
    tsmux_ctx t{};
    fmt_movie_t sm{};
    std::copy(std::begin(m.name), std::end(m.name), sm.name);  // the slot must name the clip
    const bool have = tsmux_ctx_load(&t, epf.data() + TS_EPF_CTX_AT, TS_CTX_SAVE, uint32_t(epf.size())) == 0 &&
                      fmt_movie_load(&sm, epf.data()) == 0;
    if (!have) {
      if (load_le32(epf.data() + TS_EPF_CTX_AT) != 0) ++bad;  // written but not loadable
      max_lag = std::max(max_lag, m.vcount);
      return;
    }
    max_lag = std::max(max_lag, m.vcount - sm.vcount);
    if (t.fine_total != last_fine) {
      ++snapshots;
      last_fine = t.fine_total;
      fines.emplace_back(epf.begin() + t.fine_start, epf.begin() + t.fine_start + 4 * t.fine_total);
    }
  };
  const auto res = tsrig::record(rc);
  ASSERT_EQ(res.open_result, 0) << res.log;
  ASSERT_EQ(res.close_result, 0) << res.log;
  EXPECT_EQ(bad, 0u);
  // 150 pictures in GOPs of 15: a snapshot at about every entry point.
  EXPECT_GE(snapshots, 6u);
  // Never more than half a second, a GOP and a call's pictures behind.
  ASSERT_GT(frame_dur, 0u);
  EXPECT_LE(max_lag * frame_dur, 45000u + (15 + 8) * frame_dur) << max_lag << " pictures";
  // Each snapshot's entry points begin the final map.
  ASSERT_GE(res.epf.size(), size_t(TS_EPF_CTX_AT + TS_CTX_SAVE));
  tsmux_ctx fin{};
  ASSERT_EQ(tsmux_ctx_load(&fin, reinterpret_cast<const uint8_t*>(res.epf.data()) + TS_EPF_CTX_AT, TS_CTX_SAVE,
                           uint32_t(res.epf.size())),
            0);
  const std::string final_fine = res.epf.substr(fin.fine_start, 4 * fin.fine_total);
  for (const auto& f : fines)
    EXPECT_EQ(final_fine.substr(0, f.size()), std::string(f.begin(), f.end())) << f.size() / 4 << " entries";
}

// The entry-point file refuses its writes after the first snapshot: the
// recording stops with the muxer's error, and the close still ends the
// clip in whole 32-packet units the analyser reads; the clip keeps its
// entry-point file with the first snapshot for the recovery.
TEST(AvchdRecording, AFailedSnapshotStopsTheRecordingWithItsPacketsWhole) {
  if (!isorig::need("x264", "x264")) return;
  static const isorig::Video longer = isorig::make_video("tsvsnap", 150, 160, 96, 15, 2);
  tsrig::Rec rc;
  rc.video = &longer;
  // The open's snapshot (no entry point yet) and the first snapshot of
  // pictures: four writes each, tables and records.
  rc.fail_index_after = 8;
  const auto res = tsrig::record(rc);
  ASSERT_EQ(res.open_result, 0) << res.log;
  EXPECT_LT(res.last_process, 0);
  EXPECT_NE(res.log.find("entry-point file write fail"), std::string::npos) << res.log;
  EXPECT_EQ(res.close_result, -1) << res.log;
  ASSERT_GT(res.bytes.size(), 0u);
  EXPECT_EQ(res.bytes.size() % 6144, 0u) << res.bytes.size();
  const tsrig::Analysis an = tsrig::analyse(res.bytes, 192);
  EXPECT_TRUE(an.errors.empty()) << ::testing::PrintToString(an.errors);
  EXPECT_FALSE(res.epf_removed);
  tsmux_ctx t{};
  ASSERT_GE(res.epf.size(), size_t(TS_EPF_CTX_AT + TS_CTX_SAVE));
  EXPECT_EQ(tsmux_ctx_load(&t, reinterpret_cast<const uint8_t*>(res.epf.data()) + TS_EPF_CTX_AT, TS_CTX_SAVE,
                           uint32_t(res.epf.size())),
            0);
  EXPECT_GT(t.fine_total, 0u);
}

TEST(TsClose, AStreamThatDidNotEndFreesItsRecord) {
  tsrig::Rec rc;
  rc.avchd = false;
  rc.video = &video();
  rc.after_open = [](fmt_movie_t&, FMT_CONTEXT& fc, const FMT_DESC& d) {
    // Three files closed before their end: each close fails, none keeps
    // its record, and the fourth open still finds one.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(d.close(&fc), -1);
      ASSERT_EQ(d.open(&fc), 0) << i;
    }
  };
  const auto res = tsrig::record(rc);
  ASSERT_EQ(res.open_result, 0) << res.log;
  EXPECT_EQ(res.close_result, 0) << res.log;
}

// A card with room for less than two seconds (the estimated duration
// below the two-second margin, whose frame limit wrapped): the file ends
// at its second IDR picture, in either variant.
TEST(AvchdOpen, ACardTooFullForTwoSecondsEndsTheFileAtItsSecondIdr) {
  if (!isorig::need("x264", "x264")) return;
  for (const bool avchd : {true, false}) {
    SCOPED_TRACE(avchd ? "AVCHD" : "TS");
    tsrig::Rec rc;
    rc.avchd = avchd;
    rc.video = &video();
    rc.setup = [](fmt_movie_t& m) {
      m.bitrate = 2000000;
      m.size_limit = 300;  // KiB: about a second
    };
    const auto res = tsrig::record(rc);
    ASSERT_EQ(res.open_result, 0) << res.log;
    EXPECT_EQ(res.last_process, -3) << res.log;
    EXPECT_EQ(res.movie.vcount, 15u) << "one GOP";
    EXPECT_EQ(res.close_result, 0) << res.log;
    EXPECT_EQ(res.bytes.size() % (avchd ? 6144 : 188), 0u);
    EXPECT_NE(res.log.find(avchd ? "AVCHD REACH LIMIT" : "TS REACH LIMIT"), std::string::npos);
  }
}

}  // namespace

namespace {

// Start-up registers both muxers: the second init finds the shared module
// ready without a word; a repeated init of one variant is reported.
TEST(TsmuxModule, BothVariantsInitialiseOnceAndQuietly) {
  ffrig::reset();
  std::string after_both;
  ffrig::boot([&] {
    T_CMPL cm{TA_TFIFO, 1u << 20, dram_ptr(0xc1000000u)};
    ASSERT_GE(cre_mpl(2, &cm), 0);
    fmt_tsmux_reset();
    EXPECT_EQ(fmt_avchdmux_desc.init(), 0);
    EXPECT_EQ(fmt_tsmux_desc.init(), 0);
    after_both = ffrig::log();
    EXPECT_EQ(fmt_avchdmux_desc.init(), 0);
  });
  EXPECT_EQ(after_both.find("was inited before"), std::string::npos) << after_both;
  EXPECT_NE(ffrig::log().find("TSRA avchdmux was inited before, maybe ts already init"), std::string::npos);
}

}  // namespace
