// The AVI editing format (format module `AVIEDIT`): answers the editing
// capability for AVI movies and runs the editor manager's sub-commands on
// them: the recovery of a recording cut off by a power loss or a pulled
// card (the AVI muxer's recovery, with the editor instance's stream
// implementation), the divide of a movie at a key frame, its crop to the
// frames between two key frames, the deletion of the frames between two key
// frames and the merge of two movies; the other sub-commands are refused
// (-1). Editor task.
//
// The divide moves no media byte: the movie is split at the key frame's
// chunk and at its first media chunk (the file API's cluster divide), each
// piece gets whole clusters in front for a new head, written as the
// muxer's close writes it from the piece's index entries (kept in an index
// file of the editor instance's index implementation). It is safe against
// failure and against a power cut in the ISO editor's way: the intent
// record is saved before the first split, committed once both heads are
// written and read back; until then a failure joins the pieces back and the
// source is what it was, and a cut is settled at the next mount (the
// sources as they were, or the whole divide).
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"

struct iso_edit_facts_t;

const FMT_DESC* fmt_aviedit_desc();

// The stream and index implementations of the edit in progress (set by
// the process operation from the instance; tests set them directly).
struct aviedit_state_t {
  const STREAM_DESC* s;
  const MW_INDEX_OPS* idx;
};
extern aviedit_state_t aviedit_state;

// Divides the movie at the key frame at or before mark_a (90 kHz) into
// first and second; the source is removed. 0, -1 (after its message; the
// source as it was), -3 when the first piece would hold no frame.
int avi_divide(uint32_t mark_a, const char16_t* source, const char16_t* first, const char16_t* second);

// Crops the movie to the frames from the key frame at or before mark_a
// up to the key frame at or before mark_b (90 kHz) into output; the source
// is removed. 0, -1 (the source as it was), -3 when both marks give the
// same key frame.
int avi_crop(uint32_t mark_a, uint32_t mark_b, const char16_t* source, const char16_t* output);

// Merges second behind first into output: the first movie's sound is
// brought up to the end of its pictures with silent chunks, a JUNK chunk
// covers the junction; both movies are removed. 0, -1 (both as they were;
// also for movies of other picture sizes, rates or sounds), -7 when the
// index file cannot hold the merged indexes.
int avi_merge(const char16_t* first, const char16_t* second, const char16_t* output);

// Deletes the frames from the key frame at or before mark_a up to the key
// frame at or before mark_b (90 kHz) into output, a JUNK chunk over the
// junction; the source is removed. 0, -1 (the source as it was; also when
// the span would begin with the first frame), -3 when both marks give the
// same key frame.
int avi_partial_delete(uint32_t mark_a, uint32_t mark_b, const char16_t* source, const char16_t* output);

// What the DCF file editor needs to know of an AVI movie (the ISO editor's
// record of facts): frame count and rate, the frame numbers of its second
// and last key frames, its audio. 0 / -1.
int avi_edit_movie_facts(const STREAM_DESC* s, const char16_t* path, iso_edit_facts_t* f);
