// The shell's log commands: dmesg (newest kernel-log pieces or DSP log
// records), mesg (the two log outputs) and dsputil (DSP log files: record,
// read back, version of a DSP image, the DSP's debug level).
#include <string.h>

#include "src/base/dsp_log.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_file.h"

namespace {

shell_dsp_debug_fn g_dsp_debug = nullptr;  // the IAV layer's, once handed over

constexpr uint32_t kRec = DSP_LOG_RECORD_SIZE;
constexpr uint32_t kTextSize = 1024;

uint32_t seq_of(const uint8_t* rec) {
  return uint32_t(rec[0]) | uint32_t(rec[1]) << 8 | uint32_t(rec[2]) << 16 | uint32_t(rec[3]) << 24;
}

// Formats one DSP record into a 1 KiB block of pool 1 and writes it; false
// when no block could be had ("out of memory").
bool print_record(tsrsh_env* env, const void* rec, const void* code, const void* mdxf, const void* memd,
                  bool add_newline) {
  char* text = static_cast<char*>(shell_malloc(kTextSize));
  if (!text) {
    shell_printf(env, "out of memory\n");
    return false;
  }
  const int n = printk_format_dsp_lmsg(text, kTextSize, rec, code, mdxf, memd);
  if (n > 0) {
    shell_write(env, text, n);
    if (add_newline && text[n - 1] != '\n') shell_write(env, "\n", 1);
  }
  shell_free(text);
  return true;
}

// ---- dmesg ---------------------------------------------------------------------------------

void dmesg_usage(tsrsh_env* env, const char* name) {
  shell_printf(env, "usage: %s [rtos|dsp|dsp_debug] -[num lines]\n", name);
}

void dmesg_rtos(tsrsh_env* env, int n) {
  const char* w[4] = {};
  if (printk_get_lines(n, w) <= 0) return;
  if (w[0] <= w[1]) {
    shell_write(env, w[0], static_cast<int>(w[1] - w[0]));
  } else {
    shell_write(env, w[0], static_cast<int>(w[3] - w[0]));
    shell_write(env, w[2], static_cast<int>(w[1] - w[2]));
  }
}

// Records from first to last, 32 bytes apart, wrapping at the ring's end.
void dmesg_dsp_run(tsrsh_env* env, const void* const* w, const uint8_t* from, const uint8_t* to) {
  const uint8_t* ring = static_cast<const uint8_t*>(w[2]);
  const uint8_t* end = static_cast<const uint8_t*>(w[3]) + kRec;
  for (const uint8_t* p = from;;) {
    if (!print_record(env, p, w[4], w[5], w[6], true)) {
      // A record without memory is skipped.
    }
    if (p == to) break;
    p += kRec;
    if (p >= end) p = ring;
  }
}

void dmesg_dsp(tsrsh_env* env, int n, bool all) {
  const void* w[7] = {};
  const int got = printk_get_dsp_lmsg(all ? static_cast<int>(DSP_LOG_RECORDS) : n, w);
  if (got <= 0) return;
  if (all)
    dmesg_dsp_run(env, w, static_cast<const uint8_t*>(w[2]), static_cast<const uint8_t*>(w[3]));
  else
    dmesg_dsp_run(env, w, static_cast<const uint8_t*>(w[0]), static_cast<const uint8_t*>(w[1]));
}

// ---- dsputil ---------------------------------------------------------------------------------

shell_file* g_log_file;

void log_writer(void* arg, const void* record, uint32_t size) {
  shell_fwrite(static_cast<shell_file*>(arg), record, static_cast<int>(size));
}

int open_r(tsrsh_env* env, const char* path, shell_file** f) {
  *f = shell_fopen(path, "r");
  if (!*f) {
    shell_printf(env, "ff_fopen %s failed!\n", path);
    return -1;
  }
  return 0;
}

// First and last record and the count of a DSP log file.
struct log_range {
  uint8_t first[kRec];
  uint8_t last[kRec];
  uint32_t count;
  bool have_first, have_last;
};

void read_range(shell_file* f, uint32_t size, log_range* r) {
  memset(r, 0, sizeof *r);
  r->count = size / kRec;
  r->have_first = shell_fread(f, r->first, kRec) == static_cast<int>(kRec);
  if (!r->have_first) return;
  memcpy(r->last, r->first, kRec);
  r->have_last = r->count >= 1;
  uint8_t rec[kRec];
  for (uint32_t i = 1; i < r->count; ++i) {
    if (shell_fread(f, rec, kRec) != static_cast<int>(kRec)) {
      r->have_last = false;
      break;
    }
    memcpy(r->last, rec, kRec);
  }
}

int du_openlog(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "usage: %s [filename]\n", argv[0]);
    return -1;
  }
  shell_file* f = shell_fopen(argv[1], "w");
  if (!f) {
    shell_printf(env, "ff_fopen %s failed!\n", argv[1]);
    return -1;
  }
  if (dsp_log_set_consumer(log_writer, f) < 0) {
    shell_fclose(f);
    return -1;
  }
  g_log_file = f;
  return 0;
}

