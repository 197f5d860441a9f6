// The ISO editor's cuts: divide at an IDR frame, crop to the span between
// two marks, delete the span between them. The source is consumed only
// after the new heads are written and read back; until then a failure
// joins the pieces back and the source is what it was.
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mw/formats/iso/iso_edit_priv.h"
#include "src/mw/formats/iso/iso_util.h"

namespace {

// The work records of one operation (one runs at a time).
iso_edit_src_t g_src;
iso_edit_out_t g_out1, g_out2;

void text(const char16_t* p, char* out, uint32_t n) { iso_name_text(p, out, n); }

// The source's samples between two cuts (every track's) go into the output.
void range(iso_edit_out_t* o, const iso_edit_cut_t& from, const iso_edit_cut_t& to) {
  iso_edit_range_t& r = o->r[o->nr++];
  r = iso_edit_range_t{&g_src, from.vno, to.vno - from.vno, from.ano, to.ano - from.ano, 0, {}, {}};
  for (uint32_t i = 0; i < FMT_MOVIE_MISC_MAX; ++i) {
    r.m0[i] = from.mno[i];
    r.mn[i] = to.mno[i] - from.mno[i];
  }
}

// The cut behind the source's last samples.
iso_edit_cut_t end_of(const iso_edit_src_t& src) {
  iso_edit_cut_t c{};
  c.vno = src.m.vcount;
  c.ano = src.m.acount;
  for (uint32_t i = 0; i < src.m.misc_count && i < FMT_MOVIE_MISC_MAX; ++i) c.mno[i] = src.m.misc[i].count;
  return c;
}

void out_reset(iso_edit_out_t* o) { *o = iso_edit_out_t{}; }

// Removes the source's table copy when the operation ends.
struct tables_guard {
  iso_edit_src_t* src;
  ~tables_guard() { iso_edit_src_release(src); }
};

// Removes what is left of a consumed file. 0 / -1 with the text.
int remove_garbage(const char16_t* path, const char* fmt) {
  if (ff_remove(path) == 0) return 0;
  char name[EDT_PATH_UNITS];
  text(path, name, sizeof name);
  printk(fmt, name);
  return -1;
}

}  // namespace

