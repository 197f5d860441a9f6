// The PictBridge component and its commands (see pb_cmd.h).
#include "src/usb/pb_cmd.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/ptp_kit.h"
#include "src/base/printk.h"
#include "src/usb/pb_image_list.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_mw.h"
#include "src/usb/usb_pb_class.h"

namespace {

struct Component {
  int16_t mutex;
  uint16_t initialised;
  uint16_t running;
} pb_component;

constexpr uint8_t pb_paper_size_table[PB_PAPER_SIZES] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0a, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
    0x17, 0x18, 0x19, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x81, 0x82, 0x86, 0x94};

// The identity strings kept for the kit (it keeps the pointers).
pd_dps_identity g_identity;
pd_ptp_strings g_strings;

uint32_t code(uint32_t kind, uint32_t nn) { return kind << 24 | (nn & 0xffu) << 16; }

// One job item: the value, or the printer's default when it does not
// offer the value; -1 on any other failure.
int set_item(uint32_t kind, uint32_t nn) {
  int r = PD_SetJobConfig(code(kind, nn));
  if (r == PD_E_NOT_OFFERED) r = PD_SetJobConfig(code(kind, 0));
  return r == 0 ? 0 : -1;
}

struct Items {
  uint32_t quality, paper_index, paper_type, date, file_name, optimise, fixed, layout, crop;
};

// The nine items in their order; a paper-size index beyond the table is
// refused before anything is set.
int set_items(const Items& it) {
  if (it.paper_index >= PB_PAPER_SIZES) {
    printk("[pb] paper-size index %u out of range", static_cast<unsigned>(it.paper_index));
    return -1;
  }
  const uint32_t v[9][2] = {{0x50, it.quality},    {0x51, pb_paper_size_table[it.paper_index]},
                            {0x52, it.paper_type}, {0x54, it.date},
                            {0x55, it.file_name},  {0x56, it.optimise},
                            {0x58, it.fixed},      {0x57, it.layout},
                            {0x59, it.crop}};
  for (const auto& x : v)
    if (set_item(x[0], x[1]) != 0) return -1;
  return 0;
}

int add_info(const pb_image_info_t& in, bool always_crop, bool* cropped) {
  static uint16_t area[4];
  const bool crop = (in.crop_w & 0xffffu) != 0 && (in.crop_h & 0xffffu) != 0;
  if (crop) {
    area[0] = static_cast<uint16_t>(in.crop_x);
    area[1] = static_cast<uint16_t>(in.crop_y);
    area[2] = static_cast<uint16_t>(in.crop_w);
    area[3] = static_cast<uint16_t>(in.crop_h);
  } else {
    memset(area, 0, sizeof area);
  }
  const pd_image_info info{
      in.path,     static_cast<uint16_t>(in.copies),       0x53000000u + (in.file_type & 0xffu) * 0x10000u,
      nullptr,     (crop || always_crop) ? area : nullptr, in.date,
      in.file_name};
  if (cropped) *cropped = crop;
  return PD_AddImageInfo(&info) == 0 ? 0 : -1;
}

// ---- the commands ------------------------------------------------------------

int pb_print_image(mw_arg arg) {
  const pb_job_request_t* r = mw_ptr<const pb_job_request_t>(arg);
  if (r == nullptr) return -1;
  const pb_image_info_t in{r->path,   r->file_type, r->copies, r->crop_x,   r->crop_y,
                           r->crop_w, r->crop_h,    r->date,   r->file_name};
  if (PD_ResetJobConfig() != 0 || PD_ClearImageInfo() != 0) return -1;
  bool cropped = false;
  if (add_info(in, false, &cropped) != 0) return -1;
  const Items it{r->quality,
                 r->paper_size,
                 r->paper_type,
                 r->date ? 2u : 1u,
                 r->file_name ? 2u : 1u,
                 r->optimise,
                 r->fixed_size,
                 r->borderless ? 0xffu : r->layout,
                 cropped ? 2u : 1u};
  if (set_items(it) != 0) return -1;
  return PD_StartJob() == 0 ? 0 : -1;
}

int pb_clear_job(mw_arg) { return PD_ResetJobConfig() == 0 && PD_ClearImageInfo() == 0 ? 0 : -1; }

