// The DSP command queue (see iav_cmd.h).
#include "src/iav/iav_cmd.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_task.h"
#include "src/iav/dsp/ucld.h"
#include "src/base/mem_map.h"
#include "src/base/byteorder.h"

namespace {

// Queues 128-byte DSP command blocks and publishes them through a shared buffer.
// command_direct_write appends to that buffer while the gate is open, and to a ring while the gate
// is closed, the buffer is full or the caller owns the switch lock. iav_cmd_sync later moves ring
// blocks into the buffer, and iav_cmd_set_seq announces them by changing the sequence word. A mode
// change discards what was queued and advances switch_state through these two functions. The first
// iav_cmd_init leaves the gate closed, so early writes collect in the ring. default_cmd fills a
// separate area, laid out by iav_default_cmd_init.
constexpr uint32_t kHeader = DSP_CMD_BUF::blocks_off;  // sequence word and count word
// Task ids are positive and self_task gives 0 in a handler, so no caller ever compares equal to
// this owner.
constexpr ID kNoOwner = -18;

struct IAV_CMD_GATE {
  ID flag;
  uint32_t ready;
  // Set to 1 by the mode-change command and cleared in iav_cmd_sync once the change is over;
  // command_direct_write refuses blocks in between.
  uint32_t switching;
  // Nonzero closes the channel buffer: its blocks may already be committed, so new ones go to the
  // ring.
  uint8_t disabled;
};

struct IAV_CMD_SWITCH_LOCK {
  ID flag;
  ID owner;
  // Makes other writers wait from the moment the lock is taken.
  uint32_t busy;
  // Set later than busy, after a new period has begun; from then on iav_cmd_sync leaves the ring
  // alone so the owner's blocks stay together.
  uint32_t hold;
  uint32_t vdsp_count;
};

struct IAV_CMD_CHAN {
  // Both positions name the last byte written or read, not the next one, so an empty ring starts
  // at ring_size - 1 and its first block lands at offset 0.
  uint32_t wp;
  uint32_t rp;
  uint8_t ring[IAV_CMD_RING_SIZE];
  uint32_t ring_size;
  uint32_t count;
  uint8_t* buf;
};

struct IAV_CMD_CTL {
  uint8_t switch_state;
  IAV_CMD_GATE* gate;
  IAV_CMD_SWITCH_LOCK* lock;
  IAV_CMD_CHAN* chan;
};

// wp and ext_wp are the next free places of the two queues. The block counts live in the area
// itself, so a copy has to advance both the pointer and the count word.
struct default_area {
  uint8_t* base;
  uint8_t* wp;
  uint8_t* ext_wp;
  uint32_t limit;
};

IAV_CMD_GATE g_gate;
IAV_CMD_SWITCH_LOCK g_lock;
IAV_CMD_CHAN g_chan;
IAV_CMD_CTL g_ctl;
bool g_created;
default_area g_def;

iav_cmd_cb g_cb[4];
bool g_cb_init;

uint8_t g_vout_param[48];
uint8_t g_dsp_log;
uint8_t g_idsp_log;

constexpr uint32_t kParamSize[IAV_PARAM_BUFS] = {128, 128, 128,  2178, 2178, 2178, 2178, 2178, 2178,  2178, 2178, 22656,
                                                 64,  64,  1024, 1024, 512,  512,  512,  2304, 16384, 1024, 256,  512};
// The parameter buffers the builders fill.
struct DSP_PARAM_BUFS {
  uint8_t* buf[IAV_PARAM_BUFS];
} g_params;

// The result-queue ring of the message side, laid out here at set-up.
struct DSP_RESULT_QUEUE {
  uint8_t* start;
  uint32_t entry_size;
  uint32_t size;
  uint32_t entries;
  uint8_t* current;
  uint8_t* end;
} g_result;

// Little-endian words of the shared buffers.

uint32_t now_ms() {
  SYSTIM t = {0, 0};
  kernel_time(&t);
  return t.ltime;
}

// The CPU lock of the caller's context; none when it is held already.
struct cpu_lock {
  bool taken = false;
  void lock() {
    if (sns_loc()) return;
    if (sns_ctx())
      iloc_cpu();
    else
      loc_cpu();
    taken = true;
  }
  void unlock() {
    if (!taken) return;
    if (sns_ctx())
      iunl_cpu();
    else
      unl_cpu();
    taken = false;
  }
};

uint8_t* chan_buf(uint32_t channel) { return g_chan.buf ? g_chan.buf + channel * IAV_CMD_BUF_SIZE : nullptr; }
uint32_t buf_count(uint32_t channel) {
  return chan_buf(channel) ? load_le32(chan_buf(channel) + DSP_CMD_BUF::count_off) : 0;
}
void set_buf_count(uint32_t channel, uint32_t n) { store_le32(chan_buf(channel) + DSP_CMD_BUF::count_off, n); }

void clean_buf(uint32_t channel, uint32_t bytes) { clean_d_cache(dram_bus(chan_buf(channel)), bytes); }

// Appends a block to the ring; the caller holds the CPU lock. 0, or -1 when
// the ring is full.
int iav_cmd_write_tmp_(uint32_t channel, const DSP_CMD* cmd, int reset) {
  IAV_CMD_CHAN& c = g_chan;
  (void)channel;
  // The reset command empties the ring first, so it becomes the only queued block and the full
  // test below can't refuse it.
  if (reset) {
    c.wp = c.rp = c.ring_size - 1;
    c.count = 0;
    g_gate.switching = 1;
    g_ctl.switch_state = IAV_SWITCH_RING;
  }
  if (c.count >= IAV_CMD_MAX) return -1;
  c.count++;
  uint32_t start = c.wp + 1;
  if (start >= c.ring_size) start = 0;
  // The block is split at the ring's end. With 3968 bytes a block starts on a multiple of 128, so
  // first is 128 and the second copy moves nothing; another ring size could need both.
  const uint32_t first = c.ring_size - start < DSP_CMD_SIZE ? c.ring_size - start : DSP_CMD_SIZE;
  memcpy(c.ring + start, cmd->b, first);
  memcpy(c.ring, cmd->b + first, DSP_CMD_SIZE - first);
  c.wp += DSP_CMD_SIZE;
  if (c.wp >= c.ring_size) c.wp -= c.ring_size;
  return 0;
}

// The ring write with its messages.
int iav_cmd_write_tmp(uint32_t channel, const DSP_CMD* cmd, int reset, cpu_lock& lk) {
  const int r = iav_cmd_write_tmp_(channel, cmd, reset);
  lk.unlock();
  if (r < 0) {
    printk("ERR: temp command buffer full, cmd 0x%x is skipped", unsigned(dsp_cmd_code(cmd)));
    return -1;
  }
  iav_dbg_printf(1, iav_dbg_cmd(), "wr tmp 0x%x, %d", unsigned(dsp_cmd_code(cmd)), int(now_ms()));
  return 1;
}

// Copies n blocks from the ring (read position + 1 on, wrapping) to the
// end of the channel's buffer.
void ring_to_buf(uint32_t channel, uint32_t n) {
  IAV_CMD_CHAN& c = g_chan;
  DSP_CMD blk;
  if (n > 0) iav_dbg_printf(0, iav_dbg_cmd(), "copy tmp");
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t start = c.rp + 1;
    if (start >= c.ring_size) start = 0;
    const uint32_t first = c.ring_size - start < DSP_CMD_SIZE ? c.ring_size - start : DSP_CMD_SIZE;
    memcpy(blk.b, c.ring + start, first);
    memcpy(blk.b + first, c.ring, DSP_CMD_SIZE - first);
    iav_cmd_copy(channel, &blk, 1);
    c.rp += DSP_CMD_SIZE;
    if (c.rp >= c.ring_size) c.rp -= c.ring_size;
    iav_dbg_printf(0, iav_dbg_cmd(), " 0x%x", unsigned(dsp_cmd_code(&blk)));
  }
  if (n > 0) iav_dbg_printf(1, iav_dbg_cmd(), "%s", "");
  c.count -= n;
}

