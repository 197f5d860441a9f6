// The face, smile and red-eye glue (see hxc_face.h).
#include "src/app/image/hxc_face.h"

#include <cstring>

#include "facelib.h"
#include "kernel.h"
#include "src/app/framework/app_util.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/arch/arch.h"
#include "src/base/app_log.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_preview_proc.h"
#include "src/mw/system/mw_system.h"
#include "src/ui/gui_cmd.h"

namespace {

// Finds faces and smiles in preview frames and draws coloured frames around them. FS_Init_FaceLib
// hands over the engines and registers two preview hooks; FS_Enable then switches on the face or
// the smile hook and starts FS_Timer. A running hook scales the preview into one work image, runs
// detection and leaves the results in the tables of the shared state g. The timer reads those
// tables under the face mutex, draws the frames and, in smile mode, may ask for a shot. Engines
// start with the first frame they get, and disabling stops the hook before its mutex and engine
// go.
constexpr uint32_t kCmdFaceOn = 0xc5001081u, kCmdSmileOn = 0xc5001082u, kCmdRedEye = 0xc5001085u,
                   kCmdFaceTable = MW_IA_SET_REGIONS, kCmdFaceSmileTables = MW_IA_SET_REGIONS2,
                   kCmdFaceRecordSet = 0xc5001089u, kCmdFaceRecordGet = 0xc500108au,
                   kCmdFrameRecord = MW_IA_GET_AE_TILES, kCmdSensorInfo = 0xb6001010u;
constexpr uint32_t kPool = 1;
constexpr int kTimerClass = 4;
constexpr uint32_t kWarmup = 20, kInterval = 10;
constexpr uint32_t kPlane = FS_WORK_PITCH * FS_WORK_ROWS;  // second plane of the detection image
constexpr uint8_t kFillY = 0x95, kFillUV = 0x2c;
constexpr uint16_t kModeFace = 3;  // request mode of face tracking
constexpr uint8_t kStateChanged = 1, kStateOn = 2, kStateFaceOn = 3;
constexpr uint32_t kFaceSizeParam = 16, kMaxFaces = 6;
constexpr int32_t kFaceOptions[3] = {1, 5, 3};
constexpr uint32_t kFaceManagerRecord = 64;  // bytes of the manager's face record read and written back

// The scaling table: the first row that matches the sensor's aspect code,
// the preview width and height is used.
struct ScaleRow {
  // detect_aspect is not part of the lookup; it is only passed on to the scaler. In every row
  // detect_w plus offset is 320, for example 272 + 48 or 240 + 80, so a new row should keep that
  // sum.
  uint16_t sensor_aspect, detect_aspect, preview_w, copied_w, preview_h, detect_w, detect_h, offset, hdec, vdec;
};
#define FS_ROWS(w0, w1, w2, w3, w4, w5)                                                                  \
  {0x1009, 0x403, w0, 960, 180, 320, 180, 0, 2, 1}, {0x1009, 0x1009, w1, 960, 240, 320, 180, 0, 2, 3},   \
      {0x403, 0x403, w2, 960, 240, 320, 240, 0, 2, 1}, {0x403, 0x1009, w3, 720, 240, 320, 240, 0, 4, 1}, \
      {0x302, 0x403, w4, 960, 216, 320, 216, 0, 2, 1}, {                                                 \
    0x302, 0x1009, w5, 816, 240, 272, 180, 48, 2, 3                                                      \
  }
constexpr ScaleRow kScale[20] = {
    FS_ROWS(960, 960, 960, 736, 960, 832),
    FS_ROWS(1024, 1024, 1024, 768, 1024, 896),
    FS_ROWS(1056, 1056, 1056, 800, 1024, 896),
    {0x403, 0x910, 288, 240, 168, 240, 168, 80, 1, 1},
    {0x403, 0x1009, 320, 288, 240, 320, 180, 0, 1, 3},
};
#undef FS_ROWS
constexpr int kScaleRows = 20;

struct Cache {
  uint16_t x, y, w, h, shown;
};

// Shared by the recorder's hooks, the timer and the enable calls. The mutexes sit inside the face
// and smile tables, so code that clears a table has to save the mutex id and put it back.
struct State {
  int32_t face_id = -1, smile_id = -1;
  uint8_t* buffer = nullptr;
  int16_t cache_mutex = 0;
  fs_table face{}, smile{};
  uint8_t previous_record[FS_IA_RECORD_BYTES]{};
  uint16_t preview_w = 0, preview_h = 0, sensor_w = 0, sensor_h = 0;
  uint8_t warmup = 0;
  uint32_t shutter = 0;
  Cache cache[FS_SLOTS]{};
  // -1 means no colour is known for the slot, which differs from any frame colour and so forces
  // the next smile-mode draw.
  int32_t colour[FS_SLOTS] = {-1, -1, -1, -1, -1, -1};
  uint16_t sx[2]{}, sy[2]{}, sw[2]{}, sh[2]{};
  // The face count at the last draw, or -1 when no frames are on the screen.
  int32_t drawn = -1;
  // The scaling row that matched last, tried first on the next frame; -1 before the first match.
  int last_row = -1;
  uint8_t face_on = 0, smile_on = 0;  // the engine whose hook is switched on
  // The engines: the memory handle and its block, the picture size set up.
  int32_t face_mem = -1, smile_mem = -1;
  void* face_block = nullptr;
  void* smile_block = nullptr;
  void* smile_work[2] = {nullptr, nullptr};
  uint16_t lib_w = 0, lib_h = 0;
  fs_result face_result{}, smile_result{};
};
State g;

// ---- memory: the middleware's pools ---------------------------------------

void* pool_get(uint32_t size) {
  MW_MPL_REQ req{nullptr, reinterpret_cast<void*>(-1), size};
  if (QMV_system_cmd(MW_SYS_MPL_GET, kPool, mw_arg_of(&req)) != 0) return nullptr;
  return req.block;
}
// NULL counts as released and gives 0, so the stop functions can run over blocks that were never
// allocated.
int pool_release(void* p) { return p ? QMV_system_cmd(MW_SYS_MPL_REL, kPool, mw_arg_of(p)) : 0; }

// The libraries' memory callbacks. The application has no heap of its own:
// a pool handle of NULL means the general pool as well.
void* cb_alloc(void*, uint32_t size) { return pool_get(size); }
void cb_free(void*, void* p) { pool_release(p); }
void* cb_set(void* p, int c, uint32_t n) { return std::memset(p, c, n); }
void* cb_copy(void* d, const void* s, uint32_t n) { return std::memcpy(d, s, n); }
void* cb_move(void* d, const void* s, uint32_t n) { return std::memmove(d, s, n); }
void cb_heap_free(void* p) { pool_release(p); }
void* cb_pool_of(void*) { return nullptr; }
constexpr facelib_mem_ops kMemOps = {cb_alloc, cb_free, cb_set, cb_copy, cb_move, cb_heap_free, cb_pool_of};

// ---- mutexes ---------------------------------------------------------------

int16_t mutex_create() {
  const T_CMTX m{TA_TPRI, 0};
  const ER_ID id = acre_mtx(&m);
  return static_cast<int16_t>(id > 0 ? id : 0);
}
// Takes the id by reference and zeroes it, so a second delete does nothing and later lock calls
// report the missing mutex.
void mutex_delete(int16_t& id) {
  if (id > 0) del_mtx(id);
  id = 0;
}
// A lock that finds no mutex (the engine was switched off) reports it; the
// caller then leaves the tables alone.
bool lock(int16_t id) {
  if (id <= 0 || loc_mtx(id) != E_OK) {
    app_dbg_printf(APP_DBG_ERR, "face table without its mutex");
    return false;
  }
  return true;
}
void unlock(int16_t id) {
  if (id > 0 && unl_mtx(id) != E_OK) app_dbg_printf(APP_DBG_ERR, "face table without its mutex");
}

// ---- the engines ----------------------------------------------------------

void face_engine_stop() {
  if (g.face_mem > 0) {
    facelib_face_uninit(g.face_mem);
    facelib_mem_delete(g.face_mem);
  }
  g.face_mem = -1;
  if (g.face_block && pool_release(g.face_block) != 0)
    app_dbg_printf(APP_DBG_ERR, "uninit, MW_MPL_RELEASE fail, cannot release membuffer!\n");
  g.face_block = nullptr;
  // With the size at 0 x 0 the next real frame no longer matches and starts the engine again.
  g.lib_w = g.lib_h = 0;
}

// On failure it returns -1 with whatever was already obtained still held in g; the caller has to
// run face_engine_stop to give it back.
int face_engine_start(uint16_t w, uint16_t h) {
  const uint32_t size = facelib_face_memory(kFaceSizeParam, kMaxFaces, w, h);
  g.face_block = pool_get(size);
  if (g.face_block == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "\tcannot allocate memory!\n");
    return -1;
  }
  g.face_mem = facelib_mem_create(g.face_block, size, &kMemOps);
  if (g.face_mem < 0) {
    app_dbg_printf(APP_DBG_ERR, "\tcannot create memHandle!\n");
    return -1;
  }
  if (facelib_face_init(g.face_mem, w, h, kFaceSizeParam, kMaxFaces) != 0) {
    app_dbg_printf(APP_DBG_ERR, "\tinitial engine failed");
    return -1;
  }
  app_dbg_printf(APP_DBG_FACE, "\tinitial engine success\n");
  for (uint32_t i = 0; i < 3; ++i) facelib_face_option(g.face_mem, i, kFaceOptions[i]);
  // Recorded only after a successful start; face_engine_detect compares each frame with this size.
  g.lib_w = w;
  g.lib_h = h;
  return 0;
}

