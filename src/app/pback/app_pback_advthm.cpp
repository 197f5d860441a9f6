// The advanced thumbnails of the playback layer (see app_pback_advthm.h).
#include "src/app/pback/app_pback_advthm.h"

#include <cstring>

#include "kernel.h"

#include "src/app/framework/app_util.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_pipe.h"
#include "src/arch/arch.h"
#include "src/base/app_log.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/player/plyr.h"

namespace {

// The one request record behind the grid, mosaic and carousel views. Drawing calls edit its slots
// in place and hand it over with send_layout, so what one call leaves in a slot (thumbnail, key
// frames, time) is the starting point of the next.
ADVTHM_LAYOUT g_layout;
// The grid reads this as the page column shown in slot 0, wrapping at ADVTHM_COLS; the carousel
// reads it as the ring entry in slot 0, wrapping at kRing. Both views also share g_page, so the
// value has to be set again when the view changes.
uint8_t g_head;
uint8_t g_focus = ADVTHM_NO_FOCUS;
// Thumbnails of the entering column, one per row, held here until the call for the last row
// performs the shift.
uint32_t g_entering[ADVTHM_ROWS];
constexpr int32_t kCarousel[4][8] = {{938, 938, 1719, 3125, 5281, 6843, 7350, 0},
                                     {3330, 3330, 3340, 3320, 3340, 3330, 3330, 0},
                                     {1670, 2220, 3000, 3825, 3000, 2220, 1670, 10000},
                                     {1670, 2220, 3000, 3825, 3000, 2220, 1670, 10000}};
// The rows are x, y, width and height, and the index within a row is the place: place 3 is {3125,
// 3320, 3825, 3825}. app_pback_advthm_set_carousel may overwrite this copy; kCarousel keeps the
// defaults for app_pback_advthm_reset_state.
int32_t g_carousel[4][8] = {{938, 938, 1719, 3125, 5281, 6843, 7350, 0},
                            {3330, 3330, 3340, 3320, 3340, 3330, 3330, 0},
                            {1670, 2220, 3000, 3825, 3000, 2220, 1670, 10000},
                            {1670, 2220, 3000, 3825, 3000, 2220, 1670, 10000}};

struct PageEntry {
  char16_t name[64];
  uint8_t thumb;  // 0xff none
  uint32_t user;
  // queued set means that app_pback_advthm_decode_queued has nothing to do for the entry: its
  // decode was requested, a page build or slide took it, or it is blank. An entry waiting for
  // decoding has in_use set and queued clear.
  uint8_t queued, in_use;
};
// Entries lie row after row, so row r and column c are entry r * ADVTHM_COLS + c. The carousel
// uses the first seven entries as its ring.
PageEntry g_page[ADVTHM_ROWS * ADVTHM_COLS];

// Columns 1 to 8 are visible. Column 0 ends at -1100 + 1095 = -5 and column 9 starts at 10010, so
// both lie just outside a screen 10000 units wide and serve as the places where cells enter and
// leave.
constexpr int32_t kColX[10] = {-1100, 136, 1369, 2602, 3835, 5068, 6301, 7534, 8767, 10010};
constexpr int32_t kRowY[3] = {296, 2962, 5629};
constexpr int32_t kCellW = 1095, kCellH = 2370, kGrow = 1200;

// Gives the thumbnail pipe, or the negative creation result after logging it under the caller's
// name; callers need only test the sign.
int32_t thumb_pipe(const char* fn) {
  const int32_t p = app_create_plyr_thumb_pipe();
  if (p < 0) app_dbg_printf(APP_DBG_ERR, "%s: app_create_plyr_thumb_pipe fail", fn);
  return p;
}

int send_layout(const char* fn) {
  const int32_t p = thumb_pipe(fn);
  if (p < 0) return -1;
  // The pointer is set at each send because a reset clears the whole head and
  // app_pback_advthm_add_motion copies in a caller's head, whose pointer may refer to the caller's
  // slots.
  g_layout.head.entries = g_layout.slot;
  return QMV_player_cmd(PLYR_THUMB_REQUEST, mw_arg(p), mw_arg_of(&g_layout.head));
}

// Clears the highlight, so a caller that wants one must set it after this call. The slot's
// thumbnail and time are left alone.
void set_key(plyr_thumb_key_t& k, const ADVTHM_RECT& r, uint8_t layer) {
  k.x = r.x;
  k.y = r.y;
  k.w = r.w;
  k.h = r.h;
  k.alpha = 0x80;
  k.highlight = 0;
  k.layer = layer;
}

ADVTHM_RECT rect_of(const plyr_thumb_key_t& k) { return {k.x, k.y, k.w, k.h}; }

// Slot s of a row stands in column s + 1.
ADVTHM_RECT place(uint32_t row, uint32_t col) { return app_pback_advthm_grid(row * 10 + col); }

// Writes the first `keys` key frames of each slot. The ninth slot of a row lands on column 9, off
// the screen.
void all_on_grid(uint32_t keys) {
  for (uint32_t s = 0; s < PLYR_THUMB_SLOTS; ++s)
    for (uint32_t k = 0; k < keys; ++k) set_key(g_layout.slot[s].key[k], place(s / 9, s % 9 + 1), 0);
}

// The key frames of a slot moving from the place it is (its key frame
// `from`) a third of the way per frame towards target.
void towards(plyr_thumb_slot_t& s, const ADVTHM_RECT& target, const uint8_t layers[3]) {
  // The move starts from the third key frame, so that one must hold the place where the slot last
  // came to rest; app_pback_advthm_shift_pipe prepares it when no slot had the focus.
  const ADVTHM_RECT cur = rect_of(s.key[2]);
  for (int32_t k = 0; k < 3; ++k) {
    // The distance is divided before it is multiplied, so up to two units may be lost: from 1369
    // to 769 gives 1169, 969, 769, while a distance of 100 moves 33, 66, 99.
    ADVTHM_RECT r = {cur.x - (k + 1) * ((cur.x - target.x) / 3), cur.y - (k + 1) * ((cur.y - target.y) / 3),
                     cur.w - (k + 1) * ((cur.w - target.w) / 3), cur.h - (k + 1) * ((cur.h - target.h) / 3)};
    set_key(s.key[k], r, layers[k]);
  }
}

// The grid place widened by g, the clamps of the focus applied.
ADVTHM_RECT grown(const ADVTHM_RECT& p, int32_t g) { return {p.x - g / 2, p.y - g / 2, p.w + g, p.h + g}; }
// Moves the rectangle without resizing it. A grown cell is 2295 by 3570: in column 1 its x of -464
// becomes 400, in column 8 its x of 8167 becomes 7305, and in the bottom row its y of 5029 becomes
// 4630.
void clamp_focus(plyr_thumb_key_t& k) {
  if (k.x < 400) k.x = 400;
  if (k.y < 350) k.y = 350;
  if (k.x + k.w > 9600) k.x = 9600 - k.w;
  if (k.y + k.h > 8200) k.y = 8200 - k.h;
}

// A scattered start near (sx, sy) for a target: its distance to the
// target on each axis a multiple of 45, so that the three intro messages
// (45 steps of trunc(distance / 45)) end exactly on the target.
ADVTHM_RECT scattered(const ADVTHM_RECT& target, int32_t sx, int32_t sy) {
  // Truncation pulls the start slightly towards the target: for target x 136 and sx -455, -591 /
  // 45 is -13 and the start is 136 - 585 = -449. Width and height are the target's, so the size
  // stays constant during the intro.
  return {target.x + 45 * ((sx - target.x) / 45), target.y + 45 * ((sy - target.y) / 45), target.w, target.h};
}

// The scattered start rectangle paired with grid place k (intro): x from
// -455 to 9433, y from -837 to 8112.
ADVTHM_RECT start_of(uint32_t k) {
  // The scatter is computed from k, not drawn at random, because the three intro messages must
  // continue the same path. For k = 1 the raw point (2916, 4240) is pulled to (2881, 4211).
  return scattered(app_pback_advthm_grid(k), -455 + int32_t((k * 3371u) % 9889u), -837 + int32_t((k * 5077u) % 8950u));
}

PageEntry* entry_at(uint32_t e) { return e < ADVTHM_ROWS * ADVTHM_COLS ? &g_page[e] : nullptr; }

// The add-file block of a file (its crop, when given, in picture pixels:
// x, y, width, height).
int add_block(const char16_t* name, uint32_t mode, uint32_t number, uint32_t user, uint32_t aspect,
              const uint16_t* crop) {
  if (name == nullptr) return -1;
  static const char16_t kUp[] = u"ROMFS", kLow[] = u"romfs";
  bool rom = true;
  // The comparison ends at the first character that differs, the terminator included, so a name
  // shorter than five characters is not read past its end.
  for (int i = 0; i < 5 && rom; ++i) rom = name[i] == kUp[i] || name[i] == kLow[i];
  if (rom) {
    app_dbg_printf(APP_DBG_ERR, "app_pback_advthm_add_file() cannot support ROMF:\\... now. please change to Z:\\...");
    return -1;
  }
  const int32_t p = app_create_plyr_thumb_pipe();
  if (p < 0) {
    app_dbg_printf(APP_DBG_ERR, "pback_advthm_add_file: app_create_plyr_thumb_pipe fail");
    return -1;
  }
  int fmt = -1, media = 0;
  const FMT_FIND_DEMUX_OUT out{&fmt, &media};
  if (QMV_format_cmd(MW_FMT_FIND_DEMUX, mw_arg_of(&out), mw_arg_of(name)) != 0) return -1;
  // A nonzero state makes the call wait for the video output first. The state is then read again,
  // and unless it is MULTI nothing is added and the result is 0; callers here treat only negative
  // results as failure.
  if (QMV_player_cmd(PLYR_THUMB_STATE, mw_arg(p), 0) != 0) QMV_player_cmd(PLYR_THUMB_WAIT_VOUT, mw_arg(p), 0);
  if (QMV_player_cmd(PLYR_THUMB_STATE, mw_arg(p), 0) != PLYR_THUMB_STATE_MULTI) return 0;
  // Zero filling leaves the crop fields at 0 when no crop is given.
  plyr_thumb_add_t a{};
  a.number = number;
  a.mode = mode;
  wstr_ncpy(a.name, name, 63);
  a.user = user;
  a.stream_a = a.stream_b = a.stream_id = uint32_t(app_util_handles.fio_stream);
  a.format = uint32_t(fmt);
  a.media = uint32_t(media);
  a.aspect = aspect;
  // The source is sampled at this moment, so it must be set before the file is added.
  // app_pback_advthm_shift_rows clears it again when it completes a column.
  a.source = uint8_t(app_pback_get_thumb_source());
  if (crop != nullptr) {
    a.crop_x = crop[0];
    a.crop_y = crop[1];
    a.crop_w = crop[2];
    a.crop_h = crop[3];
  }
  return QMV_player_cmd(PLYR_THUMB_ADD_FILE, mw_arg(p), mw_arg_of(&a));
}

// ---- mosaic ----

constexpr int32_t kMosaicX = 2188, kMosaicW = 1125, kMosaicH = 2000;
// Covers exactly the five by five pieces: 5 * 1125 = 5625 wide and 5 * 2000 = 10000 high, so the
// whole picture can replace them in place.
constexpr ADVTHM_RECT kFullView = {2188, 0, 5625, 10000};
// Also the index of the whole picture, which follows pieces 0 to 24 in the cell, crop and
// thumbnail numbering.
constexpr uint32_t kPieces = 25;

// The scattered start of mosaic piece i (around and over the screen).
ADVTHM_RECT mosaic_start(uint32_t i);

// Key frame k of three messages converging on target from start, as the
// intro: m = 4k + 1, 3k + 22 and 2k + 37 of 45.
ADVTHM_RECT converge(const ADVTHM_RECT& start, const ADVTHM_RECT& target, uint32_t msg, int32_t k) {
  // The messages run through 1, 5, 9, 13, 17, then 22 to 34 in threes, then 37 to 45 in twos, so
  // the motion slows down as it arrives. The last frame lands exactly because scattered makes each
  // distance a multiple of 45.
  const int32_t m = msg == 0 ? 4 * k + 1 : msg == 1 ? 3 * k + 22 : 2 * k + 37;
  return {start.x - m * ((start.x - target.x) / 45), start.y - m * ((start.y - target.y) / 45),
          start.w - m * ((start.w - target.w) / 45), start.h - m * ((start.h - target.h) / 45)};
}

// ---- carousel ----

constexpr uint32_t kRing = 7;
constexpr uint32_t kCenter = 3;

// Places 0 to 6 run along the row of covers and place 7 is the full view; anything higher gives an
// empty rectangle.
ADVTHM_RECT carousel(uint32_t p) {
  return p < 8 ? ADVTHM_RECT{g_carousel[0][p], g_carousel[1][p], g_carousel[2][p], g_carousel[3][p]}
               : ADVTHM_RECT{0, 0, 0, 0};
}

// Nearer the centre cover, higher (5 at the centre).
uint8_t cover_layer(uint32_t place) {
  // Gives 5 for place 3, 4 for places 2 and 4, 3 for 1 and 5, and 2 for 0 and 6: one more than
  // redraw uses on the same places. The subtraction is ordered so that the unsigned distance
  // cannot wrap.
  const uint32_t d = place > kCenter ? place - kCenter : kCenter - place;
  return uint8_t(d >= 5 ? 0 : 5 - d);
}

// The redraw of the covers: slots 0..4 on places 1..5 (layers 2, 3, 4, 3,
// 2), the slot beside them on place 6 (layer 1) and, in the modes with a
// full view, slot 5 on the whole screen; one key frame.
int redraw(uint32_t mode, const char* fn, uint32_t highlight = 0xff) {
  static const uint8_t kLayers[5] = {2, 3, 4, 3, 2};
  for (uint32_t s = 0; s < 5; ++s) set_key(g_layout.slot[s].key[0], carousel(s + 1), kLayers[s]);
  // The slot order must match what app_pback_advthm_carousel_add built: with entering 0 the outer
  // cover is in slot 5, otherwise it is in slot 6 and slot 5 holds the full view. The full view
  // lies under the covers in mode 1 and above them in the other nonzero modes.
  if (mode == 0) {
    set_key(g_layout.slot[5].key[0], carousel(6), 1);
    g_layout.head.count = 6;
  } else {
    set_key(g_layout.slot[6].key[0], carousel(6), 1);
    set_key(g_layout.slot[5].key[0], carousel(7), mode == 1 ? 0 : 15);
    g_layout.head.count = 7;
  }
  // This has to follow the set_key calls, which clear the highlight. The default 0xff names no
  // slot.
  if (highlight < PLYR_THUMB_SLOTS) {
    g_layout.slot[highlight].key[0].highlight = 1;
    g_layout.slot[highlight].time = 1;
  }
  g_layout.head.keys = 1;
  g_layout.head.flag = 0;
  return send_layout(fn) < 0 ? -1 : 0;
}

}  // namespace

