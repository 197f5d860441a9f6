// The application's configuration of the DCF database and its wrappers.
//
// The database is configured on the drives that exist and hold media:
// A: (internal storage), D: (the card) and L: (the second card slot). The
// disc image G: shown to PCs holds no DCF roots.
#include "src/app/storage/app_dmf.h"

#include "src/app/record/app_mux_format.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/dmf/app_tbs.h"

const char app_dcf_drives[3] = {'A', 'D', 'L'};

namespace {

const char16_t kDcim[] = u"DCIM";
const char16_t kDir[] = u"MEDIA";
const char16_t kFile[] = u"IMAG";
const char16_t kTag[] = u"thm";

// The single-prefix configuration: no root path, DCIM, MEDIA, IMAG, thm.
const mw_arg kBlock[5] = {0, mw_arg_of(kDcim), mw_arg_of(kDir), mw_arg_of(kFile), mw_arg_of(kTag)};

int send(uint32_t code, uint32_t type, mw_arg param) {
  DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), type};
  return mw_dmf_cmd(code, mw_arg_of(&h), param);
}

int send_block(uint32_t code, uint32_t type, mw_arg w1 = 0, mw_arg w2 = 0, mw_arg w3 = 0, mw_arg w4 = 0) {
  mw_arg block[5] = {type, w1, w2, w3, w4};
  return send(code, type, mw_arg_of(block));
}

}  // namespace

int app_config_dmf(uint32_t impl, uint32_t type, uint16_t letter, const mw_arg* block) {
  if (impl > 3) {
    printk("app_config_dmf: invalid stype (0x%x)", static_cast<unsigned>(impl));
    return -1;
  }
  if (impl == 1 && type != 2) return -1;
  MW_DMF_CREATE rec{letter, type, impl, mw_arg_of(block)};
  int result = 0;
  return mw_dmf_cmd(MW_DMF_CMD_CREATE, mw_arg_of(&rec), mw_arg_of(&result));
}

int app_init_dcf_type2() {
  app_dbg_printf(APP_DBG_FUNC, "app_init_dcf_type2()");
  for (char letter : app_dcf_drives) app_config_dmf(0, 3, static_cast<uint16_t>(letter), kBlock);
  const int drive = mw_get_root();
  if (drive != -1) {
    char16_t path[3] = {static_cast<char16_t>(u'A' + drive), u':', 0};
    app_dmf_init_drive(path);
  }
  app_tbs_config(0, u"MISC", u"pList", u"pls", 4);
  return 0;
}

int app_init_dcf_avi_adpcm() {
  app_dbg_printf(APP_DBG_INFO, "app_init_dcf_avi_adpcm()");
  app_set_mux_format(1, 0x19);
  app_set_audio_encode(0x60, 0, 48000, 2);
  app_sys_status_set_adpcm(1);
  return 0;
}

int App_Init_FileFormat(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Init_FileFormat()");
  app_init_dcf_avi_adpcm();
  return 0;
}

int app_dmf_set_cur_file(uint32_t type, const char16_t* name) {
  return send_block(DMF_DCF_SET_CUR_FILE, type & 0xffff, mw_arg_of(name), type >> 16);
}
int app_dmf_get_cur_file(uint32_t type, char16_t* buf, uint32_t len) {
  return send_block(DMF_DCF_GET_CUR_FILE, type, mw_arg_of(buf), len);
}
int app_dmf_get_next_file(uint32_t type, char16_t* buf, uint32_t len) {
  return send_block(DMF_DCF_GET_NEXT_FILE, type, mw_arg_of(buf), len, 0);
}
int app_dmf_get_prev_file(uint32_t type, char16_t* buf, uint32_t len) {
  return send_block(DMF_DCF_GET_PREV_FILE, type, mw_arg_of(buf), len, 0);
}
int app_dmf_is_first_file(uint32_t type, const char16_t* name) { return send_block(DMF_DCF_IS_FIRST_FILE, type, mw_arg_of(name)); }
int app_dmf_is_last_file(uint32_t type, const char16_t* name) { return send_block(DMF_DCF_IS_LAST_FILE, type, mw_arg_of(name)); }
int app_dmf_protect_file(uint32_t type, const char16_t* name, uint32_t on) {
  return send_block(DMF_DCF_PROTECT, type, mw_arg_of(name), on);
}
int app_dmf_is_protected(uint32_t type, const char16_t* name, uint32_t* out) {
  return send_block(DMF_DCF_IS_PROTECTED, type, mw_arg_of(name), mw_arg_of(out));
}
int app_dmf_get_file_mode(uint32_t type, const char16_t* name, uint32_t* mode) {
  return send_block(DMF_DCF_IS_PROTECTED, type, mw_arg_of(name), mw_arg_of(mode));
}
int app_dmf_get_cur_file_index(uint32_t type, const char16_t* name) {
  return send_block(DMF_DCF_POSITION, type & 0xffff, mw_arg_of(name), type >> 16, 0);
}
int app_dmf_del_file(uint32_t type, const char16_t* name) { return send_block(DMF_DCF_DEL_FILE, type, mw_arg_of(name)); }
int app_dmf_get_file_amount(uint32_t type) { return send(DMF_DCF_COUNT, type, type); }
int app_dmf_update_fsize(uint32_t type) { return send(DMF_DCF_UPDATE_FSIZE, type, type); }
int app_dmf_pre_create_file(uint32_t type, const char16_t* ext, char16_t* buf, uint32_t len, uint32_t ctype) {
  return send_block(DMF_DCF_PRE_CREATE_FILE, type, mw_arg_of(ext), mw_arg_of(buf), len, ctype);
}

int app_dmf_send(uint32_t code, uint32_t type, mw_arg w1, mw_arg w2, mw_arg w3, mw_arg w4) {
  return send_block(code, type, w1, w2, w3, w4);
}
int app_dmf_get_last_file(uint32_t type, char16_t* buf, uint32_t len) {
  return send_block(DMF_DCF_GET_LAST_FILE, type, mw_arg_of(buf), len, 0);
}

int app_dmf_init_drive(const char16_t* drive) {
  if (!drive) return -1;
  const char16_t l = drive[0] >= u'a' ? static_cast<char16_t>(drive[0] - 0x20) : drive[0];
  DMF_ID_PARAM h{static_cast<uint32_t>(l - u'A'), 0};
  return mw_dmf_cmd(DMF_DCF_INIT_DRIVE, mw_arg_of(&h), mw_arg_of(drive));
}

// ---- neighbours not built yet ------------------------------------------------
// The system status record's ADPCM byte: the camcorder keeps no such record,
// so the setting goes nowhere.
void app_sys_status_set_adpcm(uint8_t) {}
