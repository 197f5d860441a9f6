// The photo player's controller: start-up, the IDLE/PLAY transitions, the
// queued commands of the FLOW CTRL Manager, the func commands of the
// caller's task, the bitstream object and the demux handler of the DeMux
// Manager (see plyr_photo.h).
#include "src/mw/player/plyr_photo.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr_mgr.h"
#include "src/mw/player/plyr_pipe.h"
#include "src/mw/player/plyr_out.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/system/display.h"
#include "src/mw/system/mw_resmgr.h"

namespace {

uint8_t g_used[PLYR_PHOTO_PIPES];
plyr_photo_t* g_rec[PLYR_PHOTO_PIPES];

// ---- locks ------------------------------------------------------------------------

template <typename F>
auto under(FLGPTN bit, F f) {
  mw_flag_wait_clear(bit);
  auto r = f();
  mw_flag_set(bit);
  return r;
}

// ---- transitions ------------------------------------------------------------------------

void idle_to_play(plyr_photo_t* p) {
  if (mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_PHOTO_PLAY, 0) == -1) printk("PLYR_STMGR: Resource not available!");
  plyr_photo_read_vouts(p);
  if (p->vout_en[0]) {
    static const uint32_t kRec[2] = {1, 0};
    QMV_display_cmd(D1_CMD_OUTPUT_MODE, 0, mw_arg_of(kRec));
  }
  mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_VIN, mw_arg(-1));
  mw_stmgr_cmd(MWRES_DSP_MODE, 1, 0);
  mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_VIN, 0);
  iav_irq_release();
  wait_load_ucode_done(int(UCLD_DSP_PART));
  p->clock[0] = 6;
  p->clock[1] = 3;
  p->clock[2] = 1;
  mw_stmgr_cmd(MWRES_OPMODE, mw_arg_of(p->clock), 0);
  for (uint32_t ch : {1u, 0u})
    if (p->vout_en[ch]) QMV_display_cmd(D1_CMD_OSD_AREA_WINDOW, ch, 0);
  plyr_wait_dsp_idle_once();
  p->pipe_state = 1;
  plyr_photo_set_state(p, PLYR_PH_PLAY);
  p->dec_mode = 0;
}

void play_to_idle(plyr_photo_t* p) {
  plyr_freeze_picture(1, 1);
  plyr_stop_dec_wait_idle();
  const int32_t s = plyr_photo_state(p);
  if (s != PLYR_PH_IDLE && s != PLYR_PH_PLAY) plyr_photo_release_obj(p);
  dly_tsk(10);
  p->name[0] = 0;
  plyr_release_dsp_mark();
  mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_PHOTO_PLAY, 0);
  p->pipe_state = 0;
  plyr_photo_set_state(p, PLYR_PH_IDLE);
}

int transit(uint32_t code, uint32_t param, plyr_photo_t* p) {
  mw_flag_wait_clear(PLYR_FLG_LOCK);
  const uint32_t target = (code & ~0xff0000u) == PLYR_TO_PHOTO ? 1 : 0;
  if (p->pipe_state == 0 && target == 1)
    idle_to_play(p);
  else if (p->pipe_state == 1 && target == 0)
    play_to_idle(p);
  if ((param & PLYR_PARAM_QUIET) == 0) plyr_post(PLYR_MSG_STATE + p->pipe_state);
  mw_flag_set(PLYR_FLG_LOCK);
  return 0;
}

// ---- queued commands ------------------------------------------------------------------------

// Splits the open mode word into its fields.
void take_mode(uint32_t mode, plyr_photo_t* p) {
  p->zoom = int32_t(mode & 0xfff);
  if (p->zoom == 0) p->zoom = 100;
  p->rotation = mode & 0xf000;
  p->part = mode & 0x0f000000;
  p->orient0 = (mode >> 28) & 3;
}

