/*
 * Streams a file through a ring of memory banks, so that the caller copies to or from memory while
 * a task per instance does the file I/O. In write mode the caller fills the bank at fill and the
 * task empties the one at drain; in read mode the two swap roles. Two event-flag bits per bank, rp
 * and wp, pass ownership between them, and two more bits start the task and tell when it is
 * between actions. Init comes first, then open, I/O and close; closed instances leave their buffer
 * in a pool for the next open.
 */
#include "src/mw/streams/str_aio.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/base/mem_map.h"
#include "src/base/task_name.h"
#include "src/mwcore/mw_code.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_impl.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_mem.h"
#include "src/mwcore/wstr.h"
#include "src/drivers/dma.h"

namespace {

// The ACT bits lie above BANK_BITS in the same event flag, so the bank bits can be cleared as a
// group without touching them. Two bits per bank in the low 16 leave room for eight banks.
enum : uint32_t {
  MODE_WRITE = 0x20000000,
  MODE_READ = 0x10000000,
  MODE_STOPPING = 0x40000000,
  MODE_DEAD = 0x0000deaf,
  ACT_DONE = 1u << 24,     // AFILE_ACT_DONE: the writer task is between actions
  ACT_NONSTOP = 1u << 25,  // AFILE_ACT_NONSTOP: the writer task may run
  BANK_BITS = 0xffff,
  MAX_COPIES = 32,
  PATH_UNITS = 66,
  STACK_BYTES = 8192,
  WAIT_WP_MS = 5000,
  DMA_CHUNK = 4096 * 32,
};

// Status is 0 when closed and 1 when open without error, so the code tests "status > 1" for any
// error bit. An open stream with a write error reads 1 | 4 = 5.
enum : uint8_t { ST_OPEN = 1, ST_SEEK_ERR = 2, ST_WRITE_ERR = 4, ST_READ_ERR = 8, ST_SYNC_ERR = 0x10 };

// One slice of the instance's buffer. Whoever took wp may fill it and whoever took rp may empty
// it; the other fields are changed only by the side that holds the bank, or while the task is
// stopped or failed.
struct AIO_BANK {
  uint16_t wp, rp;  // permission bits in the instance's flag
  uint8_t close_pending, seek_pending, copies;
  uint8_t* buf;
  uint32_t cursor;  // read mode: offset of the next byte for the caller
  // Write mode: bytes filled so far. Read mode: bytes not yet read, counted from cursor, so cursor
  // + length stays the amount the file gave.
  int32_t length;
  // Read mode: no data follows this bank, so a reader that finds it empty stops instead of waiting
  // for a refill.
  uint32_t end;
  int64_t seek_target;  // from the start of the file (seeks keep 64 bits)
  uint8_t dma_id[MAX_COPIES];
  uint8_t* copy_dst[MAX_COPIES];
  const uint8_t* copy_src[MAX_COPIES];
  uint32_t copy_size[MAX_COPIES];
  // The file this bank's data belongs to. It can differ from the instance's file when a new file
  // was opened while the last one is still being written out.
  FF_FILE* file;
};

// One open stream. The task's stack lies inside, so this memory has to stay in place as long as
// the task exists, and the task outlives a close: later opens use it again.
struct AIO_CONTEXT {
  uint8_t stack[STACK_BYTES];
  ID task, flag;
  uint8_t task_started, fill, drain, stat_on, index, in_use, pending, status;
  void* raw;
  uint8_t* buf;
  int32_t bank_count, bank_size, buf_size;
  AIO_BANK banks[STR_AIO_MAX_BANKS];
  FF_FILE* file;
  char16_t path[PATH_UNITS];
  uint64_t pos, length;
  uint64_t high;  // write mode: end of the data handed over (length at open or beyond)
  uint32_t mode;
  int32_t unit_count, unit_bytes, sync_count;
  int32_t sync_bytes, sync_units, unit_size;
  int32_t min_sample, min_speed;
  uint32_t acc_bytes, acc_ms;
  uint16_t slow_limit, slow_count;
  // Here reopen counts files opened on this instance while an earlier one was still on its way to
  // the card; the task goes on after a close as long as it is nonzero.
  uint8_t samples, notified, skip, reopen, speed_check, registered, fail_posted;
  STREAM_CONTEXT* owner;
};

// A parked buffer. Size 0 marks a free slot; raw is the address the pool handed out and takes
// back, buf the aligned address inside it.
struct AIO_TEMP_ENTRY {
  uint32_t size;
  void* raw;
  uint8_t* buf;
  uint32_t banks;
};

// Module-wide state. Most settings here are only copied into an instance by a fresh open, so a
// change does not reach a stream that is already open.
struct AioModule {
  uint8_t inited, max_inst;
  int16_t mutex;
  AIO_CONTEXT* ctx;
  // Hands the context to a newly created task, which reads it once at its start. An opener must
  // not overwrite it before that task has set task_started.
  AIO_CONTEXT* starting;
  uint32_t sync_bytes, sync_units, unit_size;
  uint8_t buffers;
  uint8_t stat_on;
  uint32_t min_sample, min_speed, speed_base, slow_rate, slow_period;
  uint8_t samples_per_measure, skip;
  uint8_t speed_check;
  uint32_t gdma_min, align;
  AIO_TEMP_ENTRY* temp;
  uint32_t attr;
  int32_t bank_count, buf_size;  // what app start-up gives every instance
};

// A movie's file is synced every 256 KiB (half a second to two of footage):
// its entry on the card then holds what was written up to the last sync, and
// an accident (a power cut, a card pulled) loses no more than that.
const AioModule kDefaults = {0,  2, 0,     nullptr, nullptr, 262144,     7680, 128,
                             0,  1, 65536, 2621440, 250000,  1500000,    2000, 4,
                             16, 0, 4096,  1024,    nullptr, 0x00030b01, 4,    524288};
AioModule aio = kDefaults;

constexpr uint32_t kStreams = 0xb2;

int fail(uint32_t n, const char* text) { return mw_impl_fail(kStreams, n, text); }
void post(uint32_t n) { mw_msgmgr_post(mw_err(kStreams, n), 0, 0); }

// Steps round the ring: with 4 banks, 3 is followed by 0. The bank count must not be 0, which
// aio_open checks.
uint8_t next_bank(const AIO_CONTEXT* c, uint8_t b) { return static_cast<uint8_t>((b + 1) % c->bank_count); }

void setf(AIO_CONTEXT* c, FLGPTN bits, const char* text, int bank) {
  if (set_flg(c->flag, bits) != E_OK) printk(text, bank);
}
void set_rp(AIO_CONTEXT* c, int b) { setf(c, c->banks[b].rp, "TSRA asyncIO: set_flg rp func failed, bank=%d", b); }
void set_wp(AIO_CONTEXT* c, int b) { setf(c, c->banks[b].wp, "TSRA asyncIO: set_flg wp func failed, bank=%d", b); }
// The service call ANDs the flag with its argument, so the bits to clear are passed inverted and
// the rest survive.
void clr(AIO_CONTEXT* c, FLGPTN bits) { clr_flg(c->flag, ~bits); }

// Takes the bank's write permission within WAIT_WP_MS: true when taken.
bool take_wp(AIO_CONTEXT* c, int b) {
  FLGPTN p = 0;
  if (twai_flg(c->flag, c->banks[b].wp, TWF_ORW, &p, WAIT_WP_MS) != E_OK) return false;
  // The flag is created without the clear-on-wait attribute, so a satisfied wait leaves the bit
  // standing. Without this the next wait would succeed at once, with the bank still in use.
  clr(c, c->banks[b].wp);
  return true;
}

// Drive letter to a zero-based slot: "C:" and "c:" both give 2. The path has to start with a
// letter.
int drive_of(const char16_t* path) {
  const char16_t ch = path[0];
  return ch >= u'a' && ch <= u'z' ? ch - u'a' : ch - u'A';
}

// ---- the temporary pool --------------------------------------------------

// aio_park_buffer: keeps the instance's bank buffer for the next open.
void park(AIO_CONTEXT* c) {
  // An open that failed before it got a buffer has nothing to park.
  if (c->buf == nullptr) return;
  loc_mtx(aio.mutex);
  const uint32_t n = aio.max_inst;
  unl_mtx(aio.mutex);
  // Error paths can meet and park the same instance twice. A second entry would hand one buffer to
  // two streams, so the address is looked for first.
  for (uint32_t i = 0; i < n; ++i)
    if (aio.temp[i].buf == c->buf) {
      printk("TSRA asyncIO: The memory had been put in the temporary pool before.");
      return;
    }
  for (uint32_t i = 0; i < n; ++i)
    if (aio.temp[i].size == 0) {
      // The bank count goes in with the buffer, because an open that falls back to this entry
      // takes over its geometry. The instance keeps its own buf pointer; MW_STREAM_RELEASE_MEM
      // clears it when the memory goes.
      aio.temp[i] =
          AIO_TEMP_ENTRY{static_cast<uint32_t>(c->buf_size), c->raw, c->buf, static_cast<uint32_t>(c->bank_count)};
      return;
    }
  printk("TSRA asyncIO: No more temporary pool support, Pls check it");
}

// ---- copies between the caller and a bank --------------------------------

void cpu_copy(uint8_t* d, const uint8_t* s, uint32_t n) {
  if (n != 0) std::memcpy(d, s, n);
}

// aio_gdma_memcpy: head to the destination's 32-byte boundary and tail by
// the CPU, the aligned middle by the graphics DMA in chunks of 4,096 rows
// of 32 bytes, each recorded in the bank.
void split_copy(AIO_BANK* b, uint8_t* d, const uint8_t* s, uint32_t n) {
  // Bytes up to the next 32-byte boundary of the destination: an address ending in 0x14 gives 32 -
  // 20 = 12, an aligned one gives 32 & 31 = 0. With n = 10000 and head 12, the middle is 9984
  // bytes and the tail 4.
  const uint32_t head = (32u - (dram_bus(d) & 31u)) & 31u;
  // A copy shorter than its head must stop here, or n - head below would wrap to a huge count.
  if (n < head || dram_bus(d) == 0 || dram_bus(s) == 0) {
    cpu_copy(d, s, n);
    return;
  }
  cpu_copy(d, s, head);
  d += head, s += head, n -= head;
  const uint32_t m = n & ~31u;
  // The test against 32 stands on its own because gdma_min may be set to 0. With the default of
  // 4096, smaller middles are left to the CPU.
  if (m < 32 || m < aio.gdma_min) {
    cpu_copy(d, s, n);
    return;
  }
  uint32_t done = 0;
  while (done < m) {
    const uint32_t chunk = m - done < DMA_CHUNK ? m - done : DMA_CHUNK;
    // The bank records at most 32 copies of 128 KiB, which is 4 MiB through the engine in one
    // call.
    if (b->copies >= MAX_COPIES) break;  // the rest by the CPU
    GDMA_DESC desc{};
    // Pitch equals width on both sides, so the two-dimensional copy runs over contiguous memory:
    // 131072 bytes are 4096 rows of 32.
    desc.src = dram_bus(s + done);
    desc.src_pitch = 32;
    desc.dst = dram_bus(d + done);
    desc.dst_pitch = 32;
    desc.width = 32;
    desc.height = static_cast<uint16_t>(chunk / 32);
    desc.type = GDMA_2D;
    // The engine reads memory and not the CPU's cache, so the source has to be written back before
    // the copy starts.
    clean_d_cache(desc.src, chunk);
    int id = -1;
    // Tries up to 101 times, a tick apart, for a free engine instance; after that the rest is left
    // to the CPU copy below.
    for (int tries = 0; tries <= 100 && (id = gdma_copy(&desc)) < 0; ++tries) dly_tsk(1);
    if (id < 0) {
      printk("aio_gdma_memcpy(): could not get a gdma free instance!");
      break;
    }
    // Source, destination and size are kept as well as the id, because wait_copies needs them to
    // redo a copy that does not finish.
    const uint8_t k = b->copies++;
    b->dma_id[k] = static_cast<uint8_t>(id);
    b->copy_dst[k] = d + done;
    b->copy_src[k] = s + done;
    b->copy_size[k] = chunk;
    done += chunk;
  }
  // Covers the tail and whatever the engine did not take: done is still 0 when the first chunk
  // already failed.
  cpu_copy(d + done, s + done, n - done);
}

// aio_gdma_is_done: waits for the bank's copies in order. A copy the engine
// does not finish within 100 polls is made again by the CPU from its source
// (still the caller's buffer: every call waits for its copies before it
// returns), so a bank never goes to the writer or the caller half copied.
int wait_copies(AIO_BANK* b) {
  int r = 0;
  for (uint32_t k = 0; k < b->copies; ++k) {
    bool done = false;
    for (int polls = 0; polls < 100 && !done; ++polls) {
      done = gdma_is_done(b->dma_id[k]) == 1;
      if (!done) dly_tsk(1);
    }
    if (done) {
      // The engine wrote behind the CPU's cache, so the destination's lines are dealt with before
      // anyone reads the bank through it.
      flush_d_cache(dram_bus(b->copy_dst[k]), b->copy_size[k]);
    } else {
      printk("aio_gdma_is_done() failed, id = %u", static_cast<unsigned>(b->dma_id[k]));
      // The result is -1 in this case, yet the bytes are in place.
      cpu_copy(b->copy_dst[k], b->copy_src[k], b->copy_size[k]);
      r = -1;
    }
  }
  b->copies = 0;
  return r;
}

// ---- speed check ------------------------------------------------------------

// aio_check_io_speed over the card manager's statistics of the drive.
void check_speed(AIO_CONTEXT* c, bool reading) {
  const int slot = drive_of(c->path);
  uint64_t rb = 0, wb = 0;
  uint32_t rm = 0, wm = 0;
  const int got = scardmgr_iostat_get(slot, &rb, &wb, &rm, &wm, nullptr, nullptr);
  // Clearing the counters after each reading makes the next one cover only the I/O in between.
  scardmgr_iostat_enable(slot, 1);  // read and write statistics back to 0
  // Reloaded ahead of the failure return, so an unreadable statistic also waits out the skip count
  // before the next attempt.
  c->skip = aio.skip;
  if (got != 0) return;
  c->acc_bytes += static_cast<uint32_t>(reading ? rb : wb);
  c->acc_ms += reading ? rm : wm;
  // A verdict needs several samples, 4 by default. For example, 2097152 bytes in 1000 ms give
  // 2097152 bytes a second, which is below the default minimum of 2621440 and counts as slow.
  if (++c->samples < aio.samples_per_measure) return;
  // A measurement of 0 ms counts as fast.
  const uint64_t speed = c->acc_ms == 0 ? ~0ull : static_cast<uint64_t>(c->acc_bytes) * 1000u / c->acc_ms;
  if (speed < static_cast<uint64_t>(c->min_speed)) {
    ++c->slow_count;
    // Only an unbroken run of slow measurements counts, since a fast one sets slow_count back to
    // 0. The event goes out once per open, as aio_open clears notified.
    if (c->slow_count > c->slow_limit && c->notified == 0) {
      printk("TSRA asyncIO: IO speed %d lower than %d (in byte/sec), count %d", static_cast<int>(speed),
             static_cast<int>(c->min_speed), static_cast<int>(c->slow_count));
      printk("TSRA asyncIO: sent interrupt message");
      mw_msgmgr_post(STR_AIO_SLOW_EVENT, 0, 0);
      c->notified = 1;
    }
  } else {
    c->slow_count = 0;
  }
  c->samples = 0;
  c->acc_bytes = 0;
  c->acc_ms = 0;
}

// ---- the writer task ----------------------------------------------------------

// A failure of the writer: every bank free for the producer (whose next
// write then fails), the instance out of use, its buffer parked and its
// files closed (no handle is left open behind a failed recording).
void writer_fail(AIO_CONTEXT* c, FF_FILE* bank_file, uint8_t bit) {
  // A producer blocked on a full ring wakes through these bits, then finds the instance out of use
  // or in error and gives up.
  for (int32_t i = 0; i < c->bank_count; ++i) set_wp(c, i);
  c->status = static_cast<uint8_t>(c->status | bit);
  c->in_use = 0;
  park(c);
  clr(c, ACT_NONSTOP);
  if (bank_file != nullptr) ff_fclose(bank_file);
  // The bank's file and the instance's file differ when a new open was queued behind the old file.
  // The comparison keeps one handle from being closed twice.
  if (c->file != nullptr && c->file != bank_file) ff_fclose(c->file);
  c->file = nullptr;
  // Runs over the whole array and not just bank_count, so that no bank keeps a handle that was
  // closed above.
  for (auto& b : c->banks) b.file = nullptr;
}

// Writes len bytes of a bank: true when the whole length went out.
bool write_bank(AIO_CONTEXT* c, AIO_BANK* b, int32_t len, const char* text) {
  // A close can hand over an empty bank, and that counts as written.
  if (len <= 0) return true;
  const uint32_t n = ff_fwrite(b->buf, 1, static_cast<uint32_t>(len), b->file);
  // A short count is a failure like any other, for instance when the card is full.
  if (n != static_cast<uint32_t>(len)) {
    printk(text, static_cast<int>(pf_errnum()));
    if (c->fail_posted == 0) {
      mw_msgmgr_post(STR_AIO_WRITE_FAILED_EVENT, 0, 0);
      c->fail_posted = 1;
    }
    writer_fail(c, b->file, ST_WRITE_ERR);
    post(MW_ERR_WRITE);
    return false;
  }
  // Small transfers say little about the card's speed: with the defaults a full 131072-byte bank
  // is measured, a tail of 65536 bytes or less is not.
  if (c->stat_on != 0 && c->speed_check != 0 && len > c->min_sample) {
    if (c->skip == 0)
      check_speed(c, false);
    else
      --c->skip;
  }
  c->sync_count += len;
  // Syncs by bytes or by units, whichever comes first. With 131072-byte banks and a limit of
  // 262144 every second full bank brings a sync. The units are counted by aio_write in the
  // caller's task.
  if (c->sync_count >= c->sync_bytes || c->unit_count >= c->sync_units) {
    c->sync_count = 0;
    c->unit_count = 0;
    c->unit_bytes = 0;
    if (ff_fsync(b->file) != 0) {
      printk("TSRA asyncIO: ff_fsync failed. pf_errnum= %d", static_cast<int>(pf_errnum()));
      writer_fail(c, b->file, ST_SYNC_ERR);
      post(0x00c);
      return false;
    }
  }
  return true;
}

// One round of write mode: the drain bank into its file.
void writer_round(AIO_CONTEXT* c) {
  const uint8_t d = c->drain;
  AIO_BANK* b = &c->banks[d];
  FLGPTN p = 0;
  // Waits without a limit: a bank arrives when it is full, at a seek or a close, or empty from
  // write_abort, which sets these bits to wake the task.
  if (wai_flg(c->flag, b->rp, TWF_ORW, &p) != E_OK) {
    printk("TSRA ASYNC IO stream wat_flg rp func fail, bank=%d", d);
    dly_tsk(1);
    return;
  }
  clr(c, b->rp);
  clr(c, ACT_DONE);
  const int32_t len = b->length;
  // A queued seek belongs in front of the bank's data, since everything in this bank was written
  // after it.
  if (b->seek_pending != 0 && b->file != nullptr) {
    if (ff_fseek(b->file, b->seek_target, 0) != 0) {
      printk("TSRA asyncIO: ff_fseek failed. pf_errnum= %d", static_cast<int>(pf_errnum()));
      writer_fail(c, b->file, ST_SEEK_ERR);
      post(MW_ERR_SEEK);
      return;
    }
  }
  b->seek_pending = 0;
  b->seek_target = 0;
  if (b->close_pending == 0) {
    if (len > 0 && b->file != nullptr) {
      if (!write_bank(c, b, len, "TSRA asyncIO: ff_fwrite failed. pf_errnum= %d")) return;
      // The length has to be 0 before wp is set, because the producer works out its room from it
      // as soon as it gets the bank.
      b->length = 0;
      c->drain = next_bank(c, d);
      set_wp(c, d);
      --c->pending;
    } else {
      // An empty bank, as write_abort leaves it, goes back without moving drain or counting as
      // handled.
      b->length = 0;
      set_wp(c, d);
    }
  } else {
    // The close travels with the last bank, so the tail goes out first and the file is closed only
    // after all data queued before it.
    if (!write_bank(c, b, len, "TSRA asyncIO: ff_fwrite failed. data pf_errnum= %d")) return;
    b->close_pending = 0;
    b->end = 0;
    b->length = 0;
    if (ff_fclose(b->file) != 0) printk("TSRA asyncIO: ff_fclose failed in writing task");
    // A new file may already be open on this instance; then its handle must survive the old file's
    // close.
    if (c->file == b->file) c->file = nullptr;
    b->file = nullptr;
    // aio_open decides between queueing a file and starting afresh under this mutex. Holding it
    // here keeps that choice from falling between the test of reopen and the release of the
    // instance.
    loc_mtx(aio.mutex);
    c->drain = next_bank(c, d);
    set_wp(c, d);
    --c->pending;
    // No further file is queued: the task stops at its gate, the buffer goes to the pool and
    // in_use = 0 lets wait_free return. Otherwise the ring keeps running for the next file.
    if (c->reopen == 0) {
      clr(c, ACT_NONSTOP);
      park(c);
      c->in_use = 0;
      c->status = 0;
    } else {
      --c->reopen;
    }
    unl_mtx(aio.mutex);
  }
  if (set_flg(c->flag, ACT_DONE) != E_OK) {
    printk("TSRA asyncIO: set_flg  AFILE_ACT_DONE failed");
    post(MW_ERR_WRITE);
  }
}

// One round of read mode: the fill bank from the file.
void reader_round(AIO_CONTEXT* c) {
  T_RFLG r{};
  // Looks at the flag instead of waiting on it, so the task returns to its gate every 10 ms and
  // notices a cleared ACT_NONSTOP even when no bank is free.
  ref_flg(c->flag, &r);
  const uint8_t f = c->fill;
  AIO_BANK* b = &c->banks[f];
  if ((r.flgptn & b->wp) == 0) {
    dly_tsk(10);
    return;
  }
  clr(c, b->wp);
  // From here to the end of the round the file and the bank belong to the task; seek_read and
  // aio_close wait for ACT_DONE before they touch either.
  clr(c, ACT_DONE);
  // A close may have changed the mode between the gate and this point. The bank then goes back
  // unread.
  if (c->mode != MODE_READ) {
    if (set_flg(c->flag, b->wp) != E_OK) {
      printk("TSRA asyncIO: set_flg wp failed in reading task");
      post(MW_ERR_READ);
    }
  } else {
    const uint32_t n = ff_fread(b->buf, 1, static_cast<uint32_t>(c->bank_size), c->file);
    if (c->stat_on != 0 && c->speed_check != 0 && n > static_cast<uint32_t>(c->min_sample)) check_speed(c, true);
    b->length = static_cast<int32_t>(n);
    b->cursor = 0;
    // A short read means the end of the file or an error, and ff_feof tells which. A file of
    // exactly 262144 bytes with 131072-byte banks gives two full banks and then a third with
    // length 0 and the end mark.
    if (n < static_cast<uint32_t>(c->bank_size)) {
      const int eof = ff_feof(c->file);
      b->end = 1;  // the last bank the read-ahead fills
      // The task shuts its own gate; only a seek away from the end or a new open starts it again.
      clr(c, ACT_NONSTOP);
      if (eof != 1) {
        printk("TSRA asyncIO: emergency stop in reading task");
        c->status = static_cast<uint8_t>(c->status | ST_READ_ERR);
        post(MW_ERR_READ);
        c->mode = MODE_DEAD;
        set_rp(c, f);  // the reader wakes and sees the error
      } else {
        // Goes on even for the last bank, so that fill points at a bank that holds no unread data.
        c->fill = next_bank(c, f);
        if (c->in_use != 0) set_rp(c, f);
      }
    } else {
      // fill moves before rp is set, because the reader can run as soon as the bit is up.
      c->fill = next_bank(c, f);
      set_rp(c, f);
    }
  }
  if (set_flg(c->flag, ACT_DONE) != E_OK) {
    printk("TSRA asyncIO: set_flg AFILE_ACT_DONE failed in reading task");
    post(MW_ERR_READ);
  }
}

// Body of the instance's task, for reading as well as writing. It is created by the first fresh
// open of the instance and then loops, held at the ACT_NONSTOP gate while no file is open.
void writer_task(VP_INT) {
  chg_pri(TSK_SELF, 56);
  // Valid because fresh_open sets it before creating the task and lets no other open replace it
  // until task_started is 1.
  AIO_CONTEXT* c = aio.starting;
  if (set_flg(c->flag, ACT_DONE) != E_OK) {
    printk("TSRA asyncIO: set_flg AFILE_ACT_DONE failed in the beginning of the task");
    park(c);
    c->in_use = 0;
    post(MW_ERR_OPEN);
    return;
  }
  c->task_started = 1;
  for (;;) {
    FLGPTN p = 0;
    // The wait does not clear the bit, so the loop runs freely until someone clears ACT_NONSTOP.
    wai_flg(c->flag, ACT_NONSTOP, TWF_ORW, &p);
    // Any mode other than write goes to reader_round, which hands the bank back if the mode is not
    // reading either.
    if (c->mode != MODE_WRITE) {
      reader_round(c);
    } else if (c->in_use == 0) {
      printk("str_async_io_task_write unused");
      dly_tsk(10);
    } else {
      writer_round(c);
    }
  }
}

// ---- descriptor operations ----------------------------------------------------

AIO_CONTEXT* ctx_of(STREAM_CONTEXT* h, const char* null_text) {
  if (h == nullptr) {
    fail(MW_ERR_NULL_CONTEXT, null_text);
    return nullptr;
  }
  if (h->inst == nullptr) {
    fail(MW_ERR_INSTANCE_ALLOC, "TSRA async io private_context of stream has NULL");
    return nullptr;
  }
  return static_cast<AIO_CONTEXT*>(h->inst);
}

// Creates the mutex, the array of instances and the array of pool slots, undoing the earlier steps
// when a later one fails. Both arrays are sized by max_inst, so that number is fixed from here on.
int aio_init() {
  if (aio.inited) return fail(MW_ERR_INIT_TWICE, "TSRA asyncIO init: initialized before");
  const T_CMTX cm = {TA_TFIFO, 0};
  const ER_ID m = acre_mtx(&cm);
  if (m <= 0) return fail(MW_ERR_MUTEX, "TSRA asyncIO init: creating mutex failed");
  void* area = nullptr;
  const uint32_t size = aio.max_inst * static_cast<uint32_t>(sizeof(AIO_CONTEXT));
  if (mw_mpl_get(MW_POOL_GENERAL, &area, MW_MPL_NO_RAW, size) != 0) {
    del_mtx(m);
    return fail(MW_ERR_MODULE_ALLOC, "TSRA asyncIO init: allocating context failed");
  }
  // Zero is the meaningful start value: no task, no buffer, not in use, and sync settings that
  // fall back to the module's.
  std::memset(area, 0, size);
  void* temp = nullptr;
  const uint32_t tsize = aio.max_inst * static_cast<uint32_t>(sizeof(AIO_TEMP_ENTRY));
  if (mw_mpl_get(MW_POOL_GENERAL, &temp, MW_MPL_NO_RAW, tsize) != 0) {
    mw_mpl_rel(MW_POOL_GENERAL, area);
    del_mtx(m);
    return fail(MW_ERR_MODULE_ALLOC, "TSRA asyncIO init: allocating temp pool failed");
  }
  std::memset(temp, 0, tsize);
  aio.ctx = static_cast<AIO_CONTEXT*>(area);
  aio.temp = static_cast<AIO_TEMP_ENTRY*>(temp);
  for (uint32_t i = 0; i < aio.max_inst; ++i) {
    aio.ctx[i].index = static_cast<uint8_t>(i);
    aio.ctx[i].bank_count = aio.bank_count;
    aio.ctx[i].buf_size = aio.buf_size;
  }
  aio.mutex = static_cast<int16_t>(m);
  aio.inited = 1;
  aio.starting = nullptr;
  return 0;
}

// Fills the descriptor's places for which this stream has no work to do.
int hook() { return 0; }

bool aligned32(uint32_t v) {
  // Zero passes too, which suits the DMA minimum; the buffer alignment tests for 0 on its own.
  if (v % 32 == 0) return true;
  printk("TSRA asyncIO set: %u is not %u-byte aligned", static_cast<unsigned>(v), 32u);
  return false;
}

// Settings of one instance. A fresh open overwrites the unit size, the statistics switch, the
// minimum sample and the minimum speed with the module's values, so these take hold only when set
// after it. The sync limits, bank count and buffer size are kept, and the last two are used at the
// next fresh open.
int set_instance(AIO_CONTEXT* c, uint32_t id, uint32_t v) {
  switch (id) {
    case MW_STREAM_AIO_SYNC_UNIT_SIZE: c->unit_size = static_cast<int32_t>(v); return 0;
    case MW_STREAM_AIO_SYNC_UNITS: c->sync_units = static_cast<int32_t>(v); return 0;
    case MW_STREAM_AIO_SYNC_BYTES: c->sync_bytes = static_cast<int32_t>(v); return 0;
    case MW_STREAM_AIO_STAT_ENABLE: c->stat_on = static_cast<uint8_t>(v); return 0;
    case MW_STREAM_AIO_STAT_MIN_SIZE: c->min_sample = static_cast<int32_t>(v); return 0;
    case MW_STREAM_AIO_MIN_SPEED_MARGIN: c->min_speed = static_cast<int32_t>(aio.speed_base + v); return 0;
    case MW_STREAM_AIO_STAT_SKIP: c->skip = static_cast<uint8_t>(v); return 0;
    case MW_STREAM_AIO_BANK_NUM: c->bank_count = static_cast<int32_t>(v); return 0;
    case MW_STREAM_AIO_BUF_SIZE: c->buf_size = static_cast<int32_t>(v); return 0;
    default:
      printk("TSRA asyncIO set: unknown parameter");
      post(MW_ERR_UNKNOWN_PARAM);
      return -1;
  }
}

// Module-wide settings, with the mutex held by aio_set once the module is initialised.
int set_module(uint32_t id, uint32_t v) {
  switch (id) {
    case MW_STREAM_AIO_SYNC_UNIT_SIZE: aio.unit_size = v; return 0;
    case MW_STREAM_AIO_SYNC_UNITS: aio.sync_units = v; return 0;
    case MW_STREAM_AIO_SYNC_BYTES: aio.sync_bytes = v; return 0;
    case MW_STREAM_AIO_STAT_ENABLE: aio.stat_on = static_cast<uint8_t>(v); return 0;
    case MW_STREAM_AIO_STAT_MIN_SIZE: aio.min_sample = v; return 0;
    // The sum is taken now, so a later change of the speed base does not move it: base 250000 and
    // margin 50000 give 300000 bytes a second until the margin is set again.
    case MW_STREAM_AIO_MIN_SPEED_MARGIN: aio.min_speed = aio.speed_base + v; return 0;
    case MW_STREAM_INSTANCE_NUM:
      // The arrays already have their size, and loops run up to max_inst, so a larger number would
      // run past them.
      if (aio.ctx != nullptr)
        return fail(MW_ERR_TOO_MANY, "TSRA asyncIO set: MW_STREAM_INSTANCE_NUM is registered before");
      // The count is stored in 8 bits, and 0 would leave no instance to open.
      if (v == 0 || v > 255)
        return fail(MW_ERR_TOO_MANY, "TSRA asyncIO set: MW_STREAM_INSTANCE_NUM is registered before");
      aio.max_inst = static_cast<uint8_t>(v);
      return 0;
    case MW_STREAM_AIO_STAT_SKIP: aio.skip = static_cast<uint8_t>(v); return 0;
    case MW_STREAM_AIO_GDMA_MIN_SIZE:
      if (!aligned32(v)) return -1;
      aio.gdma_min = v;
      return 0;
    // Given in bits a second and kept in bytes: 2000000 becomes 250000.
    case MW_STREAM_AIO_SPEED_BASE_BITRATE: aio.speed_base = v / 8; return 0;
    case MW_STREAM_AIO_SLOW_PERIOD: aio.slow_period = v; return 0;
    case MW_STREAM_AIO_SLOW_BITRATE: aio.slow_rate = v / 8; return 0;
    case MW_STREAM_SET_ATTR: aio.attr = v; return 0;
    case MW_STREAM_AIO_BUF_ALIGN:
      if (!aligned32(v) || v == 0) return -1;
      aio.align = v;
      return 0;
    case MW_STREAM_AIO_BANK_NUM:
    case MW_STREAM_AIO_BUF_SIZE:
      if (id == MW_STREAM_AIO_BANK_NUM)
        aio.bank_count = static_cast<int32_t>(v);
      else
        aio.buf_size = static_cast<int32_t>(v);
      // Instances took their geometry at init, so the new value is copied to them as well. One
      // that has a buffer is passed over, since its size must go on matching its memory.
      for (uint32_t i = 0; aio.ctx != nullptr && i < aio.max_inst; ++i) {
        AIO_CONTEXT* c = &aio.ctx[i];
        if (c->buf != nullptr) continue;
        if (id == MW_STREAM_AIO_BANK_NUM)
          c->bank_count = static_cast<int32_t>(v);
        else
          c->buf_size = static_cast<int32_t>(v);
      }
      return 0;
    default:
      printk("TSRA asyncIO set: unknown parameter");
      post(MW_ERR_UNKNOWN_PARAM);
      return -1;
  }
}

int aio_set(STREAM_CONTEXT* h, uint32_t id, mw_arg value) {
  const auto v = static_cast<uint32_t>(value);
  // The handle chooses the target: with one, the instance behind it; without, the module.
  if (h != nullptr) {
    if (h->inst == nullptr) return fail(MW_ERR_INSTANCE_ALLOC, "TSRA asyncIO set: no instance");
    return set_instance(static_cast<AIO_CONTEXT*>(h->inst), id, v);
  }
  // The mutex exists only after aio_init, and start-up code may set values before that.
  if (aio.inited) loc_mtx(aio.mutex);
  const int r = set_module(id, v);
  if (aio.inited) unl_mtx(aio.mutex);
  return r;
}

int aio_get(STREAM_CONTEXT* h, uint32_t id, void* out) {
  // Results are stored as a whole mw_arg, so the caller has to provide that much room even for a
  // one-byte setting.
  auto* o = static_cast<mw_arg*>(out);
  if (h != nullptr) {
    auto* c = static_cast<AIO_CONTEXT*>(h->inst);
    if (c == nullptr) return fail(MW_ERR_INSTANCE_ALLOC, "TSRA asyncIO get: no instance");
    switch (id) {
      case MW_STREAM_AIO_INFO_BUF_SIZE: *o = static_cast<uint32_t>(c->buf_size); return 0;
      case MW_STREAM_AIO_INFO_BUF_ADDR: *o = dram_bus(c->buf); return 0;
      case MW_STREAM_AIO_INFO_FILE: *o = mw_arg_of(c->file); return 0;
      case MW_STREAM_AIO_INFO_BANK_NUM: *o = static_cast<uint32_t>(c->bank_count); return 0;
      case MW_STREAM_AIO_SYNC_UNIT_SIZE: *o = static_cast<uint32_t>(c->unit_size); return 0;
      case MW_STREAM_AIO_SYNC_UNITS: *o = static_cast<uint32_t>(c->sync_units); return 0;
      case MW_STREAM_AIO_SYNC_BYTES: *o = static_cast<uint32_t>(c->sync_bytes); return 0;
      case MW_STREAM_AIO_STAT_ENABLE: *o = c->stat_on; return 0;
      case MW_STREAM_AIO_STAT_MIN_SIZE: *o = static_cast<uint32_t>(c->min_sample); return 0;
      case MW_STREAM_AIO_MIN_SPEED_MARGIN: *o = static_cast<uint32_t>(c->min_speed); return 0;
      default: break;
    }
    printk("TSRA asyncIO get: unknown parameter");
    post(MW_ERR_UNKNOWN_PARAM);
    return -1;
  }
  if (aio.inited) loc_mtx(aio.mutex);
  int r = 0;
  switch (id) {
    case MW_STREAM_AIO_SYNC_UNIT_SIZE: *o = aio.unit_size; break;
    case MW_STREAM_AIO_SYNC_UNITS: *o = aio.sync_units; break;
    case MW_STREAM_AIO_SYNC_BYTES: *o = aio.sync_bytes; break;
    case MW_STREAM_AIO_STAT_ENABLE: *o = aio.stat_on; break;
    case MW_STREAM_AIO_STAT_MIN_SIZE: *o = aio.min_sample; break;
    case MW_STREAM_AIO_MIN_SPEED_MARGIN: *o = aio.min_speed; break;
    case MW_STREAM_INSTANCE_NUM: *o = aio.max_inst; break;
    case MW_STREAM_AIO_GDMA_MIN_SIZE: *o = aio.gdma_min; break;
    case MW_STREAM_GET_ATTR: *o = aio.attr; break;
    default:
      printk("TSRA asyncIO get: unknown parameter");
      post(MW_ERR_UNKNOWN_PARAM);
      r = -1;
  }
  if (aio.inited) unl_mtx(aio.mutex);
  return r;
}

// Waits (1 ms polls) until the instance is no longer in use, after a sync
// of its file.
void wait_free(AIO_CONTEXT* c) {
  if (c->in_use == 0) return;
  // Kept in a local, because the task sets c->file to null when it closes the file.
  FF_FILE* f = c->file;
  if (f != nullptr) ff_fsync(f);
  while (c->in_use != 0) dly_tsk(1);
}

int aio_func(uint32_t code, mw_arg param, mw_arg) {
  if (!aio.inited) {
    post(MW_ERR_INIT_TWICE);
    return -1;
  }
  // The parameter is a stream context for some commands and a path for MW_STREAM_WAIT_FREE; the
  // cast itself reads nothing.
  auto* h = reinterpret_cast<STREAM_CONTEXT*>(static_cast<uintptr_t>(param));
  switch (code) {
    case MW_STREAM_IO_SPEED_CHECK_ON:
    case MW_STREAM_IO_SPEED_CHECK_OFF: {
      const uint8_t on = code == MW_STREAM_IO_SPEED_CHECK_ON ? 1 : 0;
      // Without a context this sets the default that later fresh opens copy.
      if (h == nullptr) {
        aio.speed_check = on;
        return 0;
      }
      if (h->inst == nullptr) {
        printk("TSRA async io private_context of stream has NULL");
        return -1;
      }
      auto* c = static_cast<AIO_CONTEXT*>(h->inst);
      c->speed_check = on;
      if (on) c->slow_count = 0;
      return 0;
    }
    case MW_STREAM_WAIT_FREE: {
      const auto* path = reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(param));
      // Without a path it waits for each instance in use in turn; with one it stops after the
      // first match.
      for (uint32_t i = 0; i < aio.max_inst; ++i) {
        AIO_CONTEXT* c = &aio.ctx[i];
        if (c->in_use == 0) continue;
        if (path != nullptr && wstr_cmp(c->path, path) != 0) continue;
        wait_free(c);
        if (path != nullptr) break;
      }
      return 0;
    }
    case MW_STREAM_RELEASE_MEM: {
      int r = 0;
      // Frees parked buffers only. The mutex keeps an open from taking an entry while its memory
      // is being returned.
      loc_mtx(aio.mutex);
      printk("TSRA async io release mem");
      for (uint32_t i = 0; i < aio.max_inst; ++i) {
        AIO_TEMP_ENTRY* e = &aio.temp[i];
        if (e->size == 0) continue;
        // An instance that took the buffer back keeps it.
        for (uint32_t k = 0; k < aio.max_inst; ++k)
          if (aio.ctx[k].buf == e->buf && aio.ctx[k].in_use == 0) aio.ctx[k].buf = nullptr, aio.ctx[k].raw = nullptr;
        if (mw_mpl_rel(MW_POOL_GENERAL, e->raw) != 0) {
          printk("release mem fail in str_aio_close");
          post(MW_ERR_UNKNOWN_FUNC);
          r = -1;
        }
        *e = AIO_TEMP_ENTRY{};
      }
      unl_mtx(aio.mutex);
      return r;
    }
    case MW_STREAM_GET_UNSAVED: {
      // Adds up the bytes lying in the banks of instances in use. For a stream in read mode these
      // are bytes read ahead.
      uint32_t sum = 0;
      for (uint32_t i = 0; i < aio.max_inst; ++i) {
        const AIO_CONTEXT* c = &aio.ctx[i];
        if (c->in_use == 0) continue;
        for (int32_t b = 0; b < c->bank_count; ++b) sum += static_cast<uint32_t>(c->banks[b].length);
      }
      return static_cast<int>(sum);
    }
    case MW_STREAM_REG_PRIVATE_CTX:
      if (h == nullptr) {
        printk("TSRA STREAM context of stream has NULL");
        return -1;
      }
      loc_mtx(aio.mutex);
      for (uint32_t i = 0; i < aio.max_inst; ++i) {
        AIO_CONTEXT* c = &aio.ctx[i];
        // Reserves a free instance for h before any open. The search in aio_open passes registered
        // instances by, while their owner reaches its own through h->inst.
        if (c->in_use != 0 || c->registered != 0) continue;
        c->registered = 1;
        c->index = static_cast<uint8_t>(i);
        c->owner = h;
        h->inst = c;
        break;
      }
      unl_mtx(aio.mutex);
      return 0;
    case MW_STREAM_UNREG_PRIVATE_CTX:
      if (h == nullptr) {
        printk("TSRA STREAM context of stream has NULL in MW_STREAM_UNREG_PRIVATE_CTX");
        return -1;
      }
      if (h->inst == nullptr) {
        printk("TSRA STREAM private context of stream has NULL in MW_STREAM_UNREG_PRIVATE_CTX");
        return -1;
      }
      static_cast<AIO_CONTEXT*>(h->inst)->registered = 0;
      return 0;
    default:
      printk("No support command in special function in async IO");
      post(MW_ERR_UNKNOWN_FUNC);
      return -1;
  }
}

