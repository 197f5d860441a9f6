// The "spi" bench test (see test_spi.h).
#include "src/comsvc/testcmd/test_spi.h"

#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/comsvc/diag_util.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/drivers/bus/spi.h"

namespace {

// Runs SPI transfers on two master ports and one slave port and compares what was sent with what
// came back. Settings and the latest send and receive buffers live in g_st, so separate shell
// commands can build on one another: config first, then write or read, then compare. The loop-back
// tests chain the same helpers. A replaced buffer may still be in use by the slave port, so it
// passes through retire and sweep, which hold it back until the slave's descriptor no longer names
// it.
constexpr ID kPool = 1;
constexpr TMO kPoolWaitMs = 1000;         // a buffer the pool cannot give within this is refused
constexpr uint32_t kMaxWords = 0x10000u;  // the most words one driver transfer takes
constexpr uint32_t kCfgWords = 5;
constexpr uint32_t kLoopId = 1;  // master 0's chip select wired to the slave (or to the other board)
constexpr uint32_t kLoopBaud = 2000000;
constexpr int kParked = 4;

// The numbers are what the user types as [source]; source_ok relies on kSeqNum being the highest.
enum Source : uint32_t { kRand = 0, kRdata = 1, kConfig = 2, kSeqNum = 3 };

struct SpiTestState {
  bool configured;
  uint8_t dfs;
  uint32_t inst, id, mode, baud, tssi, size, source, target;
  // tx and rx are pool blocks owned by this state. Each has its length beside it, which compare
  // and fill use to stay inside the block.
  uint16_t* tx;
  uint32_t tx_words;
  uint16_t* rx;
  uint32_t rx_words;
  uint16_t cfg[kCfgWords];
  uint16_t cfg_rx[kCfgWords];
  // Kept here and not on the stack because the driver is handed its address, and a slave transfer
  // can go on after the starting call has returned.
  SPI_SLAVE_XFER req;
  // Buffers replaced while the slave port still used them: given back once
  // its transfer no longer refers to them.
  uint16_t* parked[kParked];
};
SpiTestState g_st;

tsrsh_env* ctx(void* env) { return static_cast<tsrsh_env*>(env); }

// The transfer tests return 0 without doing anything for a port that fails this check.
bool known(uint32_t inst) { return inst == SPI_PORT_0 || inst == SPI_PORT_1 || inst == SPI_PORT_SLAVE; }

uint32_t num(const char* s) {
  uint32_t v = 0;
  shell_strtoul(s, &v);
  return v;
}

// The completion callback given with slave requests has nothing to do: buffer use is read from
// spi_slave_info instead.
void slave_done(void) {}

// Looks at the driver's current descriptor, so the answer can change as soon as another slave
// transfer is started. No descriptor means no buffer is in use.
bool slave_uses(const uint16_t* buf) {
  const SPI_SLAVE_STATE* s = spi_slave_info();
  const SPI_SLAVE_DESC* d = s ? s->desc : nullptr;
  return d && buf && (d->rx_ring == buf || d->tx_buf == buf);
}

// Gives back every parked buffer the slave port no longer uses.
void sweep() {
  for (uint16_t*& p : g_st.parked) {
    if (p && !slave_uses(p)) {
      rel_mpl(kPool, p);
      p = nullptr;
    }
  }
}

// A buffer the state no longer holds: given back now, or parked while the
// slave port still uses it.
void retire(uint16_t* buf) {
  if (!buf) return;
  if (!slave_uses(buf)) {
    rel_mpl(kPool, buf);
    return;
  }
  for (uint16_t*& p : g_st.parked) {
    if (!p) {
      p = buf;
      return;
    }
  }
  // Every slot taken: the slave uses at most two buffers, so the oldest
  // ones are free by now.
  sweep();
  for (uint16_t*& p : g_st.parked) {
    if (!p) {
      p = buf;
      return;
    }
  }
}

// A zeroed buffer of words 16-bit words from pool 1, or nullptr after the
// failure message.
uint16_t* take(uint32_t words, const char* fail, bool with_size) {
  VP p = nullptr;
  // Two bytes per word, so the largest accepted size of 0x10000 words asks for 0x20000 bytes. The
  // wait is bounded, so a full pool ends in a message and not in a hung shell.
  if (tget_mpl(kPool, static_cast<UINT>(words * 2u), &p, kPoolWaitMs) != E_OK || !p) {
    if (with_size)
      printk("%s. Size:%d", fail, static_cast<int>(words * 2u));
    else
      printk("%s", fail);
    return nullptr;
  }
  // Clearing the block means words that never arrive read as 0, not as what the block held before.
  memset(p, 0, words * 2u);
  return static_cast<uint16_t*>(p);
}

void fill(uint16_t* buf, uint32_t words, uint32_t source) {
  for (uint32_t i = 0; i < words; ++i) {
    uint16_t w = 0;
    switch (source) {
      case kRand:
        w = diag_rand16();
        printk("Master data :%x", w);
        break;
      case kRdata:
        // Sends back what was received last; words past the end of the receive buffer go out as 0.
        w = g_st.rx && i < g_st.rx_words ? g_st.rx[i] : 0;
        printk("Master data :%x", w);
        break;
      case kConfig: w = i < kCfgWords ? g_st.cfg[i] : 0; break;
      default: w = static_cast<uint16_t>(i); break;  // seq_num: 0, 1, 2 ...
    }
    buf[i] = w;
  }
}

// Stores the settings and passes them to the port's driver. A port it does not know returns -1
// before `configured` is set here.
int setup(uint32_t inst, uint32_t id, uint32_t mode, uint32_t dfs, uint32_t baud, uint32_t tssi) {
  g_st.inst = inst;
  g_st.id = id;
  g_st.mode = mode;
  g_st.dfs = static_cast<uint8_t>(dfs);
  g_st.baud = baud;
  g_st.tssi = tssi;
  switch (inst) {
    case SPI_PORT_0: spi_config(SPI_PORT_0, id, static_cast<uint8_t>(mode), static_cast<uint8_t>(dfs), baud); break;
    case SPI_PORT_1:
      // Port 1 carries tssi in the upper half of the mode byte: mode 3 with tssi 1 gives 0x13. The
      // shift binds tighter than the OR.
      spi_config(SPI_PORT_1, id, static_cast<uint8_t>(mode | tssi << 4), static_cast<uint8_t>(dfs), baud);
      break;
    case SPI_PORT_SLAVE: spi_slave_config(static_cast<uint8_t>(mode), static_cast<uint8_t>(dfs)); break;
    default: return -1;
  }
  g_st.configured = true;
  return 0;
}

// Sizes and words the handler refuses before anything is taken or sent.
bool size_ok(void* env, uint32_t size) {
  if (size >= 1 && size <= kMaxWords) return true;
  shell_printf(ctx(env), "spi: size %u out of range (1 - %u)\n", static_cast<unsigned>(size),
               static_cast<unsigned>(kMaxWords));
  return false;
}

bool source_ok(void* env, uint32_t source) {
  if (source <= kSeqNum) return true;
  shell_printf(ctx(env), "spi: no source %u (0 rand, 1 rdata, 2 config, 3 seq_num)\n", static_cast<unsigned>(source));
  return false;
}

bool target_ok(void* env, uint32_t inst, uint32_t target) {
  // Targets matter for the slave port alone, so a master's value is accepted unchecked.
  if (inst != SPI_PORT_SLAVE || target <= 1) return true;
  shell_printf(ctx(env), "spi: no receive target %u (0 buffer, 1 configuration area)\n", static_cast<unsigned>(target));
  return false;
}

// The slave's receive area for a target: the receive buffer, or the
// configuration area (never more than its five words).
void slave_rx(uint32_t target, uint32_t size, uint16_t** buf, uint32_t* words) {
  // A request for 8 words into the configuration area is cut to 5, one for 3 stays 3; a longer one
  // would write past cfg_rx.
  if (target == 1) {
    *buf = g_st.cfg_rx;
    *words = size < kCfgWords ? size : kCfgWords;
  } else {
    *buf = g_st.rx;
    *words = size;
  }
}

int slave_start(uint16_t dir, uint16_t* tx, uint32_t tx_words, uint16_t* rx, uint32_t rx_words) {
  g_st.req = SPI_SLAVE_XFER{dir, tx_words, rx_words, rx, tx, slave_done};
  return spi_slave_xfer(&g_st.req);
}

// chunk: the most words per master transfer (0: all at once).
int write_test(uint32_t inst, uint32_t id, uint32_t size, uint32_t source, uint32_t chunk = 0) {
  // Sends size words from a fresh buffer, which then becomes g_st.tx for a later compare. The
  // state changes after the allocation has succeeded, so a failed one leaves the previous buffer
  // in place.
  if (!known(inst)) return 0;
  uint16_t* buf = take(size, "Allocate memory fail", false);
  if (!buf) return -1;
  g_st.size = size;
  g_st.source = source;
  fill(buf, size, source);
  uint16_t* old = g_st.tx;
  g_st.tx = buf;
  g_st.tx_words = size;
  if (inst == SPI_PORT_SLAVE) {
    slave_start(SPI_TMODE_TX, buf, size, nullptr, 0);
  } else {
    const uint32_t step = chunk ? chunk : size;
    // Splits the buffer into pieces, the last one shorter: 20 words in steps of 8 go out as 8, 8
    // and 4.
    for (uint32_t at = 0; at < size; at += step) spi_write(inst, id, buf + at, size - at < step ? size - at : step);
  }
  // Retired after the new transfer has been started, so the slave's descriptor is judged as it
  // stands now, not as it was with the old buffer.
  retire(old);
  sweep();
  return 0;
}

int read_test(uint32_t inst, uint32_t id, uint32_t size, uint32_t target) {
  if (!known(inst)) return 0;
  g_st.size = size;
  g_st.target = target;
  // The configuration area belongs to the state, so nothing is allocated and g_st.rx keeps its
  // previous contents.
  if (inst == SPI_PORT_SLAVE && target == 1) {
    uint16_t* area = nullptr;
    uint32_t words = 0;
    slave_rx(1, size, &area, &words);
    slave_start(SPI_TMODE_RX, nullptr, 0, area, words);
    sweep();
    return 0;
  }
  uint16_t* buf = take(size, "Allocate memory fail", false);
  if (!buf) return -1;
  uint16_t* old = g_st.rx;
  g_st.rx = buf;
  g_st.rx_words = size;
  if (inst == SPI_PORT_SLAVE) {
    // This starts the reception and does not wait for the words. They arrive when a master clocks
    // them in, so callers have to let that happen before they read g_st.rx.
    slave_start(SPI_TMODE_RX, nullptr, 0, buf, size);
  } else {
    spi_read(inst, id, buf, size);
    if (inst == SPI_PORT_0) {
      for (uint32_t i = 0; i < size; ++i) printk("Master rx data :%x", buf[i]);
    }
  }
  retire(old);
  sweep();
  return 0;
}

int write_read_test(uint32_t inst, uint32_t id, uint32_t size, uint32_t source, uint32_t target) {
  if (!known(inst)) return 0;
  uint16_t* tx = take(size, "Allocate memory fail", true);
  if (!tx) return -1;
  uint16_t* rx = take(size, "Allocate memory fail", false);
  if (!rx) {
    // Both buffers are needed before the state is touched; without the second, the first goes
    // straight back since nothing refers to it yet.
    rel_mpl(kPool, tx);
    return -1;
  }
  g_st.size = size;
  g_st.source = source;
  g_st.target = target;
  // Has to come before g_st.rx is replaced: with source rdata it copies the previously received
  // words, and the new receive buffer holds zeros.
  fill(tx, size, source);
  uint16_t* old_tx = g_st.tx;
  uint16_t* old_rx = g_st.rx;
  g_st.tx = tx;
  g_st.tx_words = size;
  g_st.rx = rx;
  g_st.rx_words = size;
  if (inst == SPI_PORT_SLAVE) {
    uint16_t* area = nullptr;
    uint32_t words = 0;
    // With target 1 the words land in the configuration area, and the new g_st.rx stays zeroed.
    slave_rx(target, size, &area, &words);
    slave_start(SPI_TMODE_TXRX, tx, size, area, words);
  } else {
    spi_write_read(inst, id, tx, rx, size, size);
    if (inst == SPI_PORT_0) {
      for (uint32_t i = 0; i < size; ++i) printk("Master rx data :%x", rx[i]);
    }
  }
  retire(old_tx);
  retire(old_rx);
  sweep();
  return 0;
}

// Words beyond either buffer cannot have come back: they count as errors.
int compare(void* env, uint32_t size) {
  if (!g_st.configured) return -1;
  bool differ = false;
  for (uint32_t i = 0; i < size; ++i) {
    // With 5 words sent and a size of 8, index 5 ends the loop as an error. This also bounds the
    // size of the compare command, which is not range-checked beforehand.
    if (!g_st.rx || !g_st.tx || i >= g_st.rx_words || i >= g_st.tx_words) {
      differ = true;
      break;
    }
    if (g_st.rx[i] != g_st.tx[i]) {
      shell_printf(ctx(env), "RX[%d] = 0x%x\n", static_cast<int>(i), g_st.rx[i]);
      shell_printf(ctx(env), "TX[%d] = 0x%x\n", static_cast<int>(i), g_st.tx[i]);
      differ = true;
    }
  }
  shell_printf(ctx(env), differ ? "Loop back test Error. \n" : "Loop back test Success!!. \n");
  shell_printf(ctx(env), "spi tx rx comparison done\n");
  return 0;
}

int loop_back(void* env, uint32_t size) {
  setup(SPI_PORT_SLAVE, 0, 3, 15, 0, 0);
  // The slave has to be listening before the master sends, since the master supplies the clock and
  // words sent earlier would be lost.
  if (read_test(SPI_PORT_SLAVE, 0, size, 0) < 0) return -1;
  setup(SPI_PORT_0, kLoopId, 3, 15, kLoopBaud, 0);
  // The master holds the CPU for each transfer, so the slave's handler
  // empties its receive FIFO only between transfers: the words go in
  // pieces that fit the FIFO.
  if (write_test(SPI_PORT_0, kLoopId, size, kRand, SPI_FIFO_DEPTH) < 0) return -1;
  return compare(env, size);
}

// The master's half of a test between two boards: it sends five configuration words, then random
// data under the new settings, then reads the data back and compares. Nothing comes back from the
// slave between the steps, so dly_tsk is the only pacing on this side.
int loop_back_master(void* env, uint32_t mode, uint32_t dfs, uint32_t baud, uint32_t size) {
  // The configuration words travel under fixed settings, mode 0 and dfs 15, which must match the
  // first setup in loop_back_slave.
  setup(SPI_PORT_0, kLoopId, 0, 15, kLoopBaud, 0);
  g_st.cfg[0] = static_cast<uint16_t>(mode);
  g_st.cfg[1] = static_cast<uint16_t>(dfs & 0xffu);
  // The rate is split over two words: 2000000 is 0x1e8480, so 0x8480 goes here and 0x1e into the
  // next. The slave takes mode, dfs and size from words 0, 1 and 4.
  g_st.cfg[2] = static_cast<uint16_t>(baud & 0xffffu);
  g_st.cfg[3] = static_cast<uint16_t>(baud >> 16);
  g_st.cfg[4] = static_cast<uint16_t>(size);
  if (write_test(SPI_PORT_0, kLoopId, kCfgWords, kConfig) < 0) return -1;
  dly_tsk(2000);
  setup(SPI_PORT_0, kLoopId, mode, dfs, baud, 0);
  if (write_test(SPI_PORT_0, kLoopId, size, kRand) < 0) return -1;
  dly_tsk(2000);
  setup(SPI_PORT_0, kLoopId, mode, dfs, baud, 0);
  if (read_test(SPI_PORT_0, kLoopId, size, 0) < 0) return -1;
  return compare(env, size);
}

int loop_back_slave(void* env) {
  setup(SPI_PORT_SLAVE, 0, 0, 15, 0, 0);
  // Cleared so that old words can't pass for a new configuration: if nothing arrives, the size
  // stays 0 and size_ok ends the test.
  memset(g_st.cfg_rx, 0, sizeof g_st.cfg_rx);
  read_test(SPI_PORT_SLAVE, 0, kCfgWords, 1);
  dly_tsk(1000);
  const uint32_t mode = g_st.cfg_rx[0];
  const uint32_t dfs = g_st.cfg_rx[1] & 0xffu;
  const uint32_t size = g_st.cfg_rx[4];
  if (!size_ok(env, size)) return 0;
  setup(SPI_PORT_SLAVE, 0, mode, dfs, 0, 0);
  if (read_test(SPI_PORT_SLAVE, 0, size, 0) < 0) return 0;
  dly_tsk(1000);
  setup(SPI_PORT_SLAVE, 0, mode, dfs, 0, 0);
  // Source rdata sends the words just received, which the master compares with what it sent.
  write_test(SPI_PORT_SLAVE, 0, size, kRdata);
  return 0;
}

void usage(void* env, const char* name) {
  tsrsh_env* e = ctx(env);
  shell_printf(e, "Usage: %s [inst] config [id] [mode] [dfs] [baud] [tssi]\n", name);
  shell_printf(e, "\t%s [inst] write [id] [size] [source 0:rand|1:rdata|2:config|3:seq_num]\n", name);
  shell_printf(e, "\t%s [inst] read [id] [size] [target 0:rx buffer|1:config area]\n", name);
  shell_printf(e, "\t%s [inst] write_read [id] [size] [source] [target]\n", name);
  shell_printf(e, "\t%s loop_back_master [mode] [dfs] [baud] [size]\n", name);
  shell_printf(e, "\t%s loop_back_slave\n", name);
  shell_printf(e, "\t%s loop_back [size]\n", name);
  shell_printf(e, "\t%s compare [size]\n", name);
  shell_printf(e, "Example: %s 0 config 1 3 15 2000000 0 (inst 0, 1 masters, 128 slave)\n", name);
}

bool is(const char* a, const char* b) { return a && strcmp(a, b) == 0; }

}  // namespace

