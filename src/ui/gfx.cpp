// The graphics module: state, parameters, command table, channel OSD set-up,
// flush with software scaling and double buffering, rotation and the OSD
// saved as a BMP file (see the header).
#include "src/ui/gfx.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iav_task.h"
#include "src/base/mem_map.h"
#include "src/mw/system/display.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/sw_converter.h"
#include "src/drivers/dma.h"
#include "src/ui/gblend.h"
#include "src/ui/gobj_res.h"

// Holds the module's shared state. Commands arrive through gfx_cmd, change layouts and objects,
// and record what must be redrawn; gfx_flush later draws the recorded areas into the surfaces.
// Surfaces 0 and 1 are the OSD of the two channels, 2 and 3 their software surfaces at layout
// size, 4 the blending buffer. gfx_init has to run before parameters are set, because it clears
// everything here. The code in this file takes no lock around it.
GFX_STATE gfx;

namespace {

constexpr int32_t kVoutWaitMs = 50;

// The display module's double-buffering parameter.
void mw_param_set_display(uint32_t on) {
  MW_PARAM_REC r{0, D1_PARAM_DOUBLE_BUFFER, on};
  mw_module_call_set(mw_arg(mw_module_cells[MW_CELL_DISPLAY]), &r);
}

bool valid_ch(mw_arg ch) {
  if (ch < GOBJ_CHANNELS) return true;
  printk("Graphics implementation dose not support this channel, %d", int(ch));
  return false;
}

// A mirrored channel shows the other channel's objects: with mirror 0 channel 1 follows channel 0,
// with mirror 1 channel 0 follows channel 1. With another value neither channel is mirrored.
bool mirrored(uint32_t ch) { return (gfx.mirror == 0 && ch == 1) || (gfx.mirror == 1 && ch == 0); }

// The result is narrowed to 32 bits unsigned; callers cast it back to int, so that a negative
// error code fails their "> 0" tests instead of looking like a large number.
uint32_t disp_cmd(uint32_t code, uint32_t disp, mw_arg p = 0) { return uint32_t(QMV_display_cmd(code, disp, p)); }

bool second_output() { return int(disp_cmd(D1_CMD_GET_FLAG, 0)) > 0; }

const GOBJ* screen_of_layout(uint32_t l) { return gobj_in_layout(l, 0); }

// A layout with no screen object, or with a screen of zero or negative size, counts as area 0.
uint32_t layout_area(uint32_t l) {
  const GOBJ* s = screen_of_layout(l);
  return s && s->width > 0 && s->height > 0 ? uint32_t(s->width) * uint32_t(s->height) : 0;
}

// The strict comparison lets the first of several equally large layouts win. When no layout has an
// area the answer is 0.
uint32_t largest_layout() {
  uint32_t best = 0, area = 0;
  for (uint32_t l = 0; l < gfx.layout_count; ++l)
    if (layout_area(l) > area) {
      area = layout_area(l);
      best = l;
    }
  return best;
}

// Areas are compared in units of 8 pixels, so layouts that differ by less may tie, and the first
// one stays. A layout without a screen object counts as 0 and therefore wins, which makes
// set_layouts return -1.
uint32_t smallest_layout() {
  uint32_t best = 0, limit = 4000000;
  for (uint32_t l = 0; l < gfx.layout_count; ++l)
    if (layout_area(l) / 8 < limit) {
      limit = layout_area(l) / 8;
      best = l;
    }
  return best;
}

// Widths from 1024 up are rounded up to a multiple of 32, smaller ones to 1024: 720 gives 1024,
// 1280 stays 1280, 1930 gives 1952.
uint32_t stride_of(uint32_t w) { return w >= 1024 ? (w + 31u) & ~31u : (w + 1023u) & ~1023u; }

// The OSD size of the software limits: the display size divided by the
// smallest integer factors that bring it within them.
void fit_limits(uint32_t w, uint32_t h, uint32_t* ow, uint32_t* oh) {
  // The width limit is the stride of sw_width, not sw_width itself. With limits of 720 x 540 the
  // width may reach 1024, so a 1920 x 1080 display gets factors 2 and 2 and an OSD of 960 x 540.
  const uint32_t lw = stride_of(gfx.sw_width);
  uint32_t fx = 1, fy = 1;
  while (w / fx > lw) ++fx;
  while (h / fy > gfx.sw_height) ++fy;
  // An odd vertical factor above 1 is raised to the next even one. For 1080 lines and a limit of
  // 400 the loop stops at 3 (360 lines), and this step makes it 4 (270 lines).
  if (fy > 1 && (fy & 1)) ++fy;
  *ow = w / fx;
  *oh = h / fy;
}

// Allocates (or grows) a software surface of w x h.
int soft_surface(uint32_t index, uint32_t w, uint32_t h, uint32_t ch) {
  // Memory is kept while it is large enough, so a smaller size reuses the block. The pixels do not
  // survive a call: even at an unchanged size the surface is filled with the clear colour, and its
  // content has to be drawn again.
  GSURF& s = gfx.surf[index];
  const uint32_t need = w * h;
  if (need == 0) return -1;
  if (s.capacity < need) {
    // The old block goes back before the new one is requested, so the pool need not hold both at
    // once.
    if (s.handle) mw_mpl_rel(MW_POOL_GENERAL, s.handle);
    s.handle = nullptr;
    void* block = nullptr;
    void* raw = nullptr;
    if (mw_mpl_get(MW_POOL_GENERAL, &block, &raw, need) < 0) {
      // Zeroing the whole record leaves width 0, which soft_scaling reads as "no software
      // surface", and capacity 0, so that a later call tries to allocate again.
      std::memset(&s, 0, sizeof s);
      return -1;
    }
    // The pool hands out two pointers: raw is what mw_mpl_rel needs later, block is the address to
    // draw at.
    s.handle = raw;
    s.base[0] = static_cast<uint8_t*>(block);
    s.capacity = need;
    printk("@@@@@@ (VOUT-%d SW. Scalar) Remain HEAP_MPLID: %d @@@@@@", int(ch), int(mw_mpl_chk(MW_POOL_GENERAL)));
  }
  s.base[1] = nullptr;
  s.current = 0;
  s.pitch = w;
  s.width = uint16_t(w);
  s.height = uint16_t(h);
  s.size = need;
  s.mode = 0;
  std::memset(s.base[0], gfx.clear_colour, need);
  return 0;
}

// Rectangles include their right and bottom edges, so 720 x 540 gives 0, 0, 719, 539. A width or
// height of 0 would wrap to 65535; callers must have checked that the surface is set up.
GRECT whole_of(const GSURF& s) { return GRECT{0, 0, uint16_t(s.width - 1), uint16_t(s.height - 1)}; }

// Tells whether the channel is drawn into its software surface (2 + ch) and converted afterwards.
// That takes an odd osd_mode, an allocated software surface, and either a rotation or a size that
// differs from the OSD. Otherwise objects are drawn straight into the OSD. gfx_flush asks this
// both for the size of a full redraw and for the target.
bool soft_scaling(uint32_t ch) {
  const GFX_CHANNEL& c = gfx.ch[ch];
  const GSURF& osd = gfx.surf[ch];
  const GSURF& sw = gfx.surf[2 + ch];
  if (!(gfx.osd_mode & 1u) || sw.width == 0) return false;
  if (c.rotation != 0 || osd.width != sw.width || osd.height != sw.height) return true;
  return c.rotation != c.rotation_flushed && c.rotation != 0;
}

// Converts the drawn rectangle of the software surface into the OSD.
void scale_to_osd(uint32_t ch, const GRECT& r) {
  GSURF& sw = gfx.surf[2 + ch];
  GSURF& osd = gfx.surf[ch];
  SW_CONV_JOB job{};
  job.src_base = dram_bus(sw.base[0]);
  job.src_pitch = sw.pitch;
  job.src_width = sw.width;
  job.src_height = sw.height;
  job.dst_base = dram_bus(osd.base[osd.current]);
  job.dst_pitch = osd.pitch;
  job.dst_width = osd.width;
  job.dst_height = osd.height;
  job.crop_x = r.left;
  job.crop_y = r.top;
  job.crop_w = uint32_t(r.right - r.left + 1);
  job.crop_h = uint32_t(r.bottom - r.top + 1);
  // The rotation in degrees is added to the operation code, so it has to be 0, 90, 180 or 270; the
  // rotation command stores no other values.
  job.op = SW_CONV_8_0 + gfx.ch[ch].rotation;
  job.place = 1;
  PRI old = 0;
  get_pri(TSK_SELF, &old);
  // The conversion runs at the scaler's own priority. The old one is put back right after the run
  // and before the result is checked, so that a failure cannot leave the task at the wrong
  // priority.
  chg_pri(TSK_SELF, PRI(gfx.scaler_priority));
  // A rotated conversion takes the whole software surface, whatever part was drawn; the crop
  // rectangle applies to the unrotated case.
  if (job.op != SW_CONV_8_0) {
    job.crop_x = job.crop_y = 0;
    job.crop_w = sw.width;
    job.crop_h = sw.height;
  }
  const int rc = sw_converter_run(&job);
  chg_pri(TSK_SELF, old);
  if (rc < 0 || job.out_len == 0 || job.out_rows == 0) {
    // After a failed or empty conversion the written part is unknown, so the whole OSD counts as
    // flushed and flip copies all of it.
    gfx.ch[ch].flushed = whole_of(osd);
    return;
  }
  // The converter reports a start and a length, while GRECT holds inclusive edges: dst_x 100 with
  // out_len 50 becomes 100 to 149. The result is then cut to the OSD, since flip uses it to
  // address memory.
  GRECT f{uint16_t(job.dst_x), uint16_t(job.dst_y), uint16_t(job.dst_x + job.out_len - 1),
          uint16_t(job.dst_y + job.out_rows - 1)};
  grect_intersect(f, whole_of(osd));
  gfx.ch[ch].flushed = f;
}

// Makes the drawn buffer visible and brings the other one level with it.
void flip(uint32_t ch) {
  GSURF& s = gfx.surf[ch];
  // Without a second buffer the drawing is already in the visible one and there is nothing to
  // exchange.
  if (!s.base[1]) return;
  const uint32_t d = gfx_disp_ch(ch);
  D1_OSD_BUF info{};
  QMV_display_cmd(D1_CMD_GET_OSD_BUF, d, mw_arg_of(&info));
  QMV_display_cmd(D1_CMD_GET_OSD_BUF - 0x18, d, 0);
  iav_wait_vout(d, gfx.flip_waits, kVoutWaitMs);
  const uint8_t shown = s.current;
  s.current ^= 1u;
  GRECT& r = gfx.ch[ch].flushed;
  // The rectangle is widened to groups of four pixels, left 5 to 4 and right 9 to 11, and then
  // held inside the surface.
  r.left = uint16_t(r.left & ~3u);
  r.right = uint16_t(r.right | 3u);
  if (r.right >= s.width) r.right = uint16_t(s.width - 1);
  const uint32_t pitch = info.pitch ? info.pitch : s.pitch;
  // Outside the flushed rectangle both buffers already match, so copying this part makes them
  // equal again. gfx_flush depends on it: it redraws just the changed area and expects the rest of
  // the drawing buffer to hold the current picture.
  const uint8_t* from = s.base[shown] + r.top * pitch + r.left;
  uint8_t* to = s.base[s.current] + r.top * pitch + r.left;
  const uint32_t w = uint32_t(r.right - r.left + 1), h = uint32_t(r.bottom - r.top + 1);
  if (gutil_memcpy_p(from, pitch, to, pitch, w, h, gfx.gdma_threshold) < 0) {
    // The copy engine did not answer: the processor brings the drawing
    // buffer level with the shown one, so the next frame starts from it.
    printk("flip: the copy engine failed, copied by the processor");
    for (uint32_t y = 0; y < h; ++y) std::memmove(to + y * pitch, from + y * pitch, w);
  }
}

int set_layouts(uint32_t count, const GOBJ_LAYOUT* tables) {
  if (count && !tables) return -1;
  // Count and table are stored first because the searches below read them. The table is kept by
  // pointer, not copied, so it has to outlive its use as the current set of layouts.
  gfx.layout_count = count;
  gfx.layouts = tables;
  if (count == 0) return 0;
  const uint32_t big = largest_layout(), small = smallest_layout();
  const GOBJ* bs = screen_of_layout(big);
  const GOBJ* ss = screen_of_layout(small);
  if (!bs || !ss) return -1;
  if (gfx.blend_buffer == 1) {
    // Surface 4: the objects of the scaled special modes are drawn there first.
    GSURF& b = gfx.surf[4];
    // The buffer is sized for the layout with the largest area. If the pool has no room, surface 4
    // stays zeroed and the set-up goes on without it.
    const uint32_t need = uint32_t(bs->width) * uint32_t(bs->height);
    if (b.capacity < need) {
      if (b.handle) mw_mpl_rel(MW_POOL_GENERAL, b.handle);
      std::memset(&b, 0, sizeof b);
      void* block = nullptr;
      void* raw = nullptr;
      if (mw_mpl_get(MW_POOL_GENERAL, &block, &raw, need) == 0) {
        b.handle = raw;
        b.base[0] = static_cast<uint8_t*>(block);
        b.capacity = need;
      }
    }
    if (b.base[0]) {
      b.pitch = uint32_t(bs->width);
      b.width = uint16_t(bs->width);
      b.height = uint16_t(bs->height);
      b.size = need;
    }
  }
  // Taken while no blending pool exists. Surface 2 gets the size of the largest layout, so when
  // gfx_setup_channel_osd later asks for another layout of this set on channel 0, the block is
  // already big enough.
  if ((gfx.osd_mode & 1u) && gblend_pool_size() == 0) {
    soft_surface(2, uint32_t(bs->width), uint32_t(bs->height), 0);
    if (second_output()) soft_surface(3, uint32_t(ss->width), uint32_t(ss->height), 1);
  }
  D1_SIZE sz{};
  if (gfx.osd_mode == 1)
    sz = D1_SIZE{1920, 1080};
  else if (gfx.osd_mode == 2)
    sz = D1_SIZE{uint32_t(bs->width), uint32_t(bs->height)};
  else
    sz = D1_SIZE{gfx.sw_width, gfx.sw_height};
  QMV_display_cmd(D1_CMD_SIZE_OSD, DISP_FCHAN, mw_arg_of(&sz));
  // Read before the new selection, so it tells whether the channel had a layout until now; just in
  // that case is it marked for redrawing here. Channel 0 starts with layout 0, channel 1 with the
  // smallest layout.
  const bool had0 = gfx.ch[0].layout >= 0;
  gobj_select_layout(0, 0);
  if (had0) gobj_invalidate(0);
  if (second_output()) {
    D1_SIZE s1{uint32_t(ss->width), uint32_t(ss->height)};
    QMV_display_cmd(D1_CMD_SIZE_OSD, DISP_DCHAN, mw_arg_of(&s1));
    const bool had1 = gfx.ch[1].layout >= 0;
    gobj_select_layout(1, small);
    if (had1) gobj_invalidate(1);
  }
  return 0;
}

int set_layout(uint32_t channel_number, uint32_t layout, bool reselect) {
  if (gfx.layout_count == 0) return -1;
  // Callers count channels from 1: number 1 means index 0, and any other number means index 1. The
  // rotation command maps its argument the same way.
  const uint32_t ch = channel_number == 1 ? 0 : 1;
  if (ch == 1 && int(disp_cmd(D1_CMD_SHOWS, DISP_DCHAN)) <= 0) return -1;
  const bool had = gfx.ch[ch].layout >= 0;
  // Reselecting applies the channel's present layout again and fails if it has none; the layout
  // argument is ignored.
  if (reselect) {
    if (!had) return -1;
    layout = uint32_t(gfx.ch[ch].layout);
  }
  if (gobj_select_layout(ch, layout) < 0) return -1;
  if (had) gobj_invalidate(ch);
  return 0;
}

int load_resources(const GFX_LOAD_REQ* r) {
  if (!r) return -1;
  int rc = 0;
  // Bits 0, 1 and 2 of flags ask for fonts, strings and bitmaps, loaded in that order. The first
  // failure ends the call with -1 and leaves the groups before it loaded. A source other than
  // memory or pack means ROM.
  const uint32_t src = r->source & 0xf000u;
  if (r->flags & 1u) {
    if (src == GOBJ_SRC_MEM) {
      const auto* m = static_cast<const GRES_MEM_FONTS*>(r->mem);
      rc = m ? gobj_use_fonts_mem(m->count, m->fonts, m->pages, m->page_count) : -1;
    } else {
      rc = src == GOBJ_SRC_PACK ? gobj_load_fonts_pack() : gobj_load_fonts_rom();
    }
    if (rc < 0) return -1;
  }
  if (r->flags & 2u) {
    if (src == GOBJ_SRC_MEM) {
      const auto* m = static_cast<const GRES_MEM_STRINGS*>(r->mem);
      rc = m ? gobj_use_strings_mem(m->tables, m->languages, m->strings) : -1;
    } else {
      rc = src == GOBJ_SRC_PACK ? gobj_load_strings_pack() : gobj_load_strings_rom();
    }
    // New string tables come with language 0 selected, so a caller that wants another language has
    // to set it after loading.
    if (rc < 0 || gobj_set_language(0) < 0) return -1;
  }
  if (r->flags & 4u) {
    if (src == GOBJ_SRC_MEM) {
      const auto* m = static_cast<const GRES_MEM_BITMAPS*>(r->mem);
      rc = m ? gobj_use_bitmaps_mem(m->count, m->tables, m->bitmaps) : -1;
    } else {
      rc = src == GOBJ_SRC_PACK ? gobj_load_bitmaps_pack() : gobj_load_bitmaps_rom();
    }
    if (rc < 0) return -1;
  }
  return 0;
}

void invalidate_own_channels() {
  for (uint32_t ch = 0; ch < GOBJ_CHANNELS; ++ch)
    if (!mirrored(ch)) gobj_invalidate(ch);
}

int string_width(uint32_t id, uint32_t height) {
  const uint16_t* t = gres_string(id);
  // A text engine with a measuring function replaces the built-in calculation completely and also
  // receives the null pointer of a missing string.
  if (gfx.engine.measure) return gfx.engine.measure(gfx.engine_context, t, height);
  // A missing or empty string looks up no font page, leaves found false and so ends in -1, not in
  // width 0.
  const uint16_t first = t ? t[0] : 0;
  bool found = false;
  if (first) gres_page_for(height, first, &found);
  if (!found) {
    printk("WARNING: Cannot get string width by given font height %d", int(height));
    return -1;
  }
  if (first)
    gres_set_substitute(first);
  else if (gres_substitute() == 0)
    gres_set_substitute('?');
  uint32_t w = 0;
  for (uint32_t i = 0; t[i]; ++i) {
    uint32_t cw = gdraw_glyph_width(t[i], height);
    // A character without a glyph counts with the width of the substitute, which was just set to
    // the string's first character. Glyph widths of 10, none and 12 add up to 10 + 10 + 12 = 32.
    // The substitute stays set after the call.
    if (cw == 0) cw = gdraw_glyph_width(gres_substitute(), height);
    w += cw;
  }
  return int(w);
}

int double_buffer_runtime(uint32_t on) {
  if (on) {
    // Channel 0 needs a second buffer, and channel 1 needs one too if its surface is set up.
    // Missing buffers lead to a refusal only while the first display channel is showing.
    const bool both = gfx.surf[0].base[1] && (gfx.surf[1].width == 0 || gfx.surf[1].base[1]);
    if (!both && int(disp_cmd(D1_CMD_SHOWS, DISP_FCHAN)) != 0) {
      printk("Graphics: Double buffer is not supported");
      return -1;
    }
    for (uint32_t ch = 0; ch < GOBJ_CHANNELS; ++ch) {
      GSURF& s = gfx.surf[ch];
      if (!s.base[1] || s.width == 0) continue;
      if (ch == 1 && int(disp_cmd(D1_CMD_SHOWS, DISP_DCHAN)) <= 0) continue;
      // Buffer 1 begins as a copy of buffer 0 and becomes the drawing buffer, so a later partial
      // flush finds the complete picture beneath it.
      std::memcpy(s.base[1], s.base[0], size_t(s.pitch) * s.height);
      s.current = 1;
    }
  } else {
    for (uint32_t ch = 0; ch < GOBJ_CHANNELS; ++ch) {
      GSURF& s = gfx.surf[ch];
      // If drawing was going to buffer 1, its picture is brought into buffer 0 first. From then on
      // buffer 0 is the drawing buffer, and the display command follows when the copies are
      // finished.
      if (s.base[1] && s.current == 1) std::memcpy(s.base[0], s.base[1], size_t(s.pitch) * s.height);
      s.current = 0;
    }
    QMV_display_cmd(D1_CMD_SWAP_OSD, DISP_FCHAN, 0);
  }
  mw_param_set_display(on);
  gfx.double_buffer = on;
  return 0;
}

int rotation(uint32_t channel_number, const int32_t* angle) {
  if (!angle) return -1;
  printk_color(4, "Graphic don't take align and offset params");
  int32_t a = *angle;
  while (a < 0) a += 360;
  const uint32_t ch = channel_number == 1 ? 0 : 1;
  GFX_CHANNEL& other = gfx.ch[1 - ch];
  // The other channel: whether it had nothing to draw before the
  // invalidation below, and whether it was left so by earlier rotations.
  const bool other_clean = other.changes == 0 && grect_empty(other.dirty) && grect_empty(other.received);
  // Carries the mark across several rotations before one flush. The first rotation invalidates
  // both channels, so at the second the other channel no longer looks clean, although nothing of
  // its own has changed.
  const bool other_rotation_only = other.other_rotation_only != 0;
  gfx.ch[ch].rotation_flushed = gfx.ch[ch].rotation;
  // The angle is rounded down to a quarter turn within one circle: 100 gives 90, 450 gives 90, and
  // -1, raised to 359 above, gives 270.
  gfx.ch[ch].rotation = uint32_t((a % 360) / 90 * 90);
  const bool changed = gfx.ch[ch].rotation != gfx.ch[ch].rotation_flushed;
  for (uint32_t c = 0; c < GOBJ_CHANNELS; ++c) gobj_invalidate(c);
  // Must follow the invalidation, which touches both channels. gfx_flush reads this mark and
  // leaves the other channel's picture alone when the rotation is the sole reason for its dirty
  // area.
  other.other_rotation_only = changed && (other_clean || other_rotation_only) ? 1 : 0;
  QMV_display_cmd(D1_CMD_FILL_OSD, gfx_disp_ch(ch), gfx.clear_colour);
  return 0;
}

int text_engine(uint32_t arg, const GFX_TEXT_ENGINE* e) {
  // 0xAA installs a copy of the caller's function table and 0xDD goes back to the built-in text
  // code. Other values change nothing and still return 0.
  if (arg == 0xAA) {
    if (!e) return -1;
    gfx.engine = *e;
  } else if (arg == 0xDD) {
    gfx.engine = GFX_TEXT_ENGINE{};
  }
  return 0;
}

// Dispatches in two stages. The first switch handles commands whose first argument is a value, an
// object or a channel number counted from 1. What falls through is matched against the per-channel
// list, where the argument is an index from 0 and passes valid_ch before it is used. A new
// per-channel command has to be entered in both later switches.
int func(uint32_t code, mw_arg arg, mw_arg argptr) {
  switch (code) {
    case GUI_CMD_LOAD_RESOURCES: return load_resources(mw_ptr<const GFX_LOAD_REQ>(arg));
    case GUI_CMD_SET_LAYOUTS: return set_layouts(uint32_t(arg), mw_ptr<const GOBJ_LAYOUT>(argptr));
    case GUI_CMD_SET_LANGUAGE:
      if (gobj_set_language(uint32_t(arg)) < 0) return -1;
      // A mirrored channel is left out, since it draws the objects of the other channel.
      invalidate_own_channels();
      return 0;
    case GUI_CMD_SET_FONT_HEIGHT: {
      const auto* h = mw_ptr<const uint32_t>(arg);
      if (!h) return -1;
      // The argument points to one height for each layout, so the array needs at least
      // layout_count entries. The height is stored in the resource field of the layout's screen
      // object, where gfx_font_height finds it.
      for (uint32_t l = 0; l < gfx.layout_count; ++l)
        if (GOBJ* s = gobj_in_layout(l, 0)) s->resource = h[l];
      for (uint32_t ch = 0; ch < GOBJ_CHANNELS; ++ch)
        if (!mirrored(ch) && gfx.ch[ch].layout >= 0) {
          gfx_select_font(ch);
          gobj_invalidate(ch);
        }
      return 0;
    }
    case GUI_CMD_SET_LAYOUT: return set_layout(uint32_t(arg), uint32_t(argptr), false);
    case GUI_CMD_RESELECT_LAYOUT: return set_layout(uint32_t(arg), 0, true);
    case GUI_CMD_SET_STRING: return gobj_set_string(uint32_t(arg), uint32_t(argptr));
    case GUI_CMD_SET_DYNAMIC_STRING: {
      const auto* r = mw_ptr<const GFX_DYN_STRING>(argptr);
      return r ? gobj_set_dynamic_string(uint32_t(arg), r->id, r->text) : -1;
    }
    case GUI_CMD_SET_BITMAP: return gobj_set_bitmap(uint32_t(arg), uint32_t(argptr));
    case GUI_CMD_SET_COLOR: {
      const auto* c = mw_ptr<const GFX_COLOR_REQ>(argptr);
      return c ? gobj_set_colour(uint32_t(arg), c->text, c->outline) : -1;
    }
    case GUI_CMD_FLUSH: return gfx_flush();
    case GUI_CMD_SET_CLEAR_COLOR:
      gfx.clear_colour = uint8_t(arg);
      for (uint32_t ch = 0; ch < GOBJ_CHANNELS; ++ch) {
        if (gfx.surf[ch].width == 0 || mirrored(ch)) continue;
        // The list is put aside around the clearing and brought back afterwards, so a change of
        // background does not lose the objects on it.
        gobj_save_list(ch, ch);
        gobj_clear_all(ch);
        gobj_restore_list(ch, ch);
      }
      return 0;
    case GUI_CMD_SET_TRANSPARENT_COLOR:
      gfx.transparent = uint8_t(arg);
      // The index is held twice: the drawing primitives test the copy in gdraw_state, while the
      // bitmap export uses gfx.transparent. Both have to change together.
      gdraw_state.transparent = gfx.transparent;
      return 0;
    case GUI_CMD_ENABLE_DOUBLE_BUFFER:
      // This command just records the setting, which gfx_setup_channel_osd reads when it sets up a
      // surface. GUI_CMD_DOUBLE_BUFFER below also converts surfaces already in use.
      mw_param_set_display(1);
      gfx.double_buffer = 1;
      return 0;
    case GUI_CMD_DOUBLE_BUFFER: return double_buffer_runtime(arg ? 1 : 0);
    case GUI_CMD_GET_STRING_WIDTH: return string_width(uint32_t(arg), uint32_t(argptr));
    case GUI_CMD_SET_ALIGN: return gobj_set_align(uint32_t(arg), uint32_t(argptr));
    case GUI_CMD_SET_EXTRA: return gobj_set_extra(uint32_t(arg), uint32_t(argptr));
    case GUI_CMD_SET_ROTATION: return rotation(uint32_t(arg), mw_ptr<const int32_t>(argptr));
    case GUI_CMD_BLEND_CONFIG: return gblend_config(uint32_t(arg), mw_ptr<const GB_AREA_CFG>(argptr));
    case GUI_CMD_BLEND_INIT: return gblend_pool_init(uint32_t(arg));
    case GUI_CMD_BLEND_DRAW: return gblend_draw(uint32_t(arg) & 0xffu, mw_ptr<const GB_DRAW_ARGS>(argptr));
    case GUI_CMD_GET_STRING: {
      auto* out = mw_ptr<const uint16_t*>(argptr);
      // Static because its address is handed out. For an unknown id the caller gets this empty
      // text along with -1, so the pointer can still be read.
      static const uint16_t kEmpty[1] = {0};
      const uint16_t* t = gres_string(uint32_t(arg));
      if (out) *out = t ? t : kEmpty;
      return t ? 0 : -1;
    }
    case GUI_CMD_TEXT_ENGINE: return text_engine(uint32_t(arg), mw_ptr<const GFX_TEXT_ENGINE>(argptr));
    default: break;
  }
  // Per-channel commands.
  switch (code) {
    case GUI_CMD_SHOW:
    case GUI_CMD_HIDE:
    case GUI_CMD_SET_POSITION:
    case GUI_CMD_SET_SIZE:
    case GUI_CMD_CLEAR_ALL:
    case GUI_CMD_LAYER_HIDE:
    case GUI_CMD_LAYER_SHOW:
    case GUI_CMD_LAYER_CLEAR:
    case GUI_CMD_HIT_TEST:
    case GUI_CMD_SET_POSITION_DISPLAY:
    case GUI_CMD_SET_SIZE_DISPLAY:
    case GUI_CMD_SAVE_OSD_BITMAP:
      if (!valid_ch(arg)) return -1;
      break;
    default: return -1;
  }
  const uint32_t ch = uint32_t(arg);
  switch (code) {
    case GUI_CMD_SHOW: return gobj_show(ch, uint32_t(argptr));
    case GUI_CMD_HIDE: return gobj_hide(ch, uint32_t(argptr));
    case GUI_CMD_SET_POSITION:
    case GUI_CMD_SET_SIZE: {
      const auto* r = mw_ptr<const GFX_POS_REQ>(argptr);
      if (!r) return -1;
      return code == GUI_CMD_SET_SIZE ? gobj_set_size(ch, r->id, r->xs, r->ys)
                                      : gobj_set_position(ch, r->id, r->xs, r->ys);
    }
    case GUI_CMD_SET_POSITION_DISPLAY:
    case GUI_CMD_SET_SIZE_DISPLAY: {
      const auto* r = mw_ptr<const GFX_POS_DISPLAY_REQ>(argptr);
      if (!r) return -1;
      return code == GUI_CMD_SET_SIZE_DISPLAY ? gobj_set_size_display(ch, r->id, r->xs, r->ys, r->display)
                                              : gobj_set_position_display(ch, r->id, r->xs, r->ys, r->display);
    }
    case GUI_CMD_CLEAR_ALL: return gobj_clear_all(ch);
    case GUI_CMD_LAYER_HIDE: return gobj_layer_hide(ch, uint32_t(argptr));
    case GUI_CMD_LAYER_SHOW: return gobj_layer_show(ch, uint32_t(argptr));
    case GUI_CMD_LAYER_CLEAR: return gobj_layer_clear(ch, uint32_t(argptr) & 7u);
    case GUI_CMD_HIT_TEST: {
      const auto* p = mw_ptr<const GFX_POINT>(argptr);
      return p ? gobj_hit_test(ch, p->x, p->y) : -1;
    }
    case GUI_CMD_SAVE_OSD_BITMAP: return gfx_save_osd_bitmap(ch);
    default: return -1;
  }
}

int op_start() {
  gfx.running = 1;
  return 0;
}
int op_stop() {
  gfx.running = 0;
  return 0;
}

// Values are stored without a range check and take effect where they are next read; osd_mode, for
// example, does not resize an existing OSD by itself.
int op_set(mw_arg, mw_arg code, mw_arg value) {
  switch (uint32_t(code)) {
    case 0xB5002002: gfx.param2 = uint32_t(value); return 0;
    case 0xB5002003: gfx.param3 = uint32_t(value); return 0;
    case 0xB5002004: gfx.param4 = uint32_t(value); return 0;
    case GFX_PARAM_DOUBLE_BUFFER: gfx.double_buffer = uint32_t(value); return 0;
    case GFX_PARAM_RESOURCE_DIR: return gres_set_directory(mw_ptr<const uint16_t>(value));
    case GFX_PARAM_OSD_MODE: gfx.osd_mode = uint32_t(value); return 0;
    case GFX_PARAM_SW_WIDTH: gfx.sw_width = uint32_t(value); return 0;
    case GFX_PARAM_SW_HEIGHT: gfx.sw_height = uint32_t(value); return 0;
    case GFX_PARAM_COLOR_ORDER: gfx.color_order = uint32_t(value); return 0;
    case 0xB500200C: gfx.param_c = uint32_t(value); return 0;
    case GFX_PARAM_BLEND_BUFFER: gfx.blend_buffer = uint32_t(value); return 0;
    case GFX_PARAM_GDMA_THRESHOLD: gfx.gdma_threshold = uint32_t(value); return 0;
    case GFX_PARAM_FLIP_WAITS: gfx.flip_waits = uint32_t(value); return 0;
    case GFX_PARAM_RELEASE_PAGES: gres_set_release_flag(uint32_t(value)); return 0;
    default: return -1;
  }
}

int op_get(mw_arg, mw_arg code, mw_arg out) {
  // Results are written as a full mw_arg, so the caller's variable must be that wide even for
  // 32-bit parameters.
  auto* o = mw_ptr<mw_arg>(out);
  if (!o) return -1;
  switch (uint32_t(code)) {
    case 0xB5002002: *o = gfx.param2; return 0;
    case 0xB5002003: *o = gfx.param3; return 0;
    case 0xB5002004: *o = gfx.param4; return 0;
    case GFX_PARAM_DOUBLE_BUFFER: *o = gfx.double_buffer; return 0;
    case GFX_PARAM_RESOURCE_DIR: *o = mw_arg_of(gres_directory()); return 0;
    case GFX_PARAM_OSD_MODE: *o = gfx.osd_mode; return 0;
    case GFX_PARAM_SW_WIDTH: *o = gfx.sw_width; return 0;
    case GFX_PARAM_SW_HEIGHT: *o = gfx.sw_height; return 0;
    case GFX_PARAM_COLOR_ORDER: *o = gfx.color_order; return 0;
    case 0xB500200C: *o = gfx.param_c; return 0;
    case GFX_PARAM_BLEND_BUFFER: *o = gfx.blend_buffer; return 0;
    case GFX_PARAM_GDMA_THRESHOLD: *o = gfx.gdma_threshold; return 0;
    case GFX_PARAM_FLIP_WAITS: *o = gfx.flip_waits; return 0;
    case GFX_PARAM_RELEASE_PAGES: *o = gres_release_flag(); return 0;
    default: return -1;
  }
}

int op_none(void*) { return 0; }

}  // namespace

