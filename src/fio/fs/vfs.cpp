// The descriptor layer (see vfs.h): mount nodes, path lookup, descriptors
// and the requests to the drivers behind them.
#include "src/fio/fs/vfs.h"

#include <string.h>

#include "kernel.h"

namespace {

// Passed to both pget_mpl and rel_mpl, so a block goes back to the pool it came from.
constexpr uint32_t kHeapPool = 1;  // the kernel port's general pool
constexpr uint32_t kBlockMagic = 0x76667321u;
constexpr uint16_t kObjFlagsDropped = 0x0f00u;  // create/truncate bits not kept in a file
// vfs_fcntl applies this mask inverted: of the 16 flag bits, F_GETFL and the result of F_SETFL
// show only 0x301f.
constexpr uint16_t kGetFlMask = 0xcfe0u;
// The bits F_SETFL may replace. They are the reported 0x301f without the lowest two, so those two
// can be read back but not changed after the open.
constexpr uint16_t kSetFlBits = 0x301cu;
// An open with one of these bits is refused with VFS_EROFS on a mount whose word has
// VFS_NODE_RDONLY.
constexpr uint32_t kWriteish = VFS_O_WRONLY | VFS_O_CREAT | VFS_O_TRUNC;

// Size record in front of every heap block (vfs_realloc copies by it).
struct block_head {
  // Bytes the caller asked for, without this header.
  uint32_t size;
  uint32_t magic;
};

// A task waiting for the process record's owner lock (on its own stack).
struct proc_waiter {
  proc_waiter* next;
  ID task;
  vfs_proc* proc;
};

// 0 until vfs_init succeeds; while it is 0, vfs_lock fails and so do the calls that depend on it.
ID g_sem;                     // the layer's lock
// Nodes are appended at the tail and stay linked; dropping references does not unlink or free
// them.
vfs_node* g_nodes;            // the node list
uint32_t g_node_generation;   // bumped by every registration
vfs_proc g_proc;              // the process record
// Guarded by loc_cpu, not by g_sem. The entries live on the waiting tasks' stacks, so each must be
// unlinked before its task returns from vfs_proc_lock.
proc_waiter* g_waiters;       // owner-lock waiters, in arrival order
int g_errno[TMAX_TSKID + 1];  // per task; [0] handlers and the idle state

// errno := value; returns the failure result -1.
int fail(int value);
// The calling task's id, 0 outside task context.
ID self_id();
// Node whose name is the len characters at name, referenced; under the lock.
vfs_node* find_node_(const char* name, size_t len);
// Builds the absolute form of path in buf (256 bytes): 0 or an errno value.
int absolute_path(const char* path, char* buf);
// Normalises the absolute path in buf in place and finds its mount node.
int resolve(char* buf, vfs_node** out);
// Takes a reference on the file of descriptor fd: 0 or 109.
int take_fd(int fd, vfs_file** out);
// Releases one reference; the last one closes the file in its driver.
int file_put(vfs_file* f);
// The lowest free slot at or above from, reserved: the slot or -1.
int reserve_slot_(int from);
// Sends req to the driver of an open file (after the 106 check).
int file_request(vfs_file* f, vfs_request* req);
// Status of an open file.
int file_stat(vfs_file* f, vfs_status* st);
// Looks path up and sends one path request (code and fill of the union).
template <typename Fill>
int path_request(const char* path, uint32_t code, Fill fill);

int fail(int value) {
  VFS_ERRNO = value;
  return -1;
}

ID self_id() {
  ID id = 0;
  // Handlers have no task id, and a failed get_tid counts the same. The owner lock refuses id 0,
  // because owner 0 means free.
  if (sns_ctx() || get_tid(&id) != E_OK) return 0;
  return id;
}

// The caller holds the layer's lock and later gives the reference back. With len 0 only a node
// with an empty name matches, which is what mounting "/" creates.
vfs_node* find_node_(const char* name, size_t len) {
  for (vfs_node* n = g_nodes; n; n = n->next) {
    // The terminator test rejects longer names: looking up "rom" must not find "rom2".
    if (strncmp(n->name, name, len) == 0 && n->name[len] == '\0') {
      ++n->refs;
      return n;
    }
  }
  return nullptr;
}

// buf must hold VFS_PATH_MAX + 1 bytes; each length check leaves room for the terminator. A
// relative path is joined to the current directory with one slash: cwd "/a" and path "b" need 2 +
// 1 + 1 = 4 characters and give "/a/b". No dots are interpreted here; that is left to resolve.
int absolute_path(const char* path, char* buf) {
  const size_t n = strlen(path);
  if (path[0] == '/') {
    if (n > VFS_PATH_MAX) return VFS_ENAMETOOLONG;
    memcpy(buf, path, n + 1);
    return 0;
  }
  (void)vfs_proc_lock(&g_proc);
  // cwd is read and copied under the owner lock, so it cannot be replaced by another lock holder
  // between strlen and memcpy.
  const char* cwd = g_proc.cwd;
  const size_t c = cwd ? strlen(cwd) : 0;
  // An unset, empty or "/" directory is handled apart, so that the join does not produce "//name".
  const bool root = c == 0 || (c == 1 && cwd[0] == '/');
  int er = 0;
  if (root) {
    if (n + 1 > VFS_PATH_MAX) {
      er = VFS_ENAMETOOLONG;
    } else {
      buf[0] = '/';
      memcpy(buf + 1, path, n + 1);
    }
  } else if (c + 1 + n > VFS_PATH_MAX) {
    er = VFS_ENAMETOOLONG;
  } else {
    memcpy(buf, cwd, c);
    buf[c] = '/';
    memcpy(buf + c + 1, path, n + 1);
  }
  (void)vfs_proc_unlock(&g_proc);
  return er;
}

// On success *out carries a reference the caller must put; on failure none is left. Each pass
// works on a shorter string than the one before, so the restarts come to an end.
int resolve(char* buf, vfs_node** out) {
  for (;;) {
    // Trailing "/" go, and every "." or "/" right after the leading "/".
    size_t len = strlen(buf);
    while (len > 1 && buf[len - 1] == '/') buf[--len] = '\0';
    // This also drops ".." at the top, so nothing climbs above the root: "/../rom/a" becomes
    // "/rom/a".
    size_t r = 1;
    while (buf[r] == '.' || buf[r] == '/') ++r;
    memmove(buf + 1, buf + r, len - r + 1);

    // The first component names the mount node.
    char* const mount = buf + 1;
    char* const mount_end = mount + strcspn(mount, "/");
    const size_t mlen = static_cast<size_t>(mount_end - mount);
    // Only a mount name followed by more path is measured. An overlong name standing alone matches
    // no node, since vfs_mount_add limits the names, and ends as VFS_ENOENT.
    if (*mount_end == '/' && mlen > VFS_NAME_MAX) return VFS_ENAMETOOLONG;
    if (vfs_lock() != 0) return VFS_ENXIO;
    vfs_node* node = find_node_(mount, mlen);
    vfs_unlock();
    if (!node) return VFS_ENOENT;

    // The rest, in place: the output never runs ahead of the input.
    char* w = mount_end;
    // w writes and p reads. "/rom/a/../b" first writes "/a", then ".." moves w back to the slash
    // before "a", and "/b" is written over it, giving "/rom/b".
    const char* p = mount_end;
    bool restart = false;
    while (*p) {
      while (*p == '/') ++p;
      if (!*p) break;
      const char* comp = p;
      while (*p && *p != '/') ++p;
      const size_t clen = static_cast<size_t>(p - comp);
      if (clen > VFS_NAME_MAX) {
        vfs_node_put(node);
        return VFS_ENAMETOOLONG;
      }
      if (clen == 1 && comp[0] == '.') continue;
      if (clen == 2 && comp[0] == '.' && comp[1] == '.') {
        // w beyond mount_end means a component has been written that ".." can remove; the backward
        // scan then stops at that component's own slash, at the latest at mount_end.
        if (w > mount_end) {
          while (*--w != '/') {
          }
          continue;
        }
        // Climbs above the mount node: start again on what remains.
        vfs_node_put(node);
        // p stands just after the "..": for "/rom/../ram/x" it points at "/ram/x", the buffer
        // becomes "//ram/x", and the next pass strips the extra slash and looks up "ram".
        memmove(buf + 1, p, strlen(p) + 1);
        restart = true;
        break;
      }
      *w++ = '/';
      // memmove, because source and target may overlap once an earlier component has been dropped.
      memmove(w, comp, clen);
      w += clen;
    }
    if (restart) continue;
    *w = '\0';
    *out = node;
    return 0;
  }
}

// The added reference keeps the file alive if another task closes the descriptor meanwhile. Every
// successful call needs a matching file_put.
int take_fd(int fd, vfs_file** out) {
  if (fd < 0 || fd >= VFS_FD_MAX || vfs_lock() != 0) return VFS_EBADF;
  vfs_file* f = g_proc.fd[fd].file;
  if (f) ++f->refs;
  vfs_unlock();
  if (!f) return VFS_EBADF;
  *out = f;
  return 0;
}

int file_put(vfs_file* f) {
  (void)vfs_lock();
  const bool last = --f->refs == 0;
  // The driver is detached under the lock but called after it is released: vfs_node_put below
  // takes the same semaphore, which does not nest.
  vfs_node* drv = last ? f->driver : nullptr;
  if (last) f->driver = nullptr;
  vfs_unlock();
  if (!last) return 0;
  int er = 0;
  if (drv) {
    vfs_request req{};
    req.code = VFS_REQ_CLOSE;
    req.word = f->word;
    req.u.close.handle = f->handle;
    req.u.close.flags = f->flags;
    er = drv->request(&req);
    vfs_node_put(drv);
  }
  // The file is freed even if the driver reports a close error; the caller gets the error but has
  // nothing left to close again.
  vfs_free(f);
  return er;
}

// The caller holds the layer's lock. The reserved mark keeps the slot from other callers while
// vfs_open runs the driver without the lock. With from equal to VFS_FD_MAX the loop does not run
// and the result is -1.
int reserve_slot_(int from) {
  for (int i = from; i < VFS_FD_MAX; ++i) {
    vfs_fd_slot& s = g_proc.fd[i];
    if (!s.file && !s.reserved) {
      s.reserved = 1;
      return i;
    }
  }
  return -1;
}

// The caller must hold a reference on f. The file's own copy of the word, taken at open, goes into
// the request, and the driver's errno value comes back unchanged.
int file_request(vfs_file* f, vfs_request* req) {
  vfs_node* drv = f->driver;
  if (!drv || drv->refs == 0) return VFS_ENXIO;
  req->word = f->word;
  return drv->request(req);
}

int file_stat(vfs_file* f, vfs_status* st) {
  // Fields the driver leaves alone read as 0.
  memset(st, 0, sizeof *st);
  vfs_request req{};
  req.code = VFS_REQ_FSTAT;
  req.u.fstat.handle = f->handle;
  req.u.fstat.st = st;
  return file_request(f, &req);
}

// fill stores the normalised path in the union member that belongs to code. The string is freed
// right after the request, so a driver that needs it longer must copy it.
template <typename Fill>
int path_request(const char* path, uint32_t code, Fill fill) {
  char* norm = nullptr;
  vfs_node* node = vfs_lookup(path, &norm);
  // vfs_lookup has already set errno.
  if (!node) return -1;
  vfs_request req{};
  req.code = code;
  req.word = node->word;
  fill(req, norm);
  const int er = node->driver->request(&req);
  vfs_node_put(node);
  vfs_free(norm);
  return er ? fail(er) : 0;
}

}  // namespace