int du_closelog(tsrsh_env* env, int argc, char** argv) {
  if (argc != 1) {
    shell_printf(env, "usage: %s\n", argv[0]);
    return -1;
  }
  void* arg = nullptr;
  const int r = dsp_log_drain(log_writer, &arg);
  if (r < 0) return -1;
  shell_fclose(static_cast<shell_file*>(arg));
  g_log_file = nullptr;
  return r;
}

int du_stat(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "usage: %s [filename]\n", argv[0]);
    return -1;
  }
  log_range r{};
  uint32_t size = 0;
  shell_file* f = nullptr;
  if (open_r(env, argv[1], &f) == 0) {
    if (shell_fstat(argv[1], &size) < 0) size = 0;
    read_range(f, size, &r);
    shell_fclose(f);
  }
  shell_printf(env, "Total sequence number: %d\nFirst sequence number: %d\nLast sequence number : %d\n", int(r.count),
               r.have_first ? int(seq_of(r.first)) : 0, r.have_last ? int(seq_of(r.last)) : 0);
  return 0;
}

// Reads an image file whole to its base; 0, or the failing step.
int load_file(const char* path, void* base) {
  uint32_t size = 0;
  if (shell_fstat(path, &size) < 0) return -1;
  shell_file* f = shell_fopen(path, "r");
  if (!f) return -2;
  const int n = shell_fread(f, base, static_cast<int>(size));
  shell_fclose(f);
  return n == static_cast<int>(size) ? 0 : -3;
}

// The DSP images the formatter needs: ignored when the microcode is loaded;
// otherwise loaded to the bases the DSP log formatter uses. Without bases
// (no microcode loader has set them) there is no place to load them, and a
// given file is refused.
int load_images(tsrsh_env* env, char** files, int nfiles) {
  const void* code = nullptr;
  const void* mdxf = nullptr;
  const void* memd = nullptr;
  dsp_log_get_bases(&code, &mdxf, &memd);
  if (code && mdxf) return 0;
  const void* base[3] = {code, mdxf, memd == mdxf ? nullptr : memd};
  for (int i = 0; i < nfiles && i < 3; ++i) {
    if (i == 2 && memd == mdxf) continue;
    const int r = base[i] ? load_file(files[i], const_cast<void*>(base[i])) : -1;
    if (r < 0) {
      shell_printf(env, "dsputil_load_file %s failed!\n\n", files[i]);
      return -1;
    }
  }
  return 0;
}

