// DCF names and indices.
#include "src/mw/dmf/dcf_util.h"

#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf_bitmap.h"
#include "src/drivers/rtc.h"
#include "src/base/mem_as.h"

namespace {

// Root type by extension: 13 entries, the playlist entry never matches.
struct ext_type {
  // Written without the dot. A null entry is skipped by the lookup, so its type is not returned
  // through a match.
  const char16_t* ext;
  // 0 is the still picture root, 1 sound and 2 movies; -1 means no root. These differ from the
  // class codes of dcfu_media_class_by_ext.
  int type;
};
// MP3 and PCM sound recordings, 3GP movies and AVCHD clips named .MTS are
// recorded by the camera too, so they are DCF objects like the other kinds.
constexpr ext_type kTypeTable[17] = {{u"MP4", 2}, {u"MOV", 2}, {u"AVI", 2}, {u"TS", 2},    {u"M2TS", 2}, {u"JPG", 0},
                                     {u"AAC", 1}, {u"AC3", 1}, {u"WAV", 1}, {nullptr, -1}, {u"thm", 2},  {u"ifo", 2},
                                     {u"M4A", 1}, {u"MP3", 1}, {u"PCM", 1}, {u"3GP", 2},   {u"MTS", 2}};

// Compares whole strings, folding only a-z. The terminators have to line up, so "TS" equals "ts"
// but not "TSX". Neither argument may be null.
bool eq_nocase(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (dcfu_upper(*a) != dcfu_upper(*b)) return false;
    if (*a == 0) return true;
  }
}

// The extension after the last "." of the base name (null when none).
const char16_t* last_ext(const char16_t* name) {
  // Searching from the base name keeps a dot in a folder name from being taken for the extension:
  // "A.B\X" has none.
  const char16_t* dot = wstr_rchr(dcfu_base_name(name), u'.');
  return dot ? dot + 1 : nullptr;
}

// Position of the end of the file number in a base name: the last "_" of a
// companion name, else the last "."; -1 when neither.
int number_end(const char16_t* base) {
  // With the tag "thm", "ABCD0001_thm.JPG" ends its number at the "_" (position 8), not at the "."
  // (position 12), so a companion yields the same file number as its main file.
  const char16_t* p = dcfu_is_companion_name(base) ? wstr_rchr(base, u'_') : wstr_rchr(base, u'.');
  return p ? static_cast<int>(p - base) : -1;
}

// The terminator is not a digit, so a string shorter than n fails here without being read past its
// end. n = 0 gives true.
bool all_digits(const char16_t* s, int n) {
  for (int i = 0; i < n; ++i)
    if (!dcfu_is_digit(s[i])) return false;
  return true;
}

// Stops early at the first unit that is not a digit, so callers that need exactly n digits check
// with all_digits first. Up to nine digits fit in 32 bits.
uint32_t to_num(const char16_t* s, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n && dcfu_is_digit(s[i]); ++i) v = v * 10 + (s[i] - u'0');
  return v;
}

bool is_name_unit(char16_t c) {
  return dcfu_is_digit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

// The leading name part of date or folder naming (empty for prefix naming).
void naming_lead(const dcfr* r, uint32_t folder, char16_t* out) {
  // An empty result tells dcfu_idx_to_fn to use the root's file prefix instead.
  out[0] = 0;
  // Flags read as 0 without G_dcf, so the accesses through G_dcf further down are reached only
  // when it is set.
  const uint32_t f = G_dcf ? G_dcf->flags : 0;
  // Folder naming wins when both naming flags are set. A root without folder digits still gets a
  // three-digit number.
  if (f & DCF_F_DIR_NAMING) {
    dcfu_append_num(out, folder, r->ddig ? r->ddig : 3);
    return;
  }
  if (!(f & DCF_F_DATE_NAMING)) return;
  // Mode 1 is the folder number, 2 month and day, 3 month, day, hour and minute, 4 year, month and
  // day. For 5 March 2024, 14:07, mode 2 gives "0305", mode 3 "03051407" and mode 4 "20240305".
  const uint8_t mode = G_dcf->file_pfix_mode;
  if (mode < 1 || mode > 4) return;
  if (mode == 1) {
    dcfu_append_num(out, folder, r->ddig ? r->ddig : 3);
    return;
  }
  TM tm{};
  sys_get_time(&tm);
  if (mode == 4) dcfu_append_num(out, static_cast<uint32_t>(tm.tm_year + 1900), 4);
  dcfu_append_num(out, static_cast<uint32_t>(tm.tm_mon + 1), 2);
  dcfu_append_num(out, static_cast<uint32_t>(tm.tm_mday), 2);
  if (mode == 3) {
    dcfu_append_num(out, static_cast<uint32_t>(tm.tm_hour), 2);
    dcfu_append_num(out, static_cast<uint32_t>(tm.tm_min), 2);
  }
}

}  // namespace

