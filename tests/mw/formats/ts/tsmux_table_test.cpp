// The table packets and codes of the transport-stream muxers: the PMT of
// the six audio and caption cases of an AVCHD clip byte for byte, the TS
// form with the GOP bytes and a GPS entry, the video-format and frame-rate
// codes, the A/52 bit-rate codes, and the PAT, SIT and PCR packets; the
// table group at an AVCHD file's head, the packet time of the buffer
// model, the scheduler's order and the entry points of the EP map.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "src/base/byteorder.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/ts/tsmux_int.h"
#include "tests/fio/ff_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;

fmt_movie_t movie(uint32_t audio, uint32_t rate, uint32_t ch) {
  fmt_movie_t m{};
  m.video_present = 1;
  m.mode = 1;
  m.height = 1080;
  m.clock = 180000;
  m.frame_tick = 3003;
  m.aspect_x = 16;
  m.audio_type = audio;
  m.audio_rate = rate;
  m.audio_channels = ch;
  m.M = 3, m.N = 15, m.gop_type = 1, m.idr_interval = 1;
  return m;
}

Bytes pmt(const fmt_movie_t& m, bool caption, bool ts_form = false, tsmux_ctx* with = nullptr) {
  tsmux_ctx c{};
  if (with != nullptr) c = *with;
  c.caption = caption;
  uint8_t s[184];
  const uint32_t n = tsmux_pmt_section(&m, &c, ts_form, s);
  return Bytes(s, s + n);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char* name;
  uint32_t audio, rate, ch;
  bool caption;
  uint8_t length;
  Bytes audio_entry;
  uint32_t stuffing;  // 0xFF bytes behind the CRC up to the packet's end
};

// The PMT packet as avchd_write_pmt appends it to the packet buffer (the
// stuffing from the module's constant block: no module set up).
Bytes pmt_packet(fmt_movie_t m, tsmux_ctx* c) {
  fmt_tsmux_reset();
  static uint8_t buf[TS_TEMP_BUF];
  c->temp_buf = buf;
  c->wo = 0;
  EXPECT_EQ(avchd_write_pmt(&m, c), 0);
  return Bytes(buf, buf + c->wo);
}

TEST(AvchdPmt, SixAudioAndCaptionCasesEqualTheTables) {
  const Bytes head = {0x02, 0xb0, 0x00, 0x00, 0x01, 0xc1, 0x00, 0x00, 0xf0, 0x01, 0xf0, 0x0c, 0x05, 0x04,
                      0x48, 0x44, 0x4d, 0x56, 0x88, 0x04, 0x0f, 0xff, 0xfc, 0xfc, 0x1b, 0xf0, 0x11, 0xf0};
  const Bytes vreg = {0x05, 0x08, 0x48, 0x44, 0x4d, 0x56, 0xff, 0x1b, 0x67, 0x3f};
  const Bytes cap = {0x86, 0x06, 0xe1, 0x45, 0x4e, 0x47, 0x7e, 0x7f};
  const Bytes ac3 = {0x81, 0xf1, 0x00, 0xf0, 0x0e, 0x05, 0x04, 0x41, 0x43, 0x2d,
                     0x33, 0x81, 0x06, 0x24, 0x28, 0x04, 0x00, 0x0f, 0x00};
  const Bytes lpcm = {0x80, 0xf1, 0x00, 0xf0, 0x0a, 0x05, 0x08, 0x48, 0x44, 0x4d, 0x56, 0xff, 0x80, 0x31, 0x7f};
  const Case cases[] = {
      {"ac3", TSMUX_AUDIO_AC3, 44100, 2, false, 59, ac3, 121},
      {"ac3+cc", TSMUX_AUDIO_AC3, 44100, 2, true, 67, ac3, 113},
      {"lpcm", FMT_AUDIO_PCM, 48000, 2, false, 55, lpcm, 125},
      {"lpcm+cc", FMT_AUDIO_PCM, 48000, 2, true, 63, lpcm, 117},
      {"none", 0, 0, 0, false, 40, {}, 140},
      {"none+cc", 0, 0, 0, true, 48, {}, 132},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes got = pmt(movie(k.audio, k.rate, k.ch), k.caption);
    Bytes want = cat({head, {uint8_t(k.caption ? 0x12 : 0x0a)}, vreg});
    if (k.caption) want = cat({want, cap});
    want = cat({want, k.audio_entry});
    want[2] = k.length;
    ASSERT_EQ(got.size(), want.size() + 4);
    EXPECT_EQ(Bytes(got.begin(), got.end() - 4), want);
    EXPECT_EQ(got[2] + 3u, got.size());
    EXPECT_EQ(crc32_mpeg2(got.data(), int(got.size())), 0u) << "CRC-32/MPEG-2 of the section";
    // The packet: PID 0x0100 with the PMT's counter, the pointer field,
    // the section, then 0xFF to byte 188; the file's packet count, the
    // PMT's next due time (the PAT's interval), its counter and count.
    tsmux_ctx c{};
    c.pat_pes = &c.pid[0];
    c.pmt_pes = &c.pid[1];
    c.pat_pes->interval = 2700000;
    c.pmt_pes->interval = 1;
    c.pmt_pes->cc = 5;
    c.pcr = 123456789;
    c.pktcnt = 7;
    c.caption = k.caption;
    const Bytes packet = pmt_packet(movie(k.audio, k.rate, k.ch), &c);
    ASSERT_EQ(packet.size(), 188u);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 5), (Bytes{0x47, 0x41, 0x00, 0x15, 0x00}));
    EXPECT_EQ(Bytes(packet.begin() + 5, packet.begin() + 5 + long(got.size())), got);
    EXPECT_EQ(188 - 5 - got.size(), k.stuffing);
    EXPECT_EQ(Bytes(packet.end() - long(k.stuffing), packet.end()), Bytes(k.stuffing, 0xff));
    EXPECT_EQ(c.pktcnt, 8u);
    EXPECT_EQ(c.pmt_pes->next_pcr, 123456789u + 2700000u);
    EXPECT_EQ(c.pmt_pes->cc, 6);
    EXPECT_EQ(c.pmt_pes->packets, 1u);
  }
}

