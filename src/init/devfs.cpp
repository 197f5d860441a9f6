// Device files (see devfs.h): the device list, the "/dev" driver of the
// descriptor layer, the root directory and "/dev/null".
#include "src/init/devfs.h"

#include <string.h>

namespace {

constexpr uint32_t kNullValue = 2;
constexpr const char kDevPrefix[] = "/dev/";
constexpr size_t kDevPrefixLen = sizeof kDevPrefix - 1;

dev_record g_head;      // sentinel of the circular list
uint32_t g_generation;  // bumped by every insertion
uint32_t g_next_id;     // node ids handed out so far
vfs_node* g_dev_node;   // "/dev" in the descriptor layer

int fail(int value) {
  VFS_ERRNO = value;
  return -1;
}

// The device named by the len characters at name / with that id, under the
// layer's lock.
dev_record* find_name_(const char* name, size_t len);
dev_record* find_id_(uint32_t id);
// The device name of a normalised "/dev/<name>" path, or NULL.
const char* dev_name_of(const char* norm);
// Opens the device named name: 0 and its id in *id, or an errno value.
int open_name(const char* name, uint32_t* id);
// Close and transfers by id: 0 or an errno value.
int close_id(uint32_t id);
int io_id(uint32_t id, uint32_t op, void* buf, int32_t* len);
// Sends one request to a device outside the lock.
int call(const dev_record* d, dev_request* req);
// Directory entry index of the "/dev" listing into entry (*count 0 at the end).
int read_dir(vfs_file* file, vfs_dirent* entry, int32_t* count);
// Status for the directory or a device handle.
int stat_handle(uint32_t handle, vfs_status* st);
// The terminal test of the "/dev" node.
int dev_is_tty(uint32_t handle);

dev_record* find_name_(const char* name, size_t len) {
  for (dev_record* d = g_head.next; d && d != &g_head; d = d->next) {
    if (strncmp(d->name, name, len) == 0 && d->name[len] == '\0') return d;
  }
  return nullptr;
}

dev_record* find_id_(uint32_t id) {
  for (dev_record* d = g_head.next; d && d != &g_head; d = d->next) {
    if (d->id == id) return d;
  }
  return nullptr;
}

const char* dev_name_of(const char* norm) {
  if (!norm || strncmp(norm, kDevPrefix, kDevPrefixLen) != 0) return nullptr;
  const char* name = norm + kDevPrefixLen;
  if (!*name || strchr(name, '/')) return nullptr;
  return name;
}

int call(const dev_record* d, dev_request* req) {
  req->value = d->value;
  req->kind = DEV_REQ_KIND;
  return d->handler(req);
}

int open_name(const char* name, uint32_t* id) {
  if (vfs_lock() != 0) return VFS_ENXIO;
  dev_record* d = find_name_(name, strlen(name));
  int er = 0;
  uint32_t count = 0;
  if (!d) {
    er = VFS_ENOENT;
  } else if (d->open_count == UINT16_MAX) {
    er = VFS_EMFILE;
  } else {
    count = ++d->open_count;
  }
  vfs_unlock();
  if (er) return er;
  dev_request req{};
  req.op = DEV_OP_OPEN;
  req.u.oc.count = count;
  er = call(d, &req);
  if (er) {
    (void)vfs_lock();
    --d->open_count;
    vfs_unlock();
    return er;
  }
  *id = d->id;
  return 0;
}

int close_id(uint32_t id) {
  if (vfs_lock() != 0) return VFS_ENXIO;
  dev_record* d = find_id_(id);
  int er = 0;
  uint32_t count = 0;
  if (!d) {
    er = VFS_ENOENT;
  } else if (d->open_count == 0) {
    er = VFS_EBADF;  // never below zero: a stray close must not wrap the count
  } else {
    count = --d->open_count;
  }
  vfs_unlock();
  if (er) return er;
  dev_request req{};
  req.op = DEV_OP_CLOSE;
  req.u.oc.count = count;
  return call(d, &req);
}

int io_id(uint32_t id, uint32_t op, void* buf, int32_t* len) {
  if (!buf || !len || *len < 0) return VFS_EINVAL;
  if (vfs_lock() != 0) return VFS_ENXIO;
  const dev_record* d = find_id_(id);
  vfs_unlock();
  if (!d) return VFS_ENOENT;
  dev_request req{};
  req.op = op;
  req.u.io.buf = buf;
  req.u.io.len = len;
  return call(d, &req);
}

int read_dir(vfs_file* file, vfs_dirent* entry, int32_t* count) {
  if (!entry || !count || !file) return VFS_EINVAL;
  if (vfs_lock() != 0) return VFS_ENXIO;
  int32_t index = 0;
  const dev_record* d = g_head.next;
  for (; d && d != &g_head && index < file->pos; d = d->next) ++index;
  const bool found = d && d != &g_head;
  if (found) {
    memset(entry, 0, sizeof *entry);
    entry->ino = d->id;
    entry->reclen = VFS_DIRENT_SIZE;
    memcpy(entry->name, d->name, sizeof d->name);
  }
  vfs_unlock();
  if (found) ++file->pos;
  *count = found ? VFS_DIRENT_SIZE : 0;
  return 0;
}

int stat_handle(uint32_t handle, vfs_status* st) {
  if (!st) return VFS_EINVAL;
  memset(st, 0, sizeof *st);
  if (handle == 0) {
    st->mode = VFS_S_IFDIR;
    return 0;
  }
  if (vfs_lock() != 0) return VFS_ENXIO;
  const bool known = find_id_(handle) != nullptr;
  vfs_unlock();
  if (!known) return VFS_ENOENT;
  st->mode = VFS_S_IFCHR;
  return 0;
}

int dev_is_tty(uint32_t handle) {
  if (vfs_lock() != 0) return 0;
  const dev_record* d = find_id_(handle);
  const int tty = d && (d->value & DEV_VALUE_TTY) ? 1 : 0;
  vfs_unlock();
  return tty;
}

// The root directory: "/" itself is a directory; nothing else reaches it
// (every other first component names its own mount node).
int root_request(vfs_request* req) {
  switch (req->code) {
    case VFS_REQ_OPEN: *req->u.open.handle = 0; return 0;
    case VFS_REQ_CLOSE: return 0;
    case VFS_REQ_FSTAT:
      memset(req->u.fstat.st, 0, sizeof *req->u.fstat.st);
      req->u.fstat.st->mode = VFS_S_IFDIR;
      return 0;
    case VFS_REQ_STAT:
      memset(req->u.stat.st, 0, sizeof *req->u.stat.st);
      req->u.stat.st->mode = VFS_S_IFDIR;
      return 0;
    case VFS_REQ_READDIR: *req->u.io.count = 0; return 0;
    case VFS_REQ_SEEK: return 0;
    default: return VFS_ENOTSUP;
  }
}

int null_handler(dev_request* req) {
  switch (req->op) {
    case DEV_OP_OPEN:
    case DEV_OP_CLOSE:
    case DEV_OP_IOCTL:
    case DEV_OP_WRITE: return 0;
    case DEV_OP_READ: *req->u.io.len = 0; return 0;
    default: return VFS_ENOTSUP;
  }
}

}  // namespace

