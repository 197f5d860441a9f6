// The PictBridge kit's DPS layer: discovery, the camera's requests to the
// printer (run one at a time by the DPS manager task, each answered by the
// printer's response script or by the alarm's time-out), the printer's
// requests to the camera (device and job status), the printer's data and
// the job being built, and the PD_* calls of the application.
#include <stdio.h>
#include <string.h>

#include "kit/usb/include/ptp_kit_port.h"
#include "kit/usb/include/usb_kit_port.h"
#include "kit/usb/src/ptp_int.h"

namespace pd {
namespace {

using dps::xml_child;
using dps::XmlDoc;

constexpr uint32_t kResultOk = 0x10000000u;
constexpr uint32_t kResultNotSupported = 0x10020000u;
constexpr uint32_t kResultNotRecognized = 0x10030000u;
constexpr uint32_t kServiceAvailable = 0x30010000u;
constexpr unsigned kMaxCodes = 64;
constexpr unsigned kMaxJobImages = 16;
// The first two words go to the manager's mailbox, the third to the answer mailbox. kMsgAnswer has
// to differ from PD_MSG_TIMEOUT, because run_request tells an answer from a time-out by this word
// alone.
constexpr uint32_t kMsgConfigure = 1, kMsgRequest = 2, kMsgAnswer = 0x20000000u;
constexpr char kHead[] = "<?xml version=\"1.0\"?>\n<dps xmlns=\"http://www.cipa.jp/dps/schema/\">\n";
constexpr char kTail[] = "</dps>\n";
constexpr unsigned kTextMax = 256;

// Capability kinds in the order of their codes' kind byte 0x50..0x59.
const char* const kKindNames[10] = {"qualities",      "paperSizes",     "paperTypes", "fileTypes",  "datePrints",
                                    "fileNamePrints", "imageOptimizes", "layouts",    "fixedSizes", "croppings"};
// Same order as kKindNames: the index is the kind byte minus 0x50. start_job uses these names as
// the elements of jobConfig, so both tables and the job array must change together.
const char* const kItemNames[10] = {"quality",       "paperSize",     "paperType", "fileType",  "datePrint",
                                    "fileNamePrint", "imageOptimize", "layout",    "fixedSize", "cropping"};

// known separates a list never fetched from one the printer left empty. offered() lets every code
// of an unknown list pass, while a known list with count 0 refuses all but the default.
struct CodeList {
  uint32_t codes[kMaxCodes];
  uint32_t count;
  bool known;
};

// The texts are copied in and cut to 63 characters, so the caller's strings are not needed once
// add_image returns.
struct JobImage {
  uint32_t handle;
  uint16_t copies;
  uint32_t file_type;
  bool crop;
  uint16_t area[4];
  char date[64];
  char file_name[64];
};

// dps_reset_state clears the whole struct with memset, so its members must be plain data for which
// all zero bytes is a valid start. A value that has to outlive the reset must be saved around it,
// as manager is.
struct State {
  CodeList caps[10];
  pd_capability cap_out[12];  // handed out; released by PD_ReleaseCapability
  CodeList on_demand[2];      // paper types and layouts of the last paper size asked
  // The paper size each on-demand list was fetched for. offered() consults the list only while
  // this equals the job's paper size, job[1].
  uint32_t on_demand_size[2];
  char vendor[kTextMax], version[kTextMax], product[kTextMax], serial[kTextMax];
  pd_printer_info printer;
  bool printer_known;
  // Indexed by kind byte minus 0x50, so job[1] is the paper size, job[3] the file type and job[7]
  // the layout.
  uint32_t job[10];  // the job items 0xKKNN0000
  JobImage images[kMaxJobImages];
  unsigned image_count;
  // True from just before startJob is sent until the printer names a job end reason or the request
  // fails. It makes print_end fire once per job.
  bool job_active;
  uint32_t last_job_end;
  uint32_t last_disconnect, last_capability;
  // The application's request handed to the manager, and its outcome.
  char body[dps::kXmlMax / 2];
  int result;
  XmlDoc doc;  // the answer of the request that ran last
  // Kept apart from doc, so that parsing a printer's notification does not overwrite an answer
  // still being read.
  XmlDoc req_doc;
  int16_t manager;
  uint8_t stack[2048];
} s;

// Gives each item its default 0xKK000000, for example 0x51000000 for k = 1, which offered()
// accepts whatever the printer lists.
void reset_job() {
  for (unsigned k = 0; k < 10; ++k) s.job[k] = (0x50u + k) << 24;
}

void fire_error(int32_t code) {
  if (g.cb.error) g.cb.error(code);
}

// ---- the camera's requests ------------------------------------------------------------

void drain_answers() {
  // Empties the mailbox without waiting. An answer that came in after its request had timed out
  // would otherwise be taken as the answer to the next one.
  T_MSG* m = nullptr;
  while (prcv_mbx(pd_kit_mailboxes[PD_TASK_ANSWER], &m) == E_OK && m != nullptr) pb_mem_free(m);
}

// Runs one request (the body inside <input>); 0 with the parsed answer in
// s.doc and the result code in *result, else a kit code.
int run_request(const char* body, uint32_t* result) {
  // snprintf returns the length it needed, so a value that reaches the buffer size means the
  // script was cut. It is refused before anything is offered to the printer.
  const int n = snprintf(g.request.text, sizeof g.request.text, "%s<input>\n%s</input>\n%s", kHead, body, kTail);
  if (n < 0 || static_cast<uint32_t>(n) >= sizeof g.request.text) return PD_E_PARAM;
  g.request.len = static_cast<uint32_t>(n);
  // This must come before the alarm starts and the script is offered, because the time-out record
  // and the new answer both arrive in the mailbox being emptied.
  drain_answers();
  int16_t alarm = 0;
  // Without an alarm the request still goes out, but no time-out record will come and the wait
  // below has no limit of its own.
  const bool timed = SYS_StartAlarm(&alarm) == 0;
  offer(kRequest);
  T_MSG* m = nullptr;
  // Preset so that a receive that fails is reported as PD_E_TIMEOUT too.
  uint32_t word = PD_MSG_TIMEOUT;
  if (rcv_mbx(pd_kit_mailboxes[PD_TASK_ANSWER], &m) == E_OK && m != nullptr) {
    word = reinterpret_cast<pd_msg*>(m)->word;
    pb_mem_free(m);
  }
  if (timed) SYS_StopAlarm(alarm);
  g.request.offered = false;
  // g.answer may be read only past this point: dps_script_from_host fills it before it posts
  // kMsgAnswer.
  if (word == PD_MSG_TIMEOUT) return PD_E_TIMEOUT;
  if (!dps::xml_parse(g.answer.text, g.answer.len, &s.doc)) return PD_E_PARSE;
  const int out = xml_child(s.doc, xml_child(s.doc, -1, "dps"), "output");
  const int res = xml_child(s.doc, out, "result");
  if (out < 0 || res < 0) return PD_E_RESPONSE;
  *result = dps::xml_code(s.doc, res);
  // PD_OK says only that the exchange worked. The printer may still have refused the operation, so
  // callers also compare the result with kResultOk.
  return PD_OK;
}

// The answer's element of the operation, or -1.
int answer_op(const char* op) { return xml_child(s.doc, xml_child(s.doc, xml_child(s.doc, -1, "dps"), "output"), op); }

// out must have room for kTextMax bytes. It is made an empty string first, so it is terminated
// even if nothing is written to it afterwards.
void copy_text(int parent, const char* name, char* out) {
  out[0] = 0;
  (void)dps::xml_text(s.doc, xml_child(s.doc, parent, name), out, kTextMax);
}

// The first request after discovery: it gives the printer the camera's identity and takes the
// printer's in return. Identity fields that are NULL fall back to the kit's own texts.
int configure_service() {
  char v[4][kTextMax];
  const pd_dps_identity& id = g.identity;
  dps::xml_escape(id.vendor ? id.vendor : "TSRA", v[0], kTextMax);
  dps::xml_escape(id.version ? id.version : "0.00", v[1], kTextMax);
  dps::xml_escape(id.product ? id.product : "PictBridge", v[2], kTextMax);
  dps::xml_escape(id.serial ? id.serial : "00", v[3], kTextMax);
  char body[1400];
  snprintf(body, sizeof body,
           "<configurePrintService>\n<dpsVersions>%s</dpsVersions>\n<vendorName>%s</vendorName>\n"
           "<vendorSpecificVersion>%s</vendorSpecificVersion>\n<productName>%s</productName>\n"
           "<serialNo>%s</serialNo>\n</configurePrintService>\n",
           id.dps_versions ? id.dps_versions : "1.0", v[0], v[1], v[2], v[3]);
  uint32_t result = 0;
  const int r = run_request(body, &result);
  // Three kinds of failure are kept apart: the exchange itself (the code of run_request), a
  // refusal by the printer (PD_E_NOT_EXECUTED) and a print service that is not available
  // (PD_E_STATUS).
  if (r != PD_OK) return r;
  if (result != kResultOk) return PD_E_NOT_EXECUTED;
  const int op = answer_op("configurePrintService");
  if (dps::xml_code(s.doc, xml_child(s.doc, op, "printServiceAvailable")) != kServiceAvailable) return PD_E_STATUS;
  // The texts are copied out now because s.doc is parsed anew by the next request, which
  // configure() may send right after this one.
  copy_text(op, "vendorName", s.vendor);
  copy_text(op, "vendorSpecificVersion", s.version);
  copy_text(op, "productName", s.product);
  copy_text(op, "serialNo", s.serial);
  // From here on PD_GetPrinterInfo and the capability getters answer. The lists are fetched later,
  // so a getter called in between hands out a list with count 0.
  s.printer_known = true;
  return PD_OK;
}

// getCapability of one kind (with a paper size for paper types and
// layouts) into list.
int get_capability(unsigned kind, uint32_t paper, CodeList* list) {
  // This runs in the manager task and therefore calls run_request directly. Going through
  // app_request would make the manager wait for itself.
  char body[256];
  if (paper != 0)
    snprintf(body, sizeof body,
             "<getCapability>\n<capability>\n<%s paperSize=\"%08x\"/>\n</capability>\n</getCapability>\n",
             kKindNames[kind], static_cast<unsigned>(paper));
  else
    snprintf(body, sizeof body, "<getCapability>\n<capability>\n<%s/>\n</capability>\n</getCapability>\n",
             kKindNames[kind]);
  uint32_t result = 0;
  const int r = run_request(body, &result);
  if (r != PD_OK) return r;
  if (result != kResultOk) return PD_E_NOT_EXECUTED;
  const int cap = xml_child(s.doc, answer_op("getCapability"), "capability");
  const int node = xml_child(s.doc, cap, kKindNames[kind]);
  if (node < 0) return PD_E_RESPONSE;
  list->count = dps::xml_codes(s.doc, node, list->codes, kMaxCodes);
  // Set only after a complete answer, so a kind whose first request failed stays unknown and its
  // codes are not checked.
  list->known = true;
  return PD_OK;
}

// The first failure ends the sequence, since r is part of the loop condition. The application then
// gets the error code followed by printable(0); lists fetched up to that point are kept.
void configure() {
  int r = configure_service();
  uint16_t mask = 0;
  // Bit k stands for kind 0x50 + k: a mask of 0x0003 fetches qualities and paper sizes only. Bits
  // 2 and 7 have no effect here.
  pb_capability_mask(&mask);
  for (unsigned k = 0; r == PD_OK && k < 10; ++k) {
    if (k == 2 || k == 7) continue;  // paper types and layouts: per paper size, on demand
    if (mask & (1u << k)) r = get_capability(k, 0, &s.caps[k]);
  }
  if (r != PD_OK) fire_error(r);
  if (g.cb.printable) g.cb.printable(r == PD_OK ? 1 : 0);
}

// The only task that calls run_request, so two requests never share the request buffer, the answer
// mailbox or s.doc. A receive that fails ends the task.
void manager_task(VP_INT) {
  for (;;) {
    T_MSG* m = nullptr;
    if (rcv_mbx(pd_kit_mailboxes[PD_TASK_MANAGER], &m) != E_OK || m == nullptr) return;
    const uint32_t word = reinterpret_cast<pd_msg*>(m)->word;
    pb_mem_free(m);
    if (word == kMsgConfigure) {
      configure();
    } else if (word == kMsgRequest) {
      uint32_t result = 0;
      int r = run_request(s.body, &result);
      if (r == PD_OK && result != kResultOk) r = PD_E_NOT_EXECUTED;
      // A refusal goes only to the caller through s.result. Time-outs and malformed answers also
      // go to the error callback, which runs in this task.
      if (r != PD_OK && r != PD_E_NOT_EXECUTED) fire_error(r);
      // The result must be stored before the signal, because app_request reads it as soon as
      // semaphore 1 lets it go on.
      s.result = r;
      SYS_SignalSem(1);
    }
  }
}

// An application's request through the manager: 0 or a kit code.
int app_request() {
  // s.body must hold the request before the call. Semaphore 0 admits one caller at a time, and
  // semaphore 1 is signalled by the manager when the request has ended. A callback that runs in
  // the manager task, such as printable, must not come here: it would wait for a signal that only
  // its own task can give.
  if (!g.running || !g.discovered) return PD_E_NOT_CONNECTED;
  SYS_WaitSem(0);
  // Preset for a wait on semaphore 1 that ends without the manager having run the request.
  s.result = PD_E_NOT_CONNECTED;
  int r = PD_E_LOWMEM;
  if (SYS_SendMessage(PD_TASK_MANAGER, kMsgRequest) == 0) {
    SYS_WaitSem(1);
    r = s.result;
  }
  SYS_SignalSem(0);
  return r;
}

// ---- the printer's requests ------------------------------------------------------------

void answer_host(const char* op, uint32_t result) {
  // op is echoed as an empty element beside the result. It is null when the script was too
  // malformed to name an operation, and the element is then left out.
  const int n =
      op ? snprintf(g.response.text, sizeof g.response.text, "%s<output>\n<result>%08x</result>\n<%s/>\n</output>\n%s",
                    kHead, static_cast<unsigned>(result), op, kTail)
         : snprintf(g.response.text, sizeof g.response.text, "%s<output>\n<result>%08x</result>\n</output>\n%s", kHead,
                    static_cast<unsigned>(result), kTail);
  g.response.len = n > 0 ? static_cast<uint32_t>(n) : 0;
  offer(kResponse);
}

// "012/034" gives 12 for which 0 and 34 for which 1; without a slash the second number is 0.
// Characters other than digits and the slash are skipped.
uint16_t counter(const char* text, unsigned which) {
  // "NNN/MMM": which 0 the first number, 1 the second.
  uint32_t v[2] = {0, 0};
  unsigned k = 0;
  for (const char* p = text; *p && k < 2; ++p) {
    if (*p == '/') {
      ++k;
    } else if (*p >= '0' && *p <= '9') {
      // No digit is added once the value has reached 100000, so it stays below 1000000 and cannot
      // overflow. The return then limits it to 65535, which is what "70000" gives.
      if (v[k] < 100000) v[k] = v[k] * 10 + static_cast<uint32_t>(*p - '0');
    }
  }
  return static_cast<uint16_t>(v[which] > 0xffff ? 0xffff : v[which]);
}

// The status itself is passed on for each notification, while the other reports depend on a change
// against the values remembered in s.
void device_status(const XmlDoc& d, int op) {
  pd_device_status st{};
  st.service = dps::xml_code(d, xml_child(d, op, "dpsPrintServiceStatus"));
  st.error_status = dps::xml_code(d, xml_child(d, op, "errorStatus"));
  st.error_reason = dps::xml_code(d, xml_child(d, op, "errorReason"));
  const uint32_t job_end = dps::xml_code(d, xml_child(d, op, "jobEndReason"));
  const uint32_t disconnect = dps::xml_code(d, xml_child(d, op, "disconnectEnable"));
  const uint32_t capability = dps::xml_code(d, xml_child(d, op, "capabilityChanged"));
  if (g.cb.device_status) g.cb.device_status(&st);
  // A value of 0 is not reported but is remembered, so the next nonzero value counts as a change
  // even if it repeats an earlier one.
  if (disconnect != 0 && disconnect != s.last_disconnect && g.cb.disconnect_enable)
    g.cb.disconnect_enable(disconnect == 0x74010000u ? 1 : 0);
  s.last_disconnect = disconnect;
  // Fires when the value turns to 0x75010000. Repeats of it stay silent until the printer has sent
  // some other value.
  if (capability == 0x75010000u && s.last_capability != capability && g.cb.capability_change) g.cb.capability_change();
  s.last_capability = capability;
  // The reason 0x71000000 leaves the job active. Any other nonzero reason ends it, and clearing
  // job_active keeps a repeated notification from reporting the same end again.
  if (s.job_active && job_end != 0 && job_end != 0x71000000u) {
    s.job_active = false;
    s.last_job_end = job_end;
    if (g.cb.print_end) g.cb.print_end(job_end);
  }
}

// The record starts as zeros, so a counter whose element yields no text is reported as 0.
void job_status(const XmlDoc& d, int op) {
  pd_job_status js{};
  char text[32];
  if (dps::xml_text(d, xml_child(d, op, "progress"), text, sizeof text)) {
    js.pages_done = counter(text, 0);
    js.pages_total = counter(text, 1);
  }
  if (dps::xml_text(d, xml_child(d, op, "imagesPrinted"), text, sizeof text)) js.images_printed = counter(text, 0);
  if (g.cb.job_status) g.cb.job_status(&js);
}

// Runs in the task that delivers the script. The status callbacks are called before the answer is
// offered, so a slow callback delays the answer to the printer.
void host_request(const char* text, uint32_t len) {
  XmlDoc& d = s.req_doc;
  if (!dps::xml_parse(text, len, &d)) {
    fire_error(PD_E_PARSE);
    answer_host(nullptr, kResultNotRecognized);
    return;
  }
  const int in = xml_child(d, xml_child(d, -1, "dps"), "input");
  // The operation is the first child of input, whatever its name, so that an unknown one can be
  // answered by name.
  const int op = dps::xml_next_child(d, in, -1);
  if (in < 0 || op < 0) {
    answer_host(nullptr, kResultNotRecognized);
    return;
  }
  if (dps::xml_name_is(d, op, "notifyDeviceStatus")) {
    device_status(d, op);
    answer_host("notifyDeviceStatus", kResultOk);
  } else if (dps::xml_name_is(d, op, "notifyJobStatus")) {
    job_status(d, op);
    answer_host("notifyJobStatus", kResultOk);
  } else {
    // The name in the document is given by offset and length, so it is copied to get a terminator.
    // Names longer than 64 characters are cut.
    char name[65];
    const dps::XmlNode& n = d.nodes[op];
    const uint32_t k = n.name_len < 64 ? n.name_len : 64;
    memcpy(name, d.src + n.name_off, k);
    name[k] = 0;
    answer_host(name, kResultNotSupported);
  }
}

// ---- the job ------------------------------------------------------------------------

bool offered(uint32_t code) {
  // The top byte must lie in 0x50..0x59, as PD_SetJobConfig checks first; otherwise kind would
  // index past the lists. For example, 0x51020000 gives kind 1.
  const unsigned kind = (code >> 24) - 0x50u;
  if ((code & 0x00ff0000u) == 0) return true;  // the printer's default
  const CodeList* l = &s.caps[kind];
  if (kind == 2 || kind == 7) {
    const unsigned which = kind == 2 ? 0 : 1;
    l = &s.on_demand[which];
    // The comparison is with the paper size now in the job, so the size has to be set before a
    // paper type or layout for that item to be checked against the right list.
    if (s.on_demand_size[which] != s.job[1]) return true;  // not asked for this size: the printer decides
  }
  if (!l->known) return true;
  // Only the kind and the next byte are compared. A listed 0x51020000 therefore also admits
  // 0x51020001.
  for (uint32_t i = 0; i < l->count; ++i)
    if ((l->codes[i] & 0xffff0000u) == (code & 0xffff0000u)) return true;
  return false;
}

// The startJob body of the job's items and pictures.
int start_job(uint32_t layout_override, uint32_t type_override) {
  // n adds up the lengths snprintf needed, even where the text was cut. Once it reaches room each
  // later step is skipped, which keeps b + n and room - n valid, and the check at the end refuses
  // the incomplete script.
  char* b = s.body;
  const uint32_t room = sizeof s.body;
  uint32_t n = static_cast<uint32_t>(snprintf(b, room, "<startJob>\n<jobConfig>\n"));
  uint32_t items[10];
  // The overrides go into a copy, so an index print leaves the configured job items as they were.
  memcpy(items, s.job, sizeof items);
  if (layout_override) items[7] = layout_override;
  // The file type comes from the override if there is one, else from the first picture, else from
  // the job item. With no override and a first picture of type 0x53020000, the item in job[3] is
  // ignored.
  items[3] = type_override ? type_override : (s.image_count ? s.images[0].file_type : items[3]);
  for (unsigned k = 0; k < 10 && n < room; ++k)
    n += static_cast<uint32_t>(
        snprintf(b + n, room - n, "<%s>%08x</%s>\n", kItemNames[k], static_cast<unsigned>(items[k]), kItemNames[k]));
  if (n < room) n += static_cast<uint32_t>(snprintf(b + n, room - n, "</jobConfig>\n"));
  for (unsigned i = 0; i < s.image_count && n < room; ++i) {
    const JobImage& im = s.images[i];
    n += static_cast<uint32_t>(snprintf(b + n, room - n, "<printInfo>\n"));
    if (im.crop && n < room)
      n += static_cast<uint32_t>(snprintf(b + n, room - n, "<croppingArea>%04x %04x %04x %04x</croppingArea>\n",
                                          im.area[0], im.area[1], im.area[2], im.area[3]));
    if (n < room)
      n +=
          static_cast<uint32_t>(snprintf(b + n, room - n, "<fileID>%08x</fileID>\n", static_cast<unsigned>(im.handle)));
    if (im.file_name[0] && n < room) {
      char e[200];
      dps::xml_escape(im.file_name, e, sizeof e);
      n += static_cast<uint32_t>(snprintf(b + n, room - n, "<fileName>%s</fileName>\n", e));
    }
    if (im.date[0] && n < room) {
      char e[200];
      dps::xml_escape(im.date, e, sizeof e);
      n += static_cast<uint32_t>(snprintf(b + n, room - n, "<date>%s</date>\n", e));
    }
    // add_image keeps copies within 1..999, so the field has exactly three digits: 1 is sent as
    // 001.
    if (n < room)
      n += static_cast<uint32_t>(snprintf(b + n, room - n, "<copies>%03u</copies>\n</printInfo>\n", im.copies));
  }
  if (n < room) n += static_cast<uint32_t>(snprintf(b + n, room - n, "</startJob>\n"));
  if (n >= room) return PD_E_PARAM;
  // Set before the request goes out, because the printer may report the end of a short job before
  // app_request returns.
  s.job_active = true;
  const int r = app_request();
  if (r != PD_OK) s.job_active = false;
  return r;
}

int add_image(uint32_t handle, uint16_t copies, uint32_t type, const uint16_t* crop, const char* date,
              const char* file_name) {
  if (s.image_count >= kMaxJobImages) return PD_E_LOWMEM;
  JobImage& im = s.images[s.image_count];
  // Clears what an earlier picture left in the slot, since emptying the list only resets
  // image_count.
  im = JobImage{};
  im.handle = handle;
  // 0 copies become 1, and 1200 become 999.
  im.copies = copies ? copies : 1;
  if (im.copies > 999) im.copies = 999;
  im.file_type = type;
  if (crop) {
    im.crop = true;
    // crop must point to four 16-bit values, in the order x, y, width, height.
    memcpy(im.area, crop, sizeof im.area);
  }
  if (date) snprintf(im.date, sizeof im.date, "%s", date);
  if (file_name) snprintf(im.file_name, sizeof im.file_name, "%s", file_name);
  ++s.image_count;
  return PD_OK;
}

// The pictures of one directory (not its subdirectories) of a file type
// (0x53000000: any picture) as the job's images.
int add_directory(const void* dir, uint32_t type) {
  char d[kPathMax];
  if (!narrow_path(dir, d, sizeof d)) return PD_E_PARAM;
  const size_t n = strlen(d);
  // The pictures collected so far are dropped here, even if no object of the directory turns out
  // to match.
  s.image_count = 0;
  for (unsigned i = 0; i < g.count; ++i) {
    const Object& o = g.objects[i];
    // With the directory A:\DCIM\100 (n = 11), A:\DCIM\100\A.JPG matches. A:\DCIM\1000\A.JPG fails
    // because its character 11 is not a backslash, and A:\DCIM\100\SUB\A.JPG because another
    // backslash follows. A directory given with a trailing backslash does not match its own files.
    if (strncmp(o.path, d, n) != 0 || o.path[n] != '\\' || strchr(o.path + n + 1, '\\') != nullptr) continue;
    if (type != 0x53000000u && o.dps_type != type) continue;
    // A full job is not an error: the first 16 matching pictures are printed and the rest left
    // out.
    if (add_image(o.handle, 1, o.dps_type, nullptr, nullptr, nullptr) != PD_OK) break;
  }
  return s.image_count ? PD_OK : PD_E_PARAM;
}

int hand_out(unsigned slot, const CodeList& l, uint32_t kind, pd_capability** out) {
  if (out == nullptr) return PD_E_PARAM;
  *out = nullptr;
  if (!s.printer_known) return PD_E_NOT_CONNECTED;
  pd_capability& c = s.cap_out[slot];
  c.count = l.count;
  c.kind = kind;
  // The codes are lent, not copied. They change under the holder when the same list is fetched
  // again, for instance paper types for another paper size.
  c.codes = l.codes;
  *out = &c;
  return PD_OK;
}

int on_demand(unsigned which, uint32_t paper, pd_capability** out) {
  if (out == nullptr) return PD_E_PARAM;
  *out = nullptr;
  if (!g.running || !g.discovered) return PD_E_NOT_CONNECTED;
  // The request runs in the manager: the body asks the kind for the size.
  const unsigned kind = which == 0 ? 2 : 7;
  // Called from the application's side, so the request goes through app_request and not through
  // get_capability, which belongs to the manager task.
  snprintf(s.body, sizeof s.body,
           "<getCapability>\n<capability>\n<%s paperSize=\"%08x\"/>\n</capability>\n</getCapability>\n",
           kKindNames[kind], static_cast<unsigned>(paper));
  const int r = app_request();
  if (r != PD_OK) return r;
  const int cap = xml_child(s.doc, answer_op("getCapability"), "capability");
  const int node = xml_child(s.doc, cap, kKindNames[kind]);
  if (node < 0) return PD_E_RESPONSE;
  CodeList& l = s.on_demand[which];
  l.count = dps::xml_codes(s.doc, node, l.codes, kMaxCodes);
  l.known = true;
  s.on_demand_size[which] = paper;
  // Paper types (which 0) use slot 10 and kind 0x52, layouts (which 1) slot 11 and kind 0x57.
  return hand_out(10 + which, l, 0x52u + 5 * which, out);
}

}  // namespace

// Also empties the records handed out before, as they live in s.
void dps_reset_state(void) {
  const int16_t manager = s.manager;
  memset(&s, 0, sizeof s);
  s.manager = manager;
  reset_job();
}

int dps_start(void) {
  // Both semaphores must exist before the manager task does, since it signals semaphore 1 at the
  // end of each application request.
  if (SYS_CreateSem(0) != 0 || SYS_CreateSem(1) != 0) return PD_E_ERR;
  SYS_WaitSem(1);  // taken: the manager signals each request's end
  const pb_task_block mng{manager_task, sizeof s.stack, s.stack, 109, 0};
  if (SICSYS_CreateTask(PB_SIC_MNG, 0, &mng) != 0) return PD_E_ERR;
  return PD_OK;
}

void dps_stop(void) {
  // The manager is ended first, so it can no longer change s.result. A caller whose wait on
  // semaphore 1 ends with the deletion below then returns PD_E_NOT_CONNECTED.
  SICSYS_TerminateTask(PB_SIC_MNG, 0);
  s.result = PD_E_NOT_CONNECTED;
  SYS_DeleteSem(0);
  SYS_DeleteSem(1);
}

// Scripts are told apart by file name alone, and other names are ignored.
void dps_script_from_host(const char* name, const char* text, uint32_t len) {
  if (strcmp(name, "HDISCVRY.DPS") == 0) {
    // A repeated discovery script is ignored, so the connected callback and the configuration run
    // once per connection.
    if (g.discovered) return;
    g.discovered = true;
    if (g.cb.connected) g.cb.connected();
    SYS_SendMessage(PD_TASK_MANAGER, kMsgConfigure);
  } else if (strcmp(name, "HRSPONSE.DPS") == 0) {
    // An answer that is too long is dropped without a message, and the waiting request then ends
    // by its time-out.
    if (len > dps::kXmlMax) return;
    // The manager parses the answer later in its own task, so the text is copied first and the
    // message posted last.
    memcpy(g.answer.text, text, len);
    g.answer.text[len] = 0;
    g.answer.len = len;
    SYS_SendMessage(PD_TASK_ANSWER, kMsgAnswer);
  } else if (strcmp(name, "HREQUEST.DPS") == 0) {
    host_request(text, len);
  }
}

}  // namespace pd

