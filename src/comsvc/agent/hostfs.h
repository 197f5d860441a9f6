/*
 * Host file access: a directory of the development host mounted under
 * "/host" in the descriptor layer; every file operation on it becomes a
 * request to the host's file port (0x4001) over the debug agent.
 *
 * Message: 32-bit words {code, the mount's host handle, fields ...}, then
 * the path texts with their zeros, rounded up to 4 bytes; the host answers
 * in the same buffer (1280 bytes), an error reply with its code in word 0.
 * Host codes: 0x10000 mount, 2 open, 3 close, 4 read, 5 write, 6 status,
 * 8 read a directory entry, 12 remove, 13 rename, 16 make a directory,
 * 17 remove a directory.
 */
#pragma once

#include <stdint.h>

#include "src/fio/fs/vfs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOSTFS_BUF 1280u
#define HOSTFS_MOUNT_CODE 0x10000u
#define HOSTFS_EBUSY 116 /* a mount is in progress */

enum {
  HOSTFS_OPEN = 2,
  HOSTFS_CLOSE = 3,
  HOSTFS_READ = 4,
  HOSTFS_WRITE = 5,
  HOSTFS_STAT = 6,
  HOSTFS_READDIR = 8,
  HOSTFS_REMOVE = 12,
  HOSTFS_RENAME = 13,
  HOSTFS_MKDIR = 16,
  HOSTFS_RMDIR = 17,
};

typedef struct hostfs_mount_entry {
  const char* path;
  uint32_t mode;
  uint32_t unused;
} hostfs_mount_entry;

/* Mounts the entries (NULL: {"/host", 0}): 0; -1 for a second, different
 * path or a refused registration; 116 while another mount runs. Task
 * context; asks the host. */
int hostfs_mount(const hostfs_mount_entry* list);
/* The descriptor layer's request handler of the mount. */
int hostfs_request(vfs_request* req);
/* Sends the message of length bytes in the buffer: 0 or the mapped host
 * error. */
int hostfs_call(uint32_t length);
/* Console set-up: no mount yet. */
void hostfs_reset(void);

#ifdef __cplusplus
}
#endif