ID self_task() {
  ID id = 0;
  if (!sns_ctx()) get_tid(&id);
  return id;
}

}  // namespace

int iav_cmd_init(void* cmd_buffer, uint32_t entry_size, uint32_t queue_size, void* result_queue) {
  if (!cmd_buffer) return -1;
  // A repeated call keeps the flags, the lock and the gate as they are, and only the channel and
  // result queue start afresh.
  if (!g_created) {
    memset(&g_gate, 0, sizeof g_gate);
    memset(&g_lock, 0, sizeof g_lock);
    const T_CFLG cflg = {TA_TFIFO | TA_WMUL, 0};
    g_gate.flag = acre_flg(&cflg);
    g_lock.flag = acre_flg(&cflg);
    if (g_gate.flag <= 0 || g_lock.flag <= 0) {
      printk("ERR: iav_cmd_init flags");
      return -1;
    }
    g_lock.owner = kNoOwner;
    g_gate.disabled = 1;
    g_gate.ready = 1;
    g_created = true;
  }
  g_ctl.gate = &g_gate;
  g_ctl.lock = &g_lock;
  g_ctl.chan = &g_chan;
  g_chan.ring_size = IAV_CMD_RING_SIZE;
  g_chan.wp = g_chan.rp = IAV_CMD_RING_SIZE - 1;
  g_chan.count = 0;
  g_chan.buf = static_cast<uint8_t*>(cmd_buffer);
  g_result.start = static_cast<uint8_t*>(result_queue);
  g_result.entry_size = entry_size;
  g_result.size = queue_size;
  g_result.entries = entry_size ? queue_size / entry_size : 0;
  g_result.current = g_result.start;
  // Address of the last byte, not one past it.
  g_result.end = g_result.start ? g_result.start + queue_size - 1 : nullptr;
  return 0;
}

