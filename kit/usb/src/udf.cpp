// Device layer of the USB device kit: chapter 9 of USB 2.0 (the standard
// requests on endpoint 0, the descriptors of the current device
// configuration, address and configuration state) and the class manager
// udf_class_mng_tsk, which starts and ends the class drivers and hands the
// class and vendor requests to the handler table.
#include <stdio.h>
#include <string.h>

#include "kit/usb/include/usb_kit.h"
#include "kit/usb/include/usb_kit_port.h"
#include "kit/usb/src/usb_core.h"

// Answers the standard control requests on the spot and moves slower work to a task. udf_setup
// sorts a setup packet by its type: standard requests are handled in place, while class and vendor
// requests go as events into a ring that mng_task drains, calling usb_handler_table. A change of
// configuration updates the pipes and the state in d first, and the task then starts or terminates
// the class driver. The manager must be started before events are accepted, because mng_post drops
// them while there is no flag.
usb_class_handler usb_handler_table[USB_CLASS_SLOTS][USB_EVENT_SLOTS];

namespace {

// Class manager events.
enum : uint8_t { kMngConfig = 1, kMngDeconfig, kMngSetup, kMngInterface, kMngStop };
struct MngEvent {
  uint8_t kind;
  uint8_t setup[8];
};

struct Device {
  const usb_device_config* cfg = nullptr;
  const uint8_t* cur_config = nullptr;  // chain of the selected configuration
  uint8_t config_value = 0;
  uint8_t alt = 0;
  uint8_t ep0[512];  // answers built by the stack (the longest configuration chain)
  // Class manager.
  const usb_class_info* info[USB_CLASS_RECORDS] = {};
  unsigned info_count = 0;
  int16_t mng_task = 0, mng_flag = 0, mng_sem = 0;
  // Empty is head == tail, so the 16 entries hold at most 15 waiting events. Both indexes move
  // under os_cpu_lock once the manager runs.
  MngEvent ring[16];
  unsigned head = 0, tail = 0;
  const usb_class_info* running = nullptr;
  char banner[48];
  uint8_t ms_os[18];
  bool ms_os_set = false;
} d;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void status_zlp() { udc_ep0_xfer(1, nullptr, 0, false, nullptr); }
// Pipes 0 and 1 are the OUT and IN sides of endpoint 0; halting both refuses the request whichever
// way its next stage goes.
void stall_ep0() {
  udc_pipe_stall(0, 1);
  udc_pipe_stall(1, 1);
}
// Never sends more than the host asked for: an 18-byte descriptor with wLength 8 gives 8 bytes and
// no short-answer flag, with wLength 64 it gives 18 bytes and the flag.
void send_ep0(const uint8_t* data, uint32_t len, uint16_t wlength) {
  const uint32_t n = len < wlength ? len : wlength;
  // An answer shorter than asked for that fills whole packets ends with a
  // zero-length packet.
  udc_ep0_xfer(1, const_cast<uint8_t*>(data), n, n < wlength, nullptr);
}

// A null setup leaves old bytes in the entry, so the task must not read setup for deconfigure or
// stop events. When the ring is full the new event is not stored.
void mng_post(uint8_t kind, const uint8_t* setup) {
  if (d.mng_flag <= 0) return;
  os_cpu_lock();
  const unsigned next = (d.head + 1) % 16;
  if (next != d.tail) {
    d.ring[d.head].kind = kind;
    if (setup) memcpy(d.ring[d.head].setup, setup, 8);
    d.head = next;
  }
  os_cpu_unlock();
  // Several posts may merge into one flag bit; nothing stored is lost, since the task empties the
  // ring on each wake-up.
  os_flg_set(d.mng_flag, 1u);
}

// Speed 0 selects the high-speed chain. With other set the choice flips, which serves the
// other-speed descriptor request.
const uint8_t* chain_for(bool other) {
  if (!d.cfg) return nullptr;
  const bool hs = udc_speed() == 0;
  return (hs != other) ? d.cfg->config_hs : d.cfg->config_fs;
}

// Enables the pipes of the endpoints of every interface's alternate
// setting 0 (the settings a configured device starts in).
void configure_pipes(const uint8_t* chain) {
  // Everything above endpoint 0 is closed first, so no pipe of an earlier configuration stays
  // open.
  for (unsigned p = 2; p < USB_PIPES; ++p) udc_pipe_configure(p, 0);
  const uint16_t total = le16(chain + 2);
  bool in_if = false;
  bool used[USB_PIPES] = {true, true};
  // Steps by each descriptor's own length byte. A length below 2 ends the walk; a zero would
  // otherwise keep it on the same spot forever.
  for (uint16_t off = 0; off + 2 <= total && chain[off] >= 2; off = static_cast<uint16_t>(off + chain[off])) {
    const uint8_t* x = chain + off;
    // Endpoint descriptors belong to the interface descriptor before them, so this flag decides
    // for all that follow until the next one.
    if (x[1] == 4) in_if = x[3] == 0;
    if (x[1] != 5 || !in_if) continue;
    const uint8_t ep = x[2];
    const uint8_t type = x[3] & 3u;
    const bool in = (ep & 0x80u) != 0;
    // The low 11 bits are the packet size; the bits above carry the extra transactions of
    // high-speed periodic endpoints.
    const uint32_t mps = le16(x + 4) & 0x7ffu;
    // Candidate pipes in order of preference. A second bulk IN endpoint, for example, finds pipe 3
    // used and takes 5; when both candidates are used the endpoint gets no pipe.
    unsigned want[4] = {0, 0, 0, 0};
    unsigned n = 0;
    if (type == 2) {
      if (in)
        want[n++] = 3, want[n++] = 5;
      else
        want[n++] = 2, want[n++] = 5;
    } else if (type == 3) {
      if (in)
        want[n++] = 4, want[n++] = 5;
      else
        want[n++] = 5, want[n++] = 4;
    } else {
      want[n++] = 6, want[n++] = 7;
    }
    for (unsigned i = 0; i < n; ++i) {
      if (used[want[i]]) continue;
      used[want[i]] = true;
      // Bulk IN endpoint 0x81 with 512-byte packets gives 1 | 4 | 8 | 0x10 | 0x2000000 =
      // 0x200001d.
      udc_pipe_configure(want[i],
                         1u | (uint32_t(type) << 1) | (in ? 8u : 0u) | (uint32_t(ep & 0xfu) << 4) | (mps << 16));
      break;
    }
  }
}

int pipe_of_ep(uint8_t ep);

// The configuration has this alternate setting of this interface.
bool has_alt(const uint8_t* chain, uint16_t iface, uint16_t alt) {
  const uint16_t total = le16(chain + 2);
  // The bound is off + 4 because the test reads four bytes of the descriptor.
  for (uint16_t off = 0; off + 4 <= total && chain[off] >= 2; off = static_cast<uint16_t>(off + chain[off]))
    if (chain[off + 1] == 4 && chain[off + 2] == iface && chain[off + 3] == alt) return true;
  return false;
}

void get_descriptor(const uint8_t* s) {
  const uint8_t type = s[3], index = s[2];
  const uint16_t wlength = le16(s + 6);
  const usb_device_config* c = d.cfg;
  if (!c) return stall_ep0();
  switch (type) {
    case 1: return send_ep0(c->device, c->device[0], wlength);
    case 2:
    case 7: {
      const uint8_t* chain = chain_for(type == 7);
      if (!chain || index != 0) return stall_ep0();
      const uint16_t total = le16(chain + 2);
      const uint32_t n = total < sizeof d.ep0 ? total : sizeof d.ep0;
      // Copied because the type byte is patched next: one chain serves both as configuration (2)
      // and as other-speed configuration (7), and the caller's data is const.
      memcpy(d.ep0, chain, n);
      d.ep0[1] = type;
      return send_ep0(d.ep0, n, wlength);
    }
    case 3:
      if (index < 4 && c->string[index]) return send_ep0(c->string[index], c->string[index][0], wlength);
      // Index 0xee is where Windows looks for the Microsoft OS string descriptor; it exists once
      // udf_set_ms_os_desc has stored one.
      if (index == 0xee && d.ms_os_set) return send_ep0(d.ms_os, sizeof d.ms_os, wlength);
      return stall_ep0();
    case 6:
      if (c->qualifier) return send_ep0(c->qualifier, c->qualifier[0], wlength);
      return stall_ep0();
    default: return stall_ep0();
  }
}

void set_configuration(const uint8_t* s) {
  const uint8_t value = s[2];
  const uint8_t* chain = chain_for(false);
  if (value == 0) {
    if (d.cur_config) mng_post(kMngDeconfig, s);
    d.cur_config = nullptr;
    d.config_value = 0;
    for (unsigned p = 2; p < USB_PIPES; ++p) udc_pipe_configure(p, 0);
    return status_zlp();
  }
  // chain[5] is bConfigurationValue. An unknown value stalls before anything is changed, so the
  // present configuration stays.
  if (!chain || chain[5] != value) return stall_ep0();
  // Posted ahead of the configure event, so the task terminates the running driver before it
  // starts the next, even when the host selects the same value again.
  if (d.cur_config) mng_post(kMngDeconfig, s);
  // The pipes are set up before the status stage, since the host may use the endpoints as soon as
  // that completes.
  configure_pipes(chain);
  d.cur_config = chain;
  d.config_value = value;
  d.alt = 0;
  status_zlp();
  mng_post(kMngConfig, s);
}

void standard(const uint8_t* s) {
  const uint8_t rt = s[0], req = s[1];
  const uint16_t value = le16(s + 2), index = le16(s + 4), wlength = le16(s + 6);
  const uint8_t recipient = rt & 0x1fu;
  switch (req) {
    case 0x00: {  // GET_STATUS
      uint8_t st[2] = {0, 0};
      if (recipient == 0) {
        // Bit 6 of bmAttributes means self-powered: 0xc0 reports 1, 0x80 reports 0.
        st[0] = (d.cfg && d.cfg->config_hs && (d.cfg->config_hs[7] & 0x40u)) ? 1u : 0u;
      } else if (recipient == 2) {
        const int p = pipe_of_ep(static_cast<uint8_t>(index));
        if (p < 0) return stall_ep0();
        st[0] = static_cast<uint8_t>(udc_pipe_stalled(static_cast<unsigned>(p)));
      } else if (recipient != 1) {
        return stall_ep0();
      }
      memcpy(d.ep0, st, 2);
      return send_ep0(d.ep0, 2, wlength);
    }
    case 0x01:    // CLEAR_FEATURE
    case 0x03: {  // SET_FEATURE
      if (recipient == 2 && value == 0) {
        const int p = pipe_of_ep(static_cast<uint8_t>(index));
        if (p < 0) return stall_ep0();
        // A Bulk-Only device keeps its endpoints halted until the reset.
        if (!(req == 0x01 && p >= 2 && umsc_halt_held())) udc_pipe_stall(static_cast<unsigned>(p), req == 0x03);
        // The request is acknowledged even when the halt was kept, so the host sees success and
        // the endpoint still stalls.
        return status_zlp();
      }
      if (recipient == 0 && (value == 1 || value == 2)) return status_zlp();
      return stall_ep0();
    }
    case 0x05:  // SET_ADDRESS
      if (value > 127) return stall_ep0();
      // The status stage still belongs to the old address, so it goes out before the new one is
      // set.
      status_zlp();
      udc_set_address(value);
      return;
    case 0x06: return get_descriptor(s);
    case 0x08: d.ep0[0] = d.config_value; return send_ep0(d.ep0, 1, wlength);
    case 0x09: return set_configuration(s);
    case 0x0a:
      if (!d.cur_config) return stall_ep0();
      d.ep0[0] = d.alt;
      return send_ep0(d.ep0, 1, wlength);
    case 0x0b:
      if (!d.cur_config || !has_alt(d.cur_config, index, value)) return stall_ep0();
      d.alt = static_cast<uint8_t>(value);
      status_zlp();
      mng_post(kMngInterface, s);
      return;
    default: return stall_ep0();
  }
}

// Endpoint 0 resolves in any state (0x00 to pipe 0, 0x80 to pipe 1); other endpoints need a
// configuration. Callers stall on a negative result.
int pipe_of_ep(uint8_t ep) {
  if ((ep & 0x7fu) == 0) return (ep & 0x80u) ? 1 : 0;
  if (!d.cur_config) return -1;
  return udc_pipe_for_ep(ep);
}

void mng_task(intptr_t) {
  for (;;) {
    uint32_t got = 0;
    const os_flg_req req{&got, d.mng_flag, 1u, 1u};
    if (os_flg_wait(&req) != 0) return;
    for (;;) {
      os_cpu_lock();
      if (d.tail == d.head) {
        os_cpu_unlock();
        break;
      }
      // Copied out under the lock, so the entry can be reused while the handlers run unlocked.
      const MngEvent ev = d.ring[d.tail];
      d.tail = (d.tail + 1) % 16;
      os_cpu_unlock();
      switch (ev.kind) {
        case kMngConfig: {
          const usb_class_info* found = nullptr;
          // There is no break, so the last registered match wins. setup[2] is the low byte of
          // wValue, the configuration value.
          for (unsigned i = 0; i < d.info_count; ++i)
            if (d.info[i]->config_value == ev.setup[2] && d.info[i]->interface_number == 0) found = d.info[i];
          if (found) {
            // A record without a start function counts as failed; running then stays null and a
            // later deconfigure terminates nothing.
            const int r = found->start ? found->start() : -1;
            if (r != 0) {
              os_log("[usb] class driver start failed: %d", r);
            } else {
              d.running = found;
              usb_hmi_notify(8);
            }
          }
          if (usb_handler_table[0][USB_HEV_SET_CONFIG]) usb_handler_table[0][USB_HEV_SET_CONFIG](ev.setup);
          break;
        }
        case kMngDeconfig:
        case kMngStop:
          if (d.running) {
            const usb_class_info* r = d.running;
            // Cleared before terminate runs, so udf_class_running already reports 0 during the
            // teardown.
            d.running = nullptr;
            if (r->terminate) r->terminate();
            usb_hmi_notify(9);
          }
          if (ev.kind == kMngStop) {
            // Tells udf_class_mng_stop that the driver has ended; the task then sleeps until that
            // function terminates and deletes it.
            os_sem_signal(d.mng_sem);
            os_tsk_sleep();
            return;
          }
          break;
        case kMngSetup: {
          const unsigned slot = ((ev.setup[0] >> 5) & 3u) == 1 ? USB_HEV_CLASS_SETUP : USB_HEV_VENDOR_SETUP;
          if (usb_handler_table[0][slot]) usb_handler_table[0][slot](ev.setup);
          break;
        }
        case kMngInterface:
          if (usb_handler_table[0][USB_HEV_SET_INTERFACE]) usb_handler_table[0][USB_HEV_SET_INTERFACE](ev.setup);
          break;
        default: break;
      }
    }
  }
}

}  // namespace

