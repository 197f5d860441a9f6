// DPOF print orders.
#include "src/mw/dmf/dpof.h"

#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"

dpof_ctrl* G_dpof = nullptr;

namespace {

constexpr uint32_t kPathUnits = 200;
constexpr const char* kTypeName[4] = {"STD", "IDX", "MUL", "SIZ"};

struct lock_guard {
  lock_guard() { loc_mtx(G_dpof->mtx); }
  ~lock_guard() { unl_mtx(G_dpof->mtx); }
};

int dmf(uint32_t code, mw_arg param) {
  DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), 3};
  return mw_dmf_cmd(code, mw_arg_of(&h), param);
}

uint32_t index_of(const char16_t* path) {
  const mw_arg w[2] = {0, mw_arg_of(path)};
  const int r = dmf(DMF_DCF_INDEX_OF_NAME, mw_arg_of(w));
  return r > 0 ? static_cast<uint32_t>(r) : 0;
}

bool path_of(uint32_t idx, char16_t* out) {
  const mw_arg w[3] = {0, mw_arg_of(out), idx};
  out[0] = 0;
  return dmf(DMF_DCF_NAME_OF_INDEX, mw_arg_of(w)) >= 0 && out[0] != 0;
}

dpof_job_block* new_block() {
  void* p = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, sizeof(dpof_job_block)) < 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(sizeof(dpof_job_block)));
    return nullptr;
  }
  std::memset(p, 0, sizeof(dpof_job_block));
  return static_cast<dpof_job_block*>(p);
}

void free_all() {
  for (dpof_job_block* b = G_dpof->list; b;) {
    dpof_job_block* n = b->next;
    mw_mpl_rel(MW_POOL_GENERAL, b);
    b = n;
  }
  G_dpof->list = nullptr;
  G_dpof->total = 0;
}

dpof_job* find(uint32_t idx, dpof_job_block** blk) {
  for (dpof_job_block* b = G_dpof->list; b; b = b->next)
    for (uint32_t i = 0; i < b->used; ++i)
      if (b->job[i].idx == idx) {
        if (blk) *blk = b;
        return &b->job[i];
      }
  return nullptr;
}

// The "D:\DCIM\..." path of an order as the file names it: "../DCIM/...".
bool mrk_path(uint32_t idx, char* out, uint32_t size) {
  char16_t p[kPathUnits];
  if (!path_of(idx, p)) return false;
  const int n = wstr_len(p);
  if (n < 3 || p[1] != u':' || static_cast<uint32_t>(n) + 2 >= size) return false;
  out[0] = '.';
  out[1] = '.';
  uint32_t o = 2;
  for (int i = 2; i < n; ++i) out[o++] = p[i] == u'\\' ? '/' : static_cast<char>(p[i] & 0xff);
  out[o] = 0;
  return true;
}

// Appends text when it fits; false when not.
struct text_out {
  char* buf;
  uint32_t size;
  uint32_t len;
  bool ok;
  void put(const char* s) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(s));
    if (!ok || len + n + 2 > size) {
      ok = false;
      return;
    }
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len++] = '\r';
    buf[len++] = '\n';
  }
};

bool drive_folder(char16_t* out, const char16_t* drive_path, const char16_t* tail) {
  if (!drive_path || !drive_path[0]) return false;
  out[0] = drive_path[0];
  out[1] = 0;
  wstr_cat(out, u":\\MISC");
  if (tail) wstr_cat(out, tail);
  return true;
}

bool root_drive(char16_t* out) {
  const int root = mw_get_root();
  if (root < 0 || root > 25) return false;
  out[0] = static_cast<char16_t>(u'A' + root);
  out[1] = 0;
  return true;
}

// True when the root drive's card has its write-protect switch on: orders
// changed then could never reach the card, so changes are refused (said
// once per refusal when loud).
bool root_write_protected(bool loud) {
  const int root = mw_get_root();
  scardmgr_status st{};
  if (root < 0 || scardmgr_get_status(root, &st) != 0 || !st.write_protect) return false;
  if (loud) printk("The Card's Write protect is on");
  return true;
}

// The value after the '=' of a key line (blanks skipped), null when none.
const char* after_eq(const char* line, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (line[i] == '=') {
      uint32_t j = i + 1;
      while (j < n && line[j] == ' ') ++j;
      return j < n ? line + j : nullptr;
    }
  return nullptr;
}

