// The kernel log's text ring on its own: wrapping, lapping, line slots.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/base/log_ring.h"

namespace {

struct Ring {
  std::unique_ptr<log_ring> r = std::make_unique<log_ring>();
  Ring() { log_ring_reset(r.get()); }
  // Queues one piece with its line slot.
  void piece(const std::string& s) {
    // The position must be read before the put moves queued on, because the line slot marks where
    // the piece starts.
    const uint32_t pos = r->queued;
    log_ring_put(r.get(), s.data(), static_cast<uint32_t>(s.size()));
    log_ring_mark_line(r.get(), pos);
  }
  // Sends everything pending, run by run.
  std::string drain(int* runs = nullptr) {
    std::string out;
    int n = 0;
    // A segment is one contiguous run, so text that wraps past the ring end takes two turns.
    // Without the consume the same run would come back again and the loop would not end.
    for (;;) {
      const char* p = nullptr;
      const uint32_t len = log_ring_segment(r.get(), &p);
      if (len == 0) break;
      out.append(p, len);
      log_ring_consume(r.get(), len);
      ++n;
    }
    if (runs) *runs = n;
    return out;
  }
};

std::string text(size_t n, char seed) {
  std::string s;
  // The sum is unsigned, so even a negative seed leaves a remainder of 0 to 25 and the text stays
  // within a to z.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (seed + i) % 26);
  return s;
}

TEST(LogRing, LineEndingAtTheRingEndLeavesWriteAtSizeAndTheNextStartsAtZero) {
  Ring g;
  // Sending 16,284 bytes first leaves exactly 100 before the ring end. The next 100 fill it and
  // write rests at 16,384; only the following 50 bytes start again at 0, leaving write at 50.
  const std::string a = text(LOG_RING_SIZE - 100, 0);
  g.piece(a);
  EXPECT_EQ(g.drain(), a);
  const std::string b = text(100, 3);
  g.piece(b);
  EXPECT_EQ(g.r->write, LOG_RING_SIZE);
  const std::string c = text(50, 7);
  g.piece(c);
  EXPECT_EQ(g.r->write, 50u);
  int runs = 0;
  EXPECT_EQ(g.drain(&runs), b + c);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(log_ring_pending(g.r.get()), 0u);
}

TEST(LogRing, PieceAcrossTheEndComesOutWholeInTwoRuns) {
  Ring g;
  // Leaves 10 bytes before the ring end, so the 40-byte piece is split into 10 there and 30 at the
  // start.
  g.piece(text(LOG_RING_SIZE - 10, 0));
  g.drain();
  const std::string a = text(40, 5);
  g.piece(a);
  EXPECT_EQ(g.r->write, 30u);
  int runs = 0;
  EXPECT_EQ(g.drain(&runs), a);
  EXPECT_EQ(runs, 2);
}

// A writer that laps the reader keeps the newest 16 KiB, in order.
struct LapCase {
  const char* name;
  size_t already_sent;  // bytes queued and sent before
  size_t queued;        // then queued without sending
};

class LogRingLap : public ::testing::TestWithParam<LapCase> {};

TEST_P(LogRingLap, ReaderGoesOnFromTheOldestTextLeft) {
  const LapCase c = GetParam();
  Ring g;
  if (c.already_sent) {
    g.piece(text(c.already_sent, 1));
    g.drain();
  }
  std::string all;
  // 37 does not divide 16,384, so pieces straddle the ring end instead of always meeting it. The
  // last piece is cut so that the total is exactly c.queued.
  for (size_t n = 0; n < c.queued; n += 37) {
    const std::string s = text(std::min<size_t>(37, c.queued - n), static_cast<char>(n));
    all += s;
    g.piece(s);
  }
  // With 20,000 bytes queued, the oldest 3,616 are lost and 16,384 stay pending.
  const size_t keep = std::min<size_t>(c.queued, LOG_RING_SIZE);
  EXPECT_EQ(log_ring_pending(g.r.get()), keep);
  EXPECT_EQ(g.drain(), all.substr(all.size() - keep));
}

// The last case queues one byte more than the ring holds, with write resting at the ring end, so
// just the oldest byte is lost.
INSTANTIATE_TEST_SUITE_P(Log, LogRingLap,
                         ::testing::Values(LapCase{"fits", 0, LOG_RING_SIZE}, LapCase{"laps_once", 0, 20000},
                                           LapCase{"laps_from_middle", 5000, 40000},
                                           LapCase{"laps_from_end", LOG_RING_SIZE, 16385}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogRing, RunLongerThanTheRingKeepsItsLastBytes) {
  Ring g;
  g.piece(text(123, 0));
  g.drain();
  const std::string big = text(3 * LOG_RING_SIZE + 11, 2);
  g.piece(big);
  // The long piece has 49,163 bytes, so the total of 49,286 leaves write at 134: it moves as if
  // every byte had been stored, although only the last 16,384 survive.
  EXPECT_EQ(g.r->write, (123 + big.size()) % LOG_RING_SIZE);
  EXPECT_EQ(g.drain(), big.substr(big.size() - LOG_RING_SIZE));
}

TEST(LogRing, DropDiscardsPendingText) {
  Ring g;
  g.piece("one\r\n");
  log_ring_drop(g.r.get());
  EXPECT_EQ(g.drain(), "");
  // Text queued after the drop must come out alone, which shows that reader and writer still agree
  // on the position.
  g.piece("two\r\n");
  EXPECT_EQ(g.drain(), "two\r\n");
}

TEST(LogRing, LinesWindow) {
  Ring g;
  const char* out[4] = {};
  EXPECT_EQ(log_ring_lines(g.r.get(), 5, out), 0);  // fresh: the first slot is unused
  EXPECT_EQ(out[0], g.r->text);
  g.piece("first\r\n");
  g.piece("second\r\n");
  g.piece("third\r\n");
  // The window is out[0] to out[1]; out[2] and out[3] give the ring's bounds, which a caller needs
  // when the window wraps.
  EXPECT_EQ(log_ring_lines(g.r.get(), 2, out), 2);
  EXPECT_EQ(std::string(out[0], out[1]), "second\r\nthird\r\n");
  EXPECT_EQ(out[2], g.r->text);
  EXPECT_EQ(out[3], g.r->text + LOG_RING_SIZE);
  EXPECT_EQ(log_ring_lines(g.r.get(), 10, out), 3);
  EXPECT_EQ(out[0], g.r->text);
  EXPECT_EQ(log_ring_lines(g.r.get(), 0, out), 0);
  EXPECT_EQ(log_ring_lines(g.r.get(), -3, out), 0);
}

TEST(LogRing, LinesWindowSkipsOverwrittenPiecesAndWrapsItsSlots) {
  Ring g;
  // 1,500 pieces of 20 bytes: 30,000 bytes, so only the newest 819 pieces
  // are whole in the ring, and the slot index has wrapped.
  for (int i = 0; i < 1500; ++i) g.piece(text(20, static_cast<char>(i)));
  const char* out[4] = {};
  const int found = log_ring_lines(g.r.get(), 1024, out);
  // 16,384 / 20 gives 819 whole pieces and 4 bytes over. Those 4 are the tail of an overwritten
  // piece, whose slot must not be counted.
  EXPECT_EQ(found, static_cast<int>(LOG_RING_SIZE / 20));
  EXPECT_EQ(log_ring_lines(g.r.get(), 3, out), 3);
  // The newest three pieces start at number 1,497, that is at byte 29,940, or 13,556 within the
  // ring.
  EXPECT_EQ(out[0], g.r->text + (1497u * 20u) % LOG_RING_SIZE);
}

}  // namespace
