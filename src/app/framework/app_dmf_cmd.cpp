// The application's DMF wrappers (see app_dmf_cmd.h).
#include "src/app/framework/app_dmf_cmd.h"

#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"

namespace {

int send(uint32_t code, uint32_t type, mw_arg param) {
  DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), type};
  return mw_dmf_cmd(code, mw_arg_of(&h), param);
}

int send_block(uint32_t code, uint32_t type, mw_arg w1 = 0, mw_arg w2 = 0, mw_arg w3 = 0, mw_arg w4 = 0) {
  mw_arg block[5] = {type, w1, w2, w3, w4};
  return send(code, type, mw_arg_of(block));
}

}  // namespace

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
int app_dmf_is_first_file(uint32_t type, const char16_t* name) {
  return send_block(DMF_DCF_IS_FIRST_FILE, type, mw_arg_of(name));
}
int app_dmf_is_last_file(uint32_t type, const char16_t* name) {
  return send_block(DMF_DCF_IS_LAST_FILE, type, mw_arg_of(name));
}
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
int app_dmf_del_file(uint32_t type, const char16_t* name) {
  return send_block(DMF_DCF_DEL_FILE, type, mw_arg_of(name));
}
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

int app_dmf_delete_file(uint32_t type, const char16_t* name) {
  if (name == nullptr) return -1;
  const mw_arg del[2] = {0, mw_arg_of(name)};
  return send(DMF_DCF_DEL_FILE, type, mw_arg_of(del));
}

int app_dmf_init_drive(const char16_t* drive) {
  if (!drive) return -1;
  const char16_t l = drive[0] >= u'a' ? static_cast<char16_t>(drive[0] - 0x20) : drive[0];
  DMF_ID_PARAM h{static_cast<uint32_t>(l - u'A'), 0};
  return mw_dmf_cmd(DMF_DCF_INIT_DRIVE, mw_arg_of(&h), mw_arg_of(drive));
}
