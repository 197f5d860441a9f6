// Output post-processing library: the route handlers, the sample-count
// adjustment (also split over calls), the mixes with their saturation, the
// widening and the beep-source fill.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "src/audio/dec/aout_effect.h"
#include "src/audio/audio_pp.h"
#include "src/audio/beep.h"

namespace {

// Left goes in the low half and right in the high half. Each value passes through uint16_t first,
// since a negative left sample would otherwise sign-extend and overwrite the right half: word(1,
// -1) is 0xffff0001.
uint32_t word(int16_t l, int16_t r) {
  return static_cast<uint32_t>(static_cast<uint16_t>(r)) << 16 | static_cast<uint16_t>(l);
}

// The library works on global tables, so each test starts from pp_reset() and unity gain, and the
// effect table is put back afterwards. Tests can then change gain, words and cells without undoing
// it themselves.
class PostProc : public ::testing::Test {
 protected:
  void SetUp() override {
    pp_reset();
    saved_ = *aout_effect_table();
    aout_effect_table()->gain = 0x8000;  // 1.0
  }
  void TearDown() override {
    *aout_effect_table() = saved_;
    pp_reset();
  }

  // Runs the adjustment over in (words per call taken from calls) and
  // returns everything it produced.
  std::vector<uint32_t> adjust(const std::vector<uint32_t>& in, const std::vector<uint32_t>& calls) {
    // Restarts the phase (countdown and held word) once per run. It stays outside the loop so that
    // the phase carries over from one call to the next, which the split test relies on.
    pp_fx0_toggle();
    std::vector<uint32_t> all;
    size_t at = 0;
    for (uint32_t n : calls) {
      // The calls must not add up to more than in.size(). dst has room for the most words a call
      // may produce plus one guard word, so dst[out] is a valid index even at that maximum.
      std::vector<uint32_t> src(in.begin() + at, in.begin() + at + n), dst(n + PP_INSERT_MAX + 1, 0xdeadbeef);
      at += n;
      // The cells keep raw pointers into vectors that die at the end of this pass, so both must be
      // set again before each call.
      pp_table()->cell[PP_CELL_IN] = src.data();
      pp_table()->cell[PP_CELL_MAIN] = dst.data();
      aout_effect_table()->words = static_cast<uint16_t>(n);
      pp_adjust_samples();
      const uint32_t out = pp_table()->words_out;
      EXPECT_LE(out, n + PP_INSERT_MAX);
      EXPECT_EQ(dst[out], 0xdeadbeefu) << "nothing written past the words out";
      all.insert(all.end(), dst.begin(), dst.begin() + out);
    }
    return all;
  }

  audio_effect_table_t saved_{};
};

// Both halves change at every index and by different amounts, so a moved, lost or swapped word
// shows. The right half fits int16_t up to index 109; a longer ramp would wrap.
std::vector<uint32_t> ramp(size_t n) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = word(static_cast<int16_t>(100 * i), static_cast<int16_t>(-300 * i - 7));
  return v;
}

TEST_F(PostProc, RemovingJoinsTwoWordsAfterEachPeriod) {
  pp_set_adjustment(PP_ADJUST_REMOVE, 4);
  EXPECT_EQ(pp_table()->countdown, 4);
  EXPECT_EQ(aout_effect_table()->interval, 4u);
  const std::vector<uint32_t> in = ramp(10);
  const std::vector<uint32_t> out = adjust(in, {10});
  // Words 0-3, the average of words 4 and 5, words 6-9.
  const std::vector<uint32_t> want = {in[0], in[1], in[2], in[3], word(450, -1357), in[6], in[7], in[8], in[9]};
  // Word 4 is (400, -1207) and word 5 is (500, -1507), which average to (450, -1357). Ten words in
  // give nine out.
  EXPECT_EQ(out, want);
}

TEST_F(PostProc, InsertingAddsTheAverageBeforeTheWordAtEachPoint) {
  pp_set_adjustment(PP_ADJUST_INSERT, 3);
  EXPECT_EQ(pp_table()->countdown, 0) << "only removal starts its countdown";
  const std::vector<uint32_t> in = ramp(9);
  const std::vector<uint32_t> out = adjust(in, {9});
  // The held sample starts at 0: its average with word 0, word 0, three
  // words, then the average of words 3 and 4 before word 4, and so on.
  const std::vector<uint32_t> want = {
      word(0, -4), in[0], in[1], in[2], in[3], word(350, -1057), in[4], in[5], in[6], in[7], word(750, -2257), in[8]};
  // With period 3 the points fall at words 0, 4 and 8, so nine words become twelve. Averages round
  // down: (0 + -7) / 2 gives -4.
  EXPECT_EQ(out, want);
}