// The header carries the low four bits of the counter: the 17th PMT of a
// file carries the first one's.
TEST(AvchdPmt, TheSeventeenthPacketCarriesTheFirstsCounter) {
  tsmux_ctx c{};
  c.pat_pes = &c.pid[0];
  c.pmt_pes = &c.pid[1];
  std::vector<uint8_t> counters;
  for (int i = 0; i < 17; ++i) counters.push_back(pmt_packet(movie(0, 0, 0), &c)[3]);
  EXPECT_EQ(counters[0], 0x10);
  EXPECT_EQ(counters[15], 0x1f);
  EXPECT_EQ(counters[16], counters[0]);
  EXPECT_EQ(c.pmt_pes->packets, 17u);
}

// The table group that opens an AVCHD file: PAT, PMT, SIT and PCR, each
// behind the low 30 bits of the clock (copy permission bits 00), the clock
// one packet time on after each; 768 bytes. The arrival times wrap to 0
// where the clock passes a multiple of 2^30.
TEST(AvchdTablePackets, FourSourcePacketsBehindTheirArrivalTimes) {
  fmt_tsmux_reset();
  static uint8_t buf[TS_TEMP_BUF];
  const uint64_t starts[] = {0, (1ull << 30) - 2 * 2256 - 1, (5ull << 30) + 17};
  for (const uint64_t start : starts) {
    SCOPED_TRACE(start);
    tsmux_ctx c{};
    c.temp_buf = buf;
    c.pat_pes = &c.pid[0];
    c.pmt_pes = &c.pid[1];
    c.pcr_pes = &c.pid[2];
    c.sit_pes = &c.pid[3];
    c.handlers[0] = tsmux_write_pat;
    c.handlers[1] = avchd_write_pmt;
    c.handlers[2] = tsmux_write_sit;
    c.handlers[3] = tsmux_write_pcr;
    c.pat_pes->handler = 0, c.pmt_pes->handler = 1, c.sit_pes->handler = 2, c.pcr_pes->handler = 3;
    c.packet_period_int = 2256;
    c.pcr = start;
    fmt_movie_t m = movie(TSMUX_AUDIO_AC3, 48000, 2);
    EXPECT_EQ(avchd_write_table_packets(&c, &m), 0);
    ASSERT_EQ(c.wo, 768u);
    EXPECT_EQ(c.pcr, start + 4 * 2256);
    const uint32_t pids[4] = {0x0000, 0x0100, 0x001f, 0x1001};
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t* p = buf + 192 * i;
      const uint32_t ats = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      EXPECT_EQ(ats >> 30, 0u);
      EXPECT_EQ(ats, uint32_t(start + i * 2256) & 0x3fffffffu) << i;
      EXPECT_EQ(p[4], 0x47);
      EXPECT_EQ(uint32_t(p[5] & 0x1f) << 8 | p[6], pids[i]) << i;
    }
    EXPECT_EQ(c.pktcnt, 4u);
  }
}

