#include "src/mw/formats/fmt_idxfile.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"

namespace {
constexpr uint32_t kUnit = 512;
constexpr int kWorking = 5;   // seconds kept back at the end of a recording
constexpr int kMinimum = 25;  // the index keeps room for at least this long a recording
}  // namespace

int fmt_idxfile_write(uint32_t offset, uint32_t size, const void* src, INDEX_CONTEXT* ctx, const MW_INDEX_OPS* ops) {
  if (ops == nullptr || ops->write == nullptr || ops->read == nullptr) return -1;
  const uint32_t head = offset % kUnit;
  // The index is written in whole units: a piece that starts on a unit and
  // fills whole units goes as it is; any other goes through a unit read,
  // changed and written back (the writer reads a whole unit from its source).
  if (head == 0 && size % kUnit == 0) return ops->write(ctx, offset, size, src);
  if (head + size > kUnit) {
    const uint32_t first = kUnit - head;
    const uint32_t whole = head == 0 ? 0 : first;
    const uint32_t mid = (size - whole) / kUnit * kUnit;
    int r = whole ? fmt_idxfile_write(offset, whole, src, ctx, ops) : 0;
    const auto* p = static_cast<const uint8_t*>(src);
    if (r >= 0 && mid) r = ops->write(ctx, offset + whole, mid, p + whole);
    if (r >= 0 && size > whole + mid)
      r = fmt_idxfile_write(offset + whole + mid, size - whole - mid, p + whole + mid, ctx, ops);
    return r;
  }
  void* raw = nullptr;
  void* blk = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &blk, &raw, kUnit) != 0) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(kUnit));
    return -1;
  }
  auto* unit = static_cast<uint8_t*>(blk);
  const uint32_t base = offset - head;
  int r = ops->read(ctx, base, kUnit, unit);
  if (r < 0 && head == 0) {
    // A unit not written yet (past the index's end): its rest is zeros.
    std::memset(unit, 0, kUnit);
    r = 0;
  }
  if (r < 0) {
    printk("fmt_idxfile_write(): Detect index read error");
  } else {
    std::memcpy(unit + head, src, size);
    r = ops->write(ctx, base, kUnit, unit);
    if (r < 0) printk("fmt_idxfile_write(): Detect index write error");
  }
  mw_mpl_rel(MW_POOL_GENERAL, raw);
  return r;
}

int fmt_demux_load_index(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t size, uint32_t offset, void* buf) {
  if (s == nullptr) return -1;
  int r = s->seek(h, offset, 0);
  if (r < 0) {
    printk("fmt_demux_load_index() p_idx->seek fail %d", r);
    return r;
  }
  r = s->read(h, size, buf);
  if (r < 0) printk("fmt_demux_load_index() p_idx->read fail %d", r);
  return r;
}

int enc_duration_callback(int rate, int split_size, int index_capacity, int index_bps, int index_used, int* duration,
                          int* reserved, int* working) {
  const int root = mw_get_root();
  const int free_kib = root < 0 ? -1 : mw_get_free_space('A' + root);
  if (free_kib <= 0) {
    printk("No card?");
    return -1;
  }
  if (rate <= 0) return -1;
  int d = 0;
  if (split_size == 0) {
    printk("enc_duration_callback(): splitsz==0. Calculate the duration by freespace.");
    d = free_kib / rate;
  } else {
    d = (free_kib < split_size ? free_kib : split_size) / rate;
  }
  if (working != nullptr) *working = kWorking;
  if (d < kWorking) {
    printk("enc_duration_callback(): duration %d < working duration %d", d, kWorking);
    return -1;
  }
  // What the card's free space holds: the file never runs past it, so the
  // working duration's bytes stay free for the close (the head, the index
  // and the tables a movie is finished with, or its repair after a cut).
  const int space = free_kib / rate;
  if (d < kMinimum) d = kMinimum;
  if (index_bps > 0 && static_cast<int64_t>(index_used) + static_cast<int64_t>(d) * index_bps > index_capacity) {
    d = (index_capacity - index_used) / index_bps;
    if (d < kMinimum) {
      printk("enc_duration_callback(): index duration %d < minimum duration %d", d, kMinimum);
      return -1;
    }
  }
  if (d > space) d = space;
  const int resv = kWorking * rate + index_capacity / 1024;
  if (resv > free_kib) {
    printk("enc_duration_callback(): resvsz %d > freespace %d", resv, free_kib);
    return -1;
  }
  if (duration != nullptr) *duration = d - kWorking;
  if (reserved != nullptr) *reserved = resv;
  return 0;
}
