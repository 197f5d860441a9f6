// The Recorder Mux Manager: the round of one message over the handler
// slots, the release of the frames every muxer took (with a scripted fake
// muxer reached through the format framework), fatal results, the split
// of the secondary stream, the exit, the slots and the recorder flags.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "tests/mw/mw_rig.h"
#include "tests/mw/recorder/rec_rig.h"

using namespace recrig;

namespace {

// The fake muxer's script per movie record: video frames it marks from the
// head, audio frames it takes, and its result.
struct Script {
  uint32_t mark_video = 0;
  uint32_t take_audio = 0;
  int result = 0;
  int calls = 0;
  uint32_t take_track = 0;  // frames of its first extra track
};
Script g_script[3];
fmt_movie_t* g_records[3];

int fake_process(FMT_CONTEXT* h, uint32_t mode, mw_arg, mw_arg) {
  auto* m = static_cast<fmt_movie_t*>(h->media);
  int i = 0;
  while (i < 3 && g_records[i] != m) ++i;
  if (i == 3 || mode != FMT_OP_FORWARD) return -1;
  Script& s = g_script[i];
  ++s.calls;
  for (uint32_t n = 1; n <= s.mark_video && m->video_obj != 0; ++n) {
    const uint32_t d = iavobj_peek_next_frame(m->video_obj, n);
    const uint32_t mark = REC_FRAME_TAKEN;
    std::memcpy(static_cast<uint8_t*>(dram_ptr(d)) + 4, &mark, 4);
  }
  m->acount += s.take_audio;
  if (m->misc_count > 0) m->misc[0].taken = static_cast<uint16_t>(m->misc[0].taken + s.take_track);
  s.mark_video = s.take_audio = s.take_track = 0;
  return s.result;
}
int zero() { return 0; }
const FMT_DESC kFakeMuxer = {zero, zero, zero, nullptr, nullptr, nullptr, zero, nullptr, nullptr, fake_process};

// An object with n frames of 100 bytes.
uint32_t object_with(uint8_t purpose, uint32_t n) {
  const uint32_t id = iavobj_create(64 * 1024, 64 * 32);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(iavobj_set_purpose(purpose, id), 0);
  const uint32_t base = get_bitbuffer_base(id);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t d[8] = {i + 1, 3003 * i, (base + 100 * i) & 0x1fffffffu, 100u << 8 | 3u, 0, 0, 0, 0};
    EXPECT_EQ(iavobj_put_desc(id, d), 0);
  }
  return id;
}

uint32_t frames(uint32_t id) { return static_cast<uint32_t>(iavobj_get_avail_desc_count(id)); }

struct MuxRig {
  mmgr_pool_t* pool = nullptr;
  mmgr_ctx_t* ctx[3] = {};
  FMT_CONTEXT inst[3] = {};
  uint32_t video = 0, audio = 0;
};

// A pipeline of the fake kind whose handler runs the context's muxer, and
// movie contexts with records that share one audio object.
void setup(MuxRig* s, int contexts, bool third_without_audio = false) {
  for (auto& g : g_script) g = Script{};
  T_RMPL rm{};
  if (ref_mpl(2, &rm) != E_OK) {
    static const T_CMPL c{TA_NULL, 256u << 10, nullptr};
    ASSERT_EQ(cre_mpl(2, &c), E_OK);
  }
  iavobj_reset();
  ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
  ASSERT_EQ(register_fake(0), 0);
  ASSERT_EQ(create_pipe(0), 1);
  fake(0).on_mux = [](uint32_t code, uint32_t, void* p) {
    auto* slot = static_cast<mmgr_slot_t*>(p);
    fake(0).calls.push_back({code, slot->ctx->slot, 0});
    if (code != IAV_MSG_VIDEO_READY) return 0;
    return slot->ctx->fmt->process(slot->ctx->inst, FMT_OP_FORWARD, 0, 0);
  };
  s->pool = mmgr_pool_create(10, 3, 2, 1);
  ASSERT_NE(s->pool, nullptr);
  s->video = object_with(1, 5);
  s->audio = object_with(2, 12);
  for (int i = 0; i < contexts; ++i) {
    int32_t slot = 99;
    s->ctx[i] = mw_mmgr_get_context(s->pool, 1, 0, &slot);
    ASSERT_NE(s->ctx[i], nullptr);
    EXPECT_EQ(slot, i);
    auto* m = static_cast<fmt_movie_t*>(s->ctx[i]->priv);
    EXPECT_EQ(m->kind, MMGR_CTX_MOVIE);
    EXPECT_EQ(m->check, FMT_MOVIE_CHECK);
    g_records[i] = m;
    m->video_obj = i == 0 ? s->video : 0;
    m->audio_obj = third_without_audio && i == 2 ? 0 : s->audio;
    m->acount = 0;
    s->ctx[i]->role = static_cast<uint32_t>(i);
    s->ctx[i]->fmt = &kFakeMuxer;
    s->inst[i] = {MMGR_CTX_MOVIE, m, nullptr};
    s->ctx[i]->inst = &s->inst[i];
  }
}

