// The device layer's video-output control (see the header).
#include "src/app/hxc/hxc_vout.h"

#include "kernel.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/input/hxc_button.h"
#include "src/app/input/touch.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_usb_cmd.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/base/app_log.h"
#include "src/img/manager/app_img.h"
#include "src/devices/lcd_dev.h"
#include "src/devices/lcd_panel.h"
#include "src/drivers/gpio.h"
#include "src/mwcore/mw_registry.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_palette.h"

// Routes the camera's picture to the LCD, a TV or an HDMI sink by building display-module commands
// from shared state. Choosing a device writes the routing into gsSysStatus (fchan_dev, dchan_dev,
// aspect ratio) and then re-applies the mode. HXC_Vout_Change_Display passes the wanted mode to
// the per-channel functions, which adapt it to the attached device and send it through
// QMV_display_cmd. The mode ids come from gsVoutMode, so HXC_Vout_Set_Vout_Support has to fill
// that set before a mode is chosen. LCD rotation is kept apart in g_rot, which the touch panel
// also consults through a callback.
HXC_VOUT_MODES gsVoutMode;

namespace {

const hxc_vout_hooks_t* g_hooks = nullptr;

// The recording's video configuration n set again for the new output.
void video_config(int n) {
  if (g_hooks != nullptr && g_hooks->video_config != nullptr) g_hooks->video_config(n);
}

// The stabiliser switched for the new output.
void stabiliser() {
  if (g_hooks != nullptr && g_hooks->stabiliser != nullptr) g_hooks->stabiliser();
}

constexpr int kRotateTimerClass = 3;
constexpr uint32_t kLogicalRotateSwitch = 23;
constexpr uint32_t kPanelPowerReg = 0x2b;

// The rotation record: the video rotation last sent and the OSD/panel flip
// flag, both -1 until the first rotation.
struct Rotation {
  int32_t video;
  int32_t flip;
};
Rotation g_rot = {-1, -1};
int g_device = -1;

// The TV OSD scene descriptors {any device, SD mode, any aspect, any}.
D1_KEY g_tv_scene[4] = {{0xfe, 2, 0, 0xfe}, {0xfe, 5, 0, 0xfe}, {0xfe, 4, 0, 0xfe}, {0xfe, 6, 0, 0xfe}};

// The LCD colour matrix (channel 0).
constexpr uint32_t kLcdMatrix[10] = {0x00ffffff, 0x1ea70400, 0x04001d35, 0x000006ed, 0x00000400,
                                     0x0084057b, 0x7f507f22, 0x00ff0000, 0x00ff0000, 0x00ff0000};

// The LCD panel's start-up registers (register, value).
constexpr uint8_t kLcdInit[][2] = {{0x05, 0x00}, {0x05, 0x7e}, {0x00, 0x05}, {0x04, 0x0b}, {0x07, 0xf1}, {0x03, 0x39},
                                   {0x0d, 0x48}, {0x2b, 0x01}, {0x2b, 0x00}, {0x0f, 0x4b}, {0x11, 0x40}};

// The window class of each video resolution (HXC_Vout_Display_Window_Check).
constexpr uint8_t kWindowClass[24] = {0, 8, 8, 8, 7, 7, 7, 6, 6, 4, 4, 2, 5, 5, 3, 1, 8, 8, 7, 7, 6, 4, 4, 2};

app_sys_status_t& st() { return gsSysStatus; }
uint32_t pref(uint32_t off) { return hxc_pref_get(off); }

// Used for log text only. Ids 2 and 4 are the sdp entries and 5 and 6 the sdi entries of the two
// TV systems, so each pair shares a name.
const char* mode_name(uint32_t m) {
  switch (m) {
    case 0: return "1080p";
    case 1: return "720p";
    case 2:
    case 4: return "sdp";
    case 3: return "1080i";
    case 5:
    case 6: return "sdi";
    default: return "??]";
  }
}

// The commands go through here with two plain arguments; a record travels as its address. Most
// wrappers build that record on their own stack, so the address is valid only until the call
// returns.
int disp(uint32_t code, mw_arg p1, mw_arg p2) { return QMV_display_cmd(code, p1, p2); }

// The OSD palette of the screens into a channel.
void load_palette(uint32_t chan) {
  // Static storage keeps this 1 KB off the task's stack, but makes the function non-reentrant: it
  // may be called from one task only. The tables hold 256 entries, three colour bytes and one
  // blend byte each.
  static uint8_t rgb[768], alpha[256];
  gui_osd_palette(rgb, alpha);
  app_disp_osd_palette(chan, rgb, alpha);
}

bool is_record_app() { return app_get_cur_index() == APP_REC; }

}  // namespace