char16_t dcfu_upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }
bool dcfu_is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Stops growing at 100000000, so a large n cannot overflow the 32-bit result: n = 3 gives 1000, n
// = 8 and above give 100000000.
uint32_t dcfu_pow10(uint32_t n) {
  uint32_t v = 1;
  while (n-- > 0 && v < 100000000u) v *= 10;
  return v;
}

// Writes exactly the given count of digits, filled from the right: 7 with 3 digits appends "007",
// while 1234 with 3 digits appends "234" because higher digits are dropped. The buffer needs room
// for the digits and a new terminator.
void dcfu_append_num(char16_t* s, uint32_t n, uint32_t digits) {
  char16_t* e = s + wstr_len(s);
  for (uint32_t i = digits; i > 0; --i) {
    e[i - 1] = static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  }
  e[digits] = 0;
}

// The step through uint8_t stops a byte above 0x7f from being sign-extended where char is signed:
// 0xE9 becomes 0x00E9, not 0xFFE9.
void dcfu_append_ascii(char16_t* s, const char* a) {
  char16_t* e = s + wstr_len(s);
  while (*a) *e++ = static_cast<char16_t>(static_cast<uint8_t>(*a++));
  *e = 0;
}

// Accepts both separators and cuts after the later one. Without a separator the very same pointer
// comes back, which callers compare with the path to learn that there is no folder part. A
// trailing separator gives an empty name.
const char16_t* dcfu_base_name(const char16_t* path) {
  const char16_t* b = wstr_rchr(path, u'\\');
  const char16_t* s = wstr_rchr(path, u'/');
  if (s && (!b || s > b)) b = s;
  return b ? b + 1 : path;
}

const char16_t* dcfu_dta_name(const void* d) {
  const FF_DTA* dta = static_cast<const FF_DTA*>(d);
  // The short name is the fallback for entries whose long name is empty.
  const char16_t* l = mem_as<const char16_t>(dta->long_name);
  return l[0] ? l : mem_as<const char16_t>(dta->short_name);
}

int dcf_root_type_of_name(const char16_t* name) {
  if (!name) return -1;
  // Uses the first dot, unlike last_ext: "A.B.JPG" is looked up as "B.JPG" and gets no type.
  const char16_t* dot = wstr_chr(dcfu_base_name(name), u'.');
  if (!dot) return -1;
  for (const ext_type& e : kTypeTable)
    if (e.ext && eq_nocase(dot + 1, e.ext)) return e.type;
  return -1;
}

// Takes the extension with its dot and returns 1 for movies, 2 for pictures, 3 for sound and 0 for
// none of these. A ".thm" counts as a movie only when the caller asks for thumbnails.
int dcfu_media_class_by_ext(const char16_t* ext, int thumbnails) {
  if (!ext) return 0;
  if (eq_nocase(ext, u".JPG")) return 2;
  for (const char16_t* e : {u".AAC", u".AC3", u".MP3", u".WAV", u".PCM", u".M4A"})
    if (eq_nocase(ext, e)) return 3;
  for (const char16_t* e : {u".MP4", u".AVI", u".TS", u".MOV", u".M2TS", u".MTS", u".3GP"})
    if (eq_nocase(ext, e)) return 1;
  if (eq_nocase(ext, u".thm")) return thumbnails ? 1 : 0;
  return 0;
}

int dcfu_movie_ext_code(const char16_t* ext) {
  if (!ext) return 0;
  if (eq_nocase(ext, u".MP4")) return 1;
  if (eq_nocase(ext, u".MOV")) return 2;
  if (eq_nocase(ext, u".MTS")) return 4;
  return 0;
}

