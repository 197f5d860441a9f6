// The Recorder Mux Manager and the recorder flags.
#include "src/mw/recorder/core/rec_mmgr.h"

#include <cstring>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_kind.h"

// Takes messages from one queue, offers each to the mux handlers of the slots in use, and
// afterwards removes the frames the muxers have finished with from the coded-data objects. A pool
// supplies a context with its movie or image record, and marking ties that context to a slot,
// which is how the task finds it. The slot number also shifts the recorder flags, so a single
// event flag serves the whole table. Queue, flag, table and task come from mw_mmgr_init, which
// must therefore run before anything is marked or posted.
mmgr_info_t mmgr_info;
// A second copy of the queue id for code that names the queue directly, such as the audio object's
// notices. It is set and reset together with mmgr_info.queue.
int16_t mmgr_queue;

namespace {

alignas(8) uint8_t mmgr_stack[MMGR_STACK];

// Predeclared helpers.
bool slot_ok(int slot);                    // 0..7, else the message and 0xba003005
uint32_t desc_word(uint32_t desc, int w);  // a word of a frame descriptor
void set_desc_word(uint32_t desc, int w, uint32_t v);
void remove_frames(uint32_t obj, uint32_t n);
void release_taken_frames();  // step 4..6 of a round

bool slot_ok(int slot) {
  // The check also keeps the shift by the slot number in the flag functions within range.
  if (slot >= 0 && slot < static_cast<int>(MMGR_SLOTS)) return true;
  printk("mmgr quene id %d is invalid", slot);
  mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
  return false;
}

uint32_t desc_word(uint32_t desc, int w) {
  uint32_t v = 0;
  // desc is a DRAM address that dram_ptr has to translate first. Word w lies at byte 4 * w, so
  // word 1, the time stamp, is at byte 4.
  std::memcpy(&v, static_cast<const uint8_t*>(dram_ptr(desc)) + 4 * w, 4);
  return v;
}

void set_desc_word(uint32_t desc, int w, uint32_t v) {
  std::memcpy(static_cast<uint8_t*>(dram_ptr(desc)) + 4 * w, &v, 4);
}

// The first n frames of an object. The muxers' consumed mark in the time
// stamp word goes with each: the ring hands the descriptor out again, and
// a writer that leaves that word alone (the audio encoder) would otherwise
// give the next lap a frame that looks consumed.
void remove_frames(uint32_t obj, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // The index stays 1 because each removal makes the next frame the head.
    const uint32_t d = iavobj_peek_next_frame(obj, 1);
    // The mark has to go before the removal, since the writer may reuse the descriptor as soon as
    // the ring has it back.
    if (d != IAVOBJ_PEEK_REFUSED && d != 0 && desc_word(d, 1) == REC_FRAME_TAKEN) set_desc_word(d, 1, 0);
    if (iavobj_remove_next_frame(obj) != 0) break;
  }
}

// Frames of a video object the muxers marked as taken, from its head.
void remove_marked_video(uint32_t obj) {
  while (iavobj_get_avail_desc_count(obj) > 0) {
    const uint32_t d = iavobj_peek_next_frame(obj, 1);
    // Stops at the first frame not yet taken: a marked frame behind it waits for a later round, as
    // frames can leave only from the head.
    if (d == IAVOBJ_PEEK_REFUSED || desc_word(d, 1) != REC_FRAME_TAKEN) break;
    set_desc_word(d, 1, 0);
    if (iavobj_remove_next_frame(obj) != 0) break;
  }
}

// Audio frames a movie context's muxer took since the last release (its
// audio count restarts at 0 with each new file).
uint32_t audio_consumed(mmgr_ctx_t* ctx, const fmt_movie_t* m) {
  // A count below the released one means a new file began: with word 100 and acount 3, word drops
  // to 0 and the 3 frames count as new.
  if (m->acount < ctx->word) ctx->word = 0;
  // With carry 5, acount 40 and word 30, the result is 15 frames taken and not yet released.
  return ctx->carry + m->acount - ctx->word;
}

// n released audio frames: first those a file closed at a split took.
void audio_released(mmgr_ctx_t* ctx, uint32_t n) {
  // Releasing 8 frames with a carry of 5 empties the carry and advances word by the other 3, so
  // audio_consumed falls by exactly 8.
  const uint32_t from_carry = n < ctx->carry ? n : ctx->carry;
  ctx->carry -= from_carry;
  ctx->word += n - from_carry;
}

