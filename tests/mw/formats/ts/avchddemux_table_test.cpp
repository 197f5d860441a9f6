// The AVCHD demuxer's forward packet-count table on a clip the camcorder's
// own AVCHD muxer records: every entry holds the packet of an I picture's
// PES start, the PTS ffprobe gives that picture, from the window's first
// entry point on; a table too small for the rest of the clip ends its
// window where it is full; a clip without CPI gives no table; a missing
// segment or a short clip information gives the error.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

#include "src/base/printk.h"
#include "src/mw/formats/ts/avchddemux.h"
#include "tests/fio/ff_rig.h"
#include "tests/mw/formats/ts/ts_rig.h"

namespace {

using isorig::sh;

struct Built {
  int result = -99;
  uint32_t fill = 0, complete = 0, next_window = 0, cursor = 0, error = 0;
  uint32_t pktcnt = 0, iidr_cnt = 0, start = 0;
  std::vector<uint32_t> table;
  std::string log;
};

// One build of `capacity` bytes from fine index s (the backward table: up
// to it) over the clip information.
Built build(const std::string& clpi, uint32_t s, uint32_t capacity, uint8_t seg = 0, bool backward = false) {
  tsrig::mem_bytes() = clpi;
  STREAM_CONTEXT h{};
  static fmt_avchddemux_ctx a;
  a = fmt_avchddemux_ctx{};
  std::vector<uint32_t> block(capacity / 4 + 1, 0xdeadbeefu);
  a.clpi = tsrig::mem_desc();
  a.clpi_h = &h;
  a.table = block.data();
  a.table_cap = capacity / 4;
  a.iidr_cnt = s;
  a.table_seg = seg;
  a.next_window = 0xffffffffu;
  Built b;
  ffrig::reset();
  a.ts.pktcnt = 0xffffffffu;
  ffrig::boot([&] {
    b.result = backward ? fmt_avchddemux_build_bw_pktcnt_table(&a, capacity)
                        : fmt_avchddemux_build_fw_pktcnt_table(&a, capacity);
  });
  b.pktcnt = a.ts.pktcnt;
  b.iidr_cnt = a.iidr_cnt;
  b.start = a.table_start;
  b.fill = a.table_fill;
  b.complete = a.table_complete;
  b.next_window = a.next_window;
  b.cursor = a.table_cursor;
  b.error = a.ts.error;
  b.table.assign(block.begin(), block.begin() + a.table_fill);
  b.log = ffrig::log();
  return b;
}

// The packet of every I picture's PES start in clip order, from the
// stream itself: ffprobe's I-picture PTS and the analyser's PES list.
std::vector<uint32_t> i_picture_packets(const tsrig::Result& res) {
  const std::string out =
      sh("ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pict_type,pts -of csv " + res.file);
  std::vector<uint64_t> ipts;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string tag, p, type;
    std::getline(f, tag, ',');
    std::getline(f, p, ',');
    std::getline(f, type, ',');
    if (type.rfind("I", 0) == 0) ipts.push_back(std::stoull(p));
  }
  std::map<uint64_t, uint32_t> packet_of;
  for (const auto& e : tsrig::analyse(res.bytes, 192).pes)
    if (e.pid == 0x1011 && e.has_pts) packet_of.emplace(e.pts, e.first_packet);
  std::vector<uint32_t> packets;
  for (uint64_t p : ipts) {
    auto it = packet_of.find(p);
    if (it != packet_of.end()) packets.push_back(it->second);
  }
  EXPECT_EQ(packets.size(), ipts.size()) << "an I picture without its PES start";
  return packets;
}

const tsrig::Result& clip() {
  static const tsrig::Result res = [] {
    // 90 frames in GOPs of 6: 15 entry points.
    static const isorig::Video v = isorig::make_video("pkc", 90, 160, 96, 6, 2);
    static const auto ac3 = tsrig::make_ac3("pkca", 3, 48000, 2, 192);
    tsrig::Rec rc;
    rc.video = &v;
    rc.audio = &ac3;
    rc.N = 6;
    return tsrig::record(rc);
  }();
  return res;
}

struct WindowCase {
  uint32_t s, capacity;
  uint32_t fill, complete, next_window;  // next_window: ~0 when it is not set
};

