// DCF folder bitmaps and navigation.
#include "src/mw/dmf/dcf_bitmap.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mw/dmf/dcf_ele.h"
#include "src/mw/dmf/dcf_refresh.h"
#include "src/mw/dmf/dcf_util.h"

namespace {

// Bits run from the top of each byte, so file 10 (bit 9) is mask 0x40 of byte 1.
constexpr uint8_t mask_of(uint32_t bit) { return static_cast<uint8_t>(0x80u >> (bit & 7)); }

// Highest file number of a bit array: 10^n - 1 for the digits it was made for.
uint32_t max_file(const dcf_bitmap* b) {
  // The record keeps just the byte length, so the digit count is found by trying each one: 1250
  // bytes match 4 digits, since (9999 + 7) / 8 = 1250. The result, 9999, keeps scans out of the
  // padding bits at the end; a length that fits no digit count is used in full.
  for (uint32_t n = 1; n <= 6; ++n) {
    const uint32_t m = dcfu_pow10(n) - 1;
    if ((m + 7) / 8 == b->length) return m;
  }
  return b->length * 8;
}

// Refresh-task load mode of a cache.
uint32_t load_mode(int which) { return which == DCF_BM_CUR ? 4 : which == DCF_BM_PREV ? 5 : 6; }

// Exchanges the pointers, not the bits. A dcf_bitmap pointer taken before a swap still points at
// the same record, which now has another role.
void swap_bm(dcfr* r, int a, int b) {
  dcf_bitmap* t = r->bm[a];
  r->bm[a] = r->bm[b];
  r->bm[b] = t;
}

uint32_t first_file(const dcf_bitmap* b) {
  // Searching after file 0 includes file 1. An empty bitmap gives 0, which the callers turn into
  // -1.
  const int n = dcfu_bitmap_next_used(b, 0);
  return n > 0 ? dcfu_make_idx(b->folder, static_cast<uint32_t>(n)) : 0;
}

uint32_t last_file(const dcf_bitmap* b) {
  // dcfu_bitmap_prev_used looks strictly below its argument, hence the + 1 to include the highest
  // file.
  const int n = dcfu_bitmap_prev_used(b, max_file(b) + 1);
  return n > 0 ? dcfu_make_idx(b->folder, static_cast<uint32_t>(n)) : 0;
}

bool any_objects(const dcfr* r) {
  // Without this test the folder searches would hand back their fallback folder (f or 100) as if
  // it held objects.
  if (!r->fcount) return false;
  for (uint32_t i = 0; i < DCF_FOLDERS; ++i)
    if (r->fcount[i]) return true;
  return false;
}

// Brings the previous and next caches around folder f (not waited).
int bring_neighbours(dcfr* r, uint32_t f) {
  if (!any_objects(r)) {
    printk("could not update prev buffer");
    return -1;
  }
  // With a single used folder both searches wrap round to f itself, and both caches then hold that
  // folder.
  dcfu_fill_cache(r, DCF_BM_PREV, dcfu_prev_folder(r, f), 0);
  dcfu_fill_cache(r, DCF_BM_NEXT, dcfu_next_folder(r, f), 0);
  return 0;
}

}  // namespace

// ---- folder bitmaps ---------------------------------------------------------

int dcfu_bitmap_create(dcf_bitmap** out, uint32_t fdig) {
  if (!out) return -1;
  // Rounds up to whole bytes: 3 digits give 999 files in 125 bytes, 4 digits 9999 files in 1250.
  const uint32_t len = (dcfu_pow10(fdig) - 1 + 7) / 8;
  void* rec = nullptr;
  void* bits = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &rec, MW_MPL_NO_RAW, sizeof(dcf_bitmap)) < 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(sizeof(dcf_bitmap)));
    return -1;
  }
  if (mw_mpl_get(MW_POOL_GENERAL, &bits, MW_MPL_NO_RAW, len) < 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(len));
    // The record is given back when its bit array cannot be had, and *out is written on success
    // alone, so a failed call leaves the caller nothing to release.
    mw_mpl_rel(MW_POOL_GENERAL, rec);
    return -1;
  }
  dcf_bitmap* b = static_cast<dcf_bitmap*>(rec);
  *b = dcf_bitmap{};
  b->length = len;
  b->bits = static_cast<uint8_t*>(bits);
  std::memset(b->bits, 0, len);
  *out = b;
  return 0;
}

// Empties the record but keeps its bit array and length, so it can be filled again without a new
// allocation. Folder 0 marks it as holding nothing.
void dcfu_bitmap_clear(dcf_bitmap* b) {
  if (!b) return;
  if (b->bits) std::memset(b->bits, 0, b->length);
  b->folder = b->last_idx = b->ro_count = b->count = 0;
  b->bytes = 0;
}

