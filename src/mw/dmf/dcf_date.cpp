// The date index of the DCF database: the day files, their table and the
// navigation over them.
#include "src/mw/dmf/dcf_date.h"

#include <cstring>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_mpl.h"
#include "src/drivers/rtc.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/mw/dmf/dcf_ele.h"
#include "src/mw/dmf/dcf_nav.h"
#include "src/mw/dmf/dcf_util.h"

namespace {

constexpr uint32_t kEmpty = 0xffffffffu;

bool failed(const dcf_ctx* ctx) { return !ctx || (ctx->status & DCF_DATE_BITS) != 0; }

bool valid(uint32_t key) { return key != 0 && static_cast<int32_t>(key) > 0; }

void close_file(dcf_date_seg* ds) {
  if (ds->file) ff_fclose(ds->file);
  ds->file = nullptr;
}

// folder + decimal key + tail + ".DBX".
void day_path(const dcf_date_seg* ds, uint32_t key, const char16_t* tail, char16_t* out) {
  wstr_cpy(out, ds->folder);
  char16_t num[12];
  int n = 0;
  char16_t rev[12];
  do {
    rev[n++] = static_cast<char16_t>(u'0' + key % 10);
    key /= 10;
  } while (key && n < 11);
  for (int i = 0; i < n; ++i) num[i] = rev[n - 1 - i];
  num[n] = 0;
  wstr_cat(out, num);
  if (tail) wstr_cat(out, tail);
  wstr_cat(out, u".DBX");
}

bool get_u32(FF_FILE* f, uint32_t* v) {
  uint8_t b[4];
  if (ff_fread(b, 1, 4, f) != 4) return false;
  *v = load_le32(b);
  return true;
}

bool put_u32(FF_FILE* f, uint32_t v) {
  uint8_t b[4];
  store_le32(b, v);
  return ff_fwrite(b, 1, 4, f) == 4;
}

int64_t file_size(FF_FILE* f) {
  FF_STAT st{};
  if (ff_fstat_handle(f, &st) == 0) return static_cast<int64_t>(st.size);
  const int64_t here = ff_ftell(f);
  if (ff_fseek(f, 0, 2) != 0) return -1;
  const int64_t end = ff_ftell(f);
  if (end < 0) printk("Cannot access the file");
  ff_fseek(f, here < 0 ? 0 : here, 0);
  return end;
}

// Reads the record at a byte offset of the open file.
bool read_at(FF_FILE* f, int64_t off, uint32_t* v) { return ff_fseek(f, off, 0) == 0 && get_u32(f, v); }

bool write_at(FF_FILE* f, int64_t off, uint32_t v) { return ff_fseek(f, off, 0) == 0 && put_u32(f, v); }

void ymd_of(uint32_t key, uint32_t* y, uint32_t* m, uint32_t* d) {
  if (y) *y = key / 512 + 1980;
  if (m) *m = (key >> 5) & 15;
  if (d) *d = key & 31;
}

int slot_of(const dcf_date_seg* ds, uint32_t key) {
  for (uint32_t i = 0; i < DCF_DATE_DAYS && valid(ds->dates[i]); ++i)
    if (ds->dates[i] == key) return static_cast<int>(i);
  return -1;
}

// Takes the current day out of the table (its file is gone).
void drop_day(dcf_date_seg* ds, uint32_t slot) {
  for (uint32_t i = slot; i + 1 < DCF_DATE_DAYS; ++i) ds->dates[i] = ds->dates[i + 1];
  ds->dates[DCF_DATE_DAYS - 1] = kEmpty;
  if (ds->count) --ds->count;
  if (ds->cur > 0 && !valid(ds->dates[ds->cur])) --ds->cur;
  ds->pos = 0;
}

// Enters a key in order; the slot, or -1 when the table is full. The
// current slot is left alone.
int enter_key(dcf_date_seg* ds, uint32_t key, bool* added) {
  *added = false;
  uint32_t i = 0;
  for (; i < DCF_DATE_DAYS; ++i) {
    if (ds->dates[i] == key) return static_cast<int>(i);
    if (!valid(ds->dates[i]) || ds->dates[i] > key) break;
  }
  if (i == DCF_DATE_DAYS || ds->count >= DCF_DATE_DAYS) {
    printk("date_table full");
    return -1;
  }
  for (uint32_t j = ds->count; j > i; --j) ds->dates[j] = ds->dates[j - 1];
  ds->dates[i] = key;
  ++ds->count;
  *added = true;
  return static_cast<int>(i);
}

int open_current(dcf_date_seg* ds, int line) {
  if (ds->file) return 0;
  if (ds->cur >= DCF_DATE_DAYS || open_date_seg_cache_file(ds, ds->dates[ds->cur]) < 0) {
    printk("%d Error to open_date_seg_cache_file", line);
    return -1;
  }
  return 0;
}

void forget(dcf_date_seg* ds) { close_file(ds); }

// Copies every record except `skip` from the open file into the "_t" file;
// the count copied, or -1.
int copy_without(dcf_date_seg* ds, uint32_t key, uint32_t skip, int64_t size) {
  char16_t tmp[40];
  day_path(ds, key, u"_t", tmp);
  FF_FILE* t = ff_fopen(tmp, "w");
  if (!t) {
    printk("could not open date file");
    return -1;
  }
  int kept = 0;
  ff_fseek(ds->file, 0, 0);
  for (int64_t off = 0; off + 4 <= size; off += 4) {
    uint32_t v = 0;
    if (!get_u32(ds->file, &v)) break;
    if (v == skip) continue;
    put_u32(t, v);
    ++kept;
  }
  ff_fclose(t);
  return kept;
}

// Replaces the day file by its "_t" file (records kept) or takes the day out.
int finish_day(dcf_date_seg* ds, uint32_t key, int kept) {
  char16_t day[40], tmp[40];
  day_path(ds, key, nullptr, day);
  day_path(ds, key, u"_t", tmp);
  close_file(ds);
  const int r = ff_remove(day);
  if (r != 0) {
    printk("delete_from_data_seg:: cannot remove file(%d)", r);
    ff_remove(tmp);
    return -1;
  }
  if (kept > 0) {
    const int rr = ff_move(tmp, day);
    if (rr != 0) {
      printk("delete_from_data_seg:: cannot rename file(%d)", rr);
      return -1;
    }
    if (ds->pos >= static_cast<uint64_t>(kept) * 4) ds->pos = static_cast<uint64_t>(kept - 1) * 4;
    return kept;
  }
  ff_remove(tmp);
  const int s = slot_of(ds, key);
  if (s >= 0) drop_day(ds, static_cast<uint32_t>(s));
  return 0;
}

// The record number of an index in the open day file (binary search over
// the ascending records), -1 when absent.
int find_record(FF_FILE* f, int64_t size, uint32_t idx, int* insert_at) {
  int lo = 0, hi = static_cast<int>(size / 4) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    uint32_t v = 0;
    if (!read_at(f, static_cast<int64_t>(mid) * 4, &v)) return -2;
    if (v == idx) {
      if (insert_at) *insert_at = mid;
      return mid;
    }
    if (v < idx)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  if (insert_at) *insert_at = lo;
  return -1;
}

// The day of a file: its FAT modification date, or (when the file is gone)
// the day whose file holds the index.
int key_of_file(dcf_date_seg* ds, uint32_t idx, const char16_t* path, uint32_t* key) {
  FF_STAT st{};
  if (path && ff_fstat(path, &st) == 0) {
    *key = st.date;
    return 0;
  }
  for (uint32_t i = 0; i < DCF_DATE_DAYS && valid(ds->dates[i]); ++i) {
    if (ds->cur != i || !ds->file) {
      close_file(ds);
      if (open_date_seg_cache_file(ds, ds->dates[i]) < 0) continue;
    }
    const int64_t size = file_size(ds->file);
    const int at = size > 0 ? find_record(ds->file, size, idx, nullptr) : -1;
    close_file(ds);
    if (at >= 0) {
      *key = ds->dates[i];
      return 0;
    }
  }
  printk("Cannot access the file");
  return -1;
}

}  // namespace

