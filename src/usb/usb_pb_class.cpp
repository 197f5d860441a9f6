// The PictBridge class's handlers, callbacks and queries (see
// usb_pb_class.h).
#include "src/usb/usb_pb_class.h"

#include <stdio.h>
#include <string.h>

#include "kit/usb/include/ptp_kit.h"
#include "src/base/printk.h"
#include "src/iav/iav_cmd.h"
#include "src/usb/pb_cmd.h"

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

// The names of the DPS values in the log, by byte 2 of the code unless
// said otherwise.
struct DpsNames {
  const char* service[3];
  const char* error_status[3];
  const char* reason[5];
  const char* detail_none[1];
  const char* detail_paper[8];
  const char* detail_ink[4];
  const char* detail_hardware[10];
  const char* detail_file[3];
  const char* job_end[5];
  const char* file_type[31];
  const char* quality[4];
  const char* paper_type[4];
  const char* paper_size[PB_PAPER_SIZES];  // by paper-size table position
  const char* fixed_size[19];
  const char* on_off[3];
  const char* result_layer[7];   // 0x4000 down to 0x100
  const char* result_error[13];  // -1 down to -13
};

constexpr DpsNames pb_dps_names = {
    {"Printing", "Idle", "Paused"},
    {"NoError", "Warning", "Fatal"},
    {"NoReason", "Paper", "Ink", "Hardware", "File"},
    {"NoReason"},
    {"Related", "Empty", "Load", "Eject", "Media", "Jam", "Few", "Comb"},
    {"Related", "Empty", "Low", "Waste"},
    {"Related", "Fatal", "Call", "Busy", "Occupied", "Level", "CoverOpen", "NoMark", "InkCover", "NoInk"},
    {"Related", "PrintInfo", "Decode"},
    {"NotEnded", "Normal", "Abort1", "Abort2", "Other"},
    {"Default", "EXIF_JPEG", "EXIF", "JPEG",   "TIFFEP", "FLASHPIX", "BMP",       "CIFF", "GIF",    "JFIF", "PCD",
     "PICT",    "PNG",       "TIFF", "TIFFIT", "JP2",    "JPX",      "Undefined", "ASS",  "SCRIPT", "EXEC", "TEXT",
     "HTML",    "XHTML",     "DPOF", "AIFF",   "WAV",    "MP3",      "AVI",       "MPEG", "ASF"},
    {"Default", "Normal", "Draft", "Fine"},
    {"Default", "Plain", "Photo", "Fast_Photo"},
    {"Default", "L",  "2L", "PostCard", "Card", "100x150", "4x6",   "8x10",   "Letter", "11x17", "A0", "A1",
     "A2",      "A3", "A4", "A5",       "A6",   "A7",      "A8",    "A9",     "B0",     "B1",    "B2", "B3",
     "B4",      "B5", "B6", "B7",       "B8",   "B9",      "89mmR", "127mmR", "100mmR", "210mmR"},
    {"DEFAULT", "2x3Inch", "3x5Inch", "4x6Inch", "5x7Inch", "8x10Inch", "254x178mm", "110x74mm", "89x55mm", "100x148mm",
     "6x8cm", "7x10cm", "9x13cm", "10x15cm", "13x18cm", "15x21cm", "18x24cm", "A4", "Letter"},
    {"Default", "OFF", "ON"},
    {"XML", "USB", "PTP", "SIC", "STRG", "SYS", "PD"},
    {"Err", "Timeout", "LowMem", "NotExecuted", "StatusError", "IlligalParam", "NotConnect", "IlligalResponse",
     "ScriptBuild", "ScriptParse", "NotifyDeviceStatus", "NotifyJobStatus", "Task"},
};

template <size_t N>
const char* name_of(const char* const (&table)[N], uint32_t index) {
  return name_in(table, N, index);
}

// The reason detail's name: the detail byte is the printer's, bounded by
// the table of its reason.
const char* detail_name(uint32_t reason, uint32_t detail) {
  const DpsNames& n = pb_dps_names;
  switch (reason) {
    case 0: return name_of(n.detail_none, detail);
    case 1: return name_of(n.detail_paper, detail);
    case 2: return name_of(n.detail_ink, detail);
    case 3: return name_of(n.detail_hardware, detail);
    case 4: return name_of(n.detail_file, detail);
    default: return "UNKNOWN";
  }
}

const char* result_name(int32_t code) {
  if (code >= 0) {
    for (unsigned i = 0; i < 7; ++i)
      if (code & (0x4000 >> i)) return pb_dps_names.result_layer[i];
    return "Unknown";
  }
  if (code >= -13) return pb_dps_names.result_error[-code - 1];
  return "Unknown";
}

// The shared text of a value without a name (valid until the next one).
char g_value_text[12];

