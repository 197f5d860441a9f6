// H.264 playback through the IAV API on the DSP model: a player feeds an
// x264-made stream picture by picture into a decode object whose ring
// wraps many times (0x5002, then 0x5006 updates as the DSP releases
// bytes); the pictures shown have the MD5s of ffmpeg's framemd5; trick
// play, stops and the recorder helpers as the API defines them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dsp/dec_unit.h"
#include "sim/dsp/dsp.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mqueue.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/shell_out.h"

namespace {

// Plays an ffmpeg-made H.264 stream through the IAV decode API on the DSP model and compares the
// pictures shown with ffmpeg's own MD5s. fixture() makes the stream once, and ready() fails a test
// if that did not work. open_decoder() brings the DSP into decode mode with a fresh object, then
// the test alternates Feeder::fill(), which writes into the ring, with settle(), which gives the
// model time to consume. Notices, trick play and audio start are checked on the same loop; the
// tests at the end need no stream.
struct Fixture {
  std::vector<std::vector<uint8_t>> aus;  // access units, decode order
  std::vector<std::string> md5;           // ffmpeg's framemd5, display order
  std::string why;                        // how making it failed
};

// 60 pictures of 320x240 4:2:0 with B pictures, cut into access units.
const Fixture& fixture() {
  // A function-local static, so ffmpeg runs once for all tests of the process. The process id in
  // the file name keeps test processes running side by side from overwriting each other's stream.
  static Fixture f = [] {
    Fixture x;
    const std::string file = std::string(::testing::TempDir()) + "/iavdec_" + std::to_string(getpid()) + ".264";
    int rc = 0;
    vtest::run_noting("ffmpeg", "ffmpeg",
                      "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 60 -pix_fmt yuv420p "
                      "-c:v libx264 -bf 2 -g 24 -f h264 " +
                          file,
                      &x.why, &rc);
    if (rc != 0) return x;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> s{std::istreambuf_iterator<char>(in), {}};
    // The splitter is given one address per byte. The file is contiguous, so each byte's address
    // is simply its index.
    std::vector<uint32_t> addrs(s.size());
    for (size_t i = 0; i < s.size(); ++i) addrs[i] = uint32_t(i);
    std::vector<dsp::DecAccessUnit> us;
    dsp::dec_split_range(s, addrs, us);
    for (auto& u : us) x.aus.push_back(u.bytes);
    const std::string out =
        vtest::run_noting("ffmpeg", "ffmpeg", "ffmpeg -v error -i " + file + " -f framemd5 -", &x.why, &rc);
    size_t pos = 0;
    while (pos < out.size()) {
      const size_t eol = out.find('\n', pos);
      const std::string line = out.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
      // Lines starting with # are framemd5's header; in the others the MD5 is the last 32
      // characters.
      if (line.size() > 32 && line[0] != '#') x.md5.push_back(line.substr(line.size() - 32));
      // A last line without a newline sets pos to the end, which finishes the loop.
      pos = eol == std::string::npos ? out.size() : eol + 1;
    }
    std::remove(file.c_str());
    return x;
  }();
  return f;
}

// Adds a failure rather than skipping, so a machine without a working ffmpeg does not pass
// unnoticed. The counts are checked as well because the playing loops wait for exactly 60
// pictures.
bool ready() {
  if (!fixture().why.empty()) {
    ADD_FAILURE() << fixture().why;
    return false;
  }
  if (fixture().aus.size() != 60 || fixture().md5.size() != 60) {
    ADD_FAILURE() << "ffmpeg's stream gave " << fixture().aus.size() << " access units and " << fixture().md5.size()
                  << " picture MD5s, not 60";
    return false;
  }
  return true;
}

// An Annex B start code followed by the NAL header 0x0a, whose low five bits give type 10, end of
// sequence.
const std::vector<uint8_t> kEos = {0, 0, 0, 1, 0x0a};

std::vector<std::string> shown() {
  std::vector<std::string> s;
  for (const auto& r : iavrig::model().decoder().decode_log()) s.push_back(r.md5);
  return s;
}

// The player's side of the decode object.
struct Feeder {
  uint32_t id = 0;
  size_t next = 0;  // next access unit
  bool eos_written = false, started = false;
  size_t fed = 0;  // bytes written

