// The DSP microcode loader (see ucld.h).
#include "src/iav/dsp/ucld.h"

#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "kit/fat/include/pf_api.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/scardmgr.h"
#include "src/base/cmdline.h"
#include "src/base/mem_map.h"
#include "src/base/task_name.h"
#include "src/base/crc32.h"
#include "src/base/byteorder.h"

namespace {

// Loads the three DSP images into their fixed DRAM regions, from the DSP partition or from files
// on a card. ucld_init() creates an event flag and a task; the task checks the partition table,
// loads the images in order and raises the part 1 flag for whoever waits in wait_load_ucode_done()
// or ucld_wait_main(). Task, waiters and card listener share g_ucld. The task only ends itself:
// deleting it and freeing its stack is left to the callers, because a task cannot free the stack
// it runs on.
constexpr uint32_t kTableBytes = 80;
constexpr uint32_t kStack = 2048;
constexpr uint32_t kFlagPart1 = 0x0001, kFlagPart2 = 0x0002, kFlagPart4 = 0x0004, kFlagCard = 0x1000;
constexpr TMO kWaitMs = 5000;
constexpr TMO kCardWaitMs = 10000;

// Destinations of the layout and the room each image has there.
constexpr uint32_t kDest[3] = {DSP_MAIN_CODE_ADDR, DSP_ME_CODE_ADDR, DSP_DEFAULT_BIN_ADDR};
// Each room is the distance to the next image: 0x200000 bytes for the main code, 0xa0000 for ME,
// and the fixed 0x40000 for the default binary.
constexpr uint32_t kRoom[3] = {DSP_ME_CODE_ADDR - DSP_MAIN_CODE_ADDR, DSP_DEFAULT_BIN_ADDR - DSP_ME_CODE_ADDR,
                               DSP_DEFAULT_BIN_SIZE};
const char* const kPartName[3] = {"main(code)", "sub0(me)", "default binary"};

// stack is the aligned address the task uses, stack_raw the one that must go back to
// rel_align_buf(). card_slot stays 0 until the listener accepts a card, and 0 selects the
// partition as the source.
struct UCLD_CTX {
  void* stack;
  void* stack_raw;
  int16_t task;
  int16_t flag;
  uint32_t status;
  uint32_t card_mode;
  uint32_t card_slot;
  uint8_t table[kTableBytes];
  uint32_t entry[12];  // {offset, size, crc, 0xffffffff} x 3
  uint32_t dest[6];
};

UCLD_CTX g_ucld;

uint32_t now_ms() {
  SYSTIM t = {0, 0};
  kernel_time(&t);
  return t.ltime;
}

// Rounds the size up to whole 32-byte units, so 100 bytes clean 128 and the end of an image is not
// left in the cache, where the DSP would not see it.
void clean_loaded(uint32_t addr, uint32_t size) { clean_d_cache(addr, (size + 31u) & ~31u); }

// Reads size bytes at byte offset off of the DSP partition into dst.
int part_read(uint32_t off, uint32_t size, uint8_t* dst) {
  const fw_nand_desc* d = fw_nand_get_desc();
  // A page must fit the bounce buffer below, which sets the limit of 4096.
  if (!d || d->page_size == 0 || d->page_size > 4096) return -1;
  const uint32_t ps = d->page_size;
  // Static because the loader task has a stack of only 2048 bytes. Reads must therefore not
  // overlap.
  static uint8_t bounce[4096];
  uint32_t block = d->first_block[UCLD_DSP_PART], page = 0;
  fw_part_advance(UCLD_DSP_PART, &block, &page, off / ps);
  uint32_t skip = off % ps;
  while (size) {
    // Partial pages go through the bounce buffer, whole ones straight to dst. With 2048-byte
    // pages, offset 80 and size 5000, the first pass copies 1968 bytes, the second reads one full
    // page directly and the third copies the last 984.
    if (skip || size < ps) {
      if (fw_part_read_pages(block, page, 1, bounce) < 0) return -1;
      const uint32_t n = ps - skip < size ? ps - skip : size;
      memcpy(dst, bounce + skip, n);
      dst += n;
      size -= n;
      skip = 0;
      fw_part_advance(UCLD_DSP_PART, &block, &page, 1);
    } else {
      const uint32_t pages = size / ps;
      if (fw_part_read_pages(block, page, pages, dst) < 0) return -1;
      dst += pages * ps;
      size -= pages * ps;
      fw_part_advance(UCLD_DSP_PART, &block, &page, pages);
    }
  }
  return 0;
}

// Ends the task as failed: the status loses the existing bit, and waiters
// are woken to see it.
void fail_task(const char* why) {
  if (why) printk("%s", why);
  g_ucld.status = UCLD_ST_FAILED;
  // All three bits are raised so that a wait on any part ends now instead of running into its
  // timeout.
  set_flg(g_ucld.flag, kFlagPart1 | kFlagPart2 | kFlagPart4);
  // ext_tsk() does not return, which is why the callers carry on without a return of their own.
  ext_tsk();
}

// The table: offsets in order, each image inside its region, CRC words kept.
int check_table(void) {
  // The first image has to start right behind the 80-byte table.
  if (g_ucld.entry[0] != kTableBytes) {
    printk("ERR: main offset ERR");
    return -1;
  }
  for (unsigned i = 0; i < 3; ++i) {
    const uint32_t off = g_ucld.entry[i * 4], size = g_ucld.entry[i * 4 + 1];
    // The size is held to the DRAM room so that no image can run into the next one. A size of 0
    // passes; ucld_load_from_partition() skips such an entry.
    if (size > kRoom[i] || off < kTableBytes || off > 0x4000000u) {
      printk("UCLD: ERR ucode id %d does not fit (offset 0x%x, size %d)", int(i), unsigned(off), int(size));
      return -1;
    }
  }
  return 0;
}

// Runs once, started by its creation, and leaves through ext_tsk(). One failed image fails the
// load as a whole.
void ucld_task(VP_INT) {
  flash_set_boot_device();
  if (flash_get_boot_device() == 1) bb_pre_scan(UCLD_DSP_PART);  // NAND
  g_ucld.status |= UCLD_ST_REQ1 | UCLD_ST_REQ2 | UCLD_ST_REQ4;
  printk("**** UCLD START %d ****", int(now_ms()));
  memset(g_ucld.table, 0, sizeof g_ucld.table);
  // In card mode the table is not read and entry[] stays zero; the task waits for
  // ucld_card_listener() to name a slot.
  if (g_ucld.card_mode) {
    printk("ucode load from SD or JTAG");
    FLGPTN p = 0;
    if (twai_flg(g_ucld.flag, kFlagCard, TWF_ANDW, &p, kCardWaitMs) != E_OK) ext_tsk();
  } else {
    if (fw_part_check(UCLD_DSP_PART) != 0) fail_task("UCLD: ERR dsp partition unusable");
    if (part_read(0, kTableBytes, g_ucld.table) < 0) fail_task("UCLD: ERR dsp partition table unreadable");
    for (unsigned i = 0; i < 12; ++i) g_ucld.entry[i] = load_le32(g_ucld.table + 4 * i);
    if (check_table() < 0) fail_task(nullptr);
  }
  g_ucld.dest[0] = kDest[0];
  g_ucld.dest[1] = 0;
  g_ucld.dest[2] = kDest[1];
  g_ucld.dest[3] = 0;
  g_ucld.dest[4] = kDest[2];
  g_ucld.dest[5] = 0;
  for (uint32_t id = 0; id < 3; ++id) {
    // Zero offset, size and destination ask for the entire image at its place in the layout.
    const int r = g_ucld.card_slot ? ucld_load_from_card(id, 0, 0, 0) : ucld_load_from_partition(id, 0, 0, 0);
    if (r < 0) fail_task("UCLD: ERR ucode load failed");
  }
  // A waiter of higher priority may run right here and delete this task before the next line. That
  // is why the waiting functions set the done bit themselves.
  set_flg(g_ucld.flag, kFlagPart1);
  g_ucld.status |= UCLD_ST_PART1_DONE;
  printk("---- UCODE DONE %d ----", int(now_ms()));
  ext_tsk();
}

// ter_tsk() covers a task that has raised its flag but not yet reached ext_tsk(). The stack is
// released only after del_tsk(), when nothing can run on it. A second call does nothing, as the
// task bit is gone.
void delete_task(void) {
  if (!(g_ucld.status & UCLD_ST_TASK) || g_ucld.task <= 0) return;
  ter_tsk(g_ucld.task);
  del_tsk(g_ucld.task);
  printk("del UCLD task");
  if (g_ucld.stack_raw && rel_align_buf(g_ucld.stack_raw, ALIGN_BUF_POOL_GENERAL) != 0)
    printk("UCLD rel_align_buf failed");
  g_ucld.stack_raw = g_ucld.stack = nullptr;
  g_ucld.task = 0;
  g_ucld.status &= ~UCLD_ST_TASK;
}

// Ties a part to its request bit in the status, its event flag bit and its done bit in the status.
struct part_bits {
  uint32_t req, flag, done;
};
// Parts are named 1, 2 and 4; any other number, 3 included, is refused.
bool bits_of(int part, part_bits& b) {
  switch (part) {
    case 1: b = {UCLD_ST_REQ1, kFlagPart1, UCLD_ST_PART1_DONE}; return true;
    case 2: b = {UCLD_ST_REQ2, kFlagPart2, UCLD_ST_PART2_DONE}; return true;
    case 4: b = {UCLD_ST_REQ4, kFlagPart4, UCLD_ST_PART4_DONE}; return true;
    default: return false;
  }
}

// An explicit destination wins and the offset is not added to it. Otherwise id 1 with offset
// 0x1000 gives 0xc7f01000. A result of 0 means there is no place for this id.
uint32_t dest_of(uint32_t id, uint32_t offset, uint32_t destination) {
  if (destination) return destination;
  if (id > 2) return 0;
  return kDest[id] + offset;
}

}  // namespace

