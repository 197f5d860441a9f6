// Random-pattern and large-file verification through the FAT kit and the
// file API.
#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/stor_fio.h"
#include "src/comsvc/testcmd/stor_fio_int.h"

namespace {

// Writes a known pattern to a drive, reads it back and counts the bytes that differ. The two
// random-pattern commands fill a RandReq from their words and pass it to rand_verify(), which
// works through many files of equal size; the large-file command passes one file to large_file(),
// which repeats a single block. Both tests hold the expected data in memory, filled before the
// first write, so the comparison does not depend on the drive. A command checks its slot before it
// parses the other words, and the outcome of a test goes to the console: once the words are
// accepted, the return value is 0.
constexpr uint32_t kDefaultSize = 524288u;
constexpr uint32_t kDefaultFiles = 16u;

const char kPrfRandUsage[] =
    "Usage: %s [slot] [size] [all|times] [delay] [keep]\n"
    "  size is an option means to the test file size.\n"
    "  all is an option means to test with all free space\n"
    "  times means how many files will be tested\n"
    "  delay is an option means ms delay after each file\n"
    "  keep is an option means to keep files after test\n";
const char kFfsRandUsage[] =
    "Usage: %s [slot] [all|times] [delay] [keep]\n"
    "  all is an option means to test with all free space\n"
    "  times means how many files will be tested\n"
    "  delay is an option means ms delay after each file\n"
    "  keep is an option means to keep files after test\n";
const char kLgfUsage[] =
    "Usage: %s [slot] [bs] [fs] [rand]\n"
    "  Where bs is block size. \n"
    "  Where fs is file size to bs tested.\n"
    "  Where rand is option means random bs in read.\n";

int usage(const char* text, const char* self, int rc) {
  test_printf(text, self);
  return rc;
}

const char* self_of(int argc, char** argv, const char* fallback) {
  return (argc > 0 && argv && argv[0]) ? argv[0] : fallback;
}

// What a random-pattern run was asked for. It has to start zeroed, as the parser sets only what
// the words give. count_given tells a missing count, which means 16 files, from a given 0, which
// means none.
struct RandReq {
  char letter;
  uint32_t size;
  bool all;
  bool count_given;
  uint32_t count;
  uint32_t delay;
  bool keep;
};

// Each comparison adds 0 or 1, so the result is the number of differing bytes, and 0 for an empty
// range.
uint32_t count_diff(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t d = 0;
  for (uint32_t i = 0; i < n; ++i) d += a[i] != b[i];
  return d;
}

// Files of req.size bytes, file i holding the pattern from offset i.
void rand_verify(const stor_file_ops& ops, const RandReq& req, const char* done_text) {
  char path[64];
  snprintf(path, sizeof path, "%c:\\test", req.letter);
  ops.mkdir(path);
  // With neither `all` nor a count this number stands and the free space is not looked up.
  uint32_t files = kDefaultFiles;
  if (req.all || req.count_given) {
    stor_dev dev{};
    const int r = ops.getdev(req.letter, &dev);
    if (r != 0) {
      test_printf("getdev error (%d)\n", r);
      return;
    }
    const uint64_t cluster = static_cast<uint64_t>(dev.sectors_per_cluster) * dev.bytes_per_sector;
    const uint64_t fit = dev.empty_clusters * cluster / req.size;
    // Sets aside one cluster for each hundred files, since each hundred gets its own directory.
    // With 100000 free clusters of 32768 bytes and files of 524288, fit is 6250, 62 clusters are
    // set aside and 99938 remain, enough for 6246 files.
    const uint64_t dir_clusters = fit / 100u;
    const uint64_t usable = dev.empty_clusters > dir_clusters ? dev.empty_clusters - dir_clusters : 0;
    uint64_t max = usable * cluster / req.size;
    // Keeps req.size + files within 32 bits, as that sum is the length of the pattern buffer
    // below.
    if (max > 0xffffffffull - req.size) max = 0xffffffffull - req.size;
    // A requested count is cut to what fits on the drive.
    files = req.all ? static_cast<uint32_t>(max) : (req.count < max ? req.count : static_cast<uint32_t>(max));
  }
  void *pat_raw = nullptr, *pat = nullptr, *rd_raw = nullptr, *rd = nullptr;
  // File i takes its data from offset i, so the last file reaches beyond req.size by files - 1
  // bytes. The extra room costs one byte per file and gives each file a shifted pattern without
  // filling the buffer again.
  if (get_align_buf(&pat, &pat_raw, req.size + files, 32, ALIGN_BUF_POOL_GENERAL) != 0) return;
  if (get_align_buf(&rd, &rd_raw, req.size, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    rel_align_buf(pat_raw, ALIGN_BUF_POOL_GENERAL);
    return;
  }
  uint8_t* const pbuf = static_cast<uint8_t*>(pat);
  uint8_t* const rbuf = static_cast<uint8_t*>(rd);
  stor_fill_pattern(pbuf, req.size + files);
  test_printf("%d files with random pattern to be tested\n", static_cast<int>(files));
  uint32_t failed = 0;
  bool stopped = false;
  for (uint32_t i = 0; i < files && !stopped; ++i) {
    // Directories count from 1 here: file 250 is \test\3\test250_pat.bin.
    if (i % 100u == 0) {
      snprintf(path, sizeof path, "%c:\\test\\%u", req.letter, static_cast<unsigned>(i / 100u + 1u));
      ops.mkdir(path);
    }
    snprintf(path, sizeof path, "%c:\\test\\%u\\test%u_pat.bin", req.letter, static_cast<unsigned>(i / 100u + 1u),
             static_cast<unsigned>(i));
    test_printf("write %d bytes random pattern and verify---%s\n", static_cast<int>(req.size), path);
    void* f = ops.open(path, "w");
    if (!f) {
      test_printf("fopen '%s' failed (%d)\n", path, ops.error());
      break;
    }
    const uint32_t wrote = ops.write(pbuf + i, req.size, f);
    if (wrote != req.size) {
      test_printf("[FAILED]wrote %d bytes to '%s'\n", static_cast<int>(wrote), path);
      ops.close(f);
      break;
    }
    // The file is closed and opened again before the read, so a failure that shows up only at the
    // close is reported before any comparison.
    if (ops.close(f) != 0) {
      test_printf("fclose failed (%d)\n", ops.error());
      break;
    }
    f = ops.open(path, "r");
    if (!f) {
      test_printf("fopen '%s' failed (%d)\n", path, ops.error());
      break;
    }
    // Clears what the previous file left, so that old data cannot pass for data just read.
    memset(rbuf, 0, req.size);
    const uint32_t got = ops.read(rbuf, req.size, f);
    if (got != req.size) {
      test_printf("[FAILED]read %d bytes to '%s'\n", static_cast<int>(got), path);
      ops.close(f);
      break;
    }
    if (ops.close(f) != 0) {
      test_printf("fclose failed (%d)\n", ops.error());
      break;
    }
    const uint32_t errs = count_diff(pbuf + i, rbuf, req.size);
    if (errs) {
      test_printf("len=0x%x, err_cnt=0x%x\n", static_cast<unsigned>(req.size), static_cast<unsigned>(errs));
      test_printf("write random pattern and verify failbyte counts (%d)\n", static_cast<int>(errs));
      // A difference is only counted and the run goes on, unlike a failed open, transfer or close,
      // which ends the loop and leaves the file on the drive.
      ++failed;
    } else {
      test_printf("write random pattern and verify ok\n");
    }
    // Without `keep` each file goes before the next is written; only with it do the files add up
    // and take more and more of the drive.
    if (!req.keep) ops.remove(path);
    if (req.delay > 0) dly_tsk(req.delay);
  }
  if (failed == 0)
    test_printf("%s", done_text);
  else
    test_printf("%d files with random pattern tested are failed\n", static_cast<int>(failed));
  rel_align_buf(rd_raw, ALIGN_BUF_POOL_GENERAL);
  rel_align_buf(pat_raw, ALIGN_BUF_POOL_GENERAL);
}

// Checks the slot word: -2 for no letter (after the usage), -3 for no
// medium; 0 with *letter set.
int check_slot(const char* word, const char* usage_text, const char* self, char* letter) {
  // The code is negative on failure, so the callers can return it as it is.
  const int slot = stor_slot_of(word);
  if (slot < 0) return usage(usage_text, self, -2);
  if (!stor_slot_present(slot)) return -3;
  *letter = static_cast<char>('a' + slot);
  return 0;
}

// argv[first ..] = [all|times] [delay] [keep]; false on a bad number.
bool parse_rand_tail(int argc, char** argv, int first, RandReq* req) {
  // `first` is the position of the count word, 3 for the command that takes a size and 2 for the
  // other. Missing words leave their fields as the caller set them.
  if (argc > first) {
    if (strcmp(argv[first], "all") == 0) {
      req->all = true;
    } else {
      if (!stor_parse_u32(argv[first], &req->count)) return false;
      req->count_given = true;
    }
  }
  if (argc > first + 1 && !stor_parse_u32(argv[first + 1], &req->delay)) return false;
  // Any other word in this place is accepted and means the files are removed.
  if (argc > first + 2) req->keep = strcmp(argv[first + 2], "keep") == 0;
  return true;
}

}  // namespace

extern "C" int fioprf_randvrfy_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  const char* self = self_of(argc, argv, "fioprf_randvrfy");
  if (argc < 2 || argc > 6) return usage(kPrfRandUsage, self, -1);
  RandReq req{};
  int rc = check_slot(argv[1], kPrfRandUsage, self, &req.letter);
  if (rc) return rc;
  req.size = kDefaultSize;
  // Size 0 is refused because the file count is found by dividing by it. The upper limit of 2^31 -
  // 1 leaves room to add the default 16 files in 32 bits and still prints as a positive %d.
  if ((argc > 2 && (!stor_parse_u32(argv[2], &req.size) || req.size == 0 || req.size > 0x7fffffffu)) ||
      !parse_rand_tail(argc, argv, 3, &req))
    return usage(kPrfRandUsage, self, -1);
  // A slot that is present but not testable goes straight to the closing line.
  if (stor_slot_testable(req.letter - 'a')) rand_verify(stor_pf_ops, req, "test_fioprf_randvrfy is successful\n");
  test_printf("test_fioprf_randvrfy completed!\n");
  return 0;
}

