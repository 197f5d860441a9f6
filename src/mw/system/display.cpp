// The display module: channels, layers, OSD buffers, colour tables and
// windows (see the header).
#include "src/mw/system/display.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/display_int.h"
#include "src/drivers/video/vout.h"

namespace d1 {

Display g_d;

bool valid(mw_arg ch) { return ch < D1_CHANNELS; }

void lock() {
  if (g_d.mutex > 0) loc_mtx(g_d.mutex);
}
void unlock() {
  if (g_d.mutex > 0) unl_mtx(g_d.mutex);
}

bool key_match(const D1_KEY& a, const D1_KEY& b) {
  const bool dev = a.device == b.device || a.device == D1_KEY_ANY || b.device == D1_KEY_ANY;
  const bool mode = (a.mode & 0x7fffu) == (b.mode & 0x7fffu);
  const bool asp = a.aspect == b.aspect || a.aspect == 0 || b.aspect == 0;
  const bool fourth = a.fourth == b.fourth || a.fourth == D1_KEY_ANY || b.fourth == D1_KEY_ANY;
  return dev && mode && asp && fourth;
}

D1_WINDOW normalise(D1_WINDOW w) {
  if (w.x & 1) w.x += 1;
  if (w.width & 3) w.width = (w.width + 3) & ~3;
  return w;
}

D1_WINDOW full(const D1_CHANNEL& c) { return D1_WINDOW{0, 0, c.act_width, c.act_height}; }

uint32_t osd_pitch(uint32_t width) { return width >= 1024 ? (width + 31u) & 0xffe0u : (width + 0x3ffu) & 0xfc00u; }

// The address the DSP shows: the buffer in use plus the first-byte offset.
uint8_t* shown_buffer(const D1_OSD_BUF& b) {
  uint8_t* base = b.in_use == 2 ? b.buf2 : b.buf1;
  return base ? base + b.first_offset : nullptr;
}

// The buffer the graphics module draws into while double buffering.
uint8_t* drawn_buffer(const D1_OSD_BUF& b) { return b.in_use == 2 ? b.buf1 : b.buf2; }

int notify(uint32_t ch, int event, uint32_t id, uint32_t reason) {
  D1_EVENT ev{};
  ev.channel = ch;
  ev.reason = reason;
  lock();
  ev.record = g_d.ch[ch];
  unlock();
  int result = 0;
  for (D1_LISTENER* l : g_d.listener) {
    if (!l) continue;
    int r = 0;
    switch (event) {
      case 2: r = l->en_2 && l->fn1 ? l->fn1(&ev) : 0; break;
      case 4: r = l->en_4 && l->fn1 ? l->fn1(&ev) : 0; break;
      case 3: r = l->en_3 && l->fn2 && l->id == id ? l->fn2(&ev) : 0; break;
      case 5: r = l->en_5 && l->fn2 && l->id == id ? l->fn2(&ev) : 0; break;
      case 6: r = l->en_6 && l->fn3 ? l->fn3(&ev) : 0; break;
      case 8: r = l->en_8 && l->fn3 ? l->fn3(&ev) : 0; break;
      case 7: r = l->en_7 && l->fn4 ? l->fn4(&ev) : 0; break;
      case 9: r = l->en_9 && l->fn4 ? l->fn4(&ev) : 0; break;
      default: break;
    }
    if (r < 0) result = r;
  }
  return result;
}

// Hands the OSD area and the buffer shown to the DSP.
void program_osd(uint32_t ch) {
  const D1_CHANNEL& c = g_d.ch[ch];
  const D1_OSD_BUF& b = g_d.osd[ch];
  uint8_t* shown = shown_buffer(b);
  if (!shown || c.osd_width == 0 || c.osd_height == 0) return;
  const bool interlaced = c.scan == 1;
  const uint32_t bpp = c.osd_bpp ? c.osd_bpp : 1;
  IAV_OSD_INFO o{};
  o.buf_addr = dram_bus(shown);
  o.width = uint16_t(c.osd_width < b.width ? c.osd_width : b.width);
  o.height = uint16_t(c.osd_height < b.height ? c.osd_height : b.height);
  if (interlaced) {
    // An interlaced output takes the area in field lines. A buffer of a
    // whole frame gives each field its own rows; one of a field's height
    // (the graphics module draws so for interlaced outputs) is shown in
    // both fields.
    const uint32_t field = c.osd_height / 2u;
    o.repeat_field = b.height < 2u * field ? 1 : 0;
    o.height = uint16_t(o.repeat_field ? (field < b.height ? field : b.height) : field);
  }
  o.pitch = uint16_t(b.pitch * bpp);
  o.channel = uint8_t(ch);
  const auto& at = g_d.osd_at[ch];
  o.x = uint16_t((at.x > 0 ? at.x : 0) * int32_t(bpp));
  o.y = uint16_t(at.y <= 0 ? 0 : interlaced ? at.y / 2 : at.y);
  o.src = 0;
  o.transparent_color = 0xff;
  o.transparent_color_en = 1;
  iav_set_osd_info(&o);
}

// The OSD update state: "on" or "off" by the scan.
void osd_switch(uint32_t ch, bool on) {
  D1_CHANNEL& c = g_d.ch[ch];
  if (c.layers == 0) return;
  const uint8_t interlaced = c.scan == 1 ? 1 : 0;
  const uint8_t state = uint8_t((on ? 2 : 0) + interlaced);
  iav_vout_osd_update(ch, state, c.osd_format);
  c.osd_update = state;
}

// Video window fit: where the OSD buffer's picture lands in the video layer.
void fit_video(uint32_t ch) {
  D1_CHANNEL& c = g_d.ch[ch];
  D1_OSD_BUF& b = g_d.osd[ch];
  D1_WINDOW t = c.win[2];
  bool centred = t.x == int32_t(D1_CENTRED) && t.y == int32_t(D1_CENTRED);
  if (t.width == 0 || t.height == 0) {
    t = full(c);
    centred = true;
  }
  int32_t ox = centred ? (int32_t(c.act_width) - t.width) / 2 : t.x;
  int32_t oy = centred ? (int32_t(c.act_height) - t.height) / 2 : t.y;
  // An interlaced output takes the window in field lines.
  if (c.scan == 1) {
    oy /= 2;
    t.height /= 2;
  }
  if (ox < 0) ox = 0;
  if (oy < 0) oy = 0;
  b.zoom_x = 1;
  b.zoom_y = 1;
  b.off_x = uint32_t(ox);
  b.off_y = uint32_t(oy);
  // The video layer shows the DSP's pictures here; the window is kept for
  // the output's next programming.
  IAV_VOUT_WINDOW w{uint8_t(ch), 0, uint16_t(ox), uint16_t(oy), uint16_t(t.width), uint16_t(t.height)};
  iav_vout_set_video_window(&w);
}

// The OSD area takes the OSD window's size (offset 0 within it) and is
// placed where the window is.
void area_from_window(uint32_t ch) {
  D1_CHANNEL& c = g_d.ch[ch];
  c.osd_width = uint16_t(c.win[0].width);
  c.osd_height = uint16_t(c.win[0].height);
  c.osd_x = 0;
  c.osd_y = 0;
  g_d.osd_at[ch] = {c.win[0].x, c.win[0].y};
  program_osd(ch);
}

void apply_scene(uint32_t ch, uint32_t reason_flag, uint32_t reason) {
  if (reason_flag) notify(ch, 2, 0, reason);
  if (reason == 0 || reason == 3) {
    area_from_window(ch);
    iav_wait_event_c(1, 100);
    iav_wait_event_c(1, 100);
  }
  if (reason_flag) {
    notify(ch, 3, 0, reason);
    notify(ch, 3, 1, reason);
  }
}

void default_grid(D1_CHANNEL& c) {
  const int32_t w = c.osd_width, h = c.osd_height;
  c.multi_count = 6;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) c.multi[j * 3 + i] = D1_WINDOW{i * w / 3, j * h / 2, w / 3, h / 2};
}