extern "C" {

int* __rt_errno_addr(void) {
  const ID id = self_id();
  // An id outside 1..TMAX_TSKID shares slot 0, so the index stays inside the array.
  return &g_errno[id > 0 && id <= TMAX_TSKID ? id : 0];
}

// Must run before the other calls. It clears the node list and the process record without freeing
// what they pointed to, so it belongs at start-up only.
int vfs_init(void) {
  // One permit, initially available, with waiting tasks served in arrival order.
  const T_CSEM csem = {TA_TFIFO, 1, 1};
  const ER_ID sem = acre_sem(&csem);
  g_sem = sem > 0 ? sem : 0;
  g_nodes = nullptr;
  g_node_generation = 0;
  g_waiters = nullptr;
  memset(&g_proc, 0, sizeof g_proc);
  return g_sem ? 0 : -1;
}

// The lock does not nest: a task that takes it twice waits for itself. Helpers whose names end in
// an underscore therefore expect it to be held already, and vfs_node_put must be called without
// it.
int vfs_lock(void) { return g_sem && wai_sem(g_sem) == E_OK ? 0 : -1; }
void vfs_unlock(void) {
  if (g_sem) sig_sem(g_sem);
}

// path is a slash and a single component, such as "/rom", or just "/" for an empty name. The node
// is completed before it is linked, so a lookup cannot see it half filled.
vfs_node* vfs_mount_add(const char* path, uint32_t cookie, vfs_request_fn handler) {
  if (!path || !*path || !handler) return fail(VFS_EINVAL), nullptr;
  if (path[0] != '/') return fail(VFS_EPERM), nullptr;
  const char* name = path + 1;
  const size_t len = strlen(name);
  if (len > VFS_NAME_MAX) return fail(VFS_ENAMETOOLONG), nullptr;
  if (strchr(name, '/')) return fail(VFS_EPERM), nullptr;
  // Order 3 gives 16 << 3 = 128 zeroed bytes, which the assertion below compares with the node's
  // size.
  vfs_node* node = static_cast<vfs_node*>(vfs_zalloc(3));
  static_assert(sizeof(vfs_node) <= (16u << 3));
  if (!node) return fail(VFS_ENOMEM), nullptr;
  // A mount node is its own driver; requests for its paths and files go through this pointer.
  node->driver = node;
  node->refs = 1;  // the list's own
  node->word = cookie;
  node->request = handler;
  memcpy(node->name, name, len + 1);
  if (vfs_lock() != 0) {
    vfs_free(node);
    return fail(VFS_ENXIO), nullptr;
  }
  vfs_node* dup = find_node_(name, len);
  if (dup) {
    // Undoes the reference find_node_ added. It is done directly because vfs_node_put would wait
    // for the lock held here.
    --dup->refs;
  } else {
    vfs_node** tail = &g_nodes;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    ++g_node_generation;
  }
  vfs_unlock();
  if (dup) {
    vfs_free(node);
    return fail(VFS_EEXIST), nullptr;
  }
  return node;
}

void vfs_node_set_tty(vfs_node* node, vfs_tty_fn tty) {
  // Without this callback vfs_isatty answers 0 for files of the node.
  if (node) node->tty = tty;
}

// The caller must put the returned node and, if it passed norm, release the string with vfs_free.
// On failure *norm is null, so cleanup code may free it regardless.
vfs_node* vfs_lookup(const char* path, char** norm) {
  if (norm) *norm = nullptr;
  if (!path || !*path) return fail(VFS_ENOENT), nullptr;
  char* buf = static_cast<char*>(vfs_alloc(VFS_PATH_MAX + 1));
  if (!buf) return fail(VFS_ENOMEM), nullptr;
  vfs_node* node = nullptr;
  int er = absolute_path(path, buf);
  if (!er) er = resolve(buf, &node);
  if (er) {
    vfs_free(buf);
    return fail(er), nullptr;
  }
  if (norm) {
    *norm = buf;
  } else {
    vfs_free(buf);
  }
  return node;
}

void vfs_node_put(vfs_node* node) {
  if (!node || vfs_lock() != 0) return;
  if (node->refs) --node->refs;
  vfs_unlock();
}

int vfs_open(const char* path, int flags, uint32_t mode) {
  char* norm = nullptr;
  vfs_node* node = vfs_lookup(path, &norm);
  if (!node) return -1;
  const uint32_t fl = static_cast<uint32_t>(flags);
  int er = 0;
  int fd = -1;
  vfs_file* f = nullptr;
  if ((fl & kWriteish) && (node->word & VFS_NODE_RDONLY)) {
    er = VFS_EROFS;
  } else if (!(fl & VFS_O_RDWR)) {
    er = VFS_EINVAL;
  } else if (vfs_lock() != 0) {
    er = VFS_ENXIO;
  } else {
    // The slot comes before the driver's open, so a full table yields VFS_EMFILE without the
    // driver having created or truncated anything.
    fd = reserve_slot_(0);
    vfs_unlock();
    if (fd < 0) er = VFS_EMFILE;
  }
  if (!er) {
    f = static_cast<vfs_file*>(vfs_alloc(sizeof(vfs_file)));
    if (!f) er = VFS_ENOMEM;
  }
  if (!er) {
    memset(f, 0, sizeof *f);
    f->flags = static_cast<uint16_t>(fl & ~static_cast<uint32_t>(kObjFlagsDropped));
    f->refs = 1;
    f->word = node->word;
    f->driver = node->driver;
    (void)vfs_lock();
    // The open file holds its own reference on the driver until file_put closes it; the one from
    // vfs_lookup ends with this function.
    ++f->driver->refs;
    const uint32_t umask = g_proc.umask;
    vfs_unlock();
    vfs_request req{};
    req.code = VFS_REQ_OPEN;
    req.word = f->word;
    req.u.open.path = norm;
    // The driver sees the full flags, including the create and truncate bits that f->flags has
    // dropped.
    req.u.open.flags = fl;
    // Type bits from the caller are replaced by "regular file": mode 0666 with umask 022 passes
    // 0644 plus VFS_S_IFREG.
    req.u.open.mode = (fl & VFS_O_CREAT) ? ((mode & ~umask & ~VFS_S_IFMT) | VFS_S_IFREG) : 0;
    req.u.open.handle = &f->handle;
    er = f->driver->request(&req);
    if (er) {
      // file_put is avoided here: it would send a close request for a file the driver never
      // opened.
      vfs_node_put(f->driver);
      vfs_free(f);
      f = nullptr;
    }
  }
  if (fd >= 0) {
    (void)vfs_lock();
    vfs_fd_slot& s = g_proc.fd[fd];
    const bool still = s.reserved != 0;
    // Cleared on failure too, otherwise the slot would be lost for later opens.
    s.reserved = 0;
    if (f && still) {
      s.file = f;
      s.cloexec = 0;
    }
    vfs_unlock();
    if (f && !still) {
      (void)file_put(f);  // the slot was taken from us: do not hand out a dead descriptor
      er = VFS_EBADF;
    }
  }
  vfs_node_put(node);
  vfs_free(norm);
  return er ? fail(er) : fd;
}

int vfs_creat(const char* path, uint32_t mode) {
  return vfs_open(path, static_cast<int>(VFS_O_WRONLY | VFS_O_CREAT | VFS_O_TRUNC), mode);
}

}  // extern "C"

