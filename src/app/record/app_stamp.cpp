// Date printing (see the header).
#include "src/app/record/app_stamp.h"

#include <stdio.h>
#include <string.h>

#include "src/app/framework/app_record.h"
#include "src/arch/arch.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/drivers/rtc.h"
#include "src/mwcore/mw_mpl.h"
#include "src/ui/gblend.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_layout.h"
#include "src/base/byteorder.h"

namespace {

// Prints the date and time, debug lines or a logo onto encoded pictures: each item is drawn into a
// blend area, described by one of three records in DRAM, and announced through env.set_blend in a
// configuration that holds the records' bus addresses. g_s carries this state between calls, so
// the callbacks must be set first. The movie stamp also saves its records and configuration, which
// a later APP_STAMP_PIV call replays without drawing. configure switches off each mode whose flag
// a stamp function has set.
constexpr uint32_t kDateString = 13, kTimeString = 14, kSpaceString = 15;
constexpr uint32_t kTimeObject = 131;
constexpr uint32_t kDebugString = 21;  // the debug lines' strings 21-23
constexpr uint32_t kFontHeight = 56, kLineFontHeight = 28;
constexpr uint8_t kTextColour = 0x31, kOutlineColour = 0x36;
constexpr uint32_t kLayouts = 8;

struct Stamp {
  APP_STAMP_ENV env;
  uint8_t* records;  // 3 stamp records in DRAM (the recorder reads them by address)
  uint8_t config[APP_STAMP_CONFIG_BYTES];
  uint8_t saved_config[APP_STAMP_CONFIG_BYTES];
  uint8_t saved_records[3 * APP_STAMP_RECORD_BYTES];
  // Entry i stands for configuration mode i + 1 and is set when a stamp is sent in that mode, so
  // that configure knows what to switch off.
  uint8_t mode_flags[APP_STAMP_MODES];
  char prev_time[16];
  APP_STAMP_DESC desc;
};

Stamp g_s;

// Allocates on first use and then keeps the block. It must succeed before draw_record or a send
// with a count above 0, which compute addresses from g_s.records without a check.
bool records_ready() {
  if (g_s.records) return true;
  void* b = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &b, MW_MPL_NO_RAW, 3 * APP_STAMP_RECORD_BYTES) < 0) return false;
  g_s.records = static_cast<uint8_t*>(b);
  memset(g_s.records, 0, 3 * APP_STAMP_RECORD_BYTES);
  return true;
}

// The configuration of count stamps, records first, first + 1, ...
int send(uint8_t mode, uint8_t count, uint32_t first = 0) {
  uint8_t c[APP_STAMP_CONFIG_BYTES] = {};
  c[0] = mode;
  c[1] = count;
  // The address words start at byte 4 whatever first is: the logo's send(1, 1, 1) puts the address
  // of record 1 into the first slot. A count of 0 leaves the addresses zero and needs no records.
  for (uint32_t i = 0; i < count && first + i < 3; ++i)
    store_le32(c + 4 + 4 * i, dram_bus(g_s.records + (first + i) * APP_STAMP_RECORD_BYTES));
  memcpy(g_s.config, c, sizeof c);
  return g_s.env.set_blend ? g_s.env.set_blend(c) : -1;
}

void set_text(uint32_t id, const char* s) {
  uint16_t u[32];
  uint32_t n = 0;
  for (; s[n] && n < 31; ++n) u[n] = uint8_t(s[n]);
  u[n] = 0;
  GUI_Set_Dynamic_String(0, id, u);
}

void set_size(uint32_t object, uint32_t w, uint32_t h) {
  uint16_t ws[kLayouts], hs[kLayouts];
  for (uint32_t l = 0; l < kLayouts; ++l) {
    ws[l] = uint16_t(w);
    hs[l] = uint16_t(h);
  }
  GUI_Set_Size(object, ws, hs);
}

