// Text playlists: the command set (0xbd001010-0xbd00103a), the table of
// playlists of the root drive, whole-playlist operations and the navigation
// over play items and marks of the open list.
#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_tbs.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/tplist.h"
#include "src/drivers/rtc.h"

namespace {

// Every helper below dereferences this pointer unchecked, so G_tplist must be set first;
// tplist_cmd tests it once for the commands.
tplist_ctrl* C() { return G_tplist; }

// Allocates the id table on first need. 4000 bytes are 1000 words: the count in slot 0 and up to
// TPLIST_MAX_IDS ids behind it. Clearing the block makes the count 0, a valid empty table.
bool ensure_ids() {
  if (C()->ids) return true;
  void* p = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, &p, MW_MPL_NO_RAW, 4000) < 0 || p == nullptr) {
    printk("Fail to get mpl, size %x", 4000u);
    return false;
  }
  std::memset(p, 0, 4000);
  C()->ids = static_cast<uint32_t*>(p);
  return true;
}

// Reads as 0 before the table is allocated, so lookups and loops bounded by it need no null check
// of their own.
uint32_t id_count() { return C()->ids ? C()->ids[0] : 0; }
// The ids ascend, so the last used slot holds the highest.
uint32_t highest_id() { return id_count() ? C()->ids[id_count()] : 0; }

// Returns a zero-based index, the form C()->cur uses; the id itself sits one slot further on
// because slot 0 is the count.
int find_id(uint32_t id) {
  for (uint32_t i = 0; i < id_count(); ++i)
    if (C()->ids[i + 1] == id) return static_cast<int>(i);
  return -1;
}

// Inserts from the top end so the ids stay ascending. With 1, 4, 7 in the table, adding 5 moves 7
// to slot 4 and puts 5 in slot 3. The table must be allocated and hold fewer than TPLIST_MAX_IDS
// ids, and duplicates are not looked for.
void add_id(uint32_t id) {
  uint32_t* ids = C()->ids;
  uint32_t i = ids[0];
  while (i > 0 && ids[i] > id) {
    ids[i + 1] = ids[i];
    --i;
  }
  ids[i + 1] = id;
  ++ids[0];
  C()->count = static_cast<int32_t>(ids[0]);
}

// Takes a zero-based index and closes the gap by moving the higher ids down one slot. C()->cur is
// left alone, so a caller must correct it when the current playlist moves or goes away.
void drop_id(int at) {
  uint32_t* ids = C()->ids;
  for (uint32_t i = static_cast<uint32_t>(at) + 1; i < ids[0]; ++i) ids[i] = ids[i + 1];
  ids[ids[0]] = 0;
  --ids[0];
  C()->count = static_cast<int32_t>(ids[0]);
}

int plist_id(const char16_t* path) { return tplist_fn_to_id(path, 0, C()->digits); }

// The drive letter is the first character of the path, and that drive's write protection decides.
bool writable(const char16_t* path) { return path && tplist_is_card_WP(path[0]) == 0; }
bool root_writable() {
  const char16_t l = tplist_root_letter();
  return l != 0 && tplist_is_card_WP(l) == 0;
}

void close_list() {
  if (C()->list) ff_fclose(C()->list);
  C()->list = nullptr;
}

// ---- navigation over play items ----------------------------------------------------

bool have_items() { return C()->list != nullptr && C()->info.items > 0; }

// Reads the play-item line and the mark-item line at the positions already set in pi and mk. The
// two must always move together, since the n-th mark line belongs to the n-th play item.
int read_items(char16_t* name) {
  if (tplist_get_pi_item(C()->list, &C()->pi, name) != 0) return -1;
  if (tplist_get_mark_item(C()->list, &C()->mk) != 0) return -1;
  return 0;
}

void set_index(uint32_t i) {
  C()->pi.media_idx = C()->pi.line_idx = static_cast<uint16_t>(i);
  C()->mk.idx = static_cast<uint16_t>(i);
}

int first_file(char16_t* name) {
  if (!have_items()) return -1;
  C()->pi.pos = C()->info.pi_start;
  C()->mk.pos = C()->info.mk_start;
  set_index(0);
  C()->mk.first = 0;
  return read_items(name);
}

// Reaches the last lines from their ends, without walking the list. A line takes (L + 2) * 2
// bytes: L characters plus CR LF at two bytes each, so L = 80 gives 164.
int last_file(char16_t* name) {
  if (!have_items()) return -1;
  if (C()->info.items == 1) return first_file(name);
  const tplist_info& in = C()->info;
  const uint32_t lp = tplist_trailing_len(C()->list, in.pi_end), lm = tplist_trailing_len(C()->list, in.data_end);
  const uint64_t bp = (static_cast<uint64_t>(lp) + 2) * 2, bm = (static_cast<uint64_t>(lm) + 2) * 2;
  // A length of 0 means the trailing digits were unreadable. Comparing with the section size keeps
  // the subtractions below from landing before the section's first line.
  if (lp == 0 || lm == 0 || bp > in.pi_end - in.pi_start || bm > in.data_end - in.mk_start) return -1;
  C()->pi.pos = in.pi_end - bp;
  C()->mk.pos = in.data_end - bm;
  set_index(in.items - 1u);
  if (read_items(name) != 0) return -1;
  // After a jump to the end no neighbour's mark index can be carried over, so the marks of the
  // earlier items have to be counted.
  tplist_count_marks_before(C()->list, &C()->info, &C()->mk);
  return 0;
}