int iso_divide(uint32_t mark_a, const char16_t* source, const char16_t* first, const char16_t* second) {
  char ns[EDT_PATH_UNITS], n1[EDT_PATH_UNITS], n2[EDT_PATH_UNITS];
  text(source, ns, sizeof ns);
  text(first, n1, sizeof n1);
  text(second, n2, sizeof n2);
  printk("iso_divide: %d %s %s %s", static_cast<int>(mark_a), ns, n1, n2);
  iso_edit_cut_t cut{};
  const tables_guard keep{&g_src};
  // A sound file (M4A) is cut at an audio frame.
  if (iso_edit_src_open(&g_src, source, iso_edit_get_file_type(source, 0) == ISO_EDIT_M4A) != 0 ||
      iso_edit_src_keep_tables(&g_src) != 0 || iso_edit_get_target_pos(&g_src, mark_a, &cut) < 0) {
    printk("ISO_EDIT divide(): get target pos fail");
    return -1;
  }
  const fmt_movie_t& m = g_src.m;
  if (m.video_present ? cut.vno == 0 : cut.ano == 0) return -3;  // nothing before the cut
  out_reset(&g_out1);
  out_reset(&g_out2);
  range(&g_out1, iso_edit_cut_t{}, cut);
  range(&g_out2, cut, end_of(g_src));
  if (iso_edit_out_setup(&g_out1, &g_src, first) != 0 || iso_edit_out_setup(&g_out2, &g_src, second) != 0) {
    printk("ISO_EDIT divide(): prepare fout %s fail", n1);
    return -1;
  }
  // The intent record first (leftover outputs removed before it, so that
  // a recovery takes only this edit's pieces for pieces).
  const uint32_t K = iso_edit_cluster();
  static const char* const kLeft = "ISO_EDIT divide_prepare_fout(): the temp file(*.edt) exists. deleteeeeeee!!!";
  if (K == 0 || iso_edit_remove_leftover(first, kLeft, kLeft) != 0 ||
      iso_edit_remove_leftover(second, kLeft, kLeft) != 0) {
    printk("ISO_EDIT divide(): prepare fout %s fail", n1);
    return -1;
  }
  iso_edit_intent_t intent{ISO_EDIT_OP_DIVIDE, 0, K, {}, {source, first, second, g_src.tab_path}};
  intent.w[0] = cut.pos;
  intent.w[1] = g_src.first_pos;
  intent.w[2] = cut.pos - g_src.first_pos / K * K;
  intent.w[3] = g_src.size - cut.pos / K * K;
  if (iso_edit_intent_begin(intent) != 0) return -1;
  // The second piece first (the source keeps everything before the cut),
  // then the first (the source keeps only its old head).
  bool d2 = false, d1 = false;
  int r = iso_edit_split(&g_out2, source, cut.pos, cut.pos, "divide_prepare_fout", &d2);
  if (r != 0) printk("ISO_EDIT divide(): prepare fout %s fail", n2);
  if (r == 0) {
    r = iso_edit_split(&g_out1, source, g_src.first_pos, g_src.first_pos, "divide_prepare_fout", &d1);
    if (r != 0) printk("ISO_EDIT divide(): prepare fout %s fail", n1);
  }
  if (r == 0 && iso_edit_close(&g_out1, "divide_close") != 0) {
    printk("ISO_EDIT divide(): divide close %s fail", n1);
    r = -1;
  }
  if (r == 0 && iso_edit_close(&g_out2, "divide_close") != 0) {
    printk("ISO_EDIT divide(): divide close %s fail", n2);
    r = -1;
  }
  // Both pieces whole: the source goes (from the commit on a recovery
  // finishes the edit); else nothing is consumed yet and the pieces go back
  // into the source.
  return iso_edit_intent_finish(intent, r, "ISO_EDIT divide(): cannot remove garbage file %s",
                                "ISO_EDIT divide(): cannot join %s back");
}

int iso_crop(uint32_t mark_a, uint32_t mark_b, const char16_t* source, const char16_t* output) {
  char ns[EDT_PATH_UNITS], no[EDT_PATH_UNITS];
  text(source, ns, sizeof ns);
  text(output, no, sizeof no);
  printk("iso_crop: %d %d %s %s", static_cast<int>(mark_a), static_cast<int>(mark_b), ns, no);
  iso_edit_cut_t ca{}, cb{};
  const tables_guard keep{&g_src};
  if (iso_edit_src_open(&g_src, source) != 0 || iso_edit_src_keep_tables(&g_src) != 0 ||
      iso_edit_get_target_pos(&g_src, mark_a, &ca) < 0 || iso_edit_get_target_pos(&g_src, mark_b, &cb) < 0) {
    printk("ISO_EDIT crop(): get target pos fail");
    return -1;
  }
  if (ca.vno >= cb.vno) {
    printk("ISO_EDIT crop(): vno_a = vno_b = %d", static_cast<int>(ca.vno));
    return -3;
  }
  out_reset(&g_out1);
  range(&g_out1, ca, cb);
  char16_t u[EDT_PATH_UNITS];
  if (iso_edit_out_setup(&g_out1, &g_src, output) != 0 || iso_edit_garbage_name(output, u'U', u) != 0 ||
      iso_edit_remove_leftover(u, "%s exist!", "ISO_EDIT crop_prepare_fout(): cannot remove exist file %s") != 0) {
    printk("ISO_EDIT crop(): crop prepare fout fail");
    return -1;
  }
  static const char* const kLeft = "ISO_EDIT crop_prepare_fout(): the temp file(*.edt) exists. deleteeeeeee!!!";
  const uint32_t K = iso_edit_cluster();
  if (K == 0 || iso_edit_remove_leftover(output, kLeft, kLeft) != 0) {
    printk("ISO_EDIT crop(): crop prepare fout fail");
    return -1;
  }
  iso_edit_intent_t intent{ISO_EDIT_OP_CROP, 0, K, {}, {source, output, u, g_src.tab_path}};
  intent.w[0] = ca.pos;
  intent.w[1] = cb.pos - ca.pos / K * K;
  intent.w[2] = cb.pos;
  intent.w[3] = g_src.size - cb.pos / K * K;
  if (iso_edit_intent_begin(intent) != 0) return -1;
  // The tail after B is split off (and kept until the end), then the span.
  bool d1 = false;
  int r = 0;
  if (ff_divide(source, u, cb.pos) != 0) {
    printk("ISO_EDIT crop_prepare_fout(): pf_divide %s fail(%d)", ns, static_cast<int>(pf_errnum()));
    r = -1;
  }
  if (r == 0) r = iso_edit_split(&g_out1, source, ca.pos, ca.pos, "crop_prepare_fout", &d1);
  if (r != 0) printk("ISO_EDIT crop(): crop prepare fout fail");
  if (r == 0 && iso_edit_close(&g_out1, "divide_close") != 0) {
    printk("ISO_EDIT crop(): divide close fail");
    r = -1;
  }
  // The output whole: the source and the tail go; else both go back.
  return iso_edit_intent_finish(intent, r, "ISO_EDIT crop_prepare_fout(): cannot remove garbage file %s",
                                "ISO_EDIT crop(): cannot join %s back");
}

