// The display module's output configuration: the device of each channel
// and its output mode, the output-mode policy, the device stop and aspect
// ratio, screen rotation, the 3D modes, the TV-system switch and the HDMI
// sink check (see display.h and display_int.h).
#include <cstring>

#include "src/base/printk.h"
#include "src/devices/vout_dev_ops.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/system/display_int.h"
#include "src/mw/system/mw_resmgr.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_dev.h"

namespace d1 {

namespace {

constexpr uint32_t kDeviceLcd = 0, kDeviceHdmi = 2;

// Every reprogramming of an output holds the operation that keeps players
// and recorders off the DSP output meanwhile.
void take_output() { mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_VIN, mw_arg(-1)); }
void give_output() { mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_VIN, 0); }

// The aspect-ratio codes a device takes; any other is replaced by the
// mode's own (4:3 for the SD modes, 16:9 for the others).
uint32_t device_aspect(uint32_t mode, uint32_t code) {
  switch (code) {
    case aspect_code(1, 1):
    case aspect_code(2, 3):
    case aspect_code(3, 2):
    case aspect_code(3, 4):
    case aspect_code(4, 3):
    case aspect_code(9, 16):
    case aspect_code(16, 9): return code;
    default: break;
  }
  switch (mode & 0x7fffu) {
    case 2:
    case 4:
    case 5:
    case 6: return 0x403;
    default: return 0x1009;
  }
}

// Programs key k's device: 0, VOUT_DEV_NO_DRIVER when the device's driver
// is not there (the video output's mode record is taken as it is), < 0
// failed.
int program_device(uint32_t ch, const D1_KEY& k) {
  const uint32_t aspect = device_aspect(k.mode, k.aspect);
  if (k.device == kDeviceHdmi) {
    const vout_dev_t* d = vout_dev_get(ch);
    if (!d || !d->set_mode) return VOUT_DEV_NO_DRIVER;
    return vout_dev_set_mode(ch, k.mode & 0xffffu, aspect);
  }
  const vout_dev_ops_t* ops = vout_dev_ops(k.device);
  if (!ops) {
    printk("Unsupported VOUT device");
    return -1;
  }
  return ops->configure(ch, k.mode & 0x7fffu, aspect, k.fourth);
}

// The device's own stop (HDMI: the transmitter shut down and the
// registry's configured word cleared).
void stop_device(uint32_t ch, uint32_t device) {
  if (device == kDeviceHdmi) {
    if (vout_dev_get(ch) && vout_dev_get(ch)->shutdown) vout_dev_shutdown(ch);
    return;
  }
  const vout_dev_ops_t* ops = vout_dev_ops(device);
  if (ops && ops->stop) ops->stop(ch);
}

// The DSP's mixer and video plane for the channel's programmed mode.
void dsp_output_setup(uint32_t ch) {
  const vout_mode_info_t& m = vout_channel(ch)->mode;
  IAV_VOUT_SETUP s{};
  const bool interlaced = m.field_lines != 0 && m.field_lines != m.height;
  s.output_mode = interlaced ? 0 : 1;
  s.frame_rate = m.rate;
  s.act_width = s.video_width = m.width;
  s.act_height = s.video_height = m.height;
  s.channel = uint8_t(ch);
  s.bg_y = 0x10;
  s.bg_u = s.bg_v = 0x80;
  iav_vout_setup(&s);
}

// Output mode 2 runs the output's frame timing locked to the video input
// (the recorder's input rate is the output mode's own): the mode selector
// is the output's frame lock, written to the output at once.
void set_mode_selector(uint32_t ch, uint32_t mode) {
  vout_set_frame_lock(ch, mode == 2 ? 1u : 0u);
  vout_set_control(ch, vout_get_control(ch));
}

// The path selector of the output: its option bit, set in output mode 2.
void set_path_selector(uint32_t ch, uint32_t mode) {
  vout_set_ctrl_bit25(ch, mode == 2 ? 1u : 0u);
  vout_set_control(ch, vout_get_control(ch));
}