// Steps over the current line by its own length and wraps from the last item to the first. Callers
// that must not wrap have to count their steps.
int next_file(char16_t* name) {
  if (!have_items()) return -1;
  if (C()->pi.line_idx + 1u >= C()->info.items) return first_file(name);
  const uint64_t np = C()->pi.pos + (static_cast<uint64_t>(C()->pi.len) + 2) * 2;
  const uint64_t nm = C()->mk.pos + (static_cast<uint64_t>(C()->mk.len) + 2) * 2;
  if (np >= C()->info.pi_end || nm >= C()->info.data_end) return -1;
  // Computed before read_items replaces mk.count with the next item's count. An item with first 4
  // and 3 marks is followed by one whose first is 7.
  const uint32_t first = C()->mk.first + C()->mk.count;
  C()->pi.pos = np;
  C()->mk.pos = nm;
  set_index(C()->pi.line_idx + 1u);
  if (read_items(name) != 0) return -1;
  C()->mk.first = first;
  return 0;
}

// Mirror of next_file: the length comes from the digits that close the preceding line, and the
// first item wraps to the last.
int prev_file(char16_t* name) {
  if (!have_items()) return -1;
  if (C()->pi.line_idx == 0) return last_file(name);
  const uint32_t lp = tplist_trailing_len(C()->list, C()->pi.pos), lm = tplist_trailing_len(C()->list, C()->mk.pos);
  const uint64_t bp = (static_cast<uint64_t>(lp) + 2) * 2, bm = (static_cast<uint64_t>(lm) + 2) * 2;
  // There must be a whole line between the section start and the current position; otherwise the
  // step back would leave the section.
  if (lp == 0 || lm == 0 || C()->pi.pos < C()->info.pi_start + bp || C()->mk.pos < C()->info.mk_start + bm) return -1;
  const uint32_t first = C()->mk.first;
  C()->pi.pos -= bp;
  C()->mk.pos -= bm;
  set_index(C()->pi.line_idx - 1u);
  if (read_items(name) != 0) return -1;
  // Here mk.count is already that of the item just read, so subtracting it from the old first
  // index gives the new one: 7 less 3 marks is 4.
  C()->mk.first = first >= C()->mk.count ? first - C()->mk.count : 0;
  return 0;
}

// Reads the name through a copy of the play-item record, so asking for the name does not disturb
// the current item or its selected part.
int get_cur_file(char16_t* name) {
  const char16_t letter = tplist_root_letter();
  if (letter == 0 || !have_items() || name == nullptr) return -1;
  tplist_pi_item pi = C()->pi;
  if (tplist_get_pi_item(C()->list, &pi, name) != 0) {
    printk("tplist_get_cur_file: fail to get filename");
    return -1;
  }
  return 0;
}

// Is the media file the first (last) play item: 1 or 0.
int is_end_file(const char16_t* media, bool last) {
  if (media == nullptr) return 0;
  bool opened = false;
  // Works without an open playlist too: the current one is opened just for this question and
  // closed again below.
  if (C()->list == nullptr) {
    char16_t path[TPLIST_NAME_UNITS];
    if (tplist_get_cur_plist(path) != 0) return 0;
    C()->list = ff_fopen(path, "r+");
    if (C()->list == nullptr) return 0;
    opened = true;
    // With no items the comparison is skipped, and control still reaches the cleanup that closes
    // the file.
    if (tplist_get_plist_info(C()->list, &C()->info) != 0) C()->info.items = 0;
  }
  int r = 0;
  if (C()->info.items > 0) {
    tplist_pi_item pi{};
    char16_t name[TPLIST_NAME_UNITS];
    if (last) {
      const uint32_t l = tplist_trailing_len(C()->list, C()->info.pi_end);
      const uint64_t b = (static_cast<uint64_t>(l) + 2) * 2;
      pi.pos = l && b <= C()->info.pi_end - C()->info.pi_start ? C()->info.pi_end - b : 0;
    } else {
      pi.pos = C()->info.pi_start;
    }
    // The stored name is compared from its fourth character on, behind the drive letter, colon and
    // separator.
    if (pi.pos && tplist_get_pi_item(C()->list, &pi, name) == 0 && tplist_same_media(media, name + 3)) r = 1;
  }
  if (opened) {
    close_list();
    // The header fields belonged to the temporarily opened list, so they are cleared rather than
    // left to describe a list that is no longer open.
    std::memset(&C()->info, 0, sizeof C()->info);
  }
  return r;
}

}  // namespace

int tplist_is_first_file(const char16_t* media) { return is_end_file(media, false); }
int tplist_is_last_file(const char16_t* media) { return is_end_file(media, true); }

