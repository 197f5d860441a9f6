// The PictBridge kit's port layer on the kernel (see pb_port.h): memory
// from pool 1, the still-image-class tasks, mailbox messages between the
// kit's tasks, the alarm of the kit's requests, two semaphores, the
// capability kinds, and the files behind the offered pictures.
//
// A message posted from handler context (the alarm) cannot take memory
// there: it is recorded in a slot of its own and the forwarding task
// sends it as an ordinary message. Each post has its own slot, so a
// second post never overwrites the first before the forwarding task has
// read it; a post that finds every slot taken is refused.
#include "src/usb/pb_port.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "kit/usb/include/ptp_kit.h"
#include "kit/usb/include/ptp_kit_port.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/fio/fs/ff.h"

namespace {

// Kernel memory pool behind pb_mem_alloc and pb_mem_free; a block must go back to the same pool it
// came from.
constexpr ID kPool = 1;
constexpr uint32_t kEndBit = 0x10u, kPendingBit = 0x01u;
// Posts that can wait at once: with eight slots taken, a ninth ISYS_SendMessage is refused until
// forward_task frees one.
constexpr unsigned kSlots = 8;

const char* const pb_sic_task_names[PB_SIC_TASKS] = {"PD_SIC_INTR", "PD_SIC_SEND", "PD_SIC_BULK", "PD_SIC_MNG",
                                                     "PD_SIC_CTRL"};
// Kernel task ids by still-image-class index. Only a positive value counts as held, so an index
// whose creation failed can be tried again.
int16_t g_sic[PB_SIC_TASKS];

// Handler-context posts: target, word, taken.
struct Slot {
  uint32_t target;
  uint32_t word;
  volatile uint8_t used;
};
Slot g_slots[kSlots];
int16_t g_fwd_flag;
int16_t g_fwd_task;
uint8_t g_fwd_stack[1024];
int16_t g_sem[2];
// The time-out record the alarm posts.
uint32_t g_timeout_record[2];

bool trace() { return (pd_debug_mask & 0x80u) != 0; }

// Sleeps until a post or a stop arrives, then does in task context the sending that needs memory.
// TA_CLR on the flag clears every bit as the wait returns, so both bits must be tested in got; a
// stop that arrives together with a post still sends the post first.
void forward_task(VP_INT) {
  for (;;) {
    FLGPTN got = 0;
    if (wai_flg(g_fwd_flag, kPendingBit | kEndBit, TWF_ORW, &got) != E_OK) return;
    if (got & kPendingBit) {
      for (Slot& s : g_slots) {
        if (!s.used) continue;
        const uint32_t target = s.target, word = s.word;
        // Freed only after both fields are copied, since a handler may refill the slot from here
        // on. A post that lands behind the scan sets the flag again, so the next wait returns at
        // once.
        s.used = 0;
        if (SYS_SendMessage(target, word) != 0) printk("[pb]ISYS_SendMessage send failed");
      }
    }
    if (got & kEndBit) {
      del_flg(g_fwd_flag);
      g_fwd_flag = 0;
      g_fwd_task = 0;
      // The task ends but its id still exists; SYS_StopForwarder deletes it.
      ext_tsk();
    }
  }
}

void alarm_handler(VP_INT) {
  g_timeout_record[0] = PD_MSG_TIMEOUT;
  g_timeout_record[1] = 0;
  if (ISYS_SendMessage(PD_TASK_ANSWER, g_timeout_record[0]) != 0) {
    g_timeout_record[0] = g_timeout_record[1] = 0;
    printk("[pb]SYS_AlarmHandler send failed");
  }
}

// Count and maximum are both 1: the first wait passes at once and the next one blocks until a
// signal.
uint32_t sem_create(int which) {
  const T_CSEM c{TA_TFIFO, 1, 1};
  const ER_ID id = acre_sem(&c);
  if (id <= 0) return 0x02100705u;
  g_sem[which] = static_cast<int16_t>(id);
  return 0;
}
uint32_t sem_delete(int which) {
  if (g_sem[which] > 0) del_sem(g_sem[which]);
  g_sem[which] = 0;
  return 0;
}

// A path in the calling task's code mode.
void code_path(const char* path, uint16_t* wide, uint32_t room) {
  uint32_t i = 0;
  for (; path[i] && i + 1 < room; ++i) wide[i] = static_cast<uint8_t>(path[i]);
  wide[i] = 0;
}

}  // namespace