// The output mode the policy gives key k's device and mode on the channel:
// 1 unless the DSP encodes; mode 2 only where the recorder's video-input
// mode runs at the output mode's own rate.
uint32_t policy_mode(const D1_KEY& k) {
  if (iav_get_dsp_mode() != ENCODE_MODE) return 1;
  const uint32_t state = uint32_t(QMV_recorder_cmd(MW_REC_GET_VIN_MODE, 0, 0)) & 0xffu;
  const uint32_t number = k.mode & 0x7fffu;
  bool allowed = false;
  switch (state) {
    case 0x64:
    case 0x65:
    case 0x6c:
    case 0x6d: allowed = number == 0 || number == 3; break;
    case 0x66:
    case 0x6e: allowed = number == 1; break;
    case 0x74:
    case 0x7c: allowed = number == 8 || number == 9; break;
    case 0x76:
    case 0x7e: allowed = number == 7; break;
    default: break;
  }
  if (k.device == 1 && (number == 7 || number == 8)) allowed = false;
  switch (g_d.policy & 0xfu) {
    case 0:
    case 2: return allowed ? 2 : 1;
    case 3: return 3;
    default: return 1;
  }
}

// (rotation, flip) of each screen rotation mode; 3D row-interleaved
// pictures flip by lines.
void program_rotation(uint32_t ch) {
  const D1_CHANNEL& c = g_d.ch[ch];
  constexpr uint8_t kRotate[7] = {0, 0, 1, 1, 2, 3, 0}, kFlip[7] = {0, 1, 0, 1, 0, 0, 0};
  const uint32_t mode = c.rotation < 7 ? c.rotation : 0;
  const uint32_t flip = kFlip[mode] != 0 && c.type_3d == 4 ? 2u : kFlip[mode];
  iav_vout_set_rotate(kRotate[mode], ch);
  iav_vout_set_flip(flip, ch, 2);
}

// The layers asked for go to the DSP again (with the OSD's level), the
// video window refitted.
void program_layers(uint32_t ch) {
  D1_CHANNEL& c = g_d.ch[ch];
  if (c.layers & D1_LAYER_VIDEO) {
    if (g_d.osd[ch].buf1 && c.osd_width) fit_video(ch);
    iav_vout_video_enable(1, ch);
  }
  if (c.layers & D1_LAYER_OSD) osd_switch(ch, true);
  iav_vout_set_osd_blend(ch, g_d.osd[ch].level * 17u);
}

// Puts key k's device on the channel (after `old`): 0, or the failed
// programming's result with the previous key programmed again.
int setup_device(uint32_t ch, const D1_KEY& k, const D1_KEY& old, uint32_t reason) {
  D1_CHANNEL& c = g_d.ch[ch];
  const uint32_t out_mode = policy_mode(k);
  lock();
  c.out_mode = out_mode;
  unlock();
  if (out_mode == 1) {
    iav_vout_set_dout(ch, 0);
    set_mode_selector(ch, 1);
  }
  const int r = program_device(ch, k);
  if (r < 0) {
    printk("Config new VOUT device fail.");
    if (old.device != D1_DEVICE_NONE && program_device(ch, old) < 0) printk("Fatal error: Config device fail");
    return r;
  }
  if (k.device == kDeviceHdmi && old.device != kDeviceHdmi) mw_stmgr_cmd(MWRES_HDMI_CONNECT, 1, 0);
  if (k.device != kDeviceHdmi && old.device == kDeviceHdmi) mw_stmgr_cmd(MWRES_HDMI_CONNECT, 0, 0);
  const bool programmed = r == 0;
  lock();
  c.key = k;
  c.key.aspect = device_aspect(k.mode, k.aspect);
  device_refresh(ch);
  if (c.layers) c.enabled = 1;
  unlock();
  if (programmed) {
    vout_set_bg_color(ch, 0x10, 0x80, 0x80);
    dsp_output_setup(ch);
  }
  program_osd(ch);
  if (programmed) {
    program_layers(ch);
    if (c.rotation != 0) program_rotation(ch);
    iav_wait_vout(ch, 1, kVoutWaitMs);
  }
  notify(ch, 3, 0, reason);
  if (programmed) iav_wait_vout(ch, 1, kVoutWaitMs);
  set_path_selector(ch, out_mode);
  return 0;
}