namespace {

// ---- marks ------------------------------------------------------------------------------

// The file name of the current mark (its part's name when the part is not 0).
int mark_name(char16_t* name) {
  if (get_cur_file(name) != 0) return -1;
  // Part 0 is the main file, whose name is the play item's own. Other parts get a name derived
  // from it, which needs get_list_info first and a separate copy as the source, since name is also
  // the output.
  if (C()->mk.ele.part == 0) return 0;
  char16_t main[TPLIST_NAME_UNITS];
  wstr_cpy(main, name);
  if (get_list_info(main) < 0 || !tplist_part_name(main, C()->mk.ele.part, name)) return -1;
  return 0;
}

int read_ele(uint32_t idx) {
  // The marks of a line start 28 bytes in and take 17 characters, or 34 bytes, each. Mark 2 is
  // therefore at pos + 28 + 68 = pos + 96.
  C()->mk.ele.pos = C()->mk.pos + 28 + static_cast<uint64_t>(idx) * TPLIST_MARK_CHARS * 2;
  C()->mk.ele.idx = static_cast<uint16_t>(idx);
  return get_mark_ele(C()->list, &C()->mk.ele);
}

// Layout of the parameter block that the mark commands receive through p1. Its second word is
// skipped, but must stay so that index is found in the third.
struct mark_out {
  char16_t* name;
  mw_arg ignored;
  int32_t* index;
};

// Shared entry check of the mark commands. It returns false silently when no list is open; the
// other two refusals are logged.
bool mark_args(const mark_out* o, const char* who) {
  if (C()->info.marks == 0) {
    printk("No valid Mark exists");
    return false;
  }
  if (o == nullptr || o->name == nullptr || o->index == nullptr) {
    printk("%s: invalid input parameter...", who);
    return false;
  }
  return C()->list != nullptr;
}

// Turns the current mark into the caller's result. The index handed out counts over the whole
// playlist: an item with first 5 and element 2 gives 7. It is written only once the name has been
// found.
int mark_result(const mark_out* o) {
  if (mark_name(o->name) != 0) return -1;
  *o->index = static_cast<int32_t>(C()->mk.first + C()->mk.ele.idx);
  return 0;
}

int first_mark(const mark_out* o) {
  if (!mark_args(o, "tplist_get_first_mark")) return -1;
  if (first_file(nullptr) != 0) return -1;
  if (C()->mk.count == 0) return -1;
  return mark_result(o);
}

int last_mark(const mark_out* o) {
  if (!mark_args(o, "tplist_get_last_mark")) return -1;
  if (last_file(nullptr) != 0 || C()->mk.count == 0) return -1;
  // Reading the item selects no particular mark for this purpose, so the element with the highest
  // index is loaded explicitly.
  if (read_ele(C()->mk.count - 1u) != 0) {
    printk("tplist_get_last_mark: tplist_get_mark_ele fail");
    return -1;
  }
  return mark_result(o);
}

int cur_mark(const mark_out* o) {
  if (!mark_args(o, "tplist_get_cur_mark")) return -1;
  if (C()->mk.count == 0) return -1;
  return mark_result(o);
}

// Moves to the next (previous) play item that has marks; false after a full turn.
bool step_to_marked(bool forward) {
  for (uint32_t i = 0; i < C()->info.items; ++i) {
    if ((forward ? next_file(nullptr) : prev_file(nullptr)) != 0) return false;
    if (C()->mk.count > 0) return true;
  }
  return false;
}

int next_mark(const mark_out* o) {
  if (!mark_args(o, "tplist_get_next_mark")) return -1;
  const uint32_t global = C()->mk.first + C()->mk.ele.idx;
  // Three cases: another mark in this item, the end of all marks (wrap to the first), or a later
  // item with marks. With first 5, count 2, element 1 and 9 marks in all, the global index is 6,
  // so the search moves on to a later item.
  if (C()->mk.count > 0 && C()->mk.ele.idx + 1u < C()->mk.count) {
    if (read_ele(C()->mk.ele.idx + 1u) != 0) {
      printk("tplist_get_next_mark: tplist_get_mark_ele fail");
      return -1;
    }
  } else if (global + 1u >= C()->info.marks) {
    return first_mark(o);
  } else if (!step_to_marked(true)) {
    return -1;
  }
  return mark_result(o);
}

int prev_mark(const mark_out* o) {
  if (!mark_args(o, "tplist_get_prev_mark")) return -1;
  const uint32_t global = C()->mk.first + C()->mk.ele.idx;
  if (C()->mk.count > 0 && C()->mk.ele.idx > 0) {
    if (read_ele(C()->mk.ele.idx - 1u) != 0) {
      printk("tplist_get_prev_mark: tplist_get_mark_ele fail %d", 1);
      return -1;
    }
  } else if (global == 0 || (C()->mk.count == 0 && C()->mk.first == 0)) {
    return last_mark(o);
  } else {
    if (!step_to_marked(false)) {
      printk("tplist_get_prev_mark: tplist_get_prev_file fail");
      return -1;
    }
    // Going backwards, the mark next to the one left is the last of the item reached, not its
    // first.
    if (read_ele(C()->mk.count - 1u) != 0) {
      printk("tplist_get_prev_mark: tplist_get_mark_ele fail %d", 2);
      return -1;
    }
  }
  return mark_result(o);
}

// Walks item by item towards the wanted global index. With 2, 0 and 3 marks per item, index 3
// passes the first two items and is element 1 of the third, whose first is 2.
int set_cur_mark(int index) {
  if (C()->list == nullptr) return -1;
  if (index < 0 || index >= C()->info.marks) {
    printk("invalid m_pos(%d), the valid amount is %d", index, static_cast<int>(C()->info.marks));
    return -1;
  }
  const uint32_t i = static_cast<uint32_t>(index);
  if (C()->mk.count > 0 && i == C()->mk.first + C()->mk.ele.idx) return 0;
  // One pass more than there are items, so the item reached by the last step is still examined.
  for (uint32_t guard = 0; guard <= C()->info.items; ++guard) {
    // The range is half-open, so an item with no marks never matches and is stepped over.
    if (i >= C()->mk.first && i < C()->mk.first + C()->mk.count) {
      if (read_ele(i - C()->mk.first) != 0) {
        printk("tplist_set_cur_mark: tplist_get_mark_ele fail");
        return -1;
      }
      return 0;
    }
    if ((i < C()->mk.first ? prev_file(nullptr) : next_file(nullptr)) != 0) return -1;
  }
  return -1;
}

// ---- play-item time of a media time -----------------------------------------------------

}  // namespace