dcf_date_seg* dcf_date_ctx(uint32_t type) {
  if (!G_dcf || !G_dcf->date_info || type >= DCF_DATE_CTXS) return nullptr;
  return static_cast<dcf_date_seg*>(G_dcf->date_info) + type;
}

int open_date_seg_cache_file(dcf_date_seg* ds, uint32_t key) {
  if (!ds) return -1;
  char16_t p[40];
  day_path(ds, key, nullptr, p);
  ds->file = ff_fopen(p, "r");
  if (!ds->file) {
    printk("could not open date file");
    return -1;
  }
  return 0;
}

int init_date_sort_file(dcf_ctx* ctx, uint16_t letter) {
  if (!G_dcf || !ctx) return -1;
  if (!(G_dcf->flags & DCF_F_DATE_SORT)) return 0;
  if (!G_dcf->date_info) {
    void* p = nullptr;
    const uint32_t size = DCF_DATE_CTXS * sizeof(dcf_date_seg);
    if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, size) < 0) {
      printk("Fail to get mpl, size %x", static_cast<unsigned>(size));
      return -1;
    }
    std::memset(p, 0, size);
    G_dcf->date_info = p;
  }
  ctx->status &= ~DCF_DATE_BITS;
  for (uint32_t t = 0; t < DCF_DATE_CTXS; ++t) {
    dcf_date_seg* ds = dcf_date_ctx(t);
    close_file(ds);
    ds->cur = 0;
    ds->count = 0;
    ds->pos = 0;
    std::memset(ds->dates, 0xff, sizeof(ds->dates));
    char16_t folder[18] = u"A:\\MISC\\D-X\\";
    if (letter) folder[0] = dcfu_upper(static_cast<char16_t>(letter));
    folder[8] = ctx->drive[0];
    folder[10] = static_cast<char16_t>(u'0' + t);
    wstr_cpy(ds->folder, folder);
    const int slot = folder[0] - u'A';
    scardmgr_status st{};
    if (scardmgr_get_status(slot, &st) != 0) {
      printk("init_date_sort_file: cannot get card(%d) status...", slot);
      ctx->status |= DCF_DATE_FAIL;
      return -1;
    }
    if (!st.present) {
      printk("init_date_sort_file: no card in slot(%d)", slot);
      ctx->status |= DCF_DATE_FAIL;
      return -1;
    }
    if (st.write_protect) {
      printk("init_date_sort_file: slot(%d) is Write protected", slot);
      ctx->status |= DCF_DATE_WP;
      return -1;
    }
    // A drive without a file system is reported, never formatted here: the
    // user decides about erasing a card.
    if (st.partition_type == 0) {
      printk("init_date_sort_file: no file system on slot(%d)", slot);
      ctx->status |= DCF_DATE_FAIL;
      return -1;
    }
    char16_t dir[18];
    wstr_cpy(dir, folder);
    dir[wstr_len(dir) - 1] = 0;
    uint8_t attr = 0;
    if (ff_getattr(dir, &attr) != 0) {
      if (dcfu_mkdir_path(dir) < 0) {
        ctx->status |= DCF_DATE_FAIL;
        return -1;
      }
      ff_chmod_path(dir, 0x12);
    } else if (!(attr & 0x10)) {
      printk("Date sort init: A File with the cache directory name exists!!");
      ctx->status |= DCF_DATE_FAIL;
      return -1;
    }
    uint32_t n = 0;
    ff_cleandir(dir, u"*.DBX", 0x21020, &n);
  }
  return 0;
}

