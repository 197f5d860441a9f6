// Journal operations over one object of an NVD store, for the records of
// edits in progress (the ISO editor's journal, the DCF editor's plan):
// none without an internal NAND or when the store cannot be brought up
// (the edits then go unrecorded).
#pragma once

#include <stdint.h>

#include "src/fio/nand/nand.h"
#include "src/fio/nand/nvd.h"
#include "src/mw/formats/iso/iso_edit.h"

template <int Store, int Object>
struct iso_edit_nvd_object {
  static bool have_store() { return nand_is_probed() != 0 && nvd_api_init(Store) == 0; }
  static int save(const uint8_t* rec, uint32_t n) {
    if (!have_store()) return 0;
    return nvd_api_save(Store, Object, rec, n) == 0 ? 0 : -1;
  }
  static int load(uint8_t* rec, uint32_t n) {
    if (!have_store()) return 0;
    if (nvd_api_get_size(Store, Object) != static_cast<int>(n)) return 0;
    return nvd_api_load(Store, Object, rec, n) == 0 ? 1 : 0;
  }
  static int clear() {
    if (!have_store() || nvd_api_get_size(Store, Object) <= 0) return 0;
    return nvd_api_erase(Store, Object) == 0 ? 0 : -1;
  }
  static int size() {
    if (!have_store()) return 0;
    const int n = nvd_api_get_size(Store, Object);
    return n > 0 ? n : 0;
  }
  static constexpr iso_edit_journal_ops ops = {save, load, clear, size};
};