const MW_MODULE gfx_module = {gfx_init, op_start, op_stop, op_set, op_get, gfx_cmd, op_none};

int gfx_init() {
  // A repeated call keeps the running state and returns 1, the same as the first call.
  if (gfx.initialised) {
    printk("Graphics manager: Already initialized");
    return 1;
  }
  std::memset(&gfx, 0, sizeof gfx);
  gres_reset();
  for (GFX_CHANNEL& c : gfx.ch) {
    // Zero is a valid layout, layer and slot number, so "none" needs marks of its own, which the
    // memset above cannot provide.
    c.layout = -1;
    c.dirty_layer = GFX_NO_LAYER;
    c.dirty_pos = GFX_NO_POSITION;
    for (GLAYER& l : c.layer) {
      l.visible = 1;
      for (int16_t& s : l.slots) s = -1;
    }
  }
  for (auto& s : gfx.saved) s[0] = -1;
  gfx.engine_context = -1;
  gfx.param2 = 4;
  gfx.param3 = 0x80;
  gfx.param4 = 0x80;
  gfx.osd_mode = 1;
  gfx.sw_width = 720;
  gfx.sw_height = 540;
  // From 128 MiB of memory on, the software size limits rise from 720 x 540 to 1280 x 720.
  if (DRAM_SIZE >= 0x8000000u) {
    gfx.sw_width = 1280;
    gfx.sw_height = 720;
  }
  gfx.color_order = 1;
  // This is 16,777,216 bytes. A full 1920 x 1080 picture has 2,073,600, so with this default the
  // processor does the copying, and the engine comes into play after the threshold is lowered.
  gfx.gdma_threshold = 0x1000000;
  gfx.flip_waits = 1;
  gfx.transparent = 0xff;
  gdraw_state.transparent = 0xff;
  gfx.mirror = 0;
  gfx.bmp_counter = 1;
  gfx.scaler_priority = GFX_SCALER_PRIORITY;
  gblend_state_init();
  gfx.initialised = 1;
  return 1;
}

