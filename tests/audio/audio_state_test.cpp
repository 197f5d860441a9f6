// Audio state helpers: the external codec's stay action and the filter
// reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "src/audio/audio_rec.h"
#include "src/audio/chip/extaud.h"
#include "src/audio/audio_state.h"

namespace {

struct StayCase {
  uint8_t state;
  uint16_t param;
  uint8_t enable_before;
  uint8_t enable_after;
};

// Next state 6 from each of the states 0-4: only bit 0 of the parameter
// counts for the enable flag, and the state stays.
TEST(ExtaudStay, EnableFromBitZeroStateKept) {
  const StayCase cases[] = {
      {EXTAUD_IDLE, 2, 1, 0},   {EXTAUD_SETUP, 2, 1, 0},     {EXTAUD_READY, 2, 1, 0},
      {EXTAUD_STREAM, 2, 0, 0}, {EXTAUD_STOP, 2, 1, 0},      {EXTAUD_READY, 1, 0, 1},
      {EXTAUD_STREAM, 3, 0, 1}, {EXTAUD_IDLE, 0xffff, 0, 1}, {EXTAUD_STOP, 0xfffe, 1, 0},
  };
  for (const StayCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << int(c.state) << " param " << c.param);
    extaud_ctx_t* x = extaud_ctx();
    x->state = c.state;
    x->next = EXTAUD_TICK;
    x->locked = c.enable_before;
    x->status = c.param;
    extaud_stay();
    EXPECT_EQ(x->locked, c.enable_after);
    EXPECT_EQ(x->next, c.state);
    EXPECT_EQ(x->state, c.state);
    EXPECT_EQ(x->status, c.param);
  }
}

void check_reset(const audio_rec_t& rec, const uint32_t* table, const AUDIO_FIR_STATE& fs) {
  EXPECT_EQ(rec.fir_src, &rec.fir_cell[0]);
  EXPECT_EQ(rec.fir_dst, &rec.fir_cell[1]);
  for (uint32_t w : rec.fir_word) EXPECT_EQ(w, 0u);
  for (uint32_t i = 0; i < AUDIO_FIR_TABLE_WORDS; ++i) EXPECT_EQ(table[i], 0u) << i;
  EXPECT_EQ(fs.index, 0u);
  const auto base = reinterpret_cast<uintptr_t>(fs.base);
  const auto start = reinterpret_cast<uintptr_t>(table);
  EXPECT_EQ(base % AUDIO_FIR_RING_ALIGN, 0u);
  EXPECT_GE(base, start);
  EXPECT_LE(base + AUDIO_FIR_RING_WORDS * 4, start + AUDIO_FIR_TABLE_WORDS * 4);
}

// Wherever the table starts (every word offset within 256 bytes), the ring
// starts on a 256-byte boundary inside the cleared table, and nothing
// outside the table is written.
TEST(AudioFirReset, RingAlignedInsideTableAtEveryOffset) {
  alignas(256) static uint32_t area[64 + AUDIO_FIR_TABLE_WORDS + 64];
  for (uint32_t off = 0; off < 64; ++off) {
    SCOPED_TRACE(testing::Message() << "table at +" << off * 4);
    std::memset(area, 0xa5, sizeof(area));
    uint32_t* table = area + 64 + off;
    audio_rec_t rec;
    std::memset(&rec, 0x5a, sizeof(rec));
    AUDIO_FIR_STATE fs{nullptr, 99};
    audio_fir_reset_on(&rec, table, &fs);
    check_reset(rec, table, fs);
    for (uint32_t* p = area; p < table; ++p) ASSERT_EQ(*p, 0xa5a5a5a5u);
    for (uint32_t* p = table + AUDIO_FIR_TABLE_WORDS; p < area + sizeof(area) / 4; ++p) ASSERT_EQ(*p, 0xa5a5a5a5u);
  }
}

TEST(AudioFirReset, StaticTableAndAudioRecord) {
  uint32_t* table = audio_fir_table();
  for (uint32_t i = 0; i < AUDIO_FIR_TABLE_WORDS; ++i) table[i] = i + 1;
  audio_rec()->fir_word[1] = 5;
  audio_fir_state()->index = 17;
  audio_fir_reset();
  check_reset(*audio_rec(), table, *audio_fir_state());
  // Rounded down to 256 bytes, plus 256.
  const auto at = reinterpret_cast<uintptr_t>(table);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(audio_fir_state()->base), (at & ~uintptr_t{255}) + 256);
}

}  // namespace
