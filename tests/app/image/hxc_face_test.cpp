// The face, smile and red-eye glue on the kernel in virtual time, with the
// scripted FaceLib engines: a recorder stand-in runs the registered
// preview hooks every 33 ms in a task of its own (switching a hook off waits
// for a running pass, as the recorder does), the image-algorithm manager,
// the sensor image manager and the graphics are stand-ins that log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "facelib.h"
#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/image/hxc_face.h"
#include "src/app/framework/hxc_pref.h"
#include "src/arch/arch.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_preview_proc.h"
#include "src/ui/gfx.h"

namespace {

// ---- the recorder's preview hooks -----------------------------------------

struct Preview {
  const preview_proc_impl_t* impl[8] = {};
  uint8_t enable[8] = {};
  ID mutex = 0;
  photo_postproc_info_t info{};
  int passes = 0;
} g_pv;

void preview_task(VP_INT) {
  for (;;) {
    loc_mtx(g_pv.mutex);
    for (int i = 0; i < 8; ++i)
      if (g_pv.enable[i] && g_pv.impl[i]) g_pv.impl[i]->run(&g_pv.info);
    ++g_pv.passes;
    unl_mtx(g_pv.mutex);
    dly_tsk(33);
  }
}

int rec_cmd(uint32_t code, mw_arg, mw_arg p) {
  if (code == MW_REC_REGISTER_PREVIEW_PROC) {
    for (int i = 0; i < 8; ++i)
      if (!g_pv.impl[i]) {
        g_pv.impl[i] = mw_ptr<const preview_proc_impl_t>(p);
        return i;
      }
    return -1;
  }
  if (code == MW_REC_ENABLE_PREVIEW_PROC_FUNC) {
    const uint32_t* r = mw_ptr<const uint32_t>(p);
    loc_mtx(g_pv.mutex);  // waits for a running pass
    g_pv.enable[r[0]] = uint8_t(r[1]);
    unl_mtx(g_pv.mutex);
  }
  return 0;
}

// ---- the image-algorithm manager, the sensor and the graphics --------------

std::vector<uint32_t> g_ia;
std::vector<std::pair<uint32_t, mw_arg>> g_ia_args;
uint16_t g_sensor_w = 1920, g_sensor_h = 1080;
int ia_cmd(uint32_t code, mw_arg a, mw_arg) {
  g_ia.push_back(code);
  g_ia_args.push_back({code, a});
  return 0;
}
int sensor_cmd(uint32_t code, mw_arg a, mw_arg) {
  if (code == 0xb6001010) {
    img_sensor_mode_info_t* i = mw_ptr<img_sensor_mode_info_t>(a);
    i->width = g_sensor_w;
    i->height = g_sensor_h;
  }
  return 0;
}

struct GuiCall {
  uint32_t code, id;
  uint32_t a, b;  // colours, or x/y and width/height of index 0 and 1
  uint16_t v[4];
};
std::vector<GuiCall> g_gui;
int gfx_cmd(uint32_t code, mw_arg h, mw_arg p) {
  GuiCall c{code, 0, 0, 0, {}};
  if (code == GUI_CMD_SHOW || code == GUI_CMD_HIDE) c.id = uint32_t(p);
  if (code == GUI_CMD_SET_COLOR) {
    c.id = uint32_t(h);
    c.a = mw_ptr<GFX_COLOR_REQ>(p)->text;
    c.b = mw_ptr<GFX_COLOR_REQ>(p)->outline;
  }
  if (code == GUI_CMD_SET_POSITION_DISPLAY || code == GUI_CMD_SET_SIZE_DISPLAY) {
    const GFX_POS_DISPLAY_REQ* r = mw_ptr<GFX_POS_DISPLAY_REQ>(p);
    c.id = r->id;
    c.v[0] = r->xs[0];
    c.v[1] = r->xs[1];
    c.v[2] = r->ys[0];
    c.v[3] = r->ys[1];
  }
  if (code != GUI_CMD_FLUSH) g_gui.push_back(c);
  return 0;
}

int init() { return 0; }
const MW_MODULE kRecorder = {init, nullptr, nullptr, nullptr, nullptr, rec_cmd, nullptr};
const MW_MODULE kImgAlgo = {init, nullptr, nullptr, nullptr, nullptr, ia_cmd, nullptr};
const MW_MODULE kSensor = {init, nullptr, nullptr, nullptr, nullptr, sensor_cmd, nullptr};
const MW_MODULE kGraphics = {init, nullptr, nullptr, nullptr, nullptr, gfx_cmd, nullptr};

// ---- the record application -------------------------------------------------

std::vector<uint32_t> g_shutter_ms;
app_record_t g_rec;
uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return uint32_t(t.ltime);
}
int rec_on_message(uint32_t msg) {
  if (msg == FS_SHUTTER_MSG) g_shutter_ms.push_back(now_ms());
  return 0;
}

