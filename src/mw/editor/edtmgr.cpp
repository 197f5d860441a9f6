// The editor manager: module start, the command dispatch, the instance
// commands that run at once, the queue of commands that change files and
// the editor task that runs them and reports their results.
//
// Instance handles and edit-list paths are outside input: a handle that
// names no created instance and a path longer than an edit-list entry are
// refused, and every failure of a queued operation is reported as a
// failure (never as EDT_MSG_DONE).
#include <cstring>

#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/editor/editor.h"

// Takes editor commands from any task and splits them in two: light ones change an instance record
// in the caller's task, while those routed to edtmgr_post_command travel through a message queue
// to tsra_editor_task, which runs them one after another. tsra_editor_func validates the code and
// picks the handler from kHandlers; the handlers turn a handle into a record through
// edtmgr_instance. Both sides share this context, with one event flag that tells a waiting sender
// its work is finished. Until tsra_editor_init has succeeded, handles and commands are refused.
// The mount hook uses the same queue, so settling and queued edits cannot overlap.
edtmgr_ctx_t edtmgr_ctx;

namespace {

// A smaller number is a higher priority in ITRON: the task is created at 100 and raises itself to
// 80 once it runs.
constexpr PRI kStartPri = 100;
constexpr PRI kRunPri = 80;
// Set by the task after a command sent with MW_EDITOR_WAIT. It must stay a different bit from
// kSettled, or a finished command would wake a waiting mount.
constexpr FLGPTN kDone = 1;
// The mount's settling of cut-off edits: its own message to the task (no
// command code, so tsra_editor_func never takes it) and its own flag bit.
constexpr uint32_t kSettleMsg = 0xbb00f000;
constexpr FLGPTN kSettled = 2;

using handler_t = int (*)(uint32_t code, mw_arg handle, mw_arg param);

// "text %s" with a UTF-16 path.
void name_text(const char16_t* p, char* out, uint32_t n) {
  uint32_t i = 0;
  // The test i + 1 < n keeps one place for the terminator, and a null path gives an empty string.
  for (; p && p[i] && i + 1 < n; ++i) out[i] = p[i] < 0x80 ? static_cast<char>(p[i]) : '?';
  out[i] = 0;
}

EDT_INSTANCE* inst_or_log(mw_arg handle, uint32_t code) {
  EDT_INSTANCE* e = edtmgr_instance(handle);
  if (e == nullptr)
    printk("tsra_editor_func(): no editor instance %d for 0x%X", static_cast<int>(handle), static_cast<unsigned>(code));
  return e;
}

// Here the handle argument carries a pointer to the implementation's operations, not an instance
// number. The returned slot index is the handle for later commands.
int tsra_editor_create(uint32_t, mw_arg handle, mw_arg param) {
  edtmgr_ctx_t& g = edtmgr_ctx;
  const auto* ops = reinterpret_cast<const EDT_IMPL_OPS*>(handle);
  if (ops == nullptr || ops->cmd == nullptr) {
    printk("TSRA editor create: no implementation");
    return -1;
  }
  uint32_t i = 0;
  while (i < g.max_instances && g.instances[i].in_use) ++i;
  if (i == g.max_instances) {
    printk("TSRA editor has too many instances");
    return -1;
  }
  EDT_INSTANCE& e = g.instances[i];
  void* raw = nullptr;
  void* list = nullptr;
  // The list is allocated before the slot is touched, so a failed allocation leaves the slot free.
  if (mw_mpl_get(MW_POOL_GENERAL, &list, &raw, EDT_LIST_MAX * EDT_PATH_UNITS * sizeof(char16_t)) != 0) {
    printk("TSRA editor create: allocating context for edtlist failed");
    return -1;
  }
  e = EDT_INSTANCE{};
  e.id = static_cast<uint8_t>(i);
  e.in_use = 1;
  e.list = static_cast<char16_t(*)[EDT_PATH_UNITS]>(list);
  // The raw pointer is what tsra_editor_delete gives back to the pool; list is the address to use.
  e.list_raw = raw;
  std::memset(list, 0, EDT_LIST_MAX * EDT_PATH_UNITS * sizeof(char16_t));
  e.impl = ops;
  // A non-zero param asks for a mark record. When none is free the instance is still created, and
  // edtmgr_set_mark_info later answers -1 for it.
  if (param != 0) {
    for (uint32_t k = 0; k < g.mark_infos; ++k)
      if (!g.mark_info[k].in_use) {
        g.mark_info[k].in_use = 1;
        e.mark_info = &g.mark_info[k];
        break;
      }
  }
  return static_cast<int>(i);
}

int tsra_editor_delete(uint32_t code, mw_arg handle, mw_arg) {
  EDT_INSTANCE* e = inst_or_log(handle, code);
  if (e == nullptr) return -1;
  if (e->mark_info != nullptr) e->mark_info->in_use = 0;
  // The list and the mark record go back before the record is cleared, because the clearing wipes
  // the pointers to them and frees the slot.
  if (e->list_raw != nullptr) mw_mpl_rel(MW_POOL_GENERAL, e->list_raw);
  *e = EDT_INSTANCE{};
  return 0;
}

int edtmgr_set_mark(uint32_t code, mw_arg handle, mw_arg param) {
  EDT_INSTANCE* e = inst_or_log(handle, code);
  if (e == nullptr) return -1;
  // Marks are kept at 90 ticks a unit: a param of 2000 is stored as 180000.
  const uint32_t ticks = static_cast<uint32_t>(param) * 90u;
  // One handler serves both mark commands, and the low 12 bits of the code tell them apart.
  if ((code & 0xfff) == (MW_EDITOR_SET_MARK_A & 0xfff))
    e->mark_a = ticks;
  else
    e->mark_b = ticks;
  return 0;
}

int edtmgr_add_edit_list(uint32_t code, mw_arg handle, mw_arg param) {
  EDT_INSTANCE* e = inst_or_log(handle, code);
  const auto* p = reinterpret_cast<const EDT_LIST_PARAM*>(param);
  if (e == nullptr || p == nullptr || p->path == nullptr) return -1;
  char name[EDT_PATH_UNITS + 4];
  name_text(p->path, name, sizeof name);
  uint32_t len = 0;
  while (p->path[len] && len < EDT_PATH_UNITS) ++len;
  // An entry holds EDT_PATH_UNITS units with the terminator, so a path of exactly that many
  // characters is already too long.
  if (len >= EDT_PATH_UNITS) {
    printk("edtmgr_add_edit_list: path %s... longer than %d characters, ADD COMMAND IGNORED", name,
           static_cast<int>(EDT_PATH_UNITS - 1));
    return -1;
  }
  FF_STAT st{};
  if (ff_fstat(p->path, &st) != 0) {
    printk("edtmgr_add_edit_list: File %s doesn't exist! Skipping..", name);
    return -1;
  }
  // A full list is the one refusal here that also posts a message; the others just log or return
  // -1.
  if (e->list_count >= static_cast<int32_t>(EDT_LIST_MAX)) {
    printk("edtmgr_add_edit_list: EDIT LIST FULL, ADD COMMAND IGNORED");
    mw_msgmgr_post(EDT_MSG_LIST_FULL, 0, 0);
    return -1;
  }
  // len + 1 takes the terminator along, since entries are later read as terminated strings.
  std::memcpy(e->list[e->list_count], p->path, (len + 1) * sizeof(char16_t));
  // The stream IDs belong to the instance, not to the entry: the path added last decides them for
  // the whole list.
  e->stream_id = p->stream_id;
  e->stream_id2 = p->stream_id2;
  ++e->list_count;
  return 0;
}

int edtmgr_clear_edit_list(uint32_t code, mw_arg handle, mw_arg) {
  EDT_INSTANCE* e = inst_or_log(handle, code);
  if (e == nullptr) return -1;
  // Resetting the count is enough, as readers stop at list_count and the next add overwrites entry
  // 0.
  e->list_count = 0;
  return 0;
}

int edtmgr_set_mark_info(uint32_t code, mw_arg handle, mw_arg param) {
  EDT_INSTANCE* e = inst_or_log(handle, code);
  const auto* p = reinterpret_cast<const EDT_MARK_INFO*>(param);
  if (e == nullptr || p == nullptr) return -1;
  if (e->mark_info == nullptr) {
    printk("tsra_editor_func: the context of mark info is NULL");
    return -1;
  }
  // Copied field by field so that in_use, which marks the pool record as taken, is not overwritten
  // from the caller's structure.
  e->mark_info->b1 = p->b1;
  e->mark_info->h2 = p->h2;
  e->mark_info->w4 = p->w4;
  e->mark_info->w8 = p->w8;
  e->mark_info->w12 = p->w12;
  return 0;
}

int edtmgr_check_merging_files(uint32_t code, mw_arg handle, mw_arg) {
  EDT_INSTANCE* e = inst_or_log(handle, code);
  if (e == nullptr) return -1;
  // Fewer than two paths gives -5, the code edtmgr_result_msg turns into a mismatch message. The
  // log shows the last index, so -1 means an empty list.
  if (e->list_count < 2) {
    printk("edtmgr_check_merging_files(): Edit list index = %d", static_cast<int>(e->list_count - 1));
    return -5;
  }
  // Neighbours are compared: three paths take two checks, 0 with 1 and 1 with 2. The first failure
  // ends the loop and is returned.
  for (int32_t i = 0; i + 1 < e->list_count; ++i) {
    const int r = edtmgr_check_merge_files(e->list[i], e->list[i + 1], e->stream_id, e->stream_id2);
    if (r < 0) return r;
  }
  return 0;
}

int edtmgr_set_index_id(uint32_t code, mw_arg handle, mw_arg param) {
  EDT_INSTANCE* e = inst_or_log(handle, code);
  if (e == nullptr) return -1;
  e->index_id = static_cast<uint8_t>(param);
  return 0;
}

// The queued commands: (code, instance record, parameter) to the task.
int edtmgr_post_command(uint32_t code, mw_arg handle, mw_arg param) {
  edtmgr_ctx_t& g = edtmgr_ctx;
  EDT_INSTANCE* e = inst_or_log(handle, code);
  if (e == nullptr) return -1;
  // The done flag is cleared before the command goes: the editor task runs
  // at a higher priority and may finish a short command (one refused at
  // once) before this task runs again, and its done must not be lost.
  if (code & MW_EDITOR_WAIT) clr_flg(g.flag, ~kDone);
  // The record travels as its byte offset from the instance table, which fits a 32-bit message
  // word: instance 2 is sent as 2 * sizeof(EDT_INSTANCE).
  snd_mqueue(g.queue, code,
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e) - reinterpret_cast<uintptr_t>(g.instances)),
             static_cast<uint32_t>(param));
  if (code & MW_EDITOR_WAIT) {
    FLGPTN got = 0;
    // Waiting tells the caller that the command has ended, not how: this returns 0 either way, and
    // the outcome is in last_result.
    wai_flg(g.flag, kDone, TWF_ANDW, &got);
    clr_flg(g.flag, ~kDone);
  }
  return 0;
}

