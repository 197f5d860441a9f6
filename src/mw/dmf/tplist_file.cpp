// Text playlists: names, hexadecimal text, the readers and writers of the
// three kinds of line, the folder scan, the media checks and the validation
// of a list before it is opened.
//
// Every line read from a file is checked against what the writer writes
// (field widths, separators, L against the line's own fields, positions
// inside the file) before it is used, because a PC may have written the file.
#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_lookup.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/dcf_util.h"
#include "src/mw/dmf/tplist.h"

tplist_ctrl* G_tplist = nullptr;

namespace {

int op_none(mw_arg) { return 0; }

// Memory comes back zeroed. tplist_init counts on this: the buffer pointers inside a new control
// block start as null, which makes cache_ready allocate them.
void* pool_get(uint32_t size) {
  void* p = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, size) < 0 || p == nullptr) {
    printk("Fail to get mpl, size %x", static_cast<unsigned>(size));
    return nullptr;
  }
  std::memset(p, 0, size);
  return p;
}

bool cache_ready(tplist_cache_data* c) {
  if (c->buf == nullptr) c->buf = static_cast<char16_t*>(pool_get(TPLIST_WINDOW * 2));
  return c->buf != nullptr;
}

void cache_reset(tplist_cache_data* c) {
  if (!cache_ready(c)) return;
  std::memset(c->buf, 0, TPLIST_WINDOW * 2);
  c->total = c->used = c->valid = 0;
}

// Tokens of a window: text between separators.
struct tokens {
  const char16_t* s;
  uint32_t n;
  uint32_t at;
  // The next token [*b, *e); false when no separator ends it in the window.
  bool next(uint32_t* b, uint32_t* e) {
    *b = at;
    // In ab|cd the first call gives [0, 2) and moves at to 3; the second finds no separator,
    // returns false and leaves at where it was, so a token cut off by the window's end is not
    // taken as whole.
    for (uint32_t i = at; i < n; ++i)
      if (s[i] == u'|') {
        *e = i;
        at = i + 1;
        return true;
      }
    return false;
  }
  // A hex field of exactly width digits.
  bool hex(uint32_t width, uint32_t* v) {
    uint32_t b = 0, e = 0;
    if (!next(&b, &e) || e - b != width) return false;
    for (uint32_t i = b; i < e; ++i) {
      const char16_t c = s[i];
      if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    }
    char16_t t[9] = {};
    std::memcpy(t, s + b, (width > 8 ? 8 : width) * 2);
    *v = hextoui(t);
    return true;
  }
};

uint32_t hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return c - u'A' + 10;
}

// Appends text to a line buffer.
struct line_out {
  // ok is sticky: after the first overflow or failed number nothing more is appended, so a caller
  // can put a whole line together and test ok once at the end. cap and len count characters.
  char16_t* buf;
  uint32_t cap;
  uint32_t len;
  bool ok = true;
  void put(const char16_t* s, uint32_t n) {
    if (!ok || len + n > cap) {
      ok = false;
      return;
    }
    std::memcpy(buf + len, s, n * 2);
    len += n;
  }
  void str(const char16_t* s) { put(s, static_cast<uint32_t>(wstr_len(s))); }
  void hex(uint32_t v, uint32_t bytes) {
    char16_t t[10];
    if (uitohex(v, t, bytes) < 0) {
      ok = false;
      return;
    }
    str(t);
    put(u"|", 1);
  }
};

// The field order and widths must match kWidth in tplist_get_plist_info. Six fields of 8 digits,
// three of 4 and one of 16, each with a separator, plus CR LF come to 54 + 15 + 17 + 2 = 88
// characters. The length is fixed, so the text can be rewritten in place without moving the lines
// behind it.
int format_info(const tplist_info* in, char16_t* out) {
  line_out o{out, TPLIST_INFO_CHARS, 0};
  o.hex(static_cast<uint32_t>(in->pi_start), 4);
  o.hex(static_cast<uint32_t>(in->pi_end), 4);
  o.hex(in->items, 2);
  o.hex(static_cast<uint32_t>(in->mk_start), 4);
  o.hex(static_cast<uint32_t>(in->data_end), 4);
  o.hex(in->marks, 2);
  o.hex(in->width, 4);
  o.hex(in->height, 4);
  // The eight bytes go out in memory order, lowest first: 25.0 becomes 0000000000003940.
  for (uint8_t b : in->frame_rate) {
    char16_t t[4];
    uitohex(b, t, 1);
    o.put(t, 2);
  }
  o.put(u"|", 1);
  o.hex(in->value2, 2);
  o.put(u"\r\n", 2);
  return o.ok && o.len == TPLIST_INFO_CHARS ? 0 : -1;
}

int64_t file_size(FF_FILE* f) {
  FF_STAT st{};
  if (ff_fstat_handle(f, &st) != 0) return -1;
  return static_cast<int64_t>(st.size);
}

// The format module's answers.
int fmt_media_type(const char16_t* name) {
  int kind = 0;
  if (QMV_format_cmd(MW_FMT_MEDIA_TYPE, mw_arg_of(&kind), mw_arg_of(name)) != 0) return -1;
  return kind;
}

const FMT_DESC* fmt_for(const char16_t* name) {
  int id = -1, kind = 0;
  FMT_FIND_DEMUX_OUT out{&id, &kind};
  if (QMV_format_cmd(MW_FMT_FIND_DEMUX, mw_arg_of(&out), mw_arg_of(name)) != 0) return nullptr;
  const FMT_DESC* fmt = nullptr;
  if (QMV_format_cmd(MW_FMT_GET, static_cast<mw_arg>(id), mw_arg_of(&fmt)) != 0) return nullptr;
  return fmt;
}

void fmt_give_back(const FMT_DESC** cell) { QMV_format_cmd(MW_FMT_CLEAR, mw_arg_of(cell), 0); }