std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
uint8_t g_pref[PREF_USER_SIZE];

// A face of the script in detection pixels (320 x 180 for a 16:9 sensor).
facelib_rect face_at(int32_t x, int32_t y) { return facelib_rect{x, y, x + 40, y + 40, 40, 40}; }
facelib_script_frame faces(uint16_t n, uint16_t smiling) {
  facelib_script_frame f{};
  f.faces = n;
  for (uint16_t i = 0; i < n; ++i) {
    f.rect[i] = face_at(10 + 50 * i, 20);
    f.smiling[i] = i < smiling;
  }
  return f;
}

// The preview of w x h in DRAM, the stand-ins registered, the glue started
// with face mode `mode` (1 tracking, 2 smile).
void setup(uint32_t mode, uint16_t w, uint16_t h) {
  mw_registry_reset();
  int id = -1;
  ASSERT_EQ(mw_module_register_cell(MW_CELL_RECORDER, &kRecorder, &id), 0);
  ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &kImgAlgo, &id), 0);
  ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kSensor, &id), 0);
  ASSERT_EQ(mw_module_register_cell(MW_CELL_GRAPHICS, &kGraphics, &id), 0);
  std::memset(g_pref, 0, sizeof g_pref);
  app_record_reset();
  app_sys_status_init(g_pref);
  hxc_pref_set(pref_face_smile, mode);
  gsSysStatus.face_request = mode == 1 ? 3 : 1;
  gsSysStatus.smile_flag = mode == 2 ? 1 : 0;
  gsSysStatus.face_changed = 1;
  gsSysStatus.vout_disp_mode = 1;  // the LCD alone, on the FCHAN
  gsSysStatus.fchan_dev = 0;
  ASSERT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  g_rec = *app_record_get(APP_REC);
  g_rec.on_message = rec_on_message;
  g_rec.gflags = g_rec.aflags = 0;
  app_record_set(APP_REC, &g_rec);
  app_set_cur_index(APP_REC);
  fs_reset();
  g_pv = Preview{};
  const T_CMTX m{TA_TFIFO, 0};
  g_pv.mutex = acre_mtx(&m);
  void* y = nullptr;
  void* uv = nullptr;
  ASSERT_EQ(mw_mpl_get(1, &y, MW_MPL_NO_RAW, uint32_t(w) * h), 0);
  ASSERT_EQ(mw_mpl_get(1, &uv, MW_MPL_NO_RAW, uint32_t(w) * h), 0);
  std::memset(y, 0x80, uint32_t(w) * h);
  g_pv.info.preview_w = w;
  g_pv.info.preview_h = h;
  g_pv.info.preview_pitch = w;
  g_pv.info.preview_y = dram_bus(y);
  g_pv.info.preview_uv = dram_bus(uv);
  static uint8_t stack[16384];
  const T_CTSK t{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&preview_task), 103, sizeof stack, stack};
  ASSERT_GT(acre_tsk(&t), 0);
  g_ia.clear();
  g_ia_args.clear();
  g_gui.clear();
  g_shutter_ms.clear();
  facelib_script(nullptr, 0);
  facelib_script_on_detect(nullptr);
  ASSERT_EQ(FS_Init_FaceLib(), 0);
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  g_log.clear();
  printk_set_output(capture);
  const sim::RunResult r = rig.run_task([&] {
    app_dbg_set_mask(0xffffffffu);
    body();
    FS_Disable();
    fs_reset();
    app_record_set(APP_REC, nullptr);
    printk_flush();
  });
  printk_set_output(nullptr);
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
}

