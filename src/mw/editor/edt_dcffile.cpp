// The editor implementations and the DCF file editor's operations: divide,
// crop, partial delete, merge and recovery of DCF movies, which may be
// stored as several segment files. The operations decide where a cut falls
// and whether whole segments can be renamed or deleted; a cut inside a file
// is the job of the file's editing format (the ISO editor for MP4, MOV and
// 3GP).
#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/editor/editor.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_fio.h"

namespace {

constexpr uint32_t kSegCount = DMF_DCF_GET_SEGMENT_NUM;
constexpr uint32_t kSegName = DMF_DCF_GET_SEGMENT_NAME;
constexpr uint32_t kNewName = DMF_DCF_CREATE_FILE;
constexpr uint32_t kDbDelete = DMF_DCF_DEL_FILE;
constexpr uint32_t kDbJoin = DMF_DCF_APPEND;
constexpr uint32_t kDbAdd = DMF_DCF_INSERT;
constexpr uint32_t kCorFile = DMF_DCF_GET_COR_FILE;
constexpr uint32_t kQuerySmall = 9;
constexpr uint32_t kKindSound = 1;
constexpr uint32_t kKindMovie = 2;
constexpr uint32_t kSegMax = 99;
constexpr uint32_t kMergeMaxKb = 3840000;

using path_t = char16_t[EDT_PATH_UNITS];

void text(const char16_t* p, char* out, uint32_t n) {
  uint32_t i = 0;
  for (; p && p[i] && i + 1 < n; ++i) out[i] = p[i] < 0x80 ? static_cast<char>(p[i]) : '?';
  out[i] = 0;
}

void wcopy(char16_t* dst, const char16_t* src) {
  uint32_t i = 0;
  for (; src && src[i] && i + 1 < EDT_PATH_UNITS; ++i) dst[i] = src[i];
  dst[i] = 0;
}

bool wequal(const char16_t* a, const char16_t* b) {
  uint32_t i = 0;
  while (a[i] && a[i] == b[i]) ++i;
  return a[i] == b[i];
}

bool ends_with_m4a(const char16_t* p) {
  uint32_t n = 0;
  while (p[n]) ++n;
  return n >= 3 && p[n - 3] == u'M' && p[n - 2] == u'4' && p[n - 1] == u'A';
}

// An AVCHD clip (.MTS, .M2TS): its editing format takes the editor
// instance itself and divides it in its own way (clip information,
// stream head); it is not cropped, merged or partly deleted.
bool is_avchd_clip(const char16_t* p) {
  const char16_t* x = fmt_get_extension(p);
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  auto same = [&](const char16_t* want) {
    uint32_t i = 0;
    for (; want[i] != 0; ++i)
      if (x[i] == 0 || up(x[i]) != want[i]) return false;
    return x[i] == 0;
  };
  return x != nullptr && (same(u"MTS") || same(u"M2TS"));
}

int dmf(uint32_t code, uint32_t kind, const mw_arg* w) {
  DMF_ID_PARAM h{static_cast<uint32_t>(mw_get_root()), kind};
  return mw_dmf_cmd(code, mw_arg_of(&h), mw_arg_of(w));
}

int seg_count(const char16_t* path) {
  const mw_arg w[8] = {kKindMovie, mw_arg_of(path)};
  const int n = dmf(kSegCount, kKindMovie, w);
  return n < 1 ? 1 : (n > static_cast<int>(kSegMax) ? static_cast<int>(kSegMax) : n);
}

int seg_name(const char16_t* path, uint32_t i, char16_t* out) {
  if (i == 0) {
    wcopy(out, path);
    return 0;
  }
  const mw_arg w[8] = {kKindMovie, mw_arg_of(path), mw_arg_of(out), EDT_PATH_UNITS, i};
  return dmf(kSegName, kKindMovie, w);
}

// A new name from the database (variant 0 main file, 1 its next segment,
// 2 the small file of the new file, 3 the next segment of that small file).
int new_name(const char16_t* like, uint32_t variant, char16_t* out) {
  char16_t ext[8] = {};
  edtmgr_set_format(like, ext);
  out[0] = 0;
  const mw_arg w[8] = {kKindMovie, mw_arg_of(ext), mw_arg_of(out), EDT_PATH_UNITS, variant};
  return dmf(kNewName, kKindMovie, w) == 0 && out[0] ? 0 : -1;
}

int db_delete(const char16_t* name) {
  const mw_arg w[8] = {kKindMovie, mw_arg_of(name)};
  return dmf(kDbDelete, kKindMovie, w);
}

// The correlated small file of a movie file (the database's query 9):
// true with its name.
bool small_of(const char16_t* path, char16_t* out) {
  out[0] = 0;
  const mw_arg w[8] = {kQuerySmall, mw_arg_of(out), EDT_PATH_UNITS, mw_arg_of(path)};
  return dmf(kCorFile, kKindMovie, w) > 0 && out[0] != 0;
}

// The instance stream's write-speed watch switch, read and written through the
// stream's parameters (0 when it cannot be read).
mw_arg switch_get(const EDT_INSTANCE* inst) {
  mw_arg v = 0;
  MW_PARAM_REC rec{0, STR_FIO_MONITOR_ENABLE, mw_arg_of(&v)};
  return mw_stream_cmd(MW_STREAM_GET_PARAM, inst->stream_id, mw_arg_of(&rec)) == 0 ? v : 0;
}
void switch_set(const EDT_INSTANCE* inst, mw_arg v) {
  MW_PARAM_REC rec{0, STR_FIO_MONITOR_ENABLE, v};
  mw_stream_cmd(MW_STREAM_SET_PARAM, inst->stream_id, mw_arg_of(&rec));
}

// A format's divide or merge runs with the switch off; it is on again
// afterwards when it was on before.
int switched_off(const EDT_INSTANCE* inst, uint32_t sub, const char16_t* file, mw_arg param) {
  const mw_arg on = switch_get(inst);
  if (on != 0) switch_set(inst, 0);
  const int r = edtmgr_edit_process(file, sub, param, 0);
  if (on != 0) switch_set(inst, 1);
  return r;
}

// The four characters before the first '.' replaced by "edtA" / "edtB".
int edt_name(const char16_t* path, char letter, char16_t* out) {
  wcopy(out, path);
  uint32_t dot = 0;
  while (out[dot] && out[dot] != u'.') ++dot;
  if (!out[dot] || dot < 4) return -1;
  out[dot - 4] = u'e';
  out[dot - 3] = u'd';
  out[dot - 2] = u't';
  out[dot - 1] = static_cast<char16_t>(letter);
  return 0;
}

// Moves a file over a name (a file left under the name is removed first).
int move_to(const char16_t* from, const char16_t* to) {
  char a[EDT_PATH_UNITS], b[EDT_PATH_UNITS];
  text(from, a, sizeof a);
  text(to, b, sizeof b);
  printk("edt_dcf_divide(): Rename %s to %s", a, b);
  FF_STAT st{};
  if (ff_fstat(to, &st) == 0 && ff_remove(to) != 0) return -1;
  return ff_move(from, to) == 0 ? 0 : -1;
}

int space_rule(const char* who) {
  const int kb = edtmgr_get_free_space();
  if (kb < static_cast<int>(EDT_FREE_MIN_KB)) {
    printk("%s(): Not enough space. Required: %d free: %d KB", who, static_cast<int>(EDT_FREE_MIN_KB), kb);
    return -2;
  }
  return 0;
}

// ---- the record of the operation in progress ----

// Filled and saved (g_plan_on) for every divide, crop and partial delete,
// whose names and steps the mount after a cut can finish.
edt_plan_t g_plan;
bool g_plan_on = false;
bool g_settling = false;  // the mount's settling runs the operation
bool g_no_db = false;     // before the database has read the drive

bool exists(const char16_t* p) {
  FF_STAT st{};
  return p[0] && ff_fstat(p, &st) == 0;
}

int plan_save() { return !g_plan_on || edt_plan_save(g_plan) == 0 ? 0 : -1; }

// The operation begins: its record. 0 / -1 (the record cannot be saved: no
// edit).
int plan_begin(const EDT_INSTANCE* inst, uint32_t op, const char16_t* path, uint32_t mode) {
  g_plan = edt_plan_t{};
  g_plan.op = op;
  g_plan.step = 1;
  g_plan.mode = mode;
  g_plan.stream_id = inst->stream_id;
  g_plan.stream_id2 = inst->stream_id2;
  g_plan.index_id = inst->index_id;
  g_plan.mark_a = inst->mark_a;
  g_plan.mark_b = inst->mark_b;
  wcopy(g_plan.path, path);
  g_plan_on = true;
  if (plan_save() != 0) {
    g_plan_on = false;
    return -1;
  }
  return 0;
}

// The operation ended with r: its record goes, unless a part of it is
// still in progress (a failure that left it is finished at the next mount).
void plan_end(int r) {
  if (g_plan_on && (r == 0 || g_plan.part == EDT_PART_NONE) && edt_plan_clear(g_plan.path) != 0)
    printk("edt_dcffile_func(): cannot clear the record of the edit");
  g_plan_on = false;
}

const STREAM_DESC* stream_of(const EDT_INSTANCE* inst) {
  const STREAM_DESC* s = nullptr;
  if (mw_stream_cmd(MW_STREAM_GET, inst->stream_id, mw_arg_of(&s)) != 0) return nullptr;
  return s;
}

// One segment of a movie as the divide sees it (90 kHz times).
struct seg_t {
  path_t name;
  uint64_t start;                // of its first frame within the movie
  uint64_t end;                  // of its last frame
  uint64_t first_idr, last_idr;  // times within the movie
};

struct movie_t {
  uint32_t n;
  bool small;  // the movie has a correlated small file
  seg_t seg[kSegMax];
  path_t small_name[kSegMax];  // the small file of each segment, kept in step
};
movie_t g_movie;

enum small_texts { SMALL_DIVIDE, SMALL_SPLIT };

// The segments of a movie with their times, and the small file of each
// segment when the movie has one. 0, -1, or -5 (divide texts) when a
// segment's small file is missing.
int load_movie(EDT_INSTANCE* inst, const char16_t* path, const char* who, small_texts texts = SMALL_SPLIT) {
  const STREAM_DESC* s = stream_of(inst);
  int id = -1, kind = 0;
  if (s == nullptr || edtmgr_find_format(path, &id, &kind) != 0) {
    printk("%s(): Can not find usable format.", who);
    return -1;
  }
  movie_t& mv = g_movie;
  mv.n = static_cast<uint32_t>(seg_count(path));
  printk("%s(): segments = %d", who, static_cast<int>(mv.n));
  uint64_t at = 0;
  static iso_edit_facts_t f;
  for (uint32_t i = 0; i < mv.n; ++i) {
    seg_t& g = mv.seg[i];
    if (seg_name(path, i, g.name) != 0 || edtmgr_movie_facts(s, g.name, &f) != 0 || f.clock == 0) {
      printk("%s(): Can not find usable format.", who);
      return -1;
    }
    if (i == 0) {
      mv.small = small_of(g.name, mv.small_name[0]);
    } else if (mv.small && !small_of(g.name, mv.small_name[i])) {
      if (texts == SMALL_DIVIDE) {
        printk("%s(): main and small files mismatch!", who);
        printk("%s(): the %dth small file does not exist~", who, static_cast<int>(i));
        return -5;
      }
      printk("%s(): Main and small splitted files are mismatched!!", who);
      return -1;
    }
    // Twice the frame duration, one division.
    const uint64_t D = 180000ull * f.frame_tick / f.clock;
    auto t = [&](uint64_t n) { return D * n / 2; };
    g.start = at;
    g.end = at + t(f.vcount - 1);
    g.first_idr = at + t(f.first_idr ? f.first_idr : f.vcount);
    g.last_idr = at + t(f.last_idr);
    at += t(f.vcount);
  }
  return 0;
}

// The editing format's divide of one file at a time within it.
int format_divide(EDT_INSTANCE* inst, const char16_t* file, uint64_t mark, const char16_t* a, const char16_t* b) {
  EDT_INSTANCE local = *inst;
  local.mark_a = static_cast<uint32_t>(mark);
  EDT_PROC_DIVIDE_PARAM p{&local, file, a, b};
  return switched_off(inst, EDT_PROC_DIVIDE, file, mw_arg_of(&p));
}

// The two parts of a divided file joined back under its name (a divide of
// the main file failed after its small file was divided). When the join
// fails too, both parts stay as playable files.
void join_back(EDT_INSTANCE* inst, const char16_t* a, const char16_t* b, const char16_t* name) {
  EDT_PROC_MERGE_PARAM p{inst, a, b, name};
  if (switched_off(inst, EDT_PROC_MERGE, a, mw_arg_of(&p)) != 0) {
    char na[EDT_PATH_UNITS];
    text(name, na, sizeof na);
    printk("edt_dcf_divide(): %s stays in two parts", na);
  }
}

void set_results(const char16_t* first, const char16_t* second) {
  wcopy(edtmgr_ctx.result_first, first);
  wcopy(edtmgr_ctx.result_second, second);
}

// A move of the mount's settling into a name the database did not see at
// its scan is told to the database.
int plan_move(const char16_t* from, const char16_t* to) {
  const bool had = exists(to);
  if (move_to(from, to) != 0) return -1;
  if (g_settling && !had) {
    const mw_arg w[8] = {kKindMovie, mw_arg_of(to)};
    dmf(kDbAdd, kKindMovie, w);
  }
  return 0;
}

// The names after the format divided a movie of one file (the record's cut
// into its parts ea and eb, by the record's mode), the same steps whether
// the divide has just ended or the mount after a cut finishes them: each is
// skipped when it is done already. 0 / -1.
int one_file_names() {
  edt_plan_t& p = g_plan;
  const bool sm = p.small[0] != 0;  // the small file's parts move with the main file's
  int r = 0;
  if (p.part_mode == 1) {
    if (exists(p.ea)) ff_remove(p.ea);
    if (exists(p.eb)) r = plan_move(p.eb, p.cut);
    if (r == 0 && sm && exists(p.sa)) ff_remove(p.sa);
    if (r == 0 && sm && exists(p.sb)) r = move_to(p.sb, p.small);
    if (r == 0) set_results(u"", p.cut);
  } else {
    if (exists(p.ea)) r = plan_move(p.ea, p.cut);
    if (r == 0 && sm && exists(p.sa)) r = move_to(p.sa, p.small);
    if (r == 0 && p.part_mode == 2) {
      if (exists(p.eb)) ff_remove(p.eb);
      if (sm && exists(p.sb)) ff_remove(p.sb);
      set_results(p.cut, u"");
    } else if (r == 0) {
      // The second part's new names (and its small file's) are recorded
      // before the parts move there.
      if (p.second[0] == 0 && (exists(p.eb) || (sm && exists(p.sb)))) {
        path_t main, small = {};
        if (new_name(p.cut, 0, main) != 0 || (sm && new_name(p.cut, 2, small) != 0)) return -1;
        wcopy(p.second, main);
        wcopy(p.small_second, small);
        if (plan_save() != 0) return -1;
      }
      if (exists(p.eb) && move_to(p.eb, p.second) != 0) return -1;
      if (sm && exists(p.sb) && move_to(p.sb, p.small_second) != 0) return -1;
      set_results(p.cut, p.second);
    }
  }
  // The record keeps saying that the names are being moved until the step
  // is recorded as done (step_done, or the operation's end).
  return r != 0 ? -1 : 0;
}

// A step of the operation is done: the names it left (the second part of a
// partial delete's first divide is the movie its merge joins back).
int step_done() {
  edt_plan_t& p = g_plan;
  if (p.op == EDT_PLAN_PARTIAL && p.step == 1) wcopy(p.other, edtmgr_ctx.result_second);
  wcopy(p.first, edtmgr_ctx.result_first);
  wcopy(p.second, edtmgr_ctx.result_second);
  p.part = EDT_PART_NONE;
  edt_plan_list_reset(p);
  ++p.step;
  return plan_save();
}

// ---- the names of a divide of a movie of several segment files ----

// The list's operations are appended to the record (each name resolved
// now, before the first is done); -1 once one does not fit.
int g_list_r = 0;
void op(uint32_t kind, const char16_t* a, const char16_t* b = nullptr) {
  if (g_list_r == 0 && edt_plan_list_add(g_plan, kind, a, b) != 0) g_list_r = -1;
}

// Removes segment i (and its small file).
void remove_segment(uint32_t i) {
  op(EDT_OP_REMOVE, g_movie.seg[i].name);
  if (g_movie.small) op(EDT_OP_REMOVE, g_movie.small_name[i]);
}

// Touches the old name of segment i (and of its small file).
void touch_segment(uint32_t i) {
  op(EDT_OP_TOUCH, g_movie.seg[i].name);
  if (g_movie.small) op(EDT_OP_TOUCH, g_movie.small_name[i]);
}

// Segments from..n-1 and every one of their files go: out of the database
// from segment `from` on (which removes them), and each left by a cut in
// that removal removed after it.
void delete_from(uint32_t from) {
  const movie_t& mv = g_movie;
  if (from >= mv.n) return;
  op(EDT_OP_DB_DELETE, mv.seg[from].name);
  for (uint32_t i = mv.n; i-- > from;) remove_segment(i);
}

// Renames segments from..n-1 (and their small files) to positions to.. of
// the movie; the names that became free are touched and the first of them
// leaves the database.
void shift_segments(uint32_t from, uint32_t to) {
  const movie_t& mv = g_movie;
  for (uint32_t i = from; i < mv.n; ++i) {
    const uint32_t j = to + (i - from);
    op(j == 0 ? EDT_OP_MOVE_MAIN : EDT_OP_MOVE, mv.seg[i].name, mv.seg[j].name);
    if (mv.small) op(EDT_OP_MOVE, mv.small_name[i], mv.small_name[j]);
  }
  const uint32_t freed = to + (mv.n - from);
  for (uint32_t i = freed; i < mv.n; ++i) touch_segment(i);
  if (freed < mv.n) op(EDT_OP_DB_DELETE, mv.seg[freed].name);
}

// A new file: `part` (and `small_part`) become its first file under a new
// main name (and the new file's small name), into `main`. 0 / -1 (the
// database gives no name).
int new_file(const char16_t* path, const char16_t* part, const char16_t* small_part, char16_t* main) {
  path_t name;
  if (new_name(path, 0, main) != 0) return -1;
  op(EDT_OP_MOVE_MAIN, part, main);
  if (g_movie.small) {
    if (new_name(path, 2, name) != 0) return -1;
    op(EDT_OP_MOVE, small_part, name);
  }
  return 0;
}

// Segments from..n-1 (and their small files) become the next segments of
// the new file `main`, their old names touched. 0 / -1.
int follow_new_file(uint32_t from, const char16_t* main) {
  const movie_t& mv = g_movie;
  for (uint32_t i = from; i < mv.n; ++i) {
    path_t dst;
    if (new_name(main, 1, dst) != 0) return -1;
    op(EDT_OP_MOVE, mv.seg[i].name, dst);
    if (mv.small) {
      if (new_name(main, 3, dst) != 0) return -1;
      op(EDT_OP_MOVE, mv.small_name[i], dst);
    }
    touch_segment(i);
  }
  return 0;
}

// The list of a division that falls between segments (before segment j):
// no file is cut. 0 / -1.
int list_at_boundary(const char16_t* path, uint32_t j, uint32_t mode) {
  const movie_t& mv = g_movie;
  if (mode == 1) {
    printk("edt_dcf_divide(): delete left");
    for (uint32_t i = 0; i < j; ++i) remove_segment(i);
    shift_segments(j, 0);
    op(EDT_OP_RESULTS, u"", path);
  } else if (mode == 2) {
    delete_from(j);
    op(EDT_OP_RESULTS, path, u"");
  } else {
    path_t main;
    if (j >= mv.n || new_file(path, mv.seg[j].name, mv.small_name[j], main) != 0) return -1;
    touch_segment(j);
    if (follow_new_file(j + 1, main) != 0) return -1;
    op(EDT_OP_DB_DELETE, mv.seg[j].name);
    op(EDT_OP_RESULTS, path, main);
  }
  return g_list_r;
}

// The list after segment k was cut into ea and eb (its small file into sa
// and sb). 0 / -1.
int list_after_cut(const char16_t* path, uint32_t k, uint32_t mode, const char16_t* ea, const char16_t* eb,
                   const char16_t* sa, const char16_t* sb) {
  const movie_t& mv = g_movie;
  const seg_t& sk = mv.seg[k];
  if (mode == 1) {
    for (uint32_t i = 0; i < k; ++i) remove_segment(i);
    op(EDT_OP_REMOVE, ea);
    op(EDT_OP_MOVE_MAIN, eb, mv.seg[0].name);
    if (mv.small) {
      op(EDT_OP_REMOVE, sa);
      op(EDT_OP_MOVE, sb, mv.small_name[0]);
    }
    if (k > 0) shift_segments(k + 1, 1);
    op(EDT_OP_RESULTS, u"", mv.seg[0].name);
    return g_list_r;
  }
  op(k == 0 ? EDT_OP_MOVE_MAIN : EDT_OP_MOVE, ea, sk.name);
  if (mv.small) op(EDT_OP_MOVE, sa, mv.small_name[k]);
  if (mode == 2) {
    op(EDT_OP_REMOVE, eb);
    if (mv.small) op(EDT_OP_REMOVE, sb);
    delete_from(k + 1);
    op(EDT_OP_RESULTS, mv.seg[0].name, u"");
    return g_list_r;
  }
  path_t main;
  if (new_file(path, eb, sb, main) != 0 || follow_new_file(k + 1, main) != 0) return -1;
  if (k + 1 < mv.n) op(EDT_OP_DB_DELETE, mv.seg[k + 1].name);
  op(EDT_OP_RESULTS, path, main);
  return g_list_r;
}

// A new list for the record; its names are added by the builders above.
void list_begin() {
  edt_plan_list_reset(g_plan);
  g_list_r = 0;
}

// Runs the record's list from its first operation not done, each recorded
// as done once it is (a move whose file is gone already was done; the
// results are set again whenever the list runs). At the mount's settling a
// main name made that the database did not see at its scan is told to it.
// 0 / -1.
int run_list() {
  edt_plan_t& p = g_plan;
  // The main names there were when the settling began.
  static bool known[kSegMax * 4];
  edt_plan_cursor_t c{};
  uint32_t kind = 0;
  path_t a, b;
  for (int got; (got = edt_plan_list_next(p, &c, &kind, a, b)) != 0;) {
    if (got < 0) return -1;
    if (c.index - 1 < kSegMax * 4) known[c.index - 1] = (kind & EDT_OP_KIND) == EDT_OP_MOVE_MAIN && exists(b);
  }
  c = edt_plan_cursor_t{};
  for (int got; (got = edt_plan_list_next(p, &c, &kind, a, b)) != 0;) {
    if (got < 0) return -1;
    const uint32_t k = kind & EDT_OP_KIND;
    if (c.index <= p.list_done && k != EDT_OP_RESULTS) continue;
    int r = 0;
    switch (k) {
      case EDT_OP_MOVE_MAIN:
      case EDT_OP_MOVE:
        if (!exists(a)) break;
        r = move_to(a, b);
        if (r == 0 && g_settling && !g_no_db && k == EDT_OP_MOVE_MAIN &&
            !(c.index - 1 < kSegMax * 4 && known[c.index - 1])) {
          const mw_arg w[8] = {kKindMovie, mw_arg_of(b)};
          dmf(kDbAdd, kKindMovie, w);
        }
        break;
      case EDT_OP_REMOVE:
        if (exists(a)) ff_remove(a);
        break;
      case EDT_OP_DB_DELETE: {
        // Before the database has read the drive the removals that follow
        // take the files; its scan then finds them gone.
        if (g_no_db) break;
        char nm[EDT_PATH_UNITS];
        text(a, nm, sizeof nm);
        printk("dmf_del_file %s", nm);
        db_delete(a);
        break;
      }
      case EDT_OP_TOUCH: edtmgr_touch_file(a); break;
      case EDT_OP_RESULTS: set_results(a, b); break;
      default: return -1;
    }
    if (r != 0) return -1;
    if (c.index > p.list_done) {
      p.list_done = c.index;
      if (plan_save() != 0) return -1;
    }
  }
  return 0;
}

// The names of the divide whose cut is done: the record's list for a
// movie of several segment files, else those of a movie of one file.
int part_names() { return g_plan.list_count > 0 ? run_list() : one_file_names(); }

// A division between segments (before segment j): its list, recorded
// before the first of it is done, and run.
int boundary_divide(const char16_t* path, uint32_t j, uint32_t mode) {
  list_begin();
  if (list_at_boundary(path, j, mode) != 0) return -1;
  g_plan.part = EDT_PART_DIVIDE_NAMES;
  if (plan_save() != 0) return -1;
  return run_list();
}

}  // namespace

