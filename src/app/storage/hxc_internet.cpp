// The web-upload list (see hxc_internet.h).
#include "src/app/storage/hxc_internet.h"

#include <string.h>

#include "src/app/storage/app_dmf.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_slot.h"

namespace {

// Pattern of one list line. HXC_Internet_Save overwrites only the drive letter (0), the folder
// number (8 to 10), the file number (21 to 24) and the extension (26 to 28); hxc_internet_parse
// reads the numbers and extension at the same offsets, so the two must change together.
constexpr char kTemplate[] = "A:\\DCIM\\100MEDIA\\IMAG0001.AVI\r\n";
constexpr uint32_t kNameChars = HXC_INTERNET_LINE - 2;  // without CR LF
constexpr uint32_t kPathUnits = 64;

// The list in memory: only the first g_count entries are valid. Entries hold no drive letter; the
// current drive's letter is put in when the list is saved.
HXC_INTERNET_ENTRY g_table[HXC_INTERNET_MAX];
uint32_t g_count;

// "X:\MISC\YouTube.txt" of a drive letter.
void list_path(char16_t* out, int letter) {
  // The full path takes 20 units with its terminator; callers pass buffers of 32.
  static const char16_t kRest[] = u":\\MISC\\YouTube.txt";
  out[0] = static_cast<char16_t>(letter);
  uint32_t i = 0;
  for (; kRest[i]; ++i) out[1 + i] = kRest[i];
  out[1 + i] = 0;
}

// A UTF-16 path narrowed into at most n - 1 characters; false when it does
// not fit (a long name is no entry).
bool narrow(const char16_t* in, char* out, uint32_t n) {
  if (in == nullptr) return false;
  uint32_t i = 0;
  for (; in[i]; ++i) {
    // Keeps room for the terminator: with the 64-byte buffer of entry_of, 63 characters fit and a
    // 64th makes the path fail.
    if (i + 1 >= n) return false;
    // A character outside ASCII becomes '?', which is refused where a digit or the extension is
    // expected.
    out[i] = in[i] < 0x80 ? static_cast<char>(in[i]) : '?';
  }
  out[i] = 0;
  return true;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Called for 3 or 4 digits, so the value is at most 9999 and fits 16 bits. The output is written
// only when every character is a digit.
bool digits(const char* p, uint32_t n, uint16_t* out) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(p[i] - '0');
  }
  *out = static_cast<uint16_t>(v);
  return true;
}

// Compares whole entries byte by byte, so a field added to the entry type would take part in the
// match.
int find(const HXC_INTERNET_ENTRY& e) {
  for (uint32_t i = 0; i < g_count; ++i)
    if (memcmp(&g_table[i], &e, sizeof e) == 0) return static_cast<int>(i);
  return -1;
}

bool entry_of(const char16_t* path, HXC_INTERNET_ENTRY* e) {
  char text[kPathUnits];
  return narrow(path, text, sizeof text) && hxc_internet_parse(text, e) == 0;
}

// Opening with "w" also empties a list that already exists.
int write_empty(int letter) {
  char16_t path[32];
  list_path(path, letter);
  FF_FILE* f = ff_fopen(path, "w");
  if (f == nullptr) return -1;
  ff_fclose(f);
  return 0;
}

}  // namespace

