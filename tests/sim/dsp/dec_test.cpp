// The decode unit of the DSP model: an x264-made stream fed through the
// decode commands is shown picture by picture with the MD5s ffmpeg's
// framemd5 gives; trick play, reverse runs, control NALs, stop and bad
// ranges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dsp/dec_unit.h"
#include "tests/sim/dsp/dsp_rig.h"
#include "tests/support/shell_out.h"

namespace {

constexpr uint32_t kRing = 0xc3000000u, kRingSize = 0x40000u;

struct Fixture {
  std::vector<uint8_t> stream;
  std::vector<std::string> md5;  // ffmpeg's, display order
  std::string why;               // how making it failed
};

// 30 pictures of 320x240 with B pictures (x264 through ffmpeg), and the
// MD5s of ffmpeg's own decode.
const Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    const std::string file = std::string(::testing::TempDir()) + "/dspdec_" + std::to_string(getpid()) + ".264";
    int rc = 0;
    vtest::run_noting("ffmpeg", "ffmpeg",
                      "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 30 -pix_fmt yuv420p "
                      "-c:v libx264 -bf 2 -g 15 -f h264 " +
                          file,
                      &x.why, &rc);
    if (rc != 0) return x;
    std::ifstream in(file, std::ios::binary);
    x.stream.assign(std::istreambuf_iterator<char>(in), {});
    const std::string out =
        vtest::run_noting("ffmpeg", "ffmpeg", "ffmpeg -v error -i " + file + " -f framemd5 -", &x.why, &rc);
    size_t pos = 0;
    while ((pos = out.find('\n', pos)) != std::string::npos) {
      ++pos;
      const size_t eol = out.find('\n', pos);
      const std::string line = out.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
      if (line.size() > 32 && line[0] != '#') x.md5.push_back(line.substr(line.size() - 32));
    }
    std::remove(file.c_str());
    return x;
  }();
  return f;
}

struct DecRig : dsptest::Rig {
  dsp::DecUnit& dec() { return d.decoder(); }
  // Boots in DECODE_MODE and names the ring.
  void open() {
    boot(1);
    ASSERT_TRUE(run_periods(2));
    commit({block(0x1004, {kRing & 0x1fffffffu, (kRing + kRingSize - 1) & 0x1fffffffu})});
    ASSERT_TRUE(run_periods(1));
  }
  // Writes bytes at ring offset off (wrapping); returns the last byte's
  // address.
  uint32_t feed(uint32_t off, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < b.size(); ++i) *p(kRing + (off + i) % kRingSize) = b[i];
    return kRing + uint32_t((off + b.size() - 1) % kRingSize);
  }
  std::vector<std::string> shown() {
    std::vector<std::string> s;
    for (const auto& r : dec().decode_log()) s.push_back(r.md5);
    return s;
  }
};

const std::vector<uint8_t> kEos = {0, 0, 0, 1, 0x0a};

bool ready() {
  if (!fixture().why.empty()) {
    ADD_FAILURE() << fixture().why;
    return false;
  }
  if (fixture().stream.empty() || fixture().md5.size() != 30) {
    ADD_FAILURE() << "ffmpeg's stream of " << fixture().stream.size() << " bytes gave " << fixture().md5.size()
                  << " picture MD5s, not 30";
    return false;
  }
  return true;
}

TEST(DecModel, ShownPicturesMatchFfmpegFramemd5) {
  if (!ready()) return;
  DecRig r;
  r.open();
  std::vector<uint8_t> s = fixture().stream;
  s.insert(s.end(), kEos.begin(), kEos.end());
  const uint32_t end = r.feed(0, s);
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, 30, 0, 0})});
  // 30 pictures a second on the 59.94 Hz decode period: each is held two
  // periods.
  ASSERT_TRUE(r.run_periods(21));
  EXPECT_NEAR(double(r.shown().size()), 10.0, 1.0);
  ASSERT_TRUE(r.run_periods(50));
  EXPECT_EQ(r.shown(), fixture().md5);
  EXPECT_EQ(r.msg(0x38), 30u);                // decoded_pic_number
  EXPECT_EQ(r.msg(0x2c), 1u | 30u << 8);      // state 1, count in bits 8+
  EXPECT_EQ(r.msg(0x24), end & 0x1fffffffu);  // consumed to the last byte
  EXPECT_EQ(r.msg(0x14), 29u * 3003u);        // the last shown pts
  EXPECT_EQ(r.msg(0x34), 0u);
  // The video plane's source 3 is the last picture.
  EXPECT_NE(r.msg(0x1c), 0u);
}