int ucld_init(void) {
  memset(&g_ucld, 0, sizeof g_ucld);
  // The flag must exist before the listener is registered and the task is created, since both use
  // it and TA_ACT makes the task ready at once.
  const T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
  const ER_ID f = acre_flg(&cf);
  if (f <= 0) return -1;
  g_ucld.flag = int16_t(f);
  if (get_align_buf(&g_ucld.stack, &g_ucld.stack_raw, kStack, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    printk("ucld_init() - get_align_buf failed!");
    return -1;
  }
  // Card microcode only when asked for on the command line: a partition
  // that cannot be used is a loader failure, not an invitation to run
  // whatever a card carries.
  if (cmdline_has_value("ucode", "disable")) {
    g_ucld.card_mode = 1;
    scardmgr_register_listener(ucld_card_listener);
    printk("ucode load from card or JTAG");
  }
  // The parts count as requested from here on, not only once the task has
  // run its bad-block scan: a boot that waits before then waits for the
  // images instead of failing.
  g_ucld.status |= UCLD_ST_TASK | UCLD_ST_REQ1 | UCLD_ST_REQ2 | UCLD_ST_REQ4;
  const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&ucld_task), 10, kStack, g_ucld.stack};
  const ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    g_ucld.status &= ~UCLD_ST_TASK;
    return -1;
  }
  g_ucld.task = int16_t(t);
  task_set_name(t, "UCLD");
  return 0;
}