void smile_engine_stop() {
  if (g.smile_mem > 0) {
    facelib_smile_uninit(g.smile_mem);
    facelib_mem_delete(g.smile_mem);
  }
  g.smile_mem = -1;
  if (g.smile_block && pool_release(g.smile_block) != 0)
    app_dbg_printf(APP_DBG_ERR, "smile_uninit, MW_MPL_RELEASE fail, cannot release smile_buf_raw!\n");
  g.smile_block = nullptr;
  // The loop takes references so that each pointer is cleared in g itself and cannot be released
  // twice.
  for (void*& w : g.smile_work) {
    pool_release(w);
    w = nullptr;
  }
}

// Needs three blocks: one for the library's memory handle and two work areas. As with the face
// engine, a failure leaves them for the matching stop function to release.
int smile_engine_start() {
  std::memset(&g.smile_result, 0, sizeof g.smile_result);
  g.smile_block = pool_get(FACELIB_SMILE_MEMORY);
  if (g.smile_block == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "\tcannot allocate memory!\n");
    return -1;
  }
  g.smile_mem = facelib_mem_create(g.smile_block, FACELIB_SMILE_MEMORY, &kMemOps);
  if (g.smile_mem < 0) {
    app_dbg_printf(APP_DBG_ERR, "\tcannot create memory g_SmilememHandle!\n");
    return -1;
  }
  g.smile_work[0] = pool_get(FACELIB_SMILE_WORK0);
  g.smile_work[1] = pool_get(FACELIB_SMILE_WORK1);
  if (g.smile_work[0] == nullptr || g.smile_work[1] == nullptr) {
    app_dbg_printf(APP_DBG_ERR, "\tcannot allocate memory!\n");
    return -1;
  }
  if (facelib_smile_init(g.smile_mem, g.smile_work[0], g.smile_work[1]) != 0) {
    app_dbg_printf(APP_DBG_ERR, "\tcannot initial SmileEngine!\n");
    return -1;
  }
  return 0;
}