int dcfu_date_reset(dcf_ctx* ctx, dcf_date_seg* ds) {
  if (!ctx || !ds) return -1;
  close_file(ds);
  ds->cur = 0;
  ds->count = 0;
  ds->pos = 0;
  ctx->status &= ~DCF_DATE_BITS;
  std::memset(ds->dates, 0xff, sizeof(ds->dates));
  char16_t dir[18];
  wstr_cpy(dir, ds->folder);
  const int n = wstr_len(dir);
  if (n == 0) return 0;
  dir[n - 1] = 0;
  uint32_t cnt = 0;
  ff_cleandir(dir, u"*.DBX", 0x21020, &cnt);
  return 0;
}

int dcfu_date_count(dcf_ctx* ctx, dcf_date_seg* ds) {
  if (failed(ctx) || !ds) return -1;
  return static_cast<int>(ds->count);
}

int dcfu_date_slot(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t year, uint32_t month, uint32_t day) {
  if (failed(ctx) || !ds || year < 1980) return -1;
  return slot_of(ds, dcfu_date_key(year, month, day));
}

int dcfu_date_records(dcf_date_seg* ds, uint32_t key) {
  if (!ds) return -1;
  if (!ds->file && open_date_seg_cache_file(ds, key) < 0) return -1;
  const int64_t size = file_size(ds->file);
  if (size < 0) return -1;
  return static_cast<int>(size / 4);
}

