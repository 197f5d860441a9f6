// The ROMFS back end of the file API (see romfs_fs.h).
#include "src/fio/fs/romfs_fs.h"

#include <string.h>

#include "src/fio/fs/fs_glue.h"

namespace {

// strlen that stops at max.
size_t bounded_len(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

constexpr int kPathMax = 256;

const romfs_node* cwd_node = nullptr;

bool wide() { return fs_get_codemode() == 1; }
bool is_sep(char c) { return c == '\\' || c == '/'; }
bool has_drive(const char* p) { return p[0] && p[1] == ':'; }

// The current drive's directory as bytes (narrowed in UTF-16 mode).
void cwd_bytes(char* out) {
  if (wide()) {
    uint16_t w[FF_CWD_UNITS];
    ff_get_cwd(w);
    int i = 0;
    for (; i < kPathMax - 1 && w[i]; ++i) out[i] = static_cast<char>(w[i] > 0xff ? '_' : w[i]);
    out[i] = 0;
  } else {
    ff_get_cwd(out);
    out[kPathMax - 1] = 0;
  }
}

// Stores a byte directory as the current drive's, in the caller's mode.
int store_cwd(const char* dir) {
  if (!wide()) return ff_set_cwd(dir);
  uint16_t w[FF_CWD_UNITS + 1];
  const size_t n = strlen(dir);
  if (n > FF_CWD_UNITS) return -1;
  for (size_t i = 0; i <= n; ++i) w[i] = static_cast<uint8_t>(dir[i]);
  return ff_set_cwd(w);
}

// Appends the components of src to out (table-name form, '/' between),
// applying "." and ".."; false when the result does not fit.
bool add_components(char* out, const char* src) {
  size_t len = strlen(out);
  while (*src) {
    while (is_sep(*src)) ++src;
    if (!*src) break;
    const char* end = src;
    while (*end && !is_sep(*end)) ++end;
    const size_t n = static_cast<size_t>(end - src);
    if (n == 1 && src[0] == '.') {
    } else if (n == 2 && src[0] == '.' && src[1] == '.') {
      while (len > 0 && !is_sep(out[len - 1])) --len;
      if (len > 0) --len;
      out[len] = 0;
    } else {
      if (len + (len ? 1 : 0) + n >= kPathMax) return false;
      if (len) out[len++] = '/';
      memcpy(out + len, src, n);
      len += n;
      out[len] = 0;
    }
    src = end;
  }
  return true;
}

// Table name of a path: -1 when too long or out of place.
int table_name(const void* path, char* out) {
  char p[kPathMax];
  if (fs_narrow_path(path, p) < 0) return -1;
  out[0] = 0;
  if (has_drive(p)) return add_components(out, p + 2) ? 0 : -1;
  char cwd[kPathMax];
  cwd_bytes(cwd);
  if (strlen(cwd) > 3 && !add_components(out, cwd + 3)) return -1;
  return add_components(out, p) ? 0 : -1;
}

const romfs_node* child_named(const romfs_node* dir, const char* name, size_t n) {
  if (!dir || dir->kind != 0) return nullptr;
  for (const romfs_node* c = dir->child; c; c = c->next)
    if (c->name && strlen(c->name) == n && memcmp(c->name, name, n) == 0) return c;
  return nullptr;
}

// Walks components from node; NULL when a component is missing.
const romfs_node* walk(const romfs_node* node, const char* p, const char* end) {
  while (node && p < end) {
    while (p < end && is_sep(*p)) ++p;
    if (p >= end) break;
    const char* e = p;
    while (e < end && !is_sep(*e)) ++e;
    const size_t n = static_cast<size_t>(e - p);
    if (n == 1 && p[0] == '.') {
    } else if (n == 2 && p[0] == '.' && p[1] == '.') {
      node = node->parent;
    } else {
      node = child_named(node, p, n);
    }
    p = e;
  }
  return node;
}

// '*' any run, '?' any one character, everything else itself.
bool wild_match(const char* pat, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pat == '?' || (*pat && *pat != '*' && *pat == *name)) {
      ++pat;
      ++name;
    } else if (*pat == '*') {
      star = pat++;
      resume = name;
    } else if (star) {
      pat = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  return *pat == 0;
}

bool node_matches(const romfs_search_rec& s, const romfs_node* n) {
  if (!n->name) return false;
  switch (s.mode) {
    case 1: return true;
    case 2: return wild_match(s.pattern, n->name);
    case 3: return strcmp(s.pattern, n->name) == 0;
    default: return false;
  }
}

void put_name(uint8_t* field, const char* name) {
  const size_t n = strlen(name);
  if (wide()) {
    for (size_t i = 0; i <= n; ++i) {  // units in the CPU's order, at any offset
      const uint16_t unit = static_cast<uint8_t>(name[i]);
      memcpy(field + 2 * i, &unit, 2);
    }
  } else {
    memcpy(field, name, n + 1);
  }
}

int romfs_search(FF_DTA* dta, const romfs_node* n) {
  romfs_search_rec& s = dta->rom;
  for (; n; n = n->next) {
    if (!node_matches(s, n)) continue;
    dta->kind = FF_KIND_ROMFS;
    dta->time = 0;
    dta->date = 0x21;
    dta->size = n->kind == 1 ? static_cast<uint64_t>(romfs_get_size_by_index(n->index)) : 0;
    dta->attr = n->kind == 1 ? 0x01 : 0x11;
    // Names up to 256 bytes always fit the name fields, in either mode.
    put_name(dta->short_name, n->name);
    put_name(dta->long_name, n->name);
    s.next = s.mode == 3 ? nullptr : n->next;
    return 0;
  }
  ff_set_last_error(2, -1);
  s.next = nullptr;
  return -1;
}

}  // namespace

int fs_narrow_path(const void* path, char* out) {
  if (!path) return -1;
  if (!wide()) {
    const char* p = static_cast<const char*>(path);
    const size_t n = bounded_len(p, kPathMax);
    if (n >= kPathMax) return -1;
    memcpy(out, p, n + 1);
    return 0;
  }
  const uint16_t* w = static_cast<const uint16_t*>(path);
  int i = 0;
  for (; w[i]; ++i) {
    if (i >= kPathMax - 1) return -1;
    out[i] = static_cast<char>(w[i] > 0xff ? '_' : w[i]);
  }
  out[i] = 0;
  return 0;
}

const romfs_node* romfs_current_dir(void) { return cwd_node; }
void romfs_fs_reset(void) { cwd_node = nullptr; }

int romfs_chdir(const void* path) {
  char p[kPathMax];
  if (fs_narrow_path(path, p) < 0) return -1;
  const romfs_node* node = cwd_node;
  const char* rest = p;
  if (has_drive(p)) {
    if (!romfs_root) return -1;
    const int letter = p[0];
    const int drive = letter >= 'a' && letter <= 'z' ? letter - 'a' : letter - 'A';
    if (drive < 0 || drive >= FF_DRIVES) return -1;
    ff_set_current_drive(drive);
    char root[4] = {static_cast<char>(letter), ':', '\\', 0};
    store_cwd(root);
    node = romfs_root;
    rest = p + 2;
  }
  if (!node) return -1;
  node = walk(node, rest, rest + strlen(rest));
  if (!node || node->kind != 0) return -1;
  cwd_node = node;
  // The directory string: the drive root, then the names from the root down.
  char dir[kPathMax];
  cwd_bytes(dir);
  dir[3] = 0;
  const romfs_node* chain[64];
  int depth = 0;
  for (const romfs_node* n = node; n && n->parent != n && depth < 64; n = n->parent) chain[depth++] = n;
  size_t len = strlen(dir);
  for (int i = depth - 1; i >= 0; --i) {
    const size_t n = strlen(chain[i]->name);
    if (len + n + 2 > FF_CWD_UNITS) {
      ff_set_last_error(3, -4);
      return -1;
    }
    memcpy(dir + len, chain[i]->name, n);
    len += n;
    dir[len++] = '\\';
    dir[len] = 0;
  }
  if (store_cwd(dir) < 0) {
    ff_set_last_error(3, -4);
    return -1;
  }
  return 0;
}

int romfs_fopen(const void* path, const char*, romfs_file_rec* rec) {
  char name[kPathMax];
  if (!rec || table_name(path, name) < 0) return -1;
  const int i = romfs_find(name);
  if (i < 0) {
    ff_set_last_error(2, i);
    return i;
  }
  memset(rec, 0, sizeof *rec);
  rec->mode = 2;
  rec->index = i;
  rec->pos = 0;
  return i;
}

int romfs_fclose(romfs_file_rec* rec) {
  if (rec) memset(rec, 0, sizeof *rec);
  return 0;
}

uint32_t romfs_fread(void* buf, uint32_t size, uint32_t count, romfs_file_rec* rec) {
  if (!rec || !buf || size == 0) return 0;
  const int fsize = romfs_get_size_by_index(rec->index);
  if (fsize < 0) return 0;
  uint64_t n = static_cast<uint64_t>(size) * count;
  const uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(fsize));
  // Clamped to what is left of the file.
  if (rec->pos >= end) return 0;
  if (rec->pos + n > end) n = end - rec->pos;
  const int got = romfs_read_by_index(rec->index, buf, static_cast<uint32_t>(n), static_cast<uint32_t>(rec->pos));
  if (got <= 0) return 0;
  rec->pos += static_cast<uint32_t>(got);
  return static_cast<uint32_t>(got) / size;
}

