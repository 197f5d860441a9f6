// The IAV debug messages and the iavinfo command (see iav_dbg.h).
#include "src/iav/iav_dbg.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_file.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"

namespace {

// Holds the diagnostic switches and a memory ring of messages, and serves the iavinfo shell
// command that controls both. iav_dbg_printf formats a message, echoes it on request and appends
// it to the ring once iav_dbg_init has allocated the ring and iav_dbg_msg_on has enabled it.
// iavinfo_cmd matches its first argument, then sets a switch, dumps the ring to a file or calls
// the display function of another module. Other code reads the switches through the small getters.
struct IAV_DBG {
  // Nonzero while the ring is being written to a file. New messages are then left out of the ring,
  // so its positions can't move under the dump.
  uint8_t dumping;
  uint8_t vdsp;
  uint8_t cmd_dbg;
  uint8_t vdsp_test;
  uint8_t dsp_mrgn;
  uint8_t tcchk;
  // Bit 0 is set by "brate on", bit 1 by "brate view"; "brate off" clears both, so a later "on"
  // doesn't bring the periodic display back.
  uint8_t brate;
  uint32_t brate_frames;
} g_dbg;

// Stays 1 until a command log is switched on for the first time; switching it off again doesn't
// restore it.
uint8_t g_log_initial = 1;

// wp is the next byte to write and last the final byte of the buffer. While count is below
// IAV_MSG_SIZE the text starts at base; once it is full the oldest byte is the one at wp.
struct iav_msg_ring {
  uint8_t* base;
  uint8_t* wp;
  uint8_t* last;
  uint32_t count;
  uint8_t on;
} g_msg;

// Appends bytes to the ring; the caller holds the lock.
void ring_put(const char* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    *g_msg.wp = static_cast<uint8_t>(s[i]);
    g_msg.wp = g_msg.wp == g_msg.last ? g_msg.base : g_msg.wp + 1;
  }
  // The count stops at the buffer size. With 10 bytes left, a 20-byte message puts 10 at the end
  // and 10 at base, and reading then starts at base + 10.
  g_msg.count = g_msg.count + n > IAV_MSG_SIZE ? IAV_MSG_SIZE : g_msg.count + n;
}

// Gives -1 for a missing word as well as an unknown one, so callers need no null test of their
// own.
int on_off(const char* s) {
  if (!s) return -1;
  if (strcmp(s, "on") == 0) return 1;
  if (strcmp(s, "off") == 0) return 0;
  return -1;
}

void usage(tsrsh_env* env, const char* name) {
  // Text only: the names are matched in iavinfo_cmd, so a new op has to be added in both places.
  static const char* const kOps[] = {
      "vid_enc - information of video encode object",
      "vid_dec - information of video decode object",
      "aud_enc - information of audio encode object",
      "aud_dec - information of audio decode object",
      "pic_enc - information of picture encode object",
      "pic_dec - information of picture decode object",
      "raw_enc - information of raw encode object",
      "dsp_info- dsp init data",
      "dsp_ver - dsp ucode version",
      "dsp_msg - dsp message",
      "vid_proc- video preprocessing information",
      "vout0_info - Vout0 dsp data",
      "vout1_info - Vout1 dsp data",
      "dsp_cmd [on/off]  - enable/disable dsp command message",
      "idsp_cmd [on/off] - enable/disable idsp command message",
      "brate [on/show/off/reset] - turn on/show/turn off/reset bit rate counting",
      "iavmsg [on/off] - enable/disable iav debug message",
      "iavdump [path_file_name] - dump iav debug message to file",
      "dspdump [path_name] - dump dsp debug infos to path",
      "def_cmd - show default commands",
      "cmd [u32_0] [u32_1] ... up to [u32_31] - send generic dsp command",
      "dsp_binary_data - dump dsp default binary data",
  };
  shell_printf(env, "Usage: %s [info] op\n", name);
  shell_printf(env, "\tvalid ops:\n");
  for (const char* op : kOps) shell_printf(env, "\t%s\n", op);
}

