// The database-service module's command entry (see dbsvc.h).
#include "src/comsvc/dbsvc.h"

#include "src/base/printk.h"

namespace {
dbsvc_impl_fn g_impl;
}  // namespace

int mw_dbsvc_cmd(uint32_t code, uintptr_t p1, uintptr_t) {
  switch (code) {
    case DBSVC_REGISTER:
      if (g_impl != nullptr) {
        printk("dbsvc: already registered");
        return -1;
      }
      g_impl = reinterpret_cast<dbsvc_impl_fn>(p1);
      return g_impl != nullptr ? 0 : -1;
    case DBSVC_REMOVE:
    case DBSVC_REBUILD:
    case DBSVC_ADD:
      if (g_impl == nullptr) {
        printk("dbsvc: no implementation");
        return -1;
      }
      return g_impl(code, reinterpret_cast<const char16_t*>(p1)) == 0 ? 0 : -1;
    default: return -1;
  }
}

void mw_dbsvc_reset() { g_impl = nullptr; }
