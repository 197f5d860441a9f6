// Mass-storage mount table, class 1 start and stop, the class's tasks and
// requests (see msc_mount.h).
#include "src/usb/msc_mount.h"

#include <string.h>

#include "kit/fat/include/pf_api.h"
#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/usb_kit.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/fio/scardmgr.h"
#include "src/usb/msc_lun.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_hmi.h"
#include "src/usb/usb_os.h"

namespace {

struct msc_drive {
  uint32_t number;
  uint32_t slot;
  uint32_t state;    // bit 0 medium present, bit 1 owned by the firmware
  uint32_t options;  // bit 0 CD-ROM, bit 1 removable, bit 2 write-protected
};

struct Config {
  uint8_t default_pending = 1;
  int16_t sem = -34;
  msc_drive drive[MSC_DRIVES];
  uint8_t default_list[MSC_DRIVES] = {0, 0, 1, 1};
} cfg;

struct msc_mount_state {
  uint8_t locked = 0;
  uint8_t count = 0;
  uint32_t initialised = 0;
  uint8_t list[MSC_DRIVES];
} ms;

struct msc_task_state {
  int16_t mng = 0, strg = 0, bulkin = 0;
  int16_t sem = 0;
  int16_t mng_flag = 0, bulkin_flag = 0, strg_flag = 0;
  uint8_t max_lun = 0;
  uint8_t* lun_byte = nullptr;  // DMA: the Get Max LUN answer
} ts;

bool g_drives_init = false;

void drives_init() {
  if (g_drives_init) return;
  g_drives_init = true;
  for (uint32_t d = 0; d < MSC_DRIVES; ++d) cfg.drive[d] = msc_drive{d, d == 13 ? 25u : d, 0, 2};
}

bool usable(uint32_t d) { return d < MSC_DRIVES && (cfg.drive[d].state & 3u) == 1u; }

int op_read(uint32_t d, uint8_t* buf, uint32_t first, uint32_t count) {
  return usable(d) ? scardmgr_pread(static_cast<int>(cfg.drive[d].slot), buf, first, count) : -1;
}
int op_write(uint32_t d, const uint8_t* buf, uint32_t first, uint32_t count) {
  return usable(d) ? scardmgr_pwrite(static_cast<int>(cfg.drive[d].slot), buf, first, count) : -1;
}
int op_status(uint32_t d, scardmgr_status* st) {
  if (st) *st = scardmgr_status{};
  return usable(d) && st ? scardmgr_get_status(static_cast<int>(cfg.drive[d].slot), st) : -1;
}
int op_ready(uint32_t d) { return usable(d) ? 1 : 0; }
int op_lock(uint32_t) { return cfg.sem > 0 ? (wai_sem(cfg.sem) == E_OK ? 0 : -1) : 0; }
int op_unlock(uint32_t) { return cfg.sem > 0 ? (sig_sem(cfg.sem) == E_OK ? 0 : -1) : 0; }

const msc_storage_ops kOps = {op_read, op_write, op_status, op_ready, op_lock, op_unlock};

// The firmware lets a drive go: what its file system still holds in caches
// reaches the medium first, then the volume is unmounted.
void hand_to_host(uint32_t slot) {
  pf_sync(static_cast<int32_t>('A' + slot), 0);
  scardmgr_unmount(static_cast<int>(slot));
}

bool medium_present(uint32_t slot) {
  scardmgr_status st{};
  return scardmgr_get_status(static_cast<int>(slot), &st) >= 0 && st.present;
}

msc_drive* drive_of_slot(int slot) {
  for (msc_drive& d : cfg.drive)
    if (static_cast<int>(d.slot) == slot) return &d;
  return nullptr;
}

void msc_card_listener(int slot, int event) {
  msc_drive* d = drive_of_slot(slot);
  if (!d) return;
  if (event == SCM_EVENT_READY) {
    d->state |= 1u;
    if (!(d->state & 2u) && msc_is_mounted(d->number) && ms.locked) hand_to_host(static_cast<uint32_t>(slot));
  } else if (event == SCM_EVENT_REMOVED) {
    d->state &= ~1u;
  }
}

bool listed(uint32_t d) {
  for (unsigned i = 0; i < ms.count; ++i)
    if (ms.list[i] == d) return true;
  return false;
}

int add(uint32_t d) {
  if (ms.locked) {
    printk("[msc] mount table is locked...");
    return -1;
  }
  if (ms.count >= MSC_DRIVES) {
    printk("[msc] mount table is full...");
    return -1;
  }
  scardmgr_slot_info info{};
  if (d >= MSC_DRIVES || scardmgr_get_slot_info(msc_drive_slot(d), &info) != 0) {
    printk("[msc] drive %d is not valid...", static_cast<int>(d));
    return -1;
  }
  if (listed(d)) {
    printk("[msc] drive %d has mounted...", static_cast<int>(d));
    return -1;
  }
  ms.list[ms.count++] = static_cast<uint8_t>(d);
  return 0;
}

void msc_register_luns() {
  for (unsigned i = 0; i < ms.count; ++i) {
    const uint32_t d = ms.list[i];
    const msc_drive& dr = cfg.drive[d];
    scardmgr_slot_info info{};
    const char* const* inq = nullptr;
    if (scardmgr_get_slot_info(static_cast<int>(dr.slot), &info) != 0 || msc_get_inquiry(d, &inq) != 0) {
      printk("[msc] fail to mount %d...", static_cast<int>(d));
      continue;
    }
    hand_to_host(dr.slot);
    msc_lun_set_name(d, static_cast<uint8_t>(info.drive), info.name);
    msc_lun_set_inquiry(d, inq[0], inq[1], inq[2], inq[3]);
    msc_lun_set_flags(d, (dr.options >> 1) & 1u, (dr.options >> 2) & 1u);
    msc_lun_set_cdrom(d, dr.options & 1u);
    msc_lun_add(d);
  }
}

void msc_mng_task(VP_INT) {
  for (;;) {
    FLGPTN got = 0;
    if (wai_flg(ts.mng_flag, 0x60u, TWF_ORW, &got) != E_OK) return;
    clr_flg(ts.mng_flag, ~(got & 0x60u));
    if (got & 0x40u) {
      // Stop: the storage task first, then say so.
      set_flg(ts.strg_flag, 0x2u);
      usb_pipe_cancel(3);
      usb_pipe_cancel(2);
      FLGPTN ack = 0;
      wai_flg(ts.strg_flag, 0x20u, TWF_ORW, &ack);
      wai_sem(ts.sem);
      ter_tsk(ts.strg);
      clr_flg(ts.mng_flag, 0);
      sig_sem(ts.sem);
      set_flg(ts.mng_flag, 0x80u);
      slp_tsk();
      return;
    }
    if (got & 0x20u) {
      uint8_t st = 0;
      uint32_t n = 0;
      ts.lun_byte[0] = ts.max_lun;
      usb_xfer_req r{};
      r.pipe = 1;
      r.buffer = ts.lun_byte;
      r.length = 1;
      r.status = &st;
      r.transferred = &n;
      r.flags = 1;
      USBSendWait(&r);
    }
  }
}

int16_t make_flag(ATR attr) {
  const T_CFLG f{attr, 0};
  const ER_ID id = acre_flg(&f);
  return id > 0 ? static_cast<int16_t>(id) : 0;
}

int16_t make_task(void (*entry)(VP_INT), PRI pri, const char* name) {
  const T_CTSK t{TA_HLNG, 0, reinterpret_cast<FP>(entry), pri, 2048, nullptr};
  const ER_ID id = acre_tsk(&t);
  if (id <= 0) return 0;
  task_set_name(id, name);
  return static_cast<int16_t>(id);
}

// The drives of the list become logical units (the default list the first
// time); the list is locked while the class runs.
void msc_mount_all() {
  msc_lun_init(&kOps);
  if (cfg.default_pending) {
    for (uint32_t d = 0; d < MSC_DRIVES; ++d)
      if (cfg.default_list[d]) add(d);
    cfg.default_pending = 0;
  }
  ms.locked = 1;
  msc_register_luns();
}

void kit_storage(VP_INT x) { umsc_storage_task(x); }
void kit_bulkin(VP_INT x) { umsc_bulkin_task(x); }

}  // namespace