// ---- divide ----------------------------------------------------------------------

int edt_dcf_divide(EDT_INSTANCE* inst, const char16_t* path, uint32_t mode, int check_last_idr) {
  int r = space_rule("edt_dcf_divide");
  if (r != 0) return r;
  if (inst->list_count < 1) {
    printk("edt_dcf_divide(): Edit list empty");
    return -1;
  }
  if (inst->list_count > 1)
    printk("edt_dcf_divide(): Warning! Edit list entry = %d, only 1st entry will be divided!",
           static_cast<int>(inst->list_count));
  if (mode > 2) return -1;
  r = load_movie(inst, path, "edt_dcf_divide", SMALL_DIVIDE);
  if (r != 0) return r;
  const movie_t& mv = g_movie;
  const uint64_t A = inst->mark_a;
  const seg_t& last = mv.seg[mv.n - 1];
  if (A < mv.seg[0].first_idr) {
    printk("edt_dcf_divide(): Mark_A < 1st IDR %d %d", static_cast<int>(A), static_cast<int>(mv.seg[0].first_idr));
    return -3;
  }
  if (check_last_idr && (A > last.last_idr || A > last.end)) {
    printk("edt_dcf_divide(): Mark_A > last IDR %d %d", static_cast<int>(A), static_cast<int>(last.last_idr));
    return -3;
  }
  uint32_t k = 0;
  while (k + 1 < mv.n && A >= mv.seg[k + 1].start) ++k;
  const seg_t& sk = mv.seg[k];
  printk("edt_dcf_divide(): found seg=%d %d mark_a=%d %d", static_cast<int>(k), static_cast<int>(sk.start),
         static_cast<int>(A), static_cast<int>(sk.end));
  if (A < sk.first_idr) {
    printk("edt_dcf_divide(): Mark_A < 1st IDR of seg %d, %d %d", static_cast<int>(k), static_cast<int>(A),
           static_cast<int>(sk.first_idr));
    return boundary_divide(path, k, mode);
  }
  if (check_last_idr && A > sk.last_idr) {
    printk("edt_dcf_divide(): Mark_A > last IDR of seg %d, %d %d", static_cast<int>(k), static_cast<int>(A),
           static_cast<int>(sk.last_idr));
    return boundary_divide(path, k + 1, mode);
  }
  // Segment k is cut. Its small file first: when that fails nothing has
  // changed; when the main file's divide then fails, the small file's two
  // parts are joined back, so main and small files stay in step.
  path_t ea, eb, sa = {}, sb = {};
  if (edt_name(sk.name, 'A', ea) != 0 || edt_name(sk.name, 'B', eb) != 0) return -1;
  const char16_t* small = mv.small_name[k];
  if (mv.small && (edt_name(small, 'A', sa) != 0 || edt_name(small, 'B', sb) != 0)) return -1;
  // The cuts (the small file's, then the main file's) and then their names
  // are recorded; the names of a movie of several segment files are the
  // record's list, every one resolved before the first cut.
  const bool recorded = g_plan_on;
  list_begin();
  if (mv.n > 1 && list_after_cut(path, k, mode, ea, eb, sa, sb) != 0) return -1;
  if (recorded) {
    g_plan.part = mv.small ? EDT_PART_DIVIDE_SMALL_CUT : EDT_PART_DIVIDE_CUT;
    g_plan.part_mode = mode;
    g_plan.part_mark = static_cast<uint32_t>(A - sk.start);
    wcopy(g_plan.cut, sk.name);
    wcopy(g_plan.ea, ea);
    wcopy(g_plan.eb, eb);
    wcopy(g_plan.small, mv.small ? small : u"");
    wcopy(g_plan.sa, sa);
    wcopy(g_plan.sb, sb);
    g_plan.second[0] = g_plan.small_second[0] = 0;  // the second part's new names, once asked
    if (plan_save() != 0) return -1;
  }
  if (mv.small) {
    r = format_divide(inst, small, A - sk.start, sa, sb);
    if (r == 0 && recorded) {
      g_plan.part = EDT_PART_DIVIDE_CUT;
      if (plan_save() != 0) {
        join_back(inst, sa, sb, small);
        r = -1;
      }
    }
    if (r != 0) {
      if (recorded) {
        g_plan.part = EDT_PART_NONE;  // nothing was cut
        plan_save();
      }
      return r;
    }
  }
  r = format_divide(inst, sk.name, A - sk.start, ea, eb);
  if (r != 0) {
    if (mv.small) join_back(inst, sa, sb, small);
    if (recorded) {
      g_plan.part = EDT_PART_NONE;  // the format put the file back
      plan_save();
    }
    return r;
  }
  if (recorded) {
    g_plan.part = EDT_PART_DIVIDE_NAMES;
    if (plan_save() != 0) return -1;
  }
  return part_names();
}

