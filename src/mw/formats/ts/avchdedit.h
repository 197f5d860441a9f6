// The AVCHD editing formats: the AVCHD file edit module (format module
// `AVCHDEDIT`: the divide of an AVCHD movie at an entry point and the
// recovery of a clip whose close did not complete) and the TS mark edit
// module (`TSMARKEDIT`: a virtual divide, a playlist mark at the entry
// point nearest to a time). Both run the editor manager's sub-commands
// with the editor instance as the request. Editor task. A crop, a partial
// delete or a merge of an AVCHD clip is refused (-1, nothing touched).
//
// The divide moves no media byte: the clip is split at its entry point's
// packet with the file API's cluster divide, the second part gets whole
// clusters in front for a new stream head (PAT, PMT, SIT, PCR and null
// packets up to the entry point), both parts are padded to whole 32-packet
// units and get a clip information file of their own. It is safe against
// failure and a power cut under the editors' intent record: until both
// parts and their clip information are written and read back, a failure
// joins the clip back and a cut is settled at the next mount the same way.
#pragma once

#include <cstdint>

#include "src/mw/formats/fmt_edit.h"
#include "src/mwcore/mw_types.h"

struct fmt_movie_t;
struct tsmux_ctx;

enum : uint32_t {
  AVCHD_EDIT_PROC_REMOVE = 0x17,  // the request's file and its entry-point file removed
  AVCHD_EDIT_R_MOVIE = 0x600,     // the recovery's buffers
  AVCHD_EDIT_R_CTX = 0x200,
  AVCHD_EDIT_HEAD_BUF = 36096,  // the new head's write buffer
};

const FMT_DESC* fmt_avchd_file_edit_desc();
const FMT_DESC* fmt_tsmarkedit_desc();
int fmt_avchd_file_edit_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg);
int fmt_tsmarkedit_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg);

// The stream implementation of the edit in progress (set from the
// request's clip stream; tests set it directly).
struct avchdedit_state_t {
  const STREAM_DESC* s;
};
extern avchdedit_state_t avchdedit_state;

// The divide point (filled by the entry-point search).
struct avchd_divide_point_t {
  uint32_t pts;     // of the first video PES at the entry point (90 kHz)
  uint32_t nulls;   // null packets put into the new head
  uint32_t fine;    // index of the entry point's fine entry
  uint32_t coarse;  // number of coarse entries
  uint32_t coarse_index;
  uint32_t ats;  // arrival time stamp of the entry point's packet
  uint32_t spn;  // its source packet number
};

// Divides the movie of the request (its first edit-list entry, its segment
// files) at mark A (90 kHz); keep_names leaves the parts under the names
// made from the segment's (the character before "." replaced by "A" and
// "B"), otherwise part A takes the segment's names and part B new ones.
// 0 done (or nothing to divide), -1 empty edit list, no entry-point map
// or a failed step (the movie as it was), -2 not enough space, -3 a clip
// too short or mark A outside its IDR range.
int edtmgr_avchd_divide(EDT_INSTANCE* req, int keep_names);

// Divides one clip s (clip information s_clpi) at time t (90 kHz from the
// clip's start) into a and b with their clip information a_clpi and b_clpi;
// s and s_clpi are removed. With final names (b_name and b_clpi_name not
// null) the parts take their names inside the edit's record instead: part
// A goes back to s and s_clpi, part B to b_name and b_clpi_name, so that
// a cut leaves no part under a temporary name. 0, -1 (s as it was), -3
// when t lies before the second entry point or after the last.
// With later (final names only), the movie's segments behind s follow
// part B in the same record: they take the names of the segments of B's
// movie (avchd_later_roll).
struct avchd_later_t {
  uint32_t h;     // the index of s among the movie's segments
  uint32_t segs;  // the movie's segments
  uint32_t pos;   // where the two digits of a segment's index stand in its name
};
int avchd_clip_divide(uint32_t t, const char16_t* s, const char16_t* s_clpi, const char16_t* a, const char16_t* a_clpi,
                      const char16_t* b, const char16_t* b_clpi, avchd_divide_point_t* point,
                      const char16_t* b_name = nullptr, const char16_t* b_clpi_name = nullptr,
                      const avchd_later_t* later = nullptr);

// The new head of a part whose entry point lies at byte x of clusters of K
// bytes: its packets (0 when no whole number of packets can be had), the
// clusters inserted in front into *k.
uint32_t avchd_head_packets(uint32_t x, uint32_t K, uint32_t* k);

// Settles a divide the record tells of (the editors' intent record hands
// it the record after a cut and at the end of the divide); the AVCHD file
// edit module's init sets it. 0 / -1.
struct iso_edit_intent_t;
int avchd_divide_recover(const iso_edit_intent_t& in);

// The names of segment k of the movie main whose segment digits stand at
// pos: its clip and, with the extension ext (".IFO"), its clip
// information.
void avchd_later_names(const char16_t* main, uint32_t pos, uint32_t k, const char16_t* ext, char16_t* clip,
                       char16_t* clpi);
// The later segments (h + 1 .. segs - 1) of a movie whose segment seg (of
// index h) was divided go to part B's new movie nb as its segments 1, 2,
// ...: each rename of a clip and its clip information not done is done,
// an empty file under an old name whose new name is taken is removed.
// Each step is skipped once done. 0 / -1.
int avchd_later_roll(const char16_t* seg, const char16_t* nb, const char16_t* ext, uint32_t pos, uint32_t h,
                     uint32_t segs);
// Settles the media file manager's forgetting of the later segments' old
// names the record tells of (the empty files under them removed). 0 / -1.
int avchd_rename_recover(const iso_edit_intent_t& in);

// The entry point of time t in a clip information (bytes in memory): its
// fine index, its SPN and its PTS (90 kHz, the map's precision). 0, -1 for
// a file without an entry-point map or a time before its first entry.
int avchd_ep_search(const uint8_t* clpi, uint32_t len, uint32_t t, uint32_t* fine, uint32_t* spn, uint32_t* pts);

// Recovers the clip of the request from its entry-point file (the saved
// movie record and muxer record). 0, or -1 (no memory, no such clip, a
// record that is not valid, a failed step; the entry-point file kept), or
// EDT_RECOVER_NOTHING: the clip keeps no entry point and is removed with
// its companions and its entry-point file.
int avchd_recover(EDT_INSTANCE* req);
// The recovery proper on the saved records (their buffers and streams
// given by the caller; idx_size the entry-point file's size). 0, -1, or
// EDT_RECOVER_NOTHING (no entry point the clip keeps; nothing changed).
int fmt_avchd_recover(tsmux_ctx* c, fmt_movie_t* m, uint32_t idx_size);
// The continuity counter of the last packet of pid before packet count
// (walking back from the last); the last packet's arrival time stamp into
// *last_ats. -1 when none is found.
int get_last_continuous_count(const fmt_movie_t* m, uint32_t pid, uint32_t count, uint32_t* last_ats);

// The TS mark divide of the request: a playlist mark at the entry point
// nearest to mark A. 0 / -1.
int edtmgr_ts_mark_divide(EDT_INSTANCE* req);