// After an output change: the mode's geometry and the windows of the key.
void device_refresh(uint32_t ch) {
  D1_CHANNEL& c = g_d.ch[ch];
  const vout_channel_t* vc = vout_channel(ch);
  if (vc) {
    const vout_mode_info_t& m = vc->mode;
    c.act_width = m.width;
    c.act_height = m.height;
    c.scan = m.field_lines == 0 || m.field_lines == m.height ? 2 : 1;
    c.frame_rate = m.rate;
  }
  c.osd_format = 0;
  c.osd_bpp = 1;
  const uint32_t code = c.key.aspect;
  const uint32_t n = code >> 8, d = code & 0xffu;
  switch (code) {
    case aspect_code(1, 1):
    case aspect_code(3, 2):
    case aspect_code(2, 3):
    case aspect_code(4, 3):
    case aspect_code(3, 4):
    case aspect_code(16, 9):
    case aspect_code(9, 16):
      c.pixel_aspect = c.act_width ? float(n * c.act_height) / float(d * c.act_width) : 1.0f;
      break;
    default:
      printk("[Display ERR]: Illegal device aspect ratio %d", int(code));
      c.pixel_aspect = 1.0f;
      break;
  }
  for (uint32_t t = 0; t < 3; ++t) {
    c.win[t] = t == 1 ? D1_WINDOW{0, 0, 0, 0} : full(c);
    const SingleTable& st = g_d.single[t];
    for (uint32_t i = 0; i < st.count; ++i)
      if (key_match(st.e[i].key, c.key)) c.win[t] = st.e[i].win;
  }
  c.osd_width = uint16_t(c.win[0].width);
  c.osd_height = uint16_t(c.win[0].height);
  c.osd_x = c.osd_y = 0;
  g_d.osd_at[ch] = {c.win[0].x, c.win[0].y};
  default_grid(c);
  for (uint32_t i = 0; i < g_d.multi.count; ++i)
    if (key_match(g_d.multi.e[i].key, c.key)) {
      c.multi_count = g_d.multi.e[i].n;
      std::memcpy(c.multi, g_d.multi.e[i].win, sizeof c.multi);
    }
}

}  // namespace d1

