// Registration protocol shared by the implementation kinds that fill their
// slots in order (streams, formats, index files): the slot number is the
// implementation id, slots are never emptied. Private to the middleware core.
#pragma once

#include <cstdint>
#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_types.h"

template <class T>
struct mw_kind {
  uint32_t* count;
  const T** slot;
  uint32_t limit;
  const char* name;  // "stream", "format", "index" in the messages
};

// 0xMM001001: the table's init runs first; a failing init gives *id = -1
// and `failed_result(init)`; else the table takes the next slot, *id = its
// number, 0. A full kind prints "Too many MW <name> implementation were
// registered." and gives -1.
template <class T>
int mw_kind_register(const mw_kind<T>& k, const T* table, int* id, bool return_init_failure) {
  int dummy = 0;
  if (id == nullptr) id = &dummy;
  if (*k.count >= k.limit) {
    printk("Too many MW %s implementation were registered.", k.name);
    return -1;
  }
  if (table == nullptr || table->init == nullptr) {
    *id = -1;
    return -1;
  }
  int r = table->init();
  if (r < 0) {
    *id = -1;
    return return_init_failure ? r : 0;
  }
  *id = static_cast<int>(*k.count);
  k.slot[*k.count] = table;
  *k.count += 1;
  return 0;
}

// The table registered under id, or NULL after "MW didn't have such <name>
// implementation -- %d".
template <class T>
const T* mw_kind_lookup(const mw_kind<T>& k, mw_arg id) {
  if (id < *k.count) return k.slot[id];
  printk("MW didn't have such %s implementation -- %d", k.name, static_cast<int>(id));
  return nullptr;
}

// 0xMM001003: zeroes the pointer cell p1 points to (a caller drops its
// handle this way); 0, or -1 for a NULL cell address.
inline int mw_kind_clear_cell(mw_arg cell) {
  if (cell == 0) return -1;
  std::memset(mw_ptr<void>(cell), 0, sizeof(void*));
  return 0;
}
