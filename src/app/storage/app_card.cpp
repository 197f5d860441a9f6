// The application's card handling (see app_card.h).
#include "src/app/storage/app_card.h"

#include "src/app/framework/app_async.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/storage/app_storage.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/storage/pcsw.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_slot.h"
#include "src/mw/recorder/core/rec_code.h"

namespace {

const app_card_hooks_t* g_hooks = nullptr;

// Slots in the order in which one becomes the active storage.
constexpr int kOrder[] = {3, 8, 4, 11, 2, 0};
constexpr int kInternal = 0;
constexpr int kPcswLetter = 'A' + PCSW_SLOT;
constexpr int32_t kFsInvalidFat = -2, kFsUnsupported = -3;

uint32_t g_flags;  // card message flags

// A tracked slot's two flags and drive code.
struct SlotRef {
  uint8_t* present = nullptr;
  uint8_t* pending = nullptr;
  uint8_t code = 0;
};

SlotRef ref_of(int slot) {
  SlotRef r;
  sys_status_field_ref(slot, &r.present, &r.pending, &r.code);
  return r;
}

int8_t& card_act() { return gsSysCardStatus.cur_slot; }

// The first present slot of the order: its slot number, -1 when none.
int first_present() {
  uint8_t code = 0;
  if (app_pending_slot_event(&code) == 0 || code == 0) return -1;
  return code - 1;
}

// Another storage is the active one and is still there (an active drive
// whose medium was pulled without its removal handled does not count).
bool other_active(uint8_t code) {
  const int8_t act = card_act();
  if (act <= 0 || act == code) return false;
  const SlotRef a = ref_of(act - 1);
  return a.present == nullptr || (*a.present & 1u) != 0;
}

bool busy() { return app_chain_busy() != 0 || app_chain_busy_op() != 0; }

bool supported_type(int32_t t) { return t == 1 || t == 4 || t == 5 || t == 6 || (t >= 11 && t <= 15); }

void set_default_drive(int32_t drive) { app_param_set_default_drive(drive); }

int cur_app() { return app_get_cur_index(); }

// "X:<rest>" of a template whose first letter is replaced by the drive's.
void drive_path(char16_t* out, uint32_t units, const char16_t* tmpl, int letter) {
  uint32_t i = 0;
  for (; i + 1 < units && tmpl[i]; ++i) out[i] = tmpl[i];
  out[i] = 0;
  out[0] = static_cast<char16_t>(letter);
}

// "X:\name" in the card's root.
void root_path(char16_t* out, uint32_t units, int letter, const char16_t* name) {
  uint32_t i = 0;
  out[i++] = static_cast<char16_t>(letter);
  out[i++] = u':';
  out[i++] = u'\\';
  for (; i + 1 < units && *name; ++name) out[i++] = *name;
  out[i] = 0;
}

// The invalid-card outcome shared by steps 3 and 15.
void invalid_card(const SlotRef& s) {
  set_default_drive(-1);
  card_act() = -1;
  gsSysStatus.medium_state = APP_MEDIUM_INVALID_CARD;
  app_dbg_printf(APP_DBG_INFO, "WARNING_INVALID_CARD");
  *s.present = 0;
}

// The PC-software disc image of a removable card copied to G:.
void pcsw_upgrade(int letter) {
  char16_t path[32];
  drive_path(path, 32, APP_CARD_PCSW_FILE, letter);
  const int c = pcsw_image_check(path, kPcswLetter);
  const int w = c == 0 ? pcsw_image_write(path) : c;
  app_dbg_printf(APP_DBG_INFO, c == 0 && w == 0 ? "pc-sw Upgrade is OK" : "pc-sw Upgrade is Fail");
}

// A firmware file in the card's root, seen from the record or boot
// application, raises the firmware-update flag.
void firmware_file(int letter) {
  char16_t path[32];
  root_path(path, 32, letter, APP_CARD_FW_FILE);
  FF_STAT st{};
  if (ff_fstat(path, &st) != 0 || st.size == 0) return;
  if (cur_app() != APP_REC && cur_app() != APP_BOOT) return;
  gsSysStatus.card_fw = static_cast<uint8_t>(letter - 'A');
  g_flags |= APP_CARD_MSG_FW_UPDATE;
}

// A calibration script on the card recalibrates the camera: its countdown
// starts (the script runs on the current drive when it ends).
void calibration_script(int letter) {
  if (cur_app() != APP_REC) return;
  char16_t path[16];
  drive_path(path, 16, APP_CARD_CAL_FILE, letter);
  FF_STAT st{};
  if (ff_fstat(path, &st) != 0) return;
  if (g_hooks != nullptr && g_hooks->calib_script != nullptr) g_hooks->calib_script();
}

// The recommended cluster of a card by its size; a card formatted
// otherwise raises the format-parameter warning.
void check_cluster(int slot, int letter, uint8_t code) {
  FF_DEVINFO dev{};
  if (ff_getdev(letter, &dev) != 0) {
    app_dbg_printf(APP_DBG_INFO, "card might be removed during card insert operation");
    scardmgr_status st{};
    if (scardmgr_get_status(slot, &st) < 0 || !st.present) {
      if (card_act() == code) {
        card_act() = 0;
        set_default_drive(-1);
      }
    }
    return;
  }
  const uint64_t mib = dev.total_clusters * dev.bytes_per_sector / 1024 * dev.sectors_per_cluster / 1024;
  uint32_t want = 0;
  if (mib > 1024) {
    want = 64;
  } else if (mib >= 17) {
    want = 32;
  }
  if (want != 0 && dev.sectors_per_cluster != want) {
    gsSysStatus.format_param_warning = 1;
    g_flags |= APP_CARD_MSG_FORMAT;
    app_dbg_printf(APP_DBG_INFO, "app_check_card_format_param() == -1");
  }
}

// Step 16: the card change is told.
int card_change(int result) {
  app_dbg_printf(APP_DBG_DEVINIT, "card change");
  g_flags |= APP_CARD_MSG_STATE;
  if (cur_app() == APP_REC && g_hooks != nullptr && g_hooks->rec_card_change != nullptr) g_hooks->rec_card_change();
  app_dbg_printf(APP_DBG_DEVINIT, "card insert done");
  return result;
}

// Steps 8 and 9: the internal storage (too small counts as absent; an
// unformatted one is formatted). True when it is usable; otherwise *out is
// the insertion's result (0: nothing to do).
bool internal_usable(scardmgr_status* st, const SlotRef& s, int preferred, int* out) {
  app_dbg_printf(APP_DBG_INFO, "check NAND storage");
  if (scardmgr_get_status(kInternal, st) >= 0 &&
      static_cast<uint64_t>(st->total_sectors) * st->sector_size >= APP_CARD_MIN_INTERNAL) {
    if (static_cast<int32_t>(st->partition_type) == 0) {
      ff_format('A', APP_INTERNAL_FORMAT);
      scardmgr_get_status(kInternal, st);
    }
    return true;
  }
  app_dbg_printf(APP_DBG_ERR, "NAND size is too small");
  *s.present = 0;
  *out = 0;
  if (preferred == kInternal) {
    card_act() = 0;
    set_default_drive(-1);
    app_dbg_printf(APP_DBG_INFO, "WARNING_NO_CARD");
    *out = card_change(APP_CARD_NO_CARD);
  }
  return false;
}

// Steps 14 and 15 for a medium with a supported file system.
int take_storage(int slot, int letter, const SlotRef& s) {
  if (slot == 3 || slot == 8 || slot == 11) {
    pcsw_upgrade(letter);
    firmware_file(letter);
    calibration_script(letter);
  }
  const int r = drive_check_and_set_root(letter);
  if (r < 0) {
    app_dbg_printf(APP_DBG_INFO, "set root fail");
    if (other_active(s.code)) return r;
    invalid_card(s);
    return r;
  }
  card_act() = static_cast<int8_t>(s.code);
  if (slot == 3 || slot == 4 || slot == 11) check_cluster(slot, letter, s.code);
  return card_change(0);
}

}  // namespace