int pb_add_image_info(mw_arg arg) {
  const pb_image_info_t* in = mw_ptr<const pb_image_info_t>(arg);
  if (in == nullptr) return 3;
  return add_info(*in, true, nullptr);
}

Items config_items(const pb_job_config_t& c) {
  return Items{c.quality,  c.paper_size, c.paper_type, c.date ? 2u : 1u,    c.file_name ? 2u : 1u,
               c.optimise, c.fixed_size, c.layout,     c.cropping ? 2u : 1u};
}

int pb_start_job(mw_arg arg) {
  const pb_job_config_t* cfg = mw_ptr<const pb_job_config_t>(arg);
  if (cfg == nullptr) return 3;
  if (set_items(config_items(*cfg)) != 0) return -1;
  return PD_StartJob() == 0 ? 0 : -1;
}

int pb_print_images(mw_arg arg) {
  const pb_print_images_t* p = mw_ptr<const pb_print_images_t>(arg);
  if (p == nullptr || p->config == nullptr || (p->count && p->images == nullptr)) return -1;
  const bool reset = PD_ResetJobConfig() == 0 && PD_ClearImageInfo() == 0;
  if (!reset && p->count == 0) return -1;
  for (uint32_t i = 0; i < p->count; ++i)
    if (add_info(p->images[i], true, nullptr) != 0) return -1;
  if (set_items(config_items(*p->config)) != 0) return -1;
  return PD_StartJob() == 0 ? 0 : -1;
}

// Index and directory prints: the request's items with date, file-name
// print and cropping off, then the directory and the file type.
int print_dir(const pb_job_request_t* r, bool index) {
  if (r == nullptr) return -1;
  if (PD_ResetJobConfig() != 0) return -1;
  const Items it{
      r->quality, r->paper_size, r->paper_type, 1, 1, r->optimise, r->fixed_size, r->borderless ? 0xffu : r->layout, 1};
  if (set_items(it) != 0) return -1;
  const uint32_t type = 0x53000000u + (r->file_type & 0xffu) * 0x10000u;
  const int k = index ? PD_PrintIndex(r->path, type) : PD_PrintDirectory(r->path, type);
  return k == 0 ? 0 : -1;
}

int pb_print_index(mw_arg arg) { return print_dir(mw_ptr<const pb_job_request_t>(arg), true); }
int pb_print_directory(mw_arg arg) { return print_dir(mw_ptr<const pb_job_request_t>(arg), false); }
int pb_print_dpof(mw_arg arg) { return PD_PrintDPOF(mw_ptr<const void>(arg)) == 0 ? 0 : -1; }

int pb_abort_job(mw_arg style) {
  return PD_AbortJob(0x90000000u + static_cast<uint32_t>(style) * 0x10000u) == 0 ? 0 : -1;
}

int pb_continue_job(mw_arg) { return PD_ContinueJob() == 0 ? 0 : -1; }

// Paper types or layouts of a paper size as a bitmap of words.
int bitmap(const pb_bitmap_req_t* q, bool layouts) {
  if (q == nullptr || q->bitmap == nullptr) return -1;
  const uint32_t words = layouts ? 8 : 2;
  memset(q->bitmap, 0, 4 * words);
  if (q->paper_size >= PB_PAPER_SIZES) return -1;
  const uint32_t paper = 0x51000000u + pb_paper_size_table[q->paper_size] * 0x10000u;
  pd_capability* c = nullptr;
  const int r = layouts ? PD_GetCapability_Layouts(paper, &c) : PD_GetCapability_PaperTypes(paper, &c);
  if (r != 0) return -1;
  if (c == nullptr) return 0;
  for (uint32_t i = 0; i < c->count; ++i) {
    const uint32_t nn = (c->codes[i] >> 16) & 0xffu;
    if (nn / 32 < words) q->bitmap[nn / 32] |= 1u << (nn % 32);
  }
  PD_ReleaseCapability(c);
  return 0;
}

int pb_get_paper_types(mw_arg arg) { return bitmap(mw_ptr<const pb_bitmap_req_t>(arg), false); }
int pb_get_layouts(mw_arg arg) { return bitmap(mw_ptr<const pb_bitmap_req_t>(arg), true); }

