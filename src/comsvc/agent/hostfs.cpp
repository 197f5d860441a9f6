// Host file access (see hostfs.h).
#include "src/comsvc/agent/hostfs.h"

#include <string.h>

#include "kernel_port.h"
#include "src/comsvc/agent/agent_port.h"
#include "src/base/osal.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kPathMax = 64;

struct mount_rec {
  uint32_t handle;
  uint32_t mode;
  uint32_t path_len;
  char path[kPathMax];
};

struct hostfs_state {
  uint8_t mounted;
  uint8_t busy;
  uint32_t mounts;
  ID sem;
  uint8_t* buf;
  mount_rec table;  // one mount
};

hostfs_state g_fs;
uint8_t g_buf_area[HOSTFS_BUF];

const hostfs_mount_entry kDefault[] = {{"/host", 0, 0}, {nullptr, 0, 0}};

// Builds a message in the buffer: words, then texts. The length (rounded
// to 4), or 0 when it would not fit.
struct msg_builder {
  uint32_t len = 0;
  bool over = false;
  void word(uint32_t v) {
    if (len + 4 > HOSTFS_BUF) {
      over = true;
      return;
    }
    store_le32(g_fs.buf + len, v);
    len += 4;
  }
  void text(const char* s) {
    const uint32_t n = static_cast<uint32_t>(strlen(s)) + 1;
    if (len + n > HOSTFS_BUF) {
      over = true;
      return;
    }
    memcpy(g_fs.buf + len, s, n);
    len += n;
  }
  void bytes(const void* p, uint32_t n) {
    if (len + n > HOSTFS_BUF) {
      over = true;
      return;
    }
    memcpy(g_fs.buf + len, p, n);
    len += n;
  }
  uint32_t done() {
    const uint32_t r = (len + 3u) & ~3u;
    if (r > HOSTFS_BUF) over = true;
    if (!over) memset(g_fs.buf + len, 0, r - len);
    return over ? 0 : r;
  }
};

// The path inside the mount: the mount path cut off ("/host/a/b" -> "/a/b",
// "/host" -> "/").
const char* relative(const char* path) {
  if (!path) return "/";
  const uint32_t n = g_fs.table.path_len;
  if (strncmp(path, g_fs.table.path, n) == 0 && (path[n] == '/' || path[n] == 0)) path += n;
  return *path ? path : "/";
}

int map_error(uint32_t code) {
  if (code == 0) return 0;
  if (code == 33) return 1;
  if (code == 34) return 2;
  if (code >= 1 && code <= 59) return static_cast<int>(100 + code);
  return static_cast<int>(code);
}

uint32_t read_piece_max(int32_t count) {
  uint32_t m = (static_cast<uint32_t>(count) + 7u) & ~3u;
  if (m < 28) m = 28;
  if (m > HOSTFS_BUF) m = HOSTFS_BUF;
  return m - 4;
}

uint32_t write_piece_max(int32_t count) {
  uint32_t m = (static_cast<uint32_t>(count) + 27u) & ~3u;
  if (m < 28) m = 28;
  if (m > HOSTFS_BUF) m = HOSTFS_BUF;
  return m - 24;
}

// Sends a built message: 0, the mapped host error, or 151 when it did not
// fit.
int send(msg_builder& b) {
  const uint32_t n = b.done();
  if (n == 0) return VFS_ENAMETOOLONG;
  return hostfs_call(n);
}

int do_read(vfs_request* req) {
  uint8_t* out = static_cast<uint8_t*>(req->u.io.buf);
  const int32_t want = *req->u.io.count;
  int32_t done = 0;
  const uint32_t piece_max = read_piece_max(want);
  while (done < want) {
    const uint32_t piece =
        static_cast<uint32_t>(want - done) < piece_max ? static_cast<uint32_t>(want - done) : piece_max;
    msg_builder b;
    b.word(HOSTFS_READ);
    b.word(g_fs.table.handle);
    b.word(req->u.io.handle);
    b.word(req->u.io.flags);
    b.word(static_cast<uint32_t>(req->u.io.file ? req->u.io.file->pos : 0));
    b.word(piece);
    const int er = send(b);
    if (er) {
      *req->u.io.count = done;
      return er;
    }
    uint32_t got = load_le32(g_fs.buf);
    if (got > piece) got = piece;
    memcpy(out + done, g_fs.buf + 4, got);
    done += static_cast<int32_t>(got);
    if (req->u.io.file) req->u.io.file->pos += static_cast<int32_t>(got);
    if (got < piece) break;
  }
  *req->u.io.count = done;
  return 0;
}