int gfx_cmd(uint32_t code, mw_arg arg, mw_arg argptr) { return func(code, arg, argptr); }

uint32_t gfx_font_height(uint32_t ch) {
  if (gfx.font_override) return gfx.font_override;
  const GOBJ* s = gobj_get(ch, 0);
  return s ? s->resource : 0;
}

void gfx_select_font(uint32_t ch) {
  const GOBJ* s = gobj_get(ch, 0);
  if (!s) return;
  if (gfx.engine.select_font) {
    gfx.engine.select_font(gfx.engine_context, s->resource);
    return;
  }
  // Without a text engine, the screen object's colours field supplies the substitute character; 0
  // stands for a question mark.
  gres_set_substitute(uint16_t(s->colours ? s->colours : '?'));
}

int gfx_setup_channel_osd(uint32_t ch) {
  const GOBJ* scr = gobj_get(ch, 0);
  if (!scr || scr->width <= 0 || scr->height <= 0) return -1;
  const uint32_t d = gfx_disp_ch(ch);
  const uint32_t lw = uint32_t(scr->width), lh = uint32_t(scr->height);
  uint32_t out[2] = {0, 0};
  QMV_display_cmd(D1_CMD_VIDEO_SIZE, d, mw_arg_of(out));
  // If the display reports no size, the layout's own size is used.
  if (out[0] == 0 || out[1] == 0) {
    out[0] = lw;
    out[1] = lh;
  }
  uint32_t w, h;
  // A layout of the output's width and a whole multiple of its height keeps its full height: 1920
  // x 2160 on a 1920 x 1080 output gets a 2160-line OSD, whatever osd_mode says.
  if (lh > out[1] && lh % out[1] == 0 && lw == out[0]) {
    w = out[0];
    h = lh;
  } else if (gfx.osd_mode == 1) {
    w = out[0];
    h = out[1];
    D1_CHANNEL rec{};
    mw_arg stored = 0;
    // The height is halved, 1080 to 540, when both the channel record and the stored parameter ask
    // for it. If either query fails, the full height stays.
    MW_PARAM_REC pr{0, D1_PARAM_STORED, mw_arg_of(&stored)};
    if (QMV_display_cmd(D1_CMD_GET_CHANNEL, d, mw_arg_of(&rec)) == 0 && rec.scan == 1 &&
        mw_module_call_get(mw_arg(mw_module_cells[MW_CELL_DISPLAY]), &pr) == 0 && uint32_t(stored) == 1)
      h /= 2;
  } else if (gfx.osd_mode == 2) {
    w = lw;
    h = lh;
  } else {
    fit_limits(out[0], out[1], &w, &h);
  }
  GSURF& s = gfx.surf[ch];
  // At an unchanged size the buffers, their content and the drawing index are left as they are.
  if (s.width != w || s.height != h) {
    D1_SIZE sz{w, h};
    if (QMV_display_cmd(D1_CMD_SIZE_OSD, d, mw_arg_of(&sz)) < 0) return -1;
    D1_OSD_BUF info{};
    QMV_display_cmd(D1_CMD_GET_OSD_BUF, d, mw_arg_of(&info));
    if (!info.buf1) return -1;
    s.pitch = info.pitch ? info.pitch : stride_of(w);
    s.width = uint16_t(w);
    s.height = uint16_t(h);
    s.size = s.pitch * h;
    s.base[0] = info.buf1;
    s.base[1] = nullptr;
    s.current = 0;
    s.mode = 0;
    if (gfx.double_buffer && info.buf2) {
      s.base[1] = info.buf2;
      // With two buffers, size covers both; pitch * height remains the size of one.
      s.size *= 2;
      // The display shows buffer 1: drawing goes to the other.
      s.current = info.in_use == 2 ? 0 : 1;
      std::memset(s.base[s.current], gfx.clear_colour, size_t(s.pitch) * h);
    }
    // A new buffer shows nothing until the first flush draws it, and both
    // halves start equal.
    std::memset(s.base[0], gfx.clear_colour, size_t(s.pitch) * h);
  }
  // The software surface takes the layout's size, the OSD the size worked out above, and
  // soft_scaling compares the two. This also wipes the software surface on every call, so the
  // objects must be drawn again.
  if (gfx.osd_mode & 1u) soft_surface(2 + ch, lw, lh, ch);
  return 0;
}