int cmd_open(uint32_t code, uint32_t word, plyr_photo_t* p) {
  auto* blk = static_cast<plyr_photo_open_blk_t*>(plyr_block_of(word));
  if (blk == nullptr) return -1;
  p->open = plyr_photo_open_blk_t{};
  std::memcpy(&p->open, blk, code == PLYR_PHOTO_OPEN_DISP ? sizeof *blk : sizeof *blk - sizeof blk->disp);
  plyr_mpl_free(blk);
  const auto* copy = static_cast<const char16_t*>(plyr_block_of(p->open.name));
  bool have_disp = false;
  if (code == PLYR_PHOTO_OPEN_DISP) {
    if (const auto* d = static_cast<const plyr_photo_disp_t*>(plyr_block_of(p->open.disp))) {
      p->disp = *d;
      have_disp = true;
    }
  }
  p->format = p->open.format;
  const int32_t s = plyr_photo_state(p);
  if (s != PLYR_PH_IDLE) p->reopen = 1;
  if (s == PLYR_PH_PLAY) {
    plyr_stop_dec_wait_idle();
    if (plyr_photo_create_obj(p) == 0) plyr_photo_setup_decode(p);
  }
  take_mode(p->open.mode, p);
  if (copy) wstr_ncpy(p->name, copy, 63);
  int r = 0;
  if (p->change_count > 0) {
    p->present = 1;
    plyr_photo_set_state(p, PLYR_PH_SHOWN);
  } else if (have_disp && p->disp.mode == 0) {
    r = plyr_photo_zoom_fly(p->disp.x, p->disp.y, p->disp.zoom, p);
  } else if (have_disp) {
    r = plyr_photo_open(p->disp.x, p->disp.y, p->disp.zoom, p);
  } else {
    // The open's decode composes every cell of a layout (at zoom 100).
    r = plyr_photo_open(0, 0, 0, p);
  }
  plyr_post(PLYR_MSG_PHOTO_OPENED);
  plyr_mpl_free(const_cast<char16_t*>(copy));
  return r;
}

void cmd_stop(plyr_photo_t* p) {
  const int32_t s = plyr_photo_state(p);
  if (s == PLYR_PH_IDLE || s == PLYR_PH_PLAY) return;
  plyr_stop_dec_wait_idle();
  plyr_photo_release_obj(p);
  dly_tsk(10);
  p->name[0] = 0;
  plyr_photo_set_state(p, PLYR_PH_PLAY);
  p->dec_mode = 0;
}

// The end of an output change (0xc000140f, 0xc0001410).
void vout_step(uint32_t code, plyr_photo_t* p) {
  if (p->change_count > 0) --p->change_count;
  if (p->change_count != 0 || (code == PLYR_VOUT_CHANGED_STEP && p->reopen)) return;
  const int32_t s = plyr_photo_state(p);
  if (s != PLYR_PH_IDLE && s != PLYR_PH_PLAY) plyr_photo_vout_changed(p);
}

int queued(uint32_t code, uint32_t param, plyr_photo_t* p) {
  const uint32_t c = code & ~0x30000u;
  int r = 0;
  switch (c) {
    case PLYR_PHOTO_OPEN:
    case PLYR_PHOTO_OPEN_DISP: r = cmd_open(c, param, p); break;
    case PLYR_PHOTO_PAN_ZOOM: {
      const auto* b = static_cast<const uint32_t*>(plyr_block_of(param));
      if (b == nullptr) return -1;
      const int32_t x = int16_t(b[0] >> 16), y = int16_t(b[0] & 0xffff), z = int32_t(b[1]);
      plyr_mpl_free(const_cast<uint32_t*>(b));
      r = plyr_photo_zoom(x, y, z, p);
      break;
    }
    case PLYR_PHOTO_CROSS: {
      const auto* b = static_cast<const uint32_t*>(plyr_block_of(param));
      if (b == nullptr) return -1;
      const uint32_t a = b[0], d = b[1];
      plyr_mpl_free(const_cast<uint32_t*>(b));
      r = plyr_photo_cross(a, d, p);
      break;
    }
    case PLYR_PHOTO_CROSS_OFF: p->alpha = p->alpha_step = p->frames = p->cross_wait = 0; break;
    case PLYR_PHOTO_ROTATE: r = plyr_photo_rotate(param, p); break;
    case PLYR_PHOTO_STOP: cmd_stop(p); break;
    case MW_PLYR_VOUT_PRE_CHANGE_CHANGED:
      dly_tsk(200);
      p->reopen = 0;
      plyr_stmgr_send(PLYR_VOUT_CHANGED_STEP, p->instance, 0);
      break;
    case PLYR_VOUT_CHANGED_STEP:
    case PLYR_VOUT_CHANGE_DONE: vout_step(c, p); break;
    default: printk("plyr_photo_pbmgr_cmd(): Cannot handle cmd 0x%x", unsigned(code)); return -1;
  }
  return r;
}