  // Writes bytes after the write pointer (wrapping) and moves it.
  void put(const std::vector<uint8_t>& b) {
    // The write pointer names the last byte written and the limit is the last usable address, so
    // the pointer is advanced before each store, and from the limit it goes to the base. The
    // caller must have checked the free space.
    const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
    uint32_t p = get_bitsbuffer_wp(id);
    for (uint8_t v : b) {
      p = p == limit ? base : p + 1;
      *static_cast<uint8_t*>(dram_ptr(p)) = v;
    }
    // The object's write pointer moves once, after all bytes are in place, so it never covers
    // bytes that are not yet written.
    ASSERT_EQ(iavobj_update_bits_wp(id, uint32_t(b.size())), 0);
    fed += b.size();
  }
  // As many whole pictures as fit, announced to the DSP (0x5002 the first
  // time, 0x5006 after); the end-of-sequence NAL after the last.
  void fill(uint32_t first_display = 0) {
    const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
    const uint32_t wp0 = get_bitsbuffer_wp(id);
    // The address of the first new byte, taken before put() moves the pointer; the DSP is told to
    // read from here.
    const uint32_t start = wp0 == limit ? base : wp0 + 1;
    uint32_t pics = 0;
    // The 8 spare bytes are more than the 5 of the end-of-sequence NAL, so that NAL still has room
    // behind the last picture.
    while (next < fixture().aus.size() && iavobj_query_bits_space(id) >= fixture().aus[next].size() + 8) {
      put(fixture().aus[next++]);
      ++pics;
    }
    if (next == fixture().aus.size() && !eos_written && iavobj_query_bits_space(id) >= kEos.size()) {
      put(kEos);
      eos_written = true;
    }
    // An unmoved pointer means that nothing fitted or nothing is left, so no command is sent.
    if (get_bitsbuffer_wp(id) == wp0) return;
    if (!started) {
      dsp_h264_decode_rec r{};
      r.bits_fifo_start = start;
      r.bits_fifo_end = get_bitsbuffer_wp(id);
      r.num_pics = pics;
      r.first_frame_display = first_display;
      ASSERT_GE(iav_h264_decode(&r), 0);
      started = true;
    } else {
      // When the end-of-sequence NAL goes out alone, pics is 0 and the update is announced as one
      // picture.
      ASSERT_GE(iavobj_copy_bits(id, start, pics ? pics : 1), 0);
    }
  }
};

// Boots, enters DECODE_MODE and sets a decode object of bits bytes up.
void open_decoder(Feeder& f, uint32_t bits) {
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0) << iavrig::take();
  // Objects left by earlier tests are removed; a length of -1 marks an id without an object. This
  // comes before the pool check, since a pool used up by old objects could otherwise look like one
  // that was never set up.
  for (uint32_t id = 1; id <= 9; ++id)
    if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
  if (iav_buf_get_free_size() == 0) {
    ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
  }
  iav_dec_api_reset();
  f.id = iavobj_create(bits, 32 * 32);
  ASSERT_NE(f.id, 0u);
  dsp_h264_decode_setup_rec s{};
  s.obj_id1 = f.id;
  s.selector = 1;
  ASSERT_GE(iav_h264_decode_setup(&s), 0);
  // Gives the set-up command time to reach the DSP before the first picture is fed.
  iavrig::settle(40);
}

