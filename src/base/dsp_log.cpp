// The DSP's log ring: reading new records, formatting them, the consumer and
// the dmesg window.
#include "src/base/dsp_log.h"

#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/log_state.h"
#include "src/base/byteorder.h"

namespace {

const char* const k_source_name[3] = {"code", "mdxf", "memd"};
const uint32_t k_source_origin[3] = {DSP_LOG_CODE_ORIGIN, DSP_LOG_MDXF_ORIGIN, DSP_LOG_MEMD_ORIGIN};

// The daemon's line for one DSP record (static: the daemon is its only user).
char g_dsp_line[PRINTK_LINE_MAX];

// A piece of text the DSP pointed at, bounded by the end of DRAM.
struct dsp_text {
  const char* p;
  uint32_t len;
};

// Output buffer with the length written so far; never overruns.
struct out_buf {
  char* buf;
  uint32_t size;
  uint32_t len;
};

// Translates a DSP address of image `src` into DRAM text; false when the
// base is not set or the address falls outside DRAM.
bool translate(const void* base, unsigned src, uint32_t addr, dsp_text* t);
// Appends n bytes (cut to the room left).
void put(out_buf* o, const char* s, uint32_t n);
// Formats the record's text with its arguments into o.
void format_text(out_buf* o, const dsp_text* fmt, const uint32_t args[5], const void* base, unsigned src);
// Formats one conversion (spec = "%..." of length speclen, conversion conv).
void format_one(out_buf* o, const char* spec, uint32_t speclen, char conv, uint32_t arg, const void* base,
                unsigned src);

bool translate(const void* base, unsigned src, uint32_t addr, dsp_text* t) {
  const uint32_t base_bus = base ? dram_bus(base) : 0u;
  if (base_bus == 0) return false;
  const uint32_t bus = base_bus + addr - k_source_origin[src];
  if (bus < DRAM_BASE || bus - DRAM_BASE >= DRAM_SIZE) return false;
  const char* p = static_cast<const char*>(dram_ptr(bus));
  if (!p) return false;
  const uint32_t room = DRAM_SIZE - (bus - DRAM_BASE);
  const uint32_t limit = room < PRINTK_LINE_MAX ? room : PRINTK_LINE_MAX;
  const void* nul = memchr(p, 0, limit);
  t->p = p;
  t->len = nul ? static_cast<uint32_t>(static_cast<const char*>(nul) - p) : limit;
  return true;
}

void put(out_buf* o, const char* s, uint32_t n) {
  const uint32_t room = o->size - 1 - o->len;
  if (n > room) n = room;
  memcpy(o->buf + o->len, s, n);
  o->len += n;
  o->buf[o->len] = '\0';
}

void format_one(out_buf* o, const char* spec, uint32_t speclen, char conv, uint32_t arg, const void* base,
                unsigned src) {
  // spec holds '%', flags, width and precision only (length modifiers
  // dropped: the DSP's words are 32 bits).
  char f[24];
  char tmp[64];
  memcpy(f, spec, speclen);
  int n = 0;
  if (conv == 's') {
    dsp_text t = {"(null)", 6};
    if (arg != 0 && !translate(base, src, arg, &t)) t = {"???", 3};
    // Bound the string by an explicit precision (the smaller of the given
    // one and the text's length), and cut the result to the room left.
    const char* dot = static_cast<const char*>(memchr(f, '.', speclen));
    uint32_t prec = t.len;
    uint32_t flen = speclen;
    if (dot) {
      uint32_t given = 0;
      for (const char* d = dot + 1; d < f + speclen; ++d) given = given * 10 + static_cast<uint32_t>(*d - '0');
      if (given < prec) prec = given;
      flen = static_cast<uint32_t>(dot - f);
    }
    memcpy(f + flen, ".*s", 4);
    char* dst = o->buf + o->len;
    const uint32_t room = o->size - o->len;
    n = snprintf(dst, room, f, static_cast<int>(prec), t.p);
    if (n > 0) o->len += (static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room - 1);
    return;
  }
  f[speclen] = conv == 'p' ? 'x' : conv;
  f[speclen + 1] = '\0';
  if (conv == 'd' || conv == 'i' || conv == 'c') {
    n = snprintf(tmp, sizeof tmp, f, static_cast<int>(arg));
  } else {
    n = snprintf(tmp, sizeof tmp, f, static_cast<unsigned>(arg));
  }
  if (n > 0) put(o, tmp, static_cast<uint32_t>(n) < sizeof tmp ? static_cast<uint32_t>(n) : sizeof tmp - 1);
}

void format_text(out_buf* o, const dsp_text* fmt, const uint32_t args[5], const void* base, unsigned src) {
  const char* s = fmt->p;
  const char* end = fmt->p + fmt->len;
  unsigned argi = 0;
  while (s < end && o->len + 1 < o->size) {
    if (*s != '%') {
      const char* pct = static_cast<const char*>(memchr(s, '%', static_cast<size_t>(end - s)));
      const char* stop = pct ? pct : end;
      put(o, s, static_cast<uint32_t>(stop - s));
      s = stop;
      continue;
    }
    // Parse %[flags][width][.precision][length]conversion, keeping the
    // first three (at most 3 digits each) in spec.
    const char* start = s++;
    char spec[24];
    uint32_t speclen = 0;
    spec[speclen++] = '%';
    while (s < end && *s && strchr("-+ #0", *s) && speclen < 8) spec[speclen++] = *s++;
    unsigned digits = 0;
    while (s < end && *s >= '0' && *s <= '9' && digits < 3) spec[speclen++] = *s++, ++digits;
    if (s < end && *s == '.') {
      spec[speclen++] = *s++;
      digits = 0;
      while (s < end && *s >= '0' && *s <= '9' && digits < 3) spec[speclen++] = *s++, ++digits;
    }
    while (s < end && *s && strchr("hlLqjzt", *s)) ++s;
    const char conv = s < end ? *s : '\0';
    if (conv == '%') {
      put(o, "%", 1);
      ++s;
    } else if (conv && strchr("diouxXcsp", conv) && argi < 5) {
      format_one(o, spec, speclen, conv, args[argi++], base, src);
      ++s;
    } else {
      // Unknown or unsafe conversion, or no argument left: the text as is.
      if (s < end) ++s;
      put(o, start, static_cast<uint32_t>(s - start));
    }
  }
}

}  // namespace