extern "C" {

// Polls the pool and never waits, so a short pool gives null at once.
void* pb_mem_alloc(uint32_t size) {
  VP block = nullptr;
  const ER er = pget_mpl(kPool, size, &block);
  if (er != E_OK) {
    printk("[pb] pget_mpl failed: %d", static_cast<int>(size));
    return nullptr;
  }
  return block;
}

void pb_mem_free(void* block) {
  if (block == nullptr) return;
  if (rel_mpl(kPool, block) != E_OK)
    printk("[pb] rel_mpl failed: %08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
}

uint32_t SICSYS_CreateTask(uint32_t index, uint32_t kit_slot, const pb_task_block* b) {
  if (index >= PB_SIC_TASKS || b == nullptr) return 0x0810070bu;
  if (trace()) printk("[SIC] SICSYS_CreateTask (%s)", pb_sic_task_names[index]);
  if (g_sic[index] > 0) return 0;
  const T_CTSK t{TA_HLNG,       b->exinf, reinterpret_cast<FP>(b->entry), static_cast<PRI>(b->priority),
                 b->stack_size, b->stack};
  // Created without TA_ACT, so the task stays dormant until its id and name are recorded; act_tsk
  // below starts it.
  const ER_ID id = acre_tsk(&t);
  g_sic[index] = static_cast<int16_t>(id);
  if (id <= 0) return 0x0810070bu;
  // Kit slot 0 means that the task has no entry in the kit's table; it then gets no name either.
  if (kit_slot != 0 && kit_slot < PD_KIT_TASKS) {
    pd_kit_tasks[kit_slot] = static_cast<int16_t>(id);
    task_set_name(id, pb_sic_task_names[index]);
  }
  act_tsk(id);
  return 0;
}

uint32_t SICSYS_TerminateTask(uint32_t index, uint32_t kit_slot) {
  if (index >= PB_SIC_TASKS) return 0;
  if (trace()) printk("[SIC] SICSYS_TerminateTask (%s)", pb_sic_task_names[index]);
  if (g_sic[index] > 0) {
    // A task must be dormant before del_tsk accepts it, hence the terminate first. ter_tsk cannot
    // end the calling task, so another task has to make this call.
    ter_tsk(g_sic[index]);
    del_tsk(g_sic[index]);
    if (kit_slot != 0 && kit_slot < PD_KIT_TASKS) pd_kit_tasks[kit_slot] = 0;
    g_sic[index] = 0;
  }
  if (trace()) printk("[SIC] SICSYS_TerminateTask end");
  return 0;
}

// Task context only, as it takes memory. The mailbox queues the block itself, not a copy: after a
// successful send it belongs to the receiver, and it is freed here only when the send fails.
uint32_t SYS_SendMessage(uint32_t kit_task, uint32_t word) {
  if (kit_task >= PD_KIT_TASKS || pd_kit_mailboxes[kit_task] <= 0) return 0x02100701u;
  pd_msg* m = static_cast<pd_msg*>(pb_mem_alloc(sizeof(pd_msg)));
  if (m == nullptr) return 0x02100701u;
  memset(m, 0, sizeof *m);
  m->word = word;
  if (snd_mbx(pd_kit_mailboxes[kit_task], &m->header) != E_OK) {
    pb_mem_free(m);
    return 0x02100701u;
  }
  return 0;
}

uint32_t ISYS_SendMessage(uint32_t kit_task, uint32_t word) {
  // The flag id doubles as the sign that the forwarder is running; without it a post is refused.
  if (g_fwd_flag <= 0) return 0x02100701u;
  for (Slot& s : g_slots) {
    if (s.used) continue;
    s.target = kit_task;
    s.word = word;
    // Set last, because forward_task reads target and word as soon as it sees the slot taken.
    s.used = 1;
    iset_flg(g_fwd_flag, kPendingBit);
    return 0;
  }
  return 0x02100701u;
}

uint32_t SYS_StartForwarder(void) {
  if (g_fwd_task > 0) return 0;
  // Cleared while g_fwd_flag is still 0, so no handler can be filling a slot meanwhile.
  memset(g_slots, 0, sizeof g_slots);
  const T_CFLG f{TA_WMUL | TA_CLR, 0};
  const ER_ID flag = acre_flg(&f);
  if (flag <= 0) return 0x0210070du;
  g_fwd_flag = static_cast<int16_t>(flag);
  // TA_ACT starts the task at creation and it may run before acre_tsk returns, so the flag it
  // waits on must exist already.
  const T_CTSK t{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(forward_task), 108, sizeof g_fwd_stack, g_fwd_stack};
  const ER_ID id = acre_tsk(&t);
  if (id <= 0) {
    del_flg(g_fwd_flag);
    g_fwd_flag = 0;
    return 0x0210070du;
  }
  g_fwd_task = static_cast<int16_t>(id);
  return 0;
}

void SYS_StopForwarder(void) {
  // Copied first, because the forwarding task zeroes g_fwd_task as it ends and the id is still
  // needed for del_tsk.
  const int16_t task = g_fwd_task;
  if (task <= 0) return;
  set_flg(g_fwd_flag, kEndBit);
  // The forwarding task runs at a higher priority: it has ended by now,
  // unless the caller outranks it.
  if (g_fwd_task > 0) {
    // Forced end: posts still in their slots are not sent.
    ter_tsk(task);
    if (g_fwd_flag > 0) del_flg(g_fwd_flag);
    g_fwd_flag = 0;
    g_fwd_task = 0;
  }
  del_tsk(task);
}

uint32_t SYS_StartAlarm(int16_t* id) {
  const T_CALM a{TA_HLNG, 0, reinterpret_cast<FP>(alarm_handler)};
  const ER_ID alm = acre_alm(&a);
  if (alm <= 0) return 0x02100708u;
  // The alarm fires once per start, after 10000 units of kernel time. Its id goes out through the
  // parameter and is what SYS_StopAlarm needs.
  sta_alm(alm, 10000);
  if (id) *id = static_cast<int16_t>(alm);
  return 0;
}

uint32_t SYS_StopAlarm(int16_t id) {
  stp_alm(id);
  return del_alm(id) == E_OK ? 0 : 0x02100700u;
}

uint32_t SYS_CreateSem(uint32_t which) { return which < 2 ? sem_create(static_cast<int>(which)) : 0x02100705u; }
uint32_t SYS_DeleteSem(uint32_t which) { return which < 2 ? sem_delete(static_cast<int>(which)) : 0; }
// Blocks without a time-out; an index other than 0 or 1 returns 0 without waiting.
uint32_t SYS_WaitSem(uint32_t which) {
  if (which < 2) wai_sem(g_sem[which]);
  return 0;
}
uint32_t SYS_SignalSem(uint32_t which) {
  if (which < 2) sig_sem(g_sem[which]);
  return 0;
}

uint32_t pb_capability_mask(uint16_t* mask) {
  // Sets the ten low bits, 0 to 9.
  if (mask) *mask = 0x03ff;
  return 0;
}

void* pb_file_open(const char* path) {
  if (path == nullptr) return nullptr;
  // The file API takes 16-bit paths from a task in code mode 1 and 8-bit ones otherwise, so the
  // choice follows the calling task. The wide copy takes 520 bytes of that task's stack.
  if (fs_get_codemode() == 1) {
    uint16_t wide[260];
    code_path(path, wide, 260);
    return ff_fopen(wide, "r");
  }
  return ff_fopen(path, "r");
}

int32_t pb_file_read(void* file, void* buf, uint32_t n) {
  if (file == nullptr) return -1;
  // With an element size of 1 the result is a byte count, which is short at the end of the file.
  return static_cast<int32_t>(ff_fread(buf, 1, n, static_cast<FF_FILE*>(file)));
}

int pb_file_seek(void* file, uint32_t offset) {
  return file != nullptr && ff_fseek(static_cast<FF_FILE*>(file), offset, 0) == 0 ? 0 : -1;
}

// Measures by seeking to the end and back, so the file is left at its start and any earlier
// position is lost. Sizes that do not fit the signed result give -1: a 3 GiB file is refused, one
// of 0x7fffffff bytes is accepted.
int32_t pb_file_size(void* file) {
  if (file == nullptr) return -1;
  FF_FILE* f = static_cast<FF_FILE*>(file);
  if (ff_fseek(f, 0, 2) != 0) return -1;
  const int64_t size = ff_ftell(f);
  if (ff_fseek(f, 0, 0) != 0 || size < 0 || size > 0x7fffffff) return -1;
  return static_cast<int32_t>(size);
}

void pb_file_close(void* file) {
  if (file) ff_fclose(static_cast<FF_FILE*>(file));
}

int16_t pb_sic_task(uint32_t index) { return index < PB_SIC_TASKS ? g_sic[index] : 0; }

}  // extern "C"
