// The middleware registry: module slots and cells, the module command
// entries, system callbacks, the YUV device hook table, the root drive, the
// start-up word and the index implementations with their contexts.
#include "src/mwcore/mw_registry.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_clink.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_kind.h"

MW_REGISTRY mw_registry;
int MW_MODULE_CELLS[MW_CELL_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {

constexpr uint32_t kStagingClosed = 0xffffffffu;

uint32_t startup_staging = 0;  // start-up word staged before mw_init
int root_drive = -1;
mw_arg MW_SYS_CALLBACKS[MW_SYS_CALLBACK_WORDS];
MW_HOOK_TABLE hook_table;
INDEX_CONTEXT index_ctx[MW_INDEX_CONTEXTS];
uint8_t index_ctx_used[MW_INDEX_CONTEXTS];

const mw_kind<MW_INDEX_OPS> index_kind = {&mw_registry.index_count, mw_registry.index, MW_MAX_INDEXES, "index"};

// The module table in slot `slot`, NULL for a slot out of range or empty.
const MW_MODULE* module_at(mw_arg slot) {
  if (slot >= MW_MAX_MODULES) return nullptr;
  return mw_registry.module[slot];
}

// The module a cell names, NULL while none is registered.
const MW_MODULE* cell_module(int cell) {
  int slot = MW_MODULE_CELLS[cell];
  if (slot < 0) return nullptr;
  const MW_MODULE* m = module_at(static_cast<mw_arg>(slot));
  return (m != nullptr && m->cmd != nullptr) ? m : nullptr;
}

// Forwards a command through a cell; prints `missing` (with the code for a
// "%x" in it) and gives -1 when no module is there.
int cell_cmd(int cell, const char* missing, uint32_t code, mw_arg handle, mw_arg param) {
  const MW_MODULE* m = cell_module(cell);
  if (m == nullptr) {
    if (missing != nullptr) printk(missing, static_cast<unsigned>(code));
    return -1;
  }
  return m->cmd(code, handle, param);
}

// Calls a function word of the callback or hook tables, or gives `dflt`.
int call_word(mw_arg word, int dflt, mw_arg a, mw_arg b, mw_arg c) {
  if (word == 0) return dflt;
  return reinterpret_cast<mw_hook_fn>(word)(a, b, c);
}

// Calls callback word `word`; prints the missing-implementation line.
int call_sys_callback(int word, const char* name, mw_arg a, mw_arg b, mw_arg c) {
  if (MW_SYS_CALLBACKS[word] == 0) {
    printk("The %s implementation does not exist!!", name);
    return -1;
  }
  return call_word(MW_SYS_CALLBACKS[word], -1, a, b, c);
}

}  // namespace

void mw_registry_clear() { std::memset(&mw_registry, 0, sizeof mw_registry); }

void mw_registry_reset() {
  mw_registry_clear();
  for (int& c : MW_MODULE_CELLS) c = -1;
  startup_staging = 0;
  root_drive = -1;
  std::memset(MW_SYS_CALLBACKS, 0, sizeof MW_SYS_CALLBACKS);
  std::memset(hook_table, 0, sizeof hook_table);
  std::memset(index_ctx, 0, sizeof index_ctx);
  std::memset(index_ctx_used, 0, sizeof index_ctx_used);
  mw_clink_reset();
  mw_set_mount_hook(nullptr);
}

// ---- Start-up word ------------------------------------------------------------

int sys_impl_set(uint32_t word) {
  if (startup_staging == kStagingClosed) return -1;
  startup_staging = word;
  return 0;
}

int sys_impl_takeover() {
  mw_registry.startup_word = startup_staging != 0 ? startup_staging : kStagingClosed;
  startup_staging = kStagingClosed;
  return 0;
}

int sys_impl_get(uint32_t* out) {
  if (out != nullptr) *out = mw_registry.startup_word;
  return 0;
}

// ---- Module command entries ------------------------------------------------------

int QMV_recorder_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_RECORDER, "No recorder registered", code, h, p);
}
int QMV_player_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_PLAYER, "No player was registered", code, h, p);
}
int QMV_display_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_DISPLAY, "No Display was registered.", code, h, p);
}
int QMV_usb_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_USB, "No USB mw was registered. %x", code, h, p);
}
int mw_ext_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_EXT, "No EXT was registered.", code, h, p);
}
int mw_stmgr_cmd(uint32_t code, mw_arg h, mw_arg p) { return cell_cmd(MW_CELL_STMGR, nullptr, code, h, p); }
int gfx_func(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_GRAPHICS, "No Graphics was registered.", code, h, p);
}
int QMV_sensor_img_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_SENSOR_IMG, "No Sensor image manager was registered.", code, h, p);
}
int QMV_img_algo_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_IMG_ALGO, "No Image algo manager was registered.", code, h, p);
}
int QMV_yuv_img_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_YUV_IMG, "No YUV image manager was registered.", code, h, p);
}
int QMV_editor_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_EDITOR, "No editor was registered", code, h, p);
}
int QMV_pictbridge_cmd(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_PICTBRIDGE, "No PictBridge MW was registered.", code, h, p);
}
int mw_audio_func(uint32_t code, mw_arg h, mw_arg p) {
  return cell_cmd(MW_CELL_AUDIO, "No audio was registered", code, h, p);
}

