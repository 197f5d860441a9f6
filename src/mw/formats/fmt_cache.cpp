#include "src/mw/formats/fmt_cache.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/wstr.h"
#include "src/base/mem_as.h"

namespace {

struct Pool {
  uint32_t next;  // replacement index
  uint8_t* base;
};

struct Cache {
  uint32_t inited;
  uint32_t count[3];  // movie, image, audio
  uint16_t mutex;
  Pool pool[3];
};

Cache cache = {0, {FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT}, 0, {}};

enum { MOVIE = 0, IMAGE = 1, AUDIO = 2 };
constexpr uint32_t kSize[3] = {FMT_MOVIE_CTX_SIZE, FMT_IMAGE_CTX_SIZE, FMT_AUDIO_CTX_SIZE};
constexpr uint32_t kKind[3] = {FMT_KIND_MOVIE, FMT_KIND_IMAGE, FMT_KIND_AUDIO};

uint8_t* entry(int p, uint32_t i) { return cache.pool[p].base + i * kSize[p]; }

// The current size of a file (UTF-16 name), 0 when it cannot be read.
uint32_t file_size(const char16_t* name) {
  const int was = fs_get_codemode();
  fs_set_codemode(1);
  const uint64_t n = mw_get_fs_field(name);
  fs_set_codemode(was);
  return static_cast<uint32_t>(n);
}

// Entry layout of every kind: kind, parsed, valid, size, ..., name at `name_at`.
struct View {
  uint32_t* kind;
  uint32_t* parsed;
  uint32_t* valid;
  uint32_t* size;
  char16_t* name;
};

View view(int p, uint8_t* e) {
  auto* w = mem_as<uint32_t>(e);
  char16_t* name = p == MOVIE ? mem_as<FMT_MOVIE_CTX>(e)->name : mem_as<FMT_AUDIO_CTX>(e)->name;
  return View{w, w + 1, w + 2, w + 3, name};
}

bool name_eq(const char16_t* a, const char16_t* b) {
  for (uint32_t i = 0; i < FMT_NAME_UNITS; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

uint8_t* lookup(int p, const char16_t* name) {
  if (!cache.inited || name == nullptr) return nullptr;
  loc_mtx(cache.mutex);
  Pool& pool = cache.pool[p];
  const uint32_t n = cache.count[p];
  uint8_t* found = nullptr;
  uint32_t at = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* e = entry(p, i);
    const View v = view(p, e);
    if (*v.kind != kKind[p]) break;  // entries beyond an empty one are not searched
    if (!name_eq(v.name, name)) continue;
    if (p == MOVIE && mem_as<FMT_MOVIE_CTX>(e)->ref != 0) continue;
    found = e;
    at = i;
    break;
  }
  if (found != nullptr) {
    const View v = view(p, found);
    if (file_size(name) != *v.size) {
      *v.parsed = 0;
      *v.valid = 0;
    }
    if (pool.next == at) {
      const bool linked = p == MOVIE && mem_as<FMT_MOVIE_CTX>(found)->thumb != nullptr;
      pool.next = (pool.next + (linked ? 2 : 1)) % n;
    }
  } else {
    found = entry(p, pool.next);
    if (p == MOVIE) {
      FMT_MOVIE_CTX* thumb = mem_as<FMT_MOVIE_CTX>(found)->thumb;
      // A thumbnail entry keeps its reference word; one that has been given
      // to another file since (reference 0) is left alone.
      if (thumb != nullptr) {
        if (thumb->kind != FMT_KIND_MOVIE)
          printk("fmt_get_movie_context(): [warning]Unknown thumbnail context.");
        else if (thumb->ref != 0)
          std::memset(thumb, 0, FMT_MOVIE_CTX_SIZE);
      }
    }
    std::memset(found, 0, kSize[p]);
    const View v = view(p, found);
    *v.kind = kKind[p];
    uint32_t i = 0;
    for (; i + 1 < FMT_NAME_UNITS && name[i] != 0; ++i) v.name[i] = name[i];
    v.name[i] = 0;
    pool.next = (pool.next + 1) % n;
  }
  unl_mtx(cache.mutex);
  return found;
}

}  // namespace

int fmt_create_cache(const FMT_CACHE_COUNTS* counts) {
  if (cache.inited) {
    printk("The format cache has been init");
    return -1;
  }
  printk("Format cache %d %d %d", static_cast<int>(FMT_MOVIE_CTX_SIZE), static_cast<int>(FMT_IMAGE_CTX_SIZE),
         static_cast<int>(FMT_AUDIO_CTX_SIZE));
  uint32_t c[3] = {counts != nullptr ? counts->movie : 0, counts != nullptr ? counts->image : 0,
                   counts != nullptr ? counts->audio : 0};
  uint64_t total = 0;
  for (int p = 0; p < 3; ++p) {
    if (c[p] == 0) c[p] = FMT_CACHE_DEFAULT;
    total += static_cast<uint64_t>(c[p]) * kSize[p];
  }
  void* block = nullptr;
  if (total > 0xffffffffu || mw_mpl_get(MW_POOL_GENERAL, &block, MW_MPL_NO_RAW, static_cast<uint32_t>(total)) != 0) {
    printk("fmt_create_cache: allocate HEAP fail!");
    return -1;
  }
  std::memset(block, 0, static_cast<size_t>(total));
  auto* at = static_cast<uint8_t*>(block);
  for (int p = 0; p < 3; ++p) {
    cache.count[p] = c[p];
    cache.pool[p] = Pool{0, at};
    at += c[p] * kSize[p];
  }
  const T_CMTX cm = {TA_INHERIT, 0};
  const ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    mw_mpl_rel(MW_POOL_GENERAL, block);
    printk("format cache init: create mtx fail~");
    return -1;
  }
  cache.mutex = static_cast<uint16_t>(m);
  cache.inited = 1;
  return 0;
}