extern "C" {

// k is row * 10 + column: 14 is row 1, column 4, at x 3835 and y 2962. Numbers from 30 up give an
// empty rectangle.
ADVTHM_RECT app_pback_advthm_grid(uint32_t k) {
  if (k >= 30) return {0, 0, 0, 0};
  return {kColX[k % 10], kRowY[k / 10], kCellW, kCellH};
}

// Points at the live record, so its contents change with later calls.
const ADVTHM_LAYOUT* app_pback_advthm_layout(void) { return &g_layout; }

int app_pback_advthm_set_head(uint32_t column) {
  g_head = uint8_t(column % ADVTHM_COLS);
  return 0;
}

int app_pback_advthm_shift(void) {
  all_on_grid(1);
  g_layout.head.count = PLYR_THUMB_SLOTS;
  g_layout.head.keys = 1;
  g_layout.head.flag = 0;
  return send_layout("app_pback_advthm_shift") < 0 ? -1 : 0;
}

// Moves the grid by one column, but is called once per row in the order 0, 1, 2. The first two
// calls just store the entering thumbnail and give 0; the call for row 2 shifts the slots of the
// three rows and, when animated, sends the message.
int app_pback_advthm_shift_rows(uint32_t animate, uint32_t steps, uint32_t thumb, uint32_t row, uint32_t direction) {
  if (row >= ADVTHM_ROWS) return -1;
  g_entering[row] = thumb;
  if (row < 2) return 0;
  // A completed column adds one slot per row, up to the full slot count.
  const uint32_t more = uint32_t(g_layout.head.count) + 3;
  g_layout.head.count = uint8_t(more > uint32_t{PLYR_THUMB_SLOTS} ? uint32_t{PLYR_THUMB_SLOTS} : more);
  const bool right = direction == 1;
  app_pback_clear_thumb_source();
  for (uint32_t r = 0; r < ADVTHM_ROWS; ++r) {
    plyr_thumb_slot_t* s = &g_layout.slot[r * ADVTHM_ROW_SLOTS];
    if (right) {
      // Copies from the high end down so that no slot is overwritten before it is read. Slot 8
      // receives the cell that leaves on the right.
      for (int32_t i = 7; i >= 0; --i) s[i + 1] = s[i];
      s[0].thumb = g_entering[r];
      s[0].time = 0;
      s[0].flag = 0;
    } else {
      // The first slot is saved before the others move down and then goes to slot 8, as the cell
      // leaving on the left. Slot 7 becomes the entering cell.
      const plyr_thumb_slot_t first = s[0];
      for (uint32_t i = 0; i < 8; ++i) s[i] = s[i + 1];
      s[8] = first;
      s[7].thumb = g_entering[r];
      s[7].time = 0;
      s[7].flag = 0;
    }
  }
  const uint32_t n = steps > PLYR_THUMB_KEYS ? PLYR_THUMB_KEYS : steps;
  // Without animation just the slot contents change and nothing is sent;
  // app_pback_advthm_build_page relies on this to fill its eight columns silently.
  if (animate == 0 || n == 0) return 0;
  for (uint32_t r = 0; r < ADVTHM_ROWS; ++r)
    for (uint32_t s = 0; s < ADVTHM_ROW_SLOTS; ++s) {
      // A rightward move comes from column s and a leftward one from s + 2. For slot 8 moving left
      // that would be column 10, which the grid numbering takes as column 0 of the next row, hence
      // the separate case below.
      ADVTHM_RECT target = place(r, s + 1), source = place(r, right ? s : s + 2);
      if (!right && s == 8) {
        // Slot 8 took slot 0: it leaves the screen from column 1 to 0.
        target = place(r, 0);
        source = place(r, 1);
      }
      for (uint32_t k = 0; k < n; ++k) {
        // m runs from 1 - n to 0, so the last frame is exactly the target whatever the division
        // loses. From x 136 to 1369 in five steps gives 385, 631, 877, 1123, 1369.
        const int32_t m = int32_t(k + 1) - int32_t(n);
        const ADVTHM_RECT v = {
            target.x + m * ((target.x - source.x) / int32_t(n)), target.y + m * ((target.y - source.y) / int32_t(n)),
            target.w + m * ((target.w - source.w) / int32_t(n)), target.h + m * ((target.h - source.h) / int32_t(n))};
        set_key(g_layout.slot[r * ADVTHM_ROW_SLOTS + s].key[k], v, 0);
      }
    }
  g_layout.head.keys = uint8_t(n);
  g_layout.head.flag = animate == 2 ? 1 : 0;
  return send_layout("app_pback_advthm_shift_rows");
}

// Moves the focus to slot f in three key frames: its cell grows, the others in its row head for
// their grid places, and a previously focused row shrinks back. 0xfe forgets the focus without
// sending. A slot out of range, already focused or in the off-screen ninth position changes
// nothing and gives 0.
int app_pback_advthm_shift_pipe(uint32_t f) {
  if (f == 0xfe) {
    g_focus = ADVTHM_NO_FOCUS;
    return 0;
  }
  if (f >= PLYR_THUMB_SLOTS || f == g_focus || f % 9 == 8) return 0;
  // Without a focus the third key frames may hold places from another animation, so they are put
  // on the grid before towards starts from them.
  if (g_focus == ADVTHM_NO_FOCUS) all_on_grid(3);
  g_layout.head.count = PLYR_THUMB_SLOTS;
  g_layout.head.keys = 3;
  g_layout.head.flag = 1;
  // The first index is the distance from the focus, the second the key frame. The shrink table is
  // one layer lower throughout, which keeps the newly focused row above the old one where they
  // overlap.
  static const uint8_t kGrowLayers[3][3] = {{3, 4, 5}, {2, 3, 4}, {1, 2, 3}};
  static const uint8_t kShrinkLayers[3][3] = {{2, 3, 4}, {1, 2, 3}, {0, 1, 2}};
  static const uint8_t kNone[3] = {0, 0, 0};
  const uint32_t row = f / 9, col = f % 9;
  for (uint32_t c = 0; c < 8; ++c) {
    plyr_thumb_slot_t& s = g_layout.slot[row * 9 + c];
    const uint32_t d = c > col ? c - col : col - c;
    const ADVTHM_RECT grid = place(row, c + 1);
    towards(s, d == 0 ? grown(grid, kGrow) : grid, d < 3 ? kGrowLayers[d] : kNone);
    // Each of the three frames is clamped, not just the last, so the growing cell stays within the
    // limits throughout the move.
    if (d == 0)
      for (plyr_thumb_key_t& k : s.key) clamp_focus(k);
  }
  const uint32_t old = g_focus;
  // Within one row the loop above has already sent the old focus back to its grid place, so this
  // is needed just when the row changes.
  if (old != ADVTHM_NO_FOCUS && old / 9 != row) {
    const uint32_t orow = old / 9, ocol = old % 9;
    for (uint32_t c = 0; c < 8; ++c) {
      const uint32_t d = c > ocol ? c - ocol : ocol - c;
      towards(g_layout.slot[orow * 9 + c], place(orow, c + 1), d < 3 ? kShrinkLayers[d] : kNone);
    }
  }
  const int r = send_layout("app_pback_advthm_shift_pipe");
  // Done after the send because the message needs the shrinking layers. A later focus move between
  // two other rows sends this row's key frames again unchanged, now on layer 0.
  if (old != ADVTHM_NO_FOCUS && old / 9 != row)
    for (uint32_t c = 0; c < 9; ++c)
      for (plyr_thumb_key_t& k : g_layout.slot[(old / 9) * 9 + c].key) k.layer = 0;
  g_focus = uint8_t(f);
  return r < 0 ? -1 : 0;
}

// Draws slot f grown in a single key frame and advances its time by 500 per call, returning to 0
// once past the duration: with 1200 the times are 500, 1000, 0. The stored focus is not touched.
int app_pback_advthm_focus(uint32_t f, uint32_t duration) {
  if (f >= PLYR_THUMB_SLOTS || f % 9 == 8) return 0;
  all_on_grid(3);
  g_layout.head.count = PLYR_THUMB_SLOTS;
  g_layout.head.keys = 1;
  g_layout.head.flag = 0;
  plyr_thumb_slot_t& s = g_layout.slot[f];
  set_key(s.key[0], grown(place(f / 9, f % 9 + 1), kGrow), 5);
  clamp_focus(s.key[0]);
  s.time += 500;
  if (s.time > duration) s.time = 0;
  return send_layout("app_pback_advthm_focus") < 0 ? -1 : 0;
}

// Packs a into bits 30-31, b into 22-29, c into 11-21 and d into 0-10. Nothing is masked, so b
// must be below 256 and c and d below 2048 or they spill into the next field: 1, 2, 3, 4 gives
// 0x40801804.
int app_pback_advthm_set_style(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const int32_t p = thumb_pipe("app_pback_advthm_set_style");
  if (p < 0) return -1;
  return QMV_player_cmd(PLYR_THUMB_LAYOUT_WORD, mw_arg(p), a << 30 | b << 22 | c << 11 | d);
}

int app_pback_advthm_set_pair(uint32_t a, uint32_t b) {
  const int32_t p = thumb_pipe("app_pback_advthm_set_pair");
  if (p < 0) return -1;
  const uint32_t rec[2] = {a, b};
  return QMV_player_cmd(PLYR_THUMB_SET_WORD, mw_arg(p), mw_arg_of(rec));
}

int app_pback_advthm_decode_list(uint32_t count, const uint8_t* numbers) {
  const int32_t p = thumb_pipe("app_pback_advthm_decode_list");
  if (p < 0 || numbers == nullptr) return -1;
  void *l = nullptr, *n = nullptr, *c = nullptr;
  // The blocks are taken in order and the chain stops at the first failure, so the third is never
  // held on the error path and just the first two are given back. After a successful run this
  // function frees none of them.
  if (QMV_player_cmd(PLYR_CMD_GET_MPL, 12, mw_arg_of(&l)) != 0 ||
      QMV_player_cmd(PLYR_CMD_GET_MPL, 72, mw_arg_of(&n)) != 0 ||
      QMV_player_cmd(PLYR_CMD_GET_MPL, 72, mw_arg_of(&c)) != 0) {
    plyr_mpl_free(l);
    plyr_mpl_free(n);
    return -1;
  }
  // The list blocks hold 72 one-byte numbers; anything beyond that is dropped.
  const uint32_t k = count > 72 ? 72 : count;
  std::memset(n, 0, 72);
  std::memset(c, 0, 72);
  std::memcpy(n, numbers, k);
  auto* w = static_cast<uint32_t*>(l);
  w[0] = k;
  w[1] = dram_bus(n);
  w[2] = dram_bus(c);
  QMV_player_cmd(uint32_t(PLYR_THUMB_PRELOAD) | uint32_t(PLYR_CODE_WAIT), mw_arg(p), mw_arg_of(l));
  return 0;
}

// Replaces the shared layout with a caller's. Slots beyond the clamped count keep their earlier
// contents.
int app_pback_advthm_add_motion(const ADVTHM_LAYOUT* rec) {
  if (rec == nullptr) return -1;
  g_layout.head = rec->head;
  const uint32_t n =
      rec->head.count > uint32_t{PLYR_THUMB_SLOTS} ? uint32_t{PLYR_THUMB_SLOTS} : uint32_t{rec->head.count};
  std::memcpy(g_layout.slot, rec->slot, n * sizeof(plyr_thumb_slot_t));
  g_layout.head.count = uint8_t(n);
  return send_layout("app_pback_advthm_add_motion");
}

int app_pback_advthm_remove_thumb(uint32_t number) {
  const int32_t p = thumb_pipe("app_pback_advthm_remove_thumb");
  if (p < 0) return -1;
  return QMV_player_cmd(PLYR_THUMB_CLEAR_DECODED, mw_arg(p), number);
}

int app_pback_advthm_reset(void) {
  // The slots are cleared first because the loop needs the count that the next line wipes. Slots
  // beyond that count are not touched.
  for (uint32_t s = 0; s < g_layout.head.count && s < PLYR_THUMB_SLOTS; ++s) g_layout.slot[s] = plyr_thumb_slot_t{};
  g_layout.head = plyr_thumb_req_t{};
  return app_pback_advthm_remove_thumb(0xffffffffu);
}

// Each array must hold eight values, one per place. A null pointer leaves the table as it was; new
// values show with the next carousel message.
int app_pback_advthm_set_carousel(const int32_t* x, const int32_t* y, const int32_t* w, const int32_t* h) {
  if (!x || !y || !w || !h) return -1;
  std::memcpy(g_carousel[0], x, sizeof g_carousel[0]);
  std::memcpy(g_carousel[1], y, sizeof g_carousel[1]);
  std::memcpy(g_carousel[2], w, sizeof g_carousel[2]);
  std::memcpy(g_carousel[3], h, sizeof g_carousel[3]);
  return 0;
}

int app_pback_advthm_add_file(const char16_t* name, uint32_t mode, uint32_t number, uint32_t user, uint32_t aspect) {
  return add_block(name, mode, number, user, aspect, nullptr);
}

// Puts a file into a page entry, using the entry index as the requested thumbnail number and
// storing the number the player gives back. A null or empty name makes a blank entry that is in
// use and returns 0xff.
int app_pback_advthm_page_file_insert(const char16_t* name, uint32_t mode, uint32_t user, uint32_t entry) {
  PageEntry* e = entry_at(entry);
  if (e == nullptr) return -1;
  // The thumbnail of an occupied entry is removed from the player before its record is cleared,
  // since the number is known from that record alone.
  if (e->in_use) {
    if (e->thumb != 0xff) app_pback_advthm_remove_thumb(e->thumb);
    *e = PageEntry{};
  }
  if (name == nullptr || name[0] == 0) {
    e->thumb = 0xff;
    e->queued = 1;
    e->in_use = 1;
    return 0xff;
  }
  const int n = app_pback_advthm_add_file(name, mode, entry, user, 0);
  if (n < 0) {
    app_dbg_printf(APP_DBG_ERR, "app_pback_advthm_page_file_insert(): add file error");
    return -1;
  }
  e->thumb = uint8_t(n);
  wstr_ncpy(e->name, name, 63);
  e->user = user;
  e->queued = 0;
  e->in_use = 1;
  return n;
}

// Requests decoding for at most nine waiting entries and returns how many it took. Callers repeat
// it until it gives 0: twenty waiting entries go as 9, 9, 2.
int app_pback_advthm_decode_queued(void) {
  uint8_t list[9];
  uint32_t n = 0;
  for (PageEntry& e : g_page) {
    if (n >= 9) break;
    if (!e.in_use || e.queued || e.thumb == 0xff) continue;
    e.queued = 1;
    list[n++] = e.thumb;
  }
  if (n) app_pback_advthm_decode_list(n, list);
  return int(n);
}

int app_pback_advthm_remove(uint32_t entry) {
  PageEntry* e = entry_at(entry);
  if (e == nullptr) return -1;
  if (e->in_use && e->thumb != 0xff) app_pback_advthm_remove_thumb(e->thumb);
  *e = PageEntry{};
  return 0;
}

int app_pback_advthm_reset_all(void) {
  for (PageEntry& e : g_page) e = PageEntry{};
  return app_pback_advthm_reset();
}

uint32_t app_pback_advthm_head(void) { return g_head; }

int app_pback_advthm_build_page(void) {
  // Columns enter from the left, last one first, so after eight pushes the head column is in slot
  // 0 and the column seven further on is in slot 7.
  for (int32_t c = 7; c >= 0; --c) {
    const uint32_t col = (g_head + uint32_t(c)) % ADVTHM_COLS;
    for (uint32_t r = 0; r < ADVTHM_ROWS; ++r) {
      PageEntry& e = g_page[r * ADVTHM_COLS + col];
      e.queued = 1;
      app_pback_advthm_shift_rows(0, 0, e.in_use ? e.thumb : 0xff, r, 1);
    }
  }
  // The intro: three messages of five key frames converging on the grid,
  // m = 4k + 1, 3k + 22 and 2k + 37 of 45.
  g_layout.head.count = PLYR_THUMB_SLOTS;
  g_layout.head.keys = PLYR_THUMB_KEYS;
  g_layout.head.flag = 1;
  for (uint32_t msg = 0; msg < 3; ++msg) {
    for (uint32_t s = 0; s < PLYR_THUMB_SLOTS; ++s) {
      // Slot 9 is row 1, column 1, grid number 11; the same number selects both its target and its
      // start.
      const ADVTHM_RECT grid = place(s / 9, s % 9 + 1), start = start_of((s / 9) * 10 + s % 9 + 1);
      for (int32_t k = 0; k < int32_t(PLYR_THUMB_KEYS); ++k) {
        const int32_t m = msg == 0 ? 4 * k + 1 : msg == 1 ? 3 * k + 22 : 2 * k + 37;
        const ADVTHM_RECT v = {start.x - m * ((start.x - grid.x) / 45), start.y - m * ((start.y - grid.y) / 45),
                               start.w - m * ((start.w - grid.w) / 45), start.h - m * ((start.h - grid.h) / 45)};
        set_key(g_layout.slot[s].key[k], v, uint8_t(s % 5));
      }
    }
    // The next message reuses the same key frames, so each one has to be sent before the following
    // one is computed.
    send_layout("app_pback_advthm_build_page");
  }
  // The intro leaves the cells spread over layers 0 to 4; this puts them on the grid on layer 0.
  app_pback_advthm_shift();
  return int(g_head);
}

namespace {

int slide(bool next, uint32_t mode, uint32_t steps) {
  // The page shows eight columns from the head. From head 0, next brings in column 8 and shows 1
  // to 8, while the other direction brings in the column before the head, adding 23 being one step
  // back in a ring of 24.
  const uint32_t col = next ? (g_head + 8) % ADVTHM_COLS : (g_head + 23) % ADVTHM_COLS;
  g_head = uint8_t(next ? (g_head + 1) % ADVTHM_COLS : col);
  const uint32_t animate = mode == 1 ? 2 : 1, dir = next ? 2 : 1;
  for (uint32_t r = 0; r < ADVTHM_ROWS; ++r) {
    PageEntry& e = g_page[r * ADVTHM_COLS + col];
    e.queued = 1;
    const uint32_t t = e.in_use ? e.thumb : 0xff;
    int res = app_pback_advthm_shift_rows(animate, steps, t, r, dir);
    for (int i = 0; r == 2 && res == -1 && i < 100; ++i) {
      dly_tsk(10);
      res = app_pback_advthm_shift_rows(animate, steps, t, r, dir);
    }
    if (r == 2 && res == -1) app_dbg_printf(APP_DBG_ERR, "app_pback_advthm_page_slide_pre() failed");
  }
  // The slots now hold other thumbnails and five-frame paths, so the focus is forgotten and the
  // next focus move starts again from the grid.
  app_pback_advthm_shift_pipe(0xfe);
  return int(g_head);
}

}  // namespace

int app_pback_advthm_page_slide_next(uint32_t mode, uint32_t steps) { return slide(true, mode, steps); }
int app_pback_advthm_page_slide_pre(uint32_t mode, uint32_t steps) { return slide(false, mode, steps); }

int app_pback_advthm_add_mosaic(const char16_t* name, uint32_t mode, uint32_t first, uint32_t user) {
  // The picture the thumbnail player shows for the thumbnail source: the
  // crops are in its pixels.
  uint32_t pw = 0, ph = 0;
  if (app_pback_get_picture_size(name, app_pback_get_thumb_source(), &pw, &ph) != 0) {
    app_dbg_printf(APP_DBG_ERR, "app_pback_advthm_add_mosaic(): no picture size");
    return -1;
  }
  // The pieces are cut from the centred square. For 1920 by 1080 the side is 216 and ox is 420, so
  // piece 7 is cut at (852, 216). The whole view uses 5 * side rather than the short edge, so it
  // matches the pieces even when the edge is not a multiple of five.
  const uint32_t small = pw < ph ? pw : ph, side = small / 5;
  const uint32_t ox = pw > ph ? (pw - ph) / 2 : 0;
  const uint32_t oy = ph > pw ? (ph - pw) / 2 : 0;
  for (uint32_t i = 0; i <= kPieces; ++i) {
    const bool whole = i == kPieces;
    const uint16_t crop[4] = {uint16_t(ox + (whole ? 0 : side * (i % 5))), uint16_t(oy + (whole ? 0 : side * (i / 5))),
                              uint16_t(whole ? 5 * side : side), uint16_t(whole ? 5 * side : side)};
    if (add_block(name, mode, first + i, user, 1000, crop) < 0) return -1;
  }
  return 0;
}

}  // extern "C"