// Indexed by command number minus one, so the order of the entries is the command numbering. A new
// command needs its entry at the matching place.
constexpr handler_t kHandlers[MW_EDITOR_COMMANDS] = {
    tsra_editor_create,         tsra_editor_delete,     edtmgr_set_mark,     edtmgr_set_mark,
    edtmgr_add_edit_list,       edtmgr_clear_edit_list, edtmgr_post_command, edtmgr_set_mark_info,
    edtmgr_check_merging_files, edtmgr_set_index_id,    edtmgr_post_command, edtmgr_post_command,
    edtmgr_post_command,        edtmgr_post_command,    edtmgr_post_command, edtmgr_post_command,
    edtmgr_post_command,        edtmgr_post_command,    edtmgr_post_command, edtmgr_post_command,
};

void tsra_editor_task(VP_INT) {
  edtmgr_ctx_t& g = edtmgr_ctx;
  printk("tsra_editor_task is ready");
  chg_pri(TSK_SELF, kRunPri);
  g.running = 1;
  while (g.running) {
    uint32_t code = 0, off = 0, param = 0;
    if (rcv_mqueue(g.queue, &code, &off, &param) != 0) continue;
    // Tested before the offset check, because a settle message carries offset 0 and would
    // otherwise pass for a command to instance 0.
    if (code == kSettleMsg) {
      edtmgr_settle_edits(static_cast<int>(param));
      edtmgr_signal_done(kSettled);
      continue;
    }
    // The offset must land exactly on a record inside the table; anything else is dropped.
    if (off % sizeof(EDT_INSTANCE) != 0 || off / sizeof(EDT_INSTANCE) >= g.max_instances) continue;
    EDT_INSTANCE* e = &g.instances[off / sizeof(EDT_INSTANCE)];
    // Starting from -1 means that a command whose instance was deleted while it sat in the queue
    // is reported as failed.
    int r = -1;
    // Bits 16 to 23 are cleared for the implementation; the silent and wait flags below are tested
    // on the full code.
    if (e->in_use && e->impl != nullptr && e->impl->cmd != nullptr) r = e->impl->cmd(code & 0xff00ffffu, e, param);
    g.last_result = r;
    // A silent command posts no result and also keeps its edit list for the next one.
    if (!(code & MW_EDITOR_SILENT)) {
      mw_msgmgr_post(edtmgr_result_msg(r), 0, 0);
      e->list_count = 0;
    }
    // Signalled last, so that a woken sender finds last_result set, the message posted and the
    // list emptied.
    if (code & MW_EDITOR_WAIT) edtmgr_signal_done(kDone);
  }
}

