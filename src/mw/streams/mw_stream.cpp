// Stream command entry and stream contexts.
#include "src/mw/streams/mw_stream.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/mwcore/mw_kind.h"
#include "src/mwcore/mw_registry.h"

namespace {

STREAM_CONTEXT contexts[MW_STREAM_CONTEXTS];
// Runs parallel to contexts: a slot is taken while its byte is nonzero, so get, release and reset
// change both arrays together.
uint8_t context_used[MW_STREAM_CONTEXTS];

const mw_kind<STREAM_DESC> stream_kind = {&mw_registry.stream_count, mw_registry.stream, MW_MAX_STREAMS, "stream"};

// The stream registered under id, refusing the unassigned id -1 first.
const STREAM_DESC* stream_for(mw_arg id) {
  // The compare is on the low 32 bits, so -1 is caught whatever the width of mw_arg and however
  // the caller extended it.
  if (static_cast<uint32_t>(id) == 0xffffffffu) {
    printk("MW_STREAM id not yet assign -- %d", -1);
    return nullptr;
  }
  return mw_kind_lookup(stream_kind, id);
}

}  // namespace

int mw_stream_cmd(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    case MW_STREAM_REGISTER:
      return mw_kind_register(stream_kind, mw_ptr<const STREAM_DESC>(p1), mw_ptr<int>(p2), false);
    case MW_STREAM_GET: {
      // Looks up directly instead of through stream_for, so here id -1 gets the ordinary lookup
      // failure and not the "not yet assign" text.
      const STREAM_DESC* t = mw_kind_lookup(stream_kind, p1);
      if (t == nullptr) return -1;
      // With p2 zero the call only tells whether the id is registered.
      if (p2 != 0) *mw_ptr<const STREAM_DESC*>(p2) = t;
      return 0;
    }
    case MW_STREAM_CLEAR: return mw_kind_clear_cell(p1);
    case MW_STREAM_SET_PARAM:
    case MW_STREAM_GET_PARAM: {
      const STREAM_DESC* t = stream_for(p1);
      const MW_PARAM_REC* rec = mw_ptr<const MW_PARAM_REC>(p2);
      if (t == nullptr || rec == nullptr) return -1;
      // A null handle is passed on and not refused here: the async file stream takes it to mean
      // its module-wide settings.
      STREAM_CONTEXT* h = mw_ptr<STREAM_CONTEXT>(rec->handle);
      auto id = static_cast<uint32_t>(rec->id);
      if (code == MW_STREAM_SET_PARAM) return t->set != nullptr ? t->set(h, id, rec->value) : -1;
      return t->get != nullptr ? t->get(h, id, mw_ptr<void>(rec->value)) : -1;
    }
    default: {
      const STREAM_DESC* t = stream_for(p1);
      if (t == nullptr || t->func == nullptr) return -1;
      return t->func(code, p2, 0);
    }
  }
}

STREAM_CONTEXT* stream_context_get() {
  for (uint32_t i = 0; i < MW_STREAM_CONTEXTS; ++i) {
    if (context_used[i] == 0) {
      context_used[i] = 1;
      contexts[i] = STREAM_CONTEXT{};
      return &contexts[i];
    }
  }
  printk("OUT OF STREAM_CONTEXT");
  return nullptr;
}

int stream_context_release(STREAM_CONTEXT* ctx) {
  for (uint32_t i = 0; i < MW_STREAM_CONTEXTS; ++i) {
    // Only the exact address of a slot matches. Giving back a slot that is already free clears it
    // again and returns 0.
    if (ctx == &contexts[i]) {
      context_used[i] = 0;
      contexts[i] = STREAM_CONTEXT{};
      return 0;
    }
  }
  printk("stream context release fail");
  return -1;
}

void mw_stream_reset() {
  std::memset(contexts, 0, sizeof contexts);
  std::memset(context_used, 0, sizeof context_used);
}
