// The sustained write speed watch (`t chk_low_spd SLOT [bs] [ms] [lim]
// [phy]`): writes a drive continuously, through the FAT kit into files or
// raw sectors through the card manager, and reports every sampling interval
// whose rate falls below the limit (what a recorder needs of a card).
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "src/base/align_buf.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/stor_fio.h"
#include "src/comsvc/testcmd/stor_fio_int.h"
#include "src/drivers/bus/uart.h"
#include "src/fio/scardmgr.h"

namespace {

constexpr uint32_t kDefaultBs = 0x20000u;
constexpr uint32_t kDefaultLim = 20u;  // Mbit/s
constexpr uint32_t kSector = 512u;

const char kUsage[] =
    "Usage: %s [slot] [bs] [ms] [lim] [mode]\n  bs is an option means block size of each write.\n  ms is an option "
    "means each sampiling time.\n  lim is an option means the lowest write speed in Mbs.\n  mode is an option [phy] "
    "means phyical access\n";

volatile uint32_t g_stop;

void stop_key(uint32_t) { g_stop = 1; }

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// The samples of a watch.
struct Watch {
  uint32_t ms, lim;
  uint32_t samples, low, run, longest;
  double highest, lowest;
  // The interval in progress: where it began and what it wrote.
  uint32_t start_ms;
  uint64_t start_at, bytes;
};

// The interval's rate once at least ms have passed (and some time at all:
// a rate over no time is none); the next interval begins at `at`.
void sample(Watch* w, uint64_t at) {
  const uint32_t elapsed = now_ms() - w->start_ms;
  if (elapsed < w->ms || elapsed == 0) return;
  ++w->samples;
  const double rate = static_cast<double>(w->bytes / 131072u) / (elapsed / 1000.0);
  test_printf("%lu,%f\r\n", static_cast<unsigned long>(w->start_at), rate);
  if (rate > w->highest) w->highest = rate;
  if (rate < w->lowest) w->lowest = rate;
  if (rate < w->lim) {
    ++w->low;
    ++w->run;
    test_printf("\n\r--[%d]low speed (%d times)! rate: %f Mbit/sec--\n\n\r", static_cast<int>(w->low),
                static_cast<int>(w->run), rate);
  } else {
    if (w->run > w->longest) w->longest = w->run;
    w->run = 0;
  }
  w->start_ms = now_ms();
  w->start_at = at;
  w->bytes = 0;
}

// Raw transfers of bs / 512 sectors from sector 0 over the whole medium.
// false when the watch ended on an error.
bool raw_watch(Watch* w, int slot, const uint8_t* data, uint32_t bs) {
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  scardmgr_get_status(slot, &st);
  const uint32_t per = bs / kSector;
  const uint32_t writes = st.total_sectors / per;
  w->start_ms = now_ms();
  for (uint32_t n = 0; n < writes && !g_stop; ++n) {
    if (scardmgr_pwrite(slot, data, n * per, per) < 0) {
      test_printf("[FAILED]%s!\n\n", "scardmgr_pwrite");
      return false;
    }
    w->bytes += bs;
    sample(w, static_cast<uint64_t>(n + 1) * bs);
  }
  return true;
}

// Files of the drive's free space, a new one whenever a file reaches the
// kit's size limit. false when the watch ended on an error.
bool file_watch(Watch* w, char letter, const uint8_t* data, uint32_t bs) {
  for (;;) {
    pf_dev_inf dev;
    if (pf_getdev(letter, &dev) != 0) {
      test_printf("getdev error (%d)!\r\n", static_cast<int>(pf_errnum()));
      return false;
    }
    const uint64_t free_bytes =
        static_cast<uint64_t>(dev.empty_clusters) * dev.sectors_per_cluster * dev.bytes_per_sector;
    const uint64_t writes = free_bytes / bs;
    char name[32];
    snprintf(name, sizeof name, "%c:\\test%u.bin", letter, static_cast<unsigned>(now_ms()));
    pf_file* f = pf_fopen(name, "w");
    if (!f) {
      test_printf("'%s' %s!\n", name, pf_error_text());
      return false;
    }
    bool full = false, failed = false;
    uint64_t at = 0;
    w->start_ms = now_ms();
    w->start_at = 0;
    w->bytes = 0;
    for (uint64_t n = 0; n < writes && !g_stop; ++n) {
      if (pf_fwrite(data, 1, bs, f) != bs) {
        if (pf_errnum() == PF_EFBIG) {
          full = true;
        } else {
          test_printf("[FAILED]%s!\n\n", pf_error_text());
          failed = true;
        }
        break;
      }
      at += bs;
      w->bytes += bs;
      sample(w, at);
    }
    if (pf_fclose(f) != 0) test_printf("fclose failed (%d)\r\n", static_cast<int>(pf_errnum()));
    if (failed) return false;
    if (!full) return true;
    test_printf("\n\r--over 4GB limit, write to the other file--\n\n\r");
  }
}

}  // namespace

extern "C" int chk_low_spd_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  const char* self = (argc > 0 && argv && argv[0]) ? argv[0] : "chk_low_spd";
  if (argc < 2 || argc > 6) {
    test_printf(kUsage, self);
    return -1;
  }
  const int slot = stor_slot_of(argv[1]);
  if (slot < 0) {
    test_printf(kUsage, self);
    return -2;
  }
  if (!stor_slot_present(slot)) return -3;
  uint32_t bs = kDefaultBs, ms = 0, lim = kDefaultLim;
  const bool phy = argc == 6 && strcmp(argv[5], "phy") == 0;
  // A block of no byte writes nothing; raw transfers are whole sectors.
  if ((argc > 2 && (!stor_parse_u32(argv[2], &bs) || bs == 0 || (phy && bs < kSector))) ||
      (argc > 3 && !stor_parse_u32(argv[3], &ms)) || (argc > 4 && !stor_parse_u32(argv[4], &lim))) {
    test_printf(kUsage, self);
    return -1;
  }
  void *raw = nullptr, *data = nullptr;
  if (get_align_buf(&data, &raw, bs, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    test_printf("out of memory!\n");
    return -4;
  }
  memset(data, 0, bs);
  Watch w{};
  w.ms = ms;
  w.lim = lim;
  w.lowest = 200.0;
  w.highest = 0.0;
  g_stop = 0;
  uart_add_rx_hook(UART_CONSOLE, stop_key);
  test_printf(
      "\r\n------- start file write -------\r\nbs = %d, time interval = %d ms, limit = %d Mbit/sec\r\npress any key "
      "to stop...\r\n",
      static_cast<int>(bs), static_cast<int>(ms), static_cast<int>(lim));
  dly_tsk(1000);
  bool ended = true;
  if (stor_slot_testable(slot)) {
    if (phy)
      ended = raw_watch(&w, slot, static_cast<const uint8_t*>(data), bs);
    else
      ended = file_watch(&w, static_cast<char>('a' + slot), static_cast<const uint8_t*>(data), bs);
  }
  if (ended) {
    // A run of low samples up to the end counts as well.
    if (w.run > w.longest) w.longest = w.run;
    test_printf(
        "\r\n\ntotal calc %d times\r\nlow speed %d times\r\nmax access speed is %f Mbit/sec\r\nmin access speed is %f "
        "Mbit/sec\r\nmax consecutive number is %d times\r\n\n",
        static_cast<int>(w.samples), static_cast<int>(w.low), w.highest, w.lowest, static_cast<int>(w.longest));
  }
  uart_remove_rx_hook(UART_CONSOLE, stop_key);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  test_printf("chk_low_spd completed!\n");
  return 0;
}