void to_result(const facelib_result& in, fs_result* out) {
  out->sequence = in.sequence;
  out->fail = in.fail;
  out->count = in.count;
  // Copies the whole array, not just count entries, so no old rectangle stays behind in the
  // output.
  for (uint32_t i = 0; i < FS_MAX_RESULT_FACES; ++i) {
    out->rect[i] = fs_rect{in.rect[i].left,   in.rect[i].top,   in.rect[i].right,
                           in.rect[i].bottom, in.rect[i].width, in.rect[i].height};
    out->smile[i] = in.smile[i];
  }
}
void from_result(const fs_result& in, facelib_result* out) {
  std::memset(out, 0, sizeof *out);
  out->sequence = in.sequence;
  out->fail = in.fail;
  out->count = in.count;
  for (uint32_t i = 0; i < FS_MAX_RESULT_FACES; ++i) {
    out->rect[i] = facelib_rect{in.rect[i].left,   in.rect[i].top,   in.rect[i].right,
                                in.rect[i].bottom, in.rect[i].width, in.rect[i].height};
    out->smile[i] = in.smile[i];
  }
}

// The face engine behind FS_Face_Detect.
void face_engine_detect(fs_frame_rec frame, fs_result* result, uint32_t* addr_out) {
  // Starts the engine on the first frame after it was off, and restarts it when the frame size
  // differs from the one it was set up for. If the start fails, the pieces are released and the
  // result is marked failed with no faces; the next frame tries again.
  if (g.face_mem <= 0 || frame.width != g.lib_w || frame.height != g.lib_h) {
    face_engine_stop();
    if (face_engine_start(frame.width, frame.height) != 0) {
      face_engine_stop();
      result->fail = 1;
      result->count = 0;
      return;
    }
  }
  facelib_result r{};
  // On a failed detection the result stays as the caller set it; detect_faces clears it
  // beforehand, so it reads as no faces.
  if (facelib_face_detect(g.face_mem, static_cast<const uint8_t*>(dram_ptr(frame.addr)), &r) != 0) {
    app_dbg_printf(APP_DBG_FACE, "Face detect fail");
    return;
  }
  // The library's count is limited to the 6 faces the engine was set up for, before it serves as a
  // loop bound elsewhere.
  if (r.count > kMaxFaces) r.count = kMaxFaces;
  to_result(r, result);
  *addr_out = frame.addr;
}

// The smile engine behind FS_Smile_Detect.
void smile_engine_detect(uint32_t, uint32_t addr, fs_result faces, fs_result* smile) {
  // Like the face engine, it starts with the first frame that needs it. A failed start is undone
  // at once and leaves *smile unchanged, which fs_smile_hook has cleared to "no smiles".
  if (g.smile_mem <= 0 && smile_engine_start() != 0) {
    smile_engine_stop();
    return;
  }
  if (addr == 0) {
    app_dbg_printf(APP_DBG_FACE, "preview image addr NULL! ");
    return;
  }
  facelib_result in{}, out{};
  from_result(faces, &in);
  if (facelib_smile_detect(g.smile_mem, static_cast<const uint8_t*>(dram_ptr(addr)), &in, &out) != 0) return;
  to_result(out, smile);
}

constexpr fs_detect_engines kEngines = {face_engine_detect, smile_engine_detect};

// The red-eye removal's result callback.
int red_eye_result(int n) {
  if (n < 0)
    app_dbg_printf(APP_DBG_FACE, "\tred eye removal fail, return value : %d\n", n);
  else
    app_dbg_printf(APP_DBG_FACE, "\tcorrect %3d red eyes\n", n);
  return n;
}
struct RedEyeRecord {
  uint32_t a, b;
  int (*callback)(int);
};
// Static storage keeps the address given to the image-algorithm command valid after
// FS_Init_FaceLib returns.
const RedEyeRecord kRedEye = {0, 0, red_eye_result};

// ---- the detection image ---------------------------------------------------

