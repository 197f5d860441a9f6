// The HDMI transmitter driver (see hdmi.h).
#include "src/drivers/video/hdmi.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/drivers/video/cec.h"
#include "src/drivers/video/hdmi_audio.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/irq.h"
#include "src/drivers/video/vout.h"
#include "src/drivers/video/vout_clk.h"
#include "src/drivers/video/vout_mode.h"

namespace {

constexpr uint32_t kIntEnable = 0x000, kIntStatus = 0x004, kTxCtrl = 0x008, kClock = 0x00c, kReset = 0x010;
constexpr uint32_t kLines = 0x014;
// The same positions serve kIntEnable and kIntStatus. In kLines, kHpdOn and kRxOn also pick the
// present level of the two lines, which is why the handler uses them as event and as level masks.
constexpr uint32_t kHpdOn = 1u << 1, kHpdOff = 1u << 2, kRxOn = 1u << 13, kRxOff = 1u << 25;

// index is the row for hdmi_get_timing, with -1 for a mode that has none. vic169 applies to format
// id 0x1009 and vic43 to every other id.
struct mode_row {
  const char* name;
  int8_t index;
  uint16_t format_id;
  uint8_t vic43, vic169;
  uint8_t clock_row;
  bool positive;
};

// By HDMI mode number 0..12.
const mode_row kModes[13] = {
    {"Unknown format", -1, 0, 16, 16, 0, false}, {"720p60", 2, 0x1009, 4, 4, 6, true},
    {"480p", 1, 0x403, 2, 3, 2, false},          {"1080i60", 3, 0x1009, 5, 5, 6, true},
    {"576p", 12, 0x403, 17, 18, 2, false},       {"480i", 4, 0x403, 6, 7, 2, false},
    {"576i", 15, 0x403, 21, 22, 2, false},       {"720p50", 13, 0x1009, 19, 19, 7, true},
    {"1080i50", 14, 0x1009, 20, 20, 7, true},    {"Unknown format", -1, 0, 31, 31, 0, false},
    {"1080p24", 25, 0x1009, 32, 32, 7, true},    {"1080p25", 26, 0x1009, 33, 33, 7, true},
    {"1080p30", 27, 0x1009, 34, 34, 6, true},
};

// Shared by the interrupt handler and the task calls. The handler itself writes plug_state and
// unplugs, and hdmi_check_sink compares the removal count with its own copy to notice a changed
// sink.
struct hdmi_state {
  hdmi_sink_block_t sink;
  hdmi_settings_t settings;
  hdmi_packet_t hdmi_packets[4];  // the packet store: AVI, audio, vendor-specific, SPD
  uint32_t plug_state;            // of the interrupt: 2 plugged with receiver sense, 4 unplugged
  uint32_t unplugs;               // hot-plug removals the interrupt saw
  uint32_t checked_unplugs;       // the removals counted when the sink was evaluated
  uint32_t debounce;
  uint32_t prev_hpd;
  bool irq_installed;
};

hdmi_state g_h;

void delay_ms(uint32_t ms) { dly_tsk(ms); }

// The general control packet has no slot: hdmi_set_avmute writes its register directly.
int packet_slot(uint32_t type) {
  switch (type) {
    case HDMI_PKT_AVI: return 0;
    case HDMI_PKT_AUDIO: return 1;
    case HDMI_PKT_VENDOR: return 2;
    case HDMI_PKT_SPD: return 3;
    default: return -1;
  }
}

// Packet buffer and send-mode bit position of a type.
bool packet_hw(uint32_t type, uint32_t& buf, uint32_t& shift) {
  // Each type has its own buffer and a two-bit field in register 0x130. The four stored types'
  // buffers lie 36 bytes apart, exactly what load_packet writes.
  switch (type) {
    case HDMI_PKT_AVI:
      buf = 0x1a4;
      shift = 6;
      return true;
    case HDMI_PKT_SPD:
      buf = 0x1c8;
      shift = 8;
      return true;
    case HDMI_PKT_AUDIO:
      buf = 0x1ec;
      shift = 10;
      return true;
    case HDMI_PKT_VENDOR:
      buf = 0x210;
      shift = 12;
      return true;
    case 3:
      buf = 0x138;
      shift = 0;
      return true;  // general control packet
    default: return false;
  }
}

// A packet is one header word and four groups of 7 bytes, each group split into a word of 4 and a
// word of 3. For buffer 0x1a4 the last word goes to 0x1c4, just below the next buffer at 0x1c8.
void load_packet(uint32_t buf, const hdmi_packet_t& p) {
  hdmi_wr(buf, uint32_t(p.hb[0] & 0xff) | uint32_t(p.hb[1] & 0xff) << 8 | uint32_t(p.hb[2] & 0xff) << 16);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint16_t* b = p.pb + 7 * i;
    hdmi_wr(buf + 4 + 8 * i, uint32_t(b[0] & 0xff) | uint32_t(b[1] & 0xff) << 8 | uint32_t(b[2] & 0xff) << 16 |
                                 uint32_t(b[3] & 0xff) << 24);
    hdmi_wr(buf + 8 + 8 * i, uint32_t(b[4] & 0xff) | uint32_t(b[5] & 0xff) << 8 | uint32_t(b[6] & 0xff) << 16);
  }
}