// Draws the object into the area (p2: the font height of a string, the
// layout of a bitmap) and fills the area's record for a stamp at (x, y).
int draw_record(uint32_t area, uint32_t object, uint32_t p2, uint32_t w, uint32_t h, uint32_t scaled, int32_t x,
                int32_t y) {
  uint32_t planes[3] = {}, geometry[2] = {};
  // The record is cleared after a successful draw, so a failure leaves its former contents.
  const int rc = GUI_Blend_Draw(area, object, p2, w, h, scaled, planes, geometry);
  if (rc < 0) return rc;
  uint8_t* r = g_s.records + area * APP_STAMP_RECORD_BYTES;
  memset(r, 0, APP_STAMP_RECORD_BYTES);
  r[0] = 1;
  store_le16(r + 2, geometry[0]);
  store_le16(r + 4, geometry[0]);
  store_le16(r + 6, geometry[1]);
  store_le32(r + 8, uint32_t(x));
  store_le32(r + 12, uint32_t(y));
  store_le32(r + 16, planes[0]);
  store_le32(r + 20, planes[1]);
  store_le32(r + 24, planes[2]);
  return 0;
}

// Places a stamp text object (in the stamp colours unless plain), draws it
// into the area and fills the record.
int draw(uint32_t area, uint32_t object, uint32_t string, int32_t x, int32_t y, const APP_STAMP_DESC& d,
         bool plain = false) {
  if (!plain) GUI_Set_Color(object, kTextColour, kOutlineColour);
  GUI_Set_String(object, string);
  // The object gets the unscaled text size; draw_w and draw_h below carry the size after the
  // factor.
  set_size(object, d.obj_w, d.obj_h);
  return draw_record(area, object, d.font_h, d.draw_w, d.draw_h, d.valid, x, y);
}

int configure(const GB_AREA_CFG* table, bool areas) {
  int rc = 0;
  for (uint32_t i = 0; i < APP_STAMP_MODES; ++i) {
    if (!g_s.mode_flags[i]) continue;
    printk("config_info.mode = %d", int(i + 1));
    rc = send(uint8_t(i + 1), 0);
    g_s.mode_flags[i] = 0;
  }
  // An empty prev_time forces the next stamp to draw the time again, even within the same second.
  g_s.prev_time[0] = 0;
  if (!areas) return rc;
  return GUI_Blend_Config(GB_AREAS, table);
}

}  // namespace

void app_stamp_set_env(const APP_STAMP_ENV* env) {
  if (env) g_s.env = *env;
}

int app_stamp_str_dimension(int type, APP_STAMP_DESC* d, uint32_t string_id, int font_height) {
  app_dbg_printf(APP_DBG_STAMP, "app_stamp_str_dimension(type=%d)", type);
  if (!d) return -1;
  uint32_t w = 0, h = 0;
  // These checks and the string width check below come before the first write to d, so a failure
  // leaves the descriptor as it was.
  if (!g_s.env.encode_size || g_s.env.encode_size(type, &w, &h) < 0 || w == 0 || h == 0) return -1;
  app_dbg_printf(APP_DBG_STAMP, "encode_w=%d, encode_h=%d", int(w), int(h));
  const uint32_t fh = font_height > 0 ? uint32_t(font_height) : kFontHeight;
  const int t = GUI_Get_String_Width(string_id, fh);
  if (t < 0) return -1;
  d->enc_w = w;
  d->enc_h = h;
  d->font_h = fh;
  d->obj_w = uint32_t(t) + 6;
  d->obj_h = fh;
  d->margin_v = h / 15;
  // A width below 848 takes the vertical margin for both directions: 640 x 480 gives 32 and 32,
  // while 1280 x 720 gives 85 across and 48 down.
  d->margin_h = w < 848 ? d->margin_v : w / 15;
  switch (w) {
    case 640: d->factor = 0.5f; break;
    case 1280: d->factor = 0.7f; break;
    case 1920: d->factor = 0.9f; break;
    case 2048: d->factor = 1.0f; break;
    case 2592: d->factor = 1.285f; break;
    case 4608: d->factor = 1.6f; break;
    default: break;  // the factor the descriptor held
  }
  // The scaled sizes are truncated and then placed against the bottom right margins: at 1280 x 720
  // the 56 rows become 39, so y is 720 - 48 - 39 = 633.
  d->draw_w = uint32_t(float(t) * d->factor);
  d->draw_h = uint32_t(float(fh) * d->factor);
  d->x = int32_t(w) - int32_t(d->margin_h) - int32_t(d->draw_w);
  d->y = int32_t(h) - int32_t(d->margin_v) - int32_t(d->draw_h);
  d->valid = 1;
  app_dbg_printf(APP_DBG_STAMP, "x=%d, y=%d, draw_w=%d, draw_h=%d", int(d->x), int(d->y), int(d->draw_w),
                 int(d->draw_h));
  return 0;
}

