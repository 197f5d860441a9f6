/*
 * The descriptor layer: a small POSIX-style interface to device files.
 *
 * Paths are looked up over named mount nodes ("/" and "/dev" are registered
 * by the device-file code); the first component of an absolute path names
 * the node. Descriptors are integers 0..63 in the one process record of the
 * system. Every operation ends in one request to the request function of
 * the node behind the path or descriptor; that function returns 0 or an
 * errno value, which the layer stores unchanged.
 *
 * Failures set errno (VFS_ERRNO, reached through __rt_errno_addr) and return
 * -1 or a null pointer. errno is kept per task; interrupt handlers share one
 * word.
 *
 * Context: task context only (every call may wait on the layer's lock).
 * Driver requests run outside the lock.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VFS_FD_MAX 64      /* descriptors 0..63 */
#define VFS_NAME_MAX 14    /* characters of one path component */
#define VFS_PATH_MAX 255   /* characters of an absolute path */
#define VFS_DIRENT_SIZE 24 /* bytes of one directory entry */

/* errno values. */
#define VFS_EPERM 101        /* not a path of this driver */
#define VFS_ENOENT 102       /* empty path; no mount node or device of that name */
#define VFS_EIO 105          /* the device reported a transfer failure */
#define VFS_ENXIO 106        /* the descriptor's driver node is gone; device not connected */
#define VFS_EBADF 109        /* bad descriptor; slot changed under a flag update */
#define VFS_ENOMEM 112       /* no memory */
#define VFS_EACCES 113       /* read or write against the descriptor's direction */
#define VFS_EEXIST 117       /* name already registered */
#define VFS_EXDEV 118        /* rename across mount nodes */
#define VFS_ENOTDIR 120      /* directory operation on something else */
#define VFS_EINVAL 122       /* bad argument */
#define VFS_EMFILE 124       /* no free descriptor */
#define VFS_ESPIPE 129       /* seek on a pipe */
#define VFS_EROFS 130        /* writing open on a read-only node */
#define VFS_ENAMETOOLONG 151 /* path over 255 or a component over 14 characters */
#define VFS_ENOTSUP 154      /* operation not supported */

/* Open flags. */
#define VFS_O_RDONLY 0x0001u
#define VFS_O_WRONLY 0x0002u
#define VFS_O_RDWR 0x0003u
#define VFS_O_APPEND 0x0008u
#define VFS_O_CREAT 0x0100u
#define VFS_O_TRUNC 0x0200u

/* File types in a status record's mode (bits 12-15). */
#define VFS_S_IFMT 0xf000u
#define VFS_S_IFIFO 0x1000u
#define VFS_S_IFCHR 0x2000u
#define VFS_S_IFDIR 0x4000u
#define VFS_S_IFREG 0x8000u

/* Node word bits. */
#define VFS_NODE_RDONLY 0x1u

/* Descriptor-control commands of vfs_fcntl. */
#define VFS_F_DUPFD 0
#define VFS_F_GETFD 1
#define VFS_F_SETFD 2
#define VFS_F_GETFL 3
#define VFS_F_SETFL 4

/* Request codes sent to a node's request function. */
#define VFS_REQ_OPEN 0
#define VFS_REQ_CLOSE 1
#define VFS_REQ_READ 2
#define VFS_REQ_WRITE 3
#define VFS_REQ_STAT 5  /* status by path */
#define VFS_REQ_FSTAT 6 /* status by device handle */
#define VFS_REQ_READDIR 8
#define VFS_REQ_REMOVE 14
#define VFS_REQ_RENAME 15
#define VFS_REQ_MKDIR 20
#define VFS_REQ_RMDIR 21
#define VFS_REQ_SEEK 22 /* the position changed; the result is ignored */

/* errno of the calling task (interrupt handlers share one word). */
int* __rt_errno_addr(void);
#define VFS_ERRNO (*__rt_errno_addr())

typedef struct vfs_node vfs_node;

