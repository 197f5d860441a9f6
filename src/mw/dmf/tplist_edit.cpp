// Text playlists: editing the open list. Apart from the first play item of
// an empty list, every change is built completely in a work file beside the
// list; only then is the list deleted and the work file given its name, so
// a failure before that point leaves the list as it was.
#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/fmt_media_info.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mw/formats/mw_format.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"
#include "src/mw/dmf/dcf.h"
#include "src/mw/dmf/tplist.h"

namespace {

tplist_ctrl* C() { return G_tplist; }

// Size in bytes of a play or mark line: len leaves out the closing CR LF, hence + 2, and each
// character takes two bytes. A mark line with one mark has len 39 and takes 82 bytes.
uint64_t line_bytes(uint32_t len) { return (static_cast<uint64_t>(len) + 2) * 2; }

uint64_t head_bytes(const tplist_info& in) { return (static_cast<uint64_t>(in.title_len) + 1 + TPLIST_INFO_CHARS) * 2; }

// The path of the open list (the current playlist).
bool open_path(char16_t* out) { return C()->list != nullptr && tplist_get_cur_plist(out) == 0; }

// Play item and mark item at a position: by stepping from the first items.
bool locate(uint32_t pos, tplist_pi_item* pi, tplist_mark_item* mk) {
  // Shortcut when the current records already stand at pos. A len of 0 marks cleared records,
  // whose line_idx 0 must not pass for item 0.
  if (C()->pi.line_idx == pos && C()->pi.len != 0 && C()->mk.len != 0) {
    *pi = C()->pi;
    *mk = C()->mk;
    return true;
  }
  *pi = {};
  *mk = {};
  // Item i owns line i of the play section and line i of the mark section. mk->first grows by the
  // marks of each item passed and ends as the list-wide index of the item's first mark: with
  // counts 2, 0, 3, item 2 starts at mark 2.
  pi->pos = C()->info.pi_start;
  mk->pos = C()->info.mk_start;
  for (uint32_t i = 0;; ++i) {
    if (pi->pos >= C()->info.pi_end || mk->pos >= C()->info.data_end) return false;
    if (tplist_get_pi_item(C()->list, pi, nullptr) != 0 || tplist_get_mark_item(C()->list, mk) != 0) return false;
    pi->line_idx = pi->media_idx = mk->idx = static_cast<uint16_t>(i);
    if (i == pos) return true;
    mk->first += mk->count;
    pi->pos += line_bytes(pi->len);
    mk->pos += line_bytes(mk->len);
  }
}

// Copies a list of byte ranges of the list one after another into the work file.
struct range {
  uint64_t from, to;
};
bool copy_ranges(FF_FILE* work, const range* r, int n) {
  uint64_t at = 0;
  for (int i = 0; i < n; ++i) {
    // Tested before the unsigned subtraction below, which would turn a reversed range into a huge
    // length. An empty range is allowed and copies nothing.
    if (r[i].to < r[i].from) return false;
    if (tplist_copy_mark_section(C()->list, r[i].from, work, at, r[i].to - r[i].from) != 0) return false;
    at += r[i].to - r[i].from;
  }
  return true;
}

FF_FILE* open_work(const char16_t* path, const char16_t* suffix, char16_t* name, int keep = -1) {
  if (!tplist_work_name(path, suffix, name, keep)) return nullptr;
  return ff_fopen(name, "w+");
}

// Only for failures before tplist_replace, which closes the work file itself.
void drop_work(FF_FILE* work, const char16_t* name) {
  ff_fclose(work);
  ff_remove(name);
}

// Patches length and count of a mark line after a mark was added or removed; mk carries the new
// values. The length stands twice, at the start of the line and in the last 8 of its len
// characters, and both copies have to agree with the marks between them.
int write_mark_head(FF_FILE* f, const tplist_mark_item& mk) {
  char16_t t[16];
  uitohex(mk.len, t, 4);
  t[8] = u'|';
  uitohex(mk.count, t + 9, 2);
  if (tplist_write_chars(f, mk.pos, t, 13) != 0) return -1;
  uitohex(mk.len, t, 4);
  if (tplist_write_chars(f, mk.pos + (static_cast<uint64_t>(mk.len) - 8) * 2, t, 8) != 0) return -1;
  return ff_fsync(f) == 0 ? 0 : -1;
}

}  // namespace

