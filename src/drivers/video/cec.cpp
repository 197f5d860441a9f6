// The HDMI CEC driver and its message handler task (see cec.h).
#include "src/drivers/video/cec.h"

#include <string.h>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/video/hdmi.h"
#include "src/drivers/irq.h"

namespace {

constexpr uint32_t kIntEnable = 0x000, kIntStatus = 0x004, kClock = 0x00c, kLines = 0x014;
constexpr uint32_t kCtrl = 0x500, kFree = 0x504, kTx = 0x518, kRx = 0x528, kLa = 0x538;
constexpr uint32_t kRxBit = 1u << 3, kNackBit = 1u << 4, kDoneBit = 1u << 5;
constexpr PRI kTaskPri = 31;
constexpr uint32_t kStack = 1024;

const cecbus_opcode_t kOps[] = {
    {0x82, 2, "Active Soure", 2, 0, 0},
    {0x04, 0, "Image View On", 1, 0, 0},
    {0x0d, 0, "Text View On", 1, 0, 0},
    {0x85, 0, "Request Active Source", 2, 1, 0x82},
    {0x80, 4, "Routing Channge", 2, 2, 0},
    {0x81, 2, "Rounting Information", 2, 2, 0},
    {0x86, 2, "Set Stream Path", 2, 2, 0},
    {0x36, 0, "Standby", 3, 0, 0},
    {0x0b, 0, "Record Off", 1, 0, 0},
    {0x09, 1, "Record On", 1, 1, 0x0a},
    {0x0a, 1, "Record Status", 1, 0, 0},
    {0x0f, 0, "Record TV Screen", 1, 0, 0},
    {0x83, 0, "Give Physical Addr", 1, 1, 0x84},
    {0x91, 0, "Get Menu Language", 1, 1, 0x32},
    {0x84, 3, "Report Physical Addr", 2, 0, 0},
    {0x32, 3, "Set Menu Language", 2, 0, 0},
    {0x42, 1, "Deck Control", 1, 0, 0},
    {0x1b, 1, "Deck Status", 1, 0, 0},
    {0x1a, 1, "Give Deck Status", 1, 1, 0x1b},
    {0x41, 1, "Play", 1, 0, 0},
    {0x08, 1, "Give Tuner Device Status", 1, 1, 0x07},
    {0x93, 7, "Select Digital Service", 1, 0, 0},
    {0x07, 8, "Tuner Device Status", 1, 0, 0},
    {0x06, 0, "Tuner Step Decrement", 1, 0, 0},
    {0x05, 0, "Tuner Step Increment", 1, 0, 0},
    {0x87, 3, "Device Vendor ID", 2, 0, 0},
    {0x8c, 0, "Give Device Vendor ID", 1, 1, 0x87},
    {0x89, 0, "Vendor Command", 1, 2, 0},
    {0x8a, 0, "Vendor Remote Btn Down", 1, 2, 0},
    {0x8b, 0, "Vendor Remote Btn Up", 1, 2, 0},
    {0x64, 12, "Set OSD String", 1, 2, 0},
    {0x46, 0, "Give OSD name", 1, 1, 0x47},
    {0x47, 8, "Set OSD name", 1, 0, 0},
    {0x8d, 1, "Menu Request", 1, 1, 0x8e},
    {0x8e, 1, "Menu Status", 1, 0, 0},
    {0x44, 1, "User Control Pressed", 1, 0, 0},
    {0x45, 0, "User Control Released", 1, 0, 0},
    {0x8f, 0, "Give Device Power Status", 1, 1, 0x90},
    {0x90, 1, "Report Power Status", 1, 0, 0},
    {0x00, 2, "Feature Abort", 1, 0, 0},
    {0xff, 0, "Abort", 1, 1, 0x00},
};

const uint8_t kLaCandidates[3] = {1, 2, 9};

struct cecbus_state_t {
  cecbus_callback_t callbacks[4];
  uint8_t stack[kStack];
  uint32_t task_created;
  ID task_id;
  ID flag_id;
  uint32_t timing[9];
  cecbus_frame_t tx;
  uint8_t rx[20];
  uint8_t status;
  uint8_t la_index;
  uint8_t own_la;
  uint8_t initiator;
  uint16_t phys_addr;
  uint8_t tx_len;
  uint8_t deck_info;
  uint8_t plugged;
  uint8_t record_la;
  bool started;
  bool edid_ready;  // the sink record was handed over before the task waited for it
  cecbus_dev_t dev;
};

cecbus_state_t g_c;

uint32_t rd(uint32_t off) { return hdmi_rd(off); }
void wr(uint32_t off, uint32_t v) { hdmi_wr(off, v); }

void set_flag(FLGPTN bits, bool isr) {
  if (!g_c.flag_id) return;
  if (isr)
    iset_flg(g_c.flag_id, bits);
  else
    set_flg(g_c.flag_id, bits);
}

// Reply or broadcast of `opcode` with operands.
int send_msg(uint8_t dest, uint8_t opcode, const uint8_t* ops, uint32_t n) {
  cecbus_frame_t f;
  memset(&f, 0, sizeof f);
  f.header = uint8_t(g_c.own_la << 4 | (dest & 0xfu));
  f.opcode = opcode;
  for (uint32_t i = 0; i < n && i < 14; ++i) f.operands[i] = ops[i];
  return cecbus_send(&f, n + 2);
}

void power_on_deck_active() { g_c.status = uint8_t((g_c.status & ~0x1fu) | 0x0au); }

void report_phys_addr() {
  const uint8_t ops[3] = {uint8_t(g_c.phys_addr >> 8), uint8_t(g_c.phys_addr), 1};
  if (send_msg(CEC_BROADCAST, 0x84, ops, 3) < 0) printk("Phy Address Report Fail!");
}

void deck_updates() {
  if ((g_c.status & 0x0fu) == 2) {  // on, deck inactive, not recording
    g_c.status = uint8_t((g_c.status & ~0x04u) | 0x08u);
  } else if ((g_c.status & 3u) == 1) {
    power_on_deck_active();
  }
}

void handle_plug_in() {
  printk("HPD plug in in CEC");
  if (!g_c.edid_ready) {
    FLGPTN got = 0;
    wai_flg(g_c.flag_id, CEC_FLG_EDID, TWF_ORW, &got);
  }
  g_c.edid_ready = false;
  printk("Wait EDID down");
  if (!(rd(kLines) & 2u)) return;
  hdmi_set_bits(kClock, 4u);
  uint16_t pa = vout_dev_get_phys_addr(1);
  if (pa == 0) pa = 0xffff;
  g_c.phys_addr = pa;
  if (pa == 0xffff) return;
  g_c.own_la = CEC_UNREGISTERED;
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t idx = (g_c.la_index + k) % 3u;
    const uint8_t cand = kLaCandidates[idx];
    cecbus_frame_t poll;
    memset(&poll, 0, sizeof poll);
    poll.header = uint8_t(cand << 4 | cand);
    if (cecbus_send(&poll, 1) < 0) {
      // Nobody acknowledged: the address is free.
      g_c.own_la = cand;
      g_c.la_index = uint8_t(idx);
      wr(kLa, (rd(kLa) & ~0xfu) | cand);
      break;
    }
  }
  if (g_c.own_la == CEC_UNREGISTERED) return;
  report_phys_addr();
}

