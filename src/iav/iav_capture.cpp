// The IAV capture helpers and the raw-capture monitor (see iav_capture.h).
#include "src/iav/iav_capture.h"
#include "src/arch/soc_map.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mqueue.h"
#include "src/devices/sensor.h"

namespace {

constexpr uint32_t kLineCounters = SOC_DSP_LINE_COUNTERS;
constexpr uint32_t kNoticeStart = IAV_MSG_RAW_START, kNoticeEnd = IAV_MSG_FRAME_DONE;
// Upper bound on the waits in get_curr_info while the monitor is off.
constexpr unsigned kInfoWaits = 100;

// State shared by the cyclic handler and the tasks. The handler replaces id, address, channel and
// word as one set with the CPU locked, and the query functions copy what they need under the same
// lock.
struct rawcap_mon {
  uint8_t state;  // 0 idle, 1 capturing
  uint8_t start_sent;
  uint8_t running;
  int16_t cyclic;
  // Message queue id; with 0 or less the handler still follows the capture but sends no notice.
  int16_t listener;
  uint32_t id;
  uint32_t prev_lines, lines;
  uint32_t address, channel, word;
};

IAV_IMG_PENDING g_pend;
IAV_SYS_INFO g_sys_info;
// Callers keep pointers to these two words, so they need static storage.
uint32_t g_pair[2];
rawcap_mon g_mon;
void* g_info = nullptr;
void* g_info_raw = nullptr;

uint32_t rd(const uint8_t* p, unsigned off) { return load_le32(p + off); }
void wr(uint8_t* p, unsigned off, uint32_t v) { store_le32(p + off, v); }

// The channel is cut to 0-7 and the count to 14 bits: a register value of 0x00190000 gives 100
// lines.
uint32_t line_count(uint32_t channel) { return (reg_read32(kLineCounters + 4 * (channel & 7u)) >> 14) & 0x3fffu; }

}  // namespace

void iav_capture_reset(void) {
  memset(&g_pend, 0, sizeof g_pend);
  memset(&g_sys_info, 0, sizeof g_sys_info);
  memset(g_pair, 0, sizeof g_pair);
  memset(&g_mon, 0, sizeof g_mon);
  // Zero could pass for a capture id, so "no capture" has its own value, the same one that
  // iav_raw_cap_monitor writes into word 3 of the area.
  g_mon.id = IAV_RAW_NO_CAPTURE;
  g_info = g_info_raw = nullptr;
}

// ---- system information ------------------------------------------------------------

const IAV_SYS_INFO* iav_sys_info(void) { return &g_sys_info; }

int iav_sys_info_set_preview_types(IAV_SYS_INFO r) {
  g_sys_info.preview_A_type = r.preview_A_type;
  g_sys_info.preview_B_type = r.preview_B_type;
  return 0;
}

// Copies field by field so that the clocks, blanking and preview types already in the record
// survive. Nothing reaches the DSP until iav_sys_info_apply or iav_sys_info_set_audio_clock sends
// the record.
int iav_sys_info_set_limits(IAV_SYS_INFO r) {
  IAV_SYS_INFO& s = g_sys_info;
  s.enc_no_piv = r.enc_no_piv;
  s.enc_piv_compress = r.enc_piv_compress;
  s.enc_no_h264_enc = r.enc_no_h264_enc;
  s.enc_no_mjpeg_enc = r.enc_no_mjpeg_enc;
  s.enc_no_2nd_stream = r.enc_no_2nd_stream;
  s.enc_no_hdpreview = r.enc_no_hdpreview;
  s.dec_no_pb_capture = r.dec_no_pb_capture;
  s.enc_max_piv_width = r.enc_max_piv_width;
  s.enc_max_piv_height = r.enc_max_piv_height;
  s.enc_max_thm_piv_width = r.enc_max_thm_piv_width;
  s.enc_max_thm_piv_height = r.enc_max_thm_piv_height;
  s.enc_max_sec_stream_width = r.enc_max_sec_stream_width;
  s.enc_max_sec_stream_height = r.enc_max_sec_stream_height;
  s.lcd_max_width = r.lcd_max_width;
  s.lcd_max_height = r.lcd_max_height;
  s.enc_h264_max_ref_nbr = r.enc_h264_max_ref_nbr;
  printk("sys_info.lcd_max_height %d", int(s.lcd_max_height));
  return 0;
}

int iav_sys_info_set_audio_clock(uint32_t hz) {
  g_sys_info.audio_clk_freq = hz;
  g_sys_info.idsp_freq = 0;
  g_sys_info.sensor_HB_pixel = 0;
  g_sys_info.sensor_VB_pixel = 0;
  iav_system_info_setup(&g_sys_info);
  return 0;
}

void iav_sys_info_keep_audio_clock(uint32_t hz) { g_sys_info.audio_clk_freq = hz; }