/* An open file: shared by the descriptors duplicated from one open. */
typedef struct vfs_file {
  int32_t pos;      /* position (the driver may use and advance it) */
  uint16_t flags;   /* open flags without VFS_O_CREAT and VFS_O_TRUNC */
  uint16_t refs;    /* descriptors and calls in progress */
  uint32_t handle;  /* device handle the driver's open returned */
  vfs_node* driver; /* the node serving the file (referenced) */
  uint32_t word;    /* node word at open */
} vfs_file;

/* Status record: the layer reads mode and size; drivers may fill the rest. */
typedef struct vfs_status {
  uint32_t mode;
  uint32_t size;
  uint32_t spare[8];
} vfs_status;

/* One directory entry. */
typedef struct vfs_dirent {
  uint32_t ino;
  uint16_t reclen; /* VFS_DIRENT_SIZE */
  uint16_t spare;
  char name[16]; /* NUL-terminated, at most VFS_NAME_MAX characters */
} vfs_dirent;

/* A request to a driver. word is the node word (the cookie given at
 * registration); the union member follows the code. */
typedef struct vfs_request {
  uint32_t code;
  uint32_t word;
  union {
    /* VFS_REQ_OPEN: path is the normalised absolute path; the driver
         * stores its device handle through handle. */
    struct {
      const char* path;
      uint32_t flags;
      uint32_t mode;
      uint32_t* handle;
    } open;
    /* VFS_REQ_CLOSE */
    struct {
      uint32_t handle;
      uint32_t flags;
    } close;
    /* VFS_REQ_READ, VFS_REQ_WRITE, VFS_REQ_READDIR: count is in bytes
         * asked (VFS_DIRENT_SIZE for READDIR), out bytes done. */
    struct {
      uint32_t handle;
      uint32_t flags;
      void* buf;
      int32_t* count;
      vfs_file* file;
      vfs_file* file2;
    } io;
    /* VFS_REQ_FSTAT */
    struct {
      uint32_t handle;
      vfs_status* st;
    } fstat;
    /* VFS_REQ_STAT */
    struct {
      const char* path;
      vfs_status* st;
    } stat;
    /* VFS_REQ_REMOVE, VFS_REQ_RMDIR */
    struct {
      const char* path;
    } path;
    /* VFS_REQ_RENAME */
    struct {
      const char* from;
      const char* to;
    } rename;
    /* VFS_REQ_MKDIR: mode without the creation-mask bits */
    struct {
      const char* path;
      uint32_t mode;
    } mkdir;
    /* VFS_REQ_SEEK */
    struct {
      uint32_t handle;
      vfs_file* file;
    } seek;
  } u;
} vfs_request;

typedef int (*vfs_request_fn)(vfs_request* req);
/* 1 when a device handle of the node names a terminal device. */
typedef int (*vfs_tty_fn)(uint32_t handle);

/* A mount node. The node list keeps one reference of its own. */
struct vfs_node {
  vfs_node* next;
  vfs_node* driver; /* the node whose request function serves (itself) */
  uint16_t refs;
  uint32_t word; /* the cookie; VFS_NODE_RDONLY */
  vfs_request_fn request;
  vfs_tty_fn tty;              /* NULL: no terminals behind this node */
  char name[VFS_NAME_MAX + 1]; /* without the "/"; "" for the root */
};

/* One descriptor slot: free (file NULL, not reserved), reserved while an
 * open or duplicate is in progress, or holding a file. */
typedef struct vfs_fd_slot {
  vfs_file* file;
  uint8_t reserved;
  uint8_t cloexec;
} vfs_fd_slot;

/* The process record (one for the system). */
typedef struct vfs_proc {
  int32_t owner;       /* task owning the record's owner lock, 0 free */
  uint32_t umask;      /* creation mask applied to creating opens and mkdir */
  char* cwd;           /* current directory (absolute), NULL for the root */
  uint32_t generation; /* incremented whenever a descriptor slot is freed */
  vfs_fd_slot fd[VFS_FD_MAX];
} vfs_proc;

typedef struct vfs_dir {
  int fd;
  uint32_t spare[2];
  vfs_dirent* entry; /* allocated by the first vfs_readdir */
} vfs_dir;

