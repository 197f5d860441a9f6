// The shell's romfs command: the ROMFS's files and inode tree, a file
// loaded into DRAM, files copied to a drive, and pass/fail counts of the
// ROMFS start-up and of a copy verified by size and MD5 kept in text files
// on the drive. Messages of saving and logging go to the kernel log.
#include <stdio.h>
#include <string.h>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/md5.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/fio/fs/ff.h"
#include "src/comsvc/shell/shell_romfs.h"
#include "src/fio/fs/romfs.h"

namespace {

constexpr uint32_t kPiece = 64 * 1024;
constexpr uint32_t kLogMax = 512;  // bytes of a log file that are read
constexpr int kDepthMax = 32;

const char kUsage[] =
    "Usage: ls - list ROMFS files\n       inodes - list ROMFS inode tree\n       load [name] [addr] - load data to "
    "memory\n       save [slot] [name|all] [fpos]- save file to storage\n       log_init [slot] - log the statistics "
    "of ROMFS initialized flag\n       log_vf [slot] [name1] [name2]- log the statistics of ROMFS file verification. "
    "Where name1 specify the romfs name to be save and name2 specify the file to be compared\n";

// The modes and their keys: each mode row, its key rows, a row without a
// name; "end" ends the table. Key values hold the counts of an update.
struct LogRow {
  const char* name;
  uint32_t value;
};
LogRow g_log_table[] = {
    {"log_init", 0},    {"total_count", 0},   {"success_count", 0}, {"fail_count", 0}, {nullptr, 0}, {"log_vf", 0},
    {"total_count", 0}, {"success_count", 0}, {"fail_count", 0},    {nullptr, 0},      {"end", 0},
};
int g_init_logged = 0;

int slot_of(const char* s) {
  const char c = s[0];
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

void folder(int slot, char* out, size_t n) { snprintf(out, n, "%c:\\romfs", 'a' + slot); }

// The key rows of a mode, or NULL.
LogRow* mode_rows(const char* mode) {
  for (LogRow* r = g_log_table; r->name && strcmp(r->name, "end") != 0; ++r) {
    if (strcmp(r->name, mode) == 0) return r + 1;
    while (r->name) ++r;  // to the mode's end row
  }
  return nullptr;
}

// The counts of the keys from a log text ("key=count\n\r" lines).
void parse_counts(LogRow* keys, const char* text) {
  for (const char* line = text; *line;) {
    const char* end = strchr(line, '\n');
    const size_t len = end ? static_cast<size_t>(end - line) : strlen(line);
    for (LogRow* k = keys; k->name; ++k) {
      const size_t kl = strlen(k->name);
      if (len > kl && strncmp(line, k->name, kl) == 0 && line[kl] == '=') {
        char digits[8] = {};
        size_t d = 0;
        for (const char* p = line + kl + 1; p < line + len && d < 7 && *p >= '0' && *p <= '9'; ++p) digits[d++] = *p;
        shell_strtoul(digits, &k->value);
      }
    }
    if (!end) break;
    line = end + 1;
    if (*line == '\r') ++line;
  }
}

int write_counts(FF_FILE* f, const LogRow* keys) {
  for (const LogRow* k = keys; k->name; ++k) {
    char line[64];
    const int n = snprintf(line, sizeof line, "%s=%d\n\r", k->name, static_cast<int>(k->value));
    if (static_cast<int>(ff_fwrite(line, 1, static_cast<uint32_t>(n), f)) != n) return -1;
  }
  return 0;
}

int file_digest(const char* path, uint8_t out[16]) {
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) {
    printk("ff_fopen failed");
    return -1;
  }
  md5_ctx ctx;
  md5_init(&ctx);
  uint8_t buf[512];
  for (uint32_t n; (n = ff_fread(buf, 1, sizeof buf, f)) > 0;) md5_update(&ctx, buf, n);
  md5_final(&ctx);
  md5_digest(out, &ctx);
  if (ff_fclose(f) != 0) {
    printk("ff_fclose failed");
    return -1;
  }
  return 0;
}

int romfs_ls(tsrsh_env* env) {
  const int n = romfs_file_count();
  for (int i = 0; i < n; ++i) {
    char name[256];
    memset(name, 0, sizeof name);
    const int size = romfs_file_size(i);
    if (romfs_file_name(i, name, sizeof name - 1) >= 0 && size >= 0) shell_printf(env, "%s\t%d\n", name, size);
  }
  shell_printf(env, "file count\t%d\n", n);
  return 0;
}

int romfs_load(tsrsh_env* env, const char* name, const char* addr_text) {
  uint32_t addr = 0;
  shell_strtoul(addr_text, &addr);
  const int size = romfs_lookup(name);
  // The whole file must land inside DRAM.
  void* dst = dram_ptr(addr);
  const bool fits = size >= 0 && dst && (size == 0 || dram_ptr(addr + static_cast<uint32_t>(size) - 1));
  const int r = fits ? romfs_read_file(name, dst, 0xffffffffu, 0) : -1;
  if (r < 0) {
    shell_printf(env, "romfs %s load failed!\n", name);
    return r;
  }
  return 0;
}

}  // namespace