void handle_frame() {
  const uint8_t op = g_c.rx[2];
  const uint8_t from = g_c.initiator;
  const bool registered = from != CEC_UNREGISTERED;
  bool print = false;
  switch (op) {
    case CEC_OP_FEATURE_ABORT: printk("Ignore it, do nothing"); break;
    case CEC_OP_RECORD_ON: {
      if (!registered) break;
      const uint8_t src = g_c.rx[3];
      uint8_t st = 0;
      if (src == 1) {
        st = 1;
      } else if (src == 2) {
        printk("Digital Borad system = %x", g_c.rx[4]);
        printk("Transport Stream ID = %x", unsigned(g_c.rx[5] << 8 | g_c.rx[6]));
        printk("Service/Content ID = %x", unsigned(g_c.rx[7] << 8 | g_c.rx[8]));
        printk("Original Network ID = %x", unsigned(g_c.rx[7] << 8 | g_c.rx[8]));
        st = 2;
      }
      g_c.status = uint8_t((g_c.status & ~0x03u) | 0x02u | 0x04u);
      g_c.deck_info = 0x12;
      g_c.record_la = g_c.own_la;
      send_msg(from, 0x0a, &st, 1);
      print = true;
      break;
    }
    case CEC_OP_RECORD_OFF:
      if (g_c.record_la == g_c.own_la) {
        g_c.status &= uint8_t(~0x04u);
        g_c.deck_info = 0x1a;
      }
      print = true;
      break;
    case CEC_OP_GIVE_DECK_STATUS:
      if (!registered) break;
      if (g_c.rx[3] == 1 || g_c.rx[3] == 3)
        send_msg(from, 0x1b, &g_c.deck_info, 1);
      else if (g_c.rx[3] == 2)
        printk("Give Deck Status: STATU_REQUEST_OFF, don't send msg");
      break;
    case CEC_OP_STANDBY:
      if ((g_c.status & 3u) == 2) {
        g_c.status = uint8_t((g_c.status & ~0x1fu) | 1u);
        g_c.deck_info = 0x1f;
      }
      print = true;
      break;
    case CEC_OP_PLAY: {
      if (!registered) break;
      const uint8_t pm = g_c.rx[3];
      const uint8_t before = g_c.deck_info;
      deck_updates();
      if (before == 0x1a && pm != 0x24 && pm != 0x20) send_msg(0, 0x04, nullptr, 0);
      uint8_t d = 0x1f;
      if (pm == 0x24)
        d = 0x11;
      else if (pm == 0x20)
        d = 0x13;
      else if (pm == 0x25)
        d = 0x14;
      else if (pm >= 0x05 && pm <= 0x07)
        d = 0x17;
      else if (pm >= 0x09 && pm <= 0x0b)
        d = 0x18;
      else if (pm >= 0x15 && pm <= 0x17)
        d = 0x15;
      else if (pm >= 0x19 && pm <= 0x1b)
        d = 0x16;
      g_c.deck_info = d;
      print = true;
      break;
    }
    case CEC_OP_DECK_CONTROL: {
      if (!registered) break;
      deck_updates();
      static const uint8_t kDeck[5] = {0, 0x1b, 0x1c, 0x1a, 0x19};
      const uint8_t m = g_c.rx[3];
      if (m >= 1 && m <= 4) g_c.deck_info = kDeck[m];
      print = true;
      break;
    }
    case CEC_OP_GIVE_OSD_NAME:
      if (registered) send_msg(from, 0x47, reinterpret_cast<const uint8_t*>("Tsra Cam"), 8);
      break;
    case CEC_OP_ACTIVE_SOURCE:
      if (!registered) {
        printk("Ignore it, do nothing");
        break;
      }
      g_c.status &= uint8_t(~0x04u);
      if (g_c.status & 0x08u) {
        g_c.status &= uint8_t(~0x08u);
        g_c.deck_info = 0x1a;
      }
      break;
    case CEC_OP_GIVE_PHYSICAL_ADDR: report_phys_addr(); break;
    case CEC_OP_REPORT_PHYSICAL_ADDR: printk("Ignore it."); break;
    case CEC_OP_REQUEST_ACTIVE_SOURCE: {
      const uint8_t ops[2] = {uint8_t(g_c.phys_addr >> 8), uint8_t(g_c.phys_addr)};
      if (send_msg(CEC_BROADCAST, 0x82, ops, 2) == 0 && (g_c.status & 3u) != 2) {
        power_on_deck_active();
        g_c.deck_info = 0x1a;
      }
      break;
    }
    case CEC_OP_GIVE_DEVICE_POWER_STATUS: {
      const uint8_t ps = (g_c.status & 3u) == 1 ? 1 : 0;
      send_msg(from, 0x90, &ps, 1);
      break;
    }
    case CEC_OP_ABORT: {
      const uint8_t ops[2] = {0, 0};
      send_msg(from, 0x00, ops, 2);
      break;
    }
    default: break;
  }
  if (print) cecbus_print_status();
}