uint16_t sensor_aspect() {
  img_sensor_mode_info_t info{};
  QMV_sensor_img_cmd(kCmdSensorInfo, mw_arg_of(&info), 0);
  g.sensor_w = info.width;
  g.sensor_h = info.height;
  const uint32_t w = info.width, h = info.height;
  if (w * 9 == h * 16) return 0x1009;
  if (w * 2 == h * 3) return 0x302;
  return 0x403;
}

bool row_matches(int i, uint16_t aspect, uint16_t w, uint16_t h) {
  return kScale[i].sensor_aspect == aspect && kScale[i].preview_w == w && kScale[i].preview_h == h;
}

// Scales the preview frame into the detection image; -1 without a row.
int prepare_image(uint16_t w, uint16_t h, uint32_t y, uint32_t uv, uint16_t* out_w, uint16_t* out_h) {
  if (w == 0 || g.buffer == nullptr) return -1;
  const uint16_t aspect = sensor_aspect();
  // The remembered row is used only while it still matches, since the sensor mode or the preview
  // size can change between frames. Otherwise the table is searched from the top.
  int row = g.last_row >= 0 && row_matches(g.last_row, aspect, w, h) ? g.last_row : -1;
  for (int i = 0; row < 0 && i < kScaleRows; ++i)
    if (row_matches(i, aspect, w, h)) row = i;
  if (row < 0) {
    app_dbg_printf(APP_DBG_ERR, "face smile detection has not supported such scaling combination");
    return -1;
  }
  g.last_row = row;
  const ScaleRow& r = kScale[row];
  *out_w = r.detect_w;
  *out_h = r.detect_h;
  if (r.detect_h < FS_WORK_ROWS) {
    if (r.detect_w == FS_WORK_PITCH) {
      const uint32_t at = uint32_t(r.detect_h) * FS_WORK_PITCH;
      std::memset(g.buffer + at, kFillY, kPlane - at);
      std::memset(g.buffer + kPlane + at, kFillUV, kPlane - at);
    } else {
      std::memset(g.buffer, kFillY, kPlane);
      std::memset(g.buffer + kPlane, kFillUV, kPlane);
    }
  }
  const uint8_t* ys = static_cast<const uint8_t*>(dram_ptr(y));
  const uint8_t* uvs = static_cast<const uint8_t*>(dram_ptr(uv));
  if (ys == nullptr || uvs == nullptr) return -1;
  const fs_scale_desc d = {r.sensor_aspect, r.detect_aspect, w,        r.copied_w, h,
                           r.detect_w,      r.detect_h,      r.offset, r.hdec,     r.vdec};
  // The copied width is taken from the middle of the row.
  const uint32_t skip = (uint32_t(w) - r.copied_w) / 2u & ~1u;
  // Both planes skip the same even number of bytes, which keeps interleaved chroma pairs together.
  // A 736-wide preview with 720 copied skips (736 - 720) / 2 = 8.
  FS_Scale_Plane(ys + skip, g.buffer, &d);
  FS_Scale_Plane(uvs + skip, g.buffer + kPlane, &d);
  return 0;
}

// Converts detection pixels to a 0-4096 scale, so that drawing does not depend on the size of the
// work image. A left edge of 80 in a 320-wide picture becomes 80 x 4096 / 320 = 1024.
void to_table(const fs_result& r, uint16_t dw, uint16_t dh, fs_table* t) {
  t->count = r.count;
  for (uint32_t i = 0; i < r.count && i < FS_MAX_RESULT_FACES; ++i) {
    fs_rect& o = t->rect[i];
    o.left = int32_t(uint32_t(r.rect[i].left) * 4096u / dw);
    o.top = int32_t(uint32_t(r.rect[i].top) * 4096u / dh);
    o.right = int32_t(uint32_t(r.rect[i].right) * 4096u / dw);
    o.bottom = int32_t(uint32_t(r.rect[i].bottom) * 4096u / dh);
    // Taken from the converted edges rather than from the converted width, so rounding cannot make
    // the size disagree with them.
    o.width = o.right - o.left;
    o.height = o.bottom - o.top;
  }
}

// Runs face detection on the frame into the face table; true with faces
// found and no failure.
bool detect_faces(photo_postproc_info_t* info, fs_result* result) {
  // Saved before the frame-record command below overwrites the table's record with that of the new
  // frame.
  std::memcpy(g.previous_record, g.face.record, FS_IA_RECORD_BYTES);
  g.preview_w = uint16_t(info->preview_w);
  g.preview_h = uint16_t(info->preview_h);
  QMV_img_algo_cmd(kCmdFrameRecord, mw_arg_of(g.face.record), 0);
  uint16_t dw = FS_WORK_PITCH, dh = FS_WORK_ROWS;
  std::memset(result, 0, sizeof *result);
  // dw and dh receive the size of the scaled picture, which to_table needs because it can be
  // smaller than the work image. Without a fitting row the function ends here and the table's
  // count and rectangles are not touched.
  if (prepare_image(g.preview_w, g.preview_h, info->preview_y, info->preview_uv, &dw, &dh) != 0) return false;
  if (g.preview_w >= 1 && g.preview_w <= 5000 && g.preview_h >= 1 && g.preview_h <= 5000) {
    uint32_t addr = 0;
    // The engine gets the size of the whole work image, not of the picture in it, so a change of
    // preview size does not restart the engine.
    FS_Face_Detect(fs_frame_rec{FS_WORK_PITCH, FS_WORK_ROWS, 0, 0, dram_bus(g.buffer)}, result, &addr);
  }
  sensor_aspect();  // the sensor image size of the frame
  to_table(*result, dw, dh, &g.face);
  return result->fail == 0 && result->count > 0;
}