TEST(IavDecode, PlayedStreamShowsFfmpegsPicturesThroughAWrappingRing) {
  if (!ready()) return;
  iavrig::run({}, [] {
    Feeder f;
    // A small ring makes the stream wrap, and 16 KiB still meets the set-up's rule of a multiple
    // of 8 KiB.
    open_decoder(f, 16 * 1024);
    // A fatal assertion in a helper leaves only that helper, so the test has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
    // The bound of 600 rounds turns a stalled decoder into a failed comparison instead of an
    // endless loop.
    for (unsigned i = 0; i < 600 && shown().size() < 60; ++i) {
      f.fill();
      if (::testing::Test::HasFatalFailure()) return;
      iavrig::settle(17);
    }
    EXPECT_EQ(shown(), fixture().md5);
    EXPECT_GT(f.fed, 3u * 16 * 1024) << "the ring should wrap several times";
    size_t updates = 0;
    for (const auto& c : iavrig::model().command_log()) updates += c.code == 0x5006;
    EXPECT_GT(updates, 3u);
    EXPECT_EQ(iav_get_decode_count(), 60u);
    EXPECT_EQ(iav_get_decoded_pic_number(), 60);
    EXPECT_EQ(iavobj_check_undecoded_size(f.id), 0u) << "every byte the DSP took is released";
    // The pts starts at 0 and grows by 3003 per picture, so the 60th picture has 59 * 3003 =
    // 177177.
    EXPECT_EQ(iav_get_dec_pts(), int32_t(59 * 3003));
    EXPECT_EQ(iav_get_dec_state_locked(), 1u);
    // Stop keeping the last picture: DEC_H264DEC_IDLE_STATE, where a stop
    // other than mode 0 is refused.
    ASSERT_GE(iav_h264_decode_stop(1), 0);
    iavrig::settle(60);
    EXPECT_EQ(iav_get_dec_state_locked(), 2u);
    EXPECT_EQ(iav_h264_decode_stop(1), -1);
    ASSERT_GE(iav_h264_decode_stop(0), 0);
    iavrig::settle(60);
    EXPECT_EQ(iav_get_dec_state_locked(), 0u);
    EXPECT_EQ(iav_h264_decode_stop(0), -1) << "nothing to stop in DEC_IDLE_STATE";
  });
}

TEST(IavDecode, TrickPlayPausesStepsAndResumes) {
  if (!ready()) return;
  iavrig::run({}, [] {
    Feeder f;
    open_decoder(f, 64 * 1024);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(set_video_trick_play(PLAYBACK_PAUSE), -1) << "nothing playing yet";
    f.fill();
    // Lets some pictures be shown first, so that the pause falls in the middle of playback.
    iavrig::settle(17 * 8);
    iavrig::take();
    // Resume and step are accepted only while paused, so both are refused during normal playback.
    EXPECT_EQ(set_video_trick_play(PLAYBACK_RESUME), -1);
    EXPECT_TRUE(iavrig::has("ERR : PLAYBACK_RESUME command unsuitable"));
    EXPECT_EQ(set_video_trick_play(PLAYBACK_STEP), -1);
    EXPECT_TRUE(iavrig::has("ERR : PLAYBACK_STEP command unsuitable"));
    ASSERT_GE(set_video_trick_play(PLAYBACK_PAUSE), 0);
    EXPECT_EQ(iav_get_trick_play_state(), IAV_TRICK_PAUSED);
    EXPECT_EQ(set_video_trick_play(PLAYBACK_PAUSE), -1);
    EXPECT_TRUE(iavrig::has("ERR : PLAYBACK_PAUSE command unsuitable"));
    EXPECT_EQ(set_video_trick_play(5), -1);
    EXPECT_TRUE(iavrig::has("ERR : set_video_trick_play by wrong mode parameter"));
    // The count and pts at the pause are the baseline: the wait must leave both unchanged, and the
    // step must raise them by one picture and 3003.
    const size_t paused_at = shown().size();
    const int32_t pts = iav_get_dec_pts();
    iavrig::settle(200);
    EXPECT_EQ(shown().size(), paused_at) << "paused: nothing more shown";
    EXPECT_EQ(iav_get_dec_pts(), pts) << "paused: the pts stays";
    ASSERT_GE(set_video_trick_play(PLAYBACK_STEP), 0);
    iavrig::settle(60);
    EXPECT_EQ(shown().size(), paused_at + 1) << "one step, one picture";
    EXPECT_EQ(iav_get_dec_pts(), pts + 3003);
    EXPECT_EQ(iav_get_trick_play_state(), IAV_TRICK_PAUSED);
    ASSERT_GE(set_video_trick_play(PLAYBACK_RESUME), 0);
    for (unsigned i = 0; i < 300 && shown().size() < 60; ++i) {
      f.fill();
      iavrig::settle(17);
    }
    EXPECT_EQ(shown(), fixture().md5) << "every picture once, in order";
  });
}