using namespace d1;

namespace {

int enable_layers(uint32_t ch, uint32_t bits) {
  if (bits & ~0xfu) {
    printk("Enable display layer : does not support layer %d", int(bits & ~0xfu));
    return -1;
  }
  if (bits == 0) {
    printk("Enable display layer : no parameter");
    return -1;
  }
  D1_CHANNEL& c = g_d.ch[ch];
  if (c.enabled && bits <= c.layers && bits != D1_LAYER_OSD && c.layers == D1_LAYER_VIDEO) {
    printk("Enable display layer : no corresponding layer needs to be enable");
    return 1;
  }
  if (bits & D1_LAYER_OSD) notify(ch, 6, 0, 0);
  lock();
  const uint32_t old = c.layers;
  c.layers = uint16_t(old | bits);
  if (c.layers && c.osd_width) c.enabled = 1;
  unlock();
  if ((bits & D1_LAYER_VIDEO) && !(old & D1_LAYER_VIDEO) && g_d.osd[ch].buf1 && c.osd_width) fit_video(ch);
  iav_vout_video_enable((c.layers & D1_LAYER_VIDEO) ? 1 : 0, ch);
  if ((bits & D1_LAYER_OSD) && !(old & D1_LAYER_OSD) && c.osd_width) {
    program_osd(ch);
    iav_wait_vout(ch, 1, kVoutWaitMs);
    osd_switch(ch, true);
    iav_wait_vout(ch, 1, kVoutWaitMs);
  }
  if (bits & D1_LAYER_OSD) notify(ch, 7, 0, 0);
  return 0;
}

int disable_layers(uint32_t ch, uint32_t bits) {
  if (bits & ~0x1fu) {
    printk("Disable display layer : does not support layer %d", int(bits & ~0x1fu));
    return -1;
  }
  if (bits == 0) {
    printk("Disable display layer : no parameter");
    return -1;
  }
  D1_CHANNEL& c = g_d.ch[ch];
  const bool whole = (bits & D1_LAYER_OUTPUT) != 0;
  if (!whole && (c.layers & bits) == 0) {
    printk("Disable display layer : no corresponding layer to be disable");
    return 1;
  }
  if (whole && !c.enabled) {
    printk("Disable display layer : vout had been disabled");
    iav_vout_osd_enable(0, ch);
    return 1;
  }
  const bool osd_event = (bits & (D1_LAYER_OSD | D1_LAYER_OUTPUT)) != 0;
  if (osd_event) notify(ch, 8, 0, 0);
  const uint32_t remain = c.layers & ~bits & 0xfu;
  if ((c.layers & D1_LAYER_OSD) && !(remain & D1_LAYER_OSD)) {
    osd_switch(ch, false);
    iav_wait_vout(ch, 1, kVoutWaitMs);
  }
  if ((c.layers & D1_LAYER_VIDEO) && !(remain & D1_LAYER_VIDEO)) iav_vout_video_enable(0, ch);
  if (whole) {
    // The OSD's last picture leaves the screen (the waits are bounded: an
    // output that stopped interrupting does not hold the caller), then
    // the output and its device stop.
    if (c.layers & D1_LAYER_OSD) {
      iav_wait_vout(ch, 1, kVoutWaitMs);
      if (remain & D1_LAYER_OSD) {
        iav_vout_osd_update(ch, 6, c.osd_format);
        c.osd_update = 6;
      }
      iav_wait_vout(ch, 1, kVoutWaitMs);
      iav_wait_vout(ch ^ 1u, 1, kVoutWaitMs);
    }
    iav_vout_osd_enable(0, ch);
    iav_vout_video_enable(0, ch);
    stop_output(ch);
    lock();
    c.enabled = 0;
    c.act_width = c.act_height = 0;
    c.osd_width = c.osd_height = c.osd_x = c.osd_y = 0;
    g_d.osd_at[ch] = {0, 0};
    unlock();
  }
  lock();
  c.layers = uint16_t(remain);
  unlock();
  if (osd_event) notify(ch, 9, 0, 0);
  return 0;
}

int size_osd(uint32_t ch, const D1_SIZE* s) {
  if (!s || s->width == 0 || s->height == 0 || s->width > 4096 || s->height > 4096) return -1;
  D1_OSD_BUF& b = g_d.osd[ch];
  D1_CHANNEL& c = g_d.ch[ch];
  const bool changed = s->width != b.width || s->height != b.height;
  if (changed) {
    const uint32_t pitch = osd_pitch(s->width);
    uint32_t size = s->height * pitch;
    if (g_d.double_buffer) size *= 2;
    if (c.osd_colour_format != D1_OSD_FMT_PALETTE) size *= 2;
    if (b.raw && b.alloc_size < size) {
      mw_mpl_rel(MW_POOL_GENERAL, b.raw);
      b.raw = nullptr;
      b.buf1 = b.buf2 = nullptr;
      b.alloc_size = 0;
    }
    if (!b.raw) {
      void* block = nullptr;
      void* raw = nullptr;
      if (mw_mpl_get(MW_POOL_GENERAL, &block, &raw, size) < 0) return -1;
      b.raw = raw;
      b.buf1 = static_cast<uint8_t*>(block);
      b.alloc_size = size;
      printk(ch == DISP_FCHAN ? "@@@@@@ (D1_VOUT_FCHAN_OUTPUT buf) Remain HEAP_MPLID: %d @@@@@@"
                              : "@@@@@@ (D1_VOUT_DCHAN_OUTPUT buf) Remain HEAP_MPLID: %d @@@@@@",
             int(mw_mpl_chk(MW_POOL_GENERAL)));
    }
    std::memset(b.buf1, int(b.fill & 0xff), size);
    lock();
    b.width = s->width;
    b.height = s->height;
    b.pitch = pitch;
    if (g_d.double_buffer) {
      if (b.in_use == 0) {
        b.in_use = 1;
        b.clear_pending = 0;
      }
      b.buf2 = b.buf1 + size / 2;
    } else {
      b.buf2 = nullptr;
      b.in_use = 1;
    }
    unlock();
    clean_d_cache(dram_bus(b.buf1), size);
    program_osd(ch);
  }
  if ((c.layers & D1_LAYER_VIDEO) && c.key.device != D1_DEVICE_NONE) fit_video(ch);
  return 0;
}

int swap_osd(uint32_t ch) {
  if (!g_d.double_buffer) return -1;
  D1_OSD_BUF& b = g_d.osd[ch];
  if (!b.buf1 || !b.buf2) return -1;
  uint8_t* next = drawn_buffer(b);
  const uint32_t bytes = b.pitch * b.height;
  clean_d_cache(dram_bus(next), bytes);
  iav_update_osd_addr(0, dram_bus(next + b.first_offset), ch);
  lock();
  b.in_use = b.in_use == 2 ? 1 : 2;
  if (b.clear_pending) {
    std::memset(drawn_buffer(b), int(b.fill & 0xff), bytes);
    b.clear_pending = 0;
  }
  unlock();
  return 0;
}

int fill_osd(uint32_t ch, uint32_t value) {
  D1_OSD_BUF& b = g_d.osd[ch];
  const uint32_t bytes = b.pitch * b.height;
  lock();
  if (b.buf1) {
    if (g_d.double_buffer && b.buf2) {
      std::memset(drawn_buffer(b), int(value & 0xff), bytes);
      b.clear_pending = 1;
    } else {
      std::memset(b.buf1, int(value & 0xff), bytes);
    }
  }
  b.fill = value & 0xffu;
  unlock();
  return 0;
}

uint8_t alpha8(uint8_t a) {
  a &= 0xf;
  if (a == 15) return 0xff;
  if (a == 0) return 0;
  return uint8_t(a * 16 + 8);
}

int set_ctab(uint32_t ch, const D1_CTAB_REQ* r) {
  if (!r || !r->rgb || !r->alpha) return -1;
  D1_OSD_BUF& b = g_d.osd[ch];
  const uint32_t first = r->index >= 0x100 ? 0 : r->index;
  const uint32_t last = r->index >= 0x100 ? 255 : r->index;
  for (uint32_t i = first; i <= last; ++i) {
    const uint8_t a = alpha8(r->alpha[i]);
    const uint32_t w = vout_rgb_to_ycbcr(r->rgb + 3 * i, a, 0);
    if (b.ctab) {
      b.ctab[3 * i] = uint8_t(w >> 16);
      b.ctab[3 * i + 1] = uint8_t(w >> 8);
      b.ctab[3 * i + 2] = uint8_t(w);
    }
    iav_vout_clut_set(ch, i, w);
  }
  lock();
  b.rgb = r->rgb;
  b.alpha = r->alpha;
  unlock();
  return 0;
}

int listen(D1_LISTENER* l) {
  if (!l) return -1;
  int free_slot = -1;
  for (int i = 0; i < int(D1_LISTENERS); ++i) {
    if (g_d.listener[i] == l) return -1;
    if (!g_d.listener[i] && free_slot < 0) free_slot = i;
  }
  if (free_slot < 0) return -1;
  g_d.listener[free_slot] = l;
  return 0;
}

int unlisten(const D1_LISTENER* l) {
  for (D1_LISTENER*& s : g_d.listener)
    if (s && s == l) {
      s = nullptr;
      return 0;
    }
  return -1;
}

void read_channel(uint32_t ch, D1_CHANNEL* out) {
  lock();
  *out = g_d.ch[ch];
  unlock();
  if (out->key.device == 0 && (out->rotation == 1 || out->rotation == 3)) {
    auto swap16 = [](uint16_t& a, uint16_t& b) {
      const uint16_t t = a;
      a = b;
      b = t;
    };
    auto swap32 = [](int32_t& a, int32_t& b) {
      const int32_t t = a;
      a = b;
      b = t;
    };
    swap32(out->win[0].width, out->win[0].height);
    swap32(out->win[0].x, out->win[0].y);
    swap16(out->osd_width, out->osd_height);
    swap16(out->osd_x, out->osd_y);
    out->key.aspect = ((out->key.aspect & 0xffu) << 8) | ((out->key.aspect >> 8) & 0xffu);
    if (out->pixel_aspect != 0.0f) out->pixel_aspect = 1.0f / out->pixel_aspect;
  }
}

int set_multi(const D1_MULTI* m) {
  if (!m || m->count > D1_MULTI_WINDOWS || (m->count && !m->windows)) return -1;
  MultiTable& t = g_d.multi;
  uint32_t i = 0;
  while (i < t.count && !key_match(t.e[i].key, m->key)) ++i;
  if (i == t.count) {
    if (t.count >= D1_MULTI_MAX) return 0;
    ++t.count;
  }
  t.e[i].key = m->key;
  t.e[i].n = m->count;
  for (uint32_t k = 0; k < m->count; ++k) t.e[i].win[k] = normalise(m->windows[k]);
  for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) {
    D1_CHANNEL& c = g_d.ch[ch];
    if (!key_match(c.key, m->key)) continue;
    c.multi_count = m->count;
    std::memcpy(c.multi, t.e[i].win, sizeof c.multi);
    if (c.enabled) apply_scene(ch, 1, 6);
  }
  return 0;
}