void cecbus_task(VP_INT) {
  printk("CEC Message Handler task ready");
  for (;;) {
    FLGPTN got = 0;
    if (wai_flg(g_c.flag_id, 0x73, TWF_ORW, &got) != E_OK) continue;
    // The flag clears on release: a sink record handed over meanwhile is
    // remembered for the next plug-in.
    if (got & CEC_FLG_EDID) g_c.edid_ready = true;
    switch (got & 0x73u) {
      case CEC_FLG_PLUG: handle_plug_in(); break;
      case CEC_FLG_UNPLUG:
        printk("HPD plug out in CEC");
        g_c.phys_addr = 0xffff;
        g_c.own_la = CEC_UNREGISTERED;
        break;
      case CEC_FLG_RX:
        if (cecbus_receive(g_c.rx) != 0) break;
        handle_frame();
        for (cecbus_callback_t cb : g_c.callbacks)
          if (cb) cb(g_c.rx);
        break;
      default: break;  // several events at once are dropped
    }
  }
}

void pack(const cecbus_frame_t* f, uint32_t w[4]) {
  uint8_t b[16] = {f->header, f->opcode};
  for (uint32_t i = 0; i < 14; ++i) b[2 + i] = f->operands[i];
  for (uint32_t i = 0; i < 4; ++i)
    w[i] = uint32_t(b[4 * i]) << 24 | uint32_t(b[4 * i + 1]) << 16 | uint32_t(b[4 * i + 2]) << 8 | b[4 * i + 3];
}