int do_write(vfs_request* req) {
  const uint8_t* in = static_cast<const uint8_t*>(req->u.io.buf);
  const int32_t want = *req->u.io.count;
  int32_t done = 0;
  const uint32_t piece_max = write_piece_max(want);
  while (done < want) {
    const uint32_t piece =
        static_cast<uint32_t>(want - done) < piece_max ? static_cast<uint32_t>(want - done) : piece_max;
    msg_builder b;
    b.word(HOSTFS_WRITE);
    b.word(g_fs.table.handle);
    b.word(req->u.io.handle);
    b.word(req->u.io.flags);
    b.word(static_cast<uint32_t>(req->u.io.file ? req->u.io.file->pos : 0));
    b.word(piece);
    b.bytes(in + done, piece);
    const int er = send(b);
    if (er) {
      *req->u.io.count = done;
      return er;
    }
    uint32_t put = load_le32(g_fs.buf);
    if (put > piece) put = piece;
    done += static_cast<int32_t>(put);
    if (req->u.io.file) req->u.io.file->pos += static_cast<int32_t>(put);
    if (put < piece) break;
  }
  *req->u.io.count = done;
  return 0;
}

void copy_status(vfs_status* st) {
  if (!st) return;
  st->mode = load_le32(g_fs.buf);
  st->size = load_le32(g_fs.buf + 4);
  for (uint32_t i = 0; i < 8; ++i) st->spare[i] = load_le32(g_fs.buf + 8 + 4 * i);
}

int do_readdir(vfs_request* req) {
  msg_builder b;
  b.word(HOSTFS_READDIR);
  b.word(g_fs.table.handle);
  b.word(req->u.io.handle);
  b.word(static_cast<uint32_t>(req->u.io.file ? req->u.io.file->pos : 0));
  const int er = send(b);
  if (er == 102) {  // the host's code 2: the end of the directory
    *req->u.io.count = 0;
    return 0;
  }
  if (er) return er;
  vfs_dirent* d = static_cast<vfs_dirent*>(req->u.io.buf);
  memset(d, 0, sizeof *d);
  d->ino = load_le32(g_fs.buf);
  d->reclen = VFS_DIRENT_SIZE;
  memcpy(d->name, g_fs.buf + 8, sizeof d->name - 1);
  d->name[sizeof d->name - 1] = 0;
  if (req->u.io.file) req->u.io.file->pos += 1;
  *req->u.io.count = VFS_DIRENT_SIZE;
  return 0;
}

int serve(vfs_request* req) {
  msg_builder b;
  switch (req->code) {
    case VFS_REQ_OPEN: {
      b.word(HOSTFS_OPEN);
      b.word(g_fs.table.handle);
      b.word(req->u.open.flags);
      b.word(req->u.open.mode);
      b.text(relative(req->u.open.path));
      const int er = send(b);
      if (!er && req->u.open.handle) *req->u.open.handle = load_le32(g_fs.buf);
      return er;
    }
    case VFS_REQ_CLOSE:
      b.word(HOSTFS_CLOSE);
      b.word(g_fs.table.handle);
      b.word(req->u.close.handle);
      b.word(req->u.close.flags);
      return send(b);
    case VFS_REQ_READ: return do_read(req);
    case VFS_REQ_WRITE: return do_write(req);
    case VFS_REQ_STAT: {
      b.word(HOSTFS_STAT);
      b.word(g_fs.table.handle);
      b.word(0);
      b.text(relative(req->u.stat.path));
      const int er = send(b);
      if (!er) copy_status(req->u.stat.st);
      return er;
    }
    case VFS_REQ_FSTAT: {
      b.word(HOSTFS_STAT);
      b.word(g_fs.table.handle);
      b.word(req->u.fstat.handle);
      const int er = send(b);
      if (!er) copy_status(req->u.fstat.st);
      return er;
    }
    case VFS_REQ_READDIR: return do_readdir(req);
    case VFS_REQ_REMOVE:
      b.word(HOSTFS_REMOVE);
      b.word(g_fs.table.handle);
      b.text(relative(req->u.path.path));
      return send(b);
    case VFS_REQ_RENAME:
      b.word(HOSTFS_RENAME);
      b.word(g_fs.table.handle);
      b.text(relative(req->u.rename.from));
      b.text(relative(req->u.rename.to));
      return send(b);
    case VFS_REQ_MKDIR:
      b.word(HOSTFS_MKDIR);
      b.word(g_fs.table.handle);
      b.word(0);
      b.word(req->u.mkdir.mode);
      b.text(relative(req->u.mkdir.path));
      return send(b);
    case VFS_REQ_RMDIR:
      b.word(HOSTFS_RMDIR);
      b.word(g_fs.table.handle);
      b.text(relative(req->u.path.path));
      return send(b);
    case 9:
    case 18:
    case VFS_REQ_SEEK: return 0;  // nothing to tell the host
    default: return VFS_ENOTSUP;
  }
}