using pd::g;
using pd::s;

extern "C" {

// A NULL cb turns a report off: the callbacks are tested before they are called.
void PD_SetCallback_DeviceStatus(void (*cb)(const pd_device_status*)) { g.cb.device_status = cb; }
void PD_SetCallback_CapabilityChange(void (*cb)(void)) { g.cb.capability_change = cb; }
void PD_SetCallback_Printable(void (*cb)(int)) { g.cb.printable = cb; }
void PD_SetCallback_PrintEnd(void (*cb)(uint32_t)) { g.cb.print_end = cb; }
void PD_SetCallback_DisconnectEnable(void (*cb)(int)) { g.cb.disconnect_enable = cb; }
void PD_SetCallback_Connected(void (*cb)(void)) { g.cb.connected = cb; }
void PD_SetCallback_Disconnected(void (*cb)(void)) { g.cb.disconnected = cb; }
void PD_SetCallback_JobStatus(void (*cb)(const pd_job_status*)) { g.cb.job_status = cb; }
void PD_SetCallback_Error(void (*cb)(int32_t)) { g.cb.error = cb; }
void PD_SetCallback_ResetDone(void (*cb)(void)) { g.cb.reset_done = cb; }

int PD_GetPrinterInfo(pd_printer_info** out) {
  if (out == nullptr) return PD_E_PARAM;
  *out = nullptr;
  if (!s.printer_known) return PD_E_NOT_CONNECTED;
  // There is one record, filled anew by each call, and its texts point into s. That is why the
  // release call has nothing to free.
  s.printer = pd_printer_info{1, s.vendor, s.version, s.product, s.serial};
  *out = &s.printer;
  return PD_OK;
}
void PD_ReleasePrinterInfo(pd_printer_info*) {}

// For the lists fetched at configuration the slot, the list index and the low digit of the kind
// are the same number. Slots 2 and 7 are not used, as those kinds come through on_demand.
int PD_GetCapability_Qualities(pd_capability** o) { return pd::hand_out(0, s.caps[0], 0x50, o); }
int PD_GetCapability_PaperSizes(pd_capability** o) { return pd::hand_out(1, s.caps[1], 0x51, o); }
int PD_GetCapability_FileTypes(pd_capability** o) { return pd::hand_out(3, s.caps[3], 0x53, o); }
int PD_GetCapability_DatePrints(pd_capability** o) { return pd::hand_out(4, s.caps[4], 0x54, o); }
int PD_GetCapability_FileNamePrints(pd_capability** o) { return pd::hand_out(5, s.caps[5], 0x55, o); }
int PD_GetCapability_ImageOptimizes(pd_capability** o) { return pd::hand_out(6, s.caps[6], 0x56, o); }
int PD_GetCapability_FixedSizes(pd_capability** o) { return pd::hand_out(8, s.caps[8], 0x58, o); }
int PD_GetCapability_Croppings(pd_capability** o) { return pd::hand_out(9, s.caps[9], 0x59, o); }
int PD_GetCapability_PaperTypes(uint32_t paper, pd_capability** o) { return pd::on_demand(0, paper, o); }
int PD_GetCapability_Layouts(uint32_t paper, pd_capability** o) { return pd::on_demand(1, paper, o); }
void PD_ReleaseCapability(pd_capability*) {}

int PD_ResetJobConfig(void) {
  pd::reset_job();
  return PD_OK;
}

int PD_ClearImageInfo(void) {
  s.image_count = 0;
  return PD_OK;
}

int PD_AddImageInfo(const pd_image_info* info) {
  if (info == nullptr) return PD_E_PARAM;
  char path[pd::kPathMax];
  if (!pd::narrow_path(info->path, path, sizeof path)) return PD_E_PARAM;
  // The picture must already be among the offered objects, because the job names it to the printer
  // by its object handle.
  const pd::Object* o = pd::object_by_path(path);
  if (o == nullptr) return PD_E_PARAM;
  return pd::add_image(o->handle, info->copies, info->file_type, info->crop, info->date, info->file_name);
}

int PD_SetJobConfig(uint32_t code) {
  const uint32_t kind = code >> 24;
  if (kind < 0x50 || kind > 0x59) return PD_E_PARAM;
  if (!pd::offered(code)) return PD_E_NOT_OFFERED;
  s.job[kind - 0x50] = code;
  return PD_OK;
}

int PD_StartJob(void) {
  if (s.image_count == 0) return PD_E_PARAM;
  return pd::start_job(0, 0);
}

int PD_PrintIndex(const void* dir, uint32_t file_type) {
  const int r = pd::add_directory(dir, file_type);
  if (r != PD_OK) return r;
  // The layout is replaced for this job only, and file_type is sent as the type of the whole job,
  // even when it is the general 0x53000000.
  return pd::start_job(0x57fe0000u, file_type);
}

int PD_PrintDirectory(const void* dir, uint32_t file_type) {
  const int r = pd::add_directory(dir, file_type);
  if (r != PD_OK) return r;
  return pd::start_job(0, file_type);
}

int PD_PrintDPOF(const void* path) {
  char p[pd::kPathMax];
  if (!pd::narrow_path(path, p, sizeof p)) return PD_E_PARAM;
  // The DPOF file becomes an object of its own, so the job can name it by handle. It is then the
  // only entry of the job and replaces the pictures added before.
  const uint32_t handle = pd::add_file_object(p, 0x3006, 0x53180000u);
  if (handle == 0) return PD_E_PARAM;
  s.image_count = 0;
  pd::add_image(handle, 1, 0x53180000u, nullptr, nullptr, nullptr);
  return pd::start_job(0, 0x53180000u);
}

// job_active is left alone here: the job counts as ended only when the printer reports its end
// reason.
int PD_AbortJob(uint32_t style) {
  snprintf(s.body, sizeof s.body, "<abortJob>\n<abortStyle>%08x</abortStyle>\n</abortJob>\n",
           static_cast<unsigned>(style));
  return pd::app_request();
}

int PD_ContinueJob(void) {
  snprintf(s.body, sizeof s.body, "<continueJob/>\n");
  return pd::app_request();
}

// One text over its limit leaves the whole identity unchanged. On success only the pointers are
// stored, so the texts must stay valid as long as the kit may send them.
void PD_SetDPSIdentity(const pd_dps_identity* id) {
  if (id == nullptr) return;
  const char* t[3] = {id->vendor, id->product, id->serial};
  for (const char* x : t)
    if (x != nullptr && strlen(x) > 64) return;
  if (id->version != nullptr && strlen(id->version) > 8) return;
  g.identity = *id;
}

}  // extern "C"