int mw_module_cmd(uint32_t code, mw_arg id, mw_arg param) {
  mw_arg slot = id & 0xffu;
  if (slot == 0xff) return -1;
  const MW_MODULE* m = module_at(slot);
  if (m == nullptr || m->cmd == nullptr) return -1;
  return m->cmd(code, id, param);
}

int mw_module_call_set(mw_arg id, const MW_PARAM_REC* rec) {
  mw_arg slot = id & 0xffu;
  const MW_MODULE* m = slot == 0xff ? nullptr : module_at(slot);
  if (m == nullptr || m->set == nullptr || rec == nullptr) return -1;
  return m->set(rec->handle, rec->id, rec->value);
}

int mw_module_call_get(mw_arg id, const MW_PARAM_REC* rec) {
  mw_arg slot = id & 0xffu;
  const MW_MODULE* m = slot == 0xff ? nullptr : module_at(slot);
  if (m == nullptr || m->get == nullptr || rec == nullptr) return -1;
  return m->get(rec->handle, rec->id, rec->value);
}

int mw_module_call_op(mw_arg id, int op, void* arg) {
  mw_arg slot = id & 0xffu;
  const MW_MODULE* m = slot == 0xff ? nullptr : module_at(slot);
  if (m == nullptr) return -1;
  switch (op) {
    case 1: return m->start != nullptr ? m->start() : -1;
    case 2: return m->stop != nullptr ? m->stop() : -1;
    case 6: return m->status != nullptr ? m->status(arg) : -1;
    default: return -1;
  }
}

int mw_monitor_register(const MW_MODULE* table, int* id) {
  int dummy = 0;
  if (id == nullptr) id = &dummy;
  if (table == nullptr || table->init == nullptr) {
    *id = -1;
    return -1;
  }
  int r = table->init();
  if (r < 0) {
    *id = -1;
    return r;
  }
  for (uint32_t slot = 0; slot < MW_MAX_MODULES; ++slot) {
    if (mw_registry.module[slot] == nullptr) {
      mw_registry.module[slot] = table;
      *id = static_cast<int>(slot);
      return r;
    }
  }
  printk("mw_monitor_register: module register fail");
  *id = -1;
  return -1;
}

int mw_module_register_cell(int cell, const MW_MODULE* table, int* id) {
  int dummy = 0;
  if (id == nullptr) id = &dummy;
  if (cell < 0 || cell >= MW_CELL_COUNT || table == nullptr || table->init == nullptr) {
    *id = -1;
    return -1;
  }
  int slot = MW_MODULE_CELLS[cell];
  if (slot < 0) {
    int r = mw_monitor_register(table, id);
    MW_MODULE_CELLS[cell] = *id;
    return r;
  }
  int r = table->init();
  if (r < 0) {
    *id = -1;
    return -1;
  }
  mw_registry.module[slot] = table;
  *id = slot;
  return r;
}

// ---- System callbacks ----------------------------------------------------------------

int mw_register_sys_callback(int id, mw_arg value) {
  int word;
  switch (id) {
    case 1:
    case 2:
    case 3: word = id; break;
    case 4:
    case 5:
    case 6: word = id + 3; break;
    case 101:
    case 102:
    case 103: word = id - 97; break;
    default: printk("mw_register_sys_callback: Invalid ID (%d)", id); return 0;
  }
  MW_SYS_CALLBACKS[word] = value;
  return 0;
}

mw_arg mw_sys_callback_word(int word) {
  return (word >= 0 && word < static_cast<int>(MW_SYS_CALLBACK_WORDS)) ? MW_SYS_CALLBACKS[word] : 0;
}
void mw_set_dsp_info_switch(uint32_t on) { MW_SYS_CALLBACKS[0] = on; }
uint32_t mw_dsp_info_switch() { return static_cast<uint32_t>(MW_SYS_CALLBACKS[0]); }

int QMV_get_raw_picture(mw_arg a, mw_arg b, mw_arg c) { return call_sys_callback(1, "QMV_get_raw_picture", a, b, c); }
int QMV_set_vin_config(mw_arg a, mw_arg b, mw_arg c) { return call_sys_callback(2, "QMV_set_vin_config", a, b, c); }
int QMV_set_vin_enc_config(mw_arg a, mw_arg b, mw_arg c) {
  return call_sys_callback(3, "QMV_set_vin_enc_config", a, b, c);
}
int QMV_to_play_mode(mw_arg a, mw_arg b, mw_arg c) { return call_sys_callback(7, "QMV_to_play_mode", a, b, c); }
int QMV_to_preview_mode(mw_arg a, mw_arg b, mw_arg c) { return call_sys_callback(8, "QMV_to_preview_mode", a, b, c); }
int QMV_to_record_mode(mw_arg a, mw_arg b, mw_arg c) { return call_sys_callback(9, "QMV_to_record_mode", a, b, c); }

