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