int gfx_flush() {
  for (uint32_t ch = 0; ch < GOBJ_CHANNELS; ++ch) {
    GFX_CHANNEL& c = gfx.ch[ch];
    GSURF& osd = gfx.surf[ch];
    if (osd.width == 0) continue;
    const uint32_t d = gfx_disp_ch(ch);
    const bool osd_on = int(disp_cmd(D1_CMD_CHECK_VOUT, d, D1_LAYER_OUTPUT)) > 0;
    const bool shows = int(disp_cmd(D1_CMD_SHOWS, d)) > 0;
    // Objects and their redraw position come from the source channel s, while c keeps what belongs
    // to the output: rotation, flushed area and layer state.
    const uint32_t src = mirrored(ch) ? 1 - ch : ch;
    GFX_CHANNEL& s = gfx.ch[src];
    bool draw = false;
    // For a mirrored channel the area to redraw is the one collected in received.
    GRECT area = mirrored(ch) ? c.received : c.dirty;
    const GSURF& logical = soft_scaling(ch) ? gfx.surf[2 + ch] : osd;
    // The output was off at the last flush and is on now. What the OSD holds may be outdated, so
    // everything is drawn, starting from layer 0, position 0, which also triggers the clearing
    // below.
    if (osd_on && c.osd_layer_state == 0 && shows) {
      draw = true;
      area = whole_of(logical);
      s.dirty_layer = 0;
      s.dirty_pos = 0;
    } else if (grect_empty(c.dirty)) {
      draw = mirrored(ch) && !grect_empty(c.received);
    } else {
      // A channel whose only change is the other channel's rotation keeps
      // the picture it shows.
      draw = c.changes > 0 && osd_on && shows && c.other_rotation_only == 0;
    }
    if (!draw) continue;
    const bool scaled = soft_scaling(ch);
    GSURF* target = scaled ? &gfx.surf[2 + ch] : &osd;
    GRECT clip = whole_of(*target);
    if (!grect_intersect(clip, area)) continue;
    // Target and clip are published for the drawing code and are valid during a flush; target is
    // reset to null at the end.
    gfx.target = target;
    gfx.clip = clip;
    // The background is cleared when drawing starts from the very first object or when no starting
    // point was recorded. Otherwise new objects go on top of the existing pixels, and clearing
    // would erase the ones beneath them.
    if ((s.dirty_layer == 0 && s.dirty_pos == 0) || s.dirty_layer == GFX_NO_LAYER)
      gdraw_clear(target, clip, gfx.clear_colour);
    gobj_draw_lists(src, &clip);
    gobj_compact(src);
    if (scaled)
      scale_to_osd(ch, clip);
    else
      c.flushed = clip;
    c.rotation_flushed = c.rotation;
    // The pixels may still sit in the processor's cache. They have to reach memory before flip
    // makes this buffer visible.
    clean_d_cache(dram_bus(osd.base[osd.current]), osd.pitch * osd.height);
    if (gfx.double_buffer) flip(ch);
  }
  // The records are reset in a second loop because a mirrored channel reads those of its source;
  // clearing them at the end of channel 0's turn would take them from channel 1.
  for (uint32_t ch = 0; ch < GOBJ_CHANNELS; ++ch) {
    GFX_CHANNEL& c = gfx.ch[ch];
    // Remembered for the next flush. Changes made while the output is off can be dropped here,
    // since its return causes a full redraw.
    c.osd_layer_state = uint32_t(int(disp_cmd(D1_CMD_CHECK_VOUT, gfx_disp_ch(ch), D1_LAYER_OUTPUT)) > 0 ? 1 : 0);
    c.changes = 0;
    c.other_rotation_only = 0;
    c.dirty = c.received = GRECT{0, 0, 0, 0};
    c.dirty_layer = GFX_NO_LAYER;
    c.dirty_pos = GFX_NO_POSITION;
  }
  gfx.target = nullptr;
  return 0;
}

