// DCF pending lists: sizes of split segment files met before their main
// file during a folder scan, keyed by DCF index; what is left at the end of
// the scan is renamed out of the DCF name space. Only the refresh task uses
// a root's list.
#pragma once

#include <cstdint>

#include "src/mw/dmf/dcf.h"

int dcfu_pending_add(dcf_pending** head, uint32_t idx, uint64_t size);
uint64_t check_pending_dcf_ele(dcf_pending** head, uint32_t idx);
int clear_ele_pending_list(dcf_pending** head, dcfr* r, const char16_t* folder);
int release_pending_list(dcf_pending** head);
