// The shell's file and directory commands: pwd, cd, ls, cat, touch, mkdir,
// rmdir, deletedir, rm, cp, mv, chmod and md5, over the file API. Every
// command that resolves relative names first makes the file API's current
// directory the context's working directory.
#include <stdio.h>
#include <string.h>

#include "src/comsvc/shell/md5.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/fio/fs/ff.h"

namespace {

constexpr uint32_t kCopyBuffer = 128 * 1024;
constexpr size_t kNameMax = 1040;  // a directory part and a long name
constexpr size_t kToMax = 520;     // characters of a copy's destination
constexpr int kLsDepth = 16;       // levels of a recursive listing

const char* const kMonths[13] = {"Nul", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool drive_path(const char* p) { return p[0] && p[1] == ':'; }
bool is_dot(const char* n) { return strcmp(n, ".") == 0 || strcmp(n, "..") == 0; }
const char* short_of(const FF_DTA* d) { return reinterpret_cast<const char*>(d->short_name); }
const char* long_of(const FF_DTA* d) { return reinterpret_cast<const char*>(d->long_name); }
const char* shown_name(const FF_DTA* d) { return d->long_name[0] ? long_of(d) : short_of(d); }
bool is_dir(const FF_DTA* d) { return d->attr & 0x10; }
bool is_file(const FF_DTA* d) { return !(d->attr & 0x18); }

// a + b into out (the caller checked that they fit).
void join(char* out, const char* a, const char* b) {
  strcpy(out, a);
  strcat(out, b);
}

int usage(tsrsh_env* env, const char* text, const char* name, int rc) {
  shell_printf(env, text, name);
  return rc;
}

// Makes the file API's current directory the working directory.
int enter_wd(tsrsh_env* env) {
  char dir[TSRSH_DIR_SIZE];
  snprintf(dir, sizeof dir, "%s", env->cwd);
  const size_t n = strlen(dir);
  if (n > 0 && dir[n - 1] == '\\' && n != 3) dir[n - 1] = 0;
  if (ff_chdir(dir) != 0) {
    shell_printf(env, "cwd '%s' is offline!\n", env->cwd);
    return TSRSH_OFFLINE;
  }
  return 0;
}

// A search record from the pool (it is too large for a stack of many).
struct Dta {
  FF_DTA* d = static_cast<FF_DTA*>(shell_malloc(sizeof(FF_DTA)));
  ~Dta() {
    if (d) shell_free(d);
  }
};

// Why a search found nothing: nullptr when the directory was read and
// holds no match, else the reason it could not be read (a drive that did
// not mount, a damaged directory, a medium error). first: the result of
// the search's first step.
const char* search_failure(int first) {
  if (first == 0) return nullptr;
  if (first == -5) return "No file system on the drive (no medium, or not formatted)";
  const int e = pf_errnum();
  if (first == -1 && (e == PF_ENOENT || e == PF_ENOERR)) return nullptr;
  return shell_file_error_text();
}
int g_walk_first;  // the first step's result of the last walk

// Calls fn(record, full name) for each match of pattern; fn returns 0 to go
// on, or the result that ends the walk. count gets the matches fn took
// (fn returns 1 for "skipped"). The walk's result, or -1 without memory.
template <typename F>
int walk(const char* pattern, int* count, F fn) {
  Dta dta;
  if (!dta.d) return -1;
  const char* slash = strrchr(pattern, '\\');
  const size_t prefix = slash ? static_cast<size_t>(slash - pattern + 1) : 0;
  char name[kNameMax];
  *count = 0;
  g_walk_first = ff_fsfirst(pattern, 0x7f, dta.d);
  for (int r = g_walk_first; r == 0; r = ff_fsnext(dta.d)) {
    const char* s = short_of(dta.d);
    if (prefix + strlen(s) + 1 > sizeof name) continue;
    memcpy(name, pattern, prefix);
    strcpy(name + prefix, s);
    const int rc = fn(dta.d, name);
    if (rc == 1) continue;
    ++*count;
    if (rc != 0) return rc;
  }
  return 0;
}

int not_found(tsrsh_env* env, char** argv, const char* pattern) {
  shell_printf(env, "%s: %s not found!\n", argv[0], pattern);
  return -3;
}

// A walk that found nothing: "not found", or why the directory could not
// be read.
int none_found(tsrsh_env* env, char** argv, const char* pattern) {
  const char* why = search_failure(g_walk_first);
  if (!why) return not_found(env, argv, pattern);
  shell_printf(env, "%s: '%s' %s!\n", argv[0], pattern, why);
  return -3;
}

// cp and mv: the destination of a match.
bool destination(char* out, size_t size, const char* to, bool wild, const char* name) {
  int n;
  if (wild) {
    const char* slash = strrchr(to, '\\');
    if (slash)
      n = snprintf(out, size, "%.*s%s", static_cast<int>(slash - to + 1), to, name);
    else
      n = snprintf(out, size, "%s\\%s", to, name);
  } else if (is_dot(to)) {
    n = snprintf(out, size, "%s\\%s", to, name);
  } else {
    n = snprintf(out, size, "%s", to);
  }
  return n >= 0 && static_cast<size_t>(n) < size;
}

void ls_line(tsrsh_env* env, const FF_DTA* d) {
  const unsigned month = (d->date >> 5) & 0xf;
  shell_printf(env, "%c%c%c%c%c %s %2d %4d %.2d:%.2d:%.2d %12lld ", is_dir(d) ? 'd' : 'f', (d->attr & 0x01) ? 'r' : '-',
               (d->attr & 0x20) ? 'a' : '-', (d->attr & 0x04) ? 's' : '-', (d->attr & 0x02) ? 'h' : '-',
               kMonths[month <= 12 ? month : 0], d->date & 0x1f, 1980 + (d->date >> 9), d->time >> 11,
               (d->time >> 5) & 0x3f, (d->time & 0x1f) * 2, static_cast<long long>(d->size));
  if (is_dir(d))
    shell_printf(env, "[%s]\n", shown_name(d));
  else
    shell_printf(env, "%s\n", shown_name(d));
}

void ls_list(tsrsh_env* env, const char* pattern) {
  Dta dta;
  if (!dta.d) return;
  int r = ff_fsfirst(pattern, 0x7f, dta.d);
  // An empty directory lists nothing; a directory that cannot be read
  // (a card that did not mount) says why.
  if (const char* why = search_failure(r)) shell_printf(env, "ls: '%s' %s!\n", pattern, why);
  for (; r == 0; r = ff_fsnext(dta.d))
    if (!(dta.d->attr & 0x08)) ls_line(env, dta.d);
}

void ls_recursive(tsrsh_env* env, const char* dir, const char* pattern, int depth) {
  char path[TSRSH_DIR_SIZE];
  shell_printf(env, "\n%s:\n", dir);
  if (snprintf(path, sizeof path, "%s%s", dir, pattern) >= static_cast<int>(sizeof path)) return;
  ls_list(env, path);
  if (depth >= kLsDepth || snprintf(path, sizeof path, "%s*", dir) >= static_cast<int>(sizeof path)) return;
  Dta dta;
  if (!dta.d) return;
  for (int r = ff_fsfirst(path, 0x7f, dta.d); r == 0; r = ff_fsnext(dta.d)) {
    if (!is_dir(dta.d) || is_dot(short_of(dta.d))) continue;
    char sub[TSRSH_DIR_SIZE];
    if (snprintf(sub, sizeof sub, "%s%s/", dir, shown_name(dta.d)) >= static_cast<int>(sizeof sub)) continue;
    // The search record of this level stays valid across the recursion.
    ls_recursive(env, sub, pattern, depth + 1);
  }
}

// Parses one chmod option: its bit, 0 for a bad option; *plus its sign.
uint32_t chmod_bit(const char* opt, bool* plus) {
  if (strlen(opt) != 2 || (opt[0] != '+' && opt[0] != '-')) return 0;
  *plus = opt[0] == '+';
  switch (opt[1]) {
    case 'R':
    case 'r': return 0x01;
    case 'A':
    case 'a': return 0x20;
    case 'S':
    case 's': return 0x04;
    case 'H':
    case 'h': return 0x02;
    default: return 0;
  }
}

int chmod_usage(tsrsh_env* env, const char* name, int rc) {
  shell_printf(env, "Usage1: %s [+-R|+-A|+-S|+-H] [file]\n", name);
  shell_printf(env, "Usage2: %s -d [+-R|+-A|+-S|+-H] [dir] [file]\n", name);
  return rc;
}

int chmod_dir(tsrsh_env* env, int argc, char** argv) {
  if (argc < 5) return chmod_usage(env, argv[0], -1);
  uint32_t add = 0, remove = 0;
  for (int i = 2; i < argc - 2; ++i) {
    bool plus = false;
    const uint32_t bit = chmod_bit(argv[i], &plus);
    if (!bit) return chmod_usage(env, argv[0], -2);
    (plus ? add : remove) |= bit;
  }
  int rc = enter_wd(env);
  if (rc != 0) return rc;
  uint32_t count = 0;
  const char* dir = argv[argc - 2];
  const char* pattern = argv[argc - 1];
  if (add && (rc = ff_chmoddir(dir, pattern, 0x2007f, add | 0x2000, &count)) != 0) {
    shell_printf(env, "number of change: %d\n", static_cast<int>(count));
    return rc;
  }
  if (remove && (rc = ff_chmoddir(dir, pattern, 0x2007f, remove | 0x4000, &count)) != 0) {
    shell_printf(env, "number of change: %d\n", static_cast<int>(count));
    return rc;
  }
  return 0;
}

int copy_file(tsrsh_env* env, char** argv, const char* from, const char* to, void* buf) {
  // A file copied onto itself would be emptied by its "w" open.
  if (ff_same_file(from, to) != 0) {
    shell_printf(env, "%s: '%s' %s!\n", argv[0], to, pf_error_text_of(PF_EEXIST));
    return -1;
  }
  FF_FILE* in = ff_fopen(from, "r");
  if (!in) {
    shell_printf(env, "%s: '%s' %s!\n", argv[0], from, shell_file_error_text());
    return -1;
  }
  FF_FILE* out = ff_fopen(to, "w");
  if (!out) {
    shell_printf(env, "%s: '%s' %s!\n", argv[0], to, shell_file_error_text());
    ff_fclose(in);
    return -1;
  }
  int rc = 0;
  for (;;) {
    const uint32_t n = ff_fread(buf, 1, kCopyBuffer, in);
    // Nothing read before the end of the source (a medium gone, a read
    // error) fails the copy as a failed write does; so does a write that
    // took only part of the piece (a full drive).
    if ((n == 0 && ff_feof(in) != 1) || (n > 0 && ff_fwrite(buf, 1, n, out) != n)) {
      rc = -1;
      break;
    }
    if (n == 0) break;
  }
  // The close writes what is still buffered: it can fail as a write does.
  if (ff_fclose(out) != 0) rc = -1;
  ff_fclose(in);
  if (rc != 0) {
    // A partial copy is not left behind looking like a whole one.
    shell_printf(env, "%s: I/O error\n", argv[0]);
    if (ff_remove(to) == 0) shell_printf(env, "%s: '%s' removed, it could not be copied whole\n", argv[0], to);
  }
  return rc;
}

char drive_of(const char* path, const char* cwd) {
  const char c = drive_path(path) ? path[0] : cwd[0];
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

// The path of a command's argument: a drive path as it is, anything else
// under the working directory (entered first). 0, or the command's result
// when the path does not fit (cmd names the command in the failure line).
int arg_path(tsrsh_env* env, const char* cmd, const char* arg, char (&name)[TSRSH_DIR_SIZE]) {
  if (drive_path(arg)) {
    if (strlen(arg) >= sizeof name) return -1;
    strcpy(name, arg);
    return 0;
  }
  const int rc = enter_wd(env);
  if (rc != 0) return rc;
  if (strlen(env->cwd) + strlen(arg) >= sizeof name) {
    shell_printf(env, "%s %s failed", cmd, arg);
    return -1;
  }
  join(name, env->cwd, arg);
  return 0;
}

}  // namespace

TSRSH_CMD(pwd) {
  (void)argc;
  (void)argv;
  shell_printf(env, "%s\n", env->cwd);
  return 0;
}

TSRSH_CMD(cd) {
  if (argc != 2) return usage(env, "Usage: %s [path]\n", argv[0], -1);
  const char* path = argv[1];
  if (strcmp(path, ".") == 0) return 0;
  const bool up = strcmp(path, "..") == 0;
  if (up && strlen(env->cwd) == 3) return 0;
  char next[TSRSH_DIR_SIZE];
  if (drive_path(path)) {
    if (ff_chdir(path) != 0) {
      shell_printf(env, "%s: '%s': %s!\n", argv[0], path, shell_file_error_text());
      return -2;
    }
    if (strlen(path) >= sizeof next) return -1;
    strcpy(next, path);
  } else {
    const int rc = enter_wd(env);
    if (rc != 0) return rc;
    if (strlen(env->cwd) + strlen(path) >= sizeof next) {
      shell_printf(env, "cd %s failed", path);
      return -1;
    }
    join(next, env->cwd, path);
    if (ff_chdir(next) != 0) {
      shell_printf(env, "%s '%s' %s\n", argv[0], next, shell_file_error_text());
      return -2;
    }
  }
  if (up) {
    // "x:\d1\d2\.." -> "x:\d1": two components cut with their backslashes.
    for (int k = 0; k < 2; ++k) {
      size_t n = strlen(next);
      while (n > 0 && next[n - 1] != '\\') --n;
      next[n > 0 ? n - 1 : 0] = 0;
    }
  }
  const size_t n = strlen(next);
  if (n == 0 || next[n - 1] != '\\') {
    if (n + 1 >= sizeof next) return -1;
    next[n] = '\\';
    next[n + 1] = 0;
  }
  strcpy(env->cwd, next);
  if (env->parent) strcpy(env->parent->cwd, env->cwd);
  return 0;
}

TSRSH_CMD(ls) {
  const int rc = enter_wd(env);
  if (rc != 0) return rc;
  if (argc >= 2 && strcmp(argv[1], "-R") == 0) {
    ls_recursive(env, env->cwd, argc >= 3 ? argv[2] : "*.*", 0);
    return 0;
  }
  const char* pattern = "*.*";
  if (argc >= 2 && strcmp(argv[1], "-l") == 0) {
    if (argc >= 3) pattern = argv[2];
  } else if (argc >= 2) {
    pattern = argv[1];
  }
  ls_list(env, pattern);
  return 0;
}

TSRSH_CMD(cat) {
  if (argc != 2) return usage(env, "Usage: %s [file]\n", argv[0], -1);
  int rc = enter_wd(env);
  if (rc != 0) return rc;
  int count = 0;
  rc = walk(argv[1], &count, [&](FF_DTA* d, const char* name) {
    if (!is_file(d)) return 1;
    FF_FILE* f = ff_fopen(name, "r");
    if (!f) {
      shell_printf(env, "%s: '%s' %s!\n", argv[0], name, shell_file_error_text());
      return -2;
    }
    char buf[255];
    for (uint32_t n; (n = ff_fread(buf, 1, sizeof buf, f)) > 0;) shell_write(env, buf, static_cast<int>(n));
    ff_fclose(f);
    return 0;
  });
  if (rc != 0) return rc;
  return count ? 0 : none_found(env, argv, argv[1]);
}

TSRSH_CMD(touch) {
  if (argc != 2) return usage(env, "Usage: %s [file]\n", argv[0], -1);
  char name[TSRSH_DIR_SIZE];
  const int rc = arg_path(env, "touch", argv[1], name);
  if (rc != 0) return rc;
  FF_FILE* f = ff_fopen(name, "a");
  if (!f) {
    shell_printf(env, "%s: '%s' %s!\n", argv[0], name, shell_file_error_text());
    return -2;
  }
  ff_fclose(f);
  return 0;
}

TSRSH_CMD(mkdir) {
  if (argc != 2) return usage(env, "Usage: %s [dir]\n", argv[0], -1);
  char name[TSRSH_DIR_SIZE];
  const int rc = arg_path(env, "mkdir", argv[1], name);
  if (rc != 0) return rc;
  if (ff_mkdir(name) != 0) {
    shell_printf(env, "%s: '%s': cannot create directory!\n", argv[0], name);
    return -2;
  }
  return 0;
}

TSRSH_CMD(rmdir) {
  if (argc != 2) return usage(env, "Usage: %s [dir]\n", argv[0], -1);
  int rc = enter_wd(env);
  if (rc != 0) return rc;
  int count = 0;
  rc = walk(argv[1], &count, [&](FF_DTA* d, const char* name) {
    if (!is_dir(d) || is_dot(short_of(d))) return 1;
    if (ff_rmdir(name) != 0) {
      shell_printf(env, "%s: '%s' %s!\n", argv[0], name, shell_file_error_text());
      return -2;
    }
    return 0;
  });
  if (rc != 0) return rc;
  return count ? 0 : not_found(env, argv, argv[1]);
}

TSRSH_CMD(deletedir) {
  if (argc != 2) return usage(env, "Usage: %s [path]\n", argv[0], -1);
  return ff_deletedir(argv[1]);
}

TSRSH_CMD(rm) {
  if (argc != 2) return usage(env, "Usage: %s [file]\n", argv[0], -1);
  int rc = enter_wd(env);
  if (rc != 0) return rc;
  int count = 0;
  rc = walk(argv[1], &count, [&](FF_DTA* d, const char* name) {
    if (!is_file(d)) return 1;
    if (ff_remove(name) != 0) {
      shell_printf(env, "%s: '%s': %s!\n", argv[0], name, shell_file_error_text());
      return -2;
    }
    return 0;
  });
  if (rc != 0) return rc;
  return count ? 0 : not_found(env, argv, argv[1]);
}

TSRSH_CMD(cp) {
  if (argc != 3) return usage(env, "Usage: %s [from] [to]\n", argv[0], 0);
  void* buf = shell_malloc(kCopyBuffer);
  if (!buf) {
    shell_printf(env, "%s: out of memory!\n", argv[0]);
    return 0;
  }
  int result = enter_wd(env);
  const char* from = argv[1];
  const char* to = argv[2];
  if (result == 0 && strlen(to) > kToMax) {
    shell_printf(env, "%s: string is too long\n", to);
  } else if (result == 0) {
    const bool wild = strchr(from, '*') != nullptr;
    int count = 0;
    walk(from, &count, [&](FF_DTA* d, const char* name) {
      if (!is_file(d)) return 1;
      char dst[kNameMax];
      if (!destination(dst, sizeof dst, to, wild, shown_name(d))) {
        shell_printf(env, "%s: string is too long\n", to);
        return -1;
      }
      if (copy_file(env, argv, name, dst, buf) != 0) return -1;
      return wild ? 0 : -1000;  // a plain source: the first match only
    });
  }
  shell_free(buf);
  return result == TSRSH_OFFLINE ? result : 0;
}

TSRSH_CMD(mv) {
  if (argc != 3) return usage(env, "Usage: %s [from] [to]\n", argv[0], 0);
  int rc = enter_wd(env);
  if (rc != 0) return rc;
  const char* from = argv[1];
  const char* to = argv[2];
  if (strlen(to) > kToMax) {
    shell_printf(env, "%s: string is too long\n", to);
    return -2;
  }
  if (drive_of(from, env->cwd) != drive_of(to, env->cwd)) {
    rc = ff_mv(from, to);
    if (rc < 0) shell_printf(env, "%s: %s!\n", argv[0], shell_file_error_text());
    return rc;
  }
  const bool wild = strchr(from, '*') != nullptr;
  int count = 0;
  rc = walk(from, &count, [&](FF_DTA* d, const char* name) {
    if (!is_file(d)) return 1;
    char dst[kNameMax];
    if (!destination(dst, sizeof dst, to, wild, shown_name(d)) || ff_move(name, dst) < 0) {
      shell_printf(env, "%s: %s!\n", argv[0], shell_file_error_text());
      return -2;
    }
    return 0;
  });
  if (rc != 0) return rc;
  return count ? 0 : not_found(env, argv, from);
}

TSRSH_CMD(chmod) {
  if (argc < 3 || argc > 8) return chmod_usage(env, argv[0], -1);
  if (strncmp(argv[1], "-d", 2) == 0) {
    const int rc = chmod_dir(env, argc, argv);
    if (rc != 0) shell_printf(env, "do_chmoddir fail!\n");
    return rc;
  }
  uint32_t set = 0, keep = 0xff;
  for (int i = 1; i < argc - 1; ++i) {
    bool plus = false;
    const uint32_t bit = chmod_bit(argv[i], &plus);
    if (!bit) return chmod_usage(env, argv[0], -2);
    if (plus)
      set |= bit;
    else
      keep &= ~bit;
  }
  int rc = enter_wd(env);
  if (rc != 0) return rc;
  int count = 0;
  return walk(argv[argc - 1], &count, [&](FF_DTA* d, const char* name) {
    if (is_dot(short_of(d))) return 1;
    FF_STAT st{};
    if (ff_fstat(name, &st) != 0) {
      shell_printf(env, "%s: '%s' %s!\n", argv[0], name, shell_file_error_text());
      return -3;
    }
    if (ff_chmod_path(name, (st.attr & keep) | set) != 0) {
      shell_printf(env, "%s: '%s' %s!\n", argv[0], name, shell_file_error_text());
      return -4;
    }
    return 0;
  });
}

TSRSH_CMD(md5) {
  if (argc != 2) return usage(env, "Usage: %s [file]\n", argv[0], -1);
  int rc = enter_wd(env);
  if (rc != 0) return rc;
  int count = 0;
  rc = walk(argv[1], &count, [&](FF_DTA* d, const char* name) {
    if (!is_file(d)) return 1;
    FF_FILE* f = ff_fopen(name, "r");
    if (!f) {
      shell_printf(env, "%s: '%s' %s!\n", argv[0], name, shell_file_error_text());
      return -2;
    }
    md5_ctx ctx;
    md5_init(&ctx);
    uint8_t buf[256];
    for (uint32_t n; (n = ff_fread(buf, 1, sizeof buf, f)) > 0;) md5_update(&ctx, buf, n);
    md5_final(&ctx);
    uint8_t dg[16];
    md5_digest(dg, &ctx);
    ff_fclose(f);
    shell_printf(env, "%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x\t%s\n", dg[0], dg[1], dg[2],
                 dg[3], dg[4], dg[5], dg[6], dg[7], dg[8], dg[9], dg[10], dg[11], dg[12], dg[13], dg[14], dg[15], name);
    return 0;
  });
  if (rc != 0) return rc;
  return count ? 0 : none_found(env, argv, argv[1]);
}
