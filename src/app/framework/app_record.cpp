// The application records and mode switching (see app_record.h).
#include "src/app/framework/app_record.h"

#include <string.h>

#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fwupdate/fw_morph.h"
#include "src/fio/nand/nvd.h"
#include "src/fio/scardmgr.h"

extern "C" {
app_sys_status_t gsSysStatus;
}

namespace {

constexpr int kSdSlot = 3;                         // the card slot's storage
constexpr uint32_t kKernelLoadAddr = 0xc0100000u;  // where the kernel runs from

app_record_t g_own[APP_RECORDS];              // the build's records other than firmware update
app_record_t* g_fwupdate = nullptr;           // the firmware-update application's own record
const app_record_hooks_t* g_hooks = nullptr;  // the applications' side of a switch
// The table: 16 records and a terminating null.
app_record_t* g_table[APP_RECORDS + 1];
// An index into g_table. The chain links parent and child hold record ids that are looked up the
// same way, so a record's id must equal its index.
int g_cur = APP_MAIN;

// The index is unsigned, so this one test is enough to refuse every value outside the table.
app_record_t* rec_at(uint32_t index) { return index < APP_RECORDS ? g_table[index] : nullptr; }

// The build's record of an index.
app_record_t* own_record(int i) { return i == APP_FWUPDATE && g_fwupdate ? g_fwupdate : &g_own[i]; }

void call(int (*fn)(void)) {
  if (fn) fn();
}

// One of the applications' hooks, when handed over.
void hook(void (*app_record_hooks_t::*which)(void)) {
  if (g_hooks && g_hooks->*which) (g_hooks->*which)();
}

// The first record of the main record's child chain (the main record
// excluded) with one of the bits in gflags; its id, 0 when none.
int chain_with(uint32_t bits) {
  const app_record_t* main_rec = rec_at(APP_MAIN);
  int steps = 0;
  // Id 0 ends the chain. The step count stops the walk after APP_RECORDS links, so child links
  // that form a ring cannot hang the caller.
  for (uint32_t id = main_rec ? main_rec->child : 0; id != 0 && steps < APP_RECORDS; ++steps) {
    const app_record_t* r = rec_at(id);
    if (r == nullptr) break;
    if (r->gflags & bits) return static_cast<int>(r->id);
    id = r->child;
  }
  return 0;
}

// The current preferences into their object after a switch; an object of
// another size than the image is not overwritten (nothing beyond the
// image's 512 bytes is ever read).
void save_prefs_after_switch() {
  const int size = nvd_api_get_size(0, PREF_NVD_ID);
  // A size of zero or less means there is no object to write to.
  if (size <= 0 || gsSysStatus.pref == nullptr) return;
  if (size != PREF_USER_SIZE) {
    app_dbg_printf(APP_DBG_ERR, "nvd_get_size(NVD_ID_PREF) is not match with PREF_USER_SIZE!");
    return;
  }
  nvd_api_save(0, PREF_NVD_ID, gsSysStatus.pref, PREF_USER_SIZE);
}

// Takes cur out of the chain; its parent.
app_record_t* pop(app_record_t* cur) {
  app_record_t* parent = rec_at(cur->parent);
  // The links and flags are cleared before stop runs, so the callback already finds its record out
  // of the chain.
  if (parent) parent->child = 0;
  cur->gflags &= ~(AFLAGS_START | AFLAGS_READY);
  cur->parent = 0;
  call(cur->stop);
  return parent;
}

}  // namespace