// Works in two passes: the first collects what each context took, the second removes frames from
// shared objects and corrects the counts. Nothing shared by count may leave before the first pass
// has seen every slot, or a slower movie would lose frames it still has to write.
void release_taken_frames() {
  bool video_done = false, have_audio = false;
  // The start value doubles as "no movie reported a count", which the test before the removal
  // relies on.
  uint32_t audio_obj = 0, audio_min = MMGR_NO_AUDIO_MIN;
  // The extra-track objects of the round, each with the smallest count the
  // streams that write it took (a stream without that track, such as a
  // thumbnail movie or a secondary stream, holds nothing back).
  constexpr uint32_t kTracks = 2 * FMT_MOVIE_MISC_MAX;
  uint32_t track_obj[kTracks] = {};
  uint32_t track_min[kTracks] = {};
  uint32_t tracks = 0;
  for (uint32_t s = 0; s < MMGR_SLOTS; ++s) {
    mmgr_slot_t& slot = mmgr_info.slots[s];
    if (!slot.used || slot.ctx == nullptr || slot.ctx->priv == nullptr) continue;
    mmgr_ctx_t* ctx = slot.ctx;
    if (ctx->type == MMGR_CTX_IMAGE) {
      auto* img = static_cast<mmgr_image_ctx_t*>(ctx->priv);
      remove_frames(img->iav_obj, img->consumed);
      // Zeroed once the frames are gone, otherwise the next round would remove the same number
      // again.
      img->consumed = 0;
    } else if (ctx->type == MMGR_CTX_SOUND) {
      auto* snd = static_cast<fmt_sound_t*>(ctx->priv);
      remove_frames(snd->iav_obj, snd->consumed);
      snd->consumed = 0;
    } else if (ctx->type == MMGR_CTX_MOVIE) {
      auto* m = static_cast<fmt_movie_t*>(ctx->priv);
      if (m->video_obj != 0 && !video_done) {
        // Video progress is marked in the descriptors rather than counted per movie, so one pass
        // covers the movies that share the object.
        remove_marked_video(m->video_obj);
        video_done = true;
      }
      if (m->audio_obj != 0) {
        have_audio = true;
        audio_obj = m->audio_obj;
        const uint32_t took = audio_consumed(ctx, m);
        // The slowest movie decides: if one took 12 frames and another 9, only 9 are removed and
        // the first keeps 3 on its account.
        if (took < audio_min) audio_min = took;
      }
      const uint32_t n = m->misc_count < FMT_MOVIE_MISC_MAX ? static_cast<uint32_t>(m->misc_count)
                                                            : static_cast<uint32_t>(FMT_MOVIE_MISC_MAX);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t obj = m->misc[k].obj;
        if (obj == 0) continue;
        uint32_t t = 0;
        while (t < tracks && track_obj[t] != obj) ++t;
        // The first stream that names an object opens its entry; later streams with the same
        // object only lower the minimum.
        if (t == tracks) {
          if (tracks == kTracks) continue;
          track_obj[tracks] = obj;
          track_min[tracks++] = MMGR_NO_AUDIO_MIN;
        }
        if (m->misc[k].taken < track_min[t]) track_min[t] = m->misc[k].taken;
      }
    }
  }
  auto each_movie = [](auto fn) {
    for (uint32_t s = 0; s < MMGR_SLOTS; ++s) {
      mmgr_slot_t& slot = mmgr_info.slots[s];
      if (slot.used && slot.ctx != nullptr && slot.ctx->type == MMGR_CTX_MOVIE && slot.ctx->priv != nullptr)
        fn(slot.ctx, static_cast<fmt_movie_t*>(slot.ctx->priv));
    }
  };
  // A minimum of 0 means some movie has taken nothing new, so the audio stays for all of them.
  if (have_audio && audio_min != MMGR_NO_AUDIO_MIN && audio_min != 0) {
    remove_frames(audio_obj, audio_min);
    // Every movie with audio is credited with the same number, because the frames left the object
    // for all of them at once.
    each_movie([&](mmgr_ctx_t* ctx, fmt_movie_t* m) {
      if (m->audio_obj != 0) audio_released(ctx, audio_min);
    });
  }
  for (uint32_t t = 0; t < tracks; ++t) {
    const uint32_t m = track_min[t];
    if (m == MMGR_NO_AUDIO_MIN || m == 0) continue;
    remove_frames(track_obj[t], m);
    // Streams that took 6 and 4 frames of a track release 4 and are left with 2 and 0, so the
    // counts stay relative to the object's new head.
    each_movie([&](mmgr_ctx_t*, fmt_movie_t* mv) {
      for (uint32_t k = 0; k < mv->misc_count && k < FMT_MOVIE_MISC_MAX; ++k)
        if (mv->misc[k].obj == track_obj[t]) mv->misc[k].taken = static_cast<uint16_t>(mv->misc[k].taken - m);
    });
  }
}

}  // namespace