// When the next packet of a stream may enter the file (the receiver's
// buffers behind it): the transport buffer (512 bytes) and, for video, the
// second buffer (40,000 bytes) drain their excess at their leaks in packet
// times of 1.001 periods (a whole number of ticks), an elementary buffer
// without room for 184 bytes waits for its oldest access unit to leave,
// and no packet comes earlier than the maximum lead before its time stamp.
TEST(AvchdPacketTime, TheBuffersAndTheLeadGiveTheEarliestTime) {
  constexpr uint64_t C = 2700000000ull;  // the clock
  constexpr uint32_t kPeriod = 2256;     // 18 Mbit/s
  constexpr uint64_t n = kPeriod * 1001 / 1000;
  struct Row {
    const char* name;
    int selector;  // 0 audio, 1 video
    int32_t tb, sb;
    uint32_t eb_free;    // bytes free in the elementary buffer
    uint64_t clock, ts;  // 90 kHz time stamp
    uint64_t want;
  };
  const Row rows[] = {
      {"transport 319", 1, 319, 0, 1000, C, 0, C},
      {"transport 320", 1, 320, 0, 1000, C, 0, C},
      {"transport 321", 0, 321, 0, 1000, C, 0, C + n * 1},
      {"transport 500", 1, 500, 0, 1000, C, 0, C + n * 180},
      {"second 39811", 1, 0, 39811, 1000, C, 0, C},
      {"second 39812", 1, 0, 39812, 1000, C, 0, C},
      {"second 39999, its full value", 1, 0, 39999, 1000, C, 0, C + n * 187},
      {"audio has no second buffer", 0, 0, 39999, 1000, C, 0, C},
      {"the later of the two transport terms", 1, 400, 39900, 1000, C, 0, C + n * 88},
      {"183 bytes free: the oldest access unit", 1, 0, 0, 183, C, 0, C + 5000},
      {"184 bytes free", 1, 0, 0, 184, C, 0, C},
      {"lead: a time stamp below it", 1, 0, 0, 1000, 0, 40000, 40000 * 300},
      {"lead: a time stamp beyond it", 0, 0, 0, 1000, 0, 50000, 50000 * 300 - 13000000},
      {"the largest term", 1, 500, 0, 1000, C, C / 300 + 200000, C + 200000 * 300 - 13000000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tsmux_ctx c{};
    c.avchd = 1;
    c.video_pes = &c.par[0];
    c.audio_pes = &c.par[1];
    c.video_pes->is_video = 1;
    c.packet_period_int = kPeriod;
    c.p.max_lead = 13000000;
    c.pcr = r.clock;
    tsmux_par_t* t = r.selector == 0 ? c.audio_pes : c.video_pes;
    t->tb_fill = r.tb;
    t->tb_leak = 8;
    t->sb_fill = r.sb;
    t->sb_leak = 8;
    t->eb_size = 20000;
    t->eb_fill = t->eb_size - r.eb_free;
    t->au_dts[0] = C + 5000;
    t->wi = 1;
    fmt_movie_t m{};
    (r.selector == 0 ? m.adts : m.vdts) = r.ts;
    avchd_next_packet_time(&m, r.selector, &c);
    EXPECT_EQ(t->next_pcr, r.want);
  }
}

TEST(AvchdPmt, Ac3SampleRateBytesAndChannels) {
  const struct {
    uint32_t rate, ch;
    uint8_t sr, chb;
  } rows[] = {{48000, 2, 0x04, 4}, {44100, 2, 0x24, 4}, {32000, 1, 0x44, 2}, {48000, 6, 0x04, 12}};
  for (const auto& r : rows) {
    const Bytes p = pmt(movie(TSMUX_AUDIO_AC3, r.rate, r.ch), false);
    EXPECT_EQ(p[39 + 13], r.sr);
    EXPECT_EQ(p[39 + 15], r.chb);
  }
}

TEST(TsmuxCodes, VideoFormatAndFrameRateTable) {
  const struct {
    uint32_t h;
    bool il;
    uint32_t code;
  } vf[] = {{480, false, 3}, {720, false, 5}, {576, false, 7}, {1080, false, 6}, {1088, false, 6}, {480, true, 1},
            {576, true, 2},  {1080, true, 4}, {1088, true, 4}, {720, true, 0},   {96, false, 0}};
  for (const auto& r : vf) EXPECT_EQ(tsmux_video_format(r.h, r.il), r.code) << r.h << (r.il ? "i" : "p");
  const struct {
    uint32_t tick, code;
  } fr[] = {{3000, 7}, {3003, 7}, {3600, 6}, {6000, 4}, {6006, 4}, {7200, 3}, {7500, 0}};
  for (const auto& r : fr) EXPECT_EQ(tsmux_frame_rate_code(r.tick), r.code) << r.tick;
  // A clock of 30000 with ticks of 1001 is 29.97 Hz as well.
  fmt_movie_t m = movie(0, 0, 0);
  m.clock = 30000, m.frame_tick = 1001;
  EXPECT_EQ(avchd_frame_rate_code(&m), 4u);
  m.mode = 2, m.height = 720;
  EXPECT_EQ(avchd_video_format_code(&m), 0u);
}

TEST(TsmuxCodes, Ac3BitRateCodes) {
  ffrig::reset();
  ffrig::boot([] {
    fmt_movie_t m{};
    const struct { uint32_t bps, code; } rows[] = {{32000, 0}, {192000, 10}, {191999, 0}, {640000, 18}, {448000, 15}};
    for (const auto& r : rows) {
      m.audio_bitrate = r.bps;
      EXPECT_EQ(ac3_bit_rate_code(&m), r.code) << r.bps;
    }
  });
  EXPECT_NE(ffrig::log().find("bitrate out of spec"), std::string::npos);
}

TEST(TsPmt, GopBytesAndGpsEntry) {
  fmt_movie_t m = movie(FMT_AUDIO_AAC, 48000, 2);
  tsmux_ctx c{};
  c.misc_count = 1;
  c.misc[0].used = 1;
  c.misc[0].interval = 27000000;
  const Bytes p = pmt(m, false, true, &c);
  // Section length: AAC without captions 0x35, plus the GPS entry's 15.
  EXPECT_EQ(p[2], 0x35 + 15);
  EXPECT_EQ(p[28], 0x12);  // ES_info_length
  EXPECT_EQ(p[30], 0x10);  // registration descriptor length
  const Bytes gop = {3, 15, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(p.begin() + 39, p.begin() + 47), gop);
  const Bytes aac = {0x0f, 0xf1, 0x00, 0xf0, 0x00};
  EXPECT_EQ(Bytes(p.begin() + 47, p.begin() + 52), aac);
  const Bytes gps = {0xa0, 0xf6, 0x00, 0xf0, 0x0a, 0xa0, 0x08, 0x01, 0x9b, 0xfc, 0xc0, 'g', 'p', 's', ' '};
  EXPECT_EQ(Bytes(p.begin() + 52, p.begin() + 67), gps);
  EXPECT_EQ(crc32_mpeg2(p.data(), int(p.size())), 0u);
  // An interlaced 29.97 Hz recording: the TS form halves the tick (6006 -> 7).
  m.mode = 2, m.frame_tick = 6006;
  EXPECT_EQ(pmt(m, false, true, &c)[37], 0x47);
  EXPECT_EQ(pmt(m, false, false, &c)[37], 0x44);
}

TEST(TsPackets, PatSitAndPcr) {
  fmt_tsmux_reset();
  static uint8_t buf[TS_TEMP_BUF];
  tsmux_ctx c{};
  c.temp_buf = buf;
  c.pat_pes = &c.pid[0];
  c.sit_pes = &c.pid[3];
  c.pcr_pes = &c.pid[2];
  c.pat_pes->interval = 1000;
  c.pcr = 27000000ull * 3600 + 299;
  fmt_movie_t m{};
  tsmux_write_pat(&m, &c);
  tsmux_write_sit(&m, &c);
  tsmux_write_pcr(&m, &c);
  ASSERT_EQ(c.wo, 3u * 188);
  EXPECT_EQ(c.pktcnt, 3u);
  const Bytes pat = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xb0, 0x11, 0x00, 0x00, 0xc1,
                     0x00, 0x00, 0x00, 0x00, 0xe0, 0x1f, 0x00, 0x01, 0xe1, 0x00};
  EXPECT_EQ(Bytes(buf, buf + 21), pat);
  EXPECT_EQ(crc32_mpeg2(buf + 5, 20), 0u);
  EXPECT_EQ(buf[25], 0xff);
  EXPECT_EQ(buf[187], 0xff);
  const uint8_t* sit = buf + 188;
  EXPECT_EQ(sit[5], 0x7f);
  EXPECT_EQ(sit[17], 0xc0);
  EXPECT_EQ(crc32_mpeg2(sit + 5, 28), 0u);
  const uint8_t* pcr = buf + 376;
  const Bytes ph = {0x47, 0x10, 0x01, 0x20, 0xb7, 0x10};
  EXPECT_EQ(Bytes(pcr, pcr + 6), ph);
  const uint64_t base = (uint64_t(pcr[6]) << 25) | (uint64_t(pcr[7]) << 17) | (uint64_t(pcr[8]) << 9) |
                        (uint64_t(pcr[9]) << 1) | (pcr[10] >> 7);
  const uint32_t ext = (uint32_t(pcr[10] & 1) << 8) | pcr[11];
  EXPECT_EQ(base * 300 + ext, c.pcr);
  EXPECT_EQ(pcr[10] & 0x7e, 0x7e);
  // Every state is due again one PAT interval on.
  EXPECT_EQ(c.sit_pes->next_pcr, c.pcr + 1000);
  EXPECT_EQ(c.pcr_pes->cc, 1);
}

}  // namespace