// Copies a rectangle between two pitched areas. An empty rectangle or null pointer counts as
// success with nothing copied. -1 means the engine could not be started or did not report
// completion in 100 polls; the destination is then not to be relied on, and flip copies the rows
// itself.
int gutil_memcpy_p(const uint8_t* src, uint32_t src_pitch, uint8_t* dst, uint32_t dst_pitch, uint32_t width,
                   uint32_t height, uint32_t threshold) {
  if (!src || !dst || width == 0 || height == 0) return 0;
  // The engine is used from the threshold upwards, if sizes and pitches fit its 16-bit fields and
  // both addresses translate to memory it can reach. The product is formed in 64 bits so that it
  // cannot overflow.
  if (uint64_t(width) * height < threshold || width > 0xffff || height > 0xffff || src_pitch > 0xffff ||
      dst_pitch > 0xffff || !dram_bus(src) || !dram_bus(dst)) {
    for (uint32_t y = 0; y < height; ++y) std::memmove(dst + y * dst_pitch, src + y * src_pitch, width);
    return 0;
  }
  // The last row counts with its width, not its pitch: 3 rows of 100 bytes at pitch 1024 span 2 *
  // 1024 + 100 = 2148 bytes.
  const uint32_t src_bytes = (height - 1) * src_pitch + width, dst_bytes = (height - 1) * dst_pitch + width;
  // The engine reads memory, not the cache, so pending writes to the source must be out before it
  // starts.
  clean_d_cache(dram_bus(src), src_bytes);
  GDMA_DESC d{};
  d.src = dram_bus(src);
  d.src_pitch = uint16_t(src_pitch);
  d.dst = dram_bus(dst);
  d.dst_pitch = uint16_t(dst_pitch);
  d.width = uint16_t(width);
  d.height = uint16_t(height);
  d.type = GDMA_2D;
  int inst = -1;
  for (int tries = 0; tries < 100; ++tries) {
    inst = gdma_copy(&d);
    if (inst >= 0) break;
    dly_tsk(1);
  }
  if (inst < 0) {
    printk("ERR: gutil_memcpy_p wait free gdma instance ID timeout !");
    return -1;
  }
  for (int tries = 0; tries < 100; ++tries) {
    // Here gdma_alloc is used to poll the started transfer; 1 is taken as finished.
    if (gdma_alloc(inst) == 1) {
      // The engine wrote to memory behind the cache. This has to wait for the end of the transfer,
      // or the processor could go on reading old pixels.
      flush_d_cache(dram_bus(dst), dst_bytes);
      return 0;
    }
    dly_tsk(1);
  }
  printk("ERR: gutil_memcpy_p wait gdma transfer done timeout !");
  return -1;
}