FMT_MOVIE_CTX* fmt_get_movie_context(const char16_t* name) { return mem_as<FMT_MOVIE_CTX>(lookup(MOVIE, name)); }
FMT_IMAGE_CTX* fmt_get_image_context(const char16_t* name) { return mem_as<FMT_IMAGE_CTX>(lookup(IMAGE, name)); }
FMT_AUDIO_CTX* fmt_get_audio_context(const char16_t* name) { return mem_as<FMT_AUDIO_CTX>(lookup(AUDIO, name)); }

bool fmt_cache_is_entry(const void* p, uint32_t kind) {
  if (!cache.inited || p == nullptr) return false;
  const auto* b = static_cast<const uint8_t*>(p);
  for (int i = 0; i < 3; ++i) {
    if (kKind[i] != kind || cache.pool[i].base == nullptr) continue;
    const uint8_t* base = cache.pool[i].base;
    const size_t bytes = size_t(cache.count[i]) * kSize[i];
    return b >= base && b < base + bytes && size_t(b - base) % kSize[i] == 0;
  }
  return false;
}

int fmt_cache_clear(uint32_t kind) {
  if (!cache.inited) return -1;
  for (int p = 0; p < 3; ++p) {
    if (kKind[p] != kind) continue;
    loc_mtx(cache.mutex);
    std::memset(cache.pool[p].base, 0, cache.count[p] * kSize[p]);
    cache.pool[p].next = 0;
    unl_mtx(cache.mutex);
    return 0;
  }
  return -1;
}

int fmt_cache_info(FMT_CACHE_COUNTS* out) {
  if (!cache.inited) {
    printk("fmt cache is not inited, yet, cannot get cache info.");
    return -1;
  }
  if (out != nullptr) *out = FMT_CACHE_COUNTS{cache.count[0], cache.count[1], cache.count[2]};
  return 0;
}

void fmt_cache_reset() { cache = Cache{0, {FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT, FMT_CACHE_DEFAULT}, 0, {}}; }