int dcfu_is_thm(const char16_t* name) {
  const char16_t* e = name ? last_ext(name) : nullptr;
  return e && eq_nocase(e, u"THM") ? 1 : 0;
}

int dcfu_is_ifo(const char16_t* name) {
  const char16_t* e = name ? last_ext(name) : nullptr;
  return e && eq_nocase(e, u"IFO") ? 1 : 0;
}

// Accepts one to six ASCII letters without a dot: "thm" passes, ".thm" and "MP4" do not. Six is
// also the most that dcfu_make_companion_tag copies.
int dcfu_check_ext(const char16_t* ext) {
  if (!ext) return 0;
  const int n = wstr_len(ext);
  if (n < 1 || n > 6) return 0;
  for (int i = 0; i < n; ++i)
    if (!((ext[i] >= u'A' && ext[i] <= u'Z') || (ext[i] >= u'a' && ext[i] <= u'z'))) return 0;
  return 1;
}

// Needs up to 8 units in the buffer: the "_", at most six tag units and the terminator. The
// returned length includes the "_", so "thm" gives "_thm" and 4.
int dcfu_make_companion_tag(char16_t* out) {
  if (!out) return 0;
  out[0] = u'_';
  int n = 0;
  const char16_t* tag = G_dcf ? G_dcf->tag : u"thm";
  while (n < 6 && tag[n]) {
    out[1 + n] = tag[n];
    ++n;
  }
  out[1 + n] = 0;
  return n + 1;
}

int dcfu_is_companion_name(const char16_t* name) {
  if (!name) return 0;
  const char16_t* base = dcfu_base_name(name);
  const char16_t* us = wstr_rchr(base, u'_');
  if (!us) return 0;
  char16_t tag[9];
  const int n = dcfu_make_companion_tag(tag);
  // The unit right after the tag must be the dot; with the tag "thm", "X_thm.JPG" is a companion
  // and "X_thm2.JPG" is not.
  return wstr_ncasecmp(us, tag, n) == 0 && us[n] == u'.' ? 1 : 0;
}

// Looks only at the last two positions covered by the file prefix, not at the rest of the prefix.
// With a four-unit prefix "AB010001.MP4" has "01" there and is a segment; "ABCD0001.MP4" is not.
int dcfu_is_segment_name(const dcfr* r, const char16_t* name) {
  if (!r || !name) return 0;
  const char16_t* base = dcfu_base_name(name);
  const int p = wstr_len(r->file_prefix);
  if (p < 2 || wstr_len(base) < p) return 0;
  return dcfu_is_digit(base[p - 2]) && dcfu_is_digit(base[p - 1]) ? 1 : 0;
}

int dcfu_segment_tag(const dcfr* r, const char16_t* path, char16_t* out) {
  if (!out) return -1;
  // Emptied before the check, so a name that is no segment leaves an empty tag along with the -1.
  // The buffer needs three units.
  out[0] = 0;
  if (!dcfu_is_segment_name(r, path)) return -1;
  const char16_t* base = dcfu_base_name(path);
  const int p = wstr_len(r->file_prefix);
  out[0] = base[p - 2];
  out[1] = base[p - 1];
  out[2] = 0;
  return 0;
}

int dcfu_is_main_name(const dcfr* r, const char16_t* name) {
  if (!r || !name) return 0;
  const int type = dcf_root_type_of_name(name);
  if (type < 0) return 0;
  // The type table puts both extensions under movies, so these side files have to be sorted out
  // here.
  if (type == 2 && (dcfu_is_thm(name) || dcfu_is_ifo(name))) return 0;
  if (dcfu_is_companion_name(name)) return 0;
  const char16_t* base = dcfu_base_name(name);
  const int end = number_end(base);
  // Counts back from the file number, so it also works for names with a date or folder lead. With
  // four file digits "AB010001.MP4" has its number end at 8, so units 2 and 3 are "01" and it is a
  // segment. In "20240305_0001.MP4" the "_" before the number breaks the pair, so it stays a main
  // name.
  const int at = end - static_cast<int>(r->fdig) - 2;
  if (at >= 0 && dcfu_is_digit(base[at]) && dcfu_is_digit(base[at + 1])) return 0;
  return 1;
}