int clr_multi(const D1_KEY* key) {
  if (!key) return -1;
  MultiTable& t = g_d.multi;
  for (uint32_t i = 0; i < t.count; ++i)
    if (key_match(t.e[i].key, *key)) {
      for (uint32_t k = i + 1; k < t.count; ++k) t.e[k - 1] = t.e[k];
      --t.count;
      break;
    }
  for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) {
    D1_CHANNEL& c = g_d.ch[ch];
    if (!key_match(c.key, *key)) continue;
    default_grid(c);
    if (c.enabled) apply_scene(ch, 1, 6);
  }
  return 0;
}

int set_area(uint32_t ch, const D1_AREA* a) {
  if (!a) return -1;
  D1_CHANNEL& c = g_d.ch[ch];
  uint32_t w = a->width, h = a->height, dx = a->dx, dy = a->dy;
  if (c.key.device == 0 && (c.rotation == 1 || c.rotation == 3)) {
    const uint32_t tw = w, tx = dx;
    w = h;
    h = tw;
    dx = dy;
    dy = tx;
  }
  lock();
  c.osd_width = uint16_t(w);
  c.osd_height = uint16_t(h);
  c.osd_x = uint16_t(c.win[0].x + int32_t(dx));
  c.osd_y = uint16_t(c.win[0].y + int32_t(dy));
  g_d.osd_at[ch] = {c.osd_x, c.osd_y};
  unlock();
  program_osd(ch);
  return 0;
}

