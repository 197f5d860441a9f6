// The recorder module: start-up, module settings, the kind registry, the
// pipeline table and the routing of recorder commands.
#include "src/mw/recorder/core/rec_module.h"

#include <cstring>
#include <initializer_list>

#include "kernel.h"
#include "src/audio/mw_audio.h"
#include "src/base/printk.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/recorder/photo/rec_pbcap.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/pccam/rec_pccam.h"
#include "src/mw/recorder/core/rec_preview_proc.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/core/rec_vin.h"

// Takes the middleware's calls for the recorder and hands each on by its code: state machine
// messages go to a queue, state requests are translated and queued, and the rest either act on
// this module or reach one or more pipelines. One record, rec_module, holds the settings, the
// registered implementations and the pipeline table. The order of use is init, then registering an
// implementation, then creating a pipeline from its index; the id returned addresses later
// commands. The mutex is held by enable, disable, set and get; the command path runs without it,
// so a command that waits does not hold up a setting.
rec_module_t rec_module;

// The initialiser is positional: the entries must stay in the order of MW_MODULE's members.
const MW_MODULE rec_mw_module = {
    mw_recorder_init, rec_module_enable, rec_module_disable, rec_module_set,
    rec_module_get,   rec_module_cmd,    rec_module_nop,
};

