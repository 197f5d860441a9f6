// The PictBridge class's handlers, callbacks and queries (see
// usb_pb_class.h).
#include "src/usb/usb_pb_class.h"

#include <stdio.h>
#include <string.h>

#include "kit/usb/include/ptp_kit.h"
#include "src/base/printk.h"
#include "src/iav/iav_cmd.h"

namespace {

constexpr uint32_t kTextRoom = 64;

struct Glue {
  uint8_t started;
  uint32_t bits;
  int32_t last_error;
} g;

pb_printer_info_t pb_printer_info;
char g_vendor[kTextRoom], g_version[kTextRoom], g_product[kTextRoom];
pd_device_status g_device;
pd_job_status g_job;

bool usb_trace() { return (pd_debug_mask & 0x20u) != 0; }
bool cb_trace() { return (pd_debug_mask & 0x10000u) != 0; }

void post(uint32_t msg) { iav_cmd_cb_run(msg, 0, 0); }

// ---- names for the log ----------------------------------------------------------

const char* name_in(const char* const* table, uint32_t count, uint32_t index) {
  return index < count ? table[index] : "UNKNOWN";
}

const char* const kService[] = {"Printing", "Idle", "Paused"};
const char* const kErrorStatus[] = {"NoError", "Warning", "Fatal"};
const char* const kReason[] = {"NoReason", "Paper", "Ink", "Hardware", "File"};
const char* const kDetailNone[] = {"NoReason"};
const char* const kDetailPaper[] = {"Related", "Empty", "Load", "Eject", "Media", "Jam", "Few", "Comb"};
const char* const kDetailInk[] = {"Related", "Empty", "Low", "Waste"};
const char* const kDetailHardware[] = {"Related", "Fatal",     "Call",   "Busy",     "Occupied",
                                       "Level",   "CoverOpen", "NoMark", "InkCover", "NoInk"};
const char* const kDetailFile[] = {"Related", "PrintInfo", "Decode"};
const char* const kJobEnd[] = {"NotEnded", "Normal", "Abort1", "Abort2", "Other"};
const char* const kResultErr[] = {
    "Err",        "Timeout",         "LowMem",      "NotExecuted", "StatusError",        "IlligalParam",
    "NotConnect", "IlligalResponse", "ScriptBuild", "ScriptParse", "NotifyDeviceStatus", "NotifyJobStatus",
    "Task"};

// The reason detail's name: the detail byte is the printer's, bounded by
// the table of its reason.
const char* detail_name(uint32_t reason, uint32_t detail) {
  struct Row {
    const char* const* names;
    uint32_t count;
  };
  static const Row kRows[] = {
      {kDetailNone, 1}, {kDetailPaper, 8}, {kDetailInk, 4}, {kDetailHardware, 10}, {kDetailFile, 3}};
  if (reason >= 5) return "UNKNOWN";
  return name_in(kRows[reason].names, kRows[reason].count, detail);
}

const char* result_name(int32_t code) {
  if (code >= 0) {
    static const char* const kLayers[] = {"XML", "USB", "PTP", "SIC", "STRG", "SYS", "PD"};
    for (unsigned i = 0; i < 7; ++i)
      if (code & (0x4000 >> i)) return kLayers[i];
    return "Unknown";
  }
  if (code >= -13) return kResultErr[-code - 1];
  return "Unknown";
}

uint32_t byte2(uint32_t code) { return (code >> 16) & 0xffu; }
uint32_t byte1(uint32_t code) { return (code >> 8) & 0xffu; }

// ---- printer data ----------------------------------------------------------------

void set_bit(uint32_t* words, uint32_t width, uint32_t bit) {
  if (bit < width) words[bit / 32] |= 1u << (bit % 32);
}

struct CapRow {
  int (*query)(pd_capability**);
  bool paper;
  uint32_t* words;
  uint32_t width;
};

// Copies a printer text into its 64-byte buffer when it fits with its
// terminator; else the buffer stays empty.
void keep_text(char* dst, const char* src) {
  dst[0] = 0;
  if (src != nullptr && strlen(src) + 1 <= kTextRoom) strcpy(dst, src);
}

int collect_printer() {
  g_vendor[0] = g_version[0] = g_product[0] = 0;
  pd_printer_info* pi = nullptr;
  if (PD_GetPrinterInfo(&pi) == PD_OK && pi != nullptr) {
    keep_text(g_vendor, pi->vendor);
    keep_text(g_version, pi->version);
    keep_text(g_product, pi->product);
    char serial[kTextRoom];
    keep_text(serial, pi->serial);
    // Only texts that fit their buffers are printed.
    printk("[PB] Printer: %08x\r\n     Vendor: %s\r\n     Version: %s\r\n     Product: %s\r\n     Serial: %s",
           static_cast<unsigned>(pi->id), g_vendor, g_version, g_product, serial);
    PD_ReleasePrinterInfo(pi);
  }
  const CapRow pb_capability_table[8] = {
      {PD_GetCapability_Qualities, false, &pb_printer_info.quality, 32},
      {PD_GetCapability_PaperSizes, true, pb_printer_info.paper_size, 64},
      {PD_GetCapability_FileTypes, false, &pb_printer_info.file_type, 32},
      {PD_GetCapability_FileNamePrints, false, &pb_printer_info.file_name_print, 32},
      {PD_GetCapability_DatePrints, false, &pb_printer_info.date_print, 32},
      {PD_GetCapability_ImageOptimizes, false, &pb_printer_info.image_optimise, 32},
      {PD_GetCapability_FixedSizes, false, &pb_printer_info.fixed_size, 32},
      {PD_GetCapability_Croppings, false, &pb_printer_info.cropping, 32},
  };
  for (const CapRow& r : pb_capability_table) {
    pd_capability* c = nullptr;
    if (r.query(&c) != PD_OK || c == nullptr) return -1;
    for (uint32_t i = 0; i < c->count; ++i) {
      const uint32_t nn = byte2(c->codes[i]);
      if (r.paper) {
        const int bit = pb_paper_size_index(c->codes[i]);
        if (bit >= 0) set_bit(r.words, r.width, static_cast<uint32_t>(bit));
      } else {
        set_bit(r.words, r.width, nn);
      }
    }
    PD_ReleaseCapability(c);
  }
  return 0;
}

// ---- callbacks --------------------------------------------------------------------

void cb_reset_done(void) {
  if (cb_trace()) printk("[PD CB] Reset Done");
  post(PB_MSG_RESET_DONE);
}

void cb_device_status(const pd_device_status* st) {
  if (cb_trace()) printk("[PD CB] Device Status");
  if (st == nullptr) return;
  printk("[PB] Status: %s", name_in(kService, 3, byte2(st->service)));
  if (byte2(st->error_status) != 0)
    printk("[PB] Error: %s %s (%s)", name_in(kErrorStatus, 3, byte2(st->error_status)),
           name_in(kReason, 5, byte2(st->error_reason)), detail_name(byte2(st->error_reason), byte1(st->error_reason)));
  g_device = *st;
  g.bits |= 1u << PB_BIT_DEVICE_STATUS;
  post(PB_MSG_DEVICE_STATUS);
}

void cb_capability_change(void) {
  if (cb_trace()) printk("[PD CB] Capability Change");
}

void cb_printable(int printable) {
  if (cb_trace()) printk("[PD CB] Printable: %s", printable ? "TRUE" : "FALSE");
  if (!printable) return;
  (void)collect_printer();
  g.bits |= 1u << PB_BIT_PRINTABLE;
  post(PB_MSG_PRINTABLE);
}

void cb_print_end(uint32_t code) {
  if (cb_trace()) printk("[PD CB] Print End: %s", byte2(code) < 5 ? kJobEnd[byte2(code)] : "UNKNOWN");
  post(PB_MSG_PRINT_END);
  g.bits &= ~(1u << PB_BIT_JOB_STATUS);
}

void cb_disconnect_enable(int on) {
  if (cb_trace()) printk("[PD CB] Disconnect Enable: %s", on ? "TRUE" : "FALSE");
}

void cb_connected(void) {
  if (cb_trace()) printk("[PD CB] Connected");
  post(PB_MSG_CONNECTED);
}

void cb_disconnected(void) {
  if (cb_trace()) printk("[PD CB] Disconnected");
  post(PB_MSG_DISCONNECTED);
  g.bits &= ~((1u << PB_BIT_PRINTABLE) | (1u << PB_BIT_DEVICE_STATUS));
}

void cb_job_status(const pd_job_status* js) {
  if (cb_trace()) printk("[PD CB] Job Status");
  if (js == nullptr) return;
  printk("[PB] Job Status: (%d/%d) %d", js->pages_done, js->pages_total, js->images_printed);
  g_job = *js;
  g.bits |= 1u << PB_BIT_JOB_STATUS;
  post(PB_MSG_JOB_STATUS);
}

void cb_error(int32_t code) {
  if (cb_trace()) printk("[PD CB] Error");
  printk("[PB] Error: %s (%08x, %d)", result_name(code), static_cast<unsigned>(code), static_cast<int>(code));
  g.last_error = -code;
  post(PB_MSG_ERROR);
}

void pb_register_callbacks() {
  PD_SetCallback_DeviceStatus(cb_device_status);
  PD_SetCallback_CapabilityChange(cb_capability_change);
  PD_SetCallback_Printable(cb_printable);
  PD_SetCallback_PrintEnd(cb_print_end);
  PD_SetCallback_DisconnectEnable(cb_disconnect_enable);
  PD_SetCallback_Connected(cb_connected);
  PD_SetCallback_Disconnected(cb_disconnected);
  PD_SetCallback_JobStatus(cb_job_status);
  PD_SetCallback_Error(cb_error);
  PD_SetCallback_ResetDone(cb_reset_done);
}

}  // namespace