int mw_mmgr_init() {
  std::memset(mmgr_stack, 0, sizeof mmgr_stack);
  std::memset(&mmgr_info, 0, sizeof mmgr_info);
  const ER_ID q = acre_mqueue(MMGR_QUEUE_SIZE);
  if (q <= 0) {
    printk("mw_mmgr_init: can't create queue");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
    return -1;
  }
  mmgr_info.queue = static_cast<int16_t>(q);
  mmgr_queue = mmgr_info.queue;
  // The pattern starts with bits 0 to 7 set, so a wait for flag value 1 on any of the slots 0 to 7
  // passes before the first recording.
  const T_CFLG cflg = {TA_WMUL, 0xff};
  const ER_ID flg = acre_flg(&cflg);
  if (flg <= 0) {
    printk("mw_recorder_init: can't create event flags");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
    return -1;
  }
  mmgr_info.flag = static_cast<int16_t>(flg);
  mmgr_info.slot_count = MMGR_SLOTS;
  mmgr_info.slots = static_cast<mmgr_slot_t*>(rec_alloc(MMGR_SLOTS * sizeof(mmgr_slot_t), nullptr));
  if (mmgr_info.slots == nullptr) {
    printk("mw_mmgr_init: allocating context of mmgr failed");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
    return -1;
  }
  // TA_ACT starts the task on creation, so its queue, the flag and the slot table must already
  // exist; this step has to stay last.
  const T_CTSK ctsk = {TA_HLNG | TA_ACT,  0,         reinterpret_cast<FP>(&mmgr_task), MMGR_PRI_CREATE,
                       sizeof mmgr_stack, mmgr_stack};
  const ER_ID tsk = acre_tsk(&ctsk);
  if (tsk <= 0) {
    printk("mw_mmgr_init: can't create task");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
    return -1;
  }
  mmgr_info.task = static_cast<int16_t>(tsk);
  task_set_name(tsk, "Recorder Mux Manager");
  return 0;
}

int mw_mmgr_post(uint32_t code, uint32_t param, uint32_t param2) {
  if (mmgr_info.queue <= 0) return -1;
  // In interrupt context the caller may not block, so the polling interrupt form is used and a
  // full queue gives -1.
  if (sns_ctx()) return ipsnd_mqueue(mmgr_info.queue, code, param, param2) == E_OK ? 0 : -1;
  ID self = 0;
  // The manager is the reader of this queue. A blocking send from its own task to a full queue
  // would wait for itself, so here too the post fails instead.
  if (get_tid(&self) == E_OK && self == mmgr_info.task) {
    return psnd_mqueue(mmgr_info.queue, code, param, param2) == E_OK ? 0 : -1;
  }
  return snd_mqueue(mmgr_info.queue, code, param, param2) == E_OK ? 0 : -1;
}

// Claims the lowest free slot and returns its number, which the caller needs for the flags and for
// mw_mmgr_unmark. A null context is accepted and recorded with index 0; the release pass skips
// such a slot.
int mw_mmgr_mark(uint8_t pipe_id, uint8_t handle, mmgr_ctx_t* ctx) {
  for (uint32_t s = 0; mmgr_info.slots != nullptr && s < MMGR_SLOTS; ++s) {
    mmgr_slot_t& slot = mmgr_info.slots[s];
    if (slot.used) continue;
    slot.used = 1;
    slot.pipe_id = pipe_id;
    slot.handle = handle;
    slot.ctx_index = ctx != nullptr ? ctx->priv_index : 0;
    slot.ctx = ctx;
    return static_cast<int>(s);
  }
  printk("mw_mmgr_mark: too many instances");
  mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
  return -1;
}