// ---- func commands ------------------------------------------------------------------------

int wait_vout(plyr_photo_t* p) {
  for (uint32_t i = 0; i < 3000; ++i) {
    if (p->change_count <= 0) return 0;
    dly_tsk(1);
  }
  printk("plyr_photo_pbmgr_wait_vout_reset(): Cannot wait vout reset.");
  return 0;
}

int func_budget(const uint32_t* b, plyr_photo_t* p) {
  if (b == nullptr) return -1;
  const uint64_t need = uint64_t(b[2]) + 0x400 + (b[1] ? uint32_t{PLYR_PHOTO_RESERVE} : 0u);
  if (uint64_t(b[0]) <= need) {
    printk("PLYR_PHOTO_FUNC: iav max sz %d is smaller than min sz %d Bytes", int(b[0]), int(b[2]));
    return -1;
  }
  p->budget_max = b[0];
  p->budget_reserve = uint8_t(b[1] != 0);
  p->budget_min = b[2];
  return 0;
}

int func_freeze(plyr_photo_t* p) {
  if (plyr_photo_state(p) != PLYR_PH_SHOWN) {
    printk("plyr_photo_state_func(): No picture is decoded.");
    return -1;
  }
  if (p->dec_mode != 2) {
    printk("plyr_photo_state_func(): Not in freeze mode 2.");
    return -1;
  }
  plyr_photo_release_obj(p);
  dly_tsk(10);
  plyr_photo_set_state(p, PLYR_PH_FROZEN);
  return 0;
}

int func_thaw(plyr_photo_t* p) {
  if (plyr_photo_state(p) != PLYR_PH_FROZEN) {
    printk("plyr_photo_state_func(): Not in PBMGR_PHOTO_STILL_CAPTURE state.");
    return -1;
  }
  for (uint32_t i = 0;; ++i) {
    if (plyr_photo_create_obj(p) == 0) break;
    if (i + 1 >= 300) {
      printk("Cannot wait other module release iav buffer");
      return -1;
    }
    dly_tsk(10);
  }
  plyr_photo_setup_decode(p);
  plyr_photo_set_state(p, PLYR_PH_SHOWN);
  return 0;
}

// The letterbox of a 160 x 120 thumbnail of a w x h picture.
void thumb_box(uint32_t w, uint32_t h, plyr_photo_capture_t* c) {
  c->thumb_w = 160;
  c->thumb_h = 120;
  c->thumb_off_x = c->thumb_off_y = 0;
  if (w == 0 || h == 0) return;
  const uint32_t ratio = uint32_t((uint64_t(w) << 16) / h);
  if (ratio == 0x15555) return;
  if (ratio > 0x15555)
    c->thumb_off_y = uint32_t((120 - uint64_t(160) * h / w) / 2);
  else
    c->thumb_off_x = uint32_t((160 - uint64_t(120) * w / h) / 2);
}

int func_pip_buf(const uint32_t* b, plyr_photo_t* p) {
  if (b == nullptr || b[0] > 1 || b[1] == 0) return -1;
  const uint32_t ch = b[0], w = p->pip_w[ch], h = p->pip_h[ch];
  p->pip_y[ch] = b[1];
  p->pip_uv[ch] = b[1] + w * h;
  if (auto* y = static_cast<uint8_t*>(dram_ptr(p->pip_y[ch]))) std::memset(y, 0x10, size_t(w) * h);
  if (auto* uv = static_cast<uint8_t*>(dram_ptr(p->pip_uv[ch]))) std::memset(uv, 0x80, size_t(w) * h);
  return 0;
}

}  // namespace