extern "C" {

// Takes a name alone or one followed by CR or LF. The length is checked before the fixed offsets
// are read. The drive, folder and prefix letters are not compared. Example:
// "D:\DCIM\102MEDIA\IMAG0034.jpg" gives folder 102, file 34, photo. The output is written only on
// success.
int hxc_internet_parse(const char* text, HXC_INTERNET_ENTRY* out) {
  if (text == nullptr || out == nullptr || strlen(text) < kNameChars) return -1;
  if (strlen(text) > kNameChars && !(text[kNameChars] == '\r' || text[kNameChars] == '\n')) return -1;
  HXC_INTERNET_ENTRY e{};
  if (!digits(text + 8, 3, &e.dir) || !digits(text + 21, 4, &e.file) || text[25] != '.') return -1;
  const char ext[3] = {upper(text[26]), upper(text[27]), upper(text[28])};
  if (memcmp(ext, "JPG", 3) == 0) {
    e.kind = HXC_INTERNET_PHOTO;
  } else if (memcmp(ext, "AVI", 3) == 0) {
    e.kind = HXC_INTERNET_MOVIE;
  } else {
    return -1;
  }
  *out = e;
  return 0;
}

void HXC_Internet_Create(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Internet_Create()");
  write_empty('A');
  write_empty('D');
}

void HXC_Internet_Create_List(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Internet_Create_List()");
  static const int kDrives[2] = {'A', 'D'};
  for (int letter : kDrives) {
    char16_t path[32];
    list_path(path, letter);
    FF_STAT st{};
    // Only a missing list is created; an existing one keeps its entries, unlike in
    // HXC_Internet_Create.
    if (ff_fstat(path, &st) != 0) write_empty(letter);
  }
}

void HXC_Internet_Free(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Internet_Free()");
  g_count = 0;
}

int HXC_Internet_Load(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Internet_Load()");
  g_count = 0;
  const int letter = app_get_cur_drive();
  if (letter == 0) return -1;
  char16_t path[32];
  list_path(path, letter);
  FF_STAT st{};
  if (ff_fstat(path, &st) != 0) {
    HXC_Internet_Create();
    return -1;
  }
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) return -1;
  char line[HXC_INTERNET_LINE + 1];
  // The list is read as records of fixed length, not by searching for line ends, so every line
  // must have exactly this length. A shorter rest at the end of the file ends the loop.
  while (g_count < HXC_INTERNET_MAX && ff_fread(line, 1, HXC_INTERNET_LINE, f) == HXC_INTERNET_LINE) {
    // The parser uses strlen, so the record needs a terminator; the buffer has one byte extra for
    // it.
    line[HXC_INTERNET_LINE] = 0;
    HXC_INTERNET_ENTRY e{};
    // A record that does not parse is skipped and reading goes on with the next.
    if (hxc_internet_parse(line, &e) == 0) g_table[g_count++] = e;
  }
  ff_fclose(f);
  return static_cast<int>(g_count);
}

// Asks only the table in memory, so the answer is as recent as the last load or change.
int HXC_Internet_Is_Marked(const char16_t* path) {
  HXC_INTERNET_ENTRY e{};
  return entry_of(path, &e) && find(e) >= 0 ? 1 : 0;
}

// Rewrites the whole file from the table, with the current drive's letter in each line.
int HXC_Internet_Save(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Internet_Save()");
  const int letter = app_get_cur_drive();
  if (letter == 0) return -1;
  char16_t path[32];
  list_path(path, letter);
  FF_FILE* f = ff_fopen(path, "w");
  if (f == nullptr) return -1;
  int r = 0;
  for (uint32_t i = 0; i < g_count; ++i) {
    char line[sizeof kTemplate];
    memcpy(line, kTemplate, sizeof kTemplate);
    const HXC_INTERNET_ENTRY& e = g_table[i];
    line[0] = static_cast<char>(letter);
    // Fixed width with leading zeros: folder 102 gives "102", file 34 gives "0034".
    line[8] = static_cast<char>('0' + e.dir / 100 % 10);
    line[9] = static_cast<char>('0' + e.dir / 10 % 10);
    line[10] = static_cast<char>('0' + e.dir % 10);
    line[21] = static_cast<char>('0' + e.file / 1000 % 10);
    line[22] = static_cast<char>('0' + e.file / 100 % 10);
    line[23] = static_cast<char>('0' + e.file / 10 % 10);
    line[24] = static_cast<char>('0' + e.file % 10);
    memcpy(line + 26, e.kind == HXC_INTERNET_PHOTO ? "JPG" : "AVI", 3);
    // A short write ends the loop with -1; the file is still closed and keeps what was written so
    // far.
    if (ff_fwrite(line, 1, HXC_INTERNET_LINE, f) != HXC_INTERNET_LINE) {
      r = -1;
      break;
    }
  }
  ff_fclose(f);
  return r;
}