// Applies one line (without its CR LF).
void apply_line(const char* s, uint32_t n, uint32_t* qty, uint32_t* type, const char16_t* drive) {
  if (n == 0) return;
  if (s[0] == '[') {
    if (n > 1 && s[1] != 'H') *qty = 1;
    return;
  }
  char key = n >= 5 ? s[4] : 0;
  if (s[0] == '<') key = 'S';
  const char* v = after_eq(s, n);
  const uint32_t rest = v ? static_cast<uint32_t>(n - (v - s)) : 0;
  if (key == 'T' && v && rest >= 3) {
    if (std::strncmp(v, "STD", 3) == 0)
      *type = DPOF_STD;
    else if (std::strncmp(v, "IDX", 3) == 0)
      *type = DPOF_IDX;
    else if (std::strncmp(v, "MUL", 3) == 0)
      *type = DPOF_MUL;
    else if (std::strncmp(v, "SIZ", 3) == 0)
      *type = DPOF_SIZ;
  } else if (key == 'Q' && v) {
    // 1 to 999 prints; anything else leaves the quantity as it was.
    uint32_t q = 0, digits = 0;
    while (digits < rest && v[digits] >= '0' && v[digits] <= '9' && digits < 4) q = q * 10 + (v[digits++] - '0');
    if (digits > 0 && digits < 4 && q >= 1) *qty = q;
  } else if (key == 'S' && v) {
    // The path between the double quotes: ../DCIM/100MEDIA/IMAG0001.JPG.
    const char* open = static_cast<const char*>(std::memchr(v, '"', rest));
    if (!open) return;
    const uint32_t left = static_cast<uint32_t>(n - (open + 1 - s));
    const char* close = static_cast<const char*>(std::memchr(open + 1, '"', left));
    if (!close) return;
    const uint32_t plen = static_cast<uint32_t>(close - open - 1);
    if (plen < 3 || plen + 4 > kPathUnits || open[1] != '.' || open[2] != '.' || open[3] != '/') return;
    char16_t path[kPathUnits];
    path[0] = drive[0];
    path[1] = u':';
    uint32_t o = 2;
    for (uint32_t i = 2; i < plen; ++i) {
      const unsigned char c = static_cast<unsigned char>(open[1 + i]);
      if (c < 0x20 || c >= 0x7f) return;  // not a DCF path
      path[o++] = c == '/' ? u'\\' : static_cast<char16_t>(c);
    }
    path[o] = 0;
    dpof_set_order(path, *qty, *type);
  }
}

int configure(mw_arg p1) {
  if (!G_dpof) return -1;
  lock_guard g;
  const mw_arg* w = mw_ptr<const mw_arg>(p1);
  G_dpof->configured = 1;
  if (!w) return 0;
  G_dpof->enabled = static_cast<uint32_t>(w[0]);
  const char* c = mw_ptr<const char>(w[3]);
  if (c) {
    std::strncpy(G_dpof->creator, c, sizeof G_dpof->creator - 1);
    G_dpof->creator[sizeof G_dpof->creator - 1] = 0;
  }
  return 0;
}

int zero(mw_arg) { return 0; }

}  // namespace

const MW_TBS_OPS dpof_ops = {dpof_init, dpof_configure, dpof_disable, zero, zero, dpof_cmd};

void dpof_reset() { G_dpof = nullptr; }

int dpof_init() {
  if (!G_dpof) {
    void* p = nullptr;
    if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, sizeof(dpof_ctrl)) < 0) {
      printk("Fail to get mpl, size %x", static_cast<unsigned>(sizeof(dpof_ctrl)));
      return -1;
    }
    std::memset(p, 0, sizeof(dpof_ctrl));
    G_dpof = static_cast<dpof_ctrl*>(p);
  }
  const T_CMTX c = {0, 0};
  const ER_ID id = acre_mtx(&c);
  if (id <= 0) {
    printk("TSRA DPOF can't create mutex");
    return -1;
  }
  G_dpof->mtx = static_cast<int16_t>(id);
  G_dpof->rev_major = 1;
  G_dpof->rev_minor = 10;
  std::strcpy(G_dpof->creator, "Tessarine");
  return 0;
}

int dpof_configure(mw_arg p1) { return configure(p1); }

int dpof_disable(mw_arg) {
  if (!G_dpof) return -1;
  lock_guard g;
  G_dpof->enabled = 0;
  return 0;
}

int dpof_set_order(const char16_t* path, uint32_t qty, uint32_t type) {
  const uint32_t idx = index_of(path);
  if (idx == 0) return -1;
  dpof_job* j = find(idx, nullptr);
  if (j) {
    G_dpof->total = G_dpof->total - j->qty + qty;
    j->qty = qty;
    return 0;
  }
  if (!G_dpof->list && !(G_dpof->list = new_block())) return -1;
  dpof_job_block* last = G_dpof->list;
  while (last->next) last = last->next;
  if (last->used == DPOF_JOBS) {
    dpof_job_block* b = new_block();
    if (!b) return -1;
    last->next = b;
    last = b;
  }
  last->job[last->used++] = {type, qty, idx};
  G_dpof->total += qty;
  return 0;
}