int dcfu_date_select(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t key) {
  if (failed(ctx) || !ds) return -1;
  const int s = slot_of(ds, key);
  if (s < 0) return -1;
  if (static_cast<uint32_t>(s) == ds->cur) {
    const int n = dcfu_date_records(ds, key);
    if (n > 0 && ds->pos >= static_cast<uint64_t>(n) * 4) ds->pos = static_cast<uint64_t>(n - 1) * 4;
    return n;
  }
  ds->cur = static_cast<uint32_t>(s);
  ds->pos = 0;
  close_file(ds);
  return dcfu_date_records(ds, key);
}

int dcfu_date_append(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, uint32_t key) {
  if (failed(ctx) || !ds || static_cast<int32_t>(ds->cur) < 0 || !valid(key)) return -1;
  if (ds->cur >= DCF_DATE_DAYS || ds->dates[ds->cur] != key) {
    bool added = false;
    const int s = enter_key(ds, key, &added);
    if (s < 0) return -1;
    ds->cur = static_cast<uint32_t>(s);
    close_file(ds);
  }
  if (!ds->file) {
    char16_t p[40];
    day_path(ds, key, nullptr, p);
    ds->file = ff_fopen(p, "a");
    if (!ds->file) {
      printk("could not open date file");
      return -1;
    }
  }
  const int64_t size = file_size(ds->file);
  if (!put_u32(ds->file, idx)) return -1;
  ds->pos = size > 0 ? static_cast<uint64_t>(size) : 0;
  close_file(ds);
  return 0;
}

int insert_to_date_seg_fdate(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, uint32_t key) {
  if (failed(ctx) || !ds) return -1;
  if (dcfu_date_select(ctx, ds, key) < 0) return dcfu_date_append(ctx, ds, idx, key);
  close_file(ds);
  char16_t p[40];
  day_path(ds, key, nullptr, p);
  ds->file = ff_fopen(p, "r+");
  if (!ds->file) {
    printk("could not open date file");
    return -1;
  }
  const int64_t size = file_size(ds->file);
  int at = 0;
  const int found = size > 0 ? find_record(ds->file, size, idx, &at) : -1;
  if (found == -2) {
    printk("insert_to_date_seg_fdate::Cannot seek file");
    close_file(ds);
    return -1;
  }
  if (found < 0) {
    // Every record from the place on moves one slot towards the end.
    for (int i = static_cast<int>(size / 4) - 1; i >= at; --i) {
      uint32_t v = 0;
      if (!read_at(ds->file, static_cast<int64_t>(i) * 4, &v) ||
          !write_at(ds->file, static_cast<int64_t>(i + 1) * 4, v)) {
        printk("could not seek to this pos");
        close_file(ds);
        return -1;
      }
    }
    if (!write_at(ds->file, static_cast<int64_t>(at) * 4, idx)) {
      close_file(ds);
      return -1;
    }
  }
  ds->pos = static_cast<uint64_t>(found >= 0 ? found : at) * 4;
  close_file(ds);
  return 0;
}

int dcfu_date_insert_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, uint32_t year, uint32_t month, uint32_t day) {
  if (year < 1980) return -1;
  return insert_to_date_seg_fdate(ctx, ds, idx, dcfu_date_key(year, month, day));
}