int aio_status(STREAM_CONTEXT* h) {
  if (h == nullptr || h->inst == nullptr) return -1;
  return static_cast<AIO_CONTEXT*>(h->inst)->status;
}

// An open that fails after choosing its instance.
int open_fail(AIO_CONTEXT* c, const char* text, bool park_buf) {
  c->in_use = 0;
  if (park_buf) park(c);
  printk("%s", text);
  post(MW_ERR_OPEN);
  return -1;
}

// Steps of a fresh open: buffer, banks, task, flag, settings.
int fresh_open(STREAM_CONTEXT* h, AIO_CONTEXT* c) {
  // Buffer: a parked one of the same size, else a new one or the largest parked.
  int largest = -1;
  bool have = false;
  // An exact size match ends the search. Until then the largest other entry is remembered as the
  // fallback.
  for (uint32_t i = 0; i < aio.max_inst && !have; ++i) {
    AIO_TEMP_ENTRY* e = &aio.temp[i];
    if (e->size == 0) continue;
    if (e->size == static_cast<uint32_t>(c->buf_size)) {
      c->buf = e->buf;
      c->raw = e->raw;
      *e = AIO_TEMP_ENTRY{};
      have = true;
    } else if (largest < 0 || e->size > aio.temp[largest].size) {
      largest = static_cast<int>(i);
    }
  }
  if (!have) {
    // With parked buffers at hand, a new one is allocated only while there are fewer buffers than
    // instances and the pool has ample room. For a largest entry of 524288 bytes, more than 2 *
    // 524288 + 2048 = 1050624 must be free.
    const uint32_t free_size = mw_mpl_chk(MW_POOL_GENERAL);
    const bool fresh = largest < 0 || (c->buf_size > 0 && aio.buffers < aio.max_inst && free_size > 2048 &&
                                       free_size - 2048 > 2 * aio.temp[largest].size);
    if (fresh) {
      if (c->buf_size <= 0 || static_cast<uint32_t>(c->buf_size) % aio.align != 0) {
        c->in_use = 0;
        printk("TSRA asyncIO open: buf_size is not %ubytes aligned", static_cast<unsigned>(aio.align));
        post(MW_ERR_OPEN);
        return -1;
      }
      printk("TSRA ASYNC IO stream buffer mem size =%d and need_size =%d", static_cast<int>(free_size),
             static_cast<int>(c->buf_size));
      // Halves the request until it fits with the alignment and a 2048-byte reserve. With 400000
      // bytes free and alignment 1024, 524288 is too much and 262144 + 3072 fits.
      while (static_cast<uint64_t>(c->buf_size) + aio.align + 2048 > free_size) {
        c->buf_size /= 2;
        if (c->buf_size == 0 || static_cast<uint32_t>(c->buf_size) % aio.align != 0) {
          c->in_use = 0;
          printk("TSRA asyncIO open: buf_size is not %ubytes aligned", static_cast<unsigned>(aio.align));
          post(MW_ERR_OPEN);
          return -1;
        }
      }
      void* raw = nullptr;
      // The extra alignment bytes pay for the shift of buf below.
      if (mw_mpl_get(MW_POOL_GENERAL, &raw, MW_MPL_NO_RAW, static_cast<uint32_t>(c->buf_size) + aio.align) != 0)
        return open_fail(c, "TSRA asyncIO open: allocating buffer memory failed", false);
      printk("TSRA ASYNC IO stream buffer mem allocate size = %d", static_cast<int>(c->buf_size));
      c->raw = raw;
      // Always up to the next multiple: an aligned address moves by one alignment.
      const uint32_t bus = dram_bus(raw);
      // An address 256 bytes past a multiple of 1024 moves by 768, an aligned one by the full
      // 1024; both stay inside the extra bytes allocated.
      c->buf = static_cast<uint8_t*>(raw) + (aio.align - bus % aio.align);
      ++aio.buffers;
    } else {
      // Takes the parked buffer as it is, together with its size and bank count, in place of what
      // the instance asked for.
      AIO_TEMP_ENTRY* e = &aio.temp[largest];
      c->buf = e->buf;
      c->raw = e->raw;
      c->buf_size = static_cast<int32_t>(e->size);
      c->bank_count = static_cast<int32_t>(e->banks);
      *e = AIO_TEMP_ENTRY{};
    }
  }
  // Banks.
  c->bank_size = c->buf_size / c->bank_count;
  // Fewer and larger banks until the bank size is aligned: 6144 bytes in 4 banks give 1536, which
  // is no multiple of 1024, so it becomes 2 banks of 3072.
  while (c->bank_count > 1 && static_cast<uint32_t>(c->bank_size) % aio.align != 0) {
    c->bank_count /= 2;
    c->bank_size = c->buf_size / c->bank_count;
  }
  // Writer task.
  if (c->task == 0) {
    while (aio.starting != nullptr && aio.starting->task_started == 0) dly_tsk(1);
    // Both this and the flag have to be in place before the task is created, because TA_ACT lets
    // it run at once.
    aio.starting = c;
    // TA_WMUL allows more than one waiter, as the caller and the task can wait on different bits
    // of this flag at the same time.
    const T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
    const ER_ID flg = acre_flg(&cf);
    if (flg <= 0) return open_fail(c, "TSRA asyncIO open: creating flag failed", true);
    c->flag = flg;
    const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&writer_task), 100, STACK_BYTES, c->stack};
    const ER_ID tid = acre_tsk(&ct);
    if (tid <= 0) return open_fail(c, "TSRA asyncIO open: creating task failed", true);
    // Kept for good: a nonzero id makes later opens skip this block and use the same task and
    // flag.
    c->task = tid;
    task_set_name(tid, "Async File IO Manager");
    fs_set_task_codemode(tid, 1);
  }
  // Keeps the bits outside BANK_BITS, so the ACT_DONE set by the task is not lost.
  if (clr_flg(c->flag, ~static_cast<FLGPTN>(BANK_BITS)) != E_OK)
    return open_fail(c, "TSRA asyncIO open: clearing flags failed", true);
  for (int i = 0; i < static_cast<int>(STR_AIO_MAX_BANKS); ++i) {
    AIO_BANK* b = &c->banks[i];
    *b = AIO_BANK{};
    // Bank 0 gets bits 0x1 and 0x2, bank 3 gets 0x40 and 0x80. Starting out, the banks are all
    // writable and none is readable.
    b->rp = static_cast<uint16_t>(1u << (2 * i));
    b->wp = static_cast<uint16_t>(1u << (2 * i + 1));
    // Banks past the count in use have no memory; fill and drain never reach them because
    // next_bank wraps at bank_count.
    b->buf = i < c->bank_count ? c->buf + i * c->bank_size : nullptr;
    set_wp(c, i);
  }
  c->file = nullptr;
  c->pending = 0;
  c->pos = 0;
  c->fill = 0;
  c->drain = 0;
  // Zero means that nobody set a value for this instance, so a value set earlier survives the
  // open.
  if (c->sync_bytes == 0) c->sync_bytes = static_cast<int32_t>(aio.sync_bytes);
  if (c->sync_units == 0) c->sync_units = static_cast<int32_t>(aio.sync_units);
  c->unit_size = static_cast<int32_t>(aio.unit_size);
  c->stat_on = aio.stat_on;
  c->min_sample = static_cast<int32_t>(aio.min_sample);
  c->min_speed = static_cast<int32_t>(aio.min_speed);
  c->unit_count = c->unit_bytes = c->sync_count = 0;
  const uint32_t bs = static_cast<uint32_t>(c->bank_size);
  // Number of banks that the slow rate fills per second, rounded, times the period in whole
  // seconds. The defaults with 131072-byte banks give (1500000 + 65536) / 131072 = 11, times (2000
  // + 500) / 1000 = 2, so 22 slow measurements are let pass.
  c->slow_limit = static_cast<uint16_t>(((aio.slow_rate + bs / 2) / bs) * ((aio.slow_period + 500) / 1000));
  c->acc_bytes = c->acc_ms = 0;
  c->samples = 0;
  c->speed_check = aio.speed_check;
  c->owner = h;
  h->inst = c;
  return 0;
}

