#include "src/comsvc/shell.h"
#include "src/comsvc/shell_file.h"

namespace {
const shell_file_ops* g_ops = nullptr;
}  // namespace

void shell_file_set_ops(const shell_file_ops* ops) { g_ops = ops; }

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

const char* shell_ferror_text(void) {
  if (!g_ops || !g_ops->error_text) return "No such file or directory";
  return g_ops->error_text();
}