int mw_mmgr_unmark(int slot) {
  if (slot < 0 || slot >= static_cast<int>(MMGR_SLOTS) || mmgr_info.slots == nullptr) {
    printk("mw_mmgr_unmark: the id is incorrect.");
    mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
    return -1;
  }
  mmgr_slot_t& s = mmgr_info.slots[slot];
  // pipe_id and handle keep their old values, so a slot's fields mean something only while used is
  // set.
  s.used = 0;
  s.ctx_index = 0;
  s.ctx = nullptr;
  return 0;
}

int recorder_set_flags(uint32_t bits, int slot) {
  if (!slot_ok(slot)) return -1;
  // The slot moves the bits up: flag value 1 for slot 3 sets 0x8.
  if (mmgr_info.flag > 0) set_flg(mmgr_info.flag, bits << slot);
  return 0;
}

int recorder_clr_flags(uint32_t bits, int slot) {
  if (!slot_ok(slot)) return -1;
  // The inverted mask names the bits to keep, so the flags of other slots and the slot's other
  // flags survive.
  if (mmgr_info.flag > 0) clr_flg(mmgr_info.flag, ~(bits << slot));
  return 0;
}

// Tests without waiting and without consuming. With several bits given, all of them must be set
// for 0.
int recorder_ref_flags(uint32_t bits, int slot) {
  if (!slot_ok(slot)) return -1;
  T_RFLG r{};
  if (mmgr_info.flag <= 0 || ref_flg(mmgr_info.flag, &r) != E_OK) {
    // An unreadable flag is not "set": the caller must not go on as if it were.
    printk("recorder_ref_flags: can't reference flag.");
    return -1;
  }
  const uint32_t mask = bits << slot;
  return (r.flgptn & mask) == mask ? 0 : -1;
}

// Returns 0 after a time-out as well; -1 means an invalid slot only. recorder_mmgr_poll_flags is
// the variant that reports a time-out.
int recorder_wait_flags(uint32_t bits, int32_t timeout, int slot) {
  if (!slot_ok(slot)) return -1;
  if (mmgr_info.flag <= 0) return 0;
  const uint32_t mask = bits << slot;
  FLGPTN ptn = 0;
  if (twai_flg(mmgr_info.flag, mask, TWF_ANDW, &ptn, timeout) != E_OK) {
    printk("recorder_wait_flags: timeout waiting %x id %d", static_cast<unsigned>(mask), slot);
  }
  // The wait consumes its bits, so a caller that wants other waiters to see them has to set them
  // again, as recorder_wait_all_flags does.
  clr_flg(mmgr_info.flag, ~mask);
  return 0;
}

// Looks at the flag instead of waiting on it, so the bits stay set for others. A time-out of 0
// gives one look, 3 gives four looks with three delays between them, and a negative value waits
// without limit.
int recorder_mmgr_poll_flags(uint32_t bits, int slot, int32_t timeout) {
  if (!slot_ok(slot)) return -1;
  const uint32_t mask = bits << slot;
  for (int32_t waited = 0;; ++waited) {
    T_RFLG r{};
    if (mmgr_info.flag <= 0 || ref_flg(mmgr_info.flag, &r) != E_OK) {
      printk(" recorder_mmgr_poll_flags: can't reference flag.");
    } else if ((r.flgptn & mask) == mask) {
      return 0;
    }
    if (timeout >= 0 && waited >= timeout) break;
    dly_tsk(1);
  }
  printk("recorder_mmgr_poll_flags: timeout waiting %x id %d", static_cast<unsigned>(mask), slot);
  return -1;
}

int recorder_wait_all_flags() {
  for (int s = 0; s < static_cast<int>(MMGR_SLOTS); ++s) {
    recorder_wait_flags(MMGR_FLG_IDLE, rec_module.mux_timeout, s);
    // Restores the idle bit the wait has just cleared; without it the next wait on the slot would
    // run into its time-out.
    recorder_set_flags(MMGR_FLG_IDLE, s);
  }
  return 0;
}