void ucld_reset(void) { memset(&g_ucld, 0, sizeof g_ucld); }

uint32_t ucld_status(void) { return g_ucld.status; }

// Does not wait. A positive result is the done bit, 0 means not loaded yet or no task, and -1 an
// unknown part or a failed load. After a failure it also deletes the ended task and frees its
// stack.
int ucld_check_done(int part) {
  part_bits b;
  if (!bits_of(part, b)) return -1;
  if (g_ucld.status & b.done) return int(g_ucld.status & b.done);
  if (g_ucld.status & UCLD_ST_FAILED || !(g_ucld.status & UCLD_ST_TASK)) {
    if (g_ucld.status & UCLD_ST_FAILED && g_ucld.task > 0) {
      // A failed task has ended itself: delete it and give its stack back.
      del_tsk(g_ucld.task);
      printk("del UCLD task");
      if (g_ucld.stack_raw && rel_align_buf(g_ucld.stack_raw, ALIGN_BUF_POOL_GENERAL) != 0)
        printk("UCLD rel_align_buf failed");
      g_ucld.stack_raw = g_ucld.stack = nullptr;
      g_ucld.task = 0;
    }
    return (g_ucld.status & UCLD_ST_FAILED) ? -1 : 0;
  }
  return 0;
}

// Returns 0 once the part is loaded, -2 after 5 s without a signal, -3 for another wait error, and
// -1 for an unknown, unrequested or failed part.
int wait_load_ucode_done(int part) {
  printk("wait_load_ucode_done(%d)", part);
  part_bits b;
  if (!bits_of(part, b)) return -1;
  const int c = ucld_check_done(part);
  if (c < 0) return -1;
  if (c == 0) {
    if (!(g_ucld.status & b.req)) return -1;
    // The request is used up by the first wait: after a timeout, another call returns -1 unless
    // the part has been marked done in the meantime.
    g_ucld.status &= ~b.req;
    FLGPTN p = 0;
    const ER er = twai_flg(g_ucld.flag, b.flag, TWF_ANDW, &p, kWaitMs);
    if (er == E_TMOUT) return -2;
    // fail_task() raises the same flag bits, so an ended wait does not prove a load; the status
    // decides.
    if (g_ucld.status & UCLD_ST_FAILED) {
      ucld_check_done(part);  // deletes the ended task
      return -1;
    }
    if (er != E_OK || !(p & b.flag)) return -3;
    g_ucld.status |= b.done;
  }
  if (g_ucld.status & UCLD_ST_PART1_DONE) delete_task();
  return 0;
}