// An access unit whose picture is lost (its delimiter, then a run of 0xff
// behind a start code) is counted in the error total and the header
// errors, and the pictures before it are all shown.
TEST(DecModel, LostPictureIsCountedAsADecodeError) {
  if (!ready()) return;
  DecRig r;
  r.open();
  std::vector<uint8_t> s = fixture().stream;
  const std::vector<uint8_t> lost = {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  s.insert(s.end(), lost.begin(), lost.end());
  s.insert(s.end(), kEos.begin(), kEos.end());
  const uint32_t end = r.feed(0, s);
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, 31, 0, 0})});
  ASSERT_TRUE(r.run_periods(70));  // two 60 Hz periods a picture
  EXPECT_EQ(r.shown(), fixture().md5);
  EXPECT_EQ(r.msg(0x34), 1u) << "one error in the total";
  EXPECT_EQ(r.msg(0x84), 1u) << "one header error";
}

// Fed in pieces of five pictures through 0x5006 into a ring that wraps.
TEST(DecModel, PiecesThroughFifoUpdatesAcrossTheRingEnd) {
  if (!ready()) return;
  DecRig r;
  r.open();
  // Access units of the fixture, by the model's own splitter.
  const std::vector<uint8_t>& s = fixture().stream;
  std::vector<uint32_t> addrs(s.size());
  for (size_t i = 0; i < s.size(); ++i) addrs[i] = uint32_t(i);
  std::vector<dsp::DecAccessUnit> aus;
  ASSERT_TRUE(dsp::dec_split_range(s, addrs, aus));
  ASSERT_EQ(aus.size(), 30u);
  uint32_t off = kRingSize - 3000;  // the first piece crosses the end
  for (size_t i = 0; i < aus.size(); i += 5) {
    std::vector<uint8_t> piece;
    for (size_t k = i; k < i + 5; ++k) piece.insert(piece.end(), aus[k].bytes.begin(), aus[k].bytes.end());
    if (i + 5 == aus.size()) piece.insert(piece.end(), kEos.begin(), kEos.end());
    const uint32_t start = kRing + off % kRingSize;
    const uint32_t end = r.feed(off, piece);
    off += uint32_t(piece.size());
    const uint16_t code = i == 0 ? 0x5002 : 0x5006;
    r.commit({DecRig::block(code, {start & 0x1fffffffu, end & 0x1fffffffu, 5, 0, 0})});
    ASSERT_TRUE(r.run_periods(4));
  }
  ASSERT_TRUE(r.run_periods(40));
  EXPECT_EQ(r.shown(), fixture().md5);
}

TEST(DecModel, PauseFreezesStepShowsOneResumeContinues) {
  if (!ready()) return;
  DecRig r;
  r.open();
  std::vector<uint8_t> s = fixture().stream;
  s.insert(s.end(), kEos.begin(), kEos.end());
  const uint32_t end = r.feed(0, s);
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, 30, 0, 0})});
  ASSERT_TRUE(r.run_periods(8));
  r.commit({DecRig::block(0x5008, {0})});
  ASSERT_TRUE(r.run_periods(2));
  const size_t at_pause = r.dec().decode_log().size();
  const uint32_t pts = r.msg(0x14);
  ASSERT_TRUE(r.run_periods(6));
  EXPECT_EQ(r.dec().decode_log().size(), at_pause) << "paused: nothing more shown";
  EXPECT_EQ(r.msg(0x14), pts) << "paused: the shown pts is frozen";
  r.commit({DecRig::block(0x5008, {2})});
  ASSERT_TRUE(r.run_periods(5));
  EXPECT_EQ(r.dec().decode_log().size(), at_pause + 1) << "a step shows one picture";
  EXPECT_EQ(r.msg(0x14), pts + 3003);
  r.commit({DecRig::block(0x5008, {1})});
  ASSERT_TRUE(r.run_periods(70));
  EXPECT_EQ(r.shown(), fixture().md5) << "resumed: every picture once, in order";
}