extern "C" {

void app_sys_status_init(uint8_t* pref) {
  memset(&gsSysStatus, 0, sizeof gsSysStatus);
  app_sys_status_t& s = gsSysStatus;
  s.pref = pref;
  s.battery_level = 3;
  s.pb_home_app = APP_PB_MAIN;
  s.codec_limit = 1;
  // 0xff means no jack event is waiting. Left at 0 by the memset, both would make app_do_blocked
  // post a cable-out message.
  s.HDMIIn = s.TVIn = 0xff;
  s.vout_disp_mode = 3;
  s.fchan_dev = s.dchan_dev = 0xff;
  s.face_changed = 1;
  s.rec_settings[1] = 3;
  s.calib_state[0] = 1;
}

// A negative index is caught before the cast to unsigned.
app_record_t* app_record_get(int index) { return index >= 0 ? rec_at(static_cast<uint32_t>(index)) : nullptr; }

app_record_t* GET_CURR_APP(void) { return rec_at(static_cast<uint32_t>(g_cur)); }

int app_get_cur_index(void) { return g_cur; }

void app_set_cur_index(int index) {
  // Moves only the index, without start, stop or link changes; an index outside the table is
  // ignored.
  if (index >= 0 && index < APP_RECORDS) g_cur = index;
}

void app_record_set(int index, app_record_t* rec) {
  // A null record puts the build's own one back.
  if (index >= 0 && index < APP_RECORDS) g_table[index] = rec ? rec : own_record(index);
}

void app_record_load(const app_record_t* initial, app_record_t* fwupdate, const app_record_hooks_t* hooks) {
  g_fwupdate = fwupdate;
  g_hooks = hooks;
  for (int i = 0; i < APP_RECORDS; ++i) {
    if (i != APP_FWUPDATE || g_fwupdate == nullptr) g_own[i] = initial[i];
    g_table[i] = own_record(i);
  }
  // The firmware-update record lives outside g_own, so it gets its initial values separately and
  // its slot in g_own is left unused.
  if (g_fwupdate) *g_fwupdate = initial[APP_FWUPDATE];
  g_table[APP_RECORDS] = nullptr;
  g_cur = APP_MAIN;
  // The preference pointer is passed by value, so it survives the memset that clears the rest of
  // the status.
  app_sys_status_init(gsSysStatus.pref);
}

int is_idle(void) {
  const app_record_t* cur = GET_CURR_APP();
  const int busy = chain_with(APP_GFLAG_BUSY), busy_op = chain_with(APP_GFLAG_BUSY_OP);
  app_dbg_printf(APP_DBG_FUNC, "is_idle() %d, 0x%x, %d, %d", cur ? static_cast<int>(cur->id) : -1,
                 cur ? static_cast<unsigned>(cur->gflags) : 0u, busy, busy_op);
  // The current record must have finished its start (READY) and no record below the main one may
  // be busy. The main record's own busy bits do not count, as chain_with skips it.
  return cur != nullptr && (cur->gflags & AFLAGS_READY) != 0 && busy == 0 && busy_op == 0;
}

int app_chain_busy(void) { return chain_with(APP_GFLAG_BUSY); }

int App_Func_Enter_Preview_Mode(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Enter_Preview_Mode()");
  App_Change_Mode(APP_REC);
  return 0;
}

int app_chain_busy_op(void) { return chain_with(APP_GFLAG_BUSY_OP); }

int App_Change_Mode(int index) {
  app_dbg_printf(APP_DBG_FUNC, "App_Change_Mode(%d)", index);
  app_record_t* nw = app_record_get(index);
  app_record_t* cur = GET_CURR_APP();
  if (nw == nullptr || cur == nullptr) return -1;
  // A switch is put off only when all three hold: something is busy, the target is not on a higher
  // tier, and it is not ready. Opening a higher tier, or going back to a ready record, goes ahead
  // even when busy.
  if (!is_idle() && nw->tier <= cur->tier && (nw->gflags & AFLAGS_READY) == 0) {
    // A waiting request is replaced by a newer one, except for APP_CHARGE, which no later request
    // may push out. app_do_blocked carries it out; the caller gets 0 either way.
    if (gsSysStatus.BlockModeChanged != APP_CHARGE) gsSysStatus.BlockModeChanged = static_cast<uint8_t>(index);
    app_dbg_printf(APP_DBG_INFO, "gsSysStatus.BlockModeChanged = %d", gsSysStatus.BlockModeChanged);
    if (cur->on_message) cur->on_message(HMSG_BLOCK_MODE_CHANGE);
    return 0;
  }
  const uint32_t old_tier = cur->tier;
  app_switch_to(index);
  // Preferences are saved on leaving for the same or a lower tier, as from tier 3 to 1. Opening a
  // higher tier over the current one saves nothing.
  if (old_tier >= nw->tier) save_prefs_after_switch();
  return 0;
}

int app_switch_to(int index) {
  app_dbg_printf(APP_DBG_FUNC, "app_switch_to(%d)", index);
  app_record_t* cur = GET_CURR_APP();
  app_record_t* nw = app_record_get(index);
  if (nw == nullptr || cur == nullptr) return -1;
  if (cur->id == nw->id) {
    app_dbg_printf(APP_DBG_ERR, "curapp->id == newapp->id");
    return 0;
  }
  // A higher tier opens on top: the current record stays in the chain as parent and is stopped
  // only if the new one covers it.
  if (cur->tier < nw->tier) {
    app_dbg_printf(APP_DBG_INFO, "curapp->tier < newapp->tier");
    cur->child = nw->id;
    nw->parent = cur->id;
    nw->previous = cur->id;
    if (nw->gflags & APP_GFLAG_COVER) {
      app_dbg_printf(APP_DBG_INFO, "curapp->stop()");
      call(cur->stop);
    }
    app_dbg_printf(APP_DBG_INFO, "newapp->start()");
    call(nw->start);
  } else if (nw->gflags & AFLAGS_START) {
    app_dbg_printf(APP_DBG_INFO, "APP_CHECKFLAGS(newapp->gflags, AFLAGS_START)");
    bool covered = false;
    while (cur != nullptr && cur->tier > nw->tier) {
      // One covering record among those taken off is enough to make the target start again;
      // without one it was still running beneath them and is left alone.
      covered |= (cur->gflags & APP_GFLAG_COVER) != 0;
      cur = pop(cur);
    }
    if (covered) {
      app_dbg_printf(APP_DBG_INFO, "newapp->start()");
      call(nw->start);
    }
  } else {
    // The target is neither above the current record nor started, so the current one must be
    // replaced, and that needs an idle chain. On -1 nothing has changed yet.
    if (!is_idle()) {
      app_dbg_printf(APP_DBG_ERR, "!is_idle()");
      return -1;
    }
    if (cur->tier == nw->tier) {
      app_dbg_printf(APP_DBG_ERR, "curapp->tier == newapp->tier");
    } else {
      app_dbg_printf(APP_DBG_ERR, "!!!!!!");
      while (cur != nullptr && cur->tier > nw->tier) cur = pop(cur);
    }
    if (cur == nullptr) return -1;
    // Read before cur->parent is cleared: the new record takes the same place under this parent.
    app_record_t* parent = rec_at(cur->parent);
    nw->parent = cur->parent;
    nw->previous = cur->id;
    cur->gflags &= ~(AFLAGS_START | AFLAGS_READY);
    cur->parent = 0;
    if (parent) parent->child = nw->id;
    call(cur->stop);
    const bool cur_cover = (cur->gflags & APP_GFLAG_COVER) != 0, new_cover = (nw->gflags & APP_GFLAG_COVER) != 0;
    // The parent runs only while its child does not cover it. Covering in place of not covering
    // stops it, the reverse starts it, and with equal flags it is not touched.
    if (parent && new_cover && !cur_cover) call(parent->stop);
    if (parent && cur_cover && !new_cover) call(parent->start);
    call(nw->start);
  }
  // Set after the callbacks, so GET_CURR_APP still gives the old record inside stop and start; the
  // switched hook sees the new one.
  g_cur = index;
  hook(&app_record_hooks_t::switched);
  return 0;
}

int app_morph(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_morph()");
  static const char16_t kFile[] = u"D:\\veziva_release.bin";
  FF_STAT st{};
  if (ff_fstat(kFile, &st) != 0 || st.size == 0) {
    app_dbg_printf(APP_DBG_INFO, "NO veziva_release.bin EXISTS !!!");
    return 0;
  }
  scardmgr_status card{};
  // The file alone is not enough: the slot must also report a card. Either failure returns 0
  // without loading anything.
  if (scardmgr_get_status(kSdSlot, &card) < 0 || !card.present) {
    app_dbg_printf(APP_DBG_INFO, "SD CARD is not OK!");
    return 0;
  }
  app_dbg_printf(APP_DBG_INFO, "Morphing works!!!!!!!!");
  fw_morph(kFile, kKernelLoadAddr);
  return 0;
}

int app_check_special(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_check_special()");
  // Firmware update goes before USB. It only posts a message and returns -1, so app_do_blocked,
  // which reacts to 1 alone, continues its pass.
  if (gsSysStatus.FWUpdate == 1) {
    app_dbg_printf(APP_DBG_INFO, "gsSysStatus.FWUpdate == 1");
    app_msg_send(HMSG_FW_UPDATE);
    return -1;
  }
  if (gsSysStatus.UsbConnected == 1) {
    app_dbg_printf(APP_DBG_INFO, "gsSysStatus.UsbConnected == 1");
    app_record_t* cur = GET_CURR_APP();
    if (cur && cur->change_mode) cur->change_mode(APP_MSC);
    return 1;
  }
  return -1;
}

int app_do_blocked(void) {
  app_sys_status_t& s = gsSysStatus;
  app_dbg_printf(APP_DBG_FUNC, "app_do_blocked(ModeChanged(%d), HDMIIn(%d), TVIn(%d), VideoResolution(%d)",
                 s.BlockModeChanged, s.HDMIIn, s.TVIn, s.VideoResolution);
  // Only the first busy flag holds the pass back; an operation marked by app_chain_busy_op does
  // not.
  if (app_chain_busy() != 0) return -1;
  if (s.BlockModeChanged == APP_CHARGE) {
    // The charge request is cleared before the switch and handled ahead of all else, so jack and
    // card events stay waiting.
    s.BlockModeChanged = 0;
    HXC_Preference_Save_Curr();
    App_Change_Mode(APP_CHARGE);
    return 1;
  }
  if (s.HDMIIn != 0xff) {
    app_msg_send(s.HDMIIn == 1 ? HMSG_HDMI_IN : HMSG_HDMI_OUT);
    // Back to 0xff so that each event is posted once: 1 gives cable in, any other value cable out.
    s.HDMIIn = 0xff;
  }
  if (s.TVIn != 0xff) {
    app_msg_send(s.TVIn == 1 ? HMSG_AV_JACK_IN : HMSG_AV_JACK_OUT);
    s.TVIn = 0xff;
  }
  if (s.VideoResolution != 0) {
    s.VideoResolution = 0;
    hook(&app_record_hooks_t::resolution_changed);
  }
  hook(&app_record_hooks_t::card_pending);
  // A switch to mass storage ends the pass here with BlockModeChanged still set, so that request
  // waits for a later call.
  if (app_check_special() == 1) return 1;
  if (s.BlockModeChanged != 0) {
    App_Change_Mode(s.BlockModeChanged);
    HXC_Preference_Save_Curr();
    s.BlockModeChanged = 0;
    return 1;
  }
  return 0;
}

uint32_t app_get_mres_group_index(uint32_t code) {
  app_dbg_printf(APP_DBG_FUNC, "app_get_mres_group_index(%08X)", static_cast<unsigned>(code));
  // Drops the two group bits and keeps the index: 0x40000005 gives 5.
  return code & 0x3fffffffu;
}

uint32_t app_get_mres_index(uint32_t code) {
  app_dbg_printf(APP_DBG_FUNC, "app_get_mres_index(%08X)", static_cast<unsigned>(code));
  const uint32_t group = code >> 30, low = code & 0x3fffffffu;
  // For input sources 1 to 21 only group 1 is moved: 0x40000002 gives 27. Codes of other groups
  // come back whole, group bits included.
  if (gsSysStatus.input_source >= 1 && gsSysStatus.input_source <= 21) return group == 1 ? low + 25 : code;
  // For other sources groups 2 and 3 follow the first entries: 0x80000003 gives 28 and 0xc0000000
  // gives 33, while groups 0 and 1 are returned unchanged.
  if (group == 2) return low + 25;
  if (group == 3) return low + 33;
  return code;
}

}  // extern "C"