int HXC_Internet_Add(const char16_t* path) {
  HXC_INTERNET_ENTRY e{};
  if (!entry_of(path, &e)) return -1;
  // An entry already in the list counts as success and the file is not written again.
  if (find(e) >= 0) return 0;
  // The table is full: nothing is written past it.
  if (g_count >= HXC_INTERNET_MAX) return -1;
  g_table[g_count++] = e;
  const int r = HXC_Internet_Save();
  // Reloading makes the table match the file again, also when saving failed; the result returned
  // is still that of the save.
  HXC_Internet_Load();
  return r;
}

int HXC_Internet_Remove(const char16_t* path) {
  HXC_INTERNET_ENTRY e{};
  if (!entry_of(path, &e)) return -1;
  const int i = find(e);
  if (i < 0) return 0;
  // Closes the gap: removing index 2 of 5 moves 2 entries down. For the last entry the length is 0
  // and nothing moves.
  memmove(&g_table[i], &g_table[i + 1], (g_count - static_cast<uint32_t>(i) - 1) * sizeof g_table[0]);
  --g_count;
  const int r = HXC_Internet_Save();
  HXC_Internet_Load();
  return r;
}

// Empties only the file, of A: for 0 and of D: for any other value; the table in memory stays as
// it is.
int HXC_Internet_RemoveAll(int drive) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Internet_RemoveAll(%d)", drive);
  char16_t path[32];
  list_path(path, drive == 0 ? 'A' : 'D');
  FF_FILE* f = ff_fopen(path, "w");
  if (f == nullptr) {
    printk("ff_fopen failed %d", -1);
    return -1;
  }
  ff_fclose(f);
  return 0;
}

int HXC_Internet_RemoveKind(int kind) {
  uint32_t k = 0;
  // Packs the kept entries to the front in place and in order. k never passes i, so no entry is
  // overwritten before it has been looked at.
  for (uint32_t i = 0; i < g_count; ++i)
    if (g_table[i].kind != kind) g_table[k++] = g_table[i];
  g_count = k;
  const int r = HXC_Internet_Save();
  HXC_Internet_Load();
  return r;
}

int HXC_Internet_Mark_All_Movies(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Internet_Mark_All_Movies()");
  constexpr uint32_t kMovies = 2;
  const int n = app_dmf_get_file_amount(kMovies);
  // Leaves before anything is emptied, so without movies the existing lists stay as they are.
  if (n <= 0) return -1;
  char16_t cur[kPathUnits] = {};
  // The current movie is noted before the walk through the files and set again at the end.
  app_dmf_get_cur_file(kMovies, cur, kPathUnits);
  HXC_Internet_RemoveAll(0);
  HXC_Internet_RemoveAll(1);
  g_count = 0;
  char16_t name[kPathUnits] = {};
  if (app_dmf_get_last_file(kMovies, name, kPathUnits) >= 0) {
    // Ends after n movies or when the table is full; movies beyond that are left out without an
    // error.
    for (int i = 0; i < n && g_count < HXC_INTERNET_MAX; ++i) {
      HXC_INTERNET_ENTRY e{};
      if (entry_of(name, &e) && find(e) < 0) g_table[g_count++] = e;
      // No step is taken after the last movie; a failed step ends the walk and what was collected
      // is still saved.
      if (i + 1 < n && app_dmf_get_next_file(kMovies, name, kPathUnits) < 0) break;
    }
  }
  const int r = HXC_Internet_Save();
  HXC_Internet_Load();
  if (cur[0]) app_dmf_set_cur_file(kMovies, cur);
  return r;
}

uint32_t HXC_Internet_Count(void) { return g_count; }

// Points at the live table, not a copy: read only the first HXC_Internet_Count() entries, and
// expect later loads and changes to alter them.
const HXC_INTERNET_ENTRY* HXC_Internet_Entries(void) { return g_table; }

}  // extern "C"
