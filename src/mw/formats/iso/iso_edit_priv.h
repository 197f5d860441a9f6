// The ISO editor's own steps (private to src/mw/formats/iso): the output
// pieces, their front clusters, index files and heads, and the table copies
// of its sources (the steps every editor shares are in iso_edit_steps.h).
#pragma once

#include <cstdint>

#include "src/mw/formats/iso/iso_edit.h"
#include "src/mw/formats/iso/iso_edit_steps.h"
#include "src/mw/formats/iso/isomux.h"

// Samples of one source that go into an output: video [v0, v0 + vn),
// audio [a0, a0 + an), extra track i [m0[i], m0[i] + mn[i]); their output
// position = source position + delta.
struct iso_edit_range_t {
  const iso_edit_src_t* src;
  uint32_t v0, vn, a0, an;
  int64_t delta;
  uint32_t m0[FMT_MOVIE_MISC_MAX], mn[FMT_MOVIE_MISC_MAX];
};

// One output piece.
struct iso_edit_out_t {
  const char16_t* path;
  int kind;  // ISO_EDIT_MP4 ...
  fmt_movie_t m;
  ctx_fmt_isomux_t c;
  iso_vtrak_box_t vtab[ISOMUX_VTRAK_BOXES];
  iso_edit_range_t r[2];
  uint32_t nr;
  uint32_t head;       // head estimate H (ftyp + moov)
  uint32_t inserted;   // clusters inserted at the front
  uint32_t first_out;  // output position of the first sample of range 0
  uint32_t size;       // file size after the surgery
  // Silent audio frames after range 0's audio (a merge): count, size and
  // the output position of the first (the others follow it).
  uint32_t silent_n, silent_size, silent_pos;
  // Repeats of range 0's last sample of each extra track (a merge), the
  // sample's size and the output position of the first repeat.
  uint32_t fill_n[FMT_MOVIE_MISC_MAX], fill_size[FMT_MOVIE_MISC_MAX], fill_pos[FMT_MOVIE_MISC_MAX];
};

// The output record from the source's (counts, kind, head estimate).
// 0 / -1 (a kind the editor cannot write).
int iso_edit_out_setup(iso_edit_out_t* o, const iso_edit_src_t* src, const char16_t* path);

// Splits the piece off at source position x (ff_divide) and inserts the
// front clusters for the head whose first sample sits at `sample` (a
// source position at or after x); o->first_out and the range delta set.
// -1 after the texts (who: "divide_prepare_fout" ...); nothing changed on
// the medium when the divide failed; *divided tells whether it happened.
int iso_edit_split(iso_edit_out_t* o, const char16_t* source, uint32_t x, uint32_t sample, const char* who,
                   bool* divided);
// The front clusters of a piece whose first sample lies r bytes into its
// first cluster. 0 / -1.
int iso_edit_front(iso_edit_out_t* o, uint32_t r, const char* who);

// The index-file layout of the output (regions of whole 2 KiB, each at
// least one): its total size.
uint32_t iso_edit_index_bytes(iso_edit_out_t* o);

// The MS-MP4 tables of the output's ranges (chunk offsets and tables,
// sizes, composition runs, sync samples): counted into its context (ops
// nullptr), or written to the index regions laid out by
// iso_edit_index_bytes. 0 / -1.
int iso_edit_ms_tables(iso_edit_out_t* o, const MW_INDEX_OPS* ops, INDEX_CONTEXT* ictx);

// Index file and head of the output, then the output read back and
// checked (sample counts), the thumbnail and sdtp bytes copied. 0 / -1.
int iso_edit_close(iso_edit_out_t* o, const char* who);

// The file position and size of the last sample of the source's extra
// track t. 0 / -1.
int iso_edit_misc_last(const iso_edit_src_t* src, uint32_t t, uint32_t* pos, uint32_t* size);

// The size word of the mdat header at x of a movie whose piece from x on
// takes the header over (a merge's output, a partial delete's): when x
// begins a cluster the piece's new header is written into the movie's own
// cluster, so joining the piece back puts the word back (mdat_put). The
// read gives 0 when the file cannot be read; mdat_put does nothing unless
// x begins a cluster and the box there is an mdat. 0 / -1.
uint32_t iso_edit_mdat_word(const char16_t* path, uint32_t x);
int iso_edit_mdat_put(const char16_t* path, uint32_t x, uint32_t word, uint32_t K);

// ---- the intent record of an edit (iso_edit_journal.cpp; the steps every
// editor shares are in iso_edit_steps.h) ----
// A table copy is about to be made (before the edit's own record): a record
// naming it and the copies made before it for the same edit is saved, so a
// cut while it is written leaves nothing behind. 0 / -1.
int iso_edit_tables_begin(const char16_t* copy);
// The end of an edit: the sources' table copies removed, then the record
// cleared. A copy that cannot be removed keeps the record, whose recovery
// removes it (so no cut leaves a copy behind).
void iso_edit_end(iso_edit_src_t* a, iso_edit_src_t* b = nullptr);