// These are timing table rows, not mode numbers: 480p is mode 2 but row 1.
bool is_sd_index(uint32_t i) { return i == 1 || i == 4 || i == 12 || i == 15; }
bool is_hd_index(uint32_t i) {
  return i == 2 || i == 3 || i == 11 || i == 13 || i == 14 || i == 24 || i == 25 || i == 26 || i == 27;
}

// Reads the timing index from the sink record, so that must be set first, as hdmi_prepare_mode
// does.
void hdmi_select_csc(uint32_t converter, uint32_t dvi) {
  const uint32_t ti = g_h.sink.sink.timing_index;
  // The class is 0 for SD, 1 for HD and 2 for anything else, including index 0, which
  // hdmi_check_sink uses before a mode is chosen.
  const int cls = is_sd_index(ti) ? 0 : is_hd_index(ti) ? 1 : 2;
  static const uint8_t kM[3][3] = {{6, 7, 1}, {0, 2, 1}, {4, 5, 1}};
  static const uint8_t kC[3][3] = {{3, 9, 0}, {1, 7, 1}, {5, 11, 2}};
  uint32_t m = kM[converter % 3][cls];
  // For RGB, DVI takes the matrix after the HDMI one: 1 instead of 0 for SD and 3 instead of 2 for
  // HD.
  if (converter == 1 && dvi && cls < 2) m += 1;
  vout_set_csc(1, VOUT_PATH_HDMI, m, kC[converter % 3][cls]);
}

void write_encoding_field(uint32_t encoding) {
  // The whole field record is fetched, one entry changed and all of it written back, so the other
  // output settings survive.
  vout_out_fields_t* f = vout_get_out_fields(1);
  f->w[20] = encoding == 1 ? 0u : encoding == 2 ? 2u : 1u;
  vout_set_out_fields(1, f);
}

void hdmi_prepare_mode(vout_dev_t* dev, uint32_t index, uint32_t encoding, uint32_t dvi) {
  (void)dev;
  g_h.sink.sink.timing_index = uint16_t(index);
  // Encoding 1 selects converter 0 and 2 selects converter 2; any other value means RGB, converter
  // 1.
  const uint32_t conv = encoding == 1 ? 0u : encoding == 2 ? 2u : 1u;
  hdmi_select_csc(conv, dvi);
  g_h.settings.encoding = encoding;
  write_encoding_field(encoding);
}

const char* state_text(uint32_t s) {
  switch (s) {
    case HDMI_STATE_PLUGGED: return "Cable plug-in_check EDID";
    case HDMI_STATE_PLUG_CHECK: return "Cable plug-in check";
    case HDMI_STATE_HDMI: return "Cable plug-in HDMI output";
    case HDMI_STATE_DVI: return "Cable plug-in DVI output";
    case HDMI_STATE_CHECKING: return "Cable unplug";
    case HDMI_STATE_EDID_CORRUPTED: return "Cable plug-in check EDID corrupted";
    case HDMI_STATE_HDMI_NO_RX: return "Cable plug-in HDMI out RX No Power";
    case HDMI_STATE_DVI_NO_RX: return "Cable plug-in DVI out RX No Power";
    default: return "Unknown Cable status";
  }
}

const char* error_text(uint32_t e) {
  switch (e) {
    case EDID_ERR_NONE: return "EDID no error";
    case EDID_ERR_HEADER: return "EDID bad header";
    case EDID_ERR_VERSION: return "EDID-861B ver not support";
    case EDID_ERR_CRC_BASE: return "EDID CRC error 1st block";
    case EDID_ERR_CRC_EXT: return "CRC error extension block";
    case EDID_ERR_NO_EXT: return "No 861B extension";
    case EDID_ERR_NO_HDMI: return "No HDMI signature";
    case EDID_ERR_BLOCK_MAP: return "Block map error";
    case EDID_ERR_CRC_CEA: return "CRC CEA-861 extension error";
    case EDID_ERR_HOTPLUG: return "EDID read corrupted";
    case EDID_ERR_READ: return "EDID Checksum error";
    case EDID_ERR_UNKNOWN: return "EDID unknown";
    default: return "Unknown EDID error code";
  }
}

int docmd_op(vout_dev_t*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
int set_format_id_op(vout_dev_t*, uint16_t format) {
  dve_get_mode_rec(1)->format_id = format;
  return 0;
}
int hpd_status_op(vout_dev_t*) { return int((hdmi_rd(kLines) >> 1) & 1u); }

}  // namespace