// Asks the host to mount path: 0 and the handle, or the error.
int ask_mount(const char* path, uint32_t mode, uint32_t* handle) {
  msg_builder b;
  b.word(HOSTFS_MOUNT_CODE);
  b.word(mode);
  b.text(path);
  const int er = send(b);
  if (!er) *handle = load_le32(g_fs.buf);
  return er;
}

}  // namespace

extern "C" {

void hostfs_reset(void) { memset(&g_fs, 0, sizeof g_fs); }

int hostfs_call(uint32_t length) {
  int r = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    r = agent_call(AGENT_HOST_FILES, length, g_fs.buf, HOSTFS_BUF, g_fs.buf);
    if (r >= -static_cast<int>(HOSTFS_BUF) && r <= static_cast<int>(HOSTFS_BUF)) break;
  }
  if (r >= 0) return 0;
  // An error reply is whole words; anything else is the agent's own failure.
  if ((-r) % 4 != 0 || r == AGENT_ELOCK) return VFS_EIO;
  return map_error(load_le32(g_fs.buf));
}

int hostfs_mount(const hostfs_mount_entry* list) {
  if (!list) list = kDefault;
  {
    const bool locked = !sns_loc() && loc_cpu() == E_OK;
    const bool busy = g_fs.busy;
    if (!busy) g_fs.busy = 1;
    if (locked) unl_cpu();
    if (busy) return HOSTFS_EBUSY;
  }
  if (g_fs.mounts == 0 || g_fs.sem <= 0) {
    const int s = osal_sem_create(0, 1);  // held by this mount
    if (s <= 0) {
      g_fs.busy = 0;
      return -1;
    }
    g_fs.sem = static_cast<ID>(s);
    memset(&g_fs.table, 0, sizeof g_fs.table);
    g_fs.buf = g_buf_area;
  } else if (wai_sem(g_fs.sem) != E_OK) {
    g_fs.busy = 0;
    return -1;
  }
  ++g_fs.mounts;
  int result = 0;
  for (const hostfs_mount_entry* e = list; e->path && result == 0; ++e) {
    if (e->path[0] != '/') continue;
    const uint32_t n = static_cast<uint32_t>(strlen(e->path));
    if (g_fs.mounted && strcmp(g_fs.table.path, e->path) == 0) {
      uint32_t h = 0;
      if (ask_mount(e->path, e->mode, &h) == 0) g_fs.table.handle = h;
      continue;
    }
    if (g_fs.mounted || n >= kPathMax) {
      result = -1;
      break;
    }
    uint32_t h = 0;
    if (ask_mount(e->path, e->mode, &h) != 0) {
      result = -1;
      break;
    }
    const uint32_t cookie = (e->mode & 0xffu) | 0u << 8;
    if (!vfs_mount_add(e->path, cookie, hostfs_request)) {
      result = -1;
      break;
    }
    g_fs.table.handle = h;
    g_fs.table.mode = e->mode;
    g_fs.table.path_len = n;
    memcpy(g_fs.table.path, e->path, n + 1);
    g_fs.mounted = 1;
  }
  g_fs.busy = 0;
  sig_sem(g_fs.sem);
  return result;
}

int hostfs_request(vfs_request* req) {
  if (!req) return VFS_ENOTSUP;
  if (!g_fs.mounted || g_fs.sem <= 0) return VFS_ENXIO;
  if (wai_sem(g_fs.sem) != E_OK) return VFS_EIO;
  const int r = serve(req);
  sig_sem(g_fs.sem);
  return r;
}

}  // extern "C"
