// The date sort: a full refresh notes every object with its day in
// "rtmp.DBX" ({u32 key, u32 index} records in scan order); afterwards each
// day's indices are sorted into the day file in a buffer of one cluster,
// through sorted run files merged into one when a day holds more indices
// than the buffer.
#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_date.h"
#include "src/base/byteorder.h"

namespace {

void tmp_path(const dcf_date_seg* ds, char16_t* out) {
  wstr_cpy(out, ds->folder);
  wstr_cat(out, u"rtmp.DBX");
}

// folder + key + "_" + four-digit run + ".DBX" (run < 0: the day file).
void run_path(const dcf_date_seg* ds, uint32_t key, int run, char16_t* out) {
  wstr_cpy(out, ds->folder);
  char16_t num[12];
  char16_t rev[12];
  int n = 0;
  do {
    rev[n++] = static_cast<char16_t>(u'0' + key % 10);
    key /= 10;
  } while (key && n < 11);
  for (int i = 0; i < n; ++i) num[i] = rev[n - 1 - i];
  num[n] = 0;
  wstr_cat(out, num);
  if (run >= 0) {
    const char16_t r[7] = {u'_',
                           static_cast<char16_t>(u'0' + run / 1000 % 10),
                           static_cast<char16_t>(u'0' + run / 100 % 10),
                           static_cast<char16_t>(u'0' + run / 10 % 10),
                           static_cast<char16_t>(u'0' + run % 10),
                           0};
    wstr_cat(out, r);
  }
  wstr_cat(out, u".DBX");
}

bool put_u32(FF_FILE* f, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return ff_fwrite(b, 1, 4, f) == 4;
}

// Writes a sorted buffer; `last` (in/out) drops duplicates across calls.
bool write_sorted(FF_FILE* f, const uint32_t* a, uint32_t n, uint32_t* last) {
  for (uint32_t i = 0; i < n; ++i) {
    if (last && *last == a[i]) continue;
    if (!put_u32(f, a[i])) return false;
    if (last) *last = a[i];
  }
  return true;
}

int write_run(dcf_date_seg* ds, uint32_t key, int run, uint32_t* buf, uint32_t n) {
  char16_t p[48];
  run_path(ds, key, run, p);
  FF_FILE* f = ff_fopen(p, "w+");
  if (!f) {
    printk("sort_in_file: Could not open file(%d)..%d", run, __LINE__);
    return -1;
  }
  if (n) dcfu_heap_sort(buf, 0, static_cast<int>(n) - 1);
  const bool ok = write_sorted(f, buf, n, nullptr);
  ff_fclose(f);
  return ok ? 0 : -1;
}

// Value at a byte offset of a run file; false at its end.
bool run_value(dcf_date_seg* ds, uint32_t key, int run, uint32_t off, uint32_t* v) {
  char16_t p[48];
  run_path(ds, key, run, p);
  FF_FILE* f = ff_fopen(p, "r");
  if (!f) {
    printk("sort_in_file: Could not open file(%d)..%d", run, __LINE__);
    return false;
  }
  uint8_t b[4];
  const bool ok = ff_fseek(f, off, 0) == 0 && ff_fread(b, 1, 4, f) == 4;
  ff_fclose(f);
  if (ok) *v = load_le32(b);
  return ok;
}

void sift(uint32_t* a, int first, int root, int last) {
  for (;;) {
    int child = first + 2 * (root - first) + 1;
    if (child > last) return;
    if (child + 1 <= last && a[child + 1] > a[child]) ++child;
    if (a[root] >= a[child]) return;
    const uint32_t t = a[root];
    a[root] = a[child];
    a[child] = t;
    root = child;
  }
}

}  // namespace

void dcfu_heap_sort(uint32_t* a, int first, int last) {
  if (!a || last <= first) return;
  for (int i = first + (last - first - 1) / 2; i >= first; --i) sift(a, first, i, last);
  for (int end = last; end > first; --end) {
    const uint32_t t = a[first];
    a[first] = a[end];
    a[end] = t;
    sift(a, first, first, end - 1);
  }
}

