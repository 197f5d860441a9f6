// The asynchronous operation manager (see app_async.h).
#include "src/app/framework/app_async.h"

#include <string.h>

#include "kernel.h"
#include "src/app/framework/app_dmf_cmd.h"
#include "src/app/framework/app_msg.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/comsvc/dbsvc.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/wstr.h"
#include "src/mw/system/mw_system.h"
#include "src/mwcore/mw_dmf.h"

namespace {

constexpr PRI kCreatePri = 100;
constexpr SIZE kStack = 12 * 1024;
constexpr uint32_t kKinds = 4;  // media kinds 0..3 of the file database
constexpr uint32_t kNameUnits = 64;
constexpr uint32_t kPlistAdd = MW_PLIST_REMOVE, kPlistSetProp = MW_PLIST_SET_READ_ONLY, kPlistMove = MW_PLIST_SET_TITLE;
constexpr uint32_t kDmfCount = DMF_DCF_COUNT, kDmfDeleteAll = DMF_DCF_DEL_ALL, kDmfCopyCmd = DMF_DCF_COPY,
                   kDmfMoveCmd = DMF_DCF_MOVE, kDmfPrepareAll = DMF_DCF_DATE_FORGET,
                   kDmfDate = DMF_DCF_DATE_DEL_PACKED_DAY;

// One operation's slot: paths, the media kind and the stored word.
struct Slot {
  uint8_t used;
  uint8_t kind;
  uint32_t word;
  char16_t src[APP_ASYNC_PATH_UNITS];
  char16_t dst[APP_ASYNC_PATH_UNITS];
};

struct Manager {
  int16_t qid;
  int16_t tid;
  uint32_t pending;
  int shutdown;
  Slot slots[APP_ASYNC_SLOTS];
};
Manager g_m;

// ---- the poster's side ------------------------------------------------------

// What a command carries: its path arguments and how its message is built.
enum Shape : uint8_t {
  kPaths2,     // (source, destination) -> (code, slot, 1)
  kPathFlag,   // (path, flag) -> (code, slot, flag)
  kFormat,     // (drive path, parameter text) -> (code, drive index, slot)
  kProperty,   // record {path, kind, value, extra}
  kFwUpdate,   // (mode, path) -> (code, mode, slot)
  kNone,       // () -> (code, 0, 0)
  kCleanDir,   // (record {path, second path}, flag) -> (code, slot, flag)
  kDmfCopy,    // (word, record {-, source, destination}) -> (code, slot, 1)
  kKindPath,   // (kind, path) -> (code, slot, 0)
  kKindFlag,   // (kind, flag) -> (code, kind, flag)
  kDate,       // record {kind, year, month, day} -> (code, kind, FAT date)
  kPath0,      // (path) -> (code, slot, 0)
  kPathPath0,  // (path, path) -> (code, slot, 0)
  kDpofRec,    // record {path, a, b, c} -> (code, a | slot << 8, b | c << 4)
  kPath1,      // (path) -> (code, slot, 1)
  kOnes,       // () -> (code, 1, 1)
};

struct CmdRow {
  uint32_t code;
  Shape shape;
};

constexpr CmdRow kCmds[] = {
    {APP_ASYNC_COPY, kPaths2},
    {APP_ASYNC_MOVE, kPaths2},
    {APP_ASYNC_DELETE, kPathFlag},
    {APP_ASYNC_FORMAT, kFormat},
    {APP_ASYNC_SET_PROPERTY, kProperty},
    {APP_ASYNC_FW_UPDATE, kFwUpdate},
    {APP_ASYNC_SHUTDOWN, kNone},
    {APP_ASYNC_RMDIR, kPathFlag},
    {APP_ASYNC_CLEANDIR, kCleanDir},
    {APP_ASYNC_DMF_COPY, kDmfCopy},
    {APP_ASYNC_DMF_MOVE, kDmfCopy},
    {APP_ASYNC_DMF_DELETE, kKindPath},
    {APP_ASYNC_DMF_DELETE_ALL, kKindFlag},
    {APP_ASYNC_DMF_DELETE_EACH, kKindFlag},
    {APP_ASYNC_DMF_DATE, kDate},
    {APP_ASYNC_PLIST_ADD, kPath0},
    {APP_ASYNC_PLIST_MOVE, kPathPath0},
    {APP_ASYNC_DPOF_SET, kDpofRec},
    {APP_ASYNC_DPOF_PRINT, kPathFlag},
    {APP_ASYNC_DBSVC_ADD, kPath1},
    {APP_ASYNC_DBSVC_REBUILD, kOnes},
    {APP_ASYNC_DBSVC_REMOVE, kPath1},
};

const CmdRow* find_cmd(uint32_t code) {
  for (const CmdRow& r : kCmds)
    if (r.code == code) return &r;
  return nullptr;
}

// The paths an operation keeps in its slot.
struct Paths {
  const char16_t* src = nullptr;
  const char16_t* dst = nullptr;
  bool needs_slot = true;
};

const char16_t* wpath(mw_arg a) { return mw_ptr<const char16_t>(a); }
const mw_arg* record(mw_arg a) { return mw_ptr<const mw_arg>(a); }

// The paths of a command; false when one it needs is missing.
bool paths_of(Shape shape, mw_arg a1, mw_arg a2, Paths* p) {
  switch (shape) {
    case kPaths2:
    case kPathPath0: p->src = wpath(a1), p->dst = wpath(a2); return p->src && p->dst;
    case kPathFlag:
    case kPath0:
    case kPath1: p->src = wpath(a1); return p->src != nullptr;
    case kFormat: p->src = wpath(a2); return a1 != 0 && p->src != nullptr;
    case kProperty:
    case kDpofRec: p->src = a1 ? wpath(record(a1)[0]) : nullptr; return p->src != nullptr;
    case kFwUpdate:
    case kKindPath: p->src = wpath(a2); return p->src != nullptr;
    case kCleanDir:
      if (!a1) return false;
      p->src = wpath(record(a1)[0]), p->dst = wpath(record(a1)[1]);
      return p->src && p->dst;
    case kDmfCopy:
      if (!a2) return false;
      p->src = wpath(record(a2)[1]), p->dst = wpath(record(a2)[2]);
      return p->src && p->dst;
    case kNone:
    case kKindFlag:
    case kDate:
    case kOnes: p->needs_slot = false; return shape != kDate || a1 != 0;
  }
  return false;
}

bool fits(const char16_t* s) {
  if (s == nullptr) return true;
  for (uint32_t i = 0; i < APP_ASYNC_PATH_UNITS; ++i)
    if (s[i] == 0) return true;
  return false;
}

void copy_path(char16_t* out, const char16_t* in) {
  memset(out, 0, APP_ASYNC_PATH_UNITS * sizeof(char16_t));
  if (in == nullptr) return;
  for (uint32_t i = 0; i + 1 < APP_ASYNC_PATH_UNITS && in[i]; ++i) out[i] = in[i];
}

// Takes the first free slot under the CPU lock: two posters never share
// one. -1 when all are in use.
int take_slot() {
  const bool locked = sns_loc() == 0 && loc_cpu() == E_OK;
  int found = -1;
  for (uint32_t i = 0; i < APP_ASYNC_SLOTS; ++i) {
    if (!g_m.slots[i].used) {
      g_m.slots[i].used = 1;
      found = static_cast<int>(i);
      break;
    }
  }
  if (locked) unl_cpu();
  return found;
}

void release_slot(uint32_t i) {
  if (i >= APP_ASYNC_SLOTS) return;
  Slot& s = g_m.slots[i];
  memset(s.src, 0, sizeof s.src);
  memset(s.dst, 0, sizeof s.dst);
  s.word = 0;
  s.kind = 0;
  s.used = 0;
}

uint32_t drive_index_of(char16_t letter) {
  return letter > 0x60 ? static_cast<uint32_t>(letter - u'a') : static_cast<uint32_t>(letter - u'A');
}

uint32_t fat_date(const mw_arg* r) {
  const uint32_t year = static_cast<uint32_t>(r[1]), month = static_cast<uint32_t>(r[2]),
                 day = static_cast<uint32_t>(r[3]);
  return (((year - 1980u) << 9) & 0xfe00u) | ((month << 5) & 0x1e0u) | (day & 0x1fu);
}

// The message words of a posted command.
void message_of(uint32_t code, Shape shape, mw_arg a1, mw_arg a2, uint32_t slot, uint32_t* p1, uint32_t* p2) {
  const auto w = [](mw_arg v) { return static_cast<uint32_t>(v); };
  switch (shape) {
    case kPaths2:
    case kDmfCopy:
    case kPath1: *p1 = slot, *p2 = 1; return;
    case kPathFlag:
    case kCleanDir: *p1 = slot, *p2 = w(a2); return;
    case kFormat: *p1 = drive_index_of(wpath(a1)[0]), *p2 = slot; return;
    case kProperty: {
      const mw_arg* r = record(a1);
      *p1 = w(r[1]) | (slot << 4), *p2 = w(r[2]) | (w(r[3]) << 4);
      return;
    }
    case kFwUpdate: *p1 = w(a1), *p2 = slot; return;
    case kKindPath:
    case kPath0:
    case kPathPath0: *p1 = slot, *p2 = 0; return;
    case kKindFlag: *p1 = w(a1), *p2 = w(a2); return;
    case kDate: *p1 = w(record(a1)[0]), *p2 = fat_date(record(a1)); return;
    case kDpofRec: {
      const mw_arg* r = record(a1);
      *p1 = w(r[1]) | (slot << 8), *p2 = w(r[2]) | (w(r[3]) << 4);
      return;
    }
    case kNone: *p1 = 0, *p2 = 0; return;
    case kOnes: *p1 = 1, *p2 = 1; return;
  }
  (void)code;
}

// ---- the task's side ------------------------------------------------------

void post(bool ok) { app_msg_send(ok ? HMSG_ASYNC_OPR_FINISH : HMSG_ASYNC_OPR_FAILED); }

// 0 completes, anything else fails (the result is reported whatever it is).
void post_result(int r) { post(r == 0); }

int default_drive() { return QMV_system_cmd(MW_SYS_GET_ROOT, 0, 0); }

bool have_default_drive() {
  if (default_drive() >= 0) return true;
  printk("Fail to get active slot");
  return false;
}

int dmf(uint32_t code, uint32_t kind, mw_arg w1 = 0, mw_arg w2 = 0, mw_arg w3 = 0) {
  return app_dmf_send(code, kind, w1, w2, w3, 0);
}

// The file API's copy takes a pattern and copies what matches, which may
// be nothing: a named source that is not there is a failed copy.
int copy_file(const char16_t* src, const char16_t* dst) {
  FF_STAT st{};
  if (ff_path_find_wildcard(src) < 0 && ff_fstat(src, &st) != 0) return -1;
  return ff_copy(src, dst);
}

void op_copy(const Slot& s, uint32_t report) {
  printk("APP_async_copy - start");
  const int r = copy_file(s.src, s.dst);
  if (r != 0 || report == 1) post_result(r);
  printk("APP_async_copy - finish");
}

void op_move(const Slot& s, uint32_t report) {
  printk("move-start");
  if (wstr_cmp(s.src, s.dst) != 0) {
    const int r = ff_move(s.src, s.dst);
    if (r != 0 || report == 1) post_result(r);
  }
  printk("move-finish");
}

void op_set_property(uint32_t p1, uint32_t p2) {
  const Slot& s = g_m.slots[(p1 >> 4) & (APP_ASYNC_SLOTS - 1)];
  const uint32_t kind = p1 & 0xfu, value = p2 & 0xfu;
  if (!have_default_drive()) {
    post(false);
    return;
  }
  const int r = kind < kKinds ? dmf(DMF_DCF_PROTECT, kind, mw_arg_of(s.src), value)
                              : QMV_plist_cmd(kPlistSetProp, mw_arg_of(s.src), value);
  post_result(r);
}

void op_firmware(uint32_t mode, const Slot& s) {
  const int r = QMV_system_cmd(MW_SYS_PROGRAM_FIRMWARE, mode, mw_arg_of(s.src));
  // Every failure is reported: the update application waits for one of the
  // two words.
  if (r != 0 && r != -1) printk("firmware_update: non handdle state!!(ret=%d)", r);
  post_result(r);
}

void op_shutdown() {
  const int r = QMV_system_cmd(MW_SYS_SYNC_AND_WAIT, 0, 0);
  g_m.shutdown = r == 0 ? APP_ASYNC_SHUTDOWN_DONE : APP_ASYNC_SHUTDOWN_FAILED;
  post_result(r);
}

void op_dmf_copy(const Slot& s, bool move, uint32_t report) {
  if (!move && !have_default_drive()) {
    post(false);
    return;
  }
  printk(move ? "move-start" : "APP_async_copy - start");
  if (!move || wstr_cmp(s.src, s.dst) != 0) {
    int r;
    if (s.kind < kKinds) {
      r = dmf(move ? kDmfMoveCmd : kDmfCopyCmd, s.kind, mw_arg_of(s.src), mw_arg_of(s.dst));
    } else {
      r = move ? ff_move(s.src, s.dst) : copy_file(s.src, s.dst);
    }
    if (r != 0 || report == 1) post_result(r);
  }
  printk(move ? "move-finish" : "APP_async_copy - finish");
}

void op_dmf_delete(const Slot& s, uint32_t quiet) {
  if (!have_default_drive() || s.kind >= kKinds) {
    post(false);
    return;
  }
  const int r = dmf(DMF_DCF_DEL_FILE, s.kind, mw_arg_of(s.src));
  if (r != 0 || quiet == 0) post_result(r);
}

// The kind's file count: false (and the outcome posted) when there is
// nothing to do or it cannot be read.
bool count_files(uint32_t kind, int* n) {
  *n = app_dmf_get_file_amount(kind);
  if (*n > 0) return true;
  post(*n == 0);
  return false;
}

void op_delete_all(uint32_t kind, uint32_t flag) {
  int n = 0;
  if (!count_files(kind, &n)) return;
  if (kind == 3) dmf(kDmfPrepareAll, kind);
  post(dmf(kDmfDeleteAll, kind, flag) != -1);
}

// Deletes a kind's files one by one, keeping protected ones when flag is 0;
// one word per file deleted or failed. A kept file is stepped over; after a
// delete the walk starts again from the first file past the kept ones.
void op_delete_each(uint32_t kind, uint32_t flag) {
  int n = 0;
  if (!count_files(kind, &n)) return;
  char16_t name[kNameUnits];
  int kept = 0;
  auto seek = [&]() {
    if (dmf(DMF_DCF_GET_FIRST_FILE, kind, mw_arg_of(name), kNameUnits) < 0) return false;
    for (int i = 0; i < kept; ++i)
      if (dmf(DMF_DCF_GET_NEXT_FILE, kind, mw_arg_of(name), kNameUnits) < 0) return false;
    return true;
  };
  for (int i = 0; i < n; ++i) {
    memset(name, 0, sizeof name);
    if (!seek()) {
      post(false);
      return;
    }
    uint32_t prot = 0;
    dmf(DMF_DCF_IS_PROTECTED, kind, mw_arg_of(name), mw_arg_of(&prot));
    if (prot && flag == 0) {
      ++kept;
      continue;
    }
    if (prot) dmf(DMF_DCF_PROTECT, kind, mw_arg_of(name), 0);
    if (dmf(DMF_DCF_DEL_FILE, kind, mw_arg_of(name)) != 0) {
      post(false);
      ++kept;
      continue;
    }
    post(true);
  }
  (void)DMF_DCF_GET_CUR_FILE;
}

void op_date(uint32_t kind, uint32_t date) {
  if (!have_default_drive()) {
    post(false);
    return;
  }
  post(dmf(kDmfDate, kind, date) >= 0);
}

// One message, run to its end; the slot is released in every case.
void run(uint32_t code, uint32_t p1, uint32_t p2) {
  const uint32_t si = p1 & (APP_ASYNC_SLOTS - 1);
  const Slot& s = g_m.slots[si];
  uint32_t slot = si;
  bool has_slot = true;
  switch (code) {
    case APP_ASYNC_COPY: op_copy(s, p2); break;
    case APP_ASYNC_MOVE: op_move(s, p2); break;
    case APP_ASYNC_DELETE: {
      const int r = ff_remove(s.src);
      if (r != 0 || p2 == 0) post_result(r);
      break;
    }
    case APP_ASYNC_FORMAT: {
      slot = p2 & (APP_ASYNC_SLOTS - 1);
      char text[APP_ASYNC_FORMAT_TEXT] = {};
      const char16_t* t = g_m.slots[slot].src;
      for (uint32_t i = 0; i + 1 < APP_ASYNC_FORMAT_TEXT && t[i]; ++i) text[i] = static_cast<char>(t[i]);
      post_result(APP_async_format(p1, text));
      break;
    }
    case APP_ASYNC_SET_PROPERTY:
      slot = (p1 >> 4) & (APP_ASYNC_SLOTS - 1);
      op_set_property(p1, p2);
      break;
    case APP_ASYNC_FW_UPDATE:
      slot = p2 & (APP_ASYNC_SLOTS - 1);
      op_firmware(p1, g_m.slots[slot]);
      break;
    case APP_ASYNC_SHUTDOWN: has_slot = false, op_shutdown(); break;
    case APP_ASYNC_RMDIR: {
      const int r = ff_rmdir(s.src);
      if (r != 0 || p2 == 0) post_result(r);
      break;
    }
    case APP_ASYNC_CLEANDIR: {
      uint32_t n = 0;
      post(ff_cleandir(s.src, s.dst, p2, &n) != -1);
      break;
    }
    case APP_ASYNC_DMF_COPY: op_dmf_copy(s, false, p2); break;
    case APP_ASYNC_DMF_MOVE: op_dmf_copy(s, true, p2); break;
    case APP_ASYNC_DMF_DELETE: op_dmf_delete(s, p2); break;
    case APP_ASYNC_DMF_DELETE_ALL: has_slot = false, op_delete_all(p1, p2); break;
    case APP_ASYNC_DMF_DELETE_EACH: has_slot = false, op_delete_each(p1, p2); break;
    case APP_ASYNC_DMF_DATE: has_slot = false, op_date(p1, p2); break;
    case APP_ASYNC_PLIST_ADD: {
      const int r = QMV_plist_cmd(kPlistAdd, mw_arg_of(s.src), 0);
      if (r != 0 || p2 == 0) post_result(r);
      break;
    }
    case APP_ASYNC_PLIST_MOVE: post(QMV_plist_cmd(kPlistMove, mw_arg_of(s.src), mw_arg_of(s.dst)) != -1); break;
    case APP_ASYNC_DPOF_SET: {
      slot = (p1 >> 8) & (APP_ASYNC_SLOTS - 1);
      const mw_arg rec[4] = {mw_arg_of(g_m.slots[slot].src), p1 & 0xffu, p2 & 0xfu, p2 >> 4};
      post_result(mw_dpof_cmd(MW_DPOF_SET_ORDER, mw_arg_of(rec), 0));
      break;
    }
    case APP_ASYNC_DPOF_PRINT: {
      const mw_arg rec[2] = {mw_arg_of(s.src), p2};
      post_result(mw_dpof_cmd(MW_DPOF_REMOVE_ORDER, mw_arg_of(rec), 0));
      break;
    }
    case APP_ASYNC_DBSVC_ADD: post_result(mw_dbsvc_cmd(DBSVC_ADD, mw_arg_of(s.src), 0)); break;
    case APP_ASYNC_DBSVC_REBUILD: has_slot = false, post_result(mw_dbsvc_cmd(DBSVC_REBUILD, 0, 0)); break;
    case APP_ASYNC_DBSVC_REMOVE: post_result(mw_dbsvc_cmd(DBSVC_REMOVE, mw_arg_of(s.src), 0)); break;
    default:
      has_slot = false;
      printk("invalid command: 0x%x", static_cast<unsigned>(code));
      break;
  }
  if (has_slot) release_slot(slot);
}

void task(VP_INT) {
  chg_pri(TSK_SELF, APP_ASYNC_PRIORITY);
  fs_set_codemode(1);
  for (;;) {
    uint32_t code = 0, p1 = 0, p2 = 0;
    if (rcv_mqueue(g_m.qid, &code, &p1, &p2) != 0) {
      dly_tsk(10);
      continue;
    }
    run(code, p1, p2);
    if (g_m.pending > 0) --g_m.pending;
  }
}

}  // namespace