// IEEE 754 double of num / den by long division, rounded to nearest even.
void rate_double(uint32_t num, uint32_t den, uint8_t out[8]) {
  // A zero num or den leaves all eight bytes 0, which tplist_get_media_info reads as no rate
  // known.
  uint64_t bits = 0;
  if (num != 0 && den != 0) {
    // Scales the two numbers until a / b lies in [1, 2) and counts the steps in e. For 25 / 1, b
    // doubles to 16 and e becomes 4. In 64 bits the 32-bit inputs have room for this.
    uint64_t a = num, b = den;
    int e = 0;
    while (a >= 2 * b) b <<= 1, ++e;
    while (a < b) a <<= 1, --e;
    uint64_t m = 0;
    for (int i = 0; i < 53; ++i) {
      const bool bit = a >= b;
      if (bit) a -= b;
      m = m << 1 | (bit ? 1 : 0);
      a <<= 1;
    }
    // The next bit decides the rounding; an exact half rounds up only if m is odd. The increment
    // can carry m to 2^53, in which case it is halved and e raised.
    const bool half = a >= b;
    if (half) a -= b;
    if (half && (a != 0 || (m & 1))) ++m;
    if (m >> 53) m >>= 1, ++e;
    // The exponent is stored with 1023 added, and the leading 1 of m is left out. For 25 the
    // result is 0x4039000000000000.
    bits = static_cast<uint64_t>(e + 1023) << 52 | (m & ((1ull << 52) - 1));
  }
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The movie context of a file, parsed when it is not yet.
FMT_MOVIE_CTX* movie_ctx(const char16_t* media) {
  FMT_MOVIE_CTX* mc = nullptr;
  if (QMV_format_cmd(MW_FMT_MOVIE_CONTEXT, mw_arg_of(&mc), mw_arg_of(media)) != 0 || mc == nullptr) return nullptr;
  if (mc->parsed == 0) {
    const FMT_DESC* fmt = fmt_for(media);
    if (fmt == nullptr) return nullptr;
    FMT_MEDIA_INFO_REQ req{fmt, mc, G_tplist->stream, G_tplist->stream};
    QMV_format_cmd(MW_FMT_MEDIA_INFO, mw_arg_of(&req), 0);
    fmt_give_back(&fmt);
  }
  return mc->valid ? mc : nullptr;
}

int in_out_of(const FMT_MOVIE_CTX* mc, uint32_t* in, uint32_t* out) {
  uint64_t t0 = 0, t1 = 0;
  FMT_FRAME_TIME_REQ r0{mc, 0, &t0}, r1{mc, mc->frame_count, &t1};
  if (QMV_format_cmd(MW_FMT_FRAME_END_TIME, mw_arg_of(&r0), 0) != 0 ||
      QMV_format_cmd(MW_FMT_FRAME_END_TIME, mw_arg_of(&r1), 0) != 0)
    return -1;
  if (t1 < t0) {
    printk("tplist_get_file_in_out_time Fail: In time is behind Out time");
    return -1;
  }
  *in = static_cast<uint32_t>(t0);
  *out = static_cast<uint32_t>(t1);
  return 0;
}

}  // namespace

bool tplist_part_name(const char16_t* name, uint32_t n, char16_t* out) {
  if (wstr_len(name) >= static_cast<int>(TPLIST_NAME_UNITS)) return false;
  wstr_cpy(out, name);
  if (n == 0) return true;
  char16_t* base = const_cast<char16_t*>(dcfu_base_name(out));
  char16_t* dot = wstr_chr(base, u'.');
  // The part number replaces the two characters before the last dcf_fdig digits: with dcf_fdig 4,
  // part 3 of ABCD0001.MP4 is AB030001.MP4. A name too short for that is refused, which keeps the
  // write inside the file name. item_valid calls get_list_info first, because that is where
  // dcf_fdig is passed to the DCF module.
  const int fdig = static_cast<int>(G_tplist->dcf_fdig);
  if (!dot || dot - base < fdig + 2) return false;
  char16_t* at = dot - fdig - 2;
  at[0] = static_cast<char16_t>(u'0' + (n / 10) % 10);
  at[1] = static_cast<char16_t>(u'0' + n % 10);
  return true;
}

namespace {

// A play item and its parts as they are on the drive: known media, every
// part present with its recorded size.
bool item_valid(FF_FILE* f, tplist_pi_item* pi) {
  // After a false result pi->len still tells the callers what happened: 0 means the line could not
  // be read, so the next one cannot be found; otherwise the item is only unplayable and can be
  // stepped over.
  char16_t name[TPLIST_NAME_UNITS];
  if (tplist_get_pi_item(f, pi, name) != 0) return false;
  if (get_list_info(name) < 0) return false;
  tplist_pi_ele e = pi->ele;
  // Part 0 came with the item; further parts follow it directly, TPLIST_PART_CHARS characters
  // apart.
  for (uint32_t n = 0; n < pi->parts; ++n) {
    if (n > 0) {
      e.pos += TPLIST_PART_CHARS * 2;
      if (get_pi_ele(f, &e) != 0) return false;
    }
    char16_t part[TPLIST_NAME_UNITS];
    if (!tplist_part_name(name, n, part)) return false;
    FF_STAT st{};
    if (ff_fstat(part, &st) != 0 || (st.size >> 32) != 0 || static_cast<uint32_t>(st.size) != e.size) return false;
  }
  return true;
}

// The play-list numbers a[0..n-1] (the word before them is their count)
// in ascending order: the playlist entry's heap sort.
void heap_sort_u32(uint32_t* a, uint32_t n) {
  if (n > 1) plist_heap_sort(a - 1, 0, n - 1);
}

}  // namespace

const MW_TBS_OPS tplist_ops = {tplist_init, op_none, op_none, op_none, op_none, tplist_cmd};

// ---- shared helpers ------------------------------------------------------------

int tplist_read_chars(FF_FILE* f, uint64_t pos, char16_t* out, uint32_t n) {
  // Returns the number of characters read, which is less than n at the end of the file; callers
  // compare it with what they need. -1 is left for a null file or a failed seek.
  if (f == nullptr || ff_fseek(f, static_cast<int64_t>(pos), 0) != 0) return -1;
  uint8_t raw[TPLIST_WINDOW * 2];
  uint32_t got = 0;
  while (got < n) {
    const uint32_t want = n - got > TPLIST_WINDOW ? TPLIST_WINDOW : n - got;
    const uint32_t r = ff_fread(raw, 1, want * 2, f);
    // Characters are stored low byte first and put together byte by byte, so the processor's own
    // byte order does not matter. A single byte left at the end is dropped.
    for (uint32_t i = 0; i + 1 < r; i += 2) out[got + i / 2] = static_cast<char16_t>(raw[i] | raw[i + 1] << 8);
    got += r / 2;
    if (r < want * 2) break;
  }
  return static_cast<int>(got);
}

int tplist_write_chars(FF_FILE* f, uint64_t pos, const char16_t* s, uint32_t n) {
  if (f == nullptr || ff_fseek(f, static_cast<int64_t>(pos), 0) != 0) return -1;
  uint8_t raw[TPLIST_WINDOW * 2];
  for (uint32_t done = 0; done < n;) {
    const uint32_t k = n - done > TPLIST_WINDOW ? TPLIST_WINDOW : n - done;
    for (uint32_t i = 0; i < k; ++i) {
      raw[2 * i] = static_cast<uint8_t>(s[done + i]);
      raw[2 * i + 1] = static_cast<uint8_t>(s[done + i] >> 8);
    }
    if (ff_fwrite(raw, 1, k * 2, f) != k * 2) return -1;
    done += k;
  }
  return 0;
}

int tplist_copy_range(FF_FILE* src, uint64_t spos, FF_FILE* dst, uint64_t dpos, uint64_t bytes) {
  uint8_t buf[TPLIST_WINDOW * 2];
  // Both files are positioned anew for each block, and a source that ends early fails the copy.
  // Zero bytes succeed without touching either file.
  for (uint64_t done = 0; done < bytes;) {
    const uint32_t k =
        bytes - done > sizeof buf ? static_cast<uint32_t>(sizeof buf) : static_cast<uint32_t>(bytes - done);
    if (ff_fseek(src, static_cast<int64_t>(spos + done), 0) != 0 || ff_fread(buf, 1, k, src) != k) return -1;
    if (ff_fseek(dst, static_cast<int64_t>(dpos + done), 0) != 0 || ff_fwrite(buf, 1, k, dst) != k) return -1;
    done += k;
  }
  return 0;
}