// d and n are the digit counts of folder and file number. For "A:\DCIM\100ABCDE\ABCD0012.JPG" with
// 3 and 4 the number ends at position 8 of the base name, giving file 12 and folder 100. 0 is
// returned on failure.
uint32_t dcfu_fn_to_index(const char16_t* path, int d, int n) {
  if (!path || d < 0 || n < 0) {
    printk("dcfu_fn_to_index input parameter error");
    return 0;
  }
  if (path[0] == 0) {
    printk("length of filename invalid");
    return 0;
  }
  const char16_t* base = dcfu_base_name(path);
  const int end = number_end(base);
  if (end < 0) {
    printk("dcfu_fn_to_index:: invalid filename");
    return 0;
  }
  // The length test comes first; otherwise the start of the digits could lie before the base name.
  if (end < n || !all_digits(base + end - n, n)) return 0;
  const uint32_t file = to_num(base + end - n, n);
  if (file == 0) return 0;
  uint32_t folder = 0;
  // A bare file name is accepted and gets folder 0.
  if (base != path) {
    // The folder is the component before the base name.
    const char16_t* stop = base - 1;
    const char16_t* start = stop;
    while (start > path && start[-1] != u'\\' && start[-1] != u'/') --start;
    if (stop - start >= d) folder = to_num(start, d);
  }
  return dcfu_make_idx(folder, file);
}

int dcfu_check_dir_name(const dcfr* r, const char16_t* name, uint32_t* folder) {
  if (!r || !name) return -1;
  const int d = r->ddig;
  if (d + 1 > 16) {
    printk("ERROR:: dir_num large than 16");
    return -1;
  }
  const int len = wstr_len(name);
  // With flag 0x40 the roots that hold movies also take long folder names:
  // the folder number followed by a suffix longer than the dir prefix (at
  // most 64 units in all).
  const bool long_ok = G_dcf && (G_dcf->flags & DCF_F_LONG_DIR) && (r->type == DCF_MOVIE || r->type == DCF_REAL);
  // The normal case demands the exact length of number plus dir prefix, but not the prefix text
  // itself: with three digits and a five-unit prefix any eight-unit name such as "101ABCDE" can
  // pass. dcfu_check_default_dir_name compares the text too.
  const int std_len = d + wstr_len(r->dir_prefix);
  if (!(len == std_len || (long_ok && len > std_len && len <= 64)) || !all_digits(name, d)) return -1;
  for (int i = d; i < len; ++i)
    if (!is_name_unit(name[i])) return -1;
  const uint32_t f = to_num(name, d);
  // Number 0 is refused, so a root without folder digits accepts no name here. Without G_dcf the
  // upper limit is 999.
  if (f == 0 || f > (G_dcf ? G_dcf->max_dir_num : 999u)) return -1;
  if (folder) *folder = f;
  return 0;
}

int dcfu_check_default_dir_name(const dcfr* r, const char16_t* name) {
  if (!r || !name) return -1;
  const int d = r->ddig;
  const uint32_t f = static_cast<uint32_t>(wstr_atoi(name));
  // The digit check also guarantees that name + d still lies inside the string for the comparison
  // below.
  if (f == 0 || f > (G_dcf ? G_dcf->max_dir_num : 999u) || !all_digits(name, d)) return -1;
  return wstr_cmp(name + d, r->dir_prefix) == 0 ? 0 : -1;
}

// Returns 0 when the path has no folder component or that component does not start with a full
// folder number, so 0 can serve as "none".
uint32_t dcfu_dir_num_of_path(const dcfr* r, const char16_t* path) {
  if (!r || !path) return 0;
  const char16_t* base = dcfu_base_name(path);
  if (base == path) return 0;
  const char16_t* start = base - 1;
  while (start > path && start[-1] != u'\\' && start[-1] != u'/') --start;
  if (base - 1 - start < r->ddig || !all_digits(start, r->ddig)) return 0;
  return to_num(start, r->ddig);
}