void romfs_print_tree(tsrsh_env* env, const romfs_node* first, int depth) {
  for (const romfs_node* n = first; n; n = n->next) {
    for (int i = 0; i < depth; ++i) shell_printf(env, "    ");
    if (n->kind == 1)
      shell_printf(env, "%s\n", n->name);
    else if (n->name && n->name[0])
      shell_printf(env, "%s/\n", n->name);
    else
      shell_printf(env, "/\n");
    if (n->child && depth < kDepthMax) romfs_print_tree(env, n->child, depth + 1);
  }
}

int romfs_save_file(int slot, const char* name, uint32_t fpos) {
  const int size = romfs_lookup(name);
  if (size < 0) {
    printk("file is not existent");
    return -1;
  }
  if (static_cast<uint32_t>(size) <= fpos) {
    printk("file position exceed to file end");
    return -1;
  }
  void *buf = nullptr, *raw = nullptr;
  if (get_align_buf(&buf, &raw, kPiece, 8, ALIGN_BUF_POOL_GENERAL) != 0) {
    printk("get_align_buf failure");
    return -1;
  }
  char dir[16], path[300];
  folder(slot, dir, sizeof dir);
  ff_mkdir(dir);  // an existing folder is no error
  snprintf(path, sizeof path, "%s\\%s", dir, name);
  // The folders of a nested name ("english/bg.jpg") are made too.
  for (char* p = path + strlen(dir) + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    ff_mkdir(path);
    *p = '\\';
  }
  bool ok = false;
  FF_FILE* f = ff_fopen(path, "w");
  if (f) {
    ok = true;
    for (uint32_t done = 0; ok && done < static_cast<uint32_t>(size) - fpos;) {
      const uint32_t left = static_cast<uint32_t>(size) - fpos - done;
      const uint32_t piece = left < kPiece ? left : kPiece;
      const int got = romfs_read_file(name, buf, piece, fpos + done);
      if (got < 0) printk("romfs %s load failed!", name);
      if (got <= 0 || ff_fwrite(buf, 1, static_cast<uint32_t>(got), f) != static_cast<uint32_t>(got)) ok = false;
      done += got > 0 ? static_cast<uint32_t>(got) : 0;
    }
    if (ff_fclose(f) != 0) ok = false;
  }
  if (!ok) printk("%s save failure", name);
  if (rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL) != 0) {
    printk("rel_align_buf failure");
    return -1;
  }
  return ok ? 0 : -1;
}

int romfs_save_all(int slot, uint32_t fpos) {
  const int n = romfs_file_count();
  int saved = 0;
  for (int i = 0; i < n; ++i) {
    char name[256];
    memset(name, 0, sizeof name);
    if (romfs_file_name(i, name, sizeof name - 1) < 0) continue;
    if (romfs_save_file(slot, name, fpos) == 0) ++saved;
  }
  printk("save %d files in %d files of ROMFS", saved, n);
  return 0;
}