int dcfu_bitmap_copy(dcf_bitmap* dst, const dcf_bitmap* src) {
  if (!dst || !src || !dst->bits || !src->bits) return -1;
  if (dst == src) return 0;
  // Each record keeps its own length, which describes its own allocation; the smaller of the two
  // bounds the copy.
  const uint32_t n = src->length < dst->length ? src->length : dst->length;
  std::memcpy(dst->bits, src->bits, n);
  dst->folder = src->folder;
  dst->last_idx = src->last_idx;
  dst->count = src->count;
  dst->ro_count = src->ro_count;
  dst->bytes = src->bytes;
  return 0;
}

// Finds the first free number strictly above n: file n + 1 is bit n, so the scan can start at bit
// n. With files 1 to 9 present and n = 0, byte 0 is skipped whole, bit 8 is taken, bit 9 is free
// and the result is 10. Gives -1 when nothing is free up to the limit.
int dcfu_bitmap_next_free(const dcf_bitmap* b, uint32_t n) {
  if (!b || !b->bits) return -1;
  const uint32_t limit = max_file(b);
  for (uint32_t bit = n; bit < limit;) {  // file bit+1
    const uint8_t byte = b->bits[bit >> 3];
    // A full byte may be skipped only from its first bit; from the middle, + 8 would jump over
    // bits of the following byte.
    if (byte == 0xff && (bit & 7) == 0) {
      bit += 8;
      continue;
    }
    if (!(byte & mask_of(bit))) return static_cast<int>(bit + 1);
    ++bit;
  }
  return -1;
}

int dcfu_bitmap_next_free_idx(const dcf_bitmap* b, uint32_t idx) {
  // The folder of idx is not compared with the bitmap's. The result carries the bitmap's folder,
  // so the caller must pass the bitmap of the right folder.
  const int n = dcfu_bitmap_next_free(b, dcfu_idx_file(idx));
  if (n < 0 || n > 9999) return -1;
  return static_cast<int>(dcfu_make_idx(b->folder, static_cast<uint32_t>(n)));
}

int dcfu_bitmap_test(const dcf_bitmap* b, uint32_t idx) {
  // The folder 0 test keeps an empty record from matching any index.
  if (!b || !b->bits || b->folder == 0 || b->folder != dcfu_idx_folder(idx)) return 0;
  const uint32_t n = dcfu_idx_file(idx);
  if (n == 0 || n > max_file(b)) return 0;
  return (b->bits[(n - 1) >> 3] & mask_of(n - 1)) ? 1 : 0;
}

// Changes the bit alone: the folder is not checked and count, bytes and last_idx are the caller's
// work. The -1 for a bit already set is how dcfu_object_add recognises a duplicate.
int dcfu_bitmap_set(dcf_bitmap* b, uint32_t idx) {
  const uint32_t n = dcfu_idx_file(idx);
  if (!b || !b->bits || n == 0 || n > max_file(b)) return -1;
  uint8_t& byte = b->bits[(n - 1) >> 3];
  if (byte & mask_of(n - 1)) return -1;
  byte = static_cast<uint8_t>(byte | mask_of(n - 1));
  return 0;
}

// Counterpart of dcfu_bitmap_set: -1 when the file was not present, and the record's counters stay
// as they are.
int dcfu_bitmap_unset(dcf_bitmap* b, uint32_t idx) {
  const uint32_t n = dcfu_idx_file(idx);
  if (!b || !b->bits || n == 0 || n > max_file(b)) return -1;
  uint8_t& byte = b->bits[(n - 1) >> 3];
  if (!(byte & mask_of(n - 1))) return -1;
  byte = static_cast<uint8_t>(byte & ~mask_of(n - 1));
  return 0;
}

// Same scan as dcfu_bitmap_next_free with the test reversed: strictly above n, skipping empty
// bytes whole.
int dcfu_bitmap_next_used(const dcf_bitmap* b, uint32_t n) {
  if (!b || !b->bits) return -1;
  const uint32_t limit = max_file(b);
  for (uint32_t bit = n; bit < limit;) {
    const uint8_t byte = b->bits[bit >> 3];
    if (byte == 0 && (bit & 7) == 0) {
      bit += 8;
      continue;
    }
    if (byte & mask_of(bit)) return static_cast<int>(bit + 1);
    ++bit;
  }
  return -1;
}

int dcfu_bitmap_prev_used(const dcf_bitmap* b, uint32_t n) {
  // Below file 1 there is nothing, so n of 0 or 1 ends here; this also keeps n - 1 from wrapping.
  if (!b || !b->bits || n < 2) return -1;
  uint32_t file = n - 1 > max_file(b) ? max_file(b) : n - 1;
  while (file >= 1) {
    const uint32_t bit = file - 1;
    const uint8_t byte = b->bits[bit >> 3];
    // An empty byte is skipped when file is the last one in it: from file 16, byte 1 being 0, the
    // search goes on at file 8. In byte 0 it must stop instead, as file is unsigned and may not
    // drop below 1.
    if (byte == 0 && (bit & 7) == 7) {
      if (file <= 8) break;
      file -= 8;
      continue;
    }
    if (byte & mask_of(bit)) return static_cast<int>(file);
    --file;
  }
  return -1;
}