extern "C" {

// Only the pointer is stored, so the caller's structure has to stay alive for as long as outputs
// can change. Passing null turns both hooks off.
void hxc_vout_set_hooks(const hxc_vout_hooks_t* hooks) { g_hooks = hooks; }

// ---- display-command wrappers ----

int app_disp_set_flag(void) { return disp(D1_CMD_SET_FLAG, 0, 0); }

int app_disp_layer_state(uint32_t chan, uint32_t layer) { return disp(D1_CMD_CHECK_VOUT, chan, layer); }

int app_disp_notify_mode_change(uint32_t x) {
  app_dbg_printf(APP_DBG_FUNC, "app_disp_notify_mode_change(%d)", static_cast<int>(x));
  return disp(D1_CMD_POLICY, x, 0);
}

int app_disp_set_device(uint32_t chan, uint32_t dev, uint32_t mode, uint32_t ar, uint32_t opt) {
  const D1_KEY k{dev, mode, ar, opt};
  return disp(D1_CMD_CONFIG_DEVICE, chan, mw_arg_of(&k));
}

int disp_cmd_100a(uint32_t chan, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return app_disp_set_device(chan, a, b, c, d);
}

int app_disp_enable_layers(uint32_t chan, uint32_t mask) { return disp(D1_CMD_ENABLE_LAYER, chan, mask); }
int app_disp_disable_layers(uint32_t chan, uint32_t mask) { return disp(D1_CMD_DISABLE_LAYER, chan, mask); }

int app_disp_osd_palette(uint32_t chan, const uint8_t* colours, const uint8_t* blend) {
  const D1_CTAB_REQ r{colours, blend, 0xffff};
  return disp(D1_CMD_SET_CTAB, chan, mw_arg_of(&r));
}

int app_disp_osd_window(const D1_KEY* scene, uint32_t w, uint32_t h) {
  // A null scene gives -1 without sending a command; the other two scene wrappers follow the same
  // rule.
  if (!scene) return -1;
  // The 2 marks the OSD type of window and both coordinates carry the centred code instead of a
  // position, so only the width and height vary between callers.
  const D1_SCENE s{*scene, 2, D1_WINDOW{int32_t(D1_CENTRED), int32_t(D1_CENTRED), int32_t(w), int32_t(h)}, 1};
  return disp(D1_CMD_SET_SINGLE, mw_arg_of(&s), 0);
}

int app_disp_scene_type1(const D1_KEY* scene, uint32_t, const D1_WINDOW* win) {
  if (!scene || !win) return -1;
  const D1_SCENE s{*scene, 1, *win, 1};
  return disp(D1_CMD_SET_SINGLE, mw_arg_of(&s), 0);
}

int app_disp_clear_scene_type2(const D1_KEY* scene) {
  if (!scene) return -1;
  const D1_SCENE_CLR s{*scene, 2, 1};
  return disp(D1_CMD_CLR_SINGLE, mw_arg_of(&s), 0);
}

int app_disp_hdmi_capability(uint32_t* word) { return disp(D1_CMD_HDMI_CHECK, mw_arg_of(word), 0); }

int disp_mirror_set(uint32_t mode) {
  uint32_t chan;
  // The FCHAN is tested first, so it gets the command if both channels carry the LCD.
  if (st().fchan_dev == DISP_DEV_LCD)
    chan = HXC_VOUT_FCHAN;
  else if (st().dchan_dev == DISP_DEV_LCD)
    chan = HXC_VOUT_DCHAN;
  else
    return 0;
  return disp(D1_CMD_ROTATION, chan, mode);
}

int app_disp_channel_info(uint32_t chan, uint32_t out[4]) {
  // The record starts zeroed, so fields the command leaves alone reach the caller as 0. The copy
  // is made whatever the result is, so the return value must be checked before the numbers are
  // used.
  D1_CHANNEL c{};
  const int r = disp(D1_CMD_GET_CHANNEL, chan, mw_arg_of(&c));
  // A null out is allowed; the command is still sent and its result returned.
  if (out) {
    out[0] = c.osd_x;
    out[1] = c.osd_y;
    out[2] = c.osd_width;
    out[3] = c.osd_height;
  }
  return r;
}

int app_disp_colour_matrix(uint32_t chan, uint32_t w0) {
  uint32_t block[10];
  // The table is constant, so a copy is made in which the caller's word replaces word 0; the other
  // nine words are always the LCD's.
  for (uint32_t i = 0; i < 10; ++i) block[i] = kLcdMatrix[i];
  block[0] = w0;
  return disp(D1_CMD_COLOUR_SET, chan, mw_arg_of(block));
}

int app_disp_output_system(uint32_t ntsc) {
  // The command gets this block as its second argument; its contents are dropped and only the
  // return value is passed on.
  int32_t results[2] = {0, 0};
  return disp(D1_CMD_TV_SYSTEM, ntsc, mw_arg_of(results));
}

// ---- layers and modes ----

int HXC_Vout_Set_Display_Mode(int enable, uint32_t chan, uint32_t mask) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Set_Display_Mode(%d, %d, %d)", enable, static_cast<int>(chan),
                 static_cast<int>(mask));
  if (chan != HXC_VOUT_DCHAN && chan != HXC_VOUT_FCHAN) app_dbg_printf(APP_DBG_ERR, "unknown chan!");
  return enable == 0 ? app_disp_disable_layers(chan, mask) : app_disp_enable_layers(chan, mask);
}