// ---- sound divide ----------------------------------------------------------------

// A sound file (M4A, one file, no small file) divided at the audio frame of
// mark A: the cached audio context tells its frames.
int edt_dcf_sound_divide(EDT_INSTANCE* inst, uint32_t mode) {
  int r = space_rule("edt_dcf_sound_divide");
  if (r != 0) return r;
  if (inst->list_count < 1) {
    printk("edt_dcf_sound_divide(): Edit list empty");
    return -1;
  }
  if (inst->list_count > 1)
    printk("edt_dcf_sound_divide(): Warning! Edit list entry = %d, only 1st entry will be divided!",
           static_cast<int>(inst->list_count));
  if (mode > 2) return -1;
  path_t path;
  wcopy(path, inst->list[0]);
  FMT_AUDIO_CTX* ac = nullptr;
  int id = -1, kind = 0;
  const FMT_DESC* desc = nullptr;
  if (QMV_format_cmd(MW_FMT_AUDIO_CONTEXT, mw_arg_of(&ac), mw_arg_of(path)) != 0 || ac == nullptr ||
      edtmgr_find_format(path, &id, &kind) != 0 || QMV_format_cmd(MW_FMT_GET, id, mw_arg_of(&desc)) != 0 ||
      desc == nullptr) {
    printk("edt_dcf_sound_divide(): Can not find usable format.");
    return -1;
  }
  if (!ac->parsed) edtmgr_get_media_info(desc, ac, inst->stream_id, inst->stream_id2);
  if (!ac->valid || ac->info.words[0] == 0 || ac->samples_per_frame == 0 || ac->frame_count == 0) {
    printk("edt_dcf_sound_divide(): Can not find usable format.");
    return -1;
  }
  // The duration of one audio frame, and mark A within the frames after
  // the first and up to the last.
  const uint32_t a = static_cast<uint32_t>(90000ull * ac->samples_per_frame / ac->info.words[0]);
  const uint64_t A = inst->mark_a;
  const uint64_t last = uint64_t(a) * (ac->frame_count - 1);
  if (A < a) {
    printk("edt_dcf_sound_divide(): Mark_A < 1st audio frame size %d %d", static_cast<int>(A), static_cast<int>(a));
    return -3;
  }
  if (A > last) {
    printk("edt_dcf_sound_divide(): Mark_A > last audio frame size %d %d", static_cast<int>(A), static_cast<int>(last));
    return -3;
  }
  path_t ea, eb;
  if (edt_name(path, 'A', ea) != 0 || edt_name(path, 'B', eb) != 0) return -1;
  ac->parsed = 0;  // the file changes
  r = format_divide(inst, path, A, ea, eb);
  if (r != 0) return r;
  if (mode == 1) {
    ff_remove(path);
    ff_remove(ea);
    if (move_to(eb, path) != 0) return -1;
    set_results(u"", path);
    return 0;
  }
  if (move_to(ea, path) != 0) return -1;
  if (mode == 2) {
    ff_remove(eb);
    set_results(path, u"");
    return 0;
  }
  // A new sound file for the second part.
  char16_t ext[8] = {};
  edtmgr_set_format(path, ext);
  path_t second = {};
  const mw_arg w[8] = {kKindSound, mw_arg_of(ext), mw_arg_of(second), EDT_PATH_UNITS, 0};
  if (dmf(kNewName, kKindSound, w) != 0 || second[0] == 0 || move_to(eb, second) != 0) return -1;
  set_results(path, second);
  return 0;
}