const char* value_text(uint32_t code) {
  snprintf(g_value_text, sizeof g_value_text, "%08x", static_cast<unsigned>(code));
  return g_value_text;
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

int pb_collect_printer() {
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

// ---- what the printer reported ------------------------------------------------------

void pb_store_device_status(const pd_device_status* st) {
  const DpsNames& n = pb_dps_names;
  printk("[PB] Status: %s", name_of(n.service, byte2(st->service)));
  if (byte2(st->error_status) != 0)
    printk("[PB] Error: %s %s (%s)", name_of(n.error_status, byte2(st->error_status)),
           name_of(n.reason, byte2(st->error_reason)), detail_name(byte2(st->error_reason), byte1(st->error_reason)));
  g_device = *st;
}

void pb_store_job_status(const pd_job_status* js) {
  printk("[PB] Job Status: (%d/%d) %d", js->pages_done, js->pages_total, js->images_printed);
  g_job = *js;
}

void pb_store_error(int32_t code) {
  printk("[PB] Error: %s (%08x, %d)", result_name(code), static_cast<unsigned>(code), static_cast<int>(code));
  g.last_error = -code;
}

// ---- callbacks --------------------------------------------------------------------

void pd_cb_reset_done(void) {
  if (cb_trace()) printk("[PD CB] Reset Done");
  post(PB_MSG_RESET_DONE);
}

void pd_cb_device_status(const pd_device_status* st) {
  if (cb_trace()) printk("[PD CB] Device Status");
  if (st == nullptr) return;
  pb_store_device_status(st);
  g.bits |= 1u << PB_BIT_DEVICE_STATUS;
  post(PB_MSG_DEVICE_STATUS);
}

void pd_cb_capability_change(void) {
  if (cb_trace()) printk("[PD CB] Capability Change");
}

void pd_cb_printable(int printable) {
  if (cb_trace()) printk("[PD CB] Printable: %s", printable ? "TRUE" : "FALSE");
  if (!printable) return;
  (void)pb_collect_printer();
  g.bits |= 1u << PB_BIT_PRINTABLE;
  post(PB_MSG_PRINTABLE);
}

void pd_cb_print_end(uint32_t code) {
  if (cb_trace()) printk("[PD CB] Print End: %s", name_of(pb_dps_names.job_end, byte2(code)));
  post(PB_MSG_PRINT_END);
  g.bits &= ~(1u << PB_BIT_JOB_STATUS);
}

void pd_cb_disconnect_enable(int on) {
  if (cb_trace()) printk("[PD CB] Disconnect Enable: %s", on ? "TRUE" : "FALSE");
}

void pd_cb_connected(void) {
  if (cb_trace()) printk("[PD CB] Connected");
  post(PB_MSG_CONNECTED);
}

void pd_cb_disconnected(void) {
  if (cb_trace()) printk("[PD CB] Disconnected");
  post(PB_MSG_DISCONNECTED);
  g.bits &= ~((1u << PB_BIT_PRINTABLE) | (1u << PB_BIT_DEVICE_STATUS));
}

void pd_cb_job_status(const pd_job_status* js) {
  if (cb_trace()) printk("[PD CB] Job Status");
  if (js == nullptr) return;
  pb_store_job_status(js);
  g.bits |= 1u << PB_BIT_JOB_STATUS;
  post(PB_MSG_JOB_STATUS);
}

void pd_cb_error(int32_t code) {
  if (cb_trace()) printk("[PD CB] Error");
  pb_store_error(code);
  post(PB_MSG_ERROR);
}

void pb_register_callbacks() {
  PD_SetCallback_DeviceStatus(pd_cb_device_status);
  PD_SetCallback_CapabilityChange(pd_cb_capability_change);
  PD_SetCallback_Printable(pd_cb_printable);
  PD_SetCallback_PrintEnd(pd_cb_print_end);
  PD_SetCallback_DisconnectEnable(pd_cb_disconnect_enable);
  PD_SetCallback_Connected(pd_cb_connected);
  PD_SetCallback_Disconnected(pd_cb_disconnected);
  PD_SetCallback_JobStatus(pd_cb_job_status);
  PD_SetCallback_Error(pd_cb_error);
  PD_SetCallback_ResetDone(pd_cb_reset_done);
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

const char* pb_dps_value_name(uint32_t code) {
  const DpsNames& n = pb_dps_names;
  const uint32_t nn = byte2(code);
  const char* name = nullptr;
  auto pick = [&](const char* const* table, uint32_t count, uint32_t index) {
    if (index < count) name = table[index];
  };
  switch (code >> 24) {
    case 0x50: pick(n.quality, 4, nn); break;
    case 0x51: {
      const int at = pb_paper_size_index(code);
      if (at >= 0) name = n.paper_size[at];
      break;
    }
    case 0x52: pick(n.paper_type, 4, nn); break;
    case 0x53: pick(n.file_type, 31, nn); break;
    case 0x54:
    case 0x55:
    case 0x56:
    case 0x59: pick(n.on_off, 3, nn); break;
    case 0x57:
      if (nn == 0) name = "Default";
      if (nn == 0xfe) name = "Index";
      if (nn == 0xff) name = "BorderLess";
      if (nn >= 1 && nn <= 250) {
        snprintf(g_value_text, sizeof g_value_text, "%dUP", static_cast<int>(nn));
        return g_value_text;
      }
      break;
    case 0x58: pick(n.fixed_size, 19, nn); break;
    default: break;
  }
  return name != nullptr ? name : value_text(code);
}

void pb_set_debug_mask(uint32_t mask) { pd_debug_mask = mask; }

}  // extern "C"