// Reads a line's closing length from behind: end is the byte after the line, and the 20 bytes
// before it are 8 digits and CR LF. The length leads back to the line's start: with end 276 and
// len 39 it is 276 - 82 = 194. A result of 0 means no readable length.
uint32_t tplist_trailing_len(FF_FILE* f, uint64_t end) {
  if (end < 20) return 0;
  char16_t t[9] = {};
  if (tplist_read_chars(f, end - 20, t, 8) != 8) return 0;
  for (int i = 0; i < 8; ++i)
    if (!((t[i] >= u'0' && t[i] <= u'9') || (t[i] >= u'a' && t[i] <= u'f') || (t[i] >= u'A' && t[i] <= u'F'))) return 0;
  return hextoui(t);
}

void tplist_reset_records(bool keep_title) {
  const uint16_t title = G_tplist->info.title_len;
  std::memset(&G_tplist->info, 0, sizeof G_tplist->info);
  std::memset(&G_tplist->pi, 0, sizeof G_tplist->pi);
  std::memset(&G_tplist->mk, 0, sizeof G_tplist->mk);
  if (keep_title) G_tplist->info.title_len = title;
  cache_reset(&G_tplist->pi_cache);
  cache_reset(&G_tplist->mk_cache);
  G_tplist->files = 0;
}

// Drives 0 to 25 become A to Z; 0 means there is no usable root, and callers test for it.
char16_t tplist_root_letter() {
  const int root = mw_get_root();
  return root < 0 || root > 25 ? 0 : static_cast<char16_t>(u'A' + root);
}

// Joins path and suffix; a keep of 0 or more cuts path to that many characters first. out must
// hold TPLIST_NAME_UNITS + 8 units, and a name that would not fit with its NUL is refused rather
// than cut.
bool tplist_work_name(const char16_t* path, const char16_t* suffix, char16_t* out, int keep) {
  const int n = wstr_len(path);
  const int k = keep >= 0 && keep < n ? keep : n;
  if (k + wstr_len(suffix) >= static_cast<int>(TPLIST_NAME_UNITS + 8)) return false;
  wstr_ncpy(out, path, k);
  out[k] = 0;
  wstr_cat(out, suffix);
  return true;
}

// Closes work in every case, so the caller must not touch it again. On success the list is open
// again under its own name; after a failure G_tplist->list is null, and the edits then refuse to
// run. fail_text has to take two integers.
int tplist_replace(const char16_t* path, FF_FILE* work, const char16_t* work_name, const char* fail_text) {
  ff_fclose(work);
  if (G_tplist->list) ff_fclose(G_tplist->list);
  G_tplist->list = nullptr;
  if (ff_remove(path) != 0 || ff_move(work_name, path) != 0) {
    ff_remove(work_name);
    printk(fail_text, 1, -1);
    return -1;
  }
  G_tplist->list = ff_fopen(path, "r+");
  if (G_tplist->list == nullptr) {
    printk(fail_text, 2, -1);
    return -1;
  }
  return 0;
}

bool tplist_same_media(const char16_t* media, const char16_t* name) {
  if (!media || !name || wstr_len(media) < 3) return false;
  // media is a full path while name is stored without its drive, so the three characters of drive,
  // colon and backslash are skipped.
  return wstr_casecmp(media + 3, name) == 0;
}

void tplist_reset() { G_tplist = nullptr; }

// ---- initialisation, names, numbers ----------------------------------------------

int tplist_init() {
  if (G_tplist == nullptr) {
    G_tplist = static_cast<tplist_ctrl*>(pool_get(sizeof(tplist_ctrl)));
    if (G_tplist == nullptr) return -1;
  }
  wstr_cpy(G_tplist->eol, u"\r\n");
  wstr_cpy(G_tplist->sep, u"|");
  G_tplist->configured = 1;
  wstr_cpy(G_tplist->folder, u"MISC");
  wstr_cpy(G_tplist->prefix, u"pPist");
  wstr_cpy(G_tplist->ext, u"pls");
  G_tplist->digits = 4;
  return 0;
}

int list_to_filename(int id, char16_t* out) {
  if (id < 0) {
    printk("list_to_filename: Error list index(%d)", id);
    return -1;
  }
  const char16_t letter = tplist_root_letter();
  if (letter == 0) {
    printk("list_to_filename: fail to MW_GET_ACTIVE_SLOT");
    return -1;
  }
  // At most 9 digits, so num keeps room for its NUL. Short numbers are padded and long ones lose
  // their upper digits: with 4 digits, 7 gives 0007 and 12345 gives 2345.
  const uint32_t digits = G_tplist->digits > 9 ? 9 : G_tplist->digits;
  char16_t num[10];
  uint32_t v = static_cast<uint32_t>(id);
  for (uint32_t i = digits; i-- > 0;) {
    num[i] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  }
  num[digits] = 0;
  out[0] = letter;
  out[1] = 0;
  wstr_cat(out, u":\\");
  wstr_cat(out, G_tplist->folder);
  wstr_cat(out, u"\\");
  wstr_cat(out, G_tplist->prefix);
  wstr_cat(out, num);
  wstr_cat(out, u".");
  wstr_cat(out, G_tplist->ext);
  return 0;
}

// Takes the file_digits characters before the last dot as the number; 0 means there is none, so a
// file numbered 0 is not recognised either. pPist0012.pls with 4 digits gives 12.
int tplist_fn_to_id(const char16_t* name, uint32_t folder_digits, uint32_t file_digits) {
  if (name == nullptr) return 0;
  const char16_t* dot = wstr_rchr(name, u'.');
  if (dot == nullptr || dot - name < static_cast<int>(file_digits) || file_digits > 9) return 0;
  uint32_t v = 0;
  for (const char16_t* p = dot - file_digits; p < dot; ++p) {
    if (*p < u'0' || *p > u'9') return 0;
    v = v * 10 + (*p - u'0');
  }
  if (v == 0) return 0;
  if (folder_digits == 0) return static_cast<int>(v);
  // The folder number: the characters after the second-to-last '\'.
  const char16_t* last = wstr_rchr(name, u'\\');
  if (last == nullptr) return 0;
  const char16_t* prev = nullptr;
  for (const char16_t* p = name; p < last; ++p)
    if (*p == u'\\') prev = p;
  if (prev == nullptr || last - prev - 1 < static_cast<int>(folder_digits)) return 0;
  uint32_t folder = 0;
  for (uint32_t i = 1; i <= folder_digits && i <= 9; ++i) {
    if (prev[i] < u'0' || prev[i] > u'9') return 0;
    folder = folder * 10 + (prev[i] - u'0');
  }
  // File number in the low 17 bits, folder number in the 10 above. Folder 100 and file 5 give 100
  // * 131072 + 5 = 13107205.
  return static_cast<int>((v & 0x1ffff) | (folder & 0x3ff) << 17);
}