int dpof_remove_order(const char16_t* path, uint32_t write_now) {
  if (!G_dpof->enabled) return 0;
  const uint32_t idx = index_of(path);
  dpof_job_block* b = nullptr;
  dpof_job* j = idx ? find(idx, &b) : nullptr;
  if (j) {
    G_dpof->total -= j->qty;
    const uint32_t at = static_cast<uint32_t>(j - b->job);
    std::memmove(&b->job[at], &b->job[at + 1], (b->used - at - 1) * sizeof(dpof_job));
    --b->used;
    std::memset(&b->job[b->used], 0, sizeof(dpof_job));
    if (b->used == 0) {
      if (b != G_dpof->list) {
        dpof_job_block* prev = G_dpof->list;
        while (prev->next != b) prev = prev->next;
        prev->next = b->next;
        mw_mpl_rel(MW_POOL_GENERAL, b);
      } else if (b->next) {
        G_dpof->list = b->next;
        mw_mpl_rel(MW_POOL_GENERAL, b);
      }
    }
  }
  if (write_now == 1) return dpof_write_file();
  return 0;
}

int dpof_format(char* buf, uint32_t size) {
  text_out t{buf, size, 0, true};
  char line[kPathUnits + 32];
  t.put("[HDR]");
  std::snprintf(line, sizeof line, "GEN REV=%02u.%02u", G_dpof->rev_major, G_dpof->rev_minor);
  t.put(line);
  std::snprintf(line, sizeof line, "GEN CRT=\"%s\" -%02u.%02u", G_dpof->creator, G_dpof->rev_major, G_dpof->rev_minor);
  t.put(line);
  t.put("");
  uint32_t pid = 0;
  bool in_idx = false;
  for (dpof_job_block* b = G_dpof->list; b; b = b->next)
    for (uint32_t i = 0; i < b->used; ++i) {
      const dpof_job& j = b->job[i];
      if (!j.idx || (j.type != DPOF_STD && j.type != DPOF_IDX)) continue;
      char p[kPathUnits + 4];
      if (!mrk_path(j.idx, p, sizeof p)) continue;
      if (j.type == DPOF_IDX && in_idx) {
        std::snprintf(line, sizeof line, "IMG SRC = \"%s\"", p);
        t.put(line);
        continue;
      }
      if (j.type == DPOF_STD && in_idx) t.put("");
      t.put("[JOB]");
      std::snprintf(line, sizeof line, "PRT PID=%03u", static_cast<unsigned>(++pid));
      t.put(line);
      std::snprintf(line, sizeof line, "PRT TYP=%s", kTypeName[j.type >> 21]);
      t.put(line);
      std::snprintf(line, sizeof line, "PRT QTY=%03u", static_cast<unsigned>(j.qty));
      t.put(line);
      t.put("IMG FMT=EXIF2 -J");
      if (j.type == DPOF_IDX) {
        std::snprintf(line, sizeof line, "IMG SRC = \"%s\"", p);
        t.put(line);
        in_idx = true;
      } else {
        std::snprintf(line, sizeof line, "<IMG SRC = \"%s\">", p);
        t.put(line);
        t.put("");
        in_idx = false;
      }
    }
  return t.ok ? static_cast<int>(t.len) : -1;
}

namespace {

// The writer's text in a buffer from pool 1 (128 KiB, halved after each
// refusal); null when none can be had or the text does not fit.
char* format_text(uint32_t* len, uint32_t* size_out) {
  for (uint32_t size = 128 * 1024; size >= 1024; size /= 2) {
    void* p = nullptr;
    if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, size) < 0) continue;
    const int n = dpof_format(static_cast<char*>(p), size);
    if (n >= 0) {
      *len = static_cast<uint32_t>(n);
      *size_out = size;
      return static_cast<char*>(p);
    }
    mw_mpl_rel(MW_POOL_GENERAL, p);
  }
  return nullptr;
}

int write_text(const char* text, uint32_t len) {
  char16_t path[32];
  if (!root_drive(path) || !drive_folder(path, path, u"\\AUTPRINT.MRK")) return -1;
  dcf_fs_mode fsm;
  FF_FILE* f = ff_fopen(path, "w");
  if (!f) return -1;
  const uint32_t w = len ? ff_fwrite(text, 1, len, f) : 0;
  ff_fclose(f);
  return w == len ? 0 : -1;
}

}  // namespace

int dpof_write_file() {
  uint32_t len = 0, size = 0;
  char* text = format_text(&len, &size);
  if (!text) return -1;
  const int rc = write_text(text, len);
  mw_mpl_rel(MW_POOL_GENERAL, text);
  return rc;
}