// The 3D flags key k's device can show of the channel's 3D type.
uint32_t flags_3d(uint32_t ch, const D1_KEY& k) {
  const D1_CHANNEL& c = g_d.ch[ch];
  if (c.type_3d == 0) return 0;
  switch (k.device) {
    case kDeviceHdmi:
      if (c.type_3d == 3) {
        if (vout_dev_get_3d_structure(ch, k.mode & 0x7fffu, k.aspect) & 0x100u) return 0x88000u;
        printk_color(1, "WARN: HDMI doesn't support 3D side by side mode. Force to use 2D mode.");
      } else {
        printk_color(1, "WARN: Currently, HDMI support 3D side by side mode only. Force to use 2D mode.");
      }
      return 0;
    case kDeviceLcd:
      if (c.type_3d == 4) return 0x8000u;
      printk_color(1, "WARN: Currently, LCD support 3D row-interleaved mode only. Force to use 2D mode.");
      return 0;
    default:
      printk_color(1, "WARN: Device id %d doesn't support 3D mode. Force to use 2D mode.", int(k.device));
      return 0;
  }
}

bool shows(const D1_CHANNEL& c) { return c.osd_width && c.osd_height && c.key.device != D1_DEVICE_NONE; }

}  // namespace

// Device aspect ratio: 0 when the code is the current one; -1 in output
// mode 2. The code is kept; only 4:3 (0x403) and 16:9 (0x1009) reach the
// device (the others give -1 after the scene change).
int set_device_aspect(uint32_t ch, uint32_t code) {
  D1_CHANNEL& c = g_d.ch[ch];
  if (code == c.key.aspect) return 0;
  if (c.out_mode == 2) return -1;
  lock();
  c.key.aspect = code;
  unlock();
  if (code != 0x403 && code != 0x1009) {
    apply_scene(ch, 1, 0);
    return -1;
  }
  int r = -1;
  if (c.key.device == kDeviceHdmi) {
    r = vout_dev_set_format_id(ch, code & 0xffffu);
  } else if (const vout_dev_ops_t* ops = vout_dev_ops(c.key.device)) {
    r = ops->set_aspect(ch, c.key.mode & 0x7fffu, code);
  } else {
    printk("Unsupported VOUT device");
  }
  if (r < 0) return -1;
  lock();
  device_refresh(ch);
  unlock();
  apply_scene(ch, 1, 0);
  return 0;
}

int set_output_mode(uint32_t ch, uint32_t mode, uint32_t force) {
  if (mode < 1 || mode > 3) return -1;
  D1_CHANNEL& c = g_d.ch[ch];
  if (mode == c.out_mode && force != 1) return 0;
  notify(ch, 4, 0, 0);
  take_output();
  lock();
  c.out_mode = mode;
  unlock();
  if (mode != 3) set_mode_selector(ch, mode);
  const bool programmed = c.key.device != D1_DEVICE_NONE && program_device(ch, c.key) == 0;
  // The device's timing programming starts from a control word without the
  // lock: the selector goes on it again.
  if (programmed && mode != 3) set_mode_selector(ch, mode);
  if (programmed) {
    vout_set_bg_color(ch, 0x10, 0x80, 0x80);
    lock();
    device_refresh(ch);
    unlock();
    program_layers(ch);
  }
  if (mode != 3) iav_vout_set_dout(ch, mode - 1);
  if (programmed) {
    dsp_output_setup(ch);
    program_osd(ch);
  }
  notify(ch, 5, 0, 0);
  set_path_selector(ch, mode);
  iav_wait_vout(ch, 1, kVoutWaitMs);
  give_output();
  notify(ch, 5, 1, 0);
  iav_wait_vout(ch, 2, 2 * kVoutWaitMs);
  return 0;
}