// Finds the play item of the media file, adds the time to its start and looks for the part that
// contains the sum. An item that is found becomes current, unless the list had to be opened for
// this call.
int tplist_get_mark_vpts(const char16_t* media, uint32_t time, uint32_t* out) {
  if (media == nullptr || out == nullptr) return -1;
  int kind = 0;
  QMV_format_cmd(MW_FMT_MEDIA_TYPE, mw_arg_of(&kind), mw_arg_of(media));
  if (kind == 0 || kind == 4) {
    *out = 0;
    return 1;
  }
  if (kind == 2 || kind == 3) {
    *out = 0;
    return -1;
  }
  if (get_list_info(media) < 0) {
    printk("tplist_get_mark_vpts: get_list_info fail");
    return -1;
  }
  const int want = tplist_fn_to_id(media, C()->dcf_ddig, C()->dcf_fdig);
  if (want <= 0) {
    printk("tplist_get_mark_vpts: not a valid filename");
    return -1;
  }
  bool opened = false;
  if (C()->list == nullptr) {
    char16_t path[TPLIST_NAME_UNITS];
    if (tplist_get_cur_plist(path) != 0 || tplist_open(path, C()->stream) != 0) {
      printk("tplist_get_mark_vpts: tplist_get_cur_plist fail");
      return -1;
    }
    opened = true;
  }
  // The search moves the current item and mark; these copies put them back when the file is not in
  // the playlist.
  const tplist_pi_item saved_pi = C()->pi;
  const tplist_mark_item saved_mk = C()->mk;
  int r = -1;
  bool found = false;
  char16_t name[TPLIST_NAME_UNITS];
  // The current item is tried first, which saves a walk from the start. Files are matched by the
  // number derived from their names, not by the full text.
  if (get_cur_file(name) == 0 && tplist_fn_to_id(name, C()->dcf_ddig, C()->dcf_fdig) == want) {
    found = true;
  } else if (first_file(name) == 0) {
    for (uint32_t i = 0; i < C()->info.items; ++i) {
      if (tplist_fn_to_id(name, C()->dcf_ddig, C()->dcf_fdig) == want) {
        found = true;
        break;
      }
      // No step is taken after the last item, because next_file would wrap and read the first one
      // again.
      if (i + 1 < C()->info.items && next_file(name) != 0) {
        printk("tplist_get_mark_vpts: fail to get filename");
        break;
      }
    }
  }
  if (found) {
    const uint32_t value = C()->pi.ele.in + time;
    tplist_pi_ele e = C()->pi.ele;
    for (uint32_t n = 0; n < C()->pi.parts; ++n) {
      if (n > 0) {
        // The part triples lie next to each other, 27 characters or 54 bytes apart.
        e.pos += TPLIST_PART_CHARS * 2;
        e.part = static_cast<uint16_t>(n);
        if (get_pi_ele(C()->list, &e) != 0) {
          printk("tplist_get_nth_pi_ele_in_item: fail to tplist_get_pi_ele");
          break;
        }
      }
      // The out time is exclusive, and the first part ending after the value is taken. For outs of
      // 90000 and 270000, a value of 100000 falls in the second part. A value past the last part
      // leaves *out untouched and returns -1.
      if (e.out > value) {
        C()->pi.ele = e;
        *out = value;
        r = 0;
        break;
      }
    }
  } else {
    C()->pi = saved_pi;
    C()->mk = saved_mk;
  }
  // Only a list opened here is closed, and closing also resets the item and mark records.
  if (opened) tplist_close();
  return r;
}