extern "C" {

uint32_t hdmi_rd(uint32_t off) { return reg_read32(HDMI_BASE + off); }
void hdmi_wr(uint32_t off, uint32_t v) { reg_write32(HDMI_BASE + off, v); }
// The read and the write are separate accesses, so an interrupt changing the same register in
// between would lose its change. hdmi_dev_init alters kIntEnable this way before it enables the
// interrupt.
void hdmi_set_bits(uint32_t off, uint32_t bits) { hdmi_wr(off, hdmi_rd(off) | bits); }
void hdmi_clr_bits(uint32_t off, uint32_t bits) { hdmi_wr(off, hdmi_rd(off) & ~bits); }

hdmi_sink_block_t* hdmi_sink_block(void) { return &g_h.sink; }
hdmi_settings_t* hdmi_settings(void) { return &g_h.settings; }

// The pointer leads into the packet store, so a later hdmi_store_packet of the same type changes
// what it shows. A type without a slot gives NULL.
const hdmi_packet_t* hdmi_packet(uint32_t type) {
  const int s = packet_slot(type);
  return s < 0 ? nullptr : &g_h.hdmi_packets[s];
}

void hdmi_reset(void) {
  memset(&g_h, 0, sizeof g_h);
  // Starting as unplugged makes the first interrupt with both lines up count as a new plug and run
  // the callbacks.
  g_h.plug_state = 4;
}

// 480p gives VIC 3 for format id 0x1009 and 2 otherwise. The 0xffff for a mode above 12 equals no
// stored VIC, as those are 8 bits wide.
uint32_t hdmi_mode_to_vic(uint32_t mode, uint32_t format_id) {
  if (mode > 12) return 0xffff;
  return format_id == 0x1009 ? kModes[mode].vic169 : kModes[mode].vic43;
}

int hdmi_mode_index(uint32_t mode) { return mode > 12 ? -1 : kModes[mode].index; }
uint32_t hdmi_mode_clock_row(uint32_t mode) { return mode > 12 ? 0 : kModes[mode].clock_row; }

// Byte 0 is chosen so that header and payload add up to 0 modulo 256: a sum of 0x14e gives 0xb2.
// The last mask turns 0x100 into 0 when the sum already ends in 00. Fill in the header and payload
// before the call.
void hdmi_packet_checksum(hdmi_packet_t* p) {
  uint32_t sum = (p->hb[0] & 0xffu) + (p->hb[1] & 0xffu) + (p->hb[2] & 0xffu);
  const uint32_t len = p->hb[2] & 0xffu;
  for (uint32_t i = 1; i <= len && i < 28; ++i) sum += p->pb[i] & 0xffu;
  p->sum = uint16_t(sum);
  p->pb[0] = uint16_t((0x100u - (sum & 0xffu)) & 0xffu);
}

// Acts on the present line levels, not on which event bit is set, so several changes merged into
// one interrupt lead to the final state.
void hdmi_hpd_isr(uintptr_t) {
  const uint32_t st = hdmi_rd(kIntStatus);
  if (!(st & (kHpdOn | kHpdOff | kRxOn | kRxOff))) return;
  const uint32_t lines = hdmi_rd(kLines);
  const bool hpd = lines & kHpdOn, rx = lines & kRxOn;
  if (hpd && rx) {
    // Plugged needs both hot plug and receiver sense. The callbacks run only on entry to this
    // state, not again while it lasts.
    if (g_h.plug_state != 2) vout_dev_run_callbacks(1, 1);
    g_h.plug_state = 2;
    // Once plugged, only the two off events stay enabled, and the unplug branch swaps them back,
    // so each state waits for the events that can end it.
    hdmi_wr(kIntEnable, (hdmi_rd(kIntEnable) & ~(kRxOn | kHpdOn)) | kRxOff | kHpdOff);
  } else if (!hpd) {
    // The count lets hdmi_check_sink notice a removal even if a cable is back in place by the time
    // it runs.
    ++g_h.unplugs;
    vout_dev_run_callbacks(1, 0);
    g_h.plug_state = 4;
    hdmi_wr(kIntEnable, (hdmi_rd(kIntEnable) & ~(kRxOff | kHpdOff)) | kRxOn | kHpdOn);
  }
  // Reached with hot plug up but no receiver sense as well: nothing changes state then, but the
  // events are still acknowledged.
  hdmi_wr(kIntStatus, hdmi_rd(kIntStatus) & ~(kHpdOn | kHpdOff | kRxOn | kRxOff));
}

// Waits 110 ms in all through dly_tsk, so it must run in a task, not in the interrupt handler.
int hdmi_clock_enable(void) {
  hdmi_clock_select(0);
  hdmi_clr_bits(kTxCtrl, 2u);
  delay_ms(100);
  hdmi_set_bits(kClock, 1u);
  // The enable bit is read back, and the units are not touched if it did not stick.
  if (!(hdmi_rd(kClock) & 1u)) {
    printk("HDMI clock isn't ON after enable it.");
    return -1;
  }
  // Reset is held for 10 ms with the clock already running; the video unit is set up only after
  // its release.
  hdmi_wr(kReset, 0);
  delay_ms(10);
  hdmi_wr(kReset, 1);
  hdmi_start_video_unit(0, 0);
  return 0;
}

void hdmi_start_video_unit(uint32_t index, uint32_t on) {
  hdmi_set_bits(kTxCtrl, 1u);
  hdmi_wr(0x108, 6144);
  hdmi_clr_bits(0x104, 1u);
  hdmi_set_bits(0x104, 2u);
  hdmi_wr(0x100, 1);
  hdmi_clr_bits(0x288, 1u);
  // The bit is raised for 10 ms and dropped again before the registers below are written.
  hdmi_wr(0x274, 1);
  delay_ms(10);
  hdmi_wr(0x274, 0);
  hdmi_wr(0x258, (hdmi_rd(0x258) & ~7u) | 4u);
  hdmi_wr(0x260, (hdmi_rd(0x260) & ~0x1fu) | 15u);
  hdmi_wr(0x264, hdmi_rd(0x264) & ~0x1fu);
  hdmi_clr_bits(0x25c, 7u);
  hdmi_set_bits(0x270, 1u << 5);
  hdmi_program_timing(index);
  // The output bit is changed last, when the timing is in place. hdmi_clock_enable passes 0 and
  // hdmi_apply_state passes 1.
  if (on)
    hdmi_set_bits(0x2a4, 1u);
  else
    hdmi_clr_bits(0x2a4, 1u);
}

void hdmi_program_timing(uint32_t index) {
  hdmi_timing_t t;
  // An index without a timing leaves the registers as they are.
  if (hdmi_get_timing(index, &t) < 0) return;
  // Vertical fields have 6 bits and horizontal ones 10; a larger value would be cut by the masks.
  hdmi_wr(0x290, uint32_t(t.v_front & 0x3f) << 12 | uint32_t(t.v_sync & 0x3f) << 6 | (t.v_back & 0x3fu));
  hdmi_wr(0x294, uint32_t(t.h_front & 0x3ff) << 20 | uint32_t(t.h_sync & 0x3ff) << 10 | (t.h_back & 0x3ffu));
  // These are the interlaced formats, for which the register takes the lines of one field: a table
  // height of 480 is written as 240.
  const bool half = t.vic == 5 || t.vic == 6 || t.vic == 7 || t.vic == 20 || t.vic_alt == 21 || t.vic_alt == 22;
  hdmi_wr(0x298, half ? t.v_active / 2u : t.v_active);
  hdmi_wr(0x29c, t.h_active);
  // Flag 4 marks an interlaced timing and is passed on; flags 1 and 2 are written inverted.
  hdmi_wr(0x2a0, (t.flags & 4u ? 4u : 0u) | (t.flags & 2u ? 0u : 2u) | (t.flags & 1u ? 0u : 1u));
}

void hdmi_set_clock(uint32_t index) {
  uint32_t hz = 0;
  switch (index) {
    case 1:
    case 4:
    case 12:
    case 15: hz = 27000000u; break;
    case 2:
    // The 60 Hz HD rows use the clock divided by 1.001: 74.25 MHz becomes 74175824 Hz.
    case 3: hz = 74175824u; break;
    case 13:
    case 14:
    case 25:
    case 26:
    case 27: hz = 74250000u; break;
    case 11: hz = 148351648u; break;
    case 24: hz = 148500000u; break;
    default: printk("Undefined HDMI mode clock setting!"); break;
  }
  // For an unknown index the old frequency stays, though the rest of the sequence still runs.
  if (hz) hdmi_clock_set_frequency(hz);
  // The two bits are cleared and set again after the frequency change, before the timing is
  // written.
  hdmi_clr_bits(0x600, 0x21u);
  hdmi_set_bits(0x600, 0x21u);
  hdmi_set_bits(0x2b0, 1u);
  hdmi_program_timing(index);
  hdmi_wr(0x300, 0x80000010u);
  hdmi_set_bits(kTxCtrl, 1u);
}

// Only the two connected states touch the hardware; in any other state, such as a failed read, the
// call does nothing.
void hdmi_apply_state(hdmi_sink_t* s) {
  if (s->state == HDMI_STATE_HDMI) {
    hdmi_set_bits(kTxCtrl, 1u);
    hdmi_start_video_unit(s->timing_index, 1);
  } else if (s->state == HDMI_STATE_DVI) {
    hdmi_wr(kTxCtrl, 0);
    hdmi_program_timing(s->timing_index);
    hdmi_set_bits(0x2a4, 1u);
  }
}

// The error field decides the route: 0 reuses the earlier evaluation, EDID_ERR_UNKNOWN starts a
// new one, and any other code means DVI without another read. Returns 0 for an HDMI sink and -1
// otherwise.
int hdmi_detect_sink(hdmi_sink_t* s, uint32_t index) {
  s->timing_index = uint16_t(index);
  if (s->error == 0) {
    hdmi_apply_state(s);
    return s->state == HDMI_STATE_HDMI ? 0 : -1;
  }
  if (s->error != EDID_ERR_UNKNOWN) {
    s->state = HDMI_STATE_DVI;
    hdmi_apply_state(s);
    return -1;
  }
  s->error = 0;
  s->type = 0;
  s->state = HDMI_STATE_CHECKING;
  // Five reads in a row must show hot plug. From a fresh start the first sets prev_hpd, the next
  // three bring debounce to 3 and the fifth reaches PLUGGED, so fewer passes would not be enough.
  for (int i = 0; i < 5; ++i) {
    const uint32_t v = hdmi_rd(kLines);
    printk("Status Value = %#x", unsigned(v));
    const uint32_t hpd = (v >> 1) & 1u;
    if (!hpd) {
      s->state = HDMI_STATE_CHECKING;
      // A single low read sets the error, and nothing in the loop clears it, so the whole
      // detection fails even if the line returns.
      s->error = EDID_ERR_UNKNOWN;
      g_h.debounce = 0;
    } else if (g_h.prev_hpd && s->state == HDMI_STATE_CHECKING) {
      if (g_h.debounce >= 3)
        s->state = HDMI_STATE_PLUGGED;
      else
        ++g_h.debounce;
    }
    g_h.prev_hpd = hpd;
  }
  if (s->error != 0) {
    printk("Hot plug detection failed");
    s->error = EDID_ERR_HOTPLUG;
    return -1;
  }
  if (edid_read(s) < 0) {
    printk("EDID read failed");
    s->error = EDID_ERR_READ;
    return -1;
  }
  if (s->state == HDMI_STATE_PLUGGED) {
    if (edid_parse(s) == 0) {
      printk("Status Value = %#x", unsigned(hdmi_rd(kLines)));
      s->state = s->type == 2 ? HDMI_STATE_HDMI : HDMI_STATE_DVI;
    } else {
      printk("EDID Error 0x%x", s->error);
      // Any type other than 2 makes the return value -1. The sink may still show a picture, so it
      // is driven as DVI when receiver sense is up.
      s->type = 4;
      const uint32_t v = hdmi_rd(kLines);
      printk("Status Value = %#x", unsigned(v));
      s->state = (v & kRxOn) ? HDMI_STATE_DVI : HDMI_STATE_DVI_NO_RX;
    }
    hdmi_apply_state(s);
  }
  return s->type == 2 ? 0 : -1;
}

void hdmi_set_avi(uint32_t format_id, uint32_t mode, uint32_t repetition, uint32_t encoding) {
  hdmi_packet_t p;
  memset(&p, 0, sizeof p);
  p.hb[0] = HDMI_PKT_AVI;
  p.hb[1] = 2;
  p.hb[2] = 13;
  // Bits 5-6 carry the encoding: 2 for YCbCr 4:4:4, 1 for 4:2:2 and 0 for RGB. Bit 4 marks the
  // active format in byte 2 as valid.
  p.pb[1] = encoding == 1 ? 0x51 : encoding == 2 ? 0x31 : 0x11;
  // BT.709 colorimetry for every HD format (1080p24/25/30 included), BT.601
  // for the SD ones; the active format is the picture's.
  const bool hd = mode == 0 || mode == 1 || mode == 3 || mode == 7 || mode == 8 || mode == 9 || mode == 10 ||
                  mode == 11 || mode == 12;
  // 0x20 is 16:9 and 0x10 is 4:3. For 720p60 with format id 0x1009 this gives 0x20 | 0x88 = 0xa8.
  p.pb[2] = uint16_t((format_id == 0x1009 ? 0x20 : 0x10) | (hd ? 0x88 : 0x48));
  p.pb[3] = 0;
  p.pb[4] = uint16_t(hdmi_mode_to_vic(mode, format_id) & 0xff);
  p.pb[5] = uint16_t(repetition);
  // The checksum covers the bytes above, so it comes after all of them. The packet is only stored
  // here; hdmi_send_packets puts it on the link.
  hdmi_packet_checksum(&p);
  hdmi_store_packet(HDMI_PKT_AVI, &p);
}

int hdmi_store_packet(uint32_t type, const hdmi_packet_t* p) {
  const int s = packet_slot(type);
  if (s < 0 || !p) {
    printk("Unknow packet type");
    return -1;
  }
  g_h.hdmi_packets[s] = *p;
  return 0;
}

// For AVI the field is bits 6-7, so mode 2 writes 0x80 there and leaves the other types' fields
// alone.
void hdmi_set_packet_mode(uint32_t type, uint32_t mode) {
  uint32_t buf = 0, shift = 0;
  if (!packet_hw(type, buf, shift)) return;
  hdmi_wr(0x130, (hdmi_rd(0x130) & ~(3u << shift)) | (mode & 3u) << shift);
}

void hdmi_send_packets(void) {
  static const uint32_t kOrder[4] = {HDMI_PKT_AUDIO, HDMI_PKT_AVI, HDMI_PKT_SPD, HDMI_PKT_VENDOR};
  for (uint32_t type : kOrder) {
    const hdmi_packet_t& p = g_h.hdmi_packets[packet_slot(type)];
    // The source product packet goes out only if the vendor name, from byte 1, and the product
    // description, from byte 9, are not empty.
    if (type == HDMI_PKT_SPD && (!(p.pb[1] & 0xff) || !(p.pb[9] & 0xff))) continue;
    uint32_t buf = 0, shift = 0;
    if (!packet_hw(type, buf, shift)) continue;
    // Sending is stopped while the buffer is rewritten, so that the sink does not receive half of
    // an old packet and half of a new one.
    hdmi_set_packet_mode(type, 0);
    load_packet(buf, p);
    hdmi_set_packet_mode(type, 2);
  }
}

void hdmi_set_avmute(uint32_t on) {
  // In a general control packet bit 0 sets the mute and bit 4 clears it, so unmuting needs its own
  // value rather than 0.
  hdmi_wr(0x134, on ? 0x01u : 0x10u);
  hdmi_set_packet_mode(3, 2);
}

// Bits 0-14 are the mode and bit 15 asks for 3D. Returns 0 for HDMI, -2 when the mode runs as DVI,
// and -1 when the clock fails or the mode is unknown. Picture and sound are muted during the
// change.
int hdmi_set_mode(vout_dev_t* dev, uint32_t mode_word) {
  const uint32_t mode = mode_word & 0x7fffu;
  if (hdmi_clock_enable() < 0) return -1;
  hdmi_set_avmute(1);
  delay_ms(100);
  // Modes 0 and 9 have index -1, which would become a huge row number below, so they are turned
  // away here. The mute is lifted on this path too.
  if (mode == 0 || mode == 9 || mode > 12) {
    printk("HDMI mode = %s (0x%02x)", "Unknown format", unsigned(mode));
    hdmi_set_avmute(0);
    return -1;
  }
  const mode_row& m = kModes[mode];
  const uint32_t index = uint32_t(m.index);
  hdmi_sink_t* s = &g_h.sink.sink;
  hdmi_prepare_mode(dev, index, g_h.settings.encoding, 0);
  int result;
  if (hdmi_detect_sink(s, index) < 0) {
    // Prepared a second time because the first call chose the HDMI colour matrix; the DVI flag
    // changes it for RGB output.
    hdmi_prepare_mode(dev, index, g_h.settings.encoding, 1);
    hdmi_set_clock(index);
    hdmi_wr(kTxCtrl, 0);
    result = -2;
  } else {
    result = 0;
    if (s->state == HDMI_STATE_HDMI) {
      hdmi_set_clock(index);
      // 480i and 576i send every pixel twice, which the AVI packet states as repetition 1.
      hdmi_set_avi(m.format_id, mode, mode == 5 || mode == 6 ? 1u : 0u, g_h.settings.encoding);
    }
  }
  if (result == -2) {
    if (hdmi_rd(kTxCtrl) & 2u) {
      printk("TX is already enable");
    } else {
      printk("Enable TX");
      hdmi_set_bits(kTxCtrl, 2u);
    }
    printk("DVI mode = %s (0x%02x)", m.name, unsigned(mode));
  } else {
    printk("HDMI mode = %s (0x%02x)", m.name, unsigned(mode));
  }
  if (!(mode_word & 0x8000u)) {
    g_h.sink.s3d_on = 0;
  } else {
    const uint32_t vic = hdmi_mode_to_vic(mode, m.format_id);
    for (const hdmi_s3d_t& e : s->s3d) {
      if (e.vic != vic) continue;
      if (e.structures & (1u << 8)) {
        g_h.settings.s3d_structure = 8;
        // The lowest detail bit set is taken: a detail of 0x00f0 gives s3d_ext 4.
        for (uint32_t d = 0; d <= 7; ++d)
          if (e.detail & (1u << d)) {
            g_h.settings.s3d_ext = uint8_t(d);
            break;
          }
      }
      break;
    }
    g_h.sink.s3d_on = 1;
  }
  hdmi_set_avmute(0);
  return result;
}

void hdmi_shutdown(vout_dev_t*) {
  printk("Tsra HDMI shutdown");
  hdmi_clr_bits(0x600, 0x21u);
  hdmi_clr_bits(kTxCtrl, 2u);
  hdmi_clr_bits(kClock, 1u);
  // Clearing checked and setting the unknown error both lead to a fresh read: the first makes
  // hdmi_check_sink wipe the record, the second makes hdmi_detect_sink read the sink again.
  g_h.sink.checked = 0;
  g_h.sink.sink.error = EDID_ERR_UNKNOWN;
}

int hdmi_check_sink(vout_dev_t* dev) {
  hdmi_sink_t* s = &g_h.sink.sink;
  // A sink evaluated before the cable was pulled is another sink now: it
  // is read afresh, whether or not the transmitter was shut down meanwhile.
  if (g_h.sink.checked && g_h.unplugs != g_h.checked_unplugs) g_h.sink.checked = 0;
  // Noted before the evaluation starts, so a removal during it still differs at the next call and
  // causes another read.
  g_h.checked_unplugs = g_h.unplugs;
  if (!g_h.sink.checked) {
    memset(s, 0, sizeof *s);
    s->error = EDID_ERR_UNKNOWN;
  }
  s->channel = uint8_t(dev ? dev->channel : 1u);
  // A sink with a known result is not read again: the record stays and the call returns -1.
  if (s->error != EDID_ERR_UNKNOWN) return -1;
  int result = hdmi_clock_enable() == 0 ? hdmi_detect_sink(s, 0) : -1;
  // The shutdown puts the error back to unknown, so the next call tries the detection again.
  if (s->error == EDID_ERR_HOTPLUG) {
    printk("EDID fail, shutdown HDMI");
    hdmi_shutdown(dev);
  }
  vout_dev_set_encoding(s->channel, 0);
  edid_video_caps(s, &g_h.settings);
  if (result != 0) {
    printk("HDMI EDID parsing failed!!");
    printk("hdmi cable Error code = 0x%x", s->state);
    printk("dev info error code = 0x%x", s->error);
    printk("Warning message!");
    printk("%s", state_text(s->state));
    printk("%s", error_text(s->error));
    // These codes are a wrong version, no extension and a failed read. The sink then gets 480p and
    // 576p: bits 2 and 4 make 0x14, and VICs 2 and 17 supply the timings. This must follow
    // edid_video_caps, which would overwrite the bits.
    if (s->error == 9 || s->error == 0x0c || s->error == 0x11) {
      g_h.settings.video_caps |= 0x14u;
      edid_add_vic_timing(s, 2);
      edid_add_vic_timing(s, 17);
      printk("Force set video format = 0x%.8x", unsigned(g_h.settings.video_caps));
      vout_dev_set_encoding(s->channel, 0);
    }
  }
  g_h.sink.checked = 1;
  printk("Video capability = 0x%.8x", unsigned(g_h.settings.video_caps));
  if (s->error == 0) cecbus_edid_ready();
  return result;
}

int hdmi_set_pixel_encoding(vout_dev_t*, uint32_t encoding) {
  if (encoding == 1) {
    hdmi_select_csc(0, 0);
    printk("Use YCBCR444 pixel encoding and color space");
  } else if (encoding == 2) {
    hdmi_select_csc(2, 0);
    printk("Use YCBCR422 pixel encoding and color space");
  } else {
    hdmi_select_csc(1, 0);
    printk("Use RGB pixel encoding and color space");
  }
  // Matrix and output field must change together, or the data would not match its declared
  // encoding.
  write_encoding_field(encoding);
  g_h.settings.encoding = encoding;
  return 0;
}

int hdmi_edid_i2c_read(uint32_t segment, uint32_t offset, uint8_t* buf, uint32_t length) {
  // The DDC read gives one byte per 16-bit cell: the cells go to a
  // temporary array of the general pool, their low bytes to buf.
  VP cells = nullptr;
  // pget_mpl does not wait: without free memory the read fails at once. Two bytes are needed per
  // byte read, 256 for a block.
  if (length == 0 || pget_mpl(1, 2 * length, &cells) != E_OK || !cells) return IDC_ERR_ARG;
  uint16_t* c = static_cast<uint16_t*>(cells);
  memset(c, 0, 2 * length);
  const int r = idc_ddc_read(1, uint8_t(segment), uint8_t(offset), c, length);
  // The copy is made whatever the result, so buf is written on a failed transfer too and the
  // caller must check r.
  for (uint32_t i = 0; i < length; ++i) buf[i] = uint8_t(c[i]);
  if (rel_mpl(1, cells) != E_OK) printk("rel_mpl() failed for EDID temp Array");
  return r;
}

uint8_t hdmi_read_edid_block(vout_dev_t*, uint32_t segment, uint32_t offset, uint8_t* buf) {
  if (hdmi_edid_i2c_read(segment, offset, buf, EDID_BLOCK) != IDC_OK) {
    // Nothing read: a block that can never pass its checksum.
    memset(buf, 0, EDID_BLOCK);
    // Any nonzero value would do, since read_block accepts a sum of 0 only; without it the zeroed
    // block would pass.
    return 0xff;
  }
  uint8_t sum = 0;
  for (uint32_t i = 0; i < EDID_BLOCK; ++i) sum = uint8_t(sum + buf[i]);
  return sum;
}

uint32_t hdmi_get_3d_structure(vout_dev_t*, uint32_t mode, uint32_t format) {
  const uint32_t vic = hdmi_mode_to_vic(mode & 0x7fffu, format);
  // Details are in the upper half and structures in the lower: structure 8 with detail 1 gives
  // 0x00010100 for detail bit 0. VIC 0 is excluded because unused slots hold it.
  for (const hdmi_s3d_t& e : g_h.sink.sink.s3d)
    if (e.vic == vic && vic) return uint32_t(e.detail) << 16 | e.structures;
  return 0;
}

int hdmi_gray_bar(vout_dev_t* dev, uint32_t pattern) {
  hdmi_clock_select(0);
  hdmi_set_bits(kClock, 1u);
  struct bar {
    uint32_t pattern, index, mode, format_id, rep;
    const char* text;
  };
  // The pattern number equals the HDMI mode number, while index is the timing row. Another pattern
  // skips the mode setup but still reaches the test register below.
  static const bar kBars[] = {{5, 4, 5, 0x403, 1, "HDMI 480i gray bar"},
                              {2, 1, 2, 0x403, 0, "HDMI 480p gray bar"},
                              {1, 2, 1, 0x1009, 0, "HDMI 720p gray bar"}};
  for (const bar& b : kBars) {
    if (b.pattern != pattern) continue;
    hdmi_prepare_mode(dev, b.index, g_h.settings.encoding, 0);
    if (hdmi_detect_sink(&g_h.sink.sink, b.index) < 0) {
      hdmi_prepare_mode(dev, b.index, g_h.settings.encoding, 1);
      hdmi_set_clock(b.index);
      hdmi_wr(kTxCtrl, 0);
    } else if (g_h.sink.sink.state == HDMI_STATE_HDMI) {
      hdmi_set_clock(b.index);
      hdmi_set_avi(b.format_id, b.mode, b.rep, g_h.settings.encoding);
    }
    printk("%s", b.text);
  }
  hdmi_wr(0x2a8, 3);
  printk("Test mode reg = %#x", unsigned(hdmi_rd(0x2a8)));
  return 0;
}

// Builds the device record on the stack, with its sink and settings pointers leading into g_h, so
// users of the record see the driver's live state.
int hdmi_dev_init(void) {
  vout_dev_t d;
  memset(&d, 0, sizeof d);
  strncpy(d.name, "TSRA", sizeof d.name - 1);
  d.channel = 1;
  d.path = VOUT_PATH_HDMI;
  d.docmd = docmd_op;
  d.set_mode = hdmi_set_mode;
  d.set_audio = hdmi_set_audio;
  d.shutdown = hdmi_shutdown;
  d.test_pattern = hdmi_gray_bar;
  d.set_format_id = set_format_id_op;
  d.check_sink = hdmi_check_sink;
  d.read_edid_block = hdmi_read_edid_block;
  d.set_encoding = hdmi_set_pixel_encoding;
  d.hpd_status = hpd_status_op;
  d.get_3d_structure = hdmi_get_3d_structure;
  d.sink = &g_h.sink.sink;
  d.settings = &g_h.settings;
  // The flag keeps a repeated initialisation from requesting the interrupt again.
  if (!g_h.irq_installed) {
    printk("HDMI use interrupt mode(1) to detect HPD and RX Sense");
    vic_set_type(HDMI_IRQ, IRQ_TYPE_HIGH);
    if (request_irq(HDMI_IRQ, 3, hdmi_hpd_isr, 0) < 0)
      printk("HDMI request irq fail");
    else
      printk("HDMI request irq success");
    g_h.irq_installed = true;
  }
  g_h.plug_state = 4;
  hdmi_clr_bits(kClock, 1u);
  hdmi_clr_bits(0x600, 0x21u);
  // Registration comes before cecbus_init, which is given the registered device.
  vout_dev_register(1, &d);
  cecbus_init(vout_dev_get(1));
  hdmi_set_bits(kIntEnable, 0x200au);
  // Two handlers share this interrupt number, one for hot plug and one for CEC, and each is
  // enabled by its own call.
  enable_irq(HDMI_IRQ, hdmi_hpd_isr);
  enable_irq(HDMI_IRQ, cecbus_isr);
  // Without this the error would read 0, meaning an evaluated sink, and hdmi_detect_sink would
  // skip the read.
  g_h.sink.sink.error = EDID_ERR_UNKNOWN;
  vout_dev_add_callback(1, cecbus_hpd_callback);
  return 0;
}

int hdmi_register(void) {
  hdmi_dev_init();
  return 0;
}

int hdmi_init(void) { return hdmi_register(); }

}  // extern "C"