// ---- drawing -----------------------------------------------------------------

void hide_all() {
  std::memset(g.sx, 0, sizeof g.sx);
  std::memset(g.sy, 0, sizeof g.sy);
  std::memset(g.sw, 0, sizeof g.sw);
  std::memset(g.sh, 0, sizeof g.sh);
  std::memset(g.cache, 0, sizeof g.cache);
  // The frame widgets are touched only if at least one of the two display layers reports a
  // non-zero state; the flush is done in either case.
  if (app_disp_layer_state(0, 0x10) != 0 || app_disp_layer_state(1, 0x10) != 0) {
    for (uint32_t i = 0; i < FS_SLOTS; ++i) {
      GUI_Show(FS_GUI_FRAME + i);
      GUI_Set_Color(FS_GUI_FRAME + i, FS_COLOUR_NONE, FS_COLOUR_NONE);
      GUI_Hide(FS_GUI_FRAME + i);
    }
  }
  GUI_Flush();
}

// Does its work once after the last face is gone; later calls find -1 and return. Losing the faces
// also restarts the wait before the next smile shot.
void hide_when_drawn() {
  if (g.drawn == -1) return;
  g.drawn = -1;
  hide_all();
  gsSysStatus.face_interval = 0;
}

// The staging index of the frames; the rectangle of a face into it. True
// when the slot's cache entry changed.
bool stage(const fs_rect& f, uint32_t slot, int* index) {
  const bool narrow = g.preview_w == 800;
  // Turns the 0-4096 values into screen units. A left edge of 1024 gives 1024 x 960 / 4096 = 240
  // normally; with an 800-wide preview it gives 180, and the branches that add the offset make it
  // 300.
  const uint32_t scale = narrow ? 720 : 960, offset = narrow ? 120 : 0;
  const uint32_t x = (uint32_t(f.left) * scale) >> 12, y = (uint32_t(f.top) * 240u) >> 12;
  const uint32_t r = (uint32_t(f.right) * scale) >> 12, b = (uint32_t(f.bottom) * 240u) >> 12;
  uint32_t w = r - x, h = b - y, sx = x;
  const app_sys_status_t& s = gsSysStatus;
  const bool lcd_first = s.fchan_dev == DISP_DEV_LCD;
  int i = 0;
  // Display mode 3 with the LCD on the first channel is the one case that stages into index 1; the
  // others use index 0. The entry not chosen keeps its earlier values.
  if (s.vout_disp_mode == 3 && lcd_first) {
    i = 1;
    sx += offset;
  } else if (s.vout_disp_mode == 3) {
    sx += offset;
    // With both the OSD and the video rotated, the frame moves on by six tenths of its width: a
    // width of 50 adds 30.
    if (HXC_Vout_LCD_Get_OSD_Rotate() == 1 && HXC_Vout_LCD_Get_Video_Rotate() == 1) sx += w * 6 / 10;
  } else if (lcd_first) {
    sx += offset;
  }
  g.sx[i] = uint16_t(sx);
  g.sy[i] = uint16_t(y);
  g.sw[i] = uint16_t(w);
  g.sh[i] = uint16_t(h);
  *index = i;
  for (const Cache& c : g.cache)
    if (c.shown && c.x == g.sx[i] && c.y == g.sy[i] && c.w == g.sw[i] && c.h == g.sh[i]) return false;
  // Reached only when no shown entry, of this slot or another, has the same rectangle.
  g.cache[slot] = Cache{g.sx[i], g.sy[i], g.sw[i], g.sh[i], 1};
  return true;
}

// Called by the timer with the face mutex held and at least one face in the table. In face mode a
// frame is redrawn only when stage reports a change; smile mode also looks at the colour.
void draw_frames(bool smile_mode) {
  const uint32_t slots = g.face.slots;
  g.drawn = g.face.count;
  const bool warm = g.warmup > kWarmup;
  for (uint32_t slot = 0; slot < slots && slot < FS_SLOTS; ++slot) {
    const uint32_t id = FS_GUI_FRAME + slot;
    // Slots beyond the current faces are hidden and their cache and colour forgotten, so that a
    // face coming back to the same spot is drawn again.
    if (slot >= g.face.count) {
      GUI_Set_Color(id, FS_COLOUR_NONE, FS_COLOUR_NONE);
      GUI_Hide(id);
      g.cache[slot].shown = 0;
      g.colour[slot] = -1;
      continue;
    }
    int i = 0;
    bool changed = stage(g.face.rect[slot], slot, &i);
    uint32_t colour = FS_COLOUR_FACE;
    if (smile_mode) {
      if (g.smile.smiles > 0 && g.smile.smile[slot] && warm) colour = FS_COLOUR_SMILE;
      // During the warm-up each frame is redrawn on every tick in the plain face colour. After
      // that, a change of place or colour is needed.
      if (int32_t(colour) != g.colour[slot] || !warm) changed = true;
      g.colour[slot] = int32_t(colour);
    }
    if (!changed) continue;
    GUI_Show(id);
    // The calls take the whole staging arrays, which the next slot's stage call overwrites, so
    // each slot has to be handed over before the loop goes on.
    GUI_Set_Size_Display(0, id, g.sw, g.sh);
    GUI_Set_Position_Display(0, id, g.sx, g.sy);
    GUI_Set_Color(id, colour, FS_COLOUR_NONE);
  }
  GUI_Flush();
}

}  // namespace

