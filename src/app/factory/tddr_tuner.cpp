// The DRAM tuner's command, options, parameter sets, import file and
// result file (see tddr.h).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/app/factory/tddr.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/drivers/hal_call.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/fio/storage_dev.h"

namespace {

// Runs DRAM settings through a diagnostic from a shell command and records pass or fail for each
// set in a text file. tddr_cmd clears one static state and passes it down; tddr_tuner parses the
// options into it, takes the set and loop number from the head of the result file, and
// process_params turns that set into register values. The result line is written as "fail" before
// the registers are programmed and rewritten after the diagnostic. Unless the last set is done,
// the chip is then reset, and the head of the result file carries the position over to the next
// start.
constexpr uint32_t kMessageMax = 1024;
// A letter followed by ":" takes an argument, as in getopt; p and z take none and can share a word
// with other letters.
constexpr const char* kOptions = "a:b:c:d:e:f:g:h:r:i:l:L:m:s:o:t:pz";
// This line and the next one are placeholders for the head of the result file. Their lengths (20
// and 22 characters) must match what output_result_1st prints, because it overwrites them in place
// and process_seq_no reads back exactly that many bytes.
constexpr const char* kSeqLine = "seq_no = 0x00000000\n";
constexpr const char* kLoopLine = "cur_loop = 0x00000000\n";
constexpr uint32_t kDefaultEncSec = 10;
// The wait for the drives makes at most 20000 / 50 = 400 polls, then the tuner goes on anyway.
constexpr uint32_t kDrivesWaitMs = 20000, kDrivesPollMs = 50;

// Item indexes.
enum { kA = 0, kB, kC, kD, kE, kF, kG, kH };
// Radix of each item in a full range, and the step of its values.
constexpr uint32_t kRadix[TDDR_ITEMS] = {6, 8, 2, 2, 4, 5, 11, 5};
// Largest value tddr_apply_items accepts for each item, a to h. For f, g and h it is also the top
// of the full range: (5 - 1) * 0x10 = 0x40 and (11 - 1) * 0x10 = 0xa0.
constexpr uint32_t kLimit[TDDR_ITEMS] = {7, 7, 1, 1, 3, 0x40, 0xa0, 0x40};

// Pad termination and mode register 1 fields.
constexpr uint32_t kDdsShift = 2, kDdsMask = 7u << 2, kTermOff = 1u, kTermValShift = 5, kTermValMask = 7u << 5;
// Mode register 1 keeps the two ODT bits apart, at bits 6 and 2, so they are gathered by odt_code
// and spread again by tddr_apply_items.
constexpr uint32_t kDramDds = 1u << 1, kOdtHigh = 1u << 6, kOdtLow = 1u << 2;

// A sink in st->out takes the text as it is; otherwise it goes to the shell in blue. With neither
// a sink nor an env the text is dropped.
void write_text(tddr_state_t* st, const char* text) {
  if (st->out != nullptr) {
    st->out(st->env, text);
    return;
  }
  // The colour ends before the text's line ends, so that a line begins
  // with what is written on it (the prompt, the next text).
  const size_t n = strlen(text);
  size_t body = n;
  while (body > 0 && (text[body - 1] == '\n' || text[body - 1] == '\r')) --body;
  if (st->env != nullptr)
    shell_printf(static_cast<tsrsh_env*>(st->env), "\033[0;34m%.*s\033[0m%s", static_cast<int>(body), text,
                 text + body);
}

// The buffer holds 80 characters, the newline and the terminator, hence 82 bytes.
void line80(tddr_state_t* st, char c) {
  char l[82];
  memset(l, c, 80);
  l[80] = '\n';
  l[81] = 0;
  write_text(st, l);
}

const char* const kUsage[] = {
    "Usage: %s [options]\n",
    "-a [0~7]: tune on pad_term[4:2], dds\n",
    "-b [0~7]: tune on pad_term[7:5], termination\n",
    "-c [on|off]: tune on pad_term[0], termination on|off\n",
    "-d [100|60]: tune on dram_odt[1], dds 100|60%\n",
    "-e [dis|150|75|50]: tune on dram_odt[6][2], odt\n",
    "-f [0x00|0x10|0x20|0x30|0x40]: tune on DDL0\\1 [7:0]\n",
    "-g [0x00 ~ 0xA0]: tune on DDL0\\1 [15:8]\n",
    "-h [0x00|0x10|0x20|0x30|0x40]: tune on DDL0\\1 [23:16]\n",
    "-r [a|b|c|d|e|f|g|h]: full range tune on item a|b|c|d|e|f|g|h\n",
    "-l [cnt]: counts of diags run with reboot\n",
    "-L [cnt]: counts of diags run without reboot\n",
    "-t [time_sec]: encode/decode time of every test\n",
    "-i [file]: input parameters file\n",
    "-o [file]: output result file\n",
    "-m [delete|format|keep]: delete|format|keep video clips\n",
    "-s [val] set bistream resolution-p :dump tuning range for \"-r\" flag\n",
    "-z: use current settings to run diag\n",
    "Ex1: t ddr tuner -a 4 -b 2 -l 2 -t 20 -m format -o l:\\result.txt\n",
    "Ex2: t ddr tuner -r ae -m delete\n",
    "Ex3: t ddr tuner -r fgh -l 2 -m delete\n",
    "Ex4: t ddr tuner -i l:\\import.txt\n",
};

// Joins the lines into one buffer so that the help goes out in a single write. A line that does
// not fit ends the loop; snprintf has then left its terminated beginning in the buffer.
void usage(tddr_state_t* st, const char* name) {
  char text[kMessageMax];
  size_t n = 0;
  for (const char* l : kUsage) {
    const int w = snprintf(text + n, sizeof text - n, l, name);
    if (w < 0 || static_cast<size_t>(w) >= sizeof text - n) break;
    n += static_cast<size_t>(w);
  }
  write_text(st, text);
}

// Accepts the whole word or nothing: "20" and "0x14" both give 20, while "20s" and an empty word
// fail. Base 0 also means that a leading zero selects octal, so "010" is 8. On failure *v is left
// alone.
bool number(const char* s, uint32_t* v) {
  if (s == nullptr || *s == 0) return false;
  char* end = nullptr;
  const unsigned long x = strtoul(s, &end, 0);
  if (end == s || *end != 0) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

// src into dst, cut to its size.
void copy(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  size_t n = 0;
  for (; src != nullptr && src[n] != 0 && n + 1 < size; ++n) dst[n] = src[n];
  dst[n] = 0;
}

// The first attached drive's letter ('A' when none reports attached).
char first_drive() {
  scardmgr_slot_info list[26];
  const int n = scardmgr_get_slot_list(list, 26);
  for (int i = 0; i < n; ++i)
    if (scardmgr_is_attached(list[i].slot) == 1) return list[i].drive;
  return 'A';
}

// A path without a drive gets the first attached drive's root.
void with_drive(char* path, size_t size) {
  if (path[0] != 0 && path[1] == ':') return;
  char tmp[96];
  copy(tmp, sizeof tmp, path);
  // The prefix needs three bytes and the copy below at least one more for the terminator; a
  // smaller size would also make size - 3 wrap or be 0.
  if (size < 4) return;
  path[0] = first_drive();
  path[1] = ':';
  path[2] = '\\';
  copy(path + 3, size - 3, tmp);
}

// One option word's value for item n: its code, or false.
bool item_value(unsigned n, const char* arg, uint32_t* v) {
  switch (n) {
    case kC:
      if (strcmp(arg, "on") == 0)
        *v = 0;
      else if (strcmp(arg, "off") == 0)
        *v = 1;
      else
        return false;
      return true;
    case kD:
      if (strcmp(arg, "100") == 0)
        *v = 0;
      else if (strcmp(arg, "60") == 0)
        *v = 1;
      else
        return false;
      return true;
    // The code is the pair of ODT bits, high bit first, so its order is not that of the
    // resistances: 75 is 1 (low bit), 150 is 2 (high bit), 50 is 3 (both).
    case kE:
      if (strcmp(arg, "dis") == 0)
        *v = 0;
      else if (strcmp(arg, "150") == 0)
        *v = 2;
      else if (strcmp(arg, "75") == 0)
        *v = 1;
      else if (strcmp(arg, "50") == 0)
        *v = 3;
      else
        return false;
      return true;
    default:
      // Only a and b are range-checked here. A value such as 0x50 for f passes the parser and is
      // turned down later by tddr_apply_items, against kLimit.
      if (!number(arg, v)) return false;
      return !((n == kA || n == kB) && *v >= 8);
  }
}

// Packs bits 6 and 2 into a code from 0 to 3: 0x40 gives 2, 0x04 gives 1 and 0x44 gives 3. It is
// the inverse of the item e step in tddr_apply_items.
uint32_t odt_code(uint32_t mode1) { return ((mode1 & kOdtHigh) ? 2u : 0u) | ((mode1 & kOdtLow) ? 1u : 0u); }

// The registers' fields of a block (the parameter block, the result file's
// head and the dump), each a line of its own.
void print_pad(tddr_state_t* st, const char* lead, uint32_t pad) {
  // The lead is "#" in the parameter block, which turns the decoded fields into a comment for the
  // import parser, and empty in the dump.
  tddr_print(st, "%s(dds = %d, ", lead, static_cast<int>((pad & kDdsMask) >> kDdsShift));
  tddr_print(st, "term = %s, ", tddr_term_text(pad));
  tddr_print(st, "term_val = %d)\n", static_cast<int>((pad & kTermValMask) >> kTermValShift));
}
void print_mode1(tddr_state_t* st, const char* lead, uint32_t mode1) {
  tddr_print(st, "%s(dds = %s, ", lead, tddr_dds_text(mode1));
  tddr_print(st, "odt = %s)\n", tddr_odt_text(mode1));
}

// Reads the live registers. process_params starts from this copy, so fields that no option or
// import key names keep their present values.
tddr_regs_t current_regs() {
  return {reg_read32(TDDR_REG_DLL0), reg_read32(TDDR_REG_DLL1), reg_read32(TDDR_REG_DLL_CTRL_SEL),
          reg_read32(TDDR_REG_PAD_TERM), reg_read32(TDDR_REG_MODE1)};
}

// ---- the import file ---------------------------------------------------

char* trim(char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
  return s;
}

// One key of the current section: true when known.
bool import_key(tddr_state_t* st, const char* key, const char* value) {
  uint32_t v = 0;
  const char* const regs[5] = {"dll0", "dll1", "dll_ctrl_sel", "dram_pad_term", "dram_mode1"};
  for (unsigned r = 0; r < 5; ++r) {
    if (strcmp(key, regs[r]) != 0) continue;
    if (!number(value, &v)) return false;
    uint32_t* dst[5] = {&st->imp_regs.dll0, &st->imp_regs.dll1, &st->imp_regs.dll_ctrl_sel, &st->imp_regs.dram_pad_term,
                        &st->imp_regs.dram_mode1};
    *dst[r] = v;
    st->imp_regs_given[r] = 1;
    if (r < 2) st->item_flag[kF] = st->item_flag[kG] = st->item_flag[kH] = 1;
    return true;
  }
  if (strcmp(key, "loop_cnt") == 0 && number(value, &v)) {
    st->imp_loop = v;
    st->imp_loop_given = 1;
    return true;
  }
  if (strcmp(key, "enc_time_sec") == 0 && number(value, &v)) {
    st->imp_time = v;
    st->imp_time_given = 1;
    return true;
  }
  if (strcmp(key, "bits_res") == 0) {
    // "default" is stored as 0, and print_block turns 0 back into the word "default".
    if (strcmp(value, "default") == 0)
      v = 0;
    else if (!number(value, &v))
      return false;
    st->imp_res = v;
    st->imp_res_given = 1;
    return true;
  }
  if (strcmp(key, "video_clip") == 0) {
    if (strcmp(value, "delete") != 0 && strcmp(value, "format") != 0 && strcmp(value, "keep") != 0) return false;
    copy(st->imp_clip, sizeof st->imp_clip, value);
    st->imp_clip_given = 1;
    return true;
  }
  return false;
}

int process_seq_no(tddr_state_t* st);
int process_params(tddr_state_t* st);
int output_result_1st(tddr_state_t* st);
int import_file(tddr_state_t* st);

}  // namespace

extern "C" {

// Text beyond 1023 characters is cut by vsnprintf before it reaches write_text.
void tddr_print(tddr_state_t* st, const char* fmt, ...) {
  char text[kMessageMax];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  write_text(st, text);
}

const char* tddr_term_text(uint32_t pad_term) { return (pad_term & kTermOff) ? "off" : "on"; }
const char* tddr_dds_text(uint32_t mode1) { return (mode1 & kDramDds) ? "60%" : "100%"; }
const char* tddr_odt_text(uint32_t mode1) {
  static const char* const kOdt[4] = {"disable", "75 ohm", "150 ohm", "50 ohm"};
  const uint32_t code = odt_code(mode1);
  return code < 4 ? kOdt[code] : "err";
}
const char* tddr_dqs_text(uint32_t dqs) {
  switch (dqs & 0xfu) {
    case 0: return "auto";
    case 3: return "falling";
    case 7: return "rising";
    default: return "???";
  }
}

// An item outside the range counts as radix 1, so it drops out of the products and its digit is 0.
// Callers therefore need no special case for unswept items.
uint32_t tddr_radix(const tddr_state_t* st, unsigned n) { return n < TDDR_ITEMS && st->range_flag[n] ? kRadix[n] : 1u; }

// Number of sets in the full range, the product of the radices except when b and c are both swept.
// The termination value is not swept while the termination is off, so "off" adds one step instead
// of doubling: "bc" gives 8 + 1 = 9 sets, "abc" 6 * 9 = 54. Must stay in step with
// tddr_range_split.
uint32_t tddr_range_max(const tddr_state_t* st) {
  uint32_t m = 1;
  for (unsigned n = 0; n < TDDR_ITEMS; ++n) {
    if (n == kB || n == kC) continue;
    m *= tddr_radix(st, n);
  }
  if (st->range_flag[kB] && st->range_flag[kC]) return m * (tddr_radix(st, kB) + 1);
  return m * tddr_radix(st, kB) * tddr_radix(st, kC);
}

// Reads s as a mixed-radix number with h as the fastest digit, then g, f, e, d, b and a. For "fgh"
// (5 * 11 * 5 = 275 sets), s = 100 gives h = 100 % 5 = 0, g = 20 % 11 = 9, so 0x90, and f = 100 /
// 55 = 1, so 0x10. Since a campaign keeps just the set number across a reset, the same s must give
// the same values every time.
void tddr_range_split(const tddr_state_t* st, uint32_t s, uint32_t vals[TDDR_ITEMS], uint8_t named[TDDR_ITEMS]) {
  const uint32_t ra = tddr_radix(st, kA), rb = tddr_radix(st, kB), rd = tddr_radix(st, kD), re = tddr_radix(st, kE),
                 rf = tddr_radix(st, kF), rg = tddr_radix(st, kG), rh = tddr_radix(st, kH);
  const uint32_t fgh = rf * rg * rh;
  vals[kH] = (s % rh) * 0x10u;
  vals[kG] = ((s / rh) % rg) * 0x10u;
  vals[kF] = ((s / (rg * rh)) % rf) * 0x10u;
  vals[kE] = (s / fgh) % re;
  vals[kD] = (s / (fgh * re)) % rd;
  const uint32_t below_b = rd * re * fgh;
  // Number of sets with the termination on; the sets with it off follow them. For "bc" half is 8:
  // s = 0 to 7 sweeps b with the termination on, and s = 8 is the single set with it off.
  const uint32_t half = ra * rb * below_b;
  if (st->range_flag[kC] && s >= half) {
    vals[kC] = 1;
    vals[kB] = 0;
    // Item a has six steps that stand for the values 2 to 7, hence the + 2. With "ae", s = 5 gives
    // e = 5 % 4 = 1 and a = 5 / 4 + 2 = 3, through the other branch.
    vals[kA] = ((s - half) / below_b) % ra + 2;
  } else {
    vals[kC] = 0;
    vals[kB] = (s / below_b) % rb;
    vals[kA] = (s / (rb * below_b)) % ra + 2;
  }
  // Values of unswept items are filled in too, but they mean nothing; callers must go by named.
  for (unsigned n = 0; n < TDDR_ITEMS; ++n) named[n] = st->range_flag[n];
}

// Overlays the named items on regs and leaves other bits as they are. The limits are checked for
// every named item before anything is changed, so a -1 leaves regs untouched. Entries of vals that
// are not named are not read and may be uninitialized.
int tddr_apply_items(tddr_regs_t* regs, const uint32_t vals[TDDR_ITEMS], const uint8_t named[TDDR_ITEMS]) {
  for (unsigned n = 0; n < TDDR_ITEMS; ++n)
    if (named[n] && vals[n] > kLimit[n]) return -1;
  uint32_t& pad = regs->dram_pad_term;
  uint32_t& m1 = regs->dram_mode1;
  // With -a 4 -b 2 on a pad value of 0x01, this line gives 0x11, and the next one clears the off
  // bit and gives 0x50.
  if (named[kA]) pad = (pad & ~kDdsMask) | (vals[kA] << kDdsShift);
  if (named[kB]) pad = (pad & ~(kTermValMask | kTermOff)) | (vals[kB] << kTermValShift);
  // Must come after item b, which clears the off bit; otherwise a set with both b and termination
  // off would end up with the termination on.
  if (named[kC]) pad = (pad & ~kTermOff) | (vals[kC] ? kTermOff : 0u);
  if (named[kD]) m1 = (m1 & ~kDramDds) | (vals[kD] ? kDramDds : 0u);
  if (named[kE])
    m1 = (m1 & ~(kOdtHigh | kOdtLow)) | ((vals[kE] & 2u) ? kOdtHigh : 0u) | ((vals[kE] & 1u) ? kOdtLow : 0u);
  // Items f, g and h are bytes 0, 1 and 2 of both DLL registers. The two always get the same byte,
  // and their top byte is kept.
  const unsigned bytes[3] = {kF, kG, kH};
  for (unsigned k = 0; k < 3; ++k) {
    if (!named[bytes[k]]) continue;
    const uint32_t mask = 0xffu << (8 * k), v = (vals[bytes[k]] & 0xffu) << (8 * k);
    regs->dll0 = (regs->dll0 & ~mask) | v;
    regs->dll1 = (regs->dll1 & ~mask) | v;
  }
  return 0;
}

// Parses words in the manner of getopt: letters without an argument can be joined ("-pz"), and an
// argument can be attached ("-a4") or be the next word ("-a 4"). The first error stops the
// parsing, prints the usage and returns -1; options read up to then stay set in st, so the caller
// must give up.
int tddr_parse_options(tddr_state_t* st, int argc, char** argv) {
  const char* name = argc > 0 ? argv[0] : "tuner";
  bool bad = false;
  int first_word = -1;
  for (int i = 1; i < argc && !bad; ++i) {
    const char* w = argv[i];
    if (w[0] != '-' || w[1] == 0) {
      if (first_word < 0) first_word = i;
      tddr_print(st, "Non-option argument %s\n", w);
      bad = true;
      break;
    }
    for (const char* p = w + 1; *p != 0 && !bad; ++p) {
      const char c = *p;
      // ":" is excluded because it occurs in kOptions as a marker and strchr would find it there.
      const char* spec = c != ':' ? strchr(kOptions, c) : nullptr;
      if (spec == nullptr) {
        if (c >= 0x20 && c < 0x7f)
          tddr_print(st, "Unknown option -%c.\n", c);
        else
          tddr_print(st, "Unknown option character %d.\n", static_cast<int>(static_cast<unsigned char>(c)));
        bad = true;
        break;
      }
      const char* arg = nullptr;
      if (spec[1] == ':') {
        if (p[1] != 0) {
          arg = p + 1;
        } else if (i + 1 < argc) {
          // Consumes the next word, so the outer loop does not see it as an option; it may itself
          // begin with "-".
          arg = argv[++i];
        } else {
          if (c == 'i' || c == 'o' || c == 't')
            tddr_print(st, "Option -%c requires an argument.\n", c);
          else
            tddr_print(st, "Unknown option -%c.\n", c);
          bad = true;
          break;
        }
      }
      uint32_t v = 0;
      if (c >= 'a' && c <= 'h') {
        const unsigned n = static_cast<unsigned>(c - 'a');
        if (!item_value(n, arg, &v)) {
          bad = true;
          break;
        }
        st->item_flag[n] = 1;
        st->item_val[n] = v;
        break;  // the argument ends the word
      }
      switch (c) {
        case 'r':
          st->r_flag = 1;
          // Letters outside a to h are skipped, and a repeated letter has no further effect.
          for (const char* q = arg; *q != 0; ++q)
            if (*q >= 'a' && *q <= 'h') st->range_flag[*q - 'a'] = 1;
          break;
        case 'i':
          st->i_flag = 1;
          copy(st->import_path, sizeof st->import_path, arg);
          break;
        case 'l':
          if (!number(arg, &v)) bad = true;
          st->l_flag = 1;
          st->l_cnt = v;
          break;
        case 'L':
          if (!number(arg, &v)) bad = true;
          st->L_flag = 1;
          st->L_cnt = v;
          break;
        case 'm':
          st->m_flag = 1;
          copy(st->clip_mode, sizeof st->clip_mode, arg);
          break;
        case 's':
          if (!number(arg, &v)) bad = true;
          st->s_flag = 1;
          st->bits_res_arg = v;
          break;
        case 'o':
          st->o_flag = 1;
          copy(st->result_path, sizeof st->result_path, arg);
          break;
        case 't':
          if (!number(arg, &v)) bad = true;
          st->t_flag = 1;
          st->enc_time_arg = v;
          break;
        // For p and z, continue goes on to the next letter of the same word, unlike the options
        // with an argument, which leave the loop below.
        case 'p': st->p_flag = 1; continue;
        case 'z': st->z_flag = 1; continue;
        default: break;
      }
      break;  // an option with an argument ends the word
    }
  }
  if (!bad && st->i_flag) {
    // An import supplies whole register values, so it excludes -r, -z and the item options. Loop
    // count, time, resolution and clip mode can be combined with it, and there the command line
    // wins over the file.
    bool individual = st->r_flag || st->z_flag;
    for (unsigned n = 0; n < TDDR_ITEMS; ++n) individual = individual || st->item_flag[n];
    if (individual) {
      tddr_print(st, "Do not use individual setting andimport file at the same time\n");
      bad = true;
    }
  }
  if (bad) {
    usage(st, name);
    return -1;
  }
  return 0;
}

// Stores the keys of section number want, counted from 0, and counts all sections. With want = 1
// the second "[Param start" raises count to 2, and the keys after it are taken until the third. If
// want is beyond the last section nothing is stored and the call still succeeds; process_params
// then rejects the set number. *sections is written on success alone.
int tddr_import_text(tddr_state_t* st, const char* text, uint32_t len, uint32_t want, uint32_t* sections) {
  uint32_t count = 0, line_no = 0;
  char line[1024];
  uint32_t at = 0;
  while (at < len) {
    uint32_t n = 0;
    while (at < len && text[at] != '\n') {
      // A line longer than the buffer is cut, but the loop still runs to its newline so that the
      // rest is not taken for a new line.
      if (n + 1 < sizeof line) line[n++] = text[at];
      ++at;
    }
    if (at < len) ++at;  // the newline
    line[n] = 0;
    const uint32_t this_line = line_no++;
    // The comment is removed before trimming, so a line holding just a comment becomes empty and
    // is skipped. The number reported for an error counts from 0 and includes such lines.
    if (char* hash = strchr(line, '#')) *hash = 0;
    char* s = trim(line);
    if (*s == 0) continue;
    if (strncmp(s, "[Param start", 12) == 0 && strchr(s, ']') != nullptr) {
      ++count;
      continue;
    }
    char* eq = strchr(s, '=');
    // A key needs a blank before its "=".
    if (eq == nullptr || eq == s || (eq[-1] != ' ' && eq[-1] != '\t')) {
      tddr_print(st, "syntax error: line:%d\n", static_cast<int>(this_line));
      return -1;
    }
    *eq = 0;
    char* key = trim(s);
    char* value = trim(eq + 1);
    if (count == 0 || count - 1 != want) {
      // Other sections are only checked for their form.
      continue;
    }
    if (!import_key(st, key, value)) {
      tddr_print(st, "syntax error: line:%d\n", static_cast<int>(this_line));
      return -1;
    }
  }
  *sections = count;
  return 0;
}

int tddr_dump(tddr_state_t* st, int argc, char** argv) {
  if (argc != 1) {
    tddr_print(st, "Usage: %s\n", argc > 0 ? argv[0] : "dump");
    return -1;
  }
  // The dump just reads registers; unlike the tuner it touches no file.
  const tddr_regs_t r = current_regs();
  const uint32_t dqs = reg_read32(TDDR_REG_DQS_SYNC);
  line80(st, '-');
  tddr_print(st, "dll0 =\t\t0x%.8x\n", static_cast<unsigned>(r.dll0));
  tddr_print(st, "dll1 =\t\t0x%.8x\n", static_cast<unsigned>(r.dll1));
  tddr_print(st, "dll_ctrl_sel =\t0x%.8x\n", static_cast<unsigned>(r.dll_ctrl_sel));
  tddr_print(st, "dram_pad_term =\t0x%.8x\t", static_cast<unsigned>(r.dram_pad_term));
  print_pad(st, "", r.dram_pad_term);
  tddr_print(st, "dram_mode1 =\t0x%.8x\t", static_cast<unsigned>(r.dram_mode1));
  print_mode1(st, "", r.dram_mode1);
  tddr_print(st, "dram_dqs_sync =\t0x%.8x\t", static_cast<unsigned>(dqs));
  tddr_print(st, "(%s)\n", tddr_dqs_text(dqs));
  line80(st, '-');
  return 0;
}

}  // extern "C"

namespace {

// Failure is sticky: *ok is cleared by a short write and never set again here, so callers can do a
// series of writes and test it once at the end. The text is also logged whether or not the write
// succeeded.
void write_file_text(FF_FILE* f, const char* text, bool* ok) {
  const uint32_t n = static_cast<uint32_t>(strlen(text));
  if (ff_fwrite(text, 1, n, f) != n) *ok = false;
  printk_color(4, "%s", text);
}

// A formatted text into the result file (logged in blue).
void file_print(FF_FILE* f, bool* ok, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void file_print(FF_FILE* f, bool* ok, const char* fmt, ...) {
  char text[kMessageMax];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  write_file_text(f, text, ok);
}

// These options make the result file persistent: its head is read to find the next set, and new
// results are appended. Item options alone start a fresh file on every run.
bool campaign(const tddr_state_t* st) { return st->r_flag || st->i_flag || st->l_flag || st->L_flag; }

// The number behind `key` in the first `len` bytes of a line.
bool line_number(const char* line, uint32_t len, const char* key, uint32_t* v) {
  char b[32];
  // Leaves room for the terminator, since the bytes read from the file have none. The head lines
  // of 20 and 22 bytes fit.
  if (len >= sizeof b) return false;
  memcpy(b, line, len);
  b[len] = 0;
  const size_t k = strlen(key);
  if (strncmp(b, key, k) != 0) return false;
  char* end = nullptr;
  *v = static_cast<uint32_t>(strtoul(b + k, &end, 0));
  return end != b + k;
}

// Picks the set and loop for this start from the result file: the head names the run last begun,
// so the position moves one step on. With -l 2 the starts go through set 0 loop 0, set 0 loop 1,
// set 1 loop 0 and so on. A file that cannot be opened is created and the campaign begins at set
// 0. An existing file with an unreadable head returns -1.
int process_seq_no(tddr_state_t* st) {
  if (!st->o_flag) copy(st->result_path, sizeof st->result_path, "ddr.txt");
  with_drive(st->result_path, sizeof st->result_path);
  st->seq_no_cur = 0;
  st->cur_loop = 0;
  // A dump of the range or a run outside a campaign starts at set 0 and neither reads nor creates
  // the file here.
  if (!campaign(st) || st->p_flag) return 0;
  if (FF_FILE* f = ff_fopen(st->result_path, "r")) {
    char b[32];
    const uint32_t n1 = static_cast<uint32_t>(strlen(kSeqLine)), n2 = static_cast<uint32_t>(strlen(kLoopLine));
    bool ok = ff_fread(b, 1, n1, f) == n1 && line_number(b, n1, "seq_no = ", &st->seq_no_cur);
    if (ok && st->l_flag) ok = ff_fread(b, 1, n2, f) == n2 && line_number(b, n2, "cur_loop = ", &st->cur_loop);
    ff_fclose(f);
    if (!ok) return -1;
    if (st->l_flag) {
      if (++st->cur_loop >= st->l_cnt) {
        st->cur_loop = 0;
        ++st->seq_no_cur;
      }
    } else {
      // Without -l every start takes a new set, as the loops of -L all run within one start.
      ++st->seq_no_cur;
    }
    return 0;
  }
  FF_FILE* f = ff_fopen(st->result_path, "w");
  if (f == nullptr) return -1;
  bool ok = true;
  write_file_text(f, kSeqLine, &ok);
  // Reserves the loop line from the beginning; output_result_1st overwrites the head in place and
  // would otherwise run into whatever follows it.
  if (st->l_flag || st->L_flag) write_file_text(f, kLoopLine, &ok);
  ff_fclose(f);
  return ok ? 0 : -1;
}

// Needs seq_no_cur from process_seq_no, which selects the section to store. The number of sections
// becomes the number of sets.
int import_file(tddr_state_t* st) {
  with_drive(st->import_path, sizeof st->import_path);
  FF_FILE* f = ff_fopen(st->import_path, "r");
  if (f == nullptr) {
    tddr_print(st, "open %s failed\n", st->import_path);
    return -1;
  }
  // The whole file (an import is a few sections of a few lines).
  static char text[16384];
  // The buffer is not terminated, so the length goes along to the parser.
  const uint32_t len = ff_fread(text, 1, sizeof text, f);
  ff_fclose(f);
  uint32_t sections = 0;
  if (tddr_import_text(st, text, len, st->seq_no_cur, &sections) != 0) return -1;
  if (sections == 0) {
    tddr_print(st, "No param start detected!!\n");
    return -1;
  }
  st->seq_no_max = sections;
  return 0;
}

// Prints how set s breaks down into items; each line begins with "#" and is therefore a comment to
// the import parser.
void print_split(tddr_state_t* st, uint32_t s) {
  uint32_t vals[TDDR_ITEMS];
  uint8_t named[TDDR_ITEMS];
  tddr_range_split(st, s, vals, named);
  line80(st, '#');
  tddr_print(st, "#seq_no_max = %d, seq_no_cur = %d\n", static_cast<int>(st->seq_no_max), static_cast<int>(s));
  for (unsigned n = 0; n < TDDR_ITEMS; ++n) {
    const char c = static_cast<char>('a' + n);
    tddr_print(st, "#%c_flag = %d, %c_max = %d, %c_val = %d\n", c, static_cast<int>(st->range_flag[n]), c,
               static_cast<int>(tddr_radix(st, n)), c, static_cast<int>(vals[n]));
  }
}

// The block has the form of an import section: settings are "key = value" lines, and everything
// else is behind "#". Anything added here must keep to that, with a blank before "=" and a key
// that import_key knows, or the printout can no longer be used as an import file.
void print_block(tddr_state_t* st) {
  const tddr_regs_t& r = st->regs;
  const uint32_t dqs = reg_read32(TDDR_REG_DQS_SYNC);
  line80(st, '#');
  tddr_print(st, "[Param start]\n");
  if (st->last_seq) tddr_print(st, "#tddr: the last seq_no\n");
  tddr_print(st, "#seq_no_cur =\t\t%d\n", static_cast<int>(st->seq_no_cur));
  tddr_print(st, "#seq_no_max =\t\t%d\n", static_cast<int>(st->seq_no_max));
  tddr_print(st, "enc_time_sec =\t\t%d\n", static_cast<int>(st->enc_time_sec));
  tddr_print(st, "loop_cnt =\t\t%d\n", static_cast<int>(st->loop_cnt));
  if (st->s_flag) {
    if (st->bits_res == 0)
      tddr_print(st, "bits_res =\t\t%s\n", "default");
    else
      tddr_print(st, "bits_res =\t\t%d\n", static_cast<int>(st->bits_res));
  }
  if (st->m_flag) tddr_print(st, "video_clip =\t\t%s\n", st->clip_mode);
  tddr_print(st, "dll0 =\t\t\t0x%.8x\n", static_cast<unsigned>(r.dll0));
  tddr_print(st, "dll1 =\t\t\t0x%.8x\n", static_cast<unsigned>(r.dll1));
  tddr_print(st, "dll_ctrl_sel =\t\t0x%.8x\n", static_cast<unsigned>(r.dll_ctrl_sel));
  tddr_print(st, "dram_pad_term =\t\t0x%.8x\t", static_cast<unsigned>(r.dram_pad_term));
  print_pad(st, "#", r.dram_pad_term);
  tddr_print(st, "dram_mode1 =\t\t0x%.8x\t", static_cast<unsigned>(r.dram_mode1));
  print_mode1(st, "#", r.dram_mode1);
  tddr_print(st, "#dram_dqs_sync =\t0x%.8x\t", static_cast<unsigned>(dqs));
  tddr_print(st, "(%s)\n", tddr_dqs_text(dqs));
  line80(st, '#');
}

// Builds st->regs for the current set: live registers first, then either the import's values or
// the swept and fixed items. With -z the live values are used as they are. It does not program the
// hardware, which is why the -p listing can call it for each set.
int process_params(tddr_state_t* st) {
  // Catches a campaign whose last set is already recorded, an import with too few sections, and a
  // call that selects no setting, where seq_no_max is still 0 in a cleared state.
  if (st->seq_no_cur >= st->seq_no_max) {
    tddr_print(st, "tddr: wrong seq_no = %d/%d\n", static_cast<int>(st->seq_no_cur), static_cast<int>(st->seq_no_max));
    return -1;
  }
  tddr_regs_t r = current_regs();
  if (st->i_flag) {
    const uint32_t* imp[5] = {&st->imp_regs.dll0, &st->imp_regs.dll1, &st->imp_regs.dll_ctrl_sel,
                              &st->imp_regs.dram_pad_term, &st->imp_regs.dram_mode1};
    uint32_t* dst[5] = {&r.dll0, &r.dll1, &r.dll_ctrl_sel, &r.dram_pad_term, &r.dram_mode1};
    for (unsigned k = 0; k < 5; ++k)
      if (st->imp_regs_given[k]) *dst[k] = *imp[k];
    // An imported loop count acts like -L, so its loops run without a reset, and it is ignored
    // when -l or -L was given.
    if (st->imp_loop_given && !st->l_flag && !st->L_flag) {
      st->L_flag = 1;
      st->L_cnt = st->imp_loop;
    }
    if (st->imp_time_given && !st->t_flag) {
      st->t_flag = 1;
      st->enc_time_arg = st->imp_time;
    }
    if (st->imp_res_given && !st->s_flag) {
      st->s_flag = 1;
      st->bits_res_arg = st->imp_res;
    }
    if (st->imp_clip_given && !st->m_flag) {
      st->m_flag = 1;
      copy(st->clip_mode, sizeof st->clip_mode, st->imp_clip);
    }
  }
  st->enc_time_sec = st->t_flag ? st->enc_time_arg : kDefaultEncSec;
  st->loop_cnt = st->l_flag ? st->l_cnt : st->L_flag ? st->L_cnt : 1;
  if (st->s_flag) st->bits_res = st->bits_res_arg;
  if (!st->z_flag && !st->i_flag) {
    uint32_t vals[TDDR_ITEMS];
    uint8_t named[TDDR_ITEMS];
    if (st->r_flag) {
      tddr_range_split(st, st->seq_no_cur, vals, named);
    } else {
      // With nothing named, vals may stay uninitialized until the item options fill in their own
      // entries.
      memset(named, 0, sizeof named);
    }
    for (unsigned n = 0; n < TDDR_ITEMS; ++n) {
      // A swept item takes precedence over a fixed value for the same letter; fixed values for
      // other letters hold for the whole sweep.
      if (st->item_flag[n] && !named[n]) {
        vals[n] = st->item_val[n];
        named[n] = 1;
      }
    }
    // -b switches the termination on.
    if (st->item_flag[kB] && !st->item_flag[kC] && !st->range_flag[kC]) {
      named[kC] = 1;
      vals[kC] = 0;
    }
    if (tddr_apply_items(&r, vals, named) != 0) return -1;
  }
  st->regs = r;
  // With -L the loops all belong to this start, so being in the last set is enough. With -l the
  // last loop must be reached as well: for -l 2 that is cur_loop 1.
  const bool last_run = st->cur_loop + 1 >= st->loop_cnt || st->L_flag;
  st->last_seq = st->seq_no_cur + 1 == st->seq_no_max && last_run ? 1 : 0;
  if (st->r_flag) print_split(st, st->seq_no_cur);
  print_block(st);
  return 0;
}

// The head block of a set's first run (cur_loop 0).
void result_block(tddr_state_t* st, FF_FILE* f, bool* ok) {
  const tddr_regs_t& r = st->regs;
  const uint32_t pad = r.dram_pad_term, m1 = r.dram_mode1, dqs = reg_read32(TDDR_REG_DQS_SYNC);
  char l[82];
  memset(l, '=', 80);
  l[80] = '\n';
  l[81] = 0;
  write_file_text(f, l, ok);
  file_print(f, ok, "seq_no_cur =\t%d\n", static_cast<int>(st->seq_no_cur));
  file_print(f, ok, "seq_no_max =\t%d\n", static_cast<int>(st->seq_no_max));
  file_print(f, ok, "enc_time_sec =\t%d\n", static_cast<int>(st->enc_time_sec));
  file_print(f, ok, "loop_cnt =\t%d\n", static_cast<int>(st->loop_cnt));
  file_print(f, ok, "dll0 =\t\t0x%.8x\n", static_cast<unsigned>(r.dll0));
  file_print(f, ok, "dll1 =\t\t0x%.8x\n", static_cast<unsigned>(r.dll1));
  file_print(f, ok, "dll_ctrl_sel =\t0x%.8x\n", static_cast<unsigned>(r.dll_ctrl_sel));
  file_print(f, ok, "dram_pad_term =\t0x%.8x\t", static_cast<unsigned>(pad));
  file_print(f, ok, "(dds = %d, ", static_cast<int>((pad & kDdsMask) >> kDdsShift));
  file_print(f, ok, "term = %s, ", tddr_term_text(pad));
  file_print(f, ok, "term_val = %d)\n", static_cast<int>((pad & kTermValMask) >> kTermValShift));
  file_print(f, ok, "dram_mode1 =\t0x%.8x\t", static_cast<unsigned>(m1));
  file_print(f, ok, "(dds = %s, ", tddr_dds_text(m1));
  file_print(f, ok, "odt = %s)\n", tddr_odt_text(m1));
  file_print(f, ok, "dram_dqs_sync =\t0x%.8x\t", static_cast<unsigned>(dqs));
  file_print(f, ok, "(%s)\n", tddr_dqs_text(dqs));
  write_file_text(f, "results =\n", ok);
}

// Records the run before it happens: it updates the head, goes to the end and adds a "fail" line
// whose position is kept for output_result_2nd. If the system hangs during the diagnostic, the
// file already says "fail" and the next start moves on. "r+" keeps the results of earlier runs;
// "w+" starts anew.
int output_result_1st(tddr_state_t* st) {
  FF_FILE* f = ff_fopen(st->result_path, campaign(st) ? "r+" : "w+");
  if (f == nullptr) return -1;
  bool ok = true;
  file_print(f, &ok, "seq_no = 0x%.8x\n", static_cast<unsigned>(st->seq_no_cur));
  if (st->l_flag || st->L_flag) file_print(f, &ok, "cur_loop = 0x%.8x\n", static_cast<unsigned>(st->cur_loop));
  // After the head the position is at the start of the older results, so the file must be moved to
  // its end before appending.
  if (ff_fseek(f, 0, 2) != 0) ok = false;
  if (st->cur_loop == 0) result_block(st, f, &ok);
  const int64_t pos = ff_ftell(f);
  if (pos < 0) ok = false;
  // A failed ftell is stored as 0 but also clears ok, so the caller stops before that position is
  // used.
  st->result_pos = static_cast<uint32_t>(pos < 0 ? 0 : pos);
  file_print(f, &ok, "\tloop no.%d: %s\n", static_cast<int>(st->cur_loop), "fail");
  ff_fclose(f);
  return ok ? 0 : -1;
}

// Overwrites the line left by output_result_1st, so cur_loop must not change in between. "pass"
// and "fail" have the same length, which makes the new line cover the old one exactly.
int output_result_2nd(tddr_state_t* st) {
  FF_FILE* f = ff_fopen(st->result_path, "r+");
  if (f == nullptr) return -1;
  bool ok = ff_fseek(f, st->result_pos, 0) == 0;
  file_print(f, &ok, "\tloop no.%d: %s\n", static_cast<int>(st->cur_loop), st->clean_decodes > 0 ? "pass" : "fail");
  ff_fclose(f);
  return ok ? 0 : -1;
}

// A campaign goes on from the start-up script of the next start, which
// may run before the card is mounted: the result file's drive (and the
// first attached one of a path without drive) is taken once the start-up's
// drives are mounted or reported missing.
void wait_for_drives() {
  for (uint32_t waited = 0; stg_bringup_pending() && waited < kDrivesWaitMs; waited += kDrivesPollMs)
    dly_tsk(kDrivesPollMs);
}

void program_registers(const tddr_regs_t& r) {
  reg_write32(TDDR_REG_DLL0, r.dll0);
  reg_write32(TDDR_REG_DLL1, r.dll1);
  reg_write32(TDDR_REG_DLL_CTRL_SEL, r.dll_ctrl_sel);
  reg_write32(TDDR_REG_PAD_TERM, r.dram_pad_term);
  reg_write32(TDDR_REG_MODE1, r.dram_mode1);
}

}  // namespace

extern "C" {

// The order matters: the drives must be ready before the result file is opened, the file gives the
// set number, and the import or range needs that number before process_params can build the
// registers.
int tddr_tuner(tddr_state_t* st, int argc, char** argv) {
  if (tddr_parse_options(st, argc, argv) != 0) return -1;
  wait_for_drives();
  if (process_seq_no(st) != 0) {
    tddr_print(st, "tddr_process_seq_no() failed\n");
    return -1;
  }
  bool items = st->z_flag;
  for (unsigned n = 0; n < TDDR_ITEMS; ++n) items = items || st->item_flag[n];
  if (st->i_flag) {
    if (import_file(st) != 0) return -1;
  } else if (st->r_flag) {
    st->seq_no_max = tddr_range_max(st);
  } else if (items) {
    st->seq_no_max = 1;
  }
  // Lists the sets without programming registers or running the diagnostic. A range prints each of
  // its sets; otherwise just set 0 is printed, also for an import.
  if (st->p_flag) {
    const uint32_t sets = st->r_flag ? st->seq_no_max : 1;
    for (uint32_t s = 0; s < sets; ++s) {
      st->seq_no_cur = s;
      if (process_params(st) != 0) {
        tddr_print(st, "tddr_process_params() failed\n");
        return -1;
      }
    }
    return 0;
  }
  if (process_params(st) != 0) {
    tddr_print(st, "tddr_process_params() failed\n");
    return -1;
  }
  bool first = true;
  for (;;) {
    // Must come before the registers are programmed, so that a setting the system does not survive
    // is already in the file as "fail".
    if (output_result_1st(st) != 0) {
      tddr_print(st, "tddr_output_result_1st() failed\n");
      return -1;
    }
    // All passes of this loop use the same set, so the registers are programmed and the
    // supervision is started once.
    if (first) {
      program_registers(st->regs);
      tddr_supervision_start(st);
      first = false;
    }
    tddr_clip_handling(st);
    tddr_run_diag(st);
    if (output_result_2nd(st) != 0) {
      tddr_print(st, "tddr_output_result_2nd() failed\n");
      return -1;
    }
    // Without -L one start makes one pass. With -L the count is tested after the pass, so a count
    // of 0 still runs once.
    if (!st->L_flag || ++st->cur_loop >= st->loop_cnt) break;
  }
  tddr_print(st, "tddr: end of ddr tuner...\n");
  // After the last run the supervision is ended and the shell gets control back. Otherwise the
  // chip is reset, and the next start with the same options goes on from the head of the result
  // file.
  if (st->last_seq) {
    tddr_supervision_end(st);
    return 0;
  }
  rct_reset_chip();
  return 0;
}

// The state is static and cleared on every call, so no option carries over, but two calls must not
// run at the same time. The target word is passed on as argv[0], where the usage text takes its
// name from. Returns -1 without a target and -2 for an unknown one.
int tddr_cmd(void* env, int argc, char** argv) {
  static tddr_state_t st;
  memset(&st, 0, sizeof st);
  st.env = env;
  st.wdog_slot = -1;
  const char* const targets[2] = {"tuner", "dump"};
  if (argc < 2) {
    tddr_print(&st, "valid test targets for ddr are:\n");
    for (const char* t : targets) tddr_print(&st, "\t%s\n", t);
    return -1;
  }
  if (strcmp(argv[1], "tuner") == 0) return tddr_tuner(&st, argc - 1, argv + 1);
  if (strcmp(argv[1], "dump") == 0) return tddr_dump(&st, argc - 1, argv + 1);
  tddr_print(&st, "valid test targets for ddr are:\n");
  for (const char* t : targets) tddr_print(&st, "\t%s\n", t);
  return -2;
}

}  // extern "C"