namespace {
// The raw start ranges from -1125 to 10124 in x and from -2000 to 9999 in y, so a piece may begin
// as much as one cell outside the screen.
ADVTHM_RECT mosaic_start(uint32_t i) {
  return scattered(app_pback_advthm_mosaic_cell(i), -1125 + int32_t((i * 4463u) % 11250u),
                   -2000 + int32_t((i * 2711u) % 12000u));
}
}  // namespace

extern "C" {

ADVTHM_RECT app_pback_advthm_mosaic_cell(uint32_t i) {
  if (i == kPieces) return kFullView;
  if (i > kPieces) return {0, 0, 0, 0};
  return {kMosaicX + kMosaicW * int32_t(i % 5), kMosaicH * int32_t(i / 5), kMosaicW, kMosaicH};
}

int app_pback_advthm_mosaic_page(const char16_t* name, uint32_t mode) {
  const uint32_t first = app_pback_get_mosaic_base();
  if (app_pback_advthm_add_mosaic(name, mode, first, 0) != 0) return -1;
  uint8_t list[kPieces + 1];
  // The decode list holds bytes, so the base must be at most 230 for the 26 numbers to fit.
  for (uint32_t i = 0; i <= kPieces; ++i) list[i] = uint8_t(first + i);
  app_pback_advthm_decode_list(kPieces + 1, list);
  g_layout.head.count = uint8_t(kPieces);
  g_layout.head.keys = PLYR_THUMB_KEYS;
  g_layout.head.flag = 1;
  for (uint32_t i = 0; i < kPieces; ++i) {
    g_layout.slot[i] = plyr_thumb_slot_t{};
    g_layout.slot[i].thumb = first + i;
  }
  for (uint32_t msg = 0; msg < 3; ++msg) {
    for (uint32_t i = 0; i < kPieces; ++i)
      for (int32_t k = 0; k < int32_t(PLYR_THUMB_KEYS); ++k)
        set_key(g_layout.slot[i].key[k], converge(mosaic_start(i), app_pback_advthm_mosaic_cell(i), msg, k),
                uint8_t(i % 3));
    if (send_layout("app_pback_advthm_mosaic_page") < 0) return -1;
  }
  // Once the pieces have met, a single slot with the whole picture takes their place on the same
  // area.
  g_layout.head.count = 1;
  g_layout.head.keys = 1;
  g_layout.head.flag = 0;
  g_layout.slot[0] = plyr_thumb_slot_t{};
  g_layout.slot[0].thumb = first + kPieces;
  set_key(g_layout.slot[0].key[0], kFullView, 0);
  g_layout.slot[0].key[0].highlight = 1;
  return send_layout("app_pback_advthm_mosaic_page") < 0 ? -1 : 0;
}

ADVTHM_RECT app_pback_advthm_carousel_place(uint32_t p) { return carousel(p); }

// With entry 0xff the ring turns by one cover and the move is animated. With an entry below 7 the
// head returns to 0 and the slots are prepared without sending, for filling the ring before
// app_pback_advthm_update draws it.
int app_pback_advthm_carousel_add(const char16_t* name, uint32_t mode, uint32_t direction, uint32_t entering,
                                  uint32_t entry) {
  uint32_t e = 0;
  if (entry == 0xff) {
    if (direction == 1) {
      // The new file replaces the ring entry that comes into view. From head 0, direction 1 fills
      // entry 6 and makes it the head, in slot 0; the other direction fills entry 5 and makes 1
      // the head, so entry 5 falls in slot 4.
      e = (g_head + 6) % kRing;
      g_head = uint8_t((g_head + kRing - 1) % kRing);
    } else {
      e = (g_head + 5) % kRing;
      g_head = uint8_t((g_head + 1) % kRing);
    }
  } else {
    if (entry >= kRing) return -1;
    g_head = 0;
    e = entry;
  }
  const int n = app_pback_advthm_page_file_insert(name, mode, 0, e);
  if (n < 0) return -1;
  while (app_pback_advthm_decode_queued() > 0) {
  }
  plyr_thumb_slot_t* s = g_layout.slot;
  const bool right = direction == 1;
  if (right) {
    for (int32_t i = 4; i >= 0; --i) s[i + 1] = s[i];
    s[0] = plyr_thumb_slot_t{};
    s[0].thumb = uint32_t(n);
  } else {
    const plyr_thumb_slot_t old = s[0];
    for (uint32_t i = 0; i < 5; ++i) s[i] = s[i + 1];
    s[5] = old;
    s[4] = plyr_thumb_slot_t{};
    s[4].thumb = uint32_t(n);
  }
  uint32_t count = uint32_t(g_layout.head.count) + 1;
  if (entering == 0) {
    if (count > 6) count = 6;
  } else {
    if (g_layout.head.count == 5) count = 6;
    if (count > 7) count = 7;
    // The outgoing cover moves to slot 6 before slot 5 is overwritten with a copy of slot 2, the
    // centre cover, which becomes the full view.
    s[6] = s[5];
    s[5] = s[2];
  }
  g_layout.head.count = uint8_t(count);
  // Each cover moves from its neighbouring place to its own in fifths:
  // slots 0..4 to places 1..5; the slot beside them to place 6 (in the
  // leftward move the cover that went round leaves from place 1 to 0);
  // the full view stays on place 7.
  for (uint32_t i = 0; i < count && i < 7; ++i) {
    uint32_t place = i + 1, from = right ? i : i + 2;
    bool full = false;
    if (i == 5 && entering != 0) {
      place = from = 7;
      full = true;
    } else if (i >= 5) {
      place = 6;
      from = right ? 5 : 7;
      if (!right) {
        place = 0;
        from = 1;
      }
    }
    const ADVTHM_RECT to = carousel(place), nb = carousel(from);
    const uint8_t layer = full ? (entering == 1 ? 0 : 15) : cover_layer(place);
    for (int32_t k = 0; k < int32_t(PLYR_THUMB_KEYS); ++k) {
      // k - 4 runs from -4 to 0, so the last frame is exactly the place. A cover going from place
      // 0 to 1 widens through 1780, 1890, 2000, 2110 to 2220.
      const ADVTHM_RECT v = {to.x + (k - 4) * ((to.x - nb.x) / 5), to.y + (k - 4) * ((to.y - nb.y) / 5),
                             to.w + (k - 4) * ((to.w - nb.w) / 5), to.h + (k - 4) * ((to.h - nb.h) / 5)};
      set_key(s[i].key[k], v, layer);
    }
  }
  if (entry == 0xff) {
    g_layout.head.keys = PLYR_THUMB_KEYS;
    g_layout.head.flag = 1;
    if (send_layout("app_pback_advthm_carousel_add") < 0) return -1;
  }
  return n;
}

int app_pback_advthm_update(uint32_t mode) {
  if (thumb_pipe("app_pback_advthm_update") < 0) return -1;
  return redraw(mode, "app_pback_advthm_update");
}

int app_pback_advthm_update_fullview(uint32_t slot, uint32_t mode) {
  if (slot >= PLYR_THUMB_SLOTS) return -1;
  if (thumb_pipe("app_pback_advthm_update_fullview") < 0) return -1;
  return redraw(mode, "app_pback_advthm_update_fullview", slot);
}

// Reloads the cover `offset` places from the head and sets its slot's time. Slot and ring entry
// correspond because slot 0 shows the head entry. A blank or unused entry gives -1.
int app_pback_advthm_update_time(uint32_t time, uint32_t offset, uint32_t direction) {
  if (thumb_pipe("app_pback_advthm_update_time") < 0) return -1;
  if (offset >= kRing) return -1;
  PageEntry& e = g_page[(g_head + offset) % kRing];
  if (!e.in_use || e.thumb == 0xff) return -1;
  // The old thumbnail is removed first because the file is added again under the same number.
  app_pback_advthm_remove_thumb(e.thumb);
  const int n = app_pback_advthm_add_file(e.name, 0, e.thumb, e.user, 0);
  if (n < 0) return -1;
  const uint8_t one = uint8_t(n);
  app_pback_advthm_decode_list(1, &one);
  g_layout.slot[offset].time = time;
  return redraw(direction == 1 ? 1 : 0, "app_pback_advthm_update_time");
}

// Returns the module's own state to its starting values, including the default carousel places.
// Unlike app_pback_advthm_reset_all it sends nothing to the player.
void app_pback_advthm_reset_state(void) {
  for (PageEntry& e : g_page) e = PageEntry{};
  g_layout = ADVTHM_LAYOUT{};
  g_head = 0;
  g_focus = ADVTHM_NO_FOCUS;
  std::memset(g_entering, 0, sizeof g_entering);
  std::memcpy(g_carousel, kCarousel, sizeof g_carousel);
}

}  // extern "C"