int op_zero() { return 0; }

}  // namespace

extern "C" {

uint8_t cecbus_own_la(void) { return g_c.own_la; }
uint16_t cecbus_phys_addr(void) { return g_c.phys_addr; }
uint8_t cecbus_status(void) { return g_c.status; }
uint8_t cecbus_deck_info(void) { return g_c.deck_info; }

void cecbus_reset(void) { memset(&g_c, 0, sizeof g_c); }

const cecbus_opcode_t* cecbus_find_opcode(uint8_t opcode) {
  for (const cecbus_opcode_t& o : kOps)
    if (o.opcode == opcode) return &o;
  return nullptr;
}

int cecbus_send(const cecbus_frame_t* frame, uint32_t blocks) {
  if (blocks < 1) blocks = 1;
  if (blocks > 16) blocks = 16;
  uint32_t w[4];
  pack(frame, w);
  wr(kIntStatus, rd(kIntStatus) & ~(kDoneBit | kNackBit));
  for (uint32_t i = 0; i < 4; ++i) wr(kTx + 4 * i, w[i]);
  bool free = false;
  for (int i = 0; i < 125 && !free; ++i) {
    free = (rd(kFree) & 3u) != 0;
    if (!free) dly_tsk(4);
  }
  if (!free) return -1;
  dly_tsk(2);
  wr(kCtrl, (rd(kCtrl) & ~(0xfu << 26)) | ((blocks - 1u) & 0xfu) << 26 | 1u << 30);
  bool done = false;
  for (int i = 0; i < 1000 && !done; ++i) {
    done = (rd(kIntStatus) & kDoneBit) != 0;
    if (!done) dly_tsk(1);
  }
  // A frame that never finished was not delivered.
  const int result = !done || (rd(kIntStatus) & kNackBit) ? -1 : 0;
  wr(kCtrl, rd(kCtrl) & ~(0xfu << 26) & ~(1u << 30));
  return result;
}

int cecbus_receive(uint8_t* out) {
  uint8_t b[16];
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t w = rd(kRx + 4 * i);
    b[4 * i] = uint8_t(w >> 24);
    b[4 * i + 1] = uint8_t(w >> 16);
    b[4 * i + 2] = uint8_t(w >> 8);
    b[4 * i + 3] = uint8_t(w);
  }
  const uint32_t n = ((rd(kCtrl) >> 22) & 0xfu) + 1u;
  const uint8_t dest = b[0] & 0xfu;
  if (dest != CEC_BROADCAST && dest != g_c.own_la) return -4;
  if (n < 2) return -1;
  const cecbus_opcode_t* e = cecbus_find_opcode(b[1]);
  if (!e) return -2;
  if (n - 2 < e->length) return -3;
  if ((e->addressing == 1 && dest == CEC_BROADCAST) || (e->addressing == 2 && dest != CEC_BROADCAST)) return -6;
  g_c.initiator = b[0] >> 4;
  // out holds the frame from its byte 2 on: bytes 0-1 unused, 2 opcode, 3.. operands.
  memset(out, 0, 20);
  out[2] = b[1];
  for (uint32_t i = 2; i < n && i < 16; ++i) out[1 + i] = b[i];
  return 0;
}