// ---- crop and partial delete -----------------------------------------------------

namespace {

// A divide on its own (the whole operation), recorded.
int recorded_divide(EDT_INSTANCE* inst, const char16_t* path, uint32_t mode, int check) {
  if (plan_begin(inst, EDT_PLAN_DIVIDE, path, mode) != 0) return -1;
  const int r = edt_dcf_divide(inst, path, mode, check);
  plan_end(r);
  return r;
}

// One divide step of a recorded crop or partial delete, at `mark`, of
// the record's own movie (its first part with `of_first`); a failure is
// printed as `failed`. The record's step goes on once it is done.
int divide_step(EDT_INSTANCE* inst, uint32_t mark, bool of_first, uint32_t mode, int check, const char* failed) {
  edt_plan_t& p = g_plan;
  inst->mark_a = mark;
  path_t path;
  wcopy(path, of_first ? p.first : p.path);
  const int r = edt_dcf_divide(inst, path, mode, check);
  if (r != 0) {
    printk("%s", failed);
    return r;
  }
  return step_done();
}

// The two divides of a crop from the record's step: at mark B, the part
// after it deleted; then the first part at mark A, the part before it
// deleted.
int crop_steps(EDT_INSTANCE* inst) {
  edt_plan_t& p = g_plan;
  int r = 0;
  if (p.step == 1 && (r = divide_step(inst, p.mark_b, false, 2, 1, "edt_dcf_crop(): first dividing failed")) != 0)
    return r;
  if (p.step == 2) r = divide_step(inst, p.mark_a, true, 1, 0, "edt_dcf_crop(): second dividing failed");
  return r;
}

// The steps of a partial delete from the record's step: a divide at mark B
// keeping both parts, the first part divided at mark A with the part after
// it deleted, and the second part merged into the first.
int partial_steps(EDT_INSTANCE* inst) {
  edt_plan_t& p = g_plan;
  int r = 0;
  if (p.step == 1 &&
      (r = divide_step(inst, p.mark_b, false, 0, 1, "edt_dcf_partial_delete(): first dividing failed")) != 0)
    return r;
  if (p.step == 2 &&
      (r = divide_step(inst, p.mark_a, true, 2, 0, "edt_dcf_partial_delete(): second dividing failed")) != 0)
    return r;
  if (p.step == 3) {
    path_t first, second;
    wcopy(first, p.first);
    wcopy(second, p.other);
    r = edt_dcf_merge_two_files(inst, first, second);
    if (r != 0) {
      printk("edt_dcf_partial_delete(): merging failed");
      return r;
    }
    r = step_done();
  }
  return r;
}

// Marks ordered; -3 for equal marks or a span shorter than a GOP.
int order_marks(EDT_INSTANCE* inst, const char* equal_text, const char* short_text) {
  if (inst->mark_b < inst->mark_a) {
    const uint32_t t = inst->mark_a;
    inst->mark_a = inst->mark_b;
    inst->mark_b = t;
  }
  if (inst->mark_a == inst->mark_b) {
    printk("%s", equal_text);
    return -3;
  }
  const seg_t& s0 = g_movie.seg[0];
  const uint64_t gop = s0.first_idr - s0.start;
  if (inst->mark_b - inst->mark_a < gop) {
    printk("%s", short_text);
    return -3;
  }
  return 0;
}

}  // namespace