TEST_F(PostProc, AdjustmentSplitOverCallsEqualsOneCall) {
  const std::vector<uint32_t> in = ramp(40);
  struct Mode {
    uint32_t mode, period;
  };
  // Insertion with period 6 has six points in 40 words (0, 7, 14, 21, 28, 35). They must stay
  // within PP_INSERT_MAX, because a capped single call could differ from the split ones.
  for (Mode m : {Mode{PP_ADJUST_REMOVE, 4}, {PP_ADJUST_REMOVE, 0}, {PP_ADJUST_INSERT, 6}, {PP_ADJUST_NONE, 3}}) {
    pp_set_adjustment(m.mode, m.period);
    const std::vector<uint32_t> whole = adjust(in, {40});
    // Removal with period 4 over calls of 5 words splits a pair at the
    // first call's end (the phase keeps the held word).
    for (const std::vector<uint32_t>& calls :
         {std::vector<uint32_t>{5, 5, 5, 25}, {1, 1, 1, 1, 1, 35}, {7, 13, 2, 18}, {20, 20}}) {
      pp_set_adjustment(m.mode, m.period);
      EXPECT_EQ(adjust(in, calls), whole) << "mode " << m.mode << " period " << m.period << " first call " << calls[0];
    }
  }
}

TEST_F(PostProc, InsertionsStayWithinTheFramesRoom) {
  pp_set_adjustment(PP_ADJUST_INSERT, 0);  // an insertion point at every word
  const std::vector<uint32_t> out = adjust(ramp(20), {20});
  // Twenty words offer twenty points, so this size can be reached only while PP_INSERT_MAX is at
  // most 20.
  EXPECT_EQ(out.size(), 20u + PP_INSERT_MAX);
}

TEST_F(PostProc, GainScalesEveryOutputWordWithSaturation) {
  pp_set_adjustment(PP_ADJUST_NONE, 0);
  const std::vector<uint32_t> in = {word(1000, -1000), word(32767, -32768), word(-1, 1)};
  aout_effect_table()->gain = 16384;  // one half
  // Products are shifted down, not rounded to zero: -1 at one half stays -1, while 1 becomes 0.
  EXPECT_EQ(adjust(in, {3}), (std::vector<uint32_t>{word(500, -500), word(16383, -16384), word(-1, 0)}));
  // The gain has to be read as unsigned; as a signed 16-bit value this would be a tiny negative
  // factor. 1000 * 65535 / 32768 is 1999.97, giving 1999, and -1000 gives -2000.
  aout_effect_table()->gain = 0xffff;  // almost two: the halves saturate
  EXPECT_EQ(adjust(in, {3}), (std::vector<uint32_t>{word(1999, -2000), word(32767, -32768), word(-2, 1)}));
}

