// The console (see console.h): the console set-up of init_task, the
// console devices and the standard streams.
#include "src/init/console.h"

#include <string.h>

#include "src/comsvc/agent/agent_port.h"
#include "src/comsvc/agent/agent_vtty.h"
#include "src/comsvc/agent/hostfs.h"
#include "src/base/printk.h"
#include "src/fio/fs/vfs.h"
#include "src/init/devfs.h"
#include "src/base/osal.h"
#include "src/drivers/sys_timer.h"

namespace {

// ---- "/dev/vtty" ----

// A task's line being collected.
struct vtty_line {
  vtty_line* next;
  int16_t task;
  uint16_t len;
  char buf[VTTY_LINE_BUF];
};

vtty_line* g_lines;  // under g_line_sem
ID g_line_sem;

// The calling task's line context, made on its first write; NULL: no memory.
vtty_line* line_of(int16_t task);
// Sends the collected line through the channel and empties it: 0 or 106.
int send_line(vtty_line* line);
int vtty_write(const char* data, int32_t* len);
int vtty_read(void* buf, int32_t* len);
int vtty_handler(dev_request* req);

vtty_line* line_of(int16_t task) {
  if (g_line_sem <= 0 || wai_sem(g_line_sem) != E_OK) return nullptr;
  vtty_line* l = g_lines;
  while (l && l->task != task) l = l->next;
  if (!l) {
    l = static_cast<vtty_line*>(vfs_alloc(sizeof(vtty_line)));
    if (l) {
      memset(l, 0, sizeof *l);
      l->task = task;
      l->next = g_lines;
      g_lines = l;
    }
  }
  sig_sem(g_line_sem);
  return l;
}

int send_line(vtty_line* line) {
  uint8_t msg[AGENT_MSG_HEADER + VTTY_LINE_BUF];
  int32_t count = line->len;
  vtty_request req = {VTTY_OP_WRITE, line->task, &count, line->buf};
  const int r = vtty_io(&req, msg);
  line->len = 0;
  return (r & 3) == 3 ? 0 : VFS_ENXIO;
}

int vtty_write(const char* data, int32_t* len) {
  vtty_line* line = line_of(osal_get_tid());
  if (!line) return VFS_ENOMEM;
  for (int32_t i = 0; i < *len; ++i) {
    const char c = data[i];
    line->buf[line->len++] = c;
    if (line->len >= VTTY_LINE_MAX || c == '\r' || c == '\n') {
      const int er = send_line(line);
      if (er) return er;
    }
  }
  return 0;
}

int vtty_read(void* buf, int32_t* len) {
  uint8_t msg[AGENT_MSG_HEADER];
  int32_t count = *len > VTTY_READ_MAX ? VTTY_READ_MAX : *len;
  vtty_request req = {VTTY_OP_READ, osal_get_tid(), &count, buf};
  const int r = vtty_io(&req, msg);
  if ((r & 3) != 3) return r == VTTY_NOT_CONNECTED ? VFS_ENXIO : VFS_EIO;
  *len = count;
  return 0;
}

int vtty_handler(dev_request* req) {
  switch (req->op) {
    case DEV_OP_OPEN:
    case DEV_OP_CLOSE:
    case DEV_OP_IOCTL: return 0;
    case DEV_OP_WRITE: return vtty_write(static_cast<const char*>(req->u.io.buf), req->u.io.len);
    case DEV_OP_READ: return vtty_read(req->u.io.buf, req->u.io.len);
    default: return VFS_ENOTSUP;
  }
}

// ---- "/dev/srl0" and "/dev/srl1" ----

struct srl_channel {
  uint32_t config;  // the channel's configuration word (none in this system)
  bool open;
};
srl_channel g_srl[2];

// The serial channel functions: empty in this system, they report 0.
uint32_t srl_chan_setup(int, uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t srl_chan_read(int, void*, uint32_t) { return 0; }
uint32_t srl_chan_write(int, const void*, uint32_t) { return 0; }

int srl_request(int ch, dev_request* req) {
  srl_channel& c = g_srl[ch];
  switch (req->op) {
    case DEV_OP_OPEN:
      if (!c.open) {
        (void)srl_chan_setup(ch, SRL_BAUD, SRL_PARAM, c.config);
        c.open = true;
      }
      return 0;
    case DEV_OP_CLOSE:
      if (!c.open) return VFS_EBADF;
      if (req->u.oc.count == 0) c.open = false;
      return 0;
    case DEV_OP_READ:
    case DEV_OP_WRITE: {
      const uint32_t n = static_cast<uint32_t>(*req->u.io.len);
      const uint32_t done =
          req->op == DEV_OP_READ ? srl_chan_read(ch, req->u.io.buf, n) : srl_chan_write(ch, req->u.io.buf, n);
      if (done == 0) return VFS_EIO;
      *req->u.io.len = static_cast<int32_t>(done);
      return 0;
    }
    default: return VFS_ENOTSUP;
  }
}

int srl0_handler(dev_request* req) { return srl_request(0, req); }
int srl1_handler(dev_request* req) { return srl_request(1, req); }

// ---- standard streams ----

std_stream g_std[3];

// fopen mode -> descriptor-layer flags, or -1.
int mode_flags(const char* mode);
// Writes the whole buffer out: 0 or -1.
int write_all(int fd, const char* data, uint32_t n);

int mode_flags(const char* mode) {
  if (!mode) return -1;
  const bool plus = mode[1] == '+' || (mode[1] == 'b' && mode[2] == '+');
  switch (mode[0]) {
    case 'r': return static_cast<int>(plus ? VFS_O_RDWR : VFS_O_RDONLY);
    case 'w': return static_cast<int>((plus ? VFS_O_RDWR : VFS_O_WRONLY) | VFS_O_CREAT | VFS_O_TRUNC);
    case 'a': return static_cast<int>((plus ? VFS_O_RDWR : VFS_O_WRONLY) | VFS_O_CREAT | VFS_O_APPEND);
    default: return -1;
  }
}

int write_all(int fd, const char* data, uint32_t n) {
  while (n > 0) {
    const int done = vfs_write(fd, data, static_cast<int32_t>(n));
    if (done <= 0) return -1;
    data += done;
    n -= static_cast<uint32_t>(done) < n ? static_cast<uint32_t>(done) : n;
  }
  return 0;
}

// ---- the set-up steps ----

// Step 5: the device layer, stopping at its first failure.
bool device_layer_init() {
  if (vfs_init() != 0) {
    printk("console: no semaphore for the device table");
    return false;
  }
  if (dev_root_init() != 0) {
    printk("console: registering \"/\" failed (errno %d)", VFS_ERRNO);
    return false;
  }
  if (dev_list_init() != 0) {
    printk("console: registering \"/dev\" failed (errno %d)", VFS_ERRNO);
    return false;
  }
  if (dev_null_init() != 0) {
    printk("console: registering \"/dev/null\" failed (errno %d)", VFS_ERRNO);
    return false;
  }
  return true;
}

// Step 8: the standard streams on "/dev/vtty".
bool std_streams_on_vtty() {
  std_streams_init();
  bool ok = stream_reopen(&g_std[STD_IN], "/dev/vtty", "r+") == 0;
  ok = stream_reopen(&g_std[STD_OUT], "/dev/vtty", "w+") == 0 && ok;
  ok = stream_reopen(&g_std[STD_ERR], "/dev/vtty", "w+") == 0 && ok;
  ok = stream_setbuf(&g_std[STD_OUT], STD_STREAM_BUF) == 0 && ok;
  ok = stream_setbuf(&g_std[STD_ERR], STD_STREAM_BUF) == 0 && ok;
  if (!ok) printk("console: standard streams on \"/dev/vtty\" failed (errno %d)", VFS_ERRNO);
  return ok;
}

}  // namespace

extern "C" {

int init_console(void) {
  bool ok = true;
  // 1-3. The debug agent: its shared buffer, then its message ports, link
  // and tasks (the agent reaches the host debugger over the core's debug
  // communications channel).
  agent_shared_init();
  if (agent_start() != 0) {
    printk("console: debug agent set-up failed");
    ok = false;
  }
  // 4. The system timer, then the agent's handlers of exceptions 1-4 (the
  // firmware's own replace them in main_task).
  sys_timer_init();
  for (uint32_t exc = 1; exc <= 4; ++exc) {
    if (osal_def_exc(exc, agent_exc_handler) != E_OK) {
      printk("console: exception handler %u not installed", static_cast<unsigned>(exc));
      ok = false;
    }
  }
  // 5. The device layer (the later steps still run and report their own
  // failures).
  ok = device_layer_init() && ok;
  // 6. "/dev/vtty".
  if (vtty_init() != 0) {
    printk("console: registering \"/dev/vtty\" failed (errno %d)", VFS_ERRNO);
    ok = false;
  }
  // 7. The host file service.
  hostfs_reset();
  // 8. The standard streams.
  ok = std_streams_on_vtty() && ok;
  // 9. The serial devices.
  if (srl_init() != 0) {
    printk("console: registering \"/dev/srl0\" and \"/dev/srl1\" failed (errno %d)", VFS_ERRNO);
    ok = false;
  }
  // 10. The shell's early hook is an empty step and the run-time library
  // has no static initialisers in this system.
  return ok ? 0 : -1;
}

int vtty_init(void) {
  g_lines = nullptr;  // the contexts of an earlier boot are gone with the heap
  const int sem = osal_sem_create(1, 1);
  g_line_sem = sem > 0 ? sem : 0;
  if (!g_line_sem) return -1;
  return dev_register("/dev/vtty", VTTY_VALUE, vtty_handler) ? 0 : -1;
}

int srl_init(void) {
  memset(g_srl, 0, sizeof g_srl);
  const bool a = dev_register("/dev/srl0", SRL_VALUE, srl0_handler) != nullptr;
  const bool b = dev_register("/dev/srl1", SRL_VALUE, srl1_handler) != nullptr;
  return a && b ? 0 : -1;
}

void std_streams_init(void) {
  for (std_stream& s : g_std) s = std_stream{-1, 0, nullptr, 0, 0};
}

std_stream* std_stream_get(int which) { return which >= 0 && which < 3 ? &g_std[which] : nullptr; }

int stream_reopen(std_stream* s, const char* path, const char* mode) {
  if (!s) return VFS_ERRNO = VFS_EINVAL, -1;
  const int flags = mode_flags(mode);
  if (flags < 0) return VFS_ERRNO = VFS_EINVAL, -1;
  if (s->fd >= 0) {
    (void)stream_flush(s);
    (void)vfs_close(s->fd);
    s->fd = -1;
  }
  const int fd = vfs_open(path, flags, 0666);
  if (fd < 0) return -1;
  s->fd = fd;
  s->fill = 0;
  s->line_buffered = vfs_isatty(fd) ? 1 : 0;
  return 0;
}

int stream_setbuf(std_stream* s, uint32_t size) {
  if (!s) return VFS_ERRNO = VFS_EINVAL, -1;
  (void)stream_flush(s);
  char* buf = nullptr;
  if (size) {
    buf = static_cast<char*>(vfs_alloc(size));
    if (!buf) return VFS_ERRNO = VFS_ENOMEM, -1;
  }
  vfs_free(s->buf);
  s->buf = buf;
  s->size = size;
  s->fill = 0;
  return 0;
}

int stream_flush(std_stream* s) {
  if (!s || s->fd < 0) return VFS_ERRNO = VFS_EBADF, -1;
  const uint32_t n = s->fill;
  s->fill = 0;
  return n ? write_all(s->fd, s->buf, n) : 0;
}

int stream_write(std_stream* s, const void* data, uint32_t n) {
  if (!s || s->fd < 0) return VFS_ERRNO = VFS_EBADF, -1;
  const char* p = static_cast<const char*>(data);
  if (!s->buf) return write_all(s->fd, p, n) == 0 ? static_cast<int>(n) : -1;
  bool flush_line = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (s->fill == s->size && stream_flush(s) != 0) return -1;
    s->buf[s->fill++] = p[i];
    if (p[i] == '\n' && s->line_buffered) flush_line = true;
  }
  if (flush_line && stream_flush(s) != 0) return -1;
  return static_cast<int>(n);
}

int stream_puts(std_stream* s, const char* text) { return text ? stream_write(s, text, strlen(text)) : -1; }

int stream_read(std_stream* s, void* buf, uint32_t n) {
  if (!s || s->fd < 0) return VFS_ERRNO = VFS_EBADF, -1;
  if (g_std[STD_OUT].fd >= 0 && g_std[STD_OUT].fill) (void)stream_flush(&g_std[STD_OUT]);
  return vfs_read(s->fd, buf, static_cast<int32_t>(n));
}

}  // extern "C"