void HXC_Vout_Enable_Display_Layer(uint32_t mask) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Enable_Display_Layer(%d)", static_cast<int>(mask));
  if (st().fchan_dev != DISP_NONE) HXC_Vout_Set_Display_Mode(1, HXC_VOUT_FCHAN, mask);
  if (st().dchan_dev != DISP_NONE) HXC_Vout_Set_Display_Mode(1, HXC_VOUT_DCHAN, mask);
}

void HXC_Vout_Disable_Display_Layer(uint32_t mask) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Disable_Display_Layer(%d)", static_cast<int>(mask));
  if (st().fchan_dev != DISP_NONE) HXC_Vout_Set_Display_Mode(0, HXC_VOUT_FCHAN, mask);
  if (st().dchan_dev != DISP_NONE) HXC_Vout_Set_Display_Mode(0, HXC_VOUT_DCHAN, mask);
}

uint32_t HXC_Vout_Show_Mode(void) {
  const HXC_VOUT_MODES& m = gsVoutMode;
  const uint32_t src = st().input_source;
  uint32_t mode;
  // These two sources override the resolution preference, which is not even read for them.
  if (src == 11 || src == 12) {
    mode = m.vout_mode_sdi;
    app_dbg_printf(APP_DBG_FUNC, "vout mode = %d(VOUT_SD)", static_cast<int>(mode));
    return mode;
  }
  const int32_t v = static_cast<int32_t>(pref(pref_video_res));
  // The preference is matched as unsigned so that values with the top bit set can be written as
  // case labels. With the NTSC set, a preference of 7 selects vout_mode_720p, which is id 1; with
  // the PAL set the same preference gives id 7.
  switch (static_cast<uint32_t>(v)) {
    case 2:
    case 5: mode = m.vout_mode_fhd; break;
    case 1:
    case 4:
    case 0x80000000u: mode = m.vout_mode_1080p; break;
    case 3:
    case 6:
    case 0x80000001u:
    case 0x80000002u:
    case 0x80000003u: mode = m.vout_mode_1080i; break;
    case 7:
    case 8:
    case 12:
    case 13:
    case 0x80000004u: mode = m.vout_mode_720p; break;
    case 9:
    case 0x80000005u: mode = m.vout_mode_sdp; break;
    case 0:
    case 10:
    case 11:
    case 14:
    case 15:
    case 21:
    case 22:
    case 24:
    case 0x80000006u: mode = m.vout_mode_sdi; break;
    case 0x80000007u: mode = src == 0x64 || src == 0x74 ? m.vout_mode_sdp : m.vout_mode_sdi; break;
    default:
      // A resolution with no case of its own is decided by the input source, and an unlisted
      // source ends at the SD interlaced mode.
      if (src == 1 || src == 2 || src == 6 || src == 7)
        mode = m.vout_mode_1080p;
      else if (src == 3 || src == 4 || src == 8)
        mode = m.vout_mode_720p;
      else
        mode = m.vout_mode_sdi;
      break;
  }
  app_dbg_printf(APP_DBG_FUNC, "vout mode = %d(%s)", static_cast<int>(mode), mode_name(mode));
  return mode;
}

int HXC_Vout_Change_Display(uint32_t mode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Change_Display(mode=%d, vout_disp_mode=%d)", static_cast<int>(mode),
                 static_cast<int>(st().vout_disp_mode));
  int f = 0, d = 0;
  // The FCHAN goes first and may clear its own fchan_dev in the HDMI ladder; the DCHAN is still
  // handled afterwards, since each bit is tested on its own.
  if (st().vout_disp_mode & 1u) f = HXC_Vout_Change_Display_FChan(mode);
  if (st().vout_disp_mode & 2u) d = HXC_Vout_Change_Display_DChan(mode);
  return f | d;
}