TEST_F(PostProc, RouteHandlers) {
  EXPECT_EQ(pp_table()->route[PP_ROUTE_IN][15], nullptr);
  pp_fx15_toggle();
  pp_fx15_toggle();  // a second call leaves the route set
  EXPECT_EQ(pp_table()->route[PP_ROUTE_IN][15], &pp_table()->cell[PP_CELL_MAIN]);
  EXPECT_EQ(pp_table()->route[PP_ROUTE_IN2][15], &pp_table()->cell[PP_CELL_BEEP]);
  EXPECT_EQ(pp_table()->route[PP_ROUTE_OUT][15], &pp_table()->cell[PP_CELL_MAIN]);

  // The ratio is set before the handler runs, because the handler is what loads mix_gain from it.
  pp_table()->mix_ratio = 2;
  pp_fx1_toggle();
  EXPECT_EQ(pp_table()->route[PP_ROUTE_IN][1], &pp_table()->cell[PP_CELL_MAIN]);
  EXPECT_EQ(pp_table()->route[PP_ROUTE_IN2][1], &pp_table()->cell[PP_CELL_IN2]);
  EXPECT_EQ(pp_table()->route[PP_ROUTE_OUT][1], &pp_table()->cell[PP_CELL_MAIN]);
  EXPECT_EQ(pp_table()->mix_gain[0], 10240) << "the row's second gain";
  pp_table()->mix_ratio = 9;  // beyond the table: its last row
  pp_fx1_toggle();
  EXPECT_EQ(pp_table()->mix_gain[0], 16384);

  pp_set_adjustment(PP_ADJUST_REMOVE, 77);
  // Stale phase values, so that the checks below prove the handler reloads the countdown from the
  // period and clears the held word.
  pp_table()->held = 5;
  pp_table()->countdown = 1;
  pp_fx0_toggle();
  EXPECT_STREQ(pp_table()->version.revision, "1447");
  EXPECT_NE(std::string(pp_table()->version.location).find("audio_pp"), std::string::npos);
  EXPECT_EQ(pp_table()->route[PP_ROUTE_IN][0], &pp_table()->cell[PP_CELL_IN]);
  EXPECT_EQ(pp_table()->route[PP_ROUTE_IN2][0], nullptr);
  EXPECT_EQ(pp_table()->route[PP_ROUTE_OUT][0], &pp_table()->cell[PP_CELL_MAIN]);
  EXPECT_EQ(pp_table()->countdown, 77);
  EXPECT_EQ(pp_table()->held, 0u);
  pp_set_adjustment(PP_ADJUST_INSERT, 77);
  pp_fx0_toggle();
  EXPECT_EQ(pp_table()->countdown, 0);
}

TEST_F(PostProc, MixesSaturate) {
  std::vector<uint32_t> a = {word(1000, 32767), word(-32768, 20000)};
  std::vector<uint32_t> b = {word(-2000, 32767), word(-32768, -30000)};
  std::vector<uint32_t> main = a;
  pp_table()->cell[PP_CELL_MAIN] = main.data();
  pp_table()->cell[PP_CELL_IN2] = b.data();
  aout_effect_table()->words = 2;
  pp_fx1_toggle();
  // Written after pp_fx1_toggle(), which would overwrite the gains with those of its table.
  pp_table()->mix_gain[0] = 16384;
  pp_table()->mix_gain[1] = 16384;
  pp_mix2();  // (a + b) / 2 per half, in place on the main buffer
  EXPECT_EQ(main, (std::vector<uint32_t>{word(-500, 32767), word(-32768, -5000)}));
  pp_table()->mix_gain[0] = 0x7fff;
  pp_table()->mix_gain[1] = 0x7fff;
  // The cell still points at main's storage, so a refill must not reallocate; two words fit in
  // what is already there.
  main = a;
  pp_mix2();  // a + b saturates
  // The products are summed before the shift: (1000 - 2000) * 32767 / 32768 is -999.97, giving
  // -1000. Shifting each one down first would give 999 - 2000 = -1001.
  EXPECT_EQ(main, (std::vector<uint32_t>{word(-1000, 32767), word(-32768, -10000)}));

  // The beep mix: the main buffer at full gain plus the beep at the volume.
  std::vector<uint32_t> beep = {word(8000, -8000), word(32767, -32768)};
  main = {word(100, 100), word(32767, -32768)};
  pp_table()->cell[PP_CELL_BEEP] = beep.data();
  pp_fx15_toggle();
  pp_table()->beep_volume = 4;  // 16384
  pp_mix_beep16();
  // Left is (100 * 32767 + 8000 * 16384) / 32768 = 4099.997, cut to 4099; right is -3900.003,
  // which goes down to -3901.
  EXPECT_EQ(main, (std::vector<uint32_t>{word(4099, -3901), word(32767, -32768)}));
  pp_table()->beep_volume = 0;
  main = {word(100, -100), word(5, 6)};
  pp_mix_beep16();
  EXPECT_EQ(main, (std::vector<uint32_t>{word(99, -100), word(4, 5)})) << "0x7fff of the main buffer alone";

  // 32-bit samples.
  std::vector<uint32_t> m32 = {0x40000000u, 0x7fff0000u, 0x80000000u};
  std::vector<uint32_t> b32 = {0x20000000u, 0x7fff0000u, 0x80000000u};
  pp_table()->cell[PP_CELL_MAIN] = m32.data();
  pp_table()->cell[PP_CELL_BEEP] = b32.data();
  aout_effect_table()->words = 3;
  pp_table()->beep_volume = 8;  // 32767
  pp_mix_beep32();
  // The beep gives 0x20000000 * 32767 / 32768 = 0x1fffc000 and the main buffer 0x3ffffffe. The
  // main gain is therefore finer than in the 16-bit mix, where 0x7fff would leave 0x3fff8000.
  EXPECT_EQ(static_cast<int32_t>(m32[0]), 0x5fffbffe);
  EXPECT_EQ(m32[1], 0x7fffffffu);
  EXPECT_EQ(m32[2], 0x80000000u);
}