extern "C" {

// Commands for a single port carry their word in argv[2] after the port number, while the
// loop-back tests and compare have theirs in argv[1]. The argument count is part of each match, so
// a known word with the wrong count falls through to the usage text.
int spi_test(void* env, int argc, char** argv) {
  const char* form = argc >= 3 ? argv[2] : nullptr;
  if (argc == 8 && is(form, "config")) {
    const uint32_t inst = num(argv[1]), id = num(argv[3]), mode = num(argv[4]), dfs = num(argv[5]), baud = num(argv[6]),
                   tssi = num(argv[7]);
    shell_printf(ctx(env), "spi_inst:%d spi_id:%d spi_mode:%dspi_dfs:%d spi_baud_rate:%d tssi_mode:%x \n",
                 static_cast<int>(inst), static_cast<int>(id), static_cast<int>(mode), static_cast<int>(dfs & 0xffu),
                 static_cast<int>(baud), static_cast<unsigned>(tssi));
    const int r = setup(inst, id, mode, dfs, baud, tssi);
    g_st.configured = true;
    return r;
  }
  if ((argc == 6 && (is(form, "write") || is(form, "read"))) || (argc == 7 && is(form, "write_read"))) {
    // Without an earlier config the transfer is skipped quietly with result 0.
    if (!g_st.configured) return 0;
    const uint32_t inst = num(argv[1]), id = num(argv[3]), size = num(argv[4]);
    // Size, source and target are checked before a buffer is taken, so a refused command leaves
    // the state as it was.
    if (!size_ok(env, size)) return -1;
    if (is(form, "write")) {
      const uint32_t source = num(argv[5]);
      if (!source_ok(env, source)) return -1;
      return write_test(inst, id, size, source);
    }
    if (is(form, "read")) {
      const uint32_t target = num(argv[5]);
      if (!target_ok(env, inst, target)) return -1;
      return read_test(inst, id, size, target);
    }
    const uint32_t source = num(argv[5]), target = num(argv[6]);
    if (!source_ok(env, source) || !target_ok(env, inst, target)) return -1;
    return write_read_test(inst, id, size, source, target);
  }
  if (argc == 5 && is(form, "polarity")) {
    // Goes straight to the driver and, unlike the transfers, does not ask for an earlier config.
    spi_set_cs_polarity(num(argv[1]), num(argv[3]), num(argv[4]));
    return 0;
  }
  if (argc == 3 && is(argv[1], "loop_back")) {
    const uint32_t size = num(argv[2]);
    if (!size_ok(env, size)) return -1;
    return loop_back(env, size);
  }
  if (argc == 6 && is(argv[1], "loop_back_master")) {
    const uint32_t size = num(argv[5]);
    if (!size_ok(env, size)) return -1;
    return loop_back_master(env, num(argv[2]), num(argv[3]), num(argv[4]), size);
  }
  if (argc == 2 && is(argv[1], "loop_back_slave")) return loop_back_slave(env);
  if (argc == 3 && is(argv[1], "compare")) return compare(env, num(argv[2]));
  usage(env, argc > 0 && argv[0] ? argv[0] : "spi");
  return 0;
}

// Forgets the buffers without returning them to the pool and clears `configured`, so a new config
// must precede the next transfer.
void spi_test_reset(void) { memset(&g_st, 0, sizeof g_st); }

}  // extern "C"