int osd_update(uint32_t ch, uint32_t state) {
  D1_CHANNEL& c = g_d.ch[ch];
  if (!(c.layers & D1_LAYER_OSD)) return 0;
  if (c.osd_update == 3 || c.osd_update == 2 || c.osd_update == state) return 0;
  iav_vout_osd_update(ch, uint8_t(state), c.osd_format);
  c.osd_update = uint8_t(state);
  return 0;
}

int osd_follow_scan(uint32_t ch) {
  D1_CHANNEL& c = g_d.ch[ch];
  if (!(c.layers & D1_LAYER_OSD)) return 0;
  const uint8_t want = c.scan == 1 ? 1 : 0;
  if (c.osd_update != want) iav_vout_osd_update(ch, want, c.osd_format);
  c.osd_update = c.scan;
  return 0;
}

int command(uint32_t code, mw_arg p1, mw_arg p2) {
  const uint32_t ch = uint32_t(p1);
  switch (code) {
    case D1_CMD_SET_FLAG: g_d.flag = 1; return 0;
    case D1_CMD_GET_FLAG: return int(g_d.flag);
    case D1_CMD_POLICY: return set_policy(uint32_t(p1));
    case D1_CMD_TV_SYSTEM: return switch_system(uint32_t(p1), mw_ptr<int32_t>(p2));
    case D1_CMD_SET_SINGLE: return d1_set_single_scene(mw_ptr<const D1_SCENE>(p1));
    case D1_CMD_CLR_SINGLE: return d1_clr_single_scene(mw_ptr<const D1_SCENE_CLR>(p1));
    case D1_CMD_SET_MULTI: return set_multi(mw_ptr<const D1_MULTI>(p1));
    case D1_CMD_CLR_MULTI: return clr_multi(mw_ptr<const D1_KEY>(p1));
    case D1_CMD_LISTEN: return listen(mw_ptr<D1_LISTENER>(p1));
    case D1_CMD_UNLISTEN: return unlisten(mw_ptr<const D1_LISTENER>(p1));
    case 0xb700101a: return -1;
    case 0xb7001023:
    case 0xb7001026: return 0;
    case D1_CMD_HDMI_CHECK: return hdmi_check(mw_ptr<uint32_t>(p1));
    case D1_CMD_VIDEO_CENTRED: {
      const auto* r = mw_ptr<const D1_VIDEO_SIZE_REQ>(p1);
      if (!r) return -1;
      D1_SCENE s{r->key, 2, D1_WINDOW{int32_t(D1_CENTRED), int32_t(D1_CENTRED), int32_t(r->width), int32_t(r->height)},
                 1};
      return d1_set_single_scene(&s);
    }
    case D1_CMD_VIDEO_CLEAR: {
      const auto* k = mw_ptr<const D1_KEY>(p1);
      if (!k) return -1;
      D1_SCENE_CLR s{*k, 2, 0};
      return d1_clr_single_scene(&s);
    }
    default: break;
  }
  if (!valid(p1)) return -1;
  D1_CHANNEL& c = g_d.ch[ch];
  switch (code) {
    case D1_CMD_CHECK_VOUT: return d1_check_vout_state(ch, uint32_t(p2));
    case D1_CMD_STOP_DEVICE: return stop_output(ch);
    case D1_CMD_CONFIG_DEVICE: {
      const auto* k = mw_ptr<const D1_KEY>(p2);
      if (!k) return -1;
      return configure(ch, *k, 0);
    }
    case D1_CMD_COLOUR_SET: return set_colour(ch, mw_ptr<const uint32_t>(p2));
    case D1_CMD_ENABLE_LAYER: return enable_layers(ch, uint32_t(p2));
    case D1_CMD_DISABLE_LAYER: return disable_layers(ch, uint32_t(p2));
    case D1_CMD_SET_CTAB: return set_ctab(ch, mw_ptr<const D1_CTAB_REQ>(p2));
    case D1_CMD_FILL_OSD: return fill_osd(ch, uint32_t(p2));
    case D1_CMD_SWAP_OSD: return swap_osd(ch);
    case D1_CMD_SIZE_OSD: return size_osd(ch, mw_ptr<const D1_SIZE>(p2));
    case D1_CMD_OSD_LEVEL: {
      const int32_t v = int32_t(p2);
      g_d.osd[ch].level = uint32_t(v < 0 ? 0 : v > 15 ? 15 : v);
      iav_vout_set_osd_blend(ch, g_d.osd[ch].level * 17u);
      return 0;
    }
    case D1_CMD_ROTATION: return set_rotation(ch, uint32_t(p2));
    case D1_CMD_DEV_ASPECT: return set_device_aspect(ch, uint32_t(p2));
    case D1_CMD_OUTPUT_MODE: {
      const auto* w = mw_ptr<const uint32_t>(p2);
      return w ? set_output_mode(ch, w[0], w[1]) : -1;
    }
    case D1_CMD_GET_CHANNEL:
      if (!p2) return -1;
      read_channel(ch, mw_ptr<D1_CHANNEL>(p2));
      return 0;
    case D1_CMD_OSD_FOLLOW_SCAN: return osd_follow_scan(ch);
    case D1_CMD_OSD_UPDATE: return osd_update(ch, uint32_t(p2));
    case D1_CMD_OSD_AREA_WINDOW:
      if (c.layers & D1_LAYER_OSD) osd_follow_scan(ch);
      area_from_window(ch);
      return 0;
    case D1_CMD_OSD_AREA: return set_area(ch, mw_ptr<const D1_AREA>(p2));
    case D1_CMD_VIDEO_SIZE: {
      auto* out = mw_ptr<uint32_t>(p2);
      if (!out) return -1;
      out[0] = uint32_t(c.win[2].x == int32_t(D1_CENTRED) || c.win[2].width ? c.win[2].width : c.act_width);
      out[1] = uint32_t(c.win[2].height ? c.win[2].height : c.act_height);
      return 0;
    }
    case D1_CMD_SHOWS: return c.osd_width && c.osd_height && c.key.device != D1_DEVICE_NONE ? 1 : 0;
    case D1_CMD_GET_OSD_BUF:
      if (!p2) return -1;
      lock();
      *mw_ptr<D1_OSD_BUF>(p2) = g_d.osd[ch];
      unlock();
      return 0;
    case D1_CMD_GET_OSD_ADDR:
      if (!p2) return -1;
      *mw_ptr<mw_arg>(p2) = mw_arg_of(g_d.osd[ch].buf1);
      return 0;
    case D1_CMD_OSD_FORMAT: c.osd_colour_format = uint32_t(p2); return 0;
    case D1_CMD_3D_MODE: {
      const auto* w = mw_ptr<const uint32_t>(p2);
      return w ? d1_set_3d_mode(ch, w[0], w[1]) : -1;
    }
    case D1_CMD_GET_WINDOW: {
      const auto* r = mw_ptr<const D1_WINDOW_REQ>(p2);
      if (!r || !r->out || r->type > 2) return -1;
      lock();
      *r->out = c.win[r->type];
      unlock();
      return 0;
    }
    default: return -1;
  }
}

}  // namespace