mmgr_pool_t* mmgr_pool_create(uint8_t ctx_count, uint8_t movie_count, uint8_t image_count, uint8_t sound_count) {
  auto* p = static_cast<mmgr_pool_t*>(rec_alloc(sizeof(mmgr_pool_t), "mw_av_recorder_init: allocate context fail"));
  if (p == nullptr) return nullptr;
  p->ctx_count = ctx_count;
  // The limits of 3 and 2 match the index ranges rel_ctx accepts for the movie and image "used"
  // marks, so they must change together.
  p->movie_count = movie_count > 3 ? 3 : movie_count;
  p->image_count = image_count > 2 ? 2 : image_count;
  p->sound_count = sound_count;
  p->ctx = static_cast<mmgr_ctx_t*>(
      rec_alloc(ctx_count * sizeof(mmgr_ctx_t), "mw_mmgr_init: allocating context of mmgr failed"));
  if (p->ctx == nullptr) return nullptr;
  if (p->movie_count != 0) {
    p->movie = static_cast<fmt_movie_t*>(
        rec_alloc(p->movie_count * sizeof(fmt_movie_t), "mw_mmgr_init: allocating context of movie failed"));
    if (p->movie == nullptr) return nullptr;
    // Each movie record gets its index buffer once, here; mw_mmgr_get_context hands the record out
    // without allocating.
    for (uint32_t i = 0; i < p->movie_count; ++i) {
      p->movie[i].index_buffer =
          static_cast<uint8_t*>(rec_alloc(INDEX_BUFFER_SIZE, "mw_mmgr_init: allocating context of movie failed"));
      if (p->movie[i].index_buffer == nullptr) return nullptr;
    }
  }
  if (p->image_count != 0) {
    p->image = static_cast<mmgr_image_ctx_t*>(
        rec_alloc(p->image_count * sizeof(mmgr_image_ctx_t), "mw_mmgr_init: allocating context of image failed"));
    if (p->image == nullptr) return nullptr;
  }
  if (sound_count != 0) {
    p->sound = static_cast<fmt_sound_t*>(
        rec_alloc(sound_count * sizeof(fmt_sound_t), "mw_mmgr_init: allocating context of sound failed"));
    if (p->sound == nullptr) return nullptr;
  }
  return p;
}

namespace {

// The lowest free context of a pool (used, index, last word zeroed).
mmgr_ctx_t* take_ctx(mmgr_pool_t* pool) {
  for (uint8_t i = 0; i < pool->ctx_count; ++i) {
    mmgr_ctx_t& c = pool->ctx[i];
    if (c.used) continue;
    c.used = 1;
    c.index = i;
    c.word = 0;
    c.carry = 0;
    // Set to -1 because 0 is a valid slot: releasing a context that was never marked must not free
    // somebody else's.
    c.slot = -1;
    return &c;
  }
  printk("mw_mmgr_get_context: too many instances");
  return nullptr;
}

}  // namespace

// Takes a context, a movie record and a slot in that order, and each failure gives back what was
// taken before it. slot_out is written only once marking has been tried, so the returned pointer
// is what tells success.
mmgr_ctx_t* mw_mmgr_get_context(mmgr_pool_t* pool, uint8_t pipe_id, uint8_t handle, int32_t* slot_out) {
  if (pool == nullptr) return nullptr;
  mmgr_ctx_t* c = take_ctx(pool);
  if (c == nullptr) return nullptr;
  int m = -1;
  for (uint8_t i = 0; i < pool->movie_count; ++i) {
    if (!pool->movie_used[i]) {
      m = i;
      break;
    }
  }
  if (m < 0) {
    printk("mw_mmgr_get_movie_context: too many instances");
    // Clearing the context also clears its used byte, which returns it to the pool.
    std::memset(c, 0, sizeof *c);
    return nullptr;
  }
  pool->movie_used[m] = 1;
  fmt_movie_t* mv = &pool->movie[m];
  // The record is not zeroed, which preserves its index buffer; its other fields hold the last
  // recording's values until they are set anew.
  mv->kind = MMGR_CTX_MOVIE;
  mv->check = FMT_MOVIE_CHECK;
  c->type = MMGR_CTX_MOVIE;
  c->priv = mv;
  c->priv_index = static_cast<uint8_t>(m);
  const int slot = mw_mmgr_mark(pipe_id, handle, c);
  if (slot < 0) {
    printk("mw_mmgr_get_mmgrmgr_context: too many instances");
    pool->movie_used[m] = 0;
    std::memset(c, 0, sizeof *c);
    if (slot_out != nullptr) *slot_out = -1;
    return nullptr;
  }
  c->slot = slot;
  c->handle = handle;
  if (slot_out != nullptr) *slot_out = slot;
  return c;
}