void cecbus_isr(uintptr_t) {
  const bool hpd = (rd(kLines) & 2u) != 0;
  if (hpd && !g_c.plugged) {
    g_c.plugged = 1;
    set_flag(CEC_FLG_PLUG, true);
  } else if (!hpd && g_c.plugged) {
    g_c.plugged = 0;
    set_flag(CEC_FLG_UNPLUG, true);
  }
  if (rd(kIntStatus) & kRxBit) {
    wr(kIntStatus, rd(kIntStatus) & ~kRxBit);
    set_flag(CEC_FLG_RX, true);
  }
  ack_irq(HDMI_IRQ, 1);
}

// The plug state decides the event: a removal reported as a plug-in would
// meet the interrupt's own removal event and both would be dropped.
void cecbus_hpd_callback(uint32_t plugged) { set_flag(plugged ? CEC_FLG_PLUG : CEC_FLG_UNPLUG, true); }

void cecbus_edid_ready(void) {
  set_flag(CEC_FLG_EDID, false);
  printk("Send EDID down to CEC");
}

int cecbus_start(cecbus_dev_t*) {
  if (g_c.started) return -1;
  hdmi_set_bits(kClock, 4u);
  hdmi_clr_bits(kCtrl, 1u << 31);
  dly_tsk(1);
  hdmi_set_bits(kCtrl, 1u << 31);
  g_c.phys_addr = 0xffff;
  g_c.own_la = CEC_UNREGISTERED;
  g_c.la_index = 0;
  static const uint32_t kTiming[9] = {128,        1000,       0x03b5030c, 0x01fa013c, 0x01fa007e,
                                      0x01aa013c, 0x01aa007e, 0x00370057, 0x00370057};
  memcpy(g_c.timing, kTiming, sizeof kTiming);
  // 128 x core clock / 27 MHz, in integer arithmetic.
  g_c.timing[0] = uint32_t((uint64_t(128) * get_core_bus_freq_hz()) / 27000000u);
  wr(0x514, g_c.timing[0] & 0xffffu);
  wr(0x508, g_c.timing[2]);
  wr(0x50c, g_c.timing[3]);
  wr(0x510, g_c.timing[4]);
  for (uint32_t a = 0x508; a <= 0x514; a += 4) printk("reg(0x%08x) = 0x%08x", unsigned(HDMI_BASE + a), unsigned(rd(a)));
  for (uint32_t a = 0x53c; a <= 0x544; a += 4) printk("reg(0x%08x) = 0x%08x", unsigned(HDMI_BASE + a), unsigned(rd(a)));
  wr(0x53c, 0x00370057);
  wr(0x544, 0x00370057);
  g_c.status = uint8_t((g_c.status & ~0x17u) | 0x0au);
  g_c.deck_info = 0x1a;
  g_c.plugged = 0;
  wr(kCtrl, 0x88018000u);
  if (!g_c.task_created) {
    const T_CFLG cflg{TA_WMUL | TA_CLR, 0};
    const ER_ID flg = acre_flg(&cflg);
    g_c.flag_id = flg > 0 ? flg : 0;
    const T_CTSK ctsk{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&cecbus_task), kTaskPri, kStack, g_c.stack};
    const ER_ID tsk = acre_tsk(&ctsk);
    if (tsk > 0) {
      g_c.task_id = tsk;
      task_set_name(tsk, "CEC Message Handler");
      g_c.task_created = 1;
    }
  }
  vic_set_type(HDMI_IRQ, IRQ_TYPE_HIGH);
  request_irq(HDMI_IRQ, 3, cecbus_isr, 0);
  const bool hpd = (rd(kLines) & 2u) != 0;
  if (hpd && !g_c.plugged) {
    g_c.plugged = 1;
    set_flag(CEC_FLG_PLUG, false);
  } else if (!hpd && g_c.plugged) {
    g_c.plugged = 0;
    set_flag(CEC_FLG_UNPLUG, false);
  }
  hdmi_set_bits(kIntEnable, kRxBit);
  g_c.started = true;
  return 0;
}

