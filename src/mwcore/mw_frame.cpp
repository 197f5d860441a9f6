/*
 * Guards calls through the tables of function pointers that link coded-frame producers and decode
 * objects to the formats. A peek has three outcomes: a descriptor, the shared empty one past the
 * ring, or nullptr when refused. mw_frame_take recognises the shared descriptor by its address, so
 * it is never passed on to be marked.
 */
#include "src/mwcore/mw_frame.h"

const bits_info_t mw_frame_none = {};

const bits_info_t* mw_frame_peek(const MW_FRAME_OPS* ops, uint32_t obj, uint32_t n) {
  if (ops == nullptr || ops->peek == nullptr || obj == 0) return nullptr;
  const bits_info_t* d = nullptr;
  const int r = ops->peek(obj, n, &d);
  if (r == MW_FRAME_NONE) return &mw_frame_none;
  return r == MW_FRAME_OK ? d : nullptr;
}

void mw_frame_take(const MW_FRAME_OPS* ops, uint32_t obj, const bits_info_t* d) {
  if (ops == nullptr || ops->take == nullptr || d == nullptr || d == &mw_frame_none) return;
  ops->take(obj, d);
}

int mw_frame_release(const MW_FRAME_OPS* ops, uint32_t obj) {
  return ops != nullptr && ops->release != nullptr ? ops->release(obj) : -1;
}

int32_t mw_frame_waiting(const MW_FRAME_OPS* ops, uint32_t obj) {
  return ops != nullptr && ops->waiting != nullptr ? ops->waiting(obj) : 0;
}

int32_t mw_feed_free_descs(const MW_FEED_OPS* feed, uint32_t obj) {
  if (feed == nullptr) return -1;
  const int32_t used = feed->desc_waiting(obj);
  const uint32_t len = feed->desc_length(obj);
  // The length is tested before the division, since 0xffffffff / 32 would pass for 134217727
  // slots. A ring of 1024 bytes has 32 slots; with 30 waiting, 2 are free.
  if (used < 0 || len == uint32_t(-1)) return -1;
  const int32_t total = static_cast<int32_t>(len / BITS_INFO_SIZE);
  return total > used ? total - used : 0;
}

namespace {

uint32_t none_zero(uint32_t) { return 0; }
uint32_t none_all(uint32_t) { return 0xffffffffu; }
int none_commit(uint32_t, uint32_t) { return -1; }
int32_t none_waiting(uint32_t) { return -1; }
int none_put(uint32_t, const bits_info_t*) { return -1; }
void none_fifo_put(uint32_t, uint32_t, uint32_t) {}
void none_fifo_end(uint32_t) {}

}  // namespace

// Entries are positional and several share a signature, so they must keep the member order of
// MW_FEED_OPS.
const MW_FEED_OPS mw_feed_none = {
    none_zero, none_zero,    none_zero, none_zero, none_zero,     none_commit,
    none_all,  none_waiting, none_all,  none_put,  none_fifo_put, none_fifo_end,
};