int d1_check_vout_state(uint32_t ch, uint32_t layer) {
  if (ch >= D1_CHANNELS) return -1;
  const D1_CHANNEL& c = g_d.ch[ch];
  switch (layer) {
    case D1_LAYER_OUTPUT: return c.enabled;
    case D1_LAYER_OSD: return c.enabled && (c.layers & D1_LAYER_OSD) ? 1 : 0;
    case D1_LAYER_VIDEO: return c.enabled && (c.layers & D1_LAYER_VIDEO) ? 1 : 0;
    default: printk("d1_check_vout_state: unsupport layer"); return -1;
  }
}

int d1_set_single_scene(const D1_SCENE* s) {
  if (!s) return -1;
  if (s->type > 2) {
    printk_color(1, "[ERR] d1_set_single_scene: Unsupport type %d", int(s->type));
    return -1;
  }
  const D1_WINDOW w = normalise(s->win);
  SingleTable& t = g_d.single[s->type];
  lock();
  uint32_t i = 0;
  while (i < t.count && !key_match(t.e[i].key, s->key)) ++i;
  if (i < t.count) {
    t.e[i].win = w;
  } else if (t.count < D1_SINGLE_MAX) {
    t.e[t.count].key = s->key;
    t.e[t.count].win = w;
    ++t.count;
  }
  unlock();
  for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) {
    D1_CHANNEL& c = g_d.ch[ch];
    if (!key_match(c.key, s->key)) continue;
    c.win[s->type] = w;
    if (c.enabled) apply_scene(ch, s->reason_flag, 3 + s->type);
  }
  return 0;
}