namespace {

// Whether the all-files context (3) is kept beside the typed ones.
bool keeps_all(const dcf_ctx* ctx) {
  return (G_dcf->flags & DCF_F_MIXED) || (ctx->root[3] && dcf_real_mode(ctx->slot));
}

// Removes the record of idx from the day file of key.
int remove_record(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t key, uint32_t idx) {
  if (dcfu_date_select(ctx, ds, key) < 0) {
    printk("date file not exists");
    return -1;
  }
  close_file(ds);
  char16_t p[40];
  day_path(ds, key, nullptr, p);
  ds->file = ff_fopen(p, "r+");
  if (!ds->file) {
    printk("delete_from_date_seg::Cannot seek file");
    return -1;
  }
  const int64_t size = file_size(ds->file);
  if (size <= 0 || find_record(ds->file, size, idx, nullptr) < 0) {
    printk("[0]file not found(next in del)");
    close_file(ds);
    return -1;
  }
  const int kept = copy_without(ds, key, idx, size);
  if (kept < 0) {
    close_file(ds);
    return -1;
  }
  return finish_day(ds, key, kept);
}

}  // namespace

int delete_from_date_seg_ctx(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, const char16_t* path) {
  if (failed(ctx) || !ds) return -1;
  uint32_t key = 0;
  if (key_of_file(ds, idx, path, &key) < 0) return -1;
  return remove_record(ctx, ds, key, idx);
}

int set_curr_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, const char16_t* path) {
  if (failed(ctx) || !ds) return -1;
  uint32_t key = 0;
  if (key_of_file(ds, idx, path, &key) < 0) return -1;
  if (dcfu_date_select(ctx, ds, key) < 0) {
    printk("Could not find the file in table");
    return -1;
  }
  if (open_current(ds, __LINE__) < 0) return -1;
  const int64_t size = file_size(ds->file);
  const int at = size > 0 ? find_record(ds->file, size, idx, nullptr) : -1;
  if (at == -2) printk("set_curr_file_date_seg::Cannot seek file");
  if (at < 0) return -1;
  ds->pos = static_cast<uint64_t>(at) * 4;
  return 0;
}

// ---- deleting a whole day ------------------------------------------------------

namespace {

// Deletes every file of one object; 1 when it is kept (protected or a file
// could not be removed), 0 when gone, -1 when its names cannot be built.
int delete_object(dcf_ctx* ctx, dcfr* r, uint32_t idx) {
  char16_t pat[DCF_PATH], folder[DCF_PATH];
  if (dcfu_object_glob(r, idx, pat, folder) < 0) return -1;
  dcfu_set_dir_num_in_path(r, pat, dcfu_idx_folder(idx));
  dcfu_set_dir_num_in_path(r, folder, dcfu_idx_folder(idx));
  FF_DTA* d = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) return -1;
  int kept = 0;
  int s = ff_fsfirst(pat, 0x21, d);
  if (s == 0 && (d->attr & 0x01)) {
    mw_mpl_rel(MW_POOL_GENERAL, d);
    return 1;
  }
  // Names first: removing entries while the search runs would skip some.
  char16_t names[16][80];
  uint64_t sizes[16];
  int n = 0;
  for (; s == 0 && n < 16; s = ff_fsnext(d)) {
    if (d->attr & 0x10) continue;
    wstr_ncpy(names[n], dcfu_dta_name(d), 79);
    names[n][79] = 0;
    sizes[n++] = d->size;
  }
  mw_mpl_rel(MW_POOL_GENERAL, d);
  for (int i = 0; i < n; ++i) {
    char16_t full[DCF_PATH];
    wstr_cpy(full, folder);
    wstr_cat(full, names[i]);
    const bool main = dcfu_is_main_name(r, names[i]) || dcfu_is_segment_name(r, names[i]);
    if (main) dcf_del_file_at_real_root(r->type, full, idx, sizes[i]);
    if (ff_remove(full) != 0) kept = 1;
  }
  if ((G_dcf->flags & DCF_F_RM_EMPTY) && r->ddig) {
    const int l = wstr_len(folder);
    if (l > 0) folder[l - 1] = 0;
    dcfu_remove_folder(r, dcfu_idx_folder(idx), folder);
  }
  (void)ctx;
  return kept;
}