// Unlike last_file, an empty bitmap gives the folder's index with file number 0, not plain 0.
uint32_t dcfu_bitmap_last_idx(const dcf_bitmap* b) {
  if (!b) return 0;
  const int n = dcfu_bitmap_prev_used(b, max_file(b) + 1);
  if (n == 0 || n > static_cast<int>(max_file(b))) printk("get_last_file_index error");
  return dcfu_make_idx(b->folder, n > 0 ? static_cast<uint32_t>(n) : 0);
}

// ---- folders of a root group -----------------------------------------------

void dcfu_folder_set(dcf_root_group* g, uint32_t f) {
  // Folders 100 to 999 take bits 0 to 899 of the 113 bytes; folder 999 is byte 112, mask 0x10.
  // Other numbers are ignored, which keeps the access inside the array.
  if (g && f >= 100 && f < 1000) g->bitmap[(f - 100) >> 3] |= mask_of(f - 100);
}

void dcfu_folder_clear(dcf_root_group* g, uint32_t f) {
  if (g && f >= 100 && f < 1000)
    g->bitmap[(f - 100) >> 3] = static_cast<uint8_t>(g->bitmap[(f - 100) >> 3] & ~mask_of(f - 100));
}

int dcfu_folder_test(const dcf_root_group* g, uint32_t f) {
  if (!g || f < 100 || f >= 1000) return 0;
  return (g->bitmap[(f - 100) >> 3] & mask_of(f - 100)) ? 1 : 0;
}

// Strictly above f and without wrapping, over the folders present in the group. dcfu_next_folder
// differs: it wraps and looks at one root's object counts.
int dcfu_folder_next_used(const dcf_root_group* g, uint32_t f) {
  for (uint32_t x = f < 100 ? 100 : f + 1; x < 1000; ++x)
    if (dcfu_folder_test(g, x)) return static_cast<int>(x);
  return -1;
}

int dcfu_folder_prev_used(const dcf_root_group* g, uint32_t f) {
  // The decrement in the condition makes f - 1 the first folder tested; at 100 the loop ends, so x
  // cannot wrap.
  for (uint32_t x = f > 1000 ? 999 : f; x-- > 100;)
    if (dcfu_folder_test(g, x)) return static_cast<int>(x);
  return -1;
}

int dcfu_folder_first_used(const dcf_root_group* g) { return dcfu_folder_next_used(g, 99); }

int dcfu_folder_last_used(const dcf_root_group* g) {
  // 1000 makes 999 the first folder tested. No folder gives 0 here, whereas dcfu_folder_first_used
  // gives -1.
  const int f = dcfu_folder_prev_used(g, 1000);
  return f < 0 ? 0 : f;
}

int dcfu_folder_count(const dcf_root_group* g) {
  int n = 0;
  for (uint32_t x = 100; x < 1000; ++x) n += dcfu_folder_test(g, x);
  return n;
}

// ---- roots ------------------------------------------------------------------

int dcfu_nav_alloc(dcfr* r) {
  if (!r) return -1;
  for (int k : {DCF_BM_PREV, DCF_BM_CUR, DCF_BM_NEXT, DCF_BM_SPARE}) {
    // The spare bitmap exists on large-RAM machines alone, so users of bm[DCF_BM_SPARE] must
    // expect null.
    if (k == DCF_BM_SPARE && !dcf_is_large_ram()) continue;
    if (r->bm[k]) {
      // An existing bitmap is emptied and reused. After a failure the ones already made stay in
      // the root, and a later call picks them up here.
      dcfu_bitmap_clear(r->bm[k]);
    } else if (dcfu_bitmap_create(&r->bm[k], r->fdig) < 0) {
      return -1;
    }
  }
  return 0;
}

int dcfu_main_alloc(dcfr* r) {
  if (!r) return -1;
  // Unlike dcfu_nav_alloc this leaves existing contents alone, so calling it again does not lose
  // the main bitmap or the counts.
  if (!r->bm[DCF_BM_MAIN] && dcfu_bitmap_create(&r->bm[DCF_BM_MAIN], r->fdig) < 0) return -1;
  if (!r->fcount) {
    void* p = nullptr;
    if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, DCF_FOLDERS * 2) < 0) {
      printk("Fail to get mpl, size %x", static_cast<unsigned>(DCF_FOLDERS * 2));
      return -1;
    }
    r->fcount = static_cast<uint16_t*>(p);
    std::memset(r->fcount, 0, DCF_FOLDERS * 2);
  }
  return 0;
}