namespace {

// ---- module settings ----------------------------------------------------------

enum set_kind : uint8_t {
  SET_BYTE,      // the low byte of the value
  SET_BLOCK8,    // 8 bytes from the value pointer
  SET_WAIT_ONE,  // 1: no limit, any other value 10000 ms
  SET_PIV,       // 0..2, larger values refused with a message
  // Writes the same field as SET_WAIT_ONE, so whichever of the two settings arrives last decides
  // how long a synchronous state request waits.
  SET_WAIT_MS,   // the value itself in ms
  SET_NONE,      // not a setting
};

struct setting_row {
  uint8_t kind;
  // Seeds setting[] alone. Kinds other than SET_BYTE keep their working value in a field of their
  // own, which settings_defaults fills separately, so a changed default for one of them has to be
  // made there too.
  uint8_t def;
};

// Rows by code & 0xff (0x01..0x12).
constexpr setting_row kSettings[REC_SETTINGS] = {
    {SET_NONE, 0}, {SET_BYTE, 0}, {SET_BYTE, 1},   {SET_BYTE, 1}, {SET_BYTE, 0},    {SET_BYTE, 1}, {SET_BYTE, 0},
    {SET_BYTE, 0}, {SET_BYTE, 1}, {SET_BLOCK8, 0}, {SET_NONE, 0}, {SET_BYTE, 0},    {SET_BYTE, 0}, {SET_WAIT_ONE, 0},
    {SET_BYTE, 0}, {SET_BYTE, 0}, {SET_PIV, 1},    {SET_BYTE, 0}, {SET_WAIT_MS, 0},
};
// Start value of the block that SET_BLOCK8 replaces as a whole; both copies are 8 bytes long.
constexpr uint8_t kReserveTimes[8] = {0x01, 0x0c, 0x0a, 0x03, 0x08, 0x03, 0x00, 0x00};

// Has to run after mw_recorder_init has zeroed the record, since the zeroing would wipe these
// values.
void settings_defaults() {
  for (uint32_t i = 0; i < REC_SETTINGS; ++i) rec_module.setting[i] = kSettings[i].def;
  std::memcpy(rec_module.reserve_times, kReserveTimes, sizeof kReserveTimes);
  rec_module.state_timeout = REC_STATE_TIMEOUT;
  rec_module.mux_timeout = REC_STATE_TIMEOUT;
  rec_module.piv_mode = 1;
}

// ---- routes ---------------------------------------------------------------------

enum route : uint8_t {
  ROUTE_REJECT,   // 5: error 0xba003004, -1
  ROUTE_ANY,      // 1: the addressed pipeline or every pipeline
  ROUTE_ADDRESS,  // 2: an addressed pipeline only
  ROUTE_ALL,      // 3: every pipeline, whatever the id
  ROUTE_ACTIVE,   // 4: the addressed one, or every one that is not idle
  ROUTE_MODULE,   // handled by the module
};

// Both ends are inclusive, and a single code has first equal to last. The ranges do not overlap,
// so the order of the rows has no effect on the result.
struct route_range {
  uint16_t first, last;  // code & 0xffff
  uint8_t route;
};

// Codes 0xba0010xx and 0xba001exx by their last four hexadecimal digits;
// codes without a row are rejected.
constexpr route_range kRoutes[] = {
    {0x1055, 0x1056, ROUTE_ANY},     {0x1057, 0x1057, ROUTE_ADDRESS}, {0x1058, 0x1058, ROUTE_MODULE},
    {0x105a, 0x105b, ROUTE_ANY},     {0x105c, 0x105c, ROUTE_ADDRESS}, {0x105d, 0x105d, ROUTE_ANY},
    {0x105e, 0x105e, ROUTE_ALL},     {0x105f, 0x1060, ROUTE_ANY},     {0x1061, 0x1061, ROUTE_ALL},
    {0x1062, 0x1067, ROUTE_ANY},     {0x1068, 0x1068, ROUTE_ALL},     {0x1069, 0x106c, ROUTE_ANY},
    {0x106d, 0x106d, ROUTE_ALL},     {0x106e, 0x1076, ROUTE_ANY},     {0x1077, 0x1077, ROUTE_ACTIVE},
    {0x1078, 0x1078, ROUTE_ANY},     {0x1079, 0x1079, ROUTE_ACTIVE},  {0x107a, 0x107a, ROUTE_ADDRESS},
    {0x107b, 0x107b, ROUTE_ANY},     {0x107c, 0x107c, ROUTE_ALL},     {0x107d, 0x107e, ROUTE_ANY},
    {0x1080, 0x1086, ROUTE_ANY},     {0x1087, 0x1087, ROUTE_ADDRESS}, {0x1088, 0x1088, ROUTE_ANY},
    {0x1089, 0x1089, ROUTE_ADDRESS}, {0x108a, 0x1094, ROUTE_ANY},     {0x1095, 0x1097, ROUTE_ADDRESS},
    {0x1098, 0x1098, ROUTE_ANY},     {0x1099, 0x109c, ROUTE_ADDRESS}, {0x109d, 0x109d, ROUTE_ANY},
    {0x109e, 0x109e, ROUTE_ADDRESS}, {0x109f, 0x10a0, ROUTE_MODULE},  {0x10a1, 0x10a6, ROUTE_ANY},
    {0x10a8, 0x10a8, ROUTE_MODULE},  {0x10a9, 0x10ab, ROUTE_ANY},     {0x10ac, 0x10ac, ROUTE_ADDRESS},
    {0x10ad, 0x10b0, ROUTE_ANY},     {0x10b1, 0x10b1, ROUTE_ADDRESS}, {0x10b2, 0x10b2, ROUTE_ANY},
    {0x10b6, 0x10b6, ROUTE_ANY},     {0x10b7, 0x10b7, ROUTE_ADDRESS}, {0x10b8, 0x10b9, ROUTE_MODULE},
    {0x10ba, 0x10bb, ROUTE_ANY},     {0x10bc, 0x10bc, ROUTE_ADDRESS}, {0x10bd, 0x10c2, ROUTE_ANY},
    {0x10c3, 0x10c4, ROUTE_MODULE},  {0x10c5, 0x10cb, ROUTE_ANY},     {0x10cc, 0x10ce, ROUTE_ALL},
    {0x10cf, 0x10d5, ROUTE_ANY},     {0x10d6, 0x10d6, ROUTE_MODULE},  {0x1e12, 0x1e12, ROUTE_ANY},
    {0x1e13, 0x1e14, ROUTE_ALL},     {0x1e16, 0x1e16, ROUTE_ANY},     {0x1e17, 0x1e17, ROUTE_ALL},
    {0x1e18, 0x1e18, ROUTE_ADDRESS}, {0x1e19, 0x1e19, ROUTE_ANY},     {0x1e1b, 0x1e1b, ROUTE_MODULE},
    {0x1e1c, 0x1e1c, ROUTE_ALL},     {0x1e1d, 0x1e1d, ROUTE_ANY},     {0x1e1e, 0x1e1f, ROUTE_MODULE},
    {0x1e20, 0x1e20, ROUTE_ANY},     {0x1e21, 0x1e23, ROUTE_MODULE},
};

// Linear search over the ranges. A code that falls in a gap, such as 0x1059 or 0x107f, ends at the
// final reject.
uint8_t route_of(uint32_t code) {
  // The table sees only the low 16 bits, so the module has to be checked first or another module's
  // code with the same low digits would match. Flag bits are refused as well: routed commands have
  // no synchronous form.
  if (mw_code_module(code) != MW_MOD_RECORDER || (code & REC_FLAG_MASK) != 0) return ROUTE_REJECT;
  const uint32_t low = code & 0xffffu;
  for (const route_range& r : kRoutes) {
    if (low >= r.first && low <= r.last) return r.route;
  }
  return ROUTE_REJECT;
}

// Target states of the state requests, by code - 0xba001041.
constexpr uint8_t kTargets[8] = {0, 1, 5, 2, 4, 6, 7, 10};

// Common exit for refused commands: the caller gets -1 and the message manager gets the error.
int reject(uint32_t code) {
  (void)code;
  mw_msgmgr_post(REC_ERR_COMMAND, 0, 0);
  return -1;
}

// The slot must not be NULL; callers look it up with rec_pipe_slot first. The implementation knows
// the pipeline by its own handle, not by the pipeline id.
int pipe_cmd(RECORDER_CONTEXT* slot, uint32_t code, mw_arg param) {
  if (slot->impl == nullptr || slot->impl->cmd == nullptr) return -1;
  return slot->impl->cmd(code, slot->handle, param);
}

// ---- registry commands ------------------------------------------------------------

int register_impl(const rec_impl_t* impl, uint32_t* index) {
  // The pointer itself is stored further down, not a copy, so the operation table must stay valid
  // as long as the module uses it.
  if (impl == nullptr) {
    printk("MW recorder operation pointer is NULL");
    mw_msgmgr_post(REC_ERR_IMPL_TABLE, 0, 0);
    return -1;
  }
  if (rec_module.impl_count >= REC_MAX_IMPL) {
    printk("Too many MW recorder implementation were registered.");
    mw_msgmgr_post(REC_ERR_IMPL_TABLE, 0, 0);
    return -1;  // refused: the index stays untouched
  }
  // init runs before the entry is stored, so a failure leaves the table and the count as they
  // were. Here the index is overwritten with 0xffffffff, unlike in the two refusals above.
  if (impl->init == nullptr || impl->init() < 0) {
    mw_msgmgr_post(REC_ERR_IMPL, 0, 0);
    if (index != nullptr) *index = 0xffffffffu;
    return -1;
  }
  // Indices are handed out in order of registration from 0 and are what create_pipe expects; no
  // entry is removed singly, so an index keeps its meaning.
  if (index != nullptr) *index = rec_module.impl_count;
  rec_module.impl[rec_module.impl_count] = impl;
  rec_module.impl_count += 1;
  return 0;
}

int create_pipe(uint32_t impl_index, uint32_t* pipe_id) {
  // The bound is the table size, not impl_count: rows not yet registered are NULL from the zeroing
  // at start-up and are caught by the next test.
  const rec_impl_t* impl = impl_index < REC_MAX_IMPL ? rec_module.impl[impl_index] : nullptr;
  if (impl == nullptr || rec_module.pipes == nullptr) {
    printk("recorder id not yet register");
    mw_msgmgr_post(REC_ERR_IMPL, 0, 0);
    return -1;
  }
  // Ids start at 1 because 0 means "no particular pipeline" in dispatch_route. With ids 1 and 3 in
  // use, the next pipeline gets 2.
  uint32_t id = 1;
  while (id <= REC_MAX_PIPES && rec_module.pipes[id].used != 0) ++id;
  if (id > REC_MAX_PIPES) {
    printk("Too many instances RECORDER_CONTEXT");
    mw_msgmgr_post(REC_ERR_NO_SLOT, 0, 0);
    return -1;  // refused: the pipeline id stays untouched
  }
  RECORDER_CONTEXT& slot = rec_module.pipes[id];
  // The slot is claimed before create runs, so rec_pipe_slot already finds it during that call,
  // while its handle is still 0.
  slot.used = 1;
  slot.impl = impl;
  const int handle = impl->create != nullptr ? impl->create(id) : -1;
  // Handle 0 is valid; only negative values mean failure. Zeroing the slot frees the id again.
  if (handle < 0) {
    std::memset(&slot, 0, sizeof slot);
    mw_msgmgr_post(REC_ERR_CREATE, 0, 0);
    if (pipe_id != nullptr) *pipe_id = 0xffffffffu;
    return -1;
  }
  slot.handle = static_cast<int16_t>(handle);
  if (pipe_id != nullptr) *pipe_id = id;
  return 0;
}

int release_pipe(uint32_t pipe_id) {
  RECORDER_CONTEXT* slot = rec_pipe_slot(pipe_id);
  if (slot == nullptr) {
    printk("ID=%d recorder context not used", static_cast<int>(pipe_id));
    mw_msgmgr_post(REC_ERR_PIPE_RELEASE, 0, 0);
    return -1;
  }
  // When the implementation refuses, the slot stays in use with its handle, so the pipeline
  // remains addressable and the release can be tried again.
  if (slot->impl->release == nullptr || slot->impl->release(slot->handle) < 0) {
    mw_msgmgr_post(REC_ERR_PIPE_RELEASE, 0, 0);
    return -1;
  }
  // Clears used, impl and handle together, which makes the id free for create_pipe.
  std::memset(slot, 0, sizeof *slot);
  return 0;
}

// ---- module-level commands ----------------------------------------------------------

int wait_enc_unknown() {
  // Success returns the polls left, not 0: 5000 if the encoder is in timer mode at once, 4997
  // after three sleeps. Callers must test for a negative value. The calling task is blocked for up
  // to 5000 delays of 1 ms.
  for (int left = 5000; left > 0; --left) {
    if (iav_get_enc_state() == TIMER_MODE) return left;
    dly_tsk(1);
  }
  return -1;
}

int get_vin_info() {
  img_sensor_mode_info_t info{};
  // Source 1 asks the YUV side, any other value the sensor side; start-up sets 2, hence the
  // sensor. The structure is zeroed beforehand, so a field the query leaves alone reads 0.
  const int r = rec_module.vin_source == 1 ? QMV_yuv_img_cmd(0xb6001123, mw_arg_of(&info), 0)
                                           : QMV_sensor_img_cmd(0xb6001010, mw_arg_of(&info), 0);
  if (r < 0) return -1;
  return info.mode_byte;
}

// Each pipeline gets the restart and then the resync before the next one is touched. Results are
// ignored, so a pipeline that fails does not keep the others from being served.
void resync_pipes() {
  for (uint32_t id = 1; id <= REC_MAX_PIPES; ++id) {
    RECORDER_CONTEXT* slot = rec_pipe_slot(id);
    if (slot == nullptr) continue;
    pipe_cmd(slot, MW_REC_RESTART_PIPE, 0);
    pipe_cmd(slot, MW_REC_RESYNC, 0);
  }
}

// Reached only for codes with a ROUTE_MODULE row. A new module command needs both that row and a
// case here; with the row alone it ends in the default and is rejected.
int module_level(uint32_t code, mw_arg param) {
  switch (code) {
    case MW_REC_SET_DISPLAY_CALLBACKS:
      // The table is kept by pointer and also passed to the display module, so it must outlive
      // this call.
      rec_module.display_cb = mw_ptr<const rec_display_cb_t>(param);
      QMV_display_cmd(0xb700101b, param, 0);
      return 0;
    case MW_REC_ENABLE_PREVIEW_PROC_FUNC: {
      const uint32_t* r = mw_ptr<const uint32_t>(param);
      if (r == nullptr) return -1;
      if (r[0] >= 8) {
        printk("MW_REC_ENABLE_PREVIEW_PROC_FUNC: Unknown postproc ID %x", static_cast<unsigned>(r[0]));
        return -1;
      }
      if (r[1] >= 2) {
        printk("MW_REC_ENABLE_PREVIEW_PROC_FUNC: Unknown mode %x", static_cast<unsigned>(r[1]));
        return 0;
      }
      return tsra_preview_proc_enable(r[0], r[1]);
    }
    case MW_REC_REGISTER_PREVIEW_PROC: return tsra_preview_proc_register(mw_ptr<const preview_proc_impl_t>(param));
    case MW_REC_SET_VIN_MODE: return rec_module_set_vin_mode(mw_ptr<rec_vin_request_t>(param));
    case MW_REC_SET_CAPTURE_WORD: rec_module.capture_word = static_cast<uint32_t>(param); return 0;
    case MW_REC_SET_CAPTURE_OPTION: rec_module.capture_option = static_cast<uint32_t>(param); return 0;
    case MW_REC_TO_TIMER_MODE: return set_video_timer_mode(mw_ptr<IAV_TIMER_MODE>(param));
    case MW_REC_WAIT_ENC_UNKNOWN: return wait_enc_unknown();
    case MW_REC_SET_VIN_CONFIG:
      // The 8 bytes are copied, so the caller may reuse its buffer. A NULL parameter keeps the
      // earlier request and still returns 0.
      if (param != 0) std::memcpy(rec_module.vin_config_req, mw_ptr<const uint8_t>(param), 8);
      return 0;
    case MW_REC_RESYNC_PIPES: resync_pipes(); return 0;
    case MW_REC_SET_MODULE_FLAG: rec_module.module_flag = 1; return 0;
    case MW_REC_CLEAR_MODULE_FLAG: rec_module.module_flag = 0; return 0;
    case MW_REC_GET_VIN_MODE: return static_cast<int>(rec_module.vin_mode);
    case MW_REC_GET_VIN_INFO: return get_vin_info();
    case MW_REC_SET_STILL_PROC_MODE: rec_module.still_proc_mode = static_cast<uint8_t>(param); return 0;
    default: return reject(code);
  }
}

// The pipelines of one route.
int dispatch_route(uint8_t route, uint32_t code, uint32_t pipe_id, mw_arg param) {
  // An addressed pipeline gets the command directly, even under ROUTE_ACTIVE when it is idle; the
  // idle test applies to the broadcast below. ROUTE_ALL is left out here on purpose of its rule:
  // it ignores the id. The slot was already checked by rec_pipe_dispatch.
  if (pipe_id != 0 && (route == ROUTE_ANY || route == ROUTE_ADDRESS || route == ROUTE_ACTIVE)) {
    return pipe_cmd(rec_pipe_slot(pipe_id), code, param);
  }
  if (route == ROUTE_ADDRESS) {
    printk("REC: CMD %x must assign desired pipeline id!", static_cast<unsigned>(code));
    mw_msgmgr_post(REC_ERR_COMMAND, 0, 0);
    return -1;
  }
  int result = 0;
  for (uint32_t id = 1; id <= REC_MAX_PIPES; ++id) {
    RECORDER_CONTEXT* slot = rec_pipe_slot(id);
    if (slot == nullptr) continue;
    if (route == ROUTE_ACTIVE && (rec_pipe_state(slot) & 0xff) == 0) continue;
    const int r = pipe_cmd(slot, code, param);
    // A ROUTE_ANY broadcast returns 0 whatever the pipelines answer. For the other routes the
    // highest id served decides: if pipeline 1 returns -1 and pipeline 2 returns 0, the result is
    // 0. With no pipeline served it is 0 too.
    if (route != ROUTE_ANY) result = r;
  }
  return result;
}

int rec_pipe_dispatch(uint32_t code, uint32_t pipe_id, mw_arg param) {
  const uint8_t route = route_of(code);
  // Module commands leave before the id check because their first argument need not be a pipeline
  // id.
  if (route == ROUTE_MODULE) return module_level(code, param);
  if (route == ROUTE_REJECT) return reject(code);
  // Applies to ROUTE_ALL as well: a nonzero id without a live pipeline is refused, although that
  // route would not use the id.
  if (pipe_id != 0 && rec_pipe_slot(pipe_id) == nullptr) {
    printk("Pipeline %d is not active", static_cast<int>(pipe_id));
    return -1;
  }
  return dispatch_route(route, code, pipe_id, param);
}

}  // namespace