int d1_clr_single_scene(const D1_SCENE_CLR* s) {
  if (!s) return -1;
  if (s->type > 2) {
    printk_color(1, "[ERR] d1_clr_single_scene: Unsupport type %d", int(s->type));
    return -1;
  }
  SingleTable& t = g_d.single[s->type];
  lock();
  for (uint32_t i = 0; i < t.count; ++i)
    if (key_match(t.e[i].key, s->key)) {
      for (uint32_t k = i + 1; k < t.count; ++k) t.e[k - 1] = t.e[k];
      --t.count;
      break;
    }
  unlock();
  for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) {
    D1_CHANNEL& c = g_d.ch[ch];
    if (!key_match(c.key, s->key)) continue;
    if (s->type == 0) {
      c.win[0] = full(c);
      c.osd_width = c.act_width;
      c.osd_height = c.act_height;
    } else if (s->type == 2) {
      c.win[2] = full(c);
    } else {
      c.win[1] = D1_WINDOW{0, 0, 0, 0};
    }
    if (c.enabled) apply_scene(ch, s->reason_flag, 3 + s->type);
  }
  return 0;
}

int d1_set_3d_mode(uint32_t ch, uint32_t in_3d, uint32_t out_3d) {
  if (ch >= D1_CHANNELS) return -1;
  return set_3d_mode(ch, in_3d, out_3d);
}