int tplist_add_file(const char16_t* path, const char16_t* media) {
  if (path == nullptr || media == nullptr || tplist_is_card_WP(path[0]) != 0) return -1;
  dcf_fs_mode fsm;
  FF_STAT st{};
  char16_t cur[TPLIST_NAME_UNITS];
  if (ff_fstat(media, &st) != 0 || !open_path(cur) || wstr_casecmp(cur, path) != 0) return -1;
  // The list records a size in 8 hex digits, so a file of 4 GiB or more is refused.
  if (wstr_len(media) >= static_cast<int>(TPLIST_NAME_UNITS) || (st.size >> 32) != 0) return -1;
  MEDIA_FILE_INFO mi{};
  if (tplist_get_media_info(&C()->info, media, &mi) != 0) return -1;
  tplist_pi_item pi{};
  tplist_mark_item mk{};
  // What is not a movie keeps one part, no mark and times of 0. It still gets a mark line, with
  // count 0, because locate walks both sections in step.
  pi.parts = 1;
  pi.type = 1;
  pi.ele.size = static_cast<uint32_t>(st.size);
  if (mi.type == MEDIA_TYPE_MOVIE) {
    mk.count = 1;
    DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), 2};
    const mw_arg req[2] = {2, mw_arg_of(media)};
    const int parts = mw_dmf_cmd(DMF_DCF_GET_SEGMENT_NUM, mw_arg_of(&h), mw_arg_of(req));
    // A part number has two digits in tplist_part_name; a count outside 2 to 99, an error
    // included, is taken as a single part.
    pi.parts = static_cast<uint16_t>(parts > 1 && parts < 100 ? parts : 1);
    if (tplist_get_file_in_out_time(media, &pi.ele.in, &pi.ele.out) != 0) return -1;
    mk.ele.time = pi.ele.in;
  }
  // Copied only now, because tplist_get_media_info may just have stored the first movie's format
  // in C()->info.
  tplist_info in = C()->info;
  const uint32_t marks_before = in.marks;
  if (in.items == 0) {
    pi.pos = head_bytes(in);
    if (tplist_write_pi_item(C()->list, &pi, media) != 0) return -1;
    in.pi_start = pi.pos;
    in.pi_end = pi.pos + line_bytes(pi.len);
    mk.pos = in.mk_start = in.pi_end;
    if (tplist_write_mark_item(C()->list, &mk) != 0) return -1;
    in.data_end = mk.pos + line_bytes(mk.len);
    in.items = 1;
    in.marks = mk.count;
    if (tplist_write_plist_info(C()->list, &in) != 0) return -1;
  } else {
    char16_t wname[TPLIST_NAME_UNITS + 8];
    FF_FILE* work = open_work(path, u"_", wname, 30);
    if (work == nullptr) return -1;
    const range r[1] = {{0, in.pi_end}};
    bool ok = copy_ranges(work, r, 1);
    // The new play line goes between the old play and mark lines, so the mark section moves back
    // by its length; the new mark line then goes to the very end. pi.len, and with it pi_end, is
    // known only after the write.
    pi.pos = in.pi_end;
    ok = ok && tplist_write_pi_item(work, &pi, media) == 0;
    const uint64_t pi_end = pi.pos + line_bytes(pi.len);
    ok = ok && tplist_copy_mark_section(C()->list, in.mk_start, work, pi_end, in.data_end - in.mk_start) == 0;
    mk.pos = pi_end + (in.data_end - in.mk_start);
    ok = ok && tplist_write_mark_item(work, &mk) == 0;
    in.pi_end = pi_end;
    in.mk_start = pi_end;
    in.data_end = mk.pos + line_bytes(mk.len);
    in.items = static_cast<uint16_t>(in.items + 1);
    in.marks = static_cast<uint16_t>(in.marks + mk.count);
    // items has 16 bits: one more than 65535 gives 0 and is refused.
    ok = ok && in.items != 0 && tplist_write_plist_info(work, &in) == 0;
    if (!ok) {
      drop_work(work, wname);
      return -1;
    }
    if (tplist_replace(path, work, wname, "tplist_add_file[%d]: open new plist fail...(%d)") != 0) return -1;
  }
  C()->info = in;
  pi.line_idx = pi.media_idx = mk.idx = static_cast<uint16_t>(in.items - 1);
  mk.first = marks_before;
  C()->pi = pi;
  C()->mk = mk;
  C()->files = in.items;
  return 0;
}