extern "C" {

int app_async_op_init(void) {
  if (g_m.tid > 0) return 0;
  memset(&g_m, 0, sizeof g_m);
  const ER_ID q = acre_mqueue(APP_ASYNC_QUEUE);
  if (q <= 0) return -1;
  g_m.qid = static_cast<int16_t>(q);
  const T_CTSK c{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&task), kCreatePri, kStack, nullptr};
  const ER_ID id = acre_tsk(&c);
  if (id <= 0) return -1;
  g_m.tid = static_cast<int16_t>(id);
  task_set_name(id, "APP Async Operation Manager");
  return 0;
}

void app_async_op_reset(void) { memset(&g_m, 0, sizeof g_m); }

int APP_async_cmd(uint32_t cmd, mw_arg arg1, mw_arg arg2) {
  const CmdRow* row = find_cmd(cmd);
  if (row == nullptr) {
    printk("Invalid Command: 0x%x", static_cast<unsigned>(cmd));
    return -1;
  }
  if (g_m.qid <= 0) return -1;
  Paths p;
  if (!paths_of(row->shape, arg1, arg2, &p)) return -1;
  if (!fits(p.src) || !fits(p.dst)) {
    printk("APP_async_cmd: path too long");
    return -1;
  }
  int slot = 0;
  if (p.needs_slot) {
    slot = take_slot();
    if (slot < 0) return -1;
    Slot& s = g_m.slots[slot];
    copy_path(s.src, p.src);
    copy_path(s.dst, p.dst);
    if (row->shape == kKindPath) s.kind = static_cast<uint8_t>(arg1);
    if (row->shape == kDmfCopy) {
      s.word = static_cast<uint32_t>(arg1);
      s.kind = static_cast<uint8_t>(record(arg2)[1] & 0xffu);
    }
  }
  uint32_t p1 = 0, p2 = 0;
  message_of(cmd, row->shape, arg1, arg2, static_cast<uint32_t>(slot), &p1, &p2);
  if (cmd == APP_ASYNC_SHUTDOWN) g_m.shutdown = APP_ASYNC_SHUTDOWN_PENDING;
  ++g_m.pending;
  if (snd_mqueue(g_m.qid, cmd, p1, p2) != 0) {
    --g_m.pending;
    if (p.needs_slot) release_slot(static_cast<uint32_t>(slot));
    return -1;
  }
  return 0;
}