int edt_dcf_crop(EDT_INSTANCE* inst) {
  int r = space_rule("edt_dcf_crop");
  if (r != 0) return r;
  if (inst->list_count < 1) {
    printk("edt_dcf_crop(): Edit list empty");
    return -1;
  }
  if (inst->list_count > 1)
    printk("edt_dcf_crop(): Warning! Edit list entry = %d, only 1st entry will be cropped!",
           static_cast<int>(inst->list_count));
  path_t path;
  wcopy(path, inst->list[0]);
  if (load_movie(inst, path, "edt_dcf_crop") != 0) return -1;
  r = order_marks(inst, "edt_dcf_crop(): crop Mark_A = Mark_B! Crop what?", "edt_dcf_crop(): crop Interval too low");
  if (r != 0) return r;
  const seg_t& last = g_movie.seg[g_movie.n - 1];
  const uint32_t A = inst->mark_a, B = inst->mark_b;
  const bool b_inside = B <= last.last_idr && B <= last.end;
  if (A < g_movie.seg[0].first_idr) {
    printk("edt_dcf_crop(): crop Mark_A < 1st IDR");
    if (!b_inside) {
      printk(" && Mark_B > last IDR");
      return -3;
    }
    inst->mark_a = B;
    return recorded_divide(inst, path, 2, 1);
  }
  if (b_inside) {
    if (plan_begin(inst, EDT_PLAN_CROP, path, 0) != 0) return -1;
    r = crop_steps(inst);
    plan_end(r);
    return r;
  }
  printk("edt_dcf_crop(): Mark_B > last IDR %d %lld %d", static_cast<int>(B), static_cast<long long>(last.last_idr),
         static_cast<int>(A));
  inst->mark_a = A;
  return recorded_divide(inst, path, 1, 1);
}

int edt_dcf_partial_delete(EDT_INSTANCE* inst) {
  int r = space_rule("edt_dcf_partial_delete");
  if (r != 0) return r;
  if (inst->list_count < 1) {
    printk("edt_dcf_partial_delete(): Edit list empty");
    return -1;
  }
  if (inst->list_count > 1)
    printk("edt_dcf_partial_delete(): Warning! Edit list entry = %d, only 1st entry will be partial deleted!",
           static_cast<int>(inst->list_count));
  path_t path;
  wcopy(path, inst->list[0]);
  if (load_movie(inst, path, "edt_dcf_partial_delete") != 0) return -1;
  r = order_marks(inst, "edt_dcf_partial_delete(): Mark_A = Mark_B! partial delete what?",
                  "edt_dcf_partial_delete():  Interval too low");
  if (r != 0) return r;
  const seg_t& last = g_movie.seg[g_movie.n - 1];
  const uint32_t A = inst->mark_a, B = inst->mark_b;
  const bool b_inside = B <= last.last_idr && B <= last.end;
  if (A < g_movie.seg[0].first_idr) {
    printk("edt_dcf_partial_delete():  Mark_A < 1st IDR");
    if (!b_inside) {
      printk(" && Mark_B > last IDR");
      return -3;
    }
    inst->mark_a = B;
    return recorded_divide(inst, path, 1, 1);
  }
  if (!b_inside) {
    inst->mark_a = A;
    return recorded_divide(inst, path, 2, 1);
  }
  if (plan_begin(inst, EDT_PLAN_PARTIAL, path, 0) != 0) return -1;
  r = partial_steps(inst);
  plan_end(r);
  return r;
}

// ---- merge -----------------------------------------------------------------------

int edt_dcf_merge(EDT_INSTANCE* inst) {
  int r = space_rule("edt_dcf_merge");
  if (r != 0) return r;
  if (inst->list_count < 2) {
    printk("edt_dcf_merge(): Edit list index = %d", static_cast<int>(inst->list_count - 1));
    return -1;
  }
  for (int32_t i = 1; i < inst->list_count; ++i) {
    char a[EDT_PATH_UNITS], b[EDT_PATH_UNITS];
    text(inst->list[0], a, sizeof a);
    text(inst->list[i], b, sizeof b);
    printk("edt_dcf_merge(): %s << %s", a, b);
    r = edt_dcf_merge_two_files(inst, inst->list[0], inst->list[i]);
  }
  return r;
}

