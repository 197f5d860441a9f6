// The cut steps every movie editor shares (the ISO editor's and the AVI
// editor's): temporary names, leftovers, the joining back of a piece split
// off a source, and the intent record that makes an edit safe against a
// power cut (iso_edit_journal.cpp).
//
// An edit saves its intent record (phase 0) before its first cut, does its
// cuts and writes its new heads, then ends with iso_edit_intent_finish: on
// success the record is committed (phase 1) and the sources' leftovers are
// removed, on a failure the pieces go back into their sources. Both are the
// steps the recovery after a power cut runs from the record, so an edit that
// fails and an edit cut off end the same way. Editor task.
#pragma once

#include <cstdint>

#include "src/mw/formats/fmt_edit.h"

// The name with its extension replaced by "edt" and the first letter of
// the file name by `letter`. 0 / -1 (no extension, too long).
int iso_edit_garbage_name(const char16_t* path, char16_t letter, char16_t* out);
// Whether a file exists.
bool iso_edit_exists(const char16_t* path);
// Removes a leftover file with the caller's text. 0 / -1.
int iso_edit_remove_leftover(const char16_t* path, const char* warn, const char* fail);
// Cluster size of the root drive (0 when none).
uint32_t iso_edit_cluster();
// Size of a file (0 when it cannot be read).
uint32_t iso_edit_file_size(const char16_t* path);

// Which of the two copies of a split cluster stays when a piece split off
// at x goes back (the file API's divide leaves the cluster holding x to the
// piece and a copy of it to the source): ISO_EDIT_TWIN_AUTO the source's
// copy when the piece fills its first cluster (its head may have been
// written over bytes of the source there), else the piece's;
// ISO_EDIT_TWIN_PIECE always the piece's (the source's side was written
// over: a JUNK header at the junction of an output ending at x);
// ISO_EDIT_TWIN_SOURCE always the source's (the piece's was written over).
enum : uint32_t { ISO_EDIT_TWIN_AUTO = 0, ISO_EDIT_TWIN_PIECE = 1, ISO_EDIT_TWIN_SOURCE = 2 };

// Joins a piece split off at source position x back into dst: its front
// clusters removed, its clusters appended, one of the two clusters holding
// the split position dropped (iso_edit_split_twin). 0 / -1.
int iso_edit_rejoin(const char16_t* dst, const char16_t* piece, uint32_t x, uint32_t inserted,
                    uint32_t twin = ISO_EDIT_TWIN_AUTO);
// After a piece of z bytes split off at x (not on a cluster boundary) was
// joined back: the chain position of the cluster to drop.
uint32_t iso_edit_split_twin(uint32_t x, uint32_t z, uint32_t K, uint32_t twin = ISO_EDIT_TWIN_AUTO);

// ---- the intent record of an edit ----
enum : uint32_t {
  ISO_EDIT_OP_DIVIDE = 1,
  ISO_EDIT_OP_MERGE = 2,
  ISO_EDIT_OP_CROP = 3,
  ISO_EDIT_OP_PARTIAL_DELETE = 4,
  ISO_EDIT_OP_TABLES = 5,        // table copies being made before the edit's own record
  ISO_EDIT_OP_AVCHD_DIVIDE = 6,  // an AVCHD clip and its clip information divided (src/mw/formats/ts)
  ISO_EDIT_OP_AVCHD_RENAME = 7,  // a divided AVCHD movie's later segments renamed (src/mw/formats/ts)
  ISO_EDIT_OP_KIND = 0xffu,
  // With ISO_EDIT_OP_PARTIAL_DELETE: the output's junction is covered by a
  // JUNK chunk whose header lies over the bytes at A (and maybe the first
  // bytes of the tail's first cluster): the span keeps its copy of the
  // cluster split at A, the source its copy of the one split at B. Word 7
  // (the mdat size word) is not used.
  ISO_EDIT_OP_JUNK_JUNCTION = 0x100u,
};
enum : uint32_t {
  ISO_EDIT_JOURNAL_PATHS = 8,
  ISO_EDIT_JOURNAL_BYTES = 56 + ISO_EDIT_JOURNAL_PATHS * 2 * EDT_PATH_UNITS,
  ISO_EDIT_JOURNAL_SLOTS = 4,  // cards whose edits can be in progress or cut off at once
  ISO_EDIT_JOURNAL_TRIES = 3,  // recoveries of a cut-off edit before it is given up
};
// The record's operation, phase (0 cutting, 1 the new heads written and
// read back), the cluster size, the operation's words and paths (those of
// each operation are told in iso_edit_journal.cpp; path 0 is the source).
struct iso_edit_intent_t {
  uint32_t op, phase, K;
  uint32_t w[8];
  const char16_t* path[ISO_EDIT_JOURNAL_PATHS];  // nullptr: none
};
// Saves the record (phase 0) before the first cut, in the slot of the
// source's card (told by its volume's serial number). 0 / -1 (the edit must
// not begin: no serial number, no free slot, the store failed).
int iso_edit_intent_begin(const iso_edit_intent_t& in);
// The new heads are written and checked: phase 1. 0 / -1.
int iso_edit_intent_commit(iso_edit_intent_t& in);
// The edit is done, or undone by the editor itself.
void iso_edit_intent_end();
// The end of an edit begun with iso_edit_intent_begin. r == 0 (its outputs
// are whole and read back): the record is committed and the sources'
// leftovers are removed; 0, or -1 after `garbage` (a printk text taking the
// source's name) when a leftover stays (the record stays too and the next
// recovery removes it). r != 0, or the commit failed: the pieces go back
// into the sources, the record is cleared; -1, after `join` (a text taking
// the source's name) when they could not (the record stays: the next
// recovery joins them).
int iso_edit_intent_finish(iso_edit_intent_t& in, int r, const char* garbage, const char* join);

// The recovery of an operation of another editor (ISO_EDIT_OP_AVCHD_DIVIDE
// on): called with the record (its paths "" where none) after a cut and at
// the end of the edit; 0 when the files are settled. Set at start-up.
using iso_edit_op_recover = int (*)(const iso_edit_intent_t& in);
void iso_edit_set_recover(uint32_t op, iso_edit_op_recover fn);