TEST(DecModel, BackwardShowsEachRunInReverse) {
  if (!ready()) return;
  DecRig r;
  r.open();
  r.commit({DecRig::block(0x5007, {0x01000100u})});  // speed 0x100, direction 1
  ASSERT_TRUE(r.run_periods(1));
  std::vector<uint8_t> s = fixture().stream;
  s.insert(s.end(), kEos.begin(), kEos.end());
  const uint32_t end = r.feed(0, s);
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, 30, 0, 0})});
  ASSERT_TRUE(r.run_periods(40));
  std::vector<std::string> want(fixture().md5.rbegin(), fixture().md5.rend());
  EXPECT_EQ(r.shown(), want);
}

// Two runs fed at once backward: the second is taken (its bytes consumed)
// only once fewer than four pictures of the first wait, as the frame
// buffers allow, so the feeder learns where the display is; both show in
// reverse, one after the other.
TEST(DecModel, BackwardTakesTheNextRunOnlyNearTheEndOfTheOneShown) {
  if (!ready()) return;
  DecRig r;
  r.open();
  r.commit({DecRig::block(0x5007, {0x01000100u})});  // speed 0x100, direction 1
  ASSERT_TRUE(r.run_periods(1));
  std::vector<uint8_t> run = fixture().stream;
  run.insert(run.end(), kEos.begin(), kEos.end());
  const uint32_t first_end = r.feed(0, run);
  const uint32_t end = r.feed(uint32_t(run.size()), run);
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, 60, 0, 0})});
  ASSERT_TRUE(r.run_periods(12));
  EXPECT_FALSE(r.shown().empty()) << "the first run shows";
  EXPECT_LE(r.dec().consumed() & 0x1fffffffu, first_end & 0x1fffffffu) << "the second run is not taken yet";
  ASSERT_TRUE(r.run_periods(70));
  std::vector<std::string> want(fixture().md5.rbegin(), fixture().md5.rend());
  want.insert(want.end(), fixture().md5.rbegin(), fixture().md5.rend());
  EXPECT_EQ(r.shown(), want);
  EXPECT_EQ(r.dec().consumed() & 0x1fffffffu, end & 0x1fffffffu);
}

// A control NAL sets the pts: X plus the picture's place times ticks *
// 90000 / scale; first_frame_display skips the earlier pictures.
TEST(DecModel, ControlNalGivesPtsAndFirstFrameDisplaySkips) {
  if (!ready()) return;
  DecRig r;
  r.open();
  // ticks 1001, scale 60000 (1501 ticks of 90 kHz), X 900000.
  auto ctrl = [](uint32_t ticks, uint32_t scale, uint32_t x) {
    std::vector<bool> bits = {true, true};
    auto put = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1u);
    };
    put(ticks >> 16, 16), put(1, 1), put(ticks & 0xffff, 16), put(1, 1);
    put(scale >> 16, 16), put(1, 1), put(scale & 0xffff, 16), put(1, 1);
    put(x >> 15, 16), put(1, 1), put(x & 0x7fff, 15), put(1, 1);
    std::vector<uint8_t> n = {0, 0, 0, 1, 0x7a, 1, 1};
    bits.resize(104, false);
    for (size_t i = 0; i < 104; i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; ++k) b = uint8_t(b << 1 | (bits[i + k] ? 1 : 0));
      n.push_back(b);
    }
    n.push_back(0);
    n.push_back(0);
    return n;
  };
  std::vector<uint8_t> s = ctrl(1001, 60000, 900000);
  ASSERT_EQ(s.size(), 22u);
  s.insert(s.end(), fixture().stream.begin(), fixture().stream.end());
  s.insert(s.end(), kEos.begin(), kEos.end());
  const uint32_t end = r.feed(0, s);
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, 30, 0, 900000 + 10 * 1501})});
  ASSERT_TRUE(r.run_periods(40));
  const auto& log = r.dec().decode_log();
  ASSERT_EQ(log.size(), 20u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].pts, 900000u + uint32_t(i + 10) * 1501u);
    EXPECT_EQ(log[i].md5, fixture().md5[i + 10]);
  }
  EXPECT_EQ(r.msg(0x38), 30u) << "the skipped pictures are decoded all the same";
}

