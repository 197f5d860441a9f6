// The record application's unsaved-movie recovery: the movie whose index
// the recorder kept in an index slot when a recording ended abnormally is
// found from the index header and handed to the media editor to be
// rebuilt. Application main task.
#pragma once

#include <stdint.h>

#include "src/mwcore/mw_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The editor instances of the "MP4" family (MP4, MOV, 3GP, AVI, M4A) and
 * of the "TS" family (TS, M2TS, MTS); -1 until start-up creates them. */
extern mw_arg app_editor_ids[2];

/* The editor's answer to the recovery request (0 or more), -1 when the
 * movie is refused (a path without '.', an unknown extension, a path that
 * is not a drive path or does not end inside its field, the editor's
 * refusal: then the index is deleted), or the heap's error code. */
int app_video_unsaved_movie_recover(void);
/* Deletes the unsaved movie's file through the file database. 0, -1, or
 * the heap's error code. */
int app_video_unsaved_movie_delete(void);
/* The movie path of a 512-byte index header: the path's start in the
 * block (0x28 for header version 0x20001, else 0x1c), its length in
 * characters out; NULL when the path has no terminating NUL inside the
 * block or is empty. */
const uint8_t* app_recover_header_path(const uint8_t* block, uint32_t* length);

#ifdef __cplusplus
}
#endif