// ---- the pipe kind ------------------------------------------------------------------------

namespace {

bool photo_codes(uint32_t c) {
  return c == 0xc0001200 || c == 0xc0001202 || c == 0xc0001204 || c == 0xc0001208 || c == 0xc0001209 ||
         (c >= 0xc000120d && c <= 0xc000120f) || (c >= 0xc0001212 && c <= 0xc0001214) || c == 0xc0001217 ||
         (c >= 0xc000121c && c <= 0xc000121e) || (c >= 0xc0001220 && c <= 0xc0001223) || c == 0xc0001226 ||
         (c >= 0xc0001229 && c <= 0xc000122b) || c == 0xc0001237 || c == 0xc0001239 || c == 0xc0001438;
}

int op_zero(int) { return 0; }
int op_none() { return -1; }

int photo_set(uint32_t code, mw_arg value, int h) {
  plyr_photo_t* p = plyr_photo_rec(h);
  if (p == nullptr) return -1;
  loc_mtx(p->mutex);
  if (code == PLYR_PARAM_EVEN_CENTRE) p->even_centre = uint8_t(value != 0);
  unl_mtx(p->mutex);
  return -1;
}

int photo_get(uint32_t, mw_arg, int h) {
  plyr_photo_t* p = plyr_photo_rec(h);
  if (p == nullptr) return -1;
  loc_mtx(p->mutex);
  unl_mtx(p->mutex);
  return -1;
}

int photo_func(uint32_t code, mw_arg param, int h) {
  plyr_photo_t* p = plyr_photo_rec(h);
  if (p == nullptr || !photo_codes(code)) return 0;
  return plyr_photo_func(code, param, p);
}

int photo_flow(uint32_t code, uint32_t param, int h) {
  plyr_photo_t* p = plyr_photo_rec(h);
  return p ? plyr_photo_flow(code, param, p) : -1;
}

int photo_demux(uint32_t code, uint32_t param, int h) {
  plyr_photo_t* p = plyr_photo_rec(h);
  return p ? plyr_photo_demux_handler(code, param, p) : -1;
}

}  // namespace

const PLYR_PIPE_OPS plyr_photo_pipe_ops = {
    reinterpret_cast<int (*)(uint32_t)>(mw_plyr_photo_init),
    op_zero,
    op_zero,
    photo_set,
    photo_get,
    photo_func,
    op_none,
    photo_flow,
    photo_demux,
};

plyr_photo_t* plyr_photo_rec(int h) { return h >= 0 && h < int(PLYR_PHOTO_PIPES) && g_used[h] ? g_rec[h] : nullptr; }

int mw_plyr_photo_init(uint32_t instance) {
  const int slot = plyr_pipe_take_slot(g_used, PLYR_PHOTO_PIPES, "mw_plyr_photo_init");
  if (slot < 0) return -1;
  int16_t mutex = 0;
  auto* p = static_cast<plyr_photo_t*>(plyr_pipe_new_rec(sizeof(plyr_photo_t), "mw_plyr_photo_init", &mutex));
  if (p == nullptr) return -1;
  p->self = p;
  p->instance = instance;
  p->mutex = mutex;
  g_rec[slot] = p;
  plyr_photo_pbmgr_init(p);
  plyr_photo_demux_init(p);
  p->initialised = 1;
  return slot;
}

void plyr_photo_reset() {
  std::memset(g_used, 0, sizeof g_used);
  std::memset(g_rec, 0, sizeof g_rec);
}

// ---- controller ------------------------------------------------------------------------