// iavinfo cmd: at most 32 words into a zeroed block; the generic command
// gets the count of parameter words, word 0 not counted (passing the count
// of all given words would make it copy a 33rd word past the block).
int op_cmd(int argc, char** argv) {
  if (argc < 3) {
    printk("Please enter [u32_0 (command id)] at least.");
    return -1;
  }
  uint32_t words[DSP_CMD_WORDS] = {};
  // The first two arguments are the command name and the op. "iavinfo cmd 0x10 5" has argc 4, so 2
  // words are given and the parameter count passed on is 1.
  const int given = argc - 2 > static_cast<int>(DSP_CMD_WORDS) ? static_cast<int>(DSP_CMD_WORDS) : argc - 2;
  // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0; text that is no number
  // becomes 0.
  for (int i = 0; i < given; ++i) words[i] = static_cast<uint32_t>(strtoul(argv[2 + i], nullptr, 0));
  for (unsigned i = 0; i < DSP_CMD_WORDS; ++i) printk("cmd_u32_param[%d] = 0x%x", int(i), unsigned(words[i]));
  return dsp_set_generic(words, static_cast<uint32_t>(given - 1)) < 0 ? -1 : 0;
}

int op_iavdump(tsrsh_env* env, const char* file) {
  (void)env;
  if (!file) {
    printk("no path_file_name");
    return -1;
  }
  if (!g_msg.base) {
    printk("iav debug message not initialized");
    return -1;
  }
  if (g_msg.count == 0) {
    printk("no iav msg to dump");
    return -1;
  }
  shell_file* f = shell_fopen(file, "w");
  if (!f) {
    printk("%s file open failed", file);
    return -1;
  }
  // Set only after the file has opened, so the failures above can't leave recording blocked.
  g_dbg.dumping = 1;
  // A full ring is written in two pieces, from wp to the end and then from base up to wp, which
  // puts the oldest text first in the file.
  if (g_msg.count >= IAV_MSG_SIZE) {
    shell_fwrite(f, g_msg.wp, static_cast<int>(g_msg.last + 1 - g_msg.wp));
    shell_fwrite(f, g_msg.base, static_cast<int>(g_msg.wp - g_msg.base));
  } else {
    shell_fwrite(f, g_msg.base, static_cast<int>(g_msg.count));
  }
  g_dbg.dumping = 0;
  shell_fclose(f);
  printk("iav msg %s dump ok", file);
  return 0;
}

int set_switch(uint8_t* sw, const char* arg) {
  const int v = on_off(arg);
  // A bad argument leaves the switch at its old value.
  if (v < 0) return -1;
  *sw = static_cast<uint8_t>(v);
  return 0;
}

}  // namespace

// Usable from tasks and handlers, and with the CPU lock already held. Text is built on the stack
// before locking, so only the copy into the ring runs under the lock.
void iav_dbg_printf(int newline, int echo, const char* fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  const int n0 = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  // Empty text still counts when a newline is asked for: callers print a list in pieces with
  // newline 0 and end it with an empty string.
  if (n0 <= 0 && !newline) return;
  // vsnprintf returns the length the text would have had, so a 300-character message has to be cut
  // to the 255 that are in line.
  const uint32_t n = n0 < 0 ? 0 : (n0 >= static_cast<int>(sizeof line) ? sizeof line - 1 : static_cast<uint32_t>(n0));
  if (echo && n) printk("%s", line);
  const bool task = !sns_ctx();
  // A lock held by the caller is neither taken again nor released, as unlocking here would end the
  // caller's protected section early.
  const bool locked = sns_loc();
  if (!locked) {
    if (task)
      loc_cpu();
    else
      iloc_cpu();
  }
  if (g_msg.base && g_msg.on && !g_dbg.dumping) {
    ring_put(line, n);
    if (newline) ring_put("\n", 1);
  }
  if (!locked) {
    if (task)
      unl_cpu();
    else
      iunl_cpu();
  }
}

void iav_dbg_reset(void) {
  memset(&g_dbg, 0, sizeof g_dbg);
  memset(&g_msg, 0, sizeof g_msg);
  g_log_initial = 1;
}