int d1_init() {
  if (g_d.initialised) {
    printk("Display d1_init: Already initialized");
    return 0;
  }
  std::memset(&g_d, 0, sizeof g_d);
  const T_CMTX cm = {TA_INHERIT, 0};
  const ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    printk("Display d1_init: cannot create mutex");
    return -1;
  }
  g_d.mutex = int16_t(m);
  for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) {
    g_d.osd[ch].level = 15;
    void* block = nullptr;
    if (mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, D1_CTAB_BYTES) < 0) {
      printk("Display d1_init: allocate yuv table fail");
      return -1;
    }
    g_d.osd[ch].ctab = static_cast<uint8_t*>(block);
    std::memset(block, 0, D1_CTAB_BYTES);
    D1_CHANNEL& c = g_d.ch[ch];
    c.key.device = D1_DEVICE_NONE;
    c.out_mode = 1;
    c.osd_colour_format = D1_OSD_FMT_PALETTE;
    c.layers = 0;
    iav_vout_osd_update(ch, 6, 0);
    c.osd_update = 6;
  }
  g_d.policy = 0x80000001u;
  g_d.hdmi_checks = 5;
  g_d.stored = 1;
  g_d.initialised = 1;
  return 0;
}

int d1_cmd(uint32_t code, mw_arg p1, mw_arg p2) { return command(code, p1, p2); }

int d1_set(mw_arg, mw_arg code, mw_arg value) {
  int r = 0;
  lock();
  switch (uint32_t(code)) {
    case D1_PARAM_DOUBLE_BUFFER: g_d.double_buffer = uint32_t(value); break;
    case D1_PARAM_STORED: g_d.stored = uint32_t(value); break;
    case D1_PARAM_HDMI_CHECKS: g_d.hdmi_checks = uint32_t(value); break;
    case D1_PARAM_ZOOM: g_d.zoom = value == 1 ? 2 : 0; break;
    default: r = -1; break;
  }
  unlock();
  return r;
}

int d1_get(mw_arg, mw_arg code, mw_arg out) {
  auto* o = mw_ptr<uint32_t>(out);
  if (!o) return -1;
  int r = 0;
  lock();
  switch (uint32_t(code)) {
    case D1_PARAM_DOUBLE_BUFFER: *o = g_d.double_buffer; break;
    case D1_PARAM_STORED: *o = g_d.stored; break;
    case D1_PARAM_BUF_IN_USE: *o = g_d.osd[0].in_use; break;
    case D1_PARAM_ZOOM: *o = g_d.zoom; break;
    default: r = -1; break;
  }
  unlock();
  return r;
}

namespace {
int d1_pause() {
  g_d.paused = 1;
  return 0;
}
int d1_resume() {
  g_d.paused = 0;
  return 0;
}
int d1_status(void*) { return 0; }
}  // namespace

const MW_MODULE d1_module = {d1_init, d1_pause, d1_resume, d1_set, d1_get, d1_cmd, d1_status};

void d1_reset() { std::memset(&g_d, 0, sizeof g_d); }