void round(uint32_t code = IAV_MSG_VIDEO_READY, uint32_t param = 3) {
  ASSERT_EQ(mw_mmgr_post(code, param, 0), 0);
  settle(2);
}

}  // namespace

// Marked video frames leave the head of the video object; audio frames
// leave the shared object only once every stream has written them (the
// smallest count), and each stream's count drops by what was removed.
TEST(RecMmgr, FramesAreReleasedOnlyWhenEveryMuxerTookThem) {
  run([&] {
    MuxRig s;
    setup(&s, 2);
    g_script[0] = {3, 10, 0, 0};
    g_script[1] = {0, 7, 0, 0};
    round();
    EXPECT_EQ(g_script[0].calls, 1);
    EXPECT_EQ(g_script[1].calls, 1);
    EXPECT_EQ(frames(s.video), 2u) << "the three marked frames";
    EXPECT_EQ(frames(s.audio), 5u) << "twelve less the seven both wrote";
    const auto consumed = [&](int i) { return g_records[i]->acount - s.ctx[i]->word; };
    EXPECT_EQ(consumed(0), 3u);
    EXPECT_EQ(consumed(1), 0u);
    // The head frame left is not marked: its time-stamp word is its own.
    const uint32_t d = iavobj_peek_next_frame(s.video, 1);
    uint32_t w[4];
    std::memcpy(w, dram_ptr(d), sizeof w);
    EXPECT_EQ(w[0], 4u);
    EXPECT_NE(w[1], REC_FRAME_TAKEN);
    // The secondary catches up: three more go.
    g_script[1] = {0, 3, 0, 0};
    round();
    EXPECT_EQ(frames(s.audio), 2u);
    EXPECT_EQ(consumed(0), 0u);
    EXPECT_EQ(consumed(1), 0u);
    // A marked frame behind an unmarked head stays.
    const uint32_t d2 = iavobj_peek_next_frame(s.video, 2);
    const uint32_t mark = REC_FRAME_TAKEN;
    std::memcpy(static_cast<uint8_t*>(dram_ptr(d2)) + 4, &mark, 4);
    round();
    EXPECT_EQ(frames(s.video), 2u);
  });
}

// A movie context without audio does not hold back the audio of the
// others.
TEST(RecMmgr, AContextWithoutAudioDoesNotHoldBackTheRelease) {
  run([&] {
    MuxRig s;
    setup(&s, 3, true);
    g_script[0] = {0, 4, 0, 0};
    g_script[1] = {0, 6, 0, 0};
    round();
    EXPECT_EQ(frames(s.audio), 8u);
  });
}