int iav_dbg_init(void) {
  // A second call keeps the buffer with its text and the on/off state.
  if (g_msg.base) return 0;
  void* p = nullptr;
  void* raw = nullptr;
  if (get_align_buf(&p, &raw, IAV_MSG_SIZE, 32, ALIGN_BUF_POOL_GENERAL) != 0) {
    printk("loacte 0x%x byte non-cache memory for iav msg failed", unsigned(IAV_MSG_SIZE));
    return -1;
  }
  g_msg.base = static_cast<uint8_t*>(p);
  memset(g_msg.base, 0, IAV_MSG_SIZE);
  g_msg.wp = g_msg.base;
  g_msg.last = g_msg.base + IAV_MSG_SIZE - 1;
  g_msg.count = 0;
  // Allocation alone records nothing; iav_dbg_msg_on has to follow.
  g_msg.on = 0;
  printk("iav_msg.base at 0x%x size 0x%x", unsigned(reinterpret_cast<uintptr_t>(p) & 0xffffffffu),
         unsigned(IAV_MSG_SIZE));
  return 0;
}

int iav_dbg_msg_on(int on) {
  if (!g_msg.base) {
    printk("iav debug message not initialized");
    return -1;
  }
  // Switching off keeps the stored text, so it can still be dumped afterwards.
  g_msg.on = on ? 1 : 0;
  printk(on ? "iav mag is on" : "iav mag is off");
  return 0;
}

int iav_dbg_vdsp(void) { return g_dbg.vdsp; }
int iav_dbg_cmd(void) { return g_dbg.cmd_dbg; }
int iav_dbg_vdsp_test(void) { return g_dbg.vdsp_test; }
int iav_dbg_margin(void) { return g_dbg.dsp_mrgn; }
int iav_dbg_tcchk(void) { return g_dbg.tcchk; }
uint8_t iav_dbg_brate_flags(void) { return g_dbg.brate; }
uint32_t iav_dbg_brate_frames(void) { return g_dbg.brate_frames; }
int iav_dsp_log_initial(void) { return g_log_initial; }

uint32_t iav_dbg_ring_count(void) { return g_msg.count; }

// Copies oldest first without consuming anything. If out is smaller than the stored text, the
// newest bytes are the ones left out.
uint32_t iav_dbg_ring_read(uint8_t* out, uint32_t size) {
  if (!g_msg.base) return 0;
  uint32_t n = 0;
  if (g_msg.count >= IAV_MSG_SIZE) {
    for (const uint8_t* p = g_msg.wp; p <= g_msg.last && n < size; ++p) out[n++] = *p;
    for (const uint8_t* p = g_msg.base; p < g_msg.wp && n < size; ++p) out[n++] = *p;
  } else {
    for (uint32_t i = 0; i < g_msg.count && n < size; ++i) out[n++] = g_msg.base[i];
  }
  return n;
}

void dsp_show_default_cmds(void) {
  const uint8_t* area = iav_default_area();
  printk("--------------------------------------------------");
  const uint32_t n = iav_default_cmd_count();
  printk("Total %d commands in default command queue.", int(n));
  for (uint32_t i = 0; i < n && area; ++i)
    printk("%2d. cmd_code = 0x%x", int(i), unsigned(dspf_le_get(area + 8 + i * DSP_CMD_SIZE, 4)));
  printk("--------------------------------------------------");
}

