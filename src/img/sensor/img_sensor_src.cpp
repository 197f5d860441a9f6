// The sensor-image component's video source selection, VIN status and
// video-input programming, and its IDSP debug dump (see img_sensor.h).
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/fio/fs/ff.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/sensor/img_sensor_int.h"
#include "src/mwcore/mw_registry.h"

namespace {

is2_store_t& g = is2_store;

// The sensor mode of each video source 0-21.
constexpr int8_t kSensorMode[IS2_VIDEO_SOURCES] = {-1, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                   10, 11, 12, 13, 14, 15, 16, 17, 18, -1, -1};

// What each source initialises the sensor with and the rate value it
// stores; still: the still configuration is selected first.
struct SourceRow {
  int8_t init;  // -1: no initialisation
  uint16_t rate;
  bool still;
};
constexpr SourceRow kSources[20] = {
    {-1, 1, false}, {0, 3, false},    {1, 1, false},    {2, 3, false},    {3, 1, false},
    {4, 1, false},  {5, 50, false},   {6, 25, false},   {7, 50, false},   {8, 25, false},
    {9, 25, false}, {10, 1, true},    {11, 25, true},   {12, 3, false},   {13, 50, false},
    {14, 1, false}, {15, 120, false}, {16, 100, false}, {17, 240, false}, {18, 200, false},
};

constexpr uint32_t kSensorStillConfigCmd = 0x00080001;

// The raw-input size of the selected mode: the main image size the chroma
// resampler works on.
void raw_input_size(uint32_t still) {
  (void)sensor_select_still_config(still);
  uint8_t geo[sizeof(sensor_geometry)] = {};
  sensor_status st{};
  if (sensor_get_cal_geometry(geo) != 0) return;
  (void)sensor_get_status(&st);
  img_dsp_misc_state.main_width = static_cast<uint16_t>(load_le32(geo + 8));
  img_dsp_misc_state.main_height = static_cast<uint16_t>(load_le32(geo + 12));
}

// 0x101a: w = {source, still configuration, two sensor words}. The
// recorder's request record begins the same way, its two words being the
// encode size and the frame-rate code with the scan byte, from which the
// VIN status it reads back is kept.
int select_source(const uint32_t* w) {
  const uint32_t source = w[0], still = w[1];
  printk("Select Video Source: 0x%x", static_cast<unsigned>(source));
  const int mode = is2_source_sensor_mode(source);
  const is2_hooks* hk = g.hooks;
  const bool sensor = hk != nullptr && hk->sensor_init != nullptr;
  if (mode != -1) {
    const uint32_t words[3] = {w[2], w[3], still};
    if (sensor)
      (void)sensor_cmd(kSensorStillConfigCmd, static_cast<uintptr_t>(mode), reinterpret_cast<uintptr_t>(words));
  } else {
    printk("Unknown sensor mode");
  }
  if (source == 20) {
    printk("SS_HFR_180 is not supported now");
    return -1;
  }
  if (source == 21) {
    printk("SS_HFR_300 is not supported now");
    return -1;
  }
  if (source > 21) {
    printk("select video source error");
    return -1;
  }
  const SourceRow& row = kSources[source];
  if (sensor) {
    if (row.still) (void)sensor_select_still_config(still);
    if (row.init >= 0 && hk->sensor_init(static_cast<uint32_t>(row.init)) != 0 && source == 1) {
      mw_stmgr_cmd(0xb8001006, 0xb800100b, 0);
      return -1;
    }
    raw_input_size(still);
  }
  if (loc_mtx(g.mutex) == E_OK) {
    g.video_source = static_cast<uint8_t>(source);
    g.rate_value = row.rate;
    img_sensor_mode_info_t& v = g.vin;
    v.mode = static_cast<uint16_t>(source);
    v.mode_byte = static_cast<uint8_t>(source);
    v.field = (w[3] >> 16) == 2 ? 1 : 0;
    v.rate_code = static_cast<uint16_t>(w[3] & 0xffffu);
    v.width = static_cast<uint16_t>(w[2] & 0xffffu);
    v.height = static_cast<uint16_t>((w[2] >> 16) >> v.field);
    unl_mtx(g.mutex);
  }
  return 0;
}

// The video input for the encode size at the mode's frame rate (the IAV
// layer's hook).
int program_vin() {
  if (g.enc_w == 0 || g.enc_h == 0 || g.hooks == nullptr || g.hooks->program_vin == nullptr) return -1;
  return g.hooks->program_vin(g.vin.rate_code, g.enc_w, g.enc_h);
}

// One file of the dump: "ff_fopen fail." etc. with the dump's prefix.
FF_FILE* open_utf16(const void* name) {
  const int was = fs_get_codemode();
  fs_set_codemode(1);
  FF_FILE* f = ff_fopen(name, "w");
  fs_set_codemode(was);
  return f;
}

int write_file(const void* name, const void* data, uint32_t size, const char* prefix) {
  FF_FILE* f = open_utf16(name);
  if (f == nullptr) {
    printk("%sff_fopen fail.", prefix);
    return -1;
  }
  int r = 0;
  if (size != 0 && ff_fwrite(data, 1, size, f) != size) {
    printk("%sff_fwrite fail", prefix);
    r = -1;
  }
  if (ff_fclose(f) != 0) {
    printk("%sff_fclose fail", prefix);
    r = -1;
  }
  return r;
}

}  // namespace