// A drive became the root: the edits a power cut or a pulled card left
// unfinished on it are settled in the editor task (after any command
// already queued, so no edit runs beside it), and the mount waits for it.
void on_mount(const char16_t*, int stage) {
  edtmgr_ctx_t& g = edtmgr_ctx;
  // Before the module is up there is no task to receive the message, and waiting for its answer
  // would never end.
  if (!g.initialised) return;
  ID self = 0;
  // A mount made by the editor task itself settles directly: queueing to itself and then waiting
  // would block it forever.
  if (get_tid(&self) == E_OK && self == g.task) {
    edtmgr_settle_edits(stage);
    return;
  }
  // clr_flg keeps the bits given in its mask, so the complement clears kSettled alone. It comes
  // before the send because the task may answer before this one runs again.
  clr_flg(g.flag, ~kSettled);
  snd_mqueue(g.queue, kSettleMsg, 0, static_cast<uint32_t>(stage));
  FLGPTN got = 0;
  wai_flg(g.flag, kSettled, TWF_ANDW, &got);
  clr_flg(g.flag, ~kSettled);
}

int zero() { return 0; }
int zero3(mw_arg, mw_arg, mw_arg) { return 0; }
int zero_status(void*) { return 0; }

}  // namespace

const MW_MODULE tsra_editor_module = {tsra_editor_init, zero, zero, zero3, zero3, tsra_editor_func, zero_status};