int set_policy(uint32_t value) {
  lock();
  g_d.policy = value != 0 ? value | 0x80000000u : 0u;
  unlock();
  const D1_CHANNEL& c = g_d.ch[DISP_DCHAN];
  if (c.key.device == D1_DEVICE_NONE) return 0;
  return set_output_mode(DISP_DCHAN, policy_mode(c.key), 0);
}

// The screen rotations this SoC can do, by chip version: a name and a
// capability byte per rotation mode (0 none, 1 on the LCD only).
struct RotationCaps {
  uint32_t version;
  char16_t name[4];
  uint8_t mode[8];
};
constexpr RotationCaps kRotationCaps[4] = {{1, u"V1", {0, 0, 0, 0, 0, 0, 0, 0}},
                                           {2, u"V2", {0, 1, 1, 0, 0, 0, 0, 0}},
                                           {3, u"V3", {0, 1, 1, 1, 1, 1, 0, 0}},
                                           {4, u"V4", {0, 1, 1, 1, 1, 1, 1, 0}}};
constexpr uint32_t kChipVersion = 3;

// Screen rotation 0-6 of a channel (the OSD rotation and flip on the DSP).
int set_rotation(uint32_t ch, uint32_t mode) {
  D1_CHANNEL& c = g_d.ch[ch];
  if (ch == 1 && mode != 0) printk_color(1, "WARN: Vireo does not support any screen rotation on DISP_FCHAN");
  if (mode >= 7) return -1;
  const RotationCaps* caps = nullptr;
  for (const RotationCaps& r : kRotationCaps)
    if (r.version == kChipVersion) caps = &r;
  if (!caps) {
    printk_color(1, "ERR: Unknow chip version in screen rotation capability table!");
    return -1;
  }
  if (!c.enabled || mode == c.rotation) return 0;
  char name[4] = {};
  for (uint32_t i = 0; i < 3 && caps->name[i]; ++i) name[i] = char(caps->name[i]);
  if (mode > 0 && caps->mode[mode] == 0) {
    printk("ERR: %s does not support screen rotation mode %d !", name, int(mode));
    return -1;
  }
  if (mode > 0 && caps->mode[mode] == 1 && c.key.device != 0) {
    printk("ERR: %s support screen rotation mode %d on DISP_LCD only!", name, int(mode));
    return -1;
  }
  lock();
  c.rotation = mode;
  unlock();
  if (notify(ch, 2, 0, 1) != -1) {
    program_rotation(ch);
    iav_wait_vout(ch, 2, kVoutWaitMs);
    notify(ch, 3, 0, 1);
    notify(ch, 3, 1, 1);
  }
  return 0;
}

int configure(uint32_t ch, const D1_KEY& key, uint32_t reason) {
  D1_CHANNEL& c = g_d.ch[ch];
  D1_KEY k = key;
  k.mode &= 0x7fffu;
  if (g_d.ch[ch].type_3d != 0 && k.device != D1_DEVICE_NONE) k.mode |= flags_3d(ch, k);
  if (c.key.device == k.device && c.key.mode == k.mode && c.key.fourth == k.fourth && c.key.device != D1_DEVICE_NONE) {
    // Only the aspect ratio can differ.
    if (c.key.aspect != k.aspect) set_device_aspect(ch, k.aspect);
    return 1;
  }
  if (k.device == D1_DEVICE_NONE) {
    stop_output(ch);
    return 0;
  }
  const D1_KEY old = c.key;
  if (old.device != k.device) stop_device(ch, old.device);
  take_output();
  notify(ch, 2, 0, reason);
  const int r = setup_device(ch, k, old, reason);
  iav_wait_vout(ch, 1, kVoutWaitMs);
  notify(ch, 3, 1, reason);
  if (r == 0 && iav_wait_vout(ch, 2, 2 * kVoutWaitMs) == 0 && k.device == kDeviceLcd) {
    const vout_dev_ops_t* ops = vout_dev_ops(kDeviceLcd);
    if (ops->post_config(ch, k.mode & 0x7fffu, c.key.aspect) < 0) printk("Fatal error: lcd_config_dev fail");
  }
  give_output();
  // The TV output cannot follow an LCD locked to the video input: it goes
  // back to the output's own timing.
  if (r == 0 && ch == DISP_DCHAN && c.out_mode == 2 && g_d.ch[DISP_FCHAN].enabled &&
      (g_d.ch[DISP_FCHAN].layers & D1_LAYER_VIDEO))
    set_output_mode(DISP_FCHAN, 1, 0);
  return r;
}