// The flag ids are forgotten, not deleted, and the next iav_cmd_init creates new ones, so this
// fits only a kernel that also starts anew.
void iav_cmd_reset(void) {
  memset(&g_gate, 0, sizeof g_gate);
  memset(&g_lock, 0, sizeof g_lock);
  memset(&g_ctl, 0, sizeof g_ctl);
  g_chan.buf = nullptr;
  g_chan.count = 0;
  g_created = false;
  memset(&g_def, 0, sizeof g_def);
  memset(g_cb, 0, sizeof g_cb);
  g_cb_init = false;
  memset(g_params.buf, 0, sizeof g_params.buf);
  g_dsp_log = g_idsp_log = 0;
}

int iav_default_cmd_init(void* area, uint32_t max) {
  g_def.base = static_cast<uint8_t*>(area);
  g_def.wp = g_def.base + DSP_DEFAULT_CMDS::queue_off;
  g_def.ext_wp = g_def.base + DSP_DEFAULT_CMDS::ext_queue_off;
  // Blocks allowed in each queue: a max of 32 gives 31, so default_cmd can take 62 over both.
  g_def.limit = max - 1;
  store_le32(g_def.base + DSP_DEFAULT_CMDS::count_off, 0);
  store_le32(g_def.base + DSP_DEFAULT_CMDS::ext_count_off, 0);
  return 0;
}