// Follows the same take-and-undo order as the movie variant. Unlike mmgr_simple_take it leaves the
// image record's old contents, so mmgr_init_photo and mmgr_init_piv have to set the fields they
// depend on.
mmgr_ctx_t* mw_mmgr_get_image_context(mmgr_pool_t* pool, uint8_t pipe_id, uint8_t handle) {
  if (pool == nullptr) return nullptr;
  mmgr_ctx_t* c = take_ctx(pool);
  if (c == nullptr) return nullptr;
  int m = -1;
  for (uint8_t i = 0; i < pool->image_count; ++i) {
    if (!pool->image_used[i]) {
      m = i;
      break;
    }
  }
  if (m < 0) {
    printk("mw_mmgr_get_image_context: too many instances");
    std::memset(c, 0, sizeof *c);
    return nullptr;
  }
  pool->image_used[m] = 1;
  pool->image[m].type = MMGR_CTX_IMAGE;
  c->type = MMGR_CTX_IMAGE;
  c->priv = &pool->image[m];
  c->priv_index = static_cast<uint8_t>(m);
  const int slot = mw_mmgr_mark(pipe_id, handle, c);
  if (slot < 0) {
    printk("mw_mmgr_get_mmgrmgr_context: too many instances");
    pool->image_used[m] = 0;
    std::memset(c, 0, sizeof *c);
    return nullptr;
  }
  c->slot = slot;
  c->handle = handle;
  return c;
}

namespace {

int rel_ctx(mmgr_pool_t* pool, mmgr_ctx_t* ctx, uint32_t type) {
  // The type must match the caller's, because priv_index counts in a different table for movies
  // and for images.
  if (ctx == nullptr || ctx->type != type) {
    printk("ctx_type error at rel_movie_context");
    return -1;
  }
  uint8_t* used = type == MMGR_CTX_MOVIE ? pool->movie_used : pool->image_used;
  if (ctx->priv_index < (type == MMGR_CTX_MOVIE ? 3 : 2)) used[ctx->priv_index] = 0;
  // Index and slot are read before the memset destroys them.
  if (ctx->slot >= 0) mw_mmgr_unmark(ctx->slot);
  std::memset(ctx, 0, sizeof *ctx);
  ctx->slot = -1;
  return 0;
}

}  // namespace

int rel_movie_context(mmgr_pool_t* pool, mmgr_ctx_t* ctx) { return rel_ctx(pool, ctx, MMGR_CTX_MOVIE); }
int rel_image_context(mmgr_pool_t* pool, mmgr_ctx_t* ctx) { return rel_ctx(pool, ctx, MMGR_CTX_IMAGE); }