void plyr_photo_pbmgr_init(plyr_photo_t* p) {
  p->pipe_state = 0;
  p->state = PLYR_PH_IDLE;
  printk("Player photo pipeline controller ready");
  printk("Playback photo manager ready");
  p->aspect = 0x100;
  p->obj = -1;
  p->change_count = 0;
  p->budget_max = 0xffffffffu;
  p->budget_reserve = 1;
  p->budget_min = PLYR_PHOTO_MIN_BUDGET;
  p->open = plyr_photo_open_blk_t{};
  p->frame[0] = 1;
  p->frame[1] = 0x0f;
  p->frame[2] = 0x0b;
  p->frame[3] = 0;
  p->align_on = 0;
  p->align[0] = p->align[1] = 1;
  p->keep_aspect = 1;
  p->fill[0] = 0x10;
  p->fill[1] = p->fill[2] = 0x80;
  mw_flag_set(PLYR_FLG_LOCK | PLYR_FLG_PHOTO);
}

int32_t plyr_photo_state(plyr_photo_t* p) {
  return under(PLYR_FLG_PHOTO, [p] { return p->state; });
}

void plyr_photo_set_state(plyr_photo_t* p, int32_t s) {
  under(PLYR_FLG_PHOTO, [p, s] { return p->state = s; });
}

int plyr_photo_flow(uint32_t code, uint32_t param, plyr_photo_t* p) {
  if (code & PLYR_CODE_TRANSIT) return transit(code, param, p);
  mw_flag_wait_clear(PLYR_FLG_LOCK);
  const int r = queued(code, param, p);
  mw_flag_set(PLYR_FLG_LOCK);
  return r;
}

int plyr_photo_func(uint32_t code, mw_arg param, plyr_photo_t* p) {
  const auto* w = mw_ptr<const uint32_t>(param);
  switch (code) {
    case PLYR_PHOTO_WAIT_VOUT: return wait_vout(p);
    case PLYR_PHOTO_PAN_CHECK:
      if (plyr_photo_state(p) != PLYR_PH_SHOWN) {
        printk("PLYR_PHOTO: player is not is JPEG decode state");
        return -1;
      }
      return w ? plyr_photo_redisplay(int32_t(w[0]), int32_t(w[1]), p) : -1;
    case PLYR_PHOTO_ASPECT: p->aspect = uint32_t(param); return 0;
    case PLYR_PHOTO_PIPE_STATE: return under(PLYR_FLG_LOCK, [p] { return int(p->pipe_state); });
    case PLYR_PHOTO_STATE: return plyr_photo_state(p);
    case PLYR_PHOTO_PIP_ENABLE:
      if (param && (p->pip_y[0] == 0 || p->pip_y[1] == 0)) {
        printk("FATAL ERROR: PIP buffer not setted. Disable PIP");
        p->pip_enable = 0;
        return -1;
      }
      p->pip_enable = uint32_t(param);
      return 0;
    case PLYR_PHOTO_PIP_POSITION: p->pip_position = uint32_t(param); return 0;
    case PLYR_PHOTO_WINDOW:
      if (auto* out = mw_ptr<uint32_t>(param)) std::memcpy(out, p->window, sizeof p->window);
      return 0;
    case PLYR_PHOTO_POSTPROC_REG: {
      const auto* impl = mw_ptr<const plyr_photo_postproc_t>(param);
      if (impl == nullptr) {
        printk("mw_postproc_register: impl == NULL.");
        return -1;
      }
      for (uint32_t i = 0; i < PLYR_PHOTO_POSTPROCS; ++i)
        if (p->postproc[i] == nullptr) {
          p->postproc[i] = impl;
          return int(i);
        }
      return -1;
    }
    case PLYR_PHOTO_POSTPROC_ON:
    case PLYR_PHOTO_POSTPROC_OFF:
      if (param >= PLYR_PHOTO_POSTPROCS) return -1;
      p->postproc_on[param] = code == PLYR_PHOTO_POSTPROC_ON;
      return 0;
    case PLYR_PHOTO_ABORT:
      if (plyr_photo_state(p) == PLYR_PH_DECODING) p->abort = 1;
      p->image.terminate = p->abort;
      return 0;
    case PLYR_PHOTO_IAV_BUDGET: return func_budget(w, p);
    case PLYR_PHOTO_VOUT_CHANGE_A:
      under(PLYR_FLG_LOCK, [p] { return ++p->change_count; });
      plyr_stop_dec_wait_idle();
      return 0;
    case PLYR_PHOTO_VOUT_CHANGE_B:
      ++p->change_count;
      plyr_stop_dec_wait_idle();
      return 0;
    case PLYR_PHOTO_FREEZE: return func_freeze(p);
    case PLYR_PHOTO_THAW: return func_thaw(p);
    case PLYR_PHOTO_CAPTURE_INFO: {
      auto* c = mw_ptr<plyr_photo_capture_t>(param);
      if (c == nullptr) return -1;
      *c = plyr_photo_capture_t{};
      c->kind = 1;
      c->width = uint32_t(p->pic_w);
      c->height = uint32_t(p->pic_h);
      thumb_box(c->width, c->height, c);
      c->fill[1] = c->fill[2] = 0x80;
      c->name = p->name;
      c->last = 0x7fffffff;
      return 0;
    }
    case PLYR_PHOTO_PIP_FRAME:
      for (int i = 0; i < 4; ++i) p->frame[i] = uint8_t(uint32_t(param) >> (24 - 8 * i));
      return 0;
    case PLYR_PHOTO_PIP_SIZE: {
      const uint32_t v = uint32_t(param), ch = v >> 28;
      if (ch > 1) return -1;
      p->pip_w[ch] = (v >> 12) & 0xffff;
      p->pip_h[ch] = v & 0xfff;
      return 0;
    }
    case PLYR_PHOTO_ALIGN: {
      const uint32_t v = uint32_t(param);
      p->align[0] = uint8_t(1 - (v >> 5 & 1) + (v >> 4 & 1));
      p->align[1] = uint8_t(1 - (v >> 1 & 1) + (v & 1));
      return 0;
    }
    case PLYR_PHOTO_KEEP_ASPECT: p->keep_aspect = param <= 1 ? uint8_t(param) : 0; return 0;
    case PLYR_PHOTO_LAYOUT:
      if (w == nullptr) return -1;
      p->layout_count = uint8_t(w[0]);
      p->layout_w = uint16_t(w[1] >> 16);
      p->layout_h = uint16_t(w[1]);
      p->layout_value = w[2];
      return 0;
    case PLYR_PHOTO_PIP_BUF: return func_pip_buf(w, p);
    case PLYR_PHOTO_SCENE_WIN: {
      if (w == nullptr) return -1;
      uint32_t* s = p->scene_win[(w[0] & 0xff) ? 1 : 0];
      s[0] = w[1];
      s[1] = w[2];
      s[2] = w[3];
      return 0;
    }
    default: return 0;
  }
}

