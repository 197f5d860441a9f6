// The graphic blending buffer, stamp drawing, chroma packing and the
// shortage report (see the header).
#include "src/ui/gblend.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/iav_task.h"
#include "src/base/mem_map.h"
#include "src/mw/system/display.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/sw_converter.h"
#include "src/ui/gdraw.h"
#include "src/ui/gfx.h"
#include "src/ui/gobj_res.h"

namespace {

struct Blend {
  // 0 means no pool; largest_free and gblend_config test it before they use the pool.
  ID pool;        // kernel variable pool over the block
  void* block;    // the block of memory pool 1
  uint32_t size;  // pool bytes (0 = no pool)
  gb_area_t area[GB_AREAS];
  gb_area_t scratch;
  // Set for the length of a draw, otherwise GB_NO_AREA.
  uint32_t current;
  // The entry count of the last gblend_config, unused entries included; non-zero makes the next
  // call release the old planes first.
  uint32_t configured;
};

Blend g_b = {0, nullptr, 0, {}, {}, GB_NO_AREA, 0};

uint32_t round32(uint32_t v) { return (v + 31u) & ~31u; }

// Moves a pointer up by 0 to 31 bytes to the next 32-byte boundary.
uint8_t* align32(void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<uint8_t*>((a + 31u) & ~uintptr_t(31));
}

// Size of the largest contiguous free block, not the sum of all free bytes, since a plane has to
// fit in one piece. Without a pool, or when the kernel query fails, it is 0.
uint32_t largest_free() {
  if (!g_b.pool) return 0;
  T_RMPL r{};
  if (ref_mpl(g_b.pool, &r) != E_OK) return 0;
  return uint32_t(r.fblksz);
}

// Gives back the planes through their raw pointers, because buf[0] has been aligned and may differ
// from what the pool handed out. The whole record is then zeroed, configuration and geometry
// included.
void release_record(gb_area_t& a) {
  for (GB_PLANE& p : a.plane)
    if (p.raw && rel_mpl(g_b.pool, p.raw) != E_OK) printk("ERR: free mpl from gblend buffer");
  std::memset(&a, 0, sizeof a);
}

void release_all() {
  // The raw test also catches a record whose set-up stopped half way: it holds planes but was not
  // marked in use.
  if (g_b.scratch.in_use || g_b.scratch.plane[0].raw) release_record(g_b.scratch);
  for (int i = int(GB_AREAS) - 1; i >= 0; --i)
    if (g_b.area[i].in_use || g_b.area[i].plane[0].raw) release_record(g_b.area[i]);
}

// Takes one plane without waiting. The 32 extra bytes cover the at most 31 lost to alignment, so
// the requested bytes remain usable behind buf[0]. buf[1] stays null until gblend_draw knows the
// geometry.
bool take(uint32_t bytes, GB_PLANE& p) {
  VP blk = nullptr;
  if (pget_mpl(g_b.pool, bytes + 32, &blk) != E_OK || !blk) return false;
  p.raw = blk;
  p.buf[0] = align32(blk);
  p.buf[1] = nullptr;
  return true;
}

void report_header(uint32_t title, uint32_t columns) {
  gblend_shortage_report(0, 0, 0, 0);
  gblend_shortage_report(title, 0, 0, 0);
  gblend_shortage_report(0, 0, 0, 0);
  gblend_shortage_report(columns, 0, 0, 0);
}

// Fills n bytes of every odd position of rows with v.
void fill_odd(uint8_t* p, uint32_t pitch, uint32_t rows, uint8_t v) {
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 1; c < pitch; c += 2) p[r * pitch + c] = v;
}

// Scales a w0 x h0 plane into the top left dw x dh of a pitch-wide buffer.
void scale_plane(const uint8_t* src, uint32_t w0, uint32_t h0, uint8_t* dst, uint32_t pitch, uint32_t ph, uint32_t dw,
                 uint32_t dh) {
  SW_CONV_JOB j{};
  j.src_base = dram_bus(src);
  j.src_pitch = w0;
  j.src_width = w0;
  j.src_height = h0;
  j.dst_base = dram_bus(dst);
  j.dst_pitch = pitch;
  // The target is capped at the buffer's pitch and height, so a larger request cannot write past
  // the plane.
  j.dst_width = dw < pitch ? dw : pitch;
  j.dst_height = dh < ph ? dh : ph;
  j.crop_w = w0;
  j.crop_h = h0;
  j.op = SW_CONV_8_0;
  // Placement 1: the whole source is one run of whole groups, so the rows
  // that an enlargement repeats are copied too (placement 0 copies none).
  j.place = 1;
  sw_converter_run(&j);
}

}  // namespace