struct StopCase {
  uint8_t flag;
  uint32_t transition, after;
  bool picture_kept;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << (c.flag ? "keep last" : "remove"); }

class DecStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(DecStop, StopPassesItsTransitionState) {
  if (!ready()) return;
  const StopCase c = GetParam();
  DecRig r;
  r.open();
  const uint32_t end = r.feed(0, fixture().stream);
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, 30, 0, 0})});
  ASSERT_TRUE(r.run_periods(6));
  r.commit({DecRig::block(0x5009, {c.flag})});
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.msg(0x2c) & 0xffu, c.transition);
  ASSERT_TRUE(r.run_periods(2));
  EXPECT_EQ(r.msg(0x2c) & 0xffu, c.after);
  EXPECT_EQ(r.msg(0x1c) != 0, c.picture_kept);
  // Decoding again from the idle state.
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, 30, 0, 0})});
  ASSERT_TRUE(r.run_periods(2));
  EXPECT_EQ(r.msg(0x2c) & 0xffu, 1u);
}

INSTANTIATE_TEST_SUITE_P(Flags, DecStop, ::testing::Values(StopCase{0, 3, 0, false}, StopCase{1, 4, 2, true}),
                         [](const auto& i) { return i.param.flag ? std::string("KeepLast") : std::string("Remove"); });

TEST(DecModel, RangeWithoutStartCodeGivesErrorStatusOne) {
  if (!ready()) return;
  DecRig r;
  r.open();
  const std::vector<uint8_t> junk = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc};
  const uint32_t end = r.feed(0, junk);
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, 1, 0, 0})});
  ASSERT_TRUE(r.run_periods(2));
  EXPECT_EQ(r.msg(0x30), 1u);
  EXPECT_EQ(r.msg(0x34), 1u);
  EXPECT_EQ(r.msg(0x24), end & 0x1fffffffu) << "the range is passed over";
  EXPECT_TRUE(r.dec().decode_log().empty());
}

}  // namespace

namespace {

// The display indices of the I and P pictures of the fixture, from
// ffprobe's picture types in display order.
std::vector<uint32_t> reference_positions() {
  const std::string file = std::string(::testing::TempDir()) + "/dspdec_ref_" + std::to_string(getpid()) + ".264";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(fixture().stream.data()), std::streamsize(fixture().stream.size()));
  }
  std::string why;
  int rc = 0;
  const std::string out = vtest::run_noting(
      "ffprobe", "ffmpeg", "ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + file, &why, &rc);
  std::remove(file.c_str());
  std::vector<uint32_t> v;
  uint32_t i = 0;
  for (size_t at = 0; at < out.size(); ++at) {
    if (out[at] == 'I' || out[at] == 'P') v.push_back(i);
    if (out[at] == 'I' || out[at] == 'P' || out[at] == 'B') ++i;
  }
  return v;
}

}  // namespace