extern "C" {

int pb_paper_size_index(uint32_t code) {
  const uint32_t nn = byte2(code);
  if (nn <= 0x08) return static_cast<int>(nn);
  if (nn == 0x0a) return 9;
  if (nn >= 0x10 && nn <= 0x19) return static_cast<int>(nn - 0x10 + 10);
  if (nn >= 0x20 && nn <= 0x29) return static_cast<int>(nn - 0x20 + 20);
  if (nn == 0x81) return 30;
  if (nn == 0x82) return 31;
  if (nn == 0x86) return 32;
  if (nn == 0x94) return 33;
  return -1;
}

int pb_class_start(void) {
  if (usb_trace()) printk("[USB PB] pb class start BEGIN");
  if (g.started == 0) {
    if (usb_trace()) printk("[USB PB] usb_pb_init");
    memset(&pb_printer_info, 0, sizeof pb_printer_info);
    printk("%s", PD_GetVersion());
    if (usb_trace()) printk("[USB PB] PD_Initialize");
    const int r = PD_Initialize(0);
    if (r == 0) pb_register_callbacks();
    if (usb_trace()) {
      if (r == 0)
        printk("[USB PB] PD_Initialize: SUCCESS");
      else
        printk("[USB PB] PD_Initialize: %08x", static_cast<unsigned>(r));
    }
    g.started = 1;
  } else if (usb_trace()) {
    printk("[USB PB] wrong state");
  }
  if (usb_trace()) printk("[USB PB] pb class start END");
  return 0;
}

int pb_class_terminate(void) {
  if (usb_trace()) printk("[USB PB] pb class terminate BEGIN");
  if (g.started == 1) {
    g.bits = 0;
    if (usb_trace()) printk("[USB PB] PD_Terminate");
    const int r = PD_Terminate(0);
    if (usb_trace()) {
      if (r == 0)
        printk("[USB PB] PD_Terminate: SUCCESS");
      else
        printk("[USB PB] PD_Terminate: %08x", static_cast<unsigned>(r));
    }
    g.bits = 0;
    g.started = 0;
  } else if (usb_trace()) {
    printk("[USB PB] wrong state");
  }
  if (usb_trace()) printk("[USB PB] pb class terminate END");
  return 0;
}

uint8_t pb_class_started(void) { return g.started; }

int pb_status_bit(uint32_t bit) { return bit < 32 && (g.bits >> bit) & 1u ? 1 : 0; }

int pb_get_printer_info(pb_printer_info_t* out) {
  if (out == nullptr || !pb_status_bit(PB_BIT_PRINTABLE)) return -1;
  *out = pb_printer_info;
  out->vendor = g_vendor;
  out->version = g_version;
  out->product = g_product;
  return 0;
}

int pb_get_device_status(uint32_t out[4]) {
  if (out == nullptr || !pb_status_bit(PB_BIT_DEVICE_STATUS)) return -1;
  out[0] = byte2(g_device.service);
  out[1] = byte2(g_device.error_status);
  out[2] = byte2(g_device.error_reason);
  out[3] = byte1(g_device.error_reason);
  return 0;
}

int pb_get_job_status(uint32_t out[3]) {
  if (out == nullptr || !pb_status_bit(PB_BIT_JOB_STATUS)) return -1;
  out[0] = g_job.pages_done;
  out[1] = g_job.pages_total;
  out[2] = g_job.images_printed;
  return 0;
}

int pb_get_last_error(int32_t* out) {
  if (out == nullptr) return -1;
  *out = g.last_error;
  return 0;
}

void pb_set_debug_mask(uint32_t mask) { pd_debug_mask = mask; }

}  // extern "C"