// The player's notices: 0xa2000000 every 10 decoded pictures, 0xa2000050
// with the error status when decode errors appear.
TEST(IavDecode, DecodedPicturesAndErrorsAreAnnounced) {
  if (!ready()) return;
  iavrig::run({}, [] {
    Feeder f;
    open_decoder(f, 64 * 1024);
    if (::testing::Test::HasFatalFailure()) return;
    const ER_ID q = acre_mqueue(64);
    ASSERT_GT(q, 0);
    ASSERT_EQ(iavobj_set_frame_thresh(q, f.id, 10), 0);
    EXPECT_EQ(iavobj_set_mem_out_type(q, f.id, 3, 0), -1);
    // The fault is set 20 periods ahead of the current one so that it falls into playback. Its
    // 0x1c is the status that the notice must carry in p1.
    iavrig::model().inject(dsp::Fault::DecError, dsp::Trigger::at_period(iavrig::model().period_index() + 20), 0x1c, 3);
    for (unsigned i = 0; i < 300 && shown().size() < 60; ++i) {
      f.fill();
      iavrig::settle(17);
    }
    // The last notice may follow the last picture, so some time passes before the queue is
    // drained.
    iavrig::settle(40);
    unsigned frames = 0, errors = 0;
    uint32_t code, p1, p2;
    // The receive polls and returns nonzero on an empty queue, which ends the loop.
    while (prcv_mqueue(ID(q), &code, &p1, &p2) == 0) {
      if (code == 0xa2000000u) {
        ++frames;
        EXPECT_GE(p1, 10u);
      }
      if (code == 0xa2000050u) {
        ++errors;
        EXPECT_EQ(p1, 0x1cu);
      }
    }
    EXPECT_EQ(frames, 6u) << "60 pictures, a notice per 10";
    EXPECT_EQ(errors, 1u) << "the first error is announced, the next ones below ten more are not";
  });
}

// The player's end windows as ring positions: the end-of-stream window
// and the play-list end window each post their notice once, with the
// consumed position inside the window and the shown pts, when the DSP's
// consumption enters them; the ring passes them several times.
TEST(IavDecode, EndWindowsAreAnnouncedOnceWhenTheDecoderReachesThem) {
  if (!ready()) return;
  iavrig::run({}, [] {
    Feeder f;
    open_decoder(f, 16 * 1024);
    if (::testing::Test::HasFatalFailure()) return;
    const ER_ID q = acre_mqueue(64);
    ASSERT_GT(q, 0);
    // The stream has 60 pictures and never reaches a threshold of 1000, so no picture-count
    // notices mix with the window notices.
    ASSERT_EQ(iavobj_set_frame_thresh(q, f.id, 1000), 0);
    const uint32_t base = get_bitbuffer_base(f.id);
    // The two calls lay out their windows differently. The first spreads its size to both sides,
    // 6000 - 2000 to 6000 + 2000; the second starts 100 before its position and is 3000 long,
    // 11900 to 14900. Both lie inside the 16384 bytes of the ring, so neither wraps.
    ASSERT_EQ(iav_set_end_window(base + 6000, 2000, 1), 0);         // [base + 4000, base + 8000]
    ASSERT_EQ(iav_set_plist_end_window(base + 12000, 3000, 1), 0);  // [base + 11900, base + 14900]
    for (unsigned i = 0; i < 600 && shown().size() < 60; ++i) {
      f.fill();
      if (::testing::Test::HasFatalFailure()) return;
      iavrig::settle(17);
    }
    EXPECT_GT(f.fed, 3u * 16 * 1024);
    unsigned eos = 0, plist = 0;
    uint32_t code, p1, p2;
    while (prcv_mqueue(ID(q), &code, &p1, &p2) == 0) {
      if (code == 0xa2000022u) {
        ++eos;
        // The mask keeps the low 29 bits, so the positions compare equal whichever address segment
        // they are given in.
        EXPECT_GE(p1 & 0x1fffffffu, (base + 4000) & 0x1fffffffu);
        EXPECT_LE(p1 & 0x1fffffffu, (base + 8000) & 0x1fffffffu);
        EXPECT_EQ(p2 % 3003, 0u) << "the shown pts";
      }
      if (code == 0xa2000023u) {
        ++plist;
        EXPECT_GE(p1 & 0x1fffffffu, (base + 11900) & 0x1fffffffu);
        EXPECT_LE(p1 & 0x1fffffffu, (base + 14900) & 0x1fffffffu);
      }
    }
    EXPECT_EQ(eos, 1u) << "once, then disarmed";
    EXPECT_EQ(plist, 1u);
  });
}