EDT_INSTANCE* edtmgr_instance(mw_arg handle) {
  edtmgr_ctx_t& g = edtmgr_ctx;
  // Handles are checked here for the whole manager; a null result covers an unstarted module, a
  // number out of range and a free slot.
  if (!g.initialised || g.instances == nullptr || handle >= g.max_instances) return nullptr;
  EDT_INSTANCE* e = &g.instances[handle];
  return e->in_use ? e : nullptr;
}

uint32_t edtmgr_result_msg(int r) {
  switch (r) {
    case -2: return EDT_MSG_NO_SPACE;
    case -3: return EDT_MSG_BAD_MARK;
    case -5: return EDT_MSG_MISMATCH;
    case -6: return EDT_MSG_AUDIO_MISMATCH;
    // Other negative codes, such as -1 or -4, become the general failure; zero and positive
    // results count as done.
    default: return r < 0 ? EDT_MSG_FAILED : EDT_MSG_DONE;
  }
}

int edtmgr_signal_done(FLGPTN bits) { return set_flg(edtmgr_ctx.flag, bits) == E_OK ? 0 : -1; }

int edtmgr_clear_and_wait(FLGPTN bits) {
  const ID f = edtmgr_ctx.flag;
  // A bit already set before the call is thrown away, so the awaited signal must still be to come.
  clr_flg(f, ~bits);
  FLGPTN got = 0;
  wai_flg(f, bits, TWF_ANDW, &got);
  clr_flg(f, ~bits);
  return 0;
}