extern "C" {

void msc_mount_reset_state(void) {
  cfg = Config{};
  ms = msc_mount_state{};
  ts = msc_task_state{};
  g_drives_init = false;
}

int msc_drive_slot(uint32_t drive) {
  drives_init();
  return drive < MSC_DRIVES ? static_cast<int>(cfg.drive[drive].slot) : -1;
}

int msc_mount(uint32_t drive) {
  drives_init();
  return add(drive);
}

int msc_unmount(uint32_t drive) {
  if (ms.locked) {
    printk("[msc] mount table is locked...");
    return -1;
  }
  for (unsigned i = 0; i < ms.count; ++i) {
    if (ms.list[i] != drive) continue;
    memmove(ms.list + i, ms.list + i + 1, ms.count - i - 1);
    --ms.count;
    return 0;
  }
  printk("[msc] drive %d is not mounted...", static_cast<int>(drive));
  return -1;
}

int msc_unmount_all(void) {
  if (ms.locked) {
    printk("[msc] mount table is locked...");
    return -1;
  }
  ms.count = 0;
  cfg.default_pending = 0;
  return 0;
}

int msc_is_mounted(uint32_t drive) { return listed(drive) ? 1 : 0; }

uint32_t msc_mounted_mask(void) {
  uint32_t m = 0;
  for (unsigned i = 0; i < ms.count; ++i) m |= 1u << ms.list[i];
  return m;
}

static int set_option(uint32_t drive, uint32_t bit, uint32_t on) {
  drives_init();
  if (drive >= MSC_DRIVES) return -1;
  if (on)
    cfg.drive[drive].options |= bit;
  else
    cfg.drive[drive].options &= ~bit;
  return 0;
}
int msc_set_drive_wp(uint32_t drive, uint32_t on) { return set_option(drive, 4u, on); }
int msc_set_drive_removable(uint32_t drive, uint32_t on) { return set_option(drive, 2u, on); }
int msc_set_drive_cdrom(uint32_t drive, uint32_t on) { return set_option(drive, 1u, on); }

uint32_t msc_get_drive_cmd_state(uint32_t drive) {
  uint32_t v = 0;
  if (drive >= MSC_DRIVES || msc_lun_get_cmd_state(drive, &v) != 0) return 0;
  return v;
}

void msc_get_drive_cmd_time(uint8_t out[8], uint32_t drive) {
  memset(out, 0, 8);
  if (drive < MSC_DRIVES) msc_lun_get_cmd_time(drive, out);
}

void msc_set_drive_owner(uint32_t drive, uint32_t firmware) {
  drives_init();
  if (drive >= MSC_DRIVES) return;
  msc_drive& d = cfg.drive[drive];
  if (cfg.sem > 0) wai_sem(cfg.sem);
  if (firmware) {
    d.state |= 2u;
    if (d.state & 1u) scardmgr_mount(static_cast<int>(d.slot));
  } else {
    d.state &= ~2u;
    if (d.state & 1u) hand_to_host(d.slot);
  }
  if (cfg.sem > 0) sig_sem(cfg.sem);
}

void msc_scardmgr_sync(void) { printk("[usb] msc_scardmgr_sync is obselete..."); }
void msc_set_drive_infos(void) { printk("[usb] msc_set_drive_infos is obselete..."); }

int usb_class_start_msc(void) {
  drives_init();
  if (!ms.initialised) {
    const T_CSEM s{TA_TPRI, 1, 1};
    const ER_ID id = acre_sem(&s);
    if (id <= 0) return -1;
    cfg.sem = static_cast<int16_t>(id);
    for (msc_drive& d : cfg.drive) d.state = medium_present(d.slot) ? 1u : 0u;
    scardmgr_register_listener(msc_card_listener);
    ms.initialised = 1;
  }
  msc_mount_all();
  usb_device_config* c = usb_msc_config();
  if (usb_apply_class_identity(USB_CLASS_MSC, c) != 0) return -1;
  if (usb_device_init(c) != 0) return -1;
  if (usb_class_register(usb_msc_class_info()) != 0) return -1;
  umsc_set_luns_ready(1);
  // A stack that does not start fails the class start (the caller then
  // records no running class and stops what got started).
  return usb_device_start();
}

void msc_release_drives(void) {
  for (unsigned i = 0; i < ms.count; ++i) {
    const msc_drive& d = cfg.drive[ms.list[i]];
    msc_lun_remove_last(d.number);
    if (medium_present(d.slot)) scardmgr_mount(static_cast<int>(d.slot));
  }
  ms.locked = 0;
  umsc_set_luns_ready(0);
}

int usb_class_finalize_msc(void) {
  msc_release_drives();
  if (ms.initialised) {
    scardmgr_unregister_listener(msc_card_listener);
    if (cfg.sem > 0) del_sem(cfg.sem);
    cfg.sem = -34;
    ms.initialised = 0;
  }
  return 0;
}

int msc_tasks_start(void) {
  ts.mng_flag = make_flag(TA_WMUL);
  ts.bulkin_flag = make_flag(TA_WMUL | TA_CLR);
  ts.strg_flag = make_flag(TA_WMUL | TA_CLR);
  const T_CSEM s{TA_TPRI, 1, 1};
  const ER_ID sem = acre_sem(&s);
  if (!ts.mng_flag || !ts.bulkin_flag || !ts.strg_flag || sem <= 0) return USB_ERR_STACK;
  ts.sem = static_cast<int16_t>(sem);
  if (!ts.lun_byte) ts.lun_byte = static_cast<uint8_t*>(os_dma_alloc(32));
  umsc_set_task_flags(ts.strg_flag, ts.bulkin_flag);
  ts.strg = make_task(kit_storage, 37, "usb_strg_tsk");
  ts.mng = make_task(msc_mng_task, 36, "usb_strg_mng_tsk");
  ts.bulkin = make_task(kit_bulkin, 38, "usb_strg_bulkin_tsk");
  if (!ts.strg || !ts.mng || !ts.bulkin || !ts.lun_byte) return USB_ERR_STACK;
  const uint32_t n = msc_lun_count();
  ts.max_lun = static_cast<uint8_t>(n ? n - 1 : 0);
  if (usb_set_class_handler(0, USB_HEV_BUS_RESET, msc_reset_handler) != 0 ||
      usb_set_class_handler(0, USB_HEV_CLASS_SETUP, msc_class_request) != 0)
    return -1;
  if (act_tsk(ts.mng) != E_OK || act_tsk(ts.strg) != E_OK || act_tsk(ts.bulkin) != E_OK) return -1;
  return 0;
}

int msc_tasks_stop(void) {
  usb_set_class_handler(0, USB_HEV_BUS_RESET, nullptr);
  usb_set_class_handler(0, USB_HEV_CLASS_SETUP, nullptr);
  if (!ts.mng) return USB_ERR_STACK;
  set_flg(ts.mng_flag, 0x40u);
  FLGPTN got = 0;
  if (wai_flg(ts.mng_flag, 0x80u, TWF_ORW, &got) != E_OK) return USB_ERR_STACK;
  ter_tsk(ts.mng);
  clr_flg(ts.mng_flag, ~0xffu);
  if (del_tsk(ts.mng) != E_OK) return USB_ERR_STACK;
  ts.mng = 0;
  if (del_tsk(ts.strg) != E_OK) return USB_ERR_STACK;
  ts.strg = 0;
  if (del_flg(ts.mng_flag) != E_OK) return USB_ERR_STACK;
  ts.mng_flag = 0;
  if (del_sem(ts.sem) != E_OK) return USB_ERR_STACK;
  ts.sem = 0;
  set_flg(ts.bulkin_flag, 0x2u);
  wai_flg(ts.bulkin_flag, 0x20u, TWF_ORW, &got);
  ter_tsk(ts.bulkin);
  if (del_tsk(ts.bulkin) != E_OK) return USB_ERR_STACK;
  ts.bulkin = 0;
  umsc_set_task_flags(0, 0);
  if (del_flg(ts.bulkin_flag) != E_OK || del_flg(ts.strg_flag) != E_OK) return USB_ERR_STACK;
  ts.bulkin_flag = ts.strg_flag = 0;
  return 0;
}

void msc_class_request(const uint8_t* s) {
  const uint16_t value = static_cast<uint16_t>(s[2] | s[3] << 8), index = static_cast<uint16_t>(s[4] | s[5] << 8),
                 length = static_cast<uint16_t>(s[6] | s[7] << 8);
  if (s[0] == 0x21 && s[1] == 0xff && value == 0 && length == 0 && index == 0) {
    usb_xfer_req r{};
    r.pipe = 1;
    r.buffer = nullptr;
    r.length = 0;
    usb_send_submit(&r);
    return;
  }
  if (s[0] == 0xa1 && s[1] == 0xfe && value == 0 && length == 1 && index == 0) {
    if (ts.mng_flag > 0) set_flg(ts.mng_flag, 0x20u);
    return;
  }
  usb_pipe_ctrl(0, 1);
  usb_pipe_ctrl(1, 1);
}

void msc_reset_handler(const uint8_t*) {
  usb_pipe_ctrl(3, 0);
  usb_pipe_ctrl(2, 0);
  if (!umsc_luns_ready()) {
    umsc_set_cmd_timeout(3000);
    usb_hmi_notify(10);
  }
}

}  // extern "C"