/* Start-up, once per boot, before any other call: creates the layer's lock
 * (a one-unit semaphore), empties the node list and resets the process
 * record (every descriptor free, umask 0, root directory). 0, or -1 when
 * the semaphore cannot be created. */
int vfs_init(void);

/* The layer's lock, for the device-file code that keeps its lists under
 * it. vfs_lock returns 0, or -1 when the layer is not started or the caller
 * is not a task. */
int vfs_lock(void);
void vfs_unlock(void);

/* Registers a mount node for path ("/" or "/name"). Returns the node, or
 * NULL with errno 122 (NULL or empty path, NULL handler), 101 (not
 * beginning with "/", or a further "/"), 151 (name over 14 characters),
 * 112 (no memory), 117 (already registered). */
vfs_node* vfs_mount_add(const char* path, uint32_t cookie, vfs_request_fn handler);
/* Sets the terminal test of a node (used by vfs_isatty). */
void vfs_node_set_tty(vfs_node* node, vfs_tty_fn tty);

/* Looks path up: the referenced mount node, and in *norm (when norm is not
 * NULL) the normalised absolute path, an allocation the caller frees with
 * vfs_free. NULL with errno 102 (empty path, no node of that name), 112,
 * 151 (over 255 characters, a component over 14). A relative path is taken
 * from the current directory. */
vfs_node* vfs_lookup(const char* path, char** norm);
/* Releases a reference taken by vfs_lookup. */
void vfs_node_put(vfs_node* node);

/* Descriptor calls: see the errno list above for each failure. */
int vfs_open(const char* path, int flags, uint32_t mode);
int vfs_creat(const char* path, uint32_t mode); /* flags 0x302 */
int vfs_read(int fd, void* buf, int32_t count);
int vfs_write(int fd, const void* buf, int32_t count);
int32_t vfs_lseek(int fd, int32_t offset, int whence);
int vfs_fstat(int fd, vfs_status* st);
int vfs_isatty(int fd); /* 1 or 0 */
int vfs_fcntl(int fd, int cmd, int32_t arg);
int vfs_dup(int fd);
int vfs_close(int fd);

/* Path calls: one request to the node's driver. 0 or -1. */
int vfs_remove(const char* path);
int vfs_mkdir(const char* path, uint32_t mode);
int vfs_rmdir(const char* path);
int vfs_rename(const char* from, const char* to);
int vfs_stat(const char* path, vfs_status* st);

/* Directories. */
vfs_dir* vfs_opendir(const char* path);
vfs_dirent* vfs_readdir(vfs_dir* dir);
int vfs_rewinddir(vfs_dir* dir);
int vfs_closedir(vfs_dir* dir);

/* The process record and its owner lock (the lock does not nest: one
 * unlock frees it). vfs_proc_unlock returns -1 unless the caller owns it. */
vfs_proc* vfs_proc_record(void);
int vfs_proc_lock(vfs_proc* proc);
int vfs_proc_unlock(vfs_proc* proc);

/* The layer's heap (memory pool 1). vfs_zalloc gives 16 << order zeroed
 * bytes; vfs_free ignores NULL (0) and otherwise returns the pool's
 * status; vfs_realloc(NULL, n) allocates, (p, 0) frees and returns NULL,
 * otherwise moves the block (NULL when no memory: the old block stays). */
void* vfs_alloc(uint32_t size);
void* vfs_zalloc(unsigned order);
int vfs_free(void* block);
void* vfs_realloc(void* block, uint32_t size);

/* String and memory helpers of the layer and the device-file code. */
size_t vfs_strlen(const char* s);
char* vfs_strcpy(char* dst, const char* src);
char* vfs_strcat(char* dst, const char* src);
int vfs_strcmp(const char* a, const char* b);
char* vfs_strchr(const char* s, int c);
void* vfs_memset(void* dst, int c, size_t n);
void* vfs_memcpy(void* dst, const void* src, size_t n);

#ifdef __cplusplus
}
#endif
