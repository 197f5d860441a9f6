// The player core: the module record, its start-up, the pipe types and
// instances, the routing of every command code and the message pool.
#include "src/mw/player/plyr.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_out.h"

// Keeps the player's pipe types and instances and routes each command to them. A type must be
// registered before an instance of it can be created; the instance number then selects the type's
// operations and the handle passed to them. Transitions and playback commands go through the
// manager's queue and may wait on an event flag, while queries, set and get call the operation
// directly in the caller's task. All of this rests on G_player, which mw_player_init must fill
// first.
G_PLAYER G_player;
int16_t plyr_mpl_id;

namespace {

int hook_zero() { return 0; }
int op_fail(void*) { return -1; }
int module_set(mw_arg h, mw_arg id, mw_arg v) { return mw_plyr_set(h, id, v); }
int module_get(mw_arg h, mw_arg id, mw_arg v) { return mw_plyr_get(h, id, v); }

// The expected state after a transition command.
int expected_state(uint32_t code) {
  switch (code) {
    case PLYR_TO_IDLE: return 0;
    case PLYR_TO_THUMB: return 2;
    case PLYR_TO_VIDEO:
    case PLYR_TO_PHOTO:
    case PLYR_TO_SOUND: return 1;
    // Any other transition code counts as successful only if the pipe ends up idle.
    default: return 0;
  }
}

bool instance_ok(mw_arg inst) { return inst < PLYR_MAX_PIPES; }

int plyr_register(const PLYR_PIPE_OPS* ops, mw_arg param) {
  if (ops == nullptr) return -1;
  for (int i = 0; i < int(PLYR_MAX_PIPES); ++i) {
    if (G_player.mw_plyr_pipe[i] != nullptr) continue;
    // Keeps the pointer, not a copy, so the table must outlive the registration. The slot index is
    // the type number that PLYR_CMD_CREATE expects.
    G_player.mw_plyr_pipe[i] = ops;
    if (auto* out = mw_ptr<int32_t>(param)) *out = i;
    return i;
  }
  // Every type slot is taken: nothing stored, and the index reported names
  // no slot.
  if (auto* out = mw_ptr<int32_t>(param)) *out = -1;
  return -1;
}

int mw_plyr_create(mw_arg type, mw_arg param) {
  if (type >= PLYR_MAX_PIPES || G_player.mw_plyr_pipe[type] == nullptr) {
    printk("mw_plyr_create(): pipe type not registered.");
    return -1;
  }
  const PLYR_PIPE_OPS* ops = G_player.mw_plyr_pipe[type];
  int slot = -1;
  // The slot is claimed with the CPU locked so that two tasks cannot take the same one. The create
  // operation runs after the unlock, and if it fails the slot is set free again.
  loc_cpu();
  for (int i = 0; i < int(PLYR_MAX_PIPES); ++i)
    if (G_player.type[i] == -1) {
      slot = i;
      G_player.type[i] = int32_t(type);
      break;
    }
  unl_cpu();
  if (slot < 0) {
    printk("mw_plyr_create(): can not create pipe");
    return -1;
  }
  // A type without a create operation cannot be instantiated, whereas a missing enable counts as
  // success.
  const int h = ops->create ? ops->create(uint32_t(slot)) : -1;
  if (h < 0) {
    printk("mw_plyr_create(): can not create pipe");
    G_player.type[slot] = -1;
    return -1;
  }
  G_player.handle[slot] = h;
  const int e = ops->enable ? ops->enable(h) : 0;
  if (e < 0) {
    printk("mw_plyr_create(): cannot enable pipe");
    return e;
  }
  if (auto* out = mw_ptr<int32_t>(param)) *out = slot;
  return slot;
}

int mw_plyr_release(mw_arg inst) {
  if (!instance_ok(inst) || G_player.type[inst] < 0 || G_player.mw_plyr_pipe[G_player.type[inst]] == nullptr) {
    printk("mw_plyr_release(): target has already been released before");
    return -1;
  }
  const PLYR_PIPE_OPS* ops = G_player.mw_plyr_pipe[G_player.type[inst]];
  const int h = G_player.handle[inst];
  // Only state 0, idle, allows a release; a type that cannot report its state is refused as well.
  if (ops->func == nullptr || ops->func(PLYR_FUNC_PIPE_STATE, inst, h) != 0) {
    printk("mw_plyr_release(): target does not IDLE, cannot release.");
    return -1;
  }
  const int r = ops->disable ? ops->disable(h) : 0;
  if (r < 0) {
    printk("mw_plyr_release(): cannot pipe->disable().");
    return r;
  }
  return 0;
}

int mw_plyr_transit(uint32_t code, mw_arg inst, mw_arg param) {
  int h = 0;
  if (plyr_ops_of(uint32_t(inst), &h) == nullptr) {
    printk("mw_plyr_transit(): G_player.mw_plyr_pipe target is NULL");
    return -1;
  }
  const uint32_t p = plyr_word_of(param);
  plyr_stmgr_send(code, uint32_t(inst), p);
  // Without the wait bit the caller learns nothing of the outcome. With it, the call blocks until
  // the transition is done and then checks the pipe's state: PLYR_TO_VIDEO succeeds on state 1,
  // PLYR_TO_THUMB on 2.
  if ((p & PLYR_PARAM_WAIT) == 0) return 0;
  mw_flag_wait_clear(PLYR_FLG_TRANSIT_DONE);
  return plyr_pipe_state_of(uint32_t(inst)) == expected_state(code) ? 0 : -1;
}

int mw_plyr_func(uint32_t code, mw_arg inst, mw_arg param) {
  if (!instance_ok(inst) || G_player.type[inst] < 0) {
    printk("mw_plyr_set(): type is -1");
    return -1;
  }
  const PLYR_PIPE_OPS* ops = G_player.mw_plyr_pipe[G_player.type[inst]];
  if (ops == nullptr || ops->func == nullptr) {
    printk("mw_plyr_func(): target func is NULL");
    return -1;
  }
  // Runs without the mutex that set_get takes, and passes the parameter at full width because it
  // crosses no queue.
  return ops->func(code, param, G_player.handle[inst]);
}

int plyr_queue(uint32_t code, mw_arg inst, mw_arg param) {
  const int r = plyr_stmgr_send(code, uint32_t(inst), plyr_word_of(param));
  if (code & PLYR_CODE_WAIT) mw_flag_wait_clear(PLYR_FLG_CMD_DONE);
  // This is the result of the send, not of the command, even after waiting.
  return r;
}

// Set or get through the module: rec is {instance, instance, value}.
int set_get(mw_arg code, mw_arg rec, bool set) {
  const auto* r = mw_ptr<const mw_arg>(rec);
  if (r == nullptr) return -1;
  const mw_arg inst = r[1], value = r[2];
  // Held while the operation runs. µITRON mutexes do not nest, so an operation must not come back
  // through mw_plyr_set or mw_plyr_get. Every path below has to reach the unlock.
  loc_mtx(G_player.mutex);
  int result = -1;
  if (!instance_ok(inst) || G_player.type[inst] < 0) {
    printk("mw_plyr_set(): type is -1");
  } else {
    const PLYR_PIPE_OPS* ops = G_player.mw_plyr_pipe[G_player.type[inst]];
    auto fn = ops ? (set ? ops->set : ops->get) : nullptr;
    if (fn == nullptr)
      printk(set ? "mw_plyr_set(): target set function is NULL" : "mw_plyr_set(): target get function is NULL");
    else
      result = fn(uint32_t(code), value, G_player.handle[inst]);
  }
  unl_mtx(G_player.mutex);
  return result;
}

}  // namespace