int dcfu_set_dir_num_in_path(const dcfr* r, char16_t* path, uint32_t folder) {
  // Only a path that already holds a nonzero folder number is changed. The new digits overwrite
  // the old ones in place, so the path keeps its length and needs no extra room: 100ABCDE becomes
  // 101ABCDE.
  if (!r || !path || dcfu_dir_num_of_path(r, path) == 0) return -1;
  if (dcfu_dir_num_of_path(r, path) == folder) return 0;
  char16_t* base = const_cast<char16_t*>(dcfu_base_name(path));
  char16_t* start = base - 1;
  while (start > path && start[-1] != u'\\' && start[-1] != u'/') --start;
  for (int i = r->ddig; i > 0; --i) {
    start[i - 1] = static_cast<char16_t>(u'0' + folder % 10);
    folder /= 10;
  }
  return 0;
}

int dcfu_dir_suffix(const dcfr* r, uint32_t idx, char16_t* out) {
  if (!r || !out) return -1;
  const uint32_t f = dcfu_idx_folder(idx);
  const dcf_root_group* g = dcf_group_of(const_cast<dcfr*>(r));
  // The group remembers the actual suffix of each folder from 100 to 999, stored at number - 100.
  // An empty entry means none is recorded, and the root's default applies.
  if (g && f >= 100 && f < 1000 && g->prefix[f - 100][0]) {
    wstr_cpy(out, g->prefix[f - 100]);
  } else {
    wstr_cpy(out, r->dir_prefix);
  }
  return 0;
}

int dcfu_folder_path(const dcfr* r, uint32_t idx, char16_t* out, uint32_t len) {
  if (!r || !out || len < 2) return -1;
  out[0] = 0;
  // The reserve of 30 units covers what is appended after the root: with one-unit separators,
  // three digits and an eight-unit suffix that is 14 units with the terminator.
  if (static_cast<uint32_t>(wstr_len(r->root_path)) + 30 > len) return -1;
  wstr_cpy(out, r->root_path);
  wstr_cat(out, r->sep);
  // Without folder digits the files lie directly in the root, and the result is the root path with
  // its separator. The path ends in a separator in both cases, so a file name can be appended
  // directly.
  if (r->ddig) {
    dcfu_append_num(out, dcfu_idx_folder(idx), r->ddig);
    char16_t sfx[10];
    dcfu_dir_suffix(r, idx, sfx);
    wstr_cat(out, sfx);
    wstr_cat(out, r->sep);
  }
  return 0;
}

int dcfu_object_glob(const dcfr* r, uint32_t idx, char16_t* pattern, char16_t* folder) {
  if (!r || !pattern) return -1;
  if (dcfu_folder_path(r, idx, pattern, DCF_PATH) < 0) return -1;
  if (folder) wstr_cpy(folder, pattern);
  char16_t* e = pattern + wstr_len(pattern);
  for (int i = wstr_len(r->file_prefix); i > 0; --i) *e++ = u'?';
  *e = 0;
  dcfu_append_num(pattern, dcfu_idx_file(idx), r->fdig);
  wstr_cat(pattern, u"*");
  return 0;
}

int dcfu_idx_to_fn(const dcfr* r, uint32_t idx, const char16_t* ext, uint32_t len, char16_t* out, char16_t* folder) {
  if (!out) {
    printk("invalid filename buffer for output!!");
    return -1;
  }
  if (len) out[0] = 0;
  if (!r || len < 2) return -1;
  // The name is put together here and copied only when it fits with its terminator, so a failure
  // after this point leaves the output empty. The folder buffer may be filled even then. Nothing
  // checks that the file exists.
  char16_t path[DCF_PATH];
  if (dcfu_folder_path(r, idx, path, DCF_PATH) < 0) return -1;
  if (folder) wstr_cpy(folder, path);
  char16_t lead[16];
  naming_lead(r, dcfu_idx_folder(idx), lead);
  if (lead[0]) {
    wstr_cat(path, lead);
    wstr_cat(path, u"_");
  } else {
    wstr_cat(path, r->file_prefix);
  }
  dcfu_append_num(path, dcfu_idx_file(idx), r->fdig);
  if (ext) wstr_cat(path, ext);
  if (static_cast<uint32_t>(wstr_len(path)) + 1 > len) return -1;
  wstr_cpy(out, path);
  return 0;
}