// s = min(largest free block, maximum) - (minimum + 0x400 [+ 0xc0000]),
// rounded down to 8 KiB, at most 0x3ffe000.
int plyr_photo_create_obj(plyr_photo_t* p) {
  if (p->obj > 0) return 0;
  const uint32_t free = iav_buf_get_free_size();
  const int64_t avail = int64_t(free < p->budget_max ? free : p->budget_max);
  const int64_t s = avail - int64_t(p->budget_min) - 0x400 - (p->budget_reserve ? int64_t{PLYR_PHOTO_RESERVE} : 0);
  if (s <= 0) return -1;
  uint32_t size = uint32_t(s) & ~0x1fffu;
  if (size > 0x3ffe000u) size = 0x3ffe000u;
  if (size == 0) return -1;
  const uint32_t id = iavobj_create(size, PLYR_PHOTO_DESCS * 32);
  if (id == 0 || id > 9) return -1;
  p->obj = int32_t(id);
  p->obj_size = size;
  p->obj_descs = PLYR_PHOTO_DESCS;
  return 0;
}

void plyr_photo_release_obj(plyr_photo_t* p) {
  if (p->obj > 0) iavobj_delete(uint32_t(p->obj));
  p->obj = -1;
}

// ---- demux handler ------------------------------------------------------------------------

