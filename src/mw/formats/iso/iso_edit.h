// The ISO editor: the editing format of MP4, MOV and 3GP movies. It cuts a
// movie at IDR frames (divide, crop, partial delete) without copying the
// sample data: the pieces are split off and joined with the file API's
// cluster operations, clusters are inserted in front of each piece for its
// new head, the piece's sample tables are written to an index file and the
// muxer's box writers write the head from it.
//
// An MS-MP4 movie (the MSNV brand) is cut into MS-MP4 pieces: the source's
// ftyp and PROF boxes, then the MS-MP4 muxer's moov with the piece's own
// chunk table and sync samples (a piece or a merge need not keep the
// recording's GOP structure).
//
// Every operation is made safe against failure: the new heads are written
// and read back before the source is consumed, and a failure before that
// joins the pieces back into the source (the inserted clusters removed),
// so the source movie is what it was. A divide and a merge are also safe
// against a power cut: their intent record (iso_edit_journal_recover) and
// the file API's own cluster-edit record leave, after the next start-up,
// the sources as they were or the whole edit. Task context (the editor task): one
// operation at a time; the work records are static. 0, -1 (after its
// message), or -3 for marks that leave nothing to cut.
#pragma once

#include <cstdint>

#include "src/mwcore/mw_types.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/iso/iso_demux.h"

// Container kinds of an output path (the head writers they select).
enum : int {
  ISO_EDIT_MSMP4 = 1,
  ISO_EDIT_MOV = 2,
  ISO_EDIT_MP4 = 3,
  ISO_EDIT_3GP = 4,
  ISO_EDIT_M4A = 5,  // a sound file: one AAC track, no video
};

// The ISO editor's state: the stream implementation and the index
// implementation its sub-command uses (set by the process operation from
// the instance; tests set them directly).
struct iso_edit_state_t {
  const STREAM_DESC* s;
  const MW_INDEX_OPS* idx;
  uint8_t index_id;
  const MW_FRAME_OPS* frames;  // the thumbnail request's frame source
};
extern iso_edit_state_t iso_edit_state;

// A parsed source movie: its record, the demuxer's context and where its
// samples begin.
struct iso_edit_src_t {
  const char16_t* path;
  fmt_movie_t m;
  isodemux_ctx_t c;
  uint32_t first_pos;  // the first sample of any track
  uint32_t size;       // file size
  // The copy of the moov box of a file whose tables follow its samples,
  // and the source position of the copy's first byte.
  char16_t tab_path[EDT_PATH_UNITS];
  uint32_t tab_base;
  // An MS-MP4 movie: its ftyp and PROF boxes (176 bytes with sound, 132
  // without), which its pieces carry unchanged.
  uint8_t ms_head[176];
};

// A cut at an IDR frame: the number of video frames before it (the IDR's
// index), its file position and the number of audio samples and of each
// extra track's samples stored before it.
struct iso_edit_cut_t {
  uint32_t vno;
  uint32_t pos;
  uint32_t ano;
  uint32_t mno[FMT_MOVIE_MISC_MAX];
};

// Kind of a path from its extension (MP4 3, MOV 2, 3GP 4, M4A 5; MS-MP4 1
// for an MP4 path whose source is MS-MP4); -1 for none or another.
int iso_edit_get_file_type(const char16_t* path, int msmp4);

// Opens and parses the source: a movie, or with `sound` also a file of
// sound alone (m.video_present then 0). 0 / -1.
int iso_edit_src_open(iso_edit_src_t* src, const char16_t* path, bool sound = false);
// Before its samples are cut away: a source whose moov box lies behind the
// samples gets a copy of the box, from which its tables are then read
// (iso_edit_src_release removes it). 0 / -1.
int iso_edit_src_keep_tables(iso_edit_src_t* src);
int iso_edit_src_release(iso_edit_src_t* src);  // 0 / -1 (the copy could not be removed)