// Stops the channel's device: no device afterwards; leaving HDMI tells the
// resource manager that no HDMI sink is connected.
int stop_output(uint32_t ch) {
  D1_CHANNEL& c = g_d.ch[ch];
  const uint32_t device = c.key.device;
  stop_device(ch, device);
  if (device == kDeviceHdmi) mw_stmgr_cmd(MWRES_HDMI_CONNECT, 0, 0);
  lock();
  c.key.device = D1_DEVICE_NONE;
  unlock();
  return 0;
}

int set_3d_mode(uint32_t ch, uint32_t in_3d, uint32_t out_3d) {
  if (in_3d >= 8) {
    printk_color(1, "d1_set_3d_mode: illegal input mode %d", int(in_3d));
    return -1;
  }
  if (out_3d >= 6) {
    printk_color(1, "d1_set_3d_mode: illegal output mode %d", int(out_3d));
    return -1;
  }
  // The 3D type by input and output mode: 3 side by side (HDMI), 4
  // row-interleaved (LCD), 5; 0 (also for the pairs that have none) 2D.
  static constexpr int8_t kType[8][6] = {{0, 0, 0, 3, 4, 5},      {0, 0, 0, 3, -1, -1},    {0, 0, 0, -1, 4, -1},
                                         {0, 0, 0, -1, -1, 5},    {0, -1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1},
                                         {0, -1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1}};
  const uint32_t type = kType[in_3d][out_3d] < 0 ? 0u : uint32_t(kType[in_3d][out_3d]);
  D1_CHANNEL& c = g_d.ch[ch];
  lock();
  const uint32_t old = c.type_3d;
  c.in_3d = in_3d;
  c.out_3d = out_3d;
  c.type_3d = type;
  unlock();
  if (type != old && (type & old) == 0 && shows(c)) {
    configure(ch, c.key, 2);
  } else {
    notify(ch, 2, 0, 2);
    notify(ch, 3, 0, 2);
    notify(ch, 3, 1, 2);
  }
  return int(type);
}

namespace {
// The output modes of the two TV systems, NTSC then PAL.
constexpr uint32_t kSystemPairs[8][2] = {{2, 4}, {5, 6}, {1, 7}, {0, 9}, {3, 8}, {38, 39}, {36, 37}, {34, 41}};
constexpr const char* kSystemName[2] = {"NTSC", "PAL"};
constexpr const char* kChannelName[D1_CHANNELS] = {"DISP_DCHAN", "DISP_FCHAN"};

// The mode of the other system for a channel showing something in system
// `from`: the pair's other mode, -2 when the mode has no pair, -1 when the
// channel shows nothing.
int32_t other_system_mode(uint32_t ch, uint32_t from) {
  const D1_CHANNEL& c = g_d.ch[ch];
  if (!c.enabled || c.key.device == D1_DEVICE_NONE) return -1;
  const uint32_t mode = c.key.mode & 0x7fffu;
  for (const auto& pair : kSystemPairs)
    if (pair[from] == mode) return int32_t(pair[1 - from]);
  return -2;
}

// After a switch from system `from`: whether the channel's device can show
// its new mode (the LCD by the mode's frame rate, 25 or 50 after leaving
// NTSC, 60/1.001 or 30 or 60 after leaving PAL; HDMI by the sink's
// capability bit of the mode).
void check_switched_output(uint32_t ch, uint32_t from) {
  const D1_CHANNEL& c = g_d.ch[ch];
  const uint32_t mode = c.key.mode & 0x7fffu;
  if (c.key.device == 0) {
    const uint32_t rate = vout_channel(ch)->mode.rate;
    const bool ok = from == 0 ? rate == 25 || rate == 50 : rate == 0 || rate == 1 || rate == 30 || rate == 60;
    if (!ok) printk_color(1, "[Display WARN]: LCD device framerate is incorrect to display current format");
  } else if (c.key.device == 2) {
    hdmi_settings_t st{};
    const uint32_t caps = vout_dev_get_settings(ch, &st) == 0 ? st.video_caps : 0u;
    if (mode > 31 || (caps & (1u << mode)) == 0)
      printk_color(1, "[Display WARN]: HDMI does not has capability to display current format");
  }
}

}  // namespace