// Clears the root's totals and main bitmap before its objects are counted afresh. The previous,
// current and next caches are not touched; dcfu_nav_alloc empties those.
void dcfu_nav_reset(dcfr* r, int keep) {
  if (!r) return;
  r->file_count = r->ro_count = r->folders = 0;
  r->total = 0;
  r->last_idx = 0;
  // Starts above the highest index so that the first object added by dcfu_object_add becomes the
  // minimum.
  r->first_idx = r->max_idx + 1;
  if (r->fcount) std::memset(r->fcount, 0, DCF_FOLDERS * 2);
  dcfu_bitmap_clear(r->bm[DCF_BM_MAIN]);
  dcfu_ring_reset(&r->ring);
  r->cur_idx = 0;
  r->segs = r->oflags = 0;
  r->ro = 0;
  r->osize = 0;
  // Without keep, numbering restarts below the first file of the lowest folder: 3 digits give
  // pow10(2) = 100, so folder 100, file 0.
  if (!keep) r->last_created = dcfu_make_idx(r->ddig ? dcfu_pow10(r->ddig - 1) : 0, 0);
}

// Next folder in which this root has objects, wrapping past 999. With objects in 100 and 105, 100
// gives 105 and 105 gives 100; a lone folder gives itself. With no objects at all the result is a
// fallback, not a used folder.
uint32_t dcfu_next_folder(const dcfr* r, uint32_t f) {
  if (!r->fcount || r->ddig == 0) return f;
  for (uint32_t x = f + 1; x < 1000; ++x)
    if (x >= 100 && r->fcount[x - 100]) return x;
  for (uint32_t x = 100; x < 1000; ++x)
    if (r->fcount[x - 100]) return x;
  return (G_dcf->flags & DCF_F_KEEP_FNUM) ? f : 100;
}

// Mirror of dcfu_next_folder: downwards from f - 1, then wrapping to 999.
uint32_t dcfu_prev_folder(const dcfr* r, uint32_t f) {
  if (!r->fcount || r->ddig == 0) return f;
  for (uint32_t x = f > 1000 ? 1000 : f; x-- > 100;)
    if (r->fcount[x - 100]) return x;
  for (uint32_t x = 1000; x-- > 100;)
    if (r->fcount[x - 100]) return x;
  return (G_dcf->flags & DCF_F_KEEP_FNUM) ? f : 100;
}

// Makes cache `which` hold folder f by the cheapest means: already there, copied from another
// bitmap, known to be empty, or loaded by the refresh task. With wait 0 a return of 0 may just
// mean the load was requested, so wait for idle before reading the bits.
int dcfu_fill_cache(dcfr* r, int which, uint32_t f, int wait) {
  if (!r || !r->bm[which]) return -1;
  dcf_bitmap* dst = r->bm[which];
  // Folder 0 is the empty record and does not count as already loaded.
  if (dst->folder == f && f != 0) return 0;
  const int other = which == DCF_BM_PREV ? DCF_BM_NEXT : DCF_BM_PREV;
  for (int k : {int{DCF_BM_MAIN}, int{DCF_BM_CUR}, other, int{DCF_BM_SPARE}}) {
    if (k == which || !r->bm[k] || r->bm[k]->folder != f) continue;
    return dcfu_bitmap_copy(dst, r->bm[k]);
  }
  if (r->ddig == 0 || (r->fcount && f >= 100 && f < 1000 && r->fcount[f - 100] == 0)) {
    // Nothing of the root there: an empty cache of that folder.
    dcfu_bitmap_clear(dst);
    // Stamping the folder makes the empty cache count as loaded, so the next request for f ends at
    // the first test.
    dst->folder = f;
    return 0;
  }
  // The load modes 4, 5 and 6 are also the sel values for which dcfu_object_add fills the current,
  // previous and next cache.
  if (dcf_request_folder_refresh(r, f, load_mode(which)) < 0) return -1;
  if (wait) dcf_wait_refresh_idle(10);
  return 0;
}