int iso_partial_delete(uint32_t mark_a, uint32_t mark_b, const char16_t* source, const char16_t* output) {
  static const char* const kWho = "partial_del_prepare_fout";
  char ns[EDT_PATH_UNITS], no[EDT_PATH_UNITS];
  text(source, ns, sizeof ns);
  text(output, no, sizeof no);
  printk("iso_partial_delete: %d %d %s %s", static_cast<int>(mark_a), static_cast<int>(mark_b), ns, no);
  iso_edit_cut_t ca{}, cb{};
  const tables_guard keep{&g_src};
  if (iso_edit_src_open(&g_src, source) != 0 || iso_edit_src_keep_tables(&g_src) != 0 ||
      iso_edit_get_target_pos(&g_src, mark_a, &ca) < 0 || iso_edit_get_target_pos(&g_src, mark_b, &cb) < 0) {
    printk("ISO_EDIT partial_del(): get target pos fail");
    return -1;
  }
  if (ca.vno >= cb.vno) {
    printk("ISO_EDIT partial_del(): vno_a = vno_b = %d", static_cast<int>(ca.vno));
    return -3;
  }
  const uint32_t K = iso_edit_cluster();
  out_reset(&g_out1);
  range(&g_out1, iso_edit_cut_t{}, ca);
  range(&g_out1, cb, end_of(g_src));
  char16_t u[EDT_PATH_UNITS], v[EDT_PATH_UNITS];
  const char* exist = "ISO_EDIT partial_del_prepare_fout(): cannot remove exist file %s";
  if (K == 0 || iso_edit_out_setup(&g_out1, &g_src, output) != 0 || iso_edit_garbage_name(source, u'U', u) != 0 ||
      iso_edit_garbage_name(source, u'V', v) != 0 || iso_edit_remove_leftover(u, "%s exist!", exist) != 0 ||
      iso_edit_remove_leftover(v, "%s exist!", exist) != 0 ||
      iso_edit_remove_leftover(
          output, "ISO_EDIT partial_del_prepare_fout(): the temp file(*.edt) exists. deleteeeeeee!!!", exist) != 0) {
    printk("ISO_EDIT partial_del(): partial_del_prepare_fout fail");
    return -1;
  }
  // U takes the tail after B, V the span A..B, the output the old mdat
  // header and the samples before A; the tail is appended to the output.
  const uint32_t x = g_src.first_pos - 8;
  bool du = false, dv = false, dout = false, joined = false;
  uint32_t L = 0;
  int r = 0;
  iso_edit_intent_t intent{ISO_EDIT_OP_PARTIAL_DELETE, 0, K, {}, {source, output, u, v, g_src.tab_path}};
  intent.w[0] = ca.pos;
  intent.w[1] = cb.pos;
  intent.w[2] = x;
  intent.w[3] = g_src.size - cb.pos / K * K;
  intent.w[4] = cb.pos - ca.pos / K * K;
  intent.w[5] = ca.pos - x / K * K;
  intent.w[6] = (intent.w[5] + K - 1) / K;
  intent.w[7] = iso_edit_mdat_word(source, x);
  if (iso_edit_intent_begin(intent) != 0) return -1;
  auto divide = [&](const char16_t* to, uint32_t at, bool* done) {
    if (r != 0) return;
    if (ff_divide(source, to, at) != 0) {
      printk("ISO_EDIT partial_del_prepare_fout(): pf_divide %s fail(%d)", ns, static_cast<int>(pf_errnum()));
      r = -1;
      return;
    }
    *done = true;
  };
  divide(u, cb.pos, &du);
  divide(v, ca.pos, &dv);
  divide(output, x, &dout);
  if (r == 0) {
    L = (iso_edit_file_size(output) + K - 1) / K;
    if (ff_combine(output, u) != 0) {
      printk("ISO_EDIT partial_del_prepare_fout(): pf_combine %s and %s fail(%d)", no, ns,
             static_cast<int>(pf_errnum()));
      r = -1;
    } else {
      joined = true;
      du = false;
    }
  }
  if (r == 0) r = iso_edit_front(&g_out1, g_src.first_pos - x / K * K, kWho);
  if (r == 0) {
    g_out1.r[0].delta = int64_t(g_out1.inserted) * K - int64_t(x / K * K);
    g_out1.r[1].delta = int64_t(g_out1.inserted + L) * K - int64_t(cb.pos / K * K);
  }
  if (r != 0) printk("ISO_EDIT partial_del(): partial_del_prepare_fout fail");
  if (r == 0 && iso_edit_close(&g_out1, "partial_del_close") != 0) {
    printk("ISO_EDIT partial_del(): partial_del_close fail");
    r = -1;
  }
  // The output is whole: from here on a recovery finishes the edit.
  if (r == 0 && iso_edit_intent_commit(intent) != 0) r = -1;
  if (r == 0) {
    if (remove_garbage(source, "ISO_EDIT partial_del(): cannot remove garbage file %s") != 0 ||
        remove_garbage(v, "ISO_EDIT partial_del_prepare_fout(): cannot remove garbage file %s") != 0)
      return -1;
    iso_edit_end(&g_src);
    return 0;
  }
  // Back as it was: the front clusters off, the tail split off again at
  // its cluster boundary, the three pieces joined into the source.
  bool ok = true;
  if (g_out1.inserted && ff_cdelete(output, 0, g_out1.inserted) != static_cast<int>(g_out1.inserted)) ok = false;
  if (ok && joined) {
    if (ff_divide(output, u, uint64_t(L) * K) != 0)
      ok = false;
    else
      du = true;
  }
  if (ok && dout && (iso_edit_rejoin(source, output, x, 0) != 0 || iso_edit_mdat_put(source, x, intent.w[7], K) != 0))
    ok = false;
  if (ok && dv && iso_edit_rejoin(source, v, ca.pos, 0) != 0) ok = false;
  if (ok && du && iso_edit_rejoin(source, u, cb.pos, 0) != 0) ok = false;
  if (!ok) printk("ISO_EDIT partial_del(): cannot join %s back", ns);
  if (ok) iso_edit_end(&g_src);  // else the record stays: the next recovery joins them
  return -1;
}