// The one gate from an id to a slot: it covers the time before the table exists, id 0, ids past
// the end and free slots. The pointer leads into the table itself, so after release_pipe it shows
// an empty slot, or later another pipeline.
RECORDER_CONTEXT* rec_pipe_slot(uint32_t pipe_id) {
  if (rec_module.pipes == nullptr || pipe_id == 0 || pipe_id > REC_MAX_PIPES) return nullptr;
  RECORDER_CONTEXT* slot = &rec_module.pipes[pipe_id];
  return slot->used == 1 && slot->impl != nullptr ? slot : nullptr;
}

// Without a slot or a command function the answer is 0, the same as idle. The state is in the low
// byte, which is why callers mask with 0xff before comparing.
uint32_t rec_pipe_state(const RECORDER_CONTEXT* slot) {
  if (slot == nullptr || slot->impl == nullptr || slot->impl->cmd == nullptr) return 0;
  return static_cast<uint32_t>(slot->impl->cmd(MW_REC_GET_STATE, slot->handle, 0));
}

int mw_recorder_init() {
  if (rec_module.initialised) {
    printk("mw_recorder_init: Already initialized");
    return 0;
  }
  // Everything set before this point in the record is lost, so each later step, the mutex id
  // first, has to come after it.
  std::memset(&rec_module, 0, sizeof rec_module);
  printk("recorder module init");
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("mw_recorder_init: can't create mutex");
    return -1;
  }
  rec_module.mutex = static_cast<int16_t>(mtx);
  // The state machine is set up before its post function is given to the audio component, so a
  // post from there finds it ready.
  rec_stm_init();
  // The audio component's posts reach the state machine.
  mw_audio_set_post(rec_stm_post);
  mw_mmgr_init();
  tsra_preview_proc_init();
  void* block = nullptr;
  // One entry more than there are pipelines, since ids index the table directly and entry 0 stays
  // unused.
  if (mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, (REC_MAX_PIPES + 1) * sizeof(RECORDER_CONTEXT)) != 0) {
    printk("mw_recorder_init: allocate context fail");
    mw_msgmgr_post(REC_ERR_ALLOC_TABLE, 0, 0);
    return -1;
  }
  std::memset(block, 0, (REC_MAX_PIPES + 1) * sizeof(RECORDER_CONTEXT));
  rec_module.pipes = static_cast<RECORDER_CONTEXT*>(block);
  const char* const what[2] = {"rawpic_par", "temp_vin_config"};
  uint8_t** cells[2] = {&rec_module.rawpic_par, &rec_module.temp_vin_config};
  for (int i = 0; i < 2; ++i) {
    if (mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, 20) != 0) {
      printk("mw_recorder_init: allocate %s fail", what[i]);
      mw_msgmgr_post(REC_ERR_RESOURCE, 0, 0);
      return -1;
    }
    std::memset(block, 0, 20);
    *cells[i] = static_cast<uint8_t*>(block);
  }
  rec_module.display_cb = &rec_display_callbacks;
  QMV_display_cmd(0xb700101b, mw_arg_of(rec_module.display_cb), 0);
  // Set only once the allocations have succeeded; after a failed start it is still 0, and the next
  // call does not stop at the test at the top.
  rec_module.initialised = 1;
  rec_module.vin_source = 2;
  rec_module.vin_mode = 0xff;
  rec_module.capture_option = 1;
  settings_defaults();
  printk("Recoder module init OK");
  return 0;
}

