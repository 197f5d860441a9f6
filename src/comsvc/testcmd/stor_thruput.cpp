// Throughput of a storage drive: large files and areas through the FAT kit
// or the file API, and raw sector transfers through the card manager.
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/base/stopwatch.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/stor_fio.h"
#include "src/comsvc/testcmd/stor_fio_int.h"
#include "src/fio/scardmgr.h"

namespace {

// Three shell commands share this code. Two of them hand thruput() a table of file operations; it
// checks the words and the slot, then runs either large_file_test(), which writes and reads back
// one big file per block size against the clock, or area_test(), which splits the free space into
// equal files. The third, paccess_time_cmd(), leaves files aside and moves raw sectors,
// overwriting what the drive held. The tests print their rates as they go and collect them for a
// text file stored at the end. Only time is measured: the data read is not compared with the data
// written.
constexpr uint32_t kFirstBs = 4096u;
constexpr uint32_t kMaxBs = 16u * 1024u * 1024u;
// Time limit of one phase, write or read. It is tested after a block has moved, so a phase
// overruns by part of a block. A full default sweep therefore takes a little over 13 * 2 * 20 s =
// 520 s.
constexpr uint32_t kPhaseMs = 20000u;
// The doubling from 4 KiB (2^12) to 16 MiB (2^24) gives 13 sizes; a change of kFirstBs or kMaxBs
// has to be matched here, or the sweep stops early.
constexpr int kMaxEntries = 13;
constexpr int kMaxMulti = 5;
constexpr uint32_t kLogBytes = 16384u;

const char kPrfUsage[] =
    "Usage: %s [slot]\nUsage: %s [slot] [bs]\nUsage: %s [slot] [bs] [areas]\nUsage: %s [slot] [bs] [align] "
    "[size]\nUsage: %s [slot] [multi] [num] [bs1] [bs2] ...\nWhere\n  bs is an option that means block size\n  "
    "areas is an option that means number of areas in all free space\n";
const char kFfsUsage[] =
    "Usage: %s [slot]\nUsage: %s [slot] [bs]\nUsage: %s [slot] [bs] [areas]\nWhere\n  bs is an option that "
    "means block size\n  areas is an option that means number of areas in all free space\n";
const char kPaccessUsage[] = "Usage: %s [slot] [bs] [areas]\n";

// Passes the name five times because the longest usage text has five %s; a text with three leaves
// the rest unused. The return code comes back unchanged, so a caller can print and return in one
// statement.
int usage5(const char* text, const char* self, int rc) {
  test_printf(text, self, self, self, self, self);
  return rc;
}

// Result of one large_pass(): the rates are in Mbit/s and stay 0.0 for a phase whose file could
// not be opened. In a multi run bs is only the first of the sizes.
struct Entry {
  uint32_t bs;
  double wr, rd;
};

// One pass of the large-file test: sizes[] used in turn for each block
// (one size unless `multi`). The data buffer holds the largest size.
void large_pass(const stor_file_ops& ops, char letter, const uint32_t* sizes, int n, const uint8_t* data,
                uint8_t* rdbuf, Entry* out) {
  const bool multi = n > 1;
  if (multi) {
    test_printf("--- large file write with multi bs ---\n");
    for (int i = 0; i < n; ++i) test_printf("--- bs %d =  %d---\n", i, static_cast<int>(sizes[i]));
  } else {
    test_printf("--- large file write with bs=%d ---\n", static_cast<int>(sizes[0]));
  }
  char path[48];
  // The name carries the first size, so a multi run starting with 4096 uses the same file name as
  // a plain 4096 run.
  snprintf(path, sizeof path, "%c:\\throughput_%u.bin", letter, static_cast<unsigned>(sizes[0]));
  out->bs = sizes[0];
  out->wr = out->rd = 0.0;
  void* f = ops.open(path, "w");
  if (!f) {
    test_printf("fopen failed (%d)\n", ops.error());
    return;
  }
  SYSTIM t0{}, t1{};
  uint64_t bytes = 0;
  uint32_t ms = 0;
  int k = 0, empty = 0;
  get_time_start(&t0);
  for (;;) {
    const uint32_t bs = sizes[k];
    // Steps through the sizes in a ring: with n = 3 the blocks use sizes 0, 1, 2, 0 and so on.
    // With n = 1 the index stays 0.
    k = (k + 1) % n;
    const uint32_t w = ops.write(data, bs, f);
    if (w == 0) {
      // Errors 0 and 28 pass without a message, since running into the end of the space is
      // expected within the time limit.
      if (ops.error() != 0 && ops.error() != 28) test_printf("fwrite failed (%d)\n", ops.error());
      // The drive is full: go on over the start of the file.
      if (ops.rewind(f) != 0) test_printf(ops.seek_fail, ops.error());
    }
    bytes += w;
    // The clock is read before the close, so the time the close takes is not part of this rate.
    // The area test counts it.
    ms = get_time_end(&t0, &t1);
    if (ms > kPhaseMs) break;
    // Nothing stored even from the start of the file: no write can succeed.
    empty = w == 0 ? empty + 1 : 0;
    // One empty write is normal, as the rewind follows it; a second in a row ends the phase.
    // Without this a drive that takes nothing would keep the loop busy for the full 20 seconds.
    if (empty > 1) break;
  }
  if (ops.close(f) != 0) test_printf("fclose failed (%d)\n", ops.error());
  out->wr = stor_mbit_per_s(bytes, ms);
  const int b0 = static_cast<int>(sizes[0]);
  test_printf("(bs=%d) wrote %d bytes\n", b0, static_cast<int>(bytes));
  test_printf("(bs=%d) write time elapsed : %f sec\n", b0, ms / 1000.0);
  test_printf("(bs=%d) write throughput : %f Mbit/sec\n", b0, out->wr);

  if (multi)
    test_printf("--- large file read with multi bs ---\n");
  else
    test_printf("--- large file read with bs=%d ---\n", b0);
  f = ops.open(path, "r");
  if (!f) {
    // The write rate is already stored at this point and is kept; only the read rate stays 0.0.
    test_printf("fopen failed (%d)\n", ops.error());
    ops.remove(path);
    return;
  }
  bytes = 0;
  k = 0;
  empty = 0;
  get_time_start(&t0);
  for (;;) {
    const uint32_t bs = sizes[k];
    k = (k + 1) % n;
    const uint32_t r = ops.read(rdbuf, bs, f);
    // A short block means the end of the file: the bytes that came are counted and reading goes on
    // from the start. A file of 10000 bytes read in blocks of 4096 gives 4096, 4096, 1808 and then
    // 4096 again.
    if (r < bs) {
      if (r == 0 && ops.error() != 0) test_printf("fread failed (%d)\n", ops.error());
      if (ops.rewind(f) != 0) test_printf(ops.seek_fail, ops.error());
    }
    bytes += r;
    ms = get_time_end(&t0, &t1);
    if (ms > kPhaseMs) break;
    empty = r == 0 ? empty + 1 : 0;
    if (empty > 1) break;  // nothing to read even from the start
  }
  ops.close(f);
  out->rd = stor_mbit_per_s(bytes, ms);
  test_printf("(bs=%d) read %d bytes\n", b0, static_cast<int>(bytes));
  test_printf("(bs=%d) read time elapsed : %f sec\n", b0, ms / 1000.0);
  test_printf("(bs=%d) read throughput : %f Mbit/sec\n", b0, out->rd);
  // The file is removed before the next size runs, so that each size finds the space free again.
  ops.remove(path);
}

// Builds the text in memory and stores it with one call. Sizes are shown in whole KiB, so 1536
// bytes appears as 1K and anything under 1024 as 0K.
void summary(char letter, const Entry* e, int n) {
  char text[kMaxEntries * 96];
  uint32_t len = 0;
  for (int i = 0; i < n && len < sizeof text; ++i) {
    const int w = snprintf(text + len, sizeof text - len, "--- large file write with bs=%dK : %f\n",
                           static_cast<int>(e[i].bs / 1024u), e[i].wr);
    // snprintf returns the length it wanted, not what it stored. Leaving before len is advanced
    // keeps a cut line out of the file, which then ends with the last whole line.
    if (w < 0 || len + w >= sizeof text) break;
    len += w;
    const int r = snprintf(text + len, sizeof text - len, "--- large file read with bs=%dK : %f\n",
                           static_cast<int>(e[i].bs / 1024u), e[i].rd);
    if (r < 0 || len + r >= sizeof text) break;
    len += r;
  }
  stor_write_text(letter, "thruput.txt", text, len);
}

// The large-file test with sizes[0..n) (n 0: 4 KiB doubling to 16 MiB);
// align 0 takes the data buffer at 32 bytes.
void large_file_test(const stor_file_ops& ops, char letter, const uint32_t* sizes, int n, uint32_t align) {
  Entry entries[kMaxEntries] = {};
  int count = 0;
  // Starts at 4 KiB, so the buffers are never smaller than that even when all the given sizes are.
  uint32_t biggest = kFirstBs;
  for (int i = 0; i < n; ++i)
    if (sizes[i] > biggest) biggest = sizes[i];
  if (n == 0) biggest = kMaxBs;
  // A size above 16 MiB runs no pass, but the summary is still written, with no lines in it.
  if (biggest > kMaxBs) {  // nothing to measure
    summary(letter, entries, 0);
    return;
  }
  void *raw = nullptr, *buf = nullptr, *rraw = nullptr, *rbuf = nullptr;
  // Only the write buffer follows the requested alignment; the read buffer below is always aligned
  // to 32 bytes. `buf` is the aligned address to use, `raw` the one to give back.
  if (get_align_buf(&buf, &raw, biggest, align ? align : 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    if (align) printk("fioprf_thruput get_align_buf fail");
    return;
  }
  if (get_align_buf(&rbuf, &rraw, biggest, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
    return;
  }
  if (n == 0) {
    // The address of the loop variable serves as a list of one size. After 16 MiB the doubling
    // gives 32 MiB, which ends the loop.
    for (uint32_t bs = kFirstBs; bs <= kMaxBs && count < kMaxEntries; bs *= 2)
      large_pass(ops, letter, &bs, 1, static_cast<uint8_t*>(buf), static_cast<uint8_t*>(rbuf), &entries[count++]);
  } else {
    large_pass(ops, letter, sizes, n, static_cast<uint8_t*>(buf), static_cast<uint8_t*>(rbuf), &entries[count++]);
  }
  summary(letter, entries, count);
  rel_align_buf(rraw, ALIGN_BUF_POOL_GENERAL);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
}

// Writes or reads one whole file of `area` bytes in blocks of bs: the
// bytes moved.
uint64_t area_io(const stor_file_ops& ops, void* f, uint8_t* buf, uint32_t bs, uint64_t area, bool wr) {
  uint64_t done = 0;
  for (uint64_t left = area; left > 0;) {
    const uint32_t n = left < bs ? static_cast<uint32_t>(left) : bs;
    const uint32_t m = wr ? ops.write(buf, n, f) : ops.read(buf, n, f);
    if (m != n) test_printf(wr ? "fwrite failed (%d)\n" : "fread failed (%d)\n", ops.error());
    done += m;
    // Counts down by the requested length, not by what was moved, so the loop ends even if every
    // transfer fails. The caller sees the loss because the returned sum is then less than the
    // area.
    left -= n;
  }
  return done;
}

void area_test(const stor_file_ops& ops, char letter, uint32_t bs, uint32_t areas) {
  stor_dev dev{};
  const int r = ops.getdev(letter, &dev);
  if (r != 0) {
    test_printf("getdev error (%d)\n", r);
    return;
  }
  const uint64_t free_bytes = dev.empty_clusters * dev.sectors_per_cluster * dev.bytes_per_sector;
  // One MiB is held back from the files, and a drive with no more than that free gives areas of 0
  // bytes. With 1 GiB free and 4 areas each gets (1073741824 - 1048576) / 4 = 268173312 bytes,
  // shown as 255 MB.
  const uint64_t area = free_bytes > (1u << 20) ? (free_bytes - (1u << 20)) / areas : 0;
  const int area_mb = static_cast<int>(area >> 20);
  test_printf("area_size: %d MB\n", area_mb);
  void *raw = nullptr, *buf = nullptr, *lraw = nullptr, *lbuf = nullptr;
  if (get_align_buf(&buf, &raw, bs, 32u, ALIGN_BUF_POOL_GENERAL) != 0) return;
  if (get_align_buf(&lbuf, &lraw, kLogBytes, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
    return;
  }
  stor_log log{static_cast<char*>(lbuf), kLogBytes, 0};
  stor_log_init(&log);
  char path[48];
  snprintf(path, sizeof path, "%c:\\test", letter);
  ops.mkdir(path);
  for (uint32_t a = 0; a < areas; ++a) {
    // Every hundred files get a directory of their own, so area 250 lies in \test\2. The files are
    // opened by bare name, which works only while that directory is the current one; a failed
    // change therefore ends the loop.
    if (a % 100u == 0) {
      snprintf(path, sizeof path, "%c:\\test\\%u", letter, static_cast<unsigned>(a / 100u));
      ops.mkdir(path);
      if (ops.chdir(path) != 0) break;
    }
    char name[32];
    snprintf(name, sizeof name, "throughput_%u.bin", static_cast<unsigned>(a));
    void* f = ops.open(name, "w");
    if (!f) {
      test_printf("fopen failed (%d)\n", ops.error());
      // An area whose file cannot be opened is left out of the log, and the next one is tried.
      continue;
    }
    SYSTIM t0{}, t1{};
    get_time_start(&t0);
    uint64_t done = area_io(ops, f, static_cast<uint8_t*>(buf), bs, area, true);
    // The close lies inside the timed span, so work the file layer puts off until then counts in
    // the write rate.
    ops.close(f);
    uint32_t ms = get_time_end(&t0, &t1);
    if (done != area) test_printf("Some fwrite failed in the test\n");
    const double wr = stor_mbit_per_s(done, ms);
    // The start is reckoned from the area number and the rounded size; the drive is not asked
    // where the file really lies.
    test_printf("area %d start from %d MB\n", static_cast<int>(a), static_cast<int>(a) * area_mb);
    test_printf("write time elapsed : %f sec\n", ms / 1000.0);
    test_printf("write throughput : %f Mbit/sec\n", wr);
    f = ops.open(name, "r");
    if (!f) {
      test_printf("fopen failed (%d)\n", ops.error());
      continue;
    }
    get_time_start(&t0);
    done = area_io(ops, f, static_cast<uint8_t*>(buf), bs, area, false);
    ops.close(f);
    ms = get_time_end(&t0, &t1);
    if (done != area) test_printf("Some fread failed in the test\n");
    const double rd = stor_mbit_per_s(done, ms);
    test_printf("area %d start from %d MB\n", static_cast<int>(a), static_cast<int>(a) * area_mb);
    test_printf("read time elapsed : %f sec\n", ms / 1000.0);
    test_printf("read throughput : %f Mbit/sec\n", rd);
    // The file is left in place, so the next area has to take other space; this is how the files
    // spread over the free space.
    stor_log_add(&log, static_cast<int>(a) * area_mb, wr, rd);
  }
  // Leaves the numbered directory again, also when the loop was cut short.
  snprintf(path, sizeof path, "%c:\\", letter);
  ops.chdir(path);
  stor_write_text(letter, "test\\log.csv", log.text, log.len);
  rel_align_buf(lraw, ALIGN_BUF_POOL_GENERAL);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
}

int thruput(const stor_file_ops& ops, bool full_forms, const char* usage_text, const char* done, int argc,
            char** argv) {
  const char* self = (argc > 0 && argv && argv[0]) ? argv[0] : "thruput";
  // The multi form can have up to 4 + 5 = 9 words and is checked on its own, so this limit does
  // not apply to it.
  const int max_args = full_forms ? 5 : 4;  // words with the name
  if (argc < 2) return usage5(usage_text, self, -1);
  const bool multi = full_forms && argc > 2 && strcmp(argv[2], "multi") == 0;
  if (!multi && argc > max_args) return usage5(usage_text, self, full_forms ? -6 : -1);
  const int slot = stor_slot_of(argv[1]);
  if (slot < 0) return usage5(usage_text, self, -2);
  if (!stor_slot_present(slot)) return -3;
  const char letter = static_cast<char>('a' + slot);
  uint32_t sizes[kMaxMulti];
  int n = 0;
  uint32_t align = 0, areas = 0;
  if (multi) {
    uint32_t num = 0;
    if (argc < 4 || !stor_parse_u32(argv[3], &num) || num == 0) return usage5(usage_text, self, -1);
    // Must come before the sizes are parsed, because sizes[] has room for kMaxMulti values only.
    if (num > static_cast<uint32_t>(kMaxMulti)) {
      test_printf("bs_num bigger then %d\n", kMaxMulti);
      return -5;
    }
    // The count must match the words exactly: `d multi 3 4096 8192 16384` makes 7 words with the
    // name, which is 4 + 3.
    if (argc != 4 + static_cast<int>(num)) return usage5(usage_text, self, -1);
    for (uint32_t i = 0; i < num; ++i)
      if (!stor_parse_u32(argv[4 + i], &sizes[n++]) || sizes[n - 1] == 0) return usage5(usage_text, self, -1);
  } else if (argc >= 3) {
    if (!stor_parse_u32(argv[2], &sizes[0]) || sizes[0] == 0) return usage5(usage_text, self, -1);
    n = 1;
    if (argc == 4 && (!stor_parse_u32(argv[3], &areas) || areas == 0)) return usage5(usage_text, self, -1);
    // Reached only with the full forms, as the other command has already refused five words.
    if (argc == 5) {
      if (strcmp(argv[3], "align") != 0) return usage5(usage_text, self, -4);
      // A power of two has a single bit set, so and-ing it with itself less one gives 0: 64 & 63
      // is 0, while 96 & 95 is 64 and is refused.
      if (!stor_parse_u32(argv[4], &align) || align == 0 || (align & (align - 1u)) != 0)
        return usage5(usage_text, self, -4);
    }
  }
  // A slot that is present but not testable skips the measurement, yet the command still prints
  // its closing line and returns 0.
  if (stor_slot_testable(slot)) {
    if (areas)
      area_test(ops, letter, sizes[0], areas);
    else
      large_file_test(ops, letter, sizes, n, align);
  }
  test_printf("%s", done);
  return 0;
}

}  // namespace

extern "C" int fioprf_thruput_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  return thruput(stor_pf_ops, true, kPrfUsage, "test_fioprf_thruput completed!\n", argc, argv);
}

extern "C" int fioffs_thruput_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  return thruput(stor_ff_ops, false, kFfsUsage, "test_fioffs_thruput completed!\n", argc, argv);
}

extern "C" int paccess_time_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  const char* self = (argc > 0 && argv && argv[0]) ? argv[0] : "paccess_time";
  if (argc != 4) {
    test_printf(kPaccessUsage, self);
    return -1;
  }
  const int slot = stor_slot_of(argv[1]);
  if (slot < 0) {
    test_printf(kPaccessUsage, self);
    return -2;
  }
  if (!stor_slot_present(slot)) return -3;
  uint32_t bs = 0, areas = 0;
  // A transfer of no sector, or no area, measures nothing.
  if (!stor_parse_u32(argv[2], &bs) || bs < 512u || !stor_parse_u32(argv[3], &areas) || areas == 0) {
    test_printf(kPaccessUsage, self);
    return -1;
  }
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  scardmgr_get_status(slot, &st);
  // Rounds down, so up to areas - 1 sectors at the end of the drive stay untouched. More areas
  // than sectors gives 0, and the transfer loops then do nothing.
  const uint32_t area = st.total_sectors / areas;
  // Whole sectors only: a bs of 1000 moves 512 bytes at a time. The check for at least 512 above
  // keeps this from being 0, with which the loop over the area would never advance.
  const uint32_t per = bs / 512u;
  // 2048 sectors of 512 bytes make one MiB.
  const int area_mb = static_cast<int>(area / 2048u);
  test_printf("area size: %d MB\n", area_mb);
  void *raw = nullptr, *buf = nullptr, *lraw = nullptr, *lbuf = nullptr;
  if (get_align_buf(&buf, &raw, per * 512u, 32u, ALIGN_BUF_POOL_GENERAL) != 0) return 0;
  if (get_align_buf(&lbuf, &lraw, kLogBytes, 32u, ALIGN_BUF_POOL_GENERAL) != 0) {
    rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
    return 0;
  }
  stor_log log{static_cast<char*>(lbuf), kLogBytes, 0};
  stor_log_init(&log);
  for (uint32_t a = 0; a < areas; ++a) {
    const uint32_t first = a * area;
    double rate[2];
    // Writes first, then reads the same sectors. The flag is also the index, so rate[1] is the
    // write rate and rate[0] the read rate.
    for (int wr = 1; wr >= 0; --wr) {
      SYSTIM t0{}, t1{};
      get_time_start(&t0);
      for (uint32_t s = 0; s < area; s += per) {
        // The last transfer is cut to the area so that it does not run into the next one: 1000
        // sectors in steps of 64 end with one of 40.
        const uint32_t n = area - s < per ? area - s : per;
        if (wr)
          scardmgr_pwrite(slot, buf, first + s, n);
        else
          scardmgr_pread(slot, buf, first + s, n);
      }
      const uint32_t ms = get_time_end(&t0, &t1);
      const double sec = ms / 1000.0;
      // 256 sectors of 512 bytes are 1048576 bits, one Mbit. An area of 204800 sectors in 10 s
      // gives 800 / 10 = 80 Mbit/s. A time too short for the clock gives 0 instead of a division
      // by zero.
      rate[wr] = sec > 0.0 ? (area / 256u) / sec : 0.0;
      test_printf(wr ? "area %d start from %d MB" : "area %d start from %d MB\n", static_cast<int>(a),
                  static_cast<int>(a) * area_mb);
      test_printf(wr ? "write time elapsed : %f sec\n" : "read time elapsed : %f sec\n", sec);
      test_printf(wr ? "write time throughput : %f Mbit/sec\n" : "read time throughput : %f Mbit/sec\n", rate[wr]);
    }
    stor_log_add(&log, static_cast<int>(a) * area_mb, rate[1], rate[0]);
  }
  // The log goes to another drive than the one the raw writes overwrote.
  int to = slot;
  // A test of drive c logs to d; tests of slots 3, 4 and 11 log to c.
  if (slot == 2)
    to = 3;
  else if (slot == 3 || slot == 4 || slot == 11)
    to = 2;
  // With no medium in the chosen slot the log is dropped, and the console output is the only
  // record.
  if (stor_slot_present(to)) stor_write_text(static_cast<char>('a' + to), "log.csv", log.text, log.len);
  rel_align_buf(lraw, ALIGN_BUF_POOL_GENERAL);
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  test_printf("\ntest_paccess_time completed!\n");
  return 0;
}