// The main loop for ms of virtual time: the 100 ms ticks reach the handlers.
void loop_ms(uint32_t ms) {
  const uint32_t end = now_ms() + ms;
  while (now_ms() < end) {
    uint32_t w = 0;
    if (app_msg_receive_timeout(&w, 20) == 0 && w == HMSG_TIMER + 4) app_timer_dispatch(4);
  }
}

// The smile shutter fires at 3.3 s at the earliest, and then at most every
// 1.1 s, when at least half of the faces smile.
TEST(FaceSmile, TheShutterFiresAt33TicksWhenHalfTheFacesSmile) {
  struct Row {
    uint16_t n, smiling;
    bool fires;
  };
  for (const Row& r : {Row{5, 2, true}, Row{6, 3, true}, Row{5, 1, false}}) {
    std::vector<uint32_t> shots;
    uint32_t t0 = 0;
    run([&] {
      setup(2, 960, 240);
      static facelib_script_frame frame;
      frame = faces(r.n, r.smiling);
      facelib_script(&frame, 1);
      t0 = now_ms();
      ASSERT_EQ(FS_Enable(), 0);
      EXPECT_EQ(gsSysStatus.face_changed, 2);
      loop_ms(4500);
      shots = g_shutter_ms;
      EXPECT_GT(facelib_script_runs(), 100u) << "the hook runs every 33 ms";
      EXPECT_EQ(fs_smile_table()->count, std::min<uint16_t>(r.n, 6));
      EXPECT_EQ(FS_Get_SmileShutter(), r.fires ? 1 : 0);
    });
    SCOPED_TRACE(std::to_string(r.n) + " faces, " + std::to_string(r.smiling) + " smiling");
    if (!r.fires) {
      EXPECT_TRUE(shots.empty());
      continue;
    }
    ASSERT_GE(shots.size(), 2u);
    EXPECT_GE(shots[0] - t0, 3300u);
    EXPECT_LE(shots[0] - t0, 3400u);
    EXPECT_GE(shots[1] - shots[0], 1100u);
  }
}

// During the warm-up (21 ticks) smiling faces are drawn in 148, later in
// 232; the frames take the faces' places on the 960-wide display.
TEST(FaceSmile, WarmUpFramesAre148ThenSmilingOnesTurn232) {
  run([] {
    setup(2, 960, 240);
    static facelib_script_frame frame;
    frame = faces(2, 1);
    facelib_script(&frame, 1);
    FS_Enable();
    loop_ms(1500);
    for (const GuiCall& c : g_gui) {
      if (c.code == GUI_CMD_SET_COLOR && c.id == FS_GUI_FRAME) {
        ASSERT_EQ(c.a, FS_COLOUR_FACE);
      }
    }
    g_gui.clear();
    loop_ms(1000);
    bool smile = false;
    for (const GuiCall& c : g_gui) {
      if (c.code == GUI_CMD_SET_COLOR && c.id == FS_GUI_FRAME) smile |= c.a == FS_COLOUR_SMILE;
      if (c.code == GUI_CMD_SET_COLOR && c.id == FS_GUI_FRAME + 1) {
        EXPECT_EQ(c.a, FS_COLOUR_FACE);
      }
      // Face 0 at (10, 20) of 320 x 180: 128 and 455 in 1/4096, then x 30, y 26.
      if (c.code == GUI_CMD_SET_POSITION_DISPLAY && c.id == FS_GUI_FRAME) {
        EXPECT_EQ(c.v[0], (128u * 960u) >> 12);
        EXPECT_EQ(c.v[2], (455u * 240u) >> 12);
      }
    }
    EXPECT_TRUE(smile);
    const fs_table* f = fs_face_table();
    EXPECT_EQ(f->rect[0].left, 10 * 4096 / 320);
    EXPECT_EQ(f->rect[0].top, 20 * 4096 / 180);
    EXPECT_EQ(f->rect[0].width, 50 * 4096 / 320 - 10 * 4096 / 320);
  });
}