int rec_module_enable() {
  loc_mtx(rec_module.mutex);
  rec_module.enabled = 1;
  unl_mtx(rec_module.mutex);
  return 0;
}

int rec_module_disable() {
  loc_mtx(rec_module.mutex);
  rec_module.enabled = 0;
  unl_mtx(rec_module.mutex);
  return 0;
}

int rec_module_nop(void*) { return 0; }

// No setting can be read back this way: every call posts the setting error and returns -1.
int rec_module_get(mw_arg, mw_arg, mw_arg) {
  loc_mtx(rec_module.mutex);
  mw_msgmgr_post(REC_ERR_SETTING, 0, 0);
  unl_mtx(rec_module.mutex);
  return -1;
}

int rec_module_set(mw_arg, mw_arg code, mw_arg value) {
  const uint32_t c = static_cast<uint32_t>(code);
  // The full code is checked against the range before its low byte is used as an index; this keeps
  // the index inside the table and stops a foreign code with the same low byte from matching.
  const uint8_t kind =
      c >= REC_SET_FIRST && c <= REC_SET_LAST ? kSettings[c & 0xff].kind : static_cast<uint8_t>(SET_NONE);
  int result = 0;
  loc_mtx(rec_module.mutex);
  switch (kind) {
    // Only the low byte survives: 0x101 is stored as 0x01.
    case SET_BYTE: rec_module.setting[c & 0xff] = static_cast<uint8_t>(value); break;
    case SET_BLOCK8:
      if (value != 0) std::memcpy(rec_module.reserve_times, mw_ptr<const uint8_t>(value), 8);
      break;
    case SET_WAIT_ONE:
      rec_module.state_timeout = value == 1 ? TMO_FEVR : static_cast<int32_t>(REC_STATE_TIMEOUT);
      break;
    case SET_PIV:
      if (value > 2) {
        printk("The value is undefin in PIV_mode ");
      } else {
        // Replaces the low byte and keeps the upper bits. With piv_mode 0x101 and value 2 the
        // result is 0x102.
        rec_module.piv_mode = (rec_module.piv_mode & ~0xffu) | static_cast<uint32_t>(value);
      }
      break;
    case SET_WAIT_MS: rec_module.state_timeout = static_cast<int32_t>(value); break;
    default:
      mw_msgmgr_post(REC_ERR_SETTING, 0, 0);
      result = -1;
      break;
  }
  unl_mtx(rec_module.mutex);
  return result;
}