// n counts bytes, so out gets 2 * n digits and a NUL; n = 0 means 8 digits. Zeros pad on the left:
// value 0x2a with n = 2 gives 002a. A value too wide is an error and leaves out unwritten.
int uitohex(uint32_t value, char16_t* out, uint32_t n) {
  const uint32_t digits = n == 0 ? 8 : 2 * n;
  if (digits < 8 && (value >> (4 * digits)) != 0) {
    printk("uitohex: the value is out of max length!");
    return -1;
  }
  static const char16_t kHex[] = u"0123456789abcdef";
  for (uint32_t i = 0; i < digits; ++i) {
    const uint32_t shift = 4 * (digits - 1 - i);
    out[i] = shift >= 32 ? u'0' : kHex[(value >> shift) & 0xf];
  }
  out[digits] = 0;
  return static_cast<int>(digits);
}

// Stops at the first character that is no hex digit, so the result does not tell a bad text from
// 0; the readers check the digits before. Eight digits fill the 32 bits exactly.
uint32_t hextoui(const char16_t* text) {
  uint32_t v = 0;
  for (int i = 0; text && i < 8; ++i) {
    const char16_t c = text[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) break;
    v = v << 4 | hex_digit(c);
  }
  return v;
}

// ---- folder scan -------------------------------------------------------------------

int tplist_scan_folder() {
  // ids[0] counts the numbers and ids[1] onwards holds them, in ascending order at the end. The
  // result is the zero-based index of the last list, but also 0 for an empty folder, so only count
  // tells the two apart.
  if (G_tplist == nullptr || !G_tplist->configured) return 0;
  dcf_fs_mode fsm;
  G_tplist->cur = 0;
  const char16_t letter = tplist_root_letter();
  if (letter == 0) return -1;
  char16_t dir[48] = {letter, u':', u'\\', 0};
  wstr_cat(dir, G_tplist->folder);
  if (G_tplist->ids == nullptr) {
    G_tplist->ids = static_cast<uint32_t*>(pool_get(1000 * 4));
    if (G_tplist->ids == nullptr) return -1;
  } else {
    std::memset(G_tplist->ids, 0, 1000 * 4);
  }
  G_tplist->count = 0;
  FF_STAT st{};
  if (ff_fstat(dir, &st) != 0) {
    ff_mkdir(dir);
    return 0;
  }
  char16_t pattern[TPLIST_NAME_UNITS + 8];
  if (list_to_filename(0, pattern) != 0) return -1;
  {
    char16_t* dot = wstr_rchr(pattern, u'.');
    for (uint32_t i = 1; dot && i <= G_tplist->digits; ++i) dot[-static_cast<int>(i)] = u'?';
  }
  // Only a name of 8 characters fits the 8.3 form; pPist and four digits make 9, so the long name
  // is read when there is one.
  const bool short_names = wstr_len(G_tplist->prefix) + G_tplist->digits == 8;
  uint32_t* ids = G_tplist->ids;
  FF_DTA dta{};
  for (int r = ff_fsfirst(pattern, 0x3f, &dta); r == 0; r = ff_fsnext(&dta)) {
    // 0x10 is the FAT attribute for a directory. Empty files are passed over too.
    if (dta.size == 0 || (dta.attr & 0x10)) continue;
    char16_t name[FF_NAME_BYTES / 2 + 1] = {};
    const uint8_t* src = short_names || dta.long_name[0] == 0 ? dta.short_name : dta.long_name;
    std::memcpy(name, src, FF_NAME_BYTES);
    name[FF_NAME_BYTES / 2] = 0;
    const int id = tplist_fn_to_id(name, 0, G_tplist->digits);
    if (id <= 0) continue;  // not one of ours: no number
    if (ids[0] >= TPLIST_MAX_IDS) {
      printk("Reach Max plist amount limit!");
      continue;
    }
    ids[++ids[0]] = static_cast<uint32_t>(id);
  }
  if (ids[0] == 0) return 0;
  heap_sort_u32(ids + 1, ids[0]);
  G_tplist->count = static_cast<int32_t>(ids[0]);
  if (ids[ids[0]] >= TPLIST_MAX_IDS) mw_msgmgr_post(MW_PLIST_MSG_IDS_FULL, 0, 0);
  G_tplist->cur = G_tplist->count - 1;
  return G_tplist->cur;
}

int get_list_info(const char16_t* name) {
  if (name == nullptr) return -1;
  // Recognition follows the DCF table of extensions (after the first '.').
  const int type = dcf_root_type_of_name(dcfu_base_name(name));
  if (type < 0) return -1;
  DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), static_cast<uint32_t>(type)};
  const mw_arg w[4] = {static_cast<mw_arg>(type), mw_arg_of(&G_tplist->dcf_fdig), mw_arg_of(&G_tplist->dcf_ddig),
                       mw_arg_of(&G_tplist->dcf_plen)};
  return mw_dmf_cmd(DMF_DCF_NAME_LENGTHS, mw_arg_of(&h), mw_arg_of(w));
}

// ---- readers -------------------------------------------------------------------------

int tplist_get_plist_info(FF_FILE* f, tplist_info* info) {
  if (!cache_ready(&G_tplist->pi_cache)) {
    printk("tplist_get_plist_info: could not create tplist_cache_data");
    return -1;
  }
  char16_t* b = G_tplist->pi_cache.buf;
  const int n = tplist_read_chars(f, 0, b, TPLIST_WINDOW);
  if (n < 20) {
    printk("tplist_get_plist_info: Could not read file");
    return -1;
  }
  tokens t{b, static_cast<uint32_t>(n), 0};
  uint32_t tb = 0, te = 0;
  // The title starts with # and runs to the first separator; its length fixes where the info text
  // begins.
  if (b[0] != u'#' || !t.next(&tb, &te)) {
    printk("tplist_get_plist_info: invalid playlist file...");
    return -1;
  }
  tplist_info in{};
  in.title_len = static_cast<uint16_t>(te);
  uint32_t v[10] = {};
  // Widths in the order format_info writes the fields. The 16-digit one is the frame rate and goes
  // to in.frame_rate, so v[8] stays 0.
  static const uint8_t kWidth[10] = {8, 8, 4, 8, 8, 4, 8, 8, 16, 4};
  for (uint32_t i = 0; i < 10; ++i) {
    bool ok;
    if (kWidth[i] == 16) {
      uint32_t fb = 0, fe = 0;
      ok = t.next(&fb, &fe) && fe - fb == 16;
      for (uint32_t k = 0; ok && k < 16; ++k) {
        const char16_t c = b[fb + k];
        ok = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
      }
      for (uint32_t k = 0; ok && k < 8; ++k)
        in.frame_rate[k] = static_cast<uint8_t>(hex_digit(b[fb + 2 * k]) << 4 | hex_digit(b[fb + 2 * k + 1]));
    } else {
      ok = t.hex(kWidth[i], &v[i]);
    }
    if (!ok) {
      printk("tplist_get_plist_info: Could not open playlist file...(%d)", static_cast<int>(i + 4));
      return -1;
    }
  }
  in.pi_start = v[0];
  in.pi_end = v[1];
  in.items = static_cast<uint16_t>(v[2]);
  in.mk_start = v[3];
  in.data_end = v[4];
  in.marks = static_cast<uint16_t>(v[5]);
  in.width = v[6];
  in.height = v[7];
  in.value2 = static_cast<uint16_t>(v[9]);
  // The sections must lie where line 1 ends and inside the file.
  if (in.items != 0) {
    const uint64_t head = (static_cast<uint64_t>(in.title_len) + 1 + TPLIST_INFO_CHARS) * 2;
    const int64_t size = file_size(f);
    const bool even = ((in.pi_start | in.pi_end | in.mk_start | in.data_end) & 1) == 0;
    if (v[2] > 0xffff || v[5] > 0xffff || !even || in.pi_start != head || in.pi_end <= in.pi_start ||
        in.mk_start != in.pi_end || in.data_end <= in.mk_start || size < 0 ||
        in.data_end > static_cast<uint64_t>(size)) {
      printk("tplist_get_plist_info: invalid playlist file...");
      return -1;
    }
  }
  // The file holds no audio value, so the caller's is kept; info must therefore be set before the
  // call.
  in.audio = info->audio;
  *info = in;
  return 0;
}