// A size of 0, or one above the table's, becomes the table's size. An empty entry is logged but
// returns 0, so the task goes on with the next image.
int ucld_load_from_partition(uint32_t id, uint32_t offset, uint32_t size, uint32_t destination) {
  if (id > 2) return -1;
  const uint32_t entry_size = g_ucld.entry[id * 4 + 1];
  if (size == 0 || size > entry_size) size = entry_size;
  const uint32_t dst = dest_of(id, offset, destination);
  if (entry_size == 0 || dst == 0) {
    printk("UCLD: ERR ucode id %d size is zero", int(id));
    return 0;
  }
  // The image must stay inside its region of the layout.
  if (destination == 0 && (offset > kRoom[id] || size > kRoom[id] - offset)) {
    printk("UCLD: ERR ucode id %d does not fit", int(id));
    return -1;
  }
  uint8_t* p = static_cast<uint8_t*>(dram_ptr(dst));
  if (!p || !dram_ptr(dst + size - 1)) return -1;
  if (part_read(g_ucld.entry[id * 4] + offset, size, p) < 0) {
    printk("UCLD: ERR ucode id %d read failed", int(id));
    return -1;
  }
  // The table's CRC covers the entire image, so a partial load cannot be compared with it.
  if (offset == 0 && size == entry_size && crc32_compute(p, size) != g_ucld.entry[id * 4 + 2]) {
    printk("UCLD: ERR ucode id %d CRC mismatch", int(id));
    return -1;
  }
  printk("Load %s ucode to 0x%x successful, size = %d", kPartName[id], unsigned(dst), int(size));
  clean_loaded(dst, size);
  return 0;
}