namespace {

int merge_files(EDT_INSTANCE* inst, const char16_t* a, const char16_t* b, const char16_t* out) {
  EDT_PROC_MERGE_PARAM p{inst, a, b, out};
  return switched_off(inst, EDT_PROC_MERGE, a, mw_arg_of(&p));
}

int db_join(const char16_t* a, const char16_t* b) {
  const mw_arg w[8] = {kKindMovie, mw_arg_of(a), mw_arg_of(b)};
  return dmf(kDbJoin, kKindMovie, w);
}

uint32_t base_at(const char16_t* p) {
  uint32_t at = 0;
  for (uint32_t i = 0; p[i]; ++i)
    if (p[i] == u'\\' || p[i] == u'/' || p[i] == u':') at = i + 1;
  return at;
}
const char16_t* ext_of(const char16_t* p) {
  const char16_t* e = nullptr;
  for (const char16_t* q = p + base_at(p); *q; ++q)
    if (*q == u'.') e = q;
  return e;
}
uint32_t stem_units(const char16_t* p) {
  const char16_t* e = ext_of(p);
  uint32_t n = 0;
  while (p[n] && p + n != e) ++n;
  return n;
}

// The moves the database's joining of B's segments to A's makes (B's
// segment k to A's segment na + k, with B's extension, and the small file
// beside it by the same rule), every name resolved now: the two digits that
// number a segment are found where a movie's first and second segment
// names differ (B's, else A's). 0 / -1 (no movie has a second segment to
// tell them, or a name does not fit).
int join_list(const char16_t* a, const char16_t* b, int na, int nb) {
  path_t ref0, ref1;
  wcopy(ref0, nb > 1 ? b : a);
  if ((nb < 2 && na < 2) || seg_name(ref0, 1, ref1) != 0) return -1;
  uint32_t pos = 0;
  while (ref0[pos] && ref0[pos] == ref1[pos]) ++pos;
  const uint32_t off = pos - base_at(ref0), at = base_at(a) + off;
  if (ref0[pos] == 0 || pos < base_at(ref0) || at + 2 > stem_units(a)) return -1;
  for (int k = 0; k < nb; ++k) {
    path_t from, dest, sf, sd;
    if (seg_name(b, static_cast<uint32_t>(k), from) != 0) return -1;
    const uint32_t n = static_cast<uint32_t>(na + k), stem = stem_units(a);
    if (n > kSegMax) return -1;
    wcopy(dest, a);
    dest[at] = static_cast<char16_t>(u'0' + (n / 10) % 10);
    dest[at + 1] = static_cast<char16_t>(u'0' + n % 10);
    dest[stem] = 0;
    const char16_t* fe = ext_of(from);
    uint32_t i = stem;
    for (const char16_t* q = fe; q != nullptr && *q && i + 1 < EDT_PATH_UNITS; ++q) dest[i++] = *q;
    dest[i] = 0;
    op(EDT_OP_MOVE, from, dest);
    // The small file the database moves: the segment's stem, the small
    // tag and the segment's extension.
    const char16_t* se = nullptr;
    const uint32_t fs = stem_units(from);
    if (small_of(from, sf) && (se = ext_of(sf)) != nullptr && fe != nullptr && wequal(se, fe) && stem_units(sf) > fs) {
      wcopy(sd, dest);
      uint32_t j = stem_units(dest);
      for (uint32_t q = fs; sf[q] && j + 1 < EDT_PATH_UNITS; ++q) sd[j++] = sf[q];
      sd[j] = 0;
      op(EDT_OP_MOVE, sf, sd);
    }
  }
  return g_list_r;
}

// The database joins B's segments to A's, its moves recorded first (when a
// movie has a second segment to tell their names; else unrecorded). When
// the joining fails before its first move nothing has changed.
int recorded_join(const char16_t* a, const char16_t* b, int na, int nb) {
  const bool recorded = g_plan_on && (list_begin(), join_list(a, b, na, nb) == 0);
  if (recorded) {
    g_plan.part = EDT_PART_JOIN;
    wcopy(g_plan.cut, a);
    wcopy(g_plan.other, b);
    if (plan_save() != 0) return -1;
  } else if (g_plan_on) {
    list_begin();
    printk("edt_dcf_merge_two_files(): the joining is not recorded");
  }
  const int r = db_join(a, b);
  if (recorded && r != 0 && exists(b)) {
    g_plan.part = EDT_PART_NONE;
    edt_plan_list_reset(g_plan);
    plan_save();
  }
  return r;
}

}  // namespace

int edt_dcf_merge_two_files(EDT_INSTANCE* inst, const char16_t* a, const char16_t* b) {
  char na[EDT_PATH_UNITS], nb[EDT_PATH_UNITS];
  text(a, na, sizeof na);
  text(b, nb, sizeof nb);
  path_t ca, cb;
  const bool small = small_of(a, ca);
  if (small != small_of(b, cb)) {
    printk("edt_dcf_merge_two_files(): Small files of 2 candidates are mismatched!!");
    return -1;
  }
  const STREAM_DESC* s = stream_of(inst);
  static iso_edit_facts_t fa, fb;
  int id = -1, kind = 0;
  if (s == nullptr || edtmgr_find_format(a, &id, &kind) != 0 || edtmgr_movie_facts(s, a, &fa) != 0 ||
      edtmgr_movie_facts(s, b, &fb) != 0) {
    printk("edt_dcf_merge_two_files(): Can not find usable format.");
    return -1;
  }
  int r = edtmgr_compare_movies(&fa, &fb, "edt_dcf_merge_two_files()");
  if (r != 0) return r;
  const int na_seg = seg_count(a), nb_seg = seg_count(b);
  path_t a_last, sa_last = {};
  if (seg_name(a, static_cast<uint32_t>(na_seg - 1), a_last) != 0) return -1;
  if (small && !small_of(a_last, sa_last)) {
    printk("edt_dcf_merge_two_files(): Main and small splitted files are mismatched!!");
    return -1;
  }
  static iso_edit_facts_t fl, fsl;
  if (edtmgr_movie_facts(s, a_last, &fl) != 0) return -1;
  if (small && (edtmgr_movie_facts(s, sa_last, &fsl) != 0 || fsl.clock == 0)) return -1;
  const uint64_t kb = uint64_t(fl.size / 1024) + fb.size / 1024;
  if (nb_seg > 1 || kb > kMergeMaxKb) {
    r = recorded_join(a, b, na_seg, nb_seg);
  } else {
    // The small files first: when their merge fails nothing has changed;
    // when the main files' merge then fails, the small result is divided
    // again where B's small file began, so main and small files stay in step.
    path_t ea, sea = {};
    if (edt_name(a_last, 'A', ea) != 0 || (small && edt_name(sa_last, 'A', sea) != 0)) return -1;
    // The merges (the small files', then the main files') and then the
    // output's names are recorded (the part mode tells that the output's
    // name is a segment's, not the movie's main name).
    const uint64_t small_end = small ? 180000ull * fsl.frame_tick / fsl.clock * fsl.vcount / 2 : 0;
    const bool recorded = g_plan_on;
    if (recorded) {
      g_plan.part = small ? EDT_PART_MERGE_SMALL_CUT : EDT_PART_MERGE_CUT;
      g_plan.part_mode = na_seg > 1 ? 1 : 0;
      g_plan.part_mark = static_cast<uint32_t>(small_end);
      wcopy(g_plan.cut, a_last);
      wcopy(g_plan.other, b);
      wcopy(g_plan.ea, ea);
      wcopy(g_plan.small, small ? sa_last : u"");
      wcopy(g_plan.small_other, small ? cb : u"");
      wcopy(g_plan.sa, sea);
      if (plan_save() != 0) r = -1;
    }
    if (r == 0 && small) {
      r = merge_files(inst, sa_last, cb, sea);
      if (r != 0 && recorded) {
        g_plan.part = EDT_PART_NONE;  // nothing was joined
        plan_save();
      }
    }
    if (r == 0) {
      if (recorded && small) {
        g_plan.part = EDT_PART_MERGE_CUT;
        if (plan_save() != 0) r = -1;
      }
      if (r == 0) r = merge_files(inst, a_last, b, ea);
      if (recorded) {
        g_plan.part = r == 0 ? EDT_PART_MERGE_NAMES : EDT_PART_NONE;  // a failed merge is put back
        if (plan_save() != 0 && r == 0) r = -1;
      }
      if (r != 0 && small) {
        if (format_divide(inst, sea, small_end, sa_last, cb) != 0)
          printk("edt_dcf_merge_two_files(): small files stay joined in %s", na);
      }
    }
    if (r == 0) {
      edtmgr_touch_file(b);
      if (small) edtmgr_touch_file(cb);
      db_delete(b);
      if (move_to(ea, a_last) != 0 || (small && move_to(sea, sa_last) != 0)) r = -1;
      // The record keeps saying that the output is being moved until the
      // step is recorded as done.
    } else if (r == -7) {
      r = recorded_join(a, b, na_seg, nb_seg);
    }
  }
  printk("edt_dcf_merge_two_files(): merge2: %s %s", na, nb);
  return r;
}

// ---- recovery --------------------------------------------------------------------