// Does not check for room; callers test the count first. For a channel the place follows from the
// count word: with 3 blocks present the next goes to 8 + 3 * 128 = 392.
void iav_cmd_copy(uint32_t dest, const DSP_CMD* src, uint32_t count) {
  uint8_t* count_word;
  uint8_t* at;
  if (dest == IAV_CMD_DEST_DEFAULT || dest == IAV_CMD_DEST_EXT_DEFAULT) {
    uint8_t*& wp = dest == IAV_CMD_DEST_DEFAULT ? g_def.wp : g_def.ext_wp;
    count_word = dest == IAV_CMD_DEST_DEFAULT ? g_def.base + DSP_DEFAULT_CMDS::count_off
                                              : g_def.base + DSP_DEFAULT_CMDS::ext_count_off;
    at = wp;
    wp += count * DSP_CMD_SIZE;
  } else {
    count_word = chan_buf(dest) + 4;
    at = chan_buf(dest) + kHeader + load_le32(count_word) * DSP_CMD_SIZE;
  }
  memcpy(at, src->b, count * DSP_CMD_SIZE);
  store_le32(count_word, load_le32(count_word) + count);
}

int default_cmd(const DSP_CMD* cmd) {
  if (!g_def.base) return -1;
  // The extended queue is used only once the first one is full, which keeps the blocks in call
  // order across the two.
  if (load_le32(g_def.base + DSP_DEFAULT_CMDS::count_off) < g_def.limit) {
    iav_cmd_copy(IAV_CMD_DEST_DEFAULT, cmd, 1);
  } else if (load_le32(g_def.base + DSP_DEFAULT_CMDS::ext_count_off) < g_def.limit) {
    iav_cmd_copy(IAV_CMD_DEST_EXT_DEFAULT, cmd, 1);
  } else {
    printk("ERR: default command number is over MAX %d, cmd 0x%x is skipped", int(2 * g_def.limit),
           unsigned(dsp_cmd_code(cmd)));
    return -1;
  }
  return 0;
}

int command_direct_write(uint32_t channel, const DSP_CMD* cmd, uint32_t mode_change) {
  const uint16_t code = dsp_cmd_code(cmd);
  if (!chan_buf(channel)) return -1;
  if (g_gate.switching == 1) {
    printk("Reject dsp command 0x%x during switch mode", unsigned(code));
    return -1;
  }
  // Tested again after each wake-up, because another task may have taken the lock before this one
  // ran.
  while (g_lock.busy) {
    // The owner doesn't wait for itself. Its blocks go to the ring and stay there until a sync
    // after the unlock moves them together.
    if (!sns_ctx() && self_task() == g_lock.owner) {
      cpu_lock lk;
      lk.lock();
      return iav_cmd_write_tmp(channel, cmd, 0, lk);
    }
    // A handler can't wait, so the block is refused; for codes 0x7001 to 0x7006 this happens
    // without a message.
    if (sns_ctx()) {
      if (code < 0x7001 || code > 0x7006)
        printk("ERR: command_direct_write(), please check command timming: 0x%x", unsigned(code));
      return -1;
    }
    FLGPTN p = 0;
    if (wai_flg(g_lock.flag, 1, TWF_ORW, &p) != E_OK) return -1;
  }
  cpu_lock lk;
  lk.lock();
  // The fullness test belongs under the lock: a writer that tested first
  // could be overtaken by another and add a 32nd block past the buffer.
  if (buf_count(channel) >= IAV_CMD_MAX && !mode_change) {
    const int r = iav_cmd_write_tmp(channel, cmd, 0, lk);
    if (r > 0) iav_dbg_printf(1, iav_dbg_cmd(), "buf full, 0x%x wr to tmp", unsigned(code));
    return r;
  }
  if (g_gate.disabled) return iav_cmd_write_tmp(channel, cmd, mode_change ? 1 : 0, lk);
  // Blocks still waiting in the buffer are dropped, which is why a full buffer did not divert the
  // mode change above.
  if (mode_change) {
    const uint32_t n = buf_count(channel);
    if (n) {
      iav_dbg_printf(0, iav_dbg_cmd(), "Remove %d cmds at dsp change mode", int(n));
      for (uint32_t i = 0; i < n; ++i)
        iav_dbg_printf(0, iav_dbg_cmd(), " 0x%x",
                       unsigned(load_le32(chan_buf(channel) + kHeader + i * DSP_CMD_SIZE) & 0xffffu));
      iav_dbg_printf(1, iav_dbg_cmd(), "%s", "");
      set_buf_count(channel, 0);
    }
    g_gate.switching = 1;
    g_ctl.switch_state = IAV_SWITCH_BUF;
  }
  iav_cmd_copy(channel, cmd, 1);
  lk.unlock();
  iav_dbg_printf(1, iav_dbg_cmd(), "wr cmd 0x%x, %d", unsigned(code), int(now_ms()));
  return 0;
}