// Steps to the object after idx. Within the cached folder this is a bit search; otherwise the
// three caches rotate forward and the first file of the next used folder is taken, wrapping at the
// end. Gives -1 when that folder's bitmap is empty.
int dcfu_next_idx(dcfr* r, uint32_t idx) {
  if (!r || !r->bm[DCF_BM_CUR]) return -1;
  // A prefetch from an earlier step may still be running; the pointers must not be swapped while
  // the refresh task fills a cache.
  dcf_wait_refresh_idle(10);
  const uint32_t f = dcfu_idx_folder(idx);
  dcf_bitmap* cur = r->bm[DCF_BM_CUR];
  if (cur->folder == f) {
    const int n = dcfu_bitmap_next_used(cur, dcfu_idx_file(idx));
    if (n > 0) return static_cast<int>(dcfu_make_idx(f, static_cast<uint32_t>(n)));
  }
  const uint32_t f2 = dcfu_next_folder(r, f);
  // With folders 100, 101, 102 cached and 101 current, the two swaps leave 101 as previous, 102 as
  // current and the record of 100 as next. The prefetch below wants the folder after 102, which
  // wraps to 100, and finds it already there.
  if (r->bm[DCF_BM_NEXT]->folder == f2 && f2 != cur->folder) {
    if (cur->count) swap_bm(r, DCF_BM_PREV, DCF_BM_CUR);  // previous := current
    swap_bm(r, DCF_BM_CUR, DCF_BM_NEXT);                  // current := next
  } else if (f2 != cur->folder) {
    // The next cache is of no use here: the old current goes into its place and its record is
    // loaded with f2. Afterwards the old current, if it held files, moves on to be the previous
    // one.
    swap_bm(r, DCF_BM_NEXT, DCF_BM_CUR);  // the old current parked
    dcfu_bitmap_clear(r->bm[DCF_BM_CUR]);
    dcfu_fill_cache(r, DCF_BM_CUR, f2, 1);
    if (r->bm[DCF_BM_NEXT]->count) swap_bm(r, DCF_BM_PREV, DCF_BM_NEXT);
  }
  r->rflags |= 1;
  // If f2 is the current folder itself, no cache moved, and this wraps to the first file of the
  // same folder.
  const uint32_t res = first_file(r->bm[DCF_BM_CUR]);
  // Prefetch without waiting; the wait at the start of the next call covers it.
  dcfu_fill_cache(r, DCF_BM_NEXT, dcfu_next_folder(r, r->bm[DCF_BM_CUR]->folder), 0);
  return res ? static_cast<int>(res) : -1;
}

// Mirror of dcfu_next_idx: the caches rotate backward, and entering a folder yields its last file.
int dcfu_prev_idx(dcfr* r, uint32_t idx) {
  if (!r || !r->bm[DCF_BM_CUR]) return -1;
  dcf_wait_refresh_idle(10);
  const uint32_t f = dcfu_idx_folder(idx);
  dcf_bitmap* cur = r->bm[DCF_BM_CUR];
  if (cur->folder == f) {
    const int n = dcfu_bitmap_prev_used(cur, dcfu_idx_file(idx));
    if (n > 0) return static_cast<int>(dcfu_make_idx(f, static_cast<uint32_t>(n)));
  }
  const uint32_t f2 = dcfu_prev_folder(r, f);
  if (r->bm[DCF_BM_PREV]->folder == f2 && f2 != cur->folder) {
    if (cur->count) swap_bm(r, DCF_BM_NEXT, DCF_BM_CUR);  // next := current
    swap_bm(r, DCF_BM_CUR, DCF_BM_PREV);                  // current := previous
  } else if (f2 != cur->folder) {
    swap_bm(r, DCF_BM_PREV, DCF_BM_CUR);
    dcfu_bitmap_clear(r->bm[DCF_BM_CUR]);
    dcfu_fill_cache(r, DCF_BM_CUR, f2, 1);
    if (r->bm[DCF_BM_PREV]->count) swap_bm(r, DCF_BM_NEXT, DCF_BM_PREV);
  }
  r->rflags |= 1;
  const uint32_t res = last_file(r->bm[DCF_BM_CUR]);
  dcfu_fill_cache(r, DCF_BM_PREV, dcfu_prev_folder(r, r->bm[DCF_BM_CUR]->folder), 0);
  return res ? static_cast<int>(res) : -1;
}

namespace {

void record_current(dcfr* r, const dcf_ele_info& info) {
  r->segs = info.segs;
  r->osize = info.size;
  r->ro = static_cast<uint16_t>(info.ro);
  // Packs the three marks into one byte: an object with THM and IFO gives 3. Of info.small just
  // bit 0 counts.
  r->oflags = static_cast<uint8_t>((info.thm ? 1 : 0) | (info.ifo ? 2 : 0) | ((info.small & 1) ? 4 : 0));
}

int step(dcfr* r, dcf_ele_info* info, char16_t* path, bool forward) {
  // The signed test refuses 0, meaning no current object, as well as values that would be negative
  // as an int result.
  if (!r || r->file_count == 0 || static_cast<int32_t>(r->cur_idx) <= 0) return -1;
  const int n = forward ? dcfu_next_idx(r, r->cur_idx) : dcfu_prev_idx(r, r->cur_idx);
  if (n < 0) return -1;
  // The position moves before the object is looked up, so the step stands and n is returned even
  // if the lookup fails.
  r->cur_idx = static_cast<uint32_t>(n);
  dcf_ele_info local{};
  // The root's record of the current object is updated from info, so a local one stands in when
  // the caller passes null.
  dcf_ele_info* i = info ? info : &local;
  if (get_ele_info(r, i, r->cur_idx, path) == 0) record_current(r, *i);
  return n;
}

}  // namespace