namespace {

// ---- whole playlists -------------------------------------------------------------------------

int write_new_list(const char16_t* name) {
  FF_FILE* f = ff_fopen(name, "w+");
  if (f == nullptr) return -1;
  tplist_reset_records(false);
  TM tm{};
  sys_get_time(&tm);
  char text[16];
  // The remainders hold the year to four digits and the month and day to two, which is all the
  // title has room for.
  const int y = tm.tm_year < 0 ? 0 : tm.tm_year % 10000, m = (tm.tm_mon + 1) % 100, d = tm.tm_mday % 100;
  char16_t title[16];
  int n = 0;
  title[n++] = u'#';
  const int digits[8] = {y / 1000, y / 100 % 10, y / 10 % 10, y % 10, m / 10, m % 10, d / 10, d % 10};
  for (int i = 0; i < 8; ++i) {
    if (i == 4 || i == 6) title[n++] = u'-';
    title[n++] = static_cast<char16_t>(u'0' + digits[i]);
  }
  title[n++] = u'|';
  (void)text;
  tplist_info info{};
  // The length counts '#' but not '|'. A title of "#2024-03-07|" has n = 12 and title_len 11, so
  // the ten fields start at character 12, byte 24.
  info.title_len = static_cast<uint16_t>(n - 1);
  const int r =
      tplist_write_chars(f, 0, title, static_cast<uint32_t>(n)) == 0 && tplist_write_plist_info(f, &info) == 0 ? 0 : -1;
  ff_fclose(f);
  return r;
}

// Creates an empty playlist and makes it current. On success out holds its path; it is emptied
// again if the file cannot be written.
int create(char16_t* out) {
  if (out == nullptr) return -1;
  if (tplist_root_letter() == 0) {
    printk("tplist_create: fail to MW_GET_ACTIVE_SLOT");
    return -1;
  }
  if (!root_writable() || !ensure_ids()) return -1;
  if (id_count() >= TPLIST_MAX_IDS) {
    mw_msgmgr_post(MW_PLIST_MSG_IDS_FULL, 0, 0);
    return -2;
  }
  // New ids are the highest plus one and gaps are not filled, so a drive holding just 1 and 999 is
  // refused here, with a code of its own.
  if (highest_id() >= TPLIST_MAX_IDS) {
    mw_msgmgr_post(MW_PLIST_MSG_IDS_FULL, 0, 0);
    return -3;
  }
  const uint32_t id = highest_id() + 1;
  if (list_to_filename(static_cast<int>(id), out) != 0) return -1;
  close_list();
  if (write_new_list(out) != 0) {
    out[0] = 0;
    return -1;
  }
  // Entered only after the file was written, so a failed creation leaves the table and the current
  // playlist index as they were.
  add_id(id);
  C()->cur = find_id(id);
  return 0;
}

int copy(const char16_t* src, char16_t* out) {
  if (src == nullptr || out == nullptr || tplist_root_letter() == 0 || !root_writable() || !ensure_ids()) return -1;
  if (id_count() >= TPLIST_MAX_IDS) return -2;
  if (highest_id() >= TPLIST_MAX_IDS) return -3;
  const uint32_t id = highest_id() + 1;
  if (list_to_filename(static_cast<int>(id), out) != 0) return -1;
  if (ff_copy(src, out) != 0) {
    out[0] = 0;
    return -1;
  }
  // The new id is the highest and goes to the end, so the index in C()->cur still names the same
  // playlist and an open list stays open.
  add_id(id);
  return 0;
}

int remove_list(const char16_t* path) {
  if (path == nullptr || id_count() == 0 || !writable(path)) return -1;
  const int id = plist_id(path);
  const int cur_id = C()->cur >= 0 && C()->cur < C()->count ? static_cast<int>(C()->ids[C()->cur + 1]) : -1;
  if (id != cur_id) {
    const int at = find_id(static_cast<uint32_t>(id));
    if (id <= 0 || at < 0) {
      printk("tplist_remove: could not find playlist file..(%d)", id);
      return -1;
    }
    // Removing a lower id moves the current playlist down one slot, so its index follows. With ids
    // 1, 4, 7 and 7 current, removing 4 changes cur from 2 to 1.
    if (id < cur_id && C()->cur > 0) --C()->cur;
    drop_id(at);
  } else {
    // The playlist to be deleted may be the open one, so its handle is closed before the file is
    // removed.
    close_list();
    if (id_count() == 1) {
      tplist_reset_records(false);
      std::memset(C()->ids, 0, 4000);
      C()->count = 0;
      C()->cur = 0;
    } else {
      const bool was_last = C()->cur == C()->count - 1;
      drop_id(C()->cur);
      // After dropping the last entry the index would point past the end. In any other position it
      // stays, and now names the following playlist.
      if (was_last) --C()->cur;
    }
  }
  return ff_remove(path);
}

int remove_empty() {
  if (tplist_root_letter() == 0) {
    printk("tplist_remove_empty: fail to MW_GET_ACTIVE_SLOT");
    return -1;
  }
  if (!root_writable()) return -1;
  const bool was_open = C()->list != nullptr;
  // The loop opens the playlists one by one and may delete them, so the open list is closed
  // beforehand.
  close_list();
  int r = 0;
  for (uint32_t at = 0; at < id_count();) {
    char16_t path[TPLIST_NAME_UNITS];
    if (list_to_filename(static_cast<int>(C()->ids[at + 1]), path) != 0) return -1;
    FF_FILE* f = ff_fopen(path, "r+");
    if (f == nullptr) {
      r = -1;
      break;
    }
    const int st = tplist_check_list_status(f);
    ff_fclose(f);
    if (st < 0) {
      printk("tplist_remove_empty: fail to tplist_check_list_status");
      r = -1;
      break;
    }
    if (st == 0) {
      if (C()->cur == C()->count - 1 && C()->cur != 0) --C()->cur;
      drop_id(static_cast<int>(at));
      ff_remove(path);
      // The next id has slid into this slot, so the index must not advance or that playlist would
      // be skipped.
      continue;
    }
    ++at;
  }
  if (was_open) {
    char16_t path[TPLIST_NAME_UNITS];
    if (tplist_get_cur_plist(path) == 0) C()->list = ff_fopen(path, "r+");
  }
  return r;
}

// ---- titles ----------------------------------------------------------------------------------

int set_title(const char16_t* path, const char16_t* title) {
  if (path == nullptr || title == nullptr || !writable(path)) return -1;
  char16_t wname[TPLIST_NAME_UNITS + 8];
  // A title of another length shifts everything behind it, so the playlist is rewritten into a
  // work file that then takes its place.
  if (!tplist_work_name(path, u"_t", wname)) return -1;
  FF_FILE* list = ff_fopen(path, "r+");
  if (list == nullptr) {
    printk("tplist_set_title: Fail to ff_fopen...(1)");
    return -1;
  }
  FF_FILE* work = ff_fopen(wname, "w+");
  if (work == nullptr) {
    printk("tplist_set_title: Fail to ff_fopen...(2)");
    ff_fclose(list);
    return -1;
  }
  // Room for '#', 20 characters and '|'. A longer title is cut at TPLIST_TITLE_MAX.
  char16_t tok[TPLIST_TITLE_MAX + 2];
  uint32_t n = 0;
  tok[n++] = u'#';
  for (int i = 0; i < static_cast<int>(TPLIST_TITLE_MAX) && title[i]; ++i) {
    if (title[i] == u'|' || title[i] == u'\r' || title[i] == u'\n') break;  // would end the token or the line
    tok[n++] = title[i];
  }
  tok[n++] = u'|';
  tplist_info info{};
  bool ok = tplist_get_plist_info(list, &info) == 0;
  const uint64_t old_head = (static_cast<uint64_t>(info.title_len) + 1 + TPLIST_INFO_CHARS) * 2;
  if (ok) {
    // Signed, since a title may shrink. Going from "#2024-03-07|" to "#Trip|" changes title_len
    // from 11 to 5, so delta is -12 and the line shrinks from 200 to 188 bytes.
    const int64_t delta = 2 * (static_cast<int64_t>(n - 1) - info.title_len);
    // In an empty playlist the positions are 0, meaning none, and must stay so instead of being
    // shifted.
    if (info.items) {
      info.pi_start += delta;
      info.pi_end += delta;
      info.mk_start += delta;
      info.data_end += delta;
    }
    info.title_len = static_cast<uint16_t>(n - 1);
    FF_STAT st{};
    ok = tplist_write_chars(work, 0, tok, n) == 0 && tplist_write_plist_info(work, &info) == 0 &&
         ff_fstat_handle(list, &st) == 0 && st.size >= old_head &&
         tplist_copy_range(list, old_head, work, (static_cast<uint64_t>(n) + TPLIST_INFO_CHARS) * 2,
                           st.size - old_head) == 0;
  }
  // Both files are closed on either path, before the work file is removed or renamed.
  ff_fclose(work);
  ff_fclose(list);
  if (!ok) {
    ff_remove(wname);
    return -1;
  }
  if (ff_remove(path) != 0 || ff_move(wname, path) != 0) return -1;
  return 0;
}

int get_title(const char16_t* path, char16_t* out) {
  if (path == nullptr || out == nullptr) return -1;
  out[0] = 0;
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) return -1;
  // 24 characters cover the longest token set_title writes, which is 22. The caller's buffer
  // should hold 24 units: up to 23 characters when there is no leading '#', plus the terminator.
  char16_t b[24];
  const int n = tplist_read_chars(f, 0, b, 24);
  ff_fclose(f);
  if (n < 20) {
    printk("tplist_get_title: invalid playlist");
    return -1;
  }
  for (int i = 0; i < n; ++i)
    if (b[i] == u'|') {
      const int start = b[0] == u'#' ? 1 : 0;
      std::memcpy(out, b + start, (i - start) * 2);
      out[i - start] = 0;
      return 0;
    }
  return -1;
}

}  // namespace