extern "C" {

void udf_setup(const uint8_t* s) {
  const unsigned type = (s[0] >> 5) & 3u;
  if (type == 0) return standard(s);
  const unsigned slot = type == 1 ? USB_HEV_CLASS_SETUP : USB_HEV_VENDOR_SETUP;
  // With no handler or no manager nobody would answer later, so the request is stalled now. An
  // accepted one gets no answer here; that is left to the handler.
  if (type == 3 || !usb_handler_table[0][slot] || d.mng_flag <= 0) return stall_ep0();
  // The Bulk-Only reset acts at once: it releases the held halt and cancels both bulk transfers,
  // without waiting for the task to reach the event.
  if (type == 1 && s[0] == 0x21 && s[1] == 0xff) umsc_bot_reset();
  mng_post(kMngSetup, s);
}

void udf_bus_reset(void) {
  // Called directly in the caller's context, not through the ring, and with a null setup that the
  // handler must accept.
  if (usb_handler_table[0][USB_HEV_BUS_RESET]) usb_handler_table[0][USB_HEV_BUS_RESET](nullptr);
  if (d.cur_config) mng_post(kMngDeconfig, nullptr);
  d.cur_config = nullptr;
  d.config_value = 0;
  udc_set_address(0);
}

// Forgets the task, flag and semaphore ids without deleting the objects, so udf_class_mng_stop has
// to come first.
void udf_kit_reset(void) {
  d = Device{};
  for (auto& row : usb_handler_table)
    for (auto& h : row) h = nullptr;
}

void udf_bus_lost(void) {
  if (d.cur_config) mng_post(kMngDeconfig, nullptr);
  d.cur_config = nullptr;
  d.config_value = 0;
}

// Posts no event, unlike udf_bus_lost, so a running class driver is not told.
void udf_reset_state(void) {
  d.cur_config = nullptr;
  d.config_value = 0;
}

// Both speed chains are required because the bus speed picks between them later. The pointer is
// kept, so the configuration must outlive its use.
int udf_device_init(const usb_device_config* cfg) {
  if (!cfg || !cfg->device || !cfg->config_hs || !cfg->config_fs) return -1;
  d.cfg = cfg;
  d.cur_config = nullptr;
  d.config_value = 0;
  return 0;
}

const usb_device_config* udf_device_config(void) { return d.cfg; }
const uint8_t* udf_cur_config_desc(void) { return d.cur_config; }

int udf_class_mng_init(void) {
  d.head = d.tail = 0;
  d.running = nullptr;
  return 0;
}

int udf_class_register_info(const usb_class_info* info) {
  if (d.info_count >= USB_CLASS_RECORDS) {
    os_log("[USB_CLASS] udf_class_register_info(): class number(%d) > %d.", static_cast<int>(d.info_count + 1),
           static_cast<int>(USB_CLASS_RECORDS));
    return -1;
  }
  // Stores the pointer, not a copy; the record must stay valid while registered.
  d.info[d.info_count++] = info;
  return 0;
}

void udf_class_clear_info(void) {
  d.info_count = 0;
  for (auto& i : d.info) i = nullptr;
}

int udf_class_mng_start(void) {
  const os_flg_pkt f{0x02u, 0};
  const os_sem_pkt s{0, 0, 1};
  const int flag = os_flg_create(&f);
  const int sem = os_sem_create(&s);
  if (flag <= 0 || sem <= 0) return USB_ERR_STACK;
  // Both ids are stored before the task is activated, because it waits on the flag as soon as it
  // runs.
  d.mng_flag = static_cast<int16_t>(flag);
  d.mng_sem = static_cast<int16_t>(sem);
  const os_task_pkt t{0, 0, mng_task, 36, 1024, nullptr};
  const int id = os_tsk_create(&t);
  if (id <= 0) return USB_ERR_STACK;
  d.mng_task = static_cast<int16_t>(id);
  if (os_tsk_activate(d.mng_task) != 0) return USB_ERR_STACK;
  return 0;
}

// Returns once earlier events are served and the driver is terminated. It must not be called from
// a class handler or terminate function: those run in the manager task, which would wait for
// itself.
int udf_class_mng_stop(void) {
  if (d.mng_task <= 0) return 0;
  mng_post(kMngStop, nullptr);
  os_sem_wait(d.mng_sem);
  os_sem_delete(d.mng_sem);
  os_tsk_terminate(d.mng_task);
  os_tsk_delete(d.mng_task);
  os_flg_delete(d.mng_flag);
  // Zero ids make mng_post drop later events and a second stop return at once.
  d.mng_task = d.mng_flag = d.mng_sem = 0;
  d.running = nullptr;
  return 0;
}

uint32_t udf_class_running(void) { return d.running ? 1u : 0u; }

const char* udf_version_banner(void) {
  snprintf(d.banner, sizeof d.banner, "PrUSB: %s %s", "Dec 28 2026", "10:00:00");
  return d.banner;
}

int udf_set_ms_os_desc(const uint8_t* desc, uint16_t length, uint32_t, uint16_t, uint32_t, uint16_t) {
  if (length != 18 || !desc) {
    os_log("[ERROR]MicroSoft OS Descriptor Length must be : 0x%x", 18);
    return -1;
  }
  memcpy(d.ms_os, desc, 18);
  d.ms_os_set = true;
  return 0;
}

}  // extern "C"