void gblend_state_init() {
  // A pool made before a fresh start of the module is kept.
  for (gb_area_t& a : g_b.area) std::memset(&a, 0, sizeof a);
  std::memset(&g_b.scratch, 0, sizeof g_b.scratch);
  g_b.current = GB_NO_AREA;
  g_b.configured = 0;
}

uint32_t gblend_current_area() { return g_b.current; }
uint32_t gblend_pool_size() { return g_b.size; }
const gb_area_t* gblend_area(uint32_t id) { return id < GB_AREAS ? &g_b.area[id] : nullptr; }
const gb_area_t* gblend_scratch() { return &g_b.scratch; }

// Makes the pool or enlarges it; a request that the present pool already covers changes nothing,
// so the pool does not shrink. A failure after the old pool is gone leaves the module without one.
int gblend_pool_init(uint32_t size) {
  // Adds 192 bytes for each of the 9 areas and the scratch record, 1920 in all, for alignment and
  // pool overhead: a request of 1000000 becomes 1001920.
  const uint32_t needed = round32(size + 192u * (GB_AREAS + 1));
  if (g_b.size >= needed) return 0;
  // The areas and the scratch planes live in the old pool: they go with it
  // and must be configured again.
  if (g_b.pool) {
    // The order matters: planes go back to the kernel pool, then the pool is deleted, and last the
    // memory under it is returned.
    release_all();
    g_b.configured = 0;
    del_mpl(g_b.pool);
    mw_mpl_rel(MW_POOL_GENERAL, g_b.block);
    g_b.pool = 0;
    g_b.block = nullptr;
    g_b.size = 0;
  }
  void* block = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, needed) < 0) return -1;
  const T_CMPL c{1, SIZE(needed), block};
  const ER_ID id = acre_mpl(&c);
  if (id <= 0) {
    // The block is not yet recorded in the state, so it has to be returned here or it would be
    // lost.
    mw_mpl_rel(MW_POOL_GENERAL, block);
    return -1;
  }
  g_b.pool = id;
  g_b.block = block;
  g_b.size = needed;
  printk("@@@@@@ (G-Blending Buffer) Remain HEAP_MPLID: %d @@@@@@", int(mw_mpl_chk(MW_POOL_GENERAL)));
  return 0;
}

// Releases the earlier planes, takes three planes for each used entry and gives what is left to
// the scratch record. A count of 0 is valid and leaves the largest free block to the scratch
// planes. The result is -1 when anything did not fit.
int gblend_config(uint32_t count, const GB_AREA_CFG* entries) {
  if (count > GB_AREAS || (count && !entries)) return -1;
  if (!g_b.pool) return -1;
  if (g_b.configured || g_b.scratch.in_use) release_all();
  g_b.configured = count;
  int result = 0;
  bool reported = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].size == 0) continue;
    gb_area_t& a = g_b.area[i];
    std::memset(&a, 0, sizeof a);
    a.cfg = entries[i];
    // Each plane holds two buffers of a sixth of the size, rounded down to a multiple of 4. A size
    // of 1000 gives 166, then 164, so the plane takes 328 bytes.
    const uint32_t plane = (entries[i].size / 6 & ~3u) * 2;
    // The remaining planes are tried even after one fails, so the sum covers every plane that did
    // not fit.
    uint32_t missing = 0;
    for (GB_PLANE& p : a.plane)
      if (!take(plane, p)) missing += plane + 32;
    if (missing == 0) {
      a.in_use = 1;
      continue;
    }
    // The loop goes on with the next area, so that one report lists all the areas that came up
    // short.
    result = -1;
    if (!reported) {
      report_header(2, 4);
      reported = true;
    }
    // The 96 bytes are the alignment allowance of three planes at 32 bytes each.
    const uint32_t remain = largest_free() > 96 ? largest_free() - 96 : 0;
    gblend_shortage_report(5, i, missing, remain);
  }
  if (reported) gblend_shortage_report(7, 0, 0, 0);
  const uint32_t free_bytes = largest_free();
  // Keeps 192 bytes of the largest free block back, twice the 96 that the three scratch planes add
  // for alignment.
  const uint32_t room = free_bytes > 192 ? free_bytes - 192 : 0;
  if (room < 192) {
    report_header(2, 4);
    gblend_shortage_report(6, 0, 192, room);
    gblend_shortage_report(7, 0, 0, 0);
    return -1;
  }
  if (result < 0) return -1;
  gb_area_t& s = g_b.scratch;
  std::memset(&s, 0, sizeof s);
  // Luma and alpha get a quarter each and chroma a half, since it stores U followed by V. With a
  // room of 100000 that is 25000, 50000 and 25000 bytes.
  if (!take(room / 4, s.plane[0]) || !take(room / 2, s.plane[1]) || !take(room / 4, s.plane[2])) {
    release_record(s);
    report_header(2, 4);
    gblend_shortage_report(6, 0, room + 96, largest_free());
    gblend_shortage_report(7, 0, 0, 0);
    return -1;
  }
  s.cfg.size = room;
  s.in_use = 1;
  return 0;
}