namespace {

// Recovers one unfinished file through its editing format from the record
// at the head of the index stored under its name. The file is the name
// given (an edit-list entry or its small file), never a name read from the
// index: the saved record must name that same file (fmt_movie_load refuses
// another), and its pointers are never taken. `heap_fail` is the line
// logged when no record slot is free. 0 or the failure.
int recover_file(EDT_INSTANCE* inst, const char16_t* name, const char* who, const char* heap_fail) {
  static fmt_movie_t m;
  char nm[EDT_PATH_UNITS];
  text(name, nm, sizeof nm);
  const MW_INDEX_OPS* ops = mw_index_create(inst->index_id, nullptr);
  INDEX_CONTEXT* ictx = ops != nullptr ? mw_index_context_get() : nullptr;
  if (ops == nullptr || ictx == nullptr || ops->open == nullptr || ops->read == nullptr) {
    printk("%s(): no index implementation %d", who, static_cast<int>(inst->index_id));
    if (ictx != nullptr) mw_index_context_release(ictx);
    return -1;
  }
  uint8_t* slot = nullptr;
  void* raw = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&slot), &raw, FMT_MOVIE_SLOT) != 0) {
    printk("%s", heap_fail);
    mw_index_context_release(ictx);
    return -1;
  }
  int r = -1;
  m = fmt_movie_t{};
  wcopy(m.name, name);
  m.idx_func = ops;
  m.idx = ictx;
  FF_STAT st{};
  if (ops->open(ictx, mw_arg_of(name), 1) == 0) {
    printk("%s(): cannot open the index of %s", who, nm);
  } else {
    if (ops->read(ictx, 0, FMT_MOVIE_SLOT, slot) < 0 || fmt_movie_load(&m, slot) != 0) {
      printk("%s(): the index does not belong to %s", who, nm);
    } else if (ff_fstat(name, &st) != 0) {
      printk("File %s doesn't exist! Skipping..", nm);
    } else {
      r = edtmgr_edit_process(name, EDT_PROC_RECOVER, mw_arg_of(inst), mw_arg_of(&m));
    }
    if (r != 0 && ops->close != nullptr) ops->close(ictx);
  }
  mw_mpl_rel(MW_POOL_GENERAL, raw);
  mw_index_context_release(ictx);
  return r;
}

}  // namespace

int dcf_recover(EDT_INSTANCE* inst) {
  // The small file recorded with the movie is recovered from its own index
  // after the movie: an index implementation that hands out its regions in
  // order rather than by name must not give the movie's region to the
  // small file's attempt, whose failure closes what it opened. The small
  // file's result does not decide the movie's.
  static const char kHeapFail[] = "dcf_recover(): Cannot get HEAP for r_movie";
  const int r = recover_file(inst, inst->list[0], "dcf_recover", kHeapFail);
  path_t small;
  if (small_of(inst->list[0], small)) recover_file(inst, small, "dcf_recover", kHeapFail);
  return r;
}

// A sound file's recovery record is the movie record its ISO muxer keeps
// (the M4A kind of the muxer), so it is read as the movie's; a sound file
// has no small file.
int dcf_sound_recover(EDT_INSTANCE* inst) {
  return recover_file(inst, inst->list[0], "dcf_sound_recover", "dcf_sound_recover(): Cannot get HEAP for r_sound");
}

// ---- settling at mount ------------------------------------------------------------

namespace {

bool g_files_settled = false;  // stage 0 of this mount settled every cut inside a file

// The part in progress of the recorded operation: a cut the format put
// back leaves its step to be done again; one it finished gets its names.
// 0 / -1.
int settle_part(EDT_INSTANCE* inst) {
  edt_plan_t& p = g_plan;
  const bool sm = p.small[0] != 0;
  if (p.part == EDT_PART_DIVIDE_SMALL_CUT) {
    // The small file put back: nothing was cut. Else its parts are whole
    // and the main file's divide follows.
    if (exists(p.small) && !exists(p.sa) && !exists(p.sb)) {
      p.part = EDT_PART_NONE;
      return 0;
    }
    p.part = EDT_PART_DIVIDE_CUT;
    if (plan_save() != 0) return -1;
  }
  if (p.part == EDT_PART_DIVIDE_CUT || p.part == EDT_PART_DIVIDE_NAMES) {
    if (p.part == EDT_PART_DIVIDE_CUT && exists(p.cut) && !exists(p.ea) && !exists(p.eb)) {
      const bool small_cut = sm && !exists(p.small) && exists(p.sa) && exists(p.sb);
      if (!small_cut) {
        p.part = EDT_PART_NONE;
        return 0;
      }
      // The small file is divided, the main file was put back: its divide
      // again (when it fails, the small file's parts are joined back).
      if (format_divide(inst, p.cut, p.part_mark, p.ea, p.eb) != 0) {
        join_back(inst, p.sa, p.sb, p.small);
        p.part = EDT_PART_NONE;
        return 0;
      }
    }
    p.part = EDT_PART_DIVIDE_NAMES;
    if (plan_save() != 0 || part_names() != 0) return -1;
    return step_done();
  }
  if (p.part == EDT_PART_MERGE_SMALL_CUT) {
    if (exists(p.small) && exists(p.small_other) && !exists(p.sa)) {
      p.part = EDT_PART_NONE;
      return 0;
    }
    p.part = EDT_PART_MERGE_CUT;
    if (plan_save() != 0) return -1;
  }
  if (p.part == EDT_PART_MERGE_CUT || p.part == EDT_PART_MERGE_NAMES) {
    if (p.part == EDT_PART_MERGE_CUT && exists(p.cut) && exists(p.other) && !exists(p.ea)) {
      const bool small_joined = sm && !exists(p.small) && !exists(p.small_other) && exists(p.sa);
      if (!small_joined) {
        p.part = EDT_PART_NONE;
        return 0;
      }
      // The small files are joined, the main files were put back: their
      // merge again (when it fails, the small files are divided back).
      if (merge_files(inst, p.cut, p.other, p.ea) != 0) {
        if (format_divide(inst, p.sa, p.part_mark, p.small, p.small_other) != 0)
          printk("edtmgr_settle_edits(): the small files stay joined");
        p.part = EDT_PART_NONE;
        return 0;
      }
    }
    if (exists(p.ea) && (p.part_mode != 0 ? move_to(p.ea, p.cut) : plan_move(p.ea, p.cut)) != 0) return -1;
    if (sm && exists(p.sa) && move_to(p.sa, p.small) != 0) return -1;
    return step_done();
  }
  if (p.part == EDT_PART_JOIN) {
    // The database's joining: its moves finished.
    if (run_list() != 0) return -1;
    return step_done();
  }
  return 0;
}

// The recorded operation of the card in the drive: its part in progress
// settled, then its remaining steps; a divide or a first step that had not
// happened leaves the movie as it was.
// The instance a settling runs the recorded operation with.
void settle_instance(const edt_plan_t& p, EDT_INSTANCE* inst) {
  static path_t list[EDT_LIST_MAX];
  wcopy(list[0], p.path);
  *inst = EDT_INSTANCE{};
  inst->in_use = 1;
  inst->index_id = static_cast<uint8_t>(p.index_id);
  inst->impl = &edt_dcffile_ops;
  inst->list = list;
  inst->list_count = 1;
  inst->stream_id = p.stream_id;
  inst->stream_id2 = p.stream_id2;
  inst->mark_a = p.mark_a;
  inst->mark_b = p.mark_b;
}

// Loads the record of the card in the drive for a settling: true when
// there is one.
bool settle_begin(const char16_t* root) {
  static edt_plan_t p;
  p = edt_plan_t{};
  if (edt_plan_load(root, &p) != 1) return false;
  g_plan = p;
  g_plan_on = true;
  g_settling = true;
  return true;
}
void settle_end() {
  g_plan_on = false;
  g_settling = false;
  g_no_db = false;
}

// Before the database reads the drive: the names of a divide of a movie of
// several segment files (its list) are finished without the database, whose
// scan would take segments left without their main file half-way through
// the list for orphans and move them aside. The scan then reads the names
// as the list left them. A settling that fails here is tried again with the
// database.
void settle_list(const char16_t* root) {
  if (!settle_begin(root)) return;
  const uint32_t part = g_plan.part;
  if (g_plan.list_count > 0 && (part == EDT_PART_DIVIDE_SMALL_CUT || part == EDT_PART_DIVIDE_CUT ||
                                part == EDT_PART_DIVIDE_NAMES || part == EDT_PART_JOIN)) {
    g_no_db = true;
    char nm[EDT_PATH_UNITS];
    text(g_plan.path, nm, sizeof nm);
    printk("edtmgr_settle_edits(): the names of the edit of %s were cut off at step %d", nm,
           static_cast<int>(g_plan.step));
    EDT_INSTANCE inst{};
    settle_instance(g_plan, &inst);
    if (settle_part(&inst) == 0) plan_save();
  }
  settle_end();
}

// The recorded operation of the card in the drive: its part in progress
// settled, then its remaining steps; a divide or a first step that had not
// happened leaves the movie as it was.
void settle_plan(const char16_t* root) {
  if (!settle_begin(root)) return;
  char nm[EDT_PATH_UNITS];
  text(g_plan.path, nm, sizeof nm);
  printk("edtmgr_settle_edits(): the edit of %s was cut off at step %d", nm, static_cast<int>(g_plan.step));
  EDT_INSTANCE inst{};
  settle_instance(g_plan, &inst);
  int r = settle_part(&inst);
  if (r == 0 && g_plan.step > 1 && g_plan.op == EDT_PLAN_CROP) r = crop_steps(&inst);
  if (r == 0 && g_plan.step > 1 && g_plan.op == EDT_PLAN_PARTIAL) r = partial_steps(&inst);
  if (r == 0 || ++g_plan.spare >= 3) {
    if (r != 0) printk("edtmgr_settle_edits(): the edit of %s is given up", nm);
    if (edt_plan_clear(root) != 0) printk("edtmgr_settle_edits(): cannot clear the record of the edit");
  } else {
    printk("edtmgr_settle_edits(): the edit of %s stays for the next mount", nm);
    plan_save();
  }
  settle_end();
}

}  // namespace