int tplist_remove_file(int pos) {
  char16_t path[TPLIST_NAME_UNITS];
  if (!open_path(path)) {
    printk("tplist_remove_file: No playlist opened!");
    return -1;
  }
  tplist_info in = C()->info;
  if (in.items == 0 || pos < 0 || pos >= in.items) {
    printk("tplist_remove_file: fail to remove %d from %d", pos, static_cast<int>(in.items));
    return -1;
  }
  if (tplist_is_card_WP(path[0]) != 0) return -1;
  dcf_fs_mode fsm;
  tplist_pi_item pi{};
  tplist_mark_item mk{};
  if (!locate(static_cast<uint32_t>(pos), &pi, &mk)) return -1;
  const uint32_t cur = C()->pi.line_idx;
  char16_t wname[TPLIST_NAME_UNITS + 8];
  FF_FILE* work = open_work(path, u"_rf", wname);
  if (work == nullptr) return -1;
  const uint64_t pl = line_bytes(pi.len), ml = line_bytes(mk.len);
  bool ok;
  if (in.items == 1) {
    const range r[1] = {{0, head_bytes(in)}};
    ok = copy_ranges(work, r, 1);
    const uint16_t title = in.title_len;
    in = {};
    in.title_len = title;
  } else {
    const range r[5] = {{0, in.pi_start},
                        {in.pi_start, pi.pos},
                        {pi.pos + pl, in.pi_end},
                        {in.mk_start, mk.pos},
                        {mk.pos + ml, in.data_end}};
    ok = copy_ranges(work, r, 5);
    // The mark section moves up by the play line alone, its end by both lines. With pl = 134 and
    // ml = 82, data_end falls by 216.
    in.pi_end -= pl;
    in.mk_start -= pl;
    in.data_end -= pl + ml;
    in.items = static_cast<uint16_t>(in.items - 1);
    in.marks = static_cast<uint16_t>(in.marks >= mk.count ? in.marks - mk.count : 0);
  }
  ok = ok && tplist_write_plist_info(work, &in) == 0;
  if (!ok) {
    drop_work(work, wname);
    return -1;
  }
  if (tplist_replace(path, work, wname, "tplist_remove_file[%d]: open new plist fail...(%d)") != 0) return -1;
  // audio is not in the list's text and is lost from in when the last item goes, so it is carried
  // over.
  const uint32_t audio = C()->info.audio;
  C()->info = in;
  C()->info.audio = audio;
  C()->files = in.items;
  if (in.items == 0) {
    std::memset(&C()->pi, 0, sizeof C()->pi);
    std::memset(&C()->mk, 0, sizeof C()->mk);
    return 0;
  }
  // Items behind the removed one move up by one. If the current item itself goes, its follower or
  // the new last item takes over: of 4 items with 3 current, removing 1 or 3 leads to 2.
  uint32_t next = cur > static_cast<uint32_t>(pos) ? cur - 1 : cur;
  if (next >= in.items) next = in.items - 1u;
  return tplist_goto_file(next);
}