// Face tracking on an 800-wide preview (4:3 sensor): the frames lie in the
// 720-wide area from x = 120; a face that stays causes no object calls.
TEST(FaceTracking, AStillFaceIsDrawnOnceAndAn800PreviewStartsAt120) {
  run([] {
    g_sensor_w = 1440;
    g_sensor_h = 1080;
    setup(1, 800, 240);
    static facelib_script_frame frame;
    frame = faces(1, 0);
    facelib_script(&frame, 1);
    FS_Enable();
    loop_ms(500);
    int shows = 0;
    for (const GuiCall& c : g_gui) {
      if (c.id != FS_GUI_FRAME) continue;
      if (c.code == GUI_CMD_SHOW) ++shows;
      if (c.code == GUI_CMD_SET_POSITION_DISPLAY) {
        // 10 of 320 detection pixels: 128 / 4096 of 720, from 120 (LCD on the FCHAN).
        EXPECT_EQ(c.v[0], ((128u * 720u) >> 12) + 120u);
      }
      if (c.code == GUI_CMD_SET_COLOR) {
        EXPECT_EQ(c.a, FS_COLOUR_FACE);
      }
    }
    EXPECT_EQ(shows, 1);
    g_gui.clear();
    loop_ms(500);
    for (const GuiCall& c : g_gui) EXPECT_NE(c.id, FS_GUI_FRAME) << std::hex << c.code;
    g_sensor_w = 1920;
    g_sensor_h = 1080;
  });
}

// FS_Disable while the face hook is inside detection: the hook is switched
// off first (the call waits for the pass), and only then does the mutex go;
// face tracking's engine is off afterwards too.
std::atomic<int> g_in_detect{0};
TEST(FaceTracking, DisablingWhileTheHookRunsWaitsForItAndSwitchesTheFaceEngineOff) {
  run([] {
    setup(1, 960, 240);
    static facelib_script_frame frame;
    frame = faces(1, 0);
    facelib_script(&frame, 1);
    FS_Enable();
    facelib_script_on_detect([] {
      g_in_detect = 1;
      dly_tsk(200);  // a slow engine
      g_in_detect = 0;
    });
    while (g_in_detect == 0) dly_tsk(1);
    const uint32_t t = now_ms();
    EXPECT_EQ(FS_Disable(), 0);
    EXPECT_EQ(g_in_detect, 0) << "returned while the hook ran";
    EXPECT_GE(now_ms() - t, 150u);
    facelib_script_on_detect(nullptr);
    for (uint8_t e : g_pv.enable) EXPECT_EQ(e, 0);
    const uint32_t runs = facelib_script_runs();
    dly_tsk(300);
    EXPECT_EQ(facelib_script_runs(), runs) << "no hook runs after the disable";
    bool face_off = false;
    for (auto& a : g_ia_args) face_off |= a.first == 0xc5001081 && a.second == 0;
    EXPECT_TRUE(face_off);
    EXPECT_EQ(gsSysStatus.face_changed, 1);
    EXPECT_EQ(app_timer_count(4), 0);
  });
  EXPECT_EQ(g_log.find("face table without its mutex"), std::string::npos) << g_log;
}

// A YUV input leaves detection off whatever the menu says.
TEST(FaceTracking, AYuvInputLeavesDetectionOff) {
  run([] {
    setup(2, 960, 240);
    gsSysStatus.input_source = 0x64;
    EXPECT_EQ(FS_Enable(), 0);
    EXPECT_EQ(gsSysStatus.face_changed, 1);
    EXPECT_EQ(app_timer_count(4), 0);
    for (uint8_t e : g_pv.enable) EXPECT_EQ(e, 0);
  });
}

}  // namespace