int dcfu_check_root_idx(const dcfr* r, uint32_t idx) {
  // The null check lets dcfu_check_idx pass on the root lookup result directly.
  if (!r || (idx & 0x40000000u) == 0 || idx > r->max_idx) return -1;
  const uint32_t f = dcfu_idx_folder(idx), n = dcfu_idx_file(idx);
  if (r->ddig > 0) {
    // The folder number must use all its digits: three digits allow 100 to 999. A root without
    // folder digits allows only folder 0.
    if (f < dcfu_pow10(r->ddig - 1) || f > dcfu_pow10(r->ddig) - 1) return -1;
  } else if (f != 0) {
    return -1;
  }
  const bool zero_ok = G_dcf && (G_dcf->flags & DCF_F_ZERO_FNUM);
  // Four file digits allow 1 to 9999, and 0 only with the flag.
  if ((n == 0 && !zero_ok) || n > dcfu_pow10(r->fdig) - 1) return -1;
  return 0;
}

int dcfu_check_idx(uint32_t type, uint32_t idx) {
  return dcfu_check_root_idx(get_active_dcfr(get_active_drive(), type), idx);
}

int dcfu_find_file_by_idx(uint32_t idx, char16_t* out, uint32_t type) {
  if (!out) return -1;
  out[0] = 0;
  dcfr* r = get_active_dcfr(get_active_drive(), type);
  if (dcfu_check_root_idx(r, idx) < 0) return -1;
  FF_DTA* d = nullptr;
  // From here on there is no early return, so the single release at the end covers both success
  // and failure.
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&d), MW_MPL_NO_RAW, sizeof(FF_DTA)) < 0) {
    printk("Cannot get FF_DTA buffer!!");
    return -1;
  }
  char16_t folder[DCF_PATH], pat[DCF_PATH];
  wstr_cpy(folder, r->root_path);
  wstr_cat(folder, r->sep);
  int rc = -1;
  bool have_folder = true;
  if (r->ddig) {
    const int at = wstr_len(folder);
    wstr_cpy(pat, folder);
    dcfu_append_num(pat, dcfu_idx_folder(idx), r->ddig);
    const int cut = wstr_len(pat);
    wstr_cat(pat, r->dir_prefix);
    // The folder with the default prefix is tried first; only when that finds nothing is the
    // pattern cut back to the number and any suffix accepted.
    int s = ff_fsfirst(pat, 18, d);
    if (s != 0) {
      pat[cut] = 0;
      wstr_cat(pat, u"*");
      s = ff_fsfirst(pat, 18, d);
    }
    // A folder whose name leaves no room for the file pattern after it in
    // a path is not one of ours (DCF folders have short names): passed by.
    const int prefix = wstr_len(r->file_prefix) > 1 ? wstr_len(r->file_prefix) : 1;
    // Subtracts the terminator, the root with its separator, the separator after the folder, the
    // prefix, the file digits and the two units of ".*". The prefix counts as at least one because
    // the second pass puts "*" in its place.
    const int room = static_cast<int>(DCF_PATH) - 1 - at - wstr_len(r->sep) - prefix - static_cast<int>(r->fdig) - 2;
    while (s == 0 && (!(d->attr & 0x10) || wstr_len(dcfu_dta_name(d)) > room)) s = ff_fsnext(d);
    if (s == 0) {
      folder[at] = 0;
      wstr_cat(folder, dcfu_dta_name(d));
      wstr_cat(folder, r->sep);
    } else {
      have_folder = false;
    }
  }
  // The first pass wants the root's own file prefix; the second takes any prefix and runs only if
  // the first gave no result.
  for (int pass = 0; have_folder && pass < 2 && rc < 0; ++pass) {
    wstr_cpy(pat, folder);
    wstr_cat(pat, pass == 0 ? r->file_prefix : u"*");
    dcfu_append_num(pat, dcfu_idx_file(idx), r->fdig);
    wstr_cat(pat, u".*");
    for (int s = ff_fsfirst(pat, 127, d); s == 0; s = ff_fsnext(d)) {
      if (d->attr & 0x10) continue;
      const char16_t* name = dcfu_dta_name(d);
      // Type 3 accepts every kind: the type is then compared with itself, and dcfu_is_main_name
      // still rejects names without a type as well as companions, segments, THM and IFO files.
      if (dcf_root_type_of_name(name) == static_cast<int>(type == 3 ? dcf_root_type_of_name(name) : type) &&
          dcfu_is_main_name(r, name)) {
        if (static_cast<uint32_t>(wstr_len(folder) + wstr_len(name)) < DCF_PATH) {
          wstr_cpy(out, folder);
          wstr_cat(out, name);
          rc = 0;
        }
        break;
      }
    }
  }
  if (mw_mpl_rel(MW_POOL_GENERAL, d) < 0) printk("Cannot release FF_DTA buffer!!");
  if (rc < 0) out[0] = 0;
  return rc;
}