int dcfu_date_sort_add(dcf_ctx* ctx, dcf_date_seg* ds, uint32_t idx, uint32_t key) {
  if (!ctx || !ds || (ctx->status & DCF_DATE_BITS) || static_cast<int32_t>(ds->cur) < 0) return -1;
  if (key == 0 || static_cast<int32_t>(key) <= 0) return -1;
  if (ds->cur >= DCF_DATE_DAYS || ds->dates[ds->cur] != key) {
    uint32_t i = 0;
    for (; i < DCF_DATE_DAYS; ++i)
      if (ds->dates[i] == key || static_cast<int32_t>(ds->dates[i]) <= 0 || ds->dates[i] > key) break;
    if (i == DCF_DATE_DAYS || (ds->dates[i] != key && ds->count >= DCF_DATE_DAYS)) {
      printk("date_table full");
      return -1;
    }
    if (ds->dates[i] != key) {
      for (uint32_t j = ds->count; j > i; --j) ds->dates[j] = ds->dates[j - 1];
      ds->dates[i] = key;
      ++ds->count;
    }
  }
  if (!ds->file) {
    char16_t p[40];
    tmp_path(ds, p);
    ds->file = ff_fopen(p, "w+");
    if (!ds->file) {
      printk("could not open date file");
      return -1;
    }
  }
  if (ff_fseek(ds->file, 0, 2) != 0) return -1;
  return put_u32(ds->file, key) && put_u32(ds->file, idx) ? 0 : -1;
}

int fillup_buffer(dcf_date_seg* ds, uint32_t key, uint32_t* buffer, uint32_t* count, int cont) {
  if (!ds || !ds->file || !buffer || !count) return -1;
  const uint32_t room = *count;
  uint32_t kept = 0;
  if (!cont && ff_fseek(ds->file, 0, 0) != 0) {
    printk("fillup_buffer: ff_fseek Fail %d", -1);
    *count = 0;
    return -1;
  }
  uint8_t rec[128];
  for (;;) {
    const int64_t here = ff_ftell(ds->file);
    const uint32_t got = ff_fread(rec, 8, 16, ds->file);
    for (uint32_t i = 0; i < got; ++i) {
      if (load_le32(rec + i * 8) != key) continue;
      buffer[kept++] = load_le32(rec + i * 8 + 4);
      if (kept == room) {
        // The next call continues after this record.
        ff_fseek(ds->file, here + static_cast<int64_t>(i + 1) * 8, 0);
        *count = kept;
        return 1;
      }
    }
    if (got < 16) {
      if (ff_feof(ds->file) < 0) {
        printk("fillup_buffer: fread error %d", -1);
        *count = kept;
        return -1;
      }
      *count = kept;
      return 0;
    }
  }
}