int get_printer_info(mw_arg arg) { return pb_get_printer_info(mw_ptr<pb_printer_info_t>(arg)); }
int get_device_status(mw_arg arg) { return pb_get_device_status(mw_ptr<uint32_t>(arg)); }
int get_last_error(mw_arg arg) { return pb_get_last_error(mw_ptr<int32_t>(arg)); }
int get_job_status(mw_arg arg) { return pb_get_job_status(mw_ptr<uint32_t>(arg)); }

int pb_set_device_info(mw_arg) {
  printk("[NOTE] pb_set_device_info is obsolete!! Please use pb_set_usb_device instead.");
  return -1;
}

int pb_set_dps_identity(mw_arg arg) {
  const char* const* t = mw_ptr<const char* const>(arg);
  if (t == nullptr) return -1;
  g_identity = pd_dps_identity{t[0], t[2], t[1], t[3], "1.00"};
  PD_SetDPSIdentity(&g_identity);
  return 0;
}

// The class identity of the PictBridge class: the ids and the texts, and
// the power and attribute bytes of the class's own identity (the
// camcorder is self-powered and asks for the bus's minimum).
int pb_set_usb_device(mw_arg arg) {
  const pb_usb_device_t* d = mw_ptr<const pb_usb_device_t>(arg);
  if (d == nullptr) return -1;
  usb_class_identity id{};
  id.id_vendor = d->vendor_id;
  id.id_product = d->product_id;
  id.bcd_device = d->release;
  id.lang_id = 0x0409;
  id.manufacturer = d->manufacturer;
  id.manufacturer_len = d->manufacturer ? static_cast<uint32_t>(strlen(d->manufacturer)) : 0;
  id.product = d->product;
  id.product_len = d->product ? static_cast<uint32_t>(strlen(d->product)) : 0;
  id.serial = d->serial;
  id.serial_len = d->serial ? static_cast<uint32_t>(strlen(d->serial)) : 0;
  const usb_class_identity* cur = usb_get_class_identity(USB_CLASS_PICTBRIDGE);
  id.max_power = cur ? cur->max_power : 2;
  id.attributes = cur ? cur->attributes : 0xc0;
  return usb_mw_cmd(0xc3001009u, 0, mw_arg_of(&id));
}

int pb_set_dps_identity_record(mw_arg arg) {
  const char* const* t = mw_ptr<const char* const>(arg);
  if (t == nullptr) return -1;
  g_identity = pd_dps_identity{t[0], t[1], t[2], t[3], t[4]};
  PD_SetDPSIdentity(&g_identity);
  return 0;
}

int pb_set_ptp_device_strings(mw_arg arg) {
  const char* const* t = mw_ptr<const char* const>(arg);
  if (t == nullptr) return -1;
  g_strings = pd_ptp_strings{t[0], t[1], t[2], t[3]};
  PD_SetPTPDeviceStrings(&g_strings);
  return 0;
}

int pb_get_image_count(mw_arg) { return static_cast<int>(pb_image_list_count()); }
int add_image(mw_arg arg) { return pb_add_image(mw_ptr<const uint16_t>(arg)); }
int clear_images(mw_arg) { return pb_clear_images(); }
int add_image_dir(mw_arg arg) { return pb_add_image_dir(mw_ptr<const uint16_t>(arg)); }

int pb_set_wide_paths(mw_arg on) {
  PD_SetWidePaths(on != 0 ? 1 : 0);
  return 0;
}

int pb_send_ptp_event(mw_arg arg) {
  const pb_ptp_record_t* p = mw_ptr<const pb_ptp_record_t>(arg);
  if (p == nullptr || p->count > 3) return PD_E_PARAM;
  pd_ptp_event ev{p->code, p->count, {}};
  for (uint32_t i = 0; i < p->count; ++i) ev.params[i] = p->values[i];
  return PD_SendPTPEvent(&ev);
}

int pb_set_vendor_operations(mw_arg on) {
  PD_SetVendorOperations(on != 0 ? 1 : 0);
  return 0;
}

// The answer of the kit's vendor path to one vendor operation.
int pb_send_ptp_record(mw_arg arg) {
  const pb_ptp_record_t* p = mw_ptr<const pb_ptp_record_t>(arg);
  if (p == nullptr) return -1;
  if (p->count > PB_PTP_VALUES) return PD_E_PARAM;
  pd_ptp_record rec{p->code, p->first, p->second, p->count, {}};
  for (uint32_t i = 0; i < p->count; ++i) rec.values[i] = p->values[i];
  return PD_SendPTPRecord(&rec);
}