namespace {

// The scheduler's choice among the due tracks: the PCR, PAT, PMT and SIT
// before the elementary streams, audio before video at the same due
// time, a track waiting for data or ended not due, the GPS tracks last;
// nothing due leaves the slot empty.
TEST(TsSchedule, TheDueTrackInItsOrder) {
  enum : int { V = 0, A = 1, PAT = 2, PMT = 3, SIT = 4, PCR = 5, GPS = 6, NONE = -1 };
  constexpr uint64_t kNow = 1000000, kLater = kNow + 1;
  struct Row {
    const char* name;
    uint64_t v, a, pat, pcr, gps;
    int32_t vstatus, astatus;
    int want;
  };
  const Row rows[] = {
      {"the PCR before the PAT", 0, 0, kNow, kNow, 0, 0, 0, PCR},
      {"the PAT before the streams", 0, 0, kNow, kLater, 0, 0, 0, PAT},
      {"audio and video at once: audio", kNow, kNow, kLater, kLater, kLater, 0, 0, A},
      {"video earlier than audio", kNow - 5, kNow, kLater, kLater, kLater, 0, 0, V},
      {"audio waiting for data", kNow, kNow, kLater, kLater, kLater, 0, -3, V},
      {"video ended", kNow, kLater, kLater, kLater, kNow, -1, 0, GPS},
      {"nothing due", kLater, kLater, kLater, kLater, kLater, 0, 0, NONE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tsmux_ctx c{};
    c.video_pes = &c.par[0];
    c.audio_pes = &c.par[1];
    c.pat_pes = &c.pid[0];
    c.pmt_pes = &c.pid[1];
    c.pcr_pes = &c.pid[2];
    c.sit_pes = &c.pid[3];
    c.video_pes->handler = V, c.audio_pes->handler = A;
    c.pat_pes->handler = PAT, c.pmt_pes->handler = PMT, c.sit_pes->handler = SIT, c.pcr_pes->handler = PCR;
    for (tsmux_pid_t& p : c.pid) p.used = 1, p.next_pcr = kLater;
    c.pat_pes->next_pcr = r.pat;
    c.pcr_pes->next_pcr = r.pcr;
    c.video_pes->next_pcr = r.v;
    c.audio_pes->next_pcr = r.a;
    c.misc[0].used = 1, c.misc[0].handler = GPS, c.misc[0].next_pcr = r.gps;
    c.vstatus = r.vstatus, c.astatus = r.astatus;
    c.pcr = kNow;
    EXPECT_EQ(tsmux_schedule(&c), r.want);
  }
}

// The entry points of the EP map: a fine entry's end code from the I
// picture's size in source packets, a coarse entry where the PTS's upper
// bits or the packet number's upper bits change, and the 3072nd fine entry
// written out as 0x3000 bytes with the buffer's count back at 0.
std::vector<std::pair<uint32_t, uint32_t>> g_ep_writes;  // (offset, size)
int ep_write(INDEX_CONTEXT*, uint32_t off, uint32_t n, const void*) {
  g_ep_writes.emplace_back(off, n);
  return 0;
}

TEST(TsEntryPoints, EndCodesCoarseEntriesAndTheFullBlock) {
  static uint8_t ep[INDEX_BUFFER_SIZE];
  const MW_INDEX_OPS ops = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ep_write, nullptr, nullptr};
  fmt_movie_t m{};
  m.index_buffer = ep;
  m.idx_func = &ops;
  m.idr_interval = 1;
  struct Row {
    uint32_t packets;  // of the I picture: (packet count - SPN + 1)
    uint32_t code;
  } const rows[] = {{682, 1}, {683, 2}, {1365, 2}, {1366, 3}, {3071, 4}, {3072, 5}, {4778, 5}, {6826, 6}, {6827, 7}};
  for (const Row& r : rows) {
    tsmux_ctx c{};
    c.last_coarse_pts = c.last_coarse_spn = 1;
    c.pktcnt = 1000 + r.packets - 1;
    ASSERT_EQ(tsmux_ep_add(&m, &c, 90000, 1000), 0);
    const uint32_t fine = load_be32(ep + 0x6000);
    EXPECT_EQ(fine >> 28, r.code) << r.packets;
    EXPECT_EQ(fine & 0x1ffffu, 1000u);
    EXPECT_EQ(fine >> 17 & 0x7ffu, (90000u >> 9) & 0x7ffu);
  }
  // Coarse entries: the first always, then where PTS bits 32..19 or the
  // packet number above its 17 bits change.
  tsmux_ctx c{};
  c.last_coarse_pts = c.last_coarse_spn = 1;
  const struct {
    uint64_t pts;
    uint32_t spn;
    uint32_t coarse;
  } points[] = {{0, 0, 1}, {1 << 18, 100, 1}, {1 << 19, 200, 2}, {(1 << 19) + 5, 0x20000, 3}, {1 << 19, 0x20010, 3}};
  for (const auto& p : points) {
    c.pktcnt = p.spn + 10;
    ASSERT_EQ(tsmux_ep_add(&m, &c, p.pts, p.spn), 0);
    EXPECT_EQ(c.coarse_total, p.coarse) << p.spn;
  }
  EXPECT_EQ(load_be32(ep + 8 * 2), 3u << 14 | 1u);  // the third coarse entry: fine index 3, PTS_EP_coarse 1
  EXPECT_EQ(load_be32(ep + 8 * 2 + 4), 0x20000u);
  // The 3072nd fine entry fills the block.
  g_ep_writes.clear();
  c = tsmux_ctx{};
  c.last_coarse_pts = c.last_coarse_spn = 1;
  c.fine_at = 0x4000;
  for (uint32_t i = 0; i < 3072; ++i) {
    c.pktcnt = 10 * i + 5;
    ASSERT_EQ(tsmux_ep_add(&m, &c, 9000ull * i, 10 * i), 0);
  }
  ASSERT_EQ(g_ep_writes.size(), 1u);
  EXPECT_EQ(g_ep_writes[0], std::make_pair(0x4000u, 0x3000u));
  EXPECT_EQ(c.fine_buf, 0u);
  EXPECT_EQ(c.fine_total, 3072u);
  EXPECT_EQ(c.fine_at, 0x7000u);
}

}  // namespace