int APP_async_format(uint32_t drive_index, const char* params) {
  scardmgr_status st{};
  if (drive_index >= SCARDMGR_SLOTS || scardmgr_get_status(static_cast<int>(drive_index), &st) < 0) return -1;
  // An absent or write-protected medium is not formatted, and that is a
  // failure: the caller is told so.
  if (!st.present || st.write_protect) {
    printk("APP_async_format() no medium or write-protected");
    return -1;
  }
  printk("APP_async_format() start formating");
  const char letter = static_cast<char>('A' + drive_index);
  if (letter == 'R') return -1;
  const char* text = params ? params : "";
  if (st.card_type == 5) text = "FAT32,spc=64";
  if (letter == 'U') return 0;
  return ff_format(letter, text) < 0 ? -1 : 0;
}

uint32_t app_async_slots_used(void) {
  uint32_t n = 0;
  for (const Slot& s : g_m.slots) n += s.used;
  return n;
}

int app_async_shutdown_state(void) { return g_m.shutdown; }

uint32_t app_async_pending(void) { return g_m.pending; }

int app_is_valid_ptr(uint32_t value) { return value != 0xdeadbeefu && value > 0xc0000000u ? 1 : 0; }

int app_dsp_msg_task_hook(void) { return 0; }

}  // extern "C"