void edtmgr_settle_edits(int stage) {
  if (stage == 0) {
    // The cuts inside files: each piece back into its movie, or the cut
    // finished.
    g_files_settled = iso_edit_journal_recover() == 0;
    if (!g_files_settled) printk("edtmgr_settle_edits(): a cut-off edit stays for the next mount");
    const int root = mw_get_root();
    if (g_files_settled && root >= 0) {
      const char16_t drive[3] = {static_cast<char16_t>(u'A' + root), u':', 0};
      settle_list(drive);
    }
    return;
  }
  // The operations' names and steps, once every file is settled.
  const int root = mw_get_root();
  if (!g_files_settled || root < 0) return;
  const char16_t drive[3] = {static_cast<char16_t>(u'A' + root), u':', 0};
  settle_plan(drive);
}

// ---- the implementations ---------------------------------------------------------

int edt_dcffile_func(uint32_t code, EDT_INSTANCE* inst, mw_arg param) {
  if (inst == nullptr) return -1;
  if (inst->list_count > 0 && is_avchd_clip(inst->list[0]) &&
      (code == MW_EDITOR_DIVIDE || code == MW_EDITOR_CROP || code == MW_EDITOR_MERGE ||
       code == MW_EDITOR_PARTIAL_DELETE)) {
    if (code == MW_EDITOR_DIVIDE) return edt_avchdfile_func(code, inst, param);
    printk("edt_dcffile_func(): an AVCHD clip is only divided");
    return -1;
  }
  switch (code) {
    case MW_EDITOR_ADD_MAKER_DATA:
      if (inst->list_count < 1) return -1;
      return edtmgr_edit_process(inst->list[0], EDT_PROC_ADD_MAKER_DATA, mw_arg_of(inst), param);
    case MW_EDITOR_DIVIDE: {
      if (inst->list_count < 1) {
        printk("edt_dcf_divide(): Edit list empty");
        return -1;
      }
      path_t p;
      wcopy(p, inst->list[0]);
      if (ends_with_m4a(p)) return edt_dcf_sound_divide(inst, static_cast<uint32_t>(param) & 0xff);
      return recorded_divide(inst, p, static_cast<uint32_t>(param) & 0xff, 1);
    }
    case MW_EDITOR_CROP: return edt_dcf_crop(inst);
    case MW_EDITOR_MERGE: return edt_dcf_merge(inst);
    case MW_EDITOR_RECOVER: {
      if (inst->list_count < 1) {
        printk("edt_dcffile_func(): No file is in list.");
        return -1;
      }
      const uint32_t kind = ends_with_m4a(inst->list[0]) ? kKindSound : kKindMovie;
      const mw_arg was = switch_get(inst);
      switch_set(inst, 0);
      const int r = kind == kKindSound ? dcf_sound_recover(inst) : dcf_recover(inst);
      switch_set(inst, was);
      if (r == EDT_RECOVER_NOTHING) {
        // Nothing of it can be a movie: the unfinished file goes with its
        // companions (its index was closed), so that it takes no room on
        // the card and is not offered again.
        char nm[EDT_PATH_UNITS];
        text(inst->list[0], nm, sizeof nm);
        printk("edt_dcffile_func(): %s holds no whole picture, removed", nm);
        if (db_delete(inst->list[0]) < 0 && exists(inst->list[0])) ff_remove(inst->list[0]);
      }
      if (r != 0) return r;
      const int root = mw_get_root();
      if (root < 0) {
        printk("edt_dcffile_func(): MW_GET_ACTIVE_SLOT failed");
        return -1;
      }
      if (mw_fsi_sync(root) == -1) {
        printk("edt_dcffile_func(): MW_FSI_SYNC failed");
        return -1;
      }
      const mw_arg w[8] = {kind, mw_arg_of(inst->list[0])};
      const int a = dmf(kDbAdd, kind, w);
      if (a == -1) printk("edt_dcffile_func(): dmf_add_obj failed");
      return a;
    }
    case MW_EDITOR_PARTIAL_DELETE: return edt_dcf_partial_delete(inst);
    case MW_EDITOR_SET_ORIENTATION:
      if (inst->list_count < 1) return -1;
      return edtmgr_edit_process(inst->list[0], EDT_PROC_SET_ORIENTATION, mw_arg_of(inst), param);
    case MW_EDITOR_DIVIDE_TO_TWO_NEW_FILES:
      printk("edt_dcffile_func(): MW_EDITOR_DIVIDE_TO_TWO_NEW_FILES has not been implemented");
      return -1;
    case MW_EDITOR_CROP_TO_NEW_FILE:
      printk("edt_dcffile_func(): MW_EDITOR_CROP_TO_NEW_FILE has not been implemented");
      return -1;
    case MW_EDITOR_MERGE_TO_NEW_FILE:
      printk("edt_dcffile_func(): MW_EDITOR_MERGE_TO_NEW_FILE has not been implemented");
      return -1;
    case MW_EDITOR_PARTIAL_DELETE_TO_NEW_FILE:
      printk("edt_dcffile_func(): MW_EDITOR_PARTIAL_DELETE_TO_NEW_FILE has not been implemented");
      return -1;
    default: printk("edt_dcffile_func(): unknown command %X", static_cast<unsigned>(code)); return -1;
  }
}

int edt_avchdfile_func(uint32_t code, EDT_INSTANCE* inst, mw_arg) {
  if (inst == nullptr || inst->list_count < 1) return -1;
  if (code == MW_EDITOR_DIVIDE) return edtmgr_edit_process(inst->list[0], EDT_PROC_DIVIDE, mw_arg_of(inst), 0);
  if (code == MW_EDITOR_RECOVER) return edtmgr_edit_process(inst->list[0], EDT_PROC_RECOVER, mw_arg_of(inst), 0);
  printk("edt_avchdfile_func(): wrong direction!!!");
  return -1;
}

int edt_tsmark_func(uint32_t code, EDT_INSTANCE* inst, mw_arg) {
  if (inst == nullptr || inst->list_count < 1) return -1;
  if (code == MW_EDITOR_DIVIDE)
    return edtmgr_edit_process_mask(inst->list[0], FMT_CAP_TS_MARK, EDT_PROC_DIVIDE, mw_arg_of(inst), 0);
  printk("edt_tsmark_func(): wrong direction!!!");
  return -1;
}

namespace {
int zero() { return 0; }
}  // namespace

const EDT_IMPL_OPS edt_dcffile_ops = {zero, zero, zero, zero, zero, edt_dcffile_func, zero};
const EDT_IMPL_OPS edt_avchdfile_ops = {zero, zero, zero, zero, zero, edt_avchdfile_func, zero};
const EDT_IMPL_OPS edt_tsmark_ops = {zero, zero, zero, zero, zero, edt_tsmark_func, zero};
