/*
 * Device files: the "/dev" driver of the descriptor layer with its list of
 * named devices, the device API on node ids, the root registration and
 * "/dev/null".
 *
 * A device is registered once at start-up with a name (the part after
 * "/dev/", at most 14 characters), a registration value passed to it in
 * every request, and a handler that answers requests with 0 or an errno
 * value. The list and the open counts change under the descriptor layer's
 * lock; handlers run outside it.
 *
 * Failures set errno (VFS_ERRNO): 101 the path is not a "/dev" path, 102 no
 * such device, 109 close of a device that is not open, 112 no memory, 117 a
 * device of that name exists, 122 a required argument is NULL (or a
 * negative length), 124 the open count is exhausted, 151 name longer than
 * 14 characters, 154 operation not supported; a handler's own value passes
 * unchanged. Task context.
 */
#pragma once

#include <stdint.h>

#include "src/fio/fs/vfs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operations of a device request. */
#define DEV_OP_OPEN 0
#define DEV_OP_CLOSE 1
#define DEV_OP_READ 2
#define DEV_OP_WRITE 3
#define DEV_OP_IOCTL 4

#define DEV_REQ_KIND 3u    /* third word of every request */
#define DEV_VALUE_TTY 0x4u /* registration-value bit of a terminal */

/* The request record passed to a device handler. */
typedef struct dev_request {
  uint32_t op;
  uint32_t value; /* the registration value */
  uint32_t kind;  /* DEV_REQ_KIND */
  union {
    struct {
      uint32_t count;
    } oc; /* open, close: open count after the change */
    struct {
      void* buf;
      int32_t* len;
    } io; /* read, write: in bytes asked, out done */
    struct {
      uint32_t a, b, c, d;
    } ioctl;
  } u;
} dev_request;

typedef int (*dev_handler_fn)(dev_request* req);

typedef struct dev_record {
  struct dev_record* next;
  struct dev_record* prev;
  uint32_t id; /* node id: the handle of an open of this device */
  uint16_t open_count;
  uint32_t value;
  dev_handler_fn handler;
  char name[VFS_NAME_MAX + 1];
} dev_record;

/* Registers "/" with the descriptor layer (a directory that holds the mount
 * nodes). 0, or -1 with errno from the layer. */
int dev_root_init(void);

/* Empties the device list and registers "/dev" with the descriptor layer.
 * 0, or -1 when that fails. */
int dev_list_init(void);

/* Appends a device for path ("/dev/<name>"). The record, or NULL with errno
 * 122 (NULL path or handler), 101, 151, 112 or 117. */
dev_record* dev_register(const char* path, uint32_t value, dev_handler_fn handler);

/* Device API on node ids. dev_open: the node id, or 0 with errno (102 when
 * path is not below "/dev/" or names no device; the handler's error, the
 * open count then being undone). dev_close and dev_ioctl: 0 or -1;
 * dev_read and dev_write: bytes done or -1. An unknown id fails with 102. */
uint32_t dev_open(const char* path);
int dev_close(uint32_t id);
int dev_read(uint32_t id, void* buf, int32_t len);
int dev_write(uint32_t id, const void* buf, int32_t len);
int dev_ioctl(uint32_t id, uint32_t a, uint32_t b, uint32_t c, uint32_t d);

/* Registers "/dev/null" (value 2): open, close, write (all bytes taken) and
 * ioctl succeed, read gives 0 bytes, other operations 154. 0 or -1. */
int dev_null_init(void);

/* The device of that name (without "/dev/"), or NULL; for diagnostics. */
const dev_record* dev_find(const char* name);

/* The "/dev" driver entry of the descriptor layer. */
int dev_vfs_request(vfs_request* req);

#ifdef __cplusplus
}
#endif