int delete_day(dcf_ctx* ctx, dcf_date_seg* ds, dcfr* root, uint32_t key, bool typed) {
  if (failed(ctx) || !ds) return -1;
  if (dcf_card_write_protected(ctx)) return -1;
  if (dcfu_date_select(ctx, ds, key) < 0) {
    printk("Could not find the file in table");
    return -1;
  }
  close_file(ds);
  if (open_date_seg_cache_file(ds, key) < 0) return -1;
  const int64_t size = file_size(ds->file);
  // The indices first: the day file is rewritten below.
  const uint32_t n = size > 0 ? static_cast<uint32_t>(size / 4) : 0;
  uint32_t* list = nullptr;
  if (n && mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&list), MW_MPL_NO_RAW, n * 4) < 0) {
    close_file(ds);
    return -1;
  }
  if (ff_fseek(ds->file, 0, 0) != 0) printk("delete_files_in_one_date_seg_fdate::Cannot seek file");
  uint32_t got = 0;
  while (got < n && get_u32(ds->file, &list[got])) ++got;
  close_file(ds);
  char16_t tmp[40], day[40];
  day_path(ds, key, u"_t", tmp);
  day_path(ds, key, nullptr, day);
  FF_FILE* t = nullptr;
  int kept = 0;
  for (uint32_t i = 0; i < got; ++i) {
    uint32_t w = list[i];
    dcfr* r = root;
    uint32_t idx = w;
    if (typed) {
      if (!dcfu_is_tidx(w)) {
        printk("invalid index type!!!");
        continue;
      }
      r = dcf_real_mode(ctx->slot) && ctx->root[3] ? ctx->root[3] : ctx->root[dcfu_tidx_type(w)];
      if (!r) {
        printk("invalid root type!!!");
        continue;
      }
      idx = dcfu_tidx_to_idx(w);
    }
    if (!r) continue;
    const int k = delete_object(ctx, r, idx);
    if (k == 0) {
      // The other context of the object (typed <-> all files) loses it too.
      dcf_date_seg* other = nullptr;
      uint32_t rec = 0;
      if (typed) {
        other = dcf_date_ctx(dcfu_tidx_type(w));
        rec = idx;
      } else if (keeps_all(ctx)) {
        for (uint32_t ty = 0; ty < 3; ++ty)
          if (ds == dcf_date_ctx(ty)) {
            other = dcf_date_ctx(3);
            rec = dcfu_idx_to_tidx(idx, ty);
          }
      }
      if (other && other != ds) remove_record(ctx, other, key, rec);
    }
    if (k != 0) {
      if (!t) t = ff_fopen(tmp, "w");
      if (!t) {
        printk("delete_files_in_one_date_seg_fdate: could not open temp file");
        continue;
      }
      put_u32(t, w);
      ++kept;
    }
  }
  if (list) mw_mpl_rel(MW_POOL_GENERAL, list);
  if (t) ff_fclose(t);
  ff_remove(day);
  if (kept > 0) {
    ff_move(tmp, day);
    ds->pos = 0;
    return 0;
  }
  ff_remove(tmp);
  const int s = slot_of(ds, key);
  if (s >= 0) drop_day(ds, static_cast<uint32_t>(s));
  return 0;
}

}  // namespace

int delete_files_in_one_date_seg_fdate(dcf_ctx* ctx, dcf_date_seg* ds, dcfr* root, uint32_t key) {
  if (!root) return -1;
  return delete_day(ctx, ds, root, key, false);
}

int dcfu_date_delete_day_typed(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t key) {
  return delete_day(ctx, ds, nullptr, key, true);
}

// ---- navigation --------------------------------------------------------------