uint32_t g_audio_starts = 0;
int32_t g_audio_pts = -1;
// Stores the pts at the moment of the call, so the test can tell which picture started the audio.
void play_audio_start() {
  ++g_audio_starts;
  g_audio_pts = iav_get_dec_pts();
}
uint32_t g_rec_audio_starts = 0;
void rec_audio_start() { ++g_rec_audio_starts; }

// The playback audio start fires once, when the picture of its pts is
// shown (within one frame); the recording hook is not called.
TEST(IavDecode, AudioStartsWithItsPicture) {
  if (!ready()) return;
  iavrig::run({}, [] {
    Feeder f;
    open_decoder(f, 64 * 1024);
    if (::testing::Test::HasFatalFailure()) return;
    g_audio_starts = 0;
    // No picture has a pts of -1, so a hook that never ran cannot pass for one that ran at picture
    // 0.
    g_audio_pts = -1;
    g_rec_audio_starts = 0;
    iav_set_audio_start_hooks(rec_audio_start, play_audio_start);
    // The start is 30 * 3003 - 1000 = 89090. Picture 29 has 87087, which is still before it, and
    // picture 30 has 90090, so the hook must fire at picture 30.
    ASSERT_EQ(iav_set_av_sync_start(30 * 3003 - 1000, 3003), 0);
    for (unsigned i = 0; i < 600 && shown().size() < 60; ++i) {
      f.fill();
      if (::testing::Test::HasFatalFailure()) return;
      iavrig::settle(17);
    }
    EXPECT_EQ(g_audio_starts, 1u);
    EXPECT_EQ(g_audio_pts, 30 * 3003) << "the first shown pts at or after the audio's start";
    EXPECT_EQ(g_rec_audio_starts, 0u) << "a playback trigger";
    // The hooks are kept outside the test, so they are removed to keep later playback from calling
    // them.
    iav_set_audio_start_hooks(nullptr, nullptr);
  });
}

TEST(IavDecode, SetUpChecksTheObjectAndTheMode) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
    }
    const uint32_t good = iavobj_create(16 * 1024, 32 * 32);
    const uint32_t odd = iavobj_create(12 * 1024, 32 * 32);
    ASSERT_NE(good, 0u);
    ASSERT_NE(odd, 0u);
    dsp_h264_decode_setup_rec s{};
    s.obj_id1 = good;
    s.selector = 1;
    // The same record is accepted further down once the mode has changed, so only the mode can be
    // the reason here.
    EXPECT_EQ(iav_h264_decode_setup(&s), -1) << "not in a decode mode";
    ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0);
    s.obj_id1 = odd;
    EXPECT_EQ(iav_h264_decode_setup(&s), -1) << "not a multiple of 8 KiB";
    s.obj_id1 = good;
    EXPECT_GE(iav_h264_decode_setup(&s), 0);
    EXPECT_EQ(iav_get_dec_obj(), good);
    // With selector 0 the second object is the FIFO (purpose 10).
    s.obj_id2 = odd;
    s.selector = 0;
    // The 12 KiB object refused above as first object is accepted as the second one.
    EXPECT_GE(iav_h264_decode_setup(&s), 0);
    EXPECT_EQ(iav_get_dec_obj2(), odd);
    EXPECT_GE(iavobj_query_bits_space(odd), 12u * 1024 - 4) << "a decode-side object";
    iavrig::settle(40);
    const uint8_t* blk = iavrig::model().last_block(0x1004);
    ASSERT_NE(blk, nullptr);
    // Bytes 4 to 7 of the set-up command carry the FIFO's base address without its upper three
    // bits.
    EXPECT_EQ(dsp::le32(blk + 4), get_bitbuffer_base(odd) & 0x1fffffffu);
    iavobj_delete(good);
    iavobj_delete(odd);
  });
}