const MW_MODULE mw_player_module = {
    mw_player_init, hook_zero, hook_zero, module_set, module_get, mw_player_cmd, op_fail,
};

int mw_player_init() {
  if (G_player.initialised) {
    printk("mw_player_init: Already initialized");
    return 0;
  }
  std::memset(&G_player, 0, sizeof G_player);
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("mw_player_init: can't create mutex");
    return -1;
  }
  G_player.mutex = int16_t(mtx);
  // TA_WMUL lets several tasks wait on the flag at the same time.
  const T_CFLG cflg = {TA_WMUL, 0};
  const ER_ID flg = acre_flg(&cflg);
  if (flg <= 0) {
    printk("mw_player_init: can't create event flag");
    return -1;
  }
  G_player.flag = int16_t(flg);
  mw_flag_attach(flg);
  // The pool's area lies in DRAM, so that a block can travel through the
  // managers' queues as its bus address.
  void* area = nullptr;
  if (get_mpl(1, PLYR_MPL_SIZE, &area) != E_OK || dram_bus(area) == 0) {
    printk("mw_player_init: can't create msg memory pool");
    return -1;
  }
  const T_CMPL cmpl = {TA_TFIFO, PLYR_MPL_SIZE, area};
  const ER_ID mpl = acre_mpl(&cmpl);
  if (mpl <= 0) {
    rel_mpl(1, area);
    printk("mw_player_init: can't create msg memory pool");
    return -1;
  }
  G_player.mpl = int16_t(mpl);
  G_player.mpl_area = area;
  plyr_mpl_id = G_player.mpl;
  // The format framework's own ring helpers feed the decode objects
  // through the player's decode side.
  mw_format_set_feed(iavobj_feed_ops());
  if (plyr_stmgr_init() < 0 || plyr_dmgr_init() < 0) return -1;
  plyr_out_register();
  // -1 marks a free instance. After the memset the entries read as type 0, and mw_plyr_create
  // would find no free slot.
  for (int i = 0; i < int(PLYR_MAX_PIPES); ++i) G_player.type[i] = -1;
  // Set last, so a start that failed midway does not pass for a finished one.
  G_player.initialised = 1;
  return 0;
}