void iav_cmd_sync(uint32_t channel) {
  if (!chan_buf(channel)) return;
  // Comes before the CHANGING test, so a change that has just ended moves to DONE and the buffer
  // isn't reset once more.
  if (!iav_mode_change_in_progress() && g_gate.switching == 1) {
    g_ctl.switch_state = IAV_SWITCH_DONE;
    g_gate.switching = 0;
  }
  if (g_ctl.switch_state == IAV_SWITCH_CHANGING) {
    store_le32(chan_buf(channel), 0);
    set_buf_count(channel, 0);
    clean_buf(channel, kHeader);
    printk("reset cmd buffer");
  }
  IAV_CMD_CHAN& c = g_chan;
  const bool pending = c.count != 0;
  // A closed gate means the old blocks are finished with, so the count restarts at 0 and the whole
  // ring fits. An open gate keeps them and takes only what fits: with 29 in the buffer and 5 in
  // the ring, 2 move and 3 wait.
  if (g_lock.hold == 0 && pending) {
    uint32_t n = c.count;
    if (g_gate.disabled) {
      set_buf_count(channel, 0);
    } else if (n > IAV_CMD_MAX - buf_count(channel)) {
      n = IAV_CMD_MAX - buf_count(channel);
    }
    ring_to_buf(channel, n);
  } else if (g_gate.disabled) {
    set_buf_count(channel, 0);
    clean_buf(channel, kHeader);
  }
  if (!g_gate.disabled && buf_count(channel)) printk("keep original commands in command area");
}

// The sequence changes only when there is something to announce, or when a mode change restarts
// it. From RING it takes two commits to reach CHANGING, from BUF one, unless iav_cmd_sync ends the
// change earlier. CHANGING holds the sequence at 0, and DONE restarts it at 1 if blocks are
// present.
void iav_cmd_set_seq(uint32_t channel) {
  uint8_t* b = chan_buf(channel);
  if (!b) return;
  const uint32_t before = load_le32(b);
  uint32_t seq = before;
  const uint32_t n = buf_count(channel);
  switch (g_ctl.switch_state) {
    case IAV_SWITCH_NONE:
      if (n) seq++;
      break;
    case IAV_SWITCH_RING:
    case IAV_SWITCH_BUF:
      if (n) seq++;
      g_ctl.switch_state++;
      break;
    case IAV_SWITCH_CHANGING: seq = 0; break;
    case IAV_SWITCH_DONE:
      seq = n ? 1 : 0;
      g_ctl.switch_state = IAV_SWITCH_NONE;
      break;
    default: printk("ERR: iav internal mode change state"); return;
  }
  if (seq == before) return;
  store_le32(b, seq);
  // Writes the header and the n blocks back from the cache, so that memory holds the blocks along
  // with the new sequence.
  clean_buf(channel, kHeader + n * DSP_CMD_SIZE);
  iav_dbg_printf(1, iav_dbg_cmd() && (iav_dbg_vdsp() || n), "set seq %d, %d", int(seq), int(now_ms()));
}