// Extra-track frames leave their object once every stream that writes the
// track took them, whatever other contexts follow: a context without
// tracks in a later slot (a thumbnail movie, a stream without the track)
// holds nothing back, and a track two streams share goes by the smaller
// count.
TEST(RecMmgr, ExtraTrackFramesAreReleasedByTheStreamsThatWriteThem) {
  struct Case {
    const char* what;
    uint32_t took[3];    // frames of the track each context took (first round)
    bool has_track[3];   // whether the context writes the track
    uint32_t left;       // frames left in the track's object
    uint32_t counts[3];  // the contexts' counts afterwards
  };
  const Case cases[] = {
      {"the primary alone, a context without tracks after it", {4, 0, 0}, {true, false, false}, 2, {0, 0, 0}},
      {"two streams share the track", {5, 3, 0}, {true, true, false}, 3, {2, 0, 0}},
      {"the track in the last context only", {0, 0, 6}, {false, false, true}, 0, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    run([&] {
      MuxRig s;
      setup(&s, 3);
      const uint32_t track = object_with(3, 6);
      for (int i = 0; i < 3; ++i) {
        fmt_movie_t* m = g_records[i];
        m->misc_count = k.has_track[i] ? 1 : 0;
        m->misc[0] = fmt_misc_track_t{};
        if (k.has_track[i]) m->misc[0].obj = track;
        g_script[i].take_track = k.took[i];
      }
      round();
      EXPECT_EQ(frames(track), k.left);
      for (int i = 0; i < 3; ++i)
        if (k.has_track[i]) {
          EXPECT_EQ(g_records[i]->misc[0].taken, k.counts[i]) << "context " << i;
        }
    });
  }
}

// A result with 0x80 stops the round: later slots do not see the message,
// nothing is released, the three messages are posted once.
TEST(RecMmgr, AFatalResultStopsTheRoundAndReleasesNothing) {
  run([&] {
    MuxRig s;
    setup(&s, 2);
    g_script[0] = {2, 5, 0x83, 0};
    g_script[1] = {0, 5, 0, 0};
    round();
    EXPECT_EQ(g_script[0].calls, 1);
    EXPECT_EQ(g_script[1].calls, 0);
    EXPECT_EQ(frames(s.video), 5u);
    EXPECT_EQ(frames(s.audio), 12u);
    settle(5);
    EXPECT_EQ(count(REC_EVT_MUX_IDLE), 1);
    EXPECT_EQ(count(REC_ERR_RESOURCE), 1);
    EXPECT_NE(log().find("!!! MMGR TASK: Error 83 detected on context 0"), std::string::npos);
  });
}

// A primary split (result 1) makes the secondary stream split at its next
// IDR picture; the exit message reaches every handler and ends the task.
TEST(RecMmgr, ASplitReachesTheSecondaryAndTheExitEveryHandler) {
  run([&] {
    MuxRig s;
    setup(&s, 3);
    for (fmt_movie_t* m : g_records) m->max_vcfno = 1000;
    g_script[0].result = 1;
    round();
    EXPECT_EQ(g_records[0]->max_vcfno, 1000u);
    EXPECT_EQ(g_records[1]->max_vcfno, 0u);
    EXPECT_EQ(g_records[2]->max_vcfno, 1000u) << "the thumbnail movie is no secondary stream";
    fake(0).calls.clear();
    round(RMSG_MMGR_EXIT, 0);
    int exits = 0;
    for (const auto& c : fake(0).calls) exits += c.code == RMSG_MMGR_EXIT;
    EXPECT_EQ(exits, 3);
    T_RTSK r{};
    ASSERT_EQ(ref_tsk(mmgr_info.task, &r), E_OK);
    EXPECT_EQ(r.tskstat, static_cast<STAT>(TTS_DMT));
  });
}

// Slots, contexts and flags at their limits.
TEST(RecMmgr, SlotsContextsAndFlagsAtTheirLimits) {
  run([&] {
    dly_tsk(1);
    T_RTSK r{};
    ASSERT_EQ(ref_tsk(mmgr_info.task, &r), E_OK);
    EXPECT_EQ(r.tskpri, static_cast<PRI>(MMGR_PRI_RUN));
    mmgr_pool_t* pool = mmgr_pool_create(10, 2, 2, 1);
    ASSERT_NE(pool, nullptr);
    mmgr_ctx_t dummy{};
    for (int i = 0; i < 7; ++i) ASSERT_EQ(mw_mmgr_mark(1, 0, &dummy), i);
    int32_t slot = 5;
    mmgr_ctx_t* c = mw_mmgr_get_context(pool, 1, 0, &slot);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(slot, 7);
    // The ninth: no slot; the context and its record are given back.
    EXPECT_EQ(mw_mmgr_get_context(pool, 1, 0, &slot), nullptr);
    EXPECT_EQ(slot, -1);
    EXPECT_NE(log().find("mw_mmgr_mark: too many instances"), std::string::npos);
    EXPECT_EQ(pool->movie_used[1], 0);
    EXPECT_EQ(pool->ctx[1].used, 0);
    EXPECT_EQ(rel_movie_context(pool, c), 0);
    EXPECT_EQ(pool->movie_used[0], 0);
    EXPECT_EQ(rel_image_context(pool, &pool->ctx[0]), -1);
    EXPECT_EQ(mw_mmgr_unmark(8), -1);
    EXPECT_NE(log().find("mw_mmgr_unmark: the id is incorrect."), std::string::npos);
    for (int bad : {-1, 8}) {
      EXPECT_EQ(recorder_set_flags(1, bad), -1);
      EXPECT_EQ(recorder_ref_flags(1, bad), -1);
      EXPECT_EQ(recorder_wait_flags(1, 10, bad), -1);
    }
    EXPECT_NE(log().find("mmgr quene id -1 is invalid"), std::string::npos);
    // Idle bits start set; a wait clears them, a second one times out.
    EXPECT_EQ(recorder_ref_flags(MMGR_FLG_IDLE, 3), 0);
    EXPECT_EQ(recorder_wait_flags(MMGR_FLG_IDLE, 100, 3), 0);
    EXPECT_EQ(recorder_ref_flags(MMGR_FLG_IDLE, 3), -1);
    const uint64_t t0 = mwrig::now_ms();
    EXPECT_EQ(recorder_wait_flags(MMGR_FLG_IDLE, 100, 3), 0);
    EXPECT_GE(mwrig::now_ms() - t0, 100u);
    EXPECT_NE(log().find("recorder_wait_flags: timeout waiting 8 id 3"), std::string::npos);
    // The poll is bounded.
    EXPECT_EQ(recorder_mmgr_poll_flags(MMGR_FLG_OPENED, 2, 50), -1);
    EXPECT_NE(log().find("recorder_mmgr_poll_flags: timeout waiting 400 id 2"), std::string::npos);
    recorder_set_flags(MMGR_FLG_OPENED, 2);
    EXPECT_EQ(recorder_mmgr_poll_flags(MMGR_FLG_OPENED, 2, 50), 0);
    recorder_set_flags(MMGR_FLG_IDLE, 3);
    EXPECT_EQ(recorder_wait_all_flags(), 0);
    EXPECT_EQ(recorder_ref_flags(MMGR_FLG_IDLE, 0), 0);
  });
}

// A flag that cannot be read is never taken for set.
TEST(RecMmgr, AnUnreadableFlagIsNotSet) {
  run_bare([&] {
    rec_module_reset();
    EXPECT_EQ(recorder_ref_flags(MMGR_FLG_IDLE, 0), -1);
    EXPECT_NE(log().find("recorder_ref_flags: can't reference flag."), std::string::npos);
  });
}