namespace {

int move_day(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t slot) {
  ds->cur = slot;
  ds->pos = 0;
  close_file(ds);
  return dcfu_date_records(ds, ds->dates[slot]);
  (void)ctx;
}

int last_slot(const dcf_date_seg* ds) {
  int s = -1;
  for (uint32_t i = 0; i < DCF_DATE_DAYS && valid(ds->dates[i]); ++i) s = static_cast<int>(i);
  return s;
}

enum class Move { First, Last, Next, Prev, Cur };

int file_move(dcf_ctx* ctx, dcf_date_seg* ds, Move m, const char* name) {
  if (failed(ctx) || !ds || !valid(ds->dates[ds->cur < DCF_DATE_DAYS ? ds->cur : 0])) return -1;
  if (open_current(ds, __LINE__) < 0) return -1;
  const int64_t size = file_size(ds->file);
  if (size < 4) {
    forget(ds);
    printk(m == Move::Last ? "get_last_file_date_seg::fseek error" : "fseek error");
    return -1;
  }
  int64_t off = static_cast<int64_t>(ds->pos);
  switch (m) {
    case Move::First: off = 0; break;
    case Move::Last: off = size - 4; break;
    case Move::Next: off = off + 4 >= size ? 0 : off + 4; break;
    case Move::Prev: off = off - 4 < 0 ? size - 4 : off - 4; break;
    case Move::Cur:
      if (off + 4 > size) off = size - 4;
      break;
  }
  uint32_t v = 0;
  if (!read_at(ds->file, off, &v)) {
    printk("%s::Cannot seek file", name);
    forget(ds);
    return -1;
  }
  ds->pos = static_cast<uint64_t>(off);
  return static_cast<int>(v);
}

}  // namespace

int dcfu_date_goto_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t year, uint32_t month, uint32_t day) {
  const int s = dcfu_date_slot(ctx, ds, year, month, day);
  if (s < 0) return -1;
  return move_day(ctx, ds, static_cast<uint32_t>(s));
}

int dcfu_date_current_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* y, uint32_t* m, uint32_t* d) {
  if (failed(ctx) || !ds || ds->cur >= DCF_DATE_DAYS || !valid(ds->dates[ds->cur])) return -1;
  const int n = dcfu_date_records(ds, ds->dates[ds->cur]);
  if (n > 0) ymd_of(ds->dates[ds->cur], y, m, d);
  return n;
}

int dcfu_date_next_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* y, uint32_t* m, uint32_t* d) {
  if (failed(ctx) || !ds || ds->cur >= DCF_DATE_DAYS - 1 || !valid(ds->dates[ds->cur + 1])) return -1;
  const int n = move_day(ctx, ds, ds->cur + 1);
  if (n > 0) ymd_of(ds->dates[ds->cur], y, m, d);
  return n;
}

int dcfu_date_prev_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* y, uint32_t* m, uint32_t* d) {
  if (failed(ctx) || !ds || ds->cur == 0 || ds->cur >= DCF_DATE_DAYS || !valid(ds->dates[ds->cur - 1])) return -1;
  const int n = move_day(ctx, ds, ds->cur - 1);
  if (n > 0) ymd_of(ds->dates[ds->cur], y, m, d);
  return n;
}

int get_first_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* key) {
  if (failed(ctx) || !ds || !valid(ds->dates[0])) return -1;
  const int n = move_day(ctx, ds, 0);
  if (key) *key = ds->dates[0];
  return n;
}

int get_last_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* key) {
  if (failed(ctx) || !ds) return -1;
  const int s = last_slot(ds);
  if (s < 0) return -1;
  const int n = move_day(ctx, ds, static_cast<uint32_t>(s));
  if (key) *key = ds->dates[s];
  return n;
}

int dcfu_date_first_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* y, uint32_t* m, uint32_t* d) {
  uint32_t key = 0;
  const int n = get_first_date_seg(ctx, ds, &key);
  if (n >= 0) ymd_of(key, y, m, d);
  return n;
}

int dcfu_date_last_ymd(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t* y, uint32_t* m, uint32_t* d) {
  uint32_t key = 0;
  const int n = get_last_date_seg(ctx, ds, &key);
  if (n >= 0) ymd_of(key, y, m, d);
  return n;
}