// Draws a string or bitmap object at natural size into the scratch planes, then copies or scales
// it into the area buffer not used last time, and returns that buffer's bus addresses. The object,
// clip, target and task priority are borrowed and put back at the end; failures return before the
// object is touched.
int gblend_draw(uint32_t id, const GB_DRAW_ARGS* args) {
  if (!args || !args->req || !args->planes || !args->geometry) return -1;
  if (id >= GB_AREAS) return -1;
  const GB_DRAW_REQ& rq = *args->req;
  GOBJ* o = gobj_in_layout(0, rq.id);
  if (!o) return -1;
  const uint32_t type = gobj_type(o);
  if (type != GOBJ_STRING && type != GOBJ_BITMAP) {
    printk("ERR: unsupported GUI type %X in gblend_draw", unsigned(type));
    return -1;
  }
  gb_area_t& a = g_b.area[id];
  gb_area_t& s = g_b.scratch;
  // Natural size.
  uint32_t w0, h0;
  const int32_t old_layout = gfx.ch[0].layout;
  const GOBJ_LAYOUT* old_objects = gfx.ch[0].objects;
  // For a bitmap p2 is a layout number, and channel 0 is switched to it while the object is drawn.
  // For a string p2 is the font height.
  if (type == GOBJ_BITMAP) {
    if (rq.p2 >= gfx.layout_count) return -1;
    gfx.ch[0].layout = int32_t(rq.p2);
    gfx.ch[0].objects = &gfx.layouts[rq.p2];
    gres_select_layout(0, rq.p2);
    o = gobj_in_layout(rq.p2, rq.id);
    w0 = o && o->width > 0 ? uint32_t(o->width) : 0;
    h0 = o && o->height > 0 ? uint32_t(o->height) : 0;
  } else {
    gfx.font_override = rq.p2;
    const int tw = gfx_cmd(GUI_CMD_GET_STRING_WIDTH, o->resource, rq.p2);
    w0 = tw > 0 ? uint32_t(tw) : 0;
    h0 = rq.p2;
  }
  // Undoes the layout or font choice made above. Every failure after this point has to call it
  // before returning.
  auto restore = [&] {
    if (type == GOBJ_BITMAP) {
      gfx.ch[0].layout = old_layout;
      gfx.ch[0].objects = old_objects;
      gres_select_layout(0, old_layout < 0 ? 0 : uint32_t(old_layout));
    } else {
      gfx.font_override = 0;
      gfx_select_font(0);
    }
  };
  // The second lookup can find no object, so o is tested again. The 4096 limit also keeps the size
  // products below well inside 32 bits.
  if (!o || w0 == 0 || h0 == 0 || w0 > 4096 || h0 > 4096) {
    restore();
    return -1;
  }
  uint32_t dw, dh;
  if (rq.scaled) {
    dw = rq.width;
    dh = rq.height;
  } else if (type == GOBJ_STRING) {
    // An unscaled string may ask for a larger field than its text needs, but not a smaller one; an
    // unscaled bitmap ignores the requested size.
    dw = rq.width > w0 ? rq.width : w0;
    dh = rq.height > h0 ? rq.height : h0;
  } else {
    dw = w0;
    dh = h0;
  }
  if (dw == 0 || dh == 0 || dw > 4096 || dh > 4096) {
    restore();
    return -1;
  }
  // Both sides go up to multiples of 32: an object of 100 x 50 gets 128 x 64, or 8192 bytes per
  // buffer and 49152 for the six buffers of the area.
  const uint32_t pitch = round32(dw), ph = round32(dh);
  // Room checks.
  const uint32_t need = 6 * pitch * ph;
  const bool area_ok = a.in_use && a.cfg.size >= need;
  // Four times the pixel count matches the split in gblend_config: one share each for luma, U, V
  // and alpha.
  const bool scratch_ok = s.in_use && s.cfg.size >= 4 * w0 * h0;
  if (!area_ok) {
    report_header(1, 3);
    const uint32_t add = a.cfg.size ? 96 : 0;
    gblend_shortage_report(5, id, need + add, a.cfg.size + add);
    gblend_shortage_report(7, 0, 0, 0);
  }
  if (!scratch_ok) {
    report_header(2, 4);
    const uint32_t add = s.cfg.size ? 96 : 0;
    uint32_t req = 4 * w0 * h0 + add;
    // When the area is short as well, its shortfall is added, because both come out of the same
    // pool.
    if (!area_ok) req += (need > a.cfg.size ? need - a.cfg.size : 0) + 192;
    gblend_shortage_report(6, 0, req, s.cfg.size + add);
    gblend_shortage_report(7, 0, 0, 0);
  }
  if (!area_ok || !scratch_ok) {
    restore();
    return -1;
  }
  PRI old_pri = 0;
  get_pri(TSK_SELF, &old_pri);
  // There is no early return from here on, so the old priority is set again at the end.
  chg_pri(TSK_SELF, PRI(gfx.scaler_priority));
  // Geometry of the area's and the scratch planes.
  if (a.pitch != pitch || a.height != ph) {
    // The second buffer starts directly behind the first. Its place depends on the geometry, so it
    // is moved when pitch or height changes, and index starts again at 0.
    for (GB_PLANE& p : a.plane) p.buf[1] = p.buf[0] + pitch * ph;
    a.index = 0;
    a.pitch = pitch;
    a.height = ph;
    a.in_use = 1;
  }
  if (s.pitch != w0 || s.height != h0) {
    // V follows U directly, so its start moves with the natural size.
    s.plane[1].buf[1] = s.plane[1].buf[0] + w0 * h0;
    s.pitch = w0;
    s.height = h0;
  }
  GSURF* sf = gfx.surf;
  sf[5] = GSURF{{s.plane[0].buf[0], nullptr}, w0, uint16_t(w0), uint16_t(h0), w0 * h0, w0 * h0, nullptr, 0, 1};
  sf[6] = GSURF{
      {s.plane[1].buf[0], s.plane[1].buf[1]}, w0, uint16_t(w0), uint16_t(h0), w0 * h0, 2 * w0 * h0, nullptr, 0, 2};
  sf[7] = GSURF{{s.plane[2].buf[0], nullptr}, w0, uint16_t(w0), uint16_t(h0), w0 * h0, w0 * h0, nullptr, 0, 4};
  g_b.current = id;
  const GRECT saved_clip = gfx.clip;
  GSURF* saved_target = gfx.target;
  const int16_t sx = o->x, sy = o->y;
  const uint32_t sextra = o->extra;
  const uint16_t skind = o->kind;
  // The scratch planes are exactly as large as the object, so it has to be drawn at their origin.
  o->x = 0;
  o->y = 0;
  o->extra = 0;
  o->kind = uint16_t(o->kind & ~0xf0u);
  // Backgrounds from the colour table of display channel 0 (or 1).
  D1_OSD_BUF info{};
  QMV_display_cmd(D1_CMD_GET_OSD_BUF, DISP_DCHAN, mw_arg_of(&info));
  if (!info.rgb || !info.alpha) QMV_display_cmd(D1_CMD_GET_OSD_BUF, DISP_FCHAN, mw_arg_of(&info));
  const uint8_t bgi = a.cfg.bg_colour;
  // A table entry is three bytes in the order Y, U, V. Without a table the background is 16, 128,
  // 128, which is black.
  const uint8_t by = info.ctab ? info.ctab[3 * bgi] : 16, bu = info.ctab ? info.ctab[3 * bgi + 1] : 128,
                bv = info.ctab ? info.ctab[3 * bgi + 2] : 128, ba = a.cfg.bg_alpha;
  std::memset(s.plane[0].buf[0], by, w0 * h0);
  std::memset(s.plane[1].buf[0], bu, w0 * h0);
  std::memset(s.plane[1].buf[1], bv, w0 * h0);
  std::memset(s.plane[2].buf[0], ba, w0 * h0);
  gdraw_state.ctab = info.ctab;
  gdraw_state.fg_alpha = a.cfg.fg_alpha;
  const GRECT clip{0, 0, uint16_t(w0 - 1), uint16_t(h0 - 1)};
  gfx.clip = clip;
  const uint32_t draw_ch = 0;
  for (uint32_t pass = 0; pass < 4; ++pass) {
    // One pass per component: luma, U, V and alpha. U and V share a surface and differ in its
    // current buffer; the mode, pass + 1, makes value_of in gdraw.cpp choose the matching byte.
    GSURF* t = pass == 0 ? &sf[5] : pass == 3 ? &sf[7] : &sf[6];
    if (pass == 1) t->current = 0;
    if (pass == 2) t->current = 1;
    t->mode = uint8_t(pass + 1);
    gfx.target = t;
    gobj_draw_object(draw_ch, rq.id, o, &clip);
  }
  sf[6].current = 0;
  restore();
  // The other buffer: the recorder reads the one drawn last time.
  a.index ^= 1u;
  iav_wait_event_c(1, 50);
  const uint32_t b = a.index;
  uint8_t* luma = a.plane[0].buf[b];
  uint8_t* chroma = a.plane[1].buf[b];
  uint8_t* alpha = a.plane[2].buf[b];
  const uint32_t bytes = pitch * ph;
  if (rq.scaled) {
    // The area's luma and alpha buffers serve for a moment as room for the scaled U and V. The
    // chroma must therefore be packed before these two buffers get their real content.
    scale_plane(s.plane[1].buf[0], w0, h0, luma, pitch, ph, dw, dh);
    scale_plane(s.plane[1].buf[1], w0, h0, alpha, pitch, ph, dw, dh);
    std::memset(chroma, bu, bytes);
    if (bv != bu) fill_odd(chroma, pitch, ph, bv);
    gblend_pack_chroma(id, b, dw, dh, pitch, ph, 1);
    // Overwrites the borrowed U and V with the background, then scales the real luma and alpha
    // over it.
    std::memset(luma, by, bytes);
    std::memset(alpha, ba, bytes);
    scale_plane(s.plane[0].buf[0], w0, h0, luma, pitch, ph, dw, dh);
    scale_plane(s.plane[2].buf[0], w0, h0, alpha, pitch, ph, dw, dh);
  } else {
    std::memset(luma, by, bytes);
    std::memset(alpha, ba, bytes);
    std::memset(chroma, bu, bytes);
    if (bv != bu) fill_odd(chroma, pitch, ph, bv);
    // Copied row by row because the scratch rows are w0 bytes apart and the area rows pitch bytes;
    // columns and rows beyond the object keep the background.
    for (uint32_t r = 0; r < h0; ++r) {
      std::memcpy(luma + r * pitch, s.plane[0].buf[0] + r * w0, w0);
      std::memcpy(alpha + r * pitch, s.plane[2].buf[0] + r * w0, w0);
    }
    gblend_pack_chroma(id, b, dw, dh, pitch, ph, 0);
  }
  // Writes the new pixels from the cache to memory before the bus addresses are handed out; a
  // reader on the bus does not see the data cache.
  for (uint32_t i = 0; i < 3; ++i) clean_d_cache(dram_bus(a.plane[i].buf[b]), bytes);
  args->planes[0] = dram_bus(luma);
  args->planes[1] = dram_bus(chroma);
  args->planes[2] = dram_bus(alpha);
  args->geometry[0] = pitch;
  args->geometry[1] = ph;
  o->x = sx;
  o->y = sy;
  o->extra = sextra;
  o->kind = skind;
  gfx.clip = saved_clip;
  gfx.target = saved_target;
  g_b.current = GB_NO_AREA;
  chg_pri(TSK_SELF, old_pri);
  return 0;
}