extern "C" int fioffs_randvrfy_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  const char* self = self_of(argc, argv, "fioffs_randvrfy");
  if (argc < 2 || argc > 5) return usage(kFfsRandUsage, self, -1);
  RandReq req{};
  int rc = check_slot(argv[1], kFfsRandUsage, self, &req.letter);
  if (rc) return rc;
  req.size = kDefaultSize;
  // This command has no size word, so the files always have the default 524288 bytes.
  if (!parse_rand_tail(argc, argv, 2, &req)) return usage(kFfsRandUsage, self, -1);
  if (stor_slot_testable(req.letter - 'a')) rand_verify(stor_ff_ops, req, "test_fioffs_randvrfy is successful\n");
  test_printf("test_fioffs_randvrfy completed!\n");
  return 0;
}

namespace {

// Compares part of a block; prints and counts a mismatch.
bool part_ok(const uint8_t* want, const uint8_t* got, uint32_t n) {
  const uint32_t errs = count_diff(want, got, n);
  if (!errs) return true;
  test_printf("len=0x%x, err_cnt=0x%x\n", static_cast<unsigned>(n), static_cast<unsigned>(errs));
  test_printf("write random pattern and verify fail\n");
  return false;
}

// Reads n bytes and compares them with want; false on a short read or a
// difference.
bool read_part(const stor_file_ops& ops, void* f, const uint8_t* want, uint8_t* buf, uint32_t n) {
  memset(buf, 0, n);
  const uint32_t got = ops.read(buf, n, f);
  if (got != n) {
    test_printf("read %d bytes but return %d bytes\n", static_cast<int>(n), static_cast<int>(got));
    // The bytes that did arrive are still compared, for the message on the console; the result is
    // not needed, as a short read has failed already.
    part_ok(want, buf, got);
    return false;
  }
  return part_ok(want, buf, n);
}

bool large_file(char letter, uint32_t bs, uint64_t fs, bool rnd, uint8_t* wbuf, uint8_t* rbuf) {
  const stor_file_ops& ops = stor_pf_ops;
  // Rounds down to whole blocks: 1000000 bytes in blocks of 65536 gives 15 blocks, and fs becomes
  // 983040. The caller keeps bs no larger than fs, so there is at least one block.
  const uint32_t count = static_cast<uint32_t>(fs / bs);
  fs = static_cast<uint64_t>(bs) * count;
  // All blocks hold the same pattern, so one buffer of bs bytes serves as the expected data for
  // the whole file, however large it is.
  stor_fill_pattern(wbuf, bs);
  test_printf("bs: 0x%x    fs: 0x%x\n", static_cast<unsigned>(bs), static_cast<unsigned>(fs));
  test_printf("Start to write large file\n");
  char path[64];
  snprintf(path, sizeof path, "%c:\\test\\test_lgfvrfy.bin", letter);
  void* f = ops.open(path, "w");
  if (!f) {
    test_printf("fopen '%s' failed (%d)\n", path, ops.error());
    return false;
  }
  bool ok = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t w = ops.write(wbuf, bs, f);
    if (w != bs) {
      test_printf("wrote %d bytes but return %d bytes\n", static_cast<int>(bs), static_cast<int>(w));
      ok = false;
      break;
    }
    test_printf(".");
  }
  test_printf("\n");
  // Runs after a failed write too, so the handle is given back before the function returns.
  if (ops.close(f) != 0) {
    test_printf("fclose failed (%d)\n", ops.error());
    ok = false;
  }
  if (!ok) return false;
  test_printf("Start to read large file\n");
  if (rnd) test_printf("test in random bs\n");
  f = ops.open(path, "r");
  if (!f) {
    test_printf("fopen '%s' failed (%d)\n", path, ops.error());
    return false;
  }
  // Stops at the first bad block. The file is not removed afterwards; the next run opens the same
  // path for writing.
  for (uint32_t i = 0; i < count && ok; ++i) {
    // A block of one byte has no split: read it whole rather than draw for
    // ever for a first part that cannot be.
    if (rnd && bs > 1) {
      // The mask keeps the draw at or below bs - 1 and the loop rejects 0, so both parts have at
      // least one byte. For bs = 4096 the first part is 1 to 4095 bytes long.
      uint32_t l = 0;
      while (l == 0) l = stor_rand() & (bs - 1u);
      // The two parts add up to bs, so the next block starts on its boundary again. If the first
      // part fails, the second is not read.
      ok = read_part(ops, f, wbuf, rbuf, l) && read_part(ops, f, wbuf + l, rbuf + l, bs - l);
    } else {
      ok = read_part(ops, f, wbuf, rbuf, bs);
    }
    if (ok) test_printf(".");
  }
  test_printf("\n");
  ops.close(f);
  return ok;
}

}  // namespace