// Returns -1 for an unknown id, a missing file or a bad size, -2 when the open fails, -3 for a
// short read and -4 for a failed seek; otherwise the result of the close.
int ucld_load_from_card(uint32_t id, uint32_t offset, uint32_t size, uint32_t destination) {
  static const char* const kFile[3] = {"orccode.bin", "orcme.bin", "default_binary.bin"};
  char dir[32], path[64];
  // The slot number picks the drive letter: slot 2 gives c:, slot 3 gives d:.
  snprintf(dir, sizeof dir, "%c:\\u_code_release", char('a' + g_ucld.card_slot));
  if (id <= 2)
    snprintf(path, sizeof path, "%s\\%s", dir, kFile[id]);
  else if (id == UCLD_ID_MDXF)
    snprintf(path, sizeof path, "%s\\orcmdxf.bin", dir);
  else if (id == UCLD_ID_AORC)
    snprintf(path, sizeof path, "%s\\aorch.bin", dir);
  else
    return -1;
  const uint32_t dst = dest_of(id, offset, destination);
  if (dst == 0) {
    // Ids 3 and 16 have no place in this layout.
    printk("UCLD: ERR ucode id %d has no destination", int(id));
    return -1;
  }
  pf_stat st;
  if (pf_fstat(path, &st) != 0) {
    printk("ucode loader fstat err of %s", path);
    return -1;
  }
  // An offset at or past the end of the file leaves 0 bytes, and the read is then skipped.
  uint64_t avail = st.size > offset ? st.size - offset : 0;
  if (size == 0 || size > avail) size = uint32_t(avail > 0xffffffffu ? 0xffffffffu : avail);
  // A file larger than its region would overwrite what lies behind it.
  const uint32_t room = id <= 2 && destination == 0 ? kRoom[id] - (offset < kRoom[id] ? offset : kRoom[id]) : size;
  if (size > room || !dram_ptr(dst) || (size && !dram_ptr(dst + size - 1))) {
    printk("ucode loader size err of %s", path);
    return -1;
  }
  pf_file* f = pf_fopen(path, "r");
  if (!f) {
    printk("ucode loader fopen err of %s", path);
    return -2;
  }
  int r = 0;
  if (offset && pf_fsetpos(f, offset) != 0) {
    printk("ucode loader fseek err of %s", path);
    r = -4;
  } else if (size && pf_fread(dram_ptr(dst), 1, size, f) != size) {
    printk("ucode loader fread err of %s", path);
    r = -3;
  }
  // Closed before the error is returned, so a failed seek or read does not keep the file open.
  const int c = pf_fclose(f);
  if (r < 0) return r;
  printk("Load %s to 0x%x successful, size = %d", path, unsigned(dst), int(size));
  clean_loaded(dst, size);
  return c;
}

int ucld_load_part(uint32_t id, uint32_t offset, uint32_t size, uint32_t destination) {
  if (g_ucld.card_slot) return ucld_load_from_card(id, offset, size, destination);
  if (id <= 3) return ucld_load_from_partition(id, offset, size, destination);
  return -1;
}

// Fails once the task has been deleted, because its id is 0 from then on.
int ucld_set_priority(int priority) {
  if (g_ucld.task <= 0 || chg_pri(g_ucld.task, PRI(priority)) != E_OK) {
    printk("chgnge UCLD pri ERR");
    return -1;
  }
  return 0;
}

// Signals a part the way the loader task does, by flag and status; a bit that is not one of the
// three done bits changes nothing.
void ucld_mark_done(uint32_t bit) {
  switch (bit) {
    case UCLD_ST_PART1_DONE: set_flg(g_ucld.flag, kFlagPart1); break;
    case UCLD_ST_PART2_DONE: set_flg(g_ucld.flag, kFlagPart2); break;
    case UCLD_ST_PART4_DONE: set_flg(g_ucld.flag, kFlagPart4); break;
    default: return;
  }
  g_ucld.status |= bit;
}

// Never waits: it returns 1 only when part 1 is done and there was still a task to delete.
int ucld_release(void) {
  if (!(g_ucld.status & UCLD_ST_PART1_DONE) || !(g_ucld.status & UCLD_ST_TASK)) return 0;
  delete_task();
  return 1;
}

int ucld_wait_main(void) {
  if (!(g_ucld.status & UCLD_ST_PART1_DONE)) {
    FLGPTN p = 0;
    if (twai_flg(g_ucld.flag, kFlagPart1, TWF_ANDW, &p, kWaitMs) != E_OK) {
      printk("UCLD:ERR poll ucode ready time out");
      return -1;
    }
    // Set here because the wait can end before the loader task reaches its own update of the
    // status.
    g_ucld.status |= UCLD_ST_PART1_DONE;
  }
  delete_task();
  return 0;
}

void ucld_card_listener(int slot, int event) {
  if (event != 1) return;
  // Every accepted slot is nonzero, which keeps 0 free to mean the partition.
  if (slot == 2 || slot == 3 || slot == 8 || slot == 9 || slot == 11) {
    // Stored before the flag is raised, since the woken task reads it to choose the source.
    g_ucld.card_slot = uint32_t(slot);
    set_flg(g_ucld.flag, kFlagCard);
  }
}