namespace {

// The capability word has one bit per mode id, so id 5 is tested with 0x20. The range test comes
// first because the LCD ids, 34 and 41, would shift past the 32-bit word, which is undefined.
bool hdmi_supports(uint32_t mode) { return mode < 32 && (st().HDMICapacity & (1u << mode)) != 0; }

// The HDMI ladder: the best mode the sink supports at or below the wanted
// one. Returns false when the FCHAN was given up.
bool hdmi_ladder(uint32_t& mode) {
  const HXC_VOUT_MODES& m = gsVoutMode;
  app_sys_status_t& s = st();
  // The order of these tests matters: each one can lower the mode into the next one's range. With
  // the NTSC set and capability bits 0x6, a wanted fhd (12) becomes 1080i (3), bit 3 is clear, so
  // it becomes 720p (1), whose bit is set, and the descent stops there. 1080p is lowered to 1080i
  // without asking the sink.
  if (mode == m.vout_mode_1080p) mode = m.vout_mode_1080i;
  if (mode == m.vout_mode_fhd && !hdmi_supports(mode)) mode = m.vout_mode_1080i;
  if (mode == m.vout_mode_1080i && !hdmi_supports(mode)) mode = m.vout_mode_720p;
  if (mode == m.vout_mode_720p && !hdmi_supports(mode)) mode = m.vout_mode_sdp;
  // HDMIDevice is 2 when the capabilities could not be read. Such a sink stays on sdp although no
  // bit vouches for it, and a wanted sdi is raised to sdp. With the capabilities read (1), an
  // unsupported sdp drops to sdi instead.
  if (mode == m.vout_mode_sdp && !hdmi_supports(mode)) {
    if (s.HDMIDevice == 1) mode = m.vout_mode_sdi;
  } else if (mode == m.vout_mode_sdi && s.HDMIDevice == 2) {
    mode = m.vout_mode_sdp;
  }
  // Ids 5 and 6 are the sdi modes of NTSC and PAL, so a sink lacking one is tried with the other
  // system's. The else keeps the second test from undoing the swap just made. With the PAL set and
  // only bit 5 present, 6 becomes 5.
  if (mode == 5 && !hdmi_supports(5)) {
    mode = 6;
    s.fchan_mode = uint8_t(mode);
  } else if (mode == 6 && !hdmi_supports(6)) {
    mode = 5;
    s.fchan_mode = uint8_t(mode);
  }
  // Reached with 5 or 6 only when the sink has neither of them.
  if ((mode == 5 || mode == 6) && !hdmi_supports(mode)) {
    // A value of 3 means both channels are driven, so the FCHAN can be dropped while the DCHAN
    // goes on. The caller must then send nothing for the FCHAN, which the false result tells it.
    // Otherwise the LCD mode is chosen, to be placed on the FCHAN.
    if (s.vout_disp_mode == 3) {
      app_dbg_printf(APP_DBG_ERR, "HDMI capability does not meet requirement, turn off fchan_dev");
      app_disp_disable_layers(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_FCHAN);
      s.fchan_dev = DISP_NONE;
      return false;
    }
    app_dbg_printf(APP_DBG_ERR, "HDMI capability does not meet requirement, use LCD");
    mode = m.vout_mode_lcd;
    return true;
  }
  s.vout_ar_s = HXC_VOUT_AR_16_9;
  return true;
}

}  // namespace

int HXC_Vout_Change_Display_FChan(uint32_t mode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Change_Display_FChan(%d)", static_cast<int>(mode));
  const HXC_VOUT_MODES& m = gsVoutMode;
  app_sys_status_t& s = st();
  switch (s.fchan_dev) {
    // The LCD has a single mode, so the requested one is ignored.
    case DISP_DEV_LCD: mode = m.vout_mode_lcd; break;
    case DISP_DEV_TV:
      if (mode == m.vout_mode_1080p || mode == m.vout_mode_fhd) mode = m.vout_mode_1080i;
      // to_tv clears vout_ch_s, so a TV switched on through it gets the sdi mode whatever was
      // asked for, and with it the 4:3 aspect on the next line.
      if (s.vout_ch_s == 0) mode = m.vout_mode_sdi;
      s.vout_ar_s = mode == m.vout_mode_sdi ? HXC_VOUT_AR_4_3 : HXC_VOUT_AR_16_9;
      break;
    case DISP_DEV_HDMI:
      if (!hdmi_ladder(mode)) return 0;
      break;
    default: app_dbg_printf(APP_DBG_ERR, "no vout0 now!"); break;
  }
  // Stored even when no device is on the channel: nothing is sent then, but to_tv and to_hdmi
  // later start from this remembered mode. The ids used go up to 41 and fit the byte.
  s.fchan_mode = uint8_t(mode);
  uint32_t dev, ar, opt;
  // When the mode has become the LCD's and the DCHAN does not carry the panel, the FCHAN takes it.
  // The LCD device is named explicitly here because fchan_dev may still say HDMI after the
  // ladder's fallback.
  if (s.dchan_dev != DISP_DEV_LCD && mode == m.vout_mode_lcd) {
    dev = DISP_DEV_LCD;
    ar = m.vout_lcd_ar;
    opt = 0;
  } else {
    dev = s.fchan_dev;
    ar = s.vout_ar_s;
    opt = s.vout_ch_s;
    if (app_chain_busy() == 0) HXC_DZoom_CheckHome();
    // An empty channel counts as success; the zoom check before it has already run.
    if (s.fchan_dev == DISP_NONE) return 0;
  }
  app_dbg_printf(APP_DBG_FUNC, "app_disp_set_device(vout_s(%d), mode(%d), vout_ar_s(%d), vout_ch_s(%d))",
                 static_cast<int>(dev), static_cast<int>(mode), static_cast<int>(ar), static_cast<int>(opt));
  const int r = app_disp_set_device(HXC_VOUT_FCHAN, dev, mode, ar, opt);
  // The layout is renewed only once the device has accepted the mode.
  if (r == 0) GUI_Set_Layout(HXC_VOUT_FCHAN, 0);
  return r;
}