// The caller sets pi->pos; line_idx and media_idx are left alone. name is optional and receives
// the full path with the current drive letter.
int tplist_get_pi_item(FF_FILE* f, tplist_pi_item* pi, char16_t* name) {
  std::memset(&pi->ele, 0, sizeof pi->ele);
  pi->len = 0;
  pi->parts = 0;
  pi->name_len = 0;
  pi->type = 0;
  if (pi->pos == 0) {
    printk("tplist_get_pi_item: this is a new play list,no PI exists");
    return 0;
  }
  const char16_t letter = tplist_root_letter();
  if (name && letter == 0) {
    printk("tplist_get_pi_item: fail to get drive name");
    return -1;
  }
  tplist_cache_data* c = &G_tplist->pi_cache;
  if (!cache_ready(c)) {
    printk("tplist_get_pi_item: could not create tplist_cache_data");
    return -1;
  }
  // Only the head, the name and part 0 have to lie in the window; later parts are read by
  // get_pi_ele, so an item may be longer than the window.
  const int n = tplist_read_chars(f, pi->pos, c->buf, TPLIST_WINDOW);
  if (n < 0) {
    printk("tplist_get_pi_item: fseek fail (1)");
    return -1;
  }
  if (n < 40) {
    printk("tplist_get_pi_item: fail to read PI info");
    return -1;
  }
  c->pos = pi->pos;
  c->valid = static_cast<uint32_t>(n);
  tokens t{c->buf, static_cast<uint32_t>(n), 0};
  // The fields are taken in file order and step names the first that fails. The last test checks
  // len against the fields: 9 + 3 + 1 + 5 characters of numbers and separators and 8 of closing
  // length make 26, then come the name and 27 for each part. A name of 12 and one part give 65.
  uint32_t len = 0, type = 0, nb = 0, ne = 0, parts = 0, size = 0, in = 0, out = 0;
  int step = 0;
  if (!t.hex(8, &len))
    step = 1;
  else if (!t.hex(2, &type))
    step = 2;
  else if (!t.next(&nb, &ne) || ne == nb)
    step = 3;
  else if (!t.hex(4, &parts) || parts == 0)
    step = 4;
  else if (!t.hex(8, &size) || !t.hex(8, &in) || !t.hex(8, &out))
    step = 5;
  else if (len != 26 + (ne - nb) + TPLIST_PART_CHARS * parts)
    step = 6;
  if (step) {
    printk("tplist_get_pi_item: Error step(%d)", step);
    return -1;
  }
  c->total = len;
  c->used = t.at;
  // The record is complete before the length of the name is tested, so tplist_flush_list can still
  // step over an item refused for its name.
  pi->len = len;
  pi->type = static_cast<uint8_t>(type);
  pi->name_pos = pi->pos + TPLIST_PI_HEAD;
  pi->name_len = static_cast<uint16_t>(ne - nb);
  pi->parts = static_cast<uint16_t>(parts);
  // ne is the separator behind the name; the part count and its separator take 5 more characters,
  // so part 0 starts at ne + 6.
  pi->ele.pos = static_cast<uint32_t>(pi->pos + 2 * (ne + 6));
  pi->ele.size = size;
  pi->ele.in = in;
  pi->ele.out = out;
  pi->ele.part = 0;
  if (name && 3 + (ne - nb) + 1 > TPLIST_NAME_UNITS) {
    // A name a PC wrote that no path buffer holds: the item is read but refused.
    printk("tplist_get_pi_item: Error step(%d)", 7);
    return -1;
  }
  if (name) {
    name[0] = letter;
    name[1] = u':';
    name[2] = u'\\';
    std::memcpy(name + 3, c->buf + nb, (ne - nb) * 2);
    name[3 + ne - nb] = 0;
  }
  return 0;
}

int tplist_get_mark_item(FF_FILE* f, tplist_mark_item* mk) {
  std::memset(&mk->ele, 0, sizeof mk->ele);
  mk->len = 0;
  mk->count = 0;
  if (mk->pos == 0) {
    printk("tplist_get_mark_item: This is a new playlist,no Mark exists");
    return 0;
  }
  tplist_cache_data* c = &G_tplist->mk_cache;
  if (!cache_ready(c)) {
    printk("tplist_get_mark_item: could not create tplist_cache_data");
    return -1;
  }
  // Reads the head and the first mark only; get_mark_ele reads the others. A line without marks
  // has 24 characters with CR LF, so at the end of the file n may fall short of 31 and still be
  // enough.
  const int n = tplist_read_chars(f, mk->pos, c->buf, 14 + TPLIST_MARK_CHARS);
  if (n < 0) {
    printk("tplist_get_mark_item: fseek fail (1)");
    return -1;
  }
  if (n < 14) {
    printk("tplist_get_mark_item: fail to read mark info");
    return -1;
  }
  c->pos = mk->pos;
  c->valid = static_cast<uint32_t>(n);
  tokens t{c->buf, static_cast<uint32_t>(n), 0};
  uint32_t len = 0, count = 0, part = 0, time = 0, flag = 0;
  int step = 0;
  if (!t.hex(8, &len))
    step = 1;
  else if (!t.hex(4, &count))
    step = 2;
  else if (len != 22 + TPLIST_MARK_CHARS * count)
    step = 3;
  else if (count != 0 && (!t.hex(4, &part) || !t.hex(8, &time) || !t.hex(2, &flag)))
    step = 4;
  if (step) {
    printk("tplist_get_mark_item: Error step(%d)", step);
    return -1;
  }
  c->total = len;
  c->used = t.at;
  mk->len = len;
  mk->count = static_cast<uint16_t>(count);
  if (count != 0) {
    mk->ele.pos = mk->pos + 28;
    mk->ele.part = static_cast<uint16_t>(part);
    mk->ele.time = time;
    mk->ele.flag = static_cast<uint8_t>(flag);
    mk->ele.idx = 0;
  }
  return 0;
}

