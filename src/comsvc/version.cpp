// The version table (see version.h).
#include "src/comsvc/version.h"

#include <string.h>

namespace {

// Keeps one fixed table of component rows and answers name and index lookups from it. The rows
// start with names alone; ver_init runs each operation in k_sources and lets it fill the row of
// the same name, so until then stamps read as null and dates and times as 0. Name lookups share
// find, a linear exact search, and pick one field of the row it returns.
struct ver_table {
  const char* app_stamp;
  uint32_t count;
  ver_record rec[VER_COMPONENTS];
};

ver_table g_ver = {nullptr,
                   VER_COMPONENTS,
                   {{"veziva", nullptr, 0, 0},
                    {"prkv4", nullptr, 0, 0},
                    {"prfile", nullptr, 0, 0},
                    {"prfile2", nullptr, 0, 0},
                    {"prcp", nullptr, 0, 0},
                    {"prusb", nullptr, 0, 0},
                    {"saiudf", nullptr, 0, 0},
                    {"iozone", nullptr, 0, 0},
                    {"lwip", nullptr, 0, 0},
                    {"bondopt", nullptr, 0, 0},
                    {"tcldsp", nullptr, 0, 0},
                    {"middleware", nullptr, 0, 0}}};

void firmware_version(const char** stamp, uint32_t* date, uint32_t* time) {
  *stamp = VER_FIRMWARE_STAMP;
  *date = VER_FIRMWARE_DATE;
  *time = VER_FIRMWARE_TIME;
}

// The components that bring a version operation, by table row. The kernel
// and USB kits, "bondopt" and the middleware have none yet: they stay 0.
struct ver_source {
  const char* name;
  ver_query_fn query;
};
constexpr ver_source k_sources[] = {
    {"veziva", firmware_version},
};

const ver_record* find(const char* name) {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < g_ver.count; ++i) {
    if (strcmp(g_ver.rec[i].name, name) == 0) return &g_ver.rec[i];
  }
  return nullptr;
}

}  // namespace

void ver_init(void) {
  for (const ver_source& s : k_sources) {
    for (uint32_t i = 0; i < g_ver.count; ++i) {
      ver_record& r = g_ver.rec[i];
      // The operation writes straight into the row. A source whose name matches no row is never
      // called, and a row without a source keeps null and 0.
      if (strcmp(r.name, s.name) == 0) s.query(&r.stamp, &r.date, &r.time);
    }
  }
  // Taken by position after the rows are filled: row 0 must remain "veziva", and copying any
  // earlier would store null.
  g_ver.app_stamp = g_ver.rec[0].stamp;
}

const char* ver_find_component(const char* name) {
  const ver_record* r = find(name);
  return r ? r->stamp : nullptr;
}

uint32_t ver_find_date(const char* name) {
  const ver_record* r = find(name);
  return r ? r->date : 0u;
}

uint32_t ver_find_time(const char* name) {
  const ver_record* r = find(name);
  return r ? r->time : 0u;
}

uint32_t ver_get_count(void) { return g_ver.count; }

const char* ver_get_name(uint32_t index) { return index < g_ver.count ? g_ver.rec[index].name : nullptr; }

const char* ver_get_app_stamp(void) { return g_ver.app_stamp; }