int HXC_Vout_Change_Display_DChan(uint32_t mode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Change_Display_DChan(%d)", static_cast<int>(mode));
  app_sys_status_t& s = st();
  if (s.dchan_dev == DISP_NONE) {
    app_dbg_printf(APP_DBG_ERR, "gsSysStatus.dchan_dev == DISP_NONE");
    return 0;
  }
  const HXC_VOUT_MODES& m = gsVoutMode;
  // The mode passed in only reaches the log; this channel always runs the LCD mode of the current
  // set.
  s.dchan_mode = uint8_t(m.vout_mode_lcd);
  app_dbg_printf(APP_DBG_FUNC, "app_disp_set_device(dchan_dev(%d), mode(%d), vout_lcd_ar(%d), 0)",
                 static_cast<int>(s.dchan_dev), static_cast<int>(m.vout_mode_lcd), static_cast<int>(m.vout_lcd_ar));
  const int r = app_disp_set_device(HXC_VOUT_DCHAN, s.dchan_dev, m.vout_mode_lcd, m.vout_lcd_ar, 0);
  // Rotation is worked out again after every DCHAN set-up, from the rotation switch, and
  // regardless of whether the set-up succeeded.
  HXC_Vout_LCD_Set_Rotate(0);
  if (r == 0) GUI_Set_Layout(HXC_VOUT_DCHAN, 0);
  return r;
}

void HXC_Vout_Set_Vout_Support(uint32_t type) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Set_Vout_Support(%d)", static_cast<int>(type));
  HXC_VOUT_MODES& m = gsVoutMode;
  // Emptiness is judged by the LCD id because it is never 0 once filled (34 or 41), whereas 1080p
  // is legitimately 0 under NTSC. It has to be read before the assignments below.
  const bool first = m.vout_mode_lcd == 0;  // the set was empty: start-up
  const bool ntsc = type == 0;
  m.vout_mode_1080p = ntsc ? 0 : 9;
  m.vout_mode_1080i = ntsc ? 3 : 8;
  m.vout_mode_fhd = ntsc ? 12 : 11;
  m.vout_mode_720p = ntsc ? 1 : 7;
  m.vout_mode_sdp = ntsc ? 2 : 4;
  m.vout_mode_sdi = ntsc ? 5 : 6;
  m.vout_mode_lcd = ntsc ? 34 : 41;
  // Until a screen or a player chooses one, the FCHAN's mode is the one the
  // video resolution asks for: a TV plugged in climbs down the ladder from
  // it (not from the 1080p of a zeroed status).
  if (first) st().fchan_mode = uint8_t(HXC_Vout_Show_Mode());
}

// ---- devices ----