int aio_open(STREAM_CONTEXT* h, const void* url, const void* mode) {
  if (h == nullptr) return fail(MW_ERR_NULL_CONTEXT, "TSRA asyncIO open: context of stream is NULL");
  if (!aio.inited) return fail(MW_ERR_INIT_TWICE, "TSRA asyncIO open: not initialised");
  const auto* path = static_cast<const char16_t*>(url);
  const auto* m = static_cast<const char16_t*>(mode);
  // The path is copied into the instance with its terminator, so 65 units are the longest that
  // fit.
  if (path == nullptr || m == nullptr || wstr_len(path) >= static_cast<int>(PATH_UNITS))
    return fail(MW_ERR_OPEN, "TSRA asyncIO open: ff_fopen failed");
  loc_mtx(aio.mutex);
  // The stream's own instance, when it still belongs to it.
  auto* mine = static_cast<AIO_CONTEXT*>(h->inst);
  // h->inst is not cleared by a close, so the instance may serve another stream by now; owner
  // tells.
  if (mine != nullptr && mine->owner != h) mine = nullptr;
  const bool want_write = wstr_cmp(m, u"w") == 0 || wstr_cmp(m, u"a+") == 0 || wstr_cmp(m, u"r+") == 0;
  // aio_close sets pos to 0 in write mode, so in use with pos 0 stands for a closed file whose
  // last data is still on its way.
  if (mine != nullptr && mine->in_use != 0 && mine->pos == 0 && !want_write) {
    // A read after a write: the writer task finishes the file first.
    unl_mtx(aio.mutex);
    wait_free(mine);
    loc_mtx(aio.mutex);
  }
  AIO_CONTEXT* c = nullptr;
  if (mine != nullptr && mine->in_use != 0) {
    // A position other than 0 means that no close came before this open.
    if (mine->pos != 0) {
      unl_mtx(aio.mutex);
      return fail(MW_ERR_OPEN, "TSRA asyncIO open: Last file has not been closed yet.");
    }
    c = mine;
    // The new file is queued behind the old one. The banks, buffer and task go on as they are,
    // which lets recording into a new file start without waiting for the card.
    ++c->reopen;
  } else if (mine != nullptr && mine->registered != 0) {
    c = mine;
    c->in_use = 1;
    c->reopen = 0;
  } else {
    for (uint32_t i = 0; i < aio.max_inst && c == nullptr; ++i) {
      AIO_CONTEXT* x = &aio.ctx[i];
      if (x->in_use == 0 && x->registered == 0) c = x;
    }
    if (c == nullptr) {
      unl_mtx(aio.mutex);
      return fail(MW_ERR_TOO_MANY, "TSRA asyncIO open: too many instances");
    }
    c->in_use = 1;
    c->index = static_cast<uint8_t>(c - aio.ctx);
    c->reopen = 0;
  }
  // Checked before anything divides by the count or uses it to index the banks.
  if (c->bank_count > static_cast<int32_t>(STR_AIO_MAX_BANKS) || c->bank_count <= 0) {
    c->in_use = 0;
    unl_mtx(aio.mutex);
    return fail(MW_ERR_OPEN, "TSRA asyncIO open: too many banks of each instance");
  }
  // On a reopen the banks still hold data of the previous file, so they must not be set up again.
  if (c->reopen == 0 && fresh_open(h, c) != 0) {
    unl_mtx(aio.mutex);
    return -1;
  }
  // Drops the error bits of the previous use.
  c->status = ST_OPEN;
  c->skip = aio.skip;
  c->notified = 0;
  c->fail_posted = 0;
  c->slow_count = 0;
  wstr_cpy(c->path, path);
  const bool w = wstr_cmp(m, u"w") == 0;
  const bool append = wstr_cmp(m, u"a+") == 0 || wstr_cmp(m, u"r+") == 0;
  // The file API takes the path in the calling task's code mode: UTF-16 here.
  const int was = fs_get_codemode();
  fs_set_codemode(1);
  FF_FILE* f = nullptr;
  if (w || append) {
    c->mode = MODE_WRITE;
    // The gate may open before the file does: the task waits in writer_round for a bank, and none
    // is handed over until the caller writes.
    set_flg(c->flag, ACT_NONSTOP);
    f = ff_fopen(path, w ? "w" : (m[0] == u'a' ? "a+" : "r+"));
    c->length = w ? 0 : mw_get_fs_field(path);
    // "a+" starts at the end of the file and "r+" at its beginning.
    if (append && f != nullptr) ff_fseek(f, 0, m[0] == u'a' ? 2 : 0);
  } else {
    c->mode = MODE_READ;
    // Holding the write permission of the first bank keeps the task from reading until c->file is
    // set; reader_round finds the bit down and sleeps. Giving it back below starts the read-ahead.
    const bool took = take_wp(c, c->fill);
    set_flg(c->flag, ACT_NONSTOP);
    f = ff_fopen(path, "r");
    c->length = mw_get_fs_field(path);
    c->file = f;
    if (took) set_wp(c, c->fill);
  }
  // The code mode belongs to the calling task, so it is restored on the failing path as well.
  fs_set_codemode(was);
  if (f == nullptr) {
    clr(c, ACT_NONSTOP);
    if (c->reopen != 0) {
      --c->reopen;  // the previous file is still being written out
      c->pos = 0;
    } else {
      c->in_use = 0;
      park(c);
    }
    unl_mtx(aio.mutex);
    return fail(MW_ERR_OPEN, "TSRA asyncIO open: ff_fopen failed");
  }
  c->file = f;
  // For "a+" the position starts at the old length: a file of 1000 bytes gives pos 1000.
  c->pos = append && m[0] == u'a' ? c->length : 0;
  c->high = c->length;
  // Starts the statistics from zero, so that the first speed sample does not include I/O from
  // before this open.
  if (c->stat_on != 0) scardmgr_iostat_enable(drive_of(path), 1);
  unl_mtx(aio.mutex);
  return 0;
}

