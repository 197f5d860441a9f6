// The version table: the firmware's software components with their build
// stamps (who built it, where and when), build dates and build times.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VER_COMPONENTS 12u

typedef struct ver_record {
  const char* name;
  const char* stamp; /* user, host and date of the build; NULL until filled */
  uint32_t date;     /* decimal yyyymmdd */
  uint32_t time;     /* seconds since 1970-01-01 UTC */
} ver_record;

/* A component's version operation: (out stamp, out date, out time). */
typedef void (*ver_query_fn)(const char** stamp, uint32_t* date, uint32_t* time);

/* The firmware's own record ("veziva"). */
#define VER_FIRMWARE_STAMP "vireo@buildhost Tue Feb 15 11:53:29 UTC 2011"
#define VER_FIRMWARE_DATE 20110215u
#define VER_FIRMWARE_TIME 0x4d5a6939u

/* Fills the table at start-up: "veziva" with the firmware's own stamp,
 * every component that has a version operation through it; the others
 * stay 0. Task context, once; a second call fills it again. */
void ver_init(void);

/* Exact (case-sensitive) name lookups; 0 / NULL for a NULL name, a name not
 * in the table, or a component not filled. */
const char* ver_find_component(const char* name);
uint32_t ver_find_date(const char* name);
uint32_t ver_find_time(const char* name);

uint32_t ver_get_count(void);
/* NULL when index is not below the count. */
const char* ver_get_name(uint32_t index);
/* The application's build stamp (the firmware's). */
const char* ver_get_app_stamp(void);

#ifdef __cplusplus
}
#endif