int dcfu_get_next(dcfr* r, dcf_ele_info* info, char16_t* path) { return step(r, info, path, true); }
int dcfu_get_prev(dcfr* r, dcf_ele_info* info, char16_t* path) { return step(r, info, path, false); }

int dcfu_get_current(dcfr* r, dcf_ele_info* info, char16_t* path) {
  if (!r || static_cast<int32_t>(r->cur_idx) <= 0) return -1;
  dcf_ele_info local{};
  dcf_ele_info* i = info ? info : &local;
  // Looked up first, so a failure leaves the caches as they were.
  if (get_ele_info(r, i, r->cur_idx, path) < 0) return -1;
  const uint32_t f = dcfu_idx_folder(r->cur_idx);
  if (r->bm[DCF_BM_CUR] && r->bm[DCF_BM_CUR]->folder != f) {
    dcf_wait_refresh_idle(10);
    if (r->bm[DCF_BM_MAIN]->folder == f) {
      // The old current is parked as previous, and the main bitmap is copied, not swapped, because
      // it must stay in its own place.
      swap_bm(r, DCF_BM_PREV, DCF_BM_CUR);
      dcfu_bitmap_copy(r->bm[DCF_BM_CUR], r->bm[DCF_BM_MAIN]);
    } else if (r->bm[DCF_BM_NEXT]->folder == f) {
      swap_bm(r, DCF_BM_CUR, DCF_BM_NEXT);
      // After the swap this place holds the old current folder, which need not be the neighbour of
      // the new one, so it is emptied.
      dcfu_bitmap_clear(r->bm[DCF_BM_NEXT]);
    } else if (r->bm[DCF_BM_PREV]->folder == f) {
      swap_bm(r, DCF_BM_CUR, DCF_BM_PREV);
      dcfu_bitmap_clear(r->bm[DCF_BM_PREV]);
    } else {
      dcfu_bitmap_clear(r->bm[DCF_BM_CUR]);
      dcfu_fill_cache(r, DCF_BM_CUR, f, 1);
    }
    r->rflags |= 1;
  }
  record_current(r, *i);
  return static_cast<int>(r->cur_idx);
}

// Makes idx the current object and brings the caches around its folder. Each branch checks that
// the object exists before moving a cache, and cur_idx changes last, so a refused index leaves the
// old position.
int dcfu_set_current(dcfr* r, uint32_t idx) {
  if (!r || !r->bm[DCF_BM_CUR]) return -1;
  dcf_wait_refresh_idle(10);
  if (r->file_count == 0) return -1;
  const uint32_t f = dcfu_idx_folder(idx);
  dcf_bitmap** bm = r->bm;
  if (bm[DCF_BM_MAIN]->folder == f) {
    if (!dcfu_bitmap_test(bm[DCF_BM_MAIN], idx)) return -1;
    // Neighbours are brought again if one is empty or the folder changes; otherwise they still
    // fit.
    if (bm[DCF_BM_PREV]->folder == 0 || bm[DCF_BM_NEXT]->folder == 0 || bm[DCF_BM_CUR]->folder != f) {
      if (bm[DCF_BM_CUR]->folder != f) r->rflags |= 1;
      dcfu_bitmap_copy(bm[DCF_BM_CUR], bm[DCF_BM_MAIN]);
      if (bring_neighbours(r, f) < 0) return -1;
    }
    // Main can change on its own (sel 1 of dcfu_object_add), so the current cache is renewed even
    // if its folder is the same.
    dcfu_bitmap_copy(bm[DCF_BM_CUR], bm[DCF_BM_MAIN]);
  } else if (bm[DCF_BM_CUR]->folder == f) {
    if (!dcfu_bitmap_test(bm[DCF_BM_CUR], idx)) return -1;
  } else if (bm[DCF_BM_NEXT]->folder == f) {
    if (!dcfu_bitmap_test(bm[DCF_BM_NEXT], idx)) return -1;
    // Same rotation as in dcfu_next_idx: current becomes previous, next becomes current, and just
    // the far side is fetched.
    swap_bm(r, DCF_BM_PREV, DCF_BM_CUR);
    swap_bm(r, DCF_BM_CUR, DCF_BM_NEXT);
    if (!any_objects(r)) {
      printk("could not update next buffer");
      return -1;
    }
    dcfu_fill_cache(r, DCF_BM_NEXT, dcfu_next_folder(r, f), 0);
    r->rflags |= 1;
  } else if (bm[DCF_BM_PREV]->folder == f) {
    if (!dcfu_bitmap_test(bm[DCF_BM_PREV], idx)) return -1;
    swap_bm(r, DCF_BM_NEXT, DCF_BM_CUR);
    swap_bm(r, DCF_BM_CUR, DCF_BM_PREV);
    if (!any_objects(r)) {
      printk("could not update perv buffer");
      return -1;
    }
    dcfu_fill_cache(r, DCF_BM_PREV, dcfu_prev_folder(r, f), 0);
    r->rflags |= 1;
  } else {
    dcf_ele_info info{};
    // No bitmap covers this folder, so the object itself is looked up to prove that it exists.
    if (get_ele_info(r, &info, idx, nullptr) < 0) return -1;
    // Done before the current cache is cleared, while its old contents can still serve as a copy
    // source.
    if (bring_neighbours(r, f) < 0) return -1;
    dcfu_bitmap_clear(bm[DCF_BM_CUR]);
    dcfu_fill_cache(r, DCF_BM_CUR, f, 0);
    r->rflags |= 1;
  }
  dcf_wait_refresh_idle(10);
  // Another object's properties are unknown until dcfu_get_current or a step records them; for the
  // same index they are kept.
  if (idx != r->cur_idx) {
    r->cur_idx = idx;
    r->segs = r->oflags = 0;
    r->ro = 0;
    r->osize = 0;
  }
  return static_cast<int>(idx);
}