// Both channels from TV system `from` (0 NTSC, 1 PAL) to the other one;
// out receives channel 1's result, then channel 0's (-1 for a channel that
// shows nothing, -2 for a mode of no pair, else the configuration's).
int switch_system(uint32_t from, int32_t* out) {
  if (from > 1) return -1;
  const uint32_t to = 1 - from;
  int32_t result[D1_CHANNELS];
  D1_KEY keys[D1_CHANNELS];
  for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) {
    result[ch] = other_system_mode(ch, from);
    keys[ch] = g_d.ch[ch].key;
    if (result[ch] >= 0) keys[ch].mode = uint32_t(result[ch]) | (keys[ch].mode & ~0x7fffu);
  }
  if (result[0] >= 0 && result[1] >= 0) {
    // Both outputs change together, in one hold of the output.
    take_output();
    for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) notify(ch, 2, 0, 0);
    for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) {
      const int r = setup_device(ch, keys[ch], g_d.ch[ch].key, 0);
      result[ch] = r < 0 ? r : 0;
    }
    for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) notify(ch, 3, 1, 0);
    for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) iav_wait_vout(ch, 2, 2 * kVoutWaitMs);
    give_output();
  } else {
    for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) {
      if (result[ch] < 0) continue;
      const int r = configure(ch, keys[ch], 0);
      result[ch] = r < 0 ? r : 0;
    }
  }
  for (uint32_t ch = 0; ch < D1_CHANNELS; ++ch) {
    if (result[ch] == -2) {
      printk("[Display ERR]: %s mode %d does not support switching from %s to %s !", kChannelName[ch],
             int(g_d.ch[ch].key.mode & 0x7fffu), kSystemName[from], kSystemName[to]);
    } else if (result[ch] >= 0) {
      printk("[Display]: Success to switch %s from %s(%d) to %s(%d) !", kChannelName[ch], kSystemName[from], int(from),
             kSystemName[to], int(to));
      check_switched_output(ch, from);
    }
  }
  if (result[0] < 0 && result[1] < 0)
    printk_color(1, "[Display WARN]: No vout switch from %s to %s successfully !", kSystemName[from], kSystemName[to]);
  if (out) {
    out[0] = result[1];
    out[1] = result[0];
  }
  return result[0] >= 0 || result[1] >= 0 ? 0 : -1;
}

// The sink check of channel 1 (up to the check count): the sink status;
// the capability word into *out.
int hdmi_check(uint32_t* out) {
  int s = -1;
  for (uint32_t i = 0; i < g_d.hdmi_checks; ++i) {
    printk("HDMI check %d times", int(i + 1));
    s = vout_dev_check_sink(DISP_FCHAN);
    hdmi_settings_t st{};
    const uint32_t c = vout_dev_get_settings(DISP_FCHAN, &st) == 0 ? st.video_caps : 0u;
    if (out) *out = c;
    if (s == 0 && c) break;
    if (s == -1 && c) {
      s = 1;
      break;
    }
    if (s == -1 && c == 0) vout_dev_shutdown(DISP_FCHAN);
  }
  return s;
}