int app_stamp_date_time(int type) {
  app_dbg_printf(APP_DBG_STAMP, "app_stamp_date_time(%d)", type);
  TM tm{};
  sys_get_time(&tm);
  char date[24], time[16];
  // The clock counts months from 0: the stamp prints 01-12.
  snprintf(date, sizeof date, "%04d/%02d/%02d", int(tm.tm_year), int(tm.tm_mon + 1), int(tm.tm_mday));
  snprintf(time, sizeof time, "%02d:%02d:%02d", int(tm.tm_hour), int(tm.tm_min), int(tm.tm_sec));
  // The strings are refreshed before the print setting is looked at, so they are current even when
  // no stamp is made.
  set_text(kDateString, date);
  set_text(kTimeString, time);
  set_text(kSpaceString, " ");
  if (!g_s.env.date_print || g_s.env.date_print() != APP_STAMP_DATE_ON) return 0;
  if (!records_ready()) return -1;
  if (type == APP_STAMP_PIV) {
    // Byte 1 is the stamp count of the saved movie configuration; 0 means there is no movie stamp
    // to replay, which is not an error.
    if (g_s.saved_config[1] == 0) return 0;
    memcpy(g_s.records, g_s.saved_records, sizeof g_s.saved_records);
    g_s.mode_flags[2] = 1;
    return send(3, g_s.saved_config[1]);
  }
  APP_STAMP_DESC& d = g_s.desc;
  app_dbg_printf(APP_DBG_STAMP, "app_stamp_get_date()");
  if (app_stamp_str_dimension(type, &d, kDateString, 0) < 0) return -1;
  // The date sits one drawn line above the time: 633 - 39 = 594 for a 1280 x 720 photo. Movies
  // 1280 or 1920 wide use the fixed places below instead.
  int32_t x = d.x, y = d.y - int32_t(d.draw_h);
  if (type == APP_STAMP_MOVIE && d.enc_w == 1280) x = 928, y = 588;
  if (type == APP_STAMP_MOVIE && d.enc_w == 1920) x = 1436, y = 896;
  if (draw(0, GUI_OBJ_DATE_STAMP, kDateString, x, y, d) < 0) return -1;
  // While the text is unchanged, record 1 keeps describing the earlier drawing. prev_time is
  // updated after a successful draw, so a failed one is tried again.
  if (strcmp(time, g_s.prev_time) != 0) {
    app_dbg_printf(APP_DBG_STAMP, "app_stamp_get_time_1()");
    if (app_stamp_str_dimension(type, &d, kTimeString, 0) < 0) return -1;
    x = d.x;
    y = d.y;
    if (type == APP_STAMP_MOVIE && d.enc_w == 1280) x = 928, y = 636;
    if (type == APP_STAMP_MOVIE && d.enc_w == 1920) x = 1436, y = 952;
    if (draw(1, kTimeObject, kTimeString, x, y, d) < 0) return -1;
    snprintf(g_s.prev_time, sizeof g_s.prev_time, "%s", time);
  }
  if (type == APP_STAMP_MOVIE) {
    g_s.mode_flags[0] = 1;
    const int rc = send(1, 2);
    // The copies follow send because send is what fills g_s.config.
    memcpy(g_s.saved_records, g_s.records, sizeof g_s.saved_records);
    memcpy(g_s.saved_config, g_s.config, sizeof g_s.saved_config);
    return rc;
  }
  if (type == APP_STAMP_PHOTO) {
    g_s.mode_flags[3] = 1;
    return send(4, 2);
  }
  return 0;
}