// Zero-based position of idx among the root's objects in index order: files up to it in its folder
// plus the counts of all lower folders, less one. With 3 objects in folder 100 and files 1, 2, 5
// in 101, file 5 of 101 gives 3 + 3 - 1 = 5. May reload the current cache.
int dcfu_idx_position(dcfr* r, uint32_t idx) {
  if (!r || !r->bm[DCF_BM_CUR]) return -1;
  const uint32_t f = dcfu_idx_folder(idx);
  dcf_bitmap* cur = r->bm[DCF_BM_CUR];
  if (cur->folder != f) {
    if (r->bm[DCF_BM_MAIN]->folder == f) {
      dcfu_bitmap_copy(cur, r->bm[DCF_BM_MAIN]);
    } else {
      dcfu_fill_cache(r, DCF_BM_CUR, f, 1);
      cur = r->bm[DCF_BM_CUR];
    }
  }
  if (!dcfu_bitmap_test(cur, idx)) return -1;
  const uint32_t n = dcfu_idx_file(idx);
  int pos = 0;
  for (uint32_t b = 0; b < n; ++b)
    if (cur->bits[b >> 3] & mask_of(b)) ++pos;
  if (r->fcount)
    for (uint32_t x = 100; x < f && x < 1000; ++x) pos += r->fcount[x - 100];
  return pos - 1;
}

// Enters one object into a bitmap, the root's totals or both, as sel says. Returns 0 for a newly
// entered object, 1 for a part or a duplicate, -1 when refused.
int dcfu_object_add(dcfr* r, uint32_t idx, uint32_t flags, uint64_t size, uint32_t sel) {
  if (!r || dcfu_check_root_idx(r, idx) < 0) return -1;
  const uint32_t f = dcfu_idx_folder(idx);
  int which = -1;
  bool store = false, totals = false;
  // sel 1, 4, 5, 6 and 10 fill a bitmap alone, 0 and 2 the totals alone, the rest both. 7, 8 and 9
  // also stamp the bitmap's folder; for the others the caller must have set it.
  switch (sel) {
    case 0:
    case 2: totals = true; break;
    case 1: which = DCF_BM_MAIN; break;
    case 3: which = DCF_BM_MAIN, totals = true; break;
    case 4: which = DCF_BM_CUR; break;
    case 9: which = DCF_BM_CUR, store = totals = true; break;
    case 5: which = DCF_BM_PREV; break;
    case 7: which = DCF_BM_PREV, store = totals = true; break;
    case 6: which = DCF_BM_NEXT; break;
    case 8: which = DCF_BM_NEXT, store = totals = true; break;
    case 10: which = DCF_BM_SPARE; break;
    case 11: which = DCF_BM_SPARE, totals = true; break;
    default: return -1;
  }
  if (which >= 0) {
    dcf_bitmap* b = r->bm[which];
    if (!b) {
      // A missing spare is no error: sel 11 still goes on to the totals.
      if (which != DCF_BM_SPARE) return -1;
    } else {
      if (store) b->folder = f;
      if (flags & DCF_OBJ_RO) ++b->ro_count;
      b->bytes += size;
      // A part belongs to an object that has its own entry: its size counts, but it sets no bit
      // and adds no file.
      if (flags & DCF_OBJ_PART) {
        if (totals) {
          r->total += size;
          if (flags & DCF_OBJ_RO) ++r->ro_count;
        }
        return 1;
      }
      // A bit already set means a duplicate. The additions above are undone and the totals
      // skipped, so the object is not counted twice.
      if (dcfu_bitmap_set(b, idx) < 0) {
        b->bytes -= size;
        if (flags & DCF_OBJ_RO) --b->ro_count;
        return 1;
      }
      ++b->count;
      if (idx > b->last_idx) b->last_idx = idx;
      // Caches of the same folder are copies of main and must follow it.
      if (sel == 3) {
        for (int k : {DCF_BM_CUR, DCF_BM_PREV, DCF_BM_NEXT, DCF_BM_SPARE})
          if (r->bm[k] && r->bm[k]->folder == f) dcfu_bitmap_copy(r->bm[k], b);
      }
    }
  }
  if (!totals) return 0;
  if (flags & DCF_OBJ_RO) ++r->ro_count;
  if (flags & DCF_OBJ_PART) {
    r->total += size;
    return 1;
  }
  ++r->file_count;
  r->total += size;
  if (r->fcount && f >= 100 && f < 1000) ++r->fcount[f - 100];
  // Roots without folder digits have no folder number to count under; slot 0 serves them, so
  // any_objects still sees their files.
  if (r->ddig == 0 && r->fcount) ++r->fcount[0];
  if (idx > r->last_idx || r->last_idx == 0) r->last_idx = idx;
  // Adding objects moves the current position up to the highest index added.
  if (idx > r->cur_idx) r->cur_idx = idx;
  if (idx < r->first_idx) r->first_idx = idx;
  return 0;
}