// Three or four equal samples win outright. Otherwise the result is the mean rounded down, except
// for two equal pairs of which one is neutral: 0x80, 0x80, 0x40, 0x40 gives 0x40, so a coloured
// edge is not washed out, while 0x60, 0x60, 0x40, 0x40 gives 0x50.
uint8_t gblend_chroma_420(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  if (a == b && (a == c || a == d)) return a;
  if (a == c && c == d) return a;
  if (b == c && c == d) return b;
  const uint8_t avg = uint8_t((uint32_t(a) + b + c + d) >> 2);
  if ((a == b && c == d) || (a == d && b == c)) {
    if (a == 0x80) return c;
    if (c == 0x80) return a;
    return avg;
  }
  if (a == c && b == d) {
    if (a == 0x80) return b;
    if (b == 0x80) return a;
    return avg;
  }
  return avg;
}

void gblend_pack_chroma(uint32_t id, uint32_t half, uint32_t width, uint32_t height, uint32_t pitch, uint32_t rows,
                        uint32_t scaled) {
  if (id >= GB_AREAS || half > 1) return;
  const gb_area_t& a = g_b.area[id];
  uint8_t* dst = a.plane[1].buf[half];
  const uint8_t* u;
  const uint8_t* v;
  uint32_t sp, sw, sh;
  // After scaling, U and V lie in the area's luma and alpha buffers at the area's pitch; otherwise
  // they are read straight from the scratch chroma plane.
  if (scaled) {
    u = a.plane[0].buf[half];
    v = a.plane[2].buf[half];
    sp = a.pitch;
    sw = width;
    sh = height;
  } else {
    u = g_b.scratch.plane[1].buf[0];
    v = g_b.scratch.plane[1].buf[1];
    sp = g_b.scratch.pitch;
    sw = g_b.scratch.pitch;
    sh = g_b.scratch.height;
  }
  if (!dst || !u || !v) return;
  // Only samples of the drawn object are read; the rest of the plane keeps
  // its background chroma.
  if (a.cfg.layout == GB_LAYOUT_422) {
    // At full height no samples are averaged: even columns take U and odd columns take V from the
    // same position.
    const uint32_t rr = rows < sh ? rows : sh, cc = pitch < sw ? pitch : sw;
    for (uint32_t r = 0; r < rr; ++r)
      for (uint32_t c = 0; c < cc; ++c) dst[r * pitch + c] = (c & 1u) ? v[r * sp + c] : u[r * sp + c];
    return;
  }
  // Counts whole 2 x 2 blocks, so an odd last row or column is left out: a width of 101 gives 50
  // blocks.
  const uint32_t hh = (height < sh ? height : sh) / 2, ww = (width < sw ? width : sw) / 2;
  for (uint32_t j = 0; j < hh; ++j)
    for (uint32_t k = 0; k < ww; ++k)
      for (uint32_t l = 0; l < 2; ++l) {
        const uint8_t* src = l ? v : u;
        const uint8_t* r0 = src + 2 * j * sp + 2 * k;
        const uint8_t* r1 = r0 + sp;
        // With a pitch of 128, block row 1 and block column 3 read rows 2 and 3, columns 6 and 7,
        // and write U at offset 134 and V at 135.
        dst[j * pitch + 2 * k + l] = gblend_chroma_420(r0[0], r0[1], r1[0], r1[1]);
      }
}