namespace {

constexpr uint32_t kAudioPathLcd = 1, kAudioPathTv = 4, kAudioPathHdmi = 7, kAudioPathHdmiShared = 8;

void to_lcd() {
  app_sys_status_t& s = st();
  // The routing is written before the stabiliser hook and the mode change, since both work from
  // the new output.
  s.fchan_dev = DISP_NONE;
  s.dchan_dev = DISP_DEV_LCD;
  s.vout_ar_s = gsVoutMode.vout_lcd_ar;
  s.vout_ch_s = 0;
  stabiliser();
  if (app_disp_layer_state(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_FCHAN) > 0)
    app_disp_disable_layers(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_FCHAN);
  // With a TV system of 1 (PAL) the LCD still runs on the NTSC mode set. The set and the output
  // system are switched back before the mode is applied, and the panel stays off until 67 ticks
  // after that.
  if (pref(PREF_TV_SYSTEM) == 1) {
    HXC_Vout_LCD_Power(0);
    HXC_Vout_Set_Vout_Support(0);
    app_disp_output_system(1);
    HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
    dly_tsk(67);
    HXC_Vout_LCD_Power(1);
  } else {
    HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
  }
  hxc_audio_output_path(kAudioPathLcd);
}

void to_tv() {
  app_sys_status_t& s = st();
  s.fchan_dev = DISP_DEV_TV;
  s.vout_ar_s = HXC_VOUT_AR_4_3;
  s.vout_ch_s = 0;
  stabiliser();
  const bool pal = pref(PREF_TV_SYSTEM) == 1;
  // All three conditions have to hold before the stabiliser is turned off; the delay then lets
  // that change pass before the output is switched.
  if (pref(pref_video_res) == 2 && pref(pref_eis) == 0 && pal) {
    app_dbg_printf(APP_DBG_DEVINIT, "hack : FHD+Pal+EIS+TV out+Recording => EIS off");
    app_img_set_eis(0);
    dly_tsk(100);
  }
  // The mode set must match the chosen TV system before HXC_Vout_Change_Display looks ids up in
  // it: sdi is 5 for NTSC and 6 for PAL.
  HXC_Vout_Set_Vout_Support(pref(PREF_TV_SYSTEM));
  HXC_Vout_LCD_Power(0);
  if (pal) app_disp_output_system(0);
  GUI_Set_Layout(HXC_VOUT_FCHAN, 0);
  HXC_Vout_Set_OSD_Window_TV();
  dly_tsk(33);
  // A zero or negative state means the FCHAN's layer is not in use, so its video and OSD layers
  // are enabled first and the OSD palette is loaded after the mode is set. A channel already in
  // use only gets the new mode.
  if (app_disp_layer_state(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_FCHAN) <= 0) {
    app_disp_enable_layers(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_VIDEO_OSD);
    HXC_Vout_Change_Display(s.fchan_mode);
    if (pal) dly_tsk(100);
    load_palette(HXC_VOUT_FCHAN);
  } else {
    HXC_Vout_Change_Display(s.fchan_mode);
    if (pal) dly_tsk(100);
  }
  HXC_Vout_LCD_Power(1);
  hxc_audio_output_path(kAudioPathTv);
}

// False when the switch was abandoned (the sink went away).
bool to_hdmi() {
  app_sys_status_t& s = st();
  uint32_t caps = 0;
  const int rval = app_disp_hdmi_capability(&caps);
  s.HDMICapacity = caps;
  // A failed capability read alone does not end the switch. If the hot-plug line is low the sink
  // is gone: an unplug message is posted and the routing stays as it was. If the line is high, the
  // switch goes on with HDMIDevice 2.
  if (rval != 0) {
    uint16_t hpd = 0;
    gpio_get(HXC_VOUT_GPIO_HDMI_HPD, &hpd);
    app_dbg_printf(APP_DBG_INFO, "HW HPD=%d", hpd);
    if (hpd == 0) {
      app_msg_send(HMSG_HDMI_OUT);
      return false;
    }
  }
  s.fchan_dev = DISP_DEV_HDMI;
  s.vout_ar_s = HXC_VOUT_AR_16_9;
  s.vout_ch_s = 0;
  stabiliser();
  // Image playback asks for 720p; other applications keep the remembered mode. The ladder may
  // still lower either.
  if (app_get_cur_index() == APP_PB_IMAGE) s.fchan_mode = uint8_t(gsVoutMode.vout_mode_720p);
  s.HDMIDevice = rval == 0 ? 1 : 2;
  app_dbg_printf(APP_DBG_ERR, "rval = %d, gsSysStatus.HDMICapacity = 0x%x, gsSysStatus.HDMIDevice = %d", rval,
                 static_cast<unsigned>(s.HDMICapacity), static_cast<int>(s.HDMIDevice));
  if (app_disp_layer_state(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_FCHAN) <= 0) {
    app_disp_enable_layers(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_VIDEO_OSD);
    HXC_Vout_Change_Display(s.fchan_mode);
    load_palette(HXC_VOUT_FCHAN);
    hxc_audio_output_path(kAudioPathHdmi);
  } else {
    HXC_Vout_Change_Display(s.fchan_mode);
    hxc_audio_output_path(kAudioPathHdmiShared);
  }
  return true;
}

}  // namespace

void HXC_Vout_Set_Device(int dev) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Set_Device(%d)", dev);
  // This keeps the caller's numbering, where HDMI is 3, while fchan_dev uses 2 for HDMI; the two
  // must not be mixed. It is written before the switch, so it names the requested device even if
  // to_hdmi gives up.
  g_device = dev;
  switch (dev) {
    case HXC_VOUT_TV: to_tv(); break;
    case HXC_VOUT_HDMI:
      if (!to_hdmi()) return;
      break;
    default: to_lcd(); break;
  }
  HXC_Vout_LCD_Set_Matrix();
  // The factory PCBA test would start here for the TV under its test flag,
  // which this build never sets.
}

int HXC_Vout_Check_Device(void) {
  uint16_t hpd = 0, av = 0;
  gpio_get(HXC_VOUT_GPIO_HDMI_HPD, &hpd);
  gpio_get(HXC_VOUT_GPIO_AV_DET, &av);
  // The AV jack is tested first, so it wins when both lines are high.
  const int dev = av ? HXC_VOUT_TV : hpd ? HXC_VOUT_HDMI : HXC_VOUT_LCD;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Check_Device() = %d", dev);
  return dev;
}