namespace {

int shift(int pos, int target, bool forward) {
  const char* who = forward ? "tplist_shift_file_forward" : "tplist_shift_file_backward";
  char16_t path[TPLIST_NAME_UNITS];
  if (!open_path(path)) {
    printk("%s: No playlist opened!", who);
    return -1;
  }
  const tplist_info in = C()->info;
  if (in.items == 0) return -1;
  if (pos < 0 || pos >= in.items) {
    printk("%s: Error pos=%d, total=%d", who, pos, static_cast<int>(in.items));
    return -1;
  }
  if (forward && pos == 0) {
    printk("tplist_shift_file_forward: reach the 1st element");
    return -1;
  }
  if (!forward && pos == in.items - 1) {
    printk("tplist_shift_file_backward: reach the last element");
    return -1;
  }
  if (target < 0 || target >= in.items || (forward ? target >= pos : target <= pos)) {
    printk("%s: Error tpos=%d, total=%d", who, target, static_cast<int>(in.items));
    return -1;
  }
  if (tplist_is_card_WP(path[0]) != 0) return -1;
  dcf_fs_mode fsm;
  tplist_pi_item p{}, t{};
  tplist_mark_item pm{}, tm{};
  if (!locate(static_cast<uint32_t>(pos), &p, &pm) || !locate(static_cast<uint32_t>(target), &t, &tm)) return -1;
  char16_t wname[TPLIST_NAME_UNITS + 8];
  FF_FILE* work = open_work(path, forward ? u"_ff" : u"_fb", wname);
  if (work == nullptr) {
    printk("%s: could not open tempfile", who);
    return -1;
  }
  const uint64_t pl = line_bytes(p.len), ml = line_bytes(pm.len);
  const uint64_t tl = line_bytes(t.len), tml = line_bytes(tm.len);
  bool ok;
  if (forward) {
    // The moved line goes ahead of the target line, and the lines it passed follow. Items A B C D
    // with pos 3 and target 1 become A D B C, and the mark lines take the same order.
    const range r[9] = {{0, in.pi_start},      {in.pi_start, t.pos},    {p.pos, p.pos + pl},
                        {t.pos, p.pos},        {p.pos + pl, in.pi_end}, {in.mk_start, tm.pos},
                        {pm.pos, pm.pos + ml}, {tm.pos, pm.pos},        {pm.pos + ml, in.data_end}};
    ok = copy_ranges(work, r, 9);
  } else {
    // Here the moved line goes behind the target line: A B C D with pos 0 and target 2 become B C
    // A D.
    const range r[9] = {
        {0, in.pi_start},           {in.pi_start, p.pos},  {p.pos + pl, t.pos + tl},    {p.pos, p.pos + pl},
        {t.pos + tl, in.pi_end},    {in.mk_start, pm.pos}, {pm.pos + ml, tm.pos + tml}, {pm.pos, pm.pos + ml},
        {tm.pos + tml, in.data_end}};
    ok = copy_ranges(work, r, 9);
  }
  if (!ok) {
    drop_work(work, wname);
    return -1;
  }
  if (tplist_replace(path, work, wname,
                     forward ? "tplist_shift_file_to_forward[%d]: open new plist fail...(%d)"
                             : "tplist_shift_file_to_back[%d]: open new plist fail...(%d)") != 0)
    return -1;
  return tplist_goto_file(static_cast<uint32_t>(target));
}

}  // namespace

int tplist_shift_file_forward(int pos, int target) { return shift(pos, target, true); }
int tplist_shift_file_backward(int pos, int target) { return shift(pos, target, false); }