int mmgr_init_photo(mmgr_pool_t* pool, uint8_t pipe_id, const mmgr_image_req_t* req) {
  mmgr_ctx_t* c = mw_mmgr_get_image_context(pool, pipe_id, req->av_handle);
  if (c == nullptr) {
    printk("mmgr_init_photo: unable to get context");
    return -1;
  }
  // Waits until the slot is idle and takes that bit, so the slot counts as busy until the bit is
  // set again.
  recorder_wait_flags(MMGR_FLG_IDLE, rec_module.mux_timeout, c->slot);
  auto* img = static_cast<mmgr_image_ctx_t*>(c->priv);
  img->format_id = req->format_id;
  img->stream_id = req->stream_id;
  img->role = 0;
  // The request packs two values in one byte: 0x82 gives mode 2 with quiet 1, and 0x02 the same
  // mode with quiet 0.
  img->mode = req->mode & 0x7f;
  c->quiet = (req->mode & 0x80) != 0 ? 1 : 0;
  std::memcpy(img->name_par, req->name_par, sizeof img->name_par);
  img->pictures = req->pictures;
  img->width = req->width;
  img->height = req->height;
  img->thumb_w = req->thumb_w;
  img->thumb_h = req->thumb_h;
  img->iav_obj = req->iav_obj;
  // The sense is inverted: a single_shot of 0 in the request gives single 1.
  img->single = req->single_shot == 0 ? 1 : 0;
  if (img->mode != 0 && img->mode != 2) {
    // A raw capture's buffers lie anywhere in DRAM: its bounds are DRAM's
    // own, not the whole address window.
    img->buf_start = DRAM_BASE;
    img->buf_end = DRAM_BASE + DRAM_SIZE;
  } else {
    img->buf_start = get_bitbuffer_base(req->iav_obj);
    // The limit is the last address of the buffer, so adding 1 makes buf_end exclusive, like the
    // DRAM bound in the other branch.
    img->buf_end = get_bitbuffer_limit(req->iav_obj) + 1;
  }
  // Two bytes per pixel: 1920 x 1080 gives 4147200. The cast makes the product unsigned, since two
  // 16-bit values would otherwise multiply as signed int.
  img->frame_limit = static_cast<uint32_t>(req->width) * req->height * 2;
  img->consumed = 0;
  img->algo_index = static_cast<uint8_t>(req->algo_index);
  exif_image_t& pic = img->pic;
  // The picture record may still hold the previous capture, so it is cleared before being filled
  // from this request.
  std::memset(&pic, 0, sizeof pic);
  pic.kind = FMT_KIND_IMAGE;
  pic.width = req->width;
  pic.height = req->height;
  pic.thumb_w = req->thumb_w;
  pic.thumb_h = req->thumb_h;
  pic.obj = req->iav_obj;
  pic.frames = iavobj_frame_ops();
  pic.ring_start = img->buf_start;
  pic.ring_end = img->buf_end;
  return 0;
}

// Prepares the context for a single picture in video. Too few contexts are reported by the message
// alone and still give 0, so the caller cannot learn of it from the result.
int mmgr_init_piv(mmgr_pool_t* pool, uint8_t pipe_id, const mmgr_image_req_t* req, uint32_t iav_obj,
                  uint32_t precreate) {
  mmgr_ctx_t* c = mw_mmgr_get_image_context(pool, pipe_id, req->av_handle);
  if (c == nullptr) {
    printk(" mmgr_init_piv get context fail");
    return 0;
  }
  auto* img = static_cast<mmgr_image_ctx_t*>(c->priv);
  // Either source of the object may be 0: the buffer bounds prefer the argument, the stored object
  // the request, and each falls back to the other.
  const uint32_t obj = iav_obj != 0 ? iav_obj : req->iav_obj;
  img->format_id = req->format_id;
  img->stream_id = req->stream_id;
  img->mode = req->mode;
  img->role = 2;
  img->iav_obj = req->iav_obj != 0 ? req->iav_obj : obj;
  img->single = 1;
  img->pictures = 1;
  img->width = req->width;
  img->height = req->height;
  // The thumbnail is 160 x 120 here whatever thumb_w and thumb_h the request carries; the same
  // goes for the picture count of 1 above.
  img->thumb_w = 160;
  img->thumb_h = 120;
  img->frame_limit = 0xffffff;
  std::memcpy(img->name_par, req->name_par, sizeof img->name_par);
  img->algo_index = 0;
  img->buf_start = get_bitbuffer_base(obj);
  img->buf_end = get_bitbuffer_limit(obj) + 1;
  img->consumed = 0;
  exif_image_t& pic = img->pic;
  std::memset(&pic, 0, sizeof pic);
  pic.kind = FMT_KIND_IMAGE;
  pic.width = req->width;
  pic.height = req->height;
  pic.thumb_w = 160;
  pic.thumb_h = 120;
  pic.obj = img->iav_obj;
  pic.frames = iavobj_frame_ops();
  pic.ring_start = img->buf_start;
  pic.ring_end = img->buf_end;
  pic.role = 2;
  (void)precreate;  // the file is created when the picture is there
  return 0;
}