TEST(AvchdPacketCountTable, ForwardTableHoldsTheEntryPointsOfTheWindow) {
  if (!isorig::need("ffprobe", "ffmpeg") || !isorig::need("x264", "x264")) return;
  const tsrig::Result& res = clip();
  ASSERT_EQ(res.close_result, 0) << res.log;
  ASSERT_FALSE(res.clpi.empty());
  const std::vector<uint32_t> want = i_picture_packets(res);
  ASSERT_EQ(want.size(), 15u);
  const uint32_t none = 0xffffffffu;
  const WindowCase cases[] = {
      {0, 256, 15, 1, none},  // the whole clip
      {4, 256, 11, 1, none},  // from the fifth entry point to the end
      {0, 60, 15, 1, none},   // exactly full
      {0, 40, 10, 0, 10},     // too small: the window ends where it is full
      {9, 8, 2, 0, 11},       // a window inside the clip
      {13, 10, 2, 1, none},   // the last two (10 bytes: two entries)
      {15, 256, 0, 1, none},  // at the end: nothing left
      {20, 256, 0, 1, none},  // beyond the end: nothing, no stray entries
  };
  for (const WindowCase& k : cases) {
    SCOPED_TRACE("s " + std::to_string(k.s) + " capacity " + std::to_string(k.capacity));
    const Built b = build(res.clpi, k.s, k.capacity);
    EXPECT_EQ(b.result, 0) << b.log;
    EXPECT_EQ(b.error, 0u);
    EXPECT_EQ(b.fill, k.fill);
    EXPECT_EQ(b.complete, k.complete);
    EXPECT_EQ(b.next_window, k.next_window);
    EXPECT_EQ(b.cursor, 0u);
    ASSERT_EQ(b.table.size(), k.fill);
    for (uint32_t i = 0; i < k.fill; ++i) EXPECT_EQ(b.table[i], want[k.s + i]) << "entry " << i;
  }
}

struct BackCase {
  uint32_t e, capacity;
  uint32_t start, fill, complete;
};

TEST(AvchdPacketCountTable, BackwardTableHoldsTheEntryPointsBeforeThePosition) {
  if (!isorig::need("ffprobe", "ffmpeg") || !isorig::need("x264", "x264")) return;
  const tsrig::Result& res = clip();
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::vector<uint32_t> want = i_picture_packets(res);
  ASSERT_EQ(want.size(), 15u);
  const BackCase cases[] = {
      {15, 256, 0, 15, 1},  // the whole clip up to its end
      {0, 256, 0, 15, 1},   // no position yet: up to the end
      {7, 256, 0, 7, 1},    // the first seven
      {15, 40, 5, 10, 0},   // too small: the ten before the end
      {12, 8, 10, 2, 0},    // a window inside the clip
      {1, 8, 0, 1, 1},      // the first entry point alone
      {20, 256, 0, 15, 1},  // beyond the end: up to the end
  };
  for (const BackCase& k : cases) {
    SCOPED_TRACE("e " + std::to_string(k.e) + " capacity " + std::to_string(k.capacity));
    const Built b = build(res.clpi, k.e, k.capacity, 0, true);
    EXPECT_EQ(b.error, 0u) << b.log;
    EXPECT_EQ(b.result, static_cast<int>(k.start));
    EXPECT_EQ(b.start, k.start);
    EXPECT_EQ(b.next_window, k.start);
    EXPECT_EQ(b.fill, k.fill);
    EXPECT_EQ(b.cursor, k.fill);
    EXPECT_EQ(b.complete, k.complete);
    ASSERT_EQ(b.table.size(), k.fill);
    for (uint32_t i = 0; i < k.fill; ++i) EXPECT_EQ(b.table[i], want[k.start + i]) << "entry " << i;
    // The play position: the entry point just before the current one.
    EXPECT_EQ(b.pktcnt, want[k.start + k.fill - 1]);
    if (k.e == 0) {
      EXPECT_EQ(b.iidr_cnt, 1u);
    }
  }
  // No CPI: nothing built, no error.
  std::string no_cpi = res.clpi;
  no_cpi.replace(tsrig::be32(res.clpi, 16), 4, std::string(4, '\0'));
  const Built b = build(no_cpi, 15, 256, 0, true);
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(b.fill, 0u);
  EXPECT_EQ(b.error, 0u);
}