// ---- YUV device hook table ----------------------------------------------------------

void mw_hooks_clear() { std::memset(hook_table, 0, sizeof hook_table); }

int mw_hooks_set(const mw_arg* table) {
  if (table == nullptr) return -1;
  std::memcpy(hook_table, table, sizeof hook_table);
  return 0;
}

int mw_hooks_ready() { return 0; }

int mw_yuv_hook_get_mode(mw_arg out) { return call_word(hook_table[20], -1, out, 0, 0); }
int mw_yuv_hook_init_device(mw_arg mode, mw_arg param) { return call_word(hook_table[21], -1, mode, param, 0); }
int mw_yuv_hook_read_modes(mw_arg buffer) {
  if (hook_table[22] == 0) return -1;
  call_word(hook_table[22], -1, buffer, 0, 0);
  return 0;
}
int mw_yuv_hook_audio_clock(mw_arg out) { return call_word(hook_table[23], -1, out, 0, 0); }
int mw_yuv_hook_status() { return call_word(hook_table[25], 0x80, 0, 0, 0); }

// ---- Root drive -------------------------------------------------------------------------

int mw_get_root() { return root_drive; }

int mw_set_root_index(const int* index) {
  if (index != nullptr) root_drive = *index;
  return 0;
}

// ---- Index implementations ----------------------------------------------------------------

const MW_INDEX_OPS* mw_index_create(mw_arg id, const MW_INDEX_OPS** out) {
  if (id == 0xff) {
    printk("id is not register in mw_index_create");
    return nullptr;
  }
  const MW_INDEX_OPS* t = mw_kind_lookup(index_kind, id);
  if (t != nullptr && out != nullptr) *out = t;
  return t;
}

int mw_index_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    case MW_INDEX_REGISTER: return mw_kind_register(index_kind, mw_ptr<const MW_INDEX_OPS>(p1), mw_ptr<int>(p2), true);
    case MW_INDEX_GET: {
      // The command's int result cannot carry the table on every host: it
      // is non-zero on success, and the table goes to *p2.
      if (p1 == 0xff) {
        mw_index_create(p1, nullptr);
        return 0;
      }
      return mw_index_create(p1, mw_ptr<const MW_INDEX_OPS*>(p2)) != nullptr ? 1 : -1;
    }
    case MW_INDEX_CLEAR: return mw_kind_clear_cell(p1);
    case MW_INDEX_SET_PARAM:
    case MW_INDEX_GET_PARAM: {
      const MW_INDEX_OPS* t = mw_kind_lookup(index_kind, p1);
      const MW_PARAM_REC* rec = mw_ptr<const MW_PARAM_REC>(p2);
      if (t == nullptr || rec == nullptr) return -1;
      INDEX_CONTEXT* ctx = mw_ptr<INDEX_CONTEXT>(rec->handle);
      auto id = static_cast<uint32_t>(rec->id);
      if (code == MW_INDEX_SET_PARAM) return t->set != nullptr ? t->set(ctx, id, rec->value) : -1;
      return t->get != nullptr ? t->get(ctx, id, mw_ptr<void>(rec->value)) : -1;
    }
    default: break;
  }
  if (mw_registry.index_count == 0) {
    printk("No registered index");
    return -1;
  }
  int r = -1;
  for (uint32_t i = 0; i < mw_registry.index_count; ++i) {
    const MW_INDEX_OPS* t = mw_registry.index[i];
    if (t != nullptr && t->cmd != nullptr) r = t->cmd(code, p1, p2);
  }
  return r;
}

INDEX_CONTEXT* mw_index_context_get() {
  for (uint32_t i = 0; i < MW_INDEX_CONTEXTS; ++i) {
    if (index_ctx_used[i] == 0) {
      index_ctx_used[i] = 1;
      index_ctx[i] = INDEX_CONTEXT{};
      return &index_ctx[i];
    }
  }
  printk("OUT OF INDEX_CONTEXT");
  return nullptr;
}

int mw_index_context_release(INDEX_CONTEXT* ctx) {
  for (uint32_t i = 0; i < MW_INDEX_CONTEXTS; ++i) {
    if (ctx == &index_ctx[i]) {
      index_ctx_used[i] = 0;
      index_ctx[i] = INDEX_CONTEXT{};
      return 0;
    }
  }
  printk("index context release fail");
  return -1;
}