// Three results: 1 for a directory, -1 for an existing file, 0 for nothing there. Compare with 1,
// since a file also gives a nonzero value.
int dcfu_is_dir(const char16_t* path) {
  if (!path || !path[0]) return 0;
  uint8_t attr = 0;
  if (ff_getattr(path, &attr) != 0) {
    // A bare drive ("A:\") has no entry of its own.
    if (wstr_len(path) <= 3 && ff_chdir(path) == 0) return 1;
    return 0;
  }
  return (attr & 0x10) ? 1 : -1;
}

int dcfu_mkdir_path(const char16_t* path) {
  if (!path) return -1;
  char16_t part[DCF_PATH];
  const int n = wstr_len(path);
  if (n >= static_cast<int>(DCF_PATH)) return -1;
  int rc = 0;
  bool first = true;
  for (int i = 0; i <= n; ++i) {
    const bool sep = path[i] == u'\\' || path[i] == u'/';
    // Acts at each separator and once more at the end when the path has no trailing one.
    // "A:\DCIM\100ABCDE" is handled at position 7 as "A:\DCIM" and at 16 as the whole path.
    if (!sep && !(i == n && n > 0 && path[n - 1] != u'\\' && path[n - 1] != u'/')) continue;
    // The first separator ends the drive part, which is not something to create.
    if (sep && first) {
      first = false;
      continue;
    }
    wstr_ncpy(part, path, i);
    part[i] = 0;
    const int k = dcfu_is_dir(part);
    if (k == 1) {
      rc = 0;
    } else if (k == -1) {
      printk("Input path exists as a file not a directory");
      return -1;
    } else {
      // A failure here does not end the walk; the last component decides the result.
      rc = ff_mkdir(part) == 0 ? 0 : -1;
    }
  }
  return rc;
}

// Returns 1 for read-only, 0 for writable and -1 when the attributes cannot be read, so -1 must be
// told apart from 1.
int dcfu_is_read_only(const dcfr*, const char16_t* path) {
  uint8_t attr = 0;
  if (!path || ff_getattr(path, &attr) != 0) return -1;
  return attr & 0x01;
}

int dcfu_check_config_lengths(const dcf_config* c) {
  if (!c) return -1;
  if (wstr_len(c->root_path) > 64) {
    printk("The length of the root_path %s is too long", dcf_n(c->root_path));
    return -1;
  }
  const int dp = wstr_len(c->dir_prefix);
  // With impl 0 the lengths must be exactly 5 for folders and 4 for files; other values allow up
  // to 8 and 16. Eight is also the most that note_folder keeps per folder.
  if ((c->impl == 0 && dp != 5) || dp > 8) {
    printk("The length of the dir_prefix %s is not right", dcf_n(c->dir_prefix));
    return -1;
  }
  const int fp = wstr_len(c->file_prefix);
  if ((c->impl == 0 && fp != 4) || fp > 16) {
    printk("The length of the file_prefix %s is not right", dcf_n(c->file_prefix));
    return -1;
  }
  if (wstr_len(c->dcim) > 8) {
    printk("The length of customer DCIM %s is too long", dcf_n(c->dcim));
    return -1;
  }
  return 0;
}