const uint8_t* dsp_log_record(uint32_t index) {
  const uint32_t bus = DSP_LOG_BUS_BASE + (index % DSP_LOG_RECORDS) * DSP_LOG_RECORD_SIZE;
  // The DSP writes behind the data cache: clean and invalidate the line
  // (MCR p15, 0, Rd, c7, c14, 1) before reading it.
  cp15_write(7, 0, 14, 1, bus);
  return static_cast<const uint8_t*>(dram_ptr(bus));
}

uint32_t dsp_log_seq(const uint8_t* rec) { return load_le32(rec + dsp_lmsg::seq_off); }

int printk_format_dsp_lmsg(char* buffer, uint32_t size, const void* record, const void* code_base,
                           const void* mdxf_base, const void* memd_base) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  if (!record) return 0;
  const uint8_t* rec = static_cast<const uint8_t*>(record);
  const uint32_t fmt_addr = load_le32(rec + dsp_lmsg::format_off);
  if (fmt_addr == 0) return 0;
  const unsigned src = rec[dsp_lmsg::source_off] < 2 ? rec[dsp_lmsg::source_off] : 2u;
  const void* bases[3] = {code_base, mdxf_base, memd_base};
  out_buf o = {buffer, size, 0};
  char head[48];
  const int seq = static_cast<int>(load_le32(rec));
  const int h = rec[5] ? snprintf(head, sizeof head, "[%s:th%d:%d] ", k_source_name[src], rec[5] - 1, seq)
                       : snprintf(head, sizeof head, "[%s::%d] ", k_source_name[src], seq);
  if (h > 0) put(&o, head, static_cast<uint32_t>(h));
  dsp_text fmt;
  if (!translate(bases[src], src, fmt_addr, &fmt)) {
    put(&o, "???", 3);
    return static_cast<int>(o.len);
  }
  uint32_t args[5];
  for (unsigned k = 0; k < 5; ++k) args[k] = load_le32(rec + 12 + 4 * k);
  format_text(&o, &fmt, args, bases[src], src);
  return static_cast<int>(o.len);
}

void dsp_log_set_bases(const void* code, const void* mdxf, const void* memd) {
  const unsigned how = printk_lock();
  g_print.bases[0] = code;
  g_print.bases[1] = mdxf;
  g_print.bases[2] = memd;
  printk_unlock(how);
}