int get_pi_ele(FF_FILE* f, tplist_pi_ele* ele) {
  tplist_cache_data* c = &G_tplist->pi_cache;
  if (!cache_ready(c)) {
    printk("get_pi_ele: could not create tplist_cache_data");
    return -1;
  }
  const int n = tplist_read_chars(f, ele->pos, c->buf, TPLIST_PART_CHARS);
  if (n < 0) {
    printk("get_pi_ele: fseek fail (1)");
    return -1;
  }
  if (n < static_cast<int>(TPLIST_PART_CHARS)) {
    printk("get_pi_ele: fail to read pi ele info");
    return -1;
  }
  c->pos = ele->pos + TPLIST_PART_CHARS * 2;
  tokens t{c->buf, TPLIST_PART_CHARS, 0};
  uint32_t v[3];
  // Behind the last part stands the closing length, which ends in CR LF and not in a separator, so
  // the first field fails there instead of giving false sizes.
  for (int i = 0; i < 3; ++i)
    if (!t.hex(8, &v[i])) {
      printk("get_pi_ele: reach Item end, step=%d", i);
      return -1;
    }
  ele->size = v[0];
  ele->in = v[1];
  ele->out = v[2];
  return 0;
}

// The caller sets ele->pos, and ele->idx is not changed. Past the last mark the 4-digit part
// number fails, because the closing length stands there.
int get_mark_ele(FF_FILE* f, tplist_mark_ele* ele) {
  tplist_cache_data* c = &G_tplist->mk_cache;
  if (!cache_ready(c)) {
    printk("get_mark_ele: could not create tplist_cache_data");
    return -1;
  }
  const int n = tplist_read_chars(f, ele->pos, c->buf, TPLIST_MARK_CHARS);
  if (n < 0) {
    printk("get_mark_ele: fseek fail (1)");
    return -1;
  }
  if (n < static_cast<int>(TPLIST_MARK_CHARS)) {
    printk("get_mark_ele: fail to read mark info");
    return -1;
  }
  c->pos = ele->pos + TPLIST_MARK_CHARS * 2;
  tokens t{c->buf, TPLIST_MARK_CHARS, 0};
  uint32_t part = 0, time = 0, flag = 0;
  int step = 0;
  if (!t.hex(4, &part))
    step = 1;
  else if (!t.hex(8, &time))
    step = 2;
  else if (!t.hex(2, &flag))
    step = 3;
  if (step) {
    printk("get_mark_ele: reach Item end, step=%d", step);
    return -1;
  }
  ele->part = static_cast<uint16_t>(part);
  ele->time = time;
  ele->flag = static_cast<uint8_t>(flag);
  return 0;
}

// ---- writers -------------------------------------------------------------------------

int tplist_write_plist_info(FF_FILE* f, const tplist_info* info) {
  if (f == nullptr) {
    printk("tplist_write_plist_info: No any List file opened");
    return -1;
  }
  char16_t text[TPLIST_INFO_CHARS];
  if (format_info(info, text) != 0) return -1;
  if (tplist_write_chars(f, (static_cast<uint64_t>(info->title_len) + 1) * 2, text, TPLIST_INFO_CHARS) != 0) {
    printk("tplist_write_plist_info: fseek fail (%d)", static_cast<int>(pf_errnum()));
    return -1;
  }
  if (ff_fsync(f) != 0) {
    printk("tplist_write_plist_info: ff_fsync fail (%d)", static_cast<int>(pf_errnum()));
    return -1;
  }
  return 0;
}

// pi->pos, type, parts and ele are input; len, name_pos, name_len and ele.pos are set here, and
// parts may come back smaller.
int tplist_write_pi_item(FF_FILE* f, tplist_pi_item* pi, const char16_t* media) {
  if (f == nullptr) {
    printk("tplist_write_pi_item: No any List file opened");
    return -1;
  }
  if (media == nullptr || wstr_len(media) < 4 || wstr_len(media) >= static_cast<int>(TPLIST_NAME_UNITS)) return -1;
  tplist_cache_data* c = &G_tplist->pi_cache;
  cache_reset(c);
  if (c->buf == nullptr) return -1;
  uint64_t wpos = pi->pos;
  uint32_t total = 0;  // characters of the line so far
  line_out o{c->buf, TPLIST_WINDOW, 0};
  // Empties the buffer into the file and goes on behind it, so an item with many parts can exceed
  // the window. total keeps counting, because o.len starts again at 0.
  auto flush = [&]() -> bool {
    if (o.len == 0) return true;
    if (tplist_write_chars(f, wpos, c->buf, o.len) != 0) return false;
    wpos += o.len * 2;
    o.len = 0;
    return true;
  };
  // Holds the place of the length, which is known only at the end.
  o.str(u"00000000|");
  o.hex(pi->type, 1);
  o.str(media + 3);
  o.put(u"|", 1);
  // Works only while nothing has been flushed, since o.len is then the offset in the line.
  const uint64_t count_pos = pi->pos + 2 * o.len;
  o.hex(pi->parts, 2);
  pi->name_pos = pi->pos + TPLIST_PI_HEAD;
  pi->name_len = static_cast<uint16_t>(wstr_len(media + 3));
  pi->ele.pos = static_cast<uint32_t>(pi->pos + 2 * o.len);
  pi->ele.part = 0;
  o.hex(pi->ele.size, 4);
  o.hex(pi->ele.in, 4);
  o.hex(pi->ele.out, 4);
  total = o.len;
  uint32_t written = 1;
  // Each segment's own times start anew, so the end of the parts before is added. If part 0 ends
  // at 10000 and segment 1 runs from 0 to 8000, part 1 is 10000 to 18000 and the offset for part 2
  // is 18000.
  uint32_t offset = pi->ele.out;
  const char16_t letter = media[0];
  for (uint32_t n = 1; n < pi->parts; ++n) {
    char16_t seg[DCF_PATH] = {};
    DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), 2};
    const mw_arg req[5] = {2, mw_arg_of(media), mw_arg_of(seg), 0, n};
    FF_STAT st{};
    if (mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NAME, mw_arg_of(&h), mw_arg_of(req)) != 0 || ff_fstat(seg, &st) != 0) {
      printk("tplist_write_pi_item: fseek fail(%d) error=%d", static_cast<int>(n), static_cast<int>(pf_errnum()));
      break;
    }
    FMT_MOVIE_CTX* mc = movie_ctx(seg);
    uint32_t in = 0, out = 0;
    if (mc == nullptr || in_out_of(mc, &in, &out) != 0) break;
    // A part takes 27 characters, and the closing length with CR LF takes 10, so 28 free
    // characters are enough for either.
    if (TPLIST_WINDOW - o.len < 28 && !flush()) return -1;
    o.hex(static_cast<uint32_t>(st.size), 4);
    o.hex(in + offset, 4);
    o.hex(out + offset, 4);
    total += TPLIST_PART_CHARS;
    offset += out;
    ++written;
    (void)letter;
  }
  if (TPLIST_WINDOW - o.len < 28 && !flush()) return -1;
  // total leaves out the closing length, len includes it, and neither counts the CR LF. Parts that
  // were not read are not in total, so len agrees with the corrected count below.
  const uint32_t len = total + 8;
  char16_t lt[10];
  uitohex(len, lt, 4);
  o.put(lt, 8);
  o.put(u"\r\n", 2);
  // The line is flushed first, then the placeholder at its start gets the same 8 digits as its
  // end.
  if (!o.ok || !flush() || tplist_write_chars(f, pi->pos, lt, 8) != 0) {
    printk("tplist_write_pi_item: fseek fail (%d)", static_cast<int>(pf_errnum()));
    return -1;
  }
  // A part that could not be read ends the item: its count says what is there.
  if (written != pi->parts) {
    char16_t nt[6];
    uitohex(written, nt, 2);
    if (tplist_write_chars(f, count_pos, nt, 4) != 0) return -1;
    pi->parts = static_cast<uint16_t>(written);
  }
  if (ff_fsync(f) != 0) {
    printk("tplist_write_pi_item: ff_fsync fail (%d)", static_cast<int>(pf_errnum()));
    return -1;
  }
  pi->len = len;
  return 0;
}