// A scan feeds only some pictures (here the I and P pictures, the B
// pictures, references or not, left out): each keeps its own time, from its picture order
// count, where counting the pictures shown would close the gaps.
TEST(DecModel, ScanSpeedKeepsTheTimesOfPicturesFedWithGaps) {
  if (!ready()) return;
  const std::vector<uint32_t> want_pos = reference_positions();
  ASSERT_GE(want_pos.size(), 8u);
  ASSERT_LT(want_pos.size(), 30u) << "the fixture has B pictures";
  std::vector<uint32_t> addrs(fixture().stream.size());
  std::vector<dsp::DecAccessUnit> units;
  ASSERT_TRUE(dsp::dec_split_range(fixture().stream, addrs, units));
  std::vector<uint8_t> fed;
  for (const auto& u : units) {
    if (u.kind != dsp::DecAccessUnit::Picture) continue;
    // The first slice's type (the second exp-Golomb field of its header;
    // B is 1 or 6).
    bool b_slice = false;
    for (size_t i = 0; i + 6 < u.bytes.size(); ++i)
      if (u.bytes[i] == 0 && u.bytes[i + 1] == 0 && u.bytes[i + 2] == 1) {
        const uint8_t h = u.bytes[i + 3];
        if ((h & 0x1f) != 1 && (h & 0x1f) != 5) continue;
        uint64_t bits = 0;
        for (int k = 0; k < 5; ++k) bits = bits << 8 | u.bytes[i + 4 + size_t(k)];
        int pos = 39;
        auto ue = [&] {
          int z = 0;
          while (pos >= 0 && !((bits >> pos) & 1)) ++z, --pos;
          --pos;
          uint32_t v = 0;
          for (int k = 0; k < z; ++k, --pos) v = v << 1 | uint32_t((bits >> pos) & 1);
          return (1u << z) - 1 + v;
        };
        ue();
        b_slice = ue() % 5 == 1;
        break;
      }
    if (!b_slice) fed.insert(fed.end(), u.bytes.begin(), u.bytes.end());
  }
  fed.insert(fed.end(), kEos.begin(), kEos.end());
  DecRig r;
  r.open();
  r.commit({DecRig::block(0x5007, {0x00000400u})});  // speed 0x400, forward
  ASSERT_TRUE(r.run_periods(1));
  const uint32_t end = r.feed(0, fed);
  r.commit({DecRig::block(0x5002, {kRing & 0x1fffffffu, end & 0x1fffffffu, uint32_t(want_pos.size()), 0, 0})});
  ASSERT_TRUE(r.run_periods(uint32_t(want_pos.size()) + 10));
  std::vector<uint32_t> got, want;
  for (const auto& rec : r.dec().decode_log()) got.push_back(rec.pts);
  for (uint32_t p : want_pos) want.push_back(p * 3003u);
  EXPECT_EQ(got, want);
}

namespace {

// A Motion JPEG range: each picture a control NAL and the JPEG right
// behind it, padded. A JPEG's bytes may hold a start code; the picture
// still runs to its end-of-image marker, with its pad.
TEST(DecSplit, AJpegBehindItsControlNalIsOnePictureToItsEndMarker) {
  const std::vector<uint8_t> ctrl = {0, 0, 0, 1, 0x7a, 1, 1, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> jpeg1 = {0xff, 0xd8, 0xff, 0xdb, 0, 0, 0, 1, 0x25, 0x11, 0, 0, 1, 0x22, 0xff, 0xd9};
  const std::vector<uint8_t> jpeg2 = {0xff, 0xd8, 0x12, 0x34, 0xff, 0xd9};
  std::vector<uint8_t> s;
  for (const auto* j : {&jpeg1, &jpeg2}) {
    s.insert(s.end(), ctrl.begin(), ctrl.end());
    s.insert(s.end(), j->begin(), j->end());
    s.insert(s.end(), 6, 0);  // the chunk's pad
  }
  std::vector<uint32_t> addrs(s.size());
  for (size_t i = 0; i < s.size(); ++i) addrs[i] = uint32_t(1000 + i);
  std::vector<dsp::DecAccessUnit> units;
  ASSERT_TRUE(dsp::dec_split_range(s, addrs, units));
  ASSERT_EQ(units.size(), 4u);
  const size_t per = ctrl.size() + jpeg1.size() + 6;
  EXPECT_EQ(units[0].kind, dsp::DecAccessUnit::Control);
  EXPECT_EQ(units[0].last, 1000u + ctrl.size() - 1);
  EXPECT_EQ(units[1].kind, dsp::DecAccessUnit::Picture);
  EXPECT_TRUE(units[1].jpeg);
  EXPECT_EQ(units[1].bytes, jpeg1);
  EXPECT_EQ(units[1].last, 1000u + per - 1);  // the pad with it
  EXPECT_EQ(units[2].kind, dsp::DecAccessUnit::Control);
  EXPECT_TRUE(units[3].jpeg);
  EXPECT_EQ(units[3].bytes, jpeg2);
  EXPECT_EQ(units[3].last, 1000u + s.size() - 1);
}

}  // namespace