// The caller gives up after a failed or timed-out wait in write mode.
int write_abort(AIO_CONTEXT* c, int rval) {
  printk("TSRA ASYNC IO stream detected error, rval %d", rval);
  c->in_use = 0;
  park(c);
  clr(c, ACT_NONSTOP);
  for (int i = 0; i < static_cast<int>(STR_AIO_MAX_BANKS); ++i) {
    // The length is cleared before rp is set: the task, blocked on its drain bank, wakes to an
    // empty one and writes nothing.
    c->banks[i].length = 0;
    set_rp(c, i);
  }
  if (c->file != nullptr) ff_fclose(c->file);
  c->file = nullptr;
  post(MW_ERR_WRITE);
  return -1;
}

// Copies the data into as many banks as it needs and returns once it is in memory. A card error
// therefore shows up in a later call, through status.
int aio_write(STREAM_CONTEXT* h, uint32_t size, const void* data) {
  AIO_CONTEXT* c = ctx_of(h, "TSRA asyncIO write: context is NULL");
  if (c == nullptr) return -1;
  const auto* src = static_cast<const uint8_t*>(data);
  uint32_t left = size;
  while (left > 0) {
    if (c->status > 1) {
      c->in_use = 0;
      return fail(MW_ERR_WRITE, "TSRA asyncIO write: error detected");
    }
    if (c->in_use == 0) return fail(MW_ERR_INSTANCE_ALLOC, "TSRA asyncIO write: used is 0, check open");
    const uint8_t f = c->fill;
    AIO_BANK* b = &c->banks[f];
    FLGPTN p = 0;
    const ER er = twai_flg(c->flag, b->wp, TWF_ORW, &p, WAIT_WP_MS);
    if (er == E_OK) clr(c, b->wp);
    // Tested again after the wait, because writer_fail sets the wp bits just to wake a waiting
    // producer.
    if (er != E_OK || c->in_use == 0 || c->status > 1) {
      if (er == E_OK && c->status > 1) return fail(MW_ERR_WRITE, "TSRA asyncIO write: error detected");
      return write_abort(c, er);
    }
    // A partly filled bank is continued. With empty 131072-byte banks, a write of 200000 bytes
    // hands one over and leaves 68928 bytes in the next.
    const uint32_t room = static_cast<uint32_t>(c->bank_size - b->length);
    const uint32_t n = left < room ? left : room;
    split_copy(b, b->buf + b->length, src, n);
    wait_copies(b);  // the caller may reuse its buffer once the call returns
    b->length += static_cast<int32_t>(n);
    // Marks the bank with its file, so that data of the old file still goes there after a reopen.
    b->file = c->file;
    if (b->length == c->bank_size) {
      // fill and pending are settled before rp is set, since the task can take the bank from that
      // moment.
      c->fill = next_bank(c, f);
      ++c->pending;
      set_rp(c, f);
    } else {
      // Not full yet: the producer keeps the bank for its next write, and a seek or close sends it
      // out earlier.
      set_wp(c, f);
    }
    src += n;
    left -= n;
  }
  c->pos += size;
  if (c->pos > c->high) c->high = c->pos;
  c->unit_bytes += static_cast<int32_t>(size);
  // Small writes add up until they make a unit, but a write counts at most once: 300 bytes with a
  // unit of 128 is one unit and the remainder is dropped. The count stops at sync_units.
  if (c->unit_count < c->sync_units && c->unit_bytes >= c->unit_size) {
    ++c->unit_count;
    c->unit_bytes = 0;
  }
  return static_cast<int>(size);
}