int pb_set_ptp_device_info(mw_arg arg) {
  const pd_ptp_device_info* d = mw_ptr<const pd_ptp_device_info>(arg);
  if (d == nullptr) return -1;
  PD_SetPTPDeviceInfo(d);
  return 0;
}

// The commands by code, from 0xc4001001 on (null: unknown).
int (*const kCommands[])(mw_arg) = {
    pb_print_image,              // 0xc4001001
    pb_clear_job,                // 0xc4001002
    pb_add_image_info,           // 0xc4001003
    pb_start_job,                // 0xc4001004
    pb_print_images,             // 0xc4001005
    pb_print_index,              // 0xc4001006
    pb_print_directory,          // 0xc4001007
    pb_print_dpof,               // 0xc4001008
    pb_abort_job,                // 0xc4001009
    pb_continue_job,             // 0xc400100a
    pb_get_paper_types,          // 0xc400100b
    pb_get_layouts,              // 0xc400100c
    get_printer_info,            // 0xc400100d
    get_device_status,           // 0xc400100e
    nullptr,                     // 0xc400100f
    get_last_error,              // 0xc4001010
    get_job_status,              // 0xc4001011
    pb_set_device_info,          // 0xc4001012
    pb_set_dps_identity,         // 0xc4001013
    pb_set_usb_device,           // 0xc4001014
    pb_set_dps_identity_record,  // 0xc4001015
    pb_set_ptp_device_strings,   // 0xc4001016
    pb_get_image_count,          // 0xc4001017
    add_image,                   // 0xc4001018
    clear_images,                // 0xc4001019
    add_image_dir,               // 0xc400101a
    clear_images,                // 0xc400101b
    pb_set_wide_paths,           // 0xc400101c
    pb_set_vendor_operations,    // 0xc400101d
    pb_send_ptp_record,          // 0xc400101e
    pb_send_ptp_event,           // 0xc400101f
    pb_set_ptp_device_info,      // 0xc4001020
};

int op_init() {
  if (pb_component.initialised) {
    printk("TSRA PICTBRIDGE: Already initialized");
    return 0;
  }
  const T_CMTX c{TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&c);
  if (m <= 0) {
    printk("TSRA PICTBRIDGE can't create mutex");
    return -1;
  }
  pb_component.mutex = static_cast<int16_t>(m);
  pb_component.initialised = 1;
  return 0;
}

int op_start() {
  if (!pb_component.running && loc_mtx(pb_component.mutex) == E_OK) {
    pb_component.running = 1;
    unl_mtx(pb_component.mutex);
  }
  return 0;
}

int op_stop() {
  if (pb_component.running && loc_mtx(pb_component.mutex) == E_OK) {
    pb_component.running = 0;
    unl_mtx(pb_component.mutex);
  }
  return 0;
}

int op_param(mw_arg, mw_arg id, mw_arg) {
  printk("TSRA PICTBRIDGE didn't have parameter %d", static_cast<int>(id));
  return -1;
}

int op_cmd(uint32_t c, mw_arg, mw_arg arg) { return pb_cmd(c, 0, arg); }

int op_status(void*) {
  printk("TSRA PICTBRIDGE didn't implement status()");
  return -1;
}

}  // namespace

extern "C" {

const MW_MODULE pb_module = {op_init, op_start, op_stop, op_param, op_param, op_cmd, op_status};

int pb_cmd(uint32_t c, mw_arg, mw_arg arg) {
  const uint32_t i = c - PB_CMD_PRINT_IMAGE;
  if (c < PB_CMD_PRINT_IMAGE || i >= sizeof kCommands / sizeof kCommands[0] || kCommands[i] == nullptr) {
    printk("TSRA PICTBRIDGE: unknown command %X", static_cast<unsigned>(c));
    return -1;
  }
  return kCommands[i](arg);
}

uint8_t pb_paper_size_code(uint32_t index) { return index < PB_PAPER_SIZES ? pb_paper_size_table[index] : 0; }

void pb_component_reset(void) { pb_component = Component{}; }

}  // extern "C"