int is2_source_sensor_mode(uint32_t source) { return source < IS2_VIDEO_SOURCES ? kSensorMode[source] : -1; }
uint8_t is2_video_source(void) { return g.video_source; }
uint32_t is2_rate_value(void) { return g.rate_value; }

int is2_source_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    case IS2_GET_VIN_STATUS:
      if (p1 == 0) return -1;
      std::memcpy(mw_ptr<img_sensor_mode_info_t>(p1), &g.vin, sizeof g.vin);
      return 0;
    case IS2_SELECT_VIDEO_SOURCE: {
      const mw_arg rec = p2 != 0 ? p2 : p1;
      if (rec == 0) return -1;
      uint32_t w[4];
      std::memcpy(w, mw_ptr<const void>(rec), sizeof w);
      return select_source(w);
    }
    case IS2_GET_SOURCE_SENSOR_MODE: {
      const int mode = is2_source_sensor_mode(static_cast<uint32_t>(p1));
      if (mode < 0 || p2 == 0) return -1;
      *mw_ptr<uint32_t>(p2) = static_cast<uint32_t>(mode);
      return 0;
    }
    case IS2_SET_ENCODE_SIZE:
      g.enc_w = static_cast<uint16_t>(p1);
      g.enc_h = static_cast<uint16_t>(p2);
      return 0;
    case IS2_SET_PREVIEW_FLAG: g.preview_flag = static_cast<uint8_t>(p1); return 0;
    case IS2_PROGRAM_VIN: return program_vin();
    default: return -1;
  }
}

// p2 = {UTF-16 file name, u32 output id}: ids 0-7 and 100 a DSP section
// through the work buffer, 200 the raw capture, 201 the vignette tables.
int is2_idsp_dump(mw_arg p2) {
  if (p2 == 0) return -1;
  const is2_dump_arg* arg = mw_ptr<const is2_dump_arg>(p2);
  const void* name = arg->name;
  const int32_t id = static_cast<int32_t>(arg->id);
  char shown[64] = {};
  for (unsigned i = 0; arg->name != nullptr && i + 1 < sizeof shown && arg->name[i] != 0; ++i)
    shown[i] = static_cast<char>(arg->name[i] < 0x80 ? arg->name[i] : '?');
  if ((id >= 0 && id <= 7) || id == 100) {
    if (g.work == nullptr || g.hooks == nullptr || g.hooks->debug_dump == nullptr) return -1;
    store_le32(g.work, 0xdeadbeef);
    printk("idsp dump address is 0x%x, sec_id:%d", static_cast<unsigned>(dram_bus(g.work)), static_cast<int>(id));
    (void)g.hooks->debug_dump(id, g.work);
    dly_tsk(100);
    (void)g.hooks->debug_dump(-1, g.work);
    uint32_t size = 0;
    if (load_le32(g.work) == 0xdeadbeef) {
      printk_color(1, "DSP is halted! Dumping post mortem section 0 debug data");
      // The post-mortem section is 0x20000 bytes; the work buffer holds
      // 45,504: only what fits is copied and written.
      uint32_t area_size = 0;
      const void* area = g.hooks->post_mortem != nullptr ? g.hooks->post_mortem(&area_size) : nullptr;
      const uint32_t room = IS2_WORK_BUF_SIZE;
      size = 0x20000;
      if (size > room)
        printk("ASSERT! Allocated max_dump_size %d < sec_size %d, mem leackage!!", IS2_WORK_BUF_SIZE,
               static_cast<int>(size));
      uint32_t n = size < room ? size : room;
      if (area == nullptr) n = 0;
      if (n > area_size) n = area_size;
      if (n != 0) std::memcpy(g.work, area, n);
      g.work[0] = 0xb5;
      size = n;
    } else {
      size = load_le16(g.work + 4) + 64u;
      if (size > static_cast<uint32_t>(IS2_WORK_BUF_SIZE)) {
        printk("ASSERT! Allocated max_dump_size %d < sec_size %d, mem leackage!!", IS2_WORK_BUF_SIZE,
               static_cast<int>(size));
        size = IS2_WORK_BUF_SIZE;
      }
    }
    if (write_file(name, g.work, size, "") != 0) return -1;
    if (id == 100)
      printk("save id 100 dump:%s size = %d", shown, static_cast<int>(size));
    else
      printk("save sec %d dump:%s size = %d", static_cast<int>(id), shown, static_cast<int>(size));
    return 0;
  }
  if (id == 200) {
    const uint32_t addr = load_le32(g.raw_capture);
    const uint32_t w = load_le16(g.raw_capture + 4), h = load_le16(g.raw_capture + 6);
    const void* raw = addr ? dram_ptr(addr | 0xc0000000u) : nullptr;
    if (raw == nullptr) return -1;
    return write_file(name, raw, w * h / 8, "is2_dump: ");
  }
  if (id == 201) {
    // The four gain tables of the video vignette copy (the component's
    // own buffers, never empty addresses).
    FF_FILE* f = open_utf16(name);
    if (f == nullptr) {
      printk("is2_dump: ff_fopen fail.");
      return -1;
    }
    int r = 0;
    for (uint8_t* t : g.vignette[0].table) {
      if (t != nullptr && ff_fwrite(t, 1, IS2_VIGNETTE_TABLE, f) != IS2_VIGNETTE_TABLE) {
        printk("is2_dump: ff_fwrite fail");
        r = -1;
        break;
      }
    }
    if (ff_fclose(f) != 0) {
      printk("is2_dump: ff_fclose fail");
      r = -1;
    }
    return r;
  }
  printk("Unknown output id %d", static_cast<int>(id));
  return -1;
}