int tplist_set_mark(const char16_t* media, int index, const uint32_t* rec) {
  char16_t path[TPLIST_NAME_UNITS];
  if (!open_path(path)) {
    printk("tplist_set_mark[%d]: no playlist is opened...", index);
    return -1;
  }
  const tplist_info in0 = C()->info;
  if (media == nullptr || rec == nullptr || in0.items == 0 || tplist_root_letter() == 0 ||
      tplist_is_card_WP(path[0]) != 0)
    return -1;
  if (index < 0 || index >= in0.marks) {
    printk("tplist_set_mark: Error mark_pos=%d, total=%d", index, static_cast<int>(in0.marks));
    return -1;
  }
  dcf_fs_mode fsm;
  const uint32_t T = rec[1];
  // The play item of the media file: the current one, else the first that names it.
  char16_t name[TPLIST_NAME_UNITS];
  tplist_pi_item cur = C()->pi;
  bool found = tplist_get_pi_item(C()->list, &cur, name) == 0 && wstr_casecmp(name, media) == 0;
  if (!found) {
    // The search moves the current item along. On a match C()->pi and C()->mk stand on the item
    // found, and the code below takes them from there.
    if (tplist_goto_file(0) != 0) return -1;
    for (uint32_t i = 0; i < in0.items; ++i) {
      tplist_pi_item p = C()->pi;
      if (tplist_get_pi_item(C()->list, &p, name) == 0 && wstr_casecmp(name, media) == 0) {
        found = true;
        break;
      }
      if (i + 1 < in0.items && tplist_goto_file(i + 1) != 0) return -1;
    }
  }
  if (!found) {
    printk("tplist_set_mark: Cannot find this file in current playlist!!");
    return -1;
  }
  tplist_pi_item pi = C()->pi;
  tplist_mark_item mk = C()->mk;
  const uint32_t idx = static_cast<uint32_t>(index);
  // index counts through the whole list. With mk.first 2 and mk.count 3, index 4 is this item's
  // mark k = 2, and index 5 belongs to another item.
  if (idx < mk.first || idx >= mk.first + mk.count) {
    printk("tplist_set_mark: Wrong MARK-IN Time...(%d)", 0);
    return -1;
  }
  const uint32_t k = idx - mk.first;
  tplist_mark_ele at{};
  // The line's head takes 28 bytes: 8 length digits, 4 count digits and two separators. The marks
  // follow without gaps.
  at.pos = mk.pos + 28 + static_cast<uint64_t>(k) * TPLIST_MARK_CHARS * 2;
  if (get_mark_ele(C()->list, &at) != 0) return -1;
  // The new mark goes right behind mark k, and times must keep rising, so T has to lie strictly
  // between mark k and the mark after it.
  if (T <= at.time) {
    printk(T == at.time ? "tplist_set_mark: MARK-IN Time already exist...(%d)"
                        : "tplist_set_mark: Wrong MARK-IN Time...(%d)",
           1);
    return -1;
  }
  // The parts of the item from the mark's part on.
  tplist_pi_ele part = pi.ele;
  // Reads on from part 0 to the part of mark k. If the item has too few parts, the loop ends early
  // and the comparison below refuses.
  for (uint32_t n = 1; n <= at.part && n < pi.parts; ++n) {
    part.pos += TPLIST_PART_CHARS * 2;
    part.part = static_cast<uint16_t>(n);
    if (get_pi_ele(C()->list, &part) != 0) return -1;
  }
  if (part.part != at.part || T < part.in) {
    printk("tplist_set_mark: Wrong MARK-IN Time...(%d)", 2);
    return -1;
  }
  uint32_t last_part = pi.parts - 1u;
  if (k + 1 < mk.count) {
    tplist_mark_ele nx{};
    nx.pos = at.pos + TPLIST_MARK_CHARS * 2;
    if (get_mark_ele(C()->list, &nx) != 0) return -1;
    if (T >= nx.time) {
      printk(T == nx.time ? "tplist_set_mark: MARK-IN Time already exist...(%d)"
                          : "tplist_set_mark: Wrong MARK-IN Time...(%d)",
             3);
      return -1;
    }
    last_part = nx.part;
  }
  bool have = false;
  // Looks for the first part that ends after T. Part times run on through the item: with parts 0
  // to 10000 and 10000 to 18000, T = 10000 already falls in part 1. The search stops at the next
  // mark's part, or at the item's last.
  for (uint32_t n = part.part;; ++n) {
    if (n > part.part) {
      part.pos += TPLIST_PART_CHARS * 2;
      part.part = static_cast<uint16_t>(n);
      if (get_pi_ele(C()->list, &part) != 0) return -1;
    }
    if (part.out > T) {
      have = true;
      break;
    }
    if (n >= last_part || n + 1 >= pi.parts) break;
  }
  if (!have) {
    printk("tplist_set_mark: Wrong MARK-IN Time...(%d)", 4);
    return -1;
  }
  char16_t wname[TPLIST_NAME_UNITS + 8];
  FF_FILE* work = open_work(path, u"_sm", wname);
  if (work == nullptr) {
    printk("tplist_set_mark: could not open tempfile");
    return -1;
  }
  tplist_info in = in0;
  const uint64_t split = at.pos + TPLIST_MARK_CHARS * 2;
  char16_t ele[TPLIST_MARK_CHARS + 1];
  // One mark as text: part at 0 to 3, time at 5 to 12, flag at 14 and 15. The separators at 4 and
  // 13 overwrite the NULs that uitohex leaves behind its digits.
  uitohex(part.part, ele, 2);
  ele[4] = u'|';
  uitohex(T, ele + 5, 4);
  ele[13] = u'|';
  ele[14] = u'0';
  ele[15] = u'0';
  ele[16] = u'|';
  bool ok = tplist_copy_mark_section(C()->list, 0, work, 0, split) == 0 &&
            tplist_write_chars(work, split, ele, TPLIST_MARK_CHARS) == 0 &&
            tplist_copy_mark_section(C()->list, split, work, split + TPLIST_MARK_CHARS * 2, in.data_end - split) == 0;
  in.data_end += TPLIST_MARK_CHARS * 2;
  in.marks = static_cast<uint16_t>(in.marks + 1);
  if (ok && (in.marks == 0 || tplist_write_plist_info(work, &in) != 0)) {
    printk("tplist_set_mark: tplist_write_plist_info fail...(%d)", 1);
    ok = false;
  }
  mk.len += TPLIST_MARK_CHARS;
  mk.count = static_cast<uint16_t>(mk.count + 1);
  // Done after the copy, which brought over the old length and count. mk.pos still holds, because
  // only bytes behind it moved.
  ok = ok && write_mark_head(work, mk) == 0;
  if (!ok) {
    drop_work(work, wname);
    return -1;
  }
  if (tplist_replace(path, work, wname, "tplist_set_mark[%d]: open new plist fail...(%d)") != 0) return -1;
  C()->info = in;
  C()->info.audio = in0.audio;
  C()->pi = pi;
  C()->mk = mk;
  C()->mk.ele.pos = split;
  C()->mk.ele.idx = static_cast<uint16_t>(k + 1);
  C()->mk.ele.part = part.part;
  C()->mk.ele.time = T;
  C()->mk.ele.flag = 0;
  return 0;
}

