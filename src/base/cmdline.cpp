// The kernel command line (see cmdline.h).
#include "src/base/cmdline.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"

uint32_t boot_tag_list;

namespace {

constexpr ID kPool = 1;  // the general pool

struct cmdline_value {
  char* text;
  cmdline_value* next;
};

struct cmdline_key {
  char* name;
  uint32_t count;
  cmdline_value* values;
  cmdline_key* next;
};

struct cmdline_list_t {
  uint32_t parsed;
  cmdline_key* head;
  uint32_t key_count;
};

char cmdline_buf[CMDLINE_MAX + 1];
cmdline_list_t cmdline_list;
const char kEmpty[] = "";

// Little-endian word at a DRAM bus address; false when it is not all inside DRAM.
bool tag_word(uint32_t bus, uint32_t* out);
// Start and length of the command-line text in the tag list; false when there is none.
bool find_cmdline(uint32_t* text, uint32_t* len);
// Polling allocation from pool 1 (NULL when the pool has no room).
void* pool_get(uint32_t size);
// Own copy of n characters; NULL when out of memory.
char* pool_strndup(const char* s, uint32_t n);
// Appends one word of the command line; false when out of memory.
bool parse_word(char* word, cmdline_key** tail);
const cmdline_key* first_key(const char* key);

bool tag_word(uint32_t bus, uint32_t* out) {
  const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(bus));
  if (!p || bus > 0xfffffffcu || !dram_ptr(bus + 3)) return false;
  *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  return true;
}

bool find_cmdline(uint32_t* text, uint32_t* len) {
  uint32_t p = boot_tag_list;
  if (p - DRAM_BASE >= DRAM_SIZE + 1) return false;
  uint32_t size = 0;
  uint32_t id = 0;
  if (!tag_word(p, &size) || !tag_word(p + 4, &id) || id != BOOT_TAG_CORE) return false;
  for (;;) {
    // A tag shorter than its own two header words would never move the walk
    // on: the list is corrupt.
    if (size < 2) return false;
    p += size * 4;
    if (!tag_word(p, &size) || !tag_word(p + 4, &id)) return false;
    if (id == BOOT_TAG_NONE || id == BOOT_TAG_CORE) return false;
    if (id == BOOT_TAG_CMDLINE) break;
  }
  // The size word of this tag counts characters plus 4, not words.
  const uint32_t n = size - 4;
  if (n > CMDLINE_MAX) return false;
  if (n && !dram_ptr(p + 8 + n - 1)) return false;
  *text = p + 8;
  *len = n;
  return true;
}

void* pool_get(uint32_t size) {
  VP blk = nullptr;
  if (pget_mpl(kPool, size, &blk) != E_OK) return nullptr;
  return blk;
}

char* pool_strndup(const char* s, uint32_t n) {
  char* d = static_cast<char*>(pool_get(n + 1));
  if (!d) return nullptr;
  memcpy(d, s, n);
  d[n] = '\0';
  return d;
}

bool parse_word(char* word, cmdline_key** tail) {
  char* eq = strchr(word, '=');
  if (eq) *eq = '\0';
  cmdline_key* k = static_cast<cmdline_key*>(pool_get(sizeof(cmdline_key)));
  if (!k) return false;
  memset(k, 0, sizeof *k);
  k->name = pool_strndup(word, static_cast<uint32_t>(strlen(word)));
  if (!k->name) return false;
  if (*tail)
    (*tail)->next = k;
  else
    cmdline_list.head = k;
  *tail = k;
  if (!eq) return true;
  cmdline_value** vtail = &k->values;
  char* piece = eq + 1;
  for (;;) {
    char* comma = strchr(piece, ',');
    const uint32_t n = comma ? static_cast<uint32_t>(comma - piece) : static_cast<uint32_t>(strlen(piece));
    cmdline_value* v = static_cast<cmdline_value*>(pool_get(sizeof(cmdline_value)));
    if (!v) return false;
    memset(v, 0, sizeof *v);
    v->text = pool_strndup(piece, n);
    if (!v->text) return false;
    *vtail = v;
    vtail = &v->next;
    ++k->count;
    if (!comma) return true;
    piece = comma + 1;
  }
}

const cmdline_key* first_key(const char* key) {
  if (!key || !*key) return nullptr;
  if (!cmdline_list.parsed) cmdline_parse();
  for (const cmdline_key* k = cmdline_list.head; k; k = k->next) {
    if (k->name && strcmp(k->name, key) == 0) return k;
  }
  return nullptr;
}

}  // namespace

void cmdline_capture(void) {
  cmdline_reset();  // a new boot: nothing parsed yet
  uint32_t text = 0;
  uint32_t len = 0;
  if (!find_cmdline(&text, &len) || len == 0) return;
  const unsigned char* src = static_cast<const unsigned char*>(dram_ptr(text));
  for (uint32_t i = 0; i < len; ++i) {
    if (src[i] < 0x20 || src[i] > 0x7e) return;
  }
  memcpy(cmdline_buf, src, len);
}

void cmdline_parse(void) {
  if (cmdline_list.parsed) return;
  cmdline_list.parsed = 1;  // first, so that a query made while parsing does not recurse
  const uint32_t len = static_cast<uint32_t>(strlen(cmdline_buf));
  char* scratch = pool_strndup(cmdline_buf, len);
  if (!scratch) return;
  cmdline_key* tail = nullptr;
  char* p = scratch;
  for (;;) {
    while (*p == ' ') ++p;  // runs of spaces make no empty words
    if (!*p) break;
    char* w = p;
    while (*p && *p != ' ') ++p;
    const bool last = *p == '\0';
    *p = '\0';
    if (!parse_word(w, &tail)) break;  // pool 1 is full: keep what we have
    ++cmdline_list.key_count;
    if (last) break;
    ++p;
  }
  rel_mpl(kPool, scratch);
}

const char* cmdline_get(void) { return cmdline_buf; }

int cmdline_get_count(const char* key) {
  const cmdline_key* k = first_key(key);
  return k ? static_cast<int>(k->count) : -1;
}

const char* cmdline_get_value(const char* key, int n) {
  const cmdline_key* k = first_key(key);
  if (!k || n < 1) return kEmpty;
  const cmdline_value* v = k->values;
  for (int i = 1; v && i < n; ++i) v = v->next;
  return v && v->text ? v->text : kEmpty;
}

int cmdline_has_value(const char* key, const char* value) {
  if (!value || !*value) return 0;
  for (const cmdline_key* k = first_key(key); k; k = k->next) {
    if (!k->name || strcmp(k->name, key) != 0) continue;
    for (const cmdline_value* v = k->values; v; v = v->next) {
      if (v->text && strcmp(v->text, value) == 0) return 1;
    }
  }
  return 0;
}

void cmdline_reset(void) {
  memset(cmdline_buf, 0, sizeof cmdline_buf);
  cmdline_list = cmdline_list_t{};
}