// The system information goes out before the preview command; a null preview sends the system
// information alone.
int iav_sys_info_apply(const dsp_video_preview_rec* preview) {
  iav_system_info_setup(&g_sys_info);
  if (preview) iav_video_preview(preview);
  return 0;
}

// ---- pending settings ------------------------------------------------------------

int iav_pend_set_option(uint8_t option) {
  g_pend.option = option;
  return option;
}
// Only the slow-shutter and zoom flags have a clear call. This flag and the three vpp flags stay
// set until iav_capture_reset, so a stored vpp value is used again by each later preview set-up
// that has a preprocessing record.
int iav_pend_sensor_window(const uint8_t window[16]) {
  memcpy(g_pend.sensor_window, window, sizeof g_pend.sensor_window);
  g_pend.sensor_window_stored = 1;
  return 0;
}
int iav_pend_slow_shutter(const uint8_t* value) {
  g_pend.slow_shutter = *value;
  g_pend.slow_shutter_pending = 1;
  return 0;
}
// The whole record is copied, so the caller's buffer may go away. iav_still_from_memory_run reads
// the zoom factors at byte offsets 28 and 32.
int iav_pend_zoom_record(const uint8_t record[76]) {
  memcpy(g_pend.zoom, record, sizeof g_pend.zoom);
  g_pend.zoom_pending = 1;
  return 0;
}
int iav_pend_vpp_param_a(uint32_t value) {
  g_pend.vpp_a = value;
  g_pend.vpp_a_pending = 1;
  return 0;
}
int iav_pend_vpp_param_b(uint32_t value) {
  g_pend.vpp_b = value;
  g_pend.vpp_b_pending = 1;
  return 0;
}
int iav_pend_vpp_param_c(uint32_t value) {
  g_pend.vpp_c = value;
  g_pend.vpp_c_pending = 1;
  return 0;
}
const IAV_IMG_PENDING* iav_img_pending(void) { return &g_pend; }
void iav_pend_clear_slow_shutter(void) { g_pend.slow_shutter_pending = 0; }
void iav_pend_clear_zoom(void) { g_pend.zoom_pending = 0; }

void iav_cavlc_msg_box(uint32_t** out_first, uint32_t** out_second) {
  if (out_first) *out_first = &g_pair[0];
  if (out_second) *out_second = &g_pair[1];
}

// ---- sensor shortcuts ------------------------------------------------------------

int iav_sensor_shortcut(uint32_t n, uint32_t value, uint32_t value2) {
  // Arguments: 0 none, 1 (value, 0), 2 (value, value2).
  static const struct {
    uint32_t code;
    uint8_t args;
  } kTable[15] = {{0xffff0001u, 1}, {0xffff0002u, 1}, {0xffff0003u, 1}, {0xffff0004u, 1}, {0xffff0005u, 2},
                  {0xffff0006u, 0}, {0x00020003u, 0}, {0xffff0008u, 0}, {0xffff0009u, 1}, {0xffff000au, 1},
                  {0xffff000bu, 2}, {0xffff000cu, 1}, {0xffff000du, 2}, {0xffff000eu, 2}, {0xffff000fu, 1}};
  // Handled before the range check because the table holds only shortcuts 1 to 15, at index n - 1.
  if (n == 16) return 0;
  if (n == 0 || n > 15) return -1;
  const auto& e = kTable[n - 1];
  const uintptr_t a1 = e.args ? value : 0, a2 = e.args == 2 ? value2 : 0;
  return sensor_cmd(e.code, a1, a2);
}

// ---- raw-capture monitor ------------------------------------------------------------

void rawcap_mon_init(void) {
  memset(&g_mon, 0, sizeof g_mon);
  g_mon.id = IAV_RAW_NO_CAPTURE;
  // Without TA_STA the handler is created stopped; iav_raw_cap_monitor starts it. The period is 1
  // ms with no phase offset.
  const T_CCYC cc = {TA_HLNG | TA_PHS, 0, reinterpret_cast<FP>(&rawcap_mon_cyclic), 1, 0};
  const ER_ID cyc = acre_cyc(&cc);
  // acre_cyc gives a positive id or a negative error. An error is kept as 0, which the later start
  // and stop calls test for.
  g_mon.cyclic = int16_t(cyc > 0 ? cyc : 0);
  // A fresh kernel: the area of an earlier start is gone with its pool.
  g_info = g_info_raw = nullptr;
  if (get_align_buf(&g_info, &g_info_raw, 64, 32, 2) != 0) g_info = g_info_raw = nullptr;
  if (cyc <= 0 || !g_info) printk("rawcap_mon_init fail");
}

uint32_t iav_raw_cap_info_addr(void) { return g_info ? dram_bus(g_info) : 0; }