namespace {

// Read or write: the checks in order, then the request.
int transfer(int fd, uint32_t code, void* buf, int32_t count) {
  vfs_file* f = nullptr;
  int er = take_fd(fd, &f);
  if (er) return fail(er);
  int32_t n = count;
  const uint16_t dir = code == VFS_REQ_READ ? VFS_O_RDONLY : VFS_O_WRONLY;
  if (!f->driver || f->driver->refs == 0) {
    er = VFS_ENXIO;
  } else if (!(f->flags & dir)) {
    er = VFS_EACCES;
  } else if (count < 0) {
    er = VFS_EINVAL;
  } else {
    vfs_request req{};
    req.code = code;
    req.u.io.handle = f->handle;
    req.u.io.flags = f->flags;
    req.u.io.buf = buf;
    req.u.io.count = &n;
    req.u.io.file = f;
    req.u.io.file2 = f;
    er = file_request(f, &req);
  }
  (void)file_put(f);
  return er ? fail(er) : n;
}

}  // namespace

extern "C" {

int vfs_read(int fd, void* buf, int32_t count) { return transfer(fd, VFS_REQ_READ, buf, count); }

int vfs_write(int fd, const void* buf, int32_t count) {
  return transfer(fd, VFS_REQ_WRITE, const_cast<void*>(buf), count);
}

// The status is fetched first because it supplies both the file type, for refusing FIFOs, and the
// size, for whence 2.
int32_t vfs_lseek(int fd, int32_t offset, int whence) {
  vfs_file* f = nullptr;
  int er = take_fd(fd, &f);
  if (er) return fail(er);
  vfs_status st;
  er = file_stat(f, &st);
  // An unknown whence leaves -1 in place and so ends in VFS_EINVAL, like a negative target.
  int64_t pos = -1;
  if (!er && (st.mode & VFS_S_IFMT) == VFS_S_IFIFO) er = VFS_ESPIPE;
  if (!er) {
    switch (whence) {
      case 0: pos = offset; break;
      case 1:
        (void)vfs_lock();
        // The sum is made in 64 bits: position 2147483640 plus 100 gives 2147483740, which is
        // above INT32_MAX and is refused with f->pos unchanged, instead of wrapping.
        pos = static_cast<int64_t>(f->pos) + offset;
        if (pos >= 0 && pos <= INT32_MAX) f->pos = static_cast<int32_t>(pos);
        vfs_unlock();
        break;
      // Relative to the end: size 100 with offset -10 gives 90.
      case 2: pos = static_cast<int64_t>(st.size) + offset; break;
      default: break;
    }
    // A position that does not fit the 32-bit position is refused too.
    if (pos < 0 || pos > INT32_MAX) er = VFS_EINVAL;
  }
  if (!er) {
    f->pos = static_cast<int32_t>(pos);
    vfs_request req{};
    req.code = VFS_REQ_SEEK;
    req.u.seek.handle = f->handle;
    req.u.seek.file = f;
    (void)file_request(f, &req);
  }
  (void)file_put(f);
  return er ? fail(er) : static_cast<int32_t>(pos);
}

int vfs_fstat(int fd, vfs_status* st) {
  vfs_file* f = nullptr;
  int er = take_fd(fd, &f);
  if (er) return fail(er);
  er = st ? file_stat(f, st) : VFS_EINVAL;
  (void)file_put(f);
  return er ? fail(er) : 0;
}

// Failures give 0, not -1, with errno set. The driver's callback is asked only for character
// devices.
int vfs_isatty(int fd) {
  vfs_file* f = nullptr;
  int er = take_fd(fd, &f);
  if (er) return fail(er), 0;
  vfs_status st;
  er = file_stat(f, &st);
  int tty = 0;
  if (!er && (st.mode & VFS_S_IFMT) == VFS_S_IFCHR && f->driver && f->driver->tty) {
    tty = f->driver->tty(f->handle) ? 1 : 0;
  }
  (void)file_put(f);
  if (er) fail(er);
  return tty;
}

int vfs_fcntl(int fd, int cmd, int32_t arg) {
  vfs_file* f = nullptr;
  int er = take_fd(fd, &f);
  if (er) return fail(er);
  int result = 0;
  switch (cmd) {
    case VFS_F_DUPFD:
      // VFS_FD_MAX itself passes this test but finds no slot, so it gives VFS_EMFILE, while larger
      // values give VFS_EINVAL.
      if (arg < 0 || arg > VFS_FD_MAX) {
        er = VFS_EINVAL;
        break;
      }
      (void)vfs_lock();
      result = reserve_slot_(arg);
      if (result >= 0) {
        vfs_fd_slot& s = g_proc.fd[result];
        s.reserved = 0;
        s.file = f;
        s.cloexec = 0;
        // This reference belongs to the new slot; the one from take_fd is put at the end. Both
        // descriptors share one file object, hence its position and flags, but each has its own
        // close-on-exec mark.
        ++f->refs;
      }
      vfs_unlock();
      if (result < 0) er = VFS_EMFILE;
      break;
    case VFS_F_GETFD:
      (void)vfs_lock();
      result = g_proc.fd[fd].cloexec;
      vfs_unlock();
      break;
    case VFS_F_SETFD:
      (void)vfs_lock();
      // Between take_fd and this lock another task may have closed fd and a new open reused it;
      // the mark must not land on that other file.
      if (g_proc.fd[fd].file == f) {
        result = g_proc.fd[fd].cloexec;
        g_proc.fd[fd].cloexec = static_cast<uint8_t>(arg & 1);
      } else {
        er = VFS_EBADF;
      }
      vfs_unlock();
      break;
    case VFS_F_GETFL: result = f->flags & ~kGetFlMask; break;
    case VFS_F_SETFL:
      (void)vfs_lock();
      result = f->flags & ~kGetFlMask;
      // Bits outside the mask are ignored: flags 0x2001 with arg 0x1002 become 0x1001, and the
      // result is the old 0x2001.
      f->flags = static_cast<uint16_t>((f->flags & ~kSetFlBits) | (static_cast<uint32_t>(arg) & kSetFlBits));
      vfs_unlock();
      break;
    // These commands are accepted and have no effect.
    case 5:
    case 6:
    case 7: result = 0; break;
    default: er = VFS_EINVAL; break;
  }
  (void)file_put(f);
  return er ? fail(er) : result;
}

int vfs_dup(int fd) { return vfs_fcntl(fd, VFS_F_DUPFD, 0); }

// Two references are in play, the slot's and the one taken here. The driver's close runs only when
// the last one goes, so closing one of two duplicated descriptors returns 0 and leaves the file
// open.
int vfs_close(int fd) {
  vfs_file* f = nullptr;
  int er = take_fd(fd, &f);
  if (er) return fail(er);
  (void)vfs_lock();
  vfs_fd_slot& s = g_proc.fd[fd];
  const bool mine = s.file == f;
  if (mine) {
    s.file = nullptr;
    s.cloexec = 0;
    ++g_proc.generation;
  }
  vfs_unlock();
  (void)file_put(f);
  // The slot's reference only when this call freed the slot: a close that
  // lost the race to another close must not drop a reference twice.
  er = mine ? file_put(f) : VFS_EBADF;
  return er ? fail(er) : 0;
}

int vfs_remove(const char* path) {
  return path_request(path, VFS_REQ_REMOVE, [](vfs_request& r, const char* norm) { r.u.path.path = norm; });
}

int vfs_rmdir(const char* path) {
  return path_request(path, VFS_REQ_RMDIR, [](vfs_request& r, const char* norm) { r.u.path.path = norm; });
}

int vfs_mkdir(const char* path, uint32_t mode) {
  const uint32_t m = mode & ~g_proc.umask;
  return path_request(path, VFS_REQ_MKDIR, [m](vfs_request& r, const char* norm) {
    r.u.mkdir.path = norm;
    r.u.mkdir.mode = m;
  });
}

int vfs_stat(const char* path, vfs_status* st) {
  if (!st) return fail(VFS_EINVAL);
  memset(st, 0, sizeof *st);
  return path_request(path, VFS_REQ_STAT, [st](vfs_request& r, const char* norm) {
    r.u.stat.path = norm;
    r.u.stat.st = st;
  });
}

int vfs_rename(const char* from, const char* to) {
  char* nfrom = nullptr;
  char* nto = nullptr;
  vfs_node* a = vfs_lookup(from, &nfrom);
  if (!a) return -1;
  vfs_node* b = vfs_lookup(to, &nto);
  int er = 0;
  if (!b) {
    er = VFS_ERRNO;
  } else if (a != b) {
    er = VFS_EXDEV;  // one request cannot move a file between two drivers
  } else {
    vfs_request req{};
    req.code = VFS_REQ_RENAME;
    req.word = a->word;
    req.u.rename.from = nfrom;
    req.u.rename.to = nto;
    er = a->driver->request(&req);
  }
  vfs_node_put(a);
  // b and nto may be null here after a failed second lookup; both release calls accept that.
  vfs_node_put(b);
  vfs_free(nfrom);
  vfs_free(nto);
  return er ? fail(er) : 0;
}

// A directory stream is an ordinary read-only descriptor plus an entry buffer that the first
// vfs_readdir allocates.
vfs_dir* vfs_opendir(const char* path) {
  const int fd = vfs_open(path, VFS_O_RDONLY, 0);
  if (fd < 0) return nullptr;
  vfs_status st;
  int er = 0;
  if (vfs_fstat(fd, &st) != 0) {
    // errno is saved now, because the vfs_close below may overwrite it.
    er = VFS_ERRNO;
  } else if ((st.mode & VFS_S_IFMT) != VFS_S_IFDIR) {
    er = VFS_ENOTDIR;
  }
  vfs_dir* d = nullptr;
  if (!er) {
    (void)vfs_fcntl(fd, VFS_F_SETFD, 1);
    d = static_cast<vfs_dir*>(vfs_alloc(sizeof(vfs_dir)));
    if (!d) er = VFS_ENOMEM;
  }
  if (er) {
    (void)vfs_close(fd);
    return fail(er), nullptr;
  }
  memset(d, 0, sizeof *d);
  d->fd = fd;
  return d;
}

// The returned entry is the stream's single buffer: the next call overwrites it and vfs_closedir
// frees it. Null means either the end, with errno left alone, or a failure, with errno set; a
// caller that must tell them apart clears errno first.
vfs_dirent* vfs_readdir(vfs_dir* dir) {
  if (!dir) return fail(VFS_EBADF), nullptr;
  if (!dir->entry) {
    dir->entry = static_cast<vfs_dirent*>(vfs_alloc(sizeof(vfs_dirent)));
    if (!dir->entry) return fail(VFS_ENOMEM), nullptr;
  }
  vfs_file* f = nullptr;
  int er = take_fd(dir->fd, &f);
  if (er) return fail(er), nullptr;
  memset(dir->entry, 0, sizeof *dir->entry);
  int32_t n = VFS_DIRENT_SIZE;
  vfs_request req{};
  req.code = VFS_REQ_READDIR;
  req.u.io.handle = f->handle;
  req.u.io.flags = f->flags;
  req.u.io.buf = dir->entry;
  req.u.io.count = &n;
  req.u.io.file = f;
  req.u.io.file2 = f;
  er = file_request(f, &req);
  (void)file_put(f);
  if (er) return fail(er), nullptr;
  // A driver signals the end of the directory by setting the count to 0.
  return n != 0 ? dir->entry : nullptr;
}

int vfs_rewinddir(vfs_dir* dir) {
  if (!dir) return fail(VFS_EBADF);
  return vfs_lseek(dir->fd, 0, 0) < 0 ? -1 : 0;
}

int vfs_closedir(vfs_dir* dir) {
  if (!dir) return fail(VFS_EBADF);
  // The result is kept while both blocks are freed, so the stream is gone even when the close
  // fails.
  const int r = vfs_close(dir->fd);
  vfs_free(dir->entry);
  vfs_free(dir);
  return r;
}

vfs_proc* vfs_proc_record(void) { return &g_proc; }

// Fails outside task context. Ownership is not counted: the owner may lock again and succeeds at
// once, but its first unlock gives the record up.
int vfs_proc_lock(vfs_proc* proc) {
  const ID self = self_id();
  if (!proc || self == 0) return -1;
  for (;;) {
    proc_waiter w{nullptr, self, proc};
    // The test and the queueing happen with the CPU locked, so a release cannot slip in between
    // and miss this task. A wake-up that arrives before slp_tsk is queued by the kernel and ends
    // the sleep at once.
    loc_cpu();
    if (proc->owner == 0 || proc->owner == self) {
      proc->owner = self;
      unl_cpu();
      return 0;
    }
    proc_waiter** tail = &g_waiters;
    while (*tail) tail = &(*tail)->next;
    *tail = &w;
    unl_cpu();
    (void)slp_tsk();
    // Woken by a release (which dequeued us) or by someone else: either
    // way the entry must be gone before it leaves this stack frame.
    loc_cpu();
    // After removal the loop tests the owner again: a release frees the record without handing it
    // over, so another task may have taken it first, and this one then queues at the tail.
    for (proc_waiter** pp = &g_waiters; *pp; pp = &(*pp)->next) {
      if (*pp == &w) {
        *pp = w.next;
        break;
      }
    }
    unl_cpu();
  }
}

int vfs_proc_unlock(vfs_proc* proc) {
  const ID self = self_id();
  if (!proc || self == 0) return -1;
  loc_cpu();
  if (proc->owner != self) {
    unl_cpu();
    return -1;
  }
  proc->owner = 0;
  ID wake = 0;
  for (proc_waiter** pp = &g_waiters; *pp; pp = &(*pp)->next) {
    if ((*pp)->proc == proc) {
      // The id is copied while the CPU is locked, because the entry is on the waiter's stack and
      // may vanish afterwards. wup_tsk is called only after unl_cpu, as it is not allowed in the
      // CPU-locked state.
      wake = (*pp)->task;
      *pp = (*pp)->next;
      break;
    }
  }
  unl_cpu();
  if (wake) (void)wup_tsk(wake);
  return 0;
}

// Does not wait: pget_mpl polls, and an exhausted pool gives null. Errno is left to the caller.
void* vfs_alloc(uint32_t size) {
  // Keeps the sum with the header from wrapping to a small block.
  if (size > UINT32_MAX - sizeof(block_head)) return nullptr;
  VP blk = nullptr;
  if (pget_mpl(kHeapPool, static_cast<UINT>(size + sizeof(block_head)), &blk) != E_OK || !blk) return nullptr;
  block_head* h = static_cast<block_head*>(blk);
  h->size = size;
  h->magic = kBlockMagic;
  // The caller's memory starts just behind the header; vfs_free and vfs_realloc step back by one
  // header to find it.
  return h + 1;
}

void* vfs_zalloc(unsigned order) {
  // The largest block is 16 << 20 bytes, 16 MiB.
  if (order > 20) return nullptr;
  const uint32_t size = 16u << order;
  void* p = vfs_alloc(size);
  if (p) memset(p, 0, size);
  return p;
}

// Takes only pointers from this allocator, or null, which does nothing and returns 0.
int vfs_free(void* block) {
  if (!block) return 0;
  block_head* h = static_cast<block_head*>(block) - 1;
  h->magic = 0;
  return rel_mpl(kHeapPool, h);
}

// A non-null block with a non-zero size is moved even when it shrinks, so old pointers become
// invalid. If no memory is left, null is returned and the old block remains valid and still
// belongs to the caller.
void* vfs_realloc(void* block, uint32_t size) {
  if (!block) return vfs_alloc(size);
  if (size == 0) {
    vfs_free(block);
    return nullptr;
  }
  void* p = vfs_alloc(size);
  if (!p) return nullptr;
  const uint32_t old = (static_cast<block_head*>(block) - 1)->size;
  // Copies the smaller of the two sizes: going from 100 to 40 bytes copies 40, and from 40 to 100
  // leaves the last 60 uninitialised.
  memcpy(p, block, old < size ? old : size);
  vfs_free(block);
  return p;
}

// These wrappers give the C library functions C-linkage names of this layer. They add no checks:
// pointers must be valid, and targets large enough.
size_t vfs_strlen(const char* s) { return strlen(s); }
char* vfs_strcpy(char* dst, const char* src) { return strcpy(dst, src); }
char* vfs_strcat(char* dst, const char* src) { return strcat(dst, src); }
int vfs_strcmp(const char* a, const char* b) { return strcmp(a, b); }
char* vfs_strchr(const char* s, int c) { return const_cast<char*>(strchr(s, c)); }
void* vfs_memset(void* dst, int c, size_t n) { return memset(dst, c, n); }
void* vfs_memcpy(void* dst, const void* src, size_t n) { return memcpy(dst, src, n); }

}  // extern "C"