void cecbus_stop(void) {
  hdmi_clr_bits(kIntEnable, kRxBit);
  disable_irq(HDMI_IRQ, cecbus_isr);
  hdmi_clr_bits(kClock, 4u);
  g_c.status &= uint8_t(~3u);
  g_c.started = false;
}

int cecbus_add_callback(cecbus_callback_t fn) {
  if (!fn) return -1;
  for (cecbus_callback_t& cb : g_c.callbacks)
    if (!cb) {
      cb = fn;
      return 0;
    }
  return -1;
}

int cecbus_remove_callback(cecbus_callback_t fn) {
  if (!fn) return -1;
  for (cecbus_callback_t& cb : g_c.callbacks)
    if (cb == fn) cb = nullptr;
  return 0;
}

void cecbus_init(vout_dev_t* hdmi) {
  cecbus_dev_t& d = g_c.dev;
  memset(&d, 0, sizeof d);
  strncpy(d.name, "TSR CEC", sizeof d.name - 1);
  d.start = cecbus_start;
  d.stop = cecbus_stop;
  d.send = cecbus_send;
  d.receive = cecbus_receive;
  d.add_callback = cecbus_add_callback;
  d.remove_callback = cecbus_remove_callback;
  d.op_zero = op_zero;
  if (hdmi) hdmi->cec = &d;
  cecbus_start(&d);
  if (hdmi_rd(kClock) & 4u) hdmi_clr_bits(kClock, 4u);
}

void cecbus_print_status(void) {
  printk("CEC phy addr = 0x%04x", g_c.phys_addr);
  printk("CEC log addr = 0x%02x", g_c.own_la);
  printk("CEC status = 0x%08x", g_c.status);
  static const char* const kPower[4] = {"CEC device is off", "CEC device is standby", "CEC device is on",
                                        "CEC device is on"};
  printk("%s", kPower[g_c.status & 3u]);
  printk("%s", g_c.status & 4u ? "CEC device is recording" : "CEC device is not recording ");
  printk("%s", g_c.status & 8u ? "CEC device deck is active" : "CEC device deck is inactive");
  printk("%s", g_c.status & 0x10u ? "CEC device is menu active" : "CEC device menu is not inactive");
  printk("CEC desk info = 0x%08x", g_c.deck_info);
  static const char* const kDeck[] = {"CEC Desk Info: Play",
                                      "CEC Desk Info: Record",
                                      "CEC Desk Info: Play Reverse",
                                      "CEC Desk Info: Still",
                                      "CEC Desk Info: Slow",
                                      "CEC Desk Info: Slow Reverse",
                                      "CEC Desk Info: Search Forward",
                                      "CEC Desk Info: Search Reverse",
                                      "CEC Desk Info: No Media",
                                      "CEC Desk Info: Stop",
                                      "CEC Desk Info: Wind",
                                      "CEC Desk Info: Rewind",
                                      "CEC Desk Info: Index Search Forward",
                                      "CEC Desk Info: Index Search Backward",
                                      "CEC Desk Info: Other Status"};
  if (g_c.deck_info >= 0x11 && g_c.deck_info <= 0x1f) printk("%s", kDeck[g_c.deck_info - 0x11]);
}

}  // extern "C"