int iavinfo_cmd(void* ctx, int argc, char** argv) {
  tsrsh_env* env = static_cast<tsrsh_env*>(ctx);
  const char* name = argc > 0 ? argv[0] : "iavinfo";
  if (argc < 2) {
    usage(env, name);
    return -1;
  }
  const char* op = argv[1];
  // Null when no further argument was given; the branches below have to allow for that.
  const char* arg = argc > 2 ? argv[2] : nullptr;
  if (strcmp(op, "dsp_cmd") == 0 || strcmp(op, "idsp_cmd") == 0) {
    const int v = on_off(arg);
    if (v < 0) {
      usage(env, name);
      return -1;
    }
    // Only the two names tested above get here, so the first letter is enough to tell them apart.
    if (op[0] == 'd')
      iav_dsp_log_set(v);
    else
      iav_idsp_log_set(v);
    if (v) g_log_initial = 0;
    return 0;
  }
  if (strcmp(op, "def_cmd") == 0) {
    dsp_show_default_cmds();
    // The result is that of the extended queue's listing, so it is -1 when no default area is set
    // up.
    return iav_show_ext_default_cmds();
  }
  if (strcmp(op, "cmd") == 0) return op_cmd(argc, argv);
  if (strcmp(op, "iavdump") == 0) return op_iavdump(env, arg);
  if (strcmp(op, "iavmsg") == 0) {
    const int v = on_off(arg);
    return v < 0 ? -1 : iav_dbg_msg_on(v);
  }
  if (strcmp(op, "vdsp") == 0) return set_switch(&g_dbg.vdsp, arg);
  if (strcmp(op, "cmd_dbg") == 0) return set_switch(&g_dbg.cmd_dbg, arg);
  if (strcmp(op, "vdsp_test") == 0) return set_switch(&g_dbg.vdsp_test, arg);
  if (strcmp(op, "dsp_mrgn") == 0) return set_switch(&g_dbg.dsp_mrgn, arg);
  if (strcmp(op, "tcchk") == 0) {
    if (set_switch(&g_dbg.tcchk, arg) < 0) return -1;
    printk(g_dbg.tcchk ? "timecode check on" : "timecode check off");
    return 0;
  }
  if (strcmp(op, "brate") == 0) {
    if (arg && strcmp(arg, "on") == 0) {
      g_dbg.brate |= 1u;
      printk("bite rate monitor on");
    } else if (arg && strcmp(arg, "off") == 0) {
      g_dbg.brate = 0;
      printk("bite rate monitor off");
    } else if (arg && strcmp(arg, "view") == 0) {
      if (argc < 4) {
        printk("Please enter how many frames to calcute and show");
        return -1;
      }
      // Stored before bit 1 is set, so a reader that sees the bit finds the new frame count.
      g_dbg.brate_frames = static_cast<uint32_t>(strtoul(argv[3], nullptr, 0));
      g_dbg.brate |= 2u;
      printk("show bit rate every %d frames", int(g_dbg.brate_frames));
    } else if (arg && strcmp(arg, "show") == 0) {
      iav_brate_monitor_report();
    } else if (arg && strcmp(arg, "reset") == 0) {
      iav_brate_monitor_reset();
    } else {
      usage(env, name);
      return -1;
    }
    return 0;
  }
  if (strcmp(op, "dspdump") == 0) {
    if (!arg) {
      printk("no path_name");
      return -1;
    }
    return iav_dsp_dump(arg);
  }
  static const struct {
    const char* op;
    uint8_t purpose;
  } kObjs[] = {{"vid_enc", 1}, {"vid_dec", 4}, {"aud_enc", 2}, {"aud_dec", 5},
               {"pic_enc", 3}, {"pic_dec", 6}, {"raw_enc", 11}};
  // The object ops differ only in the purpose number, so one table serves them, and the result of
  // iavobj_dump becomes the command's result.
  for (const auto& o : kObjs)
    if (strcmp(op, o.op) == 0) return iavobj_dump(o.purpose);
  if (strcmp(op, "dsp_info") == 0) {
    dsp_show_init_info();
    return 0;
  }
  if (strcmp(op, "dsp_ver") == 0) {
    DSP_UCODE_VERSION v;
    return dsp_get_ucode_version(&v);
  }
  if (strcmp(op, "dsp_msg") == 0) {
    iav_show_dsp_msg();
    return 0;
  }
  if (strcmp(op, "vid_proc") == 0) {
    iav_show_vid_proc();
    return 0;
  }
  if (strcmp(op, "vout0_info") == 0) return iav_vout_dump(0);
  if (strcmp(op, "vout1_info") == 0) return iav_vout_dump(1);
  if (strcmp(op, "dsp_binary_data") == 0) {
    dsp_show_default_binary();
    return 0;
  }
  // Reached only when no op matched.
  usage(env, name);
  return -1;
}
