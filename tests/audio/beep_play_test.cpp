// Sounds on the output: a sound alone on the beep ring (from idle, ready,
// repeating until a stop request, aborted), the boot sound split over two
// memory blocks, and the editor's silent frames. The DAI's line out is
// checked sample by sample against the pattern the sound must give.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/soc/dai.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_task.h"
#include "src/audio/enc/aenc_bits.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/dec/aout_task.h"
#include "src/base/mem_map.h"
#include "src/audio/beep.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/dai.h"
#include "src/audio/iav_audio.h"
#include "src/iav/iavobj.h"
#include "stream_util.h"
#include "tests/audio/audio_board_rig.h"
#include "tests/support/shell_out.h"

namespace {

const std::string& log() { return audiorig::log(); }

// A 12 kHz mono test sound of n samples: a ramp, so that a sample out of
// place or repeated the wrong number of times shows.
std::vector<int16_t> ramp_sound(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<int16_t>(static_cast<int32_t>((k * 37) % 40000) - 20000);
  return s;
}

// What one pass of a sound gives on a 16-bit stereo line at 48 kHz: each
// sample scaled by the beep gain, four times on both channels; the chunk
// that ends the pattern is filled up with silence.
std::vector<int32_t> one_pass(const std::vector<int16_t>& snd, int32_t gain, size_t chunk) {
  std::vector<int32_t> out;
  for (int16_t s : snd)
    for (int r = 0; r < 4; ++r) {
      const int32_t v = static_cast<int16_t>((s * gain * 2) >> 16);
      out.push_back(v);
      out.push_back(v);
    }
  while (out.size() % (2 * chunk)) out.push_back(0);
  return out;
}

uint32_t ms_now() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

std::vector<uint8_t> states_seen() {
  uint8_t t[32];
  const uint32_t n = aout_state_trace(t, 32);
  return std::vector<uint8_t>(t, t + n);
}

void wait_output(uint8_t state) {
  uint8_t o = 0xff;
  for (int i = 0; i < 300; ++i) {
    aout_get_state(&o);
    if (o == state) return;
    dly_tsk(10);
  }
  ADD_FAILURE() << "output state " << int(o) << ", not " << int(state);
}

// 10582 bytes: 5290 samples, four times 21160 frames, 11 chunks of 2048.
constexpr size_t kSamples = 5291;
constexpr size_t kChunk = 2048;

TEST(BeepAlone, FromIdlePlaysTheScaledPatternOnItsOwnRing) {
  const std::vector<int16_t> snd = ramp_sound(kSamples);
  audiorig::run_board([&](audiorig::Board& b) {
    ASSERT_EQ(beep_sound_register(4, snd.data(), 12000, 10582, 1), 0);
    beep_set_volume(7);
    aout_state_trace_clear();
    beep_play(4);
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    wait_output(AOUT_IDLE);
    EXPECT_EQ(aout_beep()->chunk, kChunk);
    EXPECT_EQ(aout_beep()->chunk_count, 11u) << "(5290 x 4 + 2047) / 2048";
    EXPECT_EQ(aout_get_sound_busy(), 0);
    EXPECT_EQ(states_seen(), (std::vector<uint8_t>{AOUT_IDLE, AOUT_BEEP_ONLY, AOUT_IDLE}));
    // The pattern is even: its last, odd sample is not played.
    const std::vector<int32_t> want = one_pass(std::vector<int16_t>(snd.begin(), snd.begin() + 5290), 4096 * 7, kChunk);
    ASSERT_EQ(want.size(), 11u * kChunk * 2u);
    const std::vector<int32_t>& line = b.dai->line_out();
    ASSERT_EQ(line.size(), want.size()) << "exactly the ring's 11 buffers";
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(line[k], want[k]) << "sample " << k;
  });
}

TEST(BeepAlone, FromReadyReturnsToReadyAndPlaybackStillStarts) {
  const std::vector<int16_t> snd = ramp_sound(600);
  audiorig::run_board([&](audiorig::Board& b) {
    adec_setup_t s{};
    s.type = 0x00;
    s.mode = 1;
    s.sample_rate = 48000;
    s.stream_chmode = 2;
    s.out_chmode = 2;
    s.sample_bits = 16;
    s.prefill_ms = 100;
    ASSERT_EQ(adec_setup_start(&s), 0);
    ASSERT_EQ(adec_aout_wait_stopped(), 0);
    ASSERT_EQ(beep_sound_register(2, snd.data(), 12000, 1200, 1), 0);
    beep_set_volume(8);
    aout_state_trace_clear();
    EXPECT_EQ(beep_play_wait(2, 100), 0) << log();
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    wait_output(AOUT_READY);
    EXPECT_EQ(states_seen(), (std::vector<uint8_t>{AOUT_READY, AOUT_BEEP_ONLY, AOUT_READY}));
    const std::vector<int32_t> want = one_pass(snd, 32767, kChunk);
    const std::vector<int32_t>& line = b.dai->line_out();
    ASSERT_EQ(line.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(line[k], want[k]) << "sample " << k;
    // The playback's own ring is still there and the tasks start from ready.
    EXPECT_EQ(adec_aout_is_ready(), 0);
    EXPECT_EQ(adec_aout_stop_release(), 0);
  });
}

// The wait without a limit returns once the sound has ended and the blocks
// are released (its only way out: a sound that never ends keeps it).
TEST(BeepAlone, TheWaitWithoutLimitReturnsWhenTheSoundHasEnded) {
  const std::vector<int16_t> snd = ramp_sound(600);
  audiorig::run_board([&](audiorig::Board& b) {
    ASSERT_EQ(beep_sound_register(2, snd.data(), 12000, 1200, 1), 0);
    beep_set_volume(8);
    beep_flag_set_released();
    beep_play(2);
    const uint32_t t0 = ms_now();
    ASSERT_EQ(beep_flag_wait_both_forever(), 0);
    EXPECT_GE(ms_now() - t0, 50u) << "2400 sample frames at 48 kHz";
    EXPECT_EQ(b.dai->line_out().size(), one_pass(snd, 32767, kChunk).size());
    EXPECT_EQ(aout_get_sound_busy(), 0);
  });
}

TEST(BeepAlone, On24BitWords) {
  const std::vector<int16_t> snd = ramp_sound(500);
  audiorig::run_board([&](audiorig::Board& b) {
    dai_set_format(1);
    dai_tx_wide_on();
    ASSERT_EQ(beep_sound_register(2, snd.data(), 12000, 1000, 1), 0);
    beep_set_volume(5);
    beep_play(2);
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    wait_output(AOUT_IDLE);
    const std::vector<int32_t> want = one_pass(snd, 4096 * 5, kChunk);
    const std::vector<int32_t>& line = b.dai->line_out();
    ASSERT_EQ(line.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(line[k], want[k] * 256) << "sample " << k;
    dai_tx_wide_off();
    dai_set_format(2);
  });
}

TEST(BeepAlone, RepeatsUntilTheStopRequest) {
  const std::vector<int16_t> snd = ramp_sound(1000);  // 4000 frames: 2 chunks a pass
  audiorig::run_board([&](audiorig::Board& b) {
    ASSERT_EQ(beep_sound_register(6, snd.data(), 12000, 2000, 1), 0);
    beep_set_volume(8);
    beep_play_nowait(6);
    // Five passes last about 0.43 s.
    dly_tsk(430);
    EXPECT_EQ(beep_is_busy(), 1);
    beep_stop_repeat();
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    wait_output(AOUT_IDLE);
    const std::vector<int32_t> pass = one_pass(snd, 32767, kChunk);
    const std::vector<int32_t>& line = b.dai->line_out();
    ASSERT_EQ(line.size() % (2 * kChunk), 0u) << "whole buffers";
    EXPECT_GE(line.size(), 4 * pass.size()) << "it went on repeating";
    // About ten chunks had played; the request ends the sound with the
    // buffer rendered next, behind the eight queued ones.
    EXPECT_LE(line.size(), 2u * kChunk * 22u) << "and stopped soon after the request";
    for (size_t k = 0; k < line.size(); ++k) ASSERT_EQ(line[k], pass[k % pass.size()]) << "sample " << k;
    // Without a sound the stop request is refused.
    beep_stop_repeat();
    EXPECT_NE(log().find("No Beep Ringing......."), std::string::npos);
    EXPECT_EQ(aout_beep()->stop_req, 0);
  });
}

TEST(BeepAlone, AbortEndsTheSoundAndTheNextOnePlays) {
  const std::vector<int16_t> snd = ramp_sound(3000);
  audiorig::run_board([&](audiorig::Board& b) {
    ASSERT_EQ(beep_sound_register(1, snd.data(), 12000, 6000, 1), 0);
    beep_set_volume(8);
    beep_play_nowait(1);
    wait_output(AOUT_BEEP_ONLY);
    dly_tsk(100);
    adec_aout_abort();
    wait_output(AOUT_IDLE);
    EXPECT_EQ(beep_flag_wait_done(100), 0);
    EXPECT_EQ(aout_get_sound_busy(), 0);
    dly_tsk(300);
    const size_t heard = b.dai->line_out().size();
    EXPECT_LT(heard, 2u * 12000u * 2u) << "the repeating sound ended";
    // A second sound plays whole after the aborted one.
    beep_play(1);
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    wait_output(AOUT_IDLE);
    const std::vector<int32_t> want = one_pass(snd, 32767, kChunk);
    const std::vector<int32_t>& line = b.dai->line_out();
    ASSERT_EQ(line.size(), heard + want.size());
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(line[heard + k], want[k]) << "sample " << k;
  });
}

// A sound request the output's state does not take leaves nothing marked
// as playing: the next sound is not refused.
TEST(BeepAlone, ARefusedRequestDoesNotStayBusy) {
  const std::vector<int16_t> snd = ramp_sound(400);
  audiorig::run_board([&](audiorig::Board& b) {
    ASSERT_EQ(beep_sound_register(3, snd.data(), 12000, 800, 1), 0);
    beep_set_volume(8);
    aout_ctx()->state = AOUT_DRAIN;
    beep_play(3);
    EXPECT_EQ(beep_flag_wait_done(200), 0);
    EXPECT_EQ(beep_is_busy(), 0);
    aout_ctx()->state = AOUT_IDLE;
    EXPECT_EQ(beep_play_wait(3, 100), 0) << log();
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    wait_output(AOUT_IDLE);
    EXPECT_EQ(b.dai->line_out().size(), one_pass(snd, 32767, kChunk).size());
  });
}

// A sound requested while a stream is paused plays alone and gives the
// paused state back: the stream then resumes and plays to its end.
TEST(BeepAlone, WhilePausedReturnsToPausedAndPlaybackResumes) {
  // Two seconds of a quiet 16-bit stereo ramp at 48 kHz.
  std::vector<uint8_t> pcm(48000u * 2u * 4u);
  for (size_t k = 0; k < pcm.size() / 2; ++k) {
    const int16_t v = static_cast<int16_t>((k % 200) - 100);
    std::memcpy(&pcm[2 * k], &v, 2);
  }
  const std::vector<int16_t> snd = ramp_sound(900);
  audiorig::run_board([&](audiorig::Board& b) {
    aenc_bits_t bits{};
    ASSERT_EQ(aenc_bits_create(&bits, 48, 4096), 0);
    size_t pos = 0;
    uint32_t no = 0;
    auto feed = [&] {
      while (pos < pcm.size()) {
        uint32_t* d = aenc_bits_next_desc(&bits);
        if (!d) return false;
        const uint32_t n = std::min<uint32_t>(4096, static_cast<uint32_t>(pcm.size() - pos));
        std::memcpy(aenc_bits_desc_buffer(&bits), pcm.data() + pos, n);
        pos += n;
        d[0] = no++;
        d[1] = 0;
        d[3] = n << 8 | (pos >= pcm.size() ? 1u : 0u);
        aenc_bits_update_wp(&bits);
      }
      return true;
    };
    feed();
    adec_attach_bits(3, &bits);
    adec_setup_t s{};
    s.type = 0x00;
    s.iav_obj = 3;
    s.mode = 1;
    s.sample_rate = 48000;
    s.stream_chmode = 2;
    s.out_chmode = 2;
    s.prefill_ms = 2000;
    s.sample_bits = 16;
    ASSERT_EQ(adec_setup_start(&s), 0) << log();
    ASSERT_EQ(adec_aout_wait_stopped(), 0) << log();
    adec_aout_start();
    for (int i = 0; i < 30; ++i) {
      feed();
      dly_tsk(5);
    }
    adec_aout_pause();
    ASSERT_EQ(adec_aout_wait_paused(), 0) << log();
    ASSERT_EQ(beep_sound_register(5, snd.data(), 12000, 1800, 1), 0);
    beep_set_volume(8);
    aout_state_trace_clear();
    const size_t before = b.dai->line_out().size();
    beep_play(5);
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    wait_output(AOUT_PAUSED);
    EXPECT_EQ(states_seen(), (std::vector<uint8_t>{AOUT_PAUSED, AOUT_BEEP_ONLY, AOUT_PAUSED}));
    const std::vector<int32_t> want = one_pass(snd, 32767, kChunk);
    {
      const std::vector<int32_t>& line = b.dai->line_out();
      ASSERT_EQ(line.size(), before + want.size());
      EXPECT_TRUE(std::equal(want.begin(), want.end(), line.begin() + static_cast<long>(before)));
    }
    adec_aout_resume();
    ASSERT_EQ(adec_aout_wait_running(), 0) << log();
    for (int i = 0; i < 4000 && !feed(); ++i) dly_tsk(5);
    uint8_t d = 0, o = 0;
    for (int i = 0; i < 600 && !(d == ADEC_READY && o == AOUT_READY); ++i) {
      dly_tsk(10);
      adec_get_state(&d);
      aout_get_state(&o);
    }
    EXPECT_EQ(o, AOUT_READY) << "the stream played to its end" << log();
    EXPECT_EQ(adec_aout_stop_release(), 0);
    // Every stream sample was heard, around the sound.
    EXPECT_GE(b.dai->line_out().size(), pcm.size() / 2 + want.size());
    aenc_bits_delete(&bits);
  });
}

// The boot sound when the largest free block is too small for it: the
// expansion runs on across two blocks and two descriptors play them.
TEST(BootSound, SplitOverTwoBlocksPlaysWhole) {
  const std::vector<int16_t> snd = ramp_sound(3000);  // 48000 bytes at 48 kHz stereo
  audiorig::run_board([&](audiorig::Board& b) {
    ASSERT_EQ(beep_sound_register(0, snd.data(), 12000, 6000, 1), 0);
    // The cacheable audio heap in blocks of 30000 bytes, then the rest in
    // small ones; two holes of 30000 are opened apart from each other.
    const ID heap = audio_heap_id();
    ASSERT_NE(heap, 1) << "the audio heap exists";
    std::vector<VP> big, small;
    for (VP p = nullptr; pget_mpl(heap, 30000, &p) == E_OK; p = nullptr) big.push_back(p);
    for (VP p = nullptr; pget_mpl(heap, 512, &p) == E_OK; p = nullptr) small.push_back(p);
    ASSERT_GE(big.size(), 4u);
    rel_mpl(heap, big[0]);
    rel_mpl(heap, big[2]);
    T_RMPL r{};
    ASSERT_EQ(ref_mpl(heap, &r), E_OK);
    ASSERT_LT(r.fblksz, 48000u);
    ASSERT_EQ(audio_play_sound_sync(0), 0) << log();
    EXPECT_EQ(beep_boot_blocks(), 2u);
    EXPECT_NE(log().find("mheap_size: "), std::string::npos);
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    for (int i = 0; i < 50 && beep_boot_blocks(); ++i) dly_tsk(10);
    EXPECT_EQ(beep_boot_blocks(), 0u) << "both blocks are given back";
    const std::vector<int32_t>& line = b.dai->line_out();
    ASSERT_EQ(line.size(), snd.size() * 8u);
    for (size_t k = 0; k < line.size(); ++k) ASSERT_EQ(line[k], snd[k / 8]) << "sample " << k;
    for (size_t i = 1; i < big.size(); ++i)
      if (i != 2) rel_mpl(heap, big[i]);
    for (VP p : small) rel_mpl(heap, p);
  });
}

TEST(BootSound, On24BitWordsEachSampleFillsTheTopOfItsWord) {
  const std::vector<int16_t> snd = ramp_sound(700);
  audiorig::run_board([&](audiorig::Board& b) {
    dai_set_format(1);  // 64-bit frames of 24-bit words
    dai_tx_wide_on();
    ASSERT_EQ(dai_cfg()->resolution, 3);
    ASSERT_EQ(beep_sound_register(0, snd.data(), 12000, 1400, 1), 0);
    ASSERT_EQ(audio_play_sound_sync(0), 0) << log();
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    const std::vector<int32_t>& line = b.dai->line_out();
    ASSERT_EQ(line.size(), snd.size() * 8u);
    for (size_t k = 0; k < line.size(); ++k) ASSERT_EQ(line[k], snd[k / 8] * 256) << "sample " << k;
    dai_tx_wide_off();
    dai_set_format(2);
  });
}

// A beep asked for without checks while the boot sound plays does not take
// the transmit channel from it: the boot sound plays whole, the output
// stays idle, and the next beep plays as usual.
TEST(BootSound, ABeepWithoutChecksDoesNotCutIntoIt) {
  const std::vector<int16_t> boot = ramp_sound(3000);
  const std::vector<int16_t> beep = ramp_sound(600);
  audiorig::run_board([&](audiorig::Board& b) {
    ASSERT_EQ(beep_sound_register(0, boot.data(), 12000, 6000, 1), 0);
    ASSERT_EQ(beep_sound_register(2, beep.data(), 12000, 1200, 1), 0);
    beep_set_volume(8);
    aout_state_trace_clear();
    ASSERT_EQ(audio_play_sound_sync(0), 0) << log();
    beep_play(2);
    beep_play_nowait(2);
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    for (int i = 0; i < 50 && beep_boot_blocks(); ++i) dly_tsk(10);
    EXPECT_EQ(beep_boot_blocks(), 0u);
    EXPECT_NE(log().find("Beep 2 not played: boot sound playing"), std::string::npos) << log();
    EXPECT_EQ(states_seen(), (std::vector<uint8_t>{AOUT_IDLE}));
    EXPECT_EQ(aout_get_sound_busy(), 0);
    const std::vector<int32_t> line = b.dai->line_out();
    ASSERT_EQ(line.size(), boot.size() * 8u);
    for (size_t k = 0; k < line.size(); ++k) ASSERT_EQ(line[k], boot[k / 8]) << "sample " << k;
    beep_play(2);
    ASSERT_EQ(beep_flag_wait_done(3000), 0) << log();
    wait_output(AOUT_IDLE);
    EXPECT_EQ(states_seen(), (std::vector<uint8_t>{AOUT_IDLE, AOUT_BEEP_ONLY, AOUT_IDLE}));
    EXPECT_EQ(b.dai->line_out().size(), line.size() + one_pass(beep, 32767, kChunk).size());
  });
}

// The direct path runs only a loaded sound; its stop lets the transfer
// under way end, waits a second and stops the transmitter.
TEST(BootSound, TheDirectPathStartsOnlyALoadedSoundAndItsStopWaitsASecond) {
  const std::vector<int16_t> boot = ramp_sound(3000);
  audiorig::run_board([&](audiorig::Board& b) {
    adec_set_dispatch(1);
    EXPECT_EQ(beep_direct_start(), -1) << "nothing loaded";
    EXPECT_NE(log().find("beep direct: no sound loaded"), std::string::npos);
    EXPECT_EQ(aout_ctx()->tx_on, 0);
    EXPECT_EQ(adec_dispatch_mode(), 1) << "the output's messages untouched";
    dly_tsk(50);
    EXPECT_TRUE(b.dai->line_out().empty());
    ASSERT_EQ(beep_sound_register(0, boot.data(), 12000, 6000, 1), 0);
    ASSERT_EQ(audio_play_sound_sync(0), 0) << log();
    ASSERT_EQ(beep_direct_start(), 0) << "the boot sound is loaded";
    EXPECT_EQ(adec_dispatch_mode(), 0);
    EXPECT_EQ(aout_ctx()->tx_on, 1);
    const uint32_t t0 = ms_now();
    beep_direct_stop();
    EXPECT_GE(ms_now() - t0, 1000u);
    EXPECT_EQ(aout_ctx()->tx_on, 0);
    // The sound played once, whole, and its end gave its blocks back.
    for (int i = 0; i < 50 && beep_boot_blocks(); ++i) dly_tsk(10);
    EXPECT_EQ(beep_boot_blocks(), 0u);
    EXPECT_EQ(b.dai->line_out().size(), boot.size() * 8u);
  });
}

TEST(BootSound, RefusedWhileTheSoundWouldBeDecimated) {
  const std::vector<int16_t> snd = ramp_sound(100);
  audiorig::run_board([&](audiorig::Board& b) {
    ASSERT_EQ(beep_sound_register(3, snd.data(), 48000, 200, 1), 0);
    aout_beep()->bank = 0;
    aout_beep()->mode = 1;
    EXPECT_EQ(aout_boot_sound_play(3), -1);
    EXPECT_EQ(beep_boot_blocks(), 0u);
    dly_tsk(50);
    EXPECT_TRUE(b.dai->line_out().empty());
    aout_beep()->mode = 0;
  });
}

TEST(SilentFrames, BufferAndRequests) {
  audiorig::run_board([](audiorig::Board&) {
    audio_silent_req_t q{};
    q.type = 0x60;
    EXPECT_EQ(audio_silent_bs_load(&q), -1) << "no buffer yet";
    ASSERT_EQ(audio_silent_bs_alloc(), 0);
    EXPECT_EQ(audio_silent_bs_alloc(), 0);
    EXPECT_NE(log().find("audio silent bs mem had been allocated"), std::string::npos);
    struct Case {
      uint8_t type, channels;
      uint32_t rate;
      int size;
    };
    const Case cases[] = {
        {0x60, 0, 48000, 1024}, {0x60, 1, 32000, 2048},
        {0x60, 2, 44100, -1},   {0x20, 1, 44100, -1},  // no such file in the resource partition
        {0x50, 0, 48000, -1},   {0x20, 0, 22050, -1},
        {0x00, 0, 48000, -1},   {0x20, 3, 48000, -1},
    };
    for (const Case& c : cases) {
      audio_silent_req_t r{};
      r.type = c.type;
      r.channels = c.channels;
      r.rate = c.rate;
      EXPECT_EQ(audio_silent_bs_load(&r), c.size)
          << std::hex << int(c.type) << std::dec << " " << int(c.channels) << " " << c.rate;
      if (c.size > 0) {
        ASSERT_NE(r.buf, nullptr);
        for (int k = 0; k < c.size; ++k) ASSERT_EQ(r.buf[k], 0) << k;
      }
    }
    EXPECT_STREQ(audio_silent_bs_name(0x20, 1, 44100), "2_44k.aac");
    EXPECT_STREQ(audio_silent_bs_name(0x20, 2, 32000), "null.aac");
    EXPECT_STREQ(audio_silent_bs_name(0x50, 2, 44100), "6_48k.ac3");
    EXPECT_EQ(audio_silent_bs_name(0x50, 0, 96000), nullptr);
    audio_silent_bs_free();
    audio_silent_bs_free();
    EXPECT_NE(log().find("audio silent bs mem had been released"), std::string::npos);
  });
}

// ---- loop-back monitor ----

TEST(Loopback, WaitsForTheInputAndOnThisBoardGoesNoFurther) {
  audiorig::run_board([](audiorig::Board&) {
    *audio_board_rec_play_flag() = 0;
    const uint32_t t0 = ms_now();
    EXPECT_EQ(audio_loopback_start(), -1) << "the input is idle";
    const uint32_t waited = ms_now() - t0;
    EXPECT_GE(waited, 1000u);
    EXPECT_LE(waited, 1100u) << "one second, not minutes";
    EXPECT_NE(log().find("AIN is not at process state !!"), std::string::npos);
    ain_ctx()->state = AIN_PROC;
    EXPECT_EQ(audio_loopback_start(), 0);
    dly_tsk(50);
    uint8_t o = 0xff;
    aout_get_state(&o);
    EXPECT_EQ(o, AOUT_IDLE) << "nothing is started";
    EXPECT_EQ(ain_ctx()->monitor, 0);
    EXPECT_EQ(adec_flow_allocated(), 0);
    EXPECT_EQ(audio_loopback_stop(), 0) << "nothing to stop";
    ain_ctx()->state = AIN_IDLE;
  });
}

TEST(Loopback, WithRecordAndPlaybackTheOutputFollowsTheInput) {
  audiorig::run_board([](audiorig::Board&) {
    *audio_board_rec_play_flag() = 1;
    ain_ctx_t* a = ain_ctx();
    a->state = AIN_READY;
    a->frame_samples = 1024;
    a->rate = 48000;
    a->channels = a->out_channels = 2;
    EXPECT_EQ(audio_loopback_start(), 0) << log();
    wait_output(AOUT_READY);
    EXPECT_EQ(a->monitor, 1);
    EXPECT_EQ(adec_flow_allocated(), 1) << "the bypass flow";
    EXPECT_EQ(aout_ctx()->frame_samples, 1024u);
    EXPECT_EQ(aout_ctx()->sound_only, 1);
    // The player's release does not free the monitor's ring.
    EXPECT_EQ(adec_flow_mem_free(), 0);
    EXPECT_EQ(adec_flow_allocated(), 1);
    a->monitor_count = 7;
    EXPECT_EQ(audio_loopback_stop(), 0) << log();
    EXPECT_EQ(a->monitor, 0);
    EXPECT_EQ(a->monitor_count, 0u);
    EXPECT_EQ(adec_flow_allocated(), 0);
    wait_output(AOUT_IDLE);
    a->state = AIN_IDLE;
    *audio_board_rec_play_flag() = 0;
  });
}

// The samples of a 16-bit WAV file (interleaved).
std::vector<int32_t> wav16(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int32_t> s;
  for (size_t p = 12; p + 8 <= b.size();) {
    const uint32_t len = b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | static_cast<uint32_t>(b[p + 7]) << 24;
    if (!std::memcmp(&b[p], "data", 4)) {
      for (size_t i = p + 8; i + 2 <= p + 8 + len && i + 2 <= b.size(); i += 2)
        s.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
      break;
    }
    p += 8 + len + (len & 1u);
  }
  return s;
}

// The microphone's samples reach the line out through the input task, its
// PCM ring and the output task while a recording runs: from the first
// monitored buffer on, every sample in place and nothing before it.
TEST(Loopback, TheMicrophoneIsHeardOnTheLineOutSampleForSample) {
  const std::string dir = audiotest::scratch_dir("loopback");
  const std::string wav = dir + "/mic.wav";
  // Two sweeps: no stretch of the input repeats, so the place found is
  // the only one.
  VTEST_ASSERT_TOOL_RUNS("sox", "sox",
                         "sox -n -r 48000 -c 2 -b 16 " + wav + " synth 1.5 sine 200-4000 sine 300-6000 gain -3");
  const std::vector<int32_t> mic = wav16(wav);
  ASSERT_GT(mic.size(), 100000u);
  constexpr size_t kFrame = 2 * 1024;  // samples of one stereo buffer
  audiorig::run_board(
      [&](audiorig::Board& b) {
        ASSERT_EQ(iav_buf_pool_init(2u << 20), 0);
        const uint32_t frame = audio_get_enc_frame_size(0x00);
        const uint32_t obj = iavobj_create(16 * frame, 16 * 32);
        ASSERT_NE(obj, 0u);
        aenc_setup_t rec{};
        rec.type = 0x00;
        rec.rate = 48000;
        rec.in_chmode = rec.capture_chmode = rec.enc_chmode = 2;
        rec.self_start = 1;
        rec.notify_interval = 1;
        rec.sample_bits = 16;
        rec.iav_obj = obj;
        ASSERT_EQ(iav_audio_enc_setup(&rec), 0);
        auto drain = [&] {
          while (iavobj_get_avail_desc_count(obj) > 0) iavobj_remove_next_frame(obj);
        };
        for (int t = 0; t < 50; ++t) {
          uint8_t a = 0;
          ain_get_state(&a);
          if (a == AIN_READY) break;
          dly_tsk(10);
        }
        *audio_board_rec_play_flag() = 1;
        aout_state_trace_clear();
        ASSERT_EQ(iav_audio_enc_start(), 0);
        dly_tsk(100);  // a few buffers captured before the monitor
        ASSERT_EQ(audio_loopback_start(), 0) << log();
        EXPECT_EQ(ain_ctx()->monitor, 1);
        for (int t = 0; t < 40; ++t) {
          dly_tsk(20);
          drain();
        }
        uint8_t o = 0;
        aout_get_state(&o);
        EXPECT_EQ(o, AOUT_RUN) << "the third buffer fed started the output";
        EXPECT_GE(ain_ctx()->monitor_count, 30u);
        EXPECT_EQ(audio_loopback_stop(), 0) << log();
        EXPECT_EQ(adec_flow_allocated(), 0);
        ASSERT_EQ(iav_audio_enc_stop(), 0);
        for (int t = 0; t < 30; ++t) {
          dly_tsk(20);
          drain();
        }
        EXPECT_EQ(aenc_ain_stop_release(), 0);
        iavobj_delete(obj);
        *audio_board_rec_play_flag() = 0;
        EXPECT_EQ(log().find("audio bypass send descriptor Error"), std::string::npos) << log();
        const std::vector<uint8_t> seen = states_seen();
        EXPECT_NE(std::find(seen.begin(), seen.end(), AOUT_RUN), seen.end());
        EXPECT_EQ(seen.back(), AOUT_IDLE);

        // Where the first monitored buffer of the microphone starts on the
        // line, and how far the two agree from there.
        const std::vector<int32_t>& line = b.dai->line_out();
        size_t at = 0, frame_no = 0, run = 0;
        for (size_t l = 0; l + kFrame <= line.size() && !run; l += 2) {
          for (size_t k = 0; (k + 1) * kFrame <= mic.size(); ++k) {
            if (!std::equal(mic.begin() + k * kFrame, mic.begin() + (k + 1) * kFrame, line.begin() + l)) continue;
            at = l;
            frame_no = k;
            while (at + run < line.size() && k * kFrame + run < mic.size() && line[at + run] == mic[k * kFrame + run])
              ++run;
            break;
          }
        }
        ASSERT_GT(run, 0u) << "no buffer of the microphone on the line out (" << line.size() << " samples)";
        EXPECT_GE(frame_no, 2u) << "the monitor began after the capture";
        EXPECT_GE(run, 30u * kFrame) << "from buffer " << frame_no << " at line sample " << at;
        for (size_t i = 0; i < at; ++i) ASSERT_EQ(line[i], 0) << "before the monitor, sample " << i;
      },
      [&](audiorig::Board& b) { ASSERT_TRUE(b.dai->load_microphone_wav(wav)); }, 60 * sim::kSec);
}

TEST(Loopback, ASoundThatDoesNotEndIsWaitedForBoundedly) {
  audiorig::run_board([](audiorig::Board&) {
    *audio_board_rec_play_flag() = 1;
    ain_ctx()->state = AIN_PROC;
    aout_set_sound_busy(1);
    const uint32_t t0 = ms_now();
    EXPECT_EQ(audio_loopback_start(), -1);
    EXPECT_LE(ms_now() - t0, AUDIO_LOOPBACK_PASSES * 2100u);
    EXPECT_NE(log().find("Beep is not complete !!"), std::string::npos);
    EXPECT_EQ(ain_ctx()->monitor, 0);
    EXPECT_EQ(adec_flow_allocated(), 0);
    aout_set_sound_busy(0);
    ain_ctx()->state = AIN_IDLE;
    *audio_board_rec_play_flag() = 0;
  });
}

}  // namespace