int iav_raw_cap_monitor(uint32_t enable, int32_t queue) {
  if (!enable) {
    if (g_mon.cyclic > 0) stp_cyc(g_mon.cyclic);
    g_mon.running = 0;
    return 0;
  }
  // A second enable is refused, so the listener of a running monitor cannot be replaced without
  // disabling it first.
  if (g_mon.running) return -1;
  g_mon.listener = int16_t(queue);
  g_mon.id = IAV_RAW_NO_CAPTURE;
  g_mon.state = 0;
  g_mon.running = 1;
  // The remembered id and word 3 of the area must both read "no capture" before the handler
  // starts; a stale id left in the area would be taken for a new capture on the first tick.
  if (g_info) {
    memset(g_info, 0, 64);
    wr(static_cast<uint8_t*>(g_info), 12, IAV_RAW_NO_CAPTURE);
  }
  if (g_mon.cyclic > 0) sta_cyc(g_mon.cyclic);
  return 0;
}

// Works as a two-state machine. Idle, it waits for word 3 to differ from the last id; capturing,
// it samples the line counter on each tick. Samples of 0, 40, 900 and 0 send the start notice at
// 40 and the end notice at the last 0. It then idles until another id appears, so a finished
// capture is not announced twice.
void rawcap_mon_cyclic(void*) {
  if (!g_info || !g_mon.running) return;
  const uint8_t* a = static_cast<const uint8_t*>(g_info);
  if (g_mon.state == 0 && rd(a, 12) != g_mon.id) {
    g_mon.state = 1;
    // The handler runs outside task context, hence the i-forms of the lock calls. The lock keeps a
    // reader from pairing the new id with the old address.
    iloc_cpu();
    g_mon.id = rd(a, 12);
    g_mon.address = rd(a, 0);
    g_mon.channel = rd(a, 8) >> 16;
    g_mon.word = rd(a, 4);
    iunl_cpu();
    // Starting from 0 keeps the first sample of this capture from looking like a drop against the
    // last count of the previous one.
    g_mon.prev_lines = 0;
    g_mon.start_sent = 0;
  }
  if (g_mon.state != 1) return;
  const uint32_t n = line_count(g_mon.channel);
  g_mon.lines = n;
  if (!g_mon.start_sent && n != 0) {
    if (g_mon.listener > 0) ipsnd_mqueue(ID(g_mon.listener), kNoticeStart, g_mon.id, 0);
    g_mon.start_sent = 1;
  }
  // The counter only falls when it restarts, which marks the end of the capture; an unchanged
  // count is not an end.
  if (n < g_mon.prev_lines) {
    if (g_mon.listener > 0) ipsnd_mqueue(ID(g_mon.listener), kNoticeEnd, g_mon.id, 0);
    g_mon.state = 0;
  }
  g_mon.prev_lines = n;
}

// Only the low 16 bits are compared, so id 0x10005 matches capture 5. On -1 out_word is left
// unwritten. With the monitor off this call can block, so it belongs in task context.
int get_curr_info(uint32_t id, uint32_t* out_address, uint32_t* out_word) {
  if (g_mon.running) {
    loc_cpu();
    const uint32_t cur = g_mon.id, addr = g_mon.address, word = g_mon.word;
    unl_cpu();
    if ((cur & 0xffffu) == (id & 0xffffu)) {
      *out_address = addr | 0xc0000000u;
      *out_word = word;
      return 0;
    }
    printk("get_curr_info: DSP is capturing %d rather than %d", int(cur), int(id));
    *out_address = IAV_RAW_NO_CAPTURE;
    return -1;
  }
  // The monitor is off: the encode status' raw picture once there is one
  // (bounded: a DSP that never reports one gives -1).
  for (unsigned i = 0; i < kInfoWaits; ++i) {
    const uint32_t addr = iav_get_raw_pic_addr();
    // 0xc0000000 is a zero address with the top two bits set, so it also means that no picture has
    // been reported.
    if (addr != 0 && addr != 0xc0000000u) {
      *out_address = addr | 0xc0000000u;
      *out_word = rd(iav_enc_status(), 0x88);
      return 0;
    }
    iav_wait_event_c(1, 100);
  }
  *out_address = IAV_RAW_NO_CAPTURE;
  return -1;
}

// The ids are compared in full as unsigned numbers, unlike in get_curr_info. The 0xffff for an
// earlier capture cannot be mistaken for a line count, which is at most 0x3fff. On -1 out_lines is
// left unwritten.
int get_curr_stat(uint32_t id, uint32_t* out_lines) {
  loc_cpu();
  const uint32_t cur = g_mon.id, ch = g_mon.channel;
  unl_cpu();
  if (id > cur) {
    printk("get_curr_stat: DSP is capturing %d rather than %d", int(cur), int(id));
    return -1;
  }
  *out_lines = id < cur ? 0xffffu : line_count(ch);
  return 0;
}