// Prints count records of the file from sequence start on.
int print_from(tsrsh_env* env, const char* path, uint32_t start, uint32_t count) {
  shell_file* f = nullptr;
  if (open_r(env, path, &f) < 0) return -1;
  uint8_t rec[kRec];
  if (shell_fread(f, rec, kRec) != static_cast<int>(kRec)) {
    shell_fclose(f);
    return -2;
  }
  const uint32_t first = seq_of(rec);
  if (start < first) {
    shell_printf(env, "The start sequence is less then the first sequence in file!\n");
    shell_fclose(f);
    return 0;
  }
  const void* code = nullptr;
  const void* mdxf = nullptr;
  const void* memd = nullptr;
  dsp_log_get_bases(&code, &mdxf, &memd);
  // Skip to the start record (the first is already read).
  bool ok = true;
  for (uint32_t i = 0; i < start - first && ok; ++i) ok = shell_fread(f, rec, kRec) == static_cast<int>(kRec);
  for (uint32_t i = 0; i < count && ok; ++i) {
    if (!print_record(env, rec, code, mdxf, memd, false)) break;
    if (i + 1 < count) ok = shell_fread(f, rec, kRec) == static_cast<int>(kRec);
  }
  shell_fclose(f);
  return 0;
}

int du_display(tsrsh_env* env, int argc, char** argv) {
  if (argc != 4 && argc != 6 && argc != 7) {
    shell_printf(env, "usage: %s [filename] [start sequence] [number of sequence] [codefile] [memdfile]\n", argv[0]);
    return -1;
  }
  uint32_t start = 0, count = 0;
  shell_strtoul(argv[2], &start);
  shell_strtoul(argv[3], &count);
  if (load_images(env, argv + 4, argc - 4) < 0) {
    shell_printf(env, "usage: %s [filename] [start sequence] [number of sequence] [codefile] [memdfile]\n", argv[0]);
    return -1;
  }
  const int r = print_from(env, argv[1], start, count);
  return r == -1 ? -1 : 0;
}

int du_disp_all(tsrsh_env* env, int argc, char** argv) {
  if (argc != 3 && argc != 6) {
    shell_printf(env, "usage: %s [filename] [codefile] [memdfile]\n", argv[0]);
    return -1;
  }
  if (load_images(env, argv + 2, argc - 2) < 0) {
    shell_printf(env, "usage: %s [filename] [codefile] [memdfile]\n", argv[0]);
    return -1;
  }
  shell_file* f = nullptr;
  if (open_r(env, argv[1], &f) < 0) return 0;
  uint32_t size = 0;
  log_range r{};
  if (shell_fstat(argv[1], &size) == 0) read_range(f, size, &r);
  shell_fclose(f);
  if (r.have_first && r.have_last) print_from(env, argv[1], seq_of(r.first), r.count);
  return 0;
}

int du_ver(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "usage: %s [filename]\n", argv[0]);
    return -1;
  }
  shell_file* f = nullptr;
  if (open_r(env, argv[1], &f) < 0) return -1;
  uint8_t head[40];
  const int n = shell_fread(f, head, sizeof head);
  shell_fclose(f);
  if (n < 40) return n < 0 ? n : -1;
  const uint32_t ver = seq_of(head + 32);
  const uint32_t date = seq_of(head + 36);
  shell_printf(env, "version:%d.%d\r\n", int(ver >> 16), int(ver & 0xffffu));
  shell_printf(env, "date   :%d/%d/%d\r\n", int(date >> 16), int((date >> 8) & 0xffu), int(date & 0xffu));
  return 4;
}

void set_debug_usage(tsrsh_env* env, const char* name) {
  shell_printf(env, "Usage: %s <module> <debug level>\n", name);
  shell_printf(env,
               "\twhere <module> is\n\t\t0:ALL, 1:ENCODER, 2:DECODER, 3:IDSP, 4:VOUT, 5:API\n\tand <debug level> "
               "is\n\t\t0: OFF, 1: NORMAL, 2: VERBOSE, 3: DEBUG\n");
}

// Equal ignoring the case of ASCII letters.
bool same_text(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (!x) return true;
  }
}

// A number below limit, or one of the names (any case); -1 otherwise.
int pick(const char* s, const char* const* names, int limit) {
  uint32_t v = 0;
  if (s[0] >= '0' && s[0] <= '9') {
    shell_strtoul(s, &v);
    return v < static_cast<uint32_t>(limit) ? static_cast<int>(v) : -1;
  }
  for (int i = 0; i < limit; ++i)
    if (same_text(s, names[i])) return i;
  return -1;
}