namespace {

// Records a new folder F of the group: bitmap bit, folder list, prefix.
void note_folder(dcf_root_group* g, uint32_t f, const char16_t* prefix) {
  // The number must be 100 to 999, because the lists are indexed by number - 100.
  dcfu_folder_set(g, f);
  if (G_dcf->dcf_dir) G_dcf->dcf_dir[f - 100] = static_cast<uint16_t>(f);
  wstr_ncpy(g->prefix[f - 100], prefix, 8);
  g->prefix[f - 100][8] = 0;
}

void folder_path_of(const dcfr* r, uint32_t f, const char16_t* prefix, char16_t* out) {
  // Unlike dcfu_folder_path, this leaves no trailing separator, and it takes the suffix from the
  // caller.
  wstr_cpy(out, r->root_path);
  if (r->ddig == 0) return;
  wstr_cat(out, r->sep);
  dcfu_append_num(out, f, r->ddig);
  wstr_cat(out, prefix);
}

}  // namespace

// Returns 1 if the folder already exists, 0 if it was created, -1 for bad arguments, a file in its
// place or a partly present group set, -2 if creation failed and -3 if it is not allowed.
int dcfu_create_obj_dir(dcf_ctx* ctx, dcfr* r, uint32_t idx) {
  if (!ctx || !r || !ctx->groups) return -1;
  const uint32_t f = dcfu_idx_folder(idx);
  char16_t path[DCF_PATH];
  const bool may = (G_dcf->flags & DCF_F_MKDIR) != 0;
  if (!(G_dcf->flags & DCF_F_ALL_GROUPS) || r->ddig == 0) {
    dcf_root_group* g = dcf_group_of(r);
    const char16_t* prefix = (g && f >= 100 && f < 1000 && g->prefix[f - 100][0]) ? g->prefix[f - 100] : r->dir_prefix;
    folder_path_of(r, f, prefix, path);
    const int k = dcfu_is_dir(path);
    if (k == 1) return 1;
    if (k == -1) return -1;
    if (!may) return -3;
    if (dcfu_mkdir_path(path) != 0) {
      printk("dcfu_create_obj_dir:%d: Can not create dir", __LINE__);
      return -2;
    }
    if (r->ddig && g && f >= 100 && f < 1000) {
      // The prefix may point at the very entry that note_folder writes, so it is copied out first
      // to keep source and destination apart.
      char16_t pre[10];
      wstr_cpy(pre, prefix);
      note_folder(g, f, pre);
    }
    return 0;
  }
  // Group mode: the folder of every root group of the drive.
  int missing = 0, groups = 0;
  for (uint32_t gi = 0; gi < DCF_GROUPS; ++gi) {
    dcf_root_group* g = &ctx->groups[gi];
    if (g->types[0] == 0xff) break;
    dcfr* first = ctx->root[g->types[0]];
    if (!first) break;
    folder_path_of(first, f, first->dir_prefix, path);
    const int k = dcfu_is_dir(path);
    if (k == -1) return -1;
    if (k == 0) ++missing;
    ++groups;
  }
  if (missing == 0) return 1;
  // All groups must agree: with two groups and one folder missing, nothing is created and -1 is
  // returned.
  if (missing != groups) return -1;
  if (!may) return -3;
  for (int gi = 0; gi < groups; ++gi) {
    dcf_root_group* g = &ctx->groups[gi];
    dcfr* first = ctx->root[g->types[0]];
    folder_path_of(first, f, first->dir_prefix, path);
    if (dcfu_mkdir_path(path) != 0) {
      printk("dcfu_create_obj_dir:%d: Can not create dir", __LINE__);
      return -2;
    }
    note_folder(g, f, first->dir_prefix);
  }
  return 0;
}

int dcfu_remove_folder(dcfr* r, uint32_t f, const char16_t* path) {
  // The directory goes first; if that fails, the records stay as they are and still describe the
  // disk.
  if (!r || !path || ff_rmdir(path) != 0) return -1;
  dcf_root_group* g = dcf_group_of(r);
  if (g && f >= 100 && f < 1000) {
    // Clearing the suffix makes dcfu_dir_suffix fall back to the root's default for this number.
    g->prefix[f - 100][0] = 0;
    dcfu_folder_clear(g, f);
    if (G_dcf->dcf_dir) G_dcf->dcf_dir[f - 100] = 0;
  }
  if (r->fcount && f >= 100 && f < 1000) r->fcount[f - 100] = 0;
  return 0;
}