int gfx_save_osd_bitmap(uint32_t ch) {
  // The index is not checked here; func does so through valid_ch before calling.
  const GSURF& s = gfx.surf[ch];
  if (s.width == 0) return -1;
  char name[] = "D:\\OSD_0000.bmp";
  const int root = mw_get_root();
  // The root number becomes a drive letter, 0 for A; if it cannot be read, 3 gives D.
  name[0] = char('A' + (root < 0 ? 3 : root));
  // Four digits are available, so counter 123 gives 0123 and 10007 gives 0007 again.
  const uint32_t n = gfx.bmp_counter % 10000;
  name[7] = char('0' + n / 1000);
  name[8] = char('0' + n / 100 % 10);
  name[9] = char('0' + n / 10 % 10);
  name[10] = char('0' + n % 10);
  uint8_t path[64];
  const bool wide = fs_get_codemode() == 1;
  // The loop includes the terminating zero. In the wide mode each character takes two bytes, low
  // byte first, so the 16 characters fill 32 of the 64 bytes.
  for (uint32_t i = 0; i <= sizeof name - 1; ++i) {
    if (wide) {
      path[2 * i] = uint8_t(name[i]);
      path[2 * i + 1] = 0;
    } else {
      path[i] = uint8_t(name[i]);
    }
  }
  FF_FILE* f = ff_fopen(path, "w");
  if (!f) {
    printk("Cannot open file when save osd as bitmap!");
    return -1;
  }
  D1_OSD_BUF info{};
  QMV_display_cmd(D1_CMD_GET_OSD_BUF, gfx_disp_ch(ch), mw_arg_of(&info));
  const uint32_t w = s.width, h = s.height;
  const uint32_t row = (w + 3u) & ~3u;  // rows are padded to 4 bytes
  uint8_t hdr[54] = {'B', 'M'};
  auto put32 = [&](uint32_t at, uint32_t v) {
    hdr[at] = uint8_t(v);
    hdr[at + 1] = uint8_t(v >> 8);
    hdr[at + 2] = uint8_t(v >> 16);
    hdr[at + 3] = uint8_t(v >> 24);
  };
  // 0x436 is 1078: 54 header bytes plus 1024 of palette, which is also where the pixels start. A
  // 720 x 540 OSD has 388,800 pixel bytes and gives a file of 389,878.
  put32(2, row * h + 0x436);
  put32(10, 0x436);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  hdr[26] = 1;
  hdr[28] = 8;
  put32(34, row * h);
  bool ok = ff_fwrite(hdr, 1, sizeof hdr, f) == sizeof hdr;
  uint8_t pal[1024];
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t* rgb = info.rgb ? info.rgb + 3 * i : nullptr;
    // The display's table holds red, green, blue; a BMP palette wants blue, green, red and a zero.
    // Without a table all entries are black.
    pal[4 * i] = rgb ? rgb[2] : 0;
    pal[4 * i + 1] = rgb ? rgb[1] : 0;
    pal[4 * i + 2] = rgb ? rgb[0] : 0;
    pal[4 * i + 3] = 0;
  }
  ok = ok && ff_fwrite(pal, 1, sizeof pal, f) == sizeof pal;
  const uint8_t* base = s.base[0];
  if (gfx.double_buffer && s.base[1] && info.in_use == 1) base = s.base[1];
  // Each row goes out in pieces of the line buffer (an OSD may be wider).
  uint8_t line[4096];
  // A positive height in the header means rows are stored bottom up, so y runs from h - 1 down to
  // 0. A failed write ends the loop.
  for (uint32_t y = h; ok && y-- > 0;) {
    const uint8_t* p = base + y * s.pitch;
    for (uint32_t at = 0; ok && at < row; at += sizeof line) {
      // A row of 5000 bytes goes out as 4096 and then 904.
      const uint32_t piece = row - at < sizeof line ? row - at : uint32_t(sizeof line);
      for (uint32_t i = 0; i < piece; ++i) {
        const uint32_t x = at + i;
        const uint8_t v = x < w ? p[x] : 0;
        // The file has no transparency: padding, the transparent index and indices with alpha 0
        // are all written as index 0.
        const bool clear = x >= w || v == gfx.transparent || (info.alpha && info.alpha[v] == 0);
        line[i] = clear ? 0 : v;
      }
      ok = ff_fwrite(line, 1, piece, f) == piece;
    }
  }
  // The close stands first so that it also runs after a failed write; an error while closing
  // counts as a failure too.
  ok = ff_fclose(f) == 0 && ok;
  if (!ok) {
    // A card that filled up or went away: no half-written picture is left.
    ff_remove(path);
    printk("Cannot write the osd bitmap file %s!", name);
    return -1;
  }
  printk("Save OSD as bitmap successfully. (%s)", name);
  // Advanced after success alone, so a failed attempt uses the same number again next time.
  gfx.bmp_counter++;
  return 0;
}

// This also clears the initialised flag, so the next gfx_init performs the full set-up instead of
// returning early.
void gfx_reset() {
  std::memset(&gfx, 0, sizeof gfx);
  gres_reset();
  gblend_reset();
  gdraw_state = GDRAW_STATE{0xff, nullptr, 0};
}