int romfs_log_update(int slot, const char* file, int ok, const char* mode) {
  char dir[16], path[64];
  folder(slot, dir, sizeof dir);
  ff_mkdir(dir);
  snprintf(path, sizeof path, "%s\\%s", dir, file);
  FF_STAT st{};
  const bool exists = ff_fstat(path, &st) == 0;
  LogRow* keys = mode_rows(mode);
  if (!keys) {
    printk("no romfs_log mode match");
    return -1;
  }
  for (LogRow* k = keys; k->name; ++k) k->value = 0;
  FF_FILE* f = ff_fopen(path, exists ? "r+" : "w");
  if (!f) {
    printk("ff_fopen failed");
    return -1;
  }
  int rc = 0;
  if (exists) {
    // At most the first 511 bytes are read: the counts live there.
    char text[kLogMax];
    const uint32_t want = st.size < kLogMax - 1 ? static_cast<uint32_t>(st.size) : kLogMax - 1;
    const uint32_t got = ff_fread(text, 1, want, f);
    if (got != want) {
      printk("ff_fread failed");
      rc = -1;
    } else {
      text[got] = 0;
      parse_counts(keys, text);
      if (ff_fseek(f, 0, 0) != 0) {
        printk("ff_fseek failed");
        rc = -1;
      }
    }
  }
  if (rc == 0) {
    keys[0].value += 1;
    keys[ok ? 1 : 2].value += 1;
    if (write_counts(f, keys) != 0) {
      printk("ff_fwrite failed");
      rc = -1;
    }
  }
  if (ff_fclose(f) != 0) {
    printk(exists ? "ff_fclose failed" : "ff_close failed");
    rc = -1;
  }
  return rc;
}

int romfs_log_init(int slot) {
  if (g_init_logged) return 0;
  g_init_logged = 1;
  romfs_log_update(slot, "log_init.txt", romfs_init_ok(), "log_init");
  return 0;
}

int romfs_log_vf(int slot, const char* name1, const char* name2) {
  romfs_save_file(slot, name1, 0);
  char p1[300], p2[300];
  snprintf(p1, sizeof p1, "%c:\\romfs\\%s", 'a' + slot, name1);
  snprintf(p2, sizeof p2, "%c:\\romfs\\%s", 'a' + slot, name2);
  FF_STAT s1{}, s2{};
  int ok = ff_fstat(p1, &s1) == 0 && ff_fstat(p2, &s2) == 0 && s1.size == s2.size;
  if (ok) {
    void *a = nullptr, *ra = nullptr, *b = nullptr, *rb = nullptr;
    if (get_align_buf(&a, &ra, 32, 32, ALIGN_BUF_POOL_GENERAL) != 0 ||
        get_align_buf(&b, &rb, 32, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
      if (ra) rel_align_buf(ra, ALIGN_BUF_POOL_GENERAL);
      printk("get_align_buf failure");
      return -1;
    }
    uint8_t* da = static_cast<uint8_t*>(a);
    uint8_t* db = static_cast<uint8_t*>(b);
    const int r1 = file_digest(p1, da), r2 = r1 == 0 ? file_digest(p2, db) : -1;
    ok = r1 == 0 && r2 == 0 && memcmp(da, db, 16) == 0;
    romfs_log_update(slot, "log_vf.txt", ok, "log_vf");
    const int x = rel_align_buf(rb, ALIGN_BUF_POOL_GENERAL), y = rel_align_buf(ra, ALIGN_BUF_POOL_GENERAL);
    if (x != 0 || y != 0) {
      printk("rel_align_buf failure");
      return -1;
    }
    return r1 == 0 && r2 == 0 ? 0 : -1;
  }
  romfs_log_update(slot, "log_vf.txt", 0, "log_vf");
  return 0;
}

TSRSH_CMD(romfs) {
  if (argc < 2) {
    shell_printf(env, "%s", kUsage);
    return -1;
  }
  const char* op = argv[1];
  if (argc == 2 && strcmp(op, "ls") == 0) return romfs_ls(env);
  if (argc == 2 && strcmp(op, "inodes") == 0) {
    if (romfs_root) romfs_print_tree(env, romfs_root, 0);
    return 0;
  }
  if (argc == 4 && strcmp(op, "load") == 0) return romfs_load(env, argv[2], argv[3]);
  if ((argc == 4 || argc == 5) && strcmp(op, "save") == 0 && slot_of(argv[2]) >= 0) {
    uint32_t fpos = 0;
    if (argc == 5) shell_strtoul(argv[4], &fpos);
    const int slot = slot_of(argv[2]);
    return strcmp(argv[3], "all") == 0 ? romfs_save_all(slot, fpos) : romfs_save_file(slot, argv[3], fpos);
  }
  if (argc == 3 && strcmp(op, "log_init") == 0 && slot_of(argv[2]) >= 0) return romfs_log_init(slot_of(argv[2]));
  if (argc == 5 && strcmp(op, "log_vf") == 0 && slot_of(argv[2]) >= 0) {
    romfs_log_vf(slot_of(argv[2]), argv[3], argv[4]);
    return 0;
  }
  shell_printf(env, "%s", kUsage);
  return -10;
}