int romfs_fseek(romfs_file_rec* rec, int32_t offset, int whence) {
  if (!rec) {
    ff_set_last_error(2, -1);
    return -1;
  }
  int64_t base;
  switch (whence) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(rec->pos); break;
    case 2: base = romfs_get_size_by_index(rec->index); break;
    default: ff_set_last_error(3, -3); return -1;
  }
  const int64_t at = base + offset;
  if (base < 0 || at < 0) {
    ff_set_last_error(3, -6);
    return -1;
  }
  rec->pos = static_cast<uint64_t>(at);
  return 0;
}

int64_t romfs_ftell(romfs_file_rec* rec) {
  if (!rec) {
    ff_set_last_error(2, -1);
    return -1;
  }
  return static_cast<int64_t>(rec->pos);
}

int romfs_feof(romfs_file_rec* rec) {
  if (!rec) {
    ff_set_last_error(2, -1);
    return -1;
  }
  const int size = romfs_get_size_by_index(rec->index);
  return rec->pos >= static_cast<uint64_t>(size < 0 ? 0 : size) ? 1 : 0;
}

int romfs_fstat(const void* path, FF_STAT* st) {
  char name[kPathMax];
  if (!st || table_name(path, name) < 0) return -1;
  const int i = romfs_find(name);
  if (i < 0) return -1;
  memset(st, 0, sizeof *st);
  st->kind = FF_KIND_ROMFS;
  st->size = static_cast<uint32_t>(romfs_get_size_by_index(i));
  return 0;
}