void iav_cmd_copy_ext_default(uint32_t channel) {
  if (!g_def.base || !chan_buf(channel)) return;
  const uint32_t n = load_le32(g_def.base + DSP_DEFAULT_CMDS::ext_count_off);
  // Both layouts put the count word directly before the blocks, so one copy replaces both: 2
  // blocks take 2 * 128 + 4 = 260 bytes. The sequence word stays, and an empty extended queue
  // leaves the buffer as it was.
  if (n) memcpy(chan_buf(channel) + 4, g_def.base + DSP_DEFAULT_CMDS::ext_count_off, n * DSP_CMD_SIZE + 4);
}

void iav_cmd_clean(uint32_t channel) {
  const uint32_t n = buf_count(channel);
  if (n) clean_buf(channel, kHeader + n * DSP_CMD_SIZE);
}

void iav_cmd_disable(void) {
  g_gate.disabled = 1;
  iav_dbg_printf(1, iav_dbg_cmd(), "CMD DISABLE %d", int(now_ms()));
}

void iav_cmd_enable(void) {
  g_gate.disabled = 0;
  iav_dbg_printf(1, iav_dbg_cmd(), "CMD ENABLE %d", int(now_ms()));
}

int iav_cmd_is_disabled(void) {
  // Before the records exist the answer comes from dsp_default_cmd_mode instead of the gate.
  if (!g_created) return dsp_default_cmd_mode ? 0 : 1;
  cpu_lock lk;
  lk.lock();
  const int r = g_gate.disabled ? 1 : 0;
  lk.unlock();
  return r;
}

int iav_cmd_pending(uint32_t channel) { return buf_count(channel) != 0 ? 1 : 0; }

// Fails at once when the lock is taken, even by the same task, so calls don't nest. It sleeps
// until the period count moves and therefore needs task context.
int iav_cmd_switch_lock(void) {
  cpu_lock lk;
  lk.lock();
  if (g_lock.busy) {
    lk.unlock();
    return -1;
  }
  // Read under the same CPU lock that sets busy, so a period starting right afterwards is noticed
  // by the wait below.
  const uint32_t seen = iav_get_vdsp_count();
  g_lock.busy = 1;
  lk.unlock();
  clr_flg(g_lock.flag, 0);
  g_lock.owner = self_task();
  while (iav_get_vdsp_count() == seen) dly_tsk(1);
  g_lock.hold = 1;
  return 0;
}

void iav_cmd_switch_unlock(void) {
  if (!g_lock.busy || self_task() != g_lock.owner) return;
  // busy must be 0 before the flag is set, or the woken writers would find the lock still taken.
  g_lock.busy = 0;
  g_lock.owner = kNoOwner;
  g_lock.hold = 0;
  set_flg(g_lock.flag, 1);
}

void iav_cmd_commit_now(void) {
  uint8_t ver[2] = {0, 0};
  sys_get_chip_version(ver);
  if (ver[0] != 3 || ver[1] != 1) return;
  cpu_lock lk;
  lk.lock();
  // Acts only on an open gate, so a second call does nothing until iav_cmd_enable. The gate closes
  // before the sequence changes, which sends later writes to the ring and not into committed
  // blocks.
  if (!g_gate.disabled) {
    g_gate.disabled = 1;
    iav_dbg_printf(1, iav_dbg_cmd(), "CMD DISABLE %d", int(now_ms()));
    iav_cmd_set_seq(0);
    iav_expect_short_period();
  }
  lk.unlock();
}

void iav_cmd_buf_check(uint32_t channel) {
  printk("DSP Command Buffer Check");
  const uint32_t n = buf_count(channel);
  for (uint32_t i = 0; i < n && i < IAV_CMD_MAX; ++i)
    printk("cmd_code = 0x%x", unsigned(load_le32(chan_buf(channel) + kHeader + i * DSP_CMD_SIZE)));
}