TEST_F(PostProc, WideningInPlaceFromTheEnd) {
  // Each half becomes the top of its own 32-bit word, left first, so the buffer needs twice the
  // room. Working forwards, the output of word 0 would overwrite word 1 before it was read. The
  // last two zeros show that nothing is written beyond.
  std::vector<uint32_t> buf = {word(1, -1), word(32767, -32768), 0, 0, 0, 0};
  pp_table()->cell[PP_CELL_MAIN] = buf.data();
  aout_effect_table()->words = 2;
  pp_widen();
  EXPECT_EQ(aout_effect_table()->words, 4);
  EXPECT_EQ(buf, (std::vector<uint32_t>{0x00010000u, 0xffff0000u, 0x7fff0000u, 0x80000000u, 0, 0}));
  std::vector<uint32_t> beep = {word(-2, 3), 0};
  pp_table()->cell[PP_CELL_BEEP] = beep.data();
  // pp_widen() left the count doubled at 4, which would overrun the two-word beep buffer.
  aout_effect_table()->words = 1;
  pp_widen_beep();
  EXPECT_EQ(beep, (std::vector<uint32_t>{0xfffe0000u, 0x00030000u}));
}

TEST_F(PostProc, BeepFillRepeatsOrDecimatesAndEnds) {
  aout_beep_t* b = aout_beep();
  // The beep record is global, so it is copied here and restored after the last case.
  const aout_beep_t kept = *b;
  const int16_t mono[5] = {1000, -2000, 3000, -4000, 5000};
  const int16_t stereo[10] = {10, 11, 20, 21, 30, 31, 40, 41, 50, 51};
  // Each case makes two fills of six words. Five mono samples repeated twice need ten words, so
  // the second fill holds four and two of silence; the other cases end in the first fill, and
  // their second is all silence.
  struct Case {
    const char* name;
    const int16_t* pattern;
    uint8_t channels;
    uint8_t mode;
    uint16_t factor;
    std::vector<uint32_t> first, second;
    uint8_t finished_after_first;
  };
  const Case cases[] = {
      {"mono_repeat_2",
       mono,
       1,
       0,
       2,
       {word(500, 500), word(500, 500), word(-1000, -1000), word(-1000, -1000), word(1500, 1500), word(1500, 1500)},
       {word(-2000, -2000), word(-2000, -2000), word(2500, 2500), word(2500, 2500), 0, 0},
       0},
      {"stereo_every_2nd", stereo, 2, 1, 2, {word(5, 5), word(15, 15), word(25, 25), 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 1},
      {"step_3_plays_at_1",
       mono,
       1,
       0,
       3,
       {word(500, 500), word(-1000, -1000), word(1500, 1500), word(-2000, -2000), word(2500, 2500), 0},
       {0, 0, 0, 0, 0, 0},
       1},
  };
  for (const Case& c : cases) {
    pp_reset();
    b->bank = 0;
    b->current = 7;
    // The length is in bytes: five frames take 10 in mono and 20 in stereo.
    b->sound[0][7] = beep_sound_t{c.pattern, 1, c.channels, static_cast<int32_t>(c.channels == 1 ? 10 : 20), 1};
    b->mode = c.mode;
    b->factor = c.factor;
    b->chunk = 6;
    b->finished = 0;
    pp_table()->beep_volume = 4;  // half
    // Junk in the chunk shows that the fill writes the silence after the sound itself.
    std::vector<uint32_t> chunk(6, 0x12345678);
    pp_table()->cell[PP_CELL_BEEP] = chunk.data();
    pp_beep_fill();
    EXPECT_EQ(chunk, c.first) << c.name;
    EXPECT_EQ(b->finished, c.finished_after_first) << c.name;
    pp_beep_fill();
    EXPECT_EQ(chunk, c.second) << c.name;
    EXPECT_EQ(b->finished, 1) << c.name << ": finished at the sound's end";
  }
  *b = kept;
}

}  // namespace