extern "C" int fioprf_lgfvrfy_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  const char* self = self_of(argc, argv, "fioprf_lgfvrfy");
  if (argc != 4 && argc != 5) return usage(kLgfUsage, self, -1);
  char letter = 0;
  int rc = check_slot(argv[1], kLgfUsage, self, &letter);
  if (rc) return rc;
  uint32_t bs = 0, fs32 = 0;
  if (!stor_parse_u32(argv[2], &bs) || bs == 0 || bs > 0x7fffffffu || !stor_parse_u32(argv[3], &fs32))
    return usage(kLgfUsage, self, -1);
  // Any other fifth word is accepted and means reading in whole blocks.
  const bool rnd = argc == 5 && strcmp(argv[4], "rand") == 0;
  // Ends without a message here, while the random-pattern commands still print their closing line.
  if (!stor_slot_testable(letter - 'a')) return 0;
  char path[64];
  snprintf(path, sizeof path, "%c:\\test", letter);
  uint64_t fs = fs32;
  // A file size of 0 asks for a file as large as the free space allows.
  if (fs == 0) {
    stor_dev dev{};
    const int r = stor_pf_ops.getdev(letter, &dev);
    if (r != 0) {
      test_printf("getdev error (%d)\n", r);
      return 0;
    }
    fs = dev.empty_clusters * dev.sectors_per_cluster * dev.bytes_per_sector;
    if (fs > 0xffffffffull) fs = 0xffffffffull;  // the FAT file-size limit
    if (fs == 0) return 0;
  }
  // A block larger than the file would give a count of 0. With bs 65536 and a file of 10000 the
  // test uses one block of 10000 bytes; this also keeps both buffers no larger than needed.
  if (bs > fs) bs = static_cast<uint32_t>(fs);
  void *w_raw = nullptr, *w = nullptr, *r_raw = nullptr, *r = nullptr;
  if (get_align_buf(&w, &w_raw, bs, 32, ALIGN_BUF_POOL_GENERAL) != 0) return 0;
  if (get_align_buf(&r, &r_raw, bs, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    rel_align_buf(w_raw, ALIGN_BUF_POOL_GENERAL);
    return 0;
  }
  // large_file() opens its file in this directory and does not create it.
  stor_pf_ops.mkdir(path);
  const bool ok = large_file(letter, bs, fs, rnd, static_cast<uint8_t*>(w), static_cast<uint8_t*>(r));
  // Success or failure shows only in this line; the command returns 0 either way.
  test_printf(ok ? "test_fioprf_lgfvrfy succeed\n" : "test_fioprf_lgfvrfy fail\n");
  rel_align_buf(r_raw, ALIGN_BUF_POOL_GENERAL);
  rel_align_buf(w_raw, ALIGN_BUF_POOL_GENERAL);
  return 0;
}
