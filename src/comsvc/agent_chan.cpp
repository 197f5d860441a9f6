// The debug agent's channel to the host agent (see agent_chan.h): the
// minimal part the console devices use, over a plugged-in byte link.
#include "src/comsvc/agent_chan.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/comsvc/printk.h"

namespace {

uint8_t g_shared_area[AGENT_SHARED_SIZE];
uint8_t* g_shared;
const agent_link* g_link;
ID g_send_sem;  // one terminal write on the link at a time
int g_hostfs_out = -1;

// Sends a whole write request: VTTY_DONE or VTTY_NOT_CONNECTED.
int send_whole(const agent_link* link, vtty_request* req);
// Waits for input: VTTY_DONE or VTTY_FAILED.
int take_input(const agent_link* link, vtty_request* req);

int send_whole(const agent_link* link, vtty_request* req) {
  const int32_t n = *req->count;
  const bool locked = g_send_sem > 0 && wai_sem(g_send_sem) == E_OK;
  const int done = link->write(req->data, static_cast<uint32_t>(n));
  if (locked) sig_sem(g_send_sem);
  if (done != n) {
    *req->count = 0;
    return VTTY_NOT_CONNECTED;
  }
  return VTTY_DONE;
}

int take_input(const agent_link* link, vtty_request* req) {
  int32_t want = *req->count;
  if (want > static_cast<int32_t>(AGENT_MAX_MESSAGE)) want = AGENT_MAX_MESSAGE;
  if (want == 0) return VTTY_DONE;
  const int got = link->read(req->data, static_cast<uint32_t>(want));
  if (got < 0) {
    *req->count = 0;
    return VTTY_FAILED;
  }
  *req->count = got;
  return VTTY_DONE;
}

}  // namespace

extern "C" {

void agent_shared_init(void) {
  g_shared = g_shared_area;
  memset(g_shared, 0, sizeof g_shared_area);
}

uint8_t* agent_shared_buffer(void) { return g_shared; }

int agent_chan_init(void) {
  g_link = nullptr;
  const T_CSEM csem = {TA_TFIFO, 1, 1};
  const ER_ID sem = acre_sem(&csem);
  g_send_sem = sem > 0 ? sem : 0;
  return g_send_sem ? 0 : -1;
}

void agent_chan_attach(const agent_link* link) { g_link = link; }

int vtty_io(vtty_request* req, void* msg) {
  const agent_link* link = g_link;
  if (!link) return VTTY_NOT_CONNECTED;
  if (!req || !req->count || *req->count < 0 || (*req->count && !req->data) || !msg) return VTTY_FAILED;
  switch (req->op) {
    case VTTY_OP_WRITE: return link->write ? send_whole(link, req) : VTTY_NOT_CONNECTED;
    case VTTY_OP_READ: return link->read ? take_input(link, req) : VTTY_FAILED;
    default: return VTTY_FAILED;
  }
}

void hostfs_reset(void) { g_hostfs_out = -1; }
int hostfs_output_fd(void) { return g_hostfs_out; }

void agent_exc_handler(EXCNO excno, const T_EXCINF* info) {
  printk("debug agent: CPU exception %u at 0x%08x", static_cast<unsigned>(excno),
         static_cast<unsigned>(info ? info->pc : 0u));
  printk_flush();
  arch_halt();
}

}  // extern "C"