void gblend_shortage_report(uint32_t kind, uint32_t id, uint32_t require, uint32_t have) {
  // Rounded up to 32 bytes in signed 64-bit arithmetic: 1000 needed and 900 present prints 128. A
  // surplus comes out negative or 0 instead of wrapping.
  const int32_t shortage = int32_t((int64_t(require) - int64_t(have) + 31) & ~int64_t(31));
  switch (kind) {
    case 0: printk_color(1, "ERR: ================================================="); break;
    case 1: printk_color(1, "ERR: --------- Gblend_Config Shortage Report ---------"); break;
    case 2: printk_color(1, "ERR: ------ Gblend_Set_Max_Size Shortage Report ------"); break;
    case 3: printk_color(1, "ERR:  Gblend ID   Require(total)  Allocated Shortage  "); break;
    case 4: printk_color(1, "ERR:  Gblend ID   Require(total)    Remain  Shortage  "); break;
    case 5:
      printk_color(1, "ERR: [G_BLEND%2d]   %8d      %8d  %8d         ", int(id), int(require), int(have),
                   int(shortage));
      break;
    case 6:
      printk_color(1, "ERR: [G_MAJOR]     %8d      %8d  %8d            ", int(require), int(have), int(shortage));
      break;
    case 7: printk_color(1, "ERR: =================================================\n"); break;
    default: break;
  }
}

// Power-on state; a pool of an earlier boot is forgotten, not returned.
void gblend_reset() {
  std::memset(&g_b, 0, sizeof g_b);
  // Zero is a valid area number, so clearing the state is not enough.
  g_b.current = GB_NO_AREA;
}