TEST(AvchdPacketCountTable, CapacitiesFollowTheEntryPoints) {
  struct {
    uint32_t total, iidr_cnt, forward, backward;
  } cases[] = {
      {100, 50, 512, 512},          {10000, 100, 0x6400, 512}, {10000, 8000, 0x6400, 0x6400},
      {6400, 6400, 0x6500, 0x6500}, {1, 1, 256, 256},          {64, 64, 512, 512},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(avchddemux_fw_capacity(k.total), k.forward) << k.total;
    EXPECT_EQ(avchddemux_bw_capacity(k.total, k.iidr_cnt), k.backward) << k.total << " " << k.iidr_cnt;
  }
}

TEST(AvchdPacketCountTable, NoCpiMissingSegmentAndShortFile) {
  if (!isorig::need("ffprobe", "ffmpeg") || !isorig::need("x264", "x264")) return;
  const tsrig::Result& res = clip();
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string& f = res.clpi;
  const uint32_t cpi = tsrig::be32(f, 16);
  // No CPI: no table, no error.
  std::string no_cpi = f;
  no_cpi.replace(cpi, 4, std::string(4, '\0'));
  Built b = build(no_cpi, 0, 256);
  EXPECT_EQ(b.result, -1);
  EXPECT_EQ(b.error, 0u);
  EXPECT_EQ(b.fill, 0u);
  // The clip has one segment: a table for the second is refused.
  b = build(f, 0, 256, 1);
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(b.error, 1u);
  EXPECT_NE(b.log.find("disconti_count error"), std::string::npos) << b.log;
  // Cut inside the EP map: the error, nothing read past the end.
  const uint32_t map = cpi + 6 + tsrig::be32(f, cpi + 8 + 8);
  const uint32_t fine_at = map + tsrig::be32(f, map);
  for (size_t cut : {size_t(12), size_t(cpi + 2), size_t(map + 6), size_t(fine_at + 10)}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    b = build(f.substr(0, cut), 0, 256);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.error, 1u);
  }
}

// The start of a recording: the clip file's modification time (FAT date
// and time words) less the clip's length.
TEST(AvchdPacketCountTable, TheRecordingsStartFromItsFilesTime) {
  auto fat_date = [](int y, int mo, int d) { return static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | d); };
  auto fat_time = [](int h, int mi, int s) { return static_cast<uint16_t>(h << 11 | mi << 5 | s / 2); };
  struct {
    uint16_t date, time;
    double seconds;
    const char* want_date;
    const char* want_time;
  } cases[] = {
      {fat_date(2012, 2, 22), fat_time(10, 0, 0), 30.0, "2012-02-22 ", "09:59:30 "},
      {fat_date(2012, 3, 1), fat_time(0, 0, 10), 20.0, "2012-02-29 ", "23:59:50 "},
      {fat_date(2026, 1, 1), fat_time(0, 0, 0), 3600.7, "2025-12-31 ", "23:00:00 "},
      {fat_date(2009, 12, 31), fat_time(23, 59, 58), 0.0, "2009-12-31 ", "23:59:58 "},
      {fat_date(2012, 0, 22), fat_time(10, 0, 0), 30.0, "", ""},  // month 0: no date the clock writes
  };
  for (const auto& k : cases) {
    char date[24] = "x", time[24] = "x";
    avchddemux_start_text(k.date, k.time, k.seconds, date, time);
    EXPECT_STREQ(date, k.want_date) << k.want_date;
    EXPECT_STREQ(time, k.want_time) << k.want_time;
  }
}

TEST(AvchdPacketCountTable, NumberTextsForTheTestCommands) {
  struct {
    const char* s;
    int want;
  } cases[] = {{"0", 1},  {"12345", 1}, {"-7", 1}, {"", 1},   {"-", 1},    {"1a", 0},
               {"a1", 0}, {"--1", 0},   {"1-", 0}, {" 1", 0}, {"0x10", 0}, {"+3", 0}};
  for (const auto& k : cases) EXPECT_EQ(str_is_number(k.s), k.want) << '"' << k.s << '"';
}

}  // namespace