// Offers one message to the slots in ascending order. The slot itself is passed along, so a
// handler shared by several slots can tell which context is meant.
void mmgr_dispatch(uint32_t code, uint32_t param) {
  for (uint32_t s = 0; s < MMGR_SLOTS; ++s) {
    mmgr_slot_t& slot = mmgr_info.slots[s];
    if (!slot.used) continue;
    RECORDER_CONTEXT* pipe = rec_pipe_slot(slot.pipe_id);
    if (pipe == nullptr || pipe->impl->mux == nullptr) continue;
    const int r = pipe->impl->mux(code, param, &slot);
    // Tested as a bit, so other bits may accompany it, whereas the split result below must match
    // exactly.
    if ((r & MMGR_FATAL) != 0) {
      printk("!!! MMGR TASK: Error %x detected on context %x", static_cast<unsigned>(r), static_cast<unsigned>(s));
      mw_msgmgr_post(REC_EVT_WRITE_FAIL, 0, 0);
      mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
      mw_msgmgr_post(REC_EVT_MUX_IDLE, 0, 0);
      return;  // no later slot sees this message, nothing is released
    }
    if (r == static_cast<int>(MMGR_SPLIT)) {
      // A split reported by one slot reaches the whole table: each movie context with role 1 gets
      // max_vcfno 0, including those in slots that have already handled this message.
      for (uint32_t t = 0; t < MMGR_SLOTS; ++t) {
        mmgr_slot_t& o = mmgr_info.slots[t];
        if (!o.used || o.ctx == nullptr || o.ctx->type != MMGR_CTX_MOVIE || o.ctx->priv == nullptr) continue;
        if (o.ctx->role == 1) static_cast<fmt_movie_t*>(o.ctx->priv)->max_vcfno = 0;
      }
    }
  }
  // Runs after all slots have seen the message, because frames shared between them must stay
  // readable until the last handler is done.
  release_taken_frames();
}

void mmgr_task(VP_INT) {
  chg_pri(TSK_SELF, MMGR_PRI_RUN);
  printk("Recorder Mux Manager ready, mbxid = %d", mmgr_info.queue);
  mmgr_info.ready = 1;
  for (;;) {
    uint32_t code = 0, p1 = 0, p2 = 0;
    if (rcv_mqueue(mmgr_info.queue, &code, &p1, &p2) != E_OK) {
      // The pause keeps a queue that keeps failing from turning this loop into a busy loop.
      dly_tsk(10);
      continue;
    }
    mmgr_dispatch(code, p1);
    // Tested after the dispatch, so the handlers also receive the exit message before the task
    // ends.
    if (code == RMSG_MMGR_EXIT) return;
  }
}

// Forgets the ids without deleting the kernel objects. Afterwards mw_mmgr_post answers -1, since
// the queue id is 0, until mw_mmgr_init runs again.
void rec_mmgr_reset() {
  std::memset(&mmgr_info, 0, sizeof mmgr_info);
  mmgr_queue = 0;
}

// Moves the time stamps of queued frames back by pts_off, each frame once, although it may be
// called repeatedly while the queue changes. shifted carries the running total between calls, so
// the caller has to keep it.
void rec_mmgr_shift_resumed_pts(uint32_t video_obj, uint32_t pts_off, uint32_t done, uint32_t* shifted) {
  if (pts_off == 0 || video_obj == 0 || !shifted) return;
  // Frames shifted earlier but still queued are passed over: with shifted 10 and done 7, the first
  // 3 eligible frames are left and shifting resumes at the fourth.
  uint32_t skip = *shifted > done ? *shifted - done : 0;
  const int32_t n = iavobj_get_avail_desc_count(video_obj);
  for (int32_t i = 1; i <= n; ++i) {
    const uint32_t a = iavobj_peek_next_frame(video_obj, static_cast<uint32_t>(i));
    if (a == IAVOBJ_PEEK_REFUSED) break;
    auto* b = static_cast<bits_info_t*>(dram_ptr(a));
    // Entries without a frame and frames already taken are ignored before skip is counted down, so
    // they use up none of it.
    if (!b->has_frame() || b->taken()) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    // The mask wraps the result within 30 bits: a stamp of 5 less an offset of 10 becomes
    // 0x3ffffffb.
    b->pts = (b->pts - pts_off) & 0x3fffffffu;
    ++*shifted;
  }
}