// In write mode it only queues the close and returns; the task writes the tail, closes the file
// and frees the instance. In read mode the whole close happens here.
int aio_close(STREAM_CONTEXT* h) {
  AIO_CONTEXT* c = ctx_of(h, "TSRA asyncIO close: context is NULL");
  if (c == nullptr) return -1;
  loc_mtx(aio.mutex);
  if (c->in_use == 0) {
    unl_mtx(aio.mutex);
    return fail(MW_ERR_INSTANCE_ALLOC, "TSRA asyncIO close: used is 0, check open ");
  }
  int r = 0;
  if (c->mode == MODE_WRITE) {
    const uint8_t f = c->fill;
    AIO_BANK* b = &c->banks[f];
    // The writer task takes the mutex to finish a file: wait without it.
    unl_mtx(aio.mutex);
    const bool took = take_wp(c, f);
    loc_mtx(aio.mutex);
    if (!took) {
      printk("TSRA asyncIO: waiting_wp failed.");
      c->in_use = 0;
      clr(c, ACT_NONSTOP);
      unl_mtx(aio.mutex);
      post(MW_ERR_CLOSE);
      return -1;
    }
    // Goes with the current bank even if it is empty, because the task closes the file when it
    // meets this mark.
    b->close_pending = 1;
    b->end = 1;
    b->file = c->file;
    // Tells aio_open that this file has been closed by its user, although the instance is still in
    // use.
    c->pos = 0;
    wait_copies(b);
    c->fill = next_bank(c, f);
    ++c->pending;
    set_rp(c, f);
  } else {
    const char* wtext = c->mode == MODE_DEAD ? "TSRA asyncIO close: set_flg wflag of bank %d failed"
                                             : "TSRA asyncIO close: set_flg wflag of bank #%d failed";
    // The mode changes first, so a round that is just beginning gives its bank back instead of
    // reading.
    c->mode = MODE_STOPPING;
    clr(c, ACT_NONSTOP);
    FLGPTN p = 0;
    // The file can be closed only after a read in progress has ended.
    wai_flg(c->flag, ACT_DONE, TWF_ORW, &p);
    if (c->file != nullptr && ff_fclose(c->file) != 0) {
      printk("TSRA asyncIO close: ff_fclose failed");
      post(MW_ERR_CLOSE);
      r = -1;
    }
    c->file = nullptr;
    for (int32_t i = 0; i < c->bank_count; ++i) {
      // Puts the banks back to empty and writable, the state in which the task would find them
      // after an open.
      clr(c, c->banks[i].rp);
      c->banks[i].length = 0;
      c->banks[i].end = 0;
      if (set_flg(c->flag, c->banks[i].wp) != E_OK) {
        printk(wtext, static_cast<int>(i));
        r = -1;
        break;
      }
    }
    c->drain = c->fill;
    park(c);
    c->in_use = 0;
    c->status = 0;
  }
  unl_mtx(aio.mutex);
  return r;
}