void dsp_log_get_bases(const void** code, const void** mdxf, const void** memd) {
  const unsigned how = printk_lock();
  if (code) *code = g_print.bases[0];
  if (mdxf) *mdxf = g_print.bases[1];
  if (memd) *memd = g_print.bases[2];
  printk_unlock(how);
}

int printk_get_dsp_lmsg(int n, const void* out[7]) {
  if (!g_print.started || !out) return -1;
  const unsigned how = printk_lock();
  const uint32_t idx = g_print.dsp_read_index;
  out[1] = dram_ptr(DSP_LOG_BUS_BASE + idx * DSP_LOG_RECORD_SIZE);
  out[2] = dram_ptr(DSP_LOG_BUS_BASE);
  out[3] = dram_ptr(DSP_LOG_BUS_BASE + (DSP_LOG_RECORDS - 1) * DSP_LOG_RECORD_SIZE);
  out[4] = g_print.bases[0];
  out[5] = g_print.bases[1];
  out[6] = g_print.bases[2];
  printk_unlock(how);
  if (n <= 0) {
    out[0] = out[1];
    return 0;
  }
  if (static_cast<uint32_t>(n) > DSP_LOG_RECORDS) n = static_cast<int>(DSP_LOG_RECORDS);
  const uint32_t first = (idx + DSP_LOG_RECORDS - (static_cast<uint32_t>(n) - 1)) % DSP_LOG_RECORDS;
  out[0] = dram_ptr(DSP_LOG_BUS_BASE + first * DSP_LOG_RECORD_SIZE);
  return n;
}

int dsp_log_set_consumer(dsp_log_consumer fn, void* arg) {
  const unsigned how = printk_lock();
  int r = -1;
  if (!g_print.consumer && fn) {
    g_print.consumer = fn;
    g_print.consumer_arg = arg;
    r = 0;
  }
  printk_unlock(how);
  return r;
}

int dsp_log_drain(dsp_log_consumer fn, void** arg) {
  const unsigned how = printk_lock();
  const bool had = g_print.consumer != nullptr;
  void* a = g_print.consumer_arg;
  g_print.consumer = nullptr;
  g_print.consumer_arg = nullptr;
  const uint32_t idx = g_print.dsp_read_index;
  uint32_t next = g_print.dsp_next_seq;
  printk_unlock(how);
  if (!had) return -1;
  if (arg) *arg = a;
  if (!fn) return 0;
  for (uint32_t k = 0; k < DSP_LOG_RECORDS; ++k) {
    const uint8_t* rec = dsp_log_record(idx + k);
    if (!rec || dsp_log_seq(rec) < next) break;
    next = dsp_log_seq(rec) + 1;
    fn(a, rec, DSP_LOG_RECORD_SIZE);
  }
  return 0;
}

void dsp_log_poll() {
  // At most one lap of the ring per pass, whatever the sequence numbers say.
  for (uint32_t k = 0; k < DSP_LOG_RECORDS; ++k) {
    const uint8_t* rec = dsp_log_record(g_print.dsp_read_index);
    if (!rec) return;
    const uint32_t seq = dsp_log_seq(rec);
    if (seq < g_print.dsp_next_seq) return;
    uint32_t rtos = 0, dsp = 0;
    mesg_get_state(&rtos, &dsp);
    if (dsp) {
      const void* b[3];
      dsp_log_get_bases(&b[0], &b[1], &b[2]);
      // Room for CR LF after the text.
      int n = printk_format_dsp_lmsg(g_dsp_line, sizeof g_dsp_line - 2, rec, b[0], b[1], b[2]);
      if (n > 0) {
        // One line end, also when the DSP's text ends in LF already; the
        // daemon sends it with the text after this pass.
        if (g_dsp_line[n - 1] == '\n') --n;
        g_dsp_line[n++] = '\r';
        g_dsp_line[n++] = '\n';
        const unsigned how = printk_lock();
        print_queue_piece(g_dsp_line, static_cast<uint32_t>(n), false);
        printk_unlock(how);
      }
    }
    unsigned how = printk_lock();
    const dsp_log_consumer fn = g_print.consumer;
    void* arg = g_print.consumer_arg;
    printk_unlock(how);
    if (fn) fn(arg, rec, DSP_LOG_RECORD_SIZE);
    how = printk_lock();
    g_print.dsp_next_seq = seq + 1;
    g_print.dsp_read_index = (g_print.dsp_read_index + 1) % DSP_LOG_RECORDS;
    printk_unlock(how);
  }
}