// ---- exported ----------------------------------------------------------------------------------

int tplist_get_cur_plist(char16_t* out) {
  if (out == nullptr || C()->count <= 0 || C()->cur < 0 || C()->cur >= C()->count) return -1;
  return list_to_filename(static_cast<int>(C()->ids[C()->cur + 1]), out);
}

// Item lines differ in length, so an index cannot be turned into a position and the list is walked
// from the start. Since next_file wraps, idx must be below info.items.
int tplist_goto_file(uint32_t idx) {
  if (first_file(nullptr) != 0) return -1;
  for (uint32_t i = 0; i < idx; ++i)
    if (next_file(nullptr) != 0) return -1;
  return 0;
}

// Starting from the first item makes the result independent of where the records stood, which
// matters after the file has been changed.
int tplist_goto_mark(uint32_t index) {
  if (first_file(nullptr) != 0) return -1;
  return set_cur_mark(static_cast<int>(index));
}

// Makes the playlist current, opens it and loads its first play item. The path must belong to an
// id already in the table.
int tplist_open(const char16_t* path, uint32_t stream) {
  if (path == nullptr || tplist_root_letter() == 0) return -1;
  dcf_fs_mode fsm;
  tplist_reset_records(false);
  const int id = plist_id(path);
  if (id <= 0) {
    printk("tplist_open: invalid plist file");
    return -1;
  }
  const int at = find_id(static_cast<uint32_t>(id));
  if (at < 0) {
    printk("tplist_open: This playlist doesn't exist");
    return -1;
  }
  // Set before the file is opened, so the playlist remains the current one even if opening it
  // fails.
  C()->cur = at;
  if (tplist_flush_list(path) < 0) printk("tplist_open: tplist_flush_list fail");
  close_list();
  C()->list = ff_fopen(path, "r+");
  if (C()->list == nullptr) {
    printk("tplist_open: Could not open playlist file...(1)");
    return -1;
  }
  C()->stream = stream;
  if (tplist_get_plist_info(C()->list, &C()->info) != 0) {
    close_list();
    return -1;
  }
  C()->pi.pos = C()->info.pi_start;
  C()->mk.pos = C()->info.mk_start;
  // An empty playlist opens successfully; there is just no item to load, and the navigation
  // functions return -1 on it.
  if (C()->info.items == 0) {
    C()->files = 0;
    return 0;
  }
  if (first_file(nullptr) != 0) {
    close_list();
    tplist_reset_records(false);
    return -1;
  }
  C()->files = C()->info.items;
  return 0;
}