// Copies out of the drain bank and hands emptied banks back to the read-ahead. Returns fewer bytes
// than asked only at the end of the file.
int aio_read(STREAM_CONTEXT* h, uint32_t size, void* out) {
  AIO_CONTEXT* c = ctx_of(h, "TSRA asyncIO read: context is NULL");
  if (c == nullptr) return -1;
  auto* dst = static_cast<uint8_t*>(out);
  uint32_t left = size;
  while (left > 0) {
    if (c->status > 1 || c->in_use == 0 || c->mode == MODE_WRITE) {
      // Reading from a stream opened for writing is refused without taking it out of use; the
      // other errors end the use.
      c->in_use = c->mode == MODE_WRITE ? c->in_use : 0;
      return fail(MW_ERR_READ, "TSRA ASYNC IO stream detector error");
    }
    const uint8_t d = c->drain;
    AIO_BANK* b = &c->banks[d];
    bool took = false;
    if (b->length == 0) {
      // The end of the file: the bytes there are (the read-ahead has stopped).
      if (b->end != 0) break;
      FLGPTN p = 0;
      wai_flg(c->flag, b->rp, TWF_ORW, &p);
      clr(c, b->rp);
      // Remembers that rp is down. A bank that keeps unread data gets it set again, and one given
      // up needs no second clear.
      took = true;
      // The task also sets rp after a failed read, to wake this wait.
      if (c->status > 1) return fail(MW_ERR_READ, "TSRA ASYNC IO stream detector error");
      if (b->length == 0 && b->end != 0) break;
    }
    // Strictly more than wanted: the bank stays the drain bank. Reading 1000 of 131072 bytes
    // leaves cursor 1000 and length 130072. An exact fit goes on below, so that the emptied bank
    // is released at once.
    if (static_cast<uint32_t>(b->length) > left) {
      split_copy(b, dst, b->buf + b->cursor, left);
      wait_copies(b);
      b->cursor += left;
      b->length -= static_cast<int32_t>(left);
      c->pos += left;
      if (took) set_rp(c, d);
      return static_cast<int>(size);
    }
    const uint32_t n = static_cast<uint32_t>(b->length);
    split_copy(b, dst, b->buf + b->cursor, n);
    wait_copies(b);
    c->pos += n;
    dst += n;
    left -= n;
    b->length = 0;
    if (b->end != 0) {
      // The last bank stays the drain bank, empty, with its end mark.
      b->cursor += n;
      if (!took) clr(c, b->rp);
      break;
    }
    b->cursor = 0;
    if (!took) clr(c, b->rp);
    // drain moves on first; with wp set, the task may refill this bank at once.
    c->drain = next_bank(c, d);
    set_wp(c, d);
  }
  return static_cast<int>(size - left);
}