// Only one pipeline may be out of idle at a time, so the request is refused while another one has
// a nonzero state. A return of 0 without the sync flag means that the request was queued, not that
// the state was reached.
int rec_pipe_transit(uint32_t code, uint32_t pipe_id) {
  RECORDER_CONTEXT* slot = rec_pipe_slot(pipe_id);
  if (slot == nullptr) {
    printk("ID unknow pipe");
    return -1;
  }
  for (uint32_t id = 1; id <= REC_MAX_PIPES; ++id) {
    RECORDER_CONTEXT* other = rec_pipe_slot(id);
    if (other == nullptr || id == pipe_id) continue;
    if ((rec_pipe_state(other) & 0xff) != 0) {
      printk("other recorder pipe is action");
      return -1;
    }
  }
  const uint32_t masked = code & ~REC_FLAG_MASK;
  if (masked < MW_REC_TO_STATE_0 || masked > MW_REC_TO_STATE_10) {
    mw_msgmgr_post(REC_ERR_COMMAND, 0, 0);
    return -1;
  }
  // The range check above keeps the index inside the eight entries. For 0xba001043 the index is 2
  // and the target state 5.
  const uint32_t target = kTargets[masked - MW_REC_TO_STATE_0];
  // Target and flags travel in one word; the flags are carried over so that the state machine sees
  // them too.
  if (rec_stm_post(REC_STM_TRANSIT, target | (code & REC_FLAG_MASK), pipe_id) != 0) {
    mw_msgmgr_post(REC_ERR_COMMAND, 0, 0);
    return -1;
  }
  if ((code & REC_FLAG_SYNC) == 0) return 0;
  if (slot->impl->wait_flag != nullptr) slot->impl->wait_flag(slot->handle, REC_FLG_REACHED, rec_module.state_timeout);
  // The result of the wait is not used; reading the state afterwards is what tells success from a
  // time-out. An implementation without wait_flag is checked at once.
  if ((rec_pipe_state(slot) & 0xff) != target) {
    printk("state not correct");
    mw_msgmgr_post(REC_ERR_COMMAND, 0, 0);
    return -1;
  }
  return 0;
}