int HXC_Vout_Get_Device(void) { return g_device; }

void HXC_Vout_Set_Vin_Vout(int old_mode, uint32_t new_mode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Set_Vin_Vout(%d, %d)", old_mode, static_cast<int>(new_mode));
  const app_sys_status_t& s = st();
  // Only the video layer is hidden while the mode and the recording's configuration change; the
  // OSD layer's bit is not in this mask.
  if (s.fchan_dev != DISP_NONE) app_disp_disable_layers(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_VIDEO);
  if (s.dchan_dev != DISP_NONE) app_disp_disable_layers(HXC_VOUT_DCHAN, HXC_VOUT_LAYER_VIDEO);
  HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
  video_config(1);
  // The device is read afresh here, because the HDMI ladder may have set fchan_dev to DISP_NONE
  // during the mode change; that channel's layer then stays off.
  if (s.fchan_dev != DISP_NONE) app_disp_enable_layers(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_VIDEO);
  if (s.dchan_dev != DISP_NONE) app_disp_enable_layers(HXC_VOUT_DCHAN, HXC_VOUT_LAYER_VIDEO);
}

// ---- LCD rotation ----

void HXC_Vout_LCD_Set_Rotate(int r) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Set_Rotate(%d)", r);
  if (r == 1) {
    HXC_Vout_LCD_Rotate(1);
    return;
  }
  HXC_Vout_LCD_Rotate(HXC_Check_Button_Status(int(kLogicalRotateSwitch)) != 0 ? 1 : 0);
}

void HXC_Vout_LCD_Rotate(int r) {
  const app_sys_status_t& s = st();
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Rotate(%d, fchan_dev=%d, dchan_dev=%d)", r, static_cast<int>(s.fchan_dev),
                 static_cast<int>(s.dchan_dev));
  // While the muxer is busy nothing is changed, g_rot included, and a timer takes over the retry.
  // The value of r is not kept: the retry reads the switch again.
  if (is_record_app() && (GET_CURR_APP()->aflags & APP_FLAG_MUXER_BUSY)) {
    app_dbg_printf(APP_DBG_FUNC, "APP_FLAG_MUXER_BUSY...");
    app_timer_register(kRotateTimerClass, HXC_Vout_LCD_Rotate_DelayTimer);
    return;
  }
  int32_t video, flip;
  // With TV or HDMI on the FCHAN the video is never mirrored; only the panel's own flip follows r.
  if (s.fchan_dev == DISP_DEV_TV || s.fchan_dev == DISP_DEV_HDMI) {
    app_dbg_printf(APP_DBG_FUNC, "limited with TV/HDMI out");
    video = 0;
    flip = r == 1 ? 1 : 0;
  } else if (r == 1) {
    video = 0;
    flip = 1;
  } else {
    // Video mirror mode 4 is used in the record application only, so the same switch position
    // gives 0 elsewhere.
    video = is_record_app() ? 4 : 0;
    flip = 0;
  }
  // The mirror command goes out only when the value changes, and the initial -1 guarantees it for
  // the first rotation. The panel's direction below is sent on every call.
  if (video != g_rot.video) {
    g_rot.video = video;
    disp_mirror_set(uint32_t(video));
  }
  g_rot.flip = flip;
  // The LCD panel's direction (device 0: its turn-round operation).
  lcd_dev_call7(0, uint32_t(flip), 0);
}

void HXC_Vout_LCD_Rotate_DelayTimer(int event) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Rotate_DelayTimer(%d)", event);
  if (event == 2) return;
  // The timer is removed before the retry, because the retry registers it again if the muxer is
  // still busy. Event 2 leaves it in place.
  app_timer_unregister(kRotateTimerClass, HXC_Vout_LCD_Rotate_DelayTimer);
  HXC_Vout_LCD_Set_Rotate(0);
}

int HXC_Vout_LCD_Get_OSD_Rotate(void) {
  // Only a flip of exactly 1 gives 0, so the answer is 1 before the first rotation too.
  const int rotated = g_rot.flip == 1 ? 0 : 1;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Get_OSD_Rotate() = %s", rotated ? "TRUE" : "FALSE");
  return rotated;
}

int HXC_Vout_LCD_Get_Video_Rotate(void) {
  const int rotated = g_rot.video == 0 ? 0 : 1;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Get_Video_Rotate() = %s", rotated ? "TRUE" : "DISP_NORMAL");
  return rotated;
}

// ---- LCD panel ----