TEST(IavDecodeHelpers, FrameRateCodes) {
  // Codes 0 to 7 and 16 to 23 are listed in full. The codes 8, 15, 24 and 255 lie outside these
  // two runs and give the fallback value 2.
  const struct {
    uint32_t code, value;
  } t[] = {{0, 2},  {1, 1},  {2, 2},  {3, 3},  {4, 3},  {5, 4},  {6, 4},  {7, 5},  {8, 2},  {15, 2},
           {16, 3}, {17, 2}, {18, 3}, {19, 4}, {20, 4}, {21, 5}, {22, 5}, {23, 6}, {24, 2}, {255, 2}};
  for (const auto& c : t) EXPECT_EQ(dsp_frame_rate_of(c.code), c.value) << "code " << c.code;
}

int g_starts = 0, g_stops = 0;
void hook_start() { ++g_starts; }
void hook_stop() { ++g_stops; }

TEST(IavDecodeHelpers, CaptureHookTable) {
  iav_dec_api_reset();
  g_starts = g_stops = 0;
  // Each function is followed by its enable flag. Of the first four entries three enable the start
  // and three the stop, so one run of each gives 3 and 3.
  const IAV_CAPTURE_HOOK h[5] = {{hook_start, 1, hook_stop, 1},
                                 {hook_start, 0, hook_stop, 1},
                                 {hook_start, 1, hook_stop, 0},
                                 {hook_start, 1, hook_stop, 1},
                                 {hook_start, 1, hook_stop, 1}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(iav_capture_hook_register(&h[i]), 0);
  EXPECT_EQ(iav_capture_hook_register(&h[4]), -1) << "four entries only";
  EXPECT_EQ(iav_capture_hook_run(1), 0);
  EXPECT_EQ(g_starts, 3);
  EXPECT_EQ(iav_capture_hook_run(2), 0);
  EXPECT_EQ(g_stops, 3);
  EXPECT_EQ(iav_capture_hook_run(3), -1);
  // This entry has the same contents as h[0], which is registered, and is still not found: entries
  // are matched by address, not by value.
  EXPECT_EQ(iav_capture_hook_unregister(&h[4]), -1) << "not registered";
  EXPECT_EQ(iav_capture_hook_unregister(&h[0]), 0);
  EXPECT_EQ(iav_capture_hook_register(&h[4]), 0) << "the freed entry is taken";
  // Empties the table before the local array h goes out of scope.
  iav_dec_api_reset();
}

TEST(IavDecodeHelpers, RescaleKeepsOnlyWholeWindows) {
  iavrig::run({}, [] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0);
    // A copy, not a reference, so it still holds the old record after the rescale call.
    const dsp_vout_video_setup_rec before = iav_vout_video_recs()[1];
    dsp_rescale_postproc_rec r{};
    r.vout0_flip = 1;
    r.vout0_rotate = 1;
    r.vout0_win_offset_x = 8;
    r.vout0_win_offset_y = 4;
    r.vout0_win_width = 320;
    r.vout0_win_height = 240;
    r.vout1_win_width = 720;
    r.vout1_win_height = 0;  // not a window: channel 1 keeps its record
    EXPECT_GE(iav_rescale_postproc(&r), 0);
    const dsp_vout_video_setup_rec v0 = iav_vout_video_recs()[0];
    const dsp_vout_video_setup_rec v1 = iav_vout_video_recs()[1];
    EXPECT_EQ(v0.flip, 1);
    EXPECT_EQ(v0.rotate, 1);
    EXPECT_EQ(v0.win_offset_x, 8);
    EXPECT_EQ(v0.win_offset_y, 4);
    EXPECT_EQ(v0.win_width, 320);
    EXPECT_EQ(v0.win_height, 240);
    // Compares the whole record, so a change to a field that the test does not name would show
    // too.
    EXPECT_EQ(std::memcmp(&v1, &before, sizeof v1), 0);
  });
}

}  // namespace