// Sorts by ascending code ranges, so the order of the tests matters: each one relies on the lower
// codes having been dealt with.
int rec_module_cmd(uint32_t code, mw_arg arg, mw_arg param) {
  const uint32_t masked = code & ~REC_FLAG_MASK;
  if (mw_code_module(masked) != MW_MOD_RECORDER || mw_code_class(masked) != MW_CLASS_CMD ||
      mw_code_number(masked) <= 0x010) {
    return reject(code);
  }
  if (masked < REC_CMD_FIRST_STM) return -1;
  if (masked <= REC_CMD_LAST_STM) {
    // Posted with the flag bits still in the code, unlike the masked value used for the range
    // tests.
    return rec_stm_post(code, static_cast<uint32_t>(arg), static_cast<uint32_t>(param)) == 0 ? 0 : -1;
  }
  if (masked <= REC_CMD_LAST_STATE) return rec_pipe_transit(code, static_cast<uint32_t>(arg));
  // Compares the unmasked code, so a registry command carrying flag bits matches no case and is
  // then rejected by route_of.
  switch (code) {
    case MW_REC_REGISTER_IMPL: return register_impl(mw_ptr<const rec_impl_t>(arg), mw_ptr<uint32_t>(param));
    case MW_REC_CREATE_PIPE: return create_pipe(static_cast<uint32_t>(arg), mw_ptr<uint32_t>(param));
    case MW_REC_RELEASE_PIPE: return release_pipe(static_cast<uint32_t>(arg));
    default: return rec_pipe_dispatch(code, static_cast<uint32_t>(arg), param);
  }
}

// Clears records only: pipelines are not released and no memory is given back here. With
// initialised at 0 again, the next mw_recorder_init does a full start.
void rec_module_reset() {
  std::memset(&rec_module, 0, sizeof rec_module);
  // The kinds keep their records outside rec_module, so the zeroing above does not reach them and
  // their mutex, flag and context pointer are cleared one by one. A new kind has to be added to
  // this list.
  for (rec_kind_t* k : {&rec_av_kind, &rec_sound_kind, &rec_photo_kind, &rec_pbcap_kind, &rec_pccam_kind}) {
    k->mutex = 0;
    k->initialised = 0;
    k->contexts = nullptr;
  }
  rec_stm_reset();
  rec_mmgr_reset();
}
