// The AV kind's state-message handler.
//
// The movie state machine, its state functions and the flow control are
// not there yet: until they are, a state request is refused (the state
// stays, the failure is announced as the unchanged state and a synchronous
// caller is woken to see it), and the other state messages are ignored.
#include "kernel.h"
#include "src/base/printk.h"
#include "src/mw/core/mw_msgmgr.h"
#include "src/mw/recorder/rec_av.h"

int rec_av_fctl(uint32_t code, uint32_t param, int index) {
  rec_av_ctx_t* ctx = rec_av_ctx(index);
  if (ctx == nullptr || code != REC_STM_TRANSIT) return -1;
  printk("REC_state: the movie state functions are not there yet (target %u)", static_cast<unsigned>(param & 0xffff));
  mw_msgmgr_post(REC_EVT_STATE + ctx->hdr.state, 0, 0);
  if ((param & REC_FLAG_SYNC) != 0) set_flg(ctx->hdr.flag, REC_FLG_REACHED);
  return -1;
}