extern "C" {

// Has to run before FS_Enable: it supplies the engines and the hook ids without which the enable
// functions do nothing but clear the tables. No engine memory is taken yet.
int FS_Init_FaceLib(void) {
  app_dbg_printf(APP_DBG_FUNC, "FS_Init_FaceLib()");
  g.shutter = 0;
  fs_detect_set_engines(&kEngines);
  QMV_img_algo_cmd(kCmdRedEye, mw_arg_of(&kRedEye), 0);
  FS_Init_YUV_Feature();
  FS_Create_Cache();
  return 0;
}

int FS_Init_YUV_Feature(void) {
  app_dbg_printf(APP_DBG_FACE, "FS_Init_YUV_Feature()");
  // Static, so the hook records stay valid for as long as the recorder may refer to them.
  static const preview_proc_impl_t face_hook = {fs_face_hook}, smile_hook = {fs_smile_hook};
  g.face_id = QMV_recorder_cmd(MW_REC_REGISTER_PREVIEW_PROC, app_rec_ids.pipe, mw_arg_of(&face_hook));
  g.smile_id = QMV_recorder_cmd(MW_REC_REGISTER_PREVIEW_PROC, app_rec_ids.pipe, mw_arg_of(&smile_hook));
  // One work image serves both hooks. It is requested only if at least one hook was registered,
  // and a repeated call keeps the buffer it already has.
  if ((g.face_id >= 0 || g.smile_id >= 0) && g.buffer == nullptr) {
    MW_MPL_REQ req{nullptr, nullptr, FS_DETECT_BUFFER};
    if (QMV_system_cmd(MW_SYS_MPL_GET, kPool, mw_arg_of(&req)) != 0 || req.block == nullptr)
      app_dbg_printf(APP_DBG_ERR, "cannot allocate memory for preview image!");
    else
      g.buffer = static_cast<uint8_t*>(req.block);
    gsSysStatus.face_buffer = dram_bus(g.buffer);
  }
  return 0;
}

int FS_Create_Cache(void) {
  app_dbg_printf(APP_DBG_FACE, "FS_Create_Cache(), cache=%d", 8);
  if (g.cache_mutex <= 0) g.cache_mutex = mutex_create();
  return 0;
}

int FS_Face_Enable(void) {
  app_dbg_printf(APP_DBG_FACE, "FS_Face_Enable()");
  int r = 0;
  if (g.face_id >= 0) {
    r = QMV_img_algo_cmd(kCmdFaceOn, 1, 0);
    // The mutex has to exist before the hook is switched on, since a hook that finds none skips
    // its frame.
    if (g.face.mutex <= 0) g.face.mutex = mutex_create();
    const uint32_t on[2] = {uint32_t(g.face_id), 1};
    QMV_recorder_cmd(MW_REC_ENABLE_PREVIEW_PROC_FUNC, app_rec_ids.pipe, mw_arg_of(on));
    g.face_on = 1;
  }
  // The clearing would lose the mutex id, so it is carried over. It also zeroes the slot count,
  // which FS_Enable sets again afterwards.
  const int16_t m = g.face.mutex;
  g.face = fs_table{};
  g.face.mutex = m;
  g.warmup = 0;
  return r;
}

int FS_Face_Disable(void) {
  app_dbg_printf(APP_DBG_FACE, "FS_Face_Disable()");
  if (g.face_id < 0) return 0;
  const int r = QMV_img_algo_cmd(kCmdFaceOn, 0, 0);
  // The hook off first: the recorder returns once a running pass ended, so
  // no hook holds the mutex when it goes.
  const uint32_t off[2] = {uint32_t(g.face_id), 0};
  QMV_recorder_cmd(MW_REC_ENABLE_PREVIEW_PROC_FUNC, app_rec_ids.pipe, mw_arg_of(off));
  g.face_on = 0;
  // The smile hook uses the face mutex and the face engine too, so both stay while smile detection
  // is on.
  if (!g.smile_on) {
    mutex_delete(g.face.mutex);
    face_engine_stop();
  }
  return r;
}

int FS_Smile_Enable(void) {
  app_dbg_printf(APP_DBG_FACE, "FS_Smile_Enable()");
  int r = 0;
  if (g.smile_id >= 0) {
    r = QMV_img_algo_cmd(kCmdSmileOn, 1, 0);
    if (g.smile.mutex <= 0) g.smile.mutex = mutex_create();
    // The smile hook locks both tables, so both mutexes are needed here even if face tracking was
    // never on.
    if (g.face.mutex <= 0) g.face.mutex = mutex_create();
    const uint32_t on[2] = {uint32_t(g.smile_id), 1};
    QMV_recorder_cmd(MW_REC_ENABLE_PREVIEW_PROC_FUNC, app_rec_ids.pipe, mw_arg_of(on));
    g.smile_on = 1;
  }
  const int16_t fm = g.face.mutex, sm = g.smile.mutex;
  g.face = fs_table{};
  g.smile = fs_table{};
  g.face.mutex = fm;
  g.smile.mutex = sm;
  g.warmup = 0;
  return r;
}

int FS_Smile_Disable(void) {
  app_dbg_printf(APP_DBG_FACE, "FS_Smile_Disable()");
  if (g.smile_id < 0) return 0;
  const int r = QMV_img_algo_cmd(kCmdSmileOn, 0, 0);
  const uint32_t off[2] = {uint32_t(g.smile_id), 0};
  QMV_recorder_cmd(MW_REC_ENABLE_PREVIEW_PROC_FUNC, app_rec_ids.pipe, mw_arg_of(off));
  g.smile_on = 0;
  mutex_delete(g.smile.mutex);
  smile_engine_stop();
  // The face mutex stays while face tracking uses it.
  if (!g.face_on) {
    mutex_delete(g.face.mutex);
    face_engine_stop();
  }
  return r;
}

// Switches off whichever engine is on.
static void engines_off() {
  // Smile goes first: its disable function leaves the face mutex and engine alone while face
  // tracking is on, and the second call then removes them.
  if (g.smile_on) FS_Smile_Disable();
  if (g.face_on) FS_Face_Disable();
}

// Brings the running engine in line with the preference: 0 switches everything off, 1 and 2 switch
// detection on, other values change nothing. face_changed remembers the state, so repeated calls
// do not start or stop anything twice.
int FS_Enable(void) {
  app_dbg_printf(APP_DBG_FACE, "FS_Enable()");
  app_sys_status_t& s = gsSysStatus;
  if (s.input_source >= 0x64 && s.input_source <= 0x83) return 0;
  s.face_interval = 0;
  g.shutter = 0;
  const uint32_t mode = hxc_pref_get(pref_face_smile);
  if (mode == 0) {
    if (s.face_changed == kStateChanged) return 0;
    engines_off();
    app_timer_unregister(kTimerClass, FS_Timer);
    s.face_changed = kStateChanged;
    return 0;
  }
  if (mode != 1 && mode != 2) return 0;
  // Set here for the early return just below, when detection is already running.
  g.face.slots = FS_SLOTS;
  if (s.face_changed == kStateOn) return 0;
  // Face tracking is chosen only when coming from the off state with a face request; every other
  // case gets smile detection.
  if (s.face_changed == kStateChanged && s.face_request == kModeFace) {
    if (FS_Face_Enable() < 0) app_dbg_printf(APP_DBG_ERR, "FS_Face_Enable() fail!");
    // Done after face tracking is on, so that the face mutex just put to use is not deleted with
    // the smile engine.
    FS_Smile_Disable();
  } else {
    FS_Face_Disable();
    if (FS_Smile_Enable() < 0) app_dbg_printf(APP_DBG_ERR, "FS_Smile_Enable() fail!");
  }
  // Needed a second time because the enable functions reset the table, and with 0 slots no frame
  // would be drawn.
  g.face.slots = FS_SLOTS;
  s.face_changed = kStateOn;
  uint8_t rec[kFaceManagerRecord] = {};
  QMV_img_algo_cmd(kCmdFaceRecordGet, mw_arg_of(rec), 0);
  QMV_img_algo_cmd(kCmdFaceRecordSet, mw_arg_of(rec), 0);
  app_timer_register(kTimerClass, FS_Timer);
  return 0;
}

int FS_Disable(void) {
  app_dbg_printf(APP_DBG_FACE, "FS_Disable()");
  app_sys_status_t& s = gsSysStatus;
  if (s.face_changed == kStateOn || s.face_changed == kStateFaceOn) {
    // Whichever engine runs goes off: face tracking too.
    engines_off();
    app_timer_unregister(kTimerClass, FS_Timer);
  }
  // Recorded even if nothing was running, so a later FS_Enable starts from the off state.
  s.face_changed = kStateChanged;
  return 0;
}

int FS_Get_SmileShutter(void) {
  app_dbg_printf(APP_DBG_FACE, "%d = FS_Get_SmileShutter()", g.warmup);
  return int(g.shutter);
}

int FS_Smile_Shutter(fs_table* face, fs_table* smile) {
  app_dbg_printf(APP_DBG_FACE, "FS_Smile_Shutter()");
  app_record_t* cur = GET_CURR_APP();
  // Nothing is fired while the current application reports a busy operation; the caller gets -1
  // and waits out another full interval.
  if ((cur->gflags & APP_GFLAG_BUSY_OP) != 0 || (cur->aflags & 0x800u) != 0) {
    app_dbg_printf(APP_DBG_ERR, "FS_Smile_Shutter() : system busy");
    return -1;
  }
  uint32_t smiling = 0;
  for (uint32_t i = 0; i < face->slots && i < FS_MAX_RESULT_FACES; ++i) smiling += smile->smile[i] != 0;
  if (smile->count != 0 && gsSysStatus.smile_flag == 1 && smiling >= smile->count / 2u) {
    // Stays 1 until FS_Enable, FS_Init_FaceLib or fs_reset clears it.
    g.shutter = 1;
    if (cur->on_message) cur->on_message(FS_SHUTTER_MSG);
  }
  return 0;
}

// The drawing side of the module. It works on what the last hook pass left in the tables and never
// runs detection itself; requests other than face tracking and the two smile modes are ignored.
void FS_Timer(int event) {
  app_sys_status_t& s = gsSysStatus;
  const uint16_t mode = s.face_request;
  if (mode != kModeFace && mode != 1 && mode != 2) return;
  // Event 2 only takes the frames off the screen and restarts the shot interval; the tables are
  // not read, so no lock is taken.
  if (event == 2) {
    hide_all();
    s.face_interval = 0;
    return;
  }
  const int16_t m = g.face.mutex;
  // The face mutex is enough for the smile table as well, because the smile hook holds it during
  // its whole pass.
  if (!lock(m)) return;
  if (g.face.count > 0) {
    draw_frames(mode != kModeFace);
    // Both counters must have passed their limits. If faces stay in view and both start at 0, the
    // warm-up reaches 21 on tick 21, the interval reaches 11 on tick 32, and the first attempt
    // comes on tick 33.
    if (mode != kModeFace && hxc_pref_get(pref_face_smile) == 2 && s.face_interval > kInterval && g.warmup > kWarmup) {
      FS_Smile_Shutter(&g.face, &g.smile);
      // Reset whether or not a shot was fired. The same tick then counts it up to 1, so the next
      // attempt is 11 ticks later.
      s.face_interval = 0;
    }
  } else {
    hide_when_drawn();
  }
  unlock(m);
  // Face tracking has neither a warm-up nor a shutter, so its counters stand still.
  if (mode == kModeFace) return;
  // The interval starts counting only after the warm-up is complete. Both counters stop one above
  // their limit, at 21 and 11, so they cannot wrap around.
  if (g.warmup <= kWarmup)
    ++g.warmup;
  else if (s.face_interval <= kInterval)
    ++s.face_interval;
}

// Runs for a preview frame while face tracking is on. The mutex is held until the image-algorithm
// command has the table, so the timer cannot draw from a half-written one. A missing mutex skips
// the frame and still returns 0.
int fs_face_hook(photo_postproc_info_t* info) {
  if (!lock(g.face.mutex)) return 0;
  const int16_t m = g.face.mutex;
  fs_result& r = g.face_result;
  detect_faces(info, &r);
  g.face.sequence = r.sequence;
  g.face.valid = 1;
  QMV_img_algo_cmd(kCmdFaceTable, mw_arg_of(&g.face), 0);
  unlock(m);
  return 0;
}

int fs_smile_hook(photo_postproc_info_t* info) {
  const int16_t fm = g.face.mutex, sm = g.smile.mutex;
  // The face mutex is taken first and the smile mutex second. Code that needs both has to keep
  // this order, or two tasks could each wait for the other's lock.
  if (!lock(fm)) return 0;
  if (!lock(sm)) {
    unlock(fm);
    return 0;
  }
  // Both tables are emptied for every frame, so the slot count and the two mutex ids are saved and
  // put back. Without this, drawing would have no slots and the later unlocks no ids in the
  // tables.
  const uint8_t slots = g.face.slots;
  g.face = fs_table{};
  g.smile = fs_table{};
  g.face.mutex = fm;
  g.smile.mutex = sm;
  g.face.slots = g.smile.slots = slots;
  fs_result& r = g.face_result;
  // Smile detection runs only on a frame with faces. Otherwise the smile table stays empty but is
  // still sent below, which clears the earlier result.
  if (detect_faces(info, &r)) {
    fs_result& sr = g.smile_result;
    std::memset(&sr, 0, sizeof sr);
    // The size is packed into one word, width in the low 16 bits and rows in the high 16; the
    // image is the one detect_faces has just prepared.
    FS_Smile_Detect(uint32_t(FS_WORK_PITCH) | uint32_t(FS_WORK_ROWS) << 16, dram_bus(g.buffer), r, &sr);
    // count is the number of faces, while smiles is the count the smile engine reports; the
    // entries in both tables line up by face index.
    g.smile.count = g.face.count;
    std::memcpy(g.smile.rect, g.face.rect, sizeof g.smile.rect);
    g.smile.smiles = sr.count;
    for (uint32_t i = 0; i < r.count && i < FS_MAX_RESULT_FACES; ++i) g.smile.smile[i] = sr.smile[i] ? 1 : 0;
  }
  g.face.sequence = g.smile.sequence = r.sequence;
  g.face.valid = g.smile.valid = 1;
  // Both tables carry the record of the same frame, including when no face was found.
  std::memcpy(g.smile.record, g.face.record, FS_IA_RECORD_BYTES);
  QMV_img_algo_cmd(kCmdFaceSmileTables, mw_arg_of(&g.face), mw_arg_of(&g.smile));
  unlock(fm);
  unlock(sm);
  return 0;
}

const fs_table* fs_face_table(void) { return &g.face; }
const fs_table* fs_smile_table(void) { return &g.smile; }
uint32_t fs_warmup(void) { return g.warmup; }

// Returns the module to its starting values. Mutexes and engines are released before g is
// overwritten, because their ids and handles are kept only there.
void fs_reset(void) {
  mutex_delete(g.face.mutex);
  mutex_delete(g.smile.mutex);
  mutex_delete(g.cache_mutex);
  face_engine_stop();
  smile_engine_stop();
  g = State{};
  fs_detect_set_engines(nullptr);
}

}  // extern "C"