void HXC_Vout_LCD_WriteReg(uint32_t reg, uint32_t value) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_WriteReg(%02X, %02X)", static_cast<unsigned>(reg & 0xffu),
                 static_cast<unsigned>(value & 0xffu));
  // Register and value are packed into one word, register in the high byte: 0x2b and 0x01 become
  // 0x2b01. Higher bits of either argument are cut off.
  const uint16_t w = uint16_t(((reg & 0xffu) << 8) | (value & 0xffu));
  a030dn01_write_regs(&w, 1);
}

void HXC_Vout_LCD_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Init()");
  app_dbg_printf(APP_DBG_INFO, "LCD_AUO_WT");
  // The table is written in order and some registers appear twice, so rows must not be sorted or
  // merged. It leaves register 0x2b at 0, the value HXC_Vout_LCD_Power writes for off.
  for (const auto& rv : kLcdInit) HXC_Vout_LCD_WriteReg(rv[0], rv[1]);
}

void HXC_Vout_LCD_Power(int on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Power(%d)", on);
  if (on == 0) {
    HXC_Vout_LCD_WriteReg(kPanelPowerReg, 0x00);
    return;
  }
  // Values other than 0 and 1 leave the panel as it is.
  if (on != 1) return;
  // A request to switch on becomes a switch-off after a USB boot, or when USB is connected without
  // DC power.
  if (st().BootUsb == 1 || (hxc_usb_check_connection() != -1 && HXC_Check_DC_In() == 0)) {
    app_dbg_printf(APP_DBG_INFO, "no lcd power at bootusb");
    HXC_Vout_LCD_WriteReg(kPanelPowerReg, 0x00);
    return;
  }
  HXC_Vout_LCD_WriteReg(kPanelPowerReg, 0x01);
}

void HXC_Vout_LCD_Set_Matrix(void) {
  app_disp_colour_matrix(HXC_VOUT_DCHAN, kLcdMatrix[0]);
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Set_Matrix");
}

// ---- TV and the rest ----

void HXC_Vout_Set_OSD_Window_TV(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Set_OSD_Window_TV()");
  app_disp_osd_window(&g_tv_scene[0], 664, 464);
  app_disp_osd_window(&g_tv_scene[1], 664, 464);
  app_disp_osd_window(&g_tv_scene[2], 640, 552);
  app_disp_osd_window(&g_tv_scene[3], 640, 552);
}

uint32_t HXC_Vout_Get_Default_Vout(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Get_Default_Vout() = %d", static_cast<int>(gsVoutMode.vout_mode_1080i));
  return gsVoutMode.vout_mode_1080i;
}

void HXC_Vout_Display_Window_Check(uint32_t old_res, uint32_t new_res) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Display_Window_Check(%d, %d)", static_cast<int>(old_res),
                 static_cast<int>(new_res));
  // Resolutions beyond the table count as class 0, the lowest.
  const uint32_t a = old_res < 24 ? kWindowClass[old_res] : 0, b = new_res < 24 ? kWindowClass[new_res] : 0;
  // The classes decide the order of the two changes. From resolution 1 to 4 (classes 8 and 7) the
  // display passes through sdi while the video is reconfigured. From 1 to 10 (8 and 4) the display
  // changes first; from 10 to 1 the video does, as it also does for equal classes below 6.
  if (a >= 6 && b >= 6) {
    HXC_Vout_Change_Display(gsVoutMode.vout_mode_sdi);
    video_config(1);
    HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
  } else if (a > b) {
    HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
    video_config(1);
  } else {
    video_config(1);
    HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
  }
}

void HXC_Vout_Interrupt_TV(void) {
  app_dbg_printf(APP_DBG_FUNC | APP_DBG_DISP, "HXC_Vout_Interrupt_TV()");
  app_msg_send(HMSG_AV_JACK_IN);
}

void HXC_Vout_Interrupt_HDMI(uint32_t plugged) {
  app_dbg_printf(APP_DBG_FUNC | APP_DBG_DISP, "HXC_Vout_Interrupt_HDMI(%d)", static_cast<int>(plugged));
  // Anything other than 1 is reported as unplugged.
  app_msg_send(plugged == 1 ? HMSG_HDMI_IN : HMSG_HDMI_OUT);
}

void hxc_vout_reset(void) {
  // An empty set makes the next HXC_Vout_Set_Vout_Support count as start-up again. The hooks and
  // gsSysStatus are left untouched.
  gsVoutMode = HXC_VOUT_MODES{};
  g_rot = Rotation{-1, -1};
  g_device = -1;
}

}  // extern "C"

namespace {
// The touch panel's areas follow the OSD's rotation from the program's load on.
struct TouchRotation {
  // Runs during static initialisation, before main. The callback reads g_rot, whose constant
  // initial values are already in place by then, so an early query gets a defined answer.
  TouchRotation() { touch_set_rotation_query(HXC_Vout_LCD_Get_OSD_Rotate); }
} g_touch_rotation;
}  // namespace