int du_set_debug(tsrsh_env* env, int argc, char** argv) {
  static const char* const kModules[] = {"all", "encoder", "decoder", "idsp", "vout", "api"};
  static const char* const kLevels[] = {"off", "normal", "verbose", "debug"};
  if (argc != 3) {
    set_debug_usage(env, argv[0]);
    return -1;
  }
  const int module = pick(argv[1], kModules, 6);
  if (module < 0) {
    set_debug_usage(env, argv[0]);
    return -2;
  }
  const int level = pick(argv[2], kLevels, 4);
  if (level < 0) {
    set_debug_usage(env, argv[0]);
    return -3;
  }
  if (g_dsp_debug == nullptr) return -1;
  return g_dsp_debug(static_cast<uint8_t>(module), static_cast<uint8_t>(level));
}

struct dsputil_op {
  const char* name;
  int (*fn)(tsrsh_env*, int, char**);
};

const dsputil_op kOps[] = {
    {"openlog", du_openlog},   {"closelog", du_closelog}, {"stat", du_stat},           {"display", du_display},
    {"disp_all", du_disp_all}, {"ver", du_ver},           {"set_debug", du_set_debug}, {nullptr, nullptr},
};

void list_ops(tsrsh_env* env) {
  shell_printf(env, "valid commands are:\n");
  for (const dsputil_op* o = kOps; o->name; ++o) shell_printf(env, "\t%s\n", o->name);
}

}  // namespace

TSRSH_CMD(dmesg) {
  if (argc != 3 || (strcmp(argv[1], "rtos") != 0 && strcmp(argv[1], "dsp") != 0 && strcmp(argv[1], "dsp_debug") != 0)) {
    dmesg_usage(env, argv[0]);
    return -1;
  }
  if (argv[2][0] != '-') {
    dmesg_usage(env, argv[0]);
    return -2;
  }
  uint32_t n = 0;
  shell_strtoul(argv[2] + 1, &n);
  if (strcmp(argv[1], "rtos") == 0)
    dmesg_rtos(env, static_cast<int>(n));
  else
    dmesg_dsp(env, static_cast<int>(n), strcmp(argv[1], "dsp_debug") == 0);
  return 0;
}

TSRSH_CMD(mesg) {
  if (argc == 3) {
    const bool on = strcmp(argv[2], "on") == 0;
    if (!on && strcmp(argv[2], "off") != 0) {
      shell_printf(env, "usage: %s [rtos|dsp] [on|off]\n", argv[0]);
      return -3;
    }
    if (strcmp(argv[1], "rtos") == 0) {
      if (on)
        rtos_mesg_enable();
      else
        rtos_mesg_disable();
    } else if (strcmp(argv[1], "dsp") == 0) {
      if (on)
        dsp_mesg_enable();
      else
        dsp_mesg_disable();
    } else {
      shell_printf(env, "usage: %s [rtos|dsp] [on|off]\n", argv[0]);
      return -2;
    }
  } else if (argc != 1) {
    shell_printf(env, "usage: %s [rtos|dsp] [on|off]\n", argv[0]);
    return -1;
  }
  uint32_t rtos = 0, dsp = 0;
  mesg_get_state(&rtos, &dsp);
  shell_printf(env, "rtos mesg %s\n", rtos ? "enabled" : "disabled");
  shell_printf(env, "dsp mesg %s\n", dsp ? "enabled" : "disabled");
  return 0;
}

void shell_set_dsp_debug(shell_dsp_debug_fn fn) { g_dsp_debug = fn; }

TSRSH_CMD(dsputil) {
  if (argc < 2) {
    list_ops(env);
    return -1;
  }
  for (const dsputil_op* o = kOps; o->name; ++o)
    if (strcmp(o->name, argv[1]) == 0) return o->fn(env, argc - 1, argv + 1);
  list_ops(env);
  return -2;
}
