/*
 * The system trace recorder: a ring of 32-byte event records in a DRAM
 * buffer that the host reads with memory reads, filled by the
 * instrumentation entry points (kinds 1-11; on this build the debugger's
 * trace points feed kind 10), started, stopped and thinned out by three
 * filter lists, with up to five notification hooks told of every start and
 * stop. The host drives it with the class 0x10000 commands on the object
 * browser's port (trace_command).
 *
 * Record (little-endian): kind (8) at 0, field 1 (8) at 1, 16-bit fields
 * at 2, 4, 6, 32-bit words at 8, 12, 16, 20, the 64-bit time stamp
 * (milliseconds) at 24. Positions and the base are DRAM bus addresses.
 *
 * Entry points run with interrupts disabled, in any context; the control
 * operations change the recorder under the same lock.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRACE_RECORD 32u
#define TRACE_FILTERS 8
#define TRACE_HOOKS 5
#define TRACE_CTX_DEPTH 16
#define TRACE_RING 16

/* Host commands of class 0x10000 (request word 0). */
enum trace_host_cmd {
  TRACE_CMD_CLEAR = 0x10001,
  TRACE_CMD_RESUME = 0x10002,
  TRACE_CMD_RESET = 0x10003,
  TRACE_CMD_GET_COUNT = 0x10004,
  TRACE_CMD_GET_CAPACITY = 0x10005,
  TRACE_CMD_GET_TIMER_FREQ = 0x10006,
  TRACE_CMD_CONFIGURE = 0x10007,
  TRACE_CMD_GET_ZERO = 0x10008, /* answers 0 */
  TRACE_CMD_RESIZE = 0x10009,
  TRACE_CMD_STAGING_ADDR = 0x1000a,
  TRACE_CMD_DOUBLE = 0x1000b,
  TRACE_CMD_STAGING_ADDR2 = 0x1000c,
  TRACE_CMD_STAGING_ADDR3 = 0x1000d,
  TRACE_CMD_START = 0x1000e,
  TRACE_CMD_STOP = 0x1000f,
  TRACE_CMD_STOP_WHEN_FULL = 0x10010,
  TRACE_CMD_PAUSE_REPORT = 0x10011,
  TRACE_CMD_SET_FILTERS = 0x10012,
  TRACE_CMD_WAIT = 0x10101,
};

/* Flags of the control block. */
#define TRACE_ENABLED 0x1u
#define TRACE_PAUSED 0x2u
#define TRACE_RUNNING 0x4u
#define TRACE_STOP_FULL 0x8u

/* Lists. */
#define TRACE_LIST_EXCLUDE 0
#define TRACE_LIST_START 1
#define TRACE_LIST_STOP 2

/* Event codes told to the hooks. */
#define TRACE_EV_START_CMD 1
#define TRACE_EV_START_LIST 2
#define TRACE_EV_START_BREAK 3
#define TRACE_EV_STOP_CMD 4
#define TRACE_EV_STOP_LIST 5
#define TRACE_EV_STOP_BREAK 6
#define TRACE_EV_STOP_FULL 7

/* Raw codes of the control operations. */
#define TRACE_OK 0
#define TRACE_ENOPTR 1
#define TRACE_ECOUNT 2
#define TRACE_EENABLED 3
#define TRACE_EDISABLED 4
#define TRACE_ESTATE 5
#define TRACE_ENOTRUN 6
#define TRACE_EHOOKFULL 7
#define TRACE_EHOOKDUP 8
#define TRACE_EHOOKNONE 9
#define TRACE_EPAUSED 10
#define TRACE_ENOTPAUSED 11

/* A filter entry (and an event key: the first seven fields). 0 and -1
 * are wildcards. */
typedef struct trace_filter {
  uint8_t kind;
  uint8_t field1;
  uint8_t ctx_kind;
  uint8_t field3;
  uint32_t word4;
  uint32_t word8;
  uint16_t field12;
  uint8_t hits;
  uint8_t limit;
  uint32_t armed;
} trace_filter;

typedef struct trace_list {
  uint32_t count;
  trace_filter entry[TRACE_FILTERS];
} trace_list;

typedef void (*trace_hook_fn)(int code);

typedef struct trace_ctl {
  uint32_t flags;
  uint32_t capacity;
  uint32_t count;
  uint32_t read_pos;
  uint32_t write_pos;
  uint32_t base;
  trace_list lists[3];
  trace_hook_fn* hooks;
} trace_ctl;

typedef struct trace_state {
  uint8_t enabled, paused, running;
  uint32_t capacity, count, read_pos, write_pos, base;
} trace_state;

/* The control block (set by agent start-up through trace_attach). */
extern trace_ctl* trace_pointer;
void trace_attach(void);

/* Control operations: raw codes above. size in bytes, buffer a bus
 * address. */
int trace_enable(uint32_t size, uint32_t buffer);
int trace_set_buffer(uint32_t size, uint32_t buffer);
int trace_set_list(int list, uint32_t count, const trace_filter* entries);
int trace_stop_when_full(int flag);
int trace_pause(void);
int trace_resume(void);
int trace_clear(void);
int trace_start(int code);
int trace_stop(int code);
void trace_disable(void);
int trace_hook_add(trace_hook_fn hook);
int trace_hook_remove(trace_hook_fn hook);
int trace_status(trace_state* out);
int trace_start_by_breakpoint(void);
int trace_stop_by_breakpoint(void);

/* Entry points, one per kind. sp is taken at the call. */
void trace_ev1(uint32_t a, uint32_t b, uint32_t c);
void trace_ev2(uint32_t a, uint32_t b, uint32_t c);
void trace_ev3(uint32_t a, uint32_t b); /* handler of class 1 entered */
void trace_ev4(uint32_t a);             /* handler of class 1 left */
void trace_ev5(uint32_t a, uint32_t b); /* handler of class 2 entered */
void trace_ev6(uint32_t a);             /* handler of class 2 left */
void trace_ev7(uint32_t a, uint32_t b, uint32_t c);
void trace_ev8(uint32_t a);
void trace_ev9(uint32_t a, uint32_t b);
/* {point address, stack pointer, value 1, value 2}. */
void trace_point_event(const uint32_t point[4]);
void trace_ev11(const uint32_t point[4]);

/* Command side (class 0x10000 on the browser's port). */
void trace_service_init(uint32_t port, uint32_t max_message);
/* Serves one request of up to five words; replies (20 bytes) unless the
 * request is an event wait. */
void trace_command(const uint32_t* req, uint32_t words, const uint32_t reply_addr[2], uint32_t largest);
/* Service reset hook 2. */
int trace_reset(int full);
uint32_t trace_event_count(void);
void trace_event_deliver(void);
/* The staging area the host writes filters into (8 x 16 bytes). */
uint32_t trace_staging_address(void);

#ifdef __cplusplus
}
#endif