// The IDR frame at or before `time` (90 kHz) and the samples before it;
// returns its file position, or -1. In a file of sound alone: the audio
// frame at `time` (time / a, a = 90000 x samples per frame / rate), vno 0.
int iso_edit_get_target_pos(iso_edit_src_t* src, uint64_t time, iso_edit_cut_t* cut);

// What the DCF file editor needs to know of a movie: frame count and
// rate, the frame numbers (0-based) of its second and last sync samples
// (the first IDR frame after frame 0: 0 when there is none), its audio and
// the parameters two movies must share to be joined.
struct iso_edit_facts_t {
  uint32_t vcount, first_idr, last_idr;
  uint32_t clock, frame_tick;
  uint32_t acount, audio_type, audio_rate, audio_channels, audio_spf;
  uint32_t width, height, M, N, mode, sps_len;
  uint8_t sps[ISODEMUX_PSET_MAX];
  uint32_t size;
};
// Parses the movie (or a file of sound alone: vcount 0) through the stream
// implementation s. 0 / -1.
int iso_edit_movie_facts(const STREAM_DESC* s, const char16_t* path, iso_edit_facts_t* f);

// A divide of a sound file (M4A) cuts at the audio frame of mark A; -3
// when that is frame 0.
int iso_divide(uint32_t mark_a, const char16_t* source, const char16_t* first, const char16_t* second);
int iso_crop(uint32_t mark_a, uint32_t mark_b, const char16_t* source, const char16_t* output);
int iso_partial_delete(uint32_t mark_a, uint32_t mark_b, const char16_t* source, const char16_t* output);

// Joins the second movie to the first into the output (silent audio
// frames after the first movie's audio up to its video). 0, -1, or -7 when
// the output's index file cannot get its space (nothing changed).
int iso_merge(const char16_t* first, const char16_t* second, const char16_t* output);
// Writes the maker-data string into the maker-note box of entry 0 (the
// box's size at most; nothing else of the file changes). 0 / -1.
int edtmgr_iso_add_maker_data(EDT_INSTANCE* inst, const char* maker);
// Replaces the thumbnail in the movie's thumbnail box by the file's bytes
// (the box's reserve less 20 at most). 0 / -1.
int edtmgr_iso_update_thm_in_file(const char16_t* movie, const char16_t* thm);

// Replaces the thumbnail by the second waiting frame (a JPEG) of the
// recording's video IAV object. 0 / -1.
int edtmgr_iso_update_thumbnail(const char16_t* movie, uint32_t video_obj, uint32_t frame = 2);

// The records of the edits in progress, kept where a power cut does not
// reach them (by default object 31 of NVD store 1; none without an internal
// NAND): save writes the records' bytes, load reads them back (1 with
// records, 0 none; n must be the size saved), clear removes them; negative
// on failure. size tells the bytes saved (0 none), for records whose size
// varies (nullptr where they have one size).
struct iso_edit_journal_ops {
  int (*save)(const uint8_t* rec, uint32_t n);
  int (*load)(uint8_t* rec, uint32_t n);
  int (*clear)();
  int (*size)();
};
// nullptr: the NVD store again.
void iso_edit_set_journal(const iso_edit_journal_ops* ops);
// Settles the edits a power cut or a pulled card left unfinished on the
// cards now mounted (the records of cards that are out are kept for them):
// an edit whose new heads were not yet written and read back is undone (the
// sources as they were), a later one finished. Run at each mount of the
// root drive and before each edit. 0 (also when there is none) / -1 (a
// record of a mounted card could not be settled and stays for the next
// try; no new edit may begin until it is settled or given up).
int iso_edit_journal_recover();

// The format descriptor (editing capability 4) and its operations.
int fmt_isoedit_func(FMT_CONTEXT* h, uint32_t code, mw_arg param);
int fmt_isoedit_process(FMT_CONTEXT* h, uint32_t sub, mw_arg param, mw_arg extra);
const FMT_DESC* fmt_isoedit_desc();