// Writes one mark at most, so count has to be 0 or 1; tplist_set_mark adds further ones later. One
// mark gives 14 + 17 + 8 = 39 characters, none gives 22.
int tplist_write_mark_item(FF_FILE* f, tplist_mark_item* mk) {
  if (f == nullptr) {
    printk("tplist_write_mark_item: No any List file opened");
    return -1;
  }
  tplist_cache_data* c = &G_tplist->mk_cache;
  cache_reset(c);
  if (c->buf == nullptr) return -1;
  line_out o{c->buf, TPLIST_WINDOW, 0};
  o.str(u"00000000|");
  o.hex(mk->count, 2);
  if (mk->count != 0) {
    mk->ele.pos = mk->pos + 28;
    o.hex(mk->ele.part, 2);
    o.hex(mk->ele.time, 4);
    o.hex(mk->ele.flag, 1);
  }
  const uint32_t len = o.len + 8;
  char16_t lt[10];
  uitohex(len, lt, 4);
  o.put(lt, 8);
  o.put(u"\r\n", 2);
  std::memcpy(c->buf, lt, 16);
  if (!o.ok || tplist_write_chars(f, mk->pos, c->buf, o.len) != 0) {
    printk("tplist_write_mark_item: fseek fail (%d)", static_cast<int>(pf_errnum()));
    return -1;
  }
  if (ff_fsync(f) != 0) {
    printk("tplist_write_mark_item: ff_fsync fail (%d)", static_cast<int>(pf_errnum()));
    return -1;
  }
  mk->len = len;
  return 0;
}

int tplist_copy_mark_section(FF_FILE* src, uint64_t spos, FF_FILE* dst, uint64_t dpos, uint64_t bytes) {
  if (tplist_copy_range(src, spos, dst, dpos, bytes) != 0) {
    printk("tplist_copy_mark_section: could not read to length from src");
    return -1;
  }
  return 0;
}

// mk->idx is the input and mk->first the result. Only the head of each mark line is read, and its
// len leads to the next. An unreadable line ends the walk with the sum so far.
uint32_t tplist_count_marks_before(FF_FILE* f, const tplist_info* info, tplist_mark_item* mk) {
  if (info->items == 0) {
    std::memset(mk, 0, sizeof *mk);
    return 0;
  }
  uint64_t pos = info->mk_start;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < mk->idx && pos < info->data_end; ++i) {
    char16_t t[15];
    if (tplist_read_chars(f, pos, t, 15) != 15) break;
    tokens k{t, 15, 0};
    uint32_t len = 0, m = 0;
    if (!k.hex(8, &len) || !k.hex(4, &m) || len < 22) break;
    sum += m;
    pos += (static_cast<uint64_t>(len) + 2) * 2;
  }
  mk->first = sum;
  return sum;
}

// ---- media ---------------------------------------------------------------------------------

int tplist_get_file_in_out_time(const char16_t* media, uint32_t* in, uint32_t* out) {
  if (!media || !in || !out) return -1;
  FMT_MOVIE_CTX* mc = movie_ctx(media);
  if (mc == nullptr) return -1;
  return in_out_of(mc, in, out);
}

// 0 means usable, 1 that the file cannot be used, 2 another picture size, 3 another rate, value2
// or audio. While the list has no complete format, the movie's own is stored in info, so the call
// can change info. A playlist is judged by its first file.
int tplist_get_media_info(tplist_info* info, const char16_t* media, void* media_info) {
  auto* mi = static_cast<MEDIA_FILE_INFO*>(media_info);
  char16_t first[TPLIST_NAME_UNITS];
  int type = fmt_media_type(media);
  if (type == FMT_MEDIA_PLAYLIST) {
    if (tplist_pre_get_first_file(media, first) != 0) return 1;
    media = first;
    type = fmt_media_type(media);
  }
  const FMT_DESC* fmt = fmt_for(media);
  if (fmt == nullptr) {
    printk("tplist_get_media_info(): Can not find usable format.");
    return 1;
  }
  std::memset(mi, 0, sizeof *mi);
  mi->type = static_cast<uint32_t>(type);
  FMT_FILE_INFO_REQ req{fmt, media, mi, G_tplist->stream};
  const int r = QMV_format_cmd(MW_FMT_LIST_FILE_INFO, mw_arg_of(&req), 0);
  fmt_give_back(&fmt);
  if (r < 0) return 1;
  if (type != FMT_MEDIA_MOVIE) return 0;  // only movies carry the list's video format
  FMT_MOVIE_CTX* mc = movie_ctx(media);
  uint8_t rate[8] = {};
  if (mc) rate_double(mc->time_scale, mc->ticks_per_frame, rate);
  bool rate_set = false;
  for (uint8_t b : info->frame_rate) rate_set |= b != 0;
  if (info->width && info->height && rate_set && info->audio) {
    if (mi->movie.width != info->width || mi->movie.height != info->height) return 2;
    if (std::memcmp(rate, info->frame_rate, 8) != 0 || mi->movie.value2 != info->value2 ||
        mi->movie.audio != info->audio)
      return 3;
    return 0;
  }
  info->width = mi->movie.width;
  info->height = mi->movie.height;
  std::memcpy(info->frame_rate, rate, 8);
  info->value2 = mi->movie.value2;
  info->audio = mi->movie.audio;
  return 0;
}