extern "C" {

void app_card_set_hooks(const app_card_hooks_t* hooks) { g_hooks = hooks; }

int app_card_insert(int slot) {
  app_dbg_printf(APP_DBG_DEVINIT, "app_card_insert(%d)", slot);
  g_flags = 0;
  const SlotRef s = ref_of(slot);
  if (s.present == nullptr) {
    app_dbg_printf(APP_DBG_INFO, "no such card");
    return APP_CARD_GONE;
  }
  if (card_act() == s.code) {
    app_dbg_printf(APP_DBG_INFO, "already inserted");
    return 0;
  }
  scardmgr_slot_info info{};
  scardmgr_status st{};
  if (scardmgr_get_slot_info(slot, &info) != 0 || scardmgr_get_status(slot, &st) < 0 || !st.present) {
    app_dbg_printf(APP_DBG_INFO, "Card Removed during Card Insert operation");
    return APP_CARD_GONE;
  }
  const int letter = info.drive;
  int32_t type = static_cast<int32_t>(st.partition_type);
  if (type < 0 && type != kFsUnsupported) {
    app_dbg_printf(APP_DBG_INFO, "Invalid FAT");
    if (other_active(s.code)) return 0;
    set_default_drive(-1);
    card_act() = -1;
    if (type == kFsInvalidFat) {
      gsSysStatus.medium_state = APP_MEDIUM_INVALID_CARD;
      app_dbg_printf(APP_DBG_INFO, "WARNING_INVALID_CARD");
      *s.present = 0;
      return card_change(APP_CARD_INVALID);
    }
    app_dbg_printf(APP_DBG_INFO, "WARNING_DMF_INITIALIZING");
    return APP_CARD_DB_INIT;
  }
  if ((st.card_type & SCM_CARD_MEMORY) == 0) {
    app_dbg_printf(APP_DBG_INFO, "it is not memory card");
    return APP_CARD_NOT_MEMORY;
  }
  *s.present |= 1u;
  const int preferred = first_present();
  if (preferred != slot) {
    app_dbg_printf(APP_DBG_INFO, "this card is not our target");
    return 0;
  }
  if (busy() && other_active(s.code)) {
    app_dbg_printf(APP_DBG_INFO, "busy or io now..");
    *s.pending = 1;
    return card_change(0);
  }
  if (slot == kInternal) {
    int out = 0;
    if (!internal_usable(&st, s, preferred, &out)) return out;
    type = static_cast<int32_t>(st.partition_type);
  }
  if (type == 0) {
    app_dbg_printf(APP_DBG_INFO, "still not formated");
    gsSysStatus.medium_state = 0;
    app_dbg_printf(APP_DBG_INFO, "WARNING_NOT_FORMATTED");
    card_act() = static_cast<int8_t>(s.code);
    set_default_drive(slot);
    return card_change(APP_CARD_NOT_FORMATTED);
  }
  if (!supported_type(type)) {
    if (type != kFsUnsupported) printk("This card is Unsupported format type");
    app_dbg_printf(APP_DBG_INFO, "not supported format");
    gsSysStatus.medium_state = APP_MEDIUM_INVALID_FORMAT;
    app_dbg_printf(APP_DBG_INFO, "WARNING_INVALID_FORMAT");
    card_act() = static_cast<int8_t>(s.code);
    set_default_drive(slot);
    return card_change(APP_CARD_UNSUPPORTED);
  }
  app_dbg_printf(APP_DBG_DEVINIT, "Card inserted: %c", letter);
  gsSysStatus.medium_state = static_cast<uint8_t>(type);
  gsSysStatus.card_wp = st.write_protect;
  if (st.write_protect) app_dbg_printf(APP_DBG_INFO, "card write protected");
  return take_storage(slot, letter, s);
}

int app_card_remove(int slot) {
  app_dbg_printf(APP_DBG_DEVINIT, "app_card_remove(%d)", slot);
  app_record_t* cur = GET_CURR_APP();
  const SlotRef s = ref_of(slot);
  if (s.present == nullptr) return APP_CARD_GONE;
  printk("Card removed: %c", 'A' + slot);
  *s.present = 0;
  if (card_act() <= 0 || card_act() == s.code) {
    gsSysStatus.medium_state = 0;
    gsSysStatus.card_wp = 0;
    if (slot == 3 || slot == 8) gsSysStatus.FWUpdate = 0;
  }
  if (busy()) {
    if (card_act() == s.code) {
      card_act() = 0;
      // The storage that takes over (the internal one) is inserted once
      // the recorder is idle again (app_do_blocked).
      const int next = first_present();
      if (next >= 0) {
        const SlotRef n = ref_of(next);
        if (n.pending != nullptr) *n.pending = 1;
      }
      if (cur && cur->on_message) cur->on_message(HMSG_CARD_REMOVED_CUR);
    } else {
      *s.pending = 0;
      if (card_act() < 0) {
        card_act() = 0;
        app_dbg_printf(APP_DBG_INFO, "WARNING_NO_CARD");
      }
    }
    app_dbg_printf(APP_DBG_INFO, "card remove done");
    return 0;
  }
  const int next = first_present();
  const int next_code = next < 0 ? 0 : next + 1;
  if (next_code == card_act()) {
    // The active storage is still the first present one: nothing to take
    // over, nothing posted.
    app_dbg_printf(APP_DBG_INFO, "card remove done");
    return 0;
  }
  if (next < 0) {
    card_act() = 0;
    set_default_drive(-1);
    app_dbg_printf(APP_DBG_INFO, "WARNING_NO_CARD");
  }
  if (cur && cur->on_message) cur->on_message(HMSG_CARD_NONE);
  gsSysStatus.raw_dump = 0;
  app_dbg_printf(APP_DBG_INFO, "card remove done");
  if (next < 0) return 0;
  app_dbg_printf(APP_DBG_INFO, "re-sent card insert msg");
  app_msg_send(HMSG_CARD_WORD(static_cast<uint32_t>(next), HMSG_CARD_INSERTED));
  return next_code;
}

int app_drive_recheck(int letter) {
  app_dbg_printf(APP_DBG_FUNC, "app_drive_recheck(%c)", letter);
  const int r = drive_check_and_set_root(letter);
  if (r != 0) return r;
  const int upper = letter >= 'a' && letter <= 'z' ? letter - 32 : letter;
  for (int slot = 0; slot < SCARDMGR_SLOTS; ++slot) {
    scardmgr_slot_info info{};
    if (scardmgr_get_slot_info(slot, &info) != 0 || info.drive != upper) continue;
    const SlotRef s = ref_of(slot);
    if (s.present != nullptr) card_act() = static_cast<int8_t>(s.code);
    break;
  }
  return 0;
}

int app_pcsw_check(void) {
  scardmgr_status st{};
  if (scardmgr_get_status(PCSW_SLOT, &st) < 0) return 0;
  return st.present != 0 && st.total_sectors != 0 && st.partition_type != 0 ? 1 : 0;
}

int app_card_slot_usable(int slot) {
  uint8_t* present = nullptr;
  uint8_t code = 0;
  sys_status_field_ref(slot, &present, nullptr, &code);
  return present != nullptr && (*present & 1u) != 0 ? 1 : 0;
}

int app_card_process_msg_flags(void) {
  printk("app_card_process_msg_flags: 0x%x", static_cast<unsigned>(g_flags));
  if (g_flags & APP_CARD_MSG_STATE) app_msg_send(HMSG_CARD_STATE);
  if (g_flags & APP_CARD_MSG_FW_UPDATE) app_msg_send(HMSG_FW_UPDATE);
  if (g_flags & APP_CARD_MSG_FORMAT) app_msg_send(HMSG_OPTI_FORMAT_PARAM);
  return 0;
}

uint32_t app_card_msg_flags(void) { return g_flags; }

int app_card_check_format(uint32_t flags) {
  app_dbg_printf(APP_DBG_FUNC, "app_card_check_format(0x%x)", static_cast<unsigned>(flags));
  app_sys_status_t& g = gsSysStatus;
  if (card_act() <= 0) return -1;
  if (flags & 0x80u) {
    scardmgr_status st{};
    if (scardmgr_get_status(card_act() - 1, &st) < 0 || !st.present) {
      card_act() = 0;
      g.medium_state = 0;
      g.card_wp = 0;
      return -1;
    }
    const int32_t type = static_cast<int32_t>(st.partition_type);
    if (type == 0) {
      g.medium_state = 0;
    } else if (type == kFsInvalidFat) {
      g.medium_state = APP_MEDIUM_INVALID_CARD;
      card_act() = -1;
      set_default_drive(-1);
    } else if (type == kFsUnsupported) {
      g.medium_state = APP_MEDIUM_INVALID_FORMAT;
    } else if (supported_type(type)) {
      g.medium_state = static_cast<uint8_t>(type);
      g.card_wp = st.write_protect;
    } else {
      printk("This card is Unsupported format type");
      g.medium_state = APP_MEDIUM_INVALID_FORMAT;
    }
  }
  if (g.medium_state == 0) return APP_CARD_NOT_FORMATTED;
  if (g.medium_state == APP_MEDIUM_INVALID_CARD) return APP_CARD_INVALID;
  if (g.medium_state == APP_MEDIUM_INVALID_FORMAT) return APP_CARD_UNSUPPORTED;
  // The checks of the operation, with or without the refresh before them.
  flags &= ~0x80u;
  if ((flags == 1 || flags == 4) && g.card_wp) return APP_CARD_WRITE_PROTECTED;
  if (flags == 1) {
    const char16_t drive[3] = {static_cast<char16_t>('A' + card_act() - 1), u':', 0};
    if (app_get_drive_free_space(drive) < static_cast<int>(APP_CARD_RESERVE_KB)) return APP_CARD_NO_SPACE;
  }
  if (flags == 2 && g.record_state == 1 && hxc_pref_get(PREF_PRE_RECORD) == 1) {
    // The recorder's pre-record space check (the bit-rate re-apply of the
    // record application is its own business).
    if (QMV_recorder_cmd(MW_REC_PRECORD, 0, 0) == -1) return APP_CARD_RECORDER_BUSY;
  }
  return 0;
}

int app_format_drive(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_format_drive()");
  if (app_chain_busy() != 0 && app_chain_busy_op() != 0) return -1;
  const int8_t act = card_act();
  if (act <= 0) return -1;
  const char16_t drive[3] = {static_cast<char16_t>('A' + act - 1), u':', 0};
  static const char16_t kInternalParam[] = u"FAT16,spc=64";
  static const char16_t kNone[] = u"";
  return APP_async_cmd(APP_ASYNC_FORMAT, mw_arg_of(drive), mw_arg_of(act == 1 ? kInternalParam : kNone));
}

void app_card_listener(int slot, int event) {
  app_msg_send(HMSG_CARD_WORD(static_cast<uint32_t>(slot), static_cast<uint32_t>(event)));
}

int app_card_recheck(int slot) {
  app_dbg_printf(APP_DBG_FUNC, "app_card_recheck(%d)", slot);
  const SlotRef s = ref_of(slot);
  if (s.present == nullptr) return -1;
  *s.present = 0;
  scardmgr_status st{};
  const int r = scardmgr_get_status(slot, &st);
  if (r < 0) return r;
  if (st.present) {
    *s.present |= 2u;
    card_act() = -1;
    app_msg_send(HMSG_CARD_WORD(static_cast<uint32_t>(slot), HMSG_CARD_INSERTED));
  }
  return 0;
}

int app_card_insert_index(uint32_t word) {
  switch (word) {
    case HMSG_CARD_WORD(0, HMSG_CARD_INSERTED): return 1;
    case HMSG_CARD_WORD(2, HMSG_CARD_INSERTED): return 2;
    case HMSG_CARD_WORD(3, HMSG_CARD_INSERTED): return 6;
    case HMSG_CARD_WORD(4, HMSG_CARD_INSERTED): return 4;
    case HMSG_CARD_WORD(8, HMSG_CARD_INSERTED): return 5;
    case HMSG_CARD_WORD(11, HMSG_CARD_INSERTED): return 3;
    default: return 0;
  }
}

void app_card_disable_autodetect(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_card_disable_autodetect()");
  // The card manager here has no periodic detection of its own to stop:
  // media are brought up by the storage task, whose events reach the
  // application through app_card_listener.
}

void app_card_do_pending(void) {
  for (int slot : kOrder) {
    const SlotRef s = ref_of(slot);
    // Present by an accepted insertion (bit 0) or by a re-check (bit 1).
    if (s.present == nullptr || *s.present == 0) continue;
    if (*s.pending == 1) {
      *s.pending = 0;
      if (app_card_insert(slot) == -1) {
        app_dbg_printf(APP_DBG_ERR, "not formated");
      } else if (hxc_pref_get(pref_info) != 2) {
        if (g_hooks != nullptr && g_hooks->storage_icon != nullptr) g_hooks->storage_icon(1);
      }
    }
    return;
  }
}

int app_card_slot_scan(const uint8_t* present, const uint8_t* list, uint8_t* out) {
  if (present == nullptr || list == nullptr || out == nullptr) return -1;
  for (int i = 0; i < 13; ++i) {
    const uint8_t slot = list[i];
    if (slot >= SCARDMGR_SLOTS || present[slot] == 0) continue;
    out[slot] = 0;
    if (slot == 0 && present[PCSW_SLOT] != 0) out[PCSW_SLOT] = 0;
    return slot;
  }
  return -1;
}

}  // extern "C"
