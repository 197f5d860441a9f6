// The database-service module's command entry (module 0xbf): a registered
// implementation answers the database-service commands.
//
// The minimal form until the database service exists: one implementation
// function can be registered (0xbf001001) and receives 0xbf001017,
// 0xbf001018 and 0xbf001019 with their UTF-16 path (or nothing); the
// service itself is not there yet.
//
// Task context.
#pragma once

#include <cstdint>

enum : uint32_t {
  DBSVC_REGISTER = 0xbf001001u,
  DBSVC_REMOVE = 0xbf001017u,
  DBSVC_REBUILD = 0xbf001018u,
  DBSVC_ADD = 0xbf001019u,
};

// An implementation: (code, UTF-16 path or NULL) -> 0 or -1.
typedef int (*dbsvc_impl_fn)(uint32_t code, const char16_t* path);

// mw_dbsvc_cmd (code, p1): DBSVC_REGISTER with p1 the implementation (a
// second registration is refused: "dbsvc: already registered", -1); the
// three commands go to the implementation with p1 as the path: its
// result, -1 without one ("dbsvc: no implementation"); other codes -1.
int mw_dbsvc_cmd(uint32_t code, uintptr_t p1, uintptr_t p2);
// Forgets the implementation (power-on state).
void mw_dbsvc_reset();