int iav_show_ext_default_cmds(void) {
  if (!g_def.base) return -1;
  const uint32_t n = load_le32(g_def.base + DSP_DEFAULT_CMDS::ext_count_off);
  printk("--------------------------------------------------");
  if (n >= 32) {
    printk("Wrong number of commands. num_cmd = %d", int(n));
    return -1;
  }
  printk("Total %d commands in extended default command queue.", int(n));
  for (uint32_t i = 0; i < n; ++i)
    printk("%2d. cmd_code = 0x%x", int(i),
           unsigned(load_le32(g_def.base + DSP_DEFAULT_CMDS::ext_queue_off + i * DSP_CMD_SIZE)));
  printk("--------------------------------------------------");
  return 0;
}

// The same function registered twice takes two slots and is called twice for each event. -1 when
// the four slots are taken.
int iav_cmd_cb_register(iav_cmd_cb fn) {
  if (!g_cb_init) {
    memset(g_cb, 0, sizeof g_cb);
    g_cb_init = true;
  }
  for (iav_cmd_cb& s : g_cb)
    if (!s) {
      s = fn;
      return 0;
    }
  return -1;
}

int iav_cmd_cb_unregister(iav_cmd_cb fn) {
  if (!g_cb_init) {
    memset(g_cb, 0, sizeof g_cb);
    g_cb_init = true;
  }
  for (iav_cmd_cb& s : g_cb)
    if (s == fn && fn) {
      s = nullptr;
      return 0;
    }
  return -1;
}

int iav_cmd_cb_run(uint32_t code, uint32_t p1, uint32_t p2) {
  if (!g_cb_init) {
    memset(g_cb, 0, sizeof g_cb);
    g_cb_init = true;
  }
  for (iav_cmd_cb s : g_cb)
    if (s) s(code, p1, p2);
  return 0;
}

int iav_save_vout_param(const void* record) {
  if (!record) return -1;
  // Copies 48 bytes whatever the record is, so the caller's record must be at least that long.
  memcpy(g_vout_param, record, sizeof g_vout_param);
  return 0;
}

const uint8_t* iav_vout_param(void) { return g_vout_param; }

void iav_dsp_log_set(int on) { g_dsp_log = on ? 1 : 0; }
void iav_idsp_log_set(int on) { g_idsp_log = on ? 1 : 0; }
int iav_dsp_log_on(void) { return g_dsp_log; }
int iav_idsp_log_on(void) { return g_idsp_log; }
int iav_dsp_log_any(void) { return g_dsp_log || g_idsp_log; }

int iav_alloc_param_bufs(void) {
  for (unsigned i = 0; i < IAV_PARAM_BUFS; ++i) {
    // Buffers already obtained are kept, so a further call retries only those that failed. The
    // result is 0 even then; a failed one shows as null from iav_param_buf.
    if (g_params.buf[i]) continue;
    void* p = nullptr;
    void* raw = nullptr;
    if (get_align_buf(&p, &raw, kParamSize[i], 32, ALIGN_BUF_POOL_GENERAL) == 0)
      g_params.buf[i] = static_cast<uint8_t*>(p);
  }
  return 0;
}

uint8_t* iav_param_buf(unsigned index) { return index < IAV_PARAM_BUFS ? g_params.buf[index] : nullptr; }
uint32_t iav_param_buf_size(unsigned index) { return index < IAV_PARAM_BUFS ? kParamSize[index] : 0; }

uint8_t* iav_cmd_buffer(uint32_t channel) { return chan_buf(channel); }
uint8_t* iav_default_area(void) { return g_def.base; }
uint8_t iav_cmd_switch_state(void) { return g_ctl.switch_state; }
uint32_t iav_cmd_ring_count(uint32_t) { return g_chan.count; }
uint32_t iav_default_cmd_count(void) { return g_def.base ? load_le32(g_def.base + DSP_DEFAULT_CMDS::count_off) : 0; }
uint32_t iav_ext_default_cmd_count(void) {
  return g_def.base ? load_le32(g_def.base + DSP_DEFAULT_CMDS::ext_count_off) : 0;
}
