// A file API of a test's own (see mem_fs.h).
#include "tests/fio/mem_fs.h"

#include <algorithm>
#include <cstring>

#include "src/fio/fs/ff.h"
#include "src/fio/fio_standin.h"

namespace memfs {
// Files live in one map from folded name to bytes, and the static functions here answer file calls
// from it once the initialiser at the end has handed them over. An open handle holds a name and a
// position but no data, so each read or write looks the file up again and sees what another handle
// or the test itself has put in the map. The state is global, so a test calls reset_files first.
int g_mode = 0;
std::map<std::string, std::vector<std::uint8_t>> g_files;
std::string g_formatted;
std::size_t g_file_limit = 0;
}  // namespace memfs

using memfs::g_files;
using memfs::g_mode;

namespace {

struct open_file {
  std::string name;
  std::size_t pos = 0;
};
FF_FILE g_handles[8];
open_file g_open[8];

// In mode 1 two bytes, low one first, make a character, and the loop ends at a zero pair. The
// bytes 44 00 3A 00 give "d:" there; in another mode the same bytes end after "d".
std::string name_of(const void* path) {
  std::string s;
  const auto* b = static_cast<const std::uint8_t*>(path);
  for (std::size_t i = 0;; ++i) {
    const unsigned c = g_mode == 1 ? b[2 * i] | (b[2 * i + 1] << 8) : b[i];
    if (!c) break;
    s.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  return s;
}
// A handle's index in g_handles also picks its entry in g_open. A closed handle gives null, which
// the callers turn into their error results.
open_file* of(FF_FILE* f) {
  const std::ptrdiff_t i = f - g_handles;
  return i >= 0 && i < 8 && f->kind ? &g_open[i] : nullptr;
}

}  // namespace

static int standin_fs_get_codemode(void) { return g_mode; }
static int standin_fs_set_codemode(int mode) {
  g_mode = mode & 3;
  return 0;
}

static FF_FILE* standin_ff_fopen(const void* path, const char* mode) {
  const std::string n = name_of(path);
  if (mode[0] == 'r' && !g_files.count(n)) return nullptr;
  // Creates the entry or empties it at open, so the file exists even if nothing is written.
  if (mode[0] == 'w') g_files[n].clear();
  for (int i = 0; i < 8; ++i) {
    if (g_handles[i].kind) continue;
    g_handles[i].kind = FF_KIND_FAT;
    g_open[i] = {n, 0};
    return &g_handles[i];
  }
  return nullptr;
}
static int standin_ff_fclose(FF_FILE* f) {
  if (!of(f)) return -2;
  f->kind = 0;
  return 0;
}
static uint32_t standin_ff_fread(void* buf, uint32_t size, uint32_t count, FF_FILE* f) {
  open_file* o = of(f);
  if (!o || size == 0) return 0;
  const std::vector<std::uint8_t>& d = g_files[o->name];
  // The inner min keeps the unsigned subtraction from wrapping after a seek past the end: position
  // 700 in a 600-byte file leaves 0 bytes.
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(size) * count, d.size() - std::min(o->pos, d.size()));
  if (n != 0) std::memcpy(buf, d.data() + o->pos, n);  // an empty file has no data to copy from
  o->pos += n;
  // Counts whole items only: 10 bytes left with size 4 copies all 10 and returns 2.
  return static_cast<uint32_t>(n / size);
}
static uint32_t standin_ff_fwrite(const void* buf, uint32_t size, uint32_t count, FF_FILE* f) {
  open_file* o = of(f);
  if (!o) return 0;
  std::vector<std::uint8_t>& d = g_files[o->name];
  const std::size_t n = static_cast<std::size_t>(size) * count;
  if (memfs::g_file_limit && o->pos + n > memfs::g_file_limit) return 0;
  // Grows but never shrinks the file; a gap left by a seek past the end is filled with zeros.
  if (d.size() < o->pos + n) d.resize(o->pos + n);
  std::memcpy(d.data() + o->pos, buf, n);
  o->pos += n;
  return count;
}
static int standin_ff_fseek(FF_FILE* f, int64_t offset, int whence) {
  open_file* o = of(f);
  if (!o || whence != 0 || offset < 0) return -1;
  o->pos = static_cast<std::size_t>(offset);
  return 0;
}
static int64_t standin_ff_ftell(FF_FILE* f) {
  open_file* o = of(f);
  return o ? static_cast<int64_t>(o->pos) : -1;
}
static int standin_ff_fstat(const void* path, FF_STAT* st) {
  // Uses find because operator[] would create the file being asked about.
  const auto it = g_files.find(name_of(path));
  if (it == g_files.end()) return -1;
  *st = FF_STAT{};
  st->size = it->second.size();
  return 0;
}
static int standin_ff_remove(const void* path) { return g_files.erase(name_of(path)) ? 0 : -1; }
static int standin_ff_getdev(int letter, FF_DEVINFO* dev) {
  if (letter != 'd') return -1;
  *dev = FF_DEVINFO{};
  dev->empty_clusters = 1000;
  dev->sectors_per_cluster = 8;
  dev->bytes_per_sector = 512;
  return 0;
}
static int standin_ff_format(int letter, const char* options) {
  memfs::g_formatted = std::string(1, static_cast<char>(letter)) + " " + options;
  return 0;
}
static int standin_ff_get_drive_letter(const void* path) {
  const std::string n = name_of(path);
  return n.size() > 1 && n[1] == ':' ? n[0] : 'd';
}

namespace memfs {
void reset_files() {
  g_files.clear();
  // Frees handles an earlier test left open. g_formatted is not reset here.
  for (FF_FILE& f : g_handles) f.kind = 0;
  g_mode = 0;
  g_file_limit = 0;
}
}  // namespace memfs

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.fs_get_codemode = standin_fs_get_codemode;
  s.fs_set_codemode = standin_fs_set_codemode;
  s.ff_fopen = standin_ff_fopen;
  s.ff_fclose = standin_ff_fclose;
  s.ff_fread = standin_ff_fread;
  s.ff_fwrite = standin_ff_fwrite;
  s.ff_fseek = standin_ff_fseek;
  s.ff_ftell = standin_ff_ftell;
  s.ff_fstat = standin_ff_fstat;
  s.ff_remove = standin_ff_remove;
  s.ff_getdev = standin_ff_getdev;
  s.ff_format = standin_ff_format;
  s.ff_get_drive_letter = standin_ff_get_drive_letter;
  fio_set_standin(s);
  return true;
}();