int mw_player_cmd(uint32_t code, mw_arg handle, mw_arg param) {
  switch (code) {
    case PLYR_CMD_REGISTER: return plyr_register(mw_ptr<const PLYR_PIPE_OPS>(handle), param);
    case PLYR_CMD_GET_MPL: {
      void* b = nullptr;
      // Here the handle argument carries the block size. On failure the caller's pointer is set to
      // null.
      const int r = mw_plyr_mpl_hdlr(uint32_t(handle), &b);
      if (auto* out = mw_ptr<void*>(param)) *out = b;
      return r;
    }
    case PLYR_CMD_HOOK_CELL:
      if (handle != 0) {
        G_player.hook_cell = handle;
      } else {
        // The output is restored while the cell still holds its old value.
        plyr_restore_output();
        G_player.hook_cell = 0;
      }
      return 0;
    case PLYR_CMD_CREATE: return mw_plyr_create(handle, param);
    case PLYR_CMD_RELEASE: return mw_plyr_release(handle);
    default: break;
  }
  // The switch has to come first: PLYR_CMD_HOOK_CELL also has the query bit set and would
  // otherwise go to a pipe, and create or release would be queued.
  if (code & PLYR_CODE_TRANSIT) return mw_plyr_transit(code, handle, param);
  if (code & PLYR_CODE_FUNC) return mw_plyr_func(code, handle, param);
  return plyr_queue(code, handle, param);
}

int mw_plyr_set(mw_arg, mw_arg code, mw_arg rec) { return set_get(code, rec, true); }
int mw_plyr_get(mw_arg, mw_arg code, mw_arg rec) { return set_get(code, rec, false); }

int mw_plyr_mpl_hdlr(uint32_t size, void** out) {
  // Polls up to 101 times with 100 sleeps of 10 ms between, so an exhausted pool holds the caller
  // for about a second. Call it only from a task that may sleep.
  for (uint32_t i = 0; i <= PLYR_MPL_RETRIES; ++i) {
    void* b = nullptr;
    if (pget_mpl(G_player.mpl, size, &b) == E_OK) {
      *out = b;
      return 0;
    }
    if (i < PLYR_MPL_RETRIES) dly_tsk(10);
  }
  printk("mw_plyr_mpl_hdlr: Cannot get mpl!!");
  *out = nullptr;
  return -1;
}

void plyr_mpl_free(void* block) {
  if (block) rel_mpl(G_player.mpl, block);
}

const PLYR_PIPE_OPS* plyr_ops_of(uint32_t inst, int* handle) {
  if (inst >= PLYR_MAX_PIPES || G_player.type[inst] < 0) return nullptr;
  const PLYR_PIPE_OPS* ops = G_player.mw_plyr_pipe[G_player.type[inst]];
  // The handle is written only when operations are found; callers preset theirs.
  if (ops && handle) *handle = G_player.handle[inst];
  return ops;
}

int plyr_pipe_state_of(uint32_t inst) {
  int h = 0;
  const PLYR_PIPE_OPS* ops = plyr_ops_of(inst, &h);
  // -1 equals no expected state, so a waiting transition on such a pipe reports failure.
  if (ops == nullptr || ops->func == nullptr) return -1;
  return ops->func(PLYR_FUNC_PIPE_STATE, inst, h);
}

uint32_t plyr_word_of(mw_arg param) {
  // Values up to 0xffff are taken as plain numbers without a lookup. A larger one with no DRAM
  // address is cut to its low 32 bits, which is how flags such as PLYR_PARAM_WAIT get through.
  const uint32_t bus = param > 0xffffu ? dram_bus(reinterpret_cast<const void*>(param)) : 0;
  return bus ? bus : uint32_t(param);
}

// Meant only for words that began as DRAM pointers, since a nonzero plain number would be
// converted too.
void* plyr_block_of(uint32_t word) { return word ? dram_ptr(word) : nullptr; }

void plyr_post(uint32_t code) { mw_msgmgr_post(code, 0, 0); }

mw_arg plyr_hook_cell() { return G_player.hook_cell; }

void mw_player_reset() {
  // Also clears the initialised mark, so mw_player_init runs in full again. Kernel objects are not
  // deleted here.
  std::memset(&G_player, 0, sizeof G_player);
  plyr_mpl_id = 0;
  plyr_mgr_reset();
}
