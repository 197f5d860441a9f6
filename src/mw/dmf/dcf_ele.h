// DCF object operations: reading an object's details from its files,
// checking an object by a file name, changing the extension of its files,
// removing it from the bookkeeping, entering a copy in another root, and
// posting the database's messages. Callers hold the root's mutex.
#pragma once

#include <cstdint>

#include "src/mw/dmf/dcf.h"

int get_ele_info(dcfr* r, dcf_ele_info* info, uint32_t idx, char16_t* path);
int dcfu_object_exists(dcfr* r, uint32_t idx);
int dcfu_object_size(dcfr* r, uint32_t idx, uint32_t* size);
int check_dcf_ele_by_fn(dcfr* r, const char16_t* path, dcf_ele_info* info);
int dcfu_object_set_ext(dcfr* r, uint32_t idx, const char16_t* ext);
int del_dcf_ele(dcfr* r, uint32_t idx, const char16_t* path, uint64_t size);
int copy_dcf_ele(dcf_module* m, uint32_t type, int src_slot, int dst_slot, uint32_t src_idx, uint32_t dst_idx,
                 const char16_t* name);
int dcfu_snd_message(uint32_t type, uint32_t kind);

// The file API's directory-search cache, which answers the name-mask
// searches of one folder from the medium's directory sectors. Building it
// writes the drive back first, so that the medium holds every entry the FAT
// kit has, then reads the folder of the root (its name window: the file
// prefix, then the file digits). 0, or -1 when the cache cannot take the
// folder (the kit's search then serves it).
int dcf_search_cache_build(const dcfr* r, const char16_t* folder);
// Forgets the cache and marks every root's folder cache stale: called
// around every change of a drive's folders, because the cache reads the
// medium and would not see the change. The next element search of a root
// builds it again for its folder.
void dcf_search_cache_drop();