void dcfu_object_sub_size(dcfr* r, uint32_t idx, uint64_t size) {
  if (!r) return;
  // Clamped at 0, as the unsigned totals would otherwise wrap to a huge size.
  r->total = r->total > size ? r->total - size : 0;
  const uint32_t f = dcfu_idx_folder(idx);
  for (dcf_bitmap* b : r->bm)
    if (b && b->folder == f) b->bytes = b->bytes > size ? b->bytes - size : 0;
}

void dcfu_object_ro_count(dcfr* r, uint32_t idx, int delta) {
  if (!r) return;
  // Pass -1 for one object at a time: the guard just checks that the count is not 0, so a larger
  // decrement could wrap it.
  if (delta > 0 || r->ro_count > 0) r->ro_count += delta;
  const uint32_t f = dcfu_idx_folder(idx);
  for (dcf_bitmap* b : r->bm)
    if (b && b->folder == f && (delta > 0 || b->ro_count > 0)) b->ro_count += delta;
}

// ---- update ring --------------------------------------------------------------

void dcfu_ring_reset(dcf_ring* ring) {
  if (ring) *ring = dcf_ring{};
}

int dcfu_ring_push(dcf_ring* ring, uint32_t idx) {
  // One slot stays unused, since head equal to tail means empty: 16 slots hold 15 entries. A full
  // ring is left unchanged.
  if (!ring || ring->tail == (ring->head + DCF_RING - 1) % DCF_RING) return -1;
  ring->slot[ring->tail] = idx;
  ring->tail = (ring->tail + 1) % DCF_RING;
  return 0;
}

// Takes out the oldest or the newest entry alone. With 5, 6, 7 queued, 5 and 7 can be removed,
// while 6 gives -1.
int dcfu_ring_remove(dcf_ring* ring, uint32_t idx) {
  if (!ring || ring->head == ring->tail) return -1;
  if (ring->slot[ring->head] == idx) {
    ring->slot[ring->head] = 0;
    ring->head = (ring->head + 1) % DCF_RING;
    return 0;
  }
  // Adding DCF_RING first avoids going below 0: tail 0 gives slot 15.
  const uint32_t last = (ring->tail + DCF_RING - 1) % DCF_RING;
  if (ring->slot[last] == idx) {
    ring->slot[last] = 0;
    ring->tail = last;
    return 0;
  }
  return -1;
}

namespace {

void add_size(dcfr* r, uint32_t idx, uint64_t size) {
  // Several caches may hold the same folder, each with its own byte sum, so all that match are
  // raised; the root's total is raised once.
  const uint32_t f = dcfu_idx_folder(idx);
  for (int k : {DCF_BM_MAIN, DCF_BM_CUR, DCF_BM_NEXT, DCF_BM_PREV})
    if (r->bm[k] && r->bm[k]->folder == f) r->bm[k]->bytes += size;
  r->total += size;
}

}  // namespace

// Adds the sizes, now readable, of objects that were entered before their size was known, oldest
// first. The second root, if given, gets the same sizes.
int dcfu_ring_apply(dcfr* r, dcfr* second) {
  if (!r) return -1;
  dcf_ring& ring = r->ring;
  while (ring.head != ring.tail) {
    const uint32_t idx = ring.slot[ring.head];
    if (idx != 0) {
      dcf_ele_info info{};
      // Head still points at this entry, so a later call resumes with it; entries already done are
      // not added again.
      if (get_ele_info(r, &info, idx, nullptr) < 0) return -1;
      add_size(r, idx, info.size);
      if (second) add_size(second, idx, info.size);
      ring.slot[ring.head] = 0;
    }
    ring.head = (ring.head + 1) % DCF_RING;
  }
  return 0;
}
