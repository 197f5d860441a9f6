// DCF drive initialisation and directory refresh: root groups, the first
// scan of the newest folder, the background refresh task with its three
// commands, folder loads into the roots' bitmaps and the folder scan.
#pragma once

#include <cstdint>

#include "src/mw/dmf/dcf.h"

enum : uint32_t {
  DCF_RF_ALL = 0xdcf00001,
  DCF_RF_FOLDER = 0xdcf00002,
  DCF_RF_ALL_WAIT = 0xdcf00003,
  DCF_MSG_REFRESH_STARTED = 0xc100000d,
  DCF_MSG_REFRESH_DONE = 0xc100000e,
};

int dcf_init_drive(const char16_t* drive, int wait);
int dcf_request_folder_refresh(dcfr* r, uint32_t folder, uint32_t mode);
int search_dcf_files(int slot, const uint8_t* types, dcfr* r, uint32_t folder, const char16_t* folder_text,
                     const char16_t* dir_prefix, uint32_t mode);
int dcf_refresh_1st(int slot, uint32_t group);
int dcf_refresh_root_function(int slot, uint32_t group);
int dcf_refresh_dir_info_impl(dcfr* r, uint32_t folder, uint32_t mode);
// Creates the refresh task with its mutex and queue (once).
int dcf_refresh_start();