void tsra_editor_reset() {
  edtmgr_ctx_t& g = edtmgr_ctx;
  // Zeroing also clears initialised, so lookups and commands are refused until tsra_editor_init
  // runs again.
  std::memset(&g, 0, sizeof g);
  mw_set_mount_hook(nullptr);
}

int tsra_editor_init() {
  edtmgr_ctx_t& g = edtmgr_ctx;
  if (g.initialised) {
    printk("TSRA editor init: Already initialized");
    return 0;
  }
  std::memset(&g, 0, sizeof g);
  g.max_instances = EDT_MAX_INSTANCES;
  g.mark_infos = EDT_MARK_INFOS;
  g.list_capacity = EDT_LIST_MAX;
  const ER_ID q = acre_mqueue(EDT_QUEUE_SIZE);
  if (q <= 0) return -1;
  g.queue = static_cast<ID>(q);
  void* inst = nullptr;
  void* info = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &inst, &g.instances_raw, EDT_MAX_INSTANCES * sizeof(EDT_INSTANCE)) != 0 ||
      mw_mpl_get(MW_POOL_GENERAL, &info, &g.mark_info_raw, EDT_MARK_INFOS * sizeof(EDT_MARK_INFO)) != 0) {
    printk("TSRA editor init: allocating context failed");
    return -1;
  }
  g.instances = static_cast<EDT_INSTANCE*>(inst);
  g.mark_info = static_cast<EDT_MARK_INFO*>(info);
  for (uint32_t i = 0; i < EDT_MAX_INSTANCES; ++i) g.instances[i] = EDT_INSTANCE{};
  for (uint32_t i = 0; i < EDT_MARK_INFOS; ++i) g.mark_info[i] = EDT_MARK_INFO{};
  // TA_WMUL lets several tasks wait on the flag at once, as a command sender and a mount may.
  const T_CFLG cf = {TA_WMUL, 0};
  const ER_ID f = acre_flg(&cf);
  if (f <= 0) {
    printk("TSRA editor init: can't create event flag");
    return -1;
  }
  g.flag = static_cast<ID>(f);
  // TA_ACT makes the task ready on creation, so the queue, the tables and the flag it uses have to
  // exist by this point.
  const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&tsra_editor_task), kStartPri, EDT_TASK_STACK, g.stack};
  const ER_ID t = acre_tsk(&ct);
  if (t <= 0) return -1;
  g.task = static_cast<ID>(t);
  task_set_name(t, "tsra Movie Editor");
  // Set once everything has been created: an init that fails earlier leaves the module refusing
  // commands. The mount hook follows, since on_mount returns at once while this is 0.
  g.initialised = 1;
  mw_set_mount_hook(on_mount);
  return 0;
}

int tsra_editor_func(uint32_t code, mw_arg handle, mw_arg param) {
  // The low 12 bits number the commands from 1, hence the lower bound here and n - 1 as the table
  // index.
  const uint32_t n = code & 0xfff;
  if (mw_code_module(code) != MW_MOD_EDITOR || mw_code_class(code) != MW_CLASS_CMD || n < 1 || n > MW_EDITOR_COMMANDS) {
    printk("tsra_editor_func(): wrong command 0x%X!!!", static_cast<unsigned>(code));
    return -1;
  }
  if (!edtmgr_ctx.initialised) return -1;
  return kHandlers[n - 1](code, handle, param);
}