// Releases a bank to the read-ahead (read mode).
bool release_bank(AIO_CONTEXT* c, int i, const char* text) {
  AIO_BANK* b = &c->banks[i];
  // All fields are reset before wp hands the bank over.
  b->length = 0;
  b->end = 0;
  b->cursor = 0;
  clr(c, b->rp);
  if (set_flg(c->flag, b->wp) != E_OK) {
    printk(text, i);
    post(MW_ERR_SEEK);
    return false;
  }
  return true;
}

int seek_read(AIO_CONTEXT* c, int64_t offset, int origin) {
  // Stops the read-ahead and waits for its current round, so that the banks, fill and the file
  // position hold still during the seek.
  clr(c, ACT_NONSTOP);
  FLGPTN p = 0;
  wai_flg(c->flag, ACT_DONE, TWF_ORW, &p);
  int64_t base = 0;
  if (origin == 1) base = static_cast<int64_t>(c->pos);
  if (origin == 2) {
    // The size is looked up by path again, in the UTF-16 code mode that path is stored for.
    FF_STAT st{};
    const int was = fs_get_codemode();
    fs_set_codemode(1);
    base = ff_fstat(c->path, &st) == 0 ? static_cast<int64_t>(st.size) : 0;
    fs_set_codemode(was);
  }
  const int64_t target = base + offset;
  const auto pos = static_cast<int64_t>(c->pos);
  int64_t buffered = 0;
  // Unread bytes in all banks, which is how far a seek can go forward without touching the file.
  for (int32_t i = 0; i < c->bank_count; ++i) buffered += c->banks[i].length;
  int r = 0;
  bool hard = false;
  AIO_BANK* db = &c->banks[c->drain];
  if (target == pos) {
    // nothing to do
  } else if (target < pos && pos - target <= static_cast<int64_t>(db->cursor)) {
    const auto back = static_cast<uint32_t>(pos - target);
    db->cursor -= back;
    db->length += static_cast<int32_t>(back);
    c->pos = static_cast<uint64_t>(target);
  } else if (target > pos && target - pos < buffered) {
    int64_t ahead = target - pos;
    // Passes over whole banks. From pos 0 with full 131072-byte banks to 200000, the first is
    // released and 68928 bytes of the second are skipped, leaving 62144. An exact bank length
    // lands at the start of the next bank.
    while (ahead >= c->banks[c->drain].length) {
      ahead -= c->banks[c->drain].length;
      const uint8_t d = c->drain;
      c->drain = next_bank(c, d);
      if (!release_bank(c, d, "TSRA asyncIO seek: set_flg failed when seeking forward")) continue;
    }
    AIO_BANK* nb = &c->banks[c->drain];
    if (nb->length < ahead) printk("TSRA asyncIO seek: ckeck size cal");
    nb->cursor += static_cast<uint32_t>(ahead);
    nb->length -= static_cast<int32_t>(ahead);
    c->pos = static_cast<uint64_t>(target);
  } else {
    // The target is not in memory: the file itself moves, and what was read ahead is thrown away.
    hard = true;
    r = ff_fseek(c->file, target, 0);
    const int64_t at = ff_ftell(c->file);
    c->pos = at < 0 ? 0 : static_cast<uint64_t>(at);
    for (int32_t i = 0; i < c->bank_count; ++i)
      if (!release_bank(c, i, "TSRA asyncIO seek: set_flg wflag bank #%d failed")) return -1;
    // With all banks empty, reading continues at the bank that the task fills next.
    c->drain = c->fill;
    if (r != 0) {
      c->status = static_cast<uint8_t>(c->status | ST_SEEK_ERR);
      post(MW_ERR_SEEK);
    }
  }
  const bool at_end = ff_feof(c->file) == 1;
  // Sought to the end of the file: the read-ahead stays stopped and the
  // empty drain bank carries the end mark, so a read gives 0 at once.
  if (hard && at_end) c->banks[c->drain].end = 1;
  // The gate stays shut at the end of the file, where there is nothing left to read ahead, and
  // after a failed seek.
  if (!at_end && r == 0 && set_flg(c->flag, ACT_NONSTOP) != E_OK)
    return fail(MW_ERR_SEEK, "TSRA asyncIO seek: set_flg AFILE_ACT_NONSTOP failed");
  return r;
}