// The id table and the current playlist survive; only the open file and the item and mark records
// go. Closing with nothing open is harmless and also returns 0.
int tplist_close() {
  close_list();
  tplist_reset_records(false);
  return 0;
}

int tplist_cmd(PLIST_CMD code, mw_arg p1, mw_arg p2) {
  if (G_tplist == nullptr || code < PLIST_CMD_FIRST || code > PLIST_CMD_LAST) return -1;
  dcf_fs_mode fsm;
  // For commands with several parameters p1 points to an array of words. For the others it is a
  // path, a buffer or a number, and w must not be read.
  const mw_arg* w = mw_ptr<const mw_arg>(p1);
  auto s = [](mw_arg a) { return mw_ptr<const char16_t>(a); };
  auto b = [](mw_arg a) { return mw_ptr<char16_t>(a); };
  // Reports the playlist selected by the navigation commands. Without an output buffer the move
  // alone counts as success.
  auto nav = [&](int r, char16_t* out) {
    if (r != 0 || out == nullptr) return r;
    return list_to_filename(static_cast<int>(C()->ids[C()->cur + 1]), out);
  };
  switch (code) {
    case MW_PLIST_CONFIGURE: {
      // The limits are the sizes of the folder, prefix and ext arrays less the terminator, so the
      // copies below cannot overrun them.
      if (w == nullptr || !w[0] || !w[1] || !w[2] || wstr_len(s(w[0])) > 31 || wstr_len(s(w[1])) > 8 ||
          wstr_len(s(w[2])) > 3 || w[3] > 9) {
        printk("invalid parameters for Text playlist configuration");
        return -1;
      }
      wstr_cpy(C()->folder, s(w[0]));
      wstr_cpy(C()->prefix, s(w[1]));
      wstr_cpy(C()->ext, s(w[2]));
      C()->digits = static_cast<uint32_t>(w[3]);
      C()->configured = 1;
      return 0;
    }
    case MW_PLIST_SCAN_FOLDER: return tplist_scan_folder();
    case MW_PLIST_GET_CUR: return tplist_get_cur_plist(b(p1));
    case MW_PLIST_SET_CUR: {
      if (tplist_root_letter() == 0 || C()->count <= 0 || p1 == 0) return -1;
      const int id = plist_id(s(p1));
      if (id <= 0) {
        printk("tplist_set_cur_plist: tplist_fn_to_id fail");
        return -1;
      }
      const int at = find_id(static_cast<uint32_t>(id));
      if (at < 0) return -1;
      C()->cur = at;
      return 0;
    }
    case MW_PLIST_FIRST:
    case MW_PLIST_LAST:
    case MW_PLIST_NEXT:
    case MW_PLIST_PREV: {
      if (C()->count <= 0) return -1;
      const int c = C()->count, i = C()->cur;
      const uint32_t k = code - MW_PLIST_FIRST;
      // Relies on the four codes being consecutive in the order first, last, next, previous. Next
      // and previous wrap: with 3 playlists, next from index 2 gives 0 and previous from 0 gives
      // 2.
      C()->cur = k == 0 ? 0 : k == 1 ? c - 1 : k == 2 ? (i + 1 >= c ? 0 : i + 1) : (i - 1 < 0 ? c - 1 : i - 1);
      return nav(0, b(p1));
    }
    case MW_PLIST_GET_POS: {
      const int id = p1 ? plist_id(s(p1)) : 0;
      if (id <= 0) {
        printk("tplist_get_plist_pos: tplist_fn_to_id fail");
        return -1;
      }
      const int at = find_id(static_cast<uint32_t>(id));
      if (at < 0) printk("tplist_get_plist_pos: not a valid playlist filename");
      return at;
    }
    case MW_PLIST_PRE_FIRST_FILE: return w ? tplist_pre_get_first_file(s(w[0]), b(w[1])) : -1;
    case MW_PLIST_FIRST_MARK: return first_mark(mw_ptr<const mark_out>(p1));
    case MW_PLIST_LAST_MARK: return last_mark(mw_ptr<const mark_out>(p1));
    case MW_PLIST_CUR_MARK: return cur_mark(mw_ptr<const mark_out>(p1));
    case MW_PLIST_SET_CUR_MARK: return set_cur_mark(static_cast<int>(p1));
    case MW_PLIST_NEXT_MARK: return next_mark(mw_ptr<const mark_out>(p1));
    case MW_PLIST_PREV_MARK: return prev_mark(mw_ptr<const mark_out>(p1));
    case MW_PLIST_IS_FIRST_FILE: return tplist_is_first_file(s(p1));
    case MW_PLIST_IS_LAST_FILE: return tplist_is_last_file(s(p1));
    case MW_PLIST_CREATE: return create(b(p1));
    case MW_PLIST_REMOVE: return remove_list(s(p1));
    case MW_PLIST_COUNT: return tplist_root_letter() == 0 ? -1 : C()->count;
    case MW_PLIST_REMOVE_EMPTY: return remove_empty();
    case MW_PLIST_COPY: return copy(s(p1), b(p2));
    case MW_PLIST_OPEN: return tplist_open(s(p1), static_cast<uint32_t>(p2));
    case MW_PLIST_CLOSE: return tplist_close();
    case MW_PLIST_GET_READ_ONLY: {
      FF_STAT st{};
      if (tplist_root_letter() == 0 || p1 == 0 || p2 == 0 || ff_fstat(s(p1), &st) != 0) return -1;
      *mw_ptr<int>(p2) = st.attr & 1;
      return 0;
    }
    // 0x01 is the FAT read-only attribute and 0x20 the archive attribute, which is what a playlist
    // gets when it is made writable.
    case MW_PLIST_SET_READ_ONLY: return p1 && writable(s(p1)) ? ff_chmod_path(s(p1), p2 ? 0x01 : 0x20) : -1;
    case MW_PLIST_SET_TITLE: return set_title(s(p1), s(p2));
    case MW_PLIST_GET_TITLE: return w ? get_title(s(w[0]), b(w[1])) : -1;
    case MW_PLIST_FILE_TIME: {
      if (tplist_root_letter() == 0 || p1 == 0 || p2 == 0) return -1;
      FF_STAT st{};
      const int r = ff_fstat(s(p1), &st);
      uint32_t* o = mw_ptr<uint32_t>(p2);
      if (r == 0) {
        // FAT packs the date as 7 bits of years since 1980, 4 of month and 5 of day: 0x5867 is 44,
        // 3, 7, or 7 March 2024. Seconds are stored in steps of two, hence the doubling below.
        o[0] = 1980u + (st.date >> 9);
        o[1] = (st.date >> 5) & 0xf;
        o[2] = st.date & 0x1f;
        o[3] = st.time >> 11;
        o[4] = (st.time >> 5) & 0x3f;
        o[5] = (st.time & 0x1f) * 2u;
      }
      return r;
    }
    case MW_PLIST_MARK_COUNT: return tplist_root_letter() == 0 || C()->list == nullptr ? -1 : C()->info.marks;
    case MW_PLIST_ADD_FILE: return w ? tplist_add_file(s(w[0]), s(w[2])) : -1;
    case MW_PLIST_REMOVE_MARK: return tplist_remove_mark(s(p1), static_cast<int>(p2));
    // Forward means towards the start of the list, so the target is one position lower; the item
    // position comes in p2.
    case MW_PLIST_SHIFT_FORWARD: return tplist_shift_file_forward(static_cast<int>(p2), static_cast<int>(p2) - 1);
    case MW_PLIST_SHIFT_BACKWARD: return tplist_shift_file_backward(static_cast<int>(p2), static_cast<int>(p2) + 1);
    case MW_PLIST_MOVE_ITEM: {
      if (w == nullptr) return -1;
      const int from = static_cast<int>(w[1]), to = static_cast<int>(w[2]);
      if (from == to) return 0;
      // The direction follows from the positions: from 4 to 1 is a forward shift, from 1 to 4 a
      // backward one.
      return from > to ? tplist_shift_file_forward(from, to) : tplist_shift_file_backward(from, to);
    }
    case MW_PLIST_GET_CONFIG: {
      if (w == nullptr) return -1;
      // A null word means the caller does not want that value. The buffers need 32, 9 and 4 units
      // to take any configured folder, prefix and extension.
      if (w[0]) wstr_cpy(b(w[0]), C()->folder);
      if (w[1]) wstr_cpy(b(w[1]), C()->prefix);
      if (w[2]) wstr_cpy(b(w[2]), C()->ext);
      if (w[3]) *mw_ptr<uint32_t>(w[3]) = C()->digits;
      return 0;
    }
    case MW_PLIST_SET_MARK:
      return w ? tplist_set_mark(s(w[0]), static_cast<int>(w[1]), mw_ptr<const uint32_t>(w[2])) : -1;
    case MW_PLIST_MARK_VPTS: {
      if (w == nullptr) return -1;
      // The result pointer is the fourth word of the block; the third is not used.
      return tplist_get_mark_vpts(s(w[0]), static_cast<uint32_t>(w[1]), mw_ptr<uint32_t>(w[3]));
    }
    default: return -1;
  }
}