int tplist_remove_mark(const char16_t* path, int index) {
  char16_t open[TPLIST_NAME_UNITS];
  if (!open_path(open) || path == nullptr) {
    printk("tplist_remove_mark: No playlist opened!");
    return -1;
  }
  const tplist_info in0 = C()->info;
  if (in0.items == 0 || index < 0 || index >= in0.marks) {
    printk("tplist_remove_mark: fail to remove %d from %d", index, static_cast<int>(in0.marks));
    return -1;
  }
  if (tplist_is_card_WP(open[0]) != 0) return -1;
  dcf_fs_mode fsm;
  const uint32_t r = static_cast<uint32_t>(index);
  const bool cur_valid = C()->mk.count > 0;
  // List-wide index of the current mark, taken before tplist_goto_mark changes the current
  // records.
  const uint32_t c = C()->mk.first + C()->mk.ele.idx;
  printk("tplist_get_nth_mk_ele");
  if (tplist_goto_mark(r) != 0) {
    printk("tplist_get_nth_mk_ele: tplist_get_mark_ele fail");
    return -1;
  }
  tplist_mark_item mk = C()->mk;
  // An item that has marks keeps at least one, so taking its only mark removes the whole item.
  if (mk.count == 1) return tplist_remove_file(mk.idx);
  printk("tplist_remove_mark_imp");
  char16_t wname[TPLIST_NAME_UNITS + 8];
  FF_FILE* work = open_work(open, u"_rm", wname);
  if (work == nullptr) return -1;
  tplist_info in = in0;
  const range rr[2] = {{0, mk.ele.pos}, {mk.ele.pos + TPLIST_MARK_CHARS * 2, in.data_end}};
  bool ok = copy_ranges(work, rr, 2);
  in.data_end -= TPLIST_MARK_CHARS * 2;
  in.marks = static_cast<uint16_t>(in.marks - 1);
  if (ok && tplist_write_plist_info(work, &in) != 0) {
    printk("tplist_remove_mark_imp: could not tplist_write_plist_info");
    ok = false;
  }
  mk.len -= TPLIST_MARK_CHARS;
  mk.count = static_cast<uint16_t>(mk.count - 1);
  ok = ok && write_mark_head(work, mk) == 0;
  if (!ok) {
    drop_work(work, wname);
    return -1;
  }
  if (tplist_replace(open, work, wname, "tplist_remove_mark_imp[%d]: open new plist fail...(%d)") != 0) return -1;
  C()->info = in;
  C()->info.audio = in0.audio;
  // The current mark follows the removal.
  uint32_t next = !cur_valid ? 0 : r < c ? c - 1 : r > c ? c : (r == in0.marks - 1u ? r - 1 : r);
  // Of 5 marks with 3 current, removing 1 leads to 2, removing 4 keeps 3, and removing 3 also
  // keeps 3, which is now the follower. If the last mark was current and goes, the one before it
  // takes over.
  if (next >= in.marks) next = in.marks - 1u;
  return tplist_goto_mark(next);
}