// A seek in read mode is done at once; in write mode it is only noted in a bank and carried out by
// the task, so its failure shows up later in status.
int aio_seek(STREAM_CONTEXT* h, int64_t offset, int origin) {
  AIO_CONTEXT* c = ctx_of(h, "TSRA asyncIO seek: context is NULL");
  if (c == nullptr) return -1;
  if (c->status > 1) {
    c->in_use = 0;
    if (c->mode != MODE_WRITE) park(c);
    return fail(MW_ERR_SEEK, "TSRA asyncIO seek: error detected");
  }
  if (c->in_use == 0) return fail(MW_ERR_INSTANCE_ALLOC, "TSRA asyncIO seek: used is 0, check open ");
  if (origin < 0 || origin > 2) return fail(MW_ERR_SEEK, "TSRA asyncIO seek: error detected");
  if (c->mode != MODE_WRITE) return seek_read(c, offset, origin);
  // Write mode: the seek is queued behind the data as an absolute target.
  // The end of the file is where the data handed over ends.
  const int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(c->pos) : static_cast<int64_t>(c->high);
  const int64_t target = base + offset;
  // With 1000 bytes handed over, an offset of -200 from the end gives 800, while -1200 would lie
  // before the start and is refused.
  if (target < 0) return fail(MW_ERR_SEEK, "TSRA asyncIO seek: error detected");
  uint8_t f = c->fill;
  if (!take_wp(c, f)) {
    printk("TSRA asyncIO: waiting_wp failed.");
    c->status = static_cast<uint8_t>(c->status | ST_SEEK_ERR);
    c->in_use = 0;
    clr(c, ACT_NONSTOP);
    post(MW_ERR_SEEK);
    return -1;
  }
  // A bank carries one seek, made before its data, so data that is already there cannot share the
  // bank with a new target.
  if (c->banks[f].length != 0) {
    // The data so far goes first; the next bank (once the writer gave it
    // back) starts at the new place.
    wait_copies(&c->banks[f]);
    ++c->pending;
    c->fill = next_bank(c, f);
    set_rp(c, f);
    f = c->fill;
    if (!take_wp(c, f)) {
      printk("TSRA asyncIO: waiting_wp failed.");
      c->status = static_cast<uint8_t>(c->status | ST_SEEK_ERR);
      c->in_use = 0;
      clr(c, ACT_NONSTOP);
      post(MW_ERR_SEEK);
      return -1;
    }
  }
  // A second seek with no write in between finds the bank still empty and simply replaces the
  // target.
  c->banks[f].seek_pending = 1;
  c->banks[f].seek_target = target;
  c->banks[f].file = c->file;
  // The bank stays with the producer; it travels when it is full, at the next seek that finds data
  // in it, or at the close.
  set_wp(c, f);
  c->pos = static_cast<uint64_t>(target);
  if (c->pos > c->high) c->high = c->pos;
  return 0;
}

int aio_eos(STREAM_CONTEXT* h) {
  AIO_CONTEXT* c = ctx_of(h, "TSRA asyncIO eos: context is NULL");
  if (c == nullptr) return -1;
  if (c->in_use == 0) return fail(MW_ERR_INSTANCE_ALLOC, "TSRA asyncIO eos: used is 0, check open ");
  if (c->file == nullptr) return fail(MW_ERR_OPEN, "TSRA asyncIO eos: no file");
  // Asks the file, which the read-ahead moves, so the answer can be 1 while the banks still hold
  // unread bytes.
  return ff_feof(c->file);
}

// Returns the caller's position, not that of the file, which runs ahead in read mode and behind in
// write mode. All bits set stands for an error.
uint64_t aio_position(STREAM_CONTEXT* h) {
  AIO_CONTEXT* c = ctx_of(h, "TSRA asyncIO getpos: context is NULL");
  if (c == nullptr) return ~0ull;
  if (c->file == nullptr && c->in_use == 0) {
    fail(MW_ERR_OPEN, "TSRA asyncIO getpos: no file");
    return ~0ull;
  }
  return c->pos;
}

uint64_t aio_length(STREAM_CONTEXT* h) {
  AIO_CONTEXT* c = ctx_of(h, "TSRA asyncIO getlength: context is NULL");
  if (c == nullptr) return ~0ull;
  if (c->in_use == 0) {
    fail(MW_ERR_INSTANCE_ALLOC, "TSRA asyncIO getlength: used is 0, check open ");
    return ~0ull;
  }
  if (c->file == nullptr) {
    fail(MW_ERR_OPEN, "TSRA asyncIO getlength: no file");
    return ~0ull;
  }
  // The length found at open; writing does not change it, as growth is tracked in high.
  return c->length;
}

// The entries are matched by position, so their order has to follow the members of STREAM_DESC.
const STREAM_DESC kAioDesc = {aio_init,  hook,     hook,      aio_set,  aio_get, aio_func,     aio_status, aio_open,
                              aio_close, aio_read, aio_write, aio_seek, aio_eos, aio_position, aio_length};

}  // namespace

const STREAM_DESC* str_aio_desc() { return &kAioDesc; }

// Puts only the module record back to its defaults; the mutex, the pool memory and the tasks are
// not released here.
void str_aio_reset() { aio = kDefaults; }