// Either case of the drive letter works. An unreadable status gives -1, and since the callers
// refuse on anything but 0, it blocks a change just like write protection.
int tplist_is_card_WP(char16_t letter) {
  const int slot = letter >= u'a' ? letter - u'a' : letter - u'A';
  scardmgr_status st{};
  if (scardmgr_get_status(slot, &st) < 0) {
    printk("tplist_is_card_WP: scardmgr_get_status Fail...");
    return -1;
  }
  if (st.write_protect) {
    printk("The Card's Write protect is on");
    return 1;
  }
  return 0;
}

int tplist_pre_get_first_file(const char16_t* path, char16_t* name) {
  if (name == nullptr || path == nullptr) return -1;
  name[0] = 0;
  dcf_fs_mode fsm;
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) {
    printk("tplist_pre_get_first_file: ff_open fail...(%d)", 1);
    return -1;
  }
  // The title and the first number must fit into 64 characters, so a title of up to 54 can be
  // used: 54 + 1 + 8 + 1 = 64. That number is pi_start, 0 in an empty list.
  char16_t b[64];
  const int n = tplist_read_chars(f, 0, b, 64);
  tokens t{b, n > 0 ? static_cast<uint32_t>(n) : 0, 0};
  uint32_t tb = 0, te = 0, first = 0;
  int r = -1;
  if (n <= 20 || b[0] != u'#' || !t.next(&tb, &te) || !t.hex(8, &first) || first == 0 || (first & 1)) {
    printk("tplist_pre_get_first_file: ff_open fail...(%d)", 2);
  } else {
    tplist_pi_item pi{};
    pi.pos = first;
    if (tplist_get_pi_item(f, &pi, name) == 0 && name[0] != 0) {
      r = 0;
    } else {
      name[0] = 0;
      printk("tplist_pre_get_first_file: ff_open fail...(%d)", 3);
    }
  }
  ff_fclose(f);
  return r;
}

int tplist_check_list_status(FF_FILE* f) {
  tplist_info info{};
  if (tplist_get_plist_info(f, &info) != 0) return -1;
  tplist_pi_item pi{};
  pi.pos = info.pi_start;
  for (uint32_t i = 0; i < info.items && pi.pos < info.pi_end; ++i) {
    if (item_valid(f, &pi)) return 1;
    if (pi.len == 0) return 0;
    pi.pos += (static_cast<uint64_t>(pi.len) + 2) * 2;
  }
  return 0;
}

// ---- validation ----------------------------------------------------------------------------

int tplist_flush_list(const char16_t* path) {
  // Returns 0 when nothing had to go, 1 when the list was rewritten and -1 on failure. The items
  // that stay are collected in two work files, one for each section, because the start of the mark
  // section depends on how many play bytes remain.
  if (path == nullptr || tplist_is_card_WP(path[0]) != 0) return -1;
  dcf_fs_mode fsm;
  char16_t pin[TPLIST_NAME_UNITS + 8], pmk[TPLIST_NAME_UNITS + 8];
  if (!tplist_work_name(path, u"_PI", pin) || !tplist_work_name(path, u"_MK", pmk)) return -1;
  FF_FILE* list = ff_fopen(path, "r+");
  if (list == nullptr) {
    printk("tplist_flush_list(%d): fail to ff_fopen", 1);
    return -1;
  }
  FF_FILE* wpi = ff_fopen(pin, "w+");
  FF_FILE* wmk = wpi ? ff_fopen(pmk, "w+") : nullptr;
  int result = -1;
  if (wpi == nullptr || wmk == nullptr) {
    printk("tplist_flush_list(%d): fail to ff_fopen", wpi ? 3 : 2);
  } else {
    tplist_info info{};
    if (tplist_get_plist_info(list, &info) == 0) {
      if (info.items == 0) {
        result = 0;
      } else {
        tplist_pi_item pi{};
        tplist_mark_item mk{};
        pi.pos = info.pi_start;
        mk.pos = info.mk_start;
        uint64_t opi = 0, omk = 0;
        uint32_t items = info.items, marks = info.marks;
        bool walked = true;
        for (uint32_t i = 0; i < info.items; ++i) {
          if (pi.pos >= info.pi_end || mk.pos >= info.data_end) {
            walked = false;
            break;
          }
          // Not acted on at once: a dropped item's mark line must be read as well, to step over it
          // and subtract its marks.
          const bool keep = item_valid(list, &pi);
          if (pi.len == 0 || tplist_get_mark_item(list, &mk) != 0 || mk.len == 0) {
            walked = false;
            break;
          }
          const uint64_t plen = (static_cast<uint64_t>(pi.len) + 2) * 2, mlen = (static_cast<uint64_t>(mk.len) + 2) * 2;
          if (pi.pos + plen > info.pi_end || mk.pos + mlen > info.data_end) {
            walked = false;
            break;
          }
          if (keep) {
            if (tplist_copy_range(list, pi.pos, wpi, opi, plen) != 0 ||
                tplist_copy_range(list, mk.pos, wmk, omk, mlen) != 0) {
              printk("tplist_flush_list(%d): fail to tplist_copy_section", 1);
              walked = false;
              break;
            }
            opi += plen;
            omk += mlen;
          } else {
            --items;
            marks = marks >= mk.count ? marks - mk.count : 0;
          }
          pi.pos += plen;
          mk.pos += mlen;
        }
        if (walked && items == info.items) {
          result = 0;  // nothing dropped: the list stays as it is
        } else if (walked) {
          // Line 1 is rewritten with the items that remain.
          char16_t title[TPLIST_WINDOW];
          // Read before the list is opened again with "w+", which empties it.
          const int tn = tplist_read_chars(list, 0, title, info.title_len + 1u);
          ff_fclose(list);
          list = ff_fopen(path, "w+");
          if (list && tn == info.title_len + 1 && tplist_write_chars(list, 0, title, info.title_len + 1u) == 0) {
            info.items = static_cast<uint16_t>(items);
            info.marks = static_cast<uint16_t>(marks);
            const uint64_t head = (static_cast<uint64_t>(info.title_len) + 1 + TPLIST_INFO_CHARS) * 2;
            if (items == 0) {
              info.pi_start = info.pi_end = info.mk_start = info.data_end = 0;
            } else {
              info.pi_start = head;
              info.pi_end = head + opi;
              info.mk_start = info.pi_end;
              info.data_end = info.mk_start + omk;
            }
            if (tplist_write_plist_info(list, &info) == 0 && tplist_copy_range(wpi, 0, list, head, opi) == 0 &&
                tplist_copy_range(wmk, 0, list, head + opi, omk) == 0 && tplist_write_plist_info(list, &info) == 0)
              result = 1;
          }
        }
      }
    }
  }
  if (wpi) ff_fclose(wpi);
  if (wmk) ff_fclose(wmk);
  if (list) ff_fclose(list);
  ff_remove(pin);
  ff_remove(pmk);
  return result;
}