int get_first_file_date_seg(dcf_ctx* c, dcf_date_seg* ds) {
  return file_move(c, ds, Move::First, "get_first_file_date_seg");
}
int get_last_file_date_seg(dcf_ctx* c, dcf_date_seg* ds) {
  return file_move(c, ds, Move::Last, "get_last_file_date_seg");
}
int get_next_file_date_seg(dcf_ctx* c, dcf_date_seg* ds) {
  return file_move(c, ds, Move::Next, "get_next_file_date_seg");
}
int get_prev_file_date_seg(dcf_ctx* c, dcf_date_seg* ds) {
  return file_move(c, ds, Move::Prev, "get_prev_file_date_seg");
}
int get_curr_file_date_seg(dcf_ctx* c, dcf_date_seg* ds) {
  return file_move(c, ds, Move::Cur, "get_curr_file_date_seg");
}

int get_file_pos_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx) {
  if (failed(ctx) || !ds || open_current(ds, __LINE__) < 0) return -1;
  const int64_t size = file_size(ds->file);
  const int at = size > 0 ? find_record(ds->file, size, idx, nullptr) : -1;
  if (at == -2) forget(ds);
  return at < 0 ? -1 : at;
}

int is_first_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx) {
  if (failed(ctx) || !ds || open_current(ds, __LINE__) < 0) return -1;
  uint32_t v = 0;
  if (!read_at(ds->file, 0, &v)) return 0;
  return v == idx ? 1 : 0;
}

int is_last_file_date_seg(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx) {
  if (failed(ctx) || !ds || open_current(ds, __LINE__) < 0) return -1;
  const int64_t size = file_size(ds->file);
  uint32_t v = 0;
  if (size < 4 || !read_at(ds->file, size - 4, &v)) {
    printk("is_last_file_date_seg::fseek error");
    forget(ds);
    return -1;
  }
  return v == idx ? 1 : 0;
}

// ---- the database's hooks ------------------------------------------------------

void dcfu_date_note_scan(dcf_ctx* ctx, uint32_t type, uint32_t idx, uint32_t key) {
  if (!G_dcf || !ctx || !(G_dcf->flags & DCF_F_DATE_SORT) || !G_dcf->date_info || type > 2) return;
  dcfu_date_sort_add(ctx, dcf_date_ctx(type), idx, key);
  if (keeps_all(ctx)) dcfu_date_sort_add(ctx, dcf_date_ctx(3), dcfu_idx_to_tidx(idx, type), key);
}

int dcfu_date_insert_today(dcf_ctx* ctx, uint32_t type, uint32_t idx) {
  if (!G_dcf || !ctx || !G_dcf->date_info || type > 3) return -1;
  TM tm{};
  sys_get_time(&tm);
  const uint32_t year = static_cast<uint32_t>(tm.tm_year + 1900);
  if (year < 1980) return -1;
  const uint32_t key = dcfu_date_key(year, static_cast<uint32_t>(tm.tm_mon + 1), static_cast<uint32_t>(tm.tm_mday));
  // The all-files index (typed indices) is kept with the typed one.
  if (type == 3) return 0;
  const int rc = insert_to_date_seg_fdate(ctx, dcf_date_ctx(type), idx, key);
  if (keeps_all(ctx) && insert_to_date_seg_fdate(ctx, dcf_date_ctx(3), dcfu_idx_to_tidx(idx, type), key) < 0 &&
      (G_dcf->flags & DCF_F_MIXED) && !dcf_real_mode(ctx->slot))
    printk("Fail to insert_to_date_seg-3");
  return rc;
}

int delete_from_date_seg(dcf_ctx* ctx, uint32_t type, uint32_t idx, const char16_t* path) {
  if (!G_dcf || !ctx || !G_dcf->date_info) return -1;
  int t = static_cast<int>(type);
  if (t == 3 && path) t = dcf_root_type_of_name(path);
  if (t < 0 || t > 2) return -1;
  const int rc = delete_from_date_seg_ctx(ctx, dcf_date_ctx(static_cast<uint32_t>(t)), idx, path);
  if (keeps_all(ctx))
    delete_from_date_seg_ctx(ctx, dcf_date_ctx(3), dcfu_idx_to_tidx(idx, static_cast<uint32_t>(t)), path);
  return rc;
}
