// The PictBridge image list and its commands (see pb_image_list.h).
#include "src/usb/pb_image_list.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/ptp_kit_port.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"

namespace {

constexpr ID kPool = 1;
constexpr uint32_t kNoNode = 0x00100002u;
// A directory path, a long file name and their join, in units.
constexpr uint32_t kDirMax = 260, kNameMax = 256, kJoinMax = kDirMax + 1 + kNameMax;

struct Node {
  char* path;
  Node* next;
};

struct List {
  Node* head;
  Node* tail;
  Node* cursor;
  uint32_t count;
} g_list;

const char* const pb_media_extensions[] = {"JPG", "MP4", "MOV", "AVI", "MP3", "WAV"};

void* take(uint32_t size) {
  VP b = nullptr;
  return pget_mpl(kPool, size, &b) == E_OK ? b : nullptr;
}
void give(void* b) {
  if (b) rel_mpl(kPool, b);
}

uint32_t wlen(const uint16_t* p) {
  uint32_t n = 0;
  while (p[n] != 0) ++n;
  return n;
}

// An 8-bit copy (low byte of each unit) in a pool-1 block, or null.
char* narrow_copy(const uint16_t* p) {
  const uint32_t n = wlen(p);
  char* c = static_cast<char*>(take(n + 1));
  if (c == nullptr) return nullptr;
  for (uint32_t i = 0; i < n; ++i) c[i] = static_cast<char>(p[i] & 0xffu);
  c[n] = 0;
  return c;
}

int append_owned(char* path) {
  const int r = pb_image_list_append(path);
  if (r != 0) give(path);
  return r;
}

}  // namespace

extern "C" {

int pb_image_list_append(const char* path) {
  if (path == nullptr) return 1;
  Node* n = static_cast<Node*>(pb_mem_alloc(sizeof(Node)));
  if (n == nullptr) return static_cast<int>(kNoNode);
  n->path = const_cast<char*>(path);
  n->next = nullptr;
  if (g_list.tail)
    g_list.tail->next = n;
  else
    g_list.head = n;
  g_list.tail = n;
  ++g_list.count;
  return 0;
}

const char* pb_image_list_first(void) {
  if (g_list.head == nullptr) {
    g_list.cursor = nullptr;
    return nullptr;
  }
  g_list.cursor = g_list.head->next;
  return g_list.head->path;
}

const char* pb_image_list_next(void) {
  Node* n = g_list.cursor;
  if (n == nullptr) return nullptr;
  g_list.cursor = n->next;
  return n->path;
}

void pb_image_list_free(void) {
  for (Node* n = g_list.head; n != nullptr;) {
    Node* next = n->next;
    pb_mem_free(n);
    n = next;
  }
  g_list = List{};
}

void pb_image_list_reset(void) { g_list = List{}; }

uint32_t pb_image_list_count(void) { return g_list.count; }

int pb_add_image(const uint16_t* path) {
  if (path == nullptr) return -1;
  char* c = narrow_copy(path);
  if (c == nullptr) return -1;
  return append_owned(c) == 0 ? 0 : -1;
}

// The media files of one directory, in the order the file API returns
// them. The joined path goes through a buffer that holds a directory and
// a long name whole; a complete walk answers 0.
int pb_add_image_dir(const uint16_t* dir) {
  if (dir == nullptr) return -1;
  const uint32_t dir_len = wlen(dir);
  if (dir_len >= kDirMax) return -1;
  uint16_t* join = static_cast<uint16_t*>(take(2 * (kJoinMax + 1)));
  char* dir8 = static_cast<char*>(take(kDirMax + 1));
  char* name8 = static_cast<char*>(take(kNameMax + 1));
  FF_DTA* dta = static_cast<FF_DTA*>(take(sizeof(FF_DTA)));
  int status = -1;
  if (join && dir8 && name8 && dta) {
    for (uint32_t i = 0; i <= dir_len; ++i) dir8[i] = static_cast<char>(dir[i] & 0xffu);
    const bool wide = fs_get_codemode() == 1;
    // The pattern: the directory followed by "\*.*", in the task's mode.
    static const char kAll[] = "\\*.*";
    for (uint32_t i = 0; i < dir_len; ++i) join[i] = dir[i];
    for (uint32_t i = 0; i <= 4; ++i) join[dir_len + i] = static_cast<uint8_t>(kAll[i]);
    char pattern8[kDirMax + 8];
    for (uint32_t i = 0; i <= dir_len + 4; ++i) pattern8[i] = static_cast<char>(join[i]);
    memset(dta, 0, sizeof *dta);
    status = ff_fsfirst(wide ? static_cast<const void*>(join) : pattern8, 0x20, dta);
    bool found = status == 0;
    while (found) {
      // The entry's long name (or its short one), as 8-bit characters.
      const uint8_t* nm = dta->long_name[0] || dta->long_name[1] ? dta->long_name : dta->short_name;
      uint32_t n = 0;
      for (; n < kNameMax; ++n) {
        const uint16_t u = wide ? static_cast<uint16_t>(nm[2 * n] | nm[2 * n + 1] << 8) : nm[n];
        if (u == 0) break;
        name8[n] = static_cast<char>(u & 0xffu);
      }
      name8[n] = 0;
      char* dot = strrchr(name8, '.');
      bool media = false;
      if (dot != nullptr) {
        for (char* p = dot + 1; *p; ++p)
          if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
        for (const char* e : pb_media_extensions) media = media || strcmp(dot + 1, e) == 0;
      }
      if (media) {
        // Directory, a backslash and the name: at most kJoinMax units.
        const uint32_t total = dir_len + 1 + n;
        char* path = static_cast<char*>(take(total + 1));
        if (path == nullptr) {
          status = -1;
          break;
        }
        memcpy(path, dir8, dir_len);
        path[dir_len] = '\\';
        memcpy(path + dir_len + 1, name8, n + 1);
        if (append_owned(path) != 0) {
          status = -1;
          break;
        }
      }
      found = ff_fsnext(dta) == 0;
      if (!found) status = 0;  // the end of the directory: the walk is complete
    }
  }
  give(join);
  give(dir8);
  give(name8);
  give(dta);
  return status;
}

int pb_clear_images(void) {
  for (const char* p = pb_image_list_first(); p != nullptr; p = pb_image_list_next()) give(const_cast<char*>(p));
  pb_image_list_free();
  return 0;
}

}  // extern "C"