extern "C" {

int dev_root_init(void) { return vfs_mount_add("/", 0, root_request) ? 0 : -1; }

int dev_list_init(void) {
  g_head.next = &g_head;
  g_head.prev = &g_head;
  g_generation = 0;
  g_next_id = 0;
  g_dev_node = vfs_mount_add("/dev", 0, dev_vfs_request);
  if (!g_dev_node) return -1;
  vfs_node_set_tty(g_dev_node, dev_is_tty);
  return 0;
}

dev_record* dev_register(const char* path, uint32_t value, dev_handler_fn handler) {
  if (!path || !handler) return fail(VFS_EINVAL), nullptr;
  char* norm = nullptr;
  vfs_node* node = vfs_lookup(path, &norm);
  if (!node) {
    const int er = VFS_ERRNO == VFS_ENAMETOOLONG ? VFS_ENAMETOOLONG : VFS_EPERM;
    return fail(er), nullptr;
  }
  const char* name = node == g_dev_node ? dev_name_of(norm) : nullptr;
  dev_record* d = nullptr;
  int er = name ? 0 : VFS_EPERM;
  if (!er) {
    d = static_cast<dev_record*>(vfs_alloc(sizeof(dev_record)));
    if (!d) er = VFS_ENOMEM;
  }
  if (!er) {
    memset(d, 0, sizeof *d);
    d->value = value;
    d->handler = handler;
    memcpy(d->name, name, strlen(name) + 1);  // the lookup kept it within 14
    if (vfs_lock() != 0) {
      er = VFS_ENXIO;
    } else {
      if (find_name_(d->name, strlen(d->name))) {
        er = VFS_EEXIST;
      } else {
        d->id = ++g_next_id;
        d->prev = g_head.prev;
        d->next = &g_head;
        g_head.prev->next = d;
        g_head.prev = d;
        ++g_generation;
      }
      vfs_unlock();
    }
    if (er) {
      vfs_free(d);
      d = nullptr;
    }
  }
  vfs_node_put(node);
  vfs_free(norm);
  if (er) fail(er);
  return d;
}

uint32_t dev_open(const char* path) {
  char* norm = nullptr;
  vfs_node* node = path ? vfs_lookup(path, &norm) : nullptr;
  const char* name = node && node == g_dev_node ? dev_name_of(norm) : nullptr;
  uint32_t id = 0;
  const int er = name ? open_name(name, &id) : VFS_ENOENT;
  vfs_node_put(node);
  vfs_free(norm);
  if (er) {
    fail(er);
    return 0;
  }
  return id;
}

int dev_close(uint32_t id) {
  const int er = close_id(id);
  return er ? fail(er) : 0;
}

int dev_read(uint32_t id, void* buf, int32_t len) {
  int32_t n = len;
  const int er = io_id(id, DEV_OP_READ, buf, &n);
  return er ? fail(er) : n;
}

int dev_write(uint32_t id, const void* buf, int32_t len) {
  int32_t n = len;
  const int er = io_id(id, DEV_OP_WRITE, const_cast<void*>(buf), &n);
  return er ? fail(er) : n;
}

int dev_ioctl(uint32_t id, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (vfs_lock() != 0) return fail(VFS_ENXIO);
  const dev_record* rec = find_id_(id);
  vfs_unlock();
  if (!rec) return fail(VFS_ENOENT);
  dev_request req{};
  req.op = DEV_OP_IOCTL;
  req.u.ioctl = {a, b, c, d};
  const int er = call(rec, &req);
  return er ? fail(er) : 0;
}

int dev_null_init(void) { return dev_register("/dev/null", kNullValue, null_handler) ? 0 : -1; }

const dev_record* dev_find(const char* name) {
  if (!name || vfs_lock() != 0) return nullptr;
  const dev_record* d = find_name_(name, strlen(name));
  vfs_unlock();
  return d;
}

int dev_vfs_request(vfs_request* req) {
  switch (req->code) {
    case VFS_REQ_OPEN: {
      const char* path = req->u.open.path;
      if (path && strcmp(path, "/dev") == 0) {
        *req->u.open.handle = 0;  // the directory itself
        return 0;
      }
      const char* name = dev_name_of(path);
      return name ? open_name(name, req->u.open.handle) : VFS_ENOENT;
    }
    case VFS_REQ_CLOSE: return req->u.close.handle == 0 ? 0 : close_id(req->u.close.handle);
    case VFS_REQ_READ:
    case VFS_REQ_WRITE:
      if (req->u.io.handle == 0) return VFS_ENOTSUP;
      return io_id(req->u.io.handle, req->code == VFS_REQ_READ ? DEV_OP_READ : DEV_OP_WRITE, req->u.io.buf,
                   req->u.io.count);
    case VFS_REQ_STAT: {
      const char* path = req->u.stat.path;
      if (path && strcmp(path, "/dev") == 0) return stat_handle(0, req->u.stat.st);
      const char* name = dev_name_of(path);
      if (!name || vfs_lock() != 0) return VFS_ENOENT;
      const dev_record* d = find_name_(name, strlen(name));
      const uint32_t id = d ? d->id : 0;
      vfs_unlock();
      return id ? stat_handle(id, req->u.stat.st) : VFS_ENOENT;
    }
    case VFS_REQ_FSTAT: return stat_handle(req->u.fstat.handle, req->u.fstat.st);
    case VFS_REQ_READDIR:
      if (req->u.io.handle != 0) return VFS_ENOTDIR;
      return read_dir(req->u.io.file, static_cast<vfs_dirent*>(req->u.io.buf), req->u.io.count);
    case VFS_REQ_SEEK: return 0;
    default: return VFS_ENOTSUP;  // remove, rename, mkdir ...: devices stay as registered
  }
}

}  // extern "C"
