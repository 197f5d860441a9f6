#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_file.h"

#include "src/fio/fs/ff.h"
#include "src/fio/fs/vfs.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/storage_dev.h"

namespace {

// The file API of the firmware for drive paths; a path that begins with
// "/" is the descriptor layer's (the devices under "/dev", the development
// host's files under "/host").
FF_FILE* ff(shell_file* f) { return reinterpret_cast<FF_FILE*>(f); }

constexpr int kPathFiles = 4;
struct path_file {
  int fd;  // -1 free
};
path_file g_path_files[kPathFiles] = {{-1}, {-1}, {-1}, {-1}};

path_file* as_path_file(shell_file* f) {
  for (path_file& p : g_path_files)
    if (reinterpret_cast<shell_file*>(&p) == f) return &p;
  return nullptr;
}

shell_file* path_open(const char* path, const char* mode) {
  uint32_t flags = VFS_O_RDONLY;
  if (mode[0] == 'w') flags = VFS_O_WRONLY | VFS_O_CREAT | VFS_O_TRUNC;
  if (mode[0] == 'a') flags = VFS_O_WRONLY | VFS_O_CREAT | VFS_O_APPEND;
  for (path_file& p : g_path_files) {
    if (p.fd >= 0) continue;
    const int fd = vfs_open(path, static_cast<int>(flags), 0644);
    if (fd < 0) return nullptr;
    p.fd = fd;
    return reinterpret_cast<shell_file*>(&p);
  }
  return nullptr;
}

shell_file* api_open(const char* path, const char* mode) {
  if (path[0] == '/') return path_open(path, mode);
  return reinterpret_cast<shell_file*>(ff_fopen(path, mode));
}
int api_close(shell_file* f) {
  if (path_file* p = as_path_file(f)) {
    const int r = vfs_close(p->fd);
    p->fd = -1;
    return r;
  }
  return ff_fclose(ff(f));
}
int api_read(shell_file* f, void* buf, int n) {
  if (path_file* p = as_path_file(f)) return vfs_read(p->fd, buf, n);
  return static_cast<int>(ff_fread(buf, 1, static_cast<uint32_t>(n), ff(f)));
}
int api_write(shell_file* f, const void* buf, int n) {
  if (path_file* p = as_path_file(f)) return vfs_write(p->fd, buf, n);
  return static_cast<int>(ff_fwrite(buf, 1, static_cast<uint32_t>(n), ff(f)));
}
int api_stat(const char* path, uint32_t* size) {
  if (path[0] == '/') {
    vfs_status st{};
    if (vfs_stat(path, &st) != 0) return -1;
    *size = st.size;
    return 0;
  }
  FF_STAT st{};
  const int r = ff_fstat(path, &st);
  if (r < 0) return r;
  // Sizes beyond 32 bits cannot be loaded by the shell.
  *size = st.size > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(st.size);
  return 0;
}
int api_chdir(const char* dir) { return ff_chdir(dir); }
// The internal drive's storage (translation-layer partition 2), and A:
// brought up on it (mounted, formatted on a first start, or reported
// missing): until then a file of A: is not known to be absent.
int api_internal_ready(void) { return nftl_api_is_init(2) && stg_slot_reported(0) ? 1 : 0; }
int api_drives_ready(void) { return stg_bringup_pending() ? 0 : 1; }

const shell_file_ops kFileApi = {api_open,  api_close, api_read,           api_write,       api_stat,
                                 api_chdir, nullptr,   api_internal_ready, api_drives_ready};

const shell_file_ops* g_ops = &kFileApi;

}  // namespace

void shell_file_set_ops(const shell_file_ops* ops) { g_ops = ops ? ops : &kFileApi; }

shell_file* shell_fopen(const char* path, const char* mode) {
  if (!g_ops || !g_ops->open || !path || !mode) return nullptr;
  return g_ops->open(path, mode);
}

int shell_fclose(shell_file* f) {
  if (!g_ops || !g_ops->close || !f) return -1;
  return g_ops->close(f);
}

int shell_fread(shell_file* f, void* buf, int n) {
  if (!g_ops || !g_ops->read || !f || n <= 0) return 0;
  return g_ops->read(f, buf, n);
}

int shell_fwrite(shell_file* f, const void* buf, int n) {
  if (!g_ops || !g_ops->write || !f || n <= 0) return 0;
  return g_ops->write(f, buf, n);
}

int shell_fstat(const char* path, uint32_t* size) {
  uint32_t dummy = 0;
  if (!g_ops || !g_ops->stat || !path) return -1;
  return g_ops->stat(path, size ? size : &dummy);
}

int shell_fchdir(const char* dir) {
  if (!g_ops || !g_ops->chdir) return 0;
  return g_ops->chdir(dir);
}

int shell_fdrives_ready(void) {
  if (!g_ops || !g_ops->drives_ready) return 1;
  return g_ops->drives_ready();
}

int shell_finternal_ready(void) {
  if (!g_ops || !g_ops->internal_ready) return 1;
  return g_ops->internal_ready();
}

const char* shell_ferror_text(void) {
  if (!g_ops || !g_ops->error_text) return nullptr;
  return g_ops->error_text();
}