// The colour setting of the channel's output path: a ten-word block whose
// words 1-6 are the colour converter's matrix and 7-9 its clamps (word 0,
// its mask, is kept with it). The LCD's digital path and HDMI's take both;
// the TV encoder's analog path the matrix (its clamps are six words of
// their own). Without a device the block is only kept.
int set_colour(uint32_t ch, const uint32_t* w) {
  if (!w) return -1;
  lock();
  for (uint32_t i = 0; i < 10; ++i) g_d.colour[ch][i] = w[i];
  const uint32_t device = g_d.ch[ch].key.device;
  unlock();
  switch (device) {
    case 0: vout_load_csc(ch, VOUT_PATH_DIGITAL, w + 1, w + 7); break;
    case 2: vout_load_csc(ch, VOUT_PATH_HDMI, w + 1, w + 7); break;
    case 1:
    case 3: vout_load_csc(ch, VOUT_PATH_ANALOG, w + 1, nullptr); break;
    default: break;
  }
  return 0;
}

namespace {

// The converter's predefined conversions by output path: the driver's
// matrix and clamp table entries (BT.601 and BT.709 limited YCbCr to full
// RGB; a space to itself through the identity, YCbCr kept in its limited
// range). The TV encoder takes YCbCr only.
struct PresetCsc {
  uint32_t path, from, to, matrix, clamp;
};
constexpr PresetCsc kPresetCsc[] = {
    {VOUT_PATH_DIGITAL, D1_CS_YCC601, D1_CS_RGB, 2, 2},    {VOUT_PATH_DIGITAL, D1_CS_YCC709, D1_CS_RGB, 5, 2},
    {VOUT_PATH_DIGITAL, D1_CS_YCC601, D1_CS_YCC601, 1, 5}, {VOUT_PATH_DIGITAL, D1_CS_YCC709, D1_CS_YCC709, 1, 5},
    {VOUT_PATH_DIGITAL, D1_CS_RGB, D1_CS_RGB, 1, 2},       {VOUT_PATH_HDMI, D1_CS_YCC601, D1_CS_RGB, 1, 1},
    {VOUT_PATH_HDMI, D1_CS_YCC709, D1_CS_RGB, 3, 1},       {VOUT_PATH_HDMI, D1_CS_YCC601, D1_CS_YCC601, 4, 3},
    {VOUT_PATH_HDMI, D1_CS_YCC709, D1_CS_YCC709, 4, 3},    {VOUT_PATH_HDMI, D1_CS_RGB, D1_CS_RGB, 4, 1},
    {VOUT_PATH_ANALOG, D1_CS_YCC601, D1_CS_YCC601, 0, 3},
};

int preset_csc(uint32_t ch, uint32_t from, uint32_t to) {
  lock();
  const uint32_t device = g_d.ch[ch].key.device;
  unlock();
  uint32_t path = VOUT_PATH_DIGITAL;
  switch (device) {
    case 0: break;
    case 2: path = VOUT_PATH_HDMI; break;
    case 1:
    case 3: path = VOUT_PATH_ANALOG; break;
    default: printk("ERR: csc: no device on channel %d", int(ch)); return -1;
  }
  for (const PresetCsc& p : kPresetCsc) {
    if (p.path != path || p.from != from || p.to != to) continue;
    vout_set_csc(ch, path, p.matrix, p.clamp);
    return 0;
  }
  printk("ERR: csc: no conversion from %d to %d on device %d", int(from), int(to), int(device));
  return -1;
}

}  // namespace

}  // namespace d1

int vout_csc_set(uint32_t ch, const uint32_t* rec) {
  if (ch >= D1_CHANNELS || !rec) return -1;
  if (rec[0] == D1_CSC_USER) return d1::set_colour(ch, rec);
  return d1::preset_csc(ch, rec[0] >> 16, rec[0] & 0xffffu);
}

int disp_set_rotation(uint32_t ch, uint32_t mode) { return ch < D1_CHANNELS ? d1::set_rotation(ch, mode) : -1; }