int romfs_fsfirst(const void* path, uint32_t, FF_DTA* dta) {
  char p[kPathMax];
  if (!dta || fs_narrow_path(path, p) < 0) return -1;
  // Directory part (after any drive prefix) and pattern.
  const bool drive = has_drive(p);
  const char* body = drive ? p + 2 : p;
  const char* sep = nullptr;
  for (const char* c = body; *c; ++c)
    if (is_sep(*c)) sep = c;
  const char* pattern = sep ? sep + 1 : body;
  const romfs_node* node = drive ? romfs_root : cwd_node;
  if (!node) return -1;
  node = walk(node, body, sep ? sep : body);
  if (!node || node->kind != 0) return -1;
  romfs_search_rec& s = dta->rom;
  memset(&s, 0, sizeof s);
  const size_t plen = bounded_len(pattern, sizeof s.pattern - 1);
  memcpy(s.pattern, pattern, plen);
  s.pattern[plen] = 0;
  for (char* c = s.pattern; *c; ++c)
    if (*c == '/') *c = '\\';
  const bool wild = strpbrk(s.pattern, "*?") != nullptr;
  if (!wild)
    s.mode = 3;
  else if (strcmp(s.pattern, "*") == 0 || strcmp(s.pattern, "*.*") == 0)
    s.mode = 1;
  else
    s.mode = 2;
  if (!node->child) {
    ff_set_last_error(2, -1);
    return -1;
  }
  return romfs_search(dta, node->child);
}

int romfs_fsnext(FF_DTA* dta) {
  if (!dta) return -1;
  if (!dta->rom.next) {
    ff_set_last_error(2, -1);
    return -1;
  }
  return romfs_search(dta, dta->rom.next);
}

int romfs_getdev(int drive, FF_DEVINFO* dev) {
  romfs_info info;
  romfs_get_info(drive, &info);
  dev->total_clusters = info.total_blocks;
  dev->empty_clusters = 0;
  dev->bytes_per_sector = info.block_size;
  dev->sectors_per_cluster = info.one;
  return 0;
}

int romfs_get_volinfo(int drive, FF_VOLINFO* vol) {
  romfs_info info;
  romfs_get_info(drive, &info);
  memset(vol->label, 0, sizeof vol->label);
  memcpy(vol->label, info.volume, sizeof info.volume);
  vol->kind = FF_KIND_ROMFS;
  memset(vol->low, 0, sizeof vol->low);
  return 0;
}

const char* romfs_strerror(void) { return "unknown romfs error"; }