void dpof_parse(const char* text, uint32_t len) {
  char16_t drive[2];
  if (!root_drive(drive)) return;
  uint32_t qty = 1, type = DPOF_STD;
  uint32_t start = 0;
  for (uint32_t i = 0; i + 1 < len; ++i) {
    if (text[i] != '\r' || text[i + 1] != '\n') continue;
    apply_line(text + start, i - start, &qty, &type, drive);
    start = i + 2;
    ++i;
  }
}

int dpof_load_file(const char16_t* drive_path) {
  if (!G_dpof->configured) return -1;
  if (!G_dpof->enabled) return 0;
  dcf_fs_mode fsm;
  char16_t dir[16], path[32];
  if (!drive_folder(dir, drive_path, nullptr) || !drive_folder(path, drive_path, u"\\AUTPRINT.MRK")) return -1;
  // A write-protected card is read only: no folder made, no rewrite.
  const bool wp = root_write_protected(false);
  uint8_t attr = 0;
  if (!wp && ff_getattr(dir, &attr) != 0) ff_mkdir(dir);
  free_all();
  FF_STAT st{};
  if (ff_fstat(path, &st) != 0 || st.size == 0) return 0;
  if (st.size > 0x100000) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(st.size));
    return 0;
  }
  const uint32_t size = static_cast<uint32_t>(st.size);
  void* buf = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &buf, MW_MPL_NO_RAW, size) < 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(size));
    return 0;
  }
  FF_FILE* f = ff_fopen(path, "r");
  uint32_t got = 0;
  if (f) {
    got = ff_fread(buf, 1, size, f);
    ff_fclose(f);
  }
  dpof_parse(static_cast<const char*>(buf), got);
  // Written again only when the writer's form differs from the file: a load
  // at every root-drive change must not rewrite an unchanged card.
  uint32_t len = 0, tsize = 0;
  char* text = format_text(&len, &tsize);
  if (text) {
    if (!wp && (len != got || std::memcmp(text, buf, len) != 0)) write_text(text, len);
    mw_mpl_rel(MW_POOL_GENERAL, text);
  }
  mw_mpl_rel(MW_POOL_GENERAL, buf);
  return 0;
}

int dpof_cmd(DPOF_CMD code, mw_arg p1, mw_arg) {
  if (!G_dpof) return -1;
  lock_guard g;
  const bool need_root = code >= MW_DPOF_LOAD && code <= MW_DPOF_CLEAR && code != MW_DPOF_TOTAL;
  if (need_root && mw_get_root() < 0) return -1;
  const mw_arg* w = mw_ptr<const mw_arg>(p1);
  switch (code) {
    case MW_DPOF_SET_CREATOR: {
      const char* c = mw_ptr<const char>(p1);
      if (!c) return -1;
      std::strncpy(G_dpof->creator, c, sizeof G_dpof->creator - 1);
      G_dpof->creator[sizeof G_dpof->creator - 1] = 0;
      return 0;
    }
    case MW_DPOF_LOAD: return dpof_load_file(mw_ptr<const char16_t>(p1));
    case MW_DPOF_REMOVE_ORDER:
      if (!w) return -1;
      if (G_dpof->enabled && root_write_protected(true)) return -1;
      return dpof_remove_order(mw_ptr<const char16_t>(w[0]), static_cast<uint32_t>(w[1]));
    case MW_DPOF_SET_ORDER: {
      if (!w) return -1;
      if (!G_dpof->enabled) return 0;
      const char16_t* path = mw_ptr<const char16_t>(w[0]);
      FF_STAT st{};
      {
        dcf_fs_mode fsm;
        if (!path || ff_fstat(path, &st) != 0) return -1;
      }
      if (root_write_protected(true)) return -1;
      uint32_t type = static_cast<uint32_t>(w[2]);
      if (type <= 1) type <<= 21;
      // A write that fails is reported: the order is not on the card.
      if (dpof_set_order(path, static_cast<uint32_t>(w[1]), type) == 0 && w[3] == 1) return dpof_write_file();
      return 0;
    }
    case MW_DPOF_GET_QTY: {
      if (!G_dpof->enabled) return 0;
      const uint32_t idx = index_of(mw_ptr<const char16_t>(p1));
      const dpof_job* j = idx ? find(idx, nullptr) : nullptr;
      return j ? static_cast<int>(j->qty) : 0;
    }
    case MW_DPOF_TOTAL: return static_cast<int>(G_dpof->total);
    case MW_DPOF_CLEAR:
      if (!G_dpof->list) return 0;
      if (root_write_protected(true)) return -1;
      for (dpof_job_block* b = G_dpof->list->next; b;) {
        dpof_job_block* n = b->next;
        mw_mpl_rel(MW_POOL_GENERAL, b);
        b = n;
      }
      std::memset(G_dpof->list, 0, sizeof(dpof_job_block));
      G_dpof->total = 0;
      return dpof_write_file();
    default: return 0;
  }
}