int sort_in_file(dcf_date_seg* ds, uint32_t key, uint32_t size, uint32_t limit, uint32_t* buffer) {
  if (!ds || !ds->file) {
    printk("sort_in_file: Invalid Temp file");
    return -1;
  }
  const uint32_t room = size / 4;
  uint32_t n = room;
  int r = fillup_buffer(ds, key, buffer, &n, 0);
  if (r < 0) {
    printk("fail to do fillup_buffer");
    return -1;
  }
  if (r == 0) return write_run(ds, key, -1, buffer, n);
  // Several runs, merged through their heads.
  struct head {
    uint32_t value;
    uint32_t off;
  };
  head* heads = nullptr;
  const uint32_t hsize = (limit + 1) * sizeof(head);
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&heads), MW_MPL_NO_RAW, hsize) < 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(hsize));
    return -1;
  }
  std::memset(heads, 0xff, hsize);
  int runs = 0;
  uint32_t total = 0;
  int rc = 0;
  for (;;) {
    if (static_cast<uint32_t>(runs) > limit || write_run(ds, key, runs, buffer, n) < 0) {
      rc = -1;
      break;
    }
    heads[runs].value = n ? buffer[0] : 0xffffffffu;
    heads[runs].off = 0;
    ++runs;
    total += n;
    if (r == 0) break;
    n = room;
    r = fillup_buffer(ds, key, buffer, &n, 1);
    if (r < 0) {
      printk("fail to do fillup_buffer");
      rc = -1;
      break;
    }
    if (r == 0 && n == 0) break;
  }
  FF_FILE* out = nullptr;
  if (rc == 0) {
    char16_t p[48];
    run_path(ds, key, -1, p);
    out = ff_fopen(p, "w+");
    if (!out) {
      printk("sort_in_file: Could not open file(%d)..%d", -1, __LINE__);
      rc = -1;
    }
  }
  uint32_t last = 0xffffffffu;
  for (uint32_t written = 0; rc == 0 && written < total; ++written) {
    int best = -1;
    uint32_t min = 0x47ce2710u;
    for (int i = 0; i < runs; ++i) {
      if (static_cast<int32_t>(heads[i].value) < 0) continue;
      if (best < 0 || heads[i].value < min) {
        best = i;
        min = heads[i].value;
      }
    }
    if (best < 0) {
      printk("Error in get_min_date_list");
      printk("sort_in_file: get_min_date_list returns fail");
      rc = -1;
      break;
    }
    if (min != last) {
      put_u32(out, min);
      last = min;
    }
    heads[best].off += 4;
    uint32_t v = 0;
    heads[best].value = run_value(ds, key, best, heads[best].off, &v) ? v : 0xffffffffu;
  }
  if (out) ff_fclose(out);
  mw_mpl_rel(MW_POOL_GENERAL, heads);
  if (runs > 1 || rc < 0) {
    for (int i = 0; i < runs; ++i) {
      char16_t p[48];
      run_path(ds, key, i, p);
      ff_remove(p);
    }
  } else if (runs == 1) {
    char16_t p[48];
    run_path(ds, key, 0, p);
    ff_remove(p);
  }
  return rc;
}

int dcfu_date_sort_all(dcf_ctx* ctx) {
  if (!G_dcf || !ctx || !G_dcf->date_info || (ctx->status & DCF_DATE_BITS)) return -1;
  FF_DEVINFO dev{};
  const int letter = dcf_date_ctx(0)->folder[0];
  if (ff_getdev(letter, &dev) != 0) {
    printk("sort_in_file: Cannot get device info");
    return -1;
  }
  const uint32_t size = (dev.bytes_per_sector * dev.sectors_per_cluster) & ~3u;
  if (size < 8) {
    printk("sort_in_file: Cannot get device info");
    return -1;
  }
  uint32_t* buf = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&buf), MW_MPL_NO_RAW, size) < 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(size));
    return -1;
  }
  int rc = 0;
  for (uint32_t t = 0; t < DCF_DATE_CTXS; ++t) {
    dcf_date_seg* ds = dcf_date_ctx(t);
    if (!ds->file) continue;
    FF_STAT st{};
    const uint64_t bytes = ff_fstat_handle(ds->file, &st) == 0 ? st.size : 0;
    const uint32_t limit = static_cast<uint32_t>((bytes / 8) / (size / 4) + 1);
    for (uint32_t i = 0; i<DCF_DATE_DAYS&& static_cast<int32_t>(ds->dates[i])> 0; ++i) {
      std::memset(buf, 0, size);
      if (sort_in_file(ds, ds->dates[i], size, limit, buf) < 0) rc = -1;
    }
    ds->pos = 0;
    ds->cur = 0;
    ff_fclose(ds->file);
    ds->file = nullptr;
    char16_t p[40];
    tmp_path(ds, p);
    ff_remove(p);
  }
  if (mw_mpl_rel(MW_POOL_GENERAL, buf) < 0) printk("%d mw_mpl_rel fail", __LINE__);
  return rc;
}