int plyr_photo_demux_init(plyr_photo_t* p) {
  p->generation = p->adopted = 0;
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&cmtx);
  if (m <= 0) {
    printk("dmgr_init: can't create mutex");
    return -1;
  }
  p->dmx_mutex = int16_t(m);
  printk("DeMux manager ready");
  mw_flag_set(PLYR_FLG_DMGR);
  return 0;
}

namespace {

// The requested part of the file into the bitstream object through the
// EXIF demultiplexer; the context's error flag says whether it failed.
void demux_read(const uint32_t* blk, plyr_photo_t* p) {
  exif_image_t& im = p->image;
  const uint32_t part = blk[1], format = blk[2];
  const STREAM_DESC* sd = nullptr;
  mw_stream_cmd(MW_STREAM_GET, p->open.stream, mw_arg_of(&sd));
  STREAM_CONTEXT* sc = sd ? stream_context_get() : nullptr;
  const FMT_DESC* fmt = nullptr;
  FMT_CONTEXT* fc = nullptr;
  im.error = 1;
  if (sc == nullptr || QMV_format_cmd(MW_FMT_GET, format, mw_arg_of(&fmt)) != 0 || fmt == nullptr ||
      mw_format_func(MW_FMT_CONTEXT_GET, mw_arg_of(&fc), 0) != 0 || fc == nullptr) {
    printk("plyr_photo_demux_handler(): fmt->open() fail.");
    if (sc) stream_context_release(sc);
    return;
  }
  im.p_source = sd;
  im.source = sc;
  im.obj = uint32_t(p->obj);
  im.feed = iavobj_feed_ops();
  fc->kind = FMT_KIND_IMAGE;
  fc->media = &im;
  fc->inst = nullptr;
  bool ok = false;
  if (fmt->open == nullptr || fmt->open(fc) != 0) {
    printk("plyr_photo_demux_handler(): fmt->open() fail.");
  } else {
    const uint32_t mode = part == PLYR_PH_PART_SCREEN ? 4 : part == PLYR_PH_PART_THUMB ? 3 : 2;
    ok = fmt->process && fmt->process(fc, mode, 0, 0) == 0 && im.error == 0 && im.valid;
    if (!ok) printk("plyr_photo_demux_handler(): exifdemux_func->process() fail.");
    if (fmt->close && fmt->close(fc) != 0) {
      printk("plyr_photo_demux_handler(): exifdemux_func->close() fail.");
      ok = false;
    }
  }
  mw_format_func(MW_FMT_CONTEXT_RELEASE, mw_arg_of(fc), 0);
  QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(&fmt), 0);
  stream_context_release(sc);
  im.p_source = nullptr;
  im.source = nullptr;
  im.error = ok ? 0 : 1;
}

}  // namespace

int plyr_photo_demux_new_generation(plyr_photo_t* p) {
  mw_flag_wait_clear(PLYR_FLG_DMGR);
  ++p->generation;
  mw_flag_set(PLYR_FLG_DMGR);
  dly_tsk(17);
  return 0;
}

int plyr_photo_demux_sync(plyr_photo_t* p) {
  plyr_dmgr_send(PLYR_DMX_SYNC, p->instance, 0);
  mw_flag_clear_wait(PLYR_FLG_DMGR_DONE);
  return 0;
}

int plyr_photo_demux_handler(uint32_t code, uint32_t arg, plyr_photo_t* p) {
  switch (code) {
    case PLYR_PHOTO_DMX_READ: {
      mw_flag_wait_clear(PLYR_FLG_DMGR);
      auto* blk = static_cast<uint32_t*>(plyr_block_of(arg));
      if (blk != nullptr) {
        uint32_t w[4];
        std::memcpy(w, blk, sizeof w);
        plyr_mpl_free(blk);
        demux_read(w, p);
      } else {
        p->image.error = 1;
      }
      mw_flag_set(PLYR_FLG_DMGR);
      mw_flag_set(PLYR_FLG_DMGR_DONE);
      return 0;
    }
    case PLYR_DMX_SYNC:
      p->adopted = p->generation;
      mw_flag_set(PLYR_FLG_DMGR_DONE);
      return 0;
    default: return 0;
  }
}