int app_stamp_debug(int type) {
  app_dbg_printf(APP_DBG_STAMP, "app_stamp_debug(%d)", type);
  if (gsSysStatus.stamp_text_on == 0) return -1;
  if (!records_ready()) return -1;
  for (uint32_t i = 0; i < 3; ++i) set_text(kDebugString + i, "WWWWWGGGGG");
  APP_STAMP_DESC& d = g_s.desc;
  // The movie configuration has two areas: the first two lines are drawn
  // (two and one line above the stamp's bottom line), the third has no area
  // and is left out. The stamps' 56-row font holds digits, '/' and ':' only:
  // the letters are measured and drawn in the 28-row font of the free text
  // lines.
  constexpr uint32_t kLines = 2;
  for (uint32_t i = 0; i < kLines; ++i) {
    if (app_stamp_str_dimension(type, &d, kDebugString + i, kLineFontHeight) < 0) return -1;
    // For a 1920 x 1080 picture the 28 rows become 25 and d.y is 983, so the lines start at 933
    // and 958.
    const int32_t y = d.y - int32_t(2 - i) * int32_t(d.draw_h);
    if (draw(i, GUI_OBJ_TEXT_LINE0 + i, kDebugString + i, d.x, y, d, true) < 0) return -1;
  }
  g_s.mode_flags[0] = 1;
  return send(1, kLines);
}

int app_stamp_logo(void) {
  app_dbg_printf(APP_DBG_STAMP, "app_stamp_logo()");
  if (gsSysStatus.stamp_bitmap_on == 0) return -1;
  if (!records_ready()) return -1;
  set_size(GUI_OBJ_LOGO_STAMP, 128, 64);
  // Area 1 is also the time's area, so the logo replaces record 1; record 0 stays as it is and is
  // left out of the configuration.
  if (draw_record(1, GUI_OBJ_LOGO_STAMP, 0, 128, 64, 1, 55, 20) < 0) return -1;
  g_s.mode_flags[0] = 1;
  return send(1, 1, 1);
}

int app_gblend_config_video(void) {
  app_dbg_printf(APP_DBG_STAMP, "app_gblend_config_video()");
  GB_AREA_CFG t[GB_AREAS] = {};
  for (GB_AREA_CFG& e : t) e = GB_AREA_CFG{0, 0xff, 0, 0, 0};
  // Areas 0 and 1 are the ones the stamp functions draw into, so just these two get a size of
  // their own.
  t[0].size = 147456;
  t[1].size = 98304;
  return configure(t, true);
}

int app_gblend_config_photo(void) {
  app_dbg_printf(APP_DBG_STAMP, "app_gblend_config_photo()");
  GB_AREA_CFG t[GB_AREAS] = {};
  for (GB_AREA_CFG& e : t) e = GB_AREA_CFG{0, 0xff, 0, 1, 0};
  t[0].size = 331776;
  t[1].size = 239616;
  return configure(t, true);
}

// Switches off the flagged modes and forgets the last time text, but leaves the area table alone.
int app_gblend_clear(void) { return configure(nullptr, false); }

const uint8_t* app_stamp_record(int i) {
  if (i < 0 || i > 2 || !g_s.records) return nullptr;
  return g_s.records + i * APP_STAMP_RECORD_BYTES;
}

// The callbacks are cleared too: until app_stamp_set_env is called again, app_stamp_date_time just
// refreshes the strings and returns 0, and send returns -1.
void app_stamp_reset(void) { memset(&g_s, 0, sizeof g_s); }
